/*
 * Reads and writes the system variables that expose the engine's debug state, and checks the
 * values, the error codes and the effects on files, tables and client settings. The fixture builds
 * the system class with ini_var and then ini_men, and puts a recording function in the user
 * interface services. Tests find a variable by its number and go through tvltest::read and
 * tvltest::put, so the engine's own access checks run. The engine's settings are process globals,
 * so set-up clears some of them and tear-down puts back what a test may have changed.
 */
#include "interp/debugvars.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "comm/sysvar.h"
#include "eval/deflist.h"
#include "eval/evalvar.h"
#include "foundation/designation.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "interp/session_end.h"
#include "interp/treatment.h"
#include "interp/uiservices.h"
#include "server/security.h"
#include "support/tmpdir.h"
#include "support/var_fixture.h"
#include "support/case_name.h"

namespace {

namespace fs = std::filesystem;
using tvltest::Indexes;

// The buffer has room for two characters and the terminator.
std::string name_of(int code) {
    char name[3];
    sysvar_name(code, name);
    return name;
}

// The user input types sent to the client: "letter:types:characters" each.
std::vector<std::string> Sent_types;
// The letter is written as a decimal number: letter 37 with types "X" and no characters is
// recorded as "37:X:".
int record_cr_tsu(int letter, const char* types, const char* chars) {
    Sent_types.push_back(std::to_string(letter) + ":" + types + ":" + chars);
    return 1;
}

// The system class with the debug variables, as the menu set-up makes them; the user input
// types the variables send are recorded.
class DebugVariables : public tvltest::Variables {
protected:
    void SetUp() override {
        Variables::SetUp();
        former_ui = get_ui_services();
        // Starts from a copy of the services in place, so those other than cr_tsu stay as they
        // were.
        if (former_ui != nullptr) ui = *former_ui;
        ui.cr_tsu = record_cr_tsu;
        set_ui_services(&ui);
        int v = 0, s = 0;
        ASSERT_EQ(ini_var(&v, &s), 0) << Errmes;
        ASSERT_EQ(ini_men("tvlstub", 1, 1, 1), 0) << Errmes;
        // These globals outlive a test. Element 21 of variable 105, for one, is expected to read 0
        // because Prgmax is cleared here.
        std::memset(Vdbgmode, 0, sizeof Vdbgmode);
        Prgmax = 0;
        // Cleared after the menu set-up, so a test sees just what its own writes send.
        Sent_types.clear();
        raz_err();
    }
    void TearDown() override {
        // The services in place point into this fixture object, so the former ones must return
        // before it is destroyed.
        set_ui_services(former_ui);
        Vclits = saved_step;
        raz_err();
    }
    varan* var(int code) {
        varan* v = sysvar(code);
        EXPECT_NE(v, nullptr) << code;
        return v;
    }
    // Taken when the fixture object is constructed, ahead of SetUp and the test body, so it holds
    // the growth step from before the test.
    int saved_step = Vclits;
    ui_services_ops ui{};
    const ui_services_ops* former_ui = nullptr;
};

TEST_F(DebugVariables, MenuSetUpKeepsTheRestartOptionsAndAddsSeven) {
    EXPECT_STREQ(Prognom, "tvlstub");
    EXPECT_STREQ(Rebopt, "-b-m-u");
    EXPECT_EQ(cl_inf(Cl_sys, 1), 21 + 7);
    // The variables exist already: the set-up still succeeds, the refusal stays recorded, and
    // no variable is added twice.
    raz_err();
    ASSERT_EQ(ini_men("tvl", 0, 1, 0), 0);
    EXPECT_EQ(Errtvl, 34);
    // The options are built afresh from the three flags: 1, 1, 1 gave "-b-m-u", and 0, 1, 0 leaves
    // "-m" with nothing kept from the first call.
    EXPECT_STREQ(Rebopt, "-m");
    EXPECT_EQ(cl_inf(Cl_sys, 1), 21 + 7);
}

struct LongCase {
    int index;
    int64_t value;
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the type it prints.
void PrintTo(const LongCase& c, std::ostream* os) { *os << "element" << c.index; }

class DbgLongReads : public DebugVariables, public ::testing::WithParamInterface<LongCase> {};

TEST_P(DbgLongReads, ElementValue) {
    const LongCase& c = GetParam();
    EXPECT_EQ(tvltest::read(var(105), {static_cast<int16_t>(c.index)}), std::to_string(c.value));
}

INSTANTIATE_TEST_SUITE_P(Table, DbgLongReads,
                         ::testing::Values(LongCase{96, 1023}, LongCase{97, 64}, LongCase{108, 255},
                                           LongCase{14, 80}, LongCase{99, 11}, LongCase{104, 2},
                                           LongCase{94, 1}, LongCase{110, 0}, LongCase{132, 0},
                                           LongCase{5, TVF_HANDLES}, LongCase{12, 0},
                                           LongCase{21, 0}, LongCase{4, 0}),
    tvltest::case_name);

TEST(DebugReadFunctions, SetExactlyAtTheirIndexes) {
    const std::set<int> set{0, 6, 9, 19, 20, 21, 22, 27, 108};
    // Checks both directions: a listed index must have a function and an unlisted one must be
    // null. Index 6 needs one, for example, while 7 must have none, so a reader added to the table
    // must be added to the set as well.
    for (int i = 0; i < DBG_LF_SIZE; ++i) EXPECT_EQ(Dbg_lf[i] != nullptr, set.count(i) == 1) << i;
}

// TEST_F works on this parameterized class as long as the body does not call GetParam(), which has
// no value here.
TEST_F(DbgLongReads, ScriptLimitComesFromTheCache) {
    Prgmax = 25;
    EXPECT_EQ(tvltest::read(var(105), {21}), "25");
    // The neighbouring element stays at 0, so a table shifted by one place would be noticed.
    EXPECT_EQ(tvltest::read(var(105), {20}), "0");
}

TEST_F(DbgLongReads, LimitsFollowTheEngine) {
    // The expected values come from the engine at run time, so the test holds whatever limits it
    // has.
    EXPECT_EQ(tvltest::read(var(105), {2}), std::to_string(maxmem()));
    EXPECT_EQ(tvltest::read(var(105), {8}), std::to_string(M_file));
    Vclbts = 48;
    EXPECT_EQ(tvltest::read(var(105), {36}), "48");
}

// One refused write: the indexes given, possibly none, whether the value is the text "1" or the
// integer 1, and the code and error text expected.
struct LongWriteCase {
    Indexes at;
    bool text;
    int rc;
    std::string detail;  // "" for the variable's name
};
void PrintTo(const LongWriteCase& c, std::ostream* os) { *os << "element" << tvltest::joined(c.at) << (c.text ? "_text" : "_integer"); }

class DbgLongWrites : public DebugVariables, public ::testing::WithParamInterface<LongWriteCase> {};

TEST_P(DbgLongWrites, RefusedWithItsError) {
    const LongWriteCase& c = GetParam();
    const int rc = c.text ? tvltest::put(var(105), c.at, std::string("1"))
                          : tvltest::put(var(105), c.at, 1);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(std::string(Errmes), c.detail.empty() ? name_of(105) : c.detail);
}

// Element 35 does take an integer, as the growth step test shows, so its -10 is due to the text
// value. A wrong number of indexes, none or two, gives -26 and names io_dbgl instead of the
// variable.
INSTANTIATE_TEST_SUITE_P(Table, DbgLongWrites,
                         ::testing::Values(LongWriteCase{{5}, false, -62, ""},
                                           LongWriteCase{{96}, false, -62, ""},
                                           LongWriteCase{{35}, true, -10, ""},
                                           LongWriteCase{{-1}, false, -8, ""},
                                           LongWriteCase{{}, false, -26, "io_dbgl"},
                                           LongWriteCase{{1, 1}, false, -26, "io_dbgl"}),
    tvltest::case_name);

TEST_F(DebugVariables, GrowthStepWrittenIsUsedByLaterTables) {
    ASSERT_EQ(tvltest::put(var(105), {35}, 64), 0);
    EXPECT_EQ(tvltest::read(var(105), {35}), "64");
    const int cls = make_class("G", 256, 1, true);
    ASSERT_GT(cls, 0);
    make_var(cls, "A", TYP_INTEGER, 0);
    make_var(cls, "B", TYP_INTEGER, 0);
    // The first variable fills the one place the class starts with. The second makes the table
    // grow by the step just written, giving 1 + 64 = 65 places, so both variables are needed to
    // see the step.
    EXPECT_EQ(cl_inf(cls, 2), 1 + 64);
}

TEST_F(DebugVariables, MemoryDumpIsWrittenAndAnswersOne) {
    tvltest::TempRoot root;
    selad(nullptr);
    const auto before = std::distance(fs::directory_iterator(root.tmp()), fs::directory_iterator());
    // Reading the element is what writes the dump, so it is read once between the two counts of
    // the directory.
    EXPECT_EQ(tvltest::read(var(105), {88}), "1");
    const auto after = std::distance(fs::directory_iterator(root.tmp()), fs::directory_iterator());
    EXPECT_EQ(after, before + 1);
}

struct StrCase {
    int index;
    std::string text;  // "error N" for a refusal
};
void PrintTo(const StrCase& c, std::ostream* os) { *os << "element" << c.index; }

class DbgStrReads : public DebugVariables, public ::testing::WithParamInterface<StrCase> {};

TEST_P(DbgStrReads, ElementText) {
    const StrCase& c = GetParam();
    // Fixes the decimal point, since locale-dependent formatting could otherwise write element 57
    // with a comma.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(tvltest::read(var(106), {static_cast<int16_t>(c.index)}), c.text);
}

// Elements 99 to 108 share one text except 106, and 109, just after them, is refused, which pins
// the end of the run.
INSTANTIATE_TEST_SUITE_P(
    Table, DbgStrReads,
    ::testing::Values(StrCase{99, "2.1"}, StrCase{100, "2.1"}, StrCase{101, "2.1"},
                      StrCase{102, "2.1"}, StrCase{103, "2.1"}, StrCase{104, "2.1"},
                      StrCase{105, "2.1"}, StrCase{107, "2.1"}, StrCase{108, "2.1"},
                      StrCase{106, "[ ]3#"}, StrCase{57, "0.500000-0.000000"},
                      StrCase{132, "error 4"}, StrCase{109, "error 4"}, StrCase{3, "error 4"}),
    tvltest::case_name);

// Elements 0 to 2 show the definition lists of the program context, written (and put back)
// through the list functions, as the engine writes them.
class DbgStrLists : public DebugVariables {
protected:
    void SetUp() override {
        DebugVariables::SetUp();
        // Copied after the base set-up, so tear-down returns to the lists that set-up left.
        copy_lists(&saved.pr_def);
    }
    void TearDown() override {
        restore_lists(&saved.pr_def);
        // Removes the converter a test may have installed for kind 1, so that later tests do not
        // map their classes through it.
        ini_fcl(1, nullptr, nullptr);
        DebugVariables::TearDown();
    }
    static void list(int kind, std::initializer_list<int> entries) {
        std::vector<int32_t> values(entries.begin(), entries.end());
        // set_def takes a bare pointer, so the closing 0 marks the end of the list. The ASSERT
        // below leaves just this helper, and the calling test goes on after a failure.
        values.push_back(0);
        ASSERT_EQ(set_def(kind, values.data()), 0);
    }
    std::string element(int index) {
        return tvltest::read(var(106), {static_cast<int16_t>(index)});
    }
    pror saved{};
};

TEST_F(DbgStrLists, DefinitionListShowsKindCodesAndClassTexts) {
    list(0, {1018, 1017, 0});
    EXPECT_EQ(element(0), " [M],[F]");
    const int record = make_class("CUST", 256, 4, true, 6);
    const int global = make_class("GLOB", 256, 4, true, 0);
    list(0, {1015, record, global});
    // The two classes differ in the last argument of make_class: the one made with 6 shows as
    // "[F:CUST]", the one made with 0 as its bare name.
    EXPECT_EQ(element(0), " [L],[F:CUST],[GLOB]");
    list(0, {});
    EXPECT_EQ(element(0), "");
}

TEST_F(DbgStrLists, ClassTextOfAFreedClassIsEmpty) {
    const int record = make_class("CUST", 256, 4, true, 6);
    char text[260] = "x";
    cla_nom(record, text);
    EXPECT_STREQ(text, "[F:CUST]");
    ASSERT_EQ(free_class(record), 0);
    // The buffer still holds "[F:CUST]" here, so the empty result shows that cla_nom clears it for
    // a freed class.
    cla_nom(record, text);
    EXPECT_STREQ(text, "");
}

TEST_F(DbgStrLists, DefinitionListStopsBeforeTheLimit) {
    // Each entry takes four characters, a blank or comma and then "[M]". A hundred would need 400,
    // while 62 make 248 and a 63rd would make 252.
    std::vector<int32_t> many(100, 1018);
    many.push_back(0);
    ASSERT_EQ(set_def(0, many.data()), 0);
    const std::string text = element(0);
    EXPECT_EQ(text.size(), 248u);  // 62 codes; a 63rd would pass 250
    EXPECT_EQ(text.substr(0, 8), " [M],[M]");
}

TEST_F(DbgStrLists, ClassListsAreMappedByTheirKindsConverter) {
    const int a = make_class("AAA", 256, 4, true);
    const int b = make_class("BBB", 256, 4, true);
    list(1, {a, b});
    list(2, {b});
    EXPECT_EQ(element(1), " [AAA],[BBB]");
    EXPECT_EQ(element(2), " [BBB]");
    // Static because a lambda passed as a plain function pointer cannot capture. The converter
    // answers 0 for this class, and its entry disappears from the text.
    static int dropped = 0;
    dropped = b;
    ini_fcl(1, nullptr, [](int d) { return d == dropped ? 0 : d; });
    EXPECT_EQ(element(1), " [AAA]");
}

TEST_F(DebugVariables, DbgStrWrites) {
    varan* v = var(106);
    EXPECT_EQ(tvltest::put(v, {132}, std::string("x")), -4);
    EXPECT_EQ(tvltest::put(v, {50}, std::string("x")), -62);
    // The reverse of element 35 of variable 105: this element takes a text, so the integer gets
    // -10.
    EXPECT_EQ(tvltest::put(v, {131}, 5), -10);
    // No table is open: the table-definition checks refuse.
    EXPECT_EQ(tvltest::put(v, {128}, std::string("x")), -7);
    EXPECT_EQ(tvltest::put(v, {}, std::string("x")), -26);
    tvltest::TempRoot root;
    const fs::path file = root.tmp() / "treatments.tra";
    // The sandbox judges the file (the cases of tvlrun_sysbuiltins_test); here it is off.
    IsWhitelistDisabled = true;
    const int opened = tvltest::put(v, {131}, file.string());
    // Switched back on before the ASSERT, which would otherwise leave the test with the sandbox
    // still off.
    IsWhitelistDisabled = false;
    ASSERT_EQ(opened, 0);
    EXPECT_TRUE(fs::exists(file));
    ASSERT_EQ(tvltest::put(v, {131}, std::string("")), 0);
    // A name holding a high surrogate without its pair has no UTF-8 form: refused, nothing opened.
    const std::string name = file.string() + "x";
    raz_err();
    EXPECT_EQ(tvltest::put(v, {131}, std::u16string(name.begin(), name.end()) + u"\xD800"), -10);
    EXPECT_NE(std::string(Errmes).find("surrogate"), std::string::npos) << Errmes;
    // The name without its last unit must not exist either: dropping the bad surrogate and opening
    // the rest would have created it.
    EXPECT_FALSE(fs::exists(name));
}

// A communication trace that another one replaces, or an empty name ends, is closed.
TEST_F(DebugVariables, ReplacedCommunicationTraceIsClosed) {
    varan* v = var(106);
    tvltest::TempRoot root;
    // Counts this process's descriptors through /proc. The iterator's own descriptor is in both
    // counts and cancels out.
    const auto open_files = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    const auto before = open_files();
    IsWhitelistDisabled = true;
    int rc = 0;
    // Keeps the first failure in rc instead of asserting in the loop, so the sandbox is switched
    // on again in any case. Three names give two replacements, and the empty name then ends the
    // last trace.
    for (const char* name : {"a.tra", "b.tra", "c.tra"})
        if (rc == 0) rc = tvltest::put(v, {133}, (root.tmp() / name).string());
    if (rc == 0) rc = tvltest::put(v, {133}, std::string(""));
    IsWhitelistDisabled = false;
    ASSERT_EQ(rc, 0) << Errmes;
    EXPECT_EQ(open_files(), before);
}

// The debugger switches: element 1 only while element 0 is on; element 2 mirrors into the
// client settings 37 and 38.
TEST_F(DebugVariables, DebuggerSwitches) {
    varan* v = var(49);
    // The write is accepted but has no effect while element 0 is off, so the caller gets 0 and the
    // value stays 0.
    ASSERT_EQ(tvltest::put(v, {1}, 5), 0);
    EXPECT_EQ(tvltest::read(v, {1}), "0");
    ASSERT_EQ(tvltest::put(v, {0}, 1), 0);
    // Starting the debugger needs its script, which this installation lacks: its load error,
    // and the switch keeps its value.
    EXPECT_EQ(tvltest::put(v, {1}, 5), -20);
    EXPECT_EQ(tvltest::read(v, {1}), "0");
    raz_err();
    ASSERT_EQ(tvltest::put(v, {2}, 1), 0);
    EXPECT_EQ(Sent_types, (std::vector<std::string>{"37:X:", "38:X:"}));
    Sent_types.clear();
    EXPECT_EQ(tvltest::put(v, {0}, 256), -13);
    EXPECT_EQ(tvltest::read(v, {0}), "1");
    EXPECT_EQ(tvltest::put(v, {3}, 1), -8);
    // Here a wrong number of indexes gives -8, the same as an index out of range, unlike the -26
    // of variables 105 and 106.
    EXPECT_EQ(tvltest::put(v, {0, 0}, 1), -8);
    ASSERT_EQ(raz_var(v, nullptr, 0), 0);
    for (int16_t i = 0; i < 3; ++i) EXPECT_EQ(tvltest::read(v, {i}), "0");
    // Resetting the variable also goes through the mirror: both client settings are sent again,
    // now with empty types.
    EXPECT_EQ(Sent_types, (std::vector<std::string>{"37::", "38::"}));
}

TEST_F(DebugVariables, DurationsAndLogTextsCountFromOne) {
    varan* d = var(108);
    ASSERT_EQ(tvltest::put(d, {2}, 7), 0);
    EXPECT_EQ(tvltest::read(d, {2}), "7");
    // Index 0 is refused and the places run from 1 to 2, so 3 is refused too. The error carries
    // the name "dbgduration", not the short name that variable 105 reports.
    EXPECT_EQ(tvltest::put(d, {0}, 7), -8);
    EXPECT_STREQ(Errmes, "dbgduration");
    raz_err();
    EXPECT_EQ(tvltest::put(d, {3}, 7), -8);
    ASSERT_EQ(raz_var(d, nullptr, 0), 0);
    EXPECT_EQ(tvltest::read(d, {2}), "0");

    varan* l = var(109);
    ASSERT_EQ(tvltest::put(l, {3}, std::string("third")), 0);
    EXPECT_EQ(tvltest::read(l, {3}), "third");
    // Place 1 was not written and reads as an empty text, so the write to 3 did not land in a
    // neighbour.
    EXPECT_EQ(tvltest::read(l, {1}), "");
    ASSERT_EQ(tvltest::put(l, {3}, std::string("again")), 0);
    EXPECT_EQ(tvltest::read(l, {3}), "again");
    raz_err();
    EXPECT_EQ(tvltest::put(l, {4}, std::string("x")), -8);
    EXPECT_STREQ(Errmes, "dbglog");
    ASSERT_EQ(raz_var(l, nullptr, 0), 0);
    EXPECT_EQ(tvltest::read(l, {3}), "");
}

}  // namespace
