// The base of every recursive-descent parser of the class-based compiler: the source text and a
// cursor with line and column, a one-word look-back, the keyword, function and operator tables
// a dialect fills, node creation, list reading, operator re-association and the error text.
// It has no grammar of its own: parseGrammar creates the root and calls the dialect's
// parseGrammarImpl. The parser owns the tree it returns until the next parse or its own end.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

#include "parser/grammar_exception.h"
#include "parser/node.h"
#include "parser/word_table.h"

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
    // The bytes of a word: letters, digits, '_' and '$'.
    static constexpr std::array<bool, 256> WORD_CHARS = [] {
        std::array<bool, 256> table{};
        for (int c = 0; c < 256; ++c)
            table[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '$';
        return table;
    }();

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
    void eatSpaces() {
        // Most calls stand at a character that is no blank: no loop for them.
        if (pos < source.size() && static_cast<unsigned char>(source[pos]) > ' ') return;
        skipSpaces();
    }
    bool peekChar(char c) {
        eatSpaces();
        return !atEnd() && charAt() == c;
    }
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
    static bool isWordChar(char c) { return WORD_CHARS[static_cast<unsigned char>(c)]; }
    bool atEnd() const { return pos >= source.size(); }
    // The character at the cursor plus `ahead`, or 0 past the end of the text.
    char charAt(size_t ahead = 0) const {
        return pos + ahead < source.size() ? source[pos + ahead] : '\0';
    }

    // Words, literals, keywords.
    // The next word, kept until the next call reads another.
    const std::string& parseWord(bool mandatory);
    void unparseWord(const std::string& word);
    Node* parseString(char quote);
    Node* parseNumber(bool mandatory);
    bool parseKeyword(const std::string& keyword, bool mandatory);
    bool peekKeyword(const std::string& keyword);
    Node* parseLanguageKeyword(Node* node, const std::string& word);
    static ParseMember findKeywordFunction(std::string_view word, const WordTable<ParseMember>& table);
    // The reader of a word of the table, else null; `hash` is the word's foldedHash.
    static ParseMember findKeywordFunction(std::string_view word, uint32_t hash,
                                           const WordTable<ParseMember>& table) {
        const ParseMember* m = table.find(word, hash);
        return m == nullptr ? nullptr : *m;
    }
    static ParseMember findKeywordFunction(const std::string& word,
                                           const std::unordered_map<std::string, ParseMember>& table);
    // The reader of a statement or, else, declaration keyword, else null.
    ParseMember languageKeyword(std::string_view word, uint32_t hash) const;

    // Operators.
    void setOperators(const std::unordered_map<std::string, Operator>& table);
    // The operator of a spelling in any case, else null.
    const Operator* findOperator(std::string_view spelling) const;
    const Operator* findOperatorByCode(std::string_view name) const;
    Node* balanceOperators(Node* node);

    // Lists and nodes.
    Node* createNode(std::string_view tag);
    // A new list, its entries in this parser's node arena.
    NodeList* createNodes() { return new NodeList(ListAllocator<Node*>(&nodes_)); }
    NodeList* createNodes(Node* node) { return node == nullptr ? createNodes() : createNodes({node}); }
    NodeList* createNodes(std::initializer_list<Node*> nodes) {
        return new NodeList(nodes, ListAllocator<Node*>(&nodes_));
    }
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
    WordTable<ParseMember> statementKeywords;
    WordTable<ParseMember> declarationKeywords;
    WordTable<bool> clauseWords;
    WordTable<int32_t> functions;
    WordTable<ParseMember> termKeywords;
    WordTable<Operator> operatorsBySpelling;
    WordTable<Operator> operatorsByName;
    std::vector<std::string> reassociated;
    int nesting = 0;

private:
    // Skips blanks and continuation marks (a line end followed by '&').
    void skipSpaces();
    // The names of `reassociated`, for the look-up of every operator node.
    WordTable<bool> reassociatedNames_;
    // Frees every node this parser created and has not freed yet, with whatever they own.
    void freeNodes() noexcept;
    NodeArena nodes_;
};

}  // namespace grammar
