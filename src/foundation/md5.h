// MD5 message digest (RFC 1321) of small inputs: the one-call entry refuses more than
// MD5_BUFFER bytes.
#pragma once

#include <cstdint>

inline constexpr int MD5_BUFFER = 4096;

extern const unsigned char MD5_PADDING[64];  // 0x80 then zeros

struct md5_ctx {
    uint32_t a, b, c, d;     // state words
    unsigned char* buffer;   // bytes not yet processed
    uint32_t count;          // bytes in buffer
    uint32_t processed;      // bytes already transformed
};

// Digest of length bytes into digest (written A, B, C, D, each low byte first). Returns 0, or -1
// without a digest when length is above MD5_BUFFER (or negative).
int md5(const void* bytes, int length, unsigned char digest[16]);

// Transform of one 64-byte block into the state.
void md5_encode(const unsigned char block[64], md5_ctx* ctx);
// Transforms every complete block of the buffer and moves the rest to its front.
void md5_update(md5_ctx* ctx);
// Pads the remaining bytes with the total bit length and writes the digest.
void md5_final(unsigned char digest[16], md5_ctx* ctx);
