/*
 * Lists a directory's entries into a growable result array, writes timestamp files and supplies a
 * millisecond tick. The walk hands each entry to a helper that applies the skip flags, optionally
 * reads the modification time, asks the record's selection function, then secures a slot and lets
 * the store function fill it. The caller's record carries all walk state, so its count, capacity
 * and array must be consistent before the walk starts. The standard selection function can be
 * plugged into that record.
 */
#include "foundation/dirwalk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "foundation/errors.h"
#include "foundation/fsqops.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "foundation/tvf.h"
#include "foundation/uuid.h"

namespace fs = std::filesystem;
using tvl::log::GENERAL;

namespace {

// Characters refused in the part of a name before its last ".".
const char forbidenChars[] = "\\/:*?\"<>|@%$!#";

}  // namespace

// Growth is checked before each store, one slot at a time. From an empty record, count 0 and
// capacity 0 give max(64, 1) = 64 slots; the next growth comes at count 64 and gives 128. The
// record's array and capacity change only once the allocation has succeeded.
int gl_ext(s_glg* glg) {
    if (glg->count < glg->capacity) return 0;
    int grow = std::max(64, glg->count - glg->capacity + 1);
    size_t bytes = static_cast<size_t>(glg->capacity + grow) * static_cast<size_t>(glg->element_size);
    auto group = static_cast<uint32_t>(glg->group);
    void* block = glg->results == nullptr ? tvg_malloc(group, bytes)
                                          : tvg_realloc(group, glg->results, bytes);
    if (block == nullptr)
        return err_tvl(static_cast<int16_t>(Vstat1 > 0 ? Vstat1 : 31), "%s:%d.%s", "src/divjc",
                       __LINE__, "gl_ext");
    glg->results = block;
    glg->capacity += grow;
    return 0;
}

int walkDirectoryEntry(const char* root, const fs::directory_entry& entry, s_glg* glg) {
    std::string name = entry.path().filename().string();
    tvl::log::trace(GENERAL, "walkDirectoryEntry(%s) ", name.c_str());

    std::error_code ec;
    // These tests follow symbolic links, so a link to a file counts as a file. An entry whose type
    // cannot be read answers false to both and goes on to the selection.
    if (glg->skip_files && entry.is_regular_file(ec)) return 0;
    if (glg->skip_directories && entry.is_directory(ec)) return 0;

    unsigned long mtime = 0;
    struct stat st{};
    if (glg->with_times && ::stat(entry.path().c_str(), &st) == 0)
        mtime = static_cast<unsigned long>(st.st_mtime);

    // Every entry goes to the selection as kind 0, directories included.
    if (glg->select(glg, name.c_str(), 0, mtime) == 0) return 0;

    if (glg->store == nullptr) {
        ++glg->count;
        return 0;
    }
    // Room must be made before the element address is computed, because growing may move the
    // array.
    if (int status = gl_ext(glg); status < 0) return status;
    void* element = static_cast<char*>(glg->results) +
                    static_cast<size_t>(glg->count) * static_cast<size_t>(glg->element_size);
    int status = glg->store(element, root, name.c_str(), 0, mtime, glg->store_flag);
    if (status < 0) return status;
    // Counting comes last, so a slot whose store failed is reused by the next selected entry.
    ++glg->count;
    return 0;
}

int parcours(const char* root, s_glg* glg) {
    tvl::log::trace(GENERAL, "parcours(%s) (extended charachers mode %i=%i)", root, 127,
                    glg->extended);
    std::error_code ec;
    // Skipping directories only drops their own entries; the recursive walk still descends into
    // them.
    if (glg->recursive) {
        fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
        if (ec) ec.clear();  // a root that cannot be opened is an empty walk
        // increment() fails on entering a subdirectory that cannot be read
        while (!ec && it != fs::recursive_directory_iterator()) {
            walkDirectoryEntry(root, *it, glg);
            it.increment(ec);
        }
    } else {
        fs::directory_iterator it(root, ec);
        if (ec) ec.clear();
        while (!ec && it != fs::directory_iterator()) {
            walkDirectoryEntry(root, *it, glg);
            it.increment(ec);
        }
    }
    // Opening errors were cleared above, so an error left here comes from advancing the iterator.
    if (ec) return err_tvl(20, "parcours failed with %s", ec.message().c_str());
    raz_err();
    return 0;
}

int adl_sel(s_glg* glg, const char* name, int kind, unsigned long /*mtime*/) {
    const char* dot = strrchr(name, '.');
    // For "a#b.txt" the first 3 characters are checked and "#" refuses the name; in "ab.c#d" only
    // "ab" is checked, so it passes. A name without a dot is checked whole.
    size_t checked = dot != nullptr ? static_cast<size_t>(dot - name) : strlen(name);
    for (size_t i = 0; i < checked; ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c != 0 && strchr(forbidenChars, c) != nullptr) {
            tvl::log::trace(GENERAL,
                            "parcours file rejected (forbidden character %i found from list %s in "
                            "file): %s",
                            c, forbidenChars, name);
            return 0;
        }
        if (glg->extended != 1 && c >= 128) {
            tvl::log::trace(GENERAL,
                            "parcours file rejected (forbidden extended character %i in file): %s",
                            c, name);
            return 0;
        }
    }
    if (glg->patterns != nullptr) {
        // The name must pass every pattern in the list; an empty list refuses nothing.
        for (const char* const* pattern = glg->patterns; *pattern != nullptr; ++pattern) {
            if (fnpat(name, *pattern) == 0) {
                tvl::log::trace(GENERAL, "parcours file rejected (forbidden pattern): %s (%s)",
                                name, *pattern);
                return 0;
            }
        }
    }
    if ((kind == 0 && glg->skip_files) || (kind == 1 && glg->skip_directories)) {
        tvl::log::trace(GENERAL, "parcours object rejected (forbidden flag): %s", name);
        return 0;
    }
    tvl::log::trace(GENERAL, "parcours file accepted : %s", name);
    return 1;
}

int writeTimestamp(const char* folder, const char* name, int* time, unsigned char* uuid) {
    *time = 0;
    s_chf chf;
    int status = getFileCanonicalPath(&chf, "", name, "timestamp", folder, "", nullptr);
    if (status < 0) return status;
    tvl::log::trace(GENERAL, "update %s", chf.canonical);

    unsigned char bytes[16];
    tvl_uuid_bin(bytes);
    int handle = tvf_open(tvl_group(), &chf, "w", 1, NO_LOCK);
    if (handle >= 0) {
        // A content that did not reach the file must not be announced as renewed.
        status = tvf_fwrite(handle, bytes, sizeof bytes);
        // The close runs even after a failed write, whose error is kept; otherwise a close error
        // becomes the status. It also precedes the stat, so the time read belongs to the finished
        // file.
        int closed = tvf_close(handle);
        if (status >= 0) status = closed;
    } else {
        status = handle;
    }
    char path[256] = "";
    struct stat st{};
    if (status >= 0) status = file_server::ph_fsq(chf.canonical, path);
    if (status >= 0 && ::stat(path, &st) != 0) status = set_vstat1(errno);
    if (status < 0) {
        tvl::log::trace(GENERAL, "writeTimestamp failed to create %s ", chf.canonical);
        return status;
    }
    *time = static_cast<int>(st.st_mtime);
    // The caller's buffer is filled only on full success and stays untouched on any error.
    if (uuid != nullptr) memcpy(uuid, bytes, sizeof bytes);
    return 0;
}

int get_tick() {
    // A steady clock, so that a change of the system time cannot make ticks jump.
    using clock = std::chrono::steady_clock;
    static const clock::time_point first = clock::now();
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - first);
    // The count is cut to 32 bits: it turns negative after 2^31 ms, about 24.8 days, and returns
    // to 0 after about 49.7 days.
    return static_cast<int>(static_cast<uint32_t>(elapsed.count()));
}
