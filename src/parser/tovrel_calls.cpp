// Calls (CALL, FUNC), keyword assignments, array statements, instance statements, CONVXML,
// SETMODE, the statements with one optional value, those without clauses, the ignored ones,
// and the TYPE term.
#include "parser/tovrel_parser.h"

namespace grammar {

// Reads statements whose operands come in several forms and records the form by the field it
// fills: withList or args in a call, exp, clas or instance when an instance is freed. Peeking
// decides between forms without consuming text, so the reader called next still finds its keyword
// or bracket. A CALL in which FROM directly follows WITH therefore gets an empty args list, and
// FROM is still there for its own clause. parseAssign builds on parseInstanceWith and adds the
// operator to the two operands.
void TovrelParser::parseCALL(Node* node) {
    node->name = parseDynName();
    if (parseKeyword("WITH", false)) {
        if (peekKeyword("FROM"))
            node->args = createNodes();
        else
            node->withList = parseExps();
    } else {
        node->args = parseParList(',', [this](bool mandatory, int) { return parseCallParamExp(mandatory); }, false);
    }
    node->from = createNodes(parseOption("FROM", &TovrelParser::parseCallFrom, true));
}

void TovrelParser::parseFunc(Node* node) {
    node->name = parseDynName();
    const bool dotted = parseChar('.', false);
    if (dotted) node->nameText = parseIdent(true);
    // F(A) and F WITH (A) both go to parseParExps; WITH without a parenthesis, as in F WITH A, is
    // read as an open list.
    if (parseKeyword("WITH", false) && !peekChar('('))
        node->args = parseExps();
    else
        node->args = parseParExps();
    // FROM belongs to the dotted form alone; after an undotted name it stays unread.
    if (!dotted) return;
    node->from = createNodes(parseOption("FROM", &TovrelParser::parseDynName));
}

void TovrelParser::parseAssign(Node* node) {
    parseInstanceWith(node);
    node->op = "EQ";
}

void TovrelParser::parseInstanceWith(Node* node) {
    node->left = parseExp(true, 0);
    parseKeyword("WITH", false);
    node->right = parseExp(true, 0);
}

void TovrelParser::parseAppend(Node* node) {
    node->setTag("APPEND");
    node->args = createNodes(parseExp(true, 0));
    parseChar(',', true);
    node->args->push_back(parseExp(true, 0));
}

void TovrelParser::parseInsDelA(Node* node) {
    node->expressions = parseExps();
    node->variables = parseExps();
}

void TovrelParser::parseExpsStatement(Node* node) {
    node->expressions = parseExps();
}

void TovrelParser::parseClbExecute(Node* node) {
    node->args = parseExps();
}

void TovrelParser::parseSORTA(Node* node) {
    Node* first = parseExp(true, 0);
    // A first expression followed by nothing more of the list is the array, not a count.
    if (peekKeyword("ORDER") || peekKeyword("ASC") || peekKeyword("DESC") || statementEnds() || peekChar(',')) {
        node->variables = createNodes(first);
    } else {
        // Here the first expression is the count: "5 A, B" gives exp 5 and the variables A and B.
        node->exp = first;
        node->variables = createNodes(parseExp(true, 0));
    }
    while (parseChar(',', false)) node->variables->push_back(parseExp(true, 0));
    if (parseKeyword("ORDER", false)) {
        node->order = createNode("ORDER");
        if (!parseKeyword("BY", false)) throw error("'BY' expected");
        node->order->expressions = parseExpsCOMMA();
    }
    node->direction = parseAscDesc();
}

Node* TovrelParser::parseStcItem() {
    if (!peekChar('[')) return parseExp(true, 0);
    Node* clas = parseClass(true);
    eatSpaces();
    // A number after the class, as in [C]2, is kept in the class node's own exp.
    if (isDigit(charAt())) clas->exp = parseNumber(true);
    return clas;
}

void TovrelParser::parseSetStc(Node* node) {
    node->object = parseStcItem();
    node->with = parseOption("WITH", &TovrelParser::parseStcItem);
}

void TovrelParser::parseFreeInstance(Node* node) {
    if (parseChar('=', false)) {
        node->exp = parseExp(false, 0);
    } else if (peekChar('[')) {
        node->clas = parseExp(false, 0);
    } else {
        node->instance = parseExp(false, 0);
    }
}

void TovrelParser::parseChgtfd(Node* node) {
    node->clas = parseClass(false);
    parseKeyword("WITH", false);
    // The value may be missing, with or without WITH before it, and the mandatory read must then
    // be skipped.
    if (!statementEnds()) node->exp = parseExp(true, 0);
}

void TovrelParser::parseCONVXML(Node* node) {
    node->nameText = parseWord(true);
    node->to = createNodes(parseOption("TO", expItem(), true));
    node->using_ = createNodes(parseOption("USING", expItem()));
    node->filter = parseOption("FILTER", expItem());
}

void TovrelParser::parseSETMODE(Node* node) {
    if (!statementEnds()) node->modes = parseExps();
}

void TovrelParser::parseResultNode(Node* node) {
    if (parseChar('=', false))
        node->exp = parseExp(false, 0);
    else
        node->args = createNodes(parseExp(false, 0));
}

void TovrelParser::parseTYPE(Node* node) {
    node->args = parseParExps();
    if (node->argsSize() != 1) throw error("invalid arg count for type function");
    const Node* argument = node->args->front();
    // The name is copied into a FIELD node of its own, so the argument itself stays in args alone.
    // For TYPE([L]X) the abbreviation "L" is passed on instead.
    if (argument->getTag() == "IDENT" && !argument->value.toString().empty()) {
        node->ident = createNode("FIELD");
        node->ident->value = argument->value;
    } else if (argument->getTag() == "CLAS") {
        node->abbreviation = argument->abbreviation;
    }
}

}  // namespace grammar
