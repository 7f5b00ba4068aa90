// SQL requests, column lists and transactions through `exprcheck gen -s` on real scripts: the
// request cell the SQL statements carry, the three kinds of column, the EXTENDED mark, and the
// transaction's VC items.
#include <gtest/gtest.h>

#include <string>

#include "codegen/script_run.h"

using namespace tvltest;

namespace {

class SqlListing : public ListingScript {};

TEST_P(SqlListing, CompilesToTheseCells) { expectListing(); }

// The first name of a script is at position 21; class M is the predefined class 5.
const ListingCase LISTINGS[] = {
    // p1 the request: a 0 cell {tail the SQL text, type 166}; no FROM, no USING.
    {"ExecSqlAlone", "EXECSQL SQL \"select 1\"\n",
     "STATUS 1\nE 1 306 0 1 0 0 0 LSTRG\nE 2 0 166 0 0 1 0 -\nI 1 188 0 2 2 0 0 Execsql line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nSTR 1 select 1\nENTRY 1\n"},
    // The request's header is the FROM item; p2 the USING item.
    {"ExecSqlFromUsing", "EXECSQL FROM AA SQL \"x\" USING CC\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 306 0 1 0 0 0 LSTRG\nE 3 0 166 0 1 2 0 -\n"
     "E 4 309 0 2 0 0 0 VARIA\nI 1 188 0 2 3 4 0 Execsql line 1\nI 2 0 0 0 0 0 0 - line 0\n"
     "STR 1 x\nNAME 21 AA\nNAME 24 CC\nCID 1 0 21\nCID 2 0 24\nENTRY 1\n"},
    {"AnaSql", "ANASQL SQL QQ\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 0 166 0 0 1 0 -\nI 1 182 0 2 2 0 0 Anasql line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nNAME 21 QQ\nCID 1 0 21\nENTRY 1\n"},
    // {p1 the class, p2 the first column, p3 133 for EXTENDED}. The columns, linked: a name
    // (309), a name with a value and a computed one (312 over the value), a class alone (322
    // over the class cell), a name in class M with its indexes from the header. WITH MASK
    // reaches no operand.
    {"Columns", "COLUMNS [X:ABC] (AA, BB = 1, =CC + 1, [Y:DEF], [M]DD(1, 2)) EXTENDED\n"
                "COLUMNS [M] WITH MASK ([M]EE)\n",
     "STATUS 1\nE 1 309 0 1 0 0 3 VARIA\nE 2 302 0 1 0 0 0 LINTG\nE 3 312 0 2 0 0 7 EXPR\n"
     "E 4 309 0 2 0 0 0 VARIA\nE 5 302 0 2 0 0 0 LINTG\nE 6 258 0 0 4 5 0 DPLUS\n"
     "E 7 312 0 6 0 0 8 EXPR\nE 8 322 0 12 0 0 9 CLASS\nE 9 309 0 3 10 0 0 VARIA\n"
     "E 10 302 0 3 0 0 11 LINTG\nE 11 302 0 4 0 0 0 LINTG\nE 12 309 0 4 0 0 0 VARIA\n"
     "I 1 63 0 2 11 1 133 Columns line 1\nI 2 63 0 3 5 12 0 Columns line 2\n"
     "I 3 0 0 0 0 0 0 - line 0\nINT 1 1\nINT 2 1\nINT 3 1\nINT 4 2\nNAME 21 ABC\nNAME 25 AA\n"
     "NAME 28 CC\nNAME 31 Y\nNAME 33 DEF\nNAME 37 DD\nNAME 40 EE\nCLA 11 19 21\nCLA 12 31 33\n"
     "CID 1 0 25\nCID 2 0 28\nCID 3 5 37\nCID 4 5 40\nENTRY 1\n"},
    // p1 the first VC item, linked to the next.
    {"TransactionBegin", "TRBEGIN [M], [N]\n",
     "STATUS 1\nE 1 314 0 0 5 0 2 FLID\nE 2 314 0 0 11 0 0 FLID\nI 1 77 0 2 1 0 0 Trbegin line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nNAME 21 N\nCLA 11 21 0\nENTRY 1\n"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, SqlListing, ::testing::ValuesIn(LISTINGS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
