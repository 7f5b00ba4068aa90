// Comparison of two compiled programs' containers, for tests that save, send or copy one.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "store/grctx.h"

namespace tvltest {

// The containers named hold the same cells in both programs, from cell 1 on.
inline void expect_same_cells(const grctx* p, const grctx* q,
                              std::initializer_list<s_gcl grctx::*> members) {
    for (const auto member : members) {
        const s_gcl& a = p->*member;
        const s_gcl& b = q->*member;
        ASSERT_EQ(a.gc_cmx, b.gc_cmx);
        EXPECT_EQ(std::memcmp(a.gc_data + a.gc_len, b.gc_data + b.gc_len,
                              static_cast<size_t>(a.gc_len) * a.gc_cmx),
                  0)
            << "cells 1 on of the container of cells of " << a.gc_len << " bytes";
    }
}

}  // namespace tvltest
