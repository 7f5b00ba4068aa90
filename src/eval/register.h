// Installs the evaluator's operations where the variables (a lower layer) reach them. Every
// program calls it at start-up, before any variable is used.
#pragma once

void register_evaluator_services();
