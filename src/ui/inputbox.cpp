#include "ui/inputbox.h"

mkpg* Cpg = nullptr;

int setboxac(int /*box*/, int /*mode*/) { return 0; }

int obifnot(const char* /*name*/, uint32_t /*group*/, int box, int /*first_mask*/, int /*level*/) {
    return box;
}
