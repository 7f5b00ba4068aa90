// Declarations: typed variables with or without a scope word, instance variables, parameters
// with their dimension lists, FILE with each kind of table item, and DEFAULT.
#include <gtest/gtest.h>

#include "parser/statement_cases.h"

using namespace tvltest;

namespace {

// A declaration with no scope word gets mode=DEFAULT, and a type word can be stored under another
// name: LIBELLE becomes TINYINT. Lists after a name are told apart by order, the first going to
// lens and the second to ranges, while a bracketed class before the name goes to clas.
TEST(Declarations, Variables) {
    // C(20)(5) is two lists, lens 20 and ranges 5, but D(10,2) is one list of two. D() keeps an
    // empty lens, distinct from the absent one of LIBELLE X, and A(1,,3) keeps a hole, printed as
    // _, so that 3 stays third. After USING, a bare name gives a SYMBOL, an = gives a DYN, and a
    // line end gives an empty list.
    const ParseCase cases[] = {
        {"LIBELLE X", "(VARIABLE_DECL mode=DEFAULT type=TINYINT items=[(ITEM name=X)])"},
        {"LOCAL DECIMAL D(10,2)",
         "(VARIABLE_DECL mode=LOCAL type=DECIMAL items=[(ITEM name=D lens=[(INTEGER 10) (INTEGER 2)])])"},
        {"CHAR C(20)(5), [L]N",
         "(VARIABLE_DECL mode=DEFAULT type=CHAR items=[(ITEM name=C lens=[(INTEGER 20)] ranges=[(INTEGER 5)]) "
         "(ITEM name=N clas=(CLAS abbreviation=L))])"},
        {"GLOBAL INTEGER I, J(10), [L]K(2)(5)",
         "(VARIABLE_DECL mode=GLOBAL type=INTEGER items=[(ITEM name=I) (ITEM name=J lens=[(INTEGER 10)]) (ITEM "
         "name=K clas=(CLAS abbreviation=L) lens=[(INTEGER 2)] ranges=[(INTEGER 5)])])"},
        {"EXTERN DATE D()", "(VARIABLE_DECL mode=EXTERN type=DATE items=[(ITEM name=D lens=[])])"},
        {"INTEGER A(1,,3)",
         "(VARIABLE_DECL mode=DEFAULT type=INTEGER items=[(ITEM name=A lens=[(INTEGER 1) _ (INTEGER 3)])])"},
        {"INSTANCE O USING CLS",
         "(VARIABLE_DECL mode=DEFAULT type=INSTANCE items=[(ITEM name=O)] using=[(SYMBOL CLS)])"},
        {"INSTANCE O, P USING =\"C\" + X",
         "(VARIABLE_DECL mode=DEFAULT type=INSTANCE items=[(ITEM name=O) (ITEM name=P)] using=[(DYN exp=(OP "
         "op=ADD args=[(STRING C) (IDENT X)]))])"},
        {"INSTANCE O USING\n", "(VARIABLE_DECL mode=DEFAULT type=INSTANCE items=[(ITEM name=O)] using=[])"},
        {"LOCAL INSTANCE O USING C",
         "(VARIABLE_DECL mode=LOCAL type=INSTANCE items=[(ITEM name=O)] using=[(SYMBOL C)])"},
    };
    expect_cases(cases);
}

// VARIABLE, VALUE and CONST turn the items into PARAM nodes, whose sized and using lists are
// present even when nothing was written for them.
TEST(Declarations, Parameters) {
    // An omitted dimension still holds its place as a null entry: R(5,)(,5) gives lens 5 and null,
    // then ranges null and 5. SIZED and USING belong to the parameter they follow, so T, after the
    // comma, has neither.
    const ParseCase cases[] = {
        {"VARIABLE CHAR P(,)",
         "(VARIABLE_DECL mode=VARIABLE type=CHAR items=[(PARAM name=P lens=[(nullptr) (nullptr)] sized=[] "
         "using=[])])"},
        {"VALUE INTEGER Q", "(VARIABLE_DECL mode=VALUE type=INTEGER items=[(PARAM name=Q sized=[] using=[])])"},
        {"CONST libelle R(5,)(,5) USING S SIZED 10, T",
         "(VARIABLE_DECL mode=CONST type=TINYINT items=[(PARAM name=R lens=[(INTEGER 5) (nullptr)] "
         "ranges=[(nullptr) (INTEGER 5)] sized=[(INTEGER 10)] using=[(SYMBOL S)]) (PARAM name=T sized=[] "
         "using=[])])"},
        // The type word of a parameter is not checked.
        {"VALUE FOO P", "(VARIABLE_DECL mode=VALUE type=FOO items=[(PARAM name=P sized=[] using=[])])"},
    };
    expect_cases(cases);
}

// A table item may be a class, a plain, quoted or computed name, or a variable list filled FROM
// VARIABLE or FROM SYSTEM. DEFAULT takes either a list of bracketed classes or a scope word, and
// only MASK and FILE are shown with an operand.
TEST(Declarations, FilesAndDefaults) {
    // Commas separate table items and semicolons separate ORDER BY keys, so "A DESC; B" stays
    // inside one FILE. In the FROM VARIABLE rows, the commas before AS separate variables (T1,
    // T2), while the one after AS [H] starts the next table. A WHERE written after that AS hangs
    // on the VARIABLE node, not on the FILE.
    const ParseCase cases[] = {
        {"FILE [F:ABC], \"T\" WHERE X > 1 ORDER BY A DESC; B",
         "(FILES files=[(FILE clas=(CLAS className=ABC abbreviation=F)) (FILE order=(ORDER "
         "orderItems=[(ORDERITEM keyDirection=-1 exp=(IDENT A)) (ORDERITEM exp=(IDENT B))]) name=(DYN "
         "exp=(STRING T)) where=(WHERE exp=(OP op=GT args=[(IDENT X) (INTEGER 1)])))])"},
        {"FILE [F]", "(FILES files=[(FILE clas=(CLAS abbreviation=F))])"},
        // The class reference may follow a computed name or a plain one.
        {"FILE =N + 1 [F] WHERE A",
         "(FILES files=[(FILE clas=(CLAS abbreviation=F) exp=(DYN exp=(OP op=ADD args=[(IDENT N) (INTEGER 1)])) "
         "where=(WHERE exp=(IDENT A)))])"},
        {"FILE TAB [G]", "(FILES files=[(FILE clas=(CLAS className=G abbreviation=?) name=(STRING TAB))])"},
        {"LOCAL FILE [F]", "(FILES mode=LOCAL files=[(FILE clas=(CLAS abbreviation=F))])"},
        {"FILE [G](A, CHAR B(3)) FROM VARIABLE T1, T2 AS [H] WHERE Z",
         "(FILES files=[(FILE clas=(CLAS className=G abbreviation=?) variable=(VARIABLE as=(CLAS className=H "
         "abbreviation=? ident=(IDENT)) where=(WHERE exp=(IDENT Z)) variables=[(IDENT T1) (IDENT T2)]) "
         "variables=[(VAR name=A) (VAR name=B type=CHAR lens=[(INTEGER 3)])])])"},
        {"FILE (A) FROM SYSTEM \"ls\" AS [S]",
         "(FILES files=[(FILE system=(SYSTEM as=(CLAS abbreviation=S ident=(IDENT)) exp=(STRING ls)) "
         "variables=[(VAR name=A)])])"},
        {"FILE [F] (A) FROM VARIABLE V AS [H], [G]",
         "(FILES files=[(FILE clas=(CLAS abbreviation=F) variable=(VARIABLE as=(CLAS className=H abbreviation=? "
         "ident=(IDENT)) variables=[(IDENT V)]) variables=[(VAR name=A)]) (FILE clas=(CLAS className=G "
         "abbreviation=?))])"},
        {"DEFAULT [F], [G]", "(DEFAULT classes=[(CLAS abbreviation=F) (CLAS className=G abbreviation=?)])"},
        {"DEFAULT MASK M", "(DEFAULT scope=MASK mask=(IDENT M))"},
        {"DEFAULT FILE X", "(DEFAULT scope=FILE files=[(IDENT X)])"},
        {"DEFAULT other", "(DEFAULT scope=OTHER)"},
    };
    expect_cases(cases);
}

// The position is part of the expected text and is not always the start of the bad word. A refused
// type is reported after the word: FOO in "LOCAL FOO X" spans 6 to 9, hence pos 9. A wrong DEFAULT
// item is reported at its start, pos 13.
TEST(Declarations, RefusedTexts) {
    // INSTANCE must be followed by USING, although the list after USING may be empty, as the
    // Variables test shows. FOO is refused here after LOCAL but accepted after VALUE in the
    // Parameters test.
    const ParseCase cases[] = {
        {"LOCAL STRUCT S", "error: invalid type STRUCT pos 12 near line 1:"},
        {"LOCAL FOO X", "error: invalid type FOO pos 9 near line 1:"},
        {"LOCAL", "error: identifier or keyword missing pos 5 near line 1:"},
        {"INSTANCE O", "error: using missing pos 10 near line 1:"},
        {"INSTANCE O : X = 1", "error: using missing pos 11 near line 1:"},
        {"INTEGER", "error: identifier or keyword missing pos 7 near line 1:"},
        {"INTEGER X(1", "error: ) missing pos 11 near line 1:"},
        {"CHAR [L", "error: ] missing pos 7 near line 1:"},
        {"VALUE", "error: identifier or keyword missing pos 5 near line 1:"},
        {"VALUE INTEGER P(1", "error: ) missing pos 17 near line 1:"},
        {"FILE (A) FROM X", "error: expected 'variable' or 'system' pos 13 near line 1:"},
        {"FILE (A) X", "error: FROM missing pos 8 near line 1:"},
        {"FILE (A", "error: ) missing pos 7 near line 1:"},
        {"FILE (A) FROM VARIABLE V X", "error: AS missing pos 25 near line 1:"},
        {"DEFAULT [F], X", "error: [class] expected pos 13 near line 1:"},
        {"DEFAULT", "error: identifier or keyword missing pos 7 near line 1:"},
        {"DEFAULT MASK", "error: missing expression pos 12 near line 1:"},
    };
    expect_cases(cases);
}

// An instance declaration that failed leaves no USING demand on the declarations after it.
TEST(Declarations, InstanceModeEndsWithItsDeclaration) {
    // One parser reads all three texts, because the flag lives in the parser: a fresh parser for
    // each text could not show a leftover.
    grammar::TovrelParser parser;
    EXPECT_EQ(statements_of(parser, "INSTANCE O"), "error: using missing pos 10 near line 1:");
    // The refusal leaves the declaration half read, so this checks that the flag is cleared on the
    // error path too.
    EXPECT_FALSE(parser.instanceFlag);
    EXPECT_EQ(statements_of(parser, "INTEGER X"), "(VARIABLE_DECL mode=DEFAULT type=INTEGER items=[(ITEM name=X)])");
    // The flag must also end after a declaration that succeeds, within the same text: Y follows
    // the separator and is accepted with no using list.
    EXPECT_EQ(statements_of(parser, "INSTANCE O USING C : INTEGER Y"),
              "(VARIABLE_DECL mode=DEFAULT type=INSTANCE items=[(ITEM name=O)] using=[(SYMBOL C)]) (VARIABLE_DECL "
              "mode=DEFAULT type=INTEGER afterSeparator items=[(ITEM name=Y)])");
}

}  // namespace
