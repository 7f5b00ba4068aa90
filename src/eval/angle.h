// The angle unit of the trigonometric functions (system variable tvlmda).
#pragma once

#include <cstdint>

#include "values/varan.h"

struct res_u;

extern int32_t Modang;

// Sets the angle unit; 0.
int ini_modang(int unit);
int io_mda(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
