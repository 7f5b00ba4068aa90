// The source reader: files with and without header lines, 8-bit and UTF-16 texts in memory, the
// lines of a UTF-16 text, and the scanner's line numbers and refusals over a file.
#include "store/source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/catalogue.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "store/driver.h"
#include "store/scanner.h"
#include "store/toktab.h"
#include "support/catalogue_file.h"
#include "support/sandbox_table.h"
#include "support/tmpdir.h"
#include "values/dcb.h"

namespace fs = std::filesystem;
using namespace tvltest;

namespace {

// Drains the reader until it returns a negative value. A zero byte would be collected like any
// other, since only values below 0 end the loop.
std::vector<int> bytes_delivered() {
    std::vector<int> out;
    for (int c = getNewCar(); c >= 0; c = getNewCar()) out.push_back(c);
    return out;
}

class Source : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(start_compiler_runtime(1 << 18), 0);
        ASSERT_EQ(use_compiler_catalogue(root_.path()), 0);
        raz_err();
    }
    // Runs after every test, whether or not it opened a file: file_close returns 0 when nothing is
    // open.
    void TearDown() override { file_close(); }

    s_chf write(const std::string& name, const std::string& text) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a test opens the file for reading.
        std::ofstream(root_.path() / name, std::ios::binary) << text;
        s_chf chf;
        getFileCanonicalPath(&chf, "", (root_.path() / name).c_str(), "", "", "", "");
        return chf;
    }

    TempRoot root_;
    // Must stay declared after root_: members are initialised in declaration order, and this
    // initialiser reads root_.path().
    SandboxTable sandbox_{{{root_.path().string(), {}, {"*"}, false, true}}};
};

// U+20AC splits into the bits 0010, 000010 and 101100, giving E2 82 AC. U+1F600 is stored as the
// halves D83D and DE00, which come out as ED A0 BD and ED B8 80 rather than as one four-byte
// sequence.
TEST_F(Source, Utf16TextIsDeliveredAsUtf8) {
    const struct {
        std::u16string text;
        std::vector<int> bytes;
    } cases[] = {
        {u"\u00e9", {0xC3, 0xA9}},
        {u"a\u20acb", {'a', 0xE2, 0x82, 0xAC, 'b'}},
        // Each surrogate half is encoded on its own.
        {u"\U0001F600", {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}},
        {u"", {}},
    };
    for (const auto& c : cases) {
        clbini(c.text.c_str());
        EXPECT_EQ(Start_line, 0);
        EXPECT_EQ(bytes_delivered(), c.bytes);
        // The end is lasting: asking again after the last byte gives -1 once more.
        EXPECT_EQ(getNewCar(), -1);
    }
    // A new text drops what was pending from the previous one.
    clbini(u"\u00e9");
    // Reads one byte of a two-byte character, so that 0xA9 is still pending when the next text is
    // set.
    EXPECT_EQ(getNewCar(), 0xC3);
    clbini(u"x");
    EXPECT_EQ(bytes_delivered(), std::vector<int>{'x'});
    clbini(u"\u00e9\u20ac");
    EXPECT_EQ(loadSource(), "\xC3\xA9\xE2\x82\xAC");
}

// Lines count from 1, and a line number outside the text gives an empty string with result 0, not
// an error. The size includes the terminator, so size 2 keeps only "c" of "cd". U+0141 comes out
// as 0x41, 'A', its low byte.
TEST_F(Source, LinesOfAUtf16Text) {
    const struct {
        const char16_t* text;
        int line;
        int size;
        const char* expected;
    } cases[] = {
        {u"ab\ncd", 2, 256, "cd"}, {u"ab\ncd", 2, 2, "c"},  {u"ab\ncd", 1, 256, "ab"},
        {u"ab\ncd", 3, 256, ""},   {u"ab\ncd", 0, 256, ""}, {u"ab\ncd", -1, 256, ""},
        {u"ab\n", 2, 256, ""},     {u"\n\nx", 3, 256, "x"}, {u"a\u0141b", 1, 256, "aAb"},
        {u"", 1, 256, ""},
    };
    for (const auto& c : cases) {
        clbini(c.text);
        char buffer[256];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(get_line_clbscript(c.line, buffer, c.size), 0);
        EXPECT_STREQ(buffer, c.expected) << c.line << "/" << c.size;
        // The '#' fill shows that nothing is written past the terminator: for "c", buffer[1] is
        // the zero and buffer[2] must be untouched.
        EXPECT_EQ(buffer[std::strlen(c.expected) + 1], '#');
    }
}

TEST_F(Source, TextInMemoryEndsAtItsLengthWhenOpened) {
    char text[16] = "abc";
    Src_txt = text;
    EXPECT_EQ(inter_open(), 3);
    EXPECT_EQ(Start_line, 1);
    // Lengthens the text behind the reader's back. Byte delivery keeps to the 3 bytes measured at
    // the open, while loadSource follows the pointer to the present terminator and returns all
    // six.
    std::strcpy(text, "abcdef");
    EXPECT_EQ(bytes_delivered(), (std::vector<int>{'a', 'b', 'c'}));
    EXPECT_EQ(loadSource(), "abcdef");
}

struct OpenCase {
    const char* name;
    std::string text;
    int status;       // 0 or the error code
    int start_line;   // when opened
    std::string rest; // loadSource after the open
};

// With 'T' requested, a header carrying T or ? is accepted and skipped, so the rest starts at line
// two and Start_line is 1. A text without a leading '#' opens whole with Start_line 0. A header
// carrying s, a first line that is an ordinary comment, and an empty file all give 19.
TEST_F(Source, FilesAndTheirHeaders) {
    const OpenCase cases[] = {
        {"plain", "a = 1\n", 0, 0, "a = 1\n"},
        {"header", "#<TvlTR>@(#)%I% head\na = 1\n", 0, 1, "a = 1\n"},
        {"any", "#<Tvl?R>@(#)%I% head\nb\n", 0, 1, "b\n"},
        {"class", "#<TvlsR>@(#)%I% head\na = 1\n", 19, 0, ""},
        {"comment", "# not a header\na = 1\n", 19, 0, ""},
        {"empty", "", 19, 0, ""},
    };
    for (const OpenCase& c : cases) {
        const s_chf chf = write(c.name, c.text);
        // Set to something other than LEC_FILE, so that a refused open which switched the reader
        // would show.
        Lec_mode = LEC_TEXT16;
        raz_err();
        // Taken before each open, so the check compares handle counts without assuming that none
        // are in use.
        const int in_use = U_file;
        const int st = file_open(tvl_group(), &chf, 0, 'T', 1);
        EXPECT_EQ(st, -c.status) << c.name;
        if (st < 0) {
            EXPECT_EQ(Pfic, 0) << c.name;
            EXPECT_EQ(Lec_mode, LEC_TEXT16) << "reader unchanged after " << c.name;
            EXPECT_EQ(U_file, in_use) << "nothing left open after " << c.name;
            if (c.status == 19) {
                EXPECT_STREQ(Errmes, chf.canonical);
            }
            continue;
        }
        EXPECT_EQ(Lec_mode, LEC_FILE);
        EXPECT_EQ(Start_line, c.start_line) << c.name;
        EXPECT_EQ(Debinst_flag, 1);
        EXPECT_EQ(loadSource(), c.rest) << c.name;
        EXPECT_EQ(file_close(), 0);
        EXPECT_EQ(Pfic, 0);
        // Closing a second time is accepted and still returns 0.
        EXPECT_EQ(file_close(), 0);
    }
    s_chf missing;
    getFileCanonicalPath(&missing, "", (root_.path() / "missing").c_str(), "", "", "", "");
    EXPECT_LT(file_open(tvl_group(), &missing, 0, 'T', 1), 0);
    EXPECT_EQ(Pfic, 0);
}

class SourceScan : public Source {
protected:
    void SetUp() override {
        Source::SetUp();
        ASSERT_EQ(init_pt_exp(&program_, 0), 0);
        ASSERT_GE(valpin(&program_), 0);
        Pgct = &program_;
        gra_init();
    }
    void TearDown() override {
        // Pgct is already null when the scanner has stopped on a refusal, because that frees the
        // program; the test avoids freeing it twice.
        if (Pgct != nullptr) Grammar_free(Pgct);
        Pgct = nullptr;
        Source::TearDown();
    }
    grctx program_{};
};

// Tokens of a file carry file line numbers: the header line counts.
TEST_F(SourceScan, FileLinesCountTheHeader) {
    const s_chf chf = write("lines", "#<TvlTR>@(#)%I% head\na = 1\n\nb\n");
    ASSERT_EQ(file_open(tvl_group(), &chf, 0, 'T', 1), 0);
    std::vector<std::vector<int>> seen;
    for (int t = gra_lex(); t != 0; t = gra_lex()) seen.push_back({t, gra_lval.line});
    EXPECT_EQ(seen, (std::vector<std::vector<int>>{
                        {442, 2}, {61, 2}, {446, 2}, {10, 2}, {442, 4}, {10, 4}}));
}

// A zero byte would read as the end of the input to a grammar: it is refused.
TEST_F(SourceScan, ZeroByteStops) {
    // The explicit length 4 is needed: built from the literal alone, the string would end at the
    // zero byte and hold just "a".
    const s_chf chf = write("zero", std::string("a\0b\n", 4));
    ASSERT_EQ(file_open(tvl_group(), &chf, 0, 'T', 1), 0);
    EXPECT_EQ(gra_lex(), tok::identif);
    EXPECT_THROW(gra_lex(), gram_stopped);
    EXPECT_EQ(Pgct, nullptr) << "the stopped program is freed";
    EXPECT_EQ(Synt_err, 1);
    EXPECT_EQ(Errtvl, 5);
}

}  // namespace
