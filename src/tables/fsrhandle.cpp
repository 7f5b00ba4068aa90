/*
 * Keeps the table of open handles and their cursor state, and mirrors read modes and comparison
 * codes. op_tfs enters a handle in Tfs, the lookups find it by number and cl_tfs takes it out
 * without freeing it. The cursor entry in current_key[1] must be negative before fsrocf accepts
 * new bounds.
 */
#include "tables/fsrhandle.h"

#include <cstring>

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "tables/fsrdisp.h"

s_fsr* Tfs[FSR_HANDLES];
const uint8_t Fsrmod[10] = {2, 1, 6, 5, 4, 12, 10, 14, 9, 13};

namespace {

constexpr const char* SOURCE = "src/fsrtfs";

}  // namespace

int op_tfs(s_fsr* handle) {
    const int limit = Nutmsk == 255 ? 255 : FSR_HANDLES - 1;
    for (int n = 1; n <= limit; ++n) {
        if (Tfs[n] != nullptr) continue;
        // This wipes every field, so the caller sets the group and record buffers after the call.
        std::memset(handle, 0, sizeof *handle);
        for (fsr_keyent& e : handle->entries) e.alias = -1;
        // Zero would not do for "no cursor", because entry 0 is the record-number key.
        handle->current_key[1] = -1;
        handle->number = n;
        Tfs[n] = handle;
        return n;
    }
    return err_tvl(29, "%s:%d.%s", SOURCE, __LINE__, "op_tfs");
}

int cl_tfs(s_fsr* handle) {
    for (int n = 1; n < FSR_HANDLES; ++n)
        if (Tfs[n] == handle) {
            Tfs[n] = nullptr;
            break;
        }
    return 0;
}

int fsr_is(int number) {
    return number >= 1 && number < FSR_HANDLES && Tfs[number] != nullptr &&
           tvg_ikeep(Tfs[number]->group) > 0;
}

s_fsr* fsr_handle(int number) {
    return number >= 1 && number < FSR_HANDLES ? Tfs[number] : nullptr;
}

int fsr_kc(const s_fsr* handle, int context) { return handle->current_key[context != 0]; }

void fsrukc(s_fsr* handle, int entry, int context) {
    handle->current_key[context != 0] = static_cast<int16_t>(entry);
}

int fsrocf(s_fsr* handle, int entry, const unsigned char* low, const unsigned char* high) {
    if (handle->current_key[1] >= 0) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "fsrocf");
    std::memcpy(handle->low, low, sizeof handle->low);
    std::memcpy(handle->high, high, sizeof handle->high);
    // Set last, this marks the cursor open; fsrukc with context 1 and a negative entry makes room
    // for the next one.
    handle->current_key[1] = static_cast<int16_t>(entry);
    return 0;
}

int invmod(int mode) {
    if (mode < 0 || mode > 9) return mode;
    const int bits = Fsrmod[mode];
    // Only bits 1 and 2 trade places. Mode 7 has bits 14, which become 13, the bits of mode 9.
    const int swapped = (bits & ~3) | ((bits & 1) << 1) | ((bits & 2) >> 1);
    for (int m = 0; m <= 9; ++m)
        if (Fsrmod[m] == swapped) return m;
    return mode;
}

int invcmp(int code) {
    switch (code) {
        case 11: return 13;
        case 13: return 11;
        case 12: return 14;
        case 14: return 12;
        case 15:
        case 16: return code;
        default: return 0;
    }
}
