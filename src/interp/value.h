// A value record for a statement handler: empty as the evaluator makes its temporaries (every
// member zero but the inline string buffer, which is written before it is read), its storage
// released with it. Clearing the whole record cost more than the rest of a For loop's Next.
#pragma once

#include "values/result.h"

struct owned_value {
    tvl::result v;
    owned_value() { resempty(get()); }
    owned_value(const owned_value&) = delete;
    owned_value& operator=(const owned_value&) = delete;
    ~owned_value() { v.releaseGroup(); }
    res_u* get() { return reinterpret_cast<res_u*>(&v); }
};
