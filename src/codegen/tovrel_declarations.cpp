// Declarations in the Tovrel generator: variables and subprogram parameters, the DIM and TYPE
// inquiries, DEFAULT, KILL and RAZ, and the statements on class instances.
//
// Parse-tree slots read here: a declaration's type word is `type`, its scope or passing-mode
// word `mode`, its items `items` (ITEM: `nameText`, `clas`, `lens`, `ranges`; PARAM: `nameText`,
// `lens`, `ranges`, `using_`, `sized`) and its own USING list `using_`; DIM and TYPE keep their
// arguments in `args`; DEFAULT keeps its word in `scope` and its forms in `files`, `mask` and
// `classes`; KILL and RAZ their list in `expressions`; FREEINSTANCE its forms in `exp`, `clas`
// and `instance`; the SETINSTANCE family its items in `object` and `with`, each item's number
// in its `exp`; FREEGROUP its list in `args`. A class reference's member name is its `ident`.
#include "codegen/scoped_value.h"
#include "codegen/tovrel_generator.h"
#include "parser/parser.h"

namespace grammar {

int TovrelGenerator::getModeOrScope(const std::string& word, int otherwise) {
    if (word == "GLOBAL") return 75;
    if (word == "LOCAL") return 76;
    return otherwise;
}

namespace {

int passingMode(const std::string& word) {
    if (word == "VARIABLE") return 102;
    if (word == "VALUE") return 103;
    if (word == "CONST") return 104;
    return 0;
}

// The member name of a class reference, empty when it has none.
std::string memberName(const Node* node) {
    return node != nullptr && node->ident != nullptr ? node->ident->value.toString() : "";
}

}  // namespace

void TovrelGenerator::instructionVariableDeclaration(Node* node) {
    const RuntimeType& type = getRuntimeType(node->type);
    const bool parameters =
        Node::listSize(node->items) != 0 && node->items->front()->tag == "PARAM";
    const int mode = parameters ? passingMode(node->mode) : getModeOrScope(node->mode, 0);
    const int instruction =
        grammar->addInstruction(type.declarationCode, node, 0, mode, 0, type.valueType, 0);
    int param1 = 0;
    int previous = 0;
    if (node->items != nullptr) {
        for (Node* item : *node->items) {
            const bool parameter = item->tag == "PARAM";
            const std::string name = tvl::toupper(item->nameText);
            int variable = 0;
            if (!parameter) {
                const std::string letter = item->clas != nullptr ? item->clas->abbreviation.str() : "";
                variable = grammar->declVariable(item, name, 0, letter);
            }
            std::vector<s_LenAndRange> entries;
            // An open range (1..) ends with a 385 cell, an open first dimension, as the legacy
            // compiler writes it.
            const int lengths =
                walkLensAndRanges(item->lens, entries, 0, type.lengthClause, false);
            walkLensAndRanges(item->ranges, entries, 0, false, false);
            if (parameter) variable = grammar->declVariable(item, name, 1, "");
            if (Node::listSize(item->using_) != 0)
                param1 = getFirst(walkNodes(item->using_, true, false, nullptr));
            if (previous == 0) grammar->getInstruction(instruction).setParam3(variable);
            else grammar->chainExpressions(previous, variable);
            previous = variable;
            chainLenAndRanges(variable, entries, type.keepCount ? lengths : 0);
            if (Node::listSize(item->sized) != 0)
                param1 = getFirst(walkNodes(item->sized, true, false, nullptr));
        }
    }
    if (Node::listSize(node->using_) != 0)
        param1 = getFirst(walkNodes(node->using_, true, false, nullptr));
    grammar->getInstruction(instruction).setParam1(param1);
}

int TovrelGenerator::manageVariableInfo(Node* node, int code) {
    const size_t count = Node::listSize(node->args);
    if (code == 81 && (count > 2 || (count == 2 && node->args->back()->tag == "CLAS")))
        throw grammar_exception("Unsupported dim expression");
    const int first = getFirst(walkNodes(node->args, true, false, nullptr));
    return grammar->addExpression(code, node, static_cast<int>(count), first, 0, 0);
}

int TovrelGenerator::manageDim(Node* node) { return manageVariableInfo(node, 81); }

int TovrelGenerator::manageType(Node* node) { return manageVariableInfo(node, 64); }

void TovrelGenerator::instructionDefaultItem(Node* node, Node* first, int kind, int value) {
    const bool bareClass =
        first != nullptr && first->tag == "CLAS" && memberName(first).empty();
    if (bareClass) grammar->addInstruction(57, node, value, 0, 0, kind, 0);
    else grammar->addInstruction(57, node, kind, value, 0, 0, 0);
}

void TovrelGenerator::instructionDefault(Node* node) {
    if (Node::listSize(node->files) != 0) {
        const int value = getFirst(walkNodes(node->files, true, false, nullptr));
        instructionDefaultItem(node, node->files->front(), 20, value);
    } else if (node->mask != nullptr) {
        instructionDefaultItem(node, node->mask, 21, walkNode(node->mask));
    } else if (Node::listSize(node->classes) != 0) {
        HandlerMap overrides;
        overrides.emplace("CLAS", [this](Node* n) { return manageDefaultClass(n); });
        const int value = getFirst(walkNodes(node->classes, true, false, &overrides));
        instructionDefaultItem(node, node->classes->front(), 0, value);
    } else {
        grammar->addInstruction(57, node, 0, 0, 0, getModeOrScope(node->scope, 0), 0);
    }
}

int TovrelGenerator::manageExpressionKillAndRaz(Node* node, int code) {
    if (node->ident == nullptr) {
        const int object = grammar->getIdentId(node->value.toString(), "", 0);
        return grammar->addExpression(311, node, object, 0, 0, 0);
    }
    const int cls =
        node->className.empty() ? 0 : grammar->addClass(node->abbreviation, node->className);
    const std::string name = memberName(node);
    if (!name.empty()) {
        const int object = grammar->getIdentId(name, node->abbreviation, cls);
        return grammar->addExpression(code, node, object, 0, 0, 0);
    }
    const int object = grammar->addClassIdentifier("", node->abbreviation, cls, 0);
    return grammar->addExpression(311, node, object, 0, 0, 0);
}

int TovrelGenerator::manageExpressionKill(Node* node) {
    return manageExpressionKillAndRaz(node, 311);
}

int TovrelGenerator::manageExpressionRaz(Node* node) {
    return manageExpressionKillAndRaz(node, 309);
}

void TovrelGenerator::instructionKill(Node* node) {
    HandlerMap overrides;
    const Handler kill = [this](Node* n) { return manageExpressionKill(n); };
    overrides.emplace("CLAS", kill);
    overrides.emplace("IDENT", kill);
    const int first = getFirst(walkNodes(node->expressions, true, false, &overrides));
    grammar->addInstruction(61, node, first, 0, 0, 0, 0);
}

void TovrelGenerator::instructionRaz(Node* node) {
    HandlerMap overrides;
    overrides.emplace("CLAS", [this](Node* n) { return manageExpressionRaz(n); });
    const int first = getFirst(walkNodes(node->expressions, true, false, &overrides));
    grammar->addInstruction(60, node, first, 0, 0, 0, 0);
}

void TovrelGenerator::instructionFreeInstance(Node* node) {
    if (node->exp != nullptr) {
        const int value = walkNode(node->exp);
        const int reference = grammar->addExpression(312, node, value, 0, 0, 0);
        grammar->addInstruction(232, node, 0, reference, 0, 1, 0);
    } else if (node->clas != nullptr) {
        const int cls = manageClassX(node->clas, false);
        if (!memberName(node->clas).empty())
            grammar->addInstruction(232, node, cls, 0, 0, 0, 0);
        else
            grammar->addInstruction(232, node, 0, cls, 0, 0, 0);
    } else {
        grammar->addInstruction(232, node, walkNode(node->instance), 0, 0, 0, 0);
    }
}

void TovrelGenerator::instructionSetInstance(Node* node) {
    static const std::unordered_map<std::string, int> codes = {{"SETINSTANCE", 255},
                                                               {"SETINSTANCENOSYS", 172}};
    const auto found = codes.find(node->tag);
    // SETSTC is read like SETINSTANCE but has no instruction of its own.
    if (found == codes.end()) throw grammar_exception(node->tag + " isn't managed");
    Node* first = node->object;
    Node* second = node->with;
    const bool classItem = first != nullptr && first->tag == "CLAS";
    const int firstNumber = walkNode(first != nullptr && classItem ? static_cast<Node*>(first->exp) : nullptr);
    const int firstItem = classItem ? manageClassX(first, false) : walkNode(first);
    const bool secondClass = second != nullptr && second->tag == "CLAS";
    const int secondItem = secondClass ? manageClassX(second, false) : walkNode(second);
    const int secondNumber = walkNode(secondClass ? static_cast<Node*>(second->exp) : nullptr);
    if (!classItem)
        grammar->addInstruction(found->second, node, firstItem, secondItem, secondNumber,
                                secondNumber != 0 ? 6 : 2, 0);
    else
        grammar->addInstruction(found->second, node, secondItem, firstItem, firstNumber,
                                firstNumber != 0 ? 5 : 3, 0);
}

void TovrelGenerator::instructionResultNode1(Node* node) {
    const int first = getFirst(walkNodes(node->args, true, false, nullptr));
    grammar->addInstruction(node->tag == "FREEGROUP" ? 246 : 247, node, 0, first, 0, 0, 0);
}

}  // namespace grammar
