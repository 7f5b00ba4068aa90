// The class-script generator and the class-based compile entry (class and treatment scripts).
#include "codegen/class_generator.h"

#include "codegen/script_generator.h"
#include "codegen/dictionary_generator.h"
#include "codegen/ydata_generator.h"

#include "foundation/errors.h"
#include "store/driver.h"

namespace grammar {

namespace {

using C = ClassGenerator;

const std::pair<const char*, void (C::*)(Node*)> classRows[] = {
    {"CLASS_BEGIN", &C::instructionClassBegin},
    {"PROPERTY_DECL_END", &C::instructionPropertyDeclEnd},
    {"FMETHOD", &C::instructionFmethod},
    {"METHOD", &C::instructionMethod},
    {"PROPERTY_DECL", &C::instructionPropertyDeclBegin},
    {"VARIABLE_DECL", &C::instructionVariableDeclaration},
};

}  // namespace

ClassGenerator::ClassGenerator() : classParser(std::make_unique<ClassParser>()) {
    // The base class works through this plain pointer, while classParser keeps the ownership.
    parser = classParser.get();
    for (const auto& [tag, member] : classRows)
        statementHandlers.emplace(tag, [this, member = member](Node* n) {
            (this->*member)(n);
            // The members return nothing, so the handler reports 0 for each of these statements.
            return 0;
        });
    // The language's statements, where the class script has no handler of its own.
    for (const auto& [tag, handler] : instructionHandlers) statementHandlers.emplace(tag, handler);
    // emplace leaves a tag that is already present untouched, so the order of the loops is the
    // order of priority: a tag found in both tables keeps its handler from instructionHandlers.
    for (const auto& [tag, handler] : fileInstructionHandlers)
        statementHandlers.emplace(tag, handler);
}

ClassGenerator::~ClassGenerator() {
    // The base pointer is cleared first so that it never points to a destroyed parser. The
    // explicit reset is needed because members are destroyed only after this body, and the nodes
    // held by the parser would still be reported as allocated.
    parser = nullptr;
    classParser.reset();
    Node::logAllocatedNodes();
}

void ClassGenerator::open() {
    TovrelGenerator::open();
    // The member list starts with the program and lasts until the CLASS_BEGIN statement ends it.
    grammar->startMembers();
}

int ClassGenerator::close(Node* root) {
    const int st = TovrelGenerator::close(root);
    // A negative status from the base close is returned as it is, and the class entry is not
    // written.
    if (st < 0) return st;
    return grammar->classEnd();
}

void ClassGenerator::instructionClassBegin(Node*) { grammar->endMembers(); }

void ClassGenerator::instructionPropertyDeclBegin(Node* node) {
    // The member stays open after this handler; instructionPropertyDeclEnd closes it. The first
    // item's name is captured before the declaration is translated, or an empty one if the first
    // item is not an ITEM.
    grammar->startMember(node);
    const bool named = Node::listSize(node->items) != 0 && node->items->front()->tag == "ITEM";
    grammar->captureIdentifier(named ? node->items->front()->nameText.str() : "");
    TovrelGenerator::instructionVariableDeclaration(node);
}

void ClassGenerator::instructionPropertyDeclEnd(Node*) {
    // The captured name is dropped before the member is closed, so it can't carry over to later
    // declarations.
    grammar->captureIdentifier("");
    grammar->endMember(true);
}

void ClassGenerator::instructionVariableDeclaration(Node* node) {
    const bool member = grammar->startMember(node);
    TovrelGenerator::instructionVariableDeclaration(node);
    // Closed only if the builder accepted the declaration as a member.
    if (member) grammar->endMember(false);
}

namespace {

int compileClassBased(int kind, const s_chf* source, const s_chf* compiled, char release,
                      int imageOption) {
    // Every kind other than TS_CLASS goes to the treatment-script generator.
    if (kind != TS_CLASS) {
        ScriptGenerator generator;
        return generator.compile(source, compiled, release, imageOption);
    }
    ClassGenerator generator;
    return generator.compile(source, compiled, release, TS_CLASS, imageOption);
}

// The whole text of a source into the driver's program, for a default release above 'R'. The
// driver takes no exceptions: whatever escapes the generation becomes error 26.
int generateClassBased(int kind, const std::string& text, grctx* program) {
    // A null program only costs the name passed to guardedCompilation.
    return guardedCompilation(program != nullptr ? program->gr_name : "", [&] {
        if (kind != TS_CLASS) {
            ScriptGenerator generator;
            return generator.generateScript(text, program);
        }
        ClassGenerator generator;
        return generator.generate(text, program);
    });
}

}  // namespace

void register_class_compiler() {
    // Both entries choose the generator by the same test on the kind, so a new kind must be
    // handled in both.
    Compiler_parts.compile = compileClassBased;
    Compiler_parts.generate = generateClassBased;
    register_dictionary_compiler();
    register_ydata_translator();
}

}  // namespace grammar
