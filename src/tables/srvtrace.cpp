#include "tables/srvtrace.h"

int Tvltrs = 0;
char Srvtrs[256] = {};
