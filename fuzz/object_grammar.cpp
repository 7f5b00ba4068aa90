// Fuzz target: the bytes as a class description (members, %%, methods), an 8-bit text up to its first zero byte, compiled by
// the legacy object grammar into the script program, which is freed after each run whatever the
// outcome: instructions, a refused source, a stopped compile or an exhausted parser stack.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/driver.h"
#include "store/grctx.h"

#include "support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tvlfuzz::start_compiler();
    setTvlDefaultVersion('R');
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text;
    for (size_t i = 0; i < size && data[i] != 0; ++i) text += static_cast<char16_t>(data[i]);
    // A refused source has freed the program already.
    if (clb_valgct(text.c_str(), 0, 'o') >= 0 && Gct.gr_group != 0 && tvg_if(Gct.gr_group) != 0)
        Grammar_free(&Gct);
    Gct.gr_group = 0;
    Pgct = nullptr;
    raz_err();
    Synt_err = 0;
    return 0;
}
