// What the directory statements read from the service, whatever it sends: the status byte (with
// the error text it leads to), a next entry and the results buffer, over a channel whose far end
// the case writes by hand. The buffer lies between guard bytes, which must stay untouched.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/signal.h"
#include "interchange/ldap.h"
#include "support/catalogue_file.h"
#include "support/channel_pair.h"

namespace {

constexpr unsigned char GUARD = 0xA5;
constexpr int SIZE = 8;

enum class Reader { STATUS, BUFFER, NEXT };

struct ReplyCase {
    const char* name;
    Reader reader;
    std::vector<unsigned char> peer;  // the bytes the service sends, then it stops writing
    int result;                       // the reader's result
    std::vector<unsigned char> data;  // the buffer afterwards (SIZE bytes)
    int error;                        // Errtvl afterwards
    const char* text;                 // the start of the recorded error text
    std::vector<unsigned char> sent;  // what the reader sent: frames as header and body
    int earlier = 0;                  // an error recorded before the read, 0 for none
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

const std::vector<unsigned char> ZERO(SIZE, 0);
// The error-text request: header (code 0, length 1), body the operation 5.
const std::vector<unsigned char> ASK_TEXT = {0, 0, 1, 5};
const std::vector<unsigned char> ASK_NEXT = {0, 0, 5, 3, 0, 0, 0, 9};

class LdapReply : public tvltest::ChannelPair, public ::testing::WithParamInterface<ReplyCase> {
protected:
    LdapReply() : ChannelPair("ldap reply") {}
    void SetUp() override {
        // A peer that stops writing is a failed read here, not the end of the process.
        ignoreSignal();
        ASSERT_EQ(tvltest::start_compiler_runtime(4096), 0);
        join();
        raz_err();
    }
    void TearDown() override {
        ChannelPair::TearDown();
        markSignal();
        raz_err();
    }

    // What the reader sent, read off the service's end.
    std::vector<unsigned char> sent() {
        shutdown(client_fd, SHUT_WR);
        std::vector<unsigned char> out;
        unsigned char byte;
        while (read(server_fd, &byte, 1) == 1) out.push_back(byte);
        return out;
    }
};

TEST_P(LdapReply, ReadsWithinTheBuffer) {
    const ReplyCase& c = GetParam();
    ASSERT_EQ(write(server_fd, c.peer.data(), c.peer.size()), static_cast<ssize_t>(c.peer.size()));
    shutdown(server_fd, SHUT_WR);
    unsigned char area[SIZE + 8];
    std::memset(area, GUARD, sizeof area);
    unsigned char* buffer = area + 4;
    if (c.earlier != 0) err_tvl(static_cast<int16_t>(c.earlier), "earlier");
    int result = 0;
    switch (c.reader) {
    case Reader::STATUS: result = rtcldap(CLIENT); break;
    case Reader::BUFFER: result = rdldapbuf(CLIENT, buffer, SIZE); break;
    case Reader::NEXT: result = nxtldap(CLIENT, 9, buffer, SIZE); break;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Errtvl, c.error);
    EXPECT_EQ(std::string(Errmes).rfind(c.text, 0), 0u) << Errmes;
    for (int i : {0, 1, 2, 3, SIZE + 4, SIZE + 5, SIZE + 6, SIZE + 7})
        EXPECT_EQ(area[i], GUARD) << "guard byte " << i;
    if (c.reader != Reader::STATUS) {
        EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + SIZE), c.data);
    }
    EXPECT_EQ(sent(), c.sent);
}

std::string case_name(const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Replies, LdapReply,
    ::testing::Values(
        ReplyCase{"status_0_is_an_entry", Reader::STATUS, {0}, 0, ZERO, 0, "", {}},
        ReplyCase{"status_127_is_a_success", Reader::STATUS, {127}, 127, ZERO, 0, "", {}},
        // 128 and above: the text is asked for and recorded under 256 - status.
        ReplyCase{"status_128_is_error_128_with_the_text", Reader::STATUS,
                  {128, 4, 'o', 'o', 'p', 's'}, -128, ZERO, 128, "oops", ASK_TEXT},
        ReplyCase{"status_255_is_error_1", Reader::STATUS, {255, 0}, -1, ZERO, 1, "", ASK_TEXT},
        // The channel layer records why the read failed.
        ReplyCase{"no_status_is_a_read_failure", Reader::STATUS, {}, -26, ZERO, 26, "r_pipe read",
                  {}},
        ReplyCase{"an_error_whose_text_never_comes", Reader::STATUS, {200, 9, 'a'}, -26, ZERO,
                  26, "r_pipe read", ASK_TEXT},
        ReplyCase{"buffer_shorter_than_announced_size", Reader::BUFFER, {0, 0, 0, 0, 3, 1, 2, 3},
                  3, {1, 2, 3, 0, 0, 0, 0, 0}, 0, "", {}},
        ReplyCase{"buffer_of_the_whole_size", Reader::BUFFER,
                  {0, 0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8}, 8, {1, 2, 3, 4, 5, 6, 7, 8}, 0, "", {}},
        // A longer block is read through and refused, none of it kept.
        ReplyCase{"buffer_longer_than_announced_is_error_50", Reader::BUFFER,
                  {0, 0, 0, 0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, -50, ZERO, 50, "", {}},
        ReplyCase{"buffer_cut_short_by_the_peer", Reader::BUFFER, {0, 0, 0, 1, 0, 7, 7}, -26,
                  ZERO, 26, "r_pipe read", {}},
        ReplyCase{"buffer_cut_short_within_its_size", Reader::BUFFER, {0, 0, 0, 0, 4, 7, 7}, -26,
                  ZERO, 26, "r_pipe read", {}},
        // A marker byte where the block's length should be: no results buffer came.
        ReplyCase{"buffer_with_a_negative_marker", Reader::BUFFER, {0x85}, -26, ZERO, 26,
                  "src/interchange/ldap.cpp:", {}},
        ReplyCase{"buffer_with_a_positive_marker", Reader::BUFFER, {0x02, 0, 0, 0, 0}, -26, ZERO,
                  26, "src/interchange/ldap.cpp:", {}},
        // The same after an error a statement left recorded: still no length.
        ReplyCase{"buffer_with_a_marker_after_an_earlier_error", Reader::BUFFER, {0x02}, -26, ZERO,
                  8, "earlier", {}, 8},
        ReplyCase{"next_entry_reads_its_buffer", Reader::NEXT, {0, 0, 0, 0, 0, 2, 4, 4}, 0,
                  {4, 4, 0, 0, 0, 0, 0, 0}, 0, "", ASK_NEXT},
        ReplyCase{"next_without_entry_reads_no_buffer", Reader::NEXT, {5, 0, 0, 0, 0, 2, 4, 4}, 5,
                  std::vector<unsigned char>(SIZE, GUARD), 0, "", ASK_NEXT}),
    case_name);

}  // namespace
