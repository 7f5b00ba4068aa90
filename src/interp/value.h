// A value record for a statement handler: zero-filled, its storage released with it.
#pragma once

#include "values/result.h"

struct owned_value {
    tvl::result v{};
    owned_value() = default;
    owned_value(const owned_value&) = delete;
    owned_value& operator=(const owned_value&) = delete;
    ~owned_value() { v.releaseGroup(); }
    res_u* get() { return reinterpret_cast<res_u*>(&v); }
};
