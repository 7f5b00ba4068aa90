/*
 * Checks how instance system variables, snapshot switches and snapshot walks behave on two
 * instances whose references form a cycle, and how the snapshot filter list stores its text. The
 * Instances setup builds a class, two instances and the variables; the tests then write through
 * put or assign and compare what a read returns with what the cbu_ calls report for the same
 * instance. Filters, the error text and the variable descriptors are shared state, so that setup
 * clears the first two, and an access sets the descriptor's instance first. A snapshot must be
 * enabled on an instance before reading code 74 yields one.
 */
#include "comm/instvar.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "comm/accessor.h"
#include "comm/classes.h"
#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/log.h"
#include "support/trace_file.h"
#include "support/var_fixture.h"
#include "support/case_name.h"

namespace {

using tvltest::Indexes;
constexpr uint16_t OBJ_TYPE = 96;

// Two instances of one object class that reference each other through R, and the instance
// system variables of the class.
class Instances : public tvltest::Variables {
protected:
    // The order matters: used, which sizes the instance blocks, is read after N and R have been
    // made, and refer can run only once both instances exist and R is in place.
    void SetUp() override {
        Variables::SetUp();
        cls = make_class("OBJ", 4096, 16, true, 9);
        Class[cls]->object_type = OBJ_TYPE;
        make_var(cls, "N", TYP_INTEGER, 0, {1}, {0});
        make_var(cls, "R", OBJ_TYPE, 0, {1}, {0});
        s_cls* c = Class[cls];
        used = c->used;
        cbu_free(c->values);
        // The id is zeroed so that the class no longer names the block just freed.
        c->values = 0;
        cher_var(cls, "R")->bit_offset = 1;
        const uint32_t group = obj_tvg_get(nullptr, nullptr);
        for (uint64_t* id : {&a, &b}) {
            // A block holds the used bytes of the variables, then the "changed" byte at index
            // used, which ReferenceMarks sets and reads directly, then two more bytes.
            ASSERT_EQ(cbu_new(2, group, used + 1 + 2, id, "inst"), 0);
            ASSERT_EQ(cbu_set_obj_info(*id, cls, OBJ_TYPE, 2), 0);
        }
        // sys() repeats this conversion from code to name to find a variable, so a code has to be
        // in this list before a test can use it.
        for (int code : {74, 75, 76, 78, 81, 85, 86, 87, 89}) {
            char name[3];
            sysvar_name(code, name);
            ASSERT_EQ(cre_vet(cls, name, TYP_INTEGER, 1, 1, nullptr, io_sysstc), 0) << code;
        }
        // The null entry ends the list of reference variables. The array is a member of the
        // fixture, so the class may point to it only while the fixture exists.
        refs[0] = cher_var(cls, "R");
        refs[1] = nullptr;
        c->refvars = refs;
        // The two references close a cycle, a to b and b to a, which a walk has to survive.
        refer(a, b);
        refer(b, a);
        // A name left in either list by another test would cut its variable out of the walks.
        std::memset(Snpfilter, 0, sizeof Snpfilter);
        std::memset(Accfilter, 0, sizeof Accfilter);
        raz_err();
    }
    // The refs array goes away with the fixture, so the class must let go of it first.
    void TearDown() override { Class[cls]->refvars = nullptr; }

    // R of `from` designates `to` (0: null).
    void refer(uint64_t from, uint64_t to) {
        varan* r = cher_var(cls, "R");
        // Both instances share this one descriptor, and the instance field picks whose storage
        // assign writes. It goes back to 0 below so that later users do not inherit it.
        r->instance = from;
        tvl::result ref{};
        ref.type = TYP_STRUCT;
        ref.obj_type = OBJ_TYPE;
        ref.obj_ref = to;
        const int16_t at = 0;
        ASSERT_EQ(assign(r, &at, 1, reinterpret_cast<res_u*>(&ref)), 0) << Errmes;
        r->instance = 0;
    }
    // The instance system variable of the code over instance id.
    varan* sys(int code, uint64_t id) {
        char name[3];
        sysvar_name(code, name);
        varan* v = cher_var(cls, name);
        // The same descriptor comes back for the same code, and its instance stays set, so a
        // pointer kept from an earlier call would follow the newest id.
        v->instance = id;
        return v;
    }
    int write(int code, uint64_t id, int64_t n) { return tvltest::put(sys(code, id), {0}, n); }
    struct Ref {
        uint16_t type;
        uint32_t obj_type;
        uint64_t obj_ref;
    };
    // Reads element 0 into a zeroed result and keeps only the fields that identify the reference.
    // A failed read is reported as a test failure but does not stop the test, since the helper
    // returns a value.
    Ref read_ref(int code, uint64_t id) {
        tvl::result r{};
        const int16_t at = 0;
        EXPECT_EQ(get_value(sys(code, id), &at, 1, reinterpret_cast<res_u*>(&r)), 0) << Errmes;
        return Ref{r.type, r.obj_type, r.obj_ref};
    }

    int cls = 0;
    int used = 0;
    uint64_t a = 0, b = 0;
    varan* refs[2] = {};
};

// Writes of the switches and the tick, and what they leave.
struct SwitchCase {
    const char* name;
    int code;
    int64_t value;
    int rc;
    std::string detail;
};
// gtest picks this up by argument lookup and prints the name in place of the raw bytes of the
// case.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class InstanceWrites : public Instances, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(InstanceWrites, RefusedWithTheKeyword) {
    const SwitchCase& c = GetParam();
    EXPECT_EQ(write(c.code, a, c.value), c.rc);
    EXPECT_STREQ(Errmes, c.detail.c_str());
}

// Two kinds of refusal: -50 for a value out of range, such as 2 for a switch or -1 for the tick,
// and -147 for variables that refuse the write itself, even with a plain 0 or 1. The detail names
// the keyword, not the two-character variable name.
INSTANTIATE_TEST_SUITE_P(
    Table, InstanceWrites,
    ::testing::Values(SwitchCase{"snapshotenabled_2", 76, 2, -50, "snapshotenabled"},
                      SwitchCase{"getaccessor_minus", 89, -1, -50, "getaccessorenabled"},
                      SwitchCase{"updtick_negative", 87, -1, -50, "UPDTICK"},
                      SwitchCase{"this", 86, 1, -147, "this"},
                      SwitchCase{"snapshot", 74, 0, -147, "snapshot"}),
    tvltest::case_name);

TEST_F(Instances, TickAndReadOnlyFlag) {
    ASSERT_EQ(write(87, a, 5), 0);
    EXPECT_EQ(tvltest::read(sys(87, a), {0}), "5");
    EXPECT_EQ(write(87, a, -1), -50);
    // The refused -1 must leave the 5 of the earlier write in place.
    EXPECT_EQ(tvltest::read(sys(87, a), {0}), "5");
    ASSERT_EQ(write(85, a, 1), 0);
    EXPECT_EQ(cbu_is_readonly(a), 1);
    EXPECT_EQ(tvltest::read(sys(85, a), {0}), "1");
    // Clearing the flag through raz_var is refused as well, here while the flag is 1.
    EXPECT_EQ(raz_var(sys(85, a), nullptr, 0), -147);
}

TEST_F(Instances, SwitchReachesReferencedInstancesOnceInACycle) {
    // The write on a follows R to b, and b's R leads back to a. The walk has to notice that a was
    // already done, or it would not end. The later writes start from b to show that the effect
    // travels the other way too.
    ASSERT_EQ(write(76, a, 1), 0);
    EXPECT_EQ(cbu_snap_isenable(a, 1), 1);
    EXPECT_EQ(cbu_snap_isenable(b, 1), 1);
    EXPECT_EQ(tvltest::read(sys(76, b), {0}), "1");
    ASSERT_EQ(write(81, b, 1), 0);
    EXPECT_EQ(cbu_accessor_isenabled(a, 2), 1);
    // Switching off spreads in the same way as switching on.
    ASSERT_EQ(write(76, b, 0), 0);
    EXPECT_EQ(cbu_snap_isenable(a, 1), 0);
}

namespace counting {
// The walk takes a plain function pointer, which cannot capture anything, so the record of visits
// lives at namespace level and has to be cleared before each walk that checks it.
std::vector<uint64_t> seen;
int op(uint64_t id, int) {
    seen.push_back(id);
    return 0;
}
}  // namespace counting

TEST_F(Instances, WalkVisitsEachInstanceOnce) {
    counting::seen.clear();
    // SNAP_BEFORE runs the operation on an instance before following its references, giving a, b;
    // SNAP_AFTER runs it on the way back, giving b, a. With neither flag the call is an error.
    ASSERT_EQ(var_snap_exec(cls, a, 1, counting::op, nullptr, SNAP_BEFORE), 0);
    EXPECT_EQ(counting::seen, (std::vector<uint64_t>{a, b}));
    counting::seen.clear();
    ASSERT_EQ(var_snap_exec(cls, a, 1, counting::op, nullptr, SNAP_AFTER), 0);
    EXPECT_EQ(counting::seen, (std::vector<uint64_t>{b, a}));
    EXPECT_EQ(var_snap_exec(cls, a, 1, counting::op, nullptr, 0), -26);
    EXPECT_STREQ(Errmes, "no execution flag in var_snap_exec");
}

TEST_F(Instances, FullVisitedStackIsRefused) {
    // Of the 255 entries, 254 are filled with nonzero ids and the last stays 0 as the end mark.
    // With no room to add a and keep that end mark, the walk must refuse.
    std::vector<uint64_t> visited(255, 0);
    for (int i = 0; i < 254; ++i) visited[i] = 0x1000 + i;
    EXPECT_EQ(var_snap_exec(cls, a, 1, counting::op, visited.data(), SNAP_BEFORE), -26);
    EXPECT_STREQ(Errmes, "overflow error on stack var_snap_exec");
}

TEST_F(Instances, FilteredReferenceIsNotWalked) {
    std::strcpy(Snpfilter[0], "R");
    // With R filtered, the switch still applies to a itself but stops before b.
    ASSERT_EQ(write(76, a, 1), 0);
    EXPECT_EQ(cbu_snap_isenable(a, 1), 1);
    EXPECT_EQ(cbu_snap_isenable(b, 1), 0);
    // The accessor switch reads the other list.
    ASSERT_EQ(write(89, a, 1), 0);
    EXPECT_EQ(cbu_accessor_isenabled(b, 1), 1);
}

// A walk over a snapshot decrements the counts of the instances it references; an instance freed
// meanwhile is error 133, except for the operation that frees snapshots, which goes on to the
// reference itself (whose class is then gone).
TEST_F(Instances, FailedDecrementIsIgnoredOnlyWhenFreeingSnapshots) {
    ASSERT_EQ(cbu_snap_enable(a, 1), 0);
    ASSERT_NE(read_ref(74, a).obj_ref, 0u);
    // The snapshot of a was taken by the read above, while b still existed; freeing b now makes
    // the decrement of its count fail.
    ASSERT_EQ(cbu_free(b), 0);
    const int flags = SNAP_BEFORE | SNAP_ON_SNAPSHOT | SNAP_DECREMENT;
    EXPECT_EQ(var_snap_exec(cls, a, 1, counting::op, nullptr, flags), -133);
    EXPECT_STREQ(Errmes, "R");
    // Without this reset the detail "R" of the first walk would still be recorded, and the last
    // check could not tell the two failures apart.
    raz_err();
    // The walk compares its operation with this global. With a match it ignores the failed
    // decrement, goes on to b and fails there with -26 instead of -133.
    Snap_free_operation = counting::op;
    EXPECT_EQ(var_snap_exec(cls, a, 1, counting::op, nullptr, flags), -26);
    Snap_free_operation = nullptr;
    EXPECT_STRNE(Errmes, "R");
}

TEST_F(Instances, SnapshotReferenceOnlyWhenEnabled) {
    // Before snapshots are enabled the read succeeds with a null reference; it is not an error.
    const Ref none = read_ref(74, a);
    EXPECT_EQ(none.type, TYP_STRUCT);
    EXPECT_EQ(none.obj_ref, 0u);
    ASSERT_EQ(cbu_snap_enable(a, 1), 0);
    const Ref snap = read_ref(74, a);
    ASSERT_NE(snap.obj_ref, 0u);
    EXPECT_EQ(cbu_issnap(snap.obj_ref, 1), 1);
    EXPECT_EQ(snap.obj_type, OBJ_TYPE);
    // The snapshot references b: b's count went up by one, once.
    EXPECT_EQ(cbu_snap_refd(b, 0), 1);
    // A second read returns the snapshot already taken, so b is not counted again.
    EXPECT_EQ(read_ref(74, a).obj_ref, snap.obj_ref);
    EXPECT_EQ(cbu_snap_refd(b, 0), 1);
    // A write into the snapshot is refused.
    EXPECT_EQ(write(76, snap.obj_ref, 0), -147);
    EXPECT_EQ(read_ref(86, a).obj_ref, a);
}

TEST_F(Instances, ReferenceCountsOfAFreedInstance) {
    // The third argument is the amount added to the count of each referenced instance, so b goes
    // from 0 to 2. Passing 0 to cbu_snap_refd reads the count without changing it.
    ASSERT_EQ(var_snap_refd(cls, a, 2), 0);
    EXPECT_EQ(cbu_snap_refd(b, 0), 2);
    ASSERT_EQ(cbu_free(b), 0);
    EXPECT_EQ(var_snap_refd(cls, a, 1), -162);
    EXPECT_STREQ(Errmes, "R");
    EXPECT_EQ(var_snap_refd(0, a, 1), -26);
}

TEST_F(Instances, PropertyReadInASnapshotShowsTheReferencedSnapshot) {
    ASSERT_EQ(cbu_snap_enable(a, 1), 0);
    const Ref snap_a = read_ref(74, a);
    ASSERT_NE(snap_a.obj_ref, 0u);
    varan* r = cher_var(cls, "R");
    // With an accessor set, R is read as a property; over the snapshot of a this must give the
    // snapshot of b, not b itself.
    r->accessor = ioClassField;
    r->instance = snap_a.obj_ref;
    tvl::result seen{};
    const int16_t at = 0;
    ASSERT_EQ(get_value(r, &at, 1, reinterpret_cast<res_u*>(&seen)), 0) << Errmes;
    uint64_t snap_b = 0;
    ASSERT_EQ(cbu_snap_get(b, 1, &snap_b), 0);
    EXPECT_NE(snap_b, 0u);
    EXPECT_EQ(seen.obj_ref, snap_b);
    // Over the instance itself the reference is b.
    r->instance = a;
    tvl::result plain{};
    ASSERT_EQ(get_value(r, &at, 1, reinterpret_cast<res_u*>(&plain)), 0);
    EXPECT_EQ(plain.obj_ref, b);
    // The descriptor belongs to the class, so the accessor and the instance are put back.
    r->accessor = nullptr;
    r->instance = 0;
}

// A write of an object reference marks the snapshot "changed" with bit 0 of the referenced
// instance's own "changed" byte; a null reference marks it 1 as any other write.
struct ReferenceMarkCase {
    const char* name;
    unsigned char referenced_changed;  // b's "changed" byte
    bool null_reference;
    unsigned char expected;            // the snapshot's "changed" byte after the write
};

class ReferenceMarks : public Instances,
                       public ::testing::WithParamInterface<ReferenceMarkCase> {};

TEST_P(ReferenceMarks, SnapshotChangedByteFollowsTheReferencedInstance) {
    const ReferenceMarkCase& c = GetParam();
    // R of a starts out null, so the write under test is the one that sets the reference.
    refer(a, 0);
    // Both "changed" bytes are set by hand before the snapshot is enabled, so the byte found in
    // the snapshot comes from the write alone.
    cbu_bu(b)[used] = c.referenced_changed;
    cbu_bu(a)[used] = 0;
    ASSERT_EQ(cbu_snap_enable(a, 1), 0);
    varan* r = cher_var(cls, "R");
    r->accessor = ioClassField;
    r->instance = a;
    tvl::result ref{};
    ref.type = TYP_STRUCT;
    ref.obj_type = OBJ_TYPE;
    ref.obj_ref = c.null_reference ? 0 : b;
    const int16_t at = 0;
    const int rc = assign(r, &at, 1, reinterpret_cast<res_u*>(&ref));
    // Restored before the result is checked, because a failed ASSERT leaves the test at once.
    r->accessor = nullptr;
    r->instance = 0;
    ASSERT_EQ(rc, 0) << Errmes;
    uint64_t snap = 0;
    ASSERT_EQ(cbu_snap_get(a, 1, &snap), 0);
    ASSERT_NE(snap, 0u);
    EXPECT_EQ(cbu_bu(snap)[used], c.expected);
}

// For a real reference the expected byte is the referenced byte masked with 1: 2 gives 0 and 3
// gives 1.
INSTANTIATE_TEST_SUITE_P(
    Table, ReferenceMarks,
    ::testing::Values(ReferenceMarkCase{"referenced_unchanged", 0, false, 0},
                      ReferenceMarkCase{"referenced_changed", 1, false, 1},
                      ReferenceMarkCase{"only_bit_0_counts", 2, false, 0},
                      ReferenceMarkCase{"bit_0_among_others", 3, false, 1},
                      ReferenceMarkCase{"null_reference", 0, true, 1}),
    tvltest::case_name);

// The filter lists as system variables: a slot holds at most 253 characters and its terminator
// in its 255 bytes, cut on a character boundary, whatever the characters' widths.
class FilterSlots : public tvltest::Variables {
protected:
    void SetUp() override {
        Variables::SetUp();
        // The process id in the file name keeps test processes running at the same time apart.
        trace = tvltest::trace_into(std::filesystem::temp_directory_path() /
                                        ("filters" + std::to_string(getpid()) + ".tra"),
                                    tvl::log::GENERAL);
        cls = make_class("FILTERS", 4096, 4, true);
        ASSERT_EQ(cre_vet(cls, "SF", TYP_CLBFILE, 254, 15, nullptr, io_snpfilter), 0) << Errmes;
        std::memset(Snpfilter, 0, sizeof Snpfilter);
    }
    void TearDown() override {
        std::memset(Snpfilter, 0, sizeof Snpfilter);
        // The log is closed before its file is removed.
        tvl::log::close();
        std::filesystem::remove(trace);
    }
    int cls = 0;
    std::filesystem::path trace;
};

struct FilterCase {
    const char* name;
    int slot;
    std::u16string written;
    std::string kept;  // UTF-8
};
std::string filter_case_name(const ::testing::TestParamInfo<FilterCase>& info) {
    return info.param.name;
}

class FilterCut : public FilterSlots, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterCut, SlotKeepsItsTerminator) {
    const FilterCase& c = GetParam();
    varan* v = cher_var(cls, "SF");
    // The neighbour's text must not show through the end of the slot.
    const int next = c.slot == 14 ? 13 : c.slot + 1;
    // The neighbour is filled first, so that a slot written without its terminator would read on
    // into "zzz". Slot 14 is the last one and has no successor, so it takes 13.
    ASSERT_EQ(tvltest::put(v, {static_cast<int16_t>(next)}, std::string("zzz")), 0) << Errmes;
    ASSERT_EQ(tvltest::put(v, {static_cast<int16_t>(c.slot)}, c.written), 0) << Errmes;
    const char* slot = Snpfilter[c.slot];
    EXPECT_LT(std::strlen(slot), sizeof Snpfilter[0]);
    EXPECT_EQ(std::string(slot), c.kept);
    EXPECT_EQ(tvltest::read(v, {static_cast<int16_t>(c.slot)}), c.kept);
    // The newline right after the kept text shows that the trace line carries the cut value, not
    // the longer one written.
    EXPECT_NE(tvltest::trace_text(trace).find("snapshotfilter:" + c.kept + "\n"), std::string::npos);
}

// Two limits meet here: 253 characters and 254 bytes of UTF-8. Plain letters hit the first, so 300
// become 253. With one three-byte character in front, 251 letters still fit, as 3 + 251 = 254.
// After 252 letters the same character would end at byte 255, so it is dropped whole.
INSTANTIATE_TEST_SUITE_P(
    Table, FilterCut,
    ::testing::Values(
        FilterCase{"ascii_300", 0, std::u16string(300, u'a'), std::string(253, 'a')},
        FilterCase{"ascii_253", 0, std::u16string(253, u'a'), std::string(253, 'a')},
        FilterCase{"two_byte_200", 0, std::u16string(200, u'\u00e9'),
                   [] {
                       std::string s;
                       // 127 two-byte characters fill the 254 bytes exactly.
                       for (int i = 0; i < 127; ++i) s += "\xC3\xA9";
                       return s;
                   }()},
        FilterCase{"three_byte_first", 0, u"\u20ac" + std::u16string(252, u'a'),
                   "\xE2\x82\xAC" + std::string(251, 'a')},
        FilterCase{"three_byte_fits", 0, std::u16string(251, u'a') + u"\u20ac",
                   std::string(251, 'a') + "\xE2\x82\xAC"},
        FilterCase{"three_byte_last", 0, std::u16string(252, u'a') + u"\u20ac",
                   std::string(252, 'a')},
        FilterCase{"three_byte_100", 0, std::u16string(100, u'\u20ac'),
                   [] {
                       std::string s;
                       // 84 three-byte characters take 252 bytes; one more would need 255.
                       for (int i = 0; i < 84; ++i) s += "\xE2\x82\xAC";
                       return s;
                   }()},
        FilterCase{"last_slot", 14, u"\u20ac" + std::u16string(252, u'a'),
                   "\xE2\x82\xAC" + std::string(251, 'a')}),
    filter_case_name);

}  // namespace
