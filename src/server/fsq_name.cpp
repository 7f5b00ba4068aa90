// File-server operations on names: resolution of canonical paths to physical paths, existence,
// information items, normalisation, sandbox checks, deletion, renaming, copying and moving.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/context.h"
#include "foundation/designation.h"
#include "foundation/dirwalk.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "server/cmdcheck.h"
#include "server/fsq.h"
#include "server/fsq_platform.h"
#include "server/sandbox.h"
#include "server/sandbox_open.h"

// Turns canonical names into physical paths and carries out name-level file operations on them
// under the sandbox check. An operation resolves its name through ph_fsq or physical_path, has the
// result judged for reading or writing, then acts on the path the check handed back, by descriptor
// or by a directory and entry name. Failures come back as engine errors, such as 27 for a refusal
// or a mapped errno. Shared state is the volume arrays Vlvol and Vvolume, the cache in
// selectVolumeNumber, and Sysdrv, filled by insdrv. The tracing functions at the end write
// diagnostic records, which pr_fsq uses when a stat fails.
char Sysdrv[16];

// A null mode means that subject is a command: a pattern index of 0 or more allows it, and level
// is ignored. Otherwise subject is a path judged for that mode.
int sandbox_allows(const char* subject, const char* mode, int level) {
    if (mode == nullptr) return find_syst_pattern(subject, nullptr, 0) >= 0 ? 1 : 0;
    return check_secured_path(subject, mode, level);
}

// used receives the path the check judged. Callers must go on with that one and not with path, or
// the check and the act could concern different files.
int sandbox_checked_path(const char* path, const char* mode, int level, std::string& used) {
    return check_secured_path(path, mode, level, used) ? 0 : err_tvl(27, "%s", path);
}

// The message is formatted here and handed on as an argument of "%s", so a percent sign in a path
// is not read as a format. It is cut at 255 characters.
int fsq_system_error(int e, const char* fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return err_tvl(static_cast<int16_t>(-set_vstat1(e)), "%s", text);
}

// Each part may be null. A null directory with name "a" and extension "txt" gives "/a.txt"; a
// directory that ends in a slash gets no second one. With a size of 0 or less, out is left
// untouched.
char* mkchac(char* out, int size, const char* directory, const char* name, const char* extension) {
    std::string path;
    if (directory != nullptr) {
        if (directory[0] != '\0' && !is_path_form(directory)) path = "/";
        path += directory;
    }
    if (name != nullptr && name[0] != '\0') {
        if (path.empty() || path.back() != '/') path += '/';
        path += name;
    }
    if (extension != nullptr && extension[0] != '\0') {
        path += '.';
        path += extension;
    }
    if (size > 0) tvlcop(out, path.c_str(), size);
    return out;
}

// The first volume whose folder holds .users wins, and 0 means none. The scan stops at the first
// volume without a letter, so a volume behind a gap is not found here.
int selectVolumeNumber(const char* folder) {
    static std::map<std::string, int> cache;
    for (int n = 1; n <= 15 && Vlvol[n] != '\0'; ++n) {
        std::string probe = std::string(Vvolume[n]) + "/" + folder + "/.users";
        auto hit = cache.find(probe);
        if (hit != cache.end()) return hit->second;
        struct stat st;
        if (stat(probe.c_str(), &st) == 0) {
            // Only hits are remembered, so a folder created later is still found. A remembered one
            // is answered without a new stat, even if its .users has gone since.
            cache.emplace(probe, n);
            return n;
        }
    }
    return 0;
}

namespace {

// The physical path of a canonical path into out (256 bytes), without the sandbox check. True when
// the designation gives the path as it stands (absolute, drive or dot directory), which ph_fsq
// checks for reading.
bool physical_path(const char* canonical, char* out) {
    s_chf d;
    dcpcan(&d, canonical);

    int v = 0;
    if (d.volume != nullptr && d.volume[0] != '\0') {
        for (int n = 1; n <= 15 && v == 0; ++n)
            if (Vlvol[n] != '\0' && Vlvol[n] == d.volume[0]) v = n;
        // An unknown letter names no file: the path stays empty.
        if (v == 0) {
            // ph_fsq still returns 0 in this case, so its callers see an unknown letter only as an
            // empty path.
            out[0] = '\0';
            return false;
        }
    }

    // Such a directory replaces the whole root: "/tmp" with name "a" and suffix "txt" gives
    // "/tmp/a.txt", whatever the folder or volume.
    if (d.directory != nullptr && (d.directory[0] == '\0' || is_path_form(d.directory))) {
        mkchac(out, 256, d.directory, d.name, d.suffix);
        return d.directory[0] != '\0';
    }

    std::string root;
    // An explicit volume spares the search, and a folder found on no volume falls back to Vtvldir.
    // With volume 2 at "/data", folder "acc", directory "sub", name "a" and suffix "txt", the
    // result is "/data/acc/sub/a.txt".
    if (d.folder != nullptr && d.folder[0] != '\0' && std::strcmp(d.folder, "!") != 0) {
        int n = v != 0 ? v : selectVolumeNumber(d.folder);
        root = n != 0 ? Vvolume[n] : Vtvldir;
        root += '/';
        root += d.folder;
    } else {
        root = v != 0 ? Vvolume[v] : Vtvldir;
    }
    char rest[256];
    mkchac(rest, sizeof rest, d.directory, d.name, d.suffix);
    tvlcop(out, (root + rest).c_str(), 256);
    return false;
}

}  // namespace

// Only a path given as it stands is checked here. For the others 0 says nothing about the sandbox,
// so callers make their own check before they touch the file. out must hold 256 bytes.
int ph_fsq(const char* canonical, char* out) {
    // A refusal leaves the path filled in.
    if (physical_path(canonical, out) && !sandbox_allows(out, "r", 1)) return err_tvl(27, "%s", out);
    return 0;
}

// Returns 1 when the path can be opened, 0 when it cannot for whatever system reason, and a
// negative error when it is refused.
int pt_fsq(const char* canonical, char* out, int check) {
    int rc = ph_fsq(canonical, out);
    if (rc < 0) return rc;
    std::string path = out;
    if (check != 0) {
        rc = sandbox_checked_path(out, "r", check, path);
        if (rc < 0) return rc;
    }
    int fd = -1;
    // O_PATH asks for no read permission on the file itself, so an unreadable file still counts as
    // existing.
    const int opened = sandbox_open(path.c_str(), O_PATH, 0, "r", check, &fd);
    if (opened == 0) return err_tvl(27, "%s", out);
    if (opened < 0) return 0;
    close(fd);
    return 1;
}

int nr_fsq(const char* canonical, char* out) {
    char physical[256];
    int rc = ph_fsq(canonical, physical);
    if (rc < 0) return rc;
    int length = 256;
    return normalized_path(out, &length, physical, 0);
}

int ck_fsq(const char* canonical, const char* mode) {
    // The answer is the check of the resolved path for the mode asked, a refusal is no error. The
    // read check ph_fsq makes on an absolute path is left out: no mode passes where reading does
    // not, so it would only log the same refusal twice.
    char physical[256];
    physical_path(canonical, physical);
    return sandbox_allows(physical, mode, 1) ? 1 : 0;
}

// The null mode selects the command patterns instead of the path check.
int cko_fsq(const char* command) {
    return sandbox_allows(command, nullptr, 0) ? 0 : err_tvl(27, "%s", command);
}

int run_checked_command(const char* command, const command_runner& run) {
    s_checked_command checked;
    if (check_command_to_run(command, checked) < 0) return err_tvl(27, "%s", command);
    checked.pass_on();
    // run gets the text held in checked, not the command passed in. The pointer is good only while
    // checked lives, so run must not keep it.
    return run(checked.text.c_str());
}

namespace {

// The place of a checked path (server/sandbox_open.h); error 27 with the path when refused, the
// mapped system error with the path when it cannot be reached.
int locate(const std::string& path, const char* mode, sandbox_place& place) {
    // errno is read straight after this call; anything put in between could replace the cause that
    // is reported.
    const int located = sandbox_locate(path.c_str(), mode, 1, true, place);
    if (located == 0) return err_tvl(27, "%s", path.c_str());
    if (located < 0) return fsq_system_error(errno, "%s", path.c_str());
    return 0;
}

}  // namespace

int ef_fsq(const char* canonical) {
    char physical[256];
    int rc = ph_fsq(canonical, physical);
    if (rc < 0) return rc;
    std::string path;
    rc = sandbox_checked_path(physical, "w", 1, path);
    if (rc < 0) return rc;
    sandbox_place place;
    rc = locate(path, "w", place);
    if (rc < 0) return rc;
    // With flag 0 a directory is not removed but reported as an error. The name is taken relative
    // to the directory that locate settled on.
    if (unlinkat(place.dir(), place.name(), 0) != 0)
        return fsq_system_error(errno, "ef_fsq failed to unlink %s", path.c_str());
    return 0;
}

namespace {

// Resolves both designations and checks the source for reading and the target for writing; source
// and target receive the paths the checks judged.
int resolve_pair(const char* from, const char* to, std::string& source, std::string& target) {
    // Both names are resolved before either check, so source and target are filled in only once
    // both resolve. An absolute target must pass the read check in ph_fsq as well as the write
    // check.
    char from_path[256], to_path[256];
    int rc = ph_fsq(from, from_path);
    if (rc < 0) return rc;
    rc = ph_fsq(to, to_path);
    if (rc < 0) return rc;
    rc = sandbox_checked_path(from_path, "r", 1, source);
    if (rc < 0) return rc;
    return sandbox_checked_path(to_path, "w", 1, target);
}

// A descriptor closed when it goes.
struct file_fd {
    // -1 means nothing to close. A copy of this struct would close the same descriptor twice, so
    // copy_regular is given the plain number.
    int fd = -1;
    ~file_fd() {
        if (fd >= 0) close(fd);
    }
};

// Copies the open regular source into target, created with the source's permissions or
// overwritten. The source is never its own target.
int copy_regular(int source, const struct stat& from, const std::string& target) {
    file_fd out;
    // O_TRUNC is left out because the target may be the source under another name; truncating at
    // the opening would destroy the data before the comparison below. A source mode of 0100644
    // masks to 0644.
    const int opened = sandbox_open(target.c_str(), O_WRONLY | O_CREAT, from.st_mode & 07777, "w",
                                    1, &out.fd);
    if (opened == 0) return err_tvl(27, "%s", target.c_str());
    if (opened < 0) return fsq_system_error(errno, "%s", std::strerror(errno));
    struct stat to;
    if (fstat(out.fd, &to) != 0) return fsq_system_error(errno, "%s", std::strerror(errno));
    // Device and inode together identify a file, so this also catches two hard links to the same
    // data.
    if (to.st_dev == from.st_dev && to.st_ino == from.st_ino)
        return fsq_system_error(EEXIST, "%s", std::strerror(EEXIST));
    if (ftruncate(out.fd, 0) != 0 || lseek(source, 0, SEEK_SET) < 0)
        return fsq_system_error(errno, "%s", std::strerror(errno));
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(source, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fsq_system_error(errno, "%s", std::strerror(errno));
        if (n == 0) return 0;
        // write may take less than it was given: if 40000 of 65536 bytes go out, the next round
        // sends the remaining 25536 from offset 40000.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out.fd, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return fsq_system_error(errno, "%s", std::strerror(errno));
            done += w;
        }
    }
}

// Copy or move of a regular file, overwriting an existing target file.
int copy_or_move(const char* from, const char* to, bool move) {
    std::string source_path, target_path;
    int rc = resolve_pair(from, to, source_path, target_path);
    if (rc < 0) return rc;
    const char* source = source_path.c_str();
    const char* target = target_path.c_str();
    tvl::log::trace(tvl::log::GENERAL, move ? "mv_fsq > src = %s; dst = %s" : "cp_fsq > src = %s; dst = %s",
                    source, target);

    // A move acts on the names: neither may be a folder of the sandbox's entries.
    sandbox_place from_place, to_place;
    if (move) {
        // Both places are fixed before anything is opened, and the rename and the final unlink
        // below use these same ones.
        rc = locate(source_path, "r", from_place);
        if (rc < 0) return rc;
        rc = locate(target_path, "w", to_place);
        if (rc < 0) return rc;
    }
    file_fd in;
    struct stat st;
    // O_NONBLOCK keeps the opening of a FIFO from waiting for a writer; the S_ISREG test then
    // turns it away. A failed opening is tested first, so fstat never gets -1.
    const int opened = sandbox_open(source, O_RDONLY | O_NONBLOCK, 0, "r", 1, &in.fd);
    if (opened == 0) return err_tvl(27, "%s", source);
    if (opened < 0 || fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return err_tvl(20, "%s", source);
    file_fd existing;
    struct stat target_st;
    // A target that is missing or cannot be opened is no error at this point; the copy or rename
    // that follows decides.
    if (sandbox_open(target, O_PATH, 0, "w", 1, &existing.fd) == 1 &&
        fstat(existing.fd, &target_st) == 0 && S_ISDIR(target_st.st_mode))
        return fsq_system_error(EISDIR, "%s", target);

    if (!move) return copy_regular(in.fd, st, target_path);
    if (renameat(from_place.dir(), from_place.name(), to_place.dir(), to_place.name()) == 0) return 0;
    int e = errno;
    // EXDEV means that the two names lie on different file systems, where only a copy can do the
    // move. The source is unlinked after the copy has succeeded, so a failed copy leaves it in
    // place.
    if (e != EXDEV) return fsq_system_error(e, "%s", std::strerror(e));
    rc = copy_regular(in.fd, st, target_path);
    if (rc < 0) return rc;
    if (unlinkat(from_place.dir(), from_place.name(), 0) != 0) {
        e = errno;
        return fsq_system_error(e, "%s", std::strerror(e));
    }
    return 0;
}

}  // namespace

// Unlike mv_fsq this has no copy to fall back on, so a rename across file systems fails. It does
// not test the file type either, so directories can be renamed.
int rn_fsq(const char* from, const char* to) {
    std::string source, target;
    int rc = resolve_pair(from, to, source, target);
    if (rc < 0) return rc;
    sandbox_place from_place, to_place;
    rc = locate(source, "r", from_place);
    if (rc < 0) return rc;
    rc = locate(target, "w", to_place);
    if (rc < 0) return rc;
    if (renameat(from_place.dir(), from_place.name(), to_place.dir(), to_place.name()) != 0)
        return fsq_system_error(errno, "%s", from);
    return 0;
}

int cp_fsq(const char* from, const char* to) { return copy_or_move(from, to, false); }

int mv_fsq(const char* from, const char* to) { return copy_or_move(from, to, true); }

namespace {

// Access rights of the effective user: 4 read, 2 write, 1 execute; 0 for a directory.
int64_t access_rights(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return 0;
    if (geteuid() == 0) return 7;
    // The first class that matches decides alone. Mode 0640 gives the owner 6, the group 4 and
    // others 0; an owner with mode 0077 gets 0 although others have 7. Only the effective group is
    // compared, not supplementary ones.
    unsigned bits;
    if (st.st_uid == geteuid())
        bits = (st.st_mode >> 6) & 7;
    else if (st.st_gid == getegid())
        bits = (st.st_mode >> 3) & 7;
    else
        bits = st.st_mode & 7;
    return static_cast<int64_t>(bits);
}

}  // namespace

// value is cleared first, so a refusal leaves it 0. INFO_RIGHTS treats a local file that cannot be
// reached as one without rights: value 0 and return 0. Other items return the error and store it
// in value too.
int pr_fsq(int item, const char* canonical, int64_t* value, int check) {
    *value = 0;
    char resolved[256];
    int rc = ph_fsq(canonical, resolved);
    if (rc < 0) return rc;
    std::string checked = resolved;
    if (check != 0) {
        rc = sandbox_checked_path(resolved, "r", 1, checked);
        if (rc < 0) return rc;
    }
    const char* physical = checked.c_str();

    struct stat st;
    // clock counts processor time, so the traced figure leaves out time spent waiting for the
    // disk.
    clock_t before = clock();
    int fd = -1;
    const int opened = sandbox_open(physical, O_PATH, 0, "r", check, &fd);
    if (opened == 0) return err_tvl(27, "%s", resolved);
    int failed = opened < 0 ? -1 : fstat(fd, &st);
    // errno is saved before close and the tracing, which may change it.
    int e = errno;
    if (fd >= 0) close(fd);
    if (tvl::log::enabled(tvl::log::FILE_ACCESS))
        tvl::log::trace(tvl::log::FILE_ACCESS, ";%s;stat;%i;%i;%i;", canonical,
                        static_cast<int>(clock() - before), get_tick(), item);

    if (failed != 0) {
        tvl::log::trace(tvl::log::GENERAL, "stat(%s)=%i", physical, failed);
        // The root of a network share, which stat cannot describe on some platforms. Those
        // name it \\server\share, and take either separator in a resolved path. Their answer
        // for such a path is the answer, failed or not: its error is the one recorded.
        if (const fsq_platform_ops* platform = fsq_platform();
            platform != nullptr && platform->netGetInfo != nullptr) {
            std::string native = physical;
            // Done on a copy: "//server/share" becomes "\\server\share" for the platform, while
            // physical keeps its slashes for the messages below.
            std::replace(native.begin(), native.end(), '/', '\\');
            if (native.starts_with("\\\\")) {
                rc = platform->netGetInfo(native.c_str(), item, value);
                if (rc != 0) *value = item != INFO_RIGHTS ? rc : 0;
                return rc;
            }
        }
        // A missing file is an ordinary answer here, not a crash.
        unsigned char context = g_flushContext;
        // Cleared for the length of the report and restored before the return. A new exit between
        // the two would have to restore it as well.
        g_flushContext = 0;
        if (std::getenv("PUBLICCLOUD") != nullptr) {
            if (FILE* f = tvlfsq::tracing::flush_open_file_for_function("pr_fsq")) {
                // This call writes its own line to the record first, so it must come before the
                // fprintf that uses its code.
                const int code = tvlfsq::tracing::flush_system_error_to_zq_error(e, f);
                fprintf(f, "err_tvl(%d, pr_fsq failed to stat %s) - Error %d='%s'\n-\n", code,
                        physical, e, std::strerror(e));
                fclose(f);
            }
        }
        if (item != INFO_RIGHTS) {
            rc = fsq_system_error(e, "pr_fsq failed to stat %s", physical);
            *value = rc;
        }
        g_flushContext = context;
        return rc;
    }

    switch (item) {
        case INFO_RIGHTS: *value = access_rights(st); break;
        case INFO_MODE: *value = st.st_mode; break;
        case INFO_INODE: *value = static_cast<int64_t>(st.st_ino); break;
        case INFO_DEVICE: *value = static_cast<int64_t>(st.st_dev); break;
        case INFO_RDEV: *value = static_cast<int64_t>(st.st_rdev); break;
        case INFO_LINKS: *value = static_cast<int64_t>(st.st_nlink); break;
        case INFO_UID: *value = st.st_uid; break;
        case INFO_GID: *value = st.st_gid; break;
        case INFO_SIZE: *value = st.st_size; break;
        case INFO_ATIME: *value = st.st_atime; break;
        case INFO_MTIME: *value = st.st_mtime; break;
        case INFO_CTIME: *value = st.st_ctime; break;
        // An unknown item is noticed only after a successful stat; value is then still 0.
        default: return err_tvl(50, "pr_fsq item %i", item);
    }
    return 0;
}

void insdrv() {
    const char* drive = std::getenv("SYSTEMDRIVE");
    tvlcop(Sysdrv, drive != nullptr ? drive : "", sizeof Sysdrv);
}

// Sysdrv is refreshed before the lookup, so it is set even when the folder is found on no volume
// and error 73 results.
int in_fsq(const char* folder) {
    insdrv();
    if (selectVolumeNumber(folder) == 0) return err_tvl(73, "%s", folder);
    return 0;
}

// An unset variable and an empty one give the same answer, an empty string and 0. out must hold
// 256 bytes.
int ev_fsq(const char* name, char* out) {
    const char* value = std::getenv(name);
    tvlcop(out, value != nullptr ? value : "", 256);
    return 0;
}

// Cuts at the last slash but at the first dot: "/usr/bin/tool.v2.bin" gives "tool" and 4, and
// ".profile" gives an empty name and 0.
int getFilename(const char* path, char* buffer, int size) {
    if (size <= 0) return 0;
    std::memset(buffer, 0, static_cast<size_t>(size));
    const char* slash = std::strrchr(path, '/');
    tvlcop(buffer, slash != nullptr ? slash + 1 : path, size);
    if (char* dot = std::strchr(buffer, '.')) *dot = '\0';
    return static_cast<int>(std::strlen(buffer));
}

// ---- diagnostic records

namespace tvlfsq::tracing {

FILE* flush_open_file_for_function(const char* function) {
    char program[256];
    getFilename(getProcessName(), program, sizeof program);
    // The process number keeps processes apart: function "pr_fsq" in program "srv" with process 42
    // gives "pr_fsq_srv_42". The caller closes the stream and must expect null.
    const std::string base =
        std::string(function) + "_" + program + "_" + std::to_string(getpid());
    s_chf chf;
    getFileCanonicalPath(&chf, "!tmp", base.c_str(), "tra", "", "", nullptr);
    char path[256] = "";
    if (ph_fsq(chf.canonical, path) < 0 || path[0] == '\0') return nullptr;
    // The temporary directory may be shared: never follow a planted link.
    return tvl::log::open_private_file(path, true);
}

int flush_system_error_to_zq_error(int e, FILE* stream) {
    char when[32] = "";
    const time_t now = time(nullptr);
    struct tm local{};
    if (localtime_r(&now, &local) != nullptr) strftime(when, sizeof when, "%F %T", &local);
    const auto& map = MapSysToTvlError::statErrors;
    const auto row = map.find(e);
    // An errno without a row is answered as 25. A known one gives the row's code and its text, and
    // either way one line goes to stream.
    if (row == map.end()) {
        fprintf(stream, "%s: System error:%i - Unknown error:%i\n", when, e, e);
        return 25;
    }
    fprintf(stream, "%s: System error:%i - %s\n", when, e, row->second.second);
    return row->second.first;
}

void flush_file_table(FILE* stream) {
    // Slots count from 1 to FSQ_FILES inclusive; slot 0 is not listed.
    for (int n = 1; n <= FSQ_FILES; ++n) {
        const s_fsq& e = Fsqtbl[n];
        fprintf(stream,
                "\tFsqtbl[%2i] .fs_typ = %d; .fs_ptf = %p; .fs_idf = %d; .fs_pat = %s; "
                ".fs_locked = %i\n",
                n, e.fs_typ, static_cast<void*>(e.fs_ptf), e.fs_idf, e.fs_pat, e.fs_locked);
    }
    fprintf(stream, "\tFOPEN_MAX = %d\n-\n", 16);
}

}  // namespace tvlfsq::tracing
