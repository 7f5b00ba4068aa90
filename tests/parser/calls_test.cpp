// Calls and FUNC, keyword assignments, array statements, instance statements, CONVXML, SETMODE,
// the statements with one optional value, those without clauses, the ignored ones, and TYPE.
#include <gtest/gtest.h>

#include "parser/statement_cases.h"

using namespace tvltest;

namespace {

// The target of a CALL takes three spellings: bare SUB and quoted "S" both give a STRING node,
// while =N gives a DYN node holding an expression. Parentheses fill args, even when empty, whereas
// values after WITH go to withList.
TEST(Calls, CallAndFunc) {
    // An omitted argument keeps its place: SUB(, 2) yields the placeholder _ and then 2, so 2
    // stays the second argument. WITH followed directly by FROM yields an empty args list and no
    // withList.
    const ParseCase cases[] = {
        // A class passed as an argument is retagged.
        {"CALL SUB(1, [F])",
         "(CALL name=(STRING SUB) args=[(INTEGER 1) (CALLCLASPARAM abbreviation=F ident=(IDENT))] from=[])"},
        {"CALL SUB(, 2) FROM =L", "(CALL name=(STRING SUB) args=[_ (INTEGER 2)] from=[(DYN exp=(IDENT L))])"},
        {"CALL SUB()", "(CALL name=(STRING SUB) args=[] from=[])"},
        {"CALL SUB WITH A, B", "(CALL name=(STRING SUB) from=[] withList=[(IDENT A) (IDENT B)])"},
        {"CALL SUB WITH FROM LIB", "(CALL name=(STRING SUB) args=[] from=[(SYMBOL LIB)])"},
        {"CALL \"S\" FROM \"L\"", "(CALL name=(STRING S) from=[(STRING L)])"},
        {"CALL =N", "(CALL name=(DYN exp=(IDENT N)) from=[])"},
        // Only the dotted form has a FROM list, empty when none is written.
        {"X = FUNC LIB.F1(2)",
         "(STATEMENT op=SET left=(IDENT X) right=(FUNC name=F1 name=(STRING LIB) args=[(INTEGER 2)] from=[]))"},
        {"X = FUNC F1(2)", "(STATEMENT op=SET left=(IDENT X) right=(FUNC name=(STRING F1) args=[(INTEGER 2)]))"},
        {"X = FUNC LIB.F1 WITH 1; 2 FROM =L",
         "(STATEMENT op=SET left=(IDENT X) right=(FUNC name=F1 name=(STRING LIB) args=[(INTEGER 1) (INTEGER 2)] "
         "from=[(DYN exp=(IDENT L))]))"},
        {"X = FUNC F1 WITH (1, 2)",
         "(STATEMENT op=SET left=(IDENT X) right=(FUNC name=(STRING F1) args=[(INTEGER 1) (INTEGER 2)]))"},
        {"X = FUNC F1", "(STATEMENT op=SET left=(IDENT X) right=(FUNC name=(STRING F1)))"},
    };
    // In the dotted FUNC form the first name is the part after the dot and the STRING is the part
    // before it, but without a dot the STRING is the function itself. Unlike CALL, FUNC puts its
    // WITH values in args, with or without parentheses.
    expect_cases(cases);
}

// ASSIGN and SETLOB carry op=EQ, not the SET of a plain assignment, and PARSEINSTANCE carries no
// op. SETLOB takes its value here without WITH.
TEST(Calls, AssignmentsAndArrays) {
    // In INSA a comma or semicolon extends the current list, and a value with no separator before
    // it opens the second one: T, 1; 2 U, V splits into three expressions and two variables. SORTA
    // likewise takes a leading value as exp only when no comma follows it, so N T1, T2 has one and
    // TAB, TAB2 has none.
    const ParseCase cases[] = {
        {"ASSIGN A WITH B + 1", "(ASSIGN op=EQ left=(IDENT A) right=(OP op=ADD args=[(IDENT B) (INTEGER 1)]))"},
        {"SETLOB L 1", "(SETLOB op=EQ left=(IDENT L) right=(INTEGER 1))"},
        {"PARSEINSTANCE O WITH T", "(PARSEINSTANCE left=(IDENT O) right=(IDENT T))"},
        {"APPEND A, B", "(APPEND args=[(IDENT A) (IDENT B)])"},
        {"INSA T, 1; 2 U, V",
         "(INSA expressions=[(IDENT T) (INTEGER 1) (INTEGER 2)] variables=[(IDENT U) (IDENT V)])"},
        {"DELA T 1", "(DELA expressions=[(IDENT T)] variables=[(INTEGER 1)])"},
        {"KILL A, B; C", "(KILL expressions=[(IDENT A) (IDENT B) (IDENT C)])"},
        {"RAZ X", "(RAZ expressions=[(IDENT X)])"},
        {"CLBEXECUTE A, B", "(CLBEXECUTE args=[(IDENT A) (IDENT B)])"},
        {"SORTA 10 TAB ORDER BY TAB DESC",
         "(SORTA direction=-1 exp=(INTEGER 10) order=(ORDER expressions=[(IDENT TAB)]) variables=[(IDENT TAB)])"},
        {"SORTA TAB, TAB2", "(SORTA variables=[(IDENT TAB) (IDENT TAB2)])"},
        {"SORTA N T1, T2", "(SORTA exp=(IDENT N) variables=[(IDENT T1) (IDENT T2)])"},
        {"SORTA TAB ORDER BY A, B", "(SORTA order=(ORDER expressions=[(IDENT A) (IDENT B)]) variables=[(IDENT TAB)])"},
        {"SORTA TAB ASC", "(SORTA direction=1 variables=[(IDENT TAB)])"},
        {"SORTA 3 TAB DESC", "(SORTA direction=-1 exp=(INTEGER 3) variables=[(IDENT TAB)])"},
    };
    // The sort direction is 1 for ASC, -1 for DESC and absent when neither is written. A DESC
    // after the ORDER BY list still belongs to the SORTA node, not to the order.
    expect_cases(cases);
}

// A bracketed name is read by position: before WITH it is an abbreviation, after WITH it is a
// class name and the abbreviation becomes a question mark.
TEST(Calls, InstancesAndConversions) {
    // The operand of FREEINSTANCE lands in a different field for each form: exp after an equals
    // sign, clas for a bracketed reference, instance for a bare name. A lone equals sign gives the
    // same node as no operand.
    const ParseCase cases[] = {
        {"SETSTC [F]3 WITH [G]",
         "(SETSTC object=(CLAS abbreviation=F exp=(INTEGER 3)) with=(CLAS className=G abbreviation=?))"},
        {"SETINSTANCE O WITH [G] 12",
         "(SETINSTANCE object=(IDENT O) with=(CLAS className=G abbreviation=? exp=(INTEGER 12)))"},
        {"SETINSTANCENOSYS O", "(SETINSTANCENOSYS object=(IDENT O))"},
        {"FREEINSTANCE = X", "(FREEINSTANCE exp=(IDENT X))"},
        {"FREEINSTANCE =", "(FREEINSTANCE)"},
        {"FREEINSTANCE [F]O", "(FREEINSTANCE clas=(CLAS abbreviation=F ident=(IDENT O)))"},
        {"FREEINSTANCE O", "(FREEINSTANCE instance=(IDENT O))"},
        {"FREEINSTANCE", "(FREEINSTANCE)"},
        {"CHGTFD [F] WITH 1", "(CHGTFD clas=(CLAS abbreviation=F) exp=(INTEGER 1))"},
        {"CHGTFD\n", "(CHGTFD)"},
        {"CHGTFD X", "(CHGTFD exp=(IDENT X))"},
        {"CONVXML n TO A USING U FILTER B", "(CONVXML name=n filter=(IDENT B) to=[(IDENT A)] using=[(IDENT U)])"},
        {"CONVXML Name USING", "(CONVXML name=Name to=[] using=[])"},
        {"SETMODE 1, 2", "(SETMODE modes=[(INTEGER 1) (INTEGER 2)])"},
        {"SETMODE\n", "(SETMODE)"},
    };
    // The CONVXML name keeps its case, as in Name, while identifiers elsewhere are folded to upper
    // case. USING may stand without values and leaves an empty list.
    expect_cases(cases);
}

// FREE keeps a value after an equals sign in exp and a plain one in args, which is present but
// empty when nothing is written.
TEST(Calls, OptionalValuesEmptyAndIgnoredStatements) {
    // The text after BLK, LEFTBOX or PIKLTB leaves nothing in the tree, but it stops at a colon or
    // a # comment, which still yields its own node. The statement after BLK lacks the
    // afterSeparator flag that RESUME has after DBGAFF.
    const ParseCase cases[] = {
        {"FREE = X", "(FREE exp=(IDENT X))"},
        {"FREE X", "(FREE args=[(IDENT X)])"},
        {"FREE", "(FREE args=[])"},
        {"SLEEP 10", "(SLEEP args=[(INTEGER 10)])"},
        {"FREEGROUP = G", "(FREEGROUP exp=(IDENT G))"},
        {"DBGAFF : RESUME", "(DBGAFF) (RESUME afterSeparator)"},
        {"BLK anything \"at all\" : X = 1", "(BLK) (STATEMENT op=SET left=(IDENT X) right=(INTEGER 1))"},
        {"LEFTBOX [x] # note", "(LEFTBOX) (COMMENT \" note\")"},
        {"PIKLTB a b c", "(PIKLTB)"},
    };
    expect_cases(cases);
}

// TYPE takes exactly one argument. A plain identifier is also recorded as a FIELD in ident, a
// class reference lends its abbreviation to the node, and a constant adds neither.
TEST(Calls, TypeTerm) {
    const ParseCase cases[] = {
        {"X = TYPE(A)", "(STATEMENT op=SET left=(IDENT X) right=(TYPE ident=(FIELD A) args=[(IDENT A)]))"},
        {"X = TYPE([L]Y)",
         "(STATEMENT op=SET left=(IDENT X) right=(TYPE abbreviation=L args=[(CLAS abbreviation=L ident=(IDENT Y))]))"},
        {"X = TYPE(1)", "(STATEMENT op=SET left=(IDENT X) right=(TYPE args=[(INTEGER 1)]))"},
        {"X = TYPE(A, B)", "error: invalid arg count for type function pos 14 near line 1:"},
        {"X = TYPE", "error: invalid arg count for type function pos 8 near line 1:"},
        {"X = TYPE()", "error: invalid arg count for type function pos 10 near line 1:"},
    };
    // Too many arguments, none, and empty parentheses share one message, with the position at the
    // end of the call: 14 for X = TYPE(A, B).
    expect_cases(cases);
}

// A list left open by a comma, or a clause keyword with nothing after it, is an error, not an
// empty list.
TEST(Calls, RefusedTexts) {
    // After the dot of FUNC, a missing name and a reserved word such as IF give different messages
    // at the same position, 13, just past the dot.
    const ParseCase cases[] = {
        {"SORTA TAB ORDER TAB", "error: 'BY' expected pos 15 near line 1:"},
        {"APPEND A B", "error: , missing pos 9 near line 1:"},
        {"APPEND A,", "error: missing expression pos 9 near line 1:"},
        {"X = FUNC LIB.", "error: identifier or keyword missing pos 13 near line 1:"},
        {"X = FUNC LIB.IF", "error: mandatory identifier missing pos 13 near line 1:"},
        {"CALL", "error: identifier or keyword missing pos 4 near line 1:"},
        {"CALL SUB(1", "error: ) missing pos 10 near line 1:"},
        {"CALL SUB WITH", "error: missing expression pos 13 near line 1:"},
        {"INSA T", "error: missing expression pos 6 near line 1:"},
        {"KILL", "error: missing expression pos 4 near line 1:"},
        {"SETSTC [F", "error: ] missing pos 9 near line 1:"},
        {"SETSTC [F] WITH", "error: missing expression pos 15 near line 1:"},
        {"CONVXML", "error: identifier or keyword missing pos 7 near line 1:"},
        {"CONVXML n TO", "error: missing expression pos 12 near line 1:"},
    };
    expect_cases(cases);
}

}  // namespace
