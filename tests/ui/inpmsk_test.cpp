// The mask input loop over a maskgen page with the test playing the UI client: where the loop
// goes on the client's answers and when the page counts as entered; the function keys' context
// menu, a label set, the placing of a button bar and the walk over its buttons.
#include "ui/inpmsk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "comm/sysvar.h"
#include "eval/deflist.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "interp/keys.h"
#include "interp/sysvar_start.h"
#include "support/case_name.h"
#include "support/trace_file.h"
#include "ui/cepage.h"
#include "ui/ceputi.h"
#include "ui/field_entry.h"
#include "ui/inputbox.h"
#include "ui/labels.h"
#include "ui/mkfield.h"
#include "ui/mkgrid.h"
#include "ui/opened_mask.h"
#include "ui/pageinput.h"
#include "ui/sapvars.h"
#include "ui/uireq.h"
#include "values/varan.h"

namespace {

using namespace tvltest;

// Zones after sorting: 1 Z1, 2 Z2, 3 Z3.
const char* const THREE = R"(mask THREE TRE
window 0 0 200 80
zone Z1 306 10 1 8 2 1 edit 10 "X:10X"
zone Z2 306 10 1 16 2 2 edit 10 "X:10X"
zone Z3 306 10 1 24 2 3 edit 10 "X:10X"
)";

// The request that clears the client's context menu, as a frame.
const Bytes CLEAR_MENU = bytes({0x00, 0x00, 0x10, 0x0E, 0x01, 0x5E, 0x40, 0x00, 0x00, 0x00, 0x02,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00});

// The size is compared first because all.end() minus a longer tail would point before the start of
// the buffer.
bool ends_with(const Bytes& all, const Bytes& tail) {
    return all.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(), all.end() - static_cast<long>(tail.size()));
}

// Opens the three-zone mask on a real page slot and resets the input globals, which outlive a
// test, so that a case does not start with the status or current page of the one before.
class MaskInput : public OpenedMask {
protected:
    void SetUp() override {
        OpenedMask::SetUp();
        // The static runs the system variable start-up once per process; each later test only
        // checks its result again.
        static const int variables = initTovrelSysVar();
        ASSERT_EQ(variables, 0);
        slot_ = build_and_open(THREE, "THREE");
        ASSERT_GT(slot_, 0);
        name_page(slot_, "P");
        Vzonsui[0] = 0;
        Vmkstat = 0;
        Vstatus = 0;
        Cpg = nullptr;
        // The group of the input's event tables, as the interpreter's start-up makes it.
        if (Grpact == 0 || tvg_if(Grpact) == 0)
            Grpact = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "Event");
        ASSERT_NE(Grpact, 0u);
    }
    void TearDown() override {
        Vzonsui[0] = 0;
        OpenedMask::TearDown();
    }
    // A reference into the page table, so a test reads the entered flag as the loop left it.
    mkpg& page() { return Pg[slot_]; }
    // Starts an input of the page and runs the loop over it.
    int enter(int mode = 0) {
        // picine prepares the state for the page and mode, and p_amp then gets the page's action
        // maps before the loop runs. Mode 0 asks the client for values; mode 1 only displays.
        picine(&state_, &page(), mode);
        state_.p_amp = page().maps;
        return inpmsk(&state_);
    }

    int slot_ = 0;
    stpg state_{};
};

// --- Where the loop goes, and the entered flag ---------------------------------------------

struct LoopCase {
    const char* name;
    // Used up in order, one per edit request; the third text is the identity of the field that
    // answers, Paa for the first zone.
    std::vector<Bytes> answers;
    int asked;            // edit requests sent
    uint32_t status;      // the last status
    int entered;
    // Expected content of Z1 afterwards, which tells a stored answer from a dropped one.
    const char* z1;
};
// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class Loop : public MaskInput, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(Loop, AnswersMoveTheInputAndDecideWhetherThePageIsEntered) {
    const LoopCase& c = GetParam();
    // The old value makes a dropped answer visible: going back from the first zone leaves OLD,
    // although the client sent AB.
    tvltest::put(slot_, 1, "OLD");
    // The loop runs to its end inside enter(), so the answers have to be queued before it starts.
    for (const Bytes& a : c.answers) answer(a);
    EXPECT_EQ(enter(), 0) << Errmes;
    const Bytes sent = rest();
    EXPECT_EQ(count_requests(sent, 14, 30), c.asked);
    EXPECT_EQ(state_.p_cst, c.status);
    EXPECT_EQ(page().entered, c.entered);
    EXPECT_EQ(get(slot_, 1), c.z1);
    EXPECT_TRUE(ends_with(sent, CLEAR_MENU)) << "the context menu is cleared at the end";
}

// Code 1 goes on, 4 validates the page, 5 goes back and 7 abandons. In back_then_forward_again Z1
// takes AB, Z2 answers 5, Z1 is asked again and takes XY, and Z2 ends with 4: four requests, last
// status 4, page entered. Running past the last zone with 1 also counts as entered.
INSTANTIATE_TEST_SUITE_P(
    Table, Loop,
    ::testing::Values(
        LoopCase{"past_the_last_zone",
                 {answer_value("AB", 1, "Paa"), answer_value("CD", 1, "Pab"),
                  answer_value("EF", 1, "Pac")},
                 3, 1, 1, "AB"},
        LoopCase{"page_validated_on_the_second_zone",
                 {answer_value("AB", 1, "Paa"), answer_value("CD", 4, "Pab")}, 2, 4, 1, "AB"},
        LoopCase{"back_from_the_first_zone",
                 {answer_value("AB", 5, "Paa")}, 1, 5, 0, "OLD"},
        LoopCase{"back_then_forward_again",
                 {answer_value("AB", 1, "Paa"), answer_value("CD", 5, "Pab"),
                  answer_value("XY", 1, "Paa"), answer_value("CD", 4, "Pab")},
                 4, 4, 1, "XY"},
        LoopCase{"abandon", {answer_value("AB", 1, "Paa"), answer_value("CD", 7, "Pab")}, 2, 7, 0,
                 "AB"}),
    case_name);

// No answer is queued, since display mode must send no edit request at all.
TEST_F(MaskInput, DisplayModeNeverMarksThePageEntered) {
    EXPECT_EQ(enter(1), 0) << Errmes;
    EXPECT_EQ(count_requests(rest(), 14, 30), 0);
    EXPECT_EQ(page().entered, 0);
}

TEST_F(MaskInput, JumpGoesToTheNextZoneUnlessThePageWasEntered) {
    const std::filesystem::path trace = trace_into(root_->path() / "trace", tvl::log::UI);
    for (const int entered : {0, 1}) {
        SCOPED_TRACE(entered);
        // The trace file keeps growing over both turns, so each turn searches only the text
        // written after this length.
        const size_t before = trace_text(trace).size();
        page().entered = static_cast<uint8_t>(entered);
        // A click on Z3 from Z1, then Z3 validates the page.
        answer(answer_value("AB", 20, "Pac"));
        // The first answer carries Z3's identity although Z1 was asked, so this second one must
        // meet the request for Z3. Two requests in all show that Z2 was never offered to the user.
        answer(answer_value("EF", 4, "Pac"));
        EXPECT_EQ(enter(), 0) << Errmes;
        EXPECT_EQ(count_requests(rest(), 14, 30), 2) << "Z2 is passed over";
        const std::string text = trace_text(trace).substr(before);
        // On a page not yet entered the loop still starts on zone 2, but sends no edit request for
        // it; on an entered page it goes straight to zone 3.
        EXPECT_EQ(text.find("*** Loop start on zone: 2") != std::string::npos, entered == 0)
            << text;
        EXPECT_NE(text.find("inpmsk  (pc->p_stz == pc->p_nuz)"), std::string::npos);
        EXPECT_EQ(page().entered, 1);
        EXPECT_EQ(get(slot_, 3), "EF");
    }
}

TEST_F(MaskInput, DefinitionListsComeBackAndTheLookupStampMoves) {
    // Lists 0 and 5 are copied before the input and compared afterwards, because the loop has to
    // leave both as it found them.
    int32_t classes[DEF_ENTRIES + 1] = {}, masks[DEF_ENTRIES + 1] = {};
    get_def(0, classes, DEF_ENTRIES);
    get_def(5, masks, DEF_ENTRIES);
    const int stamp = Var_optim;
    // Code 7 ends the loop on the first zone, so even an abandoned input must restore the lists
    // and release its event table.
    answer(answer_value("AB", 7, "Paa"));
    EXPECT_EQ(enter(), 0) << Errmes;
    int32_t after[DEF_ENTRIES + 1] = {};
    get_def(0, after, DEF_ENTRIES);
    EXPECT_EQ(std::vector<int32_t>(after, after + DEF_ENTRIES),
              std::vector<int32_t>(classes, classes + DEF_ENTRIES));
    // The buffer is cleared so that entries of list 0 cannot pass for entries of list 5.
    std::fill(std::begin(after), std::end(after), 0);
    get_def(5, after, DEF_ENTRIES);
    EXPECT_EQ(std::vector<int32_t>(after, after + DEF_ENTRIES),
              std::vector<int32_t>(masks, masks + DEF_ENTRIES));
    EXPECT_NE(static_cast<int>(Var_optim), stamp);
    EXPECT_EQ(state_.p_evt, nullptr) << "the event table is released";
}

// --- Context menu and label sets ------------------------------------------------------------

TEST_F(MaskInput, ContextMenuListsTheLabelledKeys) {
    // Without actions nothing but the clearing frame is sent.
    envpopup(nullptr);
    expect_sent(CLEAR_MENU);
    s_act actions{};
    // Keys 129 and 131 labelled, 130 bound without a label.
    for (const auto& [entry, label] : {std::pair{2, u"Save"}, std::pair{3, u""},
                                       std::pair{4, u"Quit"}}) {
        actions.keys[entry].group = 1;
        // copy writes no terminator; the label ends properly because actions was zero-initialised.
        std::u16string(label).copy(actions.keys[entry].label, 58);
    }
    envpopup(&actions);
    // The key number is the entry plus 127: entry 2 goes out as 0x81 and entry 4 as 0x83. Entry 3
    // has a group but an empty label, so no frame is sent for it.
    expect_sent(bytes({0x01, 0x00, 0x14, 0x0E, 0x01, 0x5E, 0x58, 0x04, 0x81, 0x00, 0x06, 0x00,
                       0x04, 'S', 'a', 'v', 'e', 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}) +
                bytes({0x02, 0x00, 0x14, 0x0E, 0x01, 0x5E, 0x18, 0x04, 0x83, 0x00, 0x06, 0x00,
                       0x04, 'Q', 'u', 'i', 't', 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}));
    EXPECT_EQ(rest(), Bytes{});
}

TEST_F(MaskInput, LabelSetSendsItsHeaderThenItsItems) {
    libel set;
    set.count = 2;
    set.codes = u"ab";
    // texts[0] repeats the codes and the labels start at index 1, in the order of the codes.
    set.texts = {u"ab", u"One", u"Two"};
    ASSERT_EQ(lib_load(3, nullptr, &set), 0);
    // The returned code is the letter times 256 plus the number: 'S' is 0x53 and 12 is 0x0C,
    // giving 0x530C. The header frame carries the code, the count and "ab"; one frame per label
    // follows, numbered from 1.
    EXPECT_EQ(envjlb(3, "S12"), 0x530C);
    expect_sent(bytes({0x00, 0x00, 0x0E, 0x0E, 0x01, 0x24, 0x00, 0x00, 0x53, 0x0C, 0x02, 0x00,
                       0x04, 0x00, 0x02, 'a', 'b'}) +
                bytes({0x00, 0x00, 0x0E, 0x0E, 0x42, 0x00, 0x00, 0x53, 0x0C, 0x01, 0x00, 0x05,
                       0x00, 0x03, 'O', 'n', 'e'}) +
                bytes({0x00, 0x00, 0x0E, 0x0E, 0x42, 0x00, 0x00, 0x53, 0x0C, 0x02, 0x00, 0x05,
                       0x00, 0x03, 'T', 'w', 'o'}));
    // A text without a letter counts as L, so "40" gives 'L' * 256 + 40.
    struct row {
        const char* text;
        int code;
    } rows[] = {{"A7", 'A' * 256 + 7}, {"40", 'L' * 256 + 40}};
    for (const row& r : rows) {
        EXPECT_EQ(envjlb(3, r.text), r.code) << r.text;
        // Drops the frames just sent, since this loop checks only the codes.
        rest();
    }
}

// The client asks for the context menu (50): it is sent and the request repeated; an old client
// gets it before every exchange.
TEST_F(MaskInput, ContextMenuGoesWithTheExchange) {
    s_mis field{};
    std::strcpy(field.text, "Paa");
    char request[64];
    const int length = clientBuildEditFieldRequest(request, sizeof request, &field);
    ASSERT_GT(length, 0);
    // Both exchanges send the same request bytes, so what was sent can be compared frame by frame.
    const auto ask = [&] {
        unsigned char reply[256] = {};
        return clientExecuteRequest(&state_, reinterpret_cast<unsigned char*>(request), length,
                                    nullptr, &field, reply, sizeof reply);
    };
    picine(&state_, &page(), 0);
    answer(answer_value(nullptr, 50, "Paa"));
    answer(answer_value(nullptr, 1, "Paa"));
    EXPECT_EQ(ask(), 1) << Errmes;
    const Bytes sent = rest();
    // Three bytes go out in front of the request, so the first edit frame is that much longer than
    // the built request.
    const size_t edit_length = 3 + static_cast<size_t>(length);
    ASSERT_GE(sent.size(), edit_length);
    const Bytes edit(sent.begin(), sent.begin() + static_cast<long>(edit_length));
    // Edit, menu, then the same edit again. The 50 is handled inside the exchange: the caller sees
    // only the final 1.
    EXPECT_EQ(hex(sent), hex(edit + CLEAR_MENU + edit));

    // A version 1 client does not ask for the menu, so here it goes out before the single edit
    // request.
    use_version(1);
    // No value, then an acknowledgement of one length byte: code 1.
    answer(bytes({0, 0, 2, 0, 1}));
    EXPECT_EQ(ask(), 1) << Errmes;
    EXPECT_EQ(hex(rest()), hex(CLEAR_MENU + edit));
}

// --- Button bar -------------------------------------------------------------------------------

struct placed {
    uint32_t id;
    int width, line, margin;
};
// The hooks are plain functions without a context argument, so they record here; SetUp empties it
// for each case.
std::vector<placed> Placed;
int record_button(uint32_t id, const char16_t*, const char16_t*, int width) {
    Placed.push_back({id, width, 0, 0});
    return 0;
}
int record_place(uint32_t, uint32_t id, int line, int margin) {
    // Only the button created last can be placed, so setbut has to create and place each one in
    // turn. A placement out of turn leaves zeros, which the margin and line checks then show.
    if (!Placed.empty() && Placed.back().id == id) {
        Placed.back().line = line;
        Placed.back().margin = margin;
    }
    // The code follows the number of buttons created: 'a' for the first, 'b' for the second.
    return 'a' + static_cast<int>(Placed.size()) - 1;
}

struct BarCase {
    const char* name;
    int count, unit, width;
    int button_width;
    // One margin per button, so the length is also the number of buttons expected.
    std::vector<int> margins;
};
void PrintTo(const BarCase& c, std::ostream* os) { *os << c.name; }

// The hook table is shared by the whole process, so it is saved before two entries are replaced
// and put back afterwards.
class Bar : public ::testing::TestWithParam<BarCase> {
protected:
    void SetUp() override {
        saved_ = ioFunction;
        ioFunction.crebut = record_button;
        ioFunction.ratreq = record_place;
        Placed.clear();
    }
    void TearDown() override { ioFunction = saved_; }
    io_functions saved_{};
};

TEST_P(Bar, ButtonsShareTheWidth) {
    const BarCase& c = GetParam();
    // At least one element is allocated, so that the data pointers stay usable when the case has
    // no buttons.
    std::vector<char16_t> texts(static_cast<size_t>(std::max(c.count, 1)) * BUTTON_TEXT, 0);
    std::vector<s_mis> ids(static_cast<size_t>(std::max(c.count, 1)));
    s_but buttons{texts.data(), texts.data(), ids.data(), c.count, c.unit, nullptr};
    const int geometry[] = {0, 0, 100, c.width};
    setbut(2, geometry, &buttons);
    ASSERT_EQ(Placed.size(), c.margins.size());
    for (size_t k = 0; k < Placed.size(); ++k) {
        SCOPED_TRACE(k);
        // The page number fills the high half and the buttons count up from 0x1481, so the first
        // button of page 2 has 0x21481.
        EXPECT_EQ(Placed[k].id, 2u * 65536 + 0x1480 + k + 1);
        EXPECT_EQ(Placed[k].width, c.button_width);
        EXPECT_EQ(Placed[k].line, 84);
        EXPECT_EQ(Placed[k].margin, c.margins[k]);
        // The identity starts with the page number given to setbut, and its second character is
        // what the placing hook returned. inpbut uses these identities when it walks the buttons.
        EXPECT_EQ(ids[k].text[0], 2);
        EXPECT_EQ(ids[k].text[1], static_cast<char>('a' + k)) << "the client's position code";
    }
}

// Width W, n buttons of nominal width g = 3 units: spare h = (W - n g) / n, widening l = (h / 4) 2,
// margin (W - n (g + l) - (h - l)(n - 1)) / 2, each next button g + h further.
INSTANTIATE_TEST_SUITE_P(
    Table, Bar,
    ::testing::Values(
        // h = 40 / 2 = 20, l = 10: margin (100 - 80 - 10) / 2 = 5, steps of 30 + 20.
        BarCase{"room_to_spare", 2, 10, 100, 40, {5, 55}},
        // h = 0: no widening, no margin.
        BarCase{"exact_fit", 4, 5, 60, 15, {0, 15, 30, 45}},
        // Too narrow: g = 50 / 3 = 16, h = 50 % 3 = 2, then 0.
        BarCase{"too_narrow", 3, 10, 50, 16, {1, 17, 33}},
        // h = 42 / 3 = 14, l = 6: margin (60 - 36 - 8 * 2) / 2 = 4, steps of 6 + 14.
        BarCase{"widened", 3, 2, 60, 12, {4, 24, 44}},
        BarCase{"no_buttons", 0, 10, 100, 0, {}}),
    case_name);

TEST_F(MaskInput, ButtonWalkFollowsTheAnswers) {
    // The identities are filled in by hand, as setbut is not called here; the answers below name
    // the buttons by them.
    std::vector<s_mis> ids(3);
    for (int k = 0; k < 3; ++k) {
        ids[static_cast<size_t>(k)].text[0] = 'P';
        ids[static_cast<size_t>(k)].text[1] = static_cast<char>('a' + k);
    }
    s_but buttons{nullptr, nullptr, ids.data(), 3, 1, nullptr};
    picine(&state_, &page(), 0);
    // On button 1 the next one, on 2 keep the status (still next), on 3 back, on 2 the page ends.
    answer(answer_value(nullptr, 1, "Paa"));
    answer(answer_value(nullptr, 34, "Pab"));
    answer(answer_value(nullptr, 5, "Pac"));
    answer(answer_value(nullptr, 4, "Pab"));
    // Starts on button 1 and goes 1, 2, 3, 2, hence four requests. The 34 on button 2 leaves the
    // earlier 1 in force, so the walk still moves on to button 3.
    EXPECT_EQ(inpbut(&state_, &buttons, 3), 0) << Errmes;
    EXPECT_EQ(count_requests(rest(), 14, 30), 4);
    EXPECT_EQ(state_.p_cst, 4u);
    EXPECT_EQ(state_.p_fvs, 1) << "a validated end passes the next input through";
    EXPECT_EQ(state_.p_mkz, nullptr);
}

}  // namespace
