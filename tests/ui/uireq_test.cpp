/*
 * Calls the request builders directly and compares the bytes they send with frames written out by
 * hand. Where slots of ioFunction are tested, use_version comes first, then iniCreateTable, then
 * the call. The builder and field tables pair a call with its frames and result, and rest() then
 * proves that nothing follows them. Version 1 expects full creation requests; on version 2 the
 * same slots must stay silent, while ou_fld and ou_frm still send.
 */
#include "ui/uireq.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "ui/labels.h"
#include "mask_page.h"
#include "ui_channel.h"

namespace {

using namespace tvltest;

// The position is added only when line or column is set, high byte first: AB at 2, 5 ends in 00 02
// 00 05, while AB at 0, 0 is the text alone. The crehlp rows show a different kind byte for the
// two forms, 72 and 74 for the second text.
Bytes id_ais(const std::string& text, int line, int column) {
    Bytes b = str(text);
    if (line != 0 || column != 0) b = b + bytes({line >> 8, line & 255, column >> 8, column & 255});
    return b;
}


// One builder call on an old client (protocol version 1), the frames it sends and, for the
// builders that wait for the client's status byte, that byte and the result it gives.
struct BuilderCase {
    const char* name;
    // Held as a function so that the builder runs inside the test, after SetUp has chosen the
    // version, and not when the table is built.
    std::function<int()> call;
    Bytes frames;
    int status;  // the status byte answered, -1 when the builder reads none
    int result;
};
void PrintTo(const BuilderCase& c, std::ostream* os) { *os << c.name; }

// Four different bytes, so a swapped or shortened number shows up in the comparison.
constexpr uint32_t A = 0x01020304;
const Bytes A_BYTES = bytes({1, 2, 3, 4});

// Puts the code and the two-byte body length, high byte first, before the body, so the rows list
// body bytes only. The creblk body of 12 bytes gets the header 00 00 0C.
Bytes frame(int code, const Bytes& body) {
    const int n = static_cast<int>(body.size());
    return bytes({code, n >> 8, n & 255}) + body;
}

// The second frame of crparbox and ou_ong: their creation frame carries only the new object's
// number, 9, and this one ties it to its parent A. One status byte serves both frames.
Bytes attach(uint32_t p, uint32_t b) {
    return frame(0, bytes({14, 2}) + be32(p) + be32(b) + bytes({0, 0, 0, 0}));
}

class OldClient : public UiChannel {
protected:
    void SetUp() override {
        UiChannel::SetUp();
        use_version(1);
        // A value other than 0 tells the builders that address the current window, such as
        // crefond, from those whose frames carry code 0.
        Cfen[0] = 3;
        iniCreateTable();
    }
};

// UiChannel already brings in ::testing::Test, so only the parameter interface is added;
// TestWithParam would add a second Test base.
class OldClientBuilders : public OldClient, public ::testing::WithParamInterface<BuilderCase> {};

TEST_P(OldClientBuilders, SendTheCatalogueLayout) {
    const BuilderCase& c = GetParam();
    // Queued before the call, because the builder reads it before it returns. The -1 lies outside
    // the byte range, so 0xFE still counts as an answer; ratreq gives it back as the signed value
    // -2.
    if (c.status >= 0) answer(bytes({c.status}));
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(hex(sent_like(c.frames)), hex(c.frames));
    EXPECT_EQ(hex(rest()), "") << "nothing more is sent";
}

// At namespace scope, so that the table's lambdas can take the addresses without a capture and the
// objects still exist when the tests run.
const s_mis AB = field_identity("AB");
const s_mis AB_AT = field_identity("AB", 2, 5);

// Arguments do not always go out in call order or at full size: crecol sends 7 in one byte before
// 6 in two, and crebox keeps the low two bytes of 0x10001, 00 01. The crebut rows send 12 for the
// two letters of Ok and 16 for the three of Abc, four for each letter and four more. ou_fld
// returns the body length without the three header bytes: 3 for 14, 1, 40, then 4 for each of five
// strings, 2 for the number 258 and 4 for the letters t, d, u and h, 29 in all.
INSTANTIATE_TEST_SUITE_P(
    Table, OldClientBuilders,
    ::testing::Values(
        BuilderCase{"creblk", [] { return ioFunction.creblk(A, 5, 6, 7); },
                    frame(0, bytes({14, 1, 26}) + A_BYTES + bytes({0, 5, 0, 6, 7})), -1, 0},
        BuilderCase{"creong", [] { return ioFunction.creong(A, 5, 6); },
                    frame(0, bytes({14, 1, 27}) + A_BYTES + bytes({0, 5, 0, 6, 0})), -1, 0},
        BuilderCase{"crefond_in_the_current_window",
                    [] { return ioFunction.crefond(A, 5, 6, u"Bg"); },
                    frame(3, bytes({14, 1, 81}) + A_BYTES + bytes({0, 5, 0, 6}) + str("Bg") +
                                 bytes({0, 0})),
                    -1, 0},
        BuilderCase{"crecol", [] { return ioFunction.crecol(A, 9, 6, 7, u"Col", 8); },
                    frame(0, bytes({14, 1, 22}) + A_BYTES + be32(9) + bytes({7, 0, 6, 8}) +
                                 str("Col")),
                    -1, 0},
        BuilderCase{"cretbk_long_identity", [] { return ioFunction.cretbk(&AB, u"X"); },
                    frame(0, bytes({14, 4}) + id_ais("AB", 0, 0) + str("X")), -1, 0},
        BuilderCase{"crehlp_both_texts", [] { return ioFunction.crehlp(u"H1", u"H2", &AB); },
                    frame(0, bytes({14, 73}) + id_ais("AB", 0, 0) + str("H1")) +
                        frame(0, bytes({14, 72}) + id_ais("AB", 0, 0) + str("H2")),
                    -1, 0},
        BuilderCase{"crehlp_placed_second_only",
                    [] { return ioFunction.crehlp(u"", u"H2", &AB_AT); },
                    frame(0, bytes({14, 74}) + id_ais("AB", 2, 5) + str("H2")), -1, 0},
        BuilderCase{"crebut_with_text", [] { return ioFunction.crebut(A, u"Ok", u"Go", 7); },
                    frame(0, bytes({14, 1, 20}) + A_BYTES + str("Ok") + bytes({0, 12, 0, 7}) +
                                 str("") + str("Go")),
                    -1, 0},
        BuilderCase{"crebut_without_text", [] { return ioFunction.crebut(A, u"Abc", u"", 7); },
                    frame(3, bytes({14, 1, 20}) + A_BYTES + str("Abc") + bytes({0, 16, 0, 12, 0})),
                    -1, 0},
        BuilderCase{"cretab", [] { return ioFunction.cretab(A, 5, 6, "T", 9); },
                    frame(0, bytes({14, 1, 21}) + A_BYTES +
                                 bytes({0, 5, 0, 6, 7, 3, 0, 0, 0, 1, 9, 1}) + str("T")),
                    -1, 0},
        BuilderCase{"crebox_in_its_window",
                    [] { return ioFunction.crebox(5, OU_BDG, 9, 0x10001, 2, 3, -1); },
                    frame(5, bytes({14, 1, 6, 0, 1, 0, 2, 0, 3, 255, 255, 9, 0, 0})), -1, 0},
        BuilderCase{"ratreq_gives_the_signed_status",
                    [] { return ioFunction.ratreq(A, 9, 5, 6); },
                    frame(0, bytes({14, 2}) + A_BYTES + be32(9) + bytes({0, 5, 0, 6})), 0xFE, -2},
        BuilderCase{"crparbox_then_attached", [] { return ioFunction.crparbox(A, 9, 7, 5, 6); },
                    frame(0, bytes({14, 1, 37}) + be32(9) + bytes({0, 5, 0, 6, 7})) +
                        attach(A, 9),
                    1, 1},
        BuilderCase{"ou_ong_then_attached", [] { return ioFunction.ou_ong(A, 9, u"Tab"); },
                    frame(0, bytes({14, 1, 28}) + be32(9) + str("Tab") + str("")) + attach(A, 9),
                    0, 0},
        BuilderCase{"ou_frm_in_its_window", [] { return ou_frm(4, "F"); },
                    frame(4, bytes({14, 1, 39}) + str("F")), -1, 0},
        BuilderCase{"ou_fld_without_identity_gives_its_length",
                    [] { return ou_fld(4, "t", "d", u"u", 258, u"h", u""); },
                    frame(4, bytes({14, 1, 40}) + str("t") + str("d") + str("u") +
                                 bytes({1, 2}) + str("h") + str("")),
                    -1, 3 + 5 * 4 + 2 + 4}),
    tvltest::case_name);

// A mask field's object from its format on an old client: the kind by the first option letter,
// the width derived from the template when the caller gives none.
struct FieldCase {
    const char* name;
    const char* letters;
    const char* data;
    int width_in;
    Bytes frames;
    int kind;
    // The width written back through the pointer, which can differ from the one sent:
    // radio_group_across_pressed sends 40 and gives back 20.
    int width_out;
};
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class FieldObjects : public OldClient, public ::testing::WithParamInterface<FieldCase> {};

Bytes field_head(int kind) { return bytes({14, 1, kind}) + A_BYTES; }

TEST_P(FieldObjects, KindLayoutAndWidth) {
    const FieldCase& c = GetParam();
    // Label set 3: two items (its header text is as long as it has items).
    libel set;
    set.count = 2;
    set.codes = u"xy";
    // The header takes index 0, so two items need three texts, and the radio frames must hold only
    // One and Two.
    set.texts = {u"ab", u"One", u"Two"};
    // An assertion that ends the test, because the radio rows build their item frames from this
    // set.
    ASSERT_EQ(lib_load(3, "", &set), 0);
    int width = c.width_in;
    EXPECT_EQ(ioFunction.credit(A, &width, u"F:", c.data, c.letters, u"Yes"), c.kind);
    EXPECT_EQ(width, c.width_out);
    EXPECT_EQ(hex(sent_like(c.frames)), hex(c.frames));
    EXPECT_EQ(hex(rest()), "") << "nothing more is sent";
}

// The size goes out as height, then width, two bytes each. With no width given, 5# makes 5 * 4 =
// 20, and the grouping in N3 adds two places to 6#: (6 + 2) * 4 = 32. Two radio items stand one
// above the other at 2 * 8 = 16 high, or with r side by side at 8 high and 2 * 20 = 40 wide. P
// turns the check box's last number from 1 into 9. An image takes 10/20 as height and width,
// unless the caller's 16 replaces both.
INSTANTIATE_TEST_SUITE_P(
    Formats, FieldObjects,
    ::testing::Values(
        FieldCase{"number_edit_field", "N", "5#", 0,
                  frame(0, field_head(30) + bytes({0, 8, 0, 20, 0, 1}) + str("F:")), 30, 20},
        FieldCase{"grouped_number_adds_its_separators", "N3", "6#", 0,
                  frame(0, field_head(30) + bytes({0, 8, 0, 32, 0, 1}) + str("F:")), 30, 32},
        FieldCase{"sign_skipped_text_field", "+K", "5X", 0,
                  frame(0, field_head(30) + bytes({0, 8, 0, 20, 4, 1}) + str("F:")), 30, 20},
        FieldCase{"width_given_is_kept", "K", "5X", 44,
                  frame(0, field_head(30) + bytes({0, 8, 0, 44, 4, 1}) + str("F:")), 30, 44},
        FieldCase{"check_box", "LO", "3X", 0,
                  frame(0, field_head(29) + bytes({0, 8, 0, 20, 1}) + str("Yes")), 29, 20},
        FieldCase{"check_box_pressed", "LOP", "3X", 0,
                  frame(0, field_head(29) + bytes({0, 8, 0, 20, 9}) + str("Yes")), 29, 20},
        FieldCase{"radio_group_and_its_items", "LR3", "3X", 0,
                  frame(0, field_head(23) + bytes({0, 16, 0, 20, 4, 2})) +
                      frame(0, field_head(24) + bytes({1}) + str("One")) +
                      frame(0, field_head(24) + bytes({2}) + str("Two")),
                  23, 20},
        FieldCase{"radio_group_across_pressed", "Lr3p", "3X", 0,
                  frame(0, field_head(23) + bytes({0, 8, 0, 40, 133, 2})) +
                      frame(0, field_head(24) + bytes({1}) + str("One")) +
                      frame(0, field_head(24) + bytes({2}) + str("Two")),
                  23, 20},
        FieldCase{"combo_box_names_its_set", "L3", "3X", 0,
                  frame(0, field_head(25) + bytes({0, 8, 0, 12, 2, 0, 3})), 25, 12},
        FieldCase{"progress_bar", "p", "3#", 0,
                  frame(0, field_head(31) + bytes({0, 8, 0, 20, 20})), 31, 20},
        FieldCase{"image_sized_by_its_data", "i", "10/20", 0,
                  frame(0, field_head(32) + bytes({0, 10, 0, 20, 1})), 32, 20},
        FieldCase{"image_sized_by_the_caller", "iX", "10/20", 16,
                  frame(0, field_head(32) + bytes({0, 16, 0, 16, 0})), 32, 16},
        FieldCase{"image_without_size_sends_nothing", "i", "10", 0, {}, 0, 0},
        FieldCase{"minus_sends_nothing", "-K", "5X", 12, {}, 0, 0}),
    tvltest::case_name);

// A text that fills the body leaves no room for the fields after it: the builder sends nothing
// and fails, rather than send a request the client would read wrongly.
struct CutCase {
    const char* name;
    std::function<int(const char16_t* text)> call;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutBody : public UiChannel, public ::testing::WithParamInterface<CutCase> {
protected:
    // Version 1 is needed here: on version 2 the slots return 0 without sending, so the failure
    // could not be seen.
    void SetUp() override {
        UiChannel::SetUp();
        use_version(1);
        iniCreateTable();
    }
};

TEST_P(CutBody, SendsNothing) {
    const std::u16string text(3000, u'x');
    // A status byte waits, so that a builder that sent and attached would not wait for it.
    answer(bytes({0}));
    // The result is the error number with its sign turned, and Errtvl keeps the number itself.
    EXPECT_EQ(GetParam().call(text.c_str()), -26);
    EXPECT_EQ(Errtvl, 26);
    EXPECT_EQ(hex(rest()), "");
}

// In each row the long text has fields after it, such as the size after a crebut label or the
// number and two strings in ou_fld. crebut appears twice because its layout differs with and
// without the second text.
INSTANTIATE_TEST_SUITE_P(
    Table, CutBody,
    ::testing::Values(
        CutCase{"crebut_label",
                [](const char16_t* t) { return ioFunction.crebut(A, t, u"Go", 7); }},
        CutCase{"crebut_label_without_text",
                [](const char16_t* t) { return ioFunction.crebut(A, t, u"", 7); }},
        CutCase{"crefond", [](const char16_t* t) { return ioFunction.crefond(A, 5, 6, t); }},
        CutCase{"ou_ong", [](const char16_t* t) { return ioFunction.ou_ong(A, 9, t); }},
        CutCase{"ou_fld",
                [](const char16_t* t) { return ou_fld(4, "t", "d", t, 1, u"h", u""); }}),
    tvltest::case_name);

// From protocol version 2 the creation requests are the client's own business: every slot does
// nothing, and the builders that attach through a slot send nothing either.
class NewClientBuilders : public UiChannel {};

// No status byte is queued, although crparbox, ratreq and ou_ong read one on an old client. The
// single rest() at the end covers all the calls together.
TEST_F(NewClientBuilders, EverySlotSendsNothing) {
    use_version(2);
    iniCreateTable();
    const s_mis id = field_identity("AB");
    EXPECT_EQ(ioFunction.creblk(A, 1, 2, 3), 0);
    EXPECT_EQ(ioFunction.crefond(A, 1, 2, u"x"), 0);
    EXPECT_EQ(ioFunction.crebut(A, u"x", u"", 1), 0);
    EXPECT_EQ(ioFunction.cretab(A, 1, 2, "x", 3), 0);
    EXPECT_EQ(ioFunction.crecol(A, 1, 2, 3, u"x", 4), 0);
    EXPECT_EQ(ioFunction.creong(A, 1, 2), 0);
    EXPECT_EQ(ioFunction.cretbk(&id, u"x"), 0);
    EXPECT_EQ(ioFunction.crehlp(u"x", u"y", &id), 0);
    EXPECT_EQ(ioFunction.crparbox(A, 1, 2, 3, 4), 0);
    EXPECT_EQ(ioFunction.ratreq(A, 1, 2, 3), 0);
    EXPECT_EQ(ioFunction.ou_ong(A, 1, u"x"), 0);
    EXPECT_EQ(ioFunction.boxtit(1, u"x"), 0);
    EXPECT_EQ(ioFunction.crebox(1, OU_BDG, 0, 1, 2, 3, 4), 0);
    EXPECT_EQ(hex(rest()), "");
}

TEST_F(NewClientBuilders, FieldHelpNamesItsWindowCompactly) {
    use_version(2);
    // The 6 is what version 1 does not send: the window number 4 and five zero bytes after the
    // kind. The five empty strings still take four bytes each.
    EXPECT_EQ(ou_fld(4, "", "", u"", 0, u"", u""), 3 + 6 + 5 * 4 + 2);
    expect_sent(frame(4, bytes({14, 1, 40, 4, 0, 0, 0, 0, 0}) + str("") + str("") + str("") +
                             bytes({0, 0}) + str("") + str("")));
}

TEST_F(NewClientBuilders, FormulaGoesToAWindowOfItsOwn) {
    use_version(2);
    EXPECT_EQ(ou_frm(4, "x"), 0);
    // Takes the three header bytes and the first two of the body; the header is skipped in the
    // comparison. The next byte must be OU_WIN, where an old client gets 39.
    const Bytes head = sent(5);
    EXPECT_EQ(hex(Bytes(head.begin() + 3, head.end())), hex(bytes({14, 1})));
    const Bytes kind = sent(1);
    EXPECT_EQ(kind[0], OU_WIN);
}

}  // namespace
