/* The legacy expression grammar: formulas, order lists, key definitions, class lists, column
   lists, text expressions, list designations and system-variable assignments, chosen by the
   text's first character. Its actions build expression cells in the program being compiled
   (Pgct) and set the program's entry node. This head is followed at build time by the shared
   token declaration, the operator precedences, this grammar's own rules and the shared
   expression rules. */

%code requires {
#include "store/build.h"
}

%code {
#include "store/driver.h"
#include "store/gramact.h"
#include "store/scanner.h"
#include "store/toktab.h"

#include "foundation/errors.h"

static int gramlex();
void gramerror(const char* message);

// Grown parser stacks are tracked, so that a compilation stopped inside an action frees them.
#define YYMALLOC gram_stack_alloc
#define YYFREE gram_stack_free
}

%define api.prefix {gram}
%define api.value.type {gram_value}
%define api.token.prefix {TK_}
%define parse.error simple
%define parse.trace
/* Two shift/reduce conflicts, both resolved by shifting: "=" after the variable of a Sigma
   call is the equal sign of its bound form, not a comparison; and the error token after
   "expr .." starts a bad upper bound rather than closing an open range. */
%expect 2
