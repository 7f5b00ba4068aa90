// The Tovrel generator as the tests drive it: the language's parser, every statement row of the
// generator in the statement table, the whole text one script whose entry is its first
// statement. Also the listing of a compiled program the generation tests compare.
#pragma once

#include <algorithm>
#include <string>

#include "codegen/tovrel_generator.h"
#include "parser/tovrel_parser.h"
#include "store/grctx.h"

namespace tvltest {

class TovrelTestGenerator : public grammar::TovrelGenerator {
public:
    TovrelTestGenerator() {
        parser = &tovrel_;
        for (const auto& [tag, handler] : instructionHandlers) statementHandlers.emplace(tag, handler);
        for (const auto& [tag, handler] : fileInstructionHandlers)
            statementHandlers.emplace(tag, handler);
    }
    int close(grammar::Node* root) override {
        const int st = TovrelGenerator::close(root);
        return st < 0 ? st : std::max(grammar->getFirstStatement(), 0);
    }
    grammar::TovrelParser& tovrelParser() { return tovrel_; }
    // The builder of the last generation, opened over a program of its own when none is.
    grammar::Grammar& builder();
    // Walks one hand-built node as an expression of an open program.
    int walk(grammar::Node* node) { return walkNode(node); }
    bool statementRegistered(const std::string& tag) const {
        return statementHandlers.count(tag) != 0;
    }

private:
    grammar::TovrelParser tovrel_;
};

// "STATUS s", the cells ("E", "I", "INT", "DCB", "STR", "NAME", "CLA", "CID", "LAB", one line
// each, in index order) and "ENTRY e" of a program built by a generation with that status.
std::string program_listing(const grctx* program, int status);

// One expression cell of a listing: "E n code type object header tail next NAME", NAME the
// code's name ("-" for a code without one).
std::string expression_listing(const grctx* program, uint32_t index);
// One instruction of a listing: "I n code flag next elt1 elt2 elt3 NAME line L", L its source
// line from the program's line table (0 for none).
std::string instruction_listing(const grctx* program, uint32_t index);

}  // namespace tvltest
