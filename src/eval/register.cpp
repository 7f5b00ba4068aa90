#include "eval/register.h"

#include "comm/varsvc.h"
#include "eval/maxtab.h"

void register_evaluator_services() {
    static const evaluator_services services{maxtab};
    set_evaluator_services(&services);
}
