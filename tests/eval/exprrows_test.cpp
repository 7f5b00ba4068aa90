// Evaluator rows written as expression texts (support/evalrows.h): each file of tests/eval/rows
// is compiled and evaluated in this process, on the legacy path and, once it is registered, on
// the class-based one; one file also runs through the exprcheck driver as a process.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "foundation/memgroup.h"
#include "support/catalogue_file.h"
#include "support/evalrows.h"
#include "support/memory_use.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"
#include "support/case_name.h"

namespace {

const std::string ROWS_DIR = std::string(TVL_SOURCE_DIR) + "/tests/eval/rows/";
const std::string EXPRCHECK = TVL_EXPRCHECK;

// The catalogue the day and month names come from: file 0, chapter 0 the months, chapter 1 the
// days (1 Sunday .. 7 Saturday), beside the compilers' messages.
tvltest::catalogue_lines names_catalogue() {
    tvltest::catalogue_lines lines = tvltest::compiler_catalogue();
    const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                            "July",    "August",   "September", "October", "November", "December"};
    const char* days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                          "Thursday", "Friday", "Saturday"};
    for (int i = 0; i < 12; ++i) lines[0][i + 1] = months[i];
    for (int i = 0; i < 7; ++i) lines[1][i + 1] = days[i];
    return lines;
}

// One installation root for the process, holding the catalogue, and the runtime started on it.
int start() {
    static tvltest::TempRoot* root = [] {
        auto* r = new tvltest::TempRoot;
        tvltest::write_catalogue(r->path(), names_catalogue());
        return r;
    }();
    (void)root;
    return tvltest::eval_text_start();
}

std::string releases() { return tvltest::new_path_available() ? "RS" : "R"; }

class RowFile : public ::testing::TestWithParam<const char*> {};

TEST_P(RowFile, EveryRowGivesItsExpectedLineOnEachPathAndKeepsNoMemory) {
    ASSERT_EQ(start(), 0);
    std::ifstream in(ROWS_DIR + GetParam());
    ASSERT_TRUE(in.good()) << GetParam();
    const auto before = tvltest::memory_in_use();
    const auto rows = tvltest::run_eval_rows(in, releases());
    EXPECT_EQ(tvltest::memory_in_use(), before)
        << "memory or groups left behind by " << GetParam();
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows)
        EXPECT_TRUE(tvltest::eval_matches(row.result, row.expected))
            << GetParam() << " " << row.where << ": got " << row.result << ", expected "
            << row.expected;
}

INSTANTIATE_TEST_SUITE_P(Files, RowFile,
                         ::testing::Values("operators.tsv",
                                           "numeric.tsv",
                                           "dates.tsv",
                                           "fixed_clock.tsv",
                                           "variables.tsv",
                                           "inquiries.tsv",
                                           "lists.tsv",
                                           "strings.tsv",
                                           "uuids.tsv"),
    tvltest::case_name);

TEST(EvalRows, ResultLinesMatchExpectedOnes) {
    const struct {
        const char* result;
        const char* expected;
        bool match;
    } cases[] = {
        {"T=302 V=2", "T=302 V=2", true},
        {"T=302 V=2", "T=302 V=20", false},
        {"T=302 V=2 R=50", "T=302 V=2", false},
        {"E=50 M=sin", "E=50", true},
        {"E=50 M=sin", "E=50 M=sin", true},
        {"E=50 M=sin", "E=50 M=cos", false},
        {"E=500 M=x", "E=50", false},
        {"E=5", "E=5", true},
        {"T=302 V=50", "E=50", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tvltest::eval_matches(c.result, c.expected), c.match)
            << c.result << " against " << c.expected;
}

TEST(EvalRows, UnreadableLinesAndUnknownSetupsAreReported) {
    ASSERT_EQ(start(), 0);
    std::istringstream in("1+1\n1+1\tT=302 V=2\tsometimes\n#frobnicate\n\n# a comment\n"
                          "1+1\tT=302 V=2\tnew\n2+2\tT=302 V=4\n");
    const auto rows = tvltest::run_eval_rows(in, "R");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].result, "BAD 1+1");
    EXPECT_EQ(rows[1].result, "BAD 1+1\tT=302 V=2\tsometimes");
    EXPECT_EQ(rows[2].result, "BAD #frobnicate");
    EXPECT_EQ(rows[3].where, "line 7 (R)") << "the new-path row is skipped under R";
    EXPECT_EQ(rows[3].result, "T=302 V=4");
}

// "#let" builds up to four dimensions, the first possibly dynamic, and fills the values first
// index fastest; what it cannot build exactly is a BAD line, never a different variable.
TEST(EvalRows, LetBuildsSeveralDimensionsAndRefusesWhatItCannotBuild) {
    ASSERT_EQ(start(), 0);
    const char* built =
        "#let Integer M(1..2, 0..2) = 1, 2, 3, 4, 5, 6\n"
        "#let Integer Q(0..1,0..1,0..1,1..2)\n"
        "#let Integer D(5..*,1..3) = 7, 8\n"
        "M(2,0)\tT=302 V=2\nM(1,1)\tT=302 V=3\nM(2,2)\tT=302 V=6\ndim(M,2)\tT=302 V=3\n"
        "dim(Q,4)\tT=302 V=2\nD(6,1)\tT=302 V=8\ndim(D)\tT=302 V=32767\ndim(D,2)\tT=302 V=3\n";
    std::istringstream in(built);
    const auto rows = tvltest::run_eval_rows(in, "R");
    ASSERT_EQ(rows.size(), 8u);
    for (const auto& row : rows) EXPECT_EQ(row.result, row.expected) << row.where;
    const char* refused[] = {
        "Integer X(1..2,0..3",                  // no closing parenthesis
        "Integer X(1..2)(0..3)",                // two lists
        "Integer X(1..2,)",                     // an empty dimension
        "Integer X(1..2, 0..*)",                // dynamic past the first dimension
        "Integer X(1..2,1..2,1..2,1..2,1..2)",  // five dimensions
        "Integer X(2..1)",                      // upper below lower
        "Integer X(1..32767)",                  // the size that marks a dynamic array
        "Integer X(1..2x)",                     // not a number
        "Integer X(1..2) = 1, 2, 3",            // more values than elements
        "Integer X = 1, 2",                     // a scalar takes one value
        "Integer X Y",                          // two names
    };
    for (const char* declaration : refused) {
        std::istringstream one(std::string("#let ") + declaration + "\n");
        const auto out = tvltest::run_eval_rows(one, "R");
        ASSERT_EQ(out.size(), 1u) << declaration;
        EXPECT_EQ(out[0].result, std::string("BAD #let ") + declaration);
    }
}

// New UUIDs: texts in lower case, values of 16 bytes; two are never the same.
TEST(EvalRows, NewUuidsAreLowerCaseTextsAndValues) {
    ASSERT_EQ(start(), 0);
    const std::regex text("T=381 V=[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    const std::regex value("T=383 V=[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    for (const char* path : {"R", "S"}) {
        if (path[0] == 'S' && !tvltest::new_path_available()) continue;
        const std::string first = tvltest::eval_text("uuid$", path[0]);
        EXPECT_TRUE(std::regex_match(first, text)) << first;
        EXPECT_NE(first, tvltest::eval_text("uuid$", path[0]));
        const std::string bin = tvltest::eval_text("getuuid", path[0]);
        EXPECT_TRUE(std::regex_match(bin, value)) << bin;
    }
}

TEST(EvalRows, ASetClockIsRefusedWhenItIsNoTime) {
    ASSERT_EQ(start(), 0);
    for (const char* line : {"#clock 2026-03-14", "#clock 2026-03-14 24:00:00",
                             "#clock 2026-03-14 09:60:00", "#clock 2026-02-30 09:00:00",
                             "#clock 2026-03-14 09:05:51x"}) {
        std::istringstream in(std::string(line) + "\n");
        const auto rows = tvltest::run_eval_rows(in, "R");
        ASSERT_EQ(rows.size(), 1u) << line;
        EXPECT_EQ(rows[0].result, std::string("BAD ") + line);
    }
}

TEST(EvalRows, AFilesClockAndAngleUnitEndWithIt) {
    ASSERT_EQ(start(), 0);
    std::istringstream in("#fixed-date\n#unit 2\ndate$\tT=307 V=19890101\nasin(1)\tT=305 V=100\n");
    const auto rows = tvltest::run_eval_rows(in, "R");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].result, rows[0].expected);
    EXPECT_EQ(rows[1].result, rows[1].expected);
    std::istringstream after("asin(1)\tT=305 V=90\n");
    EXPECT_EQ(tvltest::run_eval_rows(after, "R").at(0).result, "T=305 V=90");
    std::istringstream clock("date$\tx\n");
    EXPECT_NE(tvltest::run_eval_rows(clock, "R").at(0).result, "T=307 V=19890101");
    std::istringstream set("#clock 2001-02-03 04:05:06\ndate$\tT=307 V=20010203\n");
    EXPECT_EQ(tvltest::run_eval_rows(set, "R").at(0).result, "T=307 V=20010203");
    std::istringstream later("date$\tx\n");
    EXPECT_NE(tvltest::run_eval_rows(later, "R").at(0).result, "T=307 V=20010203");
}

// The driver, as a process of its own, prints one result line per expression of its path.
TEST(EvalDriver, PrintsTheLegacyLinesOfARowFile) {
    tvltest::TempRoot root;
    const std::string file = ROWS_DIR + "operators.tsv";
    const auto out =
        tvltest::run_shell(EXPRCHECK + " eval --legacy < " + file, root.path() / "err");
    EXPECT_EQ(out.status, 0) << out.err;
    std::ifstream in(file);
    std::string expected;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        std::string text, result, path;
        std::getline(f, text, '\t');
        std::getline(f, result, '\t');
        std::getline(f, path, '\t');
        if (path == "new") continue;
        expected += result + "\n";
    }
    // Rows without a message expect only the code: compare those lines up to the message.
    std::istringstream got(out.out), want(expected);
    for (std::string g, w; std::getline(want, w);) {
        ASSERT_TRUE(std::getline(got, g)) << "missing line for " << w;
        EXPECT_TRUE(tvltest::eval_matches(tvltest::unnamed_result(g), w))
            << g << " against " << w;
    }
}

// The random generator is never seeded: the first draw of every fresh process, on either path,
// is the first of the unseeded 48-bit sequence; the second differs.
TEST(EvalDriver, FirstRandomDrawIsTheSameInEveryProcess) {
    tvltest::TempRoot root;
    const auto input = root.path() / "in";
    std::ofstream(input) << "rnd(1)\nrnd(1)\n";
    for (const char* option : {"--legacy", "", "--legacy"}) {
        const auto out = tvltest::run_shell(EXPRCHECK + " eval " + option + " < " + input.string(),
                                            root.path() / "err");
        EXPECT_EQ(out.status, 0) << out.err;
        EXPECT_EQ(out.out,
                  "T=305 LDBLE V=3.90798504668055e-14\nT=305 LDBLE V=0.000985394674650308\n")
            << option;
    }
}

// --fixed-date freezes the clock for the whole input, on either path.
TEST(EvalDriver, FixedDateFreezesTheClock) {
    tvltest::TempRoot root;
    const auto input = root.path() / "in";
    std::ofstream(input) << "date$\ntime$\nnday(date$)\n";
    for (const char* path : {"--legacy", ""}) {
        const auto out = tvltest::run_shell(EXPRCHECK + " eval --fixed-date " + path + " < " +
                                                input.string(),
                                            root.path() / "err");
        EXPECT_EQ(out.status, 0) << out.err;
        EXPECT_EQ(out.out,
                  "T=307 LDATE V=19890101\nT=381 LCLOB V=00:00:00\nT=302 LINTG V=142080\n")
            << path;
    }
}

TEST(EvalDriver, PlainLinesAndSetupLinesAndAnUnreadableOne) {
    tvltest::TempRoot root;
    const auto input = root.path() / "in";
    std::ofstream(input) << "6*7\n#let\n";
    const auto out = tvltest::run_shell(EXPRCHECK + " eval --legacy < " + input.string(),
                                        root.path() / "err");
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.out, "T=302 LINTG V=42\nBAD #let\n");
    const auto bad = tvltest::run_shell(EXPRCHECK + " eval --later < " + input.string(),
                                        root.path() / "err");
    EXPECT_EQ(bad.status, 2);
}

}  // namespace
