// Loading a mask as a window mask in the engine host (`uihost loadmask`, page slot 1), in front
// of the UI client stand-in, which answers every attach request with 'a', 'b', ...: the requests
// an old client gets, with their object ids and attach positions, and what a client of protocol
// version 2 gets (nothing) while the page still records its zone codes, table identifiers, column
// codes and ordinals. Each case writes its mask with maskgen into a root of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "interp/run_root.h"
#include "support/case_name.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"
#include "support/uiclient.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace tvltest::uic;

// Two blocks (the second in the first), a text and a zone in block 1, an array of three in block
// 2, a display zone, a table with a coded and an edit column, a button and a tab.
constexpr const char* CLIENTS = R"(mask CLIENTS CLI
window 8 2 160 60
block "Main" 8 1 80 50
block - 16 2 40 20 in 1
tab 1 1 24 30
text "Name:" 8 2 in 1
button "OK" 120 10
zone NOM 306 20 1 8 10 1 in 1 edit 20 "X:20X"
zone QTE 302 4 3 16 10 2 in 2 edit 0 "N:5#"
zone AFF 302 4 1 40 10 3 display 0x4142 "shown"
table LIG 5 48 2 4 options "T"
column ART 306 10 coded 0x4141 "Art"
column PRX 303 8 edit 8 "9.2"
)";

// A display zone whose code is below 256, a numeric table identifier without option T, and a
// column whose code is 0.
constexpr const char* CODES = R"(mask CODES COD
window 8 2 160 60
zone LOW 302 4 1 8 10 1 display 0x41 "low"
table GRI 12 48 2 2 id 0x5447
column NUL 306 10 coded 0 "none"
column REF 306 10 coded 0x5431 "ref"
)";

struct LoadCase {
    const char* name;
    const char* description;
    int version;
    std::vector<std::string> extra;  // the LINES argument (tvllig) when given
    const char* golden;              // the stand-in's log
    const char* report;              // the engine's account of the page, from "loadmask:"
};
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class MaskLoading : public ::testing::TestWithParam<LoadCase> {
protected:
    void SetUp() override {
        tvltest::lay_out_run_root(root_.path(), {{13, {{0, "Errors"}}}});
        fs::create_directories(root_.path() / "DEMO" / "ECR");
    }
    tvltest::TempRoot root_;
};

TEST_P(MaskLoading, RequestsAndRecordedPage) {
    const LoadCase& c = GetParam();
    const fs::path description = root_.path() / "mask.txt";
    std::ofstream(description) << c.description;
    const tvltest::Output made = tvltest::run_shell(
        std::string(TVL_MASKGEN) + " " + description.string() + " " +
            (root_.path() / "DEMO").string(),
        root_.path() / "maskgen.err");
    ASSERT_EQ(made.status, 0) << made.err;

    const std::string mask = std::string(c.description).substr(5, std::string(c.description).find(' ', 5) - 5);
    std::vector<std::string> argv{TVL_UIHOST, "--tvldir", root_.path().string(), "--version",
                                  std::to_string(c.version), "--folder", "DEMO", "loadmask", mask};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    const fs::path err = root_.path() / "engine.err";
    const Engine e = start_engine(argv, err.string());
    ASSERT_GT(e.pid, 0);
    Config config;
    config.version = c.version;
    config.write_startup = false;
    config.expect_end = false;
    const Outcome o = run_dialogue(config, e.from_engine, e.to_engine);
    const int status = tvltest::wait_child(e.pid);
    std::string log;
    for (const std::string& line : o.log) log += line + "\n";
    const std::string report = tvltest::read_file(err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
    std::string why;
    EXPECT_TRUE(matches_golden(o.log, c.golden, &why)) << why << "\n" << log;
    const size_t from = report.find("loadmask:");
    EXPECT_EQ(from == std::string::npos ? report : report.substr(from), c.report) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Masks, MaskLoading,
    ::testing::Values(
        LoadCase{
            "OldClientGetsEveryObject", CLIENTS, 1, {},
            // The root block (no attach), the blocks, the text, the zones 0x00011E02 on (the
            // array one line lower per element), the table and its edit column, the button
            // (whose form without a text is the builder's own, not the catalogue's) and the tab.
            "w=0 14/1/26 OU_FRM u32=72192 u16=24 u16=60 u8=0 [0e 01 1a 00 01 1a 00 00 18 00 3c 00]\n"
            "w=0 14/1/26 OU_FRM u32=72193 u16=80 u16=50 u8=1 [*]\n"
            "w=0 14/2 u32=72192 u32=72193 u16=8 u16=1 [*]\n"
            "answer [61]\n"
            "w=0 14/1/26 OU_FRM u32=72194 u16=40 u16=20 u8=1 [*]\n"
            "w=0 14/2 u32=72193 u32=72194 u16=16 u16=2 [*]\n"
            "answer [62]\n"
            "w=0 14/1/81 OU_FND u32=86273 u16=8 u16=5 s=\"Name:\" u8=0 u8=0 [*]\n"
            "w=0 14/2 u32=72193 u32=86273 u16=8 u16=2 [*]\n"
            "answer [63]\n"
            "w=0 14/1/30 OU_CRX u32=73218 u16=8 u16=20 u8=4 u8=1 s=\"\" [*]\n"
            "w=0 14/2 u32=72193 u32=73218 u16=8 u16=10 [*]\n"
            "answer [64]\n"
            "w=0 14/1/30 OU_CRX u32=73219 u16=8 u16=20 u8=0 u8=1 s=\"\" [*]\n"
            "w=0 14/2 u32=72194 u32=73219 u16=16 u16=10 [*]\n"
            "answer [65]\n"
            "w=0 14/1/30 OU_CRX u32=73220 u16=8 u16=20 u8=0 u8=1 s=\"\" [*]\n"
            "w=0 14/2 u32=72194 u32=73220 u16=24 u16=10 [*]\n"
            "answer [66]\n"
            "w=0 14/1/30 OU_CRX u32=73221 u16=8 u16=20 u8=0 u8=1 s=\"\" [*]\n"
            "w=0 14/2 u32=72194 u32=73221 u16=32 u16=10 [*]\n"
            "answer [67]\n"
            "w=0 14/1/21 OU_TBL u32=70913 u16=48 u16=2 u8=7 u8=3 u8=0 u8=0 u8=0 u8=1 u8=0 u8=1 "
            "s=\"T\" [*]\n"
            "w=0 14/2 u32=72192 u32=70913 u16=48 u16=2 [*]\n"
            "answer [68]\n"
            "w=0 14/1/30 OU_CRX u32=98561 u16=8 u16=8 u8=0 u8=1 s=\"\" [*]\n"
            "w=0 14/1/22 OU_CTB u32=70913 u32=98561 u8=2 u16=8 u8=0 s=\"\" [*]\n"
            "w=0 14/1/20 OU_BUT !body does not match the layout \"u32 s u16 u16 s s\" "
            "[0e 01 14 00 01 14 01 00 04 00 02 4f 4b 00 10 00 08 00]\n"
            "! 14/1: body does not match the layout \"u32 s u16 u16 s s\"\n"
            "w=0 14/2 u32=72192 u32=70657 u16=120 u16=10 [*]\n"
            "answer [69]\n"
            "w=0 14/1/27 OU_BOG u32=72449 u16=1 u16=1 u8=0 [0e 01 1b 00 01 1b 01 00 01 00 01 00]\n"
            "eof\n",
            "loadmask: page 1 result 0\n"
            "zone 1 kind 30 ident 61 64\n"
            "zone 2 kind 30 ident 61 62 65\n"
            "zone 3 kind 30 ident 61 62 66\n"
            "zone 4 kind 30 ident 61 62 67\n"
            "zone 5 kind 0 ident 41 42\n"
            "zone 6 kind 21 ident 68\n"
            "table 1 ident 68 lines-per-page 5\n"
            "column 1 kind 0 ordinal 1 code 41 41\n"
            "column 2 kind 30 ordinal 2 code -\n"},
        LoadCase{"NewClientGetsNothingYetTheCodesAreKept", CLIENTS, 2, {"0"}, "eof\n",
                 "loadmask: page 1 result 0\n"
                 "zone 1 kind 0 ident -\n"
                 "zone 2 kind 0 ident -\n"
                 "zone 3 kind 0 ident -\n"
                 "zone 4 kind 0 ident -\n"
                 "zone 5 kind 0 ident 41 42\n"
                 "zone 6 kind 21 ident -\n"
                 "table 1 ident - lines-per-page 5\n"
                 "column 1 kind 0 ordinal 1 code 41 41\n"
                 "column 2 kind 0 ordinal 2 code -\n"},
        // tvllig 0 shows the whole table (12 lines); the default 32 is kept otherwise.
        LoadCase{"SmallCodesAndZeroCodedColumn", CODES, 2, {"0"}, "eof\n",
                 "loadmask: page 1 result 0\n"
                 "zone 1 kind 0 ident -\n"
                 "zone 2 kind 21 ident 54 47\n"
                 "table 1 ident 54 47 lines-per-page 12\n"
                 "column 1 kind 0 ordinal 0 code -\n"
                 "column 2 kind 0 ordinal 1 code 54 31\n"},
        LoadCase{"DefaultLinesPerPage", CODES, 2, {}, "eof\n",
                 "loadmask: page 1 result 0\n"
                 "zone 1 kind 0 ident -\n"
                 "zone 2 kind 21 ident 54 47\n"
                 "table 1 ident 54 47 lines-per-page 32\n"
                 "column 1 kind 0 ordinal 0 code -\n"
                 "column 2 kind 0 ordinal 1 code 54 31\n"}),
    tvltest::case_name);

}  // namespace
