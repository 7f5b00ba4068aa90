/*
 * Drives the four setting accessors against a socket pair whose server end the test holds, and
 * checks the return code, the global variable and the bytes sent together. A test fixes the
 * starting value of the global, lays the status replies in the socket, calls the accessor and only
 * then reads what arrived at the server end. That order matters: accessor and test run one after
 * the other, so nobody could answer a client already waiting for its reply. The globals and the
 * channel table outlive a test, so no test may rely on values left by another.
 */
#include "tables/mirrored.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/channel.h"
#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "support/channel_pair.h"
#include "tables/serall.h"
#include "values/result.h"
#include "support/case_name.h"

namespace {

using Bytes = std::vector<unsigned char>;

enum class Setting { qormem, fetch, write_behind, fast };

var_accessor accessor_of(Setting s) {
    switch (s) {
    case Setting::qormem: return io_qormem;
    case Setting::fetch: return io_tvlftl;
    case Setting::write_behind: return io_tvlwrb;
    case Setting::fast: return io_fastnvalue;
    }
    return nullptr;
}

// Returns a reference so that one lookup serves both to set the starting value and to read the
// result.
int32_t& global_of(Setting s) {
    switch (s) {
    case Setting::qormem: return Qormem;
    case Setting::fetch: return Tvlftl;
    case Setting::write_behind: return Tvlwrb;
    case Setting::fast: return tvlsqlfast;
    }
    return Qormem;
}

// The client channel is a C-ISAM table server (service type 2, table type 1) whose status
// replies the test writes before the request goes out.
class TableServer : public tvltest::ChannelPair {
protected:
    TableServer() : ChannelPair("mirrored settings test") {}
    void SetUp() override {
        // Static, so the allocation runs once per process while its result is still checked before
        // each test.
        static const int memory = ini_malloc(4096);
        ASSERT_EQ(memory, 0);
        raz_err();
        join();
        // Service type 2 gives table type 1, which is the first byte of the request bodies
        // expected below.
        Com[CLIENT]->com_abv.b[0] = 2;
    }
    // A status reply the server has already written.
    void reply(const Bytes& bytes) {
        // An empty list writes zero bytes and passes, which suits the cases where no request is
        // expected.
        ASSERT_EQ(write(server_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    bool request_waiting() {
        // A zero timeout answers at once, so this is meaningful only after the accessor has
        // returned.
        pollfd p{server_fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    // The body of the request the server received.
    Bytes received() {
        // Each call consumes one request, so successive calls return the requests in the order
        // they were sent.
        int code = -1, length = 0;
        unsigned char body[64] = {};
        EXPECT_EQ(rd_req(SERVER, &code, &length, body, sizeof body), 0);
        EXPECT_EQ(code, 0);
        return Bytes(body, body + length);
    }
    int write_value(Setting s, int64_t n) {
        varan v{};
        std::strcpy(v.name, "\x02\x11");
        tvl::result value{}, mode{};
        value.type = TYP_INTEGER;
        value.int_val = n;
        // Passing both value and mode makes this a write; the last accessor test passes the value
        // alone to read and neither to reset.
        return accessor_of(s)(&v, nullptr, 0, reinterpret_cast<res_u*>(&value),
                              reinterpret_cast<res_u*>(&mode));
    }
};

struct MirrorCase {
    const char* name;
    Setting setting;
    int32_t before;
    // Wider than before and after, so that a case can exceed what the global holds.
    int64_t written;
    int protocol;
    Bytes replies;  // status replies written ahead
    int rc;
    int32_t after;
    // Table type, then 19 for Qormem, 20 for Tvlftl or 21 for the other two, then the value in
    // four bytes, high byte first: 40000 is 00 00 9C 40.
    Bytes body;     // empty: nothing is sent
};
// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const MirrorCase& c, std::ostream* os) { *os << c.name; }

class Mirrored : public TableServer, public ::testing::WithParamInterface<MirrorCase> {};

TEST_P(Mirrored, SentFirstKeptOnSuccess) {
    const MirrorCase& c = GetParam();
    ASSERT_EQ(setProtocolVersion(CLIENT, c.protocol), 0);
    global_of(c.setting) = c.before;
    reply(c.replies);
    EXPECT_EQ(write_value(c.setting, c.written), c.rc);
    EXPECT_EQ(global_of(c.setting), c.after);
    if (c.body.empty()) {
        EXPECT_FALSE(request_waiting());
    } else {
        EXPECT_EQ(received(), c.body);
    }
}

// Qormem only rises: 50 or 100 over 100 returns 0 and sends nothing. Protocol 6 skips the fetch
// request yet still keeps the value. The oversized numbers are chosen to expose truncation: the
// low 32 bits of 2^32 + 200 are 200, which would pass as a valid raise from 100, and those of 2^32
// are 0, which the fast setting accepts.
INSTANTIATE_TEST_SUITE_P(
    Table, Mirrored,
    ::testing::Values(
        MirrorCase{"qormem_raised", Setting::qormem, 100, 40000, 8, {0}, 0, 40000,
                   {1, 19, 0x00, 0x00, 0x9C, 0x40}},
        MirrorCase{"qormem_lower", Setting::qormem, 100, 50, 8, {}, 0, 100, {}},
        MirrorCase{"qormem_same", Setting::qormem, 100, 100, 8, {}, 0, 100, {}},
        MirrorCase{"qormem_old_server", Setting::qormem, 100, 200, 5, {0}, 0, 200,
                   {1, 19, 0, 0, 0, 200}},
        MirrorCase{"fetch_raised", Setting::fetch, 1, 5, 8, {0}, 0, 5, {1, 20, 0, 0, 0, 5}},
        MirrorCase{"fetch_old_server_skipped", Setting::fetch, 1, 5, 6, {}, 0, 5, {}},
        MirrorCase{"write_behind", Setting::write_behind, 1, 3, 7, {0}, 0, 3, {1, 21, 0, 0, 0, 3}},
        MirrorCase{"fast_any_value", Setting::fast, 1, 0, 8, {0}, 0, 0, {1, 21, 0, 0, 0, 0}},
        MirrorCase{"fast_negative", Setting::fast, 1, -2, 8, {0}, 0, -2,
                   {1, 21, 0xFF, 0xFF, 0xFF, 0xFE}},
        // Past 32 bits: refused before anything is sent, never cut to the low bits.
        MirrorCase{"qormem_past_32_bits", Setting::qormem, 100, (int64_t{1} << 32) + 200, 8, {},
                   -13, 100, {}},
        MirrorCase{"fast_past_32_bits", Setting::fast, 1, int64_t{1} << 32, 8, {}, -13, 1, {}}),
    tvltest::case_name);

TEST_F(TableServer, RefusedSettingKeepsTheOldValueAndCarriesTheServerText) {
    ASSERT_EQ(setProtocolVersion(CLIENT, 8), 0);
    Qormem = 100;
    // Error 1 (0xFF), then the reply to the error-text request: status 0 and the text.
    reply({0xFF, 0, 4, 'f', 'u', 'l', 'l'});
    // The byte 0xFF read as signed is -1, the code returned here. Both replies must be waiting
    // beforehand because the accessor makes both exchanges within this one call.
    EXPECT_EQ(write_value(Setting::qormem, 500), -1);
    EXPECT_EQ(Qormem, 100);
    EXPECT_STREQ(Errmes, "full");
    EXPECT_EQ(received(), (Bytes{1, 19, 0, 0, 0x01, 0xF4}));
    EXPECT_EQ(received(), (Bytes{1, 10}));
}

TEST_F(TableServer, NoTableServerConnectedSucceedsOverNone) {
    // Replaces the type chosen in SetUp; service type 6 maps to table type 0, so there is no table
    // server to tell and the value is kept locally.
    Com[CLIENT]->com_abv.b[0] = 6;  // a file server
    Tvlftl = 1;
    EXPECT_EQ(write_value(Setting::fetch, 9), 0);
    EXPECT_EQ(Tvlftl, 9);
    EXPECT_FALSE(request_waiting());
}

TEST_F(TableServer, WriteOfAnotherTypeAndResets) {
    varan v{};
    std::strcpy(v.name, "\x02\x11");
    tvl::result text{}, mode{};
    text.allocateVsu(8, "test");
    text.copyString("7");
    text.type = TYP_CLBFILE;
    Qormem = 100;
    // The refused type leaves the variable's name in Errmes, here the two raw bytes copied into
    // v.name.
    EXPECT_EQ(io_qormem(&v, nullptr, 0, reinterpret_cast<res_u*>(&text),
                        reinterpret_cast<res_u*>(&mode)),
              -10);
    EXPECT_EQ(std::string(Errmes), "\x02\x11");
    // A reset leaves the rising settings alone and sets the fast-SQL value to 0.
    EXPECT_EQ(io_qormem(&v, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Qormem, 100);
    ASSERT_EQ(setProtocolVersion(CLIENT, 8), 0);
    tvlsqlfast = 4;
    // Unlike the Qormem reset above, this one has a status waiting, since the fast setting is sent
    // even when the new value is 0.
    reply({0});
    EXPECT_EQ(io_fastnvalue(&v, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(tvlsqlfast, 0);
    tvl::result read{};
    EXPECT_EQ(io_tvlwrb(&v, nullptr, 0, reinterpret_cast<res_u*>(&read), nullptr), 0);
    EXPECT_EQ(read.type, TYP_INTEGER);
    // Compared with the global itself, because this test never sets Tvlwrb and an earlier one may
    // have changed it.
    EXPECT_EQ(read.int_val, Tvlwrb);
    text.releaseGroup();
}

TEST(TableTypes, ServiceTypesMapToTableTypes) {
    // Pairs of service type and expected table type; 0 means the service is not a table server, as
    // for the file server type 6 used above.
    const int expected[][2] = {{2, 1}, {3, 2}, {4, 3}, {8, 4}, {10, 5}, {12, 6},
                               {0, 0}, {6, 0}, {255, 0}, {1, 0}};
    for (const auto& e : expected) EXPECT_EQ(table_type_of_service(e[0]), e[1]) << e[0];
}

}  // namespace
