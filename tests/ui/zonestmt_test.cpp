// The zone state of a page's variables (grimvi) and the zone designation (iznget, funexp) over a
// mask opened from a maskgen image and attached to a client window of protocol version 2: the
// requests the client gets, the entry and visible maps, and a grid column's state.
#include "ui/zonestmt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ui/opened_mask.h"

#include "store/driver.h"
#include "support/case_name.h"
#include "support/scratch_program.h"
#include "ui/mkges.h"
#include "ui/mklook.h"
#include "ui/mkmaps.h"

namespace {

using namespace tvltest;

// CODE a plain zone, SAFE a protected one, the grid LINES with the columns ITEM and QTY, and
// VALS an array shown by its elements 0 and 2.
const char* const PAGE = R"(mask ZONES ZON
window 0 0 200 80
zone CODE 378 10 1 8 2 1 edit 10 "X:10X"
zone SAFE 378 10 1 8 20 2 edit 10 "P:10X"
zone VALS 378 10 3 9 2 3 edit 10 "X:10X"
table LINES 8 16 2 4 id 3
column ITEM 378 10 edit 10 "X:10X"
column QTY 302 4 edit 5 "N:5#"
)";

constexpr int GREY = 0, ACTIVE = 1, HIDDEN = 2;

class ZoneState : public OpenedMask {
protected:
    void SetUp() override {
        OpenedMask::SetUp();
        slot = build_and_open(PAGE, "ZONES");
        ASSERT_GT(slot, 0);
        page = &Pg[slot];
        ASSERT_EQ(page->table_count, 1);
        grid = &page->tables[0];
        // Attached as a client window holds it: the root block's identifier, every field
        // created with its kind, the columns shown.
        ini_cl(&page->blocks, page->group, sizeof(s_blk), 8, false);
        ASSERT_EQ(gc_ext(&page->blocks, 1), 0);
        std::snprintf(reinterpret_cast<s_blk*>(gcl_get_element_at(&page->blocks, 0))->ident,
                      BLOCK_ID_MAX + 1, "W1");
        for (int z = 0; z < page->zone_count; ++z)
            if (page->zones[z].kind == 0) page->zones[z].kind = 1;
        for (int c = 0; c < grid->t_ncol; ++c) grid->columns[c].ordinal = static_cast<uint8_t>(c + 1);
        rest();
    }
    int variable(const char* name) { return nu_vam(slot, name); }
    int map(const char* name, int element, int which) { return fin_nv(slot, name, element, which); }
    // The operation byte of each zone switch request sent since the last call.
    std::string switches() {
        const Bytes sent = rest();
        std::string ops;
        for (size_t at = 0; at + 3 <= sent.size();) {
            const size_t length = (sent[at + 1] << 8) | sent[at + 2];
            const size_t end = at + 3 + length;
            if (end > sent.size()) break;
            if (length >= 2 && sent[at + 3] == 14 && sent[at + 4] == 31)
                ops += std::to_string(sent[end - 1]);
            at = end;
        }
        return ops;
    }

    int slot = 0;
    mkpg* page = nullptr;
    mktbl* grid = nullptr;
};

// A grid column on all its lines takes the column state of the mode and both maps on every line;
// one line leaves the column state as it was.
struct ColumnCase {
    const char* name;
    int mode;
    int line;           // -1: all lines
    int column_state;   // the column's state byte afterwards (it starts at 9)
    int entry, visible; // the maps of line 2 afterwards
    const char* sent;   // the operation bytes of the requests
};
void PrintTo(const ColumnCase& c, std::ostream* os) { *os << c.name; }

class GridColumn : public ZoneState, public ::testing::WithParamInterface<ColumnCase> {};

TEST_P(GridColumn, TakesTheStateOfTheMode) {
    const ColumnCase& c = GetParam();
    s_ctb& item = grid->columns[0];
    item.flags = 9;
    ASSERT_EQ(chav(0, item.var, -1, 1 - c.entry), 0);
    ASSERT_EQ(chav(2, item.var, -1, 1 - c.visible), 0);
    ASSERT_EQ(grimvi(page, variable("ITEM"), c.line, c.mode), 0) << Errmes;
    EXPECT_EQ(item.flags, c.column_state);
    EXPECT_EQ(map("ITEM", 2, 0), c.entry);
    EXPECT_EQ(map("ITEM", 2, 2), c.visible);
    EXPECT_EQ(switches(), c.sent);
    EXPECT_EQ(grid->t_col, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, GridColumn,
    ::testing::Values(ColumnCase{"DiszoOnAllLines", HIDDEN, -1, 4, 1, 0, "2"},
                      ColumnCase{"GrizoOnAllLines", GREY, -1, 1, 0, 1, "3"},
                      ColumnCase{"ActzoOnAllLines", ACTIVE, -1, 0, 1, 1, "1"},
                      ColumnCase{"DiszoOnOneLine", HIDDEN, 2, 9, 1, 0, "2"},
                      ColumnCase{"GrizoOnOneLine", GREY, 2, 9, 0, 1, "3"}),
    case_name);

// A plain zone gets the request and its element's bits; a zone whose format protects it ('P')
// keeps its state and nothing is sent.
TEST_F(ZoneState, PlainZonesAndProtectedZones) {
    ASSERT_EQ(grimvi(page, variable("CODE"), 0, GREY), 0) << Errmes;
    EXPECT_EQ(switches(), "3");
    EXPECT_EQ(map("CODE", 0, 0), 0);
    EXPECT_EQ(map("CODE", 0, 2), 1);
    ASSERT_EQ(chav(0, &page->vars[variable("SAFE") - 1], -1, 1), 0);
    ASSERT_EQ(grimvi(page, variable("SAFE"), 0, HIDDEN), 0) << Errmes;
    EXPECT_EQ(switches(), "");
    EXPECT_EQ(map("SAFE", 0, 0), 1);
}

// A computed designation: a variable of the mask with at most one index, or a number.
struct DesignationCase {
    const char* name;
    const char* text;
    const char* variable;  // the variable whose number is expected, null for a number
    int number;            // the number expected when no variable
    int line;
    int error;             // 0: none
};
void PrintTo(const DesignationCase& c, std::ostream* os) { *os << c.name; }

class ComputedDesignation : public ZoneState,
                            public ::testing::WithParamInterface<DesignationCase> {};

TEST_P(ComputedDesignation, NamesAVariableOrANumber) {
    const DesignationCase& c = GetParam();
    int kind = 0, number = 0, line = 0;
    char name[65] = "x";
    const int st = funexp(c.text, slot, &kind, &number, &line, name);
    if (c.error != 0) {
        EXPECT_EQ(st, -c.error) << Errmes;
        raz_err();
        return;
    }
    ASSERT_EQ(st, 0) << Errmes;
    if (c.variable != nullptr) {
        EXPECT_EQ(kind, DESIGNATED_VARIABLES);
        EXPECT_EQ(number, variable(c.variable));
        EXPECT_STREQ(name, c.variable);
    } else {
        EXPECT_EQ(kind, DESIGNATED_ZONES);
        EXPECT_EQ(number, c.number);
    }
    EXPECT_EQ(line, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ComputedDesignation,
    ::testing::Values(DesignationCase{"PlainName", "CODE", "CODE", 0, -1, 0},
                      DesignationCase{"IndexThreeIsLineThree", "VALS(3)", "VALS", 0, 3, 0},
                      DesignationCase{"ThePagesClass", "[M:ZON]ITEM", "ITEM", 0, -1, 0},
                      DesignationCase{"AnExpressionIsAZoneNumber", "1 + 2", nullptr, 3, -1, 0},
                      DesignationCase{"TwoIndexes", "VALS(1, 2)", nullptr, 0, 0, 8},
                      DesignationCase{"NotAVariableOfTheMask", "NOPE", nullptr, 0, 0, 6},
                      DesignationCase{"AnotherMasksClass", "[M:OTH]CODE", nullptr, 0, 0, 6}),
    case_name);

}  // namespace
