// Installs the data interchange's operations where the interpreter reaches them
// (interp/xchservices.h). Every program calls it at start-up.
#pragma once

void register_interchange_services();
