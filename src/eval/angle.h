// The angle unit of the trigonometric functions (system variable tvlmda).
#pragma once

#include <cstdint>

#include "values/varan.h"

struct res_u;

// 0 degrees (the initial unit), 1 radians, 2 grads; process-wide.
extern int32_t Modang;
// Factor turning an angle of each unit into radians: pi/180, 1, pi/200.
extern const double Kang[3];

// Sets the angle unit: 0 for 0, 1 or 2; any other value sets degrees and is error 50.
int ini_modang(int unit);
int getModang();
// tvlmda: reads give the unit, an Integer write or a reset goes through ini_modang.
int io_mda(varan* v, int16_t* ind, int n, res_u* value, res_u* mode);
