// Growable cell containers and the set-up of a compiled program's containers.
#include "store/grctx.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"

namespace {

// Minus the error the memory layer recorded for a failed allocation (31 when it recorded none).
int memory_status() { return Vstat1 != 0 ? -Vstat1 : err_tvl(31, "st_cel"); }

// Makes room for n more cells: grows by whole steps to gc_len * capacity + 1 bytes.
int grow(s_gcl* c, uint32_t n) {
    // Cell 0 takes a slot too, so the highest index in use must stay below gc_max: 32 slots hold
    // 31 cells.
    if (static_cast<uint64_t>(c->gc_cmx) + n < c->gc_max) return 0;
    const uint64_t step = c->gc_step != 0 ? c->gc_step : 1;
    // With step 32, an empty container asked for 1 cell gets 32 slots; with 31 cells in use, one
    // more gives 32 + 32 * (1 / 32 + 1) = 64.
    const uint64_t capacity =
        c->gc_max + step * ((static_cast<uint64_t>(c->gc_cmx) + n - c->gc_max + 1) / step + 1);
    // The extra byte keeps the zero that ringct writes at gc_cmx + 1 inside the block even when a
    // container of one-byte cells is full.
    const uint64_t bytes = static_cast<uint64_t>(c->gc_len) * capacity + 1;
    if (capacity > UINT32_MAX || bytes > INT32_MAX)
        return err_tvl(31, "st_cel: %llu cells of %d bytes",
                       static_cast<unsigned long long>(capacity), c->gc_len);
    void* block = c->gc_data == nullptr ? tvg_malloc(c->gc_group, bytes)
                                        : tvg_realloc(c->gc_group, c->gc_data, bytes);
    if (block == nullptr) return memory_status();
    // New cells start zero, cell 0 included, so that a writer never sends stale bytes: the memory
    // groups hand out new blocks and the grown part of a block zeroed.
    c->gc_data = static_cast<unsigned char*>(block);
    // Address and capacity are set only after the allocation succeeded, so a failure leaves the
    // fields as they were.
    c->gc_max = static_cast<uint32_t>(capacity);
    return 0;
}

const unsigned char* cell_at(const s_gcl* c, uint32_t i) {
    return c->gc_data + static_cast<size_t>(i) * static_cast<size_t>(c->gc_len);
}

}  // namespace

// Allocates nothing: the null gc_data makes the first grow take a new block from the group instead
// of resizing one.
void ini_cl(s_gcl* c, uint32_t group, int32_t cell_length, uint32_t step, bool interning) {
    c->gc_group = group;
    c->gc_data = nullptr;
    c->gc_max = 0;
    c->gc_cmx = 0;
    c->gc_len = cell_length;
    c->gc_step = step;
    c->gc_flags = interning ? GCL_INTERNING : 0;
}

// With n = 0 a container that has storage is left alone, but an empty one still gets its first
// block.
int gc_ext(s_gcl* c, int n) {
    if (c == nullptr || n < 0 || c->gc_len <= 0) return err_tvl(26, "gc_ext(%d)", n);
    return grow(c, static_cast<uint32_t>(n));
}

int gcl_push(s_gcl* c) {
    if (c == nullptr || c->gc_len <= 0) return err_tvl(26, "gcl_push");
    const int st = grow(c, 1);
    if (st < 0) return st;
    // The count rises only after grow has made room. No equal cell is looked for, even in an
    // interning container.
    return static_cast<int>(++c->gc_cmx);
}

int st_cel(s_gcl* c, const void* cells, int n) {
    if (c == nullptr || cells == nullptr || n <= 0 || c->gc_len <= 0)
        return err_tvl(26, "st_cel(%d)", n);
    const size_t run = static_cast<size_t>(n) * static_cast<size_t>(c->gc_len);
    // A match may start at any cell, not only where an earlier run began: with A B C stored,
    // storing B C returns 2.
    if ((c->gc_flags & GCL_INTERNING) != 0 && c->gc_cmx != 0) {
        for (uint32_t start = 1; start + static_cast<uint32_t>(n) - 1 <= c->gc_cmx; ++start)
            if (std::memcmp(cell_at(c, start), cells, run) == 0) return static_cast<int>(start);
    }
    // The same test as in grow, made here so that a store that fits skips the call.
    if (static_cast<uint64_t>(c->gc_cmx) + static_cast<uint32_t>(n) >= c->gc_max) {
        const int st = grow(c, static_cast<uint32_t>(n));
        if (st < 0) return st;
    }
    const uint32_t first = c->gc_cmx + 1;
    // grow may have moved the block by now, so `cells` must not point into this container's own
    // storage.
    std::memcpy(c->gc_data + static_cast<size_t>(first) * static_cast<size_t>(c->gc_len), cells,
                run);
    c->gc_cmx += static_cast<uint32_t>(n);
    return static_cast<int>(first);
}

// Linear search over whole cells, byte by byte. It starts at 1, which leaves 0 free to mean
// "none".
int gcl_member(const s_gcl* c, const void* cell) {
    if (c->gc_data == nullptr || c->gc_len <= 0) return 0;
    for (uint32_t i = 1; i <= c->gc_cmx; ++i)
        if (std::memcmp(cell_at(c, i), cell, static_cast<size_t>(c->gc_len)) == 0)
            return static_cast<int>(i);
    return 0;
}

// The cell lengths must equal the sizes of the structures that the gt_ accessors step by, such as
// 24 for s_exp and 28 for s_ins. Names have one-byte cells, so a name's index is its byte
// position.
void inigcl(grctx* ctx) {
    const uint32_t g = ctx->gr_group;
    ini_cl(&ctx->gr_int, g, 4, 32, false);
    ini_cl(&ctx->gr_dcb, g, 20, 16, false);
    ini_cl(&ctx->gr_stu, g, 2, 256, false);
    ini_cl(&ctx->gr_ide, g, 1, 256, false);
    ini_cl(&ctx->gr_cla, g, 8, 64, false);
    ini_cl(&ctx->gr_cid, g, 24, 64, false);
    ini_cl(&ctx->gr_la, g, 12, 32, false);
    ini_cl(&ctx->gr_exp, g, 24, 64, false);
    ini_cl(&ctx->gr_est, g, 8, 64, false);
    ini_cl(&ctx->gr_ins, g, 28, 64, false);
    ini_cl(&ctx->gr_ist, g, 8, 64, false);
    ini_cl(&ctx->gr_i64, g, 8, 16, false);
    ini_cl(&ctx->gr_com, g, 2, 256, false);
    ini_cl(&ctx->gr_idx, g, 1, 256, false);
}

// --- Containers ------------------------------------------------------------------------------

unsigned char* gcl_get_element_at(const s_gcl* c, int i) {
    // Index 0 is accepted here, unlike in gcl_remove_element_at, so that the reserved cell can be
    // reached.
    if (c->gc_data == nullptr || i < 0 || static_cast<uint32_t>(i) > c->gc_cmx) return nullptr;
    return const_cast<unsigned char*>(cell_at(c, static_cast<uint32_t>(i)));
}

int gcl_remove_element_at(s_gcl* c, int i, void* out) {
    if (c->gc_data == nullptr || i < 1 || static_cast<uint32_t>(i) > c->gc_cmx)
        return err_tvl(26, "gcl_remove_element_at(%d)", i);
    const auto len = static_cast<size_t>(c->gc_len);
    unsigned char* cell = c->gc_data + static_cast<size_t>(i) * len;
    if (out != nullptr) std::memcpy(out, cell, len);
    // Removing cell 2 of 5 moves three cells down; removing the last moves none. Indexes held for
    // later cells are then one too high, and the old last cell's bytes stay in the storage.
    std::memmove(cell, cell + len, (c->gc_cmx - static_cast<uint32_t>(i)) * len);
    --c->gc_cmx;
    return 0;
}

int gcl_container_length(const s_gcl* c) { return static_cast<int>(c->gc_cmx); }

int reset_container(s_gcl* c) {
    if (tvg_if(c->gc_group) == 0) return 0;
    if (tvg_free(c->gc_group) < 0) {
        raz_err();
        return err_tvl(26, "%s:%d.%s", "src/tvlgcl", __LINE__, "can't free the container");
    }
    // The whole group went, so other containers with storage in it have lost theirs too. Cell
    // length, step and flags survive, but a new group must be set before the next store.
    c->gc_group = 0;
    c->gc_data = nullptr;
    c->gc_max = 0;
    c->gc_cmx = 0;
    return 0;
}

// The container's fields are not cleared: gc_data still holds the released address until the
// caller sets the container up again or wipes the record, as gramlb does.
int grm_memfree_cells(uint32_t group, s_gcl* c) {
    if (c->gc_data == nullptr || c->gc_group == 0 || c->gc_max == 0) return 0;
    return tvg_memfree(group, c->gc_data);
}

// --- Program lifecycle -----------------------------------------------------------------------

namespace {

// The twenty preset name bytes: V, S, C, the empty name, M, F, G, L, R and X.
constexpr unsigned char PRESET_NAMES[20] = {'V', 0, 'S', 0, 'C', 0, 0,   0, 'M', 0,
                                            'F', 0, 'G', 0, 'L', 0, 'R', 0, 'X', 0};
// Name positions of the predefined classes 1 to 10.
constexpr int32_t PRESET_CLASSES[10] = {1, 5, 7, 13, 9, 11, 3, 15, 17, 19};
// ringct cuts the counts back to these two sizes, so they must match what gravin stores.
constexpr uint32_t PRESET_NAME_BYTES = sizeof PRESET_NAMES;
constexpr uint32_t PRESET_CLASS_COUNT = 10;

}  // namespace

int Grammar_new(grctx** out, const s_chf* chf, uint32_t group) {
    const char* name = chf != nullptr ? chf->canonical : "";
    tvl::log::trace(tvl::log::GENERAL, "Grammar_new(%s) group:%i (%i)", name,
                    static_cast<int>(group), tvg_if(group));
    *out = nullptr;
    auto* ctx = static_cast<grctx*>(tvg_malloc(group, sizeof(grctx)));
    if (ctx == nullptr) return memory_status();
    // Comes before the name and group are set, as it would wipe them; inigcl in turn copies
    // gr_group into the containers.
    std::memset(ctx, 0, sizeof *ctx);
    set_program_name(ctx, name);
    ctx->gr_group = group;
    inigcl(ctx);
    *out = ctx;
    return 0;
}

int init_pt_exp(grctx* ctx, uint32_t group) {
    // Storage that the record still points to is forgotten here, not released.
    std::memset(ctx, 0, sizeof *ctx);
    if (group == 0) {
        group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "Init Analyseur Syntaxique");
        if (group == 0) return Errtvl != 0 ? -Errtvl : -Vstat1;
    }
    ctx->gr_group = group;
    inigcl(ctx);
    return gravin(ctx);
}

// The containers must be empty: PRESET_CLASSES refers to names by position, which holds only if
// the first name byte lands in cell 1. Class 4, for example, has position 13, the G.
int gravin(grctx* ctx) {
    int st = st_cel(&ctx->gr_ide, PRESET_NAMES, static_cast<int>(PRESET_NAME_BYTES));
    if (st < 0) return st;
    unsigned char index[PRESET_NAME_BYTES];
    // Gives V@S@C@@@M@F@G@L@R@X@, as long as the names themselves, so a position found in the
    // index is also valid in gr_ide.
    for (uint32_t i = 0; i < PRESET_NAME_BYTES; ++i)
        index[i] = PRESET_NAMES[i] != 0 ? PRESET_NAMES[i] : '@';
    st = st_cel(&ctx->gr_idx, index, static_cast<int>(PRESET_NAME_BYTES));
    if (st < 0) return st;
    // Stored one by one in array order, so the cell index is the class number.
    for (int32_t position : PRESET_CLASSES) {
        const s_cla cla{position, 0};
        st = st_cel(&ctx->gr_cla, &cla, 1);
        if (st < 0) return st;
    }
    return 0;
}

// Only counts go back; the blocks and their capacity stay for the next compilation. The min calls
// keep a count that is already below the presets from being raised.
void ringct(grctx* ctx) {
    for (s_gcl* c : {&ctx->gr_stu, &ctx->gr_int, &ctx->gr_dcb, &ctx->gr_cid, &ctx->gr_exp,
                     &ctx->gr_est, &ctx->gr_ins, &ctx->gr_ist, &ctx->gr_la})
        c->gc_cmx = 0;
    // Only the preset names and classes stay counted: every counted cell is a stored one, and
    // the name index keeps the position of each name equal to the pool's.
    ctx->gr_ide.gc_cmx = std::min(ctx->gr_ide.gc_cmx, PRESET_NAME_BYTES);
    ctx->gr_cla.gc_cmx = std::min(ctx->gr_cla.gc_cmx, PRESET_CLASS_COUNT);
    ctx->gr_idx.gc_cmx = std::min(ctx->gr_idx.gc_cmx, PRESET_NAME_BYTES);
    // Bytes of earlier names remain after the presets; this zero ends the index text before them.
    if (ctx->gr_idx.gc_data != nullptr) ctx->gr_idx.gc_data[ctx->gr_idx.gc_cmx + 1] = 0;
}

int calclb(grctx* ctx) {
    const uint32_t g = ctx->gr_group;
    for (s_gcl* c : {&ctx->gr_exp, &ctx->gr_int, &ctx->gr_dcb, &ctx->gr_stu, &ctx->gr_ide,
                     &ctx->gr_est, &ctx->gr_cla, &ctx->gr_cid, &ctx->gr_i64}) {
        // The first failure ends the loop, leaving the containers after it unreleased.
        const int st = grm_memfree_cells(g, c);
        if (st < 0) return st;
    }
    return 0;
}

int gramlb(grctx* ctx) {
    int st = 0;
    for (s_gcl* c : {&ctx->gr_ins, &ctx->gr_ist, &ctx->gr_la}) {
        st = grm_memfree_cells(ctx->gr_group, c);
        if (st < 0) break;
    }
    if (st >= 0) st = calclb(ctx);
    // Must come last, as the releases read gr_group and the containers. It runs after a failure
    // too, so a caller that still needs the group number has to save it beforehand.
    std::memset(ctx, 0, sizeof *ctx);
    return st;
}

int Grammar_free(grctx* ctx) {
    if (ctx == nullptr) return 0;
    tvl::log::trace(tvl::log::GENERAL, "Grammar_free group:%u", ctx->gr_group);
    // A record without a group is refused with error 26. After a successful free, a record that
    // lives in the group, as Grammar_new makes it, must not be used again.
    if (ctx->gr_group == 0)
        return err_tvl(26, "Grammar_free(%s)", ctx->gr_name);
    return tvg_free(ctx->gr_group);
}

int Grammar_keep(grctx* ctx) { return tvg_keep(ctx->gr_group); }
int Grammar_ikeep(grctx* ctx) { return tvg_ikeep(ctx->gr_group); }
int Grammar_lock(grctx* ctx) { return tvg_lock(ctx->gr_group); }

void Grctx_release(int* counter, grctx* ctx, char kind) {
    // The count never goes below zero. With two holders the first release only lowers it to 1; the
    // second reaches 0 and goes on to the kind test.
    if (ctx->gr_use > 0) --ctx->gr_use;
    if (ctx->gr_use != 0 || ctx->gr_kind != kind) return;
    // The counter follows the group's actual state: it drops only when this call reports a nonzero
    // result.
    if (tvg_unkeep_if_live(ctx->gr_group) != 0 && counter != nullptr) --*counter;
}

void posnod(const grctx* ctx, int instruction, int* line, int* column) {
    *line = 0;
    *column = 0;
    if (ctx == nullptr || instruction <= 0 || ctx->gr_ist.gc_data == nullptr ||
        static_cast<uint32_t>(instruction) > ctx->gr_ist.gc_cmx)
        return;
    *line = gt_ist(ctx, instruction)->t_line - gt_ist(ctx, 0)->t_line;
    *column = gt_ist(ctx, instruction)->t_char;
}
