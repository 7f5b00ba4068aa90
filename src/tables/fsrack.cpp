/*
 * Answers requests and takes the expression blocks behind them off the channel, all through the
 * shared channel Iak. Results narrow to one status byte, sent alone or ahead of the result bytes.
 * A block is either read into a program, which release_block later gives back, or dropped by its
 * announced sizes, so that the next read starts after it.
 */
#include "tables/fsrack.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "comm/automaton.h"
#include "comm/request.h"
#include "comm/transfer.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"

namespace fsr_reply {

namespace {

constexpr const char* SOURCE = "src/fsrarq";

}  // namespace

// Error 20 (-20) travels as 236; without the bound, -200 would wrap to 56.
unsigned char status_byte(int r) { return static_cast<unsigned char>(r <= -128 ? -26 : r); }

int ack(int r) { return wc_ack(Iak, status_byte(r)); }

int ack_with(int r, const std::vector<unsigned char>& result) {
    std::vector<unsigned char> reply(1 + result.size());
    reply[0] = status_byte(r);
    if (!result.empty()) std::memcpy(reply.data() + 1, result.data(), result.size());
    return wl_ack(Iak, reply.data(), static_cast<int>(reply.size()));
}

void put_u16(std::vector<unsigned char>& v, uint32_t x) {
    v.push_back(static_cast<unsigned char>(x >> 8));
    v.push_back(static_cast<unsigned char>(x));
}

// High half first: 0x01020304 gives 01 02 03 04, put_u16 ignoring the bits above its 16.
void put_u32(std::vector<unsigned char>& v, uint32_t x) {
    put_u16(v, x >> 16);
    put_u16(v, x);
}

int internal(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", SOURCE, line, function);
}

int refuse_fields(const wire_in& in, int line, const char* function) {
    flshrq();
    // internal runs only when the reader kept no fault, so it records no second error over the
    // first.
    const int st = in.fault < 0 ? in.fault : internal(26, line, function);
    ack(st);
    return st;
}

int read_after(void* buffer, size_t n) {
    unsigned char scratch[4096];
    if (buffer != nullptr) return n == 0 ? 0 : rl_req(Iak, buffer, static_cast<int>(n));
    while (n > 0) {
        // Dropping 10000 bytes takes reads of 4096, 4096 and 1808.
        const size_t chunk = std::min(n, sizeof scratch);
        const int st = rl_req(Iak, scratch, static_cast<int>(chunk));
        if (st < 0) return st;
        n -= chunk;
    }
    return 0;
}

int drain_block(const fsw_sizes& sizes) {
    for (uint16_t size : sizes.size)
        if (const int st = read_after(nullptr, size); st < 0) return st;
    return 0;
}

// largest is in bytes, not cells, and stays unset on false.
bool block_counts(const fsw_sizes& sizes, int counts[FSW_SECTIONS], int* largest) {
    if (!fsw_counts(sizes, counts, link_release(Iak))) return false;
    *largest = *std::max_element(std::begin(sizes.size), std::end(sizes.size));
    return true;
}

int read_block(const fsw_sizes& sizes, uint32_t group, grctx** program) {
    int counts[FSW_SECTIONS];
    int largest = 0;
    if (!block_counts(sizes, counts, &largest)) {
        const int st = drain_block(sizes);
        // A channel failure while dropping wins over error 26.
        return st < 0 ? st : internal(26, __LINE__, "fsr_sg");
    }
    return readGrammar(Iak, program, group, counts, largest);
}

int release_block(grctx* program) {
    if (program == nullptr) return 0;
    const uint32_t group = program->gr_group;
    int st = gramlb(program);
    // The record is freed even when gramlb fails; the first failure is returned.
    if (const int freed = tvg_memfree(group, program); st >= 0 && freed < 0) st = freed;
    return st;
}

}  // namespace fsr_reply
