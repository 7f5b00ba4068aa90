// System-command check: whether the sandbox lets a command line run, by the spawn rules of the
// command whitelist (comm/whitelist.h) and the path checks (server/sandbox.h), and the
// rejected-command log "rejected_system_cmd.log" where every refusal is written, dated.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Arguments and redirections one command may hold.
inline constexpr int CMD_MAX_ARGS = 50;
inline constexpr int CMD_MAX_REDIRECTIONS = 50;
// Deepest script nesting checked; one more fails with error 170.
inline constexpr int CMD_MAX_LEVEL = 9;

// One redirection of a command: the argument number of its target and its mode ('w' for ">" and
// ">>", 'r' for "<", 'd' for a descriptor duplicated, as ">&1" or "<&-").
struct s_redir {
    int argument;
    char mode;
};

// Decides whether a command line may run. params: the caller's arguments ($1 ... in the line),
// a null-terminated list, or null; level: 0 for the command itself, one more per script line read
// on its behalf. Returns 0 allowed, or minus the error: 27 refused (text: the program, path,
// parameter or redirection target), 26 incorrect command format, 170 nesting deeper than 9.
// While the whitelist is on, a line is checked command by command (split at unquoted ";", "&&",
// "||", "|", "&" and newlines), and substitutions and expansions the check cannot follow are
// refused: so is a program word that is not plainly one to the shell, holding a character it
// would expand or take off (glob characters, "~", braces, "$", quotes, backslashes), one it reads
// as an operator (a redirection there ends the word: "touch<<x/.." runs touch), a control
// character, or a "." or ".." component but a leading "./"; and in a word the check judges (a rule's
// checked parameter, a redirection target, an argument handed to a script) any "$" other than a
// whole word "$n" and any unquoted glob character, so that the file checked is the file the shell
// uses; single-quoted text is literal. A shell keyword or built-in is allowed only by a rule. A
// simple command of more than CMD_MAX_ARGS words is refused (27 "too many arguments").
int find_syst_pattern(const char* command, const char* const* params, int level);

// A command line the check allowed, in the form to run: every script the check read is named in
// it by a sealed in-memory copy of the text it judged ("/proc/self/fd/N", a descriptor of this
// process), so that a file changed or swapped after the check is never what runs. The copies are
// closed with the record.
struct s_checked_command {
    std::string text;
    std::vector<int> copies;
    s_checked_command() = default;
    s_checked_command(const s_checked_command&) = delete;
    s_checked_command& operator=(const s_checked_command&) = delete;
    ~s_checked_command();
    // Lets the copies pass to the program started next (they are close-on-exec until then).
    void pass_on() const;
};

// find_syst_pattern at level 0 for a command about to run, and in run.text the line to run in its
// place (the line itself when no script was read, or when the check is off). A script the check
// cannot read whole (above 1 MiB) is refused.
int check_command_to_run(const char* command, s_checked_command& run);

// Checks the redirection targets of a cut command. 0, or error 27 with the target (or with
// argument 0 when a target is missing).
int pattern_pass3(char* const* args, int argc, const s_redir* redirections, int count);

// Finds a program by name as the shell does: the first executable regular file along PATH (an
// empty entry stands for the current directory). 1 found (path written), 0 not found.
// A platform that finds programs its own way installs its search at start-up (null: the one
// above); it never takes a program from the current directory either.
int resolve_file(std::string& path, const char* name);
struct cmdcheck_platform_ops {
    int (*resolve_file)(std::string& path, const char* name);
};
void set_cmdcheck_platform_ops(const cmdcheck_platform_ops* ops);

// Writes "<date time> - <message>" on standard error and appends it to the rejected-command log.
void bsys_write_fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Appends the text and a line end to the rejected-command log.
void bsys_write_buf(const char* text);
// Opens the log once (append mode) in the installation's temporary directory, wherever the trace
// log is. Returns the file, null when it cannot be opened.
std::FILE* bsys_open();
