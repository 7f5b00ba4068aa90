// Installs the data interchange's operations where the interpreter reaches them
// (interp/xchservices.h). Every program calls it at start-up.
#pragma once

void register_interchange_services();

// Installs every layer's operations where the layers below reach them, from the server layer's
// up to this one's: what an engine program calls first thing, before any file, channel or
// variable is used.
void register_engine_layers();
