// The statements of the Tovrel generator that are neither control flow, declarations, table,
// channel nor screen statements: SYSTEM, DBGAFF, SEND, APPEND, CLBEXECUTE, SORTA, INSA and DELA,
// READPATCHLINE, INFIMG, OPTVLLISTEN, the statements naming their object (PMT, EDI, MEN, NAP,
// REB, RUN), INTER and NOINTER, ADDMEN and ADDITM, and the plain keyword statements with an
// argument list (SLEEP, COMMIT, ROLLBACK).
//
// Parse-tree slots read here: SYSTEM keeps its receiving variable in `ident` (its name in the
// value text) and its command in `exp`; SEND its expression in `exp` and its WITH list in
// `withList`; SORTA its count in `exp`, its arrays in `variables`, its ORDER BY part in `order`
// and its direction in `direction`; INSA and DELA their two lists in `expressions` and
// `variables`; INFIMG its image in `exp`, its title in `titled` and its CODED list in `codes`;
// OPTVLLISTEN its target in `callIu`, then `from`, `args` and its USING list in `using_`; the
// named-object statements their name in `object`; ADDMEN and ADDITM their items in `args`, then
// `titled`, `to` and `at`. The other statements keep their arguments in `args`.
#include "codegen/tovrel_generator.h"
#include "parser/parser.h"

namespace grammar {

void TovrelGenerator::instruction(Node* node) {
    static const std::unordered_map<std::string, int> codes = {
        {"COMMIT", 78}, {"ROLLBACK", 79}, {"SLEEP", 106}, {"EXECWS", 195}};
    const int code = instructionCode(codes, node->tag);
    const int first = getFirst(walkNodes(node->args, true, false, nullptr));
    grammar->addInstruction(code, node, first, 0, 0, 0, 0);
}

void TovrelGenerator::instructionSystem(Node* node) {
    const std::string name = node->ident != nullptr ? identText(node->ident) : "";
    if (name.empty()) {
        grammar->addInstruction(90, node, 0, walkNode(node->exp), 0, 0, 0);
        return;
    }
    const int variable = grammar->getVariable(node->ident, name, node->ident->abbreviation, 0);
    const int command = cellOperand(node->exp, "SYSTEM");
    const int result = grammar->addExpression(271, node, 0, variable, command, 0);
    grammar->addInstruction(90, node, 0, result, 0, 0, 0);
}

void TovrelGenerator::instructionDbgaff(Node* node) {
    grammar->addDbgaff(node, getFirst(walkNodes(node->args, true, false, nullptr)));
}

void TovrelGenerator::instructionExpWith(Node* node) {
    const int value = walkNode(node->exp);
    refuseClassNumbers(node->withList, "a class without member is no operand of SEND");
    const int with = getFirst(walkNodes(node->withList, true, false, nullptr));
    const int list = grammar->addExpression(94, node, 0, with, 0, 0);
    grammar->addInstruction(158, node, 0, value, list, 0, 0);
}

void TovrelGenerator::instructionAppend(Node* node) {
    const std::vector<int> args = walkNodes(node->args, false, false, nullptr);
    grammar->addInstruction(215, node, getFirst(args), getLast(args), 0, 0, 0);
}

void TovrelGenerator::instructionClbExecute(Node* node) {
    const int first = getFirst(walkNodes(node->args, true, false, nullptr));
    grammar->addInstruction(229, node, 0, first, 0, 0, 0);
}

void TovrelGenerator::instructionSorta(Node* node) {
    const int count = walkNode(node->exp);
    const int arrays = getFirst(walkNodes(node->variables, true, false, nullptr));
    const int order = walkNode(node->order);
    grammar->addInstruction(125, node, arrays, order, count, getOrderDirection(node->direction),
                            0);
}

void TovrelGenerator::instructionInsaDela(Node* node) {
    static const std::unordered_map<std::string, int> codes = {{"INSA", 126}, {"DELA", 127}};
    const int code = instructionCode(codes, node->tag);
    const int first = getFirst(walkNodes(node->expressions, true, false, nullptr));
    const int second = getFirst(walkNodes(node->variables, true, false, nullptr));
    grammar->addInstruction(code, node, first, second, 0, 0, 0);
}

void TovrelGenerator::instructionReadPatchLine(Node* node) {
    // The USING clause reaches no operand of the instruction: it is not compiled.
    const int first = getFirst(walkNodes(node->expressions, true, false, nullptr));
    grammar->addInstruction(251, node, 0, first, 0, 0, 0);
}

void TovrelGenerator::instructionInfimg(Node* node) {
    const int image = walkNode(node->exp);
    const int title = walkNode(node->titled);
    const int coded = getFirst(walkNodes(node->codes, true, false, nullptr));
    grammar->addInstruction(161, node, image, title, coded, 0, 0);
}

void TovrelGenerator::instructionOptvllisten(Node* node) {
    const int target = walkNode(node->callIu);
    // The FROM expressions are compiled; the instruction refers to none of them.
    walkNodes(node->from, true, false, nullptr);
    const int first = getFirst(walkNodes(node->args, true, false, nullptr));
    const int using_ = getFirst(walkNodes(node->using_, true, false, nullptr));
    const bool computed = Node::listSize(node->using_) != 0 && node->using_->front() != nullptr &&
                          node->using_->front()->tag == "DYN";
    grammar->addInstruction(212, node, target, first, using_, computed ? 1 : 0, 0);
}

void TovrelGenerator::instructionDynNameStatement(Node* node) {
    static const std::unordered_map<std::string, int> codes = {
        {"PMT", 44}, {"EDI", 46}, {"MEN", 33}, {"NAP", 170}, {"REB", 45}, {"RUN", 22}};
    const int code = instructionCode(codes, node->tag);
    grammar->addInstruction(code, node, walkNode(node->object), 0, 0, 0, 0);
}

void TovrelGenerator::instructionXInter(Node* node) {
    static const std::unordered_map<std::string, int> codes = {{"INTER", 54}, {"NOINTER", 55}};
    const int code = instructionCode(codes, node->tag);
    grammar->addXInter(node, code, getFirst(walkNodes(node->args, true, false, nullptr)));
}

void TovrelGenerator::instructionAddX(Node* node) {
    static const std::unordered_map<std::string, int> codes = {{"ADDMEN", 156}, {"ADDITM", 53}};
    const int code = instructionCode(codes, node->tag);
    const int title = walkNode(node->titled);
    const int items = getFirst(walkNodes(node->args, true, false, nullptr));
    const int to = getFirst(walkNodes(node->to, true, false, nullptr));
    const int at = walkNode(node->at);
    grammar->addInstruction(code, node, title, items, to, at, 0);
}

int TovrelGenerator::instructionCode(const std::unordered_map<std::string, int>& codes,
                                     const std::string& key) {
    const auto found = codes.find(key);
    if (found == codes.end()) throw grammar_exception("no instruction code for " + key);
    return found->second;
}

int TovrelGenerator::cellOperand(Node* node, const std::string& statement) {
    if (walksToClassNumber(node))
        throw grammar_exception("a class without member is no operand of " + statement);
    return walkNode(node);
}

}  // namespace grammar
