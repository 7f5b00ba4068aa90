// Internal tables of fixed records (table type 0): each table is the file "<name>.dat" of
// directory "FIL", holding the record images one after the other, each followed by a marker
// byte (the writer writes a line feed; a record whose marker is 0 is skipped by reads). No header,
// no keys: tables are filled and read back in physical order.
#pragma once

#include <cstdint>

#include "tables/drvops.h"
#include "tables/intfile.h"

struct s_opf;

// Open fixed-record tables, by server table number.
extern s_itf Tif[1024];

// Registers the driver's operations for table type 0.
void tifisf();

int op_tif(s_opf* open);
int ef_tif(int h, int a, char* name);
int pr_tif(int h, char* name, char* text);
int cd_tif(char* name, char* text, grctx* program, int first, int second, int third, int view,
           char* server_text, int option);
int er_tif(int h, char* text);
int mv_tif(int h, int a, char* from, char* to, char* text);
int rd_tif(int h, int key, int hint, int parts, int mode, unsigned char* value, int32_t* chain,
           int link, uint32_t tick, int32_t* lengths, char* trace);
int wr_tif(int h, int option);
int nr_tif(int h, uint32_t* count);
int cl_tif(int h, int code);
int cw_tif(int h, grctx* program, int root, int link);
int dw_tif(int h, int slot);
int of_tif(int h, int key, int hint, int parts, unsigned char* low, unsigned char* high,
           int mode, int link, int32_t* chain, uint32_t option, int32_t* lengths, char* trace);
