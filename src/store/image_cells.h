// Cell encodings of compiled image files: one encoder (`transform...`) and one decoder (`read...`)
// per section. Nodes are big-endian, 2 bytes below release letter 'R' and 4 bytes from 'R';
// expression and instruction cells carry four values in the masked form (leading zero bytes left
// out, a presence mask saying which bytes are there).
#pragma once

#include <cstdint>

#include "store/grctx.h"

// Largest encoded cell of each section (4-byte nodes), which sizes the writers' buffers.
inline constexpr int IMG_EXP = 28;
inline constexpr int IMG_INT = 4;
inline constexpr int IMG_DCB = 17;
inline constexpr int IMG_STU = 2;
inline constexpr int IMG_IDE = 1;
inline constexpr int IMG_CLA = 8;
inline constexpr int IMG_CID = 24;
inline constexpr int IMG_INS = 28;
inline constexpr int IMG_LAB = 12;
inline constexpr int IMG_POS = 8;

// Decoder status for data that does not hold what its section announces. Not recorded: the
// image reader records error 19 with the file's name.
inline constexpr int IMG_MALFORMED = -19;

// Node width of a release letter: 2 below 'R', 4 from 'R'.
int getNodeSize(char release);

// Encoders: cells 0 to gc_cmx of the container into `out` (sized from the largest cell), cell 0
// as zeros when the container has no storage. The number of bytes written; error 26 for a
// release letter below 'N' (such images cannot be read back) or a null program or buffer; error
// 128 when a value does not fit the release's node width. transformIst writes one position per
// instruction cell 0 to the count of gr_ins, zeros where gr_ist holds none; transformEst writes
// nothing for an empty container. One trace record per cell on tvl::log::IMAGE.
int transformExp(char release, unsigned char* out, const grctx* ctx);
int transformInt(char release, unsigned char* out, const grctx* ctx);
int transformDcb(char release, unsigned char* out, const grctx* ctx);
int transformStu(char release, unsigned char* out, const grctx* ctx);
int transformIde(char release, unsigned char* out, const grctx* ctx);
int transformClass(char release, unsigned char* out, const grctx* ctx);
int transformCid(char release, unsigned char* out, const grctx* ctx);
int transformIns(char release, unsigned char* out, const grctx* ctx);
int transformLabels(char release, unsigned char* out, const grctx* ctx);
int transformIst(char release, unsigned char* out, const grctx* ctx);
int transformEst(char release, unsigned char* out, const grctx* ctx);

// Decoders: `count` cells from the `size` bytes of `data` into the container, which is first set
// up with exactly those cells. 0; a negative count as it is; error 26 for a null program or data;
// IMG_MALFORMED when the count is 0, the data is shorter or longer than the cells, a mask names
// bytes that are not there or a decimal does not decode; minus the memory error. The count is
// checked against the size before anything is allocated. readIdentifiers also rebuilds the name
// index gr_idx (its count equal to the pool's).
int readExp(grctx* ctx, const unsigned char* data, int size, int count, char release);
int readIntegers(grctx* ctx, const unsigned char* data, int size, int count, char release);
int readDcb(grctx* ctx, const unsigned char* data, int size, int count, char release);
int readStu(grctx* ctx, const unsigned char* data, int size, int count, char release);
int readIdentifiers(grctx* ctx, const unsigned char* data, int size, int count, char release);
int readClasses(grctx* ctx, const unsigned char* data, int size, int count, char release);
int readClassesIdentifiers(grctx* ctx, const unsigned char* data, int size, int count,
                           char release);
int readIns(grctx* ctx, const unsigned char* data, int size, int count, char release);
int readLabels(grctx* ctx, const unsigned char* data, int size, int count, char release);
int readIst(grctx* ctx, const unsigned char* data, int size, int count, char release);
