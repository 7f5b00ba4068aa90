/*
 * Detects which application folders changed since the last check and manages the directories and
 * local copies under "!tmp". The folder records in CachedFolders are the shared state:
 * getCacheFolder creates them, and cleanUpCache compares them with what getFolderTimestamp reads
 * from disk. When a record differs, cleanUpCache updates it and then calls the marker registered
 * for the cache type, so setCacheMarker has to come first for a marker to run. The remaining
 * functions build the cache paths, create the directories level by level, and judge a copy through
 * its open descriptor before its content is used.
 */
#include "foundation/foldertime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/designation.h"
#include "foundation/dirwalk.h"
#include "foundation/errors.h"
#include "foundation/fileops.h"
#include "foundation/fsqproto.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"

CacheManagement<s_CacheFolder> CachedFolders("Folder cache");

namespace {

// 0 until tvl_cache_group first makes the group.
uint32_t Cache_group = 0;
// Indexed by CacheType; an entry stays null, and is skipped by cleanUpCache, until setCacheMarker
// fills it.
cache_marker Markers[2] = {};

// Leaves an empty string on failure, because strftime returning 0 gives no usable buffer content.
void local_time_text(time_t seconds, char* out, size_t size) {
    struct tm parts {};
    if (localtime_r(&seconds, &parts) == nullptr || std::strftime(out, size, "%c", &parts) == 0)
        out[0] = 0;
}

// The physical path of a designation; false when it cannot be resolved.
bool physical_path(const s_chf* chf, char* out) {
    out[0] = 0;
    // An empty path counts as a failure even when tvf_path reports success.
    return tvf_path(chf, out) >= 0 && out[0] != 0;
}

// A directory owned by this user and writable by nobody else; fd_or_path opened without
// following a link.
bool trusted_directory(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    // Judged on the descriptor, so owner and mode belong to the directory actually opened, even if
    // the path is renamed meanwhile.
    const bool ok = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) &&
                    info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    ::close(fd);
    return ok;
}

// "/a/b/c" gives "/a/b"; "/a" and a text without a slash both give "/".
std::string parent_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

uint32_t tvl_cache_group() {
    if (Cache_group == 0 || tvg_if(Cache_group) == 0)
        Cache_group = tvg_get(nullptr, nullptr, tvg::SERVER, "tvlCache");
    return Cache_group;
}

bool isFilesCacheActivated() {
    static const bool on = [] {
        const char* value = std::getenv("TVL_CACHE_ENABLED");
        return value != nullptr && strcasecmp(value, "YES") == 0;
    }();
    return on;
}

const char* cacheType2String(int type, bool lower) {
    // Three letters and the terminator. The buffer is shared by all calls, so a caller that needs
    // the text later has to copy it.
    static char text[4];
    const char* name = type == CACHE_SCRIPTS ? "TRT" : type == CACHE_TABLES ? "FIL" : "";
    size_t i = 0;
    for (; name[i] != 0; ++i)
        text[i] = lower ? static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])))
                        : name[i];
    text[i] = 0;
    return text;
}

uint64_t getFileTimestamp(const s_chf* chf) {
    if (Hstapl[0][0] != 0) {
        const int64_t seconds = tvf_info(chf, INFO_MTIME, 0);
        if (seconds < 0) {
            tvl::log::trace(tvl::log::GENERAL, "getFileTimestamp tvf_info(%s) failed with %lld",
                            chf->canonical, static_cast<long long>(seconds));
            return 0;
        }
        // tvf_info gives whole seconds here, so the low half stays 0.
        const uint64_t timestamp = static_cast<uint64_t>(seconds) << 32;
        tvl::log::trace(tvl::log::GENERAL, "getFileTimestamp of %s=%llu", chf->canonical,
                        static_cast<unsigned long long>(timestamp));
        return timestamp;
    }
    char path[256];
    if (!physical_path(chf, path)) return 0;
    tvl::log::trace(tvl::log::GENERAL, "getFileTimestamp(canonical:%s => path:%s)",
                    chf->canonical, path);
    struct stat info {};
    if (::stat(path, &info) != 0) {
        tvl::log::trace(tvl::log::GENERAL, "getFileTimestamp stat(%s) failed with %lld", path,
                        static_cast<long long>(-errno));
        return 0;
    }
    char text[64];
    local_time_text(info.st_mtim.tv_sec, text, sizeof text);
    tvl::log::trace(tvl::log::GENERAL, "getFileTimestamp of %s=%s (%i sec + %i ns)", path, text,
                    static_cast<int>(info.st_mtim.tv_sec), static_cast<int>(info.st_mtim.tv_nsec));
    // Nanoseconds stay below 1,000,000,000 and fit in 32 bits, so they never disturb the seconds:
    // 2 s and 7 ns give 2 * 4294967296 + 7 = 8589934599. Unsigned comparison therefore orders by
    // time.
    return (static_cast<uint64_t>(info.st_mtim.tv_sec) << 32) |
           static_cast<uint32_t>(info.st_mtim.tv_nsec);
}

// Builds the file name from the lower-case type, "valtrt" for scripts, and takes the modification
// time of that file. When the time cannot be read, writeTimestamp makes the file and supplies the
// seconds. Both outputs are zeroed first, so a caller that gets an error still holds defined
// values.
int getFolderTimestamp(const char* folder, int type, int32_t* timestamp, unsigned char* digest) {
    *timestamp = 0;
    if (digest != nullptr) std::memset(digest, 0, 16);
    const std::string name = std::string("val") + cacheType2String(type, true);
    s_chf chf;
    int rc = getFileCanonicalPath(&chf, "", name.c_str(), "timestamp", folder, "", nullptr);
    char path[256] = "";
    int64_t seconds = -1;
    if (rc >= 0 && physical_path(&chf, path)) {
        // A folder of another host is asked through its file server.
        struct stat info {};
        if (Hstapl[0][0] != 0) {
            seconds = tvf_info(&chf, INFO_MTIME, 0);
        } else if (::stat(path, &info) == 0) {
            seconds = info.st_mtim.tv_sec;
        }
    }
    if (rc >= 0 && seconds < 0) {
        // Under the first-error rule, an error left by the failed query would hide one recorded by
        // writeTimestamp.
        raz_err();
        int created = 0;
        rc = writeTimestamp(folder, name.c_str(), &created, nullptr);
        if (rc >= 0) {
            seconds = created;
            // Resolved again only for the closing trace, since the first attempt may have left the
            // path empty.
            physical_path(&chf, path);
        }
    }
    if (rc < 0) {
        tvl::log::trace(tvl::log::GENERAL, "getFolderTimestamp for cache type %d failed %i", type,
                        rc);
        return rc;
    }
    *timestamp = static_cast<int32_t>(seconds);
    // The file is read as 16 fixed bytes; a file that cannot be opened leaves the digest zero.
    const int handle = tvf_open(tvl_group(), &chf, "r", 0, READ_LOCK);
    if (handle >= 0) {
        unsigned char bytes[255];
        const int count = tvf_fread(handle, bytes, sizeof bytes);
        // A shorter file fills only its own length: 10 bytes read leave the last 6 digest bytes at
        // zero.
        if (count > 0 && digest != nullptr) std::memcpy(digest, bytes, count < 16 ? count : 16);
        tvf_close(handle);
    } else {
        raz_err();
    }
    tvl::log::trace(tvl::log::GENERAL, "getFolderTimestamp of %s = %i", path, *timestamp);
    return 0;
}

int getCacheFolder(const char* folder, s_CacheFolder** out) {
    *out = CachedFolders.find(folder);
    // A known folder returns here, so the cache directories are attempted only when its record is
    // created.
    if (*out != nullptr) return 0;
    auto* record = static_cast<s_CacheFolder*>(tvg_malloc(tvl_cache_group(), sizeof(s_CacheFolder)));
    if (record == nullptr) return Errtvl != 0 ? -Errtvl : err_tvl(31, "getCacheFolder");
    // The zero timestamp makes the first check report the folder as changed, as a real file's
    // modification seconds are not 0.
    std::memset(record, 0, sizeof *record);
    // 12 characters and the terminator fill the field; the lookup key is the full folder text.
    std::snprintf(record->name, sizeof record->name, "%.12s", folder);
    tvl::log::trace(tvl::log::GENERAL, "getCacheFolder('%s')", folder);
    *out = CachedFolders.add(folder, record);
    if (isFilesCacheActivated() && createFilesCacheDirectory(folder, nullptr) >= 0)
        createFilesCacheDirectory(folder, "TRT");
    // Failing to create a cache directory does not fail the registration, so its error is dropped.
    raz_err();
    return 0;
}

void setupCacheFolders() {
    tvl::log::trace(tvl::log::GENERAL, "setupCacheFolders");
    if (CachedFolders.size() != 0) return;
    // The first empty entry ends the list. A folder that cannot be registered does not stop the
    // ones after it.
    for (int i = 0; i < 9 && Vnomap[i][0] != 0; ++i) {
        s_CacheFolder* record = nullptr;
        getCacheFolder(Vnomap[i], &record);
    }
}

void setCacheMarker(int type, cache_marker marker) {
    // The test keeps the index inside the two-element array; other types are ignored.
    if (type == CACHE_SCRIPTS || type == CACHE_TABLES) Markers[type] = marker;
}

int cleanUpCache(int type) {
    const bool files_cache = isFilesCacheActivated();
    tvl::log::trace(tvl::log::GENERAL, "cleanUpCache activated:%i", files_cache ? 1 : 0);
    setupCacheFolders();
    // Copied into a string because getFolderTimestamp, called in the loop, rewrites the static
    // buffer in lower case.
    const std::string type_name = cacheType2String(type, false);
    int changed = 0;
    for (auto& [key, node] : CachedFolders.items) {
        s_CacheFolder* record = node.item;
        if (record == nullptr) continue;
        tvl::log::trace(tvl::log::GENERAL, "cleanUpCache check %s/%s", key.c_str(),
                        type_name.c_str());
        int32_t timestamp = 0;
        unsigned char digest[16] = {};
        const int rc = getFolderTimestamp(key.c_str(), type, &timestamp, digest);
        if (rc < 0) raz_err();
        // A folder whose timestamp cannot be read counts as changed at every check. The digest
        // catches a file rewritten within the same second, which the whole-second timestamp cannot
        // show.
        if (rc < 0 || timestamp != record->timestamp ||
            std::memcmp(digest, record->digest, sizeof digest) != 0) {
            record->changed = 1;
            record->timestamp = timestamp;
            std::memcpy(record->digest, digest, sizeof digest);
            tvl::log::trace(tvl::log::GENERAL, "cleanUpCache %s/%s files have to be checked",
                            key.c_str(), type_name.c_str());
            ++changed;
        } else {
            record->changed = 0;
            tvl::log::trace(tvl::log::GENERAL, "cleanUpCache %s/%s is up-to-date", key.c_str(),
                            type_name.c_str());
        }
    }
    // Runs once, after the loop, so the marker finds every record's flag settled. The type is
    // tested before it is used as an index.
    if (changed > 0 && (type == CACHE_SCRIPTS || type == CACHE_TABLES) && Markers[type] != nullptr)
        Markers[type](files_cache);
    return changed;
}

bool isCacheNameSafe(const char* name) {
    if (name == nullptr || name[0] == 0) return false;
    size_t n = 0;
    for (; name[n] != 0; ++n) {
        const unsigned char c = static_cast<unsigned char>(name[n]);
        // The 63rd character is at index 62 and passes; a 64th is refused. Without "." and "/" a
        // name can neither form ".." nor add a path level.
        if (n >= 63 || !(std::isalnum(c) || c == '_' || c == '-')) return false;
    }
    return true;
}

// Does not check the characters of its parts; createFilesCacheDirectory does that before calling.
// Folder "shop", sub "TRT" and name "menu" give directory "!tmp/shop/TRT", file "menu" and
// extension "tvl".
int getChfFilesCache(s_chf* out, const char* folder, const char* sub, const char* name) {
    std::string directory = std::string("!tmp/") + folder;
    if (sub != nullptr && sub[0] != 0) directory += std::string("/") + sub;
    if (directory.size() > 255) return err_tvl(26, "getChfFilesCache");
    const bool named = name != nullptr && name[0] != 0;
    return getFileCanonicalPath(out, directory.c_str(), named ? name : "", named ? "tvl" : "",
                                "", "", "");
}

// Makes one level only, so the parent has to exist before a sub-directory is asked for. A result
// of 0 does not prove that the directory exists: a failed mkdir also returns 0.
int createFilesCacheDirectory(const char* folder, const char* sub) {
    if (!isCacheNameSafe(folder) || (sub != nullptr && sub[0] != 0 && !isCacheNameSafe(sub)))
        return err_tvl(26, "createFilesCacheDirectory");
    s_chf chf;
    int rc = getChfFilesCache(&chf, folder, sub, nullptr);
    if (rc < 0) return rc;
    char path[256];
    if (!physical_path(&chf, path)) return Errtvl != 0 ? -Errtvl : err_tvl(26, "%s", chf.canonical);
    // Trailing slashes are removed because a path ending in "/" makes lstat and open follow a link
    // in the last component.
    std::string directory = path;
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    struct stat info {};
    // Anything already at the path, even a dangling link, ends the work here with its mode
    // untouched.
    if (::lstat(directory.c_str(), &info) == 0) return 0;
    tvl::log::trace(tvl::log::GENERAL, "createFilesCacheDirectory(%s,%s) => mkdir(%s)", folder,
                    sub != nullptr ? sub : "", directory.c_str());
    // Without group or world write whatever the creation mask: nobody else may plant a copy.
    // Only the directory made here gets its mode, through a descriptor that follows no link:
    // after a failed mkdir the path may be someone else's.
    if (::mkdir(directory.c_str(), 0755) != 0) return 0;
    // The creation mask may have cut the mode given to mkdir: with 077 it becomes 0700, and fchmod
    // sets 0755 again.
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        ::fchmod(fd, 0755);
        ::close(fd);
    }
    return 0;
}

int createFilesCacheType(const char* folder, const char* sub) {
    const int rc = createFilesCacheDirectory(folder, nullptr);
    return rc < 0 ? rc : createFilesCacheDirectory(folder, sub);
}

int createFilesCache(const char* folder) { return createFilesCacheType(folder, "TRT"); }

bool isCacheDirectoryTrusted(const char* path) {
    // Both levels count, since whoever can write the parent could put another directory in place
    // of the checked one.
    const std::string directory = parent_of(path);
    return trusted_directory(directory) && trusted_directory(parent_of(directory));
}

int openTrustedCopy(const char* path) {
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO without a writer; the
    // regular-file test then refuses it.
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    const char* refusal = nullptr;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        refusal = "not a regular file";
    } else if (info.st_nlink != 1) {
        refusal = "more than one link";
    } else if (info.st_uid != ::geteuid()) {
        refusal = "owned by another user";
    } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        refusal = "writable by others";
    } else if (!isCacheDirectoryTrusted(path)) {
        refusal = "in a directory others own or can write";
    }
    if (refusal != nullptr) {
        tvl::log::trace(tvl::log::GENERAL, "local copy %s refused: %s", path, refusal);
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and has to close it.
    return fd;
}

// Opens the path afresh and compares it with fd, which stays open for the caller. While fd is open
// its inode number cannot be reused, so a replacement file shows a different one; a rewrite in
// place shows in size or modification time.
bool isSameFile(int fd, const char* path) {
    struct stat judged {}, now {};
    const int again = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (again < 0) return false;
    const bool same = ::fstat(fd, &judged) == 0 && ::fstat(again, &now) == 0 &&
                      judged.st_dev == now.st_dev && judged.st_ino == now.st_ino &&
                      judged.st_size == now.st_size &&
                      judged.st_mtim.tv_sec == now.st_mtim.tv_sec &&
                      judged.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
    ::close(again);
    return same;
}
