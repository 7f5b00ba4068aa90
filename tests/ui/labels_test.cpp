// Label sets: loading into slots, selections, item look-ups and sets built from message chapters.
#include "ui/labels.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/catalogue.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "support/catalogue_file.h"
#include "support/tmpdir.h"

namespace {

// Items are numbered from 1, while texts[0] holds the header, so three items need four texts and
// item n reads texts[n].
libel three() {
    libel set;
    set.count = 3;
    set.codes = u"abc";
    set.texts = {u"Header", u"First", u"Second", u"Third"};
    return set;
}

// One call to lb_fnu: the item asked for, the number it must return and the text it must leave in
// the buffer. Item 0 asks for the codes and -1 for the header; both return 0 although they give
// text.
struct lookup {
    int item;
    int found;
    std::u16string text;
};

void expect_items(int number, const std::vector<lookup>& rows) {
    for (const lookup& r : rows) {
        SCOPED_TRACE("set " + std::to_string(number) + " item " + std::to_string(r.item));
        // Filled beforehand so that an expected empty text proves lb_fnu wrote to the buffer; a
        // look-up that left it alone would show "junk".
        char16_t out[LABEL_TEXT] = u"junk";
        EXPECT_EQ(lb_fnu(number, r.item, out), r.found);
        EXPECT_EQ(std::u16string(out), r.text);
    }
}

TEST(LabelSets, AllItemsOfferedWithoutASelection) {
    const libel set = three();
    ASSERT_EQ(lib_load(3, nullptr, &set), 0);
    // Item 4 is one past the count and -2 one below the header, so both return 0 with an empty
    // text.
    expect_items(3, {{0, 0, u"abc"}, {-1, 0, u"Header"}, {1, 1, u"First"}, {2, 2, u"Second"},
                     {3, 3, u"Third"}, {4, 0, u""}, {-2, 0, u""}});
}

TEST(LabelSets, TheSelectionChoosesAndOrders) {
    const libel set = three();
    // Each byte of the selection is an item number. Bytes 3 and 1 give the codes "ca", item 2 is
    // no longer found, and items 3 and 1 still answer to their own numbers rather than to their
    // new places.
    ASSERT_EQ(lib_load(3, "\x03\x01", &set), 0);
    expect_items(3, {{0, 0, u"ca"}, {2, 0, u""}, {3, 3, u"Third"}, {1, 1, u"First"}});
    // A selection is cut at the item count.
    ASSERT_EQ(lib_load(3, "\x02\x01\x03\x02\x01", &set), 0);
    // Bytes 2, 1, 3 give b, a, c; the trailing 2 and 1 fall beyond the three items.
    expect_items(3, {{0, 0, u"bac"}});
}

TEST(LabelSets, ReloadReplacesAndOtherSlotsStay) {
    const libel set = three();
    // An empty selection offers all items, just as a null one does. Slots -2 and 7 are the two
    // ends of the accepted range.
    ASSERT_EQ(lib_load(-2, "", &set), 0);
    libel other;
    other.count = 1;
    other.codes = u"z";
    other.texts = {u"H", u"Only"};
    ASSERT_EQ(lib_load(7, "", &other), 0);
    expect_items(-2, {{1, 1, u"First"}});
    expect_items(7, {{1, 1, u"Only"}, {2, 0, u""}});
    ASSERT_EQ(lib_load(-2, "", &other), 0);
    // Item 2 was "Second" before the reload, so finding nothing shows that the longer old set left
    // no remains.
    expect_items(-2, {{1, 1, u"Only"}, {2, 0, u""}});
}

TEST(LabelSets, NeverLoadedAndNegativeCounts) {
    // Needs slot 5 still unloaded: no earlier test in this file fills it, but ListOptionsOpenSets
    // further down does.
    expect_items(5, {{0, 0, u""}, {1, 0, u""}, {-1, 0, u""}});
    libel negative;
    negative.count = -4;
    negative.texts = {u"Head"};
    // A count below zero loads as a set without items: selecting item 1 finds nothing, yet the
    // header stays readable.
    ASSERT_EQ(lib_load(4, "\x01", &negative), 0);
    expect_items(4, {{0, 0, u""}, {1, 0, u""}, {-1, 0, u"Head"}});
    // A record shorter than its count: missing texts are empty.
    libel short_record;
    short_record.count = 2;
    short_record.codes = u"q";
    short_record.texts = {u"H", u"One"};
    ASSERT_EQ(lib_load(4, "", &short_record), 0);
    // Item 2 returns 2 although texts stops at index 1, so whether an item is found depends on the
    // count and not on the texts present.
    expect_items(4, {{1, 1, u"One"}, {2, 2, u""}});
}

TEST(LabelSets, RefusedNumbersAndRoom) {
    const libel set = three();
    // The numbers sit just outside the range -2 to 7. The row without a record uses the valid slot
    // 2, so only the null record can cause its refusal.
    struct row {
        const char* name;
        int number;
        const libel* record;
    } rows[] = {{"below", -3, &set}, {"above", 8, &set}, {"no_record", 2, nullptr}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Clears the error left by the row before, so the name checked below comes from this call.
        raz_err();
        EXPECT_EQ(lib_load(r.number, "", r.record), -26);
        EXPECT_STREQ(get_last_errmes(), "lib_load");
    }
    // Texts past (count + 1) x 64 units have no room; the slot is left empty.
    ASSERT_EQ(lib_load(2, "", &set), 0);
    libel big = three();
    // Three items give (3 + 1) x 64 = 256 units. This text alone would fit, but with "Header",
    // "Second" and "Third" the total is 267.
    big.texts[1] = std::u16string(250, u'x');
    raz_err();
    EXPECT_EQ(lib_load(2, "", &big), -26);
    EXPECT_STREQ(get_last_errmes(), "lib_load");
    // Slot 2 held "First" before the refused load, so a refusal also drops the former set.
    expect_items(2, {{1, 0, u""}});
    raz_err();
    // Each text is cut at 255 units, within the room of a larger set.
    libel cut;
    // Seven items give 8 x 64 = 512 units, enough even for the uncut 300, so what shortens the
    // text here is the limit per text and not the room.
    cut.count = 7;
    cut.codes = u"abcdefg";
    cut.texts = {u"", std::u16string(300, u'y')};
    ASSERT_EQ(lib_load(2, "", &cut), 0);
    char16_t out[LABEL_TEXT];
    EXPECT_EQ(lb_fnu(2, 1, out), 1);
    EXPECT_EQ(std::u16string(out), std::u16string(255, u'y'));
}

class MessageSets : public ::testing::Test {
protected:
    void SetUp() override {
        // Static, so the runtime starts once per process; each later test only checks the stored
        // result again.
        static const int started = tvltest::start_compiler_runtime(4096);
        ASSERT_EQ(started, 0);
        // In chapter 20 message 0 holds the codes and messages 1 to 3 the item texts. Chapter 21
        // has just an empty message 0, the source of an empty set.
        tvltest::write_catalogue(root_.path(), {{13, {{1, "x"}}},
                                                {20, {{0, "MFX"}, {1, "Male"}, {2, "Female"}, {3, "Other"}}},
                                                {21, {{0, ""}}}});
        selad(nullptr);
        ASSERT_EQ(ini_mess("ENG"), 0);
        raz_err();
    }
    tvltest::TempRoot root_;
};

TEST_F(MessageSets, ChapterBecomesASet) {
    libel set;
    ASSERT_EQ(lib_mess(false, 20, &set), 0);
    // Message 0 serves twice, as the codes and as texts[0], so four messages make a count of
    // three.
    EXPECT_EQ(set.count, 3);
    EXPECT_EQ(set.codes, u"MFX");
    // Stops the test here on a wrong size, since the lines below index up to texts[3].
    ASSERT_EQ(set.texts.size(), 4u);
    EXPECT_EQ(set.texts[0], u"MFX");
    EXPECT_EQ(set.texts[2], u"Female");
    EXPECT_EQ(set.texts[3], u"Other");
}

TEST_F(MessageSets, ListOptionsOpenSets) {
    struct row {
        const char* option;
        int result;
        int set;
        std::u16string codes;
    } rows[] = {
        {"S20", 0, 0, u"MFX"},   // a catalogue chapter into slot 0
        {"S21", 0, 0, u""},      // an empty chapter is an empty set
        {"xyz", 0, 0, u""},      // anything else: slot 0 empty
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.option);
        // Row order matters: S20 fills slot 0 first, so the empty codes after S21 and xyz show
        // that the slot was replaced and not merely never filled.
        EXPECT_EQ(charli(r.option), r.result);
        char16_t out[LABEL_TEXT];
        lb_fnu(r.set, 0, out);
        EXPECT_EQ(std::u16string(out), r.codes);
    }
    // A number names a set loaded before, which stays as it is.
    const libel set = three();
    ASSERT_EQ(lib_load(5, "", &set), 0);
    // Returns the number of the set itself, where the options above returned 0 for slot 0.
    EXPECT_EQ(charli("5"), 5);
    expect_items(5, {{0, 0, u"abc"}});
}

}  // namespace
