// The command-output table driver called directly: the spool a command's output goes to, how
// its lines become records and columns, the read modes walking it, cursors, and the operations
// that answer errors.
#include "tables/sysisf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/cbu.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "server/security.h"
#include "store/build.h"
#include "store/grctx.h"
#include "tables/fsreval.h"
#include "values/layout.h"
#include "support/case_name.h"
#include "support/tmpdir.h"

namespace {

namespace fs = std::filesystem;

// One installation root for the program: the rejected-command log is opened once per process.
tvltest::TempRoot* Root = nullptr;

class RootEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Root = new tvltest::TempRoot;
        ASSERT_EQ(ini_malloc(8192), 0);
        selad(nullptr);
        ini_nul();
        ASSERT_EQ(ini_tvf(5), 0);
        ASSERT_EQ(cbu_ini(256), 0);
    }
    void TearDown() override {
        delete Root;
        Root = nullptr;
    }
};
[[maybe_unused]] ::testing::Environment* const root_environment =
    ::testing::AddGlobalTestEnvironment(new RootEnvironment);

using Record = std::vector<std::string>;

// A read's status and, on 0, the columns with their zero padding taken off.
struct Read {
    int status;
    Record record;
    bool operator==(const Read&) const = default;
};
void PrintTo(const Read& r, std::ostream* os) {
    *os << r.status;
    for (const std::string& c : r.record) *os << " [" << c << "]";
}

Read rec(Record r) { return {0, std::move(r)}; }
Read status(int s) { return {s, {}}; }

// Records whose first column is in this list are rejected by the test double of the conditions.
std::vector<std::string> Rejected;

class SysTable : public ::testing::Test {
protected:
    void SetUp() override {
        raz_err();
        IsWhitelistDisabled = true;
        Sys_sequence = 0;
        Sys_record_test = Tested;
        Rejected.clear();
        Nutmsk = 255;
        spool_ = Root->path() / ("spool" + std::to_string(++cases_));
        fs::create_directories(spool_);
        ASSERT_EQ(setenv("TMPDIR", spool_.c_str(), 1), 0);
    }
    void TearDown() override {
        for (int n = 1; n < FSR_HANDLES; ++n)
            if (Tsy[n] != nullptr) cl_sys(n, 9);
        Sys_record_test = Original;
        unsetenv("TMPDIR");
        fs::remove_all(spool_);
    }

    // Opens a table of `columns` columns over a command, as the open decoder hands it over: the
    // slot, or the error (the group is then freed, as the decoder does).
    int open(const std::string& command, int columns = 2, uint32_t record_length = 0) {
        s_opf o{};
        o.group = tvg_get(nullptr, nullptr, 3, command.c_str());
        std::snprintf(o.name, sizeof o.name, "%s", command.c_str());
        std::snprintf(o.abbreviation, sizeof o.abbreviation, "SYS");
        o.columns = columns;
        o.record_length =
            record_length != 0 ? record_length : static_cast<uint32_t>(columns * SYS_COLUMN);
        const int r = op_sys(&o);
        if (r < 0) tvg_free(o.group);
        return r;
    }

    static Read read(int slot, int mode) {
        int32_t list[14] = {-1, -1};
        int32_t lengths[14] = {};
        const int st = rd_sys(slot, 0, 0, 0, mode, nullptr, list, 0, 0, lengths, nullptr);
        if (st != 0) return status(st);
        EXPECT_EQ(list[0], slot);
        EXPECT_EQ(list[1], 0);
        EXPECT_EQ(lengths[0], Tsy[slot]->columns * SYS_COLUMN);
        return rec(columns(slot));
    }

    static Record columns(int slot) {
        const unsigned char* record = cbu_bu(Tfs[slot]->record);
        Record r;
        for (int k = 0; k < Tsy[slot]->columns; ++k) {
            std::string c(reinterpret_cast<const char*>(record) + k * SYS_COLUMN, SYS_COLUMN);
            c.erase(c.find_last_not_of('\0') + 1);
            r.push_back(c);
        }
        return r;
    }

    // Every record read forwards from the first.
    static std::vector<Record> all(int slot) {
        std::vector<Record> out;
        for (Read r = read(slot, 0); r.status == 0; r = read(slot, 2)) out.push_back(r.record);
        return out;
    }

    std::string spool_name(int sequence) const {
        return (spool_ / ("tvlt" + std::to_string(getpid()) + "_" + std::to_string(sequence)))
            .string();
    }

    static int Tested(s_fsr* handle, int) {
        const Record r = columns(handle->number);
        for (const std::string& c : Rejected)
            if (!r.empty() && r[0] == c) return 0;
        return 1;
    }

    static inline const sys_test_fn Original = Sys_record_test;
    static inline int cases_ = 0;
    fs::path spool_;
};

// ---- lines and columns

struct SplitCase {
    const char* name;
    std::string command;
    int columns;
    std::vector<Record> records;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class Split : public SysTable, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(Split, OutputLinesBecomeRecordsAndWordsColumns) {
    const SplitCase& c = GetParam();
    const int slot = open(c.command, c.columns);
    ASSERT_GT(slot, 0) << Errmes;
    EXPECT_EQ(all(slot), c.records);
}

const std::string X255(255, '0');

INSTANTIATE_TEST_SUITE_P(
    Commands, Split,
    ::testing::Values(
        SplitCase{"TwoSpacesBetweenWords", "printf 'a  b\\nc\\n'", 2, {{"a", "b"}, {"c", ""}}},
        SplitCase{"LeadingSpaces", "printf '   a b\\n'", 2, {{"a", "b"}}},
        SplitCase{"WordsBeyondTheColumnsDropped", "printf 'a b c d\\ne\\n'", 2,
                  {{"a", "b"}, {"e", ""}}},
        SplitCase{"WordOf300FillsItsColumn", "printf '%0300d y z\\n' 0", 2, {{X255, "y"}}},
        SplitCase{"EmptyLineIsARecordOfEmptyColumns", "printf 'a\\n\\n  \\nb\\n'", 2,
                  {{"a", ""}, {"", ""}, {"", ""}, {"b", ""}}},
        SplitCase{"LastLineWithoutNewline", "printf 'a b\\nc'", 2, {{"a", "b"}, {"c", ""}}},
        SplitCase{"OnlyAnUnterminatedLine", "printf 'x'", 1, {{"x"}}},
        SplitCase{"NoOutput", "true", 2, {}},
        SplitCase{"ZeroBytesStayInTheirWord", "printf 'a\\000b c\\n'", 2,
                  {{std::string("a\0b", 3), "c"}}},
        // 600 bytes: a piece of 512, then the other 88 (each a word of the first column).
        SplitCase{"LineOf600SplitInto512And88", "printf '%0600d\\n' 0", 1,
                  {{X255}, {std::string(88, '0')}}},
        // A line of exactly 512 bytes is one record: its newline adds no empty one.
        SplitCase{"LineOf512IsOneRecord", "printf '%0512d\\nz\\n' 0", 1, {{X255}, {"z"}}},
        SplitCase{"LineOf1024IsTwoRecords", "printf '%01024d\\n' 0", 1, {{X255}, {X255}}}),
    tvltest::CaseName());

TEST_F(SysTable, LongLinesAreSplitInTheSpoolIntoPiecesOf512) {
    const int slot = open("printf '%0600d\\n%0512d\\n%0100d' 0 0 0", 1);
    ASSERT_GT(slot, 0) << Errmes;
    const std::string spool = tvltest::read_file(spool_name(0));
    EXPECT_EQ(spool, std::string(512, '0') + "\n" + std::string(88, '0') + "\n" +
                         std::string(512, '0') + "\n" + std::string(100, '0') + "\n");
}

// Lines read across the spool's read-ahead blocks keep their words: leading and doubled spaces,
// a word cut at 255 bytes, a dropped third word and empty lines.
TEST_F(SysTable, RecordsAcrossTheReadAheadBlocks) {
    const int slot = open(
        "i=0; while [ $i -lt 900 ]; do "
        "if [ $((i % 100)) -eq 0 ]; then printf '%0300d v%d\\n' 0 $i; "
        "elif [ $((i % 7)) -eq 0 ]; then printf '\\n'; "
        "else printf ' w%d  v%d x%d\\n' $i $i $i; fi; i=$((i + 1)); done",
        2);
    ASSERT_GT(slot, 0) << Errmes;
    std::vector<Record> expected;
    for (int i = 0; i < 900; ++i) {
        if (i % 100 == 0)
            expected.push_back({X255, "v" + std::to_string(i)});
        else if (i % 7 == 0)
            expected.push_back({"", ""});
        else
            expected.push_back({"w" + std::to_string(i), "v" + std::to_string(i)});
    }
    EXPECT_EQ(all(slot), expected);
}

// The output is copied in blocks: lines, pieces and empty lines that cross a block keep their
// shape, and a line of a multiple of 512 bytes ends with no empty line.
TEST_F(SysTable, LinesAcrossTheCopyBlocksAreSplitAsShorterOnes) {
    const int slot = open("printf '%040000d\\n\\n%01024d\\nz' 0 0", 1);
    ASSERT_GT(slot, 0) << Errmes;
    std::string expected;
    for (int k = 0; k < 78; ++k) expected += std::string(512, '0') + "\n";
    expected += std::string(64, '0') + "\n\n";
    expected += std::string(512, '0') + "\n" + std::string(512, '0') + "\nz\n";
    EXPECT_EQ(tvltest::read_file(spool_name(0)), expected);
}

// ---- read modes

struct Step {
    int mode;
    Read expected;
};
struct WalkCase {
    const char* name;
    std::string command;
    std::vector<std::string> rejected;
    std::vector<Step> steps;
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class Walk : public SysTable, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(Walk, ModesMoveThroughTheSpool) {
    const WalkCase& c = GetParam();
    const int slot = open(c.command, 2);
    ASSERT_GT(slot, 0) << Errmes;
    Rejected = c.rejected;
    for (size_t i = 0; i < c.steps.size(); ++i)
        EXPECT_EQ(read(slot, c.steps[i].mode), c.steps[i].expected)
            << "step " << i << ", mode " << c.steps[i].mode;
}

const std::string AB = "printf 'a  b\\nc\\n'";
const std::string ABC = "printf 'a\\nb\\nc\\n'";

INSTANTIATE_TEST_SUITE_P(
    Modes, Walk,
    ::testing::Values(
        WalkCase{"ForwardThenBackPastTheEnd", AB, {},
                 {{0, rec({"a", "b"})}, {2, rec({"c", ""})}, {2, status(4)}, {3, rec({"c", ""})},
                  {3, rec({"a", "b"})}, {3, status(4)}, {1, rec({"c", ""})}, {7, status(-4)},
                  {4, rec({"c", ""})}}},
        WalkCase{"LastThenPreviousWalksBackwards", ABC, {},
                 {{1, rec({"c", ""})}, {3, rec({"b", ""})}, {3, rec({"a", ""})}, {3, status(4)}}},
        WalkCase{"CurrentReReadsTheRecordLastRead", ABC, {},
                 {{0, rec({"a", ""})}, {2, rec({"b", ""})}, {4, rec({"b", ""})},
                  {2, rec({"c", ""})}}},
        // After a read that reached the end, first and last still find the first and last
        // lines, and previous after first finds none.
        WalkCase{"FirstAndLastAfterTheEnd", ABC, {},
                 {{0, rec({"a", ""})}, {2, rec({"b", ""})}, {2, rec({"c", ""})}, {2, status(4)},
                  {1, rec({"c", ""})}, {2, status(4)}, {0, rec({"a", ""})}, {3, status(4)}}},
        WalkCase{"FlagsAboveTheModeAreIgnored", ABC, {},
                 {{0x10, rec({"a", ""})}, {0x12, rec({"b", ""})}}},
        WalkCase{"UnknownModes", ABC, {}, {{5, status(-4)}, {9, status(-4)}, {15, status(-4)}}},
        WalkCase{"EmptyOutput", "true", {},
                 {{0, status(4)}, {1, status(4)}, {2, status(4)}, {3, status(4)}, {4, status(4)}}},
        WalkCase{"RejectedRecordsAreSkippedBothWays", ABC, {"b"},
                 {{0, rec({"a", ""})}, {2, rec({"c", ""})}, {3, rec({"a", ""})},
                  {2, rec({"c", ""})},
                  {2, status(4)}}},
        WalkCase{"RejectedLastAndFirst", ABC, {"a", "c"},
                 {{0, rec({"b", ""})}, {1, rec({"b", ""})}, {3, status(4)}}},
        WalkCase{"EverythingRejected", ABC, {"a", "b", "c"},
                 {{0, status(4)}, {1, status(4)}}}),
    tvltest::CaseName());

TEST_F(SysTable, CurrentReReadsARecordTheConditionsNowReject) {
    const int slot = open(ABC);
    ASSERT_GT(slot, 0) << Errmes;
    ASSERT_EQ(read(slot, 0), rec({"a", ""}));
    Rejected = {"a"};
    EXPECT_EQ(read(slot, 4), rec({"a", ""}));
    EXPECT_EQ(read(slot, 0), rec({"b", ""}));
}

TEST_F(SysTable, AConditionErrorEndsTheRead) {
    const int slot = open(ABC);
    ASSERT_GT(slot, 0) << Errmes;
    Sys_record_test = [](s_fsr*, int) { return -10; };
    EXPECT_EQ(read(slot, 0), status(-10));
}

// ---- cursors

TEST_F(SysTable, CursorsOverAKeyAreRefused) {
    const int slot = open(ABC);
    ASSERT_GT(slot, 0) << Errmes;
    unsigned char key[FSW_KEY_MAX] = {};
    int32_t list[14] = {};
    int32_t lengths[14] = {};
    for (int key_word : {0x0100, 0x0002, 0x0105}) {
        raz_err();
        EXPECT_EQ(of_sys(slot, key_word, 0, 0, key, key, 0, 0, list, 0, lengths, nullptr), -21)
            << key_word;
        EXPECT_NE(std::string(Errmes).find("of_sys"), std::string::npos) << Errmes;
    }
}

TEST_F(SysTable, CursorGivesTheFirstRecordThatPasses) {
    const int slot = open(ABC);
    ASSERT_GT(slot, 0) << Errmes;
    unsigned char key[FSW_KEY_MAX] = {};
    int32_t list[14] = {};
    int32_t lengths[14] = {};
    for (int key_word : {0, 1}) {
        Rejected = {"a"};
        EXPECT_EQ(of_sys(slot, key_word, 0, 0, key, key, 0, 0, list, 0, lengths, nullptr), 0);
        EXPECT_EQ(list[0], slot);
        EXPECT_EQ(columns(slot), (Record{"b", ""}));
        EXPECT_EQ(fsr_kc(Tfs[slot], 1), key_word);
        // Last, going backwards past rejected records.
        Rejected = {"c", "b"};
        EXPECT_EQ(of_sys(slot, key_word, 0, 0, key, key, 1, 0, list, 0, lengths, nullptr), 0);
        EXPECT_EQ(columns(slot), (Record{"a", ""}));
        // None passes: 4, and no cursor is left open.
        Rejected = {"a", "b", "c"};
        EXPECT_EQ(of_sys(slot, key_word, 0, 0, key, key, 0, 0, list, 0, lengths, nullptr), 4);
        EXPECT_EQ(fsr_kc(Tfs[slot], 1), -1);
    }
}

// ---- spool files

TEST_F(SysTable, SpoolIsPrivateNumberedPerOpenAndGoneAfterClose) {
    const int first = open(ABC);
    ASSERT_GT(first, 0) << Errmes;
    const int second = open(AB);
    ASSERT_GT(second, 0) << Errmes;
    EXPECT_NE(first, second);
    for (int n : {0, 1}) {
        struct stat st{};
        ASSERT_EQ(lstat(spool_name(n).c_str(), &st), 0) << spool_name(n);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(tvltest::read_file(spool_name(0)), "a\nb\nc\n");
    EXPECT_EQ(cl_sys(first, 9), 0);
    EXPECT_FALSE(fs::exists(spool_name(0)));
    EXPECT_EQ(Tfs[first], nullptr);
    EXPECT_EQ(Tsy[first], nullptr);
    EXPECT_EQ(read(second, 0), rec({"a", "b"}));
    EXPECT_EQ(cl_sys(second, 9), 0);
    EXPECT_FALSE(fs::exists(spool_name(1)));
    EXPECT_EQ(read(second, 0), status(-26));
    EXPECT_EQ(cl_sys(second, 9), -26);
}

// A name already there, as a file or as a link, is never opened: the next number is taken.
TEST_F(SysTable, SpoolNeverGoesThroughAnExistingName) {
    const fs::path target = spool_ / "target";
    std::ofstream(target) << "keep";
    std::ofstream(spool_name(0)) << "planted";
    fs::create_symlink(target, spool_name(1));
    const int slot = open(ABC);
    ASSERT_GT(slot, 0) << Errmes;
    EXPECT_EQ(tvltest::read_file(spool_name(2)), "a\nb\nc\n");
    EXPECT_EQ(tvltest::read_file(spool_name(0)), "planted");
    EXPECT_EQ(tvltest::read_file(target), "keep");
    EXPECT_EQ(Sys_sequence, 3);
}

TEST_F(SysTable, SequenceWrapsAfterItsHighestNumber) {
    Sys_sequence = SYS_SEQUENCE_MAX;
    ASSERT_GT(open(ABC), 0) << Errmes;
    EXPECT_TRUE(fs::exists(spool_name(SYS_SEQUENCE_MAX)));
    EXPECT_EQ(Sys_sequence, 0);
    ASSERT_GT(open(ABC), 0) << Errmes;
    EXPECT_TRUE(fs::exists(spool_name(0)));
}

TEST_F(SysTable, SpoolGoesToTheInstallationTmpWithoutTMPDIR) {
    unsetenv("TMPDIR");
    const int slot = open(ABC);
    ASSERT_GT(slot, 0) << Errmes;
    const fs::path spool = Root->tmp() / ("tvlt" + std::to_string(getpid()) + "_0");
    EXPECT_TRUE(fs::exists(spool));
    cl_sys(slot, 9);
    EXPECT_FALSE(fs::exists(spool));
}

TEST_F(SysTable, RecordBufferHoldsTheColumnsRaw) {
    const int slot = open(ABC, 3);
    ASSERT_GT(slot, 0) << Errmes;
    EXPECT_EQ(cbu_len(Tfs[slot]->record), 3 * SYS_COLUMN);
    EXPECT_EQ(cbu_is_noextent(Tfs[slot]->record), 1);
    EXPECT_EQ(fsr_kc(Tfs[slot], 0), -1);
    EXPECT_EQ(fsr_is(slot), 1);
}

// ---- failures

TEST_F(SysTable, CommandRefusedByTheSandbox) {
    IsWhitelistDisabled = false;  // and no spawn rule allows anything
    const std::string log = (Root->tmp() / "rejected_system_cmd.log").string();
    const size_t before = tvltest::read_file(log).size();
    EXPECT_EQ(open("printf 'a b\\n'"), -27);
    IsWhitelistDisabled = true;
    EXPECT_NE(tvltest::read_file(log).substr(before).find(
                  "Sandbox management - Command level 0 rejected : printf 'a b\\n'"),
              std::string::npos);
    // Nothing is left: no handle, no spool.
    for (int n = 1; n < FSR_HANDLES; ++n) EXPECT_EQ(Tsy[n], nullptr);
    EXPECT_TRUE(fs::is_empty(spool_));
}

// A record larger than the memory limit: an error, nothing left behind, and the next open works.
TEST_F(SysTable, RecordBeyondTheMemoryLimit) {
    EXPECT_EQ(open(ABC, 2, 64u << 20), -31);
    for (int n = 1; n < FSR_HANDLES; ++n) EXPECT_EQ(Tsy[n], nullptr);
    EXPECT_TRUE(fs::is_empty(spool_));
    const int slot = open(ABC);
    ASSERT_GT(slot, 0) << Errmes;
    EXPECT_EQ(read(slot, 1), rec({"c", ""}));
    EXPECT_EQ(cl_sys(slot, 9), 0);
}

// A name with a host runs the command through that host's file server: a host that cannot be
// reached is a network error (a code above 128), answered as error 25.
TEST_F(SysTable, HostThatCannotBeReachedIsError25) {
    EXPECT_EQ(open("nosuchhost.invalid@printf 'a b\\n'"), -25);
    for (int n = 1; n < FSR_HANDLES; ++n) EXPECT_EQ(Tsy[n], nullptr);
    EXPECT_TRUE(fs::is_empty(spool_));
}

TEST_F(SysTable, SpoolThatCannotBeCreated) {
    ASSERT_EQ(setenv("TMPDIR", (spool_ / "missing").c_str(), 1), 0);
    EXPECT_LT(open(ABC), 0);
    for (int n = 1; n < FSR_HANDLES; ++n) EXPECT_EQ(Tfs[n], nullptr);
}

TEST_F(SysTable, OperationsOnASlotWithoutTable) {
    int32_t list[14] = {};
    unsigned char key[FSW_KEY_MAX] = {};
    for (int slot : {0, 1, 255, 1023, 1024, -1}) {
        EXPECT_EQ(rd_sys(slot, 0, 0, 0, 0, nullptr, list, 0, 0, list, nullptr), -26) << slot;
        EXPECT_EQ(cl_sys(slot, 9), -26) << slot;
        EXPECT_EQ(of_sys(slot, 0, 0, 0, key, key, 0, 0, list, 0, list, nullptr), -26) << slot;
        EXPECT_EQ(cw_sys(slot, nullptr, 1, 0), -26) << slot;
        EXPECT_EQ(dw_sys(slot, 1), -26) << slot;
        EXPECT_EQ(syscrsel(slot, nullptr, 1, 0, 0), -26) << slot;
        EXPECT_EQ(sysdlsel(slot, 0), -26) << slot;
    }
}

TEST_F(SysTable, ConditionsAndColumnSelectionsOnTheSpool) {
    // The conditions the client registers decide, not the test double.
    Sys_record_test = Original;
    fsring();
    const int slot = open("printf 'a  b\\nc\\n'");
    ASSERT_GT(slot, 0) << Errmes;
    EXPECT_EQ(pr_sys(0, nullptr, nullptr), 4);
    const uint32_t group = Tsy[slot]->group;
    // C1 = "<value>" as the client sends it: a field cell of this table and a text literal.
    const auto condition = [&](const char* value, int* root) {
        grctx* q = nullptr;
        EXPECT_EQ(Grammar_new(&q, nullptr, group), 0);
        const int c1 = stfexp(q, FSR_FIELD, slot, 0, SYS_COLUMN, TYP_CHAR, 0);
        const int literal = stfexp(q, 378, stfstr(q, value), 0, 0, 0, 0);
        *root = stfexp(q, 271, 0, c1, literal, 0, 0);
        return q;
    };
    int root = 0;
    grctx* q = condition("c", &root);
    EXPECT_EQ(cw_sys(slot, nullptr, 0, 0), 0);  // condition number 0: nothing to install
    ASSERT_EQ(cw_sys(slot, q, root, 0), 1) << Errmes;
    EXPECT_EQ(all(slot), (std::vector<Record>{{"c", ""}}));
    EXPECT_EQ(read(slot, 1), rec({"c", ""}));
    for (int n = 2; n <= 4; ++n) ASSERT_EQ(cw_sys(slot, condition("c", &root), root, 0), n);
    raz_err();
    EXPECT_EQ(cw_sys(slot, condition("a", &root), root, 0), -31);
    EXPECT_NE(std::string(Errmes).find("gt_nwh"), std::string::npos) << Errmes;
    EXPECT_EQ(all(slot), (std::vector<Record>{{"c", ""}})) << "the four others still hold";
    for (int n = 1; n <= 4; ++n) ASSERT_EQ(dw_sys(slot, n), 0);
    EXPECT_EQ(all(slot), (std::vector<Record>{{"a", "b"}, {"c", ""}}));

    // A selection of C2: a read asking for sub-records gets that column alone.
    grctx* selection = nullptr;
    ASSERT_EQ(Grammar_new(&selection, nullptr, group), 0);
    const int c2 = stfexp(selection, FSR_FIELD, slot, SYS_COLUMN, SYS_COLUMN, TYP_CHAR, 0);
    EXPECT_EQ(syscrsel(slot, selection, c2, 0, 1), -26);
    ASSERT_EQ(syscrsel(slot, selection, c2, 0, 0), 0) << Errmes;
    ASSERT_EQ(read(slot, 0x10), rec({"a", "b"}));
    const uint64_t sub = Tfs[slot]->subrecord;
    ASSERT_NE(sub, 0u);
    ASSERT_EQ(cbu_len(sub), SYS_COLUMN);
    EXPECT_STREQ(reinterpret_cast<const char*>(cbu_bu(sub)), "b");
    EXPECT_EQ(sysdlsel(slot, 3), -26);
    EXPECT_EQ(sysdlsel(slot, 0), 0);
    EXPECT_EQ(Tfs[slot]->links[0].head, 0);
}

}  // namespace
