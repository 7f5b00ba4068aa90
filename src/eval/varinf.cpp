// Decoding of a variable reference.
#include "eval/varinf.h"

#include "foundation/errors.h"

namespace {

constexpr int VARIABLE = 309;
constexpr int SYSTEM_VARIABLE = 310;
constexpr int ELEMENT_CHAIN = 329;

}  // namespace

int var_inf(grctx* program, s_exp* reference, unsigned* class_reference, unsigned* identifier,
            s_exp** base_cell) {
    const auto count = static_cast<int>(program->gr_exp.gc_cmx);
    s_exp* cell = reference;
    // An element chain names its first element; chains of chains are followed, at most as many
    // times as there are cells, so a looping chain cannot hold the caller.
    for (int steps = 0; cell != nullptr && cell->code == ELEMENT_CHAIN; ++steps) {
        const int first = cell->objectId;
        if (steps >= count || first < 1 || first > count) return err_tvl(26, "var_inf");
        cell = gt_exp(program, first);
    }
    if (cell == nullptr || (cell->code != VARIABLE && cell->code != SYSTEM_VARIABLE))
        return err_tvl(26, "var_inf");
    *class_reference = cell->code == SYSTEM_VARIABLE ? static_cast<unsigned>(cell->type) + 1 : 0;
    *identifier = static_cast<unsigned>(cell->objectId);
    *base_cell = cell;
    return 0;
}
