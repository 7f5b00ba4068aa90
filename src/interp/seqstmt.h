// The statements of the sequential channels: Openi (47), Openo (48) and Openio (81), Wrseq (49),
// Rdseq (50), Seek (89), Iomode (192) and Opsock (124). A statement names its channel with an optional
// abbreviation; without it, the default channels named by blanks: one for Openi, two for Openo,
// three for Openio.
#pragma once

#include <cstdint>

#include "eval/evalvar.h"
#include "store/grctx.h"
#include "values/result.h"

struct io_held;
struct varan;

int openio_i(res_u* result, grctx* program, int node);
int wrseq_i(res_u* result, grctx* program, int node);
int rdseq_i(res_u* result, grctx* program, int node);
int seek_i(res_u* result, grctx* program, int node);
int iomod_i(res_u* result, grctx* program, int node);
// Opsock (124): closes the named channel, then opens it on a TCP socket to host:port. A program
// with an untrusted count opens sockets only for the administrator.
int ouvsock_i(res_u* result, grctx* program, int node);

// The channel of a reading statement: the abbreviation of class cell abv (error 7 for a class
// without one), else the Openio channel when open, else the Openi channel. out holds 9 bytes.
int getabv(char* out, grctx* program, int abv);
// The abbreviation of class cell abv into out (9 bytes); error 7 for a class without one.
int abbreviation(char* out, grctx* program, int abv);
// The channel of a writing statement: the abbreviation of class cell abv, else the Openio channel
// when open, else the Openo channel. out holds 9 bytes.
int write_channel(char* out, grctx* program, int abv);
// Resolves the variable reference at node (error 26 naming function for another operand): *var
// (a temporary copy the caller frees with free_tmpvar), its indexes and their *count, and the
// *elements it designates: 1 for one element, or with its last index omitted every element of
// the last dimension from its lowest index, *dimension then naming that dimension (else 0).
// Two or more missing indexes give error 55 with the variable's name. 0 or the error.
int getiovar(varan** var, int16_t* indexes, int* count, int* elements, int* dimension,
             grctx* program, int node, const char* function);
// Calls visit(var, indexes, count) with the element that the variable reference at node
// designates, or with each element of the last dimension in turn when its last index is omitted
// (error 55 for more missing indexes). visit answers 0 to go on, 1 to stop, or a negative error,
// which is returned; function names the statement in errors. 0 or the error. A template, as it
// runs for every field read: the visitor is called directly, never wrapped and allocated.
template <typename Visit>
int seq_elements(grctx* program, int node, const char* function, Visit&& visit) {
    varan* var = nullptr;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    int count = 0, elements = 0, dimension = 0;
    int rc = getiovar(&var, indexes, &count, &elements, &dimension, program, node, function);
    if (rc < 0) return rc;
    for (int i = 0; rc == 0 && i < elements; ++i) {
        rc = visit(var, indexes, count);
        if (dimension > 0) ++indexes[dimension - 1];
    }
    free_tmpvar(var);
    return rc < 0 ? rc : 0;
}
// Reads the next field of a record for var into value (an empty string it sizes) as text: read
// from the channel (quoted: commas outside double quotes end the field) until the record or the
// file ends (*end set, and *eof at the end of the file), empty from then on. *type receives the
// type the text converts to for var (varanGetProperties). 0 or the error.
int seq_read_field(res_u* value, const varan* var, io_held* channel, int quoted, int* end,
                   int* eof, int* type);
// Closes the Openio channel when open, else the channel of mode blanks; 0 when neither is open.
int closio(int mode);
// The channel of a language channel number: 0 below 0; selector - 1 above 1; for 0 and 1 the
// Openio channel when open, else the channel named by selector + 1 blanks (0 when not open).
int getioch(int selector);
// The type a field read into the variable converts to, and its maximum length in characters.
void varanGetProperties(const varan* var, int* type, int* max);
