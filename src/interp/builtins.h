// The interpreter's built-in functions bound to their codes in the general evaluation table.
#pragma once

// Binds errp (3), tvlpam (128), errstack (202), the script cache's progcan, progsiz, progusd,
// progldd (143 to 146), pushscript (205), pullobject (206) and pullscript (207), the object
// built-ins, the existence tests filexist (103) and objectexist (151), the error, message,
// environment, file, encoding and debugger-attachment built-ins, STARTXCOV and STOPXCOV, and the
// system functions (interp/sysbuiltins.h) and toydata (216, interp/toydata.h); 0 or the first
// failure.
int bind_interpreter_functions();
