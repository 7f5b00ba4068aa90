// Decimal numbers from text: the input is the text. A text that reads as a number is printed
// back in the widest field and read again, and must give the same number: the printed form is
// exact there. It is also printed in the narrow fields, stored in its packed form and loaded back.
#include <string>

#include "support.h"
#include "values/dcb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start();
    tvlfuzz::next_input();
    const std::string text(reinterpret_cast<const char*>(data), size);
    s_dcb value{};
    if (strdcb(&value, text.c_str()) < 0) return 0;

    char printed[DCB_MAX_TEXT + 1];
    s_dcb again{};
    if (dcbstr(&value, printed, DCB_MAX_TEXT) < 0 || strdcb(&again, printed) < 0 ||
        dcbcmp(&value, &again) != 0)
        __builtin_trap();
    for (int width : {1, 2, 8, 17, 40}) dcbstr(&value, printed, width);

    unsigned char packed[sizeof(s_dcb)];
    for (int length = 1; length <= static_cast<int>(sizeof packed); length += 3)
        if (stpdcb(&value, packed, length) >= 0) ldsdcb(packed, length, &again);
    return 0;
}
