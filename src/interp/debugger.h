// The interactive debugger: an application script ("DEBUGGER" by default) with three labels the
// runtime calls when an activation starts, at every stop and when it ends. While an activation
// runs, every statement goes through the trace handler trac_i, which decides where to stop. The
// script and the runtime exchange the stop position, the user's choice and the breakpoint texts
// through the class "LDB"; built-in functions manage breakpoints, evaluate in the frames of the
// call stack and answer in XML texts stored into text variables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "interp/treatment.h"
#include "store/grctx.h"
#include "values/result.h"

struct varan;

// Trace modes (Dbgopt).
inline constexpr int DBG_STOP_NEXT = 201;
inline constexpr int DBG_STEP_OVER = 202;
inline constexpr int DBG_RUN = 203;
inline constexpr int DBG_STEP_OUT = 204;
// Dbgopt1 while a step over waits for its return point.
inline constexpr int DBG_STEPPING_OVER = 205;
// The choice that ends the activation.
inline constexpr int DBG_QUIT = 7;

inline constexpr int DBG_TEXTS = 100;       // DBGBNF elements
inline constexpr int DBG_TEXT_LENGTH = 31;  // characters of a DBGBNF element
inline constexpr int DBG_SLOTS = 200;       // breakpoint slots: 0-99 line and watch, 100-199 exception
inline constexpr int DBG_LINE_SLOTS = 100;

// A breakpoint record, zero-filled when its slot is first used; type 0 is a free record.
struct s_dbgbrk {
    uint32_t type;          // 0 free, 1 line, function or conditional, 2 watch, 3 exception
    uint32_t state;         // 0 disabled; exception breakpoints stop only with 1
    char program[256];      // folder-and-name form; empty matches every program
    int32_t line;           // given line minus Vdbglineoff; 0 when none
    char condition[255];    // type 1
    char variable[255];     // type 2
    int16_t index[4];       // index values of the watched element (only the first is set)
    int16_t index_count;    // at least 1
    char function[255];     // entry name of a function breakpoint
    int32_t hit_value;      // 0 or less: no hit rule
    int32_t hit_count;
    int32_t hit_condition;  // 0 none, 1 ">=", 2 "==", 3 "%"
    uint16_t cls;           // class of the watched variable, 0 while unbound
    uint16_t exception;     // engine error code of an exception breakpoint
};

// Activation state.
extern uint32_t Dbggrp;
extern int32_t Dbgcla, Dbgopt, Dbgopt1, Dbgchx, Dbgccr, Dbgbnb, Dbgbnberr, Dbgdbgerror;
extern char Dbgbnf[DBG_TEXTS][DBG_TEXT_LENGTH + 1];
extern s_dbgbrk* Breakpoints[DBG_SLOTS];
// The script and its labels (UTF-16, bound to tvldpg, tvldbo, tvldbx, tvldbc).
extern char16_t Dbgtrt[128], Dbgfou[128], Dbgfef[128], Dbgfcd[128];

// The stop dialogue: runs the stop label; the user's choice or minus an error code.
int traceins(grctx* program, int node);
// The description of the statement at node into out; 0 or error 26 "insdsc".
int insdsc(grctx* program, int node, std::string& out);
// Empties the 100 breakpoint definition texts.
void raz_bp();
// The trace handler installed in every entry of the statement table during an activation.
int trac_i(res_u* result, grctx* program, int node);

// True while an activation exists (its memory group is live).
bool dbg_active();
// The number of activations started so far: records taken before a statement belong to an
// activation that ended when it changed.
uint32_t dbg_activation();
// The record of slot (created in the activation's group when absent); null after an error.
s_dbgbrk* dbg_slot(int slot);
// Sets a record from a breakpoint definition text (the DBGBNF form): first byte 1 a condition,
// 3 a watch without variable, else "program:line" (a line read from the start when there is no
// ":"). The record is enabled. Pure: no state but the record is touched.
void parse_breakpoint_text(const char* text, size_t length, s_dbgbrk* record);
// Applies the hit rule to a matching record: 1 stop, 0 go on, or error 26 naming where.
int dbg_hit(s_dbgbrk* record, const char* where);
// The hit condition code of a text (">=" 1, "==" 2, "%" 3, "" 0); -1 for any other text.
int dbg_hit_condition(const std::string& text);
// The program's name in folder-and-name form.
std::string dbg_program_name(const grctx* program);

// Stores an answer text (bytes widened one by one) into the text variable that argument index
// of the function cell designates; 0 or minus the error.
int dbg_store_answer(grctx* program, s_exp* cell, int index, const std::string& text);

// Evaluates the argument at node of the function cell, which must give a text (else error 10),
// and compiles that text as an expression into out (freed with Grammar_free); the root or minus
// the error. The text goes to *text when given.
int dbg_compile_text(grctx* program, const s_exp* cell, int node, grctx* out,
                     std::string* text = nullptr);

// Built-in functions.
int dbgbreakadd_f(res_u* value, grctx* program, s_exp* cell);
int dbgbreakget_f(res_u* value, grctx* program, s_exp* cell);
int dbgbreaklist_f(res_u* value, grctx* program, s_exp* cell);
int dbgbreakremove_f(res_u* value, grctx* program, s_exp* cell);
int dbgbreakupdate_f(res_u* value, grctx* program, s_exp* cell);
int dbgcallstack_f(res_u* value, grctx* program, s_exp* cell);
int dbgevalue_f(res_u* value, grctx* program, s_exp* cell);
int dbgevalue2_f(res_u* value, grctx* program, s_exp* cell);
int type_ctx_f(res_u* value, grctx* program, s_exp* cell);
int dim_ctx_f(res_u* value, grctx* program, s_exp* cell);
int clactxnbs_f(res_u* value, grctx* program, s_exp* cell);
int clactxvar_f(res_u* value, grctx* program, s_exp* cell);
namespace tvl {
// Copies text into buffer, cut to N - 1 bytes, and ends it with a zero byte.
template <size_t N>
void copy_into(std::string_view text, char (&buffer)[N]) {
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    text.copy(buffer, n);
    buffer[n] = 0;
}
}  // namespace tvl

// Binds the debugger's built-in functions; 0 or the first failure.
int bind_debugger_functions();
