/*
 * Runs the listener and launcher counters against a fake Windows API whose named sections and
 * mutexes are shared by several simulated processes. Listeners attach with shattach and crshtvl,
 * which write records into the sections; launchers pick a record with gtslot and add to its
 * failure count with majmxconnect. The tests read the raw section bytes back through small
 * decoding helpers, so they check the shared layout and not only return codes. The fixture swaps
 * the counters state whenever the running process changes. The fake's own lists of handles, calls
 * and bad releases then show whether each path cleaned up.
 */
#include "win/counters.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/errors.h"
#include "win/register.h"
#include "win/winapi_fake.h"

namespace {

namespace fake = tvltest::winfake;
using namespace tvl::win;

// Reads four bytes, lowest first: 88 13 00 00 gives 0x1388, which is 5000. Each byte is widened to
// uint32_t before the shift, since a plain byte would be promoted to signed int and shifting it by
// 24 could reach the sign bit. The caller must keep at + 3 inside the vector.
uint32_t u32(const std::vector<unsigned char>& b, size_t at) {
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
           (uint32_t{b[at + 3]} << 24);
}
// Takes a fixed field of n bytes and cuts it at the first NUL. A field filled to the end has no
// NUL; find then gives npos and all n bytes are kept.
std::string text_at(const std::vector<unsigned char>& b, size_t at, size_t n) {
    std::string t(reinterpret_cast<const char*>(b.data()) + at, n);
    return t.substr(0, t.find('\0'));
}
// Stops at the first unit whose two bytes are both zero, or after the given number of units. Only
// the low byte of each unit is kept, so the result is right for ASCII names only.
std::string units_at(const std::vector<unsigned char>& b, size_t at, size_t units) {
    std::string t;
    for (size_t i = 0; i < units && (b[at + 2 * i] | b[at + 2 * i + 1]) != 0; ++i)
        t += static_cast<char>(b[at + 2 * i]);
    return t;
}
// Returns a copy, so a record taken before a process switch can be compared with a later one. The
// section must exist, because the pointer to its bytes is used directly.
std::vector<unsigned char> record(int i) {
    const auto* g = fake::section_bytes(PERF_SECTION);
    return std::vector<unsigned char>(g->begin() + PERF_SLOT_SIZE * i,
                                      g->begin() + PERF_SLOT_SIZE * (i + 1));
}

// Listeners and launchers as processes of the fake sharing its named objects; each process's
// counters state is kept aside while another one runs.
class SharedCounters : public ::testing::Test {
protected:
    void SetUp() override {
        raz_err();
        fake::reset();
        register_windows_operations(fake::api());
        // Both states outlive a test, so they are emptied here; otherwise a test would start with
        // handles from the fake as it was before the reset.
        listener_state() = {};
        launcher_state() = {};
    }
    // Detaches both roles whichever the test used, so both calls must cope with having nothing
    // attached. Only the process running last is detached.
    void TearDown() override {
        shdetach();
        launcher_detach();
        raz_err();
    }
    // Runs as process p with its own counters state.
    void as_process(int p) {
        // The live state is stored under the process now running and the saved state of p takes
        // its place; a process seen for the first time gets an empty one. p must differ from the
        // running process, or its live state would be replaced by an older copy.
        saved_listener_[fake::fake().process] = std::exchange(listener_state(), saved_listener_[p]);
        saved_launcher_[fake::fake().process] = std::exchange(launcher_state(), saved_launcher_[p]);
        // Changed last, because the old number is the key under which both states were just saved.
        fake::fake().process = p;
    }
    size_t handles_of(int p) {
        size_t n = 0;
        for (const auto& [h, named] : fake::fake().named) n += named.process == p ? 1 : 0;
        return n;
    }
    void expect_no_bad_release() { EXPECT_TRUE(fake::fake().bad_releases.empty()); }

    std::map<int, listener_counters> saved_listener_;
    std::map<int, launcher_counters> saved_launcher_;
};

TEST_F(SharedCounters, FirstListenerCreatesAndNumbersBothSections) {
    ASSERT_EQ(shattach(5000, "C:\\Program Files\\tvl\\TvlListenSvc.EXE"), 0) << Errmes;
    ASSERT_EQ(crshtvl(5000), 0) << Errmes;
    const auto* g = fake::section_bytes(PERF_SECTION);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->size(), 1120u);
    for (int i = 0; i < PERF_SLOTS; ++i) {
        const auto r = record(i);
        EXPECT_EQ(u32(r, PERF_INDEX), static_cast<uint32_t>(i));
        EXPECT_EQ(text_at(r, PERF_MUTEX_NAME, 16), "MTXV150" + std::to_string(i));
    }
    const auto r = record(0);
    EXPECT_EQ(r[PERF_ACTIVE], 1);
    EXPECT_EQ(u32(r, PERF_PORT), 5000u);
    EXPECT_EQ(u32(r, PERF_COUNT), 0u);
    EXPECT_EQ(u32(r, PERF_FAILED), 0u);
    EXPECT_EQ(u32(r, PERF_TICK), 123456u);
    // The directory and the extension are dropped from the program name, and the extension is
    // recognised in capitals too.
    EXPECT_EQ(units_at(r, PERF_PROGRAM, 32), "TvlListenSvc");
    EXPECT_EQ(record(1)[PERF_ACTIVE], 0);

    const auto* port = fake::section_bytes("TVL5000");
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(port->size(), 0x3400u);
    for (int i : {0, 1, 255}) {
        EXPECT_EQ(u32(*port, PORT_SLOT_SIZE * i + PORT_INDEX), static_cast<uint32_t>(i));
        EXPECT_EQ(text_at(*port, PORT_SLOT_SIZE * i + PORT_MUTEX_NAME, 40),
                  "MTX" + std::to_string(i) + ".5000");
    }
    // Everyone's rights on both sections and all three mutexes.
    for (const char* key : {"section:TVLLISTEN_PERF_DATAV150", "mutex:TVLLISTEN_PERF_DATA_MUTEXV150",
                            "mutex:MTXV1500", "section:TVL5000", "mutex:MUTV1505000"}) {
        const auto& dacl = fake::fake().named_security[key].dacl;
        ASSERT_EQ(dacl.size(), 2u) << key;
        EXPECT_EQ(dacl[1].sid, fake::everyone_sid()) << key;
        // rfind with position 0 tests for a prefix: keys starting with "section" expect the first
        // mask, the mutex keys the second.
        EXPECT_EQ(dacl[1].mask, std::string(key).rfind("section", 0) == 0 ? 0xF001Fu : 0x1F0001u)
            << key;
    }
    expect_no_bad_release();

    shdetach();
    EXPECT_EQ(handles_of(1), 0u);
    EXPECT_EQ(fake::section_bytes(PERF_SECTION), nullptr);  // removed with its last handle
    EXPECT_TRUE(fake::fake().double_closes.empty());
}

TEST_F(SharedCounters, SecondListenerLeavesTheOtherRecordsUntouched) {
    ASSERT_EQ(shattach(5000, "tvllisten"), 0);
    const auto first = record(0);
    as_process(2);
    ASSERT_EQ(shattach(5001, "other.exe"), 0);
    EXPECT_EQ(record(0), first);
    EXPECT_EQ(u32(record(1), PERF_PORT), 5001u);
    EXPECT_EQ(units_at(record(1), PERF_PROGRAM, 32), "other");
    expect_no_bad_release();
}

TEST_F(SharedCounters, RecordOfADeadListenerIsClaimedAgain) {
    ASSERT_EQ(shattach(5000, "tvllisten"), 0);
    as_process(2);
    ASSERT_EQ(shattach(5001, "tvllisten"), 0);
    fake::end_process(1);  // its record stays marked active, its mutex is gone
    // The dead process must not come back with its old handles, so the state saved by the switch
    // to process 2 is dropped as well.
    saved_listener_.erase(1);
    EXPECT_EQ(record(0)[PERF_ACTIVE], 1);
    as_process(3);
    // Record 0 is chosen although it is still marked active, so a claim depends on the record's
    // mutex and not on the flag.
    ASSERT_EQ(shattach(5002, "tvllisten"), 0);
    EXPECT_EQ(listener_state().record, 0);
    EXPECT_EQ(u32(record(0), PERF_PORT), 5002u);
    expect_no_bad_release();
}

TEST_F(SharedCounters, AllTenRecordsInUse) {
    std::vector<win_handle> holders;
    // The mutexes are created without being owned; that their names exist is enough to make the
    // records count as taken.
    for (int i = 0; i < PERF_SLOTS; ++i)
        holders.push_back(fake::api()->CreateMutexA(nullptr, 0, ("MTXV150" + std::to_string(i)).c_str()));
    EXPECT_EQ(shattach(5000, "tvllisten"), -26);
    EXPECT_STREQ(Errmes, "shattach");
    // The holders belong to process 1 too, so they must be closed before its handles are counted.
    for (win_handle h : holders) fake::api()->CloseHandle(h);
    shdetach();
    EXPECT_EQ(handles_of(1), 0u);
    expect_no_bad_release();
}

TEST_F(SharedCounters, PortSectionHeldByAnOldProcessFails) {
    ASSERT_EQ(crshtvl(5000), 0);
    as_process(2);
    EXPECT_LT(crshtvl(5000), 0);
    EXPECT_STREQ(Errmes, "crshtvl");
    EXPECT_EQ(handles_of(2), 0u);
}

TEST_F(SharedCounters, LauncherCountsRefusedConnectionsOnItsListenersRecord) {
    ASSERT_EQ(shattach(5000, "a"), 0);
    as_process(2);
    ASSERT_EQ(shattach(5001, "b"), 0);
    as_process(3);
    fake::fake().environment["PERFCNT"] = "1";
    EXPECT_EQ(chkperf(), 0);
    EXPECT_TRUE(launcher_state().on);
    ASSERT_EQ(gtslot(5001), 0);
    EXPECT_EQ(launcher_state().record, 1);
    EXPECT_EQ(majmxconnect(), 0);
    EXPECT_EQ(majmxconnect(), 0);
    EXPECT_EQ(u32(record(1), PERF_FAILED), 2u);
    EXPECT_EQ(u32(record(0), PERF_FAILED), 0u);

    // A port without a record is no error for gtslot; it shows only when majmxconnect has no
    // record to count on. The record found for 5001 is not kept.
    ASSERT_EQ(gtslot(7777), 0);
    EXPECT_EQ(majmxconnect(), -26);
    EXPECT_STREQ(Errmes, "majmxconnect");
    launcher_detach();
    EXPECT_EQ(handles_of(3), 0u);
    expect_no_bad_release();
}

// Launchers of several processes count on one record: each count is made holding the global
// mutex, and the mutex is free again after it.
TEST_F(SharedCounters, LauncherCountsHoldingTheGlobalMutex) {
    ASSERT_EQ(shattach(5000, "a"), 0);
    as_process(2);
    fake::fake().environment["PERFCNT"] = "1";
    ASSERT_EQ(chkperf(), 0);
    ASSERT_EQ(gtslot(5000), 0);
    // Drops the calls made while attaching, so that the exact list below covers one count alone.
    fake::fake().calls.clear();
    EXPECT_EQ(majmxconnect(), 0);
    EXPECT_EQ(fake::call_names(), (std::vector<std::string>{"WaitForSingleObject", "ReleaseMutex"}));
    EXPECT_EQ(u32(record(0), PERF_FAILED), 1u);
    EXPECT_EQ(fake::fake().mutexes.at(PERF_MUTEX)->owner, 0);
    expect_no_bad_release();
}

TEST_F(SharedCounters, LauncherWithoutListenersFails) {
    EXPECT_LT(gtslot(5000), 0);
    EXPECT_STREQ(Errmes, "opshtvl");
    raz_err();
    EXPECT_EQ(majmxconnect(), -26);
}

TEST_F(SharedCounters, StopClearsThePortAndCountAndClosesEverything) {
    ASSERT_EQ(shattach(5000, "a"), 0);
    ASSERT_EQ(crshtvl(5000), 0);
    as_process(2);  // a monitor keeps the section open
    // Without this handle the section would vanish with process 1's last one, and the cleared
    // fields could not be read.
    win_handle monitor = fake::api()->OpenFileMappingA(WIN_FILE_MAP_ALL_ACCESS, 0, PERF_SECTION);
    as_process(1);
    shdetach();
    EXPECT_EQ(handles_of(1), 0u);
    EXPECT_EQ(u32(record(0), PERF_PORT), 0u);
    EXPECT_EQ(u32(record(0), PERF_COUNT), 0u);
    // The record is free again: its mutex is gone.
    as_process(3);
    ASSERT_EQ(shattach(5003, "c"), 0);
    EXPECT_EQ(listener_state().record, 0);
    as_process(2);
    fake::api()->CloseHandle(monitor);
    expect_no_bad_release();
}

struct wait_row {
    const char* name;
    win_dword result;
};

class CounterWaits : public SharedCounters, public ::testing::WithParamInterface<wait_row> {};

TEST_P(CounterWaits, ReleaseOnlyAMutexTheWaitGot) {
    // Each wait takes one scripted result, so the same one is queued several times to cover the
    // waits of all the calls below.
    for (int i = 0; i < 8; ++i) fake::script("WaitForSingleObject", {GetParam().result, 0, ""});
    ASSERT_EQ(shattach(5000, "a"), 0);
    ASSERT_EQ(crshtvl(5000), 0);
    as_process(2);
    ASSERT_EQ(gtslot(5000), 0);
    EXPECT_EQ(majmxconnect(), 0);
    expect_no_bad_release();
    // An abandoned mutex still passes to the waiter, so it must be released like one obtained
    // normally. After a timeout or a failure there is nothing to release, yet the calls still
    // succeed.
    const bool got = GetParam().result == WIN_WAIT_OBJECT_0 || GetParam().result == WIN_WAIT_ABANDONED;
    EXPECT_EQ(fake::calls_of("ReleaseMutex").empty(), !got);
}

INSTANTIATE_TEST_SUITE_P(Results, CounterWaits,
                         ::testing::Values(wait_row{"timeout", WIN_WAIT_TIMEOUT},
                                           wait_row{"failed", WIN_WAIT_FAILED},
                                           wait_row{"abandoned", WIN_WAIT_ABANDONED}),
                         [](const auto& info) { return std::string(info.param.name); });

struct switch_row {
    const char* value;  // null: not set
    bool on;
};

class CountersSwitch : public SharedCounters, public ::testing::WithParamInterface<switch_row> {};

TEST_P(CountersSwitch, ReadsPerfcntAsANumber) {
    if (GetParam().value != nullptr) fake::fake().environment["PERFCNT"] = GetParam().value;
    EXPECT_EQ(counters_switch(), GetParam().on);
}

// Leading digits decide: "7x" reads as 7 and is on, while "abc" and the empty value read as 0 and
// are off. Tests are named by index because a value such as "-1" is not a valid test name.
INSTANTIATE_TEST_SUITE_P(Values, CountersSwitch,
                         ::testing::Values(switch_row{nullptr, false}, switch_row{"0", false},
                                           switch_row{"00", false}, switch_row{"abc", false},
                                           switch_row{"", false}, switch_row{"1", true},
                                           switch_row{"7x", true}, switch_row{"-1", true}),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

}  // namespace
