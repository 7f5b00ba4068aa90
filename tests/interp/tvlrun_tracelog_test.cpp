// The trace log functions in scripts run by the test engine host under both compilers: which
// trace file is open after each call (its name from getlogname, its records read back), the
// labelled form, and the negative result of a wrong argument.
#include <fstream>

#include "interp/tvlrun_case.h"

using namespace tvlrun_case;
namespace fs = std::filesystem;

namespace tvlrun_case {
// This program runs its own table of cases, not the shared one.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);
}  // namespace tvlrun_case

namespace {

struct LogCase {
    const char* name;
    const char* source;  // "@" stands for the logs folder; N names the trace file at the end
    const char* out;     // standard output (the printed R and N), exactly; "*" in it matches N
    std::vector<const char*> in_trace;      // records found in the file N names
    std::vector<const char*> not_in_trace;  // records not found there
    const char* name_part = "";             // a part of the file name N
    const char* label_part = "";            // a further part of it
};

class TraceLog : public ::testing::TestWithParam<std::tuple<LogCase, char>> {
protected:
    void SetUp() override {
        lay_out(root_.path());
        fs::create_directories(root_.path() / "logs");
    }
    tvltest::TempRoot root_;
};

// A System statement's command is traced on channel 512: "exorsyst(<command>)".
#define MARK(word) "System \"true " word "\"\n"

TEST_P(TraceLog, OpensClosesAndNames) {
    const auto& [c, release] = GetParam();
    std::string source;
    for (const char* p = c.source; *p != 0; ++p)
        source += *p == '@' ? (root_.path() / "logs").string() : std::string(1, *p);
    std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << source;
    const tvltest::Output r = tvltest::run_shell(
        command(root_.path(), release,
                "--folder DEMO --compile MAIN --run MAIN --print R --print N"),
        root_.path() / "stderr");
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t at = r.out.find("\nN=");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string name = r.out.substr(at + 3, r.out.size() - at - 4);
    std::string want = c.out;
    if (const size_t star = want.find('*'); star != std::string::npos)
        want.replace(star, 1, name);
    EXPECT_EQ(r.out, want);
    EXPECT_NE(name.find(c.name_part), std::string::npos) << name;
    EXPECT_NE(name.find(c.label_part), std::string::npos) << name;
    const std::string trace = tvltest::read_file(root_.path() / "logs" / (name + ".tra"));
    for (const char* record : c.in_trace)
        EXPECT_NE(trace.find(record), std::string::npos) << record << " in\n" << trace;
    for (const char* record : c.not_in_trace)
        EXPECT_EQ(trace.find(record), std::string::npos) << record << " in\n" << trace;
}

INSTANTIATE_TEST_SUITE_P(
    Functions, TraceLog,
    ::testing::Combine(
        ::testing::Values(
            LogCase{"openlog_names_the_file",
                    "Integer R\nClbfile N\nR = Openlog(\"@\", 512)\n" MARK("one")
                    "N = getlogname()\n",
                    "R=0\nN=*\n", {"exorsyst(true one)"}, {}},
            // Mask 0 closes the trace and opens nothing.
            LogCase{"mask_0_closes",
                    "Integer R\nClbfile N\nR = Openlog(\"@\", 512)\nN = getlogname()\n"
                    MARK("one") "R = Openlog(\"@\", 0)\n" MARK("two"),
                    "R=0\nN=*\n", {"exorsyst(true one)"}, {"exorsyst(true two)"}},
            LogCase{"closelog_closes",
                    "Integer R\nClbfile N\nR = Openlog(\"@\", 512)\nN = getlogname()\n"
                    "R = Closelog()\n" MARK("two"),
                    "R=0\nN=*\n", {}, {"exorsyst(true two)"}},
            // Mask 0 of the labelled form leaves the current trace as it is.
            LogCase{"labelled_mask_0_leaves_it",
                    "Integer R\nClbfile N\nR = Openlog(\"@\", 512)\n"
                    "R = OpenLogWithLabel(0, \"L\", \"t\")\nN = getlogname()\n" MARK("two"),
                    "R=0\nN=*\n", {"exorsyst(true two)"}, {}, "zqdiary_"},
            // The label keeps letters and digits; the text keeps blanks too.
            LogCase{"label_and_text_cleaned",
                    "Integer R\nClbfile N\nR = OpenLogWithLabel(512, \"A B/C\", \"x/y z\")\n"
                    "N = getlogname()\n",
                    "R=0\nN=*\n", {"x_y z\n"}, {"x/y"}, "_tovrel_512_unknown_", "_A_B_C_"},
            // A wrong argument is the negative code; the current trace stays open.
            LogCase{"wrong_directory_type",
                    "Integer R\nClbfile N\nR = Openlog(\"@\", 512)\nN = getlogname()\n"
                    "R = Openlog(5, 0)\n" MARK("two"),
                    "R=-10\nN=*\n", {"exorsyst(true two)"}, {}},
            LogCase{"wrong_mask_type",
                    "Integer R\nClbfile N\nR = Openlog(\"@\", 512)\nN = getlogname()\n"
                    "R = Openlog(\"@\", \"x\")\n" MARK("two"),
                    "R=-10\nN=*\n", {"exorsyst(true two)"}, {}},
            LogCase{"wrong_label_type",
                    "Integer R\nClbfile N\nR = Openlog(\"@\", 512)\nN = getlogname()\n"
                    "R = OpenLogWithLabel(\"x\", \"L\", \"t\")\n" MARK("two"),
                    "R=-10\nN=*\n", {"exorsyst(true two)"}, {}},
            // Channel 8 asks the table servers for their logs; with none connected the trace
            // opens alone.
            LogCase{"channel_8_without_servers",
                    "Integer R\nClbfile N\nR = Openlog(\"@\", 520)\nN = getlogname()\n"
                    MARK("one"),
                    "R=0\nN=*\n", {"exorsyst(true one)"}, {}}),
        releases()),
    [](const ::testing::TestParamInfo<std::tuple<LogCase, char>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

}  // namespace
