// Tables of Tovrel source texts and what the parser makes of them: the statements of the script
// as S-expressions (without the end-of-file node), or "error: " and the exception text.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "parser/grammar_exception.h"
#include "parser/tovrel_parser.h"
#include "support/parse_tree.h"

namespace tvltest {

inline std::string statements_of(grammar::TovrelParser& parser, const std::string& text) {
    try {
        const grammar::Node* root = parser.parseGrammar(text);
        std::string out;
        for (const grammar::Node* statement : *root->statements) {
            if (statement->tag == "ENDOFFILE") continue;
            out += (out.empty() ? "" : " ") + sexpr(statement);
        }
        return out;
    } catch (const grammar::grammar_exception& e) {
        return std::string("error: ") + e.what();
    }
}

inline std::string statements_of(const std::string& text) {
    grammar::TovrelParser parser;
    return statements_of(parser, text);
}

struct ParseCase {
    const char* text;
    const char* expected;
};

inline void expect_cases(std::span<const ParseCase> cases) {
    for (const ParseCase& c : cases) EXPECT_EQ(statements_of(c.text), c.expected) << c.text;
}

}  // namespace tvltest
