// The command-output table driver (table type 3): a table whose records are the output lines of
// a system command and whose columns are the words of each line. Opening the table runs the
// command once and spools its whole output to a private file; reads then walk that file by
// lines, forwards and backwards; closing the table deletes it.
#pragma once

#include <cstdint>

#include "store/grctx.h"
#include "tables/fsrdisp.h"
#include "tables/fsrhandle.h"

// Width of one column in the record: column k is the bytes k x SYS_COLUMN to (k + 1) x SYS_COLUMN.
inline constexpr int SYS_COLUMN = 255;
// Longest piece of an output line copied as one spool line.
inline constexpr int SYS_LINE_MAX = 512;
// Highest spool sequence number; the next one is 0 again.
inline constexpr int32_t SYS_SEQUENCE_MAX = 0x7FFFFFFE;

// One open command-output table.
struct s_sys {
    char command[FSW_TEXT];  // the table name as given at open
    int32_t slot;            // server-side table number (index in Tfs and Tsy)
    uint32_t group;          // the table's memory group, freed at close
    int spool;               // descriptor of the spool file
    s_fsr* handle;
    int32_t columns;
    int64_t start;   // offset of the record last read
    int32_t at_end;  // a read reached the end of the spool
    int64_t offset;  // where the next read starts
    int64_t size;    // bytes in the spool
    char path[1024];  // the spool's name, removed at close
    // Read-ahead window of the spool.
    int64_t window_at;
    int32_t window_fill;
    unsigned char window[2048];
};

extern s_sys* Tsy[FSR_HANDLES];

// Next spool sequence number of this process (the number the next open tries first).
extern int32_t Sys_sequence;

// Decides whether the current record of a handle passes the conditions of a context (0 the
// table's own, else the cursor's): 1 passes, 0 not, negative an error. The conditions the
// client registered (fsrtcs); tests put a double in its place.
using sys_test_fn = int (*)(s_fsr* handle, int context);
extern sys_test_fn Sys_record_test;

// Registers the driver as row 3 of the table-server driver table.
void sysisf();

// The driver operations, with the signatures the table-server decoders call.
int op_sys(s_opf* open);
int pr_sys(int handle, char* s1, char* s2);
// Read: mode's low four bits 0 first, 1 last, 2 next, 3 previous, 4 current; list gets the slot
// and 0, lengths the record length. 0, 4 (no record) or an error.
int rd_sys(int handle, int key_word, int hint_table, int parts, int mode, unsigned char* key,
           int32_t* list, int link, uint32_t tick, int32_t* lengths, char* trace);
int cl_sys(int handle, int code);
int cw_sys(int handle, grctx* program, int expression, int link);
int dw_sys(int handle, int condition);
// Cursor: only over the whole table (no key flag, key number 0 or 1); its first record.
int of_sys(int handle, int key_word, int hint_table, int parts, unsigned char* low,
           unsigned char* high, int mode, int link, int32_t* list, uint32_t option,
           int32_t* lengths, char* trace);
int syscrsel(int handle, grctx* program, int first_column, int flags, int link);
int sysdlsel(int handle, int link);
