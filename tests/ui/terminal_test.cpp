#include "ui/terminal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "support/case_name.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "ui_channel.h"

namespace {

using namespace tvltest;

// n big-endian 16-bit values from `first` on, counting up.
Bytes counting(int n, int first) {
    Bytes out;
    for (int i = 0; i < n; ++i) out = out + bytes({(first + i) >> 8, (first + i) & 255});
    return out;
}

// What the engine holds while a request runs: the block array and the edited text.
int16_t Values[800];
char Text[EDIT_TEXT_SIZE];

void fill_values(int n) {
    for (int i = 0; i < n; ++i) Values[i] = static_cast<int16_t>(i + 1);
}

// A data-entry answer: no value or a text value, then the acknowledgement with its code (u8
// length up to version 1, u16 from version 2).
Bytes entry(int version, const std::string& text, int code) {
    const Bytes value = text.empty()
                            ? bytes({0, 0})
                            : bytes({306 - 256, static_cast<int>(text.size())}) + text_bytes(text);
    const Bytes length = version <= 1 ? bytes({2}) : bytes({0, 2});
    return value + length + bytes({code >> 8, code & 255});
}

// One terminal request on the wire: what the client answers beforehand, the frames the engine
// sends, its result, and the text it then holds (for the line edit).
struct WireCase {
    const char* name;
    int version;
    std::function<int()> call;
    Bytes answers;
    Bytes sent;
    int result;
    std::string text;  // Text afterwards, when the case edits it
};
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class TerminalWire : public UiChannel, public ::testing::WithParamInterface<WireCase> {};

TEST_P(TerminalWire, SendsTheRequestAndReadsTheAnswer) {
    const WireCase& c = GetParam();
    use_version(c.version);
    std::memset(Values, 0, sizeof Values);
    std::snprintf(Text, sizeof Text, "PROG");
    Cfen[0] = 5;
    answer(c.answers);
    EXPECT_EQ(c.call(), c.result) << Errmes;
    expect_sent(c.sent);
    EXPECT_EQ(hex(rest()), "") << "sent more than the request";
    if (!c.text.empty()) {
        EXPECT_EQ(std::string(Text), c.text);
    }
}

const std::string LONG(300, 'a');

INSTANTIATE_TEST_SUITE_P(
    Requests, TerminalWire,
    ::testing::Values(
        WireCase{"InterruptionAsked", 2, [] { return ridint(); }, bytes({1}),
                 frame(0, bytes({17, 5})), 1, ""},
        WireCase{"InterruptionStatusIsSigned", 2, [] { return ridint(); }, bytes({0xFF}),
                 frame(0, bytes({17, 5})), -1, ""},
        WireCase{"NoBlock", 2, [] { return blkedt(0, Values, 800); }, bytes({0}),
                 bytes({0, 0, 4, 17, 19, 0, 0}), 0, ""},
        WireCase{"AtMost187BlocksSent", 2,
                 [] {
                     fill_values(800);
                     return blkedt(200, Values, 800);
                 },
                 bytes({2}) + counting(8, 1000),
                 bytes({0x00, 0x05, 0xDC, 0x11, 0x13, 0x02, 0xEC}) + counting(748, 1), 2, ""},
        WireCase{"OnlyWhatTheArrayHolds", 2,
                 [] {
                     fill_values(8);
                     return blkedt(5, Values, 8);
                 },
                 bytes({0}), frame(0, bytes({17, 19, 0, 8}) + counting(8, 1)), 0, ""},
        WireCase{"EditFromVersion2", 2, [] { return editmode(0, Text); },
                 entry(2, "NEW", 4), frame(0, bytes({17, 18, 0}) + str("PROG")), 4, "NEW"},
        WireCase{"EditModeIsTheHeaderCode", 2, [] { return editmode(1, Text); },
                 entry(2, "RUN", 4), frame(1, bytes({17, 18, 1}) + str("PROG")), 4, "RUN"},
        WireCase{"EditUpToVersion1WhateverTheMode", 1, [] { return editmode(1, Text); },
                 entry(1, "OLD", 4),
                 // An old client gets the (empty) context menu before the exchange.
                 frame(0, bytes({14, 1, 94, 64, 0, 0, 0, 2, 0, 0, 0, 0, 0, 2, 0, 0})) +
                     frame(1, bytes({14, 30, 4}) + str("PROG")),
                 4, "OLD"},
        WireCase{"EditedTextSentCut", 2,
                 [] {
                     std::snprintf(Text, sizeof Text, "%s", LONG.c_str());
                     return editmode(0, Text);
                 },
                 entry(2, "", 4), frame(0, bytes({17, 18, 0}) + str(LONG.substr(0, 253))), 4,
                 ""},
        WireCase{"EditedTextInUtf8", 2,
                 [] {
                     std::snprintf(Text, sizeof Text, "PR\xC3\x89");
                     return editmode(0, Text);
                 },
                 entry(2, "X", 4), frame(0, bytes({17, 18, 0}) + str("PR\xC3\x89")), 4, "X"},
        WireCase{"EditedTextIn8Bits", 2,
                 [] {
                     std::snprintf(Text, sizeof Text, "PR\xC9");
                     return editmode(0, Text);
                 },
                 entry(2, "X", 4), frame(0, bytes({17, 18, 0}) + str("PR\xC3\x89")), 4, "X"},
        WireCase{"ServiceText", 2, [] { infinf(9, 3, u"AB", 0, u""); return 0; }, Bytes{},
                 frame(5, bytes({14, 1, 71, 5, 0, 0, 0, 0, 0, 3, 0, 0}) + str("AB") + str("") +
                              bytes({0, 0})),
                 0, ""},
        WireCase{"Picture", 2, [] { infinf(9, 3, u"P1", 10, u"P2"); return 0; }, Bytes{},
                 frame(5, bytes({14, 1, 71, 5, 0, 0, 0, 0, 0, 0, 0, 10}) + str("P1") + str("P2") +
                              bytes({4, 3})),
                 0, ""},
        WireCase{"PictureWithoutNumber", 2, [] { infinf(9, 0, u"P1", 10, u"P2"); return 0; },
                 Bytes{},
                 frame(5, bytes({14, 1, 71, 5, 0, 0, 0, 0, 0, 0, 0, 10}) + str("P1") + str("P2") +
                              bytes({0, 0})),
                 0, ""},
        WireCase{"ServiceTextUpToVersion1", 1, [] { infinf(9, 3, u"AB", 0, u"CD"); return 0; },
                 Bytes{}, frame(5, bytes({14, 1, 71, 3, 0, 0}) + str("AB") + str("CD") + bytes({0, 0})),
                 0, ""}),
    case_name);

// An answer of more blocks than are kept is read whole, so that the next answer is read from its
// own first byte; the values beyond what is kept are left as they were.
struct BlockCase {
    const char* name;
    int count;
    int capacity;
    int answered;
    int kept;
};
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class BlockAnswer : public UiChannel, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockAnswer, KeepsWhatFitsAndReadsTheRest) {
    const BlockCase& c = GetParam();
    fill_values(800);
    answer(bytes({c.answered}) + counting(4 * c.answered, 1000) + bytes({7}));
    EXPECT_EQ(blkedt(c.count, Values, c.capacity), c.answered) << Errmes;
    for (int i = 0; i < 800; ++i) {
        ASSERT_EQ(Values[i], i < c.kept ? 1000 + i : i + 1) << "value " << i;
    }
    EXPECT_EQ(ridint(), 7) << "the block answer was not read to its end";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BlockAnswer,
    ::testing::Values(BlockCase{"MoreThan187Blocks", 200, 800, 190, 748},
                      BlockCase{"AllThatCame", 10, 800, 12, 48},
                      BlockCase{"LargestCount", 10, 800, 255, 748},
                      BlockCase{"BeyondTheArray", 2, 8, 3, 8},
                      BlockCase{"None", 2, 8, 0, 0}),
    case_name);

// The line edit's ends: a client that hung up raises SIGHUP through the signal entry point and
// gives 0 with the text kept; a failed exchange is returned with the text kept; a text longer than
// the caller's buffer is cut to fit.
TEST_F(UiChannel, EditWithAClientThatHungUp) {
    TempRoot root;
    const auto file = trace_into(root.path() / "trace.log", tvl::log::GENERAL);
    std::snprintf(Text, sizeof Text, "PROG");
    answer(entry(2, "", 0));
    EXPECT_EQ(editmode(0, Text), 0);
    EXPECT_EQ(std::string(Text), "PROG");
    const std::string trace = trace_text(file);
    tvl::log::close();
    const size_t said = trace.find("editmode => sisignal(SIGHUP)");
    ASSERT_NE(said, std::string::npos) << trace;
    EXPECT_NE(trace.find("sisignal(1)", said), std::string::npos) << trace;
}

TEST_F(UiChannel, EditThatFails) {
    std::snprintf(Text, sizeof Text, "PROG");
    // An acknowledgement of one byte holds no code.
    answer(bytes({0, 0, 0, 1, 4}));
    EXPECT_LT(editmode(0, Text), 0);
    EXPECT_NE(Errtvl, 0);
    EXPECT_EQ(std::string(Text), "PROG");
}

TEST_F(UiChannel, EditedTextCutToTheBuffer) {
    std::snprintf(Text, sizeof Text, "PROG");
    const std::string longer = std::string(253, 'b') + "\xC3\xA9" + "cc";
    answer(bytes({125, 4}) + be32(static_cast<uint32_t>(longer.size())) + text_bytes(longer) +
           bytes({0, 2, 0, 4}));
    EXPECT_EQ(editmode(0, Text), 4) << Errmes;
    // 254 bytes would split the two-byte character: it is left out whole.
    EXPECT_EQ(std::string(Text), std::string(253, 'b'));
}

}  // namespace
