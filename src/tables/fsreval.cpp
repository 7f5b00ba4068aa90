/*
 * Evaluates compiled client expressions against the records held in server table handles. fsring
 * must fill Obef first; evafsr then makes it the current Calculator for one calcul run, during
 * which field cells reach chamfi_g and key comparison cells reach kcmp_g. The latter builds its
 * key through gmrkey, which calls evafsr again for its values, so evaluation nests. Field reads
 * are bounded by the record buffer's length through fsr_field_size, while fsrchk tests the cell
 * links of a program before the handlers follow them.
 */
#include "tables/fsreval.h"

#include <cstring>

#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "tables/fsrcell.h"
#include "tables/fsrdisp.h"
#include "tables/fsrhandle.h"
#include "values/layout.h"

calc_fn Obef[CALC_SLOTS];

namespace {

constexpr const char* SOURCE = "src/fsrcal";

int fault(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", SOURCE, line, function);
}

// Zero passes, since it ends a chain or marks an absent operand; a caller that needs a real cell
// tests for it separately, as evafsr does.
bool in_range(const grctx* program, int n) {
    return n >= 0 && static_cast<uint32_t>(n) <= program->gr_exp.gc_cmx;
}

}  // namespace

int fsr_field_size(int type, int field_length, int offset, int length) {
    if (type < 0 || field_length < 0 || field_length > 0xFFFF || offset < 0 || length < 0) return 0;
    const int size = noct(static_cast<unsigned>(type), field_length);
    // The 64-bit sum cannot wrap for a large offset. A 4-byte field at offset 10 of a 12-byte
    // record would end at 14, so the answer is 0 and the callers refuse the read.
    if (size <= 0 || int64_t{offset} + size > length) return 0;
    return size;
}

namespace {

// A character field of the current record read as text where it lies, as chamfi_g would load
// it (up to its first zero byte); other types and anything chamfi_g refuses take its road.
int view_field(const grctx*, const s_exp* cell, text_in_place* out) {
    if (cell->type != TYP_CHAR && cell->type != TYP_CHARZ) return 0;
    const s_fsr* h = fsr_handle(cell->objectId & Nutmsk);
    if (h == nullptr || h->record == 0) return 0;
    if (fsr_field_size(cell->type, cell->tail, cell->header, cbu_len(h->record)) == 0) return 0;
    const unsigned char* at = cbu_bu(h->record) + cell->header;
    out->units = nullptr;
    out->bytes = at;
    // The search stops at the field's length because a completely filled field need not contain a
    // zero byte.
    out->n = cell->tail > 0 ? strnlen(reinterpret_cast<const char*>(at), static_cast<size_t>(cell->tail)) : 0;
    return 1;
}

}  // namespace

int fsring() {
    fill_reduced_calculator(Obef);
    Obef[FSR_KEY_COMPARE] = kcmp_g;
    Obef[FSR_FIELD] = chamfi_g;
    if (const int st = set_text_view(chamfi_g, view_field); st < 0) return st;
    return set_text_view(loadstu, view_string_literal);
}

int evafsr(res_u* value, grctx* program, int expression) {
    if (program == nullptr || program->gr_exp.gc_data == nullptr || expression <= 0 ||
        !in_range(program, expression))
        return fault(26, __LINE__, "evafsr");
    // Calculator is shared state, so the previous table is put back after a failure as well as a
    // success. In a nested call from gmrkey the saved table is Obef itself, and the outer
    // evaluation carries on with it.
    calc_fn* saved = Calculator;
    Calculator = Obef;
    const int st = calcul(value, program, static_cast<unsigned>(expression));
    Calculator = saved;
    return st;
}

int fsrtru(grctx* program, int expression) {
    FsrValue v;
    int st = evafsr(&v, program, expression);
    if (st < 0) return st;
    // The conversion works in place, so bool_val may be read only once it has succeeded.
    st = to_boolean(&v);
    if (st < 0) return st;
    return v.r.bool_val != 0 ? 1 : 0;
}

int chamfi_g(res_u* value, grctx*, s_exp* cell) {
    const s_fsr* h = fsr_handle(cell->objectId & Nutmsk);
    if (h == nullptr || h->record == 0) return fault(20, __LINE__, "chamfi_g");
    // fsrchk does not look at a field cell's offset and length, and they can only be judged
    // against the record buffer, so they are tested on every read.
    if (fsr_field_size(cell->type, cell->tail, cell->header, cbu_len(h->record)) == 0)
        return fault(26, __LINE__, "chamfi_g");
    return vad2rs(value, cbu_bu(h->record) + cell->header, h->record,
                  static_cast<unsigned>(cell->type), cell->tail, 0);
}

int gmrkey(unsigned char* key, grctx* program, int first) {
    std::memset(key, 0, FSW_KEY_MAX);
    // Byte 0 is kept for the part count, known only at the end. Values taking 5 and 9 bytes move
    // the position from 1 to 6 to 15 and leave 2 in key[0].
    int at = 1;
    int parts = 0;
    // A chain that loops ends after as many cells as the program holds.
    for (uint32_t e = static_cast<uint32_t>(first), walked = 0;
         e != 0 && walked <= program->gr_exp.gc_cmx; ++walked) {
        FsrValue v;
        const int st = evafsr(&v, program, static_cast<int>(e));
        if (st < 0) return st;
        const int n = rs2akp(key + at, FSW_KEY_MAX - at, &v, 0);
        if (n < 0) return n;
        // A value that does not fit is no error: the key keeps the parts before it and the count
        // covers just those.
        if (n == 0) break;
        at += n;
        ++parts;
        e = static_cast<uint32_t>(gt_exp(program, static_cast<int>(e))->next);
        if (!in_range(program, static_cast<int>(e))) return fault(26, __LINE__, "gmrkey");
    }
    key[0] = static_cast<unsigned char>(parts);
    return 0;
}

int kcmp_g(res_u* value, grctx* program, s_exp* cell) {
    const int mode = cell->objectId & 15;
    // Modes 0 to 4 lack bit 8 and modes above 9 get no bits, so both end in error 10.
    const int bits = mode <= 9 ? Fsrmod[mode] : 0;
    if ((bits & 8) == 0) return fault(10, __LINE__, "kcmp_g");
    s_fsr* h = fsr_handle(cell->type & Nutmsk);
    if (h == nullptr) return fault(20, __LINE__, "kcmp_g");
    if (cell->tail <= 0 || !in_range(program, cell->tail)) return fault(26, __LINE__, "kcmp_g");
    const s_exp* designation = gt_exp(program, cell->tail);
    unsigned char key[FSW_KEY_MAX];
    int st = gmrkey(key, program, cell->header);
    if (st < 0) return st;
    const int c = cm_kfs(h, designation->objectId, key, designation->tail);
    // A comparison answers -1, 0 or 1; anything else is its error (small codes included).
    if (c < -1 || c > 1) return c;
    // Mode 7 has bits 14 (8 + 4 + 2): a record greater than or equal to the key gives 1, a lesser
    // one 0.
    const bool yes = ((bits & 1) && c < 0) || ((bits & 2) && c > 0) || ((bits & 4) && c == 0);
    value->type = TYP_INTEGER;
    value->int_val = yes ? 1 : 0;
    return 0;
}

int fsrchk(const grctx* program) {
    if (program == nullptr) return fault(26, __LINE__, "fsrchk");
    const int count = static_cast<int>(program->gr_exp.gc_cmx);
    if (count > 0 && program->gr_exp.gc_data == nullptr) return fault(26, __LINE__, "fsrchk");
    for (int i = 1; i <= count; ++i) {
        const s_exp* c = gt_exp(program, i);
        if (c->code < 0 || c->code >= CALC_SLOTS || !in_range(program, c->next))
            return fault(26, __LINE__, "fsrchk");
        // Operators, key comparisons and assignments link two cells; a function of the table
        // its arguments.
        const bool two = (c->code >= 256 && c->code <= 272) || c->code == FSR_KEY_COMPARE ||
                         c->code == 255;
        // The code was range-checked above, so it can index Obef. A slot holding err_f has no
        // function and its header is not taken for a link, which is why fsring has to run first.
        const bool function = c->code < 256 && Obef[c->code] != err_f;
        if ((two || function) && !in_range(program, c->header))
            return fault(26, __LINE__, "fsrchk");
        if (two && !in_range(program, c->tail)) return fault(26, __LINE__, "fsrchk");
        if (c->code == 255 && !in_range(program, c->objectId)) return fault(26, __LINE__, "fsrchk");
        // Zero passed the range test, so it is refused here before the designation cell is read;
        // kcmp_g takes the key entry and part count from that cell.
        if (c->code == FSR_KEY_COMPARE && (c->tail == 0 || gt_exp(program, c->tail)->code != 114))
            return fault(26, __LINE__, "fsrchk");
    }
    return 0;
}
