/*
 * Sets the table-server trace switch and its watch flag together.
 */
#include "tables/srvtrace.h"

#include "foundation/watch.h"

int Tvltrs = 0;
char Srvtrs[256] = {};

int settrs(const char* text) {
    Srvtrs[0] = 0;
    // Only null switches off; an empty text gives 1.
    Tvltrs = text != nullptr ? 1 : 0;
    set_watch(watch::SERVER_TRACE, Tvltrs != 0);
    return Tvltrs;
}
