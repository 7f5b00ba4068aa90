// The per-kind lists of active class definitions and the resolution of definition numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "eval/deflist.h"
#include "foundation/errors.h"
#include "values/varan.h"

namespace {

class Definitions : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&Pror, 0, sizeof Pror);
        def_state::Missing = {};  // the lists were cleared behind the list functions
        for (int k = 0; k < DEF_KINDS; ++k) ini_fcl(k, nullptr, nullptr);
        raz_err();
    }
    void TearDown() override {
        std::memset(&Pror, 0, sizeof Pror);
        for (int k = 0; k < DEF_KINDS; ++k) ini_fcl(k, nullptr, nullptr);
        raz_err();
    }
    static std::vector<int> list(int kind) {
        int32_t values[DEF_ENTRIES + 1] = {};
        const int n = get_def(kind, values, DEF_ENTRIES + 1);
        return std::vector<int>(values, values + n);
    }
};

TEST_F(Definitions, CurrentDefinitionOfAnEmptyList) {
    struct row {
        int kind;
        int result;
        const char* text;
    } rows[] = {{9, 0, ""}, {1, -7, "[V]"}, {2, -7, "[S]"}, {6, -7, "[F]"}, {7, -7, "[G]"}};
    for (const auto& r : rows) {
        raz_err();
        EXPECT_EQ(find_dfnum(r.kind), r.result) << r.kind;
        EXPECT_STREQ(Errmes, r.text) << r.kind;
    }
}

TEST_F(Definitions, ListOperations) {
    struct row {
        const char* what;
        std::vector<int> start;  // set_def of these (0 appended)
        int operation;           // 1 add, 2 rem, 3 swp, 4 rep
        int a, b;
        std::vector<int> after;  // get_def, the terminating 0 included
        bool moves_stamp;
    } rows[] = {
        {"add to an empty list", {}, 1, 5, 0, {5, 0}, true},
        {"add a new number", {3, 4}, 1, 5, 0, {5, 3, 4, 0}, true},
        {"add a listed number moves it to the front", {3, 4, 5, 6}, 1, 5, 0, {5, 3, 4, 6, 0}, true},
        // Leaving the list as it was, an operation leaves the cached look-ups too.
        {"add the first number", {3, 4}, 1, 3, 0, {3, 4, 0}, false},
        {"remove from the middle", {3, 4, 5}, 2, 4, 0, {3, 5, 0}, true},
        {"remove an absent number", {3, 4}, 2, 9, 0, {3, 4, 0}, false},
        {"remove the last number", {3, 4}, 2, 4, 0, {3, 0}, true},
        {"remove the first number", {3, 4, 5}, 2, 3, 0, {4, 5, 0}, true},
        {"remove only the first occurrence", {3, 4, 3, 4}, 2, 4, 0, {3, 3, 4, 0}, true},
        {"remove the only number", {3}, 2, 3, 0, {}, true},
        {"remove from an empty list", {}, 2, 3, 0, {}, false},
        {"remove nothing", {3, 4}, 2, 0, 0, {3, 4, 0}, false},
        {"remove by the low 16 bits", {3, 4}, 2, 65536 + 4, 0, {3, 0}, true},
        {"swap every occurrence", {3, 4, 3}, 3, 3, 8, {8, 4, 8, 0}, true},
        {"replace the first", {3, 4}, 4, 7, 0, {7, 4, 0}, true},
        {"replace the first by itself", {3, 4}, 4, 3, 0, {3, 4, 0}, false},
        {"replace the first by the second", {3, 4}, 4, 4, 0, {4, 4, 0}, true},
        {"replace in an empty list by nothing", {}, 4, 0, 0, {}, false},
    };
    for (const auto& r : rows) {
        std::vector<int32_t> start(r.start.begin(), r.start.end());
        start.push_back(0);
        ASSERT_EQ(set_def(1, start.data()), 0);
        const int stamp = Var_optim;
        switch (r.operation) {
        case 1: add_def(1, r.a); break;
        case 2: rem_def(1, r.a); break;
        case 3: swp_def(1, r.a, r.b); break;
        default: rep_def(1, r.a); break;
        }
        EXPECT_EQ(list(1), r.after) << r.what;
        EXPECT_EQ(Var_optim != stamp, r.moves_stamp) << r.what;
    }
}

TEST_F(Definitions, KindsSixAndSevenShareOneList) {
    add_def(6, 12);
    EXPECT_EQ(find_dfnum(7), 12);
    add_def(7, 13);
    EXPECT_EQ(list(6), (std::vector<int>{13, 12, 0}));
    EXPECT_EQ(cin_def(6, 13), 1);
    EXPECT_EQ(cin_def(5, 13), 0);
}

TEST_F(Definitions, CopiesAreBoundedByTheCountAsked) {
    const int32_t values[] = {3, 4, 5, 0};
    set_def(2, values);
    int32_t out[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    EXPECT_EQ(get_def(2, out, 2), 2);
    EXPECT_EQ(out[2], -1);
    EXPECT_EQ(get_def(2, out, 0), 0);
    EXPECT_EQ(get_def(3, out, 8), 0);
}

TEST_F(Definitions, AFullListStaysTerminated) {
    std::vector<int32_t> many(DEF_ENTRIES, 0);
    for (int i = 0; i < DEF_ENTRIES; ++i) many[i] = i + 1;
    ASSERT_EQ(set_def(1, many.data()), 0);
    add_def(1, 2000);
    const auto l = list(1);
    ASSERT_EQ(l.size(), static_cast<size_t>(DEF_ENTRIES + 1));
    EXPECT_EQ(l.front(), 2000);
    EXPECT_EQ(l[DEF_ENTRIES - 1], DEF_ENTRIES - 1);
    EXPECT_EQ(l.back(), 0);
}

// Removing from a full list: the entry in its last place, one before it, and one that is not
// listed, the list (in kind 2's place) followed by kind 3's, which no removal reaches into.
TEST_F(Definitions, RemovalsFromAFullList) {
    std::vector<int32_t> many(DEF_ENTRIES + 1, 0);
    for (int i = 0; i < DEF_ENTRIES; ++i) many[i] = i + 1;
    const int32_t next[] = {4000, 0};
    const struct {
        const char* what;
        int removed;
        int length;  // afterwards
        int last;    // the last entry afterwards
    } rows[] = {
        {"the last entry", DEF_ENTRIES, DEF_ENTRIES - 1, DEF_ENTRIES - 1},
        {"the one before", DEF_ENTRIES - 1, DEF_ENTRIES - 1, DEF_ENTRIES},
        {"not listed", 3000, DEF_ENTRIES, DEF_ENTRIES},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(set_def(2, many.data()), 0);
        ASSERT_EQ(set_def(3, next), 0);
        EXPECT_EQ(rem_def(2, r.removed), 0);
        const auto l = list(2);
        ASSERT_EQ(l.size(), static_cast<size_t>(r.length + 1));
        EXPECT_EQ(l[static_cast<size_t>(r.length - 1)], r.last);
        EXPECT_EQ(l.back(), 0);
        EXPECT_EQ(cin_def(2, r.removed), 0);
        EXPECT_EQ(list(3), (std::vector<int>{4000, 0}));
    }
}

// An entry a removal found missing is removed once any change puts it into the list: a change
// through each list function, a hold or a copy restored, a change through kind 7 of kind 6's
// list; another entry is looked for anew.
TEST_F(Definitions, AnEntryFoundMissingIsRemovedOnceAChangeListsIt) {
    enum way { add, set, swap, replace, hold_restored, copy_restored, through_kind_7, other };
    const struct {
        const char* what;
        way how;
        int kind;                // of the removals
        std::vector<int> after;  // the list after the last removal
    } rows[] = {
        {"added", add, 1, {3, 4, 0}},
        {"set", set, 1, {3, 0}},
        {"swapped in", swap, 1, {3, 0}},
        {"replacing the first", replace, 1, {4, 0}},
        {"a hold restored", hold_restored, 1, {3, 4, 0}},
        {"a copy restored", copy_restored, 1, {3, 4, 0}},
        {"added through kind 7", through_kind_7, 6, {3, 4, 0}},
        {"another entry", other, 1, {3, 4, 0}},
    };
    constexpr int entry = 1014;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const int storage = r.kind == 7 ? 6 : r.kind;
        const int32_t start[] = {3, 4, 0};
        ASSERT_EQ(set_def(storage, start), 0);
        pror area{};
        // The holds and copies see the entry listed; the removal then finds it missing.
        if (r.how == hold_restored || r.how == copy_restored) {
            add_def(storage, entry);
            if (r.how == hold_restored) hold_lists(&area.pr_def);
            else copy_lists(&area.pr_def);
            ASSERT_EQ(rem_def(r.kind, entry), 0);
        }
        ASSERT_EQ(rem_def(r.kind, entry), 0);
        ASSERT_EQ(cin_def(r.kind, entry), 0);
        const int32_t with[] = {entry, 3, 0};
        switch (r.how) {
        case add: add_def(r.kind, entry); break;
        case set: set_def(r.kind, with); break;
        case swap: swp_def(r.kind, 4, entry); break;
        case replace: rep_def(r.kind, entry); break;
        case hold_restored:
        case copy_restored: EXPECT_EQ(restore_lists(&area.pr_def), 1); break;
        case through_kind_7: add_def(7, entry); break;
        case other: add_def(r.kind, entry + 1); break;
        }
        release_lists(&area.pr_def);
        const int listed = r.how == other ? entry + 1 : entry;
        ASSERT_EQ(cin_def(r.kind, listed), 1);
        EXPECT_EQ(rem_def(r.kind, listed), 0);
        EXPECT_EQ(cin_def(r.kind, listed), 0);
        EXPECT_EQ(list(storage), r.after);
    }
}

// A kind outside 0 to 10 is refused by every change, with the same error.
TEST_F(Definitions, ChangesOfAKindOutOfRange) {
    for (const int kind : {-1, DEF_KINDS}) {
        SCOPED_TRACE(kind);
        for (int (*change)(int, int) : {add_def, rep_def, rem_def}) {
            raz_err();
            EXPECT_EQ(change(kind, 5), -26);
            EXPECT_EQ(Errtvl, 26);
        }
        EXPECT_EQ(cin_def(kind, 5), 0);
    }
}

// Holds copy a list only when it is about to change, and give every hold that lacks it a copy:
// whatever order holds are restored and released in, each puts back the lists as they were when
// it opened, and a plain copy (copy_lists) restored under a hold is a change the hold keeps.
TEST_F(Definitions, HoldsPutBackWhatChanged) {
    enum op { open, release, copy, restore, restore_release, add, remove, swap, replace, set };
    struct step {
        op what;
        int area;  // the hold or copy worked on (0 to 2), or for a change its number
        int kind = 1;
        int result = 0;  // of restore: 1 when a list came back different
    };
    struct row {
        const char* what;
        std::vector<step> steps;
        std::vector<int> list_1, list_6;  // afterwards, the terminating 0 included
    } rows[] = {
        {"a hold with no change puts back nothing", {{open, 0}, {restore, 0, 1, 0}}, {3, 4, 0},
         {2, 0}},
        {"add", {{open, 0}, {add, 5}, {restore, 0, 1, 1}}, {3, 4, 0}, {2, 0}},
        {"remove", {{open, 0}, {remove, 3}, {restore, 0, 1, 1}}, {3, 4, 0}, {2, 0}},
        {"swap", {{open, 0}, {swap, 4}, {restore, 0, 1, 1}}, {3, 4, 0}, {2, 0}},
        {"replace", {{open, 0}, {replace, 9}, {restore, 0, 1, 1}}, {3, 4, 0}, {2, 0}},
        {"set", {{open, 0}, {set, 8}, {restore, 0, 1, 1}}, {3, 4, 0}, {2, 0}},
        {"kind 7 changes the list of kind 6",
         {{open, 0}, {add, 7, 7}, {restore, 0, 1, 1}}, {3, 4, 0}, {2, 0}},
        {"changed twice, the first state comes back",
         {{open, 0}, {add, 5}, {add, 6}, {restore, 0, 1, 1}}, {3, 4, 0}, {2, 0}},
        {"a change back to the start is no change",
         {{open, 0}, {add, 5}, {remove, 5}, {restore, 0, 1, 0}}, {3, 4, 0}, {2, 0}},
        {"restored, the hold stays open",
         {{open, 0}, {add, 5}, {restore, 0, 1, 1}, {add, 6, 6}, {restore, 0, 1, 1}}, {3, 4, 0},
         {2, 0}},
        {"the inner hold given back unrestored: the outer still has the list",
         {{open, 0}, {open, 1}, {add, 5}, {release, 1}, {restore, 0, 1, 1}}, {3, 4, 0}, {2, 0}},
        {"the outer restored under the inner: the inner keeps what it saw",
         {{open, 0}, {add, 5}, {open, 1}, {restore, 0, 1, 1}, {restore, 1, 1, 1}},
         {5, 3, 4, 0}, {2, 0}},
        {"lists the inner hold changed and the outer did not",
         {{open, 0}, {add, 5}, {open, 1}, {add, 6, 6}, {restore, 1, 1, 1}, {restore, 0, 1, 1}},
         {3, 4, 0}, {2, 0}},
        {"a copy restored under a hold is a change it puts back",
         {{copy, 2}, {add, 5}, {open, 0}, {restore, 2, 1, 1}, {restore, 0, 1, 1}},
         {5, 3, 4, 0}, {2, 0}},
        {"a copy puts back every list",
         {{copy, 2}, {add, 5}, {add, 6, 6}, {restore, 2, 1, 1}}, {3, 4, 0}, {2, 0}},
        // A change that leaves the list as it is gives no hold a copy; one that moves an entry
        // does.
        {"adding the first entry again is no change",
         {{open, 0}, {add, 3}, {restore, 0, 1, 0}}, {3, 4, 0}, {2, 0}},
        {"adding an entry listed further down moves it first",
         {{open, 0}, {add, 4}, {restore, 0, 1, 1}}, {3, 4, 0}, {2, 0}},
        {"adding it first outside a hold", {{add, 4}}, {4, 3, 0}, {2, 0}},
        {"removing an entry not listed is no change",
         {{open, 0}, {remove, 9}, {remove, 2}, {restore, 0, 1, 0}}, {3, 4, 0}, {2, 0}},
        {"removing the last entry", {{open, 0}, {remove, 4}, {restore, 0, 1, 1}}, {3, 4, 0},
         {2, 0}},
        {"replacing the first entry by itself is no change",
         {{open, 0}, {replace, 3}, {replace, 2, 6}, {restore, 0, 1, 0}}, {3, 4, 0}, {2, 0}},
        {"replacing it by the second", {{open, 0}, {replace, 4}, {restore, 0, 1, 1}}, {3, 4, 0},
         {2, 0}},
        {"through kind 7, adding or replacing kind 6's first entry is no change",
         {{open, 0}, {add, 2, 7}, {replace, 2, 7}, {remove, 9, 7}, {restore, 0, 1, 0}},
         {3, 4, 0}, {2, 0}},
        {"the outer hold given back first: the inner still puts back its list",
         {{open, 0}, {open, 1}, {release, 0}, {add, 5}, {restore, 1, 1, 1}}, {3, 4, 0}, {2, 0}},
        {"the middle hold given back: the outer and the inner keep theirs",
         {{open, 0}, {add, 5}, {open, 1}, {open, 2}, {add, 6}, {release, 1}, {restore, 2, 1, 1},
          {restore, 0, 1, 1}},
         {3, 4, 0}, {2, 0}},
        {"no change in the outer hold, a change in the inner: both put it back",
         {{open, 0}, {add, 3}, {open, 1}, {add, 5}, {restore, 1, 1, 1}, {add, 6},
          {restore, 0, 1, 1}},
         {3, 4, 0}, {2, 0}},
        // Restored and given back in one: the area restored again afterwards is a plain copy,
        // every list of it put back (here kind 6's, which it never got: empty).
        {"restored and given back in one, the latest hold",
         {{open, 0}, {open, 1}, {add, 5}, {restore_release, 1, 1, 1}, {add, 6, 6},
          {restore, 1, 1, 1}},
         {3, 4, 0}, {}},
        {"restored and given back in one, a hold under a later one",
         {{open, 0}, {open, 1}, {add, 5}, {restore_release, 0, 1, 1}, {add, 6, 6},
          {restore, 0, 1, 1}},
         {3, 4, 0}, {}},
        {"restored and given back in one, no change", {{open, 0}, {restore_release, 0, 1, 0}},
         {3, 4, 0}, {2, 0}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const int32_t start_1[] = {3, 4, 0}, start_6[] = {2, 0};
        ASSERT_EQ(set_def(1, start_1), 0);
        ASSERT_EQ(set_def(6, start_6), 0);
        std::vector<pror> areas(3);
        for (const step& s : r.steps) {
            def_lists* area = s.what < add ? &areas[s.area].pr_def : nullptr;
            const int32_t values[] = {s.area, s.area, 0};
            switch (s.what) {
            case open: hold_lists(area); break;
            case release: release_lists(area); break;
            case copy: copy_lists(area); break;
            case restore: EXPECT_EQ(restore_lists(area), s.result) << "area " << s.area; break;
            case restore_release:
                EXPECT_EQ(restore_release_lists(area), s.result) << "area " << s.area;
                break;
            case add: add_def(s.kind, s.area); break;
            case remove: rem_def(s.kind, s.area); break;
            case swap: swp_def(s.kind, s.area, 11); break;
            case replace: rep_def(s.kind, s.area); break;
            case set: set_def(s.kind, values); break;
            }
        }
        for (pror& a : areas) release_lists(&a.pr_def);
        EXPECT_EQ(list(1), r.list_1);
        EXPECT_EQ(list(6), r.list_6);
    }
}

int resolve_m(const char* abbreviation) { return std::strcmp(abbreviation, "AB") == 0 ? 40 : -6; }
int plus_1000(int d) { return d + 1000; }

TEST_F(Definitions, DefinitionNumbersThroughResolversAndConverters) {
    ini_fcl(5, resolve_m, plus_1000);
    add_def(5, 41);
    const int32_t search[] = {1023 - 5, 0};
    set_def(0, search);
    struct row {
        int kind;
        const char* abbreviation;
        int expected;
        int result;
    } rows[] = {
        {5, nullptr, 0, 1041},  // the current definition, converted
        {5, "AB", 0, 1040},     // the resolver, converted
        {5, "AB", 5, 40},       // an expected kind: not converted
        {3, "AB", 5, 0},        // another kind than expected
        {0, "AB", 0, 1040},     // through the default list's reference to kind 5, converted
        {0, "ZZ", 0, 0},        // the resolver's refusal is cleared
        {1, "AB", 0, 0},        // a kind without resolver
    };
    for (const auto& r : rows) {
        raz_err();
        EXPECT_EQ(give_rnum(r.kind, r.abbreviation, r.expected), r.result)
            << r.kind << " " << (r.abbreviation ? r.abbreviation : "-");
        EXPECT_EQ(Errtvl, 0);
    }
    EXPECT_EQ(give_rcla(0, "AB", 5), 1040);
}

}  // namespace
