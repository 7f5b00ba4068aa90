#include "tables/srvstart.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "comm/connect.h"
#include "comm/hostslot.h"
#include "comm/request.h"
#include "comm/socket.h"
#include "comm/sysvar.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/signal.h"
#include "server/registry.h"
#include "support/case_name.h"
#include "support/channels.h"
#include "support/registry_records.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "support/var_fixture.h"
#include "tables/fsrdisp.h"
#include "tables/intserv.h"
#include "tables/qorfix.h"
#include "tables/mirrored.h"
#include "tables/serall.h"
#include "tables/tabtypes.h"
#include "tables/vtbisf.h"
#include "tables/zqsm.h"
#include "values/result.h"

namespace fs = std::filesystem;

namespace {

// A table server started as the launcher would start one: the launcher's direct-mode handshake
// (one byte in, kept in "<pid>.hello" as hex; its pid out), then the server's side of the frames.
// Every frame is logged as one hex line "code body". Replies: version request 22 with
// FAKE_VERSION, init 1 with FAKE_INIT (a status byte in hex; an init text ending in "#A" gets
// FAKE_INIT_A when set), error text 10 with FAKE_ERRTEXT (or the bare status
// FAKE_ERRTEXT_STATUS), no reply to 8 (the server ends) and 14, status 0 to the rest.
constexpr const char* SERVER_PY = R"PY(#!/usr/bin/env python3
import os, sys
a_r, a_w, b_r, b_w = (int(x) for x in sys.argv[1:5])
os.close(a_w)
os.close(b_r)
log = open(os.path.join(os.environ['FAKE_SERVER_DIR'], '%d.log' % os.getpid()), 'w')
def take(n):
    got = b''
    while len(got) < n:
        b = os.read(a_r, n - len(got))
        if not b:
            sys.exit(0)
        got += b
    return got
hello = take(1)
open(os.path.join(os.environ['FAKE_SERVER_DIR'], '%d.hello' % os.getpid()), 'w').write(hello.hex())
os.write(b_w, os.getpid().to_bytes(4, 'big'))
header = 3
while True:
    h = take(header)
    code = h[0] if header == 3 else int.from_bytes(h[0:2], 'big')
    body = take(int.from_bytes(h[-2:], 'big'))
    log.write('%d %s\n' % (code, body.hex()))
    log.flush()
    request = body[1] if code == 0 and len(body) > 1 else -1
    if request == 8:
        sys.exit(0)
    elif request == 14:
        continue
    elif request == 22:
        version = int(os.environ.get('FAKE_VERSION', '20'))
        os.write(b_w, b'\0' + version.to_bytes(4, 'big'))
        if min(version, 20) > 10:
            header = 4
    elif request == 1:
        status = os.environ.get('FAKE_INIT', '00')
        if body.endswith(b'#A') and 'FAKE_INIT_A' in os.environ:
            status = os.environ['FAKE_INIT_A']
        os.write(b_w, bytes.fromhex(status))
    elif request == 10:
        if 'FAKE_ERRTEXT_STATUS' in os.environ:
            os.write(b_w, bytes.fromhex(os.environ['FAKE_ERRTEXT_STATUS']))
            continue
        text = os.environ.get('FAKE_ERRTEXT', '').encode()
        os.write(b_w, b'\0' + bytes([len(text)]) + text)
    else:
        os.write(b_w, b'\0')
)PY";

std::vector<unsigned char> unhex(const std::string& h) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// One logged frame.
struct Frame {
    int code;
    std::vector<unsigned char> body;
    int request() const { return body.size() > 1 ? body[1] : -1; }
    // The connection text of an init request: after type, code, channel, u32 and the u16 pair.
    std::string init_text() const {
        return body.size() > 11 ? std::string(body.begin() + 11, body.end()) : "";
    }
};

class ServerStart : public tvltest::Variables {
protected:
    void SetUp() override {
        static const int memory = ini_malloc(1 << 20);
        ASSERT_EQ(memory, 0);
        Variables::SetUp();
        qorfix::start_engine_side(0x01020304);
        for (const char* name :
             {"FAKE_VERSION", "FAKE_INIT", "FAKE_INIT_A", "FAKE_ERRTEXT", "FAKE_ERRTEXT_STATUS"})
            unsetenv(name);
        old_path_ = getenv("PATH") != nullptr ? getenv("PATH") : "";
        server_dir_ = root_.path() / "server";
        fs::create_directories(server_dir_);
        setenv("FAKE_SERVER_DIR", server_dir_.c_str(), 1);
        const fs::path bin = root_.path() / "bin";
        fs::create_directories(bin);
        std::ofstream(bin / "tvllaunch") << SERVER_PY;
        fs::permissions(bin / "tvllaunch", fs::perms::owner_all);
        setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
        trace_ = tvltest::trace_into(root_.tmp() / "srvstart.tra", tvl::log::GENERAL);
        raz_err();
    }
    void TearDown() override {
        tvltest::close_all_channels();
        razusr();
        for (int pid : Srvpid)
            if (pid > 0) waitpid(pid, nullptr, 0);
        setenv("PATH", old_path_.c_str(), 1);
        unsetenv("CONNECTSTR");
        tvl::log::close();
        markSignal();
        raz_err();
    }

    // The frames the server of `pid` received.
    std::vector<Frame> frames(int pid) {
        std::vector<Frame> out;
        std::istringstream in(tvltest::read_file(server_dir_ / (std::to_string(pid) + ".log")));
        int code;
        std::string body;
        while (in >> code) {
            std::getline(in, body);
            out.push_back({code, unhex(body.substr(body.find_first_not_of(' ')))});
        }
        return out;
    }
    std::vector<int> requests(int pid) {
        std::vector<int> out;
        for (const Frame& f : frames(pid)) out.push_back(f.request());
        return out;
    }
    std::string trace() { return tvltest::trace_text(trace_); }
    // A server started and then dropped: reaped (no longer a child of this process), its channel
    // freed, signals handled again.
    static void expect_dropped(int pid, int channels_before) {
        EXPECT_LT(waitpid(pid, nullptr, WNOHANG), 0);
        EXPECT_EQ(errno, ECHILD);
        EXPECT_EQ(gtnbcom(), channels_before);
        EXPECT_EQ(signalIgnored, 0);
    }

    tvltest::TempRoot root_;
    fs::path server_dir_;
    fs::path trace_;
    std::string old_path_;
};

using Requests = std::vector<int>;

// --- Versions: the init request with and without the "vproto" marker ---------------------------

struct VersionCase {
    const char* name;
    const char* marker;          // where "vproto" lies under the installation root, or null
    const char* server_version;  // FAKE_VERSION
    const char* refuse_marked;   // FAKE_INIT_A: the status answered to a text ending in "#A"
    int version;                 // the channel's version afterwards
    Requests sent;               // the request codes the server received
    const char* init_text;       // the text of the last init request
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class Versions : public ServerStart, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(Versions, TheInitKeepsTheAgreedVersion) {
    const VersionCase& c = GetParam();
    if (c.marker != nullptr) std::ofstream(root_.path() / c.marker / "vproto") << "";
    if (c.server_version != nullptr) setenv("FAKE_VERSION", c.server_version, 1);
    if (c.refuse_marked != nullptr) setenv("FAKE_INIT_A", c.refuse_marked, 1);
    const int id = serverStart(TABLE_CISAM, "", nullptr, "DEMO");
    ASSERT_GT(id, 0) << Errmes;
    EXPECT_EQ(Errtvl, 0) << Errmes;
    const int pid = Srvpid[id];
    ASSERT_GT(pid, 0);
    EXPECT_EQ(getProtocolVersion(id), c.version);
    EXPECT_EQ(Com[id]->com_vh, c.version > 10 ? 2u : 1u);
    EXPECT_EQ(get_isinit(id), 1);
    EXPECT_EQ(closer(id, TABLE_CISAM), pid);
    const std::vector<Frame> got = frames(pid);
    Requests sent = c.sent;
    sent.push_back(8);
    EXPECT_EQ(requests(pid), sent);
    ASSERT_GE(got.size(), 2u);
    const Frame& init = got[got.size() - 2];
    EXPECT_EQ(init.code, 0);
    EXPECT_EQ(init.body[0], TABLE_CISAM);
    EXPECT_EQ(init.body[2], id);
    EXPECT_EQ(init.body[3], 1);  // the server memory size, big-endian
    EXPECT_EQ(init.body[6], 4);
    EXPECT_EQ(init.init_text(), c.init_text);
}

INSTANTIATE_TEST_SUITE_P(
    Connections, Versions,
    ::testing::Values(
        VersionCase{"NoMarkerTheMarkedInitGivesSix", nullptr, nullptr, nullptr, 6, {1}, "DEMO#A"},
        VersionCase{"NoMarkerARefusedMarkedInitGivesFive", nullptr, nullptr, "ff", 5, {1, 10, 1},
                    "DEMO"},
        VersionCase{"NoMarkerAPositiveStatusAlsoResends", nullptr, nullptr, "01", 5, {1, 1}, "DEMO"},
        VersionCase{"MarkerNegotiatesTheServersVersion", "tmp", "15", nullptr, 15, {22, 1}, "DEMO"},
        VersionCase{"MarkerKeepsTwentyOfANewerServer", "tmp", "25", nullptr, 20, {22, 1}, "DEMO"},
        VersionCase{"MarkerAtTheRootAlsoCounts", ".", "20", nullptr, 20, {22, 1}, "DEMO"},
        VersionCase{"MarkerWithAnOldServerKeepsTheShortHeader", "tmp", "9", nullptr, 9, {22, 1},
                    "DEMO"}),
    tvltest::case_name);

// --- Starting and reusing -----------------------------------------------------------------------

TEST_F(ServerStart, ASecondStartReusesTheChannelAndSendsNothing) {
    const int id = serverStart(TABLE_CISAM, "", nullptr, "DEMO");
    ASSERT_GT(id, 0) << Errmes;
    const int pid = Srvpid[id];
    EXPECT_EQ(serverStart(TABLE_CISAM, "", nullptr, "DEMO"), id);
    EXPECT_EQ(Srvpid[id], pid);
    EXPECT_EQ(closer(id, TABLE_CISAM), pid);
    EXPECT_EQ(requests(pid), (Requests{1, 8}));
    // closer leaves the pid and the slot in place.
    EXPECT_EQ(Srvpid[id], pid);
    EXPECT_NE(Com[id], nullptr);
}

// A started server that does not end after the end request is killed once the wait is over, and
// reaped: closing it never hangs.
TEST_F(ServerStart, AServerThatDoesNotEndIsKilledAfterTheWait) {
    const int id = serverStart(TABLE_CISAM, "", nullptr, "DEMO");
    ASSERT_GT(id, 0) << Errmes;
    const int server = Srvpid[id];
    const pid_t stuck = fork();
    ASSERT_GE(stuck, 0);
    if (stuck == 0) {
        signal(SIGTERM, SIG_IGN);
        for (;;) pause();
    }
    Srvpid[id] = stuck;
    EXPECT_EQ(closer(id, TABLE_CISAM), stuck);
    int status = 0;
    EXPECT_EQ(waitpid(stuck, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    Srvpid[id] = server;
    waitpid(server, &status, 0);
}

// A server that stops ends the wait at once: it is neither killed nor reaped.
TEST_F(ServerStart, AStoppedServerEndsTheWait) {
    const int id = serverStart(TABLE_CISAM, "", nullptr, "DEMO");
    ASSERT_GT(id, 0) << Errmes;
    const int server = Srvpid[id];
    const pid_t stopping = fork();
    ASSERT_GE(stopping, 0);
    if (stopping == 0) {
        raise(SIGSTOP);
        _exit(0);
    }
    Srvpid[id] = stopping;
    EXPECT_EQ(closer(id, TABLE_CISAM), stopping);
    EXPECT_EQ(trace().find("did not end"), std::string::npos);
    int status = 0;
    ASSERT_EQ(kill(stopping, SIGKILL), 0);
    EXPECT_EQ(waitpid(stopping, &status, 0), stopping);
    EXPECT_TRUE(WIFSIGNALED(status));
    Srvpid[id] = server;
    waitpid(server, &status, 0);
}

TEST_F(ServerStart, ThisMachinesConnectStringFollowsTheFolderAndIsMaskedInTheTrace) {
    setenv("CONNECTSTR", "scott/tiger", 1);
    const int id = serverStart(TABLE_ORA, "", "", "DEMO");
    ASSERT_GT(id, 0) << Errmes;
    const int pid = Srvpid[id];
    EXPECT_EQ(closer(id, TABLE_ORA), pid);
    const std::vector<Frame> got = frames(pid);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].init_text(), "DEMO$scott/tiger#A");
    const std::string t = trace();
    EXPECT_NE(t.find("serverStart : nap = DEMO$******"), std::string::npos) << t;
    EXPECT_EQ(t.find("tiger"), std::string::npos) << t;
}

struct FailedInitCase {
    const char* name;
    const char* status;  // the server's status byte to both inits, in hex
    int code;            // the engine error: 256 minus the status
};
void PrintTo(const FailedInitCase& c, std::ostream* os) { *os << c.name; }

class FailedInit : public ServerStart, public ::testing::WithParamInterface<FailedInitCase> {};

TEST_P(FailedInit, EndsAndReapsTheServerAndFreesItsChannel) {
    const FailedInitCase& c = GetParam();
    setenv("FAKE_INIT", c.status, 1);
    setenv("FAKE_ERRTEXT", "no database", 1);
    ASSERT_GT(tvltest::register_in_registry(root_.path(), 10), 0);
    const int before = gtnbcom();
    EXPECT_EQ(serverStart(TABLE_CISAM, "", nullptr, "DEMO"), -c.code);
    EXPECT_EQ(Errtvl, c.code);
    EXPECT_STREQ(Errmes, "no database");
    const int pid = Pidenf;
    ASSERT_GT(pid, 0);
    expect_dropped(pid, before);
    // The server's registry record went with it.
    EXPECT_TRUE(tvltest::registered_processes().empty());
    // The marked init, its error text, the plain init, its error text, then the end request.
    EXPECT_EQ(requests(pid), (Requests{1, 10, 1, 10, 8}));
    const std::string t = trace();
    const std::string failed = "Service 'C-ISAM SRV (2)' failed with error " +
                               std::to_string(c.code) + " (no database)";
    EXPECT_NE(t.find(failed), std::string::npos) << t;
    EXPECT_NE(t.find("serverSendInit failed with -" + std::to_string(c.code)), std::string::npos)
        << t;
}

INSTANTIATE_TEST_SUITE_P(Connections, FailedInit,
                         ::testing::Values(FailedInitCase{"E2", "e2", 30},
                                           FailedInitCase{"FF", "ff", 1},
                                           FailedInitCase{"Top80", "80", 128}),
                         tvltest::case_name);

// A server that also fails the error-text request gives its error without a text: no text is
// read after that status, so the channel stays in step and the start ends.
TEST_F(ServerStart, AFailedErrorTextRequestLeavesTheTextEmpty) {
    setenv("FAKE_INIT", "e2", 1);
    setenv("FAKE_ERRTEXT_STATUS", "e2", 1);
    const int before = gtnbcom();
    EXPECT_EQ(serverStart(TABLE_CISAM, "", nullptr, "DEMO"), -30);
    EXPECT_STREQ(Errmes, "");
    const int pid = Pidenf;
    ASSERT_GT(pid, 0);
    expect_dropped(pid, before);
    EXPECT_EQ(requests(pid), (Requests{1, 10, 1, 10, 8}));
}

// The database host's file server cannot be reached to read its connect string: the server
// started here for it is ended and reaped, and its channel freed.
TEST_F(ServerStart, AnUnreachableDatabaseHostDropsTheServerStartedForIt) {
    const int before = gtnbcom();
    EXPECT_LT(serverStart(TABLE_ORA, "", "127.0.0.1:1", "DEMO"), 0);
    EXPECT_NE(Errtvl, 0);
    const int pid = Pidenf;
    ASSERT_GT(pid, 0);
    expect_dropped(pid, before);
    EXPECT_EQ(requests(pid), (Requests{8}));
}

// The longest connection text (database host, listener service, folder, connect string, each up
// to 255 characters) goes whole, with its marker.
TEST_F(ServerStart, ALongConnectionTextKeepsItsMarker) {
    const int id = serverStart(TABLE_CISAM, "", nullptr, "DEMO");
    ASSERT_GT(id, 0) << Errmes;
    const int pid = Srvpid[id];
    const std::string text = std::string(255, 'h') + ":" + std::string(255, 's') + "@DEMO$" +
                             std::string(255, 'c');
    ASSERT_EQ(setProtocolVersion(id, 0), 0);
    EXPECT_EQ(serverSendInit(text.c_str(), id, TABLE_CISAM), 0) << Errmes;
    EXPECT_EQ(getProtocolVersion(id), 6);
    EXPECT_EQ(closer(id, TABLE_CISAM), pid);
    const std::vector<Frame> got = frames(pid);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].init_text(), text + "#A");
}

TEST_F(ServerStart, ANegativeTypeIsRefusedWithError50) {
    EXPECT_EQ(serverStart(0x90, "h", "d", "DEMO"), -50);
    EXPECT_STREQ(Errmes, "serverStart(h,d,DEMO) 144 unsupported type");
    EXPECT_EQ(Pidenf, 0);
}

TEST_F(ServerStart, AnUnknownTypeIsAskedOfTheChannelLayerWithoutService) {
    const int id = serverStart(7, "", nullptr, "DEMO");
    ASSERT_GT(id, 0) << Errmes;
    const int pid = Srvpid[id];
    EXPECT_EQ(Com[id]->com_abv.b[0], SERVICE_NONE);
    EXPECT_EQ(closer(id, 7), pid);
    // The service byte: service type 0 + 100 * security mode 1.
    EXPECT_EQ(tvltest::read_file(server_dir_ / (std::to_string(pid) + ".hello")), "64");
    EXPECT_EQ(frames(pid).front().body[0], 7);
    table_type_to_service_type.erase(7);
}

TEST_F(ServerStart, WithoutQormemTheInitIsError6) {
    ASSERT_NE(sysvar(17), nullptr);
    // A fresh system class without the variable.
    int v = 0;
    int s = 0;
    ASSERT_EQ(ini_var(&v, &s), 0) << Errmes;
    ASSERT_EQ(sysvar(17), nullptr);
    EXPECT_EQ(serverSendInit("DEMO", 1, TABLE_CISAM), -6);
    EXPECT_STREQ(Errmes, "Qormem");
}

TEST_F(ServerStart, CloseServersEndsEveryTableServerAndKeepsTheirRecords) {
    ASSERT_GT(tvltest::register_in_registry(root_.path(), 10), 0);
    const int a = serverStart(TABLE_CISAM, "", nullptr, "DEMO");
    const int b = serverStart(TABLE_ORA, "", nullptr, "DEMO");
    ASSERT_GT(a, 0) << Errmes;
    ASSERT_GT(b, 0) << Errmes;
    const int pa = Srvpid[a];
    const int pb = Srvpid[b];
    EXPECT_EQ(tvltest::registered_processes().size(), 2u);
    EXPECT_EQ(closeServers(), 0);
    EXPECT_EQ(requests(pa), (Requests{1, 8}));
    EXPECT_EQ(requests(pb), (Requests{1, 8}));
    EXPECT_EQ(frames(pb).back().body[0], TABLE_ORA);
    EXPECT_EQ(Srvpid[a], pa);
    EXPECT_NE(Com[b], nullptr);
    EXPECT_EQ(tvltest::registered_processes().size(), 2u);
    Srvpid[a] = Srvpid[b] = 0;  // reaped by closeServers
}

// --- The connection text ------------------------------------------------------------------------

struct TextCase {
    const char* name;
    const char* hapl;
    const char* dbhost;
    const char* listener;  // Tvlsrv
    const char* connect;
    const char* text;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ConnectionText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ConnectionText, NamesTheDatabaseHostFolderAndConnectString) {
    const TextCase& c = GetParam();
    setasr(c.listener);
    EXPECT_EQ(connection_text(c.hapl, c.dbhost, "DEMO", c.connect, false), c.text);
    const std::string masked = connection_text(c.hapl, c.dbhost, "DEMO", c.connect, true);
    if (c.connect[0] != 0) {
        EXPECT_EQ(masked.find(c.connect), std::string::npos) << masked;
    }
    setasr("");
}

INSTANTIATE_TEST_SUITE_P(
    Connections, ConnectionText,
    ::testing::Values(TextCase{"ListenerServiceAdded", "app", "dbh", "1234", "cs", "dbh:1234@DEMO$cs"},
                      TextCase{"PortKept", "app", "dbh:99", "1234", "cs", "dbh:99@DEMO$cs"},
                      TextCase{"NoListenerSetting", "app", "dbh", "", "cs", "dbh@DEMO$cs"},
                      TextCase{"ServerHostIsTheDatabaseHost", "dbh", "dbh", "1234", "cs", "DEMO$cs"},
                      TextCase{"NoDatabaseHost", "app", nullptr, "1234", "cs", "DEMO$cs"},
                      TextCase{"NoConnectString", "app", "dbh", "1234", "", "DEMO"}),
    tvltest::case_name);

// --- In-process servers -------------------------------------------------------------------------

class InternalServers : public ServerStart {
protected:
    void TearDown() override {
        // Every in-process channel lives in the one group "Fichiers Internes".
        uint32_t group = 0;
        for (int id = 1; id <= COM_IDS; ++id) {
            if (Com[id] == nullptr || Com[id]->com_mode != COM_MEMORY) continue;
            group = Com[id]->com_grp;
            Com[id] = nullptr;
        }
        if (group != 0) tvg_free(group);
        std::fill(std::begin(Iocbuf), std::end(Iocbuf), nullptr);
        ServerStart::TearDown();
    }
    // The channel of a table type's service on this machine, 0 when there is none.
    static int channel_of(int type) {
        int id = 0;
        return comSlot(service_of_table_type(type), 1, &id) == 1 ? id : 0;
    }
    static int groups_named(const char* name) {
        int n = 0;
        for (const s_grp& g : tvlcMem().groups)
            if ((g.flags & TVG_INUSE) != 0 && std::string(g.name) == name &&
                g.category == tvg::COMMUNICATIONS)
                ++n;
        return n;
    }
};

TEST_F(InternalServers, EveryInternalTypeGetsAnInitialisedChannelAndItsDrivers) {
    ASSERT_EQ(initializeAllInternalServices(), 0) << Errmes;
    EXPECT_EQ(groups_named("Fichiers Internes"), 1);
    for (int type : {TABLE_INTERNAL, TABLE_SYS, TABLE_VAR, TABLE_CISAM}) {
        const int id = channel_of(type);
        ASSERT_GT(id, 0) << type;
        EXPECT_EQ(Com[id]->com_mode, COM_MEMORY) << type;
        EXPECT_EQ(get_isinit(id), 1) << type;
    }
    EXPECT_EQ(Icomfs, channel_of(TABLE_CISAM));  // the last one set up
    // The open slot of the rows of types 0, 1, 3 and 6 holds a driver.
    for (int type : {TABLE_INTERNAL, TABLE_CISAM, TABLE_SYS, TABLE_VAR})
        EXPECT_NE(Trans_fn_fsrarq[type][2], fsr_f0(2)) << type;
    EXPECT_EQ(Trans_fn_fsrarq[TABLE_VAR][2], afd_handler(vtbopen));
    // A request on an in-process channel is answered by the dispatch.
    int version = 0;
    EXPECT_EQ(serverGetVersion(channel_of(TABLE_INTERNAL), TABLE_INTERNAL, &version), 0) << Errmes;
    EXPECT_EQ(version, 20);
}

TEST_F(InternalServers, ASecondServerOfOneTypeIsError26) {
    const int types[] = {TABLE_INTERNAL};
    ASSERT_EQ(initializeInternalServices(types, 1), 0) << Errmes;
    const int id = channel_of(TABLE_INTERNAL);
    ASSERT_GT(id, 0);
    const int buffers[2] = {Com[id]->com_reqin, Com[id]->com_ackin};
    EXPECT_EQ(initializeInternalServer(Com[id]->com_grp, buffers, TABLE_INTERNAL), -26);
    EXPECT_STREQ(Errmes, "initializeAllInternalServers");
    EXPECT_EQ(channel_of(TABLE_INTERNAL), id);
    EXPECT_NE(trace().find("initializeAllInternalServers(0) failed:-26"), std::string::npos);
}

// --- Table types ---------------------------------------------------------------------------------

TEST(TableTypes, SevenPairsAndAnUnknownTypeIsAddedWithoutServer) {
    const int expected[7] = {0, 2, 3, 4, 8, 10, 12};
    for (int type = 0; type < 7; ++type) EXPECT_EQ(service_of_table_type(type), expected[type]);
    EXPECT_EQ(table_type_to_service_type.size(), 7u);
    EXPECT_EQ(service_of_table_type(7), 0);
    EXPECT_EQ(table_type_to_service_type.count(7), 1u);
    table_type_to_service_type.erase(7);
}

}  // namespace
