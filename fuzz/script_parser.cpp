// Fuzz target: the bytes as a treatment script, parsed twice by one parser (the second parse frees
// the first tree). A refused text must end in the parser's exception; once the parser is gone,
// the registry of nodes (kept because the general trace channel is on) must hold no live node.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/log.h"
#include "parser/grammar_exception.h"
#include "parser/node.h"
#include "parser/script_parser.h"

#include "support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tvlfuzz::start_parse_tree_registry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        grammar::ScriptParser parser;
        for (int round = 0; round < 2; ++round) {
            try {
                parser.parseGrammar(text);
            } catch (const grammar::grammar_exception&) {
            }
        }
    }
    tvlfuzz::check_no_live_node();
    return 0;
}
