// filexist and objectexist through tvlrun: the folder list DEMO, P1, P2, P3 (or as the case
// gives it), compiled class files laid out in the folders' STC directories, MAIN in DEMO/TRT (so
// in the script cache while it runs). Each case runs under both compilers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "tvlrun_case.h"

// Only Existence and ExistenceTrace get instances here, and googletest fails a program that
// defines parameterized tests for a suite but never instantiates it. The macro takes the suite's
// name as plain text, so it works outside namespace tvlrun_case.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);

namespace {

namespace fs = std::filesystem;
using tvlrun_case::RunCase;
using tvlrun_case::NO_STACK;

const char* const CHAIN = "--parent P1 --parent P2 --parent P3 --local-host mybox";

// The folders of the chain: PT only in the third; EM empty in P1, whole in P2; ZE empty only.
void lay_out_chain(const fs::path& root) {
    // The directories have to exist first: an ofstream creates no missing folder and would fail
    // without a message.
    for (const char* folder : {"P1", "P2", "P3"}) fs::create_directories(root / folder / "STC");
    // The text has 8 characters, the number the trace test expects in
    // "tvf_info(@P3.STC/PT$tvl)=8"; change both together.
    std::ofstream(root / "P3" / "STC" / "PT.tvl") << "compiled";
    // Opening the stream and dropping it at once leaves a file of zero bytes.
    std::ofstream(root / "P1" / "STC" / "EM.tvl");
    std::ofstream(root / "P2" / "STC" / "EM.tvl") << "compiled";
    std::ofstream(root / "P2" / "STC" / "ZE.tvl");
}

// Deriving from Run reuses its parameters and its run(), while tests defined for Run itself are
// not repeated under this suite.
class Existence : public tvlrun_case::Run {
protected:
    void SetUp() override {
        // The base goes first, so that the chain is added to the root it has prepared.
        Run::SetUp();
        lay_out_chain(root_.path());
    }
};

TEST_P(Existence, PrintsStatusAndErrors) {
    // Combine yields a tuple, the case first and the compiler's release second.
    const auto& [c, release] = GetParam();
    tvlrun_case::expect_run(c, run(c, release));
}

// Where 0 is the expected answer, most cases first set A to 7, so that "A=0" proves the function
// returned 0 and not that the assignment was skipped. For EM, the empty file in P1 is passed over
// and the one in P2 gives 1; for ZE nothing follows the empty file, so the result is 0.
INSTANTIATE_TEST_SUITE_P(
    Lookups, Existence,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"class_only_in_third_folder_found",
                    "Integer A\nA = objectexist(\"\", \"\", \"PT\")\n", {"A"}, "A=1\n", 0, {},
                    CHAIN},
            RunCase{"class_beyond_the_chain_not_found",
                    "Integer A\nA = 7\nA = objectexist(\"\", \"\", \"PT\")\n", {"A"}, "A=0\n",
                    0, {}, "--parent P1 --parent P2"},
            RunCase{"class_in_named_folder_only",
                    "Integer A, B\nA = objectexist(\"\", \"P3\", \"PT\")\n"
                    "B = objectexist(\"\", \"P2\", \"PT\")\n",
                    {"A", "B"}, "A=1\nB=0\n", 0, {}, CHAIN},
            RunCase{"empty_file_is_skipped_for_the_next_folder",
                    "Integer A\nA = objectexist(\"\", \"\", \"EM\")\n", {"A"}, "A=1\n", 0, {},
                    CHAIN},
            RunCase{"only_empty_file_is_not_found",
                    "Integer A\nA = 7\nA = objectexist(\"\", \"\", \"ZE\")\n", {"A"}, "A=0\n",
                    0, {}, CHAIN},
            RunCase{"folder_listed_twice_still_found",
                    "Integer A\nA = objectexist(\"\", \"\", \"PT\")\n", {"A"}, "A=1\n", 0, {},
                    "--parent P1 --parent P1 --parent P3"},
            RunCase{"local_host_in_other_case_is_this_machine",
                    "Integer A, B\nA = objectexist(\"MyBox\", \"\", \"PT\")\n"
                    "B = filexist(\"MYBOX\", \"\", \"MAIN\")\n",
                    {"A", "B"}, "A=1\nB=1\n", 0, {}, CHAIN},
            RunCase{"running_script_found_in_cache",
                    "Integer A, B\nA = filexist(\"\", \"\", \"MAIN\")\n"
                    "B = filexist(\"\", \"DEMO\", \"MAIN\")\n",
                    {"A", "B"}, "A=1\nB=1\n", 0, {}, CHAIN},
            RunCase{"missing_script_is_zero_and_no_error",
                    "Integer A\nA = 7\nA = filexist(\"\", \"\", \"NOPE\")\n", {"A"}, "A=0\n", 0, {},
                    CHAIN},
            RunCase{"class_named_in_filexist_is_not_a_script",
                    "Integer A\nA = 7\nA = filexist(\"\", \"P3\", \"PT\")\n", {"A"}, "A=0\n", 0, {},
                    CHAIN}),
        tvlrun_case::releases()),
    tvlrun_case::case_name);

// The failing statement must not assign: A keeps its 7, and the error number 10 becomes the exit
// status.
INSTANTIATE_TEST_SUITE_P(
    Errors, Existence,
    ::testing::Combine(
        ::testing::Values(
            RunCase{"number_as_host",
                    "Integer A\nA = 7\nA = filexist(1, \"\", \"X\")\n", {"A"}, "A=7\n", 10,
                    {"ERROR 10 filexist : ", "MESSAGE ...", "...", NO_STACK}, CHAIN},
            RunCase{"number_as_folder",
                    "Integer A\nA = 7\nA = objectexist(\"\", 2, \"X\")\n", {"A"}, "A=7\n", 10,
                    {"ERROR 10 objectexist : ", "MESSAGE ...", "...", NO_STACK}, CHAIN},
            RunCase{"number_as_name",
                    "Integer A\nA = 7\nA = objectexist(\"\", \"\", 3)\n", {"A"}, "A=7\n", 10,
                    {"ERROR 10 objectexist : ", "MESSAGE ...", "...", NO_STACK}, CHAIN}),
        tvlrun_case::releases()),
    tvlrun_case::case_name);

// The work a look-up does, read from the trace (channels 512 and 4096: general records and file
// access): each folder tried once, a script in the cache never looked for on disk, and the
// records of what was found where.
class ExistenceTrace : public ::testing::TestWithParam<char> {
protected:
    // The parameter is a bare release, not a RunCase, so this fixture cannot inherit from Run and
    // lays out the installation itself.
    void SetUp() override {
        tvlrun_case::lay_out(root_.path());
        lay_out_chain(root_.path());
    }

    // Runs source under the release with the options and returns the run's trace.
    std::string traced(const char* source, const std::string& options, char release) {
        // The temporary stream closes at the end of this statement, so the whole source is on disk
        // before the command compiles it.
        std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << source;
        // 4608 is 512 + 4096, both channels in one mask; the shell sets the variable for this
        // command only.
        const tvltest::Output r = tvltest::run_shell(
            "TVLRUN_TRACE=4608 " +
                tvlrun_case::command(root_.path(), release,
                                     "--folder DEMO --compile MAIN --run MAIN --print A " +
                                         options),
                             root_.path() / "stderr");
        // ASSERT macros need a void function, so a failed run is recorded here and its trace still
        // returned. Every source passed in must leave A at 1.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "A=1\n") << r.err;
        return tvlrun_case::run_trace(root_.path());
    }

    tvltest::TempRoot root_;
};

// Moving on by one character counts overlapping matches too: "aa" occurs twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_P(ExistenceTrace, FolderListedTwiceIsTriedOnce) {
    const std::string trace = traced("Integer A\nA = objectexist(\"\", \"\", \"PT\")\n",
                                     "--parent P1 --parent P1 --parent P3", GetParam());
    EXPECT_NE(trace.find("existSTCorTRT(,,PT) (tvlType=STC , Function Token=151)"),
              std::string::npos);
    // P1 is listed twice, so a repeated try would give 2; a count of 0 would mean it was never
    // searched.
    EXPECT_EQ(count_of(trace, ";@P1.STC/PT$tvl;stat;"), 1u) << trace;
    EXPECT_EQ(count_of(trace, "existSTCorTRT tvf_info(@P1.STC/PT$tvl)=-20 not found in file system"),
              1u);
    EXPECT_EQ(count_of(trace, "existSTCorTRT tvf_info(@P3.STC/PT$tvl)=8 found in file system"),
              1u);
}

TEST_P(ExistenceTrace, CachedScriptIsNotLookedUpOnDisk) {
    const std::string trace =
        traced("Integer A\nA = filexist(\"\", \"\", \"MAIN\")\n", CHAIN, GetParam());
    const size_t call = trace.find("existSTCorTRT(,,MAIN) (tvlType=TRT , Function Token=103)");
    // This must stop the test: substr with npos would throw.
    ASSERT_NE(call, std::string::npos) << trace;
    // Records from before the call, such as those of loading MAIN to run it, must not count as
    // look-ups.
    const std::string after = trace.substr(call);
    EXPECT_NE(after.find("existSTCorTRT - findScript(MAIN) => found in cache or fs TRT:1"),
              std::string::npos)
        << after;
    // Finding nothing proves something only because the check above has shown that the look-up was
    // traced.
    EXPECT_EQ(after.find("TRT/MAIN$tvl;"), std::string::npos) << after;
    EXPECT_EQ(after.find("getFileTimestamp("), std::string::npos) << after;
}

INSTANTIATE_TEST_SUITE_P(Releases, ExistenceTrace, tvlrun_case::releases(),
                         tvlrun_case::release_name);

}  // namespace
