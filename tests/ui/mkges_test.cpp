// Mask pages over images written by maskgen into the case's own folder: the walk's counts, what
// an open builds, reuse and recycling of cached pages, the abbreviation rule, the refusals of
// foreign and damaged images, release by level, resets, and positions.
#include "ui/mkges.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "comm/sysvar.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "interp/uiservices.h"
#include "interp/run_root.h"
#include "store/build.h"
#include "store/driver.h"
#include "support/case_name.h"
#include "support/cells.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "support/var_fixture.h"
#include "ui/mkaccess.h"
#include "ui/mkgrid.h"
#include "ui/register.h"
#include "ui/uireq.h"
#include "values/result.h"
#include "values/varan.h"

namespace fs = std::filesystem;

namespace {

// One page of each kind of field: a plain zone, an array of three in a block, a display zone, a
// table of two columns and an empty table.
constexpr const char* CLIENTS = R"(mask CLIENTS CLI
window 8 2 160 60
block "Main" 8 1 80 50
block - 16 2 40 20 in 1
text "Name:" 8 2 in 1
button "OK" 120 10
zone NOM 306 20 1 8 10 1 in 1 edit 20 "X:20X"
zone QTE 302 4 3 16 10 2 in 2 edit 0 "N:5#"
zone AFF 302 4 1 40 10 3 display 0x4142 "shown"
table LIG 5 48 2 4 id 7 options "T"
column ART 306 10 coded 0x4141 "Art"
column PRX 303 8 edit 8 "9.2"
table VIDE 1 100 2 5
)";

// Action code: one label per zone or table, compiled with the compile driver into the mask.
constexpr const char* WITH_CODE = R"(mask ACT AC
source
End
Funprog ZNOM
End 1
Funprog TLIG
End 2
endsource
zone NOM 306 20 1 8 10 1 code ZNOM edit 20 "X:20X"
zone QTE 302 4 2 16 10 2 edit 0 "N:5#"
table LIG 5 48 2 4 code TLIG
column ART 306 10 coded 0x4141 "Art"
)";

class MaskPages : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::interp_engine_start(), 0);
        root_ = std::make_unique<tvltest::TempRoot>();
        ASSERT_GE(tvltest::open_run_root(root_->path(), "DEMO", "ECR"), 0) << Errmes;
        trace_ = tvltest::trace_into(root_->path() / "trace", tvl::log::UI);
        former_ = get_ui_services();
        register_ui_services();
        raz_err();
    }
    void TearDown() override {
        c_noma(0, 1, 0);
        set_ui_services(former_);
        raz_err();
    }

    // Writes the image of a description with maskgen; its exit status.
    int make(const std::string& description, const std::string& options = "") {
        const fs::path file = root_->path() / "mask.txt";
        std::ofstream(file) << description;
        const tvltest::Output out =
            tvltest::run_shell(std::string(TVL_MASKGEN) + " " + file.string() + " " +
                                   (root_->path() / "DEMO").string() + " " + options,
                               root_->path() / "maskgen.err");
        EXPECT_EQ(out.err, "");
        return out.status;
    }
    fs::path image(const std::string& name) { return root_->path() / "DEMO" / "ECR" / (name + ".msk"); }

    // Opens one mask by name (and abbreviation when given); the request holds slot and group.
    int open(mkpg* request, const char* name, const char* abbrev = "", int recompile = 0) {
        *request = mkpg{};
        std::snprintf(request->name, sizeof request->name, "%s", name);
        std::snprintf(request->abbrev, sizeof request->abbrev, "%s", abbrev);
        return cmifnot(request, 1, recompile);
    }
    static int occupied_pages() {
        int n = 0;
        for (int k = 1; k <= MASK_PAGES; ++k) n += Pg[k].slot == k ? 1 : 0;
        return n;
    }
    static const unsigned char* map(const mkpg& p, int n) { return p.maps + n * p.map_size; }

    std::unique_ptr<tvltest::TempRoot> root_;
    fs::path trace_;
    const ui_services_ops* former_ = nullptr;
};

// --- maskgen's fixtures load back with the counts of their descriptions ----------------------

struct CountCase {
    const char* name;
    const char* description;
    int zones, variables, tables, columns;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class MaskgenFixtures : public MaskPages, public ::testing::WithParamInterface<CountCase> {};

TEST_P(MaskgenFixtures, LoadBackWithTheirCounts) {
    const CountCase& c = GetParam();
    ASSERT_EQ(make(c.description), 0);
    const std::string mask = std::string(c.description).substr(5, std::string(c.description).find(' ', 5) - 5);
    const tvltest::Output dump = tvltest::run_shell(
        std::string(TVL_COMPILE_PROBE) + " dump " + image(mask).string() + " --type v",
        root_->path() / "dump.err");
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_NE(dump.out.find("type v release S level 11"), std::string::npos) << dump.out;

    mkpg page{};
    std::snprintf(page.name, sizeof page.name, "%s", mask.c_str());
    page.group = tvg_get(nullptr, nullptr, tvg::MASKS, "counts");
    ASSERT_EQ(l_msk(&page, 0), 0) << Errmes;
    int zones = 0, variables = 0, tables = 0, columns = 0;
    EXPECT_EQ(getmkobj(&page, &zones, &variables, &tables, &columns, nullptr, nullptr, nullptr,
                       nullptr),
              0)
        << Errmes;
    EXPECT_EQ(zones, c.zones);
    EXPECT_EQ(variables, c.variables);
    EXPECT_EQ(tables, c.tables);
    EXPECT_EQ(columns, c.columns);
    tvg_free(page.group);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, MaskgenFixtures,
    ::testing::Values(
        CountCase{"every_kind", CLIENTS, 7, 7, 2, 2},
        CountCase{"empty_page", "mask NONE NO\n", 0, 0, 0, 0},
        CountCase{"with_action_code", WITH_CODE, 4, 4, 1, 1},
        CountCase{"array_of_nine", "mask ARR AR\nzone T 302 4 9 8 1 1 edit 4 \"4#\"\n", 9, 1, 0, 0},
        CountCase{"table_without_columns", "mask TB TB\ntable G 3 8 1 1\n", 1, 1, 1, 0},
        CountCase{"two_tables", "mask TT TT\ntable G 3 8 1 1\ncolumn A 302 4 edit 4 \"4#\"\n"
                                "table H 2 16 1 2\ncolumn B 302 4 edit 4 \"4#\"\n"
                                "column C 306 2 coded 0x4243 \"C\"\n",
                  2, 5, 2, 3}),
    tvltest::case_name);


TEST_F(MaskPages, ActionCodeIsTheNodesOperandFour) {
    ASSERT_EQ(make(WITH_CODE), 0);
    mkpg q;
    ASSERT_EQ(open(&q, "ACT"), 0) << Errmes;
    const mkpg& p = Pg[q.slot];
    ASSERT_EQ(p.zone_count, 4);
    std::vector<std::string> labels;
    for (int k = 0; k < p.zone_count; ++k) {
        const int entry = mk_cell(&p.program, p.zones[k].cell)->tail;
        std::string label = "-";
        for (uint32_t i = 1; entry > 0 && i <= p.program.gr_la.gc_cmx; ++i) {
            const s_lab* l = reinterpret_cast<const s_lab*>(p.program.gr_la.gc_data) + i;
            if (l->l_no == entry) label = gt_cide(&p.program, l->l_id);
        }
        labels.push_back(label);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"ZNOM", "-", "-", "TLIG"}));
}

// --- What an open builds -----------------------------------------------------------------------

TEST_F(MaskPages, OpeningBuildsZonesVariablesTablesAndMaps) {
    ASSERT_EQ(make(CLIENTS), 0);
    mkpg q;
    ASSERT_EQ(open(&q, "CLIENTS"), 0) << Errmes;
    ASSERT_GE(q.slot, 1);
    const mkpg& p = Pg[q.slot];
    EXPECT_EQ(q.group, p.group);
    EXPECT_STREQ(p.abbrev, "CLI");
    EXPECT_EQ(p.zone_count, 7);
    EXPECT_EQ(p.var_count, 7);
    EXPECT_EQ(p.table_count, 2);
    EXPECT_EQ(p.column_count, 2);
    EXPECT_GT(tvg_ikeep(p.group), 0);
    EXPECT_STREQ(cla_abv(p.cls), "CLI");

    // Sorted by rank, then line: NOM, the three QTE on successive lines, AFF, the two tables.
    std::vector<std::string> order;
    for (int k = 0; k < p.zone_count; ++k)
        order.push_back(std::string(p.zones[k].var->var->name) + ":" +
                        std::to_string(p.zones[k].mk_ind));
    EXPECT_EQ(order, (std::vector<std::string>{"NOM:0", "QTE:0", "QTE:1", "QTE:2", "AFF:0",
                                               "LIG:1", "VIDE:2"}));
    for (int k = 0; k < p.zone_count; ++k) EXPECT_EQ(p.zones[k].text, p.zones[k].textbuf) << k;
    // Char is created as its zero-ended form; an array keeps its element count.
    EXPECT_EQ(cher_var(p.cls, "NOM")->type, TYP_CHARZ);
    EXPECT_EQ(cher_var(p.cls, "QTE")->dim, 3);
    EXPECT_EQ(cher_var(p.cls, "ART")->type, TYP_CHARZ);
    EXPECT_EQ(cher_var(p.cls, "ART")->dim, 5);
    EXPECT_EQ(cher_var(p.cls, "QTE")->accessor, io_mask);

    const mkzn& table = p.zones[5];
    EXPECT_EQ(table.kind, 21);
    EXPECT_EQ(p.tables[0].t_nuz, 6);
    EXPECT_EQ(p.tables[0].t_nbl, 5);
    EXPECT_EQ(p.tables[0].t_ncol, 2);
    EXPECT_EQ(p.tables[0].columns, p.columns);
    EXPECT_EQ(table.var->var->accessor, clientGridGetSetBottomPageVariable);
    EXPECT_EQ(p.columns[1].var->var->accessor, io_mask);
    // The empty table still has its zone and its variable.
    EXPECT_EQ(p.tables[1].t_ncol, 0);
    EXPECT_EQ(p.tables[1].t_nuz, 7);
    EXPECT_NE(cher_var(p.cls, "VIDE"), nullptr);

    // One byte per started group of 8 elements and one more, per variable: NOM 1, QTE 1, AFF 1,
    // ART 1, PRX 1, LIG 1, VIDE 1; every bit of all four maps set.
    EXPECT_EQ(p.map_size, 7u);
    for (uint32_t i = 0; i < 4 * p.map_size; ++i) ASSERT_EQ(p.maps[i], 0xFF) << i;
    // The display zone with a code, the information classes of the formats.
    EXPECT_EQ(p.zones[0].info, 0);
}

TEST_F(MaskPages, NineElementsOwnTwoBytesPerMap) {
    ASSERT_EQ(make("mask ARR AR\nzone T 302 4 9 8 1 1 edit 4 \"4#\"\nzone U 302 4 1 80 1 2 edit 4 \"4#\"\n"), 0);
    mkpg q;
    ASSERT_EQ(open(&q, "ARR"), 0) << Errmes;
    const mkpg& p = Pg[q.slot];
    EXPECT_EQ(p.map_size, 3u);
    EXPECT_EQ(p.zones[0].var->map_offset, 0u);
    EXPECT_EQ(p.zones[9].var->map_offset, 2u);
}

TEST_F(MaskPages, InformationClassComesFromTheFormatOptions) {
    ASSERT_EQ(make("mask INF IN\n"
                   "zone A 302 4 1 8 1 1 edit 4 \"*N:4#\"\n"
                   "zone B 302 4 1 16 1 2 edit 4 \"P:4#\"\n"
                   "zone C 302 4 1 24 1 3 edit 4 \"4#\"\n"
                   "zone D 302 4 1 32 1 4 display 0 \"x\"\n"
                   "zone E 302 4 1 40 1 5 display 0x4142 \"N:4#\"\n"),
              0);
    mkpg q;
    ASSERT_EQ(open(&q, "INF"), 0) << Errmes;
    const mkpg& p = Pg[q.slot];
    std::vector<int> info;
    for (int k = 0; k < p.zone_count; ++k) info.push_back(p.zones[k].info);
    EXPECT_EQ(info, (std::vector<int>{2, 1, 0, 2, 0}));
}

// --- Reuse, recycling and the abbreviation rule -----------------------------------------------

TEST_F(MaskPages, ACachedMaskIsReusedWithItsValuesAndMapOne) {
    ASSERT_EQ(make(CLIENTS), 0);
    mkpg q;
    ASSERT_EQ(open(&q, "CLIENTS", "CLI"), 0) << Errmes;
    mkpg& p = Pg[q.slot];
    const int slot = q.slot;
    const uint32_t group = q.group;
    ASSERT_EQ(tvltest::put(cher_var(p.cls, "QTE"), {1}, 42), 0) << Errmes;
    for (int m = 0; m < 4; ++m) std::memset(p.maps + m * p.map_size, 0x5A, p.map_size);
    ASSERT_EQ(c_noma(slot, 0, 0), 0);
    EXPECT_EQ(tvg_ikeep(group), 0) << "cached";

    mkpg again;
    ASSERT_EQ(open(&again, "CLIENTS", "CLI"), 0) << Errmes;
    EXPECT_EQ(again.slot, slot);
    EXPECT_EQ(again.group, group);
    EXPECT_GT(tvg_ikeep(group), 0);
    for (uint32_t i = 0; i < p.map_size; ++i) {
        EXPECT_EQ(map(p, 0)[i], 0xFF);
        EXPECT_EQ(map(p, 1)[i], 0x5A);
        EXPECT_EQ(map(p, 2)[i], 0xFF);
        EXPECT_EQ(map(p, 3)[i], 0x00);
    }
    EXPECT_EQ(tvltest::read(cher_var(p.cls, "QTE"), {1}), "42");
}

TEST_F(MaskPages, EightyOneMasksNeedACachedSlot) {
    ASSERT_EQ(make("mask M0 X\nzone Z 302 4 1 8 1 1 edit 4 \"4#\"\n"), 0);
    for (int i = 1; i <= MASK_PAGES + 1; ++i)
        fs::copy_file(image("M0"), image("M" + std::to_string(i)));
    std::vector<mkpg> open_pages(MASK_PAGES + 1);
    for (int i = 1; i <= MASK_PAGES; ++i) {
        const std::string name = "M" + std::to_string(i), abbrev = "A" + std::to_string(i);
        ASSERT_EQ(open(&open_pages[i - 1], name.c_str(), abbrev.c_str()), 0) << i << Errmes;
    }
    mkpg extra;
    EXPECT_EQ(open(&extra, "M81", "A81"), -42);
    EXPECT_EQ(Errtvl, 42);
    EXPECT_STREQ(Errmes, "M81");
    EXPECT_EQ(occupied_pages(), MASK_PAGES);

    // Page of M5 only cached: its slot goes to the new mask, and M5 is gone.
    const int recycled = open_pages[4].slot;
    ASSERT_EQ(c_noma(recycled, 0, 0), 0);
    raz_err();
    ASSERT_EQ(open(&extra, "M81", "A81"), 0) << Errmes;
    EXPECT_EQ(extra.slot, recycled);
    EXPECT_STREQ(Pg[recycled].name, "M81");
    EXPECT_EQ(occupied_pages(), MASK_PAGES);
}

TEST_F(MaskPages, OneAbbreviationForTwoKeptMasksIsRefused) {
    ASSERT_EQ(make("mask FIRST SAME\nzone A 302 4 1 8 1 1 edit 4 \"4#\"\n"), 0);
    ASSERT_EQ(make("mask SECOND SAME\nzone B 302 4 1 8 1 1 edit 4 \"4#\"\n"), 0);
    mkpg first, second;
    ASSERT_EQ(open(&first, "FIRST"), 0) << Errmes;
    EXPECT_EQ(open(&second, "SECOND"), -37);
    EXPECT_STREQ(Errmes, "SAME");
    EXPECT_EQ(occupied_pages(), 1) << "the refused open leaves the table as it was";
    EXPECT_STREQ(Pg[first.slot].name, "FIRST");

    // Once the first is only cached, it is dropped for the second.
    ASSERT_EQ(c_noma(first.slot, 0, 0), 0);
    raz_err();
    ASSERT_EQ(open(&second, "SECOND"), 0) << Errmes;
    EXPECT_EQ(occupied_pages(), 1);
    EXPECT_STREQ(Pg[second.slot].name, "SECOND");
}

TEST_F(MaskPages, AnAbbreviationNeedsALoadedMask) {
    mkpg q;
    EXPECT_EQ(open(&q, "", "NOPE"), -7);
    EXPECT_STREQ(Errmes, "NOPE");
    ASSERT_EQ(make(CLIENTS), 0);
    ASSERT_EQ(open(&q, "CLIENTS"), 0) << Errmes;
    mkpg by_abbrev;
    ASSERT_EQ(open(&by_abbrev, "", "CLI"), 0) << Errmes;
    EXPECT_EQ(by_abbrev.slot, q.slot);
    EXPECT_STREQ(by_abbrev.name, "CLIENTS");
}

// --- Foreign and damaged images ------------------------------------------------------------------

struct RefusedCase {
    const char* name;
    const char* description;
    const char* options;
    const char* detail;  // the end of the error text
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedImages : public MaskPages, public ::testing::WithParamInterface<RefusedCase> {};

constexpr const char* ONE_ZONE = "mask BAD B\nzone Z 302 4 1 8 1 1 edit 4 \"4#\"\n";

TEST_P(RefusedImages, AreErrorNineteenAndChangeNoPage) {
    const RefusedCase& c = GetParam();
    ASSERT_EQ(make(c.description, c.options), 0);
    const int before = occupied_pages();
    mkpg q;
    EXPECT_EQ(open(&q, "BAD"), -19) << Errmes;
    const std::string text = Errmes;
    EXPECT_GE(text.size(), std::strlen(c.detail));
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), std::strlen(c.detail))), c.detail) << text;
    EXPECT_EQ(occupied_pages(), before);
    EXPECT_EQ(q.slot, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Images, RefusedImages,
    ::testing::Values(
        RefusedCase{"treatment_kind", ONE_ZONE, "--type t", "BAD"},
        RefusedCase{"release_past_S", ONE_ZONE, "--release T", "BAD"},
        RefusedCase{"release_before_F", ONE_ZONE, "--header-release E", "BAD"},
        RefusedCase{"format_level_10", ONE_ZONE, "--level 10", "BAD$msk"},
        RefusedCase{"cut_in_its_cells", ONE_ZONE, "--cut 120", "BAD$msk"},
        // The zone node's declaration (operand 2) names a cell past the container.
        RefusedCase{"declaration_past_cells", "mask BAD B\nzone Z 302 4 1 8 1 1 edit 4 \"4#\"\npatch node:Z 2 9999\n", "", "BAD"},
        // The declaration's name offset past the names.
        RefusedCase{"name_past_names", "mask BAD B\nzone Z 302 4 1 8 1 1 edit 4 \"4#\"\npatch decl:Z 2 99999\n", "", "BAD"},
        // The element count's literal index past the integers.
        RefusedCase{"count_past_literals", "mask BAD B\nzone Z 302 4 1 8 1 1 edit 4 \"4#\"\npatch decl:Z 1 777\n", "", "BAD"},
        // A zone node whose next is itself.
        RefusedCase{"zone_chain_loops", "mask BAD B\nzone Z 302 4 1 8 1 1 edit 4 \"4#\"\npatch node:Z 5 node:Z\n", "", "BAD"},
        // The entry names no cell.
        RefusedCase{"entry_past_cells", "mask BAD B\ncell entry 5000\n", "", "BAD"}),
    tvltest::case_name);

// A table node with another code is still the table the walk made: its columns get their
// variables and accessor.
TEST_F(MaskPages, ATableIsKnownByTheWalkNotByItsNodeCode) {
    ASSERT_EQ(make("mask TB TB\ntable G 3 8 1 1\ncolumn A 302 4 edit 4 \"4#\"\npatch node:G 0 427\n"), 0);
    mkpg q;
    ASSERT_EQ(open(&q, "TB"), 0) << Errmes;
    const mkpg& p = Pg[q.slot];
    ASSERT_EQ(p.zone_count, 1);
    EXPECT_EQ(p.zones[0].kind, 21);
    ASSERT_NE(p.columns[0].var->var, nullptr);
    EXPECT_EQ(p.columns[0].var->var->accessor, io_mask);
    EXPECT_EQ(p.zones[0].var->var->accessor, clientGridGetSetBottomPageVariable);
}

// --- Release by level -----------------------------------------------------------------------------

TEST_F(MaskPages, ReleaseSelectsOneLevelAndTheEntryTheDeeperOnesToo) {
    ASSERT_EQ(make("mask L0 L0\n"), 0);
    for (int i = 1; i <= 4; ++i) fs::copy_file(image("L0"), image("L" + std::to_string(i)));
    mkpg q[4];
    for (int i = 0; i < 4; ++i) {
        const std::string name = "L" + std::to_string(i + 1);
        ASSERT_EQ(open(&q[i], name.c_str(), name.c_str()), 0) << Errmes;
        ASSERT_EQ(pg_lck(q[i].slot, static_cast<short>(i + 1)), 0);
    }
    auto kept_levels = [&] {
        std::string s;
        for (const mkpg& r : q) s += tvg_ikeep(Pg[r.slot].group) > 0 ? "k" : "c";
        return s;
    };
    // Exactly level 2.
    ASSERT_EQ(c_noma(0, 0, 2), 0);
    EXPECT_EQ(kept_levels(), "kckk");
    EXPECT_EQ(Pg[q[1].slot].level, 0);
    // The interpreter's entry: level 3 and deeper.
    ASSERT_EQ(ui_ops::c_noma(0, 0, 3), 0);
    EXPECT_EQ(kept_levels(), "kccc");
    // One page freed: its slot is free again.
    const int slot = q[0].slot;
    ASSERT_EQ(c_noma(slot, 1, 0), 0);
    EXPECT_EQ(Pg[slot].slot, 0);
    EXPECT_EQ(Pg[slot].group, 0u);
    // A page number outside the table does nothing.
    EXPECT_EQ(c_noma(81, 1, 0), 0);
    EXPECT_EQ(occupied_pages(), 3);
}

// The interpreter's entry over pages filled by hand, wherever they sit in the table: every page
// held at the level or deeper is released, whatever lies between; pages above it and a record
// whose slot field is not its own (free) are left alone.
TEST_F(MaskPages, TheEntryFindsEveryPageHeldFromTheLevelOn) {
    struct page {
        int slot, level;
        bool occupied;
    };
    struct row {
        const char* name;
        int level;
        std::vector<page> pages;
        const char* kept;  // k kept, c cached, per page
    } rows[] = {
        {"none_that_deep", 3, {{1, 1, true}, {2, 2, true}}, "kk"},
        {"one_deeper_only", 3, {{4, 5, true}}, "c"},
        {"at_the_level_and_beyond_a_gap", 3, {{1, 3, true}, {2, 6, true}, {3, 1, true}}, "cck"},
        {"the_last_slot", 4, {{MASK_PAGES, 4, true}}, "c"},
        {"a_free_record_with_a_level", 2, {{7, 7, false}, {9, 2, true}}, "kc"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        for (const page& pg : r.pages) {
            mkpg& p = Pg[pg.slot];
            p = mkpg{};
            p.slot = static_cast<uint8_t>(pg.occupied ? pg.slot : 0);
            p.group = tvg_get(nullptr, nullptr, tvg::MASKS, r.name);
            ASSERT_GT(tvg_ikeep(Pg[pg.slot].group), 0);
            // An occupied page takes its level as an open does; a free record carries one
            // written by hand.
            if (pg.occupied)
                ASSERT_EQ(pg_lck(static_cast<short>(pg.slot), static_cast<short>(pg.level)), 0);
            else
                p.level = static_cast<int16_t>(pg.level);
        }
        ASSERT_EQ(ui_ops::c_noma(0, 0, r.level), 0) << Errmes;
        std::string kept;
        for (const page& pg : r.pages) kept += tvg_ikeep(Pg[pg.slot].group) > 0 ? "k" : "c";
        EXPECT_EQ(kept, r.kept);
        for (const page& pg : r.pages) {
            tvg_free(Pg[pg.slot].group);
            Pg[pg.slot] = mkpg{};
        }
    }
}

TEST_F(MaskPages, TheHoldingLevelIsRecordedOnce) {
    ASSERT_EQ(make("mask LK LK\n"), 0);
    mkpg q;
    ASSERT_EQ(open(&q, "LK"), 0) << Errmes;
    EXPECT_EQ(pg_lck(q.slot, 3), 0);
    EXPECT_EQ(pg_lck(q.slot, 5), 0);
    EXPECT_EQ(Pg[q.slot].level, 3);
    struct row {
        short page;
        int status;
        const char* text;
    } rows[] = {{0, -26, "pg_lck"}, {81, -26, "pg_lck"}, {static_cast<short>(q.slot % 80 + 1), -47, "src/mkges.cpp:482.pg_lck"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.page);
        raz_err();
        EXPECT_EQ(pg_lck(r.page, 1), r.status);
        EXPECT_STREQ(Errmes, r.text);
    }
}

// The window's position and size of a loaded page; a page number outside the table or a free
// slot is refused before anything is read.
TEST_F(MaskPages, WindowCoordinatesOfALoadedPageOnly) {
    ASSERT_EQ(make(CLIENTS), 0);
    mkpg q;
    ASSERT_EQ(open(&q, "CLIENTS"), 0) << Errmes;
    int out[4] = {};
    EXPECT_EQ(gtmkcr(q.slot, out), 0) << Errmes;
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{8, 2, 160, 60}));
    struct row {
        int page;
        int status;
        const char* text;
    } rows[] = {{0, -26, "gtmkcr"},
                {MASK_PAGES + 1, -26, "gtmkcr"},
                {-3, -26, "gtmkcr"},
                {q.slot % MASK_PAGES + 1, -47, "gtmkcr"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.page);
        raz_err();
        int untouched[4] = {-1, -1, -1, -1};
        EXPECT_EQ(gtmkcr(r.page, untouched), r.status);
        const std::string text = Errmes;
        EXPECT_EQ(text.substr(text.size() - std::min<size_t>(text.size(), 6)), r.text) << text;
        EXPECT_EQ(untouched[0], -1);
    }
    raz_err();
}

// A window mask: opened without a recompile, sent (to a client that takes the page's objects
// without requests), its level recorded once.
TEST_F(MaskPages, AWindowMaskRecordsItsLevel) {
    iniIoFunctions();
    ASSERT_EQ(make("mask WIN WI\nzone Z 302 4 1 8 1 1 edit 4 \"4#\"\n"), 0);
    mkpg q{};
    std::snprintf(q.name, sizeof q.name, "WIN");
    ASSERT_EQ(ld_wmk(&q, 2), 0) << Errmes;
    EXPECT_EQ(Pg[q.slot].level, 2);
    mkpg again{};
    std::snprintf(again.name, sizeof again.name, "WIN");
    ASSERT_EQ(ld_wmk(&again, 4), 0) << Errmes;
    EXPECT_EQ(again.slot, q.slot);
    EXPECT_EQ(Pg[q.slot].level, 2);
    // An unreadable file is not recompiled here.
    std::ofstream(image("EMPTY")) << "";
    mkpg empty{};
    std::snprintf(empty.name, sizeof empty.name, "EMPTY");
    EXPECT_EQ(ld_wmk(&empty, 1), -19);
}

TEST_F(MaskPages, FreeingAGroupClearsItsPageAndClass) {
    ASSERT_EQ(make(CLIENTS), 0);
    mkpg q;
    ASSERT_EQ(open(&q, "CLIENTS"), 0) << Errmes;
    const int cls = Pg[q.slot].cls;
    ASSERT_NE(Class[cls], nullptr);
    ASSERT_EQ(tvg_free(q.group), 0);
    EXPECT_EQ(Pg[q.slot].slot, 0);
    EXPECT_EQ(Pg[q.slot].zone_count, 0);
    EXPECT_EQ(Class[cls], nullptr);
}

// --- Resets ---------------------------------------------------------------------------------

TEST_F(MaskPages, ResetsByVariableRangeAndByRank) {
    ASSERT_EQ(make(CLIENTS), 0);
    mkpg q;
    ASSERT_EQ(open(&q, "CLIENTS"), 0) << Errmes;
    const mkpg& p = Pg[q.slot];
    auto fill = [&] {
        for (int e = 0; e < 3; ++e) ASSERT_EQ(tvltest::put(cher_var(p.cls, "QTE"), {static_cast<int16_t>(e)}, 7 + e), 0);
        ASSERT_EQ(tvltest::put(cher_var(p.cls, "AFF"), {0}, 9), 0);
        for (int16_t l = 0; l < 5; ++l) ASSERT_EQ(tvltest::put(cher_var(p.cls, "PRX"), {l}, 5), 0);
    };
    auto values = [&] {
        std::string s;
        for (int16_t e = 0; e < 3; ++e) s += tvltest::read(cher_var(p.cls, "QTE"), {e}) + ",";
        s += tvltest::read(cher_var(p.cls, "AFF"), {0}) + ",";
        s += tvltest::read(cher_var(p.cls, "PRX"), {4});
        return s;
    };
    fill();
    // Variable numbers in walk order: NOM 1, QTE 2, AFF 3; element 1 of the range 2..2.
    ASSERT_EQ(ravama(q.slot, 2, 2, 1), 0) << Errmes;
    EXPECT_EQ(values(), "7,0,9,9,5");
    // Every element of every variable: bounds below 1 widen to the whole range.
    ASSERT_EQ(ravama(q.slot, 0, 0, -1), 0) << Errmes;
    EXPECT_EQ(values(), "0,0,0,0,0");
    const std::string traced = tvltest::trace_text(trace_);
    EXPECT_NE(traced.find("libsap.mkges.ravama - Reset Mask Variables"), std::string::npos);
    EXPECT_NE(traced.find("After analysis: Pos 1st var: 1 - Pos last: 7"), std::string::npos);
    EXPECT_NE(traced.find("Negative index - Reset all indexes with nbdim=0 in raz_var"), std::string::npos);

    // Ranks 2 to 4: the second element zone of QTE is one of them, as are AFF and the table.
    fill();
    ASSERT_EQ(rarama(q.slot, 3, 4), 0) << Errmes;
    EXPECT_EQ(values(), "7,8,9,0,0");
    EXPECT_NE(tvltest::trace_text(trace_).find("libsap.mkges.rarama - Raz Mask Variables avec intervalle de rang"),
              std::string::npos);
}

// --- Positions -----------------------------------------------------------------------------

TEST_F(MaskPages, PositionsAddTheirEnclosingBlocks) {
    grctx p;
    ASSERT_EQ(init_pt_exp(&p, 0), 0);
    auto integer = [&](int v) { return stfexp(&p, TYP_INTEGER, stfint(&p, v), 0, 0, 0, 0); };
    auto pair = [&](int line, int column, int block) {
        const int l = integer(line), c = integer(column);
        gt_exp(&p, l)->next = c;
        gt_exp(&p, c)->next = block;
        return l;
    };
    const int outer = stfexp(&p, 339, 0, pair(10, 3, 0), 0, 0, 0);
    const int inner = stfexp(&p, 339, 0, pair(4, 2, outer), 0, 0, 0);
    const int zone = pair(1, 1, inner);
    int line = 0, column = 0;
    // The entry the interpreter calls: the position and the block that follows it.
    EXPECT_EQ(ui_ops::poselt(&p, zone, &line, &column), inner);
    EXPECT_EQ(line, 1);
    EXPECT_EQ(column, 1);
    EXPECT_EQ(abselt(&p, zone, &line, &column), 0);
    EXPECT_EQ(line, 15);
    EXPECT_EQ(column, 6);
    // A block chain that comes back to itself, and a cell past the container.
    gt_exp(&p, gt_exp(&p, gt_exp(&p, outer)->header)->next)->next = inner;
    EXPECT_EQ(abselt(&p, zone, &line, &column), -19);
    raz_err();
    EXPECT_EQ(ui_ops::poselt(&p, 5000, &line, &column), -19);
    raz_err();
    EXPECT_EQ(ui_ops::poselt(nullptr, 1, &line, &column), -26);
    gramlb(&p);
}

}  // namespace

// --- Recompiling through the application's mask compiler --------------------------------------

// The compiler treatment records each call (folder and name) and writes the image of CLIENTS
// under the mask's name.
TEST_F(MaskPages, TheCompilerNamesAreSystemVariables) {
    ASSERT_EQ(inimskges(), 0) << Errmes;
    EXPECT_EQ(tvltest::read(sysvar(125), {}), "GESECRAN");
    EXPECT_EQ(tvltest::read(sysvar(124), {}), "ACTLMASKFOL");
    EXPECT_EQ(sysvar(125)->type, TYP_CHARU);
    EXPECT_EQ(sysvar(125)->length, 127);
    ASSERT_EQ(tvltest::put(sysvar(125), {}, "MYMASKS"), 0) << Errmes;
    EXPECT_STREQ(Tvlmpgtrt, "MYMASKS");
    std::snprintf(Tvlmpgtrt, sizeof Tvlmpgtrt, "GESECRAN");
}

class MaskCompiler : public MaskPages {
protected:
    void SetUp() override {
        MaskPages::SetUp();
        ASSERT_EQ(make(CLIENTS), 0);
        fs::rename(image("CLIENTS"), root_->path() / "GOOD.msk");
        fs::create_directories(root_->path() / "DEMO" / "TRT");
        std::ofstream(root_->path() / "DEMO" / "TRT" / "GESECRAN.src")
            << "End\nFunprog ACTLMASKFOL(F, N)\nChar C(250)\n"
               "Openo \"DEMO.TRT/calls$txt\", 0\nWrseq F + \" \" + N\nOpeno\n"
               "C = \"cp " << (root_->path() / "GOOD.msk").string() << " "
            << (root_->path() / "DEMO" / "ECR").string() << "/\" + N + \".msk\"\n"
               "System C\nEnd 0\n";
        ASSERT_EQ(Script_validation(nullptr, "DEMO", "GESECRAN", TS_TREATMENT, 0, 'S', false), 0)
            << Errmes;
        Tvlmpgtrt[0] = Tvlmpgpro[0] = '\0';
    }
    std::string calls() { return tvltest::read_file(root_->path() / "DEMO" / "TRT" / "calls.txt"); }
};

TEST_F(MaskCompiler, AnUnreadableHeaderIsRecompiledOnceThenRead) {
    std::ofstream(image("OLD")) << "";  // an empty file has no header to read
    mkpg q;
    EXPECT_EQ(open(&q, "OLD", "", 0), -19) << "no recompile asked";
    EXPECT_EQ(calls(), "");
    raz_err();
    ASSERT_EQ(open(&q, "OLD", "", 1), 0) << Errmes;
    EXPECT_EQ(calls(), "DEMO OLD\n");
    EXPECT_STREQ(Pg[q.slot].abbrev, "CLI");
    EXPECT_EQ(Pg[q.slot].zone_count, 7);
    EXPECT_STREQ(Tvlmpgtrt, "GESECRAN");
    EXPECT_STREQ(Tvlmpgpro, "ACTLMASKFOL");
}

TEST_F(MaskCompiler, AnImageStillUnreadableAfterTheRecompileIsRefused) {
    // The compiler writes the image under another name: the file stays as it was.
    std::ofstream(image("KEEP")) << "#<Tv";  // cut in its header
    std::snprintf(Tvlmpgpro, sizeof Tvlmpgpro, "%s", "ACTLMASKFOL");
    mkpg q;
    q = mkpg{};
    std::snprintf(q.name, sizeof q.name, "KEEP");
    fs::remove(root_->path() / "GOOD.msk");
    EXPECT_LT(cmifnot(&q, 1, 1), 0);
    EXPECT_EQ(calls(), "DEMO KEEP\n") << "one recompile only";
    EXPECT_EQ(occupied_pages(), 0);
}
