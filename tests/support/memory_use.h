// What the two memory managers hold, for the leak checks of tests: a group left behind with no
// allocation in it shows in the group counts even when the bytes in use are equal.
#pragma once

#include <cstdint>
#include <ostream>

namespace tvltest {

struct memory_use {
    uint32_t bytes = 0;           // STANDARD bytes in use (usemem)
    int groups = 0;               // STANDARD groups in use
    uint32_t instance_bytes = 0;  // INSTANCE bytes in use (obj_usemem)
    int instance_groups = 0;      // INSTANCE groups in use
    bool operator==(const memory_use&) const = default;
};

memory_use memory_in_use();

// Puts the STANDARD manager back as a process has it before its first set-up (no group, no
// block, no limit, which only ever rises), so that each case of a program run whole starts alike.
void fresh_standard_memory();

inline std::ostream& operator<<(std::ostream& os, const memory_use& m) {
    return os << "{bytes " << m.bytes << ", groups " << m.groups << ", instance bytes "
              << m.instance_bytes << ", instance groups " << m.instance_groups << "}";
}

}  // namespace tvltest
