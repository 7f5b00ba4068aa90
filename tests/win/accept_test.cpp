/*
 * Runs krbacc, the accepting side of a Kerberos logon, against a client that follows a script and
 * a fake Windows security API. Each table row holds the bytes the client expects and sends, the
 * API results to force, and the status, flags and error text that must come back. The fixture
 * prepares memory and registers the fake operations; the test then acquires the inbound
 * credentials, accepts over a channel built on the client's socket, and releases what is left. The
 * fake's record of open handles closes each check. A final test puts a separate client process on
 * a loopback connection in place of the script.
 */
#include "win/accept.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/channel.h"
#include "comm/kerberos.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "support/case_name.h"
#include "support/wait.h"
#include "win/krb_frames.h"
#include "win/register.h"
#include "win/scripted_peer.h"
#include "win/sspi.h"
#include "win/winapi_fake.h"

namespace {

namespace fake = tvltest::winfake;
using tvltest::Bytes;
using tvltest::peer_step;
using tvltest::ScriptedPeer;
using namespace tvl::win;

constexpr int IDS = 1;

using tvltest::b;
using tvltest::error_status;

using tvltest::CLIENT_TOKEN;
using tvltest::TOKEN_STATUS;
using tvltest::SERVER_TOKEN;

// The text krbtxt gives a status, and its error status as the client receives it.
std::string krb_text(int32_t status) {
    char text[KRBTXT_SIZE];
    krbtxt(status, text);
    return text;
}
// krbtxt delivers two things in one call: it fills the text and returns the code. Both go into the
// expected message, so the table follows whatever mapping krbtxt has instead of repeating it.
Bytes status_error(int32_t status) {
    char text[KRBTXT_SIZE];
    const int code = krbtxt(status, text);
    return error_status(code, text);
}
// The result of a failure recorded as the mapped Windows error 5.
constexpr int MAPPED_ACCESS_DENIED = 1;

// One scenario: what is forced on the fake API, what the client does, and what must be seen
// afterwards on the server side.
struct accept_case {
    const char* name;
    // Paired by index with scripted_calls: scripts[i] is queued for the call named
    // scripted_calls[i], so the two lists must have the same length.
    std::vector<fake::result> scripts;  // results queued for the calls named beside
    std::vector<std::string> scripted_calls;
    // Context attributes the fake reports for the accepted client. The rows show the two bits that
    // count: 3 gives no flag, 1 (without bit 2) gives KRBACC_NO_MUTUAL, and 2 (without bit 1) is
    // refused with KRBACC_NO_DELEGATION.
    uint32_t attributes;
    // Each step is a pair: the bytes the client must read first, then the bytes it writes. An
    // empty first half means it speaks without waiting, an empty second half that it only listens.
    std::vector<peer_step> client;
    int result;
    int flags;
    std::string recorded;  // Errmes after a failure
    bool credentials;      // the inbound credentials are acquired
};

class Acceptance : public ::testing::TestWithParam<accept_case> {
protected:
    void SetUp() override {
        raz_err();
        ASSERT_EQ(ini_malloc(8192), 0);
        fake::reset();
        register_windows_operations(fake::api());
    }
    // Runs even when an ASSERT has ended the test early, so it repeats the releases the test makes
    // itself. After a completed test there is nothing left for them to release.
    void TearDown() override {
        release_accept_context();
        release_inbound();
        close_start_token();
        freecms(IDS);
        set_kerberos_ops(nullptr);
        raz_err();
    }
    // Builds the channel on the peer's socket, passing the same descriptor in all four places
    // because one socket carries both directions, and then runs krbacc on it. The 256 passed for
    // user and domain is their buffer size, so callers must supply arrays at least that large.
    int accept(ScriptedPeer& peer, char* user, char* domain, int* flags) {
        const uint32_t group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "krbacc test");
        EXPECT_EQ(i_tcom(IDS, nullptr, group, COM_PIPE, peer.fd(), peer.fd(), peer.fd(),
                         peer.fd(), 8, nullptr),
                  IDS);
        return ::krbacc(IDS, user, 256, domain, 256, flags);
    }
};

TEST_P(Acceptance, AnswersTheClientByteForByte) {
    const accept_case& c = GetParam();
    // Must be queued before acquire_inbound, which is the call that has to meet the refusal. The
    // acceptance that follows then runs without credentials.
    if (!c.credentials) fake::script("AcquireCredentialsHandleA", {WIN_SEC_E_NO_CREDENTIALS, 0, ""});
    const int acquired = acquire_inbound();
    EXPECT_EQ(acquired == 0, c.credentials);
    // Drops whatever a failed acquisition recorded, so that an error text found later comes from
    // krbacc. The row's own results are queued only after this point, where the acquisition cannot
    // use them up.
    raz_err();
    for (size_t i = 0; i < c.scripts.size(); ++i) fake::script(c.scripted_calls[i], c.scripts[i]);
    fake::fake().accept_attributes = c.attributes;
    ScriptedPeer peer(c.client);
    ASSERT_GE(peer.fd(), 0);
    char user[256] = "";
    char domain[256] = "";
    int flags = -1;
    const int st = accept(peer, user, domain, &flags);
    // MAPPED_ACCESS_DENIED is a marker and not a status to compare with. It cannot be mistaken for
    // one, because the other results in the table are zero or negative.
    if (c.result == MAPPED_ACCESS_DENIED) {
        // Saved first, since raz_err and set_vstat1 below both touch the error state. The expected
        // number is then obtained by mapping Windows error 5 afresh, which keeps the test
        // independent of the number that mapping yields.
        const int recorded = Errtvl;
        EXPECT_EQ(st, -recorded);
        raz_err();
        EXPECT_EQ(-set_vstat1(static_cast<int>(WIN_ERROR_ACCESS_DENIED)), recorded);
        err_tvl(static_cast<int16_t>(recorded), "%s", c.recorded.c_str());
    } else {
        EXPECT_EQ(st, c.result) << Errmes;
    }
    EXPECT_EQ(flags, c.flags);
    freecms(IDS);
    EXPECT_EQ(peer.finish(), 0) << "the client read other bytes";
    if (c.result == 0) {
        EXPECT_STREQ(user, "bob");
        EXPECT_STREQ(domain, "DOM");
        EXPECT_EQ(fake::kind_of(start_token()), "token");
        EXPECT_FALSE(fake::fake().impersonating);
        EXPECT_EQ(fake::calls_of("OpenThreadToken"),
                  std::vector<std::string>{std::to_string(WIN_TOKEN_QUERY | WIN_TOKEN_DUPLICATE) + ",0"});
        EXPECT_EQ(fake::calls_of("DuplicateTokenEx"), std::vector<std::string>{"token,131087,2,1"});
        EXPECT_EQ(fake::calls_of("AcceptSecurityContext").at(0), "new,287,16,AP-REQ");
    } else {
        // A refused client must leave no token behind for a later start. This matters most in
        // revert_fails, where the token has already been examined and duplicated when the refusal
        // comes.
        EXPECT_EQ(start_token(), nullptr);
        EXPECT_EQ(Errmes, c.recorded);
    }
    // What is left is the credentials, the context and the start token, released by the launcher.
    release_accept_context();
    release_inbound();
    close_start_token();
    EXPECT_TRUE(fake::open_handles().empty());
    EXPECT_TRUE(fake::fake().double_closes.empty());
}

const Bytes WRITES_NOTHING;

// In full_handshake the client sends its token unasked, must read SERVER_TOKEN before it answers
// TOKEN_STATUS, and must finally read TOKEN_STATUS back. Failures on the server side replace that
// last message, or the server token, by an error status, so the client always learns of them. When
// the client itself reports the error, its text is recorded behind "kerberos client:" and nothing
// more is sent to it. In client_word_with_top_bit the bytes 80 00 00 01 are one big-endian word,
// 0x80000001, which comes back unchanged as a negative result with no text.
INSTANTIATE_TEST_SUITE_P(
    Clients, Acceptance,
    ::testing::Values(
        accept_case{"full_handshake", {}, {}, 3,
                    {{"", CLIENT_TOKEN}, {SERVER_TOKEN, TOKEN_STATUS}, {TOKEN_STATUS, ""}}, 0, 0, "",
                    true},
        accept_case{"no_mutual_authentication", {}, {}, 1,
                    {{"", CLIENT_TOKEN}, {SERVER_TOKEN, TOKEN_STATUS}, {TOKEN_STATUS, ""}}, 0,
                    KRBACC_NO_MUTUAL, "", true},
        accept_case{"no_delegation", {}, {}, 2, {{"", CLIENT_TOKEN}, {error_status(97, ""), ""}},
                    -97, KRBACC_NO_DELEGATION, "krbacc", true},
        accept_case{"no_credentials", {}, {}, 3,
                    {{"", CLIENT_TOKEN}, {status_error(WIN_SEC_E_NO_CREDENTIALS), ""}},
                    -95, 0, krb_text(WIN_SEC_E_NO_CREDENTIALS), false},
        accept_case{"client_error_instead_of_token", {}, {}, 3,
                    {{"", error_status(95, "no ticket")}}, -95, 0, "kerberos client:no ticket",
                    true},
        accept_case{"client_error_without_code", {}, {}, 3, {{"", error_status(0, "x")}}, -94, 0,
                    "kerberos client:x", true},
        accept_case{"client_status_of_other_kind", {}, {}, 3, {{"", b({0, 0, 0x20, 0})}}, -94, 0,
                    "kerberos client:invalid status", true},
        accept_case{"accept_fails", {{WIN_SEC_E_INVALID_TOKEN, 0, ""}}, {"AcceptSecurityContext"}, 3,
                    {{"", CLIENT_TOKEN}, {status_error(WIN_SEC_E_INVALID_TOKEN), ""}},
                    -94, 0, krb_text(WIN_SEC_E_INVALID_TOKEN), true},
        accept_case{"final_status_error", {}, {}, 3,
                    {{"", CLIENT_TOKEN}, {SERVER_TOKEN, error_status(96, "refused")}}, -94, 0,
                    "kerberos client:refused", true},
        accept_case{"token_exam_fails", {{0, WIN_ERROR_ACCESS_DENIED, ""}}, {"OpenThreadToken"}, 3,
                    {{"", CLIENT_TOKEN}, {SERVER_TOKEN, TOKEN_STATUS}, {error_status(94, "Token exam:5"), ""}},
                    MAPPED_ACCESS_DENIED, 0, "Token exam:5", true},
        accept_case{"duplication_fails", {{0, WIN_ERROR_ACCESS_DENIED, ""}}, {"DuplicateTokenEx"}, 3,
                    {{"", CLIENT_TOKEN}, {SERVER_TOKEN, TOKEN_STATUS}, {error_status(94, "Token exam:5"), ""}},
                    MAPPED_ACCESS_DENIED, 0, "Token exam:5", true},
        accept_case{"impersonation_fails", {{WIN_SEC_E_NO_CREDENTIALS, 0, ""}},
                    {"ImpersonateSecurityContext"}, 3,
                    {{"", CLIENT_TOKEN}, {SERVER_TOKEN, TOKEN_STATUS},
                     {status_error(WIN_SEC_E_NO_CREDENTIALS), ""}},
                    -95, 0, krb_text(WIN_SEC_E_NO_CREDENTIALS), true},
        // A refusal after the token examination once kept the client's token for the start.
        accept_case{"revert_fails", {{WIN_SEC_E_INVALID_TOKEN, 0, ""}}, {"RevertSecurityContext"}, 3,
                    {{"", CLIENT_TOKEN}, {SERVER_TOKEN, TOKEN_STATUS},
                     {status_error(WIN_SEC_E_INVALID_TOKEN), ""}},
                    -94, 0, krb_text(WIN_SEC_E_INVALID_TOKEN), true},
        accept_case{"client_word_with_top_bit", {}, {}, 3, {{"", b({0x80, 0, 0, 1})}},
                    static_cast<int>(0x80000001u), 0, "", true}),
    tvltest::CaseName());

// The client side in a process of its own (the test driver, with its own stand-in provider) over
// a real loopback connection: both ends of the handshake agree.
TEST(AcceptanceAcrossProcesses, TheClientProcessIsAccepted) {
    raz_err();
    ASSERT_EQ(ini_malloc(8192), 0);
    fake::reset();
    register_windows_operations(fake::api());
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // The port stays zero, so the system picks a free one at bind; getsockname reads it back for
    // the client's command line. Parallel runs therefore do not compete for a port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    int out[2];
    // Both ends are close-on-exec, so the child keeps only the copy that the file action places on
    // descriptor 1. A stray write end in the child would do no harm, but one left open here would
    // hide the end of its output.
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string port = std::to_string(ntohs(address.sin_port));
    std::vector<std::string> words = {TVL_WINCHECK, "krbcon", port, "HOST/srv1"};
    std::vector<char*> argv;
    // The argv entries point into the strings of words, so words must not change or go away before
    // posix_spawn has returned.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go before the reading loop below, because read reports the end
    // only when no write end is open any more.
    close(out[1]);

    // Waiting with a limit before accept4 turns a client that failed to start or connect into a
    // test failure instead of a blocked accept.
    ASSERT_TRUE(tvltest::wait_fd(listener, POLLIN)) << "the client never connected";
    const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    ASSERT_GE(peer, 0);
    const timeval deadline{10, 0};  // a silent client ends the read instead of hanging the test
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    ASSERT_EQ(acquire_inbound(), 0);
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "krbacc test");
    ASSERT_EQ(i_tcom(IDS, nullptr, group, COM_PIPE, peer, peer, peer, peer, 8, nullptr), IDS);
    char user[256] = "";
    char domain[256] = "";
    int flags = -1;
    EXPECT_EQ(::krbacc(IDS, user, 256, domain, 256, &flags), 0) << Errmes;
    freecms(IDS);
    close(peer);
    EXPECT_EQ(flags, 0);
    EXPECT_STREQ(user, "bob");
    EXPECT_STREQ(domain, "DOM");
    EXPECT_EQ(fake::kind_of(start_token()), "token");

    std::string printed;
    char buffer[256];
    // Reads until the client has closed its output, or until wait_fd gives up. The child is waited
    // for only afterwards, so it cannot hang on a full pipe while the parent waits for its exit.
    while (tvltest::wait_fd(out[0], POLLIN)) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        printed.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    const int status = tvltest::wait_child(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "client status " << status;
    // The client reports its own view: result 0, no error, an empty text and no handles left open.
    // Together with the checks above this shows both ends finished the same handshake.
    EXPECT_EQ(printed, "result 0 error 0 text \nhandles 0\n");

    // There is no fixture here, so the test itself must undo the registration and release
    // everything before it looks at the fake's handles.
    release_accept_context();
    release_inbound();
    close_start_token();
    set_kerberos_ops(nullptr);
    EXPECT_TRUE(fake::open_handles().empty());
    EXPECT_TRUE(fake::fake().double_closes.empty());
    raz_err();
}

}  // namespace
