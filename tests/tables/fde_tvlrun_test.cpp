// Descriptions through the test engine host: the fixture writer lays out DEMO/FIL/T1.fde, then
// tvlrun --describe loads it as an engine does (its start-up registrations included) and
// --dumpfde dumps the description cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fdefix.h"
#include "interp/run_root.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"

namespace {

namespace fs = std::filesystem;

// A printf format: the %s takes further members, which must bring their own leading comma.
const char* const T1 = R"({"fields": [["A", 306, 10, 1], ["B", 302, 4, 1]], "abbrev": "T1"%s})";

class Describe : public ::testing::Test {
protected:
    void SetUp() override {
        // Message 19 is laid out because a refused description ends the run with that error.
        tvltest::lay_out_run_root(root_.path(), {{13, {{0, "Errors"}, {19, "Invalid file format"}}}});
        fs::create_directories(root_.path() / "DEMO" / "FIL");
    }
    void write(const std::string& extra) {
        char json[512];
        // The text is cut at 511 characters, which would leave the JSON without its end, so the
        // extra members have to stay short.
        std::snprintf(json, sizeof json, T1, extra.c_str());
        ASSERT_TRUE(tvltest::write_fde(root_.path() / "DEMO" / "FIL" / "T1.fde", json));
    }
    // The environment goes in front of the command as shell assignments and, like the options, is
    // not quoted, so values must be plain words. Several options may be given at once; they then
    // act in one process and share its cache.
    tvltest::Output run(const std::string& options, const std::string& environment = "") {
        return tvltest::run_shell(environment + " TVLRUN_TRACE=512 " + TVL_TVLRUN + " --tvldir " +
                                      tvltest::shell_quoted(root_.path().string()) +
                                      " --folder DEMO " + options,
                                  root_.path() / "stderr");
    }
    // The whole trace the run wrote.
    std::string trace() const {
        // Files come in no fixed order, so callers may search the text for lines or count them but
        // not rely on their sequence.
        std::string text;
        for (const auto& entry : fs::directory_iterator(root_.tmp()))
            if (entry.path().filename().string().rfind("zqdiary_tvlrun_", 0) == 0)
                text += tvltest::read_file(entry.path());
        return text;
    }
    // Data lines of the dump named by the run's output.
    int dump_rows(const std::string& out) const {
        // Gives -1 when the output names no dump, which keeps that case apart from 0, a dump with
        // its header alone.
        const size_t at = out.find("dumpfde=");
        if (at == std::string::npos) return -1;
        // The path starts after the 8 characters of "dumpfde=" and runs to the end of the line:
        // with the mark at 20 and the newline at 50, it is the 22 characters from 28.
        const std::string path = out.substr(at + 8, out.find('\n', at) - at - 8);
        const std::string text = tvltest::read_file(path);
        int lines = 0;
        for (char c : text) lines += c == '\n' ? 1 : 0;
        return lines - 1;
    }

    tvltest::TempRoot root_;
};

TEST_F(Describe, PrintsRecordSizeTickAndFields) {
    struct row {
        const char* name;
        std::string extra, out;
    };
    // Every row starts a new process, so the rewritten T1 is read afresh and the cache needs no
    // emptying between rows.
    for (const row& r :
         {row{"plain", "", "record_size=18\nupdtick=1\n~W 302 0\nA 306 4\nB 302 14\n"},
          row{"view_v", R"(, "physical": "#VT1")", "record_size=14\nupdtick=0\nA 306 0\nB 302 10\n"}}) {
        SCOPED_TRACE(r.name);
        write(r.extra);
        const tvltest::Output o = run("--describe T1");
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, r.out);
    }
}

// Both loads happen in one run. The trace line for an added entry must appear once and not a
// second time, and the dump must hold a single row.
TEST_F(Describe, TheSecondDescribeComesFromTheCache) {
    write("");
    const tvltest::Output o = run("--describe T1 --describe T1 --dumpfde");
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string text = trace();
    const std::string added = "add Table cache:'@DEMO.FIL/T1'";
    const size_t first = text.find(added);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(added, first + 1), std::string::npos);
    EXPECT_EQ(dump_rows(o.out), 1) << o.out;
}

TEST_F(Describe, DisabledCacheKeepsNothing) {
    write("");
    // The switch has to work in any mix of capitals. The dump is still written then, with its
    // header and no rows.
    for (const char* value : {"yes", "YES", "Yes"}) {
        SCOPED_TRACE(value);
        const tvltest::Output o =
            run("--describe T1 --describe T1 --dumpfde", std::string("FDE_CACHE_DISABLED=") + value);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(dump_rows(o.out), 0) << o.out;
    }
}

TEST_F(Describe, ARefusedDescriptionEndsWithItsError) {
    write(R"(, "release": "R")");
    const tvltest::Output o = run("--describe T1");
    // The error number becomes the exit status of the run, and standard error carries both the
    // number and the canonical path of the refused file.
    EXPECT_EQ(o.status, 19);
    EXPECT_NE(o.err.find("ERROR 19"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("@DEMO.FIL/T1$fde"), std::string::npos) << o.err;
}

}  // namespace
