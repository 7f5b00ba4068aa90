// Type names, storage-type numbers, texts of values, and the literal loaders that read a
// compiled program's constant containers.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "eval/calc.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/strings.h"
#include "foundation/uuid.h"
#include "values/convert.h"

namespace {

const char* const SOURCE = "src/calcbase";

// Units of the zero-terminated run starting at cell n of a text container (0 <= n <= count),
// never past the last cell in use; false for a bad index.
template <typename Unit>
bool text_run(const s_gcl& c, int n, const Unit** start, int* length) {
    // gc_cmx is the index of the last cell in use, not a size, so n equal to it is still valid.
    if (n < 0 || static_cast<uint32_t>(n) > c.gc_cmx) return false;
    *start = nullptr;
    *length = 0;
    // A container without data counts as success with a null start and length 0. Callers that
    // build a view from the result must cope with that null.
    if (c.gc_data == nullptr) return true;
    const Unit* units = reinterpret_cast<const Unit*>(c.gc_data);
    int k = n;
    while (static_cast<uint32_t>(k) <= c.gc_cmx && units[k] != 0) ++k;
    *start = units + n;
    *length = k - n;
    return true;
}

// Storage that already has items is kept whatever its size; units applies only to a fresh
// allocation. The type changes last, so a failed allocation leaves it as it was.
int text_storage(res_u* v, int units, const char* label) {
    if (v->vsu == nullptr || v->vsu->items == nullptr) {
        int st = resultAllocateVsu(v, units, label);
        if (st < 0) return st;
    }
    v->type = TYP_CLBFILE;
    return 0;
}

// Common path of loadstu and loaduuid: finds the run of 16-bit units in gr_stu and copies it into
// the value's own storage. The name serves only the error message for a bad index.
int load_string(res_u* v, grctx* p, s_exp* cell, const char* name) {
    const char16_t* start = nullptr;
    int length = 0;
    if (!text_run(p->gr_stu, cell->objectId, &start, &length)) return err_tvl(26, "%s", name);
    int st = text_storage(v, 255, "chaine variable, loadstu");
    if (st < 0) return st;
    return resultCopyString16(v, std::span<const char16_t>(start, static_cast<size_t>(length)));
}

}  // namespace

// The length matters for the three Char types alone: a length of 20 gives Char(20). A number
// without a case is shown as type=N, and snprintf cuts names that do not fit in size.
int debugType(int type, int length, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    std::memset(buffer, 0, static_cast<size_t>(size));
    const char* name = nullptr;
    switch (type) {
    case 0: name = ""; break;
    case TYP_STRUCT: name = "Struct"; break;
    case TYP_BOOLEAN: name = "Boolean"; break;
    case TYP_LIBELLE: name = "Libelle"; break;
    case TYP_SHORTINT: name = "Shortint"; break;
    case TYP_INTEGER: name = "Integer"; break;
    case TYP_DECIMAL: name = "Decimal"; break;
    case TYP_FLOAT: name = "Float"; break;
    case TYP_DOUBLE: name = "Double"; break;
    case TYP_DATE: name = "Date"; break;
    case TYP_IBMDCB: name = "IbmDCB"; break;
    case TYP_T8: name = "T8"; break;
    case TYP_BLBFILE: name = "Blbfile"; break;
    case TYP_CLBFILE: name = "Clbfile"; break;
    case TYP_UUIDENT: name = "Uuident"; break;
    case TYP_DATETIME: name = "Datetime"; break;
    case TYP_CHAR:
    case TYP_CHARZ:
    case TYP_CHARU: std::snprintf(buffer, static_cast<size_t>(size), "Char(%d)", length); return 0;
    default: std::snprintf(buffer, static_cast<size_t>(size), "type=%i", type); return 0;
    }
    std::snprintf(buffer, static_cast<size_t>(size), "%s", name);
    return 0;
}

// The two text types listed here go through the text conversion, anything else through nbtostr.
// The buffer is emptied first so that it holds a valid string in either case.
void debugValue(res_u* value, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return;
    buffer[0] = 0;
    if (value->type == TYP_CLBFILE || value->type == TYP_CHARU)
        resultToShownBuffer(value, buffer, size);
    else
        nbtostr(value, buffer, size);
}

// Fixed types have fixed numbers, while the Char types are coded as length plus 10. Char(20) gives
// 30, and Char(511) gives 521, the last number before Blbfile's 522. The result record is written
// only for a known type.
int caltyp(int type, int length, res_u* out) {
    int number;
    switch (type) {
    case 0: number = -1; break;
    case TYP_BOOLEAN: number = 0; break;
    case TYP_LIBELLE: number = 1; break;
    case TYP_SHORTINT: number = 2; break;
    case TYP_DATE: number = 3; break;
    case TYP_INTEGER: number = 4; break;
    case TYP_FLOAT: number = 5; break;
    case TYP_DOUBLE: number = 6; break;
    case TYP_DECIMAL: number = 7; break;
    case TYP_T8: number = 8; break;
    case TYP_IBMDCB: number = 9; break;
    case TYP_CHAR:
    case TYP_CHARZ:
    case TYP_CHARU: number = length + 10; break;
    case TYP_BLBFILE: number = 522; break;
    case TYP_CLBFILE: number = 523; break;
    case TYP_STRUCT: number = 524; break;
    case TYP_UUIDENT: number = 525; break;
    case TYP_DATETIME: number = 526; break;
    default: return err_tvl(26, "type_f");
    }
    out->type = TYP_INTEGER;
    out->int_val = number;
    return 0;
}

// Evaluates into a local record, which is released on success and failure alike. The result must
// already be a Clbfile text: other types give error 10 and are not converted.
int str_ev(char* buffer, int size, grctx* program, int node) {
    tvl::result temp{};
    res_u* t = reinterpret_cast<res_u*>(&temp);
    int st = evalue(t, program, node);
    if (st >= 0 && t->type != TYP_CLBFILE) st = err_tvl(10, "%s:%d.%s", SOURCE, 139, "str_ev");
    // Caps the status at 0: a positive return becomes plain success, and a negative one passes
    // through.
    if (st >= 0) st = std::min(resultToUtf8Buffer(t, buffer, size), 0);
    temp.releaseGroup();
    return st;
}

int getStcType(s_chf* file, const char*, unsigned* out) {
    *out = sdbm_otype(file != nullptr && file->name != nullptr ? file->name : "");
    return 0;
}

// --- Literal loaders -------------------------------------------------------------------------

int loadbool(res_u* value, grctx*, s_exp* cell) {
    // The object word is itself the literal here, not an index into a container: 210 loads as true
    // and 209 as false.
    if (cell->objectId != 209 && cell->objectId != 210) return err_tvl(26, "loadbool");
    value->type = TYP_BOOLEAN;
    value->bool_val = cell->objectId == 210 ? 1 : 0;
    value->int_val = 0;
    return 0;
}

int loadint(res_u* value, grctx* program, s_exp* cell) {
    return load_integer(value, program, cell);
}

int loaddte(res_u* value, grctx* program, s_exp* cell) {
    int32_t n = 0;
    if (const int st = int32_literal(program, cell, "loaddte", &n); st < 0) return st;
    value->type = TYP_DATE;
    value->date_val = n;
    return 0;
}

int loaddcb(res_u* value, grctx* program, s_exp* cell) {
    return load_decimal(value, program, cell);
}

int loadint64(res_u* value, grctx* program, s_exp* cell) {
    const unsigned char* c = numeric_cell(program->gr_i64, cell->objectId);
    if (c == nullptr) return err_tvl(26, "loadint64");
    int64_t n;
    // Copying the bytes avoids assuming that the cell is aligned for a 64-bit read.
    std::memcpy(&n, c, sizeof n);
    value->type = TYP_HANDLE;
    value->int_val = n;
    return 0;
}

// Shares the gr_i64 container with loadint64, but the cell's bytes go unchanged into dtm_val
// instead of being read as a number.
int loaddtm(res_u* value, grctx* program, s_exp* cell) {
    const unsigned char* c = numeric_cell(program->gr_i64, cell->objectId);
    if (c == nullptr) return err_tvl(26, "loaddtm");
    std::memcpy(&value->dtm_val, c, sizeof value->dtm_val);
    value->type = TYP_DATETIME;
    return 0;
}

// Gives a view of the literal without copying it, so the view must not outlive the program's
// container. It returns 1 on success and 0 for a bad index, with no error raised, and the null
// bytes pointer tells the caller that the text is in units.
int view_string_literal(const grctx* program, const s_exp* cell, text_in_place* out) {
    const char16_t* start = nullptr;
    int length = 0;
    if (!text_run(program->gr_stu, cell->objectId, &start, &length)) return 0;
    out->bytes = nullptr;
    out->units = start;
    out->n = static_cast<size_t>(length);
    return 1;
}

int loadstu(res_u* value, grctx* program, s_exp* cell) {
    return load_string(value, program, cell, "loadstu");
}

// Works in two stages within one record: the literal is loaded as text, then parsed into uuid_val.
// The type becomes Uuident last, because the UTF-8 conversion needs the record to be a text still.
int loaduuid(res_u* value, grctx* program, s_exp* cell) {
    int st = load_string(value, program, cell, "loaduuid");
    if (st < 0) return st;
    char text[UUID_TEXT_SIZE] = {};
    st = resultToUtf8Buffer(value, text, sizeof text);
    if (st < 0) return st;
    tvlstr2uuid(value->uuid_val, text);
    value->type = TYP_UUIDENT;
    return 0;
}

// Identifiers are runs of 8-bit characters in gr_ide, unlike the 16-bit literals of gr_stu. An
// empty container yields a null start, which is replaced by an empty string before the view is
// built.
int liden(res_u* value, grctx* program, s_exp* cell) {
    const char* start = nullptr;
    int length = 0;
    if (!text_run(program->gr_ide, cell->objectId, &start, &length)) return err_tvl(26, "liden");
    int st = text_storage(value, 256, "chaine variable, liden");
    if (st < 0) return st;
    return resultCopyString(value, std::string_view(start != nullptr ? start : "", static_cast<size_t>(length)));
}

// The object word is a cell index here, so the value is whatever calcul gives for that cell.
int lexpr(res_u* value, grctx* program, s_exp* cell) {
    return calcul(value, program, static_cast<unsigned>(cell->objectId));
}
