// File-server operations run in this process: the open-file table, opening, reading, writing,
// positioning, locking and closing of files and command pipes (fsq_file.cpp), and the operations
// on names: path resolution, existence, information, normalisation, sandbox checks, deletion,
// renaming, copying and moving (fsq_name.cpp).
//
// A designation argument is a canonical path (see foundation/designation.h); ph_fsq turns it into
// the physical path used on disk. Paths are at most 255 characters. The request table of the file
// server reaches these through server/fsq_wire.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/environment.h"
#include "foundation/fsqproto.h"
#include "server/security.h"

// One entry of the open-file table.
struct s_fsq {
    int fs_typ = 0;             // 0 free, 1 file, 2 command pipe
    FILE* fs_ptf = nullptr;
    int fs_idf = -1;            // the stream's descriptor
    char fs_pat[256] = {};      // resolved path or command line
    unsigned char fs_locked = 0;  // a whole-file lock taken at open is held
};

// Open-file table; numbers 1 to 63 are handed out, 0 stands for no entry. These are the file
// numbers of a file-server peer.
inline constexpr int FSQ_FILES = 63;
extern s_fsq Fsqtbl[FSQ_FILES + 2];

// Files the process opens for its own use through the file handle layer (foundation/tvf.h: the
// message catalogue, the engine's files) live in a second table, so that they are never a
// peer's: a peer gets all 63 entries of Fsqtbl and cannot read, move or close the process's own
// files. Their numbers are FSQ_OWN_BASE + 1 to FSQ_OWN_BASE + 63, above any file number a
// request can carry.
inline constexpr int FSQ_OWN_BASE = 1000;
extern s_fsq Fsqown[FSQ_FILES + 1];

// The table an open takes its entry from.
enum class fsq_table { peer, own };

// The entry of an open file number of either table; null when the number names no open file.
s_fsq* fsq_entry(int file);

// The sandbox directory table Secured_path and the switch IsWhitelistDisabled are in
// server/security.h.
extern char Sysdrv[16];                // SYSTEMDRIVE, at most 15 characters

// The sandbox decision for a resolved path and an access mode ("r", "w", "a", "r+" ...), or for a
// system command when mode is null: the path check of server/sandbox.h or the command whitelist of
// server/cmdcheck.h, both of which accept everything while the whitelist is disabled. Returns 1
// allowed, 0 refused.
int sandbox_allows(const char* subject, const char* mode, int level);
// The path check of an operation that then acts on the path: used receives the text the check
// judged (the normalised path; the path unchanged while the whitelist is disabled), which the
// operation must use in place of path. Returns 0, or error 27 with the path when refused.
int sandbox_checked_path(const char* path, const char* mode, int level, std::string& used);

// Records the mapped system error of errno value e with a formatted text; returns the status.
int fsq_system_error(int e, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Drops the cached table description of a key ("@FOLDER.FIL/NAME"). The table access layer
// installs it; while it is null no description is cached in this process, so none is dropped.
using unload_fde_fn = void (*)(const char* key);
extern unload_fde_fn unloadFde;

// Origin user (at most 256 characters) and user (at most 255) of the session, 16-bit texts set by
// usr_fsq. UsersFromPeer is set when they came from a file-server client over the wire: such
// names are kept for traces but must lift no sandbox rule.
extern char16_t VoriginUser[257];
extern char16_t Vtvlusr[256];
extern bool UsersFromPeer;
const char16_t* get_origin_usr();

// Diagnostic records of failed file operations, written when DEBUG_TVLFSQ_ENABLED (open, close)
// or PUBLICCLOUD (information) is set.
namespace tvlfsq::tracing {
// Opens "<function>_<program>_<pid>.tra" in the "!tmp" directory for appending; null when it
// cannot be opened.
FILE* flush_open_file_for_function(const char* function);
// Writes "<local time>: System error:<e> - <text of the errno map>" and returns the engine code
// of e (25 when the map has none).
int flush_system_error_to_zq_error(int e, FILE* stream);
// Writes one line per entry 1 to 63 of the open-file table and the FOPEN_MAX line.
void flush_file_table(FILE* stream);
}  // namespace tvlfsq::tracing

// ---- names (fsq_name.cpp)

// Physical path of a canonical path into out (256 bytes). An unknown volume letter gives an empty
// path. Returns 0, or error 27 when an absolute path fails the read check.
int ph_fsq(const char* canonical, char* out);
// Physical path into out (256 bytes); 1 when the file exists, 0 when not, or the resolution error.
// A non-zero check level asks the sandbox whether the path may be read (error 27 when not), as
// an open at that level does, so that a refused path tells nothing of what exists there.
int pt_fsq(const char* canonical, char* out, int check = 0);
// Writes directory, "/" name, "." extension into out (size bytes, each part cut to fit); a
// relative directory gets a "/" in front, an empty one stands for the root. Returns out.
char* mkchac(char* out, int size, const char* directory, const char* name, const char* extension);
// Index 1 to 15 of the first volume whose root holds folder/.users (answers are remembered by
// probe path); 0 when none.
int selectVolumeNumber(const char* folder);
// Absolute path without "." and ".." components into out (capacity *length in, length written
// out). "$NAME" components take the environment variable's value. Flag bit 1 keeps a path that
// begins with neither "/", "$" nor "." relative. Returns 0, error 27 above the root, error 26 on
// overflow.
int normalized_path(char* out, int* length, const char* input, int flags);
// Normalised physical path into out (256 bytes).
int nr_fsq(const char* canonical, char* out);
// 1 when the sandbox allows the mode on the resolved path, 0 when not.
int ck_fsq(const char* canonical, const char* mode);
// Checks a system command against the command whitelist: 0, or the refusal error.
int cko_fsq(const char* command);
// Checks a command line (find_syst_pattern at level 0) and, allowed, hands `run` the line in its
// form to run: every script the check read named by a sealed copy of the text it judged, open
// while `run` runs. Error 27 with the command when refused, otherwise what `run` answers.
int run_checked_command(const char* command, const command_runner& run);
// Deletion, renaming, copying and moving act on the paths the sandbox checks judged (write for a
// deleted file and a target, read for a source).
int ef_fsq(const char* canonical);
int rn_fsq(const char* from, const char* to);
int cp_fsq(const char* from, const char* to);
int mv_fsq(const char* from, const char* to);
// One information item into *value. A missing file gives 0 for item 0, an error for the others.
int pr_fsq(int item, const char* canonical, int64_t* value, int check);
// Checks that a volume holds the folder (error 73 otherwise) and keeps SYSTEMDRIVE in Sysdrv.
int in_fsq(const char* folder);
// Keeps SYSTEMDRIVE (at most 15 characters) in Sysdrv.
void insdrv();
// Value of an environment variable into out (256 bytes, at most 255 characters, "" when unset).
int ev_fsq(const char* name, char* out);
// The path's last component cut at its first "." into buffer (size bytes); returns its length.
int getFilename(const char* path, char* buffer, int size);

// ---- open files (fsq_file.cpp)

// The opens take their entry from the table named (the peer's unless said otherwise); the other
// operations take a file number of either table.

// Opens a file; check non-zero asks the sandbox for the mode at that level and opens the path the
// check judged. Returns the file number.
int of_fsq(const char* canonical, const char* mode, int check, lock_flag_e lock,
           fsq_table table = fsq_table::peer);
// Opens a file of this machine as a stream of the caller's own, outside the table of open files,
// judged as of_fsq judges it (a refusal is error 27 and leaves the file untouched). 0 with *out
// set, or the error.
int of_stream(const char* canonical, const char* mode, int check, FILE** out);
// Opens a file with open(2) flags (Linux values) and a creation mode; the sandbox check is for
// writing when the flags write, create, truncate or append. Returns the file number.
int os_fsq(const char* canonical, int flags, int creation);
// Opens a pipe to a command after the command whitelist check; the shell runs the line as the
// check judged it, each script it read from a sealed copy of the text checked. Returns the file
// number.
int op_fsq(const char* command, const char* mode, fsq_table table = fsq_table::peer);
// Wraps an open descriptor (closed on failure). Returns the file number.
int od_fsq(const char* name, int fd, const char* mode, fsq_table table = fsq_table::peer);
// Closes; for a pipe the command's exit status (error 25 when it ended by a signal).
int cl_fsq(int file);
// Reads up to count bytes: the count read, 0 at end of file, or the error.
int lb_fsq(int file, int count, char* buffer);
// Reads one byte as lb_fsq does (waiting for it), then up to count - 1 more of those the stream
// has already taken from the file, so that nothing more is asked of the file: the count read, 0
// at end of file, or the error.
int la_fsq(int file, int count, char* buffer);
int eb_fsq(int file, const char* buffer, int count);
// Positions the stream (whence 0 start, 1 current, 2 end).
int dp_fsq(int file, int whence, int offset);
// Current offset; an offset beyond 32 bits is an error (EOVERFLOW).
int ps_fsq(int file, int* position);
int vd_fsq(int file);
// 1 at end of file, else 0.
int ff_fsq(int file);
// Does nothing; 0.
int seek0_fsq(int file);
// Byte-range lock at offset for length bytes: command 0 unlock, 1 lock and wait, 2 try, 3 test.
// 1 done, 0 the range is held elsewhere, or the error. The stream's position is not moved.
int lk_fsq(int file, int command, int offset, int length);
// Takes the whole-file lock of a lock flag (1 write, 2 read; others need none), waiting for it.
// 1 when locked or nothing was asked, 0 when refused.
int acquireFileLock(int file, int lock);
// Releases a whole-file lock taken at open.
void unlockFile(int file);
// Sets close-on-exec on a descriptor; the fcntl result.
int closex(int fd);

// ---- general operations (fsq_file.cpp)

// Time stamp text (milliseconds since 1970 plus the clock offset) into out (128 bytes).
int sy_fsq(char* out);
// The server's protocol version (19) into *version; traces the version proposed.
int version_fsq(int proposed, int* version);
// Stores the origin user and the user, UTF-8 texts, as 16-bit texts. Returns 0.
int usr_fsq(const char* origin, const char* user);
// Process id 0 switches the command whitelist off for the rest of the process when the runtime
// configuration allows the console (error 27 "AllowConsole is false" otherwise); any other id
// gets the signal (SIGHUP for 0) when it is a child of this process or a session the registry
// records (server/registry.h registered_session) under this process's account; error 27 with
// the id as text for any other process. A negative id, which would reach a process group or
// every process, is refused.
int kp_fsq(int pid, int signal);
// Whether a peer may have process pid signalled (by kp_fsq or dbg_attach): 0 for a child of this
// server or a session the registry records under this process's account, else error 27 with the
// id as text.
int peer_may_signal(int pid);
