// Fuzz target: the bytes as an expression text (its first byte choosing the kind of text),
// compiled by the legacy expression grammar into a program that is freed after each run,
// whatever the outcome: a tree, a refused text, a stopped compile or an exhausted parser stack.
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
    // The text ends at its first zero byte, as a C string does.
    const std::string text(reinterpret_cast<const char*>(data), size);
    grctx program{};
    if (init_pt_exp(&program, 0) < 0) std::abort();
    an_expr(&program, text.c_str());
    // A stopped compile has freed the program already.
    if (program.gr_group != 0 && tvg_if(program.gr_group) != 0) Grammar_free(&program);
    Pgct = nullptr;
    raz_err();
    Synt_err = 0;
    return 0;
}
