// HTTP replies to the web front-end: the Vlqsend statement sends the reply an instance holds
// (members STAT, URL, CONTTYPE, DATA, HEADERCOD, HEADERVAL) as a JSON head and body frames,
// whole or in parts; Vlqrecv reads the next REST request into an instance; and the 500 replies
// whose "$diagnoses" body carries the pending error when a Tovrel error ends a request.
//
// Functions return 0 (or the next node) on success, minus an engine error code on failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct grctx;
struct res_u;
struct varan;

// The reply built from an instance: the head (empty for "N" and "L") and the body pieces, which
// point into the instance buffer or into blocks of the caller's memory group.
struct http_reply {
    std::string head;
    std::vector<const char*> pieces;  // closed by a null entry once built
    std::vector<int> lengths;
};

// Reply pieces at most: the inline part of a blob and 14 extents.
inline constexpr int HTTP_PIECES_MAX = 15;

// Builds the head (options 'A' and 'F') and the body pieces of the reply instance of class cls;
// the buffers the body needs are taken from group. Error 6 naming a missing member, 50 "STAT = %d"
// for a status without a phrase, 26 for a long URL, an unreadable head entry, too many body
// pieces or an unknown option, 70 naming DATA when it is neither blob nor clob.
int wr_http(int cls, uint64_t instance, uint32_t group, char16_t option, http_reply* out);

// The variable the expression at node designates and its value, which must name a live
// instance (error 133 with the variable's name). Free *variable with free_tmpvar.
int gt_vlqvar(grctx* program, int expression, varan** variable, res_u* value);

// The "$diagnoses" body of an error reply: the message and the stack text (null or empty:
// "<empty stack>"), both escaped for a JSON string.
std::string wr_format_error(const char* message, unsigned length, const char* stack,
                            unsigned stack_length);
// Sends the error head and body as one reply; clears the pending program error text when it went
// out. The frame writer's status.
int wr_send_error(const std::string& body);
// The error reply for the current error (with the catalogue text of code when code is not the
// current error's), with the stack text of length bytes, and without a stack.
int wr_stdtrt_err(int code, const char* stack, int length);
int wr_std_err(int code);
// The error reply with text as its message and no stack.
int wr_signal_err(const char* text);

// Statement handlers: Vlqsend (237) and Vlqrecv (239).
int wr_http_i(res_u* result, grctx* program, int node);
int rd_http_i(res_u* result, grctx* program, int node);

// Stores the two statement handlers in the interpreter's table.
int register_http_statements();
