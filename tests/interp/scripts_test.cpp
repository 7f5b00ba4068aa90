// Scripts run by name through the script cache, by the test engine host: each case lays out its
// own installation with folder DEMO, writes and compiles the scripts it names, runs MAIN (or a
// label of it) and checks the printed variables, the exit status and the error display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/catalogue_file.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"

namespace fs = std::filesystem;

namespace {

// Message texts that both fixtures and the Validation test write into their installations before a
// run. The table is a function-local static, built at the first call and returned by reference, so
// every test shares one read-only copy. Codes 5, 10 and 53, which some cases expect, have no
// entry, so those cases don't look for a catalogue text.
const tvltest::catalogue_lines& catalogue() {
    static const tvltest::catalogue_lines lines = {
        {13,
         {{0, "Errors"},
          {4, "Unknown function"},
          {19, "Invalid file format"},
          {20, "File not found"},
          {26, "Internal error"},
          {39, "Invalid label"},
          {50, "Domain error"},
          {55, "Invalid number of dimensions"},
          {62, "Variable is read-only"},
          {69, "Invalid number of parameters"},
          {70, "Invalid parameter mode"},
          {113, "Method without object"},
          {114, "Subprogram with object"}}},
    };
    return lines;
}

// One script file of a case, in one of two forms. With a source it is written as .src and compiled
// by the run; with a null source its image goes to disk unchanged as the .tvl, which lets a case
// hand the loader bytes that the compiler would not produce. The pointers refer to string
// literals, so nothing is owned here.
struct Script {
    // Serves both as the file's stem and as the --compile argument. It enters the shell command
    // unquoted, so it must be a plain word.
    const char* name;
    const char* source;  // compiled from DEMO/TRT/<name>.src; null: <name>.tvl holds `image`
    // Read only when source is null. It is written as a C string, so an image ends at its first
    // zero byte, and "" makes a file of length zero.
    const char* image = "";
};

// A table row, filled by position, so the order of the fields matters to every table below. The
// name also becomes part of the GoogleTest name, which limits it to letters, digits and
// underscores and requires it to be unique within its table.
struct ScriptCase {
    const char* name;
    std::vector<Script> scripts;
    // Appended to the command as raw shell text. A row must therefore do its own quoting, as in
    // --print 'TB(3)', where bare parentheses would be shell syntax.
    const char* options;              // --run, --label, --print ...
    const char* out;                  // standard output, exactly
    int status;
    // An empty list is a check too: standard error must then be empty.
    std::vector<const char*> err;     // pieces standard error holds, in order
};

// GoogleTest builds a new fixture object for each row, so each row gets its own root_, and no
// script, cached program or timestamp carries over to the next.
class Scripts : public ::testing::TestWithParam<ScriptCase> {
protected:
    // Directories come before files because an ofstream does not create missing parents; it would
    // just fail to open, without an exception. Each temporary stream closes at the end of its
    // statement, so the contents are on disk before the tool starts.
    void SetUp() override {
        fs::create_directories(root_.path() / "cfg");
        std::ofstream(root_.path() / "cfg" / "configRuntime.json")
            << R"({"IsWhitelistDisabled": true})";
        fs::create_directories(root_.path() / "DEMO" / "TRT");
        tvltest::write_catalogue(root_.path(), catalogue());
    }

    // Writes the scripts and gathers one --compile per source, all placed ahead of the row's
    // options so that compilation is requested before --run. For gosub_other_script the command
    // ends in "--folder DEMO --compile MAIN --compile LIB --run MAIN --print A".
    tvltest::Output run(const ScriptCase& c) {
        std::string command = std::string(TVL_TVLRUN) + " --tvldir " +
                              tvltest::shell_quoted(root_.path().string()) + " --folder DEMO";
        for (const Script& s : c.scripts) {
            const fs::path trt = root_.path() / "DEMO" / "TRT";
            if (s.source != nullptr) {
                std::ofstream(trt / (std::string(s.name) + ".src")) << s.source;
                command += std::string(" --compile ") + s.name;
            } else {
                // No --compile is added for an image, since compiling would need a .src that this
                // script does not have.
                std::ofstream(trt / (std::string(s.name) + ".tvl")) << s.image;
            }
        }
        command += std::string(" ") + c.options;
        return tvltest::run_shell(command, root_.path() / "stderr");
    }

    tvltest::TempRoot root_;
};

// Uses EXPECT throughout, so a failing row reports output, status and error pieces together, with
// standard error attached to explain a wrong value.
TEST_P(Scripts, PrintsStatusAndErrors) {
    const ScriptCase& c = GetParam();
    const tvltest::Output r = run(c);
    EXPECT_EQ(r.out, c.out) << r.err;
    EXPECT_EQ(r.status, c.status) << r.err;
    // Position just past the last piece found. Searching from here enforces the order and stops
    // two pieces from matching the same text: "was not found" must come after "ERROR 20 ".
    size_t at = 0;
    for (const char* piece : c.err) {
        const size_t found = r.err.find(piece, at);
        EXPECT_NE(found, std::string::npos) << "'" << piece << "' in\n" << r.err;
        // A piece that is not found leaves the position alone, so the later pieces are still
        // looked for from the last match.
        if (found != std::string::npos) at = found + std::string(piece).size();
    }
    if (c.err.empty()) {
        EXPECT_EQ(r.err, "");
    }
}

// Replaces GoogleTest's numeric suffixes with the row's name, so a failure reads as
// Loading/Scripts.PrintsStatusAndErrors/run_by_name.
std::string case_name(const ::testing::TestParamInfo<ScriptCase>& info) {
    return info.param.name;
}

// Finding, reading and sharing programs. Gosub works on the caller's variables: LIB sets A to 10
// and MAIN adds 1, giving 11. In same_script_twice the two Gosubs bring A to 2, and progldd(0)
// adds 2 * 100 for MAIN and LIB, giving 202; a second load of LIB counted separately would give
// 302. LIB starts with End, so its label is reached only by the Gosub. The two BAD images, junk
// and empty, must both end in error 19.
INSTANTIATE_TEST_SUITE_P(
    Loading, Scripts,
    ::testing::Values(
        ScriptCase{"run_by_name", {{"MAIN", "Integer A\nA = 4\n"}}, "--run MAIN --print A",
                   "A=4\n", 0, {}},
        ScriptCase{"missing_script", {{"MAIN", "A = 1\n"}}, "--run NOPE", "", 20,
                   {"ERROR 20 ", "was not found"}},
        ScriptCase{"gosub_other_script",
                   {{"MAIN", "Integer A\nGosub SET From \"LIB\"\nA += 1\n"},
                    {"LIB", "End\nSET:\nA = 10\nReturn\n"}},
                   "--run MAIN --print A", "A=11\n", 0, {}},
        ScriptCase{"gosub_missing_script", {{"MAIN", "Gosub SET From \"NOPE\"\n"}},
                   "--run MAIN", "", 20, {"ERROR 20 ", "was not found"}},
        ScriptCase{"not_an_image",
                   {{"MAIN", "Chain \"BAD\"\n"}, {"BAD", nullptr, "#<TvltS>@(#)junk\n"}},
                   "--run MAIN", "", 19, {"ERROR 19 "}},
        ScriptCase{"empty_image", {{"MAIN", "Chain \"BAD\"\n"}, {"BAD", nullptr, ""}},
                   "--run MAIN", "", 19, {"ERROR 19 "}},
        ScriptCase{"same_script_twice",
                   {{"MAIN", "Integer A\nGosub ADD From \"LIB\"\nGosub ADD From \"LIB\"\n"
                             "A += progldd(0) * 100\n"},
                    {"LIB", "End\nADD:\nA += 1\nReturn\n"}},
                   "--run MAIN --print A", "A=202\n", 0, {}}),
    case_name);

// Control flow and entry points. Chain keeps the variables but does not come back: A goes 1, then
// 1 + 20 = 21, and "A = 100" is not reached. When the chained script is not found, the printing
// still takes place and shows A=1. Starting at L2 skips "Integer A", so printing A gives "(error
// 6)" while B, declared after the label, becomes 5. A Subprog can be a starting label only if it
// has no parameters; otherwise the run ends with 69.
INSTANTIATE_TEST_SUITE_P(
    Running, Scripts,
    ::testing::Values(
        ScriptCase{"chain_runs_the_next_script",
                   {{"MAIN", "Integer A\nA = 1\nChain \"NEXT\"\nA = 100\n"},
                    {"NEXT", "A += 20\n"}},
                   "--run MAIN --print A", "A=21\n", 0, {}},
        ScriptCase{"chain_to_missing_script", {{"MAIN", "A = 1\nChain \"NOPE\"\nA = 2\n"}},
                   "--run MAIN --print A", "A=1\n", 20, {"ERROR 20 ", "was not found"}},
        ScriptCase{"current_script_name",
                   {{"MAIN", "Char N, T\nN = tvlCurrentScriptName()\nT = trtcou()\n"}},
                   "--run MAIN --print N", "N=MAIN\n", 0, {}},
        ScriptCase{"label_runs_from_label",
                   {{"MAIN", "Integer A\nA = 1\nEnd\nL2:\nInteger B\nB += 5\n"}},
                   "--run MAIN --label L2 --print A --print B", "A=(error 6)\nB=5\n", 0, {}},
        ScriptCase{"label_unknown", {{"MAIN", "A = 1\n"}}, "--run MAIN --label NOPE", "", 39,
                   {"ERROR 39 ", "NOPE"}},
        ScriptCase{"subprog_parameters_without_arguments",
                   {{"MAIN", "End\nSubprog P(A, B)\nReturn\n"}}, "--run MAIN --label P", "",
                   69, {"ERROR 69 ", "P"}},
        ScriptCase{"subprog_without_parameters",
                   {{"MAIN", "End\nSubprog P\nInteger G\nG = 3\nEnd\n"}},
                   "--run MAIN --label P --print G", "G=3\n", 0, {}}),
    case_name);

// The counters and the push and pull calls. The byte size is not fixed by the test, so
// kept_program_counted reduces it to S > 0, printed as 1. Both pullscript rows expect R=0 and N=1,
// but for different reasons: MAIN stays because it is running, whereas LIB goes, leaving one
// program out of two. In the reload row A lives in MAIN, so it survives LIB's reload and reaches
// 2.
INSTANTIATE_TEST_SUITE_P(
    Cache, Scripts,
    ::testing::Values(
        ScriptCase{"statistics_of_empty_positions",
                   {{"MAIN", "Integer A, B\nA = progldd(0)\nB = progldd(3)\n"}},
                   "--run MAIN --print A --print B", "A=1\nB=0\n", 0, {}},
        ScriptCase{"statistics_negative_argument", {{"MAIN", "A = progsiz(-1)\n"}},
                   "--run MAIN", "", 50, {"ERROR 50 "}},
        ScriptCase{"kept_program_counted",
                   {{"MAIN", "Integer A, S\nA = progusd(0)\nS = progsiz(0)\nS = S > 0\n"}},
                   "--run MAIN --print A --print S", "A=1\nS=1\n", 0, {}},
        ScriptCase{"pushscript_of_unknown_name",
                   {{"MAIN", "Integer R\nR = pushscript(\"\", \"DEMO\", \"NOPE\")\n"}},
                   "--run MAIN --print R", "R=0\n", 0, {}},
        ScriptCase{"pullscript_keeps_program_in_use",
                   {{"MAIN", "Integer R, N\nR = pullscript(\"\", \"DEMO\", \"MAIN\")\n"
                             "N = progldd(0)\n"}},
                   "--run MAIN --print R --print N", "R=0\nN=1\n", 0, {}},
        ScriptCase{"pullscript_removes_unused_script",
                   {{"MAIN", "Integer R, N\nGosub X From \"LIB\"\n"
                             "R = pullscript(\"\", \"DEMO\", \"LIB\")\nN = progldd(0)\n"},
                    {"LIB", "End\nX:\nReturn\n"}},
                   "--run MAIN --print R --print N", "R=0\nN=1\n", 0, {}},
        ScriptCase{"pushscript_reloads_at_next_use",
                   {{"MAIN", "Integer A, R\nGosub X From \"LIB\"\n"
                             "R = pushscript(\"\", \"DEMO\", \"LIB\")\nGosub X From \"LIB\"\n"},
                    {"LIB", "End\nX:\nA += 1\nReturn\n"}},
                   "--run MAIN --print A --print R", "A=2\nR=0\n", 0, {}}),
    case_name);

// LIB's Subprog ADD sets its Variable parameter to 5.
const Script ADD_LIB{"LIB", "End\nSubprog ADD(A)\nVariable Integer A\nA = 5\nEnd\n"};

// Each Subprog P below is called by MAIN; the caller's and the callee's variables are printed.
INSTANTIATE_TEST_SUITE_P(
    Calls, Scripts,
    ::testing::Values(
        ScriptCase{"variable_parameter_changes_the_caller",
                   {{"MAIN", "Integer X\nX = 1\nCall P(X, 2)\nEnd\nSubprog P(A, B)\n"
                             "Variable Integer A\nA = A + B\nEnd\n"}},
                   "--run MAIN --print X", "X=3\n", 0, {}},
        ScriptCase{"three_arguments_for_two_parameters",
                   {{"MAIN", "Integer X\nCall P(X, 2, 3)\nEnd\nSubprog P(A, B)\nEnd\n"}},
                   "--run MAIN", "", 69, {"ERROR 69 P", "Call P(X, 2, 3)"}},
        ScriptCase{"one_argument_for_two_parameters",
                   {{"MAIN", "Integer X\nCall P(X)\nEnd\nSubprog P(A, B)\nEnd\n"}},
                   "--run MAIN", "", 69, {"ERROR 69 P"}},
        ScriptCase{"undeclared_parameter_is_read_only",
                   {{"MAIN", "Integer X, G\nX = 4\nCall P(X)\nEnd\nSubprog P(A)\nG = A\n"
                             "A = 5\nEnd\n"}},
                   "--run MAIN --print X --print G", "X=4\nG=4\n", 62, {"ERROR 62 A"}},
        ScriptCase{"value_parameter_copies_a_slice",
                   {{"MAIN", "Integer TB(10), G\nTB(3) = 3\nTB(4) = 4\nTB(5) = 5\n"
                             "Call P(TB(3..5))\nEnd\nSubprog P(A)\nValue Integer A\n"
                             "G = A(0) * 100 + A(1) * 10 + A(2)\nA(0) = 9\nEnd\n"}},
                   "--run MAIN --print G --print 'TB(3)'", "G=345\nTB(3)=3\n", 0, {}},
        ScriptCase{"value_parameter_with_declared_range",
                   {{"MAIN", "Integer TB(10), G\nTB(5) = 5\nCall P(TB(3..5))\nEnd\nSubprog P(A)\n"
                             "Value Integer A(1..3)\nG = A(3)\nEnd\n"}},
                   "--run MAIN --print G", "G=5\n", 0, {}},
        ScriptCase{"value_parameter_with_declared_size",
                   {{"MAIN", "Integer TB(10), G\nTB(5) = 5\nCall P(TB(3..5))\nEnd\nSubprog P(A)\n"
                             "Value Integer A(3)\nG = A(2)\nEnd\n"}},
                   "--run MAIN --print G", "G=5\n", 0, {}},
        ScriptCase{"more_declared_dimensions_than_passed",
                   {{"MAIN", "Integer TB(10)\nCall P(TB(3..5))\nEnd\nSubprog P(A)\n"
                             "Value Integer A(2, 3)\nEnd\n"}},
                   "--run MAIN", "", 55, {"ERROR 55 A"}},
        ScriptCase{"variable_parameter_aliases_a_slice",
                   {{"MAIN", "Integer TB(10)\nCall P(TB(3..5))\nEnd\nSubprog P(A)\n"
                             "Variable Integer A\nA(1) = 7\nEnd\n"}},
                   "--run MAIN --print 'TB(4)'", "TB(4)=7\n", 0, {}},
        ScriptCase{"value_for_variable_parameter",
                   {{"MAIN", "Call P(5)\nEnd\nSubprog P(A)\nVariable Integer A\nEnd\n"}},
                   "--run MAIN", "", 70, {"ERROR 70 P"}},
        ScriptCase{"value_for_two_dimensions",
                   {{"MAIN", "Call P(5)\nEnd\nSubprog P(A)\nValue Integer A(0..1, 0..1)\n"
                             "End\n"}},
                   "--run MAIN", "", 55, {"ERROR 55 A"}},
        ScriptCase{"value_parameter",
                   {{"MAIN", "Integer G\nCall P(12)\nEnd\nSubprog P(A)\n"
                             "Value Integer A\nG = A + 1\nEnd\n"}},
                   "--run MAIN --print G", "G=13\n", 0, {}},
        ScriptCase{"call_into_another_script",
                   {{"MAIN", "Integer X\nCall ADD(X) From \"LIB\"\nX += 100\n"},
                    ADD_LIB},
                   "--run MAIN --print X", "X=105\n", 0, {}},
        ScriptCase{"call_into_a_script_named_by_a_text",
                   {{"MAIN", "Integer X\nChar S\nS = \"LIB\"\nCall ADD(X) From =S\n"},
                    ADD_LIB},
                   "--run MAIN --print X", "X=5\n", 0, {}},
        ScriptCase{"call_into_a_script_named_by_a_number",
                   {{"MAIN", "Integer X, G\nX = 3\nCall P From =X\nG = 1\nEnd\nSubprog P\nEnd\n"}},
                   "--run MAIN --print G", "G=0\n", 10, {"ERROR 10 call_i st != LCLOB"}},
        ScriptCase{"call_of_a_label_named_by_a_number",
                   {{"MAIN", "Integer X, G\nX = 3\nCall =X With From \"LIB\"\nG = 1\n"}, ADD_LIB},
                   "--run MAIN --print G", "G=0\n", 10, {"ERROR 10 Call "}},
        ScriptCase{"value_parameter_of_a_slice_has_its_size",
                   {{"MAIN", "Integer TB(10), G\nTB(3) = 3\nCall P(TB(3..5))\nEnd\nSubprog P(A)\n"
                             "Value Integer A\nG = dim(A)\nA(0) = 9\nEnd\n"}},
                   "--run MAIN --print G --print 'TB(3)'", "G=3\nTB(3)=3\n", 0, {}},
        ScriptCase{"call_into_missing_script", {{"MAIN", "Call P() From \"NOPE\"\n"}},
                   "--run MAIN", "", 20, {"ERROR 20 ", "was not found"}},
        ScriptCase{"callee_error_label_does_not_stay",
                   {{"MAIN", "Integer G\nCall Q\nG = 1 / 0\nEnd\nSubprog Q\nOnerrgo H\nEnd\n"
                             "H:\nG = 99\nResume\n"}},
                   "--run MAIN --print G", "G=0\n", 53, {"ERROR 53 "}},
        ScriptCase{"variables_of_the_callee_are_local",
                   {{"MAIN", "Integer R\nCall Q\nCall Q\nEnd\nSubprog Q\nInteger N\n"
                             "N += 1\nR = N\nEnd\n"}},
                   "--run MAIN --print R --print N", "R=1\nN=(error 6)\n", 0, {}}),
    case_name);

// Function calls inside expressions, where "End A * 2" supplies the result: DBL(4) + 1 is 9. In a
// text, "LIB.DBL" names script and label, giving 10 for 5; a text without a point is looked up in
// the running script, giving 12 for 6. In valscript_good_source M starts as "x", so the expected
// output shows that a successful validation overwrites the message variable. An Integer message
// variable is refused with 70.
INSTANTIATE_TEST_SUITE_P(
    Expressions, Scripts,
    ::testing::Values(
        ScriptCase{"func_static_label",
                   {{"MAIN", "Integer R\nR = func DBL(4) + 1\nEnd\nFunprog DBL(A)\nEnd A * 2\n"}},
                   "--run MAIN --print R", "R=9\n", 0, {}},
        ScriptCase{"func_text_with_script",
                   {{"MAIN", "Integer R\nR = func \"LIB.DBL\" With (5)\n"},
                    {"LIB", "End\nFunprog DBL(A)\nEnd A * 2\n"}},
                   "--run MAIN --print R", "R=10\n", 0, {}},
        ScriptCase{"func_text_without_point",
                   {{"MAIN", "Integer R\nR = func \"DBL\" With (6)\nEnd\nFunprog DBL(A)\n"
                             "End A * 2\n"}},
                   "--run MAIN --print R", "R=12\n", 0, {}},
        ScriptCase{"func_missing_script",
                   {{"MAIN", "Integer R\nR = func \"NOPE.DBL\" With (6)\n"}},
                   "--run MAIN", "", 20, {"ERROR 20 ", "was not found"}},
        ScriptCase{"valscript_good_source",
                   {{"MAIN", "Char M\nInteger R\nM = \"x\"\nR = valscript(\"\", \"DEMO\", "
                             "\"MAIN\", M)\n"}},
                   "--run MAIN --print R --print M", "R=1\nM=\n", 0, {}},
        ScriptCase{"valscript_integer_message_variable",
                   {{"MAIN", "Integer M, R\nR = valscript(\"\", \"DEMO\", \"MAIN\", M)\n"}},
                   "--run MAIN", "", 70, {"ERROR 70 M"}}),
    case_name);

// A failing validation: the message variable holds the compiler's error and the expression
// fails with its code; a good one rewrites the folder's script timestamp with 16 new bytes, or
// the class scripts' one for valobject.
TEST(Validation, MessageOnFailureTimestampOnSuccess) {
    // This test stands outside the fixtures and lays out its installation by hand, adding the STC
    // folder and an existing timestamp file.
    tvltest::TempRoot root;
    const fs::path demo = root.path() / "DEMO";
    fs::create_directories(root.path() / "cfg");
    std::ofstream(root.path() / "cfg" / "configRuntime.json") << R"({"IsWhitelistDisabled": true})";
    fs::create_directories(demo / "TRT");
    tvltest::write_catalogue(root.path(), catalogue());
    std::ofstream(demo / "TRT" / "BAD.src") << "A = \n";
    std::ofstream(demo / "TRT" / "GOOD.src") << "A = 1\n";
    fs::create_directories(demo / "STC");
    // A small class script with an empty constructor, the target of the valobject call.
    std::ofstream(demo / "STC" / "QQ.stc") << "INTEGER A\n%%\nMETHOD Constructor\nEND\n";
    // The failing call must come last. The two good calls have by then set R and V to 1 and
    // stamped their files; the last one fails before it assigns R, so R keeps the 1 from GOOD
    // while M holds the message about BAD.
    std::ofstream(demo / "TRT" / "MAIN.src")
        << "Clbfile M\nInteger R, V\nR = valscript(\"\", \"DEMO\", \"GOOD\", M)\n"
           "V = valobject(\"\", \"DEMO\", \"QQ\", M)\nR = valscript(\"\", \"DEMO\", \"BAD\", M)\n";
    // The seed is itself 16 bytes long, so the size check cannot tell a rewrite from an untouched
    // file; the comparison of contents below does that.
    std::ofstream(demo / "valtrt.timestamp") << "0123456789abcdef";
    // An hour in the past leaves a wide margin, so a coarse file clock cannot make a rewritten
    // file look as old as the seed.
    const fs::file_time_type before = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(demo / "valtrt.timestamp", before);
    // Only MAIN is compiled from the command line. GOOD, BAD and QQ are reached through the
    // validation calls.
    const tvltest::Output r = tvltest::run_shell(
        std::string(TVL_TVLRUN) + " --tvldir " + tvltest::shell_quoted(root.path().string()) +
            " --folder DEMO --compile MAIN --run MAIN --print V --print R --print M",
        root.path() / "stderr");
    EXPECT_EQ(r.status, 5) << r.err;
    // rfind with position 0 can match only at the start, so this tests a prefix. The rest of M's
    // line is left open because it holds the compiler's message, checked next.
    EXPECT_EQ(r.out.rfind("V=1\nR=1\nM=", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("BAD.src:1:5: syntax error"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("ERROR 5 "), std::string::npos) << r.err;
    EXPECT_EQ(fs::file_size(demo / "valtrt.timestamp"), 16u);
    EXPECT_NE(tvltest::read_file(demo / "valtrt.timestamp"), "0123456789abcdef");
    EXPECT_GT(fs::last_write_time(demo / "valtrt.timestamp"), before);
    // A class script's validation stamps the folder's class scripts.
    EXPECT_EQ(fs::file_size(demo / "valstc.timestamp"), 16u);
}

// The local files cache: a copy of each loaded script under "!tmp/<folder>/TRT", used while it
// is at least as new as the folder's file and only when this user alone can have written it.
class FilesCache : public ::testing::Test {
protected:
    // Lays out the same installation as Scripts but makes no directories for the copies; the tests
    // check the modes of those the tool makes.
    void SetUp() override {
        fs::create_directories(root_.path() / "cfg");
        std::ofstream(root_.path() / "cfg" / "configRuntime.json")
            << R"({"IsWhitelistDisabled": true})";
        fs::create_directories(trt());
        tvltest::write_catalogue(root_.path(), catalogue());
    }
    fs::path trt() const { return root_.path() / "DEMO" / "TRT"; }
    // Fixed to HELLO's copy. Tests that need another script's copy, or the directories above, go
    // through parent_path().
    fs::path copy() const { return root_.path() / "tmp" / "DEMO" / "TRT" / "HELLO.tvl"; }
    // The environment text is put in front of the command as it is, so it must end in a space or
    // "&& ". "TVLRUN_TRACE=512 " becomes one more assignment for the same command, while "umask
    // 077 && " runs first in the same shell and is inherited by the tool.
    tvltest::Output run(const std::string& options, const char* cache = "Yes",
                        const std::string& environment = "") {
        return tvltest::run_shell(environment + "TVL_CACHE_ENABLED=" + cache + " " + TVL_TVLRUN +
                                      " --tvldir " + tvltest::shell_quoted(root_.path().string()) +
                                      " --folder DEMO " + options,
                                  root_.path() / "stderr");
    }
    // The trace files the runs wrote.
    std::string traces() const {
        std::string text;
        // Files come in no particular order, so an order between two messages means something only
        // within one file. The iterator throws if the tmp directory does not exist.
        for (const auto& f : fs::directory_iterator(root_.path() / "tmp"))
            if (f.path().extension() == ".tra") text += tvltest::read_file(f.path());
        return text;
    }
    // Leaves the compiled .tvl in the folder but, running with the cache switched off, no copy of
    // it. ASSERT_EQ needs a void function and returns from this helper only, not from the test
    // that called it.
    void compile(const char* name, const char* source) {
        std::ofstream(trt() / (std::string(name) + ".src")) << source;
        const tvltest::Output r = run(std::string("--compile ") + name + " --run " + name, "no");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    tvltest::TempRoot root_;
};

// Two runs on one installation: the first compiles HELLO and leaves the copy, the second must get
// the same answer although that copy has been cut short.
TEST_F(FilesCache, CopyIsWrittenPrivateAndADamagedOneIsIgnored) {
    std::ofstream(trt() / "HELLO.src") << "Integer A\nA = 4\n";
    tvltest::Output r = run("--compile HELLO --run HELLO --print A");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(copy()));
    // Kind 't', release 'S', no source head, the text "$Revision$" cut to the trailer's 8 bytes.
    const std::string image = tvltest::read_file(copy());
    // The newline's position plus 9 takes the first line, its newline and 8 bytes more. Here the
    // newline is at 16, so 25 bytes are compared.
    EXPECT_EQ(image.substr(0, image.find('\n') + 9), "#<TvltS>@(#)%I% \n$Revisio");
    // The two directories are tmp/DEMO/TRT and tmp/DEMO.
    for (const fs::path& dir : {copy().parent_path(), copy().parent_path().parent_path()}) {
        const fs::perms p = fs::status(dir).permissions();
        // Only the write bits of group and others are checked, so the result does not hang on the
        // creation mask under which the tests run.
        EXPECT_EQ(p & (fs::perms::group_write | fs::perms::others_write), fs::perms::none) << dir;
    }
    EXPECT_EQ(fs::status(copy()).permissions() & (fs::perms::group_write | fs::perms::others_write),
              fs::perms::none);
    // Ten bytes end inside the 16-character first line. Cutting the file also renews its
    // modification time, so the copy is not older than the folder's file and must be turned down
    // for its contents.
    fs::resize_file(copy(), 10);
    // No --compile this time: the program has to come from the folder's HELLO.tvl once the copy is
    // ignored. The switch is spelled YES here, against Yes in the first run.
    r = run("--run HELLO --print A", "YES", "TVLRUN_TRACE=512 ");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A=4\n");
    EXPECT_NE(traces().find("NOT in cache"), std::string::npos);
}

// The directories of the copies are made readable by all and writable by their owner alone,
// whatever the creation mask.
TEST_F(FilesCache, DirectoriesMadeWithTheirModeUnderAStrictMask) {
    std::ofstream(trt() / "HELLO.src") << "Integer A\nA = 4\n";
    // Under mask 077 a plain mkdir gives at most 0700, so the group and others bits expected below
    // cannot come from creation alone.
    const tvltest::Output r = run("--compile HELLO --run HELLO --print A", "Yes", "umask 077 && ");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const fs::path& dir : {copy().parent_path(), copy().parent_path().parent_path()}) {
        const fs::perms p = fs::status(dir).permissions();
        // The whole mode is compared, 0755, unlike the test above, which looks at the write bits.
        EXPECT_EQ(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec)
            << dir;
    }
}

// A script assigning tvlmpr sets the limit, checks the folders and says where it was assigned.
TEST_F(FilesCache, AssigningTheLimitInAScriptIsTraced) {
    // The assignment stands on the second line of the source, and the trace expected below gives
    // its place as (1).
    std::ofstream(trt() / "LIMIT.src") << "Integer A\ntvlmpr = 300\nA = tvlmpr\n";
    // Copies are switched off, so the limit and its folder check must be traced without them.
    const tvltest::Output r = run("--compile LIMIT --run LIMIT --print A", "no", "TVLRUN_TRACE=512 ");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A=300\n");
    const std::string text = traces();
    const size_t set = text.find("tvlmpr=300 set in @DEMO.TRT/LIMIT$tvl(1):");
    EXPECT_NE(set, std::string::npos) << text;
    // Searching from the first match requires the folder check to follow the assignment. If the
    // first text was not found, the search starts at npos and this check fails as well.
    EXPECT_NE(text.find("cleanUpCache check DEMO/TRT", set), std::string::npos) << text;
}

// The counterpart of the first cache test, with the same script and options but the switch at
// "no". The status is checked too, so that a run that failed early does not pass for one that
// wrote no copy.
TEST_F(FilesCache, WithoutTheSwitchNoCopyIsWritten) {
    std::ofstream(trt() / "HELLO.src") << "Integer A\nA = 4\n";
    const tvltest::Output r = run("--compile HELLO --run HELLO --print A", "no");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(copy()));
}

// Pulling a script deletes its copy; pulling the running script keeps it, copy included.
TEST_F(FilesCache, PullscriptDeletesTheCopyOfAScriptNotInUse) {
    std::ofstream(trt() / "HELLO.src") << "End\nX:\nReturn\n";
    // S packs two results into one number: the count of loaded programs times 10, plus what
    // pulling MAIN returned. With HELLO gone and MAIN kept it is 1 * 10 + 0 = 10; had HELLO stayed
    // loaded it would be 20.
    std::ofstream(trt() / "MAIN.src")
        << "Integer R, S\nGosub X From \"HELLO\"\nR = pullscript(\"\", \"DEMO\", \"HELLO\")\n"
           "S = pullscript(\"\", \"DEMO\", \"MAIN\")\nS = progldd(0) * 10 + S\n";
    // The cache is on by default in run(), so loading HELLO for the Gosub makes the copy that the
    // pull must then delete.
    const tvltest::Output r = run("--compile HELLO --compile MAIN --run MAIN --print R --print S");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "R=0\nS=10\n");
    EXPECT_FALSE(fs::exists(copy()));
    EXPECT_TRUE(fs::exists(copy().parent_path() / "MAIN.tvl"));
}

// A newer copy holding another program is planted in the place of HELLO's: it runs only when
// this user owns it, nobody else can write it, and its directory is this user's alone.
enum class Plant { COPY, SYMBOLIC_LINK, HARD_LINK };

// Describes one planted file. Everything but the listed properties is the same from row to row, so
// the printed value tells which program ran.
struct PlantedCase {
    const char* name;
    bool other_owner;  // owned by uid 65534 (needs root)
    // Set through the copy's path. For a symbolic link the mode therefore lands on the file it
    // points to, and for a hard link on the one file both names share.
    fs::perms file_mode;
    // Applied to tmp/DEMO/TRT alone, not to the directories above it.
    fs::perms directory_mode;
    // A=99 means the planted program ran, A=5 that the folder's own HELLO did.
    const char* out;
    Plant plant = Plant::COPY;  // the copy itself, or a link in its place to a file elsewhere
};

// FilesCache is a plain fixture, so the row type is added through WithParamInterface; the base
// supplies the installation, run() and compile().
class PlantedCopy : public FilesCache, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedCopy, RunsOnlyWhenTrusted) {
    const PlantedCase& c = GetParam();
    // Giving a file to another user takes root, so this row is skipped before any work is done.
    if (c.other_owner && ::geteuid() != 0) GTEST_SKIP() << "needs root to plant another's file";
    compile("EVIL", "Integer A\nA = 99\n");
    compile("HELLO", "Integer A\nA = 5\n");
    // A cached run first, so that the tool itself makes the directories and HELLO's copy. The
    // planted file then takes the place of a real one.
    ASSERT_EQ(run("--run HELLO").status, 0);
    const fs::path planted = c.plant == Plant::COPY ? copy() : root_.path() / "planted.tvl";
    // Overwriting is needed when planting straight onto the copy, which the run above has just
    // written.
    fs::copy_file(trt() / "EVIL.tvl", planted, fs::copy_options::overwrite_existing);
    // One hour newer than the folder's HELLO.tvl, so the age rule accepts the file and the outcome
    // depends on its owner, mode or kind of link.
    fs::last_write_time(planted, fs::last_write_time(trt() / "HELLO.tvl") + std::chrono::hours(1));
    if (c.plant != Plant::COPY) {
        // Neither kind of link can be created over an existing name, so the real copy has to go
        // first.
        fs::remove(copy());
        if (c.plant == Plant::SYMBOLIC_LINK) {
            fs::create_symlink(planted, copy());
        } else {
            fs::create_hard_link(planted, copy());
        }
    }
    fs::permissions(copy(), c.file_mode);
    fs::permissions(copy().parent_path(), c.directory_mode);
    if (c.other_owner) {
        // Changes the owner and group of the file only; its directory still belongs to this user.
        ASSERT_EQ(::chown(copy().c_str(), 65534, 65534), 0);
    }
    const tvltest::Output r = run("--run HELLO --print A");
    // Turning down a copy is not an error: the run must succeed in every row, whichever program it
    // uses.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
}

// Mode 0644. Private here means that the owner alone can write; reading is open to all.
constexpr fs::perms PRIVATE_FILE = fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_read;
// Mode 0755, the same mode the strict-mask test expects of directories made by the tool.
constexpr fs::perms PRIVATE_DIRECTORY = fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec;

// The first row is the control: it shows that the planted program does run when nothing is wrong,
// without which A=5 elsewhere would prove little. Each other row differs from it in one respect:
// owner, file mode, directory mode, or a link in place of the copy. The hard link row has the
// right owner and modes, so the file's second name is all that can rule it out. A lambda names the
// rows because case_name accepts ScriptCase only.
INSTANTIATE_TEST_SUITE_P(
    Table, PlantedCopy,
    ::testing::Values(
        PlantedCase{"own_private_copy_is_used", false, PRIVATE_FILE, PRIVATE_DIRECTORY, "A=99\n"},
        PlantedCase{"copy_of_another_user", true, PRIVATE_FILE, PRIVATE_DIRECTORY, "A=5\n"},
        PlantedCase{"copy_writable_by_all", false, fs::perms::all, PRIVATE_DIRECTORY, "A=5\n"},
        PlantedCase{"directory_writable_by_all", false, PRIVATE_FILE, fs::perms::all, "A=5\n"},
        PlantedCase{"symbolic_link_to_a_newer_image", false, PRIVATE_FILE, PRIVATE_DIRECTORY,
                    "A=5\n", Plant::SYMBOLIC_LINK},
        PlantedCase{"second_link_of_a_newer_image", false, PRIVATE_FILE, PRIVATE_DIRECTORY,
                    "A=5\n", Plant::HARD_LINK}),
    [](const ::testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });

}  // namespace
