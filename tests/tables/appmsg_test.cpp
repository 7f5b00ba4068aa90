// Application messages against the database table-server stand-in: the message table MSGS (a
// database table written by the fixture writer) seeded with texts, the ring buffer in front of
// it and the accessor of tvltms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comm/classes.h"
#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "folderfix.h"
#include "foundation/catalogue.h"
#include "support/case_name.h"
#include "tables/appmsg.h"
#include "tables/tabsysvar.h"
#include "values/result.h"

namespace {

namespace fs = std::filesystem;

// LANCHP, LANNUM Integer, LANLAN Char(3), LANMES Char(255); first key (LANCHP, LANNUM, LANLAN).
const char* const MESSAGE_TABLE =
    R"({"type": 2, "abbrev": "MSGS", "fields": [["LANCHP", 302, 4, 1], ["LANNUM", 302, 4, 1],)"
    R"( ["LANLAN", 306, 3, 1], ["LANMES", 306, 255, 1]],)"
    R"( "keys": [{"name": "K1", "unique": 1, "parts": [[2, 0, 0, 0, 0], [3, 0, 0, 0, 0], [4, 0, 0, 0, 0]]}]})";

const std::string LONG = "Seventy characters: abcdefghijklmnopqrstuvwxyz 0123456789 ABCDEFGHIJKL";

class Messages : public folderfix::FolderTables {
protected:
    void SetUp() override {
        FolderTables::SetUp();
        ASSERT_EQ(LONG.size(), 70u);
        describe("MSGS", MESSAGE_TABLE);
        std::snprintf(Vmessname, sizeof Vmessname, "ENG");
        std::snprintf(Vtvltms, sizeof Vtvltms, "MSGS");
        ini_bm(0);
        raz_err();
    }
    void TearDown() override {
        ini_bm(0);
        Vtvltms[0] = '\0';
        FolderTables::TearDown();
    }
    // One message; the messages open their own copy of the table.
    void seed_message(int chapter, int number, const std::string& text, const std::string& language = "ENG") {
        seed("MSGS", {{"LANCHP", "#" + std::to_string(chapter)}, {"LANNUM", "#" + std::to_string(number)},
                      {"LANLAN", language}, {"LANMES", text}});
    }
    // rd_mes into a buffer holding `initial` first.
    std::string message(int chapter, int number, const std::string& initial = "") {
        char16_t text[256] = {};
        const std::u16string units(initial.begin(), initial.end());
        std::copy(units.begin(), units.end(), text);
        rd_mes(chapter, number, text);
        std::string out;
        for (const char16_t* c = text; *c != 0; ++c) out += static_cast<char>(*c);
        return out;
    }
    // Table requests the stand-in has received so far.
    size_t reads() {
        size_t n = 0;
        for (const tvltest::QorFrame& f : qor_.frames())
            if (f.code != 0 && f.request() == 1) ++n;
        return n;
    }
};

// A message of 70 characters takes three slots and comes back whole, from the buffer the second
// time.
TEST_F(Messages, ALongMessageTakesThreeSlotsAndComesBackWhole) {
    seed_message(5, 7, LONG);
    ASSERT_EQ(ini_bm(8), 0) << Errmes;
    EXPECT_EQ(message(5, 7), LONG);
    EXPECT_EQ(Mbfpos, 3);
    for (int slot = 0; slot < 3; ++slot) {
        EXPECT_EQ(Mbfchp[slot], 6) << slot;
        EXPECT_EQ(Mbfnms[slot], 7) << slot;
    }
    const size_t before = reads();
    EXPECT_EQ(message(5, 7), LONG);
    EXPECT_EQ(reads(), before);
}

TEST_F(Messages, AMissingMessageIsBufferedAsTheCallersText) {
    seed_message(5, 7, "seven");
    ASSERT_EQ(ini_bm(8), 0) << Errmes;
    EXPECT_EQ(message(5, 8, "initial"), "initial");
    const size_t before = reads();
    EXPECT_EQ(message(5, 8), "initial");
    EXPECT_EQ(reads(), before);
    // Another language's text is not this one's.
    seed_message(5, 9, "neuf", "FRA");
    EXPECT_EQ(message(5, 9, "none"), "none");
    EXPECT_EQ(Errtvl, 0) << Errmes;
}

// Once the ring wraps over the first slot of the long message, a lookup returns what its other
// slots hold.
TEST_F(Messages, AfterTheRingWrapsALookupReturnsTheRemainingSlots) {
    seed_message(5, 7, LONG);
    seed_message(5, 1, "one");
    seed_message(5, 2, "two");
    ASSERT_EQ(ini_bm(4), 0) << Errmes;
    EXPECT_EQ(message(5, 7), LONG);
    EXPECT_EQ(message(5, 1), "one");
    EXPECT_EQ(message(5, 2), "two");  // over slot 0
    const size_t before = reads();
    EXPECT_EQ(message(5, 7), LONG.substr(31));
    EXPECT_EQ(reads(), before);
}

// Without a buffer every call reads the table; tvlmbm 0 frees the buffer's group.
TEST_F(Messages, WithoutABufferEveryCallReadsTheTable) {
    seed_message(5, 7, "seven");
    ASSERT_EQ(ini_bm(4), 0) << Errmes;
    const uint32_t group = Mbfgrp;
    ASSERT_NE(group, 0u);
    ASSERT_EQ(ini_bm(0), 0);
    EXPECT_EQ(tvg_if(group), 0);
    EXPECT_EQ(Mbfnbb, 0);
    const size_t before = reads();
    EXPECT_EQ(message(5, 7), "seven");
    EXPECT_EQ(message(5, 7), "seven");
    EXPECT_EQ(reads(), before + 2);
}

// A script sets the slot count: a count above the bound takes the bound, and the buffer works.
TEST_F(Messages, TheBufferHasAnUpperBound) {
    seed_message(5, 7, "seven");
    for (const int asked : {MBF_SLOTS_MAX + 1, 2147483647}) {
        ASSERT_EQ(ini_bm(asked), 0) << Errmes;
        EXPECT_EQ(Mbfnbb, MBF_SLOTS_MAX);
        EXPECT_EQ(message(5, 7), "seven");
        const size_t before = reads();
        EXPECT_EQ(message(5, 7), "seven");
        EXPECT_EQ(reads(), before);
    }
    ASSERT_EQ(ini_bm(MBF_SLOTS_MAX), 0);
    EXPECT_EQ(Mbfnbb, MBF_SLOTS_MAX);
    ASSERT_EQ(ini_bm(0), 0);
}

TEST_F(Messages, WithoutATableNameNothingIsRead) {
    seed_message(5, 7, "seven");
    Vtvltms[0] = '\0';
    const size_t before = reads();
    EXPECT_EQ(message(5, 7, "kept"), "kept");
    EXPECT_EQ(reads(), before);
}

struct NameCase {
    const char* name;
    std::vector<int16_t> indexes;
    bool text;  // a text written (else an Integer)
    int status;
    const char* after;  // tvltms afterwards
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class TableName : public Messages, public ::testing::WithParamInterface<NameCase> {};

// Writes of tvltms: the index checks, the type check after the name is emptied, and the message
// table closed.
TEST_P(TableName, IsCheckedAndClosesTheTable) {
    const NameCase& c = GetParam();
    EXPECT_EQ(message(1, 1, "x"), "x");
    ASSERT_GT(fil_abv("lan_"), 0) << "the lookup opened the table";
    varan v{};
    std::snprintf(v.name, sizeof v.name, "tvltms");
    tvl::result value{};
    if (c.text) {
        ASSERT_GE(value.allocateClob(16, "test"), 0);
        value.type = TYP_CLBFILE;
        ASSERT_GE(value.copyStringUtf("OTHER"), 0);
    } else {
        value.type = TYP_INTEGER;
        value.int_val = 3;
    }
    std::vector<int16_t> indexes = c.indexes;
    res_u* r = reinterpret_cast<res_u*>(&value);
    EXPECT_EQ(io_tms(&v, indexes.data(), static_cast<int>(indexes.size()), r, r), c.status);
    EXPECT_STREQ(Vtvltms, c.after);
    if (c.status != -8) {
        EXPECT_LE(fil_abv("lan_"), 0);
    }
    value.releaseGroup();
    raz_err();
}

INSTANTIATE_TEST_SUITE_P(
    Writes, TableName,
    ::testing::Values(NameCase{"text", {}, true, 0, "OTHER"},
                      NameCase{"index_0", {0}, true, 0, "OTHER"},
                      NameCase{"index_1", {1}, true, -8, "MSGS"},
                      NameCase{"two_indexes", {0, 0}, true, -8, "MSGS"},
                      NameCase{"not_a_text", {}, false, -10, ""}),
    tvltest::case_name);

}  // namespace
