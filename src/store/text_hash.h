// A hash of short texts for the lookup tables of the compilers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// A hash of short texts (node tags, operator words, names) for tables looked up per node or per
// name: a text of up to 16 bytes is read as two overlapping words, a longer one word by word, so
// that a look-up costs a few instructions.
struct TextHash {
    // Not noexcept: the tables then keep each key's hash beside it instead of hashing keys
    // again while they walk a bucket.
    size_t operator()(std::string_view text) const {
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        const size_t n = text.size();
        uint64_t a = 0;
        uint64_t b = 0;
        if (n >= 8) {
            for (size_t i = 0; i + 8 < n; i += 8) a = mix(a ^ word<uint64_t>(p + i));
            b = word<uint64_t>(p + n - 8);
        } else if (n >= 4) {
            a = word<uint32_t>(p);
            b = word<uint32_t>(p + n - 4);
        } else if (n > 0) {
            a = uint64_t{p[0]} | uint64_t{p[n / 2]} << 8 | uint64_t{p[n - 1]} << 16;
        }
        return static_cast<size_t>(mix(mix(a ^ n) ^ b));
    }

private:
    template <class Word>
    static uint64_t word(const unsigned char* p) {
        Word w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }
    static uint64_t mix(uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return x;
    }
};
