// Tovrel expressions and terms: operator priorities and re-association, terms with their
// suffixes, literals, built-in calls and term keywords, each as the tree the parser builds.
#include <gtest/gtest.h>

#include <string>

#include "parser/grammar_exception.h"
#include "parser/tovrel_parser.h"
#include "support/parse_tree.h"

namespace {

using grammar::Node;

// An expression tree in short form: operators and wrappers as NAME(args), identifiers by name,
// numbers as written (decimals with "D:"), strings quoted, other nodes in full.
std::string shape(const Node* n) {
    // A null entry is an omitted argument, so "A(,2)" prints as INDEX(A,[_,2]) and keeps its
    // places.
    if (n == nullptr) return "_";
    // Calls shape() on each entry, so nested trees print in the same short form. A null list gives
    // "-" and an empty one gives nothing, which keeps the two apart.
    auto list = [](const grammar::NodeList* l) {
        std::string out;
        if (l == nullptr) return std::string("-");
        for (size_t i = 0; i < l->size(); ++i) out += (i == 0 ? "" : ",") + shape((*l)[i]);
        return out;
    };
    // Only the operator and args are printed; an OP that holds its operands in other fields shows
    // as NAME(-).
    if (n->tag == "OP") return n->op + "(" + list(n->args) + ")";
    if (n->tag == "IDENT") return n->value.text;
    if (n->tag == "INTEGER") return std::to_string(n->value.integer);
    // The text is printed and not a number, so ".5" stays ".5", and the prefix keeps a decimal
    // from matching an integer of the same digits.
    if (n->tag == "DECIMAL") return "D:" + n->value.text;
    // The content is not escaped: 'say "hi"' prints with its inner quotes bare.
    if (n->tag == "STRING") return "\"" + n->value.text + "\"";
    if (n->tag == "INDEX") return "INDEX(" + shape(n->object) + ",[" + list(n->args) + "])";
    if (n->tag == "PROP" || n->tag == "ATT") return n->tag + "(" + shape(n->object) + "," + n->nameText + ")";
    // From here down the full form is used, children included: the value in "KEY K = 1" prints as
    // (INTEGER 1) and not as 1.
    return tvltest::sexpr(n);
}

// The right side of "R = <text>".
struct Parsed {
    // Empty when the text was refused; then error holds the message.
    std::string tree;
    std::string error;
};

// Parses one assignment and prints its right side, in short form or, with full set, as the
// complete tree. The nodes belong to the local parser, so the strings are built before it goes out
// of scope.
Parsed right_side(const std::string& text, bool full = false) {
    grammar::TovrelParser p;
    try {
        // No line break is added, since one at the end would bring an ENDOFFILE node into the
        // statement list. The prefix shifts positions in messages by four.
        const Node* root = p.parseGrammar("R = " + text);
        // Statements need no separator between them, so text left over after the expression can
        // turn into a second statement; showing the whole script makes that visible in the failed
        // comparison.
        if (root->statements->size() != 1) return {"statements: " + tvltest::sexpr(root), ""};
        const Node* right = root->statements->front()->right;
        return {full ? tvltest::sexpr(right) : shape(right), ""};
    } catch (const grammar::grammar_exception& e) {
        return {"", e.what()};
    }
}

struct Case {
    const char* text;
    const char* expected;
};

TEST(TovrelExpressions, OperatorsTakeTheirPrioritiesAndAssociateToTheLeft) {
    // The direction of the leaning changes the result: with 9 - 3 - 2, SUB(SUB(X,Y),Z) gives 4
    // while SUB(X,SUB(Y,Z)) would give 8. In the same way POW(MUL(2,3),2) is 36 and not 18. RANGE
    // binds more loosely than "+", NOT binds tighter than "=", and in "1..5" the first dot must
    // not be read as part of a decimal. An open range such as "X.." has one argument.
    const Case cases[] = {
        {"A * B + C", "ADD(MUL(A,B),C)"},
        {"X + Y * Z", "ADD(X,MUL(Y,Z))"},
        {"(X + Y) * Z", "MUL(ADD(X,Y),Z)"},
        {"X - Y - Z", "SUB(SUB(X,Y),Z)"},
        {"A - B - C - D", "SUB(SUB(SUB(A,B),C),D)"},
        {"A + B * C - D", "SUB(ADD(A,MUL(B,C)),D)"},
        {"A * B + C * D", "ADD(MUL(A,B),MUL(C,D))"},
        {"A / B * C", "MUL(DIV(A,B),C)"},
        // MOD keeps the right-leaning shape; POW has the priority of AND.
        {"X % Y + Z", "MOD(X,ADD(Y,Z))"},
        {"X * Y % Z", "MUL(X,MOD(Y,Z))"},
        {"X * Y ^ Z", "POW(MUL(X,Y),Z)"},
        {"2 * 3 ^ 2", "POW(MUL(2,3),2)"},
        {"X ^^ Y", "POW(X,Y)"},
        // The minus goes outside a power, not outside a product.
        {"-X ^ 2", "USUB(POW(X,2))"},
        {"-X * 2", "MUL(USUB(X),2)"},
        {"-X ^ 2 + 1", "ADD(USUB(POW(X,2)),1)"},
        {"-X ^ (A + B)", "USUB(POW(X,ADD(A,B)))"},
        {"NOT X = Y", "EQ(NOT(X),Y)"},
        {"!X", "NOT(X)"},
        {"A AND B OR C", "OR(AND(A,B),C)"},
        {"a and b xor c", "XOR(AND(A,B),C)"},
        {"A & B | C", "OR(AND(A,B),C)"},
        {"A ? B", "XOR(A,B)"},
        {"A = B", "EQ(A,B)"},
        {"A <> B", "NE(A,B)"},
        {"A < = B", "LE(A,B)"},
        {"A <= B + 1", "LE(A,ADD(B,1))"},
        {"A + 1 >= B", "GE(ADD(A,1),B)"},
        // A second '+' or '-' is never part of the operator.
        {"A--B", "SUB(A,USUB(B))"},
        {"A + +B", "ADD(A,UADD(B))"},
        {"1 + .5", "ADD(1,D:.5)"},
        {"1..5", "RANGE(1,5)"},
        {"A + 1..B", "RANGE(ADD(A,1),B)"},
        {"F(X..)", "INDEX(F,[RANGE(X)])"},
        {"F(X.., 2)", "INDEX(F,[RANGE(X),2])"},
        {"((A))", "A"},
        // What follows a key condition is never re-associated with it.
        {"KEY K = 1 AND X OR Y", "AND((WHEREKEY keyName=K op=EQ keyValues=[(INTEGER 1)]),OR(X,Y))"},
        {"X AND KEY K = 1", "AND(X,(WHEREKEY keyName=K op=EQ keyValues=[(INTEGER 1)]))"},
    };
    for (const Case& c : cases) {
        const Parsed r = right_side(c.text);
        // A refused text leaves the tree empty, so the error is printed beside it to explain the
        // mismatch.
        EXPECT_EQ(r.tree, c.expected) << c.text << " " << r.error;
    }
}

TEST(TovrelExpressions, ParenthesesRaiseTheLevelOfTheNodesInside) {
    grammar::TovrelParser p;
    // Parentheses make no node of their own, as "((A))" printing as "A" shows; the level is what
    // records them. It counts the pairs around a node: 1 for the sum and X, 2 for Y, 0 for R.
    const Node* root = p.parseGrammar("R = (X + (Y))\n");
    const Node* add = root->statements->front()->right;
    EXPECT_EQ(add->level, 1);
    EXPECT_EQ((*add->args)[0]->level, 1);
    EXPECT_EQ((*add->args)[1]->level, 2);
    EXPECT_EQ(root->statements->front()->left->level, 0);
}

TEST(TovrelExpressions, TermsCarryTheirIndexesPropertiesAndAttributes) {
    // Each suffix wraps what stands before it, so "A.B(1).C" is a property of an index of a
    // property. A name starting with "$" after the dot makes an ATT instead of a PROP. Identifiers
    // are upper-cased (curr becomes CURR) but property names keep their case. A quote of the other
    // kind inside a string is plain text.
    const Case cases[] = {
        {"A.B(1).C", "PROP(INDEX(PROP(A,B),[1]),C)"},
        {"A(1)(2)", "INDEX(INDEX(A,[1]),[2])"},
        {"A(,2)", "INDEX(A,[_,2])"},
        {"A(1,,3)", "INDEX(A,[1,_,3])"},
        {"A()", "INDEX(A,[])"},
        {"A.b", "PROP(A,b)"},
        {"A.$Att", "ATT(A,$Att)"},
        {"A(1).$B", "ATT(INDEX(A,[1]),$B)"},
        {"curr + prev", "ADD(CURR,PREV)"},
        {"_x1", "_X1"},
        {"\"it's\"", "\"it's\""},
        {"'say \"hi\"'", "\"say \"hi\"\""},
        {"''", "\"\""},
    };
    for (const Case& c : cases) {
        const Parsed r = right_side(c.text);
        EXPECT_EQ(r.tree, c.expected) << c.text << " " << r.error;
    }
}

TEST(TovrelExpressions, LiteralsClassesCallsAndTermKeywords) {
    const Case cases[] = {
        {"2147483646", "(INTEGER 2147483646)"},
        {"2147483647", "(DECIMAL 2147483647)"},
        {"99999999999", "(DECIMAL 99999999999)"},
        {"007", "(INTEGER 7)"},
        {"1.5", "(DECIMAL 1.5)"},
        {"1e", "(DECIMAL 1e)"},
        {"1E+", "(DECIMAL 1E+)"},
        {"2.5e-3", "(DECIMAL 2.5e-3)"},
        {"[31/12/2024]", "(DATE date3:31,11,2024,0,0,0)"},
        {"[1/1/24]", "(DATE date3:1,0,24,0,0,0)"},
        {"TRUE", "(BOOLEAN true)"},
        {"false", "(BOOLEAN false)"},
        {"[F:ITM]REF", "(CLAS className=ITM abbreviation=F ident=(IDENT REF))"},
        {"[ITM]REF", "(CLAS className=ITM abbreviation=? ident=(IDENT REF))"},
        {"[L]X", "(CLAS abbreviation=L ident=(IDENT X))"},
        {"[]", "(CLAS ident=(IDENT))"},
        {"(=A + 1)", "(DYN exp=(OP op=ADD args=[(IDENT A) (INTEGER 1)]))"},
        {"SIN", "(FCALL name=SIN)"},
        {"SIN()", "(FCALL name=SIN args=[])"},
        {"PI()", "(INDEX object=(FCALL name=PI) args=[])"},
        {"LEFT$(A, 2)", "(FCALL name=LEFT$ args=[(IDENT A) (INTEGER 2)])"},
        {"append(A, B)", "(FCALL name=APPEND args=[(IDENT A) (IDENT B)])"},
        {"MOD(A, B)", "(FCALL name=MOD args=[(IDENT A) (IDENT B)])"},
        {"DIM(A,,B)", "(DIM args=[(IDENT A) _ (IDENT B)])"},
        {"NULL", "(NULL)"},
        {"DEFAULT", "(DEFAULT)"},
        {"EVALUE(X)", "(EVALUE name=EVALUE args=[(IDENT X)])"},
        {"SIGMA(I = 1, I <= 10, T(I))",
         "(SIGMA sigmaVariable=I name=SIGMA args=[(INTEGER 1) (OP op=LE args=[(IDENT I) (INTEGER 10)]) "
         "(INDEX object=(IDENT T) args=[(IDENT I)])])"},
        {"SIGMA([L]J = 2, 3, 4)",
         "(SIGMA sigmaVariable=J abbreviation=L name=SIGMA args=[(INTEGER 2) (INTEGER 3) (INTEGER 4)])"},
        {"SIGMA(1, 2, 3)", "(SIGMA name=SIGMA args=[(INTEGER 1) (INTEGER 2) (INTEGER 3)])"},
        {"KEY K1(2) = 1; B", "(WHEREKEY keyName=K1 op=EQ keyIndex=[(INTEGER 2)] keyValues=[(INTEGER 1) (IDENT B)])"},
        {"FMET METH(1)", "(FMET name=METH object=(THIS) args=[(INTEGER 1)])"},
        {"FMET OBJ.METH", "(FMET name=METH object=(IDENT OBJ) args=[])"},
        {"NEWINSTANCE \"CLS\"", "(NEWINSTANCE instanceForm=2 instance=(SYMBOL CLS))"},
        {"NEWINSTANCE CLS(1,) ALLOCGROUP G",
         "(NEWINSTANCE instanceForm=2 allocGroup=(IDENT G) instance=(SYMBOL CLS) args=[(INTEGER 1) (nullptr)])"},
        {"NEWSTC [S:CLS] WITH X()", "(NEWSTC clas=(CLAS className=CLS abbreviation=S) instance=(SYMBOL X) args=[(nullptr)])"},
        {"NEWINSTANCE WITH =N", "(NEWINSTANCE instance=(DYN exp=(IDENT N)))"},
        {"NEWINSTANCE = G, H", "(NEWINSTANCE instanceForm=1 allocGroup=(IDENT G) instance=(SYMBOL H))"},
        {"NEWINSTANCE = C(2)", "(NEWINSTANCE instanceForm=1 instance=(INDEX object=(SYMBOL C) args=[(INTEGER 2)]))"},
        {"FUNCIU \"F\" USING [S:C] WITH (1)",
         "(FUNCIU name=(STRING F) using=[(CLAS className=C abbreviation=S)] withList=[(INTEGER 1)])"},
        {"FUNCIU F", "(FUNCIU name=(STRING F) using=[])"},
    };
    for (const Case& c : cases) {
        // The full form is needed because tags and fields such as className or instanceForm are
        // what these rows check.
        const Parsed r = right_side(c.text, true);
        EXPECT_EQ(r.tree, c.expected) << c.text << " " << r.error;
    }
}

TEST(TovrelExpressions, RefusedExpressionsNameTheFault) {
    // The blank in "[ 31/12/2024]" keeps it from being read as a date, so the parser asks for a
    // name as in a class reference. An attribute ends a chain of suffixes, so the second dot in
    // "A.$B.C" is refused. A reserved word after a dot (A.FOR) and nothing after a dot (A.) give
    // different messages.
    const Case cases[] = {
        {"A.$B.C", "unexpected . character"},
        {"[ 31/12/2024]", "identifier or keyword missing"},
        {"[1/]", "month expected"},
        {"[1/2]", "/ missing"},
        {"[1/2/]", "year expected"},
        {"[1/2/3", "] missing"},
        {"[A", "] missing"},
        {"[A:]", "identifier or keyword missing"},
        {"NAME$", "invalid character in NAME$"},
        {"SIGMA(1, 2)", "bad number of arguments for sigma"},
        {"SIGMA", "bad number of arguments for sigma"},
        {"SIGMA(1 + 2 = 3, 2, 3)", "bad sigma syntax: identifier expected before = sign"},
        {"EVALUE()", "bad number of arguments for evalue"},
        {"KEY K 5", "operator missing"},
        {"(1", ") missing"},
        {"A(1", ") missing"},
        {"1 +", "missing expression"},
        {"WHERE", "missing expression"},
        {"-", "missing term"},
        {"A.FOR", "mandatory identifier missing"},
        {"A.", "identifier or keyword missing"},
        {"'abc", "unterminated string literal: 'abc"},
        {"FUNC", "identifier or keyword missing"},
        {"TYPE X", "invalid arg count for type function"},
    };
    for (const Case& c : cases) {
        const Parsed r = right_side(c.text);
        // Cuts the message before its position, so the rows need not count the "R = " prefix. A
        // text that is accepted has an empty error, fails here and shows its tree.
        EXPECT_EQ(r.error.substr(0, r.error.find(" pos ")), c.expected) << c.text << " gave " << r.tree;
    }
}

// An empty argument list is a list; no parentheses is no list.
TEST(TovrelExpressions, AnEmptyArgumentListDiffersFromNone) {
    grammar::TovrelParser p;
    const Node* empty = p.parseGrammar("R = SIN()")->statements->front()->right;
    ASSERT_NE(empty->args, nullptr);
    EXPECT_EQ(empty->argsSize(), 0u);
    const Node* none = p.parseGrammar("R = SIN")->statements->front()->right;
    EXPECT_EQ(none->args, nullptr);
    // argsSize() is 0 for a null list as well, so only the args pointer tells SIN from SIN().
    EXPECT_EQ(none->argsSize(), 0u);
}

}  // namespace
