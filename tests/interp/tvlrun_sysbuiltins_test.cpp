// The system functions that need a running engine, through tvlrun: the file functions under the
// sandbox (the installation root writable, a directory outside it reached through a link),
// untrusted programs, CAST between object classes, CLACMP of the global and local classes,
// LOBSIZE of long texts; and --apl-ref, which reads a folder's reference folder from its APL.ini.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "run_root.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"

namespace {

namespace fs = std::filesystem;

// The list is built on the first call and lives until the program ends, so the reference may be
// kept. The error numbers that the cases below expect as exit status (7, 10, 27, 50, 53, 70, 166)
// each have a text in group 13.
const tvltest::catalogue_lines& catalogue() {
    static const tvltest::catalogue_lines lines = {
        {13,
         {{0, "Errors"},
          {5, "Syntax error"},
          {7, "Non-existent class"},
          {10, "Invalid calcul mode"},
          {26, "Internal error"},
          {27, "File access error"},
          {50, "Domain error"},
          {53, "Divide by zero error"},
          {70, "Invalid parameter type"},
          {166, "Invalid object"}}},
    };
    return lines;
}

// Object classes EC and FC, unrelated, one field each.
const char* const EC = "INTEGER A\n%%\nMETHOD Constructor\nEND\n";
const char* const FC = "INTEGER B\n%%\nMETHOD Constructor\nEND\n";

// One script and what its run must leave behind. The last three members have defaults, so a case
// may stop after error; the order of the members matters because the cases are filled by position.
struct SystemCase {
    const char* name;
    const char* source;  // "@" stands for the folder DEMO's directory, "%" for the outside one
    // Names passed as one --print option each, in this order, so out lists them in the same order.
    // They are printed after a failed run too: a case that ends with status 27 still expects
    // "A=0".
    std::vector<const char*> prints;
    // Goes through expand() before the comparison, so it may hold "@", as the normalizepath case
    // does.
    const char* out;     // standard output, exactly
    int status;
    // Compared as a prefix and not expanded: "ERROR 27" pins the number alone, while a longer text
    // also pins what follows it.
    const char* error;   // the start of the "ERROR" line of standard error, "" for none
    // Placed after the fixed "--user tester" on the command line. The administrator cases add a
    // second --user here and rely on the later one being used.
    const char* options = "";
    std::vector<std::pair<const char*, bool>> files = {};  // paths ("@", "%") and existence
    std::vector<std::pair<const char*, const char*>> contents = {};  // paths and their texts
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter, also inside the
// tuple with the release letter. Without it a failure would show the bytes of the struct.
void PrintTo(const SystemCase& c, std::ostream* os) { *os << c.name; }

// The installation root with the sandbox on (the root writable, no spawn rule) and a directory
// outside it.
class SandboxedRoot : public ::testing::Test {
protected:
    // The order counts: the root is laid out first because the later steps write into its DEMO and
    // cfg folders, and the outside folder must exist before the link and the sandbox entry name
    // it.
    void SetUp() override {
        const fs::path root = root_.path();
        tvltest::lay_out_run_root(root, catalogue());
        // mkdtemp replaces the six X characters in place, so it needs a writable string of our
        // own, not a literal or a temporary.
        std::string outside = (fs::temp_directory_path() / "outside.XXXXXX").string();
        // A fatal failure here leaves SetUp at once and GoogleTest skips the test body, so no test
        // runs without the outside folder. outside_ is still empty then, which TearDown checks.
        ASSERT_NE(mkdtemp(outside.data()), nullptr);
        outside_ = outside;
        // The stream is a temporary: it is flushed and closed at the end of the statement, so the
        // file is complete before another process reads it. The other files of these tests are
        // written the same way.
        std::ofstream(outside_ / "secret.txt") << "secret";
        std::ofstream(root / "DEMO" / "a.txt") << "hello";
        // The link's own path lies under the writable root and only its target lies outside, so a
        // check of the written path alone would let it through.
        fs::create_symlink(outside_ / "secret.txt", root / "DEMO" / "link.txt");
        using nlohmann::json;
        // In the entries below, a braced list of pairs that each start with a string becomes a
        // JSON object, while {"*"} becomes an array of one text.
        json directories = json::array();
        directories.push_back(
            {{"path", root.string()}, {"extensions", {"*"}}, {"writable", true}});
        // A folder outside that the sandbox lets scripts read only.
        fs::create_directories(outside_ / "ro");
        // Only the subfolder is listed, not outside_ itself, so secret.txt stays outside all the
        // listed directories while files under ro may be read.
        directories.push_back(
            {{"path", (outside_ / "ro").string()}, {"extensions", {"*"}}, {"writable", false}});
        // The empty spawn array is what the Openlog tests depend on: their closing System command
        // is refused because no rule allows it.
        const json config = {{"IsWhitelistDisabled", false},
                             {"sandbox", {{"directories", directories}, {"spawn", json::array()}}}};
        std::ofstream(root / "cfg" / "configRuntime.json") << config.dump();
        fs::create_directories(root / "DEMO" / "STC");
        // Only the class sources are written here. SystemFunctions validates them before it runs
        // its script; the other tests on this fixture do not use them.
        std::ofstream(root / "DEMO" / "STC" / "EC.stc") << EC;
        std::ofstream(root / "DEMO" / "STC" / "FC.stc") << FC;
    }
    void TearDown() override {
        // TearDown runs even when SetUp failed, so the path may still be empty if the folder was
        // never made.
        if (!outside_.empty()) fs::remove_all(outside_);
    }

    // Replaces each "@" and "%" wherever it stands, with no way to escape them, so a script or an
    // expected text cannot hold either sign for itself. With the root at /r, "@/a.txt" becomes
    // "/r/DEMO/a.txt".
    std::string expand(const std::string& text) const {
        std::string out;
        for (char ch : text) {
            if (ch == '@') out += (root_.path() / "DEMO").string();
            else if (ch == '%') out += outside_.string();
            else out += ch;
        }
        return out;
    }

    tvltest::TempRoot root_;
    // Empty until mkdtemp has succeeded, then the full path of the folder that TearDown deletes
    // with its contents.
    fs::path outside_;
};

// The parameter pairs a case with the letter given to tvlrun as TVL_VERSION, so one table of cases
// serves several releases.
class SystemFunctions : public SandboxedRoot,
                        public ::testing::WithParamInterface<std::tuple<SystemCase, char>> {};

// Validates the two classes, writes the expanded script as MAIN, compiles and runs it in one
// tvlrun call, then compares standard output, status, error line and the files left on disk.
// Standard error is attached to the checks to explain a failure.
TEST_P(SystemFunctions, GiveTheirResultsOrErrors) {
    const auto& [c, release] = GetParam();
    const fs::path root = root_.path();
    // Both classes are validated for each case, whether its script uses them or not, and with
    // version S even when the script then runs under R. ASSERT ends the test here, so a class that
    // does not validate is not mistaken for a wrong script result.
    for (const char* cls : {"EC", "FC"}) {
        const tvltest::Output made = tvltest::run_shell(
            "TVLDIR=" + tvltest::shell_quoted(root.string()) + " TVL_VERSION=S " +
                TVL_COMPILE_PROBE + " validate DEMO " + cls + " s",
            root / "probe");
        ASSERT_EQ(made.out, "status 0\n") << made.err;
    }
    std::ofstream(root / "DEMO" / "TRT" / "MAIN.src") << expand(c.source);
    std::string options = "--folder DEMO --compile MAIN --run MAIN --user tester ";
    for (const char* p : c.prints) options += std::string(" --print ") + p;
    options += std::string(" ") + c.options;
    // Starting from std::string matters: release is a char, and adding it to a bare literal would
    // move the pointer instead of appending the letter.
    const tvltest::Output r = tvltest::run_shell(
        std::string("TVL_VERSION=") + release + " " + TVL_TVLRUN + " --tvldir " +
            tvltest::shell_quoted(root.string()) + " " + options,
        root / "stderr");
    EXPECT_EQ(r.out, expand(c.out)) << r.err;
    EXPECT_EQ(r.status, c.status) << r.err;
    // The error line need not come first in standard error, so it is searched for. Its absence is
    // itself a check for the cases with an empty error.
    const size_t error = r.err.find("ERROR ");
    if (c.error[0] == 0) {
        EXPECT_EQ(error, std::string::npos) << r.err;
    } else {
        // ASSERT rather than EXPECT, because substr below would throw if it were given npos as its
        // start.
        ASSERT_NE(error, std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(error, std::string(c.error).size()), c.error) << r.err;
    }
    // symlink_status looks at the link and not at its target, so "@/link.txt" is checked as the
    // link itself: deleting or moving it would show even though secret.txt remained.
    for (const auto& [path, exists] : c.files)
        EXPECT_EQ(fs::exists(fs::symlink_status(expand(path))), exists) << path;
    for (const auto& [path, text] : c.contents)
        EXPECT_EQ(tvltest::read_file(expand(path)), text) << path;
}

// Each step uses the file the step before it made: a.txt is copied to b.txt, moved on to c.txt and
// renamed to d.txt, so only a.txt and d.txt remain. The first call names a missing file and gives
// -20 without ending the script. An untrusted run stops at that first call, which is why A stays 0
// and b.txt is never made.
const char* const FILE_FUNCTIONS =
    "Integer A, B, C, D, E\n"
    "A = Delfile(\"@/nofile.txt\")\n"
    "B = Copfile(\"@/a.txt\", \"@/b.txt\")\n"
    "C = Movfile(\"@/b.txt\", \"@/c.txt\")\n"
    "D = renamefile(\"@/c.txt\", \"@/d.txt\")\n"
    "E = checkPath(\"@/d.txt\", 1)\n";

// Combine runs each case under both letters with the same expected result. The file functions
// report a sandbox refusal as the result -27 with status 0, while a refused trace name ends the
// run with status 27. In the lobsize case 51 appends of 10 characters make 510, and the size grows
// by one extent, from 1016 to 2040, a step of 1024.
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemFunctions,
    ::testing::Combine(
        ::testing::Values(
            SystemCase{"file_functions_report_through_their_result", FILE_FUNCTIONS,
                       {"A", "B", "C", "D", "E"}, "A=-20\nB=0\nC=0\nD=0\nE=1\n", 0, "", "",
                       {{"@/a.txt", true}, {"@/b.txt", false}, {"@/c.txt", false},
                        {"@/d.txt", true}}},
            // A link that leads out of the sandbox: refused, the files stay, no error.
            SystemCase{"link_out_of_the_sandbox",
                       "Integer A, B, C, D, E\nA = Delfile(\"@/link.txt\")\n"
                       "B = Copfile(\"@/link.txt\", \"@/copy.txt\")\n"
                       "C = Movfile(\"@/link.txt\", \"@/moved.txt\")\n"
                       "D = checkPath(\"@/link.txt\", 0)\nE = Delfile(\"%/secret.txt\")\n",
                       {"A", "B", "C", "D", "E"}, "A=-27\nB=-27\nC=-27\nD=0\nE=-27\n", 0, "", "",
                       {{"@/link.txt", true}, {"%/secret.txt", true}, {"@/copy.txt", false},
                        {"@/moved.txt", false}}},
            SystemCase{"untrusted_program_of_another_user", FILE_FUNCTIONS, {"A"}, "A=0\n", 27,
                       "ERROR 27 src/interp/sysbuiltins:", "--untrusted",
                       {{"@/b.txt", false}}},
            SystemCase{"untrusted_program_of_the_administrator", FILE_FUNCTIONS, {"A", "D"},
                       "A=-20\nD=0\n", 0, "", "--untrusted --user Admin", {{"@/d.txt", true}}},
            // The trace files a script names are opened as a sequential output: judged as a
            // write by the sandbox, refused to an untrusted program; a refusal touches nothing.
            SystemCase{"timing_trace_inside", "dbgstr(131) = \"@/t.tra\"\ndbgstr(131) = \"\"\n",
                       {}, "", 0, "", "", {{"@/t.tra", true}}},
            SystemCase{"communication_trace_inside", "dbgstr(133) = \"@/c.tra\"\n", {}, "", 0,
                       "", "", {{"@/c.tra", true}}},
            SystemCase{"timing_trace_outside", "dbgstr(131) = \"%/secret.txt\"\n", {}, "", 27,
                       "ERROR 27", "", {}, {{"%/secret.txt", "secret"}}},
            SystemCase{"communication_trace_outside", "dbgstr(133) = \"%/secret.txt\"\n", {},
                       "", 27, "ERROR 27", "", {}, {{"%/secret.txt", "secret"}}},
            SystemCase{"trace_made_outside", "dbgstr(133) = \"%/made.tra\"\n", {}, "", 27,
                       "ERROR 27", "", {{"%/made.tra", false}}},
            SystemCase{"trace_through_a_link_out", "dbgstr(131) = \"@/link.txt\"\n", {}, "", 27,
                       "ERROR 27", "", {}, {{"%/secret.txt", "secret"}}},
            SystemCase{"trace_untrusted", "dbgstr(131) = \"@/a.txt\"\n", {}, "", 27,
                       "ERROR 27", "--untrusted", {}, {{"@/a.txt", "hello"}}},
            SystemCase{"trace_untrusted_outside", "dbgstr(133) = \"%/secret.txt\"\n", {}, "",
                       27, "ERROR 27", "--untrusted", {}, {{"%/secret.txt", "secret"}}},
            SystemCase{"trace_untrusted_administrator", "dbgstr(131) = \"@/t.tra\"\n", {}, "", 0,
                       "", "--untrusted --user Admin", {{"@/t.tra", true}}},
            SystemCase{"name_not_a_text", "Integer A\nA = Delfile(5)\n", {"A"}, "A=0\n", 10,
                       "ERROR 10 Delfile", "", {}},
            // Both names are evaluated before either is checked.
            SystemCase{"copfile_evaluates_both_names_first",
                       "Integer A\nA = Copfile(5, \"@/x\" + 1 / 0)\n", {"A"}, "A=0\n", 53,
                       "ERROR 53", "", {}},
            SystemCase{"name_longer_than_255_bytes",
                       "Integer A\nA = Delfile(\"@/a.txt\" + Space$(300))\n", {"A"}, "A=0\n", 50,
                       "ERROR 50 Delfile", "", {{"@/a.txt", true}}},
            SystemCase{"checkpath_boolean_flag", "Integer A\nA = checkPath(\"@/a.txt\", True)\n",
                       {"A"}, "A=0\n", 10, "ERROR 10 checkPath", "", {}},
            SystemCase{"normalizepath", "Char A(255)\nA = normalizePath(\"@/x/../a.txt\")\n",
                       {"A"}, "A=@/a.txt\n", 0, "", "", {}},
            SystemCase{"cast_to_its_own_class",
                       "Instance P Using EC\nInstance Q Using EC\nInteger X\n"
                       "P = NewInstance EC\nQ = cast(P, \"EC\")\nX = Q.A + 1\n",
                       {"X"}, "X=1\n", 0, "", "", {}},
            SystemCase{"cast_to_an_unrelated_class",
                       "Instance P Using EC\nInstance Q Using EC\nP = NewInstance EC\n"
                       "Q = cast(P, \"FC\")\n",
                       {}, "", 10, "ERROR 10 cast(name:FC application:DEMO type:", "", {}},
            SystemCase{"cast_of_a_number", "Instance Q Using EC\nQ = cast(5, \"EC\")\n", {}, "",
                       10, "ERROR 10 cast ", "", {}},
            SystemCase{"cast_to_a_class_of_type_0",
                       "Instance P Using EC\nP = NewInstance EC\nP = cast(P, \"\")\n", {}, "", 166,
                       "ERROR 166", "", {}},
            // An empty long text holds its first storage; each further extent adds its payload.
            SystemCase{"lobsize_follows_the_extents",
                       "Clbfile C\nInteger X, Y, K\nX = lobsize(C)\n"
                       "For K = 1 To 51\n  C = C + \"abcdefghij\"\nNext\nY = lobsize(C)\n",
                       {"X", "Y"}, "X=1016\nY=2040\n", 0, "", "", {}},
            SystemCase{"lobsize_of_an_integer", "Integer I, X\nX = lobsize(I)\n", {"X"}, "X=0\n",
                       70, "ERROR 70 I", "", {}},
            SystemCase{"null_reference_in_any_class",
                       "Instance P Using EC\nInstance Q Using FC\nInteger X\n"
                       "P = NewInstance EC\nP = Null\nQ = Null\nX = 1\n",
                       {"X"}, "X=1\n", 0, "", "", {}}),
        ::testing::Values('R', 'S')),
    [](const auto& info) {
        // GoogleTest needs unique names made of letters, digits and underscores. Combine yields
        // each case twice, so the letter is added: "normalizepath_R" and "normalizepath_S".
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

// CLACMP takes class cells, which only the legacy compiler accepts as its arguments.
INSTANTIATE_TEST_SUITE_P(
    Legacy, SystemFunctions,
    ::testing::Combine(
        ::testing::Values(
            SystemCase{"clacmp_equal_one_value_different",
                       "Integer X(1..3), R\nLocal Integer X(1..3), R\n[V]R = clacmp([V],[V])\n"
                       "[V]R = [V]R * 10 + clacmp([V],[L])\n[L]X(2) = 1\n"
                       "[V]R = [V]R * 10 + clacmp([V],[L])\n",
                       {"R"}, "R=1\n", 0, "", "", {}},
            SystemCase{"clacmp_other_ranges_or_variables",
                       "Integer X(1..3), R, S\nLocal Integer X(0..2), R, S\n"
                       "[V]R = clacmp([V],[L])\nLocal Integer T\n[V]S = clacmp([L],[V])\n",
                       {"R", "S"}, "R=2\nS=2\n", 0, "", "", {}},
            SystemCase{"clacmp_of_a_missing_class", "Integer R\nR = clacmp([V],[ZZ])\n", {"R"},
                       "R=0\n", 7, "ERROR 7", "", {}}),
        ::testing::Values('R')),
    [](const auto& info) {
        // Only R is combined here, but the suffix is kept so that the names read like those of the
        // cases above.
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

// The rejected-command log stays in the installation's temporary folder whatever a script does
// with its trace, and an Openlog whose folder cannot take the trace changes nothing: the trace
// opened before stays open under its name. The command refused at the end (no spawn rule) is
// written to that log and traced in that file.
struct OpenlogCase {
    // Becomes part of the test name, so it may hold only letters, digits and underscores.
    const char* name;
    const char* folder;  // the second Openlog's folder ("@", "%" as for SystemCase)
    const char* made;    // a file that must not exist afterwards, "" for none
    // Checked with is_empty, which throws for a path that does not exist, so the folder named here
    // must be one that SetUp makes.
    const char* empty = "";  // a folder that must stay empty, "" for none
};
void PrintTo(const OpenlogCase& c, std::ostream* os) { *os << c.name; }

// Built on the sandboxed root because the cases need a folder outside it, one that is read-only,
// and the empty spawn list.
class RefusedOpenlog : public SandboxedRoot,
                       public ::testing::WithParamInterface<std::tuple<OpenlogCase, char>> {};

// The first Openlog opens a trace in DEMO/logs and the second names a folder that cannot take one.
// Both answer 0, so the result cannot tell them apart: the test compares the log name after each
// call, then looks for the refused command in the first trace.
TEST_P(RefusedOpenlog, ChangesNothingAndTheRefusalsStayInTmp) {
    const auto& [c, release] = GetParam();
    const fs::path root = root_.path();
    fs::create_directories(root / "tmp");
    fs::create_directories(root / "DEMO" / "logs");
    // The System line must stay last: it ends the run, and it has to come after the second Openlog
    // to show which files are in use by then.
    std::ofstream(root / "DEMO" / "TRT" / "MAIN.src")
        << expand("Integer R, S\nClbfile N, M\nR = Openlog(\"@/logs\", 512)\nN = getlogname()\n"
                  "S = Openlog(\"" + std::string(c.folder) + "\", 512)\nM = getlogname()\n"
                  "System \"true refused\"\n");
    const tvltest::Output r = tvltest::run_shell(
        std::string("TVL_VERSION=") + release + " " + TVL_TVLRUN + " --tvldir " +
            tvltest::shell_quoted(root.string()) +
            " --folder DEMO --compile MAIN --run MAIN --print R --print S --print N --print M",
        root / "stderr");
    // The refused System command gives this status, not the second Openlog. The variables are
    // still printed, which the checks below need.
    EXPECT_EQ(r.status, 27) << r.err;
    // The log name is not known beforehand, so it is cut out of the output between the two
    // markers. For "R=0\nS=0\nN=ab\nM=ab\n", n is 7 and m is 12; the marker takes 3 characters, so
    // the name starts at 10 and is 12 - 7 - 3 = 2 long.
    const size_t n = r.out.find("\nN="), m = r.out.find("\nM=");
    ASSERT_NE(m, std::string::npos) << r.out;
    const std::string first = r.out.substr(n + 3, m - n - 3);
    // Rebuilds the whole output with one name used twice, so it fails if the second Openlog
    // changed or cleared the name.
    EXPECT_EQ(r.out, "R=0\nS=0\nN=" + first + "\nM=" + first + "\n");
    EXPECT_NE(tvltest::read_file(root / "tmp" / "rejected_system_cmd.log").find("true refused"),
              std::string::npos);
    // The command was refused after the second Openlog, so finding it here shows that the first
    // trace was still being written, not merely still named.
    EXPECT_NE(tvltest::read_file(root / "DEMO" / "logs" / (first + ".tra"))
                  .find("exorsyst(true refused)"),
              std::string::npos);
    // Depending on the case this is a log file that must not appear in the named folder, or the
    // missing folder itself, which must not be created.
    if (c.made[0] != 0) {
        EXPECT_FALSE(fs::exists(expand(c.made))) << c.made;
    }
    if (c.empty[0] != 0) {
        EXPECT_TRUE(fs::is_empty(expand(c.empty))) << c.empty;
    }
}

// Four kinds of unusable folder under two releases, eight runs. The name "abc" has no placeholder
// and reaches the script as a relative name, while "@/none" becomes a full path.
INSTANTIATE_TEST_SUITE_P(
    Folders, RefusedOpenlog,
    ::testing::Combine(
        ::testing::Values(OpenlogCase{"outside_the_sandbox", "%", "%/rejected_system_cmd.log"},
                          OpenlogCase{"missing_folder_of_the_application", "abc", ""},
                          OpenlogCase{"missing_absolute_folder", "@/none", "@/none"},
                          // A folder the sandbox lets the script read but not write.
                          OpenlogCase{"read_only_folder", "%/ro", "", "%/ro"}),
        ::testing::Values('R', 'S')),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

// An untrusted program names no trace folder, unless its user is the administrator: the refused
// Openlog answers 0 and makes nothing.
struct UntrustedOpenlogCase {
    const char* name;
    const char* options;
    // Compared as the start of the output. The administrator's log name has an ending that is not
    // fixed, so that case stops after "zqdiary_"; the other case includes the newline after "M="
    // and so demands an empty name.
    const char* out;
    // Whether DEMO/logs holds anything after the run.
    bool made;
};
void PrintTo(const UntrustedOpenlogCase& c, std::ostream* os) { *os << c.name; }

class UntrustedOpenlog : public SandboxedRoot,
                         public ::testing::WithParamInterface<UntrustedOpenlogCase> {};

// Openlog answers 0 for both users, so only the log name and the contents of the folder separate
// them. No TVL_VERSION is set here, so each case runs once.
TEST_P(UntrustedOpenlog, MakesATraceForTheAdministratorOnly) {
    const UntrustedOpenlogCase& c = GetParam();
    const fs::path root = root_.path();
    // Must be new and empty before the run, because the last check takes anything in it as a trace
    // that was made.
    fs::create_directories(root / "DEMO" / "logs");
    std::ofstream(root / "DEMO" / "TRT" / "MAIN.src")
        << expand("Integer S\nClbfile M\nS = Openlog(\"@/logs\", 512)\nM = getlogname()\n");
    const tvltest::Output r = tvltest::run_shell(
        std::string(TVL_TVLRUN) + " --tvldir " + tvltest::shell_quoted(root.string()) +
            " --folder DEMO --compile MAIN --run MAIN --print S --print M " + c.options,
        root / "stderr");
    // A refused Openlog does not end the program, unlike the refused dbgstr trace names of the
    // system cases, which give status 27.
    EXPECT_EQ(r.status, 0) << r.err;
    // substr shortens the length to what is there, so a too short output fails the comparison
    // instead of throwing.
    EXPECT_EQ(r.out.substr(0, std::string(c.out).size()), c.out) << r.err;
    EXPECT_EQ(fs::is_empty(root / "DEMO" / "logs"), !c.made);
}

INSTANTIATE_TEST_SUITE_P(
    Users, UntrustedOpenlog,
    ::testing::Values(UntrustedOpenlogCase{"another_user", "--untrusted --user tester", "S=0\nM=\n", false},
                      UntrustedOpenlogCase{"administrator", "--untrusted --user Admin", "S=0\nM=zqdiary_", true}),
    [](const auto& info) { return std::string(info.param.name); });

// --apl-ref: the reference folder of DEMO from its parameter file.
struct ReferenceCase {
    const char* name;
    // The whole APL.ini for AplRef, but only the middle line of it for ConstantIndex.
    const char* file;
    // Includes the line end: a file that yields no reference folder still prints an empty line,
    // "\n".
    const char* out;
};
void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

// Needs only a laid-out root, without the sandbox configuration or the outside folder, since no
// script is run.
class AplRef : public ::testing::TestWithParam<ReferenceCase> {
protected:
    tvltest::TempRoot root_;
};

// Writes the case's text as DEMO/APL.ini and asks for the reference folder. The status is 0 even
// for a file that does not compile or stops early, so the printed text alone tells the cases
// apart.
TEST_P(AplRef, PrintsTheReferenceFolder) {
    const ReferenceCase& c = GetParam();
    const fs::path root = root_.path();
    tvltest::lay_out_run_root(root, catalogue());
    std::ofstream(root / "DEMO" / "APL.ini") << c.file;
    const tvltest::Output r = tvltest::run_shell(
        std::string(TVL_TVLRUN) + " --tvldir " + tvltest::shell_quoted(root.string()) +
            " --apl-ref DEMO",
        root / "stderr");
    EXPECT_EQ(r.out, c.out) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
}

// The entry with index 1 is answered when it is set, otherwise the one with index 0. In the third
// case the second line reads a variable and stops the file, so "X" is never assigned and the
// "SAMPLE" of the first line remains.
INSTANTIATE_TEST_SUITE_P(
    Files, AplRef,
    ::testing::Values(
        ReferenceCase{"second_folder", "tvlmother(0) = \"SAMPLE\"\ntvlmother(1) = \"ROOTAPP\"\n",
                      "ROOTAPP\n"},
        ReferenceCase{"without_index", "tvlmother = \"SAMPLE\"\n", "\n"},
        ReferenceCase{"stops_at_a_value_that_is_no_literal",
                      "tvlmother(0) = \"SAMPLE\"\ntvlmother(1) = tvlmbm\ntvlmother(1) = \"X\"\n",
                      "SAMPLE\n"},
        ReferenceCase{"not_compiled", "tvlmother(0) = \n", "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// An index is a constant: one that calls a function or reads a variable stops the file at that
// line, and nothing it names runs (the file DEMO/TRT/x.txt stays).
class ConstantIndex : public AplRef {};

// The line under test stands between two plain assignments. If it stops the file, the last line is
// not reached and "SAMPLE" is printed; if it is accepted, the last line sets entry 1 and "X" is
// printed.
TEST_P(ConstantIndex, OrTheFileStopsThere) {
    const fs::path root = root_.path();
    tvltest::lay_out_run_root(root, catalogue());
    std::ofstream(root / "DEMO" / "TRT" / "x.txt") << "kept";
    std::ofstream(root / "DEMO" / "APL.ini") << "tvlmother(0) = \"SAMPLE\"\n" << GetParam().file
                                              << "tvlmother(1) = \"X\"\n";
    const tvltest::Output r = tvltest::run_shell(
        std::string(TVL_TVLRUN) + " --tvldir " + tvltest::shell_quoted(root.string()) +
            " --apl-ref DEMO",
        root / "stderr");
    EXPECT_EQ(r.out, GetParam().out) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    // The printed folder alone would not show whether DELFILE had run while the index was being
    // judged, so the file it names is checked as well.
    EXPECT_EQ(tvltest::read_file(root / "DEMO" / "TRT" / "x.txt"), "kept");
}

// Being a suite of its own, ConstantIndex runs these lines only through its own test, not through
// that of AplRef. In the last case -1 + 2 * 1 is 1, so "ROOTAPP" goes to entry 1 and the closing
// line then replaces it with "X".
INSTANTIATE_TEST_SUITE_P(
    Lines, ConstantIndex,
    ::testing::Values(
        ReferenceCase{"function_call", "tvlmother(DELFILE(\"DEMO.TRT/x$txt\")) = \"DEMO\"\n",
                      "SAMPLE\n"},
        ReferenceCase{"function_in_a_sum",
                      "tvlmother(1 + DELFILE(\"DEMO.TRT/x$txt\")) = \"DEMO\"\n", "SAMPLE\n"},
        ReferenceCase{"variable", "tvlmother(tvlmbm) = \"DEMO\"\n", "SAMPLE\n"},
        // Literals joined by arithmetic are a constant: the file goes on.
        ReferenceCase{"literal_arithmetic", "tvlmother(-1 + 2 * 1) = \"ROOTAPP\"\n", "X\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
