// Fuzz target: the bytes as a script, an 8-bit text up to its first zero byte, compiled by the
// legacy script grammar and then finished by the second pass, whose pairing, linking, label
// resolution and compaction walk the instructions the grammar built. The program is freed after
// each run whatever the outcome.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "store/pass2.h"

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
    if (clb_valgct(text.c_str(), 0, 't') >= 0) Grammar_pass2(&Gct, 1, 't');
    if (Gct.gr_group != 0 && tvg_if(Gct.gr_group) != 0) Grammar_free(&Gct);
    Gct.gr_group = 0;
    Pgct = nullptr;
    raz_err();
    Synt_err = 0;
    return 0;
}
