#include "foundation/version.h"

#include <string>

#include "foundation/log.h"
#include "foundation/strings.h"

// The revision id of the sources, given by the build when it knows it.
#ifndef TVL_REVISION
#define TVL_REVISION "0000000000000000000000000000000000000000"
#endif

char* version(char* area, int size, int selector) {
    if (area == nullptr || size <= 0) return area;
    std::string text;
    if (selector == 0) {
        text = std::string("Version ") + TVL_VERSION_NUMBER + " - SHA=" + TVL_REVISION;
    } else if (selector >= 1 && selector <= 3) {
        // The first `selector` groups of the number, joined by '.'.
        const std::string number = TVL_VERSION_NUMBER;
        size_t end = 0;
        for (int group = 0; group < selector && end != std::string::npos; ++group)
            end = number.find('.', group == 0 ? 0 : end + 1);
        text = number.substr(0, end);
    } else if (selector == 9) {
        text = TVL_REVISION;
    } else {
        return area;
    }
    tvlcop(area, text.c_str(), size);
    return area;
}

void log_version() {
    if (!tvl::log::enabled(tvl::log::GENERAL)) return;
    char text[128];
    tvl::log::trace(tvl::log::GENERAL, "%s", version(text, sizeof text, 0));
}
