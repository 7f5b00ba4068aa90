/*
 * Checks how the listener lives as a Windows service: which events reach the event log and with
 * what text, how the service main and its control handler report status, and how a connection's
 * socket is passed to the launcher on a command line. The fake Windows API records statuses,
 * events, started processes and closed sockets, and can be told to fail a call. Cases that need
 * fresh process-wide state, or that end the process, run in a child and bring their verdict back
 * as its exit status, with a different number for each failed check.
 */
#include "win/service.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "comm/service_port.h"
#include "foundation/errors.h"
#include "foundation/designation.h"
#include "support/catalogue_file.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "support/wait.h"
#include "win/counters.h"
#include "win/desktop.h"
#include "win/eventlog.h"
#include "win/launch.h"
#include "win/register.h"
#include "win/winapi_fake.h"

namespace {

namespace fake = tvltest::winfake;
using namespace tvl::win;

const std::string LEVEL_KEY =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";

// The event log is read once per process: its cases run in a child (tvltest::in_child), which
// ends with the count of events reported (or 255 when a check failed).
using tvltest::in_child;

// The number is stored as its four raw bytes. The explicit length is needed because a small value
// such as 2 contains zero bytes, at which a plain C string would end.
fake::reg_value level(uint32_t n) {
    return {"EventLogLevel", WIN_REG_DWORD, std::string(reinterpret_cast<const char*>(&n), 4)};
}

class Listener : public ::testing::Test {
protected:
    void SetUp() override {
        raz_err();
        fake::reset();
        register_windows_operations(fake::api());
        fake::fake().window_station.dacl = {{0, 0xF037F, fake::everyone_sid()}};
        // The message number is the low part of the event id: 0xC0000012 ends in 0x12, which is
        // 18, "no socket". An event whose number has no text here is dropped, so a new event used
        // in these tests needs its line too.
        tvltest::write_catalogue(root_.path(),
                                 {{6,
                                   {{16, "listening"},
                                    {17, "stopped"},
                                    {18, "no socket"},
                                    {19, "no accept"},
                                    {20, "no counters"}}},
                                  {13, {{26, "Internal error"}}}});
        selad(nullptr);  // the volumes of this installation
        setasr("5000");
    }
    // The desktop, the shared memory attachment and the name given to setasr outlive a test, so
    // they are undone here whether or not the test used them.
    void TearDown() override {
        close_listener_desktop();
        shdetach();
        setasr("tovrel");
        raz_err();
    }
    tvltest::TempRoot root_;
};

// ---- Event log

struct level_row {
    const char* name;
    bool key;
    std::vector<fake::reg_value> values;
    int events;
};

class EventLevels : public Listener, public ::testing::WithParamInterface<level_row> {};

TEST_P(EventLevels, FilterTheEvents) {
    const level_row& r = GetParam();
    // Three of the six reports are valid and the last three are dropped. Level 0 logs nothing,
    // level 1 logs the three, and level 2 adds the events for opening and closing the log, which
    // makes five. A higher level acts as 2. A missing key, a missing value or one that is not a
    // number acts as level 1.
    EXPECT_EQ(in_child([&] {
                  if (r.key) fake::fake().registry[LEVEL_KEY] = r.values;
                  if (evlopen("svc", "ENG") == nullptr) return 255;
                  const char* service[] = {"svc", "5000"};
                  const char* missing[] = {nullptr};
                  evlreport(EVENT_INFORMATION, EVENT_LISTENING, 1, service);
                  evlreport(EVENT_ERROR, EVENT_COUNTERS_FAILED, 0, nullptr);
                  evlreport(EVENT_ERROR, EVENT_SOCKET_FAILED, 2, service);
                  evlreport(EVENT_ERROR, EVENT_ACCEPT_FAILED, 1, missing);  // a string is missing
                  // The low part 0x15 is 21, one past the last text of the catalogue.
                  evlreport(EVENT_INFORMATION, 0x40000015, 0, nullptr);     // no catalogue text
                  evlreport(7, EVENT_LISTENING, 1, service);                // no such kind
                  evlclose();
                  if (!fake::open_handles().empty()) return 255;
                  return static_cast<int>(fake::fake().events.size());
              }),
              r.events);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EventLevels,
    ::testing::Values(level_row{"level_0", true, {level(0)}, 0},
                      level_row{"level_1", true, {level(1)}, 3},
                      level_row{"level_2", true, {level(2)}, 5},
                      level_row{"level_9", true, {level(9)}, 5},
                      level_row{"no_key", false, {}, 3},
                      level_row{"no_value", true, {}, 3},
                      level_row{"text_value", true, {fake::text_value("EventLogLevel", "0")}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Listener, EventsCarryTheCatalogueTextFirst) {
    EXPECT_EQ(in_child([] {
                  fake::fake().registry[LEVEL_KEY] = {level(2)};
                  if (evlopen("svc", "ENG") == nullptr) return 255;
                  const char* service[] = {"svc", "5000"};
                  evlreport(EVENT_INFORMATION, EVENT_LISTENING, 1, service);
                  evlreport(EVENT_ERROR, EVENT_SOCKET_FAILED, 2, service);
                  evlreport(EVENT_WARNING, EVENT_COUNTERS_FAILED, 0, nullptr);
                  evlclose();
                  const auto& e = fake::fake().events;
                  // The size is tested first, so the indexing after it cannot run past the end.
                  // The opening event comes first and the closing event last, with the three
                  // reports between them in call order.
                  const bool ok =
                      e.size() == 5 &&
                      e[0].strings == std::vector<std::string>{"An Tovrel application open the Event Log"} &&
                      e[0].id == EVENT_OPEN_CLOSE &&
                      e[1].strings == std::vector<std::string>{"listening", "svc"} && e[1].type == 4 &&
                      e[2].strings == std::vector<std::string>{"no socket", "svc", "5000"} &&
                      e[2].type == 1 && e[2].id == 0xC0000012 &&
                      e[3].strings == std::vector<std::string>{"no counters"} && e[3].type == 2 &&
                      e[4].strings == std::vector<std::string>{"An Tovrel application close the Event Log"};
                  for (const std::string& c : fake::calls_of("ReportEventA"))
                      if (c.find(",0,") == std::string::npos || c.find(",-,") == std::string::npos ||
                          c.substr(c.size() - 4) != ",0,-")
                          return 254;  // category 0, no user SID, no binary data
                  return ok ? 0 : 253;
              }),
              0);
}

TEST_F(Listener, EvlopenWithoutTheCatalogueGivesUpTheSource) {
    EXPECT_EQ(in_child([] {
                  // The script refuses only the first registration. That failure must leave the
                  // log unopened, so that the second evlopen can try again. The child's status is
                  // the number of handles left after evlclose, and 0 means that the source was
                  // given up.
                  fake::script("RegisterEventSourceA", {0, 5, ""});
                  if (evlopen("svc", nullptr) != nullptr) return 255;
                  // The source once registered, without a language.
                  if (evlopen("svc", nullptr) == nullptr || event_source() == nullptr) return 254;
                  evlclose();
                  return static_cast<int>(fake::open_handles().size());
              }),
              0);
}

// ---- Service shell

std::vector<std::string> Main_arguments;
size_t Statuses_at_main = 0;
int Main_result = 0;

int stand_in_main(int argc, char** argv, const char* service) {
    Main_arguments.assign(argv, argv + argc);
    Main_arguments.push_back(std::string("service=") + service);
    Statuses_at_main = fake::fake().statuses.size();
    return Main_result;
}

class ServiceShell : public Listener {
protected:
    void SetUp() override {
        Listener::SetUp();
        Main_arguments.clear();
        Main_result = 0;
        set_listener_main(stand_in_main);
    }
    void TearDown() override {
        set_listener_main(nullptr);
        Listener::TearDown();
    }
};

TEST_F(ServiceShell, RunningIsReportedBeforeTheListenerOpensAnything) {
    char name[] = "TovrelSvc";
    char opt[] = "-p5000";
    char* argv[] = {name, opt};
    ServiceMain(2, argv);
    // Exactly one status at this moment proves that RUNNING was reported before the listener main
    // began.
    EXPECT_EQ(Statuses_at_main, 1u);
    ASSERT_FALSE(fake::fake().statuses.empty());
    const service_status& s = fake::fake().statuses[0];
    EXPECT_EQ(s.type, 0x10u);
    EXPECT_EQ(s.state, WIN_SERVICE_RUNNING);
    EXPECT_EQ(s.controls_accepted, WIN_SERVICE_ACCEPT_STOP);
    EXPECT_EQ(s.check_point, 1u);
    EXPECT_EQ(s.wait_hint, 10000u);
    EXPECT_EQ(fake::fake().service_registered, "TovrelSvc");
    EXPECT_EQ(Main_arguments, (std::vector<std::string>{"TovrelSvc", "-p5000", "service=TovrelSvc"}));
    EXPECT_EQ(fake::calls_of("WSAStartup"), std::vector<std::string>{"257"});
    EXPECT_EQ(fake::calls_of("setsockopt").at(0),
              std::to_string(static_cast<long long>(WIN_INVALID_SOCKET)) + ",65535,28680,20000000");
    EXPECT_EQ(fake::fake().statuses.size(), 1u);  // a listener that ends with 0 reports nothing
}

TEST_F(ServiceShell, WithoutStartParametersTheProgramsArgumentsAreTaken) {
    char prog[] = "tvllistensvc";
    char opt[] = "-r";
    char key[] = "Acme/Prod";
    char* program[] = {prog, opt, key};
    // run_service must come first, because it keeps the program's arguments. ServiceMain falls
    // back on them when it gets only the service name. The first argument is then the program's
    // name, not the service's, and the service name is cut to 31 characters.
    run_service(3, program);
    EXPECT_EQ(fake::calls_of("StartServiceCtrlDispatcherA"), std::vector<std::string>{"Tovrel;"});
    char name[] = "A-service-name-longer-than-31-characters";
    char* argv[] = {name};
    ServiceMain(1, argv);
    EXPECT_EQ(Main_arguments, (std::vector<std::string>{"tvllistensvc", "-r", "Acme/Prod",
                                                         "service=A-service-name-longer-than-31-c"}));
    EXPECT_STREQ(service_name(), "A-service-name-longer-than-31-c");
}

TEST_F(ServiceShell, ADispatcherThatCannotStartIsAFailure) {
    char prog[] = "tvllistensvc";
    char* program[] = {prog};
    fake::script("StartServiceCtrlDispatcherA", {0, 1063, ""});  // not started as a service
    // The same Windows error comes back twice: positive as the result and negated in Errtvl.
    EXPECT_EQ(run_service(1, program), set_vstat1(1063));
    EXPECT_EQ(Errtvl, -set_vstat1(1063));
    EXPECT_STREQ(Errmes, "StartServiceCtrlDispatcherA");
}

TEST_F(ServiceShell, FailingListenerStopsTheServiceWithItsStatus) {
    // The desktop is opened beforehand only so that its closing can be seen in the call log: a
    // listener that fails must clean up as well as report STOPPED with its own status, here 138,
    // as exit code.
    ASSERT_EQ(opdesk(), 0);
    Main_result = 138;
    char name[] = "svc";
    char* argv[] = {name, name};
    ServiceMain(2, argv);
    ASSERT_EQ(fake::fake().statuses.size(), 2u);
    EXPECT_EQ(fake::fake().statuses[1].state, WIN_SERVICE_STOPPED);
    EXPECT_EQ(fake::fake().statuses[1].win32_exit_code, 138u);
    EXPECT_EQ(fake::fake().statuses[1].check_point, 0u);
    EXPECT_EQ(fake::calls_of("CloseDesktop"), std::vector<std::string>{"desk5000"});
}

TEST_F(ServiceShell, NoHandlerNoListener) {
    fake::script("RegisterServiceCtrlHandlerA", {0, 5, ""});
    char name[] = "svc";
    char* argv[] = {name, name};
    ServiceMain(2, argv);
    fake::script("SetServiceStatus", {0, 5, ""});
    ServiceMain(2, argv);
    EXPECT_TRUE(Main_arguments.empty());
}

// ServiceMain ends the process here, hence the child. An exit status keeps only eight bits, so
// 10091 arrives as 107. The 0 after the call would show that ServiceMain had returned instead.
TEST_F(ServiceShell, SocketStartFailureEndsTheProcessWithItsStatus) {
    for (const char* call : {"WSAStartup", "setsockopt"}) {
        EXPECT_EQ(in_child([&] {
                      fake::script(call, {10091, 0, ""});
                      char name[] = "svc";
                      char* argv[] = {name, name};
                      ServiceMain(2, argv);
                      return 0;
                  }),
                  10091 & 0xFF)
            << call;
    }
}

TEST_F(ServiceShell, ControlsAndTheStop) {
    EXPECT_EQ(in_child([] {
                  char name[] = "svc";
                  char* argv[] = {name, name};
                  Main_result = 0;
                  set_listener_main(stand_in_main);
                  ServiceMain(2, argv);
                  // Level 1 leaves out the opening event, so the stop is the only event to expect
                  // below. The level has to be in the registry before the log is opened.
                  fake::fake().registry[LEVEL_KEY] = {level(1)};
                  if (evlopen("svc", "ENG") == nullptr) return 255;
                  // These calls create the desktop, the shared memory and the handles whose
                  // release by the stop is checked at the end.
                  if (opdesk() != 0 || shattach(5000, "svc") != 0 || crshtvl(5000) != 0) return 254;
                  ServiceHandler(4);  // interrogate
                  auto& st = fake::fake().statuses;
                  if (st.back().state != WIN_SERVICE_RUNNING || st.back().wait_hint != 0) return 253;
                  // The stop goes through the handler that ServiceMain registered, not by a direct
                  // call, so the registration is tested as well.
                  fake::fake().service_handler(WIN_SERVICE_CONTROL_STOP);
                  const service_status& stop = st.back();
                  if (stop.state != WIN_SERVICE_STOPPED || stop.check_point != 1 ||
                      stop.wait_hint != 10000)
                      return 252;
                  const auto& e = fake::fake().events;
                  if (e.size() != 1 || e[0].id != EVENT_STOPPED ||
                      e[0].strings != std::vector<std::string>{"stopped", "svc"})
                      return 251;
                  // Reported before the clean-up: the stop status precedes the event.
                  const auto names = fake::call_names();
                  size_t stop_at = 0, event_at = 0;
                  // Keeps the last position of each name, so a status reported after the event
                  // would also fail the check.
                  for (size_t i = 0; i < names.size(); ++i) {
                      if (names[i] == "SetServiceStatus") stop_at = i;
                      if (names[i] == "ReportEventA") event_at = i;
                  }
                  if (stop_at > event_at) return 250;
                  if (!fake::fake().named.empty() || !fake::open_handles().empty()) return 249;
                  return 0;
              }),
              0);
}

// ---- Launcher start

TEST_F(Listener, LnchsrvStartsTheLauncherOnTheListenerDesktop) {
    const auto trace = tvltest::trace_into(root_.tmp() / "trace", tvl::log::GENERAL);
    ASSERT_EQ(opdesk(), 0);
    // The interrupted first call must be repeated with the same arguments, which is why the log
    // shows that option twice.
    fake::script("setsockopt", {-1, WIN_WSAEINTR, ""});
    lnchsrv(3, 7, "svc", "(client=host,port=50000,srv=5000)");
    ASSERT_EQ(fake::fake().processes.size(), 1u);
    const fake::started_process& p = fake::fake().processes[0];
    EXPECT_EQ(p.command_line,
              "tvllaunch b 7 7 3 (client=host,port=50000,srv=5000) svc WinSta0\\desk5000");
    EXPECT_EQ(p.flags, 0x30u);
    EXPECT_EQ(p.desktop, "WinSta0\\desk5000");
    EXPECT_TRUE(p.inherit);
    EXPECT_EQ(fake::calls_of("setsockopt"),
              (std::vector<std::string>{"7,6,1,01000000", "7,6,1,01000000", "7,65535,128,01000A00"}));
    // Once the launcher has been started with inherited handles, this side closes its own copy of
    // the socket. Of the handles only the desktop may stay open, so those of the new process must
    // be closed too.
    EXPECT_EQ(fake::fake().closed_sockets, std::vector<uintptr_t>{7});
    EXPECT_EQ(fake::open_handles(), std::vector<std::string>{"desktop"});
    const std::string text = tvltest::trace_text(trace);
    for (const char* line :
         {"arg[0]=b", "arg[1]=7", "arg[3]=3", "arg[4]=(client=host,port=50000,srv=5000)",
          "arg[5]=svc", "Prepare tvllaunch",
          "Command line : tvllaunch b 7 7 3 (client=host,port=50000,srv=5000) svc", "ok (4242)"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.find("arg[6]"), std::string::npos);
}

// A command line split into arguments as a Windows program's start-up code splits it.
std::vector<std::string> windows_arguments(const std::string& line) {
    // A backslash matters only before a double quote: three of them and a quote give one backslash
    // and a literal quote, while two and a quote give one backslash and open or close a quoted
    // part. A pair of quotes with nothing inside still starts an argument, so an empty field is
    // returned as an empty string and not lost.
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == line.size()) break;
        std::string a;
        bool quoted = false;
        for (; i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')); ++i) {
            size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
            if (i < line.size() && line[i] == '"') {
                a.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) a += '"';
                else quoted = !quoted;
            } else {
                a.append(backslashes, '\\');
                if (i == line.size()) break;
                // Skipping the backslashes has moved i past the loop's own test, so the end of the
                // line and an unquoted blank must be checked again before the character is added.
                if (!quoted && (line[i] == ' ' || line[i] == '\t')) break;
                a += line[i];
            }
        }
        out.push_back(a);
    }
    return out;
}

struct launch_row {
    const char* name;
    const char* service;
    const char* information;
};

class LaunchFields : public Listener, public ::testing::WithParamInterface<launch_row> {};

// Whatever the host name the client information carries, or the service name, each field
// reaches the launcher as one argument, unchanged.
TEST_P(LaunchFields, EachFieldStaysOneArgument) {
    const launch_row& r = GetParam();
    ASSERT_EQ(opdesk(), 0);
    lnchsrv(3, 7, r.service, r.information);
    ASSERT_EQ(fake::fake().processes.size(), 1u);
    // Comparing the split arguments, not the text of the line, leaves the way of quoting free. The
    // information comes before the service name, the reverse of lnchsrv's parameters.
    EXPECT_EQ(windows_arguments(fake::fake().processes[0].command_line),
              (std::vector<std::string>{"tvllaunch", "b", "7", "7", "3", r.information, r.service,
                                        "WinSta0\\desk5000"}))
        << fake::fake().processes[0].command_line;
}

// Two backslashes before a quote must be written as five and the quote: the reader halves them to
// two and takes the quote literally. Two at the end of a quoted field must be written as four, or
// they would escape the closing quote. An empty service needs a pair of quotes, or the desktop
// would move into its place.
INSTANTIATE_TEST_SUITE_P(
    Rows, LaunchFields,
    ::testing::Values(
        launch_row{"plain", "-", "(client=h,port=1,srv=2)"},
        launch_row{"blank_in_host", "-", "(client=evil host -x,port=1,srv=2)"},
        launch_row{"tab_in_host", "-", "(client=a\tb,port=1,srv=2)"},
        launch_row{"quote_in_host", "-", "(client=a\" \"b,port=1,srv=2)"},
        launch_row{"backslashes_before_quote", "-", "(client=a\\\\\" x,port=1,srv=2)"},
        launch_row{"trailing_backslashes", "-", "(client=a b\\\\"},
        launch_row{"blank_in_service", "my service", "(client=h,port=1,srv=2)"},
        launch_row{"empty_service", "", "(client=h,port=1,srv=2)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Listener, LnchsrvCutsFieldsAndLineAndOnlyTracesAFailedStart) {
    const auto trace = tvltest::trace_into(root_.tmp() / "trace", tvl::log::GENERAL);
    fake::script("CreateProcessA", {0, 2, ""});
    const std::string info(300, 'i');
    const std::string service(200, 's');
    lnchsrv(3, 9, service.c_str(), info.c_str());
    EXPECT_TRUE(fake::fake().processes.empty());
    EXPECT_EQ(fake::fake().closed_sockets, std::vector<uintptr_t>{9});
    const std::string line = fake::calls_of("CreateProcessA").at(0).substr(std::string("(null),").size());
    // Each field is cut to 127 characters and then the whole line to 255. The start takes 18
    // characters, the information 127 and a blank 1, so 109 characters of the service name remain
    // and the desktop has no room.
    EXPECT_EQ(line, ("tvllaunch b 9 9 3 " + std::string(127, 'i') + " " + std::string(127, 's'))
                        .substr(0, 255));
    // A failed start shows only in the trace, yet the socket has been closed all the same, as
    // checked above.
    EXPECT_NE(tvltest::trace_text(trace).find("Windows System Error 2"), std::string::npos);
}

TEST(Vershow, PrintsTheVersionAndACarriageReturn) {
    testing::internal::CaptureStdout();
    vershow("R096.004.00200");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "R096.004.00200\r\n");
}

}  // namespace
