/*
 * Frees, counts, dumps and invalidates the entries of the process-wide map of cached scripts. An
 * entry and its strings live in one shared memory group, while a loaded program has a group of its
 * own. Freeing that group makes its release hook, removeCachedScriptCallback, drop the map node,
 * so the node can go before the entry does. removeTvl is the checked way out: it refuses a kept
 * program, unlinks the node and passes the entry to freeTvl, which calls prg_free. The statistics
 * skip entries without a live program group.
 */
#include "interp/scriptcache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "comm/objreg.h"
#include "eval/calcarg.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "interp/progctx.h"
#include "interp/treatment.h"
#include "interp/value.h"
#include "store/toktab.h"
#include "tables/fde.h"
#include "foundation/utf.h"
#include "values/convert.h"

CacheManagement<s_cachedGrammar> CachedScripts("Grammar cache");
int PrgLoaded = 0;

namespace {

constexpr int FN_PROGCAN = 143;
constexpr int FN_PROGSIZ = 144;
constexpr int FN_PROGUSD = 145;
constexpr int FN_PROGLDD = 146;

const char* canonical_or(const s_chf* chf, const char* none) {
    return chf != nullptr ? chf->canonical : none;
}

// A program counts only while tvg_if still knows its group, because size and kept flag are asked
// of the group and not of the program record.
bool has_live_program(const s_cachedGrammar* entry) {
    return entry->program != nullptr && tvg_if(entry->program->gr_group) != 0;
}

// Returns 0 so that a caller can end with it directly; invalidate and pullobject_f also use it to
// preset -1.
int integer_result(res_u* value, int64_t n) {
    value->type = TYP_INTEGER;
    value->int_val = n;
    return 0;
}

}  // namespace

s_cachedGrammar* newCachedGrammar(const char* name) {
    const uint32_t group = tvl_cache_group();
    if (group == 0) return nullptr;
    auto* entry = static_cast<s_cachedGrammar*>(tvg_malloc(group, sizeof(s_cachedGrammar)));
    if (entry == nullptr) return nullptr;
    // Zeroing leaves each pointer null and the status 0, which counts as usable although nothing
    // is loaded yet, so the creator has to set the real status.
    std::memset(entry, 0, sizeof *entry);
    const size_t length = std::strlen(name);
    entry->name = static_cast<char*>(tvg_malloc(group, length + 1));
    // A half-built entry is given back here, so the caller gets either a named entry or null.
    if (entry->name == nullptr) {
        tvg_memfree(group, entry);
        return nullptr;
    }
    std::memcpy(entry->name, name, length + 1);
    return entry;
}

s_chf* newCachedChf() {
    // The group hands out raw memory, so the record is constructed in place. For the same reason
    // freeCachedChf runs the destructor by hand before returning the block; plain delete would not
    // match.
    void* block = tvg_malloc(tvl_cache_group(), sizeof(s_chf));
    return block != nullptr ? new (block) s_chf() : nullptr;
}

// The pointer is taken by reference and nulled, so a second call on the same field does nothing.
void freeCachedChf(s_chf*& chf) {
    if (chf == nullptr) return;
    chf->~s_chf();
    tvg_memfree(tvl_cache_group(), chf);
    chf = nullptr;
}

// entry->program must not be null. It is cleared only after Grammar_free, because the release hook
// finds the node by reading the program's group through this field. The entry has to outlive its
// erased node, since its name is still logged afterwards.
int prg_free(s_cachedGrammar* entry) {
    const int rc = Grammar_free(entry->program);
    entry->program = nullptr;
    --PrgLoaded;
    tvl::log::trace(tvl::log::GENERAL, "prg_free(%s) PrgLoaded:%i", entry->name, PrgLoaded);
    return rc;
}

// The entry is passed by value, so freeTvl nulls only the local copy: after a result of 1 the
// caller's pointer dangles and must not be used.
int removeTvl(s_cachedGrammar* entry) {
    tvl::log::trace(tvl::log::GENERAL, "removeTvl(%s)", entry->name);
    if (entry->program != nullptr && tvg_ikeep(entry->program->gr_group) != 0) {
        tvl::log::trace(tvl::log::GENERAL, "%s is kept and cannot be removed", entry->name);
        return 0;
    }
    // The name may lead to another entry or to none, so the node is erased only if it still holds
    // this one. This comes before freeTvl, which frees the name used as the key.
    if (CachedScripts.find(entry->name) == entry) CachedScripts.erase(entry->name);
    freeTvl(entry);
    return 1;
}

// The kept flag is not looked at here; a caller has to test it first, as removeTvl does. The
// program goes first, while prg_free can still log the name.
void freeTvl(s_cachedGrammar*& entry) {
    if (entry == nullptr) return;
    if (entry->program != nullptr) prg_free(entry);
    freeCachedChf(entry->source);
    // The path must be resolved before its designation is freed. Only the local copy is deleted
    // from disk; for the source just the record goes. A path that cannot be resolved skips the
    // deletion, and the rest is still freed.
    if (entry->localCopy != nullptr) {
        char path[256] = "";
        if (tvf_path(entry->localCopy, path) >= 0 && path[0] != 0) {
            tvl::log::trace(tvl::log::GENERAL, "remove(%s)", path);
            ::unlink(path);
        }
        freeCachedChf(entry->localCopy);
    }
    tvg_memfree(tvl_cache_group(), entry->name);
    tvg_memfree(tvl_cache_group(), entry);
    entry = nullptr;
}

int removeCachedScriptCallback(uint32_t group) {
    // erase returns the following iterator, so the loop steps forward itself only in the other
    // branch.
    for (auto it = CachedScripts.items.begin(); it != CachedScripts.items.end();) {
        const s_cachedGrammar* entry = it->second.item;
        if (entry != nullptr && entry->program != nullptr && entry->program->gr_group == group) {
            tvl::log::trace(tvl::log::GENERAL, "removeCachedScriptCallback(%d) name:%s",
                            static_cast<int>(group), entry->name);
            it = CachedScripts.erase(it);
        } else {
            ++it;
        }
    }
    return 0;
}

int getTvlmpr() { return Prgmax; }

// 19 counts kept programs, 20 live ones, 21 gives the limit and 22 adds up group sizes. Three live
// programs of sizes 100, 200 and 300 with one kept give 1 for 19, 3 for 20 and 600 for 22.
int prg_dl(int index) {
    int64_t sum = 0;
    if (index == 21) return Prgmax;
    if (index < 19 || index > 22) return err_tvl(8, "%s:%d.%s", "src/execdiv.cpp", 2142, "prg_dl");
    for (const auto& [key, node] : CachedScripts.items) {
        const s_cachedGrammar* entry = node.item;
        if (entry == nullptr || !has_live_program(entry)) continue;
        const uint32_t group = entry->program->gr_group;
        if (index == 19) sum += tvg_ikeep(group) != 0 ? 1 : 0;
        if (index == 20) ++sum;
        if (index == 22) sum += tvg_siz(group);
    }
    return static_cast<int>(sum);
}

int dumptvl(char* out) {
    // The process id separates processes and the counter separates dumps of one process: process
    // 41 writes tvl_cache_41_0, then tvl_cache_41_1.
    static int counter = 0;
    char name[64];
    std::snprintf(name, sizeof name, "tvl_cache_%d_%d", static_cast<int>(::getpid()), counter++);
    s_chf chf;
    int rc = getFileCanonicalPath(&chf, "!tmp", name, "tra", "", "", nullptr);
    if (rc < 0) return rc;
    char path[256] = "";
    rc = tvf_path(&chf, path);
    if (rc < 0) return rc;
    tvl::log::trace(tvl::log::GENERAL, "tvl cache dumped in %s", path);
    // A new file of this process only: an existing name (a link planted in the shared temporary
    // volume) is refused rather than followed or overwritten.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE* file = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (file == nullptr) {
        // errno is saved at once because close may overwrite it. The descriptor is closed by hand
        // since a failed fdopen does not take it over.
        const int error = errno;
        if (fd >= 0) ::close(fd);
        set_vstat1(error);
        // A system error absent from the map is reported as 25.
        return err_tvl(static_cast<int16_t>(MapSysToTvlError::statErrors.count(error) != 0
                                                ? MapSysToTvlError::statErrors.at(error).first
                                                : 25),
                       "%s", chf.canonical);
    }
    std::fputs("Group Nr; Group Size;Name                            ;Keep ;  File Size;Canonical\n",
               file);
    for (const auto& [key, node] : CachedScripts.items) {
        const s_cachedGrammar* entry = node.item;
        if (entry == nullptr) continue;
        // Slot -1 means that no program is loaded, 0 that its group is no longer live. Size and
        // kept flag are asked only for a live group.
        int slot = -1, size = 0;
        bool kept = false;
        if (entry->program != nullptr) {
            slot = tvg_if(entry->program->gr_group);
            size = slot != 0 ? tvg_siz(entry->program->gr_group) : 0;
            kept = slot != 0 && tvg_ikeep(entry->program->gr_group) != 0;
        }
        ssize_t file_size = 0;
        if (entry->source != nullptr) {
            const int64_t bytes = tvf_info(entry->source, INFO_SIZE, 0);
            file_size = bytes > 0 ? static_cast<ssize_t>(bytes) : 0;
        }
        // A negative width pads on the right, so names and flags line up left and numbers right; a
        // name longer than 32 is not cut.
        std::fprintf(file, "%*d;%*d;%*s;%*s;%*zd;%s\n", 8, slot, 11, size, -32, entry->name, -5,
                     kept ? "true" : "false", 11, file_size, canonical_or(entry->source, "--"));
    }
    std::fclose(file);
    std::snprintf(out, 256, "%s", path);
    return 0;
}

int prgfn_f(res_u* value, grctx* program, s_exp* cell) {
    const int code = cell->code;
    if (code < FN_PROGCAN || code > FN_PROGLDD) return err_tvl(26, "%s", recup_tok(1, code));
    owned_value argument;
    int rc = calcul(argument.get(), program, static_cast<unsigned>(arg_cell(program, cell, 0)));
    int n = 0;
    if (rc >= 0) rc = exintg(argument.get(), &n);
    if (rc < 0) return rc;
    // 0 asks for the first Prgmax positions together, a positive number for that one position; a
    // negative number is error 50.
    if (n < 0) return fn_error(50, cell);
    std::string names;
    int64_t count = 0;
    int position = 0;
    for (const auto& [key, node] : CachedScripts.items) {
        // Positions follow the map's order and include entries without a live program. With n = 3
        // and an unloaded third entry, the count is 0 and the progcan text is empty.
        ++position;
        if (n == 0 ? position > Prgmax : position != n) continue;
        const s_cachedGrammar* entry = node.item;
        if (entry == nullptr || !has_live_program(entry)) continue;
        const uint32_t group = entry->program->gr_group;
        if (code == FN_PROGCAN) {
            // The limit of 256 applies to UTF-16 units, not bytes, hence the conversion there and
            // back. Successive names are joined without a separator.
            std::u16string units = convert::utf8::utf16(entry->program->gr_name);
            if (units.size() > 256) units.resize(256);
            names += convert::utf16::utf8(units);
        } else if (code == FN_PROGSIZ) {
            count += tvg_siz(group);
        } else if (code == FN_PROGUSD) {
            count += tvg_ikeep(group) != 0 ? 1 : 0;
        } else {
            ++count;
        }
    }
    if (code == FN_PROGCAN) return clob_result(value, names, "prgfn_f");
    return integer_result(value, count);
}

namespace {

// The three text arguments of pushscript and pullscript: machine, folder, file.
int script_arguments(grctx* program, s_exp* cell, std::string (&texts)[3]) {
    for (int i = 0; i < 3; ++i) {
        owned_value argument;
        const int rc = Arg_get(argument.get(), program, cell, i, nullptr, TYP_CLBFILE,
                               cell->code, nullptr);
        if (rc < 0) return rc;
        char text[1024];
        const int copied = resultToUtf8Buffer(argument.get(), text, sizeof text);
        if (copied < 0) return copied;
        texts[i] = text;
    }
    return 0;
}

// The keys a script is cached under: the name, folder.name, machine@folder.TRT/name$tvl.
std::vector<std::string> script_keys(const std::string (&texts)[3]) {
    return {texts[2], texts[1] + "." + texts[2],
            texts[0] + "@" + texts[1] + ".TRT/" + texts[2] + "$tvl"};
}

int invalidate(res_u* value, grctx* program, s_exp* cell, bool push) {
    const char* function = push ? "pushscript_f" : "pullscript_f";
    // This -1 remains the result when an argument fails.
    integer_result(value, -1);
    std::string texts[3];
    const int rc = script_arguments(program, cell, texts);
    if (rc < 0) return rc;
    if (push) {
        tvl::log::trace(tvl::log::GENERAL, "pushscript_f(%s,%s,%s)", texts[0].c_str(),
                        texts[1].c_str(), texts[2].c_str());
    } else {
        tvl::log::trace(tvl::log::GENERAL, "pullscript_f(%s,%s,%s) Prgmax=%i", texts[0].c_str(),
                        texts[1].c_str(), texts[2].c_str(), Prgmax);
    }
    // Each key is looked up afresh, so removing one entry leaves no stale pointer for the next. A
    // key that is not cached is skipped and does not change the result.
    for (const std::string& key : script_keys(texts)) {
        s_cachedGrammar* entry = CachedScripts.find(key);
        if (entry == nullptr) continue;
        tvl::log::trace(tvl::log::GENERAL, "%s status of %s=%i", function, key.c_str(),
                        entry->status);
        // A push drops an entry with status -20 altogether; any other entry is only flagged for
        // reload and keeps its program for now.
        if (push && entry->status == -20) {
            tvl::log::trace(tvl::log::GENERAL, "pushscript_f remove grammar %s", key.c_str());
            removeTvl(entry);
        } else if (push) {
            // A pull removes usable entries and leaves those with an error status. removeTvl may
            // refuse a kept program; its answer is not used, so the function still gives 0.
            entry->checkMode = 2;
        } else if (entry->status >= 0) {
            tvl::log::trace(tvl::log::GENERAL, "pullscript_f remove grammar %s", key.c_str());
            removeTvl(entry);
        }
    }
    integer_result(value, 0);
    tvl::log::trace(tvl::log::GENERAL, "%s(%s,%s,%s) return:%i", function, texts[0].c_str(),
                    texts[1].c_str(), texts[2].c_str(), 0);
    return 0;
}

}  // namespace

int pushscript_f(res_u* value, grctx* program, s_exp* cell) {
    return invalidate(value, program, cell, true);
}

int pullscript_f(res_u* value, grctx* program, s_exp* cell) {
    return invalidate(value, program, cell, false);
}

int prunus(grctx* program) {
    if (program == nullptr) return 0;
    // Grctx_release clears the kept flag only of a live group, so that clearing cannot fail.
    Grctx_release(nullptr, program, 't');
    // The use count is read after the release, so the program record must still exist at this
    // point.
    return program->gr_use;
}

namespace {

// Marks the scripts of the changed folders (every script without the files cache, whose entries
// carry no folder) to be checked at their next use.
void mark_scripts(bool files_cache) {
    for (auto& [key, node] : CachedScripts.items) {
        s_cachedGrammar* entry = node.item;
        if (entry == nullptr) continue;
        if (!files_cache || (entry->folder != nullptr && entry->folder->changed != 0))
            entry->checkMode = 1;
    }
}

}  // namespace

int ini_pr(int limit) {
    tvl::log::trace(tvl::log::GENERAL, "ini_pr(tvlmpr:%i)", limit);
    cleanUpFdeCache();
    // The marker is registered before the cleanup of the same cache, and both steps still run
    // under the old Prgmax.
    setCacheMarker(CACHE_SCRIPTS, mark_scripts);
    cleanUpCache(CACHE_SCRIPTS);
    Prgmax = limit;
    free_Objects();
    return 0;
}

int setTvlmpr(int limit) {
    // posnod needs a current program, so a call made while none is running sets the limit without
    // this trace.
    if (Prgcur != nullptr) {
        int line = 0, column = 0;
        posnod(Prgcur, Nodcur, &line, &column);
        tvl::log::trace(tvl::log::GENERAL, "tvlmpr=%i set in %s(%d):%s ", limit, Prgcur->gr_name,
                        line, CurrentLabel);
    }
    return ini_pr(limit);
}

int pullobject_f(res_u* value, grctx* program, s_exp* cell) {
    integer_result(value, -1);
    std::string texts[3];
    int rc = script_arguments(program, cell, texts);
    if (rc < 0) return rc;
    tvl::log::trace(tvl::log::GENERAL, "pullobject_f(%s,%s,%s)", texts[0].c_str(),
                    texts[1].c_str(), texts[2].c_str());
    // Only the file text selects the class; machine and folder are just traced. A positive answer
    // leaves the preset -1 as the result although the function succeeds, and a negative one is
    // passed on as the error.
    rc = count_inst_free(texts[2].c_str());
    if (rc <= 0) integer_result(value, 0);
    tvl::log::trace(tvl::log::GENERAL, "pullobject_f(%s,%s,%s) return:%i", texts[0].c_str(),
                    texts[1].c_str(), texts[2].c_str(), rc < 0 ? rc : 0);
    return rc < 0 ? rc : 0;
}
