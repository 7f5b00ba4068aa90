// Instance-buffer flags, snapshots, update ticks, reference counts, accessor stack, inheritance.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "support/cbu_table.h"
#include "support/tmpdir.h"

namespace {

using tvltest::make_id;

// Exercises the state kept in a buffer's table entry: flag bits, snapshot links, update tick and
// reference count, plus the accessor stacks and type inheritance. The fixture builds a fresh table
// per test; a test makes buffers with make(), drives them by id through the cbu_ functions, then
// reads the raw entry with entry() or the log with trace_text(). An id holds the entry index in
// its high 32 bits and a serial in the low ones, so a test's first buffer is index 2, serial 1.
// Refusals go through expect_error(), which also clears the pending error before the next check.
class CbuFlags : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::fresh_cbu_table(1 << 16), 0);
        group = obj_tvg_get(nullptr, nullptr);
        ASSERT_NE(group, 0u);
    }

    void TearDown() override {
        // The log is closed here because root, whose directory trace_text() reads, is a member and
        // is destroyed only after TearDown has run.
        tvl::log::close();
        freeInstanceGroup(group);
        raz_err();
    }

    uint64_t make(uint32_t size) {
        uint64_t id = 0;
        // ASSERT cannot be used in a function that returns a value, so a failed creation is
        // recorded and the test goes on with the id as it stands.
        EXPECT_EQ(cbu_new(2, group, size, &id, nullptr), 0);
        return id;
    }

    // cbu_if gives 0 for an id whose serial no longer matches, so call this with a live id only: a
    // stale one would silently yield entry 0.
    s_cbu& entry(uint64_t id) { return Cbu[cbu_if(id)]; }

    std::string trace_text() {
        // Records may still sit in the stdio buffer; without the flush the files read below could
        // lack the latest ones.
        fflush(tvl::log::_file);
        std::string all;
        for (const auto& f : std::filesystem::directory_iterator(root.tmp()))
            if (f.path().filename().string().rfind("zqdiary_", 0) == 0)
                all += tvltest::read_file(f.path());
        return all;
    }

    tvltest::TempRoot root;
    uint32_t group = 0;
};

// Error 26 has to show in three places: the result as -26, Errtvl as 26 and the exact text in
// Errmes. Clearing it at the end keeps a leftover error from satisfying the next check.
void expect_error(int rc, const char* text) {
    EXPECT_EQ(rc, -26);
    EXPECT_EQ(Errtvl, 26);
    EXPECT_STREQ(Errmes, text);
    raz_err();
}

// A buffer not in use that has a valid id: its index was never handed out.
const uint64_t UNUSED = make_id(300, 1);

// ---------------------------------------------------------------------------------------------
// Flags

TEST_F(CbuFlags, FlagFunctionsActOnAllBitsTogether) {
    // A local zeroed entry is enough, since the flag functions take the entry itself and need
    // neither id nor table.
    s_cbu e{};
    e.flags = 8;
    EXPECT_EQ(has_flag(e, 8), 1);
    // The mask is 24, and 8 & 24 gives 8 rather than 24, so a partly set mask counts as not set.
    EXPECT_EQ(has_flag(e, 8 | 16), 0);
    // The result is 0 whether or not bits were cleared, so the flags have to be read to tell the
    // two outcomes apart.
    EXPECT_EQ(clear_flag(e, 8 | 16), 0);
    EXPECT_EQ(e.flags, 8);  // not all set: nothing cleared
    EXPECT_EQ(set_flag(e, 8 | 16), 0);
    EXPECT_EQ(e.flags, 24);
    EXPECT_EQ(clear_flag(e, 8 | 16), 0);
    EXPECT_EQ(e.flags, 0);
}

// One buffer passes through all the switches in turn. Each case must switch its bit off again,
// because the next one expects CBU_USED plus its own bit and nothing else.
TEST_F(CbuFlags, SwitchesOfBuffersInUse) {
    struct Case {
        const char* name;
        // std::function lets plain functions such as cbu_deleted share these fields with lambdas
        // that fix the second argument.
        std::function<int(uint64_t)> on, off, is;
        uint16_t bit;
    };
    const std::vector<Case> cases = {
        {"readonly", [](uint64_t i) { return cbu_set_readonly(i, 1); },
         [](uint64_t i) { return cbu_set_readonly(i, 0); }, cbu_is_readonly, CBU_READONLY},
        {"snapshot 1", [](uint64_t i) { return cbu_snap_enable(i, 1); },
         [](uint64_t i) { return cbu_snap_disable(i, 1); },
         [](uint64_t i) { return cbu_snap_isenable(i, 1); }, CBU_SNAP1_ENABLED},
        {"snapshot 2", [](uint64_t i) { return cbu_snap_enable(i, 2); },
         [](uint64_t i) { return cbu_snap_disable(i, 2); },
         [](uint64_t i) { return cbu_snap_isenable(i, 2); }, CBU_SNAP2_ENABLED},
        {"accessor 1", [](uint64_t i) { return cbu_accessor_enable(i, 1); },
         [](uint64_t i) { return cbu_accessor_disable(i, 1); },
         [](uint64_t i) { return cbu_accessor_isenabled(i, 1); }, CBU_ACC1_ENABLED},
        {"accessor 2", [](uint64_t i) { return cbu_accessor_enable(i, 2); },
         [](uint64_t i) { return cbu_accessor_disable(i, 2); },
         [](uint64_t i) { return cbu_accessor_isenabled(i, 2); }, CBU_ACC2_ENABLED},
        {"deleted", cbu_deleted, cbu_undeleted, cbu_isdeleted, CBU_DELETED},
        {"noextent", [](uint64_t i) { return cbu_set_noextent(i, 1); },
         [](uint64_t i) { return cbu_set_noextent(i, 0); }, cbu_is_noextent, CBU_NOEXTENT},
    };
    uint64_t id = make(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.is(id), 0);
        EXPECT_EQ(c.on(id), 0);
        EXPECT_EQ(c.is(id), 1);
        EXPECT_EQ(entry(id).flags, CBU_USED | c.bit);
        EXPECT_EQ(c.off(id), 0);
        EXPECT_EQ(entry(id).flags, CBU_USED);
        // Index 2 is in use with serial 1, so an id with serial 5 names no current buffer and is
        // refused.
        expect_error(c.on(make_id(2, 5)), "Inconsistent reference value");
    }
    // Freezing is never undone.
    EXPECT_EQ(cbu_freeze(id), 0);
    EXPECT_EQ(cbu_is_freezed(id), 1);
    EXPECT_EQ(entry(id).flags, CBU_USED | CBU_FROZEN);
}

TEST_F(CbuFlags, BuffersNotInUse) {
    // Operations through the common frame do nothing and report nothing.
    EXPECT_EQ(cbu_freeze(UNUSED), 0);
    EXPECT_EQ(cbu_set_readonly(UNUSED, 1), 0);
    // Type 7 is illegal on a buffer in use but passes here, so the in-use test comes before the
    // type check. The null pointer given to cbu_get_updtick below passes for the same reason.
    EXPECT_EQ(cbu_snap_enable(UNUSED, 7), 0);
    EXPECT_EQ(cbu_accessor_enable(UNUSED, 7), 0);
    EXPECT_EQ(cbu_issnap(UNUSED, 9), 0);
    EXPECT_EQ(cbu_set_updtick(UNUSED, 5), 0);
    EXPECT_EQ(cbu_get_updtick(UNUSED, nullptr), 0);
    EXPECT_EQ(cbu_stack_push(UNUSED, 1, this), 0);
    EXPECT_EQ(Errtvl, 0);
    EXPECT_EQ(Cbu[300].flags, 0);
    EXPECT_EQ(Stk, nullptr);
    // The others act on any valid id.
    EXPECT_EQ(cbu_deleted(UNUSED), 0);
    EXPECT_EQ(cbu_set_noextent(UNUSED, 1), 0);
    EXPECT_EQ(Cbu[300].flags, CBU_DELETED | CBU_NOEXTENT);
    // Starts at 9 so that the 0 read afterwards proves cbu_snap_get wrote its output.
    uint64_t snap = 9;
    EXPECT_EQ(cbu_snap_get(UNUSED, 1, &snap), 0);
    EXPECT_EQ(snap, 0u);
    EXPECT_EQ(cbu_snap_refd(UNUSED, 3), 3);
}

TEST_F(CbuFlags, IllegalTypes) {
    uint64_t id = make(8);
    uint64_t snap = 0;
    struct Case {
        std::function<int()> call;
        const char* text;
    };
    // The buffer is live in each case, so the one bad argument alone decides the outcome. Both
    // recover functions report the text of cbu_snap_get, so the name in a message need not be that
    // of the function called.
    const std::vector<Case> cases = {
        {[&] { return cbu_snap_enable(id, 3); }, "cbu_snapshot_operation: illegal snapshot type"},
        {[&] { return cbu_snap_isenable(id, 0); }, "cbu_snapshot_operation: illegal snapshot type"},
        {[&] { return cbu_accessor_disable(id, 3); },
         "cbu_accessor_operation: illegal accessor type"},
        {[&] { return cbu_issnap(id, 3); }, "cbu_issnap: illegal snap type"},
        {[&] { return cbu_snap_free(id, 0); }, "cbu_snap_free: illegal snapshot type"},
        {[&] { return cbu_snap_get(id, 0, &snap); }, "cbu_snap_get: illegal snap type"},
        {[&] { return cbu_snap_recover(id, 3); }, "cbu_snap_get: illegal snap type"},
        {[&] { return cbu_updtick_recover(id, 0); }, "cbu_snap_get: illegal snap type"},
        {[&] { return cbu_stack_push(id, 3, this); }, "Illegal stack mod"},
        {[&] { return cbu_get_updtick(id, nullptr); },
         "cbu_get_updtick: null pointer for updtick value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expect_error(c.call(), c.text);
    }
    EXPECT_EQ(entry(id).flags, CBU_USED);
    EXPECT_EQ(Stk, nullptr);
}

TEST_F(CbuFlags, UpdateTickAndReferenceCount) {
    // The log has to be open before the count is changed, because the record looked for below is
    // written by that call. Success is 1 here, not 0.
    ASSERT_EQ(tvl::log::open(tvl::log::GENERAL, "cbuflags", 0, ""), 1);
    uint64_t id = make(8);
    int32_t tick = 0;
    EXPECT_EQ(cbu_set_updtick(id, 42), 0);
    EXPECT_EQ(cbu_get_updtick(id, &tick), 0);
    EXPECT_EQ(tick, 42);

    EXPECT_EQ(cbu_snap_refd(id, 2), 2);
    // 2 - 3 would be -1: the stored count is held at 0, while the log record keeps the unclamped
    // -1.
    EXPECT_EQ(cbu_snap_refd(id, -3), 0);
    EXPECT_EQ(entry(id).refcount, 0);
    EXPECT_NE(trace_text().find(
                  "<channel 512>cbu_snap_refd Cbu[2]:200000001 increment:-3 cbu_snpref:-1\n"),
              std::string::npos);
    // An increment of 0 serves to read the count.
    EXPECT_EQ(cbu_snap_refd(id, 0), 0);
    expect_error(cbu_snap_refd(make_id(2, 2), 1), "Inconsistent reference value");
}

// ---------------------------------------------------------------------------------------------
// Snapshots

TEST_F(CbuFlags, SnapshotIsReadOnlyCopyOfItsSource) {
    ASSERT_EQ(tvl::log::open(tvl::log::GENERAL, "cbuflags", 0, ""), 1);
    struct Case {
        int type;
        uint16_t flag;
        int issnap;
        const char* record;
    };
    const std::vector<Case> cases = {
        {1, CBU_SNAP1, 1, "create snapshot "},
        {2, CBU_SNAP2, 2, "create system snapshot "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        uint64_t src = make(40);
        // The values run from 0 to 3 * 39 = 117, so they fit a byte without wrapping and are all
        // different; a shifted copy would not compare equal.
        for (int i = 0; i < 40; ++i) cbu_bu(src)[i] = static_cast<unsigned char>(3 * i);
        int n = 0;
        ASSERT_EQ(cbu_app_extent(src, 6, &n), 0);
        // Class, type code, bit size and tick must be set before the snapshot is made, since they
        // are copied at creation.
        ASSERT_EQ(cbu_set_obj_info(src, 9, 0x10440060, 4), 0);
        ASSERT_EQ(cbu_set_updtick(src, 17), 0);
        ASSERT_EQ(cbu_snap_enable(src, c.type), 0);

        uint64_t snap = 0;
        ASSERT_EQ(cbu_snap_create(src, c.type, &snap), 0);
        const s_cbu& s = entry(snap);
        // The comparison is exact: the source's snapshot-enabled bit, set just above, does not
        // pass to the snapshot.
        EXPECT_EQ(s.flags, CBU_USED | c.flag | CBU_READONLY);
        EXPECT_EQ(std::memcmp(cbu_bu(snap), cbu_bu(src), 40), 0);
        EXPECT_EQ(cbu_len(snap), 40);
        EXPECT_EQ(cbu_max_ext(snap), cbu_max_ext(src));
        EXPECT_EQ(s.objtype, 0x10440060u);
        EXPECT_EQ(s.cls, 9);
        EXPECT_EQ(s.bitsize, 4);
        EXPECT_EQ(s.updtick, 17);
        EXPECT_EQ(s.group, group);
        EXPECT_EQ(s.mode, 2);
        // Type 0 asks which kind of snapshot this is and answers 1 or 2, or 0 for none; a given
        // type asks yes or no. A type 2 snapshot thus gives 2 here and 1 on the next line.
        EXPECT_EQ(cbu_issnap(snap, 0), c.issnap);
        EXPECT_EQ(cbu_issnap(snap, c.type), 1);
        EXPECT_EQ(cbu_issnap(src, 0), 0);
        uint64_t got = 0;
        EXPECT_EQ(cbu_snap_get(src, c.type, &got), 0);
        EXPECT_EQ(got, snap);
        // 3 - type is the other type (1 gives 2, 2 gives 1), which shows that the two links are
        // kept apart.
        EXPECT_EQ(cbu_snap_get(src, 3 - c.type, &got), 0);
        EXPECT_EQ(got, 0u);
        std::string record =
            "<channel 512>" + std::string(c.record) + cbu_log(src) + " => " + cbu_log(snap) + "\n";
        EXPECT_NE(trace_text().find(record), std::string::npos) << record;
    }
}

// The type is checked only after the new buffer has been created, so a refusal has to release it
// again. The index and serial of the next buffer show that this happened.
TEST_F(CbuFlags, IllegalSnapshotTypeMakesAndFreesABuffer) {
    uint64_t src = make(8);
    uint64_t snap = 77;
    expect_error(cbu_snap_create(src, 3, &snap), "cbu_snap_create, Illegal snapshot type");
    EXPECT_EQ(snap, 77u);
    // The OR is 0 only if both links are 0, so neither was set by the refused call.
    EXPECT_EQ(entry(src).snap1 | entry(src).snap2, 0u);
    // Index 3 was taken and released: it comes back with serial 2.
    EXPECT_EQ(make(8), make_id(3, 2));
}

TEST_F(CbuFlags, SnapshotRefusalsAndNewerSnapshotReplacingOlder) {
    EXPECT_EQ(cbu_snap_create(UNUSED, 1, nullptr), 0);
    // A source not in use yields success without a snapshot: the count of mode 2 buffers stays at
    // 0.
    EXPECT_EQ(Cbunut[2], 0u);
    // Index 1 is the fixed buffer; as a source it is refused with the text cbu_new uses for a mode
    // other than 1 or 2.
    expect_error(cbu_snap_create(make_id(1, 1), 1, nullptr), "Illegal mod for cbu");

    uint64_t src = make(8);
    uint64_t older = 0, newer = 0;
    ASSERT_EQ(cbu_snap_create(src, 1, &older), 0);
    ASSERT_EQ(cbu_snap_create(src, 1, &newer), 0);
    // snap1 has room for one id, so the second creation overwrites the link to the older snapshot,
    // which stays in use but is no longer found through the source.
    EXPECT_EQ(entry(src).snap1, newer);
    EXPECT_NE(cbu_if(older), 0u);  // replaced, not freed
    EXPECT_EQ(entry(older).flags & CBU_USED, CBU_USED);
}

TEST_F(CbuFlags, SnapshotsGoWithTheirSourceOrAlone) {
    uint64_t src = make(8);
    uint64_t s1 = 0, s2 = 0;
    ASSERT_EQ(cbu_snap_create(src, 1, &s1), 0);
    ASSERT_EQ(cbu_snap_create(src, 2, &s2), 0);
    EXPECT_EQ(cbu_snap_free(src, 1), 0);
    EXPECT_EQ(cbu_if(s1), 0u);
    EXPECT_EQ(entry(src).snap1, 0u);
    EXPECT_EQ(cbu_snap_free(src, 1), 0);  // none left

    ASSERT_EQ(cbu_free(src), 0);
    EXPECT_EQ(cbu_if(s2), 0u);
    // Source and snapshots were all mode 2, so a count of 0 shows that none was left behind.
    EXPECT_EQ(Cbunut[2], 0u);
}

// The bit size 3 marks the last 3 main bytes as the bit area. A table extent of 6 data and 0 extra
// bytes has 7 bytes in all, the last of which gives the length of its own bit area.
TEST_F(CbuFlags, RecoverCopiesBackDataAndTickAndClearsBitAreas) {
    uint64_t src = make(10);
    ASSERT_EQ(cbu_set_obj_info(src, 0, 96, 3), 0);
    std::memset(cbu_bu(src), 0x11, 10);
    int plain = 0, table = 0, negative = 0;
    ASSERT_EQ(cbu_app_extent(src, 4, &plain), 0);     // last byte 0: no bit area
    ASSERT_EQ(cbu_tab_extent(src, 4, 2, &table), 0);  // last byte 255 = -1: none
    ASSERT_EQ(cbu_tab_extent(src, 6, 0, &negative), 0);
    // A failed look-up gives a null pointer and length 0, because the result of cbu_extent is not
    // checked here.
    auto ext = [](uint64_t id, int n) {
        unsigned char* x = nullptr;
        uint32_t len = 0;
        cbu_extent(id, n, &x, &len);
        return std::make_pair(x, len);
    };
    for (int n : {plain, table, negative}) {
        auto [x, len] = ext(src, n);
        // The length len - 3 stops short of the last byte, which must keep its own value. With 7
        // bytes, bytes 2 to 5 are filled and byte 6 stays.
        std::memset(x + 2, 0x22, len - 3);  // bytes 0-1 hold the chain link of a plain extent
    }
    ext(src, negative).first[6] = 2;  // a bit area of 2 bytes
    ASSERT_EQ(cbu_set_updtick(src, 5), 0);
    uint64_t snap = 0;
    ASSERT_EQ(cbu_snap_create(src, 2, &snap), 0);

    std::memset(cbu_bu(src), 0x33, 10);
    // The source now differs from its snapshot in main data, extents and, after the next line,
    // tick, so recovery has all three to restore.
    ASSERT_EQ(cbu_free_extent(src, plain), 0);
    ASSERT_EQ(cbu_set_updtick(src, 9), 0);
    ASSERT_EQ(cbu_snap_recover(src, 2), 0);

    // All ten bytes are 0x11, the last three included: the copy back precedes the clearing of the
    // snapshot's bit areas.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(cbu_bu(src)[i], 0x11) << i;
    EXPECT_EQ(entry(src).updtick, 5);
    EXPECT_EQ(ext(src, plain).second, 8u);
    // The snapshot's bit areas are cleared: the last 3 main bytes, 2 bytes before the last.
    const unsigned char* s = cbu_bu(snap);
    EXPECT_EQ(std::vector<unsigned char>(s, s + 10),
              std::vector<unsigned char>({0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0, 0, 0}));
    // With 2 in byte 6, the two bytes before it, 4 and 5, are cleared; bytes 2 and 3 keep 0x22.
    auto [x, len] = ext(snap, negative);
    EXPECT_EQ(std::vector<unsigned char>(x, x + len),
              std::vector<unsigned char>({0, 0, 0x22, 0x22, 0, 0, 2}));
    auto [t, tlen] = ext(snap, table);
    EXPECT_EQ(t[tlen - 2], 0x22);
    EXPECT_EQ(ext(snap, plain).first[2], 0x22);
    EXPECT_EQ(Errtvl, 0);
}

TEST_F(CbuFlags, RecoverEdgeCases) {
    uint64_t src = make(8);
    EXPECT_EQ(cbu_snap_recover(src, 1), 0);  // no snapshot
    expect_error(cbu_snap_recover(make_id(2, 9), 1), "Inconsistent reference value");

    uint64_t snap = 0;
    ASSERT_EQ(cbu_snap_create(src, 1, &snap), 0);
    cbu_bu(snap)[0] = 0x44;
    // A buffer marked deleted gives no data pointer, which makes the clearing step fail while the
    // copy before it still works.
    ASSERT_EQ(cbu_deleted(snap), 0);
    expect_error(cbu_snap_recover(src, 1), "raz bit on null snaphsot");
    EXPECT_EQ(cbu_bu(src)[0], 0x44);  // copied back before the bit areas failed

    // A snapshot freed on its own leaves a stale id: the copy fails, the result is still 0.
    ASSERT_EQ(cbu_free(snap), 0);
    // The source still holds the id of the freed snapshot. A caller that looks at the result alone
    // misses this failure, so Errtvl has to be read too.
    EXPECT_EQ(cbu_snap_recover(src, 1), 0);
    EXPECT_EQ(Errtvl, 26);
    EXPECT_STREQ(Errmes, "Inconsistent reference value");
}

TEST_F(CbuFlags, UpdateTickRecovery) {
    uint64_t src = make(8);
    EXPECT_EQ(cbu_updtick_recover(src, 1), 0);
    ASSERT_EQ(cbu_set_updtick(src, 3), 0);
    uint64_t snap = 0;
    ASSERT_EQ(cbu_snap_create(src, 1, &snap), 0);
    ASSERT_EQ(cbu_set_updtick(src, 8), 0);
    cbu_bu(src)[0] = 1;
    EXPECT_EQ(cbu_updtick_recover(src, 1), 0);
    EXPECT_EQ(entry(src).updtick, 3);
    EXPECT_EQ(cbu_bu(src)[0], 1);  // the data stays
    ASSERT_EQ(cbu_free(snap), 0);
    // Unlike cbu_snap_recover, this function returns the error when the snapshot id is stale.
    expect_error(cbu_updtick_recover(src, 1), "Inconsistent reference value");
}

// ---------------------------------------------------------------------------------------------
// Accessor stack

TEST_F(CbuFlags, SameAccessorTwiceIsAlreadyRunning) {
    uint64_t id = make(8);
    int a = 0, b = 0;
    // A push returns the level it filled, counted from 1, or 0 if the same type and address pair
    // is already on the stack.
    EXPECT_EQ(cbu_stack_push(id, 1, &a), 1);
    EXPECT_EQ(cbu_stack_push(id, 1, &a), 0);
    EXPECT_EQ(cbu_stack_push(id, 2, &a), 2);  // another type is another accessor
    EXPECT_EQ(cbu_stack_push(id, 1, &b), 3);
    EXPECT_EQ(cbu_stack_push(id, 1, &b), 0);
}

TEST_F(CbuFlags, StackHoldsSixtyThreeAccessors) {
    uint64_t id = make(8);
    // Sized once at the start, the vector supplies 64 distinct addresses that stay put while the
    // stack refers to them.
    std::vector<int> accessors(64);
    for (int i = 0; i < 63; ++i) ASSERT_EQ(cbu_stack_push(id, 1, &accessors[i]), i + 1);
    expect_error(cbu_stack_push(id, 1, &accessors[63]), "Accessor stack overflow");
    void* last = nullptr;
    EXPECT_EQ(cbu_stack_last(id, &last), 0);
    EXPECT_EQ(last, &accessors[62]);
    // Level 64 can be emptied but never receives anything.
    EXPECT_EQ(cbu_stack_pop(id, 64), 0);
    EXPECT_EQ(cbu_stack_pop(id, 63), 0);
    EXPECT_EQ(cbu_stack_push(id, 1, &accessors[63]), 63);
}

TEST_F(CbuFlags, PopLeavesHoleThatTheNextPushFills) {
    uint64_t id = make(8);
    int a = 0, b = 0, c = 0, d = 0;
    void* last = this;
    EXPECT_EQ(cbu_stack_last(id, &last), 0);
    EXPECT_EQ(last, nullptr);
    ASSERT_EQ(cbu_stack_push(id, 1, &a), 1);
    ASSERT_EQ(cbu_stack_push(id, 2, &b), 2);
    ASSERT_EQ(cbu_stack_push(id, 1, &c), 3);
    ASSERT_EQ(cbu_stack_pop(id, 2), 0);
    EXPECT_EQ(cbu_stack_last(id, &last), 0);
    // The levels now hold a, nothing, c. The search ends at the first empty level, so the answer
    // is a although c is still at level 3.
    EXPECT_EQ(last, &a);
    EXPECT_EQ(cbu_stack_push(id, 1, &d), 2);
    EXPECT_EQ(cbu_stack_last(id, &last), 0);
    EXPECT_EQ(last, &c);
}

TEST_F(CbuFlags, PoppingLevelOneReleasesTheStack) {
    uint64_t id = make(8), other = make(8);
    // Stack nodes take their memory from the table's own group, so its size before the first push
    // is what must be reached again at the end.
    const int before = tvg_siz(cbu_get_grp());
    int a = 0, b = 0;
    ASSERT_EQ(cbu_stack_push(other, 1, &b), 1);
    ASSERT_EQ(cbu_stack_push(id, 1, &a), 1);
    ASSERT_EQ(cbu_stack_push(id, 1, &b), 2);
    ASSERT_EQ(Stk->id, id);  // new nodes at the head
    // Level 2 is still occupied, yet popping level 1 drops the whole node.
    ASSERT_EQ(cbu_stack_pop(id, 1), 0);
    ASSERT_NE(Stk, nullptr);
    EXPECT_EQ(Stk->id, other);
    EXPECT_EQ(Stk->next, nullptr);
    expect_error(cbu_stack_pop(id, 1), "cbu_stack_pop/no stack");
    ASSERT_EQ(cbu_stack_pop(other, 1), 0);
    EXPECT_EQ(Stk, nullptr);
    EXPECT_EQ(tvg_siz(cbu_get_grp()), before);

    // Valid levels are 1 to 64. No stack exists any more, but the level is what gets reported, so
    // it is checked first.
    expect_error(cbu_stack_pop(id, 0), "cbu_stack_pop/invalid stack level");
    expect_error(cbu_stack_pop(id, 65), "cbu_stack_pop/invalid stack level");
    EXPECT_EQ(cbu_stack_pop(UNUSED, 0), 0);
}

TEST_F(CbuFlags, FreedBufferKeepsItsNodeButNewIdHasNoStack) {
    uint64_t id = make(8);
    int a = 0;
    ASSERT_EQ(cbu_stack_push(id, 1, &a), 1);
    ASSERT_EQ(cbu_free(id), 0);
    ASSERT_NE(Stk, nullptr);
    EXPECT_EQ(Stk->id, id);
    uint64_t reused = make(8);
    // The high half of an id is the index, so the two ids differ only in their serials.
    ASSERT_EQ(reused >> 32, id >> 32);  // same entry, new serial
    void* last = this;
    // Nodes are matched by the whole id. The old node carries the old serial, so the new buffer
    // starts without a stack.
    EXPECT_EQ(cbu_stack_last(reused, &last), 0);
    EXPECT_EQ(last, nullptr);
    EXPECT_EQ(cbu_stack_push(reused, 1, &a), 1);
}

// ---------------------------------------------------------------------------------------------

TEST_F(CbuFlags, FindInherit) {
    const uint32_t root_type = 0x20160;
    // The setter hands back the earlier pointer. It is put back at the end because root_type is a
    // local variable and the setting would otherwise outlast this test.
    const uint32_t* earlier = set_root_object_type(&root_type);
    struct Case {
        uint32_t type, expected;
        int result;
    };
    const std::vector<Case> cases = {
        {96, 96, 1},                  // same object class
        {0x20160, 96, 1},             // the root object class stands for any
        {224, 96, 0},                 // another class
        {96, 0x20160, 0},             // a class does not stand for the root
        {302, 302, 0},                // not an object type, even when equal
        {0x20160, 300, 0},
        {0x10441000, 0x14441000, 0},  // two classes alike in their low 16 bits
        {0x160, 96, 0},               // the root's low 16 bits alone are not the root
    };
    for (const Case& c : cases)
        EXPECT_EQ(find_inherit(c.type, c.expected), c.result) << c.type << "," << c.expected;
    set_root_object_type(earlier);
}

}  // namespace
