// Current definition numbers of the program context by kind (2 classes, 6 tables, 8 and 9 the
// running script's).
#pragma once

// The current definition of the kind, 0 when none: no program context runs in this build yet.
int find_dfnum(int kind);
