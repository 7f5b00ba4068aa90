// compile_probe parse as a child process: the tree of a file or of standard input on standard
// output, a refused text's message on standard error with status 3 and nothing on standard
// output, whatever the bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/shell_run.h"
#include "support/tmpdir.h"

namespace {

using tvltest::Output;
using tvltest::run_shell;

// The build has to define TVL_COMPILE_PROBE as a string that starts the program when put at the
// head of a shell command.
const std::string PROBE = TVL_COMPILE_PROBE;

class ProbeParse : public ::testing::Test {
protected:
    // Writes the text to one fixed name and returns its path, so a second call in the same test
    // replaces the first text. Binary mode keeps line feeds and NUL bytes as given, and the
    // temporary stream is closed at the end of its statement, before the child process can read
    // the file.
    std::string file(const std::string& text) {
        const auto p = root_.path() / "script.src";
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    Output run(const std::string& arguments, const std::string& environment = "") {
        // The command goes through a shell, so an environment setting such as
        // "COMPILE_PROBE_TRACE=512" can stand before the program, and the arguments may hold a
        // redirection.
        return run_shell(environment + " " + PROBE + " parse " + arguments, root_.tmp() / "err");
    }
    tvltest::TempRoot root_;
};

TEST_F(ProbeParse, TextsGiveTheirTreeOrTheirMessage) {
    struct Case {
        std::string text;
        int status;
        std::string out;
        std::string err;
    };
    // An empty err with status 3 means that only the start of the message is checked. A text
    // ending in a line feed gets an ENDOFFILE statement; the second one has no line feed and no
    // such node. The length 8 is given for the text with a NUL, since the constructor would
    // otherwise stop after "X = 1".
    const Case cases[] = {
        {"X = A * B + C\n", 0,
         "(SCRIPT statements=[(STATEMENT op=SET left=(IDENT X) right=(OP op=ADD args=[(OP op=MUL args=[(IDENT A) "
         "(IDENT B)]) (IDENT C)])) (ENDOFFILE)])\n",
         ""},
        {"X = 'a\\b' + \"\x01\"", 0,
         "(SCRIPT statements=[(STATEMENT op=SET left=(IDENT X) right=(OP op=ADD args=[(STRING \"a\\\\b\") (STRING "
         "\"\\x01\")]))])\n",
         ""},
        {"X = (1", 3, "", ") missing pos 6 near line 1:\n"},
        {"NAME$ = 2\n", 3, "", "invalid character in NAME$ pos 5 near line 1: = 2\n"},
        {"WHILE X\n", 3, "", "unterminated block: WHILE opened at line 1 pos 8 near line 2:\n\n"},
        {std::string("X = 1\0\xff\xfe", 8), 3, "", "bad line pos 5 near line 1:\n"},
        {"X = " + std::string(100000, '(') + "\n", 3, "", ""},
    };
    for (const Case& c : cases) {
        const Output r = run("--dialect tovrel " + file(c.text));
        EXPECT_EQ(r.status, c.status) << c.text.substr(0, 20) << r.err;
        EXPECT_EQ(r.out, c.out) << c.text.substr(0, 20);
        // The nesting message is matched by its prefix, so the test does not fix the exact
        // position at which the bound is reached. For an accepted text without an expected
        // message, standard error is not checked.
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err) << c.text.substr(0, 20);
        } else if (c.status != 0) {
            EXPECT_EQ(r.err.rfind("expression nested too deeply pos ", 0), 0u) << r.err.substr(0, 80);
        }
    }
}

TEST_F(ProbeParse, StandardInputIsReadForADash) {
    // The '<' is handled by the shell, so the program itself sees only the dash.
    const Output r = run("--dialect tovrel - < " + file("$L\nA += 1\n"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "(SCRIPT statements=[(LABEL name=L) (STATEMENT op=PLUSEQ left=(IDENT A) right=(INTEGER 1)) "
                     "(ENDOFFILE)])\n");
}

// With the general channel traced (to standard error), the refusal is a trace record, nothing
// reaches standard output, and no node outlives the parser.
TEST_F(ProbeParse, TheRefusalIsTracedAndNoNodeOutlivesTheParser) {
    // The text fails just after the closing parenthesis of SIGMA, at offset 19, so the excerpt
    // begins with " + [F:A]B". The part after it is never needed for the refusal.
    const Output r = run("--dialect tovrel " + file("X = SIGMA(I = 1, 2) + [F:A]B\n"), "COMPILE_PROBE_TRACE=512");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    // The record is searched for, not compared with the whole output, because other trace text may
    // surround it.
    EXPECT_NE(r.err.find("<channel 512>Exception:bad number of arguments for sigma pos 19 near line 1: + [F:A]B\n"),
              std::string::npos)
        << r.err;
    // An empty registry is traced as nothing at all, so even a line with a total would mean that
    // nodes were left.
    EXPECT_EQ(r.err.find("allocated nodes"), std::string::npos) << r.err;
}

TEST_F(ProbeParse, BadCommandLinesAndUnreadableFiles) {
    struct Case {
        std::string arguments;
        int status;
    };
    // An unreadable input and a wrong command line both give status 2, which keeps them apart from
    // status 3 for a text that was read and refused. The last two cases are an unknown dialect and
    // a missing one.
    const Case cases[] = {
        {"--dialect tovrel " + (root_.path() / "absent.src").string(), 2},
        {"--dialect tovrel " + root_.path().string(), 2},  // a directory
        {"--dialect ydata x", 2},
        {"x", 2},
    };
    for (const Case& c : cases) {
        const Output r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments << " " << r.err;
        EXPECT_EQ(r.out, "") << c.arguments;
    }
}

}  // namespace
