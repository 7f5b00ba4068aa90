// Options of the XML parser, 0 to 10, as texts (system variable tvlsax).
#pragma once

#include <cstdint>

#include "values/varan.h"

struct res_u;

inline constexpr int SAX_OPTIONS = 11;

// Copies option `which` into out (256 bytes); 0, or error 8 for another index.
int saxget(int which, char* out);
// Sets option `which` (at most 254 bytes kept); 0, or error 8 for another index.
int saxset(int which, const char* text);
int io_sax(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
