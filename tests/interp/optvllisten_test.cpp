// The text of a failed link dialogue: the first remote error's message, then ":", a line feed
// and its location when the message leaves room, all within the capacity given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/memgroup.h"
#include "interp/optvllisten.h"
#include "support/cells.h"

namespace {

struct ErrorTextCase {
    const char* name;
    std::vector<std::pair<std::u16string, std::u16string>> errors;  // (message, location)
    int capacity;
    std::u16string text;
};

class RemoteErrorText : public ::testing::TestWithParam<ErrorTextCase> {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::interp_engine_start(), 0);
        group_ = tvg_get(nullptr, nullptr, tvg::STACK_BUFFERS, "ouvtvllisten_i");
        ASSERT_NE(group_, 0u);
        ini_cl(&Optvllisten_errors, group_, sizeof(remote_error), 4, false);
    }
    void TearDown() override {
        tvg_free(group_);
        Optvllisten_errors = {};
    }
    uint32_t group_ = 0;
};

TEST_P(RemoteErrorText, FirstErrorWithinTheCapacity) {
    const ErrorTextCase& c = GetParam();
    // The cells as the dialogue's trap makes them (the texts stay the case's).
    for (const auto& [message, location] : c.errors) {
        remote_error cell{0, 0, const_cast<char16_t*>(message.c_str()),
                          const_cast<char16_t*>(location.c_str())};
        ASSERT_GT(st_cel(&Optvllisten_errors, &cell, 1), 0);
    }
    std::u16string buffer(static_cast<size_t>(REMOTE_ERROR_UNITS) + 8, u'#');
    const int n = optvllisten_handle_remote_errors(&Optvllisten_errors, buffer.data(), c.capacity);
    EXPECT_EQ(n, static_cast<int>(c.text.size()));
    EXPECT_EQ(std::u16string(buffer.data()), c.text);
    // Nothing is written past the capacity.
    EXPECT_EQ(buffer[static_cast<size_t>(c.capacity)], u'#');
}

const std::u16string LONG(300, u'm');

INSTANTIATE_TEST_SUITE_P(
    Errors, RemoteErrorText,
    ::testing::Values(
        ErrorTextCase{"none", {}, REMOTE_ERROR_UNITS, u""},
        ErrorTextCase{"message_and_location", {{u"no table", u"X line 4"}}, REMOTE_ERROR_UNITS,
                      u"no table:\nX line 4"},
        ErrorTextCase{"only_the_first", {{u"a", u"b"}, {u"c", u"d"}}, REMOTE_ERROR_UNITS,
                      u"a:\nb"},
        // The location is cut so that the whole stays within the capacity.
        ErrorTextCase{"location_cut", {{u"abc", u"0123456789"}}, 8, u"abc:\n01"},
        // A message of capacity - 3 units or more gets no location.
        ErrorTextCase{"message_leaves_no_room", {{u"abcde", u"loc"}}, 8, u"abcde"},
        ErrorTextCase{"message_cut", {{LONG, u"loc"}}, REMOTE_ERROR_UNITS,
                      LONG.substr(0, REMOTE_ERROR_UNITS - 1)},
        ErrorTextCase{"capacity_1", {{u"abc", u"loc"}}, 1, u""}),
    [](const ::testing::TestParamInfo<ErrorTextCase>& info) { return info.param.name; });

}  // namespace
