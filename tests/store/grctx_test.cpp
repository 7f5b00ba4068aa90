/*
 * Checks the growable cell containers that hold a compiled program, the readers that fill them
 * from serialized bytes, the writers that turn them into bytes again, and the life of the program
 * record itself. Stored cells are numbered from 1 and cell 0 is a blank that still takes room, so
 * a count, a capacity and a section's size differ by one throughout. The fixture gives each test
 * its own memory group, and containers draw their blocks from the group they were set up with, so
 * locking that group makes growth fail. Calls return 0, an index or a size on success and a
 * negated error number on failure, while the global Errtvl holds the number unsigned. Process-wide
 * setup has to succeed before any group is taken.
 */
#include "store/grctx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/cells.h"
#include "support/bytes.h"
#include "values/dcb.h"

namespace {

using namespace tvltest;
using namespace link_cells;

int init_process() {
    // The static's initialiser runs once per process and its status is remembered, so a failed
    // setup fails each later fixture instead of being tried again. The decimal constants are set
    // up only after the allocator.
    static const int st = [] {
        int r = ini_malloc(4096);
        if (r == 0) r = cstdcb();
        return r;
    }();
    return st;
}

class Store : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(init_process(), 0);
        // Error state is global and would otherwise carry over from the test before; several tests
        // read Errtvl or Errmes.
        raz_err();
        group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "store test");
        ASSERT_NE(group, 0u);
    }
    void TearDown() override {
        // Some tests end with the group still locked, so the lock is taken off before the free.
        tvg_unlock(group);
        tvg_free(group);
    }
    grctx* new_program() {
        // The record lives in the group it describes and goes away with it, so no test frees it
        // separately.
        auto* p = static_cast<grctx*>(tvg_malloc(group, sizeof(grctx)));
        // The zeroing matters because inigcl leaves gr_dsc alone. The group has to be set before
        // inigcl runs, since the containers take their group from the record.
        std::memset(p, 0, sizeof *p);
        p->gr_group = group;
        inigcl(p);
        return p;
    }
    uint32_t group = 0;
};

// Reads by byte offset, so it suits only containers of 4-byte cells. The index is not checked
// against the capacity: the caller must keep it inside the block.
int32_t cell32(const s_gcl& c, uint32_t i) {
    int32_t v;
    std::memcpy(&v, c.gc_data + i * 4, 4);
    return v;
}

// --- Containers ------------------------------------------------------------------------------

struct GrowthCase {
    const char* name;
    // Growth unit in cells; each expected capacity is a multiple of it.
    uint32_t step;
    int before;  // cells stored first, one by one
    int n;       // cells of the store under test
    // Index of the first cell of the run, which is before + 1 because interning is off.
    int index;
    // Expected gc_max in cells, with cell 0 counted in. With a step of 4, ten new cells and cell 0
    // make 11, which rounds up to 12.
    uint32_t capacity;
};
// GoogleTest finds this overload by argument type and prints the case name in place of a dump of
// the struct's bytes.
void PrintTo(const GrowthCase& c, std::ostream* os) { *os << c.name; }

class Growth : public Store, public ::testing::WithParamInterface<GrowthCase> {};

TEST_P(Growth, StoreReturnsTheFirstIndexAndGrowsByWholeSteps) {
    const GrowthCase& c = GetParam();
    s_gcl cl;
    ini_cl(&cl, group, 4, c.step, false);
    // Each earlier cell holds its own index as its value, so the check after the growth shows
    // whether the old contents moved to the right places.
    for (int i = 1; i <= c.before; ++i) ASSERT_EQ(st_cel(&cl, &i, 1), i);
    std::vector<int32_t> run(static_cast<size_t>(c.n));
    // Values from 1000 up cannot be confused with the small values stored before them.
    for (int i = 0; i < c.n; ++i) run[static_cast<size_t>(i)] = 1000 + i;
    EXPECT_EQ(st_cel(&cl, run.data(), c.n), c.index);
    EXPECT_EQ(cl.gc_max, c.capacity);
    EXPECT_EQ(cl.gc_cmx, static_cast<uint32_t>(c.before + c.n));
    EXPECT_EQ(cell32(cl, 0), 0) << "cell 0 is never written";
    for (int i = 1; i <= c.before; ++i) EXPECT_EQ(cell32(cl, static_cast<uint32_t>(i)), i);
    for (int i = 0; i < c.n; ++i)
        EXPECT_EQ(cell32(cl, static_cast<uint32_t>(c.index + i)), 1000 + i);
}

// RunAcrossTheEnd starts with three cells and cell 0 filling a block of four. Five more make nine,
// so the run begins at 4 and the capacity becomes 12.
INSTANTIATE_TEST_SUITE_P(Cases, Growth,
                         ::testing::Values(GrowthCase{"EmptyTakesOneStep", 32, 0, 1, 1, 32},
                                           GrowthCase{"FullBlockGrowsByAStep", 32, 31, 1, 32, 64},
                                           GrowthCase{"FitsWithoutGrowing", 32, 5, 3, 6, 32},
                                           GrowthCase{"RunLongerThanAStep", 4, 0, 10, 1, 12},
                                           GrowthCase{"RunAcrossTheEnd", 4, 3, 5, 4, 12}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Store, InterningReturnsAStoredRunOnlyWithinTheUsedCells) {
    s_gcl cl;
    // The last argument turns interning on: a run already present among the used cells is answered
    // with its index instead of being stored again.
    ini_cl(&cl, group, 4, 8, true);
    const int32_t first[3] = {1, 2, 3};
    ASSERT_EQ(st_cel(&cl, first, 3), 1);
    const int32_t two_three[2] = {2, 3};
    // The match may begin inside an earlier run: 2, 3 is found at cell 2 of the stored 1, 2, 3.
    EXPECT_EQ(st_cel(&cl, two_three, 2), 2);
    const int32_t three[1] = {3};
    EXPECT_EQ(st_cel(&cl, three, 1), 3);
    EXPECT_EQ(cl.gc_cmx, 3u) << "an interned run adds nothing";
    // A run starting at the last cell would reach past it: never compared, so appended.
    const int32_t three_zero[2] = {3, 0};
    // The unused cell 4 reads zero, so a comparison that ran past the count would wrongly find 3,
    // 0 at cell 3. Appending puts the run at 4 and 5.
    EXPECT_EQ(st_cel(&cl, three_zero, 2), 4);
    EXPECT_EQ(cl.gc_cmx, 5u);

    s_gcl plain;
    ini_cl(&plain, group, 4, 8, false);
    ASSERT_EQ(st_cel(&plain, first, 3), 1);
    EXPECT_EQ(st_cel(&plain, three, 1), 4) << "without interning every store appends";
}

TEST_F(Store, MemberFindsTheFirstEqualCell) {
    s_gcl cl;
    ini_cl(&cl, group, 4, 8, false);
    const int32_t none = 7;
    EXPECT_EQ(gcl_member(&cl, &none), 0) << "an empty container has no member";
    const int32_t cells[4] = {5, 7, 9, 7};
    ASSERT_EQ(st_cel(&cl, cells, 4), 1);
    // The value 7 sits in cells 2 and 4, and the lower index wins.
    EXPECT_EQ(gcl_member(&cl, &cells[1]), 2);
    // The unused cells after the fourth read zero too, so a search that ran past the count would
    // return 5 here.
    const int32_t zero = 0;
    EXPECT_EQ(gcl_member(&cl, &zero), 0) << "cell 0 is not a member";
}

TEST_F(Store, StoreIntoALockedGroupFailsAndLeavesTheContainer) {
    s_gcl cl;
    ini_cl(&cl, group, 4, 2, false);
    const int32_t cells[4] = {1, 2, 3, 4};
    ASSERT_EQ(st_cel(&cl, cells, 1), 1);
    // A copy of the container's header only; its gc_data still points to the same block, which
    // lets the test see whether the block was replaced.
    const s_gcl before = cl;
    // One used cell, cell 0 and the four to come make six, which cannot fit in four, so the next
    // store has to ask the group for memory.
    ASSERT_EQ(before.gc_max, 4u);
    ASSERT_EQ(tvg_lock(group), 0);
    EXPECT_EQ(st_cel(&cl, cells, 4), -31) << "the block has to grow";
    EXPECT_EQ(Errtvl, 31);
    // A failed growth must leave block, capacity and count as they were, so the container can
    // still be used with its old contents.
    EXPECT_EQ(cl.gc_data, before.gc_data);
    EXPECT_EQ(cl.gc_max, before.gc_max);
    EXPECT_EQ(cl.gc_cmx, before.gc_cmx);
}

TEST_F(Store, InigclSetsUpEveryContainerButTheDescriptor) {
    grctx* p = new_program();
    struct Expected {
        const s_gcl* c;
        int32_t len;
        uint32_t step;
    };
    // Each row gives the cell length in bytes and the step in cells. An expression cell, for
    // example, is 24 bytes for its six 4-byte fields.
    const Expected table[] = {{&p->gr_int, 4, 32},  {&p->gr_dcb, 20, 16}, {&p->gr_stu, 2, 256},
                              {&p->gr_ide, 1, 256}, {&p->gr_cla, 8, 64},  {&p->gr_cid, 24, 64},
                              {&p->gr_la, 12, 32},  {&p->gr_exp, 24, 64}, {&p->gr_est, 8, 64},
                              {&p->gr_ins, 28, 64}, {&p->gr_ist, 8, 64},  {&p->gr_i64, 8, 16},
                              {&p->gr_com, 2, 256}, {&p->gr_idx, 1, 256}};
    for (const Expected& e : table) {
        EXPECT_EQ(e.c->gc_group, group);
        EXPECT_EQ(e.c->gc_len, e.len);
        EXPECT_EQ(e.c->gc_step, e.step);
        EXPECT_EQ(e.c->gc_cmx, 0u);
        // Setup allocates nothing; the block comes with the first store or extension.
        EXPECT_EQ(e.c->gc_data, nullptr);
        EXPECT_EQ(e.c->gc_flags, 0);
    }
    EXPECT_EQ(p->gr_dsc.gc_group, 0u);
    EXPECT_EQ(p->gr_dsc.gc_len, 0);
}

// Checks both sides of the boundary: 13 is the last protocol version read as release 'N' and 14
// the first read as 'S'.
TEST(Release, FollowsTheProtocolVersion) {
    EXPECT_EQ(getRemoteTvlRelease(8), 'N');
    EXPECT_EQ(getRemoteTvlRelease(13), 'N');
    EXPECT_EQ(getRemoteTvlRelease(14), 'S');
    EXPECT_EQ(getRemoteTvlRelease(19), 'S');
}

// --- Readers ---------------------------------------------------------------------------------

TEST_F(Store, ReadersRefuseBadArguments) {
    grctx* p = new_program();
    // Enough for one release 'S' expression, so the refusals come from the other arguments and not
    // from short data.
    const unsigned char data[24] = {};
    EXPECT_EQ(readExp(p, data, -3, 'S'), -3) << "a negative count is returned as it is";
    EXPECT_EQ(readExp(nullptr, data, 1, 'S'), -26);
    EXPECT_EQ(readIntegers(p, nullptr, 1, 'S'), -26);
    EXPECT_EQ(readClasses(p, data, 1, 'P'), -26) << "only releases 'N' and 'S' are read here";
    // An empty section is a success that leaves the container without a block, not even one for
    // cell 0.
    EXPECT_EQ(readStu(p, data, 0, 'S'), 0);
    EXPECT_EQ(p->gr_stu.gc_cmx, 0u);
    EXPECT_EQ(p->gr_stu.gc_data, nullptr);
}

// Release 'N' cells: expressions of six 2-byte fields (12 bytes), classes of two (4 bytes),
// class identifiers of two in 24 bytes; the fields are unsigned.
TEST_F(Store, ReleaseNCellsAreReadAtTwoBytes) {
    grctx* p = new_program();
    // Fields are big-endian: 1, 2 gives 1 * 256 + 2 = 258. The pair 0xFF, 0xFE must widen to
    // 65534; sign extension would give -2.
    const unsigned char exp[12] = {1, 2, 0, 3, 0, 4, 0, 5, 0xFF, 0xFE, 0, 7};
    ASSERT_EQ(readExp(p, exp, 1, 'N'), 0);
    std::vector<int32_t> fields(6);
    std::memcpy(fields.data(), p->gr_exp.gc_data, sizeof(s_exp));
    EXPECT_EQ(fields, (std::vector<int32_t>{258, 3, 4, 5, 65534, 7}));
    const unsigned char classes[8] = {0, 21, 0, 5, 0, 22, 0, 6};
    ASSERT_EQ(readClasses(p, classes, 2, 'N'), 0);
    std::vector<int32_t> words(4);
    std::memcpy(words.data(), p->gr_cla.gc_data, 2 * sizeof(int32_t));
    // The second cell is reached through the container's own cell length, since cells in memory
    // are wider than the 4 bytes each takes in the section.
    std::memcpy(words.data() + 2, p->gr_cla.gc_data + p->gr_cla.gc_len, 2 * sizeof(int32_t));
    EXPECT_EQ(words, (std::vector<int32_t>{21, 5, 22, 6}));
}

TEST_F(Store, ReaderSetsUpExactlyTheSectionsCells) {
    grctx* p = new_program();
    const Bytes data = be32(0) + be32(1) + be32(2) + be32(0xFFFFFFFE) + be32(4) + be32(5) +
                       be32(9) + be32(8) + be32(7) + be32(6) + be32(5) + be32(4);
    ASSERT_EQ(readExp(p, data.data(), 2, 'S'), 0);
    // A section brings its own cell 0, so two cells read give a capacity of 2, not rounded up to
    // the step of 64, and a count of 1.
    EXPECT_EQ(p->gr_exp.gc_max, 2u);
    EXPECT_EQ(p->gr_exp.gc_cmx, 1u);
    s_exp e[2];
    std::memcpy(e, p->gr_exp.gc_data, sizeof e);
    EXPECT_EQ(e[0].type, 1);
    EXPECT_EQ(e[0].objectId, 2);
    // Release 'S' fields are signed 4-byte values, so 0xFFFFFFFE is -2, unlike the unsigned fields
    // of release 'N'.
    EXPECT_EQ(e[0].header, -2);
    EXPECT_EQ(e[1].code, 9);
    EXPECT_EQ(e[1].next, 4);
}

struct DecimalCase {
    const char* name;
    Bytes cell;  // 20 bytes
    int status;
    const char* text;  // expected value when loaded
};
void PrintTo(const DecimalCase& c, std::ostream* os) { *os << c.name; }

// Builds a serialized decimal: a big-endian exponent, a sign byte (1 positive, 0 negative), a
// length, then base-100 digits padded with zeros. The exponent counts the digits before the point:
// 1 with 1, 50 is 1.50, and 0 with 25 is 0.25. The length is passed apart from the digits so that
// invalid cells can be built too.
Bytes dcb_cell(int exponent, int sign, int length, std::initializer_list<int> digits) {
    Bytes b = bytes({(exponent >> 8) & 255, exponent & 255, sign, length});
    for (int d : digits) b.push_back(static_cast<unsigned char>(d));
    b.resize(20, 0);
    return b;
}

class DecimalCells : public Store, public ::testing::WithParamInterface<DecimalCase> {};

TEST_P(DecimalCells, LoadsValidDecimalsAndRefusesOthers) {
    const DecimalCase& c = GetParam();
    grctx* p = new_program();
    // With a count of 1 the decimal lands in cell 0, so it is read back from the start of the
    // block.
    EXPECT_EQ(readDcb(p, c.cell.data(), 1, 'S'), c.status);
    if (c.status == 0) {
        s_dcb d;
        std::memcpy(&d, p->gr_dcb.gc_data, sizeof d);
        s_dcb want;
        ASSERT_EQ(strdcb(&want, c.text), 0);
        EXPECT_EQ(dcbcmp(&d, &want), 0);
        // Equal value is not enough, as dcbcmp could accept two layouts of one number. Digits 2,
        // 0, 0 must be loaded byte for byte as strdcb builds "2".
        EXPECT_EQ(std::memcmp(&d, &want, sizeof d), 0) << "the cell holds the normal form";
    }
}

// The refused cases each step just over one limit: digits go up to 99, the length up to 16 and the
// sign up to 1. When sign and length are both 0 the value is zero, whatever the exponent and
// digits hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalCells,
    ::testing::Values(DecimalCase{"Positive", dcb_cell(1, 1, 2, {1, 50}), 0, "1.5"},
                      DecimalCase{"Negative", dcb_cell(0, 0, 1, {25}), 0, "-0.25"},
                      DecimalCase{"SignAndLengthZeroIsZero", dcb_cell(5, 0, 0, {7, 7}), 0, "0"},
                      DecimalCase{"TrailingZeroDigitsNormalised", dcb_cell(1, 1, 3, {2, 0, 0}), 0,
                                  "2"},
                      DecimalCase{"DigitAbove99", dcb_cell(1, 1, 1, {100}), -26, nullptr},
                      DecimalCase{"LengthAbove16", dcb_cell(1, 1, 17, {1}), -26, nullptr},
                      DecimalCase{"SignAbove1", dcb_cell(1, 2, 1, {1}), -26, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Store, IdentifiersRebuildTheNameIndex) {
    grctx* p = new_program();
    // The pool opens with a zero byte and each name ends with one, so V starts at offset 1 and AB
    // at offset 3. Six bytes give a count of 5, as the first is cell 0.
    const Bytes names = bytes({0, 'V', 0, 'A', 'B', 0});
    ASSERT_EQ(readIdentifiers(p, names.data(), 6, 'S'), 0);
    EXPECT_EQ(p->gr_ide.gc_cmx, 5u);
    EXPECT_EQ(Bytes(p->gr_ide.gc_data, p->gr_ide.gc_data + 6), names);
    EXPECT_EQ(p->gr_idx.gc_cmx, p->gr_ide.gc_cmx) << "both pools count the same";
    // The index is the same pool with each zero turned into '@', so a name has the same offset in
    // both. It can be read as a string because the byte after the last cell is zero.
    EXPECT_STREQ(reinterpret_cast<char*>(p->gr_idx.gc_data), "@V@AB@");
}

TEST_F(Store, SixtyFourBitValuesAndUnitsAreBigEndian) {
    grctx* p = new_program();
    // The first eight bytes are cell 0; the value under test is cell 1.
    const Bytes values = Bytes(8, 0) + bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE});
    ASSERT_EQ(readDatetimes(p, values.data(), 2, 'S'), 0);
    int64_t v;
    std::memcpy(&v, p->gr_i64.gc_data + 8, 8);
    EXPECT_EQ(v, -2);
    const Bytes units = bytes({0, 0, 0x20, 0xAC});
    ASSERT_EQ(readStu(p, units.data(), 2, 'S'), 0);
    char16_t u;
    std::memcpy(&u, p->gr_stu.gc_data + 2, 2);
    EXPECT_EQ(u, u'\u20ac');
}

// --- Writers ---------------------------------------------------------------------------------

// The decoder of the masked cell form with 4-byte nodes: two nodes, a 4-byte mask stored least
// significant byte first, then the bytes of four values that the mask marks present.
std::vector<int32_t> decode_masked(const unsigned char* in, size_t* used) {
    std::vector<int32_t> out;
    // Nodes are big-endian, unlike the mask that follows them.
    auto node = [&](size_t at) {
        return static_cast<int32_t>((uint32_t{in[at]} << 24) | (uint32_t{in[at + 1]} << 16) |
                                    (uint32_t{in[at + 2]} << 8) | in[at + 3]);
    };
    out.push_back(node(0));
    out.push_back(node(4));
    const uint32_t mask =
        in[8] | (uint32_t{in[9]} << 8) | (uint32_t{in[10]} << 16) | (uint32_t{in[11]} << 24);
    // Value bytes begin after two 4-byte nodes and the 4-byte mask.
    size_t at = 12;
    uint32_t bit = 1;
    for (int v = 0; v < 4; ++v) {
        uint32_t value = 0;
        // The mask bit moves on with every byte and is not reset between values, so bit 0 stands
        // for the high byte of the first value and bit 15 for the low byte of the fourth. A byte
        // whose bit is clear counts as zero and takes no input: with only bit 3 set, a single byte
        // 5 decodes to 5, 0, 0, 0.
        for (int shift = 24; shift >= 0; shift -= 8, bit <<= 1)
            if ((mask & bit) != 0) value |= uint32_t{in[at++]} << shift;
        out.push_back(static_cast<int32_t>(value));
    }
    *used = at;
    return out;
}

TEST_F(Store, ExpressionAndInstructionCellsDecodeByTheirMask) {
    grctx* p = new_program();
    const s_exp e{258, 7, 0, 5, 300, -1};
    ASSERT_EQ(st_cel(&p->gr_exp, &e, 1), 1);
    const s_ins ins{12, 3, 2, 70000, 0, -5, 99};
    ASSERT_EQ(st_cel(&p->gr_ins, &ins, 1), 1);

    unsigned char out[2 * WR_EXP];
    // Two cells for one stored expression, because cell 0 is sent as well.
    ASSERT_EQ(transformExp('S', out, p), 2 * WR_EXP);
    size_t used = 0;
    // The second and third fields change places on the way out: a cell stored as 258, 7, 0 is sent
    // as 258, 0, 7. Instructions do the same, 12, 3, 2 becoming 12, 2, 3.
    EXPECT_EQ(decode_masked(out + WR_EXP, &used), (std::vector<int32_t>{258, 0, 7, 5, 300, -1}));
    EXPECT_EQ(used, static_cast<size_t>(WR_EXP)) << "every cell has the same size";
    // The writer marks all 16 value bytes present, even zero ones, so the mask is FF FF 00 00 and
    // a cell takes 8 + 4 + 16 = 28 bytes whatever it holds.
    EXPECT_EQ(Bytes(out, out + WR_EXP), Bytes(8, 0) + bytes({0xFF, 0xFF, 0, 0}) + Bytes(16, 0));

    ASSERT_EQ(transformIns('S', out, p), 2 * WR_INS);
    EXPECT_EQ(decode_masked(out + WR_INS, &used), (std::vector<int32_t>{12, 2, 3, 70000, 0, -5}))
        << "chainend is not sent";
}

TEST_F(Store, FixedCellsAndCellZero) {
    grctx* p = new_program();
    const int32_t ints[2] = {7, -1};
    ASSERT_EQ(st_cel(&p->gr_int, ints, 2), 1);
    const s_cla cla{5, 9};
    ASSERT_EQ(st_cel(&p->gr_cla, &cla, 1), 1);
    // Non-zero values are put in the reserved words so that the check on the output can tell
    // whether they leak into it.
    const s_cid cid{2, 3, {11, 12}};
    ASSERT_EQ(st_cel(&p->gr_cid, &cid, 1), 1);
    const s_lab lab{4, 5, 6};
    ASSERT_EQ(st_cel(&p->gr_la, &lab, 1), 1);
    std::memset(p->gr_la.gc_data, 0x77, 12);  // whatever cell 0 holds, zeros are sent
    s_dcb d;
    ASSERT_EQ(strdcb(&d, "-2.5"), 0);
    ASSERT_EQ(st_cel(&p->gr_dcb, &d, 1), 1);
    std::memset(p->gr_dcb.gc_data, 0x77, 20);
    const char16_t units[2] = {u'a', 0};
    ASSERT_EQ(st_cel(&p->gr_stu, units, 2), 1);

    unsigned char out[64];
    // Three 4-byte values: cell 0 and the two stored.
    ASSERT_EQ(transformInt('S', out, p), 12);
    EXPECT_EQ(Bytes(out, out + 12), be32(0) + be32(7) + be32(0xFFFFFFFF));
    ASSERT_EQ(transformClass('S', out, p), 16);
    EXPECT_EQ(Bytes(out + 8, out + 16), be32(5) + be32(9));
    ASSERT_EQ(transformCid('S', out, p), 48);
    EXPECT_EQ(Bytes(out + 24, out + 48), be32(2) + be32(3) + Bytes(16, 0))
        << "the reserved words travel as zeros";
    ASSERT_EQ(transformLabels('S', out, p), 24);
    EXPECT_EQ(Bytes(out, out + 24), Bytes(12, 0) + be32(4) + be32(5) + be32(6));
    // A decimal takes 20 bytes in memory but 17 in its packed form, so cell 0 and one value make
    // 34.
    ASSERT_EQ(transformDcb('S', out, p), 34);
    unsigned char packed[17];
    ASSERT_EQ(stpdcb(&d, packed, 17), 0);
    EXPECT_EQ(Bytes(out, out + 34), Bytes(17, 0) + Bytes(packed, packed + 17));
    ASSERT_EQ(transformStu('S', out, p), 6);
    EXPECT_EQ(Bytes(out, out + 6), bytes({0, 0, 0, 'a', 0, 0}));
}

TEST_F(Store, EmptyContainersWriteNothing) {
    grctx* p = new_program();
    unsigned char out[8] = {};
    // A container without cells sends nothing at all, not even the blank cell 0.
    EXPECT_EQ(transformEst('S', out, p), 0);
    EXPECT_EQ(transformIst('S', out, p), 0);
    EXPECT_EQ(transformIde('S', out, p), 0);
    // The expression container is empty here as well, so the arguments are checked before
    // emptiness can give 0.
    EXPECT_EQ(transformExp('N', out, p), -26) << "only release 'S' is written here";
    EXPECT_EQ(transformInt('S', nullptr, p), -26);
}

}  // namespace

namespace {

// --- Container operations and program lifecycle -----------------------------------------------

TEST_F(Store, ElementAccessAndRemoval) {
    s_gcl cl;
    ini_cl(&cl, group, 4, 8, false);
    EXPECT_EQ(gcl_get_element_at(&cl, 0), nullptr) << "no storage yet";
    const int32_t cells[4] = {10, 20, 30, 40};
    ASSERT_EQ(st_cel(&cl, cells, 4), 1);
    // Index 0 may be looked at, but it cannot be removed, as the last check shows.
    EXPECT_EQ(gcl_get_element_at(&cl, 0), cl.gc_data);
    EXPECT_EQ(gcl_get_element_at(&cl, 4), cl.gc_data + 16);
    // The block has room for a cell 5, but access is bounded by the count, not by the capacity.
    EXPECT_EQ(gcl_get_element_at(&cl, 5), nullptr);
    EXPECT_EQ(gcl_get_element_at(&cl, -1), nullptr);
    int32_t out = 0;
    // Removal closes the gap: 30 moves from index 3 to 2 and 40 from 4 to 3, so indexes held for
    // later cells are no longer right.
    EXPECT_EQ(gcl_remove_element_at(&cl, 2, &out), 0);
    EXPECT_EQ(out, 20);
    EXPECT_EQ(gcl_container_length(&cl), 3);
    EXPECT_EQ(cell32(cl, 2), 30);
    EXPECT_EQ(cell32(cl, 3), 40);
    EXPECT_EQ(gcl_remove_element_at(&cl, 3, nullptr), 0);
    EXPECT_EQ(gcl_container_length(&cl), 2);
    EXPECT_EQ(gcl_remove_element_at(&cl, 3, nullptr), -26);
    EXPECT_EQ(gcl_remove_element_at(&cl, 0, nullptr), -26);
}

TEST_F(Store, ExtendMakesRoomWithoutStoring) {
    s_gcl cl;
    ini_cl(&cl, group, 4, 32, false);
    EXPECT_EQ(gc_ext(&cl, 1), 0);
    EXPECT_EQ(cl.gc_max, 32u);
    EXPECT_EQ(cl.gc_cmx, 0u);
    // Keeps the address to show that the store fits in the room already made; a second growth
    // could move the block.
    const unsigned char* block = cl.gc_data;
    const int32_t v = 1;
    ASSERT_EQ(st_cel(&cl, &v, 1), 1);
    EXPECT_EQ(cl.gc_data, block) << "the room made is used";
}

// Cell 0, the cells past the count and the byte after the last cell (the end of a name index
// read as text) read zero after every growth, a first block's and a moved block's.
TEST_F(Store, GrownRoomReadsZero) {
    s_gcl cl;
    ini_cl(&cl, group, 4, 8, false);
    const auto zero_from = [&cl](size_t first) {
        // The extra byte lies just after the last cell of the capacity.
        const size_t end = static_cast<size_t>(cl.gc_len) * cl.gc_max + 1;
        for (size_t i = first; i < end; ++i)
            if (cl.gc_data[i] != 0) return false;
        return true;
    };
    // All bits are set, so any byte left over from a used cell shows up as non-zero.
    const int32_t ones = -1;
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 5; ++i) ASSERT_GT(st_cel(&cl, &ones, 1), 0);
        // Asking for as many more cells as the block holds forces a growth in every round, on top
        // of those the stores cause.
        ASSERT_EQ(gc_ext(&cl, static_cast<int>(cl.gc_max)), 0);
        EXPECT_EQ(cl.gc_data[0] | cl.gc_data[1] | cl.gc_data[2] | cl.gc_data[3], 0) << round;
        EXPECT_TRUE(zero_from((cl.gc_cmx + 1) * 4u)) << round;
    }
}

TEST_F(Store, ResetFreesTheContainersGroup) {
    // A group apart from the fixture's, because resetting the container frees the whole group.
    const uint32_t own = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "container");
    s_gcl cl;
    ini_cl(&cl, own, 4, 8, false);
    const int32_t v = 1;
    ASSERT_EQ(st_cel(&cl, &v, 1), 1);
    EXPECT_EQ(reset_container(&cl), 0);
    EXPECT_EQ(tvg_if(own), 0);
    EXPECT_EQ(cl.gc_group, 0u);
    EXPECT_EQ(cl.gc_data, nullptr);
    EXPECT_EQ(cl.gc_cmx, 0u);
    s_gcl stale;
    ini_cl(&stale, own, 4, 8, false);
    // A marker count: the group number is dead by now, so the reset must succeed without touching
    // the header.
    stale.gc_cmx = 3;
    EXPECT_EQ(reset_container(&stale), 0);
    EXPECT_EQ(stale.gc_cmx, 3u) << "a container whose group is gone is left as it is";
}

TEST_F(Store, NewProgramIsEmptyAndNamedAfterItsDesignation) {
    s_chf chf;
    dcpcan(&chf, "DEMO.TRT/SCRIPT$src");
    // Overwrites the path found by dcpcan with a fixed one, so the expected name does not depend
    // on the environment.
    std::snprintf(chf.canonical, sizeof chf.canonical, "%s", "/root/DEMO/TRT/SCRIPT.src");
    grctx* p = nullptr;
    ASSERT_EQ(Grammar_new(&p, &chf, group), 0);
    EXPECT_STREQ(p->gr_name, "/root/DEMO/TRT/SCRIPT.src");
    EXPECT_EQ(p->gr_group, group);
    EXPECT_EQ(p->gr_ide.gc_cmx, 0u) << "no preset names";
    EXPECT_EQ(p->gr_exp.gc_len, 24);
    ASSERT_EQ(tvg_lock(group), 0);
    // Starts from a non-null value to prove that a failed creation clears the caller's pointer.
    grctx* q = reinterpret_cast<grctx*>(1);
    EXPECT_EQ(Grammar_new(&q, nullptr, group), -31);
    EXPECT_EQ(q, nullptr);
}

// The name keeps its length with it, cut where the record's room ends; a second name replaces
// the first whole, a shorter one included.
TEST_F(Store, ProgramNameKeepsItsLength) {
    struct name_case {
        const char* name;
        // An empty second name means no renaming; kept is the text expected at the end, at most
        // 254 characters.
        std::string first, second, kept;
    };
    const std::string long_name(300, 'N');
    const name_case cases[] = {
        {"short", "P", "", "P"},
        {"empty", "", "", ""},
        {"at_the_room", long_name.substr(0, 254), "", long_name.substr(0, 254)},
        {"beyond_the_room", long_name, "", long_name.substr(0, 254)},
        {"renamed_shorter", "DEMO/TRT/LONGER", "DEMO/T", "DEMO/T"},
        {"renamed_longer", "DEMO/T", "DEMO/TRT/LONGER", "DEMO/TRT/LONGER"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        grctx record{};
        set_program_name(&record, c.first.c_str());
        if (!c.second.empty()) set_program_name(&record, c.second.c_str());
        EXPECT_EQ(std::string(record.gr_name), c.kept);
        EXPECT_EQ(record.gr_name_length, c.kept.size());
    }
}

TEST_F(Store, ProgramLifecycle) {
    grctx record;
    // Passing group 0 makes the call take a new group for the record. Unlike Grammar_new, it also
    // fills the identifier pool with preset names.
    ASSERT_EQ(init_pt_exp(&record, 0), 0);
    // Saved because gramlb zeroes the record, group number included, and the test still has to
    // free the group at the end.
    const uint32_t own = record.gr_group;
    EXPECT_NE(tvg_if(own), 0) << "a group of its own";
    EXPECT_EQ(record.gr_ide.gc_cmx, 20u);
    tvg_unkeep(own);  // groups start kept
    EXPECT_EQ(Grammar_ikeep(&record), 0);
    EXPECT_EQ(Grammar_keep(&record), 0);
    EXPECT_NE(Grammar_ikeep(&record), 0);
    EXPECT_EQ(gramlb(&record), 0);
    const grctx zero{};
    EXPECT_EQ(std::memcmp(&record, &zero, sizeof zero), 0) << "gramlb clears the record";
    raz_err();
    // The cleared record has group 0, which is refused with an error, while a null program is
    // accepted as nothing to free.
    EXPECT_EQ(Grammar_free(&record), -26) << "no group";
    EXPECT_STREQ(Errmes, "Grammar_free()");
    EXPECT_EQ(Grammar_free(nullptr), 0);
    tvg_unkeep(own);
    tvg_free(own);
}

TEST_F(Store, UseCountReleasesTheKeptFlagAtZero) {
    grctx* p = new_program();
    p->gr_kind = 's';
    ASSERT_EQ(Grammar_keep(p), 0);
    int users = 5;
    // Two uses need two releases. The first leaves the program kept and the user count at 5; the
    // second brings the use count to zero, drops the kept flag and takes the user count to 4.
    prusse(p);
    prusse(p);
    Grctx_release(&users, p, 's');
    EXPECT_NE(Grammar_ikeep(p), 0);
    EXPECT_EQ(users, 5);
    Grctx_release(&users, p, 's');
    EXPECT_EQ(Grammar_ikeep(p), 0) << "at zero the program is no longer kept";
    EXPECT_EQ(users, 4);
    Grammar_keep(p);
    prusse(p);
    // The kind passed differs from the program's 's', so neither the flag nor the user count
    // changes.
    Grctx_release(&users, p, 't');
    EXPECT_NE(Grammar_ikeep(p), 0) << "another kind keeps its flag";
    EXPECT_EQ(users, 4);
}

TEST_F(Store, UseCountOfAProgramWhoseGroupWentCountsNoUserOff) {
    // The record lives outside the group, which is freed (its slot taken by a kept group of
    // its own) while the program is still in use.
    grctx record{};
    record.gr_kind = 's';
    record.gr_group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "gone");
    ASSERT_NE(record.gr_group, 0u);
    ASSERT_EQ(tvg_keep(record.gr_group), 0);
    // The kept flag is taken off first so that the free can go through.
    tvg_unkeep(record.gr_group);
    tvg_free(record.gr_group);
    const uint32_t successor = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "successor");
    ASSERT_NE(successor, 0u);
    ASSERT_EQ(tvg_keep(successor), 0);
    // Set directly, so that the release below is the one that brings the use count to zero.
    record.gr_use = 1;
    int users = 3;
    raz_err();
    Grctx_release(&users, &record, 's');
    EXPECT_EQ(users, 3) << "a program whose group went is no user to count off";
    EXPECT_EQ(Errtvl, 0) << Errmes;
    EXPECT_NE(tvg_ikeep(successor), 0) << "the group now in its slot stays kept";
    // The old number no longer names a live group, so the call returns 0 and leaves the successor
    // alone; with the successor's own number it returns 1 and drops the flag.
    EXPECT_EQ(tvg_unkeep_if_live(record.gr_group), 0);
    EXPECT_EQ(tvg_unkeep_if_live(successor), 1);
    EXPECT_EQ(tvg_ikeep(successor), 0);
    tvg_free(successor);
}

TEST_F(Store, SourcePositionOfAnInstruction) {
    grctx* p = new_program();
    int line = -1, column = -1;
    posnod(nullptr, 1, &line, &column);
    EXPECT_EQ(line, 0);
    // Cell 0 holds the base line, here 10, and lines are reported relative to it: 15 - 10 = 5 and
    // 12 - 10 = 2. Columns are returned as stored.
    const s_pos pos[3] = {{10, 0}, {15, 4}, {12, 9}};
    ASSERT_EQ(gc_ext(&p->gr_ist, 3), 0);
    std::memcpy(p->gr_ist.gc_data, pos, sizeof pos);
    // Extending only makes room, so the count is set by hand to the two instructions copied in
    // after cell 0.
    p->gr_ist.gc_cmx = 2;
    struct Case {
        int instruction, line, column;
    };
    for (const Case& c : {Case{1, 5, 4}, Case{2, 2, 9}, Case{0, 0, 0}, Case{3, 0, 0}}) {
        posnod(p, c.instruction, &line, &column);
        EXPECT_EQ(line, c.line) << c.instruction;
        EXPECT_EQ(column, c.column) << c.instruction;
    }
}

}  // namespace
