// Compile errors as a user meets them: the test drivers run as processes on sources and
// expressions at release R (the legacy grammars) and S (the class-based path), and each refusal
// ends with status 1 and the line "NAME:LINE:COL: message" after the status. Bad command lines
// get the usage and status 2; file arguments are paths of this machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/catalogue_file.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"

namespace fs = std::filesystem;
using namespace tvltest;

namespace {

const std::string PROBE = TVL_COMPILE_PROBE;
const std::string EXPRCHECK = TVL_EXPRCHECK;
const std::string VARPROBE = TVL_VARPROBE;

// The last line of a text (without its line end).
std::string last_line(const std::string& text) {
    const std::string body = !text.empty() && text.back() == '\n' ? text.substr(0, text.size() - 1) : text;
    const size_t lf = body.rfind('\n');
    return lf == std::string::npos ? body : body.substr(lf + 1);
}

class Diagnostics : public ::testing::Test {
protected:
    void SetUp() override { write_catalogue(root_.path(), compiler_catalogue()); }
    Output run(const std::string& command) {
        return run_shell("cd '" + root_.path().string() + "' && " + command, root_.tmp() / "err");
    }
    TempRoot root_;
};

// A treatment script refused on each path: the place and cause after the status.
struct ScriptCase {
    const char* what;
    const char* text;
    const char* r;  // "LINE:COL: message" at release R
    const char* s;  // and at release S
};

TEST_F(Diagnostics, ScriptErrorsNameTheirPlaceOnBothPaths) {
    const ScriptCase cases[] = {
        {"missing operand", "A = 1\nB = A +\n", "2:8: syntax error", "2:8: missing expression"},
        {"missing )", "A = 1\nB = (A + 2\n", "2:11: syntax error", "2:11: ) missing"},
        {"unknown statement word", "A = 1\nFrobnicate 1\n", "2:12: syntax error",
         "2:12: unknown statement: FROBNICATE"},
        {"unknown statement word before a name", "A = 1\nFrobnicate X\n", "2:12: syntax error",
         "2:12: unknown statement: FROBNICATE"},
        // A block left open at the end of the text: the end of the last line, and the line
        // the innermost open block opened on.
        {"FOR left open", "A = 1\nFor I = 1 To 3\nA = 2\n", "3:6: unterminated block: FOR opened at line 2",
         "3:6: unterminated block: FOR opened at line 2"},
        {"WHILE left open around a closed IF", "A = 1\nWhile A < 3\n  If A = 1\n    A = 2\n  Endif\n",
         "5:8: unterminated block: WHILE opened at line 2", "5:8: unterminated block: WHILE opened at line 2"},
        {"IF left open inside a CASE", "Case A\nWhen 1\n  If A = 1\n  A = 2\n\n",
         "5:1: unterminated block: IF opened at line 3", "5:1: unterminated block: IF opened at line 3"},
        {"REPEAT left open, no final line end", "A = 1\nRepeat\n  A = 2",
         "3:7: unterminated block: REPEAT opened at line 2", "3:8: unterminated block: REPEAT opened at line 2"},
        {"unterminated string", "A = 1\nB = \"abc\n", "2:5: syntax error",
         "2:9: unterminated string literal: \"abc"},
        {"ENDIF without IF", "A = 1\nEndif\n", "2:5: syntax error", "2:6: unexpected ENDIF"},
    };
    for (const ScriptCase& c : cases) {
        std::ofstream(root_.path() / "bad.src", std::ios::binary) << c.text;
        for (const char release : {'R', 'S'}) {
            SCOPED_TRACE(std::string(c.what) + " at release " + release);
            const Output out = run(std::string("TVL_VERSION=") + release + " " + EXPRCHECK +
                                   " compile bad.src bad.tvl");
            EXPECT_EQ(out.status, 1) << out.err;
            EXPECT_EQ(out.out.rfind("STATUS -5\nERR 5 ", 0), 0u) << out.out;
            const std::string where = (root_.path() / "bad.src").string() + ":" + (release == 'R' ? c.r : c.s);
            EXPECT_EQ(last_line(out.out), where) << out.out;
            EXPECT_FALSE(fs::exists(root_.path() / "bad.tvl"));
        }
    }
}

// Words that are no statement keyword: a word alone is a label on both paths, and so is a word
// after "$", alone on its line; a statement release S does not have is refused there with its
// place; a call of a program never declared names the place of the call.
TEST_F(Diagnostics, WordsThatNameNoStatement) {
    struct Case {
        const char* what;
        const char* text;
        char release;
        int status;
        const char* last;  // the last line printed, after the source's path
    };
    const Case cases[] = {
        {"a word alone is a label", "A = 1\nFrobnicate\nGoto Frobnicate\n", 'R', 0, "STATUS 0"},
        {"a word alone is a label", "A = 1\nFrobnicate\nGoto Frobnicate\n", 'S', 0, "STATUS 0"},
        {"a statement only R has", "A = 1\nSaxparse T\n", 'S', 1, ":2:10: unknown statement: SAXPARSE"},
        {"a label after $ stands alone", "A = 1\n$LBL # note\n$L2: A = 2\n", 'R', 0, "STATUS 0"},
        {"a label after $ stands alone", "A = 1\n$LBL # note\n$L2: A = 2\n", 'S', 0, "STATUS 0"},
        {"a word after a label after $", "A = 1\n$LBL X\n", 'R', 1, ":2:6: syntax error"},
        {"a word after a label after $", "A = 1\n$LBL X\n", 'S', 1, ":2:6: unknown statement after the label LBL"},
        // The place of the call (R: of the statement, S: of the name), the error's text and meaning.
        {"a call of no program", "A = 1\nCall MISSING\n", 'R', 1, ":2:4: MISSING : Invalid label"},
        {"a call of no program", "A = 1\nCall MISSING\n", 'S', 1, ":2:6: MISSING (line 2) : Invalid label"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " at release " + c.release);
        std::ofstream(root_.path() / "bad.src", std::ios::binary) << c.text;
        const Output out = run(std::string("TVL_VERSION=") + c.release + " " + EXPRCHECK +
                               " compile bad.src bad.tvl");
        EXPECT_EQ(out.status, c.status) << out.out << out.err;
        const std::string last = c.status == 0 ? c.last : (root_.path() / "bad.src").string() + c.last;
        EXPECT_EQ(last_line(out.out), last) << out.out;
    }
}

// A class script whose property is named after a keyword: R refuses the declaration (an error
// outside every recovery rule, placed at the last token read), S its first use.
TEST_F(Diagnostics, ClassScriptErrorsNameTheirPlace) {
    std::ofstream(root_.path() / "bad.stc", std::ios::binary)
        << "Integer CURRENT\nInteger STEP\n%%\nMethod Constructor\n  CURRENT = 1\n  STEP = 1\nReturn\n";
    for (const auto& [release, where] : {std::pair{'R', ":2:12: syntax error"}, std::pair{'S', ":6:3: missing expression"}}) {
        SCOPED_TRACE(release);
        const Output out = run(std::string("TVL_VERSION=") + release + " " + EXPRCHECK + " compile bad.stc bad.tvl s");
        EXPECT_EQ(out.status, 1) << out.err;
        EXPECT_EQ(last_line(out.out), (root_.path() / "bad.stc").string() + where) << out.out;
    }
}

// An expression refused on each path; text left after a complete expression is refused too,
// never dropped. Columns count from the expression's first character.
struct ExpressionCase {
    const char* what;
    const char* text;
    const char* r;
    const char* s;
};

TEST_F(Diagnostics, ExpressionErrorsNameTheirPlaceOnBothPaths) {
    const ExpressionCase cases[] = {
        {"missing operand", "1 +", "1:3: Syntax Error", "1:4: missing expression"},
        {"missing )", "(1 + 2", "1:6: Closing parenthesis missing", "1:7: ) missing"},
        {"unterminated string", "\"abc", "1:1: Syntax Error", "1:5: unterminated string literal: \"abc"},
        {"operand after an expression", "2 + 3 4", "1:7: syntax error", "1:7: text after the expression"},
        {"two numbers", "1 2", "1:3: syntax error", "1:3: text after the expression"},
        {"line end inside", "(1 +\\n2)", "1:5: Syntax Error", "1:5: missing expression"},
    };
    for (const ExpressionCase& c : cases) {
        for (const char release : {'R', 'S'}) {
            SCOPED_TRACE(std::string(c.what) + " at release " + release);
            const Output out = run(std::string("TVL_VERSION=") + release + " " + PROBE + " expr '@" +
                                   c.text + "'");
            EXPECT_EQ(out.status, 1) << out.err;
            EXPECT_EQ(out.out.rfind("status -5 <expression>:", 0), 0u) << out.out;
            EXPECT_EQ(last_line(out.out), std::string("<expression>:") + (release == 'R' ? c.r : c.s));
        }
    }
}

// Evaluated texts: a refused one is an error result, not a value of its first part.
TEST_F(Diagnostics, EvaluationRefusesTrailingText) {
    for (const char release : {'R', 'S'}) {
        SCOPED_TRACE(release);
        const Output out = run(std::string("printf '2 + 3 4\\nevalue(\"1 2\")\\n2 + 3\\n' | TVL_VERSION=") +
                               release + " " + EXPRCHECK + " eval");
        EXPECT_EQ(out.status, 1) << out.err;
        std::istringstream lines(out.out);
        std::string first, second, third;
        std::getline(lines, first);
        std::getline(lines, second);
        std::getline(lines, third);
        EXPECT_EQ(first.rfind("E=5 M=<expression>:", 0), 0u) << first;
        EXPECT_EQ(second.rfind("E=", 0), 0u) << second;
        EXPECT_EQ(third, "T=302 LINTG V=5");
    }
}

// An error text longer than the error record keeps its cause: the excerpt is cut.
TEST_F(Diagnostics, LongTextsKeepTheCause) {
    std::string text;
    for (int i = 0; i < 80; ++i) text += "1 + ";
    for (const char release : {'R', 'S'}) {
        SCOPED_TRACE(release);
        const Output out = run("printf '" + text + "\\n' | TVL_VERSION=" + std::string(1, release) +
                               " " + EXPRCHECK + " eval");
        EXPECT_EQ(out.status, 1);
        const std::string cause = release == 'R' ? ": Syntax Error in '1 + 1" : ": missing expression pos";
        EXPECT_EQ(out.out.rfind("E=5 M=<expression>:1:", 0), 0u) << out.out;
        EXPECT_NE(out.out.find(cause), std::string::npos) << out.out;
        EXPECT_LE(out.out.size(), 6u + 256u);
    }
}

// Bad command lines: one usage, status 2 (0 when asked with --help); each driver names its
// default release.
struct CallCase {
    const char* what;
    std::string command;
    int status;
    const char* first;  // the beginning of standard output (asked) or standard error
};

TEST_F(Diagnostics, DriversGiveTheirUsage) {
    const CallCase cases[] = {
        {"probe help", PROBE + " --help", 0, "usage: compile_probe build"},
        {"probe nothing", PROBE, 2, "usage: compile_probe build"},
        {"probe unknown word", PROBE + " frob x", 2, "usage: compile_probe build"},
        {"probe validate short", PROBE + " validate DEMO", 2, "usage: compile_probe build"},
        {"probe unknown option", PROBE + " validate DEMO a t --frob", 2, "usage: compile_probe build"},
        {"exprcheck help", EXPRCHECK + " --help", 0, "usage: exprcheck flow"},
        {"exprcheck nothing", EXPRCHECK, 2, "usage: exprcheck flow"},
        {"exprcheck eval option", EXPRCHECK + " eval --later", 2, "usage: exprcheck flow"},
        {"exprcheck compile short", EXPRCHECK + " compile a.src", 2, "usage: exprcheck flow"},
        {"exprcheck compile kind", EXPRCHECK + " compile a.src a.tvl x", 2, "usage: exprcheck flow"},
        {"varprobe help", VARPROBE + " --help", 0, "usage: varprobe < COMMANDS"},
        {"varprobe argument", VARPROBE + " x", 2, "usage: varprobe < COMMANDS"},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Output out = run("unset TVL_VERSION; " + c.command + " </dev/null");
        EXPECT_EQ(out.status, c.status);
        const std::string& shown = c.status == 0 ? out.out : out.err;
        EXPECT_EQ(shown.rfind(c.first, 0), 0u) << shown;
        if (c.command.find("varprobe") == std::string::npos) {
            EXPECT_NE(shown.find("default release: R (TVL_VERSION)\n"), std::string::npos) << shown;
        }
    }
    const Output s = run("TVL_VERSION=S " + PROBE + " --help");
    EXPECT_NE(s.out.find("default release: S (TVL_VERSION)\n"), std::string::npos) << s.out;
}

// The commands that read a folder name the setting that gives its root when it is not set.
TEST_F(Diagnostics, FolderCommandsNeedTheRoot) {
    for (const std::string& command : {PROBE + " validate demo TOTAL t", PROBE + " list demo t '*'",
                                      PROBE + " script demo TOTAL t"}) {
        SCOPED_TRACE(command);
        const Output out = run("unset TVLDIR; " + command);
        EXPECT_EQ(out.status, 2);
        EXPECT_EQ(out.err, "compile_probe: TVLDIR is not set: set it to the installation root\n");
    }
}

// File arguments are paths: relative ones from the working directory; a directory or a missing
// file is one line and a status other than 0.
TEST_F(Diagnostics, FileArgumentsArePaths) {
    std::ofstream(root_.path() / "good.src") << "A = 1\n";
    for (const char release : {'R', 'S'}) {
        SCOPED_TRACE(release);
        fs::remove(root_.path() / "good.tvl");
        const Output compiled = run(std::string("TVL_VERSION=") + release + " " + EXPRCHECK +
                                    " compile good.src good.tvl");
        EXPECT_EQ(compiled.status, 0) << compiled.out << compiled.err;
        EXPECT_EQ(compiled.out, "STATUS 0\n");
        ASSERT_TRUE(fs::exists(root_.path() / "good.tvl"));
        const Output dumped = run(PROBE + " dump good.tvl --type t");
        EXPECT_EQ(dumped.status, 0) << dumped.err;
        EXPECT_EQ(dumped.out.rfind("type t release " + std::string(1, release), 0), 0u) << dumped.out;
    }
    fs::create_directories(root_.path() / "adir");
    const Output directory = run(EXPRCHECK + " compile adir out.tvl");
    EXPECT_EQ(directory.status, 1);
    EXPECT_EQ(last_line(directory.out).rfind(root_.path().string() + "/adir: ", 0), 0u) << directory.out;
    const Output missing = run(PROBE + " dump nothing.tvl --type t");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err.rfind("compile_probe: error ", 0), 0u) << missing.err;
    const Output parsed = run(PROBE + " parse --dialect tovrel adir");
    EXPECT_EQ(parsed.status, 2);
    EXPECT_EQ(parsed.err, "compile_probe: cannot read adir (or larger than 16 MiB)\n");
}

}  // namespace
