// Sequential channels: text reads split into fields and records by the channel's separators and
// character set, text writes in each character set, opening modes and positioning.
#include "tables/seqio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/channel.h"
#include "comm/connect.h"
#include "comm/hostslot.h"
#include "comm/slot.h"
#include "comm/sysvar.h"
#include "eval/infofn.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "server/security.h"
#include "support/case_name.h"
#include "support/channels.h"
#include "support/handle_cases.h"
#include "support/tmpdir.h"
#include "values/varstr.h"

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
}

class SeqChannels : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ini_malloc(16384), 0);
        selad(nullptr);
        ini_nul();
        ASSERT_EQ(ini_tvf(8), 0);
        ASSERT_EQ(ini_io(), 0);
        IsWhitelistDisabled = true;
        std::memset(Vtvfsep, 0, sizeof Vtvfsep);
        std::memset(Vadrsep, 0, sizeof Vadrsep);
        Vadrsep[0] = '\n';
        Asctyp = 0;
        raz_err();
    }
    void TearDown() override {
        for (int n = 1; n <= IO_CHANNELS; ++n) {
            if (Io_tbl[n] == nullptr) continue;
            Io_tbl[n]->conn_id = 0;
            cl_ion(n);
        }
        raz_err();
    }

    fs::path file(const std::string& name, const std::string& content) {
        const fs::path p = root.path() / name;
        write_file(p, content);
        return p;
    }

    // One field read: the status, the text and the end-of-record flag.
    struct Field {
        int rc;
        std::u16string text;
        int end;
        bool operator==(const Field&) const = default;
        friend void PrintTo(const Field& f, std::ostream* os) {
            *os << "{" << f.rc << ", \"" << std::string(f.text.begin(), f.text.end()) << "\", "
                << f.end << "}";
        }
    };

    static Field read(const char* name, int max, int keep = 0, int quoted = 0) {
        io_held channel{name};
        return read(&channel, max, keep, quoted);
    }
    static Field read(io_held* channel, int max, int keep = 0, int quoted = 0, uint32_t room = 1) {
        uint32_t group = 0;
        std::vector<char16_t> inline_units(room);
        varstu text{inline_units.data(), 0, room, &group};
        int end = 0;
        const int rc = rd_ioa(channel, &text, max, &end, keep, quoted);
        Field f{rc, std::u16string(text.items, text.length), end};
        if (group != 0) tvg_free(group);
        return f;
    }

    tvltest::TempRoot root;
};

struct ReadCase {
    const char* name;
    std::string content;
    int charset;            // own character set, -1 for the default (0)
    const char16_t* fs;     // own field separator, null for the default (none)
    const char16_t* rs;     // own record separator, null for the default (line feed)
    int max;
    int quoted;
    std::vector<std::pair<int, std::pair<std::u16string, int>>> fields;  // rc, text, end flag
    const char* message;    // the error text of the last read, when it fails
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class SeqRead : public SeqChannels, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SeqRead, FieldsAndRecords) {
    const ReadCase& c = GetParam();
    const fs::path p = file("in.txt", c.content);
    ASSERT_EQ(op_iof(p.c_str(), 0, "IN", 0, 1, 0), 0);
    const std::u16string charset(1, static_cast<char16_t>(c.charset));
    if (c.charset >= 0) {
        ASSERT_EQ(st_iom(93, "IN", charset.c_str()), 0);
    }
    if (c.fs != nullptr) {
        ASSERT_EQ(st_iom(94, "IN", c.fs), 0);
    }
    if (c.rs != nullptr) {
        ASSERT_EQ(st_iom(95, "IN", c.rs), 0);
    }
    for (size_t i = 0; i < c.fields.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& want = c.fields[i];
        const Field got = read("IN", c.max, 0, c.quoted);
        EXPECT_EQ(got.rc, want.first);
        if (want.first >= 0) {
            EXPECT_EQ(got.text, want.second.first);
            EXPECT_EQ(got.end, want.second.second);
        }
    }
    if (c.message != nullptr) {
        EXPECT_STREQ(get_last_errmes(), c.message);
    }
}

// Text reads take runs of plain bytes out of what the stream has read ahead (4096 bytes at a
// time from a file: the first refill holds the file's bytes up to offset 4095); these build
// texts whose separators fall at the last byte held, or whose fields cross a refill.
std::string a_run(size_t n) { return std::string(n, 'a'); }
std::u16string a_units(size_t n) { return std::u16string(n, u'a'); }

// Records "w<i>;<i % 100>" enough for several refills, read field by field.
ReadCase many_records() {
    ReadCase c{"ManyRecordsAcrossRefills", "", -1, u";", nullptr, 80, 0, {}, nullptr};
    for (int i = 0; i < 3000; ++i) {
        const std::string w = "w" + std::to_string(i), v = std::to_string(i % 100);
        c.content += w + ";" + v + "\n";
        c.fields.push_back({1, {std::u16string(w.begin(), w.end()), 0}});
        c.fields.push_back({1, {std::u16string(v.begin(), v.end()), 1}});
    }
    c.fields.push_back({0, {u"", 0}});
    return c;
}

const ReadCase READS[] = {
    {"MarkSkippedWithSet0", "\xEF\xBB\xBF" "ab\n", -1, nullptr, nullptr, 80, 0,
     {{1, {u"ab", 1}}, {0, {u"", 0}}}, nullptr},
    {"FieldSeparatorThenRecord", "a;b\n", -1, u";", nullptr, 80, 0,
     {{1, {u"a", 0}}, {1, {u"b", 1}}}, nullptr},
    {"QuotedKeepsCommaInsideQuotes", "x,\"1,2\"\n", -1, nullptr, nullptr, 80, 1,
     {{1, {u"x", 0}}, {1, {u"\"1,2\"", 1}}}, nullptr},
    {"FourByteCharacterRefused", "\xF0\x9F\x98\x80\n", -1, nullptr, nullptr, 80, 0,
     {{-50, {u"", 0}}}, "Invalid buffer:\xF0\x9F\x98\x80"},
    {"MaximumWithoutFieldSeparator", "abcdefg\n", -1, nullptr, nullptr, 5, 0,
     {{1, {u"abcde", 0}}, {1, {u"fg", 1}}}, nullptr},
    {"MaximumWithSeparatorDropsTheRest", "abcdefg;h\n", -1, u";", nullptr, 5, 0,
     {{1, {u"abcde", 0}}, {1, {u"h", 1}}}, nullptr},
    {"TwoCharacterRecordSeparatorKeepsALoneFirst", "a\rb\r\nc\n", -1, nullptr, u"\r\n", 80, 0,
     {{1, {u"a\rb", 1}}, {0, {u"c\n", 0}}}, nullptr},
    // The byte after a lone first character is data, even when it is the field separator.
    {"TwoCharacterRecordSeparatorKeepsTheByteAfterALoneFirstAsData", "a\r;b\r\nc;d\r\n", -1,
     u";", u"\r\n", 80, 0, {{1, {u"a\r;b", 1}}, {1, {u"c", 0}}, {1, {u"d", 1}}}, nullptr},
    {"ALoneFirstAtTheMaximumLeavesTheNextByteToTheNextRead", "ab\rcd\r\n", -1, nullptr, u"\r\n",
     3, 0, {{1, {u"ab\r", 0}}, {1, {u"cd", 1}}}, nullptr},
    {"TwoAndThreeByteUtf8", "\xC3\xA9\xE2\x82\xAC\n", -1, nullptr, nullptr, 80, 0,
     {{1, {u"\u00e9\u20ac", 1}}}, nullptr},
    {"Set50OneCharacterPerByte", "\xE9\xC3\n", 50, nullptr, nullptr, 80, 0,
     {{1, {u"\u00e9\u00c3", 1}}}, nullptr},
    {"Set1DoesNotSkipTheMark", "\xEF\xBB\xBF" "a\n", 1, nullptr, nullptr, 80, 0,
     {{1, {u"\ufeffa", 1}}}, nullptr},
    {"Set122RefusedWithTheChannelName", "ab\n", 122, nullptr, nullptr, 80, 0,
     {{-50, {u"", 0}}}, "IN"},
    {"SpaceSeparatorSkipsLeadingSpaces", "   a  b\n", -1, u" ", nullptr, 80, 0,
     {{1, {u"a", 0}}, {1, {u"b", 1}}}, nullptr},
    {"EndOfFileInTheMiddle", "abc", -1, nullptr, nullptr, 80, 0,
     {{0, {u"abc", 0}}}, nullptr},
    many_records(),
    {"FieldSeparatorAsTheLastByteHeld", a_run(4095) + ";b\n", -1, u";", nullptr, 5000, 0,
     {{1, {a_units(4095), 0}}, {1, {u"b", 1}}}, nullptr},
    {"RecordEndAsTheLastByteHeld", a_run(4095) + "\nb\n", -1, nullptr, nullptr, 5000, 0,
     {{1, {a_units(4095), 1}}, {1, {u"b", 1}}}, nullptr},
    {"CrLfSplitByARefill", a_run(4095) + "\r\nb\r\n", -1, nullptr, u"\r\n", 5000, 0,
     {{1, {a_units(4095), 1}}, {1, {u"b", 1}}}, nullptr},
    {"ALoneCrAsTheLastByteHeld", a_run(4095) + "\rb\r\n", -1, nullptr, u"\r\n", 5000, 0,
     {{1, {a_units(4095) + u"\rb", 1}}}, nullptr},
    {"FieldPastTheMaximumAcrossARefillDropsTheRest", a_run(4090) + "bcdefghij;k\n", -1, u";",
     nullptr, 4093, 0, {{1, {a_units(4090) + u"bcd", 0}}, {1, {u"k", 1}}}, nullptr},
    {"FixedFieldsAcrossARefill", a_run(4090) + "bcdefghij\n", -1, nullptr, nullptr, 4093, 0,
     {{1, {a_units(4090) + u"bcd", 0}}, {1, {u"efghij", 1}}}, nullptr},
    {"FixedFieldsOfAShortRun", "abcdefgh\n", -1, nullptr, nullptr, 3, 0,
     {{1, {u"abc", 0}}, {1, {u"def", 0}}, {1, {u"gh", 1}}}, nullptr},
    {"Utf8BetweenPlainRuns", "ab\xC3\xA9" "cd;\xE2\x82\xAC" "x\n", -1, u";", nullptr, 80, 0,
     {{1, {u"ab\u00e9cd", 0}}, {1, {u"\u20acx", 1}}}, nullptr},
    {"Set50HighBytesInsideRuns", "a\xE9z;b\xFF\n", 50, u";", nullptr, 80, 0,
     {{1, {u"a\u00e9z", 0}}, {1, {u"b\u00ff", 1}}}, nullptr},
    {"QuotedRunsAroundQuotes", "ab,\"c,d\"e,f\n", -1, nullptr, nullptr, 80, 1,
     {{1, {u"ab", 0}}, {1, {u"\"c,d\"e", 0}}, {1, {u"f", 1}}}, nullptr},
    {"SpaceSeparatorAfterARun", "ab c  d\n", -1, u" ", nullptr, 80, 0,
     {{1, {u"ab", 0}}, {1, {u"c", 0}}, {1, {u"d", 1}}}, nullptr},
    // A zero byte ends the text the field holds; the bytes after it up to the separator go.
    {"AZeroByteEndsTheText", std::string("ab\0cd;e\n", 8), -1, u";", nullptr, 80, 0,
     {{1, {u"ab", 0}}, {1, {u"e", 1}}}, nullptr},
    {"AZeroUnitDecodedEndsTheText", "ab\xC0\x80" "cd;e\n", -1, u";", nullptr, 80, 0,
     {{1, {u"ab", 0}}, {1, {u"e", 1}}}, nullptr},
    {"AZeroByteAfterALoneCr", std::string("ab\r\0cd\r\ne\r\n", 12), -1, nullptr, u"\r\n", 80,
     0, {{1, {u"ab\r", 1}}, {1, {u"e", 1}}}, nullptr},
    {"AZeroByteInAFixedField", std::string("ab\0cdefg\n", 9), -1, nullptr, nullptr, 5, 0,
     {{1, {u"ab", 0}}, {1, {u"efg", 1}}}, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, SeqRead, ::testing::ValuesIn(READS), tvltest::CaseName{});

TEST_F(SeqChannels, UnknownChannelIsError24WithItsName) {
    EXPECT_EQ(read("NOPE", 10).rc, -24);
    EXPECT_STREQ(get_last_errmes(), "NOPE");
}

// Opens the channel for reading on a new file of the text in dir.
int open_text(const fs::path& dir, const char* name, const char* text, const char* channel) {
    write_file(dir / name, text);
    return op_iof((dir / name).c_str(), 0, channel, 0, 1, 0);
}

// A channel held for the fields of one statement while channels are opened and closed between
// two reads: each read reaches the channel of that name, or is error 24 naming it.
TEST_F(SeqChannels, AHeldChannelIsTheOneOfItsNameAtEveryRead) {
    struct row {
        const char* name;
        void (*between)(const fs::path& dir);
        Field second;
        const char* error;
    } rows[] = {
        {"nothing", [](const fs::path&) {}, {1, u"a2", 1}, ""},
        {"closed", [](const fs::path&) { ASSERT_EQ(cl_ioa("A"), 1); }, {-24, u"", 0}, "A"},
        {"closed_then_another_opened",
         [](const fs::path& dir) {
             ASSERT_EQ(cl_ioa("A"), 1);
             ASSERT_EQ(open_text(dir, "b.txt", "b1;b2\n", "B"), 0);
         },
         {-24, u"", 0}, "A"},
        {"opened_again_on_another_file",
         [](const fs::path& dir) {
             ASSERT_EQ(cl_ioa("A"), 1);
             ASSERT_EQ(open_text(dir, "c.txt", "c1;c2\n", "A"), 0);
         },
         {1, u"c1", 0}, ""},
        {"another_opened_and_closed",
         [](const fs::path& dir) {
             ASSERT_EQ(open_text(dir, "b.txt", "b1\n", "B"), 0);
             ASSERT_EQ(cl_ioa("B"), 1);
         },
         {1, u"a2", 1}, ""},
    };
    Vtvfsep[0] = ';';
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        raz_err();
        ASSERT_EQ(op_iof(file("a.txt", "a1;a2\n").c_str(), 0, "A", 0, 1, 0), 0);
        io_held held{"A"};
        EXPECT_EQ(read(&held, 10), (Field{1, u"a1", 0}));
        r.between(root.path());
        EXPECT_EQ(read(&held, 10), r.second);
        EXPECT_STREQ(get_last_errmes(), r.error);
        cl_ioa("A");
        cl_ioa("B");
    }
}

TEST_F(SeqChannels, PositionsExcludeTheMarkAfterTextUse) {
    const fs::path p = file("bom.txt", "\xEF\xBB\xBF" "ab;cd\n");
    ASSERT_EQ(op_iof(p.c_str(), 0, "IN", 0, 1, 0), 0);
    ASSERT_EQ(st_iom(94, "IN", u";"), 0);
    EXPECT_EQ(read("IN", 80), (Field{1, u"ab", 0}));
    EXPECT_EQ(infion(gt_ioa("IN"), 1), 3);  // "ab;" read, the mark not counted
    ASSERT_EQ(sk_ioa("IN", 0, 0), 0);
    EXPECT_EQ(infion(gt_ioa("IN"), 1), 0);
    EXPECT_EQ(read("IN", 80), (Field{1, u"ab", 0}));
    EXPECT_EQ(read("IN", 80), (Field{1, u"cd", 1}));
}

struct WriteCase {
    const char* name;
    int charset;
    std::string bytes;
};

class SeqWrite : public SeqChannels, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(SeqWrite, EAcuteInEachCharacterSet) {
    const WriteCase& c = GetParam();
    const fs::path p = root.path() / "out.txt";
    ASSERT_EQ(op_iof(p.c_str(), 0, "OUT", 0, 2, 0), 0);
    ASSERT_EQ(st_iom(93, "OUT", std::u16string(1, char16_t(c.charset)).c_str()), 0);
    ASSERT_EQ(wr_ioa("OUT", u"\u00e9", 0), 0);
    ASSERT_EQ(cl_ioa("OUT"), 1);
    EXPECT_EQ(tvltest::read_file(p), c.bytes);
}

const WriteCase WRITES[] = {
    {"Set1WritesTheMarkFirst", 1, "\xEF\xBB\xBF\xC3\xA9"},
    {"Set10NumericReference", 10, "&#233;"},
    {"Set50LowByte", 50, "\xE9"},
    {"Set0Utf8WithoutMark", 0, "\xC3\xA9"},
    {"Set122BigEndianUnits", 122, std::string("\x00\xE9", 2)},
};

INSTANTIATE_TEST_SUITE_P(Cases, SeqWrite, ::testing::ValuesIn(WRITES), tvltest::CaseName{});

TEST_F(SeqChannels, SeparatorsAndStoredTextWrite) {
    const fs::path p = root.path() / "out.txt";
    ASSERT_EQ(op_iof(p.c_str(), 0, "OUT", 0, 2, 0), 0);
    ASSERT_EQ(st_iom(94, "OUT", u";"), 0);
    const unsigned char stored[] = {0x00, 'A', 0x00, 0xE9, 0, 0};
    char16_t units[3];
    std::memcpy(units, stored, sizeof units);
    ASSERT_EQ(wr_ioa("OUT", units, 1), 0);
    ASSERT_EQ(ef_ioa("OUT"), 0);
    ASSERT_EQ(wr_ioa("OUT", u"b", 0), 0);
    ASSERT_EQ(er_ioa("OUT"), 0);
    ASSERT_EQ(cl_ioa("OUT"), 1);
    EXPECT_EQ(tvltest::read_file(p), "A\xC3\xA9;b\n");
}

TEST_F(SeqChannels, StandardStreamsOpenWithError57AndCannotBePositioned) {
    ASSERT_EQ(op_iof("*", 3, "STD", 0, 1, 0), 0);
    EXPECT_EQ(get_last_errtvl(), 57);
    const int n = gt_ioa("STD");
    ASSERT_GT(n, 0);
    EXPECT_EQ(infion(n, 2), 0);
    raz_err();
    EXPECT_EQ(sk_ioa("STD", 4, 0), -57);
    EXPECT_STREQ(get_last_errmes(), "src/files:333.sk_ioa");
}

// Standard input that cannot be read (here a directory) gives the system error as the engine's,
// to the text and the binary reads alike.
TEST_F(SeqChannels, AFailedReadOfStandardInputIsTheMappedSystemError) {
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    const int directory = open(root.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    ASSERT_EQ(dup2(directory, 0), 0);
    close(directory);
    ASSERT_EQ(op_iof("*", 0, "STD", 0, 1, 0), 0);
    const Field text = read("STD", 80);
    const std::string text_detail = get_last_errmes();
    raz_err();
    char bytes[4] = {};
    const int binary = lb_ioa("STD", bytes, sizeof bytes);
    const std::string binary_detail = get_last_errmes();
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(text.rc, -27);  // EISDIR
    EXPECT_EQ(text_detail, "src/files:687.lc_ion");
    EXPECT_EQ(binary, -27);
    EXPECT_EQ(binary_detail, "STD");
}

// Makes the engine-server communication over a pipe pair (as the direct launcher makes it):
// the peer reads to_peer[0] and writes from_peer[1].
void pipe_pair_link(int to_peer[2], int from_peer[2]) {
    ASSERT_EQ(tvltest::start_channels(), 0);
    ASSERT_EQ(pipe2(to_peer, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(from_peer, O_CLOEXEC), 0);
    const int slot = getHostSlot("");
    ASSERT_GE(slot, 0);
    int id = 0;
    ASSERT_EQ(comSlot(SERVICE_ENGINE, slot, &id), 0);
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "link");
    s_abv key;
    comabv(SERVICE_ENGINE, slot, &key);
    ASSERT_EQ(i_tcom(id, &key, group, COM_PIPE, to_peer[1], from_peer[0], to_peer[1],
                     from_peer[0], 19, nullptr),
              id);
}

// Closes the link channel LNK over the pipe pair and the peer's ends.
void close_link(int to_peer[2], int from_peer[2]) {
    reset_cid("LNK");
    EXPECT_EQ(cl_ioa("LNK"), 1);
    tvltest::close_all_channels();
    close(to_peer[0]);
    close(from_peer[1]);
}

// A link to another engine server over a pipe pair reads the one pipe and writes the other.
TEST_F(SeqChannels, ALinkOverAPipePairReadsOnePipeAndWritesTheOther) {
    int to_peer[2] = {-1, -1};
    int from_peer[2] = {-1, -1};
    ASSERT_NO_FATAL_FAILURE(pipe_pair_link(to_peer, from_peer));
    ASSERT_EQ(write(from_peer[1], "hello\n", 6), 6);
    ASSERT_EQ(op_tvllisten("LNK", "", SERVICE_ENGINE), 0) << Errmes;
    const Field got = read("LNK", 80);
    EXPECT_EQ(got, (Field{1, u"hello", 1}));
    EXPECT_EQ(wr_ioa("LNK", u"APP", 0), 0) << Errmes;
    EXPECT_EQ(er_ioa("LNK"), 0);
    EXPECT_EQ(fl_ion(gt_ioa("LNK")), 0) << Errmes;
    char bytes[8] = {};
    EXPECT_EQ(::read(to_peer[0], bytes, sizeof bytes), 4);
    EXPECT_EQ(std::string(bytes), "APP\n");
    close_link(to_peer, from_peer);
}

// Fields read from a pipe whose writer sends its bytes in pieces, a piece ending anywhere in a
// field or just after a separator: every read waits for the bytes it lacks and none is lost.
TEST_F(SeqChannels, FieldsArrivingInPiecesAreReadWhole) {
    int to_peer[2] = {-1, -1};
    int from_peer[2] = {-1, -1};
    ASSERT_NO_FATAL_FAILURE(pipe_pair_link(to_peer, from_peer));
    ASSERT_EQ(op_tvllisten("LNK", "", SERVICE_ENGINE), 0) << Errmes;
    ASSERT_EQ(st_iom(94, "LNK", u";"), 0);
    std::thread writer([fd = from_peer[1]] {
        for (const char* piece : {"a", "bc;d", "e", "\n", "fg;", "h\r", "\n"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (write(fd, piece, std::strlen(piece)) < 0) return;
        }
    });
    alarm(10);  // a read that lost a byte would wait here for good
    const Field want[] = {{1, u"abc", 0}, {1, u"de", 1}, {1, u"fg", 0}, {1, u"h\r", 1}};
    for (const Field& w : want) EXPECT_EQ(read("LNK", 80), w);
    alarm(0);
    writer.join();
    close_link(to_peer, from_peer);
}

// A field read into a text with room of its own: its units go into that room, and past it the
// text grows; beyond the maximum only a kept field takes the rest, whatever the room.
TEST_F(SeqChannels, FieldsFillTheRoomOfTheTextThenGrowIt) {
    std::string long_field;
    for (int i = 0; i < 300; ++i) long_field += static_cast<char>('a' + i % 26);
    const std::u16string units(long_field.begin(), long_field.end());
    struct row {
        const char* name;
        uint32_t room;
        int max;
        int keep;
        std::u16string want;
    } rows[] = {
        {"within_the_room", 400, 350, 0, units},
        {"past_the_room", 64, 350, 0, units},
        {"cut_within_the_room", 64, 10, 0, units.substr(0, 10)},
        {"cut_past_the_room", 64, 100, 0, units.substr(0, 100)},
        {"kept_past_the_room", 64, 10, 1, units},
        {"kept_without_room", 1, 10, 1, units},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(op_iof(file("long.txt", long_field + ";x\n").c_str(), 0, "IN", 0, 1, 0), 0);
        ASSERT_EQ(st_iom(94, "IN", u";"), 0);
        io_held held{"IN"};
        EXPECT_EQ(read(&held, r.max, r.keep, 0, r.room), (Field{1, r.want, 0}));
        EXPECT_EQ(read(&held, r.max, r.keep, 0, r.room), (Field{1, u"x", 1}));
        cl_ioa("IN");
    }
}

struct TruncCase {
    const char* name;
    int size_before;
};

class SeqTrunc : public SeqChannels, public ::testing::WithParamInterface<TruncCase> {};

TEST_P(SeqTrunc, Mode2WithPositionKeepsExactlyThatManyBytes) {
    std::string before;
    for (int i = 0; i < GetParam().size_before; ++i) before += static_cast<char>('a' + i);
    const fs::path p = file("t.dat", before);
    ASSERT_EQ(op_iof(p.c_str(), 10, "T", 0, 2, 0), 0);
    EXPECT_EQ(infion(gt_ioa("T"), 1), 10);
    ASSERT_EQ(eb_ioa("T", "XY", 2), 0);
    ASSERT_EQ(cl_ioa("T"), 1);
    std::string want = before.substr(0, 10);
    want.resize(10, '\0');
    EXPECT_EQ(tvltest::read_file(p), want + "XY");
    for (const auto& e : fs::directory_iterator(root.path()))  // no copy left beside the file
        EXPECT_EQ(e.path().filename().string().rfind("openo.", 0), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, SeqTrunc,
                         ::testing::Values(TruncCase{"ShortFileExtended", 4},
                                           TruncCase{"LongFileCut", 20},
                                           TruncCase{"ExactSizeKept", 10}),
                         tvltest::CaseName{});

// A cut copies the bytes it keeps back through the channel's own handle and sends them at once: the
// file holds exactly those bytes right after the open, before anything is written or closed.
TEST_F(SeqChannels, ACutHoldsTheKeptBytesAtOnce) {
    const fs::path p = file("c.dat", "abcdefghijklmnopqrst");
    ASSERT_EQ(op_iof(p.c_str(), 10, "C", 0, 2, 0), 0);
    EXPECT_EQ(tvltest::read_file(p), "abcdefghij");
    ASSERT_EQ(cl_ioa("C"), 1);
    EXPECT_EQ(tvltest::read_file(p), "abcdefghij");
}

TEST_F(SeqChannels, Mode2AppendsWithNegativePositionAndRewritesWithZero) {
    const fs::path p = file("a.txt", "old\n");
    ASSERT_EQ(op_iof(p.c_str(), -1, "A", 0, 2, 0), 0);
    ASSERT_EQ(wr_ioa("A", u"new", 0), 0);
    ASSERT_EQ(cl_ioa("A"), 1);
    EXPECT_EQ(tvltest::read_file(p), "old\nnew");
    ASSERT_EQ(op_iof(p.c_str(), 0, "A", 0, 2, 0), 0);
    ASSERT_EQ(wr_ioa("A", u"x", 0), 0);
    ASSERT_EQ(cl_ioa("A"), 1);
    EXPECT_EQ(tvltest::read_file(p), "x");
}

TEST_F(SeqChannels, UnknownModeIsError50AndOpensNothing) {
    const fs::path p = file("m.txt", "x");
    EXPECT_EQ(op_iof(p.c_str(), 0, "M", 0, 7, 0), -50);
    EXPECT_EQ(gt_ioa("M"), 0);
}

TEST_F(SeqChannels, NegativePositionForReadingIsError50) {
    const fs::path p = file("m.txt", "x");
    EXPECT_EQ(op_iof(p.c_str(), -1, "M", 0, 1, 0), -50);
    EXPECT_EQ(gt_ioa("M"), 0);
}

TEST_F(SeqChannels, MissingFileLeavesTheChannelFree) {
    EXPECT_LT(op_iof((root.path() / "none.txt").c_str(), 0, "M", 0, 1, 0), 0);
    EXPECT_EQ(gt_ioa("M"), 0);
}

TEST_F(SeqChannels, ChannelWithAConnectionIdStaysOpen) {
    const fs::path p = root.path() / "link.out";
    ASSERT_EQ(op_iof(p.c_str(), 0, "LINK", 0, 2, 0), 0);
    ASSERT_EQ(set_cid("LINK", 7), 0);
    EXPECT_STREQ(get_abv_by_cid(7), "LINK");
    EXPECT_EQ(get_abv_by_cid(8), nullptr);
    EXPECT_EQ(infion(gt_ioa("LINK"), 3), 7);
    EXPECT_EQ(cl_ioa("LINK"), -50);
    EXPECT_STREQ(get_last_errmes(), "cl_iof");
    EXPECT_GT(gt_ioa("LINK"), 0);
    EXPECT_EQ(op_iof(p.c_str(), 0, "LINK", 0, 2, 0), -50);  // reopening would close it
    ASSERT_EQ(reset_cid("LINK"), 0);
    EXPECT_EQ(cl_ioa("LINK"), 1);
    EXPECT_EQ(gt_ioa("LINK"), 0);
    EXPECT_EQ(cl_ioa("LINK"), 0);
}

// IsOpenTvllisten asks the table layer through the queries ini_io installs: the channel found by
// its name's first 8 characters, and whether it carries a connection.
TEST_F(SeqChannels, QueriesOfIsOpenAnswerFromTheChannels) {
    ASSERT_EQ(Channel_queries.gt_ioa, &gt_ioa);
    ASSERT_EQ(Channel_queries.infion, &infion);
    const fs::path p = root.path() / "link.out";
    ASSERT_EQ(op_iof(p.c_str(), 0, "LISTENER", 0, 2, 0), 0);
    ASSERT_EQ(op_iof((root.path() / "idle.out").c_str(), 0, "IDLE", 0, 2, 0), 0);
    ASSERT_EQ(set_cid("LISTENER", 7), 0);
    const int linked = Channel_queries.gt_ioa("LISTENERX");
    ASSERT_GT(linked, 0);
    EXPECT_EQ(Channel_queries.infion(linked, 3), 7);
    const int idle = Channel_queries.gt_ioa("IDLE");
    ASSERT_GT(idle, 0);
    EXPECT_EQ(Channel_queries.infion(idle, 3), 0);
    EXPECT_EQ(Channel_queries.gt_ioa("NONE"), 0);
}

TEST_F(SeqChannels, NamesAreMatchedOnTheirFirstEightCharacters) {
    const fs::path p = file("n.txt", "x");
    ASSERT_EQ(op_iof(p.c_str(), 0, "ABCDEFGHIJ", 0, 1, 0), 0);
    const int n = gt_ioa("ABCDEFGH");
    ASSERT_GT(n, 0);
    EXPECT_EQ(gt_ioa("ABCDEFGHXX"), n);
    char name[16];
    infioa(n, name, sizeof name);
    EXPECT_STREQ(name, "ABCDEFGH");
    infioa(IO_CHANNELS, name, sizeof name);
    EXPECT_STREQ(name, "");
}

TEST_F(SeqChannels, BinaryReadCountsAndTerminates) {
    const fs::path p = file("b.dat", "abc");
    ASSERT_EQ(op_iof(p.c_str(), 0, "B", 0, 1, 0), 0);
    char buffer[8];
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(lb_ioa("B", buffer, 5), 3);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(lb_ioa("B", buffer, 5), 0);
    EXPECT_EQ(infion(gt_ioa("B"), 1), 3);
}

TEST(SeqFileExtension, LowerCasedAfterTheLastDot) {
    EXPECT_EQ(getFileExtension("/a.b/prog.SRC"), "src");
    EXPECT_EQ(getFileExtension("/a/noext"), "");
    EXPECT_EQ(getFileExtension(("x." + std::string(40, 'A')).c_str()), std::string(32, 'a'));
}

// A channel opened for reading and writing behaves as C stdio on a copy of the file.
class SeqStdio : public SeqChannels, public ::testing::WithParamInterface<tvltest::Sequence> {};

TEST_P(SeqStdio, SequencesMatchStdio) {
    const tvltest::Sequence& s = GetParam();
    const auto open = [](const fs::path& path, const char*) {
        const int rc = op_iof(path.c_str(), 0, "RW", 0, 3, 0);
        return rc < 0 ? rc : infion(gt_ioa("RW"), 2);
    };
    const tvltest::Record ours = tvltest::run_on_handle(s, root.path() / "ours", open);
    EXPECT_EQ(cl_ioa("RW"), 1);  // the run closed the handle; this frees the channel
    EXPECT_EQ(ours, tvltest::run_on_stdio(s, root.path() / "copy"));
}

std::vector<tvltest::Sequence> read_write_sequences() {
    std::vector<tvltest::Sequence> out;
    for (const tvltest::Sequence& s : tvltest::stdio_sequences())
        if (std::strcmp(s.mode, "r+") == 0) out.push_back(s);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, SeqStdio, ::testing::ValuesIn(read_write_sequences()),
                         tvltest::CaseName{});

}  // namespace
