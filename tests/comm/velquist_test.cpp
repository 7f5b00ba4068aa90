/*
 * Checks the exact bytes the reply writers put on a channel, and how a login challenge is made and
 * its signature verified. Writer tests call the code under test in this process and then read the
 * peer end of the channel, comparing whole frames. The code under test keeps its state in globals
 * (waited_opt, Scomid, Qryctx, Errmes, Errtvl), so the fixtures reset what they rely on before a
 * test, and error texts must be read before the next reset. Tests that need another standard
 * output, a separate random state or a newly started library run in a child process. Signature
 * tests make real keys and signatures with the openssl command and place key files under a
 * temporary installation root.
 */
#include "comm/velquist.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "comm/channel.h"
#include "comm/httpmsg.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "support/front_end_channel.h"
#include "support/tmpdir.h"

namespace fs = std::filesystem;

namespace {

// --- Frames as the peer sees them ---------------------------------------------------------------

using tvltest::frame;

// Everything that can be read from fd without waiting more than a short while.
std::string available(int fd) { return tvltest::chars::available(fd, 100); }

// The two options that wr_frame_rsp accepts next, narrowed to plain characters so they compare
// with a literal: "AF" when no reply is under way, "LN" once a first part has been written.
std::string waited() { return {static_cast<char>(waited_opt[0]), static_cast<char>(waited_opt[1])}; }

int init_memory() {
    // A function-local static runs ini_malloc once per process; later calls return the stored
    // result, so SetUp can ask before each test.
    static const int st = ini_malloc(4096);
    return st;
}

// A front-end channel whose peer end the test reads.
class Link : public tvltest::FrontEndChannel {
protected:
    static constexpr int ID = 7;

    Link() : FrontEndChannel(ID, "velquist test") {}

    // The sequencing state and the query context are process-wide and would otherwise carry over
    // from the previous test. "AF" is the state in which a new reply may begin, and an empty
    // Qryctx makes error replies name "connection".
    void SetUp() override {
        raz_err();
        ASSERT_EQ(init_memory(), 0);
        open_channel();
        waited_opt[0] = u'A';
        waited_opt[1] = u'F';
        memset(Qryctx, 0, sizeof Qryctx);
    }
    void open_trace(tvl::log::channel mask) {
        // A fatal assertion is only allowed in a function returning void, and it leaves just this
        // helper: the calling test carries on after a failure here.
        ASSERT_GT(tvl::log::open("vlqtrace", mask, "vlq", 0, ""), 0);
    }
    std::string trace_text() {
        // The trace is closed before its file is read, so a test can call this only once its last
        // traced action is done.
        tvl::log::close();
        return tvltest::read_file(root.tmp() / "vlqtrace.tra");
    }

    tvltest::TempRoot root;
};

// --- Reason phrases ------------------------------------------------------------------------------

struct PhraseCase {
    // The status code is split: class 4 with index 18 stands for 418.
    int status_class;
    int index;
    const char* phrase;  // null: no phrase
};

// An index inside a row but without a phrase gives an empty string, while an index past the row's
// end gives null. Class 4 shows both: 48 is empty, 50 is the last entry and 51 is null. Classes 0
// and 6 and a negative index also give null.
TEST(HttpMessage, PhrasesAndRowLimits) {
    const PhraseCase cases[] = {
        {1, 0, "Continue"},           {1, 2, "Processing"},       {1, 3, nullptr},
        {2, 1, "Created"},            {2, 4, "No Content"},       {2, 8, ""},
        {2, 10, "Content Different"}, {2, 11, nullptr},           {3, 7, "Temporary Redirect"},
        {3, 10, "Too many Redirect"}, {3, 11, nullptr},           {4, 0, "Bad Request"},
        {4, 1, "Unauthorized"},       {4, 18, "I'm a teapot"},    {4, 26, "Upgrade Required"},
        {4, 48, ""},                  {4, 49, "Retry With"},
        {4, 50, "Blocked by Windows Parental Controls"},         {4, 51, nullptr},
        {5, 0, "Internal Server Error"},
        {5, 7, "Bandwidth Limit Exceeded"}, {5, 8, nullptr},      {0, 0, nullptr},
        {6, 0, nullptr},              {4, -1, nullptr},
    };
    for (const PhraseCase& c : cases) {
        const char* got = getHttpMessage(c.status_class, c.index);
        // Null needs its own comparison: EXPECT_STREQ treats a null pointer and "" as different,
        // and the table relies on that difference.
        if (c.phrase == nullptr)
            EXPECT_EQ(got, nullptr) << c.status_class << "/" << c.index;
        else
            EXPECT_STREQ(got, c.phrase) << c.status_class << "/" << c.index;
    }
}

// --- Reply sequencing --------------------------------------------------------------------------

struct Call {
    // The option decides how the pieces are framed: A is a whole reply, F its first part, N a
    // following part and L the last part.
    char16_t option;
    std::vector<std::string> pieces;
    int status;        // expected result
    std::string wire;  // expected bytes
};

// The calls of one case run in order on one channel, so a later call meets the state left by the
// earlier ones.
struct SequenceCase {
    const char* name;
    std::vector<Call> calls;
    const char* waited_after;
};
// GoogleTest finds this by overload and prints the case name in a failure instead of the raw bytes
// of the structure.
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

const std::string H = "{\"h\":1}";

class Sequencing : public Link, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(Sequencing, WritesTheFramesOfEachCallAndMovesTheState) {
    for (const Call& call : GetParam().calls) {
        // Clears the error of the previous call, so that the text compared after a refusal was set
        // by this call.
        raz_err();
        // The pointers refer to strings owned by the test parameter, which outlives the call.
        std::vector<const char*> pieces;
        std::vector<int> lengths;
        for (const std::string& p : call.pieces) {
            pieces.push_back(p.c_str());
            lengths.push_back(static_cast<int>(p.size()));
        }
        // A null pointer ends the list of pieces and has no matching length. With no pieces, the
        // list is this null alone.
        pieces.push_back(nullptr);
        EXPECT_EQ(wr_frame_rsp(H.c_str(), static_cast<int>(H.size()), pieces.data(),
                               lengths.data(), call.option),
                  call.status)
            << static_cast<char>(call.option);
        // Reading after each call empties the channel, so bytes are matched to the call that wrote
        // them; a refused call must leave nothing to read.
        EXPECT_EQ(available(peer_fd), call.wire) << static_cast<char>(call.option);
        // -167 is the refusal of an option the current state does not accept, and its text names
        // the place that refused.
        if (call.status == -167) {
            EXPECT_STREQ(Errmes, "src/vlqcom:251.wr_frame_rsp");
        }
    }
    EXPECT_EQ(waited(), GetParam().waited_after);
}

// A writes the header as a type 1 frame, then the pieces as type 2 with the final one as type 3;
// without pieces only the header goes out. F writes the header and leaves all its pieces at type
// 2, because more must follow. L ends the reply with type 3 and returns the state to "AF". A
// refused or failed call writes nothing and keeps the state: F without a piece gives -26 and not
// even the header.
INSTANTIATE_TEST_SUITE_P(
    Replies, Sequencing,
    ::testing::Values(
        SequenceCase{"AllWithoutPieces", {{u'A', {}, 0, frame(1, H)}}, "AF"},
        SequenceCase{"AllWithOnePiece", {{u'A', {"{}"}, 0, frame(1, H) + frame(3, "{}")}}, "AF"},
        SequenceCase{"AllWithThreePieces",
                     {{u'A', {"a", "b", "c"}, 0, frame(1, H) + frame(2, "a") + frame(2, "b") + frame(3, "c")}},
                     "AF"},
        SequenceCase{"ZeroBytePieceIsLengthOne",
                     {{u'A', {""}, 0, frame(1, H) + std::string("\0\0\0\1\3", 5)}},
                     "AF"},
        SequenceCase{"FirstNextLastWriteEveryPiece",
                     {{u'F', {"a", "b"}, 0, frame(1, H) + frame(2, "a") + frame(2, "b")},
                      {u'N', {"c"}, 0, frame(2, "c")},
                      {u'L', {"d", "e"}, 0, frame(2, "d") + frame(3, "e")}},
                     "AF"},
        SequenceCase{"FirstThenLast", {{u'F', {"a"}, 0, frame(1, H) + frame(2, "a")},
                                       {u'L', {"z"}, 0, frame(3, "z")}}, "AF"},
        SequenceCase{"FirstLeavesNextOrLast", {{u'F', {"a"}, 0, frame(1, H) + frame(2, "a")}}, "LN"},
        SequenceCase{"NextFirstIsRefused", {{u'N', {"a"}, -167, ""}}, "AF"},
        SequenceCase{"LastFirstIsRefused", {{u'L', {"a"}, -167, ""}}, "AF"},
        SequenceCase{"AllAfterFirstIsRefused",
                     {{u'F', {"a"}, 0, frame(1, H) + frame(2, "a")}, {u'A', {"b"}, -167, ""}},
                     "LN"},
        SequenceCase{"UnknownOptionIsRefused", {{u'X', {"a"}, -167, ""}}, "AF"},
        SequenceCase{"FirstWithoutPieceWritesNothing", {{u'F', {}, -26, ""}}, "AF"},
        SequenceCase{"LastWithoutPieceKeepsState",
                     {{u'F', {"a"}, 0, frame(1, H) + frame(2, "a")}, {u'L', {}, -26, ""}},
                     "LN"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Link, EveryWriterNeedsTheFrontEndChannel) {
    // With Scomid at 0, the five writers below must return -88 before writing a byte or moving the
    // sequence. The error writers differ: they answer on standard output in that case.
    Scomid = 0;
    const char* pieces[] = {"x", nullptr};
    const int lengths[] = {1};
    // A writable array is needed, because wr_prolog_ok shortens the language text in place.
    char language[] = "fr-FR";
    const std::vector<std::pair<const char*, std::function<int()>>> writers = {
        {"wr_frame_rsp", [&] { return wr_frame_rsp("{}", 2, pieces, lengths, u'A'); }},
        {"wr_frame_rsp_frame", [&] { return wr_frame_rsp_frame(3, 1, "x"); }},
        {"wr_prolog_ok", [&] { return wr_prolog_ok(999, "c", language); }},
        {"wr_session_ok", [&] { return wr_session_ok(999); }},
        {"wr_del_session_ok", [&] { return wr_del_session_ok(); }},
    };
    for (const auto& [name, call] : writers) {
        raz_err();
        EXPECT_EQ(call(), -88) << name;
        EXPECT_STREQ(Errmes, "Function call forbidden in this context") << name;
    }
    EXPECT_EQ(available(peer_fd), "");
    EXPECT_EQ(waited(), "AF");
}

// The state may move only after a successful write. If F advanced it here, the caller could no
// longer start a reply with A or F although the peer had received nothing.
TEST_F(Link, FailedWriteKeepsTheStateAndIsTraced) {
    open_trace(tvl::log::GENERAL);
    close(peer_fd);
    // The number no longer belongs to this test and may be given to the next file opened, so it
    // must not be used or closed again.
    peer_fd = -1;
    const char* pieces[] = {"a", nullptr};
    const int lengths[] = {1};
    const int st = wr_frame_rsp("{}", 2, pieces, lengths, u'F');
    // Only the sign is checked, since the exact code depends on how the write fails; the trace
    // must then hold that same code.
    EXPECT_LT(st, 0);
    EXPECT_EQ(waited(), "AF");
    EXPECT_NE(trace_text().find("wr_frame_rsp error:" + std::to_string(st)), std::string::npos);
}

TEST_F(Link, SingleFrameWriterSkipsTheSequencing) {
    // In this state wr_frame_rsp would refuse A and F. The values are also in the opposite order
    // to the "LN" test of a real first part only by name: what matters is that they come back
    // unchanged.
    waited_opt[0] = u'L';
    waited_opt[1] = u'N';
    EXPECT_EQ(wr_frame_rsp_frame(3, 2, "ok"), 0);
    EXPECT_EQ(available(peer_fd), frame(3, "ok"));
    EXPECT_EQ(waited(), "LN");
}

TEST_F(Link, PrebuiltFrameIsWrittenUnchangedOnTheChannelOutput) {
    waited_opt[0] = u'L';
    waited_opt[1] = u'N';
    const std::string f = frame(3, "{\"a\":1}");
    EXPECT_EQ(wr_root_velquist(f.data(), static_cast<int>(f.size())), 0);
    EXPECT_EQ(available(peer_fd), f);
    EXPECT_EQ(waited(), "LN");
    // A frame head takes 5 bytes, 4 for the length and 1 for the type, so 4 bytes cannot be a
    // frame. The call gives -26 and writes nothing.
    EXPECT_EQ(wr_root_velquist(f.data(), 4), -26) << "shorter than a head";
    EXPECT_EQ(available(peer_fd), "");
}

// --- Replies ------------------------------------------------------------------------------------

TEST_F(Link, PrologReplyIsExact) {
    // The same length as a real challenge, which is 32 bytes in base64.
    const std::string challenge(44, 'Q');
    EXPECT_EQ(wr_prolog_ok(999, challenge.c_str(), nullptr), 0);
    // The reply carries the id as a JSON string but the process number as a JSON number. The
    // writer runs in this process, so getpid() gives the expected value. A null language leaves
    // out the "zqLan" member altogether.
    const std::string body = "{\"id\":\"999\",\"processId\":" + std::to_string(getpid()) +
                             ",\"auth\":{\"method\":\"ZQRSA\",\"challenge\":\"" + challenge + "\"}}";
    EXPECT_EQ(available(peer_fd),
              frame(1, "{\"status\":201,\"message\":\"Created\",\"location\":\"/$connections('999')\","
                       "\"content-type\":\"application/json\"}") +
                  frame(3, body));
}

TEST_F(Link, PrologReplyCarriesTheFirstFiveCharactersOfTheLanguage) {
    char language[] = "fr-FR-x";
    EXPECT_EQ(wr_prolog_ok(12, "ch", language), 0);
    EXPECT_STREQ(language, "fr-FR") << "the caller's text is cut in place";
    const std::string wire = available(peer_fd);
    // Only the last frame is searched for, as the language changes nothing in the header frame
    // that this test cares about. The frame's length field is still covered by the match.
    EXPECT_NE(wire.find(frame(3, "{\"id\":\"12\",\"processId\":" + std::to_string(getpid()) +
                                     ",\"auth\":{\"method\":\"ZQRSA\",\"challenge\":\"ch\"},"
                                     "\"zqLan\":\"fr-FR\"}")),
              std::string::npos)
        << wire;
}

TEST_F(Link, SessionAndDeletionRepliesAreExact) {
    // The trace must be open before the deletion reply is written, since its text is looked for at
    // the end.
    open_trace(tvl::log::GENERAL);
    EXPECT_EQ(wr_session_ok(999), 0);
    EXPECT_EQ(available(peer_fd),
              frame(1, "{\"status\":201,\"message\":\"Created\",\"location\":\"/$sessions('999')\","
                       "\"content-type\":\"application/json\"}") +
                  frame(3, "{\"id\":\"999\"}"));
    EXPECT_EQ(wr_del_session_ok(), 0);
    const std::string deletion = available(peer_fd);
    // The length field counts the type byte as well as the text: 37 bytes of JSON plus 1 is 38, or
    // 0x26. The empty last frame therefore has length 1. Explicit sizes are given because the
    // literals contain zero bytes, at which a plain conversion would stop.
    EXPECT_EQ(deletion, std::string("\0\0\0\x26\x01", 5) + "{\"status\":204,\"message\":\"No Content\"}" +
                            std::string("\0\0\0\1\3", 5));
    EXPECT_EQ(deletion.size(), 5u + 37u + 5u);
    EXPECT_NE(trace_text().find("Send Velquist end of session ack:{\"status\":204"), std::string::npos);
}

// --- Error replies ------------------------------------------------------------------------------

std::string diagnoses(const std::string& escaped) {
    // The text appears twice, in the message and at the start of the stack trace, and the caller
    // passes it already escaped for JSON. The uneven spaces after commas and colons are part of
    // the expected bytes.
    return "{\"$diagnoses\":[{\"$severity\":\"error\", \"$message\":\"ZQ engine error: " + escaped +
           "\", \"$stackTrace\": \"ZQ engine error: " + escaped + "\\n<empty stack>\"}]}";
}
// The context is the part of the content type taken from Qryctx; "connection" is what an empty
// Qryctx gives.
std::string error_head(int status, const char* reason, const char* context = "connection") {
    return "{\"status\":" + std::to_string(status) + ",\"message\":\"" + reason +
           "\",\"content-type\":\"application/json;vnd.orlimo.velquist.representation=" + context +
           ".$diagnoses\"}";
}

struct ErrorCase {
    const char* name;
    int status;
    const char* text;
    // Both frames, header and diagnoses, as one run of bytes.
    std::string wire;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ErrorReply : public Link, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorReply, IsWrittenOnTheChannelOutsideTheSequence) {
    const ErrorCase& c = GetParam();
    // Puts the sequence in the middle of a reply, where wr_frame_rsp would refuse a new header. An
    // error reply must still go out as a type 1 and a type 3 frame, and leave the state as it
    // found it.
    waited_opt[0] = u'L';
    waited_opt[1] = u'N';
    EXPECT_EQ(wr_session_err(c.status, c.text), 0);
    EXPECT_EQ(available(peer_fd), c.wire);
    EXPECT_EQ(wr_prolog_err(c.status, c.text), 0);
    EXPECT_EQ(available(peer_fd), c.wire) << "both error writers answer alike";
    EXPECT_EQ(waited(), "LN");
}

// A quote gets one backslash in each of the two places where the text appears. An empty or null
// text gives an empty type 3 frame in place of the diagnoses, so the reply is still ended. A
// negative internal code such as -26 is not an HTTP status and is sent as 500.
INSTANTIATE_TEST_SUITE_P(
    Replies, ErrorReply,
    ::testing::Values(
        ErrorCase{"InvalidIdentifier", 400, "Invalid Application Identifier",
                  frame(1, error_head(400, "Bad Request")) +
                      frame(3, diagnoses("Invalid Application Identifier"))},
        ErrorCase{"Inconsistent", 400, "Inconsistant data",
                  frame(1, error_head(400, "Bad Request")) + frame(3, diagnoses("Inconsistant data"))},
        ErrorCase{"QuoteIsEscapedTwice", 401, "say \"no\"",
                  frame(1, error_head(401, "Unauthorized")) + frame(3, diagnoses("say \\\"no\\\""))},
        ErrorCase{"EmptyTextGivesEmptyLastPart", 500, "",
                  frame(1, error_head(500, "Internal Server Error")) + frame(3, "")},
        ErrorCase{"NullTextGivesEmptyLastPart", 500, nullptr,
                  frame(1, error_head(500, "Internal Server Error")) + frame(3, "")},
        ErrorCase{"NegativeCodeIsSentAs500", -26, "Internal error",
                  frame(1, error_head(500, "Internal Server Error")) +
                      frame(3, diagnoses("Internal error"))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Link, ErrorReplyNamesTheQueryRepresentation) {
    // Left set on purpose: SetUp clears it before the next test of this fixture.
    strcpy(Qryctx, "zq.erp.orders");
    EXPECT_EQ(wr_session_err(400, "x"), 0);
    EXPECT_EQ(available(peer_fd),
              frame(1, error_head(400, "Bad Request", "zq.erp.orders")) + frame(3, diagnoses("x")));
}

TEST_F(Link, LongErrorTextIsCutAtAnEscapeAndStaysValidJson) {
    const std::string text(600, '"');  // escapes to 1,200 bytes
    EXPECT_EQ(wr_session_err(400, text.c_str()), 0);
    const std::string wire = available(peer_fd);
    const std::string head = frame(1, error_head(400, "Bad Request"));
    ASSERT_EQ(wire.compare(0, head.size(), head), 0);
    // Skips the header frame and the 5-byte head of the last frame, leaving the JSON text alone.
    const std::string body = wire.substr(head.size() + 5);
    const auto doc = nlohmann::json::parse(body);  // throws when an escape was cut
    const std::string message = doc["$diagnoses"][0]["$message"];
    const std::string stack = doc["$diagnoses"][0]["$stackTrace"];
    // The 600 quotes are cut to 255, which take 510 bytes once escaped. Cutting between a
    // backslash and its quote would leave an escape open and make the document unreadable.
    EXPECT_EQ(message, "ZQ engine error: " + std::string(255, '"'));
    EXPECT_EQ(stack, message + "\n<empty stack>");
}

// A child process is used so that standard output can be replaced and Scomid set to 0 without
// touching the test program's own output or state.
TEST(ErrorReplyWithoutChannel, GoesToStandardOutput) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(p[1], 1);
        Scomid = 0;
        // _exit skips the flushing of stdio buffers, so the reply reaches the pipe only if the
        // writer itself has pushed it out.
        _exit(wr_prolog_err(400, "Inconsistant data") == 0 ? 0 : 1);
    }
    // While the parent keeps a write end open, the pipe can never report its end.
    close(p[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(available(p[0]),
              frame(1, error_head(400, "Bad Request")) + frame(3, diagnoses("Inconsistant data")));
    close(p[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// --- Challenge ----------------------------------------------------------------------------------

TEST(Challenge, IsBase64OfThirtyTwoRandomBytes) {
    char challenge[VLQ_CHALLENGE_SIZE];
    ASSERT_EQ(gen_challenge(challenge, sizeof challenge), 0);
    // 32 bytes make 10 groups of 3 and 2 bytes over, so base64 gives 11 groups of 4 characters, 44
    // in all. The last one is a single "=", which leaves 43 from the alphabet.
    ASSERT_EQ(strlen(challenge), 44u);
    EXPECT_EQ(strspn(challenge, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"), 43u);
    EXPECT_EQ(challenge[43], '=');
    unsigned char bytes[64];
    EXPECT_EQ(decode64(bytes, challenge, sizeof bytes), 32);

    // Too small for 44 characters and their terminator: the function must fail instead of
    // returning a shortened challenge.
    char small[20];
    EXPECT_LT(gen_challenge(small, sizeof small), 0);
}

// Both children start as copies of the same parent. A generator whose state was simply inherited
// would give them the same challenge, and a signature for one session would then fit another.
TEST(Challenge, DiffersBetweenProcesses) {
    std::vector<std::string> seen;
    for (int i = 0; i < 2; ++i) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Starting empty keeps strlen defined when generation fails; the length check in the
            // exit status then reports the failure.
            char challenge[VLQ_CHALLENGE_SIZE] = "";
            const int st = gen_challenge(challenge, sizeof challenge);
            const ssize_t n = write(p[1], challenge, strlen(challenge));
            _exit(st == 0 && n == 44 ? 0 : 1);
        }
        close(p[1]);
        int status = 0;
        waitpid(child, &status, 0);
        seen.push_back(available(p[0]));
        close(p[0]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(seen[0].size(), 44u);
    EXPECT_NE(seen[0], seen[1]);
}

// Run in a process of its own by the test below, with a cryptography configuration whose random
// generator cannot be made.
TEST(Challenge, NoRandomSourceProbe) {
    // In a normal run the random source works and the checks below would fail, so the test is
    // skipped unless the parent has set the variable.
    if (getenv("VLQ_RANDOM_PROBE") == nullptr) GTEST_SKIP() << "run by FailsWithoutRandomSource";
    char challenge[VLQ_CHALLENGE_SIZE] = "";
    EXPECT_EQ(gen_challenge(challenge, sizeof challenge), -26);
    EXPECT_STREQ(Errmes, "gen_challenge: no random source");
    // A failure must leave no partial challenge in the buffer.
    EXPECT_STREQ(challenge, "");
}

TEST(Challenge, FailsWithoutRandomSource) {
    tvltest::TempRoot root;
    const fs::path config = root.path() / "norandom.cnf";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the child reads it.
    std::ofstream(config) << "openssl_conf = init\n[init]\nrandom = random_sect\n"
                             "[random_sect]\nrandom = NO-SUCH-DRBG\n";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // OpenSSL reads its configuration when it is initialised, which may already have happened
        // in this process. Setting the variable in a forked copy alone would then change nothing;
        // the new program started by execl initialises the library afresh and inherits both
        // variables.
        setenv("OPENSSL_CONF", config.c_str(), 1);
        setenv("VLQ_RANDOM_PROBE", "1", 1);
        // Hides the nested test report, which would otherwise mix with that of the outer run.
        const int out = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        execl("/proc/self/exe", "probe", "--gtest_filter=Challenge.NoRandomSourceProbe", nullptr);
        // Reached only when execl fails, and tells that apart from a failed test.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// --- Signature check ----------------------------------------------------------------------------

void run(const std::string& command) {
    // A failed command is a fatal failure of this helper only, so its caller goes on to the next
    // command.
    ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
}

// Key pairs made once per test program with the openssl command.
class Signature : public ::testing::Test {
protected:
    // GoogleTest calls this once for each test suite built on this fixture, the derived ones
    // included. Each such suite thus works with its own key pairs, and the matching teardown
    // removes them before the next suite starts.
    static void SetUpTestSuite() {
        char templ[] = "/tmp/vlqkeys.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        keys = templ;
        run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + key("rsa.key"));
        run("openssl pkey -in " + key("rsa.key") + " -pubout -out " + key("rsa.pem"));
        // A valid key of the wrong kind, to show that the key type is checked and not just the
        // file format.
        run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + key("ec.key"));
        run("openssl pkey -in " + key("ec.key") + " -pubout -out " + key("ec.pem"));
    }
    static void TearDownTestSuite() { fs::remove_all(keys); }
    static std::string key(const char* name) { return (keys / name).string(); }

    void SetUp() override {
        raz_err();
        ASSERT_EQ(selad(nullptr), 0);
        fs::create_directories(root.path() / "keys");
    }
    // Places a public key file under the installation root.
    void install(const char* from, const fs::path& relative) {
        fs::create_directories((root.path() / relative).parent_path());
        fs::copy_file(keys / from, root.path() / relative, fs::copy_options::overwrite_existing);
    }
    // base64 of the signature of content by the private key.
    static std::string sign(const std::string& content, const char* private_key = "rsa.key") {
        // Both file names are fixed, so a later call overwrites the files of an earlier one; the
        // signature is returned as text and does not depend on them.
        const fs::path data = keys / "content.bin", signature = keys / "signature.bin";
        std::ofstream(data, std::ios::binary) << content;
        run("openssl dgst -sha256 -sign " + key(private_key) + " -out " + signature.string() + " " +
            data.string());
        const std::string raw = tvltest::read_file(signature);
        // Base64 turns 3 bytes into 4, so twice the size plus 8 leaves ample room. The string is
        // cut to the returned length afterwards.
        std::string out(raw.size() * 2 + 8, '\0');
        const int n = encode64(out.data(), static_cast<int>(out.size()), raw.data(),
                               static_cast<int>(raw.size()));
        out.resize(static_cast<size_t>(n));
        return out;
    }
    static std::string signed_content(const std::string& user, const std::string& challenge) {
        // The zero byte separates the two parts; without it "ab" with "c" and "a" with "bc" would
        // give the same bytes. It is added as a one-character string because the literal "\0"
        // would count as empty. For "alice" and a 44-character challenge the content is 50 bytes.
        return user + std::string(1, '\0') + challenge;
    }

    // Static, because the suite-level setup runs before any test object exists.
    static inline fs::path keys;
    tvltest::TempRoot root;
};

const std::string CHALLENGE = "q7Vn0mZl2k7c1e4H8yR3pX6aB9dF0gJ2kL5nP8sU1wY=";

struct VerifyCase {
    const char* name;
    const char* method;
    const char* pubkey;
    int expected;        // result
    const char* detail;  // recorded detail text
    int http;            // verify_reply_status on failure
    // Most rows use the RSA key; the elliptic curve row names its own key so that the signature
    // really matches the installed public key.
    const char* signer = "rsa.key";  // private key that made the signature
};
void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class VerifyTable : public Signature, public ::testing::WithParamInterface<VerifyCase> {
protected:
    void SetUp() override {
        // The base setup clears the error state and creates the keys folder that the files below
        // go into.
        Signature::SetUp();
        install("rsa.pem", "keys/test.pem");
        install("ec.pem", "keys/eckey.pem");
        std::ofstream(root.path() / "keys/bad.pem") << "not a key\n";
        // Valid keys that only a name leaving "!keys" could reach.
        install("rsa.pem", "other/evil.pem");
        install("rsa.pem", "a/b.pem");
        install("rsa.pem", "keys/.hidden.pem");
        install("rsa.pem", "sub/keys/test.pem");
        // A relative path would be taken from the working directory: make it one where
        // "../other/evil.pem" exists.
        saved_cwd = fs::current_path();
        fs::current_path(root.path() / "keys");
    }
    // The working directory belongs to the whole process, and the temporary root goes away after
    // the test, so later tests must not be left standing in it.
    void TearDown() override { fs::current_path(saved_cwd); }

    fs::path saved_cwd;
};

TEST_P(VerifyTable, RecordsTheErrorOfTheStepThatFailed) {
    const VerifyCase& c = GetParam();
    // The signature is correct in each row, so a failure comes from the method or the key and not
    // from the signed content.
    const std::string signature = sign(signed_content("alice", CHALLENGE), c.signer);
    EXPECT_EQ(verify_signature(signature.c_str(), c.method, c.pubkey, "alice", CHALLENGE.c_str()),
              c.expected);
    if (c.expected == 0) {
        // A success must not leave an error behind; the setup cleared it, so a value here would
        // come from this call.
        EXPECT_EQ(Errtvl, 0);
        return;
    }
    // The recorded error number is the returned code with its sign changed: -161 is stored as 161.
    EXPECT_EQ(Errtvl, -c.expected);
    EXPECT_STREQ(Errmes, c.detail);
    EXPECT_EQ(verify_reply_status(), c.http);
}

// The method is compared with case, so "zqrsa" is unknown. Names with a slash, a leading dot, "@",
// "%" or an inner dot get the same "Unable to find" answer as a missing key, even where a matching
// file was placed. The reply status is 401 for these, but 500 when the key file exists and cannot
// be read as a public key, since the peer did nothing wrong.
INSTANTIATE_TEST_SUITE_P(
    Keys, VerifyTable,
    ::testing::Values(
        VerifyCase{"Valid", "ZQRSA", "test", 0, "", 0},
        VerifyCase{"EmptyMethod", "", "test", -26, "Unknown authentication method ", 401},
        VerifyCase{"OtherMethod", "zqrsa", "test", -26, "Unknown authentication method zqrsa", 401},
        VerifyCase{"NoSuchKey", "ZQRSA", "test2", -26, "Unable to find test2.pem", 401},
        VerifyCase{"ParentDirectory", "ZQRSA", "../other/evil", -26, "Unable to find ../other/evil.pem", 401},
        VerifyCase{"SubDirectory", "ZQRSA", "a/b", -26, "Unable to find a/b.pem", 401},
        VerifyCase{"HostPart", "ZQRSA", "x@y", -26, "Unable to find x@y.pem", 401},
        VerifyCase{"Hidden", "ZQRSA", ".hidden", -26, "Unable to find .hidden.pem", 401},
        VerifyCase{"DottedNameNamesAFolder", "ZQRSA", "sub.test", -26, "Unable to find sub.test.pem", 401},
        VerifyCase{"VolumeOrSuffix", "ZQRSA", "k%test$x", -26, "Unable to find k%test$x.pem", 401},
        VerifyCase{"EllipticCurveKey", "ZQRSA", "eckey", -161, "Authentication error", 401, "ec.key"},
        VerifyCase{"NotAPublicKey", "ZQRSA", "bad", -26, "Unable to read bad.pem", 500}),
    [](const auto& info) { return std::string(info.param.name); });

struct SignedCase {
    const char* name;
    // The bytes really signed, which may differ from what the verifier builds out of the user and
    // the challenge.
    std::string content;  // what the peer signed
    bool flip;            // one byte of the signature flipped
    const char* user;
    int expected;
};
void PrintTo(const SignedCase& c, std::ostream* os) { *os << c.name; }

class SignedContent : public Signature, public ::testing::WithParamInterface<SignedCase> {};

TEST_P(SignedContent, OnlyTheWholeUserZeroChallengeVerifies) {
    const SignedCase& c = GetParam();
    install("rsa.pem", "keys/test.pem");
    std::string signature = sign(c.content);
    if (c.flip) {
        // A 2048-bit RSA signature is 256 bytes, so this has room to spare; in base64 it is 344
        // characters, well within the text buffer.
        unsigned char raw[512];
        const int n = decode64(raw, signature.c_str(), sizeof raw);
        // Makes sure that the byte changed next is part of the signature.
        ASSERT_GT(n, 100);
        raw[100] ^= 0x01;
        char text[1024];
        ASSERT_GT(encode64(text, sizeof text, raw, n), 0);
        signature = text;
    }
    // Clears what the decoding and encoding above may have recorded, so the checks below see only
    // the verification.
    raz_err();
    EXPECT_EQ(verify_signature(signature.c_str(), "ZQRSA", "test", c.user, CHALLENGE.c_str()), c.expected);
    if (c.expected == -161) {
        EXPECT_EQ(Errtvl, 161);
        EXPECT_STREQ(Errmes, "Authentication error");
        EXPECT_EQ(verify_reply_status(), 401);
    }
}

// With the zero byte and the challenge this makes 980 + 1 + 44 = 1,025 bytes. The first 1,023 of
// them stop two characters short of the challenge's end. The names are kept at namespace scope
// because the cases hold only pointers to their text.
const std::string LONG_USER(980, 'u');
const std::string VERY_LONG_USER(1030, 'v');

// Each rejected row signs content that differs from user, zero byte and challenge: a missing
// separator, one byte too many, another user or another challenge. They give the same -161, so the
// answer does not tell which part was wrong.
INSTANTIATE_TEST_SUITE_P(
    Content, SignedContent,
    ::testing::Values(
        SignedCase{"Valid", "alice" + std::string(1, '\0') + CHALLENGE, false, "alice", 0},
        SignedCase{"FlippedByte", "alice" + std::string(1, '\0') + CHALLENGE, true, "alice", -161},
        SignedCase{"WithoutZeroByte", "alice" + CHALLENGE, false, "alice", -161},
        SignedCase{"WithChallengeTerminator", "alice" + std::string(1, '\0') + CHALLENGE + std::string(1, '\0'),
                   false, "alice", -161},
        SignedCase{"OtherUser", "bob" + std::string(1, '\0') + CHALLENGE, false, "alice", -161},
        // A long user name keeps the whole challenge in the signed bytes: a signature of the
        // first 1,024 bytes alone (which no longer hold the challenge) is refused.
        SignedCase{"LongUserWholeChallenge", LONG_USER + std::string(1, '\0') + CHALLENGE, false,
                   LONG_USER.c_str(), 0},
        SignedCase{"LongUserCutContent", (LONG_USER + std::string(1, '\0') + CHALLENGE).substr(0, 1023),
                   false, LONG_USER.c_str(), -161},
        // Past 1,023 bytes of user name a cut content would hold no challenge at all and a
        // signature could be replayed against any challenge.
        SignedCase{"VeryLongUserWithoutChallenge", VERY_LONG_USER.substr(0, 1023), false,
                   VERY_LONG_USER.c_str(), -161},
        SignedCase{"LongUserOtherChallenge",
                   LONG_USER + std::string(1, '\0') + std::string(44, 'A'), false, LONG_USER.c_str(),
                   -161}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Signature, SignatureThatIsNotBase64IsRefused) {
    install("rsa.pem", "keys/test.pem");
    // The "*" is outside the base64 alphabet. The call stops at decoding with -26 and its own
    // text, unlike the -161 of a well-formed signature that does not match, yet the peer still
    // gets 401.
    EXPECT_EQ(verify_signature("not*base64", "ZQRSA", "test", "alice", CHALLENGE.c_str()), -26);
    EXPECT_STREQ(Errmes, "Bad string Base64");
    EXPECT_EQ(verify_reply_status(), 401);
}

TEST_F(Signature, TracesTheStepsAndTheLibraryVersions) {
    install("rsa.pem", "keys/test.pem");
    ASSERT_GT(tvl::log::open("sigtrace", tvl::log::WEB | tvl::log::GENERAL, "sig", 0, ""), 0);
    const std::string good = sign(signed_content("alice", CHALLENGE));
    EXPECT_EQ(verify_signature(good.c_str(), "ZQRSA", "test", "alice", CHALLENGE.c_str()), 0);
    // The signature was made for another user, so this call fails in the last step and produces
    // the OpenSSL error line looked for below.
    EXPECT_EQ(verify_signature(good.c_str(), "ZQRSA", "test", "mallory", CHALLENGE.c_str()), -161);
    tvl::log::close();
    const std::string text = tvltest::read_file(root.tmp() / "sigtrace.tra");
    // Version lines are matched only up to their label, because the values depend on the installed
    // library. The search proves that each line is present, not the order they come in.
    for (const char* line :
         {"<channel 512>OPENSSL >\n", "<channel 512>\tVERSION > ", "<channel 512>\tCFLAGS > ",
          "<channel 512>\tBUILT_ON > ", "<channel 512>\tPLATFORM > ", "<channel 512>\tDIR > ",
          "<channel 512>\tENGINES_DIR > ", "<channel 512>\tVERSION_STRING > ",
          "<channel 512>\tFULL_VERSION_STRING > ", "<channel 512>\tMODULES_DIR > ",
          "<channel 512>\tCPU_INFO > ", "<channel 16>[ verify step 1 ] : [RSA Authentication, init]\n",
          "<channel 16>[ verify step 2 ] : [RSA Authentication, open key]\n",
          "<channel 16>[ verify step 3 ] : [RSA Authentication, read key]\n",
          "<channel 16>[ verify step 4 ] : [RSA Authentication, verify]\n",
          "<channel 16>[ verify step 4 ] : [error:"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " missing in:\n" << text;
}

// The OpenSSL error queue belongs to the thread and outlives the call that filled it. An entry
// left there because tracing is off could later be taken for the error of an unrelated operation.
TEST(SslError, IsTakenOffTheQueueEvenWithoutTrace) {
    ERR_clear_error();
    ERR_raise(ERR_LIB_PEM, PEM_R_NO_START_LINE);
    ASSERT_NE(ERR_peek_error(), 0u);
    ASSERT_FALSE(tvl::log::enabled(tvl::log::WEB));
    trace_ssl_error(3);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
