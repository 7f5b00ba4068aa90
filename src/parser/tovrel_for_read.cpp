// FOR in its three forms, READ, READLOCK and LOOK with their HINT clause, SYSTEM, the items of a
// FILE statement, the statements that take a dynamic name, a result or a class identifier,
// CALLMET, and the item readers shared by UPDATE, LOCK, UNLOCK, TRBEGIN and CALL.
#include "parser/tovrel_parser.h"

namespace grammar {

// Fills the nodes of looping, reading, FILE, SYSTEM and name-taking statements by consuming the
// text from left to right, so the order of the calls is the order in which the clauses are
// accepted. FOR branches on one character: "(" opens the SQL form, and otherwise a key is read
// first and the "=" after it, or its absence, decides between a loop variable and a table. The
// three forms meet in startLoop once the head is complete. parseHint serves both FOR and READ,
// while FILE items and SYSTEM share parseVariableExp and parseWhereOrder.
void TovrelParser::parseFOR(Node* node) {
    if (parseChar('(', false)) {
        node->sql = createNode("SQL");
        parseForSql(node->sql);
    } else {
        Node* key = parseKey(true);
        if (parseChar('=', false))
            parseForVar(node, key);
        else
            parseForTable(node, key);
    }
    startLoop(node);
}

// The clauses are tried once each in a fixed order, except WITH, which has two possible places:
// before FROM, or after WHERE.
void TovrelParser::parseForTable(Node* node, Node* key) {
    node->key = key;
    const auto with = &TovrelParser::parseForTableWith;
    const auto exps = [this] { return parseExps(); };
    node->maxRows = parseOption("MAXROWS", expItem(), true);
    node->hint = parseHint();
    // After a HINT the early place is not tried, so WITH is then accepted only behind FROM, TO and
    // WHERE.
    if (node->hint == nullptr) node->with = parseOption("WITH", with);
    node->from = parseOptions("FROM", exps);
    node->to = parseOptions("TO", exps);
    node->where = parseOption("WHERE", &TovrelParser::parseWhere);
    // The null test keeps a WITH that was already read from being overwritten.
    if (node->with == nullptr) node->with = parseOption("WITH", with);
}

// Each part after the key is optional, and the method returns as soon as the statement ends,
// leaving the later fields as they were created.
void TovrelParser::parseRead(Node* node) {
    node->key = parseKey(false);
    if (statementEnds()) return;
    node->op = parsePositionExp();
    if (statementEnds()) return;
    // The three clause words are ruled out first, because the list reader would otherwise take
    // them as the start of an expression.
    if (!peekKeyword("WITH") && !peekKeyword("HINT") && !peekKeyword("NOHINT")) node->values = parseExpsSEMICOLON();
    if (parseKeyword("WITH", false)) {
        // The tag decides what WITH means: for READLOCK it introduces the lock wait, so a hint
        // there has to come without WITH and is read by the last line.
        if (node->getTag() == "READLOCK") {
            node->lockWait = parseLockWait();
        } else if (peekKeyword("HINT") || peekKeyword("NOHINT")) {
            node->hint = parseHint();
        } else if (parseKeyword("STABILITY", false)) {
            node->stabilityFlag = true;
        }
    }
    // A hint may also stand without WITH. The test keeps one already taken from WITH HINT.
    if (node->hint == nullptr) node->hint = parseHint();
}

// Null means that neither word came next, which callers use to try other clauses. NOHINT also
// yields a HINT node; only the HINT form sets noHint to false and goes on to demand a KEY, failing
// with "KEY missing" without it.
Node* TovrelParser::parseHint() {
    if (parseKeyword("NOHINT", false)) return createNode("HINT");
    if (!parseKeyword("HINT", false)) return nullptr;
    Node* hint = createNode("HINT");
    hint->noHint = false;
    hint->key = parseOption("KEY", &TovrelParser::parseHintKey, true);
    return hint;
}

Node* TovrelParser::parseHintKey() {
    // The quote is only peeked at, since parseTerm has to read it itself, whereas "=" is consumed
    // before dynNode.
    if (peekChar('"')) return parseTerm(true);
    if (parseChar('=', false)) return dynNode();
    return parseKey(false);
}

// Two prefixes can be recognised only by the character after a word, so each is read on trial and
// undone with restore. In `rc = !srv@"x" AS t`, rc becomes the FIELD in ident, the bang adds 1 to
// systemFlag, srv goes to systemText and "x" starts the expression.
void TovrelParser::parseSystemExp(Node* node) {
    Position start = position();
    const std::string target = parseWord(false);
    if (!target.empty() && parseChar('=', false)) {
        node->ident = createNode("FIELD");
        node->ident->value = target;
    } else {
        restore(start);
    }
    // At most two bangs are counted; a third is left for the expression.
    for (int bang = 0; bang < 2 && parseChar('!', false); ++bang) ++node->systemFlag;
    start = position();
    const std::string host = parseWord(false);
    if (parseChar('@', false))
        node->systemText = host;
    else
        restore(start);
    node->exp = parseExp(true, 0);
    if (!parseKeyword("AS", false)) return;
    node->as = parseTerm(false);
    parseWhereOrder(node);
    if (!parseChar(',', false)) return;
    // The parentheses around the list are optional, but a "(" needs its ")".
    const bool parenthesised = parseChar('(', false);
    // Reached only after AS, its clauses and a comma; from here on FROM is mandatory.
    node->systemArgs = parseNodes(',', "VAR2", &TovrelParser::parseVar);
    if (parenthesised) parseChar(')', true);
    parseKeyword("FROM", true);
    if (parseKeyword("VARIABLE", false)) {
        node->variable = createNode("VARIABLE");
        parseVariableExp(node->variable);
    }
}

void TovrelParser::parseVariableExp(Node* node) {
    node->variables = parseExps();
    node->as = parseOption("AS", termItem(), false, true);
    parseWhereOrder(node);
}

// ORDER must follow WHERE: a WHERE written after ORDER is not read here. An absent clause leaves
// null.
void TovrelParser::parseWhereOrder(Node* node) {
    node->where = parseOption("WHERE", &TovrelParser::parseWhere);
    node->order = parseOption("ORDER", &TovrelParser::parseOrder);
}

// The class may stand before the name, after it, or at the end of the item, and each later place
// is tried only while clas is still null. An opening parenthesis starts a variable list, which
// must be followed by FROM and either VARIABLE or SYSTEM.
void TovrelParser::parseFileNode(Node* node) {
    node->clas = parseClass(false);
    if (parseChar('(', false)) {
        node->variables = parseNodes(',', "VAR", &TovrelParser::parseVar);
        parseChar(')', true);
        parseKeyword("FROM", true);
        if (parseKeyword("VARIABLE", false)) {
            node->variable = createNode("VARIABLE");
            parseVariableExp(node->variable);
        } else if (parseKeyword("SYSTEM", false)) {
            node->system = createNode("SYSTEM");
            parseSystemExp(node->system);
        } else {
            throw error("expected 'variable' or 'system'");
        }
    } else if (!peekChar(',') && !statementEnds()) {
        if (parseChar('=', false)) {
            node->exp = dynNode();
        } else if (peekChar('"')) {
            node->name = createNode("DYN");
            // A quoted name is read as a whole expression, so it may go on after the closing
            // quote.
            node->name->exp = parseExp(true, 0);
        } else {
            node->name = parseIdentNode();
        }
        // The class reference may also follow the name.
        if (node->clas == nullptr) node->clas = parseClass(false);
        parseWhereOrder(node);
    }
    if (node->clas == nullptr) node->clas = parseClass(false);
}

void TovrelParser::parseDynNameStatement(Node* node) {
    if (!statementEnds()) node->object = parseCallFrom(true);
}

void TovrelParser::parseRetEqExpWith(Node* node) {
    node->ret = parseTerm(true);
    if (parseChar('=', false)) node->exp = parseExp(true, 0);
    node->withList = parseOptions("WITH", [this] { return parseExps(); });
}

// The identifier is skipped only when WITH follows the class directly; otherwise it is mandatory.
// The word WITH itself is optional, so whatever remains before the statement's end is read as the
// expression.
void TovrelParser::parseClassIdWith(Node* node) {
    node->clas = parseClass(false);
    if (!peekKeyword("WITH")) {
        node->ident = parseTerm(true);
        node->keyArgs = parseParExps();
    }
    parseKeyword("WITH", false);
    if (!statementEnds()) node->exp = parseExp(true, 0);
}

void TovrelParser::parseXMetCallmet(Node* node) {
    parseXMet("CALLMET", node);
}

// Reads one assignment. The operator's name is stored unchanged, while parseStatement turns EQ
// into SET.
void TovrelParser::parseUPDATENode(Node* node) {
    node->left = parseTerm(true);
    const Operator* op = parseOperator();
    if (op == nullptr || !op->assignment) throw error("expected assignment op");
    node->op = op->name;
    node->right = parseExp(true, 0);
}

void TovrelParser::parseSymbol(Node* node) {
    if (parseChar('=', false))
        node->exp = dynNode();
    else
        node->exp = parseTerm(true);
    if (!parseKeyword("FROM", false)) return;
    // Noted before parseDynName consumes the quote, because the tag is chosen from it afterwards.
    const bool quoted = peekChar('"');
    Node* name = parseDynName();
    // In `FROM a@b` the name already read, a, turns out to be the prefix, and b becomes the
    // source.
    if (parseChar('@', false)) {
        node->sourcePrefix = name;
        node->source = createNode("STRING");
        node->source->value = parseWord(true);
    } else {
        // A bare name after FROM is a symbol; a quoted one stays a text.
        if (!quoted && name->tag == "STRING") name->setTag("SYMBOL");
        node->source = name;
    }
}

// An item is an expression after "=", a term with an optional class, or a class alone. With "["
// next there is nothing but the class, so it becomes mandatory.
void TovrelParser::parseVCsNode(Node* node) {
    bool classMandatory = false;
    if (parseChar('=', false)) {
        node->exp = parseExp(true, 0);
    } else if (!peekChar('[')) {
        const bool quoted = peekChar('"');
        node->term = parseTerm(true);
        if (!quoted) node->term->setTag("SYMBOL");
    } else {
        classMandatory = true;
    }
    node->clas = parseClass(classMandatory);
}

// The mandatory flag reaches only the quoted form. A bare identifier is retagged SYMBOL, which
// sets it apart from quoted text.
Node* TovrelParser::parseCallFrom(bool mandatory) {
    if (peekChar('"')) return parseTerm(mandatory);
    if (parseChar('=', false)) return dynNode();
    Node* name = parseIdentNode();
    name->setTag("SYMBOL");
    return name;
}

}  // namespace grammar
