// Files of the internal tables: each table is the file "<name>.dat" in the directory "FIL" of an
// application folder of this machine. Creating, erasing and renaming act in the current folder;
// opening and the permission search the folder list. Every path is judged by the sandbox before
// it is used, as the file operations of this process do, and a table name must be a plain name
// (no folder, directory, host, volume or suffix of its own).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tables/drvops.h"
#include "tables/fsrdisp.h"

// Access bits of an open table.
inline constexpr int ITF_READ = 8;
inline constexpr int ITF_WRITE = 4;

struct s_chf;

// The designation of the table file name.suffix: 0, or error 27 for a name that is neither a
// plain name nor "@FOLDER.FIL/NAME" of a folder of the folder list (the name a description gives
// its table), error 26 for a folder on another host, or the resolution's error. in_current: the
// current folder, else the folder search (a folder in the name is that folder).
int itf_designation(const char* name, const char* suffix, bool in_current, s_chf* chf);
// Opens the table file with the access bits (ITF_READ, ITF_WRITE), appending when it may write:
// 0 with *fd, or the mapped system error with the path.
int itf_open(const char* name, int access, int* fd);
// Creates the table file with mode 0666, emptied, holding the header bytes: 0 or the error.
int itf_create(const char* name, const unsigned char* header, size_t length);
// Deletes the table file: 0 or the error.
int itf_erase(const char* name);
// Renames from.suffix to to.suffix in the current folder: 0 or the error.
int itf_rename(const char* from, const char* to, const char* suffix);
// Access rights of the table file (1 execute + 2 write + 4 read; 0 when missing), or the error.
int itf_perm(const char* name);
// The access bits of an open: the request's mode, or when it is 0 the file's rights doubled and
// masked with 0xC.
int itf_access(int mode, const char* name);
// open(2) flags of access bits: both read-write, read only read-only, else write-only.
int itf_flags(int access);

// Reads up to n bytes at an offset, again after an interruption: the bytes read (fewer at the
// end of the file), or -1 with errno.
ssize_t itf_pread(int fd, void* buffer, size_t n, off_t offset);
// Appends n bytes at the end of the file, as the file is at the write (another process may have
// written since the last one), through a descriptor opened by itf_open for writing: one system
// call. A short or failed write cuts the file back to where the bytes began, so earlier records
// stay whole and the failure is this call's. 0, or -1 with errno.
int itf_append(int fd, const void* buffer, size_t n);
// Writes n bytes at an offset: 0, or -1 with errno.
int itf_pwrite(int fd, const void* buffer, size_t n, off_t offset);
// itf_pwrite through a descriptor that itf_open made appending; it no longer appends after.
int itf_overwrite(int fd, const void* buffer, size_t n, off_t offset);
// The mapped system error of errno value e with a text.
int itf_system_error(int e, const char* text);

// ---- open tables

struct s_fsr;

// One open internal table, per server table number.
struct s_itf {
    char name[256];
    s_fsr* handle;         // the server table handle: record buffer, key cursors; null when free
    int table;             // server table number
    uint32_t group;        // memory group of the table, owning the handle and the buffers
    int mode;              // access bits
    int fd;                // the table file
    uint32_t size;         // record size
    uint64_t offset;       // where the next read starts
    uint8_t counter;       // records read since the first (8 bits)
    unsigned char* transfer;  // room for one record in file form (fixed records)
    // Compact records: the record count of the header, the table's fields and the bytes a first
    // read of a record takes.
    uint32_t count;
    int columns;
    const fsw_column* column;
    uint32_t room;
};

// Largest record size an open accepts.
inline constexpr uint32_t ITF_RECORD_MAX = 1u << 24;

// Steps of an open, named by a failure.
enum itf_step { ITF_HANDLE, ITF_PERMISSION, ITF_OPEN, ITF_BUFFER };

// Opens a table into entries[number]: the handle and its number in the request's group, the
// access bits, the file (read-write when read_too, whatever the access), the record buffer
// "Buffer principale de table" of the record size (extents allowed or not) and, when transfer is
// not 0, a transfer buffer of that many bytes. Returns the number, or the error with *failed the
// step; an occupied entry is error 26 naming function. On failure the handle is withdrawn and the
// group left to the caller, who frees it.
int itf_open_table(const s_opf* open, s_itf* entries, bool extents, bool read_too,
                   size_t transfer, const char* function, itf_step* failed);
// The entry of an open table, or null with error 20 "source:line.function".
s_itf* itf_entry(s_itf* entries, int h, const char* source, int line, const char* function);
// Starts a read: mode 0 (first) goes back to the first record at offset first and restarts the
// record counter, mode 2 (next) goes on; any other mode is error 4 naming function. 0 or the
// error.
int itf_read_start(s_itf* e, int mode, uint64_t first, const char* function);
// A record read: counts it and tests it against the conditions registered under number; 0 when
// it passes (the table alone in the chain, with the record size), 1 when it does not, or the
// error.
int itf_found(s_itf* e, int number, int32_t* chain, int32_t* lengths);

// The operations of an internal driver, registered in the row of its table type.
struct itf_driver {
    fsr_h_op op;
    fsr_h_ef ef;
    fsr_h_pr pr;
    fsr_h_cd cd;
    fsr_h_er er;
    fsr_h_mv mv;
    fsr_h_rd rd;
    fsr_h_wr wr;
    fsr_h_nr nr;
    fsr_h_cl cl;
    fsr_h_cw cw;
    fsr_h_dw dw;
    fsr_h_of of;
};
void itf_register(int type, const itf_driver& driver);
// The column selection of a list over a table (link context 0 only), shared by the internal
// drivers: a record read then carries the selected columns as its sub-record.
int itf_crsel(int handle, grctx* program, int first_column, int unused, int link);
int itf_dlsel(int handle, int link);

// The key of a cursor on a table without keys: error 21 "source:265.function" for a key other
// than 0, the same at line 269 for a key level (part count) of 2 or more; else 0.
int itf_cursor_key(int key, int parts, const char* source, const char* function);
// Sets the handle's cursor over the record-number key with the bounds (null: empty): 0 or the
// error.
int itf_cursor(s_itf* e, unsigned char* low, unsigned char* high);
// Reads a record of a table (0 passing the conditions under number, 4 at the end, or the error).
using itf_reader = int (*)(s_itf& e, int mode, int number, int32_t* chain, int32_t* lengths,
                           const char* function);
// A cursor over table h of entries (key and parts as itf_cursor_key judges them, bounds as
// itf_cursor takes them): rewinds to the record at offset first and reads with mode, testing the
// conditions of link; an end status 5 is answered as 4.
int itf_open_cursor(s_itf* entries, int h, int key, int parts, unsigned char* low,
                    unsigned char* high, int mode, int link, int32_t* chain, int32_t* lengths,
                    uint64_t first, itf_reader read, const char* source, const char* function);
// Registers a condition under number for a non-zero root (slot + 1), else releases the program:
// -20 for a table number without a table.
int itf_condition(s_itf* entries, int h, grctx* program, int root, int number,
                  const char* source, int line, const char* function);
// Drops a condition slot: 0, or -20 for a table number without a table.
int itf_drop_condition(s_itf* entries, int h, int slot, const char* source, int line,
                       const char* function);
// Closes the file, frees the record buffer, withdraws the handle and clears the entry, leaving
// the group: the close status (the mapped system error with the name).
int itf_withdraw(s_itf* entry);
// itf_withdraw, then frees the table's group.
int itf_close_table(s_itf* entry);
