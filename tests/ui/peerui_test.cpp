/*
 * Calls the remote-UI handlers directly and checks which bytes they consume and what they answer.
 * Answers leave by two ways: dialogue answers go to a sequential channel bound to the client, read
 * back from a scratch file, while block streams are answered on the socket pair itself. A
 * handler's input is queued before the call, because the test and the handler share one thread.
 * Several cases put an extra byte behind the message and read it afterwards, which shows exactly
 * where the handler stopped. The last test needs no channel and checks the layout of the handler
 * tables.
 */
#include "ui/peerui.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "comm/automaton.h"
#include "comm/channel.h"
#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/designation.h"
#include "foundation/tvf.h"
#include "server/security.h"
#include "support/case_name.h"
#include "support/channel_pair.h"
#include "support/tmpdir.h"
#include "tables/seqio.h"
#include "ui/tercom.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The handlers run on the client channel (the acknowledgement channel Iak); the test plays the
// remote side on the server end.
class PeerUi : public tvltest::ChannelPair {
protected:
    PeerUi() : ChannelPair("peer ui test") {}
    tvltest::TempRoot root;
    void SetUp() override {
        // A static initialiser runs once per process, so the memory layer starts with the first
        // case and later cases check the stored result again.
        static const int memory = ini_malloc(4096);
        ASSERT_EQ(memory, 0);
        raz_err();
        join();
        Iak = CLIENT;
        // The handlers answer on a sequential channel bound to the client's connection id: a
        // scratch file here, read back after each flush.
        static const int channels = [] {
            // This lambda also runs once. A negative result of ini_tvf is returned before ini_io
            // is tried, so the assertion below shows the step that failed.
            selad(nullptr);
            ini_nul();
            const int rc = ini_tvf(5);
            return rc < 0 ? rc : ini_io();
        }();
        ASSERT_EQ(channels, 0);
        IsWhitelistDisabled = true;
        // op_iof opens the scratch file under the name PEER and set_cid ties that name to the id
        // CLIENT. Both are needed: an id without such a tie makes the handler's write fail, as the
        // case with channel 49 shows.
        ASSERT_EQ(op_iof(scratch().c_str(), 0, "PEER", 0, 2, 0), 0);
        ASSERT_EQ(set_cid("PEER", CLIENT), 0);
    }
    void TearDown() override {
        reset_cid("PEER");
        cl_ioa("PEER");
    }
    std::string scratch() const { return (root.path() / "peer.out").string(); }
    // What the handlers wrote and flushed on the sequential channel.
    Bytes flushed() const {
        // The whole file is read from its start, so the result holds what the case has flushed so
        // far, not just the last answer.
        const std::string s = tvltest::read_file(scratch());
        return Bytes(s.begin(), s.end());
    }
    void send_raw(const Bytes& b) {
        // The bytes go out without framing, so a case can send markers and lengths that wb_ack
        // would not produce.
        ASSERT_EQ(write(server_fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }
    // What the handler wrote back to the peer (everything waiting now).
    Bytes answered() {
        Bytes out;
        unsigned char buffer[4096];
        pollfd p{server_fd, POLLIN, 0};
        // The zero timeout means the loop takes what is already waiting and never blocks. The
        // break on end or error is needed because a closed peer keeps poll ready, which would loop
        // forever.
        while (poll(&p, 1, 0) == 1) {
            const ssize_t n = read(server_fd, buffer, sizeof buffer);
            if (n <= 0) break;
            out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }
    unsigned char next_client_byte() {
        // 0xEE differs from the bytes the cases expect here (0x99 and 0x77), so a failed read
        // cannot pass for a right one.
        unsigned char b = 0xEE;
        EXPECT_EQ(rl_ack(CLIENT, &b, 1), 0);
        return b;
    }
};

TEST_F(PeerUi, InputRequestGetsTheNeutralAnswerOnTheSequentialChannel) {
    ASSERT_EQ(optvllisteninp(0, 0), 0);
    EXPECT_EQ(flushed(),
              (Bytes{0x2E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x04, 0x01}));
}

TEST_F(PeerUi, EndOfDialogueAcknowledgement) {
    ASSERT_EQ(optvllistenndpkar(0, 0), 0);
    EXPECT_EQ(flushed(), (Bytes{0, 0, 0, 0, 0x02, 0x04, 0x07}));
}

TEST_F(PeerUi, UnboundSequentialChannelFailsTheWrite) {
    // Kind 1 with variant 2 is a pair the answer table knows, so the failure comes from id 49,
    // which no set_cid call has tied to a sequential channel.
    EXPECT_LT(optvllistenobox(u"a", u"b", 0, 1, 2, 0, 0, 49), 0);
}

struct BoxCase {
    int kind, variant, answer;
};
// GoogleTest finds this function by argument lookup and prints a parameter as, for example,
// kind2_variant3 instead of raw bytes.
void PrintTo(const BoxCase& c, std::ostream* os) { *os << "kind" << c.kind << "_variant" << c.variant; }

class MessageBoxes : public PeerUi, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(MessageBoxes, AnsweredFromTheTable) {
    const BoxCase& c = GetParam();
    // The table lookup is checked alone first, then through the handler, whose 11-byte answer
    // carries the same number in byte 5.
    EXPECT_EQ(obox_answer(c.kind, c.variant), c.answer);
    ASSERT_EQ(optvllistenobox(u"title", u"text", 0, c.kind, c.variant, 0, 0, CLIENT), 0);
    const Bytes out = flushed();
    ASSERT_EQ(out.size(), 11u);
    EXPECT_EQ(out[5], c.answer);
}

// Unlisted values have fallbacks too: kinds 0, 7 and -1 answer 5, and kind 2 with variant 9
// answers 4, as with variant 3. Kind 3 shows that the fallback can differ from both listed
// variants: 2 gives 3, 3 gives 1, and 1 gives 4.
INSTANTIATE_TEST_SUITE_P(
    Table, MessageBoxes,
    ::testing::Values(BoxCase{1, 2, 1}, BoxCase{1, 3, 5}, BoxCase{1, 0, 5}, BoxCase{2, 2, 3},
                      BoxCase{2, 3, 4}, BoxCase{2, 9, 4}, BoxCase{3, 2, 3}, BoxCase{3, 3, 1},
                      BoxCase{3, 1, 4}, BoxCase{4, 2, 1}, BoxCase{4, 3, 1}, BoxCase{4, 7, 1},
                      BoxCase{5, 2, 0}, BoxCase{5, 3, 2}, BoxCase{5, 4, 0}, BoxCase{0, 3, 5},
                      BoxCase{7, 3, 5}, BoxCase{-1, 2, 5}),
    tvltest::case_name);

TEST_F(PeerUi, DataBlocksAreSwallowedAndOneEmptyBlockAnswers) {
    ASSERT_EQ(wb_ack(SERVER, "abc", 3), 0);
    // The empty block ends the stream; without it the handler would go on waiting for more. The
    // reply is an empty block as well: a zero marker and a four-byte length of zero.
    ASSERT_EQ(wb_ack(SERVER, nullptr, 0), 0);
    ASSERT_EQ(dumslf(0, 0), 0);
    EXPECT_EQ(answered(), (Bytes{0, 0, 0, 0, 0}));
}

TEST_F(PeerUi, AMarkerByteEndsTheBlocksWithoutReusingTheLastOne) {
    // A block, then a positive marker that announces no data, then bytes of what follows.
    send_raw({0, 0, 0, 0, 3, 'a', 'b', 'c', 0x05, 0x99, 0x77});
    // The first block is marker 0, length 3 and "abc". The marker 0x05 then ends the reading with
    // no length behind it, so 0x99 must still be unread.
    ASSERT_EQ(dumslf(0, 0), 0);
    EXPECT_EQ(next_client_byte(), 0x99) << "the reading stops at the marker";
    raz_err();
}

TEST_F(PeerUi, PropertySegmentsStopAfterTheEndSegment) {
    // The first byte, 2, counts the two bytes 0x41 and 0x42. The five zeros after them belong to
    // the closing part and must be consumed too, which leaves 0x99 as the next byte.
    send_raw({0x02, 0x41, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x99});
    ASSERT_EQ(swallow_prop2(0, 0, 0, 0, 0, 0, CLIENT), 0);
    EXPECT_EQ(next_client_byte(), 0x99);
}

TEST_F(PeerUi, ExtendIsReadByItsCount) {
    // The count is four bytes, high byte first: 3 here, so "xyz" is taken and 0x77 stays.
    send_raw({0, 0, 0, 3, 'x', 'y', 'z', 0x77});
    ASSERT_EQ(swallow_extend(0, 0), 0);
    EXPECT_EQ(next_client_byte(), 0x77);
}

TEST_F(PeerUi, ShortPeerFailsTheRead) {
    // Five bytes are announced and one is sent. Closing the end turns the missing four into an end
    // of channel; with the end left open the read would wait.
    send_raw({0x05, 0x41});
    close(server_fd);
    server_fd = -1;
    EXPECT_LT(swallow_prop2(0, 0, 0, 0, 0, 0, CLIENT), 0);
}

// Builds the text the version handler looks for: the SetTechnoVers action, then the Protocol key
// and its 0x01 marker, with the version somewhere in what follows.
std::string version_block(const std::string& between, const std::string& after) {
    return std::string("UIAction=") + '\x01' + "SetTechnoVers" + between + "Protocol=" + '\x01' +
           after;
}

struct VersionCase {
    const char* name;
    std::vector<std::string> blocks;
    int version;  // the channel's protocol version afterwards (8 unchanged)
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class ProtocolBlocks : public PeerUi, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(ProtocolBlocks, VersionFromTheMarker) {
    const VersionCase& c = GetParam();
    // Each string travels as a block of its own, so a case decides where the text is cut. The
    // empty block after the loop ends the stream.
    for (const std::string& b : c.blocks) ASSERT_EQ(wb_ack(SERVER, b.data(), static_cast<int>(b.size())), 0);
    ASSERT_EQ(wb_ack(SERVER, nullptr, 0), 0);
    ASSERT_EQ(optvllistenslf2(0, 0), 0);
    EXPECT_EQ(getProtocolVersion(CLIENT), c.version);
    EXPECT_EQ(Errtvl, 0) << Errmes;
    EXPECT_EQ(answered(), (Bytes{0, 0, 0, 0, 0}));
}

// In "abc066" the three digits after three other characters give 66; in "abcde" followed by 0x0C
// the sixth byte itself gives 12. Four characters after the marker are too few and leave 8. "ab"
// and "c066" in separate blocks are joined before the search and give 66.
INSTANTIATE_TEST_SUITE_P(
    Table, ProtocolBlocks,
    ::testing::Values(
        VersionCase{"digits", {version_block("&", "abc066")}, 66},
        VersionCase{"raw_byte", {version_block("", std::string("abcde") + '\x0c' + "zz")}, 12},
        VersionCase{"too_short_after_marker", {version_block("", "abcd")}, 8},
        VersionCase{"other_action",
                    {std::string("UIAction=") + '\x01' + "Other" + "Protocol=" + '\x01' + "abc066"},
                    8},
        VersionCase{"split_blocks", {version_block("", "ab"), "c066"}, 66},
        VersionCase{"over_limit_dropped",
                    {version_block("", std::string(1470, 'p')), std::string(100, 'q'),
                     version_block("", "abc077")},
                    8},
        VersionCase{"block_past_the_limit", {std::string(1501, 'r'), version_block("", "abc055")}, 55},
        // A block longer than the read area is read to its end and dropped; the next ones are
        // still read and looked at.
        VersionCase{"block_past_the_read_area",
                    {std::string(1600, 'r'), version_block("", "abc055")}, 55},
        VersionCase{"two_blocks_past_the_read_area",
                    {std::string(70000, 'r'), std::string(1502, 's'), version_block("", "abc044")},
                    44}),
    tvltest::case_name);

TEST_F(PeerUi, RemoteErrorsAreCollected) {
    // The list's cells live in this group, so the list can be used until tvg_free below.
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "remote errors");
    ini_cl(&Optvllisten_errors, group, sizeof(remote_error), 4, false);
    Verrnremote = 0;
    // Code 0 means no error: the texts are ignored and neither the global code nor the list
    // changes.
    ASSERT_EQ(ndresult_process_data(0, u"x", 0, u"y"), 0);
    EXPECT_EQ(Verrnremote, 0);
    EXPECT_EQ(Optvllisten_errors.gc_cmx, 0u);
    ASSERT_EQ(ndresult_process_data(129, u"first", 0, u"second"), 0);
    EXPECT_EQ(Verrnremote, 129);
    ASSERT_EQ(Optvllisten_errors.gc_cmx, 1u);
    // Cells are numbered from 1, so with gc_cmx at 1 the single record is element 1.
    const auto* cell = reinterpret_cast<const remote_error*>(gcl_get_element_at(&Optvllisten_errors, 1));
    EXPECT_EQ(cell->code, 129);
    EXPECT_EQ(std::u16string(cell->first), u"first");
    EXPECT_EQ(std::u16string(cell->second), u"second");
    // The trap of a message box records (0, second, first) and still answers.
    ASSERT_EQ(optvllisten_trap_errors(u"T", u"S", 0, 3, 3, 0, 0, CLIENT), 0);
    ASSERT_EQ(Optvllisten_errors.gc_cmx, 2u);
    cell = reinterpret_cast<const remote_error*>(gcl_get_element_at(&Optvllisten_errors, 2));
    EXPECT_EQ(std::u16string(cell->first), u"S");
    // Eleven bytes are one message box answer, so recording the two remote codes wrote nothing to
    // the sequential channel.
    EXPECT_EQ(flushed().size(), 11u);
    tvg_free(group);
    // The cells went with the group, so the list header is cleared to drop its stale pointer.
    // Recording into a list that is not set up then gives -31 instead of writing a cell.
    Optvllisten_errors = {};
    EXPECT_EQ(register_error(1, u"a", u"b"), -31);
    EXPECT_STREQ(Errmes, "optvllisten_trap_errors");
}

// The slots of the two tables.
TEST(HandlerTables, SlotsAsLaidDown) {
    std::set<int> null_dum, null_opt;
    int dumfnc_slots = 0, fnc_slots = 0;
    for (int s = 0; s < UI_HANDLER_SLOTS; ++s) {
        if (Dumtfn[s] == nullptr) null_dum.insert(s);
        // The handlers take different numbers of arguments, so they are converted to the table's
        // common type before they are compared.
        if (Dumtfn[s] == afd_handler(dumfnc)) ++dumfnc_slots;
    }
    // Dumtfn is examined without a start call, while Optvllistentfn is read after this call has
    // laid out its slots.
    ASSERT_EQ(init_optvllistentfn(), 0);
    for (int s = 0; s < UI_HANDLER_SLOTS; ++s) {
        if (Optvllistentfn[s] == nullptr) null_opt.insert(s);
        if (Optvllistentfn[s] == afd_handler(optvllistenfnc)) ++fnc_slots;
    }
    EXPECT_EQ(dumfnc_slots, 133);
    EXPECT_EQ(fnc_slots, 152);
    // Eight single slots and the 23 from 154 to 176 make 31 empty ones. A handler added to or
    // taken from a slot must be matched here and in the counts above.
    std::set<int> expected{11, 14, 17, 18, 19, 113, 114, 127};
    for (int s = 154; s <= 176; ++s) expected.insert(s);
    EXPECT_EQ(null_dum, expected);
    EXPECT_EQ(null_opt, (std::set<int>{14, 17, 18, 19, 22}));
    EXPECT_EQ(Dumtfn[28], afd_handler(dumack));
    EXPECT_EQ(Dumtfn[146], afd_handler(duminp));
    EXPECT_EQ(Dumtfn[43], afd_handler(dumslf));
    EXPECT_EQ(Optvllistentfn[176], afd_handler(ndresult_process_data));
    EXPECT_EQ(Optvllistentfn[87], afd_handler(swallow_extend));
    EXPECT_EQ(Optvllistentfn[158], afd_handler(swallow_prop2));
    EXPECT_EQ(Optvllistentfn[175], afd_handler(optvllistenslf));
    // After dumist the entries of Dumtfn must stand at the start of Trans_fn_tercom. This form of
    // std::equal takes no end for the second table, which therefore must not be shorter than the
    // first.
    ASSERT_EQ(dumist(), 0);
    EXPECT_TRUE(std::equal(Dumtfn.begin(), Dumtfn.end(), Trans_fn_tercom.begin()));
}

}  // namespace
