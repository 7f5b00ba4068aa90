// Opening what the sandbox judged. The directory that holds a path's last component is opened
// first and judged by the path the system gives its descriptor; the last component is then
// opened beneath that descriptor without following a link, and a link found there is followed by
// hand and judged again. So neither a link nor a change to the tree between the check and the
// open can lead an operation out of the sandbox (server/sandbox.h).
//
// With a check level of 0, or while the whitelist is disabled, the path is used as it stands.
#pragma once

#include <sys/types.h>

#include <string>

// Opens an absolute normalised path with open(2) flags and a creation mode, judged for the access
// mode ("r", "w" ...) at the check level. Returns 1 with *fd open (close-on-exec), 0 when the
// sandbox refuses it (logged), -1 on a system error (errno set). A link as the last component is
// followed unless the flags hold O_NOFOLLOW.
int sandbox_open(const char* path, int flags, mode_t creation, const char* mode, int level,
                 int* fd);

// Where an operation on a name (delete, rename) acts: the directory holding the last component,
// and that component, which the operation does not follow when it is a link (the check still
// judges a link by where it leads).
class sandbox_place {
public:
    sandbox_place() = default;
    ~sandbox_place();
    sandbox_place(const sandbox_place&) = delete;
    sandbox_place& operator=(const sandbox_place&) = delete;

    int dir() const { return dir_; }
    const char* name() const { return name_.c_str(); }

private:
    friend int sandbox_locate(const char*, const char*, int, bool, sandbox_place&);
    int dir_ = -1;
    std::string name_;
};

// Opens the directory holding an absolute normalised path's last component, judged for the
// access mode at the check level; with keep_roots the path must not hold a directory entry of
// the sandbox (server/sandbox.h check_keeps_roots). Returns 1 with the place set, 0 when refused
// (logged), -1 on a system error (errno set).
int sandbox_locate(const char* path, const char* mode, int level, bool keep_roots,
                   sandbox_place& place);
