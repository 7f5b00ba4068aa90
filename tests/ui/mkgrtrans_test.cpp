// Transfer between a grid line and an object instance over a mask opened from a maskgen image:
// like-named columns and variables are copied both ways for the current line, everything else
// is left alone, and a bad zone, class or direction is refused; the name search of the sorted
// column array.
#include "ui/mkgrtrans.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/opened_mask.h"

#include "comm/classcopy.h"
#include "comm/classes.h"
#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "support/case_name.h"
#include "support/var_fixture.h"
#include "ui/mklook.h"
#include "ui/register.h"
#include "values/varan.h"

namespace {

using namespace tvltest;

// The grid LINES (rank 1) has the columns NOTE, ITEM and QTY; CODE (rank 2) is a plain zone.
const char* const GRID = R"(mask GRID GRD
window 0 0 200 80
zone CODE 378 10 1 8 2 2 edit 10 "K:10X"
table LINES 5 16 2 1 id 3
column NOTE 378 10 edit 10 "X:10X"
column ITEM 378 10 edit 10 "X:10X"
column QTY 302 4 edit 5 "N:5#"
)";

class Transfer : public OpenedMask {
protected:
    void SetUp() override {
        OpenedMask::SetUp();
        slot = build_and_open(GRID, "GRID");
        ASSERT_GT(slot, 0);
        group = tvg_get(nullptr, nullptr, tvg::VARIABLES, "transfer test");
        cls = gen_class(group, "OBJ", 0, 4096, 8, 1, 0);
        ASSERT_GT(cls, 0) << Errmes;
        // Like the columns where the names match, and one variable no column has.
        for (const char* name : {"ITEM", "QTY", "EXTRA"}) {
            const varan* column = var("ITEM");
            const unsigned type = std::string(name) == "ITEM" ? column->type : var("QTY")->type;
            ASSERT_EQ(cre_var(cls, name, type, 10, nullptr, nullptr, 0, nullptr, 0, 0), 0) << Errmes;
        }
        ASSERT_EQ(put(object("EXTRA"), {}, 5), 0);
        for (int line = 0; line < 5; ++line) {
            ASSERT_EQ(put(var("NOTE"), at(line), "n" + std::to_string(line)), 0);
            ASSERT_EQ(put(var("ITEM"), at(line), "i" + std::to_string(line)), 0);
            ASSERT_EQ(put(var("QTY"), at(line), 10 + line), 0);
        }
        Vnolign = 2;
    }
    void TearDown() override {
        free_class(cls);
        tvg_free(group);
        Vnolign = 0;
        OpenedMask::TearDown();
    }
    varan* var(const char* name) { return cher_var(static_cast<int>(mk_inf(slot, MKI_CLASS)), name); }
    varan* object(const char* name) { return cher_var(cls, name); }
    Indexes at(int line) { return {static_cast<int16_t>(var("ITEM")->low + line)}; }
    std::string column(const char* name, int line) { return read(var(name), at(line)); }

    int slot = 0;
    int cls = 0;
    uint32_t group = 0;
};

TEST_F(Transfer, GridLineIntoTheObject) {
    ASSERT_EQ(clientGridTransClass(cls, 0, slot, 1, GRID_TO_OBJECT, 0), 0) << Errmes;
    EXPECT_EQ(read(object("ITEM"), {}), "i1");
    EXPECT_EQ(read(object("QTY"), {}), "11");
    EXPECT_EQ(read(object("EXTRA"), {}), "5");
}

TEST_F(Transfer, ObjectIntoTheGridLine) {
    ASSERT_EQ(put(object("ITEM"), {}, "xyz"), 0);
    ASSERT_EQ(put(object("QTY"), {}, 99), 0);
    ASSERT_EQ(clientGridTransClass(cls, 0, slot, 1, OBJECT_TO_GRID, 0), 0) << Errmes;
    EXPECT_EQ(column("ITEM", 1), "xyz");
    EXPECT_EQ(column("QTY", 1), "99");
    // The column without a variable and the other lines keep their values.
    EXPECT_EQ(column("NOTE", 1), "n1");
    EXPECT_EQ(column("ITEM", 0), "i0");
    EXPECT_EQ(column("QTY", 2), "12");
}

// The system names of tvlsti are skipped towards the grid only when the statement asks.
TEST_F(Transfer, SystemNamesAreSkippedOnRequest) {
    static char qty[] = "QTY";
    Vtvlsti[0] = qty;
    ASSERT_EQ(put(object("ITEM"), {}, "xyz"), 0);
    ASSERT_EQ(put(object("QTY"), {}, 99), 0);
    const int skipped = clientGridTransClass(cls, 0, slot, 1, OBJECT_TO_GRID, 1);
    const std::string kept = column("QTY", 1), copied = column("ITEM", 1);
    const int plain = clientGridTransClass(cls, 0, slot, 1, OBJECT_TO_GRID, 0);
    Vtvlsti[0] = nullptr;
    ASSERT_EQ(skipped, 0) << Errmes;
    EXPECT_EQ(kept, "11");
    EXPECT_EQ(copied, "xyz");
    ASSERT_EQ(plain, 0) << Errmes;
    EXPECT_EQ(column("QTY", 1), "99");
}

// An update-tick variable ignores writes through its accessor: the transfer stores the value
// with the accessor suspended and puts it back.
TEST_F(Transfer, UpdateTickVariableTakesTheValue) {
    varan* qty = object("QTY");
    qty->accessor = io_updtick_f;
    const int rc = clientGridTransClass(cls, 0, slot, 1, GRID_TO_OBJECT, 0);
    EXPECT_EQ(qty->accessor, io_updtick_f);
    qty->accessor = nullptr;
    ASSERT_EQ(rc, 0) << Errmes;
    EXPECT_EQ(read(qty, {}), "11");
}

// A current line outside the grid's lines copies nothing either way.
TEST_F(Transfer, LineOutsideTheGridCopiesNothing) {
    ASSERT_EQ(put(object("ITEM"), {}, "xyz"), 0);
    for (int line : {0, 6, -3}) {
        Vnolign = static_cast<int16_t>(line);
        raz_err();
        EXPECT_LT(clientGridTransClass(cls, 0, slot, 1, GRID_TO_OBJECT, 0), 0) << line;
        EXPECT_EQ(read(object("ITEM"), {}), "xyz") << line;
        raz_err();
        EXPECT_LT(clientGridTransClass(cls, 0, slot, 1, OBJECT_TO_GRID, 0), 0) << line;
        for (int k = 0; k < 5; ++k) EXPECT_EQ(column("ITEM", k), "i" + std::to_string(k)) << line;
    }
    raz_err();
}

// The interpreter's assignment reaches the transfer through its operation.
TEST_F(Transfer, TheInterpretersOperationIsTheTransfer) {
    const ui_services_ops* former = get_ui_services();
    register_ui_services();
    Vnolign = 4;
    const int rc = ui_ops::clientGridTransClass(cls, 0, slot, 1, GRID_TO_OBJECT, 0);
    set_ui_services(former);
    ASSERT_EQ(rc, 0) << Errmes;
    EXPECT_EQ(read(object("ITEM"), {}), "i3");
}

struct RefusalCase {
    const char* name;
    int page_offset;  // added to the page's slot
    int zone;
    bool own_class;
    int direction;
    int error;
    const char* message;  // empty: not checked
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public Transfer, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, CopyNothing) {
    const RefusalCase& c = GetParam();
    raz_err();
    EXPECT_EQ(clientGridTransClass(c.own_class ? cls : 0, 0, slot + c.page_offset, c.zone,
                                   c.direction, 0),
              -c.error);
    EXPECT_EQ(Errtvl, c.error);
    if (c.message[0] != 0) {
        EXPECT_STREQ(Errmes, c.message);
    }
    EXPECT_EQ(column("ITEM", 1), "i1");
    EXPECT_EQ(read(object("ITEM"), {}), "");
}

INSTANTIATE_TEST_SUITE_P(
    Operands, Refusals,
    ::testing::Values(
        RefusalCase{"bad_direction", 0, 1, true, '=', 26, "clientGridTransClass, illegal sens sign"},
        RefusalCase{"plain_zone_is_no_grid", 0, 2, true, GRID_TO_OBJECT, 35, ""},
        RefusalCase{"no_zone_of_that_rank", 0, 9, true, GRID_TO_OBJECT, 35, ""},
        RefusalCase{"page_not_loaded", 1, 1, true, OBJECT_TO_GRID, 35, ""},
        RefusalCase{"class_not_loaded_to_object", 0, 1, false, GRID_TO_OBJECT, 7, ""},
        RefusalCase{"class_not_loaded_to_grid", 0, 1, false, OBJECT_TO_GRID, 7, ""}),
    case_name);

struct SearchCase {
    const char* name;
    const char* key;
    int length;
    int expected;
};
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class Search : public ::testing::TestWithParam<SearchCase> {};

TEST_P(Search, GivesTheIndexOrTheInsertionPoint) {
    const SearchCase& c = GetParam();
    std::vector<varan> names(4);
    std::vector<varan*> sorted;
    const char* text[] = {"B", "D", "F", "H"};
    for (int i = 0; i < 4; ++i) {
        std::snprintf(names[i].name, sizeof names[i].name, "%s", text[i]);
        sorted.push_back(&names[i]);
    }
    EXPECT_EQ(clientGridSearchVaran(sorted.data(), c.key, c.length, 4), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    SortedNames, Search,
    ::testing::Values(SearchCase{"before_the_first", "A", 65, -1},
                      SearchCase{"the_first", "B", 65, 0},
                      SearchCase{"after_the_first", "C", 65, -2},
                      SearchCase{"inside", "D", 65, 1},
                      SearchCase{"after_an_inner_one", "E", 65, -3},
                      SearchCase{"after_the_third", "G", 65, -4},
                      SearchCase{"the_last", "H", 65, 3},
                      SearchCase{"after_the_last", "Z", 65, -5},
                      SearchCase{"compared_over_the_length", "FX", 1, 2}),
    case_name);

TEST(SearchEmpty, AnEmptyArrayGivesMinusOne) {
    EXPECT_EQ(clientGridSearchVaran(nullptr, "A", 65, 0), -1);
}

}  // namespace
