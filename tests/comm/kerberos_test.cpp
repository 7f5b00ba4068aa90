/*
 * Drives the security entry points of a build that has no mechanism: the answers to a peer's
 * security request, the fixed results of the other calls, the building of service names, and the
 * switch to another user. For the answers, the test puts the peer's bytes into a socket pair,
 * calls krbbad or krbnon on the channel, then compares the reply, the status, the recorded error
 * and the memory in use. User switches run in a forked child, which reports through its exit code,
 * because a process that has given up root cannot go back for the next test.
 */
#include "comm/kerberos.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comm/channel.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/signal.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytes(std::initializer_list<unsigned char> b) { return Bytes(b); }
// Takes the frame by value and appends the text without a terminator, as the frames carry a length
// instead.
Bytes operator+(Bytes a, const std::string& text) {
    a.insert(a.end(), text.begin(), text.end());
    return a;
}

constexpr int IDS = 3;

// Channel IDS on one end of a socket pair; the test plays the peer on the other end.
class SecurityReplies : public ::testing::Test {
protected:
    void SetUp() override {
        raz_err();
        // Memory and the communication layer have to be ready before i_tcom can open the channel.
        ASSERT_EQ(ini_malloc(8192), 0);
        ASSERT_EQ(inicom("testhost"), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        const uint32_t g = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "krbtest");
        ASSERT_EQ(i_tcom(IDS, nullptr, g, COM_PIPE, pair[0], pair[0], pair[0], pair[0], 0, nullptr),
                  IDS);
        markSignal();
    }
    void TearDown() override {
        // The channel is released while its descriptor is still open.
        freecms(IDS);
        close(pair[0]);
        // peer_hangs_up leaves -1 here, so an end already closed is not closed again.
        if (pair[1] >= 0) close(pair[1]);
        markSignal();
        raz_err();
    }

    // The test plays both sides in one thread, so these bytes must be waiting in the socket before
    // the channel is asked to answer.
    void peer_sends(const Bytes& b) {
        ASSERT_EQ(write(pair[1], b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }
    void peer_hangs_up() {
        close(pair[1]);
        pair[1] = -1;
    }
    // Everything the channel wrote so far.
    Bytes peer_receives() {
        // The reads do not wait: the loop ends when nothing is left or the peer end fails, so an
        // expected empty reply does not hang the test.
        Bytes got;
        unsigned char buf[512];
        ssize_t n;
        while ((n = recv(pair[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) got.insert(got.end(), buf, buf + n);
        return got;
    }

    int pair[2] = {-1, -1};
};

// The second group of four bytes is the token length, high byte first: 3 for "xyz".
const Bytes TOKEN_REQUEST = bytes({0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x03, 'x', 'y', 'z'});
// The first two bytes are the error code, 0x5E = 94, and the last two the length of the text, 5
// for "oops!".
const Bytes PEER_ERROR = bytes({0x00, 0x5E, 0x10, 0x00, 0x00, 0x05}) + "oops!";

struct ReplyCase {
    const char* what;
    int (*answer)(int);
    Bytes peer;
    Bytes reply;
    int status;
    int error;           // recorded code, 0 for none
    const char* detail;  // recorded detail when error != 0
};

TEST_F(SecurityReplies, AnswersToThePeersRequest) {
    // In the refusal, 0x19 = 25 is the length of "security mode unavailable". The bytes FF FF FF
    // FE, read as a signed number with the high byte first, are -2, which comes back as the status
    // with no error recorded. An error message whose code is 0 still has to end as -94.
    const std::vector<ReplyCase> cases = {
        {"refusal of a token", krbbad, TOKEN_REQUEST,
         bytes({0x00, 0x60, 0x10, 0x00, 0x00, 0x19}) + "security mode unavailable", 0, 0, ""},
        {"acknowledgement of a token", krbnon, TOKEN_REQUEST, bytes({0x00, 0x00, 0x20, 0x00}), 0,
         0, ""},
        {"peer error, refusing side", krbbad, PEER_ERROR, {}, -94, 94, "kerberos client:oops!"},
        {"peer error, acknowledging side", krbnon, PEER_ERROR, {}, -94, 94,
         "kerberos client:oops!"},
        {"negative peer status", krbbad, bytes({0xFF, 0xFF, 0xFF, 0xFE}), {}, -2, 0, ""},
        // A peer error without a code must not pass for success.
        {"peer error without code", krbnon, bytes({0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 'e'}), {},
         -94, 94, "kerberos client:e"},
    };
    for (const ReplyCase& c : cases) {
        // The cases share one channel and one error record, so the record is cleared each time. A
        // case that left bytes unread would also upset the next one.
        raz_err();
        const uint32_t before = usemem();
        peer_sends(c.peer);
        EXPECT_EQ(c.answer(IDS), c.status) << c.what;
        EXPECT_EQ(peer_receives(), c.reply) << c.what;
        EXPECT_EQ(Errtvl, c.error) << c.what;
        if (c.error != 0) {
            EXPECT_STREQ(Errmes, c.detail) << c.what;
        }
        EXPECT_EQ(usemem(), before) << c.what << ": the token group is released";
    }
}

TEST_F(SecurityReplies, PeerLostDuringTheTokenReleasesTheGroup) {
    ignoreSignal();  // a lost pipe peer then gives an error instead of the hang-up routine
    const uint32_t before = usemem();
    // The header announces 9 token bytes but only one follows before the hang-up, so the read
    // fails after the token's memory has been taken.
    peer_sends(bytes({0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x09, 'a'}));
    peer_hangs_up();
    EXPECT_LT(krbbad(IDS), 0);
    EXPECT_EQ(usemem(), before);
}

TEST_F(SecurityReplies, UnknownChannelFails) {
    // Only channel IDS was opened, so the next number has no channel behind it.
    EXPECT_LT(krbbad(IDS + 1), 0);
    EXPECT_LT(krbnon(IDS + 1), 0);
}

// --- entry points without a mechanism --------------------------------------------------------

TEST(SecurityEntryPoints, NoMechanismHere) {
    raz_err();
    char name[16] = "keep";
    int flags = 7;
    EXPECT_EQ(krbcon(1, "HOST@x"), -94);
    EXPECT_STREQ(Errmes, "krbcon:security mode unavailable");
    // The same buffer serves for both names; it and the flags must come back unchanged from the
    // refusal.
    EXPECT_EQ(krbacc(1, name, sizeof name, name, sizeof name, &flags), -94);
    EXPECT_STREQ(name, "keep");
    EXPECT_EQ(flags, 7);
    raz_err();

    // These calls succeed without doing anything. They all run while the list is built, before the
    // first check.
    for (int st : {krbini(), krbget(1, "p"), krbdft(name), krbcac(1, name, sizeof name), libcrd(0),
                   libctx(1), libkcx(), krbcrd(), krbaut(), krbdch(), krbdoy(), gssmes()})
        EXPECT_EQ(st, 0);
    EXPECT_STREQ(name, "keep");
    EXPECT_STREQ(krbcch(), "");
    EXPECT_EQ(Secmod, 1);
    EXPECT_EQ(krbmcl(), 1);
    // krbmcl has to follow the global Secmod, which is then put back to 1 for other tests.
    Secmod = 2;
    EXPECT_EQ(krbmcl(), 2);
    Secmod = 1;
}

// --- principal names -------------------------------------------------------------------------

TEST(PrincipalNames, ServiceAtOfficialName) {
    struct Case {
        const char* host;
        int size;
        const char* name;
    };
    // The size counts the terminator: with 10 bytes, nine characters remain, "HOST@loca", and the
    // cut is not an error.
    for (const Case& c : {Case{"localhost", 256, "HOST@localhost"},
                          Case{"LOCALHOST", 256, "HOST@localhost"},  // the official spelling
                          Case{"localhost", 10, "HOST@loca"}}) {
        char out[256] = "";
        EXPECT_EQ(krbn2s(out, c.host, "HOST", c.size), 0) << c.host;
        EXPECT_STREQ(out, c.name) << c.host;
    }
}

TEST(PrincipalNames, UnknownHostLeavesTheOutputAlone) {
    raz_err();
    char out[256] = "keep";
    // The top-level name "invalid" is reserved and never resolves, so the lookup fails on any
    // machine.
    EXPECT_LT(krbn2s(out, "no-such-host.invalid", "HOST", sizeof out), 0);
    EXPECT_STREQ(out, "keep");
    EXPECT_STREQ(Errmes, "no-such-host.invalid");
    raz_err();
}

TEST(PrincipalNames, ThisMachine) {
    char local[256] = "";
    ASSERT_EQ(gethostname(local, sizeof local - 1), 0);
    const hostent* entry = gethostbyname(local);
    if (entry == nullptr) GTEST_SKIP() << "the local host name " << local << " does not resolve";
    // Copied at once, because gethostbyname returns static storage that the lookups below may
    // overwrite.
    const std::string expected = std::string("HOST@") + entry->h_name;
    char out[256] = "";
    EXPECT_EQ(krbspn(out, "HOST", sizeof out), 0);
    EXPECT_EQ(out, expected);
    char out2[256] = "";
    EXPECT_EQ(krbn2s(out2, "", "HOST", sizeof out2), 0);
    EXPECT_EQ(out2, expected);
}

// --- user switch -----------------------------------------------------------------------------

// Runs `body` in a child process and returns its exit code (-1 when it did not exit normally).
int in_child(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool run(const std::string& command) { return system(command.c_str()) == 0; }

// A user account with a supplementary group, created for the test and removed afterwards.
class UserSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root";
        if (!run("command -v useradd >/dev/null 2>&1 && command -v groupadd >/dev/null 2>&1"))
            GTEST_SKIP() << "useradd is not available";
        const std::string suffix = std::to_string(getpid());
        user = "tvlkrb" + suffix;
        extra = "tvlkrbg" + suffix;
        // The group comes first because useradd -G needs it to exist. Each flag is set only after
        // its command succeeded, so TearDown removes nothing after a skip or an early failure.
        ASSERT_TRUE(run("groupadd " + extra));
        created_group = true;
        ASSERT_TRUE(run("useradd -M -N -G " + extra + " " + user));
        created_user = true;
    }
    void TearDown() override {
        if (created_user) run("userdel " + user + " >/dev/null 2>&1");
        if (created_group) run("groupdel " + extra + " >/dev/null 2>&1");
    }

    std::string user, extra;
    bool created_user = false, created_group = false;
};

TEST_F(UserSwitch, SwitchesMaskGroupsAndUser) {
    const passwd* pw = getpwnam(user.c_str());
    ASSERT_NE(pw, nullptr);
    // The ids are copied out because getpwnam and getgrnam return static storage that later
    // lookups may reuse.
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    const group* gr = getgrnam(extra.c_str());
    ASSERT_NE(gr, nullptr);
    const gid_t extra_gid = gr->gr_gid;

    // Each failed check leaves its own bit in the exit code.
    const int code = in_child([&] {
        // A mask other than 0 is set first, so that the check below can tell whether krbusr
        // cleared it.
        umask(022);
        if (krbusr(user.c_str()) != 0) return 1;
        int bad = 0;
        // umask can only be read by setting it; the old value comes back.
        const mode_t mask = umask(0);
        if (mask != 0) bad |= 2;
        if (getgid() != gid || getegid() != gid) bad |= 4;
        gid_t groups[64];
        const int n = getgroups(64, groups);
        // The error result is tested before the search, as a negative count would make the end of
        // the range invalid. An exit code of 10, for example, means that the mask (2) and the
        // groups (8) were both wrong.
        if (n < 0 || std::find(groups, groups + n, extra_gid) == groups + n) bad |= 8;
        if (getuid() != uid || geteuid() != uid) bad |= 16;
        return bad;
    });
    EXPECT_EQ(code, 0);
}

TEST(UserSwitchFailures, UnknownUserFailsAsTheGroupSwitch) {
    const int code = in_child([] {
        raz_err();
        const uid_t before = getuid();
        // An unknown name is reported as a failed setgid, and the user id must not have changed by
        // then.
        if (krbusr("tvl-no-such-user") >= 0) return 1;
        if (strcmp(Errmes, "setgid") != 0) return 2;
        if (getuid() != before) return 3;
        if (krbusr(nullptr) >= 0) return 4;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

TEST(UserSwitchFailures, RefusedGroupSwitchKeepsTheUserId) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become an unprivileged user first";
    const int code = in_child([] {
        // The user id is dropped last, since without root the two group calls would be refused.
        // Code 10 means that this preparation failed, not krbusr.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 10;
        raz_err();
        if (krbusr("root") >= 0) return 1;  // setgid(0) is refused
        if (strcmp(Errmes, "setgid") != 0) return 2;
        // A refused group switch must stop krbusr before it touches the user id.
        if (getuid() != 65534) return 3;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
