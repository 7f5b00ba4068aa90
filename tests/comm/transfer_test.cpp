// Instance buffers and compiled programs on the table-server link, between a client and a server
// channel joined by a socket pair; the server side is a test loop over read_cbu, ack_cbu and
// readGrammar.
#include "comm/transfer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "comm/automaton.h"
#include "comm/channel.h"
#include "comm/request.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/cells.h"
#include "store/grctx.h"
#include "support/bytes.h"
#include "support/cbu_table.h"
#include "support/channel_pair.h"
#include "support/same_cells.h"
#include "values/dcb.h"

using namespace tvltest;

namespace {

// Each test buffer has this main length, so a block sent from one fits another exactly, and MAIN +
// 1 is the smallest length that must be refused.
constexpr uint32_t MAIN = 100;

// Fixture that makes every test buffer in one memory group and remembers the ids, so TearDown can
// free them even when a test stops at a failed ASSERT.
class Transfer : public ChannelPair {
protected:
    Transfer() : ChannelPair("transfer test") {}

    void SetUp() override {
        // The buffer table is set up anew for each test, before the group and the buffers that
        // depend on it.
        ASSERT_EQ(fresh_cbu_table(1 << 16), 0);
        ASSERT_EQ(cstdcb(), 0);
        join();
        buffers = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "buffers");
        ASSERT_NE(buffers, 0u);
    }
    void TearDown() override {
        // Buffers go before their group: freeing a group leaves their segments behind.
        for (uint64_t id : made) cbu_free(id);
        tvg_free(buffers);
        ChannelPair::TearDown();
    }

    // A buffer of MAIN bytes (0, 1, 2, ...) with `slots` extent slots, the listed ones filled
    // with `extent_bytes` bytes of value 0xE0 + slot; the others absent.
    uint64_t buffer(int slots, std::vector<int> filled, uint32_t extent_bytes = 7) {
        // Works in two passes: all slots are appended first, so their numbers run 1 to `slots`,
        // and only then are the unlisted ones freed. Freeing during the first pass would make the
        // number check depend on how freed slots are reused. buffer(3, {1, 3}) leaves slot 1 full
        // of 0xE1, slot 2 absent and slot 3 full of 0xE3.
        uint64_t id = 0;
        EXPECT_EQ(cbu_new(1, buffers, MAIN, &id, "test"), 0);
        made.push_back(id);
        unsigned char* data = cbu_bu(id);
        for (uint32_t i = 0; i < MAIN; ++i) data[i] = static_cast<unsigned char>(i);
        for (int n = 1; n <= slots; ++n) {
            int number = 0;
            EXPECT_EQ(cbu_app_extent(id, extent_bytes, &number), 0);
            EXPECT_EQ(number, n);
        }
        for (int n = 1; n <= slots; ++n) {
            bool keep = false;
            for (int f : filled) keep = keep || f == n;
            if (!keep) {
                EXPECT_EQ(cbu_free_extent(id, n), 0);
                continue;
            }
            unsigned char* x = nullptr;
            uint32_t length = 0;
            EXPECT_EQ(cbu_extent(id, n, &x, &length), 0);
            // The fill covers the length the buffer layer reports, not the length asked for. The
            // tests likewise take the expected size from extent_bytes() instead of assuming 7.
            std::memset(x, 0xE0 + n, length);
        }
        return id;
    }
    static Bytes main_bytes(uint32_t n) {
        Bytes b(n);
        for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i);
        return b;
    }
    // The result code of cbu_extent is ignored on purpose of the caller's check: an absent extent
    // leaves x null and comes back as an empty Bytes, which is how the tests recognise absence.
    static Bytes extent_bytes(uint64_t id, int n) {
        unsigned char* x = nullptr;
        uint32_t length = 0;
        cbu_extent(id, n, &x, &length);
        return x != nullptr ? Bytes(x, x + length) : Bytes();
    }
    // The request frame the client writes for code 5 and a 2-byte body.
    Bytes frame() {
        // The request really travels over the link and is taken off server_fd again, so a later
        // send_cbu starts on an empty stream. Code, length and body must match those given to
        // send_cbu, since the tests expect these same bytes at the head of what it sends.
        EXPECT_EQ(wr_req(CLIENT, 5, 2, "ab"), 0);
        return available(server_fd);
    }

    uint32_t buffers = 0;
    // Ids of the buffers made by buffer(), in order of creation; TearDown frees them all.
    std::vector<uint64_t> made;
};

// --- Instance buffers ------------------------------------------------------------------------

TEST_F(Transfer, AbsentExtentTravelsAsOneByteAndIsRebuiltAbsent) {
    ASSERT_EQ(setProtocolVersion(CLIENT, 7), 0);
    ASSERT_EQ(setProtocolVersion(SERVER, 7), 0);
    // Slot 1 is absent and slot 2 is filled, so the gap comes before a real extent and has to keep
    // its place for the numbering to survive.
    const uint64_t id = buffer(2, {2});
    const Bytes head = frame();
    ASSERT_EQ(send_cbu(CLIENT, 5, "ab", 2, 0, id), 0);
    const Bytes sent = available(server_fd);
    const Bytes extent = extent_bytes(id, 2);
    ASSERT_FALSE(extent.empty());
    // The table is a 2-byte count followed by one 4-byte length per block, high byte first. The
    // count includes the main block, so two slots give 3, and the absent extent is announced with
    // length 1.
    const Bytes table = bytes({0, 3}) + be32(MAIN) + be32(1) +
                        be32(static_cast<uint32_t>(extent.size()));
    // The absent extent still takes one byte between the main block and the real extent. The
    // checks below compare the blocks on either side of it and leave the value of that byte open.
    const size_t blocks = MAIN + 1 + extent.size();
    ASSERT_EQ(sent.size(), head.size() + table.size() + blocks);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + static_cast<long>(head.size())), head);
    const Bytes after(sent.begin() + static_cast<long>(head.size()), sent.end());
    EXPECT_EQ(Bytes(after.begin(), after.begin() + static_cast<long>(table.size())), table);
    EXPECT_EQ(Bytes(after.begin() + static_cast<long>(table.size()),
                    after.begin() + static_cast<long>(table.size() + MAIN)),
              main_bytes(MAIN));
    EXPECT_EQ(Bytes(after.end() - static_cast<long>(extent.size()), after.end()), extent);

    // The server reads it into another buffer: the first extent is absent there too.
    const uint64_t target = buffer(0, {});
    // Only the part after the request frame is replayed, because read_cbu starts at the table and
    // does not read the frame itself.
    put(client_fd, after);
    ASSERT_EQ(read_cbu(SERVER, target), 0);
    EXPECT_EQ(Bytes(cbu_bu(target), cbu_bu(target) + MAIN), main_bytes(MAIN));
    // The highest slot number is 2 although only one extent has data: the absent one was rebuilt
    // as an empty slot, not skipped.
    EXPECT_EQ(cbu_max_ext(target), 2);
    EXPECT_TRUE(extent_bytes(target, 1).empty());
    EXPECT_EQ(extent_bytes(target, 2), extent);
}

// One choice of form: the client's version and the buffer's flag go in, and `raw` says which form
// must come out.
struct FormCase {
    const char* name;
    int version;
    bool no_extent;
    // Passed to send_cbu as its trailing count: the number of bytes left off the end of the main
    // block.
    int trailing;
    bool raw;  // only the main data goes
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FormCase. Without it a failure would show the raw bytes of the struct.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class Forms : public Transfer, public ::testing::WithParamInterface<FormCase> {};

TEST_P(Forms, ChoiceOfFormAndTrailingCount) {
    const FormCase& c = GetParam();
    ASSERT_EQ(setProtocolVersion(CLIENT, c.version), 0);
    const uint64_t id = buffer(1, {1});
    ASSERT_EQ(cbu_set_noextent(id, c.no_extent ? 1 : 0), 0);
    // The raw form needs both the flag and version 8 or later in these cases: with the flag set,
    // version 7 still sends the table and the extent.
    EXPECT_EQ(protocolCbuNoExtent(CLIENT, id), c.raw ? 1 : 0);
    const Bytes head = frame();
    ASSERT_EQ(send_cbu(CLIENT, 5, "ab", 2, c.trailing, id), 0);
    const Bytes sent = available(server_fd);
    // With a trailing count of 10 the main block is 100 - 10 = 90 bytes, and the table announces
    // 90 as well. The extent keeps its full length.
    const uint32_t first = MAIN - static_cast<uint32_t>(c.trailing);
    Bytes expected = head;
    const Bytes extent = extent_bytes(id, 1);
    // In the extent form the count is 2, for the main block and one extent. The raw form has no
    // table, so the reader must know the length beforehand.
    if (!c.raw) expected = expected + bytes({0, 2}) + be32(first) + be32(static_cast<uint32_t>(extent.size()));
    expected = expected + main_bytes(first);
    if (!c.raw) expected = expected + extent;
    EXPECT_EQ(hex(sent), hex(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Forms,
    ::testing::Values(FormCase{"NoExtentFlagOnVersion8", 8, true, 0, true},
                      FormCase{"NoExtentFlagOnVersion7", 7, true, 0, false},
                      FormCase{"NoFlagOnVersion8", 8, false, 0, false},
                      FormCase{"TrailingCountShortensTheMainBlock", 8, false, 10, false},
                      FormCase{"TrailingCountInTheRawForm", 19, true, 10, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Transfer, AcknowledgedBufferIsReadBackByTheClient) {
    ASSERT_EQ(setProtocolVersion(CLIENT, 7), 0);
    ASSERT_EQ(setProtocolVersion(SERVER, 7), 0);
    const uint64_t id = buffer(3, {1, 3});
    const uint64_t target = buffer(0, {});
    // Writing and reading can follow each other in one thread here because these few bytes fit in
    // the socket's buffer.
    ASSERT_EQ(ack_cbu(SERVER, id, 0), 0);
    ASSERT_EQ(recv_cbu(CLIENT, target, 0), 0);
    EXPECT_EQ(Bytes(cbu_bu(target), cbu_bu(target) + MAIN), main_bytes(MAIN));
    EXPECT_EQ(extent_bytes(target, 1), extent_bytes(id, 1));
    EXPECT_TRUE(extent_bytes(target, 2).empty());
    EXPECT_EQ(extent_bytes(target, 3), extent_bytes(id, 3));
    EXPECT_TRUE(available(client_fd).empty()) << "exactly what was sent was read";
}

// A reader takes a long extent in pieces as its bytes arrive: they land whole and in order. The
// server writes from a thread, since the socket holds less than the extent.
TEST_F(Transfer, ExtentLongerThanAReadPieceArrivesWhole) {
    // The extent is 3 * 65536 + 5 = 196613 bytes, so it ends in a short piece after three full
    // pieces of 64 KiB.
    const uint64_t id = buffer(2, {2}, 3 * (1u << 16) + 5);
    unsigned char* x = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(cbu_extent(id, 2, &x, &n), 0);
    ASSERT_GT(n, 3 * (1u << 16));
    // i * 7 alone repeats every 256 bytes, so two swapped 64 KiB pieces would look alike. Adding i
    // >> 16 shifts each piece by one: byte 0 is 0, while byte 65536 is 1.
    for (uint32_t i = 0; i < n; ++i) x[i] = static_cast<unsigned char>(i * 7 + (i >> 16));
    const uint64_t target = buffer(0, {});
    // Starts at a value other than success, so the check below passes only if the thread stored
    // the result of ack_cbu.
    int sent = 1;
    std::thread server([&] { sent = ack_cbu(SERVER, id, 0); });
    const int received = recv_cbu(CLIENT, target, 0);
    // The join comes before any ASSERT: leaving the test with a joinable thread would end the
    // process, and `sent` may only be read once the thread has finished.
    server.join();
    ASSERT_EQ(sent, 0);
    ASSERT_EQ(received, 0);
    EXPECT_EQ(cbu_max_ext(target), 2);
    EXPECT_TRUE(extent_bytes(target, 1).empty());
    // Compared inside EXPECT_TRUE so that a failure does not print two blocks of almost 200000
    // bytes.
    EXPECT_TRUE(extent_bytes(target, 2) == extent_bytes(id, 2));
    EXPECT_TRUE(available(client_fd).empty()) << "exactly what was sent was read";
}

TEST_F(Transfer, RawReceiveReadsTheMainLengthOrTheGivenLength) {
    const uint64_t id = buffer(0, {});
    // With the flag set, recv_cbu expects bare main data with no table, so the bytes put on the
    // socket below are the content itself.
    ASSERT_EQ(cbu_set_noextent(id, 1), 0);
    std::memset(cbu_bu(id), 0, MAIN);
    put(server_fd, Bytes(MAIN, 0x5A) + text_bytes("Z"));
    // A length of 0 stands for the whole main length: 100 bytes are read and the Z behind them
    // stays in the stream.
    ASSERT_EQ(recv_cbu(CLIENT, id, 0), 0);
    EXPECT_EQ(Bytes(cbu_bu(id), cbu_bu(id) + MAIN), Bytes(MAIN, 0x5A));
    EXPECT_EQ(available(client_fd), text_bytes("Z")) << "not a byte more";

    put(server_fd, Bytes(4, 0x11));
    // A given length replaces the main length: bytes 0 to 3 change, and byte 4 keeps the 0x5A from
    // the first receive.
    ASSERT_EQ(recv_cbu(CLIENT, id, 4), 0);
    EXPECT_EQ(cbu_bu(id)[3], 0x11);
    EXPECT_EQ(cbu_bu(id)[4], 0x5A);

    // One byte more than the buffer holds. The reader must consume all 101 bytes although it
    // stores none, otherwise the next read would start inside the refused data.
    put(server_fd, Bytes(MAIN + 1, 0x22) + text_bytes("Y"));
    raz_err();
    EXPECT_EQ(recv_cbu(CLIENT, id, MAIN + 1), -26) << "longer than the buffer";
    EXPECT_EQ(cbu_bu(id)[0], 0x11) << "nothing stored";
    EXPECT_EQ(available(client_fd), text_bytes("Y")) << "the refused bytes were drained";
}

TEST_F(Transfer, IllegalBufferIsRefusedAndNothingIsWritten) {
    // An id for which the table holds no buffer. The refusal has to come before the request frame
    // is written, or the server would wait for data that never follows.
    const uint64_t bad = make_id(400, 12345);
    raz_err();
    EXPECT_EQ(send_cbu(CLIENT, 5, "ab", 2, 0, bad), -26);
    EXPECT_STREQ(Errmes, "Try to send Illegal cbu");
    EXPECT_TRUE(available(server_fd).empty());
    // An error still recorded from before does not replace the buffer layer's code.
    raz_err();
    // Leaves error 5 recorded on purpose; the send must still return -26 and overwrite both Errtvl
    // and Errmes.
    err_tvl(5, "earlier");
    EXPECT_EQ(send_cbu(CLIENT, 5, "ab", 2, 0, bad), -26);
    EXPECT_EQ(Errtvl, 26);
    EXPECT_STREQ(Errmes, "Try to send Illegal cbu");
    EXPECT_TRUE(available(server_fd).empty());
    raz_err();
    EXPECT_EQ(ack_cbu(SERVER, bad, 0), -26);
    EXPECT_TRUE(available(client_fd).empty());
}

// Who reads what the hostile peer sends: the server's read_cbu, or the client's recv_cbu in the
// extent form or in the raw form (given MAX_EXTENT bytes to read).
enum class Reader { REQUEST, ACK, ACK_RAW };

// One broken stream: what the peer writes, what must remain unread, and how the reader must fail.
struct HostileCase {
    const char* name;
    Reader reader;
    Bytes announced;  // what the peer sends before it stops writing
    Bytes left;       // what the stream still holds after the reader gave up
    int result;
    const char* message;  // part of the error text
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// The limit itself is an acceptable extent length, so a case that announces it gets past the
// length check and fails only when the bytes stop coming.
constexpr uint32_t MAX_EXTENT = CBU_LINK_EXTENT_MAX;

// The peak resident size of this process in KiB since the last reset_peak_resident().
long peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // VmHWM is the kernel's high-water mark of resident memory. atol skips the blanks after the
    // 6-character label and stops at the unit; -1 means the line was not found.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

bool reset_peak_resident() {
    std::ofstream clear("/proc/self/clear_refs");
    // Writing 5 to clear_refs makes Linux reset the peak to the current resident size. The flush
    // is needed before good(), since a refused write shows only once the stream's buffer reaches
    // the kernel.
    clear << "5";
    clear.flush();
    return clear.good();
}

class Hostile : public Transfer, public ::testing::WithParamInterface<HostileCase> {};

// A length is only believed as far as bytes arrive: the block it announces is never allocated
// ahead of them. The memory is measured at its peak, since whatever was taken is freed again
// when the read fails.
TEST_P(Hostile, CountsAndLengthsAreRefusedBeforeAnythingIsAllocated) {
    const HostileCase& c = GetParam();
    const uint64_t target = buffer(0, {});
    if (c.reader == Reader::ACK_RAW) {
        ASSERT_EQ(cbu_set_noextent(target, 1), 0);
    }
    const Bytes before(cbu_bu(target), cbu_bu(target) + MAIN);
    const int peer = c.reader == Reader::REQUEST ? client_fd : server_fd;
    const int reader = c.reader == Reader::REQUEST ? server_fd : client_fd;
    ASSERT_TRUE(put(peer, c.announced + c.left));
    // Closing the peer's writing side makes the reader see the end of the stream once the bytes
    // run out. Without it, the cases whose blocks never come would block forever.
    ASSERT_EQ(shutdown(peer, SHUT_WR), 0);

    // The reset comes after the buffer is made and the stream is written, so the growth measured
    // is what the read itself takes.
    ASSERT_TRUE(reset_peak_resident()) << "the peak resident size cannot be reset";
    const long peak_before = peak_resident_kib();
    raz_err();
    const int result = c.reader == Reader::REQUEST ? read_cbu(SERVER, target)
                       : c.reader == Reader::ACK   ? recv_cbu(CLIENT, target, 0)
                                                   : recv_cbu(CLIENT, target, MAX_EXTENT);
    const long grown = peak_resident_kib() - peak_before;

    EXPECT_EQ(result, c.result);
    EXPECT_NE(std::string(Errmes).find(c.message), std::string::npos) << Errmes;
    // The bound is 4096 KiB, or 4 MiB, which leaves room for ordinary reading but is far below the
    // 65536 KiB a 64 MiB block would take if it were allocated and touched.
    EXPECT_LT(grown, 4 << 10) << "KiB taken for what the peer announced";
    // Holds even where the main block arrived whole and a later extent failed: nothing is stored
    // in the buffer until all blocks have been read.
    EXPECT_EQ(Bytes(cbu_bu(target), cbu_bu(target) + MAIN), before);
    // An extent that did arrive before the failure, such as the 3-byte one in the acknowledged
    // case, must not stay attached either.
    EXPECT_EQ(cbu_max_ext(target), 0);
    EXPECT_EQ(available(reader), c.left) << "the stream stays in step";
}

// Builds the block table that precedes the data: table_of({101, 3}) gives the bytes 0, 2 and then
// 101 and 3 as 4-byte numbers. A count of 0 or more replaces the number of lengths in the first
// two bytes.
Bytes table_of(std::initializer_list<uint32_t> lengths, int count = -1) {
    const int k = count >= 0 ? count : static_cast<int>(lengths.size());
    Bytes b = bytes({(k >> 8) & 255, k & 255});
    for (uint32_t n : lengths) b = b + be32(n);
    return b;
}

// Follows the refused data in several cases. Finding exactly this byte afterwards shows that the
// reader took neither too little nor too much.
const Bytes Z = text_bytes("Z");

// What is drained depends on the refusal. A negative count or an extent above the limit ends the
// read at the count or the table, with no block following. A count of 375 or a main block of 101
// bytes is read through to its last block, so Z comes next.
INSTANTIATE_TEST_SUITE_P(
    Cases, Hostile,
    ::testing::Values(
        HostileCase{"NegativeCount", Reader::REQUEST, bytes({0x80, 0x00}), Z, -26, "src/divcom"},
        HostileCase{"CountAbove374", Reader::REQUEST,
                    [] {
                        // 0x0177 is 1 * 256 + 119 = 375, one above the highest accepted count.
                        // Each of the 375 lengths is 1, so 375 data bytes follow the table.
                        Bytes b = bytes({0x01, 0x77});  // 375
                        for (int i = 0; i < 375; ++i) b = b + be32(1);
                        return b + Bytes(375, 0);
                    }(),
                    Z, -26, "src/divcom"},
        HostileCase{"MainBlockLongerThanTheBuffer", Reader::REQUEST,
                    table_of({MAIN + 1, 3}) + Bytes(MAIN + 1 + 3, 1), Z, -26, "src/divcom"},
        HostileCase{"AcknowledgedMainBlockLongerThanTheBuffer", Reader::ACK,
                    table_of({MAIN + 1, 3}) + Bytes(MAIN + 1 + 3, 1), Z, -26, "src/divcom"},
        HostileCase{"ExtentAbove64MiB", Reader::REQUEST, table_of({MAIN, 0x7FFFFFFF}), Z, -26,
                    "src/divcom"},
        // Lengths within the limits whose bytes never come: the peer stops writing.
        HostileCase{"ExtentOf64MiBThatNeverComes", Reader::REQUEST,
                    table_of({MAIN, MAX_EXTENT}) + Bytes(MAIN, 1) + Bytes(10, 2), {}, -26,
                    "ended-up with no data"},
        HostileCase{"AcknowledgedExtentOf64MiBThatNeverComes", Reader::ACK,
                    table_of({MAIN, 3, MAX_EXTENT}) + Bytes(MAIN + 3, 1) + Bytes(10, 2), {}, -26,
                    "ended-up with no data"},
        // Refused as longer than the buffer and drained, as far as bytes come.
        HostileCase{"RawLengthOf64MiBThatNeverComes", Reader::ACK_RAW, Bytes(10, 2), {}, -26,
                    "src/divcom"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Compiled programs -----------------------------------------------------------------------

class Programs : public Transfer {
protected:
    void SetUp() override {
        Transfer::SetUp();
        // The programs get a group of their own, which also holds the grctx itself, so freeing the
        // group in TearDown releases them together.
        program_group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "programs");
        ASSERT_NE(program_group, 0u);
        p = static_cast<grctx*>(tvg_malloc(program_group, sizeof(grctx)));
        ASSERT_EQ(init_pt_exp(p, program_group), 0);
        // The first expression gets index 1, not 0: cell 0 exists in each program and counts in
        // the sizes, hence 3 cells for two expressions.
        ASSERT_EQ(stfexp(p, 258, 0, 5, 300, 0, 0), 1);
        ASSERT_EQ(stfexp(p, 302, 1, 0, 0, 2, 1), 2);
        ASSERT_GT(stfint(p, -7), 0);
        s_dcb d;
        ASSERT_EQ(strdcb(&d, "-12.5"), 0);
        ASSERT_GT(stfdcb(p, &d), 0);
        ASSERT_GT(stfstr(p, "h\xC3\xA9"), 0);
        // The name lands at offset 21, and with its 4 letters and the closing zero the container
        // is 21 + 5 = 26 bytes long. The class and the class identifier below refer to it by that
        // offset.
        ASSERT_EQ(stfide(p, "ITEM"), 21);
        const s_cla cla{21, 5};
        // Index 11 for the first class added means 12 cells in all, counting the ones already
        // there. The class identifier below refers to this index, so the order of these calls
        // matters.
        ASSERT_EQ(stfcla(p, &cla), 11);
        s_cid cid{11, 21, {0, 0}};
        ASSERT_EQ(stfcid(p, &cid), 1);
        // -5000000000 does not fit in 32 bits, which gives the 64-bit container a cell besides its
        // first.
        ASSERT_GT(stflargeint(p, -5000000000LL), 0);
    }
    void TearDown() override {
        tvg_free(program_group);
        Transfer::TearDown();
    }
    // Reads entry i of a size table, two bytes with the high byte first: the bytes 0, 72 give 72.
    static int u16(const unsigned char* t, int i) { return (t[2 * i] << 8) | t[2 * i + 1]; }

    uint32_t program_group = 0;
    grctx* p = nullptr;
};

TEST_F(Programs, SizesFollowThePeersVersion) {
    struct Case {
        int version;
        // Container sizes in bytes, in table order. From version 14 an expression cell grows from
        // 12 to 24 bytes (3 cells: 36 to 72) and a class cell from 4 to 8 (12 cells: 48 to 96);
        // the others stay the same.
        int sizes[8];
        int largest;
    };
    // Cells (+1): 3 expressions, 2 integers, 2 decimals, 4 units, 26 names, 12 classes, 2 class
    // identifiers, 2 64-bit values.
    const Case cases[] = {
        {6, {36, 8, 40, 8, 26, 48, 48, 0xEEEE}, 48},
        {13, {36, 8, 40, 8, 26, 48, 48, 16}, 48},
        {14, {72, 8, 40, 8, 26, 96, 48, 16}, 96},
        {19, {72, 8, 40, 8, 26, 96, 48, 16}, 96},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(setProtocolVersion(CLIENT, c.version), 0);
        unsigned char table[16];
        // The filler shows which entries were written: below version 7 only seven are, so the
        // eighth still reads 0xEEEE.
        std::memset(table, 0xEE, sizeof table);
        int largest = 0;
        ASSERT_EQ(getGrammarSize(p, table, &largest, CLIENT), 0);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(u16(table, i), c.sizes[i]) << c.version << " " << i;
        EXPECT_EQ(largest, c.largest) << c.version;
        EXPECT_EQ(nb_containers_gr(CLIENT), c.version < 7 ? 7 : 8);
    }
    EXPECT_EQ(nb_containers_gr(40), 8) << "an id without record";
}

TEST_F(Programs, ChannelWithoutRecordGetsTheCurrentReleaseCells) {
    unsigned char table[16];
    int largest = 0;
    // Channel 40 has no record and so no version to go by; the sizes are those expected for
    // version 14 and above.
    ASSERT_EQ(getGrammarSize(p, table, &largest, 40), 0);
    const int sizes[8] = {72, 8, 40, 8, 26, 96, 48, 16};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(u16(table, i), sizes[i]) << i;
    EXPECT_EQ(largest, 96);
}

TEST_F(Programs, EmptyContainerHasSizeZeroButCountsOneCellForTheLargest) {
    grctx* empty = nullptr;
    ASSERT_EQ(Grammar_new(&empty, nullptr, program_group), 0);
    ASSERT_EQ(setProtocolVersion(CLIENT, 19), 0);
    unsigned char table[16];
    int largest = 0;
    ASSERT_EQ(getGrammarSize(empty, table, &largest, CLIENT), 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(u16(table, i), 0);
    // The largest size is what callers use for their work buffer, so it stays above zero even when
    // no container has cells.
    EXPECT_EQ(largest, 24) << "one expression cell";
}

TEST_F(Programs, ContainerBeyond16BitsIsRefusedAndNothingSent) {
    ASSERT_EQ(setProtocolVersion(CLIENT, 19), 0);
    // 2734 * 24 = 65616, above the 65535 a 2-byte table entry can hold. Version 19 matters here:
    // with 12-byte cells the same program would take 32808 bytes and fit.
    for (int i = 0; i < 2731; ++i) ASSERT_GT(stfexp(p, 302, i, 0, 0, 0, 0), 0);  // 2734 x 24
    unsigned char table[16] = {};
    int largest = 0;
    raz_err();
    EXPECT_EQ(getGrammarSize(p, table, &largest, CLIENT), -26);
    EXPECT_NE(std::string(Errmes).find("src/divcom"), std::string::npos) << Errmes;
    EXPECT_TRUE(available(server_fd).empty());
}

TEST_F(Programs, ReleaseNCellsAreTheFieldsAtTwoBytes) {
    ASSERT_EQ(setProtocolVersion(CLIENT, 13), 0);
    unsigned char table[16];
    int largest = 0;
    ASSERT_EQ(getGrammarSize(p, table, &largest, CLIENT), 0);
    // The work area must hold the largest container as sent, so its size comes from getGrammarSize
    // for the same channel and version.
    std::vector<unsigned char> work(static_cast<size_t>(largest));
    ASSERT_EQ(sendGrammarElements(CLIENT, table, p, work.data()), 0);
    const Bytes sent = available(server_fd);
    // Cell 0 is twelve zero bytes, then each cell is six 2-byte fields, high byte first: 258 is 1,
    // 2, and 300 is 1, 0x2C. The fields are not in the argument order of stfexp: the 2 given next
    // to last for the second expression comes right after 302.
    const Bytes expressions = Bytes(12, 0) + bytes({1, 2, 0, 0, 0, 0, 0, 5, 1, 0x2C, 0, 0}) +
                              bytes({1, 0x2E, 0, 2, 0, 1, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(hex(Bytes(sent.begin(), sent.begin() + 36)), hex(expressions));
    // Classes: two 2-byte nodes; class identifiers: two 2-byte nodes padded to 24 bytes.
    const size_t classes = 36 + 8 + 40 + 8 + 26;
    // Class 11 starts at 11 * 4 = 44 bytes into its container and holds the name offset 21 and the
    // 5 from SetUp.
    EXPECT_EQ(hex(Bytes(sent.begin() + static_cast<long>(classes) + 44,
                        sent.begin() + static_cast<long>(classes) + 48)),
              hex(bytes({0, 21, 0, 5})));
    EXPECT_EQ(hex(Bytes(sent.begin() + static_cast<long>(classes) + 48 + 24,
                        sent.begin() + static_cast<long>(classes) + 48 + 48)),
              hex(bytes({0, 11, 0, 21}) + Bytes(20, 0)));
    // The total is 118 + 48 + 48 + 16 = 230 bytes, the sum of the eight table entries, so nothing
    // is sent between the containers.
    EXPECT_EQ(sent.size(), classes + 48 + 48 + 16);
}

// The server reads the cells in the form the client wrote for that channel: the current release
// once the version is negotiated, the older one below 14, and the older one on a server channel
// that never negotiated (version 0) talking to a client that settled on 6 at its initialisation.
TEST_F(Programs, ServerReadsWhatTheClientSends) {
    struct Versions {
        int client, server;
    };
    for (const Versions v : {Versions{19, 19}, Versions{13, 13}, Versions{6, 0}}) {
        SCOPED_TRACE(testing::Message() << "client " << v.client << " server " << v.server);
        ASSERT_EQ(setProtocolVersion(CLIENT, v.client), 0);
        ASSERT_EQ(setProtocolVersion(SERVER, v.server), 0);
        // Cleared because a version 6 client leaves the eighth entry unwritten; it must read as
        // size 0 so that the server expects no 64-bit values.
        unsigned char table[16] = {};
        int largest = 0;
        ASSERT_EQ(getGrammarSize(p, table, &largest, CLIENT), 0);
        std::vector<unsigned char> work(static_cast<size_t>(largest));
        ASSERT_EQ(sendGrammarElements(CLIENT, table, p, work.data()), 0);
        using namespace link_cells;
        // Taken from the server's version, since that side does the reading. Version 0 counts as
        // below 14 and matches the older cells a version 6 client writes.
        const char release = v.server < 14 ? 'N' : 'S';
        int counts[8];
        // Turns byte sizes back into cell counts. The three expressions are 72 / 24 in the current
        // form and 36 / 12 in the older one, so a wrong release letter would give a wrong count.
        for (int i = 0; i < 8; ++i) counts[i] = u16(table, i) / request_cell_size(i, release);
        grctx* q = nullptr;
        ASSERT_EQ(readGrammar(SERVER, &q, program_group, counts, largest), 0) << Errmes;
        tvltest::expect_same_cells(p, q, {&grctx::gr_exp, &grctx::gr_int, &grctx::gr_stu,
                                          &grctx::gr_ide, &grctx::gr_cla, &grctx::gr_cid});
        // Below version 7 the 64-bit values are not sent.
        if (v.client >= 7) tvltest::expect_same_cells(p, q, {&grctx::gr_i64});
        // Decimals are compared by value, and at index 1, because the -12.5 from SetUp sits behind
        // cell 0.
        EXPECT_EQ(dcbcmp(reinterpret_cast<s_dcb*>(q->gr_dcb.gc_data) + 1,
                         reinterpret_cast<s_dcb*>(p->gr_dcb.gc_data) + 1),
                  0);
        EXPECT_TRUE(available(server_fd).empty());
    }
}

}  // namespace
