// Sandbox path checks: whether a path may be used for an access mode under the directory entries of
// the runtime configuration (server/security.h), the path normaliser the checks use, and the
// identities that lift the command check (server/cmdcheck.h).
#pragma once

#include <string>

// Check levels: 0 no check (callers skip the call), 1 every directory entry counts, 2 only the
// entries whose secured flag is set; other values behave as 1.
inline constexpr int SANDBOX_LEVEL_ALL = 1;
inline constexpr int SANDBOX_LEVEL_SECURED = 2;

// 1 when the mode ("r", "w", "a", "r+" ...) is allowed on the path, 0 when refused. A refusal is
// written to the rejected-command log and leaves the error state clear: callers turn it into
// error 27 with the path as text. The path is judged in its normalised form, and again as the
// system resolves its links, so that a link never leads out of the sandbox. Operations that then
// open the path do it through server/sandbox_open.h, which leaves no window between the check
// and the open.
int check_secured_path(const char* path, const char* mode, int level);
// The same check, handing back in checked the text it judged: the normalised path, or the path
// unchanged when the whitelist is disabled. An operation allowed by the check must act on exactly
// that text, so that what is opened is what was judged.
int check_secured_path(const char* path, const char* mode, int level, std::string& checked);

// The same check for a path the system gave (the path of an open directory and a name): judged
// only as the system resolves it, against the entries' directories resolved the same way, and
// taken as it stands ("$NAME" is a plain name here).
int check_resolved_path(const char* path, const char* mode, int level);
// Whether the sandbox lets a peer write the path, as named or as its links resolve (so that a
// file there may be one a peer made); true too for a path that cannot be normalised. Writes no
// log line.
bool sandbox_writable(const char* path);

// Links followed in one path before it counts as a loop, as the system counts them.
inline constexpr int SANDBOX_LINKS_MAX = 40;

// 1 when renaming, moving or deleting the normalised path leaves every directory entry where it
// is: no entry's directory is the path or lies beneath it (links before its last component taken
// as the system takes them). 0 otherwise, written to the rejected-command log like a refused
// path. Always 1 while the whitelist is disabled.
int check_keeps_roots(const char* path);

// The absolute path as the system resolves it into resolved: each symbolic link among its
// components replaced by its target, then "." and ".." taken as the system takes them; from the
// first component that does not exist on, the rest is kept as written. False when links loop.
bool resolve_links(const std::string& path, std::string& resolved);

// Absolute path without "." and ".." components into out (capacity *length in, length written
// out). "$NAME" up to the next slash takes the environment variable's value (nothing when unset).
// ".." counts only as a whole component. Flag bit 1 keeps a path that begins with neither "/",
// "$" nor "." relative (program names). Returns 0, error 27 (input as text) when a ".." climbs
// above the start or onto a drive, error 26 "Path buffer overflow".
int normalized_path(char* out, int* length, const char* input, int flags);

// True when path begins with the first length characters of prefix at a component boundary: the
// prefix ends with "/", or the path ends or goes on with "/" right after it.
bool path_has_prefix(const char* path, const char* prefix, int length);

// 1 when the origin user and the user are both "admin" in any letter case and were set in this
// process; names received from a file-server peer never count.
int is_admin();
// Stores the lower-case form of a 16-bit name as the origin user (at most 256 units).
void setOriginUser(const char16_t* user);
// The secured-environment switch.
int isSecuredEnv();
// Switches the path and command checks off for the rest of the process.
void disableWhitelist();
// The current directory into buffer (size bytes; empty when it cannot be read). Returns buffer.
char* findCurrentDir(char* buffer, int size);
