// The parser of dictionary expressions: short texts whose first character says what they are (a
// formula, a configuration-file item, a table key, a default-expression list, a column list, an
// insertion-list item, an optimisation key). A text whose first character is none of these is
// read as Tovrel statements. The kinds reuse the Tovrel parser's expression, class, term, label,
// END and ORDER item readers.
#pragma once

#include <string>

#include "parser/tovrel_parser.h"

namespace grammar {

class GrammarParser : public TovrelParser {
public:
    GrammarParser();
    ~GrammarParser() override;

    // Dispatches on the first character of the text (no blanks skipped); what follows the kind
    // is not examined.
    void parseGrammarImpl() override;
    // This dialect reads no script header.
    std::string parseHeader() override { return ""; }

    void parseFormula(Node* node);
    void parseCfgFile(Node* node);
    void parseTableKey(Node* node);
    void parseDefaultExpression(Node* node);
    void parseColumnsList(Node* node);
    void parseInsli(Node* node);
    void parseOptimizationKey(Node* node);

    // The kind keyword of a first character, or null.
    static const char* kindOf(char first);
};

}  // namespace grammar
