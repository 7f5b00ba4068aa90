// MD5 message digest (RFC 1321).
#include "foundation/md5.h"

#include <array>
#include <cstring>

#include "foundation/log.h"

// Padding source for md5_final, which copies 1 to 64 bytes from its start: 1 when 55 message bytes
// remain, 64 when 56 remain.
const unsigned char MD5_PADDING[64] = {0x80};

namespace {

// n must lie between 1 and 31, since a shift by 32 is undefined; the SHIFT table stays within 4 to
// 23.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Per-step shift amounts and sine-derived constants of RFC 1321.
constexpr int SHIFT[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                           5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                           4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                           6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t SINE[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

void put_le32(unsigned char* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

// Changes only the four state words. Counting the block in processed and dropping it from the
// buffer is left to the caller.
void md5_encode(const unsigned char block[64], md5_ctx* ctx) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        // Words are built low byte first whatever the byte order of the machine. The casts come
        // before the shifts so that a byte of 0x80 or more does not overflow a signed int at <<
        // 24.
        x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 |
               uint32_t(block[4 * i + 2]) << 16 | uint32_t(block[4 * i + 3]) << 24;
    }
    uint32_t a = ctx->a, b = ctx->b, c = ctx->c, d = ctx->d;
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        switch (i / 16) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        // Each round reads the 16 words in another order: step 16 takes word 81 % 16 = 1, step 17
        // takes word 86 % 16 = 6.
        case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
        }
        // Sums wrap modulo 2^32 as the digest requires. The new value needs the old a and b, so it
        // is computed before the four words move along.
        uint32_t next = b + rotl(a + f + SINE[i] + x[g], SHIFT[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    ctx->a += a;
    ctx->b += b;
    ctx->c += c;
    ctx->d += d;
}

// With 130 bytes buffered, two blocks are transformed, processed grows by 128 and the last 2 bytes
// move to the front, leaving count at 2.
void md5_update(md5_ctx* ctx) {
    uint32_t done = 0;
    while (ctx->count - done >= 64) {
        md5_encode(ctx->buffer + done, ctx);
        done += 64;
        ctx->processed += 64;
    }
    std::memmove(ctx->buffer, ctx->buffer + done, ctx->count - done);
    ctx->count -= done;
}

// Needs fewer than 64 bytes in the buffer, so md5_update must run first. For 3 bytes padded is 56
// and one block is transformed; for 60 bytes it is 120 and there are two.
void md5_final(unsigned char digest[16], md5_ctx* ctx) {
    // The tail: the remaining bytes, 0x80, zeros up to 56 mod 64, then the bit length low byte
    // first; one block when the remaining bytes leave room for 0x80 and the length, else two.
    std::array<unsigned char, 128> tail{};
    uint32_t rest = ctx->count;
    std::memcpy(tail.data(), ctx->buffer, rest);
    uint32_t padded = rest < 56 ? 56 : 120;
    std::memcpy(tail.data() + rest, MD5_PADDING, padded - rest);
    // Widened to 64 bits before the multiplication, so the bit count is not cut to 32 bits.
    uint64_t bits = (uint64_t(ctx->processed) + rest) * 8;
    for (int i = 0; i < 8; ++i) tail[padded + i] = static_cast<unsigned char>(bits >> (8 * i));
    md5_encode(tail.data(), ctx);
    if (padded == 120) md5_encode(tail.data() + 64, ctx);
    put_le32(digest, ctx->a);
    put_le32(digest + 4, ctx->b);
    put_le32(digest + 8, ctx->c);
    put_le32(digest + 12, ctx->d);
}

int md5(const void* bytes, int length, unsigned char digest[16]) {
    if (length < 0 || length > MD5_BUFFER) {
        if (tvl::log::enabled(tvl::log::GENERAL))
            tvl::log::trace(tvl::log::GENERAL, "md5 error len:%d MD5_BUFFER:%d", length, MD5_BUFFER);
        return -1;
    }
    std::array<unsigned char, MD5_BUFFER> work;
    // An empty input may come with a null pointer, as the copy is then skipped. The copy also
    // keeps the caller's bytes unchanged, because md5_update moves data inside its buffer.
    if (length > 0) std::memcpy(work.data(), bytes, length);
    md5_ctx ctx{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, work.data(),
                static_cast<uint32_t>(length), 0};
    md5_update(&ctx);
    md5_final(digest, &ctx);
    return 0;
}
