// Sequential files, channels and exchanges in the Tovrel generator: OPEN (OPENI, OPENO,
// OPENIO), RDSEQ, WRSEQ, GETSEQ, PUTSEQ, SEEK, IOMODE, SETLOB, PARSEINSTANCE, the exchange
// statements VLQSEND, VLQRECV, CLOSECOM and INFTXT, and the dialogue items FOLDER, CHOOSEITEM
// and ITEM.
//
// Parse-tree slots read here: OPEN keeps its mode text ("r", "w", "r+") in `mode`, its file in
// `name`, the expression after its comma in `openExp` and its USING class in `clas`; every
// statement of a file or channel its USING list in `using_`. RDSEQ keeps its receiving
// variables in `expressions`, WRSEQ its values in `values`; GETSEQ and PUTSEQ their count in
// `seqExp`, their buffers in `expressions` and their SIZED list in `sized`. SEEK keeps its
// first word upper-cased in `mode`, its sign in `direction` (1, -1, or 0 for a position word
// alone) and its offset in `seekExp`; IOMODE its mode word in `mode` and its value in `seekExp`.
// SETLOB and PARSEINSTANCE keep their target in `left` and their value in `right`. The exchange
// statements keep their expression in `exp`, VLQSEND its position word in `op`, INFTXT its AT
// part in `at`. A FOLDER item keeps its mask class in `mask` and its title in `titled`; a
// CHOOSEITEM its value in `exp` and its USING value in `usingExp`; an ITEM its values in `args`.
#include "codegen/tovrel_generator.h"
#include "parser/parser.h"

namespace grammar {

void TovrelGenerator::instructionOpen(Node* node) {
    static const std::unordered_map<std::string, int> modes = {{"r", 47}, {"w", 48}, {"r+", 81}};
    const int code = instructionCode(modes, node->mode);
    const int file = walkNode(node->name);
    const int option = walkNode(node->openExp);
    const int cls = manageClassX(node->clas, false);
    grammar->addInstruction(code, node, file, option, cls, 0, 0);
}

void TovrelGenerator::instructionRdseq(Node* node) {
    const int first = getFirst(walkNodes(node->expressions, true, false, nullptr));
    const int using_ = getFirst(walkNodes(node->using_, true, false, nullptr));
    grammar->addInstruction(50, node, 0, first, using_, 0, 0);
}

void TovrelGenerator::instructionWrseq(Node* node) {
    // The parser puts a MISSINGVALUE node at each empty position, so the positions are kept.
    const int first = getFirst(walkNodes(node->values, true, false, nullptr));
    const int using_ = getFirst(walkNodes(node->using_, true, false, nullptr));
    grammar->addInstruction(49, node, 0, first, using_, 0, 0);
}

void TovrelGenerator::instructionXseq(Node* node) {
    static const std::unordered_map<std::string, int> codes = {{"GETSEQ", 86}, {"PUTSEQ", 87}};
    const int code = instructionCode(codes, node->tag);
    const int count = walkNode(node->seqExp);
    const int buffer = getFirst(walkNodes(node->expressions, true, false, nullptr));
    const int sized = getFirst(walkNodes(node->sized, true, false, nullptr));
    const int using_ = getFirst(walkNodes(node->using_, true, false, nullptr));
    grammar->addInstruction(code, node, count, buffer, using_, sized, 0);
}

void TovrelGenerator::instructionSeek(Node* node) {
    static const std::unordered_map<std::string, int> positions = {
        {"FIRST", 28}, {"CURR", 35}, {"LAST", 29}};
    const auto found = positions.find(node->mode);
    const int position = found != positions.end() ? found->second : 0;
    int offset = 0;
    if (node->direction < 0)
        offset = grammar->addExpression(256, node, 0, cellOperand(node->seekExp, "SEEK"), 0, 0);
    else if (node->direction > 0)
        offset = walkNode(node->seekExp);
    const int using_ = getFirst(walkNodes(node->using_, true, false, nullptr));
    grammar->addInstruction(89, node, position, offset, using_, 0, 0);
}

void TovrelGenerator::instructionIoMode(Node* node) {
    static const std::unordered_map<std::string, int> modes = {
        {"TVLIUM", 93}, {"TVLIFS", 94}, {"TVLIRS", 95}};
    const auto found = modes.find(tvl::toupper(node->mode));
    const int mode = found != modes.end() ? found->second : 0;
    const int value = walkNode(node->seekExp);
    const int using_ = getFirst(walkNodes(node->using_, true, false, nullptr));
    grammar->addInstruction(192, node, value, using_, mode, 0, 0);
}

void TovrelGenerator::instructionSetLob(Node* node) {
    const int target = walkNode(node->left);
    const int value = cellOperand(node->right, "SETLOB");
    const int holder = grammar->addExpression(0, node, 0, value, 0, 0);
    grammar->addInstruction(186, node, target, holder, 0, 0, 0);
}

void TovrelGenerator::instructionParseInstance(Node* node) {
    manageAssign(node->left, node->right, 7);
}

void TovrelGenerator::instructionVlqSend(Node* node) {
    const int value = walkNode(node->exp);
    // The key operator table answers 35 (the current record) for no word or another word.
    const int position = getKeyOperator(node->op);
    grammar->addInstruction(237, node, value, position == 35 ? 0 : position, 0, 0, 0);
}

void TovrelGenerator::instructionVlqRecv(Node* node) {
    grammar->addInstruction(239, node, walkNode(node->exp), 0, 0, 0, 0);
}

void TovrelGenerator::instructionCloseCom(Node* node) {
    grammar->addInstruction(238, node, walkNode(node->exp), 0, 0, 0, 0);
}

void TovrelGenerator::instructionInftxt(Node* node) {
    const int value = walkNode(node->exp);
    const int at = walkNode(node->at);
    grammar->addInstruction(160, node, value, at, 0, 0, 0);
}

int TovrelGenerator::manageFolder(Node* node) {
    Grammar& g = *grammar;
    const int folder = g.addExpression(314, node, 0, 0, 0, 0);
    const int mask = walkNode(node->mask);
    g.getExpression(folder).setHeader(mask);
    const int title = cellOperand(node->titled, node->tag);
    const int cell = g.addExpression(21, node, folder, 0, title, 0);
    return g.addExpression(32, node, cell, 0, 0, 0);
}

int TovrelGenerator::manageChooseItem(Node* node) {
    const int value = walkNode(node->exp);
    const int using_ = cellOperand(node->usingExp, node->tag);
    const int title = cellOperand(node->titled, node->tag);
    return grammar->addExpression(334, node, value, using_, title, 0);
}

int TovrelGenerator::manageItem(Node* node) {
    const int first = getFirst(walkNodes(node->args, true, false, nullptr));
    const int title = cellOperand(node->titled, node->tag);
    return grammar->addExpression(334, node, first, 0, title, 0);
}

}  // namespace grammar
