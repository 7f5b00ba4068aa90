/*
 * Checks the STANDARD and INSTANCE memory managers and the signal entry point that is called when
 * no group slot is left. A group is known by an id that contains its slot number; its blocks and
 * segments count towards the group's size and the manager's total, and the total may not pass the
 * limit. The managers, the first recorded error and the signal counter are global to the process,
 * so tests clear the error and set up the manager they need. Exact ids and byte totals are
 * compared, so the order of the calls within a test matters.
 */
#include "foundation/memgroup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/signal.h"
#include "support/memory_use.h"
#include "support/tmpdir.h"

namespace {

// Distance between two successive ids of one slot: slot 2 is handed out as 2, then 32770, then
// 65538. An old id therefore never matches the slot's next group.
constexpr uint32_t STEP = 32768;

// Every test starts with a fresh error state, a 1 MiB STANDARD limit and a TVLDIR whose tmp/
// receives the dumps that error 31 writes.
class MemGroups : public ::testing::Test {
protected:
    void SetUp() override {
        // Errors follow a first-one-stays rule, so without clearing them a test would see an error
        // left by an earlier one.
        raz_err();
        tvltest::fresh_standard_memory();
        ASSERT_EQ(ini_malloc(1024), 0);
    }
    void TearDown() override { tvl::log::close(); }

    // The error recorded since SetUp (first-error rule: the first one stays).
    static std::string error_text() { return Errmes; }

    // Counts the dumps in this test's own tmp directory, so dumps of other tests don't matter.
    int dump_files() const {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(root.tmp()))
            if (e.path().filename().string().rfind("memory_", 0) == 0) ++n;
        return n;
    }

    tvltest::TempRoot root;
};

int refuse_release(uint32_t) { return -5; }
int never_releasable(uint32_t) { return 0; }

std::vector<uint32_t> released;  // ids seen by the recording release callback
int record_release(uint32_t id) {
    released.push_back(id);
    return 0;
}

bool all_zero(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// A segment unchained by tvg_free is not released by design; a plain global pointer (never
// destroyed) keeps the leak checker quiet about what the test deliberately abandons.
ss_sgm* abandoned_segment = nullptr;

// Needs a STANDARD manager that ini_malloc hasn't set up yet in this process. Creating a group is
// refused with error 26, while an allocation in the default group gets as far as the limit and
// fails with 31.
TEST(MemGroupsBeforeInit, GetAndDefaultAllocationAreRefused) {
    raz_err();
    EXPECT_EQ(tvg_get(nullptr, nullptr, tvg::SERVER, "early"), 0u);
    EXPECT_EQ(Errtvl, 26);
    EXPECT_STREQ(Errmes, "Memory has to be initialized");

    // The limit is still 0, so any allocation runs into the limit check.
    raz_err();
    // Error 31 writes a dump, so a temporary TVLDIR must be in place before the allocation.
    tvltest::TempRoot root;
    EXPECT_EQ(tvl_malloc(10), nullptr);
    EXPECT_EQ(Errtvl, 31);
    EXPECT_STREQ(Errmes, "size = 10, max mem = 0, used mem = 0");
}

TEST_F(MemGroups, FreedIdIsRefusedAndItsSlotComesBackWithANewId) {
    const uint32_t g = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "probe");
    ASSERT_EQ(g, 2u);
    ASSERT_NE(tvg_malloc(g, 64), nullptr);
    EXPECT_EQ(tvg_siz(g), 64);
    EXPECT_EQ(tvg_free(g), 0);

    // Queries with a stale id answer 0 and record no error, whereas tvg_keep reports -26 with its
    // own name as the text. The error text checked below can therefore come from tvg_keep alone.
    EXPECT_EQ(tvg_if(g), 0);
    EXPECT_EQ(tvg_siz(g), 0);
    EXPECT_EQ(tvg_ikeep(g), 0);
    EXPECT_EQ(tvg_keep(g), -26);
    EXPECT_EQ(error_text(), "tvg_keep");

    const uint32_t again = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "probe");
    // The slot is the same but the id has moved from 2 to 32770. tvg_if turns a live id into its
    // slot number, here 2, and gives 0 for the old id.
    EXPECT_EQ(again, g + STEP);
    EXPECT_EQ(tvg_if(again), 2);

    // Freeing id 0 or the stale id does nothing to the group now in the slot.
    const uint32_t before = usemem();
    ASSERT_NE(tvg_malloc(again, 10), nullptr);
    EXPECT_EQ(tvg_free(0), 0);
    EXPECT_EQ(tvg_free(g), 0);
    EXPECT_EQ(tvg_if(again), 2);
    EXPECT_EQ(tvg_siz(again), 10);
    EXPECT_EQ(usemem(), before + 10);
}

TEST_F(MemGroups, FlagFunctionsNameThemselvesForStaleIds) {
    const uint32_t g = tvg_get(nullptr, nullptr, tvg::SERVER, "x");
    ASSERT_EQ(tvg_free(g), 0);
    struct Case {
        int (*fn)(uint32_t);
        const char* text;
    };
    // The error is cleared before each call, as otherwise the name recorded by the first function
    // would stay for the other three.
    for (const Case& c : {Case{tvg_keep, "tvg_keep"}, Case{tvg_unkeep, "tvg_unkeep"},
                          Case{tvg_lock, "tvg_lock"}, Case{tvg_unlock, "tvg_unlock"}}) {
        raz_err();
        EXPECT_EQ(c.fn(g), -26) << c.text;
        EXPECT_STREQ(Errmes, c.text);
    }
    EXPECT_EQ(tvg_ilock(g), 0);
    EXPECT_EQ(tvg_getfic(g), 0);
}

// Keep flags set and taken off by id reach the STANDARD manager's group alone, even while an
// INSTANCE group holds the same id; a group that is not live reports so and changes nothing.
TEST_F(MemGroups, KeepFlagsReachTheStandardGroupOfTheirId) {
    ASSERT_EQ(obj_ini_malloc(1024), 0);
    const uint32_t g = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "kept");
    const uint32_t instance = obj_tvg_get(nullptr, nullptr);
    // The test depends on both managers giving out the same id. They count their slots separately,
    // so the first group of each is 2.
    ASSERT_EQ(g, instance);
    // Reads the flag straight from the INSTANCE table, so that none of the flag functions under
    // test takes part in the check.
    const auto instance_kept = [instance] {
        return (tvloMem().groups[instance & TVG_SLOT_MASK].flags & TVG_KEPT) != 0;
    };
    const bool instance_before = instance_kept();
    const uint32_t freed = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "freed");
    ASSERT_EQ(tvg_free(freed), 0);
    const struct {
        const char* name;
        int (*action)(uint32_t);
        uint32_t group;
        int result;
        int kept_after;  // tvg_ikeep of g afterwards
    } rows[] = {
        {"unkeep", tvg_unkeep, g, 0, 0},
        {"keep", tvg_keep, g, 0, 1},
        {"unkeep_if_live", tvg_unkeep_if_live, g, 1, 0},
        {"keep_again", tvg_keep, g, 0, 1},
        {"unkeep_if_live_freed", tvg_unkeep_if_live, freed, 0, 1},
    };
    // The rows build on each other: each starts with the flag that the row before left. The last
    // one acts on a freed id while g is kept, so a call that hit the wrong group would show as 0
    // in tvg_ikeep.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        raz_err();
        EXPECT_EQ(r.action(r.group), r.result);
        EXPECT_EQ(tvg_ikeep(g), r.kept_after);
        EXPECT_EQ(instance_kept(), instance_before);
    }
    EXPECT_EQ(freeInstanceGroup(instance), 0);
}

TEST_F(MemGroups, FreeListIsLastInFirstOut) {
    const uint32_t a = tvg_get(nullptr, nullptr, 0, "a");
    const uint32_t b = tvg_get(nullptr, nullptr, 0, "b");
    const uint32_t c = tvg_get(nullptr, nullptr, 0, "c");
    ASSERT_EQ(std::vector<uint32_t>({a, b, c}), std::vector<uint32_t>({2, 3, 4}));
    tvg_free(b);
    tvg_free(a);
    EXPECT_EQ(tvg_get(nullptr, nullptr, 0, "d"), 2 + STEP);  // freed last, reused first
    EXPECT_EQ(tvg_get(nullptr, nullptr, 0, "e"), 3 + STEP);
    // Both freed slots are used up, so the next group comes from slot 5, which has not been handed
    // out before and still has its first id.
    EXPECT_EQ(tvg_get(nullptr, nullptr, 0, "f"), 5u);
}

// Counts the page faults of this process that needed no disk access. The first touch of a fresh
// page normally causes one, so the difference between two calls shows how much new memory was
// touched.
long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// A manager's table is large (about 10 MB); setting it up and handing out a few groups must
// touch only the pages of those slots, so that every process starts quickly.
TEST(MemGroupsStart, SettingUpTouchesOnlyTheSlotsHandedOut) {
    const long table_pages = static_cast<long>(TVG_SLOTS * sizeof(s_grp) / 4096);
    // Taken before the manager is constructed, so the cost of construction, set-up and the three
    // groups is all included.
    const long before = minor_faults();
    {
        tvg::hash_memory m("PROBE", nullptr, tvg_free);
        m.iniGroup();
        for (uint32_t expected : {2u, 3u, 4u})
            EXPECT_EQ(m.getGroup(nullptr, nullptr, tvg::SERVER, "probe"), expected);
        EXPECT_EQ(m.getGroupSlot(4), 4);
        EXPECT_EQ(m.getGroupSlot(5), 0) << "a slot never handed out is not live";
    }
    // Half the table is a generous bound: a set-up that wrote to each slot would touch nearly all
    // the pages, while this one should touch a handful.
    EXPECT_LT(minor_faults() - before, table_pages / 2);
}

// Setting up again makes every id its slot number and hands out from slot 2 on, whatever was
// handed out or freed before.
TEST_F(MemGroups, SettingUpAgainStartsTheFreeListOver) {
    for (uint32_t expected : {2u, 3u, 4u}) EXPECT_EQ(tvg_get(nullptr, nullptr, 0, "x"), expected);
    // Freeing moves slot 3 on to id 32771 and puts it at the head of the free list. Without a full
    // reset the next tvg_get would return that id instead of 2.
    ASSERT_EQ(tvg_free(3), 0);
    ASSERT_EQ(ini_malloc(1024), 0);
    EXPECT_EQ(tvg_get(nullptr, nullptr, 0, "again"), 2u);
    EXPECT_EQ(tvg_get(nullptr, nullptr, 0, "again"), 3u) << "the freed slot's id is reset too";
    EXPECT_EQ(tvg_get(nullptr, nullptr, 0, "again"), 4u);
    EXPECT_EQ(tvg_get(nullptr, nullptr, 0, "fresh"), 5u);
}

TEST_F(MemGroups, DefaultGroupGetsNewIdButStaysInUseAndKept) {
    const uint32_t before = usemem();
    ASSERT_EQ(tvl_group(), 1u);
    void* block = tvl_malloc(100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(usemem(), before + 100);

    // The call reports success although it has no effect on the default group, so a caller can't
    // tell from the result.
    EXPECT_EQ(tvg_unkeep(1), 0);
    EXPECT_EQ(tvg_ikeep(1), 1);  // the default group cannot be unkept

    // Freeing the default group releases its blocks and moves its id on to 32769, but the group
    // stays live and kept. Callers must ask tvl_group() again instead of holding on to 1.
    EXPECT_EQ(tvg_free(1), 0);
    EXPECT_EQ(usemem(), before);
    EXPECT_EQ(tvl_group(), 1 + STEP);
    EXPECT_EQ(tvg_if(tvl_group()), 1);
    EXPECT_EQ(tvg_ikeep(tvl_group()), 1);
    EXPECT_EQ(tvg_siz(tvl_group()), 0);
    // Slot 1 never enters the free list.
    EXPECT_EQ(tvg_if(tvg_get(nullptr, nullptr, 0, "next")), 2);
    EXPECT_NE(tvl_malloc(8), nullptr);
}

TEST_F(MemGroups, ReleaseCallbackCanRefuseTheRelease) {
    const uint32_t g = tvg_get(refuse_release, nullptr, 0, "guarded");
    ASSERT_NE(tvg_malloc(g, 32), nullptr);
    // A result other than 0 from the release callback becomes the result of tvg_free. The group
    // keeps its id, its slot and its 32 bytes.
    EXPECT_EQ(tvg_free(g), -5);
    EXPECT_EQ(tvg_if(g), 2);
    EXPECT_EQ(tvg_siz(g), 32);

    released.clear();
    const uint32_t h = tvg_get(record_release, nullptr, 0, "recorded");
    EXPECT_EQ(tvg_free(h), 0);
    // The callback is given the id the group had before the release, not the slot's next one.
    EXPECT_EQ(released, std::vector<uint32_t>({h}));
}

TEST_F(MemGroups, FileHandleChainIsClosedThroughTheHook) {
    // The hook is a plain function pointer, so the lambda can't capture anything. A static vector
    // can be reached without a capture, but has to be cleared by hand.
    static std::vector<int> closed;
    closed.clear();
    set_tvf_free_hook([](int first) { closed.push_back(first); });
    const uint32_t g = tvg_get(nullptr, nullptr, 0, "files");
    EXPECT_EQ(tvg_setfic(g, 7), 0);
    EXPECT_EQ(tvg_getfic(g), 7);
    EXPECT_EQ(tvg_free(g), 0);
    // The hook is global and is taken out before anything else can free a group with handles.
    set_tvf_free_hook(nullptr);
    EXPECT_EQ(closed, std::vector<int>({7}));
    // The freed slot is handed out again here, and it must not inherit handle 7 from its former
    // group.
    EXPECT_EQ(tvg_getfic(tvg_get(nullptr, nullptr, 0, "reused")), 0);
}

TEST_F(MemGroups, LimitRefusesAllocationAndWritesADump) {
    // Limits are given in KiB and can stay or grow but not shrink. A lower value gives -50 and
    // leaves the old limit in force, which maxmem confirms.
    ASSERT_EQ(setmem(1), -50);  // 1 KiB is below the current 1 MiB
    EXPECT_EQ(error_text(), "Cannot change max STANDARD memory usage to 1024 (current value : 1048576)");
    EXPECT_EQ(maxmem(), 1048576u);
    EXPECT_EQ(setmem(1024), 0);  // equal: nothing changes
    // KiB << 10 wraps at 4 GiB: 4 Mi KiB is 0 bytes, a lowering.
    raz_err();
    EXPECT_EQ(setmem(4u * 1024 * 1024), -50);
    EXPECT_EQ(error_text(), "Cannot change max STANDARD memory usage to 0 (current value : 1048576)");
    EXPECT_EQ(setmem(2048), 0);
    EXPECT_EQ(maxmem(), 2097152u);
}

TEST(MemGroupsSmallLimit, AllocationAboveTheLimitGivesError31AndADump) {
    tvltest::TempRoot root;
    raz_err();
    tvltest::fresh_standard_memory();
    ASSERT_EQ(ini_malloc(1), 0);
    const uint32_t g = tvg_get(nullptr, nullptr, 0, "kept");
    ASSERT_NE(g, 0u);
    // 2000 bytes can never fit under 1024 and there is no unkept group to free, so the request
    // fails and the total stays 0.
    EXPECT_EQ(tvg_malloc(g, 2000), nullptr);
    EXPECT_EQ(Errtvl, 31);
    EXPECT_STREQ(Errmes, "size = 2000, max mem = 1024, used mem = 0");
    EXPECT_EQ(usemem(), 0u);
    bool found = false;
    for (const auto& e : std::filesystem::directory_iterator(root.tmp()))
        found |= e.path().filename().string().rfind("memory_", 0) == 0;
    EXPECT_TRUE(found) << "error 31 writes a memory dump even with tracing off";
}

TEST(MemGroupsSmallLimit, FreeMemoryCallbackMakesRoomFromUnkeptGroups) {
    tvltest::TempRoot root;
    raz_err();
    tvltest::fresh_standard_memory();
    ASSERT_EQ(ini_malloc(1), 0);
    const uint32_t cache = tvg_get(nullptr, nullptr, 0, "cache");  // too small to be chosen
    const uint32_t spare = tvg_get(nullptr, nullptr, 0, "spare");  // slot 3
    const uint32_t work = tvg_get(nullptr, nullptr, 0, "work");
    ASSERT_NE(tvg_malloc(cache, 100), nullptr);
    ASSERT_NE(tvg_malloc(spare, 600), nullptr);
    tvg_unkeep(cache);
    tvg_unkeep(spare);
    // 100 + 600 bytes are in use, and 600 more would make 1300, which is 276 over the limit of
    // 1024. Only spare is large enough to cover that alone, so it goes and cache stays: 100 + 600
    // = 700.
    EXPECT_NE(tvg_malloc(work, 600), nullptr);
    EXPECT_EQ(Errtvl, 0);
    EXPECT_EQ(tvg_if(spare), 0);
    EXPECT_EQ(tvg_if(cache), 2);
    EXPECT_EQ(usemem(), 700u);

    // Nothing left to sacrifice: the allocation fails and the process goes on.
    EXPECT_EQ(tvg_malloc(work, 600), nullptr);
    EXPECT_EQ(Errtvl, 31);
}

TEST_F(MemGroups, BlockOfAStaleIdIsAllocatedAndCountsForNoGroup) {
    const uint32_t g = tvg_get(nullptr, nullptr, 0, "old");
    tvg_free(g);
    const uint32_t h = tvg_get(nullptr, nullptr, 0, "new");  // same slot
    const uint32_t before = usemem();
    // g and h share slot 2 but not the id. The 40 bytes are added to the manager's total and not
    // to the size of h, and they can still be released with the stale id under which they were
    // allocated.
    void* block = tvg_malloc(g, 40);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(usemem(), before + 40);
    EXPECT_EQ(tvg_siz(h), 0);
    EXPECT_EQ(tvg_free(h), 0);  // does not touch the block recorded under the stale id
    EXPECT_EQ(usemem(), before + 40);
    EXPECT_EQ(tvg_memfree(g, block), 0);
    EXPECT_EQ(usemem(), before);
}

TEST_F(MemGroups, LockedGroupRefusesNewStorageButAllowsReleases) {
    const uint32_t g = tvg_get(nullptr, nullptr, 0, "locked");
    void* block = tvg_malloc(g, 16);
    ss_sgm* seg = tvg_malloc2(g, 16);
    ASSERT_NE(seg, nullptr);
    ASSERT_EQ(tvg_lock(g), 0);
    EXPECT_EQ(tvg_ilock(g), 1);

    EXPECT_EQ(tvg_malloc(g, 8), nullptr);
    EXPECT_EQ(Errtvl, 31);
    // The text has the form place, number, function name. Its start and end are compared
    // separately, so the number in between may change.
    EXPECT_EQ(error_text().rfind("src/tvlcalls:", 0), 0u) << error_text();
    EXPECT_TRUE(error_text().ends_with(".tvg_malloc")) << error_text();

    raz_err();
    EXPECT_EQ(tvg_realloc(g, block, 64), nullptr);
    EXPECT_TRUE(error_text().ends_with(".tvg_realloc")) << error_text();
    raz_err();
    // A segment is addressed here by its data pointer, and this route obeys the lock, unlike
    // tvg_realloc3 below, which takes the segment itself.
    EXPECT_EQ(tvg_2realloc(g, seg->data.data(), 64), nullptr);
    EXPECT_TRUE(error_text().ends_with(".tvg_2realloc")) << error_text();

    EXPECT_EQ(tvg_realloc3(seg, 64), 0);  // segment growth ignores the lock
    EXPECT_EQ(seg->data.size(), 64u);
    // Both pieces are released while the group is still locked, which brings its size to 0. The
    // lock stops new storage and not the return of old storage.
    EXPECT_EQ(tvg_memfree(g, block), 0);
    EXPECT_EQ(tvg_sgmfree(seg), 0);
    EXPECT_EQ(tvg_siz(g), 0);

    // A segment refused to a locked group frees the whole group.
    raz_err();
    EXPECT_EQ(tvg_malloc2(g, 8), nullptr);
    EXPECT_TRUE(error_text().ends_with(".checkAllocation")) << error_text();
    EXPECT_EQ(tvg_if(g), 0);

    ASSERT_EQ(tvg_unlock(tvg_get(nullptr, nullptr, 0, "again")), 0);
}

TEST_F(MemGroups, BlocksNeverShrinkAndGrowZeroFilled) {
    const uint32_t g = tvg_get(nullptr, nullptr, 0, "blocks");
    auto* block = static_cast<unsigned char*>(tvg_malloc(g, 16));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(all_zero(block, 16));
    memset(block, 0xAB, 16);

    // A smaller size is accepted without doing anything: the same pointer comes back and the group
    // still counts 16 bytes.
    EXPECT_EQ(tvg_realloc(g, block, 4), block);
    EXPECT_EQ(tvg_siz(g), 16);

    // Growing may move the block, so from here on only the returned pointer may be used. The 16
    // old bytes are carried over and the 4080 new ones are zero.
    auto* grown = static_cast<unsigned char*>(tvg_realloc(g, block, 4096));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(tvg_siz(g), 4096);
    EXPECT_EQ(grown[15], 0xAB);
    EXPECT_TRUE(all_zero(grown + 16, 4096 - 16));
    EXPECT_EQ(tvg_memfree(g, grown), 0);
    EXPECT_EQ(tvg_siz(g), 0);

    // Unlike the C realloc, a null block isn't turned into a new allocation: the result is null,
    // with no error recorded.
    EXPECT_EQ(tvg_realloc(g, nullptr, 10), nullptr);
    EXPECT_EQ(Errtvl, 0);
}

// A block is looked up by its address together with its group, so a valid address passed with
// another group's id is refused and the block stays where it is.
TEST_F(MemGroups, BlocksOfAnotherGroupAreNotFound) {
    const uint32_t g = tvg_get(nullptr, nullptr, 0, "owner");
    const uint32_t h = tvg_get(nullptr, nullptr, 0, "other");
    void* block = tvg_malloc(g, 16);
    EXPECT_EQ(tvg_memfree(h, block), -26);
    EXPECT_EQ(error_text(), "Buffer reference not found");
    raz_err();
    EXPECT_EQ(tvg_realloc(h, block, 64), nullptr);
    EXPECT_EQ(error_text(), "Buffer reference not found");
    EXPECT_EQ(tvg_siz(g), 16);
    EXPECT_EQ(tvg_memfree(g, block), 0);
    raz_err();
    EXPECT_EQ(tvg_memfree(g, block), -26);  // twice: the second time it is gone
}

TEST_F(MemGroups, SegmentsAreChainedCountedAndReleased) {
    const uint32_t g = tvg_get(nullptr, nullptr, 0, "segments");
    const uint32_t before = usemem();
    ss_sgm* a = tvg_malloc2(g, 10);
    ss_sgm* b = tvg_malloc2(g, 20);
    ss_sgm* c = tvg_malloc2(g, 30);
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(all_zero(b->data.data(), 20));
    EXPECT_EQ(tvg_siz(g), 60);
    EXPECT_EQ(usemem(), before + 60);
    // A new segment goes to the front, so after the three calls the chain reads c, b, a. The links
    // checked after each release below depend on this order.
    EXPECT_EQ(c->next, b);  // newest first
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(a->slot, 2u);

    EXPECT_EQ(tvg_realloc2(b, 5), 0);  // never shrinks
    EXPECT_EQ(b->data.size(), 20u);
    b->data[19] = 7;
    // b grows from 20 to 50, so the group goes from 60 to 90 bytes. The old content, marked by the
    // 7 in its last byte, stays and the 30 added bytes are zero.
    EXPECT_EQ(tvg_realloc2(b, 50), 0);
    ASSERT_EQ(b->data.size(), 50u);
    EXPECT_EQ(b->data[19], 7);
    EXPECT_TRUE(all_zero(b->data.data() + 20, 30));
    EXPECT_EQ(tvg_siz(g), 90);

    // The segment is found by the address of its data. Growing to 4000 may move that data, and the
    // result is the new address, while the ss_sgm object itself stays in place.
    unsigned char* moved = static_cast<unsigned char*>(tvg_2realloc(g, a->data.data(), 4000));
    EXPECT_EQ(moved, a->data.data());
    EXPECT_EQ(a->data.size(), 4000u);
    unsigned char stray[4];
    raz_err();
    EXPECT_EQ(tvg_2realloc(g, stray, 10), nullptr);
    EXPECT_EQ(error_text(), "tvg_realloc:no segment found");
    raz_err();
    // A size of 0 is refused as well, with a shorter text than the one for an unknown address.
    EXPECT_EQ(tvg_2realloc(g, a->data.data(), 0), nullptr);
    EXPECT_EQ(error_text(), "tvg_realloc");

    // Taking out the middle segment must join its neighbours in both directions. Taking out the
    // head must leave a without a predecessor.
    EXPECT_EQ(tvg_sgmfree(b), 0);  // the middle one
    EXPECT_EQ(c->next, a);
    EXPECT_EQ(a->prev, c);
    EXPECT_EQ(tvg_sgmfree(c), 0);  // the head
    EXPECT_EQ(a->prev, nullptr);
    EXPECT_EQ(tvg_sgmfree(a), 0);
    EXPECT_EQ(tvg_siz(g), 0);
    EXPECT_EQ(usemem(), before);

    raz_err();
    EXPECT_EQ(tvg_sgmfree(nullptr), -26);
    EXPECT_EQ(error_text(), "segmentFree : null segment");
}

TEST_F(MemGroups, SegmentRefusalsNameSizeGroupAndSlot) {
    const uint32_t g = tvg_get(nullptr, nullptr, 0, "s");
    struct Case {
        uint32_t group;
        size_t size;
        const char* text;
    };
    // The first group is live, so its slot 2 is named. 32770 is an id of slot 2 that has not been
    // handed out, and 0 is no group at all, so both report slot 0.
    const std::vector<Case> cases = {
        {g, 0, "Cannot allocate memory (size : 0, group : 2, slot : 2"},
        {g + STEP, 8, "Cannot allocate memory (size : 8, group : 32770, slot : 0"},
        {0, 8, "Cannot allocate memory (size : 8, group : 0, slot : 0"},
    };
    for (const Case& c : cases) {
        raz_err();
        EXPECT_EQ(tvg_malloc2(c.group, c.size), nullptr);
        EXPECT_EQ(Errtvl, 26);
        EXPECT_EQ(error_text(), c.text);
    }
    // The size-0 refusal above freed group 2 (a failed segment frees its group).
    EXPECT_EQ(tvg_if(g), 0);
}

TEST_F(MemGroups, FreeingAGroupUnchainsItsSegmentsWithoutReleasingThem) {
    const uint32_t g = tvg_get(nullptr, nullptr, 0, "cbu");
    const uint32_t before = usemem();
    ss_sgm* s = tvg_malloc2(g, 100);
    ASSERT_NE(s, nullptr);
    abandoned_segment = s;
    // The mark is read back after the group is freed, to show that the segment's memory is still
    // there and unchanged.
    s->data[0] = 42;
    EXPECT_EQ(tvg_free(g), 0);
    // Still usable by whoever points at it, and still counted by the manager.
    EXPECT_EQ(s->data[0], 42);
    EXPECT_EQ(usemem(), before + 100);
    // No longer the head of any list and without a predecessor: refused.
    EXPECT_EQ(tvg_sgmfree(s), -26);
    EXPECT_EQ(error_text(), "segmentFree : segment mismatch");
}

TEST(MemGroupsSmallLimit, FailedSegmentFreesItsGroupButNotTheDefaultGroup) {
    tvltest::TempRoot root;
    raz_err();
    tvltest::fresh_standard_memory();
    ASSERT_EQ(ini_malloc(1), 0);
    const uint32_t g = tvg_get(nullptr, nullptr, 0, "big");
    ASSERT_NE(tvg_malloc(g, 10), nullptr);
    // 5000 bytes exceed the 1024 allowed, and the failure takes the whole group along, including
    // the 10-byte block. A caller must not use the id after a null result.
    EXPECT_EQ(tvg_malloc2(g, 5000), nullptr);
    EXPECT_EQ(Errtvl, 31);
    EXPECT_EQ(tvg_if(g), 0);
    EXPECT_EQ(usemem(), 0u);  // its blocks went with it

    EXPECT_EQ(tvg_malloc2(tvl_group(), 5000), nullptr);
    EXPECT_EQ(tvg_if(tvl_group()), 1);
    // The id is still 1, so the default group wasn't even emptied and renewed the way tvg_free(1)
    // would do it.
    EXPECT_EQ(tvl_group(), 1u);
}

TEST(MemGroupsSmallLimit, SegmentGrowthUsesSignedRoomAndTheFreeMemoryCallback) {
    tvltest::TempRoot root;
    raz_err();
    tvltest::fresh_standard_memory();
    ASSERT_EQ(ini_malloc(1), 0);
    const uint32_t g = tvg_get(nullptr, nullptr, 0, "grow");
    const uint32_t spare = tvg_get(nullptr, nullptr, 0, "spare");
    const uint32_t victim = tvg_get(nullptr, nullptr, 0, "victim");
    ss_sgm* s = tvg_malloc2(g, 100);
    ASSERT_NE(tvg_malloc(victim, 500), nullptr);
    tvg_unkeep(victim);
    (void)spare;
    // Room 424, growth 800: the callback frees the victim (500 bytes) and the growth goes on.
    EXPECT_EQ(tvg_realloc3(s, 900), 0);
    EXPECT_EQ(tvg_if(victim), 0);
    EXPECT_EQ(usemem(), 900u);
    // Room 124, growth 1000, nothing left to free.
    EXPECT_EQ(tvg_realloc3(s, 1900), -31);
    EXPECT_STREQ(Errmes,
                 "tvg_realloc3 failed to free memory - diff:1000 free:124 M_memsize:1024 "
                 "U_memsize:900");
    // A refused growth leaves the segment as it was, so it can still be used and must still be
    // released.
    EXPECT_EQ(s->data.size(), 900u);
    EXPECT_EQ(tvg_sgmfree(s), 0);
}

// An allocation that brings the bytes in use exactly to the limit fits: it succeeds without asking
// the free-memory callback, so an unkept group stays. Each case runs in a process of its own under
// CTest; run together, each leaves the memory as it found it.
struct ExactFillCase {
    const char* name;
    // Takes 924 more bytes in the group (100 are in use elsewhere); true when it succeeded.
    bool (*fill)(uint32_t group);
    // Gives back what tvg_free would leave counted. A block goes with its group and needs nothing
    // here, while a segment must be released by itself.
    void (*undo)(uint32_t group);
};

// GoogleTest finds this by name and prints the case's name instead of the raw bytes of the struct.
void PrintTo(const ExactFillCase& c, std::ostream* os) { *os << c.name; }

// Passes the segment from fill to undo, since both are plain function pointers and can't capture a
// shared variable.
ss_sgm* exact_segment = nullptr;

class ExactFill : public ::testing::TestWithParam<ExactFillCase> {};

TEST_P(ExactFill, SucceedsAndFreesNothing) {
    const ExactFillCase& c = GetParam();
    tvltest::TempRoot root;
    raz_err();
    tvltest::fresh_standard_memory();
    ASSERT_EQ(ini_malloc(1), 0);
    const uint32_t first = tvg_get(nullptr, nullptr, 0, "first");  // slot 2 is never freed for room
    const uint32_t spare = tvg_get(nullptr, nullptr, 0, "spare");
    const uint32_t work = tvg_get(nullptr, nullptr, 0, "work");
    ASSERT_NE(tvg_malloc(spare, 100), nullptr);
    tvg_unkeep(spare);
    // 100 bytes of spare and 924 of work make exactly 1024. One byte more would be over the limit
    // and put the unkept spare up for release.
    EXPECT_TRUE(c.fill(work));
    EXPECT_EQ(Errtvl, 0) << Errmes;
    EXPECT_EQ(usemem(), 1024u);
    EXPECT_NE(tvg_if(spare), 0);
    EXPECT_EQ(tvg_siz(spare), 100);
    // Has to come before the groups are freed: tvg_free unchains a segment without releasing it,
    // and tvg_sgmfree would then refuse it.
    c.undo(work);
    for (uint32_t g : {work, spare, first}) tvg_free(g);
    EXPECT_EQ(usemem(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExactFill,
    ::testing::Values(
        ExactFillCase{"Block", [](uint32_t g) { return tvg_malloc(g, 924) != nullptr; },
                      [](uint32_t) {}},
        ExactFillCase{"Segment",
                      [](uint32_t g) { return (exact_segment = tvg_malloc2(g, 924)) != nullptr; },
                      [](uint32_t) { tvg_sgmfree(exact_segment); }},
        ExactFillCase{"SegmentGrowth",
                      [](uint32_t g) {
                          // 24 bytes first and then growth by 900 reach the same 924, so here it
                          // is the growth that fills the limit exactly.
                          exact_segment = tvg_malloc2(g, 24);
                          return exact_segment != nullptr && tvg_realloc3(exact_segment, 924) == 0;
                      },
                      [](uint32_t) { tvg_sgmfree(exact_segment); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Fills every handed-out slot with a kept group.
std::vector<uint32_t> fill_slots() {
    // On a freshly set up manager the ids come out as 2 to 32767 in order, so the id of slot n is
    // at index n - 2.
    std::vector<uint32_t> ids;
    for (int i = 2; i < TVG_SLOTS; ++i) ids.push_back(tvg_get(nullptr, nullptr, 0, "fill"));
    return ids;
}

TEST_F(MemGroups, NoFreeSlotReleasesTheUnkeptGroupWithTheSmallestId) {
    std::vector<uint32_t> ids = fill_slots();
    ASSERT_EQ(ids.size(), 32766u);
    ASSERT_EQ(ids.back(), 32767u);
    auto id_of = [&](int slot) { return ids[slot - 2]; };
    // Slot 2 is never taken automatically; slot 9 is not releasable; slot 12 refuses; slot 40
    // has an older generation and so a larger id than slot 50.
    tvg_unkeep(id_of(2));
    tvg_unkeep(id_of(40));
    // At this moment slot 40 is the only free one, so the next tvg_get must return it, now with
    // the id 32808.
    tvg_free(id_of(40));
    const uint32_t g40 = tvg_get(nullptr, nullptr, 0, "second generation");
    ASSERT_EQ(g40, 40 + STEP);
    tvg_unkeep(g40);
    for (int slot : {9, 12, 50, 60}) tvg_unkeep(id_of(slot));
    // The callbacks are written straight into the table because fill_slots creates its groups
    // without any.
    tvlcMem().groups[9].releasable = never_releasable;
    tvlcMem().groups[12].release = refuse_release;

    // Smallest candidate id is 12, which refuses; the next larger one is 50.
    const uint32_t got = tvg_get(nullptr, nullptr, 0, "newcomer");
    EXPECT_EQ(got, 50 + STEP);
    EXPECT_EQ(tvg_if(id_of(12)), 12);
    EXPECT_EQ(tvg_if(id_of(60)), 60);
    EXPECT_EQ(tvg_if(id_of(2)), 2);
    // The newcomer is kept, so slot 50 is out. The remaining candidates go in the order of their
    // ids, 60 before 32808, and slot 40 is then handed out a third time as 65576.
    EXPECT_EQ(tvg_get(nullptr, nullptr, 0, "next"), 60 + STEP);
    EXPECT_EQ(tvg_get(nullptr, nullptr, 0, "next"), g40 + STEP);
    // The table outlives this test, so the callbacks set by hand are taken out again.
    tvlcMem().groups[9].releasable = nullptr;
    tvlcMem().groups[12].release = nullptr;
}

TEST_F(MemGroups, NoSlotAtAllDumpsDeliversSigtermAndFailsWith31) {
    ASSERT_EQ(fill_slots().back(), 32767u);
    // The counter is global and other tests raise it too, so the change is compared and not the
    // value.
    const int signals = Sigflg;
    // All groups are kept and nothing can be released. With no SIGTERM handler registered by the
    // program, the signal is counted and control comes back here with id 0.
    EXPECT_EQ(tvg_get(nullptr, nullptr, 0, "one too many"), 0u);
    EXPECT_EQ(Sigflg, signals + 1);
    EXPECT_EQ(Errtvl, 31);
    EXPECT_EQ(error_text().rfind("src/GroupManagement:", 0), 0u) << error_text();
    EXPECT_TRUE(error_text().ends_with(".getGroup")) << error_text();
    EXPECT_GE(dump_files(), 1);
    struct sigaction now{};
    // With a null new action sigaction only reports the current one. The entry point must have
    // installed itself again for the next SIGTERM.
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, sisignal);
}

TEST_F(MemGroups, FreeMemoryGivenZeroFreesEveryCandidateFromSlotThree) {
    const uint32_t s2 = tvg_get(nullptr, nullptr, 0, "2");
    const uint32_t s3 = tvg_get(nullptr, nullptr, 0, "3");
    const uint32_t s4 = tvg_get(nullptr, never_releasable, 0, "4");
    const uint32_t s5 = tvg_get(nullptr, nullptr, 0, "5");
    const uint32_t s6 = tvg_get(nullptr, nullptr, 0, "6");
    for (uint32_t g : {s2, s3, s4, s6}) tvg_unkeep(g);
    // The argument 0 asks for all candidates instead of a number of bytes. The answer is 1 when
    // something was freed, and the second call, with no candidate left, gives 0.
    EXPECT_EQ(tvlcFreeMem(0), 1);
    EXPECT_EQ(tvg_if(s2), 2);  // below slot 3
    EXPECT_EQ(tvg_if(s3), 0);
    EXPECT_EQ(tvg_if(s4), 4);  // not releasable
    EXPECT_EQ(tvg_if(s5), 5);  // kept
    EXPECT_EQ(tvg_if(s6), 0);
    EXPECT_EQ(tvlcFreeMem(0), 0);
}

struct FreeMemCase {
    const char* name;
    std::vector<int> sizes;     // one unkept group per entry, slots 2, 3, ...
    int refusing_slot;          // whose release callback refuses, 0 for none
    // Passed to tvlcFreeMem as the bytes to free; the answer is 1 when the groups released cover
    // it and 0 when they fall short.
    uint32_t missing;
    int answer;
    std::vector<int> freed;     // slots released
};

void PrintTo(const FreeMemCase& c, std::ostream* os) { *os << c.name; }

// Joins the MemGroups set-up with a parameter, so each case starts with a fresh table and its
// first group in slot 2.
class FreeMemByBytes : public MemGroups, public ::testing::WithParamInterface<FreeMemCase> {};

TEST_P(FreeMemByBytes, ChoosesGroupsAsSpecified) {
    const FreeMemCase& c = GetParam();
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
        const int slot = static_cast<int>(i) + 2;
        // Index i stands for slot i + 2, because the groups are created in order on a fresh table.
        // The checks below turn the index back into a slot in the same way.
        uint32_t g = tvg_get(slot == c.refusing_slot ? refuse_release : nullptr, nullptr, 0, "g");
        if (c.sizes[i] > 0) {
            ASSERT_NE(tvg_malloc(g, c.sizes[i]), nullptr);
        }
        tvg_unkeep(g);
        ids.push_back(g);
    }
    EXPECT_EQ(tvlcFreeMem(c.missing), c.answer);
    std::vector<int> freed;
    // A released group is recognised by its id having gone stale, so freed lists the slots in
    // ascending order and not in the order of release.
    for (size_t i = 0; i < ids.size(); ++i)
        if (tvg_if(ids[i]) == 0) freed.push_back(static_cast<int>(i) + 2);
    EXPECT_EQ(freed, c.freed);
}

// In AccumulatesToEnough 600 bytes are missing: 300 go first and leave 300, then 250 leave 50,
// then 100 cover the rest. In RefusalSkipsToLargerIds the 900 of slot 3 are refused, which also
// rules out slot 2, so only the 200 of slot 4 are freed and the answer is 0.
INSTANTIATE_TEST_SUITE_P(
    MemGroups, FreeMemByBytes,
    ::testing::Values(
        // Growing towards the bytes missing: 100 -> 300 -> 500; 400 comes later with a larger id.
        FreeMemCase{"LargerReplacesUntilEnough", {100, 300, 500, 400}, 0, 350, 1, {4}},
        // Among groups large enough the smaller id wins (slot 2 counts in this mode).
        FreeMemCase{"SmallerIdAmongLargeEnough", {400, 500, 100}, 0, 350, 1, {2}},
        // Not enough in one group: keep freeing, largest first, and answer 0 when short.
        FreeMemCase{"AccumulatesAndFallsShort", {100, 300}, 0, 1000, 0, {2, 3}},
        FreeMemCase{"AccumulatesToEnough", {100, 300, 250}, 0, 600, 1, {2, 3, 4}},
        // A refused release excludes it and every smaller id from then on.
        FreeMemCase{"RefusalSkipsToLargerIds", {50, 900, 200}, 3, 500, 0, {4}}),
    [](const ::testing::TestParamInfo<FreeMemCase>& info) { return info.param.name; });

TEST_F(MemGroups, ScopeOwnerFreesItsGroup) {
    uint32_t id = 0;
    {
        tvgMemoryGroup owner;
        ASSERT_EQ(owner.get(tvg::TABLES, "scoped"), 0);
        // The id is copied out, since the owner and its group() are gone after the block while the
        // check needs the id.
        id = owner.group();
        ASSERT_NE(tvg_malloc(id, 10), nullptr);
        EXPECT_EQ(tvg_if(id), 2);
    }
    EXPECT_EQ(tvg_if(id), 0);
}

// Also depends on a process where ini_malloc hasn't run. The owner passes the failure on as -26
// and holds 0.
TEST(MemGroupsBeforeInit, ScopeOwnerReportsTheStatus) {
    raz_err();
    tvgMemoryGroup owner;
    EXPECT_EQ(owner.get(tvg::TABLES, "early"), -26);
    EXPECT_EQ(owner.group(), 0u);
}

// ---------------------------------------------------------------------------------------------
// INSTANCE manager

class InstanceGroups : public ::testing::Test {
protected:
    void SetUp() override {
        raz_err();
        // Setting up again restarts the ids, so the first group of each test is 2. Bytes in use
        // are compared with a value taken at the start of the test instead of with 0.
        ASSERT_EQ(obj_ini_malloc(1024), 0);
    }
    tvltest::TempRoot root;
};

TEST_F(InstanceGroups, GroupsAreNamedLaterAndFreedWithBlocksAndSegments) {
    const uint32_t before = obj_usemem();
    const uint32_t g = obj_tvg_get(nullptr, nullptr);
    ASSERT_EQ(g, 2u);
    // An INSTANCE group is created without category or name, and this call adds them afterwards.
    EXPECT_EQ(obj_tvg_di(g, tvg::CLASSES, "Customer"), 0);
    EXPECT_EQ(tvloMem().groups[2].category, tvg::CLASSES);
    EXPECT_STREQ(tvloMem().groups[2].name, "Customer");

    ASSERT_NE(obj_tvg_malloc(g, 30), nullptr);
    ss_sgm* s = obj_tvg_malloc2(g, 70);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(obj_tvg_realloc2(s, 70), 0);
    // Asking for 70 again changed nothing; 170 adds 100, so the group holds 30 + 170 = 200 bytes.
    EXPECT_EQ(obj_tvg_realloc2(s, 170), 0);
    EXPECT_EQ(obj_tvg_siz(g), 200);
    EXPECT_EQ(obj_usemem(), before + 200);

    // Differs from tvg_free, which leaves segments allocated and counted: here the segment goes
    // with its group, so s must not be used after this line.
    EXPECT_EQ(freeInstanceGroup(g), 0);
    EXPECT_EQ(obj_tvg_if(g), 0);
    EXPECT_EQ(obj_usemem(), before);  // blocks of obj_tvg_malloc are released too
    EXPECT_EQ(obj_tvg_get(nullptr, nullptr), g + STEP);

    // The slot number in the text is taken from the stale id itself, even though slot 2 now
    // belongs to a newer group.
    EXPECT_EQ(freeInstanceGroup(g), -26);
    EXPECT_STREQ(Errmes, "freeInstanceGroup bad slot:2");
    raz_err();
    EXPECT_EQ(obj_tvg_di(g, tvg::CLASSES, "Gone"), -26);
    // For a dead group the error text is the name that was passed in, so the message tells which
    // class was meant.
    EXPECT_STREQ(Errmes, "Gone");
}

TEST_F(InstanceGroups, AllocationChecks) {
    const uint32_t g = obj_tvg_get(nullptr, nullptr);
    struct Case {
        uint32_t group;
        size_t size;
    };
    for (const Case& c : {Case{g, 0}, Case{g + STEP, 8}, Case{0, 8}}) {
        raz_err();
        EXPECT_EQ(tvg_allocation_check(c.group, c.size), -26);
        EXPECT_EQ(obj_tvg_malloc(c.group, c.size), nullptr);
        // The INSTANCE text is the same for size 0, an id not handed out and id 0; unlike the
        // STANDARD one it names neither size nor group.
        EXPECT_STREQ(Errmes, "Cannot allocate memory");
    }
    EXPECT_EQ(tvg_allocation_check(g, 8), 0);
    void* block = obj_tvg_malloc(g, 8);
    void* grown = obj_tvg_realloc(g, block, 80);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(obj_tvg_siz(g), 80);
    EXPECT_EQ(obj_tvg_memfree(g, grown), 0);
    EXPECT_EQ(obj_tvg_siz(g), 0);
}

TEST_F(InstanceGroups, ReleaseCallbackRefusesAndFailedSegmentFreesTheGroup) {
    const uint32_t g = obj_tvg_get(refuse_release, nullptr);
    EXPECT_EQ(freeInstanceGroup(g), -5);
    EXPECT_EQ(obj_tvg_if(g), 2);

    const uint32_t h = obj_tvg_get(nullptr, nullptr);
    raz_err();
    // 2u << 20 is 2097152 bytes, twice the limit. As with STANDARD, the failed segment takes its
    // group along, so h is dead afterwards.
    EXPECT_EQ(obj_tvg_malloc2(h, 2u << 20), nullptr);  // above the 1 MiB limit
    EXPECT_EQ(Errtvl, 31);
    EXPECT_EQ(obj_tvg_if(h), 0);
}

// ---------------------------------------------------------------------------------------------
// Signal entry point

TEST(SignalEntry, SetAsideSignalsAreDroppedUncounted) {
    const int before = Sigflg;
    // Signals that arrive between ignoreSignal and markSignal neither reach a handler nor raise
    // the counter. markSignal ends this state and sets signalIgnored back to 0, so the two calls
    // belong in pairs.
    ignoreSignal();
    sisignal(SIGHUP);
    sisignal(SIGTERM);
    markSignal();
    EXPECT_EQ(Sigflg, before);
    EXPECT_EQ(signalIgnored, 0);
}

TEST(SignalEntry, WithoutHandlerItCountsRearmsAndReturns) {
    tvltest::TempRoot root;
    ASSERT_EQ(tvl::log::open("sigtrace", tvl::log::GENERAL, "t", 0, ""), 1);
    const int before = Sigflg;
    // Starts from the default action, so the handler found below can have been installed only by
    // sisignal itself.
    signal(SIGUSR1, SIG_DFL);
    sisignal(SIGUSR1);
    EXPECT_EQ(Sigflg, before + 1);
    struct sigaction now{};
    sigaction(SIGUSR1, nullptr, &now);
    EXPECT_EQ(now.sa_handler, sisignal);
    ignoreSignal();
    sisignal(SIGUSR1);
    markSignal();
    tvl::log::close();
    const std::string trace = tvltest::read_file(root.tmp() / "sigtrace.tra");
    const std::string n = std::to_string(before + 1);
    EXPECT_NE(trace.find("<channel 512>sisignal(10) Sigflg:" + n + "\n"), std::string::npos);
    EXPECT_NE(trace.find("<channel 512>set signal 10\n"), std::string::npos);
    // The signal set aside is still traced, with the count unchanged and the ignored mark added.
    // The number 10 is SIGUSR1 on the usual Linux platforms.
    EXPECT_NE(trace.find("<channel 512>sisignal(10) Sigflg:" + n + " ignored:1\n"),
              std::string::npos) << trace;
}

// Returns instead of exiting, so the exit status seen in the tests below is the one that sisignal
// chooses.
void print_and_return(int argument, int signal_number) {
    fprintf(stderr, "handler(%d,%d)\n", argument, signal_number);
}

// The body runs in a child process, so resetting Sigflg doesn't affect other tests. The pattern
// must match at the very end of the output, which proves that the ninth call didn't return.
TEST(SignalEntryDeathTest, NinthSignalEndsTheProcessWithStatusOne) {
    EXPECT_EXIT(
        {
            Sigflg = 0;
            for (int i = 0; i < 8; ++i) sisignal(0);
            fprintf(stderr, "eight taken\n");
            sisignal(0);
            fprintf(stderr, "ninth returned\n");
            exit(0);
        },
        ::testing::ExitedWithCode(1), "eight taken\n$");
}

// Asg and Csg are indexed by the signal number: one holds the handler, the other its first
// argument. The output handler(3,0) shows both values being passed, and status 2 shows that the
// exit(0) after the call isn't reached.
TEST(SignalEntryDeathTest, RegisteredHandlerRunsThenTheProcessEndsWithStatusTwo) {
    EXPECT_EXIT(
        {
            Asg[0] = print_and_return;
            Csg[0] = 3;
            sisignal(0);
            exit(0);
        },
        ::testing::ExitedWithCode(2), "handler\\(3,0\\)");
}

// Follows the whole path: the table is full, so the failing tvg_get delivers signal 15 to the
// registered handler, and when that returns the process ends with 2. The temporary root exists
// before the child starts, so the dump is written there.
TEST(MemGroupsDeathTest, NoSlotLeftRunsTheProgramsSigtermHandler) {
    tvltest::TempRoot root;
    EXPECT_EXIT(
        {
            ini_malloc(1024);
            Asg[SIGTERM] = print_and_return;
            Csg[SIGTERM] = 1;
            fill_slots();
            tvg_get(nullptr, nullptr, 0, "one too many");
            exit(0);
        },
        ::testing::ExitedWithCode(2), "handler\\(1,15\\)");
}

}  // namespace
