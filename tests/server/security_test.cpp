// Runtime security configuration: switches, sandbox directory table, spawn rules and volumes read
// from $TVLDIR/cfg/configRuntime.json, and what a bad file leaves behind.
#include "server/security.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "comm/whitelist.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "support/tmpdir.h"

namespace fs = std::filesystem;

namespace {

// A fresh installation root with a "cfg" directory, and every switch and table at its default.
class Config : public ::testing::Test {
protected:
    // GoogleTest runs this once before each suite, and the fixtures derived from Config inherit
    // it, so a run of the whole program calls ini_malloc several times in one process.
    static void SetUpTestSuite() { ini_malloc(12288); }

    // The loader writes to globals that outlive a test, so they are put back by hand here.
    // Request_steps, Request_milliseconds and Spool_limit are not among them: a test that checks
    // those has to set them itself.
    void SetUp() override {
        IsWhitelistDisabled = false;
        AllowConsole = 0;
        SecuredEnv = 1;
        Secured_path = nullptr;
        white_list = nullptr;
        std::memset(Vlvol, 0, sizeof Vlvol);
        std::memset(Vvolume, 0, sizeof Vvolume);
        raz_err();
        // create_directory makes a single level, so the root has to exist already. It does,
        // because root_ is built with the fixture object, before SetUp.
        fs::create_directory(root_.path() / "cfg");
    }
    // GoogleTest calls TearDown even after a failed ASSERT has left the test body, so a trace
    // opened by one test is not still open in the next.
    void TearDown() override { tvl::log::close(); }

    fs::path config_path() const { return root_.path() / "cfg" / "configRuntime.json"; }
    // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
    // the file closed before the caller goes on to load it. An empty text still creates a file,
    // which is a different case from a missing one.
    void write_config(const std::string& text) const {
        std::ofstream(config_path(), std::ios::binary) << text;
    }

    // The values repeat those of SetUp, so a changed default has to be changed in both places.
    // Volume slots count from 1 up to and including SECURITY_MAX_VOLUMES; slot 0 is not looked at.
    static void expect_defaults() {
        EXPECT_FALSE(IsWhitelistDisabled);
        EXPECT_EQ(AllowConsole, 0);
        EXPECT_EQ(SecuredEnv, 1);
        EXPECT_EQ(Secured_path, nullptr);
        EXPECT_EQ(white_list, nullptr);
        for (int k = 1; k <= SECURITY_MAX_VOLUMES; ++k) EXPECT_EQ(Vlvol[k], '\0') << k;
    }

    // The directory entries of the table, in order.
    static std::vector<const s_secpath*> entries() {
        std::vector<const s_secpath*> out;
        // The table ends at an entry whose path is null. The test on e itself covers a table that
        // was not installed, for which the result is an empty list.
        for (const s_secpath* e = Secured_path; e != nullptr && e->path != nullptr; ++e)
            out.push_back(e);
        // The pointers lead into the table itself and are no copies, so they are good only as long
        // as that table stays in place.
        return out;
    }

    // GoogleTest builds a new fixture object for each test, hence a new root each time. The member
    // is destroyed after TearDown, when the log is already closed.
    tvltest::TempRoot root_;
};

// ---- files that leave every default

struct DefaultsCase {
    const char* label;
    std::optional<std::string> content;  // nullopt: no file
    int result;
};
// GoogleTest finds this overload through the namespace of its argument, so it has to stay beside
// the type. Failure output then shows the label instead of the bytes of the structure.
void PrintTo(const DefaultsCase& c, std::ostream* os) { *os << c.label; }

class KeepsDefaults : public Config, public ::testing::WithParamInterface<DefaultsCase> {};

TEST_P(KeepsDefaults, SwitchesAndTablesStayUnset) {
    const DefaultsCase& c = GetParam();
    if (c.content) write_config(*c.content);
    EXPECT_EQ(load_system_security(), c.result);
    // The defaults are checked whatever the status was. A status of 0 does not mean that something
    // was read: the malformed cases return it too.
    expect_defaults();
}

// No text at all gives -27, while text that cannot be parsed, or is not an object, gives 0.
// TruncatedAfterSwitch has a complete true switch before the cut, yet expects false, so nothing
// may be stored before the whole text has parsed. NotAnObject hides the same switch one level
// down, inside a list.
INSTANTIATE_TEST_SUITE_P(
    Files, KeepsDefaults,
    ::testing::Values(DefaultsCase{"Missing", std::nullopt, -27}, DefaultsCase{"Empty", "", -27},
                      DefaultsCase{"Malformed", R"({"IsWhitelistDisabled": true, "sandbox": {)", 0},
                      DefaultsCase{"TruncatedAfterSwitch", R"({"IsWhitelistDisabled": true)", 0},
                      DefaultsCase{"NotAnObject", R"([{"IsWhitelistDisabled": true}])", 0},
                      DefaultsCase{"NoSandbox", R"({"other": 1})", 0}),
    [](const auto& info) { return std::string(info.param.label); });

// A file whose read comes up short (here a directory in its place): the message goes to standard
// error, never to standard output, which may be the reply channel.
TEST_F(Config, ShortReadReportsOnStandardErrorOnly) {
    // A directory exists and can be opened for reading on Linux, but reading it fails with EISDIR.
    // That takes the loader past the missing-file case and into the failed read.
    fs::create_directory(config_path());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int st = load_system_security();
    // Both captures end before the first expectation, so that a failure message from GoogleTest is
    // printed and not swallowed.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    // The expected status is looked up in the error table and negated, so the test follows the
    // table if its number for EISDIR changes.
    EXPECT_EQ(st, -MapSysToTvlError::statErrors.at(EISDIR).first);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("failed to read " + config_path().string()), std::string::npos) << err;
    expect_defaults();
}

// ---- switches

struct SwitchCase {
    const char* label;
    const char* content;
    bool whitelist_disabled;
    int allow_console;
    int secured;
};
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.label; }

class Switches : public Config, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(Switches, AreReadWhenPresent) {
    const SwitchCase& c = GetParam();
    write_config(c.content);
    EXPECT_EQ(load_system_security(), 0);
    EXPECT_EQ(IsWhitelistDisabled, c.whitelist_disabled);
    EXPECT_EQ(AllowConsole, c.allow_console);
    EXPECT_EQ(SecuredEnv, c.secured);
    // No "sandbox": no table of any kind.
    EXPECT_EQ(Secured_path, nullptr);
    EXPECT_EQ(white_list, nullptr);
}

// A switch absent from the text keeps the value from SetUp: ShippedDefault does not name "secured"
// and expects 1, and ConsoleAndUnsecured does not name "IsWhitelistDisabled" and expects false.
INSTANTIATE_TEST_SUITE_P(
    Files, Switches,
    ::testing::Values(
        SwitchCase{"ShippedDefault", R"({"allowConsole": false, "IsWhitelistDisabled": true})",
                   true, 0, 1},
        SwitchCase{"ConsoleAndUnsecured", R"({"allowConsole": true, "secured": false})", false, 1,
                   0},
        SwitchCase{"ExplicitDefaults",
                   R"({"IsWhitelistDisabled": false, "allowConsole": false, "secured": true})",
                   false, 0, 1}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- request bounds

struct BoundsCase {
    const char* label;
    const char* content;
    int result;
    int64_t steps, milliseconds, spool;
};
void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.label; }

class RequestBounds : public Config, public ::testing::WithParamInterface<BoundsCase> {};

// Each bound is a whole number from 1; any other value is a configuration error that leaves the
// bound as it was.
TEST_P(RequestBounds, AreWholeNumbersFromOne) {
    const BoundsCase& c = GetParam();
    // The three bounds are set before the load because SetUp leaves them alone. They must equal
    // STEPS, 10000 and SPOOL, which the table below expects wherever a bound is absent or refused.
    Request_steps = int64_t{1} << 26;
    Request_milliseconds = 10000;
    Spool_limit = int64_t{1} << 30;
    write_config(c.content);
    EXPECT_EQ(load_system_security(), c.result) << Errmes;
    EXPECT_EQ(Request_steps, c.steps);
    EXPECT_EQ(Request_milliseconds, c.milliseconds);
    EXPECT_EQ(Spool_limit, c.spool);
}

constexpr int64_t STEPS = int64_t{1} << 26;
constexpr int64_t SPOOL = int64_t{1} << 30;

// AllSet uses 9007199254740993, which is 2^53 + 1 and has no exact double, so a reader that went
// through floating point would fail. BeyondSigned64 is 2^63, one more than int64_t holds. The most
// for steps is 2^40 and for milliseconds 2^31 - 1; both are accepted, and one more is refused with
// -26.
INSTANTIATE_TEST_SUITE_P(
    Files, RequestBounds,
    ::testing::Values(
        BoundsCase{"Absent", R"({"secured": true})", 0, STEPS, 10000, SPOOL},
        BoundsCase{"AllSet",
                   R"({"requestSteps": 1, "requestMilliseconds": 250, "commandOutputBytes": 9007199254740993})",
                   0, 1, 250, 9007199254740993},
        BoundsCase{"Zero", R"({"requestSteps": 0})", -26, STEPS, 10000, SPOOL},
        BoundsCase{"Negative", R"({"requestMilliseconds": -5})", -26, STEPS, 10000, SPOOL},
        BoundsCase{"Fraction", R"({"commandOutputBytes": 1.5})", -26, STEPS, 10000, SPOOL},
        BoundsCase{"Text", R"({"requestSteps": "100"})", -26, STEPS, 10000, SPOOL},
        BoundsCase{"BeyondSigned64", R"({"requestSteps": 9223372036854775808})", -26, STEPS, 10000,
                   SPOOL},
        // The budget's bounds have their most: past it the sums of the evaluator would overflow.
        BoundsCase{"StepsAtTheirMost", R"({"requestSteps": 1099511627776})", 0, 1099511627776,
                   10000, SPOOL},
        BoundsCase{"StepsPastTheirMost", R"({"requestSteps": 1099511627777})", -26, STEPS, 10000,
                   SPOOL},
        BoundsCase{"StepsAtTheSigned64Most", R"({"requestSteps": 9223372036854775807})", -26,
                   STEPS, 10000, SPOOL},
        BoundsCase{"MillisecondsAtTheirMost", R"({"requestMilliseconds": 2147483647})", 0, STEPS,
                   2147483647, SPOOL},
        BoundsCase{"MillisecondsPastTheirMost", R"({"requestMilliseconds": 2147483648})", -26,
                   STEPS, 10000, SPOOL},
        BoundsCase{"MillisecondsAtTheSigned64Most",
                   R"({"requestMilliseconds": 9223372036854775807})", -26, STEPS, 10000, SPOOL}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- a whole sandbox

TEST_F(Config, SandboxFillsDirectoriesSpawnRulesAndVolumes) {
    // The raw string passes both backslashes on to JSON, which turns them into one, so the first
    // pattern reaches the regular expression compiler as [a-z]+\.txt.
    write_config(R"({
      "IsWhitelistDisabled": false,
      "sandbox": {
        "directories": [
          {"path": "/data", "pattern": ["[a-z]+\\.txt", "sub/.*"], "extensions": ["txt", "csv"],
           "volume": "D", "secured": true, "writable": false},
          {"path": "/data/out", "extensions": ["*"], "writable": true}
        ],
        "spawn": [
          {"path": "/bin", "pattern": "ls .*", "modes": "rw", "params": [2, 3]},
          {"pattern": "echo .*", "params": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]}
        ],
        "volumes": [{"path": "/srv/one", "volume": "A"}, {"path": "/srv/two", "volume": "Bee"}]
      }
    })");
    // ASSERT and not EXPECT, because the checks below follow pointers that a failed load may not
    // have set.
    ASSERT_EQ(load_system_security(), 0) << Errmes;

    const auto dirs = entries();
    ASSERT_EQ(dirs.size(), 2u);
    const s_secpath& data = *dirs[0];
    EXPECT_STREQ(data.path, "/data");
    EXPECT_EQ(data.path_length, 5);
    EXPECT_EQ(data.volume, 'D');
    EXPECT_TRUE(data.secured);
    EXPECT_FALSE(data.writable);
    ASSERT_EQ(data.pattern_count, 2);
    EXPECT_STREQ(data.patterns[1], "sub/.*");
    ASSERT_NE(data.compiled[0], nullptr);
    EXPECT_EQ(trex_match(data.compiled[0], "abc.txt"), 1);
    // A pattern has to cover the whole text: the match of "abc.txt" at the start does not count
    // while the final "2" is left over.
    EXPECT_EQ(trex_match(data.compiled[0], "abc.txt2"), 0);
    EXPECT_EQ(trex_match(data.compiled[1], "sub/x/y"), 1);
    ASSERT_EQ(data.extension_count, 2);
    EXPECT_STREQ(data.extensions[0], "txt");
    EXPECT_STREQ(data.extensions[1], "csv");

    const s_secpath& out = *dirs[1];
    EXPECT_STREQ(out.path, "/data/out");
    // The second entry names no volume, pattern or "secured", which shows what an omitted key
    // becomes: a zero letter, a count of 0 and false.
    EXPECT_EQ(out.volume, '\0');
    EXPECT_EQ(out.pattern_count, 0);
    EXPECT_EQ(out.extension_count, 1);
    EXPECT_STREQ(out.extensions[0], "*");
    EXPECT_FALSE(out.secured);
    EXPECT_TRUE(out.writable);

    // Spawn rules are installed and compiled.
    const char* path = nullptr;
    int path_length = 0;
    const int* params = nullptr;
    const char* modes = nullptr;
    ASSERT_EQ(accept_spawn("ls -l /data", &path, &path_length, &params, &modes), 1);
    EXPECT_STREQ(path, "/bin");
    EXPECT_EQ(path_length, 4);
    EXPECT_STREQ(modes, "rw");
    EXPECT_EQ(params[0], 2);
    EXPECT_EQ(params[1], 3);
    // Places after the listed parameters read as 0, so a reader can tell where the list [2, 3]
    // ends.
    EXPECT_EQ(params[2], 0);
    ASSERT_EQ(accept_spawn("echo hi", &path, &path_length, &params, &modes), 1);
    EXPECT_STREQ(path, "*");  // no path: any program
    EXPECT_STREQ(modes, "");
    // The rule lists twelve numbers. 11 and 12 are dropped without an error, since the load above
    // returned 0.
    EXPECT_EQ(params[SPAWN_MAX_PARAMS - 1], 10);  // only the first ten are kept
    EXPECT_EQ(accept_spawn("rm -rf /", &path, &path_length, &params, &modes), 0);

    EXPECT_EQ(Vlvol[1], 'A');
    EXPECT_STREQ(Vvolume[1], "/srv/one");
    // "Bee" is cut to its first character, as a volume is a single letter.
    EXPECT_EQ(Vlvol[2], 'B');
    EXPECT_STREQ(Vvolume[2], "/srv/two");
    // Slot 3 stays empty, so the letter D of the /data directory was not added to the explicit
    // volume list.
    EXPECT_EQ(Vlvol[3], '\0');
    EXPECT_FALSE(IsWhitelistDisabled);
}

// Without "volumes" the directory entries that carry a letter become the volumes.
TEST_F(Config, DirectoryLettersBecomeVolumesWithoutVolumeList) {
    write_config(R"({"sandbox": {"directories": [{"path": "/srv/a", "volume": "A"},
        {"path": "/srv/none"}, {"path": "/srv/b", "volume": "B"}]}})");
    ASSERT_EQ(load_system_security(), 0) << Errmes;
    // Loading alone does not turn directory letters into volumes; the table stays empty until
    // secured_selad is called.
    EXPECT_EQ(Vlvol[1], '\0');
    secured_selad(nullptr);
    EXPECT_EQ(Vlvol[1], 'A');
    EXPECT_STREQ(Vvolume[1], "/srv/a");
    // The entry without a letter leaves no gap: /srv/b is third in the file but takes slot 2.
    EXPECT_EQ(Vlvol[2], 'B');
    EXPECT_STREQ(Vvolume[2], "/srv/b");
}

// ---- failures of the sandbox part

struct FailureCase {
    const char* label;
    std::string content;
    int result;
    const char* message;  // beginning of the recorded error text
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class SandboxFailure : public Config, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SandboxFailure, RecordsTheError) {
    const FailureCase& c = GetParam();
    write_config(c.content);
    EXPECT_EQ(load_system_security(), c.result);
    // rfind with position 0 can match only at the very start, so this is a prefix test. It leaves
    // the end of a message free, such as the detail that follows "Bad regexp [: ".
    EXPECT_EQ(std::string(Errmes).rfind(c.message, 0), 0u) << Errmes;
}

// Builds a configuration with count volumes that share one path and the letter V, so repeated
// letters and paths are part of what FifteenVolumesAreAccepted accepts.
std::string volumes(int count, const std::string& path = "/v") {
    std::string list;
    for (int k = 0; k < count; ++k)
        list += std::string(k != 0 ? "," : "") + R"({"path": ")" + path + R"(", "volume": "V"})";
    // The "/d" directory is needed: a sandbox without directories fails with -26 by itself, under
    // another message, and even fifteen volumes could not then load with 0.
    return R"({"sandbox": {"directories": [{"path": "/d"}], "volumes": [)" + list + "]}}";
}

// A pattern that does not compile gives -5, and the other failures here give -26, so the message
// is what tells those apart. Sixteen volumes is one more than the accepted fifteen.
INSTANTIATE_TEST_SUITE_P(
    Files, SandboxFailure,
    ::testing::Values(
        FailureCase{"SixteenVolumes", volumes(16), -26, "Too many volumes"},
        FailureCase{"VolumePathTooLong", volumes(1, std::string(255, 'p')), -26,
                    "Volume path too long"},
        FailureCase{"LoneBracketPattern",
                    R"({"sandbox": {"directories": [{"path": "/d", "pattern": ["["]}]}})", -5,
                    "Bad regexp [: "},
        FailureCase{"NoDirectories", R"({"sandbox": {"spawn": []}})", -26,
                    "Null secured path for compilation"},
        FailureCase{"PatternNotAList",
                    R"({"sandbox": {"directories": [{"path": "/d", "pattern": "x"}]}})", -26,
                    "configuration: "},
        FailureCase{"SwitchNotABoolean", R"({"IsWhitelistDisabled": "yes"})", -26,
                    "configuration: "}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Config, FifteenVolumesAreAccepted) {
    write_config(volumes(15));
    EXPECT_EQ(load_system_security(), 0) << Errmes;
    EXPECT_EQ(Vlvol[15], 'V');
}

TEST_F(Config, TooManyVolumesLoadsNoVolume) {
    write_config(volumes(16));
    EXPECT_EQ(load_system_security(), -26);
    // The refusal covers the whole list. The first fifteen volumes would have fitted, but they are
    // not kept either.
    for (int k = 1; k <= SECURITY_MAX_VOLUMES; ++k) EXPECT_EQ(Vlvol[k], '\0') << k;
}

// A wrongly typed pattern list must not turn into "no pattern", which would cover every path.
TEST_F(Config, WronglyTypedEntryLeavesNoTable) {
    write_config(R"({"sandbox": {"directories": [{"path": "/", "pattern": "secret/.*"}]}})");
    EXPECT_EQ(load_system_security(), -26);
    EXPECT_EQ(Secured_path, nullptr);
}

TEST_F(Config, NoDirectoriesStillLoadsSpawnRulesAndVolumes) {
    write_config(R"({"sandbox": {"spawn": [{"path": "*", "pattern": "ls.*"}],
                                 "volumes": [{"path": "/srv/x", "volume": "X"}]}})");
    // The negative status reports the absent directories and does not mean that nothing was
    // loaded: the spawn rule and the volume below are in force.
    EXPECT_EQ(load_system_security(), -26);
    EXPECT_STREQ(Errmes, "Null secured path for compilation");
    EXPECT_EQ(Secured_path, nullptr);
    ASSERT_NE(white_list, nullptr);
    const char* path = nullptr;
    int length = 0;
    const int* params = nullptr;
    const char* modes = nullptr;
    EXPECT_EQ(accept_spawn("ls -l", &path, &length, &params, &modes), 1);
    EXPECT_EQ(Vlvol[1], 'X');
    EXPECT_STREQ(Vvolume[1], "/srv/x");
}

// A bad pattern stops the compilation: the patterns after it stay uncompiled and match nothing.
TEST_F(Config, BadPatternLeavesLaterPatternsUncompiled) {
    // The bad "(" stands in the middle on purpose: one good pattern comes before it, one follows
    // in the same entry and one in the next entry. The three entries themselves stay in the table,
    // with null where a pattern was not compiled.
    write_config(R"({"sandbox": {"directories": [
        {"path": "/a", "pattern": ["a.*"]}, {"path": "/b", "pattern": ["(", "b.*"]},
        {"path": "/c", "pattern": ["c.*"]}]}})");
    EXPECT_EQ(load_system_security(), -5);
    const auto dirs = entries();
    ASSERT_EQ(dirs.size(), 3u);
    EXPECT_NE(dirs[0]->compiled[0], nullptr);
    EXPECT_EQ(dirs[1]->compiled[0], nullptr);
    EXPECT_EQ(dirs[1]->compiled[1], nullptr);
    EXPECT_EQ(dirs[2]->compiled[0], nullptr);
}

// An entry holds 17 patterns and 17 extensions; a longer list refuses that entry only.
TEST_F(Config, OversizedListsRefuseTheirEntry) {
    // Builds a JSON list of n distinct strings: list(2, "p") gives ["p0","p1"]. The number in each
    // string shows which place it was stored in.
    auto list = [](int n, const char* prefix) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += std::string(i != 0 ? "," : "") + "\"" + prefix + std::to_string(i) + "\"";
        return "[" + s + "]";
    };
    // The first entry fills both lists exactly, the next two go one over in one list each, and the
    // fourth has no path. The last is valid and shows that loading goes on after a refusal.
    const std::string directories[] = {
        R"({"path": "/seventeen", "pattern": )" + list(17, "p") + R"(, "extensions": )" +
            list(17, "e") + "}",
        R"({"path": "/patterns", "pattern": )" + list(18, "p") + "}",
        R"({"path": "/extensions", "extensions": )" + list(18, "e") + "}",
        R"({"pattern": ["x"]})",  // no path
        R"({"path": "/last"})"};
    std::string config = R"({"sandbox": {"directories": [)";
    // The address of d equals that of the array only for the first element, so a comma goes before
    // every element but that one.
    for (const std::string& d : directories) config += (&d != directories ? "," : "") + d;
    write_config(config + "]}}");
    EXPECT_EQ(load_system_security(), -26);
    // The recorded text is that of the first refused entry; the two bad entries after it do not
    // replace it.
    EXPECT_STREQ(Errmes, "Too many patterns for /patterns");

    const auto dirs = entries();
    ASSERT_EQ(dirs.size(), 2u);
    EXPECT_STREQ(dirs[0]->path, "/seventeen");
    EXPECT_EQ(dirs[0]->pattern_count, 17);
    EXPECT_EQ(dirs[0]->extension_count, 17);
    // Index 16 is the last of the 17 places, so the lists were stored to their end.
    EXPECT_STREQ(dirs[0]->patterns[16], "p16");
    EXPECT_STREQ(dirs[0]->extensions[16], "e16");
    EXPECT_EQ(trex_match(dirs[0]->compiled[16], "p16"), 1);
    EXPECT_STREQ(dirs[1]->path, "/last");
    EXPECT_EQ(dirs[1]->pattern_count, 0);
}

// ---- trace

struct TraceCase {
    const char* label;
    const char* content;
    // Fragments that must occur in the trace. Each is searched for from the beginning, so their
    // order is not checked.
    std::vector<std::string> records;
};
void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.label; }

class Trace : public Config, public ::testing::WithParamInterface<TraceCase> {};

TEST_P(Trace, RecordsTheLoad) {
    const TraceCase& c = GetParam();
    write_config(c.content);
    ASSERT_EQ(tvl::log::open("sectrace", tvl::log::GENERAL | tvl::log::SECURITY, "t", 0, ""), 1);
    // The status is not checked here because the trace records it, as in "Loading security path :
    // 0".
    load_system_security();
    // The log is closed before the file is read, so that what was written is complete on disk.
    tvl::log::close();
    const std::string trace = tvltest::read_file(root_.tmp() / "sectrace.tra");
    for (const std::string& record : c.records)
        EXPECT_NE(trace.find(record), std::string::npos) << record << "\n--- in ---\n" << trace;
}

// Whole expects the configuration text in the trace unchanged, line break included. Malformed
// shows that a parse error is recorded even though the load still ends with 0, whereas an empty
// file ends with -27.
INSTANTIATE_TEST_SUITE_P(
    Files, Trace,
    ::testing::Values(
        TraceCase{"Whole",
                  "{\"allowConsole\": true,\n \"secured\": false}",
                  {"<channel 512>Loading security path\n", "<channel 512>read configuration ",
                   "<channel 256>configuration:{\"allowConsole\": true,\n \"secured\": false}\n",
                   "<channel 256>Loading security path : 0\n"}},
        TraceCase{"Malformed",
                  "{\"allowConsole\": ",
                  {"<channel 256>error: ", "<channel 256>Loading security path : 0\n"}},
        TraceCase{"Empty",
                  "",
                  {"<channel 512>failed to read configuration from ",
                   "<channel 256>Loading security path : -27\n"}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
