// The class-script dialect of the parser: the class-begin mark, property declarations with their
// closing brace, METHOD and FMETHOD headers, and the Tovrel statements it keeps.
#include <gtest/gtest.h>

#include <string>

#include "parser/class_parser.h"
#include "parser/grammar_exception.h"
#include "support/parse_tree.h"

namespace {

std::string parse(const std::string& text) {
    grammar::ClassParser p;
    try {
        return tvltest::sexpr(p.parseGrammar(text));
    } catch (const grammar::grammar_exception& e) {
        return std::string("error: ") + e.what();
    }
}

struct Case {
    const char* name;
    const char* text;
    const char* expected;  // the tree, or the exception text
};

class ClassScript : public ::testing::TestWithParam<Case> {};

TEST_P(ClassScript, ParsesTo) { EXPECT_EQ(parse(GetParam().text), GetParam().expected); }

const Case CASES[] = {
    {"PercentPair", "%%\nX = 1\n", "(SCRIPT statements=[(CLASS_BEGIN) (STATEMENT op=SET left=(IDENT X) right=(INTEGER 1)) (ENDOFFILE)])"},
    {"ClassBeginKeyword", "CLASS_BEGIN\nX = 1\n", "(SCRIPT statements=[(CLASS_BEGIN) (STATEMENT op=SET left=(IDENT X) right=(INTEGER 1)) (ENDOFFILE)])"},
    {"PropertyWithBlock", "INTEGER A {\nX = 1\n}\nINTEGER B\n", "(SCRIPT statements=[(PROPERTY_DECL mode=DEFAULT type=INTEGER items=[(ITEM name=A)]) (STATEMENT op=SET left=(IDENT X) right=(INTEGER 1)) (PROPERTY_DECL_END) (VARIABLE_DECL mode=DEFAULT type=INTEGER afterSeparator items=[(ITEM name=B)]) (ENDOFFILE)])"},
    {"MethodHeader", "METHOD M1(X, Y)\nRETURN\n", "(SCRIPT statements=[(METHOD name=M1 items=[(SYMBOL X) (SYMBOL Y)]) (RETURN returnFlag afterSeparator) (ENDOFFILE)])"},
    {"FmethodWithoutList", "FMETHOD F\nEND 1\n", "(SCRIPT statements=[(FMETHOD name=F) (END returnFlag afterSeparator ret=(INTEGER 1)) (ENDOFFILE)])"},
    {"MethodEmptyList", "METHOD M()\n", "(SCRIPT statements=[(METHOD name=M items=[]) (ENDOFFILE)])"},
    {"MissingMethodName", "METHOD\n", "error: identifier or keyword missing pos 6 near line 1:"},
    // A single percent sign is no mark.
    {"SinglePercent", "%X = 1\n", "error: bad line pos 1 near line 1:X = 1"},
    // The Tovrel statements stay as they are.
    {"TovrelStatementsKept", "SUBPROG P\nRETURN\n", "(SCRIPT statements=[(SUBPROG name=P) (RETURN returnFlag afterSeparator) (ENDOFFILE)])"},
};

INSTANTIATE_TEST_SUITE_P(Texts, ClassScript, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
