// The list and box requests of the statements: those the dialogue does not serve yet fail with
// error 4 naming them, so that no list looks shown or picked when it was not; the others reach
// the client as their requests.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "interp/uiservices.h"
#include "support/case_name.h"
#include "ui/register.h"
#include "ui/uireq.h"
#include "ui_channel.h"

namespace {

struct AbsentCase {
    const char* name;
    std::function<int()> call;
};
void PrintTo(const AbsentCase& c, std::ostream* os) { *os << c.name; }

class AbsentRequests : public ::testing::TestWithParam<AbsentCase> {
protected:
    void SetUp() override {
        former = get_ui_services();
        register_ui_services();
        raz_err();
    }
    void TearDown() override {
        set_ui_services(former);
        raz_err();
    }
    const ui_services_ops* former = nullptr;
};

TEST_P(AbsentRequests, RefusedWithItsName) {
    const AbsentCase& c = GetParam();
    EXPECT_EQ(c.call(), -4);
    EXPECT_EQ(Errtvl, 4);
    EXPECT_EQ(std::string(Errmes), c.name);
}

unsigned char Line[8] = {};

INSTANTIATE_TEST_SUITE_P(
    Lists, AbsentRequests,
    ::testing::Values(
        AbsentCase{"gtbtlb", [] { s_wsl* w = nullptr; return ui_ops::gtbtlb(1, "L", &w); }},
        AbsentCase{"rd_ans", [] { return ui_ops::rd_ans(); }},
        AbsentCase{"ldwsel", [] { int room = 8; return ui_ops::ldwsel(nullptr, 0, 0, nullptr, 0, Line, &room); }},
        AbsentCase{"winsel", [] { return ui_ops::winsel(nullptr); }},
        AbsentCase{"rzwsel", [] { return ui_ops::rzwsel(nullptr); }},
        AbsentCase{"gt_ltb", [] { return ui_ops::gt_ltb(nullptr, 0, Line); }},
        AbsentCase{"gt_llb", [] { return ui_ops::gt_llb(nullptr, 0, Line, 8); }},
        AbsentCase{"ld_lab", [] { return ui_ops::ld_lab(nullptr, Line, 1); }},
        AbsentCase{"ld_llb", [] { return ui_ops::ld_llb(nullptr, 0, Line); }}),
    tvltest::case_name);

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

const unsigned char Line_abc[3] = {'a', 'b', 'c'};

// An empty line block: its u16 length counts the count byte.
const unsigned char Empty_block[3] = {0, 1, 0};

INSTANTIATE_TEST_SUITE_P(
    Lists, ServedRequests,
    ::testing::Values(
        // The position request of a list, select and unselect from protocol version 2: the
        // identity, then the line's u16 length and its bytes.
        ServedCase{"gt_lls_select", [] { return ui_ops::gt_lls(&Box3, Line_abc, 3, 0, 1); }, {},
                   bytes({14, 46, 3, 0, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c'})},
        ServedCase{"gt_lls_unselect", [] { return ui_ops::gt_lls(&Box3, Line_abc, 1, 0, 0); }, {},
                   bytes({14, 49, 3, 0, 0, 0, 0, 0, 0, 1, 'a'})},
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
                   bytes({14, 1, 42, 3, 0, 0, 0, 0, 0, 1, 0, 3, 0, 1, 0})}),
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
