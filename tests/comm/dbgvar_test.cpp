/*
 * Feeds byte strings to imprimable and checks the text it leaves in the same buffer. Control bytes
 * from a table of cases grow into two-character pairs, so the result can be longer than the input
 * and the capacity matters. A separate test covers a null text and a capacity of zero.
 */
#include "comm/dbgvar.h"

#include <gtest/gtest.h>

#include "support/case_name.h"

#include <string>
#include <vector>

namespace {

struct PrintableCase {
    std::string text;
    size_t capacity;  // 0: room for twice the text and the terminator
    std::string result;
};
// Shows at most six bytes, as unsigned decimals so that high bytes do not turn negative: "\x01"
// "A" "\x15" with capacity 0 prints bytes_1_65_21_length3_room0.
void PrintTo(const PrintableCase& c, std::ostream* os) { *os << "bytes"; for (unsigned char b : c.text.substr(0, 6)) *os << "_" << static_cast<int>(b); *os << "_length" << c.text.size() << "_room" << c.capacity; }

class Printable : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(Printable, RewritesInPlaceWithinTheBuffer) {
    const PrintableCase& c = GetParam();
    const size_t capacity = c.capacity != 0 ? c.capacity : 2 * c.text.size() + 1;
    // Guard bytes after the buffer show any write past its end.
    std::vector<char> buffer(capacity + 8, '\x7f');
    std::copy(c.text.begin(), c.text.end(), buffer.begin());
    // A text as long as the capacity gets no terminator: "abc" in 3 bytes must be bounded by the
    // capacity alone.
    if (c.text.size() < capacity) buffer[c.text.size()] = 0;
    const size_t n = imprimable(buffer.data(), capacity);
    EXPECT_EQ(std::string(buffer.data(), n), c.result);
    EXPECT_EQ(buffer[n], 0);
    for (size_t i = capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '\x7f') << i;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Printable,
    ::testing::Values(
        PrintableCase{"\x01" "A" "\x15", 0, "^AA\x15"},
        PrintableCase{"\x14\x1f ok", 0, "^T\x1f ok"},
        PrintableCase{"plain", 0, "plain"},
        PrintableCase{"", 0, ""},
        PrintableCase{"\x01\x02\x03", 0, "^A^B^C"},
        // A pair that would not fit is left out whole.
        PrintableCase{"ab\x01", 4, "ab"},
        PrintableCase{"\x01\x02", 4, "^A"},
        PrintableCase{"abc", 3, "ab"},
        // Only the first 255 bytes are read.
        PrintableCase{std::string(300, 'x'), 600, std::string(255, 'x')},
        PrintableCase{std::string(300, '\x05'), 601, [] {
                          // 255 pairs make 510 characters, which fit in 601, so the input limit is
                          // what stops the rewrite here.
                          std::string s;
                          for (int i = 0; i < 255; ++i) s += "^E";
                          return s;
                      }()}),
    tvltest::case_name);

TEST(PrintableText, NullTextOrNoRoomDoesNothing) {
    EXPECT_EQ(imprimable(nullptr, 10), 0u);
    char one[2] = {'\x01', 0};
    EXPECT_EQ(imprimable(one, 0), 0u);
    EXPECT_EQ(one[0], '\x01');
}

}  // namespace
