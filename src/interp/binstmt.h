// The binary statements of the sequential channels: Getseq (86) reads values in the stored form
// of the receiving variables, Putseq (87) writes variables and expressions in their stored form.
// A Blbfile travels as its data bytes only; every other type as the bytes of its type and
// declared length. Both take a count of elements first; Getseq may give a list of byte counts
// for its Blbfile variables (Sized).
#pragma once

#include <vector>

#include "store/grctx.h"
#include "values/result.h"

int gtseq_i(res_u* result, grctx* program, int node);
int putseq_i(res_u* result, grctx* program, int node);

// Reads one value of type code and declared length from the channel in its stored form into
// value: a Blbfile up to bytes data bytes (value->blob then points into buffer, which must
// outlive it), any other type exactly its storage size (bytes); the rest of a short read is zero.
// A read of nothing sets *eof; once *eof is set nothing is read and the value is the type's zero.
int getseq_value(const char* channel, unsigned type, int length, int bytes,
                 std::vector<unsigned char>* buffer, res_u* value, int* eof);
