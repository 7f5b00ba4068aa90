// Scripts compiled and run by the test engine host under both compilers: loops, branches,
// Gosub, error reports and the web front-end's error reply.
#include "interp/tvlrun_case.h"

namespace fs = std::filesystem;
using namespace tvlrun_case;

namespace {

// Runs small scripts and command lines through the engine host and compares exit status, standard
// output and standard error with tables of expected values. The rows of the first three tables go
// to Run, once for each value of releases(). The later fixtures make a temporary root, lay it out,
// write a source under DEMO/TRT and run the host through the shell, so no test sees files of
// another. ERR_SCRIPT serves both a Run row and RunWeb, which checks one error in its two report
// forms; its End keeps the main program from running on into LBL after the Gosub.
const char* const ERR_SCRIPT = "Gosub LBL\nEnd\nLBL:\n   X = 1 / 0\nReturn\n";

INSTANTIATE_TEST_SUITE_P(
    Loops, Run,
    ::testing::Combine(::testing::Values(
        RunCase{"step_3", "Integer I, T, N\nFor I = 1 To 10 Step 3\n  T += I\n  N += 1\nNext\n",
                {"T", "N", "I"}, "T=22\nN=4\nI=13\n", 0, {}},
        RunCase{"step_minus_2",
                "Integer I, C\nFor I = 10 To 1 Step -2\n  C = C * 100 + I\nNext\n", {"C", "I"},
                "C=1008060402\nI=0\n", 0, {}},
        RunCase{"empty_range", "Integer I, N\nFor I = 1 To 0\n  N += 1\nNext\n", {"N", "I"},
                "N=0\nI=1\n", 0, {}},
        // An Integer loop variable with a bound of another type: Next compares and adds as
        // that type's values, not as Integers.
        RunCase{"decimal_limit", "Integer I, N\nFor I = 1 To 3.5\n  N += 1\nNext\n",
                {"N", "I"}, "N=3\nI=4\n", 0, {}},
        RunCase{"double_limit",
                "Integer I, N\nDouble L\nL = 2.5\nFor I = 1 To L\n  N += 1\nNext\n",
                {"N", "I"}, "N=2\nI=3\n", 0, {}},
        RunCase{"decimal_step", "Integer I, N\nFor I = 1 To 3 Step 1.5\n  N += 1\nNext\n",
                {"N", "I"}, "N=3\nI=4\n", 0, {}},
        RunCase{"step_0", "Integer I\nI = 5\nFor I = 1 To 3 Step 0\nNext\n", {"I"}, "I=5\n",
                41,
                {"ERROR 41 ", "MESSAGE ...) : For I = 1 To 3 Step 0", "...MAIN$tvl(3):(No Label)",
                 NO_STACK}},
        RunCase{"list", "Integer I, C\nFor I = 3, 5, 7\n  C = C * 10 + I\nNext\n", {"C", "I"},
                "C=357\nI=7\n", 0, {}},
        // An undeclared list variable takes a text's type from its values.
        RunCase{"list_of_texts", "For C = \"ab\", \"cd\"\nNext\n", {"C"}, "C=cd\n", 0, {}},
        // Next resolves the variable again: its index is evaluated anew.
        RunCase{"next_resolves_the_variable_again",
                "Integer T(3), I, N\nI = 1\nFor T(I) = 1 To 3\n  I = 2\n  N += 1\nNext\n"
                "A = T(1)\nB = T(2)\n",
                {"A", "B", "N"}, "A=1\nB=4\nN=4\n", 0, {}},
        RunCase{"break_2",
                "Integer I, J, N\nFor I = 1 To 3\n  For J = 1 To 3\n    N += 1\n    Break 2\n"
                "  Next\nNext\nN += 100\n",
                {"N", "I", "J"}, "N=101\nI=1\nJ=1\n", 0, {}},
        RunCase{"break_0", "Integer I, N\nFor I = 1 To 3\n  Break 0\n  N += 1\nNext\n", {"N"},
                "N=3\n", 0, {}},
        RunCase{"break_3_in_two", "Integer I, J\nFor I = 1 To 2\n  For J = 1 To 2\n    Break 3\n"
                "  Next\nNext\n",
                {}, "", 50, {"ERROR 50 ", "MESSAGE ...Break 3", "...(No Label)", NO_STACK}},
        RunCase{"break_while", "Integer A, B\nWhile A < 5\n  A += 1\n  Break\nWend\nB = 1\n",
                {"A", "B"}, "A=1\nB=1\n", 0, {}},
        RunCase{"break_repeat", "Integer A, B\nRepeat\n  A += 1\n  Break\nUntil A > 5\nB = 1\n",
                {"A", "B"}, "A=1\nB=1\n", 0, {}}),
                       releases()),
    case_name);

// Variables not assigned start at 0, which several rows rely on: A = 1 is false in
// if_false_no_else, and B counts up from 0. Additions after Endif and Endcase show that execution
// goes on when no branch was taken. while_false and repeat_once start from the same A = 9: While
// tests first and gives N=0, Repeat tests after the body and gives N=1.
INSTANTIATE_TEST_SUITE_P(
    Branches, Run,
    ::testing::Combine(::testing::Values(
        RunCase{"if_else_chain",
                "Integer A, B\nA = 4\nIf A = 1\n  B = 1\nElsif A = 2\n  B = 2\nElse\n  B = 3\n"
                "Endif\n",
                {"B"}, "B=3\n", 0, {}},
        RunCase{"if_false_no_else", "Integer A, B\nIf A = 1\n  B = 1\nEndif\nB += 10\n", {"B"},
                "B=10\n", 0, {}},
        RunCase{"if_text_condition", "Char C\nIf C\nEndif\n", {}, "", 10,
                {"ERROR 10 ", "MESSAGE ...: If C", "...(No Label)", NO_STACK}},
        RunCase{"case_second_value",
                "Integer A, B\nA = 2\nCase A\nWhen 1, 2\n  B = 12\nWhen 3\n  B = 3\nEndcase\n",
                {"B"}, "B=12\n", 0, {}},
        RunCase{"case_no_match", "Integer A, B\nA = 9\nCase A\nWhen 1\n  B = 1\nEndcase\nB += 5\n",
                {"B"}, "B=5\n", 0, {}},
        RunCase{"while_false", "Integer A, N\nA = 9\nWhile A < 3\n  N += 1\nWend\n", {"N"},
                "N=0\n", 0, {}},
        RunCase{"repeat_once", "Integer A, N\nA = 9\nRepeat\n  N += 1\nUntil A > 3\n", {"N"},
                "N=1\n", 0, {}}),
                       releases()),
    case_name);

// A header line is not counted in the reported line: A = 1 / 0 is the third line of one source and
// the second of the other, yet both expect (2). Resume goes on after the failing statement, so
// error_label_resumes still reaches Return and End with status 0, and a failed A /= 0 leaves A at
// 6. Return without a Gosub and Resume outside an error label are both error 32. Return inside an
// error label is error 32 too, with the handler H listed above the main program's (No Label).
INSTANTIATE_TEST_SUITE_P(
    Errors, Run,
    ::testing::Combine(::testing::Values(
        RunCase{"gosub_return", "Integer A\nGosub SUB\nA += 10\nEnd\nSUB:\nA = 1\nReturn\n",
                {"A"}, "A=11\n", 0, {}},
        RunCase{"error_in_label", ERR_SCRIPT, {}, "", 53,
                {"ERROR 53 ", "MESSAGE ...) : X = 1 / 0", "...LBL", "...):(No Label)", ""}},
        // The source line shown is the failing one, with or without a header line first.
        RunCase{"error_after_a_header_line", "#<TvlTR>\nInteger A\nA = 1 / 0\nA = 2\n", {}, "",
                53, {"ERROR 53 ", "MESSAGE ...(2) : A = 1 / 0", "...(No Label)", NO_STACK}},
        RunCase{"error_without_a_header_line", "Integer A\nA = 1 / 0\nA = 2\n", {}, "", 53,
                {"ERROR 53 ", "MESSAGE ...(2) : A = 1 / 0", "...(No Label)", NO_STACK}},
        RunCase{"error_label_resumes",
                "Onerrgo HANDLER\nGosub LBL\nEnd\nLBL:\n   X = 1 / 0\nReturn\nHANDLER:\nY = 7\n"
                "Resume\n",
                {"Y"}, "Y=7\n", 0, {}},
        RunCase{"divide_keeps_value",
                "Integer A\nOnerrgo H\nA = 6\nA /= 0\nEnd\nH:\nResume\n", {"A"}, "A=6\n", 0, {}},
        RunCase{"return_without_gosub", "Return\n", {}, "", 32,
                {"ERROR 32 ", "MESSAGE ...: Return", "...(No Label)", NO_STACK}},
        RunCase{"resume_without_label", "Resume\n", {}, "", 32,
                {"ERROR 32 ", "MESSAGE ...: Resume", "...(No Label)", NO_STACK}},
        RunCase{"return_in_error_label", "Onerrgo H\nX = 1 / 0\nEnd\nH:\nReturn\n", {}, "", 32,
                {"ERROR 32 ", "MESSAGE ...: Return", "...H", "...(No Label)", ""}},
        RunCase{"statement_of_a_mask_not_open", "Insli [M:A]Z(1)\n", {}, "", 7,
                {"ERROR 7 ", "MESSAGE ...: Insli [M:A]Z(1)", "...(No Label)", NO_STACK}}),
                       releases()),
    case_name);

// The parameter is the release letter alone, since the script is the same for both compilers.
class RunWeb : public ::testing::TestWithParam<char> {};

TEST_P(RunWeb, ErrorGoesToStandardOutputWithEscapedLineEnds) {
    // The web front-end's reply carries the code and the stack text with "\n" sequences.
    tvltest::TempRoot root;
    // Must come before the source is written: ofstream creates no folders, so DEMO/TRT has to
    // exist by then.
    lay_out(root.path());
    // The stream is a temporary, closed at the end of this statement, so the whole source is on
    // disk before the host reads it.
    std::ofstream(root.path() / "DEMO" / "TRT" / "ERR.src") << ERR_SCRIPT;
    const tvltest::Output r = tvltest::run_shell(
        command(root.path(), GetParam(), "--folder DEMO --compile ERR --run ERR --web"),
        root.path() / "stderr");
    // The exit status is the script's error code, the same 53 that opens the reply.
    EXPECT_EQ(r.status, 53);
    // With --web the error report goes to standard output only.
    EXPECT_EQ(r.err, "");
    // rfind with position 0 can match only at the start, so this is a prefix test. It is an ASSERT
    // because the newline check at the end would also hold for empty output, where find and size()
    // - 1 both give npos.
    ASSERT_EQ(r.out.rfind("53 ", 0), 0u) << r.out;
    // "\\n" here is a backslash followed by the letter n, not a line end.
    EXPECT_NE(r.out.find(".LBL\\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("):(No Label)\\n"), std::string::npos) << r.out;
    // The first real line end must be the last character, so the whole stack travels as a single
    // line.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Releases, RunWeb, releases(),
                         [](const ::testing::TestParamInfo<char>& info) {
                             // The letter becomes the test's name suffix; GoogleTest accepts only
                             // letters, digits and underscores there.
                             return std::string(1, info.param);
                         });

}  // namespace

// The host's own command line: the root from TVLDIR when --tvldir is not given, the usage on
// standard output for --help, and a script never compiled named with the option that compiles it.
struct CommandLineCase {
    // Used as the test name suffix, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    const char* environment;  // before the command; "@" stands for the root here
    const char* options;      // and here
    int status;
    // An empty text is a prefix of any output, so such a row leaves standard output unchecked.
    const char* out;       // standard output starts with it
    const char* err_line;  // the last line of standard error, exactly ("" none)
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's own namespace.
// Failures then show the row's name instead of the struct's raw bytes.
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

// A fresh root for each row matters for never_compiled: MAIN.src is there, but no other row's
// compilation can have left a MAIN.tvl beside it.
TEST_P(CommandLine, AsAUserTypesIt) {
    const CommandLineCase& c = GetParam();
    tvltest::TempRoot root;
    lay_out(root.path());
    std::ofstream(root.path() / "DEMO" / "TRT" / "MAIN.src") << "Integer A\nA = 4\n";
    // Replaces each "@" with the root quoted for the shell, so that a path with blanks stays one
    // word: "--tvldir @ --folder DEMO" becomes --tvldir, the quoted root, then the rest unchanged.
    const auto at_root = [&](const char* text) {
        std::string out;
        for (const char* p = text; *p != 0; ++p)
            out += *p == '@' ? tvltest::shell_quoted(root.path().string()) : std::string(1, *p);
        return out;
    };
    // -u drops a TVLDIR inherited from the developer's shell, which would otherwise give
    // no_root_at_all a root. The row's own assignment comes after it and so takes effect; when it
    // is empty, env goes straight on to the program name.
    const tvltest::Output r = tvltest::run_shell(
        "env -u TVLDIR " + at_root(c.environment) + " " + TVL_TVLRUN + " " + at_root(c.options),
        root.path() / "stderr");
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    const std::vector<std::string> err = lines_of(r.err);
    // Only the last line is compared, because a bad command line prints the usage before the
    // cause. The empty case is handled apart since back() needs at least one element.
    EXPECT_EQ(err.empty() ? "" : err.back(), c.err_line) << r.err;
}

// Command line errors end with 2, while a script never compiled ends with 20. option_over_tvldir
// sets a TVLDIR that cannot work, so it passes only if --tvldir wins. --compile without --run
// counts as nothing to do.
INSTANTIATE_TEST_SUITE_P(
    Host, CommandLine,
    ::testing::Values(
        CommandLineCase{"root_from_tvldir", "TVLDIR=@", "--folder DEMO --compile MAIN --run MAIN --print A", 0,
                        "A=4\n", ""},
        CommandLineCase{"option_over_tvldir", "TVLDIR=/nonexistent",
                        "--tvldir @ --folder DEMO --compile MAIN --run MAIN --print A", 0, "A=4\n", ""},
        CommandLineCase{"no_root_at_all", "", "--folder DEMO --run MAIN", 2, "",
                        "tvlrun: TVLDIR is not set: set it or give --tvldir DIR"},
        CommandLineCase{"help_on_standard_output", "", "--help", 0, "usage: tvlrun [--tvldir D]", ""},
        CommandLineCase{"never_compiled", "TVLDIR=@", "--folder DEMO --run MAIN", 20, "",
                        "tvlrun: MAIN was never compiled (DEMO/TRT/MAIN.tvl is missing): add --compile MAIN"},
        // A bad command line: the usage, then the cause naming the option.
        CommandLineCase{"unknown_option", "TVLDIR=@", "--frobnicate", 2, "",
                        "tvlrun: unknown option --frobnicate"},
        CommandLineCase{"no_folder", "TVLDIR=@", "--run MAIN", 2, "",
                        "tvlrun: --folder F is missing: name the application folder"},
        CommandLineCase{"option_without_its_value", "TVLDIR=@", "--folder DEMO --run", 2, "",
                        "tvlrun: --run needs a value"},
        CommandLineCase{"nothing_to_do", "TVLDIR=@", "--folder DEMO --compile MAIN", 2, "",
                        "tvlrun: nothing to do: give --run NAME, a table command, --serve-tables or --server-start"}),
    [](const ::testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.name); });

// Whether text names the option whole (not as the start of a longer one).
static bool names_option(const std::string& text, const std::string& option) {
    // Goes on from the next character after a rejected match, because a longer option may stand
    // before the one sought.
    for (size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
        const size_t end = at + option.size();
        // A lower-case letter or a hyphen continues an option name; anything else, or the end of
        // the text, closes it. So "--open" is not found in "--open-sys", but is found in "--open
        // NAME". The cast is needed because islower is undefined for negative char values.
        if (end == text.size() || (!std::islower(static_cast<unsigned char>(text[end])) && text[end] != '-'))
            return true;
    }
    return false;
}

// --help names every option the command line takes.
TEST(CommandLineHelp, NamesEveryOption) {
    // Standard error is not examined here, so it goes to /dev/null and no temporary root is
    // needed.
    const tvltest::Output r = tvltest::run_shell(std::string(TVL_TVLRUN) + " --help", "/dev/null");
    ASSERT_EQ(r.status, 0);
    // The list is kept by hand: an option added to the host has to be added here to be checked.
    // EXPECT lets one run report all the names that are absent.
    for (const char* option :
         {"--tvldir", "--folder", "--compile", "--run", "--label", "--print", "--user", "--untrusted",
          "--web", "--alive-fd", "--parent", "--local-host", "--refuse-guarded", "--account",
          "--folder-registry", "--tvltct", "--system-server", "--apl-ref", "--describe", "--dumpfde",
          "--open", "--open-sys", "--columns", "--read-all", "--serve-tables", "--server-start",
          "--db-host"})
        EXPECT_TRUE(names_option(r.out, option)) << option;
    // The option the table tour runs with goes with --run too.
    const std::string first_form = r.out.substr(0, r.out.find("tvlrun [--tvldir D] --apl-ref"));
    // first_form stops where the --apl-ref form begins, so naming the option only in that form or
    // a later one does not satisfy this.
    EXPECT_NE(first_form.find("[--system-server]"), std::string::npos) << r.out;
}

// A refused compilation: the status line, then where and why as "NAME:LINE:COL: message".
struct CompileRefusalCase {
    const char* name;
    // Part of the row, not combined with releases(), because the two compilers can report
    // different columns for the same source.
    char release;
    const char* source;  // DEMO/TRT/BAD.src
    const char* status_line;
    // Starts with ":LINE:COL: " and is compared up to the end of the line.
    const char* place;   // after the source's path
};
void PrintTo(const CompileRefusalCase& c, std::ostream* os) { *os << c.name; }

class CompileRefusal : public ::testing::TestWithParam<CompileRefusalCase> {};

TEST_P(CompileRefusal, NamesThePlaceAndTheCause) {
    const CompileRefusalCase& c = GetParam();
    tvltest::TempRoot root;
    lay_out(root.path());
    std::ofstream(root.path() / "DEMO" / "TRT" / "BAD.src") << c.source;
    const tvltest::Output r = tvltest::run_shell(
        command(root.path(), c.release, "--folder DEMO --compile BAD --run BAD"), root.path() / "stderr");
    // The status is 2 whatever the compiler's error number; that number appears only in the status
    // line.
    EXPECT_EQ(r.status, 2);
    const std::vector<std::string> err = lines_of(r.err);
    // Stops the test unless there are exactly two lines, since both are indexed below.
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_EQ(err[0], c.status_line);
    EXPECT_EQ(err[1], (root.path() / "DEMO" / "TRT" / "BAD.src").string() + c.place);
}

INSTANTIATE_TEST_SUITE_P(
    Host, CompileRefusal,
    ::testing::Values(
        // R places the call at its statement, S at the name; both say what the error means.
        CompileRefusalCase{"missing_subprogram_R", 'R', "Integer I\nCall TOTALS\nEnd\n",
                           "tvlrun: compiling BAD failed: error 39", ":2:4: TOTALS : Invalid label"},
        CompileRefusalCase{"missing_subprogram_S", 'S', "Integer I\nCall TOTALS\nEnd\n",
                           "tvlrun: compiling BAD failed: error 39",
                           ":2:6: TOTALS (line 2) : Invalid label"},
        CompileRefusalCase{"for_left_open_R", 'R', "Local Integer I\nFor I = 1 To 3\n  I = I\nEnd\n",
                           "tvlrun: compiling BAD failed: error 5",
                           ":4:4: unterminated block: FOR opened at line 2"},
        CompileRefusalCase{"for_left_open_S", 'S', "Local Integer I\nFor I = 1 To 3\n  I = I\nEnd\n",
                           "tvlrun: compiling BAD failed: error 5",
                           ":4:4: unterminated block: FOR opened at line 2"}),
    [](const ::testing::TestParamInfo<CompileRefusalCase>& info) { return std::string(info.param.name); });
