// The statement executor: runs a compiled program cell by cell through the statement handler
// table, keeps the process responsive (interruption polls, front-end liveness), hands failing
// statements to the program's error handling and unwinds the loop and gosub stacks a run leaves
// open. Also the handler table itself and its start-up.
#pragma once

#include "store/grctx.h"
#include "values/result.h"

// A statement handler: (result, program, instruction node) -> the next node (> 0), 0 to end the
// run normally, or minus an engine error code.
using instr_fn = int (*)(res_u* result, grctx* program, int node);
// Called with the program when a run starts or switches to another program, null when it
// leaves one.
using program_hook = void (*)(grctx* program);

inline constexpr int INSTR_SLOTS = 385;  // statement codes 0 to 384

// The handlers as ini_trt stored them, and the table the executor calls.
extern instr_fn Inst_set[INSTR_SLOTS];
extern instr_fn Instruct[INSTR_SLOTS];
extern program_hook Trtpfn;
// The program the next statement runs in when a handler transferred control; null otherwise.
extern grctx* Newgmr;
// Statements since the last liveness check of the front-end link.
extern int Exe_count;
// 1 when the debugger is asked for; set by request_interruption.
extern volatile int Interruption;
// Asks for the debugger before the next statement (from outside the loop; a signal handler may).
void request_interruption();

// Runs program from node; top is non-zero for the outermost run of a treatment. 0 on a normal
// end, or minus an error code.
int execute(res_u* result, grctx* program, int node, int top);
// Builds the interpreter's stacks and the handler table; 0 or minus an error code.
int ini_trt(program_hook hook);
// Copies the 385 entries of table into Instruct when its first entry is set; an empty entry
// becomes nop_i, so that every entry of Instruct can be called.
void ini_instr(const instr_fn* table);
// Stores handler (nop_i for none) as Instruct's entry for code.
void set_instr(int code, instr_fn handler);
// Puts the debugger's trace handler in place of code's entry (all entries for code 0), saving
// each replaced entry at the same index of save when given.
void set_trace(int code, instr_fn* save);
// Stores the handler of a statement of a higher layer at its code, in Inst_set (and Instruct)
// now and at every ini_trt, in place of the provisional one. 0, or error 26 for a code out of
// range or a null handler.
int reg_instr(int code, instr_fn handler);
// The default handler: the cell's next.
int nop_i(res_u* result, grctx* program, int node);
// The handler of a statement whose handler is not part of this build, until a higher layer
// registers one: error 4 naming its keyword, so that a skipped statement never looks like success.
int provisional_i(res_u* result, grctx* program, int node);
// Clbexecute: compiles a Clbfile text as a treatment script and runs it.
int clbexecute_i(res_u* result, grctx* program, int node);
// Writes "program(line)" of node into Srvtrs when the table-server trace is on; Tvltrs, else 0.
int addtrs(grctx* program, int node);
// Writes the debugger position "program(line)" into buffer (256 bytes); 0.
int get_script_context(char* buffer);
