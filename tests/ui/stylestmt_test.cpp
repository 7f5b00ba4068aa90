// The zone-level style, title, format and combo statements over a mask opened from a maskgen
// image and attached as a client window holds it (the root block's identifier, every zone
// created): statements compiled by the legacy grammar, run one after the other, and the requests
// the client reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "eval/deflist.h"
#include "foundation/errors.h"
#include "store/driver.h"
#include "store/toktab.h"
#include "support/case_name.h"
#include "ui/dlgstmt.h"
#include "ui/mkges.h"
#include "ui/mklook.h"
#include "ui/opened_mask.h"

namespace {

using namespace tvltest;

// Z1 a plain zone (code "ab" on the client), CB a combo box
// (code "cd"), the grid LINES with its column ITEM shown as a column of its own.
const char* const PAGE = R"(mask PAGE PAG
window 0 0 200 80
zone Z1 306 10 1 8 2 1 edit 10 "X:10X"
zone CB 302 4 1 40 2 2 edit 5 "L:5#"
table LINES 8 16 2 3 id 3
column ITEM 378 10 edit 10 "X:10X"
)";

constexpr int COMBO_BOX = 25;

class ZoneStatements : public OpenedMask {
protected:
    void SetUp() override {
        OpenedMask::SetUp();
        ASSERT_GE(iniTokTab(), 0);
        slot = build_and_open(PAGE, "PAGE");
        ASSERT_GT(slot, 0);
        mkpg* page = &Pg[slot];
        ini_cl(&page->blocks, page->group, sizeof(s_blk), 8, false);
        ASSERT_EQ(gc_ext(&page->blocks, 1), 0);
        std::snprintf(reinterpret_cast<s_blk*>(gcl_get_element_at(&page->blocks, 0))->ident,
                      BLOCK_ID_MAX + 1, "W1");
        mkzn& z1 = page->zones[nu_znm(slot, "Z1", 0) - 1];
        mkzn& cb = page->zones[nu_znm(slot, "CB", 0) - 1];
        z1.kind = 1;
        cb.kind = COMBO_BOX;
        std::snprintf(z1.ident, sizeof z1.ident, "ab");
        std::snprintf(cb.ident, sizeof cb.ident, "cd");
        page->tables[0].columns[0].ordinal = 1;
        std::snprintf(page->tables[0].columns[0].code, sizeof page->tables[0].columns[0].code, "3I");
        const int32_t current[] = {slot, 0};
        ASSERT_EQ(set_def(MASK_KIND, current), 0);
        rest();
    }

    using instr_fn = int (*)(res_u*, grctx*, int);

    // Compiles the statements as label MAIN and runs the zone statements among them in order: the
    // status of the first that fails, else 0.
    int run(const std::string& statements) {
        std::u16string text;
        for (const char c : "MAIN:\n" + statements + "End\n") text += static_cast<char16_t>(c);
        if (clb_valgct(text.c_str(), 0, 't') < 0) return -1000 - Errtvl;
        int status = 0;
        for (int node = Gct.gr_entry, steps = 0; node > 0 && status >= 0 && steps < 64; ++steps) {
            const int code = gt_ins(&Gct, node)->code;
            instr_fn handler = code == 183   ? chgfmt_i
                               : code == 155 ? discmb_i
                               : code == 185 ? chgtzn_i
                               : code == 199 ? chgstl_i
                               : code == 184 ? chgtbk_i
                                             : nullptr;
            // The label's cell and the declarations are not the statements under test.
            status = handler != nullptr ? handler(nullptr, &Gct, node) : gt_ins(&Gct, node)->next;
            if (status >= 0) node = status;
        }
        Grammar_free(&Gct);
        return status < 0 ? status : 0;
    }

    std::string sent() { return hex(rest()); }

    int slot = 0;
};

// A new format goes out once (14/67 with the zone's identity) and is kept as the zone's format:
// the same format again sends nothing, another one is sent.
TEST_F(ZoneStatements, FormatSentOnlyWhenItChanges) {
    ASSERT_EQ(run("Chgfmt Z1 With \"X:5X\"\nChgfmt Z1 With \"X:5X\"\n"), 0) << Errmes;
    EXPECT_EQ(sent(), "00 00 10 0e 43 57 31 61 62 00 00 00 06 00 04 58 3a 35 58 ");
    EXPECT_STREQ(Pg[slot].zones[nu_znm(slot, "Z1", 0) - 1].text, "X:5X");
    ASSERT_EQ(run("Chgfmt Z1 With \"X:6X\"\n"), 0) << Errmes;
    EXPECT_EQ(sent(), "00 00 10 0e 43 57 31 61 62 00 00 00 06 00 04 58 3a 36 58 ");
}

// A style on a grid column names the column once for all its lines (line -1: "W1", the column's
// code), on a plain zone that zone ("W1ab").
TEST_F(ZoneStatements, StyleOfAGridColumnAndOfAZone) {
    ASSERT_EQ(run("Chgstl ITEM, Z1 With \"s\"\n"), 0) << Errmes;
    EXPECT_EQ(sent(),
              "00 00 0d 0e 34 57 31 33 49 ff ff 00 03 00 01 73 "
              "00 00 0d 0e 34 57 31 61 62 ff ff 00 03 00 01 73 ");
}

// A tab title names the block of the first zone of its rank whose identity has a block part:
// the text block request (14/4) with the whole identity before protocol version 2, from version
// 2 the title request (14/51) with the identity's fourth character cleared.
TEST_F(ZoneStatements, TabTitleByVersion) {
    use_version(1);
    ASSERT_EQ(run("Chgtbk [M] 1 With \"tab\"\n"), 0) << Errmes;
    EXPECT_EQ(sent(), "00 00 11 0e 04 00 06 00 04 57 31 61 62 00 05 00 03 74 61 62 ");
    use_version(2);
    ASSERT_EQ(run("Chgtbk [M] 1 With \"tab\"\n"), 0) << Errmes;
    EXPECT_EQ(sent(), "00 00 0f 0e 33 57 31 61 00 00 00 00 05 00 03 74 61 62 ");
    // A block of no zone sends nothing.
    ASSERT_EQ(run("Chgtbk [M] 9 With \"tab\"\n"), 0) << Errmes;
    EXPECT_EQ(sent(), "");
}

// A zone title goes to the zone's identity (14/51); the title of a zone the page does not
// show is not sent.
TEST_F(ZoneStatements, ZoneTitleNamesTheZone) {
    ASSERT_EQ(run("Chgtzn Z1 With \"t\"\n"), 0) << Errmes;
    EXPECT_NE(sent().find("0e 33 57 31 61 62"), std::string::npos);
    ASSERT_EQ(run("Integer N\nChgtzn N With \"t\"\n"), -7);
    EXPECT_EQ(sent(), "");
}

// Combo entries: every integer of the list as one setting request (14/68) on a combo box; a zone
// that is no combo box is refused with error 50 for a client before protocol version 2 and sent
// from version 2.
struct ComboCase {
    const char* name;
    int version;
    const char* zone;
    int error;   // 0 when sent
    int sent;    // setting requests read
};
void PrintTo(const ComboCase& c, std::ostream* os) { *os << c.name; }

class ComboEntries : public ZoneStatements, public testing::WithParamInterface<ComboCase> {};

TEST_P(ComboEntries, SentOrRefused) {
    const ComboCase& c = GetParam();
    use_version(c.version);
    const int st = run(std::string("Discombo 1, 2 From ") + c.zone + "\n");
    EXPECT_EQ(st, c.error == 0 ? 0 : -c.error) << Errmes;
    const std::string bytes = sent();
    int settings = 0;
    for (size_t at = bytes.find("0e 44"); at != std::string::npos; at = bytes.find("0e 44", at + 1))
        ++settings;
    EXPECT_EQ(settings, c.sent) << bytes;
}

INSTANTIATE_TEST_SUITE_P(Versions, ComboEntries,
                         testing::Values(ComboCase{"ComboBoxOldClient", 1, "CB", 0, 2},
                                         ComboCase{"PlainZoneOldClient", 1, "Z1", 50, 0},
                                         ComboCase{"PlainZoneVersion2", 2, "Z1", 0, 2},
                                         ComboCase{"ComboBoxVersion2", 2, "CB", 0, 2}),
                         case_name);

}  // namespace
