// Fuzz target: the bytes as the mail tool's input on its standard input, through its scanner
// and grammar into a message tree, which is freed after each run. Links the tool's input
// library (tvlbin/src/tvlpost/input).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codegen/class_generator.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interchange/register.h"
#include "melin.h"
#include "interp/progctx.h"
#include "store/grctx.h"
#include "tables/zqsm.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    register_engine_layers();
    if (ini_malloc(1 << 18) < 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    FILE* input = size > 0 ? fmemopen(text.data(), text.size(), "rb") : std::fopen("/dev/null", "rb");
    if (input == nullptr) std::abort();
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "mail input");
    if (group == 0) std::abort();
    if (Grammar_new(&tvlpost::Melgct, nullptr, group) == 0 && tvlpost::ini_lex(input) == 0)
        melgraparse();
    std::fclose(input);
    tvg_free(group);
    tvlpost::Melgct = nullptr;
    raz_err();
    return 0;
}
