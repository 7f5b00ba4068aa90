// The caches' view of application folders: file timestamps, the folder records with their
// timestamp files ("val<type>.timestamp", 16 random bytes rewritten at every validation of the
// folder), the folder check that tells which folders changed, and the local files cache, where a
// process keeps copies of the compiled scripts it loads under "!tmp/<folder>/<directory>".
//
// File timestamps: for a file of this host, the modification time's seconds in the high 32 bits
// and its nanoseconds below; for a file of a folder on another host, the seconds in the high 32
// bits and 0 below. 0 means unknown or missing; timestamps compare as unsigned.
#pragma once

#include <cstdint>

#include "foundation/cachemgmt.h"

struct s_chf;

// Cache types: 0 scripts ("TRT"), 1 table descriptions ("FIL").
enum CacheType { CACHE_SCRIPTS = 0, CACHE_TABLES = 1 };

struct s_CacheFolder {
    char name[13];             // at most 12 characters
    uint8_t changed;           // 1 when the timestamp file differed at the last check
    int32_t timestamp;         // modification seconds of the timestamp file at the last check
    unsigned char digest[16];  // its first 16 bytes at the last check
};

extern CacheManagement<s_CacheFolder> CachedFolders;

// The "tvlCache" memory group of the cache records, made at first use and never freed; 0 (error
// recorded) when it cannot be made.
uint32_t tvl_cache_group();

// The local files cache switch: TVL_CACHE_ENABLED equal to "YES" in any letter case, read once.
bool isFilesCacheActivated();
// "TRT" or "FIL" (lower case when asked), "" for other types; the next call overwrites it.
const char* cacheType2String(int type, bool lower);

// The file's timestamp, 0 when it cannot be reached.
uint64_t getFileTimestamp(const s_chf* chf);
// Reads (and when missing creates) the folder's timestamp file of the type: its modification
// seconds and, when digest is given, its first 16 bytes. 0 or a negative error.
int getFolderTimestamp(const char* folder, int type, int32_t* timestamp, unsigned char* digest);
// Finds or creates the folder's record (and, with the files cache on, its cache directories).
// 0 or minus the error.
int getCacheFolder(const char* folder, s_CacheFolder** out);
// Registers the folders of the folder list (at most nine) once.
void setupCacheFolders();
// Marks the cached items of the changed folders (the folder records' `changed` tell which); one
// per cache type, registered by the layer that owns that cache.
using cache_marker = void (*)(bool files_cache);
void setCacheMarker(int type, cache_marker marker);
// Checks every folder record against its timestamp file and marks the cached items of the type
// when one changed. The number of changed folders.
int cleanUpCache(int type);

// A folder or script name usable as one component of a path under "!tmp": letters, digits, "_"
// and "-" only, at most 63 characters.
bool isCacheNameSafe(const char* name);
// Creates "!tmp/<folder>" or its sub-directory, mode 0755, when missing. 0 or the error.
int createFilesCacheDirectory(const char* folder, const char* sub);
int createFilesCacheType(const char* folder, const char* sub);
int createFilesCache(const char* folder);
// The designation of a cached copy: "!tmp/<folder>[/<sub>]" and "<name>.tvl" (no name and
// extension without a name). The result of building its canonical path.
int getChfFilesCache(s_chf* out, const char* folder, const char* sub, const char* name);
// Opens a local copy for checking (without following a link) and judges it on the descriptor: a
// regular file with one link, owned by this process's user, writable by nobody else, in a
// directory (and its parent) owned by that user and writable by nobody else. The open descriptor,
// or -1 when the copy is absent or refused (the reason traced).
int openTrustedCopy(const char* path);
// True when the file at path (not followed when a link) is the very file open on fd, unchanged
// (device, inode, size and modification time).
bool isSameFile(int fd, const char* path);
// True when the directory of a copy to be written is trusted as openTrustedCopy requires.
bool isCacheDirectoryTrusted(const char* path);
