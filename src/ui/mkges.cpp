// The mask page table: opening masks into pages (reusing a cached copy, recycling a cached slot,
// recompiling an outdated file), releasing pages by level, and resetting their variables.
#include "ui/mkges.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "comm/classes.h"
#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "foundation/cbu.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "interp/calls.h"
#include "interp/subprog.h"
#include "interp/treatment.h"
#include "interp/uiservices.h"
#include "interp/value.h"
#include "store/image.h"
#include "ui/inputbox.h"
#include "ui/mkaccess.h"
#include "ui/mkgrid.h"
#include "ui/mkload.h"
#include "values/result.h"
#include "values/varan.h"
#include "values/varstr.h"

// Slots are numbered from 1, and entry 0 is no page. A slot is in use when its slot field equals
// its own index; a cleared entry is free.
mkpg Pg[MASK_PAGES + 1];
char Tvlmpgtrt[MASK_COMPILER_SIZE] = "GESECRAN";
char Tvlmpgpro[MASK_COMPILER_SIZE] = "ACTLMASKFOL";

namespace {

using tvl::log::UI;

constexpr const char* DEFAULT_TREATMENT = "GESECRAN";
constexpr const char* DEFAULT_LABEL = "ACTLMASKFOL";
// A call's run kind and an argument passed by value, as the interpreter's calls give them.
constexpr int RUN_KIND_CALL = 3;
constexpr int16_t BY_VALUE = 312;

// The free-slot search and the recycling search each go on upward from where they stopped.
int Free_cursor = 1;
int Recycle_cursor = 1;

// Records the level holding a page when it has none.
void hold_at(mkpg& p, int level) {
    // The first level to hold a page keeps it; a later, deeper one does not take it over. The
    // recorded maximum lets c_noma_from_level return without scanning, so it must not fall below a
    // level still held.
    if (p.level != 0) return;
    p.level = static_cast<int16_t>(level);
    Ui_held.masks = std::max(Ui_held.masks, level);
}

bool valid_slot(int page) { return page >= 1 && page <= MASK_PAGES; }
// Entry 0 would pass this test, because its slot field is 0 as well, so callers check the range
// first.
bool occupied(int k) { return Pg[k].slot == k; }
// A page whose group has no keep left is merely cached: it can be reused by name or freed for its
// slot.
bool kept(int k) { return Pg[k].group != 0 && tvg_ikeep(Pg[k].group) > 0; }

int memory_failure() { return Vstat1 != 0 ? -Vstat1 : -26; }

// The mask file of a name: "ECR/<name>.msk" in the current folder.
int mask_file(s_chf* chf, const char* name) {
    const int st = getFileCanonicalPath(chf, "ECR", name, "msk", "", "", nullptr);
    return st < 0 ? st : 0;
}

// Slot search: from the cursor up to 80, then from 1; the slot found moves the cursor there.
template <typename F>
int search(int* cursor, F fits) {
    for (int n = 0; n < MASK_PAGES; ++n) {
        // The slot wraps from 80 to 1: from a cursor at 79 the search tries 79, 80, 1, 2 and so
        // on, visiting each slot once.
        const int k = (*cursor - 1 + n) % MASK_PAGES + 1;
        if (fits(k)) {
            *cursor = k;
            // The cursor rests on the slot found, not after it, so the next search tests that slot
            // first.
            return k;
        }
    }
    return 0;
}

// A free slot, or the slot of a cached page whose group is freed for it; 0 when none.
int take_slot() {
    // Unused slots go first, so cached pages survive as long as there is room. The slot returned
    // is not reserved; it becomes occupied when build_page fills it.
    const int free_slot = search(&Free_cursor, [](int k) { return Pg[k].slot == 0; });
    if (free_slot != 0) return free_slot;
    const int cached = search(&Recycle_cursor, [](int k) { return occupied(k) && !kept(k); });
    if (cached == 0) return 0;
    const int st = tvg_free(Pg[cached].group);
    if (st < 0) return st;
    return cached;
}

// Maps 0 and 2 all ones, map 3 all zeros, map 1 kept.
void reset_maps(mkpg& p) {
    // A page without variables has no maps.
    if (p.maps == nullptr) return;
    std::memset(p.maps, 0xFF, p.map_size);
    std::memset(p.maps + 2 * p.map_size, 0xFF, p.map_size);
    // With map 3 cleared, clientSendValue does not take the values of a reused page for already
    // shown.
    std::memset(p.maps + 3 * p.map_size, 0, p.map_size);
}

// Takes zeroed records from the page's group, so they are released with the group and never one by
// one. A count of 0 succeeds with a null pointer.
template <typename T>
int allocate(uint32_t group, int count, T** out) {
    *out = nullptr;
    if (count == 0) return 0;
    void* block = tvg_malloc(group, sizeof(T) * static_cast<size_t>(count));
    if (block == nullptr) return memory_failure();
    std::memset(block, 0, sizeof(T) * static_cast<size_t>(count));
    *out = static_cast<T*>(block);
    return 0;
}

// The name of a declaration (operand 2 of a zone, table or column node).
const char* declared_name(const grctx* p, int node) {
    // Goes from the node to its declaration and from there to the name; a missing cell on the way
    // gives null, which bind_variable reports as error 19.
    const s_exp* n = mk_cell(p, node);
    const s_exp* decl = n != nullptr ? mk_cell(p, n->objectId) : nullptr;
    return decl != nullptr ? mk_name(p, decl->objectId) : nullptr;
}

// Gives the variable its accessor and map bytes: (elements / 8) + 1 at the running offset.
int bind_variable(mkpg& p, s_mkv* v, int node, var_accessor accessor, uint32_t* map_size) {
    const char* name = declared_name(&p.program, node);
    if (name == nullptr) return err_tvl(19, "%s", p.name);
    // The variable must already exist in the page's class: cr_mkv creates it during the tree walk,
    // before any binding.
    varan* var = cher_var(p.cls, name);
    if (var == nullptr) return memory_failure();
    var->accessor = accessor;
    v->var = var;
    // The offset is taken before the running size grows. Variables of 10, 8 and 1 elements need 2,
    // 2 and 1 bytes, so they get offsets 0, 2 and 4 and leave a size of 5.
    v->map_offset = *map_size;
    *map_size += static_cast<uint32_t>(var->dim / 8 + 1);
    return 0;
}

// A table's zone is known by where the walk made it, not by its node's code, which a damaged
// mask may give any value.
int create_table(mkpg* page, int table, int zone, int lines, int first_column, int column_count) {
    if (zone < 1 || zone > page->zone_count) return err_tvl(19, "%s", page->name);
    // The mark is what later makes the binding loop and rarama treat the zone as a table.
    page->zones[zone - 1].kind = ZONE_KIND_TABLE;
    return cr_tbl(page, table, 0, lines, first_column, column_count);
}

// Adapts cr_ctb to the walk's callback, whose last argument is not needed.
int create_column(mkpg* page, int node, int first_column, int column, int variable, int) {
    return cr_ctb(page, node, first_column, column, variable);
}

// Steps 5 to 13 of an open, into the page of `slot`.
int build_page(mkpg* request, int slot) {
    // Walks the tree twice: the first pass counts the objects so that the arrays can be sized, the
    // second fills them through the callbacks. Sorting, binding and the maps follow, since each
    // needs the complete records.
    int zones = 0, variables = 0, tables = 0, columns = 0;
    int st = getmkobj(request, &zones, &variables, &tables, &columns, nullptr, nullptr, nullptr,
                      nullptr);
    if (st < 0) return st;
    const uint32_t group = request->group;
    mkpg& p = Pg[slot];
    // The page is put together in a local record, so a failed allocation or class creation leaves
    // the table's slot as it was.
    mkpg built{};
    if ((st = allocate(group, variables, &built.vars)) < 0 ||
        (st = allocate(group, zones, &built.zones)) < 0 ||
        (st = allocate(group, tables, &built.tables)) < 0 ||
        (st = allocate(group, columns, &built.columns)) < 0)
        return st;
    const int cls = gen_class(group, request->abbrev, 5, 32, variables, 1, 0);
    if (cls < 0) return cls;
    built.group = group;
    built.slot = static_cast<uint8_t>(slot);
    built.zone_count = static_cast<int16_t>(zones);
    built.var_count = static_cast<int16_t>(variables);
    built.table_count = static_cast<int16_t>(tables);
    built.column_count = static_cast<int16_t>(columns);
    built.cls = static_cast<uint16_t>(cls);
    std::snprintf(built.name, sizeof built.name, "%s", request->name);
    built.program = request->program;
    // From here the slot counts as occupied, and a later failure is undone when ra_mas finds the
    // page by its group.
    p = built;

    st = getmkobj(&p, nullptr, nullptr, nullptr, nullptr, cr_mzn, cr_mkv, create_table,
                  create_column);
    if (st < 0) return st;
    // Zones go into trizon's order, with equal ones kept in walk order. The zone numbers used
    // during the walk no longer give positions afterwards.
    std::stable_sort(p.zones, p.zones + p.zone_count,
                     [](const mkzn& a, const mkzn& b) { return trizon(&a, &b) < 0; });
    // A zone's text is its own buffer, wherever the sort put the record.
    for (int k = 0; k < p.zone_count; ++k) p.zones[k].text = p.zones[k].textbuf;

    uint32_t map_size = 0;
    for (int k = 0; k < p.zone_count; ++k) {
        mkzn& z = p.zones[k];
        z.info = static_cast<uint8_t>(setInfByDef(&p.program, z.cell));
        // Zones can share a variable. The first one met binds it; the others skip this, so its map
        // bytes are reserved once, while info above is still set for each zone.
        if (z.var->var != nullptr) continue;
        if (z.kind == ZONE_KIND_TABLE) {
            // For a table zone mk_ind is the table's number from 1, not an element, so 2 selects
            // tables[1].
            mktbl& t = p.tables[z.mk_ind - 1];
            // Recorded after the sort because it is the zone's final position, counted from 1.
            t.t_nuz = static_cast<int16_t>(k + 1);
            for (int c = 0; c < t.t_ncol; ++c) {
                s_ctb& column = t.columns[c];
                column.info = static_cast<uint8_t>(setInfByDef(&p.program, column.cell));
                st = bind_variable(p, column.var, column.cell, io_mask, &map_size);
                if (st < 0) return st;
            }
            // The table's own variable gets the grid accessor, while its columns hold ordinary
            // mask values and use io_mask.
            st = bind_variable(p, z.var, z.cell, clientGridGetSetBottomPageVariable, &map_size);
        } else {
            st = bind_variable(p, z.var, z.cell, io_mask, &map_size);
        }
        if (st < 0) return st;
    }
    if (map_size != 0) {
        // One block holds the four maps. A size of 12 takes 48 bytes, with map 1 at 12, map 2 at
        // 24 and map 3 at 36.
        p.maps = static_cast<unsigned char*>(tvg_malloc(group, 4 * static_cast<size_t>(map_size)));
        if (p.maps == nullptr) return memory_failure();
        std::memset(p.maps, 0xFF, 4 * static_cast<size_t>(map_size));
        p.map_size = map_size;
    }
    // Filled in last, so a search by abbreviation does not match a page still being built.
    std::snprintf(p.abbrev, sizeof p.abbrev, "%s", request->abbrev);
    return 0;
}

// Step 3 for one request.
int open_one(mkpg* request, int recompile) {
    // The slot is secured before anything is loaded. Making room may drop a cached page, which is
    // not restored if the open fails later.
    const int slot = take_slot();
    if (slot < 0) return slot;
    if (slot == 0) return err_tvl(42, "%s", request->name);
    const uint32_t group = tvg_get(ra_mas, nullptr, tvg::MASKS, request->name);
    if (group == 0) return memory_failure();
    // Must be set before l_msk, which loads the program into this group.
    request->group = group;
    int st = l_msk(request, recompile);
    // Another page with the same abbreviation has to go before the new class is generated from it.
    // A page in use blocks the open with error 37, a cached one is freed, and the first error ends
    // the loop.
    for (int k = 1; st >= 0 && k <= MASK_PAGES; ++k) {
        if (!occupied(k) || std::strncmp(Pg[k].abbrev, request->abbrev, MASK_ABBREV_MAX) != 0)
            continue;
        if (kept(k))
            st = err_tvl(37, "%s", request->abbrev);
        else
            st = tvg_free(Pg[k].group);
    }
    if (st >= 0) st = build_page(request, slot);
    if (st < 0) {
        // Frees the program and the records together; the request's group is then zeroed so that
        // it names no released group.
        tvg_free(group);
        request->group = 0;
        return st;
    }
    // Set on success alone, since cmifnot takes a non-zero slot as a request already served.
    request->slot = static_cast<uint8_t>(slot);
    return 0;
}

// Runs the label of the mask compiler with the folder and the name as texts.
int run_compiler(grctx* treatment, const char* folder, const char* name) {
    param arguments[3] = {};
    arguments[0].kind = arguments[1].kind = BY_VALUE;
    int st = clob_result(&arguments[0].value, folder, "superv_compile_mask");
    if (st >= 0) st = clob_result(&arguments[1].value, name, "superv_compile_mask");
    if (st < 0) {
        // Also covers the case where the first text was built and the second failed.
        freeArgs(arguments);
        return memory_failure();
    }
    tvl::result result{};
    st = prc_run(reinterpret_cast<res_u*>(&result), treatment, Tvlmpgpro, arguments,
                 RUN_KIND_CALL, 0, RUN_CALL, true);
    // The compiler's result value is dropped; the caller learns the outcome from the status.
    result.releaseGroup();
    freeArgs(arguments);
    return st;
}

}  // namespace

// Publishes the compiler's treatment and label as system variables over the two buffers, so their
// content can differ from the defaults when a mask is compiled.
int inimskges() {
    const sysvar_row rows[] = {
        {125, Tvlmpgtrt, TYP_CHARU, 127, 1, io_castu},
        {124, Tvlmpgpro, TYP_CHARU, 127, 1, io_castu},
    };
    return st_sys_table(rows);
}

// Runs the configured label on one mask. It is called directly by g_mabr and handed to
// Grammar_load by l_msk, so its signature must suit both.
int superv_compile_mask(const char* folder, const char* name) {
    // An emptied setting falls back to its default, which is written into the variable itself.
    if (Tvlmpgtrt[0] == '\0') std::snprintf(Tvlmpgtrt, sizeof Tvlmpgtrt, "%s", DEFAULT_TREATMENT);
    if (Tvlmpgpro[0] == '\0') std::snprintf(Tvlmpgpro, sizeof Tvlmpgpro, "%s", DEFAULT_LABEL);
    tvl::log::trace(UI, "superv_compile_mask(%s, %s) with %s.%s", folder, name, Tvlmpgtrt,
                    Tvlmpgpro);
    grctx* treatment = nullptr;
    int st = prg_load(Tvlmpgtrt, 0, &treatment);
    if (st < 0) return st;
    st = run_compiler(treatment, folder, name);
    // The loaded treatment is given back whether or not the run succeeded.
    prunus(treatment);
    return st;
}

// Reads the abbreviation from the header of the mask file without loading the mask. On failure the
// abbreviation stays empty and the status is negative.
int g_mabr(char* abbreviation, const char* name, int recompile) {
    abbreviation[0] = '\0';
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "Lecture Masque");
    if (group == 0) return memory_failure();
    s_chf chf;
    int st = mask_file(&chf, name);
    tvl_header h{};
    if (st >= 0) {
        int handle = tvf_open(group, &chf, "r", 1, READ_LOCK);
        st = handle < 0 ? handle : get_header(handle, &h);
        // Recompiles when the file opened but its header could not be read; a file that cannot be
        // opened is reported as it is.
        if (st < 0 && handle >= 0 && recompile != 0) {
            // The handle holds a read lock, so it is closed before the compiler works on the same
            // file.
            const int closed = tvf_close(handle);
            if (closed < 0)
                tvl::log::trace(UI, "g_mabr closing file for revalidation failed with:%i (ignoring...)",
                                closed);
            // Marks the handle as closed, so the close at the end is skipped if the compilation
            // fails.
            handle = -1;
            raz_err();
            st = superv_compile_mask(chf.folder != nullptr ? chf.folder : "", name);
            if (st >= 0) {
                // The second try is the last; its failure is returned.
                handle = tvf_open(group, &chf, "r", 1, READ_LOCK);
                st = handle < 0 ? handle : get_header(handle, &h);
            }
        }
        if (handle >= 0) tvf_close(handle);
    }
    if (st >= 0) {
        // Accepts type 'v' with a release letter from 'F' to 'S', both included, so 'E' and 'T'
        // give error 19.
        if (h.type != 'v' || h.release < 'F' || h.release > 'S')
            st = err_tvl(19, "%s", name);
        else
            std::snprintf(abbreviation, MASK_ABBREV_MAX + 1, "%s", h.text);
    }
    tvg_free(group);
    return st < 0 ? st : 0;
}

int l_msk(mkpg* page, int recompile) {
    s_chf chf;
    const int st = mask_file(&chf, page->name);
    if (st < 0) return st;
    // The program is cleared before its group is set, as the other order would wipe the group.
    page->program = grctx{};
    page->program.gr_group = page->group;
    inigcl(&page->program);
    return Grammar_load(&page->program, &chf, IMAGE_LEVEL, 'v',
                       recompile != 0 ? superv_compile_mask : nullptr, 1);
}

// Works in three passes: complete the missing names, take the pages already open, then load the
// rest. Reused pages are kept before any loading starts, so that take_slot cannot recycle a cached
// page that another request in the same call needs.
int cmifnot(mkpg* requests, short count, int recompile) {
    for (int r = 0; r < count; ++r) {
        mkpg& q = requests[r];
        if (q.abbrev[0] == '\0') {
            const int st = g_mabr(q.abbrev, q.name, recompile);
            if (st < 0) return st;
        } else if (q.name[0] == '\0') {
            // A request given by abbreviation alone can be met only from the open pages; when none
            // has it, the result is error 7.
            for (int k = 1; k <= MASK_PAGES && q.name[0] == '\0'; ++k)
                if (occupied(k) && std::strcmp(Pg[k].abbrev, q.abbrev) == 0)
                    std::snprintf(q.name, sizeof q.name, "%s", Pg[k].name);
            if (q.name[0] == '\0') return err_tvl(7, "%s", q.abbrev);
        }
    }
    for (int k = 1; k <= MASK_PAGES; ++k) {
        if (!occupied(k)) continue;
        for (int r = 0; r < count; ++r) {
            mkpg& q = requests[r];
            // Name and abbreviation must both agree, so a page whose file now carries another
            // abbreviation is not reused.
            if (q.slot != 0 || std::strcmp(q.name, Pg[k].name) != 0 ||
                std::strcmp(q.abbrev, Pg[k].abbrev) != 0)
                continue;
            // Each request served adds its own keep, even when two of them share a page.
            if (tvg_keep(Pg[k].group) < 0) return err_tvl(26, "%s", Pg[k].name);
            q.slot = static_cast<uint8_t>(k);
            q.group = Pg[k].group;
            reset_maps(Pg[k]);
        }
    }
    for (int r = 0; r < count; ++r) {
        if (requests[r].slot != 0) continue;
        const int st = open_one(&requests[r], recompile);
        if (st < 0) return st;
    }
    return 0;
}

int ld_wmk(mkpg* request, int level) {
    int st = cmifnot(request, 1, 0);
    if (st < 0) return st;
    tvg_unlock(request->group);
    const int page = request->slot;
    st = occupied_page(page, "ld_wmk", __LINE__);
    if (st < 0) return st;
    st = mk_fnd(page);
    // The level is recorded even if mk_fnd failed, so closing by level still reaches the page.
    hold_at(Pg[page], level);
    return st;
}

// Handed to tvg_get as the handler of a mask's group. It finds the page by that group, releases
// what lies outside it and clears the slot. A group that never became a page, as after a failed
// load, is simply accepted.
int ra_mas(uint32_t group) {
    for (int k = 1; k <= MASK_PAGES; ++k) {
        mkpg& p = Pg[k];
        if (!occupied(k) || p.group != group) continue;
        if (p.cls != 0 && p.cls < CLASS_ENTRIES && Class[p.cls] != nullptr) {
            // The class's values are freed and their handle zeroed while the class entry is still
            // there, before lb_cla gives it up.
            if (Class[p.cls]->values != 0) cbu_free(Class[p.cls]->values);
            Class[p.cls]->values = 0;
            lb_cla(p.cls);
            move_var_optim();
        }
        if (p.box != 0) cl_box(0, p.box, 0);
        // Comes last because the class and box numbers are read from this record; clearing it
        // makes the slot free.
        p = mkpg{};
        return 0;
    }
    return 0;
}

// Page 0 means all pages and level 0 any level. With free set the group goes for good; otherwise
// the page loses a keep and its level but stays cached with its values. A page number out of range
// does nothing and returns 0.
int c_noma(int page, int free, int level) {
    int first = page, last = page;
    if (page == 0) {
        first = 1;
        last = MASK_PAGES;
    } else if (!valid_slot(page)) {
        return 0;
    }
    for (int k = first; k <= last; ++k) {
        mkpg& p = Pg[k];
        if (!occupied(k) || (level != 0 && p.level != level)) continue;
        int st;
        if (free != 0) {
            // Copied first, since the page's record can be cleared while its group is being freed.
            const uint32_t group = p.group;
            st = tvg_free(group);
            p.group = 0;
        } else {
            st = tvg_unkeep(p.group);
            p.level = 0;
        }
        if (st < 0) return st;
    }
    return 0;
}

namespace {

// c_noma_from_level once a page may be held that deep: out of line, as every Call's return asks
// and mostly none is.
[[gnu::noinline]] int close_from_level(int page, int free, int level) {
    // With pages held at levels 2, 5 and 7 and a call for level 5, deepest is 7 and shallower 2.
    // Levels 7, 6 and 5 are closed in that order, and the recorded maximum becomes 2 when all
    // pages were asked for without freeing.
    int deepest = 0, shallower = 0;
    for (int k = 1; k <= MASK_PAGES; ++k) {
        if (!occupied(k)) continue;
        const int held = Pg[k].level;
        if (held >= level)
            deepest = std::max(deepest, held);
        else
            shallower = std::max(shallower, held);
    }
    for (int l = deepest; l >= level; --l) {
        const int st = c_noma(page, free, l);
        if (st < 0) return st;
    }
    // Every page held that deep is cached now, at no level; the others keep theirs.
    if (page == 0 && free == 0) Ui_held.masks = shallower;
    return 0;
}

}  // namespace

int c_noma_from_level(int page, int free, int level) {
    if (level <= 0) return c_noma(page, free, level);
    // Nothing is held that deep when the level exceeds the recorded maximum. A maximum that is too
    // high merely costs a scan.
    return level > Ui_held.masks ? 0 : close_from_level(page, free, level);
}

int occupied_page(int page, const char* function, int line) {
    // The range comes first because the next test indexes the table. A bad number is error 26 and
    // a free slot error 47.
    if (!valid_slot(page)) return err_tvl(26, "%s", function);
    if (!occupied(page)) return err_tvl(47, "%s:%d.%s", "src/mkges.cpp", line, function);
    return 0;
}

int pg_lck(short page, short level) {
    const int st = occupied_page(page, "pg_lck", 482);
    if (st < 0) return st;
    // Records a level without adding a keep, and leaves a page that already has one unchanged.
    hold_at(Pg[page], level);
    return 0;
}

// --- Records -------------------------------------------------------------------------------

int cr_mkv(mkpg* page, int variable, const char* name, int type, int length, int count) {
    // Record numbers come from the mask's tree, counted from 1, so they are checked before they
    // index an array.
    if (variable < 1 || variable > page->var_count) return err_tvl(19, "%s", page->name);
    page->vars[variable - 1].page = page->slot;
    const int16_t sizes[] = {static_cast<int16_t>(count)};
    // Creates the variable in the page's class; the record's link to it is filled in later by
    // bind_variable.
    const int st = cre_var(page->cls, name, static_cast<unsigned>(type), length, sizes, nullptr, 1,
                           nullptr, 0, 0);
    return st < 0 ? st : 0;
}

int cr_mzn(mkpg* page, int cell, int zone, int variable, int element) {
    if (zone < 1 || zone > page->zone_count || variable < 1 || variable > page->var_count)
        return err_tvl(19, "%s", page->name);
    mkzn& z = page->zones[zone - 1];
    // Points into the variable array, which does not move when the zones are sorted.
    z.var = &page->vars[variable - 1];
    z.mk_ind = static_cast<int16_t>(element);
    z.cell = cell;
    z.page = page->slot;
    z.text = z.textbuf;
    return 0;
}

int cr_tbl(mkpg* page, int table, int, int lines, int first_column, int column_count) {
    // The first column counts from 0: of 7 columns, a table may take 4 from position 3, but not 5.
    if (table < 1 || table > page->table_count || first_column < 0 ||
        first_column + column_count > page->column_count)
        return err_tvl(19, "%s", page->name);
    mktbl& t = page->tables[table - 1];
    t.columns = page->columns != nullptr ? page->columns + first_column : nullptr;
    t.t_nbl = static_cast<int16_t>(lines);
    t.t_ncol = static_cast<int16_t>(column_count);
    t.page = page->slot;
    return 0;
}

int cr_ctb(mkpg* page, int cell, int first_column, int column, int variable) {
    // The column counts from 1 within its table, so column 2 of a table starting at 3 is record 4.
    const int at = first_column + column - 1;
    if (at < 0 || at >= page->column_count || variable < 1 || variable > page->var_count)
        return err_tvl(19, "%s", page->name);
    s_ctb& c = page->columns[at];
    c.var = &page->vars[variable - 1];
    c.cell = cell;
    c.page = page->slot;
    return 0;
}

// --- Resetting variables -------------------------------------------------------------------

namespace {

// Resets one element of the variable, every element when element is negative.
int reset(varan* var, int element) {
    if (var == nullptr) return 0;
    // Zero dimensions make io_mask reset the whole variable.
    if (element < 0) return raz_var(var, nullptr, 0);
    const int16_t index[] = {static_cast<int16_t>(element)};
    return raz_var(var, index, 1);
}

}  // namespace

int ravama(int page, int first, int last, short index) {
    tvl::log::trace(UI, "%s - %s", "libsap.mkges.ravama", "Reset Mask Variables");
    tvl::log::trace(UI, "Page num (mask): %d - Pos 1st var: %d - Pos last: %d - index var: %d ", page,
                    first, last, index);
    // Tested before the page is used, because the limits below come from its variable count.
    if (!valid_slot(page) || !occupied(page)) return err_tvl(47, "%s:%d.%s", "src/mkges.cpp", __LINE__, "ravama");
    mkpg& p = Pg[page];
    if (first < 1) first = 1;
    // A missing or too large end becomes the last variable, so 0 and 0 cover them all; a start
    // beyond the end resets nothing.
    if (last < 1 || last > p.var_count) last = p.var_count;
    tvl::log::trace(UI, "After analysis: Pos 1st var: %d - Pos last: %d", first, last);
    if (index < 0)
        tvl::log::trace(UI, "Negative index - Reset all indexes with nbdim=0 in raz_var");
    for (int v = first; v <= last; ++v) {
        const int st = reset(p.vars[v - 1].var, index);
        if (st < 0) return st;
    }
    return 0;
}

// Resets the variables of zones whose rank lies between the two limits, both included, and stops
// at the first failure.
int rarama(int page, int rank_from, int rank_to) {
    tvl::log::trace(UI, "%s - %s", "libsap.mkges.rarama", "Raz Mask Variables avec intervalle de rang");
    if (!valid_slot(page) || !occupied(page)) return err_tvl(47, "%s:%d.%s", "src/mkges.cpp", __LINE__, "rarama");
    mkpg& p = Pg[page];
    for (int k = 0; k < p.zone_count; ++k) {
        const mkzn& z = p.zones[k];
        const int rank = zone_rank(&p.program, &z);
        if (rank < rank_from || rank > rank_to) continue;
        int st;
        if (z.kind == ZONE_KIND_TABLE) {
            // A table zone's mk_ind is a table number, so element 0 of its own variable is reset
            // instead, followed by all the lines of its columns.
            st = reset(z.var->var, 0);
            const mktbl& t = p.tables[z.mk_ind - 1];
            for (int c = 0; st >= 0 && c < t.t_ncol; ++c) st = reset(t.columns[c].var->var, -1);
        } else {
            // Resets just the element this zone shows; the variable's other elements keep their
            // values.
            st = reset(z.var->var, z.mk_ind);
        }
        if (st < 0) return st;
    }
    return 0;
}
