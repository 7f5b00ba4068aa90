// The listener's environment from the registry: every value of the key
// HKEY_LOCAL_MACHINE\Software\<-r value, or Tovrel\Tovrel> becomes an environment variable
// before the listener starts anything, so that every launcher and service inherits it. A
// variable already set keeps its value, except those of the table that the registry always
// sets ("PATH").
#pragma once

#include <string>

#include "win/winapi.h"

namespace tvl::win {

inline constexpr size_t REGISTRY_PATH_MAX = 255;

// Walks a registry path of components separated by "/": the first names a root key
// (HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_CURRENT_USER or HKEY_USERS), each following one
// ended by "/" is opened for reading under the previous one (which is then closed). Gives the
// text after the last "/" with the last key opened in *key (a root key itself when no component
// was opened), or null (nothing left open) for an unknown root or a key that cannot be opened.
const char* openregpath(const char* path, win_handle* key);
// True for the four root keys, which are never closed.
bool is_root_key(win_handle key);

// Sets the environment from the registry key of the -r value (may be empty). 0, also when the
// key does not exist; -1 when a value cannot be read or expanded, or has a type other than a
// text (Winerrno 22): the values before it stay set.
int setGlobalEnv32(const char* registry);

}  // namespace tvl::win
