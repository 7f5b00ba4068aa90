/*
 * Drives the request and acknowledgement protocol end to end and checks exact bytes, return codes
 * and leftover input. Most tests use a joined pair of channels, CLIENT and SERVER: one side writes
 * with a protocol call, the raw descriptor at the other end is drained and compared, and those
 * bytes may be put back so the matching reader can parse them. Later parts cover request
 * buffering, counted strings, after-send hooks on an in-memory channel, traces, and a forked
 * server over pipes. Channel records, buffer counters and error state are process globals, so
 * fixtures and tests reset what they touch.
 */
#include "comm/request.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "comm/channel.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/signal.h"
#include "support/bytes.h"
#include "support/channel_pair.h"
#include "support/tmpdir.h"
#include "values/result.h"

namespace {

using namespace tvltest;

// The memory manager is set up once per process: the value work string outlives a test.
int init_memory() {
    // The static runs ini_malloc on the first call only. Later calls return the same status, so
    // each fixture can assert on it without setting the manager up again.
    static const int st = ini_malloc(4096);
    return st;
}

// Writes straight to the descriptor, bypassing the channel code. A short write counts as a
// failure, but the fatal assertion returns only from put, not from the test that called it.
void put(int fd, const Bytes& b) {
    ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
}

// Base of the tests that need both ends. CLIENT, SERVER, group and the two descriptors come from
// ChannelPair, so a test can mix protocol calls on a channel with raw reads and writes on its
// descriptor.
class Frames : public tvltest::ChannelPair {
protected:
    Frames() : ChannelPair("frames test") {}

    void SetUp() override {
        // The error state and Sigflg outlive a test, so they are cleared before the channels are
        // joined. Otherwise a check on Errtvl could be met by an earlier test's failure.
        raz_err();
        Sigflg = 0;
        ASSERT_EQ(init_memory(), 0);
        join();
    }
    // The peer of the client goes away.
    void drop_server_end() {
        close(server_fd);
        // The system may give the closed number to another descriptor, so the stale value must not
        // be used again.
        server_fd = -1;
    }
};

// --- Headers ----------------------------------------------------------------------------------

struct HeaderCase {
    // One request and the frame it must produce. The protocol number decides the header form, and
    // wire holds the header followed by the body.
    const char* name;
    int protocol;  // given to sethdvcom
    int code;
    Bytes body;
    Bytes wire;
};
// GoogleTest finds this overload by argument type and prints the case's name when a test fails,
// instead of dumping the struct's bytes. The other case structs have the same overload for the
// same reason.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class RequestHeader : public Frames, public ::testing::WithParamInterface<HeaderCase> {};

// Checks both directions with one frame: wr_req must produce the expected bytes, and rd_req must
// recover code, length and body from those same bytes. Both channels need the same protocol
// number, since nothing in the frame says which header form it uses.
TEST_P(RequestHeader, WritesHeaderThenBodyAndReadsBackSigned) {
    const HeaderCase& c = GetParam();
    ASSERT_EQ(sethdvcom(CLIENT, c.protocol), 0);
    ASSERT_EQ(sethdvcom(SERVER, c.protocol), 0);
    ASSERT_EQ(wr_req(CLIENT, c.code, static_cast<int>(c.body.size()), c.body.data()), 0);

    // Read it on the server side: the raw bytes first, then put them back for rd_req.
    const Bytes wire = available(server_fd);
    EXPECT_EQ(wire, c.wire);
    // The comparison above took the frame off the server's socket, so it is sent again through the
    // client descriptor before rd_req can see it.
    put(client_fd, wire);

    unsigned char body[64];
    // The filler makes the terminator check meaningful: a zero at body[length] can only have been
    // written by rd_req.
    std::memset(body, 0x55, sizeof body);
    int code = -1, length = -1;
    ASSERT_EQ(rd_req(SERVER, &code, &length, body, sizeof body), 0);
    // Up to protocol 10 the code is one unsigned byte, so 300 comes back as 300 & 0xFF = 44. Above
    // 10 it is a signed 16-bit value, so FF FE comes back as -2.
    const int expected_code = c.protocol <= 10 ? (c.code & 0xFF) : static_cast<int16_t>(c.code);
    EXPECT_EQ(code, expected_code);
    ASSERT_EQ(length, static_cast<int>(c.body.size()));
    EXPECT_EQ(Bytes(body, body + length), c.body);
    EXPECT_EQ(body[length], 0) << "the body is zero-terminated at index length";
}

// The short header is code byte, then a two-byte length with the high byte first: code 5 with
// three bytes gives 05 00 03. The long header has a two-byte code: 300 is 01 2C. Protocols 10 and
// 11 sit on either side of the switch.
INSTANTIATE_TEST_SUITE_P(
    Versions, RequestHeader,
    ::testing::Values(
        HeaderCase{"V1Code5", 8, 5, bytes({1, 2, 3}), bytes({0x05, 0x00, 0x03, 1, 2, 3})},
        HeaderCase{"V1UpToProtocol10", 10, 200, bytes({9}), bytes({0xC8, 0x00, 0x01, 9})},
        HeaderCase{"V1CodeKeepsLowByte", 8, 300, {}, bytes({0x2C, 0x00, 0x00})},
        HeaderCase{"V2Code300", 11, 300, bytes({7, 8, 9}),
                   bytes({0x01, 0x2C, 0x00, 0x03, 7, 8, 9})},
        HeaderCase{"V2NegativeCode", 18, -2, bytes({0}), bytes({0xFF, 0xFE, 0x00, 0x01, 0})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Frames, ProtocolVersionOfChannelWithoutRecordIsEight) {
    EXPECT_EQ(getProtocolVersion(17), 8);
    EXPECT_EQ(getProtocolVersion(0), 8);
    EXPECT_EQ(getProtocolVersion(51), 8);
    ASSERT_EQ(setProtocolVersion(CLIENT, 19), 0);
    EXPECT_EQ(getProtocolVersion(CLIENT), 19);
    // Reading the version of a channel without a record falls back to 8, but setting it is refused
    // with -26, as there is no record to keep it in.
    EXPECT_EQ(setProtocolVersion(17, 19), -26);
}

// --- Reading frames: the length field is the peer's, the buffer the caller's ------------------

struct BadLengthCase {
    // A frame header in the short form whose length rd_req must refuse, with the buffer capacity
    // the caller passes. The capacity includes the byte for the terminator.
    const char* name;
    Bytes header;
    int capacity;
};
void PrintTo(const BadLengthCase& c, std::ostream* os) { *os << c.name; }

class RequestLength : public Frames, public ::testing::WithParamInterface<BadLengthCase> {};

TEST_P(RequestLength, RefusesWithoutReadingTheBody) {
    const BadLengthCase& c = GetParam();
    // The four bytes after the bad header look like a valid frame themselves: code 5, length 1,
    // body 0x42. A reader that went on parsing after the refusal would take them for a request.
    put(client_fd, c.header + bytes({0x05, 0x00, 0x01, 0x42}));
    // Eight bytes more than the declared capacity, so body[1] exists even when the capacity is 1
    // and a small overrun would stay inside the vector.
    std::vector<unsigned char> body(static_cast<size_t>(c.capacity) + 8, 0x55);
    int code = -1, length = -1;
    EXPECT_EQ(rd_req(SERVER, &code, &length, body.data(), c.capacity), -26);
    EXPECT_EQ(Errtvl, 26);
    // After a refusal the caller still gets a consistent empty result: length 0 and a terminator
    // at body[0].
    EXPECT_EQ(length, 0);
    EXPECT_EQ(body[0], 0);
    EXPECT_EQ(body[1], 0x55) << "nothing was read into the caller's buffer";
    // The bytes after the header are still the channel's next input: none was parsed as a header.
    Bytes rest(4, '\0');
    // rl_req is used here, not a raw read, because rd_req may already have moved these bytes from
    // the socket into the channel's own input.
    EXPECT_EQ(rl_req(SERVER, rest.data(), 4), 0);
    EXPECT_EQ(rest, bytes({0x05, 0x00, 0x01, 0x42}));
    EXPECT_EQ(available(server_fd), Bytes());
}

// As signed 16-bit values 0x8000 and 0xFFFF are -32768 and -1, which would pass a plain "not
// greater than capacity" test. The other two sit near the limit: 8 bytes plus terminator need 9
// but have 8, and 1 byte plus terminator needs 2 but has 1.
INSTANTIATE_TEST_SUITE_P(
    Refused, RequestLength,
    ::testing::Values(BadLengthCase{"TopBit8000", bytes({0x05, 0x80, 0x00}), 1500},
                      BadLengthCase{"TopBitFFFF", bytes({0x05, 0xFF, 0xFF}), 1500},
                      BadLengthCase{"LongerThanBuffer", bytes({0x05, 0x00, 0x08}), 8},
                      BadLengthCase{"NoRoomForTerminator", bytes({0x05, 0x00, 0x01}), 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The accepting side of the same limit: 7 body bytes and the terminator fill the 8-byte buffer
// exactly, with the terminator in the last element.
TEST_F(Frames, BodyFillingTheWholeBufferBesidesTheTerminatorIsRead) {
    put(client_fd, bytes({0x05, 0x00, 0x07, 1, 2, 3, 4, 5, 6, 7}));
    unsigned char body[8];
    int code, length;
    ASSERT_EQ(rd_req(SERVER, &code, &length, body, sizeof body), 0);
    EXPECT_EQ(length, 7);
    EXPECT_EQ(body[7], 0);
}

// Both a body one byte over the limit and a negative length are refused before any part of the
// frame is written, so the peer is not left waiting for the rest of a broken frame.
TEST_F(Frames, RequestLongerThanAHeaderCanSayIsRefused) {
    std::vector<unsigned char> body(REQ_BODY_MAX + 1, 1);
    EXPECT_EQ(wr_req(CLIENT, 5, REQ_BODY_MAX + 1, body.data()), -26);
    EXPECT_EQ(wr_req(CLIENT, 5, -1, body.data()), -26);
    EXPECT_TRUE(available(server_fd).empty());
}

// Everything a client sent at once is read in one go; what follows the frame waits for the
// channel's next reads (the next frame, a block after the frame, a token, an error text), in
// order, and a frame that arrives in parts is still read whole.
TEST_F(Frames, BytesReadAheadServeTheNextReadsInOrder) {
    const Bytes first = bytes({0x05, 0x00, 0x02, 0x0A, 0x0B});
    const Bytes block = text_bytes("block");
    const Bytes second = bytes({0x06, 0x00, 0x01, 0x0C});
    const Bytes token = be32(3) + text_bytes("tok");
    // Five items with different framing go out in a single write: a frame, an unframed block, a
    // second frame, a token with a four-byte length and an error text with a two-byte length. A
    // reader that ignored the read-ahead bytes would find the socket empty.
    put(client_fd, first + block + second + token + bytes({0x00, 0x02}) + text_bytes("er"));

    unsigned char body[64];
    int code = 0, length = 0;
    ASSERT_EQ(rd_req(SERVER, &code, &length, body, sizeof body), 0);
    EXPECT_EQ(Bytes(body, body + length), bytes({0x0A, 0x0B}));
    // A zero timeout makes poll report the present state only. The result 0 shows that the kernel
    // holds nothing more, so the reads below must be served from the bytes the channel kept.
    pollfd raw{server_fd, POLLIN, 0};
    EXPECT_EQ(poll(&raw, 1, 0), 0) << "one read took all that was there";

    Bytes got(block.size(), '\0');
    // A raw block carries no length, so the reader has to know its size. Asking for more than 5
    // bytes here would eat into the next frame's header.
    ASSERT_EQ(rl_req(SERVER, got.data(), static_cast<int>(got.size())), 0);
    EXPECT_EQ(got, block);
    ASSERT_EQ(rd_req(SERVER, &code, &length, body, sizeof body), 0);
    EXPECT_EQ(code, 6);
    EXPECT_EQ(Bytes(body, body + length), bytes({0x0C}));
    unsigned char* data = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(kr_tok(SERVER, group, &data, &n), 0);
    EXPECT_EQ(Bytes(data, data + n), text_bytes("tok"));
    char text[KR_ERR_SIZE];
    ASSERT_EQ(kr_err(SERVER, text), 0);
    EXPECT_STREQ(text, "er");

    // A frame in parts: the header alone first, the body later.
    put(client_fd, bytes({0x07, 0x00, 0x03}));
    std::thread late([&] {
        // Waits until the server took the header.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        pollfd p{server_fd, POLLIN, 0};
        // While the header is still unread, poll reports the socket as readable. Once it is not,
        // rd_req has taken the header and is left needing the body. The deadline stops a reader
        // that never takes the header from keeping this thread spinning forever.
        while (poll(&p, 1, 0) == 1 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        put(client_fd, bytes({1, 2, 3}));
    });
    ASSERT_EQ(rd_req(SERVER, &code, &length, body, sizeof body), 0);
    late.join();
    EXPECT_EQ(code, 7);
    EXPECT_EQ(Bytes(body, body + length), bytes({1, 2, 3}));
}

// Bytes read ahead belong to their conversation: a channel made anew on the id, over another
// connection that got the same descriptor number, never sees them.
TEST_F(Frames, BytesReadAheadDoNotPassToTheNextConnection) {
    // The text after the one-byte body is not part of the frame. It is the data that could leak
    // into the next conversation.
    put(client_fd, bytes({0x05, 0x00, 0x01, 0x0A}) + text_bytes("left"));
    unsigned char body[16];
    int code = 0, length = 0;
    ASSERT_EQ(rd_req(SERVER, &code, &length, body, sizeof body), 0);
    ASSERT_EQ(freecms(SERVER), 0);
    group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "next connection");
    int next[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, next), 0);
    // dup2 closes the old server socket and puts the new one under the same number. Read-ahead
    // bytes looked up by descriptor number alone would therefore still match, and "left" would be
    // parsed as a header.
    ASSERT_EQ(dup2(next[1], server_fd), server_fd);
    // server_fd now refers to the same socket, so the second descriptor is closed. Were it kept
    // open, closing server_fd would not end the connection.
    close(next[1]);
    close(client_fd);
    client_fd = next[0];
    ASSERT_EQ(i_tcom(SERVER, nullptr, group, COM_PIPE, server_fd, server_fd, server_fd, server_fd,
                     8, nullptr),
              SERVER);
    put(client_fd, bytes({0x06, 0x00, 0x01, 0x0B}));
    ASSERT_EQ(rd_req(SERVER, &code, &length, body, sizeof body), 0);
    EXPECT_EQ(code, 6);
    EXPECT_EQ(Bytes(body, body + length), bytes({0x0B}));
}

// --- Blocks, acknowledgements and tokens on the wire -------------------------------------------

struct WireCase {
    // One call to a writer and the bytes it must put on the wire. The writer receives the channel
    // id from the test, which picks the sending side from server_side and drains the opposite end.
    const char* name;
    std::function<int(int id)> write;  // writes with channel id
    bool server_side;                  // written by the server channel (read at the client end)
    Bytes wire;
};
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class WireForm : public Frames, public ::testing::WithParamInterface<WireCase> {};

TEST_P(WireForm, PutsExactlyTheseBytes) {
    const WireCase& c = GetParam();
    EXPECT_EQ(c.write(c.server_side ? SERVER : CLIENT), 0);
    EXPECT_EQ(available(c.server_side ? client_fd : server_fd), c.wire);
}

const unsigned char ABC[] = {'a', 'b', 'c'};

// wi_req and wb_ack send a status byte; 0 is followed by a four-byte count and the data, while -1
// is sent alone as FF. wb_req has no status byte, so -1 sends nothing. ws_req and ws_ack use a
// one-byte length, which caps the text at 255; kw_err uses two bytes and cuts at 1022, or 03 FE.
// wc_ack keeps the low byte: -26 is 256 - 26 = 230, or E6, and 300 becomes 2C.
INSTANTIATE_TEST_SUITE_P(
    Writers, WireForm,
    ::testing::Values(
        WireCase{"WiReqMinusOne", [](int id) { return wi_req(id, ABC, -1); }, false, bytes({0xFF})},
        WireCase{"WiReqZero", [](int id) { return wi_req(id, ABC, 0); }, false,
                 bytes({0, 0, 0, 0, 0})},
        WireCase{"WiReqThree", [](int id) { return wi_req(id, ABC, 3); }, false,
                 bytes({0, 0, 0, 0, 3, 'a', 'b', 'c'})},
        WireCase{"WbReqMinusOneWritesNothing", [](int id) { return wb_req(id, ABC, -1); }, false,
                 {}},
        WireCase{"WbReqThree", [](int id) { return wb_req(id, ABC, 3); }, false,
                 bytes({0, 0, 0, 3, 'a', 'b', 'c'})},
        WireCase{"WlReq", [](int id) { return wl_req(id, ABC, 2); }, false, bytes({'a', 'b'})},
        WireCase{"WsReq", [](int id) { return ws_req(id, "hi"); }, false, bytes({2, 'h', 'i'})},
        WireCase{"WsReqCutTo255", [](int id) { return ws_req(id, std::string(300, 'x').c_str()); },
                 false, bytes({255}) + text_bytes(std::string(255, 'x'))},
        WireCase{"KwSst", [](int id) { return kw_sst(id, 0x01020304u); }, false,
                 bytes({1, 2, 3, 4})},
        WireCase{"KwTok", [](int id) { return kw_tok(id, ABC, 3); }, false,
                 bytes({0, 0, 0, 3, 'a', 'b', 'c'})},
        WireCase{"KwErrCutTo1022",
                 [](int id) { return kw_err(id, std::string(2000, 'e').c_str()); }, false,
                 bytes({0x03, 0xFE}) + text_bytes(std::string(1022, 'e'))},
        WireCase{"WcAckNegative", [](int id) { return wc_ack(id, -26); }, true, bytes({0xE6})},
        WireCase{"WcAckLowByte", [](int id) { return wc_ack(id, 300); }, true, bytes({0x2C})},
        WireCase{"WsAck", [](int id) { return ws_ack(id, "ok"); }, true, bytes({2, 'o', 'k'})},
        WireCase{"WlAck", [](int id) { return wl_ack(id, ABC, 3); }, true,
                 bytes({'a', 'b', 'c'})},
        WireCase{"WbAckMinusOne", [](int id) { return wb_ack(id, ABC, -1); }, true,
                 bytes({0xFF})},
        WireCase{"WbAckZero", [](int id) { return wb_ack(id, ABC, 0); }, true,
                 bytes({0, 0, 0, 0, 0})},
        WireCase{"WbAckThree", [](int id) { return wb_ack(id, ABC, 3); }, true,
                 bytes({0, 0, 0, 0, 3, 'a', 'b', 'c'})}),
    [](const auto& info) { return std::string(info.param.name); });

// A write to a peer that has gone fails as the pipe transport reports it: the system error
// (EPIPE, which maps to 25) with the descriptor in the text.
void expect_lost_peer(int result, int fd) {
    // Writing to a closed peer also raises SIGPIPE, whose default action ends the process. These
    // checks are reached only if that signal is ignored or handled, leaving EPIPE as the write's
    // own result.
    EXPECT_EQ(result, -25);
    EXPECT_EQ(Errtvl, 25);
    EXPECT_EQ(Tvlerrno, EPIPE);
    EXPECT_EQ(std::string(Errmes), "write on pipe " + std::to_string(fd) +
                                       " failed with error:" + strerror(EPIPE) + " (" +
                                       std::to_string(EPIPE) + ")");
}

TEST_F(Frames, AcknowledgementWritesReportALostPeer) {
    drop_server_end();
    // Both acknowledgement writers are run from CLIENT because the server end is the one that was
    // closed. They must report the failure themselves, as no later call would.
    for (const auto& [name, write] : std::vector<std::pair<const char*, std::function<int()>>>{
             {"wb_ack", [] { return wb_ack(CLIENT, ABC, 3); }},
             {"wc_ack", [] { return wc_ack(CLIENT, 0); }}}) {
        SCOPED_TRACE(name);
        // Without this reset the second writer could pass on the error values left by the first.
        raz_err();
        expect_lost_peer(write(), client_fd);
    }
}

// --- Reading acknowledgements -----------------------------------------------------------------

struct BufferAckCase {
    // An acknowledgement as the server would send it, the room the caller offers, and what rb_ack
    // must return. A negative result is an error, and on success the result is the number of data
    // bytes.
    const char* name;
    Bytes wire;
    int size;
    int result;
    Bytes data;  // the buffer's first bytes afterwards
};
void PrintTo(const BufferAckCase& c, std::ostream* os) { *os << c.name; }

class BufferAck : public Frames, public ::testing::WithParamInterface<BufferAckCase> {};

TEST_P(BufferAck, ReadsStatusOrDataAndConsumesAllOfIt) {
    const BufferAckCase& c = GetParam();
    put(server_fd, c.wire + bytes({0x99}));  // a sentinel after the acknowledgement
    unsigned char buffer[16] = {};
    EXPECT_EQ(rb_ack(CLIENT, buffer, c.size), c.result);
    EXPECT_EQ(Bytes(buffer, buffer + c.data.size()), c.data);
    EXPECT_EQ(available(client_fd), bytes({0x99}));
}

// A non-zero first byte is the whole acknowledgement and is returned as a signed value: E6 is -26
// and 05 is 5. A zero is followed by a four-byte count and data. Data that does not fit gives -50
// but is still read to its end, even with no room at all, so the next acknowledgement starts in
// the right place.
INSTANTIATE_TEST_SUITE_P(
    Cases, BufferAck,
    ::testing::Values(
        BufferAckCase{"ErrorStatus", bytes({0xE6}), 4, -26, {}},
        BufferAckCase{"PositiveStatus", bytes({0x05}), 4, 5, {}},
        BufferAckCase{"DataFits", bytes({0, 0, 0, 0, 3, 'x', 'y', 'z'}), 4, 3,
                      bytes({'x', 'y', 'z'})},
        BufferAckCase{"Empty", bytes({0, 0, 0, 0, 0}), 4, 0, {}},
        // Ten bytes into four: pieces of four from the start, the last piece is 8 9.
        BufferAckCase{"TooLongIsError50", bytes({0, 0, 0, 0, 10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 4,
                      -50, bytes({8, 9, 6, 7})},
        BufferAckCase{"NoRoomAtAll", bytes({0, 0, 0, 0, 2, 1, 2}), 0, -50, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Frames, StringAcknowledgementIsTerminated) {
    ASSERT_EQ(ws_ack(SERVER, "done"), 0);
    char text[ACK_TEXT_SIZE];
    // The text travels with a length and no terminator, so the zero after "done" has to come from
    // rs_ack. The filler makes sure it is not there by chance.
    std::memset(text, 'z', sizeof text);
    ASSERT_EQ(rs_ack(CLIENT, text), 0);
    EXPECT_STREQ(text, "done");
}

TEST_F(Frames, ErrorTextIsBoundedAndTheRestDrained) {
    // The length 07 D0 is 2000, more than kw_err would send, so the reader has to apply its own
    // bound to what the peer claims.
    put(client_fd, bytes({0x07, 0xD0}) + text_bytes(std::string(2000, 'q')) + bytes({0x99}));
    // The extra 16 bytes act as a guard: the reader knows only KR_ERR_SIZE, so the byte at that
    // index must keep its filler.
    std::vector<char> text(KR_ERR_SIZE + 16, 'z');
    ASSERT_EQ(kr_err(SERVER, text.data()), 0);
    EXPECT_EQ(std::strlen(text.data()), static_cast<size_t>(KR_ERR_SIZE - 1));
    EXPECT_EQ(text[KR_ERR_SIZE], 'z') << "nothing written past the caller's area";
    EXPECT_EQ(available(server_fd), bytes({0x99}));
}

TEST_F(Frames, ErrorTextRoundTripAndNegativeLength) {
    ASSERT_EQ(kw_err(CLIENT, "no ticket"), 0);
    char text[KR_ERR_SIZE];
    ASSERT_EQ(kr_err(SERVER, text), 0);
    EXPECT_STREQ(text, "no ticket");

    // Taken as a signed 16-bit value, FF FF is -1. The reader treats it as an empty text and
    // succeeds, and reads nothing beyond the two length bytes.
    put(client_fd, bytes({0xFF, 0xFF, 0x99}));
    ASSERT_EQ(kr_err(SERVER, text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(available(server_fd), bytes({0x99}));
}

TEST_F(Frames, ErrorTextGoesInOneWriteWithItsLength) {
    // On a packet socket each write is one packet: the reader gets the frame whole.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    constexpr int ID = 6;
    ASSERT_EQ(i_tcom(ID, nullptr, group, COM_PIPE, sv[0], sv[0], sv[0], sv[0], 8, nullptr), ID);
    ASSERT_EQ(kw_err(ID, "no ticket"), 0);
    char packet[64];
    // Two length bytes and nine characters make 11. Had the length gone out in a write of its own,
    // this receive would return 2. MSG_DONTWAIT turns a missing packet into a failure instead of a
    // hang.
    EXPECT_EQ(recv(sv[1], packet, sizeof packet, MSG_DONTWAIT), 11);
    EXPECT_EQ(std::string(packet + 2, 9), "no ticket");
    // This extra channel is not one of the fixture's pair, so the test takes it out of the table
    // itself before closing its descriptors.
    Com[ID] = nullptr;
    close(sv[0]);
    close(sv[1]);
}

// The token and the status word are sent back to back and read back in the same order. The token's
// own length marks where the status word starts, so reading them the other way round would misread
// both.
TEST_F(Frames, TokenAndStatusWordRoundTrip) {
    ASSERT_EQ(kw_tok(CLIENT, "secret-token", 12), 0);
    ASSERT_EQ(kw_sst(CLIENT, 0x00010203u), 0);
    unsigned char* token = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(kr_tok(SERVER, group, &token, &n), 0);
    ASSERT_EQ(n, 12u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(token), n), "secret-token");
    EXPECT_EQ(kr_sst(SERVER), 0x00010203);
}

// The peer's length is bounded before any memory is set aside: a length the process could not
// hold would end in an out-of-memory error (and a memory dump on disk) for each token sent.
TEST_F(Frames, TokenLengthIsBoundedBeforeAllocating) {
    // The first value is one past the limit. The others are the largest signed and unsigned 32-bit
    // numbers: the last is -1 when taken as signed, and adding even one byte to it in 32 bits
    // wraps to 0.
    for (const uint32_t length : {KR_TOK_MAX + 1, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        raz_err();
        put(client_fd, be32(length) + bytes({0x99}));
        unsigned char* token = nullptr;
        // A non-zero start value shows that kr_tok itself sets the length to 0 on refusal, so the
        // caller never sees a length next to a null token.
        uint32_t n = 7;
        EXPECT_EQ(kr_tok(SERVER, group, &token, &n), -26);
        EXPECT_EQ(token, nullptr);
        EXPECT_EQ(n, 0u);
        // Unlike rd_req, which takes everything that is there, kr_tok takes only the four length
        // bytes from the socket. That is why the sentinel can be found with a raw read.
        EXPECT_EQ(available(server_fd), bytes({0x99})) << "nothing read after the length";
    }
    // The limit is inclusive: a token of exactly KR_TOK_MAX bytes is read. It is written before
    // the reader starts, so it also has to fit in the socket's buffer or put would block.
    const Bytes largest(KR_TOK_MAX, 0x5A);
    put(client_fd, be32(KR_TOK_MAX) + largest);
    unsigned char* token = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(kr_tok(SERVER, group, &token, &n), 0);
    EXPECT_EQ(Bytes(token, token + n), largest);
}

TEST_F(Frames, RawBlockReaders) {
    put(client_fd, text_bytes(std::string(600, 'd')) + bytes({1, 2, 3, 0x99}));
    // With a null destination the block is consumed and thrown away. The next read then has to
    // start at the byte after the 600, which the values 1, 2, 3 confirm.
    ASSERT_EQ(rl_req(SERVER, nullptr, 600), 0);  // dropped
    unsigned char got[3];
    ASSERT_EQ(rl_vlq_req(SERVER, got, 3), 0);
    EXPECT_EQ(Bytes(got, got + 3), bytes({1, 2, 3}));
    EXPECT_EQ(available(server_fd), bytes({0x99}));
}

// --- Value acknowledgements -------------------------------------------------------------------

class ValueAck : public Frames {
protected:
    // The values hold memory groups of their own, which are released before the base class takes
    // the channels down.
    void TearDown() override {
        sent.releaseGroup();
        got.releaseGroup();
        Frames::TearDown();
    }
    // Sends `sent` with wv_ack and reads it back with rv_ack_blob; the bytes on the wire are
    // returned in *wire.
    int round_trip(Bytes* wire) {
        // The wire bytes are taken off the client's socket for inspection and then sent again from
        // the server's descriptor for the real reader. The return value is the type reported by
        // rv_ack_blob, not a plain success code.
        EXPECT_EQ(wv_ack(SERVER, raw(sent)), 0);
        *wire = available(client_fd);
        put(server_fd, *wire);
        return rv_ack_blob(CLIENT, raw(got));
    }
    // The protocol calls take res_u while the tests work with tvl::result. The cast is valid only
    // as long as the two describe the same layout.
    static res_u* raw(tvl::result& r) { return reinterpret_cast<res_u*>(&r); }

    // Builds a blob as the record stores it: a four-byte count, high byte first, followed by the
    // data. The pattern i * 7 goes through all 256 byte values before repeating, so lost or
    // shifted bytes show up in the comparison.
    void set_blob(size_t n) {
        sent.type = TYP_BLBFILE;
        sent.res_group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "test blob");
        sent.blob = static_cast<unsigned char*>(tvg_malloc(sent.res_group, n + 4));
        // Shifting gives the same byte order on any host: 5000 is 0x1388 and becomes 00 00 13 88.
        // Copying n directly would depend on the machine.
        const unsigned char count[4] = {static_cast<unsigned char>(n >> 24),
                                        static_cast<unsigned char>(n >> 16),
                                        static_cast<unsigned char>(n >> 8),
                                        static_cast<unsigned char>(n)};
        std::memcpy(sent.blob, count, 4);
        for (size_t i = 0; i < n; ++i) sent.blob[4 + i] = static_cast<unsigned char>(i * 7);
    }

    tvl::result sent{};
    tvl::result got{};
};

// A first byte of 0 means that no value follows. The second byte is read but has no effect, and a
// result of 0 tells the caller that its record still holds what it held before.
TEST_F(ValueAck, NoValueLeavesTheRecordUntouched) {
    got.type = TYP_INTEGER;
    got.int_val = 42;
    put(server_fd, bytes({0x00, 0x37}));
    EXPECT_EQ(rv_ack_blob(CLIENT, raw(got)), 0);
    EXPECT_EQ(got.type, TYP_INTEGER);
    EXPECT_EQ(got.int_val, 42);
    EXPECT_TRUE(available(client_fd).empty()) << "exactly the two header bytes are read";
}

// The record is a type byte, a second header byte and the number in four bytes, high byte first.
// In two's complement -5 is FF FF FF FB.
TEST_F(ValueAck, IntegerTravelsAsTypedRecord) {
    sent.type = TYP_INTEGER;
    sent.int_val = -5;
    Bytes wire;
    EXPECT_EQ(round_trip(&wire), TYP_INTEGER);
    EXPECT_EQ(wire, bytes({0x2E, 0x00, 0xFF, 0xFF, 0xFF, 0xFB}));
    EXPECT_EQ(got.int_val, -5);
}

// A text length in UTF-16 units and the type byte expected for it on the wire, since the form
// chosen depends on the length.
struct TextCase {
    const char* name;
    size_t units;
    int type_byte;  // on the wire
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TextAck : public ValueAck, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextAck, RoundTripsEveryUnit) {
    std::u16string text;
    // Every third unit is a euro sign, three bytes in UTF-8, and the rest take one. So 10 units
    // become 18 bytes, 300 become 500 and 2000 become 3334. Wide characters at many offsets would
    // expose a reader that splits one between two pieces.
    for (size_t i = 0; i < GetParam().units; ++i)
        text.push_back(i % 3 == 0 ? u'\u20AC' : static_cast<char16_t>(u'a' + i % 26));
    ASSERT_EQ(sent.allocateVsu(static_cast<int>(text.size()) + 1, "test text"), 0);
    ASSERT_EQ(sent.copyString16(std::u16string_view(text)), 0);
    sent.type = TYP_CLBFILE;
    Bytes wire;
    EXPECT_EQ(round_trip(&wire), TYP_CLBFILE);
    // The size is asserted first because the next check indexes the bytes, and an empty result
    // would be read out of bounds.
    ASSERT_GE(wire.size(), 2u);
    EXPECT_EQ(wire[0], GetParam().type_byte);
    EXPECT_EQ(got.toU16string(), text);
}

// The two longer texts share the type byte 0x7D, so the byte alone does not tell them apart. Both
// must still come back unit for unit.
INSTANTIATE_TEST_SUITE_P(
    Sizes, TextAck,
    ::testing::Values(TextCase{"Short", 10, 0x7A}, TextCase{"TypedRecordUtf8", 300, 0x7D},
                      TextCase{"LongForm", 2000, 0x7D}),
    [](const auto& info) { return std::string(info.param.name); });

// A blob size and the value expected in the second header byte, which grows with the size.
struct BlobCase {
    const char* name;
    size_t bytes;
    int length_class;
};
void PrintTo(const BlobCase& c, std::ostream* os) { *os << c.name; }

class BlobAck : public ValueAck, public ::testing::WithParamInterface<BlobCase> {};

TEST_P(BlobAck, CountAndBytesWithLengthClass) {
    const BlobCase& c = GetParam();
    set_blob(c.bytes);
    Bytes wire;
    EXPECT_EQ(round_trip(&wire), TYP_BLBFILE);
    // The six extra bytes are two header bytes and the four-byte count, so a blob of 1020 travels
    // as 1026 bytes and an empty one as 6.
    ASSERT_EQ(wire.size(), c.bytes + 6);
    EXPECT_EQ(wire[0], 0x7C);
    EXPECT_EQ(wire[1], c.length_class);
    // An empty blob still has storage, because the count is kept in front of the data. A null
    // pointer is therefore wrong even for size 0.
    ASSERT_NE(got.blob, nullptr);
    EXPECT_EQ(Bytes(got.blob, got.blob + 4 + c.bytes), Bytes(sent.blob, sent.blob + 4 + c.bytes));
}

// Together with the count, 1020 and 2044 bytes make exactly 1024 and 2048, and they still belong
// to classes 0 and 1.
INSTANTIATE_TEST_SUITE_P(Sizes, BlobAck,
                         ::testing::Values(BlobCase{"Empty", 0, 0}, BlobCase{"Class0", 1020, 0},
                                           BlobCase{"Class1", 2044, 1},
                                           BlobCase{"LongerThanTypedRecord", 5000, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ValueAck, ClientValueKeepsTheCallersType) {
    // A text into a Clbfile, then a blob into a Blbfile record the caller prepared.
    put(server_fd, bytes({0x7D, 0x00, 0, 0, 0, 4, 'h', 0xC3, 0xA9, '!'}));
    // The caller states the type it wants before the call, and here "sent" serves only as a record
    // to read into. The four UTF-8 bytes become three UTF-16 units, as C3 A9 is a single
    // character.
    sent.type = TYP_CLBFILE;
    EXPECT_EQ(clientReadValue(CLIENT, raw(sent)), 0);
    EXPECT_EQ(sent.toU16string(), u"h\u00E9!");
    EXPECT_EQ(sent.type, TYP_CLBFILE);

    put(server_fd, bytes({0x7C, 0x00, 0, 0, 0, 3, 9, 8, 7}));
    got.type = TYP_BLBFILE;
    // clientReadValue returns 0 on success, where rv_ack_blob returns the type. The blob keeps its
    // count in front, so three data bytes take seven in memory.
    EXPECT_EQ(clientReadValue(CLIENT, raw(got)), 0);
    ASSERT_NE(got.blob, nullptr);
    EXPECT_EQ(Bytes(got.blob, got.blob + 7), bytes({0, 0, 0, 3, 9, 8, 7}));
    EXPECT_EQ(got.type, TYP_BLBFILE);
}

// The two header bytes are consumed before the type is rejected. The length of an unknown value
// cannot be known, so nothing after them is touched.
TEST_F(ValueAck, ClientValueOfUnknownTypeIsError10) {
    put(server_fd, bytes({0x01, 0x00, 0x99}));
    EXPECT_EQ(clientReadValue(CLIENT, raw(got)), -10);
    EXPECT_EQ(available(client_fd), bytes({0x99}));
}

// --- Buffering ----------------------------------------------------------------------------------

struct BufferingCase {
    const char* name;
    int size;       // given to setbrq
    int waiting;    // bytes put in the buffer first
    int body;       // body bytes of the request that follows
    size_t sent;    // bytes on the wire afterwards
    int left;       // bytes still waiting afterwards
};
void PrintTo(const BufferingCase& c, std::ostream* os) { *os << c.name; }

class Buffering : public Frames, public ::testing::WithParamInterface<BufferingCase> {};

TEST_P(Buffering, PieceThatFitsWaitsOtherwiseAllLeaves) {
    const BufferingCase& c = GetParam();
    // No result is checked here because some sizes are meant to be refused. A refused size shows
    // in the outcome instead: the request leaves at once, as on an unbuffered channel.
    setbrq(CLIENT, c.size);
    Bytes waiting(static_cast<size_t>(c.waiting));
    for (size_t i = 0; i < waiting.size(); ++i) waiting[i] = static_cast<unsigned char>(i);
    ASSERT_EQ(bf_req(CLIENT, waiting.data(), c.waiting), 0);
    Bytes body(static_cast<size_t>(c.body), 0xB0);
    ASSERT_EQ(wr_req(CLIENT, 5, c.body, body.data()), 0);

    const Bytes wire = available(server_fd);
    EXPECT_EQ(wire.size(), c.sent);
    // Nbcreq counts the bytes waiting on a channel. Together with the wire size it shows that
    // nothing was lost or sent twice.
    EXPECT_EQ(Nbcreq[CLIENT], c.left);
    // Whatever left went in order: waiting bytes, header, body.
    const Bytes all = waiting + bytes({0x05, c.body >> 8, c.body & 0xFF}) + body;
    // The wire must be a prefix of the full sequence. When everything was kept back the prefix is
    // empty, so the same check works for all the cases.
    EXPECT_EQ(wire, Bytes(all.begin(), all.begin() + static_cast<long>(wire.size())));
}

// The header adds 3 bytes. 10 + 3 + 5 = 18 waits, and 92 + 3 + 5 = 100 fills the buffer exactly
// and still waits. With 93 the total is 101, so all of it leaves, old bytes included. A body of
// 250 after 10 gives 263 on the wire and no remainder. Sizes 5000 and 0 leave the channel
// unbuffered, so the 8 bytes go directly.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Buffering,
    ::testing::Values(BufferingCase{"FitsAfter10", 100, 10, 5, 0, 18},
                      BufferingCase{"FitsExactly", 100, 92, 5, 0, 100},
                      BufferingCase{"OverflowTakesTheWaiting", 100, 93, 5, 101, 0},
                      BufferingCase{"LongBodyInChunks", 100, 10, 250, 263, 0},
                      BufferingCase{"SizeAbove4096Refused", 5000, 0, 5, 8, 0},
                      BufferingCase{"Unbuffered", 0, 0, 5, 8, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// rc_ack flushes before it reads, but rs_ack does not. A caller that uses rs_ack to wait for the
// answer to a buffered request must call flushreq first, or both sides wait for each other.
TEST_F(Frames, AcknowledgementReadersSendWaitingRequestsFirstButNotRsAck) {
    setbrq(CLIENT, 100);
    ASSERT_EQ(wr_req(CLIENT, 5, 3, "abc"), 0);
    ASSERT_EQ(ws_ack(SERVER, "s"), 0);
    char text[ACK_TEXT_SIZE];
    ASSERT_EQ(rs_ack(CLIENT, text), 0);
    EXPECT_TRUE(available(server_fd).empty());
    // Three header bytes and the body "abc" are still waiting after rs_ack has returned.
    EXPECT_EQ(Nbcreq[CLIENT], 6);

    ASSERT_EQ(wc_ack(SERVER, 0), 0);
    // The start value differs from the expected 0, so the check passes only if rc_ack stored the
    // status.
    unsigned char status = 0xAA;
    ASSERT_EQ(rc_ack(CLIENT, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(available(server_fd), bytes({0x05, 0x00, 0x03, 'a', 'b', 'c'}));
    EXPECT_EQ(Nbcreq[CLIENT], 0);
}

// wb_req writes its block directly, while ws_req only added its bytes to the buffer. Without a
// flush in between, the block would overtake the earlier string and the peer would read the
// parameters in the wrong order.
TEST_F(Frames, DirectBlockSendsWaitingBytesFirst) {
    setbrq(CLIENT, 100);
    ASSERT_EQ(ws_req(CLIENT, "hi"), 0);
    ASSERT_EQ(wb_req(CLIENT, "z", 1), 0);
    EXPECT_EQ(available(server_fd), bytes({2, 'h', 'i', 0, 0, 0, 1, 'z'}));
}

// The waiting bytes are dropped when the write fails, not kept for another attempt. The caller
// learns of the loss only from the result of flushreq, since the buffered wr_req had already
// returned 0.
TEST_F(Frames, FailedFlushStillEmptiesTheBuffer) {
    setbrq(CLIENT, 100);
    ASSERT_EQ(wr_req(CLIENT, 5, 3, "abc"), 0);
    drop_server_end();
    expect_lost_peer(flushreq(CLIENT), client_fd);
    EXPECT_EQ(Nbcreq[CLIENT], 0);
}

// At 203 bytes with its header the request cannot wait in a buffer of 100, so wr_req writes it
// itself and returns the error at once.
TEST_F(Frames, OverflowingRequestReportsALostPeer) {
    setbrq(CLIENT, 100);
    drop_server_end();
    std::vector<unsigned char> body(200, 1);
    expect_lost_peer(wr_req(CLIENT, 5, 200, body.data()), client_fd);
}

// --- String parameters --------------------------------------------------------------------------

struct StringCase {
    // One call that builds a counted string. The size is what the builder is told it has, which
    // may be less than the real buffer, and the builder returns the number of bytes it produced.
    const char* name;
    std::function<int(char*, int)> build;
    int size;
    Bytes expected;
};
void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

class StringParameter : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringParameter, CountsAndWholeCharacters) {
    const StringCase& c = GetParam();
    char buffer[64];
    std::memset(buffer, 0x55, sizeof buffer);
    EXPECT_EQ(c.build(buffer, c.size), static_cast<int>(c.expected.size()));
    EXPECT_EQ(Bytes(buffer, buffer + c.expected.size()), c.expected);
}

// The first two bytes count what follows them, the next two count characters, then comes UTF-8.
// "abc" gives 2 + 3 = 5 and 3. The Latin-1 text has 3 characters in 5 bytes, so the counts are 7
// and 3. In the cut case four count bytes and 'a' make 5, and the euro sign would bring it to 8,
// more than the 7 allowed. Both counts then describe the shortened text.
INSTANTIATE_TEST_SUITE_P(
    Texts, StringParameter,
    ::testing::Values(
        StringCase{"Ascii", [](char* b, int n) { return reqstr(b, n, "abc"); }, 64,
                   bytes({0, 5, 0, 3, 'a', 'b', 'c'})},
        StringCase{"Latin1BecomesUtf8", [](char* b, int n) { return reqstr(b, n, "\xE9t\xE9"); },
                   64, bytes({0, 7, 0, 3, 0xC3, 0xA9, 't', 0xC3, 0xA9})},
        StringCase{"Utf16", [](char* b, int n) { return reqstu(b, n, u"a\u20AC"); }, 64,
                   bytes({0, 6, 0, 2, 'a', 0xE2, 0x82, 0xAC})},
        // Room for 'a' and the terminator only: the euro sign is not split.
        StringCase{"NeverSplitsACharacter", [](char* b, int n) { return reqstu(b, n, u"a\u20AC"); },
                   7, bytes({0, 3, 0, 1, 'a'})},
        StringCase{"Empty", [](char* b, int n) { return reqstr(b, n, ""); }, 64,
                   bytes({0, 2, 0, 0})}),
    [](const auto& info) { return std::string(info.param.name); });

// --- After-send hooks ---------------------------------------------------------------------------

int hook_result = 0;
// The hook takes no arguments, so the tests set its result and count its calls through these
// globals. They have to be set again for each test.
int hook_calls = 0;
int hook() {
    ++hook_calls;
    return hook_result;
}

// A single channel that plays both sides in memory, so one thread can send a request and then read
// it back under the same id.
class MemoryChannel : public ::testing::Test {
protected:
    static constexpr int ID = 6;
    void SetUp() override {
        raz_err();
        ASSERT_EQ(init_memory(), 0);
        group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "memory channel");
        ASSERT_EQ(i_cbuf(group, d, 2), 0);
        // The four descriptors are write, read, write, read. The first pair shares d[1] and the
        // second shares d[0], so what is written in one direction is read back from the same
        // buffer.
        ASSERT_EQ(i_tcom(ID, nullptr, group, COM_MEMORY, d[1], d[1], d[0], d[0], 8, hook), ID);
        // Reset after the channel is made, so the count covers only what the test itself sends.
        hook_calls = 0;
    }
    void TearDown() override {
        // The table entry is cleared before the group is freed, so that Com does not keep a
        // pointer to a channel whose memory may be gone.
        Com[ID] = nullptr;
        tvg_free(group);
    }
    uint32_t group = 0;
    int d[2] = {-1, -1};
};

struct HookCase {
    // The value the hook returns and what each of the three senders must make of it. snd_rq passes
    // it on unchanged, while req_ex and snd_rb turn a positive result into 0 and pass negative
    // ones.
    const char* name;
    int hook;
    int snd_rq;
    int req_ex;
    int snd_rb;
};
void PrintTo(const HookCase& c, std::ostream* os) { *os << c.name; }

class AfterSend : public MemoryChannel, public ::testing::WithParamInterface<HookCase> {};

TEST_P(AfterSend, HookResultIsPassedOrClipped) {
    const HookCase& c = GetParam();
    hook_result = c.hook;
    EXPECT_EQ(snd_rq(ID, 5, "abc", 3), c.snd_rq);
    EXPECT_EQ(req_ex(ID), c.req_ex);
    // snd_rb sends one frame and then the blocks as they are, without lengths. The receiver has to
    // know that 2 + 3 = 5 bytes follow.
    const void* blocks[] = {"12", "345"};
    const int lengths[] = {2, 3};
    EXPECT_EQ(snd_rb(ID, 6, "x", 1, 2, blocks, lengths), c.snd_rb);
    // One call for each sender: the two blocks of snd_rb do not trigger the hook separately.
    EXPECT_EQ(hook_calls, 3);
    // The server side of the memory channel finds both frames and the blocks in order.
    unsigned char body[16];
    int code, length;
    // Both frames are readable even when the hook returned -3, so a negative result does not mean
    // that the data was held back. The second frame has code 6, so req_ex ran the hook without
    // adding a frame.
    ASSERT_EQ(rd_req(ID, &code, &length, body, sizeof body), 0);
    EXPECT_EQ(code, 5);
    ASSERT_EQ(rd_req(ID, &code, &length, body, sizeof body), 0);
    EXPECT_EQ(code, 6);
    char rest[5];
    ASSERT_EQ(rl_req(ID, rest, 5), 0);
    EXPECT_EQ(std::string(rest, 5), "12345");
}

INSTANTIATE_TEST_SUITE_P(Results, AfterSend,
                         ::testing::Values(HookCase{"Positive", 5, 5, 0, 0},
                                           HookCase{"Negative", -3, -3, -3, -3},
                                           HookCase{"Zero", 0, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Communication trace ------------------------------------------------------------------------

TEST_F(Frames, RequestTraceLineHasTheRequestPrefix) {
    FILE* trace = tmpfile();
    ASSERT_NE(trace, nullptr);
    setcomtra(trace);
    // The trace shows the code and the first body byte as a signed number: F0 is 240 - 256 = -16.
    // The 6 bytes reported are the 3 of the header and the 3 of the body.
    ASSERT_EQ(wr_req(CLIENT, 5, 3, "\xF0yz"), 0);
    ASSERT_EQ(wc_ack(SERVER, 0), 0);
    // Tracing is switched off before the file is rewound and closed, so no later write can go to
    // it.
    setcomtra(nullptr);
    rewind(trace);
    char line[256];
    ASSERT_NE(fgets(line, sizeof line, trace), nullptr);
    // rfind with start position 0 can match only at the beginning, so this tests a prefix and
    // leaves the variable end of the line unchecked. The acknowledgement's line below must start
    // without the request part.
    EXPECT_EQ(std::string(line).rfind("Requete 5,-16/Serveur 255-255 : 6 Octets Ecrits (Total : 6) (T/R:", 0), 0u)
        << line;
    ASSERT_NE(fgets(line, sizeof line, trace), nullptr);
    EXPECT_EQ(std::string(line).rfind("Serveur 255-255 : 1 Octets Ecrits (Total : 1)", 0), 0u) << line;
    fclose(trace);
}

// --- Exchange trace of channel 1 ------------------------------------------------------------------

TEST_F(Frames, ChannelOneTracesItsExchangesOnTheUiChannel) {
    tvltest::TempRoot root;
    selad(nullptr);  // "!tmp" is this root's
    // Channel 1 is laid over the client's descriptor, so SERVER still answers it while the
    // exchange is traced under id 1.
    ASSERT_EQ(i_tcom(1, nullptr, group, COM_PIPE, client_fd, client_fd, client_fd, client_fd, 8,
                     nullptr),
              1);
    ASSERT_GE(tvl::log::open("frames", tvl::log::UI, "frames", 1, "!tmp"), 0);
    // With a buffer in place the exchange also produces the "buffered" and "Flush" lines. The
    // flush of 3 + 3 = 6 bytes happens inside rc_ack, just before it reads the status.
    setbrq(1, 100);
    ASSERT_EQ(wr_req(1, 5, 3, "abc"), 0);
    ASSERT_EQ(wc_ack(SERVER, 0x7F), 0);
    unsigned char status;
    ASSERT_EQ(rc_ack(1, &status), 0);
    // The log is closed before its files are read, so that nothing the test looks for is still
    // held in a buffer.
    tvl::log::close();
    Com[1] = nullptr;
    // The buffer size is kept per channel id outside the record, so clearing Com[1] does not reset
    // it. Left at 100, it would make a later channel 1 buffer its requests.
    Sizreq[1] = 0;

    std::string log;
    // All files under the root are joined, so the test does not depend on the name the log gives
    // its file.
    for (const auto& entry : std::filesystem::directory_iterator(root.tmp()))
        log += tvltest::read_file(entry.path());
    for (const char* line : {"wr_req(ids:1 f:5 l:3) Com[1]->com_vh:1",
                             "Send Query to client (buffered)", "Flush Queries 6 bytes",
                             "rc_ack:7f"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " missing in:\n" << log;
}

// A request body with a secret (a connect string) is dumped with that part hidden.
TEST_F(Frames, SecretPartOfARequestIsNotDumped) {
    tvltest::TempRoot root;
    selad(nullptr);  // "!tmp" is this root's
    ASSERT_EQ(i_tcom(1, nullptr, group, COM_PIPE, client_fd, client_fd, client_fd, client_fd, 8,
                     nullptr),
              1);
    ASSERT_GE(tvl::log::open("frames", tvl::log::UI, "frames", 1, "!tmp"), 0);
    const std::string body = "db@DEMO$user/Pa55word";
    {
        // The '$' is at index 7, so the argument is 8, the number of bytes up to and including it.
        // The setting lasts only as long as this object, and the braces end it before the next
        // request is sent.
        const secret_request hidden(static_cast<int>(body.find('$')) + 1);
        ASSERT_EQ(wr_req(1, 0, static_cast<int>(body.size()), body.data()), 0);
    }
    ASSERT_EQ(wr_req(1, 0, 3, "abc"), 0);  // the next request is dumped whole
    tvl::log::close();
    Com[1] = nullptr;

    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(root.tmp()))
        log += tvltest::read_file(entry.path());
    EXPECT_EQ(log.find("Pa55"), std::string::npos) << log;
    // A dump can show bytes as text and as hex, so the secret is looked for in both forms.
    EXPECT_EQ(log.find("50 61 35 35"), std::string::npos) << log;  // "Pa55" in hex
    // The mask must be present as well: an empty log would also contain no secret, and only this
    // shows that the request was dumped with a part hidden.
    EXPECT_NE(log.find("******"), std::string::npos) << log;
    EXPECT_NE(log.find("abc"), std::string::npos) << log;
}

// --- Two processes over real pipes ----------------------------------------------------------------

// The child's server: echoes each body back as a buffer acknowledgement; code 1 switches both
// sides to header version 2; code 0 ends; a refused frame is answered with its status and ends.
[[noreturn]] void echo_server(int id) {
    unsigned char body[1500];
    for (;;) {
        int code, length;
        const int st = rd_req(id, &code, &length, body, sizeof body);
        if (st < 0) {
            // The status is sent as one byte, so a refusal of -26 reaches the client as E6.
            wc_ack(id, st);
            // _exit skips the exit handlers and stream buffers inherited from the test program,
            // which belong to the parent. The code 3 lets the parent tell a refusal from a normal
            // end.
            _exit(3);
        }
        if (code == 0) _exit(0);
        // The switch comes after the frame was read in the old form and affects only later
        // requests. The acknowledgement below has no version-dependent header, so the client can
        // read it before switching itself.
        if (code == 1) sethdvcom(id, 11);
        wb_ack(id, body, length);
    }
}

TEST(TwoProcesses, ExchangeFramesOverPipes) {
    ASSERT_EQ(init_memory(), 0);
    int to_child[2], to_parent[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(to_parent), 0);
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "pipe channel");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Each process closes the ends it does not use. If the child kept the write end of its own
        // input, it would never see an end of file after the parent had gone.
        close(to_child[1]);
        close(to_parent[0]);
        i_tcom(1, nullptr, group, COM_PIPE, to_parent[1], to_child[0], to_parent[1], to_child[0],
               8, nullptr);
        // Does not return, so the child never runs the parent's half of the test.
        echo_server(1);
    }
    close(to_child[0]);
    close(to_parent[1]);
    // The parent uses id 2 and the child id 1. After the fork each has its own channel table, and
    // only the pipes connect them.
    ASSERT_EQ(i_tcom(2, nullptr, group, COM_PIPE, to_child[1], to_parent[0], to_child[1],
                     to_parent[0], 8, nullptr),
              2);

    char echo[1500];
    ASSERT_EQ(wr_req(2, 5, 3, "abc"), 0);
    ASSERT_EQ(rb_ack(2, echo, sizeof echo), 3);
    EXPECT_EQ(std::string(echo, 3), "abc");

    // 1400 bytes and the terminator stay under the 1500 of the child's buffer, so this long body
    // is accepted and echoed.
    std::string big(1400, 'k');
    ASSERT_EQ(wr_req(2, 200, static_cast<int>(big.size()), big.data()), 0);
    ASSERT_EQ(rb_ack(2, echo, sizeof echo), 1400);
    EXPECT_EQ(std::string(echo, 1400), big);

    ASSERT_EQ(wr_req(2, 1, 1, "V"), 0);  // the child switches after reading this frame
    ASSERT_EQ(rb_ack(2, echo, sizeof echo), 1);
    // The parent switches only after the reply, which proves that the child has read the frame in
    // the old form. From here a code of 300 needs the two-byte field.
    ASSERT_EQ(sethdvcom(2, 11), 0);
    ASSERT_EQ(wr_req(2, 300, 2, "v2"), 0);
    ASSERT_EQ(rb_ack(2, echo, sizeof echo), 2);
    EXPECT_EQ(std::string(echo, 2), "v2");

    // A length field with its top bit set ends the conversation.
    ASSERT_EQ(wl_req(2, "\x01\x2C\x80\x00zzzz", 8), 0);
    // The raw header just sent is code 01 2C, or 300, with length 80 00. The child answers the
    // refusal with a single status byte, so rc_ack is the reader to use here, not rb_ack.
    unsigned char status = 0;
    ASSERT_EQ(rc_ack(2, &status), 0);
    EXPECT_EQ(status, 0xE6);

    int wstatus = 0;
    // Waiting collects the child, so no finished process is left behind, and its code 3 confirms
    // that it ended on the refused frame and not through code 0.
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 3);
    Com[2] = nullptr;
    close(to_child[1]);
    close(to_parent[0]);
    tvg_free(group);
}

}  // namespace
