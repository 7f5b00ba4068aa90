// The grid input loop and its bottom line as scenarios: the client's answers in; the requests
// the engine sent (bottom lines, edit requests and values with their line and column, lines
// added and deleted), the final status, the lines in use and the grid's ITEM column out.
#include "ui/mkgrinp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/trace_file.h"
#include "ui/grid_input.h"
#include "ui/inpmsk.h"
#include "ui/mkfield.h"
#include "ui/mkgrbot.h"
#include "ui/mkgrid.h"

namespace {

using namespace tvltest;

struct Scenario {
    const char* name;
    const char* options;   // LINES' options
    const char* start;     // ITEM of the lines in use
    const char* events;    // the treatment binding the page's events, "" for none
    std::vector<Bytes> answers;
    const char* log;       // what the client received
    int status;            // the state's status afterwards
    int in_use;            // lines in use afterwards
    const char* items;
    int recorded = 0;      // what the event code left in pcolor
    int version = 2;       // the client's protocol version
};
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class Scenarios : public GridInput, public ::testing::WithParamInterface<Scenario> {};

TEST_P(Scenarios, RequestsStatusAndLines) {
    const Scenario& s = GetParam();
    open_page(s.options);
    if (s.events[0] != 0) bind(s.events);
    fill(s.start);
    ASSERT_EQ(setProtocolVersion(CLIENT, s.version), 0);
    answers(s.answers);
    start();
    const auto tf = trace_into(root_->path() / "t.log", tvl::log::UI);
    EXPECT_EQ(clientManageGrid(&state, 0), 1);
    if (getenv("GRID_TRACE")) printf("%s\n", trace_text(tf).c_str());
    EXPECT_EQ(request_log(rest()), s.log);
    EXPECT_EQ(static_cast<int>(state.p_cst), s.status);
    EXPECT_EQ(grid->t_nls, s.in_use);
    EXPECT_EQ(items(), s.items);
    EXPECT_EQ(Vtvlgtb, 0) << "reset on the way out";
    EXPECT_EQ(Pcolor, s.recorded);
}

INSTANTIATE_TEST_SUITE_P(
    Grid, Scenarios,
    ::testing::Values(
        Scenario{"CopyTwoLinesThenPasteThemAfterTheLast", "R", "abcd", "",
                 {bottom(ACK_CPBF, lines(2, 2)), bottom(ACK_RCBF, lines(5)),
                  cell(nullptr, ACK_FIN2, "Pta", 5)},
                 "B1a B2a A4+2 V5a V5b V6a V6b V5a E5a V5a V5a V5b", ACK_FIN2, 6, "a,b,c,d,b,c"},
        Scenario{"BackFromLineOneComesBackToLineOne", "R", "abc", "",
                 {bottom(ACK_MOD1, {}, "Pta", 1), cell(nullptr, ACK_ZPC2, "Pta", 1),
                  bottom(ACK_FIN2)},
                 "B1a V1a E1a B1a", ACK_FIN2, 3, "a,b,c"},
        Scenario{"AbortedNewLineLeavesTheLinesInUse", "R", "abc", "",
                 {bottom(ACK_MOD1, {}, "Pta", 4), cell("zz", ACK_FIN2, "Pta", 4)},
                 "B1a V4a E4a V4a V4a V4b", ACK_FIN2, 3, "a,b,c"},
        Scenario{"AbortedLineGetsItsValuesBack", "R", "abc", "",
                 {bottom(ACK_MOD1, {}, "Pta", 2), cell("zz", ACK_ZSV1, "Pta", 2),
                  cell(nullptr, ACK_FIN2, "Ptb", 2)},
                 "B1a V2a E2a V2b E2b V2b V2a V2b", ACK_FIN2, 3, "a,b,c"},
        Scenario{"AbortedInsertedLineIsDeletedAgain", "R", "abc", "",
                 {bottom(ACK_INLI, lines(2)), cell("zz", ACK_FIN2, "Pta", 2)},
                 "B1a A1+1 V2a E2a V2a V2a V2b D2-1", ACK_FIN2, 3, "a,b,c"},
        Scenario{"OptionROpensOneLinePastTheLast", "R", "abc", "",
                 {bottom(ACK_MOD1, {}, "Pta", 4), cell("d", ACK_ZSV1, "Pta", 4),
                  cell(nullptr, ACK_ZSV1, "Ptb", 4), bottom(ACK_FIN2)},
                 "B1a V4a E4a V4b E4b A3+1 B5a", ACK_FIN2, 4, "a,b,c,d"},
        Scenario{"WithoutOptionRTheLastLineIsTheEnd", "X", "abc", "",
                 {bottom(ACK_MOD1, {}, "Pta", 4), cell(nullptr, ACK_FIN2, "Pta", 3)},
                 "B1a V3a E3a V3a V3a V3b", ACK_FIN2, 3, "a,b,c"},
        Scenario{"RefusedExitKeepsTheUserInTheGrid", "R", "abc",
                 "Onevent CONTROL Gosub H\nEnd\nH:\nPcolor = Pcolor + 1\nIf Pcolor = 1\n"
                 "Mkstat = 1\nEndif\nReturn\n",
                 {bottom(ACK_ZSV1), bottom(ACK_ZSV1)},
                 "B1a B1a", ACK_ZSV1, 3, "a,b,c", 2},
        Scenario{"NoOptionTextNoBottomLine", "", "abc", "", {}, "", ACK_ZSV1, 3, "a,b,c"},
        Scenario{"MovePastTheLastComesBackToTheExtraLine", "R", "abc", "",
                 {bottom(ACK_NAV2, {}, "Pta", 5), bottom(ACK_FIN2)},
                 "B1a B4a", ACK_FIN2, 3, "a,b,c"},
        Scenario{"ControlEventSetsTheStatus", "R", "abc",
                 "Onevent CONTROL Gosub H\nEnd\nH:\nMkstat = 3\nStatus = 7\nReturn\n",
                 {bottom(ACK_ZSV1)}, "B1a", ACK_FIN2, 3, "a,b,c"},
        Scenario{"ExitVariableDuringTheLineAndOnLeaving", "R", "abc",
                 "Onevent CONTROL Gosub H\nEnd\nH:\nPcolor = Pcolor + 1 + 10 * Tvlgtb\n"
                 "Return\n",
                 {bottom(ACK_MOD1, {}, "Pta", 1), cell(nullptr, ACK_ZSV1, "Pta", 1),
                  cell(nullptr, ACK_ZSV1, "Ptb", 1), bottom(ACK_MOD1, {}, "Pta", 2),
                  cell(nullptr, ACK_FIN2, "Pta", 2)},
                 "B1a V1a E1a V1b E1b B2a V2a E2a V2a V2a V2b", ACK_FIN2, 3, "a,b,c", 16},
        Scenario{"DeletingALineRunsItsLineEvents", "R", "abc",
                 "Onevent BEFORE_LINE Gosub B\nOnevent AFTER_LINE Gosub A\nEnd\n"
                 "B:\nPcolor = Pcolor + 1\nReturn\nA:\nPcolor = Pcolor + 10 * (Tvlgtb + 1)\n"
                 "Return\n",
                 {bottom(ACK_SULI, lines(2)), bottom(ACK_FIN2)},
                 "B1a D2-1 B2a", ACK_FIN2, 2, "a,c", 11},
        // A click on a column the grid does not have: the passes over the line never reach it.
        Scenario{"UnreachableTargetEndsTheGrid", "R", "abc", "",
                 {bottom(ACK_MOD1, {}, "PtaA", 1), bottom(ACK_FIN2)},
                 "B1a", ACK_ZSV1, 3, "a,b,c"},
        // Once the client has answered, option M enters the next line without a bottom line.
        Scenario{"OptionMGoesStraightIntoTheNextLine", "RM", "abc", "",
                 {bottom(ACK_MOD1, {}, "Pta", 1), cell(nullptr, ACK_ZSV1, "Pta", 1),
                  cell(nullptr, ACK_ZSV1, "Ptb", 1), cell(nullptr, ACK_FIN2, "Pta", 2)},
                 "B1a V1a E1a V1b E1b V2a E2a V2a V2a V2b", ACK_FIN2, 3, "a,b,c"},
        // A newer client is first shown every line of a grid longer than its page.
        Scenario{"NewerClientSeesTheWholeGridFirst", "R", "abc", "", {bottom(ACK_FIN2)},
                 "V1a V1b V2a V2b V3a V3b B1a", ACK_FIN2, 3, "a,b,c", 0, 3}),
    case_name);

// Whether the grid is entered: its zone's bits in flag maps 0 and 2, and whether it is the target.
struct Entry {
    const char* name;
    bool input, pass, targeted;
    bool entered;
    int status;  // afterwards; MOD1 when the grid was not entered and not the target
};
void PrintTo(const Entry& e, std::ostream* os) { *os << e.name; }
class Entries : public GridInput, public ::testing::WithParamInterface<Entry> {};

TEST_P(Entries, OnlyAnEnterableOrTargetedGridIsEntered) {
    const Entry& e = GetParam();
    open_page("R");
    bind("Onevent BEFORE_AREA Gosub H\nEnd\nH:\nPcolor = Pcolor + 1\nReturn\n");
    fill("abc");
    answers({bottom(ACK_FIN2)});
    start();
    s_mkv* zone = Pg[slot].zones[grid->t_nuz - 1].var;
    chav(0, zone, -1, e.input ? 1 : 0);
    chav(2, zone, -1, e.pass ? 1 : 0);
    setClientCurrentStatus(&state, ACK_MOD1, "test");
    state.p_stz = e.targeted ? grid->t_nuz : 0;
    state.p_stl = state.p_stc = 1;
    EXPECT_EQ(clientManageGrid(&state, 0), 1);
    EXPECT_EQ(request_log(rest()), e.entered ? "B1a" : "");
    EXPECT_EQ(Pcolor, e.entered ? 1 : 0) << "the before-zone event";
    EXPECT_EQ(static_cast<int>(state.p_cst), e.status);
    EXPECT_EQ(state.p_stz, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Grid, Entries,
    ::testing::Values(Entry{"Enterable", true, true, false, true, ACK_FIN2},
                      Entry{"PassedOverButTargeted", true, false, true, true, ACK_FIN2},
                      Entry{"PassedOverIsSkippedAsItIs", true, false, false, false, ACK_MOD1},
                      Entry{"DisplayOnlyTargetGoesOn", false, true, true, false, ACK_ZSV1},
                      Entry{"DisplayOnlyIsSkippedAsItIs", false, true, false, false, ACK_MOD1}),
    case_name);

// Where the input goes after a line: the status and target in, the line, column and status out.
struct LineEnd {
    const char* name;
    int status;
    int line;
    const char* target;  // a cell the status names ("" for none)
    int target_line;
    int out_line, out_column, out_status;
};
void PrintTo(const LineEnd& e, std::ostream* os) { *os << e.name; }
class LineEnds : public GridInput, public ::testing::WithParamInterface<LineEnd> {};

TEST_P(LineEnds, LineColumnAndStatus) {
    const LineEnd& e = GetParam();
    open_page("R");
    fill("abc");
    start();
    grid->t_lig = static_cast<int16_t>(e.line);
    grid->t_col = 2;
    setClientCurrentStatus(&state, e.status, "test");
    if (e.target[0] != 0) {
        std::snprintf(state.p_mis.text, sizeof state.p_mis.text, "%s", e.target);
        state.p_mis.line = static_cast<uint16_t>(e.target_line);
    }
    state.p_cat = clientGetCategoryStatus(&state);
    EXPECT_EQ(clientManageEndOfGridLine(&state, nullptr), 0);
    EXPECT_EQ(grid->t_lig, e.out_line);
    EXPECT_EQ(grid->t_col, e.out_column);
    EXPECT_EQ(static_cast<int>(state.p_cst), e.out_status);
}

INSTANTIATE_TEST_SUITE_P(
    Grid, LineEnds,
    ::testing::Values(
        LineEnd{"BackFromLineOneLeavesLineZero", ACK_ZPC2, 1, "", 0, 0, 1, ACK_ZPC2},
        LineEnd{"BackGoesToTheLastColumnAbove", ACK_ZPC2, 3, "", 0, 2, 2, ACK_ZPC2},
        LineEnd{"NextLine", ACK_ZSV1, 2, "", 0, 3, 1, ACK_ZSV1},
        LineEnd{"AbandonStaysOnTheLine", ACK_FIN2, 2, "", 0, 2, 1, ACK_FIN2},
        LineEnd{"LeaveToTheCellBecomesAMove", ACK_FIN1, 2, "", 0, 2, 1, ACK_NAV2},
        LineEnd{"ClickOnALineInUse", ACK_CLIC, 1, "Pta", 2, 2, 1, ACK_MOD1},
        LineEnd{"ClickOnTheExtraLineOpensIt", ACK_CLIC, 1, "Pta", 4, 4, 1, ACK_REPR},
        LineEnd{"ClickPastTheExtraLineIsDropped", ACK_CLIC, 1, "Pta", 6, 1, 1, ACK_ZSV1},
        LineEnd{"MoveIsKeptWherePointed", ACK_NAV2, 1, "Pta", 6, 6, 1, ACK_NAV2}),
    case_name);

// The bottom-line request, and the line and count the answer's data part carries.
struct Choice {
    const char* name;
    Bytes data;
    int line, column;  // of the target afterwards
};
void PrintTo(const Choice& c, std::ostream* os) { *os << c.name; }
class Choices : public GridInput, public ::testing::WithParamInterface<Choice> {};

TEST_P(Choices, DataPartGivesLineAndCount) {
    const Choice& c = GetParam();
    open_page("R");
    fill("abc");
    answers({bottom(ACK_SUBK, c.data, "Pta", 9)});
    start();
    grid->t_lig = 3;
    s_mis target{};
    EXPECT_EQ(clientGridGetBottomLineChoice(&state, &target), ACK_SUBK);
    EXPECT_EQ(hex(rest()), hex(bytes({'P', 0, 8, 14, 12, 'P', 't', 'a', 0, 0, 3})));
    EXPECT_EQ(target.line, c.line);
    EXPECT_EQ(target.column, c.column);
}

INSTANTIATE_TEST_SUITE_P(
    Grid, Choices,
    ::testing::Values(Choice{"NoData", {}, 9, 0}, Choice{"Line", lines(2), 2, 0},
                      Choice{"LineAndCount", lines(2, 5), 2, 5},
                      Choice{"ThreeBytesCarryNothing", bytes({0, 2, 0}), 9, 0},
                      Choice{"SixBytesCarryNothing", bytes({0, 2, 0, 5, 0, 1}), 9, 0}),
    case_name);

TEST_F(GridInput, AClickOnAnotherGridEndsWithTheJump) {
    open_page("R");
    fill("abc");
    answers({bottom(ACK_CLIC, {}, "Pua", 1)});
    start();
    EXPECT_EQ(clientManageGrid(&state, 0), 1);
    EXPECT_EQ(request_log(rest()), "B1a");
    EXPECT_EQ(static_cast<int>(state.p_cst), ACK_CLIC);
    EXPECT_NE(state.p_cat & SAUTZN, 0u);
    EXPECT_EQ(state.p_stz, Pg[slot].tables[1].t_nuz) << "the other grid is the target";
    EXPECT_EQ(grid->t_nls, 3);
}

TEST_F(GridInput, AFailedExchangeLeavesTheGrid) {
    open_page("R");
    fill("abc");
    answers({});
    start();
    EXPECT_EQ(clientManageGrid(&state, 0), 1);
    EXPECT_EQ(static_cast<int>(state.p_cst), ACK_FIN2);
    EXPECT_EQ(grid->t_nls, 3);
    Errtvl = 0;
}

// The refusal level of the page's events for the chosen operation: the control event refuses a
// cut, the after-zone and after-modification events only count their runs.
struct Authorization {
    const char* name;
    int status, mkstat;
    int level;
    int runs;  // control 1, after zone 10, after modification 100
};
void PrintTo(const Authorization& a, std::ostream* os) { *os << a.name; }
class Authorizations : public GridInput, public ::testing::WithParamInterface<Authorization> {};

TEST_P(Authorizations, LevelAndEventsRun) {
    const Authorization& a = GetParam();
    open_page("R");
    bind("Onevent CONTROL Gosub C\nOnevent AFTER_AREA Gosub A\nOnevent AFTER_CHANGE Gosub M\n"
         "End\nC:\nPcolor = Pcolor + 1\nIf Status = 68\nMkstat = 2\nEndif\nReturn\n"
         "A:\nPcolor = Pcolor + 10\nReturn\nM:\nPcolor = Pcolor + 100\nReturn\n");
    fill("abc");
    start();
    Pg[slot].entered = 1;
    setClientCurrentStatus(&state, a.status, "test");
    Vmkstat = static_cast<int16_t>(a.mkstat);
    EXPECT_EQ(clientGridGetAuthorizations(&state, nullptr), a.level);
    EXPECT_EQ(Pcolor, a.runs);
    EXPECT_EQ(Pg[slot].entered, a.runs >= 100 ? 0 : 1) << "cleared before the modification event";
}

INSTANTIATE_TEST_SUITE_P(
    Grid, Authorizations,
    ::testing::Values(Authorization{"DeleteAccepted", ACK_SULI, 0, 0, 111},
                      Authorization{"CutRefusedByControl", ACK_SUBK, 0, 2, 1},
                      Authorization{"MoveChangesNoLine", ACK_NAV2, 0, 0, 11},
                      Authorization{"ModifiedValueAsksForTheEvent", ACK_NAV2, 4, 0, 111},
                      Authorization{"VerdictAlreadyGiven", ACK_NAV2, 3, 3, 0},
                      Authorization{"RefusedDeleteRunsNothing", ACK_SULI, 1, 1, 0}),
    case_name);

// The grid statements' entries: a line deleted as the page's events allow, a line inserted.
TEST_F(GridInput, DeleteLineAsTheControlEventAllows) {
    open_page("R");
    for (const auto& [refuse, after] : {std::pair{0, "a,c"}, std::pair{1, "a,b,c"}}) {
        SCOPED_TRACE(refuse);
        bind(std::string("Onevent CONTROL Gosub H\nEnd\nH:\nMkstat = ") + std::to_string(refuse) +
             "\nReturn\n");
        fill("abc");
        Vstatus = 0;
        EXPECT_EQ(clientGridDeleteLine(grid, 2), ACK_ZSV1);
        EXPECT_EQ(Vstatus, ACK_ZSV1);
        EXPECT_EQ(items(), after);
    }
}

// A grid whose page is not loaded, or whose zone number names no zone, deletes nothing and says so
// with error 35.
TEST_F(GridInput, DeleteLineOfAGridWithoutItsPageIsError35) {
    open_page("R");
    fill("abc");
    mktbl detached = *grid;
    detached.page = 0;
    EXPECT_EQ(clientGridDeleteLine(&detached, 2), -35);
    EXPECT_EQ(Errtvl, 35);
    raz_err();
    detached = *grid;
    detached.t_nuz = 0;
    EXPECT_EQ(clientGridDeleteLine(&detached, 2), -35);
    raz_err();
    EXPECT_EQ(items(), "a,b,c");
}

TEST_F(GridInput, InsertLineMarksTheNewLineForInput) {
    open_page("R");
    fill("abc");
    s_mkv* item = grid->columns[0].var;
    chav(0, item, -1, 0);
    Vstatus = ACK_FIN2;
    EXPECT_EQ(clientGridInsertLine(grid, 2), ACK_ZPCD);
    EXPECT_EQ(items(), "a,.,b,c");
    const mkpg& p = Pg[slot];
    EXPECT_EQ(sp_div(p.maps, item, 1), 1);
    EXPECT_EQ(sp_div(p.maps, item, 2), 0);
    EXPECT_EQ(request_log(rest()), "A1+1");
}

// The mask input loop hands a grid zone to the grid input.
TEST_F(GridInput, MaskInputEntersTheGrid) {
    open_page("R");
    fill("abc");
    answers({bottom(ACK_FIN2)});
    picine(&state, &Pg[slot], 0);
    state.p_amp = Pg[slot].maps;
    EXPECT_EQ(inpmsk(&state), 0);
    EXPECT_EQ(request_log(rest()), "B1a");
    EXPECT_EQ(static_cast<int>(state.p_cst), ACK_FIN2);
}

}  // namespace
