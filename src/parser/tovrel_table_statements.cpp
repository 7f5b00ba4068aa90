// Table statements (LINK, COLUMNS, FILTER, CHOOSE, UPDATE, LOCK, FLUSH, WRITE, CLOSE,
// TRBEGIN, DELETE, REWRITE, the SQL statements) and the clauses they share: keys with a
// position, WHERE, ORDER, link, column and choice items, and the SQL form of FOR.
#include <memory>

#include "parser/tovrel_parser.h"

namespace grammar {

// Each item is appended to the list before its filler runs, so a filler works on a node the list
// already holds. The body runs before the delimiter test: there is at least one item, and a
// delimiter after the last one makes the filler run again. A delimiter of 0 accepts a comma or a
// semicolon. The unique_ptr frees the list if a filler throws; release() hands it to the caller.
NodeList* TovrelParser::parseNodes(char delimiter, const std::string& tag, ItemFiller fill) {
    std::unique_ptr<NodeList> list(createNodes());
    do {
        Node* item = createNode(tag);
        list->push_back(item);
        (this->*fill)(item);
    } while (delimiter == 0 ? (parseChar(',', false) || parseChar(';', false)) : parseChar(delimiter, false));
    return list.release();
}

// Returns null without calling the reader when the keyword is absent. The two flags act on
// different things: `required` is about the keyword, `mandatory` about what follows it. LINK's AS
// passes only `mandatory`: once AS is written, a class has to follow.
Node* TovrelParser::parseOption(const std::string& keyword, Node* (TovrelParser::*reader)(bool mandatory),
                                bool mandatory, bool required) {
    if (!parseKeyword(keyword, required)) return nullptr;
    return (this->*reader)(mandatory);
}

// For readers without a parameter, such as parseWhere. The third argument means `required` here
// but `mandatory` in the other overload, so changing a reader's signature silently changes what an
// existing `true` asks for.
Node* TovrelParser::parseOption(const std::string& keyword, Node* (TovrelParser::*reader)(), bool required) {
    if (!parseKeyword(keyword, required)) return nullptr;
    return (this->*reader)();
}

// Matches a word that is in none of the keyword tables, such as MASK or TITLED. `upper` has to be
// given in upper case, since only the word read is folded. On a mismatch the position goes back,
// so the caller can try something else.
bool TovrelParser::parsePlainWord(const std::string& upper) {
    const Position start = position();
    if (tvl::toupper(parseWord(false)) == upper) return true;
    restore(start);
    return false;
}

// Restores the position on a match too, so the word is still there to be read.
bool TovrelParser::peekPlainWord(const std::string& upper) {
    const Position start = position();
    const bool found = parsePlainWord(upper);
    restore(start);
    return found;
}

Node* TovrelParser::parseWhere() {
    Node* where = createNode("WHERE");
    where->exp = parseExp(true, 0);
    return where;
}

// Gives 1 for ASC, -1 for DESC and 0 when neither is written, so callers can tell an explicit ASC
// from no direction.
int32_t TovrelParser::parseAscDesc() {
    if (parseKeyword("ASC", false)) return 1;
    if (parseKeyword("DESC", false)) return -1;
    return 0;
}

void TovrelParser::parseKeyBy(Node* node) {
    node->exp = parseExp(true, 0);
    node->keyDirection = parseAscDesc();
}

// Three forms end up in different fields: BY KEY with a name and arguments, BY with a list of
// items, and WITH and one expression. In both BY and WITH, a key name followed by "=" names the
// key that the expressions after it define.
Node* TovrelParser::parseOrder() {
    Node* order = createNode("ORDER");
    if (parseKeyword("BY", false)) {
        if (parseKeyword("KEY", false)) {
            order->keyName = parseWord(false);
            // Without "=" the clause refers to a key by name and is complete after its directions.
            // With "=" control falls through to the item list and keyName stays set: "BY KEY K =
            // A; B" gives keyName K and two ORDERITEM nodes.
            if (!parseChar('=', false)) {
                order->keyIndex = parseParExps();
                // The first direction goes to the key and the second to the whole order: "ASC
                // DESC" gives keyDirection 1 and direction -1, while a lone "DESC" gives -1 and 0.
                order->keyDirection = parseAscDesc();
                order->direction = parseAscDesc();
                return order;
            }
        }
        order->orderItems = parseNodes(';', "ORDERITEM", &TovrelParser::parseKeyBy);
        // parseKeyBy has already taken a direction after the last item, so it takes a second one
        // to set the order's own: "BY A ASC DESC" gives the item 1 and the order -1.
        order->direction = parseAscDesc();
        return order;
    }
    if (!parseKeyword("WITH", false)) throw error("'BY' or 'WITH' expected");
    if (parseKeyword("KEY", false)) {
        order->keyName = parseWord(true);
        parseChar('=', true);
    }
    order->orderExp = parseExp(true, 0);
    return order;
}

// A class that was read becomes the key node itself and is retagged KEY, so its abbreviation and
// class name stay on the key. The name after it is then optional, even for a mandatory key.
Node* TovrelParser::parseKey(bool mandatory) {
    Node* key = parseClass(false);
    const bool classRead = key != nullptr;
    if (!classRead) key = createNode("KEY");
    // NOHINT is left unread here, otherwise it would be taken for the key's name.
    if (!peekKeyword("NOHINT")) {
        const std::string name = parseIdent(mandatory && !classRead);
        if (!name.empty()) {
            key->ident = createNode("IDENT");
            key->ident->nameText = name;
            key->keyArgs = parseParExps();
        }
    }
    key->setTag("KEY");
    // Nothing identifies a key, so the node is freed and null returned. Callers with an optional
    // key, such as DELETE, then go on to the next clause.
    if (key->abbreviation.empty() && key->className.empty() && key->ident == nullptr) {
        delete key;
        return nullptr;
    }
    return key;
}

std::string TovrelParser::parsePositionExp() {
    static const char* const operators[] = {"GT", "GE", "LT", "LE", "EQ"};
    static const char* const words[] = {"CURR", "FIRST", "LAST", "NEXT", "NXT", "PREV"};
    // Operators are matched by their name in the operator table, not by spelling: ">=" yields
    // "GE", while "<>", named NE, is rejected.
    if (const Operator* op = parseOperator()) {
        for (const char* name : operators)
            if (op->name == name) return op->name;
        throw error("bad position operator: " + op->name);
    }
    const std::string word = tvl::toupper(parseWord(false));
    if (word.empty()) throw error("missing position operator or keyword");
    for (const char* known : words)
        if (word == known) return word;
    throw error("bad position keyword: " + word);
}

// Lets a DELETE or REWRITE inside an IF stop before an ELSE or ENDIF instead of reading it as a
// position. The word is put back for the code that handles it.
bool TovrelParser::ifContextNext() {
    const std::string word = parseWord(false);
    unparseWord(word);
    const std::string upper = tvl::toupper(word);
    return upper == "ELSE" || upper == "ELSEIF" || upper == "ENDIF";
}

void TovrelParser::parseLINK(Node* node) {
    node->clas = parseClass(true);
    parseKeyword("WITH", true);
    node->items = parseNodes(',', "LINKITEM", &TovrelParser::parseLINKNode);
    node->as = parseOption("AS", &TovrelParser::parseClass, true);
    parseWhereOrder(node);
}

void TovrelParser::parseLINKNode(Node* node) {
    node->key = parseKey(true);
    // A "~" before the "=" clears the flag: "K = 1" leaves linkFlag true, "K ~= 1" makes it false.
    node->linkFlag = !parseChar('~', false);
    parseChar('=', true);
    node->values = parseExpsSEMICOLON();
}

void TovrelParser::parseCOLUMNS(Node* node) {
    node->clas = parseClass(true);
    if (parseKeyword("WITH", false)) {
        if (!parsePlainWord("MASK")) throw error("MASK missing");
        node->withMask = true;
    }
    // With no list, `columns` is left unset, and EXTENDED is not looked for, since it is read only
    // after the closing parenthesis.
    if (!parseChar('(', false)) return;
    node->columns = createNodes();
    do node->columns->push_back(parseColumn());
    while (parseChar(',', false));
    parseChar(')', true);
    if (parseKeyword("EXTENDED", false)) node->extended = true;
}

Node* TovrelParser::parseColumn() {
    Node* column = parseClass(false);
    if (column != nullptr)
        column->setTag("COLUMN");
    else
        column = createNode("COLUMN");
    // A name, an "=" and an expression, or both: "B = 1" names the column and gives its value.
    if (!peekChar('=')) {
        // The ident node is created whenever no "=" comes next, before it is known whether a name
        // can be read.
        column->ident = createNode("IDENT");
        column->ident->value = parseIdent(false);
    }
    if (parseChar('=', false)) column->exp = parseExp(false, 0);
    column->columnArgs = parseParExps();
    return column;
}

void TovrelParser::parseFilterChoose(Node* node) {
    node->clas = parseClass(false);
    parseWhereOrder(node);
    // FILTER ends here; the clauses below belong to CHOOSE and are tried in a fixed order.
    if (node->getTag() != "CHOOSE") return;
    node->using_ = createNodes();
    // Items of every USING group go into the same list, so the tree does not record where one
    // group ended.
    while (parseKeyword("USING", false)) {
        do node->using_->push_back(parseChooseItem());
        while (parseChar(',', false));
    }
    if (parseKeyword("SIZED", false)) node->sized = parseParExps();
    if (parsePlainWord("TITLED")) node->titled = parseExp(true, 0);
    node->starting = parseOption("STARTING", &TovrelParser::parseStarting);
    // A TITLED read here belongs to STARTING; the one before it titles the whole statement.
    if (node->starting != nullptr && parsePlainWord("TITLED")) node->startingTitled = parseExp(true, 0);
    node->hint = parseHint();
}

Node* TovrelParser::parseStarting() {
    return parseOption("AT", expItem(), true, true);
}

Node* TovrelParser::parseChooseItem() {
    Node* item = createNode("CHOOSEITEM");
    item->exp = parseExp(false, 0);
    // USING after an item starts the next group unless a TITLED follows its expression: only
    // then is it the item's own USING option.
    const Position start = position();
    if (parseKeyword("USING", false)) {
        Node* format = parseExp(false, 0);
        if (format != nullptr && peekPlainWord("TITLED")) {
            item->usingExp = format;
        } else {
            // The expression was read only to see what follows it. It is dropped and USING is read
            // again by the loop in parseFilterChoose: "USING A USING B" gives two items, "USING A
            // USING B TITLED C" a single one.
            delete format;
            restore(start);
        }
    }
    if (parsePlainWord("TITLED")) item->titled = parseExp(true, 0);
    return item;
}

void TovrelParser::parseUPDATE(Node* node) {
    node->clas = parseClass(false);
    node->where = parseOption("WHERE", &TovrelParser::parseWhere);
    parseKeyword("WITH", true);
    node->assignments = parseNodes(',', "ASSIGNUPDATE", &TovrelParser::parseUPDATENode);
}

void TovrelParser::parseXLock(Node* node) {
    // The bracket is only peeked at, because parseClass reads it as part of the class.
    if (peekChar('[')) {
        node->classes = createNodes();
        do node->classes->push_back(parseClass(true));
        while (parseChar(',', false));
    } else {
        node->symbols = parseNodes(',', "SYMBOL", &TovrelParser::parseSymbol);
    }
    node->with = parseOption("WITH", &TovrelParser::parseLockWait);
}

Node* TovrelParser::parseLockWait() {
    const std::string word = parseWord(true);
    if (tvl::toupper(word) != "LOCKWAIT") throw error("invalid statement syntax: " + word);
    parseChar('=', true);
    return parseExp(true, 0);
}

void TovrelParser::parseFLUSH(Node* node) {
    node->clas = parseClass(false);
}

void TovrelParser::parseWRITE(Node* node) {
    node->clas = parseClass(false);
}

void TovrelParser::parseWRITEB(Node* node) {
    node->clas = parseClass(false);
}

void TovrelParser::parseCloseTarget(Node* node, const std::string& abbreviation) {
    node->object = createNode("TARGET");
    node->object->nameText = abbreviation;
    // `classes` is left unset when the statement ends after the target.
    if (!statementEnds()) node->classes = parseExps();
}

void TovrelParser::parseCLOSE(Node* node) {
    std::string word = tvl::toupper(parseWord(true));
    if (word == "LOCAL" || word == "GLOBAL") {
        node->scope = word;
        word = tvl::toupper(parseWord(true));
    }
    parseCloseTarget(node, word);
}

void TovrelParser::parseLOGICCLOSE(Node* node) {
    parseCloseTarget(node, tvl::toupper(parseWord(true)));
}

NodeList* TovrelParser::parseVCs() {
    return parseNodes(',', "VC", &TovrelParser::parseVCsNode);
}

void TovrelParser::parseTRBEGIN(Node* node) {
    node->variables = parseVCs();
}

// Reads key, WHERE, position and values in that order, and may stop after each. A WHERE excludes a
// position. "K = 1" gives op EQ and a value; "K LAST" ends with op LAST and no values.
void TovrelParser::parseKeyedStatement(Node* node, bool withWhere, bool stopsAtIfContext) {
    node->key = parseKey(false);
    if (withWhere) {
        node->where = parseOption("WHERE", &TovrelParser::parseWhere);
        if (node->where != nullptr) return;
    }
    if (statementEnds() || (stopsAtIfContext && ifContextNext())) return;
    node->op = parsePositionExp();
    if (statementEnds() || (stopsAtIfContext && ifContextNext())) return;
    node->values = parseExpsSEMICOLON();
}

void TovrelParser::parseDELETE(Node* node) {
    parseKeyedStatement(node, true, true);
}

void TovrelParser::parseDELETEBYKEY(Node* node) {
    parseKeyedStatement(node, false, false);
}

void TovrelParser::parseREWRITE(Node* node) {
    parseKeyedStatement(node, false, true);
}

void TovrelParser::parseREWRITEBYKEY(Node* node) {
    parseKeyedStatement(node, false, false);
}

void TovrelParser::parseAnaExecSql(Node* node) {
    node->from = createNodes(parseOption("FROM", expItem(), true));
    node->sql = parseOption("SQL", expItem(), true);
    node->using_ = createNodes(parseOption("USING", termItem()));
}

Node* TovrelParser::parseForTableWith() {
    Node* with = createNode("WITH");
    const std::string word = tvl::toupper(parseWord(true));
    if (word == "NOHINT" || word == "STABILITY") {
        with->stabilityFlag = true;
    } else if (word == "LOCK") {
        with->lockFlag = true;
        if (parseKeyword("STABILITY", false)) with->stabilityFlag = true;
    } else if (word == "NOHINTWS") {
        with->noHintWsFlag = true;
    } else {
        // The node is still owned by this function, so it is freed before the throw.
        delete with;
        throw error("bad 'WITH' clause: " + word);
    }
    return with;
}

// Starts after the opening parenthesis: only the closing one is read here.
void TovrelParser::parseForSql(Node* sql) {
    sql->variables = parseNodes(',', "SQLDECL", &TovrelParser::parseVarSQLDecl);
    parseChar(')', true);
    sql->from = createNodes(parseOption("FROM", expItem(), true));
    sql->sql = parseOption("SQL", expItem(), true);
    sql->as = parseOption("AS", &TovrelParser::parseClass, true);
}

void TovrelParser::parseVarSQLDecl(Node* node) {
    node->mode = "DEFAULT";
    const std::string type = parseType(true);
    node->type = type == "LIBELLE" ? "TINYINT" : type == "FLOAT" ? "DECIMAL" : type;
    node->nameText = parseWord(true);
    node->lens = parseParExps();
    // The first parenthesised group has gone to `lens`, so only a second one, and only for CHAR,
    // is read as ranges.
    if (node->type == "CHAR" && peekChar('(')) node->ranges = parseParExps();
}

}  // namespace grammar
