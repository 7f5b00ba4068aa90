// Fuzz target: the bytes as a dictionary expression through its parser and generator, as the
// compile driver runs them from release S on. A refused text must end in a negative status (the
// parser's and generator's exceptions stay inside the generation); any other exception or a
// crash is a finding. A built result must be one of the program's expression cells.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codegen/dictionary_generator.h"
#include "foundation/log.h"
#include "parser/node.h"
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
        grammar::GrammarGenerator g;
        const int st = g.generate(text, nullptr);
        if (st > 0) {
            const grctx* p = g.getGrammar()->getProgram();
            if (static_cast<uint32_t>(st) > p->gr_exp.gc_cmx) {
                std::fprintf(stderr, "result %d past the %u expression cells\n", st,
                             p->gr_exp.gc_cmx);
                std::abort();
            }
        }
    }
    grammar::allocatedNodes.clear();
    return 0;
}
