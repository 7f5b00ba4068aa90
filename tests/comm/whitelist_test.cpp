/*
 * Drives the spawn whitelist through its two calls. compile_spawn takes an array of entries closed
 * by a zeroed one, compiles the patterns in place and installs the array in the global white_list;
 * accept_spawn then tries a command against that array in order and hands back the path, parameter
 * positions and modes of the first entry that matches. The tests build list_, compile it and call
 * accept with preset outputs, so an output that was not written can be told from one that was.
 * white_list and the error globals outlive a test, so the fixture resets them.
 */
#include "comm/whitelist.h"

#include "foundation/errors.h"
#include "foundation/log.h"
#include "support/tmpdir.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>
#include "support/case_name.h"

namespace {

// Keeps the pattern, path and modes pointers without copying the texts, so they must outlive the
// entry; the tests pass string literals. Positions beyond SPAWN_MAX_PARAMS are dropped, and the
// unused ones stay 0 from the initialisation: {2, 3} is stored as 2, 3, 0.
s_sspawn entry(const char* pattern, const char* path, std::vector<int> params, const char* modes) {
    s_sspawn e{};
    e.pattern = pattern;
    e.pattern_length = pattern != nullptr ? static_cast<int>(std::string(pattern).size()) : 0;
    e.path = path;
    e.path_length = static_cast<int>(std::string(path).size());
    for (size_t i = 0; i < params.size() && i < SPAWN_MAX_PARAMS; ++i) e.params[i] = params[i];
    e.modes = modes;
    return e;
}

// compile_spawn receives a bare pointer and no count, so each list needs this zeroed entry, with
// its null pattern, as its end.
s_sspawn end_entry() { return s_sspawn{}; }

class Whitelist : public testing::Test {
protected:
    void SetUp() override {
        white_list = nullptr;
        raz_err();
        Errtvl = 0;
    }
    void TearDown() override {
        // The compiled patterns hang off the entries and are released here, before list_ is
        // destroyed; white_list is then cleared because it may still point into list_.
        for (s_sspawn& e : list_) trex_free(e.compiled);
        white_list = nullptr;
    }

    // Outputs of accept_spawn, preset to values that show whether they were written.
    struct Outputs {
        const char* path = "unset";
        int path_length = -7;
        const int* params = nullptr;
        const char* modes = "unset";
    };
    int accept(const char* command, Outputs& out) {
        return accept_spawn(command, &out.path, &out.path_length, &out.params, &out.modes);
    }

    // white_list points at this vector's storage once compile_spawn has run, so the vector must
    // not be reassigned or grown between compiling and accepting.
    std::vector<s_sspawn> list_;
};

TEST_F(Whitelist, NullListIsAnInternalError) {
    EXPECT_EQ(compile_spawn(nullptr), -26);
    EXPECT_EQ(Errtvl, 26);
    EXPECT_STREQ(Errmes, "src/spawn_sandbox:12.compile_spawn");
    EXPECT_EQ(white_list, nullptr);
}

TEST_F(Whitelist, FirstMatchingEntryInOrderGivesTheOutputs) {
    list_ = {entry("cp .*", "/bin/cp", {2, 3}, "rw"), entry("cp a b", "/usr/bin/cp", {3}, "w"),
             entry("ls .*", "*", {}, ""), end_entry()};
    ASSERT_EQ(compile_spawn(list_.data()), 0);
    EXPECT_EQ(white_list, list_.data());

    Outputs out;
    ASSERT_EQ(accept("cp a b", out), 1);
    // Compares addresses, not texts: the outputs point into the matching entry. "cp a b" also fits
    // the second entry, whose single position 3 and modes "w" must not show up here.
    EXPECT_EQ(out.path, list_[0].path);
    EXPECT_EQ(out.path_length, 7);
    EXPECT_EQ(out.params, list_[0].params);
    EXPECT_EQ(out.params[0], 2);
    EXPECT_EQ(out.params[1], 3);
    EXPECT_EQ(out.params[2], 0);  // the end of the positions
    EXPECT_STREQ(out.modes, "rw");

    Outputs ls;
    ASSERT_EQ(accept("ls -l /tmp", ls), 1);
    EXPECT_STREQ(ls.path, "*");
    EXPECT_EQ(ls.params[0], 0);
}

struct CommandCase {
    const char* command;
    int expected;
};

// Test names: the command, with the characters that the test runner's name lists treat specially
// written as %XX.
void PrintTo(const CommandCase& c, std::ostream* os) {
    // An empty command would otherwise print nothing and leave its case without a readable name.
    if (c.command[0] == '\0') *os << "(empty)";
    for (const char* p = c.command; *p != '\0'; ++p) {
        if (*p == ';')
            *os << "%3B";
        else
            *os << *p;
    }
}

class WhitelistWholeCommand : public Whitelist, public testing::WithParamInterface<CommandCase> {};

// The pattern must cover the command from its first to its last character.
TEST_P(WhitelistWholeCommand, MatchesOnlyWholeCommands) {
    list_ = {entry("echo [a-z]+", "/bin/echo", {}, ""), entry("date", "*", {}, ""), end_entry()};
    ASSERT_EQ(compile_spawn(list_.data()), 0);
    Outputs out;
    EXPECT_EQ(accept(GetParam().command, out), GetParam().expected) << GetParam().command;
    // A refusal must leave the four outputs untouched, which the preset values make visible.
    if (GetParam().expected == 0) {
        EXPECT_STREQ(out.path, "unset");
        EXPECT_EQ(out.path_length, -7);
        EXPECT_EQ(out.params, nullptr);
        EXPECT_STREQ(out.modes, "unset");
    }
}

// The refused commands each miss in their own way: text after a full match ("date -s 0"), text
// before it ("xdate"), a ';' and more outside [a-z], and "echo" without the blank and letter its
// pattern requires.
INSTANTIATE_TEST_SUITE_P(Commands, WhitelistWholeCommand,
                         testing::Values(CommandCase{"echo hello", 1}, CommandCase{"date", 1},
                                         CommandCase{"echo hello; rm -rf /", 0},
                                         CommandCase{"date -s 0", 0}, CommandCase{"xdate", 0},
                                         CommandCase{"echo", 0}, CommandCase{"", 0}),
    tvltest::case_name);

// The empty command is the one an empty pattern would match if it were compiled. The entry is
// passed over without ending the search, so "b" is still found behind it.
TEST_F(Whitelist, EmptyPatternIsNeverCompiledNorMatched) {
    list_ = {entry("", "/bin/a", {}, ""), entry("b", "/bin/b", {}, ""), end_entry()};
    ASSERT_EQ(compile_spawn(list_.data()), 0);
    EXPECT_EQ(list_[0].compiled, nullptr);
    Outputs out;
    EXPECT_EQ(accept("", out), 0);
    ASSERT_EQ(accept("b", out), 1);
    EXPECT_STREQ(out.path, "/bin/b");
}

TEST_F(Whitelist, BadPatternStopsCompilingButStaysInstalled) {
    list_ = {entry("a", "/bin/a", {}, ""), entry("[", "/bin/x", {}, ""), entry("c", "/bin/c", {}, ""),
             end_entry()};
    EXPECT_EQ(compile_spawn(list_.data()), -5);
    EXPECT_EQ(Errtvl, 5);
    EXPECT_STREQ(Errmes, "COMPILE FAILED [: expected paren\n");
    // The list is installed although compiling stopped at its second entry. "a", compiled before
    // the failure, is accepted, while "c" has no compiled pattern and is refused.
    EXPECT_EQ(white_list, list_.data());
    EXPECT_NE(list_[0].compiled, nullptr);
    EXPECT_EQ(list_[1].compiled, nullptr);
    EXPECT_EQ(list_[2].compiled, nullptr);
    Outputs out;
    EXPECT_EQ(accept("a", out), 1);
    EXPECT_EQ(accept("c", out), 0);
}

TEST_F(Whitelist, CompiledEntriesAreKeptWhenInstalledAgain) {
    list_ = {entry("a", "/bin/a", {}, ""), end_entry()};
    ASSERT_EQ(compile_spawn(list_.data()), 0);
    // The same pointer after a second install shows that the pattern was not compiled again.
    TRex* first = list_[0].compiled;
    ASSERT_EQ(compile_spawn(list_.data()), 0);
    EXPECT_EQ(list_[0].compiled, first);
}

TEST_F(Whitelist, NoListMatchesNothing) {
    Outputs out;
    EXPECT_EQ(accept("ls", out), 0);
    EXPECT_STREQ(out.path, "unset");
}

TEST_F(Whitelist, TracesEachPatternTriedAndTheVerdict) {
    tvltest::TempRoot root;
    list_ = {entry("a.*", "/bin/a", {}, ""), entry("", "/bin/e", {}, ""), entry("b", "/bin/b", {}, ""),
             entry("c", "/bin/c", {}, ""), end_entry()};
    ASSERT_EQ(compile_spawn(list_.data()), 0);
    // Opened after compile_spawn, so the expected text holds only what accept_spawn writes. The
    // empty pattern is traced although it cannot match, and "c" is missing from the first search
    // because that one ends at "b".
    ASSERT_EQ(tvl::log::open("spawn", tvl::log::SANDBOX, "t", 0, ""), 1);
    Outputs out;
    accept("b", out);
    accept("z", out);
    // The log is closed before the file is read, so the trace is complete on disk.
    tvl::log::close();
    EXPECT_EQ(tvltest::read_file(root.tmp() / "spawn.tra"),
              "<channel 1024>pattern:a.*\n"
              "<channel 1024>pattern:\n"
              "<channel 1024>pattern:b\n"
              "<channel 1024>accept_spawn(b) OK\n"
              "<channel 1024>pattern:a.*\n"
              "<channel 1024>pattern:\n"
              "<channel 1024>pattern:b\n"
              "<channel 1024>pattern:c\n"
              "<channel 1024>accept_spawn(z) NOK\n");
}

}  // namespace
