// The element flag maps of a mask page over a page record the test fills by hand: bits of
// single elements, whole variables, shifts inside one variable, tables and the named reads.
#include "ui/mkmaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "support/catalogue_file.h"
#include "ui/mkges.h"
#include "values/varan.h"

namespace {

constexpr int SLOT = 7;
constexpr uint32_t MAP_SIZE = 8;

// The bytes as upper-case hexadecimal digits, two per byte.
std::string hex(const unsigned char* at, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += "0123456789ABCDEF"[at[i] >> 4];
        out += "0123456789ABCDEF"[at[i] & 15];
    }
    return out;
}

// Page SLOT with up to four variables laid out one after the other in maps of MAP_SIZE bytes; the
// page record is put back as it was afterwards.
class FlagMaps : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::start_compiler_runtime(4096), 0);
        std::memcpy(&saved_, &Pg[SLOT], sizeof saved_);
        std::memset(&Pg[SLOT], 0, sizeof Pg[SLOT]);
        mkpg& p = Pg[SLOT];
        p.slot = SLOT;
        p.map_size = MAP_SIZE;
        p.maps = maps_.data();
        p.vars = mkv_.data();
        p.zones = zones_.data();
        p.tables = tables_.data();
        p.columns = columns_.data();
    }
    void TearDown() override {
        if (Pg[SLOT].group != 0) tvg_free(Pg[SLOT].group);
        std::memcpy(&Pg[SLOT], &saved_, sizeof saved_);
        raz_err();
    }
    // Adds a variable of `count` elements after the previous ones; its record.
    s_mkv* add(const char* name, int count) {
        mkpg& p = Pg[SLOT];
        const int i = p.var_count++;
        varan& v = vars_[i];
        std::memset(&v, 0, sizeof v);
        std::strncpy(v.name, name, sizeof v.name - 1);
        v.dim = static_cast<uint16_t>(count);
        v.ndim = 1;
        mkv_[i] = s_mkv{&v, next_offset_, SLOT};
        next_offset_ += static_cast<uint32_t>(count / 8 + 1);
        return &mkv_[i];
    }
    // Makes the page loaded: a kept memory group.
    void load() {
        Pg[SLOT].group = tvg_get(nullptr, nullptr, 4, "flag map test");
        ASSERT_NE(Pg[SLOT].group, 0u);
        ASSERT_EQ(tvg_keep(Pg[SLOT].group), 0);
    }
    unsigned char* map(int n) { return maps_.data() + n * MAP_SIZE; }
    void fill(int n, const std::vector<int>& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) map(n)[i] = static_cast<unsigned char>(bytes[i]);
    }
    std::string bytes(int n, size_t count = MAP_SIZE) { return hex(map(n), count); }

    std::array<unsigned char, MASK_MAPS * MAP_SIZE> maps_{};
    std::array<varan, 4> vars_{};
    std::array<s_mkv, 4> mkv_{};
    std::array<mkzn, 4> zones_{};
    std::array<mktbl, 2> tables_{};
    std::array<s_ctb, 4> columns_{};
    uint32_t next_offset_ = 0;
    mkpg saved_;
};

struct BitCase {
    const char* name;
    int count;        // elements of the second variable (the first has 3)
    int start;        // every byte of map 1 before
    int map;
    int element;
    int value;
    const char* map1;  // map 1 afterwards
};

class Bits : public FlagMaps, public ::testing::WithParamInterface<BitCase> {};

TEST_P(Bits, OneVariableOnly) {
    const BitCase& c = GetParam();
    add("FIRST", 3);
    s_mkv* v = add("SECOND", c.count);
    std::memset(maps_.data(), c.start, maps_.size());
    ASSERT_EQ(chav(c.map, v, c.element, c.value), 0);
    EXPECT_EQ(bytes(1), c.map1);
    // The other maps are untouched.
    for (int other : {0, 2, 3})
        for (uint32_t i = 0; i < MAP_SIZE; ++i) EXPECT_EQ(map(other)[i], c.start) << other << " " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Chav, Bits,
    ::testing::Values(
        // Element -1 writes the variable's bytes whole: two for 9 elements.
        BitCase{"every_byte_of_9_elements", 9, 0x00, 1, -1, 1, "00FFFF0000000000"},
        // 8 elements own two bytes but fill one.
        BitCase{"every_byte_of_8_elements", 8, 0x00, 1, -1, 1, "00FF000000000000"},
        BitCase{"clear_every_byte", 9, 0xFF, 1, -1, 0, "FF0000FFFFFFFFFF"},
        BitCase{"element_3", 16, 0x00, 1, 3, 1, "0008000000000000"},
        BitCase{"element_10_is_in_the_second_byte", 16, 0xFF, 1, 10, 0, "FFFFFBFFFFFFFFFF"},
        // An element past the variable would be another variable's bit.
        BitCase{"element_past_the_count", 9, 0x00, 1, 9, 1, "0000000000000000"},
        BitCase{"map_4_does_nothing", 9, 0x00, 4, 3, 1, "0000000000000000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlagMaps, NullVariableAndVariableNumbers) {
    s_mkv* a = add("A", 3);
    add("B", 3);
    EXPECT_EQ(chav(0, nullptr, 0, 1), -26);
    EXPECT_NE(std::string(Errmes).find("chav"), std::string::npos) << Errmes;
    raz_err();
    ASSERT_EQ(vam(2, SLOT, 2, 1, 1), 0);
    EXPECT_EQ(bytes(2, 2), "0002");
    // A copy of a map held elsewhere.
    std::array<unsigned char, MAP_SIZE> copy{};
    ASSERT_EQ(st_cmv(copy.data(), SLOT, 1, 2, 1), 0);
    EXPECT_EQ(hex(copy.data(), 2), "0400");
    EXPECT_EQ(sp_div(copy.data(), a, 2), 1);
    EXPECT_EQ(sp_div(copy.data(), a, 1), 0);
    EXPECT_EQ(bytes(0, 2), "0000");
    ASSERT_EQ(mam(3, SLOT, 1), 0);
    EXPECT_EQ(bytes(3), "FFFFFFFFFFFFFFFF");
    ASSERT_EQ(mam(3, SLOT, 0), 0);
    EXPECT_EQ(bytes(3), "0000000000000000");
}

struct ShiftCase {
    const char* name;
    int count;
    std::vector<int> before;  // the variable's bytes, then the next variable's first byte
    bool insert;
    int from, to, n, fill;
    const char* after;
};

class Shifts : public FlagMaps, public ::testing::WithParamInterface<ShiftCase> {};

TEST_P(Shifts, InsideTheRegion) {
    const ShiftCase& c = GetParam();
    s_mkv* v = add("V", c.count);
    add("NEXT", 8);
    fill(0, c.before);
    const int st = c.insert ? inschb(map(0), v, c.from, c.to, c.n, c.fill)
                            : supchb(map(0), v, c.from, c.to, c.n, c.fill);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(bytes(0, c.before.size()), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    InsertDelete, Shifts,
    ::testing::Values(
        // Bits 4..7 move to 2..5, bits 6 and 7 take the fill.
        ShiftCase{"delete_2_at_2_end_5", 7, {0xB4, 0x00}, false, 2, 5, 2, 1, "EC00"},
        ShiftCase{"delete_fill_zero", 7, {0xFF, 0xFF}, false, 2, 5, 2, 0, "3FFF"},
        // Bits 2..22 move to 3..23 over three bytes; bit 23 is lost, the next variable untouched.
        ShiftCase{"insert_1_at_2_end_10", 16, {0xFF, 0x0F, 0x81, 0xAA}, true, 2, 10, 1, 0,
                  "FB1F02AA"},
        // An end on a multiple of 8 closes the region with that byte.
        ShiftCase{"insert_end_8", 16, {0x80, 0x80, 0x01}, true, 0, 8, 1, 1, "010101"},
        // The region never leaves the variable's own byte.
        ShiftCase{"insert_in_the_last_byte", 7, {0x81, 0x5A}, true, 0, 6, 1, 0, "025A"},
        // The end is capped at the last element and the count at end - start.
        ShiftCase{"count_capped", 7, {0xFF, 0x00}, false, 1, 40, 9, 0, "0700"},
        ShiftCase{"start_not_below_end", 16, {0x12, 0x34, 0x56}, true, 5, 5, 1, 1, "123456"},
        ShiftCase{"negative_start", 16, {0x12, 0x34, 0x56}, false, -1, 5, 1, 1, "123456"}),
    [](const auto& info) { return std::string(info.param.name); });

// Shifts over several 64-bit words, against the same shift made one bit at a time: starts and
// ends on and beside byte and word edges, counts of one bit, of a byte, of a word and more. The
// region ends with the last bit of the byte of `to` (for an insert, of the byte after it unless
// `to` starts its byte), never past the variable's bytes; the next variable's byte stays.
TEST_F(FlagMaps, LongShiftsMatchTheBitByBitShift) {
    constexpr int COUNT = 200, BYTES = COUNT / 8 + 1;
    Pg[SLOT].map_size = MASK_MAPS * MAP_SIZE;
    s_mkv* v = add("V", COUNT);
    add("NEXT", 8);
    std::vector<int> before(BYTES + 1);
    uint32_t seed = 12345;
    for (int& b : before) b = static_cast<int>((seed = seed * 1103515245 + 12345) >> 16 & 0xFF);
    auto bit = [](const std::vector<int>& bytes, int e) { return (bytes[e / 8] >> (e % 8) & 1) != 0; };
    auto put = [](std::vector<int>& bytes, int e, bool on) {
        bytes[e / 8] = on ? bytes[e / 8] | 1 << (e % 8) : bytes[e / 8] & ~(1 << (e % 8));
    };
    for (const bool insert : {true, false})
        for (const int from : {0, 1, 7, 8, 63, 64, 65, 130})
            for (const int to : {9, 64, 127, 128, 150, 199, 500})
                for (const int n : {1, 2, 8, 9, 63, 64, 65, 100})
                    for (const int fill_bit : {0, 1}) {
                        if (from >= std::min(to, COUNT - 1)) continue;
                        SCOPED_TRACE(std::string(insert ? "insert" : "delete") + " from " +
                                     std::to_string(from) + " to " + std::to_string(to) + " n " +
                                     std::to_string(n) + " fill " + std::to_string(fill_bit));
                        std::vector<int> want = before;
                        const int t = std::min(to, COUNT - 1), count = std::min(n, t - from);
                        const int byte = std::min(t / 8 + (insert && t % 8 != 0 ? 1 : 0), BYTES - 1);
                        const int end = byte * 8 + 7;
                        if (insert) {
                            for (int e = end; e >= from + count; --e) put(want, e, bit(before, e - count));
                            for (int e = from; e < from + count; ++e) put(want, e, fill_bit != 0);
                        } else {
                            for (int e = from; e + count <= end; ++e) put(want, e, bit(before, e + count));
                            for (int e = end - count + 1; e <= end; ++e) put(want, e, fill_bit != 0);
                        }
                        fill(0, before);
                        ASSERT_EQ(insert ? inschb(map(0), v, from, to, n, fill_bit)
                                         : supchb(map(0), v, from, to, n, fill_bit),
                                  0);
                        ASSERT_EQ(hex(map(0), BYTES + 1), [&] {
                            std::vector<unsigned char> w(want.begin(), want.end());
                            return hex(w.data(), w.size());
                        }());
                    }
}

TEST_F(FlagMaps, ColumnShiftsTakeTheColumnsFlag) {
    s_mkv* v = add("COL", 8);
    s_ctb& col = columns_[0];
    col.var = v;
    col.page = SLOT;
    struct row {
        const char* name;
        int map;
        uint8_t flags;
        int before;
        int delta;
        const char* after;  // the column's two bytes
    } rows[] = {
        // The column's flag bit of the map set: inserted lines get a cleared bit.
        {"flag_set_inserts_zero", 1, 0x02, 0xFF, 1, "FE01"},
        {"flag_clear_inserts_one", 1, 0x01, 0x00, 2, "0300"},
        {"delete_fills_ones", 2, 0x00, 0x00, -2, "C000"},
        {"zero_delta_deletes_nothing", 2, 0x00, 0x00, 0, "0000"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::memset(maps_.data(), 0, maps_.size());
        map(r.map)[0] = static_cast<unsigned char>(r.before);
        col.flags = r.flags;
        ASSERT_EQ(shvchb(r.map, &col, 0, r.delta, 7), 0);
        EXPECT_EQ(bytes(r.map, 2), r.after);
    }
    // From not below to does nothing.
    map(1)[0] = 0x0F;
    ASSERT_EQ(shvchb(1, &col, 7, 1, 7), 0);
    EXPECT_EQ(bytes(1, 1), "0F");
}

TEST_F(FlagMaps, Tables) {
    s_mkv* own = add("TBL", 1);
    s_mkv* a = add("CA", 10);
    s_mkv* b = add("CB", 10);
    columns_[0] = s_ctb{};
    columns_[0].var = a;
    columns_[0].page = SLOT;
    columns_[1] = s_ctb{};
    columns_[1].var = b;
    columns_[1].page = SLOT;
    zones_[0] = mkzn{};
    zones_[0].var = own;
    zones_[0].mk_ind = 1;
    zones_[0].kind = ZONE_KIND_TABLE;
    Pg[SLOT].zone_count = 1;
    mktbl& t = tables_[0];
    t = mktbl{};
    t.columns = columns_.data();
    t.t_ncol = 2;
    t.t_nbl = 10;
    t.page = SLOT;
    t.t_nuz = 1;
    Pg[SLOT].table_count = 1;
    // The table's own byte whole, then line 9 of each column.
    EXPECT_EQ(st_cmt(map(2), &t, 9, 1), 2);
    EXPECT_EQ(bytes(2, 5), "FF00020002");
    EXPECT_EQ(gt_cmt(map(2), &t), 1);
    // A line below 0 is every byte of the columns.
    EXPECT_EQ(st_cmt(map(3), &t, -1, 1), 2);
    EXPECT_EQ(bytes(3, 5), "FFFFFFFFFF");
    EXPECT_EQ(st_cmt(map(3), &t, -1, 0), 2);
    EXPECT_EQ(gt_cmt(map(3), &t), 0);
    // One column bit alone makes the table count as marked; so does bit 0 of the table.
    map(3)[3] = 0x10;
    EXPECT_EQ(gt_cmt(map(3), &t), 1);
    map(3)[3] = 0;
    map(3)[0] = 0x01;
    EXPECT_EQ(gt_cmt(map(3), &t), 1);
    map(3)[0] = 0xFE;
    EXPECT_EQ(gt_cmt(map(3), &t), 0);
}

TEST_F(FlagMaps, NamedReads) {
    add("A", 9);
    add("B", 3);
    fill(2, {0x00, 0x01, 0x04});
    fill(1, {0xFF, 0xFF, 0xFF});
    // Not loaded: the name is unknown there.
    EXPECT_EQ(fin_nv(SLOT, "A", 0, 2), -6);
    raz_err();
    load();
    struct row {
        const char* name;
        const char* var;
        int element, map, result;
    } rows[] = {
        {"bit_8_of_A", "A", 8, 2, 1},
        {"bit_0_of_A", "A", 0, 2, 0},
        {"map_1", "A", 0, 1, 1},
        {"map_7_reads_map_2", "A", 0, 7, 0},
        {"map_7_reads_map_2_set", "B", 2, 7, 1},
        {"element_equal_to_count", "A", 9, 2, -8},
        {"negative_element", "B", -1, 2, -8},
        {"unknown_name", "C", 0, 2, -6},
        {"names_are_case_sensitive", "a", 0, 2, -6},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        raz_err();
        EXPECT_EQ(fin_nv(SLOT, r.var, r.element, r.map), r.result);
        if (r.result < 0) {
            EXPECT_NE(std::string(Errmes).find(r.var), std::string::npos) << Errmes;
        }
    }
}

}  // namespace
