// The YData filter parser's trees, where the translated cells cannot show them: the slots of
// BETWEEN, IN and NOT, absent and null list entries, mapped fields' three texts, and the parts of
// date literals.
#include <gtest/gtest.h>

#include <string>

#include "parser/grammar_exception.h"
#include "parser/ydata_parser.h"
#include "support/parse_tree.h"

namespace {

// Parses filter texts that start with "@" and compares the expression of their single statement,
// printed as a string. One parser, given its field mappings first, serves the whole table, so the
// rows also run on a parser that has been used before.
struct TreeCase {
    const char* text;
    const char* tree;
};

// Returns the word "statements" when the text does not give exactly one, which matches no expected
// tree.
std::string parsed(grammar::YDataParser& parser, const std::string& text) {
    try {
        const grammar::Node* root = parser.parseGrammar(text);
        if (root->statements == nullptr || root->statements->size() != 1) return "statements";
        return tvltest::sexpr(root->statements->front()->exp);
    } catch (const grammar::grammar_exception& e) {
        return std::string("error ") + e.what();
    }
}

TEST(YDataParser, Trees) {
    grammar::YDataParser parser;
    // Fields are found whatever the case of the text: "@itmref" takes F, ITM and ITMREF from its
    // mapping. "A-B" does not have the bracketed form, so BAD stays a plain identifier.
    parser.setFields({{"ITMREF", "[F:ITM]ITMREF"}, {"REF", "[ITM]REF"}, {"BAD", "A-B"}});
    // IN and BETWEEN keep the tested value in exp and the rest in args, while comparisons put both
    // sides in args. Months count from zero, so 2024-01-31 holds 0.
    const TreeCase cases[] = {
        {"@x in (1,,3)", "(OP op=IN assignOp exp=(IDENT X) args=[(INTEGER 1) _ (INTEGER 3)])"},
        {"@x in 1", "(OP op=IN assignOp exp=(IDENT X))"},
        {"@x between 1 and 10", "(OP op=BETWEEN assignOp exp=(IDENT X) args=[(INTEGER 1) (INTEGER 10)])"},
        {"@not a", "(OP op=NOT exp=(IDENT A))"},
        {"@abs x", "(FCALL name=ABS)"},
        {"@-5 lt a", "(OP op=LT args=[(OP op=USUB args=[(INTEGER 5)]) (IDENT A)])"},
        {"@x le 5", "(OP op=LE args=[(IDENT X) (INTEGER 5)])"},
        {"@x ge 5", "(OP op=GE args=[(IDENT X) (INTEGER 5)])"},
        {"@x gt 5", "(OP op=GT args=[(IDENT X) (INTEGER 5)])"},
        {"@x ne 5", "(OP op=NE args=[(IDENT X) (INTEGER 5)])"},
        {"@itmref", "(IDENT ITMREF className=ITM sigmaVariable=ITMREF abbreviation=F)"},
        {"@ref", "(IDENT REF className=ITM sigmaVariable=REF)"},
        {"@bad", "(IDENT BAD)"},
        {"@d ge @2024-01-31@", "(OP op=GE args=[(IDENT D) (DATE date4:31,0,2024,0,0,0)])"},
        {"@d lt @2024-01-31T10:20:30Z@", "(OP op=LT args=[(IDENT D) (DATETIME date5:31,0,2024,10,20,30)])"},
        {"@d eq @@", "(OP op=EQ assignOp args=[(IDENT D) (NULLDATE nulldate)])"},
    };
    for (const TreeCase& c : cases) EXPECT_EQ(parsed(parser, c.text), c.tree) << c.text;
}

}  // namespace
