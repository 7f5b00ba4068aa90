// A value record for a statement handler: empty as the evaluator makes its temporaries (every
// member zero but the inline string buffer, which is written before it is read), its storage
// released with it. Clearing the whole record cost more than the rest of a For loop's Next.
#pragma once

#include <string>

#include "eval/calc.h"
#include "foundation/errors.h"
#include "values/result.h"

struct owned_value {
    tvl::result v;
    owned_value() { resempty(get()); }
    owned_value(const owned_value&) = delete;
    owned_value& operator=(const owned_value&) = delete;
    ~owned_value() { v.releaseGroup(); }
    res_u* get() { return reinterpret_cast<res_u*>(&v); }
};

// Puts text (UTF-8) into value as a Clbfile; 0, or minus the error (label names the caller in
// an allocation failure).
inline int clob_result(res_u* value, const std::string& text, const char* label) {
    auto* out = reinterpret_cast<tvl::result*>(value);
    int rc = out->allocateClob(static_cast<int>(text.size()) + 1, label);
    if (rc < 0) return Errtvl != 0 ? -Errtvl : rc;
    value->type = TYP_CLBFILE;
    rc = resultCopyString(value, text);
    return rc < 0 ? rc : 0;
}

// The text the expression at node gives, as UTF-8; a value that is not a text is error 10 with
// the label. 0 or minus the error.
inline int text_of(grctx* program, int node, const char* label, std::string* out) {
    owned_value value;
    int rc = evalue(value.get(), program, node);
    if (rc < 0) return rc;
    const int type = value.get()->type;
    if (type != TYP_CHAR && type != TYP_CLBFILE) return err_tvl(10, "%s", label);
    rc = resultToUtf8(value.get(), out);
    return rc < 0 ? rc : 0;
}
