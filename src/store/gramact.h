// Helpers of the legacy grammars' actions (expression, script and object grammars): cells built
// at a source position, the syntax-error marks and refusals, index lists with their upper-bound
// chains, and the parser stacks, which are released even when an action stops the compilation.
#pragma once

#include <cstddef>

#include "store/build.h"

// Code of the descending sort word (Desc).
inline constexpr int SORT_DESCENDING = 123;

// Reports the message and abandons the parse (inside a grammar action).
#define GRAM_REFUSE(chapter, number, where)      \
    do {                                         \
        gram_refuse((chapter), (number), (where)); \
        YYABORT;                                 \
    } while (0)

// A record of `code` at the position of `where`.
gram_value gram_at(int code, const gram_value& where);
// An expression cell {code, objectId, header, tail} at the position of `where` (the program
// being compiled); its record with the cell's index as value.
gram_value gram_cell(int code, const gram_value& where, int object_id = 0, int header = 0,
                     int tail = 0);
// Links `added` (when not 0) after the last cell of the chain from first.value; returns first.
gram_value gram_chain(const gram_value& first, int added);

// The error token was reduced: the syntax error is marked at the offending token's record.
void gram_mark(const gram_value& offending, int token);
// Reports a catalogue message as the syntax error, placed at `where` when given (the caller
// then abandons the parse).
void gram_refuse(int chapter, int number, const gram_value* where);
// 1 when the name at this position is longer than a class name may be (reported), else 0.
int gram_long_class_name(const gram_value& name);

// Index lists: value = chain of lower bounds, aux = chain of upper bounds (0 until a range).
// An index is its lower bound with its upper bound (or 0) in aux.
gram_value gram_index_first(const gram_value& index);
gram_value gram_index_add(const gram_value& list, const gram_value& index);

// Parser stacks grown past their first 200 entries. A guard frees what an interrupted parse
// left allocated.
void* gram_stack_alloc(std::size_t bytes);
void gram_stack_free(void* stack);
struct gram_stack_guard {
    gram_stack_guard() = default;
    gram_stack_guard(const gram_stack_guard&) = delete;
    gram_stack_guard& operator=(const gram_stack_guard&) = delete;
    ~gram_stack_guard();
};

// The legacy expression grammar over the current source, building Pgct: 0 accepted, 1 aborted,
// 2 out of parser stack.
int gramparse();
// The parse as the compile driver calls it (the stacks released however it ends).
int expression_grammar();
extern int gramdebug;  // 1 prints the parser's trace on standard error
