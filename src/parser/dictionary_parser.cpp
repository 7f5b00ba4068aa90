// Dictionary expressions: dispatch on the first character and the readers of the seven kinds.
#include "parser/dictionary_parser.h"

namespace grammar {

namespace {

struct KindRow {
    const char* keyword;
    void (GrammarParser::*member)(Node*);
    char first;
};

// A row serves twice: the constructor registers its reader under the keyword, and kindOf finds the
// same keyword by the first character. A new kind needs a character no other row has, since kindOf
// returns the first match.
const KindRow kindRows[] = {
    {"FORMULA", &GrammarParser::parseFormula, '@'},
    {"CFGFILE", &GrammarParser::parseCfgFile, '>'},
    {"TABLEKEY", &GrammarParser::parseTableKey, '<'},
    {"DEFAULTEXPRESSION", &GrammarParser::parseDefaultExpression, '%'},
    {"COLUMNSLIST", &GrammarParser::parseColumnsList, '#'},
    {"INSLIEXPR", &GrammarParser::parseInsli, '!'},
    {"OPTIMIZATIONKEY", &GrammarParser::parseOptimizationKey, '*'},
};

constexpr int PLUS = '+';
constexpr int MINUS = '-';

}  // namespace

GrammarParser::GrammarParser() {
    // A keyword the language already has keeps its own reader.
    for (const KindRow& row : kindRows) statementKeywords.emplace(row.keyword, member(row.member));
}

GrammarParser::~GrammarParser() = default;

const char* GrammarParser::kindOf(char first) {
    for (const KindRow& row : kindRows)
        if (row.first == first) return row.keyword;
    return nullptr;
}

void GrammarParser::parseGrammarImpl() {
    // For "@a+b" the kind is FORMULA; the '@' is stepped over, and the reader starts at "a+b". An
    // empty text has no kind and goes to the base parser.
    const char* kind = atEnd() ? nullptr : kindOf(charAt());
    if (kind == nullptr) {
        TovrelParser::parseGrammarImpl();
        return;
    }
    incPos();
    Node* node = createNode(kind);
    root->addStatement(node);  // owned by the root from here, also when a reader throws
    parseLanguageKeyword(node, kind);
    // Nothing but blanks and line ends may follow: text left after the expression is refused,
    // never dropped.
    for (eatSpaces(); !atEnd() && (charAt() == '\n' || charAt() == '\r'); eatSpaces()) {
        // Taken before incPos moves on. Only '\n' counts as a line, so "\r\n" advances the line
        // number once.
        const bool lineEnd = charAt() == '\n';
        incPos();
        if (lineEnd) incLine();
    }
    if (!atEnd()) throw error("text after the expression");
}

void GrammarParser::parseFormula(Node* node) { node->exp = parseExp(true); }

void GrammarParser::parseCfgFile(Node* node) {
    if (parseChar('$', false)) {
        node->setTag("CFGFILE_LABEL");
        parseLabel(node);
        return;
    }
    if (parseChar('{', false)) {
        node->setTag("CFGFILE_PROPERTY");
        if (parseChar('"', false)) node->name = parseString('"');
        parseChar('}', false);
        return;
    }
    const std::string word = parseWord(true);
    // The comparison is made on an upper-case form, so "end" and "End" match too.
    if (tvl::toupper(word) == "END") {
        node->setTag("CFGFILE_END");
        parseEnd(node);
    }
}

void GrammarParser::parseTableKey(Node* node) {
    node->columns = createNodes();
    do {
        Node* column = createNode("COLUMN");
        node->columns->push_back(column);
        column->keyDirection = PLUS;
        if (!parseChar('+', false) && parseChar('-', false)) column->keyDirection = MINUS;
        // The sign can be missing before the first column only, because the loop goes on just when
        // another sign lies ahead: "a-b+c" gives a PLUS, b MINUS and c PLUS.
        column->nameText = parseWord(true);
    } while (peekChar('+') || peekChar('-'));
}

void GrammarParser::parseDefaultExpression(Node* node) {
    // A lone '%' is complete as it stands, so the list reader is not called on an empty rest.
    if (source == "%") return;
    node->files = parseExpsCOMMA();
}

void GrammarParser::parseColumnsList(Node* node) { node->columns = parseExpsCOMMA(); }

void GrammarParser::parseInsli(Node* node) {
    // These reads consume the text from left to right, so their order is the syntax: class, term,
    // then arguments in parentheses.
    node->clas = parseClass(false);
    node->ident = parseTerm(true);
    node->keyArgs = parseParExps();
}

void GrammarParser::parseOptimizationKey(Node* node) {
    node->orderItems = parseNodes(';', "ORDERITEM", &TovrelParser::parseKeyBy);
}

}  // namespace grammar
