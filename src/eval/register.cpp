/*
 * Passes maxtab and var_inf to lower layers in static tables, which stay valid after the call.
 */
#include "eval/register.h"

#include "comm/varsvc.h"
#include "eval/maxtab.h"
#include "eval/varinf.h"
#include "store/pass2.h"

void register_evaluator_services() {
    static const evaluator_services services{maxtab};
    set_evaluator_services(&services);
    static const pass2_operations pass2{var_inf};
    set_pass2_operations(&pass2);
}
