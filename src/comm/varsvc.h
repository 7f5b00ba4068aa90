// What the variables need of the expression evaluator, which lives above them: the evaluator
// installs its operations at start-up (register_evaluator_services). Until then each call
// records error 26 naming the operation.
#pragma once

struct res_u;
struct varan;

struct evaluator_services {
    // The Integer highest index of the first dimension of a variable.
    int (*maxtab)(res_u* out, varan* var);
};

// Installs the operations (kept by address); null uninstalls.
void set_evaluator_services(const evaluator_services* ops);

namespace evaluator {
int maxtab(res_u* out, varan* var);
}  // namespace evaluator
