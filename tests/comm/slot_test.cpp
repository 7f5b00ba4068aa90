/*
 * Exercises a registry of slot rows, where a row is a caller's table of entry pointers described
 * by the offsets of a group id and a key inside each entry. The fixture builds such a table from a
 * list of wanted states, registers it with initSlot, and the tests then compare return codes, the
 * table pointers and the liveness of the groups. Indexes count from 1 and element 0 of a table
 * stays unused. Rows are a process-wide resource that no test gives back, so the test that uses
 * them all up runs in a child process.
 */
#include "comm/slot.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "support/tmpdir.h"

namespace {

// An owner's entry: group id and key at offsets the row declares.
struct Entry {
    int payload;
    uint32_t grp;
    s_abv key;
};

// Copies at most eight bytes and leaves the rest zero, so "AB" becomes A, B and six zero bytes. A
// text of eight characters fills the key and leaves no terminator, which is why keys are compared
// with memcmp over eight bytes and not as strings.
s_abv key_of(const char* text) {
    s_abv k{};
    std::memcpy(k.b, text, std::min<size_t>(std::strlen(text), 8));
    return k;
}

// State of one entry before a reservation.
enum class State { Empty, AliveKept, AliveUnkept, Dead, NoGroup };

// The table the release callback empties entries of (an owner emptying its entry on release).
Entry** releasing_table = nullptr;
// Highest index the callback visits. It must match the table set in releasing_table, because the
// callback has no other bound.
int releasing_count = 0;
// Passed to tvg_get as the release callback of a group. It finds the entry by group id, clears
// that pointer in the table, and returns 0 so that the release goes on; a negative result makes
// slotClose give up, as the test with -7 shows.
int empty_on_release(uint32_t group) {
    // Without a table the callback accepts the release and changes nothing. That covers groups
    // freed while a row is still being built and those freed in TearDown.
    if (releasing_table == nullptr) return 0;
    for (int i = 1; i <= releasing_count; ++i)
        if (releasing_table[i] != nullptr && releasing_table[i]->grp == group)
            releasing_table[i] = nullptr;
    return 0;
}

// Owns the entries, the pointer table and the groups behind a row. The row keeps working on the
// table's storage, so the vectors must not be resized while a test still uses the row.
class SlotTable : public ::testing::Test {
protected:
    void SetUp() override {
        raz_err();
        // A failed assertion here makes googletest skip the test body, so no test runs without its
        // memory set up.
        ASSERT_EQ(ini_malloc(4096), 0);
    }
    void TearDown() override {
        // Cleared before the groups are freed, so that callbacks run by the loop below return
        // early and leave the table alone.
        releasing_table = nullptr;
        // The list also holds groups that a test or make_row has already freed, so the result of
        // the call is ignored.
        for (uint32_t g : groups) tvg_free(g);
    }

    // A keyed row over `states`; `keys` gives each entry's key ("" for all zero).
    int make_row(const std::vector<State>& states, const std::vector<std::string>& keys = {},
                 bool owner_empties = false, bool keyed = true) {
        // Builds and registers a row of n entries. A second call in the same test overwrites
        // entries and table, so the row returned earlier must not be used after it; the groups of
        // both calls stay listed for TearDown.
        const int n = static_cast<int>(states.size());
        // One element more than n, because indexes run from 1 to n. Both vectors get their final
        // size before any address is taken, which keeps the pointers stored in the table valid.
        entries.assign(static_cast<size_t>(n) + 1, Entry{});
        table.assign(static_cast<size_t>(n) + 1, nullptr);
        for (int i = 1; i <= n; ++i) {
            Entry& e = entries[static_cast<size_t>(i)];
            e.payload = i;
            // A key list shorter than the state list is allowed: the entries beyond it get a key
            // with no characters.
            e.key = key_of(static_cast<size_t>(i - 1) < keys.size()
                               ? keys[static_cast<size_t>(i - 1)].c_str()
                               : "");
            const State s = states[static_cast<size_t>(i - 1)];
            if (s == State::Empty) continue;
            // An Empty entry was skipped above and keeps a null pointer, although its key has
            // already been written to the entries vector.
            table[static_cast<size_t>(i)] = &e;
            // NoGroup leaves the entry in the table with group id 0, which differs from Dead,
            // where the id of a released group remains.
            if (s == State::NoGroup) continue;
            e.grp = tvg_get(owner_empties ? empty_on_release : nullptr, nullptr, tvg::MISC_BUFFERS,
                            "slot entry");
            groups.push_back(e.grp);
            // Dead passes through both steps, first unkept and then freed. The entry keeps the
            // stale id, so the code under test has to ask whether the group is alive and can't
            // rely on the id being nonzero.
            if (s == State::AliveUnkept || s == State::Dead) tvg_unkeep(e.grp);
            if (s == State::Dead) tvg_free(e.grp);
        }
        // Set only after the loop. Freeing the group of a Dead entry above therefore finds no
        // table, and the entry stays in place as a dead one instead of turning into an empty one.
        if (owner_empties) {
            releasing_table = table.data();
            releasing_count = n;
        }
        // Offset -1 registers a row without keys. The row works directly on table.data(), which is
        // how tests see entries being emptied through table[i].
        const int row =
            initSlot(n, table.data(), keyed ? offsetof(Entry, key) : -1, 0, offsetof(Entry, grp));
        // A nonfatal check, since googletest's fatal assertions can't be used in a function that
        // returns a value.
        EXPECT_GT(row, 0);
        return row;
    }

    // Looks at the entries vector and not at the table, so it still answers after the table
    // pointer has been cleared.
    bool alive(int index) const { return tvg_if(entries[static_cast<size_t>(index)].grp) != 0; }

    tvltest::TempRoot root;
    std::vector<Entry> entries;
    std::vector<Entry*> table;
    std::vector<uint32_t> groups;
};

// One reservation and its outcome. The name becomes part of the googletest name, so it must be
// unique and made of letters and digits.
struct ReserveCase {
    const char* name;
    std::vector<State> states;
    std::vector<std::string> keys;
    const char* key;         // null: reserve without key
    bool owner_empties;      // the group release empties the entry
    bool never_reclaim;      // the row protects alive entries (the channel table)
    int expected;            // index, or minus the error code
    std::vector<int> freed;  // entries whose group the reservation released
};

// googletest finds this by argument type and prints the case name in failures instead of the raw
// bytes of the structure.
void PrintTo(const ReserveCase& c, std::ostream* os) { *os << c.name; }

class SlotReserve : public SlotTable, public ::testing::WithParamInterface<ReserveCase> {};

// Takes a snapshot of which groups are alive, reserves, then compares entry by entry. Checking the
// whole row and not just the listed entries also catches a release that should not have happened.
TEST_P(SlotReserve, PicksTheIndexOrRefuses) {
    const ReserveCase& c = GetParam();
    const int row = make_row(c.states, c.keys, c.owner_empties);
    if (c.never_reclaim) slotNeverReclaim(row);
    std::vector<bool> alive_before;
    for (size_t i = 1; i <= c.states.size(); ++i)
        alive_before.push_back(alive(static_cast<int>(i)));

    // A null pointer, and not a blank key, is what asks for a reservation without key.
    s_abv k = c.key != nullptr ? key_of(c.key) : s_abv{};
    EXPECT_EQ(slotReserve(row, c.key != nullptr ? &k : nullptr), c.expected);
    // A refusal must agree in three places: the negative return value, the positive code in
    // Errtvl, and a detail that starts with the source name and ends with the function name. The
    // part between them is left unchecked.
    if (c.expected < 0) {
        EXPECT_EQ(Errtvl, -c.expected);
        const std::string detail = Errmes;
        EXPECT_EQ(detail.rfind("src/tvlslt:", 0), 0u) << detail;
        EXPECT_TRUE(detail.ends_with(".slotReserve")) << detail;
    }
    for (size_t i = 1; i <= c.states.size(); ++i) {
        // Entries that were already dead or had no group never count as freed, so only a change
        // made by this reservation is compared with the list.
        const bool was_freed = alive_before[i - 1] && !alive(static_cast<int>(i));
        const bool expect_freed =
            std::find(c.freed.begin(), c.freed.end(), static_cast<int>(i)) != c.freed.end();
        EXPECT_EQ(was_freed, expect_freed) << "entry " << i;
    }
}

using S = State;
// In EverySameKeyFreedToTheEnd entry 1 is already empty, yet the search goes on: the AB groups at
// 2 and 4 are freed, XY at 3 survives, and 1 is returned. FullRowReclaimsFirstUnkept frees the
// group of entry 2, whose callback empties the entry, so 2 is returned. In
// ReclaimThatLeavesTheEntryIsNoIndex there is no callback, so the group of entry 1 is gone but its
// pointer remains and the result is -85.
INSTANTIATE_TEST_SUITE_P(
    Cases, SlotReserve,
    ::testing::Values(
        ReserveCase{"FirstEmptyWithoutKey",
                    {S::AliveUnkept, S::Empty, S::Dead},
                    {},
                    nullptr,
                    false,
                    false,
                    2,
                    {}},
        ReserveCase{"DeadEntryWithoutKey",
                    {S::AliveKept, S::Dead, S::Empty},
                    {},
                    nullptr,
                    false,
                    false,
                    2,
                    {}},
        ReserveCase{"EntryWithoutGroupWithoutKey",
                    {S::NoGroup, S::Empty},
                    {},
                    nullptr,
                    false,
                    false,
                    1,
                    {}},
        ReserveCase{
            "OtherKeyLeftAlone", {S::AliveUnkept, S::Empty}, {"XY"}, "AB", false, false, 2, {}},
        ReserveCase{"SameKeyKeptRefused", {S::AliveKept}, {"AB"}, "AB", false, false, -87, {}},
        ReserveCase{"SameKeyWithoutGroupRefused",
                    {S::Empty, S::NoGroup},
                    {"", "AB"},
                    "AB",
                    false,
                    false,
                    -87,
                    {}},
        ReserveCase{"SameKeyUnkeptFreedAndTaken",
                    {S::AliveUnkept, S::Empty},
                    {"AB"},
                    "AB",
                    false,
                    false,
                    1,
                    {1}},
        ReserveCase{"EverySameKeyFreedToTheEnd",
                    {S::Empty, S::AliveUnkept, S::AliveKept, S::AliveUnkept},
                    {"", "AB", "XY", "AB"},
                    "AB",
                    false,
                    false,
                    1,
                    {2, 4}},
        ReserveCase{"FullRowReclaimsFirstUnkept",
                    {S::AliveKept, S::AliveUnkept, S::AliveUnkept},
                    {"A", "B", "C"},
                    nullptr,
                    true,
                    false,
                    2,
                    {2}},
        ReserveCase{"ReclaimThatLeavesTheEntryIsNoIndex",
                    {S::AliveUnkept, S::AliveUnkept},
                    {},
                    nullptr,
                    false,
                    false,
                    -85,
                    {1}},
        ReserveCase{"FullRowOfKeptEntries",
                    {S::AliveKept, S::AliveKept},
                    {},
                    nullptr,
                    false,
                    false,
                    -85,
                    {}},
        ReserveCase{"ProtectedRowNeverReclaims",
                    {S::AliveUnkept, S::AliveUnkept},
                    {},
                    nullptr,
                    true,
                    true,
                    -85,
                    {}},
        ReserveCase{"ProtectedRowRefusesSameKey",
                    {S::AliveUnkept, S::Empty},
                    {"AB"},
                    "AB",
                    true,
                    true,
                    -87,
                    {}},
        ReserveCase{"ProtectedRowRefusesAliveTwinBeforeDeadOne",
                    {S::AliveUnkept, S::Dead},
                    {"AB", "AB"},
                    "AB",
                    true,
                    true,
                    -87,
                    {}},
        ReserveCase{"ProtectedRowTakesDeadEntry",
                    {S::AliveUnkept, S::Dead},
                    {"XY", "AB"},
                    "AB",
                    true,
                    true,
                    2,
                    {}}),
    [](const ::testing::TestParamInfo<ReserveCase>& info) { return info.param.name; });

TEST_F(SlotTable, ReserveRefusesBadAndUnusedRows) {
    EXPECT_EQ(slotReserve(0, nullptr), -26);
    EXPECT_EQ(slotReserve(256, nullptr), -26);
    // Drops whatever the two refusals above recorded, so that the code checked at the end must
    // come from the last call.
    raz_err();
    // A row nobody took has no entries.
    int unused = 254;
    while (unused > 0 && Batslt[unused].slt_cnt != 0) --unused;
    // Other tests in the same process may have taken rows from the low end, hence the search
    // downwards from 254 for one with a count of 0.
    ASSERT_GT(unused, 0);
    EXPECT_EQ(slotReserve(unused, nullptr), -85);
    EXPECT_EQ(Errtvl, 85);
}

// Keys of the row, the bytes searched for, and the index expected, with 0 for no match.
struct GetCase {
    const char* name;
    std::vector<std::string> keys;  // "-" marks an empty entry
    std::vector<unsigned char> search;
    int expected;
};

void PrintTo(const GetCase& c, std::ostream* os) { *os << c.name; }

class SlotGet : public SlotTable, public ::testing::WithParamInterface<GetCase> {};

// The search key is given as raw bytes and not as text. It may hold at most eight, the size of the
// key it is copied into.
TEST_P(SlotGet, FindsTheFirstMatchingKey) {
    const GetCase& c = GetParam();
    std::vector<State> states;
    for (const auto& k : c.keys) states.push_back(k == "-" ? S::Empty : S::AliveKept);
    const int row = make_row(states, c.keys);
    s_abv k{};
    std::memcpy(k.b, c.search.data(), c.search.size());
    EXPECT_EQ(slotGet(row, &k), c.expected);
}

// ExactKey has AB at 2 and 3 and expects 2, the first match. SecondWordCompared differs only in
// the eighth byte, H against I, so the answer 2 shows that the comparison covers the whole key.
// EmptyEntriesSkipped has null pointers at 1 and 2, which must be passed over before a key is
// read.
INSTANTIATE_TEST_SUITE_P(
    Cases, SlotGet,
    ::testing::Values(GetCase{"ExactKey", {"AA", "AB", "AB"}, {'A', 'B'}, 2},
                      GetCase{"NoMatch", {"AA", "-"}, {'Z'}, 0},
                      GetCase{"EmptyEntriesSkipped", {"-", "-", "AB"}, {'A', 'B'}, 3},
                      GetCase{"ZeroKeyFindsTwoBlanks", {"XX", "YY", "-", "  "}, {}, 4},
                      GetCase{"ZeroKeyFindsOneBlank", {" "}, {}, 1},
                      GetCase{"ZeroKeyFindsThreeBlanks", {"   "}, {}, 1},
                      GetCase{"ZeroKeyIgnoresFourBlanks", {"    "}, {}, 0},
                      GetCase{"ZeroKeyNeedsZeroSecondWord", {"     X"}, {}, 0},
                      GetCase{"BlanksFindNothingElse", {"  "}, {' '}, 0},
                      GetCase{"SecondWordCompared",
                              {"ABCDEFGH", "ABCDEFGI"},
                              {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'I'},
                              2}),
    [](const ::testing::TestParamInfo<GetCase>& info) { return info.param.name; });

TEST_F(SlotTable, GetOutsideTheRowsRecordsNothing) {
    s_abv k = key_of("AB");
    EXPECT_EQ(slotGet(300, &k), -26);
    EXPECT_EQ(slotGet(0, &k), -26);
    // Both calls returned -26 without recording an error, so a caller learns of the bad row from
    // the return value alone.
    EXPECT_EQ(Errtvl, 0);
    // Without a key offset there is nothing to compare, and the search answers 1 even though entry
    // 1 is empty and entry 2 is filled.
    const int keyless = make_row({S::Empty, S::AliveKept}, {}, false, false);
    EXPECT_EQ(slotGet(keyless, &k), 1);
}

TEST_F(SlotTable, FreeEmptiesOnlyFilledEntries) {
    const int row = make_row({S::AliveKept, S::Empty});
    EXPECT_EQ(slotFree(row, 1), 0);
    EXPECT_EQ(table[1], nullptr);
    EXPECT_TRUE(alive(1));  // the group is the owner's business
    // Refused in turn: an entry just emptied, one that was empty from the start, an index past the
    // end, index 0, and row 0.
    for (auto [r, i] :
         std::vector<std::pair<int, int>>{{row, 1}, {row, 2}, {row, 3}, {row, 0}, {0, 1}}) {
        raz_err();
        EXPECT_EQ(slotFree(r, i), -26) << r << "," << i;
        EXPECT_STREQ(Errmes, "slotFree");
    }
}

TEST_F(SlotTable, LivenessGroupAndKeyFollowTheGroup) {
    const int row = make_row({S::AliveKept, S::Dead, S::Empty}, {"AB", "CD"});
    EXPECT_NE(slotIf(row, 1), 0);
    EXPECT_EQ(slotIf(row, 2), 0);
    EXPECT_EQ(slotIf(row, 3), 0);
    // Index 4 lies past the three entries and reads as not alive, the same answer as for the dead
    // and the empty entry.
    EXPECT_EQ(slotIf(row, 4), 0);
    EXPECT_EQ(slotGroup(row, 1), entries[1].grp);
    // The entry still stores the old id, but a dead group is reported as 0.
    EXPECT_EQ(slotGroup(row, 2), 0u);

    // Filled beforehand so that the comparison below fails if the call leaves the output
    // untouched.
    s_abv out = key_of("garbage");
    EXPECT_EQ(slotAbbreviation(row, 1, &out), 0);
    EXPECT_EQ(std::memcmp(out.b, key_of("AB").b, 8), 0);
    out = key_of("garbage");
    // The dead entry still holds CD, but its key is not handed out: the call succeeds and clears
    // the output.
    EXPECT_EQ(slotAbbreviation(row, 2, &out), 0);
    EXPECT_EQ(std::memcmp(out.b, s_abv{}.b, 8), 0);
    EXPECT_EQ(slotAbbreviation(row, 1, nullptr), -26);
    EXPECT_EQ(Errtvl, 0);

    const int keyless = make_row({S::AliveKept}, {}, false, false);
    out = key_of("garbage");
    // In a keyless row the return value is the liveness of the group and not a status, so a
    // nonzero result is no error here.
    EXPECT_EQ(slotAbbreviation(keyless, 1, &out), tvg_if(entries[1].grp));
    EXPECT_NE(slotAbbreviation(keyless, 1, &out), 0);
    EXPECT_EQ(std::memcmp(out.b, s_abv{}.b, 8), 0);
}

TEST_F(SlotTable, CloseFreesTheGroupAndEmptiesTheEntry) {
    const int row = make_row({S::AliveKept, S::Dead, S::Empty});
    EXPECT_EQ(slotClose(row, 1), 0);
    EXPECT_FALSE(alive(1));
    EXPECT_EQ(table[1], nullptr);
    // Dead, empty and invalid entries: nothing happens.
    EXPECT_EQ(slotClose(row, 2), 0);
    // A dead entry keeps its pointer, because closing acts only on a group that is still alive.
    EXPECT_NE(table[2], nullptr);
    EXPECT_EQ(slotClose(row, 3), 0);
    EXPECT_EQ(slotClose(row, 9), 0);
    EXPECT_EQ(slotClose(0, 1), 0);
    EXPECT_EQ(Errtvl, 0);
}

// The order inside slotClose shows here. It frees the group first, the callback empties the entry
// during that release, and the slotFree that follows finds nothing to empty and reports -26. The
// group is gone despite the error.
TEST_F(SlotTable, CloseOfAnEntryItsReleaseEmptiedReportsSlotFree) {
    const int row = make_row({S::AliveKept}, {}, true);
    EXPECT_EQ(slotClose(row, 1), -26);
    EXPECT_STREQ(Errmes, "slotFree");
    EXPECT_FALSE(alive(1));
}

TEST_F(SlotTable, CloseReturnsARefusedRelease) {
    entries.assign(2, Entry{});
    table.assign(2, nullptr);
    // Built by hand because make_row offers no callback that refuses. The -7 must come back
    // unchanged, with both the entry and the group left as they were.
    entries[1].grp = tvg_get([](uint32_t) { return -7; }, nullptr, tvg::MISC_BUFFERS, "refuses");
    table[1] = &entries[1];
    const int row = initSlot(1, table.data(), offsetof(Entry, key), 0, offsetof(Entry, grp));
    EXPECT_EQ(slotClose(row, 1), -7);
    EXPECT_NE(table[1], nullptr);
    EXPECT_TRUE(alive(1));
}

TEST(SlotRows, RowsRunOutAfter254) {
    // Runs in a child process, so the rows it uses up stay available to the other tests. The loop
    // limit of 300 exceeds the number of rows, and the loop ends at the first refusal. Row 254
    // must then be in use and row 255 still free.
    EXPECT_EXIT(
        {
            raz_err();
            void* tab[2] = {};
            int last = 0;
            for (int i = 0; i < 300 && last >= 0; ++i) last = initSlot(1, tab, 0, 0, 0);
            const bool ok = last == -85 && Errtvl == 85 && std::string(Errmes) == "initSlot" &&
                            Batslt[254].slt_cnt != 0 && Batslt[255].slt_cnt == 0;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ChannelKey, HostSlotAndServiceTypeInTheFirstWord) {
    struct Case {
        int type, slot;
        std::vector<unsigned char> bytes;
    };
    // Byte 0 is the type and byte 1 the low byte of the slot. Slot 300 is 256 + 44, so 44 is
    // stored and the carry is lost instead of reaching byte 2.
    for (const Case& c : std::vector<Case>{{6, 2, {6, 2, 0, 0, 0, 0, 0, 0}},
                                           {4, 1, {4, 1, 0, 0, 0, 0, 0, 0}},
                                           {12, 300, {12, 44, 0, 0, 0, 0, 0, 0}},  // 16 bits
                                           {0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}}) {
        s_abv k;
        // Filled with a nonzero pattern so that a byte comabv fails to write shows up in the
        // comparison.
        std::memset(k.b, 0xEE, 8);
        EXPECT_EQ(comabv(c.type, c.slot, &k), &k);
        EXPECT_EQ(std::vector<unsigned char>(k.b, k.b + 8), c.bytes) << c.type << "," << c.slot;
    }
}

}  // namespace
