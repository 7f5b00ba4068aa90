// Cell forms of compiled programs on the table-server link. Both ends are in this system.
//
// Client to server (request direction): each cell's fields in order, big-endian; nodes are 4
// bytes for release 'S' and 2 bytes, zero-padded to the same cell widths where the table says so,
// for release 'N'; decimals in 20 bytes (exponent, sign, digit count, sixteen base-100 digits).
// The server reads release 'S' only.
//
// Server to client (reply direction, release 'S'): every node 4 bytes, expression and
// instruction cells in the masked form written at full width (all sixteen presence bits set),
// decimals in the 17-byte packed form, so that each cell has a fixed size.
//
// These are not the encodings of image files (store/image_cells.h), which share their names:
// they live in the namespace link_cells. Both sides cover cells 0 to gc_cmx of a container.
#pragma once

#include <cstdint>

#include "store/grctx.h"

// The release letter of a peer from its protocol version: 'N' below 14, else 'S'.
char getRemoteTvlRelease(int protocol_version);

// Sets the container up with exactly n cells (capacity n, cells 0 to n - 1 counted) in its group;
// n = 0 leaves it empty. 0 or minus the memory error.
int cl_alloc(s_gcl* c, int n);

namespace link_cells {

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

// Readers: load `count` cells from `data` into the program's container (cells 0 to count - 1),
// in the layout of release 'S' or 'N' (cell sizes request_cell_size, the nodes of expressions,
// classes and class identifiers 2 bytes with 'N').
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
// cell size; an empty container writes nothing. Bytes written, or error 26 for a null program or
// buffer, a release they do not write, or (release 'N') a value outside 16 bits.
//
// Reply direction only, release 'S', sizes WR_*:
int transformExp(char release, unsigned char* buffer, const grctx* ctx);
int transformDcb(char release, unsigned char* buffer, const grctx* ctx);
int transformIns(char release, unsigned char* buffer, const grctx* ctx);
int transformLabels(char release, unsigned char* buffer, const grctx* ctx);
int transformIst(char release, unsigned char* buffer, const grctx* ctx);
int transformEst(char release, unsigned char* buffer, const grctx* ctx);

// Both directions, release 'N' or 'S' (sizes request_cell_size): integers, string units, names
// and 64-bit values have one layout; classes and class identifiers take 2-byte nodes with 'N'
// (class identifiers zero-padded to 24 bytes).
int transformInt(char release, unsigned char* buffer, const grctx* ctx);
int transformStu(char release, unsigned char* buffer, const grctx* ctx);
int transformIde(char release, unsigned char* buffer, const grctx* ctx);
int transformClass(char release, unsigned char* buffer, const grctx* ctx);
int transformCid(char release, unsigned char* buffer, const grctx* ctx);
int transformDtm(char release, unsigned char* buffer, const grctx* ctx);

// The containers of a request-direction transfer, in wire order.
enum link_container { L_EXP, L_INT, L_DCB, L_STU, L_IDE, L_CLA, L_CID, L_I64, L_COUNT };

// Bytes per cell of a request-direction container for a release letter.
int request_cell_size(int container, char release);

namespace request {
// Request direction, release 'N' or 'S': expressions as six fields (12 or 24 bytes) and
// decimals in the 20-byte form.
int transformExp(char release, unsigned char* buffer, const grctx* ctx);
int transformDcb(char release, unsigned char* buffer, const grctx* ctx);
}  // namespace request

}  // namespace link_cells
