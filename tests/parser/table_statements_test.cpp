// Table statements and their clauses: link items, keys with a position and values, the stop
// before ELSE, ELSEIF and ENDIF, columns, selections with their choice items, ORDER in its
// forms, locks, closing, flushing and SQL statements.
#include <gtest/gtest.h>

#include "parser/statement_cases.h"

using namespace tvltest;

namespace {

// Gives short statement texts to expect_cases, each paired with one string: the trees of its
// statements in source order, or "error: " with the message, position and line. A new case is a
// new row of a ParseCase table. In the trees a flag is a bare word, a field is name=value, a list
// stands in brackets, and a clause the text leaves out is mostly not printed, so a bare DELETE is
// just "(DELETE)".
TEST(TableStatements, LinksAndKeyedStatements) {
    // A semicolon adds a value to the same key and a comma starts the next link item, so "KEY1 =
    // A; B, [H]KEY2" is two items, the first with two values. In these rows a lone [F] gives an
    // abbreviation, while [G] and [H] give a class name with the abbreviation shown as "?". The
    // colon in the READ row ends the statement before X can be taken for its key.
    const ParseCase cases[] = {
        // A plain "=" sets the link flag, "~=" clears it.
        {"LINK [F] WITH [G]KEY1 = A; B, [H]KEY2 ~ = D",
         "(LINK clas=(CLAS abbreviation=F) items=[(LINKITEM linkFlag key=(KEY className=G abbreviation=? "
         "ident=(IDENT name=KEY1)) values=[(IDENT A) (IDENT B)]) (LINKITEM key=(KEY className=H abbreviation=? "
         "ident=(IDENT name=KEY2)) values=[(IDENT D)])])"},
        {"LINK [F] WITH K = 1 AS [G] WHERE X ORDER WITH KEY K = A + 1",
         "(LINK as=(CLAS className=G abbreviation=?) clas=(CLAS abbreviation=F) order=(ORDER keyName=K "
         "orderExp=(OP op=ADD args=[(IDENT A) (INTEGER 1)])) where=(WHERE exp=(IDENT X)) items=[(LINKITEM "
         "linkFlag key=(KEY ident=(IDENT name=K)) values=[(INTEGER 1)])])"},
        {"DELETE [F]KEY1", "(DELETE key=(KEY abbreviation=F ident=(IDENT name=KEY1)))"},
        {"DELETE [F] WHERE X > 1",
         "(DELETE key=(KEY abbreviation=F) where=(WHERE exp=(OP op=GT args=[(IDENT X) (INTEGER 1)])))"},
        {"DELETE [F]KEY1 = 1;2",
         "(DELETE op=EQ key=(KEY abbreviation=F ident=(IDENT name=KEY1)) values=[(INTEGER 1) (INTEGER 2)])"},
        {"DELETEBYKEY [F]K1 LAST", "(DELETEBYKEY op=LAST key=(KEY abbreviation=F ident=(IDENT name=K1)))"},
        {"REWRITE [F]KEY1 = 1;2",
         "(REWRITE op=EQ key=(KEY abbreviation=F ident=(IDENT name=KEY1)) values=[(INTEGER 1) (INTEGER 2)])"},
        // No key at all, or an empty class reference: no key node.
        {"REWRITEBYKEY =1", "(REWRITEBYKEY op=EQ values=[(INTEGER 1)])"},
        {"DELETE\n", "(DELETE)"},
        {"REWRITE []", "(REWRITE)"},
        {"DELETE [] = 1", "(DELETE op=EQ values=[(INTEGER 1)])"},
        {"READ : X = 1", "(READ) (STATEMENT op=SET left=(IDENT X) right=(INTEGER 1))"},
    };
    expect_cases(cases);
}

// DELETE and REWRITE stop before ELSE, ELSEIF and ENDIF, which start the next statement; the
// BYKEY forms do not.
TEST(TableStatements, StopBeforeTheWordsOfAnIf) {
    // CURR is taken as the position first, and only then does ENDIF end the REWRITE; with no
    // separator between them, that ENDIF has no afterSeparator. Branch numbers count on from the
    // IF: ENDIF is 1 when it follows directly and 2 after an ELSE. In the last row pos 28 is the
    // start of ENDIF, where the parser still looks for an expression after CURR.
    const ParseCase cases[] = {
        {"IF A : REWRITE [F] CURR ENDIF",
         "(IF block=IF next=^ENDIF cond=(IDENT A)) (REWRITE op=CURR afterSeparator key=(KEY abbreviation=F)) "
         "(ENDIF branchNumber=1)"},
        {"IF A : DELETE [F] ELSE : ENDIF",
         "(IF block=IF next=^ELSE cond=(IDENT A)) (DELETE afterSeparator key=(KEY abbreviation=F)) (ELSE "
         "block=IF branchNumber=1 next=^ENDIF) (ENDIF branchNumber=2 afterSeparator)"},
        // ELSEIF is no keyword of its own: it stops the statement and is then read as a label.
        {"IF A : REWRITE [F] ELSEIF", "error: unterminated block: IF opened at line 1 pos 25 near line 1:"},
        {"IF A : DELETEBYKEY [F] CURR ENDIF", "error: missing expression pos 28 near line 1:"},
    };
    expect_cases(cases);
}

TEST(TableStatements, ColumnsAndSelections) {
    // A column may have a name, a name with a value (B=1), or only a value (=X, which leaves ident
    // out). A second USING is ambiguous until its end: D starts a new item, but F, followed by
    // TITLED, becomes the usingExp of item A. A USING with nothing after it still adds an empty
    // CHOOSEITEM. TITLED is placed by what it follows, so T titles the selection and U fills
    // startingTitled.
    const ParseCase cases[] = {
        {"COLUMNS [F] WITH MASK (A, B=1) EXTENDED",
         "(COLUMNS withMask extended clas=(CLAS abbreviation=F) columns=[(COLUMN ident=(IDENT A)) (COLUMN "
         "exp=(INTEGER 1) ident=(IDENT B))])"},
        {"COLUMNS [F] ([G]C(1), =X, D)",
         "(COLUMNS clas=(CLAS abbreviation=F) columns=[(COLUMN className=G abbreviation=? ident=(IDENT C) "
         "columnArgs=[(INTEGER 1)]) (COLUMN exp=(IDENT X)) (COLUMN ident=(IDENT D))])"},
        {"COLUMNS [F]", "(COLUMNS clas=(CLAS abbreviation=F))"},
        {"FILTER", "(FILTER)"},
        // The USING groups are one list.
        {"CHOOSE [F] USING A, B USING D",
         "(CHOOSE clas=(CLAS abbreviation=F) using=[(CHOOSEITEM exp=(IDENT A)) (CHOOSEITEM exp=(IDENT B)) "
         "(CHOOSEITEM exp=(IDENT D))])"},
        {"CHOOSE [F] USING A USING", "(CHOOSE clas=(CLAS abbreviation=F) using=[(CHOOSEITEM exp=(IDENT A)) (CHOOSEITEM)])"},
        // An item's own USING is the one its TITLED follows.
        {"CHOOSE [F] USING A USING F TITLED \"t\", B TITLED \"u\"",
         "(CHOOSE clas=(CLAS abbreviation=F) using=[(CHOOSEITEM usingExp=(IDENT F) exp=(IDENT A) titled=(STRING "
         "t)) (CHOOSEITEM exp=(IDENT B) titled=(STRING u))])"},
        {"CHOOSE [F] USING A SIZED (10, 20) TITLED T STARTING AT S TITLED U NOHINT",
         "(CHOOSE clas=(CLAS abbreviation=F) hint=(HINT) starting=(IDENT S) titled=(IDENT T) startingTitled=(IDENT "
         "U) sized=[(INTEGER 10) (INTEGER 20)] using=[(CHOOSEITEM exp=(IDENT A))])"},
    };
    expect_cases(cases);
}

TEST(TableStatements, OrderClauses) {
    // DESC is -1 and ASC is 1, and a missing direction is not printed. After KEY the first
    // direction word belongs to the key and the second to the whole order: "K(1) DESC ASC" gives
    // keyDirection=-1 and direction=1. With a value list each item takes one word, so in "B ASC
    // DESC" the spare DESC becomes direction=-1.
    const ParseCase cases[] = {
        {"FILTER [F] WHERE A ORDER BY KEY K(1) DESC ASC",
         "(FILTER clas=(CLAS abbreviation=F) order=(ORDER keyName=K keyDirection=-1 direction=1 "
         "keyIndex=[(INTEGER 1)]) where=(WHERE exp=(IDENT A)))"},
        {"FILTER [F] ORDER BY A DESC; B",
         "(FILTER clas=(CLAS abbreviation=F) order=(ORDER orderItems=[(ORDERITEM keyDirection=-1 exp=(IDENT A)) "
         "(ORDERITEM exp=(IDENT B))]))"},
        {"FILTER [F] ORDER BY KEY K = A ASC; B ASC DESC",
         "(FILTER clas=(CLAS abbreviation=F) order=(ORDER keyName=K direction=-1 orderItems=[(ORDERITEM "
         "keyDirection=1 exp=(IDENT A)) (ORDERITEM keyDirection=1 exp=(IDENT B))]))"},
        {"FILTER [F] ORDER BY KEY K", "(FILTER clas=(CLAS abbreviation=F) order=(ORDER keyName=K))"},
        {"FILTER [F] ORDER WITH A", "(FILTER clas=(CLAS abbreviation=F) order=(ORDER orderExp=(IDENT A)))"},
    };
    expect_cases(cases);
}

TEST(TableStatements, UpdatesLocksClosingAndSql) {
    // Names after CLOSE are upper-cased, and LOCAL or GLOBAL before the name is its scope, in
    // either case of letters. What follows the name is a list of expressions parted by commas or
    // semicolons, hence the integers under classes. EXECSQL makes its from and using lists even
    // when the clauses are absent, so they print as [] and not as missing fields.
    const ParseCase cases[] = {
        {"UPDATE WHERE A WITH B = 1",
         "(UPDATE where=(WHERE exp=(IDENT A)) assignments=[(ASSIGNUPDATE op=EQ left=(IDENT B) right=(INTEGER 1))])"},
        {"LOCK [F], [G] WITH LOCKWAIT = 3",
         "(LOCK with=(INTEGER 3) classes=[(CLAS abbreviation=F) (CLAS className=G abbreviation=?)])"},
        {"UNLOCK X", "(UNLOCK symbols=[(SYMBOL exp=(IDENT X))])"},
        {"FLUSH", "(FLUSH)"},
        {"FLUSH [F]", "(FLUSH clas=(CLAS abbreviation=F))"},
        {"WRITE [F]", "(WRITE clas=(CLAS abbreviation=F))"},
        {"WRITEB [F]", "(WRITEB clas=(CLAS abbreviation=F))"},
        {"CLOSE LOCAL abc", "(CLOSE scope=LOCAL object=(TARGET name=ABC))"},
        {"CLOSE abc 1, 2", "(CLOSE object=(TARGET name=ABC) classes=[(INTEGER 1) (INTEGER 2)])"},
        {"CLOSE global F", "(CLOSE scope=GLOBAL object=(TARGET name=F))"},
        {"LOGICCLOSE f X; Y", "(LOGICCLOSE object=(TARGET name=F) classes=[(IDENT X) (IDENT Y)])"},
        {"COMMIT : ROLLBACK", "(COMMIT) (ROLLBACK afterSeparator)"},
        {"ANASQL FROM A SQL B USING C", "(ANASQL sql=(IDENT B) from=[(IDENT A)] using=[(IDENT C)])"},
        {"EXECSQL", "(EXECSQL from=[] using=[])"},
        {"EXECSQL USING T(1)", "(EXECSQL from=[] using=[(INDEX object=(IDENT T) args=[(INTEGER 1)])])"},
    };
    expect_cases(cases);
}

TEST(TableStatements, RefusedTexts) {
    // The position is an offset from zero that tells how far the parser had read. A word refused
    // as a position has already been read, so FOO in "REWRITE [F]KEY1 FOO" is reported at 19, just
    // past it; a missing WITH is reported at 8, before the K found in its place. "?" is the XOR
    // operator, which is why the message names XOR.
    const ParseCase cases[] = {
        {"REWRITE [F]KEY1 FOO", "error: bad position keyword: FOO pos 19 near line 1:"},
        {"REWRITE [F] + 1", "error: bad position operator: ADD pos 13 near line 1:"},
        {"DELETE [F]K1 ?", "error: bad position operator: XOR pos 14 near line 1:"},
        {"DELETE [F] WHERE", "error: missing expression pos 16 near line 1:"},
        {"LINK [F] K = 1", "error: WITH missing pos 8 near line 1:"},
        {"LINK WITH K = 1", "error: [class] expected pos 5 near line 1:"},
        {"LINK [F] WITH [G]K 1", "error: = missing pos 19 near line 1:"},
        {"LINK [F] WITH [G]K = ", "error: missing expression pos 21 near line 1:"},
        {"LINK [F] WITH [G]K = 1 AS G", "error: [class] expected pos 26 near line 1:"},
        {"COLUMNS", "error: [class] expected pos 7 near line 1:"},
        {"COLUMNS [F] WITH (A)", "error: MASK missing pos 16 near line 1:"},
        {"COLUMNS [F] (A", "error: ) missing pos 14 near line 1:"},
        {"CHOOSE [F] STARTING X", "error: AT missing pos 19 near line 1:"},
        {"CHOOSE [F] USING A TITLED", "error: missing expression pos 25 near line 1:"},
        {"FILTER [F] ORDER A", "error: 'BY' or 'WITH' expected pos 16 near line 1:"},
        {"FILTER [F] ORDER WITH KEY = 1", "error: identifier or keyword missing pos 26 near line 1:"},
        {"FILTER [F] ORDER WITH KEY K 1", "error: = missing pos 28 near line 1:"},
        {"CLOSE", "error: identifier or keyword missing pos 5 near line 1:"},
        {"CLOSE LOCAL", "error: identifier or keyword missing pos 11 near line 1:"},
        {"ANASQL FROM", "error: missing expression pos 11 near line 1:"},
    };
    expect_cases(cases);
}

}  // namespace
