// Internal tables of compact records (table type 1): the file "<name>.dat" of directory "FIL"
// starts with the u32 number of records written, then holds each record as u32 L, L bytes of
// compact field data (tables/tivform.h) and a marker byte (the writer writes a line feed; a
// record whose marker is 0 is skipped by reads). The same sequential use as the fixed-record
// tables.
#pragma once

#include <cstdint>

#include "tables/drvops.h"
#include "tables/intfile.h"

struct s_opf;

// Open compact tables, by server table number.
extern s_itf Tiv[1024];

// Registers the driver's operations for table type 1.
void tivisf();

int op_tiv(s_opf* open);
int ef_tiv(int h, int a, char* name);
int pr_tiv(int h, char* name, char* text);
int cd_tiv(char* name, char* text, grctx* program, int first, int second, int third, int view,
           char* server_text, int option);
int er_tiv(int h, char* text);
int mv_tiv(int h, int a, char* from, char* to, char* text);
int rd_tiv(int h, int key, int hint, int parts, int mode, unsigned char* value, int32_t* chain,
           int link, uint32_t tick, int32_t* lengths, char* trace);
int wr_tiv(int h, int option);
int nr_tiv(int h, uint32_t* count);
int cl_tiv(int h, int code);
int cw_tiv(int h, grctx* program, int root, int link);
int dw_tiv(int h, int slot);
int of_tiv(int h, int key, int hint, int parts, unsigned char* low, unsigned char* high,
           int mode, int link, int32_t* chain, uint32_t option, int32_t* lengths, char* trace);
