// Cell encodings of compiled programs sent over a channel, release letter 'S'.
//
// Readers load the containers a client sends after a request: one fixed-size cell after the
// other, every field big-endian. Writers produce the containers of a compiled-program
// acknowledgement: every node 4 bytes, and expression and instruction cells in the masked form
// written at full width (all sixteen presence bits set), so that each cell has a fixed size.
// Both sides cover cells 0 to gc_cmx of a container.
#pragma once

#include <cstdint>

#include "store/grctx.h"

// Bytes per cell read, release 'S'.
inline constexpr int RD_EXP = 24;
inline constexpr int RD_INT = 4;
inline constexpr int RD_DCB = 20;
inline constexpr int RD_STU = 2;
inline constexpr int RD_IDE = 1;
inline constexpr int RD_CLA = 8;
inline constexpr int RD_CID = 24;
inline constexpr int RD_I64 = 8;

// Bytes per cell written, release 'S'.
inline constexpr int WR_EXP = 28;
inline constexpr int WR_INT = 4;
inline constexpr int WR_DCB = 17;
inline constexpr int WR_STU = 2;
inline constexpr int WR_IDE = 1;
inline constexpr int WR_CLA = 8;
inline constexpr int WR_CID = 24;
inline constexpr int WR_INS = 28;
inline constexpr int WR_LAB = 12;
inline constexpr int WR_IST = 8;
inline constexpr int WR_EST = 8;

// The release letter of a peer from its protocol version: 'N' below 14, else 'S'.
char getRemoteTvlRelease(int protocol_version);

// Sets the container up with exactly n cells (capacity n, cells 0 to n - 1 counted) in its group;
// n = 0 leaves it empty. 0 or minus the memory error.
int cl_alloc(s_gcl* c, int n);

// Readers: load `count` cells from `data` into the program's container (cells 0 to count - 1).
// 0, a negative count as it is, error 26 for a null program or data, an unknown release or a
// malformed cell, or minus the memory error.
int readExp(grctx* ctx, const unsigned char* data, int count, char release);
int readIntegers(grctx* ctx, const unsigned char* data, int count, char release);
int readDcb(grctx* ctx, const unsigned char* data, int count, char release);
int readStu(grctx* ctx, const unsigned char* data, int count, char release);
// Also rebuilds the name index gr_idx.
int readIdentifiers(grctx* ctx, const unsigned char* data, int count, char release);
int readClasses(grctx* ctx, const unsigned char* data, int count, char release);
int readClassesIdentifiers(grctx* ctx, const unsigned char* data, int count, char release);
int readDatetimes(grctx* ctx, const unsigned char* data, int count, char release);

// Writers: the container's cells 0 to gc_cmx into `buffer`, which holds (gc_cmx + 1) times the
// cell size above; an empty container writes nothing. Bytes written, or error 26 for a null
// program or buffer or an unknown release.
int transformExp(char release, unsigned char* buffer, const grctx* ctx);
int transformInt(char release, unsigned char* buffer, const grctx* ctx);
int transformDcb(char release, unsigned char* buffer, const grctx* ctx);
int transformStu(char release, unsigned char* buffer, const grctx* ctx);
int transformIde(char release, unsigned char* buffer, const grctx* ctx);
int transformClass(char release, unsigned char* buffer, const grctx* ctx);
int transformCid(char release, unsigned char* buffer, const grctx* ctx);
int transformIns(char release, unsigned char* buffer, const grctx* ctx);
int transformLabels(char release, unsigned char* buffer, const grctx* ctx);
int transformIst(char release, unsigned char* buffer, const grctx* ctx);
int transformEst(char release, unsigned char* buffer, const grctx* ctx);
