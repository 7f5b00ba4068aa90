// The list and box requests of the statements reach the client as their requests; the list
// entries refuse a missing list.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "interp/lboxstmt.h"
#include "interp/uiservices.h"
#include "support/case_name.h"
#include "ui/register.h"
#include "ui/uireq.h"
#include "ui_channel.h"

namespace {

using namespace tvltest;

// The entries the dialogue serves: each one the statements make reaches the client as its
// request.
struct ServedCase {
    const char* name;
    std::function<int()> call;
    Bytes ack;   // what the client answers first
    Bytes body;  // the request the client reads
};
void PrintTo(const ServedCase& c, std::ostream* os) { *os << c.name; }

class ServedRequests : public UiChannel, public ::testing::WithParamInterface<ServedCase> {
protected:
    void SetUp() override {
        UiChannel::SetUp();
        former = get_ui_services();
        register_ui_services();
    }
    void TearDown() override {
        set_ui_services(former);
        UiChannel::TearDown();
    }
    const ui_services_ops* former = nullptr;
};

TEST_P(ServedRequests, ReachTheClient) {
    const ServedCase& c = GetParam();
    answer(c.ack);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(Errtvl, 0) << Errmes;
    expect_sent(frame(0, c.body));
    EXPECT_EQ(rest(), Bytes{});
}

s_mis Box3 = window_identity(3);
unsigned char Line[8] = {};

// A list window of box 3 with flags.
s_wsl* list_of_box3(int flags) {
    static s_wsl w{};
    w = s_wsl{};
    w.field = Box3;
    w.flags = flags;
    return &w;
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, ServedRequests,
    ::testing::Values(
        ServedCase{"boxtit", [] { return ui_ops::boxtit(3, u"T"); }, {},
                   bytes({14, 51, 3, 0, 0, 0, 0, 0}) + str("T")},
        ServedCase{"boxact", [] { return ui_ops::boxact(3, 0, 57); }, bytes({0}),
                   bytes({14, 60, 3, 0, 0, 0, 0, 0, 0})},
        ServedCase{"setlbtit", [] { return ui_ops::setlbtit(&Box3, u"T"); }, {},
                   bytes({14, 51, 3, 0, 0, 0, 0, 0}) + str("T")}),
    case_name);

// An empty line block: its u16 length counts the count byte.
const unsigned char Empty_block[3] = {0, 1, 0};

INSTANTIATE_TEST_SUITE_P(
    Lists, ServedRequests,
    ::testing::Values(
        ServedCase{"crelis", [] { return ui_ops::crelis(0x12101, 2, 0x105, 97); }, {},
                   bytes({14, 1, 33, 0, 1, 0x21, 1, 0, 2, 1, 5, 97})},
        // The width field counts four units per character.
        ServedCase{"crecls_text", [] { return ui_ops::crecls(0x12101, 1, u"T", 46, 5); }, {},
                   bytes({14, 1, 34, 0, 1, 0x21, 1, 1, 0, 20, 0, 46}) + str("T")},
        // Dates and times get the width field 32 whatever width is asked; the type code goes as
        // its low byte.
        ServedCase{"crecls_date_300", [] { return ui_ops::crecls(0x12101, 2, u"D", 300, 9); }, {},
                   bytes({14, 1, 34, 0, 1, 0x21, 1, 2, 0, 32, 0, 300 & 255}) + str("D")},
        ServedCase{"crecls_date_305", [] { return ui_ops::crecls(0x12101, 2, u"D", 305, 1); }, {},
                   bytes({14, 1, 34, 0, 1, 0x21, 1, 2, 0, 32, 0, 305 & 255}) + str("D")},
        ServedCase{"crecls_time_307", [] { return ui_ops::crecls(0x12101, 2, u"D", 307, 40); }, {},
                   bytes({14, 1, 34, 0, 1, 0x21, 1, 2, 0, 32, 0, 307 & 255}) + str("D")},
        ServedCase{"crecls_306_by_width", [] { return ui_ops::crecls(0x12101, 2, u"D", 306, 3); }, {},
                   bytes({14, 1, 34, 0, 1, 0x21, 1, 2, 0, 12, 0, 306 & 255}) + str("D")},
        ServedCase{"crearb", [] { return ui_ops::crearb(0x12901, 3, 4, 69); }, {},
                   bytes({14, 1, 41, 0, 1, 0x29, 1, 0, 3, 0, 4, 69})},
        // The counted block goes as it is: its length and bytes.
        ServedCase{"crecar", [] { return ui_ops::crecar(0x12901, 1, Empty_block); }, {},
                   bytes({14, 1, 42, 0, 1, 0x29, 1, 1, 0, 1, 0})},
        // The identity, the column, then the data with its own length in front.
        ServedCase{"ouclar", [] { return ui_ops::ouclar(&Box3, 1, Empty_block, 3); }, {},
                   bytes({14, 1, 42, 3, 0, 0, 0, 0, 0, 1, 0, 3, 0, 1, 0})},
        // Positioning: the identity, then the line's data with its length.
        ServedCase{"gt_lls_select", [] { return ui_ops::gt_lls(&Box3, Empty_block, 3, 0, 1); }, {},
                   bytes({14, 46, 3, 0, 0, 0, 0, 0, 0, 3, 0, 1, 0})},
        ServedCase{"gt_lls_unselect", [] { return ui_ops::gt_lls(&Box3, Empty_block, 2, 0, 0); }, {},
                   bytes({14, 49, 3, 0, 0, 0, 0, 0, 0, 2, 0, 1})},
        ServedCase{"rzwsel", [] { return ui_ops::rzwsel(list_of_box3(0)); }, {},
                   bytes({14, 45, 3, 0, 0, 0, 0, 0})}),
    case_name);

TEST_F(ServedRequests, BlocksThatDoNotFitARequestAreRefused) {
    static unsigned char big[3000] = {0x0B, 0xB6};  // 2998 bytes announced
    EXPECT_EQ(ui_ops::crecar(0x12901, 1, big), -26);
    EXPECT_EQ(ui_ops::ouclar(&Box3, 1, big, sizeof big), -26);
    EXPECT_EQ(ui_ops::ouclar(&Box3, 1, big, -1), -26);
    EXPECT_EQ(rest(), Bytes{});
}

// The arguments the box creation slot was last called with.
std::vector<int> Slot_arguments;

// The function byte of the clear and position requests: the tree forms for a flagged list (clear)
// or a tree-flag list (position), and for every list from version 2.
struct ListFormCase {
    const char* name;
    int version;
    int flags;
    int clear, select, unselect;
};

class ListForms : public ServedRequests {};

TEST_F(ListForms, FollowTheFlagsAndTheVersion) {
    const ListFormCase cases[] = {
        {"v1_plain", 1, 0, 39, 40, 41},
        {"v1_left", 1, 2, 45, 40, 41},
        {"v1_tree", 1, 1, 45, 46, 49},
        {"v2_plain", 2, 0, 45, 46, 49},
    };
    for (const ListFormCase& c : cases) {
        SCOPED_TRACE(c.name);
        use_version(c.version);
        s_wsl* w = list_of_box3(c.flags);
        ASSERT_EQ(ui_ops::rzwsel(w), 0);
        ASSERT_EQ(ui_ops::gt_lls(&w->field, Empty_block, 3, c.flags, 1), 0);
        ASSERT_EQ(ui_ops::gt_lls(&w->field, Empty_block, 3, c.flags, 0), 0);
        const Bytes got = rest();
        // Each request: the frame header (3), 14, then the function byte.
        ASSERT_GT(got.size(), 4u);
        EXPECT_EQ(got[4], c.clear);
        const size_t clear = 3 + ((got[1] << 8) | got[2]);
        ASSERT_GT(got.size(), clear + 4);
        EXPECT_EQ(got[clear + 4], c.select);
        const size_t select = clear + 3 + ((got[clear + 1] << 8) | got[clear + 2]);
        ASSERT_GT(got.size(), select + 4);
        EXPECT_EQ(got[select + 4], c.unselect);
    }
}

TEST_F(ServedRequests, APositionIsCutToOneRequest) {
    static unsigned char data[3000] = {};
    ASSERT_EQ(ui_ops::gt_lls(&Box3, data, sizeof data, 0, 1), 0);
    const Bytes got = rest();
    ASSERT_GE(got.size(), 3u);
    const int body = got[1] << 8 | got[2];
    EXPECT_EQ(static_cast<int>(got.size()), 3 + body);
    EXPECT_LE(body, 1500);
    // The data's own length field says what was kept.
    const int kept = got[3 + 8] << 8 | got[3 + 9];
    EXPECT_EQ(body, 10 + kept);
}

TEST_F(ServedRequests, TheCreationAnswerIsTheClientsByte) {
    ASSERT_EQ(ui_ops::crelis(0x12101, 2, 0x105, 97), 0);
    answer(bytes({0xC5}));
    EXPECT_EQ(ui_ops::rd_ans(), 0xC5);
    expect_sent(frame(0, bytes({14, 1, 33, 0, 1, 0x21, 1, 0, 2, 1, 5, 97})));
    // A client that closed its channel: the read fails, no byte is made up.
    ::shutdown(client, SHUT_WR);
    EXPECT_LT(ui_ops::rd_ans(), 0);
}

TEST_F(ServedRequests, ListEntriesRefuseAMissingList) {
    int room = 8;
    EXPECT_EQ(ui_ops::ldwsel(nullptr, 0, 0, nullptr, 0, Line, &room), -26);
    EXPECT_EQ(ui_ops::winsel(nullptr), -26);
    EXPECT_EQ(ui_ops::rzwsel(nullptr), -26);
    EXPECT_EQ(ui_ops::gt_llb(nullptr, 0, Line, 8), -26);
    EXPECT_EQ(ui_ops::ld_lab(nullptr, Line, 1), -26);
    EXPECT_EQ(ui_ops::ld_llb(nullptr, 0, Line), -26);
    s_wsl* found = list_of_box3(0);
    EXPECT_EQ(ui_ops::gtbtlb(3, "L", &found), 0);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(rest(), Bytes{});
}

TEST_F(ServedRequests, BoxCreationGoesThroughItsBuilderSlot) {
    // From protocol version 2 the slot sends nothing.
    iniCreateTable();
    EXPECT_EQ(ui_ops::crebox(3, 7, 14, 2, 5), 0);
    EXPECT_EQ(rest(), Bytes{});
    // The slot gets the box as window, the kind, the style and the position.
    ioFunction.crebox = [](int w, int k, int v, int a, int b, int c, int d) {
        Slot_arguments = {w, k, v, a, b, c, d};
        return 0;
    };
    EXPECT_EQ(ui_ops::crebox(3, 7, 14, 2, 5), 0);
    EXPECT_EQ(Slot_arguments, (std::vector<int>{3, 7, 14, 2, 5, 0, 0}));
    iniIoFunctions();
}

TEST_F(ServedRequests, WindowOpeningCarriesItsKindNameAndContentBlock) {
    EXPECT_EQ(ui_ops::winouv(&Box3, "&CHOOSE", u"", u"", u"T"), 0);
    const Bytes body = bytes({14, 1, 87, 3, 0, 0, 0, 0, 0}) +
                                str("&CHOOSE") + str("") + str("");
    expect_sent(frame(0, body) + be32(1) + text_bytes("T"));
}

}  // namespace
