/* The legacy object grammar: a class description is a list of member declarations, each with an
   optional block of statements in braces, then "%%" and the statements of the methods. Its
   actions build the program being compiled (Pgct) and set the program's entry to the first
   member instruction. This head is followed at build time by the shared token declaration, the
   operator precedences, the description's top rules, the statement rules shared with the script
   grammar and the shared expression rules. */

%code requires {
#include "store/build.h"
}

%code {
#include "store/driver.h"
#include "store/gramact.h"
#include "store/insact.h"
#include "store/scanner.h"
#include "store/source.h"
#include "store/toktab.h"

#include "foundation/errors.h"

static int objlex();
void objerror(const char* message);

// Grown parser stacks are tracked, so that a compilation stopped inside an action frees them.
#define YYMALLOC gram_stack_alloc
#define YYFREE gram_stack_free
}

%define api.prefix {obj}
%define api.value.type {gram_value}
%define api.token.prefix {TK_}
%define parse.error simple
%define parse.trace
/* Two shift/reduce conflicts, both in the shared expression rules and both resolved by
   shifting: "=" after the variable of a Sigma call is the equal sign of its bound form, not a
   comparison; and the error token after "expr .." starts a bad upper bound rather than closing
   an open range. */
%expect 2
