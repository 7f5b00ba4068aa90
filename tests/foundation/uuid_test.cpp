/*
 * Checks how UUIDs are formatted, parsed and generated, with the formatter and parser also used to
 * examine generated ones. Success is reported differently by each: the formatter returns 0, the
 * parser 1 (0 on rejection), and tvl_uuid the text length or a negative error code.
 */
#include "foundation/uuid.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>

#include "foundation/errors.h"

namespace {

using Bytes = std::array<unsigned char, 16>;

constexpr Bytes SEQUENCE = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

TEST(UuidTest, TextFormIsLowerCaseHexInFiveGroups) {
    char out[UUID_TEXT_SIZE];
    EXPECT_EQ(tvluuid2str(SEQUENCE.data(), out), 0);
    EXPECT_STREQ(out, "00010203-0405-0607-0809-0a0b0c0d0e0f");

    Bytes high;
    // Bytes above 0x7F show that each one prints as exactly two digits, without sign extension.
    high.fill(0xAB);
    high[15] = 0xFF;
    EXPECT_EQ(tvluuid2str(high.data(), out), 0);
    EXPECT_STREQ(out, "abababab-abab-abab-abab-abababababff");
}

TEST(UuidTest, ParsingAcceptsBothCasesAndHexDigitsAtTheSeparators) {
    // Positions 8, 13, 18 and 23 take a hyphen or a hex digit, and the digit adds nothing to the
    // value.
    const char* accepted[] = {
        "00010203-0405-0607-0809-0a0b0c0d0e0f",
        "00010203-0405-0607-0809-0A0B0C0D0E0F",
        "00010203a0405-0607-0809-0a0b0c0d0e0f",  // hex digit at 8, skipped
        "00010203F0405e0607d0809c0a0b0c0d0e0f",  // hex digits at 8, 13, 18 and 23
    };
    for (const char* text : accepted) {
        Bytes out{};
        EXPECT_EQ(tvlstr2uuid(out.data(), text), 1) << text;
        EXPECT_EQ(out, SEQUENCE) << text;
    }
}

TEST(UuidTest, ParsingRejectsAndLeavesTheBufferUnchanged) {
    const char* rejected[] = {
        "00010203-0405-0607-0809-0a0b0c0d0e0",    // 35 characters
        "00010203-0405-0607-0809-0a0b0c0d0e0f0",  // 37 characters
        "00010203-0405-0607-0809-0a0b0c0d0e0f ",
        "000102030-405-0607-0809-0a0b0c0d0e0f",   // hyphen at 9
        "00010203-0405-0607-0809-0a0b0c0d0e0g",
        "00010203 0405-0607-0809-0a0b0c0d0e0f",   // blank at a separator
        "00010203-0405-0607-0809--a0b0c0d0e0f",
        "",
        nullptr,
    };
    for (const char* text : rejected) {
        Bytes out;
        // The fill pattern reveals a partial write, even when the fault is in the last character.
        out.fill(0x5A);
        EXPECT_EQ(tvlstr2uuid(out.data(), text), 0) << (text ? text : "(null)");
        for (unsigned char b : out) EXPECT_EQ(b, 0x5A);
    }
}

TEST(UuidTest, FreshUuidsAreRandomVersion4AndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        Bytes u{};
        tvl_uuid_bin(u.data());
        char text[UUID_TEXT_SIZE];
        tvluuid2str(u.data(), text);
        // Index 14 opens the third group and holds the version; index 19 opens the fourth, where
        // the variant's top bits 10 leave 8, 9, a or b.
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::strchr("89ab", text[19]), nullptr) << text;  // RFC 4122 variant
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(UuidTest, TvlUuidWritesTheTextOfANewUuid) {
    // The spare bytes expose a write past the terminator at index 36.
    char out[UUID_TEXT_SIZE + 3];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(tvl_uuid(out, UUID_TEXT_SIZE), 36);
    EXPECT_EQ(std::strlen(out), 36u);
    EXPECT_EQ(out[37], '#');
    Bytes parsed{};
    EXPECT_EQ(tvlstr2uuid(parsed.data(), out), 1);
    char again[UUID_TEXT_SIZE];
    tvluuid2str(parsed.data(), again);
    EXPECT_STREQ(again, out);
    EXPECT_EQ(out[14], '4');
}

// A buffer below 37 bytes is refused instead of being overrun.
TEST(UuidTest, TvlUuidRefusesASmallBuffer) {
    // Clears any earlier error, so the code checked below comes from this call.
    raz_err();
    char out[UUID_TEXT_SIZE];
    std::memset(out, '#', sizeof out);
    // 36 bytes would hold the characters but not the terminator. Only the first byte is changed,
    // leaving an empty string.
    EXPECT_EQ(tvl_uuid(out, 36), -26);
    EXPECT_EQ(Errtvl, 26);
    EXPECT_EQ(out[0], '\0');
    for (int i = 1; i < UUID_TEXT_SIZE; ++i) EXPECT_EQ(out[i], '#');
    EXPECT_EQ(tvl_uuid(out, 0), -26);
}

}  // namespace
