// Tovrel expressions and terms: operators with their priorities, literals, identifiers, class
// references, dynamic names, built-in calls and term keywords, indexes, properties and
// attributes, and the name and list readers the statement readers share.
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include "parser/tovrel_parser.h"

namespace grammar {

namespace {

// Builds expression trees by recursive descent: parseExp joins terms with operators, parseTerm
// adds indexes and properties to what parseSimpleTerm reads, and parentheses, arguments and
// dynamic names lead back into parseExp. A reader that meets something it cannot use restores the
// position or puts the word back, so the caller finds it untouched. The shared counter level tells
// nodes inside parentheses from those outside when operators are rearranged, while nesting bounds
// the depth. Nodes travel as raw pointers, so code that takes a tree apart unlinks a child before
// deleting its former parent.
bool is_identifier(const std::string& word) {
    if (word.empty() || !(Parser::isLetter(word[0]) || word[0] == '_')) return false;
    for (char c : word)
        if (!(Parser::isLetter(c) || Parser::isDigit(c) || c == '_')) return false;
    return true;
}

// The integer value of a number node; a decimal's text gives its integer part, clamped.
int number_value(const Node* n) {
    if (n->value.kind == NodeValue::INTEGER) return n->value.integer;
    // Conversion stops at the first character that is no digit, so "12.75" gives 12.
    const long v = std::strtol(n->value.text.c_str(), nullptr, 10);
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// The first characters of the operators written with signs.
bool is_operator_char(char c) {
    switch (c) {
        case '!': case '.': case '*': case '/': case '%': case '+': case '-': case '=':
        case '<': case '>': case '&': case '|': case '^': case '?':
            return true;
        default:
            return false;
    }
}

bool is_op(const Node* n) { return n != nullptr && sameText(n->tag, "OP"); }

}  // namespace

// The right operand is read by a recursive call with the same limit, not by priority: A*B+C is
// first built as A*(B+C), and that raw tree is what balanceOperators receives. An itemParser
// replaces the reader of right operands only; the first operand comes from parseTerm in either
// case. A limit of 0 stands for 10.
Node* TovrelParser::parseExp(bool mandatory, int limit, const ItemParser& itemParser) {
    const Nesting nested(*this);
    const int maxPriority = limit == 0 ? 10 : limit;
    Node* left = parseTerm(false);
    if (left == nullptr) {
        if (mandatory) throw error("missing expression");
        return nullptr;
    }
    for (;;) {
        const Position saved = position();
        const Operator* op = parseOperator();
        // An operator that is not binary or lies above the limit belongs to the caller, so the
        // position goes back to before it.
        if (op == nullptr || !op->binary || op->priority > maxPriority) {
            restore(saved);
            break;
        }
        Node* node = createNode("OP");
        node->op = op->name;
        node->assignOp = op->assignment;
        // A RANGE directly before ')' or ',' keeps just its left operand, so users of the node
        // must check argsSize before reading a second one.
        if (sameText(op->name, "RANGE") && (peekChar(')') || peekChar(','))) {
            node->args = createNodes(left);  // an open range
            left = node;
        } else {
            Node* r = itemParser ? itemParser(true, maxPriority) : parseExp(true, maxPriority);
            // The minus was read first and took a single term, so it now sits under the power.
            // Equal levels show that no parenthesis separates the two: in (-X)^Y the minus has a
            // deeper level and stays inside.
            if (sameText(op->name, "POW") && is_op(left) && sameText(left->op, "USUB") && left->level == node->level &&
                left->argsSize() == 1) {
                // -X^Y is -(X^Y): the power goes inside the minus.
                Node* x = left->args->front();
                if (is_op(r) && r->level == node->level && r->argsSize() > 0) {
                    // The right side may already hold further operators: for -X^Y+Z it is Y+Z.
                    // Following first operands down leads to the operator that directly holds Y;
                    // parenthesised groups have another level and stop the walk.
                    Node* bottom = r;
                    while (bottom->args->front() != nullptr && is_op(bottom->args->front()) &&
                           bottom->args->front()->level == node->level && bottom->args->front()->argsSize() > 0)
                        bottom = bottom->args->front();
                    Node* b = bottom->args->front();
                    // Y moves out and the minus takes its place, then X^Y goes under the minus.
                    // For -X^Y+Z the result is (-(X^Y))+Z, with the former right side as the new
                    // root.
                    bottom->args->front() = left;
                    node->args = createNodes({x, b});
                    left->args->front() = node;
                    left = r;
                } else {
                    node->args = createNodes({x, r});
                    left->args->front() = node;
                }
            } else {
                // A key condition is never re-associated with what follows it.
                if (sameText(left->tag, "WHEREKEY")) ++r->level;
                node->args = createNodes({left, r});
                left = node;
            }
        }
        // An operator that cannot be chained ends the expression when its priority equals the
        // limit; a further operator stays unread.
        if (!op->chainable && op->priority == maxPriority) return balanceOperators(left);
    }
    return balanceOperators(left);
}

Node* TovrelParser::parseTerm(bool mandatory) {
    Node* term = parseSimpleTerm(mandatory);
    if (term == nullptr) return nullptr;
    term = parseOptIndex(term);
    // Whether the last property read took an index: without one (or without any property) a
    // further index group may follow, so A(1)(2) is an index of an index.
    bool added = false;
    // Each property nests the term one level deeper in the tree: bounded like the readers.
    int properties = 0;
    // Two dots in a row are an operator's sign, not a property access, and are left for parseExp.
    while (peekChar('.') && charAt(1) != '.') {
        if (nesting + ++properties > MAX_NESTING) throw error("expression nested too deeply");
        incPos();
        if (peekChar('$')) {
            incPos();
            const std::string id = parseIdent(true);
            Node* att = createNode("ATT");
            att->object = term;
            att->nameText = "$" + id;
            if (peekChar('.')) throw error("unexpected . character");
            return att;  // no index follows an attribute
        }
        const std::string id = parseIdent(true);
        Node* prop = createNode("PROP");
        prop->object = term;
        prop->nameText = id;
        term = parseOptIndex(prop);
        added = term != prop;
    }
    // A(1)(2) gets its second group here. In A.B(1)(2) the property has already taken (1), so (2)
    // is not read as an index.
    if (!added) term = parseOptIndex(term);
    return term;
}

Node* TovrelParser::parseOptIndex(Node* node) {
    // Returning the same pointer tells parseTerm that there was no index; it compares pointers to
    // find out.
    if (!peekChar('(')) return node;
    Node* index = createNode("INDEX");
    index->object = node;
    index->args = parseParExps();
    return index;
}

Node* TovrelParser::parseSimpleTerm(bool mandatory) {
    const Nesting nested(*this);
    eatSpaces();
    const char c = charAt();
    if (!atEnd()) {
        // A digit after '[' decides for a date, so this test must precede the class test. The
        // bracket is skipped here because parseDate starts at the day, whereas parseClass reads
        // its own bracket.
        if (c == '[' && isDigit(charAt(1))) {
            incPos();
            return parseDate();
        }
        if (c == '[') {
            Node* clas = parseClass(true);
            // The name after the class is optional, but ident is always created; its value is
            // empty when no name or only a keyword follows.
            const std::string id = parseIdent(false);
            clas->ident = createNode("IDENT");
            clas->ident->value = id;
            return clas;
        }
        if (c == '(') {
            incPos();
            // Nodes made inside the parentheses belong to a deeper level, which keeps parseExp
            // from moving a power into a parenthesised minus.
            ++level;
            Node* inner = parseExp(true, 0);
            --level;
            parseChar(')', true);
            return inner;
        }
        if (c == '"' || c == '\'') {
            incPos();
            return parseString(c);
        }
        if (c == '=') {
            incPos();
            return dynNode();
        }
        // The parser's last word: it stays while no reader below reads another.
        const std::string& word = parseWord(false);
        if (!word.empty()) {
            // An upper-case copy is needed because the readers called below may replace the word
            // behind the reference.
            std::string upper = tvl::toupper(word);
            // Function names are tried before DIM, KEY and the keyword test; a word matched later
            // would otherwise never reach its own reader.
            if (Node* f = parseFunction(upper)) return f;
            if (sameText(upper, "DIM")) {
                Node* dim = createNode("DIM");
                dim->args = parseParExps();
                return dim;
            }
            if (sameText(upper, "KEY")) {
                // A key condition is read as a whole: name, optional index, operator, then values
                // separated by ';'. The operator is required, but the name may come out empty.
                Node* key = createNode("WHEREKEY");
                key->keyName = parseWord(false);
                key->keyIndex = parseParExps();
                const Operator* op = parseOperator();
                if (op == nullptr) throw error("operator missing");
                key->op = op->name;
                key->keyValues = parseList(';', termItem(), true);
                return key;
            }
            if (sameText(upper, "TRUE") || sameText(upper, "FALSE")) {
                Node* b = createNode("BOOLEAN");
                b->value = sameText(upper, "TRUE");
                return b;
            }
            const uint32_t hash = foldedHash(upper);
            if (languageKeyword(upper, hash) != nullptr || clauseWords.find(upper, hash) != nullptr) {
                // A keyword ends the expression rather than naming a variable. It goes back in its
                // original spelling, so that a statement reader can still find its clause, such as
                // FROM or WITH.
                unparseWord(word);
                if (mandatory) throw error("missing term");
                return nullptr;
            }
            if (!is_identifier(word)) throw error("invalid character in " + word);
            Node* ident = createNode("IDENT");
            // Identifiers are stored in upper case. The text is moved out, so upper must not be
            // used afterwards.
            ident->value = std::move(upper);
            return ident;
        }
        if (isDigit(c) || (c == '.' && isDigit(charAt(1)))) return parseNumber(false);
    }
    const Position saved = position();
    if (const Operator* op = parseOperator(); op != nullptr && op->unary) {
        Node* node = createNode("OP");
        // A sign that is both binary and unary gets a "U" in front, so a leading minus becomes
        // USUB, the name parseExp looks for. The operand is one term, not a whole expression.
        node->op = op->binary ? "U" + op->name : op->name;
        node->args = createNodes(parseTerm(true));
        return node;
    }
    restore(saved);
    if (mandatory) throw error("missing term");
    return nullptr;
}

// Tries two signs before one, then a word. On success the position is behind the operator; on
// failure blanks may already have been skipped, so a caller that goes on must restore its own
// saved position.
const Operator* TovrelParser::parseOperator() {
    eatSpaces();
    if (atEnd()) return nullptr;
    const Position saved = position();
    const char c = charAt();
    // In "1 .5" the dot starts a number, so no operator is reported.
    if (c == '.' && isDigit(charAt(1))) return nullptr;  // a decimal number
    if (is_operator_char(c)) {
        incPos();
        // "<", a blank and "=" read as "<="; with no such operator there is none at all.
        if (charAt() == ' ' && charAt(1) == '=' && pos + 1 < source.size()) {
            const char pair[] = {c, '='};
            if (const Operator* op = findOperator(std::string_view(pair, 2))) {
                incPos();
                incPos();
                return op;
            }
            restore(saved);
            return nullptr;
        }
        // A second '+' or '-' is never taken.
        if (!atEnd() && std::string_view(".>=^").find(charAt()) != std::string_view::npos) {
            // If the two signs together form no operator, the first is still tried alone and the
            // second remains for the next term.
            const char pair[] = {c, charAt()};
            if (const Operator* op = findOperator(std::string_view(pair, 2))) {
                incPos();
                return op;
            }
        }
        if (const Operator* op = findOperator(std::string_view(&c, 1))) return op;
        restore(saved);
        return nullptr;
    }
    const std::string& word = parseWord(false);
    if (!word.empty())
        if (const Operator* op = findOperator(word)) return op;
    restore(saved);
    return nullptr;
}

// Handles the two built-ins whose argument count is checked here and leaves other names to
// Parser::parseFunction. The node begins as FCALL; _evalue or _sigma retags it after the count has
// passed.
Node* TovrelParser::parseFunction(const std::string& name) {
    if (!sameText(name, "SIGMA") && !sameText(name, "EVALUE")) return Parser::parseFunction(name);
    Node* node = createNode("FCALL");
    node->nameText = name;
    node->args = parseParExps();
    if (name == "EVALUE")
        _evalue(node);
    else
        _sigma(node);
    return node;
}

void TovrelParser::_evalue(Node* node) {
    if (node->argsSize() < 1) throw error("bad number of arguments for evalue");
    node->setTag("EVALUE");
}

void TovrelParser::_sigma(Node* node) {
    if (node->argsSize() != 3) throw error("bad number of arguments for sigma");
    node->setTag("SIGMA");
    node->sigmaVariable.clear();
    Node* first = node->args->front();
    if (is_op(first) && first->op == "EQ" && first->argsSize() == 2) {
        const Node* target = first->args->front();
        if (target == nullptr || (target->tag != "IDENT" && target->tag != "CLAS"))
            throw error("bad sigma syntax: identifier expected before = sign");
        if (target->tag == "IDENT") {
            node->sigmaVariable = target->value.toString();
        } else {
            if (target->ident != nullptr) node->sigmaVariable = target->ident->value.toString();
            node->abbreviation = target->abbreviation;
        }
        // The running variable's start value takes the comparison's place; the comparison and
        // its left operand go.
        node->args->front() = first->args->back();
        // The start value now belongs to the outer list; it must leave the comparison's list
        // before the delete.
        first->args->pop_back();
        delete first;
    }
}

Node* TovrelParser::parseDate() {
    Node* day = parseNumber(false);
    if (day == nullptr) throw error("day expected");
    parseChar('/', true);
    Node* month = parseNumber(false);
    if (month == nullptr) throw error("month expected");
    parseChar('/', true);
    Node* year = parseNumber(false);
    if (year == nullptr) throw error("year expected");
    parseChar(']', true);
    std::tm t{};
    // [31/12/1999] is stored as day 31, month 11 and year 1999: months count from 0 and the year
    // is kept as written.
    t.tm_mday = number_value(day);
    t.tm_mon = number_value(month) - 1;
    t.tm_year = number_value(year);
    // The three number nodes were only carriers for the values and are not linked into the tree.
    delete day;
    delete month;
    delete year;
    Node* date = createNode("DATE");
    date->value = t;
    return date;
}

Node* TovrelParser::parseClass(bool mandatory) {
    if (!parseChar('[', false)) {
        if (mandatory) throw error("[class] expected");
        return nullptr;
    }
    Node* clas = createNode("CLAS");
    if (parseChar(']', false)) return clas;
    const std::string word = parseWord(true);
    // [F:ORD] gives abbreviation F and class ORD, [ORD] gives abbreviation "?" and class ORD, and
    // [L] gives abbreviation L without a class. An empty [] has returned above with neither.
    clas->abbreviation = word;
    if (parseChar(':', false)) {
        clas->className = parseWord(true);
    } else if (word != "L" && word != "V" && word != "S" && word != "M" && word != "F") {
        clas->className = word;
        clas->abbreviation = "?";
    }
    parseChar(']', true);
    return clas;
}

std::string TovrelParser::parseIdent(bool mandatory) {
    std::string word = parseWord(mandatory);
    if (!word.empty() && !toKeyword(word).empty()) {
        // A keyword is never an identifier. Putting it back lets an optional caller go on with its
        // next clause, while a mandatory one fails below.
        unparseWord(word);
        word.clear();
    }
    if (word.empty() && mandatory) throw error("mandatory identifier missing");
    return word;
}

Node* TovrelParser::parseIdentNode() {
    if (peekChar('"')) {
        incPos();
        return parseString('"');
    }
    Node* node = createNode("STRING");
    // Unlike an IDENT term, the name is stored without conversion to upper case.
    node->value = parseIdent(true);
    return node;
}

Node* TovrelParser::dynNode() {
    Node* dyn = createNode("DYN");
    // The '=' must have been consumed by the caller, since reading starts at the expression.
    dyn->exp = parseExp(true, 0);
    return dyn;
}

Node* TovrelParser::parseDyn(const std::function<Node*(bool mandatory)>& member) {
    if (parseChar('=', false)) return dynNode();
    return member(true);
}

Node* TovrelParser::parseDynName() {
    return parseDyn([this](bool) { return parseIdentNode(); });
}

Node* TovrelParser::parseDynExp() {
    return parseDyn([this](bool mandatory) { return parseExp(mandatory, 0); });
}

NodeList* TovrelParser::parseExps() { return parseList(0, expItem(), true); }
NodeList* TovrelParser::parseExpsCOMMA() { return parseList(',', expItem(), true); }
NodeList* TovrelParser::parseExpsSEMICOLON() { return parseList(';', expItem(), true); }

Node* TovrelParser::parseCallParamExp(bool mandatory) {
    Node* node = parseExp(mandatory, 0);
    // The whole argument has to be a class reference: [F]X is retagged, while [F]X+1 is an OP node
    // and keeps its tag.
    if (node != nullptr && node->tag == "CLAS") node->setTag("CALLCLASPARAM");
    return node;
}

// Keeps a place for each omitted value by a node tagged "nullptr": (,5) gives placeholder and 5,
// (5,) gives 5 and placeholder, and () gives one placeholder. A real null pointer is returned when
// there is no parenthesis at all. The unique_ptr holds the list until the end, as an expression
// may throw.
NodeList* TovrelParser::parseCommas() {
    if (!parseChar('(', false)) return nullptr;
    std::unique_ptr<NodeList> list(createNodes());
    bool comma;
    do {
        comma = false;
        if (parseChar(',', false)) {
            list->push_back(createNode("nullptr"));
            comma = true;
        } else if (peekChar(')')) {
            list->push_back(createNode("nullptr"));
        } else {
            list->push_back(parseExp(true, 0));
            comma = parseChar(',', false);
        }
    } while (comma);
    parseChar(')', true);
    return list.release();
}

void TovrelParser::parseNOT(Node* node) {
    node->setTag("OP");
    node->op = "NOT";
    // The operand is a single term, which gives the same shape as the unary operators of
    // parseSimpleTerm.
    node->args = createNodes(parseTerm(true));
}

void TovrelParser::parseNewInstance(Node* node) {
    if (parseChar('=', false)) {
        // The first term's role is known only after the next character: "=A, B" makes A the
        // allocGroup and B the instance, "=A" makes A the instance.
        Node* term = parseTerm(true);
        if (parseChar(',', false)) {
            node->allocGroup = term;
            node->instance = parseDynExp();
        } else {
            node->instance = term;
        }
        node->instanceForm = 1;
    } else if (peekChar('[')) {
        node->clas = parseClass(false);
        parseChar(',', false);
        parseKeyword("WITH", false);
        node->instance = parseDynName();
        node->args = parseCommas();
        node->instanceForm = 0;
    } else if (parseKeyword("WITH", false)) {
        node->instance = parseDynName();
        node->instanceForm = 0;
    } else {
        node->instance = parseDynName();
        node->args = parseCommas();
        node->allocGroup = parseOption("ALLOCGROUP", &TovrelParser::parseDynExp);
        node->instanceForm = 2;
    }
    // Plain and quoted names become SYMBOL, and for an indexed name the tag goes to the object
    // under the index. A DYN node keeps its tag.
    Node* instance = node->instance;
    if (instance->tag == "IDENT" || instance->tag == "STRING")
        instance->setTag("SYMBOL");
    else if (instance->tag == "INDEX" && instance->object != nullptr)
        instance->object->setTag("SYMBOL");
}

void TovrelParser::parseFuncIu(Node* node) {
    node->name = peekChar('"') ? parseTerm(true) : parseDynName();
    node->using_ = createNodes(parseOption("USING", &TovrelParser::parseClass, true));
    parseKeyword("WITH", false);
    node->withList = parseParExps();
}

void TovrelParser::parseXMetFmet(Node* node) { parseXMet("FMET", node); }

// Splits a term into object, method name and arguments: O.M(1) gives object O, name M and the
// argument 1, while M(1) gets a THIS node as its object.
void TovrelParser::parseXMet(const std::string& tag, Node* node) {
    if (node->tag != tag) node->setTag(tag);
    Node* term = parseTerm(true);
    if (term->tag == "INDEX") {
        node->args = term->args;
        // The arguments and the object have changed hands, so both links are cleared before the
        // INDEX node is deleted.
        term->args = nullptr;
        Node* object = term->object;
        term->object = nullptr;
        delete term;
        term = object;
    } else {
        // Without parentheses args is an empty list, not null.
        node->args = createNodes();
    }
    if (term->tag == "PROP") {
        node->nameText = term->nameText;
        node->object = term->object;
        term->object = nullptr;
        delete term;
    } else {
        node->object = createNode("THIS");
        node->nameText = term->value.toString();
        delete term;
    }
}

}  // namespace grammar
