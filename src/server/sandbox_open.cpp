// Opening what the sandbox judged, through descriptors.
#include "server/sandbox_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "server/sandbox.h"
#include "server/security.h"

namespace {

bool unchecked(int level) { return level == 0 || IsWhitelistDisabled; }

// The path the system gives an open descriptor.
bool descriptor_path(int fd, std::string& path) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlink(link.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return false;
    target.resize(static_cast<size_t>(n));
    path = target;
    return path[0] == '/';
}

// A descriptor closed when it goes.
struct owned_fd {
    int fd = -1;
    ~owned_fd() {
        if (fd >= 0) close(fd);
    }
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

// Opens the directory holding the last component of path and judges where the system placed
// it: *real receives that directory's path and the component. 1, 0 refused, -1 (errno).
int open_parent(const std::string& path, const char* mode, int level, owned_fd& dir,
                std::string& name, std::string& real) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
    name = slash + 1 < path.size() ? path.substr(slash + 1) : ".";
    dir.fd = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0) return -1;
    // Without /proc the directory reached cannot be named: nothing is opened unjudged.
    std::string where;
    if (!descriptor_path(dir.fd, where)) {
        errno = ENOTSUP;
        return -1;
    }
    real = where == "/" ? "/" + name : where + "/" + name;
    return check_resolved_path(real.c_str(), mode, level);
}

// The target of the link `name` in dir, as an absolute path from the directory's own path. Its
// components are left to the system: the next open resolves them and judges where they lead.
bool link_target(int dir, const std::string& name, const std::string& real, std::string& next) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return false;
    target.resize(static_cast<size_t>(n));
    next = target[0] == '/' ? target : real.substr(0, real.rfind('/') + 1) + target;
    return true;
}

}  // namespace

int sandbox_open(const char* path, int flags, mode_t creation, const char* mode, int level,
                 int* fd) {
    if (unchecked(level)) {
        *fd = open(path, flags | O_CLOEXEC, creation);
        return *fd >= 0 ? 1 : -1;
    }
    std::string current = path;
    for (int hop = 0; hop <= SANDBOX_LINKS_MAX; ++hop) {
        owned_fd dir;
        std::string name;
        std::string real;
        const int judged = open_parent(current, mode, level, dir, name, real);
        if (judged <= 0) return judged;

        // The system follows a link as the last component unless told not to, or unless a new
        // file is asked for.
        const bool follows =
            (flags & O_NOFOLLOW) == 0 && (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL);
        owned_fd opened;
        opened.fd = openat(dir.fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, creation);
        struct stat st;
        if (opened.fd >= 0) {
            // A path descriptor opened without following is the link itself.
            if (!follows || (flags & O_PATH) == 0 || fstat(opened.fd, &st) != 0 ||
                !S_ISLNK(st.st_mode)) {
                *fd = opened.release();
                return 1;
            }
        } else {
            // Refused as a link (ELOOP, or ENOTDIR with O_DIRECTORY): followed by hand below.
            const int e = errno;
            if (!follows || fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISLNK(st.st_mode)) {
                errno = e;
                return -1;
            }
        }
        if (!link_target(dir.fd, name, real, current)) {
            // No link any more (it was replaced meanwhile): try the name again.
            if (errno != EINVAL) return -1;
            current = real;
        }
    }
    errno = ELOOP;
    return -1;
}

sandbox_place::~sandbox_place() {
    if (dir_ >= 0) close(dir_);
}

int sandbox_locate(const char* path, const char* mode, int level, bool keep_roots,
                   sandbox_place& place) {
    if (unchecked(level)) {
        place.dir_ = AT_FDCWD;
        place.name_ = path;
        return 1;
    }
    owned_fd dir;
    std::string real;
    const int judged = open_parent(path, mode, level, dir, place.name_, real);
    if (judged <= 0) return judged;
    if (keep_roots && (!check_keeps_roots(path) || !check_keeps_roots(real.c_str()))) return 0;
    place.dir_ = dir.release();
    return 1;
}
