#include "tables/srvtrace.h"

int Tvltrs = 0;
char Srvtrs[256] = {};

int settrs(const char* text) {
    Srvtrs[0] = 0;
    Tvltrs = text != nullptr ? 1 : 0;
    return Tvltrs;
}
