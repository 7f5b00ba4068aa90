// The input boxes the dialogue has opened on the client, as far as the window requests need them.
#pragma once

// Records the activation mode character of a box. The box records themselves are not kept yet:
// nothing reads the mode back, so this keeps nothing and answers 0.
int setboxac(int box, int mode);
