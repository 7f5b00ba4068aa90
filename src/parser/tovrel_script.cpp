// The top level of the Tovrel parser: the script header, statements cut at line ends and
// colons, dispatch on the first word, assignments, labels, comments and subprogram heads.
#include "parser/tovrel_parser.h"

namespace grammar {

// Turns the source into a list of statement nodes under root. Each round reads one word: a keyword
// goes to its reader, another word is put back and read as an assignment or a label, and where no
// word stands parseLanguageKey looks at the character itself. Separators are then consumed, and
// code that passes a newline also advances the line count and lineStart, which later positions
// depend on. currentName follows the latest label or subprogram head.
void TovrelParser::parseGrammarImpl() {
    currentName.clear();
    // Entries left from an earlier run would make the final check report a block that this text
    // never opened.
    openBlocks.clear();
    root->header = parseHeader();
    if (!root->header.empty()) root->addStatement(createNode("HEADER"));
    bool separated = false;
    while (!atEnd()) {
        bool endOfLine = false;
        // The parser's last word: it stays until a reader is called.
        const std::string& word = parseWord(false);
        if (!word.empty()) {
            const std::string upper = tvl::toupper(word);
            // The node is made only for a keyword's reader.
            if (const ParseMember reader = languageKeyword(upper, foldedHash(upper))) {
                Node* node = createNode(upper);
                // True when a newline, colon or comment sign came between this statement and the
                // one before; false for the first statement.
                node->afterSeparator = separated;
                (this->*reader)(node);
                root->addStatement(node);
            } else {
                unparseWord(word);
                parseStatement();
            }
        } else {
            if (atEnd()) break;  // blanks at the end of the text
            parseLanguageKey(endOfLine);
        }
        // When parseLanguageKey has already taken the newline or colon, parseStatementSep is not
        // called. A missing separator is no error here, it only makes separated false.
        separated = endOfLine || parseStatementSep(false);
    }
    // Reported where the text ends, with the line the block opened on.
    if (!openBlocks.empty())
        throw error("unterminated block: " + openBlocks.back()->tag + " opened at line " +
                    std::to_string(openBlocks.back()->line + 1));
    // A text that is just one newline gets no ENDOFFILE node.
    if (source.size() >= 2 && source.back() == '\n') root->addStatement(createNode("ENDOFFILE"));
}

// Looks only at a first line starting with '#' and returns its part from the first '$' to the
// next: `# x $v 1$ end` gives `$v 1$`. The line is consumed even when it holds no '$', so it
// yields no COMMENT node, and its newline is left for the main loop to count.
std::string TovrelParser::parseHeader() {
    if (source.empty() || source[0] != '#') return "";
    while (!atEnd() && charAt() != '$' && charAt() != '\n') incPos();
    if (atEnd() || charAt() == '\n') return "";
    const size_t start = pos;
    incPos();
    while (!atEnd() && charAt() != '$' && charAt() != '\n') incPos();
    // Up to and including the closing '$' or the line end; to the last character at the end.
    const std::string header = source.substr(start, atEnd() ? std::string::npos : pos - start + 1);
    while (!atEnd() && charAt() != '\n') incPos();
    return header;
}

// endOfLine is set only when a newline or colon was consumed, which tells the caller that the
// separator is already gone.
void TovrelParser::parseLanguageKey(bool& endOfLine) {
    eatSpaces();
    if (atEnd()) return;
    switch (charAt()) {
        case '#': {
            Node* node = createNode("COMMENT");
            parseComment(node);
            root->addStatement(node);
            break;
        }
        case '$': {
            incPos();
            Node* node = createNode("LABEL");
            parseLabel(node);
            root->addStatement(node);
            standAlone("unknown statement after the label " + node->nameText.str());
            break;
        }
        case '\n':
            incPos();
            incLine();
            lineStart = pos;
            endOfLine = true;
            break;
        case ':':
            incPos();
            endOfLine = true;
            break;
        case '[':
            parseStatement();
            break;
        default:
            throw error("bad line");
    }
}

// Stops in front of the newline, so the main loop still sees and counts it. The value holds
// neither the '#' nor the newline.
void TovrelParser::parseComment(Node* node) {
    incPos();  // the '#'
    const size_t start = pos;
    while (!atEnd() && charAt() != '\n') incPos();
    node->value = source.substr(start, pos - start);
    lineStart = pos;
}

void TovrelParser::parseLabel(Node* node) {
    const std::string word = parseWord(false);
    currentName = word;
    node->nameText = word;
}

void TovrelParser::parseStatement() {
    Node* node = createNode("STATEMENT");
    // The left side has to stop before the assignment operator, which parseOperator must still
    // find in the text.
    node->left = parseExp(true, 1);
    if (const Operator* op = parseOperator()) {
        if (!op->assignment) throw error("assignment operator expected");
        // At statement level EQ assigns, so it is stored as SET; other assignment operators keep
        // their names.
        node->op = sameText(op->name, "EQ") ? "SET" : op->name;
        node->right = parseExp(true, 0);
    } else {
        if (!sameText(node->left->tag, "IDENT")) throw error("invalid statement syntax: " + node->left->tag);
        node->setTag("LABEL");
        // The name is copied out before the expression node is deleted, and left is cleared so
        // that it does not point at freed memory.
        node->nameText = node->left->value.toString();
        currentName = node->nameText;
        delete node->left;
        node->left = nullptr;
        // A word after it means the first word named no statement.
        standAlone("unknown statement: " + node->nameText.str());
    }
    root->addStatement(node);
}

void TovrelParser::standAlone(const std::string& message) {
    eatSpaces();
    // The end of the text is tested separately because peekStatementSep returns false there.
    if (!atEnd() && !peekStatementSep()) throw error(message);
}

void TovrelParser::parseProg(Node* node) {
    const std::string word = parseWord(true);
    currentName = word;
    node->nameText = word;
    node->items = parseParList(',', [this](bool mandatory, int) { return parseWordAsNode(mandatory); }, false);
}

// Returns null when no word comes next and none was demanded.
Node* TovrelParser::parseWordAsNode(bool mandatory) {
    const std::string word = parseWord(mandatory);
    if (word.empty()) return nullptr;
    Node* node = createNode("SYMBOL");
    node->value = word;
    return node;
}

// Newlines and the blank lines after them are taken in one go, each counted, while only a single
// colon is taken. A '#' counts as a separator but stays in the text, so that the main loop can
// read the comment. At the end of the text the result is false, or an error when mandatory.
bool TovrelParser::parseStatementSep(bool mandatory) {
    eatSpaces();
    if (!atEnd() && charAt() == '\n') {
        do {
            incPos();
            incLine();
            lineStart = pos;
            eatSpaces();
        } while (!atEnd() && charAt() == '\n');
        return true;
    }
    if (!atEnd() && charAt() == ':') {
        incPos();
        return true;
    }
    if (!atEnd() && charAt() == '#') return true;  // a comment may end a statement's line
    if (mandatory) throw error("end of line or colon(:) expected");
    return false;
}

// The trial read may cross several lines, so the saved position must be restored whatever the
// result.
bool TovrelParser::peekStatementSep() {
    const Position saved = position();
    const bool found = parseStatementSep(false);
    restore(saved);
    return found;
}

// Skips the rest of an old statement without storing it, leaving the separator for the main loop.
void TovrelParser::obsolete(Node*) {
    for (;;) {
        eatSpaces();
        if (atEnd() || charAt() == '\n' || charAt() == ':' || charAt() == '#') return;
        incPos();
    }
}

}  // namespace grammar
