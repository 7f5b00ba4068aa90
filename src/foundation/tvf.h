// Engine file handles: small numbers 1 to M_file, each owning a 4096-byte buffer for read-ahead and
// pending writes, belonging to a memory group and closed when that group is freed. A designation
// without a host runs the file-server operations in this process; one with a host sends them to
// the file server of that host over a file-server channel. Both are reached through the
// operations the server layer registers (foundation/fsqops.h).
//
// A free handle keeps a descriptor open on the null device, so that the process always holds as
// many descriptors in reserve as it has free handles.
#pragma once

#include <cstdint>

#include "foundation/designation.h"
#include "foundation/fileops.h"
#include "foundation/fsqproto.h"

inline constexpr int TVF_HANDLES = 64;    // room in the table (record 0 is never a file)
inline constexpr int TVF_MAX_USABLE = 16;  // at most this many are handed out
inline constexpr int TVF_BUFFER = 4096;

// One handle.
struct s_tvf {
    int connection = 0;      // channel of the remote file server, 0 for a local file
    int file = 0;            // file-server file number; while free, the reserved null descriptor
    uint32_t group = 0;      // owning memory group, 0 when free
    s_chf chf;               // designation; its canonical path names the handle
    uint8_t unlink = 0;      // delete the file at close
    char buffer[TVF_BUFFER] = {};
    int position = 0;        // next buffer byte to deliver
    int pending = 0;         // buffered bytes not yet written
    int fill = 0;            // valid read-ahead bytes
    uint8_t next = 0;        // next handle of the same group, 0 at the end
    uint8_t previous = 0;    // previous handle of the same group, 0 for the first
    long time = 0;           // processor time spent in reads and writes (clock units)
};

// Record 0 holds the default file-server connection of the current application.
extern s_tvf Tvf[TVF_HANDLES + 1];
extern int M_file;        // usable handles, 0 to 16
extern int U_file;        // handles in use
extern char Nulfic[256];  // the null device

// ---- set-up and allocation

// Sets Nulfic. Returns 0.
int ini_nul();
// Sets the number of usable handles (at most 16). Returns 0 or the error.
int ini_tvf(int n);
// The number of usable handles.
int getTvlmso();
// Takes a free handle for a group and copies the designation into it; returns the handle. When
// none is free, frees the first unkept group (other than the requester's) holding one of the
// handles 1 to M_file - 1; failing that, frees the requester's group (unless it is the default
// group) and gives error 60.
int gt_tvf(uint32_t group, const s_chf* chf);
// Releases a handle: unchains it, counts it free and reserves a fresh null descriptor in it.
int lb_tvf(int handle);
// First handle of 1 to M_file - 1 that is free, or whose unkept group was freed; 0 when none.
int free_file();

// ---- opening and closing

// Opens a designation in an fopen-style mode; chk asks for the sandbox check; lock_flag the
// whole-file lock. Returns the handle. A failure frees the group (only the handle in the default
// group).
int tvf_open(uint32_t group, const s_chf* chf, const char* mode, int chk, lock_flag_e lock_flag);
// Makes a handle of an open descriptor (local only); the first 7 characters of name name it.
int tvf_dopen(uint32_t group, int fd, const char* mode, const char* name);
// Opens a pipe to a command (cut to 1500 bytes): an empty host is this machine, a null host the
// default connection of record 0 (0: this machine). A channel not yet initialised first gets the
// users (tvf_setusers; for this machine every open file-server channel gets them).
int tvf_popen(uint32_t group, const char* command, const char* mode, const char* host);
// Sends pending bytes, unlocks, closes (also after a failed send), deletes a file marked by
// tvf_ulnk and releases the handle; the first error met. A bad or free handle gives 0.
int tvf_close(int handle);
// Closes every handle of a group chain starting at `first`. Returns 0.
int tvf_free(int first);
// Closes every handle of a host's file-server connection, ends the server's conversation and
// frees the channel; an empty or null host, or a host without a channel, does nothing. Returns 0.
int tvf_cls(const char* host);

// ---- data transfer (a bad or free handle gives error 26 with the function's name)

int tvf_fread(int handle, void* buffer, int count);       // bytes delivered
int tvf_getc(int handle, char* c);                        // 1, 0 at end of file
// The byte tvf_getc would deliver when the handle's read-ahead holds it and no write waits: 1
// with it, else 0 and nothing done (tvf_getc then reads, flushes or reports).
inline int tvf_held_byte(int handle, char* c) {
    if (handle < 1 || handle > TVF_HANDLES) return 0;
    s_tvf& t = Tvf[handle];
    if (t.group == 0 || t.pending != 0 || t.position >= t.fill) return 0;
    *c = t.buffer[t.position++];
    return 1;
}
// The bytes of the handle's read-ahead that tvf_getc would deliver next, when no write waits:
// their count with *bytes at the first, else 0 (also for a free or bad handle). Reading them
// delivers nothing; tvf_take_held then delivers the first n of them (n at most that count).
inline int tvf_held_bytes(int handle, const char** bytes) {
    if (handle < 1 || handle > TVF_HANDLES) return 0;
    const s_tvf& t = Tvf[handle];
    if (t.group == 0 || t.pending != 0 || t.position >= t.fill) return 0;
    *bytes = t.buffer + t.position;
    return t.fill - t.position;
}
inline void tvf_take_held(int handle, int n) { Tvf[handle].position += n; }
int tvf_fgets(int handle, char* buffer, int size);        // last read result
int tvf_uget(int handle, char* buffer, char separator, int maximum, int* count);
int tvf_ungetc(int handle, char c);                       // 1
int tvf_fwrite(int handle, const void* buffer, int count);  // 0
int tvf_fputs(int handle, const char* text);              // 0, no line feed added
int tvf_uput(int handle, const char* text, char separator);  // 0, text then the separator
int tvf_fflush(int handle);
int tvf_fseek(int handle, int offset, int whence);        // whence 0 start, 1 current, 2 end
int tvf_fseek0(int handle);                               // does nothing, 0
int tvf_ftell(int handle);
// Lock command 0 unlock, 1 lock and wait, 2 try, 3 test on length bytes from offset: 1 done,
// 0 the range is held by another process.
int tvf_lock(int handle, int command, int offset, int length);

// ---- handle queries

int tvf_fil(int handle);           // 1 when 1 to 64 and in use
int tvf_cid(int handle);           // connection, 0 for local or free
uint32_t tvf_grp(int handle);      // group, 0 when free
const char* tvf_nom(int handle);   // canonical path, null when free or out of range
int is_remote(int handle);         // 1 remote, 0 local; error 26 for a bad or free handle
int tvf_ulnk(int handle);          // marks the file for deletion at close; 0

// ---- by designation

// Physical path of a designation into out (256 bytes): 1 the file exists, 0 it does not.
int tvf_path(const s_chf* chf, char* out);

namespace tvl {

// A handle and the group it is opened in. The handle is negative after a failed open. The
// by-designation methods ignore the object.
class file {
public:
    file() = default;
    explicit file(uint32_t group) : group_(group) {}

    int open(const s_chf& chf, const char* mode, bool chk, lock_flag_e lock_flag);
    int open(int fd, const char* mode, const char* name);
    int open(const char* command, const char* mode, const char* host);
    int close();

    int read(void* buffer, int count);
    int write(const void* buffer, int count);
    int getc(char* c);
    int gets(char* buffer, int size);
    int puts(const char* text);
    int uget(char* buffer, char separator, int maximum, int* count);
    int uput(const char* text, char separator);
    int ungetc(char c);
    int flush();
    int seek(int offset, int whence);
    int tell() const;
    int lock(int command, int offset, int length);

    static int path(const s_chf* chf, char* out);
    static int delete_file(const s_chf* chf);
    static int rename_file(const s_chf* from, const s_chf* to);
    static int copy_file(const s_chf* from, const s_chf* to);
    static int move_file(const s_chf* from, const s_chf* to);
    static int normalize(const s_chf* chf, char* out);
    static int checkpath(const s_chf* chf, const char* mode);
    static int permissions(const s_chf* chf);
    static int64_t info(const s_chf* chf, int item, int check);

    uint32_t group() const { return group_; }
    int handle() const { return handle_; }

private:
    uint32_t group_ = 0;
    int handle_ = -1;
};

}  // namespace tvl
