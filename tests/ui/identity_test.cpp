/*
 * Checks byte for byte how two encoders, reqnis (compact) and reqais (long), write a field
 * identity of text, line and column. The table cases build an identity, run it through the encoder
 * they name and compare the bytes it reports as written. The remaining tests call the encoders on
 * short buffers and on a text without a terminator.
 */
#include "ui/identity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/errors.h"

namespace {

s_mis identity(const char* text, uint16_t line, uint16_t column) {
    s_mis id{};
    std::strncpy(id.text, text, sizeof id.text - 1);
    id.line = line;
    id.column = column;
    return id;
}

// The 0x55 filler makes a byte that is counted but never written show up in the comparison; a
// negative result fails the check and yields no bytes.
std::vector<unsigned char> encode(identity_encoder encoder, const s_mis& id, int size = 64) {
    std::vector<char> buffer(static_cast<size_t>(size), '\x55');
    const int n = encoder(buffer.data(), size, &id);
    EXPECT_GE(n, 0);
    return {buffer.begin(), buffer.begin() + std::max(n, 0)};
}

struct IdentityCase {
    const char* name;
    identity_encoder encoder;
    const char* text;
    uint16_t line, column;
    std::vector<unsigned char> bytes;
};

class IdentityForm : public testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityForm, WritesTheWireBytes) {
    const IdentityCase& c = GetParam();
    EXPECT_EQ(encode(c.encoder, identity(c.text, c.line, c.column)), c.bytes);
}

// In the long form the first number counts the text and its own length field: "AB" gives 4, then
// 2. Line and column follow, high byte first, when either is nonzero.
INSTANTIATE_TEST_SUITE_P(
    Forms, IdentityForm,
    testing::Values(
        IdentityCase{"CompactPadsTheText", reqnis, "AB", 3, 0, {0x41, 0x42, 0, 0, 0, 3}},
        IdentityCase{"CompactKeepsFourBytes", reqnis, "ABCDE", 0, 0, {0x41, 0x42, 0x43, 0x44, 0, 0}},
        IdentityCase{"CompactDropsTheColumn", reqnis, "W", 0x102, 9, {0x57, 0, 0, 0, 1, 2}},
        IdentityCase{"LongWithoutPlace", reqais, "AB", 0, 0, {0, 4, 0, 2, 0x41, 0x42}},
        IdentityCase{"LongWithPlace", reqais, "AB", 2, 5, {0, 4, 0, 2, 0x41, 0x42, 0, 2, 0, 5}},
        IdentityCase{"LongColumnAlone", reqais, "AB", 0, 1, {0, 4, 0, 2, 0x41, 0x42, 0, 0, 0, 1}},
        IdentityCase{"LongEmptyText", reqais, "", 0, 0, {0, 2, 0, 0}}),
    [](const testing::TestParamInfo<IdentityCase>& info) { return std::string(info.param.name); });

TEST(IdentityForm, CompactWritesNothingIntoFiveBytes) {
    char buffer[5] = {1, 2, 3, 4, 5};
    const s_mis id = identity("AB", 1, 0);
    EXPECT_EQ(reqnis(buffer, sizeof buffer, &id), 0);
    EXPECT_EQ(std::string(buffer, 5), std::string("\1\2\3\4\5", 5));
}

// A buffer that holds the text but not the line and column would send another field's identity.
TEST(IdentityForm, LongFormWithoutRoomForItsPlaceIsRefused) {
    const s_mis id = identity("AB", 2, 5);
    // Text "AB" takes 6 bytes and its place 4 more, so 6 ends right after the text and 9 is one
    // short.
    for (const int size : {6, 9}) {
        raz_err();
        char buffer[16] = {};
        EXPECT_LT(reqais(buffer, size, &id), 0) << size;
        EXPECT_EQ(Errtvl, 26) << size;
        EXPECT_NE(std::string(Errmes).find("reqais"), std::string::npos) << Errmes;
    }
    char buffer[10];
    EXPECT_EQ(reqais(buffer, sizeof buffer, &id), 10);
}

TEST(IdentityForm, LongFormStopsAtTheTextField) {
    // A text field that fills all 14 bytes without a terminator is read as 13 characters.
    s_mis id{};
    std::memset(id.text, 'Z', sizeof id.text);
    const auto bytes = encode(reqais, id);
    // Line and column are zero, so only the two length fields precede the 13 characters and
    // nothing follows.
    ASSERT_EQ(bytes.size(), 4u + 13u);
    EXPECT_EQ(bytes[3], 13);
}

}  // namespace
