// Byte-range locks that leave the locked bytes readable and writable, and the information of the
// root of a network share. Windows locks are mandatory, so a lock of `length` bytes at the
// descriptor's position p is taken on a shadow range at 2^32 + p instead of the data; a guard
// byte at 2^33, held exclusively around every operation, keeps the test-and-take steps of two
// processes from interleaving. Files are therefore handled up to 4 GiB: a range that would pass
// 2^32 is refused.
#pragma once

#include <cstdint>

namespace tvl::win {

inline constexpr uint64_t SHADOW_BASE = uint64_t{1} << 32;
inline constexpr uint64_t GUARD_OFFSET = uint64_t{1} << 33;
inline constexpr int64_t DIRECTORY_MODE = 0x4000;

// The layer's error variable: 11 after a busy range, 22 after a range it cannot shadow, 0 when
// clear.
extern int Winerrno;
// Reads and clears it.
int take_lock_error();

// lockf-style command on length bytes at the descriptor's position: 0 release, 1 and 2 take
// (never waiting), 3 test. 0, or -1 (Winerrno 11 when the range is held; a release of a range
// not held leaves it 0).
int lockfw32(int fd, int command, int length);

// Item of a path of the form \\server\share...: item 1 (the mode) of a share with a valid
// security descriptor is DIRECTORY_MODE; other items give error 26, anything else error 20. 0,
// or the negative error recorded with the path as text.
int netGetInfo(const char* path, int item, int64_t* value);

}  // namespace tvl::win
