// Dates and times from text: the input is the text, read as an old-style date (six or eight
// digits) and as an ISO date, time or date-time; what reads is turned into a day number or a
// timestamp and printed back.
#include <string>

#include "values/date.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start();
    tvlfuzz::next_input();
    std::string text(reinterpret_cast<const char*>(data), size);

    int day = 0;
    if (gtolddate(text.c_str(), &day) >= 0) {
        char printed[11];
        char16_t units[256];
        datetoc(day, printed);
        toolddate(day, units);
    }

    s_dtm dtm{};
    if (str2dtm(text.data(), &dtm) >= 0) {
        char printed[DTM_TEXT_SIZE];
        dtm2str(&dtm, printed);
        uint64_t seconds = 0;
        if (dtm2timestamp(&dtm, &seconds) >= 0) timestamp2str(seconds, printed);
    }
    return 0;
}
