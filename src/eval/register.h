// Installs the evaluator's operations where lower layers reach them: the decoding of variable
// references for the second compiler pass. Every program calls it at start, with the other
// registrations.
#pragma once

void register_evaluator_operations();
