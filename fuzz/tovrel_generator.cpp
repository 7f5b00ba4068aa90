// Fuzz target: the bytes as a Tovrel script through the parser and the Tovrel generator with
// every statement row, as a compilation runs it. A refused script must end in a negative
// status (the generator's own exception stays inside the generation); any other exception or a
// crash is a finding. A built program's entry must be one of its instructions.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codegen/tovrel_generator.h"
#include "foundation/log.h"
#include "parser/tovrel_parser.h"
#include "store/grctx.h"

#include "support.h"

namespace {

class Generator : public grammar::TovrelGenerator {
public:
    Generator() {
        parser = &tovrel_;
        for (const auto& [tag, handler] : instructionHandlers) statementHandlers.emplace(tag, handler);
        for (const auto& [tag, handler] : fileInstructionHandlers)
            statementHandlers.emplace(tag, handler);
    }
    int close(grammar::Node* root) override {
        const int st = TovrelGenerator::close(root);
        return st < 0 ? st : grammar->getFirstStatement();
    }

private:
    grammar::TovrelParser tovrel_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tvlfuzz::start_parse_tree_registry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::next_input();
    const std::string text(reinterpret_cast<const char*>(data), size);
    Generator g;
    const int st = g.generate(text, nullptr);
    if (st > 0) {
        const grctx* p = g.getGrammar()->getProgram();
        if (static_cast<uint32_t>(p->gr_entry) > p->gr_ins.gc_cmx) {
            std::fprintf(stderr, "entry %d past the %u instructions\n", p->gr_entry,
                         p->gr_ins.gc_cmx);
            std::abort();
        }
    }
    grammar::allocatedNodes.clear();
    return 0;
}
