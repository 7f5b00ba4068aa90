/*
 * Converts a failed call's Windows error number into a negative engine error, or returns it raw.
 */
#include "win/failures.h"

#include "foundation/errors.h"

namespace tvl::win {

int windows_error(int number, const char* text) {
    return err_tvl(static_cast<int16_t>(-set_vstat1(number)), "%s", text);
}

int last_windows_error(const char* text) {
    return windows_error(static_cast<int>(api().GetLastError()), text);
}

int raw_windows_error(win_dword fallback) {
    const win_dword number = api().GetLastError();
    // From 0x80000000 up the number would turn negative as an int.
    return number != 0 && number <= 0x7FFFFFFF ? static_cast<int>(number)
                                               : static_cast<int>(fallback);
}

}  // namespace tvl::win
