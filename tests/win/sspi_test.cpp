/*
 * Tests the Kerberos client handshake and its helpers against an imitation of the Windows API and
 * a scripted server on a real connection. The fixture resets the fake, installs it as the Windows
 * layer, selects security mode 2 and obtains outbound credentials; teardown undoes this in
 * reverse. Handshake tests hand a list of expected client frames and server answers to a peer, run
 * krbcon over it, then compare the result, the recorded error and the handles still open. Further
 * tests cover error texts, principal names, and the failure and release of credentials.
 */
#include "win/sspi.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

#include "comm/channel.h"
#include "comm/kerberos.h"
#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/signal.h"
#include "server/sigtvl.h"
#include "win/krb_frames.h"
#include "win/register.h"
#include "win/scripted_peer.h"
#include "win/winapi.h"
#include "win/winapi_fake.h"

namespace {

namespace fake = tvltest::winfake;
using tvltest::Bytes;
using tvltest::peer_step;
using tvltest::ScriptedPeer;
using namespace tvl::win;

// Channel number shared by the tests; i_tcom has to hand this same number back, which handshake
// checks.
constexpr int IDS = 5;

using tvltest::b;

// First frame expected from the client. CONTINUE_EMPTY below serves in both directions: as the
// client's frame and as the server's answer to it.
const Bytes REQUEST = tvltest::CLIENT_TOKEN;
const Bytes CONTINUE_EMPTY = tvltest::TOKEN_STATUS;
// Read as one big-endian status word this is 0x2000, the value kr_sst returns in
// LongServerTextKeepsTheChannelInStep.
const Bytes ACCEPTED = b({0x00, 0x00, 0x20, 0x00});
const Bytes SERVER_REPLY = tvltest::SERVER_TOKEN;

// The Windows layer installed over the fake, with outbound credentials as `mainsf -k` gets them.
class WindowsLayer : public ::testing::Test {
protected:
    // The order matters: the fake is emptied and registered, and Secmod set, before krbini asks
    // for credentials. They are therefore the one handle open when a test body starts.
    void SetUp() override {
        raz_err();
        ASSERT_EQ(ini_malloc(8192), 0);
        ASSERT_EQ(inicom("testhost"), 0);
        fake::reset();
        register_windows_operations(fake::api());
        Secmod = 2;
        ASSERT_EQ(::krbini(), 0);
    }
    // libcrd(0) has to run while Secmod is still 2 and the operations are still set: in mode 1 it
    // returns 0 and leaves the credentials open.
    void TearDown() override {
        ::libcrd(0);
        set_kerberos_ops(nullptr);
        Secmod = 1;
        raz_err();
    }
    // Runs krbcon on a channel over the peer's connection; the connection set-up's
    // libctx(0) follows, as serverKerberos does it.
    int handshake(ScriptedPeer& peer) {
        // The peer has a single socket, so it is passed for all four descriptors of the channel.
        // The krbcon result is saved before libctx(0), whose own outcome does not reach the
        // caller.
        const uint32_t group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "krbtest");
        EXPECT_EQ(i_tcom(IDS, nullptr, group, COM_PIPE, peer.fd(), peer.fd(), peer.fd(),
                         peer.fd(), 8, nullptr),
                  IDS);
        const int st = ::krbcon(IDS, "HOST/srv1.example.test");
        ::libctx(0);
        return st;
    }
    // Only the credentials are left, and nothing was closed twice.
    void expect_balanced() {
        // The credentials from SetUp must be the sole entry: a leftover "context" or "buffer"
        // would make the list longer, while a release under the wrong kind or done twice shows up
        // in double_closes.
        EXPECT_EQ(fake::open_handles(), std::vector<std::string>{"credentials"});
        EXPECT_TRUE(fake::fake().double_closes.empty());
    }
};

// One scripted conversation and its outcome. In the table a failing result is the negated error
// code, for example -95 with code 95.
struct handshake_case {
    const char* name;
    std::vector<peer_step> steps;
    int result;
    int code;          // the recorded error, 0 when none
    const char* text;  // its detail; null: the channel layer's own
};

// Combines the fixture with a table row, so SetUp and TearDown run afresh for each row.
class KrbconAgainstServer : public WindowsLayer,
                            public ::testing::WithParamInterface<handshake_case> {};

// Errors are compared before the channel is freed and the peer finished, so that neither step can
// disturb Errtvl or Errmes first.
TEST_P(KrbconAgainstServer, AnswersAsTheServerSays) {
    const handshake_case& c = GetParam();
    ScriptedPeer peer(c.steps);
    ASSERT_GE(peer.fd(), 0);
    EXPECT_EQ(handshake(peer), c.result);
    EXPECT_EQ(Errtvl, c.code);
    if (c.text != nullptr) {
        EXPECT_STREQ(Errmes, c.text);
    }
    freecms(IDS);
    EXPECT_EQ(peer.finish(), 0);
    expect_balanced();
    EXPECT_EQ(tvg_if(0), 0);
}

// 2000 is 0x07D0, the length bytes written in the frame that carries this text.
const Bytes LONG_TEXT(2000, 'x');

// An error frame holds a two-byte code, 0x1000, a two-byte length and the text: 00 5F 10 00 00 05
// "oops!" gives code 95 with five characters, and a zero code is recorded as 94. Token frames have
// a four-byte length instead, so 00 00 00 06 precedes "AP-REP". The length 0x7FFFFFFF is refused
// with 26 although no token bytes follow it.
INSTANTIATE_TEST_SUITE_P(
    Cases, KrbconAgainstServer,
    ::testing::Values(
        handshake_case{"accepted", {{REQUEST, ACCEPTED}}, 0, 0, ""},
        handshake_case{"mutual",
                       {{REQUEST, SERVER_REPLY}, {CONTINUE_EMPTY, CONTINUE_EMPTY}},
                       0, 0, ""},
        handshake_case{"server_needs_another_step",
                       {{REQUEST, b({0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x06}) + "AP-REP"},
                        {CONTINUE_EMPTY, CONTINUE_EMPTY}},
                       0, 0, ""},
        handshake_case{"invalid_status", {{REQUEST, b({0x00, 0x00, 0x03, 0x00})}}, -94, 94,
                       "krbcon:invalid status"},
        handshake_case{"server_error",
                       {{REQUEST, b({0x00, 0x5F, 0x10, 0x00, 0x00, 0x05}) + "oops!"}}, -95, 95,
                       "oops!"},
        handshake_case{"server_error_without_code",
                       {{REQUEST, b({0x00, 0x00, 0x10, 0x00, 0x00, 0x02}) + "no"}}, -94, 94, "no"},
        handshake_case{"error_after_the_last_step",
                       {{REQUEST, SERVER_REPLY},
                        {CONTINUE_EMPTY, b({0x00, 0x60, 0x10, 0x00, 0x00, 0x06}) + "denied"}},
                       -96, 96, "denied"},
        handshake_case{"empty_token_mid_handshake",
                       {{REQUEST, b({0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00})}}, -94, 94,
                       "krbcon:invalid status"},
        handshake_case{"server_token_the_provider_refuses",
                       {{REQUEST, b({0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x03}) + "bad"},
                        {b({0x00, 0x5E, 0x10, 0x00, 0x00, 0x19}) + "SSPI SEC_E_INVALID_TOKEN\n",
                         ""}},
                       -94, 94, "SSPI SEC_E_INVALID_TOKEN\n"},
        handshake_case{"token_over_the_limit",
                       {{REQUEST, b({0x00, 0x00, 0x08, 0x00, 0x7F, 0xFF, 0xFF, 0xFF})}}, -26, 26,
                       nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Four 0xFF bytes where a status is expected give -1. Of the record, krbcon must consume just
// these four.
TEST_F(WindowsLayer, LauncherErrorRecordEndsTheHandshakeUnread) {
    ScriptedPeer peer({{REQUEST, b({0xFF, 0xFF, 0xFF, 0xFF, 0x09, 0x00, 0x00, 0x00, 0x1A}) + "oops"}});
    ASSERT_GE(peer.fd(), 0);
    EXPECT_EQ(handshake(peer), -1);
    // The record's rest is still on the channel for the connection set-up to read.
    unsigned char rest[9];
    // What remains is five bytes, 09 00 00 00 1A, and the four of "oops", hence nine. MSG_WAITALL
    // keeps a split delivery from ending the read early.
    EXPECT_EQ(recv(peer.fd(), rest, sizeof rest, MSG_WAITALL), 9);
    EXPECT_EQ(rest[0], 0x09);
    freecms(IDS);
    EXPECT_EQ(peer.finish(), 0);
    expect_balanced();
}

// The text is longer than what is kept: 255 characters reach Errmes, yet all 2000 must be read
// from the channel. Otherwise the status read that follows would return bytes of the text.
TEST_F(WindowsLayer, LongServerTextKeepsTheChannelInStep) {
    ScriptedPeer peer({{REQUEST, b({0x00, 0x5F, 0x10, 0x00, 0x07, 0xD0}) + LONG_TEXT + ACCEPTED}});
    ASSERT_GE(peer.fd(), 0);
    EXPECT_EQ(handshake(peer), -95);
    EXPECT_EQ(Errtvl, 95);
    EXPECT_EQ(std::string(Errmes), std::string(255, 'x'));
    EXPECT_EQ(static_cast<uint32_t>(kr_sst(IDS)), 0x2000u);  // the bytes after the text
    freecms(IDS);
    EXPECT_EQ(peer.finish(), 0);
    expect_balanced();
}

// The answers stop at different points: before the status, in the middle of it, inside the length
// after it, and at the tenth byte of a server reply.
TEST_F(WindowsLayer, PeerClosingMidHandshakeFailsWithTheChannelsResult) {
    ignoreSignal();  // a lost peer then gives an error instead of the hang-up routine
    for (const Bytes& answer : {Bytes(), b({0x00, 0x00}), b({0x00, 0x00, 0x08, 0x00, 0x00}),
                                SERVER_REPLY.substr(0, 10)}) {
        // Clears the error left by the previous turn, as the loop shares one SetUp.
        raz_err();
        ScriptedPeer peer({{REQUEST, answer, true}});
        ASSERT_GE(peer.fd(), 0);
        EXPECT_LT(handshake(peer), 0) << answer.size();
        freecms(IDS);
        EXPECT_EQ(peer.finish(), 0);
        expect_balanced();
    }
    markSignal();
}

// The scripted denial is used up by the first call, so the second falls back to the fake's own
// rule and yields the normal request. The server sees just that one frame.
TEST_F(WindowsLayer, LogonDeniedOnceIsRetried) {
    fake::script("InitializeSecurityContextA", {WIN_SEC_E_LOGON_DENIED, 0, ""});
    ScriptedPeer peer({{REQUEST, ACCEPTED}});
    ASSERT_GE(peer.fd(), 0);
    EXPECT_EQ(handshake(peer), 0);
    freecms(IDS);
    EXPECT_EQ(peer.finish(), 0);
    EXPECT_EQ(fake::calls_of("InitializeSecurityContextA").size(), 2u);
    expect_balanced();
}

// With both attempts denied no token goes out; the client sends an error frame instead: 0x60 is
// code 96, followed by length 1 and a newline, which is the text krbtxt gives for this status.
TEST_F(WindowsLayer, LogonDeniedTwiceIsSentAndRecordedAs96) {
    fake::script("InitializeSecurityContextA", {WIN_SEC_E_LOGON_DENIED, 0, ""});
    fake::script("InitializeSecurityContextA", {WIN_SEC_E_LOGON_DENIED, 0, ""});
    ScriptedPeer peer({{b({0x00, 0x60, 0x10, 0x00, 0x00, 0x01, 0x0A}), ""}});
    ASSERT_GE(peer.fd(), 0);
    EXPECT_EQ(handshake(peer), -96);
    EXPECT_EQ(Errtvl, 96);
    EXPECT_STREQ(Errmes, "\n");
    freecms(IDS);
    EXPECT_EQ(peer.finish(), 0);
    EXPECT_EQ(fake::calls_of("InitializeSecurityContextA").size(), 2u);
    expect_balanced();
}

// The fake opens a context for this status even without a token, so expect_balanced also checks
// that it is deleted. In the frame 0x5E is 94 and 0x0B the eleven characters of "empty token".
TEST_F(WindowsLayer, EmptyTokenAskingToContinueIsRefused) {
    fake::script("InitializeSecurityContextA", {WIN_SEC_I_CONTINUE_NEEDED, 0, ""});
    ScriptedPeer peer({{b({0x00, 0x5E, 0x10, 0x00, 0x00, 0x0B}) + "empty token", ""}});
    ASSERT_GE(peer.fd(), 0);
    EXPECT_EQ(handshake(peer), -94);
    EXPECT_STREQ(Errmes, "empty token");
    freecms(IDS);
    EXPECT_EQ(peer.finish(), 0);
    expect_balanced();
}

// The recorded arguments are new or continued, target, requirements, representation and input
// token. The second call passes a null target, and one buffer is freed because the final call
// returns no token.
TEST_F(WindowsLayer, HandshakeCallsTheProviderStepByStep) {
    ScriptedPeer peer({{REQUEST, SERVER_REPLY}, {CONTINUE_EMPTY, CONTINUE_EMPTY}});
    ASSERT_GE(peer.fd(), 0);
    EXPECT_EQ(handshake(peer), 0);
    freecms(IDS);
    EXPECT_EQ(peer.finish(), 0);
    EXPECT_EQ(fake::calls_of("InitializeSecurityContextA"),
              (std::vector<std::string>{"new,HOST/srv1.example.test,287,16,(none)",
                                        "cont,(null),287,16,AP-REP"}));
    EXPECT_EQ(fake::calls_of("FreeContextBuffer").size(), 1u);
    EXPECT_EQ(fake::calls_of("DeleteSecurityContext").size(), 1u);
}

// The limit is global, so it is put back straight after the call, before anything else could need
// memory. The refusal must come before the provider is called.
TEST_F(WindowsLayer, WithoutMemoryGroupsKrbconRefuses) {
    const uint32_t limit = tvlcMem().limit;
    tvlcMem().limit = 0;
    EXPECT_EQ(::krbcon(IDS, "HOST/x"), -26);
    tvlcMem().limit = limit;
    EXPECT_EQ(Errtvl, 26);
    EXPECT_STREQ(Errmes, "Memory has to be initialized");
    EXPECT_TRUE(fake::calls_of("InitializeSecurityContextA").empty());
}

// ---- krbtxt

struct text_case {
    int32_t status;
    const char* text;
    int code;
};

// Needs no Windows layer: the result depends on the status number alone.
class Krbtxt : public ::testing::TestWithParam<text_case> {};

TEST_P(Krbtxt, GivesTextAndCode) {
    char text[KRBTXT_SIZE];
    EXPECT_EQ(krbtxt(GetParam().status, text), GetParam().code);
    EXPECT_STREQ(text, GetParam().text);
}

// Of these rows, a denied logon gives 96 and missing credentials 95, both with a bare newline as
// text; the rest give 94. Statuses without a text of their own are printed in signed decimal.
INSTANTIATE_TEST_SUITE_P(
    Table, Krbtxt,
    ::testing::Values(
        text_case{WIN_SEC_E_INSUFFICIENT_MEMORY, "SSPI SEC_E_INSUFFICIENT_MEMORY\n", 94},
        text_case{WIN_SEC_E_INVALID_HANDLE, "SSPI SEC_E_INVALID_HANDLE\n", 94},
        text_case{WIN_SEC_E_UNSUPPORTED_FUNCTION, "SSPI SEC_E_UNSUPPORTED_FUNCTION\n", 94},
        text_case{WIN_SEC_E_TARGET_UNKNOWN, "SSPI SEC_E_TARGET_UNKNOWN\n", 94},
        text_case{WIN_SEC_E_INTERNAL_ERROR, "SSPI SEC_E_INTERNAL_ERROR\n", 94},
        text_case{WIN_SEC_E_SECPKG_NOT_FOUND, "SEC_E_SECPKG_NOT_FOUND\n", 94},
        text_case{WIN_SEC_E_NOT_OWNER, "SEC_E_NOT_OWNER\n", 94},
        text_case{WIN_SEC_E_INVALID_TOKEN, "SSPI SEC_E_INVALID_TOKEN\n", 94},
        text_case{WIN_SEC_E_LOGON_DENIED, "\n", 96},
        text_case{WIN_SEC_E_UNKNOWN_CREDENTIALS, "SSPI SEC_E_UNKNOWN_CREDENTIALS\n", 94},
        text_case{WIN_SEC_E_NO_CREDENTIALS, "\n", 95},
        text_case{WIN_SEC_E_NO_AUTHENTICATING_AUTHORITY, "SSPI SEC_E_NO_AUTHENTICATING_AUTHORITY\n", 94},
        text_case{WIN_SEC_E_WRONG_PRINCIPAL, "SSPI SEC_E_WRONG_PRINCIPAL\n", 94},
        text_case{WIN_SEC_E_SECURITY_QOS_FAILED, "SEC_E_SECURITY_QOS_FAILED\n", 94},
        text_case{WIN_SEC_I_COMPLETE_NEEDED, "Unknow code:590611\n", 94},
        text_case{-1, "Unknow code:-1\n", 94}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

// ---- Principal names, context and credentials

TEST_F(WindowsLayer, PrincipalNames) {
    char spn[SPN_SIZE];
    // An empty host means this computer: the name is joined from GetComputerNameA and
    // GetComputerNameExA. DsMakeSpnA is not involved, which is why it was called once after three
    // conversions.
    EXPECT_EQ(::krbn2s(spn, "", "HOST", sizeof spn), 0);
    EXPECT_STREQ(spn, "WINHOST@example.test");
    EXPECT_EQ(::krbspn(spn, "HOST", sizeof spn), 0);
    EXPECT_STREQ(spn, "WINHOST@example.test");
    EXPECT_EQ(::krbn2s(spn, "srv1", "HOST", sizeof spn), 0);
    EXPECT_STREQ(spn, "HOST/srv1.example.test");
    EXPECT_EQ(fake::calls_of("DsMakeSpnA"),
              std::vector<std::string>{"HOST,srv1.example.test,(null),0,(null),256"});
    // Six bytes hold "HOST/" and its terminator, so a longer name is cut to fit while the result
    // stays 0.
    char small[6];
    EXPECT_EQ(::krbn2s(small, "srv1", "HOST", sizeof small), 0);
    EXPECT_STREQ(small, "HOST/");
}

// A failing Windows call and what krbn2s must record for it. An empty `call` scripts nothing; the
// fake's host table then supplies the failure.
struct name_failure {
    const char* name;
    const char* host;
    const char* call;
    fake::result scripted;
    int code;  // the engine code of the mapped error number
    const char* text;
};

class PrincipalNameFailures : public WindowsLayer,
                              public ::testing::WithParamInterface<name_failure> {};

// The buffer is filled beforehand to show that a failure leaves the caller's text untouched.
TEST_P(PrincipalNameFailures, AreRecorded) {
    const name_failure& c = GetParam();
    if (c.call[0] != '\0') fake::script(c.call, c.scripted);
    char spn[SPN_SIZE] = "kept";
    EXPECT_EQ(::krbn2s(spn, c.host, "HOST", sizeof spn), -c.code);
    EXPECT_EQ(Errtvl, c.code);
    EXPECT_STREQ(Errmes, c.text);
    EXPECT_STREQ(spn, "kept");
}

// A DsMakeSpn result of 87 is taken over as the code, while 0x80070057 becomes 94. The computer
// name calls return 0 and leave their number as last error: 2 is mapped to 20, and 13 to 27.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrincipalNameFailures,
    ::testing::Values(
        name_failure{"unknown_host", "nowhere", "", {}, 25, "nowhere"},
        name_failure{"spn_refused", "srv1", "DsMakeSpnA", {87, 0, ""}, 87, "DsMakeSpn"},
        name_failure{"spn_result_beyond_a_code", "srv1", "DsMakeSpnA", {0x80070057, 0, ""}, 94,
                     "DsMakeSpn"},
        name_failure{"no_computer_name", "", "GetComputerNameA", {0, 2, ""}, 20, "krbspn"},
        name_failure{"no_dns_domain", "", "GetComputerNameExA", {0, 13, ""}, 27, "krbspn"}),
    [](const auto& info) { return std::string(info.param.name); });

// The deletion fails inside libctx, after krbcon has already returned 0, so the error is recorded
// although the handshake succeeded.
TEST_F(WindowsLayer, FailingContextDeletionIsRecordedWithoutChangingTheResult) {
    fake::script("DeleteSecurityContext", {WIN_SEC_E_INVALID_HANDLE, 0, ""});
    ScriptedPeer peer({{REQUEST, ACCEPTED}});
    ASSERT_GE(peer.fd(), 0);
    EXPECT_EQ(handshake(peer), 0);
    EXPECT_EQ(Errtvl, 94);
    EXPECT_STREQ(Errmes, "libctx");
    freecms(IDS);
    EXPECT_EQ(peer.finish(), 0);
}

TEST_F(WindowsLayer, CredentialsAreReleasedOnceInSecurityMode2) {
    Secmod = 1;
    EXPECT_EQ(::libcrd(0), 0);
    EXPECT_EQ(fake::open_handles(), std::vector<std::string>{"credentials"});
    Secmod = 2;
    EXPECT_EQ(::libcrd(1), 0);  // the launcher's inbound credentials are not this side's
    EXPECT_EQ(::libcrd(0), 0);
    EXPECT_TRUE(fake::open_handles().empty());
    // A repeated release succeeds without reaching the provider: the count below stays at one.
    EXPECT_EQ(::libcrd(0), 0);
    EXPECT_EQ(fake::calls_of("FreeCredentialsHandle").size(), 1u);

    ASSERT_EQ(::krbini(), 0);
    fake::script("FreeCredentialsHandle", {WIN_SEC_E_INVALID_HANDLE, 0, ""});
    EXPECT_EQ(::libcrd(0), -94);
    EXPECT_STREQ(Errmes, "libcrd");
}

// The statement runs in a child process. The count is printed as that process exits, so the
// credentials must have been freed by then; the exit code is the signal number.
TEST_F(WindowsLayer, ServerEndReleasesTheCredentials) {
    EXPECT_EXIT(
        {
            atexit([] {
                fprintf(stderr, "released %zu\n", fake::calls_of("FreeCredentialsHandle").size());
            });
            a_signal(0, SIGTERM);
        },
        ::testing::ExitedWithCode(SIGTERM), "released 1\n");
}

// The credentials from SetUp are dropped first, so that the empty handle list at the end shows
// that neither failing krbini left one open.
TEST_F(WindowsLayer, CredentialFailuresOfMainsf) {
    ::libcrd(0);
    raz_err();
    fake::script("QuerySecurityPackageInfoA", {WIN_SEC_E_SECPKG_NOT_FOUND, 0, ""});
    EXPECT_EQ(::krbini(), -94);
    EXPECT_STREQ(Errmes, "inicred");
    raz_err();
    fake::script("AcquireCredentialsHandleA", {WIN_SEC_E_NO_CREDENTIALS, 0, ""});
    EXPECT_EQ(::krbini(), -95);
    EXPECT_STREQ(Errmes, "\n");
    EXPECT_TRUE(fake::open_handles().empty());
}

}  // namespace
