/*
 * Checks md5 against known digests of short texts, against the md5sum command for lengths around
 * the block limits, and for its refusal of inputs over 4096 bytes. hex and digest_of turn the 16
 * raw bytes into the 32 lowercase digits that md5sum prints, so both sides compare as strings. The
 * refusal is seen from two sides: the result with an untouched digest, and the record in the
 * trace.
 */
#include "foundation/md5.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "support/tmpdir.h"

namespace {

// Byte i goes to offset 2 * i with room for two digits and a terminator, which the next byte
// overwrites. The last terminator lands in out[32], hence 33 characters.
std::string hex(const unsigned char digest[16]) {
    char out[33];
    for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
    return out;
}

std::string digest_of(const std::string& bytes) {
    unsigned char digest[16];
    EXPECT_EQ(md5(bytes.data(), int(bytes.size()), digest), 0);
    return hex(digest);
}

// The digest that md5sum gives for the same bytes.
std::string md5sum_of(const std::filesystem::path& dir, const std::string& bytes) {
    auto file = dir / "input.bin";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before md5sum opens it.
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    std::string command = "md5sum '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    char line[128] = "";
    if (std::fgets(line, sizeof line, pipe) == nullptr) line[0] = '\0';
    pclose(pipe);
    // The digits come first on the line and the file name after them. With nothing read the result
    // is empty and the comparison fails.
    return std::string(line).substr(0, 32);
}

TEST(Md5Test, KnownDigests) {
    const struct {
        std::string text, digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(digest_of(c.text), c.digest) << c.text;
}

// Lengths around the one- and two-block padding limits and the largest accepted input, with
// every byte value present, against md5sum.
TEST(Md5Test, MatchesMd5sumAroundBlockBoundaries) {
    tvltest::TempRoot root;
    for (int length : {1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4095, 4096}) {
        std::string bytes(size_t(length), '\0');
        // As 7 is odd, 256 consecutive values of i give 256 different bytes: 3, 10, 17 and so on.
        for (int i = 0; i < length; ++i) bytes[size_t(i)] = char((i * 7 + 3) & 0xFF);
        EXPECT_EQ(digest_of(bytes), md5sum_of(root.path(), bytes)) << length;
    }
}

TEST(Md5Test, RefusesMoreThan4096BytesWithoutADigest) {
    std::vector<unsigned char> bytes(5000, 'x');
    for (int length : {4097, 5000, -1}) {
        std::array<unsigned char, 16> digest;
        // A known filler shows that a refused call writes nothing to the digest.
        digest.fill(0xEE);
        EXPECT_EQ(md5(bytes.data(), length, digest.data()), -1) << length;
        for (unsigned char b : digest) EXPECT_EQ(b, 0xEE);
    }
}

TEST(Md5Test, RefusalIsTracedOnTheGeneralChannel) {
    tvltest::TempRoot root;
    tvl::log::open("md5trace", tvl::log::GENERAL, "md5", 1, "!tmp");
    ASSERT_TRUE(tvl::log::enabled(tvl::log::GENERAL));
    std::vector<unsigned char> bytes(4097, 'x');
    unsigned char digest[16];
    EXPECT_EQ(md5(bytes.data(), 4097, digest), -1);
    tvl::log::close();
    std::string trace = tvltest::read_file(root.tmp() / "md5trace.tra");
    EXPECT_NE(trace.find("<channel 512>md5 error len:4097 MD5_BUFFER:4096\n"), std::string::npos)
        << trace;
}

}  // namespace
