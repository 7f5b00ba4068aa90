// Shared pieces of the table-server client: the checks every operation starts with and the
// writing of one request body.
#pragma once

#include <cstdint>

#include "comm/wire.h"
#include "tables/fildesc.h"

namespace tblcli {

// Room for the largest request body the client builds (a cursor with two key values).
inline constexpr int BODY_MAX = 1400;

// Records error `code` with the detail "src/tblcli:<line>.<function>".
int fault(int code, int line, const char* function);
// The descriptor of a live slot, else error 20 naming the function.
int live(int slot, const char* function, s_cdf** descriptor);
// Server table number of a slot: the low 10 bits of its Vfilenume entry.
int table_number(int slot);
// A view: the descriptor's flags hold 0x20 or 0x40.
bool is_view(const s_cdf* descriptor);
// Protocol version of the descriptor's server channel.
int version(const s_cdf* descriptor);

// A request body under construction: table type, request code, then the fields.
struct body {
    unsigned char bytes[BODY_MAX];
    wire_out out;
    body(int type, int code);
    int length() const;
};

// Sends the body as a request frame with header code `header` on the descriptor's channel and
// reads its status with gt_fst (a refused field is error 26 naming the function, nothing sent).
int ask(const s_cdf* descriptor, int header, body& request, bool fits, const char* function);

// A u32 word of a reply.
int read_u32(int channel, uint32_t* value);
// The key check of a read or cursor: 0, or 1 to key_count naming a key (else error 21).
int check_key(const s_cdf* descriptor, int key, const char* function);
// The records of a read or cursor reply on a slot: the table's own, then one per joined slot of
// a link, as whole records or, with `sub`, as sub-records spread into the record buffers.
int receive_records(const s_cdf* descriptor, int slot, bool sub);

}  // namespace tblcli
