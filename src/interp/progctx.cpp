/*
 * Holds the state shared by statement handlers, the debugger and error reports, and creates
 * program variables. Declarations can go through Declfn, initially cre_var_ex; replacing it or
 * setting Declobjmod makes declaring() true. The trace layer learns this and the stack depth
 * through two callbacks, so it needs no interpreter globals.
 */
#include "interp/progctx.h"

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "interp/declare.h"
#include "store/exectrace.h"

int Stack_level = 0;
int Declobjmod = 0;
var_creator Declfn = cre_var_ex;

int gt_stack_level() { return Stack_level; }

statement_position Current_position;
grctx* Boxprgcur = nullptr;
int Boxnodcur = 0;
int Dbgdbg = 0;
char CurrentLabel[CURRENT_LABEL_SIZE] = {};
char Stkstr[8192] = {};
char Errprg[256] = {};
uint16_t Errnode = 0;
int Hgup3 = 0;

void raz_hgup3() { Hgup3 = 0; }

int cre_var_ex(int cls, const char* name, const char* class_name, unsigned type, int length,
               const int16_t* sizes, const int16_t* lows, int ndim, var_accessor accessor,
               uint16_t tag, uint8_t accessor_flags) {
    varan* existing = nullptr;
    // A count of 0 means one dimension, so sizes[0] must be readable when the name exists.
    if (ndim == 0) ndim = 1;
    if (test_var(cls, name, &existing) > 0 && existing != nullptr) {
        // The same single-dimension variable declared again is emptied, not recreated.
        if (ndim == 1 && existing->ndim == 1 && existing->type == type &&
            existing->length == length && existing->dim == static_cast<uint16_t>(sizes[0]) &&
            existing->low == (lows != nullptr ? lows[0] : 0))
            return raz_var(existing, nullptr, 0);
        // Any other shape, say 20 elements where 10 stood, deletes the old variable first; a
        // failed deletion stops the declaration.
        const int rc = eff_var(existing);
        if (rc < 0) return rc;
    }
    if (type != TYP_INSTANCE)
        return cre_var(cls, name, type, length, sizes, lows, ndim, accessor, tag, accessor_flags);
    const int rc = cre_var(cls, name, TYP_INSTANCE, length, sizes, lows, ndim, nullptr, tag,
                           accessor_flags);
    return rc < 0 ? rc : create_struct(cls, name, class_name);
}

namespace {

bool declaring() { return Declobjmod != 0 || Declfn != cre_var_ex; }

}  // namespace

void register_interpreter_services() {
    // Static because the trace receives its address, which must outlive this call.
    static const trace::interpreter_view view{gt_stack_level, declaring};
    trace::set_interpreter_view(&view);
}
