// System variables: the built-in variables of class "S", each named by the bytes 0x02 and its
// keyword code and bound to an engine global, an accessor, or both. The class has no value
// buffer of its own: it reads through instance buffer 1, whose base never moves, so a bound
// variable records the distance from that base to its global.
//
// Accessors follow the variable convention (comm/classes.h): value and mode given write, only
// the value reads, neither resets. Where they take an index, more than one index, a negative
// one or one not below the element count is error 8 with the name; no index means 0.
#pragma once

#include <cstdint>
#include <span>

#include "store/grctx.h"
#include "values/varan.h"

struct res_u;

// Globals bound to the variables created with the class.
extern int16_t Vmenchoix;            // choice of the last menu statement
extern int16_t Vstatus;              // status of the last input or selection statement
extern char Vtitre[256];             // menu title
extern uint8_t Vfstat;               // status of the last table operation
extern int32_t Vindcum;              // iteration index of the summation function
extern char Vtvfsep[2];              // field separator
extern char Vadrsep[3];              // record separator
extern int32_t Vdelcount, Vupdcount, Vsqlcount;  // records of the last delete, update, SQL
extern char Visomess[256];
extern int32_t Vmaxvstr, Vtvlmaxcol;
extern int16_t Vtvlkeepfocusinblock;
// Globals bound to the variables of the engine's start-up (initTovrelSysVar).
extern char Vtvltct[255], Vtvltlk[255], VTrigger_p[255], VTrigger_l[256], VTrigger_t[3];
extern char Vtvltms[255];
extern int Vcbuextsiz;  // smallest payload of the extents long texts overflow into ("extsize")
extern int32_t Vtvlmua, V1stweekday;
extern char16_t Vpassword[256];
extern char Vtvlctx[256], Vpeeradr[256];
extern unsigned char Vdatesyst[4];
extern char Vtvlovs[256], Vtvlovf[256], Vbaseurl[256], Vcollbaseurl[256];
// Storage of the environment text (a Clbfile of length class 1) that tvlenvsys shows.
extern unsigned char* Vtvlenvsys;
// Hook script names: entry 1 the normal, entry 2 the unexpected end-of-session script.
extern char Hgpprg[3][255];
// Current-field stack: cells of {int read-only flag, value record pointer}; its count is the depth.
extern s_gcl Vzc_cl;

// The name of the system variable of keyword code `code` (3 bytes with the terminator).
void sysvar_name(int code, char out[3]);
// The descriptor of a system variable, or null.
varan* sysvar(int code);

// Creates a system variable in the system class over `address` (one dimension, lowest index 0).
int st_sys(int code, void* address, unsigned type, int length, int count, var_accessor accessor);

// One row of a table of system variables: the arguments of `st_sys`.
struct sysvar_row {
    int code;
    void* address;
    unsigned type;
    int length;
    int count;
    var_accessor accessor;
};

// Creates the table's variables in order; the first failure ends it with its status.
int st_sys_table(std::span<const sysvar_row> rows);
// Records the class as the system class, binds it to instance buffer 1 and creates the
// variables made with it; error 26 "ini_varsys" when the class already has a value buffer.
int ini_varsys(int cls);
// Start values: menu choice, title, status, table status and summation index 0, an empty
// current-field stack, no field separator and a line feed as record separator.
int raz_varsys();

// Pushes a value (kept by address, not copied) onto the current-field stack, or pops one when
// value is null; `zc` takes the type of the new top.
int accessZoncour(res_u* value, int read_only);

// Accessors.
int io_short(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_long(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_rds(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_rdl(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
// Reads through `read`; writes and resets (or no read function) give error 62 with the name.
int io_rd_short_or_long(varan* v, int16_t* ind, int n, res_u* value, res_u* mode,
                        var_accessor read);
// Record fields. Packed decimal (308) fields read and write their stored value; a reset makes an
// element, or every element of a one-dimension field, a packed zero (last byte 0x0C); error 6
// with the name for a missing element, 26 "io_ibm" for a whole reset over more dimensions.
int io_ibm(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
// Update-tick fields: read the stored value, accept and ignore writes, a reset zeroes.
int io_updtick_f(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_rdc(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_castu(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int o_smd(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_cpw(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_cus(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_zc(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
// UTF-16 texts over char16_t storage of the declared length: io_stuc turns a non-text value
// into text first; io_vusr sends the user names again after a write; io_rdstu is read-only.
int io_stuc(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_vusr(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_rdstu(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
// Read-only Clbfile stored over outside storage.
int io_rdclb(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
// Element 0 the folder of screens, 1 of menus.
int io_rob(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
// The three hook-script names of Hgpprg: exactly one index 0 to 2.
int io_hgp(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);

// Read through `getter` (the bound 32-bit integer when null); a write (Integer only) and a reset
// (0) call `setter`, whose positive result counts as 0. Traces "io_GetSet return:%d".
using sysvar_setter = int (*)(int value);
using sysvar_getter = int (*)();
int io_GetSet(varan* v, int16_t* ind, int n, res_u* value, res_u* mode, sysvar_setter setter,
              sysvar_getter getter);
// Memory limits of the standard and the instance memory managers, in bytes both ways (rounded up
// to whole KiB); a limit the managers' 32 bits cannot hold, or below the current one, is error 50.
int io_maxmem(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
int io_maxheap(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
// The highest file handle number.
int io_tvlmso(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
