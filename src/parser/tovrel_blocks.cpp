// Blocks and jumps: IF, CASE, the loops and their ends, BREAK, the jumps to labels, END and
// RETURN. Blocks are not nested in the tree: their statements stay in the script's flat list
// and are linked through next, begin and parent, with the open blocks kept on a stack.
#include "parser/tovrel_parser.h"

namespace grammar {

bool TovrelParser::statementEnds() {
    if (peekStatementSep()) return true;
    // The text may end without a separator after its last statement.
    const Position start = position();
    eatSpaces();
    const bool end = atEnd();
    restore(start);
    return end;
}

Node* TovrelParser::parent(const std::string& kind) {
    for (auto it = openBlocks.rbegin(); it != openBlocks.rend(); ++it)
        if (*it != nullptr && (*it)->block == kind) return *it;
    return nullptr;
}

void TovrelParser::pushBlock(Node* node) {
    // Blocks do not recurse, but the same bound as for nested expressions keeps a hostile text
    // from growing the stack without end.
    if (openBlocks.size() >= MAX_NESTING) throw error("blocks nested too deeply");
    openBlocks.push_back(node);
}

void TovrelParser::startLoop(Node* node) {
    node->block = "LOOP";
    node->parent = parent("LOOP");
    pushBlock(node);
}

void TovrelParser::branchChain(Node* node, const std::string& kind, bool closing) {
    if (openBlocks.empty() || openBlocks.back() == nullptr) throw error("unexpected " + node->getTag());
    Node* top = openBlocks.back();
    // Nothing but the closing keyword may follow an ELSE.
    if (top->block != kind || (top->getTag() == "ELSE" && !closing))
        throw error("unexpected " + node->getTag() + " following " + top->getTag());
    top->next = node;
    node->branchNumber = top->branchNumber + 1;
    if (closing)
        openBlocks.pop_back();
    else
        openBlocks.back() = node;
}

void TovrelParser::branchLoop(Node* node, const std::string& headTag) {
    if (openBlocks.empty() || openBlocks.back() == nullptr) throw error("unexpected " + node->getTag());
    Node* top = openBlocks.back();
    if (top->getTag() != headTag)
        throw error("unexpected " + node->getTag() + " following " + top->getTag());
    top->next = node;
    node->begin = top;
    openBlocks.pop_back();
}

void TovrelParser::parseIF(Node* node) {
    node->cond = parseExp(true, 0);
    parseKeyword("THEN", false);
    node->block = "IF";
    pushBlock(node);
}

void TovrelParser::parseELSIF(Node* node) {
    node->cond = parseExp(true, 0);
    parseKeyword("THEN", false);
    node->block = "IF";
    branchChain(node, "IF", false);
}

void TovrelParser::parseELSE(Node* node) {
    node->block = "IF";
    branchChain(node, "IF", false);
}

void TovrelParser::parseENDIF(Node* node) {
    branchChain(node, "IF", true);
}

void TovrelParser::parseCASE(Node* node) {
    node->exp = parseExp(true, 0);
    node->block = "CASE";
    pushBlock(node);
}

void TovrelParser::parseWHEN(Node* node) {
    if (!parseKeyword("DEFAULT", false)) node->expressions = parseExps();
    parseKeyword("THEN", false);
    node->block = "CASE";
    branchChain(node, "CASE", false);
}

void TovrelParser::parseENDCASE(Node* node) {
    branchChain(node, "CASE", true);
}

void TovrelParser::parseWHILE(Node* node) {
    node->cond = parseExp(true, 0);
    startLoop(node);
}

void TovrelParser::parseWEND(Node* node) {
    branchLoop(node, "WHILE");
}

void TovrelParser::parseREPEAT(Node* node) {
    startLoop(node);
}

void TovrelParser::parseUNTIL(Node* node) {
    node->cond = parseExp(true, 0);
    branchLoop(node, "REPEAT");
}

void TovrelParser::parseForVar(Node* node, Node* variable) {
    // An empty class reference ("[]") names no variable to count with.
    if (variable == nullptr) throw error("mandatory identifier missing");
    node->name = variable;
    if (!variable->abbreviation.empty()) node->abbreviation = variable->abbreviation;
    Node* first = parseExp(true, 0);
    if (parseKeyword("TO", false)) {
        node->from = createNodes(first);
        node->to = createNodes(parseExp(true, 0));
        node->step = parseOption("STEP", expItem(), true);
        return;
    }
    node->ins = createNodes(first);
    while (parseChar(',', false)) node->ins->push_back(parseExp(true, 0));
}

void TovrelParser::parseNEXT(Node* node) {
    if (!statementEnds()) node->exp = parseExp(true, 0);
    branchLoop(node, "FOR");
}

void TovrelParser::parseBREAK(Node* node) {
    node->count = parseExp(false, 0);
}

void TovrelParser::parseGo(Node* node) {
    parseChar('$', false);
    node->label = parseWord(false);
    node->from = createNodes(parseOption("FROM", &TovrelParser::parseDynName));
}

void TovrelParser::parseOnerrgo(Node* node) {
    if (statementEnds()) return;
    parseGo(node);
}

void TovrelParser::parseEnd(Node* node) {
    node->ret = parseExp(false, 0);
    node->returnFlag = true;
}

}  // namespace grammar
