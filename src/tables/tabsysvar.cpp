#include "tables/tabsysvar.h"

#include "comm/sysvar.h"

int32_t Mbfnbb = 0;

int ini_bm(int size) {
    Mbfnbb = size;
    return 0;
}

int io_tms(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return io_castu(v, ind, n, value, mode);
}

int io_map(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return io_castu(v, ind, n, value, mode);
}

int io_mbm(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return io_GetSet(v, ind, n, value, mode, ini_bm, nullptr);
}
