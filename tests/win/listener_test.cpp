/*
 * Checks what listener_start sets up over a faked Windows API: the event source, the counter
 * sections and the desktop name, and what it returns or logs when a step fails. The fixture
 * prepares the fake and the message catalogue in the parent process. Each case then adds its own
 * environment, registry values or scripted answers inside a child and calls listener_start there,
 * so those changes end with the child.
 */
#include "win/listener.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "comm/service_port.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "support/catalogue_file.h"
#include "support/tmpdir.h"
#include "support/wait.h"
#include "win/counters.h"
#include "win/desktop.h"
#include "win/eventlog.h"
#include "win/register.h"
#include "win/winapi_fake.h"

namespace {

namespace fake = tvltest::winfake;
using namespace tvl::win;

// The event log is read once per process: each case runs in a child (tvltest::in_child), which
// ends with 0 when its checks hold, else the number of the first that failed.
using tvltest::in_child;

class ListenerStart : public ::testing::Test {
protected:
    // The catalogue entry written here is the text that CountersThatCannotBeClaimedAreReported
    // later expects inside the logged event.
    void SetUp() override {
        raz_err();
        fake::reset();
        register_windows_operations(fake::api());
        fake::fake().window_station.dacl = {{0, 0xF037F, fake::everyone_sid()}};
        tvltest::write_catalogue(root_.path(), {{6, {{20, "no counters"}}}});
        selad(nullptr);
        setasr("5000");  // the port the desktop is named after
    }
    // The name set in SetUp belongs to the parent process and outlives the case, so it is put back
    // here.
    void TearDown() override { setasr("tovrel"); }
    tvltest::TempRoot root_;
};

struct switch_case {
    const char* name;
    const char* perfcnt;  // null: not set
    bool one_shot;
    // One expected value serves four checks: the switch itself, the event source and both shared
    // sections go on or off together.
    bool on;
};

class PerfcntSwitch : public ListenerStart, public ::testing::WithParamInterface<switch_case> {};

TEST_P(PerfcntSwitch, DecidesEventLogAndCounters) {
    const switch_case& c = GetParam();
    EXPECT_EQ(in_child([&] {
                  if (c.perfcnt != nullptr) fake::fake().environment["PERFCNT"] = c.perfcnt;
                  listener_options o;
                  o.service = "svc";
                  o.port = 5000;
                  o.one_shot = c.one_shot;
                  if (listener_start(o) != 0) return 1;
                  if (listener_counters_on() != c.on) return 2;
                  // The comparison is inverted: with counters on the call list must not be empty,
                  // with counters off it must be.
                  if (fake::calls_of("RegisterEventSourceA").empty() == c.on) return 3;
                  if ((fake::section_bytes(PERF_SECTION) != nullptr) != c.on) return 4;
                  if ((fake::section_bytes("TVL5000") != nullptr) != c.on) return 5;
                  // The desktop is named in every row, whether counters are on or off.
                  if (std::string(listener_desktop()) != "WinSta0\\desk5000") return 6;
                  return 0;
              }),
              0);
}

// A value that is not a number counts as zero, and one_shot keeps the counters off even when
// PERFCNT is 1.
INSTANTIATE_TEST_SUITE_P(Cases, PerfcntSwitch,
                         ::testing::Values(switch_case{"unset", nullptr, false, false},
                                           switch_case{"zero", "0", false, false},
                                           switch_case{"reads_as_zero", "none", false, false},
                                           switch_case{"one", "1", false, true},
                                           switch_case{"one_shot", "1", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListenerStart, RegistryEnvironmentComesFirstAndDesktopFailureEndsIt) {
    EXPECT_EQ(in_child([] {
                  fake::fake().registry["HKEY_LOCAL_MACHINE\\Software\\Acme\\Prod"] = {
                      fake::text_value("PERFCNT", "1")};
                  // The scripted call returns 0 with error code 5, and listener_start must hand
                  // back that code as set_vstat1(5). The slash in "Acme/Prod" corresponds to the
                  // backslash in the registry key above.
                  fake::script("OpenDesktopA", {0, 5, ""});
                  listener_options o;
                  o.registry = "Acme/Prod";
                  o.port = 5000;
                  const int st = listener_start(o);
                  if (st != set_vstat1(5)) return 1;
                  if (!listener_counters_on()) return 2;  // PERFCNT came from the registry
                  // The switch is already on but no section exists, which fixes the order:
                  // settings are read first, the desktop is opened next, and counters are claimed
                  // only after that.
                  if (fake::section_bytes(PERF_SECTION) != nullptr) return 3;  // nothing claimed
                  return 0;
              }),
              0);
}

TEST_F(ListenerStart, CountersThatCannotBeClaimedAreReported) {
    EXPECT_EQ(in_child([] {
                  fake::fake().environment["PERFCNT"] = "1";
                  // Takes the mutex name of every slot, from MTXV1500 upwards, so listener_start
                  // finds none left to claim. It must still return 0 and leave exactly one event.
                  for (int i = 0; i < PERF_SLOTS; ++i)
                      fake::api()->CreateMutexA(nullptr, 0, ("MTXV150" + std::to_string(i)).c_str());
                  listener_options o;
                  o.service = "svc";
                  o.port = 5000;
                  if (listener_start(o) != 0) return 1;
                  const auto& e = fake::fake().events;
                  if (e.size() != 1 || e[0].id != EVENT_COUNTERS_FAILED ||
                      e[0].strings != std::vector<std::string>{"no counters"})
                      return 2;
                  return 0;
              }),
              0);
}

}  // namespace
