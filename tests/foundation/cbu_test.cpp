// Instance buffers: table growth, ids, creation and release, copy, load, extents, memory errors.
#include "foundation/cbu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "support/cbu_table.h"
#include "support/tmpdir.h"

namespace {

// Exercises the buffer table from outside and inside: calls go through ids, and the results are
// checked against the entries, the free list Cbuflb, the per-mode used lists Cbufut and their
// counts Cbunut. An id is index << 32 | serial; index 1, named here, is a fixed buffer, and
// ordinary buffers start at index 2. Mode 1 buffers take memory from a standard group and mode 2
// buffers from an object group, both supplied by the fixture. Tests that need a small or nearly
// full table call reinit() before making any buffer. Table, error and dump callback are shared
// state, so the fixture resets them around each test.
constexpr uint64_t FIXED_ID = (uint64_t{1} << 32) | 1;

using tvltest::make_id;

// Holds one memory group per mode and a fresh table. Teardown may meet a state in which the test
// has already freed the object group or some buffers, and it must cope with both.
class CbuTable : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::fresh_cbu_table(1 << 20), 0);
        std_group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "cbu test");
        obj_group = obj_tvg_get(nullptr, nullptr);
        ASSERT_NE(std_group, 0u);
        ASSERT_NE(obj_group, 0u);
        // The dump callback outlives a test, and some tests install fake_dump, so it is removed
        // before each one starts.
        cbu_fndump(nullptr);
    }

    void TearDown() override {
        tvl::log::close();
        free_buffers();
        tvg_free(std_group);
        // Some tests free the object group themselves, so it is released only if it is still
        // known.
        if (obj_tvg_if(obj_group) != 0) freeInstanceGroup(obj_group);
        raz_err();
    }

    // Owners free their buffers before their groups: a freed STANDARD group leaves its segments
    // to the buffers. Sources go first, taking their snapshots with them.
    static void free_buffers() {
        // The first pass frees sources and the second what is left of the snapshots. A snapshot
        // that went with its source no longer has CBU_USED and is passed over.
        for (bool snapshots : {false, true})
            for (uint32_t i = 2; i <= Maxcbu; ++i) {
                const s_cbu& e = Cbu[i];
                bool snapshot = (e.flags & (CBU_SNAP1 | CBU_SNAP2)) != 0;
                // Ids are rebuilt from the index and current serial, as tests do not hand over the
                // ids they made. The loop starts at 2 because index 1 is the fixed buffer.
                if ((e.flags & CBU_USED) && snapshot == snapshots) cbu_free(make_id(i, e.serial));
            }
    }

    // A mode other than 1 yields the object group, so callers must pass 1 or 2.
    uint32_t group(int mode) const { return mode == 1 ? std_group : obj_group; }

    uint64_t make(int mode, uint32_t size) {
        uint64_t id = 0;
        EXPECT_EQ(cbu_new(mode, group(mode), size, &id, "test"), 0);
        return id;
    }

    // A buffer whose bytes are 1, 2, 3, ...
    uint64_t make_filled(int mode, uint32_t size) {
        uint64_t id = make(mode, size);
        unsigned char* p = cbu_bu(id);
        for (uint32_t i = 0; i < size; ++i) p[i] = static_cast<unsigned char>(i + 1);
        return id;
    }

    // Sets the table up afresh, releasing the fixture's one.
    int reinit(int count) {
        // cbu_get_grp() names the group of the current table, so it has to be freed before cbu_ini
        // puts another table in its place.
        tvg_free(cbu_get_grp());
        return cbu_ini(count);
    }

    // A failed ASSERT leaves only this helper, not the test that called it.
    void open_trace() { ASSERT_EQ(tvl::log::open(tvl::log::GENERAL, "cbutest", 0, ""), 1); }

    std::string trace_text() {
        fflush(tvl::log::_file);
        std::string all;
        for (const auto& f : std::filesystem::directory_iterator(root.tmp()))
            if (f.path().filename().string().rfind("zqdiary_", 0) == 0)
                all += tvltest::read_file(f.path());
        return all;
    }

    // Returns a copy, so later changes to the buffer do not alter it. An empty vector stands for
    // an absent extent, number 0 or a buffer without segments.
    std::vector<unsigned char> extent_bytes(uint64_t id, int number) {
        unsigned char* data = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(cbu_extent(id, number, &data, &length), 0);
        return data ? std::vector<unsigned char>(data, data + length)
                    : std::vector<unsigned char>{};
    }

    tvltest::TempRoot root;
    uint32_t std_group = 0;
    uint32_t obj_group = 0;
};

// Takes the code as a positive number, as Errtvl holds it; the function's result must be its
// negative. The error is cleared so that the next check starts from none.
void expect_error(int rc, int code, const char* text) {
    EXPECT_EQ(rc, -code);
    EXPECT_EQ(Errtvl, code);
    EXPECT_STREQ(Errmes, text);
    raz_err();
}

// ---------------------------------------------------------------------------------------------
// Table and ids

TEST_F(CbuTable, TableGrowsBy2048WithAscendingFreeList) {
    // Opened before the table is set up again, since the records of cbu_ini are among those
    // checked.
    open_trace();
    ASSERT_EQ(reinit(512), 0);
    std::string ini = trace_text();
    EXPECT_NE(ini.find("<channel 512>cbu_ini(512) sizeof(s_cbu):" + std::to_string(sizeof(s_cbu))),
              std::string::npos);
    EXPECT_NE(ini.find("<channel 512>cbu_ini return\n"), std::string::npos);

    std::vector<uint64_t> ids;
    // Of 512 entries, index 0 means none and index 1 is fixed, which leaves 2 to 512, or 511
    // buffers. This loop empties the free list without growing the table.
    for (int i = 0; i < 511; ++i) ids.push_back(make(2, 8));
    EXPECT_EQ(ids.front(), 0x200000001u);
    for (uint32_t i = 0; i < ids.size(); ++i) EXPECT_EQ(cbu_if(ids[i]), i + 2);
    EXPECT_EQ(cbu_get_maxi(), 512u);

    uint64_t grown = make(2, 8);
    // Growth adds 2048 entries: 512 + 2048 = 2560. The first new index is 513, which is 201 in
    // hexadecimal, and the log prints 2560 as a00.
    EXPECT_EQ(grown, 0x20100000001u);
    EXPECT_EQ(cbu_get_maxi(), 2560u);
    std::string text = trace_text();
    EXPECT_NE(text.find("<channel 512>cbu_new new values Cbuflb:201 Maxcbu:a00\n"),
              std::string::npos);
    EXPECT_NE(text.find("<channel 512>new Cbu[201]:20100000001\n"), std::string::npos);
    // The new entries follow in ascending order.
    EXPECT_EQ(cbu_if(make(1, 8)), 514u);
    // Both modes draw from the same free list, so this mode 2 buffer follows directly on the mode
    // 1 buffer before it.
    EXPECT_EQ(cbu_if(make(2, 8)), 515u);
}

TEST_F(CbuTable, GrowingPastTheMaximumIsRefused) {
    // Start just below the limit so that the first growth would pass 1,048,576 entries.
    const int count = 1048576 - 2047;
    // The count is 1046529; adding 2048 gives 1048577, one entry past the limit.
    ASSERT_EQ(reinit(count), 0);
    // Every free entry has to be used up, because growth is attempted only when the free list is
    // empty.
    for (int i = 2; i <= count; ++i) {
        uint64_t id;
        ASSERT_EQ(cbu_new(2, obj_group, 1, &id, nullptr), 0) << i;
    }
    uint64_t id = 0;
    expect_error(cbu_new(2, obj_group, 1, &id, nullptr), 26, "Max cbu reached");
    // The refusal comes before the table is changed, so its size and the buffers in it stay as
    // they were.
    EXPECT_EQ(cbu_get_maxi(), static_cast<uint32_t>(count));
    // Releasing one makes room again without growth.
    ASSERT_EQ(cbu_free(make_id(7, 1)), 0);
    EXPECT_EQ(cbu_new(2, obj_group, 1, &id, nullptr), 0);
    EXPECT_EQ(id, make_id(7, 2));
}

TEST_F(CbuTable, TableOfOneEntryStartsWithEmptyFreeList) {
    ASSERT_EQ(reinit(1), 0);
    // 0 marks the end of the free list: the single entry is the fixed buffer, so nothing can be
    // handed out yet.
    EXPECT_EQ(Cbuflb, 0u);
    EXPECT_EQ(make(1, 4), make_id(2, 1));
    // The first creation had to grow the table, 1 + 2048 = 2049.
    EXPECT_EQ(cbu_get_maxi(), 2049u);
    expect_error(cbu_ini(0), 26, "Init des cbu count:0");
}

TEST_F(CbuTable, FreedIdIsStaleAndIndexComesBackWithNextSerial) {
    uint64_t id = make(1, 16);
    ASSERT_EQ(cbu_free(id), 0);
    // Three of the look-ups answer a stale id with 0 or null and leave the error alone, whereas
    // cbu_len and cbu_free report it.
    EXPECT_EQ(cbu_if(id), 0u);
    EXPECT_EQ(cbu_grp(id), 0u);
    EXPECT_EQ(cbu_bu(id), nullptr);
    EXPECT_EQ(Errtvl, 0);  // the silent look-ups record nothing
    expect_error(cbu_len(id), 26, "Inconsistent reference value");
    expect_error(cbu_free(id), 26, "Inconsistent reference value");

    // The entry was mode 1 before and is mode 2 now: reuse depends on the free list alone, and the
    // serial goes on counting.
    uint64_t again = make(2, 16);
    EXPECT_EQ(again, make_id(2, 2));
    ASSERT_EQ(cbu_free(again), 0);
    EXPECT_EQ(make(2, 16), make_id(2, 3));
}

TEST_F(CbuTable, FixedBufferOfIndexOne) {
    // Freeing the fixed buffer succeeds without effect, as the look-ups that follow show.
    EXPECT_EQ(cbu_free(FIXED_ID), 0);
    EXPECT_EQ(cbu_if(FIXED_ID), 1u);
    EXPECT_EQ(cbu_len(FIXED_ID), 256);
    EXPECT_EQ(cbu_rec_len(FIXED_ID), 256);
    EXPECT_EQ(cbu_bu(FIXED_ID), Trash);
    EXPECT_EQ(cbu_grp(FIXED_ID), 0u);
    // A nonzero byte is planted first, so that the 0 read back proves cbu_raz reached Trash.
    Trash[0] = 9;
    EXPECT_EQ(cbu_raz(FIXED_ID), 0);
    EXPECT_EQ(Trash[0], 0);

    // An ordinary live buffer as the partner makes index 1 the only reason for refusing the two
    // copies.
    uint64_t other = make(1, 8);
    const unsigned char* pieces[1] = {nullptr};
    uint32_t lengths[1] = {0};
    int n = 0;
    expect_error(cbu_load(FIXED_ID, pieces, lengths, 1), 26, "cbu_load on instance 1");
    expect_error(cbu_realloc(FIXED_ID, 512), 26, "cbu_realloc on instance 1");
    expect_error(cbu_copy(FIXED_ID, other), 26, "cbu_copy on instance 1");
    expect_error(cbu_copy(other, FIXED_ID), 26, "cbu_copy on instance 1");
    expect_error(cbu_app_extent(FIXED_ID, 4, &n), 26, "cbu_app_extent on instance 1");
    expect_error(cbu_tab_extent(FIXED_ID, 4, 1, &n), 26, "cbu_tab_extent on instance 1");
    expect_error(cbu_set_extent(FIXED_ID, &n, 4), 26, "cbu_set_extent on instance 1");
    EXPECT_EQ(cbu_len(FIXED_ID), 256);
}

TEST_F(CbuTable, CreationRefusals) {
    // A group created and released at once gives an id that no longer names a group.
    uint32_t stale = obj_tvg_get(nullptr, nullptr);
    ASSERT_EQ(freeInstanceGroup(stale), 0);
    struct Case {
        int mode;
        uint32_t group;
        uint32_t size;
        const char* text;
    };
    const std::vector<Case> cases = {
        {3, std_group, 8, "Illegal mod for cbu"},
        {0, std_group, 8, "Illegal mod for cbu"},
        {1, 0, 8, "Illegal allocation group for cbu"},
        {2, stale, 8, "Illegal allocation group for cbu"},
        {1, std_group, 0, "Illegal size for cbu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // 77 is a marker: a refused creation must not write the caller's id.
        uint64_t id = 77;
        expect_error(cbu_new(c.mode, c.group, c.size, &id, nullptr), 26, c.text);
        EXPECT_EQ(id, 77u);
    }
    EXPECT_EQ(Cbunut[1] + Cbunut[2], 0u);
    // The head of the free list is still index 2, so the arguments are checked before an entry is
    // taken.
    EXPECT_EQ(Cbuflb, 2u);
}

TEST_F(CbuTable, UsedListsPerModeWithNewEntriesAtHead) {
    // The three buffers get indexes 2, 3 and 4. The mode 1 list then runs from 4 to 2, and the
    // mode 2 list holds only 3.
    uint64_t a = make(1, 4), b = make(2, 4), c = make(1, 4);
    uint32_t ia = cbu_if(a), ib = cbu_if(b), ic = cbu_if(c);
    EXPECT_EQ(Cbufut[1], ic);
    EXPECT_EQ(Cbu[ic].next, ia);
    EXPECT_EQ(Cbu[ia].prev, ic);
    EXPECT_EQ(Cbufut[2], ib);
    EXPECT_EQ(Cbunut[1], 2u);
    EXPECT_EQ(Cbunut[2], 1u);

    ASSERT_EQ(cbu_free(c), 0);
    EXPECT_EQ(Cbufut[1], ia);
    // With the head gone, its successor becomes the head and its prev must turn 0.
    EXPECT_EQ(Cbu[ia].prev, 0u);
    EXPECT_EQ(Cbunut[1], 1u);
    EXPECT_EQ(Cbuflb, ic);  // freed entries go to the head of the free list
    ASSERT_EQ(cbu_free(a), 0);
    EXPECT_EQ(Cbufut[1], 0u);
    // The most recently freed entry is taken first.
    EXPECT_EQ(cbu_if(make(2, 4)), ia);
    EXPECT_EQ(cbu_if(make(2, 4)), ic);
    // Entries 2 and 4 have been taken again, so the next one is 5, which has not been used before.
    EXPECT_EQ(cbu_if(make(2, 4)), 5u);
}

TEST_F(CbuTable, NewBufferIsZeroFilledAndFreeReleasesAllItsMemory) {
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        // The two kinds of group have separate size functions, so the mode decides which one is
        // asked.
        auto used = [&] { return mode == 1 ? tvg_siz(group(mode)) : obj_tvg_siz(group(mode)); };
        const int before = used();
        uint64_t id = make(mode, 100);
        EXPECT_EQ(cbu_len(id), 100);
        const unsigned char* p = cbu_bu(id);
        EXPECT_EQ(std::count(p, p + 100, 0), 100);
        int n = 0;
        ASSERT_EQ(cbu_app_extent(id, 50, &n), 0);
        ASSERT_EQ(cbu_tab_extent(id, 10, 2, &n), 0);
        // The bytes asked for in the main data and the first extent alone come to 150; the second
        // extent and the extra bytes push the total above that.
        EXPECT_GT(used(), before + 150);
        ASSERT_EQ(cbu_free(id), 0);
        EXPECT_EQ(used(), before);
    }
}

// ---------------------------------------------------------------------------------------------
// Groups that go away, memory failures

TEST_F(CbuTable, BufferOfFreedGroupIsReleasedWithoutTouchingItsMemory) {
    uint64_t id = make(2, 64);
    int n = 0;
    ASSERT_EQ(cbu_app_extent(id, 32, &n), 0);
    // The group is freed while the buffer is still in use. The entry stays valid and only its
    // memory is gone, so reads below give nothing and resizing is refused.
    ASSERT_EQ(freeInstanceGroup(obj_group), 0);
    // The segments went with the group: the buffer reads as having no data.
    EXPECT_EQ(cbu_bu(id), nullptr);
    EXPECT_EQ(cbu_len(id), 0);
    EXPECT_EQ(cbu_rec_len(id), 0);
    EXPECT_EQ(extent_bytes(id, n).size(), 0u);
    expect_error(cbu_app_extent(id, 4, &n), 26, "cbu_app_extent on cbu without segment");
    expect_error(cbu_realloc(id, 128), 26, "cbu_realloc on cbu without segment");
    EXPECT_EQ(cbu_raz(id), 0);
    EXPECT_EQ(cbu_free(id), 0);
    EXPECT_EQ(cbu_if(id), 0u);
    EXPECT_EQ(Cbunut[2], 0u);
}

int dump_calls = 0;
// Starts as "unset" so that the null checked later must have come from the call.
const char* dump_second = "unset";
std::string dump_name;
// Stands in for the dump function and records its arguments. The text it writes into the caller's
// buffer ends up in Errmes, so that buffer must have room for it.
int fake_dump(char* text, const char* second, const char* name) {
    ++dump_calls;
    dump_second = second;
    dump_name = name;
    std::strcpy(text, "/tmp/objectdmp_rtme.tra");
    return 0;
}

TEST_F(CbuTable, FailedMainAllocationLeavesEntryTakenWithoutData) {
    struct Case {
        int mode;
        bool dump;
        int code;
        const char* text;  // null: the allocator's own text stays
        int calls;
    };
    const std::vector<Case> cases = {
        {1, true, 31, nullptr, 0},
        {2, true, 160, "/tmp/objectdmp_rtme.tra", 1},
        {2, false, 160, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode * 10 + c.dump);
        dump_calls = 0;
        cbu_fndump(c.dump ? fake_dump : nullptr);
        // Each case needs a group of its own, because the failed allocation frees the group it was
        // given.
        uint32_t g = c.mode == 1 ? tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "big")
                                 : obj_tvg_get(nullptr, nullptr);
        uint64_t id = 0;
        // 0x80000000 is 2 GiB: it passes the size check, which refuses 0, and fails later in the
        // allocator.
        EXPECT_EQ(cbu_new(c.mode, g, 0x80000000u, &id, nullptr), -c.code);
        EXPECT_EQ(id, 0u);
        EXPECT_EQ(Errtvl, c.code);
        if (c.text) {
            EXPECT_STREQ(Errmes, c.text);
        }
        EXPECT_EQ(dump_calls, c.calls);
        if (c.calls) {
            EXPECT_EQ(dump_second, nullptr);
            EXPECT_EQ(dump_name, "rtme");
        }
        raz_err();
        // The entry stays taken and bound to the group, which the failed allocation freed.
        const uint32_t index = Cbufut[c.mode];
        ASSERT_NE(index, 0u);
        const uint64_t taken = make_id(index, Cbu[index].serial);
        EXPECT_EQ(Cbu[index].flags, CBU_USED);
        EXPECT_EQ(cbu_grp(taken), g);
        EXPECT_EQ(Cbu[index].sgm, nullptr);
        EXPECT_EQ(cbu_len(taken), 0);
        EXPECT_EQ(cbu_bu(taken), nullptr);
        // The entry is not given back by the failure itself; this call returns it to the free
        // list.
        EXPECT_EQ(cbu_free(taken), 0);
    }
}

TEST_F(CbuTable, AllocationErrorsByCodeAndMode) {
    cbu_fndump(fake_dump);
    struct Case {
        int mode;
        int status;
        int result;
        int errtvl;
        const char* errmes;
        int calls;
    };
    // Mode and status decide together. Status -31 in mode 1 keeps the pending error, while in mode
    // 2 it becomes -160, calls the dump function and takes the text from it. The other two
    // statuses replace the pending error with the given text.
    const std::vector<Case> cases = {
        {1, -26, -26, 26, "Cbu test text", 0},  // pending error replaced by the same code
        {2, -50, -50, 50, "Cbu test text", 0},
        {1, -31, -31, 5, "pending", 0},  // pending error kept
        {2, -31, -160, 160, "/tmp/objectdmp_rtme.tra", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode * 100 - c.status);
        dump_calls = 0;
        // A recognisable error is left pending, so that the checks can tell whether it was
        // replaced or kept.
        err_tvl(5, "pending");
        EXPECT_EQ(alloc_error(c.mode, c.status, "Cbu test text"), c.result);
        EXPECT_EQ(Errtvl, c.errtvl);
        EXPECT_STREQ(Errmes, c.errmes);
        EXPECT_EQ(dump_calls, c.calls);
        raz_err();
    }
}

// ---------------------------------------------------------------------------------------------
// Resize, copy, load, clear

TEST_F(CbuTable, ReallocGrowsKeepsDataAndNeverShrinks) {
    uint64_t id = make_filled(1, 10);
    // Success is reported as the buffer's index, not as 0, so callers must test for a negative
    // result.
    EXPECT_EQ(cbu_realloc(id, 30), static_cast<int>(cbu_if(id)));
    EXPECT_EQ(cbu_len(id), 30);
    // The pointer is fetched after the resize, since growing may move the data.
    const unsigned char* p = cbu_bu(id);
    EXPECT_EQ(p[9], 10);
    EXPECT_EQ(p[10], 0);
    EXPECT_EQ(cbu_realloc(id, 5), static_cast<int>(cbu_if(id)));
    EXPECT_EQ(cbu_len(id), 30);

    expect_error(cbu_realloc(id, 0), 26, "Illegal size for cbu");
    // An id that is valid but not in use is an error here, whereas the extent functions accept it
    // and do nothing. Serial 2 on an unused entry fails earlier, at the id check.
    expect_error(cbu_realloc(make_id(100, 1), 8), 26, "reallocation on not used cbu");
    expect_error(cbu_realloc(make_id(100, 2), 8), 26, "Inconsistent reference value");
}

TEST_F(CbuTable, CopyOverwritesCommonBytesAndReplacesExtents) {
    uint64_t src = make_filled(1, 10);
    uint64_t dst = make(2, 20);
    std::memset(cbu_bu(dst), 0xEE, 20);
    // These attributes are set only on the destination, to show later that a copy does not
    // overwrite them.
    ASSERT_EQ(cbu_set_obj_info(dst, 0, 7, 3), 0);
    int n = 0;
    ASSERT_EQ(cbu_app_extent(dst, 40, &n), 0);  // dropped by the copy
    // Source extents 1 and 3 present, 2 absent.
    ASSERT_EQ(cbu_app_extent(src, 4, &n), 0);
    ASSERT_EQ(cbu_tab_extent(src, 4, 2, &n), 0);
    ASSERT_EQ(cbu_app_extent(src, 6, &n), 0);
    // The freed slot leaves a gap between extents 1 and 3, and the copy must keep the numbering
    // with the gap.
    ASSERT_EQ(cbu_free_extent(src, 2), 0);
    unsigned char* x = nullptr;
    ASSERT_EQ(cbu_extent(src, 3, &x, nullptr), 0);
    x[5] = 0x42;

    ASSERT_EQ(cbu_copy(dst, src), 0);
    const unsigned char* d = cbu_bu(dst);
    // The smaller size limits the copy: 10 of 20 bytes are written and the rest keep 0xEE. In the
    // other direction, further below, a 4-byte destination receives just 4 bytes.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(d[i], i + 1);
    for (int i = 10; i < 20; ++i) EXPECT_EQ(d[i], 0xEE);
    EXPECT_EQ(cbu_max_ext(dst), cbu_max_ext(src));
    EXPECT_EQ(extent_bytes(dst, 1), extent_bytes(src, 1));
    EXPECT_TRUE(extent_bytes(dst, 2).empty());
    EXPECT_EQ(extent_bytes(dst, 3), extent_bytes(src, 3));
    EXPECT_EQ(extent_bytes(dst, 3)[5], 0x42);
    EXPECT_EQ(Cbu[cbu_if(dst)].objtype, 7u);  // attributes of the destination stay
    EXPECT_EQ(Cbu[cbu_if(dst)].bitsize, 3);
    // The copies are the destination's own memory.
    EXPECT_NE(extent_bytes(dst, 1).data(), extent_bytes(src, 1).data());
    // With the source gone, the extent can still be read, so it does not share the source's
    // memory.
    EXPECT_EQ(cbu_free(src), 0);
    EXPECT_EQ(extent_bytes(dst, 3)[5], 0x42);

    // From the larger buffer only the destination's size is written.
    uint64_t small = make(1, 4);
    ASSERT_EQ(cbu_copy(small, dst), 0);
    EXPECT_EQ(cbu_len(small), 4);
    EXPECT_EQ(cbu_bu(small)[3], 4);
}

TEST_F(CbuTable, CopyRefusalsAndCopyOntoItself) {
    uint64_t a = make_filled(1, 8);
    int n = 0;
    ASSERT_EQ(cbu_app_extent(a, 4, &n), 0);
    // A copy drops the destination's extents, so the case where source and destination are one
    // buffer must not lose them.
    ASSERT_EQ(cbu_copy(a, a), 0);
    EXPECT_EQ(cbu_bu(a)[7], 8);
    EXPECT_EQ(extent_bytes(a, 1).size(), 8u);

    expect_error(cbu_copy(a, make_id(100, 1)), 26, "Null CBU in copy");
    expect_error(cbu_copy(make_id(100, 1), a), 26, "Null CBU in copy");
    // Serial 5 does not match the entry, so the id check reports first; with serial 1 the id is
    // valid and the missing buffer is reported instead.
    expect_error(cbu_copy(a, make_id(100, 5)), 26, "Inconsistent reference value");
}

TEST_F(CbuTable, LoadReplacesMainDataAndExtents) {
    uint64_t id = make_filled(2, 8);
    int n = 0;
    ASSERT_EQ(cbu_app_extent(id, 4, &n), 0);
    ASSERT_EQ(cbu_app_extent(id, 4, &n), 0);

    const unsigned char main[3] = {9, 9, 9};
    const unsigned char piece[5] = {1, 2, 3, 4, 5};
    // Piece 0 is the main data and piece i becomes extent i. A null piece with length 0 leaves
    // extent 1 absent.
    const unsigned char* pieces[4] = {main, nullptr, piece, piece};
    uint32_t lengths[4] = {3, 0, 5, 0};
    ASSERT_EQ(cbu_load(id, pieces, lengths, 4), 0);
    const unsigned char* p = cbu_bu(id);
    EXPECT_EQ(p[2], 9);
    EXPECT_EQ(p[3], 4);  // the rest of the main data stays
    EXPECT_EQ(cbu_len(id), 8);
    EXPECT_EQ(cbu_max_ext(id), 3);
    EXPECT_TRUE(extent_bytes(id, 1).empty());
    // Loaded extents get exactly the length given; no link bytes are added, unlike in
    // cbu_app_extent, where 5 would become 9.
    EXPECT_EQ(extent_bytes(id, 2), std::vector<unsigned char>(piece, piece + 5));
    EXPECT_TRUE(extent_bytes(id, 3).empty());  // an empty piece is no extent

    // Count 1 drops every extent.
    ASSERT_EQ(cbu_load(id, pieces, lengths, 1), 0);
    EXPECT_EQ(cbu_max_ext(id), 0);
    EXPECT_EQ(cbu_rec_len(id), 8);
}

TEST_F(CbuTable, LoadRefusals) {
    uint64_t id = make(1, 4);
    const unsigned char main[5] = {};
    const unsigned char* pieces[1] = {main};
    uint32_t lengths[1] = {5};
    expect_error(cbu_load(id, pieces, lengths, 1), 26, "Try to load cbu with too large buffer");
    expect_error(cbu_load(id, pieces, lengths, 0), 26, "cbu_load, nbf < 1");
    expect_error(cbu_load(make_id(3, 9), pieces, lengths, 1), 26,
                 "Inconsistent reference value in cbu_load");
    expect_error(cbu_load(make_id(100, 1), pieces, lengths, 1), 26,
                 "cbu_load on cbu without segment");
    // 65537 pieces are the main data plus 65536 extents, one more than the 65535 an extent table
    // can number. The main piece has length 0, so the size check cannot be what refuses it.
    std::vector<const unsigned char*> many(65537, nullptr);
    std::vector<uint32_t> many_lengths(65537, 0);
    many[0] = main;
    expect_error(cbu_load(id, many.data(), many_lengths.data(), 65537), 26,
                 "cbu_load, too many extents:65536");
}

TEST_F(CbuTable, RazClearsUnlessDeletedAndAlwaysDropsExtents) {
    for (bool deleted : {false, true}) {
        SCOPED_TRACE(deleted);
        uint64_t id = make_filled(1, 6);
        int n = 0;
        ASSERT_EQ(cbu_app_extent(id, 4, &n), 0);
        if (deleted) {
            ASSERT_EQ(cbu_deleted(id), 0);
        }
        ASSERT_EQ(cbu_raz(id), 0);
        EXPECT_EQ(cbu_max_ext(id), 0);
        // The segment is read directly because cbu_bu returns null for a deleted buffer. Byte 5
        // was filled with 6, so 6 means untouched and 0 means cleared.
        EXPECT_EQ(Cbu[cbu_if(id)].sgm->data[5], deleted ? 6 : 0);
    }
}

TEST_F(CbuTable, PointersAndLengths) {
    uint64_t id = make(1, 12);
    int n = 0;
    // Each plain extent is 4 bytes longer than asked, so extents 1 to 4 have 5, 6, 7 and 8 bytes.
    // The fourth makes the table grow from 3 slots to 6.
    for (uint32_t size : {1u, 2u, 3u, 4u}) ASSERT_EQ(cbu_app_extent(id, size, &n), 0);
    ASSERT_EQ(cbu_free_extent(id, 4), 0);
    ASSERT_EQ(cbu_free_extent(id, 2), 0);
    EXPECT_EQ(cbu_max_ext(id), 6);
    // After extents 4 and 2 are freed, the main data and extents 1 and 3 remain: 12 + 5 + 7 = 24.
    EXPECT_EQ(cbu_rec_len(id), 12 + 5 + 7);

    unsigned char marker = 0;
    // The arrays are indexed by extent number, so they need room for the main data at 0 and for
    // numbers up to cbu_max_ext, here 6.
    std::vector<unsigned char*> p(8, &marker);
    std::vector<uint32_t> l(8, 99);
    // The result is the highest extent number present, not a count of extents: 1 and 3 are present
    // and 3 is returned. A buffer with main data only gives 0, as the fixed buffer shows below.
    EXPECT_EQ(cbu_get_ptr(id, p.data(), l.data()), 3);
    EXPECT_EQ(p[0], cbu_bu(id));
    EXPECT_EQ(l[0], 12u);
    EXPECT_EQ(l[1], 5u);
    EXPECT_EQ(l[3], 7u);
    EXPECT_EQ(p[2], &marker);  // absent extents are left alone
    EXPECT_EQ(l[2], 99u);

    ASSERT_EQ(cbu_deleted(id), 0);
    EXPECT_EQ(cbu_bu(id), nullptr);
    EXPECT_EQ(cbu_get_ptr(id, p.data(), l.data()), 3);
    EXPECT_EQ(p[0], nullptr);
    // Deleting hides the data pointer but not the length, so the pointer has to be checked before
    // the length is used.
    EXPECT_EQ(l[0], 12u);

    EXPECT_EQ(cbu_get_ptr(FIXED_ID, p.data(), l.data()), 0);
    EXPECT_EQ(p[0], Trash);
    EXPECT_EQ(l[0], 256u);
    expect_error(cbu_get_ptr(make_id(3, 3), p.data(), l.data()), 26,
                 "Inconsistent reference value");
}

// ---------------------------------------------------------------------------------------------
// Extents

TEST_F(CbuTable, ExtentLayouts) {
    uint64_t id = make(2, 8);
    int plain = 0, table = 0;
    ASSERT_EQ(cbu_app_extent(id, 10, &plain), 0);
    ASSERT_EQ(cbu_tab_extent(id, 10, 5, &table), 0);
    EXPECT_EQ(plain, 1);
    EXPECT_EQ(table, 2);
    // A plain extent is the size asked plus 4 bytes, here 10 + 4 = 14, all zero.
    EXPECT_EQ(extent_bytes(id, plain), std::vector<unsigned char>(14, 0));
    std::vector<unsigned char> t = extent_bytes(id, table);
    // A table extent adds the second size and one closing byte: 10 + 5 + 1 = 16. That last byte
    // starts as 255.
    ASSERT_EQ(t.size(), 16u);
    EXPECT_EQ(t.back(), 255);

    // The fourth extent grows the table by three slots.
    int n = 0;
    ASSERT_EQ(cbu_app_extent(id, 1, &n), 0);
    EXPECT_EQ(cbu_max_ext(id), 3);
    ASSERT_EQ(cbu_app_extent(id, 1, &n), 0);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(cbu_max_ext(id), 6);
    // A freed slot is taken again first.
    ASSERT_EQ(cbu_free_extent(id, 1), 0);
    ASSERT_EQ(cbu_app_extent(id, 1, &n), 0);
    // Slots 5 and 6 are free as well, but the lowest free number is the one given out.
    EXPECT_EQ(n, 1);
}

// Links extent `from` to `to` in the plain (big-endian bytes 0-1) or table (host order 4-7) layout.
void link_extent(uint64_t id, int from, int to, bool table_layout) {
    unsigned char* x = nullptr;
    ASSERT_EQ(cbu_extent(id, from, &x, nullptr), 0);
    if (table_layout) {
        // The high half is filled with a nonzero pattern, so a reader that took all 32 bits would
        // follow a wrong number.
        uint32_t v = 0xABCD0000u | static_cast<uint32_t>(to);  // only the low 16 bits count
        std::memcpy(x + 4, &v, sizeof v);
    } else {
        // The high byte comes first: 300 is stored as 1 and 44.
        x[0] = static_cast<unsigned char>(to >> 8);
        x[1] = static_cast<unsigned char>(to);
    }
}

TEST_F(CbuTable, FreeingExtentFollowsItsChain) {
    for (bool table_layout : {false, true}) {
        SCOPED_TRACE(table_layout);
        uint64_t id = make(1, 8);
        std::vector<int> numbers;
        for (int i = 0; i < 4; ++i) {
            int n = 0;
            // Eight data bytes leave room for the link at bytes 4 to 7 in the table layout; with 0
            // extra bytes such an extent has 9 bytes.
            ASSERT_EQ(table_layout ? cbu_tab_extent(id, 8, 0, &n) : cbu_app_extent(id, 8, &n), 0);
            numbers.push_back(n);
        }
        // Chain 1 -> 3 -> 2; extent 4 is not in it.
        link_extent(id, 1, 3, table_layout);
        link_extent(id, 3, 2, table_layout);
        ASSERT_EQ(table_layout ? cbu_free_tab_extent(id, 1) : cbu_free_extent(id, 1), 0);
        for (int n : {1, 2, 3}) EXPECT_TRUE(extent_bytes(id, n).empty()) << n;
        EXPECT_FALSE(extent_bytes(id, 4).empty());
        // Number 0 marks the end of a chain, so freeing it succeeds and touches nothing.
        EXPECT_EQ(cbu_free_extent(id, 0), 0);
        EXPECT_FALSE(extent_bytes(id, 4).empty());
    }
}

TEST_F(CbuTable, ExtentChainsThatEndOddly) {
    uint64_t id = make(1, 8);
    int a = 0, b = 0;
    ASSERT_EQ(cbu_app_extent(id, 4, &a), 0);
    ASSERT_EQ(cbu_app_extent(id, 4, &b), 0);
    // A chain that comes back to itself ends at the released extent.
    link_extent(id, a, b, false);
    link_extent(id, b, a, false);
    EXPECT_EQ(cbu_free_extent(id, a), 0);
    EXPECT_TRUE(extent_bytes(id, b).empty());

    // A next number beyond the table is refused, after the extents before it went.
    ASSERT_EQ(cbu_app_extent(id, 4, &a), 0);
    // The table has 3 slots, so 300 is out of range. The number is examined only after the extent
    // holding it has been released.
    link_extent(id, a, 300, false);
    expect_error(cbu_free_extent(id, a), 26, "Illegal extent number 300 in extent chain");
    EXPECT_TRUE(extent_bytes(id, a).empty());

    // A table extent too short to hold its next number ends the chain.
    ASSERT_EQ(cbu_tab_extent(id, 1, 0, &a), 0);
    // The size is 1 + 0 + 1 = 2 bytes, while a link would need bytes 4 to 7.
    EXPECT_EQ(extent_bytes(id, a).size(), 2u);
    EXPECT_EQ(cbu_free_tab_extent(id, a), 0);
}

TEST_F(CbuTable, SetExtentReusesNumberAfterReleasingItsChain) {
    uint64_t id = make(1, 8);
    // The number is both input and output: 0 asks for a new extent and receives its number, while
    // any other value names the slot to fill.
    int first = 0;
    ASSERT_EQ(cbu_set_extent(id, &first, 6), 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(extent_bytes(id, 1).size(), 10u);
    int second = 0;
    ASSERT_EQ(cbu_set_extent(id, &second, 6), 0);
    link_extent(id, first, second, false);

    int n = first;
    ASSERT_EQ(cbu_set_extent(id, &n, 20), 0);
    EXPECT_EQ(n, first);
    // The new extent has 20 + 4 = 24 bytes, all zero, so the old link to the second extent is gone
    // along with that extent.
    EXPECT_EQ(extent_bytes(id, first), std::vector<unsigned char>(24, 0));
    EXPECT_TRUE(extent_bytes(id, second).empty());
    // An absent extent is simply made again.
    n = second;
    ASSERT_EQ(cbu_set_extent(id, &n, 2), 0);
    EXPECT_EQ(extent_bytes(id, second).size(), 6u);
}

TEST_F(CbuTable, ExtentNumberChecks) {
    uint64_t id = make(1, 8);
    // The buffer has no extents yet and therefore no table, which is reported before any range
    // check.
    int n = 2;
    expect_error(cbu_set_extent(id, &n, 4), 26, "null extent table");
    n = 0;
    ASSERT_EQ(cbu_app_extent(id, 4, &n), 0);
    // One extent creates a table of 3 slots, so 4 is the first number out of range.
    n = 4;
    expect_error(cbu_set_extent(id, &n, 4), 26,
                 "cbu_set_extent - illegal extent number:4 > Cbu[2].cbu_nmx:3");
    expect_error(cbu_extent(id, 5, nullptr, nullptr), 26,
                 "cbu_extent - illegal extent number:5 > Cbu[2].cbu_nmx:3");
    expect_error(cbu_extent(make_id(2, 7), 1, nullptr, nullptr), 26,
                 "cbu_extent - inconsistent reference value");
    expect_error(cbu_free_extent(id, 4), 26, "(cbu_free_extent) Illegal extent number");
    expect_error(cbu_free_tab_extent(id, -1), 26, "(cbu_free_extent) Illegal extent number");

    // Absent extents and number 0 read as no data.
    unsigned char marker = 0;
    unsigned char* data = &marker;
    uint32_t length = 5;
    // Slot 3 lies within the table but is empty, which is not an error; both outputs are
    // overwritten to say so.
    EXPECT_EQ(cbu_extent(id, 3, &data, &length), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(cbu_extent(id, 0, &data, nullptr), 0);

    // A buffer not in use: nothing done, nothing reported.
    uint64_t unused = make_id(100, 1);
    EXPECT_EQ(cbu_app_extent(unused, 4, &n), 0);
    // 99 would be out of range on a buffer in use; the in-use test comes first, so it is not
    // looked at.
    EXPECT_EQ(cbu_free_extent(unused, 99), 0);
    EXPECT_EQ(cbu_max_ext(unused), 0);
    EXPECT_EQ(Errtvl, 0);
}

TEST_F(CbuTable, ExtentTableCannotPassSixteenBits) {
    uint64_t id = make(2, 4);
    const unsigned char one = 1;
    std::vector<const unsigned char*> pieces(65536, &one);
    std::vector<uint32_t> lengths(65536, 1);
    // 65536 pieces are the main data plus 65535 extents, exactly the largest table. All pieces
    // share one source byte, since loading copies it.
    ASSERT_EQ(cbu_load(id, pieces.data(), lengths.data(), 65536), 0);
    EXPECT_EQ(cbu_max_ext(id), 65535);
    int n = 0;
    expect_error(cbu_app_extent(id, 4, &n), 26, "Cbu extent table full");
    // The loaded extent is one byte long, too short for a link, so just this slot is freed and the
    // next request takes it again.
    ASSERT_EQ(cbu_free_extent(id, 65535), 0);
    ASSERT_EQ(cbu_app_extent(id, 4, &n), 0);
    EXPECT_EQ(n, 65535);
}

// ---------------------------------------------------------------------------------------------
// Group release and memory per type

std::vector<std::pair<uint64_t, int>> visited;
// Records the visits in order, so a test can check both which buffers were released and in what
// sequence.
int record_visit(uint64_t id, int cls) {
    visited.emplace_back(id, cls);
    return 0;
}

TEST_F(CbuTable, GroupReleaseSkipsFrozenBuffersAndSnapshots) {
    visited.clear();
    uint64_t a = make(2, 8), frozen = make(2, 8), c = make(2, 8);
    uint32_t other_group = obj_tvg_get(nullptr, nullptr);
    uint64_t other = 0;
    ASSERT_EQ(cbu_new(2, other_group, 8, &other, nullptr), 0);
    ASSERT_EQ(cbu_set_obj_info(a, 11, 0x10441000, 0), 0);
    ASSERT_EQ(cbu_set_obj_info(c, 12, 0x14441000, 0), 0);
    ASSERT_EQ(cbu_freeze(frozen), 0);
    uint64_t snap = 0;
    // The snapshot belongs to the same group and, being newest, heads the used list, so the
    // release has to step over it rather than report it.
    ASSERT_EQ(cbu_snap_create(c, 1, &snap), 0);

    uint32_t cursor = 0;
    int cls = 99;
    int calls = 0;
    // The cursor is 0 both before the first call and after the last, so the condition can only be
    // tested at the end.
    do {
        ASSERT_EQ(cbu_grp_free_next(obj_group, 2, record_visit, &cursor, &cls), 0);
        // The bound turns a cursor that never returns to 0 into a failure instead of an endless
        // loop.
        ASSERT_LT(++calls, 10);
    } while (cursor != 0);
    EXPECT_EQ(cls, 11);  // the class of the last buffer freed
    ASSERT_EQ(visited.size(), 2u);
    // The used list has its newest entries first, so c is visited before a, and a's class 11 is
    // the one left in cls.
    EXPECT_EQ(visited[0], std::make_pair(c, 12));
    EXPECT_EQ(visited[1], std::make_pair(a, 11));
    EXPECT_EQ(cbu_if(a), 0u);
    EXPECT_EQ(cbu_if(c), 0u);
    EXPECT_EQ(cbu_if(snap), 0u);  // went with its source
    EXPECT_NE(cbu_if(frozen), 0u);
    EXPECT_NE(cbu_if(other), 0u);
    // The buffer in this group is still in use; teardown frees its entry later, which works
    // without the group's memory.
    freeInstanceGroup(other_group);
}

TEST_F(CbuTable, GroupWithOnlyFrozenBufferEndsAtOnce) {
    uint64_t frozen = make(1, 8);
    ASSERT_EQ(cbu_freeze(frozen), 0);
    uint32_t cursor = 0;
    // Starts at 5 so that the 0 afterwards shows the class is reset when no buffer was freed. No
    // callback is given, which is allowed.
    int cls = 5;
    ASSERT_EQ(cbu_grp_free_next(std_group, 1, nullptr, &cursor, &cls), 0);
    EXPECT_EQ(cursor, 0u);
    EXPECT_EQ(cls, 0);
    EXPECT_EQ(Cbu[cbu_if(frozen)].flags & CBU_USED, CBU_USED);
    expect_error(cbu_grp_free_next(std_group, 3, nullptr, &cursor, &cls), 26,
                 "Illegal mod for cbu");
}

// Classes 40 and 41 have type codes whose low 16 bits are the same: the buffers are told apart
// by class number.
TEST_F(CbuTable, MemoryPerClass) {
    uint64_t a = make(2, 100), b = make(2, 30), c = make(2, 7);
    uint64_t std_buffer = make(1, 1000);
    ASSERT_EQ(cbu_set_obj_info(a, 40, 0x10441000, 0), 0);
    ASSERT_EQ(cbu_set_obj_info(b, 40, 0x10441000, 0), 0);
    ASSERT_EQ(cbu_set_obj_info(c, 41, 0x14451000, 0), 0);
    ASSERT_EQ(cbu_set_obj_info(std_buffer, 40, 0x10441000, 0), 0);  // mode 1: not counted
    int n = 0;
    ASSERT_EQ(cbu_app_extent(b, 16, &n), 0);
    // The sizes 555 and 777 are leftovers that must be replaced, not added to. The entries form a
    // linked list, so the second has to exist before the first can point to it.
    s_sus other{41, 555, 3, nullptr};
    s_sus first{40, 777, 4, &other};
    ASSERT_EQ(cbu_upd_mem(obj_group, &first), 0);
    // The sum is 100 + 30 for the main data, 20 for the extent (16 + 4) and the extent table. That
    // table has 3 slots plus an unused slot 0, hence 4 pointers.
    EXPECT_EQ(first.size, 100u + 30u + 4 * sizeof(ss_sgm*) + 20u);
    EXPECT_EQ(other.size, 7u);
    EXPECT_EQ(first.count, 4u);
}

TEST_F(CbuTable, ObjectInformationKeepsClassAndWholeTypeCode) {
    uint64_t c = make(2, 7);
    ASSERT_EQ(cbu_set_obj_info(c, 41, 0x14451000, 3), 0);
    int cls = 0;
    uint32_t type = 0;
    ASSERT_EQ(cbu_vobj(c, &cls, &type), 0);
    EXPECT_EQ(cls, 41);
    EXPECT_EQ(type, 0x14451000u);
    // The type output is optional, and the class output may be null as well.
    EXPECT_EQ(cbu_vobj(c, nullptr), 0);
    expect_error(cbu_vobj(make_id(100, 2), &cls), 26, "Inconsistent reference value");
}

}  // namespace
