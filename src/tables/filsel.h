// Where-clause analysis: a condition, a computed value or an Update's assignments, compiled as
// cells of a program, become the cells of a new program that a table server evaluates alone.
// References to the table's fields become field-reference cells (code 336: type, the Vfilenume
// of the table that holds the field, byte offset, length byte); what does not depend on the
// table is evaluated here and becomes a constant; the operators and functions the server knows
// stay cells. One analyser per cell code in `Whan`; a code without one is evaluated here.
//
// Analysers take (target program, table descriptor, source program, source cell, value) and
// return the cell built in the target (> 0), 0 with a constant left in the value, or minus the
// error.
#pragma once

#include <cstdint>

#include "foundation/memgroup.h"
#include "store/grctx.h"

struct res_u;
struct s_cdf;
struct s_exp;
struct varan;

inline constexpr int WHAN_CODES = 387;

using whan_fn = int (*)(grctx* target, s_cdf* descriptor, grctx* source, int node, res_u* value);
extern whan_fn Whan[WHAN_CODES];

// Fills Whan; 0.
int wh_ini();
// Analyses cell `node` of `source`: cell 0 or past the count is error 26 "ana_wher".
int wh_ana(grctx* target, s_cdf* descriptor, grctx* source, int node, res_u* value);

// The server selection of a where clause of the program: 0 when the clause is always true (no
// restriction), else the number the server gave, or minus the error.
int ana_sel(s_cdf* descriptor, grctx* program, int where);
// The chain of assignment cells of the assignment instructions from `first` (code 255: the field
// as object link, the value as header), the last assignment first.
int ana_up(grctx* target, s_cdf* descriptor, grctx* source, int first);
// Deletes the server selection `selection` of the slot; 0 or less: nothing.
int razsel(int slot, int selection);
// A server selection of the current record by the current key: its number or minus the error.
int selcou(int slot);
// Deletes the current record through selcou: the delete status, or the failed drop's error.
int dl_cur(int slot);

// The field of the table's description with that name, or null.
const varan* field_named(const s_cdf* t, const char* name);
// The base slot of the table whose Vfilenume the field-reference cell names; error 20 when none.
int nutchamfi(const s_exp* cell);
// The address, type and length of the value a field-reference cell designates in its table's
// record buffer; 0 or minus the error (26 when it does not lie inside the record).
int gt_fch(grctx* program, int node, unsigned char** address, unsigned* type, int* length);
// The value of a field-reference cell read from the record here (an evaluation handler).
int chamfi_f(res_u* value, grctx* program, s_exp* cell);

// Whether the variable reference at `node` is a field of the table (isgfld) or of one of the
// tables it joins (vercla): 1 or 0, or minus the error.
int isgfld(s_cdf* descriptor, grctx* program, int node);
// The field the variable reference at `node` designates among the table's and its joined tables'
// fields: 1 with its slot and descriptor, 0 when it designates none, or minus the error.
int wanfield(s_cdf* descriptor, grctx* program, int node, int* slot, const varan** field);
int vercla(s_cdf* descriptor, grctx* program, int node);

// The constant cells of one list-function argument: each element of the range an array
// reference designates (first index fastest), or the value of any other argument; the first
// cell of their chain, 0 for an empty range, or minus the error.
int lisparg(grctx* target, grctx* source, int node);

// The YData property mode (mode non-zero): references become property cells (code 336: an
// identifier cell of the property name as object link, the cell of the element index as type,
// substring start and length in header and tail), named through the two lists of the engine
// designations and of the property names; mode 0 goes back to fields.
int set_wan_prp(int mode, varan* designations, varan* properties);
// Install and remove the analyser of func calls (code 80), which only list columns use.
int set_wanfun();
int unset_wanfun();

// A work program in a memory group of its own, freed with it; program is null when either could
// not be made.
struct scratch_program {
    uint32_t group = 0;
    grctx* program = nullptr;
    explicit scratch_program(const char* label) {
        group = tvg_get(nullptr, nullptr, 0, label);
        if (group != 0 && Grammar_new(&program, nullptr, group) < 0) program = nullptr;
    }
    ~scratch_program() {
        if (group != 0) tvg_free(group);
    }
    scratch_program(const scratch_program&) = delete;
    scratch_program& operator=(const scratch_program&) = delete;
};
