// Folder parameter files and folder maps: get_apl_ref over APL.ini files of any content, the
// accessors of tvlmother (io_map writing the folder map, io_ref_map the reference map) and
// extsup's error callback. Each case lays out its own installation: folders P1 to P3 with a
// ".users" file, NOUSERS without one, DEMO holding the parameter file of the case.
#include "tables/foldermap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "server/security.h"
#include "store/driver.h"
#include "support/case_name.h"
#include "support/cells.h"
#include "support/evalrows.h"
#include "support/tmpdir.h"
#include "support/var_fixture.h"
#include "tables/tabsysvar.h"
#include "tables/zqsm.h"

namespace {

namespace fs = std::filesystem;

constexpr int TVLMBM = 69;

// The installation of one case and the two system variables the parameter files assign.
class FolderFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::eval_text_start(), 0);
        const fs::path root = root_.path();
        fs::create_directories(root / "cfg");
        std::ofstream(root / "cfg" / "configRuntime.json") << R"({"IsWhitelistDisabled": true})";
        selad(nullptr);
        ASSERT_GE(load_system_security(), 0) << Errmes;
        for (const char* folder : {"P1", "P2", "P3"}) {
            fs::create_directories(root / folder);
            std::ofstream(root / folder / ".users") << "";
        }
        fs::create_directories(root / "NOUSERS");
        fs::create_directories(root / "DEMO");
        if (sysvar(TVLMOTHER) == nullptr) {
            ASSERT_EQ(st_sys(TVLMOTHER, Vnomap[1], TYP_CHAR, 13, 8, io_map), 0) << Errmes;
        }
        if (sysvar(TVLMBM) == nullptr) {
            ASSERT_EQ(st_sys(TVLMBM, &Mbfnbb, TYP_INTEGER, 4, 1, io_mbm), 0) << Errmes;
        }
        std::memset(Vnomap, 0, sizeof Vnomap);
        std::memset(Hstapl, 0, sizeof Hstapl);
        std::memset(VRefnomap, 0, sizeof VRefnomap);
        std::strcpy(Vnomap[0], "DEMO");
        Mbfnbb = 0;
        raz_err();
    }
    void TearDown() override {
        setTvlDefaultVersion('R');
        raz_err();
    }

    void parameter_file(const std::string& folder, const std::string& text) {
        std::ofstream(root_.path() / folder / "APL.ini", std::ios::binary) << text;
    }

    // get_apl_ref of folder on this host: its status and the name it gives.
    std::pair<int, std::string> reference(const char* folder = "DEMO") {
        char out[13];
        std::memset(out, 'x', sizeof out);
        const int st = get_apl_ref("", folder, out);
        return {st, std::string(out, strnlen(out, sizeof out))};
    }

    tvltest::TempRoot root_;
};

// A parameter file, the reference folder get_apl_ref gives for it and the reference map's
// entries 0 to 3 afterwards; every case leaves no error recorded and the folder map untouched.
struct ReferenceCase {
    const char* name;
    std::string file;
    const char* reference;
    std::vector<const char*> entries;
};
void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

class References : public FolderFiles,
                   public ::testing::WithParamInterface<std::tuple<ReferenceCase, char>> {};

TEST_P(References, GiveTheLastEntryOfTheRunFromEntryZero) {
    const auto& [c, release] = GetParam();
    setTvlDefaultVersion(release);
    if (release == 'S' && !tvltest::new_path_available()) GTEST_SKIP();
    parameter_file("DEMO", c.file);
    const auto [st, name] = reference();
    EXPECT_EQ(st, 0) << Errmes;
    EXPECT_EQ(name, c.reference);
    EXPECT_EQ(Errtvl, 0) << Errmes;
    for (size_t i = 0; i < c.entries.size(); ++i)
        EXPECT_STREQ(VRefnomap[i], c.entries[i]) << "entry " << i;
    EXPECT_STREQ(Vnomap[0], "DEMO");
    for (int i = 1; i < FOLDER_ENTRIES; ++i) EXPECT_STREQ(Vnomap[i], "") << "folder map " << i;
    EXPECT_EQ(Mbfnbb, 0);
    EXPECT_EQ(sysvar(TVLMOTHER)->accessor, &io_map);
}

INSTANTIATE_TEST_SUITE_P(
    Files, References,
    ::testing::Combine(
        ::testing::Values(
            ReferenceCase{"elements_0_and_1", "tvlmother(0) = \"P1\"\ntvlmother(1) = \"P2\"\n",
                          "P2", {"P1", "P2", "", ""}},
            // Without an index the write lands in entry 1: entry 0 stays empty.
            ReferenceCase{"no_index_leaves_entry_0_empty", "tvlmother = \"P1\"\n", "",
                          {"", "P1", "", ""}},
            ReferenceCase{"gap_ends_the_run", "tvlmother(0) = \"P1\"\ntvlmother(2) = \"P3\"\n",
                          "P1", {"P1", "", "P3", ""}},
            // The reference map takes any name: no folder is looked at.
            ReferenceCase{"names_are_not_checked", "tvlmother(0) = \"NOUSERS\"\n", "NOUSERS",
                          {"NOUSERS"}},
            ReferenceCase{"long_name_cut_to_12", "tvlmother(0) = \"ABCDEFGHIJKLMNOP\"\n",
                          "ABCDEFGHIJKL", {"ABCDEFGHIJKL"}},
            ReferenceCase{"empty_text_empties_the_entry",
                          "tvlmother(0) = \"P1\"\ntvlmother(1) = \"P2\"\ntvlmother(1) = \"\"\n",
                          "P1", {"P1", ""}},
            // A value that is no literal stops the file after the lines before it.
            ReferenceCase{"value_not_a_literal_stops",
                          "tvlmother(0) = \"P1\"\ntvlmother(1) = tvlmbm\ntvlmother(2) = \"P3\"\n",
                          "P1", {"P1", "", ""}},
            // A refused assignment ends the file with its error, which is cleared.
            ReferenceCase{"index_above_7_stops",
                          "tvlmother(0) = \"P1\"\ntvlmother(8) = \"P2\"\ntvlmother(1) = \"P3\"\n",
                          "P1", {"P1", "", ""}},
            ReferenceCase{"number_refused", "tvlmother(0) = 5\ntvlmother(1) = \"P2\"\n", "",
                          {"", ""}},
            // Only tvlmother runs: the other system variables keep their values.
            ReferenceCase{"other_variables_skipped",
                          "tvlmbm = 4096\ntvlmother(0) = \"P3\"\n", "P3", {"P3"}},
            ReferenceCase{"computed_index", "tvlmother(1 + 1) = \"P2\"\ntvlmother(0) = \"P1\"\n",
                          "P1", {"P1", "", "P2"}},
            // An index is a constant: a call or a variable in it stops the file there.
            ReferenceCase{"index_calling_a_function_stops",
                          "tvlmother(0) = \"P1\"\ntvlmother(len(\"ab\")) = \"P2\"\n"
                          "tvlmother(1) = \"P3\"\n",
                          "P1", {"P1", "", ""}},
            ReferenceCase{"index_reading_a_variable_stops",
                          "tvlmother(0) = \"P1\"\ntvlmother(-tvlmbm + 1) = \"P2\"\n"
                          "tvlmother(1) = \"P3\"\n",
                          "P1", {"P1", "", ""}},
            ReferenceCase{"not_compiled", "this is ) not (( an assignment\n", "", {""}},
            ReferenceCase{"binary_bytes", std::string("\x01\xff\x00tvlmother(0)\x80", 15), "",
                          {""}},
            ReferenceCase{"long_line", "tvlmother(0) = " + std::string(100000, 'A') + "\n", "",
                          {""}},
            ReferenceCase{"empty_file", "", "", {""}}),
        ::testing::Values('R', 'S')),
    [](const auto& info) {
        return tvltest::name_part(std::get<0>(info.param).name, info.index) + "_" +
               std::get<1>(info.param);
    });

TEST_F(FolderFiles, MissingFileGivesAnEmptyReference) {
    const auto [st, name] = reference("P1");
    EXPECT_EQ(st, 0);
    EXPECT_EQ(name, "");
    EXPECT_EQ(Errtvl, 0) << Errmes;
}

// The reference map is not cleared between calls: a later file that writes less leaves the rest.
TEST_F(FolderFiles, ReferenceMapKeepsWhatEarlierFilesWrote) {
    parameter_file("P1", "tvlmother(0) = \"P2\"\ntvlmother(1) = \"P3\"\n");
    parameter_file("P2", "tvlmother(0) = \"P1\"\n");
    EXPECT_EQ(reference("P1").second, "P3");
    EXPECT_EQ(reference("P2").second, "P3");
}

TEST_F(FolderFiles, WithoutTvlmotherTheRecordedStatusIsReturned) {
    // A system class without the variable.
    const tvltest::test_class empty;
    ASSERT_NE(empty.cls(), 0);
    const int system_class = Cl_sys;
    Cl_sys = empty.cls();
    const auto [st, name] = reference();
    Cl_sys = system_class;
    EXPECT_LT(st, 0);
    EXPECT_EQ(st, -Errtvl);
    EXPECT_EQ(name, "");
}

// extsup runs every system variable of the file for code 0 and hands failures to its callback.
TEST_F(FolderFiles, ExtsupRunsTheFileAndReportsFailures) {
    static std::vector<int> codes;
    codes.clear();
    parameter_file("DEMO", "tvlmbm = 4096\ntvlmother(0) = \"P2\"\ntvlmother(1) = \"NOUSERS\"\n"
                           "tvlmother(2) = \"P3\"\n");
    extsup(nullptr, nullptr, [](int code) { codes.push_back(code); }, 0);
    EXPECT_EQ(Mbfnbb, 4096);
    EXPECT_STREQ(Vnomap[1], "P2");
    EXPECT_STREQ(Vnomap[2], "");
    EXPECT_STREQ(Vnomap[3], "");
    EXPECT_EQ(codes, std::vector<int>{73});
    EXPECT_EQ(Errtvl, 0);
    // A missing file reaches the callback too.
    codes.clear();
    extsup(nullptr, "P1", [](int code) { codes.push_back(code); }, 0);
    EXPECT_EQ(codes.size(), 1u);
    EXPECT_EQ(Errtvl, 0);
}

// io_map: index i is folder-map entry i + 1; a folder must have a readable ".users"; a folder
// named without a host keeps the entry's host.
struct MapCase {
    const char* name;
    tvltest::Indexes at;
    std::string written;  // "#n" writes the Integer n
    int rc;
    int entry;            // the folder-map entry to look at
    const char* after;    // its name afterwards
    const char* host;     // its host afterwards
};
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

class Map : public FolderFiles, public ::testing::WithParamInterface<MapCase> {};

TEST_P(Map, WritesTheEntryOrRefuses) {
    const MapCase& c = GetParam();
    std::strcpy(Vnomap[4], "KEPT");
    std::strcpy(Hstapl[4], "kepthost");
    varan* mother = sysvar(TVLMOTHER);
    const int rc = c.written[0] == '#'
                       ? tvltest::put(mother, c.at, std::stoll(c.written.substr(1)))
                       : tvltest::put(mother, c.at, c.written);
    EXPECT_EQ(rc, c.rc) << Errmes;
    EXPECT_STREQ(Vnomap[c.entry], c.after);
    EXPECT_STREQ(Hstapl[c.entry], c.host);
    if (rc == 0) {
        EXPECT_EQ(tvltest::read(mother, c.at), c.after);
    }
    if (rc < 0) {
        EXPECT_EQ(Errtvl, -rc);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, Map,
    ::testing::Values(MapCase{"index_0_is_entry_1", {0}, "P1", 0, 1, "P1", ""},
                      MapCase{"no_index_is_entry_1", {}, "P2", 0, 1, "P2", ""},
                      MapCase{"index_7_is_entry_8", {7}, "P3", 0, 8, "P3", ""},
                      MapCase{"folder_without_host_keeps_entrys_host", {3}, "P1", 0, 4, "P1", "kepthost"},
                      MapCase{"folder_without_users_file", {3}, "NOUSERS", -73, 4, "KEPT", "kepthost"},
                      MapCase{"missing_folder", {3}, "NOWHERE", -73, 4, "KEPT", "kepthost"},
                      MapCase{"index_8", {8}, "P1", -8, 4, "KEPT", "kepthost"},
                      MapCase{"negative_index", {-1}, "P1", -8, 4, "KEPT", "kepthost"},
                      MapCase{"two_indexes", {1, 1}, "P1", -8, 4, "KEPT", "kepthost"},
                      MapCase{"number", {3}, "#5", -10, 4, "KEPT", "kepthost"},
                      MapCase{"empty_text_empties_entry_and_host", {3}, "", 0, 4, "", ""}),
    tvltest::case_name);

TEST_F(FolderFiles, MapReadsAndResets) {
    varan* mother = sysvar(TVLMOTHER);
    std::strcpy(Vnomap[3], "P2");
    std::strcpy(Hstapl[3], "there");
    EXPECT_EQ(tvltest::read(mother, {2}), "P2");
    const int16_t at = 2;
    ASSERT_EQ(raz_var(mother, &at, 1), 0);
    EXPECT_STREQ(Vnomap[3], "");
    EXPECT_STREQ(Hstapl[3], "");
}

}  // namespace
