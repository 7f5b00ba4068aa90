// Fuzz target: the bytes as a script, an 8-bit text up to its first zero byte, compiled by
// the legacy script grammar into the script program, which is freed after each run whatever the
// outcome: instructions, a refused source, a stopped compile or an exhausted parser stack.
#include <cstdint>
#include <cstdlib>

#include "store/driver.h"

#include "support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tvlfuzz::start_compiler();
    setTvlDefaultVersion('R');
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::compile_legacy_text(data, size, 't');
    return 0;
}
