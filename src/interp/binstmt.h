// The binary statements of the sequential channels: Getseq (86) reads values in the stored form
// of the receiving variables, Putseq (87) writes variables and expressions in their stored form.
// A Blbfile travels as its data bytes only; every other type as the bytes of its type and
// declared length. Both take a count of elements first; Getseq may give a list of byte counts
// for its Blbfile variables (Sized).
#pragma once

#include "store/grctx.h"
#include "values/result.h"

int gtseq_i(res_u* result, grctx* program, int node);
int putseq_i(res_u* result, grctx* program, int node);
