// Designations: splitting, completion into canonical paths, folder search, directory aliases,
// the volume table and the path of temporary files.
#include "foundation/designation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/errors.h"
#include "server/fsq.h"
#include "support/tmpdir.h"
#include "support/case_name.h"

namespace fs = std::filesystem;

namespace {

// A part as the test expects it: absent (null) or a text.
std::string show(const char* p) { return p == nullptr ? "<null>" : "\"" + std::string(p) + "\""; }

// These tables are process-wide, so whatever one test writes is seen by the next unless it is
// cleared. An empty alias brings back the default directory names, ECR for entry 0 and MEN for
// entry 1.
void reset_tables() {
    std::memset(Vtvldir, 0, sizeof Vtvldir);
    std::memset(Vlvol, 0, sizeof Vlvol);
    std::memset(Vvolume, 0, sizeof Vvolume);
    std::memset(Vnomap, 0, sizeof Vnomap);
    std::memset(Hstapl, 0, sizeof Hstapl);
    Reptvl[0].alias[0] = '\0';
    Reptvl[1].alias[0] = '\0';
    // A test may point this at its own rule table; the null ends that use before the next test
    // starts.
    Secured_path = nullptr;
    IsWhitelistDisabled = false;
    raz_err();
}

// The folder search and the .users check are given files made here. Parent directories are created
// first because an output stream does not create them.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// Clears the tables on both sides of a test: before it, so that it starts from a known state, and
// after it, so that tests without this fixture do not inherit its folders, hosts or error.
class Tables : public ::testing::Test {
protected:
    void SetUp() override { reset_tables(); }
    void TearDown() override { reset_tables(); }
};

// One designation and the parts expected from it, with the fields in the order they are written:
// host@volume%folder.directory/name$suffix. A null field means that the part is absent, while ""
// means that it is present but empty; the two must not be swapped in a row.
struct SplitCase {
    const char* designation;
    const char* host;
    const char* volume;
    const char* folder;
    const char* directory;
    const char* name;
    const char* suffix;
};

class Split : public ::testing::TestWithParam<SplitCase> {};

// Both sides go through show(), which turns null into <null> and an empty part into a pair of
// quotes, so an absent part never passes for an empty one, and a mismatch prints legibly.
TEST_P(Split, PartsAreTakenInOrder) {
    const SplitCase& c = GetParam();
    s_chf chf;
    dcpcan(&chf, c.designation);
    EXPECT_EQ(show(chf.host), show(c.host));
    EXPECT_EQ(show(chf.volume), show(c.volume));
    EXPECT_EQ(show(chf.folder), show(c.folder));
    EXPECT_EQ(show(chf.directory), show(c.directory));
    EXPECT_EQ(show(chf.name), show(c.name));
    EXPECT_EQ(show(chf.suffix), show(c.suffix));
}

// In "a\\b\\c" the backslashes count as "/", and the last one separates directory a/b from name c.
// Without any "/", the part after the folder dot is the name: "x.y" gives folder x and name y. A
// drive prefix becomes a directory of its own, so "C:x" and "C:/x" split alike. In "h@@x" only the
// first "@" ends the host, and the second stays in the name.
INSTANTIATE_TEST_SUITE_P(
    Designations, Split,
    ::testing::Values(
        SplitCase{"srv@A%DEMO.TRT/MYSCRIPT$src", "srv", "A", "DEMO", "TRT", "MYSCRIPT", "src"},
        SplitCase{"a\\b\\c", nullptr, nullptr, nullptr, "a/b", "c", nullptr},
        SplitCase{"x.y", nullptr, nullptr, "x", nullptr, "y", nullptr},
        SplitCase{"./x.y", nullptr, nullptr, nullptr, ".", "x.y", nullptr},
        SplitCase{"../x.y", nullptr, nullptr, nullptr, "..", "x.y", nullptr},
        SplitCase{"@/data/f$txt", "", nullptr, nullptr, "/data", "f", "txt"},
        SplitCase{"/tmp/x.log", nullptr, nullptr, nullptr, "/tmp", "x.log", nullptr},
        // "/" and a name: an empty directory, the root; "/" alone keeps "/".
        SplitCase{"/f", nullptr, nullptr, nullptr, "", "f", nullptr},
        SplitCase{"/", nullptr, nullptr, nullptr, "/", "", nullptr},
        SplitCase{"C:/x", nullptr, nullptr, nullptr, "C:/", "x", nullptr},
        SplitCase{"C:x", nullptr, nullptr, nullptr, "C:/", "x", nullptr},
        // A volume and a folder are taken only when the rest does not begin like a path.
        SplitCase{"/a%b/c.d", nullptr, nullptr, nullptr, "/a%b", "c.d", nullptr},
        SplitCase{"B%/x", nullptr, "B", nullptr, "", "x", nullptr},
        // The folder dot is looked for from the second character on.
        SplitCase{".users", nullptr, nullptr, nullptr, nullptr, ".users", nullptr},
        SplitCase{"!.tmp/vproto", nullptr, nullptr, "!", "tmp", "vproto", nullptr},
        // The suffix starts after the first "$".
        SplitCase{"n$a$b", nullptr, nullptr, nullptr, nullptr, "n", "a$b"},
        SplitCase{"h@@x", "h", nullptr, nullptr, nullptr, "@x", nullptr}),
    // Named after the designation (the row's `name` is the part split off).
    [](const auto& info) { return tvltest::name_part(info.param.designation, info.index); });

// The parts share one text area. The directory takes 1 + 200 characters and a terminator, 202
// bytes, which leaves 54. A part that does not fit becomes empty as a whole instead of being cut,
// and the parts after it are still tried.
TEST(SplitLimits, PartsThatNoLongerFitBecomeEmpty) {
    std::string directory(200, 'd');
    std::string designation = "/" + directory + "/" + std::string(100, 'n') + "$sfx";
    s_chf chf;
    dcpcan(&chf, designation.c_str());
    EXPECT_EQ(std::string(chf.directory), "/" + directory);
    EXPECT_STREQ(chf.name, "");      // 101 bytes do not fit in the 54 left
    EXPECT_STREQ(chf.suffix, "sfx");  // a later, shorter part still does
    EXPECT_LE(chf.used, sizeof chf.text);
}

// The parts are pointers into the record's own text area, so a copy has to aim them at its own
// text. Both ways of copying are tested: the copy constructor and copchf.
TEST(Records, CopiesPointIntoTheirOwnTextArea) {
    s_chf original;
    dcpcan(&original, "srv@A%DEMO.TRT/MYSCRIPT$src");
    std::strcpy(original.canonical, "srv@A%DEMO.TRT/MYSCRIPT$src");

    s_chf copy = original;
    s_chf copied;
    copchf(&copied, &original);
    // Splitting again overwrites the source's text. A copy whose pointers still led there would
    // now show "other" or "Z".
    dcpcan(&original, "other@Z%X.Y/Z$w");  // the source changes afterwards

    for (const s_chf* c : {&copy, &copied}) {
        EXPECT_STREQ(c->host, "srv");
        EXPECT_STREQ(c->folder, "DEMO");
        EXPECT_STREQ(c->name, "MYSCRIPT");
        EXPECT_STREQ(c->suffix, "src");
        // Equal text alone would not prove ownership, so the pointer itself must lie within this
        // copy's area.
        EXPECT_TRUE(c->name >= c->text && c->name < c->text + sizeof c->text);
        EXPECT_STREQ(c->canonical, "srv@A%DEMO.TRT/MYSCRIPT$src");
    }
}

// The arguments of getFileCanonicalPath, then the path expected. For the host, null and "" differ:
// null lets the folder map supply it, while "" is a given, empty host that the map does not
// replace.
struct CanonicalCase {
    const char* label;
    const char* directory;
    const char* name;
    const char* suffix;
    const char* folder;
    const char* volume;
    const char* host;  // null: the current application's host
    const char* canonical;
};

// Tables already derives from the gtest Test class, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Canonical : public Tables, public ::testing::WithParamInterface<CanonicalCase> {};

// The map has DEMO with an empty host and SALES with host h2. The result is 2 for each row because
// the folder is settled without asking for files; the search for a folder gives 1 or 0 instead, as
// the FolderSearch tests show.
TEST_P(Canonical, CompletesFromDefaults) {
    const CanonicalCase& c = GetParam();
    std::strcpy(Vnomap[0], "DEMO");
    std::strcpy(Vnomap[1], "SALES");
    std::strcpy(Hstapl[1], "h2");
    s_chf chf;
    EXPECT_EQ(getFileCanonicalPath(&chf, c.directory, c.name, c.suffix, c.folder, c.volume, c.host),
              2);
    EXPECT_STREQ(chf.canonical, c.canonical);
}

// The "@" is written even when the host is empty, as in "@DEMO.FIL/ITMMASTER$dat". Parts written
// inside an argument win over the separate ones: folder "h1@C%APP" with volume "B" gives volume C,
// and a name "OTHER.TRT/S$src" keeps its own folder, directory and suffix. A volume counts by its
// first letter only, so "BC" gives B.
INSTANTIATE_TEST_SUITE_P(
    Designations, Canonical,
    ::testing::Values(
        CanonicalCase{"Defaults", "FIL", "ITMMASTER", "dat", "DEMO", "", nullptr,
                      "@DEMO.FIL/ITMMASTER$dat"},
        CanonicalCase{"RootDirectory", "!tmp", "vproto", "", "", "", nullptr, "@!.tmp/vproto"},
        CanonicalCase{"SystemName", "TRT", "!ADX", "src", "DEMO", "", nullptr, "@sys.TRT/ADX$src"},
        CanonicalCase{"SystemNameWinsOverRootDirectory", "!tmp", "!ADX", "", "", "", nullptr,
                      "@sys.tmp/ADX"},
        CanonicalCase{"AbsoluteName", "FIL", "/var/log/a.txt", "", "DEMO", "B", nullptr,
                      "@/var/log/a.txt"},
        CanonicalCase{"AbsoluteDirectoryTakesNoVolumeNorFolder", "/data", "f", "", "DEMO", "B",
                      nullptr, "@/data/f"},
        CanonicalCase{"EmptyDirectoryIsTheRoot", "/", "f", "", "DEMO", "", nullptr, "@/f"},
        CanonicalCase{"TwoLetterVolume", "FIL", "X", "", "DEMO", "BC", nullptr, "@B%DEMO.FIL/X"},
        CanonicalCase{"HostAndVolumeInFolder", "FIL", "X", "", "h1@C%APP", "B", nullptr,
                      "h1@C%APP.FIL/X"},
        CanonicalCase{"NameKeepsItsOwnParts", "FIL", "OTHER.TRT/S$src", "dat", "DEMO", "", nullptr,
                      "@OTHER.TRT/S$src"},
        CanonicalCase{"FolderCutTo12", "FIL", "X", "", "ABCDEFGHIJKLMNOP", "", nullptr,
                      "@ABCDEFGHIJKL.FIL/X"},
        CanonicalCase{"HostFromFolderMap", "FIL", "X", "", "SALES", "", nullptr, "h2@SALES.FIL/X"},
        CanonicalCase{"GivenEmptyHostWinsOverMap", "FIL", "X", "", "SALES", "", "", "@SALES.FIL/X"},
        CanonicalCase{"GivenHost", "FIL", "X", "", "SALES", "", "far", "far@SALES.FIL/X"},
        CanonicalCase{"NoDirectory", "", "X", "", "DEMO", "", nullptr, "@DEMO.X"}),
    [](const ::testing::TestParamInfo<CanonicalCase>& info) { return info.param.label; });

// Besides the canonical text, the separate fields must hold the completed values. The host "here"
// was not passed in: it comes from map entry 0, whose folder is DEMO.
TEST_F(Tables, RecordHoldsTheCompletedParts) {
    std::strcpy(Vnomap[0], "DEMO");
    std::strcpy(Hstapl[0], "here");
    s_chf chf;
    ASSERT_EQ(getFileCanonicalPath(&chf, "FIL", "ITMMASTER", "dat", "DEMO", "B", nullptr), 2);
    EXPECT_STREQ(chf.host, "here");
    EXPECT_STREQ(chf.volume, "B");
    EXPECT_STREQ(chf.folder, "DEMO");
    EXPECT_STREQ(chf.directory, "FIL");
    EXPECT_STREQ(chf.name, "ITMMASTER");
    EXPECT_STREQ(chf.suffix, "dat");
    EXPECT_STREQ(chf.canonical, "here@B%DEMO.FIL/ITMMASTER$dat");
}

// Entries 0 to 9 are filled with F0 to F9, so OTHER matches none of them. Entry 9 is the one entry
// with a host, so "last" can only have come from there.
TEST_F(Tables, LastMapEntryGivesTheHostOfUnknownFolders) {
    for (int i = 0; i < 10; ++i) std::snprintf(Vnomap[i], sizeof Vnomap[i], "F%d", i);
    std::strcpy(Hstapl[9], "last");
    s_chf chf;
    getFileCanonicalPath(&chf, "FIL", "X", "", "OTHER", "", nullptr);
    EXPECT_STREQ(chf.canonical, "last@OTHER.FIL/X");
}

// Uncut, the path would take 18 characters up to the "/", 250 for the name and 4 for the suffix,
// 272 in all. It is cut at the end to 255, so the host, folder and directory survive.
TEST_F(Tables, CanonicalPathStaysWithinItsBuffer) {
    std::string name(250, 'n');
    s_chf chf;
    getFileCanonicalPath(&chf, "FIL", name.c_str(), "dat", "DEMO", "", "somehost");
    EXPECT_EQ(std::strlen(chf.canonical), 255u);
    EXPECT_EQ(std::string(chf.canonical).rfind("somehost@DEMO.FIL/nnn", 0), 0u);
}

// There are two alias entries, and an alias keeps at most 12 characters. Completion replaces a
// directory named ECR by alias 0, while MEN, whose alias was not set, stays as it is.
TEST_F(Tables, DirectoryAliases) {
    char out[256];
    getrob(0, out);
    EXPECT_STREQ(out, "ECR");
    getrob(1, out);
    EXPECT_STREQ(out, "MEN");

    setrob(0, "ECRFR_LONGER_THAN_12");
    getrob(0, out);
    EXPECT_STREQ(out, "ECRFR_LONGER");
    // A known text in the buffer shows that an index past the two entries returns 0 and writes
    // nothing.
    std::strcpy(out, "untouched");
    EXPECT_EQ(getrob(2, out), 0);
    EXPECT_STREQ(out, "untouched");

    s_chf chf;
    getFileCanonicalPath(&chf, "ECR", "S", "", "DEMO", "", "");
    EXPECT_STREQ(chf.canonical, "@DEMO.ECRFR_LONGER/S");
    getFileCanonicalPath(&chf, "MEN", "S", "", "DEMO", "", "");
    EXPECT_STREQ(chf.canonical, "@DEMO.MEN/S");
}

// chfbas gives the canonical path without its suffix, and putnmf the short form of the name, which
// depends on the current folder in map entry 0.
TEST_F(Tables, BaseAndNameForms) {
    std::strcpy(Vnomap[0], "DEMO");
    s_chf chf;
    getFileCanonicalPath(&chf, "FIL", "X", "dat", "DEMO", "", "");
    char out[256];
    chfbas(&chf, out, sizeof out);
    EXPECT_STREQ(out, "@DEMO.FIL/X");
    // The size includes the terminator: 4 bytes hold the three characters "@DE".
    chfbas(&chf, out, 4);
    EXPECT_STREQ(out, "@DE");

    putnmf(out, &chf);
    EXPECT_STREQ(out, "X");
    // SALES is not the current folder, so the short name now carries its folder: "SALES.X" instead
    // of "X".
    getFileCanonicalPath(&chf, "FIL", "X", "dat", "SALES", "", "");
    putnmf(out, &chf);
    EXPECT_STREQ(out, "SALES.X");
}

// The folder search asks the file layer whether the file exists in each folder of the map.
class FolderSearch : public Tables {
protected:
    // The order matters: the reset clears the volume table, so selad has to run after it to enter
    // the temporary root, under which the search looks for F1 and F2.
    void SetUp() override {
        Tables::SetUp();
        selad(nullptr);
        std::strcpy(Vnomap[0], "F1");
        std::strcpy(Vnomap[1], "F2");
    }
    tvltest::TempRoot root_;
};

// An empty folder argument starts the search, and the result 1 means that a folder holding the
// file was found. Map order decides, not age: once F1 has the file too, it wins over F2.
TEST_F(FolderSearch, TakesTheFirstFolderHoldingTheFile) {
    touch(root_.path() / "F2" / "FIL" / "X.dat");
    s_chf chf;
    EXPECT_EQ(getFileCanonicalPath(&chf, "FIL", "X", "dat", "", "", nullptr), 1);
    EXPECT_STREQ(chf.folder, "F2");
    EXPECT_STREQ(chf.canonical, "@F2.FIL/X$dat");

    touch(root_.path() / "F1" / "FIL" / "X.dat");
    EXPECT_EQ(getFileCanonicalPath(&chf, "FIL", "X", "dat", "", "", nullptr), 1);
    EXPECT_STREQ(chf.folder, "F1");
}

// The result 0 tells the caller that no folder holds the file, yet the record is still completed,
// with the first folder of the map, so that it can name a file to be created.
TEST_F(FolderSearch, FallsBackToTheFirstFolder) {
    s_chf chf;
    EXPECT_EQ(getFileCanonicalPath(&chf, "FIL", "X", "dat", "", "", nullptr), 0);
    EXPECT_STREQ(chf.folder, "F1");
    EXPECT_STREQ(chf.canonical, "@F1.FIL/X$dat");
}

TEST_F(FolderSearch, OnlyFoldersOfTheGivenHost) {
    // The host passed below is "", which equals entry 0 but not this one. With both hosts empty
    // the same file would be found in F2.
    std::strcpy(Hstapl[1], "elsewhere");
    touch(root_.path() / "F2" / "FIL" / "X.dat");
    s_chf chf;
    // F2 lies on another host: only F1 is asked, and does not hold the file.
    EXPECT_EQ(getFileCanonicalPath(&chf, "FIL", "X", "dat", "", "", ""), 0);
    EXPECT_STREQ(chf.canonical, "@F1.FIL/X$dat");
}

// The temporary root is a member, so it exists before SetUp runs. The tests call selad themselves
// because the filling of the volume table is what they check.
class Volumes : public Tables {
protected:
    tvltest::TempRoot root_;
};

// Entry 3 is filled beforehand to show that leftovers are wiped. The installation root goes into
// entry 1 under the letter '0', as well as into Vtvldir and the caller's buffer.
TEST_F(Volumes, SeladResetsToTheInstallationRoot) {
    Vlvol[3] = 'C';
    std::strcpy(Vvolume[3], "/c");
    char out[255];
    EXPECT_EQ(selad(out), 0);
    EXPECT_EQ(std::string(out), root_.path().string());
    EXPECT_STREQ(Vtvldir, out);
    EXPECT_EQ(Vlvol[1], '0');
    EXPECT_STREQ(Vvolume[1], out);
    EXPECT_EQ(Vlvol[3], '\0');
    EXPECT_STREQ(Vvolume[3], "");
}

TEST_F(Volumes, SecuredSeladFillsFromSandboxRules) {
    // Static because Secured_path keeps a pointer to the table until TearDown, which runs after
    // the test body has ended. A null path ends the list, and a rule whose letter is 0 gets no
    // volume: /srv/b therefore lands in entry 2, not 3.
    static const s_secpath rules[] = {
        {"/srv/a", 'A'}, {"/srv/none", 0}, {"/srv/b", 'B'}, {nullptr, 0}};
    Secured_path = rules;

    char out[255];
    EXPECT_EQ(secured_selad(out), 0);
    EXPECT_STREQ(out, root_.path().c_str());
    EXPECT_EQ(Vlvol[1], 'A');
    EXPECT_STREQ(Vvolume[1], "/srv/a");
    EXPECT_EQ(Vlvol[2], 'B');
    EXPECT_STREQ(Vvolume[2], "/srv/b");
    EXPECT_EQ(Vlvol[3], '\0');
}

// Two separate reasons to leave the volume table alone: it already has an entry, or the whitelist
// is disabled.
TEST_F(Volumes, SecuredSeladKeepsAFilledTableOrADisabledWhitelist) {
    static const s_secpath rules[] = {{"/srv/a", 'A'}, {nullptr, 0}};
    Secured_path = rules;

    selad(nullptr);
    secured_selad(nullptr);
    EXPECT_EQ(Vlvol[1], '0');

    // The table must be emptied first; otherwise the entry made by selad would be reason enough
    // for nothing to change.
    std::memset(Vlvol, 0, sizeof Vlvol);
    std::memset(Vvolume, 0, sizeof Vvolume);
    IsWhitelistDisabled = true;
    secured_selad(nullptr);
    EXPECT_EQ(Vlvol[1], '\0');
}

// selvol returns the number of the volume entry found and makes the folder current: its name goes
// to map entry 0, and the volume's letter and path are copied to volume entry 0.
TEST_F(Volumes, SelvolChoosesTheFolderAndItsVolume) {
    IsWhitelistDisabled = true;  // no sandbox: the .users check is about access rights
    fs::path other = root_.path() / "vol2";
    touch(other / "APP" / ".users");
    touch(root_.path() / "DEMO" / ".users");
    selad(nullptr);
    Vlvol[2] = 'B';
    std::strcpy(Vvolume[2], other.c_str());

    EXPECT_EQ(selvol("DEMO", ""), 1);
    EXPECT_STREQ(Vnomap[0], "DEMO");
    EXPECT_STREQ(Hstapl[0], "");
    EXPECT_EQ(Vlvol[0], '0');

    // vol2 lies inside the installation root, so volume 1's root is a prefix as well: the
    // first matching entry wins.
    EXPECT_EQ(selvol("APP", ""), 1);
    EXPECT_STREQ(Vnomap[0], "APP");

    // With entry 1 moved to a path that is no prefix of the folder, the search goes on to entry 2,
    // and entry 0 takes over its letter B and its path.
    Vlvol[1] = 'Z';
    std::strcpy(Vvolume[1], "/nowhere");
    EXPECT_EQ(selvol("APP", ""), 2);
    EXPECT_EQ(Vlvol[0], 'B');
    EXPECT_STREQ(Vvolume[0], other.c_str());
}

// The error is reported twice, as the negative result and as Errtvl with the folder's name in
// Errmes. The current folder must stay KEEP, so a refused change leaves the caller where it was.
TEST_F(Volumes, SelvolRefusesAFolderWithoutUsersFile) {
    IsWhitelistDisabled = true;  // no sandbox: the .users check is about access rights
    selad(nullptr);
    std::strcpy(Vnomap[0], "KEEP");
    EXPECT_EQ(selvol("MISSING", ""), -73);
    EXPECT_EQ(Errtvl, 73);
    EXPECT_STREQ(Errmes, "MISSING");
    EXPECT_STREQ(Vnomap[0], "KEEP");
}

// Without TVLDIR the path falls back to /tmp; with it, the file goes to the tmp directory below.
// The variable is read at each call, so the change between two calls takes effect. A size of 8
// leaves seven characters and the terminator, "/opt/t/".
TEST(TempPath, FollowsTvldir) {
    char out[256];
    {
        tvltest::TempRoot root;
        unsetenv("TVLDIR");
        getTempPath("f1", sizeof out, out);
        EXPECT_STREQ(out, "/tmp/f1");
        setenv("TVLDIR", "/opt/t", 1);
        getTempPath("f1", sizeof out, out);
        EXPECT_STREQ(out, "/opt/t/tmp/f1");
        getTempPath("f1", 8, out);
        EXPECT_STREQ(out, "/opt/t/");
    }
}

}  // namespace
