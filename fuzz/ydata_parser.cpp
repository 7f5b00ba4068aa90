// Fuzz target: the bytes as a YData filter, translated twice by one translator (the second parse
// frees the first tree) over a small field map into a program freed after the run. A refused
// text must end in -5; once the translator is gone, the registry of nodes (kept because the
// general trace channel is on) must hold no live node.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codegen/ydata_generator.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "parser/node.h"
#include "store/build.h"
#include "store/driver.h"
#include "store/grctx.h"

#include "support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tvlfuzz::start_parse_tree_registry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    grctx program{};
    if (init_pt_exp(&program, 0) < 0 || valpin(&program) < 0) std::abort();
    {
        grammar::YDataGenerator generator;
        generator.setFields({{"ITMREF", "[F:ITM]ITMREF"}, {"REF", "[ITM]REF"}, {"BAD", "A-B"}});
        for (int round = 0; round < 2; ++round) {
            const int st = generator.generate(text, &program);
            if (st < 0 && st != -5) {
                std::fprintf(stderr, "translation ended with %d\n", st);
                std::abort();
            }
        }
    }
    tvlfuzz::check_no_live_node();
    if (program.gr_group != 0 && tvg_if(program.gr_group) != 0) Grammar_free(&program);
    return 0;
}
