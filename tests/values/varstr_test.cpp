// Growable 8-bit and UTF-16 strings and the string operations of value records.
#include "values/varstr.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "support/tmpdir.h"
#include "values/result.h"

namespace {

class VarstrTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The limit has to leave room for strings of MAXVSTR characters, so that the ceiling tests
        // meet the length check and not a shortage of memory.
        ASSERT_EQ(ini_malloc(8192), 0);
        raz_err();
    }
    // Closes the trace files before the fixture's members are destroyed, and with them the
    // temporary directory the files are in.
    void TearDown() override { tvl::log::close(); }

    // An 8-bit string of the given text whose capacity is exactly the text's length + 1.
    void make_tight(varstr& s, const std::string& text) {
        ASSERT_EQ(varinit2(0, &s, 0), 0);
        ASSERT_EQ(varcpy(&s, text.c_str()), 0);
        // Holds only for texts of 255 characters or more. A shorter one gets the minimum of 256
        // from varext, while 300 characters give exactly 301.
        ASSERT_EQ(s.capacity, static_cast<int>(text.size()) + 1);
    }

    // Everything written to the trace files of the temporary directory.
    std::string trace_text() {
        // Closing first ends the writing, so the files are complete when read. A test that goes on
        // to trace must open the log again.
        tvl::log::close();
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(root_.tmp()))
            if (e.path().filename().string().starts_with("zqdiary_"))
                all += tvltest::read_file(e.path());
        return all;
    }

    tvltest::TempRoot root_;
};

// Built from the length and not from the terminator, so a wrong length shows even where the bytes
// are right.
std::string text_of(const varstr& s) { return std::string(s.data, static_cast<size_t>(s.length)); }

TEST_F(VarstrTest, Varinit2RefusesMoreThanMaxvstr) {
    struct Case {
        int n;
        int status;
        const char* message;
    };
    // The limit itself is allowed and one more is refused. A negative size is refused with the
    // same wording, so the message for -1 also speaks of a size above the maximum.
    for (const Case& c : std::vector<Case>{
             {0, 0, ""},
             {1048560, 0, ""},
             {1048561, -31, "varinit2 length:1048561 > MAXVSTR (1048560)"},
             {-1, -31, "varinit2 length:-1 > MAXVSTR (1048560)"}}) {
        SCOPED_TRACE(c.n);
        // Errmes keeps its text between calls; without this a good case would still see the
        // message of the one before.
        raz_err();
        varstr s{};
        EXPECT_EQ(varinit2(0, &s, c.n), c.status);
        EXPECT_STREQ(Errmes, c.message);
        if (c.status == 0) {
            // Unlike varext, varinit2 takes the size as given: no rounding and no place added.
            // Even a capacity of 0 comes with a readable terminator in data[0].
            EXPECT_EQ(s.capacity, c.n);
            EXPECT_EQ(s.length, 0);
            EXPECT_EQ(s.data[0], 0);
            EXPECT_NE(tvg_if(s.group), 0);
            EXPECT_EQ(varfree(&s), 0);
        } else {
            // A refused size leaves no buffer behind, so this branch has nothing to free.
            EXPECT_EQ(s.data, nullptr);
        }
    }
}

TEST_F(VarstrTest, VarextCapacityRule) {
    struct Case {
        int init;      // varinit2 capacity
        int length;    // characters in use
        int n;         // room asked
        int capacity;  // capacity afterwards, or -1 for error 31
    };
    // The need is length + n + 1. If it fits, nothing changes: 0 + 99 + 1 = 100. Otherwise the
    // capacity becomes the larger of the need and length + 256: 50 characters plus 60 need 111 and
    // get 306. Where length + 256 would pass the maximum, the bare need is used: 1048305 + 10 + 1
    // = 1048316.
    for (const Case& c : std::vector<Case>{{0, 0, 10, 256},
                                           {0, 0, 300, 301},
                                           {0, 0, 254, 256},
                                           {0, 0, 255, 256},
                                           {100, 0, 99, 100},
                                           {100, 50, 60, 306},
                                           {1048304, 1048304, 10, 1048560},
                                           {1048305, 1048305, 10, 1048316},
                                           {0, 0, 1048559, 1048560},
                                           {0, 0, 1048560, -1},
                                           {1048400, 1048400, 200, -1}}) {
        SCOPED_TRACE(testing::Message() << c.init << "/" << c.length << " +" << c.n);
        raz_err();
        varstr s{};
        ASSERT_EQ(varinit2(0, &s, c.init), 0);
        // The text is written by hand because varcpy could grow the buffer itself and spoil the
        // starting capacity.
        std::memset(s.data, 'a', static_cast<size_t>(c.length));
        s.length = c.length;
        s.data[c.length] = 0;
        int st = varext(&s, c.n);
        if (c.capacity < 0) {
            EXPECT_EQ(st, -31);
            // The message quotes the room asked for, not the total: 200 more on 1048400 characters
            // is reported as 200.
            EXPECT_EQ(std::string(Errmes),
                      "varext(length:" + std::to_string(c.n) + ") > MAXVSTR (1048560)");
            EXPECT_EQ(s.capacity, c.init);
        } else {
            EXPECT_EQ(st, 0);
            EXPECT_EQ(s.capacity, c.capacity);
            EXPECT_EQ(s.length, c.length);
            EXPECT_EQ(std::strlen(s.data), static_cast<size_t>(c.length));
        }
        varfree(&s);
    }
}

TEST_F(VarstrTest, EditingEightBitStrings) {
    varstr s{};
    ASSERT_EQ(varinit2(0, &s, 0), 0);
    EXPECT_EQ(varadd(&s, 'x'), 0);
    // The first character on a string of capacity 0 already brings the minimum of 256, so the
    // short edits that follow need no further growth.
    EXPECT_EQ(s.capacity, 256);
    EXPECT_EQ(varcat(&s, "yz"), 0);
    EXPECT_EQ(text_of(s), "xyz");
    EXPECT_EQ(varcpy(&s, "hello"), 0);
    EXPECT_EQ(text_of(s), "hello");
    EXPECT_STREQ(s.data, "hello");

    // varall zero-fills room after the text, the length unchanged.
    std::memset(s.data + 6, 'q', 3);
    // Four bytes from offset 5 are cleared: the old terminator and the three q's. Text put there
    // later finds its end already marked.
    EXPECT_EQ(varall(&s, 4), 0);
    EXPECT_EQ(s.length, 5);
    EXPECT_EQ(std::string(s.data + 5, 4), std::string(4, '\0'));

    // Appending the string's own text.
    EXPECT_EQ(varcat(&s, s.data), 0);
    EXPECT_EQ(text_of(s), "hellohello");
    // Source and target overlap in one buffer, so the text must not be cleared before it has been
    // read.
    EXPECT_EQ(varcpy(&s, s.data + 5), 0);
    EXPECT_EQ(text_of(s), "hello");
    std::string big(600, 'b');
    ASSERT_EQ(varcpy(&s, big.c_str()), 0);
    // 600 characters added to 600 need 1201 places, more than the buffer holds. The source pointer
    // lies in the very buffer being replaced, so varcat must still find its text after the growth.
    EXPECT_EQ(varcat(&s, s.data), 0);
    EXPECT_EQ(text_of(s), big + big);

    EXPECT_EQ(varraz(&s), 0);
    EXPECT_EQ(text_of(s), "");
    EXPECT_EQ(s.data[0], 0);
    varfree(&s);
}

TEST_F(VarstrTest, MissingStringBufferOrTextDoesNothing) {
    varstr empty{};
    // Each call answers 0, the same as success. Code that must know whether text was stored has to
    // check for a buffer itself.
    std::vector<std::function<int()>> ops{
        [&] { return varinit2(0, nullptr, 5); }, [&] { return varlib(nullptr); },
        [&] { return varlib2(&empty); },        [&] { return varfree(nullptr); },
        [&] { return varraz(&empty); },         [&] { return varext(&empty, 5); },
        [&] { return varadd(&empty, 'a'); },    [&] { return varcpy(&empty, "a"); },
        [&] { return varcat(&empty, "a"); },    [&] { return varall(&empty, 3); },
    };
    for (size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(ops[i](), 0) << i;
    EXPECT_EQ(empty.data, nullptr);

    varstr s{};
    ASSERT_EQ(varinit2(0, &s, 4), 0);
    // A null text is ignored, not taken as an empty one.
    EXPECT_EQ(varcpy(&s, nullptr), 0);
    EXPECT_EQ(varcat(&s, nullptr), 0);
    varfree(&s);
}

TEST_F(VarstrTest, FailedGrowthIsReportedAndTraced) {
    struct Case {
        const char* name;
        std::function<int(varstr&)> op;
        std::string text_after;
        int n_traced;
    };
    // 300 characters and the terminator fill a capacity of 301, so even one more character has to
    // grow the buffer.
    const std::string start(300, 's');
    const std::string longer(301, 'l');
    // What survives depends on the operation: varcpy drops the old text before asking for room, so
    // its failure leaves an empty string, while the others keep theirs. The last number is the
    // room requested from varext: 1 for a single character, 301 for the whole new text.
    std::vector<Case> cases{
        {"varadd", [](varstr& s) { return varadd(&s, '!'); }, start, 1},
        {"varcat", [](varstr& s) { return varcat(&s, "!"); }, start, 1},
        {"varcpy", [&](varstr& s) { return varcpy(&s, longer.c_str()); }, "", 301},
        {"varext", [](varstr& s) { return varext(&s, 5); }, start, 5},
        {"varall", [](varstr& s) { return varall(&s, 5); }, start, 5},
    };
    ASSERT_EQ(tvl::log::open(tvl::log::GENERAL, "varstr", 1, ""), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        varstr s{};
        make_tight(s, start);
        // A locked group refuses to grow, which gives error 31 without filling memory. The log is
        // already open, so the refusal is traced.
        ASSERT_EQ(tvg_lock(s.group), 0);
        EXPECT_EQ(c.op(s), -31);
        EXPECT_EQ(text_of(s), c.text_after);
        EXPECT_EQ(s.capacity, 301);
        tvg_unlock(s.group);
        varfree(&s);
    }
    // Read once, after the last case, since trace_text closes the log and later failures would go
    // unrecorded.
    std::string trace = trace_text();
    for (const Case& c : cases) {
        EXPECT_NE(trace.find("varext length:" + std::to_string(c.n_traced) +
                             "  MAXVSTR:1048560 st:-31"),
                  std::string::npos)
            << c.name;
    }
}

TEST_F(VarstrTest, VaraddAtTheCeiling) {
    varstr s{};
    ASSERT_EQ(varinit2(0, &s, MAXVSTR), 0);
    std::memset(s.data, 'c', MAXVSTR - 1);
    // One short of the most the string can hold. Adding a character needs 1048558 + 1 + 1 =
    // 1048560 places, exactly MAXVSTR; the one after it would need 1048561.
    s.length = MAXVSTR - 2;
    s.data[s.length] = 0;
    EXPECT_EQ(varadd(&s, 'd'), 0);  // length + 2 == MAXVSTR fits
    EXPECT_EQ(s.length, MAXVSTR - 1);
    raz_err();
    EXPECT_EQ(varadd(&s, 'e'), -31);
    EXPECT_STREQ(Errmes, "varext(length:1) > MAXVSTR (1048560)");
    EXPECT_EQ(s.length, MAXVSTR - 1);
    varfree(&s);
}

TEST_F(VarstrTest, AllocatedRecordsAndTheirRelease) {
    varstr* s = varalloc(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->data, nullptr);
    // The record itself lies in this group, so its id is saved for the checks made after varlib
    // and varfree have released the record.
    uint32_t g = s->group;
    // A nonzero group puts the buffer beside the record instead of creating a new group, so one
    // tvg_free can take both.
    ASSERT_EQ(varinit2(g, s, 20), 0);
    EXPECT_EQ(s->group, g);
    int used = tvg_siz(g);
    // varlib2 gives back the buffer only; the record stays usable and can be initialized again, as
    // happens below.
    EXPECT_EQ(varlib2(s), 0);
    EXPECT_EQ(s->data, nullptr);
    EXPECT_LT(tvg_siz(g), used);
    ASSERT_EQ(varinit2(g, s, 20), 0);
    EXPECT_EQ(varlib(s), 0);
    // varlib has released buffer and record but not the group, which is left alive and empty. s
    // must not be used from here on, and the group still has to be freed.
    EXPECT_EQ(tvg_siz(g), 0);
    EXPECT_NE(tvg_if(g), 0);
    tvg_free(g);

    varstr* t = varalloc(0);
    ASSERT_NE(t, nullptr);
    g = t->group;
    EXPECT_EQ(varfree(t), 0);
    // varfree goes further than varlib: the group goes too, and with it anything else placed in
    // it.
    EXPECT_EQ(tvg_if(g), 0);
}

// --- UTF-16 strings -------------------------------------------------------------------------

// A record with a string buffer holding text.
struct Text {
    explicit Text(const std::u16string& text, int n = 255) {
        r.type = TYP_CLBFILE;
        // EXPECT is used because the fatal ASSERT macros return from the function and do not
        // compile in a constructor.
        EXPECT_EQ(r.allocateVsu(n, "test"), 0);
        EXPECT_EQ(r.copyString16(text.c_str()), 0);
    }
    // Frees the group a long text may have moved into during a test, so the test need not know
    // whether it grew.
    ~Text() { r.releaseGroup(); }
    tvl::result r{};
};

TEST_F(VarstrTest, ShiftAndCut) {
    struct Case {
        int n;
        std::u16string shifted, cut;
    };
    // shift drops the first n units and truncate keeps the first n, so at 2 "abcdef" becomes
    // "cdef" and "ab". A negative n changes neither. Past the end, shift empties the text and
    // truncate leaves it whole.
    for (const Case& c : std::vector<Case>{{-1, u"abcdef", u"abcdef"},
                                           {0, u"abcdef", u""},
                                           {2, u"cdef", u"ab"},
                                           {5, u"f", u"abcde"},
                                           {6, u"", u"abcdef"},
                                           {10, u"", u"abcdef"}}) {
        SCOPED_TRACE(c.n);
        Text a(u"abcdef"), b(u"abcdef");
        EXPECT_EQ(a.r.shift(c.n), 0);
        EXPECT_EQ(a.r.toU16string(), c.shifted);
        // The terminator has to move with the text, or readers of the bare pointer would run into
        // the old tail.
        EXPECT_EQ(a.r.toChar16Ptr()[a.r.length()], 0);
        EXPECT_EQ(b.r.truncate(c.n), 0);
        EXPECT_EQ(b.r.toU16string(), c.cut);
        EXPECT_EQ(b.r.toChar16Ptr()[b.r.length()], 0);
    }
}

TEST_F(VarstrTest, DescriptorOperations) {
    Text t(u"abc");
    varstu* s = t.r.vsu;
    EXPECT_EQ(vsuptr(s), t.r.vsu_buf);
    EXPECT_EQ(vsuptr(nullptr), nullptr);
    EXPECT_EQ(vsulen(s), 3);
    EXPECT_EQ(vsulen(nullptr), 0);

    // Each byte becomes the unit of the same value, so 0xE9 gives U+00E9; the bytes are not read
    // as UTF-8.
    EXPECT_EQ(vsustrcat(s, "\xe9z"), 0);
    EXPECT_EQ(t.r.toU16string(), u"abc\u00e9z");
    EXPECT_EQ(vsucat(s, u"!"), 0);
    EXPECT_EQ(vsucpy(s, u"new"), 0);
    EXPECT_EQ(t.r.toU16string(), u"new");
    EXPECT_EQ(stutovsu(s, u"other"), 0);
    EXPECT_EQ(t.r.toU16string(), u"other");

    // Writing into the buffer does not change the stored length, which is still 5. vsusyn recounts
    // up to the first zero unit and gives 2.
    s->items[2] = 0;
    EXPECT_EQ(vsusyn(s), 2);
    EXPECT_EQ(vsuraz(s), 0);
    EXPECT_EQ(vsulen(s), 0);
    EXPECT_EQ(s->items[0], 0);

    // Appending units grows a group-held string in whole blocks.
    Text g(u"", 300);
    for (int i = 0; i < 600; ++i) ASSERT_EQ(vsuadd(g.r.vsu, u'x'), 0);
    // 600 units and the terminator need 601 places. The capacity goes from 301 to 512 and then to
    // 768, since growth lands on multiples of 256.
    EXPECT_EQ(g.r.vsu->capacity, 768u);
    EXPECT_EQ(g.r.toU16string(), std::u16string(600, u'x'));
    // The number is the total wanted, not extra room as with varext: 1000 on top of 600 units
    // would have needed far more than the 1024 given here.
    EXPECT_EQ(vsuext(g.r.vsu, 1000), 0);
    EXPECT_EQ(g.r.vsu->capacity, 1024u);

    // Appending bytes, each the unit of its value, within the room and growing past it, a
    // zero byte among them included; the text stays terminated.
    const unsigned char bytes[] = {'a', 0xE9, 0, 'z'};
    Text b(u"", 300);
    std::u16string want;
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(vsuaddbytes(b.r.vsu, bytes, 4), 0);
        want += u"a\u00e9";
        // Added as a single unit because a literal holding a zero would be cut short there.
        want += char16_t{0};
        want += u"z";
    }
    ASSERT_EQ(b.r.vsu->length, 800u);
    // The count is passed explicitly: built from the pointer alone, the string would end at the
    // first zero unit, after two characters.
    EXPECT_EQ(std::u16string(b.r.vsu->items, 800), want);
    EXPECT_EQ(b.r.vsu->items[800], 0);
    // 200 rounds of 4 bytes make 800 units. With the terminator that is 801 places, rounded up to
    // 1024.
    EXPECT_EQ(b.r.vsu->capacity, 1024u);
}

TEST_F(VarstrTest, StoredTextLength) {
    const unsigned char stored[] = {0, 'a', 0x20, 0xAC, 1, 0, 0, 0, 0, 'z'};
    // Units are stored high byte first and end with a pair of zero bytes. The third pair, 1 and 0,
    // is the unit 0x0100; a search for single zero bytes would have stopped too early.
    EXPECT_EQ(nlstulen(stored), 3);
    EXPECT_EQ(nlstulen(stored + 6), 0);
    EXPECT_EQ(nlstulen(nullptr), 0);
}

// --- Value record strings -----------------------------------------------------------------

TEST_F(VarstrTest, SettersFromEightBitText) {
    struct Case {
        const char* text;
        int n;
        std::u16string expected;
    };
    // n is an upper limit and 0 means no limit; a limit past the end stops at the terminator.
    // Bytes above 127 keep their value as units, so this is not the way to store UTF-8.
    for (const Case& c : std::vector<Case>{{"abc", 2, u"ab"},
                                           {"abc", 0, u"abc"},
                                           {"abc", 10, u"abc"},
                                           {"\xe9\xff", 0, u"\u00e9\u00ff"},
                                           {"", 0, u""}}) {
        SCOPED_TRACE(c.text);
        // The old text is longer than the new ones, so a setter that fails to shorten or terminate
        // the string leaves visible remains.
        Text t(u"previous");
        EXPECT_EQ(t.r.copyString(c.text, c.n), 0);
        EXPECT_EQ(t.r.toU16string(), c.expected);
        EXPECT_EQ(t.r.toChar16Ptr()[t.r.length()], 0);
    }
    Text t(u"");
    // A view may contain a zero byte, and copying stops there although the view goes on.
    EXPECT_EQ(t.r.copyString(std::string_view("ab\0cd", 5)), 0);
    EXPECT_EQ(t.r.toU16string(), u"ab");
    // Nothing marks the end of this view in memory, as z follows directly; its length has to be
    // respected.
    EXPECT_EQ(t.r.copyString(std::string_view("xyz", 2)), 0);
    EXPECT_EQ(t.r.toU16string(), u"xy");
}

TEST_F(VarstrTest, SettersFromUtf16AndStoredText) {
    const std::u16string ten = u"0123456789";
    Text t(u"previous");
    // The view stops inside a longer text with no terminator after its third unit, so reading on
    // would bring in the rest of the digits.
    EXPECT_EQ(t.r.copyString16(std::u16string_view(ten).substr(0, 3)), 0);
    EXPECT_EQ(t.r.toU16string(), u"012");
    EXPECT_EQ(t.r.copyString16(std::span<const char16_t>(u"ab\0cd", 5)), 0);
    EXPECT_EQ(t.r.toU16string(), u"ab");
    EXPECT_EQ(resultCopyString16(reinterpret_cast<res_u*>(&t.r), ten.c_str(), 4), 0);
    EXPECT_EQ(t.r.toU16string(), u"0123");

    tvl::result bare{};
    Text other(u"from other");
    EXPECT_EQ(resultCopyString16(reinterpret_cast<res_u*>(&t.r),
                                 reinterpret_cast<const res_u*>(&other.r)), 0);
    EXPECT_EQ(t.r.toU16string(), u"from other");
    // A source without a buffer counts as empty text: the target is cleared, not left as it was.
    EXPECT_EQ(resultCopyString16(reinterpret_cast<res_u*>(&t.r),
                                 reinterpret_cast<const res_u*>(&bare)), 0);
    EXPECT_EQ(t.r.toU16string(), u"");

    const unsigned char stored[] = {0, 'h', 0x20, 0xAC, 0, 'i', 0, 0, 0, 'x'};
    // The zero pair ends the text after three units, so neither the limit of 10 nor the x behind
    // it has any effect.
    EXPECT_EQ(t.r.copyVad(stored, 10), 0);
    EXPECT_EQ(t.r.toU16string(), u"h\u20aci");
    // The limit counts units, not bytes: 2 gives two characters from four stored bytes.
    EXPECT_EQ(t.r.copyVad(stored, 2), 0);
    EXPECT_EQ(t.r.toU16string(), u"h\u20ac");
    EXPECT_EQ(resultCatVad(reinterpret_cast<res_u*>(&t.r), stored), 0);
    EXPECT_EQ(t.r.toU16string(), u"h\u20ach\u20aci");
}

TEST_F(VarstrTest, SettingFromUtf8) {
    Text t(u"");
    // The result is the number of units stored, not of bytes read: five bytes make two units.
    // Other setters answer 0, so a positive value is success here.
    EXPECT_EQ(t.r.copyStringUtf("\xc3\xa9\xe2\x82\xac"), 2);
    EXPECT_EQ(t.r.toU16string(), u"\u00e9\u20ac");
    // Bytes that are not UTF-8 leave the text as it was and answer error 10 with the reason.
    for (const auto& [bytes, reason] : std::vector<std::pair<std::string, std::string>>{
             {"\x80", "UTF-8 string character can never start with 10xxxxxx"},
             {"ab\xc3", "UTF-8 string is missing bytes"},
             {"\xe2\x82" "a", "UTF-8 string character is not a valid continuation byte"},
             {"\xf4\x90\x80\x80", "UTF-8 string has an invalid UTF-8 code point"}}) {
        SCOPED_TRACE(reason);
        raz_err();
        // The reasons cover a stray continuation byte, a sequence cut off by the end, one broken
        // by a letter, and a value of 0x110000, just past the last code point.
        EXPECT_EQ(t.r.copyStringUtf(bytes), -10);
        EXPECT_EQ(Errtvl, 10);
        EXPECT_EQ(std::string(Errmes), reason);
        // The whole input must be converted before the string is touched: "ab" in front of the
        // broken sequence is not stored either.
        EXPECT_EQ(t.r.toU16string(), u"\u00e9\u20ac");
    }
    raz_err();
}

TEST_F(VarstrTest, Appenders) {
    Text t(u"ab");
    EXPECT_EQ(t.r.catString("c\xe9"), 0);
    EXPECT_EQ(t.r.catString16(u"de"), 0);
    // The limit cuts the appended text, not the result, so only "fg" is added.
    EXPECT_EQ(t.r.catString16(u"fgh", 2), 0);
    Text other(u"!");
    EXPECT_EQ(t.r.catString16(other.r), 0);
    EXPECT_EQ(t.r.toU16string(), u"abc\u00e9defg!");
    EXPECT_EQ(t.r.addChar16(0), 0);
    // An appended zero unit counts towards the length, nine characters and the zero. Reading by
    // pointer would end before it.
    EXPECT_EQ(t.r.length(), 10);
    EXPECT_EQ(t.r.toU16string(), std::u16string(u"abc\u00e9defg!\0", 10));

    // Appending past 255 units moves the text into a group unchanged.
    Text inl(std::u16string(255, u'i'));
    // 255 + 3 + 1 = 259 places exceed the inline 256, so this append has to move the text.
    EXPECT_EQ(inl.r.catString("xyz"), 0);
    EXPECT_NE(inl.r.res_group, 0u);
    EXPECT_EQ(inl.r.toU16string(), std::u16string(255, u'i') + u"xyz");

    // Appending the string to itself while it has to grow.
    Text self(std::u16string(200, u's'));
    // 200 units added to 200 need 401 places, so the text moves while the argument still points
    // into the inline buffer. The second append repeats this for a text already held in a group,
    // growing past 512.
    EXPECT_EQ(self.r.catString16(self.r.toChar16Ptr()), 0);
    EXPECT_EQ(self.r.toU16string(), std::u16string(400, u's'));
    EXPECT_EQ(self.r.catString16(self.r), 0);
    EXPECT_EQ(self.r.toU16string(), std::u16string(800, u's'));
}

TEST_F(VarstrTest, FailedRecordGrowthKeepsTheText) {
    Text t(std::u16string(250, u't'));
    uint32_t g = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "filler");
    tvg_malloc(g, maxmem() - usemem() - 16);
    // The old text survives a refused copy, unlike varcpy on 8-bit strings, which empties its
    // target first.
    EXPECT_EQ(t.r.copyString(std::string(300, 'x').c_str(), 0), -31);
    EXPECT_EQ(t.r.toU16string(), std::u16string(250, u't'));
    // 250 + 10 + 1 = 261 places are needed, just over the inline 256, so even this short append
    // depends on the filled memory.
    EXPECT_EQ(t.r.catString16(std::u16string(10, u'x').c_str()), -31);
    EXPECT_EQ(t.r.length(), 250);
    tvg_free(g);
}

TEST_F(VarstrTest, ReadingOutAsUtf8) {
    struct Case {
        std::u16string text;
        uint16_t type;
        int size;
        std::string expected;
    };
    // The size includes the terminator, so 3 leaves two bytes of text. Characters are written
    // whole or not at all: size 4 leaves three bytes, room for one two-byte character but not a
    // second, and none for a four-byte one. A record whose type is not text gives an empty string.
    for (const Case& c : std::vector<Case>{
             {u"abcde", TYP_CLBFILE, 3, "ab"},
             {u"abcde", TYP_CLBFILE, 6, "abcde"},
             {u"abcde", TYP_CLBFILE, 1, ""},
             {u"abcde", TYP_INTEGER, 10, ""},
             {u"\u00e9\u00e9", TYP_CLBFILE, 4, "\xc3\xa9"},  // never half a character
             {u"a\u20ac", TYP_CLBFILE, 4, "a"},
             {u"a\u20ac", TYP_CLBFILE, 5, "a\xe2\x82\xac"},
             {u"\U0001F600x", TYP_CLBFILE, 5, "\xf0\x9f\x98\x80"},
             {u"\U0001F600x", TYP_CLBFILE, 4, ""}}) {
        SCOPED_TRACE(c.size);
        Text t(c.text);
        t.r.type = c.type;
        char buffer[16];
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(t.r.toBuffer(buffer, c.size), static_cast<int>(c.expected.size()));
        EXPECT_EQ(std::string(buffer), c.expected);
        // The byte just behind the stated size must keep its filler, which shows that the
        // terminator was counted in.
        EXPECT_EQ(buffer[c.size], 'X');
    }
    Text t(u"\u00e9t\u00e9");
    EXPECT_EQ(t.r.toString(), "\xc3\xa9t\xc3\xa9");
    std::array<char, 3> small;
    // The size comes from the array: three bytes hold one two-byte character and the terminator.
    EXPECT_EQ(t.r.toBuffer(small), 2);
    t.r.type = TYP_BLBFILE;
    // toString looks at the type as well, so the text still in the buffer is not given out for a
    // blob.
    EXPECT_EQ(t.r.toString(), "");
}

// The non-throwing read-outs: a surrogate without its pair gives an empty text and error 10 with
// the converter's reason (nothing recorded for a text only shown); a valid text reads as usual.
TEST_F(VarstrTest, ReadingOutAsUtf8WithoutThrowing) {
    struct Case {
        std::u16string text;
        std::string expected;
        const char* reason;  // null for a valid text
    };
    // A high surrogate fails at the end of the text, before a letter, and before another high one,
    // even though the last two units there form a valid pair.
    for (const Case& c : std::vector<Case>{
             {u"a\U0001F600", "a\xf0\x9f\x98\x80", nullptr},
             {u"a\xD800", "", "UTF-16 string is missing a low surrogate"},
             {u"\xD800" u"b", "", "UTF-16 string has an invalid low surrogate"},
             {u"\xD800\xD800\xDC00", "", "UTF-16 string has an invalid low surrogate"}}) {
        SCOPED_TRACE(c.expected);
        Text t(c.text);
        const res_u* r = reinterpret_cast<const res_u*>(&t.r);
        const int code = c.reason != nullptr ? -10 : 0;
        // Starts non-empty to show that a failed conversion clears the string instead of leaving
        // the caller's old contents.
        std::string out = "X";
        EXPECT_EQ(resultToUtf8(r, &out), code);
        EXPECT_EQ(out, c.expected);
        if (c.reason != nullptr) { EXPECT_STREQ(Errmes, c.reason); }
        // Cleared between the read-outs, so each is judged by the error it records itself.
        raz_err();
        char buffer[16] = "XXXX";
        // The result is the number of bytes written, or the negated error. A caller has to test
        // for a negative value before using it as a length.
        EXPECT_EQ(resultToUtf8Buffer(r, buffer, sizeof buffer),
                  c.reason != nullptr ? -10 : static_cast<int>(c.expected.size()));
        EXPECT_EQ(std::string(buffer), c.expected);
        if (c.reason != nullptr) { EXPECT_EQ(Errtvl, 10); }
        raz_err();
        std::strcpy(buffer, "XXXX");
        resultToShownBuffer(r, buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer), c.expected);
        EXPECT_EQ(Errtvl, 0) << "a shown text records nothing";
    }
}

TEST_F(VarstrTest, ReadingOutAsUtf16) {
    struct Case {
        int count;
        int copied;
    };
    // The count includes the terminator: 3 copies two units and 10 stops at the text's three. A
    // count of 0 has no room even for the terminator, so nothing is written.
    for (const Case& c : std::vector<Case>{{1, 0}, {3, 2}, {4, 3}, {10, 3}, {0, 0}}) {
        SCOPED_TRACE(c.count);
        Text t(u"xyz");
        t.r.type = TYP_INTEGER;  // any type
        char16_t buffer[12];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        // Unlike toBuffer, the UTF-16 read-out does not look at the type: an integer record still
        // gives its text.
        EXPECT_EQ(t.r.toBuffer16(buffer, c.count), c.copied);
        if (c.count > 0) {
            EXPECT_EQ(std::u16string(buffer), std::u16string(u"xyz").substr(0, c.copied));
        } else {
            EXPECT_EQ(buffer[0], u'#');
        }
        EXPECT_EQ(t.r.toU16string(), u"xyz");
    }
}

TEST_F(VarstrTest, RecordsWithoutABufferGiveEmptyResults) {
    tvl::result r{};
    r.type = TYP_CLBFILE;
    // Setters, appenders and shift report 0 here although the text goes nowhere, and none of them
    // attaches a buffer.
    EXPECT_EQ(r.copyString("abc", 0), 0);
    EXPECT_EQ(r.copyString16(u"abc"), 0);
    EXPECT_EQ(r.copyStringUtf("abc"), 0);
    EXPECT_EQ(r.catString("abc"), 0);
    EXPECT_EQ(r.addChar16(u'a'), 0);
    EXPECT_EQ(r.shift(1), 0);
    EXPECT_EQ(r.setLength(3), 0);
    EXPECT_EQ(r.length(), 0);
    // A null pointer, not an empty text, so callers must check it before reading.
    EXPECT_EQ(r.toChar16Ptr(), nullptr);
    EXPECT_EQ(r.toString(), "");
    EXPECT_EQ(r.toU16string(), u"");
    char buffer[4] = "zz";
    EXPECT_EQ(r.toBuffer(buffer, 4), 0);
    // The read-outs still write a terminator, so old contents of the caller's buffer are not
    // mistaken for the text.
    EXPECT_STREQ(buffer, "");
    char16_t units[4] = u"zz";
    EXPECT_EQ(r.toBuffer16(units, 4), 0);
    EXPECT_EQ(units[0], 0);
}

TEST_F(VarstrTest, SetLengthAndSynchronize) {
    Text t(u"abcdef");
    EXPECT_EQ(t.r.setLength(3), 0);
    EXPECT_EQ(t.r.length(), 3);
    // setLength changes only the count and writes no terminator, so synchronize finds the old end
    // again at 6. To cut a text for good, use truncate.
    EXPECT_EQ(t.r.synchronize(), 6);
    EXPECT_EQ(t.r.setLength(1000), 0);
    // A length above the capacity is held to the capacity, 256 for the inline buffer.
    EXPECT_EQ(t.r.length(), 256);
    EXPECT_EQ(t.r.resetVsu(), 0);
    EXPECT_EQ(t.r.length(), 0);
    EXPECT_EQ(t.r.toChar16Ptr()[0], 0);
}

TEST_F(VarstrTest, CompareStrings) {
    struct Case {
        std::u16string a, b;
        int expected;
    };
    // Units are compared from the front and length decides only when one text is a prefix of the
    // other, so "b" is greater than "ab". Units count as unsigned: 0xFFFF is greater than "a",
    // where a signed comparison would take it for -1.
    for (const Case& c : std::vector<Case>{{u"ab", u"abc", -1},
                                           {u"abc", u"ab", 1},
                                           {u"", u"", 0},
                                           {u"abc", u"abc", 0},
                                           {u"b", u"ab", 1},
                                           {u"\uffff", u"a", 1},
                                           {std::u16string(300, u'a'), std::u16string(300, u'a'), 0}}) {
        Text a(c.a), b(c.b);
        EXPECT_EQ(resultCompareVsu(reinterpret_cast<const res_u*>(&a.r),
                                   reinterpret_cast<const res_u*>(&b.r)),
                  c.expected);
    }
    tvl::result none{};
    Text x(u"x");
    // A record without a buffer sorts before a non-empty text, as an empty one would.
    EXPECT_EQ(resultCompareVsu(reinterpret_cast<const res_u*>(&none),
                               reinterpret_cast<const res_u*>(&x.r)),
              -1);
}

}  // namespace
