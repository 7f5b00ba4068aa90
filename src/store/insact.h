// Helpers of the legacy script and object grammars' statement actions: instruction cells and
// their chains, labels, the statement-level error, the bookkeeping of open blocks and loops, and
// the declaration cells.
#pragma once

#include <string>
#include <vector>

#include "store/build.h"

// Loop slot of each open loop level (level 0 holds slot 0: no loop).
extern std::vector<int> Pile;

// Code of the Vlqrecv statement, which takes no position.
inline constexpr int VLQRECV_CODE = 239;

// Resets the block depth, the loop level and the loop slots before a parse.
void ins_parse_start();

// An instruction {code, elt1, elt2, elt3, flag} at the position of `where`; its record with the
// instruction's index as value.
gram_value ins_cell(int code, const gram_value& where, int elt1 = 0, int elt2 = 0, int elt3 = 0,
                    int flag = 0);
// Appends the chain of `added` (when not 0) after the chain of `first`; returns first.
gram_value ins_chain(const gram_value& first, const gram_value& added);

// Registers a label (name position) for an instruction under a member position. 1 when the
// name is already registered there: "Label already defined" is reported at `where`.
int ins_label(int name, int instruction, int member, const gram_value& where);
// A statement that starts with a syntax error: the message chosen by the offending token.
void ins_statement_error();
// Whether the program built so far holds an instruction other than the empty one (code 0) that
// a blank line or a dropped comment leaves.
bool ins_any_statement();

// Blocks: depth grows and shrinks, and the open blocks are kept with their keyword and line. A
// block closed by the end of the input marks Verrl with -1 (unless an error line is already
// recorded); the block then reports its message at `where` and 1 is returned.
void block_open(const char* keyword, const gram_value& where);
void block_close();
// The message of a refusal: "unterminated block: KEYWORD opened at line N" when the text ended
// with a block open (N counted as in the compile messages), else the message given.
std::string unclosed_or(const char* message);
void block_unclosed();
int block_refused(int chapter, int number, const gram_value& where);

// Loops: a new level with a new slot (returned), the level closed, the slot of a level, and the
// loop end instruction recorded for a slot.
int loop_open(const char* keyword, const gram_value& where);
void loop_close();
int loop_slot(int level);
void loop_end(int slot, int instruction);
// Break without an expression outside any loop: reported ("Next without For"), 1.
int break_outside_loop(const gram_value& keyword);

// Declarations. `decl` is the type keyword's record with the declared list in aux.
gram_value decl_cell(const gram_value& decl, int elt1, int range);
// Parameter declarations (Variable, Value, Const) of a type or a Char keyword.
gram_value param_cell(const gram_value& kind, const gram_value& type, const gram_value& list,
                      const gram_value& sizes);
// Parameter declarations of instances.
gram_value param_instance(const gram_value& kind, const gram_value& instance,
                          const gram_value& list, const gram_value& class_name);
gram_value instance_cell(const gram_value& instance, int elt1, int range, const gram_value& list);
// A parameter's reference cell (309, type 1) of a name, with the bounds of its dimensions.
gram_value param_reference(const gram_value& name, const gram_value& dimensions);
// One dimension: value = lower bound, aux = upper bound (a code-0 cell for a missing one).
gram_value dimension(int lower, int upper);
// A cell 311 over a new class-identifier cell of the class with no name.
gram_value class_reset_cell(const gram_value& cls);
// SetInstanceNoSys keeps its code; SetInstance is an assignment.
int set_code(const gram_value& keyword);
// The system variables Iomode accepts.
bool io_mode_variable(const gram_value& variable);
// Name position of a member declaration's first declared variable (0 when it has none).
int member_position(const gram_value& member);

// The parses as the compile driver calls them (stacks released however they end): 0 accepted,
// 1 abandoned, 2 out of parser stack; the script parse answers GRAMMAR_NO_STATEMENT when it
// accepted a text whose instructions are all empty ones (blank lines and dropped comments).
int script_grammar();
int object_grammar();
extern int insdebug;  // 1 prints the script parser's trace on standard error
extern int objdebug;  // 1 prints the object parser's trace on standard error
