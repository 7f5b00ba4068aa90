// Column selections: the Columns statement and the selection of a list's columns, against a
// table server played by the test: the column cells sent, the selected lengths per slot and the
// refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "eval/deflist.h"
#include "interp/colstmt.h"
#include "interp/recfixture.h"
#include "support/case_name.h"
#include "tables/colsel.h"
#include "tables/filsel.h"
#include "tables/keydef.h"

namespace {

using namespace rectest;

constexpr int COLUMNS = 63;
constexpr int WHOLE_TABLE = 322;
constexpr int EXTENDED = 133;

// The column cells of a selection request at version 14 (4-byte frame header, type and code,
// eight section sizes, first column, flags and link; then the expressions, cell 0 first), each
// as (table number, offset, length, type); and the flags byte.
struct Selection {
    std::vector<std::vector<int32_t>> cells;
    int flags = 0;
};
Selection selection_sent(const Bytes& frame) {
    Selection s;
    size_t at = 4 + 2;
    const size_t expressions = static_cast<size_t>(frame.at(at) << 8 | frame.at(at + 1));
    s.flags = frame.at(at + 16 + 1);
    at += 16 + 3 + 24;  // past cell 0
    for (size_t c = 1; c < expressions / 24; ++c, at += 24) {
        int32_t w[6];
        for (int f = 0; f < 6; ++f) {
            const size_t p = at + 4 * static_cast<size_t>(f);
            w[f] = static_cast<int32_t>(frame.at(p) << 24 | frame.at(p + 1) << 16 |
                                        frame.at(p + 2) << 8 | frame.at(p + 3));
        }
        // code, type, object, header, tail, next
        if (w[0] == FIELD_CELL) s.cells.push_back({w[2] % 1024, w[3], w[4], w[1]});
    }
    return s;
}

// T (slot 1, server table 5): A Integer and B Integer; a Columns statement over it.
class Columns : public RecordStatements {
protected:
    void SetUp() override {
        RecordStatements::SetUp();
        wh_ini();
        version(14);
    }
    static int field(Program& program, const char* name, int index = -1, const char* table = "T") {
        s_cid cid{program.table(table), stfide(program.p, name), {0, 0}};
        return stfexp(program.p, KEY_REFERENCE, stfcid(program.p, &cid),
                      index >= 0 ? program.integer(index) : 0, 0, 0, 0);
    }
    static int whole(Program& program, const char* table) {
        return stfexp(program.p, WHOLE_TABLE, program.table(table), 0, 0, 0, 0);
    }
    static int list(Program& program, std::vector<int> cells) {
        for (size_t i = 1; i < cells.size(); ++i) upepnx(program.p, cells[0], cells[i]);
        return cells.empty() ? 0 : cells[0];
    }
    int columns(Program& program, int list_head, int extended = 0) {
        return program.ins(COLUMNS, program.table("T"), list_head, extended, 0);
    }
};

TEST_F(Columns, AFieldNamedTwiceIsOneColumn) {
    Program program(d->group);
    const int node = columns(program, list(program, {field(program, "B"), field(program, "A"),
                                                     field(program, "B")}),
                             EXTENDED);
    answer(hex("00"));
    ASSERT_EQ(columns_i(nullptr, program.p, node), program.end) << errmes();
    const Selection s = selection_sent(sent());
    EXPECT_EQ(s.cells, (std::vector<std::vector<int32_t>>{{5, 4, 4, TYP_INTEGER}, {5, 0, 4, TYP_INTEGER}}));
    EXPECT_EQ(s.flags, 0x80);
    EXPECT_EQ(d->selection_state[1], 8);
    EXPECT_EQ(d->selection_state[0], 8);
    // Columns without a list drops the selection on the server.
    answer(hex("00"));
    const int again = program.ins(COLUMNS, program.table("T"), 0, 0, 0);
    ASSERT_EQ(columns_i(nullptr, program.p, again), program.end) << errmes();
    EXPECT_FALSE(sent().empty());
    EXPECT_EQ(d->selection_active, 0u);
}

TEST_F(Columns, NamingTheTableItselfSendsNoSelection) {
    Program program(d->group);
    const int node = columns(program, list(program, {field(program, "A"), whole(program, "T")}));
    ASSERT_EQ(columns_i(nullptr, program.p, node), program.end) << errmes();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(d->selection_active, 0u);
}

TEST_F(Columns, ATickedTableAddsItsTickColumn) {
    Program program(d->group);
    d->has_updtick = 1;
    std::snprintf(d->fields[1].name, sizeof d->fields[1].name, "~W");
    const int node = columns(program, field(program, "A"));
    answer(hex("00"));
    ASSERT_EQ(columns_i(nullptr, program.p, node), program.end) << errmes();
    EXPECT_EQ(selection_sent(sent()).cells.size(), 2u);
}

struct RefusalCase {
    const char* name;
    int error;
    const char* detail;
};

class ColumnRefusals : public Columns, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ColumnRefusals, NothingIsSent) {
    const RefusalCase& c = GetParam();
    Program program(d->group);
    const std::string name = c.name;
    int head = 0;
    if (name == "index_at_the_dimension") head = field(program, "A", 1);
    if (name == "ticked_table_without_tick") {
        d->has_updtick = 1;
        head = field(program, "A");
    }
    if (name == "field_of_no_table") head = field(program, "Z");
    if (name == "no_column_cell") head = program.integer(3);
    const int node = columns(program, head);
    EXPECT_EQ(columns_i(nullptr, program.p, node), -c.error);
    EXPECT_EQ(errmes(), c.detail);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(d->selection_active, 0u);
    d->has_updtick = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Columns, ColumnRefusals,
    ::testing::Values(RefusalCase{"index_at_the_dimension", 8, "A(1)"},
                      RefusalCase{"ticked_table_without_tick", 26, "unable to find main updtick"},
                      RefusalCase{"field_of_no_table", 6, "Z"},
                      RefusalCase{"no_column_cell", 26, "stselect()"}),
    tvltest::case_name);

// Columns With Mask: the table's fields (then each joined table's) bearing the name of a mask
// variable of at most one dimension, elements 0 up to the smaller dimension. U (slot 3, server
// table 7) holds the array Z Integer(3) and then Integer W.
std::map<std::string, int> Masks;
int mask_of(const char* abbreviation) {
    const auto found = Masks.find(abbreviation);
    return found != Masks.end() ? found->second : 0;
}

struct MaskVariable {
    const char* name;
    std::vector<int16_t> sizes;  // none: a plain variable
};

struct MaskCase {
    const char* name;
    const char* table;                            // the table of the statement
    std::vector<std::vector<MaskVariable>> masks;  // one mask class each, M1, M2...
    bool joined;                                  // T joins J (slot 2, server table 9)
    std::vector<std::vector<int32_t>> cells;       // (table number, offset, length, type)
    std::vector<std::pair<int, int>> lengths;      // selected lengths: (slot, bytes)
};

class Masked : public Columns {
protected:
    void SetUp() override {
        Columns::SetUp();
        ini_fcl(MASK_KIND, mask_of, nullptr);
        // J (slot 2, server table 9) for the joins, U (slot 3, server table 7) for the arrays.
        table(2, 2, {{"X", TYP_INTEGER, 4}, {"Y", TYP_CHAR, 20}}, 9, "J");
        s_cdf* u = table(3, 2, {{"Z", TYP_INTEGER, 4}, {"W", TYP_INTEGER, 4}}, 7, "U");
        u->fields[0].dim = 3;
        u->fields[1].offset = 12;
    }
    void TearDown() override {
        ini_fcl(MASK_KIND, nullptr, nullptr);
        for (const auto& [abbreviation, cls] : Masks) {
            const uint32_t g = Class[cls]->group;
            free_class(cls);
            if (tvg_if(g) != 0) tvg_free(g);
        }
        Masks.clear();
        raz_err();
        Columns::TearDown();
    }
    // A mask class of these variables under the abbreviation, in a group of its own.
    int mask(const char* abbreviation, const std::vector<MaskVariable>& variables) {
        const uint32_t g = tvg_get(nullptr, nullptr, tvg::VARIABLES, abbreviation);
        const int cls = gen_class(g, abbreviation, 5, 4096, 8, 1, 0);
        EXPECT_GT(cls, 0) << Errmes;
        for (const MaskVariable& v : variables) make_var(cls, v.name, TYP_INTEGER, 4, v.sizes);
        Masks[abbreviation] = cls;
        return cls;
    }
    static int mask_list(Program& program, std::vector<const char*> abbreviations) {
        std::vector<int> cells;
        for (const char* a : abbreviations) {
            const s_cla cell{2 * MASK_KIND - 1, stfide(program.p, a)};
            cells.push_back(stfexp(program.p, stfcla(program.p, &cell), 0, 0, 0, 0, 0));
        }
        return list(program, cells);
    }
    static constexpr int MASK_KIND = 5;
    static constexpr int MASK_FLAG = 21;
};

class MaskColumns : public Masked, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(MaskColumns, TheFieldsBearingAMaskVariablesNameAreSelected) {
    const MaskCase& c = GetParam();
    std::vector<const char*> names;
    static const char* const abbreviations[] = {"M1", "M2", "M3"};
    for (size_t i = 0; i < c.masks.size(); ++i) {
        mask(abbreviations[i], c.masks[i]);
        names.push_back(abbreviations[i]);
    }
    if (c.joined) {
        d->link_count = 1;
        d->linked_slots[0] = 2;
    }
    Program program(d->group);
    const int node =
        program.ins(COLUMNS, program.table(c.table), mask_list(program, names), 0, MASK_FLAG);
    if (!c.cells.empty()) answer(hex("00"));
    const int st = columns_i(nullptr, program.p, node);
    d->link_count = 0;
    d->linked_slots[0] = 0;
    ASSERT_EQ(st, program.end) << errmes();
    s_cdf* on = nullptr;
    ASSERT_EQ(get_cdf(fil_abv(c.table), &on), 0);
    if (c.cells.empty()) {
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(on->selection_active, 0u);
        return;
    }
    EXPECT_EQ(selection_sent(sent()).cells, c.cells);
    int largest = 0;
    for (const auto& [slot, bytes] : c.lengths) {
        EXPECT_EQ(on->selection_state[slot], bytes) << "slot " << slot;
        largest = std::max(largest, bytes);
    }
    EXPECT_EQ(on->selection_state[0], largest);
}

INSTANTIATE_TEST_SUITE_P(
    Columns, MaskColumns,
    ::testing::Values(
        MaskCase{"in_the_order_of_the_fields", "T", {{{"B", {}}, {"A", {}}, {"Q", {}}}}, false,
                 {{5, 0, 4, TYP_INTEGER}, {5, 4, 4, TYP_INTEGER}}, {{1, 8}}},
        MaskCase{"no_name_in_common", "T", {{{"Q", {}}}}, false, {}, {}},
        MaskCase{"a_field_in_two_masks_once", "T", {{{"B", {}}}, {{"B", {}}, {"A", {}}}}, false,
                 {{5, 4, 4, TYP_INTEGER}, {5, 0, 4, TYP_INTEGER}}, {{1, 8}}},
        MaskCase{"the_mask_array_is_smaller", "U", {{{"Z", {2}}}}, false,
                 {{7, 0, 4, TYP_INTEGER}, {7, 4, 4, TYP_INTEGER}}, {{3, 8}}},
        MaskCase{"the_field_array_is_smaller", "U", {{{"Z", {5}}, {"W", {}}}}, false,
                 {{7, 0, 4, TYP_INTEGER}, {7, 4, 4, TYP_INTEGER}, {7, 8, 4, TYP_INTEGER},
                  {7, 12, 4, TYP_INTEGER}},
                 {{3, 16}}},
        MaskCase{"a_plain_mask_variable_takes_element_0", "U", {{{"Z", {}}}}, false,
                 {{7, 0, 4, TYP_INTEGER}}, {{3, 4}}},
        MaskCase{"two_dimensions_are_passed_over", "U", {{{"Z", {2, 2}}, {"W", {}}}}, false,
                 {{7, 12, 4, TYP_INTEGER}}, {{3, 4}}},
        MaskCase{"then_the_joined_tables", "T", {{{"Y", {}}, {"A", {}}, {"X", {}}}}, true,
                 {{5, 0, 4, TYP_INTEGER}, {9, 0, 4, TYP_INTEGER}, {9, 4, 20, TYP_CHAR}},
                 {{1, 4}, {2, 24}}}),
    tvltest::case_name);

class MaskRefusals : public Masked {};

TEST_F(MaskRefusals, AMaskNoOneDefinedIsRefused) {
    Program program(d->group);
    const int node =
        program.ins(COLUMNS, program.table("T"), mask_list(program, {"NONE"}), 0, MASK_FLAG);
    EXPECT_EQ(columns_i(nullptr, program.p, node), -7);
    EXPECT_NE(errmes().find("NONE"), std::string::npos) << errmes();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(d->selection_active, 0u);
}

// A mask whose class is no longer kept loaded: nothing is selected, though an earlier mask of the
// list matched.
TEST_F(MaskRefusals, AMaskNoLongerKeptIsRefused) {
    mask("M1", {{"A", {}}});
    const int gone = mask("M2", {{"B", {}}});
    ASSERT_EQ(tvg_unkeep(Class[gone]->group), 0);
    Program program(d->group);
    const int node =
        program.ins(COLUMNS, program.table("T"), mask_list(program, {"M1", "M2"}), 0, MASK_FLAG);
    EXPECT_EQ(columns_i(nullptr, program.p, node), -7);
    EXPECT_NE(errmes().find("M2"), std::string::npos) << errmes();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(d->selection_active, 0u);
    EXPECT_EQ(d->selection_program.gr_group, 0u);
}

// The columns of a selection list: its field references and the fields of its key, each once.
TEST_F(Columns, AListSelectsEachFieldOnceWithItsKey) {
    Program program(d->group);
    grctx* list_program = nullptr;
    ASSERT_EQ(Grammar_new(&list_program, nullptr, d->group), 0);
    for (int offset : {4, 4, 0})
        stfexp(list_program, FIELD_CELL, Vfilenume[1], offset, 4, TYP_INTEGER, 0);
    answer(hex("00"));
    ASSERT_EQ(cr_vue(1, list_program, 2), 0) << errmes();  // key K2 on (A, B): both there
    EXPECT_EQ(selection_sent(sent()).cells.size(), 2u);
    EXPECT_EQ(d->selection_state[1], 8);
}

// Over a link, each joined table has its own total; entry 0 the larger.
TEST_F(Columns, AListOverTwoTablesCountsEachTable) {
    table(2, 2, {{"X", TYP_INTEGER, 4}, {"Y", TYP_CHAR, 20}}, 9, "J");
    grctx* list_program = nullptr;
    ASSERT_EQ(Grammar_new(&list_program, nullptr, d->group), 0);
    stfexp(list_program, FIELD_CELL, Vfilenume[1], 0, 4, TYP_INTEGER, 0);
    stfexp(list_program, FIELD_CELL, Vfilenume[2], 4, 20, TYP_CHAR, 0);
    stfexp(list_program, FIELD_CELL, Vfilenume[2], 0, 4, TYP_INTEGER, 0);
    answer(hex("00"));
    ASSERT_EQ(cr_vue(1, list_program, 0), 0) << errmes();
    EXPECT_EQ(d->selection_state[1], 4);
    EXPECT_EQ(d->selection_state[2], 24);
    EXPECT_EQ(d->selection_state[0], 24);
}

TEST_F(Columns, AListWithABadKeyRenamesTheKeysError) {
    grctx* list_program = nullptr;
    ASSERT_EQ(Grammar_new(&list_program, nullptr, d->group), 0);
    EXPECT_EQ(cr_vue(1, list_program, 9), -21);
    EXPECT_NE(errmes().find("src/fillnk:"), std::string::npos) << errmes();
    EXPECT_NE(errmes().find(".cr_vue"), std::string::npos) << errmes();
    EXPECT_TRUE(sent().empty());
}

}  // namespace
