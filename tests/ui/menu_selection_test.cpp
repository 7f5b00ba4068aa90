// The menu statements of a treatment run in the engine host (`uihost run`) in front of the UI
// client stand-in: the items and the title reach the client in the layout of its version, and
// the client's answers to the menu's edit request decide the entries chosen, the text left for
// tvlpam, and the treatments run while the menu is shown. The menu handler of each script sends
// the choice and the text back as a nap text, so that the client's log shows what the engine
// made of each answer.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "interp/run_root.h"
#include "support/case_name.h"
#include "support/tmpdir.h"
#include "support/uiclient.h"
#include "support/wait.h"

namespace {

using namespace tvltest::uic;

struct MenuCase {
    const char* name;
    const char* line2;    // start-up line 2, which gives the client's version
    const char* source;   // DEMO/TRT/MAIN.src
    const char* answers;  // the client's answer script
    const char* golden;   // the log between window 1's title and the session end
};

class MenuSession : public testing::TestWithParam<MenuCase> {
protected:
    void SetUp() override {
        tvltest::lay_out_run_root(root_.path(), {{13, {{0, "Errors"}, {50, "Domain error"}}}});
        // Treatments the client may ask to run while the menu is shown.
        std::ofstream(root_.path() / "DEMO" / "TRT" / "OTHER.src") << "OTHER:\nNap \"other\"\nEnd\n";
        std::ofstream(root_.path() / "DEMO" / "TRT" / "BAD.src")
            << "BAD:\nInteger A(3)\nSorta -1 A\nNap \"unreached\"\nEnd\n";
    }
    tvltest::TempRoot root_;
};

TEST_P(MenuSession, AnswersDecideTheChoices) {
    const MenuCase& c = GetParam();
    std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << c.source;
    Config config;
    config.startup = {"Main", c.line2};
    config.rules = parse_answers(c.answers);
    const std::filesystem::path err = root_.path() / "engine.err";
    const Engine e = start_engine({TVL_UIHOST, "--folder", "DEMO", "run", "MAIN", "MAIN", "OTHER", "BAD"},
                                  err.string());
    ASSERT_GT(e.pid, 0);
    const Outcome outcome = run_dialogue(config, e.from_engine, e.to_engine);
    const int status = tvltest::wait_child(e.pid);
    std::string log;
    for (const std::string& line : outcome.log) log += line + "\n";
    log += "standard error: " + tvltest::read_file(err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    EXPECT_TRUE(outcome.met(config)) << log;
    std::string why;
    EXPECT_TRUE(matches_golden(outcome.log,
                               std::string("...\nw=0 14/5* id=#1:0 s=\"Main\" [*]\n") + c.golden +
                                   "w=1 14/21 u8=0 [0e 15 00]\nsession end\neof\n",
                               &why))
        << why << "\n"
        << log;
}

// The menu handler sends the choice back, and above version 2 the answer's text after it.
#define HANDLER "H:\nClbfile R\nR = Num$(Menchoix)\nNap =R\nReturn\n"
#define TEXT_HANDLER "H:\nClbfile R\nR = Num$(Menchoix) + \":\" + Tvlpam\nNap =R\nReturn\n"

// Items at f = 2,048 and 2,049, a submenu, the title; the menu at 3 holds them.
#define ITEMS                                         \
    "Additm 2048, 8 Titled \"Open\" To 3 At 2\n"      \
    "Additm 2049 Titled \"Save\" To 3 At 4\n"         \
    "Addmen 12, 4 Titled \"More\" To 3 At 1\n"        \
    "Men \"Main\"\n"
#define MAIN "MAIN:\nOnevent ITM_MENU Gosub H\n" ITEMS "Nap \"left\"\nEnd\n"
#define SCRIPT MAIN HANDLER
#define TEXT_SCRIPT MAIN TEXT_HANDLER

// The menu's edit request: window 1, no zone.
#define ASKED "w=1 14/30 id=#1:0 [0e 1e 01 00 00 00 00 00]\n"
#define ASKED_V1 "w=1 14/30 u8=1 id=#1:0 [0e 1e 01 00 03 00 01 01]\n"
// What the handler sends back for a choice.
#define CHOSE(text) "w=0 14/26 s=\"" text "\" [*]\n"
#define LEFT "w=0 14/26 s=\"left\" [*]\n"

// A client above version 2 answers with the code and the text in the value text: code 3,075
// chooses entry 3, 3,072 leaves the menu.
#define V3_ITEMS                                                                             \
    "w=0 14/1/97 OU_OMN u32=221952 u16=2 u32=221442 u8=24 u16=3072 s=\"Open\" u16=8 [*]\n" \
    "w=0 14/1/96 OU_OMA u32=221952 u16=4 u32=221444 u8=24 u16=3073 s=\"Save\" u16=0 [*]\n" \
    "w=0 14/1/97 OU_OMN u32=221952 u16=1 u32=12 u8=16 u16=1024 s=\"More\" u16=4 [*]\n"     \
    "w=0 14/1/98 OU_MNA s=\"Main\" [0e 01 62 00 06 00 04 4d 61 69 6e]\n"
#define ANSWER(code_hex, text) "on 14/30 answer value none id \\x01 ack 4 text \\x" code_hex text "\n"

INSTANTIATE_TEST_SUITE_P(
    Answers, MenuSession,
    testing::Values(
        MenuCase{"V3EntryThreeThenLeft", "150004", TEXT_SCRIPT,
                 ANSWER("0c\\x03", "Three") ANSWER("0c\\x00", ""),
                 V3_ITEMS ASKED "answer [*]\n" CHOSE("3:Three") ASKED "answer [*]\n" LEFT},
        // An answer without its code is ignored and the request sent again; the text of the
        // last choice stays for tvlpam.
        MenuCase{"V3ShortAnswerAsksAgain", "150004", TEXT_SCRIPT,
                 "on 14/30 answer value none ack 4\n" ANSWER("0c\\x05", "Five")
                     ANSWER("0c\\x00", ""),
                 V3_ITEMS ASKED "answer [00 00 00 02 00 04]\n" ASKED "answer [*]\n"
                     CHOSE("5:Five") ASKED "answer [*]\n" LEFT},
        // Up to version 1 the item carries the two further texts, and a block request follows
        // it; the answer code is the acknowledgement's.
        MenuCase{"V1ItemsAndTheAcknowledgedCode", "150002", SCRIPT,
                 "on 14/30 answer value none ack 3075\non 14/30 answer value none ack 3072\n",
                 "w=0 14/1/97 OU_OMN u32=221442 u8=24 u16=3072 s=\"Open\" u16=8 s=\"\" s=\"\" [*]\n"
                 "w=0 14/1/26 *\n"
                 "w=0 14/1/96 OU_OMA u32=221444 u8=24 u16=3073 s=\"Save\" u16=0 s=\"\" s=\"\" [*]\n"
                 "w=0 14/1/26 *\n"
                 "w=0 14/1/97 OU_OMN u32=12 u8=16 u16=1024 s=\"More\" u16=4 s=\"\" s=\"\" [*]\n"
                 "w=0 14/1/26 *\n"
                 "w=0 14/1/98 OU_MNA s=\"Main\" [*]\n"
                 // Before each exchange an old client gets the context menu.
                 "w=0 14/1/94 *\n" ASKED_V1 "answer [00 00 02 0c 03]\n" CHOSE("3")
                 "w=0 14/1/94 *\n" ASKED_V1 "answer [00 00 02 0c 00]\n" LEFT},
        // A version 2 client's answer text is not read: the code is the acknowledgement's.
        MenuCase{"V2CodeFromTheAcknowledgement", "150003", SCRIPT,
                 "on 14/30 answer value none id \\x01 ack 3076 text \\x0c\\x03Three\n"
                 "on 14/30 answer value none ack 3072\n",
                 V3_ITEMS ASKED "answer [*]\n" CHOSE("4") ASKED "answer [*]\n" LEFT}),
    tvltest::CaseName{});

// The client asks for a treatment (ACK_EXEC, the name as the answered value), then leaves.
#define EXECUTE(name) "on 14/30 answer value " name " id \\x01 ack 88\n" ANSWER("0c\\x00", "")
// An error box and its answer.
#define ERROR_BOX(text) "w=0 14/1/8 OU_B00 u8=10 u8=1 s=\"" text "\" *\nanswer [*]\n"

INSTANTIATE_TEST_SUITE_P(
    Execute, MenuSession,
    testing::Values(
        // An empty name runs nothing and the menu is asked again.
        MenuCase{"EmptyNameAsksAgain", "150004", SCRIPT, EXECUTE("none"),
                 V3_ITEMS ASKED "answer [*]\n" ASKED "answer [*]\n" LEFT},
        MenuCase{"NamedTreatmentRuns", "150004", SCRIPT, EXECUTE("char OTHER"),
                 V3_ITEMS ASKED "answer [*]\n" "w=0 14/26 s=\"other\" [*]\n" ASKED
                 "answer [*]\n" LEFT},
        // The treatment's error is shown, with the call stack from the menu statement, and the
        // menu goes on.
        MenuCase{"FailingTreatmentIsShown", "150004", SCRIPT, EXECUTE("char BAD"),
                 V3_ITEMS ASKED "answer [*]\n" ERROR_BOX("Sorta : Domain error")
                     ERROR_BOX("@DEMO.TRT/BAD$tvl(3) : Sorta -1 A\\x0a@DEMO.TRT/BAD$tvl(3):(No "
                               "Label)\\x0a@DEMO.TRT/MAIN$tvl(6):(No Label)\\x0a")
                         ERROR_BOX(" (Domain error)") ASKED "answer [*]\n" LEFT},
        MenuCase{"MissingTreatmentIsShown", "150004", SCRIPT, EXECUTE("char NOSUCH"),
                 V3_ITEMS ASKED "answer [*]\n" "w=0 14/1/8 OU_B00 *\nanswer [*]\n...\n" ASKED
                 "answer [*]\n" LEFT},
        // Up to version 2 the code is only a code: nothing runs.
        MenuCase{"V2RunsNothing", "150003", SCRIPT,
                 "on 14/30 answer value char OTHER id \\x01 ack 88\n"
                 "on 14/30 answer value none ack 3072\n",
                 V3_ITEMS ASKED "answer [*]\n" ASKED "answer [*]\n" LEFT}),
    tvltest::CaseName{});

}  // namespace
