// For loops over the records of a table. A table loop walks the records of an open table in the
// order of one of its keys, from a start key value up to an end key value; each record is read
// into the loop's own copy of the record buffers (so that the body may read the same table) and
// copied into the table's normal buffers for the body. A loop nested in a loop on the same table
// and key with a deeper key level walks only the records sharing the parent's key prefix, on the
// parent's cursor and copies. Each loop owns a For frame (kind 3) and a table-For frame.
#pragma once

#include <cstdint>

#include "store/grctx.h"
#include "tables/fildesc.h"
#include "tables/keyval.h"

inline constexpr int FOR3_BUFFERS = 256;
inline constexpr uint8_t FOR3_RECHECK = 1;  // a nested loop moved the table's current record
inline constexpr uint8_t FOR3_ENDED = 2;    // the table has no more records for this loop

struct s_for3 {
    uint16_t table;         // open-table slot
    uint32_t group;         // "fordup": the loop's record copies; 0 for a nested loop
    int16_t key;
    int16_t hint_key;       // the hint passed to the reads, and its table (0: none)
    int16_t hint_table;
    int16_t level;          // key parts that bound the loop (0: the whole key)
    int key_length;         // bytes of the first `level` parts
    int read_flags;
    int parent_level;       // a loop nested in one on the same table and key: the parent's level
    int selection;          // where-clause selection of the loop (0: none)
    int status;             // the status of the read that gave the current record
    unsigned char current[KEY_VALUE_MAX];
    unsigned char start[KEY_VALUE_MAX];
    unsigned char end[KEY_VALUE_MAX];
    unsigned char prefix[KEY_VALUE_MAX];  // nested: the parent's current key, over parent_level
    int buffer_count;
    int32_t lengths[FOR3_BUFFERS];
    uint64_t copies[FOR3_BUFFERS];
    uint64_t normals[FOR3_BUFFERS];
    uint16_t tables[CDF_LINKED + 2];  // the tables whose records the loop saves, 0-terminated
    uint8_t flags;
};

// For (table forms 3 to 6, with or without the bit 8) and its Next: the body, the exit, or minus
// the error.
int for3_i(grctx* program, int node);
int next3_i(grctx* program, int node);
// Ends the innermost table loop (breaking: a Break leaves it); error 32 when there is none.
int fin_f3(int breaking);
// Ends table loops until the stack holds `depth` frames: the depth, or error 32 naming For when
// it already holds fewer.
int dep_f3(int depth);
// Pushes a copy of the frame; gives the frame `depth` places below the top (depth + 1, or 0 when
// none); the number of frames.
int st_for3(const s_for3* frame);
int gt_for3(s_for3** frame, int depth);
int gt_f3top();
// The loop's record copies: allocated (one per table of the loop) and released with the loop's
// group and selection.
int fordup(s_for3* frame);
int forclo(s_for3* frame);
// Copies the loop's copies into the tables' normal record buffers.
int fcldup(s_for3* frame);
// Points the tables' class records and record buffers at the loop's copies.
int clastf(s_for3* frame);
