// filexist and objectexist through tvlrun: the folder list DEMO, P1, P2, P3 (or as the case
// gives it), compiled class files laid out in the folders' STC directories, MAIN in DEMO/TRT (so
// in the script cache while it runs). Each case runs under both compilers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "tvlrun_case.h"

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);

namespace {

namespace fs = std::filesystem;
using tvlrun_case::RunCase;
using tvlrun_case::NO_STACK;

const char* const CHAIN = "--parent P1 --parent P2 --parent P3 --local-host mybox";

class Existence : public tvlrun_case::Run {
protected:
    void SetUp() override {
        Run::SetUp();
        const fs::path root = root_.path();
        for (const char* folder : {"P1", "P2", "P3"}) fs::create_directories(root / folder / "STC");
        // PT only in the third folder of the chain; EM empty in P1, whole in P2; ZE empty only.
        std::ofstream(root / "P3" / "STC" / "PT.tvl") << "compiled";
        std::ofstream(root / "P1" / "STC" / "EM.tvl");
        std::ofstream(root / "P2" / "STC" / "EM.tvl") << "compiled";
        std::ofstream(root / "P2" / "STC" / "ZE.tvl");
    }
};

TEST_P(Existence, PrintsStatusAndErrors) {
    const auto& [c, release] = GetParam();
    tvlrun_case::expect_run(c, run(c, release));
}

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

}  // namespace
