/*
 * Exercises the table slots: storing a descriptor in a slot, finding it by abbreviation, class or
 * group, releasing or freeing it by level, and choosing a slot for a new table. The fixture builds
 * descriptors by hand, each inside its own memory group, stores them with set_cdf and fills the
 * matching Abvfil entry, so no description file is read. Levels, the slot limit M_isam, the search
 * bound maxAbvfil and the last error are process-wide, so the same reset runs before and after
 * each test. Several tests depend on the order of their calls, since one step leaves the state the
 * next one checks.
 */
#include "tables/fildesc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "support/case_name.h"
#include "values/varan.h"

namespace {

class Slots : public testing::Test {
protected:
    // Also called as the tear-down and in the middle of a test, so it has to work on slots in
    // whatever state they were left.
    void SetUp() override {
        // A function-local static initialises the memory once per process, however often this
        // set-up runs.
        static const int memory = ini_malloc(65536);
        ASSERT_EQ(memory, 0);
        raz_err();
        // Closing all tables reaches only slots 1 to M_isam. The limit is raised first so that a
        // table in a high slot, such as 1000, is closed too, and is lowered to the working value
        // of 25 afterwards.
        M_isam = 1023;
        c_file(0, 1, 0, -1);
        std::memset(Abvfil, 0, sizeof Abvfil);
        std::memset(Vfilenume, 0, sizeof Vfilenume);
        maxAbvfil = 0;
        M_isam = 25;
        raz_err();
    }
    void TearDown() override { SetUp(); }

    // A table in its own kept group, registered in its slot at a level.
    s_cdf* table(int slot, const char* abbrev, int level, int type = 0,
                 std::vector<std::string> fields = {}) {
        // The descriptor and its fields are allocated in the group that the descriptor names, so
        // freeing the group ends them all. A pointer returned from here must not be used once the
        // slot's table has been freed.
        const uint32_t g = tvg_get(nullptr, nullptr, 3, abbrev);
        auto* d = static_cast<s_cdf*>(tvg_malloc(g, sizeof(s_cdf)));
        std::memset(d, 0, sizeof *d);
        d->group = g;
        // An ordinary table is its own base. link() overwrites this with the slot of the table it
        // is built on.
        d->base_slot = static_cast<int16_t>(slot);
        d->table_type = static_cast<uint8_t>(type);
        std::snprintf(d->abbrev, sizeof d->abbrev, "%s", abbrev);
        std::snprintf(d->name, sizeof d->name, "@DEMO.DEF/%s", abbrev);
        d->field_count = static_cast<int16_t>(fields.size());
        // The extra element keeps the allocation from being of size zero when a table has no
        // fields.
        d->fields = static_cast<varan*>(tvg_malloc(g, sizeof(varan) * (fields.size() + 1)));
        for (size_t i = 0; i < fields.size(); ++i) {
            d->fields[i] = varan{};
            std::snprintf(d->fields[i].name, sizeof d->fields[i].name, "%s", fields[i].c_str());
            d->fields[i].offset = static_cast<int32_t>(4 * i);
        }
        // The slot must be free or stale, since set_cdf refuses a live one with -26.
        EXPECT_EQ(set_cdf(slot, d), 0);
        s_abvfil& e = Abvfil[slot];
        std::snprintf(e.abbrev, sizeof e.abbrev, "%s", abbrev);
        std::snprintf(e.name, sizeof e.name, "%s", d->name);
        e.level = level;
        e.slot = slot;
        // Without this the table would be stored but not found by its abbreviation, because
        // fil_abv searches no further than maxAbvfil.
        setMaxAbvfil(slot);
        return d;
    }
    // Builds an ordinary table first and then turns it into a link. The order of joined matters:
    // numfld reports a joined table by its position in this list, counted from 1.
    s_cdf* link(int slot, const char* abbrev, int level, int base, std::vector<int> joined) {
        s_cdf* d = table(slot, abbrev, level);
        d->is_link = 1;
        d->base_slot = static_cast<int16_t>(base);
        d->link_count = static_cast<int16_t>(joined.size());
        for (size_t p = 0; p < joined.size(); ++p) d->linked_slots[p] = static_cast<uint16_t>(joined[p]);
        return d;
    }
    bool kept(int slot) { return gr_fil(slot) != 0 && tvg_ikeep(gr_fil(slot)) != 0; }
    // On an empty slot cl_ok also records an error, so a test that checks Errmes after this has to
    // clear it first.
    bool open(int slot) { return cl_ok(slot) == 0; }
};

TEST_F(Slots, TheHighestLevelWinsTheAbbreviation) {
    table(2, "CLI", 1);
    table(5, "CLI", 3);
    table(7, "CLIENTSA", 2);  // only 8 characters count
    EXPECT_EQ(fil_abv("CLI"), 5);
    EXPECT_EQ(fil_abv("CLIENTSAZ"), 7);
    EXPECT_EQ(c_file(5, 0, 0, -1), 0);  // released: level 0, no longer found
    EXPECT_EQ(Abvfil[5].level, 0);
    EXPECT_EQ(fil_abv("CLI"), 2);
    table(1, "CLI", 1);  // equal levels: the lowest slot
    EXPECT_EQ(fil_abv("CLI"), 1);
    EXPECT_EQ(fil_abv("NONE"), 0);
    // The tables are still open, but a bound of 0 leaves the search no slots to look at.
    maxAbvfil = 0;
    EXPECT_EQ(fil_abv("CLI"), 0);
}

TEST_F(Slots, FreeSlotsFirstThenEvictionOfUnkeptOrTemporaryTables) {
    M_isam = 5;
    for (int n = 1; n <= 5; ++n) table(n, "T", 1);
    int next = 3;
    int evict = 4;
    // All five slots hold kept tables at level 1, so nothing can be evicted: the answer is 0, and
    // neither the cursors nor the tables change.
    EXPECT_EQ(gtfisl(&next, &evict), 0);
    EXPECT_EQ(next, 3);
    EXPECT_EQ(evict, 4);
    for (int n = 1; n <= 5; ++n) EXPECT_TRUE(open(n));

    tvg_unkeep(gr_fil(2));
    // No slot is free, so only the eviction cursor moves, to the slot after the one emptied: 2 + 1
    // = 3.
    EXPECT_EQ(gtfisl(&next, &evict), 2);  // from the eviction cursor 4, wrapping to 1, 2
    EXPECT_FALSE(open(2));
    EXPECT_EQ(gr_fil(2), 0u);
    EXPECT_EQ(Abvfil[2].level, 0);
    EXPECT_EQ(evict, 3);
    EXPECT_EQ(next, 3);

    // Now slot 2 is free: found by the first pass, the cursor after it.
    EXPECT_EQ(gtfisl(&next, &evict), 2);
    EXPECT_EQ(next, 3);
    Abvfil[5].level = -1;  // a table of the runtime's own: evicted even though kept
    // Slot 2 is filled again so that no free slot is left and the next call has to evict.
    table(2, "T", 1);
    EXPECT_EQ(gtfisl(nullptr, nullptr), 5);
    // A free last slot: the next-free cursor wraps to 1.
    next = 5;
    // Slot 5 was emptied by the eviction above. The cursor after it would be 6, past M_isam, and
    // so returns to 1.
    EXPECT_EQ(gtfisl(&next, nullptr), 5);
    EXPECT_EQ(next, 1);
    M_isam = 0;
    EXPECT_EQ(gtfisl(nullptr, nullptr), 0);
}

TEST_F(Slots, ClosingByLevelReleasesDeeperAndUnheldTables) {
    struct Row {
        int slot;
        int level;
        int type;
        bool is_link;
        bool open_after;
        bool kept_after;
        int level_after;
    };
    const std::vector<Row> rows = {
        {1, 1, 0, false, true, true, 1},      // level 1: left alone
        {2, 2, 0, false, true, false, 0},     // level 2: released, cached
        {3, 3, 1, false, true, false, 0},     // deeper: the same
        {4, 0, 0, false, true, false, 0},     // already at level 0: unkept
        {5, -1, 0, false, true, false, 0},    // the runtime's own: concerned too
        {6, 2, 3, false, false, false, 0},    // SYS: freed
        {7, 2, 6, false, false, false, 0},    // VAR: freed
        {8, 3, 0, true, false, false, 0},     // a link: freed
        {9, 1, 3, false, true, true, 1},      // SYS at level 1: left alone
    };
    for (const Row& r : rows) {
        s_cdf* d = table(r.slot, "T", r.level, r.type);
        d->is_link = r.is_link ? 1 : 0;
    }
    // The same level and type as the row for slot 2, which stays cached. Only the flag makes this
    // one be freed.
    s_cdf* always = table(10, "T", 2);
    always->flags = CDF_ALWAYS_FREE;
    // Slot 0 stands for all slots, mode 0 releases, 2 is the lowest positive level concerned, and
    // type -1 admits all types.
    EXPECT_EQ(c_file(0, 0, 2, -1), 0);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.slot);
        EXPECT_EQ(open(r.slot), r.open_after);
        if (r.open_after) {
            EXPECT_EQ(kept(r.slot), r.kept_after);
            EXPECT_EQ(Abvfil[r.slot].level, r.level_after);
        }
    }
    EXPECT_FALSE(open(10));
}

// The walks over the slots reach the highest slot holding a table, wherever the tables lie and
// in whatever order they were stored.
TEST_F(Slots, WalksOverTheSlotsReachTheHighestTable) {
    // With M_isam at 25 these cover the last configured slot alone, a gap before it, tables stored
    // in descending order, and slot 1000 beyond the configured range.
    const std::vector<std::vector<int>> layouts = {{25}, {1, 25}, {24, 3}, {2, 1000, 7}};
    for (const auto& slots : layouts) {
        SCOPED_TRACE(testing::PrintToString(slots));
        for (const int slot : slots) table(slot, "T", 1);
        for (const int slot : slots) EXPECT_EQ(fil_group(gr_fil(slot)), slot);
        // Closing every table of the configured slots (1 to M_isam).
        EXPECT_EQ(c_file(0, 1, 0, -1), 0);
        // In the last layout 2 and 7 are closed while 1000 stays open.
        for (const int slot : slots) EXPECT_EQ(open(slot), slot > M_isam) << slot;
        // Closes slot 1000 and sets maxAbvfil back to 0. That bound only grows, so a high value
        // left by one layout would hide a walk that stops short in the next.
        SetUp();
    }
}

TEST_F(Slots, ClosingModesAndTypes) {
    table(1, "A", 1, 0);
    table(2, "B", 1, 2);
    EXPECT_EQ(c_file(0, 1, 0, 2), 0);  // mode 1, type 2 only: freed
    EXPECT_TRUE(open(1));
    EXPECT_FALSE(open(2));
    // The table becomes evictable while its abbreviation stays in force. Mode -2 below then finds
    // it unkept and takes the level away.
    EXPECT_EQ(c_file(1, -1, 0, -1), 0);  // mode -1: unkept, level kept
    EXPECT_FALSE(kept(1));
    EXPECT_EQ(Abvfil[1].level, 1);
    EXPECT_EQ(c_file(1, -2, 0, -1), 0);  // mode -2 on an unkept table: level 0
    EXPECT_EQ(Abvfil[1].level, 0);
    table(3, "C", 1);
    EXPECT_EQ(c_file(3, -2, 0, -1), 0);  // kept: nothing
    EXPECT_EQ(Abvfil[3].level, 1);
    EXPECT_EQ(c_file(3, -3, 0, -1), 0);
    EXPECT_TRUE(kept(3));
    // Slot 1 was brought down to level 0 above and is freed, whereas slot 3 at level 1 is out of
    // reach.
    EXPECT_EQ(c_file(0, 1, -1, -1), 0);  // negative level: only levels 0 or below
    EXPECT_TRUE(open(3));
    EXPECT_FALSE(open(1));
    raz_err();
    // The slot is one past M_isam, which is 25 here.
    EXPECT_EQ(c_file(26, 1, 0, -1), -7);
    EXPECT_STREQ(Errmes, "src/fildesc:590.c_file");
}

TEST_F(Slots, KeyNumbersOutOfRangeAreAnsweredWithoutAnError) {
    s_cdf* d = table(1, "T", 1);
    // Only the count is set and the key pointers stay null, so vak has to judge the number by the
    // count alone.
    d->key_count = 2;
    for (const auto& [key, expected] : std::vector<std::pair<int, int>>{{0, -21}, {1, 0}, {2, 0}, {3, -21}, {-1, -21}}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(vak(1, key), expected);
        EXPECT_EQ(Errtvl, 0);
    }
    // An empty slot, unlike a bad key number, does leave an error.
    EXPECT_EQ(vak(2, 1), -20);
    EXPECT_STREQ(Errmes, "src/fildesc:85.cl_ok");
}

TEST_F(Slots, FieldNumbersThroughALink) {
    table(1, "BASE", 1, 0, {"A", "B"});
    table(2, "J1", 1, 0, {"C"});
    table(3, "J2", 1, 0, {"D", "E", "F", "G"});
    s_cdf* l = link(4, "L", 1, 1, {2, 3});
    // The low 16 bits hold the field's number and the high bits the joined table's position. G is
    // the fourth field of J2, the second joined table, giving 4 + 2 * 65536 = 131076. A field of
    // the base has 0 in the high bits, so B is plain 2.
    EXPECT_EQ(numfld(l, "G"), 4 | 2 << 16);
    EXPECT_EQ(numfld(l, "C"), 1 | 1 << 16);
    EXPECT_EQ(numfld(l, "B"), 2);
    EXPECT_EQ(numfld(l, "X"), 0);
    s_cdf* base = nullptr;
    ASSERT_EQ(get_cdf(1, &base), 0);
    EXPECT_EQ(numfld(base, "B"), 2);
    EXPECT_EQ(numfld(base, "G"), 0);
    // A reference names a field of another slot only through a descriptor based on a link.
    s_cdf* over = table(6, "O", 1, 0, {"Z"});
    // The descriptor now rests on the link in slot 4, which is what lets its references reach
    // other slots.
    over->base_slot = 4;
    varan v{};
    // Here the high half is a slot number, not a position in the joined list as in numfld: slot 3,
    // field 4 is G.
    EXPECT_EQ(gt_vsk(over, 3u << 16 | 4, &v), 0);
    EXPECT_STREQ(v.name, "G");
    EXPECT_EQ(gt_vsk(over, 4u << 16 | 1, &v), 0);  // the base slot itself: the own field
    EXPECT_STREQ(v.name, "Z");
    EXPECT_EQ(gt_vsk(base, 2, &v), 0);
    EXPECT_STREQ(v.name, "B");
    raz_err();
    EXPECT_EQ(gt_vsk(base, 3u << 16 | 1, &v), -26);  // the base is no link
    EXPECT_STREQ(Errmes, "gt_vsk islink(1) = 0");
    EXPECT_EQ(gt_vsk(over, 9u << 16 | 1, &v), -20);
    // J2 has four fields, so 5 is the first number out of range. The line before names an empty
    // slot and gets -20 instead.
    EXPECT_EQ(gt_vsk(over, 3u << 16 | 5, &v), -21);
    // A joined table that is gone.
    c_file(3, 1, 0, -1);
    raz_err();
    // The search for G has to pass through the freed slot 3, and it reports that failure rather
    // than 0, which would mean that no such field exists.
    EXPECT_EQ(numfld(l, "G"), -20);
    EXPECT_STREQ(Errmes, "src/fildesc:427.get_cdf");
}

TEST_F(Slots, SetfrlOverridesWithLevel1OrOverAnUnheldTable) {
    struct Case {
        int current;
        int level;
        int after;
    };
    table(1, "T", 0);
    // The requested level is taken when it is 1 or when the current one is 0 or below. Otherwise
    // the current level stays: 2 asked for 3 remains 2, while 0 asked for 3 becomes 3.
    for (const Case c : {Case{2, 1, 1}, Case{5, 1, 1}, Case{2, 3, 2}, Case{0, 3, 3}, Case{-1, 3, 3},
                         Case{1, 3, 1}}) {
        Abvfil[1].level = c.current;
        EXPECT_EQ(setfrl(1, 99, c.level), 0);
        EXPECT_EQ(Abvfil[1].level, c.after) << c.current << " " << c.level;
    }
    EXPECT_EQ(setfrl(7, 0, 1), 0);  // a free slot: nothing
    EXPECT_EQ(Abvfil[7].level, 0);
}

TEST_F(Slots, StoringDescriptors) {
    s_cdf* d = table(1, "T", 1);
    EXPECT_EQ(set_cdf(1024, d), -26);
    EXPECT_STREQ(Errmes, "set_cdf(MAXFILE)");
    raz_err();
    EXPECT_EQ(set_cdf(1, d), -26);  // into a live slot
    EXPECT_STREQ(Errmes, "set_cdf");
    raz_err();
    EXPECT_EQ(set_cdf(2, nullptr), -26);  // null into a free slot
    // A null empties a live slot but does not free the table's group, so the descriptor is still
    // readable and the test frees the group itself.
    EXPECT_EQ(set_cdf(1, nullptr), 0);
    EXPECT_FALSE(open(1));
    tvg_free(d->group);
}

TEST_F(Slots, AFreedGroupEmptiesItsSlotWithoutItsDescriptorBeingRead) {
    table(1, "T", 1);
    // The descriptor lay in this group, so the slot's stored pointer is now dangling. The calls
    // below must treat the slot as empty without following it.
    tvg_free(gr_fil(1));
    EXPECT_FALSE(open(1));
    EXPECT_EQ(tb_inf(1, 4), 0);
    EXPECT_EQ(gtfisl(nullptr, nullptr), 1);
    table(1, "U", 1);  // a stale slot takes a new descriptor
    EXPECT_TRUE(open(1));
}

TEST_F(Slots, RoomForAnAbbreviation) {
    struct Case {
        const char* name;
        int held;
        bool keep;
        bool is_link;
        int level;
        int status;
        bool open_after;
    };
    // A kept table at the requested level or deeper blocks the abbreviation with -28. An unkept or
    // temporary one is freed to make room. A kept table at a lower level stays open, merely
    // hidden, but a link there must go, and if it is kept the request is refused.
    for (const Case c : {Case{"kept_same_level", 2, true, false, 2, -28, true},
                         Case{"kept_deeper", 3, true, false, 2, -28, true},
                         Case{"requested_level_0", 1, true, false, 0, -28, true},
                         Case{"unkept", 2, false, false, 2, 0, false},
                         Case{"temporary", -1, true, false, 0, 0, false},
                         Case{"lower_level_hidden", 1, true, false, 2, 0, true},
                         Case{"link_at_lower_level", 1, false, true, 2, 0, false},
                         Case{"kept_link_at_lower_level", 1, true, true, 2, -28, true}}) {
        SCOPED_TRACE(c.name);
        raz_err();
        s_cdf* d = table(3, "CLIENTS", c.held);
        d->is_link = c.is_link ? 1 : 0;
        // table() leaves the group kept, so only the unkept cases need a change.
        if (!c.keep) tvg_unkeep(d->group);
        EXPECT_EQ(abvuni("CLIENTS", c.level), c.status);
        if (c.status < 0) {
            EXPECT_STREQ(Errmes, "CLIENTS");
        }
        EXPECT_EQ(open(3), c.open_after);
        EXPECT_EQ(abvuni("OTHER", 1), 0);
        // Frees whatever survived, since the next case stores its table in the same slot 3.
        c_file(3, 1, 0, -1);
    }
}

TEST_F(Slots, AccessorsOfALiveSlot) {
    s_cdf* d = table(3, "T", 2, 4, {"A", "B"});
    d->record_class = 11;
    d->table_class = 12;
    d->key_count = 3;
    d->server = 7;
    d->has_updtick = 1;
    d->key_ctx = 9;
    d->record_buffer = 77;
    d->record_size = 40;
    // Every bit is set so that an answer taken from here stands out: kind 10 must still give the
    // descriptor's server, 7.
    Vfilenume[3] = 0xFFFF;
    const std::vector<std::pair<int, int>> kinds = {{1, 11}, {2, 2}, {3, 3}, {4, 4}, {5, 12}, {6, 0}, {7, 0},
                                                    {8, -1}, {9, 2}, {10, 7}, {11, 3}, {12, 1}, {13, 0}};
    for (const auto& [kind, value] : kinds) EXPECT_EQ(tb_inf(3, kind), value) << kind;
    EXPECT_EQ(tb_inf(4, 1), 0);
    EXPECT_EQ(tb_rcl(3), 11);
    EXPECT_EQ(tb_gcl(3), 12);
    EXPECT_EQ(rcl_tb(12), 3);
    EXPECT_EQ(rcl_tb(13), 0);
    EXPECT_EQ(fil_group(d->group), 3);
    EXPECT_EQ(get_nkf(3), 9);
    EXPECT_STREQ(abvfil(3), "T");
    EXPECT_STREQ(abvfil(4), "");
    char text[256];
    EXPECT_EQ(nomfil(3, text), 0);
    EXPECT_STREQ(text, "@DEMO.DEF/T");
    EXPECT_EQ(getFieldName(3, 2, text), 0);
    EXPECT_STREQ(text, "B");
    // A link reads its base table's record buffer.
    link(5, "L", 2, 3, {});
    uint64_t buffer = 0;
    int32_t size = 0;
    // The answer is the base slot, 3, along with that table's buffer and size, although the link
    // in slot 5 was asked.
    EXPECT_EQ(buffic(5, &buffer, &size), 3);
    EXPECT_EQ(buffer, 77u);
    EXPECT_EQ(size, 40);
    // The link's own table class is 0, so it would match this search if links were considered.
    EXPECT_EQ(rcl_tb(0), 0);  // links are not asked
    EXPECT_EQ(st_rcb(3, 78), 0);
    EXPECT_EQ(d->record_buffer, 78u);
    EXPECT_EQ(table_is_view(d), 0);
    d->flags = CDF_VIEW_V;
    EXPECT_EQ(table_is_view(d), 1);

    struct Failure {
        int status;
        const char* detail;
    };
    // Lambdas without captures convert to plain function pointers, so they repeat the slot numbers
    // instead of using the test's variables. Slot 1023 is in range but empty, while 1024 is out of
    // range.
    const std::vector<std::pair<Failure, int (*)()>> failures = {
        {{-20, "src/fildesc:427.get_cdf"}, [] { s_cdf* x; return get_cdf(4, &x); }},
        {{-20, "src/fildesc:386.nomfil"}, [] { char t[256]; return nomfil(4, t); }},
        {{-20, "src/fildesc:438.get_nkf"}, [] { return get_nkf(0); }},
        {{-20, "src/fildesc:413.vaf"}, [] { char t[256]; return getFieldName(1023, 1, t); }},
        {{-21, "src/fildesc:416.vaf"}, [] { char t[256]; return getFieldName(3, 3, t); }},
        {{-20, "src/fildesc:85.cl_ok"}, [] { return cl_ok(1024); }},
    };
    for (const auto& [f, call] : failures) {
        raz_err();
        EXPECT_EQ(call(), f.status);
        EXPECT_STREQ(Errmes, f.detail);
    }
}

TEST_F(Slots, MaxAbvfilOnlyGrows) {
    setMaxAbvfil(9);
    setMaxAbvfil(4);
    EXPECT_EQ(maxAbvfil, 9);
}

}  // namespace
