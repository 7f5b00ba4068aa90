// User input types sent to the client (14/34) and the system variables of input formats.
#include "ui/usertypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ui/ui_channel.h"
// After the channel's byte helpers, whose reads are the system's.
#include "comm/classes.h"
#include "comm/sysvar.h"
#include "support/var_fixture.h"
#include "ui/inpfmt.h"
#include "ui/uiclient.h"
#include "values/date.h"

namespace {

using tvltest::bytes;
using tvltest::frame;
using tvltest::str;
using tvltest::operator+;

// Builds the frame expected for one slot: 14, 34 and the letter, then the two texts as counted
// strings. The letter is also the header code, which is 0 in the window requests.
tvltest::Bytes user_type(int letter, const std::string& types, const std::string& chars) {
    return frame(letter, bytes({14, 34, letter}) + str(types) + str(chars));
}

class UserTypes : public tvltest::UiChannel {
protected:
    void SetUp() override {
        UiChannel::SetUp();
        for (int i = 0; i < USER_TYPES; ++i) {
            Tyredl[i] = 0;
            Tyredt[i][0] = Tyredc[i][0] = 0;
        }
    }
    void TearDown() override {
        // Clearing the letters is enough here: a slot without a letter is kept but not sent, and
        // SetUp empties the texts before the next test of this fixture.
        for (int i = 0; i < USER_TYPES; ++i) Tyredl[i] = 0;
        UiChannel::TearDown();
    }
};

TEST_F(UserTypes, SentWithTheLetterAsHeaderCode) {
    EXPECT_EQ(cr_tsu('Q', "#", "-"), 1);
    expect_sent(user_type('Q', "#", "-"));
    // A letter 0 is never sent.
    EXPECT_EQ(cr_tsu(0, "#", "-"), 1);
    EXPECT_EQ(tvltest::hex(rest()), "");
    // Without a client channel nothing is sent and no error is left behind.
    Tcomid = 0;
    EXPECT_EQ(cr_tsu('Q', "#", "-"), 1);
    EXPECT_EQ(get_last_errtvl(), 0) << get_last_errmes();
}

TEST_F(UserTypes, ChangingASlotSendsIt) {
    EXPECT_EQ(ct_tsu(3, "#A"), 1);      // no letter yet: kept, not sent
    EXPECT_EQ(tvltest::hex(rest()), "");
    EXPECT_EQ(cl_tsu(3, 'R'), 1);
    expect_sent(user_type('R', "#A", ""));
    // Each change resends the whole slot, including the parts that did not change. The characters
    // are cut at 32 and the types at 16, so 40 dashes arrive as 32 and 20 letters as 16.
    EXPECT_EQ(cc_tsu(3, std::string(40, '-').c_str()), 1);
    expect_sent(user_type('R', "#A", std::string(32, '-')));
    EXPECT_EQ(ct_tsu(3, std::string(20, 'a').c_str()), 1);
    expect_sent(user_type('R', std::string(16, 'a'), std::string(32, '-')));
    EXPECT_STREQ(Tyredt[3], std::string(16, 'a').c_str());
    raz_err();
    // Slot numbers outside the table are refused with -8: 32 is too high and -1 too low.
    EXPECT_EQ(cl_tsu(32, 'R'), -8);
    EXPECT_EQ(ct_tsu(-1, ""), -8);
    raz_err();
}

// The system variables over the system class.
class InputVariables : public UserTypes {
protected:
    void SetUp() override {
        UserTypes::SetUp();
        ASSERT_EQ(tvltest::fresh_cbu_table(1 << 16), 0);
        // The static initializer runs its comma expression once per process, in the first SetUp,
        // so cstdcb and iniTokTab are not repeated, while the variable table, ini_var and ini_inp
        // are renewed for each test.
        static const bool once = (cstdcb(), iniTokTab(), true);
        (void)once;
        int v = 0, s = 0;
        ASSERT_EQ(ini_var(&v, &s), 0) << Errmes;
        ASSERT_EQ(ini_inp(), 0) << Errmes;
        raz_err();
    }
    varan* var(int code) {
        varan* v = sysvar(code);
        EXPECT_NE(v, nullptr) << code;
        return v;
    }
};

TEST_F(InputVariables, StoringIntoTheTypesSendsTheSlot) {
    varan* tul = var(32);
    varan* tut = var(33);
    varan* tuc = var(34);
    // The two texts are stored while slot 4 has no letter, so nothing goes out; storing the letter
    // then sends all three parts in one frame. Of "AB" only the first character is kept.
    ASSERT_EQ(tvltest::put(tut, {4}, "#"), 0);
    ASSERT_EQ(tvltest::put(tuc, {4}, "-"), 0);
    EXPECT_EQ(tvltest::hex(rest()), "");    // no letter: nothing sent
    ASSERT_EQ(tvltest::put(tul, {4}, "AB"), 0);
    EXPECT_EQ(Tyredl[4], 'A');
    expect_sent(user_type('A', "#", "-"));
    EXPECT_EQ(tvltest::read(tul, {4}), "A");
    EXPECT_EQ(tvltest::read(tut, {4}), "#");
    EXPECT_EQ(tvltest::read(tuc, {4}), "-");
    EXPECT_EQ(tvltest::read(tul, {5}), "");
    ASSERT_EQ(tvltest::put(tut, {4}, std::string(20, 'x')), 0);
    expect_sent(user_type('A', std::string(16, 'x'), "-"));
    // Without a dimension the element is 0; a reset changes nothing.
    ASSERT_EQ(tvltest::put(tul, {}, "Z"), 0);
    expect_sent(user_type('Z', "", ""));
    ASSERT_EQ(raz_var(tul, nullptr, 0), 0);
    EXPECT_EQ(Tyredl[0], 'Z');

    // Each row is a store that must fail with -8 and leave the variable's name in the message: an
    // index past the end, a negative one, and two indexes for a variable that takes one.
    struct refused {
        const char* name;
        varan* var;
        tvltest::Indexes at;
        int status;
    } rows[] = {{"element_32", tul, {32}, -8}, {"negative", tut, {-1}, -8}, {"two_dimensions", tuc, {1, 1}, -8}};
    for (const refused& r : rows) {
        SCOPED_TRACE(r.name);
        raz_err();
        EXPECT_EQ(tvltest::put(r.var, r.at, "A"), r.status);
        EXPECT_NE(std::string(Errmes).find(r.var->name), std::string::npos) << Errmes;
    }
    raz_err();
    // A number cannot be stored as a letter: the status is -10 and the letter of slot 1 stays 0.
    EXPECT_EQ(tvltest::put(tul, {1}, 5), -10);
    EXPECT_EQ(Tyredl[1], 0);
    raz_err();
    EXPECT_EQ(tvltest::hex(rest()), "");
}

TEST_F(InputVariables, StartValues) {
    EXPECT_EQ(tvltest::read(var(12), {}), "\u00B7. ,**#\u00B7\u00B7");
    const char* formats[] = {"##", "5#", "9#", "9.2", "5.2", "9.2", "X",
                             "DD[/]MM[/]YYYYYY[-]MM[-]DD[T]hh[:]mm[:]ss[Z]", ""};
    for (int16_t i = 0; i < DEFAULT_FORMATS; ++i) EXPECT_EQ(tvltest::read(var(62), {i}), formats[i]) << i;
    for (int16_t i = 0; i < 8; ++i) EXPECT_EQ(tvltest::read(var(61), {i}), Format2[i]) << i;
    EXPECT_EQ(var(116)->type, TYP_SHORTINT);
    // A template written into tvlfmt is the default of its type class.
    ASSERT_EQ(tvltest::put(var(62), {2}, "12#"), 0);
    char out[FORMAT_TEXT];
    fordef(out, TYP_INTEGER, 4, nullptr);
    EXPECT_STREQ(out, "12#");
    // A template of 300 characters is cut to 255.
    ASSERT_EQ(tvltest::put(var(62), {2}, std::string(300, '#')), 0);
    fordef(out, TYP_INTEGER, 4, nullptr);
    EXPECT_EQ(std::strlen(out), 255u);
    // Format is global, so the start value expected at index 2 above is put back.
    std::strcpy(Format[2], "9#");
}

}  // namespace
