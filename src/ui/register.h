// Installs the UI dialogue's operations where the interpreter reaches them (interp/uiservices.h).
// Every program calls it at start-up.
#pragma once

void register_ui_services();
