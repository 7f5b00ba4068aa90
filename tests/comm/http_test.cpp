/*
 * Runs HttpRequest::Send and HttpResponse::Receive over a real loopback TCP connection and
 * compares exact bytes and parsed parts. The fixture holds both ends: the client socket under test
 * and a bare peer descriptor. For requests, the peer reads back what was sent; for responses, a
 * writer thread sends chunks paced by the client's reads, so a test decides where each read ends.
 * Teardown has a fixed order: close the client, join the writer, then close the peer. Most
 * response behavior sits in one table, with separate tests for refusals, tracing and an empty
 * connection.
 */
#include "comm/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "support/tmpdir.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;

// A connected loopback pair: the client stream socket and the peer's descriptor.
class Http : public ::testing::Test {
protected:
    void SetUp() override {
        // With the default action, a write to a closed connection that raises SIGPIPE would end
        // the test process, so such a write by the client cannot go unnoticed.
        signal(SIGPIPE, SIG_DFL);
        raz_err();
        connect_pair();
    }
    void TearDown() override {
        disconnect();
        raz_err();
    }

    // Also called between cases, after disconnect. One thread is enough, because the listen
    // backlog lets the client's connect finish before accept is called.
    void connect_pair() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, so the system picks a free one; getsockname
        // then reads it back for the client to use.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(listener_, 5), 0);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        ASSERT_EQ(client_.open("127.0.0.1", ntohs(a.sin_port)), 0);
        peer_ = ::accept(listener_, nullptr, nullptr);
        ASSERT_GE(peer_, 0);
    }
    // The client closes first, so that a writer blocked on a full connection ends.
    void disconnect() {
        client_.close();
        // Joined before the peer is closed, because the writer sends on peer_ and may close it and
        // set it to -1 itself.
        if (writer_.joinable()) writer_.join();
        close_peer();
        ::close(listener_);
    }

    // May be called repeatedly: the -1 keeps a second call from closing a descriptor number that
    // has since been given to something else.
    void close_peer() {
        if (peer_ >= 0) ::close(peer_);
        peer_ = -1;
    }

    // Writes the chunks from another thread, each once the client has read the one before, so
    // that every chunk reaches the client in reads of its own; then closes the peer when asked,
    // once the client has read the last chunk.
    void play(std::vector<std::string> chunks, bool close_after) {
        // Read before the thread starts, so the writer never touches client_ while the test thread
        // may be closing it.
        const int client = client_.fd();
        writer_ = std::thread([this, client, chunks = std::move(chunks), close_after] {
            for (size_t i = 0; i < chunks.size(); ++i) {
                if (i > 0) read_by_client(client);
                const std::string& c = chunks[i];
                // send may accept only part of a large chunk, so the rest is offered again from
                // the offset reached.
                for (size_t sent = 0; sent < c.size();) {
                    // MSG_NOSIGNAL turns a connection closed by the client into an error return.
                    // With SIGPIPE at its default, the signal would otherwise end the whole
                    // process.
                    const ssize_t n = ::send(peer_, c.data() + sent, c.size() - sent, MSG_NOSIGNAL);
                    // A client that has closed ends the whole script, including the close asked
                    // for at the end; disconnect then closes the peer.
                    if (n <= 0) return;
                    sent += static_cast<size_t>(n);
                }
            }
            if (close_after) {
                read_by_client(client);
                close_peer();
            }
        });
    }

    // Waits until the client's system has every byte the peer sent and the client has read them,
    // or the client has closed (a response complete without them is not read further).
    void read_by_client(int client) const {
        tvltest::wait_until([&] {
            // SIOCOUTQ counts bytes the peer sent that are not yet acknowledged, and FIONREAD
            // those that arrived but were not read. Both have to be zero, since data may still be
            // on its way while the client's queue is empty.
            int unsent = 0;
            int unread = 0;
            // Once the client has closed, its descriptor fails here, which ends the wait instead
            // of holding up the join in disconnect.
            if (ioctl(client, FIONREAD, &unread) != 0) return true;
            return ioctl(peer_, SIOCOUTQ, &unsent) == 0 && unsent == 0 && unread == 0;
        });
    }

    // What the peer has received from the client so far: the client sends a marker byte after
    // it, and the peer reads up to that marker (the connection keeps the order).
    std::string peer_received() {
        // The marker must not occur in a request under test, or the text would be cut there. It is
        // consumed but not returned, so an empty result means that the client sent nothing before
        // it.
        const char marker = '\x7f';
        EXPECT_EQ(client_.send(&marker, 1, 0), 1);
        std::string data;
        char c = 0;
        while (tvltest::wait_fd(peer_, POLLIN) && ::recv(peer_, &c, 1, 0) == 1 && c != marker)
            data += c;
        return data;
    }

    // The client's descriptor, for the peer to see what the client has read.
    struct client_socket : tvl::stream_socket {
        // descriptor_ is inherited from the stream socket, and deriving from it is what gives the
        // tests access.
        int fd() const { return descriptor_; }
    };

    int listener_ = -1;
    int peer_ = -1;
    client_socket client_;
    // Holds one script at a time: assigning a new thread while the old one is still joinable would
    // terminate the program, so disconnect must come between two calls of play on one fixture.
    std::thread writer_;
};

TEST_F(Http, SendWritesTheRequestAsGiven) {
    struct Case {
        const char* name;
        HttpMethod method;
        const char* target;
        std::vector<std::pair<std::string, std::string>> fields;
        const char* body;
        const char* wire;
    };
    const std::vector<Case> cases = {
        {"bare GET", HttpMethod::GET, "/NewSession", {}, "",
         "GET /NewSession HTTP/1.1\r\n\r\n"},
        // No Content-Length is added: the caller gives the fields it wants.
        {"POST with a field and a body", HttpMethod::POST, "/SubmitLines", {{"Accept", "a/b"}},
         "{\"x\":1}", "POST /SubmitLines HTTP/1.1\r\nAccept: a/b\r\n\r\n{\"x\":1}"},
    };
    // The cases share one connection. Reading up to the marker each time drains it, so the next
    // case starts with nothing left over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request(&client_);
        for (const auto& [name, value] : c.fields) request.fields[name] = value;
        request.body = c.body;
        const std::string wire = c.wire;
        // Send returns the number of bytes written, 28 for the bare GET: 24 for the request line
        // and 4 for the two line ends.
        EXPECT_EQ(request.Send(c.method, c.target), static_cast<int64_t>(wire.size()));
        EXPECT_EQ(peer_received(), wire);
        EXPECT_EQ(request.method, static_cast<int>(c.method));
        EXPECT_EQ(request.target, c.target);
    }
}

TEST_F(Http, SendRefusesAMethodOrTargetAndSendsNothing) {
    struct Case {
        int method;
        const char* target;
        const char* message;
    };
    // The third case has a valid method, 0, so only the empty target can cause its refusal.
    const std::vector<Case> cases = {
        {2, "/NewSession", "HttpRequest::Send: method 2 not supported"},
        {-1, "/NewSession", "HttpRequest::Send: method -1 not supported"},
        {0, "", "HttpRequest::Send: empty target"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        raz_err();
        HttpRequest request(&client_);
        // A body is set so that a refusal made too late, after part of the request went out, would
        // show at the peer.
        request.body = "body";
        EXPECT_EQ(request.Send(static_cast<HttpMethod>(c.method), c.target), -26);
        EXPECT_EQ(Errtvl, 26);
        EXPECT_EQ(std::string(Errmes), c.message);
        // The request keeps its unset state after a refusal, even where the method itself was
        // valid.
        EXPECT_EQ(request.method, -1);
        EXPECT_EQ(request.buildRequestLine(), "");
    }
    // Checked once after the loop: bytes sent by any of the refused requests would still be
    // waiting ahead of the marker.
    EXPECT_EQ(peer_received(), "");
}

TEST_F(Http, SendAndReceiveAreTraced) {
    tvltest::TempRoot root;
    tvl::log::open("http", tvl::log::GENERAL, "t", 0, "!tmp");
    HttpRequest request(&client_);
    request.Send(HttpMethod::GET, "/NewSession");
    play({"HTTP/1.1 204 No Content\r\n\r\n"}, false);
    HttpResponse response(&client_);
    EXPECT_EQ(response.Receive(), 0);
    tvl::log::close();
    const std::string trace = tvltest::read_file(root.tmp() / "http.tra");
    // Each traced message starts with its byte count: 28 for this request, and 27 for the
    // response, whose status line has 23 characters before the two line ends.
    EXPECT_NE(trace.find("http: 28\nGET /NewSession HTTP/1.1\r\n\r\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("http: 27\nHTTP/1.1 204 No Content\r\n\r\n"), std::string::npos) << trace;
}

struct ResponseCase {
    const char* name;
    std::vector<std::string> chunks;  // as the peer sends them, each read on its own
    bool close_after;                 // the peer closes after the last chunk
    std::string version;
    std::string status;
    std::string reason;
    std::string body;
    // Need not list every field received; field_count gives the full number, so an unexpected
    // extra field is still noticed.
    std::vector<std::pair<std::string, std::string>> fields;  // looked up under other cases
    size_t field_count;
};

// Defined before OK and RESPONSES, which are built from it: objects in one source file are
// initialized in the order they are written.
const std::string OK_HEAD =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n";
const std::string OK = OK_HEAD + "{}";

// The status line is split by width: eight characters of version, then up to three of status. So
// "2000 OK" gives 200 and "0 OK", and "HTTP/1.10 200 OK" gives status 0 and reason "200 OK".
// Without a usable Content-Length the body is what arrived together with the end of the header:
// "abc" is kept and the later "def" is not. The ten-byte split falls inside the name
// Content-Length, so a field cut between two reads must be joined again.
const std::vector<ResponseCase> RESPONSES = {
    {"one chunk", {OK}, false, "HTTP/1.1", "200", "OK", "{}",
     {{"content-TYPE", "application/json"}, {"CONTENT-LENGTH", "2"}}, 2},
    {"last 10 bytes in a second chunk", {OK.substr(0, OK.size() - 10), OK.substr(OK.size() - 10)},
     false, "HTTP/1.1", "200", "OK", "{}", {{"content-type", "application/json"}}, 2},
    {"body over three chunks",
     {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nhel", "lo wo", "rld!"}, false, "HTTP/1.1",
     "200", "OK", "hello world!", {}, 1},
    {"body over three chunks, header alone in the first",
     {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", "hello ", "world!"}, false, "HTTP/1.1",
     "200", "OK", "hello world!", {}, 1},
    {"header cut inside the empty line", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r", "\n{}"},
     false, "HTTP/1.1", "200", "OK", "{}", {}, 1},
    {"bare LF line ends keep the first body line",
     {"HTTP/1.1 200 OK\nContent-Length: 11\n\nline1\nline2"}, false, "HTTP/1.1", "200", "OK",
     "line1\nline2", {}, 1},
    {"four-digit status keeps three digits", {"HTTP/1.1 2000 OK\r\n\r\n"}, false, "HTTP/1.1", "200",
     "0 OK", "", {}, 0},
    {"long version runs into the status", {"HTTP/1.10 200 OK\r\n\r\n"}, false, "HTTP/1.1", "0",
     "200 OK", "", {}, 0},
    {"status line without reason", {"HTTP/1.1 204\r\nA: b\r\n\r\n"}, false, "HTTP/1.1", "204", "",
     "", {{"a", "b"}}, 1},
    {"fields differing only in case: first name, second value",
     {"HTTP/1.1 200 OK\r\nX-Test: first\r\nx-test: second\r\n\r\n"}, false, "HTTP/1.1", "200",
     "OK", "", {{"X-Test", "second"}}, 1},
    {"continuation lines keep their leading blanks",
     {"HTTP/1.1 200 OK\r\nX-Long: one\r\n  two\r\n\tthree\r\nNext:  v\r\n\r\n"}, false,
     "HTTP/1.1", "200", "OK", "", {{"x-long", "one  two\tthree"}, {"next", "v"}}, 2},
    {"a line without colon is ignored", {"HTTP/1.1 200 OK\r\nnocolon\r\nA: b\r\n\r\n"}, false,
     "HTTP/1.1", "200", "OK", "", {{"A", "b"}}, 1},
    {"name beyond 256 characters drops its line",
     {"HTTP/1.1 200 OK\r\n" + std::string(300, 'n') + ": v\r\nA: b\r\n\r\n"}, false, "HTTP/1.1",
     "200", "OK", "", {{"A", "b"}}, 1},
    {"name of exactly 256 characters is kept",
     {"HTTP/1.1 200 OK\r\n" + std::string(256, 'n') + ": v\r\n\r\n"}, false, "HTTP/1.1", "200",
     "OK", "", {{std::string(256, 'N'), "v"}}, 1},
    {"value cut at 8192 characters",
     {"HTTP/1.1 200 OK\r\nV: " + std::string(9000, 'v') + "\r\nA: b\r\n\r\n"}, false, "HTTP/1.1",
     "200", "OK", "", {{"V", std::string(8192, 'v')}, {"A", "b"}}, 2},
    {"reason cut at 512 characters",
     {"HTTP/1.1 200 " + std::string(600, 'r') + "\r\nA: b\r\n\r\n"}, false, "HTTP/1.1", "200",
     std::string(512, 'r'), "", {{"A", "b"}}, 1},
    {"non-decimal Content-Length counts as absent",
     {"HTTP/1.1 200 OK\r\nContent-Length: 9x\r\n\r\nabc", "def"}, true, "HTTP/1.1", "200", "OK",
     "abc", {}, 1},
    {"longer body is not cut", {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nabc"}, false,
     "HTTP/1.1", "200", "OK", "abc", {}, 1},
    {"peer closes before the whole body", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
     true, "HTTP/1.1", "200", "OK", "abc", {}, 1},
    {"peer closes inside the header section", {"HTTP/1.1 200 OK\r\nA: b\r\nContent-Le"}, true,
     "HTTP/1.1", "200", "OK", "", {{"A", "b"}}, 1},
    {"leading empty lines before the status line", {"\r\n\r\nHTTP/1.1 200 OK\r\n\r\n"}, false,
     "HTTP/1.1", "200", "OK", "", {}, 0},
};

// Joins the connection fixture with the table parameter, so the plain Http tests need no
// parameter.
class HttpResponses : public Http, public ::testing::WithParamInterface<ResponseCase> {};

TEST_P(HttpResponses, Receive) {
    const ResponseCase& c = GetParam();
    play(c.chunks, c.close_after);
    HttpResponse response(&client_);
    // Also 0 when the peer closes early: once something has arrived, what could be parsed counts
    // as the response.
    ASSERT_EQ(response.Receive(), 0);
    EXPECT_EQ(response.version, c.version);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.reason, c.reason);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.fields.size(), c.field_count);
    for (const auto& [name, value] : c.fields) {
        // The table spells names in another case than the peer did, so a find that succeeds shows
        // that the map ignores case.
        const auto found = response.fields.find(name);
        ASSERT_NE(found, response.fields.end()) << name;
        EXPECT_EQ(found->second, value) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpResponses, ::testing::ValuesIn(RESPONSES),
                         [](const ::testing::TestParamInfo<ResponseCase>& info) {
                             std::string name;
                             // Test names may hold only letters, digits and underscores, so spaces
                             // and punctuation become underscores. Two case names must therefore
                             // differ in more than punctuation. The cast matters because isalnum
                             // is undefined for negative characters.
                             for (const char* p = info.param.name; *p != '\0'; ++p)
                                 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST_F(Http, DuplicateFieldKeepsTheFirstReceivedName) {
    play({"HTTP/1.1 200 OK\r\nX-Test: first\r\nx-test: second\r\n\r\n"}, false);
    HttpResponse response(&client_);
    ASSERT_EQ(response.Receive(), 0);
    ASSERT_EQ(response.fields.size(), 1u);
    // The table cannot show this, since its lookup ignores case; only the stored key tells which
    // spelling was kept.
    EXPECT_EQ(response.fields.begin()->first, "X-Test");
}

TEST_F(Http, NothingReceivedChangesNothing) {
    HttpResponse response(&client_);
    // Filled with values that no response would give, so that a Receive which clears or overwrites
    // a member before failing is noticed.
    response.version = "v";
    response.status = "999";
    response.reason = "r";
    response.body = "b";
    response.fields["F"] = "x";
    close_peer();
    // -1 is for a connection that ends before a single byte; the table case cut inside the header
    // section returns 0 instead.
    EXPECT_EQ(response.Receive(), -1);
    EXPECT_EQ(response.version, "v");
    EXPECT_EQ(response.status, "999");
    EXPECT_EQ(response.reason, "r");
    EXPECT_EQ(response.body, "b");
    EXPECT_EQ(response.fields.size(), 1u);
}

TEST_F(Http, ResponsesBeyond16MiBAreRefused) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
    };
    // 16777217 is one byte above 16 * 1024 * 1024. The second length does not fit in 64 bits and
    // must be refused rather than wrap to a small number. In the third case the 17-byte status
    // line plus two halves of the cap go 17 bytes over it.
    const std::vector<Case> cases = {
        {"announced length", {"HTTP/1.1 200 OK\r\nContent-Length: 16777217\r\n\r\nabc"}},
        {"length beyond 64 bits", {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n"}},
        // A header section that never ends: refused once it passes the cap.
        {"endless header section",
         {"HTTP/1.1 200 OK\r\n", std::string(HttpResponse::MAX_RESPONSE / 2, 'h'),
          std::string(HttpResponse::MAX_RESPONSE / 2, 'h')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raz_err();
        // A refused response can leave unread data and a writer still blocked on it, so each case
        // gets a new connection. Closing the client releases that writer, and the join makes
        // writer_ free for the next play.
        disconnect();
        connect_pair();
        play(c.chunks, false);
        HttpResponse response(&client_);
        EXPECT_EQ(response.Receive(), -26);
        EXPECT_EQ(Errtvl, 26);
        EXPECT_EQ(std::string(Errmes), "HttpResponse::Receive: response larger than 16777216 bytes");
        // In the first case "abc" came along with the header, yet a refused response leaves no
        // part of it in the body.
        EXPECT_EQ(response.body, "");
    }
}

}  // namespace
