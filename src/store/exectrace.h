// Execution trace: executed statements, entries into and returns from subroutines, called
// programs, functions and methods, and assignments, as indented records on trace channels 1, 2
// and 512. Each event's source position goes through a replaceable position function, which a
// code-coverage client uses to collect executed lines even with tracing off.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/log.h"

struct grctx;
struct res_u;
struct varan;

namespace trace {

using position_fn = void (*)(const grctx* program, int node, int* line, int* column);

// When set, events are processed with tracing off so that the position function sees them.
extern bool report_to_xcov;

// What the trace needs of the interpreter, which lives above it and installs it at start-up.
// Without it the call depth is 0 and statements are always traced.
struct interpreter_view {
    int (*stack_level)();  // depth of the language call stack, 0 in the main program
    bool (*declaring)();   // an object declaration or another variable-creation mode runs
};
void set_interpreter_view(const interpreter_view* view);

// Installs the position function; null restores the compiled program's own positions.
void position(position_fn fn);
position_fn current_position();

// The 60-character "name(line)" prefix and one " | " per call level (at most 80).
std::string prefix(const char* program_name, int line);

void traced_node(const grctx* program, int node, int code);
// A statement about to run.
inline void node(const grctx* program, int node, int code) {
    if (report_to_xcov || tvl::log::enabled(tvl::log::EXEC_STATEMENT)) traced_node(program, node, code);
}
// The record of a Gosub, Call or Func ("word name From origin"); of its return ("text"). The
// position is the installed function's (ask_position) or the program's own.
void traced_entry(const grctx* program, int node, const char* word, const char* origin,
                  const char* name, bool ask_position);
void traced_return(const grctx* program, int node, const char* text, bool ask_position);
// Entries go to channel 1 or 2, returns to channel 1; checked here, before any work, as a run
// mostly traces nothing and a call passes by them twice.
inline bool entries_wanted() {
    return report_to_xcov || tvl::log::enabled(tvl::log::EXEC_RETURN | tvl::log::EXEC_STATEMENT);
}
inline bool returns_wanted() { return report_to_xcov || tvl::log::enabled(tvl::log::EXEC_RETURN); }
inline void enter_gosub(const grctx* program, int node, const char* origin, const char* name) {
    if (entries_wanted()) traced_entry(program, node, "Gosub", origin, name, true);
}
inline void enter_call(const grctx* program, int node, const char* origin, const char* name) {
    if (entries_wanted()) traced_entry(program, node, "Call", origin, name, true);
}
inline void enter_func(const grctx* program, int node, const char* origin, const char* name) {
    if (entries_wanted()) traced_entry(program, node, "Func", origin, name, false);
}
void enter_method(const grctx* program, int node, const char* first, const char* second);
inline void leave_gosub(const grctx* program, int node) {
    if (returns_wanted()) traced_return(program, node, "End Gosub", false);
}
inline void leave_call(const grctx* program, int node) {
    if (returns_wanted()) traced_return(program, node, "End Call", false);
}
inline void leave_func(const grctx* program, int node) {
    if (returns_wanted()) traced_return(program, node, "End Func", false);
}
void leave_method(const grctx* program, int node);
// True when assignments are traced (channels 1 and 512 both on).
inline bool assignments_traced() {
    return tvl::log::enabled(tvl::log::GENERAL) && tvl::log::enabled(tvl::log::EXEC_STATEMENT);
}
void assignment(const varan* var, const int16_t* indexes, int n, const res_u* value);

}  // namespace trace

const char* type_to_string(unsigned type);
// The value's text; the returned buffer is overwritten by the next call.
const char* result_to_string(const res_u* value);
