// Fuzz target: the bytes as a YData filter over a small field map (one field mapped with a
// class abbreviation, one with a class, one to a class name too long), compiled on the legacy
// path by the YData scanner and grammar into a program that is freed after each run, whatever
// the outcome: a tree, a refused text, a stopped compile or an exhausted parser stack.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "store/ydata_scanner.h"

#include "support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tvlfuzz::start_compiler();
    if (iniTokTabYdata() <= 0) std::abort();
    setTvlDefaultVersion('R');
    Ydata = 1;
    Ydata_fields = {"ITMREF", "REF", "LONG"};
    Ydata_classes = {"[F:ITM]ITMREF", "[ITM]", "[ABCDEFGHI]X"};
    Nb_Ydata_fields = 3;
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
