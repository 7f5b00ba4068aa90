/*
 * Runs the end-of-session and restart calls in forked children and judges them from outside. A
 * child sets the globals it needs, calls the code under test, and reports back through its exit
 * status and the trace file; the parent then compares status, elapsed time and trace records with
 * a table row or fixed values. Restarts add a second channel: a stub program found through PATH
 * writes down the arguments it was started with. Nothing a child changes in memory reaches the
 * parent or the next test, so the once-per-process state starts fresh in each child.
 */
#include "interp/session_end.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "comm/socket.h"
#include "comm/sysvar.h"
#include "eval/deflist.h"
#include "foundation/catalogue.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "interp/uiservices.h"
#include "support/catalogue_file.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "support/wait.h"
#include "support/case_name.h"
#include "values/result.h"
#include "values/varan.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// The close-down sequence runs once per process and the restart ends it: every scenario runs
// in a child process whose trace goes to a file of the test.
class SessionEnd : public ::testing::Test {
protected:
    // Ends a child with its trace written out.
    [[noreturn]] static void leave(int status) {
        // _exit does not flush stdio buffers, so the flush has to come first or buffered trace
        // lines could be lost. Plain exit would also run the handlers and static destructors
        // inherited from the test process.
        std::fflush(nullptr);
        _exit(status);
    }
    // Runs body in a child (tracing into the test's file) and returns its wait status.
    int in_child(const std::function<void()>& body, int ms = 20000) {
        // The child works on a copy of the parent's memory: body can read what it captured by
        // reference, but its writes stay in the child.
        const pid_t pid = fork();
        if (pid == 0) {
            tvltest::trace_into(trace, tvl::log::GENERAL);
            ini_malloc(8192);
            body();
            // 77 means that body returned. Code under test that ends the process itself, or a body
            // that calls leave, gives another status.
            leave(77);
        }
        EXPECT_GT(pid, 0);
        return tvltest::wait_child(pid, ms);
    }
    // The lines of the trace holding one of the markers, in their order, as the marker.
    std::vector<std::string> records(const std::vector<std::string>& markers) {
        std::vector<std::string> seen;
        std::istringstream lines(tvltest::read_file(trace));
        // Walking lines outside and markers inside yields trace order, whatever the order of the
        // markers. Repeats are kept, so a step that ran twice shows up twice and fails the
        // comparison.
        for (std::string line; std::getline(lines, line);)
            for (const std::string& m : markers)
                if (line.find(m) != std::string::npos) seen.push_back(m);
        return seen;
    }

    // Must stay declared before trace, and in this base class, because trace and the paths of
    // Restart are initialised from root.tmp().
    tvltest::TempRoot root;
    fs::path trace = root.tmp() / "end.tra";
};

// The client step depends on the text, the value-1 flag of Pipcom and Velquist.
struct CloseCase {
    const char* text;
    int pipcom;
    int velquist;
    std::string client;  // the client record, "" for none
};
// Streaming a null char pointer is undefined, so a null text is printed as no_application. A full
// example is APP2_pipe1_velquist0.
void PrintTo(const CloseCase& c, std::ostream* os) { *os << (c.text != nullptr ? c.text : "no_application") << "_pipe" << c.pipcom << "_velquist" << c.velquist; }

class CloseDown : public SessionEnd, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseDown, StepsInOrderOnceAfterTheWait) {
    const CloseCase& c = GetParam();
    const auto start = clock_type::now();
    const int status = in_child([&] {
        Pipcom = c.pipcom;
        Velquist = c.velquist;
        closeTovrel(c.text, 0);
        // The repeat must add neither a record nor a wait; both are checked from the parent.
        closeTovrel(c.text, 0);
    });
    const auto spent = clock_type::now() - start;
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 77);
    // One wait of two seconds passes, while two would reach at least four and break the upper
    // limit. The span also covers the fork and the child's own work, which have to fit in the
    // remaining two seconds.
    EXPECT_GE(spent, std::chrono::seconds(2));
    EXPECT_LT(spent, std::chrono::seconds(4)) << "the second call waited again";
    std::vector<std::string> expected{"xCovTerminateSession", "closeTovrel csg:0",
                                      "closePrinters(0)",     "c_file(0,1,0,-1)",
                                      "closeTransaction",     "optvllisten_close_channels",
                                      "razusr: 0 registry file(s) released"};
    // The client record belongs after the registry release and before the closing line, so it is
    // inserted between the two.
    if (!c.client.empty()) expected.push_back(c.client);
    expected.push_back("Tovrel is closed");
    // Both client markers are searched for in each case, so the wrong one, or one where none is
    // due, appears as an extra entry.
    EXPECT_EQ(records({"xCovTerminateSession", "closeTovrel csg:0", "closePrinters(0)",
                       "c_file(0,1,0,-1)", "closeTransaction", "optvllisten_close_channels",
                       "razusr: 0 registry file(s) released", "cloter(0)", "rebter('APP2')", "Tovrel is closed"}),
              expected);
}

// The same text "APP2" gives cloter(0) with Pipcom 1 but rebter with 0 and 2, so a test for
// non-zero would fail the fourth row. With Velquist 1 neither client record appears, with or
// without a text.
INSTANTIATE_TEST_SUITE_P(Table, CloseDown,
                         ::testing::Values(CloseCase{nullptr, 0, 0, "cloter(0)"},
                                           CloseCase{"APP2", 0, 0, "rebter('APP2')"},
                                           CloseCase{"APP2", 1, 0, "cloter(0)"},
                                           CloseCase{"APP2", 2, 0, "rebter('APP2')"},
                                           CloseCase{nullptr, 0, 1, ""},
                                           CloseCase{"APP2", 0, 1, ""}),
    tvltest::case_name);

// End-of-session scripts: one flag for both, whatever the script's outcome.
struct ScriptCase {
    std::string normal;      // Hgpprg[1]
    std::string unexpected;  // Hgpprg[2]
    // 1 calls the normal end; another value calls the unexpected end.
    std::vector<int> calls;  // indexes, in order
    std::vector<std::string> records;
};
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << "normal_" << c.normal << "_unexpected_" << c.unexpected; }

class EndScripts : public SessionEnd, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(EndScripts, OnlyTheFirstCallConsidersItsScript) {
    const ScriptCase& c = GetParam();
    const int status = in_child([&] {
        std::strcpy(Hgpprg[1], c.normal.c_str());
        std::strcpy(Hgpprg[2], c.unexpected.c_str());
        bool later_ran = false;
        for (size_t i = 0; i < c.calls.size(); ++i) {
            const int rc = c.calls[i] == 1 ? executeNormalEndOfSession()
                                           : executeUnexpectedEndOfSession();
            // The first call's answer is deliberately left out, since it depends on its script;
            // calls after it must answer 0.
            if (i > 0 && rc != 0) later_ran = true;
        }
        leave(later_ran ? 1 : 0);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a later call did not answer 0";
    EXPECT_EQ(records({"Execute ", "No script to executed", "x_trt("}), c.records);
    const std::string text = tvltest::read_file(trace);
    if (c.calls[0] == 1) {
        const std::string first = c.normal.empty()
                                      ? "No script to executed for normal end of session"
                                      : "Execute normal end of session script:'" + c.normal + "'";
        EXPECT_NE(text.find(first), std::string::npos);
    }
}

// Before its script runs, the end of a session resets the default search list: the system
// classes, the local class, the globals, the lists of kinds 5 and 6; the globals receive the
// variables declared by default.
TEST_F(SessionEnd, ScriptStartsFromTheDefaultSearchList) {
    const int status = in_child([] {
        // The lists end with 0. 1015 is given twice in list 0 to show that the reset keeps it
        // once: the expected result is 7 from list 2, a single 1015, 5 from list 1, then 1018 and
        // 1017.
        const int32_t system[] = {7, 0}, globals[] = {5, 0}, local_only[] = {1015, 1015, 0};
        set_def(2, system);
        set_def(1, globals);
        set_def(0, local_only);
        // Cleared beforehand so that finding 5, the globals' class, proves the call set it.
        Clacr = 0;
        const int moved = Var_optim;
        std::strcpy(Hgpprg[1], "BYE");
        executeNormalEndOfSession();
        int32_t list[8] = {};
        get_def(0, list, 8);
        const std::vector<int32_t> want = {7, 1015, 5, 1018, 1017, 0};
        // leave does not return, so the status names the first check that failed.
        if (std::vector<int32_t>(list, list + 6) != want) leave(1);
        if (Clacr != 5) leave(2);
        leave(Var_optim != moved ? 0 : 3);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: list 0, 2: Clacr, 3: Var_optim";
}

// In the third row the normal script is empty, yet the call still uses up the flag: OOPS is not
// executed by the second call.
INSTANTIATE_TEST_SUITE_P(
    Table, EndScripts,
    ::testing::Values(
        ScriptCase{"BYE", "", {1, 1, 2}, {"Execute ", "x_trt("}},
        ScriptCase{"BYE", "OOPS", {2, 1}, {"Execute ", "x_trt("}},
        ScriptCase{"", "OOPS", {1, 2}, {"No script to executed"}},
        ScriptCase{"", "", {2, 2}, {"No script to executed"}}),
    tvltest::case_name);

// The restart statement: a stub engine program on PATH records its argument vector.
class Restart : public SessionEnd {
protected:
    void SetUp() override {
        fs::create_directories(bin);
        const fs::path stub = bin / "tvlstub";
        // The temporary stream closes at the end of this statement, so the script is complete
        // before it is made executable. $* joins the arguments with spaces, which is the form the
        // expected strings use.
        std::ofstream(stub) << "#!/bin/sh\necho \"$(basename \"$0\") $*\" > \"" << argv_file.string()
                            << "\"\n";
        fs::permissions(stub, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        const char* old = std::getenv("PATH");
        // Copied before setenv, which may invalidate the pointer getenv returned.
        old_path = old != nullptr ? old : "";
        // Set in the parent and inherited by the children. The stub's directory comes first so
        // that the bare name tvlstub is found there.
        setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", old_path.c_str(), 1); }

    fs::path bin = root.tmp() / "bin";
    fs::path argv_file = root.tmp() / "argv.txt";
    std::string old_path;
};

struct RestartCase {
    const char* options;
    const char* host;  // first Hstapl entry
    std::string argv;
};
void PrintTo(const RestartCase& c, std::ostream* os) { *os << "options" << c.options << "_host" << c.host; }

class RestartArguments : public Restart, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(RestartArguments, ExecsTheEngineProgramOnTheText) {
    const RestartCase& c = GetParam();
    const int status = in_child([&] {
        std::strcpy(Prognom, "tvlstub");
        std::strcpy(Rebopt, c.options);
        std::strcpy(Vmessname, "ENG");
        std::strcpy(Hstapl[0], c.host);
        setasr("tovrel");
        Pipcom = 1;
        tvl::result text{};
        text.allocateVsu(64, "test");
        text.copyString("HELLO");
        text.type = TYP_CLBFILE;
        reb_operand(reinterpret_cast<res_u*>(&text));
        leave(3);  // only after a failed exec
    });
    ASSERT_TRUE(WIFEXITED(status));
    // This 0 is the stub's own status, because a successful exec replaces the child. A return from
    // reb_operand would give 3.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(tvltest::read_file(argv_file), c.argv + "\n");
}

// Empty options drop -p altogether, and -s with the setasr name appears only when the first host
// is filled: "-u" with apphost gives -p -u -s tovrel.
INSTANTIATE_TEST_SUITE_P(
    Table, RestartArguments,
    ::testing::Values(RestartCase{"-b-m-u", "", "tvlstub -l ENG -p -b-m-u HELLO"},
                      RestartCase{"", "", "tvlstub -l ENG HELLO"},
                      RestartCase{"-u", "apphost", "tvlstub -l ENG -p -u -s tovrel HELLO"}),
    tvltest::case_name);

TEST_F(Restart, TextWithoutSurvivingClientExits) {
    const int status = in_child([&] {
        std::strcpy(Prognom, "tvlstub");
        Pipcom = 0;
        tvl::result text{};
        text.allocateVsu(64, "test");
        text.copyString("HELLO");
        text.type = TYP_CLBFILE;
        reb_operand(reinterpret_cast<res_u*>(&text));
        leave(3);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The stub would also end with 0, so the absent file is what shows that no exec took place.
    EXPECT_FALSE(fs::exists(argv_file));
    EXPECT_EQ(records({"rebter('HELLO')", "exitTovrel - exit(0)"}),
              (std::vector<std::string>{"rebter('HELLO')", "exitTovrel - exit(0)"}));
}

TEST_F(Restart, IntegerEndsTheSessionAfterTheNormalScript) {
    const int status = in_child([&] {
        tvl::result n{};
        n.type = TYP_INTEGER;
        // The value 4 does not become the exit status, which is expected to be 0.
        n.int_val = 4;
        reb_operand(reinterpret_cast<res_u*>(&n));
        leave(3);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(records({"No script to executed for normal", "Tovrel is closed", "exitTovrel - exit(0)"}),
              (std::vector<std::string>{"No script to executed for normal", "Tovrel is closed",
                                        "exitTovrel - exit(0)"}));
}

TEST_F(Restart, RefusedExecShowsTheCatalogueText) {
    tvltest::write_catalogue(root.path(), {{3, {{12, "Engine program not allowed"}}}});
    // Replaces the mode given in SetUp, leaving no execute bit, so the exec fails and reb_operand
    // comes back to its caller.
    fs::permissions(bin / "tvlstub", fs::perms::owner_read | fs::perms::owner_write);
    const int status = in_child([&] {
        tvltest::start_compiler_runtime(8192);
        selad(nullptr);
        ini_mess("ENG");
        std::strcpy(Prognom, "tvlstub");
        Pipcom = 1;
        tvl::result text{};
        text.allocateVsu(64, "test");
        text.copyString("HELLO");
        text.type = TYP_CLBFILE;
        // A refused exec still answers 0, reported as 5 to keep it apart from the 0 of a process
        // that ended normally.
        leave(reb_operand(reinterpret_cast<res_u*>(&text)) == 0 ? 5 : 6);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
    const std::string text = tvltest::read_file(trace);
    EXPECT_NE(text.find("imp_errm:'Engine program not allowed'"), std::string::npos) << text;
}

// Called without a child, since a refused type returns instead of ending the process; this also
// lets the test read Errmes directly.
TEST_F(Restart, OperandOfAnotherTypeIsRefused) {
    tvl::result d{};
    d.type = TYP_DATE;
    EXPECT_EQ(reb_operand(reinterpret_cast<res_u*>(&d)), -10);
    EXPECT_NE(std::string(Errmes).find("src/menu"), std::string::npos);
}

}  // namespace
