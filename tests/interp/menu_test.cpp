/*
 * Checks the numbers itm_send works out for a menu entry by reading them back from the trace log.
 * Each case traces at the GENERAL level into a temporary file, sends one entry and searches the
 * text for the expected appitm record. A refused entry must leave no such record and set Errtvl to
 * 13, so the error state is cleared before the call.
 */
#include "interp/menu.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "support/trace_file.h"
#include "support/case_name.h"

namespace {

struct EntryCase {
    const char* name;
    int code, n1, n2, n3, n4;
    int rc;
    std::string sent;  // the appitm record, "" when nothing is sent
};
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class MenuEntries : public ::testing::TestWithParam<EntryCase> {};

TEST_P(MenuEntries, NumbersSentToTheClient) {
    const EntryCase& c = GetParam();
    const auto file = tvltest::trace_into(std::filesystem::temp_directory_path() /
                                              ("menu" + std::to_string(getpid()) + ".tra"),
                                          tvl::log::GENERAL);
    raz_err();
    ASSERT_EQ(itm_send(c.code, u"Entry", c.n1, c.n2, c.n3, c.n4), c.rc);
    const std::string text = tvltest::trace_text(file);
    if (c.sent.empty()) {
        EXPECT_EQ(text.find("appitm("), std::string::npos) << text;
        EXPECT_EQ(Errtvl, 13);
    } else {
        EXPECT_NE(text.find(c.sent), std::string::npos) << text;
    }
    std::filesystem::remove(file);
}

// With N3 = 3 or 255 the first number is N3 * 0x10000 + 0x6300, so 3 gives 0x36300, while 300 goes
// as itself, 0x12c. For STMT_ADDITM the second is N3 * 0x10000 + 0x6100 + N4, so 3 and 2 give
// 0x36102. STMT_ADDMEN puts N1 there instead, which is why it takes an N3 of 40000.
INSTANTIATE_TEST_SUITE_P(
    Table, MenuEntries,
    ::testing::Values(
        EntryCase{"additm", STMT_ADDITM, 7, 8, 3, 2, 0, "appitm(0x36300,0x36102,24,2,7,8)"},
        EntryCase{"additm_menu_300", STMT_ADDITM, 7, 0, 300, 2, 0, "appitm(0x12c,0x12c6102,24,2,7,0)"},
        EntryCase{"additm_menu_255", STMT_ADDITM, 0, 0, 255, 0, 0, "appitm(0xff6300,0xff6100,24,0,0,0)"},
        EntryCase{"addmen", STMT_ADDMEN, 12, 4, 3, 2, 0, "appitm(0x36300,0xc,16,2,0,4)"},
        EntryCase{"additm_highest_n3", STMT_ADDITM, 0, 0, 32767, 0, 0,
                  "appitm(0x7fff,0x7fff6100,24,0,0,0)"},
        // The entry number of N3 = 32768 passes 32 bits: refused, never wrapped.
        EntryCase{"additm_n3_past_32_bits", STMT_ADDITM, 0, 0, 32768, 0, -13, ""},
        EntryCase{"additm_negative_n3_past_32_bits", STMT_ADDITM, 0, 0, -40000, 0, -13, ""},
        EntryCase{"addmen_large_n3_is_the_menu", STMT_ADDMEN, 5, 0, 40000, 0, 0,
                  "appitm(0x9c40,0x5,16,0,0,0)"}),
    tvltest::case_name);

}  // namespace
