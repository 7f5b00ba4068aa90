// Values from text: the input is the text of a string value, as the 16-bit units a string holds
// (two bytes each, low byte first, so any unit can occur), converted to each type a text
// can become (integer, decimal, double, date, UUID, date-time) the way programs convert
// it, then each result formatted back as text.
#include <span>
#include <string>

#include "support.h"
#include "values/convert.h"
#include "values/result.h"

namespace {

constexpr int TARGETS[] = {TYP_INTEGER, TYP_DECIMAL, TYP_DOUBLE, TYP_DATE, TYP_UUIDENT,
                           TYP_DATETIME};

// A string value holding the text; released when it goes out of scope.
class text_value {
public:
    explicit text_value(const std::u16string& units) {
        if (resultAllocateVsu(get(), 255, "fuzz") == 0) resultCopyString16(get(), units);
        r_.type = TYP_CLBFILE;
    }
    ~text_value() { r_.releaseGroup(); }
    res_u* get() { return reinterpret_cast<res_u*>(&r_); }

private:
    tvl::result r_{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start();
    tvlfuzz::next_input();
    std::u16string text(size / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    for (int target : TARGETS) {
        text_value v(text);
        if (rsconv(v.get(), target) >= 0) fmtres(v.get());
    }
    text_value number(text);
    if (stutonb(number.get()) >= 0) nbtostu(number.get());
    text_value integer(text);
    islong(integer.get());
    text_value date(text);
    old_date(date.get());
    return 0;
}
