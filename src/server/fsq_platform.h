// The file server's operations that another platform does its own way: byte-range locks, the
// information of a path that stat cannot describe (the root of a network share), and command
// pipes. The platform's
// layer installs its bodies at start-up; without them (or with an entry left null) the file
// server uses this system's own calls.
#pragma once

#include <cstdint>
#include <cstdio>

struct fsq_platform_ops {
    // lockf-style command (0 release, 1 and 2 take, 3 test) on length bytes at the descriptor's
    // position: 0 or -1.
    int (*lockfw32)(int fd, int command, int length);
    // The platform layer's error number of the last failure (11 busy), 0 when it set none;
    // reading it clears it.
    int (*take_lock_error)();
    // Information item of a path stat failed on: 0 with the value, or a negative engine error.
    int (*netGetInfo)(const char* path, int item, int64_t* value);
    // A stream on the output of a command already checked: 0 with *stream (closed with fclose),
    // or a negative engine error.
    int (*popen)(const char* command, const char* mode, FILE** stream);
};

// Installs the table (kept by address); null uninstalls.
void set_fsq_platform_ops(const fsq_platform_ops* ops);
const fsq_platform_ops* fsq_platform();
