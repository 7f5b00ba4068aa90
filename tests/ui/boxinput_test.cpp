// The input of an input box over maskgen pages with the test playing the UI client: which
// group (screen, tab strip, button) the client is asked for after each answer, the final status
// and the current tab; the status kept when a left list is left and taken back by "-"; the
// action maps released on every return.
#include "ui/inputbox.h"
#include "ui/listwin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/sysvar.h"
#include "foundation/memgroup.h"
#include "interp/keys.h"
#include "interp/lboxstmt.h"
#include "interp/sysvar_start.h"
#include "support/case_name.h"
#include "ui/cepage.h"
#include "ui/field_entry.h"
#include "ui/inpmsk.h"
#include "ui/input_start.h"
#include "ui/opened_mask.h"
#include "ui/pageinput.h"
#include "ui/mkload.h"
#include "ui/sapvars.h"
#include "ui/uireq.h"
#include "store/build.h"
#include "store/grctx.h"
#include "support/scratch_program.h"

namespace {

using namespace tvltest;

// One zone per page; the prefixes the client gave them are P, Q and R.
std::string one_zone(const char* name, bool tab = false) {
    return std::string("mask ") + name + " " + name + "\nwindow 0 0 200 80\n" +
           (tab ? "tab 1 1 2 60\n" : "") + "zone Z1 306 10 1 8 2 1 edit 10 \"X:10X\"\n";
}
const char* const PAGES[] = {"PONE", "QTWO", "RTHR"};
const char* const PREFIXES[] = {"P", "Q", "R"};
// The identities of the box's tab strip and of its two buttons.
const char* const TAB_STRIP = "Tb";
const char* const BUTTONS[] = {"Ba", "Bb"};

// The client's Integer value (the tab strip's chosen tab), then its acknowledgement.
Bytes answer_integer(int value, int code, const char* field) {
    Bytes b = bytes({302 - 256, 4, (value >> 24) & 255, (value >> 16) & 255, (value >> 8) & 255,
                     value & 255, 0, 8, (code >> 8) & 255, code & 255});
    for (int i = 0; i < 4; ++i) b.push_back(i < static_cast<int>(std::strlen(field)) ? field[i] : 0);
    return b + bytes({0, 0});
}
// An acknowledgement on a field without a value.
Bytes ack(int code, const char* field) { return answer_value(nullptr, code, field); }

// The identity texts of the edit requests in the bytes, in order.
std::vector<std::string> asked(const Bytes& sent) {
    std::vector<std::string> out;
    for (size_t at = 0; at + 3 <= sent.size();) {
        const size_t length = static_cast<size_t>(sent[at + 1] << 8 | sent[at + 2]);
        const size_t body = at + 3;
        // The body: 14, 30, the identity's four text bytes and its line.
        if (length >= 8 && body + length <= sent.size() && sent[body] == 14 && sent[body + 1] == 30)
            out.emplace_back(reinterpret_cast<const char*>(&sent[body + 2]),
                             strnlen(reinterpret_cast<const char*>(&sent[body + 2]), 4));
        at = body + length;
    }
    return out;
}

class BoxInput : public OpenedMask {
protected:
    void SetUp() override {
        OpenedMask::SetUp();
        start_input_state();
        std::snprintf(list_.field.text, sizeof list_.field.text, "Lx");
    }
    void TearDown() override {
        cl_box(0, 0, 0);
        Vzonsui[0] = 0;
        Pcst = 0;
        PcstAfterLeftList = 0;
        OpenedMask::TearDown();
    }
    // A box named B of `pages` pages (the first its main page, the others its tabs) with the
    // two buttons or none; the box number.
    int make_box(int pages, bool buttons) {
        int box = 0;
        for (int i = 0; i < pages; ++i) {
            build(one_zone(PAGES[i]));
            const int slot = open(PAGES[i]);
            EXPECT_GT(slot, 0) << Errmes;
            name_page(slot, PREFIXES[i]);
            slots_[i] = slot;
            if (i == 0) {
                box = obifnot("B", 0, 0, slot, 1);
                std::snprintf(Pg[slot].tab.ident, sizeof Pg[slot].tab.ident, "%s", TAB_STRIP);
            } else {
                EXPECT_EQ(setboxon(box, i, slot), 0);
            }
        }
        for (int k = 0; k < 2; ++k) {
            ids_[k] = s_mis{};
            std::snprintf(ids_[k].text, sizeof ids_[k].text, "%s", BUTTONS[k]);
        }
        row_ = s_but{nullptr, nullptr, ids_, 2, 1, nullptr};
        if (buttons) {
            EXPECT_EQ(setboxib(box, &row_, 2), 0);
        }
        return box;
    }

    int slots_[3] = {};
    s_mis ids_[2] = {};
    s_but row_{};
    // A left list named Lx on the client, for a box to hold.
    s_wsl list_{};
};

// --- The group walk ---------------------------------------------------------------------------

struct WalkCase {
    const char* name;
    int pages;
    bool buttons;
    const char* zonsui;
    std::vector<Bytes> answers;
    std::vector<std::string> asked;  // the groups asked, in order
    int status;
    int tab;  // the box's current tab at the end
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

// Moving on through the three pages of a box to its tab strip, then the answers given.
std::vector<Bytes> to_the_strip(const std::vector<Bytes>& then) {
    std::vector<Bytes> all = {answer_value("AB", 1, "Paa"), answer_value("CD", 1, "Qaa"),
                              answer_value("EF", 1, "Raa")};
    all.insert(all.end(), then.begin(), then.end());
    return all;
}

class Walk : public BoxInput, public testing::WithParamInterface<WalkCase> {};

TEST_P(Walk, AnswersLeadFromGroupToGroup) {
    const WalkCase& c = GetParam();
    const int box = make_box(c.pages, c.buttons);
    ASSERT_GT(box, 0) << Errmes;
    std::snprintf(Vzonsui, sizeof Vzonsui, "%s", c.zonsui);
    for (const Bytes& a : c.answers) answer(a);
    unsigned char* maps[BOX_MASKS] = {};
    ASSERT_EQ(inipca(box, maps, -1, 1), 0);
    EXPECT_EQ(inpobj(box, 0, maps, 0), c.status) << Errmes;
    EXPECT_EQ(asked(rest()), c.asked);
    EXPECT_EQ(Vstatus, c.status);
    EXPECT_EQ(Inpbox[box].tab, c.tab);
    for (const unsigned char* m : maps) EXPECT_EQ(m, nullptr) << "the action maps are released";
    EXPECT_EQ(Vzonsui[0], 0);
    EXPECT_EQ(Cpg, nullptr) << "the current page is the input's only while it runs";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Walk,
    testing::Values(
        WalkCase{"one_page_validated", 1, false, "", {answer_value("AB", 4, "Paa")}, {"Paa"}, 4, 0},
        // One page: the buttons come next; the last button validates and ends the box.
        WalkCase{"one_page_then_its_buttons", 1, true, "",
                 {answer_value("AB", 1, "Paa"), ack(1, "Ba"), ack(4, "Bb")},
                 {"Paa", "Ba", "Bb"}, 4, 0},
        WalkCase{"abandon_on_a_button", 1, true, "", {answer_value("AB", 1, "Paa"), ack(7, "Ba")},
                 {"Paa", "Ba"}, 7, 0},
        // Validating the main page passes through the tab pages (nothing asked there) and ends
        // the box.
        WalkCase{"validated_on_the_main_page", 3, false, "", {answer_value("AB", 4, "Paa")},
                 {"Paa"}, 4, 1},
        // Moving on from the main page shows the current tab's page.
        WalkCase{"next_from_the_main_page_to_the_tab", 3, false, "",
                 {answer_value("AB", 1, "Paa"), answer_value("CD", 4, "Qaa")}, {"Paa", "Qaa"}, 4,
                 1},
        // Moving on from the last tab page reaches the tab strip; choosing the second tab there
        // (its number - 1 comes back as an Integer) shows that tab's page.
        WalkCase{"tab_strip_after_the_last_tab", 3, false, "",
                 to_the_strip({answer_integer(1, ACK_GONG, TAB_STRIP), answer_value("GH", 4, "Raa")}),
                 {"Paa", "Qaa", "Raa", "Tb", "Raa"}, 4, 2},
        WalkCase{"the_strip_chooses_the_first_tab", 3, false, "",
                 to_the_strip({answer_integer(0, ACK_GONG, TAB_STRIP), answer_value("GH", 4, "Qaa")}),
                 {"Paa", "Qaa", "Raa", "Tb", "Qaa"}, 4, 1},
        // "+" starts at the buttons; moving back from the first one reaches the tab strip, and
        // the tab chosen there shows its page.
        WalkCase{"plus_starts_at_the_buttons",
                 3,
                 true,
                 "+",
                 {ack(5, "Ba"), answer_integer(1, ACK_GONG, TAB_STRIP), answer_value("AB", 4, "Raa")},
                 {"Ba", "Tb", "Raa"},
                 4,
                 2},
        // Leaving the tab strip forward without choosing a tab goes to the buttons.
        WalkCase{"tab_strip_left_forward",
                 2,
                 true,
                 "+",
                 {ack(5, "Ba"), answer_integer(0, 1, TAB_STRIP), ack(7, "Ba")},
                 {"Ba", "Tb", "Ba"},
                 7,
                 1},
        // Without buttons "+" finds no row: the main page is next.
        WalkCase{"plus_without_buttons", 1, false, "+", {answer_value("AB", 4, "Paa")}, {"Paa"}, 4,
                 0},
        // A click on a field of a later tab page passes through the pages before it.
        WalkCase{"click_on_a_field_of_another_tab", 3, false, "",
                 {answer_value("AB", 20, "Raa"), answer_value("CD", 4, "Raa")}, {"Paa", "Raa"}, 4,
                 1},
        // zonsui naming a field of the main page starts there.
        WalkCase{"zonsui_names_a_field", 2, true, "Z1", {answer_value("AB", 7, "Paa")}, {"Paa"}, 7,
                 1},
        WalkCase{"back_from_the_main_page_to_the_buttons", 1, true, "",
                 {answer_value("AB", 5, "Paa"), ack(7, "Bb")}, {"Paa", "Bb"}, 7, 0}),
    case_name);

TEST_F(BoxInput, PageInputStopsAfterTheFirstScreenWithAMap) {
    const int box = make_box(3, true);
    ASSERT_GT(box, 0);
    unsigned char* maps[BOX_MASKS] = {};
    ASSERT_EQ(inipca(box, maps, 1, 1), 0);
    ASSERT_EQ(maps[0], nullptr);
    answer(answer_value("AB", 1, "Qaa"));
    EXPECT_EQ(inpobj(box, 0, maps, Pg[slots_[1]].cls), ACK_ZSV1);
    EXPECT_EQ(asked(rest()), std::vector<std::string>{"Qaa"});
    EXPECT_EQ(get(slots_[1], 1), "AB");
    EXPECT_EQ(maps[1], nullptr);
}

TEST_F(BoxInput, WithoutMapsEveryScreenTakesPart) {
    const int box = make_box(2, false);
    ASSERT_GT(box, 0);
    answer(answer_value("AB", 1, "Paa"));
    answer(answer_value("CD", 4, "Qaa"));
    EXPECT_EQ(inpobj(box, 0, nullptr, 0), 4);
    EXPECT_EQ(get(slots_[0], 1), "AB");
    EXPECT_EQ(get(slots_[1], 1), "CD");
}

// Screens without maps ask nothing: the tab strip is still asked, and a box with nothing to ask
// ends instead of going round for ever.
TEST_F(BoxInput, ScreensWithoutMapsAreSkipped) {
    const int box = make_box(2, false);
    ASSERT_GT(box, 0);
    unsigned char* maps[BOX_MASKS] = {};
    answer(answer_integer(0, ACK_FIN2, TAB_STRIP));
    EXPECT_EQ(inpobj(box, 0, maps, 0), ACK_FIN2);
    EXPECT_EQ(asked(rest()), std::vector<std::string>{TAB_STRIP});
}

TEST_F(BoxInput, WithoutATabStripTheButtonsFollowTheLastTab) {
    const int box = make_box(2, true);
    ASSERT_GT(box, 0);
    Pg[slots_[0]].tab.ident[0] = 0;
    answer(answer_value("AB", 1, "Paa"));
    answer(answer_value("CD", 1, "Qaa"));
    answer(ack(7, "Ba"));
    EXPECT_EQ(inpobj(box, 0, nullptr, 0), ACK_FIN2);
    EXPECT_EQ(asked(rest()), (std::vector<std::string>{"Paa", "Qaa", "Ba"}));
}

TEST_F(BoxInput, DisplayModeGoesThroughEveryPageAskingNothing) {
    const int box = make_box(3, true);
    ASSERT_GT(box, 0);
    std::snprintf(Vzonsui, sizeof Vzonsui, "+");
    EXPECT_EQ(inpobj(box, 1, nullptr, 0), ACK_ZSV1);
    EXPECT_TRUE(asked(rest()).empty());
    EXPECT_EQ(Vzonsui[0], 0);
}

TEST_F(BoxInput, ABoxWithNothingToAskEnds) {
    const int box = make_box(1, false);
    ASSERT_GT(box, 0);
    unsigned char* maps[BOX_MASKS] = {};
    EXPECT_EQ(inpobj(box, 0, maps, 0), ACK_ZSV1);
    EXPECT_TRUE(asked(rest()).empty());
}

// --- Leaving a left list and coming back ------------------------------------------------------

struct ReturnCase {
    const char* name;
    int kept;          // the status kept when the left list was left
    bool entered;      // every page of the box is entered
    int status;        // the box input's result
    int asked;         // edit requests sent
    int after_list;    // the status left for the next field request
};
void PrintTo(const ReturnCase& c, std::ostream* os) { *os << c.name; }

class Return : public BoxInput, public testing::WithParamInterface<ReturnCase> {};

TEST_P(Return, MinusTakesBackTheKeptStatus) {
    const ReturnCase& c = GetParam();
    const int box = make_box(2, false);
    ASSERT_GT(box, 0);
    Pg[slots_[0]].entered = Pg[slots_[1]].entered = c.entered ? 1 : 0;
    Pcst = c.kept;
    std::snprintf(Pist.text, sizeof Pist.text, "Lx");
    std::snprintf(Vzonsui, sizeof Vzonsui, "-");
    unsigned char* maps[BOX_MASKS] = {};
    ASSERT_EQ(inipca(box, maps, -1, 1), 0);
    EXPECT_EQ(inpobj(box, 0, maps, 0), c.status);
    EXPECT_EQ(Vstatus, c.status);
    EXPECT_EQ(Pcst, 0);
    EXPECT_EQ(Vzonsui[0], 0);
    EXPECT_EQ(static_cast<int>(asked(rest()).size()), c.asked);
    for (const unsigned char* m : maps) EXPECT_EQ(m, nullptr) << "released on the early return too";
    if (c.after_list != 0) {
        EXPECT_STREQ(PistAfterLeftList.text, "Lx");
        EXPECT_EQ(Pist.text[0], 0);
        EXPECT_EQ(PcstAfterLeftList, 0) << "the field cycle took it";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Return,
    testing::Values(
        // A status that validates nothing ends the box at once.
        ReturnCase{"abandoned_list_ends_the_box", ACK_FIN2, false, ACK_FIN2, 0, 0},
        // Validated with every page entered: nothing is left to enter.
        ReturnCase{"validated_with_every_page_entered", ACK_ZSV1, true, ACK_ZSV1, 0, 0},
        // Validated with a page still to enter: the screens run, the status goes to the field
        // cycle, which takes it on the first field instead of asking the client; validated, the
        // other page passes.
        ReturnCase{"validated_with_a_page_to_enter", 4, false, 4, 0, 4}),
    case_name);

TEST_F(BoxInput, LeavingALeftListKeepsTheStatusForTheNextBoxInput) {
    use_version(3);
    const int box = make_box(1, true);
    ASSERT_GT(box, 0);
    ASSERT_EQ(setboxlb(box, &list_), 0);
    // Back from the main page with a left list in the box: the list is the next group.
    answer(answer_value("AB", 5, "Paa"));
    EXPECT_EQ(inpobj(box, 0, nullptr, 0), ACK_LOUT);
    EXPECT_EQ(Vstatus, ACK_LOUT);
    EXPECT_EQ(Pcst, 5);
    EXPECT_STREQ(Pist.text, "Paa");
    std::snprintf(Vzonsui, sizeof Vzonsui, "-");
    EXPECT_EQ(inpobj(box, 0, nullptr, 0), 5) << "the kept status moves nothing forward: the box ends";
    EXPECT_EQ(Pcst, 0);
    EXPECT_EQ(asked(rest()), std::vector<std::string>{"Paa"});
}

TEST_F(BoxInput, BackFromTheMainPageReachesTheLeftListsThenTheButtons) {
    const int box = make_box(1, true);
    ASSERT_GT(box, 0);
    ASSERT_EQ(setboxlb(box, &list_), 0);
    answer(answer_value("AB", 5, "Paa"));
    answer(ack(7, "Bb"));
    EXPECT_EQ(inpobj(box, 0, nullptr, 0), ACK_FIN2);
    EXPECT_EQ(asked(rest()), (std::vector<std::string>{"Paa", "Bb"}))
        << "moving back, the button row is entered from its last button";
    EXPECT_EQ(Pcst, 0) << "up to protocol version 2 a left list keeps no status";
}

// Leaving the button row forward with a current left list goes to that list: its input runs on
// the list's field and the status it gives ends the box.
TEST_F(BoxInput, TheCurrentLeftListIsEnteredAfterTheButtons) {
    const int box = make_box(1, true);
    ASSERT_GT(box, 0);
    std::snprintf(list_.name, sizeof list_.name, "LST");
    ASSERT_EQ(setboxlb(box, &list_), 0);
    setlbcou("LST");
    std::snprintf(Vzonsui, sizeof Vzonsui, "+");
    answer(ack(1, "Ba"));
    answer(ack(1, "Bb"));
    answer(ack(7, "Lx"));
    EXPECT_EQ(inpobj(box, 0, nullptr, 0), ACK_FIN2);
    EXPECT_EQ(asked(rest()), (std::vector<std::string>{"Ba", "Bb", "Lx"}));
    char current[BOXCOU_LENGTH + 1] = {};
    getlbcou(current, sizeof current);
    EXPECT_STREQ(current, "LST");
    setlbcou(nullptr);
}

TEST_F(BoxInput, GroupNames) {
    EXPECT_STREQ(debugGetGroupName(0), "?");
    EXPECT_STREQ(debugGetGroupName(GRP_TABS), "GRPONG");
    EXPECT_STREQ(debugGetGroupName(GRP_LISTS), "GRPWSL");
    EXPECT_STREQ(debugGetGroupName(GRP_BUTTONS), "GRPBUT");
    EXPECT_STREQ(debugGetGroupName(4), "?");
}

TEST_F(BoxInput, TheTargetsMaskIsFoundAmongTheBoxsMasks) {
    const int box = make_box(3, false);
    ASSERT_GT(box, 0);
    stpg state{};
    const struct {
        const char* target;
        int position;
    } rows[] = {{"Paa", 1}, {"Raa", 3}, {"Qab", 2}, {"Xaa", 0}};
    for (const auto& r : rows) {
        std::snprintf(state.p_mis.text, sizeof state.p_mis.text, "%s", r.target);
        EXPECT_EQ(getong(box, &state), r.position) << r.target;
    }
}

// --- Defining a box ---------------------------------------------------------------------------

std::vector<std::string> Calls;
std::string hex32(uint32_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", n);
    return text;
}
std::string narrow(const char16_t* t) {
    std::string out;
    for (; t != nullptr && *t != 0; ++t) out += static_cast<char>(*t);
    return out;
}
int record_box(int window, int kind, int v, int a, int b, int c, int d) {
    Calls.push_back("crebox " + std::to_string(window) + " " + std::to_string(kind) + " " +
                    std::to_string(v) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
                    std::to_string(c) + " " + std::to_string(d));
    return 0;
}
int record_attach(uint32_t a, uint32_t b, int, int) {
    Calls.push_back("ratreq " + hex32(a) + " " + hex32(b));
    return 0;
}
int record_tab(uint32_t p, uint32_t b, const char16_t* text) {
    Calls.push_back("ou_ong " + hex32(p) + " " + hex32(b) + " " + narrow(text));
    return 'a' + static_cast<int>(b & 0xFF);
}
int record_title(int box, const char16_t* text) {
    Calls.push_back("boxtit " + std::to_string(box) + " " + narrow(text));
    return 0;
}
int record_button(uint32_t a, const char16_t*, const char16_t*, int) {
    Calls.push_back("crebut " + hex32(a));
    return 0;
}

class Definition : public BoxInput {
protected:
    // Three pages, the first with a tab strip, then the box defined over them with titles, two
    // buttons and one window mask.
    int define() {
        for (int i = 0; i < 3; ++i) {
            build(one_zone(PAGES[i], i == 0));
            slots_[i] = open(PAGES[i]);
            EXPECT_GT(slots_[i], 0) << Errmes;
            name_page(slots_[i], PREFIXES[i]);
        }
        uint8_t pages[BOX_MASKS] = {};
        for (int i = 0; i < 3; ++i) pages[i] = static_cast<uint8_t>(slots_[i]);
        pages[BOX_MASKS - 1] = static_cast<uint8_t>(slots_[2]);
        std::vector<char16_t> titles(3 * BUTTON_TEXT, 0);
        const char16_t* names[] = {u"Main", u"Second", u"Third"};
        for (int i = 0; i < 3; ++i)
            std::char_traits<char16_t>::copy(&titles[static_cast<size_t>(i) * BUTTON_TEXT], names[i],
                                             std::char_traits<char16_t>::length(names[i]));
        for (int k = 0; k < 2; ++k) std::snprintf(ids_[k].text, sizeof ids_[k].text, "?");
        std::vector<char16_t> labels(2 * BUTTON_TEXT, 0);
        row_ = s_but{labels.data(), labels.data(), ids_, 2, 4, nullptr};
        const int geometry[] = {1, 2, 30, 60};
        return confen("DEF", geometry, 0, 1, 0x0305, 3, 1, pages, titles.data(), &row_);
    }
    std::string prefix(int i) { return page_prefix(slots_[i]); }
    uint32_t first() const { return static_cast<uint32_t>(slots_[0]) << 16; }
};

TEST_F(Definition, OldClientsGetTheBoxItsTabsAndButtonsCreated) {
    use_version(1);
    const io_functions saved = ioFunction;
    ioFunction.crebox = record_box;
    ioFunction.ratreq = record_attach;
    ioFunction.ou_ong = record_tab;
    ioFunction.boxtit = record_title;
    ioFunction.crebut = record_button;
    Calls.clear();
    const int box = define();
    ioFunction = saved;
    ASSERT_EQ(box, 1) << Errmes;
    const std::vector<std::string> expected = {
        "crebox 1 5 3 1 2 30 60",
        "ratreq 1 " + hex32(first() | 0x1A00),
        "boxtit 1 Main",
        "ratreq 1 " + hex32(first() | 0x1B01),
        "ou_ong " + hex32(first() | 0x1B01) + " " + hex32(first() | 0x1C01) + " Second",
        "ratreq " + hex32(first() | 0x1C01) + " " + hex32(static_cast<uint32_t>(slots_[1]) << 16 | 0x1A00),
        "ou_ong " + hex32(first() | 0x1B01) + " " + hex32(first() | 0x1C02) + " Third",
        "ratreq " + hex32(first() | 0x1C02) + " " + hex32(static_cast<uint32_t>(slots_[2]) << 16 | 0x1A00),
        "crebut 11481",
        "ratreq 1 11481",
        "crebut 11482",
        "ratreq 1 11482"};
    EXPECT_EQ(Calls, expected);
    // Old clients: the main page's prefix is the box number alone; a tab page's is the tab
    // strip's text and the mark the client gave the tab.
    EXPECT_EQ(prefix(0), "\x01");
    EXPECT_EQ(prefix(1), "\x01#b");
    EXPECT_EQ(prefix(2), "\x01#c");
}

TEST_F(Definition, NewClientsGetNothingSentAndNumberedTabs) {
    use_version(2);
    iniCreateTable();
    const int box = define();
    ASSERT_EQ(box, 1) << Errmes;
    EXPECT_TRUE(rest().empty()) << "the box is in the client's own mask image";
    EXPECT_EQ(prefix(0), "\x01\x01");
    EXPECT_EQ(prefix(1), "\x01\x02");
    EXPECT_EQ(prefix(2), "\x01\x03");
    const box_entry& b = Inpbox[box];
    EXPECT_STREQ(b.name, "DEF");
    EXPECT_EQ(b.level, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(getboxon(box, i), slots_[i]);
        EXPECT_EQ(Pg[slots_[i]].box, box);
    }
    EXPECT_EQ(getboxon(box, 3), 0);
    EXPECT_EQ(b.tab, 1);
    EXPECT_EQ(b.buttons, &row_);
    EXPECT_EQ(b.button_count, 2);
    EXPECT_EQ(ids_[1].text[0], box) << "the buttons are placed";
    EXPECT_EQ(b.window_masks[0], slots_[2]) << "taken from the last element of the page array";
    EXPECT_EQ(b.window_masks[1], 0);
}

TEST_F(Definition, AFullTableRefusesTheBox) {
    for (int i = 1; i < BOX_ENTRIES; ++i)
        ASSERT_GT(obifnot(("X" + std::to_string(i)).c_str(), 0, 0, 0, 1), 0);
    uint8_t pages[BOX_MASKS] = {};
    const int geometry[] = {0, 0, 10, 10};
    EXPECT_EQ(confen("DEF", geometry, 0, 1, 5, 0, 0, pages, nullptr, nullptr), -79);
    EXPECT_LT(confen("DEF", geometry, 0, 1, 5, BOX_MASKS + 1, 0, pages, nullptr, nullptr), 0)
        << "more masks than a box holds";
}

// --- Reading a button clause ------------------------------------------------------------------

struct ClauseCase {
    const char* name;
    std::vector<std::string> labels;
    std::vector<std::string> seconds;  // empty: no second-text list
    std::vector<int> numbers;
    int result;
    std::vector<std::string> helps;  // the second texts read back
    int unit;
};
void PrintTo(const ClauseCase& c, std::ostream* os) { *os << c.name; }

class Clause : public BoxInput, public testing::WithParamInterface<ClauseCase> {};

// A chain of string cells (or integer cells): the first cell, 0 for none.
int chain(grctx* p, const std::vector<std::string>& texts) {
    int next = 0;
    for (auto t = texts.rbegin(); t != texts.rend(); ++t)
        next = stfexp(p, 306, stfstr(p, t->c_str()), 0, 0, 0, next);
    return next;
}
int chain(grctx* p, const std::vector<int>& values) {
    int next = 0;
    for (auto v = values.rbegin(); v != values.rend(); ++v)
        next = stfexp(p, 302, stfint(p, *v), 0, 0, 0, next);
    return next;
}
std::string text_at(const char16_t* texts, int i) {
    return narrow(texts + static_cast<size_t>(i) * BUTTON_TEXT);
}

TEST_P(Clause, ListsBecomeTheRow) {
    const ClauseCase& c = GetParam();
    scratch_program sp("button clause");
    ASSERT_NE(sp.program, nullptr);
    grctx* p = sp.program;
    const int label_cells = chain(p, c.labels), second_cells = chain(p, c.seconds),
              number_cells = chain(p, c.numbers);
    const int with = c.seconds.empty() ? 0 : stfexp(p, 94, 0, second_cells, 0, 0, 0);
    const int group_of_labels = stfexp(p, 0, 0, label_cells, 0, 0, 0);
    ASSERT_EQ(stfexp(p, 0, 0, number_cells, 0, 0, 0), group_of_labels + 1);
    const int clause = stfexp(p, 142, group_of_labels, with, second_cells, 0, 0);
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "buttons");
    ASSERT_NE(group, 0u);
    s_but* row = &row_;
    EXPECT_EQ(getbut(group, &row, p, clause), c.result) << Errmes;
    if (c.result <= 0) {
        EXPECT_EQ(row, nullptr);
    } else {
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->count, c.result);
        EXPECT_EQ(row->unit, c.unit) << "the longest label";
        for (int i = 0; i < c.result; ++i) {
            EXPECT_EQ(text_at(row->labels, i), c.labels[static_cast<size_t>(i)]);
            EXPECT_EQ(text_at(row->helps, i), c.helps[static_cast<size_t>(i)]);
            EXPECT_EQ(row->numbers[i], c.numbers[static_cast<size_t>(i)]);
        }
    }
    tvg_free(group);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Clause,
    testing::Values(
        ClauseCase{"labels_second_texts_and_numbers", {"OK", "Cancel"}, {"Save it"}, {7, 9}, 2,
                   {"Save it", ""}, 6},
        ClauseCase{"no_second_texts", {"Yes", "No", "Maybe"}, {}, {1, 2, 3}, 3, {"", "", ""}, 5},
        ClauseCase{"no_labels_no_row", {}, {"Help"}, {1}, 0, {}, 0}),
    case_name);

TEST_F(BoxInput, OnlyAButtonClauseGivesARow) {
    scratch_program sp("not a clause");
    ASSERT_NE(sp.program, nullptr);
    const int cell = stfexp(sp.program, 0, 0, 0, 0, 0, 0);
    s_but* row = &row_;
    EXPECT_EQ(getbut(0, &row, sp.program, cell), -26);
    EXPECT_EQ(row, nullptr);
}

}  // namespace
