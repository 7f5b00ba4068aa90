#include "ui/sapvars.h"

int16_t ctxinfo[CTXINFO_COUNT] = {};
sai_handler Sai_fn[SAI_SLOTS] = {};
