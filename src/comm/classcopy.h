// Copy of like-named variables from one class to another over their common index ranges, and
// the list of up to 16 names (system variable tvlsti) that such a copy may skip.
#pragma once

#include <cstdint>

#include "values/varan.h"

inline constexpr int TVLSTI_SLOTS = 16;

// Null or a text of up to 63 characters; a keyword is "~" and its code byte.
extern char* Vtvlsti[TVLSTI_SLOTS];

// 1 when the name is in the list (up to its first empty slot).
int is_system_var(const char* name);
// Accessor of the system variable tvlsti over the list.
int io_tvlsti(varan* var, int16_t* indexes, int n, res_u* value, res_u* mode);

// Sets a variable's instance to link for the life of the object.
class instance_scope {
public:
    instance_scope(varan* v, uint64_t link) : v_(v), saved_(v->instance) { v->instance = link; }
    ~instance_scope() { v_->instance = saved_; }
    instance_scope(const instance_scope&) = delete;
    instance_scope& operator=(const instance_scope&) = delete;

private:
    varan* v_;
    uint64_t saved_;
};

// assign; an update-tick field, which ignores writes through its accessor, stores the value
// itself with the accessor suspended for the one assignment.
int assign_stored(varan* var, const int16_t* indexes, int n, res_u* value);

// Copies every pair of like-named variables from class src (values at src_link when the class
// has none) to class dst; shift is the caller's line number or 0.
int trans_cl(int dst, uint64_t dst_link, int src, uint64_t src_link, int shift, int mismatch,
             int skip);
// Common index ranges of two arrays of ndim dimensions: counts per dimension, lowest indexes
// adjusted by s where one side holds a single element. ndim, or 0 when nothing is to be copied.
int fillind(int ndim, const int16_t* src_sizes, const int16_t* dst_sizes, int16_t* src_lows,
            int16_t* dst_lows, int16_t* counts, int s, int flag);
