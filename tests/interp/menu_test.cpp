#include "interp/menu.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation/log.h"
#include "support/trace_file.h"

namespace {

struct EntryCase {
    const char* name;
    int code, n1, n2, n3, n4;
    std::string sent;  // the appitm record
};
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class MenuEntries : public ::testing::TestWithParam<EntryCase> {};

TEST_P(MenuEntries, NumbersSentToTheClient) {
    const EntryCase& c = GetParam();
    const auto file = tvltest::trace_into(std::filesystem::temp_directory_path() /
                                              ("menu" + std::to_string(getpid()) + ".tra"),
                                          tvl::log::GENERAL);
    ASSERT_EQ(itm_send(c.code, u"Entry", c.n1, c.n2, c.n3, c.n4), 0);
    const std::string text = tvltest::trace_text(file);
    EXPECT_NE(text.find(c.sent), std::string::npos) << text;
    std::filesystem::remove(file);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MenuEntries,
    ::testing::Values(
        EntryCase{"additm", STMT_ADDITM, 7, 8, 3, 2, "appitm(0x36300,0x36102,24,2,7,8)"},
        EntryCase{"additm_menu_300", STMT_ADDITM, 7, 0, 300, 2, "appitm(0x12c,0x12c6102,24,2,7,0)"},
        EntryCase{"additm_menu_255", STMT_ADDITM, 0, 0, 255, 0, "appitm(0xff6300,0xff6100,24,0,0,0)"},
        EntryCase{"addmen", STMT_ADDMEN, 12, 4, 3, 2, "appitm(0x36300,0xc,16,2,0,4)"}));

}  // namespace
