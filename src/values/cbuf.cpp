/*
 * Keeps bytes in a ring addressed by a read offset, a write offset and a count. Appending enlarges
 * the area until the count stays below the capacity, so equal offsets can only mean an empty
 * queue. Both copy loops split a run where it meets the end of the area. ini_buf must come first,
 * since the other calls use the area and capacity it sets.
 */
#include "values/cbuf.h"

#include <algorithm>
#include <cstring>

#include "foundation/memgroup.h"
#include "values/varstr.h"

namespace {

// After the area grew by `step` bytes, moves the wrapped tail (read position to the old end) up
// to the new end so that the held bytes stay in order.
void shfbuf(cbuf* b, int old_cap, int step) {
    std::memmove(b->data + b->rd + step, b->data + b->rd, static_cast<size_t>(old_cap - b->rd));
    b->rd += step;
}

}  // namespace

int ini_buf(cbuf* b, uint32_t group, uint32_t size) {
    const uint32_t cap = size != 0 ? size : CBUF_STEP;
    b->grp = group;
    b->rd = b->wr = b->cnt = 0;
    b->data = static_cast<char*>(tvg_malloc(group, cap));
    if (b->data == nullptr) {
        b->cap = 0;
        return memoryStatus();
    }
    b->cap = static_cast<int32_t>(cap);
    return 0;
}

void vid_buf(cbuf* b) { b->rd = b->wr = b->cnt = 0; }

int adn_buf(cbuf* b, const char* bytes, int n) {
    if (n <= 0) return 0;
    // With 4000 bytes held in 4096, adding 100 grows the area to 8192. The shift needs the old
    // capacity, so cap is raised after it.
    while (b->cnt + n >= b->cap) {
        auto* grown = static_cast<char*>(
            tvg_realloc(b->grp, b->data, static_cast<size_t>(b->cap) + CBUF_STEP));
        if (grown == nullptr) return memoryStatus();
        b->data = grown;
        if (b->rd > b->wr) shfbuf(b, b->cap, CBUF_STEP);
        b->cap += CBUF_STEP;
    }
    int done = 0;
    while (done < n) {
        const int piece = std::min(n - done, b->cap - b->wr);
        std::memcpy(b->data + b->wr, bytes + done, static_cast<size_t>(piece));
        b->wr = (b->wr + piece) % b->cap;
        b->cnt += piece;
        done += piece;
    }
    return n;
}

int gtn_buf(char* dst, int n, cbuf* b) {
    int taken = 0;
    while (taken < n && b->cnt > 0) {
        const int piece = std::min({b->cap - b->rd, b->cnt, n - taken});
        std::memcpy(dst + taken, b->data + b->rd, static_cast<size_t>(piece));
        b->rd += piece;
        if (b->rd == b->cap) b->rd = 0;
        b->cnt -= piece;
        taken += piece;
    }
    return taken;
}
