/*
 * Drives the printer conversation from both sides: the test calls the printer functions and also
 * plays the peer at the far end of the channel. openPrinter chooses the channel from the
 * destination, records it in Icomid, sets the transfer mode in Impmio and sends the statement's
 * request; the sending and reading functions then work on that shared state, so a conversation
 * must be opened first. Replies are queued before the call that reads them, because there is one
 * thread and the call would otherwise wait. Cases of a broken transfer close the far end, which
 * turns missing bytes into an error. The later cases replace the client's channel with a printer
 * service on this machine.
 */
#include "ui/printer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <poll.h>
#include <sys/socket.h>

#include "comm/connect.h"
#include "comm/hostslot.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/version.h"
#include "interp/report.h"
#include "interp/systemstmt.h"
#include "server/security.h"
#include "store/toktab.h"
#include "support/case_name.h"
#include "support/channels.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "ui_channel.h"
#include "values/result.h"

namespace {

using namespace tvltest;

constexpr int CALLUI = STMT_CALLUI;
constexpr int REPORT = STMT_REPORT;
constexpr int SEND = STMT_SEND;
constexpr int RPTSTAT = STMT_RPTSTAT;
constexpr int RPTFILE = STMT_RPTFILE;

class Printer : public UiChannel {
protected:
    void SetUp() override {
        UiChannel::SetUp();
        // The refusal and trace messages quote a statement by its keyword, which recup_tok looks
        // up, so the token table is loaded before a case runs.
        ASSERT_GE(iniTokTab(), 0);
    }
    void TearDown() override {
        // The value gives back its memory while the base fixture is still up.
        value.releaseGroup();
        UiChannel::TearDown();
    }
    // The printer conversation runs over the client channel.
    void open_on_client(int code) {
        ASSERT_EQ(openPrinter("#", code), 0);
        ASSERT_EQ(Icomid, Tcomid);
        // Drops the opening request, so that a case sees just the bytes its own calls send.
        rest();
    }
    // The printer functions take a res_u. This is a view of the same object and not a copy, so
    // what they store can be checked through value.
    res_u* raw() { return reinterpret_cast<res_u*>(&value); }
    // Builds a data block: marker 0, the length in four bytes with the high byte first, then the
    // text. "ab" becomes 0, 0, 0, 0, 2, 'a', 'b'.
    static Bytes block(const std::string& s) {
        return bytes({0}) + be32(static_cast<uint32_t>(s.size())) + text_bytes(s);
    }
    tvl::result value{};
};

// The same five bytes as a block of empty text; it closes a stream in both directions.
const Bytes END_MARK = bytes({0, 0, 0, 0, 0});

// One statement with the request body it must send and the value it must leave in Impmio.
struct OpenCase {
    const char* name;
    int code;
    Bytes body;
    int mio;
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class PrinterRequests : public Printer, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(PrinterRequests, GoToTheClientOverItsChannel) {
    const OpenCase& c = GetParam();
    ASSERT_EQ(openPrinter("#", c.code), 0);
    EXPECT_EQ(Icomid, Tcomid);
    EXPECT_EQ(Impmio, c.mio);
    expect_sent(frame(0, c.body));
    // A conversation over the client channel stays open.
    EXPECT_EQ(closePrinters(0), 0);
    EXPECT_EQ(Icomid, Tcomid);
    EXPECT_EQ(rest(), Bytes{});
}

const Bytes STRINGS = bytes({0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0});

// Impmio is 1 for the statements that exchange buffered lines and 0 for those that send strings or
// fetch a report. The three report statements differ in their second byte and share the 14 bytes
// after it.
INSTANTIATE_TEST_SUITE_P(
    Operations, PrinterRequests,
    ::testing::Values(OpenCase{"Callui", CALLUI, bytes({18, 12}), 1},
                      OpenCase{"Askui", STMT_ASKUI, bytes({18, 13}), 1},
                      OpenCase{"Seldest", STMT_SELDEST, bytes({18, 6}), 1},
                      OpenCase{"Send", SEND, bytes({18, 5}), 0},
                      OpenCase{"Report", REPORT, bytes({18, 1}) + STRINGS, 0},
                      OpenCase{"Rptstat", RPTSTAT, bytes({18, 123}) + STRINGS, 0},
                      OpenCase{"Rptfile", RPTFILE, bytes({18, 124}) + STRINGS, 0}),
    case_name);

TEST_F(Printer, NoDestinationIsTheClient) {
    ASSERT_EQ(openPrinter(nullptr, CALLUI), 0);
    EXPECT_EQ(Icomid, Tcomid);
    expect_sent(frame(0, bytes({18, 12})));
}

TEST_F(Printer, UnknownStatementIsRefusedWithItsKeywordAndSendsNothing) {
    TempRoot root;
    const auto file = trace_into(root.path() / "trace.log", tvl::log::GENERAL);
    EXPECT_EQ(openPrinter("#", 36), -26);
    // recup_tok can return null, which a std::string cannot be built from, so an unknown keyword
    // becomes an empty text.
    const std::string name = recup_tok(3, 36) != nullptr ? recup_tok(3, 36) : "";
    EXPECT_EQ(std::string(Errmes), name);
    EXPECT_EQ(Icomid, 0);
    EXPECT_EQ(rest(), Bytes{});
    const std::string trace = trace_text(file);
    tvl::log::close();
    EXPECT_NE(trace.find("openPrinter(#," + name + ") failed with error -26"), std::string::npos)
        << trace;
}

TEST_F(Printer, LinesAreBufferedUpTo1023BytesWithTheirLineFeed) {
    open_on_client(CALLUI);
    // With its line feed a line takes 401 bytes. Two make 802 and stay in the buffer; a third
    // would make 1203, past the limit, so the first two leave as one block and the third waits for
    // imp_flush, which also sends the end mark.
    const std::string line(400, 'a');
    for (int i = 0; i < 2; ++i) EXPECT_EQ(sendBufferToPrinter(line.c_str()), 0);
    EXPECT_EQ(rest(), Bytes{});
    EXPECT_EQ(sendBufferToPrinter(line.c_str()), 0);
    expect_sent(block(line + "\n" + line + "\n"));
    EXPECT_EQ(rest(), Bytes{});
    EXPECT_EQ(imp_flush(), 0);
    expect_sent(block(line + "\n") + END_MARK);

    // This is the longest line accepted: 1023 characters, sent with the line feed as a block of
    // 1024 bytes. The line of 1024 characters that follows is left out of the stream, although the
    // call returns 0.
    const std::string longest(1023, 'b');
    EXPECT_EQ(sendBufferToPrinter(longest.c_str()), 0);
    EXPECT_EQ(sendBufferToPrinter(std::string(1024, 'c').c_str()), 0);
    EXPECT_EQ(imp_flush(), 0);
    expect_sent(block(longest + "\n") + END_MARK);
    EXPECT_EQ(rest(), Bytes{});
}

TEST_F(Printer, StringModeSendsEachLineAsAString) {
    open_on_client(SEND);
    value.type = TYP_CLBFILE;
    ASSERT_GE(value.allocateClob(16, "printer test"), 0);
    // The text has two characters but three bytes in UTF-8, and the length byte sent in front
    // counts bytes, hence 3. No line feed is added in this mode.
    ASSERT_GE(value.copyStringUtf("h\xc3\xa9"), 0);
    EXPECT_EQ(sendToPrinter(raw()), 0);
    expect_sent(bytes({3, 'h', 0xc3, 0xa9}));
    tvl::result number{};
    number.type = TYP_INTEGER;
    // A value that is not text sends nothing, and the call still returns 0.
    EXPECT_EQ(sendToPrinter(reinterpret_cast<res_u*>(&number)), 0);
    EXPECT_EQ(rest(), Bytes{});
}

TEST_F(Printer, HeaderLinesThenRepliesUpToAnEmptyLine) {
    use_version(7);
    open_on_client(CALLUI);
    // The empty line after "second" is what ends the reply. It has to be queued now, since
    // sendHeaderToPrinter reads the replies before it returns.
    answer(block("OK\nsecond\n\n"));
    EXPECT_EQ(sendHeaderToPrinter(), 0);
    char v[64];
    version(v, sizeof v, 3);
    // The literals are split after \x01 on purpose: a hexadecimal escape takes every hex digit
    // that follows, so "\x017" would be one character. The Protocol line ends in the channel's
    // version, 150007 for version 7.
    const std::string lines = std::string("UIAction=\x01SetTechnoVers\n") + "Id=\x01" "7\n" +
                              "Protocol=\x01" "150007\n" + "Version=\x01" + v + "\n";
    expect_sent(block(lines) + END_MARK);
    EXPECT_EQ(rest(), Bytes{});
}

TEST_F(Printer, HeaderReplyWithoutItsEmptyLineEndsInAnError) {
    open_on_client(CALLUI);
    answer(block("one\ntwo"));
    close(client);
    // Both names hold the descriptor just closed, so both are reset and later code cannot close or
    // use that number again.
    client = server_fd = -1;
    EXPECT_LT(sendHeaderToPrinter(), 0);
}

TEST_F(Printer, HeaderReplyLongLinesAreCutAndCounted) {
    open_on_client(CALLUI);
    // 300 characters read as a line of 256 and one of 44, then the empty line.
    answer(block(std::string(300, 'x') + "\n") + block("\n"));
    EXPECT_EQ(sendHeaderToPrinter(), 0);
}

TEST_F(Printer, LinesReadFromTheByteStream) {
    open_on_client(CALLUI);
    // The end of a block does not end a line: "cd" and "e" arrive in two blocks and are read as
    // "cde". The result is the length without the line feed.
    answer(block("ab\ncd") + block("e\n"));
    char line[16];
    EXPECT_EQ(imp_uget(line, sizeof line), 2);
    EXPECT_STREQ(line, "ab");
    EXPECT_EQ(imp_uget(line, sizeof line), 3);
    EXPECT_STREQ(line, "cde");
    // The client's end: a block of 0 bytes.
    answer(END_MARK);
    EXPECT_EQ(imp_uget(line, sizeof line), 0);
}

TEST_F(Printer, StatusMarkerEndsTheReplyWithoutReusingOldBytes) {
    open_on_client(CALLUI);
    // A data acknowledgement whose marker byte is not 0 carries a status, no bytes.
    answer(block("secret\n") + bytes({0x05}) + block("Z\n"));
    char line[16];
    EXPECT_EQ(imp_uget(line, sizeof line), 6);
    EXPECT_STREQ(line, "secret");
    // The buffer must come back empty, because a caller who looked at it after the error would
    // otherwise find "secret" again.
    ASSERT_EQ(imp_uget(line, sizeof line), -26) << line;
    EXPECT_STREQ(line, "");
    EXPECT_NE(std::string(Errmes).find("imp_uget"), std::string::npos) << Errmes;
    raz_err();
    // The marker byte alone was consumed by the failed call, so after the error is cleared the
    // reading resumes at the next block.
    EXPECT_EQ(imp_uget(line, sizeof line), 1);
    EXPECT_STREQ(line, "Z");
}

TEST_F(Printer, StatusMarkerInsideALineEndsItWithTheError) {
    open_on_client(CALLUI);
    // "ab" has no line feed yet when the marker arrives. The part already gathered is discarded,
    // and the caller gets the error with an empty line.
    answer(block("ab") + bytes({0x05}));
    // Nothing more comes: a read past the marker fails instead of waiting.
    close(client);
    client = server_fd = -1;
    char line[16];
    EXPECT_EQ(imp_uget(line, sizeof line), -26) << line;
    EXPECT_STREQ(line, "");
}

TEST_F(Printer, StatusWordIsUnsigned) {
    open_on_client(SEND);
    // The two bytes are 0xFFFE, high byte first. As an unsigned word that is 65534; a signed
    // reading would give -2.
    answer(bytes({0xFF, 0xFE}));
    EXPECT_EQ(rep_imp(raw()), 0);
    EXPECT_EQ(value.type, TYP_INTEGER);
    EXPECT_EQ(value.int_val, 65534);
}

TEST_F(Printer, StatusReadFailureIsReturnedAndTheValueKept) {
    open_on_client(SEND);
    value.type = TYP_INTEGER;
    value.int_val = 7;
    // Only half of the two-byte status arrives before the channel ends. The value must be stored
    // after a complete read, so the earlier 7 stays.
    answer(bytes({0xFF}));
    close(client);
    client = server_fd = -1;
    EXPECT_LT(rep_imp(raw()), 0);
    EXPECT_EQ(value.int_val, 7);
}

TEST_F(Printer, AskedValueThenStatusAndText) {
    use_version(6);
    open_on_client(STMT_ASKUI);
    value.type = TYP_INTEGER;
    // The asked value comes first, with 9 as its last byte, followed by a second part ending in
    // "abc". The extra 0x55 belongs to neither: reading it next proves that imp_rask took both
    // parts and nothing more.
    answer(bytes({46, 0, 0, 0, 0, 9}) + bytes({1, 0, 3, 'a', 'b', 'c'}) + bytes({0x55}));
    EXPECT_EQ(imp_rask(raw()), 3);
    EXPECT_EQ(value.int_val, 9);
    // What follows is read in step.
    EXPECT_EQ(rest(), Bytes{});
    unsigned char next = 0;
    EXPECT_EQ(rc_ack(Tcomid, &next), 0);
    EXPECT_EQ(next, 0x55);
}

struct ChunkCase {
    const char* name;
    Bytes wire;
    std::string text;
};
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

class Chunks : public Printer, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(Chunks, AppendUntilTheEnd) {
    const ChunkCase& c = GetParam();
    open_on_client(RPTSTAT);
    answer(c.wire + bytes({0x55}));
    const uint32_t group = tvg_get(nullptr, nullptr, 0, "chunks test");
    EXPECT_EQ(imp_lob(group, 1, raw()), 0);
    // The group is freed before the text is examined, so the result must not depend on memory in
    // that group.
    tvg_free(group);
    EXPECT_EQ(value.type, TYP_CLBFILE);
    EXPECT_EQ(value.toString(), c.text);
    unsigned char next = 0;
    EXPECT_EQ(rc_ack(Tcomid, &next), 0);
    EXPECT_EQ(next, 0x55);
}

// A chunk is a four-byte length and its bytes, and a length of 0 ends the text. A length with its
// top bit set ends it as well, with no data read. The last case splits the two UTF-8 bytes of one
// character over two chunks; they must be joined without converting each chunk separately.
INSTANTIATE_TEST_SUITE_P(
    Lengths, Chunks,
    ::testing::Values(
        ChunkCase{"FiveThreeZero", be32(5) + text_bytes("hello") + be32(3) + text_bytes("abc") + be32(0), "helloabc"},
        ChunkCase{"TopBitEndsAtOnce", be32(0x80000000u), ""},
        ChunkCase{"CharacterAcrossChunks", be32(1) + bytes({0xC3}) + be32(1) + bytes({0xA9}) + be32(0), "\xc3\xa9"}),
    case_name);

TEST_F(Printer, ChunkCutShortIsAnError) {
    open_on_client(RPTSTAT);
    // Ten bytes are announced and three sent, so closing the channel leaves the chunk incomplete.
    answer(be32(10) + text_bytes("abc"));
    close(client);
    client = server_fd = -1;
    const uint32_t group = tvg_get(nullptr, nullptr, 0, "chunks test");
    EXPECT_LT(imp_lob(group, 1, raw()), 0);
    tvg_free(group);
}

// A transfer cut short in a chunk's length: one whole chunk, two bytes of the next length, then
// the end of the channel.
class ChunkLengthCutShort : public Printer, public ::testing::WithParamInterface<int> {};

TEST_P(ChunkLengthCutShort, IsAnError) {
    const int kind = GetParam();
    TempRoot root;
    // The file layer's path check is not what this case is about.
    IsWhitelistDisabled = true;
    // Kind 1 collects the chunks in the value and kind 2 writes them to a file, so the
    // conversation is opened with the matching statement.
    open_on_client(kind == 1 ? RPTSTAT : RPTFILE);
    const std::string path = (root.tmp() / "report.txt").string();
    value.type = TYP_CLBFILE;
    ASSERT_GE(value.allocateClob(300, "printer test"), 0);
    // For kind 1 the value holds an earlier text, which must survive the failure. For kind 2 it
    // holds the path of the file to write.
    ASSERT_GE(value.copyStringUtf(kind == 1 ? "before" : path), 0);
    // One complete chunk comes first, so the failure happens when data has already been received.
    // The two zero bytes are half of a length and must not be taken for the length 0 that ends a
    // transfer.
    answer(be32(5) + text_bytes("hello") + bytes({0, 0}));
    close(client);
    client = server_fd = -1;
    const uint32_t group = tvg_get(nullptr, nullptr, 0, "chunks test");
    EXPECT_LT(imp_lob(group, kind, raw()), 0) << "a transfer cut short is not done";
    tvg_free(group);
    EXPECT_NE(Errtvl, 0);
    if (kind == 1) {
        EXPECT_EQ(value.toString(), "before") << "the value is not half-filled";
    }
    // The flag is global, so it is set back for the cases that follow.
    IsWhitelistDisabled = false;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChunkLengthCutShort, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::string(i.param == 1 ? "Text" : "File");
                         });

TEST_F(Printer, ReportStatusBySize) {
    open_on_client(RPTSTAT);
    // For this statement the status is a signed two-byte word: 0xFFFD is -3. The report text
    // follows it as chunks.
    answer(bytes({0xFF, 0xFD}) + be32(2) + text_bytes("ok") + be32(0));
    int status = 0;
    EXPECT_EQ(imp_repstat(RPTSTAT, &status, raw()), 0);
    EXPECT_EQ(status, -3);
    EXPECT_EQ(value.toString(), "ok");
    // REPORT has no status reply, so imp_repstat refuses it. Nothing is queued at this point, so
    // the refusal must come before a read.
    EXPECT_EQ(imp_repstat(REPORT, &status, raw()), -26);
    EXPECT_STREQ(Errmes, "imp_repstat");
}

TEST_F(Printer, ReportFileIsWrittenWithItsChunks) {
    TempRoot root;
    // The file layer's path check is not what this case is about.
    IsWhitelistDisabled = true;
    open_on_client(RPTFILE);
    const std::string path = (root.tmp() / "report.txt").string();
    value.type = TYP_CLBFILE;
    ASSERT_GE(value.allocateClob(300, "printer test"), 0);
    ASSERT_GE(value.copyStringUtf(path), 0);
    // Here the status takes four bytes. The value 0x00010002 needs more than 16 bits, so a
    // two-byte read would lose part of it and leave the chunks out of step.
    answer(be32(0x00010002) + be32(4) + text_bytes("line") + be32(2) + text_bytes("s\n") + be32(0));
    int status = 0;
    EXPECT_EQ(imp_repstat(RPTFILE, &status, raw()), 0) << Errmes;
    EXPECT_EQ(status, 0x00010002);
    EXPECT_EQ(read_file(path), "lines\n");
    IsWhitelistDisabled = false;
}

}  // namespace

namespace {

// A printer service channel that already exists for this machine (one end held by the test):
// the conversation is opened on it with the printer probe and the header, the header's replies
// read as a byte stream, then the statement's request; closing it ends and frees the channel.
class ServicePrinter : public Printer {
protected:
    void SetUp() override {
        Printer::SetUp();
        open_printer_service(&id, &service);
    }
    void TearDown() override {
        // The program's channels are closed first, then the end held by the test, if it was
        // opened.
        close_all_channels();
        if (service >= 0) close(service);
        Printer::TearDown();
    }
    int id = 0;
    int service = -1;
};

TEST_F(ServicePrinter, ProbeHeaderThenRequestAndCloseEndsTheChannel) {
    char v[64];
    version(v, sizeof v, 3);
    const std::string lines = std::string("UIAction=\x01SetTechnoVers\n") + "Id=\x01" "7\n" +
                              "Protocol=\x01" "150002\n" + "Version=\x01" + v + "\n";
    // The reply to the header is one line and the empty line that ends it. It must be waiting
    // already, since openPrinter reads it before sending the statement's request.
    ASSERT_TRUE(put(service, block("ready\n\n")));
    ASSERT_EQ(openPrinter("", SEND), 0) << Errmes;
    EXPECT_EQ(Icomid, id);
    EXPECT_EQ(Impmio, 0) << "the statement's mode once the header is sent";
    // The order matters: the probe, the header with its end mark, and only then the request for
    // SEND. The probe has the same bytes as a CALLUI request, which is why the mode has to be set
    // again afterwards.
    const Bytes expected = frame(0, bytes({18, 12})) + block(lines) + END_MARK + frame(0, bytes({18, 5}));
    EXPECT_EQ(hex(read_exact(service, expected.size())), hex(expected));
    EXPECT_EQ(rest(), Bytes{}) << "nothing goes to the client";

    EXPECT_EQ(closePrinters(0), 0);
    // The closing frame is a three-byte head and the three bytes 18, 2, 0.
    EXPECT_EQ(hex(read_exact(service, 6)), hex(frame(0, bytes({18, 2, 0}))));
    EXPECT_EQ(Icomid, 0);
    EXPECT_EQ(Com[id], nullptr);
    // The service sees the end of its channel.
    pollfd p{service, POLLIN, 0};
    // The ten-second limit makes a channel that was left open fail the case instead of blocking
    // it. The read that follows returns 0, which is the end of the stream.
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    char c = 0;
    EXPECT_EQ(read(service, &c, 1), 0);
}

TEST_F(ServicePrinter, NewConversationClosesTheServiceChannelFirst) {
    // A lone empty line is a complete reply to the header.
    ASSERT_TRUE(put(service, block("\n")));
    ASSERT_EQ(openPrinter("", SEND), 0) << Errmes;
    ASSERT_EQ(Icomid, id);
    // Unlike the client's channel, a service channel belongs to its conversation, so opening the
    // next one must free it, and the new request goes to the client.
    ASSERT_EQ(openPrinter("#", CALLUI), 0);
    EXPECT_EQ(Icomid, Tcomid);
    EXPECT_EQ(Com[id], nullptr);
    expect_sent(frame(0, bytes({18, 12})));
}

// A printer on this machine: the real launcher, started over two pipes in direct mode, refuses
// the printer service with its error record, so no printer channel opens; the failure is traced
// and returned, and nothing reaches the client.
TEST_F(Printer, PrinterOnThisMachineWithoutItsServiceFails) {
    TempRoot root;
    ASSERT_EQ(start_channels(), 0);
    // The text is copied because setenv may invalidate the pointer that getenv returned.
    const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // The launcher is looked up through PATH, so PATH points to the built programs while
    // openPrinter runs and is restored before the checks.
    setenv("PATH", TVL_BIN_DIR, 1);
    const auto file = trace_into(root.path() / "trace.log", tvl::log::GENERAL);
    const int st = openPrinter("", CALLUI);
    const std::string trace = trace_text(file);
    tvl::log::close();
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_LT(st, 0);
    EXPECT_NE(trace.find("openPrinter(," + std::string(recup_tok(3, CALLUI)) +
                         ") failed with error " + std::to_string(st)),
              std::string::npos)
        << trace;
    EXPECT_EQ(rest(), Bytes{}) << "nothing goes to the client";
    // The launcher refuses the printer service with its error record: code 2 naming "lp".
    EXPECT_NE(trace.find("serverGetPid error:2 message:'lp'"), std::string::npos) << trace;
    EXPECT_STREQ(get_last_errmes(), "lp");
    EXPECT_EQ(Icomid, 0) << "no printer channel stays open";
    // Closing with no conversation open must be harmless and leave Icomid at 0.
    closePrinters(0);
    EXPECT_EQ(Icomid, 0);
    close_all_channels();
}

}  // namespace
