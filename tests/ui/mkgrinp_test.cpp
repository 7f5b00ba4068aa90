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
#include "ui/mkgrbot.h"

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
};
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class Scenarios : public GridInput, public ::testing::WithParamInterface<Scenario> {};

TEST_P(Scenarios, RequestsStatusAndLines) {
    const Scenario& s = GetParam();
    open_page(s.options);
    if (s.events[0] != 0) bind(s.events);
    fill(s.start);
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
                 "B1a V1a E1a V1b E1b B2a V2a E2a V2a V2a V2b", ACK_FIN2, 3, "a,b,c", 16}),
    case_name);

}  // namespace
