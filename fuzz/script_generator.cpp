// Fuzz target: the bytes as a treatment script through the treatment-script parser and
// generator, as a compilation runs it, so the screen and dialogue handlers see hostile trees. A
// refused script must end in a negative status (the generator's own exception stays inside the
// generation); any other exception or a crash is a finding. A built program's entry must be one
// of its instructions.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codegen/script_generator.h"
#include "foundation/log.h"
#include "store/grctx.h"

#include "support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tvlfuzz::start_parse_tree_registry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::next_input();
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        grammar::ScriptGenerator g;
        const int st = g.generate(text, nullptr);
        if (st > 0) {
            const grctx* p = g.getGrammar()->getProgram();
            if (static_cast<uint32_t>(p->gr_entry) > p->gr_ins.gc_cmx) {
                std::fprintf(stderr, "entry %d past the %u instructions\n", p->gr_entry,
                             p->gr_ins.gc_cmx);
                std::abort();
            }
        }
    }
    grammar::allocatedNodes.clear();
    return 0;
}
