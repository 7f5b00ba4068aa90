#include "comm/velquist_session.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "comm/channel.h"
#include "comm/hostslot.h"
#include "comm/velquist.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "support/front_end_channel.h"
#include "support/tmpdir.h"
#include "values/date.h"
#include "values/result.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

using tvltest::frame;

// A head alone, announcing `length` payload bytes.
std::string head(int type, uint32_t length) {
    // The announced length counts the type byte as well as the payload, so a frame with no payload
    // announces 1, not 0.
    return tvltest::chars::be32(length + 1) + static_cast<char>(type);
}
// A body as type-2 frames of `step` bytes and a closing type-3 frame.
std::string body_frames(const std::string& body, size_t step) {
    std::string out;
    size_t at = 0;
    // The comparison is strict, so the loop leaves between 1 and step bytes for the closing frame:
    // 25 bytes with a step of 10 become 10, 10 and 5, and exactly 10 bytes give a lone type-3
    // frame. An empty body gives one empty type-3 frame. The step must be above zero, or at would
    // not advance.
    for (; body.size() - at > step; at += step) out += frame(2, body.substr(at, step));
    return out + frame(3, body.substr(at));
}

std::string available(int fd) { return tvltest::chars::available(fd, 100); }

int init_memory() {
    // The static local makes ini_malloc run once per process, however many fixtures ask for it.
    // Later calls return the first status, so a failed start is reported to each test that asserts
    // it.
    static const int st = ini_malloc(4096);
    return st;
}

// Reads one half of the host credentials: 0 is the user, 1 the password. The buffer starts empty,
// so a half that getcinf leaves untouched comes back as an empty string.
std::string slot2(int which) {
    char out[HOST_CRED_SIZE] = "";
    getcinf(out, sizeof out, which);
    return out;
}

void run(const std::string& command) {
    // A fatal failure returns from run() alone and the caller carries on. The command's own error
    // text is dropped, so the command itself is put in the failure message.
    ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
}

// A front-end channel whose peer end the test writes.
class Reader : public tvltest::FrontEndChannel {
protected:
    static constexpr int ID = 9;

    Reader() : FrontEndChannel(ID, "velquist reader test") {}

    void SetUp() override {
        // The error state is global to the process. Tests below compare Errtvl and Errmes exactly,
        // so an error left by an earlier test has to be cleared first.
        raz_err();
        ASSERT_EQ(init_memory(), 0);
        open_channel();
    }
    void send(const std::string& bytes) {
        // The bytes go out in one write before anything reads them, so they must fit the socket's
        // buffer. Larger messages are written from a thread or while a forked child is reading.
        ASSERT_EQ(write(peer_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void hang_up() {
        close(peer_fd);
        // The descriptor number may be reused once closed; -1 keeps later code from acting on
        // somebody else's descriptor.
        peer_fd = -1;
    }

    tvltest::TempRoot root;
};

// --- Session reader -------------------------------------------------------------------------------

struct SessionCase {
    const char* name;
    std::string wire;
    // Expected sessionType. The cases use 0 for a creation whose body names no type, -1 for a
    // deletion, -2 for a method and URL that do not go together, and otherwise the value taken
    // from the body.
    int32_t type;
    int32_t connection;
    // May be null when the type and the connection say enough; the test checks before calling it.
    std::function<void(const VelquistSession&)> check;  // further fields
    std::string left = "";  // bytes the reader must leave unread
};
void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }

const std::string POST = frame(1, R"({"method":"POST","url":"/$sessions"})");
std::string with_body(const std::string& body) { return POST + frame(3, body); }

class SessionTable : public Reader, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(SessionTable, ReadsTheRequest) {
    const SessionCase& c = GetParam();
    // The leftover bytes travel in the same write as the request, so they are already waiting
    // while Read() runs. A reader that took one frame too many would show up in the last check of
    // this test.
    send(c.wire + c.left);
    VelquistSession s;
    // Read() gives 0 for inconsistent and malformed requests too. Only sessionType and the fields
    // tell those apart from a good request; a negative result is kept for failures of the link or
    // of the calling context.
    EXPECT_EQ(s.Read(), 0);
    EXPECT_EQ(s.sessionType, c.type);
    EXPECT_EQ(s.connectionId, c.connection);
    if (c.check) c.check(s);
    EXPECT_EQ(available(own_fd), c.left);
}

// Contains é, two bytes in UTF-8, and €, three bytes. Sent one byte per frame, both characters are
// split across frames, so the text can be decoded correctly only after the pieces are joined.
const std::string SPLIT_BODY = R"({"connectionId":"999","auth":{"method":"ZQRSA","user":"zoé"},)"
                               R"("preferences":{"decimalSep":"€"}})";

// The first rows show the method and URL deciding whether the body is read: a creation consumes
// frames up to type 3, while a deletion or an inconsistent request stops after the header and
// leaves the body in left. The later rows cover body members, refused values and odd framing. In
// FramesWithoutPayload a length of ff ff ff ff counts as a frame without payload, and reading goes
// on to the tvltyp of 3 behind it.
INSTANTIATE_TEST_SUITE_P(
    Requests, SessionTable,
    ::testing::Values(
        SessionCase{"LowerCasePostIsCreation",
                    frame(1, R"({"method":"post","url":"/$sessions","accept-language":"fr"})") +
                        frame(3, R"({"connectionId":"999"})"),
                    0, 999,
                    [](const VelquistSession& s) {
                        // The request said "post": the method is stored in upper case, and the
                        // comparison that makes this a creation does not depend on the sender's
                        // case.
                        EXPECT_EQ(s.method, "POST");
                        EXPECT_EQ(s.url, "/$sessions");
                        EXPECT_EQ(s.acceptLanguage, "fr");
                    }},
        SessionCase{"TrailingSlashIsInconsistent", frame(1, R"({"method":"POST","url":"/$sessions/"})"),
                    -2, 0, nullptr, frame(3, R"({"connectionId":"999"})")},
        SessionCase{"DeletionReadsTheConnectionFromTheUrl",
                    frame(1, R"x({"method":"DELETE","url":"/$connections('999')"})x"), -1, 999, nullptr,
                    frame(3, R"({"connectionId":"5"})")},
        SessionCase{"DeletionOfAnotherUrlKeepsConnectionZero",
                    frame(1, R"({"method":"DELETE","url":"/$sessions"})"), -1, 0, nullptr, ""},
        SessionCase{"OtherMethodIsInconsistent", frame(1, R"({"method":"GET","url":"/$sessions"})"), -2,
                    0, nullptr, frame(3, "{}")},
        SessionCase{"MissingMethodIsInconsistent", frame(1, R"({"url":"/$sessions"})"), -2, 0, nullptr,
                    frame(3, "{}")},
        SessionCase{"TvltypOverridesSessionType",
                    with_body(R"({"sessionType":"secondary","tvltyp":5})"), 5, 0, nullptr},
        SessionCase{"SecondaryIsTwo", with_body(R"({"sessionType":"secondary"})"), 2, 0, nullptr},
        SessionCase{"AnyOtherTypeIsOne", with_body(R"({"sessionType":"primary"})"), 1, 0, nullptr},
        SessionCase{"PreferencesAndPivot",
                    with_body(R"({"preferences":{"twoDigitYearMax":2029,"firstDayOfWeek":1,)"
                              R"("shortDateFormat":"dd/MM/yy","decimalSep":",","thousandsSep":" "}})"),
                    0, 0,
                    [](const VelquistSession& s) {
                        // twoDigitYearMax is the last year of a hundred-year window and the pivot
                        // its first: 2029 - 99 = 1930.
                        EXPECT_EQ(s.centuryPivot, 1930);
                        EXPECT_EQ(s.firstDayOfWeek, 1);
                        EXPECT_EQ(s.shortDateFormat, "dd/MM/yy");
                        EXPECT_EQ(s.decimalSep, ",");
                        EXPECT_EQ(s.thousandsSep, " ");
                    }},
        SessionCase{"ProtocolAfterThreeCharacters",
                    with_body(R"({"fusionTech":{"protocol":"abc68","wkf":"w1"}})"), 0, 0,
                    [](const VelquistSession& s) {
                        // The first three characters are skipped whatever they are, and the rest
                        // is read as a number: "abc68" gives 68.
                        EXPECT_EQ(s.protocol, 68);
                        EXPECT_EQ(s.wkf, "w1");
                    }},
        SessionCase{"WebServerValues",
                    with_body(R"({"webServer":{"endpoint":"e","host":"h","process":"p","session":"s",)"
                              R"("login":"l","timestamp":"t","timezone":"z","enableAppCluster":true}})"),
                    0, 0,
                    [](const VelquistSession& s) {
                        const auto v = s.GetVelquistVariables();
                        // Each member was sent as a different single letter, so joining them in a
                        // fixed order exposes two swapped members as well as a missing one.
                        EXPECT_EQ(v->endpoint + v->host + v->process + v->session + v->login +
                                      v->timestamp + v->timezone,
                                  "ehpsltz");
                        // The boolean is kept as the text "true" or "false". An empty string
                        // therefore stays distinct and means that no value was taken.
                        EXPECT_EQ(v->enableAppCluster, "true");
                    }},
        SessionCase{"ClusterFalse", with_body(R"({"webServer":{"enableAppCluster":false}})"), 0, 0,
                    [](const VelquistSession& s) { EXPECT_EQ(s.enableAppCluster, "false"); }},
        SessionCase{"OtherValuesGiveTheirJsonText",
                    with_body(R"({"peerAddress":12,"baseUrl":{"a":[1,2]},"collaborationBaseUrl":null,)"
                              R"("applicationConnectionData":"d"})"),
                    0, 0,
                    [](const VelquistSession& s) {
                        // A member that is not a string is stored as its compact JSON text instead
                        // of being refused, so a null arrives as the four letters null and not as
                        // an empty string.
                        EXPECT_EQ(s.peerAddress, "12");
                        EXPECT_EQ(s.baseUrl, R"({"a":[1,2]})");
                        EXPECT_EQ(s.collaborationBaseUrl, "null");
                        EXPECT_EQ(s.applicationConnectionData, "d");
                    }},
        SessionCase{"BodySplitInsideUtf8", POST + body_frames(SPLIT_BODY, 1), 0, 999,
                    [](const VelquistSession& s) {
                        // The one-byte frames must give the same values as an uncut body, with the
                        // accented name whole.
                        EXPECT_EQ(s.authUser, "zoé");
                        EXPECT_EQ(s.authMethod, "ZQRSA");
                        EXPECT_EQ(s.decimalSep, "€");
                    }},
        SessionCase{"BadHeaderCountsAsCreation", frame(1, "{\"method\":") + frame(3, R"({"connectionId":7})"),
                    0, 7, [](const VelquistSession& s) { EXPECT_EQ(s.method, ""); }},
        SessionCase{"HeaderThatIsNotAnObject", frame(1, "[1]") + frame(3, R"({"connectionId":"8"})"), 0, 8,
                    nullptr},
        SessionCase{"BadValueKeepsTheFieldsBefore",
                    with_body(R"({"connectionId":"999","tvltyp":"five","baseUrl":"b"})"), 0, 999,
                    [](const VelquistSession& s) { EXPECT_EQ(s.baseUrl, ""); }},
        SessionCase{"NonNumericConnectionId", with_body(R"({"connectionId":"12a","baseUrl":"b"})"), 0, 0,
                    [](const VelquistSession& s) { EXPECT_EQ(s.baseUrl, ""); }},
        SessionCase{"ShortProtocolIsRefused",
                    with_body(R"({"fusionTech":{"protocol":"ab"},"webServer":{"host":"h"}})"), 0, 0,
                    [](const VelquistSession& s) {
                        // "ab" has nothing after its third character to read as a number. The
                        // refusal also ends the handling of the body, which is why the host is not
                        // taken although it is valid.
                        EXPECT_EQ(s.protocol, 0);
                        EXPECT_EQ(s.host, "");
                    }},
        SessionCase{"ClusterMustBeBoolean", with_body(R"({"webServer":{"enableAppCluster":"yes"}})"), 0, 0,
                    [](const VelquistSession& s) { EXPECT_EQ(s.enableAppCluster, ""); }},
        SessionCase{"PivotOutOfRangeIsRefused",
                    with_body(R"({"preferences":{"twoDigitYearMax":70000}})"), 0, 0,
                    [](const VelquistSession& s) { EXPECT_EQ(s.centuryPivot, static_cast<int16_t>(Vtvldcs)); }},
        SessionCase{"BadBodyText", with_body("{\"connectionId\":"), 0, 0, nullptr},
        SessionCase{"FirstFrameIsTheBody", frame(3, R"({"connectionId":"999","tvltyp":1})"), 1, 999,
                    nullptr},
        SessionCase{"OtherFramesAreDropped",
                    frame(9, "junk") + POST + frame(1, "{\"x\":1}") + frame(3, R"({"connectionId":"4"})"), 0, 4,
                    nullptr},
        SessionCase{"FramesWithoutPayload",
                    POST + head(2, 0) + std::string("\xff\xff\xff\xff\x02", 5) + frame(3, R"({"tvltyp":3})"),
                    3, 0, nullptr},
        SessionCase{"DefaultsWithoutBody", POST + frame(3, ""), 0, 0,
                    [](const VelquistSession& s) {
                        // Without a body the pivot comes from the global Vtvldcs, narrowed to 16
                        // bits as the field is, while the other fields checked here are zero or
                        // empty.
                        EXPECT_EQ(s.centuryPivot, static_cast<int16_t>(Vtvldcs));
                        EXPECT_EQ(s.firstDayOfWeek, 0);
                        EXPECT_EQ(s.protocol, 0);
                        EXPECT_EQ(s.authMethod, "");
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Reader, ReadingAgainResetsEveryField) {
    send(with_body(R"({"connectionId":"999","tvltyp":4,"auth":{"user":"a"},"fusionTech":{"protocol":"xyz7"}})"));
    VelquistSession s;
    ASSERT_EQ(s.Read(), 0);
    EXPECT_EQ(s.authUser, "a");
    // The same object reads a second request, a deletion with no body. Nothing in it could
    // overwrite the user "a" or the protocol 7 of the first request, so these are gone afterwards
    // only if Read() resets the fields before it starts.
    send(frame(1, R"x({"method":"DELETE","url":"/$connections('3')"})x"));
    ASSERT_EQ(s.Read(), 0);
    EXPECT_EQ(s.sessionType, -1);
    EXPECT_EQ(s.connectionId, 3);
    EXPECT_EQ(s.authUser, "");
    EXPECT_EQ(s.protocol, 0);
    EXPECT_EQ(s.url, "/$connections('3')");
}

// --- Prolog reader --------------------------------------------------------------------------------

struct PrologCase {
    const char* name;
    std::string wire;
    // Called without a null test, unlike the one in SessionCase, so each case has to supply a
    // function; an empty one would throw.
    std::function<void(const VelquistProlog&)> check;
};
void PrintTo(const PrologCase& c, std::ostream* os) { *os << c.name; }

class PrologTable : public Reader, public ::testing::WithParamInterface<PrologCase> {};

TEST_P(PrologTable, ReadsTheProlog) {
    // Fills the buffer with text, its zero byte at index 9, and x from index 10 to the end.
    // Clearing just the first byte or the first string would leave the rest behind, and the
    // comparison below covers the full size of the array.
    strcpy(Qryctx, "left over");
    memset(Qryctx + 10, 'x', sizeof Qryctx - 10);
    send(GetParam().wire);
    VelquistProlog p;
    // A value from before the call. The cases whose prolog names no server expect an empty string,
    // so Read() has to clear it.
    p.server = "stale";
    EXPECT_EQ(p.Read(), 0);
    EXPECT_EQ(std::string(Qryctx, sizeof Qryctx), std::string(sizeof Qryctx, '\0'));
    GetParam().check(p);
    EXPECT_EQ(available(own_fd), "");
}

// Two ranges are told apart here. 70000 fits 32 bits and is narrowed to the 16-bit field, giving
// 70000 - 65536 = 4464. The text "4294967296" is 2 to the power 32, does not fit, and is refused,
// which ends the handling of the body. An empty text is neither: the value stays 0 and the
// following members are still read.
INSTANTIATE_TEST_SUITE_P(
    Prologs, PrologTable,
    ::testing::Values(
        PrologCase{"EmptyLastPartOnly", std::string("\0\0\0\1\3", 5),
                   [](const VelquistProlog& p) {
                       // The joined string is empty only if each of the six members is.
                       EXPECT_EQ(p.server + p.folder + p.acceptLanguage + p.runtimeLogDir +
                                     p.runtimeLogLabel + p.runtimeLogDesc,
                                 "");
                       EXPECT_EQ(p.runtimeLog, 0);
                   }},
        PrologCase{"HeaderAndEmptyBody", frame(1, R"({"accept-language":"de-DE"})") + frame(3, ""),
                   [](const VelquistProlog& p) {
                       EXPECT_EQ(p.acceptLanguage, "de-DE");
                       EXPECT_EQ(p.server, "");
                   }},
        PrologCase{"AllMembers",
                   frame(1, "{}") + body_frames(R"({"server":"srv","folder":"APP","runtimeLog":"7",)"
                                                R"("runtimeLogDir":"d","runtimeLogLabel":"l","runtimeLogDesc":"x"})",
                                                10),
                   [](const VelquistProlog& p) {
                       EXPECT_EQ(p.server, "srv");
                       EXPECT_EQ(p.folder, "APP");
                       // The number was sent as the string "7", so text is converted as well as
                       // JSON numbers. The body came in pieces of 10 bytes, which cut through
                       // names and values.
                       EXPECT_EQ(p.runtimeLog, 7);
                       EXPECT_EQ(p.runtimeLogDir + p.runtimeLogLabel + p.runtimeLogDesc, "dlx");
                   }},
        PrologCase{"RuntimeLogIsStoredIn16Bits", frame(1, "{}") + frame(3, R"({"runtimeLog":70000})"),
                   [](const VelquistProlog& p) { EXPECT_EQ(p.runtimeLog, static_cast<int16_t>(70000)); }},
        PrologCase{"EmptyRuntimeLogKeepsZero", frame(1, "{}") + frame(3, R"({"runtimeLog":"","runtimeLogDir":"d"})"),
                   [](const VelquistProlog& p) {
                       EXPECT_EQ(p.runtimeLog, 0);
                       EXPECT_EQ(p.runtimeLogDir, "d");
                   }},
        PrologCase{"NonNumericRuntimeLogEndsTheBody",
                   frame(1, "{}") + frame(3, R"({"server":"s","runtimeLog":"x","runtimeLogDir":"d"})"),
                   [](const VelquistProlog& p) {
                       // Members taken before the bad number stay and those after it are not read,
                       // yet Read() still returns 0.
                       EXPECT_EQ(p.server, "s");
                       EXPECT_EQ(p.runtimeLogDir, "");
                   }},
        PrologCase{"RuntimeLogBeyond32BitsIsRefused",
                   frame(1, "{}") + frame(3, R"({"runtimeLog":"4294967296","runtimeLogDir":"d"})"),
                   [](const VelquistProlog& p) {
                       EXPECT_EQ(p.runtimeLog, 0);
                       EXPECT_EQ(p.runtimeLogDir, "");
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Link failures --------------------------------------------------------------------------------

TEST_F(Reader, ReadersNeedTheFrontEndChannel) {
    // SetUp has opened a channel; setting its id to 0 takes it away again. Both readers must
    // refuse with 88 before they try to read.
    Scomid = 0;
    VelquistProlog p;
    VelquistSession s;
    EXPECT_EQ(p.Read(), -88);
    EXPECT_STREQ(Errmes, "Function call forbidden in this context");
    raz_err();
    EXPECT_EQ(s.Read(), -88);
}

TEST_F(Reader, FailedHeadReadIsErrorTwentySixWithTheStateCleared) {
    hang_up();
    VelquistSession s;
    EXPECT_EQ(s.Read(), -26);
    // The failure is visible in the return value alone: the recorded error and Vstat1 are back to
    // zero, so a caller cannot find out about it from the global state.
    EXPECT_EQ(Errtvl, 0);
    EXPECT_EQ(Vstat1, 0);
}

// The payload read's own failure is the result, and stays recorded (a failed head read clears it).
TEST_F(Reader, FailedPayloadReadEndsTheRead) {
    // The head announces 40 payload bytes and 9 follow before the connection closes. The head is
    // read successfully, so the failure falls in the payload read, which leaves its error and text
    // recorded.
    send(head(1, 40) + "{\"method\"");
    hang_up();
    VelquistProlog p;
    EXPECT_EQ(p.Read(), -26);
    EXPECT_EQ(Errtvl, 26);
    EXPECT_EQ(std::string(Errmes),
              "r_pipe read(id:" + std::to_string(own_fd) + " type:INTERNAL) ended-up with no data");
}

TEST_F(Reader, BodyEndingBeforeItsLastPartEndsTheRead) {
    // A type-2 frame promises more, but the stream ends before a type-3 frame arrives. The joined
    // body is not complete, so nothing from it may reach the fields and sessionType keeps its 0.
    send(POST + frame(2, "{\"tvltyp\":"));
    hang_up();
    VelquistSession s;
    EXPECT_EQ(s.Read(), -26);
    EXPECT_EQ(s.sessionType, 0);
}

// --- Size limit -----------------------------------------------------------------------------------

// Runs `read` in a child on the test's channel; returns its exit status and what it answered.
std::pair<int, std::string> read_in_child(int peer_fd, const std::function<void()>& read,
                                          const std::function<void()>& feed) {
    // An oversized message ends the whole process, which would take the test runner with it, so
    // the reader runs in a fork. Returning normally gives status 0, clearly different from the 255
    // of a refusal. _exit skips the exit handlers and buffered output inherited from the parent.
    const pid_t child = fork();
    if (child == 0) {
        read();
        _exit(0);
    }
    // Feeding starts after the fork so that the child can drain the socket while the parent
    // writes; a payload larger than the buffer would otherwise block.
    feed();
    // Closing the parent's descriptor would not be enough, because the child inherited a copy of
    // it. shutdown ends the stream for all copies.
    shutdown(peer_fd, SHUT_WR);  // a reader that waits for more gets the end of the stream
    int status = 0;
    waitpid(child, &status, 0);
    // The child has exited by now, so its whole reply is waiting in the socket. A child killed by
    // a signal gives -1, which no test takes for an exit status.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, available(peer_fd)};
}

// The full reply to an oversized request, a header frame and a closing body frame. The doubled
// backslash sends the JSON escape for a line break, two characters, and not a line break.
std::string refusal() {
    return frame(1, "{\"status\":400,\"message\":\"Bad Request\",\"content-type\":\"application/json;"
                    "vnd.orlimo.velquist.representation=connection.$diagnoses\"}") +
           frame(3, "{\"$diagnoses\":[{\"$severity\":\"error\", \"$message\":\"ZQ engine error: Request "
                    "too large\", \"$stackTrace\": \"ZQ engine error: Request too large\\n<empty stack>\"}]}");
}

TEST_F(Reader, OversizedHeaderIsRefusedWith400) {
    const auto [status, reply] = read_in_child(
        peer_fd, [] { VelquistSession().Read(); },
        [&] { send(head(1, static_cast<uint32_t>(VLQ_JSON_MAX) + 1)); });
    EXPECT_EQ(status, 255);
    EXPECT_EQ(reply, refusal());
}

TEST_F(Reader, JoinedBodyBeyondTheLimitIsRefusedWith400) {
    // Each half alone stays below the limit, but two of them exceed it: for a limit of 100 a part
    // has 51 bytes and the pair 102. This catches a check made per frame instead of on the joined
    // length.
    const std::string part(VLQ_JSON_MAX / 2 + 1, ' ');
    const auto [status, reply] = read_in_child(
        peer_fd, [] { VelquistProlog().Read(); },
        [&] {
            send(frame(1, "{}"));
            std::thread writer([&] {
                // The second part is announced but not sent, so the sum has to be checked when its
                // head arrives.
                const std::string bytes = frame(2, part) + head(3, static_cast<uint32_t>(part.size()));
                size_t done = 0;
                while (done < bytes.size()) {
                    // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a
                    // closed connection into an error return, where SIGPIPE would otherwise kill
                    // the test process.
                    const ssize_t n = ::send(peer_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    done += static_cast<size_t>(n);
                }
            });
            writer.join();
        });
    EXPECT_EQ(status, 255);
    EXPECT_EQ(reply, refusal());
}

TEST_F(Reader, BodyAtTheLimitIsRead) {
    std::string body = R"({"baseUrl":")";
    // The opening text is 12 characters and the closing quote and brace are 2 more, so the filler
    // brings the body to exactly the limit. The limit itself is still accepted.
    body += std::string(VLQ_JSON_MAX - body.size() - 2, 'b') + "\"}";
    ASSERT_EQ(body.size(), static_cast<size_t>(VLQ_JSON_MAX));
    // The body is too large to rely on the socket buffer, so it is written from a second thread
    // while Read() consumes it here.
    std::thread writer([&] {
        const std::string bytes = POST + body_frames(body, 300000);
        ASSERT_EQ(write(peer_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    });
    VelquistSession s;
    EXPECT_EQ(s.Read(), 0);
    writer.join();
    // The limit minus the 14 characters around the value: 12 before it and 2 after.
    EXPECT_EQ(s.baseUrl.size(), static_cast<size_t>(VLQ_JSON_MAX) - 14);
}

// --- Credentials of "sysAuthToken" ----------------------------------------------------------------

std::string base64(const std::string& bytes) {
    // Base64 turns 3 bytes into 4 characters, so twice the input plus 8 leaves ample room even for
    // very short input. The returned length then cuts the string to what was written.
    std::string out(bytes.size() * 2 + 8, '\0');
    out.resize(static_cast<size_t>(encode64(out.data(), static_cast<int>(out.size()), bytes.data(),
                                            static_cast<int>(bytes.size()))));
    return out;
}

class Token : public Reader {
protected:
    // One key pair serves the whole suite. Token and TokenTable are separate suites that inherit
    // this function, so each makes its own directory, sets the shared path to it and removes it at
    // the end.
    static void SetUpTestSuite() {
        char templ[] = "/tmp/vlqtoken.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        keys = templ;
        run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + (keys / "rsa.key").string());
        run("openssl pkey -in " + (keys / "rsa.key").string() + " -pubout -out " + (keys / "rsa.pem").string());
    }
    static void TearDownTestSuite() { fs::remove_all(keys); }

    void SetUp() override {
        Reader::SetUp();
        ASSERT_EQ(selad(nullptr), 0);
        fs::create_directories(root.path() / "keys");
        // The file name is what links key and request: a "pubkey" of "test" is looked up as
        // test.pem in this directory. Each test has its own root and needs its own copy.
        fs::copy_file(keys / "rsa.pem", root.path() / "keys/test.pem");
        // The host slot outlives a test. Both halves are emptied so that credentials applied by an
        // earlier case cannot satisfy or spoil the checks of this one.
        setcinf("", 0);
        setcinf("", 1);
    }
    static std::string sign(const std::string& content) {
        // The temporary stream is destroyed at the end of the statement, which writes the file out
        // before openssl opens it. Binary mode and the string's own length keep the zero byte in
        // the content.
        std::ofstream(keys / "content.bin", std::ios::binary) << content;
        run("openssl dgst -sha256 -sign " + (keys / "rsa.key").string() + " -out " +
            (keys / "sig.bin").string() + " " + (keys / "content.bin").string());
        return base64(tvltest::read_file(keys / "sig.bin"));
    }
    // A creation request carrying the token and a signature of `signed_text`.
    std::string request(const std::string& token, const std::string& signed_text) {
        json body = {{"connectionId", "999"},
                     {"sysAuthToken", token},
                     {"auth", {{"method", "ZQRSA"}, {"pubkey", "test"}, {"user", "alice"},
                               {"signature", sign(signed_text)}}}};
        return with_body(body.dump());
    }

    static inline fs::path keys;
    const std::string challenge = "Zm9vYmFyYmF6cXV4cXV1eHF1dXhxdXV4cXV1eHF1dXg=";
};

struct TokenCase {
    const char* name;
    // The test encodes this text itself. It is split at the first colon into user and password, so
    // "u:p:q" gives "u" and "p:q", and each part is cut to 64 characters.
    std::string decoded;  // text of the token
    bool good_signature;
    const char* user;  // host slot 2 afterwards
    const char* password;
};
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class TokenTable : public Token, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenTable, CredentialsAreAppliedOnlyAfterTheSignatureVerified) {
    const TokenCase& c = GetParam();
    // The signature covers the user, one zero byte and the challenge. The zero is appended as a
    // character, since in a string literal it would end the text.
    const std::string good = std::string("alice") + '\0' + challenge;
    // The bad case carries a genuine signature by the right key, but over the user name alone. It
    // is the missing challenge that makes the check fail.
    send(request(base64(c.decoded), c.good_signature ? good : "alice"));
    VelquistSession s;
    ASSERT_EQ(s.Read(), 0);
    // Read() may only hold on to the token. At this point nobody has proved who sent it, so both
    // halves of the slot must still be empty.
    EXPECT_EQ(slot2(0), "") << "nothing is applied while reading";
    EXPECT_EQ(slot2(1), "");
    EXPECT_EQ(s.Authenticate(challenge.c_str()), c.good_signature ? 0 : -161);
    EXPECT_EQ(slot2(0), c.user);
    EXPECT_EQ(slot2(1), c.password);
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, TokenTable,
    ::testing::Values(TokenCase{"PasswordKeepsItsColons", "u:p:q", true, "u", "p:q"},
                      TokenCase{"NoColonMeansNoPassword", "lonely", true, "lonely", ""},
                      TokenCase{"PartsAreCutTo64", std::string(70, 'a') + ":" + std::string(70, 'b'), true,
                                "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                                "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
                      TokenCase{"RefusedSignatureAppliesNothing", "u:p:q", false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Token, TokenIsNotKeptForALaterCheck) {
    send(request(base64("u:p"), "alice"));
    VelquistSession s;
    ASSERT_EQ(s.Read(), 0);
    EXPECT_EQ(s.Authenticate(challenge.c_str()), -161);
    // The same record cannot apply the token once its check has failed.
    s.authSignature = sign(std::string("alice") + '\0' + challenge);
    raz_err();
    // The signature is now the right one and the check succeeds, so the empty slot below cannot be
    // blamed on a refusal: the failed check has already dropped the token.
    EXPECT_EQ(s.Authenticate(challenge.c_str()), 0);
    EXPECT_EQ(slot2(0), "");
}

// --- The token never reaches the trace ------------------------------------------------------------

struct MaskCase {
    const char* name;
    std::string wire;
};
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class TraceMask : public Reader, public ::testing::WithParamInterface<MaskCase> {};

// base64 of "user:secret"
const std::string TOKEN = "dXNlcjpzZWNyZXQ=";

TEST_P(TraceMask, HidesTheTokenValue) {
    ASSERT_GT(tvl::log::open("masktrace", tvl::log::WEB | tvl::log::GENERAL, "mask", 0, ""), 0);
    send(GetParam().wire);
    VelquistSession s;
    EXPECT_EQ(s.Read(), 0);
    // The trace is closed before it is read so that its text is complete in the file.
    tvl::log::close();
    const std::string text = tvltest::read_file(root.tmp() / "masktrace.tra");
    // Without this check an empty trace would pass the searches below, which only look for absent
    // text.
    EXPECT_NE(text.find("Received Header"), std::string::npos) << text;
    // Three forms are searched: the encoded token without its padding, the decoded password, and
    // the decoded user with its colon.
    for (const char* secret : {"dXNlcjpzZWNyZXQ", "secret", "user:"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
    // Masking applies to the traced text alone; the member next to the token still arrives
    // unchanged.
    EXPECT_EQ(s.baseUrl, "kept") << "the body was read whole";
}

INSTANTIATE_TEST_SUITE_P(
    Trace, TraceMask,
    ::testing::Values(
        MaskCase{"WholeBody",
                 with_body(R"({"sysAuthToken" : ")" + TOKEN + R"(", "baseUrl":"kept"})")},
        MaskCase{"EscapedKey", with_body(R"({"sysAuth\u0054oken":")" + TOKEN + R"(","baseUrl":"kept"})")},
        MaskCase{"InsideAPieceThatLooksWhole",
                 POST + frame(2, R"({"q":)") + frame(2, R"({"x":1},"sysAuthToken":")" + TOKEN + R"(","r":{})") +
                     frame(3, R"(,"baseUrl":"kept"})")},
        MaskCase{"CutInsideTheValue",
                 POST + frame(2, R"({"baseUrl":"kept","sysAuthToken":"dXNlcj)") + frame(3, R"(pzZWNyZXQ="})")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Reader, TracedTextKeepsTheOtherMembers) {
    ASSERT_GT(tvl::log::open("masktrace", tvl::log::WEB, "mask", 0, ""), 0);
    // The key appears inside a nested object and at the top level, and both must be masked while
    // "b" stays. The one-letter value also becomes six stars, so the mask does not reveal the
    // length.
    send(with_body(R"({"a":{"sysAuthToken":"x"},"sysAuthToken":")" + TOKEN + R"(","b":1})"));
    VelquistSession s;
    EXPECT_EQ(s.Read(), 0);
    tvl::log::close();
    const std::string text = tvltest::read_file(root.tmp() / "masktrace.tra");
    EXPECT_NE(text.find(R"(json : {"a":{"sysAuthToken":"******"},"sysAuthToken":"******","b":1} ])"),
              std::string::npos)
        << text;
}

// --- Built-in functions ---------------------------------------------------------------------------

tvl::result& as_result(res_u& r) { return reinterpret_cast<tvl::result&>(r); }

TEST(BuiltIns, HandTheSessionValuesAsWorkingStrings) {
    ASSERT_EQ(init_memory(), 0);
    using builtin = int (*)(res_u*, grctx*, s_exp*);
    // Pairs each function with the member it must return, as a pointer to member, so one loop can
    // set the member and compare.
    const std::vector<std::pair<builtin, std::string VelquistVariables::*>> functions = {
        {tvlVlqEndpoint_f, &VelquistVariables::endpoint},
        {tvlVlqHost_f, &VelquistVariables::host},
        {tvlVlqProcess_f, &VelquistVariables::process},
        {tvlVlqSession_f, &VelquistVariables::session},
        {tvlVlqLogin_f, &VelquistVariables::login},
        {tvlVlqTimestamp_f, &VelquistVariables::timestamp},
        {tvlVlqTimezone_f, &VelquistVariables::timezone},
        {tvlVlqEnableAppCluster_f, &VelquistVariables::enableAppCluster}};
    for (size_t i = 0; i < functions.size(); ++i) {
        res_u empty{};
        // The first call must find the member empty, which relies on Vlqvariables not having been
        // filled before this test.
        ASSERT_EQ(functions[i].first(&empty, nullptr, nullptr), 0);
        EXPECT_EQ(empty.type, TYP_CLBFILE);
        EXPECT_EQ(as_result(empty).toString(), "") << "empty in the servers";
        // The index makes each value unique. A function that returned a neighbour's member would
        // give another number, or an empty text if that member is not set yet.
        Vlqvariables.*functions[i].second = "value " + std::to_string(i);
        res_u r{};
        ASSERT_EQ(functions[i].first(&r, nullptr, nullptr), 0);
        EXPECT_EQ(as_result(r).toString(), "value " + std::to_string(i));
        as_result(r).releaseGroup();
        as_result(empty).releaseGroup();
    }
    // Vlqvariables is global, so it is emptied again for whatever runs later in this process.
    Vlqvariables = VelquistVariables();
}

// --- The handshake against the front-end stand-in ------------------------------------------------

// Steps 2 to 9 of the handshake on an open front-end channel: 0 created, 1 error reply, 2 deleted.
int refuse(int (*reply)(int, const char*), int status, const char* text) {
    reply(status, text);
    return 1;
}

int handshake() {
    VelquistProlog prolog;
    int st = prolog.Read();
    // A prolog failure hands the reader's negative code to the reply function, while the session
    // failures below hand over an HTTP status.
    if (st < 0) return refuse(wr_prolog_err, st, Errmes);
    char challenge[VLQ_CHALLENGE_SIZE];
    st = gen_challenge(challenge, sizeof challenge);
    if (st < 0) return refuse(wr_prolog_err, st, Errmes);
    st = wr_prolog_ok(999, challenge, nullptr);
    if (st < 0) return refuse(wr_prolog_err, st, Errmes);
    VelquistSession session;
    st = session.Read();
    if (st < 0) return refuse(wr_session_err, 500, Errmes);
    // This must come before the connection check. An inconsistent request keeps connection 0
    // because its body is not read, and would otherwise be answered as an invalid identifier.
    if (session.sessionType == -2) return refuse(wr_session_err, 400, "Inconsistant data");
    // Also applies to deletions, whose number comes from the URL, so a request to delete another
    // connection is refused before the deletion branch.
    if (session.connectionId != 999)
        return refuse(wr_session_err, 400, "Invalid Application Identifier");
    if (session.sessionType == -1) {
        wr_del_session_ok();
        return 2;
    }
    st = session.Authenticate(challenge);
    // The status is asked for after the failed check and depends on its cause: the refusal cases
    // expect 401 for a bad signature or an unknown key and 500 for a key file that cannot be read.
    if (st < 0) return refuse(wr_session_err, verify_reply_status(), Errmes);
    return wr_session_ok(999) < 0 ? 1 : 0;
}

json create_header() { return {{"method", "POST"}, {"url", "/$sessions"}}; }
json create_body(const char* pubkey = "test", const char* user = "alice") {
    return {{"connectionId", "999"},
            {"sysAuthToken", "dTpwOnE="},  // "u:p:q"
            {"auth", {{"method", "ZQRSA"}, {"pubkey", pubkey}, {"user", user}}}};
}

struct Exchange {
    // Stays -1 if the process was not started or was ended by a signal, so neither can be mistaken
    // for a result of handshake().
    int driver_exit = -1;
    int peer_exit = -1;
    pid_t driver_pid = 0;
    json report;
    json outcome;  // the driver's error state and host slot 2 afterwards
};

class Handshake : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char templ[] = "/tmp/vlqpeer.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        keys = templ;
        const std::string k = keys.string();
        run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + k + "/rsa.key");
        run("openssl pkey -in " + k + "/rsa.key -pubout -out " + k + "/rsa.pem");
        run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + k + "/ec.key");
        run("openssl pkey -in " + k + "/ec.key -pubout -out " + k + "/ec.pem");
    }
    static void TearDownTestSuite() { fs::remove_all(keys); }

    void SetUp() override {
        ASSERT_EQ(init_memory(), 0);
        fs::create_directories(root.path() / "keys");
        fs::copy_file(keys / "rsa.pem", root.path() / "keys/test.pem");
        fs::copy_file(keys / "ec.pem", root.path() / "keys/eckey.pem");
        // Starts like a PEM key but holds no usable one and has no end line. The file can be
        // found, which separates the "Unable to read" case from "Unable to find".
        std::ofstream(root.path() / "keys/bad.pem") << "-----BEGIN PUBLIC KEY-----\nAAAA\n";
    }

    // The driver runs the handshake in a child process; the stand-in talks to it over two pipes.
    Exchange exchange(const json& scenario) {
        Exchange x;
        const fs::path scenario_file = root.path() / "scenario.json", report = root.path() / "report.json",
                       outcome = root.path() / "outcome.json";
        std::ofstream(scenario_file) << scenario.dump();
        int to_driver[2], to_peer[2];
        // The returned record has an empty report, which the tests reject with their is_object
        // check.
        if (pipe(to_driver) != 0 || pipe(to_peer) != 0) return x;

        x.driver_pid = fork();
        if (x.driver_pid == 0) {
            close(to_driver[1]);
            close(to_peer[0]);
            raz_err();
            selad(nullptr);
            const uint32_t g = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "front-end");
            Scomid = i_tcom(1, nullptr, g, COM_PIPE, to_peer[1], -1, -1, to_driver[0], 6, nullptr);
            const int result = handshake();
            char user[HOST_CRED_SIZE], password[HOST_CRED_SIZE];
            getcinf(user, sizeof user, 0);
            getcinf(password, sizeof password, 1);
            // The parent cannot see the child's globals, so error state and credentials are passed
            // back through a file. The temporary stream closes here, before _exit, which would not
            // write out buffered data.
            std::ofstream(outcome) << json{{"code", Errtvl}, {"text", Errmes}, {"user", user},
                                           {"password", password}}
                                          .dump();
            _exit(result);
        }
        const pid_t peer = fork();
        if (peer == 0) {
            dup2(to_peer[0], 0);
            dup2(to_driver[1], 1);
            for (int fd : {to_driver[0], to_driver[1], to_peer[0], to_peer[1]}) close(fd);
            execlp("python3", "python3", (std::string(TVL_SOURCE_DIR) + "/tests/comm/fixtures/vlqpeer.py").c_str(),
                   "--scenario", scenario_file.c_str(), "--report", report.c_str(), nullptr);
            // Reached only if python3 could not be started; 127 is the shell's usual status for
            // that.
            _exit(127);
        }
        // The parent takes no part in the talk. Copies kept here would stop either child from
        // seeing the end of the stream after the other exits.
        for (int fd : {to_driver[0], to_driver[1], to_peer[0], to_peer[1]}) close(fd);
        int status = 0;
        waitpid(x.driver_pid, &status, 0);
        x.driver_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        waitpid(peer, &status, 0);
        x.peer_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // With exceptions switched off, a missing or broken report gives a discarded value. The
        // test then fails on its own check instead of being ended by an exception.
        x.report = json::parse(tvltest::read_file(report), nullptr, false);
        x.outcome = json::parse(tvltest::read_file(outcome), nullptr, false);
        return x;
    }

    json scenario(json session_header, json session_body, const char* sign = "ok") {
        // An initializer list becomes a JSON object when each element is a pair starting with a
        // string, and an array otherwise, so "cuts" is the array 3, 9. These are the places where
        // the body text is cut.
        return {{"prolog", {{"header", {{"accept-language", "en"}}},
                            {"body", {{"server", "srv"}, {"folder", "APP"}, {"runtimeLog", "0"}}},
                            {"cuts", {3, 9}}}},
                {"session", {{"header", session_header}, {"body", session_body}, {"sign", sign},
                             {"key", (keys / "rsa.key").string()}}}};
    }

    static std::string hex(const std::string& bytes) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        // The bytes are taken as unsigned so that those of é, above 127, index the digit table
        // correctly: c3 gives digits 12 and 3.
        for (unsigned char c : bytes) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }

    static inline fs::path keys;
    tvltest::TempRoot root;
};

// Built as text and not through the JSON library, because the reply is compared byte for byte and
// the library would reorder the members.
std::string created(const char* location, const std::string& body) {
    return frame(1, std::string("{\"status\":201,\"message\":\"Created\",\"location\":\"") + location +
                        "\",\"content-type\":\"application/json\"}") +
           frame(3, body);
}

// The text appears twice, as the message and at the head of the stack trace, so both must carry
// the same error.
std::string error_reply(int status, const char* reason, const std::string& text) {
    return frame(1, "{\"status\":" + std::to_string(status) + ",\"message\":\"" + reason +
                        "\",\"content-type\":\"application/json;vnd.orlimo.velquist.representation="
                        "connection.$diagnoses\"}") +
           frame(3, "{\"$diagnoses\":[{\"$severity\":\"error\", \"$message\":\"ZQ engine error: " + text +
                        "\", \"$stackTrace\": \"ZQ engine error: " + text + "\\n<empty stack>\"}]}");
}

TEST_F(Handshake, PrologReplyAndSessionCreation) {
    const Exchange x = exchange(scenario(create_header(), create_body()));
    ASSERT_TRUE(x.report.is_object()) << "no report from the stand-in";
    EXPECT_EQ(x.peer_exit, 0);
    EXPECT_EQ(x.driver_exit, 0);

    const auto& prolog = x.report["prolog_reply"];
    ASSERT_EQ(prolog.size(), 2u);
    EXPECT_EQ(prolog[0][0], 1);
    EXPECT_EQ(prolog[0][1], "{\"status\":201,\"message\":\"Created\",\"location\":\"/$connections('999')\","
                            "\"content-type\":\"application/json\"}");
    EXPECT_EQ(prolog[1][0], 3);
    const std::string challenge = x.report["challenge"];
    EXPECT_EQ(challenge.size(), 44u);
    // The process id must be that of the forked driver, not of the test. The challenge differs
    // from run to run and is therefore inserted from the report.
    EXPECT_EQ(prolog[1][1], "{\"id\":\"999\",\"processId\":" + std::to_string(x.driver_pid) +
                                ",\"auth\":{\"method\":\"ZQRSA\",\"challenge\":\"" + challenge + "\"}}");

    EXPECT_EQ(x.report["session_reply"], hex(created("/$sessions('999')", "{\"id\":\"999\"}")));
    EXPECT_EQ(x.outcome["code"], 0);
    EXPECT_EQ(x.outcome["user"], "u");
    EXPECT_EQ(x.outcome["password"], "p:q");
}

// Both drivers are forked from the same test process, so a challenge derived only from inherited
// state would come out the same twice.
TEST_F(Handshake, TwoSessionsGetDifferentChallenges) {
    const Exchange a = exchange(scenario(create_header(), create_body()));
    const Exchange b = exchange(scenario(create_header(), create_body()));
    ASSERT_TRUE(a.report.is_object() && b.report.is_object());
    EXPECT_NE(a.report["challenge"], b.report["challenge"]);
}

struct RefusalCase {
    const char* name;
    json header;
    json body;
    const char* sign;
    int code;          // error recorded by the driver
    const char* text;  // and its detail text
    int status;        // HTTP status of the reply
    const char* reason;
    const char* signer = "rsa.key";  // the stand-in's private key
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public Handshake, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, IsAnsweredWithTheErrorAndTakesNoCredentials) {
    const RefusalCase& c = GetParam();
    json s = scenario(c.header, c.body, c.sign);
    s["session"]["key"] = (keys / c.signer).string();
    const Exchange x = exchange(s);
    ASSERT_TRUE(x.report.is_object()) << "no report from the stand-in";
    EXPECT_EQ(x.driver_exit, 1);
    EXPECT_EQ(x.report["session_reply"], hex(error_reply(c.status, c.reason, c.text)));
    EXPECT_EQ(x.outcome["code"], c.code);
    // A code of 0 marks refusals that handshake() decides by itself. Their text goes into the
    // reply but is not recorded as an error, so the driver's own text stays empty.
    EXPECT_EQ(x.outcome["text"], c.code != 0 ? c.text : "") << "the 400 replies record no error";
    EXPECT_EQ(x.outcome["user"], "");
    EXPECT_EQ(x.outcome["password"], "");
}

// Takes the body by value, so the change stays in the returned copy. An existing member is
// replaced and a new one added.
json body_with(json body, const char* key, json value) {
    body[key] = value;
    return body;
}

// "../keys/test" would lead to the existing test.pem if joined to the directory as a path, yet it
// must be answered like an unknown key. The text of NoAuthentication ends in a space because the
// method name that would follow is empty. The last two cases carry valid signatures and fail on
// the request data alone.
INSTANTIATE_TEST_SUITE_P(
    Session, Refusal,
    ::testing::Values(
        RefusalCase{"FlippedSignatureByte", create_header(), create_body(), "flip", 161,
                    "Authentication error", 401, "Unauthorized"},
        RefusalCase{"SignatureWithoutZeroByte", create_header(), create_body(), "nozero",
                    161, "Authentication error", 401, "Unauthorized"},
        RefusalCase{"NoAuthentication", create_header(),
                    json{{"connectionId", "999"}, {"sysAuthToken", "dTpwOnE="}}, "none", 26,
                    "Unknown authentication method ", 401, "Unauthorized"},
        RefusalCase{"UnknownKey", create_header(), create_body("test2"), "ok", 26,
                    "Unable to find test2.pem", 401, "Unauthorized"},
        RefusalCase{"KeyNameLeavingTheDirectory", create_header(),
                    create_body("../keys/test"), "ok", 26, "Unable to find ../keys/test.pem", 401,
                    "Unauthorized"},
        RefusalCase{"NotAnRsaKey", create_header(), create_body("eckey"), "ok", 161,
                    "Authentication error", 401, "Unauthorized", "ec.key"},
        RefusalCase{"UnreadableKey", create_header(), create_body("bad"), "ok", 26,
                    "Unable to read bad.pem", 500, "Internal Server Error"},
        RefusalCase{"OtherConnection", create_header(),
                    body_with(create_body(), "connectionId", "998"), "ok", 0,
                    "Invalid Application Identifier", 400, "Bad Request"},
        RefusalCase{"InconsistentUrl", json{{"method", "POST"}, {"url", "/$sessions/"}},
                    create_body(), "ok", 0, "Inconsistant data", 400, "Bad Request"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Handshake, DeletionIsAnsweredWithoutReadingTheBody) {
    // URL and body disagree: the URL names 999 and the body 1. Exit status 2 shows that the number
    // in the URL was the one used.
    json s = scenario(json{{"method", "DELETE"}, {"url", "/$connections('999')"}}, json{{"connectionId", "1"}});
    s["session"]["trailer"] = json::array({json::array({3, "{}"})});
    const Exchange x = exchange(s);
    ASSERT_TRUE(x.report.is_object());
    EXPECT_EQ(x.driver_exit, 2);
    // The header text has 37 characters, and with the type byte that makes 38, hex 26. Lengths are
    // given explicitly because a string built from the bare literal would stop at its first zero
    // byte.
    EXPECT_EQ(x.report["session_reply"],
              hex(std::string("\0\0\0\x26\x01", 5) + "{\"status\":204,\"message\":\"No Content\"}" +
                  std::string("\0\0\0\1\3", 5)));
}

TEST_F(Handshake, BodyCutInsideUtf8IsOneText) {
    json s = scenario(create_header(), create_body("test", "zoé"));
    // "zoé" sits near the end of the body text; cut every few bytes so that one cut falls inside é.
    s["session"]["cuts"] = json::array();
    // Cuts at each position from 1 to 399, so the two bytes of é are separated wherever the name
    // falls within that range.
    for (int i = 1; i < 400; i += 1) s["session"]["cuts"].push_back(i);
    const Exchange x = exchange(s);
    ASSERT_TRUE(x.report.is_object());
    // Status 0 includes a verified signature, and the user name is part of the signed text, so the
    // name must have been put together again byte for byte.
    EXPECT_EQ(x.driver_exit, 0);
    EXPECT_EQ(x.report["session_reply"], hex(created("/$sessions('999')", "{\"id\":\"999\"}")));
}

}  // namespace
