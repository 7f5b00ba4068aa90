/*
 * Exercises serverInitialize, which opens a channel to a server, by giving it small Python peers
 * that record what they receive. A test scripts the peer's reply, opens the channel, checks the
 * globals it touches (Com, Opro, Pidenf, Errtvl, Iocbuf), hangs up, and only then reads the peer's
 * record, since a peer writes that at end of file. The cases cover a remote listener, a local
 * launcher started over two pipes, a registered connect function for host slot 0 and an in-process
 * dispatcher. The failure tests compare descriptor counts, group names and ids before and after to
 * show that nothing is kept. Because the state is global to the process, the fixtures reset it
 * around each test.
 */
#include "comm/connect.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "comm/hostslot.h"
#include "comm/request.h"
#include "comm/slot.h"
#include "comm/socket.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/signal.h"
#include "server/registry.h"
#include "support/channels.h"
#include "support/registry_records.h"
#include "support/tmpdir.h"
#include "folderfix.h"
#include "tables/zqsm.h"

namespace fs = std::filesystem;

namespace {

// A listener standing in for another host's tvllisten: accepts one connection, reads the service
// byte and (security mode 1) the user list, answers with the scripted reply (empty, or ending in
// "-": hangs up after it), then records everything it received until end of file, as hex.
constexpr const char* LISTENER_PY = R"PY(
import socket, sys
record, reply_hex = sys.argv[1], sys.argv[2]
hang_up = reply_hex.endswith('-')
reply = bytes.fromhex(reply_hex.rstrip('-'))
s = socket.socket()
s.bind(('127.0.0.1', 0))
s.listen(1)
print(s.getsockname()[1], flush=True)
s.settimeout(15)
data = bytearray()
try:
    c, _ = s.accept()
    c.settimeout(15)
    def take(n):
        got = bytearray()
        while len(got) < n:
            b = c.recv(n - len(got))
            if not b:
                raise EOFError()
            got.extend(b)
        data.extend(got)
        return got
    first = take(1)[0]
    if first // 100 == 1:
        take(take(1)[0])
    if reply:
        c.sendall(reply)
    if hang_up or not reply:
        c.close()
    else:
        while True:
            b = c.recv(4096)
            if not b:
                break
            data.extend(b)
except Exception:
    pass
with open(record + '.part', 'w') as f:
    f.write(data.hex())
import os
os.rename(record + '.part', record)
)PY";

// A stand-in for tvllaunch in direct mode: records its arguments, reads one byte from the first
// descriptor, answers its own pid (or FAKE_LAUNCH_REPLY) on the fourth, then records everything
// it received until end of file.
constexpr const char* LAUNCHER_PY = R"PY(#!/usr/bin/env python3
import os, sys
d = os.environ['FAKE_LAUNCH_DIR']
pid = os.getpid()
with open(os.path.join(d, '%d.args' % pid), 'w') as f:
    f.write(' '.join(sys.argv[1:]))
a_r, a_w, b_r, b_w = (int(x) for x in sys.argv[1:5])
os.close(a_w)
os.close(b_r)
data = bytearray(os.read(a_r, 1))
reply = os.environ.get('FAKE_LAUNCH_REPLY')
os.write(b_w, bytes.fromhex(reply) if reply else pid.to_bytes(4, 'big'))
while True:
    b = os.read(a_r, 4096)
    if not b:
        break
    data.extend(b)
with open(os.path.join(d, '%d.part' % pid), 'w') as f:
    f.write(data.hex())
os.rename(os.path.join(d, '%d.part' % pid), os.path.join(d, '%d.bytes' % pid))
)PY";

// Two lower-case digits per byte, so "j" (0x6a) gives "6a", the same form as Python's bytes.hex()
// in the peers' records. The loop variable is unsigned because a negative char would index before
// the digit table.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The directory iterator holds a descriptor of its own while it counts, so the result includes it.
// That is harmless as long as results are only compared with each other, before and after a call.
int open_descriptors() {
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"),
                                          fs::directory_iterator{}));
}

// Live STANDARD groups carrying this name.
int groups_named(const std::string& name) {
    int n = 0;
    // Freed entries may still hold an old name, so the in-use flag is tested as well as the name.
    for (const s_grp& g : tvlcMem().groups)
        if ((g.flags & TVG_INUSE) != 0 && name == g.name) ++n;
    return n;
}

// Waits up to `seconds` for a child to end; true when it did.
bool ended_within(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        // Polls every 10 ms, 100 times per second asked for. A finished child is reaped here.
        // ECHILD also counts as ended, so a child that someone else has already waited for gives
        // true.
        const pid_t r = waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        const timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

// True only if this process has no such child left to wait for. A running child makes waitpid
// return 0 and an unreaped one returns its pid, so both give false.
bool reaped(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

// Counts the calls of count_dispatch. It outlives a test, so a test that uses it sets it to 0
// first.
int dispatched = 0;
int count_dispatch() {
    ++dispatched;
    return 0;
}

// One listener process on 127.0.0.1; its record is read once it has ended.
class Listener {
public:
    Listener(const fs::path& dir, const std::string& reply_hex) : record_(dir / "record.hex") {
        const fs::path script = dir / "listener.py";
        std::ofstream(script) << LISTENER_PY;
        // A record left by an earlier listener in the same directory would otherwise be read as
        // this one's.
        fs::remove(record_);
        const std::string cmd =
            "python3 " + script.string() + " " + record_.string() + " '" + reply_hex + "'";
        // The "e" flag makes the pipe close-on-exec, so a program started later does not inherit
        // it. The reply is quoted in the command so that an empty one still arrives as an
        // argument.
        pipe_ = popen(cmd.c_str(), "re");
        // Blocks until the script prints its port, which it does after listen(), so a connection
        // made from here on finds the socket ready. Port 0 means that the script did not start.
        if (pipe_ != nullptr && fscanf(pipe_, "%d", &port_) != 1) port_ = 0;
    }
    ~Listener() { finish(); }
    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Waits for the listener to end and returns the bytes it received, in hex.
    std::string received() {
        // The channel must be hung up first. Otherwise the listener keeps reading until its 15
        // second timeout, and pclose waits for it all that time.
        finish();
        return tvltest::read_file(record_);
    }

private:
    void finish() {
        // pclose waits for the process to exit, and the record is renamed into place before that.
        // Clearing the pointer lets received() and the destructor both call this, with a single
        // pclose.
        if (pipe_ != nullptr) pclose(pipe_);
        pipe_ = nullptr;
    }
    fs::path record_;
    FILE* pipe_ = nullptr;
    int port_ = 0;
};

// Shared fixture: fresh channels and cleared globals before each test, and a temporary root that
// holds the scripts, records and traces.
class Connections : public ::testing::Test {
protected:
    void SetUp() override {
        raz_err();
        ASSERT_EQ(ini_malloc(8192), 0);
        ASSERT_EQ(tvltest::start_channels(), 0);
        // Index 0 is the user and index 1 the password that a new host slot copies. Emptying them
        // makes a slot fall back on the credentials of slot 0.
        setcinf("", 0);
        setcinf("", 1);
        setasr("4100");
        razusr();
        // The tests look for a registration in Opro[0], which holds only if the table starts out
        // empty.
        std::fill(std::begin(Opro), std::end(Opro), s_opro{});
        IamTovrel = 0;
        Pidenf = 0;
        // getenv returns null for an unset variable, which a std::string cannot be built from.
        old_path_ = getenv("PATH") != nullptr ? getenv("PATH") : "";
        launch_dir_ = root_.path() / "launch";
        fs::create_directories(launch_dir_);
        setenv("FAKE_LAUNCH_DIR", launch_dir_.c_str(), 1);
        // Without this variable the fake launcher answers its own pid, the normal case.
        unsetenv("FAKE_LAUNCH_REPLY");
    }
    void TearDown() override {
        // The channels go before the wait below, because a fake launcher ends only when it sees
        // end of file on its pipe.
        tvltest::close_all_channels();
        std::fill(std::begin(Iocbuf), std::end(Iocbuf), nullptr);
        for (pid_t pid : children_) ended_within(pid, 5);
        setenv("PATH", old_path_.c_str(), 1);
        setcomtra(nullptr);
        tvl::log::close();
        markSignal();
    }

    // Puts the fake launcher first in PATH.
    void install_launcher() {
        const fs::path bin = root_.path() / "bin";
        fs::create_directories(bin);
        const fs::path launcher = bin / "tvllaunch";
        std::ofstream(launcher) << LAUNCHER_PY;
        // The launcher is found through PATH and executed, so the file needs its execute bit.
        fs::permissions(launcher, fs::perms::owner_all);
        // The old PATH stays behind the new directory, since the script's first line still has to
        // find python3 there.
        setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
    }

    // Ends channel `id` from this side: the peer sees end of file.
    void hang_up(int id) {
        ASSERT_NE(Com[id], nullptr);
        close(Com[id]->com_reqout);
        // A socket channel has one descriptor for both directions and must be closed once; a pipe
        // channel has two. freecms comes last because the descriptors are read from Com[id].
        if (Com[id]->com_reqin != Com[id]->com_reqout) close(Com[id]->com_reqin);
        freecms(id);
    }

    // What the fake launcher of `pid` received (hex) and its arguments, once it has ended.
    std::string launcher_bytes(pid_t pid) {
        // The launcher renames its ".bytes" file into place only after end of file, so the channel
        // has to be hung up before this call.
        EXPECT_TRUE(ended_within(pid, 10));
        return tvltest::read_file(launch_dir_ / (std::to_string(pid) + ".bytes"));
    }
    std::string launcher_args(pid_t pid) {
        // The arguments are written before the launcher answers, so they can be read as soon as
        // serverInitialize has returned, while the launcher is still running.
        return tvltest::read_file(launch_dir_ / (std::to_string(pid) + ".args"));
    }

    int register_in_registry(int subentries) {
        return tvltest::register_in_registry(root_.path(), subentries);
    }
    static std::vector<std::string> registered_processes() { return tvltest::registered_processes(); }

    std::string open_trace() {
        // Returns the path of the trace. The tests close the log before they read the file, so
        // that its whole text is there.
        EXPECT_GT(tvl::log::open("conntrace", tvl::log::OUTSIDE_MASK, "conn", 0, ""), -1);
        return (root_.tmp() / "conntrace.tra").string();
    }

    tvltest::TempRoot root_;
    fs::path launch_dir_;
    std::string old_path_;
    std::vector<pid_t> children_;
};

// --- Another host's listener -------------------------------------------------------------------

TEST_F(Connections, RemoteHandshakeSendsServiceByteAndUserListThenReusesTheChannel) {
    // The service byte is the type plus 100 times the security mode: type 6 in mode 1 gives 106,
    // or 0x6a. The list length is 1+5 for the user, 1+5 for the account and 1+2 for the password,
    // 15 in all.
    setConnectionParameters("#", "DOM\\alice", "pw");
    Listener listener(root_.path(), "00001234");
    ASSERT_GT(listener.port(), 0);
    const std::string host = listener.address();
    int id = 0;
    ASSERT_EQ(serverInitialize(host.c_str(), nullptr, 6, nullptr, &id), 0);
    ASSERT_NE(Com[id], nullptr);
    EXPECT_EQ(Com[id]->com_mode, COM_PIPE);  // the socket is driven as a plain descriptor
    EXPECT_EQ(Com[id]->com_reqout, Com[id]->com_reqin);
    // Byte 0 of com_abv is the service type and byte 1, used by later tests, is the host slot.
    EXPECT_EQ(Com[id]->com_abv.b[0], 6);
    EXPECT_EQ(signalIgnored, 0);
    EXPECT_EQ(Errtvl, 0);

    int again = 0;
    // The same host and type give status 1 and the id already open. The listener accepts one
    // connection and answers once, so a second handshake would get no reply.
    EXPECT_EQ(serverInitialize(host.c_str(), nullptr, 6, nullptr, &again), 1);
    EXPECT_EQ(again, id);

    hang_up(id);
    // 6A, then L=15: "alice" as user (the slot has none) and account, slot 0's password.
    EXPECT_EQ(listener.received(), "6a" "0f" "05" + hex("alice") + "05" + hex("alice") + "02" +
                                       hex("pw"));
}

// One row of credentials and the three fields expected on the wire, given without their length
// bytes, which the test adds.
struct UserListCase {
    const char* name;
    const char* local_user;      // slot 0
    const char* local_password;  // slot 0
    const char* slot_user;       // slot 2, copied by the new slot
    const char* slot_password;
    const char* user_field;
    const char* account_field;
    const char* password_field;
};
// googletest calls PrintTo to show a parameter, so a failing case is reported by its name and not
// as a dump of its bytes.
void PrintTo(const UserListCase& c, std::ostream* os) { *os << c.name; }

class UserList : public Connections, public ::testing::WithParamInterface<UserListCase> {};

TEST_P(UserList, FieldsComeFromTheSlotElseFromSlotZero) {
    const UserListCase& c = GetParam();
    setConnectionParameters("#", c.local_user, c.local_password);
    // These values have to be in place before serverInitialize meets the new address, because the
    // host slot takes its copy when it is created.
    setcinf(c.slot_user, 0);
    setcinf(c.slot_password, 1);
    Listener listener(root_.path(), "00000042");
    int id = 0;
    ASSERT_EQ(serverInitialize(listener.address().c_str(), nullptr, 6, nullptr, &id), 0);
    hang_up(id);
    std::string list;
    // Builds the list as a length byte and the text for each field. SlotCredentials gives 1+3 for
    // "bob", 1+5 for "alice" and 1+6 for "secret", so the list is 17 bytes long and its own length
    // byte is 0x11.
    for (const char* f : {c.user_field, c.account_field, c.password_field}) {
        list += static_cast<char>(strlen(f));
        list += f;
    }
    EXPECT_EQ(listener.received(), "6a" + hex(std::string(1, static_cast<char>(list.size()))) +
                                       hex(list));
}

// The account is slot 0's user without the text up to the first backslash, so A\B\c gives B\c and
// carol stays carol. The user and the password come from the host slot if set there, else from
// slot 0. The lambda turns the case name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Connections, UserList,
    ::testing::Values(
        UserListCase{"DomainUserNoSlotUser", "DOM\\alice", "pw", "", "", "alice", "alice", "pw"},
        UserListCase{"SlotCredentials", "DOM\\alice", "pw", "bob", "secret", "bob", "alice",
                     "secret"},
        UserListCase{"OnlyFirstBackslashCut", "A\\B\\c", "", "", "x", "B\\c", "B\\c", "x"},
        UserListCase{"NoDomain", "carol", "p", "", "", "carol", "carol", "p"},
        UserListCase{"ScrambledPassword", "u", "CRYPT:abc", "", "", "u", "u", "CRYPT:abc"}),
    [](const auto& info) { return std::string(info.param.name); });

// One scripted reply to the handshake and the status that serverInitialize must return for it.
struct FailureCase {
    const char* name;
    const char* reply_hex;  // empty: the listener hangs up without answering
    int expected;           // 0: the mapped status of errno 2 with "abcde"
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class HandshakeFailure : public Connections,
                         public ::testing::WithParamInterface<FailureCase> {};

// Every failed handshake releases the id, frees the channel's group, closes the socket, sets
// signals back and clears the error state.
TEST_P(HandshakeFailure, ReleasesEverything) {
    const FailureCase& c = GetParam();
    Listener listener(root_.path(), c.reply_hex);
    ASSERT_GT(listener.port(), 0);
    // Looking up the slot beforehand gives the name from which the channel's group name is built.
    // Slots 0 and 1 belong to "#" and to this machine, so another host starts at 2.
    const int slot = getHostSlot(listener.address().c_str());
    ASSERT_GE(slot, 2);
    const std::string group_name = std::string(Cmhost[slot]) + "(6)";
    // Counted after the listener has been started, because its pipe takes a descriptor in this
    // process.
    const int fds = open_descriptors();
    int id = 0;
    const int st = serverInitialize(listener.address().c_str(), nullptr, 6, nullptr, &id);
    if (c.expected == 0) {
        EXPECT_EQ(st, -MapSysToTvlError::statErrors.at(ENOENT).first);
        EXPECT_STREQ(get_last_errmes(), "abcde");
        // The error stays readable through the get_last functions even though Errtvl itself is
        // back at 0, as checked below.
        EXPECT_EQ(get_last_errtvl(), -st);
    } else {
        EXPECT_EQ(st, c.expected);
    }
    EXPECT_EQ(Errtvl, 0);
    EXPECT_EQ(signalIgnored, 0);
    EXPECT_EQ(Com[id], nullptr);
    EXPECT_EQ(groups_named(group_name), 0);
    EXPECT_EQ(open_descriptors(), fds);
    EXPECT_EQ(Opro[0].pid, 0);
    int again = 0;
    // Asking for the same type and slot again yields the same id as a new one, which shows that
    // the failed attempt gave it back.
    EXPECT_EQ(comSlot(6, slot, &again), 0);
    EXPECT_EQ(again, id);
    listener.received();  // the listener saw end of file: the socket is closed
}

// An error record follows a pid of ffffffff or 0: a byte 9, four bytes with errno 2 and the five
// characters "abcde", 4 + 5 = 9. The truncated case stops after the errno, so the text never
// arrives and the status is the same -26 as for a hang-up without a reply.
INSTANTIATE_TEST_SUITE_P(
    Connections, HandshakeFailure,
    ::testing::Values(FailureCase{"ErrorRecord", "ffffffff0900000002" "6162636465", 0},
                      FailureCase{"ZeroPid", "000000000900000002" "6162636465", 0},
                      FailureCase{"HangUpWithoutReply", "", -26},
                      FailureCase{"TruncatedErrorRecord", "ffffffff0900000002-", -26}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Connections, RefusedConnectionKeepsNoGroupAndReleasesTheId) {
    // A port that was just closed refuses connections.
    int length = 16;
    sockaddr_in address{};
    // Asks for port 0, so the system picks a free port and the call writes it to the address.
    const int s = ecoutsock(0, reinterpret_cast<sockaddr*>(&address), &length);
    ASSERT_GE(s, 0);
    const int port = ntohs(address.sin_port);
    close(s);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const int slot = getHostSlot(host.c_str());
    ASSERT_GE(slot, 2);
    const int fds = open_descriptors();
    int id = 0;
    EXPECT_EQ(serverInitialize(host.c_str(), nullptr, 6, nullptr, &id), -138);
    // Cmhost keeps the host without its port, which is why the port is appended here.
    EXPECT_EQ(std::string(Errmes), " - " + std::string(Cmhost[slot]) + ":" + std::to_string(port));
    EXPECT_EQ(Com[id], nullptr);
    EXPECT_EQ(groups_named(std::string(Cmhost[slot]) + "(6)"), 0);
    EXPECT_EQ(open_descriptors(), fds);
}

TEST_F(Connections, KerberosModeFailsWithoutMechanismAndSetsSignalsBack) {
    setsmd(2);
    EXPECT_EQ(getsmd(), 2);
    Listener listener(root_.path(), "00001234");
    int id = 0;
    const int st = serverInitialize(listener.address().c_str(), nullptr, 6, nullptr, &id);
    // Only the sign is checked, because the exact status depends on the Kerberos set-up of the
    // machine.
    EXPECT_LT(st, 0);
    EXPECT_EQ(signalIgnored, 0);
    EXPECT_EQ(Errtvl, 0);
    EXPECT_EQ(Com[id], nullptr);
    // 6 + 200, no user list in Kerberos mode.
    EXPECT_EQ(listener.received(), "ce");
}

// --- Registration -----------------------------------------------------------------------------

struct RegistrationCase {
    // Says where the server's pid must end up: nowhere, in this process's registry record (usrapr)
    // or in the in-memory table Opro (usraop).
    const char* name;
    int type;
    bool registered;  // this process holds a record in registry file 1
    int mode;       // session-manager mode of file 1
    bool engine;    // this process is the engine
    const char* where;  // "none", "usrapr", "usraop"
};
void PrintTo(const RegistrationCase& c, std::ostream* os) { *os << c.name; }

class Registration : public Connections,
                     public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(Registration, FollowsTypeSlotAndMode) {
    const RegistrationCase& c = GetParam();
    if (c.registered) {
        ASSERT_GT(register_in_registry(10), 0);
    }
    // Set on each run, also to 0, so a mode left by an earlier case has no effect.
    Paf[1].smm = static_cast<uint8_t>(c.mode);
    IamTovrel = c.engine ? 1 : 0;
    const std::string trace = open_trace();
    // 0x3039 is 12345, the pid looked for in the registry, in Opro and in the trace.
    Listener listener(root_.path(), "00003039");  // pid 12345
    int id = 0;
    ASSERT_EQ(serverInitialize(listener.address().c_str(), nullptr, c.type, nullptr, &id), 0);
    const int slot = Com[id]->com_abv.b[1];
    const std::string host = Cmhost[slot];
    // Qor maps a service type to its program name.
    const std::string program = Qor.at(c.type);
    const std::string where = c.where;
    if (where == "none") {
        EXPECT_EQ(Com[id]->com_prid, 0);
        EXPECT_EQ(Opro[0].pid, 0);
        EXPECT_TRUE(registered_processes().empty());
    } else if (where == "usrapr") {
        EXPECT_EQ(registered_processes(),
                  std::vector<std::string>{"12345:" + program + "(" + host + ")"});
        // com_prid keeps the position of the server in the registry record. It stays 0 if the
        // server was not entered there.
        EXPECT_EQ(Com[id]->com_prid, 1);
        EXPECT_EQ(Opro[0].pid, 0);
    } else {  // usraop
        EXPECT_EQ(Opro[0].pid, 12345);
        // With a session-manager mode the host and the program go into separate fields. Without
        // one they are joined as "program(host)" in the service field and the name is left empty.
        if (c.mode != 0) {
            EXPECT_EQ(std::string(Opro[0].service), host);
            EXPECT_EQ(std::string(Opro[0].name), program);
        } else {
            EXPECT_EQ(std::string(Opro[0].service), program + "(" + host + ")");
            EXPECT_EQ(std::string(Opro[0].name), "");
        }
        EXPECT_EQ(Com[id]->com_prid, 0);
    }
    tvl::log::close();
    const std::string text = tvltest::read_file(trace);
    // The trace line names slot, type and pid. It must be missing for the types that are not
    // registered, so those stop before any place is chosen.
    const bool traced = text.find("addrefproc(" + std::to_string(slot) + "," +
                                  std::to_string(c.type) + ",12345) tvlid:" +
                                  std::to_string(tvluid(1))) != std::string::npos;
    EXPECT_EQ(traced, where != "none");
    hang_up(id);
}

// Types 1, 5 and 7 are not registered, and Type5 shows that this holds even if the process has a
// registry record. For type 6 the record decides: with one the server goes there, without one into
// Opro.
INSTANTIATE_TEST_SUITE_P(
    Connections, Registration,
    ::testing::Values(RegistrationCase{"Type1", 1, false, 0, false, "none"},
                      RegistrationCase{"Type5", 5, true, 0, false, "none"},
                      RegistrationCase{"Type7", 7, false, 0, false, "none"},
                      RegistrationCase{"FileServerWithRegistrySlot", 6, true, 0, false, "usrapr"},
                      RegistrationCase{"FileServerWithoutSlot", 6, false, 0, false, "usraop"},
                      RegistrationCase{"SessionManagerWithoutSlot", 6, false, 1, false, "usraop"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Connections, FullRegistryRecordGivesZeroAndKeepsTheChannel) {
    ASSERT_GT(register_in_registry(1), 0);
    // Takes the only subentry of the record, so the server started below finds no room. The
    // connection must succeed all the same, with com_prid left at 0.
    ASSERT_EQ(usrapr(1, 1, "x"), 1);
    Listener listener(root_.path(), "00000063");
    int id = 0;
    EXPECT_EQ(serverInitialize(listener.address().c_str(), nullptr, 6, nullptr, &id), 0);
    ASSERT_NE(Com[id], nullptr);
    EXPECT_EQ(Com[id]->com_prid, 0);
    hang_up(id);
}

TEST_F(Connections, UsraopReplacesTheLastEntryWhenFull) {
    // One call more than there are entries. The first ones fill the table in order, and the extra
    // pid overwrites the last entry instead of being refused.
    for (int i = 1; i <= OPRO_ENTRIES + 1; ++i) EXPECT_EQ(usraop(i, "svc", "n"), 0);
    for (int i = 0; i < OPRO_ENTRIES - 1; ++i) EXPECT_EQ(Opro[i].pid, i + 1);
    EXPECT_EQ(Opro[OPRO_ENTRIES - 1].pid, OPRO_ENTRIES + 1);
    const std::string long_text(80, 's');
    // An entry with pid 0 is free, so the next call lands here and the lengths can be checked: 80
    // characters are cut to 49 for the service and 15 for the name.
    Opro[0] = s_opro{};
    EXPECT_EQ(usraop(9, long_text.c_str(), long_text.c_str()), 0);
    EXPECT_EQ(std::string(Opro[0].service), long_text.substr(0, 49));
    EXPECT_EQ(std::string(Opro[0].name), long_text.substr(0, 15));
}

// --- Local launcher ---------------------------------------------------------------------------

struct LauncherCase {
    const char* name;
    int type;
    int secmod;
    const char* hapl;  // application host, or null for the empty host
    const char* expected_hex;
};
void PrintTo(const LauncherCase& c, std::ostream* os) { *os << c.name; }

class LocalLauncher : public Connections, public ::testing::WithParamInterface<LauncherCase> {};

TEST_P(LocalLauncher, GetsTheServiceByteAloneAndAnswersItsPid) {
    const LauncherCase& c = GetParam();
    install_launcher();
    setsmd(c.secmod);
    // Credentials are set on purpose: a user list sent to the launcher would then appear in its
    // record, which has to hold the service byte alone.
    setConnectionParameters("#", "DOM\\alice", "pw");
    int id = 0;
    ASSERT_EQ(serverInitialize("", c.hapl, c.type, nullptr, &id), 0);
    // Pidenf holds the pid of the child started last, so it is read before another launch can
    // replace it.
    const pid_t child = Pidenf;
    ASSERT_GT(child, 0);
    // Noted before the next assertion, so that TearDown still waits for the child if the test
    // stops early.
    children_.push_back(child);
    ASSERT_NE(Com[id], nullptr);
    EXPECT_EQ(Com[id]->com_mode, COM_PIPE);
    // Output descriptors write, input descriptors read.
    EXPECT_EQ(fcntl(Com[id]->com_ackout, F_GETFL) & O_ACCMODE, O_WRONLY);
    EXPECT_EQ(fcntl(Com[id]->com_reqout, F_GETFL) & O_ACCMODE, O_WRONLY);
    EXPECT_EQ(fcntl(Com[id]->com_ackin, F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(fcntl(Com[id]->com_reqin, F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(Com[id]->com_ackout, Com[id]->com_reqout);
    EXPECT_EQ(Com[id]->com_ackin, Com[id]->com_reqin);
    // Both pipes are widened, so that a block crosses them in few wake-ups.
    EXPECT_EQ(fcntl(Com[id]->com_reqout, F_GETPIPE_SZ), PIPE_BUFFER_SIZE);
    EXPECT_EQ(fcntl(Com[id]->com_reqin, F_GETPIPE_SZ), PIPE_BUFFER_SIZE);
    // The channel belongs to the slot of the application host if one was given, else to slot 1,
    // this machine. The registration checked below names slot 1 in both cases, because the process
    // runs here.
    EXPECT_EQ(Com[id]->com_abv.b[1], c.hapl != nullptr ? getHostSlot(c.hapl) : 1);
    // The pid read back is registered with this machine's slot.
    EXPECT_EQ(Opro[0].pid, child);
    EXPECT_EQ(std::string(Opro[0].service), Qor.at(c.type) + "(" + Cmhost[1] + ")");
    // The launcher got four descriptor numbers.
    std::vector<int> numbers;
    // The launcher's arguments are the two ends of pipe A, then the two ends of pipe B, each pair
    // in the order read, write. The parent writes to A and reads from B.
    std::istringstream args(launcher_args(child));
    for (std::string word; args >> word;) numbers.push_back(std::stoi(word));
    ASSERT_EQ(numbers.size(), 4u);
    EXPECT_EQ(numbers[1], Com[id]->com_reqout);  // A-write
    EXPECT_EQ(numbers[2], Com[id]->com_reqin);   // B-read
    // The parent closed A-read and B-write.
    EXPECT_EQ(fcntl(numbers[0], F_GETFD), -1);
    EXPECT_EQ(fcntl(numbers[3], F_GETFD), -1);
    hang_up(id);
    EXPECT_EQ(launcher_bytes(child), c.expected_hex);
}

// 6 + 100 is 0x6a and 4 + 200 is 0xcc. In Kerberos mode the local launcher gets no token exchange,
// while the remote case fails at that point.
INSTANTIATE_TEST_SUITE_P(
    Connections, LocalLauncher,
    ::testing::Values(LauncherCase{"FileServer", 6, 1, nullptr, "6a"},
                      LauncherCase{"KerberosModeSendsNoExchange", 4, 2, nullptr, "cc"},
                      LauncherCase{"ApplicationHost", 6, 1, "127.0.0.1:1", "6a"}),
    [](const auto& info) { return std::string(info.param.name); });

// A second launcher must not inherit the first channel's pipe: closing the first channel has to
// reach its server as end of file while the second one runs.
TEST_F(Connections, SecondLauncherDoesNotKeepTheFirstChannelOpen) {
    install_launcher();
    int first = 0;
    int second = 0;
    ASSERT_EQ(serverInitialize("", nullptr, 6, nullptr, &first), 0);
    const pid_t first_child = Pidenf;
    children_.push_back(first_child);
    // Type 4 and not 6, because the same host and type would return the channel already open and
    // start no second launcher.
    ASSERT_EQ(serverInitialize("", nullptr, 4, nullptr, &second), 0);
    const pid_t second_child = Pidenf;
    children_.push_back(second_child);
    ASSERT_NE(first, second);
    hang_up(first);
    EXPECT_TRUE(ended_within(first_child, 5));
    hang_up(second);
    EXPECT_TRUE(ended_within(second_child, 5));
}

TEST_F(Connections, LauncherErrorRecordReapsTheChildAndClosesThePipes) {
    install_launcher();
    // The same error record as in the remote failure cases, here sent by the launcher in place of
    // its pid.
    setenv("FAKE_LAUNCH_REPLY", "ffffffff0900000002" "6162636465", 1);
    const std::string group_name = std::string(Cmhost[1]) + "(6)";
    const int fds = open_descriptors();
    int id = 0;
    EXPECT_EQ(serverInitialize("", nullptr, 6, nullptr, &id),
              -MapSysToTvlError::statErrors.at(ENOENT).first);
    EXPECT_STREQ(get_last_errmes(), "abcde");
    EXPECT_EQ(Errtvl, 0);
    EXPECT_GT(Pidenf, 0);
    // The fake launcher runs on until end of file, so a plain wait for it would not return before
    // the pipe to it is closed. Pidenf still names the child after the failure, which makes this
    // check possible.
    EXPECT_TRUE(reaped(Pidenf));
    EXPECT_EQ(Com[id], nullptr);
    EXPECT_EQ(groups_named(group_name), 0);
    EXPECT_EQ(open_descriptors(), fds);
}

TEST_F(Connections, MissingLauncherReportsErreurSystemeAndFails) {
    const fs::path empty = root_.path() / "empty";
    fs::create_directories(empty);
    // PATH holds just an empty directory, so looking up the launcher fails with ENOENT.
    setenv("PATH", empty.c_str(), 1);
    const fs::path err = root_.path() / "stderr.txt";
    const int fds = open_descriptors();
    // Standard error is redirected at descriptor level, so text written by a forked child lands in
    // the file too. The saved copy is closed again before the descriptors are counted.
    const int saved = dup(2);
    const int file = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 2);
    close(file);
    int id = 0;
    const int st = serverInitialize("", nullptr, 6, nullptr, &id);
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ(st, -20);  // ENOENT as an engine status
    EXPECT_STREQ(Errmes, "tvllaunch cannot be started: No such file or directory");
    EXPECT_EQ(Pidenf, -1);  // the child that could not become the launcher is reaped
    EXPECT_EQ(Com[id], nullptr);
    EXPECT_EQ(tvltest::read_file(err), "Erreur Systeme " + std::to_string(ENOENT) + "\n");
    EXPECT_EQ(open_descriptors(), fds);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no child left to reap
}

// --- Host slot 0 and the in-process channel ----------------------------------------------------

int Listener_port = 0;
// A connect function fills both descriptors and the mode and returns 0, or returns a negative
// status and leaves them alone. A socket serves both directions, so both entries are the same.
int connect_to_listener(int descriptors[2], int* mode) {
    int s = -1;
    const int st = openSocket("127.0.0.1", Listener_port, &s);
    if (st < 0) return st;
    descriptors[0] = descriptors[1] = s;
    *mode = COM_SOCKET;
    return 0;
}

TEST_F(Connections, HostZeroUsesTheRegisteredConnectFunctionAndSlotZeroCredentials) {
    setConnectionParameters("#", "DOM\\alice", "pw");
    Listener listener(root_.path(), "00000101");
    // Must be set before serverInitialize, which calls the connect function and through it reads
    // this port.
    Listener_port = listener.port();
    setConnectClientFunction(connect_to_listener);
    EXPECT_EQ(g_ConnectClient, &connect_to_listener);
    int id = 0;
    ASSERT_EQ(serverInitialize("#", nullptr, 6, nullptr, &id), 0);
    EXPECT_EQ(Com[id]->com_mode, COM_SOCKET);
    EXPECT_EQ(Com[id]->com_abv.b[1], 0);
    hang_up(id);
    // Slot 0's own user goes whole as the user field.
    EXPECT_EQ(listener.received(), "6a" "13" "09" + hex("DOM\\alice") + "05" + hex("alice") +
                                       "02" + hex("pw"));
}

TEST_F(Connections, HostZeroWithoutConnectFunctionFails) {
    const std::string group_name = std::string(Cmhost[0]) + "(6)";
    int id = 0;
    // Without a registered function host 0 cannot be reached. The id and the group taken for the
    // attempt must be given back, as in the other failures.
    EXPECT_EQ(serverInitialize("#", nullptr, 6, nullptr, &id), -26);
    EXPECT_STREQ(Errmes, "no connect function");
    EXPECT_EQ(Com[id], nullptr);
    EXPECT_EQ(groups_named(group_name), 0);
    // inicom clears a registered function.
    setConnectClientFunction(connect_to_listener);
    ASSERT_EQ(inicom("testhost"), 0);
    EXPECT_EQ(g_ConnectClient, nullptr);
}

TEST_F(Connections, DispatcherMakesAnInProcessChannelWithoutHandshake) {
    dispatched = 0;
    int id = 0;
    // Passing a dispatcher chooses the in-process channel, so no process is started and no byte is
    // exchanged here.
    ASSERT_EQ(serverInitialize("", nullptr, 1, count_dispatch, &id), 0);
    ASSERT_NE(Com[id], nullptr);
    const s_com& c = *Com[id];
    EXPECT_EQ(c.com_mode, COM_MEMORY);
    EXPECT_EQ(c.com_fnx, &count_dispatch);
    // Both sides share one buffer for requests and a second one for acknowledgements, so in and
    // out agree within a pair but the two pairs differ.
    EXPECT_EQ(c.com_reqout, c.com_reqin);
    EXPECT_EQ(c.com_ackout, c.com_ackin);
    EXPECT_NE(c.com_reqout, c.com_ackout);
    EXPECT_EQ(c.com_vproto, 0);
    // Opening the channel does not call the dispatcher. The first call comes from snd_rq further
    // down, which runs it before returning.
    EXPECT_EQ(dispatched, 0);
    const int slot = tvlcMem().getGroupSlot(c.com_grp);
    ASSERT_GT(slot, 0);
    EXPECT_EQ(tvlcMem().groups[slot].category, tvg::COMMUNICATIONS);
    EXPECT_EQ(std::string(tvlcMem().groups[slot].name), std::string(Cmhost[1]) + "(1)");
    const char body[] = "x";
    EXPECT_EQ(snd_rq(id, 3, body, 1), 0);
    EXPECT_EQ(dispatched, 1);
    int again = 0;
    EXPECT_EQ(serverInitialize("", nullptr, 1, count_dispatch, &again), 1);
    EXPECT_EQ(again, id);
}

TEST_F(Connections, DispatcherWithoutTwoFreeBuffersGives85AndFreesTheOneTaken) {
    cbuf placeholder{};
    // A non-null pointer marks an entry as taken. The channel needs two free entries, so with only
    // number 7 left it gets its first buffer and fails on the second.
    std::fill(std::begin(Iocbuf), std::end(Iocbuf), &placeholder);
    Iocbuf[7] = nullptr;  // one free descriptor only
    int id = 0;
    EXPECT_EQ(serverInitialize("", nullptr, 1, count_dispatch, &id), -85);
    EXPECT_EQ(Iocbuf[7], nullptr);  // not left pointing into the freed group
    EXPECT_EQ(Com[id], nullptr);
    EXPECT_EQ(groups_named(std::string(Cmhost[1]) + "(1)"), 0);
    // The entries point at a local variable, so they are cleared before it goes out of scope.
    std::fill(std::begin(Iocbuf), std::end(Iocbuf), nullptr);
}

// --- Traces -----------------------------------------------------------------------------------

TEST_F(Connections, TracesNeverCarryTheUserList) {
    // The password is an unusual string, so finding it in a trace could not be a coincidence.
    setConnectionParameters("#", "DOM\\alice", "Pa55-w0rd-xyz");
    const std::string trace = open_trace();
    const fs::path comm = root_.tmp() / "comm.txt";
    FILE* comtra = fopen(comm.c_str(), "w");
    ASSERT_NE(comtra, nullptr);
    setcomtra(comtra);
    Listener listener(root_.path(), "00000101");
    int id = 0;
    ASSERT_EQ(serverInitialize(listener.address().c_str(), nullptr, 6, nullptr, &id), 0);
    // Tracing is switched off before the file is closed, so that later traffic, such as the
    // hang-up, does not write to a closed stream.
    setcomtra(nullptr);
    fclose(comtra);
    tvl::log::close();
    const std::string text = tvltest::read_file(trace);
    // The second argument is left empty in the trace line, where the user list would have been.
    EXPECT_NE(text.find("serverSendUsers(" + std::to_string(id) + ",)"), std::string::npos);
    EXPECT_NE(text.find("serverSendType typ:6 Secmod:1"), std::string::npos);
    // The reply 00000101 is 0x101, which is 257.
    EXPECT_NE(text.find("pid:257"), std::string::npos);
    for (const std::string& file : {text, tvltest::read_file(comm)}) {
        // Searched both as plain text and as hex digits, because a byte dump would hide the
        // password from the first search.
        EXPECT_EQ(file.find("Pa55-w0rd-xyz"), std::string::npos);
        EXPECT_EQ(file.find(hex("Pa55-w0rd-xyz")), std::string::npos);
    }
    // The communication trace counts bytes only: 1, 1 and 26 (the list), then 4.
    EXPECT_NE(tvltest::read_file(comm).find(": 26 Octets Ecrits"), std::string::npos);
    hang_up(id);
}

// --- Handed-in connection ---------------------------------------------------------------------

TEST_F(Connections, GtcskargNeedsFourArguments) {
    char a[] = "5", b[] = "6", c[] = "7";
    char* args[] = {a, b, c};
    // Three arguments are one too few and give -69, with the program name as the message.
    EXPECT_EQ(gtcskarg(args, 3, nullptr, nullptr), -69);
    EXPECT_STREQ(Errmes, "tovrel");
}

TEST_F(Connections, GtcskargMovesTheConnectionOntoStandardDescriptors) {
    int in[2], out[2], extra[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(extra), 0);
    // Runs in a child because the call replaces descriptors 0 and 1 and sets an environment
    // variable, which would disturb the test program itself.
    const pid_t pid = fork();
    if (pid == 0) {
        std::string a = std::to_string(in[0]), b = std::to_string(out[1]),
                    c = std::to_string(extra[0]), d = "(host=client,port=12,service=4100)";
        char* args[] = {a.data(), b.data(), c.data(), d.data()};
        char first[64] = "", second[64] = "";
        // On success the argument count comes back. The two buffers receive the host and the
        // service from the fourth argument; the port is not returned. Each failed step has its own
        // exit code from 1 to 6, and _exit keeps the child from running the test program's exit
        // handlers.
        if (gtcskarg(args, 4, first, second) != 4) _exit(1);
        if (strcmp(first, "client") != 0 || strcmp(second, "4100") != 0) _exit(2);
        const char* env = getenv("TVLCLIENT");
        if (env == nullptr || strcmp(env, d.c_str()) != 0) _exit(3);
        // The numbers handed in must be closed once the connection has moved, including the third
        // one, which is not used for data.
        if (fcntl(in[0], F_GETFD) != -1 || fcntl(extra[0], F_GETFD) != -1) _exit(4);
        char byte = 0;
        if (read(0, &byte, 1) != 1 || byte != 'q') _exit(5);
        if (write(1, "r", 1) != 1) _exit(6);
        _exit(0);
    }
    // The parent drops the child's ends. Otherwise its own copy of out[1] would keep the read
    // below waiting forever if the child ended without answering.
    close(in[0]);
    close(out[1]);
    close(extra[0]);
    ASSERT_EQ(write(in[1], "q", 1), 1);
    char answer = 0;
    EXPECT_EQ(read(out[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'r');
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    // A value other than 0 tells which step in the child failed.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(in[1]);
    close(out[0]);
    close(extra[1]);
}

// --- Process rows of a registered process in session-manager mode -----------------------------

// The session-manager process table of DEMO on the database table-server stand-in.
struct ProcessRowCase {
    const char* name;
    int type;
    bool engine;  // this process is the engine
};
void PrintTo(const ProcessRowCase& c, std::ostream* os) { *os << c.name; }

// Builds on the folder-table fixture and not on Connections, since the rows are read back through
// a table server.
class ProcessRows : public folderfix::FolderTables,
                    public ::testing::WithParamInterface<ProcessRowCase> {
protected:
    void SetUp() override {
        FolderTables::SetUp();
        // The process table is described after the base set-up, and raz_err then clears what these
        // steps may have left in the error state.
        describe("ASYSSMPROCES", folderfix::session_tables::PROCES);
        raz_err();
    }
    void TearDown() override {
        // Both globals outlive the test. They are reset first so that the base class is torn down
        // as an ordinary process, outside session-manager mode.
        IamTovrel = 0;
        Paf[1].smm = 0;
        FolderTables::TearDown();
    }
};

// In the engine the server gets a row with its host, port, pid and program; elsewhere nothing is
// recorded, and neither writes the registry.
TEST_P(ProcessRows, AreWrittenByTheEngineOnly) {
    const ProcessRowCase& c = GetParam();
    ASSERT_GT(folderfix::register_in(1), 0) << Errmes;
    // The table's own server starts first, before this process is the engine.
    ASSERT_EQ(rows("ASYSSMPROCES", {"SYSTEMID"}), "");
    std::fill(std::begin(Opro), std::end(Opro), s_opro{});
    // Taken after the table's server has started, so that the comparison below shows only what the
    // new connection adds, which must be nothing.
    const std::vector<std::string> registered = tvltest::registered_processes();
    Paf[1].smm = 1;
    IamTovrel = c.engine ? 1 : 0;
    EXPECT_GT(tvl::log::open("conntrace", tvl::log::OUTSIDE_MASK, "conn", 0, ""), -1);
    Listener listener(root_.path(), "00003039");  // pid 12345
    int id = 0;
    ASSERT_EQ(serverInitialize(listener.address().c_str(), nullptr, c.type, nullptr, &id), 0)
        << Errmes;
    const int slot = Com[id]->com_abv.b[1];
    const std::string host = Cmhost[slot];
    const std::string program = Qor.at(c.type);
    EXPECT_EQ(tvltest::registered_processes(), registered);
    EXPECT_EQ(Opro[0].pid, 0);
    // One line per row with the columns in the order asked for, separated by "|": port, host,
    // 12345 and program. Any process but the engine must leave the table empty.
    EXPECT_EQ(rows("ASYSSMPROCES", {"PORT", "SERVER", "SYSTEMID", "PROCESSNAME"}),
              c.engine ? std::to_string(listener.port()) + "|" + host + "|12345|" + program + "\n"
                       : "");
    tvl::log::close();
    const std::string text = tvltest::read_file(root_.tmp() / "conntrace.tra");
    // The trace line is expected in both cases, so the registration step is reached outside the
    // engine too and just records nothing there.
    EXPECT_NE(text.find("addrefproc(" + std::to_string(slot) + "," + std::to_string(c.type) +
                        ",12345) tvlid:" + std::to_string(tvluid(1))),
              std::string::npos)
        << text;
    ASSERT_NE(Com[id], nullptr);
    // The same steps as hang_up in Connections, which this fixture does not inherit. A socket's
    // single descriptor is closed once.
    close(Com[id]->com_reqout);
    if (Com[id]->com_reqin != Com[id]->com_reqout) close(Com[id]->com_reqin);
    freecms(id);
}

INSTANTIATE_TEST_SUITE_P(Connections, ProcessRows,
                         ::testing::Values(ProcessRowCase{"SessionManagerEngine", 4, true},
                                           ProcessRowCase{"SessionManagerOtherProcess", 6, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
