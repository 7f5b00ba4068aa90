// The input box table: registering, finding and closing boxes, their masks, tabs, list windows
// and action maps, and the record of open boxes kept around a menu or an edit. The closes reach a
// client channel held by the test.
#include "ui/inputbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "interp/treatment.h"
#include "interp/uiservices.h"
#include "mask_page.h"
#include "support/case_name.h"
#include "ui/register.h"
#include "ui_channel.h"

namespace {

using namespace tvltest;

Bytes close_request(int box) { return frame(0, bytes({14, 20, box, 0, 0, 0, 0, 0})); }

class InputBoxes : public UiChannel {
protected:
    void SetUp() override {
        UiChannel::SetUp();
        former = get_ui_services();
        register_ui_services();
        std::fill(std::begin(Inpbox), std::end(Inpbox), box_entry{});
    }
    void TearDown() override {
        std::fill(std::begin(Inpbox), std::end(Inpbox), box_entry{});
        set_ui_services(former);
        UiChannel::TearDown();
    }
    // The names of the boxes in use, in entry order.
    static std::vector<std::string> names() {
        std::vector<std::string> out;
        for (int i = 1; i < BOX_ENTRIES; ++i)
            if (Inpbox[i].number != 0) out.emplace_back(Inpbox[i].name);
        return out;
    }
    const ui_services_ops* former = nullptr;
};

// ---- Registering and finding ------------------------------------------------------------------

TEST_F(InputBoxes, TheTwentySixthBoxIsRefusedAndTheTableIsKept) {
    for (int i = 1; i < BOX_ENTRIES; ++i)
        ASSERT_EQ(obifnot(("B" + std::to_string(i)).c_str(), 0, 0, 0, 1), i);
    box_entry before[BOX_ENTRIES];
    std::memcpy(before, Inpbox, sizeof before);
    EXPECT_EQ(obifnot("B26", 0, 0, 0, 1), -79);
    EXPECT_EQ(Errtvl, 79);
    EXPECT_STREQ(Errmes, "B26");
    EXPECT_EQ(std::memcmp(before, Inpbox, sizeof before), 0);
    EXPECT_EQ(rest(), Bytes{});
    raz_err();
    // A full table still takes a name it holds: the old box is closed first.
    EXPECT_EQ(obifnot("B7", 0, 0, 0, 2), 7);
    expect_sent(close_request(7));
    EXPECT_EQ(Inpbox[7].level, 2);
}

TEST_F(InputBoxes, ReRegisteringANameClosesItsBoxAndTakesTheFirstFreeEntry) {
    ASSERT_EQ(obifnot("A", 0, 0, 4, 1), 1);
    ASSERT_EQ(obifnot("B", 0, 0, 0, 1), 2);
    EXPECT_EQ(obifnot("A", 0, 0, 6, 3), 1);
    expect_sent(close_request(1));
    EXPECT_EQ(rest(), Bytes{});
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(Inpbox[1].masks[0], 6);
    EXPECT_EQ(Inpbox[1].level, 3);
    // A box number given is kept in place of the entry's index.
    EXPECT_EQ(obifnot("_ad1", 0, 9, 0, 1), 9);
    EXPECT_EQ(Inpbox[3].number, 9);
}

TEST_F(InputBoxes, ALongNameIsFoundOnlyUnderItsCutForm) {
    ASSERT_EQ(obifnot("ABCDEFGHIJKL", 0, 0, 0, 1), 1);
    EXPECT_STREQ(Inpbox[1].name, "ABCDEFGHIJ");
    EXPECT_EQ(finpob("ABCDEFGHIJ"), 1);
    EXPECT_EQ(ui_ops::finpob("ABCDEFGHIJ"), 1);
    EXPECT_EQ(finpob("ABCDEFGHIJKL"), -36);
    EXPECT_EQ(Errtvl, 36);
    EXPECT_STREQ(Errmes, "ABCDEFGHIJKL");
    raz_err();
    EXPECT_EQ(finpob("ABCDEFGHI"), -36);
}

TEST_F(InputBoxes, TheStatementEntriesRegisterAndAttachToRealBoxes) {
    const int box = ui_ops::obifnot("LIST", 2);
    ASSERT_EQ(box, 1);
    EXPECT_EQ(Inpbox[1].level, 2);
    EXPECT_EQ(Inpbox[1].masks[0], 0);
    s_wsl* lists[BOX_LISTS + 1];
    for (int i = 0; i <= BOX_LISTS; ++i) lists[i] = reinterpret_cast<s_wsl*>(0x1000 + 16 * i);
    for (int i = 0; i < BOX_LISTS; ++i) ASSERT_EQ(ui_ops::setboxlb(box, lists[i]), 0) << i;
    EXPECT_EQ(ui_ops::setboxlb(box, lists[BOX_LISTS]), -26);
    EXPECT_EQ(Errtvl, 26);
    EXPECT_EQ(ui_ops::getboxlb(box), lists[0]);
    EXPECT_EQ(getboxlb(box, BOX_LISTS), lists[BOX_LISTS - 1]);
    EXPECT_EQ(getboxlb(box, BOX_LISTS + 1), nullptr);
    EXPECT_EQ(getboxlb(box + 1, 1), nullptr);
}

// ---- Closing ----------------------------------------------------------------------------------

struct CloseCase {
    const char* name;
    std::function<int()> close;
    std::vector<int> closed;  // in the order the closes are sent
    std::vector<std::string> left;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class Closing : public InputBoxes, public testing::WithParamInterface<CloseCase> {};

// Boxes 1..4 at levels 1, 2, 3 and 2.
TEST_P(Closing, ClosesTheBoxesOfItsFilters) {
    const CloseCase& c = GetParam();
    const int levels[] = {1, 2, 3, 2};
    const char* box_names[] = {"A", "B", "C", "D"};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(obifnot(box_names[i], 0, 0, 10 + i, levels[i]), i + 1);
    EXPECT_EQ(c.close(), 0);
    Bytes expected;
    for (int box : c.closed) expected = expected + close_request(box);
    EXPECT_EQ(hex(rest()), hex(expected));
    EXPECT_EQ(names(), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, Closing,
    testing::Values(
        CloseCase{"AllBoxes", [] { return cl_box(0, 0, 0); }, {1, 2, 3, 4}, {}},
        CloseCase{"OneBoxAtAnyLevel", [] { return cl_box(0, 2, 0); }, {2}, {"A", "C", "D"}},
        CloseCase{"ExactlyOneLevel", [] { return cl_box(0, 0, 2); }, {2, 4}, {"A", "C"}},
        CloseCase{"BoxAndLevelMustBothMatch", [] { return cl_box(0, 2, 1); }, {},
                  {"A", "B", "C", "D"}},
        CloseCase{"EntryClosesTheLevelAndDeeperDeepestFirst",
                  [] { return ui_ops::cl_box(0, 0, 2); }, {3, 2, 4}, {"A"}},
        CloseCase{"EntryAtLevelZeroClosesAll", [] { return ui_ops::cl_box(0, 0, 0); },
                  {1, 2, 3, 4}, {}},
        CloseCase{"EntryWithABoxReachesOnlyIt", [] { return ui_ops::cl_box(0, 3, 0); }, {3},
                  {"A", "B", "D"}},
        // A Call's return closes what its level and the deeper ones made, and only that.
        CloseCase{"ReturnToLevelOneClosesTheDeeper", [] { return cloloc(2); }, {3, 2, 4},
                  {"A"}},
        CloseCase{"ReturnFromTheDeepestLevel", [] { return cloloc(3); }, {3}, {"A", "B", "D"}},
        CloseCase{"ReturnFromBelowTheDeepestClosesNone", [] { return cloloc(4); }, {},
                  {"A", "B", "C", "D"}}),
    CaseName{});

TEST_F(InputBoxes, ClosingDetachesTheMasksOfTheBox) {
    ASSERT_EQ(obifnot("A", 0, 0, 3, 1), 1);
    ASSERT_EQ(setboxon(1, 1, 4), 0);
    Pg[3].box = 1;
    Pg[4].box = 1;
    EXPECT_EQ(cl_box(0, 1, 0), 0);
    EXPECT_EQ(Pg[3].box, 0);
    EXPECT_EQ(Pg[4].box, 0);
    Pg[3] = mkpg{};
    Pg[4] = mkpg{};
}

int Released = 0;
int count_release(uint32_t) { return ++Released, 0; }

TEST_F(InputBoxes, ClosingReleasesTheGroupOfTheBox) {
    Released = 0;
    const uint32_t group = tvg_get(count_release, nullptr, tvg::MISC_BUFFERS, "box group");
    ASSERT_NE(group, 0u);
    ASSERT_EQ(obifnot("A", group, 0, 0, 1), 1);
    ASSERT_EQ(obifnot("B", 0, 0, 0, 1), 2);
    EXPECT_EQ(cl_box(0, 0, 1), 0);
    EXPECT_EQ(Released, 1);
}

// A box defined again under its name gives up the group of the box it replaces; a group the new
// box is registered with stays alive.
TEST_F(InputBoxes, ReRegisteringANameReleasesTheReplacedGroup) {
    const uint32_t first = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "first box");
    const uint32_t second = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "second box");
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    ASSERT_EQ(obifnot("A", first, 0, 0, 1), 1);
    ASSERT_EQ(obifnot("A", second, 0, 0, 1), 1);
    EXPECT_EQ(tvg_if(first), 0);
    EXPECT_NE(tvg_if(second), 0);
    ASSERT_EQ(obifnot("A", second, 0, 0, 1), 1);
    EXPECT_NE(tvg_if(second), 0);
    EXPECT_EQ(cl_box(0, 0, 0), 0);
    EXPECT_EQ(tvg_if(second), 0);
}

// Up to protocol version 1 a box's window masks have block windows of their own to close.
TEST_F(InputBoxes, OldClientsAlsoGetTheWindowMasksClosed) {
    use_version(1);
    ASSERT_EQ(obifnot("A", 0, 0, 0, 1), 1);
    Inpbox[1].window_masks[0] = 7;  // not loaded: its window number reads as 0
    EXPECT_EQ(cl_box(0, 1, 0), 0);
    // The box's close ends with the block close of window 1; the window mask's block close
    // follows.
    const Bytes tail = frame(0, bytes({14, 22, 0, 0, 0, 1, 1})) + frame(0, bytes({14, 22, 0, 0, 0, 0, 1}));
    const Bytes all = rest();
    ASSERT_GT(all.size(), tail.size());
    EXPECT_EQ(hex(Bytes(all.end() - static_cast<long>(tail.size()), all.end())), hex(tail));
    EXPECT_EQ(Inpbox[1].number, 0);
}

// ---- Masks and tabs ---------------------------------------------------------------------------

TEST_F(InputBoxes, MasksHavePositionsAndASecondMaskMakesTabOneCurrent) {
    ASSERT_EQ(obifnot("A", 0, 0, 5, 1), 1);
    EXPECT_EQ(Inpbox[1].tab, 0);
    struct Probe {
        int page;
        int position;
    };
    EXPECT_EQ(finong(1, 5), 0);
    EXPECT_EQ(finong(1, 9), 0);
    ASSERT_EQ(setboxon(1, 1, 6), 0);
    EXPECT_EQ(Inpbox[1].tab, 1);
    ASSERT_EQ(setboxon(1, 2, 7), 0);
    EXPECT_EQ(Inpbox[1].tab, 1);
    for (const Probe& p : {Probe{5, 0}, Probe{6, 1}, Probe{7, 2}, Probe{9, 0}, Probe{0, 0}})
        EXPECT_EQ(finong(1, p.page), p.position) << "page " << p.page;
    EXPECT_EQ(getboxon(1, 0), 5);
    EXPECT_EQ(getboxon(1, 2), 7);
    EXPECT_EQ(getboxon(1, BOX_MASKS), 0);
    EXPECT_EQ(getboxon(2, 0), 0);
    EXPECT_EQ(setboxon(1, BOX_MASKS, 8), -26);
    EXPECT_EQ(setboxon(2, 0, 8), -26);
}

TEST_F(InputBoxes, ActivationRecordsTheModeOfTheBox) {
    ASSERT_EQ(obifnot("A", 0, 0, 0, 1), 1);
    answer(bytes({0}));
    ASSERT_EQ(boxact(1, 0, ';'), 0);
    EXPECT_EQ(Inpbox[1].active, ';');
}

// ---- Action maps ------------------------------------------------------------------------------

TEST_F(InputBoxes, ActionMapsFollowTheMasksAndTheirSizes) {
    const uint32_t group = hand_page("P1");
    ASSERT_NE(group, 0u);
    Pg[1].map_size = 3;
    ASSERT_EQ(obifnot("A", 0, 0, 1, 1), 1);
    ASSERT_EQ(setboxon(1, 1, 2), 0);  // page 2 is not loaded: no map
    ASSERT_EQ(setboxon(1, 2, 1), 0);
    unsigned char* maps[BOX_MASKS];
    ASSERT_EQ(inipca(1, maps, -1, 1), 0);
    ASSERT_NE(maps[0], nullptr);
    EXPECT_EQ(Bytes(maps[0], maps[0] + 3), bytes({0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(maps[1], nullptr);
    ASSERT_NE(maps[2], nullptr);
    free_pca(1, maps);
    EXPECT_TRUE(std::all_of(maps, maps + BOX_MASKS, [](auto* m) { return m == nullptr; }));
    ASSERT_EQ(inipca(1, maps, 2, 0), 0);
    EXPECT_EQ(maps[0], nullptr);
    ASSERT_NE(maps[2], nullptr);
    EXPECT_EQ(Bytes(maps[2], maps[2] + 3), bytes({0, 0, 0}));
    free_pca(1, maps);
    drop_hand_page(group);
}

// ---- Around a menu or an edit -----------------------------------------------------------------

TEST_F(InputBoxes, PurgingReactivatesTheRecordedBoxesAndClosesTheNewOnes) {
    ASSERT_EQ(obifnot("KEPT", 0, 0, 0, 1), 1);
    ASSERT_EQ(obifnot("MAIN", 0, 0, 0, 0), 2);
    ASSERT_EQ(obifnot("QUIET", 0, 0, 0, 1), 3);
    setboxac(1, '9');
    const int record = ui_ops::fnxget();
    ASSERT_GT(record, 0);
    ASSERT_EQ(obifnot("NEW", 0, 0, 0, 2), 4);
    ASSERT_EQ(obifnot("NEWMAIN", 0, 0, 0, 0), 5);
    answer(bytes({0}));
    EXPECT_EQ(ui_ops::fnxpur(record), 0);
    // Box 1 gets its mode again, box 3 was never activated, box 4 is closed, the level-0 boxes
    // are left alone.
    expect_sent(frame(0, bytes({14, 60, 1, 0, 0, 0, 0, 0, 0})));
    expect_sent(close_request(4));
    EXPECT_EQ(rest(), Bytes{});
    EXPECT_EQ(names(), (std::vector<std::string>{"KEPT", "MAIN", "QUIET", "NEWMAIN"}));
    // The record serves every turn of the loop; menus left without a purge leave records
    // behind, which only push out the oldest.
    answer(bytes({0}));
    EXPECT_EQ(fnxpur(record), 0);
    int latest = 0;
    for (int i = 0; i < 40; ++i) latest = fnxget();
    EXPECT_EQ(latest, record + 40);
    answer(bytes({0}));
    EXPECT_EQ(fnxpur(latest - 31), 0);
    EXPECT_EQ(fnxpur(latest - 32), -26);
    EXPECT_EQ(Errtvl, 26);
    raz_err();
    EXPECT_EQ(fnxpur(latest + 1), -26);
    raz_err();
    EXPECT_EQ(fnxpur(0), -26);
}

}  // namespace
