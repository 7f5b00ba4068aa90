// Opening and closing tables in this process against the database table-server stand-in (type 2,
// started through the real launcher): descriptions written by the fixture writer, slots reused,
// refused, retried and freed with the links built on them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comm/classes.h"
#include "foundation/cbu.h"
#include "folderfix.h"
#include "server/security.h"
#include "support/case_name.h"
#include "support/cbu_table.h"
#include "foundation/tvf.h"
#include "tables/filclo.h"
#include "tables/filouv.h"
#include "tables/kcst.h"
#include "tables/sfio.h"
#include "tables/fildesc.h"
#include "tables/tabsession.h"
#include "tables/tblcli.h"
#include "values/layout.h"

namespace {

// A type-2 description: A Char(10), B Integer, one unique key on A (field 2, after the update
// tick).
const char* const ORA_TABLE =
    R"({"fields": [["A", 306, 10, 1], ["B", 302, 4, 1]], "abbrev": "%s", "type": 2,)"
    R"( "keys": [{"name": "KA", "unique": 1, "shared": 0, "parts": [[2, 0, 0, 0, 0]]}]})";

// The folder tables' fixture: the stand-in started, no slot or description left from another case.
class Opening : public folderfix::FolderTables {
protected:
    void describe(const std::string& name) {
        char json[512];
        std::snprintf(json, sizeof json, ORA_TABLE, name.c_str());
        ASSERT_TRUE(tvltest::write_fde(root_.path() / "DEMO" / "FIL" / (name + ".fde"), json));
    }
    // The request codes the stand-in received since the last call.
    std::vector<int> requests() {
        std::vector<int> out;
        const auto frames = qor_.frames();
        for (size_t i = seen_; i < frames.size(); ++i) out.push_back(frames[i].request());
        seen_ = frames.size();
        return out;
    }
    // Opens the table and gives its descriptor; null when it did not open.
    s_cdf* open(const char* name, const char* abbrev, int level, int* slot) {
        *slot = ficouv(name, abbrev, level);
        s_cdf* d = nullptr;
        if (*slot <= 0 || get_cdf(*slot, &d) < 0) ADD_FAILURE() << "opening " << name << ": " << Errmes;
        return d;
    }
    static bool has(const std::vector<int>& codes, int code) {
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }
    size_t seen_ = 0;
};

TEST_F(Opening, AnOpenedTableHasItsClassesAndKeys) {
    describe("T1");
    int slot = 0;
    s_cdf* d = open("T1", "", 1, &slot);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(Abvfil[slot].abbrev, "T1");  // the description's default abbreviation
    EXPECT_EQ(Abvfil[slot].level, 1);
    EXPECT_EQ(d->base_slot, slot);
    EXPECT_EQ(d->key_count, 1);
    EXPECT_EQ(d->current_key, 1);
    EXPECT_EQ(Vfilenume[slot] >> 10, d->server);
    EXPECT_NE(Vfilenume[slot] & 0x3FF, 0);
    EXPECT_NE(Fbuf[slot], 0u);
    // The record class holds the fields at their offsets; the table class the table's variables.
    varan* a = nullptr;
    ASSERT_EQ(test_var(d->record_class, "A", &a), 1);
    EXPECT_EQ(a->offset, 4);  // after the update tick
    for (const char* name : {"keyname", "keyuniq", "keylen", "dclkey", "tvlfname", "filenume",
                             "nbzon", "nbind", "currind", "currlen", "tairec"})
        EXPECT_EQ(test_var(d->table_class, name, nullptr), 1) << name;
    // keylen: 4 for a unique key, the element size of A (a Char of a database table is zero
    // terminated), 2 for a Char part.
    varan* keylen = nullptr;
    ASSERT_EQ(test_var(d->table_class, "keylen", &keylen), 1);
    tvl::result length{};
    int16_t first = 0;
    ASSERT_EQ(keylen->accessor(keylen, &first, 1, reinterpret_cast<res_u*>(&length), nullptr), 0) << Errmes;
    EXPECT_EQ(reinterpret_cast<res_u*>(&length)->int_val, 4 + noct(TYP_CHARZ, 10) + 2);
    EXPECT_TRUE(has(requests(), 12)) << "the key programs go to the server";
    // Closing the group closes the table on its server and empties the slot.
    const int open_before = U_isam;
    ASSERT_EQ(tvg_free(gr_fil(slot)), 0);
    EXPECT_EQ(cl_ok(slot), -20);
    EXPECT_EQ(Abvfil[slot].level, 0);
    EXPECT_EQ(Fbuf[slot], 0u);
    EXPECT_EQ(U_isam, open_before - 1);
    // The close has no reply: a later open's reply shows the server has read it.
    ASSERT_GT(ficouv("T1", "", 1), 0) << Errmes;
    EXPECT_TRUE(has(requests(), 9));
}

TEST_F(Opening, TheSameTableTwiceAtItsLevelIsRefused) {
    describe("T1");
    ASSERT_GT(ficouv("T1", "X", 2), 0) << Errmes;
    EXPECT_EQ(ficouv("T1", "X", 2), -28);
    EXPECT_STREQ(Errmes, "X");
    // Another table under that abbreviation at that level as well.
    describe("T2");
    raz_err();
    EXPECT_EQ(ficouv("T2", "X", 2), -28);
}

struct ReuseCase {
    const char* name;
    const char* version;
    bool told;  // request 36 names the new abbreviation
};
void PrintTo(const ReuseCase& c, std::ostream* os) { *os << c.name; }

// Without keys: a server below version 14 would be sent key programs in a form it does not read.
const char* const KEYLESS = R"({"fields": [["A", 306, 10, 1]], "abbrev": "T1", "type": 2})";

class Reuse : public Opening, public ::testing::WithParamInterface<ReuseCase> {};

TEST_P(Reuse, ACachedTableTakesTheNewAbbreviation) {
    setenv("TVLTEST_QOR_VERSION", GetParam().version, 1);
    ASSERT_TRUE(tvltest::write_fde(root_.path() / "DEMO" / "FIL" / "T1.fde", KEYLESS));
    int slot = 0;
    s_cdf* d = open("T1", "OLD", 1, &slot);
    ASSERT_NE(d, nullptr);
    d->current_key = 0;
    d->current_length = 3;
    ASSERT_EQ(c_file(slot, 0, 1, -1), 0);  // released, cached at level 0
    EXPECT_EQ(Abvfil[slot].level, 0);
    requests();
    EXPECT_EQ(ficouv("T1", "NEW", 1), slot) << Errmes;
    EXPECT_STREQ(Abvfil[slot].abbrev, "NEW");
    EXPECT_STREQ(d->abbrev, "NEW");
    EXPECT_STREQ(cla_abv(d->record_class), "NEW");
    EXPECT_EQ(Abvfil[slot].level, 1);
    EXPECT_EQ(d->current_key, 0);
    EXPECT_EQ(d->current_length, 0);
    const auto codes = requests();
    EXPECT_FALSE(has(codes, 2)) << "no second open";

    EXPECT_EQ(has(codes, 36), GetParam().told);
}

INSTANTIATE_TEST_SUITE_P(Tables, Reuse,
                         ::testing::Values(ReuseCase{"Version9", "9", true},
                                           ReuseCase{"Version8", "8", false}),
                         [](const ::testing::TestParamInfo<ReuseCase>& i) { return std::string(i.param.name); });

// Reusing a table drops its server selection (request 17 with its number) and clears it.
TEST_F(Opening, AReusedTableDropsItsSelection) {
    describe("T1");
    int slot = 0;
    s_cdf* d = open("T1", "", 1, &slot);
    ASSERT_NE(d, nullptr);
    d->selection2 = 5;
    ASSERT_EQ(c_file(slot, 0, 1, -1), 0);
    EXPECT_EQ(ficouv("T1", "", 1), slot) << Errmes;
    EXPECT_EQ(d->selection2, 0);
}

// Two released copies of one table at the same level: the later slot is taken, under the new
// abbreviation.
TEST_F(Opening, AmongReleasedCopiesTheLastSlotWins) {
    describe("T1");
    const int first = ficouv("T1", "A", 1);
    const int second = ficouv("T1", "B", 2);
    ASSERT_GT(first, 0) << Errmes;
    ASSERT_GT(second, first) << Errmes;
    ASSERT_EQ(c_file(0, 0, 1, -1), 0);
    EXPECT_EQ(ficouv("T1", "C", 1), second) << Errmes;
    EXPECT_STREQ(Abvfil[second].abbrev, "C");
    EXPECT_STREQ(Abvfil[first].abbrev, "A");
}

TEST(DefaultSqlHost, IsCutAt255Characters) {
    const std::string host(300, 'h');
    sethtqor(host.c_str());
    ASSERT_NE(Hstqor, nullptr);
    EXPECT_EQ(std::string(Hstqor), host.substr(0, 255));
    sethtqor(nullptr);
    EXPECT_EQ(Hstqor, nullptr);
}

TEST_F(Opening, WithEverySlotHeldTheTableIsNamed) {
    M_isam = 2;
    for (const char* name : {"T1", "T2", "T3"}) describe(name);
    ASSERT_GT(ficouv("T1", "", 1), 0) << Errmes;
    ASSERT_GT(ficouv("T2", "", 1), 0) << Errmes;
    EXPECT_EQ(ficouv("T3", "", 1), -29);
    EXPECT_STREQ(Errmes, "T3");
}

// The stand-in refuses the second open (the first open of T1) with -60: the table the runtime
// opened for itself is freed and T1 opens on the second try.
TEST_F(Opening, NoMoreChannelsIsRetriedOnceAfterFreeingReleasedTables) {
    setenv("TVLTEST_QOR_FORCE", "G2=-60@2", 1);
    describe("T1");
    describe("T2");
    const int released = ficouv("T2", "", -1);
    ASSERT_GT(released, 0) << Errmes;
    const int slot = ficouv("T1", "", 1);
    EXPECT_GT(slot, 0) << Errmes;
    EXPECT_EQ(cl_ok(released), -20);
    int opens = 0;
    for (int code : requests()) opens += code == 2 ? 1 : 0;
    EXPECT_EQ(opens, 3);
}

TEST_F(Opening, ASecondNoMoreChannelsIsReturned) {
    setenv("TVLTEST_QOR_FORCE", "G2=-60@1,G2=-60@2", 1);
    describe("T1");
    EXPECT_EQ(ficouv("T1", "", 1), -60);
    EXPECT_EQ(cl_ok(1), -20);  // the failed load freed its group
}

// A refused open of an opened table's server gives its channel's use mark back.
struct RefusedOpenCase {
    const char* name;
    const char* force;  // TVLTEST_QOR_FORCE
    int error;
};
void PrintTo(const RefusedOpenCase& c, std::ostream* os) { *os << c.name; }

class RefusedOpens : public Opening, public ::testing::WithParamInterface<RefusedOpenCase> {};

TEST_P(RefusedOpens, LeaveTheChannelUnmarked) {
    const RefusedOpenCase& c = GetParam();
    describe("T1");
    describe("T2");
    // The stand-in takes the first open, T2's: T2 keeps the channel open and marked once.
    setenv("TVLTEST_QOR_FORCE", c.force, 1);
    ASSERT_GT(ficouv("T2", "", 1), 0) << Errmes;
    const int uses = qorfix::channel_uses();
    EXPECT_EQ(ficouv("T1", "", 1), -c.error);
    EXPECT_EQ(qorfix::channel_uses(), uses);
}

INSTANTIATE_TEST_SUITE_P(Tables, RefusedOpens,
                         ::testing::Values(RefusedOpenCase{"the_server_refuses", "G2=-45@2", 45},
                                           RefusedOpenCase{"no_more_channels_twice",
                                                           "G2=-60@2,G2=-60@3", 60}),
                         tvltest::case_name);

TEST_F(Opening, FreeingATableFreesItsLinksFirst) {
    describe("T1");
    int slot = 0;
    s_cdf* d = open("T1", "", 1, &slot);
    ASSERT_NE(d, nullptr);
    int links[2] = {};
    int next = 1, evict = 1;
    for (int i = 0; i < 2; ++i) {
        const uint32_t g = tvg_get(clovis, nullptr, 3, "link");
        auto* l = static_cast<s_cdf*>(tvg_malloc(g, sizeof(s_cdf)));
        std::memset(l, 0, sizeof *l);
        l->group = g;
        l->is_link = 1;
        l->base_slot = static_cast<int16_t>(slot);
        l->server = d->server;
        l->table_type = d->table_type;
        links[i] = gtfisl(&next, &evict);
        ASSERT_GT(links[i], 0);
        ASSERT_EQ(set_cdf(links[i], l), 0);
        d->dependents[i] = static_cast<uint16_t>(links[i]);
    }
    ASSERT_EQ(tvg_free(gr_fil(slot)), 0) << Errmes;
    for (int link : links) EXPECT_EQ(gr_fil(link), 0u) << link;
    EXPECT_EQ(cl_ok(slot), -20);
}

TEST_F(Opening, OpeningErrors) {
    sfio entry{};
    EXPECT_EQ(opifnot(&entry, -1, 1), -26);
    EXPECT_STREQ(Errmes, "opifnot");
    raz_err();
    EXPECT_EQ(opifnot(&entry, 300, 1), -26);
    raz_err();
    EXPECT_EQ(opifnot(&entry, 30, 1), -29);
    EXPECT_STREQ(Errmes, "src/filouv:191.opifnot");
    raz_err();
    std::snprintf(entry.fio_ab, sizeof entry.fio_ab, "NONE");
    EXPECT_EQ(opifnot(&entry, 1, 1), -20);
    EXPECT_STREQ(Errmes, "NONE");
    raz_err();
    sfio unknown{};
    std::snprintf(unknown.fio_pa, sizeof unknown.fio_pa, "X");
    unknown.fio_typ = 7;
    EXPECT_EQ(opifnot(&unknown, 1, 1), -26);
    EXPECT_STREQ(Errmes, "loadTable unknown type:7");
    EXPECT_EQ(tblclo(5), 0);  // a free slot is no error
    EXPECT_EQ(Errtvl, 0);
}

}  // namespace
