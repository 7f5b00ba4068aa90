/*
 * Checks the engine's side of a client session, from the start-up lines to the closing request, by
 * playing the client against it. The version rule is called directly. Steps that use standard
 * input and output run in a forked child on pipes, and the child reports what it saw as one text
 * on a third pipe, which the test compares. The last part starts the uihost program instead, feeds
 * it the start-up lines and then reads and acknowledges its frames in the order they are sent, so
 * a missing, extra or reordered byte fails the test.
 */
#include "ui/session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "comm/channel.h"
#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/version.h"
#include "server/listen_fixture.h"
#include "interp/uiservices.h"
#include "server/registry.h"
#include "support/bytes.h"
#include "support/case_name.h"
#include "support/catalogue_file.h"
#include "support/loopback.h"
#include "support/tmpdir.h"
#include "support/uihost_process.h"
#include "support/wait.h"
#include "ui/window.h"
#include "values/date.h"

namespace {

namespace fs = std::filesystem;
using namespace tvltest;

// --- The protocol version rule ------------------------------------------------------------------

struct VersionCase {
    const char* name;
    const char* line;
    // The version the session works with after the rule is applied, which often differs from the
    // number in the line.
    int version;
    bool compact;  // reqnis, else reqais
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class VersionRule : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionRule, FromStartUpLineTwo) {
    const VersionCase& c = GetParam();
    client_protocol p{};
    ASSERT_EQ(protocol_from_line(c.line, &p), 0) << Errmes;
    EXPECT_EQ(p.version, c.version);
    EXPECT_EQ(p.encoder, c.compact ? reqnis : reqais);
}

// Numbers below 7 are lowered by one but not under 0, 7 is kept, and anything above 69 becomes 69.
// So "150006" gives 6, then 5, while "150099" gives 99, then 69. A letter in the last place counts
// as its character code: B is 66, and z is 122, which is capped. The encoder follows the lowered
// number: 1 still takes reqais, 2 already takes reqnis.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionRule,
    ::testing::Values(VersionCase{"v69", "150069", 69, true},
                      VersionCase{"v2_lowered", "150002", 1, false},
                      VersionCase{"v3_lowered", "150003", 2, true},
                      VersionCase{"v5_lowered", "150005", 4, true},
                      VersionCase{"v6_lowered", "150006", 5, true},
                      VersionCase{"v7_kept", "150007", 7, true},
                      VersionCase{"v99_capped", "150099", 69, true},
                      VersionCase{"letter_B_is_its_code", "15000B", 66, true},
                      VersionCase{"letter_z_capped", "15000z", 69, true},
                      VersionCase{"v1_lowered_to_0", "150001", 0, false},
                      VersionCase{"v0_stays_0", "150000", 0, false},
                      // The digits that start at the fourth character, up to the first other.
                      VersionCase{"cr_line_end", "150069\r", 69, true},
                      VersionCase{"space_after", "150069 ", 69, true},
                      VersionCase{"letters_after", "150005xyz", 4, true},
                      VersionCase{"sign_after_a_digit", "1500-6", 0, false},
                      VersionCase{"many_digits_capped", "15000999999999999999", 69, true}),
    tvltest::case_name);

// The fourth character must be a digit and the line must reach the sixth: "15006" is one short,
// and a sign, blank or colon in fourth place is refused, not skipped.
TEST(VersionRule, LineWithoutItsNumberIsRefused) {
    for (const char* line : {"", "15006", "150a06", "150 06", "150-05", "150+05", "150:05"}) {
        // The error is cleared for each line, so the 26 checked below cannot be left over from the
        // line before.
        raz_err();
        client_protocol p{};
        EXPECT_LT(protocol_from_line(line, &p), 0) << line;
        EXPECT_EQ(Errtvl, 26) << line;
        EXPECT_NE(std::string(Errmes).find("servin"), std::string::npos) << Errmes;
    }
}

// The same rule starting from a plain number: 70 is capped to 69 and 6 becomes 5. The encoder is
// chosen after lowering, so 2 (now 1) takes reqais and 3 (now 2) takes reqnis.
TEST(VersionRule, FromAVersionNumber) {
    EXPECT_EQ(protocol_from_version(70).version, 69);
    EXPECT_EQ(protocol_from_version(7).version, 7);
    EXPECT_EQ(protocol_from_version(6).version, 5);
    EXPECT_EQ(protocol_from_version(2).encoder, reqais);
    EXPECT_EQ(protocol_from_version(3).encoder, reqnis);
}

// --- An engine step in a child process, standard input and output on pipes -----------------------

// Runs `body` in a child whose standard input and output are pipes held by the test; `talk` runs
// in the test meanwhile with the two far ends (to the child's input, from its output). The child
// ends with the text body returns on a third pipe; its exit status and that text are returned.
struct ChildResult {
    // Stays -1 when a pipe cannot be made, so a test that checks for 0 does not pass by accident.
    int status = -1;
    std::string text;
};

ChildResult in_child(const std::function<std::string()>& body,
                     const std::function<void(int to_child, int from_child)>& talk) {
    int in[2], out[2], result[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(result) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        // The child must drop its own copy of the input's write end too, or it would never see the
        // end of its standard input. Only the write end of the result pipe stays open beside the
        // two duplicates.
        for (int fd : {in[0], in[1], out[0], out[1], result[0]}) close(fd);
        // The runtime is started after the fork, so what the body changes in the engine's globals
        // stays in the child and cannot reach the next test.
        start_compiler_runtime(4096);
        inicom("");
        raz_err();
        const std::string text = body();
        if (write(result[1], text.data(), text.size()) < 0) _exit(3);
        close(STDOUT_FILENO);
        // _exit skips the exit handlers and the stdio buffers inherited from the test process,
        // which would otherwise run or be flushed a second time.
        _exit(0);
    }
    close(in[0]);
    close(out[1]);
    // As long as the test held this end, read_all below would wait for an end of file that never
    // comes.
    close(result[1]);
    talk(in[1], out[0]);
    // Closed before the result is read: a child that is still waiting for input now gets end of
    // file and can finish, so the two sides cannot wait for each other.
    close(in[1]);
    ChildResult r;
    // The text is read up to its end before the wait, so a long one cannot leave the child blocked
    // on a full pipe.
    r.text = chars::read_all(result[0]);
    r.status = wait_child(pid);
    // The far end of the child's output stays open until the child has ended, so a late write
    // there does not meet a broken pipe.
    close(out[0]);
    close(result[0]);
    return r;
}

// The seventeen start-up lines with line 2 and the given lines replaced.
std::string startup(const std::string& version,
                    const std::vector<std::pair<int, std::string>>& lines = {}) {
    std::vector<std::string> all(STARTUP_LINES);
    all[0] = "Main";
    all[1] = version;
    for (const auto& [n, text] : lines) all[n - 1] = text;
    std::string out;
    for (const std::string& l : all) out += l + "\n";
    return out;
}

void feed(int fd, const std::string& text) {
    ASSERT_TRUE(put(fd, Bytes(text.begin(), text.end())));
}

// The texts ini_ioc moves, in a child.
struct Texts {
    // All buffers start as zeros, so a target that servin leaves alone reads as an empty text, and
    // a test can fill one beforehand to see whether it is kept.
    char title[256] = "", host[256] = "", text5[256] = "";
    char16_t text6[256] = {}, text7[256] = {};
    unsigned char date[3] = {};
    char text9[256] = "", text10[256] = "", text11[256] = "", text12[256] = "", text13[256] = "";
};

// Folds the outcome into one text that can cross the pipe: a status of -26 becomes "error 26 " and
// the message, any other status becomes "mode " and the number.
std::string servin_into(Texts& t, int mode, int* port, int* session) {
    const int st = servin(t.title, mode, t.host, t.text5, t.text6, t.text7, t.date, t.text9,
                          t.text10, t.text11, t.text12, t.text13, port, session);
    if (st < 0) return "error " + std::to_string(-st) + " " + Errmes;
    return "mode " + std::to_string(st);
}

// --- The start-up lines --------------------------------------------------------------------------

TEST(StartUpLines, ReachTheirTargets) {
    const std::string lines = startup(
        "150069", {{1, "app@Title"}, {3, "five"}, {4, "\xC3\xA9t\xC3\xA9"}, {6, "20240131"},
                   {7, "nine"}, {8, "eleven"}, {9, "twelve"}, {10, "thirteen"}, {11, "5"},
                   {14, "clienthost"}, {15, "4711"}, {16, "1"}, {17, "3"}});
    const ChildResult r = in_child(
        [] {
            Texts t;
            int port = 0, session = 0;
            std::string out = servin_into(t, 0, &port, &session);
            int day = 0;
            gtolddate("20240131", &day);
            // The date is held as a day number in three bytes, highest first: day 66051, which is
            // 1 * 65536 + 2 * 256 + 3, would be stored as 1, 2, 3.
            const bool date = t.date[0] == (day >> 16 & 255) && t.date[1] == (day >> 8 & 255) &&
                              t.date[2] == (day & 255);
            out += std::string(" title=") + t.title + " ten=" + t.text10 + " five=" + t.text5 +
                   " six=" + (std::u16string(t.text6) == u"\u00e9t\u00e9" ? "utf16" : "wrong") +
                   " nine=" + t.text9 + " eleven=" + t.text11 + " twelve=" + t.text12 +
                   " thirteen=" + t.text13 + " host=" + t.host + " port=" + std::to_string(port) +
                   " session=" + std::to_string(session) + " date=" + (date ? "ok" : "wrong") +
                   " type=" + std::to_string(usrtyp(1, 0)) +
                   " version=" + std::to_string(getProtocolVersion(Tcomid));
            return out;
        },
        [&](int to, int) { feed(to, lines); });
    ASSERT_EQ(r.status, 0);
    // Line 16 made it a batch session: version 66, mode 4 added.
    EXPECT_EQ(r.text,
              "mode 4 title=Title ten=app five=five six=utf16 nine=nine eleven=eleven "
              "twelve=twelve thirteen=thirteen host=clienthost port=4711 session=3 date=ok type=5 "
              "version=66");
}

TEST(StartUpLines, KeptLinesLeaveTheCallersValues) {
    const ChildResult r = in_child(
        [] {
            Texts t;
            std::strcpy(t.title, "Caller");
            std::strcpy(t.text5, "mine");
            std::strcpy(t.host, "callerhost");
            int port = 0, session = 0;
            std::string out = servin_into(t, 0, &port, &session);
            return out + " title=" + t.title + " ten=" + t.text10 + " five=" + t.text5 +
                   " host=" + t.host + " version=" + std::to_string(getProtocolVersion(Tcomid)) +
                   (Reqist == reqais ? " reqais" : " reqnis");
        },
        [&](int to, int) { feed(to, startup("150002", {{1, "a@b"}, {3, "theirs"}})); });
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.text, "mode 0 title=Caller ten=a five=mine host=callerhost version=1 reqais");
}

TEST(StartUpLines, LineWithoutAtIsTheTitle) {
    const ChildResult r = in_child(
        [] {
            Texts t;
            int port = 0, session = 0;
            const std::string out = servin_into(t, 0, &port, &session);
            // The closing bar marks where text10 ends, so that an empty value can be told from one
            // with blanks.
            return out + " title=" + t.title + " ten=" + t.text10 + "|";
        },
        [&](int to, int) { feed(to, startup("150069", {{1, "Plain"}})); });
    EXPECT_EQ(r.text, "mode 0 title=Plain ten=|");
}

TEST(StartUpLines, TextThatIsNotUtf8IsTakenByteForByte) {
    const ChildResult r = in_child(
        [] {
            Texts t;
            int port = 0, session = 0;
            const std::string out = servin_into(t, 0, &port, &session);
            return out + (std::u16string(t.text6) == u"\u00da\u00dax" ? " widened" : " wrong") +
                   (std::u16string(t.text7) == u"\u00e9" ? " utf8" : " wrong");
        },
        [&](int to, int) { feed(to, startup("150069", {{4, "\xDA\xDAx"}, {5, "\xC3\xA9"}})); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, "mode 0 widened utf8");
}

// A line longer than 253 characters is cut; the rest is dropped up to 64 KiB, then the start-up
// fails rather than read on.
struct LongLineCase {
    const char* name;
    size_t length;
    // Compared as a prefix only, because the message after an error continues with text the table
    // does not fix.
    const char* result;
};
void PrintTo(const LongLineCase& c, std::ostream* os) { *os << c.name; }

class LongLine : public ::testing::TestWithParam<LongLineCase> {};

TEST_P(LongLine, IsCutAndTheNextStaysInStep) {
    const std::string long_line(GetParam().length, 'x');
    const ChildResult r = in_child(
        [] {
            Texts t;
            int port = 0, session = 0;
            const std::string out = servin_into(t, 0, &port, &session);
            if (out.rfind("error ", 0) == 0) return out;
            return out + " title=" + std::to_string(std::strlen(t.title)) + " five=" + t.text5;
        },
        [&](int to, int) { feed(to, startup("150069", {{1, long_line}, {3, "next"}})); });
    EXPECT_EQ(r.text.substr(0, std::strlen(GetParam().result)), GetParam().result) << r.text;
}

// With 300 characters, 253 are kept and 47 dropped. The second case drops exactly
// STARTUP_DISCARD_MAX characters and still succeeds; the third drops one more and fails.
INSTANTIATE_TEST_SUITE_P(
    Table, LongLine,
    ::testing::Values(
        LongLineCase{"cut", 300, "mode 0 title=253 five=next"},
        LongLineCase{"dropping_64KiB", 253 + STARTUP_DISCARD_MAX, "mode 0 title=253 five=next"},
        LongLineCase{"dropping_more_fails", 254 + STARTUP_DISCARD_MAX, "error 26 src/iocom:"}),
    tvltest::case_name);

// A start-up stream whose lines end in CR LF: the number lines and the date line read their
// numbers without the CR.
TEST(StartUpLines, NumberLinesEndingInCarriageReturnAreRead) {
    const std::string lines =
        startup("150069\r", {{1, "Main\r"}, {6, "20240131\r"}, {11, "5\r"}, {13, "\r"},
                             {15, "4711\r"}, {16, "0\r"}, {17, "3\r"}});
    const ChildResult r = in_child(
        [] {
            Texts t;
            int port = 0, session = 0;
            const std::string out = servin_into(t, 0, &port, &session);
            return out + " port=" + std::to_string(port) + " session=" + std::to_string(session) +
                   " type=" + std::to_string(usrtyp(1, 0)) +
                   " version=" + std::to_string(getProtocolVersion(Tcomid));
        },
        [&](int to, int) { feed(to, lines); });
    EXPECT_EQ(r.text, "mode 0 port=4711 session=3 type=5 version=69");
}

// Line 15 is the listener's TCP port, or 0 (as an empty line) when the client tells it later.
struct PortCase {
    const char* name;
    const char* line;
    const char* result;
};
void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class PortLine : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortLine, IsATcpPort) {
    const ChildResult r = in_child(
        [] {
            Texts t;
            // Starts at -1, so a port of 0 in the result shows that servin stored it.
            int port = -1, session = 0;
            const std::string out = servin_into(t, 0, &port, &session);
            return out + " port=" + std::to_string(port);
        },
        [&](int to, int) { feed(to, startup("150069", {{15, GetParam().line}})); });
    EXPECT_EQ(r.text.substr(0, std::strlen(GetParam().result)), GetParam().result) << r.text;
}

// Both ends of the range and their neighbours are tried. 4294967297 is 2 to the power 32 plus 1:
// cut to 32 bits it would pass as port 1, so it must be refused before any narrowing.
INSTANTIATE_TEST_SUITE_P(Table, PortLine,
                         ::testing::Values(PortCase{"empty", "", "mode 0 port=0"},
                                           PortCase{"zero", "0", "mode 0 port=0"},
                                           PortCase{"one", "1", "mode 0 port=1"},
                                           PortCase{"highest", "65535", "mode 0 port=65535"},
                                           PortCase{"above", "65536", "error 26 src/iocom:"},
                                           PortCase{"negative", "-1", "error 26 src/iocom:"},
                                           PortCase{"far_above", "4294967297",
                                                    "error 26 src/iocom:"}),
                         tvltest::case_name);

// The batch notice written to a file that takes two bytes more: the short write is carried on,
// and the failure is the one of the write that could not go on.
TEST(StartUpLines, AShortWriteOfTheBatchNoticeFailsWithItsOwnCause) {
    // The process number in the name keeps test runs going on at the same time from sharing the
    // file.
    const fs::path file = fs::temp_directory_path() / ("notice." + std::to_string(getpid()));
    const ChildResult r = in_child(
        [&] {
            const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) return std::string("no file");
            close(fd);
            // By default this signal ends a process that writes past its file size limit. Ignored,
            // the write fails with EFBIG instead, which is the cause the test looks for.
            signal(SIGXFSZ, SIG_IGN);
            // The limit applies to regular files only, so the notice is stopped after two bytes
            // while the result pipe still carries the child's text.
            const rlimit two{2, 2};
            if (setrlimit(RLIMIT_FSIZE, &two) != 0) return std::string("no limit");
            Texts t;
            int port = 0, session = 0;
            // Cleared so that the cause reported below can only come from the call that follows.
            errno = 0;
            const std::string out = servin_into(t, 6, &port, &session);
            return (out.rfind("error ", 0) == 0 ? "failed" : out) +
                   " cause=" + std::to_string(Tvlerrno);
        },
        [&](int to, int) { feed(to, startup("150066")); });
    EXPECT_EQ(r.text, "failed cause=" + std::to_string(EFBIG));
    // The first two bytes did go out, so the failure came from the second write and not from the
    // first.
    EXPECT_EQ(fs::file_size(file), 2u);
    fs::remove(file);
}

struct BadInputCase {
    const char* name;
    std::string input;
};
void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

class StartUpFailure : public ::testing::TestWithParam<BadInputCase> {};

// An exit status of 0 shows that the child came back from the start-up by itself, neither killed
// nor ended by the engine. Input that stops early does not hang it, because in_child closes the
// pipe after the feed.
TEST_P(StartUpFailure, IsAnOrderlyNegativeStatus) {
    const ChildResult r = in_child(
        [] {
            Texts t;
            int port = 0, session = 0;
            return servin_into(t, 0, &port, &session);
        },
        [&](int to, int) { feed(to, GetParam().input); });
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.text.rfind("error ", 0), 0u) << r.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartUpFailure,
    ::testing::Values(BadInputCase{"ends_before_line_17", startup("150069").substr(0, 20)},
                      BadInputCase{"last_line_without_its_end",
                                   startup("150069").substr(0, startup("150069").size() - 1)},
                      BadInputCase{"nothing", ""},
                      BadInputCase{"version_without_number", startup("15")},
                      BadInputCase{"port_not_a_number", startup("150069", {{15, "12x"}})},
                      BadInputCase{"port_out_of_range", startup("150069", {{15, "65536"}})},
                      BadInputCase{"version_with_a_sign", startup("150+69")},
                      BadInputCase{"batch_flag_not_a_number", startup("150069", {{16, "yes"}})},
                      BadInputCase{"trace_mask_not_a_number", startup("150069", {{13, "-"}})},
                      BadInputCase{"date_unreadable", startup("150069", {{6, "2024013"}})}),
    tvltest::case_name);

TEST(StartUpLines, ModeFourReadsNone) {
    static const std::string line = "not a start-up line\n";
    const ChildResult r = in_child(
        [] {
            // The line is there before the start-up runs, and still there after it.
            pollfd waiting{STDIN_FILENO, POLLIN, 0};
            if (poll(&waiting, 1, 10'000) != 1) return std::string("no line came");
            Texts t;
            int port = 0, session = 0;
            const std::string out = servin_into(t, 4, &port, &session);
            int unread = 0;
            // FIONREAD gives the number of bytes still waiting in the pipe. If it equals the
            // length of the line, the start-up has taken nothing.
            ioctl(STDIN_FILENO, FIONREAD, &unread);
            return out + " type=" + std::to_string(usrtyp(1, 0)) +
                   " version=" + std::to_string(getProtocolVersion(Tcomid)) +
                   " unread=" + std::to_string(unread);
        },
        [&](int to, int) { feed(to, line); });
    EXPECT_EQ(r.text, "mode 4 type=3 version=66 unread=" + std::to_string(line.size()));
}

// The first call makes the channel and returns 0; the second finds it, returns 1 and leaves Tcomid
// as it was.
TEST(ClientChannel, MadeOnceOverStandardInputAndOutput) {
    const ChildResult r = in_child(
        [] {
            const int first = ini_com0(7);
            const int id = Tcomid;
            const int again = ini_com0(7);
            return std::to_string(first) + " " + std::to_string(again) +
                   (Tcomid == id ? " same" : " other") +
                   " version=" + std::to_string(getProtocolVersion(Tcomid));
        },
        [](int, int) {});
    EXPECT_EQ(r.text, "0 1 same version=7");
}

// --- Request buffering ------------------------------------------------------------------------

struct BufferingCase {
    const char* name;
    const char* sizreq;  // null: unset
    int size;
};
void PrintTo(const BufferingCase& c, std::ostream* os) { *os << c.name; }

class Buffering : public ::testing::TestWithParam<BufferingCase> {};

TEST_P(Buffering, ComesFromSizreq) {
    const BufferingCase& c = GetParam();
    const ChildResult r = in_child(
        [&] {
            // Set in the child, so the environment of the test process and of later cases stays as
            // it is.
            if (c.sizreq != nullptr) setenv("SIZREQ", c.sizreq, 1);
            else unsetenv("SIZREQ");
            Texts t;
            int port = 0, session = 0;
            const std::string out = servin_into(t, 0, &port, &session);
            return out + " size=" + std::to_string(getbrq(Tcomid));
        },
        [&](int to, int) { feed(to, startup("150069")); });
    EXPECT_EQ(r.text, "mode 0 size=" + std::to_string(c.size));
}

// 0 to 4096 is taken as given, where 0 turns buffering off. A value outside that range, or one
// that is no number, does not fail the start-up but falls back to 1408, as if the variable were
// unset.
INSTANTIATE_TEST_SUITE_P(Table, Buffering,
                         ::testing::Values(BufferingCase{"unset", nullptr, 1408},
                                           BufferingCase{"zero", "0", 0},
                                           BufferingCase{"largest", "4096", 4096},
                                           BufferingCase{"too_large", "5000", 1408},
                                           BufferingCase{"not_a_number", "abc", 1408},
                                           BufferingCase{"negative", "-1", 1408}),
                         tvltest::case_name);

// --- The client connect --------------------------------------------------------------------------

// A loopback listener of the test.
struct Listener : LoopbackPort {
    // The port listens from construction on, so a connection made before reached is called waits
    // in the queue and is not lost.
    Listener() : LoopbackPort(loopback::listening) {}
    // True when a connection came within the deadline.
    bool reached() {
        if (!wait_fd(fd(), POLLIN)) return false;
        const int c = accept(fd(), nullptr, nullptr);
        if (c < 0) return false;
        close(c);
        return true;
    }
};

// connectClient on a client channel over the child's standard input and output.
std::string connect_in_child(const char* host, int fixed_port) {
    Texts t;
    int port = 0, session = 0;
    const std::string started = servin_into(t, 0, &port, &session);
    // Any other outcome becomes the result text, so a failed start-up shows up in the comparison
    // with its own message.
    if (started != "mode 0") return started;
    // With buffering off the connect request leaves at once, and the test can read it before it
    // answers.
    setbrq(Tcomid, 0);
    std::snprintf(Tsrhst, sizeof Tsrhst, "%s", host);
    // 0 leaves the choice of port to the client's answer.
    Tsrsrv = fixed_port;
    Cfen[0] = 1;
    int descriptors[2] = {-1, -1};
    int mode = -1;
    const int st = connectClient(descriptors, &mode);
    if (st < 0) return "error " + std::to_string(-st) + " " + Errmes;
    return "mode " + std::to_string(mode) + (descriptors[0] == descriptors[1] ? " one socket" : "");
}

TEST(ConnectClient, ReachesTheAnsweredPort) {
    Listener listener;
    ASSERT_GT(listener.port, 0);
    bool reached = false;
    const ChildResult r = in_child([] { return connect_in_child("127.0.0.1", 0); },
                                   [&](int to, int from) {
                                       feed(to, startup("150069"));
                                       EXPECT_EQ(hex(read_exact(from, 5)),
                                                 hex(bytes({1, 0, 2, 17, 10})));
                                       // The answer is the number of bytes that follow and then
                                       // the port, high byte first: port 40000 would be sent as 2,
                                       // 156, 64.
                                       ASSERT_TRUE(put(to, bytes({2, listener.port >> 8,
                                                                  listener.port & 255})));
                                       reached = listener.reached();
                                   });
    EXPECT_EQ(r.text, "mode 4 one socket");
    EXPECT_TRUE(reached);
}

// The client answers port 1 while the listener is on another, so a connection that arrives there
// can only have used the fixed port.
TEST(ConnectClient, AFixedPortWinsOverTheAnswer) {
    Listener listener;
    ASSERT_GT(listener.port, 0);
    bool reached = false;
    const ChildResult r =
        in_child([&] { return connect_in_child("127.0.0.1", listener.port); },
                 [&](int to, int from) {
                     feed(to, startup("150069"));
                     read_exact(from, 5);
                     ASSERT_TRUE(put(to, bytes({2, 0, 1})));
                     reached = listener.reached();
                 });
    EXPECT_EQ(r.text, "mode 4 one socket");
    EXPECT_TRUE(reached);
}

// The listener port is also the system variable locfsqport, which a program may set to anything.
TEST(ConnectClient, AFixedPortOutsideTcpIsRefused) {
    // Cut to 16 bits this would be port 80. It must be refused as a whole, not wrapped to a valid
    // port.
    const ChildResult r = in_child([] { return connect_in_child("127.0.0.1", 65536 + 80); },
                                   [&](int to, int from) {
                                       feed(to, startup("150069"));
                                       read_exact(from, 5);
                                       ASSERT_TRUE(put(to, bytes({2, 0, 1})));
                                   });
    EXPECT_EQ(r.text.rfind("error 26 src/iocom:", 0), 0u) << r.text;
    EXPECT_NE(r.text.find(".connectClient"), std::string::npos) << r.text;
}

TEST(ConnectClient, EmptyAnswerIsError50) {
    const ChildResult r = in_child([] { return connect_in_child("127.0.0.1", 0); },
                                   [&](int to, int from) {
                                       feed(to, startup("150069"));
                                       read_exact(from, 5);
                                       // A count of 0 with nothing after it: the client names no
                                       // port and none is fixed, so there is nothing to connect
                                       // to.
                                       ASSERT_TRUE(put(to, bytes({0})));
                                   });
    EXPECT_EQ(r.text, "error 50 connectClient");
}

TEST(ConnectClient, AnswerWithoutAPortIsError50) {
    const ChildResult r = in_child([] { return connect_in_child("127.0.0.1", 0); },
                                   [&](int to, int from) {
                                       feed(to, startup("150069"));
                                       read_exact(from, 5);
                                       // One byte follows where a port takes two, so 9 must not be
                                       // taken for a port.
                                       ASSERT_TRUE(put(to, bytes({1, 9})));
                                   });
    EXPECT_EQ(r.text, "error 50 connectClient");
}

// --- End of session ----------------------------------------------------------------------------

TEST(EndOfSession, NapSendsTheTextAndReadsNothing) {
    Bytes sent;
    const ChildResult r = in_child(
        [] {
            Texts t;
            int port = 0, session = 0;
            servin_into(t, 0, &port, &session);
            setbrq(Tcomid, 0);
            return std::to_string(napter("zz"));
        },
        [&](int to, int from) {
            feed(to, startup("150069"));
            // Three header bytes, two for the function and six for the text "zz"; the last eight
            // are the length given in the header. The client sends no answer, so a napter that
            // waited for one would not return 0.
            sent = read_exact(from, 3 + 2 + 6);
        });
    EXPECT_EQ(r.text, "0");
    EXPECT_EQ(hex(sent), hex(bytes({0, 0, 8, 14, 26}) + str("zz")));
}

// A text that fills the session-end request leaves no room for the strings after it: nothing is
// sent, the failure is returned and the channel is closed all the same.
TEST(EndOfSession, ATextTooLongForTheRequestSendsNothing) {
    // Filled beforehand, so that the empty text at the end proves the pipe was read and held
    // nothing.
    std::string sent = "unread";
    const ChildResult r = in_child(
        [] {
            Texts t;
            int port = 0, session = 0;
            servin_into(t, 0, &port, &session);
            setbrq(Tcomid, 0);
            raz_err();
            const int st = rebter(std::string(REQ_BUFFER_SIZE, 'x').c_str());
            // F_GETFD fails on a descriptor that is not open, which is how the child sees that the
            // channel closed its standard output.
            return std::to_string(st) + " " + std::to_string(Errtvl) +
                   (fcntl(STDOUT_FILENO, F_GETFD) < 0 ? " closed" : " open");
        },
        [&](int to, int from) {
            feed(to, startup("150069"));
            sent = chars::read_all(from);
        });
    EXPECT_EQ(r.text, "-26 26 closed");
    EXPECT_EQ(sent, "");
}

TEST(EndOfSession, WithoutASessionOnlyTraces) {
    // These calls run in the test process itself. With no channel set they return 0 and leave no
    // error behind.
    Tcomid = 0;
    raz_err();
    EXPECT_EQ(cloter(0), 0);
    EXPECT_EQ(rebter("x"), 0);
    EXPECT_EQ(napter("x"), 0);
    EXPECT_EQ(Errtvl, 0);
}

int some_job() { return 0; }

TEST(BackgroundJobs, TenSlotsThenWaitJob) {
    // Slots are handed out from 0 upward. With BJOB_SLOTS of them taken, one more job is refused
    // with -26 and does not replace an earlier one.
    for (int slot = 0; slot < BJOB_SLOTS; ++slot) EXPECT_EQ(set_bjob(0, some_job), slot);
    raz_err();
    EXPECT_EQ(set_bjob(0, some_job), -26);
    EXPECT_STREQ(Errmes, "wait_job");
    // The job table belongs to the process, so it is emptied again for the tests that follow.
    std::fill(std::begin(Do_bjob), std::end(Do_bjob), nullptr);
}

// --- The session on the wire, through uihost ---------------------------------------------------

const Bytes CREATE_SERVER = bytes({1, 0, 3, 14, 1, 1});
// The 9 counts function 14/60 and seven bytes after it. A version 1 client gets one byte more
// there and a length of 10, so the two forms cannot be exchanged.
const Bytes ACTIVATE_COMPACT = bytes({0, 0, 9, 14, 60, 1, 0, 0, 0, 0, 0, 0});
Bytes title_frame(int function, const Bytes& id, const std::string& title) {
    const Bytes body = bytes({14, function}) + id + str(title);
    const int n = static_cast<int>(body.size());
    // The header is a code byte and the body length in two bytes, high byte first: a body of 300
    // bytes starts with 0, 1, 44.
    return bytes({0, n >> 8, n & 255}) + body;
}
const Bytes CLOSE = bytes({1, 0, 3, 14, 21, 0});
// Reply lines of the printer conversation as one data block.
Bytes reply(const std::string& lines) {
    // A data block is a 0 byte, the length in four bytes and then the text. The same form without
    // text, five zero bytes, is the end mark that printer_probe expects.
    return bytes({0}) + be32(static_cast<uint32_t>(lines.size())) + text_bytes(lines);
}

// Plays the client against a uihost process. A test calls start, feeds the start-up lines, then
// calls main_window and, for a client of version 7 or higher, printer_probe, before it expects the
// closing frame. Each step reads from the same stream, so the calls must follow the order in which
// the engine writes.
class UiHost : public UiHostProcess {
protected:
    // Starts uihost with the arguments; SIZREQ as given (null: unset).
    void start(const std::vector<std::string>& args, const char* sizreq = nullptr) {
        UiHostProcess::start(args, {{"SIZREQ", sizreq}});
    }
    Bytes expect(const Bytes& wanted) {
        // Takes only as many bytes as are wanted; whatever follows stays in the pipe for the next
        // step.
        const Bytes got = read_exact(from, wanted.size());
        EXPECT_EQ(hex(got), hex(wanted));
        return got;
    }
    // The server object, window 1 activated (compact identity) and acknowledged, its title.
    void main_window(const std::string& title = "Main") {
        expect(CREATE_SERVER + ACTIVATE_COMPACT);
        // The engine waits for this single 0 after the activation, so the title can only be
        // expected once it has been sent.
        ASSERT_TRUE(put(to, bytes({0})));
        expect(title_frame(51, bytes({1, 0, 0, 0, 0, 0}), title));
    }
    // The printer probe with the engine's version lines in one data block and the end mark, then
    // the reply lines given: the block's text.
    std::string printer_probe(const std::string& replies) {
        expect(bytes({0, 0, 2, 18, 12}));
        const Bytes head = read_exact(from, 5);
        // A short head means the stream ended early. Going on would read the length from bytes
        // that are not there.
        if (head.size() != 5) return "";
        EXPECT_EQ(head[0], 0);
        // The four length bytes are joined high byte first: 0, 0, 1, 44 gives 300.
        const size_t n =
            static_cast<size_t>(head[1]) << 24 | head[2] << 16 | head[3] << 8 | head[4];
        const Bytes block = read_exact(from, n);
        expect(bytes({0, 0, 0, 0, 0}));
        EXPECT_TRUE(put(to, reply(replies)));
        return std::string(block.begin(), block.end());
    }
    // The host's exit status once it ended, having written nothing more.
    int ended() {
        Bytes rest;
        const int status = finish(&rest);
        // finish hands over what was still unread, so a frame that no step expected fails here and
        // is shown in hex.
        EXPECT_EQ(hex(rest), "") << "bytes after the last expected one";
        return status;
    }
};

TEST_F(UiHost, SessionBytesOfAVersionFourClient) {
    start({"session"});
    feed(to, startup("150005"));
    // Nothing is sent before the first acknowledgement wait: then the two frames in one write.
    ASSERT_TRUE(wait_fd(from, POLLIN));
    // A timeout of 0 takes only what is already there. If the two frames came in separate writes,
    // the second could be missing.
    EXPECT_EQ(hex(available(from, 0)), hex(CREATE_SERVER + ACTIVATE_COMPACT));
    ASSERT_TRUE(put(to, bytes({0})));
    expect(title_frame(51, bytes({1, 0, 0, 0, 0, 0}), "Main"));
    expect(CLOSE);
    EXPECT_EQ(ended(), 0);
}

// "150002" is lowered to version 1, which gets the longer activation frame and title function 50
// where later clients get 51.
TEST_F(UiHost, SessionBytesOfAVersionOneClient) {
    start({"session"});
    feed(to, startup("150002"));
    expect(CREATE_SERVER);
    expect(bytes({0, 0, 10, 14, 60, 1, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(put(to, bytes({0})));
    expect(title_frame(50, bytes({1, 0, 0, 0, 0, 0}), "Main"));
    expect(CLOSE);
    EXPECT_EQ(ended(), 0);
}

// The bytes and their order are the same as with buffering; only how they are grouped into writes
// may differ.
TEST_F(UiHost, UnbufferedSessionSendsEachFrameAtOnce) {
    start({"session"}, "0");
    feed(to, startup("150005"));
    main_window();
    expect(CLOSE);
    EXPECT_EQ(ended(), 0);
}

// "150006" is lowered to 5. The closing frame must follow the title directly, so a probe sent to
// this client would fail the comparison.
TEST_F(UiHost, AVersionFiveClientGetsNoPrinterProbe) {
    start({"session"});
    feed(to, startup("150006"));
    main_window();
    expect(CLOSE);
    EXPECT_EQ(ended(), 0);
}

TEST_F(UiHost, AVersionSevenClientGetsThePrinterProbeAndTheEngineVersion) {
    start({"session"});
    feed(to, startup("150007"));
    main_window();
    const std::string text = printer_probe("Printer=ok\n\n");
    // The literals are split after \x01 because a hex escape takes in all hex digits that follow:
    // "\x017" would be one character, not the byte 1 and a 7. The value of Version is left open,
    // so only the start of the text is compared.
    const std::string lines =
        "UIAction=\x01SetTechnoVers\nId=\x01" "7\nProtocol=\x01" "150007\nVersion=\x01";
    EXPECT_EQ(text.rfind(lines, 0), 0u)
        << text;
    EXPECT_EQ(text.back(), '\n');
    // The engine read the reply lines up to the empty one, then closed.
    expect(CLOSE);
    EXPECT_EQ(ended(), 0);
}

TEST_F(UiHost, ClosingWithATextEndsTheSession) {
    start({"session", "bye"});
    feed(to, startup("150069"));
    main_window();
    printer_probe("\n");
    // The request carries seventeen strings: the text, fourteen empty ones, "0" and one more empty
    // one. It takes the place of the closing frame of a session that ends without a text.
    Bytes body = bytes({14, 25}) + str("bye");
    for (int i = 0; i < 14; ++i) body = body + str("");
    body = body + str("0") + str("");
    const int n = static_cast<int>(body.size());
    expect(bytes({0, n >> 8, n & 255}) + body);
    EXPECT_EQ(ended(), 0);
}

// Line 5 is the user's password when another engine starts this one: the trace shows it masked.
TEST_F(UiHost, ThePasswordLineIsTracedMasked) {
    UiHostProcess::start({"session"}, {{"UIHOST_TRACE", "512"}, {"SIZREQ", nullptr}});
    feed(to, startup("150005", {{4, "someone"}, {5, "s3cr3t-word"}}));
    main_window();
    expect(CLOSE);
    EXPECT_EQ(ended(), 0);
    std::string traces;
    // All files under the root are joined, so the test does not depend on where the trace is
    // written or what it is called.
    for (const auto& entry : fs::recursive_directory_iterator(root.path()))
        if (entry.is_regular_file()) traces += read_file(entry.path());
    EXPECT_NE(traces.find("readLine => someone\n"), std::string::npos) << traces;
    EXPECT_NE(traces.find("readLine => ******\n"), std::string::npos) << traces;
    EXPECT_EQ(traces.find("s3cr3t-word"), std::string::npos) << traces;
}

TEST_F(UiHost, StandardInputEndingEarlyFailsTheStart) {
    start({"session"});
    // 12 characters are exactly the first two lines with their ends, so the input stops between
    // lines, not inside one.
    feed(to, startup("150069").substr(0, 12));
    close_input();
    EXPECT_NE(ended(), 0);
}

// No start-up lines are fed here: version and title come from the arguments. The session ends
// after the title without a closing frame.
TEST_F(UiHost, WebFrontEndSessionOpensWithItsBlock) {
    start({"--version", "5", "--title", "Web", "vlq"});
    Bytes opening = bytes({1, 448 >> 8, 448 & 255, 14, 71, 444 >> 8, 444 & 255}) +
                    text_bytes("000000000000");
    // The body of 448 bytes is function 14/71, the two length bytes and 444 bytes of content:
    // twelve "0" characters and then zero bytes up to the end.
    opening.resize(3 + 448, 0);
    expect(opening);
    main_window("Web");
    EXPECT_EQ(ended(), 0);
}

TEST_F(UiHost, RunsALabelInTheSessionWithTheListenerVariables) {
    fs::create_directories(root.path() / "DEMO" / "TRT");
    std::ofstream(root.path() / "DEMO" / "TRT" / "MAIN.src") << "End\nL2:\nNap =locfshost\n";
    start({"--folder", "DEMO", "run", "MAIN", "L2"});
    feed(to, startup("150005", {{14, "clienthost"}}));
    main_window();
    // The nap text: header code 0, nothing read back.
    const Bytes nap = bytes({14, 26}) + str("clienthost");
    expect(bytes({0, 0, static_cast<int>(nap.size())}) + nap);
    expect(CLOSE);
    EXPECT_EQ(ended(), 0);
}

// Request 17/10 decoded on the client channel starts the real listener (found through PATH) and
// answers its port notice once; a file server listens there.
TEST_F(UiHost, ClientConnectAnswersTheListenersPortOnce) {
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", (std::string(TVL_BIN_DIR) + ":" + path).c_str(), 1);
    start({"decode", "--window", "1", "--hex", "110A"});
    // The started process already has its own copy of the longer path, so the test process gets
    // its old one back at once.
    setenv("PATH", path.c_str(), 1);
    const Bytes notice = read_exact(from, 3);
    ASSERT_EQ(notice.size(), 3u);
    EXPECT_EQ(notice[0], 2);
    // The notice has the same form as the client's answer to a connect request: the count 2, then
    // the port with its high byte first.
    const int port = notice[1] << 8 | notice[2];
    EXPECT_TRUE(listentest::connect_to(port).get() >= 0) << port;
    // ended also fails on bytes that were not read, which is what proves that the notice was sent
    // only once.
    EXPECT_EQ(ended(), 0);
}

}  // namespace
