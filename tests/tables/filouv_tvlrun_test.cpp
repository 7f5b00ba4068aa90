// Opening tables from outside: tvlrun opens a command-output table through the system server it
// starts as an engine does (serverStart, tvllaunch and tvlhostsrv, with the build's programs
// first on PATH), or an internal table from its description through the in-process server,
// reads every record and prints the table's own variables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "fdefix.h"
#include "interp/run_root.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"

namespace {

namespace fs = std::filesystem;

class OpenSys : public ::testing::Test {
protected:
    void SetUp() override {
        tvltest::lay_out_run_root(root_.path(), {{13, {{0, "Errors"}, {27, "File access error"}}}});
        fs::create_directories(root_.path() / "DEMO" / "FIL");
        fs::create_directories(root_.path() / "cfg");
        std::ofstream(root_.path() / "cfg" / "configRuntime.json") << R"({"IsWhitelistDisabled": true})";
        // The servers answer version requests.
        std::ofstream(root_.tmp() / "vproto") << "";
    }
    tvltest::Output run(const std::string& options, char release = 'R') {
        return run_on(std::string(TVL_BIN_DIR) + ":" + (getenv("PATH") != nullptr ? getenv("PATH") : ""),
                      options, release);
    }
    // With `path` as the search path of tvlrun and of the servers it starts.
    tvltest::Output run_on(const std::string& path, const std::string& options, char release = 'R') {
        return tvltest::run_shell(std::string("TVL_VERSION=") + release +
                                      " TVLDIR=" + tvltest::shell_quoted(root_.path().string()) +
                                      " HOME=" + tvltest::shell_quoted(root_.path().string()) +
                                      " PATH=" + tvltest::shell_quoted(path) + " " + TVL_TVLRUN +
                                      " --tvldir " + tvltest::shell_quoted(root_.path().string()) +
                                      " --folder DEMO " + options,
                                  root_.path() / "stderr");
    }
    tvltest::TempRoot root_;
};

struct Case {
    const char* name;
    std::string command, columns, prints, out;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class OpenSysCases : public OpenSys, public ::testing::WithParamInterface<Case> {};

TEST_P(OpenSysCases, RecordsAndRecordSize) {
    const Case& c = GetParam();
    const tvltest::Output o = run("--open-sys " + tvltest::shell_quoted(c.command) + " --columns " +
                                  c.columns + " --read-all " + c.prints);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, OpenSysCases,
    ::testing::Values(
        Case{"TwoColumns", "printf 'x y\\n'", "C1,C2", "--print tairec", "slot=1\nx|y\ntairec=510\n"},
        // Three Char(255) fields, one after the other.
        Case{"ThreeColumns", "printf 'a b c\\nd e f\\n'", "C1,C2,C3",
             "--print tairec --print nbzon --print nbind",
             "slot=1\na|b|c\nd|e|f\ntairec=765\nnbzon=3\nnbind=0\n"},
        Case{"NoRecords", "true", "C1", "--print tairec", "slot=1\ntairec=255\n"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The system-command guard refuses the open before any server is asked.
TEST_F(OpenSys, TheGuardRefusesTheOpen) {
    const tvltest::Output o = run("--refuse-guarded --open-sys 'printf x' --columns C1 --read-all");
    EXPECT_EQ(o.status, 27);
    EXPECT_NE(o.err.find("loadTable type SYSTE"), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
}

// --- Internal tables, described in DEMO/FIL and served in this process ---------------------------

struct InternalCase {
    const char* name;
    int type;
    std::string data;  // DEMO/FIL/T.dat
    std::string out;
    // The key of the description: a unique key on A by default.
    const char* key = R"({"name": "KA", "unique": 1, "parts": [[1, 0, 0, 0, 0]]})";
};
void PrintTo(const InternalCase& c, std::ostream* os) { *os << c.name; }

class OpenInternal : public OpenSys, public ::testing::WithParamInterface<InternalCase> {};

// The description declares a unique key on A: a fixed-record table (type 0) drops it (and the
// extra key of shared parts), a compact one keeps it and hands its key program to the in-process
// server.
TEST_P(OpenInternal, ReadsTheRecordsOfTheDescribedTable) {
    const InternalCase& c = GetParam();
    char json[512];
    std::snprintf(json, sizeof json,
                  R"({"release": "P", "type": %d, "abbrev": "TD", "fields": [["A", 306, 3, 1],)"
                  R"( ["B", 306, 2, 1]], "keys": [%s]})",
                  c.type, c.key);
    ASSERT_TRUE(tvltest::write_fde(root_.path() / "DEMO" / "FIL" / "T.fde", json));
    std::ofstream(root_.path() / "DEMO" / "FIL" / "T.dat", std::ios::binary) << c.data;
    for (const char* table : {"T", "T:AB"}) {
        SCOPED_TRACE(table);
        const tvltest::Output o =
            run(std::string("--open ") + table + " --read-all --print tairec --print nbzon --print nbind");
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, c.out);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, OpenInternal,
    ::testing::Values(
        InternalCase{"FixedRecords", 0, "defzw\nabcxy\n",
                     "slot=1\ndef|zw\nabc|xy\ntairec=5\nnbzon=2\nnbind=0\n"},
        InternalCase{"CompactRecords", 1,
                     std::string("\0\0\0\x02\0\0\0\x09\0\x03" "def\0\x02zw\n\0\0\0\x09\0\x03" "abc\0\x02xy\n", 32),
                     "slot=1\ndef|zw\nabc|xy\ntairec=5\nnbzon=2\nnbind=1\n"},
        // A key sharing its first part with an extra key: still no key for fixed records.
        InternalCase{"FixedRecordsSharedKeyParts", 0, "defzw\nabcxy\n",
                     "slot=1\ndef|zw\nabc|xy\ntairec=5\nnbzon=2\nnbind=0\n",
                     R"({"name": "KA", "unique": 1, "shared": 1, "parts": [[1, 0, 0, 0, 0], [2, 0, 0, 0, 0]]})"}),
    [](const ::testing::TestParamInfo<InternalCase>& i) { return std::string(i.param.name); });

// Table loops with a where clause over a command-output table served by the system server
// (tvlhostsrv, started through the launcher) or by the in-process server: the analysed condition
// travels to the server, which evaluates it on every line, and the loop sees only the lines that
// pass. Both compilers.
struct WhereCase {
    const char* name;
    const char* where;  // the clause after "Where"
    const char* out;    // the records the loop read, "C1|C2;" each
};
void PrintTo(const WhereCase& c, std::ostream* os) { *os << c.name; }

using WhereParam = std::tuple<WhereCase, char, bool>;  // the case, the release, system server
class WhereOnTheServers : public OpenSys, public ::testing::WithParamInterface<WhereParam> {};

TEST_P(WhereOnTheServers, TheLoopReadsOnlyThePassingLines) {
    const auto& [c, release, system_server] = GetParam();
    fs::create_directories(root_.path() / "DEMO" / "TRT");
    std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src")
        << "Char R(250)\nFor [SYS] Where " << c.where
        << "\n  R = R + [F:SYS]C1 + \"|\" + [F:SYS]C2 + \";\"\nNext\n";
    const tvltest::Output o = run(std::string(system_server ? "--system-server " : "") + "--open-sys " +
                                  tvltest::shell_quoted("printf 'a b\\nc d\\n'") +
                                  " --columns C1,C2 --compile MAIN --run MAIN --print R",
                                  release);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, std::string("slot=1\nR=") + c.out + "\n");
    // The run ends the server's conversation with its end request: nothing is said about it.
    EXPECT_EQ(o.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Tables, WhereOnTheServers,
    ::testing::Combine(
        ::testing::Values(WhereCase{"first_column", "[F:SYS]C1 = \"c\"", "c|d;"},
                          WhereCase{"no_line_passes", "[F:SYS]C1 = \"z\"", ""},
                          WhereCase{"either_column", "[F:SYS]C1 = \"a\" or [F:SYS]C2 = \"d\"",
                                    "a|b;c|d;"},
                          // Folded to the constant false: a selection no line passes.
                          WhereCase{"always_false", "[F:SYS]C1 = \"a\" and 1 = 2", ""},
                          // Folded to true: no selection, every line.
                          WhereCase{"always_true", "[F:SYS]C1 = \"a\" or 1 = 1", "a|b;c|d;"}),
        ::testing::Values('R', 'S'), ::testing::Bool()),
    [](const ::testing::TestParamInfo<WhereParam>& i) {
        return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param) +
               (std::get<2>(i.param) ? "_system_server" : "_in_process");
    });

// Without the launcher on the search path the system server cannot be started: the error names
// the program and the system's reason, and the table is not opened.
TEST_F(OpenSys, AServerThatCannotBeStartedSaysWhich) {
    const tvltest::Output o =
        run_on("/usr/bin:/bin", "--system-server --open-sys 'printf x' --columns C1 --read-all");
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.err.find("tvllaunch cannot be started: No such file or directory"), std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("serverStart"), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
}

// A fresh installation has no "vproto" marker yet: the system server is then spoken to without
// a version exchange, and the where clause still travels in a form it reads.
TEST_F(OpenSys, AWhereLoopOnTheSystemServerWorksWithoutTheVersionMarker) {
    fs::create_directories(root_.path() / "DEMO" / "TRT");
    std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src")
        << "Char R(250)\nFor [SYS] Where [F:SYS]C1 = \"c\"\n  R = R + [F:SYS]C1 + \"|\" + [F:SYS]C2 + \";\"\nNext\n";
    for (const char release : {'R', 'S'}) {
        SCOPED_TRACE(release);
        fs::remove(root_.tmp() / "vproto");
        const tvltest::Output o = run("--system-server --open-sys " + tvltest::shell_quoted("printf 'a b\\nc d\\n'") +
                                          " --columns C1,C2 --compile MAIN --run MAIN --print R",
                                      release);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, "slot=1\nR=c|d;\n");
    }
}

// The script declares the command-output table itself, with its columns and the where clause
// on the declaration or on the loop; the table is opened on the system server (tvlhostsrv) or on
// the in-process one, and the loop reads it to the end.
struct DeclaredCase {
    const char* name;
    const char* declaration_where;
    const char* loop_where;
};
using DeclaredParam = std::tuple<DeclaredCase, char, bool>;

class ADeclaredCommandTable : public OpenSys, public ::testing::WithParamInterface<DeclaredParam> {};

TEST_P(ADeclaredCommandTable, ReadsOnlyThePassingLine) {
    const auto& [c, release, system_server] = GetParam();
    fs::create_directories(root_.path() / "DEMO" / "TRT");
    std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src")
        << "Char R(250)\nFile (C1, C2) From System \"printf 'a b\\nc d\\n'\" As [SYS]"
        << c.declaration_where << "\nFor [SYS]" << c.loop_where
        << "\n  R = R + [F:SYS]C1 + \"|\" + [F:SYS]C2 + \";\"\nNext\n";
    const tvltest::Output o =
        run(std::string(system_server ? "--system-server " : "") + "--compile MAIN --run MAIN --print R", release);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "R=c|d;\n");
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ADeclaredCommandTable,
    ::testing::Combine(::testing::Values(DeclaredCase{"where_on_the_declaration", " Where [F:SYS]C1 = \"c\"", ""},
                                         DeclaredCase{"where_on_the_loop", "", " Where [F:SYS]C1 = \"c\""}),
                       ::testing::Values('R', 'S'), ::testing::Bool()),
    [](const ::testing::TestParamInfo<DeclaredParam>& i) {
        return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param) +
               (std::get<2>(i.param) ? "_system_server" : "_in_process");
    });

}  // namespace

// The conditions a loop's read tests share the request's budget: with a budget of ten steps the
// first read of the loop ends the run with error 26, on either server.
TEST_F(OpenSys, AWhereClauseOverTheRequestsBudgetEndsTheLoop) {
    std::ofstream(root_.path() / "cfg" / "configRuntime.json")
        << R"({"IsWhitelistDisabled": true, "requestSteps": 10})";
    fs::create_directories(root_.path() / "DEMO" / "TRT");
    std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src")
        << "Char R(250)\nFor [SYS] Where [F:SYS]C1 + [F:SYS]C2 + [F:SYS]C1 + [F:SYS]C2 = \"cdcd\"\n"
           "  R = R + [F:SYS]C1 + \";\"\nNext\n";
    for (const char* server : {"", "--system-server "}) {
        SCOPED_TRACE(server);
        const tvltest::Output o = run(std::string(server) + "--open-sys " +
                                      tvltest::shell_quoted("printf 'a b\\nc d\\n'") +
                                      " --columns C1,C2 --compile MAIN --run MAIN --print R");
        EXPECT_EQ(o.status, 26) << o.out << o.err;
        // The system server's reply carries the status alone.
        if (server[0] == '\0') {
            EXPECT_NE(o.err.find("budget of 10 steps"), std::string::npos) << o.err;
        }
    }
}
