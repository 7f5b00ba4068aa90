// Highest index of the first dimension of a variable, as the evaluator's maxtab function gives it.
#pragma once

struct res_u;
struct varan;

// An Integer into out: for a dynamic array the highest index written into its chunks (following
// references), for another array lowest index + size - 1, for a single element 1.
int maxtab(res_u* out, varan* var);
