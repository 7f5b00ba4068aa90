// Lookups over mask pages opened from maskgen images: pages, zones, variables, tables and
// columns by name and number, page information, field identities both ways and the entry class.
#include "ui/mklook.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "eval/deflist.h"
#include "foundation/log.h"
#include "support/trace_file.h"
#include "ui/ceputi.h"
#include "ui/inpfmt.h"
#include "ui/opened_mask.h"
#include "ui/mkges.h"
#include "values/varan.h"

namespace {

// Zones after sorting: 1 CODE, 2..4 QTY(0..2), 5 NOTE, 6 PROT, 7 DASH, 8 the table LINES.
// Variables, in the order of the description: 1 QTY, 2 CODE, 3 NOTE, 4 PROT, 5 DASH, 6 LINES, 7 ITEM, 8 PRICE.
const char* const ORDERS = R"(mask ORDERS ORD
window 0 0 200 80
zone QTY 302 4 3 16 2 2 edit 5 "N:5#"
zone CODE 378 10 1 8 2 1 edit 10 "K:10X"
zone NOTE 378 20 1 48 2 3 edit 20 "*:20X"
zone PROT 378 20 1 56 2 4 edit 20 "P:20X"
zone DASH 378 20 1 64 2 5 edit 20 "-20X"
table LINES 5 80 2 6 id 3
column ITEM 378 10 edit 10 "X:10X"
column PRICE 303 8 coded 65 "9.2"
)";

class Lookups : public tvltest::OpenedMask {
protected:
    void SetUp() override {
        OpenedMask::SetUp();
        slot_ = build_and_open(ORDERS, "ORDERS");
        ASSERT_GT(slot_, 0);
    }
    mkpg& page() { return Pg[slot_]; }
    // What loading the page into the client leaves for the identities: the page prefix "P", the
    // zone codes "aa", "ab", ... in zone order, the table identifier "t" and the column codes
    // "tI" and "tJ" (ordinals 1 and 2).
    void attach() {
        mkpg& p = page();
        ini_cl(&p.blocks, p.group, sizeof(s_blk), 4, false);
        ASSERT_GE(gcl_push(&p.blocks), 0);
        s_blk* root = reinterpret_cast<s_blk*>(gcl_get_element_at(&p.blocks, 0));
        std::strcpy(root->ident, "P");
        root->client_id = static_cast<uint32_t>(slot_) << 16 | 0x1A00;
        for (int z = 0; z < p.zone_count; ++z) {
            p.zones[z].ident[0] = 'a';
            p.zones[z].ident[1] = static_cast<char>('a' + z);
        }
        mktbl& t = p.tables[0];
        std::strcpy(t.ident, "t");
        std::strcpy(p.zones[t.t_nuz - 1].ident, "t");
        std::strcpy(t.columns[0].code, "tI");
        std::strcpy(t.columns[1].code, "tJ");
        t.columns[0].ordinal = 1;
        t.columns[1].ordinal = 2;
    }
    int slot_ = 0;
};

TEST_F(Lookups, ByNameAndNumber) {
    bind_mask_definitions();
    mktbl* lines = &page().tables[0];
    struct row {
        const char* name;
        int got, want;
    } rows[] = {
        {"zone_of_a_plain_variable", nu_znm(slot_, "CODE", 0), 1},
        {"zone_of_an_array_element", nu_znm(slot_, "QTY", 2), 4},
        {"element_past_the_array", nu_znm(slot_, "QTY", 3), 0},
        {"table_zone_for_any_element", nu_znm(slot_, "LINES", 4), 8},
        {"a_column_has_no_zone", nu_znm(slot_, "ITEM", 0), 0},
        {"names_are_case_sensitive", nu_znm(slot_, "code", 0), 0},
        {"zone_by_variable_number", nu_znv(slot_, 1, 1), 3},
        {"table_zone_by_variable_number", nu_znv(slot_, 6, 9), 8},
        {"variable_number_past_the_count", nu_znv(slot_, 9, 0), 0},
        {"variable_of_a_column", nu_vam(slot_, "PRICE"), 8},
        {"variable_of_the_table", nu_vam(slot_, "LINES"), 6},
        {"unknown_variable", nu_vam(slot_, "NONE"), 0},
        {"column_by_name", ctbznm(lines, "PRICE"), 2},
        {"no_such_column", ctbznm(lines, "CODE"), 0},
        {"column_by_variable", ctbmkv(slot_, 7, nullptr), 1},
        {"plain_variable_is_no_column", ctbmkv(slot_, 2, nullptr), 0},
        {"table_zone_of_a_rank", is_tbr(slot_, 6), 8},
        {"plain_zone_is_no_table", is_tbr(slot_, 1), 0},
        {"abbreviation", abv_mk("ORD"), slot_},
        {"by_abbreviation", mk_num("ORD", 1), slot_},
        {"by_name", mk_num("ORDERS", 2), slot_},
        {"name_is_no_abbreviation", mk_num("ORDERS", 1), 0},
        {"other_mode", mk_num("ORD", 3), 0},
        {"class_of_the_page", rcl_mk(page().cls), slot_},
        {"class_number", mk_rcl(slot_), page().cls},
        {"mask_reference_gives_the_page", give_rnum(MASK_KIND, "ORD", MASK_KIND), slot_},
        {"unknown_mask_reference", give_rnum(MASK_KIND, "NONE", MASK_KIND), 0},
        {"page_0", nu_znm(0, "CODE", 0), 0},
        {"page_81", nu_vam(81, "CODE"), 0},
    };
    for (const row& r : rows) EXPECT_EQ(r.got, r.want) << r.name;
    mktbl* found = nullptr;
    EXPECT_EQ(ctbmkv(slot_, 8, &found), 2);
    EXPECT_EQ(found, lines);
    EXPECT_EQ(gt_mkv(slot_, page().vars[2].var), &page().vars[2]);
    EXPECT_EQ(gt_mkv(slot_, nullptr), nullptr);
    EXPECT_EQ(gr_msk(slot_), page().group);
    EXPECT_NE(gr_msk(slot_), 0u);
}

TEST_F(Lookups, RanksAndPageInformation) {
    struct range {
        const char* name;
        int low, high, first, last;
    } ranges[] = {
        {"inside", 2, 4, 2, 6},
        {"above_every_rank", 7, 9, 0, 8},
        {"below_every_rank", -3, 0, 1, 0},
        {"one_rank", 3, 3, 5, 5},
    };
    for (const range& r : ranges) {
        int first = -1, last = -1;
        ranbo(slot_, r.low, r.high, &first, &last);
        EXPECT_EQ(first, r.first) << r.name;
        EXPECT_EQ(last, r.last) << r.name;
    }
    struct info {
        int kind;
        intptr_t want;
    } infos[] = {
        {MKI_LAST_RANK, 6},  {MKI_FIRST_RANK, 1},
        {MKI_LEVEL, 0},      {MKI_ZONES, 8},
        {MKI_CLASS, page().cls}, {MKI_BOX, 0},
        {MKI_MAP_SIZE, page().map_size},
        {MKI_PROGRAM, reinterpret_cast<intptr_t>(&page().program)},
        {4, 0}, {10, 0}, {14, 0},
    };
    for (const info& i : infos) EXPECT_EQ(mk_inf(slot_, i.kind), i.want) << i.kind;
    EXPECT_STREQ(reinterpret_cast<const char*>(mk_inf(slot_, MKI_NAME)), "ORDERS");
    EXPECT_STREQ(reinterpret_cast<const char*>(mk_inf(slot_, MKI_ABBREV)), "ORD");
    setmknuf(slot_, 3);
    setzok(slot_, 1);
    EXPECT_EQ(mk_inf(slot_, MKI_BOX), 3);
    EXPECT_EQ(page().entered, 1);
    EXPECT_EQ(mk_inf(0, MKI_ZONES), 0);
}

TEST_F(Lookups, ACachedPageIsFoundOnlyByItsClass) {
    const int cls = page().cls;
    ASSERT_EQ(c_noma(slot_, 0, 0), 0);
    ASSERT_NE(page().group, 0u);
    EXPECT_EQ(nu_znm(slot_, "CODE", 0), 0);
    EXPECT_EQ(mk_inf(slot_, MKI_ZONES), 0);
    EXPECT_EQ(gr_msk(slot_), 0u);
    EXPECT_EQ(abv_mk("ORD"), 0);
    EXPECT_EQ(mk_num("ORDERS", 2), 0);
    EXPECT_EQ(rcl_mk(cls), slot_);
}

TEST_F(Lookups, OneZoneIsFirstAndLast) {
    build("mask SINGLE ONE\nwindow 0 0 80 40\nzone ONLY 302 4 1 8 2 5 edit 5 \"N:5#\"\n");
    const int one = open("SINGLE");
    ASSERT_GT(one, 0) << Errmes;
    int first = -1, last = -1;
    ranbo(one, 1, 9, &first, &last);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 1);
    ranbo(one, 6, 9, &first, &last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 1);
}

TEST_F(Lookups, IdentitiesOfZonesAndCells) {
    s_mis id{};
    mkzn zone{};
    // Before the page is on the client no zone has an identifier.
    EXPECT_EQ(istznm_o(slot_, "CODE", 0, &id, &zone, 1), 0);
    attach();
    struct row {
        const char* name;
        const char* var;
        int line, mode, version;
        int found;
        const char* text;
        int id_line, id_column;
    } rows[] = {
        {"plain_zone", "CODE", 0, 1, 2, 1, "Paa", 0, 0},
        {"array_element", "QTY", 2, 1, 2, 1, "Pad", 0, 0},
        {"table_zone", "LINES", 3, 1, 2, 1, "Pt", 4, 1},
        // A cell from version 2 ends with the column code; before, with the table identifier.
        {"cell_v2", "PRICE", 4, 1, 2, 1, "PtJ", 5, 2},
        {"cell_v1", "PRICE", 4, 1, 1, 1, "Pt", 5, 2},
        // Mode 1 bounds the line by the line count, other modes by the lines in use.
        {"cell_past_the_lines", "ITEM", 5, 1, 2, 0, "", 0, 0},
        {"cell_not_in_use", "ITEM", 1, 0, 2, 0, "", 0, 0},
        {"line_0_is_always_in", "ITEM", 0, 0, 2, 1, "PtI", 1, 1},
        {"unknown_name", "NONE", 0, 1, 2, 0, "", 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        use_version(r.version);
        id = s_mis{};
        zone = mkzn{};
        ASSERT_EQ(istznm_o(slot_, r.var, r.line, &id, &zone, r.mode), r.found);
        if (r.found == 0) continue;
        EXPECT_STREQ(id.text, r.text);
        EXPECT_EQ(id.line, r.id_line);
        EXPECT_EQ(id.column, r.id_column);
        EXPECT_STREQ(zone.var->var->name, r.var);
    }
    use_version(2);
    EXPECT_EQ(mk_inf(slot_, MKI_ROOT_ID), slot_ << 16 | 0x1A00);
    // The zone made of a column: the column's variable, cell and text, the line as element.
    ASSERT_EQ(istznm_o(slot_, "PRICE", 4, &id, &zone, 1), 1);
    EXPECT_EQ(zone.var, page().tables[0].columns[1].var);
    EXPECT_EQ(zone.text, page().tables[0].columns[1].text);
    EXPECT_EQ(zone.mk_ind, 4);
    // Under version 2 a column without a code is not found.
    page().tables[0].columns[1].code[0] = 0;
    EXPECT_EQ(istznm_o(slot_, "PRICE", 4, &id, &zone, 1), 0);
}

TEST_F(Lookups, FieldTheClientNames) {
    attach();
    const auto trace = tvltest::trace_into(root_->path() / "trace", tvl::log::UI);
    struct row {
        const char* name;
        const char* text;
        int line, column;
        int zone, stop_line, stop_column;
    } rows[] = {
        {"plain_zone", "Pab", 0, 0, 2, -1, -1},
        {"cell_by_column_character", "PtJ", 3, 0, 8, 3, 2},
        {"cell_by_ordinal", "Pt", 2, 1, 8, 2, 1},
        // What names no column is kept as it came: the character's code, or the number.
        {"unknown_column_character", "PtZ", 1, 0, 8, 1, 'Z'},
        {"unknown_ordinal", "Pt", 1, 7, 8, 1, 7},
        {"no_zone", "Pzz", 0, 0, 0, -1, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        s_mis id{};
        std::strcpy(id.text, r.text);
        id.line = static_cast<uint16_t>(r.line);
        id.column = static_cast<uint16_t>(r.column);
        field_stop stop{-1, -1, -1};
        EXPECT_EQ(clientGetFieldIdentifier(slot_, &id, &stop), r.zone);
        EXPECT_EQ(stop.zone, r.zone == 0 ? -1 : r.zone);
        EXPECT_EQ(stop.line, r.stop_line);
        EXPECT_EQ(stop.column, r.stop_column);
        EXPECT_TRUE(clientIsFieldInCurrentPage(slot_, &id));
        EXPECT_EQ(is_tid(&page().tables[0], &id), r.text[1] == 't');
    }
    s_mis other{};
    std::strcpy(other.text, "Qab");
    EXPECT_FALSE(clientIsFieldInCurrentPage(slot_, &other));
    const std::string log = tvltest::trace_text(trace);
    EXPECT_NE(log.find("clientGetFieldIdentifier field:8"), std::string::npos) << log;
}

TEST_F(Lookups, EntryClass) {
    attach();
    struct row {
        const char* name;
        const char* var;
        int element;
        int want;
    } rows[] = {
        {"plain_format", "CODE", 0, 1},
        {"star_option", "NOTE", 0, 3},
        {"p_option", "PROT", 0, 0},
        {"format_starting_with_minus", "DASH", 0, 3},
        {"table_zone", "LINES", 0, 1},
        {"edit_column", "ITEM", 2, 1},
        {"unknown_zone", "NONE", 2, -81},
        {"element_past_the_array", "QTY", 3, -81},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        raz_err();
        EXPECT_EQ(prt_nv(slot_, r.var, r.element), r.want) << Errmes;
    }
    EXPECT_NE(std::string(Errmes).find("QTY (3)"), std::string::npos) << Errmes;
    raz_err();
    // A zone without an identifier takes its information class: '*' gives 2, shown as 3.
    page().zones[4].ident[0] = 0;
    EXPECT_EQ(prt_nv(slot_, "NOTE", 0), 3);
    page().zones[5].ident[0] = 0;
    EXPECT_EQ(prt_nv(slot_, "PROT", 0), 0);
    // A column not found by identity (under version 2 without a code) takes its class too.
    page().tables[0].columns[0].code[0] = 0;
    EXPECT_EQ(prt_nv(slot_, "ITEM", 2), 1);
    EXPECT_EQ(prt_nv(slot_, "ITEM", 5), -81);
    raz_err();
}

TEST_F(Lookups, InputFormOfAZone) {
    build("mask FORMS FRM\nwindow 0 0 80 40\n"
          "zone PLAIN 378 10 1 8 2 1 edit 10 \"K:10X\"\n"
          "zone SLASH 378 10 1 16 2 2 edit 10 \"/-10X\"\n"
          "zone PLUS 302 4 1 24 2 3 edit 5 \"+-5#\"\n"
          "zone SIGNED 302 4 1 32 2 4 edit 5 \"+N:5#\"\n"
          "table T 3 40 2 5\ncolumn COD 378 10 coded 65 \"9.2\"\n");
    const int forms = open("FORMS");
    ASSERT_GT(forms, 0) << Errmes;
    mkpg& p = Pg[forms];
    struct row {
        const char* name;
        int zone;
        int changed;
        const char* options;
        const char* format;
        const char* kept;  // the zone's text afterwards
    } rows[] = {
        {"split", 0, 1, "K", "10X", "K:10X"},
        // A text starting with '-', "+-" or "/-" is all format and reports no change, though the
        // zone keeps the evaluated text.
        {"slash_minus", 1, 0, "", "/-10X", "/-10X"},
        {"plus_minus", 2, 0, "", "+-5#", "+-5#"},
        {"sign_prefix_with_options", 3, 1, "+N", "5#", "+N:5#"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        char format[FORMAT_TEXT] = {}, options[FORMAT_TEXT] = {};
        EXPECT_EQ(con_for(nullptr, &p.zones[r.zone], format, options), r.changed);
        EXPECT_STREQ(options, r.options);
        EXPECT_STREQ(format, r.format);
        // The evaluated text is kept: the same text again is no change.
        EXPECT_STREQ(p.zones[r.zone].text, r.kept);
        EXPECT_EQ(con_for(nullptr, &p.zones[r.zone], format, options), 0);
    }
    // A zone made of a coded column keeps the column's text: no evaluation, no change.
    s_mis id{};
    mkzn cell{};
    std::strcpy(p.tables[0].columns[0].code, "tK");
    ASSERT_EQ(istznm_o(forms, "COD", 1, &id, &cell, 1), 1);
    std::strcpy(p.tables[0].columns[0].text, "N:7#");
    char format[FORMAT_TEXT] = {}, options[FORMAT_TEXT] = {};
    EXPECT_EQ(con_for(nullptr, &cell, format, options), 0);
    EXPECT_STREQ(options, "N");
    EXPECT_STREQ(format, "7#");
}

}  // namespace
