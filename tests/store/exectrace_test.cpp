// Execution trace: record prefixes and indentation, statement, entry and return records,
// assignments, the position function seen by a coverage client, and the value texts.
#include "store/exectrace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "store/grctx.h"
#include "store/toktab.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "support/case_name.h"
#include "values/dcb.h"
#include "values/result.h"
#include "values/varan.h"

using namespace tvltest;

namespace {

// Backing values for the two FakeInterpreter callbacks. A test assigns them directly to simulate
// stack depth or a declaration phase, and Trace::SetUp puts both back to their defaults, so no
// value leaks into the next test.
int Level = 0;
bool Declaring = false;
int stack_level() { return Level; }
bool declaring() { return Declaring; }
const trace::interpreter_view FakeInterpreter{stack_level, declaring};

std::vector<int> Asked;  // nodes the position function was asked for
// Gives the same answer for any node, which makes the source of a line number visible in a record:
// "(12)" means the position function was consulted, "(0)" means it was not. Asked additionally
// counts the lookups.
void position_at_line_12(const grctx*, int node, int* line, int* column) {
    Asked.push_back(node);
    *line = 12;
    *column = 1;
}

// Memory, decimals and keywords, once per process (setting memory up again would reset it).
void start() {
    // The comma operator runs the three initialisers strictly left to right, and the
    // function-local static makes later calls to start() do nothing.
    static const bool once = (ini_malloc(1 << 16), cstdcb(), iniTokTab(), true);
    (void)once;
}

// Base fixture for the trace tests. The trace settings are process-wide, so SetUp installs the
// fake interpreter, the fixed position function and a program named PROG before each test, and the
// expected records rely on exactly these values.
class Trace : public ::testing::Test {
protected:
    void SetUp() override {
        start();
        Level = 0;
        Declaring = false;
        Asked.clear();
        trace::set_interpreter_view(&FakeInterpreter);
        trace::position(position_at_line_12);
        trace::report_to_xcov = false;
        program = std::make_unique<grctx>();
        set_program_name(program.get(), "PROG");
    }
    // Runs before the fixture's members are destroyed, so the log is closed while root and program
    // still exist. The interpreter view can stay registered because FakeInterpreter has static
    // lifetime.
    void TearDown() override {
        tvl::log::close();
        trace::position(nullptr);
        trace::report_to_xcov = false;
    }
    // Opens the trace with the mask; the text written so far is read by text().
    void open(tvl::log::channel mask) { file = trace_into(root.tmp() / "exec.tra", mask); }
    std::string text() { return trace_text(file); }

    TempRoot root;
    std::filesystem::path file;
    std::unique_ptr<grctx> program;
};

// Fills the head with blanks to the 60-character prefix width: "PROG(5)" has 7 characters and gets
// 53 blanks. The head must not exceed 60 characters, since the unsigned subtraction would wrap
// round to a huge count.
std::string padded(const std::string& head) { return head + std::string(60 - head.size(), ' '); }

struct PrefixCase {
    std::string program;
    int line;
    int level;
    std::string expected;
};
// Only the first 16 characters of the program are printed. The programs made of 70, 55 and 57 N's
// look alike in that part, so the length is printed too and keeps them apart.
void PrintTo(const PrefixCase& c, std::ostream* os) { *os << c.program.substr(0, 16) << "_length" << c.program.size() << "_line" << c.line << "_level" << c.level; }

// Trace already derives from ::testing::Test, so only WithParamInterface is added; TestWithParam
// would bring in a second Test base. The other parameterised fixtures below are built the same
// way.
class Prefixes : public Trace, public ::testing::WithParamInterface<PrefixCase> {};

// Needs no open trace, because prefix() returns its text directly. The level is not an argument;
// it reaches prefix() through the stack_level callback.
TEST_P(Prefixes, AreSixtyCharactersAndOneBarPerLevel) {
    Level = GetParam().level;
    EXPECT_EQ(trace::prefix(GetParam().program.c_str(), GetParam().line), GetParam().expected);
}

std::string bars(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += " | ";
    return s;
}

// The 60-character limit covers program and line only; bars follow it. Level 100 yields 80 bars,
// the cap. Seventy N's fill the width and push the line number out; 55 N's plus "(123)" fit
// exactly; 57 N's plus "(123)" make 62 characters, so the last two are cut and "(12" remains.
INSTANTIATE_TEST_SUITE_P(
    Cases, Prefixes,
    ::testing::Values(PrefixCase{"PROG", 5, 0, padded("PROG(5)")},
                      PrefixCase{"PROG", 5, 2, padded("PROG(5)") + bars(2)},
                      PrefixCase{"PROG", 5, 100, padded("PROG(5)") + bars(80)},
                      PrefixCase{std::string(70, 'N'), 5, 0, std::string(60, 'N')},
                      PrefixCase{std::string(55, 'N'), 123, 1, std::string(55, 'N') + "(123)" + bars(1)},
                      PrefixCase{std::string(57, 'N'), 123, 0, std::string(57, 'N') + "(12"}),
    tvltest::case_name);

struct StatementCase {
    int code;
    const char* record;  // null: nothing written
};
void PrintTo(const StatementCase& c, std::ostream* os) { *os << "code" << c.code; }

class Statements : public Trace, public ::testing::WithParamInterface<StatementCase> {};

TEST_P(Statements, WriteTheKeywordOrNothing) {
    open(tvl::log::GENERAL | tvl::log::EXEC_STATEMENT | tvl::log::EXEC_RETURN);
    Level = 1;
    trace::node(program.get(), 7, GetParam().code);
    const std::string expected =
        GetParam().record == nullptr
            ? ""
            : "<channel 2>" + padded("PROG(12)") + " | " + GetParam().record + "\n";
    EXPECT_EQ(text(), expected);
}

// Codes 254 and 255 are neighbours with different outcomes: 255 is written as Assign, 254 stays
// silent.
INSTANTIATE_TEST_SUITE_P(Codes, Statements,
                         ::testing::Values(StatementCase{255, "Assign"}, StatementCase{22, "Run"},
                                           StatementCase{1, "For"}, StatementCase{0, nullptr},
                                           StatementCase{254, nullptr}, StatementCase{12, nullptr},
                                           StatementCase{99, nullptr}, StatementCase{100, nullptr},
                                           StatementCase{167, nullptr}, StatementCase{169, nullptr},
                                           StatementCase{180, nullptr},
                                           StatementCase{214, nullptr}),
    tvltest::case_name);

// Checks two independent reasons for silence. First channel 2 is missing from the mask; then
// channel 2 is on but the interpreter reports that it is declaring.
TEST_F(Trace, NoStatementRecordsWhileDeclaringOrWithoutChannel2) {
    open(tvl::log::GENERAL | tvl::log::EXEC_RETURN);
    trace::node(program.get(), 7, 22);
    EXPECT_EQ(text(), "");
    // With no record to write and coverage reporting off, the position lookup itself must be
    // skipped, not just the output.
    EXPECT_TRUE(Asked.empty());
    tvl::log::close();
    open(tvl::log::EXEC_STATEMENT);
    Declaring = true;
    trace::node(program.get(), 7, 22);
    EXPECT_EQ(text(), "");
}

struct EventCase {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing; the fixture's
    // program is handed in at the call.
    void (*event)(const grctx*);
    const char* pattern;  // regular expression of the whole record after the prefix
};
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.what; }

class Events : public Trace, public ::testing::WithParamInterface<EventCase> {};

// The tick changes from run to run, hence a regular expression instead of a fixed text.
// regex_match has to cover the entire trace, so an additional record would fail the test as well.
TEST_P(Events, WriteTheirRecordWithTheTick) {
    open(tvl::log::GENERAL | tvl::log::EXEC_STATEMENT | tvl::log::EXEC_RETURN);
    GetParam().event(program.get());
    const std::string got = text();
    const std::regex expected(std::string(GetParam().pattern) + "\n");
    EXPECT_TRUE(std::regex_match(got, expected)) << GetParam().what << ": [" << got << "]";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Events,
    ::testing::Values(
        EventCase{"gosub", [](const grctx* p) { trace::enter_gosub(p, 3, "", "LBL"); },
                  "<channel 3>PROG\\(12\\) {52}Gosub LBL  , tick:[0-9]+"},
        EventCase{"gosub from", [](const grctx* p) { trace::enter_gosub(p, 3, "MAIN", "LBL"); },
                  "<channel 3>PROG\\(12\\) {52}Gosub LBL From  MAIN, tick:[0-9]+"},
        EventCase{"call", [](const grctx* p) { trace::enter_call(p, 3, nullptr, "SUB"); },
                  "<channel 3>PROG\\(12\\) {52}Call SUB  , tick:[0-9]+"},
        EventCase{"function", [](const grctx* p) { trace::enter_func(p, 3, "", "F"); },
                  "<channel 3>PROG\\(0\\) {53}Func F  , tick:[0-9]+"},
        EventCase{"method", [](const grctx* p) { trace::enter_method(p, 3, "OBJ", "M"); },
                  "<channel 3>PROG\\(12\\) {52}Method OBJ M, tick:[0-9]+"},
        EventCase{"method without first text",
                  [](const grctx* p) { trace::enter_method(p, 3, nullptr, "M"); },
                  "<channel 3>PROG\\(12\\) {52}Method  M, tick:[0-9]+"},
        EventCase{"end gosub", [](const grctx* p) { trace::leave_gosub(p, 3); },
                  "<channel 1>PROG\\(0\\) {53}End Gosub, tick:[0-9]+"},
        EventCase{"end call", [](const grctx* p) { trace::leave_call(p, 3); },
                  "<channel 1>PROG\\(0\\) {53}End Call, tick:[0-9]+"},
        EventCase{"end function", [](const grctx* p) { trace::leave_func(p, 3); },
                  "<channel 1>PROG\\(0\\) {53}End Func, tick:[0-9]+"},
        EventCase{"end method", [](const grctx* p) { trace::leave_method(p, 3); },
                  "<channel 1>PROG\\(12\\) {52}End Method, tick:[0-9]+"}),
    tvltest::case_name);

TEST_F(Trace, ReturnsNeedChannel1AndEntriesEitherChannel) {
    const struct {
        const char* what;
        tvl::log::channel channels;
        bool entries, returns;
    } rows[] = {
        {"statements only", tvl::log::EXEC_STATEMENT, true, false},
        {"returns only", tvl::log::EXEC_RETURN, true, true},
        {"neither", tvl::log::GENERAL, false, false},
    };
    // Each row must start from a trace without the previous row's records; otherwise the last row,
    // which expects nothing, would find those of the second.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        open(r.channels);
        trace::leave_gosub(program.get(), 3);
        trace::leave_call(program.get(), 3);
        trace::leave_func(program.get(), 3);
        trace::leave_method(program.get(), 3);
        const std::string returns = text();
        for (const char* record : {"End Gosub", "End Call", "End Func", "End Method"})
            EXPECT_EQ(returns.find(record) != std::string::npos, r.returns) << record;
        trace::enter_gosub(program.get(), 3, "", "L");
        trace::enter_call(program.get(), 3, "", "C");
        trace::enter_func(program.get(), 3, "", "F");
        const std::string entries = text();
        // These texts include the name passed in, so the "End Gosub", "End Call" and "End Func"
        // records still in the trace cannot match them.
        for (const char* record : {"Gosub L", "Call C", "Func F"})
            EXPECT_EQ(entries.find(record) != std::string::npos, r.entries) << record;
    }
}

TEST_F(Trace, ACoverageClientSeesItsEventsWithTracingOff) {
    trace::report_to_xcov = true;
    struct {
        const char* what;
        void (*event)(const grctx*);
        bool asks;
    } events[] = {
        {"statement", [](const grctx* p) { trace::node(p, 1, 22); }, true},
        {"gosub", [](const grctx* p) { trace::enter_gosub(p, 1, "", "L"); }, true},
        {"call", [](const grctx* p) { trace::enter_call(p, 1, "", "C"); }, true},
        {"method", [](const grctx* p) { trace::enter_method(p, 1, "", "M"); }, true},
        {"end method", [](const grctx* p) { trace::leave_method(p, 1); }, true},
        {"function", [](const grctx* p) { trace::enter_func(p, 1, "", "F"); }, false},
        {"end gosub", [](const grctx* p) { trace::leave_gosub(p, 1); }, false},
        {"end call", [](const grctx* p) { trace::leave_call(p, 1); }, false},
        {"end function", [](const grctx* p) { trace::leave_func(p, 1); }, false},
    };
    for (auto& e : events) {
        // Clearing before each event makes the size check mean exactly one lookup, or none, for
        // that event alone.
        Asked.clear();
        e.event(program.get());
        EXPECT_EQ(Asked.size(), e.asks ? 1u : 0u) << e.what;
    }
    trace::report_to_xcov = false;
    Asked.clear();
    trace::enter_gosub(program.get(), 1, "", "L");
    EXPECT_TRUE(Asked.empty());
    // Passing null selects the default function posnod rather than leaving none set; TearDown
    // relies on this too.
    trace::position(nullptr);
    EXPECT_EQ(trace::current_position(), &posnod);
}

// --- Assignments ---------------------------------------------------------------------------

struct AssignmentCase {
    const char* what;
    tvl::log::channel mask;
    unsigned var_type;
    std::vector<int16_t> indexes;
    int value_kind;  // 0 Integer 3 or 7, 1 text "abc", 2 object reference
    const char* record;  // null: nothing
};
void PrintTo(const AssignmentCase& c, std::ostream* os) { *os << c.what; }

class Assignments : public Trace, public ::testing::WithParamInterface<AssignmentCase> {};

// The variable's type and the value's type are set independently, so a case can assign a value of
// one type to a variable of another.
TEST_P(Assignments, AreWrittenWithTag514) {
    const AssignmentCase& c = GetParam();
    open(c.mask);
    varan v{};
    std::strcpy(v.name, c.indexes.empty() ? "x" : "t");
    v.type = c.var_type;
    tvl::result value{};
    if (c.value_kind == 0) {
        value.type = TYP_INTEGER;
        value.int_val = c.indexes.empty() ? 3 : 7;
    } else if (c.value_kind == 1) {
        // ASSERT rather than EXPECT, since without the buffer and its text the rest of the case
        // would have nothing to show.
        ASSERT_GE(value.allocateVsu(8, "trace test"), 0);
        ASSERT_GE(value.copyString("abc"), 0);
        value.type = TYP_CLBFILE;
    } else {
        value.type = TYP_STRUCT;
    }
    // Without indexes the count is 0 and data() may be null, so the count alone tells whether
    // there is an index to print.
    trace::assignment(&v, c.indexes.data(), static_cast<int>(c.indexes.size()),
                      reinterpret_cast<const res_u*>(&value));
    // Called for every kind of value, including those that allocated nothing. The record has been
    // written by then, so the text can be read afterwards.
    value.releaseGroup();
    EXPECT_EQ(text(), c.record == nullptr ? "" : std::string("<channel 514>") + c.record + "\n")
        << c.what;
}

// Both channels are required for an assignment record: 512 and 2 combine to the 514 in its tag.
// The last two cases switch on one of them each and expect nothing.
constexpr tvl::log::channel BOTH = tvl::log::GENERAL | tvl::log::EXEC_STATEMENT;

// The value's type follows in brackets only when it differs from the variable's, and never for a
// reference. Of the indexes {4, 2} only the first is shown, giving "t(4)".
INSTANTIATE_TEST_SUITE_P(
    Cases, Assignments,
    ::testing::Values(
        AssignmentCase{"same type", BOTH, TYP_INTEGER, {}, 0, "Integer x = 3"},
        AssignmentCase{"text into Integer", BOTH, TYP_INTEGER, {}, 1, "Integer x = abc [Clbfile]"},
        AssignmentCase{"first index only", BOTH, TYP_INTEGER, {4, 2}, 0, "Integer t(4) = 7"},
        AssignmentCase{"indexed, other type", BOTH, TYP_DECIMAL, {4}, 0,
                       "Decimal t(4) = 7 [Integer]"},
        AssignmentCase{"reference never differs", BOTH, 96, {}, 2, "Instance x = [REFR]"},
        AssignmentCase{"channel 2 alone", tvl::log::EXEC_STATEMENT, TYP_INTEGER, {}, 0, nullptr},
        AssignmentCase{"channel 512 alone", tvl::log::GENERAL, TYP_INTEGER, {}, 0, nullptr}),
    tvltest::case_name);

// --- Texts ---------------------------------------------------------------------------------

TEST(TypeNames, OfEveryTypeCode) {
    // Several codes share one name: 303 and 308 are Decimal, 306, 370 and 378 are Char, 368 and 96
    // are Instance.
    struct {
        unsigned type;
        const char* name;
    } cases[] = {{299, "Boolean"}, {300, "Tinyint"},  {301, "Shortint"}, {302, "Integer"},
                 {303, "Decimal"}, {308, "Decimal"},  {304, "Float"},    {305, "Double"},
                 {306, "Char"},    {370, "Char"},     {378, "Char"},     {307, "Date"},
                 {380, "Blbfile"}, {381, "Clbfile"},  {383, "Uuident"},  {384, "Datetime"},
                 {368, "Instance"}, {96, "Instance"}};
    for (auto c : cases) EXPECT_STREQ(type_to_string(c.type), c.name) << c.type;
}

TEST(ValueTexts, OfEveryKindOfValue) {
    // A plain TEST has no fixture to run SetUp, so memory and decimals are set up here before
    // values use them.
    start();
    EXPECT_STREQ(result_to_string(nullptr), "NULL");
    // Narrow types show only their own bits: 0x1FF keeps the low byte 0xFF, unsigned 255, while
    // 0x1FFFF keeps 0xFFFF, signed -1. 16777217 is 2^24 + 1, which single precision cannot hold,
    // so Float shows 16777216 and Double the exact number. Any non-zero bool_val, here 2, reads as
    // true.
    struct Case {
        const char* what;
        void (*fill)(tvl::result&);
        const char* text;
    } cases[] = {
        {"reference", [](tvl::result& r) { r.type = 32; }, "[REFR]"},
        {"true", [](tvl::result& r) { r.type = 299; r.bool_val = 2; }, "true"},
        {"false", [](tvl::result& r) { r.type = 299; }, "false"},
        {"tinyint low byte", [](tvl::result& r) { r.type = 300; r.int_val = 0x1FF; }, "255"},
        {"shortint low 16 bits", [](tvl::result& r) { r.type = 301; r.int_val = 0x1FFFF; }, "-1"},
        {"integer", [](tvl::result& r) { r.type = 302; r.int_val = -42; }, "-42"},
        {"float in single precision", [](tvl::result& r) { r.type = 304; r.dbl_val = 0.1; },
         "0.100000"},
        {"float rounding", [](tvl::result& r) { r.type = 304; r.dbl_val = 16777217.0; },
         "16777216.000000"},
        {"double", [](tvl::result& r) { r.type = 305; r.dbl_val = 16777217.0; }, "16777217.000000"},
        {"decimal", [](tvl::result& r) { r.type = 303; strdcb(&r.dcb_val, "12.5"); }, "12.5"},
        {"struct", [](tvl::result& r) { r.type = 370; }, "[STRC]"},
        {"blob", [](tvl::result& r) { r.type = 380; }, "[BLOB]"},
        {"other", [](tvl::result& r) { r.type = 386; }, "UNKNOWN"},
    };
    for (auto& c : cases) {
        // A fresh zeroed result for each case; the "false" case sets only the type and depends on
        // bool_val being zero.
        tvl::result r{};
        c.fill(r);
        EXPECT_STREQ(result_to_string(reinterpret_cast<const res_u*>(&r)), c.text) << c.what;
    }
    tvl::result text{};
    // The 400-byte buffer holds all 300 characters, so the length of 255 found below comes from
    // result_to_string cutting the text, not from the copy.
    ASSERT_GE(text.allocateVsu(400, "trace test"), 0);
    ASSERT_GE(text.copyString(std::string(300, 'z')), 0);
    text.type = TYP_CLBFILE;
    EXPECT_EQ(std::strlen(result_to_string(reinterpret_cast<const res_u*>(&text))), 255u);
    text.releaseGroup();
}

}  // namespace
