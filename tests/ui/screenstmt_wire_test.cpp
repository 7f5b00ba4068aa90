// The screen statements in treatments run by the UI engine host (`uihost run`) in front of the UI
// client stand-in, under both compilers: which pages Mask opens, keeps and locks, what Close
// releases, the definition list that mask variables are found through, and the refusals of the
// mask, zone and grid statements, each with its error and detail. The treatments show what they see with Nap, whose text the client
// logs as a 14/26 request.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "interp/run_root.h"
#include "support/scoped_env.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"
#include "support/uiclient.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace tvltest::uic;

// Two pages with a zone of the same name, and a third with a zone of its own.
const char* const MASKS[][2] = {
    {"PAGE", "mask PAGE PAG\nwindow 0 0 200 80\nzone Z1 306 10 1 8 2 1 edit 10 \"X:10X\"\n"},
    {"OTHER", "mask OTHER OTH\nwindow 0 0 200 80\nzone Z1 306 10 1 8 2 1 edit 10 \"X:10X\"\n"
              "zone Z2 306 10 1 16 2 2 edit 10 \"X:10X\"\n"},
    {"GRID", "mask GRID GRD\nwindow 0 0 200 80\ntable LINES 8 16 2 1 id 3\n"
             "column ITEM 306 10 edit 10 \"X:10X\"\ncolumn QTY 302 4 edit 5 \"N:5#\"\n"
             "zone CODE 306 10 1 8 2 2 edit 10 \"X:10X\"\n"},
};

struct Treatment {
    int status = -1;
    std::string naps;  // the Nap texts, one per line
    std::string boxes;  // the first text of each error box, one per line
    std::string err;    // the engine's standard error
    std::string log;
};

// A UI session per case in a root of its own, with the masks above, under one compiler.
class ScreenSession : public ::testing::Test {
protected:
    void SetUp() override {
        tvltest::lay_out_run_root(root_.path(), {{13,
                                                  {{0, "Errors"},
                                                   {7, "Non-existent class"},
                                                   {10, "Invalid calcul mode"},
                                                   {20, "File not found"},
                                                   {26, "Internal error"},
                                                   {36, "Non-existent window"},
                                                   {42, "Too many opened screens"},
                                                   {47, "Invalid screen"}}}});
        fs::create_directories(root_.path() / "DEMO" / "ECR");
        for (const auto& m : MASKS) make_mask(m[0], m[1]);
    }

    void make_mask(const std::string& name, const std::string& text) {
        const fs::path file = root_.path() / (name + ".txt");
        std::ofstream(file) << text;
        const tvltest::Output made = tvltest::run_shell(
            std::string(TVL_MASKGEN) + " " + file.string() + " " + (root_.path() / "DEMO").string(),
            root_.path() / "maskgen.err");
        ASSERT_EQ(made.status, 0) << made.err;
    }

    // Compiles and runs MAIN in a UI session; every box the engine shows is answered by default.
    Treatment run(const std::string& source) {
        std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << source;
        tvltest::ScopedEnv version("TVL_VERSION", std::string(1, release));
        const fs::path err = root_.path() / "engine.err";
        const Engine e = start_engine({TVL_UIHOST, "--tvldir", root_.path().string(), "--folder",
                                       "DEMO", "run", "MAIN", "MAIN"},
                                      err.string());
        Treatment r;
        EXPECT_GT(e.pid, 0);
        if (e.pid <= 0) return r;
        Config c;
        c.startup = {"Main", "150005"};
        c.timeout_ms = 10000;
        const Outcome outcome = run_dialogue(std::move(c), e.from_engine, e.to_engine);
        const int status = tvltest::wait_child(e.pid);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        for (const std::string& line : outcome.log) {
            r.log += line + "\n";
            const size_t box = line.find(" 14/1/8 ");
            if (box != std::string::npos) {
                const size_t from = line.find("s=\"", box) + 3;
                r.boxes += line.substr(from, line.find('"', from) - from) + "\n";
            }
            const size_t at = line.find(" 14/26 s=\"");
            if (at != std::string::npos) {
                const size_t from = at + 10;
                r.naps += line.substr(from, line.find("\" [", from) - from) + "\n";
            }
        }
        r.err = tvltest::read_file(err);
        return r;
    }

    tvltest::TempRoot root_;
    char release = 'S';
};

class MaskStatements : public ScreenSession, public ::testing::WithParamInterface<char> {
protected:
    void SetUp() override {
        release = GetParam();
        ScreenSession::SetUp();
    }
};

std::string release_name(const ::testing::TestParamInfo<char>& info) {
    return info.param == 'R' ? "Legacy" : "Scripts";
}

// Mask opens its pages in statement order: the first is the current mask, plain names are found
// in the pages in that order, and a name with the page's prefix reaches that page's variable.
TEST_P(MaskStatements, TheDefinitionListHoldsThePagesInOrder) {
    const Treatment r = run(
        "MAIN:\nChar T(40)\n"
        // A mask named by a bare name, then by a text.
        "Mask OTHER [M:OTH], \"PAGE\" [M:PAG]\n"
        "[M:PAG]Z1 = \"page\"\n"
        "[M:OTH]Z1 = \"other\"\n"
        "T = Z1\n"
        "Nap =T\n"
        "T = [M:PAG]Z1\n"
        "Nap =T\n"
        "T = Z2\n"
        "Nap =T\n"
        "T = maskabr(1) + maskabr(2)\n"
        "Nap =T\n"
        "Mask [M:PAG], [M:OTH]\n"
        "T = Z1\n"
        "Nap =T\n"
        "End\n");
    EXPECT_EQ(r.status, 0) << r.err << r.log;
    EXPECT_EQ(r.naps, "other\npage\n\nOTHPAG\npage\n") << r.err << r.log;
}

// Without Local the pages of earlier Mask statements are released (cached, level 0); with Local
// they stay and the new pages are locked one level deeper than the program.
TEST_P(MaskStatements, LocalKeepsTheEarlierPagesAndLocksOneLevelDeeper) {
    const Treatment r = run(
        "MAIN:\nChar T(40)\n"
        "Mask \"PAGE\" [M:PAG]\n"
        "Call DEEPER\n"
        "T = num$(masklev(1)) + num$(masklev(2))\n"
        "Nap =T\n"
        "Local Mask [M:OTH]\n"
        "T = num$(masklev(1)) + num$(masklev(2))\n"
        "Nap =T\n"
        "Mask [M:OTH]\n"
        "T = num$(masklev(1)) + num$(masklev(2))\n"
        "Nap =T\n"
        "End\n"
        "Subprog DEEPER\n"
        "Local Mask \"OTHER\" [M:OTH]\n"
        "T = num$(masklev(1)) + num$(masklev(2))\n"
        "Nap =T\n"
        "End\n");
    EXPECT_EQ(r.status, 0) << r.err << r.log;
    // In the call: page 2 at level 2; after its return the page is cached (level 0) and found
    // again by abbreviation; a Mask without Local releases page 1.
    EXPECT_EQ(r.naps, "12\n10\n11\n01\n") << r.err << r.log;
}

// Close Mask without names frees every page and empties the list: a later statement that needs
// the current mask finds none. Closing one page by name leaves the other the current mask.
TEST_P(MaskStatements, CloseReleasesThePagesAndTheirDefinitions) {
    const Treatment named = run(
        "MAIN:\nChar T(40)\n"
        "Mask \"OTHER\" [M:OTH], \"PAGE\" [M:PAG]\n"
        "Close Mask [M:OTH]\n"
        "[M:PAG]Z1 = \"p\"\n"
        "T = Z1 + maskabr(1) + maskabr(2)\n"
        "Nap =T\n"
        "Close Mask\n"
        "Setmok [] 1\n"
        "End\n");
    EXPECT_EQ(named.status, 47) << named.err << named.log;
    EXPECT_EQ(named.naps, "pPAG\n") << named.err << named.log;
    EXPECT_EQ(named.boxes.substr(0, named.boxes.find('\n')), "Setmok : Invalid screen") << named.log;
}

// Close Local works on the pages of the level below the program's own: in a call, the page the
// call opened goes and the caller's stays.
TEST_P(MaskStatements, CloseLocalFreesOnlyTheDeeperLevel) {
    const Treatment r = run(
        "MAIN:\nChar T(40)\n"
        "Mask \"PAGE\" [M:PAG]\n"
        "Call DEEPER\n"
        "T = maskabr(1) + \"/\" + maskabr(2)\n"
        "Nap =T\n"
        "End\n"
        "Subprog DEEPER\n"
        "Local Mask \"OTHER\" [M:OTH]\n"
        "Close Local Mask\n"
        "T = maskabr(1) + \"/\" + maskabr(2)\n"
        "Nap =T\n"
        "End\n");
    EXPECT_EQ(r.status, 0) << r.err << r.log;
    EXPECT_EQ(r.naps, "PAG/\nPAG/\n") << r.err << r.log;
}

// Transmask copies the source page's values into the same-named variables of the target; the
// variables the target alone has keep theirs.
TEST_P(MaskStatements, TransmaskCopiesByName) {
    const Treatment r = run(
        "MAIN:\nChar T(40)\n"
        "Mask \"PAGE\" [M:PAG], \"OTHER\" [M:OTH]\n"
        "[M:PAG]Z1 = \"from\"\n"
        "[M:OTH]Z1 = \"old\"\n"
        "[M:OTH]Z2 = \"kept\"\n"
        "Transmask [M:PAG] To [M:OTH]\n"
        "T = [M:OTH]Z1 + [M:OTH]Z2 + [M:PAG]Z1\n"
        "Nap =T\n"
        "End\n");
    EXPECT_EQ(r.status, 0) << r.err << r.log;
    EXPECT_EQ(r.naps, "fromkeptfrom\n") << r.err << r.log;
}

// The zone and grid line statements act on masks shown in a window: on a mask in none they do
// nothing (the values and lines stay, nothing is sent) and the treatment goes on.
TEST_P(MaskStatements, ZoneStatesOfAMaskInNoWindowContinue) {
    // The treatment-script compiler has no consultation statement.
    const Treatment r = run(
        std::string("MAIN:\nChar T(40)\nMask \"GRID\" [M:GRD]\nGrizo [M:GRD]\n") +
        "Diszo [M:GRD] CODE, LINES\nActzo\nCODE = \"kept\"\nEffzo\nEffzo [M:GRD] CODE\n" +
        "Affzo [M:GRD]\n" + (release == 'R' ? "Dspzo CODE\n" : "") +
        "Saizo [M:GRD] CODE With [M:GRD]\n" +
        "Insli [M:GRD] LINES(1)\nSupli [M:GRD] LINES(2)\nSupli [M:GRD] LINES\n" +
        "T = CODE\nNap =T\nEnd\n");
    EXPECT_EQ(r.status, 0) << r.err << r.log;
    EXPECT_EQ(r.naps, "kept\n") << r.log;
    // No zone switch (14/31) or value (14/30), no line added (14/11) or deleted (14/10).
    for (const char* request : {" 14/31 ", " 14/30 ", " 14/11 ", " 14/10 "})
        EXPECT_EQ(r.log.find(request), std::string::npos) << request << r.log;
}

// Statement text -> the run's error and its detail, on both compilers.
struct Refusal {
    const char* name;
    const char* statements;  // between "MAIN:" and "End"
    int error;
    const char* detail;
    char only = 0;  // the one compiler that knows the statement; 0 both
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class MaskRefusals : public ScreenSession,
                     public ::testing::WithParamInterface<std::tuple<Refusal, char>> {
protected:
    void SetUp() override {
        release = std::get<1>(GetParam());
        ScreenSession::SetUp();
    }
};

TEST_P(MaskRefusals, EndTheRunWithTheirErrors) {
    const Refusal& c = std::get<0>(GetParam());
    if (c.only != 0 && c.only != release) GTEST_SKIP() << "the other compiler refuses it";
    const Treatment r = run(std::string("MAIN:\n") + c.statements + "Nap \"after\"\nEnd\n");
    EXPECT_EQ(r.status, c.error) << r.err << r.log;
    EXPECT_EQ(r.naps, "") << r.log;
    const std::string shown = r.boxes.substr(0, r.boxes.find('\n'));
    std::string why;
    EXPECT_TRUE(matches_golden({shown}, std::string(c.detail) + " : *", &why))
        << why << "\n" << r.log;
}

#define GRID_OPEN "Mask \"GRID\" [M:GRD]\n"

INSTANTIATE_TEST_SUITE_P(
    Statements, MaskRefusals,
    ::testing::Combine(
        ::testing::Values(
            Refusal{"ComputedNameThatIsANumber", "Mask =12\n", 10, "src/ui/maskstmt:*.mskarg"},
            Refusal{"TableNamedAsAMask", "Close File [M:PAG]\n", 20, "[M:PAG]"},
            Refusal{"UnknownTable", "Close File [T]\n", 20, "T"},
            Refusal{"MaskNamedAsATable", "Mask \"PAGE\" [M:PAG]\nClose Mask [F:PAG]\n", 47,
                    "[F:PAG]"},
            Refusal{"UnknownMask", "Close Mask [M:NONE]\n", 47, "NONE"},
            Refusal{"BoxNameWithAClass", "Close Inpbox [M:B]\n", 7, "[M:B]"},
            Refusal{"UnknownBox", "Close Inpbox [B]\n", 36, "B"},
            Refusal{"SetmokWithoutMask", "Setmok [] 1\n", 47, "Setmok"},
            Refusal{"SetmokOfAMaskNotOpen", "Setmok [M:PAG] 1\n", 7, "[M:PAG]"},
            // The treatment-script compiler refuses the line stack statements as obsolete.
            Refusal{"PopOfAnEmptyLineStack", GRID_OPEN "Pikltb [M:GRD] LINES\n", 26, "pilltb_i",
                    'R'},
            Refusal{"PushOfNoVariable", GRID_OPEN "Pokltb [M:GRD] NOPE\n", 6, "NOPE", 'R'},
            Refusal{"TitlesOfAPlainZone", GRID_OPEN "Titcol [M:GRD] CODE \"t\"\n", 35,
                    "coltit_i"},
            Refusal{"TitlesOfAMaskNotOpen", "Titcol [M:GRD] LINES \"t\"\n", 7, "[M:GRD]"},
            Refusal{"InsertInAPlainZone", GRID_OPEN "Insli [M:GRD] CODE(1)\n", 35, "fnsat_i"},
            Refusal{"DeleteInAPlainZone", GRID_OPEN "Supli [M:GRD] CODE\n", 35, "fnsat_i"},
            Refusal{"DeleteOfAMaskNotOpen", "Supli [M:GRD] LINES(1)\n", 7, "[M:GRD]"},
            Refusal{"ZoneStateWithoutCurrentMask",
                    GRID_OPEN "Local Mask [M:GRD]\nClose Mask\nDiszo\n", 7, "[M]"},
            Refusal{"DisplayWithoutCurrentMask",
                    GRID_OPEN "Local Mask [M:GRD]\nClose Mask\nAffzo\n", 7, "[M]"},
            Refusal{"EntryOfAMaskNotOpen", "Saizo [M:GRD] CODE With [M:GRD]\n", 7,
                    "[M:GRD]"}),
        ::testing::Values('R', 'S')),
    [](const ::testing::TestParamInfo<std::tuple<Refusal, char>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == 'R' ? "_Legacy" : "_Scripts");
    });

// 80 masks open; an 81st fails with error 42 before any page is loaded.
TEST_P(MaskStatements, EightyMasksOpenAndTheEightyFirstIsRefusedFirst) {
    std::string names;
    for (int i = 1; i <= 80; ++i) {
        const std::string name = "M" + std::to_string(i);
        make_mask(name, "mask " + name + " A" + std::to_string(i) +
                            "\nwindow 0 0 200 80\nzone Z1 306 10 1 8 2 1 edit 10 \"X:10X\"\n");
        names += (i > 1 ? ", \"" : "\"") + name + "\" [M:A" + std::to_string(i) + "]";
    }
    const Treatment eighty = run("MAIN:\nChar T(40)\nMask " + names + "\nT = maskabr(80) + masknam(1)\nNap =T\nEnd\n");
    EXPECT_EQ(eighty.status, 0) << eighty.err << eighty.log;
    EXPECT_EQ(eighty.naps, "A80M1\n") << eighty.err;
    const Treatment more = run("MAIN:\nMask " + names + ", \"PAGE\" [M:PAG]\nEnd\n");
    EXPECT_EQ(more.status, 42) << more.err << more.log;
    EXPECT_EQ(more.boxes.substr(0, more.boxes.find('\n')), "81 : Too many opened screens")
        << more.log;
    // The count is checked before any mask is looked for: a first mask without a file does not
    // get to fail.
    const Treatment first = run("MAIN:\nMask \"NOFILE\" [M:NF], " + names + "\nEnd\n");
    EXPECT_EQ(first.status, 42) << first.err << first.log;
}

INSTANTIATE_TEST_SUITE_P(BothCompilers, MaskStatements, ::testing::Values('R', 'S'),
                         release_name);

}  // namespace
