// The keyword table: look-ups by word and by code, synonyms, the coded form and the rewriting of
// source text; the table itself is cross-checked rather than restated.
#include "store/toktab.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "foundation/encodings.h"
#include "foundation/memgroup.h"

namespace {

class Keywords : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(ini_malloc(1 << 16), 0);
        ASSERT_GT(iniTokTab(), 0);
    }
};

struct WordCase {
    const char* word;
    int kind;  // 0: absent
    int code;
    int token;
};

TEST_F(Keywords, FindsWordsByUpperCaseName) {
    const WordCase cases[] = {
        {"TVLVLQSESSION", 1, 238, tok::w0},
        {"FOR", 3, 1, tok::FOR},
        {"LEFT$", 1, 55, tok::wn},
        {"TIME$", 1, 6, tok::w0},
        {"TIME", 1, 2, tok::w0},
        {"AND", 1, 60, '&'},
        {"NOT", 1, 63, '!'},
        {"TRUE", 1, 210, tok::boolean},
        {"STATUS", 2, 25, tok::varsys},
        {"LIBELLE", 3, 70, tok::type_word},
        {"TINYINT", 3, 70, tok::type_word},
        {"PARSEINSTANCE", 3, 253, tok::PARSESTC},
        {"BOOLEAN", 3, 256, tok::type_word},
        // The first and last words of the sorted table, and words around them.
        {"ABS", 1, 30, tok::wn},
        {"ZONSUI", 2, 65, tok::varsys},
        {"AAA", 0, 0, 0},
        {"ZZZ", 0, 0, 0},
        {"", 0, 0, 0},
        {"for", 0, 0, 0},  // look-ups take upper-case words
        {"LEFT", 0, 0, 0},
        {"ABC", 0, 0, 0},
    };
    for (const WordCase& c : cases) {
        int code = -1, token = -1;
        const int found = findToken(c.word, &code, &token);
        EXPECT_EQ(found, c.kind != 0 ? 1 : 0) << c.word;
        const tokstr* e = findTokenEntry(c.word);
        if (c.kind == 0) {
            EXPECT_EQ(e, nullptr) << c.word;
            EXPECT_EQ(code, -1) << "outputs untouched for " << c.word;
            continue;
        }
        ASSERT_NE(e, nullptr) << c.word;
        EXPECT_EQ(e->kind, c.kind) << c.word;
        EXPECT_EQ(code, c.code) << c.word;
        EXPECT_EQ(token, c.token) << c.word;
    }
}

TEST_F(Keywords, NamesCodes) {
    const struct {
        int kind, code;
        const char* name;
    } cases[] = {
        {3, 70, "Tinyint"},    {3, 167, "Method"},  {3, 174, "Dbgattach"}, {3, 176, "Stability"},
        {3, 1, "For"},         {3, 256, "Boolean"}, {3, 68, ""},          {3, 385, ""},
        {3, 386, ""},          {3, -1, ""},         {1, 0, ""},           {1, 238, "tvlVlqSession"},
        {1, 252, "Replace$"},  {1, 253, ""},        {2, 130, "tvlsqlfast"}, {2, 131, ""},
        {4, 1, ""},            {5, 200, ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(recup_tok(c.kind, c.code), c.name) << c.kind << "/" << c.code;
    EXPECT_EQ(recup_tok(4, 0), nullptr);
    EXPECT_EQ(recup_tok(0, 0), nullptr);
}

TEST_F(Keywords, StatementNameByCodeIsTheFirstInSortedOrder) {
    const std::pair<int, const char*> cases[] = {
        {70, "Libelle"}, {167, "Dbgcallstack"}, {174, "Callui"}, {176, "Nohint"},
        {170, "Nap"},    {1, "For"},            {191, "N/A"},    {0, "N/A"},
    };
    for (const auto& [code, name] : cases) EXPECT_STREQ(GetTokenNameFromCodeNum(code), name);
}

// The whole table against its own rules rather than entry by entry.
TEST_F(Keywords, TableHoldsTogether) {
    EXPECT_EQ(Maxtok, TOKTAB_ENTRIES - 1);
    EXPECT_EQ(Toktab[TOKTAB_ENTRIES].name, nullptr);
    EXPECT_EQ(Mtk[1], 252);
    EXPECT_EQ(Mtk[2], 130);
    EXPECT_EQ(Mtk[3], 385);
    std::map<int, int> per_kind;
    std::map<std::pair<int, int>, int> words_per_code;
    for (int i = 0; i <= Maxtok; ++i) {
        const tokstr& e = Toktab[i];
        ++per_kind[e.kind];
        ++words_per_code[{e.kind, e.code}];
        // Sorted and unique by upper-case name, which is the name with a to z raised.
        if (i > 0) {
            EXPECT_LT(std::strcmp(Toktab[i - 1].uname, e.uname), 0) << e.name;
        }
        std::string upper = e.name;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        EXPECT_EQ(upper, e.uname);
        // Every word is found again, and its code has a name by code.
        EXPECT_EQ(findTokenEntry(e.uname), &e);
        ASSERT_GE(e.kind, 1);
        ASSERT_LE(e.kind, 3);
        EXPECT_LE(e.code, Mtk[e.kind]) << e.name;
        EXPECT_STRNE(recup_tok(e.kind, e.code), "") << e.name;
        EXPECT_TRUE((e.token >= 258 && e.token <= 470) || e.token == '&' || e.token == '|' ||
                    e.token == '?' || e.token == '!')
            << e.name;
        if (e.kind == 2) {
            EXPECT_EQ(e.token, tok::varsys) << e.name;
        }
    }
    EXPECT_EQ(per_kind[3], 254);
    EXPECT_EQ(per_kind[1], 242);
    EXPECT_EQ(per_kind[2], 127);
    // Synonyms exist only for the four statement codes, and the by-code name is the later word.
    std::set<std::pair<int, int>> synonyms;
    for (const auto& [key, count] : words_per_code)
        if (count > 1) synonyms.insert(key);
    EXPECT_EQ(synonyms, (std::set<std::pair<int, int>>{{3, 70}, {3, 167}, {3, 174}, {3, 176}}));
    for (int i = 0; i <= Maxtok; ++i) {
        const tokstr& e = Toktab[i];
        if (synonyms.count({e.kind, e.code}) == 0) {
            EXPECT_STREQ(recup_tok(e.kind, e.code), e.name);
        }
    }
}

TEST_F(Keywords, LeadingWordOfATextIsAKeywordOrNot) {
    const std::pair<const char*, int> cases[] = {
        {"Abs(x)", 1}, {"abs_x", 0}, {"", 0},        {"left$(a)", 1}, {"left(a)", 0},
        {" abs", 0},   {"ABS", 1},   {"abs1", 0},   {"time$", 1},    {"xyz", 0},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(TokOrNot(text), expected) << text;
    EXPECT_EQ(TokOrNot(std::string(400, 'a').c_str()), 0);
}

TEST_F(Keywords, RewritesTextWithCanonicalKeywords) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"for i = 1 to 10 : libelle x \"for\" # for x",
         u"For I = 1 To 10 : Tinyint X \"for\" # for x"},
        {u"abc", u"ABC"},
        {u"left$(a,2) abc$", u"left$(A,2) ABC$"},
        {u"'for\" next' next", u"'for\" next' Next"},
        {u"\"open string for", u"\"open string for"},
        {u"dbgcallstack", u"Method"},
        {u"x\u00e9for", u"X\u00e9For"},  // a unit of 129 or more ends a word
        {u"a\u0100b", u"A\u0100B"},
        {std::u16string{u'\u0003', u'\u0001', u'x'}, u"ForX"},
        {std::u16string{u'\u0004', u'\u0007'}, u""},  // kinds 4 and 5 have no words
        {std::u16string{u'\u0003', u'\u0181'}, u""},  // code out of range
        {std::u16string{u'\u0002', u'\u0019', u'+', u'1'}, u"status+1"},
    };
    for (const auto& [source, expected] : cases) {
        char16_t out[128];
        EXPECT_EQ(rcptok(out, 128, source.c_str()), 0);
        EXPECT_EQ(std::u16string(out), expected) << char16tostring(source.c_str());
    }
}

TEST_F(Keywords, RewritingStopsAtTheDestinationsEnd) {
    char16_t out[8];
    std::fill(out, out + 8, u'#');
    rcptok(out, 5, u"libelle x");
    EXPECT_EQ(std::u16string(out), u"Tiny");
    EXPECT_EQ(out[5], u'#');
    char bytes[6];
    std::memset(bytes, '#', sizeof bytes);
    const char coded[] = {3, 70, ' ', 'x', 0};
    rcpsrc(bytes, 4, coded);
    EXPECT_STREQ(bytes, "Tin");
    EXPECT_EQ(bytes[4], '#');
}

TEST_F(Keywords, CodedFormRoundTrips) {
    // Every statement code up to 255 that has a word comes back through chintok and rcpsrc.
    for (int code = 1; code <= 255; ++code) {
        const char* name = recup_tok(3, code);
        if (name[0] == 0) continue;
        char text[64];
        std::snprintf(text, sizeof text, "%s!", chintok(3, code));
        char out[64];
        rcpsrc(out, sizeof out, text);
        EXPECT_EQ(std::string(out), std::string(name) + "!") << code;
    }
    // One static buffer, overwritten by the next call.
    const char* first = chintok(1, 30);
    const char* second = chintok(2, 25);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first[0], 2);
    EXPECT_EQ(first[1], 25);
    EXPECT_EQ(first[2], 0);
    // A code above 255 does not fit one byte: its coded form names another code.
    char out[64];
    rcpsrc(out, sizeof out, chintok(3, 256));
    EXPECT_STRNE(out, "Boolean");
    // Bytes above 127 are codes too, read unsigned.
    const char high[] = {1, static_cast<char>(200), 0};
    rcpsrc(out, sizeof out, high);
    EXPECT_STREQ(out, "xgetchar");
}

}  // namespace
