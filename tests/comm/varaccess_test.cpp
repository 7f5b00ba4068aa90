// Element access: dynamic arrays in Fibonacci chunks, index errors, moving a row range, change
// bits of object instances and the helpers that report sizes and ranges.
#include "comm/varaccess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/varsvc.h"
#include "foundation/cbu.h"
#include "foundation/log.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "support/var_fixture.h"
#include "support/case_name.h"

using namespace tvltest;

namespace {

// The chunk chain of a dynamic array: (chunk index, extent number) from its first chunk.
std::vector<std::pair<int, int>> chain(varan* v) {
    // Walks the linked list by hand so that tests can see the order and number of chunks, which
    // reading elements can't show. An array with no chunks gives an empty vector.
    std::vector<std::pair<int, int>> out;
    uint64_t holder = 0;
    // With no indexes, recup_var gives the array's own four-byte slot instead of an element, and
    // holder receives the buffer the chunk extents belong to.
    const unsigned char* slot = recup_var(v, nullptr, 0, 'z', &holder);
    if (slot == nullptr) return out;
    // The slot holds the first chunk's extent number with its high byte first. Bytes 0, 0, 1, 2
    // mean extent 258, and zero means no chunk at all.
    int number = (slot[0] << 24) | (slot[1] << 16) | (slot[2] << 8) | slot[3];
    // Chunk indexes run from 0 to 20, so a sound chain has at most 21 entries. The limit of 30
    // ends the walk if the links ever form a loop, and the size checks then fail instead of
    // hanging.
    while (number != 0 && out.size() < 30) {
        unsigned char* data = nullptr;
        uint32_t length = 0;
        cbu_extent(holder, number, &data, &length);
        if (data == nullptr) break;
        int32_t index, next;
        // Unlike the slot, the two header words are copied in the machine's own byte order: the
        // chunk index first, then the extent number of the next chunk.
        std::memcpy(&index, data, 4);
        std::memcpy(&next, data + 4, 4);
        out.emplace_back(index, number);
        number = next;
    }
    return out;
}

// Number of extents in use in the buffer.
int extents_in_use(uint64_t id) {
    // Probes every extent number from 1 to the buffer's cbu_nmx and counts those for which
    // cbu_extent supplies an address. The upper half of the id selects the entry in Cbu. Tests
    // compare the count before and after an operation to detect stray or leaked extents.
    int used = 0;
    for (int n = 1; n <= Cbu[id >> 32].cbu_nmx; ++n) {
        // Reset for each number, because a number without an extent is recognised by the pointer
        // still being null.
        unsigned char* data = nullptr;
        cbu_extent(id, n, &data, nullptr);
        if (data != nullptr) ++used;
    }
    return used;
}

// --- Dynamic arrays ------------------------------------------------------------------------

struct ChunkCase {
    // Element offset counted from zero, so the lowest index is already subtracted.
    int32_t k;
    // Elements per row, the product of all dimensions after the first. Chunks are divided by whole
    // rows, so k is first reduced to k / row_width.
    int row_width;
    int chunk;
};
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << "k" << c.k << "_width" << c.row_width; }

class ChunkIndex : public ::testing::TestWithParam<ChunkCase> {};

// With a width of 12, offset 35 is in row 2 and belongs to chunk 1 (rows 1 and 2), while offset 36
// opens row 3 and so chunk 2.
TEST_P(ChunkIndex, OfAnElementOffset) {
    EXPECT_EQ(dynarray_chunk_index(GetParam().k, GetParam().row_width), GetParam().chunk);
}

// The pairs sit on both sides of chunk boundaries. Chunk 13 covers rows 985 to 1594, so 984 must
// give 12 and 1595 must give 14. The cases of width 12 repeat the first boundaries in whole rows.
INSTANTIATE_TEST_SUITE_P(
    Offsets, ChunkIndex,
    ::testing::Values(ChunkCase{0, 1, 0}, ChunkCase{1, 1, 1}, ChunkCase{2, 1, 1}, ChunkCase{3, 1, 2},
                      ChunkCase{984, 1, 12}, ChunkCase{985, 1, 13}, ChunkCase{1594, 1, 13},
                      ChunkCase{1595, 1, 14}, ChunkCase{17708, 1, 18}, ChunkCase{17709, 1, 19},
                      ChunkCase{28654, 1, 19}, ChunkCase{28655, 1, 20}, ChunkCase{32767, 1, 20},
                      ChunkCase{11, 12, 0}, ChunkCase{12, 12, 1}, ChunkCase{35, 12, 1},
                      ChunkCase{36, 12, 2}),
    tvltest::case_name);

// Adds up the row counts of the 21 chunks and requires each chunk to start exactly where the
// previous ones end, so there is neither a gap nor an overlap. The last chunk starts at row 28655
// and is cut short: 32768 - 28655 = 4113.
TEST(ChunkTables, CoverExactly32768RowsWithTheLastWidth4113) {
    int32_t covered = 0;
    for (int i = 0; i < 21; ++i) {
        EXPECT_EQ(dynarray_chunk_first(i, 1), covered) << i;
        covered += dynarray_chunk_count(i, 1);
    }
    EXPECT_EQ(dynarray_chunk_count(20, 1), 4113);
    EXPECT_EQ(covered, 32768);
    EXPECT_EQ(dynarray_chunk_first(13, 1), 985);
    EXPECT_EQ(dynarray_chunk_count(13, 1), 610);
}

// A first size of 32767 makes the array dynamic. The class then stores only the slot with the
// first extent number, whatever the other sizes are, and a row holds 3 * 4 = 12 elements.
TEST_F(Variables, ADynamicArrayTakesFourBytesAndItsRowWidth) {
    const int cls = make_class("C", 4096, 8, true);
    varan* v = make_var(cls, "D", TYP_INTEGER, 0, {32767, 3, 4});
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(cl_inf(cls, 5), 4);
    EXPECT_EQ(v->row_width, 12);
    EXPECT_EQ(dynamic_or_static(v), 1);
    // The lowest indexes default to 0, so {7, 2, 3} is offset 7 * 12 + 2 * 4 + 3 = 95, in row 7 of
    // chunk 3 (rows 6 to 10). Both neighbours read next lie in that same chunk and must be zero.
    ASSERT_EQ(put(v, {7, 2, 3}, 99), 0);
    EXPECT_EQ(read(v, {7, 2, 3}), "99");
    EXPECT_EQ(read(v, {7, 2, 2}), "0");
    EXPECT_EQ(read(v, {6, 2, 3}), "0");
    // Only the first dimension is open-ended. The second one still ends at index 2, so 3 is
    // refused with error 8.
    EXPECT_EQ(read(v, {7, 3, 0}), "error 8");
}

TEST_F(Variables, AWriteFarOutCreatesExactlyOneChunk) {
    const int cls = make_class("C", 4096, 8, true);
    varan* v = make_var(cls, "D", TYP_INTEGER, 0, {32767}, {1});
    ASSERT_NE(v, nullptr);
    const uint64_t values = Class[cls]->values;
    // Index 1001 with lowest index 1 is offset 1000, which falls into chunk 13. The twelve chunks
    // between 0 and 13 must not be created along the way.
    ASSERT_EQ(put(v, {1 + 1000}, 1000), 0);
    const auto chunks = chain(v);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].first, 13);
    EXPECT_EQ(extents_in_use(values), 1);
    uint32_t length = 0;
    // The expected length is 12 + 2440 + 77 + 1 = 2530 bytes. The bit area takes 610 / 8 + 1 = 77
    // bytes.
    cbu_extent(values, chunks[0].second, nullptr, &length);
    // Header, 610 Integers, the change bits and the table extent's end byte.
    EXPECT_EQ(length, 12u + 610 * 4 + (610 / 8 + 1) + 1);
    EXPECT_EQ(read(v, {1 + 1000}), "1000");
    // The neighbours at both ends of the chunk read empty and need no new chunk.
    ASSERT_EQ(put(v, {1 + 985}, 5), 0);
    ASSERT_EQ(put(v, {1 + 1594}, 6), 0);
    EXPECT_EQ(chain(v).size(), 1u);
    EXPECT_EQ(read(v, {1 + 985}), "5");
    EXPECT_EQ(read(v, {1 + 1594}), "6");
    // Offset 1595 is the first row of chunk 14, one past the end of chunk 13, so this write must
    // add the second chunk.
    ASSERT_EQ(put(v, {1 + 1595}, 7), 0);
    EXPECT_EQ(chain(v).size(), 2u);
}

// A read must not allocate, otherwise scanning a sparse array would fill the buffer with empty
// chunks.
TEST_F(Variables, ReadingAnAbsentElementAllocatesNothing) {
    const int cls = make_class("C", 4096, 8, true);
    varan* v = make_var(cls, "D", TYP_INTEGER, 0, {32767}, {1});
    ASSERT_NE(v, nullptr);
    const uint64_t values = Class[cls]->values;
    EXPECT_EQ(read(v, {1 + 2000}), "0");
    // Addressed for a reset, the absent element is the shared zero area.
    EXPECT_EQ(recup_var(v, Indexes{1 + 2000}.data(), 1, 'z'), Nuladr);
    EXPECT_EQ(extents_in_use(values), 0);
    EXPECT_TRUE(chain(v).empty());
    // Written once, a read elsewhere still adds nothing.
    ASSERT_EQ(put(v, {1}, 1), 0);
    EXPECT_EQ(read(v, {1 + 2000}), "0");
    EXPECT_EQ(extents_in_use(values), 1);
}

// Each value lands in a different chunk, so the chain must hold 0, 1, 2, 6, 13, 15, 19 in that
// order, although chunk 15 is created first and chunk 1 last. This covers insertion at the head,
// in the middle and at the tail.
TEST_F(Variables, WritesInDecreasingChunkOrderKeepTheChainSorted) {
    const int cls = make_class("C", 4096, 8, true);
    varan* v = make_var(cls, "D", TYP_INTEGER, 0, {32767}, {0});
    ASSERT_NE(v, nullptr);
    const std::vector<int> order{3000, 40, 1000, 0, 5, 20000, 2};
    for (int i : order) ASSERT_EQ(put(v, {static_cast<int16_t>(i)}, i + 1), 0) << i;
    std::vector<int> indexes;
    for (auto c : chain(v)) indexes.push_back(c.first);
    // Built from the same offsets in ascending order. The lowest index is 0, so index and element
    // offset are the same number here.
    std::vector<int> expected;
    for (int i : {0, 2, 5, 40, 1000, 3000, 20000})
        expected.push_back(dynarray_chunk_index(i, 1));
    EXPECT_EQ(indexes, expected);
    for (int i : order) EXPECT_EQ(read(v, {static_cast<int16_t>(i)}), std::to_string(i + 1)) << i;
    // The search starts from the first chunk's extent number and must find the element last
    // written to in the highest chunk. Chunk 19 spans 17709 to 28654, so 20000 shows that the
    // result is the element and not the chunk's end.
    EXPECT_EQ(getIndexLastElmnt(Class[cls]->values, chain(v)[0].second), 20000);
}

TEST_F(Variables, ResettingTheWholeDynamicArrayFreesEveryChunk) {
    const int cls = make_class("C", 4096, 8, true);
    varan* v = make_var(cls, "D", TYP_INTEGER, 0, {32767}, {0});
    ASSERT_NE(v, nullptr);
    // Offsets 1, 100 and 3000 belong to chunks 1, 8 and 15, hence the three extents expected
    // below.
    for (int i : {1, 100, 3000}) ASSERT_EQ(put(v, {static_cast<int16_t>(i)}, 4), 0);
    const uint64_t values = Class[cls]->values;
    ASSERT_EQ(extents_in_use(values), 3);
    // Null indexes with a count of zero address the whole variable, not one element.
    ASSERT_EQ(raz_var(v, nullptr, 0), 0);
    EXPECT_EQ(extents_in_use(values), 0);
    const unsigned char* slot = recup_var(v, nullptr, 0, 'z');
    ASSERT_NE(slot, nullptr);
    // The slot must return to zero as well. A stale number there would lead later accesses to an
    // extent that has been freed.
    EXPECT_EQ(std::memcmp(slot, "\0\0\0\0", 4), 0);
    EXPECT_EQ(read(v, {100}), "0");
    // The array is usable again.
    ASSERT_EQ(put(v, {100}, 8), 0);
    EXPECT_EQ(read(v, {100}), "8");
}

// D lies between two ordinary variables. Its removal must release both chunks and its four slot
// bytes, leaving 8 bytes for A and E, and E must keep its value even though storage before it has
// gone.
TEST_F(Variables, DeletingADynamicArrayFreesItsChunksAndItsSlot) {
    const int cls = make_class("C", 4096, 8, true);
    make_var(cls, "A", TYP_INTEGER, 0);
    make_var(cls, "D", TYP_INTEGER, 0, {32767}, {0});
    make_var(cls, "E", TYP_INTEGER, 0);
    ASSERT_EQ(put(cher_var(cls, "E"), {}, 55), 0);
    for (int i : {1, 500}) ASSERT_EQ(put(cher_var(cls, "D"), {static_cast<int16_t>(i)}, i), 0);
    const uint64_t values = Class[cls]->values;
    ASSERT_EQ(extents_in_use(values), 2);
    ASSERT_EQ(eff_var(cher_var(cls, "D")), 0);
    EXPECT_EQ(extents_in_use(values), 0);
    EXPECT_EQ(cl_inf(cls, 5), 8);
    EXPECT_EQ(read(cher_var(cls, "E"), {}), "55");
}

// A write without indexes names no element. The error text is the fixed phrase "dynamic array" and
// not the variable's name, and the refused write must leave no chunk behind.
TEST_F(Variables, ADynamicArrayWrittenWithoutIndexesIsError55) {
    const int cls = make_class("C", 4096, 8, true);
    varan* v = make_var(cls, "D", TYP_INTEGER, 0, {32767}, {0});
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(put(v, {}, 3), -55);
    EXPECT_STREQ(Errmes, "dynamic array");
    EXPECT_TRUE(chain(v).empty());
}

// Index 3 is offset 2, in the chunk that the write to index 2 created. It therefore reads empty
// from allocated storage, not because the chunk is absent.
TEST_F(Variables, TextsInADynamicArrayReadBack) {
    const int cls = make_class("C", 4096, 8, true);
    varan* v = make_var(cls, "D", TYP_CHARU, 40, {32767}, {1});
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(put(v, {50}, "fifty"), 0);
    ASSERT_EQ(put(v, {2}, "two"), 0);
    EXPECT_EQ(read(v, {50}), "fifty");
    EXPECT_EQ(read(v, {2}), "two");
    EXPECT_EQ(read(v, {3}), "");
}

// A dynamic array reports the highest index written, a static one its upper bound and a scalar 1.
TEST_F(Variables, HighestIndexThroughTheEvaluator) {
    const int cls = make_class("C", 4096, 8, true);
    varan* d = make_var(cls, "D", TYP_INTEGER, 0, {32767}, {1});
    varan* s = make_var(cls, "S", TYP_INTEGER, 0, {5}, {3});
    varan* one = make_var(cls, "X", TYP_INTEGER, 0);
    // The descriptors are looked up again once the last variable exists, so the test doesn't
    // depend on the pointers returned by earlier make_var calls.
    d = cher_var(cls, "D");
    s = cher_var(cls, "S");
    one = cher_var(cls, "X");
    Value out;
    ASSERT_EQ(evaluator::maxtab(out.get(), d), 0);
    // Zero is the answer for an array without chunks. It lies below the lowest index 1, so it
    // can't be confused with an element.
    EXPECT_EQ(out.r.int_val, 0);
    ASSERT_EQ(put(d, {700}, 1), 0);
    // Written after 700 to show that the highest index counts, not the latest one.
    ASSERT_EQ(put(d, {30}, 1), 0);
    ASSERT_EQ(evaluator::maxtab(out.get(), d), 0);
    EXPECT_EQ(out.r.int_val, 700);
    EXPECT_EQ(out.r.type, TYP_INTEGER);
    ASSERT_EQ(evaluator::maxtab(out.get(), s), 0);
    // Lowest index 3 and five elements: 3 + 5 - 1 = 7.
    EXPECT_EQ(out.r.int_val, 7);
    ASSERT_EQ(evaluator::maxtab(out.get(), one), 0);
    EXPECT_EQ(out.r.int_val, 1);
    int16_t sizes[2], lows[2];
    // With 1 as the last argument the dynamic dimension reports the 700 rows in use instead of the
    // declared 32767. The place past the variable's single dimension is filled with size 1 and
    // lowest index 0.
    ASSERT_EQ(give_vrange(d, sizes, lows, 2, 1), 0);
    EXPECT_EQ(sizes[0], 700);
    EXPECT_EQ(lows[0], 1);
    EXPECT_EQ(sizes[1], 1);
    EXPECT_EQ(lows[1], 0);
}

// --- Index errors --------------------------------------------------------------------------

struct IndexCase {
    // One attempted access to an Integer array T. An empty lows means that every dimension starts
    // at 0, and detail is the text expected in Errmes when result is negative.
    const char* what;
    Indexes sizes;
    Indexes lows;
    Indexes at;
    int result;
    const char* detail;
};
void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.what; }

class IndexErrors : public Variables, public ::testing::WithParamInterface<IndexCase> {};

// Tries each access as a write and then as a read, since both must refuse the same indexes with
// the same error.
TEST_P(IndexErrors, ReportTheFirstFailingIndex) {
    const IndexCase& c = GetParam();
    const int cls = make_class("C", 4096, 8, true);
    varan* v = make_var(cls, "T", TYP_INTEGER, 0, c.sizes, c.lows);
    make_var(cls, "U", TYP_INTEGER, 0);
    v = cher_var(cls, "T");
    // U is created right after T and holds a known value. If a refused index were still written
    // through, the check at the end of the test would notice the damage.
    ASSERT_EQ(put(cher_var(cls, "U"), {}, 321), 0);
    raz_err();
    EXPECT_EQ(put(v, c.at, 5), c.result) << c.what;
    if (c.result < 0) {
        EXPECT_STREQ(Errmes, c.detail) << c.what;
        // Cleared between the two attempts so that the read's error can't be left over from the
        // write.
        raz_err();
        EXPECT_EQ(read(v, c.at), "error " + std::to_string(-c.result));
    } else {
        EXPECT_EQ(read(v, c.at), "5");
    }
    EXPECT_EQ(read(cher_var(cls, "U"), {}), "321");
}

// In "wrapped difference", 30000 - (-30000) = 60000 doesn't fit 16 bits and would wrap to -5536,
// so the subtraction has to be made in a wider type. With several indexes the message gives the
// first one out of range, and a wrong number of indexes gives error 55 with the bare name.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexErrors,
    ::testing::Values(IndexCase{"one below low", {5}, {1}, {0}, -8, "T(0)"},
                      IndexCase{"low", {5}, {1}, {1}, 0, ""},
                      IndexCase{"last", {5}, {1}, {5}, 0, ""},
                      IndexCase{"one past the end", {5}, {1}, {6}, -8, "T(6)"},
                      IndexCase{"wrapped difference", {5}, {-30000}, {30000}, -8, "T(30000)"},
                      IndexCase{"negative low", {5}, {-3}, {-3}, 0, ""},
                      IndexCase{"first of two bad", {2, 3}, {}, {-1, 9}, -8, "T(-1)"},
                      IndexCase{"second of two bad", {2, 3}, {}, {1, 3}, -8, "T(3)"},
                      IndexCase{"too few indexes", {2, 3}, {}, {1}, -55, "T"},
                      IndexCase{"too many indexes", {5}, {}, {1, 1}, -55, "T"},
                      IndexCase{"dynamic below low", {32767}, {1}, {0}, -8, "T(0)"}),
    tvltest::case_name);

// --- Moving a row range --------------------------------------------------------------------

// The elements 1..5 hold values 1..5 of their kind; expected names the value each element holds
// afterwards, 0 for a reset one.
struct ShiftCase {
    // Elements first to last take part and both bounds are included. A negative shift moves values
    // towards lower indexes. With {2, -2, 4}, value 4 moves to place 2, places 3 and 4 are reset,
    // and 1 and 5 stay as they were.
    int first, shift, last;
    std::vector<int> expected;
};
// Writes "m" for a minus sign, as GoogleTest parameter names allow only letters, digits and
// underscores: {2, -2, 4} prints as first2_shiftm2_last4.
void PrintTo(const ShiftCase& c, std::ostream* os) {
    *os << "first" << c.first << "_shift" << (c.shift < 0 ? "m" : "") << std::abs(c.shift)
        << "_last" << c.last;
}

// Variables whose elements move as one block of storage (short texts, Integers of 4 and 2 bytes) and
// those that move element by element (long texts with extents, dynamic arrays), with the value
// number k written as that kind holds it and what a reset element reads.
struct ShiftKind {
    const char* name;
    unsigned type;
    int length;
    int16_t size;
    // A plain function pointer, which the lambdas in the table convert to because they capture
    // nothing.
    std::string (*value)(int k);
    std::string reset;
};
// The values differ for each k and none equals the reset text, so a lost, repeated or wrongly
// reset element shows up in the comparison.
const ShiftKind SHIFT_KINDS[] = {
    {"short_text", TYP_CHARZ, 4, 5, [](int k) { return std::string(1, static_cast<char>('a' + k - 1)); }, ""},
    {"integer", TYP_INTEGER, 0, 5, [](int k) { return std::to_string(-1000 * k); }, "0"},
    {"short_integer", TYP_SHORTINT, 0, 5, [](int k) { return std::to_string(k * 7); }, "0"},
    // 700 characters do not fit the 1,024 bytes of the field: the rest is in an extent.
    {"long_text_with_extent", TYP_CLBFILE, 0, 5,
     [](int k) { return std::string(700, static_cast<char>('a' + k - 1)); }, ""},
    {"dynamic_array", TYP_INTEGER, 0, DYNAMIC_SIZE, [](int k) { return std::to_string(k + 40); }, "0"},
};

class Shifts : public Variables, public ::testing::WithParamInterface<ShiftCase> {};

TEST_P(Shifts, MoveTheRangeAndResetTheFreedPlaces) {
    const ShiftCase& c = GetParam();
    // The class is larger than in the other tests because the five long texts alone take 5 * 1,024
    // bytes of fields, and all the kinds are added to the same class.
    const int cls = make_class("C", 16384, 8, true);
    for (const ShiftKind& kind : SHIFT_KINDS) {
        // Names the kind in failure messages, as one test case runs through all of them.
        SCOPED_TRACE(kind.name);
        varan* v = make_var(cls, kind.name, kind.type, kind.length, {kind.size}, {1});
        ASSERT_NE(v, nullptr);
        for (int16_t i = 1; i <= 5; ++i) {
            const std::string value = kind.value(i);
            // Text kinds are written as strings and the others as numbers, so the generated text
            // is converted back for the numeric ones.
            ASSERT_EQ(kind.type == TYP_CLBFILE || kind.type == TYP_CHARZ
                          ? put(v, {i}, value)
                          : put(v, {i}, std::stoll(value)),
                      0);
        }
        ASSERT_EQ(shvtab(v, c.first, c.shift, c.last), 0) << Errmes;
        std::vector<std::string> got, expected;
        for (int16_t i = 1; i <= 5; ++i) {
            got.push_back(read(v, {i}));
            // For the dynamic array and the case {1, -1, 5}, the expected list 2, 3, 4, 5, 0
            // becomes the texts 42, 43, 44, 45 and 0.
            const int k = c.expected[i - 1];
            expected.push_back(k == 0 ? kind.reset : kind.value(k));
        }
        EXPECT_EQ(got, expected);
    }
}

// Shifts in both directions matter because source and destination overlap: a move made in the
// wrong order would overwrite values before they are copied.
INSTANTIATE_TEST_SUITE_P(
    Cases, Shifts,
    ::testing::Values(ShiftCase{1, -1, 5, {2, 3, 4, 5, 0}},
                      ShiftCase{1, 1, 5, {0, 1, 2, 3, 4}},
                      ShiftCase{1, 2, 5, {0, 0, 1, 2, 3}},
                      ShiftCase{1, -3, 5, {4, 5, 0, 0, 0}},
                      ShiftCase{1, 0, 5, {1, 2, 3, 4, 5}},
                      ShiftCase{2, -2, 4, {1, 4, 0, 0, 5}},
                      ShiftCase{2, 1, 4, {1, 0, 2, 3, 5}},
                      // Only the last element, and only the first.
                      ShiftCase{5, -1, 5, {1, 2, 3, 4, 0}},
                      ShiftCase{1, 1, 1, {0, 2, 3, 4, 5}},
                      // A shift of the whole range or more moves nothing and resets it all.
                      ShiftCase{1, 4, 5, {0, 0, 0, 0, 1}},
                      ShiftCase{1, -5, 5, {0, 0, 0, 0, 0}},
                      ShiftCase{1, 7, 5, {0, 0, 0, 0, 0}},
                      // A range that ends before it starts moves nothing.
                      ShiftCase{4, 1, 3, {1, 2, 3, 4, 5}}),
    tvltest::case_name);

// Three separate refusals: no variable at all, a variable with more than one dimension, and a
// range whose end lies beyond the last element. Each leaves its own text in Errmes, hence the
// reset between them.
TEST_F(Variables, ShiftRefusesBadArguments) {
    const int cls = make_class("C", 4096, 8, true);
    make_var(cls, "A", TYP_INTEGER, 0, {5}, {1});
    make_var(cls, "M", TYP_INTEGER, 0, {2, 2});
    EXPECT_EQ(shvtab(nullptr, 1, 1, 2), -26);
    EXPECT_STREQ(Errmes, "shvtab 1");
    raz_err();
    EXPECT_EQ(shvtab(cher_var(cls, "M"), 1, 1, 2), -55);
    EXPECT_STREQ(Errmes, "M");
    raz_err();
    EXPECT_EQ(shvtab(cher_var(cls, "A"), 1, 1, 6), -8);
    EXPECT_STREQ(Errmes, "A(6)");
}

// --- Sizes and ranges ----------------------------------------------------------------------

TEST_F(Variables, SizesAndRangesOfAVariable) {
    const int cls = make_class("C", 8192, 8, true);
    varan* v = make_var(cls, "M", TYP_DOUBLE, 0, {3, 4, 5}, {1, -2, 0});
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(nbvalvar(v), 60);
    EXPECT_EQ(sizofvar(v), 480);
    // Computes the same size from a type and a list of dimensions, without a variable: 3 * 4 * 5 *
    // 8 = 480. With no dimensions the result is the size of one element.
    EXPECT_EQ(nboct(TYP_DOUBLE, 0, Indexes{3, 4, 5}.data(), 3), 480);
    EXPECT_EQ(nboct(TYP_DOUBLE, 0, nullptr, 0), 8);
    // The selector k has three meanings: 0 asks for the number of dimensions, a positive k for the
    // size of dimension k, and a negative one for the lowest index of dimension -k.
    struct {
        int k, expected;
    } dims[] = {{0, 3}, {1, 3}, {2, 4}, {3, 5}, {-1, 1}, {-2, -2}, {-3, 0}};
    for (auto d : dims) {
        int out = 0;
        ASSERT_EQ(givedim(v, d.k, &out), 0) << d.k;
        EXPECT_EQ(out, d.expected) << d.k;
    }
    int out = 0;
    // The variable has three dimensions, so a fourth is refused, whereas give_vrange below fills
    // its extra place with size 1 and lowest index 0.
    EXPECT_EQ(givedim(v, 4, &out), -26);
    int16_t sizes[4], lows[4];
    ASSERT_EQ(give_vrange(v, sizes, lows, 4, 0), 0);
    EXPECT_EQ(sizes[2], 5);
    EXPECT_EQ(lows[1], -2);
    EXPECT_EQ(sizes[3], 1);
    EXPECT_EQ(lows[3], 0);
    // The last element is the last one of the storage.
    ASSERT_EQ(put(v, {3, 1, 4}, 7), 0);
    const unsigned char* first = recup_var(v, Indexes{1, -2, 0}.data(), 3, 'r');
    const unsigned char* last = recup_var(v, Indexes{3, 1, 4}.data(), 3, 'r');
    // The last index varies fastest. Relative to the lowest indexes, {3, 1, 4} is {2, 3, 4}, which
    // gives 2 * 20 + 3 * 5 + 4 = 59 elements of 8 bytes.
    EXPECT_EQ(last - first, 59 * 8);
}

// Serves only as a non-null accessor address for the descriptor comparison below.
int compare_accessor(varan*, int16_t*, int, res_u*, res_u*) { return 0; }

TEST_F(Variables, DescriptorComparisonIgnoresTheAccessorAndBitOffset) {
    // Both descriptors start zeroed, which matters because the comparison also covers the name
    // bytes behind the terminator.
    varan a{}, b{};
    std::strcpy(a.name, "X");
    std::strcpy(b.name, "X");
    b.accessor = compare_accessor;
    b.bit_offset = 7;
    b.accessor_flags = 3;
    EXPECT_EQ(varancmp(&a, &b), 0);
    // One entry for each field that must count as a difference. "name tail" changes byte 64, far
    // behind the end of "X", so comparing the names as C strings would miss it.
    struct {
        const char* what;
        void (*change)(varan&);
    } changes[] = {{"reserved", [](varan& v) { v.reserved = 1; }},
                   {"offset", [](varan& v) { v.offset = 1; }},
                   {"offset_high", [](varan& v) { v.offset_high = 1; }},
                   {"class", [](varan& v) { v.class_index = 1; }},
                   {"type", [](varan& v) { v.type = 1; }},
                   {"dim", [](varan& v) { v.dim = 1; }},
                   {"guard", [](varan& v) { v.guard = 1; }},
                   {"low", [](varan& v) { v.low = 1; }},
                   {"ref", [](varan& v) { v.ref = 1; }},
                   {"length", [](varan& v) { v.length = 1; }},
                   {"ndim", [](varan& v) { v.ndim = 1; }},
                   {"instance", [](varan& v) { v.instance = 1; }},
                   {"row_width", [](varan& v) { v.row_width = 1; }},
                   {"tag", [](varan& v) { v.tag = 1; }},
                   {"name tail", [](varan& v) { v.name[64] = 'Z'; }}};
    for (auto& c : changes) {
        // Starts from a fresh copy each time, so exactly one field differs and a failure points to
        // that field.
        varan changed = a;
        c.change(changed);
        EXPECT_EQ(varancmp(&a, &changed), 1) << c.what;
    }
}

// --- References and access by name --------------------------------------------------------

TEST_F(Variables, ReferenceIndexesAreTranslatedIntoTheTarget) {
    const int cls = make_class("C", 4096, 8, true);
    make_var(cls, "M", TYP_INTEGER, 0, {3, 4}, {1, 1});
    for (int16_t i = 1; i <= 3; ++i)
        for (int16_t j = 1; j <= 4; ++j) ASSERT_EQ(put(cher_var(cls, "M"), {i, j}, 10 * i + j), 0);
    // Rows 2 and 3 of M, column pinned at 2: a one-dimension reference of two elements.
    param covered{};
    covered.ndim = 2;
    // For each dimension of the target, low is the first index covered and size the number of
    // indexes. A size of 0 pins the dimension at low, so it takes no index from the reference.
    // Index i of R therefore means row 2 + (i - 1), column 2.
    covered.low[0] = 2;
    covered.size[0] = 2;
    covered.low[1] = 2;
    covered.size[1] = 0;
    const Indexes own{2}, lows{1};
    ASSERT_EQ(cre_ver(cher_var(cls, "M"), cls, "R", "", TYP_INTEGER, 0, own.data(), lows.data(), 1,
                      nullptr, nullptr, &covered),
              0);
    EXPECT_EQ(covered.ndim, 2);
    struct {
        int16_t at;
        Indexes target;
    } cases[] = {{1, {2, 2}}, {2, {3, 2}}};
    for (auto& c : cases) {
        // Equal addresses prove that the reference has no storage of its own and reaches the
        // target's element.
        EXPECT_EQ(recup_var2(cher_var(cls, "R"), &c.at, 1, 'r'),
                  recup_var(cher_var(cls, "M"), c.target.data(), 2, 'r'))
            << c.at;
        // recup_ovar2 overwrites the indexes and their count in place. The array therefore needs
        // room for the target's dimensions, not just the single index of the reference.
        int16_t translated[4] = {c.at};
        int n = 1;
        EXPECT_EQ(recup_ovar2(cher_var(cls, "R"), translated, &n), cher_var(cls, "M"));
        EXPECT_EQ(n, 2);
        EXPECT_EQ(translated[0], c.target[0]);
        EXPECT_EQ(translated[1], c.target[1]);
    }
    uint64_t id = 0;
    // The buffer reported for a reference is the one holding the target's values.
    ASSERT_EQ(get_var_cbu(cher_var(cls, "R"), &id), 0);
    EXPECT_EQ(id, Class[cls]->values);
}

// A reference covering fewer dimensions than its target: the target's other dimensions are
// pinned at their lowest index, and the reference reaches the elements.
struct CoveredCase {
    const char* what;
    int covered;             // dimension count of the covered part
    Indexes lows, sizes;     // of the covered part
    int16_t at;              // index of the one-dimension reference (lowest index 1)
    Indexes target;          // the element of M it designates
};
void PrintTo(const CoveredCase& c, std::ostream* os) { *os << c.what; }

class CoveredPart : public Variables, public ::testing::WithParamInterface<CoveredCase> {};

// Fills M with values that spell out their own indexes, such as 280 for {2, 8, 0}, and then checks
// both the address reached through the reference and the number stored there.
TEST_P(CoveredPart, DesignatesTheTargetElement) {
    const CoveredCase& c = GetParam();
    const int cls = make_class("C", 4096, 8, true);
    make_var(cls, "M", TYP_INTEGER, 0, {3, 4, 2}, {1, 5, 0});
    for (int16_t i = 1; i <= 3; ++i)
        for (int16_t j = 5; j <= 8; ++j)
            for (int16_t k = 0; k <= 1; ++k)
                ASSERT_EQ(put(cher_var(cls, "M"), {i, j, k}, 100 * i + 10 * j + k), 0);
    param covered{};
    covered.ndim = static_cast<int16_t>(c.covered);
    for (size_t d = 0; d < c.lows.size(); ++d) {
        covered.low[d] = c.lows[d];
        covered.size[d] = c.sizes[d];
    }
    // The reference has three elements starting at 1, matching the one dimension of the covered
    // part that isn't pinned.
    const Indexes own{3}, lows{1};
    ASSERT_EQ(cre_ver(cher_var(cls, "M"), cls, "R", "", TYP_INTEGER, 0, own.data(), lows.data(), 1,
                      nullptr, nullptr, &covered),
              0);
    // The caller's structure is completed by cre_ver: even when only one or two dimensions were
    // described, it comes back with all three of the target.
    EXPECT_EQ(covered.ndim, 3);
    raz_err();
    unsigned char* at = recup_var2(cher_var(cls, "R"), &c.at, 1, 'r');
    // An address alone isn't enough, as the lookup must also leave no error behind.
    EXPECT_EQ(Errtvl, 0) << Errmes;
    ASSERT_EQ(at, recup_var(cher_var(cls, "M"), c.target.data(), 3, 'r'));
    const int expected = 100 * c.target[0] + 10 * c.target[1] + c.target[2];
    EXPECT_EQ((at[0] << 24) | (at[1] << 16) | (at[2] << 8) | at[3], expected);  // big-endian
}

// In "TwoOfThree" the first dimension is pinned at 2, index 3 maps to 6 + 3 - 1 = 8 in the second,
// and the third, not described, falls to its lowest index 0.
INSTANTIATE_TEST_SUITE_P(
    Counts, CoveredPart,
    ::testing::Values(CoveredCase{"OneOfThree", 1, {1}, {3}, 2, {2, 5, 0}},
                      CoveredCase{"TwoOfThree", 2, {2, 6}, {0, 3}, 3, {2, 8, 0}},
                      CoveredCase{"AllThree", 3, {3, 5, 1}, {0, 3, 0}, 1, {3, 5, 1}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Variables, HighestIndexThroughAReference) {
    const int cls = make_class("C", 4096, 8, true);
    make_var(cls, "D", TYP_INTEGER, 0, {32767}, {1});
    ASSERT_EQ(put(cher_var(cls, "D"), {40}, 1), 0);
    param covered{};
    covered.ndim = 1;
    // The reference covers elements 11 to 110 of D, so its index 1 corresponds to 11. The highest
    // index found in the target has to be counted from there.
    covered.low[0] = 11;
    covered.size[0] = 100;
    const Indexes own{100}, lows{1};
    ASSERT_EQ(cre_ver(cher_var(cls, "D"), cls, "R", "", TYP_INTEGER, 0, own.data(), lows.data(), 1,
                      nullptr, nullptr, &covered),
              0);
    int out = 0;
    // b = 1 of the reference is 11 of the target: 5 + (40 - 11).
    ASSERT_EQ(maxtab_r(cher_var(cls, "R"), 5, 1, &out), 0);
    EXPECT_EQ(out, 34);
}

// Writes and reads by class, name and a single index. The class reset must clear the static array
// in the class storage as well as the dynamic one in its chunks.
TEST_F(Variables, ElementsByNameAndWholeClassReset) {
    const int cls = make_class("C", 4096, 8, true);
    make_var(cls, "A", TYP_INTEGER, 0, {3});
    make_var(cls, "D", TYP_INTEGER, 0, {32767});
    Value v;
    integer(v, 6);
    ASSERT_EQ(ver(cls, "A", 2, v.get()), 0);
    ASSERT_EQ(ver(cls, "D", 300, v.get()), 0);
    Value back;
    ASSERT_EQ(rev(back.get(), cls, "A", 2), 0);
    EXPECT_EQ(back.r.int_val, 6);
    EXPECT_EQ(ver(cls, "NONE", 0, v.get()), -6);
    ASSERT_EQ(raz_class(cls), 0);
    EXPECT_EQ(read(cher_var(cls, "A"), {2}), "0");
    EXPECT_EQ(read(cher_var(cls, "D"), {300}), "0");
    raz_err();
    // A class number that doesn't exist is refused, with the function's own name as the error
    // text.
    EXPECT_EQ(raz_class(999), -26);
    EXPECT_STREQ(Errmes, "raz_class");
}

TEST_F(Variables, ResettingALongTextFreesItsExtent) {
    const int cls = make_class("C", 4096, 8, true);
    varan* v = make_var(cls, "T", TYP_CLBFILE, 0);
    ASSERT_NE(v, nullptr);
    // Longer than the field of the long text, so the remainder needs an extent of its own, which
    // the reset must release together with the field.
    const std::string long_text(3000, 'x');
    ASSERT_EQ(put(v, {}, long_text), 0);
    EXPECT_EQ(read(v, {}), long_text);
    const uint64_t values = Class[cls]->values;
    ASSERT_EQ(extents_in_use(values), 1);
    ASSERT_EQ(raz_var(v, nullptr, 0), 0);
    EXPECT_EQ(extents_in_use(values), 0);
    EXPECT_EQ(read(v, {}), "");
}

// Checks the exact trace of a listener write as well as its effect, so any change to the wording,
// the order or the channel number breaks this test.
TEST_F(Variables, ListenerWritesAreTraced) {
    TempRoot root;
    const int cls = make_class("C", 4096, 8, true);
    varan* v = make_var(cls, "N", TYP_INTEGER, 0, {3});
    const auto file = trace_into(root.tmp() / "listen.tra", tvl::log::GENERAL);
    Value value;
    integer(value, 9);
    const int16_t at = 1;
    ASSERT_EQ(assign_optvllisten(v, &at, 1, value.get()), 0);
    EXPECT_EQ(read(v, {1}), "9");
    EXPECT_EQ(trace_text(file),
              "<channel 512>assign_optvllisten\n"
              "<channel 512>name N - nbind 1 - ind[0] - Maj sans fonction fchk\n"
              "<channel 512>assign_optvllisten returns 0\n");
    // Closes the log before root goes out of scope, so that later tests don't write to this test's
    // file.
    tvl::log::close();
}

// --- Highest index wherever the values are held ----------------------------------------------

struct HolderCase {
    const char* what;
    int holder;  // 0 the class's own buffer, 1 an instance linked to the class, 2 the variable's
};
void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.what; }

class HighestIndex : public Variables, public ::testing::WithParamInterface<HolderCase> {
protected:
    // GoogleTest also runs this after a failed ASSERT, so the instance buffer is released on every
    // way out. The case with the class's own buffer leaves the id at zero and has nothing to free.
    void TearDown() override {
        if (instance != 0) cbu_free(instance);
    }
    uint64_t instance = 0;
};

// Runs one sequence for all three holders: empty array, one write, the ranges, a reset, and empty
// again. The results must not depend on which buffer contains the slot and the chunks.
TEST_P(HighestIndex, OfADynamicArrayIsReadable) {
    const int holder = GetParam().holder;
    const int cls = make_class("OBJ", 4096, 8, true, holder == 0 ? 0 : 9);
    make_var(cls, "A", TYP_INTEGER, 0);
    make_var(cls, "D", TYP_INTEGER, 0, {32767}, {1});
    s_cls* c = Class[cls];
    if (holder != 0) {
        const int used = c->used;
        cbu_free(c->values);
        // Cleared along with the free, so the class no longer refers to the released buffer and
        // the values can only come from the instance.
        c->values = 0;
        ASSERT_EQ(cbu_new(2, obj_tvg_get(nullptr, nullptr), used + 1 + 2, &instance, "inst"), 0);
        if (holder == 1) {
            ASSERT_EQ(setvbf(cls, instance), 0);
        } else {
            // Only D's own descriptor points to the buffer here. The class itself is given no
            // link, so the lookup has to start from the variable.
            cher_var(cls, "D")->instance = instance;
        }
    }
    varan* d = cher_var(cls, "D");
    Value out;
    ASSERT_EQ(evaluator::maxtab(out.get(), d), 0) << Errmes;
    EXPECT_EQ(out.r.int_val, 0);
    ASSERT_EQ(put(d, {3}, 7), 0) << Errmes;
    EXPECT_EQ(read(d, {3}), "7");
    ASSERT_EQ(evaluator::maxtab(out.get(), d), 0) << Errmes;
    EXPECT_EQ(out.r.int_val, 3);
    int16_t sizes[1] = {}, lows[1] = {};
    ASSERT_EQ(give_vrange(d, sizes, lows, 1, 1), 0) << Errmes;
    EXPECT_EQ(sizes[0], 3);
    EXPECT_EQ(lows[0], 1);
    int highest = 0;
    // The result is 10 + (3 - 1) = 12: the third argument is the index that corresponds to the
    // starting value in the second.
    ASSERT_EQ(maxtab_r(d, 10, 1, &highest), 0) << Errmes;
    EXPECT_EQ(highest, 12);
    ASSERT_EQ(raz_var(d, nullptr, 0), 0) << Errmes;
    ASSERT_EQ(evaluator::maxtab(out.get(), d), 0) << Errmes;
    EXPECT_EQ(out.r.int_val, 0);
    // Detaches the variable before TearDown frees the buffer it points to.
    d->instance = 0;
}

INSTANTIATE_TEST_SUITE_P(Holders, HighestIndex,
                         ::testing::Values(HolderCase{"OwnBuffer", 0}, HolderCase{"ClassLink", 1},
                                           HolderCase{"VariableInstance", 2}),
                         [](const auto& info) { return std::string(info.param.what); });

// --- Change bits ---------------------------------------------------------------------------

TEST_F(Variables, ChangeBitsOfAnObjectInstance) {
    // An object class: no value buffer of its own, values in an instance buffer linked to it.
    const int cls = make_class("OBJ", 4096, 8, true, 9);
    make_var(cls, "A", TYP_INTEGER, 0, {10}, {1});
    make_var(cls, "D", TYP_INTEGER, 0, {32767}, {1});
    s_cls* c = Class[cls];
    const int used = c->used;
    // Both variables get bit offset 0. They don't collide, because A's bits are in the instance
    // buffer behind the values while D's are inside its chunks.
    cher_var(cls, "A")->bit_offset = 0;
    cher_var(cls, "D")->bit_offset = 0;
    cbu_free(c->values);
    c->values = 0;
    uint64_t instance = 0;
    // Room for the values, one byte after them and then the bit area, which begins at used + 1 as
    // the checks on base show.
    ASSERT_EQ(cbu_new(2, obj_tvg_get(nullptr, nullptr), used + 1 + 2 + 16, &instance, "inst"), 0);
    ASSERT_EQ(setvbf(cls, instance), 0);
    varan* a = cher_var(cls, "A");
    varan* d = cher_var(cls, "D");
    ASSERT_EQ(put(a, {4}, 40), 0);
    EXPECT_EQ(read(a, {4}), "40");
    int bit = -1;
    // Still clear after the put: this write doesn't mark the element, setvbit does.
    EXPECT_EQ(getvbit(a, 1, Indexes{4}.data(), &bit), 0);
    ASSERT_EQ(setvbit(a, 1, Indexes{4}.data()), 0);
    EXPECT_NE(getvbit(a, 1, Indexes{4}.data(), &bit), 0);
    EXPECT_EQ(getvbit(a, 1, Indexes{5}.data(), &bit), 0);
    const unsigned char* base = cbu_bu(instance);
    EXPECT_EQ(base[used + 1], 1 << 3);  // element offset 3
    // A count of -1 without indexes marks the whole variable. Ten elements need 10 / 8 + 1 = 2
    // bytes, and both are filled completely, including the bits beyond the tenth element.
    ASSERT_EQ(setvbit(a, -1, nullptr), 0);
    EXPECT_EQ(base[used + 1], 0xFF);
    EXPECT_EQ(base[used + 2], 0xFF);
    // A dynamic array keeps its bits in the chunk after the elements.
    EXPECT_EQ(getvbit(d, 1, Indexes{20}.data(), &bit), 0);
    // D has no chunk yet, so marking the element has to create one. Indexes 20 and 21 are offsets
    // 19 and 20, both in chunk 5, so the following checks show that only one bit changed and that
    // the element's value is still zero.
    ASSERT_EQ(setvbit(d, 1, Indexes{20}.data()), 0);
    EXPECT_NE(getvbit(d, 1, Indexes{20}.data(), &bit), 0);
    EXPECT_EQ(getvbit(d, 1, Indexes{21}.data(), &bit), 0);
    EXPECT_EQ(read(d, {20}), "0");
    // Without a linked instance the values are unreachable.
    ASSERT_EQ(setvbf(cls, 0), 0);
    raz_err();
    EXPECT_EQ(read(a, {4}), "error 133");
    EXPECT_STREQ(Errmes, "A");
}

// Both calls return 0 although the class keeps no bits: the set is accepted without effect and the
// later query still reports the element as unchanged.
TEST_F(Variables, AClassWithItsOwnBufferHasNoChangeBits) {
    const int cls = make_class("C", 4096, 8, true);
    varan* a = make_var(cls, "A", TYP_INTEGER, 0, {10}, {1});
    int bit = 0;
    EXPECT_EQ(setvbit(a, 1, Indexes{2}.data()), 0);
    EXPECT_EQ(getvbit(a, 1, Indexes{2}.data(), &bit), 0);
}

}  // namespace

namespace {

// The access hook: asked only for the guarded kind of access, refusing with 169 or 62.
struct HookCase {
    const char* name;
    // A bit mask: 1 guards reads, 2 guards writes and 3 both.
    uint8_t guard;
    // Zero lets the access through; the refusing cases use 1.
    int answer;     // the hook's answer
    int read_rc;    // status of a read
    int write_rc;   // status of a write
    int asked;      // calls of the hook for one read and one write
};

class AccessHook : public tvltest::Variables, public ::testing::WithParamInterface<HookCase> {
protected:
    // The hook is a global pointer, so it's removed even after a failed ASSERT. Otherwise it would
    // stay active for the tests that follow.
    void TearDown() override {
        get_gmr_context_sec = nullptr;
        raz_err();
    }
    // Static because the hook is a plain function pointer: the lambda assigned to it can't capture
    // the test object. The values outlast a single case, so each run sets them again.
    static inline int answer = 0;
    static inline int asked = 0;
    static inline varan* seen = nullptr;
};

// Stores 5, sets the guard, and then tries one read and one write of 9 with the hook installed.
// With guard 1 and a refusing hook, the read gives error 169, the write succeeds and the hook is
// called once.
TEST_P(AccessHook, GuardsTheMarkedAccesses) {
    const HookCase& c = GetParam();
    const int cls = make_class("SEC", 4096, 8, true);
    varan* v = make_var(cls, "SECRET", TYP_INTEGER, 0);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(tvltest::put(v, {}, 5), 0);
    // Null by default: nothing is asked, whatever the guard.
    EXPECT_EQ(get_gmr_context_sec, nullptr);
    v->guard = c.guard;
    EXPECT_EQ(tvltest::read(v, {}), "5");
    answer = c.answer;
    asked = 0;
    seen = nullptr;
    get_gmr_context_sec = [](varan* var, const int16_t*, int, res_u*) {
        ++asked;
        seen = var;
        return answer;
    };
    raz_err();
    EXPECT_EQ(tvltest::read(v, {}), c.read_rc == 0 ? "5" : "error " + std::to_string(-c.read_rc));
    if (c.read_rc != 0) {
        EXPECT_STREQ(Errmes, "SECRET");
    }
    raz_err();
    EXPECT_EQ(tvltest::put(v, {}, 9), c.write_rc);
    if (c.write_rc != 0) {
        EXPECT_STREQ(Errmes, "SECRET");
    }
    EXPECT_EQ(asked, c.asked);
    if (c.asked > 0) {
        // The hook receives the very descriptor being accessed, not a copy of it.
        EXPECT_EQ(seen, v);
    }
    // Removed first so that the final read isn't guarded and shows what is really stored: 9 after
    // an accepted write, and still 5 after a refused one.
    get_gmr_context_sec = nullptr;
    EXPECT_EQ(tvltest::read(v, {}), c.write_rc == 0 ? "9" : "5");
}

// The first row has a hook that would refuse, but no guard bit, so it must not be called at all.
// The last row shows that a guarded access still goes through when the hook answers 0.
INSTANTIATE_TEST_SUITE_P(
    Table, AccessHook,
    ::testing::Values(HookCase{"unguarded_refusing_hook", 0, 1, 0, 0, 0},
                      HookCase{"reads_guarded_refused", 1, 1, -169, 0, 1},
                      HookCase{"writes_guarded_refused", 2, 1, 0, -62, 1},
                      HookCase{"both_guarded_refused", 3, 1, -169, -62, 2},
                      HookCase{"both_guarded_allowed", 3, 0, 0, 0, 2}),
    tvltest::case_name);

}  // namespace
