#include "interp/lookup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <new>
#include <vector>

#include "foundation/designation.h"
#include "foundation/dirwalk.h"
#include "foundation/errors.h"
#include "foundation/foldertime.h"
#include "foundation/log.h"
#include "foundation/md5.h"
#include "foundation/tvf.h"
#include "foundation/memgroup.h"
#include "interp/treatment.h"
#include "store/image.h"

namespace {

constexpr int LOWEST_IMAGE_LEVEL = 11;

int pending_or(int fallback) { return Errtvl != 0 ? -Errtvl : fallback; }

int exception_status(const std::exception& e, const char* function, int line) {
    tvl::log::trace(tvl::log::GENERAL, "Exception '%s' raised in function %s (line %d)", e.what(),
                    function, line);
    return err_tvl(26, "%s: %.200s", function, e.what());
}

// run() with its exceptions made errors of function, traced with the caller's line.
template <class Run>
int guarded(const char* function, int line, Run run) {
    try {
        return run();
    } catch (const std::bad_alloc&) {
        return pending_or(-31);
    } catch (const std::exception& e) {
        return exception_status(e, function, line);
    }
}

// Frees an entry that is not (or no longer) the one cached under its name.
void drop_uncached(s_cachedGrammar*& entry) {
    if (entry == nullptr) return;
    if (CachedScripts.find(entry->name) == entry) return;
    freeTvl(entry);
}

// Makes room for one more entry: removes up to a fifth of Prgmax entries that hold no program.
void limit_entries(CacheManagement<s_cachedGrammar>& cache) {
    if (static_cast<int64_t>(cache.size()) < Prgmax) return;
    tvl::log::trace(tvl::log::GENERAL, "The cache of tvl has met the limit of %d elements", Prgmax);
    int budget = static_cast<int>(Prgmax * 0.2);
    std::vector<s_cachedGrammar*> unloaded;
    for (const auto& [key, node] : cache.items)
        if (node.item != nullptr && node.item->program == nullptr) unloaded.push_back(node.item);
    for (s_cachedGrammar* entry : unloaded) {
        if (budget <= 0) break;
        budget -= removeTvl(entry);
    }
    tvl::log::trace(tvl::log::GENERAL, "The cache of tvl was reduced to %llu elements",
                    static_cast<unsigned long long>(cache.size()));
}

// Frees unused programs until fewer than nine tenths of Prgmax stay loaded.
void limit_loaded(CacheManagement<s_cachedGrammar>& cache, const s_cachedGrammar* loading) {
    if (PrgLoaded < Prgmax) return;
    tvl::log::trace(tvl::log::GENERAL, "PrgLoaded >= Prgmax (%i)", Prgmax);
    std::vector<s_cachedGrammar*> unused;
    for (const auto& [key, node] : cache.items) {
        s_cachedGrammar* entry = node.item;
        if (entry != nullptr && entry != loading && entry->program != nullptr &&
            tvg_ikeep(entry->program->gr_group) == 0)
            unused.push_back(entry);
    }
    for (s_cachedGrammar* entry : unused) {
        prg_free(entry);
        removeTvl(entry);
        if (Prgmax == 0 || static_cast<float>(PrgLoaded) / static_cast<float>(Prgmax) < 0.9f)
            break;
    }
}

// The entry a look-up by name last found, and the cache and stamp it was found under: while the
// cache shows that stamp, no node was added or erased since, and the name still leads to it.
struct found_entry {
    const CacheManagement<s_cachedGrammar>* cache = nullptr;
    uint64_t stamp = 0;
    s_cachedGrammar* entry = nullptr;
    std::string name;
};
found_entry Last_found;

// The entry cached under name, null when none; a Call of the same script again and again finds
// it without hashing its name.
s_cachedGrammar* cached_entry(const char* name, const CacheManagement<s_cachedGrammar>& cache) {
    if (Last_found.cache == &cache && Last_found.stamp == cache.stamp && Last_found.name == name)
        return Last_found.entry;
    s_cachedGrammar* entry = cache.find(name);
    if (entry != nullptr) {
        Last_found.cache = nullptr;  // no match should copying the name throw
        Last_found.name = name;
        Last_found.cache = &cache;
        Last_found.stamp = cache.stamp;
        Last_found.entry = entry;
    }
    return entry;
}

// The entry the hint leads to while it holds for the cache, else null.
s_cachedGrammar* held_entry(const script_hint& hint,
                            const CacheManagement<s_cachedGrammar>& cache) {
    return hint.stamp == cache.stamp ? hint.entry : nullptr;
}

// The entry cached under name: the hint's when it holds, else looked up and the hint (when given)
// set to it.
s_cachedGrammar* hinted_entry(const char* name, const CacheManagement<s_cachedGrammar>& cache,
                              script_hint* hint) {
    if (hint == nullptr) return cached_entry(name, cache);
    if (s_cachedGrammar* held = held_entry(*hint, cache)) return held;
    s_cachedGrammar* entry = cached_entry(name, cache);
    *hint = entry != nullptr ? script_hint{cache.stamp, entry} : script_hint{};
    return entry;
}

int lookup(const char* name, const char* directory, CacheManagement<s_cachedGrammar>& cache,
           s_cachedGrammar** out, bool silent, script_hint* hint = nullptr) {
    if (s_cachedGrammar* cached = hinted_entry(name, cache, hint)) {
        *out = cached;
        if (!silent && cached->status < 0)
            err_tvl(static_cast<int16_t>(-cached->status), "File status as stored in the cache");
        if (cached->status == -20) freeCachedChf(cached->source);
        return cached->status;
    }
    s_cachedGrammar* entry = newCachedGrammar(name);
    if (entry == nullptr) return pending_or(-31);
    limit_entries(cache);
    entry->source = newCachedChf();
    if (entry->source == nullptr) {
        freeTvl(entry);
        return pending_or(-31);
    }
    entry->status = getFileCanonicalPath(entry->source, directory, name, "tvl", "", "", nullptr);
    if (entry->status < 0) {
        const int status = entry->status;
        freeTvl(entry);
        return status;
    }
    s_chf* source = entry->source;
    const bool files_cache = isFilesCacheActivated();
    if (files_cache && source->folder != nullptr) {
        const int rc = getCacheFolder(source->folder, &entry->folder);
        if (rc < 0) {
            freeTvl(entry);
            return rc;
        }
    }
    tvl::log::trace(tvl::log::GENERAL, "findTvl(%s) %s app:%s script:%s folder:%s", name,
                    source->canonical, source->folder != nullptr ? source->folder : "",
                    source->name != nullptr ? source->name : "",
                    entry->folder != nullptr ? entry->folder->name : "(null)");
    const uint64_t timestamp = getFileTimestamp(source);
    if (timestamp == 0) {
        const int status = silent ? -20
                                  : err_tvl(20, "The file %s was not found", source->canonical);
        freeTvl(entry);
        return status;
    }
    // The copy's place: only for folder, directory and script names that are plain names, so
    // that no name can lead the copy outside the folder's cache directory.
    if (entry->folder != nullptr && source->name != nullptr && isCacheNameSafe(source->folder) &&
        isCacheNameSafe(source->name) && (directory[0] == 0 || isCacheNameSafe(directory))) {
        entry->localCopy = newCachedChf();
        if (entry->localCopy == nullptr ||
            getChfFilesCache(entry->localCopy, entry->folder->name, directory, source->name) < 0) {
            freeCachedChf(entry->localCopy);
            raz_err();
        }
    }
    setTimestamp(entry, timestamp);
    *out = cache.add(name, entry);
    if (*out != entry) freeTvl(entry);
    return (*out)->status;
}

// A local copy judged before it is loaded: its descriptor stays open so that the file loaded
// can be checked to be the one judged.
struct trusted_copy {
    int fd = -1;
    bool absent = false;  // no copy at all (one may be written)
    bool chosen = false;
    void open(const s_chf* chf) {
        char path[256] = "";
        if (tvf_path(chf, path) < 0 || path[0] == 0) {
            raz_err();
            return;
        }
        struct stat info {};
        absent = ::lstat(path, &info) != 0 && errno == ENOENT;
        fd = openTrustedCopy(path);
    }
    bool unchanged(const s_chf* chf) const {
        char path[256] = "";
        return fd >= 0 && tvf_path(chf, path) >= 0 && isSameFile(fd, path);
    }
    ~trusted_copy() {
        if (fd >= 0) ::close(fd);
    }
};

// Loads the chosen file into a new program of the entry; 0 or more, or minus the error with the
// entry's program freed (never counted). A local copy must still be the file judged.
int load_program(s_cachedGrammar* entry, const s_chf* chosen, const trusted_copy* copy) {
    // Freeing the group by any path drops the entry's node from the cache.
    const uint32_t group = tvg_get(removeCachedScriptCallback, nullptr, tvg::SCRIPTS, entry->name);
    if (group == 0) return pending_or(-31);
    grctx* program = nullptr;
    int status = Grammar_new(&program, chosen, group);
    if (status < 0) {
        tvg_free(group);
        return status;
    }
    entry->program = program;
    status = Grammar_load(program, chosen, LOWEST_IMAGE_LEVEL, 't', nullptr,
                          copy != nullptr && copy->chosen ? 0 : 1);
    if (status >= 0 && copy != nullptr && copy->chosen && !copy->unchanged(chosen))
        status = err_tvl(19, "%s changed while it was loaded", chosen->canonical);
    if (status < 0) {
        entry->program = nullptr;
        tvg_free(group);
        return status;
    }
    status = Grammar_lock(program);
    ++PrgLoaded;
    set_program_name(program, entry->source->canonical);
    tvl::log::trace(tvl::log::GENERAL, "loadTvl(%s) grammar:%s loaded:%i tick:%i", entry->name,
                    program->gr_name, PrgLoaded, get_tick());
    entry->checkMode = 0;
    return status;
}

// Writes the program to the local files cache: kind 't', release 'S', "$Revision$", the digest
// of its source descriptor bytes (none above MD5_BUFFER: then no copy), no source head. The file
// is made afresh by this user with mode 0644 in a directory only this user can write; any
// failure leaves no copy and is not an error of the load.
void save_copy(s_cachedGrammar* entry) {
    const grctx* program = entry->program;
    unsigned char digest[16];
    if (md5(program->gr_dsc.gc_data, static_cast<int>(program->gr_dsc.gc_cmx), digest) < 0) {
        raz_err();
        return;
    }
    char path[256] = "";
    if (tvf_path(entry->localCopy, path) < 0 || path[0] == 0 || !isCacheDirectoryTrusted(path)) {
        raz_err();
        return;
    }
    ::unlink(path);
    const mode_t former = ::umask(022);
    const int rc = Grammar_save(entry->localCopy, program, 't', 'S', "", digest, "$Revision$",
                                program->gr_untrusted != 0);
    ::umask(former);
    if (rc < 0) {
        ::unlink(path);
        raz_err();
    }
}

// A loaded program with nothing to check, handed out as it is.
bool ready(const s_cachedGrammar* entry) {
    return entry->program != nullptr && entry->checkMode == 0;
}

// The entry's program handed out: its use count raised and its group kept.
int hand_out(const s_cachedGrammar* entry, grctx** out, int status) {
    tvg_keep(entry->program->gr_group);
    prusse(entry->program);
    *out = entry->program;
    return status;
}

int load(const char* name, const char* directory, CacheManagement<s_cachedGrammar>& cache,
         grctx** out, script_hint* hint) {
    s_cachedGrammar* entry = nullptr;
    int status = lookup(name, directory, cache, &entry, false, hint);
    if (status < 0) {
        tvl::log::trace(tvl::log::GENERAL, "loadTvl(%s) failed:%i", name, status);
        drop_uncached(entry);
        return status;
    }
    if (ready(entry)) return hand_out(entry, out, status);
    const bool files_cache = isFilesCacheActivated() && entry->localCopy != nullptr;
    bool reload = false;
    bool write_copy = false;
    trusted_copy copy;
    if (entry->program != nullptr && entry->checkMode == 1) {
        tvl::log::trace(tvl::log::GENERAL, "The file %s has to be checked timestamp:%llu", name,
                        static_cast<unsigned long long>(entry->timestamp));
        if (tvg_ikeep(entry->program->gr_group) != 0) {
            tvl::log::trace(tvl::log::GENERAL, "The file %s is kept", name);
        } else {
            uint64_t timestamp = files_cache ? getFileTimestamp(entry->localCopy) : 0;
            if (timestamp <= entry->timestamp) {
                timestamp = getFileTimestamp(entry->source);
                write_copy = files_cache;
            }
            if (timestamp > entry->timestamp) {
                tvl::log::trace(tvl::log::GENERAL, "The file %s was modified", name);
                prg_free(entry);
                setTimestamp(entry, timestamp);
                reload = true;
            } else {
                write_copy = false;
            }
            entry->checkMode = 0;
        }
    } else if (entry->program != nullptr && entry->checkMode == 2) {
        tvl::log::trace(tvl::log::GENERAL, "The file %s has to be reloaded", name);
        if (tvg_ikeep(entry->program->gr_group) != 0) {
            tvl::log::trace(tvl::log::GENERAL, "The file %s is kept", name);
        } else {
            prg_free(entry);
            setTimestamp(entry, getFileTimestamp(entry->source));
            entry->checkMode = 0;
            reload = true;
            write_copy = files_cache;
        }
    } else if (entry->program == nullptr) {
        reload = true;
        if (files_cache) {
            // Only a copy this user alone can have written is used; otherwise the folder's file
            // is loaded and the copy left as it is.
            copy.open(entry->localCopy);
            const uint64_t copied = copy.fd >= 0 ? getFileTimestamp(entry->localCopy) : 0;
            if (copy.fd >= 0 && entry->timestamp <= copied && entry->checkMode != 2) {
                copy.chosen = true;
            } else {
                if (copied != 0) setTimestamp(entry, copied);
                write_copy = copy.fd >= 0 || copy.absent;
            }
        }
    }
    if (reload) {
        limit_loaded(cache, entry);
        status = load_program(entry, copy.chosen ? entry->localCopy : entry->source, &copy);
        if (status < 0 && copy.chosen) {
            tvl::log::trace(tvl::log::GENERAL, "loadTvl(%s) grammar:%s NOT in cache; tick:%i",
                            name, entry->localCopy->canonical, get_tick());
            raz_err();
            copy.chosen = false;
            status = load_program(entry, entry->source, nullptr);
        }
        if (status < 0 || entry->program == nullptr) {
            if (status >= 0) status = pending_or(-26);
            removeTvl(entry);  // holds no program: always removed and freed
            tvl::log::trace(tvl::log::GENERAL, "loadTvl(%s) failed:%i", name, status);
            return status;
        }
        if (write_copy) save_copy(entry);
        // Freeing the former program dropped the entry's node: the entry goes back under its
        // name, so that the new program is found, counted and freed like any other.
        if (cache.find(name) == nullptr) cache.add(name, entry);
    }
    if (status < 0) {
        tvl::log::trace(tvl::log::GENERAL, "loadTvl(%s) failed:%i", name, status);
        return status;
    }
    // Entries added or erased on the way changed the stamp.
    if (hint != nullptr) *hint = script_hint{cache.stamp, cache.find(name)};
    return hand_out(entry, out, status);
}

// load with its exceptions made errors; kept out of line, so that a hint that holds pays no
// frame for the exceptions.
[[gnu::noinline]] int guarded_load(const char* name, const char* directory,
                                   CacheManagement<s_cachedGrammar>& cache, grctx** program,
                                   script_hint* hint) {
    *program = nullptr;
    return guarded("loadTvl", __LINE__,
                   [&] { return load(name, directory, cache, program, hint); });
}

}  // namespace

void setTimestamp(s_cachedGrammar* entry, uint64_t timestamp) {
    if (timestamp == 0) return;
    entry->timestamp = timestamp;
    const time_t seconds = static_cast<time_t>(timestamp >> 32);
    struct tm parts {};
    char text[64] = "";
    if (localtime_r(&seconds, &parts) != nullptr) std::strftime(text, sizeof text, "%c", &parts);
    tvl::log::trace(tvl::log::GENERAL, "setTimestamp(%s,%s + %i ns)", entry->name, text,
                    static_cast<int>(timestamp & 0xFFFFFFFFu));
}

int findTvl(const char* name, const char* directory, CacheManagement<s_cachedGrammar>& cache,
            s_cachedGrammar** entry, bool silent) {
    *entry = nullptr;
    return guarded("findTvl", __LINE__,
                   [&] { return lookup(name, directory, cache, entry, silent); });
}

int findScript(const char* name, const char* directory, s_cachedGrammar** entry) {
    return findTvl(name, directory, CachedScripts, entry, true);
}

int loadTvl(const char* name, const char* directory, CacheManagement<s_cachedGrammar>& cache,
            grctx** program, int) {
    return guarded_load(name, directory, cache, program, nullptr);
}

int prg_load(const char* script, int load, grctx** program) {
    return loadTvl(script, "TRT", CachedScripts, program, load);
}

int prg_load(const char* script, script_hint* hint, grctx** program) {
    if (const s_cachedGrammar* held = held_entry(*hint, CachedScripts);
        held != nullptr && held->status >= 0 && ready(held))
        return hand_out(held, program, held->status);
    return guarded_load(script, "TRT", CachedScripts, program, hint);
}
