// The input boxes the dialogue has opened on the client, as far as the window requests need them.
#pragma once

#include <cstdint>

// Records the activation mode character of a box. The box records themselves are not kept yet:
// nothing reads the mode back, so this keeps nothing and answers 0.
int setboxac(int box, int mode);
// Registers a box by name (memory group, box number: 0 takes the entry's index, first mask,
// level). The box table is not kept yet: the box number given is returned as it is.
int obifnot(const char* name, uint32_t group, int box, int first_mask, int level);

struct mkpg;
// The mask page whose input runs now, null when none.
extern mkpg* Cpg;
