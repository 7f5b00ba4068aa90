// Compiled image files: a text header naming the file's type and format release, then eleven
// sections holding a compiled program's containers. The header is shared by other files of the
// platform (sources, table descriptions), which read it through get_header.
//
// Header: "#<Tvl", type letter, release letter, ">@(#)", the version text ("%I% " or four dotted
// numbers and a space), the source head and a line end; for type 's' a 16-byte digest; for a
// lower-case type letter a trailer: a short text (4 bytes below release 'O', 8 from 'O'), the
// format level (u16) and the entry node (i16), big-endian.
//
// Section: size and count (u16 below release 'R', u32 from 'R'), then the cells 0 to count - 1.
#pragma once

#include <cstdint>

#include "store/grctx.h"

struct s_chf;

inline constexpr int IMAGE_LEVEL = 11;   // format level written by this system
inline constexpr int IMAGE_HEAD_MAX = 239;  // longest source head a save writes

struct tvl_header {
    int16_t version[4];  // version[0] -1: no version
    int16_t level;       // 11 for images; 1 for headers without trailer
    int32_t entry;
    char type;           // '?' for a file without header
    char release;
    char text[9];        // "xxx" marks an untrusted program
    char head[256];
    unsigned char md5[16];
};

// Decoder of one section: (program, data, size, count, release).
using image_decoder = int (*)(grctx*, const unsigned char*, int, int, char);
// Encoder of one section: (release, buffer, program) -> bytes written.
using image_encoder = int (*)(char, unsigned char*, const grctx*);
// Recompiles a source from its folder and name; 0 or minus an error code.
using image_recompile = int (*)(const char* folder, const char* name);

int write_header(int handle, const tvl_header* header);
// Header lines read (0: the file has no header, its first byte is pushed back; 1; 2 for a 'V'
// header with a second line), or minus an error code (19 with the file's name for a file that
// is empty, does not start "<Tvl..>" or is cut in its digest or trailer).
int get_header(int handle, tvl_header* header);

// Writes size and count in the release's width, then the data when count is not 0. The count,
// or error 128 (a section over 65535 bytes below release 'R') or 85 (over 65535 cells), checked
// in that order.
int write_section(int handle, const void* data, int size, int count, char release);
// Reads size and count, then the data into *buffer (allocated in `group`, or resized); the
// buffer grows only as the data arrives, so a size past the end of the file never sizes an
// allocation. The count, or error 19 with the file's name for a count of 0 or data shorter than
// its size, 31 when the buffer cannot grow.
int read_section(int handle, unsigned char** buffer, int* size, uint32_t group, char release);
// read_section in the program's group, then the decoder; a malformed section is error 19.
int readCells(int handle, unsigned char** buffer, int* size, image_decoder decode, grctx* ctx,
              char release);
// Encodes cells 0 to last (buffer of (last + 1) x (largest + 1) bytes in the default group) and
// writes them as one section of count last + 1.
int writeCells(int handle, const grctx* ctx, char release, int largest, uint32_t last,
               image_encoder encode);

// Sections 1 to 7 (expressions, integers, decimals, string units, names, classes, class
// identifiers).
int writeCalculator(int handle, const grctx* ctx, char release);
int readCalculator(grctx* ctx, int handle, unsigned char** buffer, int* size, char release);

// Every section in order; sections 8 to 11 only when the level is above 7.
int Grammar_write(int handle, const grctx* ctx, int level, char release);
// Writes the program as an image file (exclusive lock). A release letter below 'N' (error 26) or
// an entry node outside 16 bits (error 128) is refused before the file is opened.
int Grammar_save(const s_chf* chf, const grctx* ctx, char type, char release, const char* head,
                 const unsigned char* md5, const char* text, bool untrusted);
// Reads an image into a program made by Grammar_new (shared lock). A failed load leaves the
// program partly filled; the caller frees it.
int Grammar_load(grctx* ctx, const s_chf* chf, int lowest_level, char expected_type,
                 image_recompile recompile, int check);
