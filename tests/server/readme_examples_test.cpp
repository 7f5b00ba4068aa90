// The examples of the README and of docs/language.md run as written: every indented block after
// a line "<!-- example: NAME -->" is a transcript of commands ("$ " lines, a here-document going
// on to its end word) each followed by what it prints, standard output and error together. The
// commands run in order, one shell per file, at the top of the tree, in a root scripts/run lays
// out, with TVLDIR at that root and the programs and test drivers first on PATH, as the README
// says. In what a command prints the root reads "$TVLDIR", and "…" stands for any text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "server/listen_fixture.h"
#include "support/shell_run.h"

namespace {

using namespace listentest;

const fs::path BUILD_DIR = fs::path(BIN_DIR).parent_path();
const fs::path SOURCE_DIR = TVL_SOURCE_DIR;

struct Command {
    std::string name;  // the example block's
    int line;          // of the command in its file
    std::string text, expected;
};

// The example blocks of a markdown file, command by command.
std::vector<Command> examples(const fs::path& file, std::vector<std::string>* names) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::vector<Command> commands;
    const std::regex marker("<!-- example: ([a-z-]+) -->");
    const std::regex here_document("<<'?([A-Za-z]+)'?");
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        if (!std::regex_match(lines[i], m, marker)) continue;
        const std::string name = m[1];
        names->push_back(name);
        // The block: indented or empty lines, up to the next text line.
        std::vector<std::pair<int, std::string>> block;
        size_t j = i + 1;
        while (j < lines.size() && lines[j].empty()) ++j;
        for (; j < lines.size() && (lines[j].empty() || lines[j].rfind("    ", 0) == 0); ++j)
            block.emplace_back(static_cast<int>(j + 1), lines[j].empty() ? "" : lines[j].substr(4));
        while (!block.empty() && block.back().second.empty()) block.pop_back();
        for (size_t k = 0; k < block.size();) {
            const std::string& first = block[k].second;
            if (first.rfind("$ ", 0) != 0) {
                ADD_FAILURE() << file << ":" << block[k].first << ": output before any command";
                ++k;
                continue;
            }
            Command c{name, block[k].first, first.substr(2), ""};
            ++k;
            std::smatch d;
            if (std::regex_search(c.text, d, here_document)) {
                const std::string end = d[1];
                while (k < block.size()) {
                    c.text += "\n" + block[k].second;
                    if (block[k++].second == end) break;
                }
            }
            for (; k < block.size() && block[k].second.rfind("$ ", 0) != 0; ++k)
                c.expected += block[k].second + "\n";
            commands.push_back(c);
        }
        i = j - 1;
    }
    return commands;
}

// The expected text as a pattern: "…" matches any text of a line, everything else itself.
bool matches(const std::string& expected, const std::string& actual) {
    std::string pattern;
    const std::string ellipsis = "…";
    for (size_t i = 0; i < expected.size();) {
        if (expected.compare(i, ellipsis.size(), ellipsis) == 0) {
            pattern += "[^\n]*";
            i += ellipsis.size();
            continue;
        }
        const char c = expected[i++];
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) pattern += '\\';
        pattern += c;
    }
    return std::regex_match(actual, std::regex(pattern));
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

class ReadmeExamples : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"tvllisten", "tvllaunch", "tvlfilesrv", "tvlprobe", "tvlhostsrv"})
            if (!built(name)) GTEST_SKIP() << name << " is not built";
        const tvltest::Output laid = tvltest::run_shell(
            "bash " + tvltest::shell_quoted((SOURCE_DIR / "scripts" / "run").string()) +
                " --no-setup --no-build --no-listen --build-dir " +
                tvltest::shell_quoted(BUILD_DIR.string()) + " --root " +
                tvltest::shell_quoted(root_.string()),
            dir_.path / "layout.err");
        ASSERT_EQ(laid.status, 0) << laid.out << laid.err;
        // The root is as fresh as a user's: no protocol marker in tmp yet.
        ASSERT_FALSE(std::filesystem::exists(root_ / "tmp" / "vproto"));
    }

    // Runs the commands in one shell and checks what each printed.
    void run(const fs::path& file, const std::vector<Command>& commands) {
        std::string script = "cd " + tvltest::shell_quoted(SOURCE_DIR.string()) + "\nexec 2>&1\n";
        for (size_t k = 0; k < commands.size(); ++k)
            script += "echo '@@" + std::to_string(k) + "@@'\n" + commands[k].text + "\n";
        std::ofstream(dir_.path / "examples.sh") << script;
        const std::string path = BIN_DIR + ":" + (BUILD_DIR / "tests").string() + ":" + getenv("PATH");
        const tvltest::Output o = tvltest::run_shell(
            "TVLDIR=" + tvltest::shell_quoted(root_.string()) + " PATH=" + tvltest::shell_quoted(path) +
                " bash " + tvltest::shell_quoted((dir_.path / "examples.sh").string()),
            dir_.path / "examples.err");
        const std::string out = replaced(o.out, root_.string(), "$TVLDIR");
        for (size_t k = 0; k < commands.size(); ++k) {
            const std::string begin = "@@" + std::to_string(k) + "@@\n";
            const std::string next = "@@" + std::to_string(k + 1) + "@@\n";
            const size_t from = out.find(begin);
            ASSERT_NE(from, std::string::npos) << "the run stopped before " << file << ":" << commands[k].line;
            const size_t to = k + 1 < commands.size() ? out.find(next) : out.size();
            const std::string printed = out.substr(from + begin.size(), to - from - begin.size());
            EXPECT_TRUE(matches(commands[k].expected, printed))
                << file << ":" << commands[k].line << " (" << commands[k].name << "): $ " << commands[k].text
                << "\nprinted:\n" << printed << "README says:\n" << commands[k].expected;
        }
    }

    TempDir dir_{"tvlreadme"};
    fs::path root_ = dir_.path / "root";
};

// The README's own examples, then the image listings of docs/language.md on what they compiled.
TEST_F(ReadmeExamples, RunAsWritten) {
    std::vector<std::string> names;
    const fs::path readme = SOURCE_DIR / "README.md";
    const std::vector<Command> commands = examples(readme, &names);
    // Every part of the tours is there: dropping a block's marker drops its check.
    for (const char* needed : {"language", "expressions", "compile-errors", "run", "run-errors",
                               "commands", "table", "command-table"})
        EXPECT_NE(std::find(names.begin(), names.end(), needed), names.end()) << needed;
    run(readme, commands);
    const fs::path language = SOURCE_DIR / "docs" / "language.md";
    run(language, examples(language, &names));
}

// The transcript reader and the "…" pattern, which the check above stands on.
TEST(ReadmeTranscripts, CommandsHereDocumentsAndPatterns) {
    TempDir dir{"tvlreadme"};
    std::ofstream(dir.path / "x.md") << "text\n<!-- example: one -->\n\n    $ cat > F <<'EOF'\n    a\n\n    b\n"
                                        "    EOF\n    $ echo hi\n    hi\n\n    there\nafter\n\n    $ not read\n";
    std::vector<std::string> names;
    const std::vector<Command> c = examples(dir.path / "x.md", &names);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(names, std::vector<std::string>{"one"});
    EXPECT_EQ(c[0].text, "cat > F <<'EOF'\na\n\nb\nEOF");
    EXPECT_EQ(c[0].expected, "");
    EXPECT_EQ(c[1].text, "echo hi");
    EXPECT_EQ(c[1].expected, "hi\n\nthere\n");
    EXPECT_EQ(c[1].line, 9);
    EXPECT_TRUE(matches("a … z\n", "a 12:00 (x) z\n"));
    EXPECT_FALSE(matches("a … z\n", "a 1\n2 z\n"));
    EXPECT_FALSE(matches("a.b\n", "axb\n"));
}

}  // namespace
