#include "server/fsqtable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "comm/automaton.h"
#include "comm/channel.h"
#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "support/bytes.h"
#include "support/tmpdir.h"
#include "values/dcb.h"

namespace {

using namespace tvltest;

// Operation 21 proposing a version, and its reply (status 0, the server's 19).
Bytes version_op(uint32_t proposed) { return bytes({0x15}) + be32(proposed); }
const Bytes VERSION_REPLY = bytes({0, 0, 0, 0, 19});
const Bytes E6 = bytes({0xE6});

// The file server's table driven in this process: bodies go to fsq_an, replies arrive on a pipe
// that is channel 1's acknowledgement output.
class FsqTable : public ::testing::Test {
protected:
    void SetUp() override {
        static const int ready = [] {
            int r = ini_malloc(12288);
            if (r == 0) r = cstdcb();
            if (r == 0) r = ini_nul();
            if (r == 0) r = ini_tvf(5);
            if (r == 0) r = afd_in();
            return r;
        }();
        ASSERT_EQ(ready, 0);
        ASSERT_EQ(pipe(replies_), 0);
        group_ = tvg_get(nullptr, nullptr, 0, "fsqtable test");
        ASSERT_NE(group_, 0u);
        ASSERT_EQ(i_tcom(1, nullptr, group_, COM_PIPE, replies_[1], -1, replies_[1], -1, 0,
                         nullptr),
                  1);
        Icmfsq = 1;
        raz_err();
    }
    void TearDown() override {
        freecms(1);
        close(replies_[0]);
        close(replies_[1]);
    }

    // Runs a body under a header code; the replies written.
    Bytes run(int code, const Bytes& body) {
        result_ = fsq_an(code, body.data(), static_cast<int>(body.size()));
        return available();
    }
    Bytes available() { return tvltest::available(replies_[0], 20); }
    // The text operation 6 returns.
    std::string kept_text() {
        const Bytes r = run(0, bytes({6}));
        if (r.size() < 2) return "<no reply>";
        return std::string(r.begin() + 2, r.end());
    }

    tvltest::TempRoot root_;
    int replies_[2] = {-1, -1};
    uint32_t group_ = 0;
    int result_ = 0;
};

// Events the tables do not allow in the state, including those whose entry lies past the end of
// the 51-entry transition table: one E6, the rest of the body dropped (even after a zero byte),
// the error text names the event, and the server goes on.
TEST_F(FsqTable, UnknownEventsAnswerE6AndDropTheRestOfTheBody) {
    struct Case {
        int code;
        int event;
    };
    const std::vector<Case> cases = {
        {0, 29}, {0, 30}, {0, 49}, {0, 51}, {0, 52}, {0, 200}, {0, 255},
        {3, 21}, {3, 22}, {3, 29}, {3, 30}, {3, 60}, {3, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + " event " + std::to_string(c.event));
        raz_err();
        const Bytes body = bytes({c.event}) + version_op(19) + bytes({0}) + version_op(19);
        EXPECT_EQ(hex(run(c.code, body)), hex(E6));
        EXPECT_EQ(result_, 0);
        EXPECT_EQ(kept_text(), "Unknown nod received : " + std::to_string(c.event));
        EXPECT_EQ(hex(run(0, version_op(19))), hex(VERSION_REPLY));
    }
}

// Operations without reply: they read no parameters, so the next byte is an event again, after a
// zero byte as well as right after them.
TEST_F(FsqTable, OperationsWithoutReplyReadNothingAndAnswerNothing) {
    for (int event : {11, 12, 13, 14, 28, 50}) {
        SCOPED_TRACE("general operation " + std::to_string(event));
        EXPECT_EQ(hex(run(0, bytes({event, 0}) + version_op(19))), hex(VERSION_REPLY));
        EXPECT_EQ(hex(run(0, bytes({event}) + version_op(19))), hex(VERSION_REPLY));
    }
    // In the open-file state, event 0x15 is unknown: its E6 is the only reply.
    for (int event : {6, 7, 9, 10, 11, 14, 15, 16}) {
        SCOPED_TRACE("open-file operation " + std::to_string(event));
        EXPECT_EQ(hex(run(7, bytes({event, 0x15}))), hex(E6));
        EXPECT_EQ(hex(run(7, bytes({event, event, 0, event}))), "");
    }
}

TEST_F(FsqTable, VersionIsAnsweredWith19AndTheChannelKeepsTheLowerOne) {
    struct Case {
        uint32_t proposed;
        int kept;
    };
    for (const Case& c : std::vector<Case>{{19, 19}, {18, 18}, {9, 9}, {25, 19}, {0, 0}}) {
        SCOPED_TRACE(c.proposed);
        EXPECT_EQ(hex(run(0, version_op(c.proposed))), hex(VERSION_REPLY));
        EXPECT_EQ(getProtocolVersion(1), c.kept);
    }
}

// Operation 7 answers one block, the value written even on error: 4 bytes up to version 18,
// 8 bytes from 19. Below version 10 no check byte is read, so a following operation still runs.
TEST_F(FsqTable, FileInformationReplyIsOneBlockSizedByTheVersion) {
    const std::string missing = (root_.path() / "no such file").string();
    struct Case {
        uint32_t version;
        size_t length;
    };
    for (const Case& c : std::vector<Case>{{9, 5}, {18, 5}, {19, 9}}) {
        SCOPED_TRACE(c.version);
        run(0, version_op(c.version));
        Bytes body = bytes({7, 8}) + str(missing);
        if (c.version >= 10) body = body + bytes({1});
        const Bytes r = run(0, body + version_op(19));
        ASSERT_EQ(r.size(), c.length + VERSION_REPLY.size()) << hex(r);
        EXPECT_GE(r[0], 0x80) << "a missing file is an error: " << hex(r);
        EXPECT_EQ(hex(Bytes(r.begin() + static_cast<long>(c.length), r.end())), hex(VERSION_REPLY));
        raz_err();
    }
}

TEST_F(FsqTable, EndOperationAnswersZeroAndEndsTheConversation) {
    EXPECT_EQ(hex(run(0, bytes({5}))), hex(bytes({0})));
    EXPECT_EQ(result_, -1);
    // Nothing after it runs.
    EXPECT_EQ(hex(run(0, bytes({5, 0}) + version_op(19))), hex(bytes({0})));
    EXPECT_EQ(result_, -1);
    EXPECT_EQ(hex(run(0, bytes({5}) + version_op(19))), hex(bytes({0})));
    EXPECT_EQ(result_, -1);
}

TEST_F(FsqTable, SeveralOperationsInOneBodyAnswerInTurn) {
    setenv("FSQTABLE_A", "x", 1);
    setenv("FSQTABLE_B", "yz", 1);
    EXPECT_EQ(hex(run(0, bytes({0x14}) + str("FSQTABLE_A") + bytes({0x14}) + str("FSQTABLE_B"))),
              hex(bytes({0, 1, 'x', 0, 2, 'y', 'z'})));
    // A zero byte between them, and two zero bytes ending the frame.
    EXPECT_EQ(hex(run(0, bytes({0x14}) + str("FSQTABLE_A") + bytes({0, 0x14}) + str("FSQTABLE_B") +
                             bytes({0, 0, 0x14}) + str("FSQTABLE_A"))),
              hex(bytes({0, 1, 'x', 0, 2, 'y', 'z'})));
    // A body starting with a zero byte does nothing.
    EXPECT_EQ(hex(run(0, bytes({0}) + version_op(19))), "");
}

// A status byte carries error codes up to 127 only.
TEST(FsqReplyStatus, CodesAStatusByteCannotCarryBecomeTheRefusal) {
    struct Case {
        int result;
        int refusal;
        int sent;
    };
    for (const Case& c : std::vector<Case>{{0, 26, 0},
                                           {63, 26, 63},
                                           {-27, 26, -27},
                                           {-127, 26, -127},
                                           {-128, 26, -26},
                                           {-170, 27, -27},
                                           {-255, 26, -26},
                                           {-300, 27, -27}}) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(fsq_reply_status(c.result, c.refusal), c.sent);
    }
}

int nesting_error(int, char*) { return err_tvl(170, "nested command check"); }

// Through a decoder: the byte sent is E5, not 0x56 (which a client would take for "file 86" or
// "allowed"); the text fetched next is the real one.
TEST_F(FsqTable, WrappedHandlerSendsTheRefusalAndKeepsTheRealText) {
    const s_etn nodes[] = {{nullptr, nullptr, 0, 0}, {nullptr, xndst1, 0, -1},
                           {nullptr, xnsatm, 0, -1}};
    const s_trs transitions[] = {{0, 0}, {1, 0}, {2, 0}};
    const afd_fn handlers[] = {nullptr, afd_handler(&fsq_reply<nesting_error, 27>::call),
                               afd_handler(afd_er)};
    const Bytes body = bytes({1}) + str("sh -c x");
    afd_an(nodes, transitions, handlers, 1, 0, 0, body.data(), static_cast<int>(body.size()));
    EXPECT_EQ(hex(available()), hex(bytes({0xE5})));
    const Bytes fetch = bytes({2});
    afd_an(nodes, transitions, handlers, 1, 0, 0, fetch.data(), 1);
    const Bytes text = available();
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(std::string(text.begin() + 2, text.end()), "nested command check");
}

}  // namespace
