/*
 * Checks, byte for byte, the blocks that close a failed call and the timing record, by writing
 * them into a channel and reading what arrives at its other end. The fixture clears the error
 * state and opens a fresh channel for each test, while the memory setup runs once per process. A
 * test writes through wserro or wr_log and then calls sent(), which flushes before it reads; the
 * failed-call tests first choose the protocol version, because it decides whether a timing block
 * follows.
 */
#include "interchange/wsreply.h"

#include <gtest/gtest.h>

#include <string>

#include "comm/request.h"
#include "comm/wsmsg.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interchange/wslog.h"
#include "support/bytes.h"
#include "support/front_end_channel.h"
#include "values/dcb.h"
#include "values/layout.h"
#include "values/result.h"

namespace {

using tvltest::chars::bytes;
using tvltest::chars::hex;

int init_memory() {
    // The comma operator runs ini_malloc first and keeps only the status of cstdcb. Being static,
    // the pair runs once, and later calls return the same status.
    static const int st = (ini_malloc(4096), cstdcb());
    return st;
}

class Reply : public tvltest::FrontEndChannel {
protected:
    static constexpr int ID = 7;
    Reply() : FrontEndChannel(ID, "web-service reply test") {}
    void SetUp() override {
        raz_err();
        ASSERT_EQ(init_memory(), 0);
        open_channel();
    }
    void use_protocol(int version) { ASSERT_EQ(setProtocolVersion(ID, version), 0); }
    std::string sent() {
        // Output may still sit in the channel's buffer, so it is flushed before the peer's end is
        // read.
        EXPECT_EQ(flushreq(ID), 0);
        return tvltest::chars::available(peer_fd);
    }
};

// A 32-bit length that does not count itself, here 2, then two zero bytes for an absent value.
const std::string NO_VALUE = bytes({0, 0, 0, 2, 0, 0});
// A timing block with no entry asked for.
const std::string EMPTY_LOG = bytes({0, 0, 0, 10, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0});

// The elapsed time is both asked for and given, yet only the two empty blocks go out, 12 bytes in
// all: 66 has no timing block.
TEST_F(Reply, FailedCallBlocksAtProtocol66) {
    use_protocol(66);
    s_dcb elapsed{};
    ASSERT_EQ(strdcb(&elapsed, "1.5"), 0);
    ASSERT_EQ(wserro(ID, WS_LOG_ELAPSED, &elapsed), 0);
    EXPECT_EQ(hex(sent()), hex(bytes({0, 0, 0, 2, 0, 0, 0, 0, 0, 2, 0, 0})));
}

// From 67 the timing block is sent even with no flag set and no time given: 6 + 6 + 14 = 26 bytes.
TEST_F(Reply, FailedCallBlocksAtProtocol67CarryTheTiming) {
    use_protocol(67);
    ASSERT_EQ(wserro(ID, 0, nullptr), 0);
    EXPECT_EQ(hex(sent()), hex(NO_VALUE + NO_VALUE + EMPTY_LOG));
}

// Entries for bits 0 to 3: only bit 1 (elapsed) and bit 2 (run time) carry a Decimal, each only
// when asked for and given.
struct log_case {
    const char* name;
    uint32_t flags;
    bool runtime_given;
    const char* entry1;  // decimal text of entry 1, or null for two zero bytes
    const char* entry2;
};
void PrintTo(const log_case& c, std::ostream* os) { *os << c.name; }

class Timing : public Reply, public ::testing::WithParamInterface<log_case> {};

// Reads one entry at `at`: a decimal's text, or "" for two zero bytes.
std::string entry_at(const std::string& b, size_t* at) {
    // Two zero bytes mark an empty entry. at() throws on a short buffer, so a truncated record
    // fails the test rather than being read past its end.
    if (b.at(*at) == 0 && b.at(*at + 1) == 0) {
        *at += 2;
        return "";
    }
    tvl::result r{};
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + *at);
    EXPECT_EQ(val_kb(reinterpret_cast<res_u*>(&r), p), 0);
    *at += static_cast<size_t>(siz_kb(p));
    char text[64] = "";
    dcbstr(&r.dcb_val, text, 40);
    return text;
}

TEST_P(Timing, EntriesFollowTheFlags) {
    const log_case& c = GetParam();
    s_dcb elapsed{}, runtime{};
    ASSERT_EQ(strdcb(&elapsed, "1.5"), 0);
    ASSERT_EQ(strdcb(&runtime, "0.25"), 0);
    ASSERT_EQ(wr_log(ID, c.flags, &elapsed, c.runtime_given ? &runtime : nullptr), 0);
    const std::string out = sent();
    ASSERT_GE(out.size(), 6u);
    // The casts keep bytes of 0x80 and above from being sign-extended into the higher bits of the
    // sum.
    const uint32_t rest = (static_cast<unsigned char>(out[0]) << 24) |
                          (static_cast<unsigned char>(out[1]) << 16) |
                          (static_cast<unsigned char>(out[2]) << 8) | static_cast<unsigned char>(out[3]);
    // With no entry filled the record is 14 bytes long and its length field says 10.
    EXPECT_EQ(rest, out.size() - 4);
    EXPECT_EQ(hex(out.substr(4, 2)), hex(bytes({0, 4})));
    // The entries start after the 4-byte length and the 2-byte count.
    size_t at = 6;
    EXPECT_EQ(entry_at(out, &at), "");
    EXPECT_EQ(entry_at(out, &at), c.entry1 ? c.entry1 : "");
    EXPECT_EQ(entry_at(out, &at), c.entry2 ? c.entry2 : "");
    EXPECT_EQ(entry_at(out, &at), "");
    // Ending exactly at the end shows that four entries fill the record.
    EXPECT_EQ(at, out.size());
}

// Mask 6 is 2 + 4, asking for both times. An entry asked for without a value still takes its two
// zero bytes, so the entries after it keep their places.
INSTANTIATE_TEST_SUITE_P(
    Flags, Timing,
    ::testing::Values(log_case{"None", 0, true, nullptr, nullptr},
                      log_case{"Elapsed", 2, true, "1.5", nullptr},
                      log_case{"RunTime", 4, true, nullptr, "0.25"},
                      log_case{"Both", 6, true, "1.5", "0.25"},
                      log_case{"RunTimeAbsent", 6, false, "1.5", nullptr},
                      log_case{"OtherBitsGiveNothing", 1 | 8 | 16, true, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
