// The second pass of the legacy compiler: finishes a program parsed by the script or object
// grammar. Loop starts are paired with their ends, the ends of conditional blocks linked to what
// follows them, labels resolved, empty instructions removed and the instruction container
// compacted (every instruction index pointing into it rewritten), and the descriptor of the
// declared variables built, whose digest goes into a treatment script's image.
//
// Its working arrays are process-wide: one pass at a time in a process.
#pragma once

#include <cstdint>

#include "store/grctx.h"

// What the pass needs of the evaluator, which lies above this layer and installs it at start-up
// (register_evaluator_services). Until then a use records error 26 naming the operation.
struct pass2_operations {
    // Decodes a variable reference: 0 for a variable (type + 1 for a system variable), the
    // cell's objectId and the cell itself; 0 or minus an error code.
    int (*var_inf)(grctx* program, s_exp* reference, unsigned* class_reference,
                   unsigned* identifier, s_exp** base_cell);
};
// Installs the operations (kept by address); null uninstalls.
void set_pass2_operations(const pass2_operations* ops);

// Runs the pass from instruction `first`; a non-zero `descriptor` (the compile letter) rebuilds
// the descriptor container gr_dsc. 0 or minus an error code; on an error at an instruction or
// expression, Verrl and NumCol give its position. On failure the program is left partly
// rewritten and the caller frees it.
int Grammar_pass2(grctx* program, int first, char descriptor);
// The analysis step: pairs, links, resolves and detaches, filling the working arrays in
// `group`; the number of instructions the pass will remove, or minus an error code.
int anal_pass2(grctx* program, uint32_t group, int first);
