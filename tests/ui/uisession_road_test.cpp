// The UI session from the outside: the real engine host `uihost` started on two pipes by the UI
// client stand-in, which writes the start-up lines, decodes every request by its own layouts,
// answers those that wait and reads the session end. Each case runs in an installation root of
// its own; the logs are compared with golden logs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "interp/run_root.h"
#include "support/bytes.h"
#include "support/case_name.h"
#include "support/scoped_env.h"
#include "support/tmpdir.h"
#include "support/uiclient.h"
#include "support/uihost_session.h"
#include "support/wait.h"

namespace {

using namespace tvltest::uic;

using tvltest::ScopedEnv;

using Session = tvltest::HostSession;

class UiSession : public ::testing::Test {
protected:
    void SetUp() override {
        tvltest::lay_out_run_root(root_.path(), {{13, {{0, "Errors"}, {50, "Domain error"}}}});
    }

    // Starts `uihost ARGS` and runs the client on it.
    Session run(Config c, const std::vector<std::string>& args) {
        std::vector<std::string> argv{TVL_UIHOST};
        argv.insert(argv.end(), args.begin(), args.end());
        return tvltest::host_session(std::move(c), argv, root_.path() / "engine.err");
    }

    // Runs `uihost --version V COMMAND OPERANDS` on a client channel without start-up lines,
    // answered by the script.
    Session exchange(int version, const std::string& answers, const std::string& command,
                     const std::vector<std::string>& operands) {
        Config c;
        c.version = version;
        c.write_startup = false;
        c.expect_end = false;
        c.rules = parse_answers(answers);
        std::vector<std::string> args{"--version", std::to_string(version), command};
        args.insert(args.end(), operands.begin(), operands.end());
        return run(c, args);
    }

    // What the engine wrote to its trace files.
    std::string traces() const {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(root_.tmp()))
            text += tvltest::read_file(entry.path());
        return text;
    }

    static Config lines(const std::string& line2) {
        Config c;
        c.startup = {"Main", line2};
        return c;
    }

    tvltest::TempRoot root_;
};

// ---- Session bytes by protocol version ---------------------------------------------------------

struct SessionCase {
    const char* name;
    const char* line2;
    std::vector<std::string> args;
    const char* golden;
};

class SessionBytes : public UiSession, public testing::WithParamInterface<SessionCase> {};

TEST_P(SessionBytes, AreTheRequestsOfTheVersion) {
    const SessionCase& c = GetParam();
    const Session s = run(lines(c.line2), c.args);
    EXPECT_TRUE(s.outcome.met(lines(c.line2))) << s.log;
    EXPECT_EQ(s.exit_code(), 0) << s.log;
    std::string why;
    EXPECT_TRUE(matches_golden(s.outcome.log, c.golden, &why)) << why << "\n" << s.log;
}

// The start of every session up to window 1's activation, which waits for one byte.
#define SESSION_START    \
    "startup 17 lines\n" \
    "w=1 14/1/1 OU_SER [0e 01 01]\n"

INSTANTIATE_TEST_SUITE_P(
    Versions, SessionBytes,
    testing::Values(
        SessionCase{
            "Version4NoPrinterProbe",
            "150005",
            {"session"},
            SESSION_START
            "w=0 14/60 id=#1:0 u8=0 [0e 3c 01 00 00 00 00 00 00]\n"
            "answer [00]\n"
            "w=0 14/51 id=#1:0 s=\"Main\" [0e 33 01 00 00 00 00 00 00 06 00 04 4d 61 69 6e]\n"
            "w=1 14/21 u8=0 [0e 15 00]\n"
            "session end\n"
            "eof\n"},
        SessionCase{
            "Version1WindowByteAndOldTitle",
            "150002",
            {"session"},
            SESSION_START
            "w=0 14/60 id=#1:0 u8=0 u8=0 [0e 3c 01 00 00 00 00 00 00 00]\n"
            "answer [00]\n"
            "w=0 14/50 id=#1:0 s=\"Main\" [0e 32 01 00 00 00 00 00 00 06 00 04 4d 61 69 6e]\n"
            "w=1 14/21 u8=0 [0e 15 00]\n"
            "session end\n"
            "eof\n"},
        SessionCase{"Version7PrinterProbe",
                    "150007",
                    {"session"},
                    SESSION_START
                    "w=0 14/60 id=#1:0 u8=0 [*]\n"
                    "answer [00]\n"
                    "w=0 14/51 id=#1:0 s=\"Main\" [*]\n"
                    "w=0 18/12 [12 0c]\n"
                    "printer-block n=* \"UIAction=\\x01SetTechnoVers\\x0aId=\\x017\\x0a"
                    "Protocol=\\x01150007\\x0aVersion=\\x01*.*.*\\x0a\"\n"
                    "printer-end\n"
                    "answer [00 00 00 00 01 0a]\n"
                    "w=1 14/21 u8=0 [0e 15 00]\n"
                    "session end\n"
                    "eof\n"},
        SessionCase{"LetterVersionIs66",
                    "15000B",
                    {"session"},
                    SESSION_START "...\n"
                                  "printer-block n=* \"*Protocol=\\x01150066\\x0a*\"\n"
                                  "...\n"},
        SessionCase{"AboveSixtyNineIs69",
                    "150099",
                    {"session"},
                    SESSION_START "...\n"
                                  "printer-block n=* \"*Protocol=\\x01150069\\x0a*\"\n"
                                  "...\n"},
        SessionCase{
            "EndWithATextRestarts",
            "150005",
            {"session", "bye"},
            SESSION_START
            "...\n"
            "w=0 14/25 s=\"bye\" s=\"\" s=\"\" s=\"\" s=\"\" s=\"\" s=\"\" s=\"\" s=\"\" s=\"\" "
            "s=\"\" s=\"\" s=\"\" s=\"\" s=\"\" s=\"0\" s=\"\" [*]\n"
            "session end\n"
            "eof\n"}),
    tvltest::CaseName{});

// A web front-end session: the channel exists, no start-up line is read, and the session start
// is the 448-byte request 14/71 with header code 1 (444 bytes counted: twelve '0', then zeros).
TEST_F(UiSession, FrontEndSessionStartsWithTheTechnicalBlock) {
    Config c;
    c.version = 4;
    c.write_startup = false;
    c.expect_end = false;
    const Session s = run(c, {"--version", "5", "vlq"});
    EXPECT_TRUE(s.outcome.met(c)) << s.log;
    EXPECT_EQ(s.exit_code(), 0) << s.log;
    std::string block = "30";
    for (int i = 1; i < 444; ++i) block += i < 12 ? " 30" : " 00";
    std::string why;
    EXPECT_TRUE(matches_golden(s.outcome.log,
                               "w=1 14/71 blk=444[" + block + "] [0e 47 01 bc " + block +
                                   "]\n"
                                   "w=1 14/1/1 OU_SER [0e 01 01]\n"
                                   "w=0 14/60 id=#1:0 u8=0 [*]\n"
                                   "answer [00]\n"
                                   "w=0 14/51 id=#1:0 s=\"\" [*]\n"
                                   "eof\n",
                               &why))
        << why << "\n"
        << s.log;
}

// ---- The data-entry exchange --------------------------------------------------------------------

struct EntryCase {
    const char* name;
    int version;                     // the channel's protocol version
    std::vector<std::string> field;  // FIELD [LENGTH]
    const char* answers;
    const char* golden;  // the stand-in's log
    const char* result;  // the engine's "dataentry: ..." line, or the start of its failure
};

class DataEntry : public UiSession, public testing::WithParamInterface<EntryCase> {};

TEST_P(DataEntry, ReadsTheClientsAnswer) {
    const EntryCase& e = GetParam();
    const Session s = exchange(e.version, e.answers, "dataentry", e.field);
    EXPECT_TRUE(s.outcome.faults.empty()) << s.log;
    std::string why;
    EXPECT_TRUE(matches_golden(s.outcome.log, e.golden, &why)) << why << "\n" << s.log;
    EXPECT_NE(s.err.find(e.result), std::string::npos) << s.log;
    EXPECT_NE(s.exit_code(), -1) << "the engine ended on a signal\n" << s.log;
}

#define EDIT_AB_V2 "w=65 14/30 id=AB:0 [0e 1e 41 42 00 00 00 00]\n"
// The call record of one Integer argument of value 3 at protocol 2: the descriptor message (3
// words) and the value message (a 16-bit count).
#define WS_RECORD "hex 00 00 00 0a 00 03 00 01 00 01 00 00 00 00 00 00 00 08 00 01 2e 00 00 00 00 03"

INSTANTIATE_TEST_SUITE_P(
    Exchanges, DataEntry,
    testing::Values(
        EntryCase{"IdentityLineAndValue",
                  2,
                  {"AB"},
                  "on 14/30 answer value none ack 4 id ABCD at 2 text 12",
                  EDIT_AB_V2 "answer [00 00 00 0a 00 04 41 42 43 44 00 02 31 32]\neof\n",
                  "dataentry: code 4 identity ABCD line 2 column 0 result 00 02 31 32 "},
        EntryCase{"ButtonCodeLoses1024",
                  2,
                  {"AB"},
                  "on 14/30 answer ack 1028",
                  EDIT_AB_V2 "answer [00 00 00 02 04 04]\neof\n",
                  "dataentry: code 4 "},
        EntryCase{"LoopCodeAsksAgain",
                  2,
                  {"AB"},
                  "on 14/30 answer ack 255\non 14/30 answer ack 3",
                  EDIT_AB_V2 "answer [00 00 00 02 00 ff]\n" EDIT_AB_V2
                             "answer [00 00 00 02 00 03]\neof\n",
                  "dataentry: code 3 "},
        EntryCase{"NegativeCodeAsksAgain",
                  2,
                  {"AB"},
                  "on 14/30 answer ack 0x8001\non 14/30 answer ack 5",
                  EDIT_AB_V2 "answer [00 00 00 02 80 01]\n" EDIT_AB_V2 "answer [*]\neof\n",
                  "dataentry: code 5 "},
        // A call (53, with the call's head after the identity: the text X.NOWS:RUN) or a function
        // (54, here without payload: an empty text) asked by the client, each followed by its
        // call record (one Integer argument, 3): served (neither label runs: no such script, no
        // program to hold the label), the reply head and its blocks sent, then the request goes
        // again.
        EntryCase{"CallAndFunctionAskAgain",
                  2,
                  {"AB"},
                  "on 14/30 answer ack 53 id ABCD text \\x00\\x00\\x00\\x0aX.NOWS:RUN " WS_RECORD
                  "\non 14/30 answer ack 54 " WS_RECORD "\non 14/30 answer ack 4",
                  EDIT_AB_V2 "answer [00 00 00 16 00 35 41 42 43 44 00 00 00 00 00 0a 58 2e 4e 4f 57 53 3a 52 55 4e *]\n"
                  "w=0 19/1 u32=16777216 u16=0 u16=20 u16=0 s=\"\" u8=1 s=\"The file @TRT/NOWS$tvl was not found : \" [*]\n"
                  "ws-value val=none [00 00 00 02 00 00]\nws-results none [00 00 00 02 00 00]\n" EDIT_AB_V2
                  "answer [00 00 00 02 00 36 *]\n"
                  "w=0 19/1 u32=16777216 u16=0 u16=6 u16=0 s=\"\" u8=1 s=* [*]\n"
                  "ws-value val=none [00 00 00 02 00 00]\nws-results none [00 00 00 02 00 00]\n" EDIT_AB_V2
                  "answer [00 00 00 02 00 04]\neof\n",
                  "dataentry: code 4 "},
        EntryCase{"SessionEndCode",
                  2,
                  {"AB"},
                  "on 14/30 answer ack 51",
                  EDIT_AB_V2 "answer [00 00 00 02 00 33]\neof\n",
                  "dataentry: code 51 "},
        EntryCase{
            "ContextIntegerAbove64",
            65,
            {"AB"},
            "on 14/30 answer ctx int 7 ack 4",
            "w=65 14/30 id=AB:0 [*]\nanswer [00 00 01 2e 04 00 00 00 07 00 02 00 04]\neof\n",
            "dataentry: code 4 identity  line 0 column 0 result 00 04 00 00 00 07 ctxinfo0 7"},
        EntryCase{"OldClientIdentityLineColumn",
                  1,
                  {"AB"},
                  "on 14/30 answer ack 4 id AB at 3 col 5",
                  "w=65 14/30 u8=0 id=AB:0 [0e 1e 00 00 04 00 02 41 42]\n"
                  "answer [00 00 0c 00 04 00 41 00 42 00 00 00 03 00 05]\neof\n",
                  "dataentry: code 4 identity AB line 3 column 5 result 00 00 "},
        EntryCase{"LengthZeroOnlyReads",
                  2,
                  {"AB", "0"},
                  "on start answer ack 6",
                  "answer [00 00 00 02 00 06]\neof\n",
                  "dataentry: code 6 "},
        // What the client gets wrong: the engine keeps its bounds and its first error.
        EntryCase{"AcknowledgementAbove1500Bytes",
                  2,
                  {"AB"},
                  "on 14/30 answer ack 4 id ABCD at 1 pad 1600",
                  EDIT_AB_V2 "answer [*]\neof\n",
                  "dataentry: code 4 identity ABCD line 1 "},
        EntryCase{"OldIdentityWithoutZeroUnit",
                  1,
                  {"AB"},
                  "on 14/30 answer ack 4 id ABCDEFGHIJKLMNOPQ noterm",
                  "w=65 14/30 *\nanswer [*]\neof\n",
                  "dataentry: code 4 identity ABCDEFGHIJKLM line 0 "},
        EntryCase{"UnreadableContextValue",
                  65,
                  {"AB"},
                  "on 14/30 answer 00 00 01 ff 05",
                  "w=65 14/30 *\nanswer [00 00 01 ff 05]\neof\n",
                  "uihost: the data entry failed: error "},
        EntryCase{"PipeClosedInsteadOfTheAnswer",
                  2,
                  {"AB"},
                  "on 14/30 answer close",
                  EDIT_AB_V2 "closed\n",
                  "uihost: the channel to the client ended"}),
    tvltest::CaseName{});

TEST_F(UiSession, DataEntryTracesItsActionOnChannel32) {
    ScopedEnv trace("UIHOST_TRACE", "544");
    const Session s = exchange(2, "on 14/30 answer ack 4 id ABCD at 2 text 12\n", "dataentry", {"AB"});
    EXPECT_EQ(s.exit_code(), 0) << s.log;
    const std::string traced = traces();
    EXPECT_NE(traced.find("<channel 32>clientDataEntry action=ACK_VALP - Validation de la Page"),
              std::string::npos)
        << traced;
}

// ---- The printer conversation over the client channel ------------------------------------------

struct PrinterCase {
    const char* name;
    std::vector<std::string> args;  // DESTINATION CODE [LINE...]
    const char* answers;
    const char* golden;
    int status;  // the engine's exit status
};

class Printer : public UiSession, public testing::WithParamInterface<PrinterCase> {};

TEST_P(Printer, SendsTheConversation) {
    const PrinterCase& p = GetParam();
    Config c;
    c.version = 7;
    c.write_startup = false;
    c.expect_end = false;
    c.rules = parse_answers(p.answers);
    std::vector<std::string> args{"--version", "7", "printer"};
    args.insert(args.end(), p.args.begin(), p.args.end());
    const Session s = run(c, args);
    EXPECT_TRUE(s.outcome.faults.empty()) << s.log;
    EXPECT_EQ(s.exit_code(), p.status) << s.log;
    std::string why;
    EXPECT_TRUE(matches_golden(s.outcome.log, p.golden, &why)) << why << "\n" << s.log;
}

const std::string L400(400, 'a');
// The conversation only sends: the client's turn after the end mark answers nothing.
const char* const NO_REPLY = "on 18/end answer";
const std::string L1023(1023, 'b');
const std::string L1024(1024, 'c');

INSTANTIATE_TEST_SUITE_P(
    Conversations, Printer,
    testing::Values(
        // Lines wait in the 1,024-byte buffer: the third 400-byte line sends the first two.
        PrinterCase{"ThirdLineSendsTheFirstTwo",
                    {"#", "174", L400, L400, L400},
                    NO_REPLY,
                    "w=0 18/12 [12 0c]\nprinter-block n=802 *\nprinter-block n=401 "
                    "*\nprinter-end\nanswer []\neof\n",
                    0},
        PrinterCase{
            "A1023ByteLineFitsWithItsLineFeed",
            {"#", "174", L1023},
            NO_REPLY,
            "w=0 18/12 [12 0c]\nprinter-block n=1024 \"b*b\\x0a\"\nprinter-end\nanswer []\neof\n",
            0},
        PrinterCase{"A1024ByteLineIsNotSent",
                    {"#", "174", L1024},
                    NO_REPLY,
                    "w=0 18/12 [12 0c]\nprinter-end\nanswer []\neof\n",
                    0},
        PrinterCase{
            "NoDestinationIsTheClient",
            {"-", "174", "ab"},
            NO_REPLY,
            "w=0 18/12 [12 0c]\nprinter-block n=3 \"ab\\x0a\"\nprinter-end\nanswer []\neof\n",
            0},
        // The report conversation sends each line as its own string.
        PrinterCase{"ReportLinesAreStrings",
                    {"#", "97", "ab", "cd"},
                    "on 18/1 answer",
                    "w=0 18/1 u8=0 u8=0 s=\"\" s=\"\" s=\"\" [*]\nanswer []\n"
                    "printer-line \"ab\"\nprinter-line \"cd\"\nprinter-end\neof\n",
                    0},
        PrinterCase{"UnknownStatementSendsNothing", {"#", "5", "ab"}, "", "eof\n", 26}),
    tvltest::CaseName{});

// ---- Request buffering ------------------------------------------------------------------------

struct BufferCase {
    const char* name;
    std::optional<std::string> sizreq;
};

class Buffering : public UiSession, public testing::WithParamInterface<BufferCase> {};

// Buffered requests wait until the engine waits for an acknowledgement: the server object and
// window 1's activation arrive in one write (6 + 12 bytes).
TEST_P(Buffering, HoldsRequestsUntilTheFirstWait) {
    ScopedEnv env("SIZREQ", GetParam().sizreq);
    Config c = lines("150005");
    c.log_reads = true;
    const Session s = run(c, {"session"});
    EXPECT_EQ(s.exit_code(), 0) << s.log;
    std::string why;
    EXPECT_TRUE(matches_golden(
        s.outcome.log, "startup 17 lines\nread 18\nw=1 14/1/1 *\nw=0 14/60 *\nanswer [00]\n...\n",
        &why))
        << why << "\n"
        << s.log;
}

INSTANTIATE_TEST_SUITE_P(Sizes, Buffering,
                         testing::Values(BufferCase{"Unset", std::nullopt},
                                         BufferCase{"TooLargeIsIgnored", "5000"},
                                         BufferCase{"NotANumberIsIgnored", "abc"}),
                         tvltest::CaseName{});

// ---- What the client side does wrong -----------------------------------------------------------

TEST_F(UiSession, StartUpLinesEndingEarlyFailInOrder) {
    Config c = lines("150005");
    c.lines_to_write = 5;
    c.expect_end = false;
    const Session s = run(c, {"session"});
    EXPECT_TRUE(s.outcome.met(c)) << s.log;
    // Nothing reaches the client, and the start-up failure is the engine's status.
    EXPECT_EQ(s.outcome.log, (std::vector<std::string>{"startup 5 lines", "eof"}));
    EXPECT_NE(s.exit_code(), 0);
    EXPECT_NE(s.exit_code(), -1) << "the engine ended on a signal";
}

TEST_F(UiSession, AVersionLineWithoutItsSixthCharacterFails) {
    Config c = lines("15000");
    c.expect_end = false;
    const Session s = run(c, {"session"});
    EXPECT_EQ(s.outcome.log, (std::vector<std::string>{"startup 17 lines", "eof"}));
    EXPECT_NE(s.exit_code(), 0);
    EXPECT_NE(s.exit_code(), -1) << "the engine ended on a signal";
}

// The pipe closed while the engine waits for the activation's acknowledgement: the engine ends
// through its hang-up path (exit status 1, the signal's number), not on a signal.
TEST_F(UiSession, APipeClosedMidDialogueEndsTheEngineThroughItsHangUp) {
    Config c = lines("150005");
    c.rules = parse_answers("on 14/60 answer close\n");
    c.expect_end = false;
    const Session s = run(c, {"session"});
    EXPECT_TRUE(s.outcome.met(c)) << s.log;
    EXPECT_EQ(s.outcome.log.back(), "closed");
    EXPECT_EQ(s.exit_code(), 1) << s.log;
}

// ---- Statements of a treatment run in the session ---------------------------------------------

struct ScriptCase {
    const char* name;
    const char* source;  // DEMO/TRT/MAIN.src
    const char* golden;  // the log between window 1's title and the session end
    int status;          // the engine's exit status
};

class ScriptRequests : public UiSession, public testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptRequests, ReachTheClient) {
    const ScriptCase& c = GetParam();
    std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << c.source;
    const Session s = run(lines("150005"), {"--folder", "DEMO", "run", "MAIN", "MAIN"});
    EXPECT_EQ(s.exit_code(), c.status) << s.log;
    std::string why;
    EXPECT_TRUE(matches_golden(s.outcome.log,
                               std::string("...\nw=0 14/51 id=#1:0 s=\"Main\" [*]\n") + c.golden +
                                   "w=1 14/21 u8=0 [0e 15 00]\nsession end\neof\n",
                               &why))
        << why << "\n"
        << s.log;
}

INSTANTIATE_TEST_SUITE_P(
    Statements, ScriptRequests,
    testing::Values(
        // The nap text: 14/26 and the string, header code 0, and no answer read.
        ScriptCase{"NapSendsItsText", "MAIN:\nNap \"zz\"\nNap \"\"\nEnd\n",
                   "w=0 14/26 s=\"zz\" [0e 1a 00 04 00 02 7a 7a]\n"
                   "w=0 14/26 s=\"\" [0e 1a 00 02 00 00]\n",
                   0},
        // The edit statement runs the line edit on the client: 17/18 with the mode (0 for Edi)
        // and the name, a data entry the client answers.
        ScriptCase{"EdiRunsTheLineEdit", "MAIN:\nEdi \"PROG\"\nEnd\n",
                   "w=0 17/18 u8=0 s=\"PROG\" [11 12 00 00 06 00 04 50 52 4f 47]\n"
                   "answer [00 00 00 02 00 04]\n",
                   0},
        ScriptCase{"BlkExchangesItsBlocks",
                   "MAIN:\nInteger T(8), N\nT(0) = 7\nN = 1\nBlk N Using T\nEnd\n",
                   "w=0 17/19 count=4 7 0 0 0 [11 13 00 04 00 07 00 00 00 00 00 00]\n"
                   "answer [01 00 00 00 00 00 00 00 00]\n",
                   0},
        // A failed statement shows its error in error boxes (14/1/8, kind 2 + 8, default answer
        // 1, no title, the option byte from version 2), each a data entry the client answers.
        ScriptCase{"FailedStatementShowsErrorBoxes", "MAIN:\nInteger A(3)\nSorta -1 A\nEnd\n",
                   "w=0 14/1/8 OU_B00 u8=10 u8=1 s=\"Sorta : Domain error\" s=\"\" u8=0 [*]\n"
                   "answer [2e 04 00 00 00 01 00 02 00 04]\n"
                   "w=0 14/1/8 OU_B00 u8=10 u8=1 s=\"@DEMO.TRT/MAIN$tvl(3) : Sorta -1 A*\" s=\"\" "
                   "u8=0 [*]\n"
                   "answer [*]\n",
                   50}),
    tvltest::CaseName{});

// ---- Terminal requests ---------------------------------------------------------------------------

struct TerminalCase {
    const char* name;
    int version;
    std::vector<std::string> request;  // the operands of uihost's terminal
    const char* answers;
    const char* golden;
    const char* report;  // what uihost writes on standard error, "" when it ends before
    int status;          // the engine's exit status
    const char* traced = "";  // what the engine's trace says, in order (lines ending in "\n")
};

class TerminalRequests : public UiSession, public testing::WithParamInterface<TerminalCase> {};

TEST_P(TerminalRequests, OnTheClientChannel) {
    const TerminalCase& t = GetParam();
    ScopedEnv trace("UIHOST_TRACE", "512");
    const Session s = exchange(t.version, t.answers, "terminal", t.request);
    EXPECT_TRUE(s.outcome.faults.empty()) << s.log;
    std::string why;
    EXPECT_TRUE(matches_golden(s.outcome.log, t.golden, &why)) << why << "\n" << s.log;
    EXPECT_NE(s.err.find(t.report), std::string::npos) << s.log;
    EXPECT_EQ(s.exit_code(), t.status) << s.log;
    const std::string traced = traces();
    size_t at = 0;
    for (std::istringstream lines(t.traced); std::getline(lines, why);) {
        at = traced.find(why, at);
        ASSERT_NE(at, std::string::npos) << why << " not in the trace:\n" << traced;
    }
}

// The values `from` to `to`, space separated.
std::string counted(int from, int to) {
    std::string out;
    for (int v = from; v <= to; ++v) out += (out.empty() ? "" : " ") + std::to_string(v);
    return out;
}
const std::string KEPT_748 = "terminal: blkedt 190 values " + counted(1000, 1747) + " " +
                             counted(749, 760) + "\n";

INSTANTIATE_TEST_SUITE_P(
    Requests, TerminalRequests,
    testing::Values(
        TerminalCase{"InterruptionStatusIsSigned", 2, {"ridint"}, "on 17/5 answer ff",
                     "w=0 17/5 [11 05]\nanswer [ff]\neof\n", "terminal: ridint -1", 0},
        TerminalCase{"NoInterruption", 2, {"ridint"}, "",
                     "w=0 17/5 [11 05]\nanswer [00]\neof\n", "terminal: ridint 0", 0},
        // 200 blocks asked: 187 sent; 190 answered: all read, the first 748 values kept.
        TerminalCase{"BlocksBeyondWhatIsKept", 2, {"blkedt", "200"},
                     "on 17/19 answer u8 190 count16 760 1000",
                     "w=0 17/19 count=748 1 2 * 747 748 [11 13 02 ec 00 01 00 02 *]\n"
                     "answer [be 03 e8 *]\neof\n",
                     KEPT_748.c_str(), 0},
        TerminalCase{"NoBlock", 2, {"blkedt", "0"}, "",
                     "w=0 17/19 count=0 [11 13 00 00]\nanswer [00]\neof\n",
                     "terminal: blkedt 0 values\n", 0},
        TerminalCase{"LineEdit", 2, {"editmode", "0", "PROG"},
                     "on 17/18 answer value char NEW ack 4",
                     "w=0 17/18 u8=0 s=\"PROG\" [11 12 00 00 06 00 04 50 52 4f 47]\n"
                     "answer [32 03 4e 45 57 00 02 00 04]\neof\n",
                     "terminal: editmode 4 text NEW", 0},
        TerminalCase{"LineEditModeIsTheWindow", 2, {"editmode", "1", "PROG"},
                     "on 17/18 answer value clob RUN ack 4",
                     "w=1 17/18 u8=1 s=\"PROG\" [*]\nanswer [*]\neof\n",
                     "terminal: editmode 4 text RUN", 0},
        TerminalCase{"LineEditOfOldClientsWhateverTheMode", 1, {"editmode", "1", "PROG"},
                     "on 14/30 answer value char OLD ack 4",
                     // The (empty) context menu comes before an old client's exchange.
                     "w=0 14/1/94 OU_OMC u8=64 u16=0 s=\"\" u16=0 s=\"\" [*]\n"
                     "w=1 14/30 u8=4 id=PROG:0 [0e 1e 04 00 06 00 04 50 52 4f 47]\n"
                     "answer [32 03 4f 4c 44 02 00 04]\neof\n",
                     "terminal: editmode 4 text OLD", 0},
        // The client hung up: the engine ends through its hang-up handling (status 1).
        TerminalCase{"LineEditOfAClientThatHungUp", 2, {"editmode", "0", "PROG"},
                     "on 17/18 answer ack 0",
                     "w=0 17/18 u8=0 s=\"PROG\" [*]\nanswer [00 00 00 02 00 00]\neof\n", "", 1,
                     "editmode => sisignal(SIGHUP)\nsisignal(1)\n"},
        TerminalCase{"ServiceText", 2, {"infinf", "3", "0", "AB", "CD", "5"}, "",
                     "w=5 14/1/71 OU_ASR id=#5:0 u8=3 u16=0 s=\"AB\" s=\"CD\" u16=0 [*]\neof\n",
                     "terminal: infinf", 0},
        TerminalCase{"Picture", 2, {"infinf", "3", "10", "P1", "P2", "5"}, "",
                     "w=5 14/1/71 OU_ASR id=#5:0 u8=0 u16=10 s=\"P1\" s=\"P2\" u16=1027 [*]\n"
                     "eof\n",
                     "terminal: infinf", 0},
        TerminalCase{"ServiceTextOfOldClients", 1, {"infinf", "3", "0", "AB", "CD", "5"}, "",
                     "w=5 14/1/71 OU_ASR u8=3 u16=0 s=\"AB\" s=\"CD\" u16=0 [*]\neof\n",
                     "terminal: infinf", 0}),
    tvltest::CaseName{});

// ---- Batch sessions: no client, every request decoded in the engine ----------------------------

// The engine's standard output after it read `lines` (all of it, until the engine ends).
struct Batch {
    std::string out;
    int status;
};

class BatchSession : public UiSession {
protected:
    Batch run_batch(const std::vector<std::string>& args, const std::vector<std::string>& lines) {
        std::vector<std::string> argv{TVL_UIHOST};
        argv.insert(argv.end(), args.begin(), args.end());
        const Engine e = start_engine(argv);
        EXPECT_GT(e.pid, 0);
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        tvltest::put(e.to_engine, tvltest::text_bytes(text));
        const std::string out = tvltest::chars::read_all(e.from_engine);
        close(e.to_engine);
        close(e.from_engine);
        return {out, tvltest::wait_child(e.pid)};
    }
    static std::vector<std::string> seventeen(const std::string& line16) {
        std::vector<std::string> l(17);
        l[0] = "Main";
        l[1] = "150066";
        l[15] = line16;
        return l;
    }
};

// Mode 6: the start-up lines are read, then the batch notice is the only output; the session's
// requests, its end included, go to the in-process decoder.
TEST_F(BatchSession, ModeSixWritesOnlyTheNotice) {
    const Batch b = run_batch({"--mode", "6", "session"}, seventeen(""));
    EXPECT_EQ(tvltest::hex(b.out), tvltest::hex(std::string("\x01\x03\x0e\x32\x00", 5)));
    EXPECT_TRUE(WIFEXITED(b.status) && WEXITSTATUS(b.status) == 0) << b.status;
}

TEST_F(BatchSession, LineSixteenMakesItABatchSessionWithoutNotice) {
    const Batch b = run_batch({"session", "bye"}, seventeen("1"));
    EXPECT_EQ(tvltest::hex(b.out), "");
    EXPECT_TRUE(WIFEXITED(b.status) && WEXITSTATUS(b.status) == 0) << b.status;
}

TEST_F(BatchSession, ModeFourReadsNoLines) {
    const Batch b = run_batch({"--mode", "4", "session"}, {});
    EXPECT_EQ(tvltest::hex(b.out), "");
    EXPECT_TRUE(WIFEXITED(b.status) && WEXITSTATUS(b.status) == 0) << b.status;
}

// ---- The client's machine, host "#"
// --------------------------------------------------------------

// A file on host "#": the engine asks the client for the port of a listener it starts (17/10,
// header code the current window), connects to that port on the host of start-up line 14 and
// reaches a real file server there, started by the real listener's "-o" as the client starts it.
class ClientMachine : public UiSession {
protected:
    Session open_on_client(Config c) {
        std::ofstream(root_.path() / "DEMO" / "TRT" / "b.txt") << "x\n";
        std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src")
            << "MAIN:\nOpeni \"#@DEMO.TRT/b$txt\"\nNap \"opened\"\nEnd\n";
        c.startup.resize(14);
        c.startup[13] = "127.0.0.1";
        ScopedEnv path("PATH", std::string(TVL_BIN_DIR) + ":" + std::getenv("PATH"));
        return run(std::move(c), {"--folder", "DEMO", "run", "MAIN", "MAIN"});
    }
};

TEST_F(ClientMachine, TheAnsweredPortReachesAFileServer) {
    Config c = lines("150005");
    c.listener_program = "tvllisten";
    const Session s = open_on_client(c);
    EXPECT_TRUE(s.outcome.met(c)) << s.log;
    EXPECT_EQ(s.exit_code(), 0) << s.log;
    std::string why;
    EXPECT_TRUE(matches_golden(s.outcome.log,
                               "...\nw=1 17/10 [11 0a]\nlistener notice [02 * *]\nanswer [02 * *]\n"
                               "w=0 14/26 s=\"opened\" [*]\n...\n",
                               &why))
        << why << "\n"
        << s.log;
}

TEST_F(ClientMachine, AnEmptyAnswerFailsTheOpenWithError50) {
    Config c = lines("150005");
    c.rules = parse_answers("on 17/10 answer 00\n");
    const Session s = open_on_client(c);
    EXPECT_EQ(s.exit_code(), 50) << s.log;
    EXPECT_EQ(s.log.find("14/26"), std::string::npos) << s.log;
    std::string why;
    EXPECT_TRUE(matches_golden(
        s.outcome.log, "...\nw=1 17/10 [11 0a]\nanswer [00]\n...\nsession end\neof\n", &why))
        << why << "\n"
        << s.log;
}

// The client-call statements over the client channel: each opens the printer conversation, sends
// its lines and the end mark, and reads the client's answer (reply lines, the asked value, the
// report count or status); every answer read is sent back by a Callui line, so that the log
// shows what the engine made of it.
TEST_F(UiSession, ClientCallStatementsReadTheClientsAnswers) {
    std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src")
        << "MAIN:\nClbfile R\nChar E(5)(1)\n"
           "Char A(5)(3)\nCallui A = \"c\"\nR = A(1)\nCallui E = \"e\" With R\n"
           "Char B(5)\nAskui B = \"q\"\nR = B\nCallui E = \"e\" With R\n"
           "Char C(5)(2)\nReport C = \"r\" With \"y\"\nR = C(0)\nCallui E = \"e\" With R\n"
           "Integer S\nRptstat S With \"req\" Using \"#\"\nR = Num$(S)\nCallui E = \"e\" With R\n"
           "End\n";
    Config c = lines("150007");
    c.rules = parse_answers(
        "on 18/end/12 answer block \\n\n"  // the printer header at the session start
        "on 18/end/12 answer block l1\\nl2\\n\\n\n"
        "on 18/end/13 answer typed char yes u8 0 u16 0\n"
        "on 18/1 answer u16 7\n"
        "on 18/end/123 answer u16 9 u32 0\n");
    const Session s = run(c, {"--folder", "DEMO", "run", "MAIN", "MAIN"});
    EXPECT_TRUE(s.outcome.met(c)) << s.log;
    EXPECT_EQ(s.exit_code(), 0) << s.log;
    // An echo: the value sent back, the end mark, one empty reply line.
    const auto echo = [](const std::string& value) {
        return "w=0 18/12 [12 0c]\nprinter-block n=" + std::to_string(value.size() + 1) + " \"" +
               value + "\\x0a\"\nprinter-end\nanswer [00 00 00 00 01 0a]\n";
    };
    std::string why;
    EXPECT_TRUE(matches_golden(
        s.outcome.log,
        "...\nprinter-block n=* \"UIAction=*\"\nprinter-end\nanswer [00 00 00 00 01 0a]\n"
        "w=0 18/12 [12 0c]\nprinter-end\nanswer [00 00 00 00 07 6c 31 0a 6c 32 0a 0a]\n" +
            echo("l2") + "w=0 18/13 [12 0d]\nprinter-end\nanswer [32 03 79 65 73 00 00 00]\n" +
            echo("yes") +
            "w=0 18/1 u8=0 u8=0 s=\"\" s=\"\" s=\"\" [*]\nanswer [00 07]\nprinter-line \"y\"\n"
            "printer-end\n" +
            echo("7") +
            "w=0 18/123 u8=0 u8=0 s=\"\" s=\"\" s=\"\" [*]\nprinter-line \"req\"\n"
            "answer [00 09 00 00 00 00]\n" +
            echo("9") + "w=1 14/21 u8=0 [0e 15 00]\nsession end\neof\n",
        &why))
        << why << "\n"
        << s.log;
}

// ---- The engine starts its front-end program itself -------------------------------------------

// Mode value 1: the engine starts service 1 ("zq") on this machine through the real launcher,
// hands it eight lines and reads the start-up lines from it. The stand-in, installed as zq first
// on PATH, is that program. The session channel is the launcher's, whose protocol version stays
// 0, so the requests have the old layouts whatever line 2 says.
TEST_F(UiSession, ModeOneStartsTheClientThroughTheLauncher) {
    namespace fs = std::filesystem;
    const fs::path bin = root_.path() / "bin";
    fs::create_directories(bin);
    fs::create_symlink(TVL_UICLIENT, bin / "zq");
    const fs::path startup = root_.path() / "startup";
    const fs::path log = root_.path() / "zq.log";
    std::ofstream(startup) << "Main\n150005\n";
    std::ofstream(root_.path() / "zq.options") << "--proto\n0\n--startup\n"
                                               << startup.string() << "\n--log\n"
                                               << log.string() << "\n";
    ScopedEnv options("UICLIENT_OPTIONS", (root_.path() / "zq.options").string());
    ScopedEnv path("PATH", bin.string() + ":" + TVL_BIN_DIR + ":" + std::getenv("PATH"));

    const Engine e = start_engine({TVL_UIHOST, "--mode", "1", "session"});
    ASSERT_GT(e.pid, 0);
    close(e.to_engine);
    const int status = tvltest::wait_child(e.pid);
    close(e.from_engine);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The stand-in writes its log once the engine has closed the session channel.
    EXPECT_TRUE(tvltest::wait_until(
        [&] { return tvltest::read_file(log).find("eof\n") != std::string::npos; }));
    std::vector<std::string> lines;
    std::istringstream in(tvltest::read_file(log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string why;
    EXPECT_TRUE(matches_golden(lines,
                               "engine-line 1 *\n...\nengine-line 8 *\n"
                               "startup 17 lines\n"
                               "w=1 14/1/1 OU_SER [0e 01 01]\n"
                               "w=0 14/60 id=#1:0 u8=0 u8=0 [0e 3c 01 00 00 00 00 00 00 00]\n"
                               "answer [00]\n"
                               "w=0 14/50 id=#1:0 s=\"Main\" [*]\n"
                               "w=1 14/21 u8=0 [0e 15 00]\n"
                               "session end\n"
                               "eof\n",
                               &why))
        << why << "\n"
        << tvltest::read_file(log);
}

}  // namespace
