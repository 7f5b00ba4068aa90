// Bulky objects between an engine-side client and a table server, next to ordinary requests:
// instance buffers (after a request, or after the status byte of an acknowledgement) and the
// containers of a compiled program (after a request).
//
// An instance buffer travels in the extent form (u16 block count k, k u32 lengths, the blocks:
// the main data shortened by a trailing count, then the extents in order, an absent one as a
// 1-byte block) or, for a buffer with the no-extent flag on a channel of protocol version 8 or
// more (or without record), in the raw form: the main data alone.
#pragma once

#include <cstdint>

struct grctx;

// Most blocks of an instance buffer on the link (a block table of at most 1,502 bytes).
inline constexpr int CBU_LINK_BLOCKS = 374;
// Largest extent block a reader accepts; a peer announcing more is refused and drained.
inline constexpr uint32_t CBU_LINK_EXTENT_MAX = 64u << 20;

// Client: the request frame, then the buffer; then the channel's after-send hook.
int send_cbu(int ids, int code, const void* body, int length, int trailing, uint64_t id);
// Server: reads a buffer sent after the request into the instance buffer.
int read_cbu(int ids, uint64_t id);
// Server: writes the buffer on the acknowledgement output.
int ack_cbu(int ids, uint64_t id, int trailing);
// Client: reads a buffer from the acknowledgement input (requests waiting are sent first); in
// the raw form `length` bytes, or the buffer's main length when 0.
int recv_cbu(int ids, uint64_t id, int length);
// 1 when the raw form applies, else 0.
int protocolCbuNoExtent(int ids, uint64_t id);

// Containers of a compiled program the channel's peer takes: 7 below protocol version 7, else 8.
int nb_containers_gr(int ids);

// The release letter of the compiled cells on the channel, the same on both sides: the peer's
// release by the channel's protocol version ('N' below 14, 'S' from 14). A channel without record
// counts as version 8 for the container count, but its peer is taken to be of the current
// release; so is a memory channel, whose two ends are this program.
char link_release(int ids);

// Fills the 16-byte size table (u16 big-endian per container: (cells + 1) x cell bytes, 0 when
// empty; the entries past the counted containers untouched) and the largest container size
// (an empty container counting one cell). Error 26 when a container does not fit 16 bits: the
// transfer is refused and nothing is sent.
int getGrammarSize(const grctx* ctx, unsigned char table[16], int* largest, int ids);
// Writes every counted container whose size in the table is not 0, through a work buffer of the
// largest size.
int sendGrammarElements(int ids, const unsigned char table[16], const grctx* ctx,
                        unsigned char* work);
