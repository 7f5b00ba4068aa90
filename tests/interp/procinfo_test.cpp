// Sleep, Setcod and the process-information statements, run in-process on a program of one
// instruction, with this process registered (or not) in a registry file 1 of real files under a
// temporary TVLDIR.
#include "interp/procinfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "server/registry.h"
#include "store/grctx.h"
#include "support/case_name.h"
#include "support/cells.h"
#include "support/tmpdir.h"

namespace {

namespace fs = std::filesystem;

// Record: the id (4 bytes), Function (kind 32, 10 bytes), User (kind 256, 10), Module (kind 512,
// 6), and the end byte.
constexpr const char* MAP =
    R"({"file":"users.dat","format":[{"name":"Function","length":10,"size":1,"mask":32},)"
    R"({"name":"User","length":10,"size":1,"mask":256},)"
    R"({"name":"Module","length":6,"size":1,"mask":512}]})";
// 4 + 10 + 10 + 6 + 1 bytes, the sum of the parts listed above; it changes with MAP.
constexpr int RECORD = 31;
// The link stored in the instruction under test. A handler that succeeds returns it, and one that
// fails returns minus the error, so the two can't be confused.
constexpr int NEXT = 41;

constexpr int SLEEP = 106, SETCOD = 134, SETFCT = 62, SETMDU = 157, SETGUS = 200;

class ProcessInformation : public ::testing::Test {
protected:
    // The engine starts before the first case lays out its installation.
    static void SetUpTestSuite() { ASSERT_EQ(tvltest::interp_engine_start(), 0); }
    // The map has to be on disk before SemaphoreMap::Read, and it is read before usr_load_map. The
    // program is allocated from the group, so the group comes first. The last raz_err lets a test
    // read Errtvl as the result of its own statement.
    void SetUp() override {
        razusr();
        fs::create_directories(root_.path() / "sem");
        std::ofstream(root_.path() / "sem" / "semaphore.map") << MAP;
        selad(nullptr);
        ASSERT_EQ(SemaphoreMap::Read(""), 0) << Errmes;
        ASSERT_EQ(usr_load_map(), 0);
        group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "process information test");
        ASSERT_NE(group, 0u);
        program = static_cast<grctx*>(tvg_malloc(group, sizeof(grctx)));
        ASSERT_NE(program, nullptr);
        ASSERT_EQ(init_pt_exp(program, group), 0);
        raz_err();
    }
    void TearDown() override {
        razusr();
        tvg_unlock(group);
        tvg_free(group);
        raz_err();
    }
    // Gives this process its record in file 1. It is left out of SetUp so that a test can also run
    // the statements with no slot.
    void registered() {
        ASSERT_GE(usrini("users$dat", 1), 0) << Errmes;
        usrmap(1);
        ASSERT_GT(usradd(1), 0) << Errmes;
    }
    // Stores the value in the integer cells, then an expression cell that holds its index. The
    // index of the expression is what an instruction takes as operand.
    int integer(int n) {
        const int32_t v = n;
        const int at = st_cel(&program->gr_int, &v, 1);
        const s_exp e{302, 0, at, 0, 0, 0};
        return st_cel(&program->gr_exp, &e, 1);
    }
    // The terminating zero is stored with the text and counted in the number of cells.
    int text(const std::u16string& s) {
        const std::u16string units = s + u'\0';
        const int at = st_cel(&program->gr_stu, units.data(), static_cast<int>(units.size()));
        const s_exp e{378, 0, at, 0, 0, 0};
        return st_cel(&program->gr_exp, &e, 1);
    }
    // Node 1: the statement with its operand.
    int statement(int code, int operand) {
        const s_ins zero{};
        st_cel(&program->gr_ins, &zero, 1);
        const s_ins ins{code, 0, NEXT, operand, 0, 0, 0};
        return st_cel(&program->gr_ins, &ins, 1);
    }
    // The result cell is scratch: tests look at the return code and at what the handler left in
    // globals or in the file. Each call stores a new instruction, so one test can run several in
    // turn.
    int run(int (*handler)(res_u*, grctx*, int), int code, int operand) {
        const int node = statement(code, operand);
        tvl::result result{};
        return handler(reinterpret_cast<res_u*>(&result), program, node);
    }
    // The columns of this process's record (slot 1) after the id; empty without a file.
    std::string columns() {
        // Takes 31 - 5 = 26 bytes, dropping the id in front and the end byte behind. A missing or
        // short file gives "", which differs from the 26 zero bytes of a record with no field
        // written.
        const std::string all = tvltest::read_file(root_.path() / "sem" / "users.dat");
        return all.size() >= RECORD ? all.substr(4, RECORD - 5) : "";
    }

    tvltest::TempRoot root_;
    uint32_t group = 0;
    grctx* program = nullptr;
};

struct InfoCase {
    const char* name;
    int code;
    std::u16string text;  // the operand, or the Integer below when empty
    int number;
    bool session_manager;
    int rc;               // NEXT, or minus the error
    std::string columns;  // Function, User and Module afterwards
};
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

// A registered record before a statement writes to it: 10 + 10 + 6 zero bytes. A written field is
// filled up with spaces instead, so the two states can be told apart.
const std::string BLANK(26, '\0');

class Statements : public ProcessInformation, public ::testing::WithParamInterface<InfoCase> {};

// The process is registered in the session manager cases too, so their blank columns show that the
// statement left an existing record alone, not that there was none.
TEST_P(Statements, WriteTheirFieldOrNothing) {
    const InfoCase& c = GetParam();
    registered();
    if (c.session_manager) {
        ASSERT_GT(zqsm_set_tvluid(tvluid(1)), 0);
    }
    const int operand = c.text.empty() ? integer(c.number) : text(c.text);
    EXPECT_EQ(run(stinfops_i, c.code, operand), c.rc) << Errmes;
    EXPECT_EQ(columns(), c.columns);
}

// Function is at 0, User at 10 and Module at 20 of the 26 bytes, so "alice" follows 10 zero bytes
// and has 5 spaces and 6 zero bytes after it. Setmdu converts a text operand to a 32-bit integer:
// "7" is written, while 99999999999 is above 2147483647 and gives -50 with the record still blank.
INSTANTIATE_TEST_SUITE_P(
    Table, Statements,
    ::testing::Values(
        InfoCase{"setfct_writes_kind_32", SETFCT, u"Billing", 0, false, NEXT,
                 "Billing   " + std::string(16, '\0')},
        InfoCase{"setfct_number_as_text", SETFCT, u"", 12, false, NEXT,
                 "12        " + std::string(16, '\0')},
        InfoCase{"setgus_writes_kind_256", SETGUS, u"alice", 0, false, NEXT,
                 std::string(10, '\0') + "alice     " + std::string(6, '\0')},
        InfoCase{"setmdu_writes_the_integer", SETMDU, u"", 42, false, NEXT,
                 std::string(20, '\0') + "42    "},
        InfoCase{"setmdu_of_a_text_number", SETMDU, u"7", 0, false, NEXT,
                 std::string(20, '\0') + "7     "},
        InfoCase{"setmdu_beyond_32_bits", SETMDU, u"99999999999", 0, false, -50, BLANK},
        InfoCase{"session_manager_setfct_changes_nothing", SETFCT, u"Billing", 0, true, NEXT,
                 BLANK},
        InfoCase{"session_manager_setmdu_changes_nothing", SETMDU, u"", 42, true, NEXT, BLANK},
        // The session row's login (session_info_test) is not the registry's.
        InfoCase{"session_manager_setgus_writes_no_field", SETGUS, u"alice", 0, true, -20,
                 BLANK},
        InfoCase{"another_code", 63, u"x", 0, false, -26, BLANK}),
    tvltest::case_name);

// registered() is not called here. The statements still go on to the next instruction, set no
// error and don't create the file.
TEST_F(ProcessInformation, WithoutARegistrySlotNothingIsWritten) {
    for (const int code : {SETFCT, SETMDU, SETGUS})
        EXPECT_EQ(run(stinfops_i, code, integer(1)), NEXT) << code << " " << Errmes;
    EXPECT_FALSE(fs::exists(root_.path() / "sem" / "users.dat"));
    EXPECT_EQ(Errtvl, 0);
}

// The operand may be an integer or a text that holds one. The last run fails in the conversion and
// must keep the 25 stored before it.
TEST_F(ProcessInformation, SetcodStoresTheInteger) {
    Vtvlcod = 0;
    EXPECT_EQ(run(tvlcod_i, SETCOD, integer(-17)), NEXT);
    EXPECT_EQ(Vtvlcod, -17);
    EXPECT_EQ(run(tvlcod_i, SETCOD, text(u"25")), NEXT);
    EXPECT_EQ(Vtvlcod, 25);
    EXPECT_EQ(run(tvlcod_i, SETCOD, text(u"99999999999")), -50);
    EXPECT_EQ(Vtvlcod, 25);
}

// Zero and negative counts both continue with the next instruction. The operand is converted
// first, so a number beyond 32 bits is an error here as well.
TEST_F(ProcessInformation, SleepOfNoSecondsGoesOn) {
    EXPECT_EQ(run(sleep_i, SLEEP, integer(0)), NEXT);
    EXPECT_EQ(run(sleep_i, SLEEP, integer(-5)), NEXT);
    EXPECT_EQ(run(sleep_i, SLEEP, text(u"99999999999")), -50);
}

}  // namespace
