// Subprograms and calls in the Tovrel generator: SUBPROG and FUNPROG headers, CALL, the result
// statements (CALLUI, ASKUI, GETUI, SELDEST, SELIMP, LISTIMP, REPORT, CALLOCX, CALLILOG) and
// SETMODE; the event and key handlers ONEVENT and ONKEY.
//
// Parse-tree slots read here: a header's name is `nameText` and its parameters `items`; CALL's
// name is `name` (a STRING node for a written name, a DYN node with the name expression in `exp`
// for a computed one), its lists `args`, `withList` and `from`; a result statement's first term
// is `ret`, the expression after "=" `exp`; SETMODE's list is `modes`. A call written after "="
// arrives as an INDEX node over an identifier (`object`) or as a FUNC node. ONEVENT keeps its
// event in `name`, its procedures in `gosub` and `call`, its script in `from` and its scope word
// in `mode` (where the scope reader puts it); ONKEY its key in `key`, its title in `titled`, its CALL name in `name` (a STRING
// node for a written name), the call's arguments in `args`, its script in `from` and its scope
// word in `mode`.
#include "codegen/scoped_value.h"
#include "codegen/tovrel_generator.h"
#include "parser/parser.h"

namespace grammar {

void TovrelGenerator::instructionProg(Node* node, int code) {
    const std::string name = node->nameText;
    const std::string upperName = tvl::toupper(name);
    const int id = grammar->addIdentifier(upperName);
    grammar->registerDeclProg(name);
    const int first = getFirst(walkNodes(node->items, true, false, nullptr));
    const int instruction = grammar->addInstruction(code, node, id, first, 0, 0, 0);
    if (upperName == "CONSTRUCTOR") grammar->registerConstructor(instruction);
    grammar->addLabel(id, instruction);
}

void TovrelGenerator::instructionSubprog(Node* node) { instructionProg(node, 100); }

void TovrelGenerator::instructionFunprog(Node* node) { instructionProg(node, 180); }

void TovrelGenerator::instructionCall(Node* node) {
    Node* name = node->name;
    const bool withList = Node::listSize(node->withList) != 0;
    int called = 0;
    int flag = 3;
    std::string written;
    if (name != nullptr && name->tag == "STRING") {
        written = name->value.toString();
        if (withList) {
            called = addSymbol(name, written);
        } else {
            called = grammar->addIdentifier(written);
            flag = 1;
        }
    } else {
        const int value = walkNode(name != nullptr ? static_cast<Node*>(name->exp) : nullptr);
        called = grammar->addExpression(312, node, 0, 0, 0, 0);
        grammar->getExpression(called).linkToObject(value);
    }
    const int first = getFirst(walkNodes(withList ? node->withList : node->args, true, false,
                                         nullptr));
    int from = 0;
    if (Node::listSize(node->from) != 0) {
        Node* item = node->from->front();
        from = walkNode(item);
        if (from == 0) from = manageExpression(item->exp);
    } else if (!written.empty()) {
        // A computed name cannot be checked against the declared subprograms.
        grammar->registerUsedProg(written, name);
    }
    grammar->addInstruction(99, node, called, from, first, flag, 0);
}

int TovrelGenerator::manageFuncRetEqExpWith(Node* node, const std::string& name) {
    pendingArgs = node->args;
    const int id = grammar->addIdentifier(name);
    const int function = grammar->addExpression(352, node, 0, id, 0, 0);
    return grammar->addExpression(80, node, 0, function, 0, 0);
}

void TovrelGenerator::instructionRetEqExpWith(Node* node) {
    static const std::unordered_map<std::string, int> codes = {
        {"CALLUI", 174}, {"ASKUI", 201},  {"GETUI", 175},   {"SELDEST", 164}, {"SELIMP", 163},
        {"LISTIMP", 173}, {"REPORT", 97}, {"CALLOCX", 27}, {"CALLILOG", 120}};
    const int code = codes.at(node->tag);
    const int first = walkNode(node->ret);
    // After "=", a call names a function of the called unit: its name is kept, its arguments
    // become the statement's list unless a WITH list is given. A name with arguments reads as
    // such a call only when it is the whole expression after "="; deeper in it, it stays an
    // indexed variable.
    pendingArgs = nullptr;
    int value = 0;
    if (node->exp != nullptr) {
        HandlerMap overrides;
        const Handler index = expressionHandlers.at("INDEX");
        const Node* const top = node->exp;
        overrides.emplace("INDEX", [this, index, top](Node* n) {
            if (n != top || n->object == nullptr || n->object->tag != "IDENT") return index(n);
            return manageFuncRetEqExpWith(n, n->object->value.toString());
        });
        const Handler func = expressionHandlers.at("FUNC");
        overrides.emplace("FUNC", [this, func](Node* n) {
            if (n->name == nullptr || n->name->tag != "STRING") return func(n);
            return manageFuncRetEqExpWith(n, n->name->value.toString());
        });
        const NodeList single{node->exp};
        value = getFirst(walkNodes(&single, false, false, &overrides));
    }
    const int operand =
        value != 0 ? grammar->addExpression(271, node, 0, first, value, 0) : first;
    const NodeList* args = Node::listSize(node->withList) != 0 ? node->withList : pendingArgs;
    pendingArgs = nullptr;
    const int firstArg = getFirst(walkNodes(args, true, false, nullptr));
    const int list = firstArg != 0 ? grammar->addExpression(94, node, 0, firstArg, 0, 0) : 0;
    grammar->addInstruction(code, node, 0, operand, list, 0, 0);
}

int TovrelGenerator::manageOnEventProcedure(Node* node, std::string& name, int& firstArg) {
    if (node == nullptr) return 0;
    // Procedure names are matched against labels and subprograms, which are kept in upper case.
    if (node->tag == "IDENT") name = tvl::toupper(node->value.toString());
    else if (node->tag == "INDEX" && node->object != nullptr)
        name = tvl::toupper(node->object->value.toString());
    firstArg = getFirst(walkNodes(node->args, true, false, nullptr));
    return name.empty() ? 0 : grammar->addIdentifier(name);
}

void TovrelGenerator::instructionOnEvent(Node* node) {
    Node* eventNode = node->name;
    const int event = eventNode != nullptr && eventNode->tag == "IDENT"
                          ? grammar->addIdentifier(eventNode->value.toString())
                          : 0;
    std::string name;
    int firstArg = 0;
    const int gosub = manageOnEventProcedure(node->gosub, name, firstArg);
    const int call = manageOnEventProcedure(node->call, name, firstArg);
    const int from = getFirst(walkNodes(node->from, true, false, nullptr));
    grammar->addOnEvent(node, event, gosub, call, getModeOrScope(node->mode, 0), name, from,
                        firstArg);
}

void TovrelGenerator::instructionOnKey(Node* node) {
    const int scope = getModeOrScope(node->mode, 0);
    const int key = walkNode(node->key);
    const int title = walkNode(node->titled);
    // Only a written name is known here; a computed one leaves the call's name empty.
    Node* callName = node->name;
    const int procedure = callName != nullptr && callName->tag == "STRING"
                              ? grammar->addIdentifier(callName->value.toString())
                              : 0;
    const int firstArg = getFirst(walkNodes(node->args, true, false, nullptr));
    // A script written as a text is a name, not a text value.
    HandlerMap overrides;
    overrides.emplace("STRING", [this](Node* n) { return manageSymbol(n); });
    const int from = getFirst(walkNodes(node->from, true, false, &overrides));
    grammar->addOnKey(node, scope, key, title, procedure, firstArg, from);
}

void TovrelGenerator::instructionSetMode(Node* node) {
    std::vector<int> items;
    {
        const ScopedValue<bool> mode(symbolMode, true);
        items = walkNodes(node->modes, true, false, nullptr);
    }
    grammar->addInstruction(132, node, getFirst(items), 0, 0, 0, 0);
}

}  // namespace grammar
