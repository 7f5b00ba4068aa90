/* The legacy YData filter grammar: "@" and one condition over the fields of a table, with word
   operators, a few built-in functions and literals. Its actions build expression cells in the
   program being compiled (Pgct) and set the program's entry to the root cell. A field named in
   the filter's field map stands for its mapped variable and class. This head is followed at
   build time by the YData token declaration and the grammar's rules. */

%code requires {
#include "store/build.h"
}

%code {
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/catalogue.h"
#include "foundation/errors.h"
#include "store/driver.h"
#include "store/gramact.h"
#include "store/ydata_grammar.h"
#include "store/ydata_scanner.h"

static int ydatalex();
void ydataerror(const char* message);

// Grown parser stacks are tracked, so that a compilation stopped inside an action frees them.
#define YYMALLOC gram_stack_alloc
#define YYFREE gram_stack_free
// The parser's debug trace goes to the debug file yda_init opened, and nowhere without one.
#define YYFPRINTF(stream, ...) \
    (yda_debug_file() != nullptr ? std::fprintf(yda_debug_file(), __VA_ARGS__) : 0)
}

%define api.prefix {ydata}
%define api.value.type {gram_value}
%define api.token.prefix {TK_}
%define parse.error simple
%define parse.trace
/* No default reduction in a state that can also shift: a token that cannot follow is then
   refused where it stands, so trailing text after the filter ("@a eq 1 extra") reaches the
   bad-expression report instead of ending the parse after the whole filter was reduced. */
%define lr.default-reduction consistent
