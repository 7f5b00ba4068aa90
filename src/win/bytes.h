// Reading the little-endian words of Windows records and registry values.
#pragma once

#include <cstdint>

namespace tvl::win {

inline uint32_t u32_at(const unsigned char* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace tvl::win
