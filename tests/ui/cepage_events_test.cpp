// Zone events steering the field cycle: event code compiled from a treatment in the page's
// folder and bound the way the treatment binds it (Onevent), the test playing the UI client.
#include "ui/cepage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "comm/channel.h"
#include "comm/request.h"
#include "comm/sysvar.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/signal.h"
#include "interp/keys.h"
#include "interp/treatment.h"
#include "interp/uiservices.h"
#include "store/driver.h"
#include "support/case_name.h"
#include "support/cells.h"
#include "support/channel_pair.h"
#include "support/channels.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"
#include "interp/run_root.h"
#include "ui/ceputi.h"
#include "ui/field_entry.h"
#include "ui/page_events.h"
#include "ui/identity.h"
#include "ui/mkges.h"
#include "ui/mkmaps.h"
#include "ui/register.h"
#include "ui/sapvars.h"
#include "ui/usertypes.h"
#include "ui/window.h"

namespace {

using namespace tvltest;

// The page of the mask FORM, opened afresh for each case on top of the engine that PageEvents
// starts. A case binds event code with bind, queues the client's answers, calls start to make a
// zone current, and then runs the field cycle on state_.
class FieldEvents : public PageEvents {
protected:
    FieldEvents() : PageEvents("field events") {}

    void SetUp() override {
        PageEvents::SetUp();
        // A failed assertion in the base SetUp only returns from that function, so without this
        // check the mask would be opened on a half-started engine.
        if (HasFatalFailure()) return;
        slot_ = build_and_open(FORM, "FORM");
        ASSERT_GT(slot_, 0);
        name_page(slot_, "P");
    }
    // Zones count from 1 while the page's array counts from 0: zone 4 is zones[3]. p_mkz and p_nuz
    // must name the same zone.
    void start(int mode, int zone) {
        picine(&state_, &Pg[slot_], mode);
        state_.p_mkz = &Pg[slot_].zones[zone - 1];
        state_.p_nuz = zone;
    }

    int slot_ = 0;
    stpg state_{};
};

struct EventCase {
    const char* name;
    const char* events;           // the treatment binding the events
    int zone;
    // Queued in order; left empty where the event code must keep the client from being asked.
    std::vector<Bytes> answers;
    int result;
    // Null skips the comparison, as for the text field.
    const char* kept;             // the variable afterwards
    int edits, values;            // edit requests (14/30) and values sent (17/70)
    int pcolor;                   // what the code left in pcolor
};
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class Events : public FieldEvents, public ::testing::WithParamInterface<EventCase> {};

// The answers are queued before the cycle starts because clientManageField reads them during the
// call, and the test has no second thread to play the client.
TEST_P(Events, SteerTheCycle) {
    const EventCase& c = GetParam();
    bind(c.events);
    tvltest::put(slot_, c.zone, "OLD");
    for (const Bytes& a : c.answers) answer(a);
    start(0, c.zone);
    EXPECT_EQ(clientManageField(&state_), c.result) << Errmes;
    if (c.kept != nullptr) {
        EXPECT_EQ(get(slot_, c.zone), c.kept);
    }
    // Read from the channel once, so that both counts below look at the same bytes.
    const Bytes sent = rest();
    EXPECT_EQ(count_requests(sent, 14, 30), c.edits);
    EXPECT_EQ(count_requests(sent, 17, 70), c.values);
    EXPECT_EQ(Pcolor, c.pcolor);
}

// In control_asks_the_same_field_again, the answer XX comes with code 1, so the handler sets
// Mkstat to 1 and the field is asked again; CD comes with code 4, leaves Mkstat alone and is kept,
// which makes two edit requests. In the text field case, control sets Pcolor to 1 and the
// after-zone code adds 10, giving 11; the reverse order would end at 1.
INSTANTIATE_TEST_SUITE_P(
    Table, Events,
    ::testing::Values(
        EventCase{"before_zone_stay_shows_nothing",
                  "Onevent BEFORE_AREA Gosub H\nEnd\nH:\nMkstat = 2\nReturn\n", 1, {}, 1,
                  "OLD", 0, 0, 0},
        EventCase{"before_zone_reset_shows_without_input",
                  "Onevent BEFORE_AREA Gosub H\nEnd\nH:\nMkstat = 1\nReturn\n", 1, {}, 1, "",
                  0, 1, 0},
        EventCase{"control_asks_the_same_field_again",
                  "Onevent CONTROL Gosub H\nEnd\nH:\nIf Status = 1\nMkstat = 1\nEndif\n"
                  "Return\n",
                  2, {answer_value("XX", 1), answer_value("CD", 4)}, 4, "CD", 2, 1, 0},
        EventCase{"back_puts_the_old_value_back",
                  "Onevent CONTROL Gosub H\nEnd\nH:\nMkstat = 1\nReturn\n", 2,
                  {answer_value("XX", 5)}, 5, "OLD", 1, 2, 0},
        EventCase{"text_field_runs_control_and_after_zone_without_validation",
                  "Onevent CONTROL Gosub C\nOnevent AFTER_AREA Gosub A\nEnd\nC:\nPcolor = 1\n"
                  "Return\nA:\nPcolor = Pcolor + 10\nReturn\n",
                  4, {answer_value(nullptr, 7, "Pad")}, 7, nullptr, 1, 2, 11}),
    case_name);

// Mkstat = 1 in a control normally asks the field again, but input copied from another mask has no
// user to ask. The cycle therefore ends with 7 and SRC is not kept.
TEST_F(FieldEvents, ControlFailureOnInputFromAnotherMaskEndsThePage) {
    mkpg request{};
    request.slot = static_cast<uint8_t>(build_and_open(COPY, "COPY"));
    ASSERT_GT(request.slot, 0);
    tvltest::put(request.slot, 1, "SRC");
    bind("Onevent CONTROL Gosub H\nEnd\nH:\nMkstat = 1\nReturn\n");
    tvltest::put(slot_, 1, "OLD");
    start(0, 1);
    // A mask class here makes the cycle take its value from that mask instead of the client.
    state_.p_imk = Pg[request.slot].cls;
    EXPECT_EQ(clientManageField(&state_), 7) << Errmes;
    EXPECT_EQ(get(slot_, 1), "OLD") << "a failed control keeps the old value";
    EXPECT_EQ(count_requests(rest(), 14, 30), 0) << "the client is never asked";
}

TEST_F(FieldEvents, InitialisationRunsOnlyWhenDueAndIsThenDone) {
    bind("Onevent INIT_AREA Gosub H\nEnd\nH:\nPcolor = Pcolor + 1\nReturn\n");
    s_mkv* z1 = Pg[slot_].zones[0].var;
    const mkpg& p = Pg[slot_];
    start(0, 1);
    tvl::result value{};
    // Map 1 holds the mark that an initialisation is due; here it is cleared for element 0.
    chav(1, z1, 0, 0);
    clientInitializeField(&state_, reinterpret_cast<res_u*>(&value), nullptr);
    EXPECT_EQ(Pcolor, 0) << "not due";
    chav(1, z1, 0, 1);
    clientInitializeField(&state_, reinterpret_cast<res_u*>(&value), nullptr);
    EXPECT_EQ(Pcolor, 1);
    // Map 1 starts map_size bytes after map 0. The run must clear the mark, or the next pass would
    // initialise the field again.
    EXPECT_EQ(sp_div(p.maps + p.map_size, z1, 0), 0) << "the initialisation is done";
    // With p_frl set, the code does not run even though the mark is due again, so Pcolor stays at
    // 1.
    state_.p_frl = 1;
    chav(1, z1, 0, 1);
    clientInitializeField(&state_, reinterpret_cast<res_u*>(&value), nullptr);
    EXPECT_EQ(Pcolor, 1) << "blocked";
    value.releaseGroup();
}

TEST_F(FieldEvents, NoActionFlagRunsNoEvent) {
    bind("Onevent CONTROL Gosub H\nEnd\nH:\nPcolor = Pcolor + 1\nReturn\n");
    tvl::result value{};
    start(0, 1);
    // The same bound code is tried with p_fkl at 1, then at 0; the second round shows that the
    // flag alone held it back.
    for (const auto& [no_action, runs] : {std::pair{1, 0}, std::pair{0, 1}}) {
        SCOPED_TRACE(no_action);
        // Reset each round, so that the count is this round's runs and not a running total.
        Pcolor = 0;
        state_.p_fkl = no_action;
        // Event 4 is the bound CONTROL. The result is 0 in both rounds because the handler touches
        // Pcolor and not the field's value.
        EXPECT_EQ(clientExecuteAction(&state_, reinterpret_cast<res_u*>(&value), 4, nullptr), 0);
        EXPECT_EQ(Pcolor, runs);
    }
    // An event without code runs nothing and reports no change.
    EXPECT_EQ(clientExecuteAction(&state_, reinterpret_cast<res_u*>(&value), 5, nullptr), 0);
    value.releaseGroup();
}

}  // namespace
