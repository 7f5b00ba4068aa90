// Chosen lines loaded back into a table's record and into variables, the selection loop over the
// client's answers, and the lists of a box by identity and by name. The list is the fixture of
// support/list_fixture.h; the test plays the client on a channel of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/sysvar.h"
#include "eval/calc.h"
#include "support/case_name.h"
#include "support/cbu_table.h"
#include "support/list_fixture.h"
#include "ui/cepage.h"
#include "ui/ceputi.h"
#include "ui/inputbox.h"
#include "ui/listwin.h"
#include "ui/mkges.h"
#include "ui_channel.h"

namespace {

using namespace tvltest;

// Typed value records as the client sends them.
Bytes akp_of(res_u* value) {
    unsigned char b[600];
    const int n = rs2akp(b, sizeof b, value, 0);
    EXPECT_GT(n, 0);
    return Bytes(b, b + std::max(n, 0));
}
Bytes akp_text(const std::string& s) {
    tvl::result v{};
    auto* r = reinterpret_cast<res_u*>(&v);
    EXPECT_GE(resultAllocateVsu(r, static_cast<int>(s.size()) + 1, "test"), 0);
    EXPECT_GE(resultCopyString(r, s.c_str(), static_cast<int>(s.size())), 0);
    r->type = TYP_CLBFILE;
    Bytes b = akp_of(r);
    v.releaseGroup();
    return b;
}
Bytes akp_int(int n) {
    tvl::result v{};
    v.type = TYP_INTEGER;
    v.int_val = n;
    return akp_of(reinterpret_cast<res_u*>(&v));
}
// A variable's value as text (a number or a string).
std::string shown(varan* var) {
    tvl::result v{};
    auto* r = reinterpret_cast<res_u*>(&v);
    const int st = get_value(var, nullptr, 0, r);
    std::string out = st < 0 ? "error" : r->type == TYP_INTEGER ? std::to_string(r->int_val) : resultToString(r);
    v.releaseGroup();
    return out;
}
int store(varan* var, const Bytes& akp) {
    tvl::result v{};
    auto* r = reinterpret_cast<res_u*>(&v);
    int st = akp2rs(r, akp.data(), 0);
    if (st >= 0) st = assign(var, nullptr, 0, r);
    v.releaseGroup();
    return st;
}

Bytes counted(int n, const std::vector<Bytes>& values) {
    Bytes b = bytes({n});
    for (const Bytes& v : values) b = b + v;
    return b;
}
Bytes cut(Bytes b, size_t drop) {
    b.resize(b.size() - drop);
    return b;
}

class Lists : public UiChannel {
protected:
    void SetUp() override {
        UiChannel::SetUp();
        ASSERT_EQ(fresh_cbu_table(1 << 16), 0);
        if (Calculator == nullptr) Calculator = general_calculator();
        ASSERT_EQ(listfix::make_list_table(&t, SLOT, "LSTFIX"), 0) << Errmes;
        t.list.field = window_identity(BOX);
        std::memcpy(t.record(), "--------\0\0\0\1", listfix::RECORD_SIZE);
        ASSERT_GE(store(t.var("V"), akp_text("old")), 0) << Errmes;
        ASSERT_GE(store(t.var("N"), akp_int(5)), 0) << Errmes;
        setlbcou(nullptr);
        Vstatus = 0;
        raz_err();
    }
    void TearDown() override {
        listfix::drop_list_table(&t);
        UiChannel::TearDown();
    }
    // C, Q, V and N as text.
    std::string values() {
        tvl::result c{};
        auto* r = reinterpret_cast<res_u*>(&c);
        const int st = vad2rs(r, t.record(), t.d->record_buffer, TYP_CHARZ, listfix::C_LENGTH, 0);
        std::string out = st < 0 ? "error" : resultToString(r);
        c.releaseGroup();
        const unsigned char* q = t.record() + listfix::C_LENGTH;
        out += "," + std::to_string(q[0] << 24 | q[1] << 16 | q[2] << 8 | q[3]);
        return out + "," + shown(t.var("V")) + "," + shown(t.var("N"));
    }
    static constexpr int SLOT = 1000;
    static constexpr int BOX = 7;
    listfix::list_table t;
};

// ---- Loading a line block back ------------------------------------------------------------

struct BlockCase {
    const char* name;
    int skip;
    Bytes block;
    int status;
    const char* values;  // C, Q, V, N afterwards
};
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class LineBlocks : public Lists, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(LineBlocks, StoreWhatFitsAndRefuseWhatPassesTheData) {
    const BlockCase& c = GetParam();
    EXPECT_EQ(ld_llb(&t.list, c.skip, c.block.data(), static_cast<int>(c.block.size())), c.status)
        << Errmes;
    EXPECT_EQ(values(), c.values);
}

const Bytes FOUR = counted(4, {akp_text("abc"), akp_int(7), akp_text("hello"), akp_int(9)});

INSTANTIATE_TEST_SUITE_P(
    Lists, LineBlocks,
    ::testing::Values(
        BlockCase{"every_column", 0, FOUR, 0, "abc,7,hello,9"},
        // The field and the variable keep their own lengths.
        BlockCase{"values_longer_than_their_places", 0,
                  counted(3, {akp_text("abcdefghijk"), akp_int(1), akp_text("123456789")}), 0,
                  "abcdefgh,1,123456,5"},
        BlockCase{"skipped_columns", 2, counted(2, {akp_text("x"), akp_int(3)}), 0, "--------,1,x,3"},
        BlockCase{"more_values_than_columns", 0, counted(6, {akp_text("a"), akp_int(2), akp_text("b"),
                                                             akp_int(4), akp_int(5), akp_int(6)}),
                  0, "a,2,b,4"},
        BlockCase{"empty", 0, {}, 0, "--------,1,old,5"},
        // Refused whole: nothing is stored from a block that passes its data.
        BlockCase{"count_past_the_data", 0, counted(4, {akp_text("abc"), akp_int(7)}), -26,
                  "--------,1,old,5"},
        BlockCase{"value_past_the_data", 0, cut(FOUR, 1), -26, "--------,1,old,5"},
        BlockCase{"value_head_cut", 0, cut(FOUR, 5), -26, "--------,1,old,5"},
        BlockCase{"count_only", 0, bytes({1}), -26, "--------,1,old,5"}),
    case_name);

// ---- Loading a tree line back -------------------------------------------------------------

struct TreeCase {
    const char* name;
    Bytes data;
    int status;
    const char* values;
};
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

class TreeLines : public Lists, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(TreeLines, TakeTheKeyPartsThenTheColumns) {
    const TreeCase& c = GetParam();
    // One key part shown as a node level: the leaf's columns start after it.
    t.list.key_columns = 1;
    EXPECT_EQ(ld_lab(&t.list, c.data.data(), static_cast<int>(c.data.size())), c.status) << Errmes;
    EXPECT_EQ(values(), c.values);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, TreeLines,
    ::testing::Values(
        TreeCase{"key_part_then_columns", bytes({1}) + akp_text("k") + counted(3, {akp_int(8), akp_text("v"), akp_int(6)}),
                 0, "--------,8,v,6"},
        TreeCase{"key_parts_only", bytes({1}) + akp_text("k"), 0, "--------,1,old,5"},
        TreeCase{"nothing", {}, 0, "--------,1,old,5"},
        TreeCase{"key_part_past_the_data", cut(bytes({1}) + akp_text("key"), 1), -26, "--------,1,old,5"},
        TreeCase{"more_key_parts_than_sent", bytes({2}) + akp_text("k"), -26, "--------,1,old,5"},
        TreeCase{"columns_past_the_data", bytes({1}) + akp_text("k") + counted(3, {akp_int(8)}), -26,
                 "--------,1,old,5"}),
    case_name);

// ---- The selection loop ------------------------------------------------------------------

// The number the selection's box gets in an empty box table.
constexpr int BOX_ID = 1;

// The client's answer to an input request at protocol version 2: no value, then the
// acknowledgement with the code, the list's identity and the line's data.
Bytes list_answer(int code, const Bytes& data) {
    const Bytes payload = bytes({code >> 8, code & 255, BOX_ID, 0, 0, 0, 0, 0}) + data;
    const int n = static_cast<int>(payload.size());
    return bytes({0, 0, n >> 8, n & 255}) + payload;
}

class Selection : public Lists {
protected:
    void SetUp() override {
        Lists::SetUp();
        box = obifnot("LSTBOX", 0, 0, 0, 1);
        ASSERT_GT(box, 0) << Errmes;
        t.list.field = window_identity(box);
        ASSERT_EQ(setboxlb(box, &t.list), 0);
    }
    void TearDown() override {
        cl_box(0, box, 0);
        Lists::TearDown();
    }
    int box = 0;
};

TEST_F(Selection, RepeatsUntilAnEndingStatusAndLoadsTheChosenLine) {
    ASSERT_EQ(box, BOX_ID);
    // A line chosen without ending (CLST) only positions the list; SLST ends with the line loaded.
    answer(list_answer(ACK_CLST, FOUR) + list_answer(ACK_SLST, bytes({0}) + FOUR));
    EXPECT_EQ(winsel(&t.list), ACK_SLST) << Errmes;
    EXPECT_EQ(Vstatus, ACK_SLST);
    // v2: the line comes back as a tree line (no key part, then the columns).
    EXPECT_EQ(values(), "abc,7,hello,9");
}

TEST_F(Selection, AQuickChoiceEndsWithoutLoading) {
    answer(list_answer(ACK_SLRP, bytes({0}) + FOUR));
    EXPECT_EQ(winsel(&t.list), ACK_SLRP);
    EXPECT_EQ(Vstatus, ACK_SLRP);
    EXPECT_EQ(values(), "--------,1,old,5");
}

TEST_F(Selection, AClientThatStopsAnsweringEndsTheLoop) {
    answer(list_answer(ACK_CLST, FOUR));
    ::shutdown(client, SHUT_WR);
    EXPECT_LT(winsel(&t.list), 0);
    EXPECT_EQ(values(), "--------,1,old,5");
}

TEST_F(Selection, ARefusedLineIsTheLoopsError) {
    answer(list_answer(ACK_FIN2, bytes({0}) + cut(FOUR, 1)));
    EXPECT_EQ(winsel(&t.list), -26);
    EXPECT_EQ(values(), "--------,1,old,5");
}

TEST_F(Selection, ListsOfTheBoxByIdentityAndByName) {
    std::snprintf(t.list.name, sizeof t.list.name, "LEFT");
    s_wsl* found = nullptr;
    EXPECT_EQ(gtbtlb(box, "LEFT", &found), 1);
    EXPECT_EQ(found, &t.list);
    // The empty name is the current left list's.
    EXPECT_EQ(gtbtlb(box, "", &found), 0);
    setlbcou("LEFT");
    EXPECT_EQ(gtbtlb(box, "", &found), 1);
    EXPECT_EQ(gtbtlb(box, "OTHER", &found), 0);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(iswslist(box, &t.list.field, &found), 1);
    const s_mis other = window_identity(box + 1);
    EXPECT_EQ(iswslist(box, &other, &found), 0);
    s_mis copy{};
    EXPECT_EQ(gtwslist(&t.list, &copy), 1);
    EXPECT_EQ(std::string(copy.text, 1), std::string(t.list.field.text, 1));
}

// An input that ends with a quick choice on a left list of the box loads the line back and makes
// the list the current left list; on an identity that names no list nothing is loaded.
TEST_F(Selection, AQuickChoiceOnALeftListLoadsItAndMakesItCurrent) {
    std::snprintf(t.list.name, sizeof t.list.name, "LEFT");
    const unsigned char request[] = {17, 23};
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed);
        const int shown_box = listed ? BOX_ID : BOX_ID + 1;
        const Bytes payload = bytes({0, ACK_SLRP, shown_box, 0, 0, 0, 0, 0}) + FOUR;
        const int n = static_cast<int>(payload.size());
        answer(bytes({0, 0, n >> 8, n & 255}) + payload);
        s_mis field = t.list.field;
        unsigned char line[1501] = {};
        tvl::result value{};
        EXPECT_EQ(gt_inp(request, sizeof request, reinterpret_cast<res_u*>(&value), &field, line, sizeof line),
                  ACK_SLRP)
            << Errmes;
        value.releaseGroup();
        char current[80] = {};
        getlbcou(current, sizeof current);
        EXPECT_EQ(std::string(current), listed ? "LEFT" : "");
        EXPECT_EQ(values(), listed ? "abc,7,hello,9" : "--------,1,old,5");
        rest();
    }
}

// Within a page input, a quick choice is the page's box's own when the field is in that box: on
// its list window the line is loaded and the list made current; the same code from another field
// of the box, or from the list window while the page is in another box, loads nothing. Each ends
// the request with the code, the client asked once.
TEST_F(Selection, QuickChoiceOfAPageInputFollowsThePagesBox) {
    std::snprintf(t.list.name, sizeof t.list.name, "LEFT");
    struct row {
        const char* name;
        int page_box;
        Bytes field;  // the identity the answer names: text, its end, line and column
        bool loaded;
    } rows[] = {
        {"on_the_list", BOX_ID, bytes({BOX_ID, 0, 0, 0, 0, 0}), true},
        {"on_another_field_of_the_box", BOX_ID, bytes({BOX_ID, 'Z', 0, 0, 0, 0, 0}), false},
        {"page_in_another_box", BOX_ID + 1, bytes({BOX_ID, 0, 0, 0, 0, 0}), false},
    };
    const unsigned char request[] = {17, 23};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        setlbcou(nullptr);
        mkpg page{};
        page.box = static_cast<uint8_t>(r.page_box);
        stpg state{};
        state.p_mkp = &page;
        const Bytes payload = bytes({0, ACK_SLRP}) + r.field + FOUR;
        const int n = static_cast<int>(payload.size());
        answer(bytes({0, 0, n >> 8, n & 255}) + payload);
        s_mis field = t.list.field;
        unsigned char line[1501] = {};
        tvl::result value{};
        EXPECT_EQ(clientExecuteRequest(&state, request, sizeof request, reinterpret_cast<res_u*>(&value),
                                       &field, line, sizeof line),
                  ACK_SLRP)
            << Errmes;
        value.releaseGroup();
        raz_err();
        char current[80] = {};
        getlbcou(current, sizeof current);
        EXPECT_EQ(std::string(current), r.loaded ? "LEFT" : "");
        EXPECT_EQ(values(), r.loaded ? "abc,7,hello,9" : "--------,1,old,5");
        EXPECT_EQ(hex(rest()), hex(frame(BOX_ID, bytes({17, 23}))));
        // The record and the variables as they were, for the next case.
        std::memcpy(t.record(), "--------\0\0\0\1", listfix::RECORD_SIZE);
        ASSERT_GE(store(t.var("V"), akp_text("old")), 0) << Errmes;
        ASSERT_GE(store(t.var("N"), akp_int(5)), 0) << Errmes;
    }
}

TEST_F(Selection, TheCurrentLeftListKeeps64Characters) {
    const std::string name(70, 'n');
    setlbcou(name.c_str());
    char out[100] = {};
    EXPECT_EQ(getlbcou(out, sizeof out), 64);
    EXPECT_EQ(std::string(out), std::string(64, 'n'));
    char small[8] = {};
    getlbcou(small, sizeof small);
    EXPECT_EQ(std::string(small), std::string(7, 'n'));
    setlbcou(nullptr);
    EXPECT_EQ(getlbcou(out, sizeof out), 0);
}

}  // namespace
