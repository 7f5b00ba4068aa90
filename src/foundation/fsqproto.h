// What the file layer and the file server's wire share of the file-server protocol: the lock
// asked for at open time and the items of the file information operation.
#pragma once

// Whole-file lock asked for at open time.
enum lock_flag_e {
    NO_LOCK = 0,
    WRITE_LOCK = 1,      // exclusive
    READ_LOCK = 2,       // shared
    LOCK_FROM_MODE = 3,  // shared for mode "r" alone, exclusive otherwise
};

// Items of the file information operation; times in seconds since 1 January 1970.
enum file_info_e {
    INFO_RIGHTS = 0,  // 1 execute + 2 write + 4 read for the effective user; 0 when missing
    INFO_MODE = 1,
    INFO_INODE = 2,
    INFO_DEVICE = 3,
    INFO_RDEV = 4,
    INFO_LINKS = 5,
    INFO_UID = 6,
    INFO_GID = 7,
    INFO_SIZE = 8,
    INFO_ATIME = 9,
    INFO_MTIME = 10,
    INFO_CTIME = 11,
};
