// The parser of YData filters: "@" and one condition over the fields of a table, with word
// operators (EQ, AND, LIKE, BETWEEN, IN ...), "+" and "-", fourteen functions, and string,
// number, boolean, null and date literals. A field named in the field map carries the class
// abbreviation, class name and engine variable of its mapping text. The expression ends at the
// first word or character that is not a binary operator; what follows is not read.
#pragma once

#include <string>
#include <unordered_map>

#include "parser/parser.h"

namespace grammar {

class YDataParser : public Parser {
public:
    using FieldMap = std::unordered_map<std::string, std::string>;

    YDataParser();
    ~YDataParser() override;

    // Replaces the field map: upper-case field name -> mapping text.
    void setFields(const FieldMap& map) { fields = map; }

    void parseGrammarImpl() override;
    Node* parseExp(bool mandatory, int limit = 0, const ItemParser& itemParser = {}) override;
    Node* parseTerm(bool mandatory, int) { return parseSimpleTerm(mandatory); }
    Node* parseSimpleTerm(bool mandatory);
    void parseNOT(Node* node);
    const Operator* parseOperator();
    // A date literal after its opening delimiter: @@, @YYYY-MM-DD@ or @YYYY-MM-DDThh:mm:ssZ@.
    Node* parseDatetime(char delimiter);

    // Splits a mapping text "[A:CLASS]VARIABLE", "[CLASS]VARIABLE" or "VARIABLE" (names of
    // letters, digits and "_"; A one letter). False, with the three parts empty, for any other
    // text.
    static bool matchMapping(const std::string& mapping, std::string& abbreviation,
                             std::string& className, std::string& variable);

private:
    int number(const char* missing);

    FieldMap fields;
};

}  // namespace grammar
