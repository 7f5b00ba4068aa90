#include "foundation/catalogue.h"

namespace {

char Bmess[256];  // result buffer of the look-ups, overwritten by every call

}  // namespace

// No catalogue file is loaded in either slot yet, so every look-up stops at "slot without a
// file": the empty text and no trace record.
const char* message(int /*slot*/, int /*chapter*/, int /*number*/) {
    Bmess[0] = '\0';
    return Bmess;
}
