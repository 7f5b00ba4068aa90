// Variables inside expressions: decoding the reference cells (309 variable, 310 system variable,
// 329 member chain), finding the class and the variable (with a cache in the class-identifier
// cell), following member chains from object to object, reading the value, describing a
// reference as a call argument, and the bracketed texts of classes.
//
// Every function returns minus an engine code on failure (recorded by err_tvl) unless said
// otherwise.
#pragma once

#include <cstdint>

#include "comm/classes.h"
#include "store/grctx.h"
#include "values/result.h"
#include "values/varan.h"

inline constexpr int VAR_MAX_INDEXES = 4;

// --- Decoding and naming -----------------------------------------------------------------------

// True for a cell that designates a variable: a variable (309), a system variable (310) or a
// member chain (329); false for any other cell or null.
inline bool is_reference_cell(const s_exp* cell) {
    return cell != nullptr && (cell->code == 309 || cell->code == 310 || cell->code == 329);
}

// Decodes the reference (a member chain is followed to its first link) and evaluates the link's
// indexes: each must lie in -32768..32767 (error 8 with the variable's name); a fifth is error
// 55. The index count.
int varexp_info(grctx* program, s_exp* reference, unsigned* class_reference, unsigned* identifier,
                int16_t indexes[VAR_MAX_INDEXES]);
// Kind, abbreviation (null when none) and name of a reference. A system variable's name is
// written into buffer (3 bytes: marker, code, zero); without a buffer it is the keyword text.
// 0, or error 7 with the class text when the class cell is unresolved.
int var_id(grctx* program, int class_reference, int identifier, int* kind,
           const char** abbreviation, const char** name, char* buffer);
// Decodes class cell c: its kind and its abbreviation or class name (null when none). 0, or error
// 7 when the cell is outside the program or unresolved.
int cla_dec(grctx* program, int c, int* kind, const char** abbreviation);
// The kind of class cell c, its abbreviation or class name in *name; error 7 when unresolved.
int cla_id(grctx* program, int c, const char** name);
// Definition number of class cell c with kind as the expected kind; error 7 when none.
int give_gnum(grctx* program, int c, int kind);
// Bracketed text of a class cell (positions A and P) into out (at least 260 bytes).
void clag_nom(grctx* program, int a, int p, char* out);
// Bracketed text of a class into out (at least 260 bytes): its kind letter and ":" when its
// family is 1 or more, then its name; empty for a freed class.
void cla_nom(int cls, char* out);

// Links of a member chain; all give null for a cell that is not a chain (329). var_fnxt: the
// link after the first; var_lnxt: the last link; var_fnxv: the link after the first when the
// first carries no index range; var_lnxv: the first link carrying a range (or the last), and
// the link after it in *following.
s_exp* var_fnxt(grctx* program, s_exp* reference);
s_exp* var_lnxt(grctx* program, s_exp* reference);
s_exp* var_fnxv(grctx* program, s_exp* reference);
s_exp* var_lnxv(grctx* program, s_exp* reference, s_exp** following);

// --- Look-up -----------------------------------------------------------------------------------

// 1 found, 0 not found (no error), negative on error.
int gp_var(grctx* program, int class_reference, int identifier, varan** found);
// gp_var; when not found, declares the variable by default in Clacr with default_type (0: error 6
// with the name).
int give_var(grctx* program, int class_reference, int identifier, varan** found, int default_type);
// The descriptor kept in the class-identifier cell while Var_optim has not moved.
inline varan* cid_cached(const s_cid* cid) {
    auto* var = reinterpret_cast<varan*>(static_cast<intptr_t>(cid->ci_reserved[0]));
    return var != nullptr && cid->ci_reserved[1] == Var_optim ? var : nullptr;
}
// The descriptor gp_var last found for the plain reference (at node) (a variable named without a
// system class, indexes or members) while Var_optim has not moved; null for another reference or
// when it must be looked up again.
inline varan* gp_cached(grctx* program, const s_exp* reference) {
    constexpr int VARIABLE = 309;
    const int identifier = reference->objectId;
    if (reference->code != VARIABLE || reference->header != 0 || identifier < 1 ||
        static_cast<uint32_t>(identifier) > program->gr_cid.gc_cmx)
        return nullptr;
    return cid_cached(gt_cid(program, identifier));
}
inline varan* gp_cached(grctx* program, int node) {
    if (node < 1 || static_cast<uint32_t>(node) > program->gr_exp.gc_cmx) return nullptr;
    return gp_cached(program, gt_exp(program, node));
}
// Reports code with the reference's name (error 7 first for an unresolved class cell); -code.
int varerr(grctx* program, int class_reference, int identifier, int code);

// --- Member chains and values --------------------------------------------------------------------

// Frees a temporary member descriptor (one whose reserved word holds its group); nothing for a
// class's own descriptor or null.
void free_tmpvar(varan* var);

// Instance handle of an object-reference element; error 26 "give_vnbuf" for another value.
int give_vnbuf(varan* var, const int16_t* indexes, int count, uint64_t* instance);
// Resolves member link in the object that element (indexes, count) of object designates: a
// temporary descriptor of the member bound to the instance goes to *member and its name to
// *name. The link's class reference (0 variable, type + 1 system variable), or an error; a
// member that is absent is error 112 with its name when report is set, else -112 unrecorded.
int give_nvar(grctx* program, s_exp* member_link, varan* object, const int16_t* indexes, int count,
              varan** member, const char** name, bool report);
// Follows the member links from first_member_link (null: none) starting at base with its
// indexes. The result is the last descriptor (temporary when a link was followed; free it with
// free_tmpvar) with the last link's indexes. stop_at_range stops at the first link that carries
// an index range.
int give_fwvar0(grctx* program, s_exp* first_member_link, varan* base, int16_t indexes[4],
                int* count, varan** result, bool stop_at_range);
int give_fwvar(grctx* program, s_exp* first_member_link, varan* base, int16_t indexes[4],
               int* count, varan** result);
int give_fwvav(grctx* program, s_exp* first_member_link, varan* base, int16_t indexes[4],
               int* count, varan** result);
// Follows the chain up to the object that owns the last member: *object (free with
// free_tmpvar) and, in text (at least 260 bytes), the member's name when the last member is an
// object reference, else "object.member".
int give_mdvar(grctx* program, s_exp* member_link, varan* base, int16_t indexes[4], int* count,
               varan** object, char* text);

// The handler of codes 309, 310 and 329: the value of the reference.
int loadvar(res_u* value, grctx* program, s_exp* reference);
// The value of an already decoded reference.
int get_var(grctx* program, s_exp* first_member_link, int class_reference, int identifier,
            int16_t* indexes, int count, res_u* value);
// The descriptor a reference designates (free with free_tmpvar), its indexes and their count.
int getVariable(grctx* program, s_exp* reference, varan** found, int* count,
                int16_t indexes[VAR_MAX_INDEXES]);
// One character (1-based position) of a text element as a text; empty outside the text.
int getcvar(res_u* value, varan* var, int16_t* indexes, int count, int position);
// A range first..last of a one-dimension variable at node, or the text value of another
// expression.
int varmul(grctx* program, int node, varan** variable, int16_t* first, int16_t* last,
           res_u* value);

// --- Call arguments by reference -----------------------------------------------------------------

// Describes the reference as a by-reference argument; the dimension count.
int parexp_info(grctx* program, s_exp* reference, param* out);
// Fills the record from the descriptor, first indexes and sizes of the given dimensions.
int parinf(varan* var, const int16_t* first, const int16_t* sizes, int given, param* out);
// Maps the ranges declared for a parameter (reference) onto the argument's dimensions.
int decla_par(grctx* program, s_exp* reference, param* argument, int16_t* lowest, int16_t* sizes,
              int16_t* positions);
// The argument records of a call starting at node first (kind 309 by reference, 312 by value,
// 0 ends the list) in group; the list to *list (null for no argument) and its terminating record
// to *end when end is given. The result of the last argument: its type code for a value, its
// dimension count for a reference. On a failing argument *list stays null, the records stay in
// group, and the temporary descriptors and value storage of the records already filled are
// released.
int bldarg(grctx* program, unsigned first, uint32_t group, unsigned statement, param* ignored,
           param** list, param** end = nullptr);
