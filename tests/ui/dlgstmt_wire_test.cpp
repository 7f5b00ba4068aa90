// The dialogue statements from the outside: a treatment run by the real engine host `uihost run`
// on two pipes of the UI client stand-in, which decodes every request by its own layouts and
// answers those that wait. Rows whose statements both compilers build alike run through each.
// The logs are compared with golden logs; a failing statement shows its error in the error box
// and ends the engine with the error's code.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interp/run_root.h"
#include "support/case_name.h"
#include "support/scoped_env.h"
#include "support/maskgen_run.h"
#include "support/tmpdir.h"
#include "support/uiclient.h"
#include "support/wait.h"
#include "ui/statement_rows.h"

namespace {

using namespace tvltest::uic;

// A mask of a plain zone Z1, an array ZL of three elements in block 1 and a combo box CB.
const char* const PAGE = R"(mask PAGE PAG
window 0 0 200 80
block "Blk" 8 1 100 60
zone Z1 306 10 1 8 2 1 in 1 edit 10 "X:10X"
zone ZL 306 10 3 16 2 2 in 1 edit 10 "X:10X"
zone CB 302 4 1 40 2 3 edit 5 "L:5#"
)";

struct Engine_run {
    Outcome outcome;
    int status = -1;
    std::string log;

    int exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

using Row = tvltest::StatementRow;
using tvltest::Through;

class DialogueRun : public testing::Test {
protected:
    void SetUp() override {
        tvltest::lay_out_run_root(root_.path(), {{13, {{0, "Errors"}, {50, "Domain error"}}}});
        const tvltest::Output made = tvltest::make_mask(root_.path(), PAGE);
        ASSERT_EQ(made.status, 0) << made.err;
    }

    // Writes the treatment MAIN (label MAIN: the statements, then End) and runs `uihost ARGS`
    // with the client on it, through the compiler of release (null: the legacy grammar's R).
    Engine_run run(const char* source, Config c, const std::vector<std::string>& args,
                   const char* release) {
        tvltest::ScopedEnv version("TVL_VERSION", release);
        std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << "MAIN:\n" << source << "End\n";
        c.timeout_ms = 10000;
        std::vector<std::string> argv{TVL_UIHOST};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::filesystem::path err = root_.path() / "engine.err";
        const Engine e = start_engine(argv, err.string());
        Engine_run r;
        EXPECT_GT(e.pid, 0);
        if (e.pid <= 0) return r;
        r.outcome = run_dialogue(c, e.from_engine, e.to_engine);
        r.status = tvltest::wait_child(e.pid);
        for (const std::string& line : r.outcome.log) r.log += line + "\n";
        r.log += "standard error: " + tvltest::read_file(err);
        return r;
    }

    tvltest::TempRoot root_;
};

class DialogueStatements : public DialogueRun, public testing::WithParamInterface<Row> {
protected:
    void check(const Row& row, const char* release) {
        SCOPED_TRACE(std::string("release ") + (release != nullptr ? release : "R"));
        Config c;
        c.startup = {"Main", row.line2};
        c.rules = parse_answers(row.answers);
        const Engine_run r =
            run(row.source, c, {"--folder", "DEMO", "run", "MAIN", "MAIN"}, release);
        EXPECT_EQ(r.exit_code(), row.status) << r.log;
        std::string why;
        EXPECT_TRUE(matches_golden(r.outcome.log,
                                   std::string("...\nw=0 14/5* id=#1:0 s=\"Main\" [*]\n") +
                                       row.golden + "w=1 14/21 u8=0 [0e 15 00]\nsession end\neof\n",
                                   &why))
            << why << "\n"
            << r.log;
    }
};

TEST_P(DialogueStatements, ReachTheClient) {
    const Row& row = GetParam();
    if (row.through != Through::Script) check(row, nullptr);
    if (row.through != Through::Legacy) check(row, "S");
}

// The error box of a failed statement: its detail first, then where it failed.
#define FAILS_WITH(detail) \
    "w=0 14/1/8 OU_B00 u8=10 u8=1 s=\"" detail " : *\" s=\"\" u8=0 [*]\nanswer [*]\n" \
    "w=0 14/1/8 *\nanswer [*]\n"

// A box of the statements' own: the formula window creates the box entry BX (window 2).
#define BOX_BX                                                                    \
    "w=0 14/1/87 OU_WIN id=#2:0 s=\"&FORMULA\" s=\"\" s=\"\" [*]\ncontent n=1 \"f\"\n"

// ---- Box control, help and enabling ------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    BoxControl, DialogueStatements,
    testing::Values(
        // Activation modes: Boxact without a value 4, with 3 6; Boxclr 3. Each waits for the
        // client's byte.
        Row{"BoxactAndBoxclrModes",
            "Formula \"f\" As [BX]\nBoxact [BX]\nBoxact [BX] Folder 3\nBoxclr [BX]\n",
            BOX_BX
            "w=0 14/60 id=#2:0 u8=4 [0e 3c 02 00 00 00 00 00 04]\nanswer [00]\n"
            "w=0 14/60 id=#2:0 u8=6 [0e 3c 02 00 00 00 00 00 06]\nanswer [00]\n"
            "w=0 14/60 id=#2:0 u8=3 [0e 3c 02 00 00 00 00 00 03]\nanswer [00]\n"},
        // Objects are numbered from 1,024 on the wire; array elements one by one; Disable sends
        // 0 last; a number that is no 32-bit integer names nothing and is not sent.
        Row{"EnableAndDisable",
            "Integer T(3)\nT(0) = 7\nT(2) = 9\nEnable 5\nEnable T\nDisable 6, 3000000000, 8\n",
            "w=0 14/64 u32=1029 u8=1 [0e 40 00 00 04 05 01]\n"
            "w=0 14/64 u32=1031 u8=1 [*]\nw=0 14/64 u32=1024 u8=1 [*]\nw=0 14/64 u32=1033 u8=1 [*]\n"
            "w=0 14/64 u32=1030 u8=0 [0e 40 00 00 04 06 00]\n"
            "w=0 14/64 u32=1032 u8=0 [0e 40 00 00 04 08 00]\n"},
        Row{"HelpReference", "Hlpbox \"ref\"\n", "w=0 14/1/3 OU_HLP s=\"ref\" [0e 01 03 00 05 00 03 72 65 66]\n"},
        // Without a box name the main window (box 1) gets the title.
        Row{"TitledMainWindowAndNamedBox",
            "Titled [] \"x\"\nFormula \"f\" As [BX]\nTitled [BX] \"y\"\n",
            "w=0 14/51 id=#1:0 s=\"x\" [*]\n" BOX_BX "w=0 14/51 id=#2:0 s=\"y\" [*]\n"},
        // Refusals: a name with a class letter (7), a box that is not open (36), a help text or
        // title that is no text (10).
        Row{"BoxactClassLetterName", "Boxact [M:BX]\n", FAILS_WITH("[M:BX]"), 7},
        Row{"BoxclrUnknownBox", "Boxclr [NONE]\n", FAILS_WITH("NONE"), 36},
        Row{"HlpboxNumber", "Hlpbox 3\n", FAILS_WITH("Hlpbox"), 10},
        Row{"TitledNumber", "Titled [] 3\n", FAILS_WITH("_ad1"), 10}),
    tvltest::CaseName{});

// ---- Information texts, images, formulas and fields -----------------------------------

INSTANTIATE_TEST_SUITE_P(
    Information, DialogueStatements,
    testing::Values(
        // The text with its integer into the current window; the image with its number and the
        // optional value (0 when absent).
        Row{"TextAndImage", "Inftxt \"txt\" At 3\nInfimg 2 Titled \"img\"\n",
            "w=1 14/1/71 OU_ASR id=#1:0 u8=3 u16=0 s=\"txt\" s=\"\" u16=0 [*]\n"
            "w=1 14/1/71 OU_ASR id=#1:0 u8=0 u16=2 s=\"\" s=\"img\" u16=0 [*]\n"},
        Row{"InftxtNumber", "Inftxt 5 At 3\n", FAILS_WITH("src/ui/dlgstmt:*.inftxt_i"), 10},
        // A field with only its integer sends five empty texts; missing texts are empty.
        Row{"FieldTexts",
            "Formula \"f\" As [BX]\nField [BX] 1, \"a\", \"b\", \"c\"\nField [BX] 7\n",
            BOX_BX
            "w=2 14/1/40 OU_FLD id=#2:0 s=\"a\" s=\"b\" s=\"c\" u16=1 s=\"\" s=\"\" [*]\n"
            "w=2 14/1/40 OU_FLD id=#2:0 s=\"\" s=\"\" s=\"\" u16=7 s=\"\" s=\"\" [*]\n"},
        // A box name of 10 characters is its first 8: the field reaches the formula's box. (The
        // legacy grammar refuses class names that long.)
        Row{"BoxNameCutToEight",
            "Formula \"f\" As [ABCDEFGH]\nField [ABCDEFGHIJ] 4\n",
            "w=0 14/1/87 OU_WIN id=#2:0 s=\"&FORMULA\" * [*]\ncontent n=1 \"f\"\n"
            "w=2 14/1/40 OU_FLD id=#2:0 s=\"\" s=\"\" s=\"\" u16=4 s=\"\" s=\"\" [*]\n",
            0, "", "150005", Through::Script},
        // An unknown box sends nothing and the program goes on.
        Row{"FieldUnknownBoxGoesOn", "Field [NONE] 1\nHlpbox \"next\"\n",
            "w=0 14/1/3 OU_HLP s=\"next\" [*]\n"},
        Row{"FieldTextNumber", "Formula \"f\" As [BX]\nField [BX] 1, 2\n",
            BOX_BX FAILS_WITH("Field"), 10},
        Row{"FormulaNumber", "Formula 3 As [BX]\n", FAILS_WITH("Formula"), 10},
        // Below protocol version 2 the formula is a creation request of the box.
        Row{"FormulaOldClient", "Formula \"f\" As [BX]\n",
            "w=2 14/1/39 OU_FML s=\"f\" [*]\n", 0, "", "150002"}),
    tvltest::CaseName{});

// ---- Message boxes ---------------------------------------------------------------------

// Shows V after the statement.
#define SHOW_V "Hlpbox Num$(V)\n"

INSTANTIATE_TEST_SUITE_P(
    MessageBoxes, DialogueStatements,
    testing::Values(
        // Kinds 10, 11, 12, 14, 15 on the wire; without an answer variable the default is 1; the
        // title and the parts joined.
        Row{"KindsAndDefault",
            "Errbox \"e\"\nWrnbox \"w\"\nQstbox \"q\"\nInfbox \"i\", 5 Titled \"t\"\nEndbox \"x\"\n",
            "w=0 14/1/8 OU_B00 u8=10 u8=1 s=\"e\" s=\"\" u8=0 [*]\nanswer [*]\n"
            "w=0 14/1/8 OU_B00 u8=11 u8=1 s=\"w\" s=\"\" u8=0 [*]\nanswer [*]\n"
            "w=0 14/1/8 OU_B00 u8=12 u8=1 s=\"q\" s=\"\" u8=0 [*]\nanswer [*]\n"
            "w=0 14/1/8 OU_B00 u8=14 u8=1 s=\"i5\" s=\"t\" u8=0 [*]\nanswer [*]\n"
            "w=0 14/1/8 OU_B00 u8=15 u8=1 s=\"x\" s=\"\" u8=0 [*]\nanswer [*]\n"},
        // The answer variable proposes its value and receives the mapped answer; the option
        // byte comes from the Sleep expression.
        Row{"AnswerProposedAndMapped",
            "Integer V\nV = 4\nQstbox \"q\" Using V Sleep 9\n" SHOW_V,
            "w=0 14/1/8 OU_B00 u8=12 u8=4 s=\"q\" s=\"\" u8=9 [*]\nanswer [*]\n"
            "w=0 14/1/3 OU_HLP s=\"1\" [*]\n"},
        Row{"AnswerOneStoresTwo", "Integer V\nV = 4\nQstbox \"q\" Using V\n" SHOW_V,
            "w=0 14/1/8 *\nanswer [*]\nw=0 14/1/3 OU_HLP s=\"2\" [*]\n", 0,
            "on 14/1/8 answer value int 1 ack 4\n"},
        Row{"AnswerTwoStaysTwo", "Integer V\nQstbox \"q\" Using V\n" SHOW_V,
            "w=0 14/1/8 *\nanswer [*]\nw=0 14/1/3 OU_HLP s=\"2\" [*]\n", 0,
            "on 14/1/8 answer value int 2 ack 4\n"},
        Row{"AnswerThreeStoresTwo", "Integer V\nQstbox \"q\" Using V\n" SHOW_V,
            "w=0 14/1/8 *\nanswer [*]\nw=0 14/1/3 OU_HLP s=\"2\" [*]\n", 0,
            "on 14/1/8 answer value int 3 ack 4\n"},
        Row{"AnswerFiveStoresOne", "Integer V\nQstbox \"q\" Using V\n" SHOW_V,
            "w=0 14/1/8 *\nanswer [*]\nw=0 14/1/3 OU_HLP s=\"1\" [*]\n", 0,
            "on 14/1/8 answer value int 5 ack 4\n"},
        Row{"AnswerSevenKept", "Integer V\nQstbox \"q\" Using V\n" SHOW_V,
            "w=0 14/1/8 *\nanswer [*]\nw=0 14/1/3 OU_HLP s=\"7\" [*]\n", 0,
            "on 14/1/8 answer value int 7 ack 4\n"},
        // The proposed answer is the variable's low byte.
        Row{"ProposedLowByte", "Integer V\nV = 258\nErrbox \"e\" Using V\n",
            "w=0 14/1/8 OU_B00 u8=10 u8=2 s=\"e\" * [*]\nanswer [*]\n"},
        // The parts joined are cut to 255 units: three parts of 100 show 255.
        Row{"TextCutTo255", "Errbox \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\", \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\", \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"\n",
            "w=0 14/1/8 OU_B00 u8=10 u8=1 s=\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\" s=\"\" u8=0 [*]\nanswer [*]\n"},
        Row{"TitleNumber", "Errbox \"e\" Titled 3\n", FAILS_WITH("src/ui/dlgstmt:*.boite_i"), 10}),
    tvltest::CaseName{});

// ---- Style, titles, formats and combo entries ------------------------------------------

#define OPEN_PAGE "Mask \"PAGE\" [M:PAG]\n"

INSTANTIATE_TEST_SUITE_P(
    StyleAndTitles, DialogueStatements,
    testing::Values(
        // Without a zone list: one style request for the whole mask, all its lines (-1).
        Row{"StyleOfTheMask", OPEN_PAGE "Chgstl [M:PAG] With \"bold\"\n",
            "w=0 14/52 id=:65535 s=\"bold\" [0e 34 00 00 00 00 ff ff 00 06 00 04 62 6f 6c 64]\n"},
        // An array variable on all its lines: one request per line (each identity marked -1,
        // all lines); a plain zone one.
        Row{"StyleOfEachLine", OPEN_PAGE "Chgstl [M:PAG] ZL, Z1 With \"s\"\n",
            "w=0 14/52 id=:65535 s=\"s\" [*]\nw=0 14/52 id=:65535 s=\"s\" [*]\n"
            "w=0 14/52 id=:65535 s=\"s\" [*]\nw=0 14/52 id=:65535 s=\"s\" [*]\n"},
        Row{"StyleOfOneLine", OPEN_PAGE "Chgstl [M:PAG] ZL(1) With \"s\"\n",
            "w=0 14/52 id=:2 s=\"s\" [*]\n"},
        // The mask title from zone 1's identity: 14/51 from protocol version 2, the text block
        // (14/4) before; a title that fails to evaluate is sent empty.
        Row{"MaskTitle", OPEN_PAGE "Chgtfd [M:PAG] \"fd\"\n", "w=0 14/51 id=:0 s=\"fd\" [*]\n"},
        Row{"MaskTitleOldClient", OPEN_PAGE "Chgtfd [M:PAG] \"fd\"\n",
            "w=0 14/4 id=:0 s=\"fd\" [*]\n", 0, "", "150002"},
        Row{"FailingTitleStillSent", OPEN_PAGE "Chgtfd [M:PAG] 1 / 0\n",
            "w=0 14/51 id=:0 s=\"\" [*]\n"},
        // A block without zones sends nothing.
        Row{"BlockWithoutZones", OPEN_PAGE "Chgtbk [M:PAG] 7 With \"t\"\nHlpbox \"next\"\n",
            "w=0 14/1/3 OU_HLP s=\"next\" [*]\n"},
        // Refusals: no current mask (47), a variable of two indexes (55), a variable in no mask
        // (7), a zone the client does not show (6).
        Row{"StyleWithoutMask", "Chgstl With \"s\"\n", FAILS_WITH("Chgstl"), 47},
        Row{"TwoIndexes", OPEN_PAGE "Chgtzn ZL(1, 2) With \"t\"\n", FAILS_WITH("ZL"), 55},
        Row{"VariableInNoMask", OPEN_PAGE "Integer Q\nChgfmt Q With \"X:5X\"\n", FAILS_WITH("Q"), 7},
        Row{"ComboOfNoZone", OPEN_PAGE "Discombo 1 From CB\n", FAILS_WITH("CB"), 6}),
    tvltest::CaseName{});

// ---- Selection boxes --------------------------------------------------------------------

#define SHOW_V_STATUS "Hlpbox Num$(V)\nHlpbox Num$(Status)\n"
#define SHOWS(v, status) \
    "w=0 14/1/3 OU_HLP s=\"" v "\" [*]\nw=0 14/1/3 OU_HLP s=\"" status "\" [*]\n"
// The v2 lines of items 1 to 3: the text column, the key column, an empty parent key.
#define V2_LINES                                                                          \
    "w=0 14/1/43 OU_LAR id=\\x02\\x22\\x01:0 u16=1 u8=1 s=\"\" blk=*[01 7a 05 00 61 00 6c 00 70 00 68 "   \
    "00 61 00 00] blk=5[01 2d 02 00 01] blk=1[00] [*]\n"                                        \
    "w=0 14/1/43 OU_LAR id=\\x02\\x22\\x01:0 u16=2 u8=1 s=\"\" blk=*[01 7a 02 00 62 00 65 00 00] "        \
    "blk=5[01 2d 02 00 02] blk=1[00] [*]\n"                                                    \
    "w=0 14/1/43 OU_LAR id=\\x02\\x22\\x01:0 u16=3 u8=1 s=\"\" blk=*[01 7a 01 00 63 00 00] "              \
    "blk=5[01 2d 02 00 03] blk=1[00] [*]\n"

INSTANTIATE_TEST_SUITE_P(
    SelectionBoxes, DialogueStatements,
    testing::Values(
        // Version 2: the window "&SELBOX" with "title;height;width" (8 per item, 4 per unit of
        // the longest), the two empty item requests, the box shown, the lines between 14/36 and
        // 14/37, the default item's key, the input, the chosen item from the key block, the box
        // closed (14/20).
        Row{"ChosenByKey",
            "Integer V\nV = 2\nSelbox \"alpha\", \"be\", \"c\" Titled \"Pick\" Using V\n" SHOW_V_STATUS,
            "w=0 14/1/87 OU_WIN id=#2:0 s=\"&SELBOX\" s=\"\" s=\"\" [*]\ncontent n=10 \"Pick;24;20\"\n"
            "w=0 14/1/42 OU_CAR id=\\x02\\x22\\x01:0 u8=1 blk=7[00 05 01 7a 00 00 00] [*]\n"
            "w=0 14/1/42 OU_CAR id=\\x02\\x22\\x01:0 u8=0 blk=7[00 05 01 7a 00 00 00] [*]\n"
            "w=0 14/60 id=#2:0 u8=0 [*]\nanswer [00]\n"
            "w=0 14/36 id=\\x02\\x22\\x01:0 [0e 24 02 22 01 00 00 00]\n" V2_LINES
            "w=0 14/37 id=\\x02\\x22\\x01:0 [0e 25 02 22 01 00 00 00]\n"
            "w=0 14/46 id=\\x02\\x22\\x01:0 blk=7[00 05 01 2d 02 00 02] [*]\n"
            "w=2 14/30 id=\\x02\\x22\\x01:0 [*]\nanswer [*]\nw=0 14/20 id=#2:0 [*]\n" SHOWS("3", "40"),
            0, "on 14/30 answer value char x text \\x01-\\x02\\x00\\x03 ack 40\n"},
        // A default past the items preselects the last one.
        Row{"DefaultCappedAtTheItems",
            "Integer V\nV = 9\nSelbox \"a\", \"b\", \"c\", \"d\", \"e\" Using V\n" SHOW_V_STATUS,
            "...\nw=0 14/46 id=* blk=7[00 05 01 2d 02 00 05] [*]\n...\n" SHOWS("5", "48"), 0,
            "on 14/30 answer value char x text \\x01-\\x02\\x00\\x05 ack 48\n"},
        // Codes that do not end the selection ask again; abandoning stores 0 and status 7.
        Row{"AbandonAfterOtherCodes",
            "Integer V\nV = 1\nSelbox \"a\", \"b\" Using V\n" SHOW_V_STATUS,
            "...\nw=2 14/30 *\nanswer [*]\nw=2 14/30 *\nanswer [*]\nw=2 14/30 *\nanswer [*]\n"
            "w=0 14/20 id=#2:0 [*]\n" SHOWS("0", "7"), 0,
            "on 14/30 answer value char x text \\x01-\\x02\\x00\\x01 ack 28\n"
            "on 14/30 answer value char x ack 4\n"
            "on 14/30 answer value char x text \\x01-\\x02\\x00\\x02 ack 7\n"},
        // A key outside the items chooses nothing.
        Row{"KeyOutsideTheItems",
            "Integer V\nSelbox \"a\", \"b\" Using V\n" SHOW_V_STATUS,
            "...\nw=0 14/20 id=#2:0 [*]\n" SHOWS("0", "49"), 0,
            "on 14/30 answer value char x text \\x01-\\x02\\x00\\x03 ack 49\n"},
        // Without texts nothing is shown and the variable keeps its value.
        Row{"NoTextsShowNothing", "Integer V\nV = 4\nSelbox \"\" Using V\nHlpbox Num$(V)\n",
            "w=0 14/1/3 OU_HLP s=\"4\" [*]\n"},
        // Version 1: the box of type 13 with its height and width, its title, a list of one
        // column (list box·65536 + 8449, option 35; column type 306, width the longest item or
        // the title less 1), the block slot, the lines 14/1/35 and the default line's text
        // column; the chosen item by its text.
        Row{"OldClientChosenByText",
            "Integer V\nV = 3\nSelbox \"alpha\", \"be\", \"c\" Titled \"Pick title\" Using V\n" SHOW_V_STATUS,
            "w=2 14/1/13 OU_BSE u16=0 u16=0 u16=24 u16=20 u8=0 u16=0 [*]\n"
            "w=0 14/50 id=#2:0 s=\"Pick title\" [*]\n"
            "w=0 14/1/33 OU_LST u32=139521 u16=0 u16=0 u8=35 [*]\n"
            "w=0 14/1/34 OU_CLS * u8=50 blk=2[00 00] [0e 01 22 00 02 21 01 01 00 24 00 32 00 02 00 00]\n"
            "w=0 14/1/26 OU_FRM u32=2 u16=8449 u16=0 u8=0 [*]\n"
            "w=0 14/60 id=#2:0 u8=0 u8=1 [*]\nanswer [00]\n"
            "w=0 14/36 id=#2:0 [*]\n"
            "w=0 14/1/35 OU_LLS id=#2:0 u16=1 u16=0 blk=15[01 7a 05 00 61 00 6c 00 70 00 68 00 61 00 00] [*]\n"
            "w=0 14/1/35 OU_LLS id=#2:0 u16=2 u16=0 blk=9[01 7a 02 00 62 00 65 00 00] [*]\n"
            "w=0 14/1/35 OU_LLS id=#2:0 u16=3 u16=0 blk=7[01 7a 01 00 63 00 00] [*]\n"
            "w=0 14/37 id=#2:0 [*]\n"
            "w=0 14/40 id=#2:0 blk=9[00 07 01 7a 01 00 63 00 00] [*]\n"
            "...\nw=2 14/30 *\nanswer [*]\nw=0 14/20 id=#2:0 [*]\n...\n" SHOWS("2", "49"), 0,
            "on 14/30 answer value char x id A text \\x01\\x7a\\x02\\x00b\\x00e\\x00\\x00 ack 49\n",
            "150002"}),
    tvltest::CaseName{});

// Under the web front-end a message box shows nothing and leaves its answer variable as it was:
// after the session start the front-end only sees the help reference that shows V.
TEST_F(DialogueRun, MessageBoxesDoNothingUnderTheWebFrontEnd) {
    Config c;
    c.version = 4;
    c.write_startup = false;
    c.expect_end = false;
    const Engine_run r = run("Integer V\nV = 4\nQstbox \"q\" Using V\nErrbox \"e\"\n" SHOW_V, c,
                             {"--version", "5", "--folder", "DEMO", "vlq", "MAIN", "MAIN"}, nullptr);
    EXPECT_TRUE(r.outcome.met(c)) << r.log;
    EXPECT_EQ(r.exit_code(), 0) << r.log;
    std::string why;
    EXPECT_TRUE(matches_golden(r.outcome.log,
                               "w=1 14/71 *\n...\nw=0 14/51 id=#1:0 s=\"\" [*]\n"
                               "w=0 14/1/3 OU_HLP s=\"4\" [*]\neof\n",
                               &why))
        << why << "\n"
        << r.log;
}

}  // namespace
