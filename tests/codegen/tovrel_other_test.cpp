// The other statements through `exprcheck gen -s` on real scripts: operating-system commands
// with and without a receiving variable, APPEND, SORTA, the loop each of DBGAFF, INTER and
// NOINTER records, the statements naming their object, array inserts, and the plain keyword
// statements COMMIT, ROLLBACK, EXECWS and SLEEP.
#include <gtest/gtest.h>

#include <string>

#include "codegen/script_run.h"

using namespace tvltest;

namespace {

class OtherListing : public ListingScript {};

TEST_P(OtherListing, CompilesToTheseCells) { expectListing(); }

// The first name of a script is at position 21.
const ListingCase LISTINGS[] = {
    // With a receiving variable p2 is a 271 cell {header the variable, tail the command}; without
    // one p2 is the command itself.
    {"SystemWithAndWithoutReceivingVariable", "SYSTEM RES = \"ls\"\nSYSTEM \"ls\"\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 306 0 1 0 0 0 LSTRG\nE 3 271 0 0 1 2 0 CEQUA\n"
     "E 4 306 0 1 0 0 0 LSTRG\nI 1 90 0 2 0 3 0 System line 1\nI 2 90 0 3 0 4 0 System line 2\n"
     "I 3 0 0 0 0 0 0 - line 0\nSTR 1 ls\nNAME 21 RES\nCID 1 0 21\nENTRY 1\n"},
    // p1 the first argument, p2 the last; the two are not linked.
    {"AppendTwoArguments", "APPEND AA, BB\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 0 VARIA\nI 1 215 0 2 1 2 0 Append line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nNAME 21 AA\nNAME 24 BB\nCID 1 0 21\nCID 2 0 24\nENTRY 1\n"},
    // {p1 the first array, p2 the ORDER expression, p3 the count, flag the direction}: a count
    // and DESC; then two linked arrays, no count, ORDER BY and ASC.
    {"Sorta", "SORTA 5 AA DESC\nSORTA AA, BB ORDER BY CC ASC\n",
     "STATUS 1\nE 1 302 0 1 0 0 0 LINTG\nE 2 309 0 1 0 0 0 VARIA\nE 3 309 0 1 0 0 4 VARIA\n"
     "E 4 309 0 2 0 0 0 VARIA\nE 5 309 0 3 0 0 0 VARIA\nI 1 125 123 2 2 0 1 Sorta line 1\n"
     "I 2 125 122 3 3 5 0 Sorta line 2\nI 3 0 0 0 0 0 0 - line 0\nINT 1 5\nNAME 21 AA\nNAME 24 BB\n"
     "NAME 27 CC\nCID 1 0 21\nCID 2 0 24\nCID 3 0 27\nENTRY 1\n"},
    {"SortaWithoutDirection", "SORTA AA\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nI 1 125 0 2 1 0 0 Sorta line 1\nI 2 0 0 0 0 0 0 - line 0\n"
     "NAME 21 AA\nCID 1 0 21\nENTRY 1\n"},
    // Inside the WHILE loop the flag is the loop's identifier (1), after it 0.
    {"DbgaffInsideAndOutsideALoop", "WHILE XX\nDBGAFF\nWEND\nDBGAFF\n",
     "STATUS 2\nE 1 309 0 1 0 0 0 VARIA\nI 1 59 1 3 0 0 0 Dbgaff line 2\n"
     "I 2 5 1 1 1 4 0 While line 1\nI 3 6 1 4 0 0 2 Wend line 3\nI 4 59 0 5 0 0 0 Dbgaff line 4\n"
     "I 5 0 0 0 0 0 0 - line 0\nNAME 21 XX\nCID 1 0 21\nENTRY 2\n"},
    // The same for INTER and NOINTER in a REPEAT loop; SLEEP keeps its argument in p1.
    {"InterruptsAndSleep", "REPEAT\nINTER AA\nNOINTER\nUNTIL XX\nINTER BB\nSLEEP 5\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 0 VARIA\nE 3 309 0 3 0 0 0 VARIA\n"
     "E 4 302 0 1 0 0 0 LINTG\nI 1 88 0 2 0 0 0 Repeat line 1\nI 2 54 1 3 1 0 0 Inter line 2\n"
     "I 3 55 1 4 0 0 0 Nointer line 3\nI 4 91 0 5 2 0 2 Until line 4\n"
     "I 5 54 0 6 3 0 0 Inter line 5\nI 6 106 0 7 4 0 0 Sleep line 6\nI 7 0 0 0 0 0 0 - line 0\n"
     "INT 1 5\nNAME 21 AA\nNAME 24 XX\nNAME 27 BB\nCID 1 0 21\nCID 2 0 24\nCID 3 0 27\nENTRY 1\n"},
    // NAP without a name has p1 0; a quoted name is a text, "=" a computed name (312), a word a
    // symbol (313).
    {"StatementsNamingTheirObject", "NAP\nRUN \"P\"\nPMT =XX\nEDI EE\nMEN MM\nREB RR\n",
     "STATUS 1\nE 1 306 0 1 0 0 0 LSTRG\nE 2 309 0 1 0 0 0 VARIA\nE 3 312 0 2 0 0 0 EXPR\n"
     "E 4 313 0 24 0 0 0 LIDEN\nE 5 313 0 27 0 0 0 LIDEN\nE 6 313 0 30 0 0 0 LIDEN\n"
     "I 1 170 0 2 0 0 0 Nap line 1\nI 2 22 0 3 1 0 0 Run line 2\nI 3 44 0 4 3 0 0 Pmt line 3\n"
     "I 4 46 0 5 4 0 0 Edi line 4\nI 5 33 0 6 5 0 0 Men line 5\nI 6 45 0 7 6 0 0 Reb line 6\n"
     "I 7 0 0 0 0 0 0 - line 0\nSTR 1 P\nNAME 21 XX\nNAME 24 EE\nNAME 27 MM\nNAME 30 RR\n"
     "CID 1 0 21\nENTRY 1\n"},
    // p1 the first of the first list (linked), p2 the first of the second.
    {"ArrayInsertAndDelete", "INSA TT, 1 UU\nDELA TT 2\n",
     "STATUS 1\nE 1 309 0 1 0 0 2 VARIA\nE 2 302 0 1 0 0 0 LINTG\nE 3 309 0 2 0 0 0 VARIA\n"
     "E 4 309 0 1 0 0 0 VARIA\nE 5 302 0 2 0 0 0 LINTG\nI 1 126 0 2 1 3 0 Insa line 1\n"
     "I 2 127 0 3 4 5 0 Dela line 2\nI 3 0 0 0 0 0 0 - line 0\nINT 1 1\nINT 2 2\nNAME 21 TT\n"
     "NAME 24 UU\nCID 1 0 21\nCID 2 0 24\nENTRY 1\n"},
    {"ClbExecuteLinksItsArguments", "CLBEXECUTE AA, BB\n",
     "STATUS 1\nE 1 309 0 1 0 0 2 VARIA\nE 2 309 0 2 0 0 0 VARIA\n"
     "I 1 229 0 2 0 1 0 Clbexecute line 1\nI 2 0 0 0 0 0 0 - line 0\nNAME 21 AA\nNAME 24 BB\n"
     "CID 1 0 21\nCID 2 0 24\nENTRY 1\n"},
    // A single instruction each, all operands 0.
    {"CommitRollbackAndExecws", "COMMIT\nROLLBACK\nEXECWS\n",
     "STATUS 1\nI 1 78 0 2 0 0 0 Commit line 1\nI 2 79 0 3 0 0 0 Rollback line 2\n"
     "I 3 195 0 4 0 0 0 Execws line 3\nI 4 0 0 0 0 0 0 - line 0\nENTRY 1\n"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, OtherListing, ::testing::ValuesIn(LISTINGS),
                         [](const auto& info) { return std::string(info.param.name); });

// A class without member walks to a class number, not to a cell: where a new cell of a
// statement would hold it as an operand the script is refused.
class ClassOperandRefusal : public Script, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(ClassOperandRefusal, EndsWithStatusMinusFiveAndTheEntryRecords) {
    expectRefused(GetParam().text, GetParam().expected);
}

const ListingCase REFUSALS[] = {
    {"SystemCommandIsAClass", "SYSTEM RES = [V]\n",
     "a class without member is no operand of SYSTEM"},
    {"SqlTextIsAClass", "EXECSQL SQL [V]\n", "a class without member is no operand of EXECSQL"},
    {"SqlFromItemIsAClass", "ANASQL FROM ([V]) SQL \"x\"\n",
     "a class without member is no operand of an SQL request"},
    {"ComputedColumnIsAClass", "COLUMNS [M] (=[V])\n",
     "a class without member is no operand of COLUMN"},
    {"LargeObjectValueIsAClass", "SETLOB AA WITH [V]\n",
     "a class without member is no operand of SETLOB"},
    {"NegativeOffsetIsAClass", "SEEK LAST - [V]\n", "a class without member is no operand of SEEK"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, ClassOperandRefusal, ::testing::ValuesIn(REFUSALS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
