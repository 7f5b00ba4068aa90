// Subprogram headers, calls and result statements through `exprcheck gen -s` on real scripts:
// the operands the interpreter enters and calls through, the names recorded for the closing
// check, and the repeats refused.
#include <gtest/gtest.h>

#include <string>

#include "codegen/script_run.h"

using namespace tvltest;

namespace {

class CallListing : public ListingScript {};

TEST_P(CallListing, CompilesToTheseCells) { expectListing(); }

// Name positions 1 to 20 hold the class letters (F is 11, R 17, X 19); the first name of a
// script is at 21.
const ListingCase LISTINGS[] = {
    // The header names itself (p1) and its first parameter (p2, the names chained) and is entered
    // like a label.
    {"SubprogHeader", "SUBPROG Constructor(A, B)\nRETURN\n",
     "STATUS 1\nE 1 313 0 33 0 0 2 LIDEN\nE 2 313 0 35 0 0 0 LIDEN\n"
     "I 1 100 0 2 21 1 0 Procedure line 1\nI 2 14 0 3 0 0 0 Return line 2\n"
     "I 3 0 0 0 0 0 0 - line 0\nNAME 21 CONSTRUCTOR\nNAME 33 A\nNAME 35 B\nLAB 1 21 1 0\n"
     "ENTRY 1\n"},
    {"FunprogHeader", "FUNPROG F(X)\nEND X\n",
     "STATUS 1\nE 1 313 0 19 0 0 0 LIDEN\nE 2 309 0 1 0 0 0 VARIA\nI 1 180 0 2 11 1 0 Func line 1\n"
     "I 2 13 0 3 2 0 0 End line 2\nI 3 0 0 0 0 0 0 - line 0\nCID 1 0 19\nLAB 1 11 1 0\nENTRY 1\n"},
    // A written name with a parenthesised list: flag 1, p1 the name's position.
    {"CallWithParenthesisedList", "CALL NAME(A, B)\nSUBPROG NAME(X, Y)\nRETURN\n",
     "STATUS 1\nE 1 309 0 1 0 0 2 VARIA\nE 2 309 0 2 0 0 0 VARIA\nE 3 313 0 19 0 0 4 LIDEN\n"
     "E 4 313 0 30 0 0 0 LIDEN\nI 1 99 1 2 21 0 1 Call line 1\n"
     "I 2 100 0 3 21 3 0 Procedure line 2\nI 3 14 0 4 0 0 0 Return line 3\n"
     "I 4 0 0 0 0 0 0 - line 0\nNAME 21 NAME\nNAME 26 A\nNAME 28 B\nNAME 30 Y\nCID 1 0 26\n"
     "CID 2 0 28\nLAB 1 21 2 0\nENTRY 1\n"},
    // The same name with a WITH list: flag 3, p1 a symbol.
    {"CallWithWithList", "CALL NAME WITH A, B\nSUBPROG NAME(X, Y)\nRETURN\n",
     "STATUS 1\nE 1 313 0 21 0 0 0 LIDEN\nE 2 309 0 1 0 0 3 VARIA\nE 3 309 0 2 0 0 0 VARIA\n"
     "E 4 313 0 19 0 0 5 LIDEN\nE 5 313 0 30 0 0 0 LIDEN\nI 1 99 3 2 1 0 2 Call line 1\n"
     "I 2 100 0 3 21 4 0 Procedure line 2\nI 3 14 0 4 0 0 0 Return line 3\n"
     "I 4 0 0 0 0 0 0 - line 0\nNAME 21 NAME\nNAME 26 A\nNAME 28 B\nNAME 30 Y\nCID 1 0 26\n"
     "CID 2 0 28\nLAB 1 21 2 0\nENTRY 1\n"},
    // A computed name: a 312 cell over its value; FROM names the script, nothing is checked here.
    {"CallComputedNameFrom", "CALL =V WITH A FROM LIB\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 312 0 1 0 0 0 EXPR\nE 3 309 0 2 0 0 0 VARIA\n"
     "E 4 313 0 23 0 0 0 LIDEN\nI 1 99 3 2 2 4 3 Call line 1\nI 2 0 0 0 0 0 0 - line 0\nNAME 21 A\n"
     "NAME 23 LIB\nCID 1 0 1\nCID 2 0 21\nENTRY 1\n"},
    {"CallFromText", "CALL NAME FROM \"LIB\"\n",
     "STATUS 1\nE 1 306 0 1 0 0 0 LSTRG\nI 1 99 1 2 21 1 0 Call line 1\nI 2 0 0 0 0 0 0 - line 0\n"
     "STR 1 LIB\nNAME 21 NAME\nENTRY 1\n"},
    // R = F(A, B): a 271 cell over R and the 80 cell of F; the arguments of F become the 94 list.
    {"CallUiResultOfAFunction", "CALLUI R = F(A, B)\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 352 0 0 11 0 0 -\nE 3 80 0 0 2 0 0 func\n"
     "E 4 271 0 0 1 3 0 CEQUA\nE 5 309 0 2 0 0 6 VARIA\nE 6 309 0 3 0 0 0 VARIA\n"
     "E 7 94 0 0 5 0 0 with\nI 1 174 0 2 0 4 7 Selfic line 1\nI 2 0 0 0 0 0 0 - line 0\nNAME 21 A\n"
     "NAME 23 B\nCID 1 0 17\nCID 2 0 21\nCID 3 0 23\nENTRY 1\n"},
    // A WITH list replaces the arguments after "=", which are not generated.
    {"CallUiWithListWins", "CALLUI R = F(A) WITH C\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 352 0 0 11 0 0 -\nE 3 80 0 0 2 0 0 func\n"
     "E 4 271 0 0 1 3 0 CEQUA\nE 5 309 0 2 0 0 0 VARIA\nE 6 94 0 0 5 0 0 with\n"
     "I 1 174 0 2 0 4 6 Selfic line 1\nI 2 0 0 0 0 0 0 - line 0\nCID 1 0 17\nCID 2 0 5\nENTRY 1\n"},
    // Deeper in the expression a name with arguments stays an indexed variable: T is no function
    // and the statement has no argument list.
    {"CallUiIndexInsideTheExpression", "CALLUI R = X + T(1)\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 0 VARIA\nE 3 309 0 3 4 0 0 VARIA\n"
     "E 4 302 0 1 0 0 0 LINTG\nE 5 258 0 0 2 3 0 DPLUS\nE 6 271 0 0 1 5 0 CEQUA\n"
     "I 1 174 0 2 0 6 0 Selfic line 1\nI 2 0 0 0 0 0 0 - line 0\nINT 1 1\nNAME 21 T\nCID 1 0 17\n"
     "CID 2 0 19\nCID 3 0 21\nENTRY 1\n"},
    // Both indexes are kept, neither becomes a call.
    {"CallUiTwoIndexesInsideTheExpression", "CALLUI R = T(1) + T(2)\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 3 0 0 VARIA\nE 3 302 0 1 0 0 0 LINTG\n"
     "E 4 309 0 2 5 0 0 VARIA\nE 5 302 0 2 0 0 0 LINTG\nE 6 258 0 0 2 4 0 DPLUS\n"
     "E 7 271 0 0 1 6 0 CEQUA\nI 1 174 0 2 0 7 0 Selfic line 1\nI 2 0 0 0 0 0 0 - line 0\nINT 1 1\n"
     "INT 2 2\nNAME 21 T\nCID 1 0 17\nCID 2 0 21\nENTRY 1\n"},
    {"CallUiBareTerm", "CALLUI F(A)\n",
     "STATUS 1\nE 1 309 0 1 2 0 0 VARIA\nE 2 309 0 2 0 0 0 VARIA\nI 1 174 0 2 0 1 0 Selfic line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nNAME 21 A\nCID 1 0 11\nCID 2 0 21\nENTRY 1\n"},
    {"AskUi", "ASKUI R\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nI 1 201 0 2 0 1 0 Askui line 1\nI 2 0 0 0 0 0 0 - line 0\n"
     "CID 1 0 17\nENTRY 1\n"},
    // The items are names, chained.
    {"SetModeNames", "SETMODE A, B\n",
     "STATUS 1\nE 1 313 0 21 0 0 2 LIDEN\nE 2 313 0 23 0 0 0 LIDEN\n"
     "I 1 132 0 2 1 0 0 Setmode line 1\nI 2 0 0 0 0 0 0 - line 0\nNAME 21 A\nNAME 23 B\nENTRY 1\n"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, CallListing, ::testing::ValuesIn(LISTINGS),
                         [](const auto& info) { return std::string(info.param.name); });

struct ClosingCase {
    const char* name;
    const char* text;
    const char* status;  // the listing's first line
    const char* error;   // the ERR line, empty for none
};

class CallCheck : public Script, public ::testing::WithParamInterface<ClosingCase> {};

// A local CALL is checked against the subprograms when the program closes; a CALL to another
// script is not.
TEST_P(CallCheck, ClosingCheckOfCalledNames) {
    const ClosingCase& c = GetParam();
    const Output r = run(c.text);
    ASSERT_EQ(r.status, driver_status(r.out)) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.status) << r.out;
    if (*c.error == '\0')
        EXPECT_EQ(r.out.find("ERR "), std::string::npos) << r.out;
    else
        EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
}

const ClosingCase CLOSINGS[] = {
    {"LocalCallToNothing", "CALL MISSING\n", "STATUS -39", "ERR 39 MISSING"},
    {"LocalCallDeclaredLater", "CALL P\nSUBPROG P\nRETURN\n", "STATUS 1", ""},
    {"CallFromAnotherScript", "CALL MISSING FROM \"LIB\"\n", "STATUS 1", ""},
    {"ComputedNameIsNotChecked", "CALL =V\n", "STATUS 1", ""},
};

INSTANTIATE_TEST_SUITE_P(Scripts, CallCheck, ::testing::ValuesIn(CLOSINGS),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    const char* text;
    const char* message;
};

class CallRefusal : public Script, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CallRefusal, EndsWithStatusMinusFiveAndTheEntryRecords) {
    expectRefused(GetParam().text, GetParam().message);
}

const RefusalCase REFUSALS[] = {
    {"SubprogramTwice", "SUBPROG P\nRETURN\nSUBPROG P\nRETURN\n", "Prog already defined P"},
    {"SubprogramOverALabel", "$P\nSUBPROG P\nRETURN\n", "Prog already defined P"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, CallRefusal, ::testing::ValuesIn(REFUSALS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
