// A value record for a statement handler: empty as the evaluator makes its temporaries (every
// member zero but the inline string buffer, which is written before it is read), its storage
// released with it. Clearing the whole record cost more than the rest of a For loop's Next.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "eval/calc.h"
#include "foundation/errors.h"
#include "foundation/utf.h"
#include "values/result.h"

struct owned_value {
    tvl::result v;
    owned_value() { resempty(get()); }
    owned_value(const owned_value&) = delete;
    owned_value& operator=(const owned_value&) = delete;
    ~owned_value() {
        if (v.vsu != nullptr || v.res_group != 0) v.releaseGroup();
    }
    res_u* get() { return reinterpret_cast<res_u*>(&v); }
};

// Puts text into value as a Clbfile: 8-bit text, or UTF-8 with utf8 set (text that is not UTF-8
// is then error 10); 0, or minus the error (label names the caller in an allocation failure).
inline int clob_result(res_u* value, std::string_view text, const char* label, bool utf8 = false) {
    auto* out = reinterpret_cast<tvl::result*>(value);
    int rc = out->allocateClob(static_cast<int>(text.size()) + 1, label);
    if (rc < 0) return Errtvl != 0 ? -Errtvl : rc;
    value->type = TYP_CLBFILE;
    rc = utf8 ? resultCopyStringUtf(value, text) : resultCopyString(value, text);
    return rc < 0 ? rc : 0;
}

// Evaluates the expression at node: its text as UTF-8 and 0, or 1 when the value is not a text
// (nothing is recorded then); minus the error when the evaluation or the conversion fails.
inline int eval_text(grctx* program, int node, std::string* out) {
    std::u16string_view literal;
    if (const int st = string_literal_at(program, node, &literal); st != 0) {
        if (st < 0) return st;
        try {
            *out = convert::utf16::utf8(literal);
            return 0;
        } catch (const std::range_error& e) {
            out->clear();
            return err_tvl(10, "%s", e.what());
        }
    }
    owned_value value;
    int rc = evalue(value.get(), program, node);
    if (rc < 0) return rc;
    const int type = value.get()->type;
    if (type != TYP_CHAR && type != TYP_CLBFILE) return 1;
    rc = resultToUtf8(value.get(), out);
    return rc < 0 ? rc : 0;
}

// The text the expression at node gives, as UTF-8; a value that is not a text is error 10 with
// the label. 0 or minus the error.
inline int text_of(grctx* program, int node, const char* label, std::string* out) {
    const int rc = eval_text(program, node, out);
    return rc == 1 ? err_tvl(10, "%s", label) : rc;
}

// The same into a buffer of size bytes (size > 0), the text cut as cut_utf8 does.
inline int text_of(grctx* program, int node, const char* label, char* buffer, int size) {
    std::string text;
    const int rc = text_of(program, node, label, &text);
    buffer[0] = 0;
    if (rc < 0) return rc;
    copy_utf8(std::move(text), buffer, size);
    return 0;
}
