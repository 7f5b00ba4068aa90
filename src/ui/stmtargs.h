// Operand readers of the dialogue statements: plain box names, texts in the client's UTF-16
// form, integers, and expression lists whose array variables stand for each of their elements.
#pragma once

#include <functional>
#include <string>

struct res_u;
struct grctx;

// The name of class cell cls when it is a plain name (no class letter), cut to `most`
// characters into out (most + 1 bytes); error 7 with the bracketed class text otherwise.
int plain_name(grctx* program, int cls, char* out, int most);
// The text the expression at node gives, in UTF-16 cut to `most` units: 0, 1 when the value is
// no text (nothing recorded), or minus the evaluation error.
int text16_at(grctx* program, int node, std::u16string* out, size_t most);
// The value of the expression at node as an integer. 0 or minus the error.
int integer_at(grctx* program, int node, int* out);
// Assigns the Integer number to the variable reference at node. 0 or minus the error.
int store_integer(grctx* program, int node, int number);
// The error 10 of an operand, with the place in this layer that refused it.
int operand_error(const char* function, int line);
// Calls visit with the value of each expression of the list chained from node; a variable
// reference whose last index is left out gives each element of its last dimension in turn.
// visit answers 0 to go on or a negative error, which ends the walk. The walk takes at most as
// many steps as the program has cells. 0 or the error.
int for_each_value(grctx* program, int node, const char* function,
                   const std::function<int(res_u* value)>& visit);
