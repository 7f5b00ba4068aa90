// The parser of class scripts: the Tovrel parser with the class-begin mark ("%%" or CLASS_BEGIN),
// property declarations (a declaration followed by "{", up to a "}" at the start of a
// statement) and the METHOD and FMETHOD headers.
#pragma once

#include <string>
#include <unordered_map>

#include "parser/tovrel_parser.h"

namespace grammar {

class ClassParser : public TovrelParser {
public:
    ClassParser();
    ~ClassParser() override;

    void parseLanguageKey(bool& endOfLine) override;
    void parseVarDecl(Node* node) override;
    void parseClassBegin(Node*) {}
    // METHOD and FMETHOD: a name and an optional parenthesised list of parameter names.
    void parseXMethod(Node* node) { parseProg(node); }

private:
    std::unordered_map<std::string, ParseMember> classKeywords;
};

}  // namespace grammar
