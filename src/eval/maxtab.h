// Highest index of the first dimension of a variable, as the evaluator's maxtab function gives it.
#pragma once

struct res_u;
struct varan;

// An Integer into out: for a dynamic array the highest index written into its chunks (following
// references), for another array lowest index + size - 1, for a single element 1.
int maxtab(res_u* out, varan* var);
// The size of the first dimension; for a dynamic array the last element index recorded (lowest
// index - 1 when none). Error 7 when the variable's class is gone or no longer kept.
int maxtab2(res_u* out, varan* var);
// The last index of the first dimension; for a dynamic array the last element index recorded
// (lowest index - 1 when none). Error 7 as maxtab2.
int maxtab3(res_u* out, varan* var);
