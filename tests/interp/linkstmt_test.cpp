// The Link statement and the linked views it opens, against a table server played by the test:
// the join entries and cells the server is sent, the view's slot and abbreviation, and the
// refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "eval/deflist.h"
#include "foundation/memgroup.h"
#include "interp/linkstmt.h"
#include "interp/recfixture.h"
#include "support/case_name.h"
#include "tables/filsel.h"
#include "tables/lnkvue.h"

namespace {

using namespace rectest;

constexpr int LINK = 128;
constexpr int OUTER = 8;
constexpr int KEY_DEFINITION = 114;

// One join entry of a link request and the cell it names.
struct Entry {
    int table, key;
    s_exp cell;
};

// The entries of a link request (version 14: 4-byte frame header, type and code, the entry
// count, eight section sizes, the entries, then the sections, expressions first).
std::vector<Entry> entries_sent(const Bytes& frame) {
    size_t at = 4 + 2;
    const int n = frame.at(at++);
    const size_t expressions = static_cast<size_t>(frame.at(at) << 8 | frame.at(at + 1));
    at += 16;
    std::vector<Entry> out;
    for (int i = 0; i < n; ++i, at += 4) out.push_back({frame.at(at) << 8 | frame.at(at + 1), frame.at(at + 2), {}});
    const size_t cells = at;
    // Each entry's cell number is the byte after its key.
    for (int i = 0; i < n; ++i) {
        const size_t cell = frame.at(4 + 2 + 1 + 16 + 4 * static_cast<size_t>(i) + 3);
        EXPECT_LT(24 * cell, expressions);
        int32_t w[6];
        for (int f = 0; f < 6; ++f) {
            const size_t p = cells + 24 * cell + 4 * static_cast<size_t>(f);
            w[f] = static_cast<int32_t>(frame.at(p) << 24 | frame.at(p + 1) << 16 |
                                        frame.at(p + 2) << 8 | frame.at(p + 3));
        }
        out[static_cast<size_t>(i)].cell = s_exp{w[0], w[1], w[2], w[3], w[4], w[5]};
    }
    return out;
}

// T (slot 1, server table 5) joined to J (slot 2, server table 9, key K1 on X, server key 7).
class Links : public RecordStatements {
protected:
    void SetUp() override {
        RecordStatements::SetUp();
        wh_ini();
        joined = table(2, 2, {{"X", TYP_INTEGER, 4}}, 9, "J");
        key(joined, 1, 7);
        version(14);
        Pror.pr_level = 1;
    }
    void TearDown() override {
        Pror.pr_level = 0;
        RecordStatements::TearDown();
    }
    // [F:abbreviation]name
    static int field(Program& program, const char* abbreviation, const char* name) {
        s_cid cid{program.table(abbreviation), stfide(program.p, name), {0, 0}};
        return stfexp(program.p, KEY_REFERENCE, stfcid(program.p, &cid), 0, 0, 0, 0);
    }
    // Link [T] As [V] with one key instruction per joined key, each joining on [F:T]A.
    int link(Program& program, std::vector<std::pair<const char*, int>> keys,
             const char* base = "T", const char* view = "V", int options = 0) {
        int first = 0, last = 0;
        for (const auto& [name, mode] : keys) {
            const int k = stfins(program.p, 0, program.key("J", name), mode, field(program, "T", "A"), 0, 0);
            if (first == 0) first = k;
            else gt_ins(program.p, last)->next = k;
            last = k;
        }
        return program.ins(LINK, program.table(base), first, program.table(view), options);
    }
    // The options cell: the where clause (0: none, a cell of code 0), then the order by the
    // base's key of that name (none when null).
    static int options(Program& program, int where, const char* order) {
        const int key = order != nullptr
                            ? stfexp(program.p, KEY_DEFINITION, stfide(program.p, order), 0, 0, 0, 0)
                            : 0;
        const int cell = where != 0 ? where : stfexp(program.p, 0, 0, 0, 0, 0, 0);
        gt_exp(program.p, cell)->next = key;
        return cell;
    }
    s_cdf* joined = nullptr;
};

struct JoinCase {
    const char* name;
    int mode;
    int type;  // of the join cell
};

class JoinModes : public Links, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(JoinModes, TheJoinTravelsAsOneEntryPerTable) {
    const JoinCase& c = GetParam();
    Program program(d->group);
    const int node = link(program, {{"K1", c.mode}});
    answer(hex("02"));  // the link number
    ASSERT_EQ(link_i(nullptr, program.p, node), program.end) << errmes();
    const auto entries = entries_sent(sent());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].table, Vfilenume[2] % 1024);
    EXPECT_EQ(entries[0].key, 7);
    EXPECT_EQ(entries[0].cell.code, 0);
    EXPECT_EQ(entries[0].cell.type, c.type);
    EXPECT_NE(entries[0].cell.objectId, 0);  // the first key part

    // The view: its own slot under its abbreviation, one level down, on the base's server table.
    const int view = fil_abv("V");
    ASSERT_GT(view, 2);
    s_cdf* v = nullptr;
    ASSERT_EQ(get_cdf(view, &v), 0);
    EXPECT_EQ(v->is_link, 2);
    EXPECT_EQ(v->base_slot, 1);
    EXPECT_EQ(v->link_count, 1);
    EXPECT_EQ(v->linked_slots[0], 2);
    EXPECT_EQ(v->record_buffer, 0u);
    EXPECT_STREQ(v->abbrev, "V");
    EXPECT_EQ(Abvfil[view].level, 2);
    EXPECT_EQ(Vfilenume[view], Vfilenume[1]);
    EXPECT_EQ(d->dependents[0], view);
    EXPECT_EQ(v->current_key, 1);
    answer(hex("00"));  // the join dropped when the view closes
}

INSTANTIATE_TEST_SUITE_P(Link, JoinModes,
                         ::testing::Values(JoinCase{"inner", 0, 0}, JoinCase{"outer", OUTER, 1}),
                         tvltest::case_name);

// The where clause and order of the Link become the view's opening selection and order key,
// made on the server for the view's link: an order whose key the server made a key object for
// is sorted there (request 14 with that object and the link number), one without is not; a
// where clause always false travels as a selection of its own.
struct ViewOptionsCase {
    const char* name;
    int where;            // the where clause's constant, -1 for none
    const char* order;    // the base's key ordering the view, or none
    const char* replies;  // after the link number 2
    int selection, order_context;
    bool sorted;  // the sort request sent, the last one
};
void PrintTo(const ViewOptionsCase& c, std::ostream* os) { *os << c.name; }

// The sort request for key object 6 on link 2, with its 4-byte header.
const Bytes SORT = hex("0005 0004 020e 0602");

class ViewOptions : public Links, public ::testing::WithParamInterface<ViewOptionsCase> {};

TEST_P(ViewOptions, BecomeTheViewsSelectionAndOrder) {
    const ViewOptionsCase& c = GetParam();
    describe_keys();
    Program program(d->group);
    const int where = c.where >= 0 ? program.integer(c.where) : 0;
    const int node = link(program, {{"K1", 0}}, "T", "V", options(program, where, c.order));
    answer(tbltest::cat({hex("02"), hex(c.replies)}));
    ASSERT_EQ(link_i(nullptr, program.p, node), program.end) << errmes();
    const Bytes frames = sent();
    const auto sort = std::search(frames.begin(), frames.end(), SORT.begin(), SORT.end());
    EXPECT_EQ(sort != frames.end(), c.sorted);
    if (c.sorted) {
        EXPECT_EQ(sort, frames.end() - static_cast<long>(SORT.size()));
    }
    s_cdf* v = nullptr;
    ASSERT_EQ(get_cdf(fil_abv("V"), &v), 0);
    EXPECT_EQ(v->selection2, c.selection);
    EXPECT_EQ(v->key_ctx2, c.order_context);
    EXPECT_EQ(v->current_key, 1);
    EXPECT_EQ(v->current_length, 0);
    if (c.order_context != 0) {
        EXPECT_EQ(v->key_count, 1);
        EXPECT_EQ(v->keys[0]->number, 7);
    }
    // Closing the view drops its order's key object (when it has one) and the join.
    answer(hex(c.sorted ? "00 00" : "00"));
}

INSTANTIATE_TEST_SUITE_P(
    Link, ViewOptions,
    ::testing::Values(
        // Key object 6, entry 7; the sort request for object 6 on link 2.
        ViewOptionsCase{"order_sorted_by_the_server", -1, "K1", "06 07 00", 0, 1, true},
        // No key object: nothing to sort.
        ViewOptionsCase{"order_without_sort", -1, "K2", "00 07", 0, 1, false},
        // Selection 5 on link 2, then the order sorted as above.
        ViewOptionsCase{"where_and_sorted_order", 0, "K1", "05 06 07 00", 5, 1, true},
        ViewOptionsCase{"where_alone", 0, nullptr, "05", 5, 0, false}),
    tvltest::case_name);

// A refused sort fails the Link: no view is left, and the base forgets it.
TEST_F(Links, ARefusedSortLeavesNoView) {
    describe_keys();
    Program program(d->group);
    const int node = link(program, {{"K1", 0}}, "T", "V", options(program, 0, "K1"));
    // The link, the key object 6, then the sort refused with error 60 and its text; the key
    // object and the join dropped as the view goes.
    answer(hex("02 06 07 c4 00 07 72656675736564 00 00"));
    EXPECT_EQ(link_i(nullptr, program.p, node), -60);
    EXPECT_EQ(fil_abv("V"), 0);
    EXPECT_EQ(d->dependents[0], 0);
}

TEST_F(Links, ANinthViewOnOneBaseIsRefusedNamingTheBase) {
    for (int i = 0; i < CDF_DEPENDENTS; ++i) d->dependents[i] = static_cast<uint16_t>(100 + i);
    Program program(d->group);
    const int node = link(program, {{"K1", 0}});
    EXPECT_EQ(link_i(nullptr, program.p, node), -91);
    EXPECT_EQ(errmes(), "T");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(fil_abv("V"), 0);
}

TEST_F(Links, ThirteenKeyInstructionsAreRefused) {
    Program program(d->group);
    const int node = link(program, std::vector<std::pair<const char*, int>>(13, {"K1", 0}));
    EXPECT_EQ(link_i(nullptr, program.p, node), -31);
    EXPECT_EQ(errmes(), "Link");
    EXPECT_TRUE(sent().empty());
}

// Twelve joined tables are the most a view holds: twelve travel as twelve entries; a thirteenth is
// refused before it is even looked at (its key, one J does not have, would otherwise fail on its
// own), so nothing is written past the twelve entries and nothing is sent.
TEST_F(Links, TwelveJoinedTablesAreTheMost) {
    Program program(d->group);
    const int node = link(program, std::vector<std::pair<const char*, int>>(12, {"K1", 0}));
    answer(hex("02"));
    ASSERT_EQ(link_i(nullptr, program.p, node), program.end) << errmes();
    EXPECT_EQ(entries_sent(sent()).size(), 12u);
    s_cdf* v = nullptr;
    ASSERT_EQ(get_cdf(fil_abv("V"), &v), 0);
    EXPECT_EQ(v->link_count, 12);
    answer(hex("00"));  // the join dropped when the view closes
}

TEST_F(Links, AThirteenthJoinedTableIsRefusedBeforeItsKeyIsRead) {
    Program program(d->group);
    std::vector<std::pair<const char*, int>> keys(12, {"K1", 0});
    keys.push_back({"NOKEY", 0});
    const int node = link(program, keys);
    EXPECT_EQ(link_i(nullptr, program.p, node), -31);
    EXPECT_EQ(errmes(), "Link");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(fil_abv("V"), 0);
}

TEST_F(Links, ATableOnAnotherServerIsRefusedNamingIt) {
    joined->server = CHANNEL + 1;
    Program program(d->group);
    const int node = link(program, {{"K1", 0}});
    EXPECT_EQ(link_i(nullptr, program.p, node), -20);
    EXPECT_EQ(errmes(), "J");
    EXPECT_TRUE(sent().empty());
}

TEST_F(Links, ABaseThatIsItselfALinkIsRefused) {
    d->is_link = 3;
    Program program(d->group);
    const int node = link(program, {{"K1", 0}});
    EXPECT_EQ(link_i(nullptr, program.p, node), -20);
    EXPECT_TRUE(sent().empty());
    d->is_link = 0;
}

// A joined table whose extra key (number 8, from its key K1) has a fixed dclkey value: a second
// entry for that table on the extra key, of type 1, over the fixed value.
TEST_F(Links, AFixedExtraKeyAddsASecondEntryForItsTable) {
    auto* description = static_cast<k_cst*>(tvg_malloc(joined->group, 2 * sizeof(k_cst)));
    std::memset(description, 0, 2 * sizeof(k_cst));
    description[0] = *joined->keys[0];
    description[1].number = 8;
    description[1].part_count = 1;
    description[1].part_field[0] = 1;
    description[1].part_type[0] = TYP_INTEGER;
    description[1].part_length[0] = 4;
    joined->desc_keys = description;
    joined->desc_key_count = 1;
    joined->extra_key = static_cast<s_extra_key*>(tvg_malloc(joined->group, sizeof(s_extra_key)));
    *joined->extra_key = {0, 1, 1, 0};
    const int cls = make_class("TJ", 2048, 4, true);
    ASSERT_GT(cls, 0);
    joined->table_class = static_cast<int16_t>(cls);
    const char dclkey[] = {0x02, 24, 0};
    varan* fixed = make_var(cls, dclkey, 378, 255, {1}, {1});
    ASSERT_EQ(tvltest::put(fixed, {1}, "5"), 0);

    Program program(d->group);
    const int node = link(program, {{"K1", 0}});
    answer(hex("01"));
    ASSERT_EQ(link_i(nullptr, program.p, node), program.end) << errmes();
    const auto entries = entries_sent(sent());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].key, 7);
    EXPECT_EQ(entries[0].cell.type, 0);
    EXPECT_EQ(entries[1].table, Vfilenume[2] % 1024);
    EXPECT_EQ(entries[1].key, 8);
    EXPECT_EQ(entries[1].cell.type, 1);
    EXPECT_NE(entries[1].cell.objectId, 0);
    joined->table_class = 0;
    joined->extra_key = nullptr;
    answer(hex("00"));
}

// Join values that cannot be analysed: nothing is sent or installed and the view's group is gone.
TEST_F(Links, AFailedJoinLeavesNoView) {
    Program program(d->group);
    const int node = link(program, {{"K1", 0}});
    gt_ins(program.p, gt_ins(program.p, node)->elt2)->elt3 = 9999;
    EXPECT_EQ(link_i(nullptr, program.p, node), -26);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(fil_abv("V"), 0);
    EXPECT_EQ(d->dependents[0], 0);
}

// razlnk on a view clears the base's record and the joined table's record.
TEST_F(Links, ClearingAViewClearsEveryJoinedRecord) {
    const int base_class = make_class("RB", 512, 4, true);
    const int joined_class = make_class("RJ", 512, 4, true);
    ASSERT_GT(base_class, 0);
    ASSERT_GT(joined_class, 0);
    for (int cls : {base_class, joined_class})
        ASSERT_EQ(tvltest::put(make_var(cls, "A", TYP_INTEGER, 4), {}, 42), 0);
    d->record_class = static_cast<int16_t>(base_class);
    joined->record_class = static_cast<int16_t>(joined_class);
    Program program(d->group);
    const int node = link(program, {{"K1", 0}});
    answer(hex("01"));
    ASSERT_EQ(link_i(nullptr, program.p, node), program.end) << errmes();
    EXPECT_EQ(razlnk(fil_abv("V")), 0);
    for (int cls : {base_class, joined_class}) EXPECT_EQ(tvltest::read(cher_var(cls, "A"), {}), "0");
    answer(hex("00"));
    d->record_class = 0;
    joined->record_class = 0;
}

}  // namespace
