// The interpreter's built-in functions bound to their codes in the general evaluation table.
#pragma once

// Binds errp (3), tvlpam (128) and errstack (202); 0 or the first failure.
int bind_interpreter_functions();
