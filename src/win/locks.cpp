#include "win/locks.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "win/winapi.h"

namespace tvl::win {

int Winerrno = 0;

namespace {

constexpr int BUSY = 11;     // resource temporarily unavailable
constexpr int INVALID = 22;  // invalid argument
constexpr int NAME_UNITS = 254;
constexpr size_t PATH_MAX_BYTES = 4096;
constexpr int SHARE_LEVEL = 502;
constexpr int INFO_MODE = 1;
constexpr std::chrono::milliseconds GUARD_WAIT{1000};
constexpr std::chrono::milliseconds GUARD_RETRY{1};

// A name of the share path in UTF-16, at most NAME_UNITS units; false when it does not fit.
bool to_units(const std::string& name, win_u16 (&out)[NAME_UNITS + 1]) {
    if (name.size() > NAME_UNITS) return false;
    if (name.empty()) {
        out[0] = 0;
        return true;
    }
    const int n = api().MultiByteToWideChar(WIN_CP_ACP, WIN_MB_PRECOMPOSED, name.data(),
                                            static_cast<int>(name.size()), out, NAME_UNITS);
    if (n <= 0 || n > NAME_UNITS) return false;
    out[n] = 0;
    return true;
}

// Takes the guard byte. Another process holds it only for the length of one lock call, so it
// is tried without blocking until GUARD_WAIT has passed; false then.
bool take_guard(win_handle file) {
    const winapi_ops& w = api();
    const auto deadline = std::chrono::steady_clock::now() + GUARD_WAIT;
    for (;;) {
        if (w.LockFileEx(file, WIN_LOCKFILE_EXCLUSIVE_LOCK | WIN_LOCKFILE_FAIL_IMMEDIATELY,
                         GUARD_OFFSET, 1) != 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(GUARD_RETRY);
    }
}

}  // namespace

int take_lock_error() {
    const int number = Winerrno;
    Winerrno = 0;
    return number;
}

int lockfw32(int fd, int command, int length) {
    const winapi_ops& w = api();
    const long position = w._lseek(fd, 0, WIN_SEEK_CUR);
    // The shadow of a range beyond 4 GiB would reach the guard byte and the shadows of other
    // ranges: such ranges are refused, as are commands lockf does not have.
    if (position < 0 || static_cast<uint64_t>(position) >= SHADOW_BASE || length < 0 ||
        static_cast<uint64_t>(position) + static_cast<uint64_t>(length) > SHADOW_BASE ||
        command < 0 || command > 3) {
        Winerrno = INVALID;
        return -1;
    }
    const intptr_t os_handle = w._get_osfhandle(fd);
    if (os_handle == -1) {
        Winerrno = INVALID;
        return -1;
    }
    const auto file = reinterpret_cast<win_handle>(os_handle);
    const uint64_t shadow = SHADOW_BASE + static_cast<uint64_t>(position);
    const auto bytes = static_cast<uint64_t>(length);

    if (!take_guard(file)) {
        Winerrno = BUSY;
        return -1;
    }
    // Both the shadow range and the guard byte are unlocked, whatever the first gives.
    const auto release = [&] {
        const bool released = w.UnlockFileEx(file, shadow, bytes) != 0;
        const bool guard = w.UnlockFileEx(file, GUARD_OFFSET, 1) != 0;
        return released && guard ? 0 : -1;
    };
    if (command == 0) return release();
    if (w.LockFileEx(file, WIN_LOCKFILE_EXCLUSIVE_LOCK | WIN_LOCKFILE_FAIL_IMMEDIATELY, shadow, bytes) == 0) {
        w.UnlockFileEx(file, GUARD_OFFSET, 1);
        Winerrno = BUSY;
        return -1;
    }
    if (command == 3) return release();
    // Held shared, so that every other take or test of the range fails at its exclusive try.
    const bool exchanged = w.UnlockFileEx(file, shadow, bytes) != 0 &&
                           w.LockFileEx(file, WIN_LOCKFILE_FAIL_IMMEDIATELY, shadow, bytes) != 0;
    const bool guard = w.UnlockFileEx(file, GUARD_OFFSET, 1) != 0;
    if (exchanged && guard) return 0;
    Winerrno = BUSY;
    return -1;
}

int netGetInfo(const char* path, int item, int64_t* value) {
    *value = 0;
    int result = 20;  // file not found
    const size_t n = strnlen(path, PATH_MAX_BYTES);
    if (n > 2 && path[0] == '\\' && path[1] == '\\' && path[2] != '\\') {
        const std::string rest(path + 2, n - 2);
        const size_t cut = rest.find('\\');
        const std::string server = rest.substr(0, cut);
        std::string share;
        if (cut != std::string::npos) {
            share = rest.substr(cut + 1);
            share = share.substr(0, share.find('\\'));
        }
        win_u16 server_units[NAME_UNITS + 1];
        win_u16 share_units[NAME_UNITS + 1];
        if (to_units(server, server_units) && to_units(share, share_units)) {
            const winapi_ops& w = api();
            void* buffer = nullptr;
            void* descriptor = nullptr;
            const win_dword st = w.NetShareGetInfo(server_units, share_units, SHARE_LEVEL, &buffer,
                                                   &descriptor);
            if (st != 0) {
                tvl::log::trace(tvl::log::GENERAL, "NetShareGetInfo(%s)= %ld", path,
                                static_cast<long>(st));
            } else {
                if (w.IsValidSecurityDescriptor(descriptor) != 0) {
                    if (item == INFO_MODE) {
                        *value = DIRECTORY_MODE;
                        result = 0;
                    } else {
                        result = 26;
                    }
                } else {
                    tvl::log::trace(tvl::log::GENERAL,
                                    " %s does not have a valid Security Descriptor.", path);
                }
                w.NetApiBufferFree(buffer);
            }
        }
    }
    tvl::log::trace(tvl::log::GENERAL, "netGetInfo(%s,%d)=%d value=%lld", path, item, result,
                    static_cast<long long>(*value));
    if (result == 0) return 0;
    return err_tvl(static_cast<int16_t>(result), "%s", path);
}

}  // namespace tvl::win
