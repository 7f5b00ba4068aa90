// Display, erase, consultation and entry of zones (Affzo, Effzo, Dspzo, Saizo) over a maskgen
// page shown in a box, run on instruction cells as the compilers write them (p1 the mask class or
// none, p2 the zone list, p3 Saizo's class mask), with the test playing the UI client: which
// zones a list marks, what erasing resets, the page's entered flag, and the line and index
// system variables around the input.
#include "ui/zonestmt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ui/designation_cells.h"
#include "ui/field_entry.h"
#include "ui/input_start.h"
#include "ui/opened_mask.h"

#include "eval/deflist.h"
#include "interp/arrays.h"
#include "interp/uiservices.h"
#include "store/build.h"
#include "support/case_name.h"
#include "support/scratch_program.h"
#include "support/var_fixture.h"
#include "ui/inputbox.h"
#include "ui/mkges.h"
#include "ui/mklook.h"
#include "ui/mkmaps.h"

namespace {

using namespace tvltest;

// Zones A, B and C in rank order, then VALS, an array of three elements.
const char* const PAGE = R"(mask ZONES ZON
window 0 0 200 80
zone A 306 10 1 8 2 1 edit 10 "X:10X"
zone B 306 10 1 16 2 2 edit 10 "X:10X"
zone C 306 10 1 24 2 3 edit 10 "X:10X"
zone VALS 306 10 3 32 2 4 edit 10 "X:10X"
)";
// A second page, shown in no window.
const char* const LOOSE = R"(mask LOOSE LOO
window 0 0 200 80
zone D 306 10 1 8 2 1 edit 10 "X:10X"
)";

constexpr int AFFZO = 23, EFFZO = 25, DSPZO = 105, SAIZO = 193;
constexpr int DISPLAY = 1, ERASE = 2;
const char* const ELEMENTS[][2] = {{"A", "0"}, {"B", "0"}, {"C", "0"},
                                   {"VALS", "0"}, {"VALS", "1"}, {"VALS", "2"}};

class ZoneInput : public OpenedMask {
protected:
    void SetUp() override {
        OpenedMask::SetUp();
        start_input_state();
        owned = std::make_unique<scratch_program>("zone input");
        ASSERT_NE(owned->program, nullptr);
        slot = build_and_open(PAGE, "ZONES");
        ASSERT_GT(slot, 0);
        name_page(slot, "P");
        box = obifnot("W", 0, 0, slot, 1);
        ASSERT_GT(box, 0) << Errmes;
        // Shown in the box, as the window statements leave it.
        setmknuf(slot, box);
        const int32_t current[] = {slot, 0};
        ASSERT_EQ(set_def(MASK_KIND, current), 0);
        // Mask classes are found by their abbreviation.
        bind_mask_definitions();
        for (const auto& e : ELEMENTS)
            ASSERT_EQ(put(var(e[0]), at(e[0], e[1]), std::string("x")), 0);
        rest();
    }
    void TearDown() override {
        cl_box(0, 0, 0);
        const int32_t none[] = {0};
        set_def(MASK_KIND, none);
        Vzonsui[0] = 0;
        OpenedMask::TearDown();
    }
    varan* var(const char* name) {
        return cher_var(static_cast<int>(mk_inf(slot, MKI_CLASS)), name);
    }
    Indexes at(const char* name, const char* element) {
        return {static_cast<int16_t>(var(name)->low + std::atoi(element))};
    }
    // Each element's value, 'x' as written by SetUp, '-' reset.
    std::string values() {
        std::string out;
        for (const auto& e : ELEMENTS) out += read(var(e[0]), at(e[0], e[1])) == "x" ? 'x' : '-';
        return out;
    }
    // Each element's bit in an action map.
    std::string marks(const unsigned char* map) {
        std::string out;
        for (const auto& e : ELEMENTS)
            out += sp_div(map, &Pg[slot].vars[nu_vam(slot, e[0]) - 1], std::atoi(e[1])) ? '1' : '0';
        return out;
    }

public:
    // Designation cells as the compilers write them.
    int name_cell(const char* name, int line = -1) { return cells().name(name, line); }
    int range_cell(const char* header, const char* tail) { return cells().range(header, tail); }
    int numbers_cell(int first, int last) { return cells().numbers(first, last); }
    int computed_cell(const std::string& text) { return cells().computed(text); }
    int list(std::initializer_list<int> chained) { return cells().list(chained); }
    int mask_class(const char* abbreviation) {
        const s_cla cell{9, stfide(owned->program, abbreviation)};
        return st_cel(&owned->program->gr_cla, &cell, 1);
    }
    designation_cells cells() { return {owned->program}; }

protected:
    // Runs the statement on a cell of its own, next node 7: the handler's answer.
    int run(int code, int zones, int with = 0, int page_class = 0) {
        const s_ins cell{code, 0, 7, page_class, zones, with, 0};
        const int node = st_cel(&owned->program->gr_ins, &cell, 1);
        tvl::result result{};
        const int st = fnsap_i(reinterpret_cast<res_u*>(&result), owned->program, node);
        result.releaseGroup();
        return st;
    }

    std::unique_ptr<scratch_program> owned;
    int slot = 0;
    int box = 0;
};

// A zone list marks the designated elements in the action map; erasing also resets them.
struct ListCase {
    const char* name;
    int (*cells)(ZoneInput&);
    const char* marked;  // each element's mark
    const char* erased;  // each element's value after erasing the list
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class MarkedZones : public ZoneInput, public ::testing::WithParamInterface<ListCase> {};

TEST_P(MarkedZones, AreTheDesignatedOnes) {
    const ListCase& c = GetParam();
    const int cells = c.cells(*this);
    for (const int mode : {DISPLAY, ERASE}) {
        SCOPED_TRACE(mode == ERASE ? "erase" : "display");
        std::string map(Pg[slot].map_size, '\0');
        auto* bytes = reinterpret_cast<unsigned char*>(map.data());
        ASSERT_EQ(zonlis(slot, owned->program, cells, bytes, mode), 1) << Errmes;
        EXPECT_EQ(marks(bytes), c.marked);
        EXPECT_EQ(values(), mode == ERASE ? c.erased : "xxxxxx");
    }
    EXPECT_TRUE(rest().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lists, MarkedZones,
    ::testing::Values(
        ListCase{"OneName", [](ZoneInput& t) { return t.name_cell("B"); }, "010000", "x-xxxx"},
        ListCase{"AVariableReference", [](ZoneInput& t) { return t.cells().variable("C"); },
                 "001000", "xx-xxx"},
        ListCase{"AnArrayOnAllLines", [](ZoneInput& t) { return t.name_cell("VALS"); }, "000111",
                 "xxx---"},
        ListCase{"AnArrayOnOneLine", [](ZoneInput& t) { return t.name_cell("VALS", 1); },
                 "000010", "xxxx-x"},
        // A range runs from the variable its tail names to the one its header names.
        ListCase{"ANameRange", [](ZoneInput& t) { return t.range_cell("C", "A"); }, "111000",
                 "---xxx"},
        ListCase{"AReversedNameRange", [](ZoneInput& t) { return t.range_cell("A", "C"); },
                 "000000", "xxxxxx"},
        ListCase{"ZoneNumbers", [](ZoneInput& t) { return t.numbers_cell(2, 3); }, "011000",
                 "x--xxx"},
        ListCase{"AComputedLine", [](ZoneInput& t) { return t.computed_cell("VALS(2)"); },
                 "000001", "xxxxx-"},
        ListCase{"SeveralElements",
                 [](ZoneInput& t) { return t.list({t.name_cell("A"), t.numbers_cell(3, 3)}); },
                 "101000", "-x-xxx"}),
    case_name);

// Without a list the whole page takes part: erasing resets every variable and clears the entered
// flag, display and consultation set it.
struct WholePageCase {
    const char* name;
    int code;
    int entered_before;
    int entered_after;
    const char* values;
};
void PrintTo(const WholePageCase& c, std::ostream* os) { *os << c.name; }

class WholePage : public ZoneInput, public ::testing::WithParamInterface<WholePageCase> {};

TEST_P(WholePage, SetsTheEnteredFlag) {
    const WholePageCase& c = GetParam();
    setzok(slot, c.entered_before);
    EXPECT_EQ(run(c.code, 0), 7) << Errmes;
    EXPECT_EQ(Pg[slot].entered, c.entered_after);
    EXPECT_EQ(values(), c.values);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, WholePage,
    ::testing::Values(WholePageCase{"EffzoResetsEverything", EFFZO, 1, 0, "------"},
                      WholePageCase{"AffzoSetsTheFlag", AFFZO, 0, 1, "xxxxxx"},
                      WholePageCase{"DspzoSetsTheFlag", DSPZO, 0, 1, "xxxxxx"}),
    case_name);

// With a list only the designated zones are erased, and the entered flag is left alone.
TEST_F(ZoneInput, ErasingAListResetsOnlyItsZones) {
    setzok(slot, 1);
    EXPECT_EQ(run(EFFZO, list({name_cell("A"), name_cell("VALS", 2)})), 7) << Errmes;
    EXPECT_EQ(values(), "-xxxx-");
    EXPECT_EQ(Pg[slot].entered, 1);
}

// A mask in no window is passed over: nothing reset, nothing sent, the next statement runs. So is
// a mask whose box does not hold it: the box has no action map of the mask's size to mark.
TEST_F(ZoneInput, AMaskInNoWindowIsPassedOver) {
    build(LOOSE);
    const int loose = open("LOOSE");
    ASSERT_GT(loose, 0) << Errmes;
    const int32_t current[] = {loose, 0};
    ASSERT_EQ(set_def(MASK_KIND, current), 0);
    for (const int window : {0, box}) {
        setmknuf(loose, window);
        for (const int code : {AFFZO, EFFZO, DSPZO, SAIZO}) {
            SCOPED_TRACE(std::to_string(code) + " in box " + std::to_string(window));
            setzok(loose, 1);
            ASSERT_EQ(put(cher_var(static_cast<int>(mk_inf(loose, MKI_CLASS)), "D"), {0},
                          std::string("x")), 0);
            EXPECT_EQ(run(code, 0), 7) << Errmes;
            EXPECT_EQ(Pg[loose].entered, 1);
            EXPECT_EQ(read(cher_var(static_cast<int>(mk_inf(loose, MKI_CLASS)), "D"), {0}), "x");
        }
    }
    EXPECT_TRUE(rest().empty());
}

// The entry puts the entered zone's element into Vindice; without a class mask the statement
// gives back the line and index it found, with one it leaves the entry's.
TEST_F(ZoneInput, SaizoRestoresTheLineAndIndexOnlyWithoutAClassMask) {
    for (const bool with_class : {false, true}) {
        SCOPED_TRACE(with_class ? "class mask" : "no class mask");
        Vnolign = 5;
        Vindice = 77;
        answer(answer_value("typed", 4, "Pad"));
        EXPECT_EQ(run(SAIZO, name_cell("VALS", 2), with_class ? mask_class("ZON") : 0), 7)
            << Errmes;
        EXPECT_EQ(Vnolign, 5);
        if (with_class)
            EXPECT_NE(Vindice, 77);
        else
            EXPECT_EQ(Vindice, 77);
        rest();
    }
}

// Refusals: statement -> error and detail.
struct RefusalCase {
    const char* name;
    int code;
    int (*cells)(ZoneInput&);
    int error;
    const char* detail;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public ZoneInput, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, EndTheStatement) {
    const RefusalCase& c = GetParam();
    EXPECT_EQ(run(c.code, c.cells(*this)), -c.error);
    EXPECT_NE(std::string(Errmes).find(c.detail), std::string::npos) << Errmes;
    raz_err();
    EXPECT_EQ(values(), "xxxxxx");
    EXPECT_TRUE(rest().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Designations, Refusals,
    ::testing::Values(
        RefusalCase{"NoVariableOfTheMask", AFFZO, [](ZoneInput& t) { return t.name_cell("NOPE"); },
                    6, "NOPE"},
        RefusalCase{"AReferenceToNoVariableOfTheMask", SAIZO,
                    [](ZoneInput& t) { return t.cells().variable("NOPE"); }, 6, "NOPE"},
        RefusalCase{"TwoIndexes", EFFZO,
                    [](ZoneInput& t) { return t.computed_cell("VALS(1, 2)"); }, 8, "VALS"},
        // The error of a later element ends the statement before the input.
        RefusalCase{"ALaterElement", AFFZO,
                    [](ZoneInput& t) { return t.list({t.name_cell("A"), t.name_cell("NOPE")}); },
                    6, "NOPE"},
        RefusalCase{"AnotherStatementCode", 24, [](ZoneInput&) { return 0; }, 26, "fnsap_i"}),
    case_name);

// The input of a display or consultation addresses the designated zones only: the fields whose
// format the client is sent.
struct ShownCase {
    const char* name;
    int code;
    int (*cells)(ZoneInput&);
    const char* shown;  // the field identities, in order
};
void PrintTo(const ShownCase& c, std::ostream* os) { *os << c.name; }

class ShownZones : public ZoneInput, public ::testing::WithParamInterface<ShownCase> {};

TEST_P(ShownZones, AreTheDesignatedOnes) {
    const ShownCase& c = GetParam();
    EXPECT_EQ(run(c.code, c.cells(*this)), 7) << Errmes;
    std::string shown;
    const Bytes sent = rest();
    for (size_t at = 0; at + 3 <= sent.size();) {
        const size_t length = static_cast<size_t>(sent[at + 1] << 8 | sent[at + 2]);
        const size_t body = at + 3;
        if (length >= 5 && body + length <= sent.size() && sent[body] == 14 && sent[body + 1] == 67)
            shown += (shown.empty() ? "" : " ") +
                     std::string(reinterpret_cast<const char*>(&sent[body + 2]), 3);
        at = body + length;
    }
    EXPECT_EQ(shown, c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ShownZones,
    ::testing::Values(
        ShownCase{"OneName", AFFZO, [](ZoneInput& t) { return t.name_cell("B"); }, "Pab"},
        ShownCase{"ZoneNumbers", DSPZO, [](ZoneInput& t) { return t.numbers_cell(2, 3); },
                  "Pab Pac"},
        ShownCase{"OneLineOfAnArray", AFFZO, [](ZoneInput& t) { return t.name_cell("VALS", 1); },
                  "Pae"},
        ShownCase{"ANameRange", DSPZO, [](ZoneInput& t) { return t.range_cell("C", "A"); },
                  "Paa Pab Pac"},
        ShownCase{"AReversedNameRange", AFFZO, [](ZoneInput& t) { return t.range_cell("A", "C"); },
                  ""},
        ShownCase{"TheWholePage", AFFZO, [](ZoneInput&) { return 0; }, "Paa Pab Pac Pad Pae Paf"}),
    case_name);

}  // namespace
