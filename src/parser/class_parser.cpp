// The class-script dialect of the Tovrel parser.
#include "parser/class_parser.h"

namespace grammar {

ClassParser::ClassParser() {
    classKeywords = {{"CLASS_BEGIN", member(&ClassParser::parseClassBegin)},
                     {"FMETHOD", member(&ClassParser::parseXMethod)},
                     {"METHOD", member(&ClassParser::parseXMethod)}};
    // The language's own keywords keep their readers.
    for (const auto& [word, reader] : classKeywords) statementKeywords.emplace(word, reader);
}

ClassParser::~ClassParser() = default;

void ClassParser::parseLanguageKey(bool& endOfLine) {
    eatSpaces();
    if (atEnd()) return;
    // The brace becomes a statement of its own and the base reader is not called, so endOfLine
    // stays as the caller set it.
    if (charAt() == '}') {
        incPos();
        root->addStatement(createNode("PROPERTY_DECL_END"));
        return;
    }
    if (charAt() == '%') {
        incPos();
        if (!atEnd() && charAt() == '%') {
            incPos();
            root->addStatement(createNode("CLASS_BEGIN"));
            return;
        }
    }
    TovrelParser::parseLanguageKey(endOfLine);
}

void ClassParser::parseVarDecl(Node* node) {
    TovrelParser::parseVarDecl(node);
    // The base reader runs first, so the brace is looked for after the declaration. Only the tag
    // changes here; the closing brace is met later by parseLanguageKey.
    if (parseChar('{', false)) node->setTag("PROPERTY_DECL");
}

}  // namespace grammar
