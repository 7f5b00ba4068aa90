// The launcher's user list: reading it off the socket and splitting it into user, account and
// password.
#include "server/userlist.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/signal.h"

namespace {

// A row of the split table. `whole` is the result the call must give, and the three strings are
// compared only when it is true, so refused rows leave them at their defaults.
struct SplitCase {
    const char* name;
    std::string list;
    bool whole;
    std::string user = "";
    std::string account = "";
    std::string password = "";
};

// Puts the length in front of the text as one byte, so "bob" becomes 3, 'b', 'o', 'b'. The text
// must not exceed 255 bytes, or the cast would drop the high part of the length.
std::string counted(const std::string& s) { return static_cast<char>(s.size()) + s; }

TEST(UserList, SplitsThreeCountedStringsThatLieInsideTheList) {
    // 252 is what a 255-byte list leaves for one string once the three count bytes are taken off.
    const std::string longest(252, 'u');
    const std::vector<SplitCase> cases = {
        {"three strings", counted("bob") + counted("acct") + counted("pw"), true, "bob", "acct",
         "pw"},
        {"empty strings", std::string(3, '\0'), true, "", "", ""},
        {"bytes after the third string", counted("a") + counted("b") + counted("c") + "zz", true,
         "a", "b", "c"},
        {"the longest user a list holds", counted(longest) + std::string(2, '\0'), true, longest,
         "", ""},
        {"a string running past the end", counted("bob") + "\x09" "acct", false},
        {"no third count", counted("a") + counted("b"), false},
        {"empty list", "", false},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Guards the table itself: a list longer than 255 bytes could not be announced by the
        // single length byte used on the socket.
        ASSERT_LE(c.list.size(), 255u);
        user_list u{};
        EXPECT_EQ(split_user_list(reinterpret_cast<const unsigned char*>(c.list.data()),
                                  static_cast<int>(c.list.size()), &u),
                  c.whole);
        if (!c.whole) continue;
        EXPECT_EQ(u.user, c.user);
        EXPECT_EQ(u.account, c.account);
        EXPECT_EQ(u.password, c.password);
    }
}

TEST(UserList, IsReadAsALengthByteAndThatManyBytes) {
    ignoreSignal();  // a peer that stops early must end the read, not the test
    struct ReadCase {
        const char* name;
        std::string sent;
        int result;  // the length, or below 0 for a failed read
        std::string list;
    };
    // Literals such as "\x03" "abc" are split because a, b and c are hex digits and would
    // otherwise be read as part of the escape. The first row sends "rest" after the announced
    // three bytes, and those must not show up in the result.
    const std::vector<ReadCase> cases = {
        {"whole", "\x03" "abc" "rest", 3, "abc"},
        {"empty", std::string(1, '\0'), 0, ""},
        {"cut short", "\x05" "ab", -1, ""},
        {"nothing", "", -1, ""},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        raz_err();
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ASSERT_EQ(write(sv[1], c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
        // The sending end is closed before the read, so the short rows meet end of file. Left
        // open, it would keep the read waiting for the missing bytes.
        close(sv[1]);
        unsigned char list[USER_LIST_TEXT_SIZE] = {};
        const int n = read_user_list(sv[0], list);
        close(sv[0]);
        if (c.result < 0) {
            EXPECT_LT(n, 0);
            continue;
        }
        EXPECT_EQ(n, c.result);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(list), static_cast<size_t>(n)), c.list);
    }
}

}  // namespace
