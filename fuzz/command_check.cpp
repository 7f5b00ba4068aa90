// The command whitelist check, with a property: a command line it accepts names, word for word,
// the files /bin/sh would run. The line is read here the way the shell reads it (quotes,
// escapes, comments, control and redirection operators, assignments before the command word);
// then for each simple command:
//   - no command or process substitution anywhere, which would run files no word names;
//   - its command word (and for ".", the file it reads) holds nothing the shell expands or
//     unquotes: no glob characters, "~" in front, braces, "$", quotes, backslashes or backquotes;
//   - the check also accepts the command alone, from its command word on, so the file the shell
//     runs is one the check judged;
//   - no word the check judges holds an expansion outside single quotes ("$", a backquote, and
//     unquoted a glob character or a leading "~"): the redirection targets, the arguments
//     the rules of fuzz/support.cpp check ("cp" 1 and 2, "touch" 1, "mv" 2) and those before
//     them (an expansion there could make no word or several, moving the checked one), and
//     every argument of a command no rule covers (a script or "."), which become the
//     parameters of its lines;
//   - the command word is no shell keyword or built-in that no rule names.
// Parentheses are read as part of a word, as the check reads them: for the shell they open a
// subshell, whose command the check could only accept under a file name holding the parenthesis,
// or make a syntax error that runs nothing.
// The input up to a zero byte is the line; the installation is that of fuzz/support.h.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/fsq.h"
#include "support.h"

namespace {

enum class kind { word, control, redirection };

struct token {
    kind k;
    size_t begin;
    size_t end;
    bool substitution = false;  // a word holding "$(" or a backquote outside single quotes
};

bool blank(char c) { return c == ' ' || c == '\t'; }
bool control(char c) { return c == '\n' || c == ';' || c == '&' || c == '|'; }

std::vector<token> read_line(const std::string& line) {
    std::vector<token> out;
    const size_t n = line.size();
    for (size_t i = 0; i < n;) {
        const char c = line[i];
        if (blank(c)) {
            ++i;
        } else if (c == '#') {
            while (i < n && line[i] != '\n') ++i;
        } else if (control(c)) {
            const size_t len = c != '\n' && i + 1 < n && line[i + 1] == c ? 2 : 1;
            out.push_back({kind::control, i, i + len});
            i += len;
        } else if (c == '<' || c == '>') {
            // < > << >> <& >& <> >| and <<-
            size_t j = i + 1;
            if (j < n && std::strchr("<>&|", line[j]) != nullptr) ++j;
            if (line.compare(i, 2, "<<") == 0 && j < n && line[j] == '-') ++j;
            out.push_back({kind::redirection, i, j});
            i = j;
        } else {
            token t{kind::word, i, i};
            for (char quote = '\0'; i < n; ++i) {
                const char d = line[i];
                if (quote == '\'') {
                    if (d == '\'') quote = '\0';
                    continue;
                }
                if (d == '\\') {
                    ++i;
                    continue;
                }
                if (d == '`' || (d == '$' && i + 1 < n && line[i + 1] == '(')) t.substitution = true;
                if (quote == '"') {
                    if (d == '"') quote = '\0';
                    continue;
                }
                if (d == '\'' || d == '"') {
                    quote = d;
                    continue;
                }
                if (blank(d) || control(d) || d == '<' || d == '>') break;
            }
            t.end = std::min(i, n);
            out.push_back(t);
        }
    }
    return out;
}

bool digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

bool assignment(const std::string& s) {
    const size_t eq = s.find('=');
    if (eq == 0 || eq == std::string::npos) return false;
    if (std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (size_t i = 0; i < eq; ++i)
        if (!std::isalnum(static_cast<unsigned char>(s[i])) && s[i] != '_') return false;
    return true;
}

// A word the shell takes as it is written.
bool literal(const std::string& w) {
    return w.find_first_of("*?[{}$'\"\\`") == std::string::npos && w[0] != '~';
}

// Whether the shell would change the word: "$" or a backquote outside single quotes, a
// backslash, or outside any quotes a glob character or a leading "~".
bool expands(const std::string& w) {
    if (!w.empty() && w[0] == '~') return true;
    char quote = '\0';
    for (char d : w) {
        if (quote == '\'') {
            if (d == '\'') quote = '\0';
            continue;
        }
        if (d == '$' || d == '`' || d == '\\') return true;
        if (quote == '"') {
            if (d == '"') quote = '\0';
            continue;
        }
        if (d == '\'' || d == '"') {
            quote = d;
            continue;
        }
        if (std::strchr("*?[", d) != nullptr) return true;
    }
    return false;
}

// The last argument the rules of the fuzz installation check, by program name (0 for none);
// -1 when every argument is judged (no rule covers the program).
int last_checked_argument(const std::string& program) {
    if (program.rfind("ls", 0) == 0 || program == "echo" || program == "cat") return 0;
    if (program == "cp" || program == "mv") return 2;
    if (program == "touch") return 1;
    return -1;
}

// Words the shell runs itself, whatever file bears the name.
bool shell_word(const std::string& w) {
    static const char* const words[] = {"!", "exec", "eval", "command", "builtin", "if", "while",
                                        "for", "case", "export", "set", "trap", "cd", "read",
                                        "source", "alias", "unset", "kill", "type", "hash"};
    for (const char* x : words)
        if (w == x) return true;
    return false;
}

[[noreturn]] void violated(const char* what, const std::string& line, const std::string& word) {
    std::fprintf(stderr, "command property: %s\n  line: %s\n  word: %s\n", what, line.c_str(),
                 word.c_str());
    std::abort();
}

// The properties for the simple command of tokens [first, last) of the line.
void check_command(const std::string& line, const std::vector<token>& t, size_t first,
                   size_t last) {
    const auto text = [&](const token& x) { return line.substr(x.begin, x.end - x.begin); };
    for (size_t k = first; k < last; ++k)
        if (t[k].substitution) violated("a substitution runs files no word names", line, text(t[k]));
    size_t k = first;
    for (; k < last; ++k) {
        if (t[k].k == kind::redirection) {
            if (k + 1 < last && t[k + 1].k == kind::word) ++k;  // its target
            continue;
        }
        const std::string w = text(t[k]);
        const bool io_number = digits(w) && k + 1 < last && t[k + 1].k == kind::redirection &&
                               t[k + 1].begin == t[k].end;
        if (!io_number && !assignment(w)) break;
    }
    if (k == last) return;  // no command word: nothing runs
    const std::string program = text(t[k]);
    if (!literal(program)) violated("the command word is expanded by the shell", line, program);
    if (shell_word(program)) violated("a shell built-in no rule names is accepted", line, program);

    // The words the check judges.
    const std::string base = program.substr(program.rfind('/') == std::string::npos ? 0 : program.rfind('/') + 1);
    const int checked = last_checked_argument(base);
    int argument = 0;
    for (size_t j = k + 1; j < last; ++j) {
        if (t[j].k == kind::redirection) {
            if (j + 1 < last && t[j + 1].k == kind::word) {
                ++j;
                if (expands(text(t[j])))
                    violated("a redirection target holds an expansion", line, text(t[j]));
            }
            continue;
        }
        if (t[j].k != kind::word) continue;
        const std::string w = text(t[j]);
        if (digits(w) && j + 1 < last && t[j + 1].k == kind::redirection && t[j + 1].begin == t[j].end)
            continue;  // a descriptor number
        ++argument;
        const bool judged = checked < 0 || argument <= checked;
        if (judged && expands(w)) violated("a judged argument holds an expansion", line, w);
    }
    if (program == "." && k + 1 < last && t[k + 1].k == kind::word && !literal(text(t[k + 1])))
        violated("the file read by \".\" is expanded by the shell", line, text(t[k + 1]));
    const size_t end = last < t.size() ? t[last].begin : line.size();
    const std::string alone = line.substr(t[k].begin, end - t[k].begin);
    if (cko_fsq(alone.c_str()) != 0)
        violated("the command alone is refused", line, alone);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start();
    tvlfuzz::next_input();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string line = input.substr(0, input.find('\0'));
    if (cko_fsq(line.c_str()) != 0) return 0;

    const std::vector<token> t = read_line(line);
    // A redirection without its target is a syntax error: the shell runs nothing from the line
    // holding it on.
    size_t runs = t.size();
    for (size_t k = 0; k < t.size() && runs == t.size(); ++k) {
        if (t[k].k != kind::redirection || (k + 1 < t.size() && t[k + 1].k == kind::word)) continue;
        runs = k;
        while (runs > 0 && !(t[runs - 1].k == kind::control && line[t[runs - 1].begin] == '\n'))
            --runs;
    }
    size_t first = 0;
    for (size_t k = 0; k <= runs; ++k) {
        if (k < runs && t[k].k != kind::control) continue;
        check_command(line, t, first, k);
        first = k + 1;
    }
    return 0;
}
