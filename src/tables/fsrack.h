// Replies and blocks of the table-server decoders: the status byte of a result, replies built in
// one buffer and written in one write, the refusal of a request whose fields are cut or out of
// bounds, and the expression blocks that follow a frame.
#pragma once

#include <cstdint>
#include <vector>

#include "store/grctx.h"
#include "tables/fsrwire.h"

namespace fsr_reply {

// The status byte of a result. A code of 128 or more would read as a success byte: it is
// answered as error 26 (the recorded message keeps the real one).
unsigned char status_byte(int r);
// Writes the status byte of r alone.
int ack(int r);
// The status byte and the bytes of a typed result, in one write.
int ack_with(int r, const std::vector<unsigned char>& result);
void put_u16(std::vector<unsigned char>& v, uint32_t x);
void put_u32(std::vector<unsigned char>& v, uint32_t x);
// Records error `code` naming the function at the line of the table-server source: its status.
int internal(int code, int line, const char* function);
// Refuses a request whose fields are out of bounds or malformed: drops the rest of the frame and
// answers the error a field's reader kept in the reader (in.fault), else error 26.
int refuse_fields(const wire_in& in, int line, const char* function);
// Reads n raw bytes that follow the frame (null: drops them).
int read_after(void* buffer, size_t n);
// Drops the sections announced by sizes.
int drain_block(const fsw_sizes& sizes);
// Cell counts of the sections at the cell widths of the request channel's release and the
// largest section size; false when a size is not a whole number of cells.
bool block_counts(const fsw_sizes& sizes, int counts[FSW_SECTIONS], int* largest);
// Takes the sections off the channel into a new program in group. A size that is not a whole
// number of cells (a block in another release's cell form) is error 26, after the block was dropped.
int read_block(const fsw_sizes& sizes, uint32_t group, grctx** program);
// Releases a program read by read_block and frees its record: 0 or the failure.
int release_block(grctx* program);

}  // namespace fsr_reply
