// Field data entry on a mask page opened from a maskgen image, the test playing the UI client:
// the start and end of a page input, the category status of acknowledgement codes, the field
// cycle over the client's answers, the move the program asks for, the copy from another mask,
// the mask transfers, the marks a buffer statement clears and the current page's name.
#include "ui/cepage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "foundation/log.h"
#include "interp/arrays.h"
#include "interp/sysvar_start.h"
#include "interp/keys.h"
#include "interp/treatment.h"
#include "interp/uiservices.h"
#include "store/driver.h"
#include "support/cells.h"
#include "foundation/designation.h"
#include <fstream>
#include "support/case_name.h"
#include "support/trace_file.h"
#include "ui/ceputi.h"
#include "ui/inputbox.h"
#include "ui/listwin.h"
#include "ui/mkges.h"
#include "ui/mkgrid.h"
#include "ui/mkmaps.h"
#include "ui/field_entry.h"
#include "ui/opened_mask.h"
#include "ui/register.h"
#include "ui/sapvars.h"
#include "ui/usertypes.h"
#include "ui/window.h"
#include "values/result.h"
#include "values/varan.h"

namespace {

using namespace tvltest;

class FieldEntry : public OpenedMask {
protected:
    void SetUp() override {
        OpenedMask::SetUp();
        static const int variables = initTovrelSysVar();
        ASSERT_EQ(variables, 0);
        slot_ = build_and_open(FORM, "FORM");
        ASSERT_GT(slot_, 0);
        name_page(slot_, "P");
        Vzonsui[0] = 0;
        Vmkstat = 0;
        Vstatus = 0;
        PcstAfterLeftList = 0;
        Cpg = nullptr;
    }
    void TearDown() override {
        Vzonsui[0] = 0;
        Cpg = nullptr;
        OpenedMask::TearDown();
    }
    mkpg& page() { return Pg[slot_]; }
    varan* var(int zone) { return Pg[slot_].zones[zone - 1].var->var; }

    // Starts an input on the page in the mode with the zone current.
    void start(int mode, int zone) {
        picine(&state_, &page(), mode);
        state_.p_mkz = &page().zones[zone - 1];
        state_.p_nuz = zone;
    }

    int slot_ = 0;
    stpg state_{};
};

// --- Starting an input --------------------------------------------------------------------------

struct StartCase {
    const char* name;
    int mode, status;
    uint32_t cst;
    int faf, fef, fkl;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class Start : public ::testing::TestWithParam<StartCase> {};

TEST_P(Start, ModeAndStatusGiveTheFlagsAndTheFirstStatus) {
    const StartCase& c = GetParam();
    mkpg page{};
    stpg state{};
    state.p_stz = 9;  // zeroed by the start
    Vstatus = static_cast<int16_t>(c.status);
    picine(&state, &page, c.mode);
    EXPECT_EQ(state.p_mkp, &page);
    EXPECT_EQ(state.p_cst, c.cst);
    EXPECT_EQ(state.p_faf, c.faf);
    EXPECT_EQ(state.p_fef, c.fef);
    EXPECT_EQ(state.p_fkl, c.fkl);
    EXPECT_EQ(state.p_stz, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Start,
    ::testing::Values(StartCase{"input_after_end_goes_back", 0, 7, 5, 0, 0, 0},
                      StartCase{"input_after_back_stays_back", 0, 5, 5, 0, 0, 0},
                      StartCase{"input_after_validation_starts_plain", 0, 4, 1, 0, 0, 0},
                      StartCase{"display", 1, 7, 1, 1, 0, 0},
                      StartCase{"erase", 2, 5, 1, 1, 1, 0},
                      StartCase{"display_without_actions", 8, 7, 1, 1, 0, 1}),
    case_name);

// --- Category status --------------------------------------------------------------------------

struct CategoryCase {
    const char* name;
    int code;
    unsigned bits;
};
void PrintTo(const CategoryCase& c, std::ostream* os) { *os << c.name; }

class Category : public ::testing::TestWithParam<CategoryCase> {};

TEST_P(Category, OfCodesThatNameNoField) {
    mkpg page{};
    stpg state{};
    state.p_mkp = &page;
    state.p_cst = static_cast<uint32_t>(GetParam().code);
    EXPECT_EQ(clientGetCategoryStatus(&state), GetParam().bits);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Category,
    ::testing::Values(CategoryCase{"validate_page", 4, VALZON | FINMSK},
                      CategoryCase{"record", 92, VALZON | FINMSK},
                      CategoryCase{"create", 93, VALZON | FINMSK},
                      CategoryCase{"end", 7, FINMSK},
                      CategoryCase{"next_field", 1, VALZON},
                      CategoryCase{"code_of_bit_0x100", 257, FINMSK},
                      CategoryCase{"debugger_step", 201, VALZON | FINMSK},
                      CategoryCase{"back", 5, REMONT},
                      CategoryCase{"back_validated", 31, VALZON | REMONT},
                      CategoryCase{"option_code", 95, FINMSK}),
    case_name);

TEST_F(FieldEntry, CategoryOfAClickFollowsTheFieldClicked) {
    const std::filesystem::path trace = trace_into(root_->path() / "trace", tvl::log::UI);
    struct row {
        const char* name;
        const char* field;
        int current;
        unsigned bits;
        int target;
    } rows[] = {
        {"earlier_zone", "Paa", 2, VALZON | REMONT | SAUTZN, 1},
        {"later_zone", "Pab", 1, VALZON | SAUTZN, 2},
        {"other_page", "Qaa", 1, VALZON | FINMSK | SAUTZN, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        start(0, r.current);
        state_.p_cst = 20;
        std::snprintf(state_.p_mis.text, sizeof state_.p_mis.text, "%s", r.field);
        EXPECT_EQ(clientGetCategoryStatus(&state_), r.bits);
        EXPECT_EQ(state_.p_stz, r.target);
    }
    EXPECT_NE(trace_text(trace).find(
                  "VALZON:1 - FINMSK:0 - REMONT:4 - SAUTZN:8"),
              std::string::npos)
        << "each bit is traced as its own value";
}

// The page shown in an input box that holds a list window named LEFT.
class ListWindowEntry : public FieldEntry {
protected:
    void SetUp() override {
        FieldEntry::SetUp();
        box_ = obifnot("LSTBOX", 0, 0, 0, 1);
        ASSERT_GT(box_, 0) << Errmes;
        std::snprintf(list_.name, sizeof list_.name, "LEFT");
        list_.field = window_identity(box_);
        ASSERT_EQ(setboxlb(box_, &list_), 0);
        page().box = static_cast<uint8_t>(box_);
    }
    void TearDown() override {
        page().box = 0;
        cl_box(0, box_, 0);
        setlbcou(nullptr);
        FieldEntry::TearDown();
    }
    int box_ = 0;
    s_wsl list_{};
};

// A click that leaves the page for a list window of the page's own box ends the page without
// keeping the value; a window of another box, or a field no list shows, keeps it.
TEST_F(ListWindowEntry, ClickOnAListWindowOfThePagesBoxKeepsNoValue) {
    struct row {
        const char* name;
        s_mis field;
        unsigned bits;
    } rows[] = {
        {"list_of_the_box", list_.field, FINMSK | SAUTZN},
        {"window_of_another_box", window_identity(box_ + 1), VALZON | FINMSK | SAUTZN},
        {"field_of_another_page", [] {
             s_mis f{};
             std::snprintf(f.text, sizeof f.text, "Qaa");
             return f;
         }(),
         VALZON | FINMSK | SAUTZN},
    };
    for (const int code : {20, 21, 26, 71, 75})
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(r.name) + " code " + std::to_string(code));
            start(0, 1);
            state_.p_cst = static_cast<uint32_t>(code);
            state_.p_mis = r.field;
            EXPECT_EQ(clientGetCategoryStatus(&state_), r.bits);
            EXPECT_EQ(state_.p_stz, 0);
        }
}

// The program's move to a name that no field of the page has goes to the box's list window of
// that name, when no index other than 0 is given; it then leaves the page as a click on the list.
TEST_F(ListWindowEntry, ProgramMoveToAListWindowOfTheBox) {
    struct row {
        const char* zonsui;
        int result;
        bool to_list;
    } rows[] = {
        {"LEFT", 1, true},
        {"LEFT(0)", 1, true},
        {"LEFT(1)", 0, false},
        {"RIGHT", 0, false},
        {"Z2", 2, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.zonsui);
        start(0, 1);
        std::strcpy(Vzonsui, r.zonsui);
        EXPECT_EQ(clientAnalyzeZonsui(&state_), r.result) << Errmes;
        EXPECT_STREQ(Vzonsui, "");
        if (r.to_list) {
            EXPECT_EQ(std::string(state_.p_mis.text, sizeof state_.p_mis.text),
                      std::string(list_.field.text, sizeof list_.field.text));
            EXPECT_EQ(state_.p_cst, 20u);
            EXPECT_EQ(state_.p_cat, FINMSK | SAUTZN);
        }
    }
    // Without a box the name is no list's.
    page().box = 0;
    start(0, 1);
    std::strcpy(Vzonsui, "LEFT");
    EXPECT_EQ(clientAnalyzeZonsui(&state_), 0);
}

// In an input box the program's move looks through the box's masks in order (only the one named,
// which must be the box's): a field of another mask of the box leaves the page for it.
TEST_F(FieldEntry, ProgramMoveToAFieldOfAnotherMaskOfTheBox) {
    const int copy = build_and_open(COPY, "COPY");
    ASSERT_GT(copy, 0);
    name_page(copy, "Q");
    const int box = obifnot("TWOBOX", 0, 0, slot_, 1);
    ASSERT_GT(box, 0) << Errmes;
    ASSERT_EQ(setboxon(box, 1, copy), 0);
    page().box = static_cast<uint8_t>(box);
    struct row {
        const char* zonsui;
        int result;
        char page;  // the first character of the identity found, 0 when none
        unsigned bits;
    } rows[] = {
        {"Z1", 1, 'P', VALZON | REMONT | SAUTZN},
        {"OTHER", 1, 'Q', VALZON | FINMSK | SAUTZN},
        {"[M:CPY]Z1", 1, 'Q', VALZON | FINMSK | SAUTZN},
        {"[M:FRM]Z2", 2, 'P', VALZON | SAUTZN},
        {"[M:CPY]Z2", 0, 0, 0},
        {"[M:NOB]Z1", -6, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.zonsui);
        start(0, 1);
        state_.p_cat = 0;
        std::strcpy(Vzonsui, r.zonsui);
        EXPECT_EQ(clientAnalyzeZonsui(&state_), r.result) << Errmes;
        raz_err();
        EXPECT_STREQ(Vzonsui, "");
        if (r.page != 0) {
            EXPECT_EQ(state_.p_mis.text[0], r.page);
            EXPECT_EQ(state_.p_cat, r.bits);
        }
    }
    // The box's other mask, named, is refused once the page is in no box.
    page().box = 0;
    start(0, 1);
    std::strcpy(Vzonsui, "[M:CPY]Z1");
    EXPECT_EQ(clientAnalyzeZonsui(&state_), -6);
    raz_err();
    cl_box(0, box, 0);
}

// --- Ending an input and a table step -------------------------------------------------------

TEST_F(FieldEntry, EndCopiesTheZoneLeftAndClearsTheMove) {
    std::strcpy(Vzonsui, "Z2");
    Vmkstat = 3;
    start(0, 1);
    state_.p_zso = var(1)->name;
    fisa(&state_);
    EXPECT_STREQ(Vzonsor, "Z1");
    EXPECT_STREQ(Vzonsui, "");
    EXPECT_EQ(Vmkstat, 0);
    // Input copied from another mask keeps mkstat; no zone left empties zonsor.
    Vmkstat = 3;
    state_.p_imk = 1;
    state_.p_zso = nullptr;
    fisa(&state_);
    EXPECT_STREQ(Vzonsor, "");
    EXPECT_EQ(Vmkstat, 3);
}

TEST_F(FieldEntry, TableStepStartsFromStatusAndClearsTheCurrentZoneName) {
    std::strcpy(Vzoncou, "LEFT_OVER");
    std::strcpy(Vzonsui, "Z2");
    std::strcpy(Vzonsor, "Z1");
    Vmkstat = 2;
    mktbl table{};
    table.page = static_cast<int16_t>(slot_);
    for (const auto& [status, code] : {std::pair{7, 5}, std::pair{5, 5}, std::pair{4, 1}}) {
        Vstatus = static_cast<int16_t>(status);
        EXPECT_EQ(sai_tab(&table, 0), code) << status;
        EXPECT_EQ(Vstatus, code);
    }
    EXPECT_STREQ(Vzoncou, "") << "no zone is current in a table step";
    EXPECT_STREQ(Vzonsui, "");
    EXPECT_STREQ(Vzonsor, "");
    EXPECT_EQ(Vmkstat, 0);
}

// --- The field cycle ------------------------------------------------------------------------

TEST_F(FieldEntry, AnsweredValueIsStoredAndTheZoneLeftKept) {
    tvltest::put(slot_, 1, "OLD");
    answer(answer_value("AB", 1));
    start(0, 1);
    EXPECT_EQ(clientManageField(&state_), 1) << Errmes;
    EXPECT_EQ(get(slot_, 1), "AB");
    EXPECT_EQ(state_.p_zso, var(1)->name);
    EXPECT_EQ(count_requests(rest(), 14, 30), 1) << "one edit request";
}

struct CycleCase {
    const char* name;
    int code;              // the client's acknowledgement
    const char* typed;     // the value it sends
    int result;
    const char* kept;      // the variable afterwards
};
void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.name; }

class Cycle : public FieldEntry, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(Cycle, AcknowledgementDecidesWhatIsKept) {
    const CycleCase& c = GetParam();
    tvltest::put(slot_, 1, "OLD");
    answer(answer_value(c.typed, c.code));
    start(0, 1);
    EXPECT_EQ(clientManageField(&state_), c.result) << Errmes;
    EXPECT_EQ(get(slot_, 1), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Cycle,
    ::testing::Values(CycleCase{"next_field_stores", 1, "NEW", 1, "NEW"},
                      CycleCase{"page_validated_stores", 4, "NEW", 4, "NEW"},
                      CycleCase{"disabled_field_keeps_what_was_shown", 34, "NEW", 1, "OLD"},
                      CycleCase{"back_puts_the_old_value_back", 5, "NEW", 5, "OLD"},
                      CycleCase{"end_without_validation", 7, "NEW", 7, "OLD"}),
    case_name);

TEST_F(FieldEntry, FieldsThatAreNotAskedSendNoEditRequest) {
    struct row {
        const char* name;
        int mode, zone;
    } rows[] = {{"dash_format", 0, 3}, {"display_mode", 1, 1}, {"erase_mode", 2, 1}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        tvltest::put(slot_, 1, "OLD");
        start(r.mode, r.zone);
        EXPECT_EQ(clientManageField(&state_), 1) << Errmes;
        EXPECT_EQ(count_requests(rest(), 14, 30), 0);
    }
    EXPECT_EQ(get(slot_, 1), "") << "the erase mode resets the field";
}

TEST_F(FieldEntry, FieldOutsideTheActionMapIsLeftAlone) {
    unsigned char none[64] = {};
    start(0, 1);
    state_.p_amp = none;
    // Passing over towards a target: the status stands.
    state_.p_fvs = 1;
    state_.p_cst = 5;
    EXPECT_EQ(clientManageField(&state_), 5);
    EXPECT_EQ(rest(), Bytes{});
}

TEST_F(FieldEntry, InputFromAnotherMaskNeverAsksTheClient) {
    const int copy = build_and_open(COPY, "COPY");
    ASSERT_GT(copy, 0);
    tvltest::put(copy, 1, "SRC");
    tvltest::put(slot_, 1, "OLD");
    start(0, 1);
    state_.p_imk = Pg[copy].cls;
    EXPECT_EQ(clientManageField(&state_), 1) << Errmes;
    EXPECT_EQ(get(slot_, 1), "SRC");
    EXPECT_EQ(count_requests(rest(), 14, 30), 0);
}

TEST_F(FieldEntry, ProgramMoveToANamedField) {
    answer(answer_value("AB", 1));
    std::strcpy(Vzonsui, "Z2");
    start(0, 1);
    EXPECT_EQ(clientManageField(&state_), 20) << Errmes;
    EXPECT_EQ(state_.p_stz, 2);
    EXPECT_NE(state_.p_cat & SAUTZN, 0u);
    EXPECT_STREQ(Vzonsui, "");
    // A name no field of the page has moves nowhere.
    std::strcpy(Vzonsui, "NOWHERE");
    EXPECT_EQ(clientAnalyzeZonsui(&state_), 0);
    EXPECT_STREQ(Vzonsui, "");
    // A field of a mask that is not the page's is refused.
    std::strcpy(Vzonsui, "[M:CPY]Z1");
    EXPECT_EQ(clientAnalyzeZonsui(&state_), -6) << Errmes;
    raz_err();
    // The page's own mask named: the field is found.
    std::strcpy(Vzonsui, "[M:FRM]Z2");
    EXPECT_EQ(clientAnalyzeZonsui(&state_), 2) << Errmes;
    // Two indexes are refused.
    raz_err();
    std::strcpy(Vzonsui, "Z1(1,2)");
    EXPECT_LT(clientAnalyzeZonsui(&state_), 0);
    EXPECT_STREQ(Vzonsui, "");
    raz_err();
}

// --- Transfers, marks, the current page -----------------------------------------------------

TEST_F(FieldEntry, TransferCopiesSameNamedVariablesWithValues) {
    const int copy = build_and_open(COPY, "COPY");
    ASSERT_GT(copy, 0);
    tvltest::put(slot_, 1, "MOVED");
    tvltest::put(copy, 2, "MINE");
    EXPECT_EQ(mastrans(copy, slot_), 0);
    EXPECT_EQ(get(copy, 1), "MOVED");
    EXPECT_EQ(get(copy, 2), "MINE") << "no variable of that name on the source";
    // An element reset on the source holds no value to copy.
    tvltest::put(copy, 1, "KEPT");
    vam(1, slot_, Pg[slot_].zones[0].var - Pg[slot_].vars + 1, 0, 1);
    EXPECT_EQ(mastrans(copy, slot_), 0);
    EXPECT_EQ(get(copy, 1), "KEPT");
    // A page that is not loaded takes nothing.
    EXPECT_EQ(mastrans(MASK_PAGES, slot_), 0);
    EXPECT_EQ(Errtvl, 0) << Errmes;
}

TEST_F(FieldEntry, BufferStatementClearsTheMarksOfAMaskVariableOnly) {
    register_ui_services();
    s_mkv* z1 = Pg[slot_].zones[0].var;
    chav(1, z1, 0, 1);
    chav(3, z1, 0, 1);
    chav(0, z1, 0, 1);
    EXPECT_EQ(ui_ops::flmvmk(z1->var, 0), 0);
    const mkpg& p = Pg[slot_];
    EXPECT_EQ(sp_div(p.maps + 1 * p.map_size, z1, 0), 0);
    EXPECT_EQ(sp_div(p.maps + 3 * p.map_size, z1, 0), 0);
    EXPECT_NE(sp_div(p.maps, z1, 0), 0) << "map 0 is not the buffer statement's";
    varan plain{};
    EXPECT_EQ(ui_ops::flmvmk(&plain, 0), 0);
}

TEST_F(FieldEntry, CurrentPageNameIsTheBuiltIn) {
    register_ui_services();
    EXPECT_EQ(general_calculator()[116], &maskcou_f);
    tvl::result r{};
    ASSERT_EQ(maskcou_f(reinterpret_cast<res_u*>(&r), nullptr, nullptr), 0);
    EXPECT_EQ(r.type, TYP_CLBFILE);
    EXPECT_EQ(r.toString(), "");
    Cpg = &page();
    ASSERT_EQ(maskcou_f(reinterpret_cast<res_u*>(&r), nullptr, nullptr), 0);
    EXPECT_EQ(r.toString(), "FORM");
    r.releaseGroup();
}

TEST_F(FieldEntry, StatusChangesAreTraced) {
    const std::filesystem::path trace = trace_into(root_->path() / "trace", tvl::log::UI);
    Vstatus = 7;
    start(0, 1);
    const std::string text = trace_text(trace);
    EXPECT_NE(text.find("setClientCurrentStatus:"), std::string::npos);
    EXPECT_NE(text.find(" - picine ACK_FIN2"), std::string::npos) << text;
}

}  // namespace
