// Vlqsend and Vlqrecv in treatments run by tvlrun, whose web front-end link is one end of a
// socket pair (--front-end-fd): the test plays the front-end on the other end, reading the
// reply frames byte for byte and writing the REST requests.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "interp/tvlrun_case.h"
#include "support/bytes.h"
#include "support/front_end_channel.h"

// GoogleTest reports a parameterized suite that has no instantiation as a failure; this line
// exempts Run, for which no cases are supplied here.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);

namespace {

using tvltest::frame;
using tvlrun_case::NO_STACK;

// The reply class and the request class.
const char* const REPLY =
    "INTEGER STAT\nCLBFILE URL\nCLBFILE CONTTYPE\nCLBFILE DATA\nCLBFILE HEADERCOD(0)(3)\n"
    "CLBFILE HEADERVAL(0)(3)\n%%\nMETHOD Constructor\nEND\n";
// The two request classes that follow each differ from this one in a single member, so an error a
// test gets from them can be put down to that member.
const char* const REQUEST =
    "CLBFILE VERB\nCLBFILE PREFIX\nCLBFILE ENTITIES(0)(4)\nCLBFILE PARAMCOD(0)(4)\nCLBFILE PARAMVAL(0)(4)\n"
    "CLBFILE HEADERCOD(0)(4)\nCLBFILE HEADERVAL(0)(4)\nBLBFILE JSON\n%%\nMETHOD Constructor\nEND\n";
// The request class without ENTITIES, and with a clob JSON.
const char* const NO_ENTITIES =
    "CLBFILE VERB\nCLBFILE PREFIX\nCLBFILE PARAMCOD(0)(4)\nCLBFILE PARAMVAL(0)(4)\n"
    "CLBFILE HEADERCOD(0)(4)\nCLBFILE HEADERVAL(0)(4)\nBLBFILE JSON\n%%\nMETHOD Constructor\nEND\n";
const char* const CLOB_JSON =
    "CLBFILE VERB\nCLBFILE PREFIX\nCLBFILE ENTITIES(0)(4)\nCLBFILE PARAMCOD(0)(4)\nCLBFILE PARAMVAL(0)(4)\n"
    "CLBFILE HEADERCOD(0)(4)\nCLBFILE HEADERVAL(0)(4)\nCLBFILE JSON\n%%\nMETHOD Constructor\nEND\n";

// Each test gets its own folder tree and its own socket pair. link_ is the end whose number is
// handed to tvlrun, peer_ the end the test reads and writes.
class Http : public ::testing::Test {
protected:
    void SetUp() override {
        tvlrun_case::lay_out(root_.path());
        for (const auto& [name, text] : {std::pair{"RP", REPLY}, std::pair{"RQ", REQUEST},
                                         std::pair{"RN", NO_ENTITIES}, std::pair{"RC", CLOB_JSON}}) {
            // The four classes are compiled before any treatment runs, because the treatments name
            // them in Using and NewInstance.
            const tvltest::Output made = tvlrun_case::compile_class(root_.path(), name, text);
            ASSERT_EQ(made.out, "status 0\n") << name << made.err;
        }
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        link_ = pair[0];
        peer_ = pair[1];
    }
    // GoogleTest calls this even after a failed assertion in SetUp; the descriptors are then still
    // -1, and close merely returns an error.
    void TearDown() override {
        close(link_);
        close(peer_);
    }

    // Runs the treatment with the link (or without one), printing the variables.
    tvltest::Output run(const std::string& source, const std::string& prints = "",
                        bool linked = true) {
        // The stream is a temporary, closed at the end of this statement, so the source is
        // complete on disk before tvlrun compiles it. A second run in the same test replaces MAIN.
        std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << source;
        std::string options = "--folder DEMO --compile MAIN --run MAIN " + prints;
        // The number means something to tvlrun only because the socket is inherited: the pair is
        // created without the close-on-exec flag.
        if (linked) options += " --front-end-fd " + std::to_string(link_);
        return tvltest::run_shell(tvlrun_case::command(root_.path(), 'S', options),
                                  root_.path() / "stderr");
    }
    // The test keeps link_ open as well, so peer_ never reaches end of file after a run; the read
    // has to settle for what has arrived.
    std::string sent() { return tvltest::chars::available(peer_); }

    tvltest::TempRoot root_;
    int link_ = -1, peer_ = -1;
};

// The status has to be a string literal, since it is joined to its neighbours by literal
// concatenation.
#define REPLY_OF(status) \
    "Instance R Using RP\nR = NewInstance RP\nR.STAT = " status "\nR.DATA = '{}'\n"

const char* const OK_HEAD =
    R"({"status":200,"message":"OK","location":"","content-type":"application/json"})";

TEST_F(Http, WholeReplyByteForByte) {
    const tvltest::Output r = run(REPLY_OF("200") "Vlqsend R\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // The four length bytes, high byte first, count the kind byte and the payload: the head has 77
    // bytes, so 78 or 0x4E, and the body "{}" gives 3. The explicit sizes 5 and 7 keep the leading
    // zero bytes, at which a plain C string would end.
    EXPECT_EQ(sent(), std::string("\0\0\0\x4E\x01", 5) + OK_HEAD + std::string("\0\0\0\x03\x03{}", 7));
}

TEST_F(Http, ExtraHeadPairAndStatusWithoutPhrase) {
    // Only pair 1 is filled; pair 0, left unset, adds nothing to the head.
    tvltest::Output r = run(REPLY_OF("201") "R.HEADERCOD(1) = 'X-A'\nR.HEADERVAL(1) = 'v'\n"
                                             "Vlqsend R\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sent(), frame(1, R"({"status":201,"message":"Created","location":"",)"
                               R"("content-type":"application/json","X-A":"v"})") +
                          frame(3, "{}"));
    r = run(REPLY_OF("451") "Vlqsend R\n");
    EXPECT_EQ(r.status, 50) << r.err;
    EXPECT_EQ(r.err.rfind("ERROR 50 STAT = 451 : Domain error", 0), 0u) << r.err;
    // The refusal comes before any frame is written. The check relies on the earlier sent() having
    // consumed the first run's bytes.
    EXPECT_EQ(sent(), "");
}

TEST_F(Http, ReplyInPartsAndOutOfSequence) {
    tvltest::Output r = run(REPLY_OF("200") "Vlqsend R First\nVlqsend R Next\nVlqsend R Next\n"
                                             "Vlqsend R Last\nVlqsend R\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // First gives the head and a part of kind 2, each Next another kind 2, and Last the closing
    // kind 3. The plain Vlqsend then makes a whole new reply, kinds 1 and 3.
    EXPECT_EQ(sent(), frame(1, OK_HEAD) + frame(2, "{}") + frame(2, "{}") + frame(2, "{}") +
                          frame(3, "{}") + frame(1, OK_HEAD) + frame(3, "{}"));
    // Next with no First before it in the same run is refused, and nothing reaches the link.
    r = run(REPLY_OF("200") "Vlqsend R Next\n");
    EXPECT_EQ(r.status, 167) << r.err;
    EXPECT_EQ(sent(), "");
}

TEST_F(Http, WithoutTheLink) {
    const tvltest::Output r = run(REPLY_OF("200") "Vlqsend R\n", "", false);
    EXPECT_EQ(r.status, 88) << r.err;
    EXPECT_EQ(r.err.rfind("ERROR 88 Function call forbidden in this context", 0), 0u) << r.err;
}

TEST_F(Http, NullReplyReference) {
    // R is declared but never given an instance.
    const tvltest::Output r = run("Instance R Using RP\nVlqsend R\n");
    EXPECT_EQ(r.status, 133) << r.err;
    EXPECT_EQ(r.err.rfind("ERROR 133 R : Null or invalid reference", 0), 0u) << r.err;
}

TEST_F(Http, ReceivesARequestIntoTheInstance) {
    // The request is written before tvlrun starts and waits in the socket buffer, so the test
    // needs no second thread.
    ASSERT_TRUE(tvltest::put(
        peer_, tvltest::text_bytes(frame(1, R"({"method":"POST","url":"/a/b/c/d/e1/e2?k=v","h":"x"})") +
                                   frame(3, R"({"a":1})"))));
    const tvltest::Output r =
        run("Instance Q Using RQ\nClbfile V, P, E, K, W, H, G\nInteger N\nQ = NewInstance RQ\n"
            "Vlqrecv Q\nV = Q.VERB\nP = Q.PREFIX\nE = Q.ENTITIES(1)\nK = Q.PARAMCOD(0)\n"
            "W = Q.PARAMVAL(0)\nH = Q.HEADERCOD(0)\nG = Q.HEADERVAL(0)\nN = Len(Q.JSON)\n",
            "--print V --print P --print E --print K --print W --print H --print G --print N");
    ASSERT_EQ(r.status, 0) << r.err;
    // The first four path segments form PREFIX and the rest go to ENTITIES from index 0, so e2 is
    // at index 1. N is 7, the byte length of {"a":1}.
    EXPECT_EQ(r.out, "V=POST\nP=/a/b/c/d\nE=e2\nK=k\nW=v\nH=h\nG=x\nN=7\n");
}

TEST_F(Http, RequestClassWithoutAMember) {
    // The request has no url, hence no entities to store, yet the class must still have the
    // member.
    ASSERT_TRUE(tvltest::put(peer_, tvltest::text_bytes(frame(1, R"({"method":"GET"})") +
                                                        frame(3, ""))));
    const tvltest::Output r = run("Instance Q Using RN\nQ = NewInstance RN\nVlqrecv Q\n");
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_EQ(r.err.rfind("ERROR 6 ENTITIES", 0), 0u) << r.err;
}

// A clob JSON member passes the binding and is refused when a body comes.
TEST_F(Http, ClobBodyMemberIsRefusedWithTheBody) {
    ASSERT_TRUE(tvltest::put(peer_, tvltest::text_bytes(frame(1, R"({"method":"GET"})") +
                                                        frame(3, "{}"))));
    const tvltest::Output r = run("Instance Q Using RC\nQ = NewInstance RC\nVlqrecv Q\n");
    EXPECT_EQ(r.status, 10) << r.err;
    EXPECT_EQ(r.err.rfind("ERROR 10 JSON", 0), 0u) << r.err;
}

}  // namespace
