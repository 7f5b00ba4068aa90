// The table entries of File and Trbegin built from hand-made cells, the column declarations of
// variable-backed entries, and Filter on table T whose server is one end of a socket pair.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "interp/filestmt.h"
#include "interp/recfixture.h"
#include "support/case_name.h"
#include "tables/fildesc.h"
#include "tables/kcst.h"
#include "values/result.h"

namespace {

using namespace rectest;

constexpr int NAMED = 315;       // a table named by an expression
constexpr int IDENTIFIER = 313;  // a plain identifier
constexpr int SPECIAL = 320;     // command output (90), variables (102), nested list (0)
constexpr int ALONE = 314;       // an open table named by its abbreviation alone
constexpr int VARIABLE = 309;
constexpr int MEMBER_CHAIN = 329;
constexpr int KEY_DEFINITION = 114;

class Entries : public RecordStatements {
public:
    void SetUp() override {
        RecordStatements::SetUp();
        program = std::make_unique<Program>(d->group);
        saved_isam = M_isam;
    }
    void TearDown() override {
        M_isam = saved_isam;
        program.reset();
        RecordStatements::TearDown();
    }
    grctx* p() { return program->p; }
    int text(const char* s) {
        tvltest::Value v;
        tvltest::text(v, s);
        return stfcst(p(), v.get());
    }
    int identifier(const char* name) { return stfexp(p(), IDENTIFIER, stfide(p(), name), 0, 0, 0, 0); }
    int reference(const char* name, int index = 0, int upper = 0, int length = 0) {
        s_cid cid{0, stfide(p(), name), {0, 0}};
        return stfexp(p(), VARIABLE, stfcid(p(), &cid), index, upper, length, 0);
    }
    // An options chain: the where cell (code 0 for none), the order cell, then the columns.
    int options(int where_code, int order_code, std::vector<int> columns = {}) {
        int next = 0;
        for (auto c = columns.rbegin(); c != columns.rend(); ++c) {
            gt_exp(p(), *c)->next = next;
            next = *c;
        }
        const int order = stfexp(p(), order_code, 0, 0, 0, 0, next);
        return stfexp(p(), where_code, 0, 0, 0, 0, order);
    }
    // An entry cell: code, type, object, the abbreviation's class, options.
    int entry(int code, int type, int object, const char* abbreviation, int tail = 0) {
        const int cls = abbreviation != nullptr ? program->table(abbreviation) : 0;
        return stfexp(p(), code, object, cls, tail, type, 0);
    }
    int chain(std::vector<int> cells) {
        for (size_t i = 0; i + 1 < cells.size(); ++i) gt_exp(p(), cells[i])->next = cells[i + 1];
        return cells.empty() ? 0 : cells.front();
    }
    std::unique_ptr<Program> program;
    int saved_isam = 0;
};

// Entries that cannot be built: the status and the detail of the error.
struct Refusal {
    const char* name;
    std::function<int(Entries&)> first;
    int status;
    const char* detail;
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class Refusals : public Entries, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, EndTheStatementWithTheError) {
    const Refusal& r = GetParam();
    fio_list list;
    raz_err();
    EXPECT_EQ(ini_fio(p(), r.first(*this), &list), -r.status);
    EXPECT_STREQ(Errmes, r.detail);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, Refusals,
    ::testing::Values(
        Refusal{"neither_name_nor_abbreviation",
                [](Entries& e) { return e.entry(NAMED, 0, e.text(""), nullptr); }, 26, "file_i"},
        Refusal{"a_name_that_is_no_text",
                [](Entries& e) { return e.entry(NAMED, 0, e.program->integer(3), "A"); }, 10,
                "file_i"},
        Refusal{"a_nested_table_under_another_abbreviation",
                [](Entries& e) {
                    return e.entry(SPECIAL, 0, e.entry(NAMED, 0, e.identifier("T"), "B"), "A");
                },
                26, "ini_fio(abv)"},
        Refusal{"an_abbreviation_alone_with_an_order",
                [](Entries& e) { return e.entry(ALONE, 0, 0, "A", e.options(0, KEY_DEFINITION)); },
                5, "file_i"},
        Refusal{"an_abbreviation_alone_with_a_where_clause",
                [](Entries& e) { return e.entry(ALONE, 0, 0, "A", e.options(271, 0)); }, 5,
                "file_i"},
        Refusal{"a_command_column_that_is_no_reference",
                [](Entries& e) {
                    return e.entry(SPECIAL, 90, e.text("ls"), "Z",
                                   e.options(0, 0, {e.program->integer(1)}));
                },
                26, "ini_wof(fld)"},
        Refusal{"a_variable_entry_over_a_constant",
                [](Entries& e) { return e.entry(SPECIAL, 102, e.program->integer(1), "Z"); }, 26,
                "crevtb"},
        Refusal{"a_special_entry_of_another_type",
                [](Entries& e) { return e.entry(SPECIAL, 7, e.text("x"), "Z"); }, 26, "ini_fio"}),
    tvltest::case_name);

TEST_F(Entries, NamesAbbreviationsAndColumns) {
    const int first = chain({
        entry(NAMED, 0, identifier("ITEMS"), "I"),
        entry(NAMED, 0, text("OTHER"), "O"),
        entry(SPECIAL, 90, text("ls -l"), "Z",
              options(0, 0, {reference("ABCDEFGHIJKLMNOPQRST"), reference("B")})),
        entry(ALONE, 0, 0, "T"),
        // A nested list of one plain table under the same abbreviation is that table.
        entry(SPECIAL, 0, entry(NAMED, 0, identifier("N1"), "N"), "N"),
        entry(SPECIAL, 0, entry(NAMED, 0, identifier("N2"), nullptr), "M"),
    });
    fio_list list;
    ASSERT_EQ(ini_fio(p(), first, &list), 6) << errmes();
    const auto& e = list.entries;
    EXPECT_STREQ(e[0].fio_pa, "ITEMS");
    EXPECT_STREQ(e[0].fio_ab, "I");
    EXPECT_EQ(e[0].computed_name, 0);
    EXPECT_STREQ(e[1].fio_pa, "OTHER");
    EXPECT_EQ(e[1].computed_name, 1);
    EXPECT_STREQ(e[2].fio_pa, "ls -l");
    EXPECT_EQ(e[2].fio_typ, 3);
    ASSERT_EQ(e[2].column_count, 2);
    // A column name is cut to 14 characters and its slot ends with zeros.
    EXPECT_EQ(std::string(e[2].columns[0], SFIO_COLUMN),
              std::string("ABCDEFGHIJKLMN") + std::string(2, '\0'));
    EXPECT_STREQ(e[2].columns[1], "B");
    EXPECT_STREQ(e[3].fio_pa, "");
    EXPECT_STREQ(e[3].fio_ab, "T");
    EXPECT_STREQ(e[4].fio_pa, "N1");
    EXPECT_STREQ(e[4].fio_ab, "N");
    EXPECT_EQ(e[4].nested_count, 0);
    EXPECT_EQ(e[4].nested, nullptr);
    EXPECT_STREQ(e[5].fio_pa, "N2");
    EXPECT_STREQ(e[5].fio_ab, "M");
}

// A where clause is kept only when its cell's code is not 0; the order cell likewise.
TEST_F(Entries, WhereAndOrderNodes) {
    const int with = options(271, KEY_DEFINITION);
    const int without = options(0, 0);
    fio_list list;
    ASSERT_EQ(ini_fio(p(), chain({entry(NAMED, 0, identifier("A"), "A", with),
                                  entry(NAMED, 0, identifier("B"), "B", without)}),
                      &list),
              2);
    EXPECT_EQ(list.entries[0].where_node, with);
    EXPECT_EQ(list.entries[0].order_node, gt_exp(p(), with)->next);
    EXPECT_EQ(list.entries[1].where_node, 0);
    EXPECT_EQ(list.entries[1].order_node, 0);
}

// Entries and the nested entries counted on the way stop at the highest usable slot.
TEST_F(Entries, BuildingStopsAtTheSlotCount) {
    M_isam = 3;
    const int first = chain({
        entry(SPECIAL, 0, chain({entry(NAMED, 0, identifier("X"), nullptr),
                                  entry(NAMED, 0, identifier("Y"), nullptr)}),
              "V"),
        entry(NAMED, 0, identifier("A"), "A"),
        entry(NAMED, 0, identifier("B"), "B"),
    });
    fio_list list;
    EXPECT_EQ(ini_fio(p(), first, &list), 1);
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].nested_count, 2);
    M_isam = 0;
    EXPECT_EQ(ini_fio(p(), first, &list), 0);
}

// Column declarations of a variable-backed entry.
struct Column {
    const char* name;
    int type;
    int low, high;  // a bound (high 0: low is the only bound; both 0: none)
    int length;     // the length expression's value, -1 for none
    int status;
    int rows, first, stored_length;
};
void PrintTo(const Column& c, std::ostream* os) { *os << c.name; }

class Columns : public Entries, public ::testing::WithParamInterface<Column> {};

TEST_P(Columns, DeclareOneDimension) {
    const Column& c = GetParam();
    const int index = c.low != 0 ? program->integer(c.low) : 0;
    const int upper = c.high != 0 ? program->integer(c.high) : 0;
    const int length = c.length >= 0 ? program->integer(c.length) : 0;
    varan v{};
    raz_err();
    ASSERT_EQ(stvaran(p(), c.type, reference("COL", index, upper, length), &v), c.status) << errmes();
    if (c.status < 0) {
        EXPECT_STREQ(Errmes, "COL");
        return;
    }
    EXPECT_STREQ(v.name, "COL");
    EXPECT_EQ(v.type, static_cast<uint32_t>(c.type));
    EXPECT_EQ(v.dim, c.rows);
    EXPECT_EQ(v.low, c.first);
    EXPECT_EQ(v.length, c.stored_length);
    EXPECT_EQ(v.ndim, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Declarations, Columns,
    ::testing::Values(Column{"integer_without_bound", TYP_INTEGER, 0, 0, -1, 0, 1, 1, 0},
                      Column{"integer_bound_5", TYP_INTEGER, 5, 0, -1, 0, 5, 1, 0},
                      Column{"range_3_to_7", TYP_INTEGER, 3, 7, -1, 0, 5, 3, 0},
                      Column{"char_without_length", TYP_CHAR, 0, 0, -1, 0, 1, 1, 30},
                      Column{"char_length_0", TYP_CHAR, 0, 0, 0, 0, 1, 1, 30},
                      Column{"char_length_255", TYP_CHARU, 0, 0, 255, 0, 1, 1, 255},
                      Column{"char_length_256", TYP_CHAR, 0, 0, 256, -50, 0, 0, 0},
                      Column{"date", TYP_DATE, 0, 0, -1, 0, 1, 1, 3},
                      Column{"bound_below_lower_bound", TYP_INTEGER, 5, 3, -1, -8, 0, 0, 0},
                      Column{"negative_bound", TYP_INTEGER, -1, 0, -1, -8, 0, 0, 0}),
    tvltest::case_name);

// Filter on T: an order becomes a key context the server creates (and sorts, as it made a key
// object for it) and key 1 of it is current; a Filter without where clause and order drops it
// again, and the description's keys are back.
TEST_F(Entries, FilterOrdersAndClears) {
    k_cst* description = describe_keys();
    d->current_key = 2;
    d->current_length = 1;
    const int definition = stfexp(p(), KEY_DEFINITION, stfide(p(), "K2"), 0, 0, 0, 0);
    const int ordered = stfexp(p(), 321, program->table("T"), options(0, 0), definition, 0, 0);
    // The key object 1 and the key's number 7; then the sort the server prepares for object 1.
    answer(hex("01 07 00"));
    ASSERT_EQ(filter_i(nullptr, p(), program->ins(111, 0, ordered, 0, 0)), program->end) << errmes();
    EXPECT_EQ(d->key_ctx, 1);
    EXPECT_EQ(d->selection, 0);
    EXPECT_EQ(d->key_count, 1);
    EXPECT_EQ(d->keys[0]->number, 7);
    EXPECT_EQ(d->current_key, 1);
    EXPECT_EQ(d->current_length, 0);
    const Bytes made = sent();
    ASSERT_GE(made.size(), 7u);
    EXPECT_EQ(tvltest::hex(Bytes(made.end() - 7, made.end())), "05 00 04 02 0e 01 00 ");
    const int cleared = stfexp(p(), 321, program->table("T"), 0, 0, 0, 0);
    answer(hex("00"));
    ASSERT_EQ(filter_i(nullptr, p(), program->ins(111, 0, cleared, 0, 0)), program->end) << errmes();
    EXPECT_EQ(d->key_ctx, 0);
    EXPECT_EQ(d->key_count, 2);
    EXPECT_EQ(d->keys[1], &description[1]);
    EXPECT_EQ(d->current_key, 1);
    // The server was asked to delete the key object it made (request 16, object 1).
    EXPECT_FALSE(sent().empty());
    // Without its operand Filter does nothing.
    EXPECT_EQ(filter_i(nullptr, p(), program->ins(111, 0, 0, 0, 0)), program->end);
    EXPECT_TRUE(sent().empty());
}

// Default Global and Default Local make the first class of the global or local list the one
// that receives variables declared by default; a table class goes in front of the table list;
// an unknown form is refused.
TEST_F(Entries, DefaultForms) {
    const int saved = Clacr;
    const int32_t globals[] = {41, 0};
    const int32_t locals[] = {42, 0};
    ASSERT_EQ(set_def(1, globals), 0);
    ASSERT_EQ(set_def(8, locals), 0);
    EXPECT_EQ(default_i(nullptr, p(), program->ins(57, 0, 0, 0, 75)), program->end) << errmes();
    EXPECT_EQ(Clacr, 41);
    EXPECT_EQ(default_i(nullptr, p(), program->ins(57, 0, 0, 0, 76)), program->end) << errmes();
    EXPECT_EQ(Clacr, 42);
    Clacr = saved;
    const int32_t tables[] = {7, 1, 0};
    ASSERT_EQ(set_def(TABLE_KIND, tables), 0);
    EXPECT_EQ(default_i(nullptr, p(), program->ins(57, program->table("T"), 0, 0, 20)), program->end)
        << errmes();
    int32_t first = 0;
    ASSERT_EQ(get_def(TABLE_KIND, &first, 1), 1);
    EXPECT_EQ(first, 1);
    raz_err();
    EXPECT_EQ(default_i(nullptr, p(), program->ins(57, 0, 0, 0, 99)), -26);
    EXPECT_STREQ(Errmes, "default_i");
    EXPECT_EQ(default_i(nullptr, p(), program->ins(57, 22, program->integer(1), 0, 0)), -26);
    const int32_t none[] = {0};
    set_def(1, none);
    set_def(8, none);
}

// Default with a chain of classes: one class goes in front of the general search list; several
// become the list, a class of the table kind without abbreviation standing for all tables.
TEST_F(Entries, DefaultClassesMakeTheSearchList) {
    const int32_t before[] = {1012, 0};
    ASSERT_EQ(set_def(0, before), 0);
    const s_cla all_tables{2 * TABLE_KIND - 1, 0};
    const int one = stfexp(p(), NAMED, 0, program->table("T"), 0, 0, 0);
    EXPECT_EQ(default_i(nullptr, p(), program->ins(57, one, 0, 0, 0)), program->end) << errmes();
    std::vector<int32_t> list(4, -1);
    list.resize(static_cast<size_t>(get_def(0, list.data(), 4)));
    EXPECT_EQ(list, (std::vector<int32_t>{1, 1012, 0}));
    const int two = chain({stfexp(p(), NAMED, 0, stfcla(p(), &all_tables), 0, 0, 0),
                           stfexp(p(), NAMED, 0, program->table("T"), 0, 0, 0)});
    EXPECT_EQ(default_i(nullptr, p(), program->ins(57, two, 0, 0, 0)), program->end) << errmes();
    list.assign(4, -1);
    list.resize(static_cast<size_t>(get_def(0, list.data(), 4)));
    EXPECT_EQ(list, (std::vector<int32_t>{1023 - TABLE_KIND, 1, 0}));
    const int32_t none[] = {0};
    set_def(0, none);
}

// Default File with a list of names: the table list becomes the tables named, in order; a
// name that is no open table is error 7.
TEST_F(Entries, DefaultTableList) {
    const int32_t before[] = {7, 0};
    ASSERT_EQ(set_def(TABLE_KIND, before), 0);
    EXPECT_EQ(default_i(nullptr, p(), program->ins(57, 20, reference("T"), 0, 0)), program->end)
        << errmes();
    std::vector<int32_t> list(4, -1);
    list.resize(static_cast<size_t>(get_def(TABLE_KIND, list.data(), 4)));
    EXPECT_EQ(list, (std::vector<int32_t>{1, 0}));
    raz_err();
    EXPECT_EQ(default_i(nullptr, p(), program->ins(57, 20, reference("NONE"), 0, 0)), -7);
    EXPECT_STREQ(Errmes, "NONE");
}

TEST_F(Entries, AColumnWithTwoIndexesOrAMemberIsRefused) {
    varan v{};
    const int two = chain({program->integer(2), program->integer(3)});
    EXPECT_EQ(stvaran(p(), TYP_INTEGER, reference("COL", two), &v), -55);
    EXPECT_STREQ(Errmes, "COL");
    const int member = stfexp(p(), MEMBER_CHAIN, reference("COL"), 0, 0, 0, 0);
    EXPECT_EQ(stvaran(p(), TYP_INTEGER, member, &v), -111);
}

}  // namespace
