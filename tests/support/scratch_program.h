// An empty compiled program in a memory group of its own, for tests that build cells by hand;
// the group goes with the record.
#pragma once

#include <cstdint>

#include "foundation/memgroup.h"
#include "store/grctx.h"

namespace tvltest {

struct scratch_program {
    uint32_t group = 0;
    grctx* program = nullptr;

    // A group of category SCRIPTS labelled label; program stays null when anything fails.
    explicit scratch_program(const char* label) {
        group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, label);
        if (group == 0) return;
        auto* made = static_cast<grctx*>(tvg_malloc(group, sizeof(grctx)));
        if (made != nullptr && init_pt_exp(made, group) >= 0) program = made;
    }
    ~scratch_program() {
        if (group == 0) return;
        tvg_unlock(group);
        tvg_free(group);
    }
    scratch_program(const scratch_program&) = delete;
    scratch_program& operator=(const scratch_program&) = delete;
};

}  // namespace tvltest
