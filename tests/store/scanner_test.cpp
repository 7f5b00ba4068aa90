// The legacy scanner, run through the compile probe (its state is process-wide): tokens with
// their values or stored texts, lines and columns of statements and continuations, and the
// refusals of texts that do not fit.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "store/toktab.h"
#include "support/catalogue_file.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"

using namespace tvltest;

namespace {

const std::string PROBE = TVL_COMPILE_PROBE;

struct Token {
    int token, value, line, column;
    std::string text;
};

struct Scan {
    std::vector<Token> tokens;  // without the end token
    std::vector<std::string> notes;  // "stopped ..." and "syntax error ..." lines
};

std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class Scanner : public ::testing::Test {
protected:
    void SetUp() override { write_catalogue(root_.path(), compiler_catalogue()); }

    // The probe's escapes (\n, \t, \xHH) stand for their bytes in `text`.
    Scan scan(const std::string& text) {
        const Output r = run_shell(PROBE + " lex " + quoted(text), root_.tmp() / "err");
        EXPECT_EQ(r.status, 0) << r.err;
        Scan s;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("stopped", 0) == 0 || line.rfind("syntax error", 0) == 0) {
                s.notes.push_back(line);
                continue;
            }
            std::istringstream in(line);
            Token t;
            in >> t.token >> t.value >> t.line >> t.column;
            std::getline(in >> std::ws, t.text);
            if (t.token != 0) s.tokens.push_back(t);
        }
        return s;
    }

    // Each token as "TOKEN TEXT", TEXT being the stored name or literal, else the value.
    std::vector<std::string> rendered(const std::string& text) {
        std::vector<std::string> out;
        const Scan s = scan(text);
        EXPECT_TRUE(s.notes.empty()) << text << ": " << s.notes.front();
        for (const Token& t : s.tokens)
            out.push_back(std::to_string(t.token) + " " +
                          (t.text.empty() ? std::to_string(t.value) : t.text));
        return out;
    }

    TempRoot root_;
};

struct TokenCase {
    const char* text;
    std::vector<std::string> tokens;
};

TEST_F(Scanner, Tokens) {
    const TokenCase cases[] = {
        {"a = 1..5", {"442 A", "61 61", "446 1", "436 0", "446 5"}},
        {"1e", {"446 1", "442 E"}},
        {".5", {"452 0.5"}},
        {"1.e5", {"452 100000"}},
        {"1.5e-1", {"452 0.15"}},
        {"1e+5", {"452 100000"}},
        {"1E-2", {"452 0.01"}},
        {"1e+x", {"446 1", "442 E", "43 43", "442 X"}},
        {"1.5e", {"452 1.5", "442 E"}},
        {"1.)", {"452 1", "41 41"}},
        {"2.5..3", {"452 2.5", "436 0", "446 3"}},
        {"left$(a,2)", {"470 55", "40 40", "442 A", "44 44", "446 2", "41 41"}},
        {"abc$", {"442 ABC", "36 36"}},
        {"time$ time Time", {"465 6", "465 2", "465 2"}},
        {"2147483646", {"446 2147483646"}},
        {"2147483647", {"452 2147483647"}},
        {"#! note\\n", {"434 #! note", "10 10"}},
        {"# note\\n", {"10 10"}},
        {"x # note", {"442 X", "35 35", "442 NOTE"}},  // no line end: "#" alone
        {"a::b", {"442 A", "435 0", "442 B"}},
        {": a", {"442 A"}},
        {"a : b", {"442 A", "58 58", "442 B"}},
        {"\\n\\na\\n\\n", {"442 A", "10 10"}},
        {"\"ab\" 'c' \"it's\"", {"462 ab", "462 c", "462 it's"}},
        {"\"open", {"34 34", "442 OPEN"}},
        {"'a\\nb'", {"39 39", "442 A", "10 10", "442 B", "39 39"}},
        {"and or not xor true False", {"38 60", "124 61", "33 63", "63 62", "433 210", "433 209"}},
        {"_x9 dbgattach", {"442 _X9", "470 174"}},
        {"\\x01 \\xc3\\xa9\\x0d", {"1 1", "195 195", "169 169", "13 13"}},
        {"a\\tb", {"442 A", "442 B"}},
        {"if x then", {"331 7", "442 X", "395 8"}},
    };
    for (const TokenCase& c : cases) EXPECT_EQ(rendered(c.text), c.tokens) << c.text;
}

// An identifier is stored once, upper-cased: the same name gives the same position.
TEST_F(Scanner, IdentifiersShareTheirName) {
    const Scan s = scan("abc ABC aBc abd");
    ASSERT_EQ(s.tokens.size(), 4u);
    EXPECT_EQ(s.tokens[0].value, s.tokens[1].value);
    EXPECT_EQ(s.tokens[0].value, s.tokens[2].value);
    EXPECT_NE(s.tokens[0].value, s.tokens[3].value);
}

struct PlaceCase {
    const char* text;
    std::vector<std::vector<int>> places;  // token, line, column
};

TEST_F(Scanner, LinesAndColumns) {
    const PlaceCase cases[] = {
        {"a = 1..5", {{442, 1, 1}, {61, 1, 3}, {446, 1, 5}, {436, 1, 7}, {446, 1, 8}}},
        {"ab\\n", {{442, 1, 2}, {10, 1, 3}}},
        // A continuation keeps the first line's number for the whole statement.
        {"a +\\n& b\\nc", {{442, 1, 1}, {43, 1, 3}, {442, 1, 6}, {10, 1, 7}, {442, 3, 1}}},
        {"x = 1 +\\n& 2\\n& 3\\ny",
         {{442, 1, 1}, {61, 1, 3}, {446, 1, 5}, {43, 1, 7}, {446, 1, 10}, {446, 1, 13},
          {10, 1, 14}, {442, 4, 1}}},
        // Empty lines and a ":" at a statement's start produce nothing but count.
        {"\\n\\n: a", {{442, 3, 2}}},
        {"a : b", {{442, 1, 1}, {58, 1, 3}, {442, 1, 5}}},
        {"#! c\\nx", {{434, 1, 4}, {10, 1, 5}, {442, 2, 1}}},
        {"  # c\\nx", {{10, 1, 6}, {442, 2, 1}}},
        {"\"ab\" x", {{462, 1, 4}, {442, 1, 6}}},
    };
    for (const PlaceCase& c : cases) {
        const Scan s = scan(c.text);
        std::vector<std::vector<int>> places;
        for (const Token& t : s.tokens) places.push_back({t.token, t.line, t.column});
        EXPECT_EQ(places, c.places) << c.text;
    }
}

struct RefusalCase {
    std::string text;
    std::string note;           // start of the first note, empty: scanned without one
    size_t tokens_before_stop;  // tokens returned before the note (all of them when not stopped)
};

// Texts that do not fit: a string over 255 characters is reported and scanning goes on; a word,
// number or kept comment too long for its buffer (or a name the pool would cut) stops.
TEST_F(Scanner, TooLongTexts) {
    const std::string s255(255, 's'), s256(256, 's');
    // The limit counts characters: 255 two-byte characters fit, 256 do not.
    std::string e200, e255u, e256u;
    for (int i = 0; i < 256; ++i) {
        if (i < 200) e200 += "\xc3\xa9";
        if (i < 255) e255u += "\xc3\xa9";
        e256u += "\xc3\xa9";
    }
    const std::string e255 = std::string(85, 'x') + std::string(170, 'y');
    const RefusalCase cases[] = {
        {"\"" + s255 + "\" x", "", 2},
        {"\"" + s256 + "\" x", "syntax error line 1: Token is too long", 2},
        {"'" + std::string(2000, 'q') + "' x", "syntax error line 1: Token is too long", 2},
        {"\"" + e200 + "\" x", "", 2},
        {"\"" + e255u + "\" x", "", 2},
        {"\"" + e256u + "\" x", "syntax error line 1: Token is too long", 2},
        {"a " + std::string(254, 'w') + " b", "", 3},
        {"a " + std::string(255, 'w') + " b", "stopped 5: word of 255 bytes at line 1", 1},
        {"a " + std::string(5000, 'w'), "stopped 5: word of 5000 bytes at line 1", 1},
        {std::string(1023, '0'), "", 1},
        {std::string(1024, '0'), "stopped 5: number of 1024 bytes at line 1", 0},
        {"a\\n#!" + std::string(1021, 'c') + "\\nb", "", 5},
        {"a\\n#!" + std::string(1022, 'c') + "\\nb", "stopped 5: comment of 1024 bytes at line 2",
         2},
        {"1e999999999 x", "stopped", 0},
    };
    for (const RefusalCase& c : cases) {
        const Scan s = scan(c.text);
        const std::string label = c.text.substr(0, 40);
        if (c.note.empty()) {
            EXPECT_TRUE(s.notes.empty()) << label << ": " << s.notes.front();
        } else {
            ASSERT_FALSE(s.notes.empty()) << label;
            EXPECT_EQ(s.notes.front().rfind(c.note, 0), 0u) << label << ": " << s.notes.front();
        }
        EXPECT_EQ(s.tokens.size(), c.tokens_before_stop) << label;
    }
}

TEST_F(Scanner, BadDecimalIsFatalWithItsMessage) {
    const Scan s = scan("1e999999999");
    ASSERT_EQ(s.notes.size(), 2u);
    EXPECT_EQ(s.notes[1], "syntax error line 1: Decimal conversion error");
}

}  // namespace
