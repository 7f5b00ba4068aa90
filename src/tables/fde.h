// Table description files and the process-wide description cache.
//
// A table's structure (record size, fields, keys, type, view kind) is read from the file
// "FIL/<name>.fde" of an application folder, written by the application dictionary outside this
// system: the image header line of kind 'f' (release 'Q' or lower) with its binary block, then
// three sections (table header, fields, keys). Loaded descriptions are kept in CachedTables,
// keyed "<host>@<folder>.FIL/<name>"; a cached descriptor is a template copied into each caller's
// descriptor, whose field and key arrays stay shared. An entry goes when the file server of this
// process rewrites the table's description ("<name>.srf" or ".new" in that "FIL" directory) and
// with every entry of its folder when the folder's "valfil.timestamp" changes.
#pragma once

#include <cstdint>

#include "foundation/cachemgmt.h"

struct s_cdf;
struct varan;

extern CacheManagement<s_cdf> CachedTables;  // "Table cache"

// Fills the descriptor (first cleared) from the description of the designated table, searching
// the folder list when folder is empty; gives the release letter (left alone on a cache hit).
// 0 or minus the error: 19 with the file's canonical path for a foreign or damaged file, 26 "bad
// view type" or "Controle Taille Enreg", the file layer's status for a missing file. Nothing of
// a failed load stays cached.
int loadFDE(s_cdf* descriptor, const char* designation, uint32_t group, char* release,
            const char* folder, int ignored);
// The cached descriptor of a key, null when none.
s_cdf* findFde(const char* key);
// Drops the entry of a key (unknown keys are ignored). Installed at start-up as the file server's
// hook of the same name (server/fsq.h), a pointer in the global namespace; hence this namespace.
namespace fde {
void unloadFde(const char* key);
}
// Drops the entries of the folders of the folder list whose "FIL" timestamp changed since the
// last clean-up.
void cleanUpFdeCache();
// Writes the cache to "!tmp/fde_cache_<pid>_<n>.tra" and gives the file's path (256 bytes). 0
// or minus the error.
int dumpfde(char* out);

// The descriptor of a record field as a description gives it: name (at most 64 characters), type
// code, element length, a dimension of `dimension` elements, offset in the record.
varan table_field(const char* name, unsigned type, int length, int dimension, int32_t offset);
