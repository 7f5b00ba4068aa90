// The mail tool run as a real program against a python3 stand-in SMTP server. The tool always
// uses the "smtp" service port (25), so each case runs in a network namespace of its own with
// only its loopback interface up; nothing touches port 25 of the host. Cases skip where the
// namespace cannot be created.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/shell_run.h"
#include "support/tmpdir.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using namespace tvltest;

namespace {

// tool() pastes this path unquoted into a shell command line, so the build directory must hold no
// spaces or shell characters. The usage test also expects the tool to print exactly this path.
const std::string TVLPOST = std::string(TVL_BIN_DIR) + "/tvlpost";
const char* const RESPONDER = TVL_SOURCE_DIR "/tests/server/fixtures/smtp_responder.py";

// Splits at each `end` and drops the terminators. A text that ends with a terminator yields no
// extra empty line, so "a\r\n\r\n" gives "a" and "". With the default end a bare "\n" stays inside
// its line, so a wrong line end from the tool shows up as a mismatch.
std::vector<std::string> lines_of(const std::string& text, const char* end = "\r\n") {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at; (at = text.find(end, from)) != std::string::npos; from = at + std::strlen(end))
        lines.push_back(text.substr(from, at - from));
    // An unterminated rest counts as a line too, which keeps the last thing received when the
    // connection breaks in the middle.
    if (from < text.size()) lines.push_back(text.substr(from));
    return lines;
}

// An empty part is found in any text, so table rows with "" as the expected output accept whatever
// was printed.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The stand-in server: started with its options, waited for until it listens.
class Responder {
public:
    // Forks python3 with its standard output on a pipe and returns once the first line has been
    // read. Only the exact word "ready" sets ready_. A failed pipe, fork or exec leaves it false,
    // and the caller has to check it.
    Responder(const fs::path& record, const std::vector<std::string>& options) {
        int out[2];
        // Close-on-exec drops both pipe ends from the python process, while the copy that dup2
        // makes as descriptor 1 lacks the flag and survives. The pipe therefore reaches its end as
        // soon as the server's standard output closes.
        if (pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> args = {"python3", RESPONDER, "--record", record.string()};
        args.insert(args.end(), options.begin(), options.end());
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            // The pointers refer to the strings in args, which was completed before the fork and
            // is not touched again before execvp. The list needs the null pointer at its end.
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            // Leaves the forked copy of the test program without running its exit handlers or
            // flushing output buffers copied from the parent. The parent sees the pipe end without
            // "ready".
            _exit(127);
        }
        // The parent must give up its own write end. Otherwise a server that dies early would
        // never produce an end of file, and the loop below would have to run into its wait limit.
        close(out[1]);
        // Reads byte by byte up to the first newline. The loop also stops when wait_fd gives up or
        // the pipe ends, and the incomplete line then fails the comparison with "ready".
        std::string line;
        char c;
        while (wait_fd(out[0], POLLIN) && read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        ready_ = line == "ready";
    }
    // Cleans up when finished() was not called or gave up waiting. A server still running after a
    // wait of zero is killed and then collected, so that no process keeps the port for the next
    // case.
    ~Responder() {
        if (pid_ > 0 && !reaped_ && wait_child(pid_, 0) == -1) {
            kill(pid_, SIGKILL);
            wait_child(pid_);
        }
    }
    bool ready() const { return ready_; }
    // The server's exit status once it has served its connection.
    int finished() {
        // A result of -1 means the server has not ended within the wait. reaped_ then stays false
        // and the destructor still kills it. After any other result the process id is spent and
        // must not be waited for or signalled again, since the system may reuse it.
        const int status = wait_child(pid_);
        reaped_ = status != -1;
        return status;
    }

private:
    // Stays -1 if the process was never created. The destructor's test for a positive value
    // matters, because kill with -1 would signal every process the user may signal.
    pid_t pid_ = -1;
    bool ready_ = false;
    bool reaped_ = false;
};

// This host's name as the tool gives it in HELO and Content-ID: the official name, or the host
// name when it cannot be resolved.
std::string host_name() {
    // The array starts zero-filled and the call is told one byte less than its size, so the name
    // is terminated even if it had to be cut.
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    // The lookup must run in the test's own network namespace, after SetUp, so that it resolves
    // under the same conditions as the tool. gethostbyname returns static storage, which the
    // return statement copies into a string.
    const hostent* entry = gethostbyname(host);
    return entry != nullptr && entry->h_name != nullptr ? entry->h_name : host;
}

// The received lines hold commands and message data in one sequence, in the order the server
// recorded them. data_of() picks out the data.
struct Sent {
    Output out;
    std::vector<std::string> received;  // lines the server read, without their line ends
};

// Each test gets a new fixture object, with its own directory and its own network namespace. The
// namespace applies to the test process and is inherited by the server and the tool it starts,
// which is how the two meet on 127.0.0.1.
class Mail : public ::testing::Test {
protected:
    void SetUp() override {
        // Creating a network namespace needs a privilege that ordinary users usually lack, so a
        // failure skips the test and does not fail it.
        if (unshare(CLONE_NEWNET) != 0)
            GTEST_SKIP() << "cannot create a network namespace: " << std::strerror(errno);
        if (std::system("ip link set lo up") != 0)
            GTEST_SKIP() << "cannot bring the loopback interface up in the namespace";
    }

    fs::path at(const std::string& name) const { return root_.path() / name; }

    // Sends `input` with the tool's `options` to a server started with `server_options`.
    Sent send(const std::string& input, const std::vector<std::string>& server_options = {},
             const std::string& options = "-s 127.0.0.1 -r me@test") {
        // The temporary stream is flushed and closed at the end of this statement, so the tool
        // finds the complete input. Binary mode and the stream operator keep zero, CR and 8-bit
        // bytes as they are.
        std::ofstream(at("input"), std::ios::binary) << input;
        // A test may call send() many times. Removing the old record keeps the lines of an earlier
        // message out of this result.
        fs::remove(at("record"));
        // The order matters: the server has to listen before the tool connects, and it has to end
        // before its record is read, or the last lines could be missing.
        Responder server(at("record"), server_options);
        // This has to be an EXPECT, since the ASSERT macros return without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(server.ready());
        Sent r;
        r.out = tool(options);
        EXPECT_NE(server.finished(), -1) << "the server has served the connection";
        r.received = lines_of(read_file(at("record")));
        return r;
    }

    // The options are pasted into a shell line, so one string can carry several of them. The file
    // "input" must exist beforehand, because the shell opens it before the tool starts. Tests that
    // need no server call this directly.
    Output tool(const std::string& options) {
        return run_shell(TVLPOST + " " + options + " < " + at("input").string(), at("err"));
    }

    // The data lines the server received between DATA and the final ".".
    static std::vector<std::string> data_of(const Sent& r) {
        // The order of the three tests in the loop leaves out both the "DATA" line and the closing
        // ".". A body line that begins with a dot arrives with a second one, so a lone "." can
        // only be the end. Without "DATA" the result is empty, and when the connection broke it
        // runs to the last line recorded.
        std::vector<std::string> data;
        bool in_data = false;
        for (const std::string& line : r.received) {
            if (in_data && line == ".") break;
            if (in_data) data.push_back(line);
            if (line == "DATA") in_data = true;
        }
        return data;
    }

    // Creates or overwrites a file in the test's directory. The bytes may include zeros, since
    // their number comes from the string's size.
    fs::path file(const std::string& name, const std::string& bytes) {
        std::ofstream(at(name), std::ios::binary) << bytes;
        return at(name);
    }

    TempRoot root_;
};

// The expected data lines, with patterns where a line holds a date or a process id.
void expect_lines(const std::vector<std::string>& got, const std::vector<std::string>& patterns) {
    // A failed ASSERT leaves only this helper, not the calling test. It also protects the loop,
    // which indexes both lists with the same i.
    ASSERT_EQ(got.size(), patterns.size()) << ::testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(std::regex_match(got[i], std::regex(patterns[i])))
            << "line " << i << ": " << got[i] << " against " << patterns[i];
}

// regex_match has to cover the whole line, so a one-digit day, a weekday in front or a numeric
// zone offset would all fail.
const std::string DATE = R"(Date: \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d UT)";

// Puts a backslash before each character that is special in a pattern, "$&" being the matched
// character itself. A host "a.b" becomes "a\.b", so its dot no longer matches just any character.
std::string quoted_regex(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// Follows one message through the whole dialogue. To and Bcc addresses all become RCPT commands,
// but the Bcc address must not appear in the data.
TEST_F(Mail, PlainMessage) {
    const Sent r = send("Subject:Hello\nTo: a@x.test;b@x.test\nBcc: c@x.test\n\nline one\n.dot\n");
    EXPECT_EQ(r.out.status, 0) << r.out.out << r.out.err;
    const std::string host = host_name();
    // Six commands up to "DATA" plus "." and "QUIT" make eight lines. With fewer, the iterator
    // arithmetic below would leave the vector.
    ASSERT_GE(r.received.size(), 8u);
    const std::vector<std::string> dialogue(r.received.begin(), r.received.begin() + 6);
    EXPECT_EQ(dialogue, (std::vector<std::string>{"HELO " + host, "MAIL FROM:<me@test>",
                                                   "RCPT TO:<a@x.test>", "RCPT TO:<b@x.test>",
                                                   "RCPT TO:<c@x.test>", "DATA"}));
    EXPECT_EQ(std::vector<std::string>(r.received.end() - 2, r.received.end()),
              (std::vector<std::string>{".", "QUIT"}));
    // An identifier is two numbers and a part number joined by dots, then the host. Number 0
    // belongs to the message as a whole and 1 to its first part.
    const std::string cid = "Content-ID: <\\d+\\.\\d+\\.";
    const std::string at_host = "@" + quoted_regex(host) + ">";
    // The body line ".dot" is expected as "..dot", because SMTP doubles a leading dot so that it
    // cannot be taken for the end of the data. The empty line before the closing boundary belongs
    // to the boundary, not to the text.
    expect_lines(data_of(r), {
                                 "Subject:=\\?utf-8\\?Q\\?Hello\\?=",
                                 "To: a@x\\.test, b@x\\.test",
                                 DATE,
                                 "MIME-Version: 1\\.0",
                                 "Content-Type: multipart/mixed; boundary=\"----- =_aaaaaaaaaa0\"",
                                 cid + "0" + at_host,
                                 "",
                                 "------- =_aaaaaaaaaa0",
                                 DATE,
                                 "Content-Type: text/plain; charset=\"us-ascii\"",
                                 cid + "1" + at_host,
                                 "",
                                 "line one",
                                 "\\.\\.dot",
                                 "",
                                 "------- =_aaaaaaaaaa0--",
                             });
}

TEST_F(Mail, HeaderLines) {
    // In the subject a space becomes "_", so a real underscore has to be sent as "=5F", and "="
    // and "?" as "=3D" and "=3F". One space after the colon is dropped, while a tab is kept as
    // "=09". UTF-8 characters are encoded byte by byte. Address lists separated by ";" come out
    // with ", ", and a Bcc line leaves no header at all.
    const struct {
        const char* input;
        std::vector<std::string> headers;  // the data lines before the Date line
    } cases[] = {
        {"Subject: Hello World\n\nx\n", {"Subject:=?utf-8?Q?Hello_World?="}},
        {"Subject:a_b=c?d\n\nx\n", {"Subject:=?utf-8?Q?a=5Fb=3Dc=3Fd?="}},
        {"Subject:\xC3\xA9t\xC3\xA9\n\nx\n", {"Subject:=?utf-8?Q?=C3=A9t=C3=A9?="}},
        {"Subject:\ttab\n\nx\n", {"Subject:=?utf-8?Q?=09tab?="}},
        {"From: Someone <s@x.test>\nCc: d@x.test ; e@x.test\n\nx\n",
         {"From: Someone <s@x.test>", "Cc: d@x.test, e@x.test"}},
        {"To:\nCc: f@x.test\n\nx\n", {"To: ", "Cc: f@x.test"}},
        {"Bcc: g@x.test\n\nx\n", {}},
    };
    for (const auto& c : cases) {
        const Sent r = send(c.input);
        EXPECT_EQ(r.out.status, 0) << c.input << r.out.out << r.out.err;
        const std::vector<std::string> data = data_of(r);
        std::vector<std::string> headers;
        for (const std::string& line : data) {
            // The Date line is the first one the tool adds by itself, so everything before it
            // stems from the input's headers.
            if (line.rfind("Date:", 0) == 0) break;
            headers.push_back(line);
        }
        EXPECT_EQ(headers, c.headers) << c.input;
    }
}

// The first part of a message: the lines after the first boundary.
std::vector<std::string> first_part(const std::vector<std::string>& data) {
    // Collects between the first and the second boundary. The prefix also matches the closing
    // boundary, which has "--" after it, so a message with a single part ends correctly as well.
    std::vector<std::string> part;
    int boundaries = 0;
    for (const std::string& line : data) {
        if (line.rfind("------- =_aaaaaaaaaa0", 0) == 0) {
            if (++boundaries == 2) break;
            continue;
        }
        if (boundaries == 1) part.push_back(line);
    }
    // Removes the one empty line that precedes a boundary. An empty line at the end of the text
    // itself would remain.
    if (!part.empty() && part.back().empty()) part.pop_back();
    return part;
}

// The low byte of i * 37 + 11 gives 11, 48, 85 and so on. As 37 is odd, 256 successive values are
// all different, so from n = 256 on each byte value occurs, including zero, CR and LF.
std::string bytes_of(int n) {
    std::string bytes;
    for (int i = 0; i < n; ++i) bytes += static_cast<char>(i * 37 + 11);
    return bytes;
}

TEST_F(Mail, Attachments) {
    const std::string dir = root_.path().string();
    // A base64 line of 72 characters carries 54 bytes. Of 55 bytes one is left for a second line,
    // which gives two characters and "==". The three bytes of the next file fill exactly four
    // characters without padding.
    file("r.bin", bytes_of(55));
    file("three", bytes_of(3));
    file("note.txt", "caf\xC3\xA9 = ok\n");
    // The text in square brackets becomes the file name of the attachment. Without it "#" gives no
    // Content-Disposition line and "#<" gives an inline part. The first empty line of each input
    // ends the headers and the second is already text, which makes the file part number 2 in its
    // Content-ID.
    const struct {
        std::string input;
        std::vector<std::string> part;  // patterns
    } cases[] = {
        {"To: a@x.test\n\n\n# application/octet-stream [r.bin] \"" + dir + "/r.bin\"\n",
         {DATE, "Content-Type: application/octet-stream", "Content-ID: <.*\\.2@.*>",
          "Content-Disposition: attachment; filename=\"r\\.bin\"",
          "Content-Transfer-Encoding: base64", "", "[A-Za-z0-9+/]{72}", "[A-Za-z0-9+/]{2}=="}},
        {"To: a@x.test\n\n\n# application/octet-stream \"" + dir + "/three\"\n",
         {DATE, "Content-Type: application/octet-stream", "Content-ID: <.*>",
          "Content-Transfer-Encoding: base64", "", "[A-Za-z0-9+/]{4}"}},
        // Inline without a description: quoted-printable.
        {"To: a@x.test\n\n\n#< text/plain; name=note \"" + dir + "/note.txt\"\n",
         {DATE, "Content-Type: text/plain; name=\"note\"", "Content-ID: <.*>",
          "Content-Disposition: inline", "Content-Transfer-Encoding: quoted-printable", "",
          "caf=C3=A9 =3D ok"}},
        // Inline with a description: an attachment in base64.
        // An 8-bit parameter value: an ISO 8859-1 encoded word, the euro as byte 128.
        {"To: a@x.test\n\n\n# text/plain; name=\"\xC3\xA9\xE2\x82\xACx y\" [d] \"" + dir +
             "/three\"\n",
         {DATE, "Content-Type: text/plain; name=\"=\\?iso-8859-1\\?Q\\?=E9=80x y\\?=\"",
          "Content-ID: <.*>", "Content-Disposition: attachment; filename=\"d\"",
          "Content-Transfer-Encoding: base64", "", "[A-Za-z0-9+/]{4}"}},
        {"To: a@x.test\n\n\n#< image/png [pic] \"" + dir + "/three\"\n",
         {DATE, "Content-Type: image/png", "Content-ID: <.*>",
          "Content-Disposition: attachment; filename=\"pic\"",
          "Content-Transfer-Encoding: base64", "", "[A-Za-z0-9+/]{4}"}},
    };
    for (const auto& c : cases) {
        const Sent r = send(c.input);
        EXPECT_EQ(r.out.status, 0) << c.input << r.out.out << r.out.err;
        const std::vector<std::string> data = data_of(r);
        // The implicit part holding the empty first line comes first; the file part second.
        std::vector<std::string> parts;
        // Works like first_part() but keeps the lines after the second boundary. The closing
        // boundary raises the count to 3 and ends the collection.
        int boundaries = 0;
        for (const std::string& line : data) {
            if (line.rfind("------- =_aaaaaaaaaa0", 0) == 0) {
                ++boundaries;
                continue;
            }
            if (boundaries == 2) parts.push_back(line);
        }
        if (!parts.empty() && parts.back().empty()) parts.pop_back();
        expect_lines(parts, c.part);
    }
}

// The base64 lines decode back to the file's bytes.
TEST_F(Mail, AttachedBytesArriveWhole) {
    // These 1000 bytes contain every byte value and take 19 lines: 18 full ones for 972 bytes and
    // one of 40 characters for the remaining 28.
    const std::string bytes = bytes_of(1000);
    file("data", bytes);
    const Sent r = send("To: a@x.test\n\n\n# application/octet-stream [d] \"" +
                       at("data").string() + "\"\n");
    ASSERT_EQ(r.out.status, 0) << r.out.err;
    std::string encoded;
    bool body = false;
    // Collection starts at the encoding line and stops at the next boundary. Header lines are told
    // apart by their colon, which is not in the base64 alphabet, so a header added after the
    // encoding line would be skipped too.
    for (const std::string& line : data_of(r)) {
        if (line == "Content-Transfer-Encoding: base64") body = true;
        if (body && line.rfind("------- ", 0) == 0) break;
        if (body && !line.empty() && line.find(':') == std::string::npos) {
            EXPECT_LE(line.size(), 72u);
            encoded += line;
        }
    }
    std::ofstream(at("encoded")) << encoded;
    // An independent decoder checks the result, so an error in the tool's own encoding cannot
    // cancel itself out.
    const Output decoded = run_shell("base64 -d " + at("encoded").string(), at("err2"));
    EXPECT_EQ(decoded.out, bytes);
}

TEST_F(Mail, EightBitText) {
    // Encoded, the first line holds 30 letters, "=C3=A9", 35 letters and the soft break "=", which
    // is exactly 72 characters. The other 25 letters and the final "=", sent as "=3D", make the
    // second line.
    const std::string long_line = std::string(30, 'a') + "\xC3\xA9" + std::string(60, 'b') + "=";
    const struct {
        std::string input;
        std::vector<std::string> part;
    } cases[] = {
        {"To: a@x.test\n\nplain\n\xC3\xA9t\xC3\xA9\n",
         {DATE, "Content-Type: text/plain; charset=\"utf-8\"", "Content-ID: <.*>",
          "Content-Transfer-Encoding: quoted-printable", "", "plain", "=C3=A9t=C3=A9"}},
        // The first character alone 8-bit still makes the part 8-bit.
        {"To: a@x.test\n\n\xC3\xA9\n",
         {DATE, "Content-Type: text/plain; charset=\"utf-8\"", "Content-ID: <.*>",
          "Content-Transfer-Encoding: quoted-printable", "", "=C3=A9"}},
        // Soft line breaks keep every line within 72 characters.
        {"To: a@x.test\n\n" + long_line + "\n",
         {DATE, "Content-Type: text/plain; charset=\"utf-8\"", "Content-ID: <.*>",
          "Content-Transfer-Encoding: quoted-printable", "",
          std::string(30, 'a') + "=C3=A9" + std::string(35, 'b') + "=", std::string(25, 'b') + "=3D"}},
    };
    for (const auto& c : cases) {
        const Sent r = send(c.input);
        EXPECT_EQ(r.out.status, 0) << r.out.err;
        expect_lines(first_part(data_of(r)), c.part);
    }
}

TEST_F(Mail, ServerRefusalsAndBreaks) {
    // One refused recipient is enough to give up the whole message: the first RCPT is accepted,
    // yet "DATA" must not follow. A refusal after the data has its own status, 1, while refusals
    // and broken connections before it end with 25.
    const struct {
        const char* label;
        std::vector<std::string> server;
        int status;              // -1: any but 0
        std::string stdout_part;
        bool data_sent;
    } cases[] = {
        {"550 to the second RCPT", {"--refuse-rcpt", "2"}, 25,
         "mailbox unavailable : Erreur No 25", false},
        {"multi-line replies", {"--multiline"}, 0, "", true},
        {"closed before the greeting", {"--close-after", "GREETING"}, 25, "smtp : Erreur No 25",
         false},
        {"closed at MAIL", {"--close-after", "MAIL"}, 25, "smtp : Erreur No 25", false},
        // The rest of a reply line over 1,023 characters is dropped, not read as the next reply.
        {"long greeting", {"--long-greeting"}, 0, "", true},
        // A refusal of the data's end ends the run at once.
        {"554 after the data", {"--refuse-end"}, 1, "Message : Erreur 554\n", true},
    };
    for (const auto& c : cases) {
        const Sent r = send("Subject:x\nTo: a@x.test;b@x.test\n\nbody\n", c.server);
        EXPECT_EQ(r.out.status, c.status) << c.label << r.out.out << r.out.err;
        EXPECT_TRUE(contains(r.out.out, c.stdout_part)) << c.label << ": " << r.out.out;
        bool data = false;
        for (const std::string& line : r.received) data = data || line == "DATA";
        EXPECT_EQ(data, c.data_sent) << c.label;
    }

    // A server named but not found: nothing is sent anywhere else.
    std::ofstream(at("input")) << "To: a@x.test\n\nx\n";
    // Names under "invalid" are reserved and never resolve. No server is started here, and the
    // status has to be that of the failed lookup, not of a connection.
    const Output unknown = tool("-s no-such-host.invalid");
    EXPECT_EQ(unknown.status, 20) << unknown.out << unknown.err;
    EXPECT_TRUE(contains(unknown.out, "no-such-host.invalid was not found : Erreur No 20"))
        << unknown.out;
}

TEST_F(Mail, SyntaxErrorsSendNothing) {
    // One character over the limit. The other long inputs in the table likewise exceed their
    // limits by one: 255 for 254, 264 for 263 and 257 for 256.
    const std::string too_long(257, 'x');
    // Quoted text has two limits with different messages: 257 characters pass the one of 263 and
    // are stopped by the one of 256. Input without a final newline and empty input are syntax
    // errors too. Rows with an empty message check only for "syntax error".
    const struct {
        std::string input;
        std::string message;  // on standard error besides "syntax error"
    } cases[] = {
        {"Foo: bar\n\nx\n", ""},
        {"Subject:x\n\n# application/octet-stream \"f\"\n", ""},
        {"To: nobody\n\nx\n", ""},
        {"Subject:x\n\rTo: a@x.test\n\nx\n", ""},
        {"To: a@x.test\r\n\nx\n", "tvlpost: line 1: control character in an address"},
        {"To: a@x.test\n\nfirst\n" + too_long + "\n",
         "tvlpost: line 4: line longer than 256 characters"},
        {"To: a@x.test\n\n\xFF\xFE\n", "tvlpost: line 3: text that is not UTF-8"},
        {"Subject:" + std::string(255, 's') + "\n\nx\n",
         "tvlpost: line 1: header value longer than 254 bytes"},
        {"To: a@x.test\n\n\n# text/plain \"" + std::string(264, 'p') + "\"\n",
         "tvlpost: line 4: quoted text longer than 263 characters"},
        {"To: a@x.test\n\n\n# text/plain \"" + std::string(257, 'p') + "\"\n",
         "tvlpost: line 4: quoted text longer than 256 characters"},
        {"To: a@x.test\n\nx", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::ofstream(at("input"), std::ios::binary) << c.input;
        // No server listens: a connection attempt would end with a network error instead.
        const Output r = tool("-s 127.0.0.1");
        // Some inputs run to hundreds of characters, so only their start is shown in a failure
        // message.
        const std::string label = c.input.substr(0, 30);
        EXPECT_EQ(r.status, 251) << label << r.out << r.err;
        EXPECT_TRUE(contains(r.err, "syntax error\n")) << label << ": " << r.err;
        if (!c.message.empty()) {
            EXPECT_TRUE(contains(r.err, c.message + "\n")) << label << r.err;
        }
        EXPECT_EQ(r.out, "") << label;
    }
}

TEST_F(Mail, PartsAfterTextAndWordFileNames) {
    file("plain.txt", "in a file\n");
    const std::string dir = root_.path().string();
    // An empty line first, then a part; "##" keeps a line starting with "#"; a file name as a
    // word; text after a part is a part of its own.
    const std::string input = "To: a@x.test\n\n\n#< text/plain [p] \"" + dir + "/plain.txt\"\n" +
                              "## not a part\nafter\n";
    const Sent r = send(input);
    ASSERT_EQ(r.out.status, 0) << r.out.err;
    const std::vector<std::string> data = data_of(r);
    // Each comparison adds 1 when the line starts with the boundary. The parts are the empty first
    // line, the file and the text after it, which with the closing boundary makes 4.
    int boundaries = 0;
    for (const std::string& line : data) boundaries += line.rfind("------- =_aaaaaaaaaa0", 0) == 0;
    EXPECT_EQ(boundaries, 4) << "three parts and the closing boundary";
    EXPECT_NE(std::find(data.begin(), data.end(), "# not a part"), data.end());
    EXPECT_NE(std::find(data.begin(), data.end(), "after"), data.end());

    file("wordname", "abc");
    std::ofstream(at("input")) << "To: a@x.test\n\n\n# application/octet-stream [w] " + dir +
                                      "/wordname\n";
    EXPECT_EQ(tool("-s 127.0.0.1").status, 251) << "a path with \"/\" cannot be a word";
    // The tool inherits the working directory, and this is how the bare word "wordname" leads to
    // the file. The change has to come before send(). The other paths are built from the test's
    // root.
    fs::current_path(root_.path());
    const Sent bare = send("To: a@x.test\n\n\n# application/octet-stream [w] wordname\n");
    EXPECT_EQ(bare.out.status, 0) << bare.out.err;
    // "YWJj" is the base64 form of the file's content, "abc".
    EXPECT_NE(std::find(bare.received.begin(), bare.received.end(), "YWJj"), bare.received.end());
}

TEST_F(Mail, FilesThatCannotBeSent) {
    fs::create_directory(at("dir"));
    // The length is given explicitly and covers all ten bytes. They are not valid UTF-8, so they
    // cannot go out as quoted-printable text.
    file("binary", std::string("\x89PNG\r\n\x1a\n\xff\xfe", 10));
    const struct {
        std::string line;
    } cases[] = {
        {"# application/octet-stream [x] \"" + at("missing").string() + "\""},
        {"# application/octet-stream [x] \"" + at("dir").string() + "\""},
        // Inline without a description goes quoted-printable: a binary file is refused.
        {"#< image/png \"" + at("binary").string() + "\""},
        {"# multipart/mixed [x] \"" + at("binary").string() + "\""},
        // A type word the tool does not know ends the part after its Content-Type line.
        {"# foo/bar [x] \"" + at("binary").string() + "\""},
        // A Content-Type line over 256 characters would have to be cut.
        {"# application/octet-stream; name=\"" + std::string(250, 'n') + "\" [x] \"" +
         at("binary").string() + "\""},
    };
    // Whatever goes wrong with a file, the tool must not send the final ".". Without it the server
    // has no complete message to accept, so no truncated mail is delivered.
    for (const auto& c : cases) {
        const Sent r = send("To: a@x.test\n\n\n" + c.line + "\n");
        EXPECT_NE(r.out.status, 0) << c.line;
        EXPECT_TRUE(contains(r.out.out, " : Erreur No ")) << c.line << r.out.out;
        EXPECT_EQ(std::find(r.received.begin(), r.received.end(), "."), r.received.end())
            << "the data is not ended: " << c.line;
    }
    const Sent unknown =
        send("To: a@x.test\n\n\n# foo/bar [x] \"" + at("binary").string() + "\"\n");
    EXPECT_EQ(unknown.out.status, 26);
    EXPECT_TRUE(contains(unknown.out.out, "Type de Contenu : Erreur No 26")) << unknown.out.out;
    ASSERT_FALSE(unknown.received.empty());
    // The last line the server read is the type line itself, which shows that the tool stopped
    // right there and did not go on to the file.
    EXPECT_EQ(unknown.received.back(), "Content-Type: foo/bar");
}

TEST_F(Mail, Options) {
    // The shell needs this file for its redirection even though the tool never gets to read it.
    std::ofstream(at("input")) << "To: a@x.test\n\nx\n";
    // A wrong option or a stray argument gets the usage and status 2, before any input is read.
    for (const char* call : {"-x", "input", "-v extra"}) {
        const Output usage = tool(call);
        EXPECT_EQ(usage.status, 2) << call;
        EXPECT_EQ(usage.out, "Usage :\r\n" + TVLPOST + "\t [-s server] [-r sender] [-v] [< file]\n") << call;
    }

    const Sent verbose = send("To: a@x.test\n\nx\n", {"--multiline"}, "-v -s 127.0.0.1 -r me@test");
    EXPECT_EQ(verbose.out.status, 0) << verbose.out.err;
    // The expected strings are compared with the start of the echoed lines only, so the host name
    // after "HELO " and anything at a line's end are left open. The order of the lines is not
    // checked.
    const std::vector<std::string> echoed = lines_of(verbose.out.out, "\n");
    for (const char* expected : {"220 : ready", "HELO ", "250 : ok", "MAIL FROM:<me@test>",
                                 "250 : sender ok", "RCPT TO:<a@x.test>", "DATA",
                                 "354 : end data with <CR><LF>.<CR><LF>", ".", "250 : queued",
                                 "QUIT", "221 : bye"})
        EXPECT_NE(std::find_if(echoed.begin(), echoed.end(),
                               [&](const std::string& l) { return l.rfind(expected, 0) == 0; }),
                  echoed.end())
            << expected;

    // Without -r the sender is the user at this host.
    const Sent defaults = send("To: a@x.test\n\nx\n", {}, "-s 127.0.0.1");
    ASSERT_GE(defaults.received.size(), 2u);
    EXPECT_TRUE(std::regex_match(defaults.received[1],
                                 std::regex("MAIL FROM:<[^@]+@" + quoted_regex(host_name()) + ">")))
        << defaults.received[1];
}

}  // namespace
