// The code generator of dictionary expressions: the Tovrel generator over the dictionary-
// expression parser, with one statement handler per kind. Its result is the first cell of the
// translated kind (the program's entry node); the list kinds link their cells through `next`.
// Also the compile driver's entry for dictionary expressions.
#pragma once

#include <memory>

#include "codegen/tovrel_generator.h"
#include "parser/dictionary_parser.h"

namespace grammar {

class GrammarGenerator : public TovrelGenerator {
public:
    GrammarGenerator();
    // Destroys the parser first, then reports the parse nodes still allocated.
    ~GrammarGenerator() override;

    // No opening or closing step of the base: the result is the kind's first cell.
    void open() override;
    int close(Node* root) override;

    // Links a cell after the last one of the chain being built (the first becomes the result).
    void chainExpressions(int index);

    void formula(Node* node);
    void cfgFileLabel(Node* node);
    void cfgFileProperty(Node* node);
    void cfgFileEnd(Node* node);
    void tableKey(Node* node);
    void defaultExpression(Node* node);
    void columnsList(Node* node);
    void optimizationKey(Node* node);
    void insliExpression(Node* node);
    void statement(Node* node);
    void endOfFile(Node*) {}
    // A class among the columns, translated with its dynamic form.
    int manageColumnClass(Node* node) { return manageClassX(node, true); }

private:
    std::unique_ptr<GrammarParser> grammarParser;
    int32_t result = 0;
    int32_t last = 0;
};

// Installs the compile driver's entry for dictionary expressions (called by
// register_class_compiler).
void register_dictionary_compiler();

}  // namespace grammar
