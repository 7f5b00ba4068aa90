// FOR in its SQL and table forms, READ, READLOCK and LOOK with their HINT and WITH clauses,
// SYSTEM, the statements that take a dynamic name, a result or a class identifier, CALLMET,
// and the items of UPDATE, LOCK and TRBEGIN.
#include <gtest/gtest.h>

#include "parser/statement_cases.h"

using namespace tvltest;

namespace {

// What follows FOR decides the form: a parenthesised list of typed columns builds an SQL node, a
// bracketed class builds a KEY. The rows close each loop with NEXT because the two nodes point at
// each other, printed as next=^NEXT and begin=^FOR.
TEST(ForAndRead, SqlAndTableLoops) {
    // FROM has two meanings. In the SQL form it lists expressions kept in the SQL node; in the
    // table form it starts the key bounds, so "FROM 1; 2 TO 3" gives from 1 and 2, and to 3. A
    // HINT prints noHint=false, while NOHINT prints a bare HINT node, since noHint is true in a
    // new node. In "[F] HINT KEY K2" no key name is written, and HINT must not be taken for one.
    const ParseCase cases[] = {
        {"FOR (INTEGER N, LIBELLE L) FROM A SQL \"select\" AS [S] : NEXT",
         "(FOR block=LOOP next=^NEXT sql=(SQL as=(CLAS abbreviation=S) sql=(STRING select) from=[(IDENT A)] "
         "variables=[(SQLDECL mode=DEFAULT name=N type=INTEGER) (SQLDECL mode=DEFAULT name=L type=TINYINT)])) "
         "(NEXT afterSeparator begin=^FOR)"},
        {"FOR (CHAR C(10)(3), FLOAT X(10)) : NEXT",
         "(FOR block=LOOP next=^NEXT sql=(SQL from=[] variables=[(SQLDECL mode=DEFAULT name=C type=CHAR "
         "lens=[(INTEGER 10)] ranges=[(INTEGER 3)]) (SQLDECL mode=DEFAULT name=X type=DECIMAL lens=[(INTEGER "
         "10)])])) (NEXT afterSeparator begin=^FOR)"},
        {"FOR [F]K1 : NEXT",
         "(FOR block=LOOP next=^NEXT key=(KEY abbreviation=F ident=(IDENT name=K1)) from=[] to=[]) (NEXT "
         "afterSeparator begin=^FOR)"},
        {"FOR [F]K1 MAXROWS 10 FROM 1; 2 TO 3 WHERE A > 1 : NEXT",
         "(FOR block=LOOP next=^NEXT key=(KEY abbreviation=F ident=(IDENT name=K1)) maxRows=(INTEGER 10) "
         "where=(WHERE exp=(OP op=GT args=[(IDENT A) (INTEGER 1)])) from=[(INTEGER 1) (INTEGER 2)] "
         "to=[(INTEGER 3)]) (NEXT afterSeparator begin=^FOR)"},
        {"FOR [F] HINT KEY K2 WITH LOCK : NEXT",
         "(FOR block=LOOP next=^NEXT hint=(HINT noHint=false key=(KEY ident=(IDENT name=K2))) key=(KEY "
         "abbreviation=F) with=(WITH lockFlag) from=[] to=[]) (NEXT afterSeparator begin=^FOR)"},
        {"FOR [F]K NOHINT : NEXT",
         "(FOR block=LOOP next=^NEXT hint=(HINT) key=(KEY abbreviation=F ident=(IDENT name=K)) from=[] to=[]) "
         "(NEXT afterSeparator begin=^FOR)"},
        {"FOR [F]K HINT KEY \"K2\" : NEXT",
         "(FOR block=LOOP next=^NEXT hint=(HINT noHint=false key=(STRING K2)) key=(KEY abbreviation=F "
         "ident=(IDENT name=K)) from=[] to=[]) (NEXT afterSeparator begin=^FOR)"},
        {"FOR [F]K HINT KEY =N : NEXT",
         "(FOR block=LOOP next=^NEXT hint=(HINT noHint=false key=(DYN exp=(IDENT N))) key=(KEY abbreviation=F "
         "ident=(IDENT name=K)) from=[] to=[]) (NEXT afterSeparator begin=^FOR)"},
    };
    expect_cases(cases);
}

// The WITH words of a table loop, written before or after the bounds and WHERE.
TEST(ForAndRead, TableLoopWithWords) {
    // Here the expected text is only a fragment of the tree, so these rows cannot share the
    // whole-tree check of the other tests. The closing parenthesis in each fragment matters:
    // without it, "with=(WITH lockFlag" would also match a clause that sets stabilityFlag as well.
    // After WITH, NOHINT sets the same flag as STABILITY, unlike the bare NOHINT of a loop, which
    // builds a HINT node.
    const ParseCase cases[] = {
        {"FOR [F]K WITH LOCK STABILITY : NEXT", "with=(WITH lockFlag stabilityFlag)"},
        {"FOR [F]K WITH LOCK : NEXT", "with=(WITH lockFlag)"},
        {"FOR [F]K WITH NOHINT : NEXT", "with=(WITH stabilityFlag)"},
        {"FOR [F]K WITH STABILITY WHERE X : NEXT", "with=(WITH stabilityFlag)"},
        {"FOR [F]K WITH NOHINTWS : NEXT", "with=(WITH noHintWsFlag)"},
        {"FOR [F]K WHERE X WITH lock : NEXT", "with=(WITH lockFlag)"},
    };
    for (const ParseCase& c : cases) {
        const std::string tree = statements_of(c.text);
        // A failed search would report only a position, so the message adds the source text and
        // the whole tree.
        EXPECT_NE(tree.find(c.expected), std::string::npos) << c.text << "\n" << tree;
    }
}

// The position after the key may be absent, a word such as FIRST or NEXT, or a comparison with
// values separated by semicolons. STABILITY and LOCKWAIT are stored on the read node itself,
// whereas a loop keeps its WITH words in a separate WITH node.
TEST(ForAndRead, Reads) {
    // The line end closes the statement: in the second row X begins an assignment and is not tried
    // as a position word, as FOO is on the same line in RefusedTexts. In "[F] NEXT" the word is
    // the position, and the key has no name.
    const ParseCase cases[] = {
        {"READ [F]K1", "(READ key=(KEY abbreviation=F ident=(IDENT name=K1)))"},
        {"READ [F]K1\nX = 1",
         "(READ key=(KEY abbreviation=F ident=(IDENT name=K1))) (STATEMENT op=SET left=(IDENT X) "
         "right=(INTEGER 1))"},
        {"READ [F]K1 FIRST", "(READ op=FIRST key=(KEY abbreviation=F ident=(IDENT name=K1)))"},
        {"READ [F] NEXT", "(READ op=NEXT key=(KEY abbreviation=F))"},
        {"READ [F]K1 = 1; 2 WITH HINT KEY K2",
         "(READ op=EQ hint=(HINT noHint=false key=(KEY ident=(IDENT name=K2))) key=(KEY abbreviation=F "
         "ident=(IDENT name=K1)) values=[(INTEGER 1) (INTEGER 2)])"},
        {"READ [F]K1 >= 1 WITH STABILITY",
         "(READ op=GE stabilityFlag key=(KEY abbreviation=F ident=(IDENT name=K1)) values=[(INTEGER 1)])"},
        {"LOOK [F]K1 = 1 NOHINT",
         "(LOOK op=EQ hint=(HINT) key=(KEY abbreviation=F ident=(IDENT name=K1)) values=[(INTEGER 1)])"},
        {"READLOCK [F]K1 = A WITH LOCKWAIT = 5",
         "(READLOCK op=EQ key=(KEY abbreviation=F ident=(IDENT name=K1)) lockWait=(INTEGER 5) "
         "values=[(IDENT A)])"},
    };
    expect_cases(cases);
}

// Before the command may come a result and an =, up to two "!" counted in systemFlag, and a text
// closed by @. For R = !!h@"ls" that gives the field R, flag 2, the text h and the command "ls".
// With nothing before the @, no systemText is stored.
TEST(ForAndRead, System) {
    // The columns follow AS and its WHERE and ORDER BY, after a comma. A column may lack a type,
    // as D does, and the closing FROM may stand with no source after it.
    const ParseCase cases[] = {
        {"SYSTEM \"ls\"", "(SYSTEM exp=(STRING ls))"},
        {"SYSTEM R = !!h@\"ls\"", "(SYSTEM systemText=h systemFlag=2 exp=(STRING ls) ident=(FIELD R))"},
        // A third "!" belongs to the command.
        {"SYSTEM !!!X", "(SYSTEM systemFlag=2 exp=(OP op=NOT args=[(IDENT X)]))"},
        {"SYSTEM @\"cmd\"", "(SYSTEM exp=(STRING cmd))"},
        {"SYSTEM \"ls\" AS [T] WHERE A ORDER BY B, (CHAR N(10), D) FROM VARIABLE V AS [U]",
         "(SYSTEM as=(CLAS className=T abbreviation=? ident=(IDENT)) exp=(STRING ls) variable=(VARIABLE "
         "as=(CLAS className=U abbreviation=? ident=(IDENT)) variables=[(IDENT V)]) order=(ORDER "
         "orderItems=[(ORDERITEM exp=(IDENT B))]) where=(WHERE exp=(IDENT A)) systemArgs=[(VAR2 name=N "
         "type=CHAR lens=[(INTEGER 10)]) (VAR2 name=D)])"},
        // Without parentheses the list is accepted as well.
        {"SYSTEM \"ls\" AS [T], CHAR N(10), D FROM",
         "(SYSTEM as=(CLAS className=T abbreviation=? ident=(IDENT)) exp=(STRING ls) systemArgs=[(VAR2 name=N "
         "type=CHAR lens=[(INTEGER 10)]) (VAR2 name=D)])"},
    };
    expect_cases(cases);
}

// For the dynamic names, quotes give a STRING, an = a DYN and a bare name a SYMBOL that keeps its
// case, as abc does. RUN may have no name at all. The result statements read a term, then an
// optional = with an expression, then WITH values separated by semicolons.
TEST(ForAndRead, NamesResultsAndClassIdentifiers) {
    // CALLMET splits its term at the last name: OBJ.METH calls METH on OBJ, and METH(1) alone gets
    // THIS as its object. Its args list is present even when no parentheses were written.
    const ParseCase cases[] = {
        {"RUN\n", "(RUN)"},
        {"RUN : X = 1", "(RUN) (STATEMENT op=SET left=(IDENT X) right=(INTEGER 1))"},
        {"EDI \"scr\"", "(EDI object=(STRING scr))"},
        {"MEN =M + 1", "(MEN object=(DYN exp=(OP op=ADD args=[(IDENT M) (INTEGER 1)])))"},
        {"PMT abc", "(PMT object=(SYMBOL abc))"},
        {"ASKUI R", "(ASKUI ret=(IDENT R) withList=[])"},
        {"CALLUI R = \"x\" WITH 1; 2", "(CALLUI exp=(STRING x) ret=(IDENT R) withList=[(INTEGER 1) (INTEGER 2)])"},
        {"REPORT R(1) = 2", "(REPORT exp=(INTEGER 2) ret=(INDEX object=(IDENT R) args=[(INTEGER 1)]) withList=[])"},
        {"CHGFMT [F] FLD(1) WITH 2",
         "(CHGFMT clas=(CLAS abbreviation=F) exp=(INTEGER 2) ident=(INDEX object=(IDENT FLD) args=[(INTEGER 1)]))"},
        {"INSLI [F] WITH\n", "(INSLI clas=(CLAS abbreviation=F))"},
        // A term takes a second index group only without a property; after one, the group is
        // the key arguments.
        {"SAIZO LIST(2) (3) X",
         "(SAIZO exp=(IDENT X) ident=(INDEX object=(INDEX object=(IDENT LIST) args=[(INTEGER 2)]) args=[(INTEGER "
         "3)]))"},
        {"SAIZO A.B(2) (3) X",
         "(SAIZO exp=(IDENT X) ident=(INDEX object=(PROP name=B object=(IDENT A)) args=[(INTEGER 2)]) "
         "keyArgs=[(INTEGER 3)])"},
        {"CALLMET METH(1)", "(CALLMET name=METH object=(THIS) args=[(INTEGER 1)])"},
        {"CALLMET OBJ.METH", "(CALLMET name=METH object=(IDENT OBJ) args=[])"},
    };
    expect_cases(cases);
}

// The assignments of UPDATE keep their operator, and the right side is a full expression: B += C *
// 2 holds the product under PLUSEQ. TRBEGIN may mix names, computed names and classes in one list,
// and "=X [F]" puts the expression and the class in a single item.
TEST(ForAndRead, ItemsOfUpdateLockAndTransactions) {
    // P@Q after FROM is split at the @ into sourcePrefix P and source Q, both stored as texts,
    // although a bare source without the @ is a SYMBOL.
    const ParseCase cases[] = {
        {"UPDATE [F] WITH A = 1, B += C * 2, [F]D -= 1",
         "(UPDATE clas=(CLAS abbreviation=F) assignments=[(ASSIGNUPDATE op=EQ left=(IDENT A) right=(INTEGER 1)) "
         "(ASSIGNUPDATE op=PLUSEQ left=(IDENT B) right=(OP op=MUL args=[(IDENT C) (INTEGER 2)])) (ASSIGNUPDATE "
         "op=MINUSEQ left=(CLAS abbreviation=F ident=(IDENT D)) right=(INTEGER 1))])"},
        {"LOCK X, =Y FROM \"lib\", Z FROM =N, W FROM P@Q",
         "(LOCK symbols=[(SYMBOL exp=(IDENT X)) (SYMBOL source=(STRING lib) exp=(DYN exp=(IDENT Y))) (SYMBOL "
         "source=(DYN exp=(IDENT N)) exp=(IDENT Z)) (SYMBOL source=(STRING Q) exp=(IDENT W) sourcePrefix=(STRING "
         "P))])"},
        // A bare name after FROM is a symbol, a quoted one a text.
        {"UNLOCK X FROM ABC, Y FROM \"lib\"",
         "(UNLOCK symbols=[(SYMBOL source=(SYMBOL ABC) exp=(IDENT X)) (SYMBOL source=(STRING lib) "
         "exp=(IDENT Y))])"},
        {"TRBEGIN =X [F], \"S\", T, [G], =Y",
         "(TRBEGIN variables=[(VC clas=(CLAS abbreviation=F) exp=(IDENT X)) (VC term=(STRING S)) (VC term=(SYMBOL "
         "T)) (VC clas=(CLAS className=G abbreviation=?)) (VC exp=(IDENT Y))])"},
    };
    expect_cases(cases);
}

// Clause words are compared whole and in either case. LOCKWAITS is refused as an unknown word,
// with pos 33 just after it; lockwait is recognised, and pos 33 there is the 3 standing where the
// = should be.
TEST(ForAndRead, RefusedTexts) {
    // An operator that cannot serve is first read and then refused, so the position lies after it:
    // the + of "READ [F]K1 + 1" is at 11 and the error says 12. A LOCK list that starts with a
    // class accepts only classes, which is why X fails at its own start, pos 10, while TRBEGIN
    // accepts such a mix. EDI refuses the keyword IF as a name.
    const ParseCase cases[] = {
        {"FOR [F]K WITH FOO : NEXT", "error: bad 'WITH' clause: FOO pos 17 near line 1:"},
        {"FOR [F]K WITH : NEXT", "error: identifier or keyword missing pos 14 near line 1:"},
        {"FOR (FOO X) : NEXT", "error: type keyword expected pos 8 near line 1:"},
        {"FOR (INTEGER N : NEXT", "error: ) missing pos 15 near line 1:"},
        // Only a CHAR column takes a second list.
        {"FOR (INTEGER Y(1)(2)) : NEXT", "error: ) missing pos 17 near line 1:"},
        {"FOR (INTEGER) : NEXT", "error: identifier or keyword missing pos 12 near line 1:"},
        {"READLOCK [F]K1 = 1 WITH LOCKWAITS = 3", "error: invalid statement syntax: LOCKWAITS pos 33 near line 1:"},
        {"READLOCK [F]K1 = 1 WITH lockwait 3", "error: = missing pos 33 near line 1:"},
        {"READ [F]K1 + 1", "error: bad position operator: ADD pos 12 near line 1:"},
        {"READ [F]K1 FOO", "error: bad position keyword: FOO pos 14 near line 1:"},
        {"READ [F]K1 = 1 HINT K", "error: KEY missing pos 19 near line 1:"},
        {"SYSTEM", "error: missing expression pos 6 near line 1:"},
        {"SYSTEM \"ls\" AS [T], (CHAR N FROM", "error: ) missing pos 28 near line 1:"},
        {"SYSTEM \"ls\" AS [T], N", "error: identifier or keyword missing pos 21 near line 1:"},
        {"UPDATE [F] WITH A < 1", "error: expected assignment op pos 19 near line 1:"},
        {"UPDATE [F] WITH A", "error: expected assignment op pos 17 near line 1:"},
        {"UPDATE [F] A = 1", "error: WITH missing pos 10 near line 1:"},
        {"ASKUI", "error: missing term pos 5 near line 1:"},
        {"CALLMET", "error: missing term pos 7 near line 1:"},
        {"EDI IF", "error: mandatory identifier missing pos 4 near line 1:"},
        {"LOCK X FROM P@", "error: identifier or keyword missing pos 14 near line 1:"},
        {"LOCK [F] WITH WAIT = 1", "error: invalid statement syntax: WAIT pos 18 near line 1:"},
        {"LOCK [F], X", "error: [class] expected pos 10 near line 1:"},
        {"LOCK X WITH LOCKWAIT", "error: = missing pos 20 near line 1:"},
        {"TRBEGIN [F", "error: ] missing pos 10 near line 1:"},
    };
    expect_cases(cases);
}

}  // namespace
