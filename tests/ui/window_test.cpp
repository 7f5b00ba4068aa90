/*
 * Checks the stack of active windows, the requests that open, title, activate and close windows,
 * and the message and error boxes. Cfen holds window numbers, the most recent first, and its first
 * 0 ends the stack. The request tests hold the client end of a channel: they queue an answer
 * before a call that waits for one, make the call, then compare the bytes sent; an empty rest()
 * shows that no further request went out. Cfen, Vmkstat and Errtvl are globals, so tests set or
 * clear them before the call they check.
 */
#include "ui/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/catalogue.h"
#include "foundation/designation.h"
#include "foundation/log.h"
#include "support/case_name.h"
#include "support/catalogue_file.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "ui/dataentry.h"
#include "ui/register.h"
#include "ui_channel.h"

namespace {

using namespace tvltest;

// A 0 slot ends the stack, so window 0 cannot be represented and anything behind a gap is not
// reported.
std::vector<int> stack_of() {
    std::vector<int> out;
    for (int i = 0; i < WINDOW_STACK && Cfen[i] != 0; ++i) out.push_back(Cfen[i]);
    return out;
}

// --- The window stack -------------------------------------------------------------------------

struct StackCase {
    const char* name;
    std::vector<int> before;
    std::function<void()> change;
    std::vector<int> after;
};
void PrintTo(const StackCase& c, std::ostream* os) { *os << c.name; }

class WindowStack : public ::testing::TestWithParam<StackCase> {
protected:
    void TearDown() override { std::fill(std::begin(Cfen), std::end(Cfen), 0); }
};

TEST_P(WindowStack, KeepsEachWindowOnceMostRecentFirst) {
    const StackCase& c = GetParam();
    std::fill(std::begin(Cfen), std::end(Cfen), 0);
    std::copy(c.before.begin(), c.before.end(), Cfen);
    c.change();
    EXPECT_EQ(stack_of(), c.after);
    EXPECT_EQ(Cfen[WINDOW_STACK - 1], 0);
}

// fenact puts its window in front and closes the gap it left: 3, 2, 1 becomes 1, 3, 2 after
// fenact(1). fendac removes one window and keeps the order of the rest; a number that is absent
// changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Moves, WindowStack,
    ::testing::Values(
        StackCase{"FirstOnEmpty", {}, [] { fenact(4); }, {4}},
        StackCase{"NewOnTop", {3, 2, 1}, [] { fenact(4); }, {4, 3, 2, 1}},
        StackCase{"PresentMovesToFront", {3, 2, 1}, [] { fenact(1); }, {1, 3, 2}},
        StackCase{"MiddleMovesToFront", {3, 2, 1}, [] { fenact(2); }, {2, 3, 1}},
        StackCase{"CurrentStays", {3, 2, 1}, [] { fenact(3); }, {3, 2, 1}},
        StackCase{"LeaveMiddle", {3, 2, 1}, [] { fendac(2); }, {3, 1}},
        StackCase{"LeaveCurrent", {3, 2, 1}, [] { fendac(3); }, {2, 1}},
        StackCase{"LeaveAbsent", {3, 2, 1}, [] { fendac(9); }, {3, 2, 1}}),
    case_name);

TEST(WindowStackFull, HundredthActivationDropsTheOldest) {
    std::fill(std::begin(Cfen), std::end(Cfen), 0);
    for (int w = 1; w <= 99; ++w) fenact(w);
    // Slots 0 to 98 now hold 99 down to 1. The next activation shifts them by one: 1 falls off the
    // end, 2 moves to slot 98, and slot 99 remains the end mark.
    EXPECT_EQ(Cfen[98], 1);
    fenact(100);
    EXPECT_EQ(Cfen[0], 100);
    EXPECT_EQ(Cfen[98], 2);
    EXPECT_EQ(Cfen[99], 0);
    EXPECT_EQ(stack_of().size(), 99u);
    // A window of a full stack comes to the front without a duplicate.
    fenact(50);
    EXPECT_EQ(Cfen[0], 50);
    EXPECT_EQ(std::count(Cfen, Cfen + WINDOW_STACK, 50), 1);
    EXPECT_EQ(Cfen[99], 0);
    std::fill(std::begin(Cfen), std::end(Cfen), 0);
}

// --- Requests ---------------------------------------------------------------------------------

class WindowRequests : public UiChannel {};

struct ActivationCase {
    const char* name;
    int version;
    int value;
    int mode;
    Bytes body;                // after the header
    std::vector<int> stack;    // after, from a stack holding 2
};
void PrintTo(const ActivationCase& c, std::ostream* os) { *os << c.name; }

class BoxActivation : public UiChannel, public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(BoxActivation, SendsTheModeByteAndWaitsForTheAcknowledgement) {
    const ActivationCase& c = GetParam();
    use_version(c.version);
    Cfen[0] = 2;
    answer(bytes({0}));  // the acknowledgement byte boxaff waits for
    EXPECT_EQ(boxact(7, c.value, c.mode), 0);
    expect_sent(frame(0, c.body));
    EXPECT_EQ(rest(), Bytes{});
    EXPECT_EQ(stack_of(), c.stack);
}

// The mode byte follows the six identity bytes. In these rows it is the mode's distance from '9'
// in ASCII: ':' gives 1, ';' 2, '<' 3 and '=' 4, but value 5 with '=' gives 8. Modes ':' and '<'
// leave window 2 alone on the stack; the others put 7 in front.
INSTANTIATE_TEST_SUITE_P(
    Modes, BoxActivation,
    ::testing::Values(
        ActivationCase{"ValueFiveActivates", 2, 5, '=', bytes({14, 60, 7, 0, 0, 0, 0, 0, 8}), {7, 2}},
        ActivationCase{"ValueOneKeepsModeFour", 2, 1, '=', bytes({14, 60, 7, 0, 0, 0, 0, 0, 4}), {7, 2}},
        ActivationCase{"RedisplayLeavesTheStack", 2, 0, '<', bytes({14, 60, 7, 0, 0, 0, 0, 0, 3}), {2}},
        ActivationCase{"SelectionBox", 2, 0, '9', bytes({14, 60, 7, 0, 0, 0, 0, 0, 0}), {7, 2}},
        ActivationCase{"ModeColonLeaves", 2, 0, ':', bytes({14, 60, 7, 0, 0, 0, 0, 0, 1}), {2}},
        ActivationCase{"ModeSemicolonActivates", 2, 0, ';', bytes({14, 60, 7, 0, 0, 0, 0, 0, 2}), {7, 2}},
        // Up to version 1 the current window follows, and the identity stays compact.
        ActivationCase{"VersionOneAddsTheCurrentWindow", 1, 0, '9',
                       bytes({14, 60, 7, 0, 0, 0, 0, 0, 0, 2}), {7, 2}}),
    case_name);

TEST_F(WindowRequests, ActivationReportsSuccessWhenTheAcknowledgementFails) {
    // Without a channel neither the request nor its acknowledgement can pass, yet boxact returns 0
    // and window 3 still becomes the current one.
    close(client);
    client = server_fd = -1;
    EXPECT_EQ(boxact(3, 0, '9'), 0);
    EXPECT_EQ(Cfen[0], 3);
}

TEST_F(WindowRequests, CloseOfAWindowNotOnTheStackStillSendsTheRequest) {
    Cfen[0] = 2;
    EXPECT_EQ(fenfer(5), 0);
    expect_sent(frame(0, bytes({14, 20, 5, 0, 0, 0, 0, 0})));
    EXPECT_EQ(rest(), Bytes{});
    EXPECT_EQ(stack_of(), std::vector<int>{2});

    // Two things differ from the first close: the version is 1, and window 5 is on the stack below
    // 2. A 14/22 request naming 5 now follows the close, and 5 leaves the stack.
    use_version(1);
    Cfen[1] = 5;
    EXPECT_EQ(fenfer(5), 0);
    expect_sent(frame(0, bytes({14, 20, 5, 0, 0, 0, 0, 0})) +
                            frame(0, bytes({14, 22, 0, 0, 0, 5, 1})));
    EXPECT_EQ(stack_of(), std::vector<int>{2});
}

TEST_F(WindowRequests, TitleFunctionByVersionWithTheCompactIdentity) {
    const Bytes title = str("Main");
    EXPECT_EQ(boxtit(1, u"Main"), 0);
    expect_sent(frame(0, bytes({14, 51, 1, 0, 0, 0, 0, 0}) + title));
    use_version(1);
    EXPECT_EQ(boxtit(1, u"Main"), 0);
    expect_sent(frame(0, bytes({14, 50, 1, 0, 0, 0, 0, 0}) + title));
}

TEST_F(WindowRequests, ChosenIdentityFollowsTheVersion) {
    s_mis field{};
    // The identity is the byte 1 followed by zeros. Version 1 gets it as a counted string, whose
    // count 3 is one byte plus 2; version 2 gets six fixed bytes. Unlike boxtit, setlbtit uses
    // function 51 at version 1 too.
    field.text[0] = 1;
    use_version(1);
    EXPECT_EQ(setlbtit(&field, u"T"), 0);
    expect_sent(frame(0, bytes({14, 51, 0, 3, 0, 1, 1}) + str("T")));
    use_version(2);
    EXPECT_EQ(setlbstl(&field, u"S"), 0);
    expect_sent(frame(0, bytes({14, 52, 1, 0, 0, 0, 0, 0}) + str("S")));
}

TEST_F(WindowRequests, WindowOpeningSendsNothingAtVersionOne) {
    use_version(1);
    s_mis field = window_identity(3);
    EXPECT_EQ(winouv(&field, u"N", u"", u"", u"content"), 0);
    EXPECT_EQ(rest(), Bytes{});
}

TEST_F(WindowRequests, WindowContentIsOneBlockCutOnACharacterBoundary) {
    s_mis field = window_identity(3);
    EXPECT_EQ(winouv(&field, u"N", u"A", u"", u"hi"), 0);
    const Bytes body = bytes({14, 1, 87, 3, 0, 0, 0, 0, 0}) + str("N") + str("A") + str("");
    expect_sent(frame(0, body) + be32(2) + text_bytes("hi"));
    EXPECT_EQ(rest(), Bytes{});

    // 1,500 single bytes then a two-byte character: the character does not fit in 1,501 bytes.
    std::u16string content(1500, u'x');
    content += u'\u00e9';
    content += u"yy";
    EXPECT_EQ(winouv(&field, u"N", u"A", u"", content.c_str()), 0);
    // The length is the 3-byte frame header, the body, the 4-byte count and 1,500 bytes of
    // content. Nothing may remain after it: the accented character and the two letters behind it
    // are dropped, not sent in a second block.
    const Bytes got = sent(body.size() + 3 + 4 + 1500);
    EXPECT_EQ(Bytes(got.begin() + 3 + body.size(), got.begin() + 3 + body.size() + 4), be32(1500));
    EXPECT_EQ(rest(), Bytes{});
}

// --- The message box and the error display ----------------------------------------------------

class MessageBox : public UiChannel {
protected:
    // The client answers with an Integer value and a plain acknowledgement (code 4).
    void answer_value(int value) {
        answer(bytes({46, 0}) + be32(static_cast<uint32_t>(value)) + bytes({0, 2, 0, 4}));
    }
};

TEST_F(MessageBox, RequestCarriesKindDefaultTextTitleAndOptionFromVersionTwo) {
    answer_value(5);
    // A marker value: the client's reply carries code 4, which must not be left in Vmkstat.
    Vmkstat = 77;
    EXPECT_EQ(im_boi(BOX_QUESTION, u"Title", u"Text?", 2, 9), 5);
    EXPECT_EQ(Vmkstat, 77);
    // The text goes before the title, the reverse of the argument order, and the option 9 ends the
    // body. The version 1 body below has no option, and its null title is sent as an empty string.
    const Bytes body = bytes({14, 1, 8, 12, 2}) + str("Text?") + str("Title") + bytes({9});
    expect_sent(frame(0, body));

    use_version(1);
    answer(bytes({46, 0}) + be32(1) + bytes({2, 0, 4}));
    EXPECT_EQ(im_boi(BOX_ERROR, nullptr, u"E", 1, 9), 1);
    const Bytes old = bytes({14, 1, 8, 10, 1}) + str("E") + str("");
    // An old client gets the (empty) context menu before the exchange.
    expect_sent(frame(0, bytes({14, 1, 94, 64, 0, 0, 0, 2, 0, 0, 0, 0, 0, 2, 0, 0})));
    expect_sent(frame(0, old));
    EXPECT_EQ(rest(), Bytes{});
}

TEST_F(MessageBox, FailedExchangeReturnsItsStatusAndRestoresTheMaskStatus) {
    Vmkstat = 12;
    close(client);
    client = server_fd = -1;
    EXPECT_LT(im_boi(BOX_QUESTION, nullptr, u"?", 2, 0), 0);
    EXPECT_EQ(Vmkstat, 12);
}

// The text the error box showed: the request's first string, after 14 1 8 kind default.
std::string shown_text(const Bytes& frame_bytes) {
    // Skips the 3-byte header and the five bytes before the string. The string's two-byte count,
    // high byte first, is the text length plus 2: "Text?" has count 7, so n is 5. The text starts
    // 4 bytes in.
    const size_t at = 3 + 5;
    const size_t n = (size_t{frame_bytes[at]} << 8 | frame_bytes[at + 1]) - 2;
    return std::string(frame_bytes.begin() + at + 4, frame_bytes.begin() + at + 4 + n);
}

class ErrorDisplay : public MessageBox {
protected:
    void SetUp() override {
        MessageBox::SetUp();
        write_catalogue(root.path(), {{13, {{26, "Internal error"}, {40, "Table locked"}}}});
        selad(nullptr);
        ASSERT_EQ(ini_mess("ENG"), 0);
    }
    std::string error_box() {
        const Bytes all = available(client, 0);
        // With 8 bytes or fewer there is no string to decode, so the result is empty.
        return all.size() > 8 ? shown_text(all) : std::string();
    }
    TempRoot root;
};

TEST_F(ErrorDisplay, OtherCodeAppendsItsCatalogueTextSameCodeShowsTheTextAlone) {
    // The recorded error 26 shows as "step one : Internal error". Code 40 differs from it, so its
    // own text is added in parentheses; showing the box also clears the recorded error.
    err_tvl(26, "step one");
    answer_value(1);
    EXPECT_EQ(imp_err(40), 0);
    EXPECT_EQ(error_box(), "step one : Internal error (Table locked)");
    EXPECT_EQ(Errtvl, 0);

    err_tvl(26, "step two");
    answer_value(1);
    EXPECT_EQ(imp_err(26), 0);
    EXPECT_EQ(error_box(), "step two : Internal error");
}

TEST_F(ErrorDisplay, AppendedCatalogueTextIsCutToTheMessageAndClosed) {
    err_tvl(26, "%s", std::string(240, 'e').c_str());
    answer_value(1);
    EXPECT_EQ(imp_err(40), 0);
    const std::string shown = error_box();
    EXPECT_EQ(shown.size(), 255u);
    // 240 letters and " : " take 243 of the 255 characters, which leaves 12; the last of them is
    // the closing parenthesis.
    EXPECT_EQ(shown.substr(0, 243), std::string(240, 'e') + " : ");
    EXPECT_EQ(shown.back(), ')');
}

TEST_F(ErrorDisplay, LongMessageIsCutAt255Characters) {
    answer_value(1);
    const std::string text = std::string(300, 'a');
    EXPECT_EQ(imp_errm(text.c_str()), 0);
    EXPECT_EQ(error_box(), std::string(255, 'a'));

    // Characters, not bytes: 300 two-byte characters are shown as 255.
    std::string accented;
    for (int i = 0; i < 300; ++i) accented += "\xc3\xa9";
    answer_value(1);
    EXPECT_EQ(imp_errm(accented.c_str()), 0);
    EXPECT_EQ(error_box(), accented.substr(0, 510));
}

TEST_F(ErrorDisplay, FailedBoxLeavesNoErrorBehind) {
    // With no channel the box fails, but imp_errm returns 0 and the failure must not be recorded,
    // neither when Errtvl is 0 nor over an earlier error.
    close(client);
    client = server_fd = -1;
    EXPECT_EQ(imp_errm("shown nowhere"), 0);
    EXPECT_EQ(Errtvl, 0) << Errmes;
    // A recorded error stays as it was.
    err_tvl(40, "kept");
    EXPECT_EQ(imp_errm("shown nowhere"), 0);
    EXPECT_EQ(Errtvl, 40);
    EXPECT_STREQ(Errmes, "kept");
}

// A caller of the installed operation, as the interpreter's are.
int show_nothing() { return ui_ops::imp_errm(""); }

TEST_F(ErrorDisplay, EmptyMessageThroughTheOperationsNamesItsCaller) {
    const auto file = trace_into(root.path() / "trace.log", tvl::log::GENERAL);
    register_ui_services();
    // show_nothing passes no caller name, yet the trace line has to contain its name.
    EXPECT_EQ(show_nothing(), 0);
    EXPECT_EQ(rest(), Bytes{});
    const std::string text = trace_text(file);
    tvl::log::close();
    EXPECT_NE(text.find("imp_errm('') called from show_nothing"), std::string::npos) << text;
}

TEST_F(ErrorDisplay, EmptyMessageOnlyTraces) {
    const auto file = trace_into(root.path() / "trace.log", tvl::log::GENERAL);
    // Called directly, imp_errm takes the caller's name for the trace as its second argument.
    EXPECT_EQ(imp_errm("", "caller_here"), 0);
    EXPECT_EQ(rest(), Bytes{});
    EXPECT_NE(trace_text(file).find("imp_errm('') called from caller_here"), std::string::npos);
    tvl::log::close();
}

}  // namespace
