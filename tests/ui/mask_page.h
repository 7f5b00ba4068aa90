// Page 1 of the mask page table as a test fills it by hand: occupied, in a memory group of its
// own named after the mask; and field identities written as text, line and column.
#pragma once

#include <cstdio>

#include "foundation/memgroup.h"
#include "interp/uiservices.h"
#include "ui/mkges.h"

namespace tvltest {

// The group of page 1, 0 when it cannot be made.
inline uint32_t hand_page(const char* name) {
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::MASKS, name);
    mkpg& pg = Pg[1];
    pg = mkpg{};
    pg.slot = 1;
    pg.group = group;
    std::snprintf(pg.name, sizeof pg.name, "%s", name);
    return group;
}

inline void drop_hand_page(uint32_t group) {
    tvg_free(group);
    Pg[1] = mkpg{};
}

inline s_mis field_identity(const char* text, int line = 0, int column = 0) {
    s_mis id{};
    std::snprintf(id.text, sizeof id.text, "%s", text);
    id.line = static_cast<uint16_t>(line);
    id.column = static_cast<uint16_t>(column);
    return id;
}

}  // namespace tvltest
