// The For stack: one frame per active For loop, last in first out, one stack per process.
#pragma once

#include "comm/varaccess.h"
#include "values/result.h"

struct s_for1 {
    res_u limit;  // the To value of a numeric loop
    res_u step;   // the Step value (Integer 1 without Step)
    int sign;     // numeric loop: the step's sign (-1 or 1); list loop: next value node (0: none)
    int body;     // first statement of the loop body
    int16_t kind; // 1 numeric, 2 list, 3 table
    // Numeric loop whose To and Step are Integers, the step within the Integer range: Next may
    // add the step in place through the binding.
    bool integer_steps;
    int variable; // expression node of the loop variable reference
    var_binding binding;  // the loop variable's element, when a plain reference names it
};

// Appends a copy of the frame; 0.
int pushFor1(const s_for1* frame);
// The frame depth places below the top (0: the top); error 32 when there is none.
int getFor1(s_for1** frame, int depth);
// Removes the top frame, releasing its values; error 32 when the stack is empty.
int popFor1();
// The number of frames, kept beside the stack by its pushes and pops: every run of statements
// reads it at its start and end.
extern int For1_frames;
inline int getFor1Top() { return For1_frames; }
// Pops down to depth: depth, or error 32 naming For when the stack holds fewer frames.
int dep_f1(int depth);
