// File-server operations on open files and command pipes: the open-file table, opening with the
// whole-file lock, reading, writing, positioning, byte-range locks and closing; and the small
// general operations: time stamp, protocol version, user identity and process signalling.
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/environment.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "foundation/utf.h"
#include "server/cmdcheck.h"
#include "server/fsq.h"
#include "server/fsq_platform.h"
#include "server/registry.h"
#include "server/sandbox_open.h"
#include "server/security.h"
#include "values/date.h"

s_fsq Fsqtbl[FSQ_FILES + 2];
s_fsq Fsqown[FSQ_FILES + 1];
unload_fde_fn unloadFde = nullptr;
char16_t VoriginUser[257];
char16_t Vtvlusr[256];
bool UsersFromPeer = false;

namespace {

// Protocol version this server speaks.
constexpr int FSQ_VERSION = 19;

// The slot of a file number in either table, free or not; null for any other number.
s_fsq* slot(int file) {
    if (file >= 1 && file <= FSQ_FILES) return &Fsqtbl[file];
    if (file > FSQ_OWN_BASE && file <= FSQ_OWN_BASE + FSQ_FILES) return &Fsqown[file - FSQ_OWN_BASE];
    return nullptr;
}

// Number of the lowest free entry of the table; 0 when all 63 are in use.
int free_entry(fsq_table table) {
    const int base = table == fsq_table::own ? FSQ_OWN_BASE : 0;
    for (int n = base + 1; n <= base + FSQ_FILES; ++n)
        if (slot(n)->fs_typ == 0) return n;
    return 0;
}

int table_full(const char* name) { return fsq_system_error(EMFILE, "%s", name); }

s_fsq* entry(int file) {
    s_fsq* e = slot(file);
    return e != nullptr && e->fs_typ != 0 ? e : nullptr;
}

int bad_file(const char* function, int file) {
    return err_tvl(26, "%s: file number %d is not open", function, file);
}

void fill(int n, int type, FILE* stream, const char* path) {
    s_fsq& e = *slot(n);
    e.fs_typ = type;
    e.fs_ptf = stream;
    e.fs_idf = fileno(stream);
    tvlcop(e.fs_pat, path, sizeof e.fs_pat);
    e.fs_locked = 0;
}

void sleep_100ms() {
    timespec wanted{0, 100 * 1000 * 1000};
    timespec left{};
    while (nanosleep(&wanted, &left) != 0 && errno == EINTR) wanted = left;
}

bool debug_records_on() { return environment::is_variable_enabled("DEBUG_TVLFSQ_ENABLED"); }

// Diagnostic record of a failed open or close: the system error, the caller's line, the table.
template <typename... Args>
void write_failure_record(const char* function, int e, const char* fmt, Args... args) {
    FILE* f = tvlfsq::tracing::flush_open_file_for_function(function);
    if (f == nullptr) return;
    const int code = tvlfsq::tracing::flush_system_error_to_zq_error(e, f);
    fprintf(f, fmt, code, args..., e, std::strerror(e));
    tvlfsq::tracing::flush_file_table(f);
    fclose(f);
}

// Opening a table file for writing drops its cached description: a path holding a FIL directory
// whose extension is srf or new gives the key "@<folder>.FIL/<name up to its first dot>".
void drop_cached_description(const char* path) {
    char fil[8];
    snprintf(fil, sizeof fil, "%cFIL%c", '/', '/');
    if (std::strstr(path, fil) == nullptr) return;
    const char* dot = std::strrchr(path, '.');
    if (dot == nullptr) return;
    std::string ext = dot + 1;
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != "srf" && ext != "new") return;
    tvl::log::trace(tvl::log::GENERAL, "unloadFdeOnSrf path:%s ext:%s", path, ext.c_str());

    std::vector<std::string> parts;
    for (const char* p = path; *p != '\0';) {
        const char* slash = std::strchr(p, '/');
        if (slash == nullptr) slash = p + std::strlen(p);
        if (slash > p) parts.emplace_back(p, slash);
        p = *slash == '/' ? slash + 1 : slash;
    }
    if (parts.size() < 3) return;
    const std::string& folder = parts[parts.size() - 3];
    const std::string& dir = parts[parts.size() - 2];
    const std::string& file = parts.back();
    const std::string key = "@" + folder + "." + dir + "/" + file.substr(0, file.find('.'));
    if (unloadFde != nullptr) unloadFde(key.c_str());
}

// open(2) flags of a stream mode: "r", "w" or "a", then "+" for both ways and "x" for a new file
// only (other letters change nothing). False for a mode no stream takes.
bool mode_flags(const char* mode, int* flags) {
    int f;
    switch (mode[0]) {
        case 'r': f = O_RDONLY; break;
        case 'w': f = O_WRONLY | O_CREAT | O_TRUNC; break;
        case 'a': f = O_WRONLY | O_CREAT | O_APPEND; break;
        default: return false;
    }
    for (const char* c = mode + 1; *c != '\0'; ++c) {
        if (*c == '+') f = (f & ~O_ACCMODE) | O_RDWR;
        if (*c == 'x') f |= O_EXCL;
    }
    *flags = f;
    return true;
}

// Opens a stream on the object the sandbox judges at the check level (server/sandbox_open.h).
// With defer_truncate a "w" mode creates the file without emptying it, so that nothing is lost
// before the lock is held; the caller truncates afterwards. Null with errno set, or with
// *refused set when the sandbox refuses the object.
FILE* open_stream(const char* path, const char* mode, bool defer_truncate, int check,
                  bool* refused) {
    *refused = false;
    int flags = 0;
    if (!mode_flags(mode, &flags)) {
        errno = EINVAL;
        return nullptr;
    }
    if (defer_truncate) flags &= ~O_TRUNC;
    int fd = -1;
    const int opened = sandbox_open(path, flags, 0666, mode, check, &fd);
    if (opened <= 0) {
        *refused = opened == 0;
        return nullptr;
    }
    FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) {
        int e = errno;
        ::close(fd);
        errno = e;
    }
    return stream;
}

// Sets or removes the record lock over the whole file, waiting for it.
int whole_file_lock(int fd, short type) {
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    return fcntl(fd, F_SETLKW, &fl);
}

// Stores a UTF-8 text as 16-bit characters in an area of size units. A text that is not UTF-8
// (the request decoder hands over one byte per character) is widened byte by byte.
void store_units(char16_t* area, size_t size, const char* text) {
    std::u16string units;
    try {
        units = convert::utf8::utf16(text);
    } catch (const std::range_error&) {
        units = convert::ascii::utf16(text);
    }
    size_t n = std::min(units.size(), size - 1);
    // Never half a surrogate pair.
    if (n < units.size() && n > 0 && units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF) --n;
    std::copy_n(units.begin(), n, area);
    area[n] = u'\0';
}

// The text of /proc/<pid>/<item>, empty when it cannot be read.
std::string read_proc(int pid, const char* item) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + item;
    std::string text;
    if (FILE* f = fopen(path.c_str(), "re")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        fclose(f);
    }
    return text;
}

}  // namespace

s_fsq* fsq_entry(int file) { return entry(file); }

int closex(int fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0) return flags;
    return fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

int acquireFileLock(int file, int lock) {
    if (lock != WRITE_LOCK && lock != READ_LOCK) return 1;
    s_fsq* e = entry(file);
    if (e == nullptr) return 0;
    tvl::log::trace(tvl::log::GENERAL, "acquireFileLock(lockFlag:%i)", lock);
    int rc = whole_file_lock(e->fs_idf, lock == WRITE_LOCK ? F_WRLCK : F_RDLCK);
    int error = rc == 0 ? 0 : errno;
    e->fs_locked = rc == 0 ? 1 : 0;
    const char* reason = error == 0        ? ""
                         : error == EBADF  ? "file descriptor is not correct"
                         : error == EINVAL ? "file doesn't support locks"
                                           : "unkonwn error";
    tvl::log::trace(tvl::log::GENERAL, "acquireFileLock : %s %s lock on file num %i, error : %s(%d)",
                    rc == 0 ? "Acquired" : "Failed to acquire", lock == WRITE_LOCK ? "write" : "read",
                    e->fs_idf, reason, error);
    return e->fs_locked;
}

void unlockFile(int file) {
    s_fsq* e = entry(file);
    if (e == nullptr || e->fs_locked == 0) return;
    fflush(e->fs_ptf);
    int rc = whole_file_lock(e->fs_idf, F_UNLCK);
    tvl::log::trace(tvl::log::GENERAL, "unlockFile : Unlock %s on %s(%i), error = %i",
                    rc == 0 ? "succeeded" : "failed", e->fs_pat, e->fs_idf, rc == 0 ? 0 : errno);
    e->fs_locked = 0;
}

namespace {

// The physical path of a canonical name to open in the mode: with a check, the path the check
// judged (error 27 when refused). 0 or the error.
int path_to_open(const char* canonical, const char* mode, int check, std::string& path) {
    char resolved[256];
    int rc = ph_fsq(canonical, resolved);
    if (rc < 0) return rc;
    path = resolved;
    if (check != 0) {
        rc = sandbox_checked_path(resolved, mode, check, path);
        if (rc < 0) return rc;
    }
    if (mode[0] == 'w' || mode[0] == 'W') drop_cached_description(path.c_str());
    return 0;
}

}  // namespace

int of_fsq(const char* canonical, const char* mode, int check, lock_flag_e lock, fsq_table table) {
    int n = free_entry(table);
    if (n == 0) return table_full(canonical);
    std::string checked;
    int rc = path_to_open(canonical, mode, check, checked);
    if (rc < 0) return rc;
    const char* path = checked.c_str();

    int wanted = lock;
    if (wanted == LOCK_FROM_MODE) wanted = std::strcmp(mode, "r") == 0 ? READ_LOCK : WRITE_LOCK;
    bool defer_truncate = mode[0] == 'w' && (wanted == READ_LOCK || wanted == WRITE_LOCK);

    // Reading is tried once; other modes up to three times, for a file briefly held elsewhere.
    const int tries = std::strcmp(mode, "r") == 0 ? 1 : 3;
    FILE* stream = nullptr;
    int error = 0;
    int attempt = 0;
    bool refused = false;
    while (attempt < tries && stream == nullptr) {
        ++attempt;
        stream = open_stream(path, mode, defer_truncate, check, &refused);
        if (refused) return err_tvl(27, "%s", path);
        if (stream != nullptr) break;
        error = errno;
        if (tries == 1) break;
        tvl::log::trace(tvl::log::FILE_ACCESS,
                        "of_fsq:%s lockFlag:%d retry:%d file:%s mod:%s errono:%d errorMsg:%s", path,
                        static_cast<int>(lock), attempt, path, mode, error, std::strerror(error));
        sleep_100ms();
    }
    if (stream == nullptr) {
        if (mode[0] != 'r' && debug_records_on())
            write_failure_record(
                "of_fsq", error,
                "err_tvl(%d, of_fsq failed to open %s in mode %s; retry %d) - Error %d='%s'\n", path,
                mode, attempt);
        return fsq_system_error(error, "of_fsq failed to open %s", path);
    }

    closex(fileno(stream));
    fill(n, 1, stream, path);
    if (acquireFileLock(n, wanted) == 0) {
        fclose(stream);
        *slot(n) = s_fsq();
        tvl::log::trace(tvl::log::GENERAL, "tvf_lock_infered_from_mode(lockFlag:%i, mod:%s)=%i",
                        wanted, mode, 0);
        return err_tvl(27, "of_fsq failed to acquire requested lock on %s", path);
    }
    if (defer_truncate && ftruncate(fileno(stream), 0) != 0) {
        int e = errno;
        fclose(stream);
        *slot(n) = s_fsq();
        return fsq_system_error(e, "of_fsq failed to open %s", path);
    }
    return n;
}

int of_stream(const char* canonical, const char* mode, int check, FILE** out) {
    *out = nullptr;
    std::string path;
    int rc = path_to_open(canonical, mode, check, path);
    if (rc < 0) return rc;
    bool refused = false;
    FILE* stream = open_stream(path.c_str(), mode, false, check, &refused);
    if (refused) return err_tvl(27, "%s", path.c_str());
    if (stream == nullptr) return fsq_system_error(errno, "of_stream failed to open %s", path.c_str());
    *out = stream;
    return 0;
}

int os_fsq(const char* canonical, int flags, int creation) {
    int n = free_entry(fsq_table::peer);
    if (n == 0) return table_full(canonical);
    char resolved[256];
    int rc = ph_fsq(canonical, resolved);
    if (rc < 0) return rc;
    const bool writes = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0;
    std::string checked;
    rc = sandbox_checked_path(resolved, writes ? "w" : "r", 1, checked);
    if (rc < 0) return rc;
    const char* path = checked.c_str();

    int fd = -1;
    const int opened =
        sandbox_open(path, flags, static_cast<mode_t>(creation), writes ? "w" : "r", 1, &fd);
    if (opened == 0) return err_tvl(27, "%s", path);
    if (opened < 0) return fsq_system_error(errno, "%s", path);
    // "w" for truncate, "a" for append, else "r"; "+" for read-write. A write-only descriptor
    // cannot carry a reading stream, so it gets "w" (which does not truncate an open descriptor).
    std::string mode = (flags & O_TRUNC) != 0    ? "w"
                       : (flags & O_APPEND) != 0 ? "a"
                       : (flags & O_ACCMODE) == O_WRONLY ? "w"
                                                         : "r";
    if ((flags & O_ACCMODE) == O_RDWR) mode += '+';
    FILE* stream = fdopen(fd, mode.c_str());
    if (stream == nullptr) {
        int e = errno;
        ::close(fd);
        return fsq_system_error(e, "%s", path);
    }
    fill(n, 1, stream, path);
    return n;
}

int op_fsq(const char* command, const char* mode, fsq_table table) {
    int n = free_entry(table);
    if (n == 0) return table_full(command);
    // The shell runs the line as checked, each script from the copy of the text judged.
    s_checked_command run;
    if (check_command_to_run(command, run) < 0) return err_tvl(27, "%s", command);
    run.pass_on();
    if (const fsq_platform_ops* platform = fsq_platform();
        platform != nullptr && platform->popen != nullptr) {
        FILE* stream = nullptr;
        const int st = platform->popen(run.text.c_str(), mode, &stream);
        if (st < 0) return st;
        fill(n, 1, stream, command);  // a plain stream, closed with fclose
        return n;
    }
    FILE* stream = popen(run.text.c_str(), mode);
    if (stream == nullptr) return fsq_system_error(errno, "%s", command);
    closex(fileno(stream));
    fill(n, 2, stream, command);
    return n;
}

int od_fsq(const char* name, int fd, const char* mode, fsq_table table) {
    int n = free_entry(table);
    if (n == 0) {
        ::close(fd);
        return table_full(name);
    }
    FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) {
        int e = errno;
        ::close(fd);
        return fsq_system_error(e, "%s", name);
    }
    closex(fd);
    fill(n, 1, stream, name);
    return n;
}

int cl_fsq(int file) {
    s_fsq* e = entry(file);
    if (e == nullptr) return bad_file("cl_fsq", file);
    s_fsq closed = *e;
    *e = s_fsq();
    if (closed.fs_typ == 2) {
        int status = pclose(closed.fs_ptf);
        if (status == -1) return errno == ECHILD ? 0 : fsq_system_error(errno, "%s", closed.fs_pat);
        if (WIFSIGNALED(status)) return err_tvl(25, "%s", closed.fs_pat);
        return WEXITSTATUS(status);
    }
    if (fclose(closed.fs_ptf) != 0) {
        const int error = errno;
        if (debug_records_on())
            write_failure_record("cl_fsq", error,
                                 "err_tvl(%d, cl_fsq failed to close %s) - Error %d='%s'\n",
                                 closed.fs_pat);
        return fsq_system_error(error, "%s", closed.fs_pat);
    }
    return 0;
}

int lb_fsq(int file, int count, char* buffer) {
    s_fsq* e = entry(file);
    if (e == nullptr) return bad_file("lb_fsq", file);
    if (count <= 0) return 0;
    // A read may not follow a write on the stream without a flush: the stream would drop the
    // written bytes or read from the wrong place.
    if (__fwriting(e->fs_ptf) && fflush(e->fs_ptf) != 0)
        return fsq_system_error(errno, "%s", e->fs_pat);
    // Each read asks the file again: an end of file seen earlier does not stick.
    clearerr_unlocked(e->fs_ptf);
    if (count == 1) {
        // One byte at a time is how the sequential reads go; the streams of this table are used
        // by one thread only, so the stream's lock is not taken for each byte.
        int c = getc_unlocked(e->fs_ptf);
        if (c != EOF) {
            buffer[0] = static_cast<char>(c);
            return 1;
        }
        return ferror_unlocked(e->fs_ptf) ? fsq_system_error(errno, "%s", e->fs_pat) : 0;
    }
    size_t n = fread(buffer, 1, static_cast<size_t>(count), e->fs_ptf);
    if (n < static_cast<size_t>(count) && ferror(e->fs_ptf))
        return fsq_system_error(errno, "%s", e->fs_pat);
    return static_cast<int>(n);
}

int la_fsq(int file, int count, char* buffer) {
    const int first = lb_fsq(file, 1, buffer);
    if (first <= 0 || count <= 1) return first;
    FILE* stream = entry(file)->fs_ptf;
#ifdef __GLIBC__
    const long held = __freading(stream) ? stream->_IO_read_end - stream->_IO_read_ptr : 0;
#else
    const long held = 0;
#endif
    const auto more = static_cast<size_t>(std::clamp(held, 0L, static_cast<long>(count - 1)));
    // Served from the stream's buffer alone: fewer bytes than it holds are asked.
    return first + static_cast<int>(fread_unlocked(buffer + 1, 1, more, stream));
}

int eb_fsq(int file, const char* buffer, int count) {
    s_fsq* e = entry(file);
    if (e == nullptr) return bad_file("eb_fsq", file);
    if (count <= 0) return 0;
    bool written = count == 1 ? putc(buffer[0], e->fs_ptf) != EOF
                              : fwrite(buffer, 1, static_cast<size_t>(count), e->fs_ptf) ==
                                    static_cast<size_t>(count);
    return written ? 0 : fsq_system_error(errno, "%s", e->fs_pat);
}

int dp_fsq(int file, int whence, int offset) {
    s_fsq* e = entry(file);
    if (e == nullptr) return bad_file("dp_fsq", file);
    if (fseek(e->fs_ptf, offset, whence) != 0) return fsq_system_error(errno, "%s", e->fs_pat);
    return 0;
}

int ps_fsq(int file, int* position) {
    s_fsq* e = entry(file);
    if (e == nullptr) return bad_file("ps_fsq", file);
    long at = ftell(e->fs_ptf);
    if (at < 0) return fsq_system_error(errno, "%s", e->fs_pat);
    // The position travels in 32 bits: a larger one cannot be answered truthfully.
    if (at > INT_MAX) return fsq_system_error(EOVERFLOW, "%s", e->fs_pat);
    *position = static_cast<int>(at);
    return 0;
}

int vd_fsq(int file) {
    s_fsq* e = entry(file);
    if (e == nullptr) return bad_file("vd_fsq", file);
    if (fflush(e->fs_ptf) != 0) return fsq_system_error(errno, "%s", e->fs_pat);
    return 0;
}

int ff_fsq(int file) {
    s_fsq* e = entry(file);
    if (e == nullptr) return bad_file("ff_fsq", file);
    return feof(e->fs_ptf) ? 1 : 0;
}

int seek0_fsq(int) { return 0; }

int lk_fsq(int file, int command, int offset, int length) {
    s_fsq* e = entry(file);
    if (e == nullptr) return bad_file("lk_fsq", file);
    const fsq_platform_ops* platform = fsq_platform();
    if (platform != nullptr && platform->lockfw32 != nullptr) {
        // That platform locks the range at the descriptor's position. The stream's buffered
        // bytes go out first and the position is put back after, so that its next read or
        // write lands where it would have without the lock.
        if (fflush(e->fs_ptf) != 0) return fsq_system_error(errno, "%s", e->fs_pat);
        const off_t kept = lseek(e->fs_idf, 0, SEEK_CUR);
        if (kept < 0 || lseek(e->fs_idf, offset, SEEK_SET) < 0)
            return fsq_system_error(errno, "%s", e->fs_pat);
        errno = 0;
        const int locked = platform->lockfw32(e->fs_idf, command, length);
        const int saved = errno;
        if (lseek(e->fs_idf, kept, SEEK_SET) < 0) return fsq_system_error(errno, "%s", e->fs_pat);
        errno = saved;
        if (locked == 0) return 1;
        int number = platform->take_lock_error();
        if (number == 0) number = errno;
        if (number == EAGAIN || number == EACCES) return 0;
        return fsq_system_error(number, "%s", e->fs_pat);
    }
    // The range is given from the start of the file rather than by moving the descriptor's
    // offset, which the stream relies on for its next read or write.
    struct flock fl{};
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    int rc;
    switch (command) {
        case 0:
            fl.l_type = F_UNLCK;
            rc = fcntl(e->fs_idf, F_SETLK, &fl);
            break;
        case 1:
        case 2:
            fl.l_type = F_WRLCK;
            rc = fcntl(e->fs_idf, command == 1 ? F_SETLKW : F_SETLK, &fl);
            break;
        case 3:
            fl.l_type = F_WRLCK;
            rc = fcntl(e->fs_idf, F_GETLK, &fl);
            if (rc == 0 && fl.l_type != F_UNLCK) return 0;
            break;
        default:
            return fsq_system_error(EINVAL, "%s", e->fs_pat);
    }
    if (rc == 0) return 1;
    if (errno == EAGAIN || errno == EACCES) return 0;
    return fsq_system_error(errno, "%s", e->fs_pat);
}

// ---- general operations

int sy_fsq(char* out) { return timestp(out, 128); }

int version_fsq(int proposed, int* version) {
    *version = FSQ_VERSION;
    tvl::log::trace(tvl::log::GENERAL,
                    "version_fsq version requested:%i version supported by the server:%i", proposed,
                    FSQ_VERSION);
    return 0;
}

int usr_fsq(const char* origin, const char* user) {
    store_units(VoriginUser, std::size(VoriginUser), origin);
    store_units(Vtvlusr, std::size(Vtvlusr), user);
    return 0;
}

const char16_t* get_origin_usr() { return VoriginUser; }

namespace {

// Fields of /proc/<pid>/stat after the command name: state then parent; 0 when unreadable.
pid_t parent_of(int pid) {
    const std::string text = read_proc(pid, "stat");
    const size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos) return 0;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close_paren + 1, " %c %d", &state, &parent) != 2) return 0;
    return parent;
}

// Whether the real and effective user ids of the process are this server's account.
bool same_account(int pid) {
    const std::string text = read_proc(pid, "status");
    const size_t at = text.find("\nUid:");
    unsigned real = 0, effective = 0;
    return at != std::string::npos &&
           std::sscanf(text.c_str() + at + 5, "%u %u", &real, &effective) == 2 &&
           real == geteuid() && effective == geteuid();
}

}  // namespace

int kp_fsq(int pid, int signal) {
    if (pid == 0) {
        if (AllowConsole == 0) return err_tvl(27, "AllowConsole is false");
        IsWhitelistDisabled = true;
        return 0;
    }
    // kill would reach a process group (or every process of the user) for a negative id.
    if (pid < 0) return fsq_system_error(ESRCH, "%d", pid);
    const int rc = peer_may_signal(pid);
    return rc < 0 ? rc : usrkpr(pid, signal);
}

int peer_may_signal(int pid) {
    // A peer names the process: only this server's own children (its command pipes) and the
    // sessions the registry records for this account may get a signal, never the listener, a
    // launcher or any other process the account runs.
    if (pid > 0 && (parent_of(pid) == getpid() || (same_account(pid) && registered_session(pid) == 1)))
        return 0;
    return err_tvl(27, "%d", pid);
}
