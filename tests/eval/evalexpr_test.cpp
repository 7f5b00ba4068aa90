// Run-time expressions: evalue and parse over texts built at run time, and the cache of
// compiled texts (its limit setting, eviction of the least recently used entries, and entries
// kept while they are evaluated).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "eval/calc.h"
#include "eval/evalexpr.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "store/toktab.h"
#include "support/cells.h"
#include "support/evalrows.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string ROWS = std::string(TVL_SOURCE_DIR) + "/tests/eval/rows/runtime.tsv";

// Compiles "@" + text and gives the result line of its evaluation.
std::string run(const std::string& text) {
    // The line tells a failed compile from a failed evaluation. An an_expr status of -5 gives "C=5
    // M=" and the error text, whereas a text that compiles and then fails when evaluated gives the
    // "E=..." line of eval_line.
    grctx program{};
    if (init_pt_exp(&program, 0) < 0 || valpin(&program) < 0) return "no program";
    // The error record is process-wide, so it is emptied before compiling; Errmes below then
    // speaks of this text and not of an earlier call.
    raz_err();
    const std::string source = "@" + text;
    const int root = an_expr(&program, source.c_str());
    // The line is built as a string of its own before Grammar_free, because eval_line still needs
    // the cells of the program.
    const std::string line = root <= 0 ? "C=" + std::to_string(-root) + " M=" + Errmes
                                       : tvltest::eval_line(&program, root);
    Grammar_free(&program);
    raz_err();
    return line;
}

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa". An empty part is found at every position including the end, three times in "ab".
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Each test gets its own directory and trace file, so counts made in a trace cover that test
// alone. The cache behind expressions_cache::instance() is not renewed: it lives as long as the
// process, and texts cached by one test are still there for the next.
class RunTimeExpressions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::eval_engine_start(), 0);
        // A function-local static is initialised once, so the keyword table is built by the first
        // test of the process and later tests just check the stored result again.
        static const int keywords = iniTokTab();
        ASSERT_GT(keywords, 0);
        // The setter hands back the version it replaces, which TearDown needs to put the
        // process-wide default back.
        previous = setTvlDefaultVersion('R');
        trace = tvltest::trace_into(root.path() / "trace", tvl::log::GENERAL);
    }
    void TearDown() override {
        // The log is closed here because the members are destroyed after TearDown, and root holds
        // the directory in which the trace file lies.
        tvl::log::close();
        setTvlDefaultVersion(previous);
        // Caches read this variable when they are made, so a value left behind would set the limit
        // of a cache made by a later test.
        unsetenv("MAX_CACHED_EXPRESSIONS");
    }
    // Reads whichever file the trace member names at that moment; a test that opens a second trace
    // must assign its path to the member, or it would go on reading the first one.
    std::string traced() { return tvltest::trace_text(trace); }

    tvltest::TempRoot root;
    std::filesystem::path trace;
    char previous = 0;
};

TEST_F(RunTimeExpressions, EvalueGivesTheValueAndTracesIt) {
    // The evaluated text appears in the trace with the "@" that evalue puts before it, which is
    // also the form used as the cache key.
    EXPECT_EQ(run(R"(evalue("1+1"))"), "T=302 V=2");
    EXPECT_THAT(traced(), HasSubstr("evalue('@1+1')='2' type:302 status:0"));
    // A quote cannot stand directly inside the quoted argument, so chr$(34) supplies it: the
    // pieces join to left$("abc",2), whose value is ab.
    EXPECT_EQ(run(R"x(evalue("left$(" + chr$(34) + "abc" + chr$(34) + ",2)"))x"), "T=381 V=ab");
    EXPECT_THAT(traced(), HasSubstr("evalue('@left$(\"abc\",2)')='ab' type:381 status:0"));
    // A Decimal has no string: its value is traced empty.
    EXPECT_EQ(run(R"(evalue("1.5"))"), "T=303 V=1.5");
    EXPECT_THAT(traced(), HasSubstr("evalue('@1.5')='' type:303 status:0"));
    // A text with a surrogate without its pair has no UTF-8 form: the value stands, traced empty.
    EXPECT_EQ(run(R"x(len(evalue("chr$(55296)")))x"), "T=302 V=1");
    // 55296 is 0xD800, the first high surrogate. The length of 1 above shows that the code unit is
    // kept in the value although the trace cannot write it.
    EXPECT_THAT(traced(), HasSubstr("evalue('@chr$(55296)')='' type:381 status:0"));
}

// The rows of runtime.tsv, in this process and through the driver as a process of its own.
TEST_F(RunTimeExpressions, RowsGiveTheirExpectedLines) {
    std::ifstream in(ROWS);
    ASSERT_TRUE(in.good());
    const auto rows = tvltest::run_eval_rows(in, tvltest::new_path_available() ? "RS" : "R");
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows)
        EXPECT_TRUE(tvltest::eval_matches(row.result, row.expected))
            << row.where << ": got " << row.result << ", expected " << row.expected;
    // The driver reads the same rows from standard input and prints one line for each row of the R
    // kind, so its output is compared by position.
    const auto out = tvltest::run_shell(std::string(TVL_EXPRCHECK) + " eval --legacy < " + ROWS,
                                        root.path() / "err");
    EXPECT_EQ(out.status, 0) << out.err;
    std::istringstream got(out.out);
    // A row without the "(R)" mark is skipped before a line is taken from the output. Reading
    // first would shift the remaining lines against their rows.
    for (const auto& row : rows) {
        if (row.where.find("(R)") == std::string::npos) continue;
        std::string line;
        // Stopping at the first row without a line avoids a failure for each row after it when the
        // driver ends early.
        ASSERT_TRUE(std::getline(got, line)) << row.where;
        EXPECT_TRUE(tvltest::eval_matches(tvltest::unnamed_result(line), row.expected))
            << row.where << ": driver gave " << line;
    }
}

TEST_F(RunTimeExpressions, ATextCompilesOnceAndEachSpellingIsItsOwnEntry) {
    // Each run compiles its outer expression into a new program, so a single push in the trace
    // shows that the inner text was found in the process's cache and not in the caller's program.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run(R"(evalue("7+7"))"), "T=302 V=14");
    // The key is the text as written. Blanks that do not change the value still make another key,
    // so this call compiles and pushes again.
    EXPECT_EQ(run(R"(evalue("7 + 7"))"), "T=302 V=14");
    const std::string t = traced();
    // The count of one also needs a text that no earlier test of the process has evaluated;
    // otherwise it would be cached already and the trace would show no push.
    EXPECT_EQ(occurrences(t, "push: cached expression '@7+7'"), 1u) << t;
    EXPECT_EQ(occurrences(t, "push: cached expression '@7 + 7'"), 1u) << t;
    expressions_cache& cache = expressions_cache::instance();
    EXPECT_NE(cache.find("@7+7"), cache.end());
    EXPECT_NE(cache.find("@7 + 7"), cache.end());
}

TEST_F(RunTimeExpressions, ATextThatDoesNotCompileIsRefusedEveryTimeAndNeverCached) {
    for (int i = 0; i < 2; ++i) {
        const std::string line = run(R"(evalue("3+"))");
        // The leading "E=5" shows that the outer expression compiled and the refusal came during
        // evaluation, where the inner compile status -5 became the error. The message itself is
        // left unchecked.
        EXPECT_EQ(line.substr(0, 5), "E=5 M") << line;
    }
    expressions_cache& cache = expressions_cache::instance();
    EXPECT_EQ(cache.find("@3+"), cache.end());
    const std::string t = traced();
    EXPECT_EQ(occurrences(t, "anagram(@3+)"), 2u) << "compiled on each call";
    // After a failed compile the trace line carries neither the text nor a type, just the status.
    EXPECT_THAT(t, HasSubstr("evalue('')='' type:0 status:-5"));
}

TEST_F(RunTimeExpressions, ParseReportsTheCompileStatusAsItsValue) {
    // A failed compile is a value here and not an error: the status -5 comes back as 5. On success
    // the value is 0 and Vstat1 receives the code of the root cell, 258 for the addition in 5+6.
    // An argument that is no text gives 10.
    const struct {
        const char* text;
        int value;
        int vstat1;
    } rows[] = {
        {R"(parse("5+"))", 5, 0},
        {R"(parse("5+6"))", 0, 258},  // the code of the root cell
        {"parse(5)", 10, 0},
    };
    for (const auto& r : rows) {
        grctx program{};
        ASSERT_EQ(init_pt_exp(&program, 0), 0);
        ASSERT_GE(valpin(&program), 0);
        const std::string source = std::string("@") + r.text;
        const int root = an_expr(&program, source.c_str());
        ASSERT_GT(root, 0) << r.text;
        raz_err();
        // The 77 matches no expected value, so a parse that left Vstat1 untouched would fail in
        // all three rows, including those that expect 0.
        Vstat1 = 77;
        tvl::result value{};
        res_u* v = reinterpret_cast<res_u*>(&value);
        EXPECT_EQ(evalue(v, &program, root), TYP_INTEGER) << r.text;
        EXPECT_EQ(v->int_val, r.value) << r.text;
        EXPECT_EQ(Vstat1, r.vstat1) << r.text;
        EXPECT_EQ(Errtvl, 0) << r.text << ": no error left recorded";
        value.releaseGroup();
        Grammar_free(&program);
    }
    // parse never caches.
    expressions_cache& cache = expressions_cache::instance();
    // The text 5+6 compiled without error, so its absence cannot be put down to a refused compile.
    EXPECT_EQ(cache.find("@5+6"), cache.end());
}

TEST_F(RunTimeExpressions, ParseWithoutItsRecordsIsAnInternalError) {
    tvl::result value{};
    res_u* v = reinterpret_cast<res_u*>(&value);
    grctx program{};
    s_exp cell{114, 0, 0, 1, 0, 0};
    // Each row withholds one of the three pointers. The status is -26 in all of them, so the
    // message is what tells which record was absent.
    const struct {
        res_u* value;
        grctx* program;
        s_exp* cell;
        const char* text;
    } rows[] = {
        {nullptr, &program, &cell, "parse_f frm undefined"},
        {v, nullptr, &cell, "gmr undefined"},
        {v, &program, nullptr, "nod undefined"},
    };
    for (const auto& r : rows) {
        // Clearing first makes sure that the text compared below was set by this call and not by
        // the row before.
        raz_err();
        EXPECT_EQ(parse_f(r.value, r.program, r.cell), -26);
        EXPECT_STREQ(Errmes, r.text);
    }
    raz_err();
}

TEST_F(RunTimeExpressions, SimpleFormulaTextsCompileIntoTheCallersProgram) {
    grctx program{};
    // The text is UTF-16 and has no "@", and the program is handed over zeroed, without the
    // init_pt_exp and valpin calls that run makes. The root is positive on success and a negative
    // status otherwise.
    const int root = prep_eval_simple(u"2*21", &program);
    ASSERT_GT(root, 0) << Errmes;
    EXPECT_EQ(tvltest::eval_line(&program, root), "T=302 V=42");
    Grammar_free(&program);
    grctx bad{};
    EXPECT_EQ(prep_eval_simple(u"2*", &bad), -5);
    // A refused text may leave the program with or without a group. Freeing is tried just when a
    // group number is set and tvg_if confirms it.
    if (bad.gr_group != 0 && tvg_if(bad.gr_group) != 0) Grammar_free(&bad);
    raz_err();
}

// --- The limit and eviction, on caches of their own (each reads the setting when made) ---------

TEST_F(RunTimeExpressions, TheLimitSettingIsReadWhenTheCacheIsMade) {
    // The eviction count is the limit divided by ten in whole numbers and at least one: 1024 gives
    // 102, 19 gives 1, 0 is raised to 1. The "-5" row matters because std::stoul accepts a minus
    // sign and wraps the number round, so the refusal needs a check beyond the conversion. The row
    // of nines exceeds 64 bits.
    const struct {
        const char* setting;
        uint64_t limit;
        uint64_t evicted;
        const char* line;
    } rows[] = {
        {"50", 50, 5, "expressions_cache: MAX_CACHED_EXPRESSIONS set to 50 from environment"},
        {"abc", 1024, 102, "expressions_cache: Failed to parse MAX_CACHED_EXPRESSIONS from environment: stoul"},
        {"-5", 1024, 102, "expressions_cache: Failed to parse MAX_CACHED_EXPRESSIONS from environment: stoul"},
        {"99999999999999999999999", 1024, 102,
         "expressions_cache: Failed to parse MAX_CACHED_EXPRESSIONS from environment: stoul"},
        // A small limit still evicts one entry at a time.
        {"3", 3, 1, "expressions_cache: MAX_CACHED_EXPRESSIONS set to 3 from environment"},
        {"0", 0, 1, "expressions_cache: MAX_CACHED_EXPRESSIONS set to 0 from environment"},
        // A tenth of the limit from 20 on; one below it.
        {"19", 19, 1, "expressions_cache: MAX_CACHED_EXPRESSIONS set to 19 from environment"},
        {"20", 20, 2, "expressions_cache: MAX_CACHED_EXPRESSIONS set to 20 from environment"},
        {"", 1024, 102, nullptr},
    };
    for (const auto& r : rows) {
        // The last argument lets the new setting replace that of the row before; the cache must be
        // made after this call to see it.
        setenv("MAX_CACHED_EXPRESSIONS", r.setting, 1);
        const expressions_cache cache;
        EXPECT_EQ(cache.limit(), r.limit) << r.setting;
        EXPECT_EQ(cache.eviction_count(), r.evicted) << r.setting;
        // The empty setting counts as no setting for the limit, and its row compares no trace
        // line.
        if (r.line != nullptr) {
            EXPECT_THAT(traced(), HasSubstr(r.line)) << r.setting;
        }
    }
}

TEST_F(RunTimeExpressions, AFullCacheEvictsItsLeastRecentlyUsedTenth) {
    setenv("MAX_CACHED_EXPRESSIONS", "50", 1);
    expressions_cache cache;
    // A positive result is the root of the compiled text. Adding in number order makes @1 the
    // oldest entry and @50 the newest.
    for (int i = 1; i <= 50; ++i) ASSERT_GT(cache.add("@" + std::to_string(i)), 0);
    // Using the first entry again makes it the most recent.
    (void)cache["@1"];
    // The cache is full at 50, so this add first drops five entries and then stores its own: 50 -
    // 5 + 1 = 46. As @1 was used again, the five oldest are @2 to @6, and @7 is the oldest that
    // stays.
    ASSERT_GT(cache.add("@51"), 0);
    EXPECT_EQ(cache.size(), 46u);
    EXPECT_NE(cache.find("@1"), cache.end());
    for (int i = 2; i <= 6; ++i) EXPECT_EQ(cache.find("@" + std::to_string(i)), cache.end()) << i;
    EXPECT_NE(cache.find("@7"), cache.end());
    const std::string t = traced();
    const size_t limit = t.find("expressions_cache::evict_entries: cache limit reached (50), evicting 5 entries");
    const size_t done = t.find("expressions_cache::evict_entries: eviction complete, new cache size: 45");
    const size_t pushed = t.find("expressions_cache::push: cached expression '@51'; cache size:46");
    ASSERT_NE(limit, std::string::npos) << t;
    ASSERT_NE(done, std::string::npos) << t;
    ASSERT_NE(pushed, std::string::npos) << t;
    // The order of the positions shows that room is made before the new entry is pushed, so the
    // new text cannot be among those evicted.
    EXPECT_LT(limit, done);
    EXPECT_LT(done, pushed);
}

TEST_F(RunTimeExpressions, TheDefaultLimitLeaves922EntriesBeforeThe1025th) {
    unsetenv("MAX_CACHED_EXPRESSIONS");
    tvl::log::close();  // 1025 pushes need no trace
    expressions_cache cache;
    for (int i = 1; i <= 1024; ++i) ASSERT_GT(cache.add("@" + std::to_string(i)), 0);
    EXPECT_EQ(cache.size(), 1024u);
    // The trace is opened anew in another file just before the add that matters. The limit is
    // 1024, so 102 entries go, 922 remain, and the new one makes 923.
    trace = tvltest::trace_into(root.path() / "trace2", tvl::log::GENERAL);
    ASSERT_GT(cache.add("@1025"), 0);
    EXPECT_THAT(traced(), HasSubstr("eviction complete, new cache size: 922"));
    EXPECT_EQ(cache.size(), 923u);
}

TEST_F(RunTimeExpressions, ASmallLimitStillBoundsTheCache) {
    setenv("MAX_CACHED_EXPRESSIONS", "3", 1);
    expressions_cache cache;
    // From the fourth add on, each one finds three entries, evicts one and stores its own, so the
    // size stays at the limit.
    for (int i = 1; i <= 20; ++i) ASSERT_GT(cache.add("@" + std::to_string(i)), 0);
    EXPECT_EQ(cache.size(), 3u);
}

TEST_F(RunTimeExpressions, APinnedEntryIsNeverEvicted) {
    setenv("MAX_CACHED_EXPRESSIONS", "10", 1);
    expressions_cache cache;
    for (int i = 1; i <= 10; ++i) ASSERT_GT(cache.add("@" + std::to_string(i)), 0);
    // With a limit of 10 one entry is evicted at a time. The pin makes eviction pass over @1 and
    // take @2, the next oldest.
    ++cache.find("@1")->second.pins;
    ASSERT_GT(cache.add("@11"), 0);
    EXPECT_NE(cache.find("@1"), cache.end()) << "pinned, though the oldest";
    EXPECT_EQ(cache.find("@2"), cache.end());
    // Looking an entry up with find does not count as a use: @1 has been found several times by
    // now, yet once unpinned it is still the oldest and goes at the next add.
    --cache.find("@1")->second.pins;
    ASSERT_GT(cache.add("@12"), 0);
    EXPECT_EQ(cache.find("@1"), cache.end());
}

// The process's cache reads its limit once, when first used: each setting in a process of its
// own, where distinct texts are evaluated until one past the limit.
TEST_F(RunTimeExpressions, TheProcessCacheTakesItsLimitFromTheEnvironment) {
    // The threadsafe style runs the test binary again for the child, so the child starts without a
    // process cache. A plain fork would inherit one whose limit was already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The number of texts is one past the limit for 50 and for the default of 1024. For "-5"
    // eleven texts are enough: all eleven stay cached, so the setting was not taken as a small
    // limit.
    const struct {
        const char* setting;
        int texts;
        std::vector<std::string> lines;  // in this order in the trace
    } rows[] = {
        {"50", 51,
         {"expressions_cache: MAX_CACHED_EXPRESSIONS set to 50 from environment",
          "expressions_cache::evict_entries: cache limit reached (50), evicting 5 entries",
          "expressions_cache::evict_entries: eviction complete, new cache size: 45",
          "expressions_cache::push: cached expression '@51+0'; cache size:46"}},
        {"abc", 1025,
         {"expressions_cache: Failed to parse MAX_CACHED_EXPRESSIONS from environment: stoul",
          "expressions_cache::evict_entries: cache limit reached (1024), evicting 102 entries",
          "expressions_cache::evict_entries: eviction complete, new cache size: 922",
          "expressions_cache::push: cached expression '@1025+0'; cache size:923"}},
        {"-5", 11,
         {"expressions_cache: Failed to parse MAX_CACHED_EXPRESSIONS from environment: stoul",
          "expressions_cache::push: cached expression '@11+0'; cache size:11"}},
    };
    for (const auto& r : rows) {
        EXPECT_EXIT(
            {
                setenv("MAX_CACHED_EXPRESSIONS", r.setting, 1);
                for (int i = 1; i <= r.texts; ++i) {
                    // The added zero leaves the value equal to the number while giving each round
                    // a text of its own. The outer expression is compiled directly by run, so the
                    // cache grows by one entry a round.
                    const std::string text = "evalue(\"" + std::to_string(i) + "+0\")";
                    // Exit code 2 stands for a wrong value and 1 for an absent trace line, which
                    // tells the two apart in the report.
                    if (run(text) != "T=302 V=" + std::to_string(i)) std::exit(2);
                }
                const std::string t = traced();
                size_t at = 0;
                for (const std::string& line : r.lines) {
                    // Each search starts where the previous line was found, so a line that occurs
                    // just before its predecessor does not count.
                    at = t.find(line, at);
                    if (at == std::string::npos) {
                        std::fprintf(stderr, "missing: %s\n", line.c_str());
                        std::exit(1);
                    }
                }
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << r.setting;
    }
}

// A nested evalue that fills the process's cache while the outer text is evaluated must not
// evict the outer program: it runs in a process of its own, where the cache is first made with
// a limit of 2.
TEST_F(RunTimeExpressions, AnEntryBeingEvaluatedSurvivesNestedEvaluations) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pieces join to evalue("1+0")+evalue("2+0")+evalue("3+0"), which gives 1 + 2 + 3 = 6.
    // With a limit of 2 the outer text holds one place and the inner texts take turns in the
    // other, so the size ends at 2. The outer text is older than the inner ones and would be
    // evicted first if it were not kept. The second sum is 200 * 201 / 2 = 20100.
    EXPECT_EXIT(
        {
            setenv("MAX_CACHED_EXPRESSIONS", "2", 1);
            const std::string q = "chr$(34)";
            const std::string line =
                run("evalue(\"evalue(\" + " + q + " + \"1+0\" + " + q + " + \")+evalue(\" + " + q +
                    " + \"2+0\" + " + q + " + \")+evalue(\" + " + q + " + \"3+0\" + " + q + " + \")\")");
            expressions_cache& cache = expressions_cache::instance();
            const bool kept = cache.find("@evalue(\"1+0\")+evalue(\"2+0\")+evalue(\"3+0\")") != cache.end();
            std::fprintf(stderr, "%s kept:%d size:%zu\n", line.c_str(), kept ? 1 : 0, cache.size());
            if (line != "T=302 V=6" || !kept || cache.size() != 2) std::exit(1);
            // Two hundred inner texts go through the cache while the outer one runs.
            const std::string sum = run("evalue(\"sigma(1,200,evalue(num$(indcum)))\")");
            const bool outer = cache.find("@sigma(1,200,evalue(num$(indcum)))") != cache.end();
            std::fprintf(stderr, "%s outer:%d size:%zu\n", sum.c_str(), outer ? 1 : 0, cache.size());
            std::exit(sum == "T=302 V=20100" && outer && cache.size() == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
