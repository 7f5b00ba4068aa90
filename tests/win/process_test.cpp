/*
 * Runs the process functions (owner and processor time, owner named in a registry record,
 * liveness, killing by name or by id) against a fake Windows API that holds a process table,
 * scripted results and a log of calls. The fixture installs the fake and swaps in a column map of
 * its own. A test fills the table, scripts failures before the call under test, then compares the
 * result, the global error state and the logged arguments.
 */
#include "win/process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "server/registry.h"
#include "support/case_name.h"
#include "win/register.h"
#include "win/winapi_fake.h"

namespace {

namespace fake = tvltest::winfake;
using namespace tvl::win;

constexpr uint64_t SECOND = 10000000;  // 100-nanosecond units

class WindowsProcesses : public ::testing::Test {
protected:
    // The error state, the fake and Vpsafmt are shared by the tests, so they are set afresh here.
    // The old map is saved before the assignment, since TearDown restores it from that copy.
    void SetUp() override {
        raz_err();
        fake::reset();
        register_windows_operations(fake::api());
        saved_map_ = Vpsafmt;
        // A map whose process list (sub-entries of 24 bytes, at most 5) starts at byte 8.
        Vpsafmt = {{"Uid", 4, 1, COLUMN_ID, 0}, {"Procs", 24, 5, COLUMN_PROCESSES, 8}};
    }
    void TearDown() override {
        Vpsafmt = saved_map_;
        raz_err();
    }
    static void expect_balanced() {
        EXPECT_TRUE(fake::open_handles().empty());
        EXPECT_TRUE(fake::fake().double_closes.empty());
    }
    static fake::table_process& running(uint32_t pid, const std::string& module) {
        fake::table_process& p = fake::fake().process_table[pid];
        p.module = module;
        return p;
    }

private:
    std::vector<s_psafmt> saved_map_;
};

// A registry record whose process list holds the entries (pid, name), with the count byte given.
std::vector<unsigned char> record(const std::vector<std::pair<uint32_t, std::string>>& entries,
                                  int count = -1) {
    // Eight leading bytes, the count byte at 8, then room for five entries of 24 bytes: 129 in
    // all. Entry i starts at 9 + 24 * i, so the second is at 33. The loop does not check the
    // limit; callers must pass at most five. A name is cut to 19 bytes, which leaves the entry's
    // last byte zero as terminator.
    std::vector<unsigned char> r(8 + 1 + 5 * 24, 0);
    r[8] = static_cast<unsigned char>(count >= 0 ? count : static_cast<int>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        unsigned char* e = r.data() + 9 + i * 24;
        // The id is stored high byte first, whatever the host's order: 20 becomes 0, 0, 0, 20.
        for (int b = 0; b < 4; ++b) e[b] = static_cast<unsigned char>(entries[i].first >> (24 - 8 * b));
        memcpy(e + 4, entries[i].second.c_str(), std::min<size_t>(entries[i].second.size(), 19));
    }
    return r;
}

struct owner_case {
    const char* name;
    std::vector<std::pair<uint32_t, std::string>> entries;
    int count;  // the record's count byte, -1: the number of entries
    int result;
    std::string owner;
    std::string time;
};

class RecordOwner : public WindowsProcesses, public ::testing::WithParamInterface<owner_case> {};

TEST_P(RecordOwner, ReportsTheEngineOrElseItsFileServer) {
    const owner_case& c = GetParam();
    fake::table_process& engine = running(10, "tovrel.exe");
    engine.user = "bob";
    // Kernel and user time are added: 100 s and 25.5 s give 125.5 s, shown as 2:05 without the
    // fraction. The file server's 3600 s show as 60:00, because minutes are not carried into
    // hours.
    engine.kernel = 100 * SECOND;
    engine.user_time = 25 * SECOND + SECOND / 2;
    fake::table_process& files = running(20, "tvlfilesrv.exe");
    files.domain = "SRV";
    files.user = "svc";
    files.kernel = 3600 * SECOND;
    const std::vector<unsigned char> r = record(c.entries, c.count);
    // Rows that expect empty strings with result 0 rely on this value: gtpown must clear both
    // strings when it has no owner to report.
    std::string owner = "stale";
    std::string time = "stale";
    EXPECT_EQ(gtpown(r.data(), static_cast<int>(r.size()), &owner, &time), c.result);
    if (c.result == 0) {
        EXPECT_EQ(owner, c.owner);
        EXPECT_EQ(time, c.time);
    } else {
        EXPECT_EQ(Errtvl, 26);
        EXPECT_STREQ(Errmes, "gtpown");
    }
    expect_balanced();
}

// Ids 10 and 20 run; 11 and 21 are not in the table. A live engine wins even when the file server
// stands before it. A file server listed before an ended engine is not reported: the result is 0
// with empty strings. With both ended the result is -26. A count of 255 still finds the second
// entry, while a count of 1 hides it.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordOwner,
    ::testing::Values(
        owner_case{"engine_alive", {{20, "tvlfilesrv"}, {10, "tovrel(2)"}}, -1, 0, "DOM\\bob", "2:05"},
        owner_case{"engine_ended_file_server", {{11, "tovrel"}, {20, "tvlfilesrv(a)"}}, -1, 0,
                   "SRV\\svc", "60:00"},
        owner_case{"both_ended", {{11, "tovrel"}, {21, "tvlfilesrv"}}, -1, -26, "", ""},
        owner_case{"file_server_before_ended_engine", {{20, "tvlfilesrv"}, {11, "tovrel"}}, -1, 0,
                   "", ""},
        owner_case{"other_names_skipped", {{20, "tovrelx"}, {10, "qorora"}}, -1, 0, "", ""},
        owner_case{"empty_list", {}, -1, 0, "", ""},
        owner_case{"count_beyond_record", {{11, "tovrel"}, {20, "tvlfilesrv"}}, 255, 0,
                   "SRV\\svc", "60:00"},
        owner_case{"count_below_entries", {{11, "tovrel"}, {20, "tvlfilesrv"}}, 1, 0, "", ""}),
    tvltest::CaseName());

TEST_F(WindowsProcesses, OwnerOfAProcess) {
    fake::table_process& p = running(30, "tovrel.exe");
    p.kernel = 59 * SECOND + SECOND - 1;  // just under a minute: whole seconds only
    std::string owner;
    std::string time;
    // The result has three kinds: 0 for success, the id itself when there is no such process, and
    // a negative value for an error.
    EXPECT_EQ(getown(30, &owner, &time), 0);
    EXPECT_EQ(owner, "DOM\\alice");
    EXPECT_EQ(time, "0:59");
    EXPECT_EQ(fake::calls_of("OpenProcess").at(0),
              std::to_string(WIN_PROCESS_QUERY_LIMITED_INFORMATION) + ",30");
    EXPECT_EQ(fake::calls_of("LookupAccountSidA").at(0), "256,256");
    // A process that no longer exists gives its id; a refused look an error.
    EXPECT_EQ(getown(31, &owner, &time), 31);
    p.other_account = true;
    EXPECT_LT(getown(30, &owner, &time), 0);
    EXPECT_STREQ(Errmes, "getown");
    expect_balanced();
}

TEST_F(WindowsProcesses, OwnerFailuresCloseEveryHandle) {
    for (const char* call : {"OpenProcessToken", "GetTokenInformation", "LookupAccountSidA",
                             "GetProcessTimes"}) {
        SCOPED_TRACE(call);
        fake::reset();
        raz_err();
        running(30, "tovrel.exe");
        fake::script(call, {0, WIN_ERROR_ACCESS_DENIED, ""});
        std::string owner = "kept";
        std::string time = "kept";
        EXPECT_LT(getown(30, &owner, &time), 0);
        EXPECT_STREQ(Errmes, "getown");
        // The owner must keep the caller's value whichever of the four calls fails, the time query
        // included.
        EXPECT_EQ(owner, "kept");
        expect_balanced();
    }
}

struct alive_case {
    const char* name;
    bool exists;
    bool other_account;
    uint32_t exit_code;
    fake::result open;       // scripted OpenProcess result (value 1: not scripted)
    fake::result exit_call;  // scripted GetExitCodeProcess result (value 1: not scripted)
    int alive;
};

class Liveness : public WindowsProcesses, public ::testing::WithParamInterface<alive_case> {};

TEST_P(Liveness, TellsWhetherTheProcessRuns) {
    const alive_case& c = GetParam();
    if (c.exists) {
        fake::table_process& p = running(40, "tovrel.exe");
        p.other_account = c.other_account;
        p.exit_code = c.exit_code;
    }
    // Only a value of 0 is scripted; with 1 the fake answers from its process table.
    if (c.open.value == 0) fake::script("OpenProcess", c.open);
    if (c.exit_call.value == 0) fake::script("GetExitCodeProcess", c.exit_call);
    EXPECT_EQ(isalive(40), c.alive);
    EXPECT_EQ(fake::calls_of("OpenProcess").at(0),
              std::to_string(WIN_PROCESS_QUERY_INFORMATION) + ",40");
    expect_balanced();
}

const fake::result NOT_SCRIPTED{1, 0, ""};

// 259 is the exit code Windows gives for a process that is still active, so it means alive, also
// when it arrives as the error of GetExitCodeProcess. A process of another account that refuses
// the open counts as alive too. The other errors come back negated: 1450 gives -1450.
INSTANTIATE_TEST_SUITE_P(
    Processes, Liveness,
    ::testing::Values(
        alive_case{"never_existed", false, false, 0, NOT_SCRIPTED, NOT_SCRIPTED, 0},
        alive_case{"other_account", true, true, 259, NOT_SCRIPTED, NOT_SCRIPTED, 1},
        alive_case{"still_active", true, false, 259, NOT_SCRIPTED, NOT_SCRIPTED, 1},
        alive_case{"ended", true, false, 0, NOT_SCRIPTED, NOT_SCRIPTED, 0},
        alive_case{"ended_with_code", true, false, 3, NOT_SCRIPTED, NOT_SCRIPTED, 0},
        alive_case{"open_other_error", true, false, 259, {0, 1450, ""}, NOT_SCRIPTED, -1450},
        alive_case{"exit_code_error_259", true, false, 0, NOT_SCRIPTED, {0, 259, ""}, 1},
        alive_case{"exit_code_other_error", true, false, 0, NOT_SCRIPTED, {0, 6, ""}, -6}),
    tvltest::CaseName());

// The part of the module name before the first dot must match as a whole, so tovrelx.exe is left
// alone and .tovrel.exe counts as having no name. Processes 103 and 107 cannot be examined; they
// are printed and skipped.
TEST_F(WindowsProcesses, KillByNameEndsTheServicePrograms) {
    running(100, "zq.bat");
    running(101, "tovrel.exe");
    running(102, "notepad.exe");
    running(103, "tovrel.exe").other_account = true;
    running(104, "tvlfilesrv.exe");
    running(105, "qorora");
    running(106, "tovrelx.exe");
    running(107, "svc.exe").modules_hidden = true;
    // Nothing before its first dot: no service program, though the service map has empty names.
    running(108, ".exe");
    running(109, ".tovrel.exe");
    fake::fake().listed_ids = {0};
    // The end of 104 fails: the error is cleared and the walk goes on.
    fake::script("TerminateProcess", {1, 0, ""});
    fake::script("TerminateProcess", {1, 0, ""});
    // Scripted results are used up in the order of the calls: 100 and 101 succeed, 104 is refused,
    // and 105 has none left and ends normally.
    fake::script("TerminateProcess", {0, WIN_ERROR_ACCESS_DENIED, ""});
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(killbyname(false), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(fake::fake().terminated, (std::vector<uint32_t>{100, 101, 105}));
    EXPECT_EQ(fake::calls_of("TerminateProcess"),
              (std::vector<std::string>{"100,0", "101,0", "104,0", "105,0"}));
    EXPECT_EQ(Errtvl, 0);
    EXPECT_NE(out.find("103 : "), std::string::npos) << out;
    EXPECT_NE(out.find(" (5) Access is denied.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("107 : "), std::string::npos) << out;
    EXPECT_EQ(out.find("102"), std::string::npos) << out;
    EXPECT_EQ(fake::calls_of("EnumProcesses").at(0), std::to_string(ENUM_PROCESS_IDS * 4));
    expect_balanced();
}

TEST_F(WindowsProcesses, KillByNameQuietAndItsFailures) {
    running(103, "tovrel.exe").other_account = true;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(killbyname(true), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    running(101, "tovrel.exe");
    running(102, "tovrel.exe");
    // A refused open only skips the process, as with 103 above, but a failing name query aborts
    // the walk before 101 or 102 is ended.
    fake::script("GetModuleBaseNameA", {0, WIN_ERROR_ACCESS_DENIED, ""});
    EXPECT_LT(killbyname(true), 0);
    EXPECT_STREQ(Errmes, "GetModuleBaseName");
    EXPECT_TRUE(fake::fake().terminated.empty());  // it stopped at once
    expect_balanced();

    raz_err();
    fake::script("EnumProcesses", {0, WIN_ERROR_ACCESS_DENIED, ""});
    EXPECT_LT(killbyname(true), 0);
    EXPECT_STREQ(Errmes, "EnumProcesses");
}

TEST_F(WindowsProcesses, KillOfOneProcessEndsItWithCodeZero) {
    running(50, "tovrel.exe");
    EXPECT_EQ(usrkpr(50, 0), 0);
    EXPECT_EQ(fake::calls_of("OpenProcess").at(0), std::to_string(WIN_PROCESS_TERMINATE) + ",50");
    EXPECT_EQ(fake::fake().terminated, std::vector<uint32_t>{50});
    // The missing process is looked for and its id becomes the error text. Id 0 is refused before
    // OpenProcess, so the log still holds two calls, those for 50 and 51.
    EXPECT_LT(usrkpr(51, 0), 0);  // gone
    EXPECT_STREQ(Errmes, "51");
    EXPECT_LT(usrkpr(0, 0), 0);   // never a process group
    EXPECT_EQ(fake::calls_of("OpenProcess").size(), 2u);
    expect_balanced();
}

}  // namespace
