// System-command check and the rejected-command log.
#include "server/cmdcheck.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "comm/whitelist.h"
#include "foundation/designation.h"
#include "foundation/environment.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "server/sandbox.h"
#include "server/sandbox_open.h"
#include "server/security.h"
#include "values/date.h"

namespace {

using tvl::log::GENERAL;
using tvl::log::SANDBOX;

constexpr const char* RULE_LINE = "Sandbox management ---------------------------------------";
// Longest script line checked, line end excluded.
constexpr size_t SCRIPT_LINE_MAX = 511;
// Largest script the check reads: it judges a script whole or not at all.
constexpr size_t SCRIPT_MAX = 1 << 20;
// Scripts one command line may run (each gets a sealed copy while the command starts).
constexpr size_t SCRIPTS_MAX = 64;
// Descriptors of the copies start here, above those a command line names for itself.
constexpr int COPY_FD_FLOOR = 10;

// ---- reading a command line as the shell will

bool blank(char c) { return c == ' ' || c == '\t'; }

// A word of the shell starts here: the piece is empty or ends with a blank or a redirection.
bool at_word_start(const std::string& piece) {
    return piece.empty() || piece.back() == ' ' || piece.back() == '<' || piece.back() == '>';
}

// A quoted stretch must end its word, so that the argument cutter reads the words as the shell.
bool ends_word(char c) {
    return c == '\0' || blank(c) || c == ';' || c == '&' || c == '|' || c == '\n' || c == '<' ||
           c == '>';
}

// Splits a command line into its simple commands at unquoted ";", "&&", "||", "|", "&" and line
// ends (an "&" right after "<" or ">" belongs to the redirection, as in 2>&1). Unquoted tabs
// become blanks. False, with the pieces left unfinished, for what the check cannot follow:
// command, parameter and process substitutions, backslash escapes, brace and tilde expansions,
// quotes inside words and an unterminated quote. starts: where each piece begins in the line
// (a piece is as long in the line as it is itself).
bool split_commands(const char* line, std::vector<std::string>& pieces, std::vector<size_t>& starts) {
    if (std::strchr(line, '`') != nullptr || std::strstr(line, "$(") != nullptr) return false;
    std::string piece;
    starts.push_back(0);
    char quote = '\0';
    for (const char* p = line; *p != '\0'; ++p) {
        const char c = *p;
        if (quote == '\'') {
            piece += c;
            if (c == '\'') {
                quote = '\0';
                if (!ends_word(p[1])) return false;
            }
            continue;
        }
        if (c == '\\') return false;
        if (c == '$' && p[1] == '{') return false;
        if (quote == '"') {
            piece += c;
            if (c == '"') {
                quote = '\0';
                if (!ends_word(p[1])) return false;
            }
            continue;
        }
        switch (c) {
            case '\'':
            case '"':
                if (!at_word_start(piece)) return false;
                quote = c;
                piece += c;
                break;
            case '#':
                // A comment runs to the line end; the shell reads nothing in it.
                if (at_word_start(piece)) {
                    while (p[1] != '\0' && p[1] != '\n') piece += *p++;
                }
                piece += *p;
                break;
            case '{': return false;
            case '~':
                if (at_word_start(piece) || piece.back() == '=' || piece.back() == ':') return false;
                piece += c;
                break;
            case '(':
                if (!piece.empty() && (piece.back() == '<' || piece.back() == '>')) return false;
                piece += c;
                break;
            case '\t': piece += ' '; break;
            case '&':
                if (!piece.empty() && (piece.back() == '<' || piece.back() == '>')) {
                    piece += c;
                    break;
                }
                [[fallthrough]];
            case '|':
                if (p[1] == c) ++p;
                [[fallthrough]];
            case ';':
            case '\n':
                pieces.push_back(std::move(piece));
                piece.clear();
                starts.push_back(static_cast<size_t>(p + 1 - line));
                break;
            default: piece += c; break;
        }
    }
    if (quote != '\0') return false;
    pieces.push_back(std::move(piece));
    return true;
}

// ---- words the shell changes

// Characters the shell expands, or takes off, in a word. In the word naming the program (or the
// script a "." reads) any of them would make the shell run another file than the one checked.
constexpr const char* EXPANDED_IN_COMMAND_WORD = "*?[]~{}$'\"\\`";
// Characters the shell reads as operators: a redirection inside a word ends the word (the shell
// runs what comes before it), parentheses open a subshell, and the control operators end the
// command.
constexpr const char* SHELL_OPERATORS = "<>()|&;";

// A program word the shell runs exactly as written: nothing in it that the shell expands, takes
// off or reads as an operator, no control character, and no "." or ".." component but a leading
// "./" (the check would judge the file of the normalised path, which is not the file the system
// reaches through the components when one of them is a link, nor the file PATH gives when the
// normalised form loses its slash).
bool plain_program_word(std::string_view word) {
    if (word.empty() || word.find_first_of(EXPANDED_IN_COMMAND_WORD) != std::string_view::npos ||
        word.find_first_of(SHELL_OPERATORS) != std::string_view::npos)
        return false;
    for (const char c : word)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    for (size_t start = 0;;) {
        const size_t slash = word.find('/', start);
        const std::string_view part = word.substr(start, slash - start);
        if (part == ".." || (part == "." && start > 0)) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// Pathname expansion characters. An unquoted word holding one that the sandbox checks (a rule's
// parameter, a redirection target) could name another file once expanded (".?" is ".." to the
// shell, a plain name to the check).
constexpr const char* GLOB = "*?[";

// True when the first word is a redirection ("<", ">", or a descriptor number and one of them)
// or an assignment (NAME=value): the shell runs neither, but the word after it.
bool not_a_program(const char* p) {
    const char* q = p;
    while (*q >= '0' && *q <= '9') ++q;
    if (*q == '<' || *q == '>') return true;
    if (!std::isalpha(static_cast<unsigned char>(*p)) && *p != '_') return false;
    q = p;
    while (std::isalnum(static_cast<unsigned char>(*q)) || *q == '_') ++q;
    return *q == '=';
}

// ---- programs

// Names the shell runs itself whatever file of that name PATH holds: its keywords and built-ins
// (those of the POSIX shell and of the usual larger shells). A file named so proves nothing
// about what runs, so the check judges such a word only by a rule that names it. A constant
// table in byte order, searched by halves, its words held in place (no pointers for the loader
// to relocate): nothing is built or written when the program starts.
constexpr size_t SHELL_WORD_MAX = 9;
constexpr char SHELL_OWN_WORDS[][SHELL_WORD_MAX + 1] = {
    "!", ":", "[", "[[", "]]", "alias", "bg", "bind", "break", "builtin", "caller", "case", "cd",
    "command", "compgen", "complete", "compopt", "continue", "coproc", "declare", "dirs", "disown",
    "do", "done", "echo", "elif", "else", "enable", "esac", "eval", "exec", "exit", "export",
    "false", "fc", "fg", "fi", "for", "function", "getopts", "hash", "help", "history", "if", "in",
    "jobs", "kill", "let", "local", "logout", "mapfile", "newgrp", "popd", "printf", "pushd",
    "pwd", "read", "readarray", "readonly", "return", "select", "set", "shift", "shopt", "source",
    "suspend", "test", "then", "time", "times", "trap", "true", "type", "typeset", "ulimit",
    "umask", "unalias", "unset", "until", "wait", "while"};
constexpr std::string_view word_of(const char (&row)[SHELL_WORD_MAX + 1]) { return row; }
static_assert(std::ranges::adjacent_find(SHELL_OWN_WORDS, std::ranges::greater_equal{}, word_of) ==
              std::ranges::end(SHELL_OWN_WORDS));

bool shell_own_word(std::string_view word) {
    return std::ranges::binary_search(SHELL_OWN_WORDS, word, std::ranges::less{}, word_of);
}

// ---- one simple command

struct cut_command {
    std::string text;             // the normalised form, cut in place
    std::vector<char*> args;      // null-terminated
    std::vector<s_redir> redirections;
    std::vector<bool> judged;     // per argument: replaced by the text the shell gives it
    std::deque<std::string> values;  // the texts judged words were replaced by
    int argc() const { return static_cast<int>(args.size()) - 1; }
    // The argument numbers the program receives, in order: every argument but the redirection
    // targets (the shell takes those away), argument 0 first.
    std::vector<int> program_arguments() const {
        std::vector<int> out;
        for (int a = 0; a < argc(); ++a) {
            bool target = false;
            for (const s_redir& r : redirections) target = target || (a > 0 && r.argument == a);
            if (!target) out.push_back(a);
        }
        return out;
    }
    // Those arguments' texts as the parameters of what the command runs, null-terminated.
    std::vector<const char*> parameters() const {
        std::vector<const char*> out;
        for (int a : program_arguments()) out.push_back(args[static_cast<size_t>(a)]);
        out.push_back(nullptr);
        return out;
    }
};

// The parameter named by a word "$n" (one digit: the shell reads "$10" as "$1" and "0"), null
// when the word is not of that form; *missing is set when it is but the caller has no parameter n.
const char* parameter(const char* arg, const char* const* params, bool* missing) {
    *missing = false;
    if (arg[0] != '$' || arg[1] < '0' || arg[1] > '9' || arg[2] != '\0') return nullptr;
    const long n = arg[1] - '0';
    for (long i = 0; params != nullptr && params[i] != nullptr; ++i)
        if (i == n) return params[i];
    *missing = true;
    return nullptr;
}

int refuse(const char* trace, const char* text) {
    tvl::log::trace(SANDBOX, "%s", trace);
    return err_tvl(27, "%s", text);
}

// Replaces argument i, a word the check judges (a rule's checked parameter, a redirection
// target, an argument handed to a script as its parameter), by the text the shell gives it.
// Inside single quotes the text is literal. A whole word "$n" is the caller's parameter n; left
// unquoted, a value the shell would split into several words or expand as a pattern (or drop,
// when empty) is refused. Any other expansion ("$" anywhere, an unquoted glob) is refused: the
// check cannot know its final text.
int judge_word(cut_command& c, int i, const char* const* params, const char* why) {
    if (c.judged[static_cast<size_t>(i)]) return 0;
    const char* word = c.args[static_cast<size_t>(i)];
    const char quote = word > c.text.data() && (word[-1] == '\'' || word[-1] == '"') ? word[-1] : '\0';
    if (quote == '\'') return 0;
    bool missing = false;
    const char* value = parameter(word, params, &missing);
    if (missing) return refuse("inconsistant parameter configuration", word);
    if (value != nullptr) {
        if (quote == '\0' && (value[0] == '\0' || std::strpbrk(value, " \t\n") != nullptr ||
                              std::strpbrk(value, GLOB) != nullptr))
            return refuse(why, value);
        c.values.emplace_back(value);
        c.args[static_cast<size_t>(i)] = c.values.back().data();
        c.judged[static_cast<size_t>(i)] = true;
        return 0;
    }
    if (std::strchr(word, '$') != nullptr || (quote == '\0' && std::strpbrk(word, GLOB) != nullptr))
        return refuse(why, word);
    return 0;
}

// Step 7: blanks out every unquoted run of "<" and ">" and records the word after it. A
// descriptor number before it (as in 2>&1) may name only standard input, output or error: the
// descriptors above them are the server's (the copies of checked scripts among them).
int find_redirections(std::string& text, std::vector<size_t>& targets, std::vector<char>& modes) {
    char quote = '\0';
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != '\0') {
            if (c == quote) quote = '\0';
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            continue;
        }
        if (c != '<' && c != '>') continue;
        size_t digits = i;
        while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9') --digits;
        if (digits < i && (digits == 0 || text[digits - 1] == ' ') &&
            (i - digits > 1 || text[digits] > '2'))
            return refuse("Redirection rejected by the sandbox", text.substr(digits, i + 1 - digits).c_str());
        // The descriptor number belongs to the redirection: it is no argument of the program.
        if (digits < i && (digits == 0 || text[digits - 1] == ' ')) text[digits] = ' ';
        char mode = 'r';
        size_t j = i;
        for (; j < text.size() && (text[j] == '<' || text[j] == '>'); ++j) {
            if (text[j] == '>') mode = 'w';
            text[j] = ' ';
        }
        // After ">&" or "<&" the shell duplicates a descriptor when the word is one digit or
        // "-"; any other word is a file it opens for output and errors alike. Only standard
        // input, output and error may be duplicated, as above.
        if (j < text.size() && text[j] == '&') {
            size_t end = j + 1;
            while (end < text.size() && text[end] != ' ' && text[end] != '<' && text[end] != '>') ++end;
            const char named = end == j + 2 ? text[j + 1] : '\0';
            if (named != '-' && (named < '0' || named > '2'))
                return refuse("Redirection rejected by the sandbox", text.substr(j, end - j).c_str());
            mode = 'd';
        }
        if (targets.size() == CMD_MAX_REDIRECTIONS)
            return err_tvl(27, "%s", "too many redirections");
        size_t k = j;
        while (k < text.size() && text[k] == ' ') ++k;
        targets.push_back(k);
        modes.push_back(mode);
        i = j - 1;
    }
    return 0;
}

// Steps 7 and 8 on the normalised form; then every redirection target is judged.
int cut(cut_command& c, const char* const* params) {
    std::vector<size_t> targets;
    std::vector<char> modes;
    int rc = find_redirections(c.text, targets, modes);
    if (rc < 0) return rc;
    // One word more than a command may hold is cut, so that a longer command is refused whole:
    // the words past the limit would reach the shell unjudged.
    char* words[CMD_MAX_ARGS + 2] = {};
    const int n = cutcmd2(c.text.data(), words, CMD_MAX_ARGS + 1);
    if (n == 0) {
        bsys_write_fmt("Sandbox management - Error Incorrect command format : %s", c.text.c_str());
        return err_tvl(26, "Incorrect command format");
    }
    if (n > CMD_MAX_ARGS) return err_tvl(27, "%s", "too many arguments");
    c.args.assign(words, words + n);
    c.args.push_back(nullptr);
    c.judged.assign(static_cast<size_t>(n), false);
    // A target is the argument that starts where the word after the redirection starts (after
    // its opening quote when quoted); none when nothing follows.
    for (size_t r = 0; r < targets.size(); ++r) {
        int argument = n;
        for (int a = 0; a < n; ++a) {
            const size_t at = static_cast<size_t>(words[a] - c.text.data());
            if (at == targets[r] || at == targets[r] + 1) argument = a;
        }
        if (argument < n) {
            rc = judge_word(c, argument, params, "Redirection rejected by the sandbox");
            if (rc < 0) return rc;
        }
        c.redirections.push_back({argument, modes[r]});
    }
    tvl::log::trace(SANDBOX, "Order cut arg0 : %s / arg1 : %s", c.args[0],
                    n > 1 ? c.args[1] : "");
    return 0;
}

// Step 9: a spawn rule matched.
int check_rule(cut_command& c, const char* rule_path, int rule_length, const int* rule_params,
               const char* rule_modes, const char* const* params) {
    const char* arg0 = c.args[0];
    const bool anywhere = rule_path == nullptr || rule_length == 0 || std::strcmp(rule_path, "*") == 0;
    // A rule that names a program without its folder does not make a file a peer may have
    // written under that name (in a folder the sandbox lets it write) a program to run.
    if (anywhere && std::strchr(arg0, '/') != nullptr && sandbox_writable(arg0))
        return refuse("Order not found and rejected", arg0);
    if (!anywhere) {
        std::string resolved;
        if (std::strchr(arg0, '/') != nullptr)
            resolved = arg0;
        else if (resolve_file(resolved, arg0) != 1)
            return refuse("Order not found and rejected", arg0);
        tvl::log::trace(SANDBOX, "Result resolved : %s compare to %s", resolved.c_str(), rule_path);
        if (!path_has_prefix(resolved.c_str(), rule_path, rule_length))
            return refuse("order rejected, it doesn't verify the path ", resolved.c_str());
    }

    // A rule numbers the arguments the program receives. An expansion in a word before a checked
    // one may make no word or several, and the program would receive another file in its place:
    // every word up to the last checked one is judged.
    const std::vector<int> received = c.program_arguments();
    int last = 0;
    for (int i = 0; i < SPAWN_MAX_PARAMS && rule_modes != nullptr && rule_modes[i] != '\0'; ++i) {
        if (rule_params[i] == 0) break;
        last = std::max(last, rule_params[i]);
    }
    for (int n = 1; n <= last && n < static_cast<int>(received.size()); ++n) {
        const int rc = judge_word(c, received[static_cast<size_t>(n)], params, "Parameter rejected by the sandbox");
        if (rc < 0) return rc;
    }
    for (int i = 0; i < SPAWN_MAX_PARAMS && rule_modes != nullptr && rule_modes[i] != '\0'; ++i) {
        const int number = rule_params[i];
        if (number == 0) break;
        if (number < 0 || number >= static_cast<int>(received.size()))
            return refuse("inconsistant parameter configuration", arg0);
        const int argument = received[static_cast<size_t>(number)];
        const int rc = judge_word(c, argument, params, "Parameter rejected by the sandbox");
        if (rc < 0) return rc;
        const char* arg = c.args[static_cast<size_t>(argument)];
        tvl::log::trace(SANDBOX, "Checking parameter on sandbox %s", arg);
        if (!check_secured_path(arg, rule_modes[i] == 'w' ? "w" : "r", SANDBOX_LEVEL_ALL))
            return refuse("Parameter rejected by the sandbox", arg);
    }
    tvl::log::trace(SANDBOX, "order pass 2 accepted");
    return pattern_pass3(c.args.data(), c.argc(), c.redirections.data(),
                         static_cast<int>(c.redirections.size()));
}

// The interpreter line of a script: a script the system would hand to another program than a
// shell would run text this check never read as commands.
bool shell_interpreter(const std::string& line) {
    if (line.rfind("#!", 0) != 0) return true;
    std::string_view rest = std::string_view(line).substr(2);
    while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
    const size_t end = rest.find_first_of(" \t");
    const std::string_view program = rest.substr(0, end);
    std::string_view option = end == std::string_view::npos ? "" : rest.substr(end);
    while (!option.empty() && blank(option.front())) option.remove_prefix(1);
    while (!option.empty() && blank(option.back())) option.remove_suffix(1);

    const size_t slash = program.rfind('/');
    if (program.empty() || program[0] != '/') return false;
    const std::string_view base = program.substr(slash + 1);
    if (base != "sh" && base != "bash" && base != "dash" && base != "ksh") return false;
    if (option.empty()) return true;
    if (option.size() < 2 || option[0] != '-') return false;
    return option.substr(1).find_first_not_of("efuvx") == std::string_view::npos;
}

// Closes a descriptor when it goes out of scope.
struct fd_holder {
    int fd = -1;
    ~fd_holder() {
        if (fd >= 0) close(fd);
    }
};

// The whole file, at most SCRIPT_MAX bytes; false when it cannot be read whole.
bool read_whole(int fd, std::string& text) {
    char block[8192];
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (text.size() + static_cast<size_t>(n) > SCRIPT_MAX) return false;
        text.append(block, static_cast<size_t>(n));
    }
}

// A sealed in-memory copy of the text, kept in the command's record; its name for the shell
// ("/proc/self/fd/N": the shell and the script's interpreter open the inherited descriptor).
// Empty when the copy cannot be made.
std::string sealed_copy(const std::string& text, s_checked_command& run) {
    if (run.copies.size() >= SCRIPTS_MAX) return {};
    fd_holder made{memfd_create("checked script", MFD_CLOEXEC | MFD_ALLOW_SEALING)};
    if (made.fd < 0) return {};
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(made.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        done += static_cast<size_t>(n);
    }
    if (fcntl(made.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return {};
    const int fd = fcntl(made.fd, F_DUPFD_CLOEXEC, COPY_FD_FLOOR);
    if (fd < 0) return {};
    run.copies.push_back(fd);
    return "/proc/self/fd/" + std::to_string(fd);
}

int check_line(const char* command, const char* const* params, int level, s_checked_command* run,
               std::string* run_text, const char* const* sourced = nullptr);

// Step 10, a program no rule covers: allowed when it is a readable script of the sandbox whose
// every line is allowed. The script is read once, whole; with a record to run, the text checked
// (each line in the form to run) becomes a sealed copy and *name its name for the shell. sourced:
// the parameters its lines read when the script is sourced by ".", null when it is run.
int check_script(cut_command& c, int level, s_checked_command* run, std::string* name,
                 const char* const* sourced) {
    const char* arg0 = c.args[0];
    tvl::log::trace(SANDBOX, "Order to be resolved : %s", arg0);
    std::string found;
    if (std::strchr(arg0, '/') != nullptr)
        found = arg0;
    else if (resolve_file(found, arg0) != 1)
        return refuse("Order not found and rejected", arg0);
    tvl::log::trace(SANDBOX, "Result resolved : %s", found.c_str());

    // The file read is exactly the one the sandbox judged.
    char path[4096];
    int length = sizeof path;
    const int normal = normalized_path(path, &length, found.c_str(), 0);
    if (normal < 0) return normal;
    fd_holder file;
    std::string content;
    bool read = false;
    if (check_secured_path(path, "r", SANDBOX_LEVEL_ALL) &&
        sandbox_open(path, O_RDONLY, 0, "r", SANDBOX_LEVEL_ALL, &file.fd) == 1) {
        tvl::log::trace(SANDBOX, "Path checked by the sandbox");
        tvl::log::trace(SANDBOX, "opened file %i (%s)", file.fd, path);
        read = read_whole(file.fd, content);
    }
    if (!read) {
        tvl::log::trace(SANDBOX, "Cannot open file %s", path);
        return refuse("Command rejected by the sandbox", path);
    }

    int rc = 0;
    std::string checked;
    const std::vector<const char*> own = c.parameters();
    const char* const* parameters = sourced != nullptr ? sourced : own.data();
    for (size_t start = 0; rc >= 0 && start < content.size();) {
        size_t end = content.find('\n', start);
        const bool ended = end != std::string::npos;
        if (!ended) end = content.size();
        std::string text = content.substr(start, end - start);
        const bool first = start == 0;
        start = end + 1;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        // A longer line, or one holding a zero byte, would be checked in another form than the
        // one the shell reads; an interpreter other than a shell runs text that is no command.
        if (text.size() > SCRIPT_LINE_MAX || text.find('\0') != std::string::npos ||
            (first && !shell_interpreter(text))) {
            rc = refuse("Command rejected by the sandbox", path);
            break;
        }
        std::string line_run = text;
        if (!text.empty()) {
            tvl::log::trace(SANDBOX, "New line read length %llu",
                            static_cast<unsigned long long>(text.size()));
            rc = check_line(text.c_str(), parameters, level + 1, run,
                            run != nullptr ? &line_run : nullptr);
        }
        checked += line_run;
        if (ended) checked += '\n';
    }
    if (rc >= 0) {
        tvl::log::trace(SANDBOX, "File analysed, no pass2 ");
        rc = pattern_pass3(c.args.data(), c.argc(), c.redirections.data(),
                           static_cast<int>(c.redirections.size()));
    }
    if (rc >= 0 && run != nullptr) {
        *name = sealed_copy(checked, *run);
        if (name->empty()) {
            tvl::log::trace(SANDBOX, "Cannot keep a copy of %s: %s", path, std::strerror(errno));
            rc = refuse("Command rejected by the sandbox", path);
        }
    }
    tvl::log::trace(SANDBOX, "close file %i", file.fd);
    return rc;
}

// Steps 4 to 10 for one simple command. With a record to run, *run_text receives the command in
// the form to run (a script named by its sealed copy). sourced: as for check_script.
int check_simple(const std::string& command, const char* const* params, int level,
                 s_checked_command* run, std::string* run_text, const char* const* sourced) {
    if (run_text != nullptr) *run_text = command;
    const char* p = command.c_str();
    while (blank(*p)) ++p;
    if (*p == '\0') {
        tvl::log::trace(SANDBOX, "Empty Order");
        return 0;
    }
    tvl::log::trace(SANDBOX, "Order to execute :%s", p);
    // The check would judge that word as the program, and the shell run another.
    if (not_a_program(p)) return refuse("Order not found and rejected", p);

    // The program: the first word. The file the check reads must be the file the shell runs,
    // so the word must reach the shell unchanged, and be the whole of the shell's first word (a
    // comment is no program).
    const char* rest = p;
    while (*rest != '\0' && !blank(*rest)) ++rest;
    const std::string program(p, rest);
    if (*p != '#' && !plain_program_word(program))
        return refuse("Program name rejected by the sandbox", program.c_str());
    const size_t slash = program.rfind('/');
    const std::string base =
        (slash == std::string::npos ? program : program.substr(slash + 1)) + rest;

    char normal[4096];
    int length = sizeof normal;
    int rc = normalized_path(normal, &length, program.c_str(), 1);
    if (rc < 0) return rc;
    cut_command c;
    c.text = normal;
    c.text += rest;

    const char* rule_path = nullptr;
    int rule_length = 0;
    const int* rule_params = nullptr;
    const char* rule_modes = nullptr;
    const bool matched =
        accept_spawn(base.c_str(), &rule_path, &rule_length, &rule_params, &rule_modes) == 1;
    if (matched) tvl::log::trace(SANDBOX, "Pattern accepted : Go to pass2");

    rc = cut(c, params);
    if (rc < 0) return rc;
    if (matched) return check_rule(c, rule_path, rule_length, rule_params, rule_modes, params);

    if (*p == '#') {
        tvl::log::trace(SANDBOX, "Comment");
        return 0;
    }
    // Only a line of blanks has an empty first word; any other character is a program name to
    // the shell.
    if (c.args[0][0] == '\0') {
        tvl::log::trace(SANDBOX, "Blanks line");
        return 0;
    }
    // The shell runs its own keywords and built-ins whatever file bears their name.
    if (std::strcmp(c.args[0], ".") != 0 && shell_own_word(c.args[0]))
        return refuse("Order not found and rejected", c.args[0]);
    // The arguments become the parameters of what runs next: each is judged.
    for (int a = 1; a < c.argc(); ++a) {
        rc = judge_word(c, a, params, "Parameter rejected by the sandbox");
        if (rc < 0) return rc;
    }
    if (std::strcmp(c.args[0], ".") == 0) {
        tvl::log::trace(SANDBOX, "Call case");
        while (blank(*rest)) ++rest;
        std::string called;
        // The shell expands the words after the dot as the caller's. The file's lines read the
        // caller's "$0", and its other parameters when no word follows the file's name; with
        // words, one shell gives it those words and another the caller's parameters, so that
        // none but "$0" is known.
        std::vector<const char*> sourced;
        if (params != nullptr && params[0] != nullptr) {
            sourced.push_back(params[0]);
            if (c.program_arguments().size() <= 2)
                for (size_t i = 1; params[i] != nullptr; ++i) sourced.push_back(params[i]);
        }
        sourced.push_back(nullptr);
        rc = check_line(rest, params, level + 1, run, run_text != nullptr ? &called : nullptr,
                        sourced.data());
        if (rc >= 0 && run_text != nullptr)
            *run_text = command.substr(0, static_cast<size_t>(rest - command.c_str())) + called;
        return rc;
    }
    std::string copy;
    rc = check_script(c, level, run, &copy, sourced);
    if (rc >= 0 && run_text != nullptr)
        *run_text = command.substr(0, static_cast<size_t>(p - command.c_str())) + copy + rest;
    return rc;
}

int rejected(int level, const char* command, int rc) {
    bsys_write_fmt("Sandbox management - Command level %d rejected : %s", level, command);
    if (level == 0) bsys_write_fmt("%s", RULE_LINE);
    return rc;
}

// The log's path: the installation's temporary directory. It is the installation's audit of
// refusals, so the trace folder a script chooses never moves it.
std::string log_path() {
    char path[4096];
    getTempPath("rejected_system_cmd.log", sizeof path, path);
    return path;
}

}  // namespace

FILE* bsys_open() {
    static FILE* log = nullptr;
    if (log == nullptr) {
        const std::string path = log_path();
        // The directory may be shared: never append to a planted link or another user's file.
        if (!path.empty()) log = tvl::log::open_private_file(path, true);
    }
    return log;
}

void bsys_write_buf(const char* text) {
    if (FILE* log = bsys_open()) {
        std::fprintf(log, "%s\n", text);
        std::fflush(log);
    }
}

void bsys_write_fmt(const char* fmt, ...) {
    s_dtm now{};
    get_curent_datetime(&now);
    char line[DTM_TEXT_SIZE + 3 + 256];
    dtm2str(&now, line);
    std::strcat(line, " - ");
    const size_t at = std::strlen(line);
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line + at, 256, fmt, ap);
    va_end(ap);
    // One message, one line: a line end inside a command cannot forge further log lines.
    for (char* c = line + at; *c != '\0'; ++c)
        if (*c == '\n' || *c == '\r') *c = ' ';
    std::fprintf(stderr, "%s\n", line);
    bsys_write_buf(line);
}

namespace {
const cmdcheck_platform_ops* Cmdcheck_platform = nullptr;
}  // namespace

void set_cmdcheck_platform_ops(const cmdcheck_platform_ops* ops) { Cmdcheck_platform = ops; }

int resolve_file(std::string& path, const char* name) {
    if (Cmdcheck_platform != nullptr && Cmdcheck_platform->resolve_file != nullptr)
        return Cmdcheck_platform->resolve_file(path, name);
    const char* env = std::getenv("PATH");
    if (env == nullptr) {
        tvl::log::trace(SANDBOX, "Path null\n");
        return 0;
    }
    std::string_view rest = env;
    while (true) {
        const size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            tvl::log::trace(GENERAL, "exists(%s):true", candidate.c_str());
            path = candidate;
            return 1;
        }
        if (colon == std::string_view::npos) return 0;
        rest.remove_prefix(colon + 1);
    }
}

int pattern_pass3(char* const* args, int argc, const s_redir* redirections, int count) {
    tvl::log::trace(SANDBOX, "order pass 3");
    for (int i = 0; i < count && i < CMD_MAX_REDIRECTIONS; ++i) {
        const s_redir& r = redirections[i];
        if (r.argument < 0 || r.argument >= argc)
            return refuse("inconsistant parameter configuration", argc > 0 ? args[0] : "");
        const char* target = args[r.argument];
        if (r.mode == 'd' || path_has_prefix(target, "/dev/null", 9)) continue;
        if (!check_secured_path(target, r.mode == 'w' ? "w" : "r", SANDBOX_LEVEL_ALL))
            return refuse("Redirection rejected by the sandbox", target);
    }
    tvl::log::trace(SANDBOX, "order pass 3 accepted");
    return 0;
}

s_checked_command::~s_checked_command() {
    for (int fd : copies) close(fd);
}

void s_checked_command::pass_on() const {
    for (int fd : copies) fcntl(fd, F_SETFD, 0);
}

int find_syst_pattern(const char* command, const char* const* params, int level) {
    return check_line(command, params, level, nullptr, nullptr);
}

int check_command_to_run(const char* command, s_checked_command& run) {
    run.text = command != nullptr ? command : "";
    return check_line(command, nullptr, 0, &run, &run.text);
}

namespace {

int check_line(const char* command, const char* const* params, int level, s_checked_command* run,
               std::string* run_text, const char* const* sourced) {
    if (command == nullptr) command = "";
    // Until a script is found, what runs is the line itself.
    if (run_text != nullptr) *run_text = command;
    if (IsWhitelistDisabled) {
        tvl::log::trace(SANDBOX,
                        "Sandbox management(find_syst_pattern ) - Sandbox disabled "
                        "(IsWhitelistDisabled)");
        return 0;
    }
    if (is_admin()) {
        tvl::log::trace(SANDBOX, "Sandbox management(find_syst_pattern ) - Sandbox disabled (is_admin)");
        return 0;
    }
    if (level > CMD_MAX_LEVEL) {
        tvl::log::trace(SANDBOX, "Check failed stack overflow");
        return rejected(level, command,
                        err_tvl(170, "%s:%d.%s", "src/tvlfsq", __LINE__, "find_syst_pattern"));
    }
    if (level == 0) {
        tvl::log::trace(SANDBOX, "%s", std::string(49, '-').c_str());
        tvl::log::trace(SANDBOX, "Checking %s, level %d", command, level);
    }
    if (*command == '\0') {
        tvl::log::trace(SANDBOX, "Empty Order");
        return 0;
    }

    std::vector<std::string> pieces;
    std::vector<size_t> starts;
    if (!split_commands(command, pieces, starts))
        return rejected(level, command, refuse("Command form rejected by the sandbox", command));
    // The line to run: the line, each piece in its form to run.
    std::string whole;
    size_t done = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::string piece_run;
        const int rc = check_simple(pieces[i], params, level, run,
                                    run_text != nullptr ? &piece_run : nullptr, sourced);
        if (rc < 0) return rejected(level, command, rc);
        if (run_text == nullptr) continue;
        whole.append(command + done, starts[i] - done);
        whole += piece_run;
        done = starts[i] + pieces[i].size();
    }
    if (run_text != nullptr) *run_text = whole + (command + done);
    return 0;
}

}  // namespace
