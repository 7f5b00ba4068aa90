/*
 * Keeps the class table and the stamp that cached look-ups compare. class_at does the bounds
 * check, and kept_class and live_class add a test of the record's group. A definition-list change
 * takes a new stamp, while other changes also raise Others, which optim_restore checks before it
 * puts an old stamp back.
 */
#include "values/varan.h"

#include "foundation/memgroup.h"

s_cls* Class[CLASS_ENTRIES];
int Varbsl = 0;
optim_stamp Var_optim;

namespace optim_state {
uint32_t Others = 0;
}  // namespace optim_state

namespace {

uint32_t Optim_last = 0;  // the last value Var_optim took

}  // namespace

// Counts from Optim_last, not from Var_optim, because optim_restore may have set Var_optim back.
void move_list_optim() { Var_optim.value_ = static_cast<int>(++Optim_last); }

void move_var_optim() {
    ++optim_state::Others;
    move_list_optim();
}

int Clacr = 0;
int Cl_sys = 0;
int Vclits = 32;
int Vclibm = 4096;
int Vclbbm = 4096;
int Vclbts = 32;
int Vclbls = 32;
int Vclblm = 4096;

s_cls* class_at(int cls) {
    if (cls <= 0 || cls >= CLASS_ENTRIES) return nullptr;
    return Class[cls];
}

bool ClassIsValid(int cls) {
    if (cls == 0) return true;
    return kept_class(cls) != nullptr;
}

s_cls* kept_class(int cls) {
    s_cls* c = class_at(cls);
    // A kept group is a live one: one look-up answers both.
    if (c == nullptr || c->group == 0 || tvg_ikeep(c->group) == 0) return nullptr;
    return c;
}

s_cls* live_class(int cls) {
    s_cls* c = class_at(cls);
    if (c == nullptr || c->group == 0 || tvg_if(c->group) == 0) return nullptr;
    return c;
}
