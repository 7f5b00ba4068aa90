// The built tvlstop run on real processes. The walk over every process of the host runs inside
// a private process namespace, so that it sees (and signals) only the processes of the test.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/shell_run.h"
#include "support/tmpdir.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;

const std::string TVLSTOP = std::string(TVL_BIN_DIR) + "/tvlstop";
// Compared as a whole, including the path under which the program was called and the \r\n line
// ends.
const std::string USAGE =
    "Usage :\r\n" + TVLSTOP + " [-as](NT) [-l language] [[-e][-1][-9] pid]\r\n";
const std::string QUESTION = "Are you sure you wish to stop all Orlimo ZQ processes (Y/N)?";

// English catalogue: chapter 6 line 14 the question, chapter 13 the error texts, chapter 30
// line 1 the answer.
std::string catalogue() {
    std::string text;
    for (int chapter = 0; chapter <= 30; ++chapter) {
        // A form feed line separates chapters, so none stands before chapter 0. Line numbers count
        // from the line after the chapter title.
        if (chapter > 0) text += "\f\n";
        text += "Chapter " + std::to_string(chapter) + "\n";
        for (int line = 1; line <= 70; ++line) {
            if (chapter == 6 && line == 14)
                text += QUESTION + "\n";
            else if (chapter == 30 && line == 1)
                text += "Yes\n";
            else
                text += "Text " + std::to_string(chapter) + "." + std::to_string(line) + "\n";
        }
    }
    return text;
}

using tvltest::Output;

class Tvlstop : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_.path() / "lan");
        std::ofstream(root_.path() / "lan" / "ENG") << catalogue();
    }
    void TearDown() override {
        // The list holds children not yet reaped. A reaped pid must be taken out of it, since the
        // system may give the number to another process, which would then be killed here.
        for (pid_t pid : children_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    Output run(const std::string& command) {
        return tvltest::run_shell(command, root_.path() / "stderr.txt");
    }
    // With empty input a question meets end of file at once instead of waiting on the terminal of
    // the test run.
    Output tvlstop(const std::string& args) { return run(TVLSTOP + " " + args + " </dev/null"); }

    // A "sleep" process, a child of the test.
    pid_t sleeper() {
        // The parent returns without waiting for the exec, so for a moment the child is still a
        // copy of the test program. A test that depends on the process being "sleep" must wait for
        // that itself.
        const pid_t pid = fork();
        if (pid == 0) {
            execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
            // _exit skips the exit handlers and buffered output inherited from the test process.
            _exit(127);
        }
        children_.push_back(pid);
        return pid;
    }
    // The signal that ended a child, 0 when none was sent to it (it keeps running).
    int ended_by(pid_t pid) {
        // Asking first avoids blocking in the wait on a child that was left running.
        if (!tvltest::signal_sent(pid)) return 0;
        const int status = tvltest::wait_child(pid);
        // A failed wait gives -1 and leaves the pid in the list, so TearDown still deals with it.
        // A child that exited by itself also gives -1.
        if (status < 0) return -1;
        std::erase(children_, pid);
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
    pid_t dead_pid() {
        const pid_t pid = sleeper();
        kill(pid, SIGKILL);
        // Reaping matters: a killed but unreaped child is a zombie, and its pid would still count
        // as existing.
        waitpid(pid, nullptr, 0);
        std::erase(children_, pid);
        return pid;
    }

    tvltest::TempRoot root_;
    std::vector<pid_t> children_;
};

struct SignalCase {
    const char* name;
    const char* options;
    int signal;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class Signals : public Tvlstop, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(Signals, TheLastSignalOptionCounts) {
    const SignalCase& c = GetParam();
    const pid_t pid = sleeper();
    // The default case has empty options. The shell drops the extra space, so the pid is the sole
    // argument.
    const Output r = tvlstop(std::string(c.options) + " " + std::to_string(pid));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ended_by(pid), c.signal);
}

// Options apply from left to right and the last one wins. "-19" is read as -1 followed by -9,
// hence SIGKILL and not signal 19.
INSTANTIATE_TEST_SUITE_P(Tvlstop, Signals,
                         ::testing::Values(SignalCase{"Default", "", SIGHUP},
                                           SignalCase{"Kill", "-9", SIGKILL},
                                           SignalCase{"HangUpThenKill", "-1 -9", SIGKILL},
                                           SignalCase{"KillThenHangUp", "-9 -1", SIGHUP},
                                           SignalCase{"Joined", "-19", SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tvlstop, AliveTestPrintsOnlyForALiveProcess) {
    const pid_t pid = sleeper();
    Output r = tvlstop("-e " + std::to_string(pid));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "STILL ALIVE\n");
    EXPECT_EQ(ended_by(pid), 0);  // the test sends no signal
    // A dead process is no error for this option: the status stays 0 and just the text is absent.
    r = tvlstop("-e " + std::to_string(dead_pid()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST_F(Tvlstop, TimeOptionPrintsTheProcessorTime) {
    const pid_t pid = sleeper();
    // Waits until the exec has happened, so that the time asked for is that of the sleep process
    // and not of the forked test program.
    ASSERT_TRUE(tvltest::wait_until([&] {
        return tvltest::read_file("/proc/" + std::to_string(pid) + "/comm") == "sleep\n";
    }));
    Output r = tvlstop("-u " + std::to_string(pid));
    EXPECT_EQ(r.status, 0) << r.err;
    // Checks the form alone, such as 000:00:00, because the time used varies from run to run.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(\d{3}:\d{2}:\d{2}\n)"))) << r.out;
    r = tvlstop("-u " + std::to_string(dead_pid()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST_F(Tvlstop, ASignalThatCannotBeSentEndsWithTheCatalogueText) {
    const pid_t pid = dead_pid();
    const Output r = tvlstop(std::to_string(pid));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The pending error (the pid) and the catalogue text of "no such process" (64).
    EXPECT_NE(r.err.find(std::to_string(pid) + " :"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Text 13.64"), std::string::npos) << r.err;
}

TEST_F(Tvlstop, BadCommandLinesPrintTheUsage) {
    const pid_t pid = sleeper();
    const std::string p = std::to_string(pid);
    // Asked for, the usage ends with status 0; after a mistake with 1.
    const std::vector<std::pair<std::string, int>> command_lines = {
        {"", 1},          {"-a " + p, 1}, {"-e -u " + p, 1}, {"-a -e", 1},
        {"0", 1},         {"-5", 1},      {"abc", 1},        {"12x", 1},
        {"-s -s -a", 1},  {"-l ENG -l ENG " + p, 1},         {"-x " + p, 1},
        {p + " " + p, 1}, {"-l", 1},      {"-?", 0}};
    for (const auto& [args, status] : command_lines) {
        const Output r = tvlstop(args);
        EXPECT_EQ(r.status, status) << args;
        EXPECT_EQ(r.out, USAGE) << args;
    }
    // One sleeper serves the whole table, so this shows that no refused line sent it a signal
    // before the usage was printed.
    EXPECT_EQ(ended_by(pid), 0);
}

// --- All processes, inside a private process namespace ---------------------------------------------

// Starts "qorldap" (a program of the service map), "lp" (the print command of service 5) and a
// plain "sleep", runs tvlstop with the answer on its input, and reports its exit status, output
// and how each of the three ended.
constexpr const char* WALK_SCRIPT = R"SH(
dir=$1; answer=$2; shift 2
"$dir/qorldap" 30 & a=$!
"$dir/lp" 30 & b=$!
sleep 30 & c=$!
comm() { cat /proc/$1/comm 2>/dev/null; }
state() { s=$(cut -d' ' -f3 /proc/$1/stat 2>/dev/null); echo "${s:-X}"; }
for i in $(seq 500); do
  [ "$(comm $a)" = qorldap ] && [ "$(comm $b)" = lp ] && [ "$(comm $c)" = sleep ] && break
  sleep 0.01
done
printf '%s' "$answer" | "$@" > "$dir/out.txt"
echo "rc=$?"
# A signal sent is pending, or has been taken and is ending the process (kill is synchronous).
# The pending set is read before the state: once a sent signal is no longer pending the process
# never sleeps again, so a sleeping process with nothing pending was sent nothing. A process
# between taking the signal and ending is neither: look again, with a deadline.
sent() {
  for i in $(seq 500); do
    grep -Eq '^(SigPnd|ShdPnd):.*[1-9a-f]' /proc/$1/status 2>/dev/null && return 0
    case "$(state $1)" in Z|X) return 0 ;; S) return 1 ;; esac
    sleep 0.01
  done
  return 1
}
for x in a b c; do
  eval p=\$$x
  if sent $p; then wait $p; echo "$x=$?"; else echo "$x=alive"; kill -9 $p; fi
done
)SH";

// In the expected text a, b and c are qorldap, lp and sleep, and rc is the status of tvlstop, the
// last command of the pipeline. An ended process shows 128 plus its signal: 129 for SIGHUP (1),
// 137 for SIGKILL (9).
struct WalkCase {
    const char* name;
    const char* answer;
    const char* options;
    bool asks;
    const char* expected;
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class AllProcesses : public Tvlstop, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(AllProcesses, SignalOnlyServiceMapProgramsAfterConfirmation) {
    const WalkCase& c = GetParam();
    // Creating a namespace needs rights that a host may not grant. The probe uses the same unshare
    // options as the real run, so a refusal skips the test instead of failing it.
    if (system("unshare --pid --fork --mount-proc true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no private process namespace here";
    const fs::path dir = root_.path();
    // The copies behave like sleep, but a process takes its name from the executable file, so the
    // walk sees "qorldap" and "lp".
    fs::copy_file("/bin/sleep", dir / "qorldap");
    fs::copy_file("/bin/sleep", dir / "lp");
    std::ofstream(dir / "walk.sh") << WALK_SCRIPT;
    // --fork makes the shell the first process of the new namespace, and --mount-proc gives it a
    // matching /proc. The quotes around the answer keep an empty one as an argument. Without them
    // "shift 2" would drop the path of tvlstop.
    const Output r = run("unshare --pid --fork --mount-proc sh " + (dir / "walk.sh").string() +
                         " " + dir.string() + " '" + c.answer + "' " + TVLSTOP + " -a " +
                         c.options);
    EXPECT_EQ(r.out, c.expected) << r.err;
    // The script sends the output of tvlstop to this file, so that r.out holds just the report
    // lines.
    const std::string out = tvltest::read_file(dir / "out.txt");
    EXPECT_EQ(out, c.asks ? QUESTION + " :" : "");
}

// Where a signal is sent, it reaches qorldap alone: lp survives although it is a print command of
// the service map. Either case of the first letter of "Yes" confirms, while "n" and end of input
// both leave everything running with status 0. With -s the signal goes out with no question and no
// answer.
INSTANTIATE_TEST_SUITE_P(
    Tvlstop, AllProcesses,
    ::testing::Values(
        WalkCase{"Refused", "n", "", true, "rc=0\na=alive\nb=alive\nc=alive\n"},
        WalkCase{"LowerCaseYes", "y", "", true, "rc=0\na=129\nb=alive\nc=alive\n"},
        WalkCase{"UpperCaseYesWithKill", "Y", "-9", true, "rc=0\na=137\nb=alive\nc=alive\n"},
        WalkCase{"NoQuestion", "", "-s", false, "rc=0\na=129\nb=alive\nc=alive\n"},
        WalkCase{"NoAnswer", "", "", true, "rc=0\na=alive\nb=alive\nc=alive\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
