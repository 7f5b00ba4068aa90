// A whole web-service call over real pipes with the caller played by a python3 stand-in that
// decodes the reply on its own: request read, arguments made, reply head and result blocks.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "comm/channel.h"
#include "comm/classes.h"
#include "comm/request.h"
#include "comm/wsmsg.h"
#include "foundation/memgroup.h"
#include "interchange/wsreply.h"
#include "support/tmpdir.h"
#include "support/var_fixture.h"
#include "support/wait.h"

namespace {

using json = nlohmann::json;
using tvltest::Indexes;

// One row of the suite: how the call ends at one protocol version, and what the peer must report
// having decoded. The log text is compared only from WS_PROTO_LOG on; below that the report must
// hold null, so "" at 66 is never compared.
struct peer_case {
    const char* name;
    int protocol;
    bool fails;      // the call failed: head with status 26, then the empty blocks
    int count;       // elements in the argument block
    std::string elements;  // hex
    std::string log;       // hex of the timing block, "" for none
};
void PrintTo(const peer_case& c, std::ostream* os) { *os << c.name; }

class Peer : public tvltest::Variables, public ::testing::WithParamInterface<peer_case> {
protected:
    // The same slot number goes to i_tcom, to every reply writer and to the Com table.
    static constexpr int ID = 8;
};

// Each row is dimension, elements sent, length, type. Types 301 and 302 are 0x12d and 0x12e; their
// low bytes 2d and 2e are the tags that open the values in DATA and in the expected elements.
const json DESCRIPTORS = json::array({{1, 1, 0, 301}, {32767, 2, 0, 302}});
// wsread must hand these ten bytes back undecoded in m.data; the branch that runs the call gives
// the variables their values itself.
const char* const DATA = "2d0000022e000000000b";

// The caller sent two arguments: a Shortint, and a dynamic Integer array of which it sent 2
// elements. The call leaves the Shortint at 5 and the array with elements 0 to 4 (10 to 14); the
// flags mark the Shortint and the array's element 1.
TEST_P(Peer, WholeCall) {
    const peer_case& c = GetParam();
    tvltest::TempRoot root;
    const auto scenario = root.path() / "scenario.json", report = root.path() / "report.json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the child that reads it exists.
    std::ofstream(scenario) << json{{"protocol", c.protocol}, {"name", "app.svc:fn"}, {"flags", 0},
                                    {"descriptors", DESCRIPTORS}, {"extra", {"0102", ""}},
                                    {"data", DATA}}
                                   .dump();
    int to_peer[2], from_peer[2];
    ASSERT_EQ(pipe(to_peer), 0);
    ASSERT_EQ(pipe(from_peer), 0);
    const pid_t peer = fork();
    ASSERT_GE(peer, 0);
    if (peer == 0) {
        dup2(to_peer[0], 0);
        dup2(from_peer[1], 1);
        // The originals go once they are duplicated. If the child kept to_peer[1], its own
        // standard input could never reach end of file.
        for (int fd : {to_peer[0], to_peer[1], from_peer[0], from_peer[1]}) close(fd);
        execlp("python3", "python3",
               (std::string(TVL_SOURCE_DIR) + "/tests/interchange/fixtures/wspeer.py").c_str(),
               "--scenario", scenario.c_str(), "--report", report.c_str(), nullptr);
        // Reached only when python3 could not be started. _exit skips the test process's exit
        // handlers in the child, and 127 then fails the exit status check in the parent.
        _exit(127);
    }
    // The parent drops the child's ends, so a peer that dies early gives end of file on
    // from_peer[0] instead of a read that blocks forever.
    close(to_peer[0]);
    close(from_peer[1]);
    const uint32_t g = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "ws peer test");
    ASSERT_EQ(i_tcom(ID, nullptr, g, COM_PIPE, -1, from_peer[0], to_peer[1], -1, 6, nullptr), ID);
    ASSERT_EQ(setProtocolVersion(ID, c.protocol), 0);

    unsigned char* head = nullptr;
    const int n = recv_ZQ_protocol_msg(ID, group, &head);
    ASSERT_GT(n, 0);
    s_aws aws{};
    ws_messages m;
    ASSERT_EQ(wsread(ID, group, &aws, head, n, &m), 2) << Errmes;
    EXPECT_STREQ(aws.name, "app.svc:fn");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m.data), m.data_length),
              std::string("\x2d\0\0\x02\x2e\0\0\0\0\x0b", 10));
    // The extra blocks travel only from WS_PROTO_LEVEL on; "0102" is hex for two bytes.
    if (c.protocol >= WS_PROTO_LEVEL) { EXPECT_EQ(m.extra_length[0], 2); }

    // Either way the head goes out first and the blocks after it, since the peer reads them in
    // that order.
    if (c.fails) {
        ASSERT_EQ(headrq(ID, 26, 12, u"prog(12)", u"Boom"), 0);
        ASSERT_EQ(wserro(ID, aws.log_flags, nullptr), 0);
    } else {
        // The variables are built from the descriptors just read, so a wrongly decoded type,
        // length or dimension would show in the reply.
        const int program = make_class("P", 8192, 8, true);
        make_var(program, "A0", m.descriptors[0].type, m.descriptors[0].length);
        make_var(program, "A1", m.descriptors[1].type, m.descriptors[1].length,
                 {static_cast<int16_t>(m.descriptors[1].dimension)}, {0});
        varan* a0 = cher_var(program, "A0");
        varan* a1 = cher_var(program, "A1");
        ASSERT_EQ(tvltest::put(a0, {0}, 5), 0);
        for (int i = 0; i < 5; ++i) ASSERT_EQ(tvltest::put(a1, {static_cast<int16_t>(i)}, 10 + i), 0);
        aws.args[0] = {a0, 309, 102, 0, {}, {}, 0, {}};
        aws.args[1] = {a1, 309, 102, 0, {}, {}, 0, {}};
        ASSERT_EQ(headrq(ID, 0, 0, u"", u""), 0);
        ws_objects lists;
        // The flag strings select what returns. Element 0 of the array has flag 0 and stays out,
        // element 1 is marked, and elements 2 to 4 lie past the end of the string and are sent
        // too: 1 + 4 gives the count of 5.
        ASSERT_EQ(wsretu(ID, &aws, {std::string("\1\1", 2), std::string("\1\0\1", 3)}, nullptr,
                         nullptr, nullptr, m.descriptors, lists),
                  0)
            << Errmes;
    }
    ASSERT_EQ(flushreq(ID), 0);
    // The table entry is cleared before its pipe ends are closed and its group is freed, so that
    // no stale channel stays behind for a later case.
    Com[ID] = nullptr;
    // Closing the write end must come before the wait: a peer reading to the end of its input
    // would otherwise never finish.
    close(to_peer[1]);
    close(from_peer[0]);
    tvg_free(g);

    const int status = tvltest::wait_child(peer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const json r = json::parse(tvltest::read_file(report));
    EXPECT_EQ(r["code"], 0);
    EXPECT_EQ(r["status"], c.fails ? 26 : 0);
    EXPECT_EQ(r["line"], c.fails ? 12 : 0);
    EXPECT_EQ(r["position"], c.fails ? "prog(12)" : "");
    EXPECT_EQ(r["failed"], c.fails ? 1 : 0);
    EXPECT_EQ(r["message"], c.fails ? "Boom" : "");
    EXPECT_EQ(r["value"], "0000");
    EXPECT_EQ(r["count"], c.count);
    EXPECT_EQ(r["elements"], c.elements);
    if (c.protocol >= WS_PROTO_LOG)
        EXPECT_EQ(r["log"], c.log);
    else
        EXPECT_TRUE(r["log"].is_null());
    // Bytes left over after the last block would mean that writer and peer disagree on a length.
    EXPECT_EQ(r["rest"], "");
}

// Elements of the call that ran: the Shortint, then the array's elements 1 to 4.
std::string elements(bool level) {
    // The level is a 16-bit zero in front of each element, present from 68 on.
    const std::string l = level ? "0000" : "";
    std::string out = l + "00000000" + "2d000005";
    for (int i = 1; i < 5; ++i) {
        char e[64];
        // Argument, index, tag, a zero byte, then the 32-bit value: i = 1 gives 0001 0001 2e 00
        // 0000000b, which is 11.
        std::snprintf(e, sizeof e, "%s0001%04x2e00000000%02x", l.c_str(), i, 10 + i);
        out += e;
    }
    return out;
}
// The entry count 4, then two zero bytes for each entry.
const std::string EMPTY_LOG = "0004" "0000" "0000" "0000" "0000";

// The versions straddle the layout changes: the timing block appears at 67, the level at 68, and
// the count widens at 69, which leaves the decoded report the same as at 68.
INSTANTIATE_TEST_SUITE_P(
    Protocols, Peer,
    ::testing::Values(peer_case{"RanAt66", 66, false, 5, elements(false), ""},
                      peer_case{"RanAt67", 67, false, 5, elements(false), EMPTY_LOG},
                      peer_case{"RanAt68", 68, false, 5, elements(true), EMPTY_LOG},
                      peer_case{"RanAt69", 69, false, 5, elements(true), EMPTY_LOG},
                      peer_case{"FailedAt66", 66, true, 0, "", ""},
                      peer_case{"FailedAt67", 67, true, 0, "", EMPTY_LOG}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
