#include "interp/progctx.h"

#include "comm/classes.h"
#include "store/exectrace.h"

int Stack_level = 0;
int Declobjmod = 0;
var_creator Declfn = cre_var_ex;

int gt_stack_level() { return Stack_level; }

int cre_var_ex(int cls, const char* name, unsigned type, int length, const int16_t* sizes,
               const int16_t* lows, int ndim, var_accessor accessor, uint16_t tag,
               uint8_t accessor_flags) {
    return cre_var(cls, name, type, length, sizes, lows, ndim, accessor, tag, accessor_flags);
}

namespace {

bool declaring() { return Declobjmod != 0 || Declfn != cre_var_ex; }

}  // namespace

void register_interpreter_services() {
    static const trace::interpreter_view view{gt_stack_level, declaring};
    trace::set_interpreter_view(&view);
}
