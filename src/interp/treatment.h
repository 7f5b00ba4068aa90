// The interpreter's services that the session close-down and the program statements call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "eval/deflist.h"
#include "interp/progctx.h"

// Ends the code-coverage session (the process's coverage client), submitting its pending lines,
// and closes the coverage trace log when the coverage trace mask is not 0 (interp/coverage.cpp).
int xCovTerminateSession();
// Closes every open link to another engine server.
int optvllisten_close_channels();
// Resets the default search list (definition list 0) to the system classes, the local class,
// the globals and the lists of kinds 5 and 6, moves Var_optim on and makes the globals the class
// that receives variables declared by default. 0 or minus an error code.
int set_defdef();
// Runs treatment script `script` by name (loaded through the script cache) from its entry point
// in a fresh local class and a saved program context; 0 or a negative status.
int x_trt(const char* script, int quiet);

// Limit on script cache entries and on loaded scripts (system variable tvlmpr, 500 once the
// statement table is set up). Its setter runs the cache clean-ups (as ini_pr) and then sets it;
// 0 or the first failure.
extern int32_t Prgmax;
int setTvlmpr(int count);

// Deepest nesting level the treatment timing trace writes; 0.
extern int Trttnv;
int trttnv(int level);
// The treatment trace file (null: none), set by settrttra; 0.
extern FILE* Trttra;
int settrttra(FILE* stream);
// Starts (non-zero) or ends (0) an activation of the debugger (interp/debugger.cpp); 0 or minus
// an error code.
int inidbg(int flag);
// Figures of the script cache: 19 kept programs, 20 loaded programs, 21 Prgmax, 22 the bytes of
// the loaded programs; minus 8 (error recorded) for any other item.
int prg_dl(int index);
// The parameter format text.
extern char Parmfmt[256];

struct res_u;
struct varan;
int io_mpr(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
struct optim_mark;

// The program context's save area: flags, nesting level, the four label texts and the eleven
// definition lists, each copied up to its terminator. Saving and loading a null area do nothing;
// loading counts a change of the definition lists (Var_optim) when one comes back different.
// Both return 0.
using pror_pt = pror;
int progSaveEnvironment(pror_pt* saved);
// The context saved into a block of its own, kept off the stack (some 23 KB, which nested runs
// would soon exhaust) and left uninitialised past what the save copies. Its definition lists are
// held (hold_lists): a list is copied only when it is about to change, and loading puts back only
// those. A block given back is kept for the next save (a few of them), as every Call makes one.
struct saved_context_release {
    void operator()(pror_pt* saved) const;
};
using saved_context = std::unique_ptr<pror_pt, saved_context_release>;
saved_context progSaveEnvironment();
int progLoadEnvironment(const pror_pt* saved);
// progLoadEnvironment of the saved context, which is given back on the way (saved is left empty),
// the cached look-ups' stamp then put back to `before` as optim_restore does.
int progRestoreEnvironment(saved_context& saved, const optim_mark& before);
struct grctx;
// Loads treatment script `script` (directory TRT) through the script cache into *program, its
// use count raised and its group kept; 0 or more, or minus the error. `load` is not used.
int prg_load(const char* script, int load, grctx** program);
// Releases a holder of a loaded program: lowers its use count; at 0, a treatment script whose
// group is live is no longer kept. The new count.
int prunus(grctx* program);
// Writes a line of the treatment timing trace, "program, label(code) : milliseconds", flushed,
// when a trace file is set and the nesting level is at most Trttnv. Codes: 1 a call starts, 0 a
// call or subroutine ends, 2 a subroutine or trigger starts. 0.
int trttec(const char* program, const char* label, int code);
// Whether trttec writes now: a caller whose line costs work to build asks first. Inline: every
// Gosub and Return asks.
inline bool trttec_wanted() { return Trttra != nullptr && Pror.pr_level <= Trttnv; }
// The debugger's hook at the end of an outermost run; 0.
int dbgeff();
// Creates the system variables naming the debugger script and its labels; 0 or the first failure.
int inidbgvar();
// Closes the masks, tables and input boxes of `level` and deeper, in that order; 0 or the first
// failure.
int cloloc(int level);
// Runs the handler bound to event `event` (9: the menu's) in the local table, the current or
// the global one, first found; its status, 0 when none is bound.
struct s_act;
int ex_evt(s_act* local, int event);
// Runs the clean-ups of the table-description and script caches, sets Prgmax to `limit` and
// frees the classes of loaded classes whose program is no longer kept; 0.
int ini_pr(int limit);
