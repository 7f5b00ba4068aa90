// A value record for a statement handler: empty as the evaluator makes its temporaries (every
// member zero but the inline string buffer, which is written before it is read), its storage
// released with it. Clearing the whole record cost more than the rest of a For loop's Next.
#pragma once

#include <algorithm>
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
    // A text in the inline buffer owns no group: nothing to free.
    ~owned_value() {
        if (v.res_group != 0 || (v.vsu != nullptr && v.vsu != &v.vsu_inline)) v.releaseGroup();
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

// A literal's units as UTF-8 and 0; error 10 for units with no UTF-8 form.
inline int literal_utf8(std::u16string_view literal, std::string* out) {
    try {
        *out = convert::utf16::utf8(literal);
        return 0;
    } catch (const std::range_error& e) {
        out->clear();
        return err_tvl(10, "%s", e.what());
    }
}

// The value of the expression at node as UTF-8 and 0, or 1 when it is not a text (nothing is
// recorded then); minus the error when the evaluation or the conversion fails.
inline int evaluated_text(grctx* program, int node, std::string* out) {
    owned_value value;
    int rc = evalue(value.get(), program, node);
    if (rc < 0) return rc;
    const int type = value.get()->type;
    if (type != TYP_CHAR && type != TYP_CLBFILE) return 1;
    rc = resultToUtf8(value.get(), out);
    return rc < 0 ? rc : 0;
}

// Evaluates the expression at node: its text as UTF-8 and 0, or 1 when the value is not a text
// (nothing is recorded then); minus the error when the evaluation or the conversion fails.
// A text literal is read where it lies, its evaluation step counted.
inline int eval_text(grctx* program, int node, std::string* out) {
    std::u16string_view literal;
    const int st = string_literal_at(program, node, &literal);
    if (st < 0) return st;
    return st == 1 ? literal_utf8(literal, out) : evaluated_text(program, node, out);
}

// The text the expression at node gives, as UTF-8; a value that is not a text is error 10 with
// the label. 0 or minus the error.
inline int text_of(grctx* program, int node, const char* label, std::string* out) {
    const int rc = eval_text(program, node, out);
    return rc == 1 ? err_tvl(10, "%s", label) : rc;
}

// A literal all of whose units are ASCII, its own UTF-8 form, written into a buffer of size
// bytes (size > 0) cut at size - 1 bytes; false, when a unit is not ASCII (even past the cut: its
// conversion may fail), with the buffer's contents unspecified.
inline bool ascii_literal_into(std::u16string_view literal, char* buffer, int size) {
    const size_t kept = std::min(literal.size(), static_cast<size_t>(size) - 1);
    for (size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] >= 0x80) return false;
        if (i < kept) buffer[i] = static_cast<char>(literal[i]);
    }
    buffer[kept] = 0;
    return true;
}

// The same into a buffer of size bytes (size > 0), the text cut as cut_utf8 does. An ASCII
// literal, as script and label names are, goes into the buffer without a string between; then
// *ascii_literal, when given, is set.
inline int text_of(grctx* program, int node, const char* label, char* buffer, int size,
                   bool* ascii_literal = nullptr) {
    buffer[0] = 0;
    if (ascii_literal != nullptr) *ascii_literal = false;
    std::u16string_view literal;
    const int st = string_literal_at(program, node, &literal);
    if (st < 0) return st;
    if (st == 1 && ascii_literal_into(literal, buffer, size)) {
        if (ascii_literal != nullptr) *ascii_literal = true;
        return 0;
    }
    buffer[0] = 0;
    std::string text;
    int rc = st == 1 ? literal_utf8(literal, &text) : evaluated_text(program, node, &text);
    if (rc == 1) rc = err_tvl(10, "%s", label);
    if (rc < 0) return rc;
    copy_utf8(std::move(text), buffer, size);
    return 0;
}
