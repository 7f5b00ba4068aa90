// Variable-backed tables (table type 6): a program's array variables read as a table, each
// argument of an argument list a column, each index of the arguments' last range a row. The
// server runs in the engine process: the open request names the argument list by its address,
// and only an address this process registered as a live argument list is accepted.
//
// The record class "L" of an open table describes one row: a column of one range is a field of
// one value, a column of two ranges an array field of the first range's size. A row read copies
// the arguments' elements of that row into the record buffer, so conditions and keys evaluated
// on the record see the variables as they are at the time of the read; key orders are fixed
// when the key is made.
#pragma once

#include <cstdint>

#include "tables/drvops.h"
#include "tables/fsrdisp.h"

struct param;
struct varan;
struct s_fsr;
struct grctx;
struct s_exp;

inline constexpr int VTB_TABLES = 1024;
inline constexpr int VTB_KEYS = 21;      // key 0 (the rows' own order) to 20
inline constexpr int VTB_SORT_VARS = 16;
inline constexpr int VTB_CELL_CODES = 387;
// The last-range size that marks an argument declared without bound.
inline constexpr int VTB_UNBOUNDED = 32767;

// One open variable-backed table, per server table number.
struct s_vtb {
    int32_t table;
    char abbreviation[9];
    uint32_t group;
    int32_t record_class;
    s_fsr* handle;  // null: the entry is free
    param* params;
    int32_t column_count;
    int32_t last_row;
    int32_t unbounded;
    int32_t positions[2];   // plain reads, cursor; -1 none
    int32_t position_key[2];  // the key each position runs along
    int32_t key_orders[VTB_KEYS];  // the key whose row order a key uses, -1 none
    int32_t* orders[VTB_KEYS];     // rows in key order, then the same rows reversed
    varan** columns;               // the record class's variable of each argument
    int32_t record_length;
};

extern s_vtb VTBTable[VTB_TABLES];

// Sort state of a key build.
extern int Sortvar[VTB_SORT_VARS];  // column of each sort variable
extern int Sortcol[VTB_SORT_VARS];  // element of the first range for two-range columns
extern int Sortdsc[VTB_SORT_VARS];  // 1 descending
extern int Sortnb;                  // sort variables in use

// Resolves a key part's cell into sort variable `n`: 0 or the error.
using vtb_resolver = int (*)(const s_vtb& table, const s_exp* cell, int n);
extern vtb_resolver Kvtbf[VTB_CELL_CODES];

// The live argument lists of this process. An argument list is registered when the table entry
// that names it is built and withdrawn when that entry is freed; the open accepts no other
// address.
void vtb_register_params(const param* list);
void vtb_forget_params(const param* list);
bool vtb_params_live(const param* list);
// The open name of a list: its address in the 11-character form of ltostr64.
int vtb_open_name(const param* list, char* out, int size);
// The list an open name designates: 0 with *list, or the conversion's error, or error 26
// "vtbopen" for an address this process did not register.
int vtb_params_of_name(const char* name, param** list);

// Installs the key-part resolvers (the field reference only).
void vtbinikey();
// Registers the driver's operations for table type 6 (after vtbinikey).
void vtbisf();

// Fills class cls with one variable per argument (name, type and length of the argument's
// variable) and writes each argument's class variable into columns (count entries, or null).
// More than two index ranges: error 55 with the name; a variable not found afterwards: error 6.
int cnvclass(int cls, param* list, varan** columns);
// The highest row index of the arguments, -1 when unbounded; arguments whose last ranges
// differ: error 55 "%s(%i)" (name and last index of the differing argument); more than two
// ranges: error 55 with the name.
int gtmx(param* list);
// Address of element index of a class variable in a record image; an index outside the
// variable: error 8 "%s(%i)".
unsigned char* gtvaddr(varan* var, int index, unsigned char* record);
// Compares rows a and b of a table over the sort variables: negative, 0 or positive; a failed
// comparison leaves its error in *status.
int cmpordby(const s_vtb& table, int a, int b, int* status);
// Copies row r of the arguments into the record buffer: 0 or the error.
int rdvtb(s_vtb& table, int row);

int vtbopen(s_opf* open);
int vtbread(int h, int key_word, int hint, int parts, int mode, unsigned char* value,
            int32_t* chain, int link, uint32_t tick, int32_t* lengths, char* trace);
int vtbclose(int h, int code);
int vtbcrkey(int h, grctx* program, unsigned char* numbers, int n, int link,
             unsigned char* entries);
int vtbcrwhe(int h, grctx* program, int root, int number);
int vtbdlkey(int h, int number);
int vtbdlwhe(int h, int slot);
int vtbopfor(int h, int key_word, int hint, int parts, unsigned char* low, unsigned char* high,
             int mode, int link, int32_t* chain, uint32_t option, int32_t* lengths, char* trace);
int vtbcrsel(int h, grctx* program, int first_column, int flags, int link);
int vtbdlsel(int h, int link);
