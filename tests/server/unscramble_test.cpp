#include "server/unscramble.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>

namespace {

constexpr size_t KEY17 = sizeof ZQ_LAUNCHER_KEY - 1;

std::string scramble(const std::string& text, const char* key = ZQ_LAUNCHER_KEY) {
    char out[ZQ_SCRAMBLED_SIZE];
    std::memset(out, 0x5A, sizeof out);
    EXPECT_EQ(ZQCrypt(text.c_str(), key, out), 0) << text;
    return out;
}

// Unscrambles into a large area; returns the status and the output text.
std::pair<int, std::string> unscramble(const std::string& scrambled) {
    char out[600];
    const int st = ZQDecrypt(scrambled.c_str(), ZQ_LAUNCHER_KEY, out, sizeof out);
    return {st, out};
}

TEST(UnscrambleTables, HoldWhatTheAlgorithmNeeds) {
    EXPECT_EQ(KEY17, 17u);
    for (const char* table : {cKeyDiviser, cKeyInterne, cKeyEntre}) {
        ASSERT_EQ(std::strlen(table), static_cast<size_t>(ZQ_PLAIN_MAX));
        for (int i = 0; i < ZQ_PLAIN_MAX; ++i) {
            EXPECT_GE(table[i], 0x21);
            EXPECT_LE(table[i], 0x7E);
        }
    }
    // A group's first character is never zero, even for 8-bit characters.
    for (int i = 0; i < ZQ_PLAIN_MAX; ++i)
        EXPECT_GT(static_cast<unsigned char>(cKeyDiviser[i]), 255 / KEY17);
    EXPECT_EQ(std::set<char>(cKeyInterne, cKeyInterne + ZQ_PLAIN_MAX).size(), 25u);
    EXPECT_EQ(std::set<char>(cKeyEntre, cKeyEntre + ZQ_PLAIN_MAX).size(), 25u);
}

TEST(Unscramble, RoundTripsEveryLengthAndEveryCode) {
    std::mt19937 random(17);
    std::uniform_int_distribution<int> code(1, 127);
    for (int length = 1; length <= ZQ_PLAIN_MAX; ++length) {
        for (int round = 0; round < 40; ++round) {
            std::string text;
            for (int i = 0; i < length; ++i) text += static_cast<char>(code(random));
            const auto [st, back] = unscramble(scramble(text));
            EXPECT_EQ(st, 0);
            EXPECT_EQ(back, text);
        }
    }
    // Every code at every position.
    for (int c = 1; c <= 127; ++c) {
        const std::string text(ZQ_PLAIN_MAX, static_cast<char>(c));
        EXPECT_EQ(unscramble(scramble(text)).second, text) << c;
    }
}

TEST(Unscramble, GroupShapes) {
    // 34 = 2 * 17: remainder 0, even, so three characters ending with the check character.
    const std::string even = scramble("\x22");
    ASSERT_EQ(even.size(), 3u);
    EXPECT_EQ(even[0], static_cast<char>(cKeyDiviser[0] - 2));
    EXPECT_EQ(even[1], cKeyInterne[0]);
    EXPECT_EQ(even[2], cKeyEntre[0]);
    // 35: remainder 1, odd, two characters.
    const std::string odd = scramble("\x23");
    ASSERT_EQ(odd.size(), 2u);
    EXPECT_EQ(odd[1], cKeyInterne[1]);
    // The position alphabet follows the plain position.
    const std::string two = scramble("\x23\x23");
    ASSERT_EQ(two.size(), 4u);
    EXPECT_EQ(two[2], static_cast<char>(cKeyDiviser[1] - 2));
}

TEST(Unscramble, OnlyTheKeyLengthCounts) {
    const std::string text = "Secret#42";
    EXPECT_EQ(scramble(text, "abcdefghijklmnopq"), scramble(text, ZQ_LAUNCHER_KEY));
    EXPECT_NE(scramble(text, "abcdefghijklmnop"), scramble(text, ZQ_LAUNCHER_KEY));
}

TEST(Unscramble, RefusedScrambling) {
    struct refusal {
        std::string text;
        const char* key;
    };
    const refusal cases[] = {
        {std::string(26, 'a'), ZQ_LAUNCHER_KEY},   // no position entry for a 26th character
        {std::string(300, 'a'), ZQ_LAUNCHER_KEY},  // far past the last group position
        {"abc", ""},                               // no divisor
        {"abc", "abcdefghijklmnopqrstuvwxyz"},     // divisor 26 has remainders without entry
        {"\x7F", "a"},                             // divisor 1: the group would start with zero
    };
    for (const refusal& c : cases) {
        char out[ZQ_SCRAMBLED_SIZE];
        std::memset(out, 'Z', sizeof out);
        EXPECT_EQ(ZQCrypt(c.text.c_str(), c.key, out), -13) << c.text.size();
        EXPECT_EQ(out[0], 'Z');
        EXPECT_EQ(out[ZQ_SCRAMBLED_SIZE - 1], 'Z');
    }
}

TEST(Unscramble, MalformedTextsComeBackUnchanged) {
    const std::string good = scramble("\x22pass\x23");  // ends with an odd group
    const std::string even_last = scramble("pw\x22");      // ends with a three-character group
    std::string unknown_remainder = scramble("\x23\x23");
    unknown_remainder[1] = '#';  // not in the remainder alphabet: the loop goes on, then fails
    std::string wrong_check = even_last;
    wrong_check.back() = cKeyEntre[1];
    const std::string cases[] = {
        even_last.substr(0, even_last.size() - 1),  // the last group lacks its check character
        good.substr(0, good.size() - 1),            // cut inside the last group
        "x",                                         // one lone character
        unknown_remainder,
        wrong_check,
        scramble(std::string(25, 'a')) + scramble("a"),  // a 26th group has no position entry
    };
    for (const std::string& text : cases) {
        const auto [st, back] = unscramble(text);
        EXPECT_EQ(st, -1) << text;
        EXPECT_EQ(back, text);
    }
}

TEST(Unscramble, EmptyAndBoundedOutput) {
    EXPECT_EQ(unscramble(""), std::make_pair(0, std::string()));
    // The output area bounds the copy, plain text or unchanged input alike.
    char small[4];
    EXPECT_EQ(ZQDecrypt(scramble("abcdef").c_str(), ZQ_LAUNCHER_KEY, small, sizeof small), 0);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(ZQDecrypt("xyzzy", ZQ_LAUNCHER_KEY, small, sizeof small), -1);
    EXPECT_STREQ(small, "xyz");
}

TEST(Unscramble, WideFormMatchesTheEightBitForm) {
    const std::u16string key(ZQ_LAUNCHER_KEY, ZQ_LAUNCHER_KEY + KEY17);
    for (const std::string text : {"a", "Secret#42", "\x01\x7F\x22\x23", "ABCDEFGHIJKLMNOPQRSTUVWXY"}) {
        const std::string s = scramble(text);
        const std::u16string wide(s.begin(), s.end());
        char16_t out[600];
        EXPECT_EQ(ZQDecryptW(wide.c_str(), key.c_str(), out, 600), 0);
        EXPECT_EQ(std::u16string(out), std::u16string(text.begin(), text.end()));
    }
    std::string cut = scramble("pw\x22");
    cut.pop_back();
    const std::u16string wide(cut.begin(), cut.end());
    char16_t out[600];
    EXPECT_EQ(ZQDecryptW(wide.c_str(), key.c_str(), out, 600), -1);
    EXPECT_EQ(std::u16string(out), wide);
}

}  // namespace
