/*
 * Checks how key definitions, key comparisons and the extra key of a table turn into requests to a
 * server and into state on the table's descriptor. A test queues the server's reply bytes with
 * answer(), calls the function, then reads the descriptor and the frames gathered by sent(), which
 * empties the gathering as it returns it. Replies must therefore be queued before the call that
 * consumes them, and earlier traffic dropped before a silent call is checked. Expression cells
 * refer to one another by number, and 0 ends a chain.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "store/build.h"
#include "store/grctx.h"
#include "support/case_name.h"
#include "tables/dclkey.h"
#include "tables/kcst.h"
#include "tables/keydef.h"
#include "tables/keyval.h"
#include "tblfixture.h"

namespace {

using tbltest::Bytes;
using tbltest::hex;
using tvltest::Value;

// A definition program: the cells a Filter's order clause or a where clause compiles to.
struct Program {
    grctx* p = nullptr;
    explicit Program(uint32_t group) { EXPECT_EQ(Grammar_new(&p, nullptr, group), 0); }
    int name(const char* text) { return stfide(p, text); }
    int integer(int n) {
        Value v;
        tvltest::integer(v, n);
        return stfcst(p, v.get());
    }
    // A reference to a description key: `desc` adds the descending marker, `count` a part count.
    int reference(const char* key, bool desc = false, int count = 0, int next = 0) {
        // The key is given by name; its server number comes in when ana_key looks the name up. A
        // count of 0 asks for the whole key. Since `next` needs an existing cell, a chain is built
        // from its last reference to its first.
        return stfexp(p, KEY_CELL, name(key), desc ? DESC_MARKER : 0, count != 0 ? integer(count) : 0, 0,
                      next);
    }
};

// Table 1 (type 2 on the test channel, server number 5) over A Integer, B Char(10), C Integer:
// key K1 (A, B) and key K2 (C); with `extra`, the extra key K1 (B, C) follows them.
class KeyDefinitions : public tbltest::Client {
protected:
    void SetUp() override {
        Client::SetUp();
        if (Calculator == nullptr) Calculator = general_calculator();
    }
    // d->keys holds the keys in force, while desc_keys and key context 0 share a separate copy.
    // ana_key replaces the keys in force, and the copy keeps K1 and K2 available for the
    // definitions that follow.
    s_cdf* keyed(bool extra = false) {
        s_cdf* d = table(1, 2, {{"A", TYP_INTEGER, 4}, {"B", TYP_CHAR, 10}, {"C", TYP_INTEGER, 4}});
        // The arguments are the first field, the server number and the part count: K1 has number
        // 11 and starts at field 1 (A, B), K2 has number 12 and starts at field 3 (C).
        key(d, 1, 11, 2);
        key(d, 3, 12, 1);
        d->current_key = 1;
        // There is room for three keys but the count stays 2. The third entry is zero without
        // `extra`; with it, the entry repeats the name K1 and so must stay out of the count.
        auto* description = static_cast<k_cst*>(tvg_malloc(d->group, 3 * sizeof(k_cst)));
        std::memset(description, 0, 3 * sizeof(k_cst));
        description[0] = *d->keys[0];
        description[1] = *d->keys[1];
        d->desc_keys = description;
        d->desc_key_count = 2;
        d->key_ctx_keys[0] = description;
        d->key_ctx_counts[0] = 2;
        if (extra) {
            k_cst& k = description[2];
            std::strcpy(k.name, "K1");
            k.number = 3;
            k.part_count = 2;
            k.part_field[0] = 2;
            k.part_type[0] = TYP_CHAR;
            k.part_length[0] = 10;
            k.part_field[1] = 3;
            k.part_type[1] = TYP_INTEGER;
            k.part_length[1] = 4;
            d->extra_key = static_cast<s_extra_key*>(tvg_malloc(d->group, sizeof(s_extra_key)));
            *d->extra_key = {0, 2, 2, 0};
        }
        return d;
    }
    // The expression cells (code, type, object, header, tail, next) of the program a request of
    // version 14 or later sent, after `skip` bytes of request fields that follow the sizes.
    static std::vector<std::vector<int32_t>> cells_sent(const Bytes& frame, int skip) {
        constexpr size_t HEADER = 4 + 2;  // frame header, then type and request code
        // Two blocks of this size precede the request fields. The first starts with the program's
        // length in bytes, high byte first: at six 4-byte fields a cell, a length of 00 60 is 96 /
        // 24 = 4 cells.
        constexpr size_t SIZES = 8;
        std::vector<std::vector<int32_t>> cells;
        size_t at = HEADER;
        const size_t expression_bytes = static_cast<size_t>(frame.at(at) << 8 | frame.at(at + 1));
        at += 2 * SIZES + static_cast<size_t>(skip);
        for (size_t c = 0; c < expression_bytes / 24; ++c) {
            std::vector<int32_t> cell;
            // at() throws on an index past the end, so a request shorter than its stated length
            // fails the test instead of reading outside the frame.
            for (int f = 0; f < 6; ++f, at += 4)
                cell.push_back(static_cast<int32_t>(frame.at(at) << 24 | frame.at(at + 1) << 16 |
                                                    frame.at(at + 2) << 8 | frame.at(at + 3)));
            cells.push_back(cell);
        }
        return cells;
    }
};

// Context 0 holds the description's keys, and definitions take contexts 1 to 32. Each call in the
// loop returns the number it took and installs one key, whose number 7 comes from the reply.
// Nothing is released, so the next call fails with -31.
TEST_F(KeyDefinitions, TheThirtyThirdContextWithoutReleaseIsRefusedNamingTheTable) {
    s_cdf* d = keyed();
    Program program(d->group);
    const int definition = program.reference("K2");
    for (int i = 1; i <= 32; ++i) {
        answer(hex("01 07"));
        ASSERT_EQ(ana_key(d, program.p, definition), i) << Errmes;
        EXPECT_EQ(d->key_count, 1);
        EXPECT_EQ(d->keys[0]->number, 7);
        EXPECT_EQ(d->key_expr_slot[0], i);
        EXPECT_EQ(d->sql_key_info[i], 1);
    }
    // Drops the 32 requests gathered so far, so that the emptiness check covers the refused call
    // alone.
    sent();
    EXPECT_EQ(ana_key(d, program.p, definition), -31);
    EXPECT_EQ(errmes(), "@DEMO.FIL/T");
    EXPECT_TRUE(sent().empty());
    // No definition: nothing built while a context is free.
    raz_err();
    // With one count back at 0 the table has room again, so the result 0 belongs to the empty
    // definition and is not hidden by the refusal for lack of a context.
    d->key_ctx_counts[5] = 0;
    EXPECT_EQ(ana_key(d, program.p, 0), 0);
}

struct ReferenceCase {
    const char* name;
    bool desc;
    int count;
    int parts;
};

class KeyReferences : public KeyDefinitions, public ::testing::WithParamInterface<ReferenceCase> {};

TEST_P(KeyReferences, CopyTheKeyWithItsDirectionAndPartCount) {
    const ReferenceCase& c = GetParam();
    version(14);
    s_cdf* d = keyed();
    Program program(d->group);
    answer(hex("02 09"));
    ASSERT_EQ(ana_key(d, program.p, program.reference("K1", c.desc, c.count)), 1) << Errmes;
    // The built key keeps the name and the first field of K1, but its number is the 9 of the
    // reply, not 11.
    const k_cst* k = d->keys[0];
    EXPECT_EQ(k->reversed, c.desc ? 1 : 0);
    EXPECT_EQ(k->part_count, c.parts);
    EXPECT_EQ(k->part_field[0], 1);
    EXPECT_STREQ(k->name, "K1");
    EXPECT_EQ(k->number, 9);
    // The key-reference cell sent: code 114, type = the marker, header = the key's server number,
    // tail = the part count given (0: all).
    const auto cells = cells_sent(sent(), 3);
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[1], (std::vector<int32_t>{KEY_CELL, c.desc ? 1 : 0, 0, 11, c.count, 0}));
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyReferences,
                         ::testing::Values(ReferenceCase{"Plain", false, 0, 2},
                                           ReferenceCase{"Descending", true, 0, 2},
                                           ReferenceCase{"DescendingFirstPart", true, 1, 1},
                                           ReferenceCase{"FirstPart", false, 1, 1}),
                         tvltest::case_name);

// Every refused program must leave context 1 empty, the description's keys in force and the
// channel silent. A definition is thus rejected before anything is installed or requested,
// whichever of its cells is at fault.
TEST_F(KeyDefinitions, BadDefinitionsInstallNothingAndSendNothing) {
    s_cdf* d = keyed();
    Program program(d->group);
    struct Bad {
        const char* what;
        int first;
        int status;
        const char* detail;
    };
    const int loop = program.reference("K1");
    // The cell becomes its own successor, so a walk that waits for a 0 link would not end. The
    // answer is the same -26 as for a link to cell 999, which the program does not have.
    gt_exp(program.p, loop)->next = loop;
    const Bad cases[] = {
        {"unknown name", program.reference("NOPE"), -21, "NOPE"},
        {"chain past the program", program.reference("K1", false, 0, 999), -26, "grakey"},
        {"chain looping", loop, -26, "grakey"},
        {"part count above the key's", program.reference("K2", false, 2), -8, "K2"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.what);
        raz_err();
        EXPECT_EQ(ana_key(d, program.p, c.first), c.status);
        EXPECT_EQ(errmes(), c.detail);
        EXPECT_EQ(d->key_ctx_counts[1], 0);
        EXPECT_EQ(d->key_contexts[1], nullptr);
        EXPECT_EQ(d->keys[0]->number, 11);
        EXPECT_TRUE(sent().empty());
    }
    // Twenty-two definitions do not fit the descriptor's keys.
    int first = 0;
    // Each new reference links to the one before, so `first` ends as the head of a chain of 22.
    // The status is that of exhausted contexts, although the loop above has just shown context 1
    // to be free.
    for (int i = 0; i < 22; ++i) first = program.reference("K2", false, 0, first);
    raz_err();
    EXPECT_EQ(ana_key(d, program.p, first), -31);
    EXPECT_EQ(errmes(), "@DEMO.FIL/T");
    EXPECT_TRUE(sent().empty());
}

// wankey rebuilds a comparison from the source program in the target program and returns its cell
// number. Operators are renumbered on the way (268 becomes 7, 271 becomes 5), and a key name is
// replaced by the server number, 11 for K1.
TEST_F(KeyDefinitions, WhereKeyComparisonsTakeTheirValuesOrTheCurrentRecord) {
    s_cdf* d = keyed();
    Program source(d->group);
    Program target(d->group);
    std::memcpy(record(d), "\0\0\0\x2A", 4);
    // K1 >= (5, "x") and current-record K1 with the current key.
    const int five = source.integer(5);
    Value x;
    tvltest::text(x, "x");
    // Links the text behind the 5, giving one chain of two values in the order of K1's parts, A
    // then B.
    gt_exp(source.p, five)->next = stfcst(source.p, x.get());
    const int named = stfexp(source.p, KEY_CELL, source.name("K1"), 0, 0, 0, 0);
    const int given = stfexp(source.p, KEY_COMPARE_CELL, 268, five, named, 0, 0);
    Value unused;
    const int cell = wankey(target.p, d, source.p, given, unused.get());
    ASSERT_GT(cell, 0) << Errmes;
    const s_exp* compare = gt_exp(target.p, cell);
    EXPECT_EQ(compare->code, KEY_COMPARE_CELL);
    EXPECT_EQ(compare->objectId, 7);  // greater or equal
    EXPECT_EQ(compare->type, Vfilenume[1]);
    EXPECT_EQ(gt_exp(target.p, compare->tail)->objectId, 11);
    EXPECT_EQ(gt_elen(target.p, compare->header, 0), 2);
    // Without values and without a designation: the current key's parts of the record.
    const int current = stfexp(source.p, KEY_COMPARE_CELL, 271, 0, 0, 0, 0);
    const int built = wankey(target.p, d, source.p, current, unused.get());
    ASSERT_GT(built, 0) << Errmes;
    const s_exp* by_record = gt_exp(target.p, built);
    EXPECT_EQ(by_record->objectId, 5);  // equal
    // keyed() made K1 the current key, so the chain has two cells, A and B, and the first
    // evaluates to the 0x2A = 42 put in the record above.
    ASSERT_EQ(gt_elen(target.p, by_record->header, 0), 2);
    Value first_part;
    ASSERT_GE(evalue(first_part.get(), target.p, by_record->header), 0);
    EXPECT_EQ(first_part.r.int_val, 42);
    // A designation without a name, or no current key.
    raz_err();
    // The designation exists but its name is 0. The current key does not step in for it, although
    // one is still set here.
    const int nameless = stfexp(source.p, KEY_COMPARE_CELL, 271, 0, stfexp(source.p, KEY_CELL, 0, 0, 0, 0, 0), 0, 0);
    EXPECT_EQ(wankey(target.p, d, source.p, nameless, unused.get()), -21);
    EXPECT_EQ(errmes(), "src/filkey:890.wankey");
    raz_err();
    d->current_key = 0;
    EXPECT_EQ(wankey(target.p, d, source.p, current, unused.get()), -21);
    EXPECT_EQ(errmes(), "src/filkey:890.wankey");
    // A condition analysed without a table, as the YData translation does, names no key either.
    raz_err();
    EXPECT_EQ(wankey(target.p, nullptr, source.p, given, unused.get()), -21);
    EXPECT_EQ(errmes(), "src/filkey:890.wankey");
    EXPECT_EQ(wankey(target.p, nullptr, source.p, current, unused.get()), -21);
}

// The record's value stands on the left: 267 with 41 asks whether 42 > 41 and gives 1. Codes 267
// to 272 mean greater, greater or equal, less, less or equal, equal and different.
struct CompareCase {
    const char* name;
    int op;
    int value;  // the given value for A; 0 the record's own
    int truth;
};

class EngineComparisons : public KeyDefinitions, public ::testing::WithParamInterface<CompareCase> {};

// The record holds A = 42; the default table's current key is K2 over C = 42 too.
TEST_P(EngineComparisons, CompareTheCurrentRecordWithTheGivenValues) {
    const CompareCase& c = GetParam();
    s_cdf* d = keyed();
    // K2 covers C, which lies at offset 14 behind 4 bytes of A and 10 of B. The comparison cell
    // names neither table nor key, so l_kcmp works with the default table and its current key.
    d->current_key = 2;
    std::memcpy(record(d) + 14, "\0\0\0\x2A", 4);
    const int32_t tables[] = {1, 0};
    ASSERT_EQ(set_def(6, tables), 0);
    Program program(d->group);
    const int cell = stfexp(program.p, KEY_COMPARE_CELL, c.op, program.integer(c.value), 0, 0, 0);
    Value result;
    ASSERT_EQ(l_kcmp(result.get(), program.p, cell), 0) << Errmes;
    EXPECT_EQ(result.r.type, TYP_INTEGER);
    EXPECT_EQ(result.r.int_val, c.truth);
    const int32_t none[] = {0};
    set_def(6, none);
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineComparisons,
                         ::testing::Values(CompareCase{"GreaterOfSmaller", 267, 41, 1},
                                           CompareCase{"GreaterOfEqual", 267, 42, 0},
                                           CompareCase{"GreaterEqualOfEqual", 268, 42, 1},
                                           CompareCase{"LessOfGreater", 269, 43, 1},
                                           CompareCase{"LessOfEqual", 269, 42, 0},
                                           CompareCase{"LessEqualOfEqual", 270, 42, 1},
                                           CompareCase{"EqualOfEqual", 271, 42, 1},
                                           CompareCase{"EqualOfSmaller", 271, 41, 0},
                                           CompareCase{"DifferentOfSmaller", 272, 41, 1},
                                           CompareCase{"DifferentOfEqual", 272, 42, 0}),
                         tvltest::case_name);

// Table 1 is set up but is not on the default list, and that is enough for the refusal: l_kcmp
// does not look for another table.
TEST_F(KeyDefinitions, EngineComparisonsNeedADefaultTable) {
    keyed();
    const int32_t none[] = {0};
    ASSERT_EQ(set_def(6, none), 0);
    Program program(group);
    const int cell = stfexp(program.p, KEY_COMPARE_CELL, 271, program.integer(1), 0, 0, 0);
    Value result;
    EXPECT_EQ(l_kcmp(result.get(), program.p, cell), -7);
    EXPECT_EQ(errmes(), "src/filkey:788.l_kcmp");
}

// When the key values cannot be compared and the status lies between -10 and -1, l_kcmp treats the
// record as the smaller side: less and less-or-equal hold, equal and greater do not, and no error
// stays recorded.
TEST_F(KeyDefinitions, ComparisonsThatFailLowCountAsSmaller) {
    s_cdf* d = keyed();
    d->current_key = 2;
    const int32_t tables[] = {1, 0};
    ASSERT_EQ(set_def(6, tables), 0);
    Program program(d->group);
    // A text against the Integer part: the comparison fails with a low status.
    Value text;
    tvltest::text(text, "abc");
    unsigned char current[KEY_VALUE_MAX + 8] = {}, given[KEY_VALUE_MAX + 8] = {};
    res_u* values[] = {text.get(), nullptr};
    // pec takes the key value from the current record, per from a list of values ended by nullptr.
    // Both return the length written, so a positive result means there is something to compare.
    ASSERT_GT(pec(1, 2, 0, current), 0);
    ASSERT_GT(per(1, 2, 0, given, values), 0);
    int order = 0;
    const int failed = keycmp(&order, 1, 2, 0, current, given);
    EXPECT_LE(failed, -1);
    EXPECT_GE(failed, -10);
    // Clears the error of the direct call, so that the Errtvl check in the loop speaks for l_kcmp
    // alone.
    raz_err();
    for (const auto& [op, truth] : std::vector<std::pair<int, int>>{{269, 1}, {270, 1}, {271, 0}, {267, 0}}) {
        SCOPED_TRACE(op);
        const int cell = stfexp(program.p, KEY_COMPARE_CELL, op, stfcst(program.p, text.get()), 0, 0, 0);
        Value result;
        ASSERT_EQ(l_kcmp(result.get(), program.p, cell), 0) << Errmes;
        EXPECT_EQ(result.r.int_val, truth);
        EXPECT_EQ(Errtvl, 0);
    }
    const int32_t none[] = {0};
    set_def(6, none);
}

// dclkey over the extra key K1 (B Char(10), C Integer): elements 1 and 2.
class Dclkey : public KeyDefinitions {
protected:
    void SetUp() override {
        KeyDefinitions::SetUp();
        version(14);
        d = keyed(true);
        cls = gen_class(d->group, "T", 0, 2048, 4, 0, 0);
        ASSERT_GT(cls, 0);
        d->table_class = static_cast<int16_t>(cls);
        const int16_t sizes[] = {2};
        const int16_t lows[] = {1};
        const char name[] = {0x02, 24, 0};
        ASSERT_GE(cre_var(cls, name, 378, 255, sizes, lows, 1, io_dclk, 0, 0), 0) << Errmes;
        v = cher_var(cls, name);
        ASSERT_NE(v, nullptr);
        // No selection exists yet, so this first reset has nothing to delete and must succeed
        // without a request.
        ASSERT_EQ(io_dclk(v, nullptr, 0, nullptr, nullptr), 0) << Errmes;
        EXPECT_TRUE(sent().empty());
    }
    int set(int16_t element, Value& value) {
        Value mode;
        return io_dclk(v, &element, 1, value.get(), mode.get());
    }
    std::string get(int16_t element) {
        Value value;
        EXPECT_EQ(io_dclk(v, &element, 1, value.get(), nullptr), 0);
        return value.r.toString();
    }
    s_cdf* d = nullptr;
    int cls = 0;
    varan* v = nullptr;
};

TEST_F(Dclkey, FixedElementsBecomeEqualConditionsJoinedPartOneFirst) {
    EXPECT_EQ(get(1), "*");
    Value a;
    tvltest::text(a, "A");
    // The reply byte is the number of the new selection. It is stored in extra_key->selection and
    // comes back as the last byte of the request that later deletes the selection, 02 11 04.
    answer(hex("04"));
    ASSERT_EQ(set(1, a), 0) << Errmes;
    EXPECT_EQ(d->extra_key->selection, 4);
    // constant, field B (offset 4, length 10), B = constant
    auto cells = cells_sent(sent(), 3);
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_EQ(cells[2], (std::vector<int32_t>{FIELD_CELL, TYP_CHAR, Vfilenume[1], 4, 10, 0}));
    EXPECT_EQ(cells[3], (std::vector<int32_t>{271, 0, 0, 2, 1, 0}));
    Value five;
    tvltest::integer(five, 5);
    answer(hex("00"));  // the old selection deleted
    answer(hex("06"));
    ASSERT_EQ(set(2, five), 0) << Errmes;
    EXPECT_EQ(d->extra_key->selection, 6);
    EXPECT_EQ(get(2), "5");
    const Bytes frames = sent();
    const Bytes deleted = frame(5, hex("02 11 04"), 14);
    // The old selection is deleted before the new one is requested, so the length of the known
    // deletion frame tells where the second request starts.
    ASSERT_GT(frames.size(), deleted.size());
    EXPECT_EQ(Bytes(frames.begin(), frames.begin() + static_cast<long>(deleted.size())), deleted);
    cells = cells_sent(Bytes(frames.begin() + static_cast<long>(deleted.size()), frames.end()), 3);
    ASSERT_EQ(cells.size(), 8u);
    EXPECT_EQ(cells[5], (std::vector<int32_t>{FIELD_CELL, TYP_INTEGER, Vfilenume[1], 14, 4, 0}));
    // Cells 1 to 3 form the condition on B and cells 4 to 6 the one on C. Code 266 joins their
    // roots, 3 and 6, with part one on the left.
    EXPECT_EQ(cells[7], (std::vector<int32_t>{266, 0, 0, 3, 6, 0}));
    // The fixed values as key-part cells of a join.
    Program target(d->group);
    const int parts = st_dcky(target.p, d);
    ASSERT_GT(parts, 0);
    EXPECT_EQ(gt_elen(target.p, parts, 0), 2);
    // A reset of the whole variable deletes the selection and builds none.
    answer(hex("00"));
    ASSERT_EQ(io_dclk(v, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(d->extra_key->selection, 0);
    EXPECT_EQ(tvltest::hex(sent()), tvltest::hex(frame(5, hex("02 11 06"), 14)));
    EXPECT_EQ(get(1), "*");
    // With no element fixed there is no part to build, and st_dcky returns 0 instead of a cell
    // number.
    EXPECT_EQ(st_dcky(target.p, d), 0);
}

TEST_F(Dclkey, ResettingOneElementRebuildsWithoutIt) {
    Value a, b;
    tvltest::text(a, "A");
    tvltest::integer(b, 7);
    answer(hex("04"));
    ASSERT_EQ(set(1, a), 0);
    // One string holds both replies: 00 answers the deletion of selection 4, 05 numbers its
    // replacement.
    answer(hex("00 05"));
    ASSERT_EQ(set(2, b), 0);
    sent();
    answer(hex("00 08"));
    int16_t first = 1;
    ASSERT_EQ(io_dclk(v, &first, 1, nullptr, nullptr), 0) << Errmes;
    EXPECT_EQ(d->extra_key->selection, 8);
    const Bytes frames = sent();
    const Bytes deleted = frame(5, hex("02 11 05"), 14);
    const auto cells = cells_sent(Bytes(frames.begin() + static_cast<long>(deleted.size()), frames.end()), 3);
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_EQ(cells[2][3], 14);  // only C's condition is left
    EXPECT_EQ(key_dsec(1, 0), 3);
    EXPECT_EQ(key_dsec(1, 1), 0);
}

TEST_F(Dclkey, FixedValuesAreCopiedIntoTheRecordFields) {
    const int record = gen_class(d->group, "TR", 6, 64, 4, 0, 0);
    ASSERT_GT(record, 0);
    d->record_class = static_cast<int16_t>(record);
    const int16_t one[] = {1};
    ASSERT_GE(cre_var(record, "B", TYP_CHAR, 10, one, nullptr, 1, nullptr, 0, 0), 0) << Errmes;
    ASSERT_GE(cre_var(record, "C", TYP_INTEGER, 4, one, nullptr, 1, nullptr, 0, 0), 0) << Errmes;
    Value seven;
    tvltest::integer(seven, 7);
    answer(hex("04"));
    ASSERT_EQ(set(2, seven), 0) << Errmes;
    sent();
    // Only the fixed part is copied: B keeps its value.
    Value b;
    tvltest::text(b, "keep");
    // Gives B a value of its own, so that an unwanted write to it would show.
    ASSERT_EQ(ver(record, "B", 0, b.get()), 0);
    ASSERT_EQ(dclcpy(1), 0) << Errmes;
    Value c, b_after;
    ASSERT_EQ(rev(c.get(), record, "C", 0), 0);
    EXPECT_EQ(c.r.int_val, 7);
    ASSERT_EQ(rev(b_after.get(), record, "B", 0), 0);
    EXPECT_EQ(b_after.r.toString(), "keep");
    // Without an extra key there is nothing to copy to.
    d->extra_key = nullptr;
    EXPECT_EQ(dclcpy(1), -26);
    EXPECT_EQ(errmes(), "dclcpy");
}

}  // namespace
