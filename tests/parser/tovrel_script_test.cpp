// The Tovrel script structure: header, statements and their separators, assignments, labels,
// comments, subprogram heads, the end-of-file node, and the exact text of a refused script.
#include <gtest/gtest.h>

#include <string>

#include "parser/grammar_exception.h"
#include "parser/tovrel_parser.h"
#include "support/parse_tree.h"

namespace {

using grammar::Node;

// Parses whole scripts and compares one string per text: the full tree, or the exception's text
// behind "error: ". Rows go through parse(), which makes a new parser for each, so no row depends
// on the one before it. The last two tests instead keep one parser across several texts to check
// positions, currentName and recovery after a refusal. The text is a std::string because one row
// holds a zero byte, which would end a plain C string early.
struct Case {
    std::string text;
    std::string expected;  // the tree, or the exception text
};

// Turns either outcome into a string, so one table can mix accepted and refused texts. The tree is
// printed while the parser that owns its nodes still exists.
std::string parse(const std::string& text) {
    grammar::TovrelParser p;
    try {
        return tvltest::sexpr(p.parseGrammar(text));
    } catch (const grammar::grammar_exception& e) {
        return std::string("error: ") + e.what();
    }
}

TEST(TovrelScript, StatementsLabelsCommentsAndTheHeader) {
    // A line break at the very end adds an ENDOFFILE node; without one, or with blanks after it,
    // there is none, and a text of nothing but a line break gives an empty list. A "#$" on the
    // first line is the header, read up to the next "$" or, failing that, through the line break.
    // A plain comment there is dropped, while later comments become nodes. BLK skips to its
    // separator, so the open bracket in it does no harm.
    const Case cases[] = {
        {"", "(SCRIPT statements=[])"},
        {"\n", "(SCRIPT statements=[])"},
        {"X = A * B + C\n",
         "(SCRIPT statements=[(STATEMENT op=SET left=(IDENT X) right=(OP op=ADD args=[(OP op=MUL args=[(IDENT A) "
         "(IDENT B)]) (IDENT C)])) (ENDOFFILE)])"},
        {"X = 1", "(SCRIPT statements=[(STATEMENT op=SET left=(IDENT X) right=(INTEGER 1))])"},
        {"A += 1\n", "(SCRIPT statements=[(STATEMENT op=PLUSEQ left=(IDENT A) right=(INTEGER 1)) (ENDOFFILE)])"},
        {"A -= 1:A *= 2:A /= 3",
         "(SCRIPT statements=[(STATEMENT op=MINUSEQ left=(IDENT A) right=(INTEGER 1)) (STATEMENT op=MULEQ "
         "left=(IDENT A) right=(INTEGER 2)) (STATEMENT op=DIVEQ left=(IDENT A) right=(INTEGER 3))])"},
        {"X = 1 Y = 2",
         "(SCRIPT statements=[(STATEMENT op=SET left=(IDENT X) right=(INTEGER 1)) (STATEMENT op=SET left=(IDENT Y) "
         "right=(INTEGER 2))])"},
        {"[L]X = 1", "(SCRIPT statements=[(STATEMENT op=SET left=(CLAS abbreviation=L ident=(IDENT X)) right=(INTEGER 1))])"},
        {"A.b(2) = 1",
         "(SCRIPT statements=[(STATEMENT op=SET left=(INDEX object=(PROP name=b object=(IDENT A)) args=[(INTEGER 2)]) "
         "right=(INTEGER 1))])"},
        {"loop1\n", "(SCRIPT statements=[(LABEL name=LOOP1) (ENDOFFILE)])"},
        {"$start\n$start", "(SCRIPT statements=[(LABEL name=start) (LABEL name=start)])"},
        {"X = 1 # note\n# whole line",
         "(SCRIPT statements=[(STATEMENT op=SET left=(IDENT X) right=(INTEGER 1)) (COMMENT \" note\") (COMMENT "
         "\" whole line\")])"},
        {"#$HEAD$ more\nX = 1\n",
         "(SCRIPT header=$HEAD$ statements=[(HEADER) (STATEMENT op=SET left=(IDENT X) right=(INTEGER 1)) (ENDOFFILE)])"},
        {"#$HEAD no close\nX = 1", "(SCRIPT header=\"$HEAD no close\\x0a\" statements=[(HEADER) (STATEMENT op=SET "
                                   "left=(IDENT X) right=(INTEGER 1))])"},
        {"#$ABC", "(SCRIPT header=$ABC statements=[(HEADER)])"},
        {"# plain comment\nX = 1", "(SCRIPT statements=[(STATEMENT op=SET left=(IDENT X) right=(INTEGER 1))])"},
        {"SUBPROG S(A, b)\nFUNPROG F\nSUBPROG T()",
         "(SCRIPT statements=[(SUBPROG name=S items=[(SYMBOL A) (SYMBOL b)]) (FUNPROG name=F afterSeparator) (SUBPROG "
         "name=T afterSeparator items=[])])"},
        {"BLK anything [ at all : X = 1",
         "(SCRIPT statements=[(BLK) (STATEMENT op=SET left=(IDENT X) right=(INTEGER 1))])"},
        {"X = 1 +\n& 2\n",
         "(SCRIPT statements=[(STATEMENT op=SET left=(IDENT X) right=(OP op=ADD args=[(INTEGER 1) (INTEGER 2)])) "
         "(ENDOFFILE)])"},
        {"X = 1\n\n  \n\nY = 2\n   ",
         "(SCRIPT statements=[(STATEMENT op=SET left=(IDENT X) right=(INTEGER 1)) (STATEMENT op=SET left=(IDENT Y) "
         "right=(INTEGER 2))])"},
        {"X = 1\r\n", "(SCRIPT statements=[(STATEMENT op=SET left=(IDENT X) right=(INTEGER 1)) (ENDOFFILE)])"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

// The separator state each keyword statement records.
TEST(TovrelScript, AfterSeparatorTellsWhetherTheStatementBeforeEndedWithOne) {
    // A line break and a colon both count as separators, and the flag is not printed for the first
    // statement. A comment between two statements does not hide the break after it, so DBGAFF
    // still has the flag.
    const Case cases[] = {
        {"COMMIT", "(SCRIPT statements=[(COMMIT)])"},
        {"COMMIT\nROLLBACK : RESUME",
         "(SCRIPT statements=[(COMMIT) (ROLLBACK afterSeparator) (RESUME afterSeparator)])"},
        {"COMMIT ROLLBACK", "(SCRIPT statements=[(COMMIT) (ROLLBACK)])"},
        {"X = 1\nCOMMIT", "(SCRIPT statements=[(STATEMENT op=SET left=(IDENT X) right=(INTEGER 1)) (COMMIT afterSeparator)])"},
        {"COMMIT # why\nDBGAFF", "(SCRIPT statements=[(COMMIT) (COMMENT \" why\") (DBGAFF afterSeparator)])"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

TEST(TovrelScript, RefusedScriptsGiveTheMessagePositionLineAndExcerpt) {
    // The excerpt runs from the last line break at or before the position to the next one. With no
    // earlier break it starts at the position, and with no later one it ends there. So "A < 1" at
    // pos 3 shows nothing, the same line followed by a break shows " 1", and an error inside the
    // second line shows that whole line with the break before it.
    const Case cases[] = {
        {"X = (1", "error: ) missing pos 6 near line 1:"},
        {"X = (1\n", "error: ) missing pos 6 near line 1:"},
        {"NAME$ = 1", "error: invalid character in NAME$ pos 5 near line 1:"},
        {"A < 1", "error: assignment operator expected pos 3 near line 1:"},
        {"A < 1\nB = 2\n", "error: assignment operator expected pos 3 near line 1: 1"},
        {"12 = X\n", "error: bad line pos 0 near line 1:12 = X"},
        {"X = 1\nY = * 2\nZ = 3\n", "error: missing expression pos 10 near line 2:\nY = * 2"},
        {"X = 1\n\nY = 2 +\n", "error: missing expression pos 14 near line 3:"},
        {"A.B\n", "error: invalid statement syntax: PROP pos 3 near line 1:"},
        {"X = 'abc\nY = 1", "error: unterminated string literal: 'abc pos 8 near line 1:"},
        {"X = A != B", "error: bad line pos 6 near line 1:"},
        {"X = 1\n)", "error: bad line pos 6 near line 2:\n"},
        {"SUBPROG\n", "error: identifier or keyword missing pos 7 near line 1:"},
        {"IF X = 1\n", "error: unterminated block: IF opened at line 1 pos 9 near line 2:\n"},
        // A word that names no statement reads as a label, which stands alone on its line.
        {"X = 1\nFROBNICATE X\n", "error: unknown statement: FROBNICATE pos 17 near line 2:\nFROBNICATE X"},
        {"SAXPARSE T", "error: unknown statement: SAXPARSE pos 9 near line 1:"},
        {"local struct X\n", "error: invalid type STRUCT pos 12 near line 1: X"},
        {"X = 1 +\n& (2\n", "error: ) missing pos 12 near line 2:"},
        {std::string("X = 1\0", 6), "error: bad line pos 5 near line 1:"},
        {"\x01\x02", "error: bad line pos 0 near line 1:"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

TEST(TovrelScript, NodesCarryTheLineAndColumnWhereTheyWereMade) {
    grammar::TovrelParser p;
    const Node* root = p.parseGrammar("X = 1\n  Y = 2 +\n&  3\n");
    const Node* y = (*root->statements)[1];
    // Lines in nodes count from zero, while the messages of refused scripts count from one, so the
    // second line is 1 here.
    EXPECT_EQ(y->left->line, 1u);
    EXPECT_EQ(y->left->column, 4);  // after "  Y"
    const Node* three = (*y->right->args)[1];
    EXPECT_EQ(three->line, 2u);  // counted across the continuation
    EXPECT_EQ(three->column, 4);  // the continuation mark is not counted
    // Assignments set no name. Labels do, and the last one read stays, upper-cased: after "$here"
    // and "there" it is THERE.
    EXPECT_EQ(p.currentName, "");
    p.parseGrammar("$here\nthere\n");
    EXPECT_EQ(p.currentName, "THERE");
}

TEST(TovrelScript, AParserParsesSeveralTextsInTurn) {
    grammar::TovrelParser p;
    // Stops inside an open parenthesis, so the next call shows that a refused text leaves nothing
    // behind in the parser: no statement, level or position spoils the second tree.
    EXPECT_THROW(p.parseGrammar("X = (1"), grammar::grammar_exception);
    const Node* root = p.parseGrammar("Y = 2\n");
    EXPECT_EQ(tvltest::sexpr(root),
              "(SCRIPT statements=[(STATEMENT op=SET left=(IDENT Y) right=(INTEGER 2)) (ENDOFFILE)])");
    // The returned pointer is the parser's own root member, not a separate tree for the caller to
    // free.
    EXPECT_EQ(root, p.root);
}

}  // namespace
