// Sequential-file statements: OPENI, OPENO and OPENIO (one OPEN node with its mode), RDSEQ,
// WRSEQ, GETSEQ, PUTSEQ, SEEK and IOMODE, each with the optional USING class of its file.
#include "parser/tovrel_parser.h"

namespace grammar {

// Reads the statements on sequential files into fields of their nodes, from left to right, with
// the USING clause last. The three opening statements go through parseOpen and differ only in the
// mode string they pass. Most of the others finish with parseUsingClass, which wraps the optional
// class for the node's using_ field.
NodeList* TovrelParser::parseUsingClass() {
    return createNodes(parseOption("USING", &TovrelParser::parseClass, false));
}

void TovrelParser::parseOpen(Node* node, const std::string& mode) {
    // The three keywords share one tag, so afterwards only mode tells them apart.
    node->setTag("OPEN");
    node->mode = mode;
    // USING directly after the keyword means there is no name, and a class is then mandatory.
    if (parseKeyword("USING", false)) {
        node->clas = parseClass(true);
        return;
    }
    if (statementEnds()) return;
    node->name = parseExp(true, 0);
    if (parseChar(',', false)) node->openExp = parseExp(true, 0);
    node->clas = parseOption("USING", &TovrelParser::parseClass, true);
}

void TovrelParser::parseOPENI(Node* node) {
    parseOpen(node, "r");
}

void TovrelParser::parseOPENO(Node* node) {
    parseOpen(node, "w");
}

void TovrelParser::parseOPENIO(Node* node) {
    parseOpen(node, "r+");
}

void TovrelParser::parseRDSEQ(Node* node) {
    node->expressions = parseExps();
    // Unlike its neighbours, this USING takes a term rather than a class.
    node->using_ = createNodes(parseOption("USING", termItem()));
}

void TovrelParser::parseWRSEQ(Node* node) {
    node->values = parseList(0, expItem(), false);
    // Iterating by reference puts a MISSINGVALUE node into the list itself in place of each null,
    // so an omitted value keeps its position.
    for (Node*& value : *node->values)
        if (value == nullptr) value = createNode("MISSINGVALUE");
    if (!peekKeyword("USING")) node->exp = parseExp(false, 0);
    node->using_ = parseUsingClass();
}

void TovrelParser::parseXSeq(Node* node) {
    node->seqExp = parseExp(true, 0);
    parseChar(',', true);
    node->expressions = parseExps();
    node->sized = createNodes(parseOption("SIZED", expItem()));
    node->using_ = parseUsingClass();
}

// `FIRST+10` gives mode FIRST, direction 1 and 10 as seekExp; a bare `LAST` gives direction 0, no
// expression and value 0. Another word is put back to start the expression, with direction 1.
void TovrelParser::parseSEEK(Node* node) {
    const std::string word = parseWord(false);
    const std::string upper = tvl::toupper(word);
    if (word.empty()) {
        node->direction = 1;
    } else if (upper == "FIRST" || upper == "LAST" || upper == "CURR") {
        node->direction = parseChar('+', false) ? 1 : parseChar('-', false) ? -1 : 0;
    } else {
        // Not a position: the word starts the expression.
        node->direction = 1;
        unparseWord(word);
    }
    node->mode = upper;
    if (node->direction != 0)
        node->seekExp = parseExp(true, 0);
    else
        node->value = 0;
    node->using_ = parseUsingClass();
}

void TovrelParser::parseIOMODE(Node* node) {
    // The mode is kept as written, while SEEK stores its word upper-cased.
    node->mode = parseWord(true);
    node->seekExp = parseExp(true, 0);
    node->using_ = parseUsingClass();
}

}  // namespace grammar
