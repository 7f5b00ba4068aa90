// Web-service calls asked for in the middle of a data entry, end to end: the engine host `uihost`
// runs the data entry on two pipes, the UI client stand-in `uiclient` answers it with a call (code
// 53 or 54, the service text behind the field identity) and its call record, encoded by the
// stand-in for the session's protocol version, then reads the reply head, the return value, the
// results and, from 67, the timing record by its own layouts. The scripts the calls run are
// compiled here, in the case's own installation root, before the host starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "foundation/errors.h"
#include "interp/classdecl.h"
#include "store/driver.h"
#include "support/catalogue_file.h"
#include "support/cells.h"
#include "support/tmpdir.h"
#include "support/uiclient.h"
#include "support/wait.h"
#include "../interp/run_root.h"

namespace {

using namespace tvltest::uic;

// ADD sets its second argument from the first; SAME assigns both their own values; INIT answers
// which of the elements 0, 1, 2 of A were passed after changing element 0; TWODIM asks wsvarinit with two
// indexes; SAMEOBJ sets A of its first instance to 7 and answers Q.A * 100 + P.B; APPEND grows
// the second of its texts.
const char* const WS1 =
    "End\n"
    "Subprog ADD(A, B)\nVariable Integer B\nB = A + 4\nEnd\n"
    "Subprog SAME(A, B)\nVariable Integer A, B\nA = A\nB = B\nEnd\n"
    "Subprog INIT(A)\nVariable Integer A\nA(0) = 99\n"
    "End wsvarinit(A(0)) * 100 + wsvarinit(A(1)) * 10 + wsvarinit(A(2))\n"
    "Subprog TWODIM(A)\nEnd wsvarinit(A(1, 2))\n"
    "Subprog SAMEOBJ(P, Q)\nVariable Instance P Using WSO\nVariable Instance Q Using WSO\n"
    "Callmet P.SETA(7)\nEnd Q.A * 100 + P.B\n"
    "Subprog APPEND(T)\nVariable Clbfile T\nAppend T(1), \"yz\"\nEnd\n";
const char* const WSO =
    "INTEGER A\nINTEGER B\nINSTANCE N USING WSO\n%%\nMETHOD Constructor\nEND\n"
    "METHOD SETA(X)\n[R]A = X\nEND\n";

// The data entry of field AB; a 14/30 request at any version.
const char* const EDIT = "w=* 14/30 id=AB:0 [0e 1e 41 42 00 00 00 00]";

class CallOverTheWire : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(tvltest::interp_engine_start(), 0); }
    void SetUp() override {
        ASSERT_GE(tvltest::open_run_root(root_.path(), "DEMO", "TRT"), 0) << Errmes;
        tvltest::write_catalogue(root_.path(), {{13,
                                                 {{0, "Errors"},
                                                  {55, "Too many dimensions"},
                                                  {135, "Serialization error"},
                                                  {136, "Version control error"}}}});
        std::filesystem::create_directories(root_.path() / "DEMO" / "STC");
        std::ofstream(root_.path() / "DEMO" / "STC" / "WSO.stc") << WSO;
        ASSERT_EQ(Script_validation(nullptr, "DEMO", "WSO", TS_CLASS, 0, 'S', false), 0) << Errmes;
        std::ofstream(root_.path() / "DEMO" / "TRT" / "WS1.src") << WS1;
        ASSERT_EQ(Script_validation(nullptr, "DEMO", "WS1", TS_TREATMENT, 0, 'S', false), 0)
            << Errmes;
        int type = 0, cls = 0;
        class_sizes sizes;
        ASSERT_GE(declareClass("WSO", &type, &cls, &sizes), 0) << Errmes;
        ASSERT_NE(Class[cls], nullptr);
        ASSERT_NE(Class[cls]->program, nullptr);
        char digits[3];
        for (int i = 0; i < 16; ++i) {
            std::snprintf(digits, sizeof digits, "%02x", Class[cls]->program->gr_md5[i]);
            signature_ += digits;
        }
    }

    // Runs the data entry of AB at `version` answered by `answers`; the client's log and the
    // host's standard error.
    std::string run(int version, const std::string& answers, std::string* err) {
        const std::filesystem::path err_file = root_.path() / "engine.err";
        const Engine e = start_engine({TVL_UIHOST, "--tvldir", root_.path().string(), "--version",
                                       std::to_string(version), "--folder", "DEMO", "dataentry",
                                       "AB"},
                                      err_file.string());
        EXPECT_GT(e.pid, 0);
        if (e.pid <= 0) return "";
        Config c;
        c.version = version;
        c.write_startup = false;
        c.expect_end = false;
        c.rules = parse_answers(answers);
        const Outcome o = run_dialogue(std::move(c), e.from_engine, e.to_engine);
        EXPECT_EQ(tvltest::wait_child(e.pid), 0);
        for (const std::string& f : o.faults) ADD_FAILURE() << "client: " << f;
        std::string log;
        for (const std::string& line : o.log) log += line + "\n";
        *err = tvltest::read_file(err_file);
        return log;
    }

    // The client's log lines.
    static std::vector<std::string> lines_of(const std::string& log) {
        std::vector<std::string> lines;
        for (size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(log.substr(at, nl - at));
        return lines;
    }

    // The answer script of one call (the code and the call's words), then the ending answer 4.
    static std::string call(int code, const std::string& words) {
        return "on 14/30 answer ack " + std::to_string(code) + " id ABCD " + words +
               "\non 14/30 answer ack 4\n";
    }

    tvltest::TempRoot root_;
    std::string signature_;  // the class WSO's version signature, as 32 hex digits
};

// A reply head of a call that ran: the mark, status 0, line 0, two empty texts.
const char* const OK_HEAD =
    "w=0 19/1 u32=16777216 u16=0 u16=0 u16=0 s=\"\" u8=0 s=\"\" "
    "[13 01 01 00 00 00 00 00 00 00 00 00 00 02 00 00 00 00 02 00 00]";
const char* const NO_VALUE = "ws-value val=none [00 00 00 02 00 00]";
const char* const EMPTY_LOG =
    "ws-log slots=4 val=none val=none val=none val=none [00 00 00 0a 00 04 00 00 00 00 00 00 00 00]";

// ADD of WS1 with 3 and 4, at each protocol version: the call as the client sends it, byte for
// byte, then only the changed second argument (7) back, no return value (code 53), from 67 the
// timing record with no slot asked for, and the data entry asking again.
struct version_case {
    int version;
    const char* sent;     // the answer with its call record
    const char* results;  // the results block as logged
};
void PrintTo(const version_case& c, std::ostream* os) { *os << c.version; }
class CallByVersion : public CallOverTheWire, public ::testing::WithParamInterface<version_case> {};

TEST_P(CallByVersion, ServedInsideTheDataEntry) {
    const version_case& c = GetParam();
    std::string err;
    const std::string log =
        run(c.version, call(53, "call X.WS1:ADD arg 1 302 0 el int 3 arg 1 302 0 el int 4"), &err);
    std::string golden = std::string(EDIT) + "\nanswer [" + c.sent + "]\n" + OK_HEAD + "\n" +
                         NO_VALUE + "\n" + c.results + "\n";
    if (c.version >= 67) golden += std::string(EMPTY_LOG) + "\n";
    golden += std::string(EDIT) + "\nanswer [*00 04]\neof\n";
    std::string why;
    EXPECT_TRUE(matches_golden(lines_of(log), golden, &why)) << why << "\n" << log << err;
    EXPECT_NE(err.find("dataentry: code 4 "), std::string::npos) << err;
}

// The head (from 67 with the log mask 0), the descriptors (3 words per 8-byte slot and no type
// up to 64), from 68 the empty class table and structure block, the values (count 16-bit below
// 69). The results: from 68 each element with its level, from 69 a 32-bit count.
#define ENTRY_V "00 00 00"
#define DESC3 "00 00 00 12 00 06 00 01 00 01 00 00 00 00 00 01 00 01 00 00 00 00"
#define DESC4 "00 00 00 12 00 08 00 01 00 01 00 00 01 2e 00 01 00 01 00 00 01 2e"
#define VALUES16 "00 00 00 0e 00 02 2e 04 00 00 00 03 2e 04 00 00 00 04"
#define VALUES32 "00 00 00 10 00 00 00 02 2e 04 00 00 00 03 2e 04 00 00 00 04"
#define EXTRA "00 00 00 00 00 00 00 00"
INSTANTIATE_TEST_SUITE_P(
    Protocols, CallByVersion,
    ::testing::Values(
        version_case{64, "00 00 00 15 00 35 41 42 43 44 00 00 00 00 00 09 58 2e 57 53 31 3a 41 44 44 " DESC3
                         " " VALUES16,
                     "ws-results count=1 1:0 val=int:7 [00 00 00 0c 00 01 00 01 00 00 2e 00 00 00 00 07]"},
        version_case{65, ENTRY_V " 00 15 00 35 41 42 43 44 00 00 00 00 00 09 58 2e 57 53 31 3a 41 44 44 " DESC4
                         " " VALUES16,
                     "ws-results count=1 1:0 val=int:7 [00 00 00 0c 00 01 00 01 00 00 2e 00 00 00 00 07]"},
        version_case{67, ENTRY_V " 00 19 00 35 41 42 43 44 00 00 00 00 00 09 58 2e 57 53 31 3a 41 44 44 00 00 00 00 " DESC4
                         " " VALUES16,
                     "ws-results count=1 1:0 val=int:7 [00 00 00 0c 00 01 00 01 00 00 2e 00 00 00 00 07]"},
        version_case{68, ENTRY_V " 00 19 00 35 41 42 43 44 00 00 00 00 00 09 58 2e 57 53 31 3a 41 44 44 00 00 00 00 " DESC4
                         " " EXTRA " " VALUES16,
                     "ws-results count=1 0.1:0 val=int:7 [00 00 00 0e 00 01 00 00 00 01 00 00 2e 00 00 00 00 07]"},
        version_case{69, ENTRY_V " 00 19 00 35 41 42 43 44 00 00 00 00 00 09 58 2e 57 53 31 3a 41 44 44 00 00 00 00 " DESC4
                         " " EXTRA " " VALUES32,
                     "ws-results count=1 0.1:0 val=int:7 [00 00 00 10 00 00 00 01 00 00 00 01 00 00 2e 00 00 00 00 07]"}),
    [](const auto& info) { return "V" + std::to_string(info.param.version); });

// What the label sees of its arguments and what comes back, and the calls refused before the
// label: each a call at one version and the reply lines from its head on ("SIG" in the words
// stands for the class's true signature).
struct call_case {
    const char* name;
    int version;
    int code;
    const char* words;
    const char* reply;  // golden lines from the reply head to the results block or timing record
};
void PrintTo(const call_case& c, std::ostream* os) { *os << c.name; }
class Calls : public CallOverTheWire, public ::testing::WithParamInterface<call_case> {};

TEST_P(Calls, ReplyAsTheCallerReadsIt) {
    const call_case& c = GetParam();
    std::string words = c.words;
    for (size_t at; (at = words.find("SIG")) != std::string::npos;) words.replace(at, 3, signature_);
    std::string err;
    const std::string log = run(c.version, call(c.code, words), &err);
    const std::string golden = std::string(EDIT) + "\nanswer [*]\n" + c.reply + "\n" + EDIT +
                               "\nanswer [*00 04]\neof\n";
    std::string why;
    EXPECT_TRUE(matches_golden(lines_of(log), golden, &why)) << why << "\n" << log << err;
}

#define HEAD_OK "w=0 19/1 u32=16777216 u16=0 u16=0 u16=0 s=\"\" u8=0 s=\"\" [*]\n"
#define FAILED(status) "w=0 19/1 u32=16777216 u16=0 u16=" #status " u16=0 s=* u8=1 s=* [*]\n"
#define NO_RESULTS "ws-value val=none [00 00 00 02 00 00]\nws-results none [00 00 00 02 00 00]"
#define INSTANCE(a, b) " member el int " #a " member el int " #b " struct 1 struct 1 struct 0"
INSTANTIATE_TEST_SUITE_P(
    Served, Calls,
    ::testing::Values(
        // An element assigned its own value is no change: nothing comes back.
        call_case{"CurrentValueSendsNothingBack", 69, 53,
                  "call WS1:SAME arg 1 302 0 el int 3 arg 1 302 0 el int 4",
                  HEAD_OK "ws-value val=none [*]\nws-results count=0 [00 00 00 04 00 00 00 00]\n"
                  "ws-log slots=4 val=none val=none val=none val=none [*]"},
        // Two of three elements passed: wsvarinit answers 1, 1, 0 (the first also after the
        // label changed it); only the changed element comes back.
        call_case{"WsvarinitAnswersThePassedElements", 68, 54,
                  "call WS1:INIT arg 3 302 0 el int 1 el int 2",
                  HEAD_OK "ws-value val=int:110 [00 00 00 06 2e 00 00 00 00 6e]\n"
                  "ws-results count=1 0.0:0 val=int:99 [*]\nws-log *"},
        // An unbounded array with three elements passed.
        call_case{"UnboundedArrayOfThree", 65, 54,
                  "call WS1:INIT arg 32767 302 0 el int 1 el int 2 el int 3",
                  HEAD_OK "ws-value val=int:111 [*]\nws-results count=1 0:0 val=int:99 [*]"},
        // The label's failure is shown to the user, then reported in the head; the results
        // still go.
        call_case{"TwoIndexesFailTheLabel", 69, 54, "call WS1:TWODIM arg 3 302 0 el int 1",
                  "...\n" FAILED(55) "ws-value *\nws-results *\nws-log *"},
        // The timing record with the total and the run time asked for (mask 2 + 4): slots 1
        // and 2 are Decimal records, slots 0 and 3 empty.
        call_case{"TimingSlotsAsked", 67, 53,
                  "call WS1:ADD mask 6 arg 1 302 0 el int 3 arg 1 302 0 el int 4",
                  HEAD_OK "ws-value val=none [*]\nws-results count=1 1:0 val=int:7 [*]\n"
                  "ws-log slots=4 val=none val=303:[*] val=303:[*] val=none [*]"},
        // The same instance passed twice is made once: the label's change through P shows
        // through Q (7 * 100 + 4).
        call_case{"SameInstanceTwiceIsMadeOnce", 69, 54,
                  "call WS1:SAMEOBJ class WSO SIG arg 1 369 0 ref 1 65535" INSTANCE(3, 4)
                  " arg 1 369 0 ref 1 1" INSTANCE(3, 4),
                  HEAD_OK "ws-value val=int:704 [*]\nws-results *\nws-log *"},
        // The Append statement on an argument marks the element it grows: only that one comes
        // back.
        call_case{"AppendMarksTheElement", 67, 53,
                  "call WS1:APPEND arg 2 381 1 el clob x el clob x",
                  HEAD_OK "ws-value val=none [*]\nws-results count=1 0:1 val=clob:\"xyz\" [*]\n"
                  "ws-log *"},
        // An absent element (3 zero bytes) in an instance keeps the member's value: B stays 4
        // on the second occurrence.
        call_case{"AbsentValueMemberKeepsItsValue", 69, 54,
                  "call WS1:SAMEOBJ class WSO SIG arg 1 369 0 ref 1 65535 member absent"
                  " member el int 4 struct 1 struct 1 struct 0 arg 1 369 0 ref 1 1"
                  " member el int 3 member absent struct 1 struct 1 struct 0",
                  HEAD_OK "ws-value val=int:704 [*]\nws-results *\nws-log *"},
        // For a reference member an absent element is no reference record.
        call_case{"AbsentReferenceMemberRefused", 69, 54,
                  "call WS1:SAMEOBJ class WSO SIG arg 1 369 0 ref 1 65535 member el int 3"
                  " member el int 4 member absent struct 1 struct 1 struct 1 arg 1 369 0 ref 0 0",
                  FAILED(135) NO_RESULTS "\nws-log *"},
        call_case{"OtherSignatureIsAVersionError", 69, 54,
                  "call WS1:SAMEOBJ class WSO 01000000000000000000000000000000 arg 1 369 0 "
                  "ref 1 65535" INSTANCE(3, 4) " arg 1 369 0 ref 0 0",
                  FAILED(136) NO_RESULTS "\nws-log *"},
        call_case{"UnknownInstanceNumber", 68, 54,
                  "call WS1:SAMEOBJ class WSO SIG arg 1 369 0 ref 1 2 arg 1 369 0 ref 0 0",
                  FAILED(135) NO_RESULTS "\nws-log *"},
        call_case{"ValueCountBeyondTheBlock", 64, 53,
                  "call WS1:ADD arg 1 302 0 el int 3 arg 1 302 0 el int 4 values 9",
                  FAILED(135) NO_RESULTS}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
