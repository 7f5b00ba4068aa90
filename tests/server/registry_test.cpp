// The process registry on real files under a temporary TVLDIR, with other registered processes
// played by forked children that hold their record locks until they are killed.
#include "server/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "comm/hostslot.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "support/holder.h"
#include "support/tmpdir.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;

// The map of the examples: record size 4 + 8 + 10 + 60 + 1 = 83.
constexpr const char* MAP =
    R"({"file":"users.dat","format":[{"name":"Folder","length":8,"size":1,"mask":16},)"
    R"({"name":"User","length":10,"size":1,"mask":256},)"
    R"({"name":"Procs","length":20,"size":3,"mask":1024}]})";
// Tests compute file offsets from this number, so a change to MAP's lengths or sizes has to be
// carried over here.
constexpr int RECORD = 83;

// Ids and process numbers are stored with the high byte first: 4097 gives the bytes 0, 0, 16, 1.
// The braces build the string from four characters, so zero bytes do not end it early.
std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

using tvltest::Holder;

// Registers in registry file n the way an engine process does.
int register_in(int n, const char* designation = "users$dat") {
    // The order matters: the file must be open under number n before a record can be taken in it.
    // An open error is passed on; otherwise the result is usradd's: the new id, 0 when no slot is
    // free, or a negative refusal.
    const int st = usrini(designation, n);
    if (st < 0) return st;
    usrmap(n);
    return usradd(n);
}

// The registry keeps its state in globals (Paf, Opro, Vpsafmt, Errtvl, Errmes), which outlive a
// test. The fixture therefore resets part of it on both sides of each test and gives each a fresh
// directory.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        razusr();
        freeftr();
        // The pending list has to start empty: PendingPairs expects its entries from index 0 on
        // and pid 0 in the rest.
        std::fill(std::begin(Opro), std::end(Opro), s_opro{});
        fs::create_directories(sem());
        selad(nullptr);
    }
    // Both calls run while the temporary directory still exists, since root_ is destroyed with the
    // fixture after TearDown.
    void TearDown() override {
        razusr();
        tvl::log::close();
    }

    fs::path sem() const { return root_.path() / "sem"; }
    fs::path users() const { return sem() / "users.dat"; }
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next call reads it. An empty string makes an empty file. Do not use it on a registry
    // file in which this process holds a record: closing a second descriptor drops the lock.
    void write(const fs::path& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // Loads a map and its layout.
    void load(const std::string& map = MAP) {
        // Writes the map, parses it into the column list, then derives the layout from that list.
        // A failed ASSERT leaves just this helper, and the calling test goes on.
        write(sem() / "semaphore.map", map);
        ASSERT_EQ(SemaphoreMap::Read(""), 0) << Errmes;
        ASSERT_EQ(usr_load_map(), 0);
    }
    // Gives the raw bytes of a slot, or an empty string when the file ends before it. Reading
    // opens the file a second time in this process, so a test that still needs its own lock
    // afterwards must not call this.
    std::string record(int slot) {
        const std::string all = tvltest::read_file(users());
        // Slots count from 1: slot 2 starts at byte (2 - 1) * 83 = 83.
        const size_t at = static_cast<size_t>(slot - 1) * RECORD;
        return all.size() > at ? all.substr(at, RECORD) : "";
    }

    tvltest::TempRoot root_;
};

// --- Registry map --------------------------------------------------------------------------------

struct MapCase {
    // A row holds a complete semaphore.map and the result SemaphoreMap::Read must give for it.
    const char* name;
    const char* text;
    int status;
    const char* message;  // Errmes after a failure
};
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

// Takes the parameter through WithParamInterface, because Registry already brings the
// ::testing::Test base and TestWithParam would add a second one.
class MapReading : public Registry, public ::testing::WithParamInterface<MapCase> {};

TEST_P(MapReading, RefusesBadMapsWithTheirText) {
    const MapCase& c = GetParam();
    write(sem() / "semaphore.map", c.text);
    // Clears the error text first, so that the empty message expected for the valid map cannot be
    // confused with a leftover.
    raz_err();
    EXPECT_EQ(SemaphoreMap::Read(""), c.status);
    EXPECT_STREQ(Errmes, c.message);
}

// The order of the checks shows in the messages: the empty object lacks both the file name and the
// format, yet is reported as having no entry. Text that is not JSON gives that same message, while
// a file of no bytes has its own message and status.
INSTANTIATE_TEST_SUITE_P(
    Registry, MapReading,
    ::testing::Values(
        MapCase{"Valid", MAP, 0, ""},
        MapCase{"LengthZero",
                R"({"file":"u.dat","format":[{"name":"F","length":0,"size":1,"mask":16}]})", -19,
                "semaphore.map (illegal value)"},
        MapCase{"Length256",
                R"({"file":"u.dat","format":[{"name":"F","length":256,"size":1,"mask":16}]})",
                -19, "semaphore.map (illegal value)"},
        // 65537 must not wrap round to a valid 16-bit length of 1.
        MapCase{"Length65537",
                R"({"file":"u.dat","format":[{"name":"F","length":65537,"size":1,"mask":16}]})",
                -19, "semaphore.map (illegal value)"},
        MapCase{"Size21",
                R"({"file":"u.dat","format":[{"name":"F","length":8,"size":21,"mask":16}]})", -19,
                "semaphore.map (illegal value)"},
        MapCase{"MaskZero",
                R"({"file":"u.dat","format":[{"name":"F","length":8,"size":1,"mask":0}]})", -19,
                "semaphore.map (illegal value)"},
        MapCase{"NoTitle", R"({"file":"u.dat","format":[{"length":8,"size":1,"mask":16}]})",
                -19, "semaphore.map (illegal value)"},
        MapCase{"NoFile", R"({"format":[{"name":"F","length":8,"size":1,"mask":16}]})", -19,
                "semaphore.map (no file name)"},
        MapCase{"NoFormat", R"({"file":"u.dat"})", -19, "semaphore.map (no entry)"},
        MapCase{"EmptyObject", "{}", -19, "semaphore.map (no entry)"},
        MapCase{"NotJson", "{file", -19, "semaphore.map (no entry)"},
        MapCase{"EmptyFile", "", -26, "Map file is empty"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each offset is the one before plus that column's bytes: 0 + 4 = 4, 4 + 8 = 12, 12 + 10 = 22. The
// process list takes 3 * 20 bytes from 22 to 81, and one more byte brings the record to 83. The
// Uid column is not in the map; reading adds it in front.
TEST_F(Registry, MapGivesTheLayoutOfTheRecord) {
    load(MAP);
    EXPECT_STREQ(Vpsafnm, "users.dat");
    ASSERT_EQ(Vpsafmt.size(), 4u);
    const std::vector<std::pair<std::string, int>> expected = {
        {"Uid", 0}, {"Folder", 4}, {"User", 12}, {"Procs", 22}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(Vpsafmt[i].title, expected[i].first);
        EXPECT_EQ(Vpsafmt[i].offset, expected[i].second) << expected[i].first;
    }
    // This is a display width, not the stored size: the id takes 4 bytes in the record, but as a
    // signed decimal it can need 11 characters.
    EXPECT_EQ(Vpsafmt[0].length, 11);
    EXPECT_EQ(Vpsafmt[0].mask, 1u);
    // File 1 has the record of the map; the other numbers checked here hold nothing but the 4-byte
    // id.
    EXPECT_EQ(Paf[1].size, RECORD);
    EXPECT_EQ(Paf[2].size, 4);
    EXPECT_EQ(Paf[64].size, 4);
    char designation[256];
    registry_designation(designation);
    EXPECT_STREQ(designation, "users$dat");
}

// The title of 19 letters is cut to 15. Length 300 makes the read fail, yet the refused column
// stays in the list behind Uid and the valid one, which is why three entries are expected.
TEST_F(Registry, LongTitlesAreCutAndTheUidColumnStaysAfterARefusal) {
    write(sem() / "semaphore.map",
          R"({"file":"u.dat","format":[{"name":"ABCDEFGHIJKLMNOPQRS","length":4,"size":1,)"
          R"("mask":16},{"name":"X","length":300,"size":1,"mask":32}]})");
    EXPECT_EQ(SemaphoreMap::Read(""), -19);
    ASSERT_EQ(Vpsafmt.size(), 3u);
    EXPECT_STREQ(Vpsafmt[0].title, "Uid");
    EXPECT_STREQ(Vpsafmt[1].title, "ABCDEFGHIJKLMNO");
    // With the refused column taken off, what the failed read left behind passes the check on its
    // own.
    Vpsafmt.pop_back();
    EXPECT_EQ(SemaphoreMap::Verify(), 0);
}

TEST_F(Registry, MissingMapAndMissingLayoutAreErrors) {
    EXPECT_LT(SemaphoreMap::Read(""), 0);
    // Empties the list by hand, since it is global and may hold columns from an earlier read.
    Vpsafmt.clear();
    raz_err();
    EXPECT_EQ(usr_load_map(), -26);
    EXPECT_STREQ(Errmes, "no map file loaded");
}

// Only the first dot is replaced: a.b.c becomes a$b.c, with the second dot kept. A name without a
// dot gets $dat appended.
TEST_F(Registry, DesignationReplacesTheFirstDotOrAddsDat) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"users.dat", "users$dat"}, {"users", "users$dat"}, {"a.b.c", "a$b.c"}};
    for (const auto& [name, expected] : cases) {
        tvlcop(Vpsafnm, name, sizeof Vpsafnm);
        char designation[256];
        registry_designation(designation);
        EXPECT_STREQ(designation, expected) << name;
    }
}

// load wrote nothing but the map, so the existence of users.dat afterwards shows that the call
// created it.
TEST_F(Registry, IniSemaphoreOpensTheMapsFileAsFileOne) {
    load();
    EXPECT_EQ(ini_semaphore(), 0);
    EXPECT_GE(Paf[1].fd, 0);
    EXPECT_STREQ(Paf[1].designation, "users$dat");
    EXPECT_TRUE(fs::exists(users()));
}

// --- Slots and ids -------------------------------------------------------------------------------

TEST_F(Registry, IdsGrowByGenerationWhenASlotIsTakenAgain) {
    // An id is the slot plus 4096 for each time the slot was taken again: slot 1 gives 1, then 1 +
    // 4096 = 4097. The earlier holder's id stays in the record after its lock is gone, and the
    // next id is worked out from it.
    load();
    Holder first([] { return register_in(1); });
    EXPECT_EQ(first.result(), 1);
    EXPECT_EQ(record(1).substr(0, 4), be32(1));
    {
        // Slot 1 is held: the next process takes slot 2.
        Holder second([] { return register_in(1); });
        // Asking for the result before going on makes sure the child has registered, so the order
        // in which slots are taken is fixed.
        EXPECT_EQ(second.result(), 2);
    }
    // The second holder ended with its block, so slots 1 and 2 are now both free and the third
    // process must get the lower one.
    first.end();
    Holder third([] { return register_in(1); });
    EXPECT_EQ(third.result(), 4097);
    EXPECT_EQ(record(1).substr(0, 4), be32(4097));
}

// A slot, the id found in its record, and what getnid must return for it.
struct IdCase {
    const char* name;
    int slot;
    uint32_t stored;
    int expected;  // new id, or the error
};
void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }

class NextId : public Registry, public ::testing::WithParamInterface<IdCase> {};

TEST_P(NextId, FollowsTheStoredId) {
    const IdCase& c = GetParam();
    load();
    // Eight zeroed records reach past slot 7, the highest one tested; the next line fills in the
    // id of the tested slot alone. The file is written before it is opened, so no lock is at
    // stake.
    std::string bytes(static_cast<size_t>(RECORD) * 8, '\0');
    bytes.replace(static_cast<size_t>(c.slot - 1) * RECORD, 4, be32(c.stored));
    write(users(), bytes);
    ASSERT_EQ(usrini("users$dat", 1), 1);
    EXPECT_EQ(getnid(1, c.slot), c.expected);
    // After a refusal the record must still hold the old id; after a success it must hold the new
    // one.
    const uint32_t written = c.expected > 0 ? static_cast<uint32_t>(c.expected) : c.stored;
    EXPECT_EQ(record(c.slot).substr(0, 4), be32(written));
}

// 8194 is 2 * 4096 + 2, so it belongs to slot 2 and is followed by 12290; found in slot 3 it is
// refused. The overflow id is 2147479557, and 4096 more would be 2147483653, above the largest
// int, 2147483647, so slot 5 starts again at 5. The low 12 bits of 0xFFFFF007 are 7, which match
// slot 7, and the id starts again there too.
INSTANTIATE_TEST_SUITE_P(
    Registry, NextId,
    ::testing::Values(IdCase{"NeverUsed", 1, 0, 1}, IdCase{"BelongsToTheSlot", 2, 8194, 12290},
                      IdCase{"BelongsToAnotherSlot", 3, 8194, -19},
                      // Past the largest positive id the generation starts again.
                      IdCase{"Overflow", 5, 5u + 4096u * 524287u, 5},
                      IdCase{"ForeignHugeId", 7, 0xFFFFF007u, 7}),
    [](const auto& info) { return std::string(info.param.name); });

// File numbers run from 1 to 64. Outside that range usradd reports an error, while tvluid answers
// 0 as it does for a file without a record.
TEST_F(Registry, UsraddRefusesBadUse) {
    load();
    raz_err();
    EXPECT_EQ(usradd(1), -26);  // not open
    EXPECT_STREQ(Errmes, "addusr");
    EXPECT_EQ(usradd(0), -26);
    EXPECT_EQ(usradd(65), -26);
    ASSERT_EQ(register_in(1), 1);
    // One process holds at most one record per file, and the refused second call leaves the first
    // id in place.
    EXPECT_EQ(usradd(1), -26);  // already holds a record
    EXPECT_EQ(tvluid(1), 1);
    EXPECT_EQ(tvluid(0), 0);
    EXPECT_EQ(tvluid(65), 0);
}

// A full registry is not an error: usradd returns 0 at once instead of blocking on a lock, and no
// id is kept. The child occupies the whole file through monusr.
TEST_F(Registry, EverySlotBusyGivesZeroWithoutWaiting) {
    load();
    write(sem() / "all.users", "");
    Holder whole([] {
        const int st = usrini("all$users", 2);
        return st < 0 ? st : monusr(2);
    });
    // Waits until the child holds the slots; without this the parent could still find one free.
    ASSERT_EQ(whole.result(), 1);
    ASSERT_EQ(usrini("all$users", 2), 2);
    usrmap(2);
    EXPECT_EQ(usradd(2), 0);
    EXPECT_EQ(tvluid(2), 0);
}

// usrisc takes a position counted from 0 and tests the lock; isvusr takes an id and also compares
// it with the one stored. Id 4097 points to slot 1 as well, but the record there holds 1, so it is
// not live.
TEST_F(Registry, LiveRecordsAreThoseLockedByAnotherProcess) {
    load();
    Holder other([] { return register_in(1); });
    ASSERT_EQ(other.result(), 1);
    ASSERT_EQ(register_in(1), 2);
    EXPECT_EQ(usrisc(1, 0), 1);
    EXPECT_EQ(usrisc(1, 1), 0);  // this process's own record is not seen by the lock test
    EXPECT_EQ(usrisc(1, 2), 0);
    EXPECT_EQ(isvusr(1, 1), 1);
    EXPECT_EQ(isvusr(1, 4097), 0);  // a stale id of the same slot
    EXPECT_EQ(isvusr(1, 0), 0);
    other.end();
    EXPECT_EQ(usrisc(1, 0), 0);
    EXPECT_EQ(isvusr(1, 1), 0);
}

// The three children hold slots 1 to 3 and this process slot 4. Its own record is part of the
// count, although a process cannot see its own locks through a lock test.
TEST_F(Registry, NbrusrCountsLiveRecordsOfFileTwo) {
    load();
    write(sem() / "count.users", "");
    std::vector<std::unique_ptr<Holder>> others;
    for (int i = 0; i < 3; ++i) {
        others.push_back(std::make_unique<Holder>([] { return register_in(2, "count$users"); }));
        ASSERT_GT(others.back()->result(), 0);
    }
    ASSERT_EQ(register_in(2, "count$users"), 4);
    EXPECT_EQ(nbrusr(2), 4);
    // Ending the middle child leaves a gap, so the count cannot be taken from the highest slot in
    // use.
    others[1]->end();
    EXPECT_EQ(nbrusr(2), 3);
    EXPECT_EQ(maxusr(2), 4095);

    ASSERT_EQ(register_in(1), 1);
    // File 1 gives 0 here even though this process has just registered in it, whereas file 5,
    // which is not open, is an error.
    EXPECT_EQ(nbrusr(1), 0);
    raz_err();
    EXPECT_EQ(nbrusr(5), -26);
    EXPECT_STREQ(Errmes, "nbrusr");
    EXPECT_EQ(maxusr(5), -26);
}

// The process that takes the whole file counts as one user with id 1. A second call by the same
// process is refused, and another process finds no free slot and gets 0.
TEST_F(Registry, MonusrHoldsEverySlot) {
    load();
    write(sem() / "mon.users", "");
    ASSERT_EQ(usrini("mon$users", 2), 2);
    usrmap(2);
    EXPECT_EQ(monusr(2), 1);
    EXPECT_EQ(nbrusr(2), 1);
    EXPECT_EQ(monusr(2), -26);
    Holder other([] { return register_in(2, "mon$users"); });
    EXPECT_EQ(other.result(), 0);
}

TEST_F(Registry, ReadingThroughOtherFunctionsKeepsTheLock) {
    // Any second descriptor closed on the registry file would drop this process's locks.
    load();
    // From here on the test avoids record(), whose read of the file would itself break what is
    // being checked.
    ASSERT_EQ(register_in(1), 1);
    // The question is put from a child, because a process does not see its own locks as taken. The
    // child opens the file for itself; closing it there does not touch the parent's locks.
    const auto still_live = [] {
        Holder probe([] {
            const int st = usrini("users$dat", 1);
            return st < 0 ? st : isvusr(1, 1);
        });
        return probe.result();
    };
    // Checks the lock before the calls below, so that a later 0 can be blamed on them.
    ASSERT_EQ(still_live(), 1);
    std::string line;
    EXPECT_EQ(usrreg(1, 1, 0xFFFF, line), 0);
    EXPECT_EQ(usrisc(1, 0), 0);
    EXPECT_EQ(nbrusr(2), -26);
    EXPECT_EQ(SemaphoreMap::Read(""), 0);
    // The same file under another number is refused rather than opened twice.
    EXPECT_EQ(usrini("users$dat", 2), -26);
    EXPECT_EQ(still_live(), 1);
}

// conusr takes the first unused entry, here 3 since 1 and 2 are open, and registers there as well,
// as the id 1 shows. Asking for the same file again returns 3 without opening it twice.
TEST_F(Registry, ConusrOpensANamedFileOnceWith255Slots) {
    load();
    ASSERT_EQ(register_in(1), 1);
    write(sem() / "other.users", "");
    write(sem() / "second.users", "");
    ASSERT_EQ(usrini("second$users", 2), 2);
    EXPECT_EQ(conusr("other$users"), 3);
    EXPECT_EQ(conusr("other$users"), 3);
    EXPECT_EQ(maxusr(3), 255);
    EXPECT_EQ(tvluid(3), 1);
    EXPECT_EQ(Paf[3].size, 4);
    // A file that does not exist is not created, and the entry tried for it is given back: no
    // descriptor and no designation stay behind.
    EXPECT_LT(conusr("missing$users"), 0);
    EXPECT_EQ(Paf[4].fd, -1);
    EXPECT_STREQ(Paf[4].designation, "");
}

TEST_F(Registry, ConusrFailsWhenEveryEntryIsUsed) {
    // A designation that is not empty marks an entry as used, so no real files are needed to fill
    // the table. The size 2 leaves room for the one character and its terminator.
    for (int n = 1; n <= REGISTRY_FILES; ++n) tvlcop(Paf[n].designation, "#", 2);
    write(sem() / "other.users", "");
    raz_err();
    EXPECT_EQ(conusr("other$users"), -31);
    EXPECT_STREQ(Errmes, "iniusr");
}

// Besides dropping the records and closing the files, razusr clears an error that was pending when
// it was called.
TEST_F(Registry, RazusrReleasesEveryRecord) {
    load();
    write(sem() / "second.users", "");
    ASSERT_EQ(register_in(1), 1);
    ASSERT_EQ(register_in(2, "second$users"), 1);
    err_tvl(26, "pending");
    EXPECT_EQ(razusr(), 0);
    EXPECT_EQ(Errtvl, 0);
    EXPECT_EQ(tvluid(1), 0);
    EXPECT_EQ(tvluid(2), 0);
    EXPECT_EQ(Paf[1].fd, -1);
    // Another process has to try, since this one could not notice a lock of its own left behind.
    // The answer 4097 is 1 + 4096: slot 1 was free and still held the earlier id.
    Holder probe([] {
        const int st = usrini("users$dat", 1);
        return st < 0 ? st : usradd(1);
    });
    EXPECT_EQ(probe.result(), 4097);  // slot 1 was free again
}

// --- Record contents -----------------------------------------------------------------------------

TEST_F(Registry, TextColumnsAreCutAndPaddedWithBlanks) {
    // DEMO is filled up to the 8 bytes of its column, and the 21 characters of the user name are
    // cut to 10. A mask that matches no column writes nothing and returns 0, so a caller need not
    // know which columns the map has.
    load();
    ASSERT_EQ(register_in(1), 1);
    EXPECT_EQ(usrsti(1, 16, "DEMO"), 0);
    EXPECT_EQ(usrsti(1, 256, "alice-has-a-long-name"), 0);
    EXPECT_EQ(usrsti(1, 64, "no such column"), 0);
    const std::string r = record(1);
    EXPECT_EQ(r.substr(4, 8), "DEMO    ");
    EXPECT_EQ(r.substr(12, 10), "alice-has-");
    // The process list starts at byte 22, and the 61 bytes from there on must be untouched by text
    // writes.
    EXPECT_EQ(r.substr(22), std::string(RECORD - 22, '\0'));
    raz_err();
    EXPECT_EQ(usrsti(1, 1, "7"), -26);  // the id is not a text
    EXPECT_EQ(usrsti(2, 16, "x"), -26);
    EXPECT_STREQ(Errmes, "usrsti");
}

// The column's 60 bytes are one count byte at 22 and sub-entries at 23, 43 and 63. A full
// sub-entry is a 4-byte process number, 15 characters and a terminator. The count byte leaves 59
// bytes for three of them, so the last has 19. Calls return the sub-entry's number counted from 1,
// or 0 when none is free.
TEST_F(Registry, ProcessListKeepsItsSubEntriesInsideTheColumn) {
    load();
    ASSERT_EQ(register_in(1), 1);
    // Two records, so that a write past record 1 would show in record 2.
    Holder next([] { return register_in(1); });
    ASSERT_EQ(next.result(), 2);
    EXPECT_EQ(usrapr(1, 1234, "tvlfilesrv(hostname)"), 1);
    EXPECT_EQ(usrapr(1, 5678, "tvlhostsrv(h)"), 2);
    EXPECT_EQ(usrapr(1, 91011, "tovrel-with-a-long-name"), 3);
    EXPECT_EQ(usrapr(1, 1, "x"), 0);  // no free sub-entry
    std::string r = record(1);
    EXPECT_EQ(r[22], 3);  // the count byte
    EXPECT_EQ(r.substr(23, 20), be32(1234) + "tvlfilesrv(host" + std::string(1, '\0'));
    EXPECT_EQ(r.substr(43, 20), be32(5678) + "tvlhostsrv(h)" + std::string(3, '\0'));
    // The last sub-entry is one byte short: 4 + 14 characters + terminator.
    EXPECT_EQ(r.substr(63, 19), be32(91011) + "tovrel-with-a-" + std::string(1, '\0'));
    EXPECT_EQ(r[82], '\0');
    // The id of the neighbouring record is intact, so the last sub-entry did not run over the end
    // of record 1.
    EXPECT_EQ(record(2).substr(0, 4), be32(2));

    // Freeing sets the process number to 0, and that alone marks the sub-entry free. NbProc then
    // holds the 2 that are still busy.
    EXPECT_EQ(usrfpr(1, 2), 0);
    r = record(1);
    EXPECT_EQ(r.substr(43, 4), std::string(4, '\0'));
    EXPECT_EQ(NbProc, 2);
    raz_err();
    EXPECT_EQ(usrfpr(1, 2), -26);  // already free: not linked twice
    EXPECT_STREQ(Errmes, "Erreur en suppression de process");
    EXPECT_EQ(usrfpr(1, 4), -26);
    // The freed sub-entry is used again before the list is called full. The count byte stays 3
    // throughout, so a reader has to skip sub-entries whose number is 0.
    EXPECT_EQ(usrapr(1, 42, "again"), 2);
    EXPECT_EQ(usrapr(1, 43, "full"), 0);
    EXPECT_EQ(record(1)[22], 3);  // the count byte only grows
}

// Having no record is an error, but a record without a process list gives a plain 0. The file must
// then still hold the 4 bytes of the id and nothing more.
TEST_F(Registry, UsraprNeedsARecord) {
    load();
    raz_err();
    EXPECT_EQ(usrapr(1, 1, "x"), -26);
    EXPECT_STREQ(Errmes, "usrapr");
    write(sem() / "two.users", "");
    ASSERT_EQ(register_in(2, "two$users"), 1);
    EXPECT_EQ(usrapr(2, 1, "x"), 0);  // 4-byte records have no process list
    EXPECT_EQ(tvltest::read_file(sem() / "two.users"), be32(1));
}

// The child fills in a folder and a process before it ends. The next holder takes over the id
// sequence, 1 + 4096 = 4097, while the bytes after the id must be zero again.
TEST_F(Registry, ATakenSlotStartsWithoutTheEarlierHoldersData) {
    load();
    Holder first([] {
        const int id = register_in(1);
        usrsti(1, 16, "OLD");
        usrapr(1, 777, "tvlfilesrv(old)");
        return id;
    });
    ASSERT_EQ(first.result(), 1);
    first.end();
    ASSERT_EQ(register_in(1), 4097);
    const std::string r = record(1);
    EXPECT_EQ(r.substr(0, 4), be32(4097));
    EXPECT_EQ(r.substr(4), std::string(RECORD - 4, '\0'));
    std::string line;
    EXPECT_EQ(usrreg(1, 4097, 0xFFFF, line), 0);
    EXPECT_EQ(line.find("777"), std::string::npos);
}

// --- Pending list ----------------------------------------------------------------------------------

struct PairsCase {
    // A text given to usrpzq and the pending entries it must produce, in order from index 0.
    const char* name;
    const char* text;
    int status;
    std::vector<std::pair<int, std::string>> entries;
};
void PrintTo(const PairsCase& c, std::ostream* os) { *os << c.name; }

class PendingPairs : public Registry, public ::testing::WithParamInterface<PairsCase> {};

// Goes through the complete list and not just the expected entries, so a pair added before an
// error was found would show.
TEST_P(PendingPairs, AddsEachPairOrNone) {
    const PairsCase& c = GetParam();
    EXPECT_EQ(usrpzq(c.text), c.status);
    for (size_t i = 0; i < OPRO_ENTRIES; ++i) {
        if (i < c.entries.size()) {
            EXPECT_EQ(Opro[i].pid, c.entries[i].first);
            EXPECT_EQ(std::string(Opro[i].service), c.entries[i].second);
            EXPECT_STREQ(Opro[i].name, "");
        } else {
            EXPECT_EQ(Opro[i].pid, 0);
        }
    }
}

// The text alternates process number and service with colons between: 1:a:2:b gives (1, a) and (2,
// b). In 1:a:2 the first pair is good, but the missing service of the second refuses the text as a
// whole.
INSTANTIATE_TEST_SUITE_P(
    Registry, PendingPairs,
    ::testing::Values(PairsCase{"Empty", "", 0, {}},
                      PairsCase{"One", "123:tvlfilesrv(h)", 0, {{123, "tvlfilesrv(h)"}}},
                      PairsCase{"Two", "1:a:2:b", 0, {{1, "a"}, {2, "b"}}},
                      PairsCase{"NoColon", "123", -26, {}},
                      PairsCase{"OddCount", "1:a:2", -26, {}},
                      PairsCase{"NotANumber", "x:a", -26, {}},
                      PairsCase{"NoPid", ":a", -26, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The pending list is kept outside the record; usrmop copies it into the process list and empties
// it. Two entries give count 2, with the sub-entries at bytes 23 and 43.
TEST_F(Registry, UsrmopWritesThePendingListIntoTheRecord) {
    load();
    ASSERT_EQ(register_in(1), 1);
    usraop(100, "tvlfilesrv(h1)", "");
    usraop(200, "tvlhostsrv(h2)", "");
    EXPECT_EQ(usrmop(1), 0);
    EXPECT_EQ(Opro[0].pid, 0);
    EXPECT_EQ(Opro[1].pid, 0);
    const std::string r = record(1);
    EXPECT_EQ(r[22], 2);
    EXPECT_EQ(r.substr(23, 18), be32(100) + "tvlfilesrv(h1)");
    EXPECT_EQ(r.substr(43, 18), be32(200) + "tvlhostsrv(h2)");
}

// --- Listing ---------------------------------------------------------------------------------------

TEST_F(Registry, TitlesShowTheSelectedColumns) {
    load();
    std::string line;
    EXPECT_EQ(usrtit(5 | 16 | 256, 0, line), 0);
    EXPECT_EQ(line, "Uid         Folder   User       \n");
    EXPECT_EQ(usrtit(5 | 16 | 256, 1, line), 0);
    EXPECT_EQ(line, "----------- -------- ---------- \n");
    // The process list takes its title's width.
    EXPECT_EQ(usrtit(5 | 1024, 0, line), 0);
    EXPECT_EQ(line, "Uid         Procs \n");
    EXPECT_EQ(usrtit(5 | 1024, 1, line), 0);
    EXPECT_EQ(line, "----------- ----- \n");
}

// usrreg keeps its place between calls. It returns 1 when a line is ready and more follow, 2 when
// it met a freed sub-entry and there is nothing to print yet, and 0 with the last line, after
// which the next call begins again at the first process.
TEST_F(Registry, ARecordGivesOneLinePerProcess) {
    load();
    ASSERT_EQ(register_in(1), 1);
    usrsti(1, 16, "DEMO");
    usrsti(1, 256, "alice");
    usrapr(1, 1234, "tvlfilesrv(h)");
    usrapr(1, 5678, "tvlhostsrv(h)");
    const uint32_t mask = 5 | 16 | 256 | 1024;
    const std::string head = "1           DEMO     alice      ";
    std::string line;
    EXPECT_EQ(usrreg(1, 1, mask, line), 1);
    EXPECT_EQ(line, head + "1234:tvlfilesrv(h)   ");
    EXPECT_EQ(usrreg(1, 1, mask, line), 0);
    EXPECT_EQ(line, head + "5678:tvlhostsrv(h)   ");

    // A freed sub-entry before a busy one: call again without printing.
    usrapr(1, 9, "tovrel");
    usrfpr(1, 2);
    EXPECT_EQ(usrreg(1, 1, mask, line), 1);
    EXPECT_EQ(usrreg(1, 1, mask, line), 2);
    EXPECT_EQ(usrreg(1, 1, mask, line), 0);
    EXPECT_EQ(line, head + "9:tovrel             ");

    // Without the process column, one line.
    EXPECT_EQ(usrreg(1, 1, 5 | 16, line), 0);
    EXPECT_EQ(line, "1           DEMO     ");
}

// A record that fails a filter gives status 0 and an empty line, so the caller must look at the
// line and not just the status. The length passed includes the terminator, which is why DEMOX with
// 5 is kept as DEMO and still matches.
TEST_F(Registry, FiltersBlankOtherUsersRecords) {
    load();
    ASSERT_EQ(register_in(1), 1);
    usrsti(1, 16, "DEMO");
    usrsti(1, 256, "alice");
    std::string line;
    ASSERT_EQ(usrftr(256, "bob", 4), 0);
    EXPECT_EQ(usrreg(1, 1, 5 | 256, line), 0);
    EXPECT_EQ(line, "");
    freeftr();
    ASSERT_EQ(usrftr(256, "alice", 6), 0);
    ASSERT_EQ(usrftr(16, "DEMOX", 5), 0);  // cut to 4 characters
    // The folder filter applies although the mask leaves the Folder column out of the line.
    EXPECT_EQ(usrreg(1, 1, 5 | 256, line), 0);
    EXPECT_EQ(line, "1           alice      ");
    // This is the third filter since freeftr, and it fills the table; the next one is refused.
    ASSERT_EQ(usrftr(16, "DEMO", 5), 0);
    raz_err();
    EXPECT_EQ(usrftr(16, "DEMO", 5), -26);  // a fourth filter
    EXPECT_STREQ(Errmes, "usrftr");
}

TEST_F(Registry, ListingErrors) {
    load();
    std::string line;
    raz_err();
    EXPECT_EQ(usrreg(1, 1, 5, line), -26);
    EXPECT_STREQ(Errmes, "getUsrLine");
    ASSERT_EQ(register_in(1), 1);
    // A count byte larger than the column's sub-entries.
    const char count = 9;
    // Writes through the descriptor that is already open, because closing a second one would drop
    // the lock. Byte 22 of slot 1 is the count byte, and 9 is more than the 3 sub-entries the
    // column has.
    ASSERT_EQ(pwrite(Paf[1].fd, &count, 1, 22), 1);
    raz_err();
    EXPECT_EQ(usrreg(1, 1, 5 | 1024, line), -26);
    EXPECT_STREQ(Errmes, "gtpown");
}

// The time is not stored in the record: it is looked up for the processes in the list. The first
// one does not exist and is passed over, and the live second one supplies the nine characters,
// such as 000:00:00.
TEST_F(Registry, CpuTimeColumnShowsTheEngineProcess) {
    load(R"({"file":"users.dat","format":[{"name":"Cpu","length":9,"size":1,"mask":8192},)"
         R"({"name":"Procs","length":20,"size":3,"mask":1024}]})");
    ASSERT_EQ(register_in(1), 1);
    Holder engine([] { return 0; });
    usrapr(1, 999999999, "tvlfilesrv(h)");  // no such process: no ps line
    usrapr(1, engine.pid(), "tovrel");
    std::string line;
    EXPECT_EQ(usrreg(1, 1, 5 | 8192, line), 0);
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(1           \d{3}:\d{2}:\d{2} )"))) << line;
}

// --- Process functions -----------------------------------------------------------------------------

struct PsCase {
    // A line of a process listing and the fields extrct must take from it. The fields below status
    // count just when the status is not negative.
    const char* name;
    const char* line;
    int status;
    const char* user;
    int pid;
    const char* time;
    const char* command;
};
void PrintTo(const PsCase& c, std::ostream* os) { *os << c.name; }

class PsLine : public ::testing::TestWithParam<PsCase> {};

TEST_P(PsLine, SplitsTheFields) {
    const PsCase& c = GetParam();
    s_psline r;
    EXPECT_EQ(extrct(c.line, &r), c.status);
    // After a refusal the contents of r are not checked, so callers should not rely on them.
    if (c.status < 0) return;
    EXPECT_EQ(r.user, c.user);
    EXPECT_EQ(r.pid, c.pid);
    EXPECT_EQ(r.time, c.time);
    EXPECT_EQ(r.command, c.command);
}

// Days are folded into the hours, which take three digits: 2-03:04:05 is 2 * 24 + 3 = 51 hours, so
// 051:04:05. The command is the rest of the line with its inner blanks kept and the line end
// dropped. The heading line is refused because PID is no number.
INSTANTIATE_TEST_SUITE_P(
    Registry, PsLine,
    ::testing::Values(
        PsCase{"Plain", "root       123     1  0 10:00 ?        00:01:02 /bin/sleep  100\n", 0,
               "root", 123, "000:01:02", "/bin/sleep  100"},
        PsCase{"DaysFoldIntoHours", "bob 7 1 0 Jan01 pts/0 2-03:04:05 tovrel -c x", 0, "bob", 7,
               "051:04:05", "tovrel -c x"},
        PsCase{"NoCommand", "root 123 1 0 10:00 ? 00:00:01", -26, "", 0, "", ""},
        PsCase{"PidNotANumber", "UID PID PPID C STIME TTY TIME CMD", -26, "", 0, "", ""},
        PsCase{"Empty", "", -26, "", 0, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Registry, GetptimeReadsTheTimeColumnOfTheProcess) {
    Holder child([] { return 0; });
    // Starts with some text, so that the empty result further down is known to come from the call.
    char text[32] = "x";
    EXPECT_EQ(getptime(child.pid(), text, sizeof text), 0);
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{3}:\d{2}:\d{2})"))) << text;
    const pid_t gone = child.pid();
    child.end();
    // A process that is gone is no error: the status stays 0 and the empty text tells the caller.
    EXPECT_EQ(getptime(gone, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
}

TEST_F(Registry, UsractWalksTheProcessListUntilAnAnswer) {
    Holder child([] { return 0; });
    // Static, because a lambda that captures nothing can still use them, and just such a lambda
    // converts to a plain function pointer.
    static pid_t wanted;
    static std::string seen_name;
    wanted = child.pid();
    seen_name.clear();
    const int st = usract(
        [](int pid, const char* name, int value) {
            // A return of 0 continues the walk; anything else ends it and becomes the result of
            // usract. The 7 passed in arrives here as value and comes back out that way.
            if (pid != wanted) return 0;
            seen_name = name;
            return value;
        },
        nullptr, 7);
    EXPECT_EQ(st, 7);
    EXPECT_FALSE(seen_name.empty());
}

// Runs a child that sleeps and tells how it ended after `action`: the signal that ended it, 0
// when none was sent to it.
int ended_by(const std::function<void(pid_t)>& action) {
    const pid_t child = fork();
    if (child == 0) {
        // The child keeps the default action for signals it did not inherit otherwise, and it
        // never returns into the test program.
        for (;;) pause();
    }
    action(child);
    // Asked before the SIGKILL below is sent; afterwards that signal could not be told from one
    // sent by the action.
    const bool sent = tvltest::signal_sent(child);
    if (!sent) kill(child, SIGKILL);
    // The wait comes last in both paths, so no dead child is left behind.
    const int status = tvltest::wait_child(child);
    if (!sent) return 0;
    return status >= 0 && WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

// A program name, the signal asked for and the one that must arrive. A signal of 0 stands for the
// default, SIGHUP.
struct KillCase {
    const char* name;
    const char* command;
    int signal;
    int ended_by;  // 0: not signalled
};
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class ServiceKill : public ::testing::TestWithParam<KillCase> {};

// Skipping a program that is not on the platform's list is silent: the status is 0 and no error is
// set in either outcome, so just the fate of the child tells them apart.
TEST_P(ServiceKill, SignalsOnlyPlatformPrograms) {
    const KillCase& c = GetParam();
    raz_err();
    EXPECT_EQ(ended_by([&](pid_t pid) { EXPECT_EQ(usrkdx(pid, c.command, c.signal), 0); }),
              c.ended_by);
    EXPECT_EQ(Errtvl, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Registry, ServiceKill,
    ::testing::Values(KillCase{"FileServer", "tvlfilesrv", SIGKILL, SIGKILL},
                      KillCase{"DefaultIsHangUp", "qorldap", 0, SIGHUP},
                      KillCase{"Engine", "tovrel", SIGTERM, SIGTERM},
                      // The print command of service 5 is no platform process.
                      KillCase{"PrintCommand", "lp", SIGKILL, 0},
                      KillCase{"Empty", "", SIGKILL, 0},
                      KillCase{"Other", "sleep", SIGKILL, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegistryProcesses, UsrkprSignalsOneProcessOnly) {
    EXPECT_EQ(ended_by([](pid_t pid) { EXPECT_EQ(usrkpr(pid, 0), 0); }), SIGHUP);
    EXPECT_EQ(ended_by([](pid_t pid) { EXPECT_EQ(usrkpr(pid, SIGKILL), 0); }), SIGKILL);
    // 0 and negative numbers would reach a process group or every process.
    for (int pid : {0, -1}) {
        raz_err();
        EXPECT_EQ(usrkpr(pid, SIGCONT), -64);
        EXPECT_EQ(std::string(Errmes), std::to_string(pid));
    }
    Holder gone([] { return 0; });
    // The number is saved before end(). The process must also have been reaped by then, as a
    // signal to a dead process that nobody has waited for still succeeds.
    const pid_t pid = gone.pid();
    gone.end();
    raz_err();
    EXPECT_EQ(usrkpr(pid, SIGHUP), -64);
    EXPECT_EQ(std::string(Errmes), std::to_string(pid));
}

TEST(RegistryProcesses, IsvproTellsWhetherAProcessExists) {
    Holder child([] { return 0; });
    EXPECT_EQ(isvpro(child.pid()), 1);
    // Process 1 normally belongs to another user, so being refused permission to signal it must
    // still count as existing.
    EXPECT_EQ(isvpro(1), 1);
    EXPECT_EQ(isvpro(0), 0);
    EXPECT_EQ(isvpro(-1), 0);
    const pid_t pid = child.pid();
    child.end();
    EXPECT_EQ(isvpro(pid), 0);
}

TEST(RegistryMarks, SessionManagerMarksAndProcessType) {
    // This test has no fixture, so it clears the global table itself, here and at its end.
    razusr();
    EXPECT_EQ(zqsm_set_tvluid(77), 257);
    // One call marks files 1 and 2 with the same id. The # in the designation makes both entries
    // count as used, though no file is open behind them.
    for (int n : {1, 2}) {
        EXPECT_EQ(tvluid(n), 77);
        EXPECT_EQ(zqsm_get_mode(n), 1);
        EXPECT_STREQ(Paf[n].designation, "#");
    }
    EXPECT_EQ(zqsm_get_mode(0), 0);
    EXPECT_EQ(zqsm_get_mode(65), 0);
    // Takes the first unused entry and returns its number: 3, since 1 and 2 are marked. Deleting
    // it empties id and designation, so the next call gets 3 again.
    EXPECT_EQ(zqsm_new_tvluid(5), 3);
    EXPECT_EQ(tvluid(3), 5);
    EXPECT_EQ(zqsm_del_idp(3), 0);
    EXPECT_EQ(tvluid(3), 0);
    EXPECT_STREQ(Paf[3].designation, "");
    EXPECT_EQ(zqsm_new_tvluid(6), 3);
    // A first argument of 0 stores the value and 1 reads it back, in which case the second
    // argument has no effect on the 42 returned.
    EXPECT_EQ(usrtyp(0, 42), 0);
    EXPECT_EQ(usrtyp(1, 0), 42);
    razusr();
}

}  // namespace
