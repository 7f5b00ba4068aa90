// Compiled image files: header and section bytes, header variants, release limits, damaged
// images, identity of a load and a second save, the file locks between processes and the trace.
#include "store/image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "store/build.h"
#include "store/codenames.h"
#include "store/grctx.h"
#include "store/image_cells.h"
#include "support/bytes.h"
#include "support/same_cells.h"
#include "support/sandbox_table.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "values/dcb.h"

namespace fs = std::filesystem;
using namespace tvltest;

namespace {

using tvltest::expect_same_cells;

// The static local runs the chain once per process and stops at the first non-zero status. Later
// calls return that same status again, so after a failed start each fixture's SetUp fails at its
// first assertion instead of working on a half-initialised process.
int init_process() {
    static const int st = [] {
        int r = ini_malloc(1 << 18);
        if (r == 0) r = ini_nul();
        if (r == 0) r = ini_tvf(8);
        if (r == 0) r = cstdcb();
        return r;
    }();
    return st;
}

Bytes file_bytes(const fs::path& p) {
    const std::string s = read_file(p);
    return Bytes(s.begin(), s.end());
}

// The stream is a temporary, destroyed at the end of the statement, so the bytes are flushed and
// the file closed before the caller opens it through the tvf functions.
void write_bytes(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                             static_cast<std::streamsize>(b.size()));
}

// Fixture that keeps programs built by a test in one memory group and gives each load a group of
// its own. All files lie below a temporary directory, and TearDown releases the groups, so tests
// free no program themselves.
class Images : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(init_process(), 0);
        selad(nullptr);
        raz_err();
        group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "image test");
        ASSERT_NE(group, 0u);
    }
    void TearDown() override {
        tvg_unlock(group);
        tvg_free(group);
        // Groups are unlocked before they are freed; one test ends with its loaded program still
        // locked by Grammar_lock.
        for (uint32_t g : loaded) {
            tvg_unlock(g);
            tvg_free(g);
        }
        raz_err();
    }

    fs::path at(const std::string& name) const { return root.path() / name; }
    // The whole path goes in one argument and the other parts stay empty. The resulting canonical
    // member is also the text that the error tests expect to find in Errmes.
    s_chf chf(const std::string& name) const {
        s_chf c;
        getFileCanonicalPath(&c, "", at(name).c_str(), "", "", "", "");
        return c;
    }
    // A program prepared for compilation (preset names and classes).
    grctx* program() {
        // The program's memory belongs to the fixture's group, so it lives until TearDown. The
        // check below is an EXPECT because a fatal ASSERT cannot be used in a function that
        // returns a value.
        auto* p = static_cast<grctx*>(tvg_malloc(group, sizeof(grctx)));
        EXPECT_EQ(init_pt_exp(p, group), 0);
        return p;
    }
    // The defaults describe a trusted 't' image with the heading "abc" and no digest, which is the
    // header line that several tests below rebuild by hand to find where the sections start.
    int save(const grctx* p, const std::string& name, char release, char type = 't',
             const char* head = "abc", const unsigned char* md5 = nullptr, bool untrusted = false) {
        const s_chf c = chf(name);
        return Grammar_save(&c, p, type, release, head, md5, nullptr, untrusted);
    }
    // Loads into a program of a group of its own; the status, *out the program.
    int load(const std::string& name, char type, grctx** out,
             image_recompile recompile = nullptr) {
        const uint32_t g = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "loaded");
        // The group is recorded before anything can fail, so TearDown releases it even when the
        // load is refused, as most of the damage tests expect.
        loaded.push_back(g);
        const s_chf c = chf(name);
        EXPECT_EQ(Grammar_new(out, &c, g), 0);
        return Grammar_load(*out, &c, IMAGE_LEVEL, type, recompile, 0);
    }

    TempRoot root;
    // Must stay declared after root: members are initialised in declaration order and this
    // initialiser calls root.path().
    SandboxTable sandbox{{{root.path().string(), {}, {"*"}, false, true}}};
    uint32_t group = 0;
    std::vector<uint32_t> loaded;
};

// The expression cell of the worked example.
void store_example_cell(grctx* p) { ASSERT_EQ(stfexp(p, 258, 0, 5, 300, 0, 0), 1); }

// --- Header and first section ----------------------------------------------------------------

struct GoldenCase {
    const char* name;
    char release;
    // Bytes between the heading line and section 1. They end with the level and the entry, two
    // bytes each: 0, 0x0B is level 11 and 0, 1 is entry 1. What precedes them takes 8 bytes in the
    // S case and 4 in the N case.
    Bytes trailer;
    Bytes section;  // section 1 of a program holding the example expression cell
};
// GoogleTest finds this overload by argument lookup and prints the case name in messages instead
// of a raw byte dump of the structure.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class Golden : public Images, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(Golden, HeaderTrailerAndExpressionSection) {
    const GoldenCase& c = GetParam();
    grctx* p = program();
    store_example_cell(p);
    p->gr_entry = 1;
    ASSERT_EQ(save(p, "img", c.release), 0);
    Bytes magic = text_bytes("#<TvltS>@(#)%I% abc\n");
    // Index 6 is the release letter: '#', '<', 'T', 'v', 'l' and the type letter fill indexes 0 to
    // 5.
    magic[6] = static_cast<unsigned char>(c.release);
    // In the N case the section frame is size 0x0D = 13 and count 2, two bytes each. Cell 0 takes
    // 5 zero bytes and cell 1 takes 8: code 1, 2 (258), two zero bytes, the mask 0x38, then 5 and
    // 1, 0x2C. The mask has three bits set, one for each value byte that follows.
    const Bytes expected = magic + c.trailer + c.section;
    const Bytes got = file_bytes(at("img"));
    // Guards the slice below, which would run past the end of a shorter file. Only the leading
    // bytes are compared, so the sections after the first are outside this test.
    ASSERT_GE(got.size(), expected.size());
    EXPECT_EQ(hex(Bytes(got.begin(), got.begin() + static_cast<long>(expected.size()))),
              hex(expected));
}

// In the S case the frame is size 27 and count 2, four bytes each. Cell 0 takes 12 zero bytes and
// cell 1 takes 15: code 0, 0, 1, 2 (258), four zero bytes, a four-byte mask, then the non-zero
// value bytes. Mask byte 0x80 has one bit set for the 5, and 0x0C has two for 1, 0x2C, which is
// 300.
INSTANTIATE_TEST_SUITE_P(
    Cases, Golden,
    ::testing::Values(
        GoldenCase{"ReleaseS", 'S', Bytes(8, 0) + bytes({0, 0x0B, 0, 1}),
                   be32(27) + be32(2) + Bytes(12, 0) +
                       bytes({0, 0, 1, 2, 0, 0, 0, 0, 0x80, 0x0C, 0, 0, 5, 1, 0x2C})},
        GoldenCase{"ReleaseN", 'N', bytes({0, 0, 0, 0, 0, 0x0B, 0, 1}),
                   bytes({0, 0x0D, 0, 2}) + Bytes(5, 0) + bytes({1, 2, 0, 0, 0x38, 5, 1, 0x2C})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Images, EmptyProgramStillHasElevenSectionsWithCellZero) {
    grctx* p = nullptr;
    const s_chf c = chf("src");
    // Created with Grammar_new alone, not through program(), so there are no preset names or
    // classes and each container holds just its cell 0.
    ASSERT_EQ(Grammar_new(&p, &c, group), 0);
    ASSERT_EQ(save(p, "img", 'S', 't', ""), 0);
    const Bytes got = file_bytes(at("img"));
    // The heading is empty, so the line ends with the space before the newline; 12 more bytes are
    // the trailer of an S image.
    const size_t header = std::string("#<TvltS>@(#)%I% \n").size() + 12;
    // Cell 0 of each section: expression 12, integer 4, decimal 17, unit 2, name 1, class 8,
    // class identifier 8, instruction 12, label 12, position 8; no expression positions.
    const int sizes[11] = {12, 4, 17, 2, 1, 8, 8, 12, 12, 8, 0};
    Bytes expected;
    // Each section is an 8-byte frame, size then count 1, followed by a zero cell. The last one
    // has size 0 but still count 1, so it adds the frame alone.
    for (int size : sizes) expected = expected + be32(static_cast<uint32_t>(size)) + be32(1) +
                                      Bytes(static_cast<size_t>(size), 0);
    EXPECT_EQ(hex(Bytes(got.begin() + static_cast<long>(header), got.end())), hex(expected));
}

// --- Header variants -------------------------------------------------------------------------

TEST_F(Images, UntrustedMarkAndDigest) {
    grctx* p = program();
    store_example_cell(p);
    const unsigned char md5[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Three images from one program: 'u' is a 't' image with the untrusted mark, 's' carries a
    // digest, and 'z' has type 's' but is given no digest.
    ASSERT_EQ(save(p, "u", 'S', 't', "h", nullptr, true), 0);
    ASSERT_EQ(save(p, "s", 'S', 's', "h", md5), 0);
    ASSERT_EQ(save(p, "z", 'S', 's', "h"), 0);

    const size_t line = std::string("#<TvltS>@(#)%I% h\n").size();
    const Bytes u = file_bytes(at("u"));
    // The untrusted mark is the text "xxx" in the 8-byte field that opens the trailer, padded with
    // zeros.
    EXPECT_EQ(hex(Bytes(u.begin() + static_cast<long>(line), u.begin() + static_cast<long>(line) + 8)),
              hex(text_bytes("xxx") + Bytes(5, 0)));
    const Bytes s = file_bytes(at("s"));
    // For type 's' the 16 digest bytes come directly after the heading line, ahead of the trailer.
    EXPECT_EQ(hex(Bytes(s.begin() + static_cast<long>(line), s.begin() + static_cast<long>(line) + 16)),
              hex(Bytes(md5, md5 + 16)));
    const Bytes z = file_bytes(at("z"));
    EXPECT_EQ(hex(Bytes(z.begin() + static_cast<long>(line), z.begin() + static_cast<long>(line) + 16)),
              hex(Bytes(16, 0)))
        << "an 's' image without digest carries 16 zero bytes";

    grctx* q = nullptr;
    // Loading turns the "xxx" text back into gr_untrusted 255, while an image without it gives 0.
    // The pointer q is reused because each load's group is already recorded for TearDown.
    ASSERT_EQ(load("u", 't', &q), 0);
    EXPECT_EQ(q->gr_untrusted, 255);
    ASSERT_EQ(load("s", 's', &q), 0);
    EXPECT_EQ(q->gr_untrusted, 0);
    EXPECT_EQ(std::memcmp(q->gr_md5, md5, 16), 0);
    EXPECT_EQ(q->gr_kind, 's');
}

// These live at namespace scope because the callbacks are plain functions with no access to the
// fixture. Each test that checks the count sets it to 0 first.
int callback_calls = 0;
std::string callback_folder, callback_name;
int count_calls(const char* folder, const char* name) {
    ++callback_calls;
    callback_folder = folder;
    callback_name = name;
    return 0;
}

// The image itself is valid, but of type 't' where 's' is asked for. That is refused with error 19
// without calling the callback, unlike an unreadable header, which the next test sends to
// recompilation.
TEST_F(Images, WrongTypeIsRefusedWithTheFileNameAndNoRecompilation) {
    grctx* p = program();
    store_example_cell(p);
    ASSERT_EQ(save(p, "t_image", 'S'), 0);
    callback_calls = 0;
    grctx* q = nullptr;
    EXPECT_EQ(load("t_image", 's', &q, count_calls), -19);
    EXPECT_EQ(Errtvl, 19);
    EXPECT_NE(std::string(Errmes).find(chf("t_image").canonical), std::string::npos) << Errmes;
    EXPECT_EQ(callback_calls, 0);
}

// A recompile callback that writes a valid image in place of the damaged one.
Images* current = nullptr;
// Works through current, which the test must set before the load. It saves over the same name the
// load is reading and hands back the save's status, so the load learns whether there is a new
// image to read.
int rewrite_image(const char*, const char*) {
    ++callback_calls;
    grctx* p = current->program();
    stfexp(p, 258, 0, 5, 300, 0, 0);
    return current->save(p, "damaged", 'S');
}

TEST_F(Images, UnreadableHeaderIsRecompiledOnceAndReadAgain) {
    // The leading '#' matters: text without one counts as a file with no header and zero header
    // lines, as the NoHeader case below shows, not as a header that cannot be read.
    write_bytes(at("damaged"), text_bytes("#not an image\n"));
    current = this;
    callback_calls = 0;
    grctx* q = nullptr;
    EXPECT_EQ(load("damaged", 't', &q, rewrite_image), 0);
    EXPECT_EQ(callback_calls, 1);
    // Code 258 exists only in the program the callback saved, so finding it proves that the file
    // was read again after the recompilation.
    EXPECT_EQ(gtecod(q, 1), 258);

    write_bytes(at("damaged"), text_bytes("#still not an image\n"));
    EXPECT_EQ(load("damaged", 't', &q), -19) << "without a callback the failure is returned";
}

// One header text with the fields get_header should extract from it. The lines member is also the
// function's expected return value, which is 0 for a file without a header.
struct HeaderCase {
    const char* name;
    std::string bytes;
    int lines;
    char type;
    char release;
    // A first element of -1 stands for a heading with no version numbers; the other three are then
    // not compared.
    int version[4];
    const char* head;
    const char* text;
    int level;
    int entry;
    std::string next;  // what the file reads after the header
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class Headers : public Images, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(Headers, ReadsTheFields) {
    const HeaderCase& c = GetParam();
    // The text is written byte for byte, since several cases contain zero bytes.
    write_bytes(at("h"), Bytes(c.bytes.begin(), c.bytes.end()));
    const s_chf f = chf("h");
    const int handle = tvf_open(tvl_group(), &f, "r", 0, READ_LOCK);
    ASSERT_GT(handle, 0);
    tvl_header h{};
    EXPECT_EQ(get_header(handle, &h), c.lines);
    EXPECT_EQ(h.type, c.type);
    EXPECT_EQ(h.release, c.release);
    for (int k = 0; k < (c.version[0] == -1 ? 1 : 4); ++k) EXPECT_EQ(h.version[k], c.version[k]);
    EXPECT_STREQ(h.head, c.head);
    EXPECT_STREQ(h.text, c.text);
    EXPECT_EQ(h.level, c.level);
    EXPECT_EQ(h.entry, c.entry);
    // Reading on from the same handle checks where get_header left the file position: just past
    // the trailer, or still at the start when there was no header, where the NoHeader case reads
    // "plain".
    std::string rest(c.next.size(), 0);
    if (!c.next.empty()) {
        EXPECT_EQ(tvf_fread(handle, rest.data(), static_cast<int>(rest.size())),
                  static_cast<int>(rest.size()));
    }
    EXPECT_EQ(rest, c.next);
    tvf_close(handle);
}

// The explicit length 12 is needed because a string built from the literal alone would stop at the
// first zero byte. The bytes are an 8-byte text "ab", level 0, 0x0B = 11, and entry 0xFF, 0xFE,
// which is -2 as a signed 16-bit number.
const std::string trailer_o = std::string("ab\0\0\0\0\0\0\0\x0b\xff\xfe", 12);

// The cases vary one part of the layout each. Type 's' has 16 digest bytes before the trailer.
// Release N has an 8-byte trailer with a 4-byte text, so "xxx", 11 and 7 fill it. Type 'F' has no
// trailer and keeps level 1 and entry 0. Type 'V' takes a second line, whose label is cut to 8
// characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, Headers,
    ::testing::Values(
        HeaderCase{"NoHeader", "plain text", 0, '?', 'S', {-1}, "", "", 1, 0, "plain"},
        HeaderCase{"VersionNumbers", "#<TvltS>@(#)1.22.3.4 the head\n" + trailer_o, 1, 't', 'S',
                   {1, 22, 3, 4}, "the head", "ab", 11, -2, ""},
        HeaderCase{"NoVersion", "#  <TvlsR>@(#)%I% x\n" + std::string(16, 'm') + trailer_o + "Z",
                   1, 's', 'R', {-1}, "x", "ab", 11, -2, "Z"},
        HeaderCase{"ShortTrailerBelowO", "#<TvltN>@(#)%I% h\n" + std::string("xxx\0\0\x0b\0\x07", 8),
                   1, 't', 'N', {-1}, "h", "xxx", 11, 7, ""},
        HeaderCase{"UpperCaseHasNoTrailer", "#<TvlFS>@(#)%I% h\nrest", 1, 'F', 'S', {-1}, "h", "",
                   1, 0, "rest"},
        HeaderCase{"SecondLineOfV", "#<TvlVS>@(#)%I% h\n#  LABEL123456\nrest", 2, 'V', 'S', {-1},
                   "h", "LABEL123", 1, 0, "rest"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Images, HeadersThatAreNotImagesFailWithTheFileName) {
    // In order: an empty file, a header cut short, ']' in place of '>', 'X' in place of 'T', 5
    // bytes where a 12-byte trailer is due, and 10 bytes where a 16-byte digest is due.
    const std::string cases[] = {"", "#<Tvlt", "#<TvltS]@(#)", "#<XvltS>@(#)%I% \n",
                                 "#<TvltS>@(#)%I% h\nshort", "#<TvlsS>@(#)%I% h\n0123456789"};
    for (const std::string& content : cases) {
        SCOPED_TRACE(content);
        write_bytes(at("h"), Bytes(content.begin(), content.end()));
        const s_chf f = chf("h");
        const int handle = tvf_open(tvl_group(), &f, "r", 0, READ_LOCK);
        ASSERT_GT(handle, 0);
        // Every case uses the same file name, so without this reset the message of one case could
        // satisfy the check of the next.
        raz_err();
        tvl_header h{};
        EXPECT_EQ(get_header(handle, &h), -19);
        EXPECT_STREQ(Errmes, f.canonical);
        tvf_close(handle);
    }
}

// --- Release limits and refused saves ---------------------------------------------------------

TEST_F(Images, NamePoolOf65536BytesNeedsReleaseR) {
    grctx* p = program();
    // 20 preset bytes; the section counts cell 0 too.
    const std::vector<unsigned char> names(65534 - 20, 'A');
    ASSERT_GT(st_cel(&p->gr_ide, names.data(), static_cast<int>(names.size())), 0);
    ASSERT_EQ(save(p, "q", 'Q'), 0) << "65,535 bytes fit";
    ASSERT_GT(st_cel(&p->gr_ide, names.data(), 1), 0);
    raz_err();
    EXPECT_EQ(save(p, "q", 'Q'), -128);
    EXPECT_EQ(Errtvl, 128);
    EXPECT_NE(std::string(Errmes).find("src/tvlload"), std::string::npos) << Errmes;
    EXPECT_NE(std::string(Errmes).find("write_section"), std::string::npos) << Errmes;
    ASSERT_EQ(save(p, "r", 'R'), 0);
    EXPECT_EQ(file_bytes(at("r"))[6], 'R');
    grctx* q = nullptr;
    ASSERT_EQ(load("r", 't', &q), 0);
    // gc_cmx is the index of the last cell and leaves cell 0 out, so a section of 65,536 cells
    // gives 65,535.
    EXPECT_EQ(q->gr_ide.gc_cmx, 65535u);
}

// A section's size and count must each fit 16 bits below release R: the size is checked first
// (128), then the count (85), which only a caller writing fewer bytes than cells can reach.
TEST_F(Images, SectionFrameBoundsBelowR) {
    // On success the expected result is the cell count. The last row breaks both limits and gets
    // -128, which shows that the size is tested before the count.
    const struct {
        int size, count;
        char release;
        int result;
    } cases[] = {
        {65535, 1, 'Q', 1},        {65536, 1, 'Q', -128}, {65536, 1, 'R', 1},
        {4, 65535, 'Q', 65535},    {4, 65536, 'Q', -85},  {4, 65536, 'R', 65536},
        {65536, 65536, 'N', -128},
    };
    // As long as the largest size in the table, so each write has enough bytes to read from.
    const std::vector<unsigned char> data(65536, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(c.count) + " cells, " +
                     c.release);
        const s_chf f = chf("frame");
        const int handle = tvf_open(tvl_group(), &f, "w", 1, WRITE_LOCK);
        ASSERT_GT(handle, 0);
        raz_err();
        EXPECT_EQ(write_section(handle, data.data(), c.size, c.count, c.release), c.result);
        if (c.result < 0) {
            EXPECT_EQ(Errtvl, -c.result);
            EXPECT_NE(std::string(Errmes).find("src/tvlload"), std::string::npos) << Errmes;
        }
        tvf_close(handle);
        // Checked after the close, when buffered bytes would have reached the file: a refused
        // section must not leave even its frame behind.
        if (c.result < 0) { EXPECT_EQ(fs::file_size(at("frame")), 0u) << "nothing written"; }
    }
}

struct RefusedCase {
    const char* name;
    std::function<void(grctx*)> fill;
    char release;
    int status;
    // Whether the output file exists after the refusal. The release and the entry are refused
    // before the file is created, while a value too wide for its cell is found only when the cells
    // are encoded, with the file already open.
    bool file_touched;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class Refused : public Images, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, SaveFailsAndLeavesTheProgram) {
    const RefusedCase& c = GetParam();
    grctx* p = program();
    c.fill(p);
    // A copy of the structure itself. The comparison below therefore covers its counts, pointers
    // and entry, but not the cells that its containers point to.
    const grctx before = *p;
    raz_err();
    EXPECT_EQ(save(p, "out", c.release), c.status);
    EXPECT_EQ(Errtvl, -c.status);
    EXPECT_EQ(std::memcmp(&before, p, sizeof before), 0) << "the program is unchanged";
    EXPECT_EQ(fs::exists(at("out")), c.file_touched);
}

// The entry is a signed 16-bit field at every release, so 40000 fails at S and -40000 still fails
// at R, although R widens the cells. Values of 65536, 70000 or -1 inside a cell do not fit the
// two-byte fields used below R.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(
        RefusedCase{"ReleaseBelowN", [](grctx*) {}, 'M', -26, false},
        RefusedCase{"EntryOutside16Bits", [](grctx* p) { p->gr_entry = 40000; }, 'S', -128,
                    false},
        RefusedCase{"NegativeEntryOutside16Bits", [](grctx* p) { p->gr_entry = -40000; }, 'R',
                    -128, false},
        RefusedCase{"NodeOver65535BelowR",
                    [](grctx* p) { stfexp(p, 258, 70000, 0, 0, 0, 0); }, 'Q', -128, true},
        RefusedCase{"MaskedValueOver65535BelowR",
                    [](grctx* p) { stfins(p, 1, 0, 0, 0, 65536, 0); }, 'N', -128, true},
        RefusedCase{"NegativeValueBelowR", [](grctx* p) { stfexp(p, 258, 0, 0, 0, -1, 0); },
                    'P', -128, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The other side of the refusals above: the largest values a 2-byte node or masked value holds
// are saved below release R and read back.
TEST_F(Images, LargestSixteenBitValuesAreSavedBelowR) {
    // The entry rows take both ends of the signed 16-bit range, while the cell rows take 65535,
    // because cell values are unsigned at this width.
    const struct {
        const char* name;
        std::function<void(grctx*)> fill;
        char release;
    } cases[] = {
        {"node 65535", [](grctx* p) { stfexp(p, 302, 0, 65535, 0, 0, 0); }, 'N'},
        {"object node 65535", [](grctx* p) { stfexp(p, 258, 65535, 0, 0, 0, 0); }, 'Q'},
        {"masked value 65535", [](grctx* p) { stfins(p, 1, 0, 0, 0, 65535, 0); }, 'N'},
        {"entry 32767", [](grctx* p) { p->gr_entry = 32767; }, 'S'},
        {"entry -32768", [](grctx* p) { p->gr_entry = -32768; }, 'N'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new program for each case, so a cell or an entry set by an earlier one cannot affect
        // the comparison.
        grctx* p = program();
        c.fill(p);
        raz_err();
        ASSERT_EQ(save(p, "max", c.release), 0) << Errmes;
        grctx* q = nullptr;
        ASSERT_EQ(load("max", 't', &q), 0);
        EXPECT_EQ(q->gr_entry, p->gr_entry);
        expect_same_cells(p, q, {&grctx::gr_exp, &grctx::gr_ins});
    }
}

TEST_F(Images, WideValuesTravelWithReleaseR) {
    grctx* p = program();
    // Each value needs the wide form: 70000 and the 65536 below exceed 16 bits, and negative
    // numbers are refused below R. Note the argument order, in which the type comes after the
    // tail.
    ASSERT_EQ(stfexp(p, 258, 70000, 0, -1, 256, 0), 1);
    ASSERT_EQ(stfins(p, 1, -5, 0, 0, 65536, 0), 1);
    // Written as the two bytes 0xFF, 0xFD. A load that did not extend the sign would give 65533.
    p->gr_entry = -3;
    ASSERT_EQ(save(p, "r", 'R'), 0);
    grctx* q = nullptr;
    ASSERT_EQ(load("r", 't', &q), 0);
    EXPECT_EQ(gt_exp(q, 1)->objectId, 70000);
    EXPECT_EQ(gt_exp(q, 1)->tail, -1);
    EXPECT_EQ(gt_exp(q, 1)->type, 256);
    EXPECT_EQ(gt_ins(q, 1)->elt1, -5);
    EXPECT_EQ(gt_ins(q, 1)->flag, 65536);
    EXPECT_EQ(q->gr_entry, -3) << "the 16-bit entry is sign-extended";
}

// --- Loading ---------------------------------------------------------------------------------

// A program using every section.
void fill_every_section(grctx* p) {
    // Cell 0 of a container is already taken, so its first stored cell gets index 1. A failed
    // ASSERT leaves this helper but not the calling test.
    ASSERT_EQ(stfexp(p, 258, 3, 5, 300, 1, 0), 1);
    ASSERT_EQ(stfexp(p, 302, 1, 0, 0, 0, 0), 2);
    ASSERT_GT(stfint(p, -7), 0);
    s_dcb d;
    ASSERT_EQ(strdcb(&d, "-12.5"), 0);
    ASSERT_GT(stfdcb(p, &d), 0);
    ASSERT_GT(stfstr(p, "h\xC3\xA9"), 0);
    const int name = stfide(p, "ITEM");
    // The preset names fill characters 1 to 20 of the name pool, so the first new name starts at
    // 21. The class, class identifier and label cells below refer to it by that index.
    ASSERT_EQ(name, 21);
    const s_cla cla{name, 0};
    ASSERT_EQ(stfcla(p, &cla), 11);
    s_cid cid{11, name, {0, 0}};
    ASSERT_EQ(stfcid(p, &cid), 1);
    ASSERT_EQ(stfins(p, 7, 1, 2, 0, 0, 0), 1);
    ASSERT_EQ(stfins(p, 13, 0, 0, 0, 1, 0), 2);
    const s_pos pos[2] = {{4, 2}, {9, 1}};
    // Two positions for the two instructions above. The loader refuses an image with fewer
    // positions than instructions, so the two must be extended together.
    ASSERT_EQ(st_cel(&p->gr_ist, pos, 2), 1);
    ASSERT_EQ(stfelb(p, name, 2, 9), 1);
    const s_pos epos{4, 6};
    ASSERT_EQ(st_cel(&p->gr_est, &epos, 1), 1);
    p->gr_entry = 1;
}

TEST_F(Images, LoadRebuildsEveryContainerAndTheNameIndex) {
    grctx* p = program();
    fill_every_section(p);
    ASSERT_EQ(save(p, "img", 'S'), 0);
    grctx* q = nullptr;
    ASSERT_EQ(load("img", 't', &q), 0);
    EXPECT_EQ(q->gr_entry, 1);
    EXPECT_EQ(q->gr_kind, 't');
    // Two containers are left out on purpose: the decimals are compared by value below, and the
    // expression positions are not loaded at all.
    expect_same_cells(p, q, {&grctx::gr_exp, &grctx::gr_int, &grctx::gr_stu, &grctx::gr_ide,
                             &grctx::gr_cla, &grctx::gr_cid, &grctx::gr_ins, &grctx::gr_la,
                             &grctx::gr_ist});
    EXPECT_EQ(dcbcmp(reinterpret_cast<s_dcb*>(q->gr_dcb.gc_data) + 1,
                     reinterpret_cast<s_dcb*>(p->gr_dcb.gc_data) + 1),
              0);
    EXPECT_EQ(dcbcmp(reinterpret_cast<s_dcb*>(q->gr_dcb.gc_data), &Zerdcb), 0);
    EXPECT_EQ(std::memcmp(q->gr_dcb.gc_data, &Zerdcb, sizeof Zerdcb), 0)
        << "cell 0 is the canonical zero";
    EXPECT_EQ(gt_ins(q, 1)->chainend, 0);
    EXPECT_EQ(q->gr_est.gc_cmx, 0u) << "expression positions are not read";
    EXPECT_EQ(gt_ist(q, 0)->t_line, 1) << "the number of header lines";
    int line = 0, column = 0;
    // The stored line of instruction 2 is 9, and posnod takes off the one header line kept in cell
    // 0, which gives 8. The column comes back as stored.
    posnod(q, 2, &line, &column);
    EXPECT_EQ(line, 8);
    EXPECT_EQ(column, 1);
    // The rebuilt name index finds every stored name.
    for (const char* n : {"V", "S", "C", "M", "X", "ITEM"}) EXPECT_EQ(gtfide(q, n), gtfide(p, n)) << n;
    EXPECT_EQ(gtfide(q, "ITEM"), 21);
}

TEST_F(Images, LockedLoadedProgramRefusesEveryStore) {
    grctx* p = program();
    fill_every_section(p);
    ASSERT_EQ(save(p, "img", 'S'), 0);
    grctx* q = nullptr;
    ASSERT_EQ(load("img", 't', &q), 0);
    ASSERT_EQ(Grammar_lock(q), 0);
    const grctx before = *q;
    // One store for each kind of cell, captured by reference and run after the lock. Each must
    // return -31, and the byte comparison at the end shows that no count or pointer moved.
    const std::function<int()> stores[] = {
        [&] { return stfint(q, 1); },
        [&] { return stfexp(q, 258, 0, 0, 0, 0, 0); },
        [&] { return stfins(q, 1, 0, 0, 0, 0, 0); },
        [&] { return stfide(q, "NEWNAME"); },
        [&] { return stfstr(q, "new text"); },
        [&] { return stflargeint(q, 5); },
        [&] { return stfelb(q, 21, 1, 0); },
    };
    for (const auto& store : stores) {
        raz_err();
        EXPECT_EQ(store(), -31);
    }
    EXPECT_EQ(std::memcmp(&before, q, sizeof before), 0);
}

// Offsets of the sections of an 'S' image: where each frame starts, and the end of the file.
std::vector<size_t> section_starts(const Bytes& image, size_t header) {
    std::vector<size_t> starts;
    size_t at = header;
    // Follows the frames by their size field: 4 bytes of size, 4 of count, then the cells. Because
    // the end is appended too, starts[k + 1] is the end of section k even for the last one. A
    // complete image gives 11 starts and the end, 12 values in all.
    while (at + 8 <= image.size()) {
        starts.push_back(at);
        // Bytes are widened to uint32_t before the shift; as plain int, a first byte of 0x80 or
        // more would overflow when shifted by 24.
        const uint32_t size = (uint32_t{image[at]} << 24) | (uint32_t{image[at + 1]} << 16) |
                              (uint32_t{image[at + 2]} << 8) | image[at + 3];
        at += 8 + size;
    }
    starts.push_back(at);
    return starts;
}

void put32(Bytes& b, size_t at, uint32_t v) {
    // Most significant byte first, as the image stores numbers: the shifts are 24, 16, 8 and 0.
    // The bytes are overwritten in place, so the length stays the same.
    for (int k = 0; k < 4; ++k) b[at + static_cast<size_t>(k)] = static_cast<unsigned char>(v >> (24 - 8 * k));
}

TEST_F(Images, DamagedImagesFailWithInvalidFormat) {
    grctx* p = program();
    fill_every_section(p);
    ASSERT_EQ(save(p, "good", 'S'), 0);
    const Bytes good = file_bytes(at("good"));
    const size_t header = std::string("#<TvltS>@(#)%I% abc\n").size() + 12;
    const std::vector<size_t> s = section_starts(good, header);
    // The damage below is placed by these offsets, so the test stops here if the undamaged image
    // does not split into exactly 11 sections that end with the file.
    ASSERT_EQ(s.size(), 12u);
    ASSERT_EQ(s.back(), good.size());

    struct Damage {
        std::string name;
        Bytes bytes;
        int status;
    };
    std::vector<Damage> cases;
    auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + static_cast<long>(n)); };
    // Sections 1 to 10 get the same set of damages. Section 11 is excluded because the loader does
    // not read it, and cutting it off is added later as a case that must succeed.
    for (int k = 0; k < 10; ++k) {
        const std::string sec = "section " + std::to_string(k + 1);
        cases.push_back({"cut before " + sec, cut(s[k]), -19});
        // Five bytes into the frame: the size is complete, but three of the four count bytes are
        // missing.
        cases.push_back({"cut inside the frame of " + sec, cut(s[k] + 5), -19});
        cases.push_back({"cut inside a cell of " + sec, cut(s[k + 1] - 1), -19});
        Bytes zero = good;
        // The count lies 4 bytes after the start of the frame. Zero is invalid because even an
        // empty section counts its cell 0.
        put32(zero, s[k] + 4, 0);
        cases.push_back({"count 0 in " + sec, zero, -19});
        Bytes huge = good;
        // Just under the largest signed 32-bit number, so the size still reads as positive and has
        // to be refused for exceeding the file.
        put32(huge, s[k], 0x7FFFFF00);
        cases.push_back({"size past the end in " + sec, huge, -19});
        Bytes many = good;
        put32(many, s[k] + 4, 0x10000000);
        cases.push_back({"more cells than bytes in " + sec, many, -19});
        Bytes longer = good;
        // Only the size field shrinks by one; the cells stay whole in the file. The refusal must
        // therefore come from decoding within the announced size, not from reaching the end of the
        // file.
        put32(longer, s[k], (uint32_t{good[s[k]]} << 24 | uint32_t{good[s[k] + 1]} << 16 |
                             uint32_t{good[s[k] + 2]} << 8 | good[s[k] + 3]) - 1);
        cases.push_back({"one byte less than the cells in " + sec, longer, -19});
        // One byte more than the cells hold, the size counting it: a leftover byte.
        Bytes extra(good.begin(), good.begin() + static_cast<long>(s[k + 1]));
        // Added at the end of this section, with the later ones moved up by one byte. The frames
        // still join correctly, so just the byte left over after the last cell is wrong.
        extra.push_back(0);
        extra = extra + Bytes(good.begin() + static_cast<long>(s[k + 1]), good.end());
        put32(extra, s[k], (uint32_t{good[s[k]]} << 24 | uint32_t{good[s[k] + 1]} << 16 |
                            uint32_t{good[s[k] + 2]} << 8 | good[s[k] + 3]) + 1);
        cases.push_back({"one byte more than the cells in " + sec, extra, -19});
    }
    cases.push_back({"cut before section 11: it is not read", cut(s[10]), 0});
    cases.push_back({"empty file", Bytes(), -19});
    // Leaves 9 of the 12 trailer bytes.
    cases.push_back({"cut in the trailer", cut(header - 3), -19});
    // Expression cell 1 starts after the 12 bytes of cell 0 and the 8-byte frame; its mask
    // announcing all sixteen value bytes, more than the section holds.
    Bytes mask = good;
    mask[s[0] + 8 + 12 + 8] = 0xFF;
    mask[s[0] + 8 + 12 + 9] = 0xFF;
    cases.push_back({"mask announcing more bytes than remain", mask, -19});
    Bytes high_bits = good;
    // The first two mask bytes cover the 16 bytes of the four values, so a bit in the third refers
    // to no value.
    high_bits[s[0] + 8 + 12 + 10] = 0x01;
    cases.push_back({"mask bit past the four values", high_bits, -19});
    // Section 10 with one position less than there are instructions (cell size 8).
    Bytes positions(good.begin(), good.begin() + static_cast<long>(s[9]));
    // The section held three 8-byte positions, cell 0 and two more. The new frame announces 16
    // bytes and 2 cells and keeps the first two, so it is consistent in itself and only comparing
    // it with the instruction count reveals the loss.
    positions = positions + be32(16) + be32(2) +
                Bytes(good.begin() + static_cast<long>(s[9] + 8),
                      good.begin() + static_cast<long>(s[9] + 8 + 16)) +
                Bytes(good.begin() + static_cast<long>(s[10]), good.end());
    cases.push_back({"fewer positions than instructions", positions, -19});
    Bytes digit = good;
    // Skips the 8-byte frame, the 17 bytes of cell 0 and the first byte of cell 1.
    digit[s[2] + 8 + 17 + 1] = 100;
    cases.push_back({"decimal digit above 99", digit, -19});

    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        write_bytes(at("bad"), d.bytes);
        raz_err();
        grctx* q = nullptr;
        EXPECT_EQ(load("bad", 't', &q), d.status);
        // The case without section 11 is expected to load, so it has no error code or message to
        // compare.
        if (d.status != 0) {
            EXPECT_EQ(Errtvl, 19);
            EXPECT_STREQ(Errmes, chf("bad").canonical);
        }
    }
}

// String units are two bytes from release L on and one byte below it: the same text read from
// an image of each width. Only sections 1 to 7 are read, whose layout is the same from K to N.
TEST_F(Images, StringUnitsAreOneByteBelowReleaseL) {
    grctx* p = program();
    ASSERT_GT(stfstr(p, "hello"), 0);
    ASSERT_EQ(save(p, "n", 'N'), 0);
    const Bytes image = file_bytes(at("n"));
    const size_t header = std::string("#<TvltN>@(#)%I% abc\n").size() + 8;
    // Section 4 of a 2-byte frame: its start after sections 1 to 3.
    size_t at4 = header;
    // A release N frame is 2 bytes of size and 2 of count, so each step skips 4 bytes plus the
    // size.
    for (int k = 0; k < 3; ++k) at4 += 4 + ((size_t{image[at4]} << 8) | image[at4 + 1]);
    const size_t units = (size_t{image[at4 + 2]} << 8) | image[at4 + 3];
    const size_t end4 = at4 + 4 + 2 * units;
    Bytes narrow(image.begin(), image.begin() + static_cast<long>(at4));
    // With one byte a unit the size equals the count, so the same number is written twice.
    narrow = narrow + bytes({static_cast<unsigned char>(units >> 8), static_cast<unsigned char>(units),
                             static_cast<unsigned char>(units >> 8), static_cast<unsigned char>(units)});
    // Keeps the second, low byte of each big-endian unit. Nothing is lost, because the text is
    // plain ASCII and its high bytes are zero.
    for (size_t u = 0; u < units; ++u) narrow.push_back(image[at4 + 4 + 2 * u + 1]);
    narrow = narrow + Bytes(image.begin() + static_cast<long>(end4), image.end());
    Bytes wide = image;
    // Only the release letter changes here; the unit width must follow from it, so each copy has
    // to carry the letter that matches its bytes.
    wide[6] = 'L';
    narrow[6] = 'K';
    for (const auto& [name, b] : {std::pair<const char*, Bytes>{"L, two bytes a unit", wide},
                                  std::pair<const char*, Bytes>{"K, one byte a unit", narrow}}) {
        SCOPED_TRACE(name);
        write_bytes(at("old"), b);
        const uint32_t g = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "loaded");
        loaded.push_back(g);
        const s_chf c = chf("old");
        grctx* q = nullptr;
        ASSERT_EQ(Grammar_new(&q, &c, g), 0);
        // Level 7 in place of IMAGE_LEVEL makes the load stop after section 7.
        ASSERT_EQ(Grammar_load(q, &c, 7, 't', nullptr, 0), 0);
        ASSERT_EQ(q->gr_stu.gc_cmx, p->gr_stu.gc_cmx);
        // One more than gc_cmx, so that cell 0 is compared too.
        EXPECT_EQ(std::memcmp(q->gr_stu.gc_data, p->gr_stu.gc_data,
                              (p->gr_stu.gc_cmx + 1) * sizeof(char16_t)),
                  0);
    }
}

// --- Through the probe: identity of a second save, and the locks between processes ------------

const char* const PROBE = TVL_COMPILE_PROBE;

// Input for the probe program, one cell a line. An exp line gives code, type, objectId, header,
// tail and next, and an ins line gives code, flag, next and three elements before its position.
// This is not the argument order of stfexp and stfins. The 21 in the later lines is the index of
// CUSTOMER.
const char* const SPEC =
    "entry 1\n"
    "exp 258 0 0 5 300 0\n"
    "exp 302 0 1 0 0 0\n"
    "ins 7 0 2 1 0 0 3 1\n"
    "ins 13 0 0 0 0 0 4 5\n"
    "int 12\n"
    "dcb 3.25\n"
    "str hello\n"
    "ide CUSTOMER\n"
    "cla 21 0\n"
    "cid 11 21\n"
    "lab 21 2 0\n"
    "est 3 9\n";

TEST_F(Images, ResaveDiffersOnlyInTheBaseLineAndTheExpressionPositions) {
    std::ofstream(at("spec")) << SPEC;
    // These three cover both frame widths and both trailer lengths: N has 4-byte frames and 8
    // trailer bytes, S and R have 8-byte frames and 12.
    for (const char* release : {"S", "N", "R"}) {
        SCOPED_TRACE(release);
        Output r = run_shell(std::string(PROBE) + " build " + at("spec").string() + " " +
                                 at("a").string() + " --release " + release + " --head abc",
                             at("err"));
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_shell(std::string(PROBE) + " resave " + at("a").string() + " --type t " +
                          at("b").string(),
                      at("err"));
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes a = file_bytes(at("a"));
        const Bytes b = file_bytes(at("b"));
        const bool wide = release[0] >= 'R';
        const size_t frame = wide ? 8 : 4;
        const size_t trailer = release[0] >= 'O' ? 12 : 8;
        const size_t header = std::string("#<TvltS>@(#)%I% abc\n").size() + trailer;
        // Walk the sections of the original to find section 10 and 11.
        std::vector<size_t> starts;
        size_t offset = header;
        for (int k = 0; k < 11; ++k) {
            starts.push_back(offset);
            uint32_t size = 0;
            // The size is the first half of the frame, 4 bytes when wide and 2 otherwise.
            for (size_t i = 0; i < frame / 2; ++i) size = (size << 8) | a[offset + i];
            offset += frame + size;
        }
        ASSERT_EQ(offset, a.size());
        const size_t base_line = starts[9] + frame + (wide ? 3 : 1);  // low byte of cell 0's t_line
        ASSERT_LT(base_line, starts[10]);
        Bytes expected(a.begin(), a.begin() + static_cast<long>(starts[10]));
        EXPECT_EQ(expected[base_line], 0);
        expected[base_line] = 1;
        // The loader skips the expression positions, so the second save has none: its section 11
        // is a bare frame with size 0 and count 1.
        expected = expected + (wide ? be32(0) + be32(1) : bytes({0, 0, 0, 1}));
        EXPECT_EQ(hex(b), hex(expected));
    }
}

TEST_F(Images, DumpPrintsTheLoadedProgram) {
    std::ofstream(at("spec")) << SPEC;
    Output r = run_shell(std::string(PROBE) + " build " + at("spec").string() + " " +
                             at("a").string() + " --type s --untrusted --head hello",
                         at("err"));
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_shell(std::string(PROBE) + " dump " + at("a").string() + " --type s", at("err"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("type s release S level 11 entry 1 lines 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("head \"hello\" text \"xxx\" untrusted 255"), std::string::npos) << r.out;
    // Each cell's code is named after its fields; an instruction also shows its source line.
    for (const char* line : {"  1 code 258 type 0 objectId 0 header 5 tail 300 next 0 name DPLUS\n",
                             "  2 code 302 type 0 objectId 1 header 0 tail 0 next 0 name LINTG\n",
                             "  1 code 7 flag 0 next 2 elt1 1 elt2 0 elt3 0 name If line 3\n",
                             "  2 code 13 flag 0 next 0 elt1 0 elt2 0 elt3 0 name End line 4\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    EXPECT_NE(r.out.find("  1 3.25"), std::string::npos);
    // The image has type 's', so asking for 't' makes the probe exit with 2 and print error 19
    // with the file's path.
    r = run_shell(std::string(PROBE) + " dump " + at("a").string() + " --type t", at("err"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("error 19 " + std::string(chf("a").canonical)), std::string::npos)
        << r.err;
}

// A probe process with its standard error on a pipe.
struct Probe {
    // Starts the probe in its constructor and owns both the process and the read end of the pipe.
    // While nobody reads the pipe, a probe that writes enough trace stops in the middle of its
    // work, which the lock test relies on. If the pipe cannot be made, both members stay -1 and
    // the destructor does nothing.
    pid_t pid = -1;
    int err = -1;
    Probe(const std::vector<std::string>& args, const char* trace) {
        int p[2];
        if (pipe(p) != 0) return;
        pid = fork();
        if (pid == 0) {
            // Standard error goes to the pipe and standard output to /dev/null, so the probe's
            // listing does not mix with the test's output.
            dup2(p[1], 2);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            close(p[0]);
            close(p[1]);
            // Set after the fork, so the variable reaches the probe without changing the
            // environment of the test process.
            if (trace != nullptr) setenv("COMPILE_PROBE_TRACE", trace, 1);
            std::vector<char*> argv{const_cast<char*>(PROBE)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(PROBE, argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stream flushing
            // that this copy of the test process would otherwise run a second time.
            _exit(127);
        }
        // The parent must give up its copy of the write end; otherwise reading the pipe would not
        // see its end when the probe exits.
        close(p[1]);
        err = p[0];
    }
    ~Probe() {
        if (err >= 0) close(err);
        // WNOHANG returns 0 while the child still runs, and just then it is killed and waited for.
        // A child that has already ended is collected by this first call, so a test that fails
        // early leaves no process behind.
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Exit status once the process ended (reading its standard error meanwhile), -1 past the
    // deadline.
    int finish() {
        std::string drained;
        // Reading comes before waiting: a probe blocked on a full pipe cannot exit until someone
        // drains it.
        drained = chars::read_all(err, 60000);
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return -1;
        // Tells the destructor that the child has already been collected.
        pid = -1;
        // A probe ended by a signal has no exit status and also gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// The process holding a lock on the file, 0 when none: F_GETLK asks about a write lock, which
// any lock conflicts with.
pid_t lock_holder(const fs::path& file) {
    // Closing any descriptor of a file drops the POSIX record locks this process holds on it, and
    // F_GETLK does not report the caller's own locks. Use this function only for files the test
    // process has not locked itself.
    const int fd = open(file.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    // Zero start and length make the query cover the whole file.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    const int st = fcntl(fd, F_GETLK, &fl);
    close(fd);
    return st == 0 && fl.l_type != F_UNLCK ? fl.l_pid : 0;
}

// True when /proc/locks shows the process waiting for a lock.
bool waiting_for_lock(pid_t pid) {
    // Linux marks a blocked request with "->" in this file, on a line that carries the waiting
    // process's id. The spaces around the number in the search keep 123 from matching 1234.
    const std::string locks = read_file("/proc/locks");
    size_t at = 0;
    while ((at = locks.find("->", at)) != std::string::npos) {
        const size_t end = locks.find('\n', at);
        const std::string line = locks.substr(at, end - at);
        if (line.find(" " + std::to_string(pid) + " ") != std::string::npos) return true;
        at = end;
    }
    return false;
}

// Tests the condition before looking at the clock, so one that already holds returns at once.
// Otherwise it polls about every millisecond for up to 30 seconds; the steady clock is not
// affected by changes to the system time.
template <typename Condition>
bool wait_until(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        usleep(1000);
    }
    return true;
}

TEST_F(Images, LoadWaitsForASaveInProgress) {
    // Enough cells that the writer's trace fills the pipe inside the save: the writer then holds
    // its exclusive lock until the test drains the pipe.
    {
        // The inner block closes the stream, so the specification is complete on disk before the
        // probe opens it.
        std::ofstream spec(at("spec"));
        spec << SPEC;
        for (int i = 0; i < 4000; ++i) spec << "exp 258 0 0 " << i << " 1 0\n";
    }
    Probe first({"build", at("spec").string(), at("a").string()}, "16896");
    // The second probe may start only once the first holds its lock; started earlier, it could
    // find no file or take the lock first.
    ASSERT_TRUE(wait_until([&] { return lock_holder(at("a")) == first.pid; }))
        << "the save takes its lock";
    Probe second({"dump", at("a").string(), "--type", "t"}, nullptr);
    ASSERT_TRUE(wait_until([&] { return waiting_for_lock(second.pid); }))
        << "the load waits for the shared lock";
    EXPECT_EQ(lock_holder(at("a")), first.pid) << "the save is still in progress";
    // This drains the pipe, which lets the save finish and release its lock. It has to come before
    // the second finish, because the load cannot end while the save holds the file.
    EXPECT_EQ(first.finish(), 0);
    EXPECT_EQ(second.finish(), 0) << "the load read the complete image";
}

TEST_F(Images, SaveWaitsForALoadInProgress) {
    std::ofstream(at("spec")) << SPEC;
    // The image must exist beforehand, since the shared lock below is taken by opening it for
    // reading.
    ASSERT_EQ(run_shell(std::string(PROBE) + " build " + at("spec").string() + " " +
                            at("a").string(),
                        at("err"))
                  .status,
              0);
    // This process holds the shared lock a load takes.
    const s_chf f = chf("a");
    const int handle = tvf_open(tvl_group(), &f, "r", 0, READ_LOCK);
    ASSERT_GT(handle, 0);
    Probe writer({"build", at("spec").string(), at("a").string()}, nullptr);
    ASSERT_TRUE(wait_until([&] { return waiting_for_lock(writer.pid); }));
    // Releases the shared lock; until then the writer cannot go on, so calling finish first would
    // wait in vain.
    tvf_close(handle);
    EXPECT_EQ(writer.finish(), 0);
}

// --- Trace ----------------------------------------------------------------------------------

TEST_F(Images, EncodersTraceEveryCellWithTheCodeName) {
    const fs::path trace = trace_into(at("trace"), tvl::log::IMAGE);
    grctx* p = program();
    store_example_cell(p);
    // Code 177 has no name, so its record shows the number. Code 233 has a name that fills the
    // 20-character column completely.
    ASSERT_EQ(stfexp(p, 177, 1, 0, 0, 0, 0), 2);
    ASSERT_EQ(stfexp(p, 233, 0, 0, 0, 0, 0), 3);
    ASSERT_EQ(stfins(p, 21, 1, 0, 0, 0, 0), 1);
    ASSERT_EQ(stfint(p, 42), 1);
    const s_lab lab{21, 0, 1};
    ASSERT_EQ(st_cel(&p->gr_la, &lab, 1), 1);
    ASSERT_EQ(save(p, "img", 'S'), 0);
    const std::string text = trace_text(trace);
    // The log file is a global. Closing it and clearing the pointer keeps later tests from writing
    // into this test's trace.
    fclose(tvl::log::_file);
    tvl::log::_file = nullptr;
    for (const char* record :
         {"transformExp   1 - DPLUS                objectId:  0 type:  0 header:  5 tail:300 "
          "next:  0",
          "transformExp   2 - 177                  objectId:  1",
          "transformExp   3 - tvlVlqEnableAppClust objectId:  0",
          "transformIns   1 - Mask                 next:  0 flag:  0 elt1:  1",
          "transformInt   1 - value:42", "transformIde   0 -   0 - \n",
          "transformIde   1 -   1 - V\n", "transformClass   1 - ca_class:1 ca_sclas:0",
          "transformLabels l_id:21 l_mid:0 l_no:1", "transformIst t_line:0"})
        EXPECT_NE(text.find(record), std::string::npos) << record << "\n" << text;
    EXPECT_EQ(text.find("transformLabels l_id:0"), std::string::npos) << "no record for cell 0";
}

// One lookup: the flag selects the expression table or the statement table.
struct NameCase {
    bool expression;
    int code;
    const char* name;  // null: none
};

TEST(CodeNames, TablesAreSeparateCodeSpaces) {
    // These count the entries and are not the highest codes: expression code 386 has a name
    // although the count is 302.
    EXPECT_EQ(expression_code_count(), 302);
    EXPECT_EQ(statement_code_count(), 253);
    // Codes 21 and 32 are looked up in both tables and must give different names, such as "ach"
    // and "Mask" for 21. The null cases cover gaps inside a table, code 0, and 256, just past the
    // statement code 255.
    const NameCase cases[] = {{true, 258, "DPLUS"},   {true, 177, nullptr},  {true, 21, "ach"},
                              {true, 32, "mod"},      {true, 386, "LINT64"}, {true, 335, "LKCMP"},
                              {true, 249, "COMMENT"}, {true, 250, nullptr},  {true, 0, nullptr},
                              {false, 21, "Mask"},    {false, 32, "Folder"}, {false, 37, "Double"},
                              {false, 74, "Float"},   {false, 250, nullptr}, {false, 249, nullptr},
                              {false, 255, "Set"},    {false, 256, nullptr}, {false, 1, "For"}};
    for (const NameCase& c : cases) {
        const char* got = c.expression ? expression_code_name(c.code) : statement_code_name(c.code);
        if (c.name == nullptr) {
            EXPECT_EQ(got, nullptr) << c.code;
        } else {
            EXPECT_STREQ(got, c.name) << c.code;
        }
    }
}

}  // namespace
