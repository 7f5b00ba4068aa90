// The service query tool as a real process: its usage, the answering server on a socket pair,
// the querying client against a scripted listener, and both sides end to end through the
// listener and the real launcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <regex>

#include "server/listen_fixture.h"

namespace {

// Started under a stand-in's name, this program plays that program and never reaches the tests.
[[maybe_unused]] const bool kStandIn = listentest::standin::run_if_named();

using namespace listentest;

const std::string PROBE = program("tvlprobe");
// The bytes each probe request begins with. The length and name of the variable follow, so the
// tests below add the size of that part to know how much to read.
const Bytes PROBE_USERS = bytes({0x6D}) + user_list("tvlprobe", "tvlprobe", "tvlprobe");

// The node name the probe connects to.
std::string node_name() {
    // The probe's error message contains this name, so the expected text is built from the same
    // system call and not from a lookup.
    utsname node{};
    uname(&node);
    return node.nodename;
}

// As a subreaper the test process inherits descendants whose parent has ended, such as those left
// by the launcher, and can stop and collect them after each test.
class Probe : public ::testing::Test {
protected:
    static void SetUpTestSuite() { become_subreaper(); }
    // Several tests end with their listener still running on purpose, and this is what stops it.
    void TearDown() override { stop_all_children(); }

    // Replaces the whole environment of the program. In `fds` each pair gives the descriptor
    // number in the child first and the one in the test second. All runs within one test write to
    // the same two files.
    pid_t run(std::vector<std::string> args, std::vector<std::string> environment,
              std::vector<std::pair<int, int>> fds = {}) {
        return spawn_program(PROBE, args, std::move(environment), std::move(fds), out_.string(),
                             err_.string());
    }

    // Has to stay ahead of the two paths, because members are initialised in order of declaration
    // and both paths are built from it.
    TempDir dir_{"tvlprobe"};
    fs::path out_ = dir_.path / "probe.out";
    fs::path err_ = dir_.path / "probe.err";
};

// ---- usage

struct UsageCase {
    const char* label;
    std::vector<std::string> args;
};
// The test framework finds this overload by name and prints the label in failure messages. Without
// it, it would dump the bytes of the structure.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.label; }

class Usage : public Probe, public ::testing::WithParamInterface<UsageCase> {};

// The usage goes to standard output, although the status is 1 even when help was asked for.
TEST_P(Usage, PrintsTheUsageAndEndsWithStatusOne) {
    pid_t pid = run(GetParam().args, environment_with({}));
    EXPECT_EQ(wait_child(pid), "exit 1");
    EXPECT_EQ(read_text(out_), "\nUsage : tvlprobe [VAR] Service\n");
}

// One or two arguments are a query, and four or five select the answering server, so the wrong
// counts are none, three, six and more. The remaining rows show that an option is refused in the
// first position and in the second.
INSTANTIATE_TEST_SUITE_P(
    ArgumentCounts, Usage,
    ::testing::Values(UsageCase{"None", {}}, UsageCase{"Three", {"a", "b", "c"}},
                      UsageCase{"Six", {"1", "2", "3", "4", "5", "6"}},
                      UsageCase{"Seven", {"1", "2", "3", "4", "5", "6", "7"}},
                      UsageCase{"Help", {"--help"}}, UsageCase{"ShortHelp", {"-h"}},
                      UsageCase{"Version", {"-V"}}, UsageCase{"OptionAfterVariable", {"TVLDIR", "-h"}}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- the answering server (started by the launcher with the listener's arguments)

struct AnswerCase {
    const char* label;
    // The length byte counts the bytes of the name that follow, including its zero if there is
    // one. A length of 0 asks for the default variable.
    Bytes request;                                  // name length and name
    std::vector<std::pair<std::string, std::string>> env;
    Bytes answer;                                   // N and the value
    bool five_arguments = false;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.label; }

class Answer : public Probe, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Answer, AnswersTheVariableOfItsEnvironmentThenCloses) {
    const AnswerCase& c = GetParam();
    int pair[2];
    // The write end of this pipe takes the place of the inherited listening socket. The server
    // closing it can be seen as an end of file on the read end, which a real listening socket
    // would not show.
    int fake_listening[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(pipe(fake_listening), 0);
    Fd mine(pair[0]), theirs(pair[1]), listening_read(fake_listening[0]),
        listening_write(fake_listening[1]);
    // The descriptor numbers among these arguments must agree with the mapping to 3 and 4 passed
    // to run() below.
    std::vector<std::string> args = {"3", "3", "4", "(client=localhost,port=4000,srv=1818)"};
    if (c.five_arguments) args.push_back("-");
    std::vector<std::pair<std::string, std::string>> changes = {{"TVLDIR", "/opt/tvl root"},
                                                                {"PROBE_TRACE", ""}};
    changes.insert(changes.end(), c.env.begin(), c.env.end());
    std::vector<std::string> environment = environment_with(changes);
    // Appended as a finished entry so that the variable is certain to exist with an empty value.
    // The answer then has length 1, whereas an unset variable gives 0.
    environment.push_back("EMPTYVAR=");
    pid_t pid = run(args, environment, {{3, pair[1]}, {4, fake_listening[1]}});
    // The test has to drop its own copies after the start. As long as it held them, neither the
    // pipe nor the socket would reach its end when the server closes, and the reads below would
    // wait in vain.
    theirs.reset();
    listening_write.reset();

    // The inherited listening socket is closed first, before any request arrives.
    EXPECT_TRUE(closed_without_data(listening_read.get(), 5000));
    // A wait of zero only looks: the server must still be there, waiting for its request.
    EXPECT_EQ(wait_child(pid, 0), "running");

    const auto sent = Clock::now();
    // read_all() below returns only when the server closes, so the time measured from here
    // includes the pause after the answer. The limit of 900 ms leaves a tenth of a second for
    // timer tolerance.
    put(mine.get(), c.request);
    EXPECT_EQ(hex(read_all(mine.get())), hex(c.answer));
    // One second after the answer both sockets are closed and the server ends.
    EXPECT_GE(Clock::now() - sent, milliseconds(900));
    EXPECT_EQ(wait_child(pid), "exit 0");
    EXPECT_EQ(read_text(err_), "");
}

// The announced length includes the terminating zero: "one" is sent as 4, the three letters and 0.
// An empty value is sent as 1 and 0.
Bytes answer_of(const std::string& value) {
    return be32(static_cast<uint32_t>(value.size() + 1)) + value + bytes({0});
}
// 300 characters, more than a single byte can count. The two halves differ, so a repeated or
// swapped piece would be noticed.
const std::string LONG_VALUE = std::string(150, 'a') + std::string(150, 'b');

// For the name without a zero, "ABCD" is also defined, so a server that looked past the three
// bytes could not pass by accident. In the next row the length is 6, but the name stops at its
// zero after "ABC" and "DE" is ignored.
INSTANTIATE_TEST_SUITE_P(
    Requests, Answer,
    ::testing::Values(
        AnswerCase{"DefaultIsTvldir", bytes({0}), {}, answer_of("/opt/tvl root")},
        AnswerCase{"NamedVariable", bytes({5}) + "PATH" + bytes({0}), {{"PATH", "/x/bin:/y"}},
                   answer_of("/x/bin:/y")},
        AnswerCase{"UnsetVariable", bytes({7}) + "NOTSET1" + bytes({0}), {}, be32(0)},
        AnswerCase{"EmptyValue", bytes({9}) + "EMPTYVAR" + bytes({0}), {}, answer_of("")},
        AnswerCase{"Value300", bytes({5}) + "LONG" + bytes({0}), {{"LONG", LONG_VALUE}},
                   be32(301) + LONG_VALUE + bytes({0})},
        // Without a terminator the name ends after n bytes: nothing past them is awaited.
        AnswerCase{"NameEndsAfterN", bytes({3}) + "ABC", {{"ABC", "one"}, {"ABCD", "two"}},
                   answer_of("one")},
        AnswerCase{"NameEndsAtItsZero", bytes({6}) + "ABC" + bytes({0}) + "DE",
                   {{"ABC", "one"}}, answer_of("one")},
        AnswerCase{"FiveArguments", bytes({0}), {}, answer_of("/opt/tvl root"), true}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- the querying client, against a scripted listener

// A listening socket on all addresses that plays the listener, launcher and server at once.
struct ScriptedListener {
    Fd sock{socket(AF_INET, SOCK_STREAM, 0)};
    int port = 0;
    // The port stays zero in the cleared address, so the system chooses a free one, which is then
    // read back. As the socket listens from here on, a probe may connect before serve() is called.
    // It listens on all addresses because the probe connects by node name, and that may resolve to
    // any local address.
    ScriptedListener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        bind(sock.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(sock.get(), 5);
        port = local_port(sock.get());
    }
    // Accepts the client, reads `expected` bytes (and any byte sent beyond them) and answers
    // `reply` (then closes).
    Bytes serve(size_t expected, const Bytes& reply) {
        // The limit of ten seconds keeps the test from hanging in accept() when the probe never
        // connects. The text returned then fails the comparison with the request.
        pollfd p{sock.get(), POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return "(no connection)";
        Fd client(accept(sock.get(), nullptr, nullptr));
        Bytes got = read_exact(client.get(), expected);
        // Waits briefly for one more byte. A request that is too long therefore comes back longer
        // than expected and does not pass unnoticed.
        got += read_exact(client.get(), 1, 200);
        put(client.get(), reply);
        return got;
    }
};

struct QueryCase {
    const char* label;
    std::string variable;  // empty: the default
    Bytes name;            // name length and name, as sent
    Bytes answer;          // after the pid
    std::string printed;
};
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.label; }

class Query : public Probe, public ::testing::WithParamInterface<QueryCase> {};

// The value comes from the scripted answer and not from the probe's own environment, so printing
// it proves that the answer was read.
TEST_P(Query, SendsTheProbeRequestAndPrintsTheValue) {
    const QueryCase& c = GetParam();
    ScriptedListener listener;
    std::vector<std::string> args;
    // The variable comes before the service, and for the default case the port is the only
    // argument.
    if (!c.variable.empty()) args.push_back(c.variable);
    args.push_back(std::to_string(listener.port));
    pid_t pid = run(args, environment_with({}));
    const Bytes request = PROBE_USERS + c.name;
    // The answer opens with a four-byte process id, which the probe has to read past without
    // printing it. The value's length and the value follow.
    const Bytes got = listener.serve(request.size(), be32(4242) + c.answer);
    EXPECT_EQ(hex(got), hex(request));
    EXPECT_EQ(wait_child(pid), "exit 0");
    EXPECT_EQ(read_text(out_), c.printed);
    EXPECT_EQ(read_text(err_), "");
}

// A value of 255 characters takes 256 bytes with its zero, one of 300 takes 301. A length with the
// top bit set counts as negative and is treated like an unset variable, with status 0. The name is
// cut at 254 so that name and zero make 255, the most its length byte can hold, and the printed
// name is cut as well.
INSTANTIATE_TEST_SUITE_P(
    Answers, Query,
    ::testing::Values(
        QueryCase{"Default", "", bytes({0}), answer_of("/opt/tvl"), "TVLDIR : /opt/tvl\n"},
        QueryCase{"Named", "PATH", bytes({5}) + "PATH" + bytes({0}), answer_of("/usr/bin"),
                  "PATH : /usr/bin\n"},
        QueryCase{"Unset", "NOPE", bytes({5}) + "NOPE" + bytes({0}), be32(0), "NOPE : \n"},
        QueryCase{"Value300GrowsTheArea", "V", bytes({2}) + "V" + bytes({0}),
                  be32(301) + LONG_VALUE + bytes({0}), "V : " + LONG_VALUE + "\n"},
        QueryCase{"Value255FitsTheArea", "V", bytes({2}) + "V" + bytes({0}),
                  answer_of(std::string(255, 'z')), "V : " + std::string(255, 'z') + "\n"},
        QueryCase{"NegativeLengthPrintsNothing", "V", bytes({2}) + "V" + bytes({0}),
                  be32(0x80000000u), "V : \n"},
        QueryCase{"NameCutAt254", std::string(300, 'N'),
                  bytes({255}) + std::string(254, 'N') + bytes({0}), answer_of("x"),
                  std::string(254, 'N') + " : x\n"}),
    [](const auto& info) { return std::string(info.param.label); });

struct FailureCase {
    const char* label;
    int cut;  // bytes of the answer sent before closing; -1: no listener at all
    std::string error;
    std::string cause;  // the second line, after "tvlprobe: "; "<port>" stands for the port
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class QueryFailure : public Probe, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(QueryFailure, ReportsTheStatusAndTheSystemErrorWithStatusOne) {
    const FailureCase& c = GetParam();
    // Stays empty for the case without a listener, so that nothing holds the port and the
    // connection is refused.
    std::optional<ScriptedListener> listener;
    int port = free_port();
    if (c.cut >= 0) {
        listener.emplace();
        port = listener->port;
    }
    pid_t pid = run({std::to_string(port)}, environment_with({}));
    if (listener) {
        const Bytes whole = be32(4242) + answer_of("/opt/tvl");
        // With no variable given, the name part of the request is a single zero byte, hence the 1.
        // serve() sends the first `cut` bytes of the answer and closes the connection on return.
        listener->serve(PROBE_USERS.size() + 1, whole.substr(0, static_cast<size_t>(c.cut)));
    }
    EXPECT_EQ(wait_child(pid), "exit 1");
    // The port is known only once the test runs, so the table holds a marker that is replaced
    // here.
    const std::string cause =
        std::regex_replace(c.cause, std::regex("<port>"), std::to_string(port));
    EXPECT_EQ(read_text(err_), "\ntvlprobe : Tovrel error -138, System Error " + c.error +
                                   "\ntvlprobe: " + cause + "\n");
    EXPECT_EQ(read_text(out_), "");
}

// A cut at 0 ends before the process id and one at 4 right after it. A cut at 10 leaves the id,
// the length and two bytes of the value. In all three the probe reports the early end as
// ECONNRESET.
INSTANTIATE_TEST_SUITE_P(
    Ends, QueryFailure,
    ::testing::Values(FailureCase{"NoListener", -1, std::to_string(ECONNREFUSED),
                                  "cannot reach the listener of " + node_name() +
                                      " on port <port>: " + strerror(ECONNREFUSED)},
                      FailureCase{"ClosedWithoutReply", 0, std::to_string(ECONNRESET),
                                  strerror(ECONNRESET)},
                      FailureCase{"ClosedAfterThePid", 4, std::to_string(ECONNRESET),
                                  strerror(ECONNRESET)},
                      FailureCase{"ClosedInTheValue", 10, std::to_string(ECONNRESET),
                                  strerror(ECONNRESET)}),
    [](const auto& info) { return std::string(info.param.label); });

// The number of the system error is left open here, so only the start and the end of the message
// are compared.
TEST_F(Probe, UnknownServiceNameIsReportedWithStatusOne) {
    pid_t pid = run({"no-such-tvl-service"}, environment_with({}));
    EXPECT_EQ(wait_child(pid), "exit 1");
    EXPECT_THAT(read_text(err_), ::testing::StartsWith("\ntvlprobe : Tovrel error -138, System Error "));
    EXPECT_THAT(read_text(err_),
                ::testing::EndsWith("\ntvlprobe: unknown service: no-such-tvl-service\n"));
}

// The announced length is bounded before the area grows: a peer cannot make the probe allocate
// what it likes.
TEST_F(Probe, AnswerLongerThanTheBoundIsRefused) {
    // The announced length is 1048577, one more than the bound, and only three bytes follow it.
    // The refusal must therefore come from the length alone. The request is three bytes longer
    // than its fixed part: the length 2, "V" and a zero.
    ScriptedListener listener;
    pid_t pid = run({"V", std::to_string(listener.port)}, environment_with({}));
    listener.serve(PROBE_USERS.size() + 3, be32(4242) + be32((1u << 20) + 1) + "abc");
    EXPECT_EQ(wait_child(pid), "exit 1");
    EXPECT_EQ(read_text(err_),
              "tvlprobe: an answer of 1048577 bytes is refused (at most 1048576)\n");
    EXPECT_EQ(read_text(out_), "");
}

// ---- end to end: tvlprobe -> tvllisten -> tvllaunch -> tvlprobe

struct RoadCase {
    const char* label;
    std::vector<std::string> variable;  // the optional first argument
    std::string printed;                // "<port>" and "<root>" stand for the listener's
};
void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.label; }

// The real listener and launcher on a free port, with the built programs first on PATH.
class Road : public Probe {
protected:
    void SetUp() override {
        if (!built("tvllaunch")) GTEST_SKIP() << "tvllaunch is not built";
        if (!built("tvllisten")) GTEST_SKIP() << "tvllisten is not built";
    }
    // Starts the listener with the settings the tests rely on, followed by those of the caller,
    // and returns once its port accepts connections. It also sets port_, which is 0 until then, so
    // tests read it only afterwards.
    pid_t start_listener(std::vector<std::pair<std::string, std::string>> more = {}) {
        // TVLDIR and PROBE300 are set here for the listener, while the probes run without these
        // settings. A probe that prints them must have received them through the service.
        std::vector<std::pair<std::string, std::string>> env = {
            {"PATH", path_}, {"TVLDIR", dir_.path.string()}, {"PROBE300", LONG_VALUE},
            {"NOTSET_PROBE", ""}, {"TVLRSN", ""}, {"TVLSMD", ""}};
        env.insert(env.end(), more.begin(), more.end());
        port_ = free_port();
        Spawn s;
        s.argv = {program("tvllisten"), "-s", std::to_string(port_)};
        s.env = environment_with(env);
        s.err_path = (dir_.path / "listener.err").string();
        const pid_t listener = spawn(s);
        EXPECT_TRUE(wait_listening(port_));
        return listener;
    }

    const std::string path_ = BIN_DIR + ":/usr/bin:/bin";
    int port_ = 0;
};

class ProbeRoad : public Road, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(ProbeRoad, ProbeThroughTheListenerShowsTheServiceEnvironment) {
    const RoadCase& c = GetParam();
    const std::string path = path_;
    pid_t listener = start_listener();
    const int port = port_;

    std::vector<std::string> args = c.variable;
    args.push_back(std::to_string(port));
    pid_t pid = run(args, environment_with({}));
    EXPECT_EQ(wait_child(pid), "exit 0") << read_text(err_)
                                         << read_text(dir_.path / "listener.err");
    std::string expected = c.printed;
    // The markers "<root>" and "<path>" are both six characters long, which is the length replaced
    // here and below.
    if (const size_t at = expected.find("<root>"); at != std::string::npos)
        expected.replace(at, 6, dir_.path.string());
    if (const size_t at = expected.find("<path>"); at != std::string::npos)
        expected.replace(at, 6, path);
    EXPECT_EQ(read_text(out_), expected);
    // One served request must not end the listener.
    EXPECT_EQ(wait_child(listener, 0), "running");
}

INSTANTIATE_TEST_SUITE_P(
    Variables, ProbeRoad,
    ::testing::Values(RoadCase{"Tvldir", {}, "TVLDIR : <root>\n"},
                      RoadCase{"Path", {"PATH"}, "PATH : <path>\n"},
                      RoadCase{"Unset", {"NOTSET_PROBE"}, "NOTSET_PROBE : \n"},
                      RoadCase{"Value300", {"PROBE300"}, "PROBE300 : " + LONG_VALUE + "\n"}),
    [](const auto& info) { return std::string(info.param.label); });

// A burst of clients arriving together is queued by the listening socket, not refused: every
// probe of the burst is answered.
TEST_F(Road, BurstOfSimultaneousProbesIsServedWhole) {
    // All probes are started before the first one is waited for, so their connections pile up at
    // the listening socket.
    constexpr int BURST = 200;
    // The start-up limits are set above the burst: what is measured here is the socket's queue.
    pid_t listener = start_listener({{"TVLLISTEN_MAX_STARTUPS", std::to_string(2 * BURST)},
                                     {"TVLLISTEN_PER_SOURCE_STARTUPS", std::to_string(2 * BURST)}});
    std::vector<pid_t> probes;
    for (int i = 0; i < BURST; ++i)
        probes.push_back(run({std::to_string(port_)}, environment_with({})));
    int answered = 0;
    // The long limit leaves room for a slow machine, where the last probes of the burst have to
    // wait for all the others.
    for (pid_t& probe : probes) answered += wait_child(probe, 60000) == "exit 0" ? 1 : 0;
    EXPECT_EQ(answered, BURST) << read_text(err_);
    const std::string printed = read_text(out_);
    size_t lines = 0;
    // All probes write to one file, so the answers are counted by their label. The first search
    // also requires the listener's own directory as the value, and starting one character further
    // on each time moves past the match just counted.
    for (size_t at = printed.find("TVLDIR : " + dir_.path.string() + "\n"); at != std::string::npos;
         at = printed.find("TVLDIR : ", at + 1))
        ++lines;
    EXPECT_EQ(lines, static_cast<size_t>(BURST));
    EXPECT_EQ(wait_child(listener, 0), "running");
}

}  // namespace
