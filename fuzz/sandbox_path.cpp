// The sandbox path check, with a property: a path it accepts, in the normalised form it hands
// back, is absolute, holds no ".", ".." or empty component, and leads (as the system resolves
// it, symbolic links included) to a place under a directory entry that counts at the check's
// level and allows the access mode. The first byte picks the mode and the level; the rest, up to
// a zero byte, is the path. The installation (fuzz/support.h) has entries, a link that leads out
// of them, and a variable naming one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

#include "server/sandbox.h"
#include "server/security.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* MODES[] = {"r", "w", "a", "r+", "rb", "w+"};

bool writes(const char* mode) { return std::strpbrk(mode, "wa+") != nullptr; }

bool normal_form(const std::string& p) {
    if (p.empty() || p[0] != '/') return false;
    if (p == "/") return true;
    for (size_t start = 1; start <= p.size();) {
        size_t slash = p.find('/', start);
        if (slash == std::string::npos) slash = p.size();
        const std::string part = p.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = slash + 1;
    }
    return true;
}

bool under(const fs::path& p, const fs::path& dir) {
    const std::string a = p.string();
    const std::string d = dir.string();
    return a == d || (a.size() > d.size() && a.compare(0, d.size(), d) == 0 &&
                      (d.back() == '/' || a[d.size()] == '/'));
}

[[noreturn]] void violated(const char* what, const std::string& path, const std::string& checked) {
    std::fprintf(stderr, "sandbox property: %s\n  path:    %s\n  checked: %s\n", what,
                 path.c_str(), checked.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start();
    if (size < 1) return 0;
    tvlfuzz::next_input();
    const char* mode = MODES[data[0] % std::size(MODES)];
    const int level = data[0] & 0x80 ? SANDBOX_LEVEL_SECURED : SANDBOX_LEVEL_ALL;
    const std::string path(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string checked;
    if (check_secured_path(path.c_str(), mode, level, checked) != 1) return 0;
    if (!normal_form(checked)) violated("not in normal form", path, checked);
    std::error_code e;
    const fs::path reached = fs::weakly_canonical(checked, e);
    // A path the system cannot resolve (a name too long, say) cannot be opened either.
    if (e) return 0;
    for (const s_secpath* entry = Secured_path; entry->path != nullptr; ++entry) {
        if (level == SANDBOX_LEVEL_SECURED && !entry->secured) continue;
        if (writes(mode) && !entry->writable) continue;
        if (under(reached, fs::weakly_canonical(entry->path))) return 0;
    }
    violated(("leads to " + reached.string() + ", under no entry allowing it").c_str(), path,
             checked);
}
