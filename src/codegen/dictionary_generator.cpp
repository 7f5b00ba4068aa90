// Dictionary expressions: one handler per kind over the Tovrel expression translation.
#include "codegen/dictionary_generator.h"

#include "foundation/errors.h"
#include "store/driver.h"

namespace grammar {

namespace {

using G = GrammarGenerator;

const std::pair<const char*, void (G::*)(Node*)> kindRows[] = {
    {"FORMULA", &G::formula},
    {"CFGFILE_LABEL", &G::cfgFileLabel},
    {"CFGFILE_PROPERTY", &G::cfgFileProperty},
    {"CFGFILE_END", &G::cfgFileEnd},
    {"COLUMNSLIST", &G::columnsList},
    {"DEFAULTEXPRESSION", &G::defaultExpression},
    {"ENDOFFILE", &G::endOfFile},
    {"INSLIEXPR", &G::insliExpression},
    {"OPTIMIZATIONKEY", &G::optimizationKey},
    {"STATEMENT", &G::statement},
    {"TABLEKEY", &G::tableKey},
};

// Expression codes of the configuration-file items and of an insertion-list item.
constexpr int CFG_PROPERTY = 353;
// Codes given to addExpression or setCode. They become the code of the cell, so whatever evaluates
// the compiled expression depends on them.
constexpr int CFG_LABEL = 354;
constexpr int CFG_END = 355;
constexpr int CFG_END_VALUE = 13;
constexpr int INSLI = 358;
constexpr int SYSTEM_ASSIGNMENT = 1;

}  // namespace

GrammarGenerator::GrammarGenerator() : grammarParser(std::make_unique<GrammarParser>()) {
    // The base class uses the parser through this pointer; grammarParser owns it. Each row becomes
    // a handler that returns 0, and the expression index travels through result instead.
    parser = grammarParser.get();
    for (const auto& [tag, member] : kindRows)
        statementHandlers.emplace(tag, [this, member = member](Node* n) {
            (this->*member)(n);
            return 0;
        });
}

GrammarGenerator::~GrammarGenerator() {
    // Clear the alias, free the parser, then report: in another order the base would hold a dead
    // pointer, or the parser's own nodes would be reported.
    parser = nullptr;
    grammarParser.reset();
    Node::logAllocatedNodes();
}

void GrammarGenerator::open() {
    // 0 means no expression in both fields. Resetting them lets one generator translate several
    // texts without linking a new chain to an old one.
    result = 0;
    last = 0;
}

// The status of the translation is the index of its first expression, or 0 if the handlers
// produced none.
int GrammarGenerator::close(Node*) { return result; }

void GrammarGenerator::chainExpressions(int index) {
    // The first index is kept as the result and each later one is linked to the one before. For 5,
    // 6 and 7, result stays 5 and the links are 5 to 6 and 6 to 7.
    if (result == 0) result = index;
    if (last != 0) grammar->chainExpressions(last, index);
    last = index;
}

void GrammarGenerator::formula(Node* node) { result = cellOperand(node->exp, "a formula"); }

void GrammarGenerator::cfgFileLabel(Node* node) {
    // ">$" names no label: refused rather than compiled to a label cell without a name.
    if (node->nameText.empty()) throw grammar_exception("identifier or keyword missing");
    const int name = grammar->addIdentifier(node->nameText);
    result = grammar->addExpression(CFG_LABEL, node, name, 0, 0, 0);
}

void GrammarGenerator::cfgFileProperty(Node* node) {
    // ">{}" names no property: refused rather than compiled to an empty cell.
    if (node->name == nullptr) throw grammar_exception("identifier or keyword missing");
    // The name is compiled as a literal, then only the code of that cell is changed, so the cell
    // keeps the operand the literal gave it.
    const int a = grammar->addExpressionLiteral(node->name);
    grammar->getExpression(a).setCode(CFG_PROPERTY);
    result = a;
}

void GrammarGenerator::cfgFileEnd(Node* node) {
    result = grammar->addExpression(CFG_END, node, CFG_END_VALUE, 0, 0, 0);
}

void GrammarGenerator::tableKey(Node* node) {
    last = 0;
    // Without columns result stays 0.
    if (node->columns == nullptr) return;
    for (Node* column : *node->columns) {
        const int name = grammar->addIdentifier(column->nameText);
        // The identifier's index takes the place of the expression code, and the direction of the
        // key goes into the last operand.
        chainExpressions(grammar->addExpression(name, column, 0, 0, 0, column->keyDirection));
    }
}

void GrammarGenerator::defaultExpression(Node* node) {
    // Each value from the walk becomes the code of a cell of its own, and the cells are chained in
    // the order of the files.
    for (const int x : walkNodes(node->files, false, nullptr))
        chainExpressions(grammar->addExpression(x, node, 0, 0, 0, 0));
}

void GrammarGenerator::columnsList(Node* node) {
    // For this walk alone, a CLAS node goes to manageColumnClass instead of its usual handler.
    // Only the first expression is kept as the result; the others are not chained here.
    const HandlerMap overrides = {{"CLAS", [this](Node* n) { return manageColumnClass(n); }}};
    result = getFirst(walkNodes(node->columns, true, &overrides));
}

void GrammarGenerator::optimizationKey(Node* node) {
    result = getFirst(walkNodes(node->orderItems, true, nullptr));
}

void GrammarGenerator::insliExpression(Node* node) {
    // The three operands are the class, the symbol and the first index expression, with 0 for one
    // that is absent. A term that is not an INDEX leaves the last two at 0.
    const int k = node->clas != nullptr ? manageClass(node->clas) : 0;
    int s = 0;
    int f = 0;
    if (node->ident != nullptr && node->ident->tag == "INDEX") {
        // Only a plain name has a symbol: an index on an index or on a member chain would give
        // a symbol without a name.
        const Node* named = node->ident->object;
        if (named == nullptr || named->tag != "IDENT")
            throw grammar_exception("The indexed term of an insertion-list item must be a name");
        s = addSymbol(node->ident, named->value.toString());
        // The arguments are checked before the walk below translates them, so a refused one stops
        // the item before its cell is added.
        if (node->ident->args != nullptr)
            for (Node* arg : *node->ident->args)
                if (walksToClassNumber(arg))
                    throw grammar_exception("a class without member is no operand of INSLIEXPR");
        f = getFirst(walkNodes(node->ident->args, true, nullptr));
    }
    result = grammar->addExpression(INSLI, node, k, s, f, 0);
}

void GrammarGenerator::statement(Node* node) {
    // Any operator but SET is refused, so the code below can assume an assignment.
    if (node->op != "SET") throw grammar_exception("The operator " + node->op + " isn't managed");
    Node* named = node->left;
    int index = 0;
    if (named != nullptr && named->tag == "INDEX") {
        // Only the first index is compiled; an empty list gives 0, the same as no index. The name
        // is then taken from the indexed object.
        index = node->left->args != nullptr && !node->left->args->empty()
                    ? cellOperand(node->left->args->front(), "SET")
                    : 0;
        named = node->left->object;
    }
    const int value = cellOperand(node->right, "SET");
    // The name is put in upper case before the lookup, so its case in the text doesn't matter. A
    // missing left side gives an empty name.
    const std::string name = tvl::toupper(named != nullptr ? named->value.toString() : "");
    const int number = Grammar::isSystemVariable(name);
    // Only a negative number means an unknown name; 0 is accepted as a variable number.
    if (number < 0) throw grammar_exception(name + " isn't a system variable");
    // The value goes first, then the variable number, then the index. Several statements in one
    // text form a chain, and the first is the result.
    chainExpressions(grammar->addExpression(SYSTEM_ASSIGNMENT, node, value, number, index, 0));
}

namespace {

// The driver takes no exceptions: whatever escapes the generation becomes error 26.
int compileDictionary(const std::string& text, grctx* program) {
    // The generator lives inside the guarded call, so its destruction and the report of remaining
    // nodes happen before the guard returns, even when an exception ends the translation.
    return guardedCompilation(text.c_str(), [&] {
        GrammarGenerator generator;
        return generator.generate(text, program);
    });
}

}  // namespace

// Called by register_class_compiler, so a program that makes that call needs no separate one for
// dictionary expressions.
void register_dictionary_compiler() { Compiler_parts.dictionary_generate = compileDictionary; }

}  // namespace grammar
