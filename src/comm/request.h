// Request and acknowledgement frames. A client writes a request frame (header with the operation
// code and the body length, then the body) and possibly raw blocks after it on the channel's
// request output; the server reads the frame, decodes the body and answers on its
// acknowledgement output with a status byte and typed results. All wire integers are big-endian.
//
// Header version 1: code u8, body length 16 bits (3 bytes). Version 2: code 16 bits, length 16
// bits (4 bytes). Both 16-bit fields are read as signed.
//
// Unless said otherwise a function returns 0 on success and minus an engine error code on
// failure, the transport's failures included.
#pragma once

#include <cstdint>

#include "values/result.h"

// Largest body a header can announce.
inline constexpr int REQ_BODY_MAX = 32767;
// Bytes of the request buffer of one channel id (largest buffering size).
inline constexpr int REQ_BUFFER_SIZE = 4096;
// Largest typed value record an acknowledgement holds in its short form.
inline constexpr int ACK_VALUE_MAX = 1503;
// Text area of rs_ack: up to 255 bytes and the terminator.
inline constexpr int ACK_TEXT_SIZE = 256;
// Text area of kr_err: up to 1,023 bytes and the terminator; longer texts are drained.
inline constexpr int KR_ERR_SIZE = 1024;
// Longest text kw_err sends.
inline constexpr int KW_ERR_MAX = 1022;
// Largest security token kr_tok takes: a longer one announced by the peer is refused before any
// memory is set aside for it.
inline constexpr uint32_t KR_TOK_MAX = 64 * 1024;

// --- Client side, requests (on com_reqout) ------------------------------------------------

// Writes the header and the body, through the request buffer when the channel has a buffering
// size (then 0), else at once (status of the last write).
int wr_req(int ids, int code, int length, const void* body);
// While one lives, the request writer's dumps show the bytes of a body from offset `from` on (a
// connection text's part after "$", which may hold credentials) as "******".
class secret_request {
public:
    explicit secret_request(int from);
    ~secret_request();
    secret_request(const secret_request&) = delete;
    secret_request& operator=(const secret_request&) = delete;
};
// wr_req; after success runs the channel's after-send hook and returns its result unchanged.
int snd_rq(int ids, int code, const void* body, int length);
// wr_req, then each block raw (sending what waits first); stops at the first failed write; after
// success runs the hook and returns its result when at most 0, else 0.
int snd_rb(int ids, int code, const void* body, int length, int nblocks,
           const void* const* blocks, const int* lengths);
// Runs the after-send hook: its result when at most 0, else 0; 0 without hook.
int req_ex(int ids);
// Sends the bytes waiting in the channel's request buffer; the waiting count becomes 0 even when
// the write fails. Write status; 0 when nothing waits.
int flushreq(int ids);
// Appends n bytes to the channel's request buffer by the buffering rule; 0 or the send status.
int bf_req(int ids, const void* data, int n);
// n raw bytes.
int wl_req(int ids, const void* data, int n);
// u32 n and n bytes; nothing when n < 0.
int wb_req(int ids, const void* data, int n);
// Marker byte (0 when n > 0, else the low byte of n), then u32 n and n bytes when n >= 0.
int wi_req(int ids, const void* data, int n);
// u8 length and the text (at most 255 bytes); buffered like a header.
int ws_req(int ids, const char* text);
// String parameter into buffer of size bytes: u16 (UTF-8 bytes + 2), u16 characters, the UTF-8
// bytes (bounded by size - 4, never splitting a character). Returns the parameter's size.
int reqstr(char* buffer, int size, const char* text);
int reqstu(char* buffer, int size, const char16_t* text);
// Token exchange on the request descriptors (both sides).
int kw_tok(int ids, const void* data, uint32_t n);  // u32 n, then n bytes
int kw_sst(int ids, uint32_t status);               // u32 status word
int kw_err(int ids, const char* text);              // u16 n, then n bytes (at most 1,022)

// --- Server side, requests (on com_reqin) -------------------------------------------------

// Reads one frame into body, which holds capacity bytes. A body is zero-terminated at index
// length. A length field above capacity - 1, or with its top bit set, is a protocol error
// (error 26, returned; the caller ends the conversation).
int rd_req(int ids, int* code, int* length, unsigned char* body, int capacity);
// Reads n raw bytes; with a null buffer reads and discards them.
int rl_req(int ids, void* buffer, int n);
// Reads exactly n bytes and traces them as a read.
int rl_vlq_req(int ids, void* buffer, int n);
// Reads u32 n and n bytes allocated in group into *data (*n receives the count); n above
// KR_TOK_MAX is a protocol error (26) with nothing read after the count.
int kr_tok(int ids, uint32_t group, unsigned char** data, uint32_t* n);
// Reads a status word: its 32-bit value, or the read error.
int kr_sst(int ids);
// Reads u16 n (signed) and the text into text (KR_ERR_SIZE bytes), zero-terminated.
int kr_err(int ids, char* text);

// --- Server side, acknowledgements (on com_ackout) ----------------------------------------

int wc_ack(int ids, int status);                     // status byte (low byte of status)
int ws_ack(int ids, const char* text);               // u8 length and the text
int wl_ack(int ids, const void* data, int n);        // n raw bytes
int wb_ack(int ids, const void* data, int n);        // buffer acknowledgement; write status
// Typed value record of value; Clbfile and Blbfile go as type, length, u32 n and n bytes.
int wv_ack(int ids, res_u* value);

// --- Client side, acknowledgements (on com_ackin; all but rs_ack send waiting requests first)

int rc_ack(int ids, unsigned char* status);          // the status byte
int rl_ack(int ids, void* buffer, int n);            // n raw bytes
int rs_ack(int ids, char* text);                     // text: ACK_TEXT_SIZE bytes
// Buffer acknowledgement into buffer of size bytes: the data length, the negative status byte,
// or an error (50 when the data did not fit; the data is consumed).
int rb_ack(int ids, void* buffer, int size);
// rb_ack that also gives the data length the peer announced (0 when none was read), so that a
// caller can tell a block too long for its buffer (read to its end, error 50) from a failure.
int rb_ack_length(int ids, void* buffer, int size, uint32_t* length);
// Value acknowledgement: the value's type code, 0 when no value came (value untouched), or an
// error.
int rv_ack_blob(int ids, res_u* value);
// Value acknowledgement from a UI client into a value whose type the caller set: 0 or an error.
// A type byte of 0 (the record 00 00) carries no value and leaves the value untouched.
int clientReadValue(int ids, res_u* value);

// --- Versions -----------------------------------------------------------------------------

// The channel's negotiated protocol version, 8 when the id has no record.
int getProtocolVersion(int ids);
// Sets the channel's protocol version (the record must exist; error 26 otherwise).
int setProtocolVersion(int ids, int version);
// Header version 1 for a protocol version up to 10, else 2.
int sethdvcom(int ids, int version);
