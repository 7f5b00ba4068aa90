// The interpreter's services that the session close-down and the program statements call.
// Running scripts and links to other engine servers are not part of this build yet: `x_trt`
// answers error 26 naming itself, and the others find nothing to do; each writes what it did to
// the trace on channel 512.
#pragma once

#include <cstdint>
#include <cstdio>

#include "interp/progctx.h"

// Ends the code-coverage session (the process's coverage client).
int xCovTerminateSession();
// Closes every open link to another engine server.
int optvllisten_close_channels();
// Resets the default class definitions from the program context.
int set_defdef();
// Loads the compiled script and runs it; 0 or a negative status.
int x_trt(const char* script, int flag);

// Most scripts kept loaded (system variable tvlmpr) and its setter; 0.
extern int32_t Prgmax;
int setTvlmpr(int count);

// Trace level of treatments; 0.
extern int Trttnv;
int trttnv(int level);
// The treatment trace file (null: none); 0.
int settrttra(FILE* stream);
// Starts (non-zero) or ends (0) a pass of the debugger; 0.
int inidbg(int mode);
// Figures of the script cache: 19 kept scripts, 20 cached scripts, 21 Prgmax, 22 their size.
int prg_dl(int index);
// The parameter format text.
extern char Parmfmt[256];

struct res_u;
struct varan;
int io_mpr(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);

// The program context saved around a script run by a statement (nesting level and current
// label), and its restore; 0.
struct prog_env {
    int level;
    char label[CURRENT_LABEL_SIZE];
};
int progSaveEnvironment(prog_env* saved);
int progLoadEnvironment(const prog_env* saved);
struct grctx;
// Loads a script through the script cache (use count raised) into *program; 0 or minus the
// error. Scripts are not loaded in this build: error 20 naming the script.
int prg_load(const char* script, int load, grctx** program);
// Releases a holder of a loaded script (its use count); 0.
int prunus(grctx* program);
// Writes an entry (code 2) or exit (0) of the treatment timing trace; nothing in this build.
int trttec(const char* program, const char* label, int code);
// Ends the debugger's pass at the end of an outermost run; 0.
int dbgeff();
// Creates the debugger's system variables; 0.
int inidbgvar();
// Closes what the nesting levels from `level` on opened; 0.
int cloloc(int level);
// Runs the handler of event `event` (9: the menu's); 0.
int ex_evt(int event);
// Cleans the script and table-description caches down to `kept` scripts; 0.
int ini_pr(int kept);
