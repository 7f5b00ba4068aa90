/*
 * Checks how key values are built, measured and compared, and how a table switches between sets of
 * keys. A key value is a byte with the number of parts, then for each part a type byte, a second
 * byte and the data, with integers and text units stored high byte first. per builds one from
 * given values, pec from the current record and pefif from expressions; keycmp and cpc order the
 * results. The fixture's key lists point at the same three entries, so a change to one entry shows
 * in each list. Expected failures are followed by raz_err where a later check reads the recorded
 * error.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "eval/calc.h"
#include "foundation/cbu.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "support/bytes.h"
#include "support/case_name.h"
#include "support/evalrows.h"
#include "support/var_fixture.h"
#include "tables/fde.h"
#include "tables/fildesc.h"
#include "tables/kcst.h"
#include "tables/keyctx.h"
#include "tables/keyval.h"
#include "values/convert.h"
#include "values/dcb.h"
#include "values/varan.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr int SLOT = 6;

// A table at slot 6 over the record N Integer (0), NAME Char(10) (4), D Date (14), AMOUNT Decimal
// (18); its keys: 1 BYNAME (NAME, then N descending), 2 BYN (N), 3 ALL (N, NAME, D, AMOUNT).
class Keys : public tvltest::Variables {
protected:
    void SetUp() override {
        Variables::SetUp();
        table_group = tvg_get(nullptr, nullptr, 3, "KEYS");
        d = static_cast<s_cdf*>(tvg_malloc(table_group, sizeof(s_cdf)));
        // The memory is zeroed by hand, because members not set below, such as the key contexts
        // above 0, must start out empty.
        std::memset(d, 0, sizeof *d);
        d->group = table_group;
        d->base_slot = SLOT;
        std::strcpy(d->abbrev, "KT");
        fields[0] = table_field("N", TYP_INTEGER, 0, 1, 0);
        fields[1] = table_field("NAME", TYP_CHAR, 10, 1, 4);
        fields[2] = table_field("D", TYP_DATE, 0, 1, 14);
        fields[3] = table_field("AMOUNT", TYP_DECIMAL, 0, 1, 18);
        d->fields = fields;
        d->field_count = 4;
        // AMOUNT starts at 18 and takes 20 bytes, which gives the 38 also used for the record
        // buffer.
        d->record_size = 38;
        ASSERT_EQ(cbu_new(1, table_group, 38, &d->record_buffer, "record"), 0);
        keys[0] = key("BYNAME", 1, {{2, 0}, {1, 1}});
        keys[1] = key("BYN", 2, {{1, 0}});
        keys[2] = key("ALL", 3, {{1, 0}, {2, 0}, {3, 0}, {4, 0}});
        for (int i = 0; i < 3; ++i) d->keys[i] = &keys[i];
        d->key_count = 3;
        d->desc_keys = keys;
        d->desc_key_count = 3;
        // Context 0 stands for the description's own keys, the set a table returns to once its
        // other contexts are released.
        d->key_ctx_keys[0] = keys;
        d->key_ctx_counts[0] = 3;
        ASSERT_EQ(set_cdf(SLOT, d), 0);
        raz_err();
    }
    void TearDown() override { c_file(SLOT, 1, 0, -1); }

    // A key of (field, descending) parts, typed and sized from the fields.
    k_cst key(const char* name, int number, std::vector<std::pair<int, int>> parts) {
        k_cst k{};
        std::strcpy(k.name, name);
        k.number = static_cast<int16_t>(number);
        k.part_count = static_cast<uint16_t>(parts.size());
        for (size_t p = 0; p < parts.size(); ++p) {
            // Field numbers start at 1 and the array at 0: the part {2, 0} reads fields[1], NAME,
            // ascending. The fields must therefore be filled before a key is made.
            const varan& f = fields[parts[p].first - 1];
            k.part_field[p] = static_cast<uint16_t>(parts[p].first);
            k.part_desc[p] = static_cast<uint8_t>(parts[p].second);
            k.part_type[p] = static_cast<uint16_t>(f.type);
            k.part_length[p] = f.length;
        }
        return k;
    }
    unsigned char* record() { return cbu_bu(d->record_buffer); }
    // The key value of the values, through per.
    Bytes value_of(int key, int count, std::vector<res_u*> values, int* status = nullptr) {
        values.push_back(nullptr);
        // The filler is not zero, so a terminator or leading zero byte that per failed to write
        // would not match the expected bytes.
        Bytes out(KEY_VALUE_MAX + 8, 0xEE);
        const int st = per(SLOT, key, count, out.data(), values.data());
        if (status != nullptr) *status = st;
        // A failure gives no bytes at all, which keeps it apart from the empty key value, a single
        // 0 byte.
        if (st < 0) return {};
        out.resize(static_cast<size_t>(st));
        return out;
    }

    uint32_t table_group = 0;
    s_cdf* d = nullptr;
    varan fields[4];
    k_cst keys[CDF_KEYS];
};

TEST_F(Keys, ValuesBecomeTypedRecords) {
    tvltest::Value n, s, date, amount;
    tvltest::integer(n, 258);
    tvltest::text(s, "abc");
    date.r.type = TYP_DATE;
    date.r.int_val = 3;
    tvltest::integer(amount, 7);
    ASSERT_GE(convdcb(amount.get()), 0);
    const Bytes value = value_of(3, 0, {n.get(), s.get(), date.get(), amount.get()});
    // One count byte, 6 for the integer, 10 for the text (2 leading bytes, 3 units of 2, a zero
    // unit), 5 for the date and 19 for the decimal: 41. The decimal therefore starts at 1 + 6 + 10
    // + 5 = 22.
    ASSERT_EQ(value.size(), 1u + 6 + 10 + 5 + 19);
    const Bytes head = {4, 0x2E, 0, 0, 0, 1, 2, 0x7A, 3, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0x33, 3};
    EXPECT_EQ(Bytes(value.begin(), value.begin() + head.size()), head);
    EXPECT_EQ(value[22], 0x2F);
    EXPECT_EQ(value[23], 17);
}

// A count of 0 takes the whole list and refuses more values than the key has parts. A positive
// count takes that many from the front and ignores the rest, and -1 takes none. Fewer values than
// parts are accepted and give a shorter key value.
TEST_F(Keys, ValueCountsAgainstTheKey) {
    tvltest::Value a, b, c;
    tvltest::text(a, "A");
    tvltest::integer(b, 1);
    tvltest::integer(c, 2);
    int st = 0;
    value_of(1, 0, {a.get(), b.get(), c.get()}, &st);
    EXPECT_EQ(st, -55);
    EXPECT_STREQ(Errmes, "BYNAME");
    raz_err();
    const Bytes two = value_of(1, 2, {a.get(), b.get(), c.get()});
    ASSERT_FALSE(two.empty());
    EXPECT_EQ(two[0], 2);
    EXPECT_EQ(two.size(), 1u + 6 + 6);
    EXPECT_EQ(value_of(1, 1, {a.get(), b.get()}), (Bytes{1, 0x7A, 1, 0, 'A', 0, 0}));
    EXPECT_EQ(value_of(1, -1, {a.get()}), Bytes{0});
    EXPECT_EQ(value_of(1, 0, {a.get()}), (Bytes{1, 0x7A, 1, 0, 'A', 0, 0}));
    value_of(4, 0, {a.get()}, &st);
    EXPECT_EQ(st, -21);
    EXPECT_EQ(Errtvl, 0);
}

// The same four texts are tried twice: with count 0 the lack of room is an error, with an explicit
// count the parts that fit are kept.
TEST_F(Keys, AValuePastTheLimitEndsTheWalk) {
    std::vector<tvltest::Value> texts(4);
    std::vector<res_u*> list;
    for (auto& t : texts) {
        tvltest::text(t, std::string(200, 'x'));
        list.push_back(t.get());
    }
    int st = 0;
    value_of(3, 0, list, &st);
    EXPECT_EQ(st, -55);
    raz_err();
    // One 200-character text takes 404 bytes: the second does not fit.
    const Bytes cut = value_of(3, 4, list, &st);
    // 1 + 404 = 405, while a second text would bring the length to 809. The count byte says 1, not
    // the 4 asked for, so it still matches the parts that follow.
    ASSERT_EQ(st, 405);
    EXPECT_EQ(cut[0], 1);
}

// Key 0 is the record number. Its integer has 4 behind the type byte where a field's integer has
// 0, and -2 follows as FF FF FF FE.
TEST_F(Keys, RecordNumberKey) {
    tvltest::Value n;
    tvltest::integer(n, -2);
    EXPECT_EQ(value_of(0, 0, {n.get()}), (Bytes{1, 0x2E, 4, 0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_EQ(value_of(0, 0, {}), Bytes{0});
    // The 9 is a marker: for key 0 pec returns 0 and must leave the buffer untouched.
    unsigned char out[KEY_VALUE_MAX] = {9};
    EXPECT_EQ(pec(SLOT, 0, 0, out), 0);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(pec(SLOT + 1, 0, 0, out), -20);
}

// `result` is the number of the first differing part, counted from 1, or 0 when the compared parts
// agree, or a negative status. `order` is -1 when `a` sorts first and 1 when `b` does.
struct cmp_case {
    const char* name;
    int key, count;
    Bytes a, b;
    int result, order;
};

class Compare : public Keys, public ::testing::WithParamInterface<cmp_case> {};

TEST_P(Compare, GivesTheFirstDifferingPartAndTheOrder) {
    const cmp_case& c = GetParam();
    // No case expects 7, so the check also proves that keycmp writes the order, as 0, on equality
    // and on failure.
    int order = 7;
    EXPECT_EQ(keycmp(&order, SLOT, c.key, c.count, c.a.data(), c.b.data()), c.result);
    EXPECT_EQ(order, c.order);
    // A key out of range is answered without a recorded error, as the key accessors answer it.
    EXPECT_EQ(Errtvl, c.result < 0 && c.result != -21 ? -c.result : 0);
}

// A1 reads as two parts: a text of one unit, 'A', closed by a zero unit, then the integer 1. A_
// stops after the text. R5, R7 and RM are the record numbers 5, 7 and -1.
const Bytes A1 = {2, 0x7A, 1, 0, 'A', 0, 0, 0x2E, 0, 0, 0, 0, 1};
const Bytes A2 = {2, 0x7A, 1, 0, 'A', 0, 0, 0x2E, 0, 0, 0, 0, 2};
const Bytes B1 = {2, 0x7A, 1, 0, 'B', 0, 0, 0x2E, 0, 0, 0, 0, 1};
const Bytes A_ = {1, 0x7A, 1, 0, 'A', 0, 0};
const Bytes R5 = {1, 0x2E, 4, 0, 0, 0, 5};
const Bytes R7 = {1, 0x2E, 4, 0, 0, 0, 7};
const Bytes RM = {1, 0x2E, 4, 0xFF, 0xFF, 0xFF, 0xFF};

// The one-part key value of a UTF-16 text.
Bytes text(const std::u16string& units) {
    Bytes b = {1, 0x7A, static_cast<unsigned char>(units.size())};
    for (char16_t u : units) {
        b.push_back(static_cast<unsigned char>(u >> 8));
        b.push_back(static_cast<unsigned char>(u));
    }
    b.insert(b.end(), {0, 0});
    return b;
}

// In BYNAME's descending part 1 sorts after 2, so A1 against A2 gives part 2 and order 1. Dates of
// different lengths compare as numbers: 01 00 00 is 65536 and exceeds 00 00 FF FF, 65535. Text
// compares by whole units, so 0x0100 is above 0x00FF although its low byte is smaller. Texts with
// a zero unit inside pass the length 8, because the string constructor would otherwise stop at
// that zero.
INSTANTIATE_TEST_SUITE_P(
    Keys, Compare,
    ::testing::Values(cmp_case{"descending_second_part", 1, 0, A1, A2, 2, 1},
                      cmp_case{"descending_second_part_reversed", 1, 0, A2, A1, 2, -1},
                      cmp_case{"ascending_first_part", 1, 0, A2, B1, 1, -1},
                      cmp_case{"count_stops_before_the_difference", 1, 1, A1, A2, 0, 0},
                      cmp_case{"shorter_value_agreeing", 1, 0, A1, A_, 0, 0},
                      cmp_case{"empty_value", 1, 0, Bytes{0}, B1, 0, 0},
                      cmp_case{"record_numbers", 0, 0, R5, R7, 1, -1},
                      cmp_case{"record_numbers_signed", 0, 0, RM, R5, 1, -1},
                      cmp_case{"record_number_against_empty", 0, 0, Bytes{0}, R7, 0, 0},
                      cmp_case{"equal_record_numbers", 0, 0, R7, R7, 0, 0},
                      cmp_case{"shorter_text_first", 1, 1, Bytes{1, 0x7A, 2, 0, 'A', 0, 'B', 0, 0},
                               Bytes{1, 0x7A, 3, 0, 'A', 0, 'B', 0, 'C', 0, 0}, 1, -1},
                      cmp_case{"text_ends_at_its_zero_unit", 1, 1,
                               Bytes{1, 0x7A, 3, 0, 'A', 0, 0, 0, 'C', 0, 0}, Bytes{1, 0x7A, 1, 0, 'A', 0, 0},
                               0, 0},
                      cmp_case{"text_units_beyond_bytes", 1, 1, Bytes{1, 0x7A, 1, 0x01, 0x00, 0, 0},
                               Bytes{1, 0x7A, 1, 0, 0xFF, 0, 0}, 1, 1},
                      cmp_case{"long_texts_differ_past_the_first_four_units", 1, 1,
                               text(u"ABCDEFGHIJ"), text(u"ABCDEFGHIK"), 1, -1},
                      cmp_case{"long_texts_differ_in_a_high_byte", 1, 1, text(u"ABCDE\u0100GH"),
                               text(u"ABCDE\u00FFGH"), 1, 1},
                      cmp_case{"long_texts_equal", 1, 1, text(u"ABCDEFGHIJ"), text(u"ABCDEFGHIJ"), 0, 0},
                      cmp_case{"long_text_ends_at_a_zero_unit_among_the_first_four", 1, 1,
                               text(std::u16string(u"AB\0DEFGH", 8)), text(std::u16string(u"AB\0DXYZW", 8)),
                               0, 0},
                      cmp_case{"long_text_ends_at_a_zero_unit_after_four", 1, 1,
                               text(std::u16string(u"ABCDEF\0H", 8)), text(u"ABCDEF"), 0, 0},
                      cmp_case{"long_shorter_text_first", 1, 1, text(u"ABCDEFG"), text(u"ABCDEFGHIJ"), 1, -1},
                      cmp_case{"dates_of_three_and_four_bytes", 2, 0, Bytes{1, 0x33, 3, 1, 0, 0},
                               Bytes{1, 0x33, 4, 0, 0, 0xFF, 0xFF}, 1, 1},
                      cmp_case{"integer_against_decimal", 2, 0, Bytes{1, 0x2E, 0, 0, 0, 0, 3},
                               Bytes{1, 0x2F, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1},
                      cmp_case{"part_past_the_value", 1, 0, Bytes{2, 0x7A, 0xFF, 0}, A1, -26, 0},
                      cmp_case{"large_object_part", 1, 0, Bytes{1, 0x7D, 5, 0}, A1, -26, 0},
                      cmp_case{"unknown_key", 4, 0, A1, A2, -21, 0}),
    tvltest::CaseName());

// Decimal parts are ordered by value, whatever their sign, scale or stored length: listed in
// ascending order, equal values with equal ranks.
TEST_F(Keys, DecimalPartsCompareAsTheirValues) {
    // Equal ranks mark equal values: 0.1 and 0.10 both have rank 7 and must compare as 0 although
    // they are written with different scales.
    const struct {
        const char* text;
        int rank;
    } values[] = {{"-100", 0}, {"-2", 1},  {"-1.5", 2}, {"-1.49", 3},    {"-0.001", 4},
                  {"0", 5},    {"0.001", 6}, {"0.1", 7}, {"0.10", 7},    {"1", 8},
                  {"1.5", 9},  {"99.99", 10}, {"100", 11}, {"123456789.123456", 12}};
    std::vector<Bytes> keyed;
    for (const auto& v : values) {
        tvl::result r{};
        r.type = TYP_DECIMAL;
        ASSERT_GE(strdcb(&r.dcb_val, v.text), 0) << v.text;
        // BYN is a key over an Integer field, yet the part keeps the type of the value given: 1
        // count byte and 19 for a decimal make the 20 checked next.
        keyed.push_back(value_of(2, 0, {reinterpret_cast<res_u*>(&r)}));
        ASSERT_EQ(keyed.back().size(), 20u) << v.text;
    }
    // The same value stored in fewer digit bytes.
    const Bytes short_one = {1, 0x2F, 2, 0xC1, 1};
    for (size_t i = 0; i < keyed.size(); ++i) {
        for (size_t j = 0; j < keyed.size(); ++j) {
            int order = 7;
            const int expected = values[i].rank < values[j].rank ? -1 : values[i].rank > values[j].rank;
            EXPECT_EQ(keycmp(&order, SLOT, 2, 0, keyed[i].data(), keyed[j].data()), expected != 0)
                << values[i].text << " " << values[j].text;
            EXPECT_EQ(order, expected) << values[i].text << " " << values[j].text;
        }
        int order = 7;
        keycmp(&order, SLOT, 2, 0, keyed[i].data(), short_one.data());
        // The short form has the value 1, which is rank 8 in the list: lower ranks must sort
        // before it, higher ones after it, and rank 8 itself must compare as equal.
        EXPECT_EQ(order, values[i].rank < 8 ? -1 : values[i].rank > 8) << values[i].text;
    }
    EXPECT_EQ(Errtvl, 0);
}

TEST_F(Keys, CurrentRecordKeyValue) {
    std::memcpy(record(), "\0\0\0\x05", 4);
    std::memcpy(record() + 4, "ABC", 3);
    unsigned char out[KEY_VALUE_MAX + 8];
    const int n = pec(SLOT, 1, 0, out);
    // The count byte, 10 for the text and 6 for the integer make 17. NAME is 10 characters wide in
    // the record, but its text ends after ABC.
    ASSERT_EQ(n, 1 + 2 + 2 * 3 + 2 + 2 + 4) << Errmes;
    EXPECT_EQ(Bytes(out, out + n), (Bytes{2, 0x7A, 3, 0, 'A', 0, 'B', 0, 'C', 0, 0, 0x2E, 0, 0, 0, 0, 5}));
    EXPECT_EQ(pec(SLOT, 1, 1, out), 1 + 2 + 2 * 3 + 2);
    EXPECT_EQ(out[0], 1);
    // The record against values: equal, then a greater name, then a greater descending number.
    tvltest::Value name, number;
    tvltest::text(name, "ABC");
    tvltest::integer(number, 5);
    // cpc tells where the record sorts against the value. Against ABD the record comes first, -1.
    // Against the number 6 its 5 is smaller, but the part is descending, so the record comes
    // after, 1.
    EXPECT_EQ(cpc(SLOT, 1, 0, value_of(1, 0, {name.get(), number.get()}).data()), 0);
    tvltest::text(name, "ABD");
    EXPECT_EQ(cpc(SLOT, 1, 0, value_of(1, 0, {name.get(), number.get()}).data()), -1);
    tvltest::text(name, "ABC");
    tvltest::integer(number, 6);
    EXPECT_EQ(cpc(SLOT, 1, 0, value_of(1, 0, {name.get(), number.get()}).data()), 1);
}

// dimk adds up the parts as they lie in the record, without the count and type bytes of a key
// value: BYNAME is 10 + 4 = 14. The record number, key 0, takes 4.
TEST_F(Keys, StoredSizes) {
    struct row {
        int key, count, size;
    };
    for (const row& r : {row{1, 0, 14}, row{1, 1, 10}, row{2, 0, 4}, row{3, 0, 4 + 10 + 4 + 20},
                         row{0, 0, 4}}) {
        SCOPED_TRACE(r.key * 10 + r.count);
        EXPECT_EQ(dimk(SLOT, r.key, r.count), r.size);
    }
    EXPECT_EQ(dimk(SLOT, 1, 3), -8);
    EXPECT_STREQ(Errmes, "BYNAME");
    raz_err();
    // The table's second key is this same entry, so it now has no parts, which is refused with the
    // -8 given for a count above the parts.
    keys[1].part_count = 0;
    EXPECT_EQ(dimk(SLOT, 2, 0), -8);
    EXPECT_STREQ(Errmes, "BYN");
    raz_err();
    EXPECT_EQ(dimk(SLOT + 1, 0, 0), -20);
}

TEST_F(Keys, ExpressionChains) {
    ASSERT_EQ(tvltest::eval_engine_start(), 0);
    grctx program;
    ASSERT_GE(init_pt_exp(&program, 0), 0);
    ASSERT_GE(valpin(&program), 0);
    // A chain of n constant expressions 1, 2, ... linked through their cells' next links.
    auto chain = [&](int n) {
        int first = 0, last = 0;
        for (int i = 1; i <= n; ++i) {
            const int root = an_expr(&program, ("@" + std::to_string(i)).c_str());
            EXPECT_GT(root, 0) << Errmes;
            // The previous cell is looked up by its number after an_expr has added to the program,
            // so no cell pointer is held across that call.
            if (last != 0) gt_exp(&program, last)->next = root;
            if (first == 0) first = root;
            last = root;
        }
        return first;
    };
    unsigned char out[KEY_VALUE_MAX + 8];
    EXPECT_EQ(pefif(SLOT, 2, 0, out, &program, chain(1)), 0) << Errmes;
    EXPECT_EQ(Bytes(out, out + 7), (Bytes{1, 0x2E, 0, 0, 0, 0, 1}));
    EXPECT_EQ(pefif(SLOT, 2, 0, out, &program, chain(2)), -55);
    EXPECT_STREQ(Errmes, "BYN");
    raz_err();
    // With an explicit count the chain may be longer than the key, here up to 16 expressions for 4
    // parts. With count 0, as above, a second expression for BYN's single part is already refused.
    EXPECT_EQ(pefif(SLOT, 3, 4, out, &program, chain(16)), 0) << Errmes;
    EXPECT_EQ(pefif(SLOT, 3, 4, out, &program, chain(17)), -55);
    EXPECT_STREQ(Errmes, "ALL");
    raz_err();
    Grammar_free(&program);
}

// --- Names and key contexts ----------------------------------------------------------------

TEST_F(Keys, Names) {
    // numk gives the position of the key in the table's list, and upper and lower case differ: byn
    // does not find BYN.
    EXPECT_EQ(numk(SLOT, "BYN"), 2);
    EXPECT_EQ(numk(SLOT, ""), 0);
    EXPECT_EQ(numk(SLOT, "byn"), -21);
    EXPECT_STREQ(Errmes, "byn");
    raz_err();
    EXPECT_EQ(cdfkey(d, "ALL"), 3);
    k_cst* found = nullptr;
    EXPECT_EQ(findKeyByName(d, "ALL", &found), 3);
    EXPECT_EQ(found, &keys[2]);
    EXPECT_EQ(findKeyByName(d, "ALL", nullptr), -21);
    EXPECT_STREQ(Errmes, "ALL");
    raz_err();
    // From here position and number differ: knbase returns the key's own number, 9, and not its
    // position, 2.
    keys[1].number = 9;
    EXPECT_EQ(knbase(SLOT, "BYN"), 9);
    EXPECT_EQ(knbase(SLOT, "NONE"), -21);
    raz_err();
    // A negative key count is passed on as the result instead of being used for a search.
    d->key_count = -3;
    EXPECT_EQ(cdfkey(d, "ALL"), -3);
}

class Contexts : public Keys {
protected:
    // Context i with one key named name, its expression context and key array in the table group.
    void make_context(int i, const char* name) {
        auto* program = static_cast<grctx*>(tvg_malloc(table_group, sizeof(grctx)));
        ASSERT_NE(program, nullptr);
        ASSERT_GE(init_pt_exp(program, table_group), 0);
        auto* ks = static_cast<k_cst*>(tvg_malloc(table_group, sizeof(k_cst)));
        *ks = key(name, 1, {{1, 0}});
        d->key_contexts[i] = program;
        d->key_ctx_keys[i] = ks;
        d->key_ctx_counts[i] = 1;
        // Puts the context in force: its key takes the first place, the other places are emptied,
        // and key_expr_slot records which context the key belongs to.
        for (int j = 0; j < CDF_KEYS; ++j) d->keys[j] = j == 0 ? ks : nullptr;
        d->key_expr_slot[0] = static_cast<int16_t>(i);
        d->key_count = 1;
    }
    std::string first_key() const { return d->keys[0] != nullptr ? d->keys[0]->name : "(none)"; }
};

// The contexts are released from the top down. Without context 2 the table falls back to the keys
// of context 1, and without that one to the three keys of the description.
TEST_F(Contexts, AReleasedContextGivesBackTheKeysBelowIt) {
    make_context(1, "ONE");
    make_context(2, "TWO");
    EXPECT_EQ(razkey(SLOT, 2), 0);
    EXPECT_EQ(first_key(), "ONE");
    EXPECT_EQ(d->key_expr_slot[0], 1);
    EXPECT_EQ(d->key_count, 1);
    EXPECT_EQ(d->current_key, 1);
    EXPECT_EQ(d->key_contexts[2], nullptr);
    EXPECT_EQ(d->key_ctx_counts[2], 0);
    EXPECT_EQ(razkey(SLOT, 1), 0);
    EXPECT_EQ(first_key(), "BYNAME");
    EXPECT_EQ(d->key_count, 3);
    // A context without an expression context is left alone.
    EXPECT_EQ(razkey(SLOT, 5), 0);
}

// st_kwl marks a context as kept. razkey then takes its keys out of force and notes the release in
// key_ctx_release, but the memory stays until rz_kwl lifts the mark and razkold is called.
TEST_F(Contexts, AKeptContextIsOnlyMarked) {
    make_context(1, "ONE");
    ASSERT_EQ(st_kwl(SLOT, 1), 0);
    grctx* program = d->key_contexts[1];
    EXPECT_EQ(razkey(SLOT, 1), 0);
    EXPECT_EQ(first_key(), "BYNAME");
    EXPECT_EQ(d->key_contexts[1], program);
    EXPECT_EQ(d->key_ctx_release[1], 1);
    // A pending context is passed over when a context above it goes.
    make_context(2, "TWO");
    // Context 1 still has its keys, but its release is pending, so the description's keys come
    // back and not ONE.
    EXPECT_EQ(razkey(SLOT, 2), 0);
    EXPECT_EQ(first_key(), "BYNAME");
    EXPECT_EQ(rz_kwl(SLOT, 1), 0);
    EXPECT_EQ(razkold(SLOT, 1), 0);
    EXPECT_EQ(d->key_contexts[1], nullptr);
    EXPECT_EQ(d->key_ctx_keys[1], nullptr);
    EXPECT_EQ(d->key_ctx_release[1], 0);
    EXPECT_EQ(d->key_ctx_kept[1], 0);
    EXPECT_EQ(razkold(SLOT, 1), 0);
    EXPECT_EQ(st_kwl(SLOT, 0), 0);
    EXPECT_EQ(razkey(SLOT, 33), -8);
    raz_err();
}

TEST_F(Contexts, SwitchingIsSavedAndRestored) {
    make_context(1, "ONE");
    razkey(SLOT, 1);  // back to the description's keys, the context still listed
    d->key_contexts[1] = nullptr;
    auto* ks = static_cast<k_cst*>(tvg_malloc(table_group, 2 * sizeof(k_cst)));
    ks[0] = key("X", 1, {{1, 0}});
    ks[1] = key("Y", 2, {{2, 0}});
    // This context gets keys but no expression context, which is enough for ch_keyctx to switch to
    // it.
    d->key_ctx_keys[4] = ks;
    d->key_ctx_counts[4] = 2;
    d->current_key = 3;
    // The save has to come before the switch, which overwrites the key list, its count and the
    // current key. ld_keyctx later brings back BYNAME, the count 3 and current key 3.
    ASSERT_EQ(sv_keyctx(SLOT), 0);
    ASSERT_EQ(ch_keyctx(SLOT, 4), 0);
    EXPECT_EQ(first_key(), "X");
    EXPECT_EQ(d->desc_key_count, 2);
    EXPECT_EQ(d->current_key, 1);
    // key_count keeps its 3 although context 4 has two keys; the new count is in desc_key_count,
    // and the lookup of Y works on the new list.
    EXPECT_EQ(d->key_count, 3);
    EXPECT_EQ(d->key_expr_slot[1], 4);
    k_cst* found = nullptr;
    EXPECT_EQ(findKeyByName(d, "Y", &found), 2);
    ASSERT_EQ(ld_keyctx(SLOT), 0);
    EXPECT_EQ(first_key(), "BYNAME");
    EXPECT_EQ(d->desc_key_count, 3);
    EXPECT_EQ(d->current_key, 3);
    // Switching to a context without keys is not an error: the count and the current key simply
    // become 0.
    EXPECT_EQ(ch_keyctx(SLOT, 7), 0);
    EXPECT_EQ(d->desc_key_count, 0);
    EXPECT_EQ(d->current_key, 0);
}

}  // namespace
