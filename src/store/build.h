// Building a compiled program cell by cell: constants, names, classes, labels, expression and
// instruction cells, chains, checked field access, argument-count checks and syntax-error
// reports. Results are the stored index or position (positive), 0 for "not found" in the
// lookups, or minus an engine error code; a failed store leaves the program unchanged.
#pragma once

#include <cstdint>
#include <exception>

#include "store/grctx.h"

struct s_dcb;
struct res_u;

// Semantic value of the legacy grammars: value (a cell index, a keyword code or a character),
// auxiliary value, and the source line and column (stored as a position cell).
struct gram_value {
    int32_t value;
    int32_t aux;
    int32_t line;
    int32_t column;
};

// Thrown by the grammar wrappers after they reported a fatal error: the compilation stops, and
// the compile driver's recovery point catches it.
class gram_stopped : public std::exception {
public:
    const char* what() const noexcept override { return "compilation stopped"; }
};

// Set when a syntax error has been reported (the message is in Errmes).
extern int Synt_err;

// --- Constants -------------------------------------------------------------------------------

int stfint(grctx* ctx, int32_t value);          // appends every time
int stflargeint(grctx* ctx, int64_t value);     // appends every time
int stfdcb(grctx* ctx, const s_dcb* value);     // reuses the first equal decimal
int stfstu(grctx* ctx, const char16_t* text);   // reuses the first equal string
int stfstr(grctx* ctx, const char* utf8);       // as stfstu, at most 256 units kept
int stfuuid(grctx* ctx, const unsigned char uuid[16]);  // its 36-character text, as stfstu
int stfComment(grctx* ctx, const char16_t* text);
int stfstrcomment(grctx* ctx, const char* utf8);
// Stores a value in the container of its type and appends a literal expression cell naming it;
// the index of that cell. A Boolean becomes an Integer literal, a working string a 378 literal.
int stfcst(grctx* ctx, const res_u* value);

// --- Names, classes, labels ------------------------------------------------------------------

// Name position of a name (cut to 254 characters), stored in the pool and the index when new.
int stfide(grctx* ctx, const char* name);
// The same lookup without storing; 0 also when the name index has no storage.
int gtfide(grctx* ctx, const char* name);
int stfcla(grctx* ctx, const s_cla* cell);  // the first equal class cell, else a new one
int stfcid(grctx* ctx, s_cid* cell);        // the highest-numbered equal cell, else a new one
int stfelb(grctx* ctx, int label, int instruction, int member);  // always a new label cell
int gtfelb(const grctx* ctx, int label, int member);             // first match, 0 if none
// l_no of the first label of that name and member marking an instruction from `lowest` to the
// instruction count; 0 if none.
int gt_elb(const grctx* ctx, int label, int lowest, int member);
// Appends "[class]" or "[class:name]" for a class cell index from 1 to the count, nothing for
// others; the new end of the text.
char* clanom(const grctx* ctx, char* text, int cls);

// --- Cells and chains ------------------------------------------------------------------------

int stfexp(grctx* ctx, int code, int objectId, int header, int tail, int type, int next);
int stfins(grctx* ctx, int code, int elt1, int elt2, int elt3, int flag, int next);
// Appends an expression cell to the list at *head unless an equal one is in it (then 0).
int stulex(grctx* ctx, int* head, int code, int objectId, int header, int tail, int type);
// Links `added` after the last cell of the expression chain from `first`; the cell linked.
int upepnx(grctx* ctx, int first, int added);
// Links instruction `added` after the last of the chain from `base`, caching that cell in
// base's chainend. 0 or error 26.
int upinxt(grctx* ctx, int base, int added);
// Cells of the expression chain from `first`; with `stop`, a cell of code 0 ends it uncounted.
int gt_elen(const grctx* ctx, int first, int stop);

// --- Checked field access (error 26 for an index 0 or above the count) -----------------------

int gtecod(const grctx* ctx, int n);
int gtephe(const grctx* ctx, int n);
int gtepta(const grctx* ctx, int n);
int gtepnx(const grctx* ctx, int n);
int upetyp(grctx* ctx, int n, int value);
int upephe(grctx* ctx, int n, int value);
int upepta(grctx* ctx, int n, int value);
int gticod(const grctx* ctx, int n);
int upicod(grctx* ctx, int n, int value);
int upiflg(grctx* ctx, int n, int value);

// --- Wrappers of the generated grammars (a fatal failure is reported, then gram_stopped) -----

// A new instruction with the code record's source position; a static record whose value is the
// instruction's index, valid until the next call.
const gram_value* stgins(grctx* ctx, const gram_value* code, const gram_value* e1,
                         const gram_value* e2, const gram_value* e3);
// A new label, or minus the index of the label already defined in that member.
int stgelb(grctx* ctx, const gram_value* label, const gram_value* instruction, int member);
int up_next(grctx* ctx, const gram_value* base, const gram_value* added);
int up_flag(grctx* ctx, const gram_value* instruction, int flag);
// Value type code of a declaration keyword; 255 for others.
int ltype(const gram_value* keyword);
// The argument count of a built-in function call, or -1 after reporting a count its code does
// not allow (or a code without rule).
int chk_fnc(grctx* ctx, const gram_value* function, const gram_value* first);
// Copies each method call's target header into its tail; error 5 at a target with a tail, with
// *out the refused call (0 otherwise).
int fmet_pass(grctx* ctx, int* out);

// --- Syntax-error reports (trace on tvl::log::GENERAL, message into Errmes, Synt_err set) ----

void gra_error(const char* message);  // an empty message keeps the previous one
void yda_error(const char* message);
void yyerror(const char* message);
