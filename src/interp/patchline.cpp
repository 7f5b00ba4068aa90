/*
 * Reads one line of a patch file into a list of variables, with the help of an open table's
 * description. readPatchLine checks the channel, takes the table's abbreviation from the first
 * list element, then calls patch_value for each target element and assigns the result. patch_value
 * is a small state machine kept in patch_state: it either reads the next field or hands out a fact
 * about the column that the second field named. patch_column_of supplies those facts. The quote
 * and unit helpers are also offered to other code.
 */
#include "interp/patchline.h"

#include <algorithm>
#include <cstring>

#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "foundation/errors.h"
#include "interp/cells.h"
#include "interp/seqstmt.h"
#include "interp/value.h"
#include "tables/fildesc.h"
#include "tables/seqio.h"
#include "values/convert.h"
#include "values/varan.h"
#include "values/varstr.h"

namespace {

// Significant characters of a column name.
constexpr size_t COLUMN_NAME_MAX = 65;

// One body for byte and UTF-16 texts. The size test keeps a lone quote, which is both first and
// last character, from being cut to a negative length. Quotes inside the text stay.
template <typename Text>
void unquote_text(Text* text) {
    if (text->size() >= 2 && text->front() == '"' && text->back() == '"')
        *text = text->substr(1, text->size() - 2);
}

// What one ReadPatchLine statement carries from element to element.
struct patch_state {
    const s_cdf* table;
    io_held channel;
    int state;        // 0 read a field, 2 elements, 3 length, 4 the column name
    int fields;       // fields read in state 0
    int end;          // the record ended
    int eof;          // the file ended
    patch_column column;
    std::u16string name;
};

// The value of one element of the line, read or taken from the column found.
int patch_value(patch_state* st, const varan* var, res_u* value) {
    switch (st->state) {
    case 2:
        st->state = 3;
        value->type = TYP_INTEGER;
        value->int_val = st->column.elements;
        return 0;
    case 3:
        st->state = 4;
        value->type = TYP_INTEGER;
        value->int_val = st->column.length;
        return 0;
    case 4: {
        st->state = 0;
        const int n = static_cast<int>(st->name.size());
        // At least one unit is requested, so an empty name still gets a buffer and comes out as an
        // empty text.
        int rc = resultAllocateVsu(value, std::max(n, 1), "readPatchLine");
        value->type = TYP_CLBFILE;
        if (rc >= 0 && n > 0) rc = resultCopyString16(value, st->name.data(), n);
        return rc < 0 ? rc : 0;
    }
    default: break;
    }
    int type = 0;
    int rc = seq_read_field(value, var, &st->channel, 1, &st->end, &st->eof, &type);
    if (rc < 0) return rc;
    // Must come before vsuptr and vsulen, which read the text form of the value directly.
    if (resultSynchronize(value) < 0) return recorded();
    std::u16string text(vsuptr(value->vsu), static_cast<size_t>(vsulen(value->vsu)));
    unquote(&text);
    // fields counts real reads and is not reset, so only the second field read by a statement is
    // taken as a column name.
    if (++st->fields == 2) {
        st->name = text;
        std::string utf8;
        // The value serves as a carrier to convert the unquoted name to UTF-8; the type number
        // then replaces it.
        rc = resultCopyString16(value, text.data(), static_cast<int>(text.size()));
        if (rc >= 0) rc = resultToUtf8(value, &utf8);
        if (rc >= 0) rc = patch_column_of(st->table, utf8, &st->column);
        if (rc < 0) return rc;
        st->state = 2;
        value->type = TYP_INTEGER;
        value->int_val = st->column.type_number;
        return 0;
    }
    // Done after the line has been split and the quotes removed, so a restored comma cannot
    // separate fields. The column name above returns before this step and keeps its units as read.
    patch_field_units(&text);
    rc = resultCopyString16(value, text.data(), static_cast<int>(text.size()));
    // A text target, or type 0, keeps the text; otherwise it is converted to the type reported by
    // the read.
    if (rc >= 0 && type != TYP_CLBFILE && type != 0) rc = rsconv(value, type);
    return rc < 0 ? rc : 0;
}

}  // namespace

void unquote(std::string* text) { unquote_text(text); }
void unquote(std::u16string* text) { unquote_text(text); }

// Works in place: the result is never longer than the input, and memmove is needed because source
// and target overlap. For "ab"cd the closing quote is found after ab, n is 2 and the text becomes
// ab.
void unQuote(char* text) {
    if (text[0] != '"') return;
    const char* close = std::strchr(text + 1, '"');
    const size_t n = close != nullptr ? static_cast<size_t>(close - text - 1) : std::strlen(text + 1);
    std::memmove(text, text + 1, n);
    text[n] = 0;
}

void patch_field_units(std::u16string* text) {
    for (char16_t& unit : *text) {
        if (unit == 0xFF) unit = u',';
        else if (unit == 0xFE) unit = u'\n';
    }
}

int patch_column_of(const s_cdf* table, const std::string& name, patch_column* out) {
    *out = patch_column{-1, -1, 0};
    // Both sides count for at most 65 characters. Shorter names must match in full, with the same
    // case, because the comparison includes the closing zero.
    const std::string key = name.substr(0, COLUMN_NAME_MAX);
    for (int f = 0; f < table->field_count; ++f) {
        varan* column = &table->fields[f];
        if (std::strncmp(column->name, key.c_str(), COLUMN_NAME_MAX) != 0) continue;
        const bool lob = column->type == TYP_BLBFILE || column->type == TYP_CLBFILE;
        const int size = column->type == TYP_BLBFILE   ? blobSize(column->length)
                         : column->type == TYP_CLBFILE ? clobSize(column->length)
                                                       : column->length;
        // For the two large-object types the size function can return a negative error code, which
        // must not reach caltyp as a length.
        if (size < 0) return size;
        owned_value number;
        int rc = caltyp(static_cast<int>(column->type), lob ? size : column->length, number.get());
        // A column without dimensions counts as one element.
        const int elements = column->ndim == 0 ? 1 : nbvalvar(column);
        if (rc >= 0 && elements < 0) rc = elements;
        if (rc < 0) return rc;
        *out = patch_column{static_cast<int>(number.get()->int_val), elements, column->length};
        return 0;
    }
    // An unknown column is no error: the caller gets 0 with the values set at the start.
    return 0;
}

int readPatchLine(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "readPatchLine");
    if (ins == nullptr) return recorded();
    char channel[9] = {};
    int rc = getabv(channel, program, ins->elt3);
    if (rc < 0) return rc;
    if (gt_ioa(channel) == 0) return err_tvl(24, "%s", channel);
    if (ins->elt2 == 0) return err_tvl(26, "readPatchLine_i");
    const s_exp* first = exp_at(program, ins->elt2, "readPatchLine");
    if (first == nullptr) return recorded();
    std::string abbreviation;
    {
        owned_value value;
        rc = evalue(value.get(), program, ins->elt2);
        if (rc < 0) return rc;
        const uint16_t type = value.get()->type;
        if (type != TYP_CLBFILE && type != TYP_CHARU) return err_tvl(10, "readPatchLine");
        rc = resultToUtf8(value.get(), &abbreviation);
        if (rc < 0) return rc;
    }
    // Lets the abbreviation itself come from a quoted field.
    unquote(&abbreviation);
    const int slot = fil_abv(abbreviation.c_str());
    s_cdf* table = nullptr;
    if (slot == 0 || get_cdf(slot, &table) < 0 || table == nullptr)
        return err_tvl(26, "readPatchLine_i table %s not found", abbreviation.c_str());
    if (first->next == 0) return err_tvl(26, "readPatchLine_i");
    patch_state st{};
    st.table = table;
    st.channel = io_held{channel};
    for (int at = first->next; at != 0;) {
        const s_exp* cell = exp_at(program, at, "readPatchLine");
        if (cell == nullptr) return recorded();
        const int next = cell->next;
        // The position in the line lives in st, outside the callback, so the sequence carries on
        // from one target element to the next. A positive result is folded to 0; a negative one
        // ends the statement, and values already assigned stay.
        rc = seq_elements(program, at, "readPatchLine", [&](varan* var, int16_t* indexes, int n) {
            owned_value value;
            int got = patch_value(&st, var, value.get());
            if (got >= 0 && assign(var, indexes, n, value.get()) < 0) got = recorded();
            return got < 0 ? got : 0;
        });
        if (rc < 0) return rc;
        at = next;
    }
    // Set only when the whole list was served; a failing statement leaves the earlier value.
    Vfstat = static_cast<uint8_t>(st.eof);
    return ins->next;
}
