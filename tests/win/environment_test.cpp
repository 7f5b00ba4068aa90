/*
 * Checks how registry values become environment variables, with both the registry and the
 * environment held by the fake. setGlobalEnv32 is run on prepared keys and the whole resulting
 * environment is compared, then openregpath is run on slash-separated paths and the key it leaves
 * open is examined. Every case also checks that key handles were closed exactly once, on the
 * failing paths too. The fixture gives each test the same three inherited variables to start from.
 */
#include "win/environment.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "win/locks.h"
#include "win/register.h"
#include "win/winapi_fake.h"

namespace {

namespace fake = tvltest::winfake;
using namespace tvl::win;
using env = std::map<std::string, std::string>;

// The key read when the caller gives no name of its own, be it an empty string or a null pointer;
// both forms are used below.
const std::string KEY = "HKEY_LOCAL_MACHINE\\Software\\Tovrel\\Tovrel";

class RegistryEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        raz_err();
        fake::reset();
        register_windows_operations(fake::api());
        // Set by hand so that a later check of the number sees the value of this test and not one
        // left by an earlier test.
        Winerrno = 0;
        // PATH and TEMP stand for the two rules on inherited variables, replaced or kept, and HOME
        // is there to be expanded.
        fake::fake().environment = {{"PATH", "C:\\inherited"}, {"TEMP", "C:\\tmp"},
                                    {"HOME", "C:\\Users\\x"}};
    }
    // Call it once the test has closed what it owns itself, since a key still held by the test
    // counts as open.
    void expect_closed() {
        EXPECT_TRUE(fake::open_handles().empty());
        EXPECT_TRUE(fake::fake().double_closes.empty());
    }
    tvltest::TempRoot root_;
};

struct env_case {
    const char* name;
    const char* registry;  // the -r value
    std::string key;
    std::vector<fake::reg_value> values;
    int result;
    // The complete environment afterwards, not just the changes, so a variable set by mistake
    // fails the row as well.
    env expected;
};

class SetGlobalEnv : public RegistryEnvironment, public ::testing::WithParamInterface<env_case> {};

TEST_P(SetGlobalEnv, SetsTheVariablesOfTheKey) {
    const env_case& c = GetParam();
    fake::fake().registry[c.key] = c.values;
    EXPECT_EQ(setGlobalEnv32(c.registry), c.result);
    EXPECT_EQ(fake::fake().environment, c.expected);
    expect_closed();
}

const std::string LONG_VALUE(700, 'v');
// Set as BIG ahead of E in the same key, so "%BIG%!" expands to 601 characters from a value of
// only six: the expanded size cannot be told from the stored one.
const std::string LONG_EXPANSION(600, 'h');

// Values are applied in order and nothing is rolled back: with A, B, C where B is a number, A
// stays set, C is never reached and the result is -1. An absent key gives 0 and changes nothing.
// The 40000 characters of HUGE exceed the 32767 that Windows allows for a variable, and text
// stored without its final null is still taken whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetGlobalEnv,
    ::testing::Values(
        env_case{"path_replaces_temp_does_not",
                 "",
                 KEY,
                 {fake::text_value("PATH", "C:\\tvl\\bin"), fake::text_value("TEMP", "D:\\t"),
                  fake::text_value("TVLDIR", "C:\\tvl")},
                 0,
                 {{"PATH", "C:\\tvl\\bin"}, {"TEMP", "C:\\tmp"}, {"HOME", "C:\\Users\\x"},
                  {"TVLDIR", "C:\\tvl"}}},
        env_case{"expand_sz_is_expanded",
                 "",
                 KEY,
                 {fake::text_value("TVLHOME", "%HOME%\\tvl", WIN_REG_EXPAND_SZ)},
                 0,
                 {{"PATH", "C:\\inherited"}, {"TEMP", "C:\\tmp"}, {"HOME", "C:\\Users\\x"},
                  {"TVLHOME", "C:\\Users\\x\\tvl"}}},
        env_case{"dword_stops_keeping_the_values_before",
                 "",
                 KEY,
                 {fake::text_value("A", "1"), {"B", WIN_REG_DWORD, std::string("\x01\0\0\0", 4)},
                  fake::text_value("C", "3")},
                 -1,
                 {{"PATH", "C:\\inherited"}, {"TEMP", "C:\\tmp"}, {"HOME", "C:\\Users\\x"},
                  {"A", "1"}}},
        env_case{"missing_key_is_no_error",
                 "",
                 "HKEY_LOCAL_MACHINE\\Software\\Other",
                 {fake::text_value("A", "1")},
                 0,
                 {{"PATH", "C:\\inherited"}, {"TEMP", "C:\\tmp"}, {"HOME", "C:\\Users\\x"}}},
        env_case{"r_of_two_components",
                 "Acme/Prod",
                 "HKEY_LOCAL_MACHINE\\Software\\Acme\\Prod",
                 {fake::text_value("A", "1")},
                 0,
                 {{"PATH", "C:\\inherited"}, {"TEMP", "C:\\tmp"}, {"HOME", "C:\\Users\\x"},
                  {"A", "1"}}},
        env_case{"long_value_grows_the_buffer",
                 "",
                 KEY,
                 {fake::text_value("LONG", LONG_VALUE)},
                 0,
                 {{"PATH", "C:\\inherited"}, {"TEMP", "C:\\tmp"}, {"HOME", "C:\\Users\\x"},
                  {"LONG", LONG_VALUE}}},
        env_case{"long_expansion_grows_the_buffer",
                 "",
                 KEY,
                 {fake::text_value("BIG", LONG_EXPANSION), fake::text_value("E", "%BIG%!", 2)},
                 0,
                 {{"PATH", "C:\\inherited"}, {"TEMP", "C:\\tmp"}, {"HOME", "C:\\Users\\x"},
                  {"BIG", LONG_EXPANSION}, {"E", LONG_EXPANSION + "!"}}},
        env_case{"value_beyond_a_variables_size",
                 "",
                 KEY,
                 {fake::text_value("HUGE", std::string(40000, 'x'))},
                 -1,
                 {{"PATH", "C:\\inherited"}, {"TEMP", "C:\\tmp"}, {"HOME", "C:\\Users\\x"}}},
        env_case{"unterminated_text",
                 "",
                 KEY,
                 {{"RAW", WIN_REG_SZ, "abc"}},
                 0,
                 {{"PATH", "C:\\inherited"}, {"TEMP", "C:\\tmp"}, {"HOME", "C:\\Users\\x"},
                  {"RAW", "abc"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryEnvironment, WrongTypeSetsTheErrorNumber) {
    fake::fake().registry[KEY] = {{"B", WIN_REG_DWORD, std::string(4, '\0')}};
    EXPECT_EQ(setGlobalEnv32(""), -1);
    // The return value alone does not tell a wrong type from other failures; the number does.
    EXPECT_EQ(Winerrno, 22);
    expect_closed();
}

TEST_F(RegistryEnvironment, FailingEnumerationOrExpansionStops) {
    fake::fake().registry[KEY] = {fake::text_value("E", "%HOME%", WIN_REG_EXPAND_SZ)};
    // Registry functions return their error code directly, so a nonzero result is the failure
    // here.
    fake::script("RegEnumValueA", {5, 0, ""});
    EXPECT_EQ(setGlobalEnv32(""), -1);
    // ExpandEnvironmentStringsA reports failure by returning 0. The enumeration script was used up
    // by the first run, so this second run gets as far as the expansion.
    fake::script("ExpandEnvironmentStringsA", {0, 0, ""});
    EXPECT_EQ(setGlobalEnv32(""), -1);
    EXPECT_EQ(fake::fake().environment.count("E"), 0u);
    expect_closed();
}

TEST_F(RegistryEnvironment, TracesEachVariableSet) {
    const auto trace = tvltest::trace_into(root_.tmp() / "trace", tvl::log::GENERAL);
    fake::fake().registry[KEY] = {fake::text_value("PATH", "C:\\tvl")};
    // A null name reads the same default key as an empty one.
    EXPECT_EQ(setGlobalEnv32(nullptr), 0);
    const std::string text = tvltest::trace_text(trace);
    EXPECT_NE(text.find("setGlobalEnv32"), std::string::npos);
    EXPECT_NE(text.find("SetEnvironmentVariable(PATH,C:\\tvl) st:1"), std::string::npos) << text;
}

// One path and what openregpath should make of it: the text after the last slash is returned, and
// the components before it are opened as keys.
struct path_case {
    const char* path;
    const char* rest;  // null: no key
    const char* key;   // the path of the key left open ("" for a root key)
};

class OpenRegPath : public RegistryEnvironment, public ::testing::WithParamInterface<path_case> {};

TEST_P(OpenRegPath, WalksTheComponentsEndedBySlash) {
    // Registering the deeper key is enough for "a" to be opened on the way to "b".
    fake::fake().registry["HKEY_CURRENT_USER\\a\\b"] = {};
    fake::fake().registry["HKEY_USERS\\u"] = {};
    const path_case& c = GetParam();
    win_handle key = nullptr;
    const char* rest = openregpath(c.path, &key);
    // In "HKEY_CURRENT_USER/a/none/" the key "a" is already open when the next component fails, so
    // a null result must come with that key closed again.
    if (c.rest == nullptr) {
        EXPECT_EQ(rest, nullptr);
        expect_closed();
        return;
    }
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, c.rest);
    // Root keys are predefined handles that the fake does not count as open, so there is nothing
    // to close for them.
    if (c.key[0] == '\0') {
        EXPECT_TRUE(is_root_key(key));
    } else {
        EXPECT_EQ(fake::fake().key_paths[reinterpret_cast<uintptr_t>(key)], c.key);
        // Exactly one key is left: for "a/b/" the handle of "a" was closed once "b" had been
        // opened from it.
        EXPECT_EQ(fake::open_handles(), std::vector<std::string>{"key"});
        // The key returned belongs to the caller, who has to close it.
        fake::api()->RegCloseKey(key);
    }
    expect_closed();
}

// A last component without a slash is not opened: "HKEY_CURRENT_USER/a/b" leaves "a" open and
// returns "b", while a final slash opens "b" too and returns an empty rest. A root key is accepted
// without any slash.
INSTANTIATE_TEST_SUITE_P(
    Paths, OpenRegPath,
    ::testing::Values(path_case{"HKEY_CURRENT_USER/a/b", "b", "HKEY_CURRENT_USER\\a"},
                      path_case{"HKEY_CURRENT_USER/a/b/", "", "HKEY_CURRENT_USER\\a\\b"},
                      path_case{"HKEY_USERS/u/", "", "HKEY_USERS\\u"},
                      path_case{"HKEY_USERS", "", ""},
                      path_case{"HKEY_CLASSES_ROOT/value", "value", ""},
                      path_case{"HKEY_LOCAL_MACHINE/none/", nullptr, ""},
                      path_case{"HKEY_CURRENT_USER/a/none/", nullptr, ""},
                      path_case{"HKEY_NOWHERE/a/", nullptr, ""},
                      path_case{"", nullptr, ""}),
    [](const auto& info) { return "path" + std::to_string(info.index); });

}  // namespace
