// The Tovrel generator on real parse trees, through `exprcheck gen -s` as a process: the cells a
// script compiles to (chains, flags and object links the interpreter follows), and the refused
// scripts with the generation entry's three trace records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen/script_run.h"

using namespace tvltest;

namespace {

class Listing : public ListingScript {};

TEST_P(Listing, CompilesToTheseCells) { expectListing(); }

// Name positions 1 to 20 hold the class letters, so the first name of a script is at 21 and a
// one-letter name such as X, C or F is found there. Class cells 1 to 10 are predefined.
const ListingCase LISTINGS[] = {
    {"Assignment", "AMOUNT = QTY * 2 + 1\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 0 VARIA\nE 3 302 0 1 0 0 0 LINTG\n"
     "E 4 260 0 0 2 3 0 DMULT\nE 5 302 0 2 0 0 0 LINTG\nE 6 258 0 0 4 5 0 DPLUS\n"
     "I 1 255 0 2 1 6 0 Set line 1\nI 2 0 0 0 0 0 0 - line 0\nINT 1 2\nINT 2 1\nNAME 21 AMOUNT\n"
     "NAME 28 QTY\nCID 1 0 21\nCID 2 0 28\nENTRY 1\n"},
    // One 329 cell links the first object; each member follows the previous one.
    {"MemberChain", "X = A.B.C\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 3 VARIA\nE 3 309 0 3 0 0 4 VARIA\n"
     "E 4 309 0 4 0 0 0 VARIA\nE 5 329 0 2 0 0 0 STRTVL\nI 1 255 0 2 1 5 0 Set line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nNAME 21 A\nNAME 23 B\nCID 1 0 19\nCID 2 0 21\nCID 3 0 23\n"
     "CID 4 0 5\nENTRY 1\n"},
    // A method written in lower case is recognised; its cell links the object.
    {"MethodInLowerCase", "X = A.clone\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 0 VARIA\nE 3 149 0 2 0 0 0 clone\n"
     "I 1 255 0 2 1 3 0 Set line 1\nI 2 0 0 0 0 0 0 - line 0\nNAME 21 A\nCID 1 0 19\nCID 2 0 21\n"
     "ENTRY 1\n"},
    {"IndexesChainFromTheHeader", "X = A(1, 2)\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 3 0 0 VARIA\nE 3 302 0 1 0 0 4 LINTG\n"
     "E 4 302 0 2 0 0 0 LINTG\nI 1 255 0 2 1 2 0 Set line 1\nI 2 0 0 0 0 0 0 - line 0\nINT 1 1\n"
     "INT 2 2\nNAME 21 A\nCID 1 0 19\nCID 2 0 21\nENTRY 1\n"},
    // Lower bounds chain from the header, upper bounds from the tail; the index after the range
    // gets an empty filler as its upper bound.
    {"RangeThenIndex", "X = A(1..3, 2)\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 3 4 0 VARIA\nE 3 302 0 1 0 0 5 LINTG\n"
     "E 4 302 0 2 0 0 6 LINTG\nE 5 302 0 3 0 0 0 LINTG\nE 6 0 0 0 0 0 0 -\n"
     "I 1 255 0 2 1 2 0 Set line 1\nI 2 0 0 0 0 0 0 - line 0\nINT 1 1\nINT 2 3\nINT 3 2\n"
     "NAME 21 A\nCID 1 0 19\nCID 2 0 21\nENTRY 1\n"},
    {"OpenRangeOfAVariable", "X = A(1..)\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 3 4 0 VARIA\nE 3 302 0 1 0 0 0 LINTG\n"
     "E 4 385 0 0 0 0 0 -\nI 1 255 0 2 1 2 0 Set line 1\nI 2 0 0 0 0 0 0 - line 0\nINT 1 1\n"
     "NAME 21 A\nCID 1 0 19\nCID 2 0 21\nENTRY 1\n"},
    // On an object member the range goes to the member's header and tail, the open bound a 385.
    {"OpenRangeOfAMember", "X = A.B(1..)\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 3 VARIA\nE 3 309 0 3 4 5 0 VARIA\n"
     "E 4 302 0 1 0 0 0 LINTG\nE 5 385 0 0 0 0 0 -\nE 6 329 0 2 0 0 0 STRTVL\n"
     "I 1 255 0 2 1 6 0 Set line 1\nI 2 0 0 0 0 0 0 - line 0\nINT 1 1\nNAME 21 A\nNAME 23 B\n"
     "CID 1 0 19\nCID 2 0 21\nCID 3 0 23\nENTRY 1\n"},
    // A declared open range ends with a 385 cell, an open first dimension.
    {"OpenRangeOfADeclaration", "Integer D(1..)\n",
     "STATUS 1\nE 1 309 0 1 2 3 0 VARIA\nE 2 302 0 1 0 0 0 LINTG\nE 3 385 0 0 0 0 0 -\n"
     "I 1 36 302 2 0 0 1 Integer line 1\nI 2 0 0 0 0 0 0 - line 0\nINT 1 1\nNAME 21 D\n"
     "CID 1 0 21\nENTRY 1\n"},
    // An omitted index is an entry of two empty cells.
    {"OmittedIndex", "X = A(, 2)\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 3 4 0 VARIA\nE 3 0 0 0 0 0 5 -\n"
     "E 4 0 0 0 0 0 0 -\nE 5 302 0 1 0 0 0 LINTG\nI 1 255 0 2 1 2 0 Set line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nINT 1 2\nNAME 21 A\nCID 1 0 19\nCID 2 0 21\nENTRY 1\n"},
    // A family letter alone is its class number: no cell.
    {"FamilyLetterAlone", "X = [V]\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nI 1 255 0 2 1 1 0 Set line 1\nI 2 0 0 0 0 0 0 - line 0\n"
     "CID 1 0 19\nENTRY 1\n"},
    {"ClassMember", "X = [F:ITM]REF\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 0 VARIA\nI 1 255 0 2 1 2 0 Set line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nNAME 21 ITM\nNAME 25 REF\nCLA 11 11 21\nCID 1 0 19\nCID 2 11 25\n"
     "ENTRY 1\n"},
    {"WholeClassAssignedFlagOne", "[F:ITM] = 1\n",
     "STATUS 1\nE 1 302 0 1 0 0 0 LINTG\nI 1 255 1 2 11 1 0 Set line 1\nI 2 0 0 0 0 0 0 - line 0\n"
     "INT 1 1\nNAME 21 ITM\nCLA 11 11 21\nENTRY 1\n"},
    {"CompoundAssignments", "A += 1\nA -= 2\nA *= 3\nA /= 4\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 302 0 1 0 0 0 LINTG\nE 3 309 0 1 0 0 0 VARIA\n"
     "E 4 302 0 2 0 0 0 LINTG\nE 5 309 0 1 0 0 0 VARIA\nE 6 302 0 3 0 0 0 LINTG\n"
     "E 7 309 0 1 0 0 0 VARIA\nE 8 302 0 4 0 0 0 LINTG\nI 1 255 43 2 1 2 0 Set line 1\n"
     "I 2 255 45 3 3 4 0 Set line 2\nI 3 255 42 4 5 6 0 Set line 3\nI 4 255 47 5 7 8 0 Set line 4\n"
     "I 5 0 0 0 0 0 0 - line 0\nINT 1 1\nINT 2 2\nINT 3 3\nINT 4 4\nNAME 21 A\nCID 1 0 21\n"
     "ENTRY 1\n"},
    {"SystemVariableAndText", "X = STATUS + \"status\"\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 310 0 25 0 0 0 VARSY\nE 3 306 0 1 0 0 0 LSTRG\n"
     "E 4 258 0 0 2 3 0 DPLUS\nI 1 255 0 2 1 4 0 Set line 1\nI 2 0 0 0 0 0 0 - line 0\n"
     "STR 1 status\nCID 1 0 19\nENTRY 1\n"},
    // Built-in functions: FIND and FINDOBJ share 98; a chained function stores its count and
    // links its arguments; a function without arguments stores 0 and 0.
    {"FindAndFindobj", "X = FIND(A) + FINDOBJ(A) + PI\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 0 VARIA\nE 3 98 0 1 2 0 0 find\n"
     "E 4 309 0 2 0 0 0 VARIA\nE 5 98 0 1 4 0 0 find\nE 6 258 0 0 3 5 0 DPLUS\nE 7 1 0 0 0 0 0 pi\n"
     "E 8 258 0 0 6 7 0 DPLUS\nI 1 255 0 2 1 8 0 Set line 1\nI 2 0 0 0 0 0 0 - line 0\nNAME 21 A\n"
     "CID 1 0 19\nCID 2 0 21\nENTRY 1\n"},
    {"ChainedArgumentsCounted", "X = LEN2(A, B)\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 3 VARIA\nE 3 309 0 3 0 0 0 VARIA\n"
     "E 4 226 0 2 2 0 0 len2\nI 1 255 0 2 1 4 0 Set line 1\nI 2 0 0 0 0 0 0 - line 0\nNAME 21 A\n"
     "NAME 23 B\nCID 1 0 19\nCID 2 0 21\nCID 3 0 23\nENTRY 1\n"},
    // Not chained: header and tail, count 1, arguments not linked; typed: 312.
    {"CopfileHeaderAndTail", "X = COPFILE(A, B)\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 0 VARIA\nE 3 309 0 3 0 0 0 VARIA\n"
     "E 4 242 312 1 2 3 0 copfile\nI 1 255 0 2 1 4 0 Set line 1\nI 2 0 0 0 0 0 0 - line 0\n"
     "NAME 21 A\nNAME 23 B\nCID 1 0 19\nCID 2 0 21\nCID 3 0 23\nENTRY 1\n"},
    {"VarinitCountsAtMostTwo", "X = VARINIT(A, B, C)\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 3 VARIA\nE 3 309 0 3 0 0 4 VARIA\n"
     "E 4 309 0 4 0 0 0 VARIA\nE 5 111 0 2 2 0 0 varinit\nI 1 255 0 2 1 5 0 Set line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nNAME 21 A\nNAME 23 B\nCID 1 0 19\nCID 2 0 21\nCID 3 0 23\n"
     "CID 4 0 5\nENTRY 1\n"},
    {"OpenlogwithlabelCountsOne", "X = OPENLOGWITHLABEL(A, B)\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 3 VARIA\nE 3 309 0 3 0 0 0 VARIA\n"
     "E 4 241 312 1 2 0 0 openlogwithLabel\nI 1 255 0 2 1 4 0 Set line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nNAME 21 A\nNAME 23 B\nCID 1 0 19\nCID 2 0 21\nCID 3 0 23\n"
     "ENTRY 1\n"},
    // A typed function whose last argument is a class without member gets type 314.
    {"TypedWithWholeClass", "X = CLANAM([F:ITM])\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 129 314 1 11 0 0 clanam\n"
     "I 1 255 0 2 1 2 0 Set line 1\nI 2 0 0 0 0 0 0 - line 0\nNAME 21 ITM\nCLA 11 11 21\n"
     "CID 1 0 19\nENTRY 1\n"},
    // The running variable is made first and ends the argument chain: count 4.
    {"SigmaWithVariable", "X = SIGMA(I = 1, I <= 10, T(I))\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 0 VARIA\nE 3 302 0 1 0 0 6 LINTG\n"
     "E 4 309 0 2 0 0 0 VARIA\nE 5 302 0 2 0 0 0 LINTG\nE 6 270 0 0 4 5 7 CLSEQ\n"
     "E 7 309 0 3 8 0 2 VARIA\nE 8 309 0 2 0 0 0 VARIA\nE 9 90 0 4 3 0 0 sigma\n"
     "I 1 255 0 2 1 9 0 Set line 1\nI 2 0 0 0 0 0 0 - line 0\nINT 1 1\nINT 2 10\nNAME 21 I\n"
     "NAME 23 T\nCID 1 0 19\nCID 2 0 21\nCID 3 0 23\nENTRY 1\n"},
    {"SigmaWithoutVariable", "X = SIGMA(1, 2, 3)\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 302 0 1 0 0 3 LINTG\nE 3 302 0 2 0 0 4 LINTG\n"
     "E 4 302 0 3 0 0 0 LINTG\nE 5 90 0 3 2 0 0 sigma\nI 1 255 0 2 1 5 0 Set line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nINT 1 1\nINT 2 2\nINT 3 3\nCID 1 0 19\nENTRY 1\n"},
    // The type of a cast is a name; the two arguments are not linked.
    {"CastTakesATypeName", "X = CAST(A, T)\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 0 VARIA\nE 3 313 0 23 0 0 0 LIDEN\n"
     "E 4 194 0 0 2 3 0 cast\nI 1 255 0 2 1 4 0 Set line 1\nI 2 0 0 0 0 0 0 - line 0\nNAME 21 A\n"
     "NAME 23 T\nCID 1 0 19\nCID 2 0 21\nENTRY 1\n"},
    // A method call: the method cell leads the arguments, 142 holds the chain and the first one.
    {"MethodCallInAnExpression", "X = FMET A.M(1, 2)\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 3 VARIA\nE 3 309 0 3 4 0 0 VARIA\n"
     "E 4 302 0 1 0 0 5 LINTG\nE 5 302 0 2 0 0 0 LINTG\nE 6 329 0 2 0 0 0 STRTVL\n"
     "E 7 142 0 0 6 4 0 callmet\nI 1 255 0 2 1 7 0 Set line 1\nI 2 0 0 0 0 0 0 - line 0\nINT 1 1\n"
     "INT 2 2\nNAME 21 A\nCID 1 0 19\nCID 2 0 21\nCID 3 0 9\nENTRY 1\n"},
    {"MethodCallStatement", "CALLMET A.M(1, 2)\n",
     "STATUS 1\nE 1 309 0 1 0 0 2 VARIA\nE 2 309 0 2 3 0 0 VARIA\nE 3 302 0 1 0 0 4 LINTG\n"
     "E 4 302 0 2 0 0 0 LINTG\nE 5 329 0 1 0 0 0 STRTVL\nI 1 214 0 2 5 0 3 Kolmet line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nINT 1 1\nINT 2 2\nNAME 21 A\nCID 1 0 21\nCID 2 0 9\nENTRY 1\n"},
    {"ScriptFunction", "X = FUNC F.M(1)\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 352 0 0 11 9 0 -\nE 3 302 0 1 0 0 0 LINTG\n"
     "E 4 80 0 0 2 3 0 func\nI 1 255 0 2 1 4 0 Set line 1\nI 2 0 0 0 0 0 0 - line 0\nINT 1 1\n"
     "CID 1 0 19\nENTRY 1\n"},
    {"EvalueCountsItsArguments", "X = EVALUE(\"1+1\", 2)\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 306 0 1 0 0 3 LSTRG\nE 3 302 0 1 0 0 0 LINTG\n"
     "E 4 89 0 2 2 0 0 evalue\nI 1 255 0 2 1 4 0 Set line 1\nI 2 0 0 0 0 0 0 - line 0\nINT 1 2\n"
     "STR 1 1+1\nCID 1 0 19\nENTRY 1\n"},
    // The instance name is a symbol followed by the arguments.
    {"NewInstance", "X = NEWINSTANCE O(1)\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 313 0 21 0 0 3 LIDEN\nE 3 302 0 1 0 0 0 LINTG\n"
     "E 4 113 0 0 2 0 0 new\nI 1 255 0 2 1 4 0 Set line 1\nI 2 0 0 0 0 0 0 - line 0\nINT 1 1\n"
     "NAME 21 O\nCID 1 0 19\nENTRY 1\n"},
    {"EmptyScript", "", "STATUS 0\nENTRY 0\n"},
    // A class as the last argument of a typed call that does not link its arguments is the
    // tail, with type 314.
    {"TypedWithWholeClassAsTail", "X = CLAVAR(A, [V])\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 0 VARIA\nE 3 133 314 1 2 1 0 clavar\n"
     "I 1 255 0 2 1 3 0 Set line 1\nI 2 0 0 0 0 0 0 - line 0\nNAME 21 A\nCID 1 0 19\nCID 2 0 21\n"
     "ENTRY 1\n"},
    // Each method call keeps its own argument, also a method of the object-method table:
    // clone's cell holds the 2 (cell 9) and so does its 142.
    {"TableMethodCallKeepsItsArgument", "X = FMET A.M(1) + FMET B.clone(2)\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 3 VARIA\nE 3 309 0 3 4 0 0 VARIA\n"
     "E 4 302 0 1 0 0 0 LINTG\nE 5 329 0 2 0 0 0 STRTVL\nE 6 142 0 0 5 4 0 callmet\n"
     "E 7 309 0 4 0 0 0 VARIA\nE 8 149 0 7 9 0 0 clone\nE 9 302 0 2 0 0 0 LINTG\n"
     "E 10 142 0 0 8 9 0 callmet\nE 11 258 0 0 6 10 0 DPLUS\nI 1 255 0 2 1 11 0 Set line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nINT 1 1\nINT 2 2\nNAME 21 A\nNAME 23 B\nCID 1 0 19\nCID 2 0 21\n"
     "CID 3 0 9\nCID 4 0 23\nENTRY 1\n"},
    {"TableMethodCallStatement", "CALLMET B.clone(2)\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 149 0 1 3 0 0 clone\nE 3 302 0 1 0 0 0 LINTG\n"
     "I 1 214 0 2 2 0 3 Kolmet line 1\nI 2 0 0 0 0 0 0 - line 0\nINT 1 2\nNAME 21 B\nCID 1 0 21\n"
     "ENTRY 1\n"},
    // A computed function name is one 312 cell linking the name's value expression.
    {"ComputedFunctionName", "X = FUNC =B(1)\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 3 0 0 VARIA\nE 3 302 0 1 0 0 0 LINTG\n"
     "E 4 312 0 2 0 0 0 EXPR\nE 5 80 0 0 4 0 0 func\nI 1 255 0 2 1 5 0 Set line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nINT 1 1\nNAME 21 B\nCID 1 0 19\nCID 2 0 21\nENTRY 1\n"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, Listing, ::testing::ValuesIn(LISTINGS),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    const char* text;
    const char* message;  // the refusal the three records carry
};

class Refusal : public Script, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, EndsWithStatusMinusFiveAndTheEntryRecords) {
    expectRefused(GetParam().text, GetParam().message);
}

const RefusalCase REFUSALS[] = {
    {"Modulo", "AMOUNT = 7 % 2\n", "The operator MOD isn't managed"},
    {"CastWithOneArgument", "X = CAST(A)\n", "bad number of arguments for CAST"},
    // The parser takes APPEND as a function; no built-in of that name exists.
    {"StatementNameAsFunction", "X = APPEND(A)\n", "The function APPEND isn't managed"},
    // Linking or indexing through a class number would write into another cell.
    {"IndexOnAClass", "X = [V](1)\n", "a class without member has no member or index"},
    {"MemberOfAClass", "X = [F:ITM].B\n", "a class without member has no member or index"},
    {"ClassAsAnIndex", "X = A([V])\n", "a class without member is no index or length"},
    // A class number where a cell number belongs (a header, a tail, a next link) is refused;
    // only the last argument of a typed call may be one.
    {"ClassLinkedAfterAnArgument", "X = LEN2(A, [V])\n",
     "a class without member is no argument of LEN2"},
    {"ClassFirstOfAnUntypedCall", "X = LEN2([V], A)\n",
     "a class without member is no argument of LEN2"},
    {"ClassLinkedInATypedCall", "X = MASKNAM(A, [V])\n",
     "a class without member is no argument of MASKNAM"},
    {"ClassBeforeTheLastOfATypedCall", "X = CLAVAR([V], A)\n",
     "a class without member is no argument of CLAVAR"},
    {"ClassInEvalue", "X = EVALUE(A, [V])\n", "a class without member is no argument of EVALUE"},
    {"ClassInSigma", "X = SIGMA(I = 1, I <= 2, [V])\n",
     "a class without member is no argument of SIGMA"},
    {"ClassIndexOfAMember", "X = A.B(1, [V])\n", "a class without member is no index or length"},
    {"ClassAsARangeBound", "X = A(1..[V])\n", "a class without member is no index or length"},
    {"ClassArgumentOfAMethod", "X = FMET A.M([V])\n",
     "a class without member is no argument of a method"},
    {"ClassArgumentOfATableMethod", "CALLMET A.clone([V])\n",
     "a class without member is no argument of a method"},
    {"ClassArgumentOfANewInstance", "X = NEWINSTANCE O([V])\n",
     "a class without member is no argument of a new instance"},
    {"ClassArgumentOfAFunction", "X = FUNC F([V], A)\n",
     "a class without member is no argument of a function"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, Refusal, ::testing::ValuesIn(REFUSALS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
