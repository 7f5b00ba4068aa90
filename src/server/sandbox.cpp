// Sandbox path checks, the path normaliser and the identities that lift the command check.
#include "server/sandbox.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "server/cmdcheck.h"
#include "server/fsq.h"
#include "server/security.h"
#include "values/casemap.h"

namespace {

bool writes(const char* mode) {
    return mode != nullptr &&
           (std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr ||
            std::strchr(mode, '+') != nullptr);
}

int refuse(const char* path) {
    bsys_write_fmt("Sandbox management - File Path %s rejected", path);
    bsys_write_fmt("Sandbox management ---------------------------------------");
    return 0;
}

// Start of the extension in a normalised path: the last dot of its last component, unless that
// dot opens the component (so /a/.profile has none). npos when there is none.
size_t extension_dot(std::string_view path) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    return dot != std::string_view::npos && dot > start ? dot : std::string_view::npos;
}

// Components of a path, in order, empty ones left out.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> out;
    for (size_t start = 0; start < path.size();) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) out.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

// The entry's directory as the system resolves it (its own text when that fails).
std::string entry_directory(const s_secpath* e, bool real) {
    std::string resolved;
    if (real && resolve_links(e->path, resolved)) return resolved;
    return e->path;
}

// The entry that covers the path: the longest matching prefix, the first one on a tie. With
// real set the entries' directories are taken as the system resolves them, to judge a path
// that is itself resolved.
const s_secpath* best_entry(const char* checked, int level, bool real) {
    const s_secpath* best = nullptr;
    size_t best_length = 0;
    for (const s_secpath* e = Secured_path; e->path != nullptr; ++e) {
        if (level == SANDBOX_LEVEL_SECURED && !e->secured) continue;
        const std::string directory = entry_directory(e, real);
        const size_t length = directory.size();
        if (!path_has_prefix(checked, directory.c_str(), static_cast<int>(length))) continue;
        if (e->pattern_count > 0) {
            const char* rest = checked + length;
            if (*rest == '/') ++rest;
            bool matched = false;
            for (int i = 0; i < e->pattern_count && i < SECPATH_MAX_PATTERNS && !matched; ++i)
                matched = e->compiled[i] != nullptr && trex_match(e->compiled[i], rest) == 1;
            if (!matched) continue;
        }
        if (best == nullptr || length > best_length) {
            best = e;
            best_length = length;
        }
    }
    return best;
}

bool extension_allowed(const s_secpath* entry, const char* extension) {
    if (entry->extension_count <= 0) return false;
    if (std::strcmp(entry->extensions[0], "*") == 0) return true;
    for (int i = 0; i < entry->extension_count && i < SECPATH_MAX_EXTENSIONS; ++i)
        if (std::strcmp(entry->extensions[i], extension) == 0) return true;
    return false;
}

// Whether the entries allow the mode on a normalised path (entries resolved when real is set).
bool entries_allow(const std::string& checked, const char* mode, int level, bool real) {
    const size_t dot = extension_dot(checked);
    bool file = dot != std::string_view::npos;
    const char* extension = file ? checked.c_str() + dot + 1 : "";
    if (!file) {
        struct stat st;
        if (stat(checked.c_str(), &st) == 0)
            file = !S_ISDIR(st.st_mode);
        else
            file = writes(mode);
    }

    const s_secpath* best = best_entry(checked.c_str(), level, real);
    if (best == nullptr) return false;
    if (file && best->pattern_count == 0 && !extension_allowed(best, extension)) return false;
    if (!best->writable && writes(mode)) return false;
    return true;
}

}  // namespace

bool resolve_links(const std::string& path, std::string& resolved) {
    // Components still to walk, the next one last.
    std::vector<std::string> todo = components(path);
    std::reverse(todo.begin(), todo.end());
    std::string done;  // empty: the root
    bool missing = false;
    int links = 0;
    while (!todo.empty()) {
        const std::string part = std::move(todo.back());
        todo.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            const size_t slash = done.rfind('/');
            done.erase(slash == std::string::npos ? 0 : slash);
            continue;
        }
        const std::string next = done + "/" + part;
        struct stat st;
        if (!missing && lstat(next.c_str(), &st) != 0) missing = true;
        if (missing || !S_ISLNK(st.st_mode)) {
            done = next;
            continue;
        }
        if (++links > SANDBOX_LINKS_MAX) return false;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = readlink(next.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size()) return false;
        target.resize(static_cast<size_t>(n));
        if (!target.empty() && target[0] == '/') done.clear();
        std::vector<std::string> more = components(target);
        todo.insert(todo.end(), more.rbegin(), more.rend());
    }
    resolved = done.empty() ? "/" : done;
    return true;
}

bool path_has_prefix(const char* path, const char* prefix, int length) {
    if (length < 0 || std::strncmp(path, prefix, static_cast<size_t>(length)) != 0) return false;
    if (length > 0 && prefix[length - 1] == '/') return true;
    return path[length] == '\0' || path[length] == '/';
}

int check_secured_path(const char* path, const char* mode, int level) {
    std::string checked;
    return check_secured_path(path, mode, level, checked);
}

int check_secured_path(const char* path, const char* mode, int level, std::string& checked) {
    checked = path;
    if (IsWhitelistDisabled) {
        tvl::log::trace(tvl::log::SANDBOX,
                        "Sandbox management(check_secured_path) - Sandbox disabled "
                        "(IsWhitelistDisabled): %s",
                        path);
        return 1;
    }
    if (Secured_path == nullptr) return refuse(path);

    // The whole path is normalised first: ".." is a component of its own, never part of a name
    // or of an extension, so the judged path names the same file as the given one.
    char normal[4096];
    int length = sizeof normal;
    if (normalized_path(normal, &length, path, 0) < 0) {
        raz_err();
        return refuse(path);
    }
    checked.assign(normal, static_cast<size_t>(length));
    if (!entries_allow(checked, mode, level, false)) return refuse(path);

    // The system follows the links among the components: the path it reaches must be allowed
    // too, so that no link leads out of the sandbox. Links that stay inside keep working.
    std::string real;
    if (!resolve_links(checked, real)) return refuse(path);
    if (real != checked && !entries_allow(real, mode, level, true)) return refuse(path);
    return 1;
}

int check_resolved_path(const char* path, const char* mode, int level) {
    if (IsWhitelistDisabled) return 1;
    if (Secured_path == nullptr) return refuse(path);
    std::string real;
    if (!resolve_links(path, real) || !entries_allow(real, mode, level, true)) return refuse(path);
    return 1;
}

bool sandbox_writable(const char* path) {
    if (Secured_path == nullptr) return false;
    char normal[4096];
    int length = sizeof normal;
    if (normalized_path(normal, &length, path, 0) < 0) {
        raz_err();
        return true;
    }
    const std::string named(normal, static_cast<size_t>(length));
    if (entries_allow(named, "w", SANDBOX_LEVEL_ALL, false)) return true;
    std::string real;
    if (!resolve_links(named, real)) return true;
    return real != named && entries_allow(real, "w", SANDBOX_LEVEL_ALL, true);
}

int check_keeps_roots(const char* path) {
    if (IsWhitelistDisabled || Secured_path == nullptr) return 1;
    // The name itself is what moves, not what a link of that name points to.
    const std::string_view text = path;
    const size_t slash = text.rfind('/');
    std::string real;
    if (slash == std::string_view::npos ||
        !resolve_links(std::string(text.substr(0, slash == 0 ? 1 : slash)), real))
        return refuse(path);
    if (real.back() != '/') real += '/';
    real += text.substr(slash + 1);
    const int length = static_cast<int>(std::strlen(path));
    for (const s_secpath* e = Secured_path; e->path != nullptr; ++e) {
        const std::string directory = entry_directory(e, true);
        if (path_has_prefix(e->path, path, length) ||
            path_has_prefix(directory.c_str(), real.c_str(), static_cast<int>(real.size())))
            return refuse(path);
    }
    return 1;
}

char* findCurrentDir(char* buffer, int size) {
    if (size <= 0) return buffer;
    if (getcwd(buffer, static_cast<size_t>(size)) == nullptr) buffer[0] = '\0';
    return buffer;
}

int normalized_path(char* out, int* length, const char* input, int flags) {
    char cwd[512];
    errno = 0;
    findCurrentDir(cwd, sizeof cwd);
    if (cwd[0] == '\0') return fsq_system_error(errno != 0 ? errno : ENOENT, "%s", input);

    // "$NAME" up to the next slash takes the variable's value (nothing when unset).
    std::string text;
    for (const char* p = input; *p != '\0';) {
        if (*p != '$') {
            text += *p++;
            continue;
        }
        const char* end = std::strchr(p, '/');
        if (end == nullptr) end = p + std::strlen(p);
        std::string name(p + 1, end);
        if (const char* value = std::getenv(name.c_str())) text += value;
        p = end;
    }

    std::string result;
    if (std::strcmp(input, ".") == 0) {
        result = (flags & 1) != 0 ? std::string(".") : std::string(cwd) + "/.";
    } else {
        const bool relative =
            (flags & 1) != 0 && input[0] != '/' && input[0] != '$' && input[0] != '.';
        std::string whole = text;
        if (!relative && input[0] != '/' && input[0] != '$') whole = std::string(cwd) + "/" + text;

        // Component by component, as the system resolves it: "." stays, ".." climbs one level.
        std::vector<std::string> parts;
        size_t start = 0;
        while (start <= whole.size()) {
            size_t slash = whole.find('/', start);
            if (slash == std::string::npos) slash = whole.size();
            std::string part = whole.substr(start, slash - start);
            start = slash + 1;
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                if (parts.empty() || parts.back().back() == ':') return err_tvl(27, "%s", input);
                parts.pop_back();
                continue;
            }
            parts.push_back(part);
        }
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i > 0 || !relative) result += '/';
            result += parts[i];
        }
        if (result.empty()) result = relative ? "." : "/";
    }

    if (static_cast<int>(result.size()) + 1 > *length) return err_tvl(26, "Path buffer overflow");
    std::memcpy(out, result.c_str(), result.size() + 1);
    *length = static_cast<int>(result.size());
    return 0;
}

int is_admin() {
    // Names a file-server peer sent are its own claim: they never lift the command check.
    if (UsersFromPeer) return 0;
    char origin[257];
    char user[257];
    stutoput(origin, VoriginUser, sizeof origin, nullptr);
    stutoput(user, Vtvlusr, sizeof user, nullptr);
    return strcasecmp(origin, "admin") == 0 && strcasecmp(user, "admin") == 0 ? 1 : 0;
}

void setOriginUser(const char16_t* user) {
    constexpr size_t room = std::size(VoriginUser) - 1;
    size_t n = 0;
    for (const char16_t* p = user; p != nullptr && *p != u'\0' && n < room; ++p) {
        char16_t lower[16];
        int count = tolower_u(lower, *p);
        if (count == 0) {
            lower[0] = *p;
            count = 1;
        }
        for (int i = 0; i < count && n < room; ++i) VoriginUser[n++] = lower[i];
    }
    VoriginUser[n] = u'\0';
}

int isSecuredEnv() { return SecuredEnv; }

void disableWhitelist() { IsWhitelistDisabled = true; }
