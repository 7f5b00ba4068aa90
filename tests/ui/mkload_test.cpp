// Sending a mask page to the UI client, over a mask program built cell by cell and a page record
// filled as opening the mask fills it: the requests and ids an old client gets, the identifiers
// its attach answers make, and what a client of protocol version 2 records without a request.
#include "ui/mkload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "eval/calc.h"
#include "store/build.h"
#include "ui/mkges.h"
#include "ui/sapvars.h"
#include "ui/uireq.h"
#include "mask_page.h"
#include "ui_channel.h"
#include "values/result.h"
#include "values/varan.h"

namespace {

using namespace tvltest;

// Both codes mark leaf cells: the value is not in the cell but in the program's store, and the
// cell's object field holds the number stfint or stfstr gave for it.
constexpr int INTEGER_LITERAL = 302;
constexpr int STRING_LITERAL = 306;

// Page 1 "LOAD": window 40 wide, a block at (8, 2) of size (16, 20), a background text "Hi", an
// edit zone N:5# inside the block, a display zone of code 0x4142, a table with an edit column
// K:3X and a column coded 0x5431, a button "Ok" and a tab of group height 24.
class MaskLoad : public UiChannel {
protected:
    // Order matters here: the program must be set up on the page's group before build_program
    // runs, because exp, lit, text and at go through p to store or find cells.
    void SetUp() override {
        UiChannel::SetUp();
        group = hand_page("LOAD");
        ASSERT_NE(group, 0u);
        mkpg& pg = Pg[1];
        ASSERT_GE(init_pt_exp(&pg.program, group), 0);
        p = &pg.program;
        build_program(pg);
        // The new-client test reads this 32 back as the table's t_lpp, although the table has only
        // 5 lines.
        Tbnlpa = 32;
        saved_calculator = Calculator;
        Calculator = general_calculator();
    }
    // Tbnlpa and Calculator are globals that outlive the fixture. NumericTable sets Tbnlpa to 0
    // during its test, so 32 is put back for the next one.
    void TearDown() override {
        drop_hand_page(group);
        Tbnlpa = 32;
        Calculator = saved_calculator;
        UiChannel::TearDown();
    }

    // Cells refer to one another by number, so following a link means another call of at, as the
    // nested calls in the display code test do.
    s_exp& at(int cell) { return *reinterpret_cast<s_exp*>(gcl_get_element_at(&p->gr_exp, cell)); }
    // The parameters are not in stfexp's order: type comes second here but after tail there. A
    // real cell has a number above 0, which leaves 0 free to mean no link.
    int exp(int code, int type = 0, int object = 0, int header = 0, int tail = 0, int next = 0) {
        const int c = stfexp(p, code, object, header, tail, type, next);
        EXPECT_GT(c, 0);
        return c;
    }
    int lit(int value, int next = 0) { return exp(INTEGER_LITERAL, 0, stfint(p, value), 0, 0, next); }
    int text(const char* t, int next = 0) { return exp(STRING_LITERAL, 0, stfstr(p, t), 0, 0, next); }
    // A position or size: line, then column, then the enclosing block's cell (0: the root).
    int pair(int line, int column, int enclosing = 0) { return lit(line, lit(column, enclosing)); }

    // A cell takes the numbers of the cells it links to, so inner cells are built first: block
    // before window, column before table, and the entry cell last.
    void build_program(mkpg& pg) {
        const int block = exp(MK_BLOCK, 0, 0, pair(8, 2), pair(16, 20));
        const int window = exp(0, 0, 0, pair(0, 0), pair(80, 40), block);
        const int text_cell = exp(MK_TEXT, 0, text("Hi"), pair(0, 0));
        const int edit_desc = exp(MK_EDIT_DESC, 0, pair(1, 3, block), text("N:5#"));
        const int edit_node = exp(MK_INPUT_ZONE, 0, 0, edit_desc);
        // The code is held as a literal cell in the type field. 0x4142 is the bytes 0x41 and 0x42,
        // which is why the zone's identifier is later expected to be "AB".
        const int display_desc = exp(1, lit(0x4142), pair(2, 1), text("label"));
        const int display_node = exp(MK_INPUT_ZONE, 0, 0, display_desc);
        // The edit node was built before the display node existed, so its next link is filled in
        // afterwards. The entry cell names only the edit node; the display zone is reached through
        // this link.
        at(edit_node).next = display_node;
        const int coded_desc = exp(MK_CODED_COLUMN, lit(0x5431), 0, text("coded"));
        const int coded_node = exp(7, 0, 0, coded_desc);
        const int column_desc = exp(MK_EDIT_DESC, 0, 0, text("K:3X"));
        const int column_node = exp(MK_INPUT_ZONE, 0, 0, column_desc, 0, coded_node);
        const int table_cell = exp(0, text(options), column_node, pair(5, 1), pair(4, 2));
        // Unlike the zone and column codes, the 9 is stored directly as a value number in the type
        // field, without a literal cell around it.
        const int table_desc = exp(table_code, stfint(p, 9), pair(4, 1), table_cell);
        const int table_node = exp(MK_TABLE, 0, 0, table_desc);
        const int button = exp(MK_BUTTON, 0, text("Ok"), pair(12, 5));
        const int tab = exp(MK_TAB, 0, 0, pair(24, 30), pair(1, 1));
        const int link = exp(0, 0, window, table_node);
        // This one cell leads to the whole page: tab in type, zones in object, background text in
        // header, button in tail, and window and table through the link cell.
        p->gr_entry = exp(0, tab, edit_node, text_cell, button, link);

        vars[0] = s_mkv{&declared[0], 0, 1};
        vars[1] = s_mkv{&declared[1], 1, 1};
        vars[2] = s_mkv{&declared[2], 2, 1};
        declared[0].type = TYP_INTEGER;
        declared[0].length = 4;
        declared[2].type = TYP_CHARZ;
        declared[2].length = 3;
        zones[0] = zone_on(edit_node, &vars[0], 0);
        zones[1] = zone_on(display_node, &vars[1], 0);
        zones[2] = zone_on(table_node, &vars[1], 1);
        columns[0] = s_ctb{};
        columns[0].var = &vars[2];
        columns[0].cell = column_node;
        columns[1] = s_ctb{};
        columns[1].cell = coded_node;
        table = mktbl{};
        table.columns = columns;
        table.t_ncol = 2;
        table.t_nbl = 5;
        // The page points into the fixture's own arrays, so the tests can read what mk_fnd records
        // straight from zones, columns and table.
        pg.zones = zones;
        pg.zone_count = 3;
        pg.tables = &table;
        pg.table_count = 1;
        pg.vars = vars;
        pg.var_count = 3;
    }
    static mkzn zone_on(int cell, s_mkv* var, int ind) {
        mkzn z{};
        z.var = var;
        z.cell = cell;
        z.mk_ind = static_cast<int16_t>(ind);
        z.page = 1;
        z.text = z.textbuf;
        return z;
    }

    uint32_t group = 0;
    calc_fn* saved_calculator = nullptr;
    grctx* p = nullptr;
    const char* options = "";
    int table_code = 0;
    varan declared[3] = {};
    s_mkv vars[3];
    mkzn zones[3];
    s_ctb columns[2];
    mktbl table;
};

// In the expected identifiers the middle byte repeats the type byte of the 14, 1 request: 26 is
// 0x1A in 0x11A00 and 81 is 0x51 in 0x15101. The edit column is the exception, with type 30 but
// 0x18101.
Bytes id32(uint32_t v) { return be32(v); }

TEST_F(MaskLoad, OldClientGetsEveryObjectWithItsId) {
    use_version(1);
    iniCreateTable();
    // One byte answers each of the five attach requests, in sending order: block a, text b, edit
    // zone c, table d, button e. The edit zone lies in the block, so it becomes "ac"; the table
    // hangs on the root and is just "d".
    answer(bytes({'a', 'b', 'c', 'd', 'e'}));
    ASSERT_EQ(mk_fnd(1), 0) << Errmes;
    // The width 40 is the window cell's, but the height sent is 24, not the window's 80.
    const Bytes root = frame(0, bytes({14, 1, 26}) + id32(0x11A00) + bytes({0, 24, 0, 40, 0}));
    const Bytes block = frame(0, bytes({14, 1, 26}) + id32(0x11A01) + bytes({0, 16, 0, 20, 1})) +
                        frame(0, bytes({14, 2}) + id32(0x11A00) + id32(0x11A01) +
                                     bytes({0, 8, 0, 2}));
    const Bytes background =
        frame(0, bytes({14, 1, 81}) + id32(0x15101) + bytes({0, 8, 0, 2}) + str("Hi") +
                     bytes({0, 0})) +
        frame(0, bytes({14, 2}) + id32(0x11A00) + id32(0x15101) + bytes({0, 0, 0, 0}));
    // The first edit zone is 0x11E02, attached to the block that holds it.
    const Bytes edit = frame(0, bytes({14, 1, 30}) + id32(0x11E02) +
                                    bytes({0, 8, 0, 20, 0, 1}) + str("N:5#")) +
                       frame(0, bytes({14, 2}) + id32(0x11A01) + id32(0x11E02) +
                                    bytes({0, 1, 0, 3}));
    // The table is created and attached at (4, 1) before its column, since the last request joins
    // the two by their identifiers. The width 12 fits the 3 characters of K:3X at 4 each, as 20
    // fits the 5 of N:5# above.
    const Bytes grid =
        frame(0, bytes({14, 1, 21}) + id32(0x11501) + bytes({0, 4, 0, 2, 7, 3, 0, 0, 0, 1, 9, 1}) +
                     str("")) +
        frame(0, bytes({14, 2}) + id32(0x11A00) + id32(0x11501) + bytes({0, 4, 0, 1})) +
        frame(0, bytes({14, 1, 30}) + id32(0x18101) + bytes({0, 8, 0, 12, 4, 1}) + str("K:3X")) +
        frame(0, bytes({14, 1, 22}) + id32(0x11501) + id32(0x18101) + bytes({1, 0, 12, 1}) +
                     str(""));
    const Bytes button =
        frame(0, bytes({14, 1, 20}) + id32(0x11401) + str("Ok") + bytes({0, 16, 0, 8, 0})) +
        frame(0, bytes({14, 2}) + id32(0x11A00) + id32(0x11401) + bytes({0, 12, 0, 5}));
    // Loading only creates the tab; its attach request is sent later, by gtcbog.
    const Bytes tab = frame(0, bytes({14, 1, 27}) + id32(0x11B01) + bytes({0, 1, 0, 1, 0}));
    // The pieces are compared in sending order and the rest must be empty, which also shows that
    // the display zone and the coded column cause no request of their own.
    EXPECT_EQ(hex(sent_like(root)), hex(root));
    EXPECT_EQ(hex(sent_like(block)), hex(block));
    EXPECT_EQ(hex(sent_like(background)), hex(background));
    EXPECT_EQ(hex(sent_like(edit)), hex(edit));
    EXPECT_EQ(hex(sent_like(grid)), hex(grid));
    EXPECT_EQ(hex(sent_like(button)), hex(button));
    EXPECT_EQ(hex(sent_like(tab)), hex(tab));
    EXPECT_EQ(hex(rest()), "");

    // The attach answers extend the enclosing block's identifier.
    EXPECT_STREQ(zones[0].ident, "ac");
    EXPECT_EQ(zones[0].kind, OU_CRX);
    EXPECT_STREQ(zones[0].textbuf, "N:5#");
    EXPECT_STREQ(zones[1].ident, "AB");
    EXPECT_EQ(zones[1].kind, 0);
    EXPECT_STREQ(zones[1].textbuf, "label");
    EXPECT_STREQ(table.ident, "d");
    EXPECT_STREQ(zones[2].ident, "d");
    EXPECT_EQ(zones[2].kind, ZONE_KIND_TABLE);
    EXPECT_EQ(columns[0].ordinal, 1);
    EXPECT_EQ(columns[0].kind, OU_CRX);
    EXPECT_EQ(columns[1].ordinal, 2);
    EXPECT_STREQ(columns[1].code, "T1");
    EXPECT_EQ(Pg[1].tab.client_id, 0x11B01u);
    EXPECT_EQ(page_prefix(1), "") << "no prefix until the page is attached to a window";
}

TEST_F(MaskLoad, NewClientGetsNothingButTheModelIsRecorded) {
    use_version(2);
    iniCreateTable();
    ASSERT_EQ(mk_fnd(1), 0) << Errmes;
    EXPECT_EQ(hex(rest()), "") << "nothing is sent from version 2";
    EXPECT_STREQ(zones[1].ident, "AB");
    EXPECT_STREQ(columns[1].code, "T1");
    // With the old client this column is number 2, because the edit column before it took 1.
    EXPECT_EQ(columns[1].ordinal, 1) << "the coded column is the first with a code";
    EXPECT_EQ(columns[0].ordinal, 0) << "an edit column gets no ordinal without a client width";
    EXPECT_EQ(table.t_lpp, 32);
}

// The same page with a table of numeric identifier 9 and the option T.
class NumericTable : public MaskLoad {
protected:
    // These are set in the constructor because the inherited SetUp reads them while building the
    // table cells; a change after SetUp would come too late.
    NumericTable() {
        table_code = MK_TABLE_NUMERIC;
        options = "T";
    }
};

TEST_F(NumericTable, IdentifierFromTheLiteralAndWholeTableAsOnePage) {
    use_version(2);
    iniCreateTable();
    ASSERT_EQ(mk_fnd(1), 0) << Errmes;
    EXPECT_EQ(hex(rest()), "");
    // Literal 9 as two characters, high byte first: an identifier that starts with 0.
    EXPECT_EQ(table.ident[0], 0);
    EXPECT_EQ(table.t_lpp, 5) << "option T shows the whole table";
    Tbnlpa = 0;
    ASSERT_EQ(ld_mtb(1, 2), 0);
    EXPECT_EQ(table.t_lpp, 5) << "tvllig 0 shows the whole table";
}

TEST_F(MaskLoad, DisplayZoneCodeBelow256GivesNoIdentifier) {
    // The path goes from the zone's node to its descriptor and then to the literal in the type
    // field. Only the value is swapped, before mk_fnd reads it: 0x41 has a zero high byte, whereas
    // 0x4142 fills both characters.
    at(at(at(zones[1].cell).header).type).objectId = stfint(p, 0x41);
    use_version(2);
    iniCreateTable();
    ASSERT_EQ(mk_fnd(1), 0);
    EXPECT_EQ(zones[1].ident[0], 0);
}

TEST_F(MaskLoad, RootAttachedToAWindowMakesThePrefix) {
    use_version(1);
    iniCreateTable();
    answer(bytes({'a', 'b', 'c', 'd', 'e'}));
    ASSERT_EQ(mk_fnd(1), 0);
    (void)rest();
    // The answer to the root's attach request is both mskrat's result and the end of the prefix:
    // "W" from the caller plus 'r' gives "Wr".
    answer(bytes({'r'}));
    EXPECT_EQ(mskrat(3, 0x10002, "W", 1), 'r');
    expect_sent(frame(0, bytes({14, 2}) + id32(0x10002) + id32(0x11A00) + bytes({0, 0, 0, 0})));
    EXPECT_EQ(page_prefix(1), "Wr");
    EXPECT_EQ(Pg[1].box, 3);
    answer(bytes({0}));
    // Room for two identifier characters and the closing zero. The first one expected, 7, equals
    // the low byte of 0x10007.
    char out[3];
    EXPECT_EQ(gtcbog(0x10007, 1, out), 0);
    expect_sent(frame(0, bytes({14, 2}) + id32(0x10007) + id32(0x11B01) + bytes({0, 24, 0, 30})));
    EXPECT_EQ(hex(Bytes(out, out + 3)), hex(bytes({7, '#', 0}))) << "answer 0 gives '#'";
}

}  // namespace
