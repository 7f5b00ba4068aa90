#include "eval/angle.h"

#include "comm/sysvar.h"

int32_t Modang = 0;

int ini_modang(int unit) {
    Modang = unit;
    return 0;
}

int io_mda(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return io_GetSet(v, ind, n, value, mode, ini_modang, nullptr);
}
