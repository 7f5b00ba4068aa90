/*
 * Keeps the table of loaded object classes, one row per class program, and finds rows by name or
 * type code. obj_load reuses a row of the same name or loads the program into a memory group of
 * its own; obj_stc and obj_sts then attach the class number and sizes to the returned row. A kept
 * program holds its row until obunus releases it, after which the row stays available for reuse
 * until its place or class is reclaimed. When the group itself is freed, the callback obj_free
 * empties the row.
 */
#include "comm/objreg.h"

#include <cstring>

#include "comm/classes.h"
#include "foundation/cbu.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "store/grctx.h"
#include "store/image.h"

// Counts the programs this table keeps: raised when load keeps a program again or loads a new one,
// and handed by address to Grctx_release when one is given back.
int Objnpu = 0;
int Vobject = 0;
uint32_t Tobject = 0;

namespace {

// The instance-buffer layer judges object types against the root class's type code.
[[maybe_unused]] const bool Root_type_registered = (set_root_object_type(&Tobject), true);

constexpr int FIRST_ROW = 1;
constexpr int LAST_ROW = 254;
constexpr int ROW_NAME_MAX = 254;

// Parallel arrays indexed by row; a null Objgra marks a free row. Searches start at row 1 because
// 0 means no row in choose_row and obj_get_type.
char Objnam[OBJ_ROWS][ROW_NAME_MAX + 1];
grctx* Objgra[OBJ_ROWS];
int Objcla[OBJ_ROWS];
int Objtyp[OBJ_ROWS];
int Objsiz[OBJ_ROWS];
int Objbit[OBJ_ROWS];
int Objnbs[OBJ_ROWS];
// The group of each row's program, kept apart so that the release callback never reads the
// program of a group being released.
uint32_t Objgrp[OBJ_ROWS];

void clear_row(int row) {
    Objnam[row][0] = 0;
    Objgra[row] = nullptr;
    Objcla[row] = 0;
    Objtyp[row] = 0;
    Objsiz[row] = 0;
    Objbit[row] = 0;
    Objnbs[row] = 0;
    Objgrp[row] = 0;
}

void answer(int row, int* type, grctx** program, int* cls, int* sizes, int* count) {
    if (program != nullptr) {
        *program = Objgra[row];
        prusse(Objgra[row]);
    }
    if (type != nullptr) *type = Objtyp[row];
    if (sizes != nullptr) {
        sizes[0] = Objsiz[row];
        sizes[1] = Objbit[row];
    }
    if (cls != nullptr) *cls = Objcla[row];
    if (count != nullptr) *count = Objnbs[row];
}

// A free row, or a row whose program is no longer kept after freeing its class; 0 when none.
int choose_row() {
    if (Objgra[1] == nullptr) return 1;
    for (int row = 2; row <= LAST_ROW; ++row)
        if (Objgra[row] == nullptr) return row;
    for (int row = FIRST_ROW; row <= LAST_ROW; ++row) {
        if (Grammar_ikeep(Objgra[row])) continue;
        if (Objcla[row] != 0) free_class(Objcla[row]);
        // If freeing the class already released the group, obj_free has zeroed Objgrp, so the
        // number is read after free_class and tested before tvg_free.
        const uint32_t group = Objgrp[row];
        if (group != 0 && tvg_if(group) != 0) tvg_free(group);
        clear_row(row);
        return row;
    }
    return 0;
}

int load(const char* name, int key, int* type, grctx** program, int* cls, int* sizes, int* count) {
    for (int row = FIRST_ROW; row <= LAST_ROW; ++row) {
        if (Objgra[row] == nullptr || std::strcmp(Objnam[row], name) != 0) continue;
        // A program found but no longer kept is kept again and counted; one still kept is answered
        // without raising Objnpu.
        if (!Grammar_ikeep(Objgra[row])) {
            if (Objnpu > LAST_ROW) continue;
            const int rc = Grammar_keep(Objgra[row]);
            if (rc < 0) return rc;
            ++Objnpu;
        }
        answer(row, type, program, cls, sizes, count);
        return row;
    }
    const int row = choose_row();
    if (row == 0) return err_tvl(38, "obj_load");
    s_chf chf;
    const bool root = std::strcmp(name, "OBJECT") == 0;
    int rc = getFileCanonicalPath(&chf, "STC", name, "tvl", root ? Vnomap[0] : "", "", nullptr);
    if (rc < 0) return rc;
    const uint32_t group = tvg_get(obj_free, nullptr, tvg::CLASSES, name);
    if (group == 0) return Vstat1 != 0 ? -Vstat1 : -31;
    grctx* loaded = nullptr;
    rc = Grammar_new(&loaded, &chf, group);
    if (rc >= 0) rc = Grammar_load(loaded, &chf, 11, 's', nullptr, 0);
    if (rc >= 0) {
        if (key == 0) key = static_cast<int>(sdbm_otype(chf.name != nullptr ? chf.name : name));
        if (key == 0) rc = err_tvl(166, "%s", name);
        else if (key == -32) rc = err_tvl(26, "obj_load: invalid type table");
    }
    if (rc >= 0) rc = Grammar_lock(loaded);
    // The row is filled in only after this point, so obj_free, called back for the group, finds no
    // row to clear and the table holds no half-loaded class.
    if (rc < 0) {
        tvg_free(group);
        return rc;
    }
    clear_row(row);
    std::strncpy(Objnam[row], name, ROW_NAME_MAX);
    Objnam[row][ROW_NAME_MAX] = 0;
    Objgra[row] = loaded;
    Objgrp[row] = group;
    // A key of 5 gives type code 37. The key -32 is rejected above because it would give 0, which
    // obj_get_type reports for an unknown name.
    Objtyp[row] = key + 32;
    ++Objnpu;
    answer(row, type, program, cls, sizes, count);
    return row;
}

bool bad_row(int row) { return row < 0 || row > 255; }

}  // namespace

int obj_load(const char* name, int* type, grctx** program, int* cls, int* sizes, int* count) {
    const char* text = name != nullptr ? name : "";
    // A nonzero *type on entry serves as the key of a newly loaded class, while 0 leaves the key
    // to sdbm_otype; a row already loaded ignores it. On success *type receives the row's type
    // code.
    const int rc = load(text, type != nullptr ? *type : 0, type, program, cls, sizes, count);
    if (rc < 0) tvl::log::trace(tvl::log::GENERAL, "obj_load failed to load %s error=%d", text, rc);
    return rc;
}

int obunus(grctx* program) {
    if (program == nullptr) return 0;
    Grctx_release(&Objnpu, program, 's');
    return 0;
}

int obj_free(uint32_t group) {
    for (int row = FIRST_ROW; row <= LAST_ROW; ++row) {
        if (Objgra[row] == nullptr || Objgrp[row] != group) continue;
        // lb_cla needs the class number, so it runs before clear_row zeroes it.
        lb_cla(Objcla[row]);
        clear_row(row);
        move_var_optim();
        break;
    }
    return 0;
}

int free_Objects() {
    tvl::log::trace(tvl::log::GENERAL, "free_Objects");
    for (int row = FIRST_ROW; row <= LAST_ROW; ++row) {
        if (Objgra[row] == nullptr || Grammar_ikeep(Objgra[row])) continue;
        // The root class in Vobject is spared, and rows with no class attached are left as they
        // are.
        if (Objcla[row] == 0 || Objcla[row] == Vobject) continue;
        free_class(Objcla[row]);
        Objcla[row] = 0;
        Objgra[row] = nullptr;
    }
    return 0;
}

int obj_sts(int row, const int* sizes, int count) {
    if (bad_row(row)) return err_tvl(26, "obj_sts");
    Objsiz[row] = sizes != nullptr ? sizes[0] : 0;
    Objbit[row] = sizes != nullptr ? sizes[1] : 0;
    Objnbs[row] = count;
    return 0;
}

int obj_stc(int row, int cls) {
    if (bad_row(row)) return err_tvl(26, "obj_stc");
    Objcla[row] = cls;
    return 0;
}

namespace {

bool row_alive(int row) { return Objgra[row] != nullptr && Objgrp[row] != 0 && tvg_if(Objgrp[row]) != 0; }

}  // namespace

int obj_get_info(int type, int* cls, int* sizes, char* name) {
    for (int row = FIRST_ROW; row <= LAST_ROW; ++row) {
        if (!row_alive(row) || Objtyp[row] != type) continue;
        if (cls != nullptr) *cls = Objcla[row];
        if (sizes != nullptr) {
            sizes[0] = Objsiz[row];
            sizes[1] = Objbit[row];
        }
        // Copies the full 255 bytes whatever the name's length, so the caller's buffer must be at
        // least that large.
        if (name != nullptr) std::memcpy(name, Objnam[row], ROW_NAME_MAX + 1);
        return row;
    }
    return OBJ_NOT_FOUND;
}

int obj_get_type(const char* name, int* type) {
    for (int row = FIRST_ROW; row <= LAST_ROW && name != nullptr; ++row) {
        if (!row_alive(row) || std::strcmp(Objnam[row], name) != 0) continue;
        if (type != nullptr) *type = Objtyp[row];
        return row;
    }
    if (type != nullptr) *type = 0;
    return 0;
}

// A class whose program is not kept is freed on the spot and reported as 0, the same answer as for
// an unknown or null name; for a kept program the result is its gr_use.
int count_inst_free(const char* name) {
    for (int row = FIRST_ROW; row <= LAST_ROW && name != nullptr; ++row) {
        if (Objgra[row] == nullptr || std::strcmp(Objnam[row], name) != 0) continue;
        if (!Grammar_ikeep(Objgra[row])) {
            if (Objcla[row] != 0) {
                free_class(Objcla[row]);
                Objcla[row] = 0;
            }
            return 0;
        }
        tvl::log::trace(tvl::log::GENERAL, "count_inst_free(%s) tvg_ikeep(%i,%i) <> 0", name,
                        static_cast<int>(Objgrp[row]), tvg_if(Objgrp[row]) != 0 ? 1 : 0);
        return Objgra[row]->gr_use;
    }
    return 0;
}
