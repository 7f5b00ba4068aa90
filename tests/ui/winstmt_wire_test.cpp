// The window statements from the outside: a treatment run by the real engine host `uihost run`
// on two pipes of the UI client stand-in, which decodes every request by its own layouts and
// answers those that wait. Windows are defined over masks made by the mask compiler stand-in and
// entered with Boxinp; the treatment shows what it sees with Hlpbox, whose text the client logs.
// Rows whose statements both compilers build alike run through each. A failing statement shows
// its error in the error box and ends the engine with the error's code.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "interp/run_root.h"
#include "support/case_name.h"
#include "support/scoped_env.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"
#include "support/uiclient.h"
#include "support/wait.h"
#include "ui/statement_rows.h"

namespace {

namespace fs = std::filesystem;
using namespace tvltest::uic;

// The main page, with one zone, and two pages that serve as tabs or as masks of their own.
const char* const MASKS[][2] = {
    {"PAGE", "mask PAGE PAG\nwindow 2 3 120 80\nzone Z1 306 10 1 8 2 1 edit 10 \"X:10X\"\n"},
    {"TABA", "mask TABA TBA\nwindow 0 0 40 60\nzone ZA 306 10 1 8 2 1 edit 10 \"X:10X\"\n"},
    {"TABB", "mask TABB TBB\nwindow 0 0 40 60\nzone ZB 306 10 1 8 2 1 edit 10 \"X:10X\"\n"},
};

using Row = tvltest::StatementRow;
using tvltest::Through;

class WindowStatements : public testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        tvltest::lay_out_run_root(root_.path(), {{13,
                                                  {{0, "Errors"},
                                                   {5, "Invalid operands"},
                                                   {7, "Non-existent class"},
                                                   {36, "Non-existent window"},
                                                   {37, "Abbreviation already exists"}}}});
        for (const auto& m : MASKS) {
            const fs::path text = root_.path() / (std::string(m[0]) + ".txt");
            std::ofstream(text) << m[1];
            const tvltest::Output made = tvltest::run_shell(
                std::string(TVL_MASKGEN) + " " + text.string() + " " +
                    (root_.path() / "DEMO").string(),
                root_.path() / "maskgen.err");
            ASSERT_EQ(made.status, 0) << made.err;
        }
    }

    void check(const Row& row, const char* release) {
        SCOPED_TRACE(std::string("release ") + release);
        tvltest::ScopedEnv version("TVL_VERSION", release);
        std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src")
            << "MAIN:\n" << row.source << "End\n";
        const fs::path err = root_.path() / "engine.err";
        const Engine e = start_engine({TVL_UIHOST, "--tvldir", root_.path().string(), "--folder",
                                       "DEMO", "run", "MAIN", "MAIN"},
                                      err.string());
        ASSERT_GT(e.pid, 0);
        Config c;
        c.startup = {"Main", row.line2};
        c.rules = parse_answers(row.answers);
        c.timeout_ms = 10000;
        const Outcome outcome = run_dialogue(std::move(c), e.from_engine, e.to_engine);
        const int status = tvltest::wait_child(e.pid);
        std::string log;
        for (const std::string& line : outcome.log) log += line + "\n";
        log += "standard error: " + tvltest::read_file(err);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, row.status) << log;
        std::string why;
        EXPECT_TRUE(matches_golden(outcome.log,
                                   std::string("...\nw=0 14/5* id=#1:0 s=\"Main\" [*]\n") +
                                       row.golden + "w=1 14/21 u8=0 [0e 15 00]\nsession end\neof\n",
                                   &why))
            << why << "\n"
            << log;
    }

    tvltest::TempRoot root_;
};

TEST_P(WindowStatements, ReachTheClient) {
    const Row& row = GetParam();
    if (row.through != Through::Script) check(row, "R");
    if (row.through != Through::Legacy) check(row, "S");
}

// The error box of a failed statement: its detail first, then where it failed.
#define FAILS_WITH(detail) \
    "w=0 14/1/8 OU_B00 u8=10 u8=1 s=\"" detail " : *\" s=\"\" u8=0 [*]\nanswer [*]\n" \
    "w=0 14/1/8 *\nanswer [*]\n"
#define OPEN "Mask \"PAGE\" [M:PAG]\n"
// The window shown: window 2 activated in mode '<' (code 3).
#define SHOWN "w=0 14/60 id=#2:0 u8=3 [0e 3c 02 00 00 00 00 00 03]\nanswer [00]\n"
#define NEXT "w=0 14/1/3 OU_HLP s=\"next\" [*]\n"
#define SHOWS(text) "w=0 14/1/3 OU_HLP s=\"" text "\" [*]\n"

// Below protocol version 2 the box is created by a request that carries its kind (low byte the
// box type, high byte 2) and its geometry: the mask's position (2, 3) and size (120, 80).
INSTANTIATE_TEST_SUITE_P(
    Definitions, WindowStatements,
    testing::Values(
        Row{"InputBoxKind", OPEN "Inpbox Mask [M:PAG] As [WIN]\n",
            "...\nw=2 14/1/2 OU_FEN u16=2 u16=3 u16=120 u16=80 u8=2 u16=0 [*]\n...\n", 0, "",
            "150002"},
        Row{"DialogueBoxKind", OPEN "Dlgbox Mask [M:PAG] Titled \"T\" As [WIN]\n",
            "...\nw=2 14/1/4 OU_FN2 u16=2 u16=3 u16=120 u16=80 u8=2 u16=0 [*]\n...\n"
            "w=0 14/50 id=#2:0 s=\"T\" [*]\n...\n", 0, "", "150002"},
        Row{"MessageBoxKind", OPEN "Mesbox Mask [M:PAG] As [WIN]\n",
            "...\nw=2 14/1/5 OU_MSB u16=2 u16=3 u16=120 u16=80 u8=2 u16=0 [*]\n...\n", 0, "",
            "150002"},
        // Buttons make the window 16 taller than its mask.
        Row{"ButtonsAddSixteen", OPEN "Dlgbox Mask [M:PAG] Button \"ok\", \"no\" As [WIN]\n",
            "...\nw=2 14/1/4 OU_FN2 u16=2 u16=3 u16=136 u16=80 u8=2 u16=0 [*]\n...\n", 0, "",
            "150002"},
        // A window described by texts: its name, two titles and its content.
        Row{"WindowForm",
            OPEN "Inpbox \"Q\" From \"f\" At \"g\" With \"cc\" Mask [M:PAG] As [WIN]\nHlpbox \"next\"\n",
            "w=0 14/1/87 OU_WIN id=#2:0 s=\"Q\" s=\"f\" s=\"g\" [*]\ncontent n=2 \"cc\"\n" SHOWN NEXT},
        // A tab after the main page, with its title. (The treatment-script compiler makes the
        // first item of a box the window's description, so its tabs do not reach the box.)
        Row{"TitledTab",
            OPEN "Mask \"TABA\" [M:TBA]\n"
            "Inpbox Mask [M:PAG] Folder Mask [M:TBA] Titled \"ta\" As [WIN]\n",
            "...\nw=0 14/1/28 OU_ONG u32=72705 s=\"ta\" s=\"\" [*]\n...\n", 0, "", "150002",
            Through::Legacy},
        // The debugger's window, described by texts.
        Row{"DebuggerWindow",
            OPEN "Dbgbox \"m\" From \"a\" At \"b\" Mask [M:PAG] As [DBG]\nHlpbox \"next\"\n",
            "w=0 14/1/87 OU_WIN id=#2:0 s=\"m\" s=\"a\" s=\"b\" [*]\ncontent n=0 \"\"\n" SHOWN NEXT,
            0, "", "150005", Through::Legacy},
        // A window name of 12 characters is its first 9: the input finds the window by them.
        Row{"NameCutToNine",
            OPEN "Integer S\nInpbox Mask [M:PAG] As [ABCDEFGHIJKL]\nBoxinp [ABCDEFGHI] Using S\n"
            "Hlpbox \"next\"\n",
            SHOWN "...\n" NEXT, 0, "", "150005", Through::Script},
        // Refusals: the same mask in a second window (37), a window name with a class letter
        // (7), more than 17 masks in one window (5, before anything is loaded or created).
        Row{"SameMaskInTwoWindows", OPEN "Inpbox Mask [M:PAG] As [W1]\nInpbox Mask [M:PAG] As [W2]\n",
            SHOWN FAILS_WITH("PAGE"), 37},
        Row{"WindowNameWithClassLetter", OPEN "Inpbox Mask [M:PAG] As [M:WIN]\n",
            FAILS_WITH("[M:WIN]"), 7},
        Row{"EighteenMasks",
            OPEN "Inpbox Mask [M:PAG] Folder Mask [M:T1] Folder Mask [M:T2] Folder Mask [M:T3] "
            "Folder Mask [M:T4] Folder Mask [M:T5] Folder Mask [M:T6] Folder Mask [M:T7] "
            "Folder Mask [M:T8] Folder Mask [M:T9] Folder Mask [M:T10] Folder Mask [M:T11] "
            "Invfol Mask [M:T12] Invfol Mask [M:T13] Folder Mask [M:T14] Folder Mask [M:T15] "
            "Folder Mask [M:T16] Folder Mask [M:T17] As [WIN]\n",
            FAILS_WITH("src/ui/winstmt:*.dfen_i"), 5, "", "150005", Through::Legacy}),
    tvltest::CaseName{});

// Boxinp: the input of a window of masks is driven by the engine, that of a box without masks
// by the client through an edit request on the box's identity. A status variable receives the
// status and leaves Status as it was; without one Status gets it.
INSTANTIATE_TEST_SUITE_P(
    Input, WindowStatements,
    testing::Values(
        Row{"ClientDrivenIntoVariables",
            "Integer S\nChar V(10)\nFormula \"f\" As [BX]\nBoxinp [BX] Using S, V\n"
            "Hlpbox Num$(S)\nHlpbox V\nHlpbox Num$(Status)\n",
            "w=0 14/1/87 OU_WIN id=#2:0 s=\"&FORMULA\" * [*]\ncontent n=1 \"f\"\n"
            "w=2 14/30 id=#2:0 [0e 1e 02 00 00 00 00 00]\nanswer [*]\n" SHOWS("40") SHOWS("AB")
            SHOWS("0"), 0, "on 14/30 answer value char AB ack 40\n"},
        Row{"StatusKeptWithAStatusVariable",
            "Integer S\nFormula \"f\" As [BX]\nBoxinp [BX]\nHlpbox Num$(Status)\n"
            "Boxinp [BX] Using S\nHlpbox Num$(S)\nHlpbox Num$(Status)\n",
            "w=0 14/1/87 *\ncontent *\nw=2 14/30 id=#2:0 [*]\nanswer [*]\n" SHOWS("48")
            "w=2 14/30 id=#2:0 [*]\nanswer [*]\n" SHOWS("40") SHOWS("48"), 0,
            "on 14/30 answer value char AB ack 48\non 14/30 answer value char CD ack 40\n",
            "150005", Through::Script},
        Row{"EngineDrivenOverTheMask",
            OPEN "Integer S\nInpbox Mask [M:PAG] As [WIN]\nActzo [M:PAG]\nBoxinp [WIN] Using S\n"
            "Hlpbox Num$(S)\nHlpbox Num$(Status)\n",
            SHOWN "...\n" SHOWS("1") SHOWS("0")},
        Row{"UnknownWindow", "Integer S\nBoxinp [NONE] Using S\n", FAILS_WITH("NONE"), 36},
        Row{"WindowNameWithClassLetter", "Integer S\nBoxinp [M:PAG] Using S\n",
            FAILS_WITH("[M:PAG]"), 7}),
    tvltest::CaseName{});

// The level a window is made at decides when it closes: a window made in a call outlives the call,
// one made Local closes when the call returns, and the debugger's window is made at level 0, so
// closing at level 1 passes over it.
#define CLOSED(box) "w=0 14/20 id=#" #box ":0 [*]\n"
#define IN_A_CALL(statement) \
    OPEN "Call DEEPER\nHlpbox \"back\"\nClose Inpbox [WIN]\nHlpbox \"next\"\nEnd\n" \
         "Subprog DEEPER\n" statement " Mask [M:PAG] As [WIN]\n"
INSTANTIATE_TEST_SUITE_P(
    Levels, WindowStatements,
    testing::Values(
        Row{"MadeInACall", IN_A_CALL("Inpbox"), SHOWN SHOWS("back") CLOSED(2) NEXT},
        Row{"MadeLocalInACall", IN_A_CALL("Local Inpbox"),
            SHOWN CLOSED(2) SHOWS("back") FAILS_WITH("WIN"), 36},
        // The nested call closes only its own window; the outer one closes when its call returns.
        Row{"MadeLocalAroundANestedCall",
            OPEN "Mask \"TABA\" [M:TBA]\nCall DEEPER\nHlpbox \"back\"\nClose Inpbox [WIN]\nHlpbox \"next\"\nEnd\n"
                 "Subprog DEEPER\nLocal Inpbox Mask [M:PAG] As [WIN]\nCall INNER\n"
                 "Hlpbox \"inner\"\nEnd\nSubprog INNER\nLocal Inpbox Mask [M:TBA] As [W2]\n",
            SHOWN "w=0 14/60 id=#3:0 u8=3 [*]\nanswer [*]\n" CLOSED(3) SHOWS("inner") CLOSED(2)
            SHOWS("back") FAILS_WITH("WIN"), 36},
        Row{"DebuggerAtLevelZero",
            OPEN "Mask \"TABA\" [M:TBA]\nDbgbox \"m\" From \"a\" At \"b\" Mask [M:PAG] As [DBG]\n"
            "Inpbox Mask [M:TBA] As [WIN]\nClose Local Inpbox [DBG], [WIN]\nHlpbox \"back\"\n"
            "Close Inpbox [DBG]\nHlpbox \"next\"\n",
            "w=0 14/1/87 OU_WIN id=#2:0 *\ncontent *\n" SHOWN
            "w=0 14/60 id=#3:0 u8=3 [*]\nanswer [*]\n" CLOSED(3) SHOWS("back") CLOSED(2)
            NEXT, 0, "", "150005", Through::Legacy}),
    tvltest::CaseName{});

// The zone statements reach a mask once a window holds it: its zones are switched on the client
// under the window's number (operation 1 active, 2 disabled, 3 greyed) and displaying the page
// runs the window's input; on a mask in no window, or whose window was closed, they do nothing
// and the treatment goes on.
#define SWITCHED(op) "w=0 14/31 id=\\x02\\x01:0 u8=" #op " [0e 1f 02 01 00 00 00 00 0" #op "]\n"
INSTANTIATE_TEST_SUITE_P(
    Zones, WindowStatements,
    testing::Values(
        Row{"SwitchedInTheWindow",
            OPEN "Inpbox Mask [M:PAG] As [WIN]\nActzo [M:PAG]\nDiszo [M:PAG]\nGrizo [M:PAG]\n"
            "Hlpbox \"next\"\n",
            SHOWN SWITCHED(1) SWITCHED(2) SWITCHED(3) NEXT},
        Row{"DisplayedInTheWindow",
            OPEN "Inpbox Mask [M:PAG] As [WIN]\nAffzo [M:PAG]\nHlpbox \"next\"\n",
            SHOWN "w=0 14/1/94 OU_OMC *\n" NEXT},
        // A tab is the window's too (the treatment-script compiler keeps no tabs, see above).
        Row{"DisplayedInATab",
            OPEN "Mask \"TABA\" [M:TBA]\n"
            "Inpbox Mask [M:PAG] Folder Mask [M:TBA] Titled \"ta\" As [WIN]\nAffzo [M:TBA]\n"
            "Hlpbox \"next\"\n",
            "...\n" SHOWN "...\nw=0 14/1/94 OU_OMC *\n" NEXT, 0, "", "150005", Through::Legacy},
        // Closing the window lets the mask go: it is in no window and may go into another.
        Row{"ReleasedWhenTheWindowCloses",
            OPEN "Inpbox Mask [M:PAG] As [W1]\nClose Inpbox [W1]\nAffzo [M:PAG]\nHlpbox \"next\"\n"
            "Inpbox Mask [M:PAG] As [W2]\nHlpbox \"next\"\n",
            SHOWN "w=0 14/20 id=#2:0 [*]\n" NEXT SHOWN NEXT},
        // Entry on a zone of the window's mask asks the client for it and stores the answer.
        Row{"EnteredInTheWindow",
            OPEN "Inpbox Mask [M:PAG] As [WIN]\nActzo [M:PAG]\nSaizo [M:PAG] Z1 With [M:PAG]\n"
            "Hlpbox Z1\n",
            "...\nw=0 14/30 u8=1 id=\\x02ba:0 [*]\nanswer [*]\n...\n" SHOWS("AB"), 0,
            "on 14/30 answer value char AB ack 4\n", "150002"},
        Row{"PassedOverOutsideAWindow",
            OPEN "Actzo [M:PAG]\nDiszo [M:PAG]\nAffzo [M:PAG]\nHlpbox \"next\"\n", NEXT}),
    tvltest::CaseName{});

}  // namespace
