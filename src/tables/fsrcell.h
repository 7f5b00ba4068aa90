// Small helpers of the table server's program walkers: checked access to the expression cells of
// a received program and a value record released at the end of its scope.
#pragma once

#include <cstdint>

#include "store/grctx.h"
#include "values/result.h"

// Cell n of the program, null for 0 or a number beyond its cells.
inline s_exp* fsr_cell(const grctx* program, int n) {
    if (program == nullptr || n <= 0 || static_cast<uint32_t>(n) > program->gr_exp.gc_cmx ||
        program->gr_exp.gc_data == nullptr)
        return nullptr;
    return gt_exp(program, n);
}

// Storage size of the field a field cell names (type, length word) when its bytes from `offset`
// lie inside a record of `length` bytes; 0 when they do not (no sum here can overflow).
int fsr_field_size(int type, int field_length, int offset, int length);

// A value record whose storage is released at the end of the scope; &v is the record.
struct FsrValue {
    tvl::result r{};
    res_u* operator&() { return reinterpret_cast<res_u*>(&r); }
    ~FsrValue() { r.releaseGroup(); }
};
