// Declarations: variables of a built-in type with an optional scope word, instance variables,
// subprogram parameters, FILE and DEFAULT. Every variable or parameter declaration becomes one
// VARIABLE_DECL node holding one item per declared name.
#include "parser/tovrel_parser.h"

namespace grammar {

namespace {

// Turns declarations into nodes, using the node's tag as input: the tag holds the scope or type
// word on entry and is copied to mode or type before VARIABLE_DECL replaces it. parseScope saves
// the scope, retags the node with the type word and calls that type's reader from the keyword
// tables, trying the general table before the scope one. parseInstance shares instanceFlag with
// parseVarDecl to demand a USING clause. A type written LIBELLE is stored as TINYINT.
std::string storedType(const std::string& word) {
    return word == "LIBELLE" ? "TINYINT" : word;
}

}  // namespace

void TovrelParser::parseVarDecl(Node* node) {
    // When a scope word came first, parseScope has already stored it here and it must be kept.
    if (node->mode.empty()) node->mode = "DEFAULT";
    node->type = storedType(node->getTag());
    node->setTag("VARIABLE_DECL");
    node->items = parseNodes(',', "ITEM", &TovrelParser::parseVarDeclNode);
    // parseInstance sets this flag to make USING mandatory; with the flag off the declaration ends
    // here.
    if (!instanceFlag) return;
    if (!parseKeyword("USING", false)) throw error("using missing");
    node->using_ = createNodes(parseUsingName());
}

void TovrelParser::parseVarDeclNode(Node* node) {
    if (peekChar('[')) node->clas = parseClass(true);
    node->nameText = parseWord(true);
    // The first parenthesised group is lens and the second is ranges, so a single group counts as
    // lens.
    node->lens = parseParExps();
    node->ranges = parseParExps();
}

Node* TovrelParser::parseUsingName() {
    if (parseChar('=', false)) return dynNode();
    const std::string word = parseWord(false);
    if (word.empty()) return nullptr;
    Node* symbol = createNode("SYMBOL");
    symbol->value = word;
    return symbol;
}

void TovrelParser::parseInstance(Node* node) {
    // The flag must not outlive this declaration, also when it fails.
    struct FlagGuard {
        bool& flag;
        explicit FlagGuard(bool& f) : flag(f) { flag = true; }
        // Runs on return and on a throw alike; it sets false rather than an earlier value, so
        // guards must not be nested.
        ~FlagGuard() { flag = false; }
    } guard(instanceFlag);
    parseVarDecl(node);
}

void TovrelParser::parseScope(Node* node) {
    node->mode = node->getTag();
    const std::string word = tvl::toupper(parseWord(true));
    node->setTag(word);
    ParseMember member = findKeywordFunction(word, declarationKeywords);
    if (member == nullptr) member = findKeywordFunction(word, scopeTypeKeywords);
    if (member == nullptr) throw error("invalid type " + word);
    (this->*member)(node);
}

void TovrelParser::parseParameter(Node* node) {
    node->mode = node->getTag();
    node->setTag("VARIABLE_DECL");
    node->type = storedType(tvl::toupper(parseWord(true)));
    node->items = parseNodes(',', "PARAM", &TovrelParser::parseParameterNode);
}

void TovrelParser::parseParameterNode(Node* node) {
    node->nameText = parseWord(true);
    // parseCommas keeps omitted positions: (,5) gives a placeholder followed by 5.
    node->lens = parseCommas();
    node->ranges = parseCommas();
    node->using_ = createNodes(parseOption("USING", &TovrelParser::parseUsingName));
    node->sized = createNodes(parseOption("SIZED", expItem(), true));
}

void TovrelParser::parseFile(Node* node) {
    node->setTag("FILES");
    node->scope = "";
    node->files = parseNodes(',', "FILE", &TovrelParser::parseFileNode);
}

void TovrelParser::parseDEFAULT(Node* node) {
    if (peekChar('[')) {
        node->classes = createNodes();
        do node->classes->push_back(parseClass(true));
        while (parseChar(',', false));
        return;
    }
    node->scope = tvl::toupper(parseWord(true));
    if (node->scope == "FILE")
        node->files = createNodes(parseExp(true, 0));
    else if (node->scope == "MASK")
        node->mask = parseExp(true, 0);
}

std::string TovrelParser::parseType(bool mandatory) {
    const std::string word = parseWord(true);
    const std::string upper = tvl::toupper(word);
    if (findKeywordFunction(upper, declarationKeywords) != nullptr) return upper;
    if (mandatory) throw error("type keyword expected");
    // The word goes back so that parseVar can read it as the name: X(10) gives an empty type and
    // nameText X.
    unparseWord(word);
    return "";
}

void TovrelParser::parseVar(Node* node) {
    node->type = parseType(false);
    node->nameText = parseWord(false);
    node->lens = parseParExps();
    node->ranges = parseParExps();
}

}  // namespace grammar
