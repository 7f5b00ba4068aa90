// A list window over a small table held in memory, for loading chosen lines back: table slot
// `slot` with a record of C Char(8) at offset 0 and Q Integer at offset 8, a class of the
// variables V Char(6) and N Integer, and a list of four columns: C, Q, then V and N as the targets
// of the third and fourth. Header only, shared by the tests and the fuzz harness.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interp/lboxstmt.h"
#include "store/build.h"
#include "store/grctx.h"
#include "tables/fildesc.h"
#include "values/layout.h"
#include "values/result.h"

namespace listfix {

inline constexpr int FIELD_CELL = 336, COLUMN_CELL = 346, TARGET_CELL = 349;
inline constexpr int TABLE_NUMBER = 901;
inline constexpr int RECORD_SIZE = 12;
inline constexpr int C_LENGTH = 8, V_LENGTH = 6;

struct list_table {
    uint32_t group = 0;
    int slot = 0;
    int cls = 0;
    s_cdf* d = nullptr;
    s_wsl list{};

    unsigned char* record() const { return cbu_bu(d->record_buffer); }
    varan* var(const char* name) const { return cher_var(cls, name); }
};

// A constant text cell of the program.
inline int text_cell(grctx* p, const char* text) {
    tvl::result v{};
    auto* r = reinterpret_cast<res_u*>(&v);
    const int n = static_cast<int>(std::strlen(text));
    int cell = resultAllocateVsu(r, n + 1, "list fixture") < 0 || resultCopyString(r, text, n) < 0
                   ? -26
                   : 0;
    r->type = TYP_CLBFILE;
    if (cell == 0) cell = stfcst(p, r);
    v.releaseGroup();
    return cell;
}

// Builds the fixture in a group of its own in free slot `slot`: 0 or minus the failed step.
inline int make_list_table(list_table* t, int slot, const char* class_name) {
    t->group = tvg_get(nullptr, nullptr, tvg::TABLES, "list fixture");
    if (t->group == 0) return -31;
    t->slot = slot;
    t->d = static_cast<s_cdf*>(tvg_malloc(t->group, sizeof(s_cdf)));
    if (t->d == nullptr) return -31;
    std::memset(static_cast<void*>(t->d), 0, sizeof *t->d);
    t->d->group = t->group;
    t->d->base_slot = static_cast<int16_t>(slot);
    t->d->record_size = RECORD_SIZE;
    if (cbu_new(1, t->group, RECORD_SIZE, &t->d->record_buffer, "list fixture record") < 0) return -31;
    Vfilenume[slot] = TABLE_NUMBER;
    if (const int st = set_cdf(slot, t->d); st < 0) return st;
    t->cls = gen_class(t->group, class_name, 0, 0, 8, 1, 0);
    if (t->cls < 0) return t->cls;
    if (cre_var(t->cls, "V", TYP_CHAR, V_LENGTH, nullptr, nullptr, 0, nullptr, 0, 0) < 0 ||
        cre_var(t->cls, "N", TYP_INTEGER, 0, nullptr, nullptr, 0, nullptr, 0, 0) < 0)
        return -26;
    s_wsl& w = t->list;
    w = s_wsl{};
    w.table = slot;
    if (Grammar_new(&w.program, nullptr, t->group) < 0) return -31;
    grctx* p = w.program;
    const int c = stfexp(p, FIELD_CELL, TABLE_NUMBER, 0, C_LENGTH, TYP_CHARZ, 0);
    const int q = stfexp(p, FIELD_CELL, TABLE_NUMBER, C_LENGTH, 4, TYP_INTEGER, 0);
    const int v = stfexp(p, TARGET_CELL, text_cell(p, "V"), t->cls, 0, 0, 0);
    const int n = stfexp(p, TARGET_CELL, text_cell(p, "N"), t->cls, 0, 0, 0);
    const int constant = text_cell(p, "");
    const int columns[4] = {stfexp(p, COLUMN_CELL, c, 0, 0, 0, 0), stfexp(p, COLUMN_CELL, q, 0, 0, 0, 0),
                            stfexp(p, COLUMN_CELL, constant, 0, v, 0, 0),
                            stfexp(p, COLUMN_CELL, constant, 0, n, 0, 0)};
    for (int k = 0; k < 4; ++k) {
        if (columns[k] <= 0) return -26;
        if (k > 0 && upepnx(p, columns[0], columns[k]) < 0) return -26;
    }
    w.first_column = columns[0];
    w.column_count = 4;
    return 0;
}

// Releases the slot and the group.
inline void drop_list_table(list_table* t) {
    if (t->slot != 0 && t->d != nullptr) set_cdf(t->slot, nullptr);
    if (t->slot != 0) Vfilenume[t->slot] = 0;
    if (t->cls > 0) free_class(t->cls);
    if (t->group != 0) tvg_free(t->group);
    *t = list_table{};
}

}  // namespace listfix
