// The window statements: define the windows masks are shown in (Inpbox, Dlgbox, Mesbox and the
// debugger's Dbgbox) and run the input of a window (Boxinp). Each handler takes the result
// record, the compiled program and the node of its instruction cell and returns the next node or
// a negative error status.
#pragma once

struct res_u;
struct grctx;

// Reads the mask list at node, which must name exactly one mask (else error 5), and loads it as
// a window mask at level: the page number (also stored in *window_mask) and, when coordinates is
// given, the mask's position and size (four values). A negative error otherwise.
int tldwmk(grctx* program, int node, int* window_mask, int* coordinates, int level);
// Sends the texts of a window described by texts: the name, two titles and the content held by
// the description cell `description` of the program. 0 or a negative error.
int dclfen(int window, grctx* program, int description);

// Dbgbox, Dlgbox, Inpbox and Mesbox.
int dfen_i(res_u* result, grctx* program, int node);
// Boxinp (and the same input in display mode or mode 3 under codes 23 and 25).
int boxinp_i(res_u* result, grctx* program, int node);

// Installs the window statements in the statement table.
void register_window_statements();
