/*
 * Copies the values of one registry key into the process environment. setGlobalEnv32 builds a path
 * separated by "/", has openregpath walk it to an open key, then enumerates the values: plain
 * texts go through take_text, expandable ones through expand, and both leave their result in one
 * shared buffer for SetEnvironmentVariableA. Values are handled in enumeration order, so an
 * expansion sees the variables set before it. The first value that cannot be handled ends the
 * loop, and the key is closed on that path too.
 */
#include "win/environment.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/log.h"
#include "win/locks.h"

namespace tvl::win {

namespace {

constexpr size_t BUFFER_SIZE = 256;
// Longest value taken (an environment variable's value is at most 32,767 characters).
constexpr win_dword VALUE_MAX = 32768;
constexpr int INVALID = 22;

struct root_name {
    const char* name;
    win_handle key;
};

const root_name ROOTS[] = {
    {"HKEY_LOCAL_MACHINE", WIN_HKEY_LOCAL_MACHINE},
    {"HKEY_CLASSES_ROOT", WIN_HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", WIN_HKEY_CURRENT_USER},
    {"HKEY_USERS", WIN_HKEY_USERS},
};

// Names the registry sets even when the environment already has them.
const char* const ALWAYS_SET[] = {"PATH"};

bool always_set(const char* name) {
    for (const char* n : ALWAYS_SET)
        if (strcmp(n, name) == 0) return true;
    return false;
}

// Lets callers close whatever key they hold: the root keys are predefined handles that were not
// opened here.
void close_key(win_handle key) {
    if (!is_root_key(key)) api().RegCloseKey(key);
}

// The text of a REG_SZ value (n bytes, terminated or not), whole: a PATH cut short would lose
// directories.
void take_text(const std::vector<char>& value, win_dword n, std::vector<char>* out) {
    // Registry texts may lack their terminator, so the search for the end is bounded by both the
    // size reported and the buffer.
    const size_t length = strnlen(value.data(), std::min<size_t>(n, value.size()));
    // The buffer only grows, and may still hold a longer earlier value; the terminator written
    // below cuts that off.
    if (out->size() < length + 1) out->resize(length + 1);
    memcpy(out->data(), value.data(), length);
    (*out)[length] = '\0';
}

// The expansion of a REG_EXPAND_SZ value into *out, grown once to the size asked.
bool expand(const std::vector<char>& value, win_dword n, std::vector<char>* out) {
    std::string text(value.data(), strnlen(value.data(), std::min<size_t>(n, value.size())));
    const winapi_ops& w = api();
    // The call returns the size needed, terminator included. With a buffer of 256 and a text
    // needing 300, the first pass grows the buffer to 300 and the second fills it. If even the
    // second finds too little room, the expansion fails.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const win_dword needed =
            w.ExpandEnvironmentStringsA(text.c_str(), out->data(), static_cast<win_dword>(out->size()));
        if (needed == 0 || needed > VALUE_MAX) return false;
        if (needed <= out->size()) {
            out->back() = '\0';
            return true;
        }
        out->resize(needed);
    }
    return false;
}

}  // namespace

bool is_root_key(win_handle key) {
    for (const root_name& r : ROOTS)
        if (r.key == key) return true;
    return false;
}

// For "HKEY_LOCAL_MACHINE/Software/X/" the root is matched, Software and X are opened in turn, and
// the empty text after the last "/" is returned. Without the final "/", X would be returned as
// text and Software would be the open key.
const char* openregpath(const char* path, win_handle* key) {
    *key = nullptr;
    const char* slash = strchr(path, '/');
    const size_t n = slash != nullptr ? static_cast<size_t>(slash - path) : strlen(path);
    win_handle current = nullptr;
    // Lengths are compared too, so a mere beginning of a root's name does not match.
    for (const root_name& r : ROOTS)
        if (strlen(r.name) == n && strncmp(r.name, path, n) == 0) current = r.key;
    if (current == nullptr) return nullptr;
    const char* rest = slash != nullptr ? slash + 1 : path + n;
    const winapi_ops& w = api();
    for (const char* end; (end = strchr(rest, '/')) != nullptr; rest = end + 1) {
        const std::string component(rest, static_cast<size_t>(end - rest));
        win_handle next = nullptr;
        const win_long st = w.RegOpenKeyExA(current, component.c_str(), 0, WIN_KEY_READ, &next);
        // The parent is closed before the status is looked at, so it is not left open on either
        // path; a subkey stays valid without it.
        close_key(current);
        if (st != 0) return nullptr;
        current = next;
    }
    *key = current;
    return rest;
}

int setGlobalEnv32(const char* registry) {
    tvl::log::trace(tvl::log::GENERAL, "setGlobalEnv32");
    std::vector<char> value(BUFFER_SIZE);
    std::vector<char> expansion(BUFFER_SIZE);
    char name[BUFFER_SIZE];
    std::string path = "HKEY_LOCAL_MACHINE/Software/";
    path += registry != nullptr && registry[0] != '\0' ? registry : "Tovrel/Tovrel";
    // The final "/" makes openregpath open the last component instead of returning it as text.
    path += "/";
    path.resize(std::min(path.size(), REGISTRY_PATH_MAX));
    win_handle key = nullptr;
    if (openregpath(path.c_str(), &key) == nullptr) return 0;  // no key: the environment stays

    const winapi_ops& w = api();
    int result = 0;
    // The index moves on only after a value has been read, so the retry with a larger buffer asks
    // for the same value again.
    for (win_dword index = 0;;) {
        // The call overwrites both sizes with the lengths it found, so they are set anew before
        // each call.
        win_dword name_size = sizeof name;
        win_dword type = 0;
        win_dword size = static_cast<win_dword>(value.size());
        const win_long st = w.RegEnumValueA(key, index, name, &name_size, &type,
                                            reinterpret_cast<unsigned char*>(value.data()), &size);
        if (st == static_cast<win_long>(WIN_ERROR_NO_MORE_ITEMS)) break;
        // A value of 1,000 bytes in a buffer of 256 reports 1,000, and the buffer grows to that.
        // If the size reported already fits, the name was what did not, and reading again would
        // fail the same way without end.
        if (st == static_cast<win_long>(WIN_ERROR_MORE_DATA)) {
            // Read again with the size asked; a name too long for its buffer, or a value too
            // long for a variable, cannot be taken.
            if (size <= value.size() || size > VALUE_MAX) {
                result = -1;
                break;
            }
            value.resize(size);
            continue;
        }
        if (st != 0) {
            result = -1;
            break;
        }
        name[std::min<size_t>(name_size, sizeof name - 1)] = '\0';
        ++index;
        // Asked without a buffer, the call returns the room needed, and 0 for an unknown variable.
        // A variable already set is skipped before its type is looked at, so an unsupported type
        // does no harm there.
        if (!always_set(name) && w.GetEnvironmentVariableA(name, nullptr, 0) != 0) continue;
        if (type == WIN_REG_SZ) {
            take_text(value, size, &expansion);
        } else if (type == WIN_REG_EXPAND_SZ) {
            if (!expand(value, size, &expansion)) {
                result = -1;
                break;
            }
        } else {
            Winerrno = INVALID;
            result = -1;
            break;
        }
        // A refusal to set the variable shows only in the trace; the loop goes on and the result
        // is unaffected.
        const win_bool set = w.SetEnvironmentVariableA(name, expansion.data());
        tvl::log::trace(tvl::log::GENERAL, "SetEnvironmentVariable(%s,%s) st:%d", name,
                        expansion.data(), static_cast<int>(set));
    }
    close_key(key);
    return result;
}

}  // namespace tvl::win
