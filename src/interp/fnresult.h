// Small helpers the interpreter's built-in functions share: an Integer result and the keyword a
// built-in's errors name.
#pragma once

#include <cstdint>

#include "store/toktab.h"
#include "values/result.h"

// Makes value the Integer n; 0.
inline int integer_result(res_u* value, int64_t n) {
    value->type = TYP_INTEGER;
    value->int_val = n;
    return 0;
}

// The keyword of built-in function `code` ("" for a code without one).
inline const char* fn_keyword(int code) {
    const char* k = recup_tok(1, code);
    return k != nullptr ? k : "";
}
