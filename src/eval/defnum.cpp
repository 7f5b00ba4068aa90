/*
 * Reports that no definition is current, whatever kind is asked.
 */
#include "eval/defnum.h"

int find_dfnum(int /*kind*/) { return 0; }
