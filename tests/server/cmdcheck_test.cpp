// The system-command check against a runtime configuration read from disk, the program search,
// the rejected-command log, and the check installed in front of system commands.
#include "server/cmdcheck.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "comm/whitelist.h"
#include "foundation/environment.h"
#include "foundation/errors.h"
#include "foundation/fileops.h"
#include "foundation/memgroup.h"
#include "server/fsq.h"
#include "server/sandbox.h"
#include "server/security.h"
#include "support/tmpdir.h"

namespace {

namespace fs = std::filesystem;

// One installation root and one configuration for the whole program: the configuration is read
// once per process, and so is the rejected-command log opened.
tvltest::TempRoot* Root = nullptr;

std::string R() { return (Root->path() / "cc").string(); }

// Every "@" becomes the sandbox root.
std::string at_root(std::string text) {
    for (size_t p = text.find('@'); p != std::string::npos; p = text.find('@', p + 1)) {
        text.replace(p, 1, R());
        p += R().size() - 1;
    }
    return text;
}

void write(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The directory of PATH that holds a program.
std::string directory_of(const char* program) {
    std::string path = std::getenv("PATH");
    for (size_t start = 0; start <= path.size();) {
        size_t colon = path.find(':', start);
        if (colon == std::string::npos) colon = path.size();
        const std::string dir = path.substr(start, colon - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return dir;
        start = colon + 1;
    }
    return "/nonexistent";
}

class ConfigEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Root = new tvltest::TempRoot;
        ini_malloc(12288);
        using nlohmann::json;
        json directories = json::array();
        directories.push_back({{"path", R() + "/data"}, {"extensions", {"*"}}});
        directories.push_back({{"path", R() + "/out"}, {"extensions", {"*"}}, {"writable", true}});
        directories.push_back({{"path", R() + "/scripts"}, {"extensions", {"*"}}});
        json spawn = json::array();
        spawn.push_back({{"pattern", "ls.*"}, {"path", "*"}});
        spawn.push_back({{"pattern", "echo .*"}});
        spawn.push_back({{"pattern", "cp .*"},
                         {"path", directory_of("cp")},
                         {"params", {1, 2}},
                         {"modes", "rw"}});
        spawn.push_back({{"pattern", "cat .*"}, {"path", "/nonexistent"}});
        spawn.push_back(
            {{"pattern", "touch .*"}, {"path", "*"}, {"params", {1}}, {"modes", "w"}});
        const json config = {{"IsWhitelistDisabled", false},
                             {"sandbox", {{"directories", directories}, {"spawn", spawn}}}};
        write((Root->path() / "cfg" / "configRuntime.json").string(), config.dump());
        ASSERT_EQ(load_system_security(), 0) << Errmes;

        write(R() + "/data/a.txt", "a\n");
        fs::create_directories(R() + "/out");
        write(R() + "/scripts/ok.sh",
              at_root("#!/bin/sh -e\n# a comment ; rm -rf x\n\nls -l\nls > @/out/list.txt\r\n"));
        write(R() + "/scripts/bad.sh", "ls\nrm -rf x\n");
        write(R() + "/scripts/self.sh", at_root(". @/scripts/self.sh\n"));
        write(R() + "/scripts/calls.sh", at_root(". @/scripts/ok.sh\n"));
        write(R() + "/scripts/param.sh", at_root("cp $1 @/out/copy.txt\n"));
        write(R() + "/scripts/python.sh", "#!/usr/bin/env python3\nls\n");
        write(R() + "/scripts/long.sh", "ls " + std::string(600, 'a') + "\n");
        write(R() + "/scripts/exact.sh", "ls " + std::string(508, 'a') + "\n");
        write(R() + "/scripts/nul.sh", std::string("ls\0; rm -rf x\n", 14));
        write(R() + "/hidden/h.sh", "ls\n");
        // Files whose names hold glob characters, read as harmless scripts by a check that takes
        // the name literally while the shell expands it to another file.
        for (const char* name : {"[o]k.sh", "ok*", "?k.sh", "o?.sh", "ok.s[h]"})
            write(R() + "/scripts/" + name, "ls\n");
    }
    void TearDown() override {
        delete Root;
        Root = nullptr;
    }
};
[[maybe_unused]] ::testing::Environment* const config_environment =
    ::testing::AddGlobalTestEnvironment(new ConfigEnvironment);

// The lines written to the rejected-command log after the mark was taken.
class LogMark {
public:
    LogMark() : at_(text().size()) {}
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        const std::string all = text();
        const std::string rest = all.size() > at_ ? all.substr(at_) : "";
        for (size_t start = 0; start < rest.size();) {
            size_t end = rest.find('\n', start);
            if (end == std::string::npos) end = rest.size();
            out.push_back(rest.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }

private:
    static std::string text() { return tvltest::read_file(Root->tmp() / "rejected_system_cmd.log"); }
    size_t at_;
};

const std::regex DATED(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ - (.*))");
const std::string RULE_LINE = "Sandbox management ---------------------------------------";

std::string message(const std::string& line) {
    std::smatch m;
    return std::regex_match(line, m, DATED) ? m[1].str() : "<undated> " + line;
}

class CommandCheck : public ::testing::Test {
protected:
    void SetUp() override {
        IsWhitelistDisabled = false;
        UsersFromPeer = false;
        VoriginUser[0] = u'\0';
        Vtvlusr[0] = u'\0';
        raz_err();
    }
    void TearDown() override { SetUp(); }
};

struct CommandCase {
    const char* label;
    const char* command;  // "@" stands for the sandbox root
    int expected;
    const char* text;  // the error's text ("@" expanded), null when not checked
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.label; }

class Commands : public CommandCheck, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(Commands, AreCheckedAsTheShellRunsThem) {
    const CommandCase& c = GetParam();
    const std::string command = at_root(c.command);
    LogMark mark;
    EXPECT_EQ(find_syst_pattern(command.c_str(), nullptr, 0), c.expected) << command;
    const auto lines = mark.lines();
    if (c.expected == 0) {
        EXPECT_EQ(Errtvl, 0) << Errmes;
        EXPECT_EQ(lines.size(), 0u);
        return;
    }
    EXPECT_EQ(Errtvl, -c.expected);
    if (c.text != nullptr) {
        EXPECT_EQ(std::string(Errmes), at_root(c.text));
    }
    // Every refusal ends with the level-0 line and the closing rule.
    ASSERT_GE(lines.size(), 2u);
    // A line end of the command is written as a blank: one message, one line.
    std::string logged = ("Sandbox management - Command level 0 rejected : " + command).substr(0, 255);
    std::replace(logged.begin(), logged.end(), '\n', ' ');
    EXPECT_EQ(message(lines[lines.size() - 2]), logged);
    EXPECT_EQ(message(lines.back()), RULE_LINE);
}

// Commands of 50 words, the most one may hold, and of 51 whose last word is a glob.
std::string words(int count, const char* last) {
    std::string line = "echo";
    for (int i = 2; i < count; ++i) line += " a";
    return line + " " + last;
}
const std::string WORDS_50 = words(50, "a");
const std::string WORDS_51 = words(51, "@/out/*");

INSTANTIATE_TEST_SUITE_P(
    Allowed, Commands,
    ::testing::Values(
        CommandCase{"RuleWithAnyProgramPath", "ls -l", 0, nullptr},
        CommandCase{"RuleWithoutPath", "echo hello", 0, nullptr},
        CommandCase{"ProgramGivenByPath", "/bin/ls -l", 0, nullptr},
        CommandCase{"RedirectionIntoWritableDirectory", "ls > @/out/x.txt", 0, nullptr},
        CommandCase{"AppendRedirection", "ls >>@/out/x.txt", 0, nullptr},
        CommandCase{"InputRedirection", "ls < @/data/a.txt", 0, nullptr},
        CommandCase{"ErrorsToOutput", "ls 2>&1", 0, nullptr},
        CommandCase{"NullDevice", "ls > /dev/null 2>&1", 0, nullptr},
        CommandCase{"OutputToErrors", "ls >&2", 0, nullptr},
        CommandCase{"InputDuplicatedAndOutputClosed", "ls <&0 >&-", 0, nullptr},
        CommandCase{"DuplicationBeforeARedirection", "ls >&2>@/out/x.txt", 0, nullptr},
        CommandCase{"RuleParameters", "cp @/data/a.txt @/out/b.txt", 0, nullptr},
        CommandCase{"QuotedOperatorsAreText", "echo 'a;b|c&d' \"x && y\"", 0, nullptr},
        CommandCase{"EveryCommandAllowed", "ls; echo x && ls -l | ls", 0, nullptr},
        CommandCase{"TabsSeparateWords", "ls\t>\t@/out/t.txt", 0, nullptr},
        CommandCase{"EmptyCommandAfterOperator", "ls ;", 0, nullptr},
        CommandCase{"Empty", "", 0, nullptr},
        CommandCase{"Blanks", "   ", 0, nullptr},
        CommandCase{"Comment", "# anything at all", 0, nullptr},
        CommandCase{"ScriptOfAllowedLines", "@/scripts/ok.sh", 0, nullptr},
        CommandCase{"LineOf511Characters", "@/scripts/exact.sh", 0, nullptr},
        CommandCase{"SourcedScript", ". @/scripts/ok.sh", 0, nullptr},
        CommandCase{"ScriptSourcingAScript", "@/scripts/calls.sh", 0, nullptr},
        CommandCase{"ScriptParameter", "@/scripts/param.sh @/data/a.txt", 0, nullptr},
        // Quoted separators and globs are the arguments' own text; globs in arguments the
        // sandbox does not check are the program's business.
        CommandCase{"QuotedSeparatorsAndGlobsAsArguments",
                    "echo 'a;b\\n' \"x|y\" '*.txt' \"[q]\" '~/q' '$HOME'", 0, nullptr},
        CommandCase{"UnquotedGlobInAnUncheckedArgument", "ls @/data/*.txt", 0, nullptr},
        CommandCase{"QuotedGlobInACheckedParameter", "cp '@/data/a.txt' \"@/out/[b].txt\"", 0,
                    nullptr},
        CommandCase{"FiftyWords", WORDS_50.c_str(), 0, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    Refused, Commands,
    ::testing::Values(
        CommandCase{"RedirectionOutside", "ls > /etc/cc_test_x", -27, "/etc/cc_test_x"},
        CommandCase{"RedirectionReadOnly", "ls >@/data/x.txt", -27, "@/data/x.txt"},
        // The program is the first word up to a blank, redirection signs included.
        CommandCase{"RedirectionGluedToTheProgram", "ls>@/out/x.txt", -27, nullptr},
        CommandCase{"InputRedirectionOutside", "ls < /etc/passwd", -27, "/etc/passwd"},
        CommandCase{"RedirectionWithoutTarget", "ls >", -27, "ls"},
        // After ">&" or "<&" a word that is no descriptor is a file for output and errors.
        CommandCase{"OutputAndErrorsToAFile", "ls >&/etc/cc_test_x", -27, "&/etc/cc_test_x"},
        CommandCase{"OutputAndErrorsPastADescriptor", "ls >&1/../../etc/cc_test_x", -27,
                    "&1/../../etc/cc_test_x"},
        CommandCase{"OutputAndErrorsToAWritableFolder", "ls >&@/out/x.txt", -27, "&@/out/x.txt"},
        CommandCase{"OutputAndErrorsToTheNextWord", "ls >& /etc/cc_test_x", -27, "&"},
        CommandCase{"InputFromAFileAfterAnAmpersand", "ls <&/etc/passwd", -27, "&/etc/passwd"},
        CommandCase{"ErrorsToAServerDescriptor", "ls 2>&3", -27, "&3"},
        CommandCase{"OutputToATwoDigitDescriptor", "ls >&10", -27, "&10"},
        CommandCase{"RuleParameterWritesOutside", "cp @/out/b.txt @/data/a.txt", -27,
                    "@/data/a.txt"},
        CommandCase{"RuleParameterReadsOutside", "cp /etc/passwd @/out/b.txt", -27, "/etc/passwd"},
        CommandCase{"RuleParameterMissing", "cp @/data/a.txt", -27, "cp"},
        CommandCase{"ProgramOutsideTheRulePath", "cat @/data/a.txt", -27, nullptr},
        CommandCase{"ProgramNotFound", "no_such_program_cc", -27, "no_such_program_cc"},
        CommandCase{"EmptyProgramName", "\"\" @/scripts/ok.sh", -27, nullptr},
        CommandCase{"NoRuleAndNoScript", "rm -rf x", -27, nullptr},
        CommandCase{"ScriptWithARefusedLine", "@/scripts/bad.sh", -27, nullptr},
        CommandCase{"ScriptOutsideTheSandbox", "@/hidden/h.sh", -27, "@/hidden/h.sh"},
        CommandCase{"ScriptParameterOutside", "@/scripts/param.sh /etc/passwd", -27, "/etc/passwd"},
        CommandCase{"ScriptSourcingItself", "@/scripts/self.sh", -170, nullptr},
        CommandCase{"ScriptForAnotherInterpreter", "@/scripts/python.sh", -27,
                    "@/scripts/python.sh"},
        CommandCase{"ScriptLineTooLong", "@/scripts/long.sh", -27, "@/scripts/long.sh"},
        CommandCase{"ScriptLineWithAZeroByte", "@/scripts/nul.sh", -27, "@/scripts/nul.sh"},
        // Shell control operators: each simple command is checked.
        CommandCase{"AfterSemicolon", "ls ; rm -rf x", -27, nullptr},
        CommandCase{"AfterSemicolonWithoutBlank", "ls;rm -rf x", -27, nullptr},
        CommandCase{"LooseRuleDoesNotCoverTheNextCommand", "echo x; rm -rf x", -27, nullptr},
        CommandCase{"AfterAnd", "echo x && rm y", -27, nullptr},
        CommandCase{"AfterOr", "echo x || rm y", -27, nullptr},
        CommandCase{"AfterPipe", "echo x | rm y", -27, nullptr},
        CommandCase{"AfterBackground", "echo x & rm y", -27, nullptr},
        CommandCase{"AfterLineEnd", "echo x\nrm y", -27, nullptr},
        // Substitutions and expansions the check cannot follow.
        CommandCase{"Backquotes", "echo `rm x`", -27, "echo `rm x`"},
        CommandCase{"CommandSubstitution", "echo $(rm x)", -27, "echo $(rm x)"},
        CommandCase{"SubstitutionInDoubleQuotes", "echo \"$(rm x)\"", -27, nullptr},
        CommandCase{"SubstitutionInSingleQuotes", "echo '$(rm x)'", -27, nullptr},
        CommandCase{"ParameterExpansion", "ls > @/out/${X:-../../etc/x}", -27, nullptr},
        CommandCase{"Backslash", "echo a\\;rm x", -27, nullptr},
        CommandCase{"ProcessSubstitution", "ls <(rm x)", -27, nullptr},
        CommandCase{"BraceExpansion", "ls > @/out/{a,../../etc/x}", -27, nullptr},
        CommandCase{"TildeExpansion", "ls > ~/x", -27, nullptr},
        CommandCase{"QuoteInsideAWord", "ls > '@/out'/../../etc/x", -27, nullptr},
        CommandCase{"UnterminatedQuote", "echo 'abc", -27, nullptr},
        // A program word the shell would expand or unquote names another file than the one the
        // check reads.
        CommandCase{"ProgramBracketGlob", "@/scripts/[o]k.sh", -27, "@/scripts/[o]k.sh"},
        CommandCase{"ProgramStarGlob", "@/scripts/ok*", -27, "@/scripts/ok*"},
        CommandCase{"ProgramQuestionMark", "@/scripts/?k.sh", -27, "@/scripts/?k.sh"},
        CommandCase{"ProgramTilde", "~/ok.sh", -27, "~/ok.sh"},
        CommandCase{"ProgramVariable", "$HOME/ok.sh", -27, "$HOME/ok.sh"},
        CommandCase{"ProgramBraces", "{ls,x}", -27, "{ls,x}"},
        CommandCase{"ProgramQuoted", "'ls' -l", -27, "'ls'"},
        CommandCase{"ProgramDoubleQuoted", "\"ls\" -l", -27, "\"ls\""},
        CommandCase{"ProgramBackslash", "l\\s", -27, nullptr},
        CommandCase{"SourcedScriptGlob", ". @/scripts/o?.sh", -27, "@/scripts/o?.sh"},
        CommandCase{"ProgramGlobAfterSeparator", "ls; @/scripts/ok.s[h]", -27, "@/scripts/ok.s[h]"},
        // Unquoted globs where the sandbox checks a path: ".?" is ".." to the shell.
        CommandCase{"RuleParameterGlob", "cp @/data/.?/.?/.?/etc/passwd @/out/b.txt", -27,
                    "@/data/.?/.?/.?/etc/passwd"},
        CommandCase{"RedirectionTargetGlob", "ls > @/out/.?/x.txt", -27, "@/out/.?/x.txt"},
        // Words before the program that the shell does not run: it runs the word after them.
        CommandCase{"AssignmentBeforeTheProgram", "ls=x rm -rf x", -27, "ls=x rm -rf x"},
        CommandCase{"RedirectionBeforeTheProgram", "<@/scripts/ok.sh rm -rf x", -27, nullptr},
        // A redirection operator ends the shell's first word: the shell runs the word before it,
        // whatever the rest of the line makes of the name once normalised.
        CommandCase{"HereDocumentInTheProgramWord", "touch<<x/.. echo @/out/M", -27,
                    "touch<<x/.."},
        CommandCase{"HereDocumentBeforeTheRuleProgram", "touch<<x/../echo @/out/M", -27,
                    "touch<<x/../echo"},
        CommandCase{"InputBeforeTheRuleProgram", "touch<tmp/.. echo @/out/M", -27,
                    "touch<tmp/.."},
        CommandCase{"BuiltinBeforeAHereDocument", "type<<tvtt//../", -27, "type<<tvtt//../"},
        CommandCase{"SubshellProgram", "(rm x)", -27, "(rm"},
        // The normalised name is not the file the system reaches: "x/../ls" is no PATH search.
        CommandCase{"DotDotBeforeTheRuleProgram", "x/../ls", -27, "x/../ls"},
        CommandCase{"DotComponentInTheProgram", "/bin/./ls", -27, "/bin/./ls"},
        CommandCase{"ControlCharacterInTheProgram", "l\x01s", -27, "l\x01s"},
        // The words past the limit would reach the shell unjudged.
        CommandCase{"WordsPastTheArgumentLimit", WORDS_51.c_str(), -27, "too many arguments"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(CommandCheck, NestingBeyondNineLevelsIsError170) {
    LogMark mark;
    EXPECT_EQ(find_syst_pattern("ls", nullptr, 10), -170);
    EXPECT_TRUE(std::regex_match(std::string(Errmes), std::regex(R"(src/tvlfsq:\d+\.find_syst_pattern)")))
        << Errmes;
    const auto lines = mark.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(message(lines[0]), "Sandbox management - Command level 10 rejected : ls");

    raz_err();
    EXPECT_EQ(find_syst_pattern("ls", nullptr, 9), 0);
}

TEST_F(CommandCheck, NestedRefusalsAreLoggedAtEveryLevel) {
    const std::string command = R() + "/scripts/bad.sh";
    LogMark mark;
    EXPECT_EQ(find_syst_pattern(command.c_str(), nullptr, 0), -27);
    std::vector<std::string> messages;
    for (const std::string& line : mark.lines()) messages.push_back(message(line));
    const std::vector<std::string> tail(messages.end() - 3, messages.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "Sandbox management - Command level 1 rejected : rm -rf x",
                        "Sandbox management - Command level 0 rejected : " + command, RULE_LINE}));
}

TEST_F(CommandCheck, CallerParametersReplaceDollarNumbers) {
    const std::string inside = R() + "/data/a.txt";
    const char* const good[] = {"script", inside.c_str(), nullptr};
    const char* const bad[] = {"script", "/etc/passwd", nullptr};
    const char* const none[] = {"script", nullptr};
    const std::string line = "cp $1 " + R() + "/out/p.txt";
    EXPECT_EQ(find_syst_pattern(line.c_str(), good, 1), 0);
    EXPECT_EQ(find_syst_pattern(line.c_str(), bad, 1), -27);
    raz_err();
    EXPECT_EQ(find_syst_pattern(line.c_str(), none, 1), -27);
    EXPECT_STREQ(Errmes, "$1");
}

TEST_F(CommandCheck, DisabledWhitelistAllowsEverything) {
    IsWhitelistDisabled = true;
    LogMark mark;
    EXPECT_EQ(find_syst_pattern("rm -rf x; echo `id`", nullptr, 0), 0);
    EXPECT_EQ(find_syst_pattern("x", nullptr, 42), 0);
    EXPECT_TRUE(mark.lines().empty());
}

TEST_F(CommandCheck, AdminBypassHoldsOnlyForNamesSetInThisProcess) {
    std::u16string admin = u"ADMIN";
    std::copy(admin.c_str(), admin.c_str() + admin.size() + 1, Vtvlusr);
    setOriginUser(u"Admin");
    EXPECT_EQ(find_syst_pattern("rm -rf x", nullptr, 0), 0);

    // The same names received from a file-server peer.
    EXPECT_EQ(usr_fsq("admin", "admin"), 0);
    UsersFromPeer = true;
    EXPECT_EQ(find_syst_pattern("rm -rf x", nullptr, 0), -27);
}

// The shell runs its keywords and built-ins itself, whatever PATH holds: a harmless script of
// such a name along PATH is refused without a rule, naming the word. Names beside those words in
// byte order (before the first, between two, after the last) are scripts like any other.
struct WordCase {
    const char* label;
    const char* word;
    int expected;
};
void PrintTo(const WordCase& c, std::ostream* os) { *os << c.label; }

class ShellWords : public CommandCheck, public ::testing::WithParamInterface<WordCase> {};

TEST_P(ShellWords, AreJudgedByTheirName) {
    const WordCase& c = GetParam();
    const std::string dir = R() + "/scripts/words";
    write(dir + "/" + c.word, "ls\n");
    fs::permissions(dir + "/" + c.word, fs::perms(0755));
    const std::string old_path = std::getenv("PATH");
    setenv("PATH", (dir + ":" + old_path).c_str(), 1);
    const int st = find_syst_pattern(c.word, nullptr, 0);
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(st, c.expected);
    if (c.expected != 0) {
        EXPECT_STREQ(Errmes, c.word);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Words, ShellWords,
    ::testing::Values(WordCase{"Bang", "!", -27}, WordCase{"Colon", ":", -27},
                      WordCase{"Alias", "alias", -27}, WordCase{"Jobs", "jobs", -27},
                      WordCase{"Time", "time", -27}, WordCase{"Times", "times", -27},
                      WordCase{"Unset", "unset", -27}, WordCase{"While", "while", -27},
                      WordCase{"BeforeTheColon", "0_cc", 0},
                      WordCase{"CapitalBeforeTheLetters", "Echo", 0},
                      WordCase{"AfterAlias", "aliasx", 0}, WordCase{"BetweenTimeAndTimes", "timer", 0},
                      WordCase{"PrefixOfAWord", "tim", 0}, WordCase{"AfterWhile", "whilex", 0}),
    [](const auto& info) { return std::string(info.param.label); });

// A file of the current directory, or one the shell would not run, cannot stand in for the
// program the shell takes from PATH, and is no program of its own.
TEST_F(CommandCheck, ProgramIsJudgedAsTheShellFindsIt) {
    const fs::path old = fs::current_path();
    const std::string dir = R() + "/data/shadow";
    fs::create_directories(dir);
    write(dir + "/rm", "# harmless\n");
    write(dir + "/only_here_cc", "ls\n");
    fs::permissions(dir + "/only_here_cc", fs::perms(0755));
    fs::current_path(dir);
    EXPECT_EQ(find_syst_pattern("rm -rf x", nullptr, 0), -27);
    raz_err();
    EXPECT_EQ(find_syst_pattern("only_here_cc", nullptr, 0), -27);
    EXPECT_STREQ(Errmes, "only_here_cc");
    fs::current_path(old);
}

// The search is the shell's: PATH only, the first executable regular file.
TEST_F(CommandCheck, ResolveFileLooksAlongPathOnly) {
    const fs::path old = fs::current_path();
    const std::string old_path = std::getenv("PATH");
    const std::string here = R() + "/resolve/here";
    const std::string bin = R() + "/resolve/bin";
    const std::string plain = R() + "/resolve/plain";
    write(here + "/prog_cc", "");
    write(plain + "/prog_cc", "");
    write(bin + "/prog_cc", "");
    write(bin + "/other_cc", "");
    for (const std::string& f : {here + "/prog_cc", bin + "/prog_cc", bin + "/other_cc"})
        fs::permissions(f, fs::perms(0755));
    fs::current_path(here);
    setenv("PATH", ("/nonexistent:" + plain + ":" + bin).c_str(), 1);

    std::string found;
    EXPECT_EQ(resolve_file(found, "prog_cc"), 1);
    EXPECT_EQ(found, bin + "/prog_cc");
    EXPECT_EQ(resolve_file(found, "other_cc"), 1);
    EXPECT_EQ(found, bin + "/other_cc");
    found.clear();
    EXPECT_EQ(resolve_file(found, "missing_cc"), 0);
    EXPECT_EQ(found, "");
    unsetenv("PATH");
    EXPECT_EQ(resolve_file(found, "other_cc"), 0);

    setenv("PATH", old_path.c_str(), 1);
    fs::current_path(old);
}

TEST(RejectedLog, LinesAreDatedCutAndFlushed) {
    LogMark mark;
    testing::internal::CaptureStderr();
    bsys_write_fmt("Sandbox management - %s %d", "value", 7);
    bsys_write_fmt("%s", std::string(400, 'z').c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    bsys_write_buf("plain line");
    const auto lines = mark.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(message(lines[0]), "Sandbox management - value 7");
    EXPECT_EQ(message(lines[1]), std::string(255, 'z'));
    EXPECT_EQ(lines[2], "plain line");
    EXPECT_NE(err.find(lines[0] + "\n" + lines[1] + "\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("plain line"), std::string::npos);
}

// The check stands in front of every system command of this process.
TEST_F(CommandCheck, SystemCommandsPassTheCheckFirst) {
    const std::string made = R() + "/out/made";
    const std::string refused = R() + "/data/made";
    EXPECT_EQ(exorsyst(("touch " + made).c_str()), 0);
    EXPECT_TRUE(fs::exists(made));
    EXPECT_EQ(exorsyst(("touch " + refused).c_str()), -27);
    EXPECT_FALSE(fs::exists(refused));

    EXPECT_EQ(tvf_checkorder("", ("touch " + refused).c_str()), -27);
    EXPECT_EQ(tvf_checkorder("", ("touch " + made).c_str()), 0);
    EXPECT_EQ(op_fsq(("touch " + refused + "; ls").c_str(), "r"), -27);
    EXPECT_FALSE(fs::exists(refused));
}

// A system command runs the text the check judged: a script swapped (copy, then rename over it)
// between a harmless version and one the check refuses never runs its refused line.
TEST_F(CommandCheck, SystemCommandRunsTheScriptTextChecked) {
    const std::string run = R() + "/out/run.sh";
    const std::string ran = R() + "/data/ran";
    const std::string good = "#!/bin/sh\necho ok\n";
    const std::string evil = good + "touch " + ran + "\n";
    write(run, good);
    fs::permissions(run, fs::perms(0755));
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapping([&] {
        for (bool harmful = true; !stop; harmful = !harmful) {
            const std::string next = R() + "/out/next.sh";
            write(next, harmful ? evil : good);
            fs::permissions(next, fs::perms(0755));
            fs::rename(next, run);
            ++swaps;
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; i < 2000 && std::chrono::steady_clock::now() < until && !fs::exists(ran); ++i) {
        const int status = exorsyst((run + " > /dev/null").c_str());
        EXPECT_TRUE(status == 0 || status == -27) << status;
        raz_err();
    }
    stop = true;
    swapping.join();
    EXPECT_GT(swaps, 0);
    EXPECT_FALSE(fs::exists(ran));
}

// An executable q that no rule allows, and harmless files named like globs that match it: the
// shell would run q for each of those names, so none of them runs anything.
TEST_F(CommandCheck, ProgramNamedByAGlobRunsNothing) {
    const std::string dir = R() + "/scripts/globbed";
    const std::string ran = R() + "/out/q_ran";
    write(dir + "/q", "id > " + ran + "\n");
    fs::permissions(dir + "/q", fs::perms(0755));
    for (const char* name : {"[q]", "q*", "?"}) write(dir + "/" + name, "");
    for (const char* name : {"q", "[q]", "q*", "?"}) {
        const std::string command = dir + "/" + name;
        LogMark mark;
        EXPECT_EQ(exorsyst(command.c_str()), -27) << name;
        raz_err();
        EXPECT_EQ(op_fsq(command.c_str(), "r"), -27) << name;
        raz_err();
        EXPECT_FALSE(fs::exists(ran)) << name;
        EXPECT_FALSE(mark.lines().empty()) << name;
    }
}

}  // namespace
