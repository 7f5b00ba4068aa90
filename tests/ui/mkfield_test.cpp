// Field identities of a mask page and the field-level requests, over a page record filled by
// hand: identities by protocol version, the short and long value requests, the map-3 rule, and
// the edit, format, zone-switch and one-byte setting requests.
#include "ui/mkfield.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "support/case_name.h"
#include "ui/mkges.h"
#include "ui/mkload.h"
#include "ui/sapvars.h"
#include "ui/uireq.h"
#include "mask_page.h"
#include "ui_channel.h"
#include "values/layout.h"
#include "values/result.h"
#include "values/varan.h"
#include "values/varstr.h"

namespace {

using namespace tvltest;

// Page 1: prefix "P", a plain zone "AB" over element 0 of a variable, and a table "T" whose two
// columns have the codes "T1" and "T2"; the current line is 3.
class MaskPage : public UiChannel {
protected:
    void SetUp() override {
        UiChannel::SetUp();
        group = hand_page("FIELDS");
        ASSERT_NE(group, 0u);
        // Page 1 is filled in place. Its pointers, and those of the zone, table and state, lead
        // into this fixture's own members, so the page must not be used once the fixture is gone.
        mkpg& pg = Pg[1];
        ini_cl(&pg.blocks, group, sizeof(s_blk), 8, false);
        ASSERT_EQ(gc_ext(&pg.blocks, 1), 0);
        // The ident of block 0 is the prefix of the identities: "P" here, so zone "AB" becomes
        // "PAB". The test of a page without a prefix clears this ident.
        auto* root = reinterpret_cast<s_blk*>(gcl_get_element_at(&pg.blocks, 0));
        ASSERT_NE(root, nullptr);
        *root = s_blk{0x11A00, 0, "P"};
        declared[0].dim = 1;
        declared[1].dim = 5;
        vars[0] = s_mkv{&declared[0], 0, 1};
        vars[1] = s_mkv{&declared[1], 1, 1};
        pg.vars = vars;
        pg.var_count = 2;
        pg.maps = maps;
        // Each map takes 2 bytes, so the 8 bytes of maps hold maps 0 to 3, and map 3 starts at
        // byte 6. Changing this size means changing the index in shown() and in the Sending test
        // too.
        pg.map_size = 2;
        // With map 3 clear the client shows no value yet. The plain sends below rely on this,
        // since a shown zone outside a table is skipped unless the send is forced.
        std::memset(maps, 0, sizeof maps);
        zone = mkzn{};
        zone.var = &vars[0];
        zone.page = 1;
        zone.kind = OU_CRX;
        std::snprintf(zone.ident, sizeof zone.ident, "AB");
        columns[0] = s_ctb{};
        columns[1] = s_ctb{};
        // Three bytes take the terminator along with the two characters of the code.
        std::memcpy(columns[0].code, "T1", 3);
        std::memcpy(columns[1].code, "T2", 3);
        columns[0].ordinal = 1;
        columns[1].ordinal = 2;
        table = mktbl{};
        table.columns = columns;
        table.t_ncol = 2;
        table.t_lig = 3;
        table.t_col = 2;
        std::snprintf(table.ident, sizeof table.ident, "T");
        // The state starts with no table, so a value sent through it belongs to the plain zone
        // until a test sets p_tbl.
        state = stpg{};
        state.p_mkp = &Pg[1];
        state.p_mkz = &zone;
        // Sapvs2 is a global that outlives the fixture. The first test that finds it null creates
        // it, and later tests in the process reuse it, so TearDown leaves it alone.
        if (Sapvs2 == nullptr) {
            Sapvs2 = varalloc(0);
            ASSERT_NE(Sapvs2, nullptr);
            ASSERT_EQ(varinit2(Sapvs2->group, Sapvs2, 64), 0);
        }
    }
    void TearDown() override {
        // The page goes first, while the members it points into still exist and before the base
        // class closes down. GoogleTest calls TearDown even after a fatal failure in SetUp, which
        // is why group has an initial value.
        drop_hand_page(group);
        UiChannel::TearDown();
    }
    // Map 3 ("the client shows the value") of element 0 of the zone's variable.
    bool shown() const { return (maps[3 * 2] & 1) != 0; }

    uint32_t group = 0;
    varan declared[2] = {};
    s_mkv vars[2];
    unsigned char maps[8];
    mkzn zone;
    s_ctb columns[2];
    mktbl table;
    stpg state;
};

// ---- Identities ---------------------------------------------------------------------------

struct IdentityCase {
    const char* name;
    int version;
    bool with_table;
    bool with_zone;
    int current_column;
    bool no_action;
    const char* text;
    int line;
    int column;
};
// GoogleTest finds this overload by argument type and prints the case's name in its messages
// instead of a dump of the structure's bytes.
void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

class Identities : public MaskPage, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(Identities, TextLineAndColumn) {
    const IdentityCase& c = GetParam();
    use_version(c.version);
    table.t_col = static_cast<uint8_t>(c.current_column);
    // Line and column start at 9, a value no case expects, so an expected 0 passes only if the
    // call really wrote it.
    s_mis id{};
    id.line = 9;
    id.column = 9;
    clientGetFieldInstance(1, c.with_zone ? &zone : nullptr, c.with_table ? &table : nullptr,
                           c.no_action ? 1 : 0, &id);
    EXPECT_STREQ(id.text, c.text);
    EXPECT_EQ(id.line, c.line);
    EXPECT_EQ(id.column, c.column);
}

// From version 2 a cell is named by its column's code: prefix "P" and code "T2" give "PT2". For
// version 1 the text names only the table, "PT", and the column number tells the cells apart. The
// grid form empties the text but keeps line and column, and it needs a table: without one the flag
// changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Fields, Identities,
    ::testing::Values(
        IdentityCase{"plain_zone", 2, false, true, 0, false, "PAB", 0, 0},
        IdentityCase{"cell_ends_with_the_column_code", 2, true, true, 2, false, "PT2", 3, 2},
        IdentityCase{"cell_of_an_old_client_names_the_table", 1, true, true, 2, false, "PT", 3, 2},
        IdentityCase{"cell_without_current_column", 2, true, false, 0, false, "PT", 3, 0},
        IdentityCase{"neither_zone_nor_table", 2, false, false, 0, false, "P", 0, 0},
        IdentityCase{"grid_form_has_no_text", 2, true, true, 1, true, "", 3, 1},
        IdentityCase{"no_action_without_table_is_the_zone", 2, false, true, 0, true, "PAB", 0, 0}),
    tvltest::case_name);

TEST_F(MaskPage, PageWithoutPrefixGivesEmptyTextAndKeepsLineAndColumn) {
    reinterpret_cast<s_blk*>(gcl_get_element_at(&Pg[1].blocks, 0))->ident[0] = 0;
    s_mis id{};
    std::snprintf(id.text, sizeof id.text, "OLD");
    id.line = 4;
    id.column = 5;
    // An empty prefix clears the old text, but gistou leaves line and column as the caller set
    // them, so 4 and 5 survive.
    gistou(1, &table, &zone, &id);
    EXPECT_STREQ(id.text, "");
    EXPECT_EQ(id.line, 4);
    EXPECT_EQ(id.column, 5);
}

// ---- Values -------------------------------------------------------------------------------

Bytes typed_record(tvl::result& v) {
    // EXPECT_GT does not stop the function, so the lower bound of 0 keeps a negative count from
    // forming a reversed range.
    unsigned char buffer[1501];
    const int n = rs2akp(buffer, sizeof buffer, reinterpret_cast<res_u*>(&v), 0);
    EXPECT_GT(n, 0);
    return Bytes(buffer, buffer + std::max(n, 0));
}

// The room asked for is one byte more than the text, for its terminator. A failed ASSERT leaves
// only this helper: the calling test goes on with whatever v holds by then.
void make_text(tvl::result& v, const std::string& s) {
    ASSERT_GE(resultAllocateVsu(reinterpret_cast<res_u*>(&v), static_cast<int>(s.size()) + 1,
                                "test text"),
              0);
    ASSERT_GE(v.copyString(s), 0);
    v.type = TYP_CLBFILE;
}

const Bytes PAB_V2 = bytes({'P', 'A', 'B', 0, 0, 0});

// 254 bytes is the longest text that still goes inside request 17/70; one byte more switches to
// the long form tested next. The state's p_clr becomes the header code of the short form.
TEST_F(MaskPage, TextOf254BytesTravelsInTheValueRequest) {
    tvl::result v{};
    make_text(v, std::string(254, 'x'));
    state.p_clr = 5;
    EXPECT_EQ(clientSendValue(&state, reinterpret_cast<res_u*>(&v), 0), 0);
    expect_sent(frame(5, bytes({17, 70}) + PAB_V2 + typed_record(v)));
    EXPECT_EQ(hex(rest()), "");
    EXPECT_TRUE(shown()) << "map 3 is set after a send";
    v.releaseGroup();
}

TEST_F(MaskPage, LongTextTravelsAsRawBlockAfterTheRequest) {
    tvl::result v{};
    make_text(v, std::string(255, 'y'));
    state.p_clr = 5;  // the long form's request always has header code 0
    EXPECT_EQ(clientSendValue(&state, reinterpret_cast<res_u*>(&v), 0), 0);
    // The block after the request opens with its length in four bytes: 0x105 is 261, that is 255
    // bytes of text and 6 before them. Those 6 are 0x7D, 0x04 and the text's own length, 0xFF, in
    // four bytes.
    expect_sent(frame(0, bytes({17, 71}) + PAB_V2) +
                bytes({0x00, 0x00, 0x01, 0x05, 0x7D, 0x04, 0x00, 0x00, 0x00, 0xFF}) +
                text_bytes(std::string(255, 'y')));
    EXPECT_EQ(hex(rest()), "");
    EXPECT_TRUE(shown());
    v.releaseGroup();
}

TEST_F(MaskPage, EmptyBlobUsesTheLongForm) {
    tvl::result v{};
    static unsigned char empty_blob[4] = {0, 0, 0, 0};
    v.type = TYP_BLBFILE;
    v.blob = empty_blob;
    EXPECT_EQ(clientSendValue(&state, reinterpret_cast<res_u*>(&v), 0), 0);
    // Even with no data the blob goes as 17/71. The block length is 6: the bytes 0x7C and 0x04 and
    // a four-byte data length of 0, with nothing after it.
    expect_sent(frame(0, bytes({17, 71}) + PAB_V2) +
                bytes({0x00, 0x00, 0x00, 0x06, 0x7C, 0x04, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(hex(rest()), "");
}

TEST_F(MaskPage, NoValueIsTwoZeroBytes) {
    tvl::result v{};
    state.p_clr = 3;
    EXPECT_EQ(clientSendValue(&state, reinterpret_cast<res_u*>(&v), 0), 0);
    expect_sent(frame(3, bytes({17, 70}) + PAB_V2 + bytes({0, 0})));
}

// When a value is sent at all, by protocol version, zone kind and code, map 3, table and force.
struct SendCase {
    const char* name;
    int version;
    int kind;
    const char* code;
    bool already_shown;
    bool in_table;
    bool force;
    Bytes head;  // the request up to the typed value record; empty: nothing is sent
};
void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class Sending : public MaskPage, public ::testing::WithParamInterface<SendCase> {};

TEST_P(Sending, OnlyWhatTheClientLacks) {
    const SendCase& c = GetParam();
    use_version(c.version);
    zone.kind = static_cast<uint8_t>(c.kind);
    std::memcpy(zone.ident, c.code, 3);
    // Bit 0 of map 3 belongs to element 0 of the zone's variable, the same bit that shown() reads.
    if (c.already_shown) maps[3 * 2] = 1;
    if (c.in_table) {
        state.p_tbl = &table;
        table.t_col = 1;
    }
    tvl::result v{};
    v.type = TYP_INTEGER;
    v.int_val = 7;
    EXPECT_EQ(clientSendValue(&state, reinterpret_cast<res_u*>(&v), c.force ? 1 : 0), 0);
    // An empty head means the request is held back. The call still returns 0, and map 3 must stay
    // as it was, since the client received nothing.
    if (c.head.empty()) {
        EXPECT_EQ(hex(rest()), "");
        EXPECT_EQ(shown(), c.already_shown);
        return;
    }
    expect_sent(frame(0, c.head + typed_record(v)));
    EXPECT_EQ(hex(rest()), "");
    EXPECT_TRUE(shown());
}

// Map 3 holds back only a plain zone that is not forced; a table cell goes out each time. An empty
// zone code stops the send even when forced, and kind 0 stops it only for version 1. That version
// gets a kind byte before the identity: the zone's own 30, or 22 inside a table, where line and
// column follow the text.
INSTANTIATE_TEST_SUITE_P(
    Rules, Sending,
    ::testing::Values(
        SendCase{"shown_is_not_resent", 2, 30, "AB\0", true, false, false, {}},
        SendCase{"shown_is_resent_when_forced", 2, 30, "AB\0", true, false, true,
                 bytes({17, 70}) + PAB_V2},
        SendCase{"shown_cell_is_always_resent", 2, 30, "AB\0", true, true, false,
                 bytes({17, 70, 'P', 'T', '1', 0, 0, 3})},
        SendCase{"zone_without_kind_is_sent_from_version_2", 2, 0, "AB\0", false, false, false,
                 bytes({17, 70}) + PAB_V2},
        SendCase{"zone_without_kind_is_not_sent_to_an_old_client", 1, 0, "AB\0", false, false,
                 false, {}},
        SendCase{"zone_code_0_is_never_sent", 2, 30, "\0\0\0", false, false, true, {}},
        SendCase{"old_client_gets_the_zone_kind", 1, 30, "AB\0", false, false, false,
                 bytes({17, 70, 30, 0, 5, 0, 3, 'P', 'A', 'B'})},
        SendCase{"old_client_gets_22_inside_a_table", 1, 30, "AB\0", false, true, false,
                 bytes({17, 70, 22, 0, 4, 0, 2, 'P', 'T', 0, 3, 0, 1})}),
    tvltest::case_name);

// ---- Edit, format, zone switches, settings ------------------------------------------------

struct RequestCase {
    const char* name;
    int version;
    // The call runs after use_version, so the request is built for the case's version. Wrapping it
    // lets functions with different parameters share one table.
    std::function<int()> call;
    Bytes frames;
};
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class FieldRequests : public MaskPage, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(FieldRequests, Bytes) {
    const RequestCase& c = GetParam();
    use_version(c.version);
    EXPECT_GE(c.call(), 0);
    expect_sent(c.frames);
    EXPECT_EQ(hex(rest()), "");
}

// The edit request goes into the caller's buffer; the test sends it to see its bytes.
int send_edit(const s_mis& id) {
    char buffer[64];
    const int n = clientBuildEditFieldRequest(buffer, sizeof buffer, &id);
    // A builder result of 0 or less becomes -1, which fails the caller's check instead of sending
    // an empty request.
    return n > 0 ? snd_rq(Tcomid, 0, buffer, n) : -1;
}

// For version 1 the edit and format requests put a byte before the identity: 1 for a field, 2 for
// a cell, whose line and column follow the text. The setting request has no such byte and changes
// its function from 68 to 69 instead. The setting's value, 4, comes last in both versions.
INSTANTIATE_TEST_SUITE_P(
    Table, FieldRequests,
    ::testing::Values(
        RequestCase{"edit_field", 2, [] { return send_edit(field_identity("PAB")); },
                    frame(0, bytes({14, 30}) + bytes({'P', 'A', 'B', 0, 0, 0}))},
        RequestCase{"edit_cell_of_an_old_client", 1, [] { return send_edit(field_identity("PT", 3, 1)); },
                    frame(0, bytes({14, 30, 2, 0, 4, 0, 2, 'P', 'T', 0, 3, 0, 1}))},
        RequestCase{"format", 1, [] { const s_mis id = field_identity("PAB"); return modfor(&id, "N:5#"); },
                    frame(0, bytes({14, 67, 1, 0, 5, 0, 3, 'P', 'A', 'B'}) + str("N:5#"))},
        RequestCase{"setting", 2, [] { const s_mis id = field_identity("PAB", 2, 1); return discmb(&id, 4); },
                    frame(0, bytes({14, 68, 'P', 'A', 'B', 0, 0, 2, 4}))},
        RequestCase{"setting_cell_of_an_old_client", 1,
                    [] { const s_mis id = field_identity("PT", 2, 1); return discmb(&id, 4); },
                    frame(0, bytes({14, 69, 0, 4, 0, 2, 'P', 'T', 0, 2, 0, 1, 4}))}),
    tvltest::case_name);

TEST_F(MaskPage, ZoneSwitchByOperation) {
    for (int operation : {1, 2, 3}) {
        use_version(1);
        EXPECT_EQ(grizon(1, &zone, nullptr, operation), 0);
        expect_sent(frame(0, bytes({14, 31, 1, 0, 5, 0, 3, 'P', 'A', 'B', operation})));
        EXPECT_EQ(grizon(1, nullptr, &table, operation), 0);
        expect_sent(frame(0, bytes({14, 31, 2, 0, 4, 0, 2, 'P', 'T', 0, 3, 0, 2, operation})));
        use_version(2);
        EXPECT_EQ(grizon(1, &zone, nullptr, operation), 0);
        expect_sent(frame(0, bytes({14, 31, 'P', 'A', 'B', 0, 0, 0, operation})));
    }
    EXPECT_EQ(hex(rest()), "");
}

TEST_F(MaskPage, EditRequestOfTheStateAndOfTheTab) {
    char buffer[64];
    const int n = clientGetEditFieldRequest(&state, buffer, sizeof buffer);
    EXPECT_EQ(hex(Bytes(buffer, buffer + n)), hex(bytes({14, 30, 'P', 'A', 'B', 0, 0, 0})));
    EXPECT_EQ(gong(&state, buffer, sizeof buffer), 0) << "no tab, no request";
    // The literal is split because a hex escape takes every hex digit after it, and "a" is one.
    // The tab's identity is sent without the page prefix: two characters, 1 and 'a', with no "P"
    // before them.
    std::memcpy(Pg[1].tab.ident, "\x01" "a", 3);
    use_version(1);
    const int t = gong(&state, buffer, sizeof buffer);
    EXPECT_EQ(hex(Bytes(buffer, buffer + t)), hex(bytes({14, 30, 1, 0, 4, 0, 2, 1, 'a'})));
}

}  // namespace
