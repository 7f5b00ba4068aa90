// The code generator of class scripts: the Tovrel generator over the class-script parser, with
// the class's member list (properties, property blocks, methods) kept by the builder. Also the
// class-based compile entry the compile driver calls.
#pragma once

#include <memory>

#include "codegen/tovrel_generator.h"
#include "parser/class_parser.h"

namespace grammar {

class ClassGenerator : public TovrelGenerator {
public:
    ClassGenerator();
    // Destroys the parser first, then reports the parse nodes still allocated.
    ~ClassGenerator() override;

    void open() override;
    // The Tovrel generator's close, then the end of the class: its entry.
    int close(Node* root) override;

    void instructionClassBegin(Node* node);
    void instructionPropertyDeclBegin(Node* node);
    void instructionPropertyDeclEnd(Node* node);
    void instructionMethod(Node* node) { instructionProg(node, 167); }
    void instructionFmethod(Node* node) { instructionProg(node, 169); }
    // Each declaration is offered to the builder as a member of the class.
    void instructionVariableDeclaration(Node* node);

private:
    std::unique_ptr<ClassParser> classParser;
};

// Installs the class-based compile entries of the compile driver (class scripts, treatment scripts
// through the treatment-script generator, compiled to an image or, when the default release is
// above 'R', into the driver's program; dictionary expressions and YData filters). Every program
// calls it at start-up.
void register_class_compiler();

}  // namespace grammar
