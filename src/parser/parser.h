// The base of every recursive-descent parser of the class-based compiler: the source text and a
// cursor with line and column, a one-word look-back, the keyword, function and operator tables
// a dialect fills, node creation, list reading, operator re-association and the error text.
// It has no grammar of its own: parseGrammar creates the root and calls the dialect's
// parseGrammarImpl. The parser owns the tree it returns until the next parse or its own end.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "parser/grammar_exception.h"
#include "parser/node.h"

namespace tvl {

// The text upper-cased byte by byte in the C locale: bytes other than 'a' to 'z' stay as they are.
std::string toupper(const std::string& text);

}  // namespace tvl

namespace grammar {

struct Operator {
    std::string name;      // "ADD", "EQ", ...
    int32_t priority = 0;  // a smaller number binds tighter
    bool unary = false;    // may stand before a term
    bool binary = false;   // may stand between two terms
    bool chainable = false;
    bool assignment = false;
    bool reassociate = false;  // its name enters `reassociated`
};

class Parser {
public:
    // A statement, declaration or term-keyword reader: fills the node it is given. A dialect
    // registers its own members with `member(&Dialect::parseX)`; null marks a reserved word.
    using ParseMember = void (Parser::*)(Node*);
    // Reads one list item or right operand: (mandatory, limit) -> node or null.
    using ItemParser = std::function<Node*(bool mandatory, int limit)>;

    template <class P>
    static ParseMember member(void (P::*m)(Node*)) {
        return static_cast<ParseMember>(m);
    }

    Parser();
    virtual ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Parses a whole text; the returned root stays owned by the parser.
    Node* parseGrammar(const std::string& text);
    virtual void parseGrammarImpl() {}
    virtual Node* parseFunction(const std::string& name);
    virtual Node* parseExp(bool mandatory, int limit = 0, const ItemParser& itemParser = {});

    // Scanning.
    void eatSpaces();
    bool peekChar(char c);
    bool parseChar(char c, bool mandatory);
    void incPos() {
        ++pos;
        ++column;
    }
    void incLine() {
        ++line;
        column = 1;
    }
    static bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isWordChar(char c) { return isLetter(c) || isDigit(c) || c == '_' || c == '$'; }
    bool atEnd() const { return pos >= source.size(); }
    // The character at the cursor plus `ahead`, or 0 past the end of the text.
    char charAt(size_t ahead = 0) const {
        return pos + ahead < source.size() ? source[pos + ahead] : '\0';
    }

    // Words, literals, keywords.
    std::string parseWord(bool mandatory);
    void unparseWord(const std::string& word);
    Node* parseString(char quote);
    Node* parseNumber(bool mandatory);
    bool parseKeyword(const std::string& keyword, bool mandatory);
    bool peekKeyword(const std::string& keyword);
    Node* parseLanguageKeyword(Node* node, const std::string& word);
    static ParseMember findKeywordFunction(const std::string& word,
                                           const std::unordered_map<std::string, ParseMember>& table);
    static bool contains(const std::vector<std::string>& list, const std::string& word);

    // Operators.
    void setOperators(const std::unordered_map<std::string, Operator>& table);
    const Operator* findOperator(const std::string& spelling) const;
    const Operator* findOperatorByCode(const std::string& name) const;
    Node* balanceOperators(Node* node);

    // Lists and nodes.
    Node* createNode(const std::string& tag);
    static NodeList* createNodes() { return new NodeList; }
    static NodeList* createNodes(Node* node) { return node == nullptr ? new NodeList : new NodeList{node}; }
    static NodeList* createNodes(std::initializer_list<Node*> nodes) { return new NodeList(nodes); }
    NodeList* parseList(char delimiter, const ItemParser& itemParser, bool mandatory);
    NodeList* parseParList(char delimiter, const ItemParser& itemParser, bool mandatory);
    NodeList* parseParExps();
    // An optional clause: when `keyword` comes next it is consumed and `reader` is called with
    // `mandatory` (and limit 0); otherwise null, or the error "<keyword> missing" when `required`.
    Node* parseOption(const std::string& keyword, const ItemParser& reader, bool mandatory = false,
                      bool required = false);
    // An optional clause read as a list: the reader's list after `keyword`, else an empty list.
    NodeList* parseOptions(const std::string& keyword, const std::function<NodeList*()>& reader);
    // parseExp as a list item or right operand.
    ItemParser expItem() {
        return [this](bool mandatory, int limit) { return parseExp(mandatory, limit); };
    }

    // The exception for a syntax error at the cursor; the caller throws it.
    grammar_exception error(const std::string& message);
    std::string nearPos() const;

    // A saved cursor.
    struct Position {
        size_t pos;
        uint32_t line;
        uint16_t column;
        size_t lineStart;
    };
    Position position() const { return {pos, line, column, lineStart}; }
    void restore(const Position& p) {
        pos = p.pos;
        line = p.line;
        column = p.column;
        lineStart = p.lineStart;
    }

    // Nested expression readers allowed before a text is refused as too deeply nested: deep
    // enough for any script, shallow enough for the call stack (a sanitizer build included).
    static constexpr int MAX_NESTING = 1000;
    // Counts one nested reader for as long as it lives; throws past MAX_NESTING.
    class Nesting {
    public:
        explicit Nesting(Parser& p);
        ~Nesting() { --p_.nesting; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        Parser& p_;
    };

    Node* root = nullptr;
    std::string source;
    size_t pos = 0;
    uint32_t line = 0;
    uint16_t column = 1;
    size_t lineStart = 0;
    static constexpr size_t NO_WORD = static_cast<size_t>(-1);
    std::string lastWord;
    size_t lastWordStart = NO_WORD;
    size_t lastWordEnd = NO_WORD;
    uint32_t lastWordLine = 0;
    uint16_t lastWordColumn = 0;
    int32_t level = 0;
    std::unordered_map<std::string, ParseMember> statementKeywords;
    std::unordered_map<std::string, ParseMember> declarationKeywords;
    std::unordered_set<std::string> clauseWords;
    std::unordered_map<std::string, int32_t> functions;
    std::unordered_map<std::string, ParseMember> termKeywords;
    std::unordered_map<std::string, Operator> operatorsBySpelling;
    std::unordered_map<std::string, Operator> operatorsByName;
    std::vector<std::string> reassociated;
    int nesting = 0;

private:
    // Frees every node this parser created and has not freed yet, with whatever they own.
    void freeNodes() noexcept;
    NodeArena nodes_;
};

}  // namespace grammar
