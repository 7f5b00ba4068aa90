// Growable cell containers and the set-up of a compiled program's containers.
#include "store/grctx.h"

#include <cstring>

#include "foundation/errors.h"
#include "foundation/memgroup.h"

namespace {

// Minus the error the memory layer recorded for a failed allocation (31 when it recorded none).
int memory_status() { return Vstat1 != 0 ? -Vstat1 : err_tvl(31, "st_cel"); }

// Makes room for n more cells: grows by whole steps to gc_len * capacity + 1 bytes.
int grow(s_gcl* c, uint32_t n) {
    if (static_cast<uint64_t>(c->gc_cmx) + n < c->gc_max) return 0;
    const uint64_t step = c->gc_step != 0 ? c->gc_step : 1;
    const uint64_t capacity =
        c->gc_max + step * ((static_cast<uint64_t>(c->gc_cmx) + n - c->gc_max + 1) / step + 1);
    const uint64_t bytes = static_cast<uint64_t>(c->gc_len) * capacity + 1;
    if (capacity > UINT32_MAX || bytes > INT32_MAX)
        return err_tvl(31, "st_cel: %llu cells of %d bytes",
                       static_cast<unsigned long long>(capacity), c->gc_len);
    void* block = c->gc_data == nullptr ? tvg_malloc(c->gc_group, bytes)
                                        : tvg_realloc(c->gc_group, c->gc_data, bytes);
    if (block == nullptr) return memory_status();
    // New cells start zero, cell 0 included, so that a writer never sends stale bytes.
    const size_t kept = c->gc_data == nullptr ? 0 : static_cast<size_t>(c->gc_len) * c->gc_max + 1;
    std::memset(static_cast<unsigned char*>(block) + kept, 0, bytes - kept);
    c->gc_data = static_cast<unsigned char*>(block);
    c->gc_max = static_cast<uint32_t>(capacity);
    return 0;
}

const unsigned char* cell_at(const s_gcl* c, uint32_t i) {
    return c->gc_data + static_cast<size_t>(i) * static_cast<size_t>(c->gc_len);
}

}  // namespace

void ini_cl(s_gcl* c, uint32_t group, int32_t cell_length, uint32_t step, bool interning) {
    c->gc_group = group;
    c->gc_data = nullptr;
    c->gc_max = 0;
    c->gc_cmx = 0;
    c->gc_len = cell_length;
    c->gc_step = step;
    c->gc_flags = interning ? GCL_INTERNING : 0;
}

int st_cel(s_gcl* c, const void* cells, int n) {
    if (c == nullptr || cells == nullptr || n <= 0 || c->gc_len <= 0)
        return err_tvl(26, "st_cel(%d)", n);
    const size_t run = static_cast<size_t>(n) * static_cast<size_t>(c->gc_len);
    if ((c->gc_flags & GCL_INTERNING) != 0 && c->gc_cmx != 0) {
        for (uint32_t start = 1; start + static_cast<uint32_t>(n) - 1 <= c->gc_cmx; ++start)
            if (std::memcmp(cell_at(c, start), cells, run) == 0) return static_cast<int>(start);
    }
    const int st = grow(c, static_cast<uint32_t>(n));
    if (st < 0) return st;
    const uint32_t first = c->gc_cmx + 1;
    std::memcpy(c->gc_data + static_cast<size_t>(first) * static_cast<size_t>(c->gc_len), cells,
                run);
    c->gc_cmx += static_cast<uint32_t>(n);
    return static_cast<int>(first);
}

int gcl_member(const s_gcl* c, const void* cell) {
    if (c->gc_data == nullptr || c->gc_len <= 0) return 0;
    for (uint32_t i = 1; i <= c->gc_cmx; ++i)
        if (std::memcmp(cell_at(c, i), cell, static_cast<size_t>(c->gc_len)) == 0)
            return static_cast<int>(i);
    return 0;
}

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
