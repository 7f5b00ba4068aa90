// Blocks and jumps: IF and CASE chains numbered and linked through next, loops linked to their
// ends and to the enclosing loop, the closing keyword checked against the innermost open block,
// the counted and listed FOR forms, BREAK, the jumps to labels, END and RETURN.
#include <gtest/gtest.h>

#include <string>

#include "parser/statement_cases.h"

using namespace tvltest;

namespace {

TEST(Blocks, ChainsAndLoopsAreLinked) {
    const ParseCase cases[] = {
        {"IF a : ENDIF",
         "(IF block=IF next=^ENDIF cond=(IDENT A)) (ENDIF branchNumber=1 afterSeparator)"},
        {"IF a THEN : ELSIF b THEN : ELSE : ENDIF",
         "(IF block=IF next=^ELSIF cond=(IDENT A)) (ELSIF block=IF branchNumber=1 afterSeparator next=^ELSE "
         "cond=(IDENT B)) (ELSE block=IF branchNumber=2 afterSeparator next=^ENDIF) (ENDIF branchNumber=3 "
         "afterSeparator)"},
        // An inner IF does not disturb the numbering of the outer chain.
        {"IF a : IF b : ENDIF : ELSE : ENDIF",
         "(IF block=IF next=^ELSE cond=(IDENT A)) (IF block=IF afterSeparator next=^ENDIF cond=(IDENT B)) "
         "(ENDIF branchNumber=1 afterSeparator) (ELSE block=IF branchNumber=1 afterSeparator next=^ENDIF) "
         "(ENDIF branchNumber=2 afterSeparator)"},
        {"CASE x : WHEN 1, 2; 3 THEN : WHEN DEFAULT : ENDCASE",
         "(CASE block=CASE next=^WHEN exp=(IDENT X)) (WHEN block=CASE branchNumber=1 afterSeparator next=^WHEN "
         "expressions=[(INTEGER 1) (INTEGER 2) (INTEGER 3)]) (WHEN block=CASE branchNumber=2 afterSeparator "
         "next=^ENDCASE) (ENDCASE branchNumber=3 afterSeparator)"},
        {"WHILE a : REPEAT : UNTIL b : WEND",
         "(WHILE block=LOOP next=^WEND cond=(IDENT A)) (REPEAT block=LOOP afterSeparator next=^UNTIL "
         "parent=^WHILE) (UNTIL afterSeparator cond=(IDENT B) begin=^REPEAT) (WEND afterSeparator begin=^WHILE)"},
        // The parent of a loop is the innermost open loop, past an open IF; a closed loop is no parent.
        {"WHILE a : IF b : WHILE c : WEND : ENDIF : FOR I = 1 TO 2 : NEXT : WEND",
         "(WHILE block=LOOP next=^WEND cond=(IDENT A)) (IF block=IF afterSeparator next=^ENDIF cond=(IDENT B)) "
         "(WHILE block=LOOP afterSeparator next=^WEND cond=(IDENT C) parent=^WHILE) (WEND afterSeparator "
         "begin=^WHILE) (ENDIF branchNumber=1 afterSeparator) (FOR block=LOOP afterSeparator next=^NEXT "
         "parent=^WHILE name=(KEY ident=(IDENT name=I)) from=[(INTEGER 1)] to=[(INTEGER 2)]) (NEXT "
         "afterSeparator begin=^FOR) (WEND afterSeparator begin=^WHILE)"},
        {"REPEAT : BREAK : BREAK 2 : UNTIL X > 1",
         "(REPEAT block=LOOP next=^UNTIL) (BREAK afterSeparator) (BREAK afterSeparator count=(INTEGER 2)) "
         "(UNTIL afterSeparator cond=(OP op=GT args=[(IDENT X) (INTEGER 1)]) begin=^REPEAT)"},
    };
    expect_cases(cases);
}

TEST(Blocks, CountedAndListedFor) {
    const ParseCase cases[] = {
        {"FOR I = 1 TO 10 STEP 2 : NEXT I",
         "(FOR block=LOOP next=^NEXT step=(INTEGER 2) name=(KEY ident=(IDENT name=I)) from=[(INTEGER 1)] "
         "to=[(INTEGER 10)]) (NEXT afterSeparator exp=(IDENT I) begin=^FOR)"},
        {"FOR I = 1, 5, 9 : NEXT",
         "(FOR block=LOOP next=^NEXT name=(KEY ident=(IDENT name=I)) ins=[(INTEGER 1) (INTEGER 5) "
         "(INTEGER 9)]) (NEXT afterSeparator begin=^FOR)"},
        {"FOR I = 3 : NEXT",
         "(FOR block=LOOP next=^NEXT name=(KEY ident=(IDENT name=I)) ins=[(INTEGER 3)]) (NEXT afterSeparator "
         "begin=^FOR)"},
        // The variable's class abbreviation is copied to the loop.
        {"FOR [L]I(2) = 1 TO N : NEXT",
         "(FOR block=LOOP abbreviation=L next=^NEXT name=(KEY abbreviation=L ident=(IDENT name=I) "
         "keyArgs=[(INTEGER 2)]) from=[(INTEGER 1)] to=[(IDENT N)]) (NEXT afterSeparator begin=^FOR)"},
    };
    expect_cases(cases);
}

TEST(Blocks, JumpsAndEnds) {
    const ParseCase cases[] = {
        {"GOTO $LAB", "(GOTO label=LAB from=[])"},
        {"GOSUB sub FROM lib", "(GOSUB label=sub from=[(STRING lib)])"},
        {"ONINTGO L FROM =\"x\" + Y", "(ONINTGO label=L from=[(DYN exp=(OP op=ADD args=[(STRING x) (IDENT Y)]))])"},
        {"ONERRGO\n", "(ONERRGO)"},
        {"ONERRGO", "(ONERRGO)"},
        {"ONERRGO $ERR FROM LIB", "(ONERRGO label=ERR from=[(STRING LIB)])"},
        {"END\n", "(END returnFlag)"},
        {"RETURN X + 1", "(RETURN returnFlag ret=(OP op=ADD args=[(IDENT X) (INTEGER 1)]))"},
    };
    expect_cases(cases);
}

TEST(Blocks, WrongOrMissingClosingKeywords) {
    const ParseCase cases[] = {
        {"IF a : ELSE : ELSE", "error: unexpected ELSE following ELSE pos 18 near line 1:"},
        {"IF a : ELSE : ELSIF b", "error: unexpected ELSIF following ELSE pos 21 near line 1:"},
        {"WHILE a : IF b : WEND", "error: unexpected WEND following IF pos 21 near line 1:"},
        {"IF a : WHEN 1", "error: unexpected WHEN following IF pos 13 near line 1:"},
        {"WHILE a : ENDIF", "error: unexpected ENDIF following WHILE pos 15 near line 1:"},
        {"CASE x : WHEN 1 : ENDIF", "error: unexpected ENDIF following WHEN pos 23 near line 1:"},
        {"CASE x : WHEN 1 : ELSE", "error: unexpected ELSE following WHEN pos 22 near line 1:"},
        {"REPEAT : WEND", "error: unexpected WEND following REPEAT pos 13 near line 1:"},
        {"FOR I = 1 TO 10 : UNTIL a", "error: unexpected UNTIL following FOR pos 25 near line 1:"},
        {"WHILE a : NEXT", "error: unexpected NEXT following WHILE pos 14 near line 1:"},
        // Closing or branch keywords with no open block.
        {"ENDIF", "error: unexpected ENDIF pos 5 near line 1:"},
        {"ELSE", "error: unexpected ELSE pos 4 near line 1:"},
        {"WHEN 1", "error: unexpected WHEN pos 6 near line 1:"},
        {"ENDCASE", "error: unexpected ENDCASE pos 7 near line 1:"},
        {"WEND", "error: unexpected WEND pos 4 near line 1:"},
        {"UNTIL a", "error: unexpected UNTIL pos 7 near line 1:"},
        {"NEXT", "error: unexpected NEXT pos 4 near line 1:"},
        {"IF a : ELSE : ENDIF : ENDIF", "error: unexpected ENDIF pos 27 near line 1:"},
        // Blocks still open at the end: the innermost one is named.
        {"WHILE a", "error: unterminated block: WHILE opened at line 1 pos 7 near line 1:"},
        {"IF a : ELSIF b : ENDIF : IF c", "error: unterminated block: IF opened at line 1 pos 29 near line 1:"},
        {"CASE x\nWHEN 1\n", "error: unterminated block: WHEN opened at line 2 pos 14 near line 3:\n"},
    };
    expect_cases(cases);
}

TEST(Blocks, StatementsCutShort) {
    const ParseCase cases[] = {
        {"IF", "error: missing expression pos 2 near line 1:"},
        {"WHILE", "error: missing expression pos 5 near line 1:"},
        {"CASE", "error: missing expression pos 4 near line 1:"},
        {"REPEAT : UNTIL", "error: missing expression pos 14 near line 1:"},
        {"FOR I = ", "error: missing expression pos 8 near line 1:"},
        {"FOR I = 1 TO", "error: missing expression pos 12 near line 1:"},
        {"FOR I = 1 TO 2 STEP", "error: missing expression pos 19 near line 1:"},
        {"FOR I = 1,", "error: missing expression pos 10 near line 1:"},
        {"FOR = 1 TO 2", "error: identifier or keyword missing pos 4 near line 1:"},
        // An empty class reference names no variable to count with.
        {"FOR [] = 1 TO 2", "error: mandatory identifier missing pos 8 near line 1:"},
        {"GOTO $L FROM", "error: identifier or keyword missing pos 12 near line 1:"},
    };
    expect_cases(cases);
}

// The stack of open blocks is empty after a whole script, and a parse that failed with blocks
// open leaves nothing behind for the next text the same parser reads.
TEST(Blocks, OpenBlocksDoNotOutliveTheirText) {
    grammar::TovrelParser parser;
    EXPECT_NE(statements_of(parser, "IF a : ELSIF b : ELSE : ENDIF\n").rfind("error", 0), 0u);
    EXPECT_TRUE(parser.openBlocks.empty());
    EXPECT_EQ(statements_of(parser, "WHILE a : IF b : FOR I = 1 TO 2 : WEND"),
              "error: unexpected WEND following FOR pos 38 near line 1:");
    EXPECT_EQ(statements_of(parser, "ENDIF"), "error: unexpected ENDIF pos 5 near line 1:");
    EXPECT_TRUE(parser.openBlocks.empty());
}

// Blocks are linked, not nested, so depth costs no stack; still the open blocks are bounded
// like nested expressions, and a closed block frees its place.
TEST(Blocks, NestingIsBounded) {
    const int limit = grammar::Parser::MAX_NESTING;
    std::string deepest;
    for (int i = 0; i < limit; ++i) deepest += "WHILE a\n";
    for (int i = 0; i < limit; ++i) deepest += "WEND\n";
    grammar::TovrelParser parser;
    const grammar::Node* root = parser.parseGrammar(deepest);
    EXPECT_EQ(root->statements->size(), 2u * limit + 1);

    std::string deeper;
    for (int i = 0; i <= limit; ++i) deeper += "IF a\n";
    const std::string result = statements_of(deeper);
    EXPECT_EQ(result.rfind("error: blocks nested too deeply pos ", 0), 0u) << result.substr(0, 200);

    std::string sequence;
    for (int i = 0; i <= 2 * limit; ++i) sequence += "IF a : ENDIF\n";
    EXPECT_NE(statements_of(sequence).rfind("error", 0), 0u);
}

}  // namespace
