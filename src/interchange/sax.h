// Event-driven XML parsing: the options naming the label called for each kind of parse event
// (system variable tvlsax) and the Saxparse statement, which parses the text of a Clbfile
// variable with Expat and calls those labels.
#pragma once

#include <cstdint>

#include "store/grctx.h"
#include "values/varan.h"

struct res_u;

inline constexpr int SAX_OPTIONS = 11;
inline constexpr int SAX_ENTRY = 64;  // 63 bytes and a terminating zero

// Copies option `which` (up to 63 bytes and the zero) into out (SAX_ENTRY bytes); an index
// outside 0 to 10 leaves out unchanged. 0.
int saxget(int which, char* out);
// Sets option `which` to the first 63 bytes of text, cut on a character boundary; an index
// outside 0 to 10 is ignored. 0.
int saxset(int which, const char* text);
// Accessor of tvlsax: an index outside 0 to 10 is error 8, a value that is not text error 10.
int io_sax(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);

// Saxparse (203).
int saxparse_i(res_u* result, grctx* program, int node);

struct param;
// How a parse calls an event's label: (program, script or "" for the program's own, label, the
// arguments closed by an empty record); 0 or the label's negative status.
using sax_call = int (*)(grctx* program, const char* script, const char* label, param* arguments);

// Parses text (UTF-16 units in machine order) as Saxparse does, calling the labels of the
// options from program through call. 0, or minus 5 for text that is not well-formed, or the
// failing label's error with the parser's position before its message.
int sax_parse(grctx* program, const char16_t* text, int units, sax_call call);
