// System-command check and the rejected-command log.
#include "server/cmdcheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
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
// quotes inside words and an unterminated quote.
bool split_commands(const char* line, std::vector<std::string>& pieces) {
    if (std::strchr(line, '`') != nullptr || std::strstr(line, "$(") != nullptr) return false;
    std::string piece;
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
// Pathname expansion characters. An unquoted word holding one that the sandbox checks (a rule's
// parameter, a redirection target) could name another file once expanded (".?" is ".." to the
// shell, a plain name to the check).
constexpr const char* GLOB = "*?[";

// Whether the word cut at `word` inside `text` was quoted as a whole.
bool quoted_word(const std::string& text, const char* word) {
    return word > text.data() && (word[-1] == '\'' || word[-1] == '"');
}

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

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string current_dir() {
    char cwd[512];
    return findCurrentDir(cwd, sizeof cwd);
}

// The file the shell runs for a name without a slash: the first executable regular file along
// PATH, an empty entry standing for the current directory.
bool shell_lookup(std::string& out, const char* name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string_view rest = path;
    while (true) {
        const size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + name;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            out = candidate;
            return true;
        }
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// resolve_file, refused when the shell would run another file than the one found (a file of the
// current directory, or one that is not executable, shadowing the program the shell takes).
bool locate_program(std::string& out, const char* name) {
    if (resolve_file(out, name) != 1) return false;
    std::string run;
    if (shell_lookup(run, name) && !same_file(run, out)) {
        tvl::log::trace(SANDBOX, "Order resolved as %s, run as %s", out.c_str(), run.c_str());
        return false;
    }
    return true;
}

// ---- one simple command

struct cut_command {
    std::string text;             // the normalised form, cut in place
    std::vector<char*> args;      // null-terminated
    std::vector<s_redir> redirections;
    int argc() const { return static_cast<int>(args.size()) - 1; }
};

// The parameter named by an argument "$n", null when the argument is not of that form; *missing
// is set when it is but the caller has no parameter n.
const char* parameter(const char* arg, const char* const* params, bool* missing) {
    *missing = false;
    if (arg[0] != '$' || arg[1] == '\0') return nullptr;
    for (const char* d = arg + 1; *d != '\0'; ++d)
        if (*d < '0' || *d > '9') return nullptr;
    const long n = std::strtol(arg + 1, nullptr, 10);
    for (long i = 0; params != nullptr && params[i] != nullptr; ++i)
        if (i == n) return params[i];
    *missing = true;
    return nullptr;
}

int refuse(const char* trace, const char* text) {
    tvl::log::trace(SANDBOX, "%s", trace);
    return err_tvl(27, "%s", text);
}

// Step 7: blanks out every unquoted run of "<" and ">" and records the word after it.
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
        char mode = 'r';
        size_t j = i;
        for (; j < text.size() && (text[j] == '<' || text[j] == '>'); ++j) {
            if (text[j] == '>') mode = 'w';
            text[j] = ' ';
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

int refuse(const char* trace, const char* text);

// Steps 7 and 8 on the normalised form.
int cut(cut_command& c) {
    std::vector<size_t> targets;
    std::vector<char> modes;
    int rc = find_redirections(c.text, targets, modes);
    if (rc < 0) return rc;
    char* words[CMD_MAX_ARGS + 1] = {};
    const int n = cutcmd2(c.text.data(), words, CMD_MAX_ARGS);
    if (n == 0) {
        bsys_write_fmt("Sandbox management - Error Incorrect command format : %s", c.text.c_str());
        return err_tvl(26, "Incorrect command format");
    }
    c.args.assign(words, words + n);
    c.args.push_back(nullptr);
    // A target is the argument that starts where the word after the redirection starts (after
    // its opening quote when quoted); none when nothing follows.
    for (size_t r = 0; r < targets.size(); ++r) {
        int argument = n;
        for (int a = 0; a < n; ++a) {
            const size_t at = static_cast<size_t>(words[a] - c.text.data());
            if (at == targets[r] || at == targets[r] + 1) argument = a;
        }
        if (argument < n && !quoted_word(c.text, words[argument]) &&
            std::strpbrk(words[argument], GLOB) != nullptr)
            return refuse("Redirection rejected by the sandbox", words[argument]);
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
    if (!anywhere) {
        std::string resolved;
        if (std::strchr(arg0, '/') != nullptr)
            resolved = arg0;
        else if (!locate_program(resolved, arg0))
            return refuse("Order not found and rejected", arg0);
        tvl::log::trace(SANDBOX, "Result resolved : %s compare to %s", resolved.c_str(), rule_path);
        if (!path_has_prefix(resolved.c_str(), rule_path, rule_length))
            return refuse("order rejected, it doesn't verify the path ", resolved.c_str());
    }

    for (int i = 0; i < SPAWN_MAX_PARAMS && rule_modes != nullptr && rule_modes[i] != '\0'; ++i) {
        const int number = rule_params[i];
        if (number == 0) break;
        if (number < 0 || number >= c.argc())
            return refuse("inconsistant parameter configuration", arg0);
        const char* arg = c.args[static_cast<size_t>(number)];
        const bool quoted = quoted_word(c.text, arg);
        bool missing = false;
        if (const char* value = parameter(arg, params, &missing)) arg = value;
        if (missing) return refuse("inconsistant parameter configuration", arg);
        if (!quoted && std::strpbrk(arg, GLOB) != nullptr)
            return refuse("Parameter rejected by the sandbox", arg);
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

// Step 10, a program no rule covers: allowed when it is a readable script of the sandbox whose
// every line is allowed.
int check_script(cut_command& c, int level) {
    const char* arg0 = c.args[0];
    tvl::log::trace(SANDBOX, "Order to be resolved : %s", arg0);
    std::string found;
    if (std::strchr(arg0, '/') != nullptr)
        found = arg0;
    else if (!locate_program(found, arg0))
        return refuse("Order not found and rejected", arg0);
    tvl::log::trace(SANDBOX, "Result resolved : %s", found.c_str());

    // The file read is exactly the one the sandbox judged.
    char path[4096];
    int length = sizeof path;
    const int normal = normalized_path(path, &length, found.c_str(), 0);
    if (normal < 0) return normal;
    std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, fclose);
    int fd = -1;
    if (check_secured_path(path, "r", SANDBOX_LEVEL_ALL) &&
        sandbox_open(path, O_RDONLY, 0, "r", SANDBOX_LEVEL_ALL, &fd) == 1) {
        tvl::log::trace(SANDBOX, "Path checked by the sandbox");
        file.reset(fdopen(fd, "r"));
        if (file == nullptr) close(fd);
    }
    if (file == nullptr) {
        tvl::log::trace(SANDBOX, "Cannot open file %s", path);
        return refuse("Command rejected by the sandbox", path);
    }
    tvl::log::trace(SANDBOX, "opened file %i (%s)", fd, path);

    int rc = 0;
    char* line = nullptr;
    size_t room = 0;
    bool first = true;
    for (ssize_t n; rc >= 0 && (n = getline(&line, &room, file.get())) >= 0; first = false) {
        std::string text(line, static_cast<size_t>(n));
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
        // A longer line, or one holding a zero byte, would be checked in another form than the
        // one the shell reads; an interpreter other than a shell runs text that is no command.
        if (text.size() > SCRIPT_LINE_MAX || text.find('\0') != std::string::npos ||
            (first && !shell_interpreter(text))) {
            rc = refuse("Command rejected by the sandbox", path);
            break;
        }
        if (text.empty()) continue;
        tvl::log::trace(SANDBOX, "New line read length %llu",
                        static_cast<unsigned long long>(text.size()));
        rc = find_syst_pattern(text.c_str(), c.args.data(), level + 1);
    }
    std::free(line);
    if (rc >= 0) {
        tvl::log::trace(SANDBOX, "File analysed, no pass2 ");
        rc = pattern_pass3(c.args.data(), c.argc(), c.redirections.data(),
                           static_cast<int>(c.redirections.size()));
    }
    tvl::log::trace(SANDBOX, "close file %i", fd);
    return rc;
}

// Steps 4 to 10 for one simple command.
int check_simple(const std::string& command, const char* const* params, int level) {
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
    // so the word must reach the shell unchanged (a comment is no program).
    const char* rest = p;
    while (*rest != '\0' && !blank(*rest)) ++rest;
    const std::string program(p, rest);
    if (*p != '#' && program.find_first_of(EXPANDED_IN_COMMAND_WORD) != std::string::npos)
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

    rc = cut(c);
    if (rc < 0) return rc;
    if (matched) return check_rule(c, rule_path, rule_length, rule_params, rule_modes, params);

    if (*p == '#') {
        tvl::log::trace(SANDBOX, "Comment");
        return 0;
    }
    if (std::strcmp(c.args[0], ".") == 0) {
        tvl::log::trace(SANDBOX, "Call case");
        while (blank(*rest)) ++rest;
        return find_syst_pattern(rest, c.args.data() + 1, level + 1);
    }
    if (*skspaces(c.args[0]) == '\0') {
        tvl::log::trace(SANDBOX, "Blanks line");
        return 0;
    }
    return check_script(c, level);
}

int rejected(int level, const char* command, int rc) {
    bsys_write_fmt("Sandbox management - Command level %d rejected : %s", level, command);
    if (level == 0) bsys_write_fmt("%s", RULE_LINE);
    return rc;
}

// The log's path: the log directory ("!name" under the installation root, or absolute) when one
// is set, else the installation's temporary directory.
std::string log_path() {
    const std::string& dir = tvl::log::_directory;
    if (dir.empty()) {
        char path[4096];
        getTempPath("rejected_system_cmd.log", sizeof path, path);
        return path;
    }
    if (dir[0] == '/') return dir + "/rejected_system_cmd.log";
    const char* root = std::getenv("TVLDIR");
    if (dir[0] != '!' || root == nullptr) return {};
    return std::string(root) + "/" + dir.substr(1) + "/rejected_system_cmd.log";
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

int resolve_file(std::string& path, const char* name) {
    std::string candidate = current_dir() + "/" + name;
    if (exists(candidate)) {
        tvl::log::trace(GENERAL, "exists(%s):true", candidate.c_str());
        path = candidate;
        return 1;
    }
    const char* env = std::getenv("PATH");
    if (env == nullptr) {
        tvl::log::trace(SANDBOX, "Path null\n");
        return 0;
    }
    std::string_view rest = env;
    while (true) {
        const size_t colon = rest.find(':');
        candidate = std::string(rest.substr(0, colon)) + "/" + name;
        if (exists(candidate)) {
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
        if (path_has_prefix(target, "/dev/null", 9) || std::strncmp(target, "&1", 2) == 0) continue;
        if (!check_secured_path(target, r.mode == 'w' ? "w" : "r", SANDBOX_LEVEL_ALL))
            return refuse("Redirection rejected by the sandbox", target);
    }
    tvl::log::trace(SANDBOX, "order pass 3 accepted");
    return 0;
}

int find_syst_pattern(const char* command, const char* const* params, int level) {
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
    if (command == nullptr) command = "";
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
    if (!split_commands(command, pieces))
        return rejected(level, command, refuse("Command form rejected by the sandbox", command));
    for (const std::string& piece : pieces) {
        const int rc = check_simple(piece, params, level);
        if (rc < 0) return rejected(level, command, rc);
    }
    return 0;
}
