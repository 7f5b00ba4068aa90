// Copy of like-named variables between classes, common index ranges and the list of excluded
// names.
#include "comm/classcopy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/sysvar.h"
#include "foundation/log.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "support/var_fixture.h"
#include "support/case_name.h"

using namespace tvltest;

namespace {

// Vtvlsti is shared by the whole process, not owned by a test's class, so each slot is set to null
// after every test. Without this a name stored by one test would still be on the list in the next,
// where a copy with the skip flag would leave that variable out.
class Copy : public Variables {
protected:
    void TearDown() override {
        for (char*& slot : Vtvlsti) slot = nullptr;
    }
};

// Both classes get their variables in an order that is not alphabetical, so the trace with B
// before C shows an order by name and not by creation. A exists only in the source and D only in
// the destination: A must not be created there, and D must keep its 4.
TEST_F(Copy, OnlyLikeNamedVariablesAreCopiedInNameOrder) {
    TempRoot root;
    const int src = make_class("SRC", 4096, 8, true);
    const int dst = make_class("DST", 4096, 8, true);
    for (const char* n : {"C", "A", "B"}) make_var(src, n, TYP_INTEGER, 0);
    for (const char* n : {"D", "B", "C"}) make_var(dst, n, TYP_INTEGER, 0);
    ASSERT_EQ(put(cher_var(src, "A"), {}, 1), 0);
    ASSERT_EQ(put(cher_var(src, "B"), {}, 2), 0);
    ASSERT_EQ(put(cher_var(src, "C"), {}, 3), 0);
    ASSERT_EQ(put(cher_var(dst, "D"), {}, 4), 0);
    const auto copied = trace_into(root.tmp() / "copied.tra", tvl::log::ASSIGNMENT);
    // The destination class comes before the source class. The fifth argument is the shift and the
    // last one the skip flag; 0 in both asks for a plain copy of all like-named variables.
    ASSERT_EQ(trans_cl(dst, 0, src, 0, 0, 0, 0), 0);
    const std::string trace = trace_text(copied);
    tvl::log::close();
    // Each pair is copied element by element, with the element's index.
    EXPECT_EQ(trace, "<channel 514>Integer B(0) = 2\n<channel 514>Integer C(0) = 3\n");
    EXPECT_EQ(read(cher_var(dst, "B"), {}), "2");
    EXPECT_EQ(read(cher_var(dst, "C"), {}), "3");
    EXPECT_EQ(read(cher_var(dst, "D"), {}), "4");
    EXPECT_EQ(test_var(dst, "A", nullptr), 0);
}

// An update-tick field ignores writes through its accessor; the copy still stores the value and
// leaves the accessor in place.
TEST_F(Copy, UpdateTickDestinationTakesTheValue) {
    const int src = make_class("SRC", 4096, 8, true);
    const int dst = make_class("DST", 4096, 8, true);
    make_var(src, "TICK", TYP_INTEGER, 0);
    make_var(dst, "TICK", TYP_INTEGER, 0);
    ASSERT_EQ(put(cher_var(src, "TICK"), {}, 9), 0);
    varan* d = cher_var(dst, "TICK");
    // The accessor is installed on the destination only, after the source value is set, so the
    // copy is the first write that meets it.
    d->accessor = io_updtick_f;
    ASSERT_EQ(trans_cl(dst, 0, src, 0, 0, 0, 0), 0);
    EXPECT_EQ(read(d, {}), "9");
    EXPECT_EQ(d->accessor, io_updtick_f);
    // The write returns 0 yet the value stays 9, so the accessor is in force again after the copy
    // and a caller can't tell from the result that the value was ignored.
    EXPECT_EQ(put(d, {}, 3), 0);
    EXPECT_EQ(read(d, {}), "9");
}

// Empty sizes make a scalar, which is read and written with no index. The shift counts elements
// from 1, whatever the low bound is, and 0 means none.
struct RangeCase {
    const char* what;
    Indexes src_sizes, src_lows, dst_sizes, dst_lows;
    int shift;
    std::vector<std::string> expected;  // the destination's first dimension, element by element
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.what; }

class Ranges : public Copy, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(Ranges, CopyTheCommonElements) {
    const RangeCase& c = GetParam();
    const int src = make_class("SRC", 4096, 8, true);
    const int dst = make_class("DST", 4096, 8, true);
    make_var(src, "X", TYP_INTEGER, 0, c.src_sizes, c.src_lows);
    make_var(dst, "X", TYP_INTEGER, 0, c.dst_sizes, c.dst_lows);
    varan* s = cher_var(src, "X");
    varan* d = cher_var(dst, "X");
    const int src_count = c.src_sizes.empty() ? 1 : c.src_sizes[0];
    const int src_low = c.src_lows.empty() ? 0 : c.src_lows[0];
    // Source elements hold 10, 11, 12 and so on by position, so an expected value names the source
    // element it came from: 11 is the second one, whatever its index.
    for (int i = 0; i < src_count; ++i) {
        const Indexes at = c.src_sizes.empty() ? Indexes{} : Indexes{static_cast<int16_t>(src_low + i)};
        ASSERT_EQ(put(s, at, 10 + i), 0);
    }
    const int dst_count = c.dst_sizes.empty() ? 1 : c.dst_sizes[0];
    const int dst_low = c.dst_lows.empty() ? 0 : c.dst_lows[0];
    for (int i = 0; i < dst_count; ++i) {
        const Indexes at = c.dst_sizes.empty() ? Indexes{} : Indexes{static_cast<int16_t>(dst_low + i)};
        // No source element holds -1, so a -1 left after the copy marks an element that was not
        // written.
        ASSERT_EQ(put(d, at, -1), 0);
    }
    ASSERT_EQ(trans_cl(dst, 0, src, 0, c.shift, 0, 0), 0) << c.what;
    std::vector<std::string> got;
    for (int i = 0; i < dst_count; ++i) {
        const Indexes at = c.dst_sizes.empty() ? Indexes{} : Indexes{static_cast<int16_t>(dst_low + i)};
        got.push_back(read(d, at));
    }
    EXPECT_EQ(got, c.expected) << c.what;
}

// Elements pair up by position and not by index: with lows 7 and -1, source 7 to 9 lands in
// destination -1 to 1. Shift 3 puts the scalar's 10 in the third of five elements, while shift 9
// lies past the end, so nothing is written and the call still returns 0. In the other direction,
// shift 2 picks the second source element, 11.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ranges,
    ::testing::Values(
        RangeCase{"3 into 5", {3}, {1}, {5}, {1}, 0, {"10", "11", "12", "-1", "-1"}},
        RangeCase{"5 into 3", {5}, {1}, {3}, {1}, 0, {"10", "11", "12"}},
        RangeCase{"other lows", {3}, {7}, {3}, {-1}, 0, {"10", "11", "12"}},
        RangeCase{"scalar into array, shift 3", {}, {}, {5}, {1}, 3, {"-1", "-1", "10", "-1", "-1"}},
        RangeCase{"scalar into array, shift past the end", {}, {}, {5}, {1}, 9,
                  {"-1", "-1", "-1", "-1", "-1"}},
        RangeCase{"array into scalar, shift 2", {5}, {1}, {}, {}, 2, {"11"}},
        RangeCase{"scalar into scalar", {}, {}, {}, {}, 0, {"10"}}),
    tvltest::case_name);

// A 2 by 3 source and a 3 by 2 destination share a 2 by 2 rectangle. Each value is 10 * i + j, so
// 11 at (1, 1) proves that rows and columns keep their places instead of being copied as one flat
// run. Row 2 has no source and stays 0.
TEST_F(Copy, TwoDimensionsCopyTheCommonRectangle) {
    const int src = make_class("SRC", 4096, 8, true);
    const int dst = make_class("DST", 4096, 8, true);
    make_var(src, "M", TYP_INTEGER, 0, {2, 3});
    make_var(dst, "M", TYP_INTEGER, 0, {3, 2});
    for (int16_t i = 0; i < 2; ++i)
        for (int16_t j = 0; j < 3; ++j) ASSERT_EQ(put(cher_var(src, "M"), {i, j}, 10 * i + j), 0);
    ASSERT_EQ(trans_cl(dst, 0, src, 0, 0, 0, 0), 0);
    varan* d = cher_var(dst, "M");
    EXPECT_EQ(read(d, {1, 1}), "11");
    EXPECT_EQ(read(d, {0, 1}), "1");
    EXPECT_EQ(read(d, {2, 0}), "0");
}

TEST_F(Copy, NamesOfTheListAreSkippedWithTheSkipFlag) {
    const int src = make_class("SRC", 4096, 8, true);
    const int dst = make_class("DST", 4096, 8, true);
    for (const char* n : {"A", "B"}) {
        make_var(src, n, TYP_INTEGER, 0);
        make_var(dst, n, TYP_INTEGER, 0);
    }
    ASSERT_EQ(put(cher_var(src, "A"), {}, 1), 0);
    ASSERT_EQ(put(cher_var(src, "B"), {}, 2), 0);
    const int list = make_class("L", 0, 4, true);
    // The list has 16 entries of 64 bytes, and its accessor keeps the names in Vtvlsti, where the
    // copy looks them up.
    ASSERT_EQ(cre_vet(list, "tvlsti", TYP_CHAR, 64, 16, nullptr, io_tvlsti), 0);
    varan* sti = cher_var(list, "tvlsti");
    ASSERT_EQ(put(sti, {0}, "B"), 0);
    ASSERT_EQ(trans_cl(dst, 0, src, 0, 0, 0, 1), 0);
    EXPECT_EQ(read(cher_var(dst, "A"), {}), "1");
    EXPECT_EQ(read(cher_var(dst, "B"), {}), "0");
    // The list still holds B, but without the skip flag it has no effect and B is copied.
    ASSERT_EQ(trans_cl(dst, 0, src, 0, 0, 0, 0), 0);
    EXPECT_EQ(read(cher_var(dst, "B"), {}), "2");
}

TEST_F(Copy, ValuesAreConvertedToTheDestinationType) {
    const int src = make_class("SRC", 4096, 8, true);
    const int dst = make_class("DST", 4096, 8, true);
    make_var(src, "N", TYP_INTEGER, 0);
    make_var(dst, "N", TYP_CHARU, 10);
    ASSERT_EQ(put(cher_var(src, "N"), {}, 42), 0);
    ASSERT_EQ(trans_cl(dst, 0, src, 0, 0, 0, 0), 0);
    EXPECT_EQ(read(cher_var(dst, "N"), {}), "42");
}

TEST_F(Copy, DimensionCountsFarApartEndTheCopy) {
    const int src = make_class("SRC", 4096, 8, true);
    const int dst = make_class("DST", 4096, 8, true);
    make_var(src, "A", TYP_INTEGER, 0, {2, 2, 2});
    make_var(dst, "A", TYP_INTEGER, 0, {2});
    make_var(src, "B", TYP_INTEGER, 0);
    make_var(dst, "B", TYP_INTEGER, 0);
    ASSERT_EQ(put(cher_var(src, "B"), {}, 5), 0);
    // A has three dimensions in the source and one in the destination, which ends the whole copy
    // and not just that variable. B follows in name order, so it keeps its 0 although it matches,
    // and the result is still 0.
    EXPECT_EQ(trans_cl(dst, 0, src, 0, 0, 0, 0), 0);
    EXPECT_EQ(read(cher_var(dst, "B"), {}), "0");
}

TEST_F(Copy, AbsentClassIsError7) {
    const int src = make_class("SRC", 4096, 8, true);
    EXPECT_EQ(trans_cl(900, 0, src, 0, 0, 0, 0), -7);
}

struct ListCase {
    const char* written;
    const char* stored;  // null: the keyword form
    const char* read_back;
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.written; }

class ExcludedNames : public Copy, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ExcludedNames, AreStoredAndReadBack) {
    const ListCase& c = GetParam();
    const int list = make_class("L", 0, 4, true);
    ASSERT_EQ(cre_vet(list, "tvlsti", TYP_CHAR, 64, 16, nullptr, io_tvlsti), 0);
    varan* sti = cher_var(list, "tvlsti");
    ASSERT_EQ(put(sti, {3}, c.written), 0);
    ASSERT_NE(Vtvlsti[3], nullptr);
    if (c.stored != nullptr) {
        EXPECT_STREQ(Vtvlsti[3], c.stored);
    } else {
        // A word known to findToken is stored as '~', its code in one byte and a terminating zero.
        // The lookup uses capitals while the case writes "stat1", so case does not matter on
        // input, and it reads back in lower case. The cast keeps a code above 127 from comparing
        // as negative where char is signed.
        int code = 0, token = 0;
        ASSERT_EQ(findToken("STAT1", &code, &token), 1);
        EXPECT_EQ(Vtvlsti[3][0], '~');
        EXPECT_EQ(static_cast<unsigned char>(Vtvlsti[3][1]), code);
        EXPECT_EQ(Vtvlsti[3][2], 0);
    }
    EXPECT_EQ(read(sti, {3}), c.read_back);
    EXPECT_EQ(read(sti, {2}), "");
    // Writing an empty string empties the slot, setting it to null instead of storing a
    // zero-length name.
    ASSERT_EQ(put(sti, {3}, ""), 0);
    EXPECT_EQ(Vtvlsti[3], nullptr);
}

// The last name has 70 characters and is cut to 63, which with the terminating zero fills the 64
// bytes of an entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExcludedNames,
    ::testing::Values(ListCase{"stat1", nullptr, "stat1"}, ListCase{"CUSTOMER", "CUSTOMER", "CUSTOMER"},
                      ListCase{"A123456789B123456789C123456789D123456789E123456789F123456789G123456789",
                               "A123456789B123456789C123456789D123456789E123456789F123456789G12",
                               "A123456789B123456789C123456789D123456789E123456789F123456789G12"}),
    tvltest::case_name);

TEST_F(Copy, ExcludedNameListRefusesBadIndexesAndTypes) {
    const int list = make_class("L", 0, 4, true);
    ASSERT_EQ(cre_vet(list, "tvlsti", TYP_CHAR, 64, 16, nullptr, io_tvlsti), 0);
    varan* sti = cher_var(list, "tvlsti");
    // Valid indexes run from 0 to 15, so these are the nearest bad ones on each side. The error
    // state is reset first so that Errmes can only come from this call.
    for (int16_t bad : {int16_t{16}, int16_t{-1}}) {
        raz_err();
        EXPECT_EQ(put(sti, {bad}, "X"), -8);
        EXPECT_STREQ(Errmes, "tvlsti");
    }
    raz_err();
    EXPECT_EQ(put(sti, {0}, 5), -10);
    ASSERT_EQ(put(sti, {0}, "A"), 0);
    ASSERT_EQ(put(sti, {1}, "B"), 0);
    EXPECT_EQ(is_system_var("B"), 1);
    // One index clears a single slot, while a null index pointer with count 0, as further down,
    // clears the whole list.
    ASSERT_EQ(raz_var(sti, Indexes{0}.data(), 1), 0);
    EXPECT_EQ(is_system_var("B"), 0);  // the search stops at the first empty slot
    ASSERT_EQ(raz_var(sti, nullptr, 0), 0);
    EXPECT_EQ(Vtvlsti[1], nullptr);
}

struct FillCase {
    Indexes src_sizes, dst_sizes;
    int s;
    int result;
    Indexes counts, src_lows, dst_lows;
};
void PrintTo(const FillCase& c, std::ostream* os) { *os << "src" << tvltest::joined(c.src_sizes) << "_dst" << tvltest::joined(c.dst_sizes) << "_shift" << c.s; }

class Fill : public ::testing::TestWithParam<FillCase> {};

TEST_P(Fill, CommonRanges) {
    const FillCase& c = GetParam();
    const int n = static_cast<int>(c.src_sizes.size());
    // The lows are both input and output: they enter as 1 and fillind moves them to the first
    // common element on each side.
    Indexes slows(n, 1), dlows(n, 1), counts(n, 0);
    EXPECT_EQ(fillind(n, c.src_sizes.data(), c.dst_sizes.data(), slows.data(), dlows.data(),
                      counts.data(), c.s, 0),
              c.result);
    // The result is the number of dimensions, or 0 when nothing is common; in that case the output
    // arrays are not checked.
    if (c.result > 0) {
        EXPECT_EQ(counts, c.counts);
        EXPECT_EQ(slows, c.src_lows);
        EXPECT_EQ(dlows, c.dst_lows);
    }
}

// Here the shift counts from 0, unlike the one given to trans_cl: 2 moves the destination low from
// 1 to 3, and 5 is already past five elements. It moves the side with several elements, so between
// two single elements 7 changes nothing. Otherwise each count is the smaller size: {2, 3} and {4,
// 1} give {2, 1}.
INSTANTIATE_TEST_SUITE_P(
    Cases, Fill,
    ::testing::Values(FillCase{{3}, {5}, -1, 1, {3}, {1}, {1}},
                      FillCase{{1}, {5}, 2, 1, {1}, {1}, {3}},
                      FillCase{{1}, {5}, 5, 0, {}, {}, {}},
                      FillCase{{5}, {1}, 4, 1, {1}, {5}, {1}},
                      FillCase{{1}, {1}, 7, 1, {1}, {1}, {1}},
                      FillCase{{2, 3}, {4, 1}, 0, 2, {2, 1}, {1, 1}, {1, 1}},
                      FillCase{{2, 3}, {4, 2}, 0, 2, {2, 2}, {1, 1}, {1, 1}}),
    tvltest::case_name);

}  // namespace
