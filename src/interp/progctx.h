// The interpreter's program context as the layers below it see it: the depth of the language
// call stack and the modes in which statements are not traced.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "eval/deflist.h"
#include "foundation/watch.h"
#include "store/grctx.h"
#include "values/varan.h"


// Depth of the language call stack, 0 in the main program; the statements that push and pop
// call frames keep it.
extern int Stack_level;
int gt_stack_level();

// Non-zero while an object class's declarations run.
extern int Declobjmod;

// The current variable-creation function; cre_var_ex is the standard one. class_name is the
// class script an Instance variable is bound to (null for other types).
using var_creator = int (*)(int cls, const char* name, const char* class_name, unsigned type,
                            int length, const int16_t* sizes, const int16_t* lows, int ndim,
                            var_accessor accessor, uint16_t tag, uint8_t accessor_flags);
extern var_creator Declfn;
// Creates the variable; one already there with one dimension and the same type, length, size
// and start is emptied instead. An Instance is bound to its class script (create_struct).
int cre_var_ex(int cls, const char* name, const char* class_name, unsigned type, int length,
               const int16_t* sizes, const int16_t* lows, int ndim, var_accessor accessor,
               uint16_t tag, uint8_t accessor_flags);

// Installs the interpreter's view where the execution trace (a lower layer) reads it. Every
// program calls it at start-up.
void register_interpreter_services();

// --- Positions and texts the statement handlers, the debugger, traces and error reports share --

// The position of the statement being executed, one record so that execute stores it before
// each statement through one address: program and node, and the same not moved while the
// debugger runs its own code (Dbgdbg), which calls and traces report.
struct statement_position {
    grctx* program = nullptr;
    int node = 0;
    grctx* debug_program = nullptr;
    int debug_node = 0;
};
extern statement_position Current_position;
// The record's fields by the names the statement handlers, the debugger and error reports use.
inline constexpr grctx*& Prgcur = Current_position.program;
inline constexpr int& Nodcur = Current_position.node;
inline constexpr grctx*& Dbgprgcur = Current_position.debug_program;
inline constexpr int& Dbgnodcur = Current_position.debug_node;
// Program and node of the dialogue-box statement being executed (null, 0 when none).
extern grctx* Boxprgcur;
extern int Boxnodcur;
// Non-zero while the debugger runs its own code: not traced, stopped or put on the call stack.
// Set through set_dbgdbg, which keeps its bit of the statement watch.
extern int Dbgdbg;
inline void set_dbgdbg(int value) {
    Dbgdbg = value;
    set_watch(watch::DEBUGGER, value != 0);
}
// Whether user interruptions are honoured (Inter, Nointer): the program context's switch, and
// its bit of the statement watch when on.
inline void set_interruptible(bool on) {
    Pror.pr_inter = on ? 1 : 0;
    if (on) set_watch(watch::INTERRUPTIBLE, true);
}
// "program.label" of the subprogram being run.
inline constexpr int CURRENT_LABEL_SIZE = 512;
extern char CurrentLabel[CURRENT_LABEL_SIZE];
// Puts a point and the label of `length` characters after the `used` characters of CurrentLabel,
// cut to fit.
inline void enter_label_part(size_t used, const char* label, size_t length) {
    constexpr size_t room = sizeof CurrentLabel - 1;
    if (used < room) CurrentLabel[used++] = '.';
    const size_t rest = std::min(length, room - used);
    // A short label, as most are, is copied in place: the library call costs more.
    if (rest <= 8) {
        for (size_t i = 0; i < rest; ++i) CurrentLabel[used + i] = label[i];
    } else {
        std::memcpy(CurrentLabel + used, label, rest);
    }
    CurrentLabel[used + rest] = '\0';
}
// CurrentLabel becomes the program's name, a point and the label of `length` characters, cut
// to fit.
inline void enter_label(const char* program, size_t program_length, const char* label,
                        size_t length) {
    constexpr size_t room = sizeof CurrentLabel - 1;
    size_t used = std::min(program_length, room);
    std::memcpy(CurrentLabel, program, used);
    enter_label_part(used, label, length);
}
// The same for the name a program record keeps with its length. A name of up to 32 characters,
// as most are, is copied as one block of the record's room: the library call costs more.
inline void enter_label(const grctx& program, const char* label, size_t length) {
    constexpr size_t block = 32;
    static_assert(sizeof program.gr_name >= block && sizeof CurrentLabel > block);
    const size_t used = program.gr_name_length;
    if (used > block) {
        enter_label(program.gr_name, used, label, length);
        return;
    }
    std::memcpy(CurrentLabel, program.gr_name, block);
    enter_label_part(used, label, length);
}
// Call-stack text of the error being reported; built once per error, cleared once shown.
extern char Stkstr[8192];
// The pending program error text "program(line) : source line"; "" when none.
extern char Errprg[256];
// The failing node (low 16 bits) while its error label is being started; 0 otherwise.
extern uint16_t Errnode;
// 1 while the third end hook of Hgpprg has run for the current error.
extern int Hgup3;

inline void set_box_nod(grctx* program, int node) {
    Boxprgcur = program;
    Boxnodcur = node;
}
inline void raz_box_nod() { set_box_nod(nullptr, 0); }
inline void get_box_nod(grctx** program, int* node) {
    *program = Boxprgcur;
    *node = Boxnodcur;
}
// The name of the program the next statement runs in when a switch is pending, else name.
const char* get_newgmr_nam(const char* name);
// Lets the third end hook run again at the next program error.
void raz_hgup3();
