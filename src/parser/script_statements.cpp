// Readers of the treatment scripts' other statements: menus, events and keys, called units,
// reports, sockets and LDAP, channels and exchanges, images and texts, patch lines.
#include "parser/script_parser.h"

namespace grammar {

// Fills the given node clause by clause in the order in which the clauses stand in the text, so
// swapping two reads changes the accepted syntax. Operands read with parseExp(true, 0) are
// demanded, those under parseOption are tried at their place, and requireKeyword marks a word that
// has to be there. Where a statement may begin directly with USING or end right after its keyword,
// the reader looks ahead before it asks for an operand. parseSrld hands each item of its list to
// parseSrldNode.
void ScriptParser::parseAddX(Node* node) {
    node->args = parseExps();
    node->titled = parseOption("TITLED", &ScriptParser::expElement);
    node->to = createNodes(parseOption("TO", &ScriptParser::expElement));
    node->at = parseOption("AT", &ScriptParser::expElement);
}

void ScriptParser::parseOnEvent(Node* node) {
    // A bare statement leaves the name and all clauses unread; without this test the mandatory
    // expression below would be demanded of it.
    if (statementEnds()) return;
    node->name = parseExp(true, 0);
    node->gosub = parseOption("GOSUB", &ScriptParser::expElement);
    node->call = parseOption("CALL", &ScriptParser::expElement);
    node->from = createNodes(parseOption("FROM", &ScriptParser::eventFromElement));
}

Node* ScriptParser::eventFromElement(bool mandatory) {
    // The '=' is consumed here because dynNode starts directly at the expression; without the sign
    // a single word is read.
    if (parseChar('=', false)) return dynNode();
    return parseWordAsNode(mandatory);
}

void ScriptParser::parseOnKey(Node* node) {
    node->key = parseExp(true, 0);
    node->titled = parseOption("TITLED", &ScriptParser::expElement);
    node->name = parseOption("CALL", &ScriptParser::dynNameElement);
    node->args = parseParExps();
    node->from = createNodes(parseOption("FROM", &ScriptParser::dynNameElement));
}

void ScriptParser::parseCallIu(Node* node) {
    if (!peekKeyword("USING")) {
        node->callIu = parseDyn([this](bool mandatory) { return parseTerm(mandatory); });
        node->from = createNodes(parseOption("FROM", &ScriptParser::termElement));
        requireKeyword("WITH");
        // WITH is required even when there are no arguments: "WITH USING ..." leaves args unset
        // and goes on to the USING clause.
        if (!peekKeyword("USING")) node->args = parseExps();
    }
    node->using_ = createNodes(parseOption("USING", &ScriptParser::parseDynClass));
}

void ScriptParser::parseRptX(Node* node) {
    if (!peekKeyword("USING")) {
        node->reportArgs = parseExps();
        node->withList = parseExpsOption("WITH");
    }
    node->using_ = createNodes(parseOption("USING", &ScriptParser::expElement));
}

void ScriptParser::parseNXLDAP(Node* node) {
    node->sized = parseParExpsOption("SIZED");
    node->using_ = createNodes(parseOption("USING", &ScriptParser::expElement));
}

void ScriptParser::parseSrld(Node* node) {
    node->exp = parseExp(true, 0);
    node->filter = parseOption("FILTER", &ScriptParser::expElement);
    requireKeyword("WITH");
    node->args = parseNodes(',', "ARG", static_cast<ItemFiller>(&ScriptParser::parseSrldNode));
    node->sized = parseExpsOption("SIZED");
    node->using_ = createNodes(parseOption("USING", &ScriptParser::classElement));
}

void ScriptParser::parseSrldNode(Node* node) {
    node->args = createNodes(parseExp(true, 0));
    node->as = parseOption("AS", &ScriptParser::expElement, true);
}

void ScriptParser::parseCloseCom(Node* node) { node->exp = parseExp(true, 0); }

void ScriptParser::parseVlqRecv(Node* node) { node->exp = parseExp(false, 0); }

void ScriptParser::parseVlqSend(Node* node) {
    node->exp = parseExp(false, 0);
    // An empty op means that no position word was given, so a value from before must not survive.
    node->op.clear();
    for (const char* position : {"FIRST", "NEXT", "LAST"})
        if (parseKeyword(position, false)) {
            node->op = position;
            // At most one position is taken; after NEXT, a further LAST is left unread.
            break;
        }
}

void ScriptParser::parseExpWith(Node* node) {
    node->exp = parseExp(true, 0);
    node->withList = parseExpsOption("WITH");
}

void ScriptParser::parseINFIMG(Node* node) {
    node->exp = parseExp(true, 0);
    node->titled = parseOption("TITLED", &ScriptParser::expElement);
    node->codes = createNodes(parseOption("CODED", &ScriptParser::expElement));
}

void ScriptParser::parseINFTXT(Node* node) {
    node->exp = parseExp(true, 0);
    node->at = parseOption("AT", &ScriptParser::expElement, true);
}

void ScriptParser::parseReadPatchLine(Node* node) {
    node->expressions = parseExps();
    node->using_ = createNodes(parseOption("USING", &ScriptParser::termElement));
}

}  // namespace grammar
