// The legacy YData filter grammar (bison, store/ydataparse_*.y) and the helpers of its actions:
// the field map lookup that turns a filter's field into its mapped variable and class, the
// refusals through yda_error, and the literals the actions store.
#pragma once

#include <string>
#include <vector>

#include "store/build.h"

// Code of the keyword TRUE (FALSE is 209).
inline constexpr int YDATA_TRUE = 210;

// Reports a catalogue message through yda_error, placed at `where` when given, and abandons
// the parse (inside a grammar action).
#define YDA_REFUSE(chapter, number, where)       \
    do {                                         \
        yda_refuse((chapter), (number), (where)); \
        YYABORT;                                 \
    } while (0)
void yda_refuse(int chapter, int number, const gram_value* where);

// 1 when the class name at this position is longer than 8 characters (reported), else 0.
int yda_long_class_name(const gram_value& name);

// First i from 0 to `last` whose first 64 bytes equal those of name; -1 when none.
int search_in_list(const std::vector<std::string>& list, int last, const char* name);
// Splits "[abbreviation:class]variable" or "[class]variable": 1 with both parts (abbreviation
// empty without ":"), else 0 with both empty.
int get_cls_name(const std::string& mapping, std::string& abbreviation, std::string& cls);
// The text after the first "]", or the whole mapping without one.
std::string get_fld_name(const std::string& mapping);
// The class-identifier cell of a filter's field (its identifier record): the mapped variable in
// the mapped class, or the field itself without class. Value -1 after a refused mapping.
gram_value yda_field(const gram_value& identifier);

// A new integer literal / 64-bit literal 0; its index (a failure stops the compilation).
int yda_integer(int value);
int yda_null_datetime();

// The grammar over the current source, building Pgct: 0 accepted, 1 aborted, 2 out of stack.
int ydataparse();
// The parse as the compile driver calls it: the keyword table prepared when it is not, the
// parser's stacks released however it ends.
int ydata_grammar();
