// Declarations and the statements on variables and instances through `exprcheck gen -s` on real
// scripts: declaration instructions and their chained variables, scopes and passing modes, the
// references KILL and RAZ hand over, the instance statements' flags, and the forms refused.
#include <gtest/gtest.h>

#include <string>

#include "codegen/script_run.h"

using namespace tvltest;

namespace {

class DeclarationListing : public ListingScript {};

TEST_P(DeclarationListing, CompilesToTheseCells) { expectListing(); }

// Name positions 1 to 20 hold the class letters (X is 19); class cells 1 to 10 are predefined
// (M is 5).
const ListingCase LISTINGS[] = {
    // One instruction; p3 the first variable, the others chained after it.
    {"ThreeVariablesOneInstruction", "INTEGER A, B, C\n",
     "STATUS 1\nE 1 309 0 1 0 0 2 VARIA\nE 2 309 0 2 0 0 3 VARIA\nE 3 309 0 3 0 0 0 VARIA\n"
     "I 1 36 302 2 0 0 1 Integer line 1\nI 2 0 0 0 0 0 0 - line 0\nNAME 21 A\nNAME 23 B\n"
     "CID 1 0 21\nCID 2 0 23\nCID 3 0 5\nENTRY 1\n"},
    // LOCAL gives 76 in p2; a CHAR length goes to the variable's type field, its dimension to the
    // header.
    {"LocalCharWithLengths", "LOCAL CHAR S(10), T(5)(3)\n",
     "STATUS 1\nE 1 309 2 1 0 0 3 VARIA\nE 2 302 0 1 0 0 0 LINTG\nE 3 309 4 2 5 0 0 VARIA\n"
     "E 4 302 0 2 0 0 0 LINTG\nE 5 302 0 3 0 0 0 LINTG\nI 1 38 378 2 0 76 1 Char line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nINT 1 10\nINT 2 5\nINT 3 3\nNAME 21 T\nCID 1 0 3\nCID 2 0 21\n"
     "ENTRY 1\n"},
    // A parameter declaration: p2 the passing mode 102, the variable's type 1.
    {"ParameterDeclaration", "SUBPROG P(X)\nVARIABLE INTEGER X\nRETURN\n",
     "STATUS 1\nE 1 313 0 19 0 0 0 LIDEN\nE 2 309 1 1 0 0 0 VARIA\n"
     "I 1 100 0 3 21 1 2 Procedure line 1\nI 2 36 302 0 0 102 2 Integer line 2\n"
     "I 3 14 0 4 0 0 0 Return line 3\nI 4 0 0 0 0 0 0 - line 0\nNAME 21 P\nCID 1 0 19\n"
     "LAB 1 21 1 0\nENTRY 1\n"},
    {"InstanceWithUsing", "INSTANCE [M]Q USING C1\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 313 0 23 0 0 0 LIDEN\n"
     "I 1 213 369 2 2 0 1 Struct line 1\nI 2 0 0 0 0 0 0 - line 0\nNAME 21 Q\nNAME 23 C1\n"
     "CID 1 5 21\nENTRY 1\n"},
    {"ParameterWithUsing", "SUBPROG P2(X2)\nVARIABLE INSTANCE X2 USING C2\nRETURN\n",
     "STATUS 1\nE 1 313 0 24 0 0 0 LIDEN\nE 2 309 1 1 0 0 0 VARIA\nE 3 313 0 27 0 0 0 LIDEN\n"
     "I 1 100 0 3 21 1 2 Procedure line 1\nI 2 213 369 0 3 102 2 Struct line 2\n"
     "I 3 14 0 4 0 0 0 Return line 3\nI 4 0 0 0 0 0 0 - line 0\nNAME 21 P2\nNAME 24 X2\n"
     "NAME 27 C2\nCID 1 0 24\nLAB 1 21 1 0\nENTRY 1\n"},
    {"DimOneArgument", "N = DIM(A)\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 0 VARIA\nE 3 81 0 1 2 0 0 dim\n"
     "I 1 255 0 2 1 3 0 Set line 1\nI 2 0 0 0 0 0 0 - line 0\nNAME 21 N\nNAME 23 A\nCID 1 0 21\n"
     "CID 2 0 23\nENTRY 1\n"},
    {"TypeInquiry", "N = TYPE(A)\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 0 VARIA\nE 3 64 0 1 2 0 0 type\n"
     "I 1 255 0 2 1 3 0 Set line 1\nI 2 0 0 0 0 0 0 - line 0\nNAME 21 N\nNAME 23 A\nCID 1 0 21\n"
     "CID 2 0 23\nENTRY 1\n"},
    // A class without member: p1 the class, flag 20.
    {"DefaultFileClass", "DEFAULT FILE [M]\n",
     "STATUS 1\nI 1 57 20 2 5 0 0 Default line 1\nI 2 0 0 0 0 0 0 - line 0\nENTRY 1\n"},
    {"DefaultMask", "DEFAULT MASK M1\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nI 1 57 0 2 21 1 0 Default line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nNAME 21 M1\nCID 1 0 21\nENTRY 1\n"},
    {"DefaultClasses", "DEFAULT [M], [F:ITM]\n",
     "STATUS 1\nE 1 315 0 0 5 0 2 FLEX\nE 2 315 0 0 11 0 0 FLEX\nI 1 57 0 2 1 0 0 Default line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nNAME 21 ITM\nCLA 11 11 21\nENTRY 1\n"},
    {"DefaultLocal", "DEFAULT LOCAL\n",
     "STATUS 1\nI 1 57 76 2 0 0 0 Default line 1\nI 2 0 0 0 0 0 0 - line 0\nENTRY 1\n"},
    // KILL: 311 cells over class identifiers, a member of a class too.
    {"KillNamesAreClassIdentifiers", "KILL X, [M]Y, [M]\n",
     "STATUS 1\nE 1 311 0 1 0 0 2 CLID\nE 2 311 0 2 0 0 3 CLID\nE 3 311 0 3 0 0 0 CLID\n"
     "I 1 61 0 2 1 0 0 Kill line 1\nI 2 0 0 0 0 0 0 - line 0\nNAME 21 Y\nCID 1 0 19\nCID 2 5 21\n"
     "CID 3 5 0\nENTRY 1\n"},
    // RAZ: plain variables and class members are 309 cells; a class alone is a 311.
    {"RazKeepsVariables", "RAZ X, [M]Y, [M]\n",
     "STATUS 1\nE 1 309 0 1 0 0 2 VARIA\nE 2 309 0 2 0 0 3 VARIA\nE 3 311 0 3 0 0 0 CLID\n"
     "I 1 60 0 2 1 0 0 Raz line 1\nI 2 0 0 0 0 0 0 - line 0\nNAME 21 Y\nCID 1 0 19\nCID 2 5 21\n"
     "CID 3 5 0\nENTRY 1\n"},
    {"FreeInstanceForms", "FREEINSTANCE = V\nFREEINSTANCE [M]\nFREEINSTANCE [M]Y\nFREEINSTANCE V\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 312 0 1 0 0 0 EXPR\nE 3 309 0 2 0 0 0 VARIA\n"
     "E 4 309 0 1 0 0 0 VARIA\nI 1 232 1 2 0 2 0 Free line 1\nI 2 232 0 3 0 5 0 Free line 2\n"
     "I 3 232 0 4 3 0 0 Free line 3\nI 4 232 0 5 4 0 0 Free line 4\nI 5 0 0 0 0 0 0 - line 0\n"
     "NAME 21 Y\nCID 1 0 1\nCID 2 5 21\nENTRY 1\n"},
    // A class first item with a number: flag 5, p1 the second item, p2 the class, p3 the number.
    {"SetInstanceClassAndNumber", "SETINSTANCE [M] 3 WITH V\n",
     "STATUS 1\nE 1 302 0 1 0 0 0 LINTG\nE 2 309 0 1 0 0 0 VARIA\nI 1 255 5 2 2 5 1 Set line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nINT 1 3\nCID 1 0 1\nENTRY 1\n"},
    // An expression first item and a second item without number: flag 2.
    {"SetInstanceExpression", "SETINSTANCE V WITH [M]\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nI 1 255 2 2 1 5 0 Set line 1\nI 2 0 0 0 0 0 0 - line 0\n"
     "CID 1 0 1\nENTRY 1\n"},
    {"FreeGroupAndFreeze", "FREEGROUP A\nFREEZEINSTANCE = A\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nI 1 246 0 2 0 1 0 Freegroup line 1\n"
     "I 2 247 0 3 0 0 0 Freeze line 2\nI 3 0 0 0 0 0 0 - line 0\nNAME 21 A\nCID 1 0 21\nENTRY 1\n"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, DeclarationListing, ::testing::ValuesIn(LISTINGS),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    const char* text;
    const char* message;
};

class DeclarationRefusal : public Script, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DeclarationRefusal, EndsWithStatusMinusFiveAndTheEntryRecords) {
    expectRefused(GetParam().text, GetParam().message);
}

const RefusalCase REFUSALS[] = {
    {"DimWithAClassSecond", "N = DIM(A, [M])\n", "Unsupported dim expression"},
    {"DimWithThreeArguments", "N = DIM(A, B, C)\n", "Unsupported dim expression"},
    // SETSTC is read like SETINSTANCE but has no instruction: refused by name.
    {"SetStc", "SETSTC V WITH W\n", "SETSTC isn't managed"},
    {"SetStcWithClass", "SETSTC [M] 3 WITH V\n", "SETSTC isn't managed"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, DeclarationRefusal, ::testing::ValuesIn(REFUSALS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
