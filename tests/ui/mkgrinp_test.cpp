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
}

INSTANTIATE_TEST_SUITE_P(
    Grid, Scenarios,
    ::testing::Values(
        Scenario{"CopyTwoLinesThenPasteThemAfterTheLast", "R", "abcd", "",
                 {bottom(ACK_CPBF, lines(2, 2)), bottom(ACK_RCBF, lines(5)),
                  cell(nullptr, ACK_FIN2, "Pta", 5)},
                 "B1a B2a A4+2 V5a V5b V6a V6b V5a E5a V5a V5a V5b", ACK_FIN2, 6, "a,b,c,d,b,c"}),
    case_name);

}  // namespace
