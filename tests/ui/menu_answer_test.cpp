// One pass of the menu selection over a client channel held by the test: the answer code and the
// text a client above protocol version 2 sends in its answer, the treatment name of an execute
// answer, and the answers that hold nothing. Each client answer is written before the pass reads
// it (the pass sends no request).
#include <gtest/gtest.h>

#include <string>

#include "support/case_name.h"
#include "ui/uiclient.h"
#include "ui_channel.h"
#include "values/result.h"

namespace {

using namespace tvltest;

struct AnswerCase {
    const char* name;
    int version;
    Bytes value;    // the value record the client sends
    int code;       // the acknowledgement's code word
    Bytes payload;  // after the six identity bytes
    int answered;   // the pass's code
    bool execute;
    std::string text;  // the parameter's text afterwards ("-" untouched), or the treatment name
};

const Bytes NO_VALUE = bytes({0, 0});
Bytes char_value(const std::string& text) {
    Bytes b = bytes({0x32, static_cast<int>(text.size())});
    b.insert(b.end(), text.begin(), text.end());
    return b;
}
Bytes repeated(int n, char c, Bytes head = {}) {
    head.insert(head.end(), static_cast<size_t>(n), static_cast<unsigned char>(c));
    return head;
}

class MenuAnswer : public UiChannel, public testing::WithParamInterface<AnswerCase> {};

TEST_P(MenuAnswer, GivesItsCodeAndText) {
    const AnswerCase& c = GetParam();
    use_version(c.version);
    Bytes ack = bytes({c.code >> 8, c.code & 255, 1, 0, 0, 0, 0, 0}) + c.payload;
    // Above version 64 an empty context block follows the value.
    const Bytes context = c.version > 64 ? bytes({0}) : Bytes{};
    answer(c.value + context +
           bytes({static_cast<int>(ack.size() >> 8), static_cast<int>(ack.size() & 255)}) + ack);
    tvl::result parameter{};
    auto* p = reinterpret_cast<res_u*>(&parameter);
    menu_reply reply;
    const unsigned char request[] = {14, 30, 1, 0, 0, 0, 0, 0};
    ASSERT_EQ(menu_pass(request, 0, p, &reply), 0) << Errmes;
    EXPECT_EQ(reply.code, c.answered);
    EXPECT_EQ(reply.execute, c.execute);
    if (c.execute) {
        EXPECT_EQ(reply.name, c.text);
    } else {
        EXPECT_EQ(parameter.type == TYP_CLBFILE ? resultToString(p) : std::string("-"), c.text);
    }
    parameter.releaseGroup();
    EXPECT_EQ(rest(), Bytes{});
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MenuAnswer,
    testing::Values(
        AnswerCase{"CodeAndText", 3, NO_VALUE, 4, bytes({0x0c, 0x03, 'T', 'w', 'o'}), 2051, false,
                   "Two"},
        // The whole answer buffer: no zero ends the text, which stops at the buffer's end.
        AnswerCase{"TextFillingTheBuffer", 3, NO_VALUE, 4, repeated(252, 'x', bytes({0x0c, 0x01})),
                   2049, false, std::string(252, 'x')},
        // A value too long for the buffer holds nothing: ask again.
        AnswerCase{"TextPastTheBuffer", 3, NO_VALUE, 4, repeated(300, 'x', bytes({0x0c, 0x01})),
                   255, false, "-"},
        AnswerCase{"NoCode", 3, NO_VALUE, 4, bytes({0x0c}), 255, false, "-"},
        // Text that is not UTF-8 is stored empty; the code holds.
        AnswerCase{"NotUtf8", 65, NO_VALUE, 4, bytes({0x0c, 0x02, 0xff, 0xc3}), 2050, false, ""},
        AnswerCase{"Utf8Text", 8, NO_VALUE, 4, bytes({0x0c, 0x00, 0xc3, 0xa9}), 2048, false,
                   "\xc3\xa9"},
        // An execute answer names its treatment in the value, cut to 254 bytes.
        AnswerCase{"ExecuteName", 3, char_value("OTHER"), 88, {}, 88, true, "OTHER"},
        AnswerCase{"ExecuteLongName", 3, char_value(std::string(255, 'n')), 88, {}, 88, true,
                   std::string(254, 'n')},
        // Up to version 2 the acknowledgement's code is the answer; the text is not read.
        AnswerCase{"V2Acknowledgement", 2, NO_VALUE, 3075, bytes({0x0c, 0x03, 'T'}), 2051, false,
                   "-"}),
    CaseName{});

}  // namespace
