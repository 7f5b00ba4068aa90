#include "ui/inputbox.h"

int setboxac(int /*box*/, int /*mode*/) { return 0; }
