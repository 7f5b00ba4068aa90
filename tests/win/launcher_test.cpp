/*
 * Drives the launcher through its steps and then as a whole: service account, logon, start of the
 * service, classic and Kerberos authentication, and the modes chosen by argument count. The
 * Windows side is the fake, but the client is a real loopback socket, so replies are compared byte
 * for byte. State passes between the steps in globals: svcacct sets the mode, rconnect or
 * Kauthentify leaves a start token, and startsrv consumes it. The fixture clears these after each
 * test. Cases in which the launcher ends its own process run in a child, whose changes to the fake
 * the parent cannot see.
 */
#include "win/launcher.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "comm/channel.h"
#include "comm/kerberos.h"
#include "comm/service_port.h"
#include "comm/socket.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "server/unscramble.h"
#include "support/scoped_env.h"
#include "support/case_name.h"
#include "support/wait.h"
#include "win/accept.h"
#include "win/krb_frames.h"
#include "win/register.h"
#include "win/winapi_fake.h"

namespace {

namespace fake = tvltest::winfake;
using namespace tvl::win;
using tvltest::Bytes;

using tvltest::b;
// The launcher's error record: four 0xFF bytes, a length byte, the code in four bytes with the
// high one first, then the text and its null. The length counts code, text and null, so "bob" with
// code 1 gives FF FF FF FF 08 00 00 00 01 "bob" 00. With one length byte the text can have at most
// 250 characters.
Bytes record_of(int code, const std::string& text) {
    const size_t length = text.size() + 5;
    return b({0xFF, 0xFF, 0xFF, 0xFF, static_cast<unsigned char>(length),
              static_cast<unsigned char>(code >> 24), static_cast<unsigned char>(code >> 16),
              static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)}) +
           text + '\0';
}
// A user list: its length byte, then the user, account and password each with its length byte.
Bytes user_list(const std::string& user, const std::string& password) {
    Bytes list;
    // The account is given the same name as the user. For bob and secret the strings take 4 + 4 +
    // 7 = 15 bytes, so the list is 0F 03 "bob" 03 "bob" 06 "secret", 16 bytes in all.
    for (const std::string& s : {user, user, password})
        list += static_cast<char>(s.size()) + s;
    return static_cast<char>(list.size()) + list;
}

using tvltest::CLIENT_TOKEN;
using tvltest::TOKEN_STATUS;
using tvltest::SERVER_TOKEN;
// 4242, the id the fake gives a started process, as the client receives it: 0x1092 in four bytes,
// high byte first.
const Bytes PID_4242 = b({0x00, 0x00, 0x10, 0x92});

// A loopback TCP connection: the launcher's end, and the client's, bound to `client_address`
// (127.0.0.2 is another address than the launcher's 127.0.0.1).
struct connection {
    int launcher = -1;
    int client = -1;
    explicit connection(const char* client_address = "127.0.0.1") {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port stays 0, so the system picks a free one at bind and getsockname reads it back
        // for the client to connect to.
        socklen_t length = sizeof at;
        bind(listener, reinterpret_cast<sockaddr*>(&at), length);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
        client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, client_address, &from.sin_addr);
        // Fixes the client's source address before connecting; this is what the launcher later
        // sees as the peer's address.
        bind(client, reinterpret_cast<sockaddr*>(&from), sizeof from);
        // Completes although nobody has accepted yet, because the listener's backlog takes the
        // connection. That lets a single thread make both ends.
        connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at);
        launcher = accept(listener, nullptr, nullptr);
        close(listener);
    }
    // A test whose launcher closes the socket itself must set `launcher` to -1 first, or the
    // number would be closed a second time, possibly when it already belongs to another file.
    ~connection() {
        if (launcher >= 0) close(launcher);
        if (client >= 0) close(client);
    }
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;
    void send(const Bytes& bytes) const {
        // The bytes wait in the socket's buffer, so a test can send a whole exchange before the
        // launcher is run in the same thread.
        ASSERT_EQ(::send(client, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    // What the launcher wrote, once it closed its end (or everything there is now).
    Bytes received(bool launcher_done = true) {
        if (launcher_done && launcher >= 0) {
            // Ends the launcher's direction only; the descriptor stays open for the destructor.
            shutdown(launcher, SHUT_WR);
        }
        Bytes got;
        char buffer[512];
        ssize_t n;
        while ((n = recv(client, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) got.append(buffer, n);
        return got;
    }
};

class WindowsLauncher : public ::testing::Test {
protected:
    void SetUp() override {
        raz_err();
        // The allocation has to succeed before a test runs; when this assertion fails the test
        // body is skipped.
        ASSERT_EQ(ini_malloc(8192), 0);
        fake::reset();
        register_windows_operations(fake::api());
        setasr("tovrel");
    }
    // These settings live in globals of the launcher's code, so one left over, such as a start
    // token or a desktop, would change how the next test starts its service.
    void TearDown() override {
        freecms(1);
        close_start_token();
        set_service_desktop("");
        set_kerberos_ops(nullptr);
        setasr("tovrel");
        raz_err();
    }
    // The start token is an open handle as well, so a test that may still own one closes it before
    // calling this.
    static void expect_balanced() {
        EXPECT_TRUE(fake::open_handles().empty()) << fake::open_handles().size();
        EXPECT_TRUE(fake::fake().double_closes.empty());
    }
    // No recorded call carries the password or a scrambled form of it.
    static void expect_no_secret(const std::string& secret) {
        for (const fake::call& c : fake::fake().calls)
            EXPECT_EQ(c.args.find(secret), std::string::npos) << c.name;
    }
};

// ---- svcacct

struct account_case {
    const char* name;
    std::string service;
    // The account the fake reports for the service, from which svcacct decides between local and
    // remote mode.
    std::string start_name;
    std::string failing;  // the call scripted to fail
    int result;           // 0, or negative
    std::string recorded;
    // What local_account() returns afterwards: a name means local mode, an empty string remote
    // mode.
    std::string local;
};

class ServiceAccount : public WindowsLauncher, public ::testing::WithParamInterface<account_case> {};

TEST_P(ServiceAccount, DecidesTheLocalMode) {
    const account_case& c = GetParam();
    fake::fake().start_name = c.start_name;
    if (!c.failing.empty()) fake::script(c.failing, {0, WIN_ERROR_ACCESS_DENIED, ""});
    const int st = svcacct(c.service.c_str());
    if (c.result == 0) {
        EXPECT_EQ(st, 0) << Errmes;
    } else {
        EXPECT_LT(st, 0);
        EXPECT_EQ(Errmes, c.recorded);
    }
    EXPECT_EQ(local_account(), c.local);
    // The configuration is queried only for a real service whose manager could be opened; "-"
    // stands for a listener run from a console.
    if (c.service != "-" && c.failing != "OpenSCManagerA") {
        EXPECT_EQ(fake::calls_of("QueryServiceConfigA").at(0), "service,0");
    }
    expect_balanced();
}

// "-" gives "tvllisten" whatever account the fake holds. LocalSystem and an absent account both
// mean remote mode, and any other account name becomes the local account. A refused call leaves
// the name empty, so a failure does not look like local mode.
INSTANTIATE_TEST_SUITE_P(
    Services, ServiceAccount,
    ::testing::Values(
        account_case{"console_listener", "-", "LocalSystem", "", 0, "", "tvllisten"},
        account_case{"local_system_remote", "tvllisten5000", "LocalSystem", "", 0, "", ""},
        account_case{"other_account_local", "tvllisten5000", "DOM\\svc", "", 0, "", "DOM\\svc"},
        account_case{"no_start_name", "tvllisten5000", "", "", 0, "", ""},
        account_case{"manager_refused", "tvllisten5000", "DOM\\svc", "OpenSCManagerA", -1,
                     "OpenSManager", ""},
        account_case{"query_refused", "tvllisten5000", "DOM\\svc", "QueryServiceConfigA", -1,
                     "QueryServiceConfig", ""}),
    tvltest::CaseName());

TEST_F(WindowsLauncher, LongStartNameIsCut) {
    // 300 characters are cut to 255 and the call still succeeds.
    fake::fake().start_name = std::string(300, 'a');
    ASSERT_EQ(svcacct("tvllisten5000"), 0);
    EXPECT_EQ(std::string(local_account()), std::string(255, 'a'));
}

// ---- rconnect

struct logon_case {
    const char* name;
    std::string start_name;
    std::string user;
    std::string password;
    std::string failing;
    int result;  // 0 or negative
    // User, domain and two numbers; the fake leaves the password out of the record.
    std::string logon;   // the LogonUserA record
    Bytes reply;         // the error record the client got
    // The account the fake is acting as afterwards, empty when no impersonation took place.
    std::string impersonated;
};

class Logon : public WindowsLauncher, public ::testing::WithParamInterface<logon_case> {};

TEST_P(Logon, ChecksTheUserAndImpersonatesInRemoteMode) {
    const logon_case& c = GetParam();
    fake::fake().start_name = c.start_name;
    if (!c.failing.empty()) fake::script(c.failing, {0, WIN_ERROR_ACCESS_DENIED, ""});
    connection peer;
    // The socket is passed along because a failing step sends its error record to the client
    // directly.
    const int st = rconnect("tvllisten5000", c.user.c_str(), c.password.c_str(), peer.launcher);
    if (c.result == 0) {
        EXPECT_EQ(st, 0) << Errmes;
    } else {
        EXPECT_LT(st, 0);
    }
    // Exactly one logon in either mode: local mode checks the password too and merely does without
    // the impersonation.
    EXPECT_EQ(fake::calls_of("LogonUserA"), std::vector<std::string>{c.logon});
    EXPECT_EQ(peer.received(), c.reply);
    EXPECT_EQ(fake::fake().impersonated, c.impersonated);
    // The duplicated token is the start token, also when its impersonation failed.
    EXPECT_EQ(start_token() != nullptr, c.start_name == "LocalSystem" &&
                                            (c.result == 0 || c.failing == "ImpersonateLoggedOnUser"));
    // The duplicated token is meant to last until a service is started. No start follows here, so
    // it is closed by hand before the handles are counted.
    close_start_token();
    expect_no_secret("secret");
    expect_balanced();
}

// A name without a backslash is looked up in the domain "."; "DOM\bob" is split into bob and DOM.
// A refused logon sends code 1 with the user's name as given, while a later step that fails sends
// its own error, 5 here, with the name of the step.
INSTANTIATE_TEST_SUITE_P(
    Users, Logon,
    ::testing::Values(
        logon_case{"local_machine_user", "LocalSystem", "bob", "secret", "", 0, "bob,.,8,0", "", ".\\bob"},
        logon_case{"domain_user", "LocalSystem", "DOM\\bob", "secret", "", 0, "bob,DOM,8,0", "", "DOM\\bob"},
        logon_case{"wrong_password", "LocalSystem", "DOM\\bob", "wrong", "", -1, "bob,DOM,8,0",
                   record_of(1, "DOM\\bob"), ""},
        logon_case{"local_mode_checked", "DOM\\svc", "DOM\\bob", "secret", "", 0, "bob,DOM,8,0", "", ""},
        logon_case{"local_mode_wrong_password", "DOM\\svc", "bob", "bad", "", -1, "bob,.,8,0",
                   record_of(1, "bob"), ""},
        logon_case{"duplication_fails", "LocalSystem", "bob", "secret", "DuplicateTokenEx", -1,
                   "bob,.,8,0", record_of(5, "DuplicateToken"), ""},
        logon_case{"impersonation_fails", "LocalSystem", "bob", "secret", "ImpersonateLoggedOnUser",
                   -1, "bob,.,8,0", record_of(5, "Impersonating"), ""}),
    tvltest::CaseName());

// ---- startsrv and letAdm

struct start_case {
    const char* name;
    std::string start_name;  // the listener's service account: local mode unless LocalSystem
    // Chooses the program: 7 starts tovrel, 9 tvlprobe, and 5 is the print service, which is
    // refused.
    int service;
    int security_mode;
    // Whether a start token is set beforehand, as a successful logon in remote mode would leave
    // it.
    bool token;
    std::string call;  // the start call made, empty for none
    int result;
    Bytes reply;
    bool revert_clears_error = false;  // a revert after the start that clears the last error
};

class ServiceStart : public WindowsLauncher, public ::testing::WithParamInterface<start_case> {};

TEST_P(ServiceStart, StartsSuspendedAndOpensTheProcessToAdministrators) {
    const start_case& c = GetParam();
    fake::fake().start_name = c.start_name;
    // Sets the mode that startsrv goes by. Its calls are then dropped so that the checks below see
    // those of the start alone.
    ASSERT_EQ(svcacct("tvllisten5000"), 0);
    fake::fake().calls.clear();
    if (c.token) {
        // A token handle has to come from some process in the fake; entry 7 serves for that and
        // has nothing to do with the service number.
        fake::fake().process_table[7] = {};
        win_handle process = fake::api()->OpenProcess(WIN_PROCESS_QUERY_INFORMATION, 0, 7);
        win_handle token = nullptr;
        fake::api()->OpenProcessToken(process, WIN_TOKEN_ALL_ACCESS, &token);
        fake::api()->CloseHandle(process);
        // Hands the token over. After a successful start the launcher has used and closed it, so
        // the test must not close this handle itself.
        set_start_token(token);
    }
    // A result of -5 marks the rows where the start call itself is refused, so the script is
    // derived from the row's `call`.
    if (c.result == -5) fake::script(c.call, {0, WIN_ERROR_ACCESS_DENIED, ""});
    // The revert succeeds but sets the last error to 0. If the error were read after it, the
    // client would get code 0 and not 5.
    if (c.revert_clears_error) fake::script("RevertToSelf", {1, 0, ""});
    set_service_desktop("WinSta0\\desk5000");
    connection peer;
    win_dword pid = 0;
    const int st = startsrv(c.service, peer.launcher, {"-c", "5", "5", "3", "info"},
                            c.security_mode, &pid);
    // A row that expects failure accepts any negative status, since the expected value is then
    // compared with itself. A failure where success was expected shows the real status.
    EXPECT_EQ(st < 0 ? (c.result < 0 ? c.result : st) : st, c.result) << Errmes;
    EXPECT_EQ(peer.received(), c.reply);
    if (!c.call.empty()) {
        const std::string program = c.service == 9 ? "tvlprobe" : "tovrel";
        EXPECT_EQ(fake::calls_of(c.call),
                  std::vector<std::string>{"(null)," + program + " -c 5 5 3 info"});
    }
    if (c.result == 0) {
        EXPECT_EQ(pid, 4242u);
        const fake::started_process& p = fake::fake().processes.at(0);
        // Suspended, so that the access rights below are in place before the service runs its
        // first instruction; the single resume follows them.
        EXPECT_EQ(p.flags, WIN_NORMAL_PRIORITY_CLASS | WIN_CREATE_SUSPENDED);
        EXPECT_TRUE(p.inherit);
        // A desktop is named only when starting as another user; a classic start leaves the choice
        // to the system.
        EXPECT_EQ(p.desktop, c.call == "CreateProcessAsUserA" ? "WinSta0\\desk5000" : "(null)");
        EXPECT_EQ(fake::fake().resumed, 1);
        // The launcher acts as the client during a start as user and returns to its own account
        // exactly once. A classic start has nothing to revert.
        EXPECT_EQ(fake::calls_of("RevertToSelf").size(), c.call == "CreateProcessAsUserA" ? 1u : 0u);
        // Writes an access list as text, one "mask:who " per entry in stored order, so that one
        // comparison covers rights, owners and order.
        const auto aces = [](const std::string& kind) {
            std::string t;
            for (const fake::ace& a : fake::fake().kernel_security[kind].dacl) {
                t += std::to_string(a.mask) + ":";
                t += a.sid == fake::everyone_sid() ? "Everyone " : a.sid == fake::administrators_sid() ? "Administrators " : "other ";
            }
            return t;
        };
        // The entry that was there before stays first and the new ones are appended. The masks are
        // 0x1F0FFF, 0x1FFFFF and 0x400: administrators get full access, everyone just the last
        // right. The token below gets an entry for everyone but none for administrators.
        EXPECT_EQ(aces("process"), "2035711:other 2097151:Administrators 1024:Everyone ");
        EXPECT_EQ(aces("thread"), "2035711:other 2097151:Administrators 1024:Everyone ");
        EXPECT_EQ(aces("token"), "2035711:other 131080:Everyone ");
        EXPECT_EQ(start_token(), nullptr);
    }
    // Needed for the rows that end before the token is used, such as the refused print service.
    close_start_token();
    expect_balanced();
}

// CreateProcessAsUserA needs remote mode, a start token and an ordinary service. Local mode, the
// probe and security mode 3 go through CreateProcessA, even when a token is set. Without a token
// an ordinary remote start fails before any process is made, and the client gets no record.
INSTANTIATE_TEST_SUITE_P(
    Starts, ServiceStart,
    ::testing::Values(
        start_case{"as_user", "LocalSystem", 7, 1, true, "CreateProcessAsUserA", 0, PID_4242},
        start_case{"local_mode_classic", "DOM\\svc", 7, 1, true, "CreateProcessA", 0, PID_4242},
        start_case{"probe_classic", "LocalSystem", 9, 1, true, "CreateProcessA", 0, PID_4242},
        start_case{"web_front_end_classic", "LocalSystem", 7, 3, false, "CreateProcessA", 0, PID_4242},
        start_case{"print_refused", "LocalSystem", 5, 1, true, "", -4, record_of(2, "lp")},
        start_case{"no_start_token", "LocalSystem", 7, 1, false, "", -26, ""},
        start_case{"start_fails", "LocalSystem", 7, 1, true, "CreateProcessAsUserA", -5,
                   record_of(5, "CreateProcess(AsUser)")},
        // The refusal carries the start's own error, not that of a call made after it.
        start_case{"start_fails_error_kept", "LocalSystem", 7, 1, true, "CreateProcessAsUserA", -5,
                   record_of(5, "CreateProcess(AsUser)"), true}),
    tvltest::CaseName());

// A started service whose id the client never gets is never resumed: it must not stay suspended.
TEST_F(WindowsLauncher, AStartWhoseIdCannotBeSentIsEnded) {
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    fake::fake().start_name = "DOM\\svc";
    ASSERT_EQ(svcacct("tvllisten5000"), 0);
    win_dword pid = 0;
    // A pipe is no socket: the id cannot be sent on it.
    EXPECT_LT(startsrv(7, pipe_ends[1], {"-c"}, 1, &pid), 0);
    // The process was created suspended, so ending it is the only way to keep it from hanging
    // about with its handles.
    EXPECT_EQ(fake::fake().terminated, std::vector<uint32_t>{4242});
    EXPECT_EQ(fake::fake().resumed, 0);

    // Starts the second half, in direct mode, with an empty list of ended processes; otherwise the
    // id from the first half would still be in it.
    fake::reset();
    const int output = dup(1);
    // Direct mode sends the id on descriptor 1, so closing that descriptor makes the sending fail
    // after the process has been created.
    close(1);
    const int st = goDirect(6, 1);
    // Put back before the next expectation, because the test framework prints its messages on the
    // same descriptor.
    dup2(output, 1);
    close(output);
    EXPECT_LT(st, 0);
    EXPECT_EQ(fake::fake().terminated, std::vector<uint32_t>{4242});
    EXPECT_EQ(fake::fake().resumed, 0);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    // Only the launcher's own standard handles stay open.
    for (const std::string& kind : fake::open_handles()) EXPECT_EQ(kind, "std");
    EXPECT_TRUE(fake::fake().double_closes.empty());
}

TEST_F(WindowsLauncher, GrantRefusesAnUnknownGroupAndNamesTheFailingStep) {
    fake::fake().process_table[7] = {};
    win_handle process = fake::api()->OpenProcess(WIN_PROCESS_QUERY_INFORMATION, 0, 7);
    // An empty access list for the process to start from, so that the calls before the scripted
    // one succeed.
    fake::fake().kernel_security["process-object"] = {"p", false, {}};
    // 3 is not a group that letAdm knows. It fails under its own name because no system call is at
    // fault.
    EXPECT_LT(letAdm(process, 0x400, 3), 0);
    EXPECT_STREQ(Errmes, "letAdm");
    // The call made to fail and the text recorded for it. The two differ for the kernel object
    // calls, so a search for the recorded text does not lead to the call of that name.
    const std::pair<const char*, const char*> steps[] = {
        {"AllocateAndInitializeSid", "AllocateAndInitializeSid"},
        {"GetKernelObjectSecurity", "GetUserObjectSecurity"},
        {"SetKernelObjectSecurity", "SetUserObjectSecurity"},
    };
    for (const auto& [call, text] : steps) {
        SCOPED_TRACE(call);
        // Clears the text of the step before, which could otherwise pass for this one's.
        raz_err();
        fake::script(call, {0, WIN_ERROR_ACCESS_DENIED, ""});
        EXPECT_LT(letAdm(process, 0x400, EVERYONE), 0);
        EXPECT_STREQ(Errmes, text);
    }
    fake::api()->CloseHandle(process);
    expect_balanced();
}

// ---- Cauthentify

struct classic_case {
    const char* name;
    std::string start_name;
    int service;
    // Sent as it is by the client, without the service byte that comes before it in a full
    // request.
    Bytes list;
    std::vector<std::string> args;  // with "<scrambled>" for the scrambled password
    // Whether the user was checked with a logon; the probe from the same host goes without one.
    bool started_logon;
    std::string temp_user = "bob";  // whose profile gives TEMP
};

class ClassicCheck : public WindowsLauncher, public ::testing::WithParamInterface<classic_case> {};

TEST_P(ClassicCheck, BuildsTheServiceOptions) {
    const classic_case& c = GetParam();
    fake::fake().start_name = c.start_name;
    // An account whose correct password is empty, so the logon succeeds and the row can look at
    // the options built for it.
    fake::fake().passwords[".\\carol"] = "";
    connection peer;
    peer.send(c.list);
    const std::string sock = std::to_string(peer.launcher);
    // The socket travels as text, twice. "srv=5001" in the sixth word is where Tvlsrv gets its
    // value, and the last word is the desktop.
    const char* argv[] = {"tvllaunch", "b", sock.c_str(), sock.c_str(), "3",
                          "(host=h)(srv=5001)", "tvllisten5000", "WinSta0\\desk5000"};
    std::vector<std::string> args;
    EXPECT_EQ(Cauthentify(8, const_cast<char**>(argv), args, c.service, 0), 0) << Errmes;
    char scrambled[ZQ_SCRAMBLED_SIZE];
    // Scrambling with the same key gives the same text each time, so the test can work out the
    // expected option by itself. The table holds a placeholder because its rows are built before
    // this value exists.
    ASSERT_EQ(ZQCrypt("secret", ZQ_LAUNCHER_KEY, scrambled), 0);
    std::vector<std::string> expected = c.args;
    for (std::string& a : expected)
        if (a == "<scrambled>") a = std::string("\"CRYPT:") + scrambled + "\"";
    EXPECT_EQ(args, expected);
    EXPECT_STREQ(Tvlsrv, "5001");
    EXPECT_EQ(fake::calls_of("LogonUserA").size(), c.started_logon ? 1u : 0u);
    // TEMP and TMP are both taken from a profile: that of the user logged on in remote mode, and
    // that of tvllisten in the local row.
    if (c.started_logon) {
        EXPECT_EQ(fake::fake().environment["TEMP"], "C:\\Users\\" + c.temp_user + "\\Temp");
        EXPECT_EQ(fake::fake().environment["TMP"], "C:\\Users\\" + c.temp_user + "\\Temp");
    }
    // Neither the plain nor the scrambled password may turn up in a recorded call, though the
    // scrambled one is rightly among the options built here.
    expect_no_secret("secret");
    expect_no_secret(scrambled);
}

// Only the engine, service 7, in remote mode gets the user and password options. With an empty
// password -y and -z are both left out, and in local mode just -c remains. A password already
// scrambled in the list is still checked with a logon. Service 12 is out of range: the user is
// checked, but no options are built and no error is given.
INSTANTIATE_TEST_SUITE_P(
    Lists, ClassicCheck,
    ::testing::Values(
        classic_case{"engine_remote", "LocalSystem", 7, user_list("bob", "secret"),
                     {"-c", "-x", "\"bob\"", "-y", "<scrambled>", "-z"}, true},
        classic_case{"engine_empty_password", "LocalSystem", 7, user_list("carol", ""),
                     {"-c", "-x", "\"carol\""}, true, "carol"},
        classic_case{"engine_local_mode", "DOM\\svc", 7, user_list("bob", "secret"), {"-c"}, true,
                     "tvllisten"},
        classic_case{"other_service", "LocalSystem", 1, user_list("bob", "secret"), {"-b"}, true},
        classic_case{"scrambled_password", "LocalSystem", 2,
                     user_list("bob", std::string("CRYPT:") + [] {
                         // Static, because the lambda returns a pointer to it that is read after
                         // the lambda has ended.
                         static char s[ZQ_SCRAMBLED_SIZE];
                         ZQCrypt("secret", ZQ_LAUNCHER_KEY, s);
                         return s;
                     }()),
                     {}, true},
        classic_case{"probe_same_host_no_logon", "LocalSystem", 9, user_list("tvlprobe", "x"), {},
                     false},
        classic_case{"service_out_of_range", "LocalSystem", 12, user_list("bob", "secret"), {},
                     true}),
    tvltest::CaseName());

struct end_case {
    const char* name;
    Bytes list;
    int service;
    int tvlsmd;
    const char* client_address;
    Bytes reply;
    const char* text;  // final_error's text on standard error
};

class ClassicEnd : public WindowsLauncher, public ::testing::WithParamInterface<end_case> {};

TEST_P(ClassicEnd, EndsTheLauncherWithStatus1) {
    const end_case& c = GetParam();
    connection peer(c.client_address);
    peer.send(c.list);
    // Ends the client's direction, so the launcher reads an end of input and does not wait for a
    // list that never comes.
    if (c.list.empty()) shutdown(peer.client, SHUT_WR);
    const std::string sock = std::to_string(peer.launcher);
    const char* argv[] = {"tvllaunch", "b", sock.c_str(), sock.c_str(), "3", "(host=h)",
                          "tvllisten5000"};
    std::vector<std::string> args;
    // The launcher exits, so the statement runs in a child process. The child shares the socket,
    // which is why the parent can read its reply afterwards, but what it does to the fake is lost.
    EXPECT_EXIT(Cauthentify(7, const_cast<char**>(argv), args, c.service, c.tvlsmd),
                ::testing::ExitedWithCode(1), c.text);
    EXPECT_EQ(peer.received(false), c.reply);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ClassicEnd,
    ::testing::Values(
        end_case{"unreadable_list", "", 7, 0, "127.0.0.1", "", "r_busers"},
        end_case{"classic_mode_off", user_list("bob", "secret"), 7, 2, "127.0.0.1",
                 record_of(27, "security mode unavailable"), "unavailable security mode"},
        end_case{"empty_list", b({0}), 7, 0, "127.0.0.1", "", "no bufUsers"},
        end_case{"list_string_outside", b({3, 9, 'a', 'b'}), 7, 0, "127.0.0.1", "", "r_busers"},
        end_case{"wrong_password", user_list("DOM\\bob", "wrong"), 7, 0, "127.0.0.1",
                 record_of(1, "DOM\\bob"), "rconnect"},
        end_case{"probe_from_elsewhere", user_list("tvlprobe", "x"), 9, 0, "127.0.0.2", "",
                 "Cauthentify : distant request is rejected"}),
    tvltest::CaseName());

// ---- Kauthentify

TEST_F(WindowsLauncher, KerberosClientIsImpersonatedAndTheServiceGetsK) {
    ASSERT_EQ(inicom("testhost"), 0);
    connection peer;
    // Both messages of the client are queued at once: its token and, after the server's answer,
    // its go-ahead. The launcher reads them one at a time.
    peer.send(CLIENT_TOKEN + TOKEN_STATUS);
    const std::string sock = std::to_string(peer.launcher);
    const char* argv[] = {"tvllaunch", "b", sock.c_str(), sock.c_str(), "3", "(host=h)",
                          "tvllisten5000", "WinSta0\\desk5000"};
    std::vector<std::string> args;
    EXPECT_EQ(Kauthentify(const_cast<char**>(argv), args, 7, 0), 0) << Errmes;
    EXPECT_EQ(args, (std::vector<std::string>{"-c", "-k"}));
    // The completing token is followed by a status of its own, so the client learns that it was
    // accepted before the service id arrives.
    EXPECT_EQ(peer.received(false), SERVER_TOKEN + TOKEN_STATUS);
    EXPECT_EQ(fake::fake().impersonated, "DOM\\bob");
    EXPECT_NE(start_token(), nullptr);
    close_start_token();
    // Done here and not left to TearDown, because the handles are counted while the test is still
    // running.
    freecms(1);
    expect_balanced();
}

TEST_F(WindowsLauncher, KerberosInLocalModeServesOnlyThisHost) {
    ASSERT_EQ(inicom("testhost"), 0);
    fake::fake().start_name = "DOM\\svc";
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
        SCOPED_TRACE(address);
        raz_err();
        connection peer(address);
        peer.send(CLIENT_TOKEN);
        const std::string sock = std::to_string(peer.launcher);
        const char* argv[] = {"tvllaunch", "b", sock.c_str(), sock.c_str(), "3", "(host=h)",
                              "tvllisten5000"};
        std::vector<std::string> args;
        const bool here = std::string(address) == "127.0.0.1";
        const int st = Kauthentify(const_cast<char**>(argv), args, 1, 0);
        EXPECT_EQ(st == 0, here) << Errmes;
        EXPECT_EQ(args, here ? std::vector<std::string>{"-b"} : std::vector<std::string>{});
        const Bytes reply = peer.received(false);
        // The first four bytes are compared because they hold the kind of status; an error status
        // continues with a text frame that is not checked here.
        EXPECT_EQ(reply.substr(0, 4), here ? b({0, 0, 0x20, 0}) : b({0, 0x60, 0x10, 0}));
        EXPECT_TRUE(fake::calls_of("AcceptSecurityContext").empty());
        EXPECT_EQ(fake::fake().impersonated, "");
        // Frees what this address used before the next one starts; the name given to inicom has to
        // serve both rounds.
        freecms(1);
    }
    expect_balanced();
}

TEST_F(WindowsLauncher, KerberosSwitchedOffEndsTheLauncher) {
    ASSERT_EQ(inicom("testhost"), 0);
    connection peer;
    peer.send(CLIENT_TOKEN);
    const std::string sock = std::to_string(peer.launcher);
    const char* argv[] = {"tvllaunch", "b", sock.c_str(), sock.c_str(), "3", "(host=h)",
                          "tvllisten5000"};
    std::vector<std::string> args;
    // The exit happens in a child process, and the error status it wrote to the shared socket is
    // read below.
    EXPECT_EXIT(Kauthentify(const_cast<char**>(argv), args, 7, TVLSMD_NO_KERBEROS),
                ::testing::ExitedWithCode(1), "security mode unavailable");
    EXPECT_EQ(peer.received(false).substr(0, 4), b({0, 0x60, 0x10, 0}));
}

TEST_F(WindowsLauncher, KerberosImpersonationFailureIsTheLaunchersErrorRecord) {
    ASSERT_EQ(inicom("testhost"), 0);
    fake::script("ImpersonateLoggedOnUser", {0, WIN_ERROR_ACCESS_DENIED, ""});
    connection peer;
    peer.send(CLIENT_TOKEN + TOKEN_STATUS);
    const std::string sock = std::to_string(peer.launcher);
    const char* argv[] = {"tvllaunch", "b", sock.c_str(), sock.c_str(), "3", "(host=h)",
                          "tvllisten5000"};
    std::vector<std::string> args;
    EXPECT_LT(Kauthentify(const_cast<char**>(argv), args, 7, 0), 0);
    EXPECT_STREQ(Errmes, "Impersonating");
    // The handshake has already succeeded when the impersonation fails, so the failure comes after
    // the final status, as an ordinary launcher record and not as a Kerberos error status.
    EXPECT_EQ(peer.received(false), SERVER_TOKEN + TOKEN_STATUS + record_of(5, "Impersonating"));
    EXPECT_TRUE(args.empty());
}

// ---- the launcher's modes

TEST_F(WindowsLauncher, ArgumentCountChoosesTheMode) {
    const char* argv[] = {"tvllaunch", "a", "b", "c", "d", "e", "f", "g", "h", nullptr};
    // None of these counts is a mode: 2 runs a command, 1 and 5 are the direct mode, 7 and 8 the
    // indirect one. Each is answered with the usage text and status 2, and nothing is started.
    for (int argc : {3, 4, 6, 9}) {
        SCOPED_TRACE(argc);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(launcher_main(argc, const_cast<char**>(argv)), 2);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("usage:"), std::string::npos);
    }
    EXPECT_TRUE(fake::fake().processes.empty());
    // "#" takes the quote after it literally, and the program's name gets ".cmd" added, so "dir
    // #'x#'" becomes "dir.cmd 'x'".
    const char* command[] = {"tvllaunch", "dir #'x#'", nullptr};
    EXPECT_EQ(launcher_main(2, const_cast<char**>(command)), 0);
    EXPECT_EQ(fake::fake().processes.at(0).command_line, "dir.cmd 'x'");
}

// Standard input, output and error of this process on pipes for a while: the input given (its
// writer kept open when `silent`, so that a read waits), what was written to the other two once
// restored.
class standard_pipes {
public:
    explicit standard_pipes(const Bytes& input, bool silent = false) {
        int in[2];
        if (pipe(in) != 0 || pipe(output_) != 0 || pipe(errors_) != 0) ADD_FAILURE() << "pipe";
        // Written before anyone reads, so the input has to fit into the pipe's buffer; the tests
        // send one byte at most.
        if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
            ADD_FAILURE() << "write";
        // With a writer still open, a read on the empty pipe waits. Once it is closed, the same
        // read reports the end of input, which is a different case for the launcher.
        if (silent)
            writer_ = in[1];
        else
            close(in[1]);
        // Text still buffered by stdio belongs to the old descriptors; without this it would come
        // out in the pipes and be taken for the launcher's.
        fflush(nullptr);
        for (int fd = 0; fd < 3; ++fd) saved_[fd] = dup(fd);
        dup2(in[0], 0);
        dup2(output_[1], 1);
        dup2(errors_[1], 2);
        // The copies at 0, 1 and 2 are enough. A second writing end kept here would prevent the
        // pipes from ever reaching their end in drain.
        close(in[0]);
        close(output_[1]);
        close(errors_[1]);
    }
    standard_pipes(const standard_pipes&) = delete;
    standard_pipes& operator=(const standard_pipes&) = delete;
    // Restores the three descriptors.
    void restore() {
        // Pushes out what the launcher left in stdio buffers while 1 and 2 still lead to the
        // pipes.
        fflush(nullptr);
        for (int fd = 0; fd < 3; ++fd) {
            dup2(saved_[fd], fd);
            close(saved_[fd]);
        }
        // Read after the descriptors are restored, since that closes the last writing ends. Before
        // that, drain would wait forever for the end of the pipe.
        output = drain(output_[0]);
        errors = drain(errors_[0]);
        if (writer_ >= 0) close(writer_);
    }
    // Empty until restore() has run, as is `errors`.
    Bytes output;
    std::string errors;

private:
    static Bytes drain(int fd) {
        Bytes got;
        char buffer[512];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
        close(fd);
        return got;
    }
    int output_[2];
    int errors_[2];
    int saved_[3];
    int writer_ = -1;
};

struct direct_case {
    const char* name;
    // 1 takes the standard handles as they are; 5 passes four descriptors as words.
    int argc;
    Bytes input;
    bool start_fails;
    int status;
    Bytes output;      // the process id or the error record
    std::string line;  // the started command line, empty for none
    std::string said;  // on standard error
    bool silent = false;  // an input that never comes
};

class DirectMode : public WindowsLauncher, public ::testing::WithParamInterface<direct_case> {};

TEST_P(DirectMode, ReadsTheServiceByteAndStartsWithTheLaunchersHandles) {
    const direct_case& c = GetParam();
    if (c.start_fails) fake::script("CreateProcessA", {0, WIN_ERROR_ACCESS_DENIED, ""});
    // Descriptors this test process has not open: the stand-in's closes are real ones.
    const char* argv[] = {"tvllaunch", "200", "201", "202", "203", nullptr};
    // A short deadline, so that the row with silent input ends quickly; the other rows finish well
    // before it.
    tvltest::ScopedEnv deadline("TVLLAUNCH_HANDSHAKE_TIMEOUT", "1");
    standard_pipes standard(c.input, c.silent);
    int status;
    if (c.status == 0)
        status = launcher_main(c.argc, const_cast<char**>(argv));
    else  // the launcher ends itself
        status = tvltest::in_child([&] { return launcher_main(c.argc, const_cast<char**>(argv)); });
    // Comes before the expectations, whose messages would otherwise go into the pipes.
    standard.restore();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(standard.output, c.output);
    EXPECT_NE(standard.errors.find(c.said), std::string::npos) << standard.errors;
    // The failing rows ran in a child, and the parent's fake knows nothing of the calls made
    // there.
    if (c.status != 0) return;
    ASSERT_EQ(fake::fake().processes.size(), 1u);
    const fake::started_process& p = fake::fake().processes[0];
    EXPECT_EQ(p.command_line, c.line);
    EXPECT_EQ(p.flags, WIN_NORMAL_PRIORITY_CLASS | WIN_CREATE_SUSPENDED);
    EXPECT_EQ(p.handles, "std,std,std");
    // The zq program is the one started with a visible window; for the others the show flag is not
    // even set.
    const bool shown = c.line.starts_with("zq");
    EXPECT_EQ(p.start_flags, WIN_STARTF_USESTDHANDLES | (shown ? WIN_STARTF_USESHOWWINDOW : 0));
    EXPECT_EQ(p.show_window, shown ? WIN_SW_SHOW : 0);
    EXPECT_EQ(fake::fake().resumed, 1);
    if (c.argc == 5) {
        // The first word becomes standard input and the fourth standard output; after that the
        // four descriptors given are closed, one call each.
        EXPECT_EQ(fake::calls_of("_dup2"), (std::vector<std::string>{"200,0", "203,1"}));
        EXPECT_EQ(fake::calls_of("_close"), std::vector<std::string>(4, ""));
    }
}

// The byte is 100 plus the service for classic starts and 200 plus the service for Kerberos: 106
// is service 6, 201 is service 1 with -k. A byte below 100 is refused without a reply. A pipe that
// ends and one that stays silent are told apart: only the silent one makes the launcher send the
// timeout record.
INSTANTIATE_TEST_SUITE_P(
    Services, DirectMode,
    ::testing::Values(
        direct_case{"file_server", 1, b({106}), false, 0, PID_4242, "tvlfilesrv", ""},
        direct_case{"kerberos_shown", 1, b({201}), false, 0, PID_4242, "zq -k", ""},
        direct_case{"four_descriptors", 5, b({107}), false, 0, PID_4242, "tovrel", ""},
        direct_case{"below_100", 1, b({6}), false, 1, "", "",
                    "direct : Invalid authentication mode"},
        direct_case{"no_byte", 1, "", false, 1, "", "", "before a service was asked for"},
        direct_case{"start_fails", 1, b({106}), true, 1, record_of(5, "CreateProcess"), "",
                    "direct : goDirect error"},
        direct_case{"silent_input", 1, "", false, 1, record_of(WIN_WSAETIMEDOUT, "handshake timeout"),
                    "", "handshake timeout", true}),
    tvltest::CaseName());

struct indirect_case {
    const char* name;
    Bytes request;  // what the client sends
    std::string start_name;
    int status;
    // The complete exchange as the client sees it: handshake answers first, then either the
    // process id or an error record.
    Bytes reply;        // what the client gets
    std::string line;   // the started command line, with <s> for the socket
    std::string call;
    // With the default 3 the context is accepted; 2 lacks the bit for delegation and the client is
    // refused.
    uint32_t attributes = 3;  // of the accepted Kerberos context
};

class IndirectMode : public WindowsLauncher, public ::testing::WithParamInterface<indirect_case> {};

TEST_P(IndirectMode, ChecksTheClientThenStartsTheService) {
    const indirect_case& c = GetParam();
    ASSERT_EQ(inicom("testhost"), 0);
    fake::fake().start_name = c.start_name;
    fake::fake().accept_attributes = c.attributes;
    connection peer;
    peer.send(c.request);
    const std::string sock = std::to_string(peer.launcher);
    const char* argv[] = {"tvllaunch", "b", sock.c_str(), sock.c_str(), "3", "(host=h)",
                          "tvllisten5000", "WinSta0\\desk5000", nullptr};
    // Eight words select the indirect mode. Unlike the direct failures, these rows return a
    // status, so they run in this process and the fake can be examined.
    EXPECT_EQ(launcher_main(8, const_cast<char**>(argv)), c.status) << Errmes;
    peer.launcher = -1;  // the launcher closed it
    EXPECT_EQ(peer.received(false), c.reply);
    std::string line = c.line;
    // The socket's number is known only at run time. The loop replaces both places and ends
    // because a number cannot contain the placeholder.
    for (size_t at; (at = line.find("<s>")) != std::string::npos;) line.replace(at, 3, sock);
    if (c.line.empty()) {
        EXPECT_TRUE(fake::fake().processes.empty());
    } else {
        ASSERT_EQ(fake::fake().processes.size(), 1u);
        EXPECT_EQ(fake::fake().processes[0].command_line, line);
        EXPECT_EQ(fake::calls_of(c.call).size(), 1u);
    }
    // The launcher closed the start token, whatever the end.
    EXPECT_EQ(start_token(), nullptr);
    // Comes before the count of open handles, so that what the Kerberos exchange still holds is
    // released.
    freecms(1);
    expect_balanced();
}

// A request beginning with 0 comes from the web front end and is four bytes long, with the service
// second: {0, 7, 3, 0} starts the engine with -f and no logon. For service 6 the last byte
// matters: 1 starts it with -q, 0 is refused. 112 means service 12, which starts nothing, sends
// nothing and still returns 0.
INSTANTIATE_TEST_SUITE_P(
    Requests, IndirectMode,
    ::testing::Values(
        indirect_case{"classic_local_mode", b({101}) + user_list("bob", "secret"), "DOM\\svc", 0,
                      PID_4242, "zq -b <s> <s> 3 (host=h)", "CreateProcessA"},
        indirect_case{"classic_remote", b({106}) + user_list("DOM\\bob", "secret"), "LocalSystem",
                      0, PID_4242, "tvlfilesrv <s> <s> 3 (host=h)", "CreateProcessAsUserA"},
        indirect_case{"kerberos_remote", b({207}) + CLIENT_TOKEN + TOKEN_STATUS, "LocalSystem", 0,
                      SERVER_TOKEN + TOKEN_STATUS + PID_4242, "tovrel -c -k <s> <s> 3 (host=h)",
                      "CreateProcessAsUserA"},
        indirect_case{"kerberos_no_delegation_nothing_starts", b({207}) + CLIENT_TOKEN,
                      "LocalSystem", 1, b({0, 0x61, 0x10, 0, 0, 0}), "", "", 2},
        indirect_case{"service_out_of_range", b({112}), "LocalSystem", 0, "", "", ""},
        indirect_case{"web_front_end_engine", b({0, 7, 3, 0}), "LocalSystem", 0, PID_4242,
                      "tovrel -f <s> <s> 3 (host=h)", "CreateProcessA"},
        indirect_case{"web_front_end_flag", b({0, 6, 3, 1}), "LocalSystem", 0, PID_4242,
                      "tvlfilesrv -q <s> <s> 3 (host=h)", "CreateProcessA"},
        indirect_case{"web_front_end_refused", b({0, 6, 3, 0}), "LocalSystem", 1,
                      record_of(5, "tvlfilesrv"), "", ""},
        indirect_case{"print_refused", b({105}) + user_list("bob", "secret"), "DOM\\svc", 1,
                      record_of(2, "lp"), "", ""}),
    tvltest::CaseName());

TEST_F(WindowsLauncher, SilentClientGetsTheHandshakeTimeout) {
    ASSERT_EQ(inicom("testhost"), 0);
    tvltest::ScopedEnv deadline("TVLLAUNCH_HANDSHAKE_TIMEOUT", "1");
    // One classic and one Kerberos request: a Kerberos client gets the same launcher record, since
    // no handshake has begun.
    for (const unsigned char service : {107, 207}) {
        SCOPED_TRACE(service);
        connection peer;
        peer.send(b({service}));  // the service byte, then nothing
        const std::string sock = std::to_string(peer.launcher);
        const char* argv[] = {"tvllaunch", "b", sock.c_str(), sock.c_str(), "3", "(host=h)",
                              "tvllisten5000", nullptr};
        EXPECT_EXIT(launcher_main(7, const_cast<char**>(argv)), ::testing::ExitedWithCode(1),
                    "handshake timeout");
        EXPECT_EQ(peer.received(false), record_of(WIN_WSAETIMEDOUT, "handshake timeout"));
    }
    EXPECT_TRUE(fake::fake().processes.empty());
}

// The deadline is the whole handshake's: a client that sends its user list a byte at a time,
// each well within the deadline, does not keep the launcher past it.
TEST_F(WindowsLauncher, TricklingClientGetsTheHandshakeTimeout) {
    ASSERT_EQ(inicom("testhost"), 0);
    tvltest::ScopedEnv deadline("TVLLAUNCH_HANDSHAKE_TIMEOUT", "1");
    connection peer;
    const Bytes request = b({107}) + user_list("bob", "secret");
    // The service byte and the list's length go out at once, so the launcher is already inside the
    // list when the slow part begins.
    peer.send(request.substr(0, 2));
    // Shared between the two threads, hence atomic; it tells the client to stop once the launcher
    // has ended.
    std::atomic<bool> done{false};
    std::thread client([&] {
        // One byte every 200 ms: 18 bytes take 3.6 s, each wait 0.2 s.
        for (size_t i = 2; i < request.size() && !done; ++i) {
            // Each pause is far below the deadline of one second, so a deadline started afresh for
            // every read would never run out.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::send(peer.client, request.data() + i, 1, MSG_NOSIGNAL);
        }
    });
    const std::string sock = std::to_string(peer.launcher);
    const char* argv[] = {"tvllaunch", "b", sock.c_str(), sock.c_str(), "3", "(host=h)",
                          "tvllisten5000", nullptr};
    const auto started = std::chrono::steady_clock::now();
    const int status = tvltest::in_child([&] { return launcher_main(7, const_cast<char**>(argv)); });
    const auto took = std::chrono::steady_clock::now() - started;
    // Set before the join, which then waits for one pause at most. The join has to come before
    // `peer` is destroyed, because the thread still sends on its socket.
    done = true;
    client.join();
    EXPECT_EQ(status, 1);
    // Leaves room for a slow machine above the one-second deadline, yet fails if the launcher
    // waits for the whole list.
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(peer.received(false), record_of(WIN_WSAETIMEDOUT, "handshake timeout"));
}

}  // namespace
