// Installs the evaluator's operations where lower layers (the variables, the compiler's second
// pass) reach them. Every program calls it at start-up, before any variable is used.
#pragma once

void register_evaluator_services();
