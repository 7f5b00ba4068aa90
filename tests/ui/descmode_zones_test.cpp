// The zone statements and Titcol in object-description mode over a page built by maskgen and
// opened for real: the row each designation or title writes into the description variables of
// the current V class, and the page's state changed as the statement would change it (values
// reset by Effzo, the entry and visibility maps set by Grizo, Actzo and Diszo).
#include "ui/opened_mask.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "eval/deflist.h"
#include "store/build.h"
#include "support/case_name.h"
#include "support/cells.h"
#include "support/scratch_program.h"
#include "ui/descmode.h"
#include "ui/form_mask.h"
#include "ui/mkges.h"
#include "ui/mklook.h"
#include "ui/mkmaps.h"
#include "values/convert.h"
#include "values/result.h"

namespace {

constexpr int EFFZO = 25, GRIZO = 34, ACTZO = 40, DISZO = 131, AFFZO = 23, NEXT = 41;
constexpr int MAP_ENTRY = 0, MAP_RESET = 1, MAP_VISIBLE = 2;

// One designation of a zone list.
struct Zone {
    enum Kind { NUMBER, NUMBERS, NAME, NAMES, COMPUTED } kind;
    int first = 0, last = 0;
    const char* name = "";
    const char* second = "";  // NAMES: the header's name (the range ends there)
};
Zone number(int n) { return {Zone::NUMBER, n, n}; }
Zone numbers(int a, int b) { return {Zone::NUMBERS, a, b}; }
Zone name(const char* n) { return {Zone::NAME, 0, 0, n}; }
Zone names(const char* from, const char* to) { return {Zone::NAMES, 0, 0, from, to}; }
// A text giving the designation when the statement runs.
Zone computed(const char* text) { return {Zone::COMPUTED, 0, 0, text}; }

struct ZoneCase {
    const char* name;
    int code;
    std::vector<Zone> zones;  // empty: no list
    int status;               // NEXT, or minus the error
    std::vector<std::string> rows;
    // Each variable's bits of element 0 in the entry, reset and visibility maps afterwards.
    const char* maps;
};
void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.name; }

class DescribedZones : public tvltest::OpenedMask, public testing::WithParamInterface<ZoneCase> {
protected:
    void SetUp() override {
        OpenedMask::SetUp();
        bind_mask_definitions();
        page_ = build_and_open(description(), mask_name());
        ASSERT_GT(page_, 0);
        v_ = std::make_unique<tvltest::test_class>();
        for (const char* d : {"Integer ITDPIL = 2", "Integer ITDACT(0..5)", "Integer ITDIND(0..5)",
                              "Integer ITDRNG(0..5)", "Integer ITDCOD(0..5)", "Integer ITDRAC(0..5)",
                              "Char(20) ITDABV(0..5)", "Char(20) ITDZON(0..5)",
                              "Char(20) ITDCOM(0..5)"})
            ASSERT_EQ(tvltest::let_variable(v_->cls(), d), 0) << d;
        s_ = std::make_unique<tvltest::scratch_program>("described zones");
        ASSERT_NE(s_->program, nullptr);
        prepare();
    }
    virtual const char* description() const { return FORM; }
    virtual const char* mask_name() const { return "FORM"; }
    // Values for Effzo to reset: NOM and QTE's element 1 are stored, not reset.
    virtual void prepare() {
        store("NOM", 0, "abc");
        store("QTE", 1, "5");
        vam(MAP_RESET, page_, 1, -1, 0);
        vam(MAP_RESET, page_, 2, -1, 0);
    }
    void TearDown() override {
        s_.reset();
        v_.reset();
        OpenedMask::TearDown();
    }
    void store(const char* variable, int element, const char* text) {
        varan* var = nullptr;
        ASSERT_EQ(test_var(mk_rcl(page_), variable, &var), 1);
        tvl::result value{};
        ASSERT_EQ(value.allocateClob(32, "test"), 0);
        value.type = TYP_CLBFILE;
        resultCopyString(reinterpret_cast<res_u*>(&value), text);
        ASSERT_EQ(rsconv(reinterpret_cast<res_u*>(&value), typconv(static_cast<int>(var->type))), 0);
        int16_t index[] = {static_cast<int16_t>(element)};
        ASSERT_EQ(assign(var, index, 1, reinterpret_cast<res_u*>(&value)), 0) << Errmes;
        value.releaseGroup();
    }
    int integer(int n) {
        const int32_t v = n;
        return st_cel(&s_->program->gr_int, &v, 1);
    }
    int zone_cell(const Zone& z, int next) {
        grctx* p = s_->program;
        s_exp e{};
        switch (z.kind) {
        case Zone::NUMBER: e = {302, 0, integer(z.first), 0, 0, next}; break;
        case Zone::NUMBERS: e = {302, 0, 0, integer(z.first), integer(z.last), next}; break;
        case Zone::NAME: e = {313, 0, stfide(p, z.name), 0, 0, next}; break;
        case Zone::NAMES: e = {313, 0, 0, stfide(p, z.second), stfide(p, z.name), next}; break;
        case Zone::COMPUTED: {
            std::u16string units(z.name, z.name + std::char_traits<char>::length(z.name));
            units += u'\0';
            const int at = st_cel(&p->gr_stu, units.data(), static_cast<int>(units.size()));
            const s_exp text{378, 0, at, 0, 0, 0};
            e = {312, 0, st_cel(&p->gr_exp, &text, 1), 0, 0, next};
            break;
        }
        }
        return st_cel(&p->gr_exp, &e, 1);
    }
    // The statement on [M:FRM] (page 0: without class) with the zone list, and its operand 3 and
    // flag; its node.
    int statement(int code, const std::vector<Zone>& zones, bool with_page = true, int elt3 = 0,
                  int flag = 0) {
        grctx* p = s_->program;
        int first = 0;
        for (auto z = zones.rbegin(); z != zones.rend(); ++z) first = zone_cell(*z, first);
        int page = 0;
        if (with_page) {
            const s_cla cell{2 * MASK_KIND - 1, stfide(p, "FRM")};
            page = stfcla(p, &cell);
        }
        if (p->gr_ins.gc_cmx == 0) {
            const s_ins zero{};
            st_cel(&p->gr_ins, &zero, 1);
        }
        const s_ins ins{code, flag, NEXT, page, first, elt3, 0};
        return st_cel(&p->gr_ins, &ins, 1);
    }
    std::string element(const char* variable, int n) {
        varan* var = nullptr;
        if (test_var(v_->cls(), variable, &var) != 1) return "?";
        int16_t index[] = {static_cast<int16_t>(n)};
        tvl::result value{};
        if (get_value(var, index, 1, reinterpret_cast<res_u*>(&value)) < 0) return "?";
        std::string text = value.type == TYP_INTEGER ? std::to_string(value.int_val)
                                                     : resultToString(reinterpret_cast<res_u*>(&value));
        value.releaseGroup();
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    }
    // Row n as "action|abbreviation|zone|index|com|rng|cod|rac".
    std::string row(int n) {
        std::string r;
        for (const char* v : {"ITDACT", "ITDABV", "ITDZON", "ITDIND", "ITDCOM", "ITDRNG", "ITDCOD",
                              "ITDRAC"})
            r += (r.empty() ? "" : "|") + element(v, n);
        return r;
    }
    std::string maps() {
        std::string text;
        for (const char* v : {"NOM", "QTE", "PRO", "SHO"}) {
            text += std::string(text.empty() ? "" : " ") + v + "=";
            for (int map : {MAP_ENTRY, MAP_RESET, MAP_VISIBLE})
                text += std::to_string(fin_nv(page_, v, 0, map));
        }
        return text;
    }
    int page_ = 0;
    std::unique_ptr<tvltest::test_class> v_;
    std::unique_ptr<tvltest::scratch_program> s_;
};

TEST_P(DescribedZones, WriteRowsAndChangeThePage) {
    const ZoneCase& c = GetParam();
    const std::string before = maps();
    raz_err();
    EXPECT_EQ(intradsap_i(nullptr, s_->program, statement(c.code, c.zones)), c.status) << Errmes;
    std::vector<std::string> rows;
    for (int n = 2; n < std::stoi(element("ITDPIL", 0)); ++n) rows.push_back(row(n));
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(maps(), c.maps[0] == 0 ? before : std::string(c.maps)) << "before: " << before;
}

// The maps after the page is opened, with NOM and QTE stored.
#define OPENED "NOM=101 QTE=101 PRO=111 SHO=111"

INSTANTIATE_TEST_SUITE_P(
    Statements, DescribedZones,
    testing::Values(
        // Effzo without a list resets every value, as the client statement does.
        ZoneCase{"EffzoResetsEveryValue", EFFZO, {}, NEXT, {"25|FRM||-1||0|0|0"},
                 "NOM=111 QTE=111 PRO=111 SHO=111"},
        // Affzo changes nothing.
        ZoneCase{"AffzoOnlyWrites", AFFZO, {}, NEXT, {"23|FRM||-1||0|0|0"}, ""},
        // Zone numbers: one constant gives both ends; Grizo clears entry, sets visibility.
        ZoneCase{"GrizoByZoneNumbers", GRIZO, {number(3), numbers(7, 9)}, NEXT,
                 {"34|FRM||0||3|3|0", "34|FRM||0||7|9|0"},
                 "NOM=001 QTE=101 PRO=011 SHO=011"},
        ZoneCase{"DiszoByName", DISZO, {name("QTE")}, NEXT, {"131|FRM|QTE|-1|QTE|0|0|0"},
                 "NOM=101 QTE=100 PRO=111 SHO=111"},
        // A range of names from the tail's to the header's.
        ZoneCase{"EffzoByNames", EFFZO, {names("NOM", "QTE")}, NEXT, {"25|FRM|NOM|-1|QTE|0|0|0"},
                 "NOM=111 QTE=111 PRO=111 SHO=111"},
        ZoneCase{"ActzoAllZones", ACTZO, {}, NEXT, {"40|FRM||-1||0|0|0"}, ""},
        // A designation computed at run time: a variable with its line, or a zone number.
        ZoneCase{"ComputedDesignations", DISZO, {computed("QTE(1)"), computed("1 + 2")}, NEXT,
                 {"131|FRM|QTE|1|QTE|0|0|0", "131|FRM||0||3|3|0"},
                 "NOM=100 QTE=101 PRO=111 SHO=111"},
        // A name that is no variable of the mask ends the statement before its row.
        ZoneCase{"UnknownName", DISZO, {name("NOM"), name("NOPE")}, -6,
                 {"131|FRM|NOM|-1|NOM|0|0|0"}, "NOM=100 QTE=101 PRO=111 SHO=111"}),
    tvltest::case_name);

// Without a class the statement acts on the current mask; without a current mask it fails
// with the definition list's error 7 and writes nothing.
TEST_F(DescribedZones, WithoutAClassTheCurrentMask) {
    ASSERT_GE(add_def(MASK_KIND, page_), 0);
    EXPECT_EQ(intradsap_i(nullptr, s_->program, statement(AFFZO, {}, false)), NEXT) << Errmes;
    EXPECT_EQ(row(2), "23|FRM||-1||0|0|0");
    rem_def(MASK_KIND, page_);
    EXPECT_EQ(intradsap_i(nullptr, s_->program, statement(AFFZO, {}, false)), -7);
    EXPECT_EQ(element("ITDPIL", 0), "3");
}

// A grid of three columns.
constexpr const char* GRID = R"(mask GRID FRM
window 8 2 160 60
table GRD 4 40 2 11
column C1 306 10 edit 10 "X:10X"
column C2 306 10 edit 10 "X:10X"
column C3 302 4 edit 4 "N:4#"
)";

class DescribedTitles : public DescribedZones {
protected:
    const char* description() const override { return GRID; }
    const char* mask_name() const override { return "GRID"; }
    // The client shows the first and third columns (the columns it was given a place for).
    void prepare() override {
        mkpg* p = loaded_page(page_);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->table_count, 1);
        ASSERT_EQ(p->tables[0].t_ncol, 3);
        const int ordinals[] = {1, 0, 2};
        for (int c = 0; c < 3; ++c) p->tables[0].columns[c].ordinal = static_cast<uint8_t>(ordinals[c]);
    }
    // Text constants chained in order: the first one's cell.
    int titles(const std::vector<const char*>& texts) {
        int first = 0;
        for (auto t = texts.rbegin(); t != texts.rend(); ++t) {
            std::u16string units(*t, *t + std::char_traits<char>::length(*t));
            units += u'\0';
            const int at = st_cel(&s_->program->gr_stu, units.data(), static_cast<int>(units.size()));
            const s_exp text{378, 0, at, 0, 0, first};
            first = st_cel(&s_->program->gr_exp, &text, 1);
        }
        return first;
    }
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (int n = 2; n < std::stoi(element("ITDPIL", 0)); ++n) out.push_back(row(n));
        return out;
    }
};

// A row per title for the shown columns, from the first one or the named one on, up to the last.
TEST_F(DescribedTitles, RowPerShownColumn) {
    constexpr int TITCOL = 165;
    EXPECT_EQ(intradtcl_i(nullptr, s_->program,
                          statement(TITCOL, {name("GRD")}, true, titles({"one", "two", "three"}))),
              NEXT)
        << Errmes;
    EXPECT_EQ(rows(), (std::vector<std::string>{"165|FRM|C1|1|one|0|0|0", "165|FRM|C3|3|two|0|0|0"}));
    const int start = stfide(s_->program, "C2");
    EXPECT_EQ(intradtcl_i(nullptr, s_->program,
                          statement(TITCOL, {name("GRD")}, true, titles({"a", "b"}), start)),
              NEXT)
        << Errmes;
    EXPECT_EQ(rows(), (std::vector<std::string>{"165|FRM|C1|1|one|0|0|0", "165|FRM|C3|3|two|0|0|0",
                                                "165|FRM|C3|3|a|0|0|0"}));
    // No designation, and a zone that is no grid.
    EXPECT_EQ(intradtcl_i(nullptr, s_->program, statement(TITCOL, {}, true, titles({"x"}))), -5);
    EXPECT_EQ(intradtcl_i(nullptr, s_->program, statement(TITCOL, {name("C1")}, true, titles({"x"}))),
              -35);
    EXPECT_EQ(rows().size(), 3u);
}

}  // namespace
