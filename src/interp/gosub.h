// Gosub and the call stack. The gosub stack holds what Return needs to resume the caller; the
// call stack records, for traces, error reports and the debugger, from which program and label
// each active subprogram was called. Both are cell containers (1-based) in the interpreter's
// stack group, growing by 5 frames.
#pragma once

#include <cstdint>
#include <string>

#include "store/grctx.h"
#include "values/result.h"

struct gosub_frame {
    int ret;               // where the caller continues; minus the failing node for a label run
                           // on an error or interruption
    int calling;           // node of the Gosub (or of the failing statement)
    int box_node;          // box statement position current at the call
    grctx* caller;
    grctx* box_program;
    int level;             // index of the call-stack frame pushed for it (0: none)
    bool label_in_level;   // the caller's CurrentLabel is the whole label of frame level, and
                           // label below is not filled
    char label[512];       // the caller's CurrentLabel
};

struct call_frame {
    int kind;              // code of the calling statement or function (12 Gosub, 80, 99 ...)
    int node;              // calling node of program (0: none, line below is the position)
    int line;              // calling line when node is 0; call_frame_line reads either
    grctx* program;        // calling program
    char label[255];       // CurrentLabel at the call
    bool label_whole;      // label holds it uncut
    uint8_t label_length;  // characters in label
    uint16_t local;        // current definitions of kinds 8 and 9
    uint16_t object;
    void* object_class;    // class record of the kind-9 definition (null when 0)
    uint64_t link;         // its instance link word at the call (0 when none)
};

// Sets both stacks up empty in group.
int ini_gosub_stacks(uint32_t group);

int go_sub(grctx* caller, const char* script, const char* label, int start, int ret,
           int calling, int load);
// Pushes a gosub frame; label is the caller's CurrentLabel, level the call-stack frame pushed
// with that same label for it (0: none).
int st_gosub(grctx* caller, int ret, int calling, grctx* box_program, int box_node, int level,
             const char* label);
// The top gosub frame, removed from the count (readable until the next push); error 32 when
// the current run has pushed none (the stack is empty down to its floor).
int gt_gosub(gosub_frame** frame);
// Puts back the frame gt_gosub last removed (a Return or Resume that refuses it).
void unget_gosub();
int gt_gtop();
// The caller's CurrentLabel a gosub frame restores.
const char* gosub_caller_label(const gosub_frame* frame);
// 1 while a label started by an error or an interruption runs in the current treatment or
// subprogram run (a frame with a negative return node lies above the run's label base), else 0.
int in_error_label();
// Makes depth the label base: the gosub depth at which the run whose error and interruption
// labels are in force started; the frames below it belong to the runs that called it. Answers
// the former base.
int set_label_base(int depth);
// set_label_base at the current gosub depth: a run that starts has no labels of its own yet.
int base_labels_here();
// Makes depth the floor of the gosub stack for the run that starts (a text run by Clbexecute
// included): the frames below it belong to the runs that called it. Answers the former floor.
int set_run_floor(int depth);
// Pops the gosub stack down to depth, restoring what Return restores for each frame; depth, or
// error 32 naming Gosub when the stack holds fewer frames.
int dep_gs(grctx* program, int depth);

// Pushes a call-stack frame called from node of program, or from line when node is 0; its
// index, 0 while the debugger runs its own code. The line of a node is worked out when read:
// the program is held while the frame is on the stack.
int st_subpro(grctx* program, int kind, int node, int line, const char* label, int local,
              int object);
// Unless the debugger runs its own code, pushes a call-stack frame of the statement code at
// node of program with the current label, local class and object; its index, 0 when none was
// pushed, or minus an error code.
int push_call_frame(grctx* program, int node, int code);
// The same at the box statement being executed when the UI dialogue recorded one (that record is
// cleared and given in *box_program, *box_node, null and 0 when none), else at node of program.
// *label_whole (when given) tells whether a frame pushed holds the current label uncut.
int push_box_frame(grctx* program, int node, int code, grctx** box_program, int* box_node,
                   bool* label_whole = nullptr);
// Puts the label that frame index level (one on the stack, holding it uncut) was pushed with
// back into CurrentLabel.
void put_back_frame_label(int level);
// The calling line of a frame, as posnod gives it for its node.
int call_frame_line(const call_frame* frame);
// Removes the call-stack frames from the top down to and including index level; 0.
int gt_subpro(int level);
// The number of call-stack frames, and frame index (1 the oldest; null outside the stack).
int call_frame_count();
const call_frame* call_frame_at(int index);

// The call-stack line of the frame depth places from the top (1 the newest).
std::string stack_line(int depth);
// Every call-stack line, newest first, each ended by a newline ("\\n" in web mode).
std::string gen_stack(int web);
// Fills Stkstr with the current position and the call stack; sets Verrl.
void collect_interp_call_stack();
// Built-in function errstack: the call-stack line of the depth given ("" outside the stack).
int errstack_f(res_u* value, grctx* program, s_exp* cell);
