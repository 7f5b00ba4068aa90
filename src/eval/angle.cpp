/*
 * Holds the process-wide angle unit, which io_mda exposes through io_GetSet using the setter and
 * getter defined here.
 */
#include "eval/angle.h"

#include "comm/sysvar.h"
#include "foundation/errors.h"

int32_t Modang = 0;
const double Kang[3] = {0.017453292519943295, 1.0, 0.015707963267948967};

int ini_modang(int unit) {
    if (unit >= 0 && unit <= 2) {
        Modang = unit;
        return 0;
    }
    // A refused unit still replaces the former one.
    Modang = 0;
    return err_tvl(50, "%s:%d.%s", "src/afnc3", 65, "ini_modang");
}

int getModang() { return Modang; }

int io_mda(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    return io_GetSet(v, ind, n, value, mode, ini_modang, getModang);
}
