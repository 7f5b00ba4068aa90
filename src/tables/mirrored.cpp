/*
 * Changes engine settings that the table servers mirror, and gives system variables access to
 * them. The io_ accessors share mirrored, which picks read, write or reset from its null arguments
 * and calls the getter or setter it was handed. Setters end in set_global_variable, which sends
 * the value and then updates the local global; three of them pass through raise first, which drops
 * values that are not an increase.
 */
#include "tables/mirrored.h"

#include "foundation/errors.h"
#include "foundation/log.h"
#include "tables/serall.h"
#include "values/result.h"

int32_t Qormem = 0, Tvlftl = 1, Tvlwrb = 1, tvlsqlfast = 1;

namespace {

constexpr int QORMEM_SETTING = 19, FETCH_SETTING = 20, WRITE_SETTING = 21;

// With *global at 5, a request for 5 or 3 returns 0 and sends nothing, so the result does not tell
// a caller whether the setting moved.
int raise(int value, int32_t* global, int procedure, int setting) {
    if (value <= *global) return 0;
    return set_global_variable(value, global, procedure, setting);
}

// Read gives the setting, a write (Integer only) goes through set; reset through reset when
// given, else changes nothing.
int mirrored(varan* v, res_u* value, res_u* mode, int (*get)(), int (*set)(int),
             bool reset_to_zero) {
    int rc = 0;
    // The order of the tests matters: a null value means reset whatever mode is, and only then
    // does a null mode mean read. With both present it is a write.
    if (value == nullptr) {
        if (reset_to_zero) rc = set(0);
    } else if (mode == nullptr) {
        value->type = TYP_INTEGER;
        value->int_val = get();
    } else if (value->type != TYP_INTEGER) {
        // The type is checked before the range because int_val is only meaningful for an Integer.
        rc = err_tvl(10, "%.64s", v->name);
    } else if (value->int_val < INT32_MIN || value->int_val > INT32_MAX) {
        // int_val is wider than the setting; without this test the cast below would cut a large
        // number to an unrelated one.
        rc = err_tvl(13, "%s=%lld", v->name, static_cast<long long>(value->int_val));
    } else {
        rc = set(static_cast<int>(value->int_val));
    }
    tvl::log::trace(tvl::log::GENERAL, "io_GetSet return:%d", rc);
    return rc;
}

}  // namespace

int set_global_variable(int value, int32_t* global, int procedure, int setting) {
    unsigned char body[6] = {0, static_cast<unsigned char>(setting)};
    const auto bits = static_cast<uint32_t>(value);
    // Shifting an unsigned copy keeps negative values well defined. For example, 300 is 0x0000012C
    // and goes out as 0, 0, 1, 44.
    body[2] = static_cast<unsigned char>(bits >> 24);
    body[3] = static_cast<unsigned char>(bits >> 16);
    body[4] = static_cast<unsigned char>(bits >> 8);
    body[5] = static_cast<unsigned char>(bits);
    const int rc = procedure == 1 ? version_serall(body, sizeof body, 7, 0)
                                  : serall(body, sizeof body, 0);
    if (rc < 0) return rc;
    *global = value;
    return 0;
}

int set_qormem(int value) { return raise(value, &Qormem, 0, QORMEM_SETTING); }
int setTvlftl(int value) { return raise(value, &Tvlftl, 1, FETCH_SETTING); }
int setTvlwrb(int value) { return raise(value, &Tvlwrb, 1, WRITE_SETTING); }
// Sent as the write-behind setting: the number the table servers read for both.
int set_tvlFastNValue(int value) { return set_global_variable(value, &tvlsqlfast, 1, WRITE_SETTING); }
int qormem() { return Qormem; }
int getTvlftl() { return Tvlftl; }
int getTvlwrb() { return Tvlwrb; }
int get_tvlFastNValue() { return tvlsqlfast; }

int io_qormem(varan* v, int16_t*, int, res_u* value, res_u* mode) {
    return mirrored(v, value, mode, qormem, set_qormem, false);
}
int io_tvlftl(varan* v, int16_t*, int, res_u* value, res_u* mode) {
    return mirrored(v, value, mode, getTvlftl, setTvlftl, false);
}
int io_tvlwrb(varan* v, int16_t*, int, res_u* value, res_u* mode) {
    return mirrored(v, value, mode, getTvlwrb, setTvlwrb, false);
}
int io_fastnvalue(varan* v, int16_t*, int, res_u* value, res_u* mode) {
    return mirrored(v, value, mode, get_tvlFastNValue, set_tvlFastNValue, true);
}
