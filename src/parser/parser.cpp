/*
 * Provides the common ground of a hand-written parser: moving the cursor, reading words, numbers,
 * strings and lists, looking up keywords and operators, and reporting errors. parseGrammar resets
 * all cursor state, makes the root and lets parseGrammarImpl fill it; readers advance the shared
 * pos, line and column as they go. Optional readers signal a miss by null, false or an empty
 * result, while a mandatory miss throws the exception that error() builds. Nodes come from the
 * arena nodes_, so a tree lives only until the next parse or the parser's end.
 */
#include "parser/parser.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>

#include "foundation/log.h"

namespace tvl {

// Folds only the ASCII letters a to z, whatever the locale; other bytes, such as those of UTF-8
// sequences, pass unchanged.
std::string toupper(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace tvl

namespace grammar {

Parser::Parser() = default;

Parser::~Parser() { freeNodes(); }

// Every node made by createNode dies here, so a tree returned earlier must no longer be used. root
// is reset first so that it does not point into freed blocks.
void Parser::freeNodes() noexcept {
    root = nullptr;
    nodes_.clear();
}

Parser::Nesting::Nesting(Parser& p) : p_(p) {
    if (++p_.nesting > MAX_NESTING) {
        // An object whose constructor throws gets no destructor call, so the count is taken back
        // here.
        --p_.nesting;
        throw p_.error("expression nested too deeply");
    }
}

Node* Parser::parseGrammar(const std::string& text) {
    source = text;
    pos = 0;
    line = 0;
    column = 1;
    lineStart = 0;
    level = 0;
    nesting = 0;
    lastWord.clear();
    // Forgets the remembered word; otherwise parseWord could replay a word of the previous text at
    // the same offset.
    lastWordStart = lastWordEnd = NO_WORD;
    lastWordLine = 0;
    lastWordColumn = 0;
    // Must come before the new root is made, which lives in the same arena, and after the position
    // reset, since createNode stamps the current line, column and level.
    freeNodes();
    root = createNode("SCRIPT");
    root->statements = createNodes();
    parseGrammarImpl();
    return root;
}

Node* Parser::parseExp(bool, int, const ItemParser&) { return nullptr; }

// Skips blanks and continued lines. A line end stops the scan unless '&' is the very next byte, so
// a plain line end is left for the caller to see; '\r' counts as a blank, so "\r\n&" continues
// too.
void Parser::skipSpaces() {
    // On locals, written back once: the members are not reloaded at every byte.
    const char* const text = source.data();
    const size_t size = source.size();
    size_t at = pos;
    size_t col = column;
    for (; at < size; ++at) {
        const char c = text[at];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++col;
        } else if (c == '\n' && at + 1 < size && text[at + 1] == '&') {
            // Stands on the '&' now; the loop's own increment steps over it.
            ++at;
            ++line;
            col = 1;
            lineStart = at;
        } else {
            break;
        }
    }
    pos = at;
    column = static_cast<uint16_t>(col);
}

bool Parser::parseChar(char c, bool mandatory) {
    if (peekChar(c)) {
        incPos();
        return true;
    }
    if (mandatory) throw error(std::string(1, c) + " missing");
    return false;
}

// Remembers the last word read: when the cursor is back at its start, the stored end position is
// taken without scanning again. A failed read is remembered too, as an empty word. The returned
// reference is to lastWord, which the next call may overwrite, so copy it to keep it.
const std::string& Parser::parseWord(bool mandatory) {
    if (pos == lastWordStart) {
        pos = lastWordEnd;
        line = lastWordLine;
        column = lastWordColumn;
    } else {
        eatSpaces();
        lastWordStart = pos;
        const size_t start = pos;
        if (isLetter(charAt()) || charAt() == '_') {
            size_t end = start + 1;
            while (end < source.size() && isWordChar(source[end])) ++end;
            pos = end;
            column = static_cast<uint16_t>(column + (end - start));
            lastWord.assign(source.data() + start, end - start);
        } else {
            lastWord.clear();
        }
        lastWordEnd = pos;
        lastWordLine = line;
        lastWordColumn = column;
    }
    if (lastWord.empty() && mandatory) throw error("identifier or keyword missing");
    return lastWord;
}

// Fits only directly after the word was read, with nothing consumed since. A following parseWord
// then finds pos at lastWordStart and takes line and column from the remembered word. The minimum
// keeps the unsigned pos from wrapping below 0.
void Parser::unparseWord(const std::string& word) { pos -= std::min(word.size(), pos); }

// Expects the opening quote to be consumed already. The first matching quote ends the literal, and
// a line end before it is an error. For 'ab' at offset 0, start is 0 and pos stops at 3, so the
// value is the 2 bytes from offset 1.
Node* Parser::parseString(char quote) {
    const size_t start = pos - 1;  // the opening quote
    while (!atEnd() && charAt() != quote && charAt() != '\n') incPos();
    if (atEnd() || charAt() != quote)
        throw error("unterminated string literal: " + source.substr(start, pos - start));
    Node* node = createNode("STRING");
    node->value = source.substr(start + 1, pos - start - 1);
    incPos();
    return node;
}

// Reads an unsigned number: "12" gives an INTEGER, "12.5", ".5" and "2e3" a DECIMAL, and "1..5"
// the INTEGER 1 with the cursor left on "..".
Node* Parser::parseNumber(bool mandatory) {
    eatSpaces();
    const size_t start = pos;
    bool decimal = false;
    while (isDigit(charAt()) && !atEnd()) incPos();
    // A '.' belongs to the number unless a second one follows (1..5 is a range); a lone '.'
    // with no digit on either side is no number.
    if (charAt() == '.' && charAt(1) != '.' && (pos > start || isDigit(charAt(1)))) {
        decimal = true;
        incPos();
        while (isDigit(charAt()) && !atEnd()) incPos();
    }
    // An exponent needs something before it, so a name that starts with 'e' is not taken for a
    // number.
    if (pos > start && (charAt() == 'e' || charAt() == 'E')) {
        decimal = true;
        incPos();
        if (charAt() == '+' || charAt() == '-') incPos();
        while (isDigit(charAt()) && !atEnd()) incPos();
    }
    if (pos == start) {
        if (mandatory) throw error("number expected");
        return nullptr;
    }
    const std::string text = source.substr(start, pos - start);
    if (!decimal) {
        long long v = 0;
        // Digits too many for a long long set an error code here, and the number falls through to
        // DECIMAL, which keeps its source text.
        const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        // 2147483647 itself is kept as a decimal; 2147483646 is the largest integer.
        if (r.ec == std::errc() && v < 2147483647) {
            Node* node = createNode("INTEGER");
            node->value = static_cast<int32_t>(v);
            return node;
        }
    }
    Node* node = createNode("DECIMAL");
    node->value.setDecimal(text);
    return node;
}

// The table check comes first, so a keyword missing from the tables fails on the first call,
// whatever the source holds. On a miss the cursor returns to where it stood before the blanks, so
// callers can try one keyword after another.
bool Parser::parseKeyword(const std::string& keyword, bool mandatory) {
    const uint32_t hash = foldedHash(keyword);
    if (languageKeyword(keyword, hash) == nullptr && clauseWords.find(keyword, hash) == nullptr)
        throw error("internal Parser error: not a keyword: " + keyword);
    const Position saved = position();
    if (equalsUpper(parseWord(mandatory), keyword)) return true;
    restore(saved);
    if (mandatory) throw error(keyword + " missing");
    return false;
}

// `required` decides whether the keyword must be there, `mandatory` whether the reader must find
// something after it.
Node* Parser::parseOption(const std::string& keyword, const ItemParser& reader, bool mandatory, bool required) {
    if (!parseKeyword(keyword, required)) return nullptr;
    return reader(mandatory, 0);
}

// An absent keyword gives an empty list rather than null, which differs for code that tests the
// slot.
NodeList* Parser::parseOptions(const std::string& keyword, const std::function<NodeList*()>& reader) {
    return parseKeyword(keyword, false) ? reader() : createNodes();
}

bool Parser::peekKeyword(const std::string& keyword) {
    const Position saved = position();
    const bool found = parseKeyword(keyword, false);
    restore(saved);
    return found;
}

Node* Parser::parseLanguageKeyword(Node* node, const std::string& word) {
    const ParseMember m = languageKeyword(word, foldedHash(word));
    if (m == nullptr) return nullptr;
    (this->*m)(node);
    return node;
}

Parser::ParseMember Parser::languageKeyword(std::string_view word, uint32_t hash) const {
    // Statements are searched first, so a word in both tables is read as a statement.
    const ParseMember m = findKeywordFunction(word, hash, statementKeywords);
    return m != nullptr ? m : findKeywordFunction(word, hash, declarationKeywords);
}

Parser::ParseMember Parser::findKeywordFunction(std::string_view word, const WordTable<ParseMember>& table) {
    return findKeywordFunction(word, foldedHash(word), table);
}

// Looks the word up exactly as spelled, case included.
Parser::ParseMember Parser::findKeywordFunction(const std::string& word,
                                                const std::unordered_map<std::string, ParseMember>& table) {
    const auto it = table.find(word);
    return it == table.end() ? nullptr : it->second;
}

void Parser::setOperators(const std::unordered_map<std::string, Operator>& table) {
    for (const auto& [spelling, op] : table) operatorsBySpelling.emplace(spelling, op);
    // In spelling order, so that the list of names does not depend on the hash order; of two
    // spellings of one name, the later one's record stays.
    std::vector<const std::string*> spellings;
    // These point into the table's own entries, so operatorsBySpelling must not change until the
    // loop below ends.
    for (const auto& entry : operatorsBySpelling) spellings.push_back(&entry.word);
    std::sort(spellings.begin(), spellings.end(), [](auto* a, auto* b) { return *a < *b; });
    for (const std::string* s : spellings) {
        const Operator& op = operatorsBySpelling.at(*s);
        if (op.reassociate && reassociatedNames_.emplace(op.name, true)) reassociated.push_back(op.name);
        operatorsByName.assign(op.name, op);
    }
}

const Operator* Parser::findOperator(std::string_view spelling) const {
    return operatorsBySpelling.findUpper(spelling);
}

const Operator* Parser::findOperatorByCode(std::string_view name) const { return operatorsByName.find(name); }

// Turns right-nested operators into left-nested ones. 10 - 4 - 3 read as 10 - (4 - 3) would give
// 9; here node (10 - …) takes 4 as its right operand and becomes the left operand of r, giving (10
// - 4) - 3 = 3. The caller must go on with the returned node, since the old top may now lie
// deeper.
Node* Parser::balanceOperators(Node* node) {
    auto reassociates = [this](const Node* n) {
        return n != nullptr && !n->op.empty() && reassociatedNames_.contains(n->op);
    };
    if (node->argsSize() < 2 || !reassociates(node)) return node;
    Node* r = (*node->args)[1];
    // A differing level means the source had parentheses, and that grouping must stay.
    if (!reassociates(r) || r->level != node->level) return node;
    const Operator* p = findOperatorByCode(node->op);
    const Operator* q = findOperatorByCode(r->op);
    // A right operator with a smaller priority number binds tighter and stays a whole operand.
    if (p == nullptr || q == nullptr || q->priority < p->priority) return node;
    Node* deepest = r;
    // r may be left-nested already: for 10 - ((4 - 3) - 2) the walk goes down to (4 - 3), whose
    // first operand 4 moves to node, giving ((10 - 4) - 3) - 2. Parenthesised, unary minus and
    // tighter-binding operands stop the walk and move whole.
    while (deepest->argsSize() > 0) {
        const Node* f = deepest->args->front();
        if (f == nullptr || !sameText(f->tag, "OP") || f->level != node->level || sameText(f->op, "USUB")) break;
        const Operator* fo = findOperatorByCode(f->op);
        if (fo == nullptr || fo->priority < p->priority) break;
        deepest = deepest->args->front();
    }
    // Nothing has been changed up to here, so the tree can still be returned as it was.
    if (deepest->argsSize() == 0) return node;
    Node* b = deepest->args->front();
    deepest->args->pop_front();
    (*node->args)[1] = b;
    deepest->args->push_front(node);
    return r;
}

// Stamps the cursor's position at the call: a reader that scans first, such as parseNumber, marks
// the end of its literal, not its start.
Node* Parser::createNode(std::string_view tag) {
    return nodes_.make(tag, line, column, level);
}

// Reads at least one item; delimiter 0 accepts both ',' and ';', even mixed. An item parser that
// returns null leaves a null entry in the list.
NodeList* Parser::parseList(char delimiter, const ItemParser& itemParser, bool mandatory) {
    // Frees the list if an item parser throws; the nodes in it stay with the arena.
    std::unique_ptr<NodeList> list(createNodes());
    for (;;) {
        list->push_back(itemParser(mandatory, 0));
        if (delimiter == 0 ? (parseChar(',', false) || parseChar(';', false)) : parseChar(delimiter, false))
            continue;
        break;
    }
    return list.release();
}

// "()" gives an empty list, while no '(' at all gives null or, when mandatory, an error.
NodeList* Parser::parseParList(char delimiter, const ItemParser& itemParser, bool mandatory) {
    if (parseChar('(', false)) {
        if (parseChar(')', false)) return createNodes();
        std::unique_ptr<NodeList> list(parseList(delimiter, itemParser, mandatory));
        parseChar(')', true);
        return list.release();
    }
    if (mandatory) throw error("missing (");
    return nullptr;
}

NodeList* Parser::parseParExps() { return parseParList(',', expItem(), false); }

// Keyword terms go before plain functions and parse their own arguments. For a plain function a
// count of 0 means that no parenthesis is read and `args` stays unset; any other count only allows
// a list, whose length is not compared here.
Node* Parser::parseFunction(const std::string& name) {
    const uint32_t hash = foldedHash(name);
    if (ParseMember m = findKeywordFunction(name, hash, termKeywords)) {
        Node* node = createNode(name);
        (this->*m)(node);
        return node;
    }
    const int32_t* count = functions.find(name, hash);
    if (count == nullptr) return nullptr;
    Node* node = createNode("FCALL");
    node->nameText = name;
    if (*count != 0) node->args = parseParList(',', expItem(), false);
    return node;
}

// Only builds and traces the exception; the caller throws it.
grammar_exception Parser::error(const std::string& message) {
    const std::string excerpt = "pos " + std::to_string(pos) + " near " + nearPos();
    // On the trace, not on standard output: a server's standard output may carry its replies.
    // A zero byte of the source shows as \0, so that the record is not cut there.
    tvl::log::trace(tvl::log::GENERAL, "Exception:%s %s", shown_nul(message).c_str(),
                    shown_nul(excerpt).c_str());
    // The column counts the bytes from the start of the cursor's line. A text that ends with a
    // line end ends on its last line, after its last byte.
    size_t at = std::min(pos, source.size());
    uint32_t at_line = line;
    if (at == source.size() && at > 0 && source[at - 1] == '\n' && line > 0) {
        --at;
        --at_line;
    }
    const size_t lf = at == 0 ? std::string::npos : source.rfind('\n', at - 1);
    // Counted from the text, as the member of this name holds 16 bits and wraps on very long
    // lines.
    const size_t column = at - (lf == std::string::npos ? 0 : lf + 1) + 1;
    return grammar_exception(message, static_cast<int>(at_line + 1),
                             static_cast<int>(std::min<size_t>(column, INT32_MAX)), excerpt);
}

std::string Parser::nearPos() const {
    const size_t at = std::min(pos, source.size());
    std::string before;
    if (at == source.size() || source[at] != '\n') {
        // The search starts one byte before the cursor, hence the test for 0, where the
        // subtraction would wrap.
        const size_t lf = at == 0 ? std::string::npos : source.rfind('\n', at - 1);
        if (lf != std::string::npos) before = source.substr(lf, at - lf);
    }
    std::string after;
    const size_t nl = source.find('\n', at);
    if (nl != std::string::npos) after = source.substr(at, nl - at);
    return "line " + std::to_string(line + 1) + ":" + before + after;
}

}  // namespace grammar
