// The dictionary-expression dialect of the parser: the kind chosen by the first character (no
// blanks skipped), the trees of the seven kinds, the Tovrel statements of a text with no kind
// character, and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "parser/dictionary_parser.h"
#include "parser/grammar_exception.h"
#include "support/parse_tree.h"

namespace {

std::string parse(const std::string& text) {
    grammar::GrammarParser p;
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

class DictionaryParser : public ::testing::TestWithParam<Case> {};

TEST_P(DictionaryParser, ParsesTo) { EXPECT_EQ(parse(GetParam().text), GetParam().expected); }

const Case CASES[] = {
    {"Formula", "@ qty * 2", "(SCRIPT statements=[(FORMULA exp=(OP op=MUL args=[(IDENT QTY) (INTEGER 2)]))])"},
    {"NoKindIsAScript", "qty = 2", "(SCRIPT statements=[(STATEMENT op=SET left=(IDENT QTY) right=(INTEGER 2))])"},
    // The first character is taken as it is: a blank before it leaves a script line.
    {"BlankBeforeKind", " @x", "error: bad line pos 1 near line 1:"},
    {"KeywordLineIsAKind", "FORMULA x", "(SCRIPT statements=[(FORMULA exp=(IDENT X))])"},
    {"CfgLabel", ">$LAB1", "(SCRIPT statements=[(CFGFILE_LABEL name=LAB1)])"},
    {"CfgLabelBlankBeforeDollar", "> $lab1", "(SCRIPT statements=[(CFGFILE_LABEL name=lab1)])"},
    {"CfgProperty", ">{\"title\"}", "(SCRIPT statements=[(CFGFILE_PROPERTY name=(STRING title))])"},
    {"CfgPropertyNoBrace", ">{\"title\"", "(SCRIPT statements=[(CFGFILE_PROPERTY name=(STRING title))])"},
    {"CfgPropertyEmpty", ">{}", "(SCRIPT statements=[(CFGFILE_PROPERTY)])"},
    {"CfgEnd", ">end", "(SCRIPT statements=[(CFGFILE_END returnFlag)])"},
    {"CfgEndWithValue", ">END 1+2", "(SCRIPT statements=[(CFGFILE_END returnFlag ret=(OP op=ADD args=[(INTEGER 1) (INTEGER 2)]))])"},
    {"CfgOtherWord", ">other", "(SCRIPT statements=[(CFGFILE)])"},
    {"CfgAlone", ">", "error: identifier or keyword missing pos 1 near line 1:"},
    {"TableKeyThreeParts", "<ITMREF-STOFCY+LOT", "(SCRIPT statements=[(TABLEKEY columns=[(COLUMN name=ITMREF keyDirection=43) (COLUMN name=STOFCY keyDirection=45) (COLUMN name=LOT keyDirection=43)])])"},
    {"TableKeyLeadingMinus", "<-ITMREF", "(SCRIPT statements=[(TABLEKEY columns=[(COLUMN name=ITMREF keyDirection=45)])])"},
    // The sign is the separator: a second word without one is not read.
    // A second column without its sign is text left after the key, refused as on the legacy path.
    {"TableKeyNoSeparator", "<ITMREF STOFCY", "error: text after the expression pos 8 near line 1:"},
    {"TableKeyMissingName", "<A-", "error: identifier or keyword missing pos 3 near line 1:"},
    {"DefaultAlone", "%", "(SCRIPT statements=[(DEFAULTEXPRESSION)])"},
    {"DefaultList", "%1, 2", "(SCRIPT statements=[(DEFAULTEXPRESSION files=[(INTEGER 1) (INTEGER 2)])])"},
    {"DefaultBlankThenList", "% 1", "(SCRIPT statements=[(DEFAULTEXPRESSION files=[(INTEGER 1)])])"},
    {"ColumnsList", "#A, [F:ITM]B", "(SCRIPT statements=[(COLUMNSLIST columns=[(IDENT A) (CLAS className=ITM abbreviation=F ident=(IDENT B))])])"},
    {"InsliIndexed", "![F:ITM]ITMREF(1)", "(SCRIPT statements=[(INSLIEXPR clas=(CLAS className=ITM abbreviation=F) ident=(INDEX object=(IDENT ITMREF) args=[(INTEGER 1)]))])"},
    // The term reader takes every parenthesised list after the name: none is left for keyArgs.
    {"InsliSecondListIsTheTerms", "![F:ITM]ITMREF(1)(2, 3)", "(SCRIPT statements=[(INSLIEXPR clas=(CLAS className=ITM abbreviation=F) ident=(INDEX object=(INDEX object=(IDENT ITMREF) args=[(INTEGER 1)]) args=[(INTEGER 2) (INTEGER 3)]))])"},
    {"InsliPlain", "!ITMREF", "(SCRIPT statements=[(INSLIEXPR ident=(IDENT ITMREF))])"},
    {"OptimizationKey", "*A DESC; B", "(SCRIPT statements=[(OPTIMIZATIONKEY orderItems=[(ORDERITEM keyDirection=-1 exp=(IDENT A)) (ORDERITEM exp=(IDENT B))])])"},
    {"OptimizationKeyAsc", "*A+1 ASC", "(SCRIPT statements=[(OPTIMIZATIONKEY orderItems=[(ORDERITEM keyDirection=1 exp=(OP op=ADD args=[(IDENT A) (INTEGER 1)]))])])"},
};

INSTANTIATE_TEST_SUITE_P(Texts, DictionaryParser, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
