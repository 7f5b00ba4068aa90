// The listener daemon: its shared pieces (client information text, "-o" option, version text,
// time stamps), then the built program as a real process on a loopback port, first with
// stand-ins for the launcher and the file server, then end to end with the real launcher, file
// server and a real account.
#include "server/listen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <regex>
#include <set>

#include "foundation/strings.h"
#include "foundation/version.h"
#include "server/listen_fixture.h"

namespace {

// Started under a stand-in's name, this program plays that program and never reaches the tests.
[[maybe_unused]] const bool kStandIn = listentest::standin::run_if_named();

using namespace listentest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// ---- client information text

struct InfoCase {
    const char* label;
    std::string host;
    int port;
    int service;
    std::string expected;  // empty: checked by form only
};
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.label; }

class ClientInformation : public ::testing::TestWithParam<InfoCase> {};

TEST_P(ClientInformation, HasTheLauncherFormWithinItsArgumentSize) {
    const InfoCase& c = GetParam();
    const std::string info = client_information(c.host, c.port, c.service);
    if (!c.expected.empty()) {
        EXPECT_EQ(info, c.expected);
    }
    EXPECT_LE(info.size(), static_cast<size_t>(LISTEN_ARG_MAX));
    // The launcher and the servers read it back with gtinfo: host, then the service port.
    char host[256] = "";
    char service[256] = "";
    gtinfo(info.c_str(), host, service);
    EXPECT_EQ(std::string(service), std::to_string(c.service));
    const std::string expected_host = c.host.empty() ? "?" : c.host;
    EXPECT_THAT(expected_host, StartsWith(host));
    EXPECT_THAT(info, ::testing::EndsWith(",port=" + std::to_string(c.port) +
                                          ",srv=" + std::to_string(c.service) + ")"));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ClientInformation,
    ::testing::Values(
        InfoCase{"Address", "10.1.2.3", 50000, 1818, "(client=10.1.2.3,port=50000,srv=1818)"},
        InfoCase{"Name", "localhost", 1, 65535, "(client=localhost,port=1,srv=65535)"},
        InfoCase{"NotConvertible", "", 4000, 1818, "(client=?,port=4000,srv=1818)"},
        InfoCase{"NotIPv4", "-", 4000, 1818, "(client=-,port=4000,srv=1818)"},
        InfoCase{"LongestHostThatFits", std::string(127 - 30, 'h'), 12345, 23456,
                 "(client=" + std::string(97, 'h') + ",port=12345,srv=23456)"},
        InfoCase{"HostOf255IsShortened", std::string(255, 'n'), 65535, 65535,
                 "(client=" + std::string(127 - 30, 'n') + ",port=65535,srv=65535)"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- "-o" option text

struct FsrvCase {
    const char* label;
    std::string option;
    int descriptor;
    std::string text;
};
void PrintTo(const FsrvCase& c, std::ostream* os) { *os << c.label; }

class FsrvOption : public ::testing::TestWithParam<FsrvCase> {};

TEST_P(FsrvOption, SplitsTheDescriptorFromTheText) {
    const FsrvCase& c = GetParam();
    const fsrv_option o = parse_fsrv_option(c.option.c_str());
    EXPECT_EQ(o.descriptor, c.descriptor);
    EXPECT_EQ(o.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FsrvOption,
    ::testing::Values(FsrvCase{"DescriptorAndText", "5:7", 5, "7"},
                      FsrvCase{"TextAlone", "7", -1, "7"},
                      FsrvCase{"SecondColonStaysInText", "12:a:b", 12, "a:b"},
                      FsrvCase{"EmptyText", "5:", 5, ""},
                      FsrvCase{"NoNumberBeforeColon", "x:7", -1, "x:7"},
                      FsrvCase{"ColonFirst", ":7", -1, ":7"},
                      FsrvCase{"TextCutAt255", "3:" + std::string(300, 't'), 3,
                               std::string(255, 't')}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- version text and time stamps

TEST(Version, SelectorsGiveTheTextTheNumberGroupsAndTheRevision) {
    char area[256];
    const std::string number = TVL_VERSION_NUMBER;
    const std::string text = version(area, sizeof area, 0);
    EXPECT_TRUE(std::regex_match(text, std::regex("Version [A-Z][0-9]{3}\\.[0-9]{3}\\.[0-9]{5} - "
                                                  "SHA=[0-9a-f]{40}")))
        << text;
    const struct {
        int selector;
        std::string expected;
    } cases[] = {{1, number.substr(0, 4)},
                 {2, number.substr(0, 8)},
                 {3, number},
                 {9, text.substr(text.size() - 40)}};
    for (const auto& c : cases) {
        area[0] = 'x';
        area[1] = '\0';
        EXPECT_EQ(std::string(version(area, sizeof area, c.selector)), c.expected) << c.selector;
    }
    for (int other : {4, 8, 10, -1}) {
        strcpy(area, "kept");
        EXPECT_STREQ(version(area, sizeof area, other), "kept") << other;
    }
    // A small area holds the start of the text, terminated.
    char small[9];
    EXPECT_EQ(std::string(version(small, sizeof small, 0)), "Version ");
}

TEST(TimeStamp, HasTheDateTheMillisecondsAndTheYear) {
    EXPECT_TRUE(std::regex_match(
        time_stamp(),
        std::regex(" [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{1,3} "
                   "[0-9]{4}\n")))
        << time_stamp();
}

// ---- the program

const std::string LISTENER = program("tvllisten");

class Listener : public ::testing::Test {
protected:
    static void SetUpTestSuite() { become_subreaper(); }
    void TearDown() override { stop_all_children(); }

    // Environment of a listener: stand-ins first on PATH unless `real` asks for the built
    // launcher and file server first.
    std::vector<std::string> env(std::vector<std::pair<std::string, std::string>> changes = {},
                                 bool real = false) {
        const std::string stand = stand_.bin.string();
        std::vector<std::pair<std::string, std::string>> all = {
            {"PATH", real ? BIN_DIR + ":" + stand + ":/usr/bin:/bin"
                          : stand + ":" + BIN_DIR + ":/usr/bin:/bin"},
            {"TVLSTUB_RECORDS", stand_.records.string()},
            {"TVLDIR", root_.path.string()},
            {"TVLRSN", ""},
            {"TVLRUA", ""},
            {"TVLLISTEN_TRACE", ""},
            {"TVLLAUNCH_TRACE", ""},
            {"TVLSMD", ""}};
        for (auto& c : changes) all.push_back(std::move(c));
        return environment_with(all);
    }

    // Starts the listener with the arguments; standard output and error go to out_ and err_.
    pid_t start(std::vector<std::string> args, std::vector<std::string> environment,
                std::vector<std::pair<int, int>> fds = {}) {
        return spawn_program(LISTENER, args, std::move(environment), std::move(fds), out_.string(),
                             err_.string());
    }

    // Starts a listener on a free port and waits until it accepts connections.
    pid_t start_on_port(std::vector<std::string> environment, std::vector<std::string> more = {}) {
        port_ = free_port();
        std::vector<std::string> args = {"-s", std::to_string(port_)};
        args.insert(args.end(), more.begin(), more.end());
        pid_t pid = start(args, std::move(environment));
        EXPECT_TRUE(wait_listening(port_)) << read_text(err_);
        return pid;
    }

    TempDir root_{"tvlroot"};
    StandIns stand_;
    fs::path out_ = root_.path / "listener.out";
    fs::path err_ = root_.path / "listener.err";
    int port_ = 0;
};

// ---- options

struct OptionCase {
    const char* label;
    std::vector<std::string> args;
    std::string status;
    bool usage;  // else the version line
};
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.label; }

class Options : public Listener, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(Options, UsageOrVersionOnStandardOutput) {
    const OptionCase& c = GetParam();
    pid_t pid = start(c.args, env());
    EXPECT_EQ(wait_child(pid), c.status);
    char text[256];
    const std::string expected =
        c.usage ? "Usage :\n" + LISTENER + " [[-s] {nom service | numero service }]\n"
                : std::string(version(text, sizeof text, 0)) + "\n";
    EXPECT_EQ(read_text(out_), expected);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, Options,
    ::testing::Values(OptionCase{"UnknownOption", {"-x"}, "exit 1", true},
                      OptionCase{"RegistryKey", {"-r", "k"}, "exit 1", true},
                      OptionCase{"CounterSet", {"-e", "x"}, "exit 1", true},
                      OptionCase{"QuestionMark", {"-?"}, "exit 1", true},
                      OptionCase{"Positional", {"1818"}, "exit 1", true},
                      OptionCase{"PositionalAfterService", {"-s", "1818", "extra"}, "exit 1", true},
                      OptionCase{"VersionWithPositional", {"-V", "extra"}, "exit 1", true},
                      OptionCase{"MissingArgument", {"-s"}, "exit 1", true},
                      OptionCase{"Version", {"-V"}, "exit 0", false},
                      OptionCase{"VersionAfterIgnoredOptions",
                                 {"-v", "-l", std::string(300, 'l'), "-V"}, "exit 0", false}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- the launcher's argument vector (launcher stand-in)

struct VectorCase {
    const char* label;
    std::string rsn;   // TVLRSN ("" unset)
    std::string host;  // expected client host
};
void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.label; }

class ArgumentVector : public Listener, public ::testing::WithParamInterface<VectorCase> {};

TEST_P(ArgumentVector, LauncherGetsTheSocketTheListeningSocketAndTheClientInformation) {
    const VectorCase& c = GetParam();
    const pid_t listener = start_on_port(env({{"TVLRSN", c.rsn}}));
    Fd client = connect_to(port_);
    ASSERT_GE(client.get(), 0);
    const std::vector<Record> records = stand_.wait("tvllaunch");
    ASSERT_EQ(records.size(), 1u);
    Record r = records[0];

    EXPECT_EQ(r["argc"], "8");
    EXPECT_EQ(r["argv0"], "tvllaunch");
    EXPECT_EQ(r["argv1"], "b");
    EXPECT_EQ(r["argv2"], r["argv3"]);
    EXPECT_NE(r["argv4"], r["argv2"]);
    EXPECT_EQ(r["argv5"], "(client=" + c.host + ",port=" + std::to_string(local_port(client.get())) +
                              ",srv=" + std::to_string(port_) + ")");
    EXPECT_EQ(r["argv6"], "-");
    EXPECT_EQ(r["argv7"], "-");
    // Argument 2 is this very connection, with no delay and a 10-second linger; argument 4 the
    // listening socket.
    EXPECT_EQ(r["sock.peerport"], std::to_string(local_port(client.get())));
    EXPECT_EQ(r["sock.nodelay"], "1");
    EXPECT_EQ(r["sock.linger"], "1,10");
    EXPECT_EQ(r["listen.listening"], "1");
    // A child of the listener, children reaped by the system, nothing blocked, SIGTERM its own.
    EXPECT_EQ(r["ppid"], std::to_string(listener));
    EXPECT_EQ(r["sigchld"], "ignored");
    EXPECT_EQ(r["sigterm"], "default");
    EXPECT_EQ(r["sighup"], "default");
    EXPECT_EQ(r["blocked"], "0");

    // The launcher holds the only copy of the connection: when it ends, the client sees the end.
    put(client.get(), "ping");
    EXPECT_EQ(read_exact(client.get(), 4), "ping");
    shutdown(client.get(), SHUT_WR);
    EXPECT_TRUE(closed_without_data(client.get()));
}

INSTANTIATE_TEST_SUITE_P(
    ReverseLookup, ArgumentVector,
    ::testing::Values(VectorCase{"AddressWithTvlrsn", "1", "127.0.0.1"},
                      VectorCase{"NameWithoutTvlrsn", "", "localhost"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Listener, EveryConnectionGetsItsOwnLauncherAndTheListenerGoesOn) {
    pid_t listener = start_on_port(env());
    std::vector<Fd> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(connect_to(port_));
    const std::vector<Record> records = stand_.wait("tvllaunch", 3);
    ASSERT_EQ(records.size(), 3u);
    std::set<std::string> pids;
    std::set<std::string> peers;
    for (Record r : records) {
        pids.insert(r["pid"]);
        peers.insert(r["sock.peerport"]);
    }
    EXPECT_EQ(pids.size(), 3u);
    EXPECT_EQ(peers.size(), 3u);
    for (Fd& c : clients) {
        put(c.get(), "x");
        EXPECT_EQ(read_exact(c.get(), 1), "x");
    }
    EXPECT_EQ(wait_child(listener, 0), "running");
}

// Every trace record of a file, counted.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}
std::string traces(const fs::path& dir) {
    std::string all;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path().extension() == ".tra") all += read_text(entry.path());
    return all;
}

TEST_F(Listener, LauncherThatCannotStartClosesTheConnectionAndTheListenerGoesOn) {
    fs::create_directory(root_.path / "tmp");
    stand_.remove("tvllaunch");
    pid_t listener = start_on_port(env({{"PATH", stand_.bin.string()}, {"TVLLISTEN_TRACE", "512"}}));
    for (int i = 0; i < 2; ++i) {
        Fd client = connect_to(port_);
        ASSERT_GE(client.get(), 0);
        EXPECT_TRUE(closed_without_data(client.get()));
    }
    EXPECT_EQ(wait_child(listener, 0), "running");
    kill(listener, SIGTERM);
    EXPECT_EQ(wait_child(listener), "exit 15");
    // The failed child traces the error once; it does not write the listener's pending records.
    const std::string trace = traces(root_.path / "tmp");
    EXPECT_EQ(count(trace, "<channel 512>erreur " + std::to_string(ENOENT) + "\n"), 2u) << trace;
    EXPECT_EQ(count(trace, "Prepare tvllaunch"), 2u) << trace;
    EXPECT_EQ(count(trace, "started "), 1u) << trace;
    // Each failed start is said on standard error, so that someone sees why clients are refused.
    const std::string line =
        "tvllisten: cannot start tvllaunch: " + std::string(strerror(ENOENT)) + "\n";
    EXPECT_EQ(read_text(err_), line + line);
}

TEST_F(Listener, TraceRecordsTheStartTheArgumentsAndTheLauncher) {
    fs::create_directory(root_.path / "tmp");
    pid_t listener = start_on_port(env({{"TVLLISTEN_TRACE", "512"}, {"TVLRSN", "1"}}));
    Fd client = connect_to(port_);
    const std::vector<Record> records = stand_.wait("tvllaunch");
    ASSERT_EQ(records.size(), 1u);
    Record r = records[0];
    kill(listener, SIGTERM);
    EXPECT_EQ(wait_child(listener), "exit 15");

    const std::string trace = traces(root_.path / "tmp");
    char text[256];
    const std::vector<std::string> expected = {
        "<channel 512>started " + LISTENER + " " + version(text, sizeof text, 0) + "\n",
        "<channel 512>Connection on...\n",
        "<channel 512>Reception ok\nStart DNS resolution at  ",
        "<channel 512>Resolution result : 127.0.0.1 at  ",
        "<channel 512>arg[0]=b\n",
        "<channel 512>arg[1]=" + r["argv2"] + "\n",
        "<channel 512>arg[2]=" + r["argv3"] + "\n",
        "<channel 512>arg[3]=" + r["argv4"] + "\n",
        "<channel 512>arg[4]=" + r["argv5"] + "\n",
        "<channel 512>arg[5]=-\n",
        "<channel 512>Prepare tvllaunch\n",
        "<channel 512>ok (" + r["pid"] + ")\n"};
    size_t at = 0;
    for (const std::string& part : expected) {
        const size_t found = trace.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << "\nin:\n" << trace;
        at = found + part.size();
    }
    // Each record once: the child does not write the parent's pending records again.
    EXPECT_EQ(trace.find("Prepare tvllaunch", at), std::string::npos) << trace;
}

// ---- signals and detaching

struct SignalCase {
    const char* label;
    int signal;
    std::string status;  // of the listener
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.label; }

class Signals : public Listener, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(Signals, EndTheListenerButNotTheServersItStarted) {
    const SignalCase& c = GetParam();
    pid_t listener = start_on_port(env({{"TVLRUA", "1"}}));
    Fd client = connect_to(port_);
    ASSERT_EQ(stand_.wait("tvllaunch").size(), 1u);

    kill(listener, c.signal);
    EXPECT_EQ(wait_child(listener, c.status == "running" ? 500 : 10000), c.status);
    // The established connection still answers.
    put(client.get(), "still");
    EXPECT_EQ(read_exact(client.get(), 5), "still");
    if (c.status == "running") return;
    // The port is free again while the server lives: a new listener binds it.
    pid_t again = start({"-s", std::to_string(port_)}, env({{"TVLRUA", "1"}}));
    EXPECT_TRUE(wait_listening(port_)) << read_text(err_);
    EXPECT_EQ(wait_child(again, 0), "running");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Signals,
    ::testing::Values(SignalCase{"Term", SIGTERM, "exit 15"},
                      SignalCase{"Hangup", SIGHUP, "exit 1"},
                      SignalCase{"InterruptIgnored", SIGINT, "running"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Listener, DetachedListenerLeadsANewSessionAndListens) {
    const int port = free_port();
    pid_t parent = start({"-d", "-s", std::to_string(port)}, env());
    EXPECT_EQ(wait_child(parent, 5000), "exit 0");
    ASSERT_TRUE(wait_listening(port));
    // The child came to this process when its parent ended.
    pid_t child = -1;
    for (pid_t pid : children_of(getpid()))
        if (proc_comm(pid) == "tvllisten") child = pid;
    ASSERT_GT(child, 0);
    const auto st = proc_stat(child);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->session, child);
    Fd client = connect_to(port);
    EXPECT_EQ(stand_.wait("tvllaunch").size(), 1u);
    kill(child, SIGTERM);
    EXPECT_EQ(wait_child(child), "exit 15");
}

// ---- "-o": one file server

struct FsrvStartCase {
    const char* label;
    std::string option;
    std::string fd5;  // in the file server
};
void PrintTo(const FsrvStartCase& c, std::ostream* os) { *os << c.label; }

class FsrvStart : public Listener, public ::testing::WithParamInterface<FsrvStartCase> {};

TEST_P(FsrvStart, StartsTheFileServerWithTheTextAndEnds) {
    const FsrvStartCase& c = GetParam();
    int held[2];
    ASSERT_EQ(pipe(held), 0);
    Fd read_end(held[0]), write_end(held[1]);
    pid_t listener = start({"-o", c.option}, env(), {{5, held[0]}});
    EXPECT_EQ(wait_child(listener), "exit 0");
    const std::vector<Record> records = stand_.wait("tvlfilesrv");
    ASSERT_EQ(records.size(), 1u);
    Record r = records[0];
    EXPECT_EQ(r["argc"], "2");
    EXPECT_EQ(r["argv0"], "tvlfilesrv");
    EXPECT_EQ(r["argv1"], "7");
    EXPECT_EQ(r["fd5"], c.fd5);
    EXPECT_EQ(r["sigchld"], "ignored");
    EXPECT_TRUE(stand_.all("tvllaunch").empty());
}

TEST_F(Listener, FsrvOptionWithoutTheFileServerEndsWithStatusOneAndTheCause) {
    stand_.remove("tvlfilesrv");
    pid_t listener = start({"-o", "7"}, env({{"PATH", stand_.bin.string()}}));
    EXPECT_EQ(wait_child(listener), "exit 1");
    EXPECT_EQ(read_text(err_),
              "tvllisten: cannot start tvlfilesrv: " + std::string(strerror(ENOENT)) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Texts, FsrvStart,
                         ::testing::Values(FsrvStartCase{"ClosesTheNamedDescriptor", "5:7", "closed"},
                                           FsrvStartCase{"TextAloneClosesNothing", "7", "open"}),
                         [](const auto& info) { return std::string(info.param.label); });

// The device and inode of a pipe, as /proc shows a descriptor on it.
std::string pipe_name(int fd) {
    struct stat st {};
    fstat(fd, &st);
    return "pipe:[" + std::to_string(st.st_ino) + "]";
}
std::vector<std::string> descriptor_targets(pid_t pid) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        out.push_back(fs::read_symlink(entry.path(), ec).string());
    return out;
}

TEST_F(Listener, FsrvOptionStartsARealFileServerThatAnswersOnItsOwnPort) {
    if (!built("tvlfilesrv")) GTEST_SKIP() << "tvlfilesrv is not built";
    fs::create_directory(root_.path / "tmp");
    int held[2];
    int notice[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(notice), 0);
    Fd held_read(held[0]), held_write(held[1]), notice_read(notice[0]), notice_write(notice[1]);
    pid_t listener = start({"-o", "5:7"}, env({}, true), {{5, held[0]}, {7, notice[1]}});
    EXPECT_EQ(wait_child(listener), "exit 0");
    notice_write.reset();

    const Bytes port_notice = read_exact(notice_read.get(), 3);
    ASSERT_EQ(port_notice.size(), 3u);
    EXPECT_EQ(port_notice[0], 0x02);
    const int port = (static_cast<unsigned char>(port_notice[1]) << 8) |
                     static_cast<unsigned char>(port_notice[2]);
    Fd client = connect_to(port);
    ASSERT_GE(client.get(), 0);
    put(client.get(), bytes({0x6A, 0x00}));
    const Bytes pid_reply = read_exact(client.get(), 4);
    ASSERT_EQ(pid_reply.size(), 4u);
    const pid_t server = static_cast<pid_t>(read_be32(pid_reply));
    EXPECT_GT(server, 0);
    put(client.get(), VERSION_REQUEST);
    EXPECT_EQ(hex(read_exact(client.get(), 5)), hex(VERSION_REPLY));
    // The descriptor named before the colon never reached the server.
    EXPECT_THAT(descriptor_targets(server), ::testing::Not(::testing::Contains(pipe_name(held[0]))));
    put(client.get(), END_REQUEST);
    EXPECT_EQ(hex(read_exact(client.get(), 1)), hex(bytes({0})));
}

// ---- end to end: listener, real launcher, real server

class EndToEnd : public Listener {
protected:
    void SetUp() override {
        if (!built("tvllaunch")) GTEST_SKIP() << "tvllaunch is not built";
        if (!built("tvlfilesrv")) GTEST_SKIP() << "tvlfilesrv is not built";
        fs::create_directory(root_.path / "tmp");
        fs::permissions(root_.path / "tmp", fs::perms::all | fs::perms::sticky_bit);
    }
};

TEST_F(EndToEnd, AccountGetsItsOwnFileServerThroughTheLauncher) {
    if (geteuid() != 0) GTEST_SKIP() << "needs the superuser for a real account";
    Account account;
    ASSERT_TRUE(account.ready());
    pid_t listener = start_on_port(env({}, true));
    Fd client = connect_to(port_);
    put(client.get(), bytes({0x6A}) + user_list(account.name, account.name, account.password));
    const Bytes reply = read_exact(client.get(), 4);
    ASSERT_EQ(reply.size(), 4u) << read_text(err_);
    ASSERT_NE(hex(reply), "ff ff ff ff ") << read_text(err_);
    const pid_t server = static_cast<pid_t>(read_be32(reply));

    EXPECT_THAT(proc_status(server, "Uid"), StartsWith(std::to_string(account.uid) + "\t"));
    // The pid comes just before the launcher's child becomes the server; then the launcher ends
    // and the server's parent is not the listener (it came to this process).
    const auto until = Clock::now() + milliseconds(5000);
    while ((proc_comm(server) != "tvlfilesrv" ||
            (proc_stat(server) && proc_stat(server)->ppid != getpid())) &&
           Clock::now() < until)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(proc_comm(server), "tvlfilesrv");
    ASSERT_TRUE(proc_stat(server).has_value());
    EXPECT_NE(proc_stat(server)->ppid, listener);
    EXPECT_EQ(proc_stat(server)->ppid, getpid());

    put(client.get(), VERSION_REQUEST);
    EXPECT_EQ(hex(read_exact(client.get(), 5)), hex(VERSION_REPLY));
    put(client.get(), END_REQUEST);
    EXPECT_EQ(hex(read_exact(client.get(), 1)), hex(bytes({0})));
    EXPECT_EQ(wait_child(listener, 0), "running");
    EXPECT_GE(connect_to(port_).get(), 0);
}

// Live launchers among the listener's children.
int launchers_of(pid_t listener) {
    int n = 0;
    for (pid_t pid : children_of(listener)) {
        const auto st = proc_stat(pid);
        if (st && st->state != 'Z' && proc_comm(pid) == "tvllaunch") ++n;
    }
    return n;
}

// Connections that send nothing get a launcher each up to the start-up limit, and are closed at
// once above it; the launchers end at their handshake deadline with the error record, and a
// real client is then served while the idle connections are still held.
TEST_F(EndToEnd, IdleConnectionsCannotPileUpLaunchers) {
    constexpr int IDLE = 100;
    constexpr int LIMIT = 20;
    pid_t listener =
        start_on_port(env({{"TVLLISTEN_MAX_STARTUPS", std::to_string(LIMIT)},
                           {"TVLLISTEN_PER_SOURCE_STARTUPS", std::to_string(LIMIT)},
                           {"TVLLAUNCH_HANDSHAKE_TIMEOUT", "5"},
                           {"TVLLISTEN_TRACE", "512"}},
                          true));
    std::vector<Fd> idle;
    for (int i = 0; i < IDLE; ++i) {
        idle.push_back(connect_to(port_));
        ASSERT_GE(idle.back().get(), 0) << i;
    }

    // Each idle connection ends either at once with nothing (closed by the listener) or with
    // the launcher's error record; the launchers alive meanwhile are counted.
    std::vector<Bytes> received(IDLE);
    std::vector<bool> ended(IDLE, false);
    int most_launchers = 0;
    const auto until = Clock::now() + milliseconds(30000);
    while (std::count(ended.begin(), ended.end(), false) > 0 && Clock::now() < until) {
        most_launchers = std::max(most_launchers, launchers_of(listener));
        std::vector<pollfd> waiting;
        std::vector<int> index;
        for (int i = 0; i < IDLE; ++i)
            if (!ended[i]) {
                waiting.push_back({idle[i].get(), POLLIN, 0});
                index.push_back(i);
            }
        if (poll(waiting.data(), waiting.size(), 100) <= 0) continue;
        for (size_t k = 0; k < waiting.size(); ++k) {
            if (waiting[k].revents == 0) continue;
            char buf[512];
            const ssize_t n = read(waiting[k].fd, buf, sizeof buf);
            if (n > 0)
                received[index[k]].append(buf, static_cast<size_t>(n));
            else
                ended[index[k]] = true;
        }
    }
    int refused = 0;
    int timed_out = 0;
    const Bytes record = bytes({0xFF, 0xFF, 0xFF, 0xFF, 22}) + be32(ETIMEDOUT) +
                         std::string("handshake timeout\0", 18);
    for (int i = 0; i < IDLE; ++i) {
        if (!ended[i]) continue;
        if (received[i].empty()) ++refused;
        if (received[i] == record) ++timed_out;
    }
    EXPECT_LE(most_launchers, LIMIT);
    EXPECT_EQ(refused, IDLE - LIMIT);
    EXPECT_EQ(timed_out, LIMIT);

    // No launcher is left, and a real client is served while the idle connections are held.
    const auto gone = Clock::now() + milliseconds(10000);
    while (launchers_of(listener) > 0 && Clock::now() < gone)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(launchers_of(listener), 0);
    Fd client = connect_to(port_);
    put(client.get(), bytes({0x6D}) + user_list("tvlprobe", "tvlprobe", "tvlprobe") + bytes({0}));
    ASSERT_EQ(read_exact(client.get(), 4).size(), 4u) << read_text(err_);
    const std::string value = root_.path.string();
    EXPECT_EQ(hex(read_exact(client.get(), 4 + value.size() + 1)),
              hex(be32(static_cast<uint32_t>(value.size() + 1)) + value + std::string(1, '\0')));
    EXPECT_EQ(wait_child(listener, 0), "running");
    EXPECT_NE(traces(root_.path / "tmp")
                  .find("Connection from 127.0.0.1 closed: 20 launchers in their handshake (the limit)"),
              std::string::npos);
}

// A connection to the listener from `from`, made to that same address (so that the launcher
// takes it for a client of this host); invalid on failure.
Fd connect_from(const char* from, int port) {
    Fd s(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    if (bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fd();
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fd();
    return s;
}

// With the default limits, 200 idle connections from one address get that address's share of
// launchers (10) and no more; a client from another address is served while they are all held
// and long before their handshake deadline.
TEST_F(EndToEnd, OneAddressGetsOnlyItsShareOfStartups) {
    constexpr int IDLE = 200;
    constexpr int SHARE = 10;
    pid_t listener = start_on_port(env({{"TVLLAUNCH_HANDSHAKE_TIMEOUT", "600"}}, true));
    std::vector<Fd> idle;
    for (int i = 0; i < IDLE; ++i) {
        idle.push_back(connect_to(port_));
        ASSERT_GE(idle.back().get(), 0) << i;
    }
    // The listener has judged every idle connection once all but the share are closed.
    int most_launchers = 0;
    std::vector<bool> closed(IDLE, false);
    EXPECT_TRUE(tvltest::wait_until([&] {
        most_launchers = std::max(most_launchers, launchers_of(listener));
        for (int i = 0; i < IDLE; ++i) {
            if (closed[i]) continue;
            pollfd p{idle[i].get(), POLLIN, 0};
            char c;
            if (poll(&p, 1, 0) == 1 && read(idle[i].get(), &c, 1) <= 0) closed[i] = true;
        }
        return std::count(closed.begin(), closed.end(), true) == IDLE - SHARE;
    }, 30000));
    EXPECT_EQ(std::count(closed.begin(), closed.end(), true), IDLE - SHARE);
    most_launchers = std::max(most_launchers, launchers_of(listener));
    EXPECT_LE(most_launchers, SHARE);

    // The other address may meet a random early drop (the count stands at the start mark): a
    // real client tries again.
    Bytes answer;
    for (int attempt = 0; attempt < 20 && answer.size() < 4; ++attempt) {
        Fd client = connect_from("127.0.0.2", port_);
        ASSERT_GE(client.get(), 0);
        put(client.get(), bytes({0x6D}) + user_list("tvlprobe", "tvlprobe", "tvlprobe") + bytes({0}));
        answer = read_exact(client.get(), 4);
        if (answer.size() < 4) continue;
        const std::string value = root_.path.string();
        EXPECT_EQ(hex(read_exact(client.get(), 4 + value.size() + 1)),
                  hex(be32(static_cast<uint32_t>(value.size() + 1)) + value + std::string(1, '\0')));
    }
    EXPECT_EQ(answer.size(), 4u) << read_text(err_);
    // The idle ones still hold their launchers: the client was not let in by a deadline.
    EXPECT_EQ(launchers_of(listener), SHARE);
    EXPECT_EQ(wait_child(listener, 0), "running");
}

class EngineVector : public EndToEnd, public ::testing::WithParamInterface<VectorCase> {};

TEST_P(EngineVector, EngineReceivesItsOptionAndTheFourListenerArguments) {
    if (geteuid() != 0) GTEST_SKIP() << "needs the superuser for a real account";
    const VectorCase& c = GetParam();
    Account account;
    ASSERT_TRUE(account.ready());
    start_on_port(env({{"TVLRSN", c.rsn}}, true));
    Fd client = connect_to(port_);
    put(client.get(), bytes({107}) + user_list(account.name, account.name, account.password));
    const Bytes reply = read_exact(client.get(), 4);
    ASSERT_EQ(reply.size(), 4u) << read_text(err_);
    ASSERT_NE(hex(reply), "ff ff ff ff ") << read_text(err_);

    const std::vector<Record> records = stand_.wait("tovrel");
    ASSERT_EQ(records.size(), 1u) << read_text(err_);
    Record r = records[0];
    EXPECT_EQ(r["pid"], std::to_string(read_be32(reply)));
    EXPECT_EQ(r["uid"], std::to_string(account.uid));
    EXPECT_EQ(r["argc"], "6");
    EXPECT_EQ(r["argv0"], "tovrel");
    EXPECT_EQ(r["argv1"], "-c");
    EXPECT_EQ(r["argv2"], r["argv3"]);
    EXPECT_EQ(r["sock.peerport"], std::to_string(local_port(client.get())));
    EXPECT_EQ(r["listen.listening"], "1");
    EXPECT_EQ(r["argv5"], "(client=" + c.host + ",port=" + std::to_string(local_port(client.get())) +
                              ",srv=" + std::to_string(port_) + ")");
}

INSTANTIATE_TEST_SUITE_P(
    ReverseLookup, EngineVector,
    ::testing::Values(VectorCase{"AddressWithTvlrsn", "1", "127.0.0.1"},
                      VectorCase{"NameWithoutTvlrsn", "", "localhost"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(EndToEnd, ProbeRequestFromAnotherAddressIsClosedWithoutReply) {
    start_on_port(env({}, true));
    Fd client = connect_to(port_, "127.0.0.2");
    ASSERT_GE(client.get(), 0);
    put(client.get(), bytes({0x6D}) + user_list("tvlprobe", "tvlprobe", "tvlprobe") + bytes({0}));
    EXPECT_TRUE(closed_without_data(client.get()));
    EXPECT_TRUE(wait_text(err_, "Cauthentify : distant request is rejected")) << read_text(err_);
}

}  // namespace
