// Block reads and writes with several requests outstanding on one channel, against a stand-in
// peer on a socket pair: the replies are read in order, an error reply stops the transfer at its
// block with the replies already asked for read and dropped, and a reply that breaks the
// exchange (out of step, cut short, or never sent) ends with its error and the channel closed.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "comm/channel.h"
#include "comm/connect.h"
#include "comm/hostslot.h"
#include "comm/request.h"
#include "comm/slot.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/signal.h"
#include "server/fsclient.h"
#include "support/bytes.h"

namespace {

using namespace tvltest::chars;

constexpr int BLOCK = 64 * 1024;  // the smallest block a transfer is cut into
constexpr int BLOCKS = 4;
constexpr int FILE_NUMBER = 3;
constexpr int WAIT_MS = 10000;
// The engine errors of a peer that closed the channel (ECONNRESET) and of a reply deadline passed
// (ETIMEDOUT).
constexpr int LOST = -138;
constexpr int TIMED_OUT = -25;

// One step of the stand-in peer: it reads `frames` request frames (a write's data with its frame),
// then sends `reply`.
struct Step {
    int frames;
    Bytes reply;
};

// What the peer does once its steps are done: close its end, or keep it open and say nothing
// until the test ends.
enum class End { close, hang };

// A read reply: status 0, the count and the bytes.
Bytes data_reply(const Bytes& data) { return bytes({0}) + be32(static_cast<uint32_t>(data.size())) + data; }

// The error reply of a failed operation (error 25) and the reply to the request of its text.
const Bytes ERROR_25 = bytes({256 - 25});
const Bytes TEXT_REPLY = bytes({0, 9}) + "disk full";

Bytes block_of(int i) { return Bytes(BLOCK, static_cast<char>('a' + i)); }

// The peer end of a socket pair, served by a thread; the other end is the client's channel.
class StandIn {
public:
    StandIn(const char* host, std::vector<Step> steps, End end) {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        const int slot = getHostSlot(host);
        EXPECT_GE(slot, 0);
        EXPECT_EQ(comSlot(SERVICE_FILE, slot, &id), 0);
        group_ = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "stand-in peer");
        s_abv key;
        comabv(SERVICE_FILE, slot, &key);
        EXPECT_EQ(i_tcom(id, &key, group_, COM_SOCKET, sv[0], sv[0], sv[0], sv[0], 19, nullptr), id);
        peer_ = sv[1];
        thread_ = std::thread([this, steps = std::move(steps), end] {
            for (const Step& s : steps) {
                for (int i = 0; i < s.frames; ++i)
                    if (!read_frame()) return;
                if (!tvltest::put(peer_, tvltest::text_bytes(s.reply))) return;
            }
            if (end == End::close) {
                shutdown(peer_, SHUT_RDWR);
            } else {
                available(peer_, WAIT_MS);  // until the client closes its end
            }
        });
    }
    ~StandIn() {
        // The client end closes with the channel; otherwise it closes here, which ends the peer.
        if (open()) {
            shutdown(Com[id]->com_reqout, SHUT_RDWR);
            close(Com[id]->com_reqout);
            slotFree(Combsl, id);
            tvg_free(group_);
        }
        thread_.join();
        close(peer_);
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    bool open() const { return Com[id] != nullptr && Com[id]->com_grp == group_; }

    int id = 0;
    std::vector<std::string> frames;  // body, then a write's data

private:
    // Header version 1: code, 16-bit length; then the body and, for a write, its data.
    bool read_frame() {
        const Bytes header = read_exact(peer_, 3, WAIT_MS);
        if (header.size() != 3) return false;
        const size_t length = (static_cast<unsigned char>(header[1]) << 8) | static_cast<unsigned char>(header[2]);
        Bytes body = read_exact(peer_, length, WAIT_MS);
        if (body.size() != length) return false;
        if (header[0] != 0 && length == 5 && body[0] == 8) {
            const size_t n = (size_t{static_cast<unsigned char>(body[1])} << 24) |
                             (size_t{static_cast<unsigned char>(body[2])} << 16) |
                             (size_t{static_cast<unsigned char>(body[3])} << 8) |
                             static_cast<unsigned char>(body[4]);
            const Bytes data = read_exact(peer_, n, WAIT_MS);
            if (data.size() != n) return false;
            body += data;
        }
        frames.push_back(body);
        return true;
    }

    uint32_t group_ = 0;
    int peer_ = -1;
    std::thread thread_;
};

class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool once = [] {
            ini_malloc(16384);
            inicom("");
            return true;
        }();
        (void)once;
        setenv("TVLFILE_REQUESTS_IN_FLIGHT", "4", 1);
        setenv("TVLFILE_REPLY_TIMEOUT", "1", 1);
        signals_ = Sigflg;
        raz_err();
    }
    void TearDown() override {
        unsetenv("TVLFILE_REQUESTS_IN_FLIGHT");
        unsetenv("TVLFILE_REPLY_TIMEOUT");
        for (int slot = 2; slot < HOST_SLOTS; ++slot) clearSlot(slot);
        // A lost peer counts as a hang-up signal; those of these tests do not add up.
        Sigflg = signals_;
        raz_err();
    }

private:
    int signals_ = 0;
};

// The read requests of a whole transfer: each block's count, the blocks of equal size.
Bytes read_request() { return bytes({5}) + be32(BLOCK); }

struct ReadCase {
    const char* name;
    std::vector<Step> steps;
    End end;
    int result;       // of hf_lbf: the count, or the error
    int good_blocks;  // blocks in the buffer
    bool open;        // the channel afterwards
};

std::string read_case_name(const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; }

class PipelinedRead : public Pipeline, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(PipelinedRead, StopsAtTheFirstBadReply) {
    const ReadCase& c = GetParam();
    StandIn peer("localhost:70", c.steps, c.end);
    std::string buffer(BLOCKS * BLOCK + 16, '#');
    const int st = hf_lbf(peer.id, FILE_NUMBER, BLOCKS * BLOCK, buffer.data());
    EXPECT_EQ(st, c.result) << Errmes;
    if (std::string(c.name) == "SilentPeer") { EXPECT_STREQ(Errmes, "hf_lbf: no reply from the file server within 1 s"); }
    std::string expected;
    for (int i = 0; i < c.good_blocks; ++i) expected += block_of(i);
    EXPECT_TRUE(buffer.compare(0, expected.size(), expected) == 0);
    EXPECT_EQ(buffer.substr(BLOCKS * BLOCK), std::string(16, '#'));  // never past the count
    EXPECT_EQ(peer.open(), c.open);
    if (c.open) { EXPECT_EQ(hf_vid(peer.id, FILE_NUMBER), 0); }  // the channel is in step
    for (size_t i = 0; i < std::min<size_t>(peer.frames.size(), BLOCKS); ++i)
        EXPECT_EQ(hex(peer.frames[i]), hex(read_request())) << i;
}

// The four read requests leave before any reply is read.
const std::vector<ReadCase> READ_CASES = {
    {"AllBlocks",
     {{BLOCKS, data_reply(block_of(0)) + data_reply(block_of(1)) + data_reply(block_of(2)) +
                   data_reply(block_of(3))},
      {1, bytes({0})}},
     End::hang, BLOCKS * BLOCK, BLOCKS, true},
    {"EndOfFileInTheThirdBlock",
     {{BLOCKS, data_reply(block_of(0)) + data_reply(block_of(1)) + data_reply(block_of(2).substr(0, 10)) +
                   data_reply("")},
      {1, bytes({0})}},
     End::hang, 2 * BLOCK + 10, 2, true},
    {"ErrorReplyInTheSecondBlock",
     {{BLOCKS, data_reply(block_of(0)) + ERROR_25 + data_reply(block_of(2)) + data_reply(block_of(3))},
      {1, TEXT_REPLY},
      {1, bytes({0})}},
     End::hang, -25, 1, true},
    {"MoreBytesThanItsBlock",
     {{BLOCKS, data_reply(block_of(0)) + data_reply(block_of(1) + "x")}}, End::hang, -26, 1, false},
    {"StatusOfAnotherRequest", {{BLOCKS, data_reply(block_of(0)) + bytes({1})}}, End::hang, -26, 1,
     false},
    {"CutShortInTheSecondBlock",
     {{BLOCKS, data_reply(block_of(0)) + bytes({0}) + be32(BLOCK) + block_of(1).substr(0, 1000)}},
     End::close, LOST, 1, false},
    {"ClosedWithoutAReply", {{BLOCKS, data_reply(block_of(0))}}, End::close, LOST, 1, false},
    {"SilentPeer", {{BLOCKS, data_reply(block_of(0))}}, End::hang, TIMED_OUT, 1, false},
};

INSTANTIATE_TEST_SUITE_P(Replies, PipelinedRead, ::testing::ValuesIn(READ_CASES), read_case_name);

struct WriteCase {
    const char* name;
    std::vector<Step> steps;
    End end;
    int result;
    bool open;
};

std::string write_case_name(const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; }

class PipelinedWrite : public Pipeline, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(PipelinedWrite, StopsAtTheFirstBadReply) {
    const WriteCase& c = GetParam();
    StandIn peer("localhost:71", c.steps, c.end);
    std::string data;
    for (int i = 0; i < BLOCKS; ++i) data += block_of(i);
    EXPECT_EQ(hf_ebf(peer.id, FILE_NUMBER, data.data(), static_cast<int>(data.size())), c.result)
        << Errmes;
    EXPECT_EQ(peer.open(), c.open);
    if (c.open) { EXPECT_EQ(hf_vid(peer.id, FILE_NUMBER), 0); }
    // Each block went in its own request, byte for byte today's.
    ASSERT_GE(peer.frames.size(), size_t{BLOCKS});
    for (int i = 0; i < BLOCKS; ++i)
        EXPECT_TRUE(peer.frames[i] == bytes({8}) + be32(BLOCK) + block_of(i)) << i;
}

const std::vector<WriteCase> WRITE_CASES = {
    {"AllBlocks", {{BLOCKS, bytes({0, 0, 0, 0})}, {1, bytes({0})}}, End::hang, 0, true},
    {"ErrorReplyInTheSecondBlock",
     {{BLOCKS, bytes({0}) + ERROR_25 + bytes({0, 0})}, {1, TEXT_REPLY}, {1, bytes({0})}}, End::hang,
     -25, true},
    {"ClosedAfterOneReply", {{BLOCKS, bytes({0})}}, End::close, LOST, false},
    {"SilentPeer", {{BLOCKS, bytes({0})}}, End::hang, TIMED_OUT, false},
};

INSTANTIATE_TEST_SUITE_P(Replies, PipelinedWrite, ::testing::ValuesIn(WRITE_CASES),
                         write_case_name);

// The error of a write block carries the server's text; when blocks were sent after it, the text
// also says which block failed and how many of the later ones the server wrote.
struct WriteErrorCase {
    const char* name;
    Bytes statuses;  // the replies to the four blocks
    const char* text;
};

std::string write_error_name(const ::testing::TestParamInfo<WriteErrorCase>& info) {
    return info.param.name;
}

class WriteError : public Pipeline, public ::testing::WithParamInterface<WriteErrorCase> {};

TEST_P(WriteError, SaysWhatTheServerWrote) {
    const WriteErrorCase& c = GetParam();
    StandIn peer("localhost:72", {{BLOCKS, c.statuses}, {1, TEXT_REPLY}}, End::hang);
    const std::string data(BLOCKS * BLOCK, 'w');
    EXPECT_EQ(hf_ebf(peer.id, FILE_NUMBER, data.data(), static_cast<int>(data.size())), -25);
    EXPECT_STREQ(Errmes, c.text);
    ASSERT_EQ(peer.frames.size(), size_t{BLOCKS + 1});
    EXPECT_EQ(hex(peer.frames[BLOCKS]), hex(bytes({6})));
}

const std::vector<WriteErrorCase> WRITE_ERROR_CASES = {
    {"SecondBlockLaterOnesWritten", bytes({0}) + ERROR_25 + bytes({0, 0}),
     "disk full (block 2 of 4 failed after 65536 bytes; the server wrote 2 of the 2 blocks sent "
     "after it)"},
    {"FirstBlockSomeLaterOnesWritten", ERROR_25 + bytes({0}) + ERROR_25 + bytes({0}),
     "disk full (block 1 of 4 failed after 0 bytes; the server wrote 2 of the 3 blocks sent after "
     "it)"},
    {"LastBlockNothingAfterIt", bytes({0, 0, 0}) + ERROR_25, "disk full"},
};

INSTANTIATE_TEST_SUITE_P(Statuses, WriteError, ::testing::ValuesIn(WRITE_ERROR_CASES),
                         write_error_name);

// One request in flight is today's exchange: a single read request of the whole count, and a
// write in one block.
TEST_F(Pipeline, OneInFlightSendsOneRequest) {
    setenv("TVLFILE_REQUESTS_IN_FLIGHT", "1", 1);
    const Bytes whole = block_of(0) + block_of(1);
    StandIn peer("localhost:73", {{1, data_reply(whole)}, {1, bytes({0})}}, End::hang);
    std::string buffer(2 * BLOCK, '#');
    EXPECT_EQ(hf_lbf(peer.id, FILE_NUMBER, 2 * BLOCK, buffer.data()), 2 * BLOCK) << Errmes;
    EXPECT_TRUE(buffer == whole);
    EXPECT_EQ(hf_ebf(peer.id, FILE_NUMBER, whole.data(), 2 * BLOCK), 0) << Errmes;
    ASSERT_EQ(peer.frames.size(), 2u);
    EXPECT_EQ(hex(peer.frames[0]), hex(bytes({5}) + be32(2 * BLOCK)));
    EXPECT_TRUE(peer.frames[1] == bytes({8}) + be32(2 * BLOCK) + whole);
}

}  // namespace
