#include "tables/vtbisf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "foundation/cbu.h"
#include "foundation/strings.h"
#include "store/build.h"
#include "store/grctx.h"
#include "store/toktab.h"
#include "support/var_fixture.h"
#include "tables/fsrcond.h"
#include "tables/fsreval.h"
#include "tables/intfix.h"
#include "values/dcb.h"
#include "values/layout.h"
#include "values/result.h"

namespace {

using tvltest::Indexes;
using tvltest::Value;

// A class of program variables, argument lists over them, and tables opened on those lists as
// the in-process server opens them.
class VarTables : public tvltest::InternalTables {
protected:
    void SetUp() override {
        InternalTables::SetUp();
        static const bool once = (cstdcb(), iniTokTab(), true);
        (void)once;
        vtbinikey();
        fsring();
        group_ = tvg_get(nullptr, nullptr, tvg::VARIABLES, "vtb test");
        ASSERT_NE(group_, 0u);
        cls_ = gen_class(group_, "P", 0, 4096, 16, 1, 0);
        ASSERT_GT(cls_, 0) << Errmes;
    }
    void TearDown() override {
        for (int h = 1; h < VTB_TABLES; ++h)
            if (VTBTable[h].handle != nullptr) vtbclose(h, 9);
        for (auto& list : lists_) vtb_forget_params(list.data());
        free_class(cls_);
        tvg_free(group_);
        InternalTables::TearDown();
    }

    // An Integer array of the values, indexes from 1.
    varan* integers(const char* name, const std::vector<int64_t>& values) {
        varan* v = array(name, TYP_INTEGER, 0, static_cast<int16_t>(values.size()));
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(tvltest::put(v, {static_cast<int16_t>(i + 1)}, values[i]), 0) << Errmes;
        return v;
    }
    varan* array(const char* name, unsigned type, int length, int16_t size) {
        const int16_t sizes[1] = {size};
        const int16_t lows[1] = {1};
        EXPECT_EQ(cre_var(cls_, name, type, length, sizes, lows, 1, nullptr, 0, 0), 0) << Errmes;
        return cher_var(cls_, name);
    }
    // An argument covering the whole of a one-dimension variable.
    static param whole(varan* v, int16_t size) {
        param p{};
        p.var = v;
        p.kind = 309;
        p.mode = 102;
        p.ndim = 1;
        p.low[0] = 1;
        p.size[0] = size;
        return p;
    }
    // Registers a list (ended by its zero record) as a live argument list; its address.
    param* live(std::vector<param> args) {
        args.push_back(param{});
        lists_.push_back(std::move(args));
        vtb_register_params(lists_.back().data());
        return lists_.back().data();
    }
    // Opens a table on a list: the table number, or the error (the group freed, as the open
    // decoder does).
    int open(const param* list, const char* abbreviation = "VT") {
        char name[32] = {};
        EXPECT_GE(vtb_open_name(list, name, sizeof name), 0);
        return open_named(name, abbreviation);
    }
    int open_named(const char* name, const char* abbreviation = "VT") {
        s_opf o = request("x", 1, 12);
        std::snprintf(o.name, sizeof o.name, "%s", name);
        std::snprintf(o.abbreviation, sizeof o.abbreviation, "%s", abbreviation);
        raz_err();
        const int h = vtbopen(&o);
        if (h < 0) tvg_free(o.group);
        return h;
    }
    // The Integer at an offset of the table's record.
    int64_t field(int h, int offset) {
        Value v;
        unsigned char* at = cbu_bu(Tfs[h]->record) + offset;
        EXPECT_GE(vad2rs(v.get(), at, 0, TYP_INTEGER, 0, 0), 0);
        return v.r.int_val;
    }
    int read(int h, int key, int mode, unsigned char* value = nullptr, int parts = 0) {
        int32_t chain[FSR_CHAIN] = {-1, -1};
        int32_t lengths[FSR_CHAIN] = {};
        raz_err();
        const int st = vtbread(h, key, 0, parts, mode, value, chain, 0, 0, lengths, nullptr);
        if (st == 0) {
            EXPECT_EQ(chain[0], h);
            EXPECT_EQ(chain[1], 0);
            EXPECT_EQ(lengths[0], VTBTable[h].record_length);
        }
        return st;
    }
    // The first Integer column of every row read along key from the first, and the end status.
    std::vector<int64_t> rows(int h, int key, int* end, int offset = 0) {
        std::vector<int64_t> out;
        for (int mode = 0;; mode = 2) {
            *end = read(h, key, mode);
            if (*end != 0) return out;
            out.push_back(field(h, offset));
        }
    }
    // Registers a key of one part, a field cell of the table at offset (descending when asked
    // on the key part): the key entry number, or the error.
    int key_on(int h, int offset, bool descending) {
        grctx* q = nullptr;
        EXPECT_EQ(Grammar_new(&q, nullptr, VTBTable[h].group), 0);
        int part = stfexp(q, FSR_FIELD, h, offset, 0, TYP_INTEGER, 0);
        if (descending) part = stfexp(q, 114, part, 0, 0, 1, 0);
        unsigned char numbers[1] = {static_cast<unsigned char>(part)};
        unsigned char entries[1] = {};
        raz_err();
        const int k = vtbcrkey(h, q, numbers, 1, 0, entries);
        return k < 0 ? k : entries[0];
    }

    uint32_t group_ = 0;
    int cls_ = 0;
    std::vector<std::vector<param>> lists_;
};

TEST_F(VarTables, RowsReadInOrderThroughToTheVariablesAndEndWithStatus4) {
    varan* a = integers("A", {3, 1, 2});
    varan* b = integers("B", {30, 10, 20});
    const int h = open(live({whole(a, 3), whole(b, 3)}));
    ASSERT_GT(h, 0) << Errmes;
    const int b_at = VTBTable[h].columns[1]->offset;
    int end = 0;
    EXPECT_EQ(rows(h, 0, &end), (std::vector<int64_t>{3, 1, 2}));
    EXPECT_EQ(end, 4);
    EXPECT_EQ(read(h, 0, 2), 4) << "past the last row stays at the end";
    EXPECT_EQ(rows(h, 0, &end, b_at), (std::vector<int64_t>{30, 10, 20}));
    // A row shows the variables as they are when it is read.
    ASSERT_EQ(tvltest::put(b, {2}, 99), 0);
    ASSERT_EQ(read(h, 0, 0), 0);
    ASSERT_EQ(read(h, 0, 2), 0);
    EXPECT_EQ(field(h, b_at), 99);
    EXPECT_EQ(Tfs[h]->record_number, 1);
    // Last, previous and current.
    ASSERT_EQ(read(h, 0, 1), 0);
    EXPECT_EQ(field(h, 0), 2);
    ASSERT_EQ(read(h, 0, 3), 0);
    EXPECT_EQ(field(h, 0), 1);
    ASSERT_EQ(read(h, 0, 4), 0);
    EXPECT_EQ(field(h, 0), 1);
}

TEST_F(VarTables, KeysOrderTheRowsWhenTheyAreMade) {
    varan* a = integers("A", {3, 1, 2});
    const int h = open(live({whole(a, 3)}));
    ASSERT_GT(h, 0) << Errmes;
    const int down = key_on(h, 0, true);
    ASSERT_GT(down, 0) << Errmes;
    // The ascending key on the same column runs along the same order, from its other end.
    const int up = key_on(h, 0, false);
    ASSERT_GT(up, 0) << Errmes;
    EXPECT_EQ(VTBTable[h].key_orders[up], down);
    int end = 0;
    EXPECT_EQ(rows(h, down, &end), (std::vector<int64_t>{3, 2, 1}));
    EXPECT_EQ(end, 4);
    EXPECT_EQ(rows(h, up, &end), (std::vector<int64_t>{1, 2, 3}));
    // The order stays as it was made; the values are read at read time.
    ASSERT_EQ(tvltest::put(a, {1}, 0), 0);
    EXPECT_EQ(rows(h, up, &end), (std::vector<int64_t>{1, 2, 0}));
    // Key-value modes compare the rows' keys with the value: first row equal to 2, first above 1
    // on the ascending key, the last not above 1 scanning back.
    unsigned char value[FSW_KEY_MAX] = {};
    ASSERT_EQ(tvltest::put(a, {1}, 3), 0);
    Value two;
    two.r.type = TYP_INTEGER;
    two.r.int_val = 2;
    value[0] = 1;
    ASSERT_GT(rs2akp(value + 1, FSW_KEY_MAX - 1, two.get(), 0), 0);
    ASSERT_EQ(read(h, up, 5, value, 1), 0) << Errmes;
    EXPECT_EQ(field(h, 0), 2);
    ASSERT_EQ(read(h, up, 6, value, 1), 0);
    EXPECT_EQ(field(h, 0), 3);
    ASSERT_EQ(read(h, up, 8, value, 1), 0);
    EXPECT_EQ(field(h, 0), 1);
    // Dropping the key program drops its order.
    ASSERT_EQ(vtbdlkey(h, 2), 0) << Errmes;
    EXPECT_EQ(read(h, up, 0), -21);
    EXPECT_STREQ(Errmes, "src/vtbop:299.vtbread");
}

TEST_F(VarTables, AKeyPartThatIsNoColumnFailsTheKey) {
    varan* a = integers("A", {3, 1, 2});
    const int h = open(live({whole(a, 3)}));
    ASSERT_GT(h, 0) << Errmes;
    EXPECT_EQ(key_on(h, 2, false), -26);
    EXPECT_STREQ(Errmes, "gtvtbv");
    EXPECT_EQ(Tfs[h]->programs[1].parts, 0) << "the failed key is not kept";
    // A part whose cell has no resolver.
    grctx* q = nullptr;
    ASSERT_EQ(Grammar_new(&q, nullptr, VTBTable[h].group), 0);
    const int part = stfexp(q, 271, 0, 0, 0, TYP_INTEGER, 0);
    unsigned char numbers[1] = {static_cast<unsigned char>(part)};
    unsigned char entries[1] = {};
    raz_err();
    EXPECT_EQ(vtbcrkey(h, q, numbers, 1, 0, entries), -4);
    EXPECT_STREQ(Errmes, "vtbkeyana Kvtbf[271] undefined");
}

TEST_F(VarTables, ReadChecks) {
    varan* a = integers("A", {3, 1, 2});
    const int h = open(live({whole(a, 3)}));
    ASSERT_GT(h, 0) << Errmes;
    struct Case {
        int key, mode, parts, status;
        const char* detail;
    };
    const Case cases[] = {
        {21, 0, 0, -21, "src/vtbop:239.vtbread"}, {0, 5, 0, -21, "src/vtbop:243.vtbread"},
        {0, 9, 0, -21, "src/vtbop:243.vtbread"},  {0, 10, 0, -4, "vtbread"},
        {0, 0, 2, -21, "src/vtbop:249.vtbread"},  {3, 0, 0, -21, "src/vtbop:299.vtbread"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read(h, c.key, c.mode, nullptr, c.parts), c.status) << c.detail;
        EXPECT_STREQ(Errmes, c.detail);
    }
    int32_t chain[FSR_CHAIN] = {};
    int32_t lengths[FSR_CHAIN] = {};
    raz_err();
    EXPECT_EQ(vtbopfor(h, 21, 0, 0, nullptr, nullptr, 0, 0, chain, 0, lengths, nullptr), -21);
    EXPECT_STREQ(Errmes, "src/vtbop:494.vtbopfor");
    raz_err();
    EXPECT_EQ(vtbopfor(h, 0, 0, 2, nullptr, nullptr, 0, 0, chain, 0, lengths, nullptr), -21);
    EXPECT_STREQ(Errmes, "src/vtbop:499.vtbopfor");
    raz_err();
    EXPECT_EQ(read(99, 0, 0), -20);
}

// The cursor stands on a row of key 0. A cursor read along another key from that position has
// no place to go on from: status 5. Opening the cursor again starts it afresh on the new key, so
// that a move from the position is the end of the rows (4) or the first row, never 5.
TEST_F(VarTables, ACursorMovedToAnotherKey) {
    varan* a = integers("A", {3, 1, 2});
    const int h = open(live({whole(a, 3)}));
    ASSERT_GT(h, 0) << Errmes;
    const int up = key_on(h, 0, false);
    ASSERT_GT(up, 0) << Errmes;
    const struct {
        const char* name;
        bool reopen;  // vtbopfor, else a read of the cursor
        int mode, status;
        int64_t row;  // the row's value when the status is 0
    } cases[] = {
        {"read_next", false, 2, 5, 0},     {"read_previous", false, 3, 5, 0},
        {"read_current", false, 4, 5, 0}, {"read_first", false, 0, 0, 1},
        {"open_current", true, 4, 4, 0},  {"open_previous", true, 3, 4, 0},
        {"open_next", true, 2, 0, 1},     {"open_last", true, 1, 0, 3},
    };
    int32_t chain[FSR_CHAIN] = {};
    int32_t lengths[FSR_CHAIN] = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(vtbopfor(h, 0, 0, 0, nullptr, nullptr, 0, 0, chain, 0, lengths, nullptr), 0) << Errmes;
        ASSERT_EQ(field(h, 0), 3);
        raz_err();
        const int st = c.reopen ? vtbopfor(h, up, 0, 0, nullptr, nullptr, c.mode, 0, chain, 0, lengths, nullptr)
                                : vtbread(h, up, 0, 0, c.mode | 0x10, nullptr, chain, 0, 0, lengths, nullptr);
        EXPECT_EQ(st, c.status) << Errmes;
        if (st == 0) {
            EXPECT_EQ(field(h, 0), c.row);
        }
    }
}

TEST_F(VarTables, OpenRefusesWhatItCannotServe) {
    varan* a = integers("A", std::vector<int64_t>(10, 1));
    varan* b = integers("B", std::vector<int64_t>(12, 2));
    EXPECT_EQ(open(live({whole(a, 10), whole(b, 12)})), -55);
    EXPECT_STREQ(Errmes, "B(12)");
    // Three ranges.
    const int16_t sizes[3] = {2, 2, 2};
    ASSERT_EQ(cre_var(cls_, "C", TYP_INTEGER, 0, sizes, nullptr, 3, nullptr, 0, 0), 0);
    param c = whole(cher_var(cls_, "C"), 2);
    c.ndim = 3;
    c.size[1] = c.size[2] = 2;
    c.low[1] = c.low[2] = 1;
    EXPECT_EQ(open(live({c})), -55);
    EXPECT_STREQ(Errmes, "C");
    // An argument passed by value reads through to no variable.
    param byvalue = whole(a, 10);
    byvalue.kind = 312;
    EXPECT_EQ(open(live({whole(a, 10), byvalue})), -55);
    EXPECT_STREQ(Errmes, "A");
    // No column.
    EXPECT_EQ(open(live({}), "NOCOL"), -69);
    EXPECT_STREQ(Errmes, "NOCOL");
    for (int h = 1; h < FSR_HANDLES; ++h) EXPECT_EQ(Tfs[h], nullptr) << "handle " << h << " kept";
}

TEST_F(VarTables, OnlyAListThisProcessRegisteredOpens) {
    varan* a = integers("A", {1, 2});
    std::vector<param> unlisted = {whole(a, 2), param{}};
    char name[32] = {};
    ASSERT_GE(vtb_open_name(unlisted.data(), name, sizeof name), 0);
    EXPECT_EQ(std::strlen(name), 11u);
    // Addresses this process never handed out as argument lists: one of a list not registered,
    // numbers of no list at all.
    char small[32] = {};
    char large[32] = {};
    ASSERT_GE(ltostr64(small, sizeof small, 4096), 0);
    ASSERT_GE(ltostr64(large, sizeof large, int64_t{1} << 47), 0);
    for (const char* text : std::vector<const char*>{name, small, large}) {
        EXPECT_EQ(open_named(text), -26) << text;
        EXPECT_STREQ(Errmes, "vtbopen");
    }
    // A text that is no address gives the conversion's error.
    EXPECT_LT(open_named("not base 64!"), 0);
    EXPECT_STREQ(Errmes, "str64tol");
    // Registered, it opens; withdrawn, it no longer does.
    param* list = live({whole(a, 2)});
    const int h = open(list);
    ASSERT_GT(h, 0) << Errmes;
    EXPECT_EQ(vtbclose(h, 9), 0);
    vtb_forget_params(list);
    EXPECT_EQ(open(list), -26);
}

TEST_F(VarTables, AnUnboundedListHasOneRowAndAnswersEveryReadWith4) {
    const int16_t sizes[1] = {DYNAMIC_SIZE};
    ASSERT_EQ(cre_var(cls_, "D", TYP_INTEGER, 0, sizes, nullptr, 1, nullptr, 0, 0), 0) << Errmes;
    param d = whole(cher_var(cls_, "D"), DYNAMIC_SIZE);
    const int h = open(live({d}));
    ASSERT_GT(h, 0) << Errmes;
    EXPECT_EQ(VTBTable[h].unbounded, 1);
    EXPECT_EQ(VTBTable[h].orders[0][0], 0);
    for (int mode : {0, 1, 2, 3, 4}) EXPECT_EQ(read(h, 0, mode), 4) << mode;
    int32_t chain[FSR_CHAIN] = {};
    int32_t lengths[FSR_CHAIN] = {};
    EXPECT_EQ(vtbopfor(h, 0, 0, 0, nullptr, nullptr, 0, 0, chain, 0, lengths, nullptr), 4);
}

TEST_F(VarTables, ATwoRangeArgumentIsAnArrayFieldAlongItsFirstRange) {
    const int16_t sizes[2] = {2, 3};
    const int16_t lows[2] = {1, 1};
    ASSERT_EQ(cre_var(cls_, "M", TYP_INTEGER, 0, sizes, lows, 2, nullptr, 0, 0), 0) << Errmes;
    varan* m = cher_var(cls_, "M");
    for (int16_t i = 1; i <= 2; ++i)
        for (int16_t r = 1; r <= 3; ++r) ASSERT_EQ(tvltest::put(m, {i, r}, i * 10 + r), 0);
    param p = whole(m, 2);
    p.ndim = 2;
    p.low[1] = 1;
    p.size[1] = 3;
    const int h = open(live({p}));
    ASSERT_GT(h, 0) << Errmes;
    EXPECT_EQ(VTBTable[h].last_row, 2);
    varan* column = VTBTable[h].columns[0];
    EXPECT_EQ(column->dim, 2);
    const int second = noct(TYP_INTEGER, 0);
    ASSERT_EQ(read(h, 0, 0), 0);
    ASSERT_EQ(read(h, 0, 2), 0);
    EXPECT_EQ(field(h, 0), 12);
    EXPECT_EQ(field(h, second), 22);
    // A key on the second element of the array field orders by it.
    ASSERT_EQ(tvltest::put(m, {2, 1}, 50), 0);
    const int k = key_on(h, second, false);
    ASSERT_GT(k, 0) << Errmes;
    int end = 0;
    EXPECT_EQ(rows(h, k, &end, second), (std::vector<int64_t>{22, 23, 50}));
    // An element outside the field.
    raz_err();
    EXPECT_EQ(gtvaddr(column, 3, cbu_bu(Tfs[h]->record)), nullptr);
    EXPECT_STREQ(Errmes, "M(3)");
}

TEST_F(VarTables, ALargeObjectColumnCarriesItsWholeText) {
    varan* id = integers("I", {1, 2});
    varan* t = array("T", TYP_CLBFILE, 0, 2);
    const std::string long_text(3000, 'x');
    ASSERT_EQ(tvltest::put(t, {1}, std::string("short")), 0) << Errmes;
    ASSERT_EQ(tvltest::put(t, {2}, long_text), 0) << Errmes;
    const int h = open(live({whole(id, 2), whole(t, 2)}));
    ASSERT_GT(h, 0) << Errmes;
    varan* column = VTBTable[h].columns[1];
    const auto text_of_row = [&] {
        Value v;
        const uint64_t record = Tfs[h]->record;
        EXPECT_GE(vad2rs(v.get(), cbu_bu(record) + column->offset, record, column->type,
                         column->length, 0), 0)
            << Errmes;
        return v.r.toString();
    };
    ASSERT_EQ(read(h, 0, 0), 0) << Errmes;
    EXPECT_EQ(text_of_row(), "short");
    ASSERT_EQ(read(h, 0, 2), 0) << Errmes;
    EXPECT_EQ(text_of_row(), long_text);
    EXPECT_EQ(field(h, 0), 2);
}

TEST_F(VarTables, ConditionsChooseTheRowsOfReadsAndCursors) {
    varan* a = integers("A", {3, 1, 2, 1});
    const int h = open(live({whole(a, 4)}));
    ASSERT_GT(h, 0) << Errmes;
    const auto equals = [&](int64_t n, int* root) {
        grctx* q = nullptr;
        EXPECT_EQ(Grammar_new(&q, nullptr, VTBTable[h].group), 0);
        const int fieldcell = stfexp(q, FSR_FIELD, h, 0, 0, TYP_INTEGER, 0);
        *root = stfexp(q, 271, 0, fieldcell, stfexp(q, 302, stfint(q, static_cast<int32_t>(n)), 0, 0, 0, 0), 0, 0);
        return q;
    };
    int root = 0;
    grctx* q = equals(1, &root);
    ASSERT_EQ(vtbcrwhe(h, q, root, 0), 1) << Errmes;
    int end = 0;
    EXPECT_EQ(rows(h, 0, &end), (std::vector<int64_t>{1, 1}));
    EXPECT_EQ(end, 4);
    // A cursor tests the conditions of its own number.
    q = equals(2, &root);
    ASSERT_EQ(vtbcrwhe(h, q, root, 1), 2) << Errmes;
    int32_t chain[FSR_CHAIN] = {};
    int32_t lengths[FSR_CHAIN] = {};
    ASSERT_EQ(vtbopfor(h, 0, 0, 0, nullptr, nullptr, 0, 1, chain, 0, lengths, nullptr), 0)
        << Errmes;
    EXPECT_EQ(field(h, 0), 2);
    EXPECT_EQ(chain[0], h);
    EXPECT_EQ(vtbdlwhe(h, 1), 0);
    EXPECT_EQ(rows(h, 0, &end), (std::vector<int64_t>{3, 1, 2, 1}));
    EXPECT_EQ(vtbcrwhe(999, nullptr, 3, 0), -20);
}

TEST_F(VarTables, ColumnSelectionsAreForTheTableItselfOnly) {
    varan* a = integers("A", {1});
    const int h = open(live({whole(a, 1)}));
    ASSERT_GT(h, 0) << Errmes;
    raz_err();
    EXPECT_EQ(vtbcrsel(h, nullptr, 0, 0, 1), -26);
    EXPECT_STREQ(Errmes, "vtbcrsel");
    raz_err();
    EXPECT_EQ(vtbdlsel(77, 0), -26);
    EXPECT_STREQ(Errmes, "vtbdlsel");
    EXPECT_EQ(vtbdlsel(h, 0), 0);
}

TEST_F(VarTables, RegistrationFillsTheDriverRowOfType6) {
    vtbisf();
    EXPECT_NE(Kvtbf[FSR_FIELD], nullptr);
    const std::vector<std::pair<int, afd_fn>> slots = {
        {2, afd_handler(vtbopen)},   {13, afd_handler(vtbread)},  {21, afd_handler(vtbclose)},
        {24, afd_handler(vtbcrkey)}, {25, afd_handler(vtbcrwhe)}, {28, afd_handler(vtbdlkey)},
        {29, afd_handler(vtbdlwhe)}, {31, afd_handler(vtbopfor)}, {38, afd_handler(vtbcrsel)},
        {39, afd_handler(vtbdlsel)}};
    tvltest::expect_row(6, slots);
}

}  // namespace
