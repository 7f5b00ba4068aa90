/*
 * Parses a filter by recursive descent over one shared cursor. parseGrammarImpl consumes the
 * opening "@" and asks parseExp for the tree, which it appends to the root's statements. parseExp
 * alternates between parseSimpleTerm for operands and parseOperator for what joins them, then
 * hands the result to balanceOperators. A trial read that fails puts the cursor back, so the
 * caller can try another form or stop there. Words are upper-cased before lookup, which makes
 * operators, literals and field names case-insensitive.
 */
#include "parser/ydata_parser.h"

namespace grammar {

namespace {

// Empty text is no name, so matchMapping refuses "[]X" and "[A:]X" as well as a mapping with
// nothing after the bracket.
bool is_name(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!Parser::isLetter(c) && !Parser::isDigit(c) && c != '_') return false;
    return true;
}

Operator op(const char* name, int priority, bool unary, bool binary, bool chainable,
            bool assignment, bool reassociate) {
    return Operator{name, priority, unary, binary, chainable, assignment, reassociate};
}

}  // namespace

YDataParser::YDataParser() {
    functions = {{"ABS", 1},   {"ASCII", 1}, {"CHAR", 1},  {"DAY", 1},       {"LOWER", 1},
                 {"LEFT", 2},  {"LEN", 1},   {"MONTH", 1}, {"POW", 2},       {"ROUND", 2},
                 {"RIGHT", 2}, {"UPPER", 1}, {"YEAR", 1},  {"SUBSTRING", 3}};
    termKeywords = {{"NOT", member(&YDataParser::parseNOT)}};
    clauseWords = {{"AND", true}};
    // The key is the spelling looked up in the input, while the name given to op is what the tree
    // carries: "+" yields an ADD node. A smaller priority number binds tighter, from MUL at 4 to
    // OR at 9.
    setOperators({
        {"+", op("ADD", 5, true, true, true, false, true)},
        {"-", op("SUB", 5, true, true, true, false, true)},
        {"MUL", op("MUL", 4, false, true, true, false, true)},
        {"DIV", op("DIV", 4, false, true, true, false, true)},
        {"MOD", op("MOD", 4, false, true, true, false, true)},
        {"EQ", op("EQ", 7, false, true, false, true, true)},
        {"NE", op("NE", 7, false, true, false, false, true)},
        {"LT", op("LT", 7, false, true, false, false, true)},
        {"LE", op("LE", 7, false, true, false, false, true)},
        {"GT", op("GT", 7, false, true, false, false, true)},
        {"GE", op("GE", 7, false, true, false, false, true)},
        {"LIKE", op("LIKE", 7, false, true, false, true, false)},
        {"BETWEEN", op("BETWEEN", 7, false, true, false, true, false)},
        {"IN", op("IN", 7, false, true, false, true, false)},
        {"AND", op("AND", 8, false, true, true, false, true)},
        {"OR", op("OR", 9, false, true, true, false, true)},
        {"NOT", op("NOT", 3, true, false, false, false, false)},
    });
}

YDataParser::~YDataParser() = default;

void YDataParser::parseGrammarImpl() {
    // The "@" must be the very first character: no blank is skipped before it.
    if (atEnd() || charAt() != '@') throw error("Bad ydata expression");
    incPos();
    Node* expression = createNode("EXPRESSION");
    expression->exp = parseExp(true, 0);
    root->statements->push_back(expression);
}

Node* YDataParser::parseExp(bool mandatory, int limit, const ItemParser&) {
    const Nesting nested(*this);
    Node* left = parseSimpleTerm(false);
    if (left == nullptr) {
        if (mandatory) throw error("missing expression");
        return nullptr;
    }
    // Limit 0 means no limit: 10 lies above the largest priority in the table, 9 for OR.
    const int effective = limit == 0 ? 10 : limit;
    for (;;) {
        // Taken before parseOperator skips blanks and consumes the operator, so a refused one is
        // given back whole to the enclosing call.
        const Position saved = position();
        const Operator* o = parseOperator();
        if (o == nullptr || !o->binary || o->priority > effective) {
            restore(saved);
            break;
        }
        Node* node = createNode("OP");
        node->op = o->name;
        node->assignOp = o->assignment;
        // The bounds are simple terms because a full expression would swallow the AND between them
        // as a logical operator. The tested operand goes into exp and the bounds into args,
        // whereas ordinary binary operators keep both sides in args.
        if (o->name == "BETWEEN") {
            node->exp = left;
            node->args = createNodes();
            node->args->push_back(parseSimpleTerm(true));
            parseKeyword("AND", true);
            node->args->push_back(parseSimpleTerm(true));
        } else if (o->name == "IN") {
            node->exp = left;
            node->args = parseParExps();
        } else {
            // The right side gets the same limit, not this operator's priority, so it takes in the
            // rest of the chain: A EQ 1 AND B is first built as EQ(A, AND(1, B)). Grouping by
            // priority is therefore not done in this loop but left to balanceOperators.
            Node* right = parseExp(true, effective);
            node->args = createNodes({left, right});
            if (!o->chainable && o->priority == effective) return balanceOperators(node);
        }
        left = node;
    }
    return balanceOperators(left);
}

Node* YDataParser::parseSimpleTerm(bool mandatory) {
    const Nesting nested(*this);
    eatSpaces();
    const char c = atEnd() ? '\0' : charAt();
    if (c == '(') {
        incPos();
        ++level;
        // Parentheses start again at limit 0, and the inner node is returned without a wrapper of
        // its own.
        Node* inner = parseExp(true, 0);
        --level;
        parseChar(')', true);
        return inner;
    }
    if (c == '"' || c == '\'') {
        incPos();
        return parseString(c);
    }
    if (c == '@') {
        incPos();
        return parseDatetime('@');
    }
    const Position saved = position();
    const std::string word = parseWord(false);
    if (!word.empty()) {
        const std::string upper = tvl::toupper(word);
        if (Node* call = parseFunction(upper)) return call;
        if (upper == "NULL") return createNode("NULL");
        if (upper == "TRUE" || upper == "FALSE") {
            Node* node = createNode("INTEGER");
            // FALSE is stored as 1 and TRUE as 2, so neither is zero and the value cannot be
            // tested like a C boolean.
            node->value = int32_t{upper == "TRUE" ? 2 : 1};
            return node;
        }
        Node* node = createNode("IDENT");
        node->value = upper;
        // A malformed mapping is not an error here: matchMapping leaves the three texts empty and
        // the identifier is still returned.
        if (const auto f = fields.find(upper); f != fields.end())
            matchMapping(f->second, node->abbreviation.edit(), node->className.edit(), node->sigmaVariable.edit());
        return node;
    }
    if (Node* number = parseNumber(false)) return number;
    if (const Operator* o = parseOperator(); o != nullptr && o->unary) {
        Node* node = createNode("OP");
        // The "U" prefix separates a sign from the binary operator of the same name: -A becomes
        // USUB with one argument. Only a simple term is taken, so in -A MUL B the sign applies to
        // A.
        node->op = o->binary ? "U" + o->name : o->name;
        node->args = createNodes(parseSimpleTerm(true));
        return node;
    }
    restore(saved);
    if (mandatory) throw error("missing term");
    return nullptr;
}

// Fills a node supplied by the caller and reads one simple term: given A EQ 1, it takes A and
// leaves EQ 1 unread.
void YDataParser::parseNOT(Node* node) {
    node->setTag("OP");
    node->op = "NOT";
    node->exp = parseSimpleTerm(true);
}

const Operator* YDataParser::parseOperator() {
    eatSpaces();
    const Position saved = position();
    if (charAt() == '+' || charAt() == '-') {
        const Operator* o = findOperator(std::string(1, charAt()));
        if (o != nullptr) {
            incPos();
            return o;
        }
        return nullptr;
    }
    const std::string word = parseWord(false);
    const Operator* o = word.empty() ? nullptr : findOperator(tvl::toupper(word));
    if (o == nullptr) restore(saved);
    return o;
}

int YDataParser::number(const char* missing) {
    // The digits right after the separator; a fraction or a sign is no part of a date field.
    if (atEnd() || !isDigit(charAt())) throw error(missing);
    // The bound is tested before multiplying, so the largest result is 99999999 * 10 + 9 =
    // 999999999, which fits a 32-bit int; further digits are consumed without effect.
    int value = 0;
    while (!atEnd() && isDigit(charAt())) {
        // Saturated: no calendar field comes near it, and the date is refused later.
        value = value > 99999999 ? value : value * 10 + (charAt() - '0');
        incPos();
    }
    return value;
}

Node* YDataParser::parseDatetime(char delimiter) {
    Node* node = createNode("DATE");
    // A second delimiter straight after the first is the null date, so this test must precede the
    // year, which requires a digit.
    if (peekChar(delimiter)) {
        incPos();
        node->value.kind = NodeValue::YNULLDATE;
        node->setTag("NULLDATE");
        return node;
    }
    std::tm time{};
    time.tm_year = number("year expected");
    parseChar('-', true);
    time.tm_mon = number("month expected") - 1;
    parseChar('-', true);
    time.tm_mday = number("day expected");
    if (peekChar('T')) {
        incPos();
        time.tm_hour = number("hour expected");
        parseChar(':', true);
        time.tm_min = number("minute expected");
        parseChar(':', true);
        time.tm_sec = number("second expected");
        parseChar('Z', true);
        parseChar(delimiter, true);
        node->value = time;
        // Dates and datetimes both store a std::tm, so the kind, set after the assignment, and the
        // tag tell them apart.
        node->value.kind = NodeValue::YDATETIME;
        node->setTag("DATETIME");
        return node;
    }
    parseChar(delimiter, true);
    node->value = time;
    node->value.kind = NodeValue::YDATE;
    return node;
}

bool YDataParser::matchMapping(const std::string& mapping, std::string& abbreviation,
                               std::string& className, std::string& variable) {
    // Outputs are cleared first and filled only after every check has passed, so no failure leaves
    // a partial result. The mapping must not be one of the output strings.
    abbreviation.clear();
    className.clear();
    variable.clear();
    std::string a;
    std::string c;
    size_t rest = 0;
    if (!mapping.empty() && mapping[0] == '[') {
        const size_t close = mapping.find(']');
        if (close == std::string::npos) return false;
        std::string inner = mapping.substr(1, close - 1);
        // For "[A:CLASS]V", close is 8 and inner is "A:CLASS"; removing two characters leaves
        // "CLASS", and the variable starts at 9. A longer prefix such as "AB:" stays in inner,
        // where its colon fails is_name.
        if (inner.size() >= 2 && isLetter(inner[0]) && inner[1] == ':') {
            a = inner.substr(0, 1);
            inner.erase(0, 2);
        }
        if (!is_name(inner)) return false;
        c = inner;
        rest = close + 1;
    }
    std::string v = mapping.substr(rest);
    if (!is_name(v)) return false;
    abbreviation = a;
    className = c;
    variable = v;
    return true;
}

}  // namespace grammar
