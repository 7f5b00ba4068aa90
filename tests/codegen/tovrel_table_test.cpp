// Table statements through `exprcheck gen -s` on real scripts: the read riders and what they
// point to, the key kinds and operator codes the records carry, the DELETE conditions, the CLOSE
// kinds, table lists with their selections and orderings, links, updates and locks.
#include <gtest/gtest.h>

#include <string>

#include "codegen/script_run.h"
#include "codegen/tovrel_generator.h"

using namespace tvltest;

namespace {

class TableListing : public ListingScript {};

TEST_P(TableListing, CompilesToTheseCells) { expectListing(); }

// The first name of a script is at position 21; class M is the predefined class 5.
const ListingCase LISTINGS[] = {
    // A read without hint, lock wait or stability is its block's closing instruction alone.
    {"PlainRead", "READ [M]K NXT\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nI 1 16 309 2 1 31 0 Read line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nNAME 21 K\nCID 1 5 21\nENTRY 1\n"},
    // The read, then a rider {p1 the read, p2 the hint, flag 179}; the read keeps the key's kind
    // (309) though the hint is a bare name.
    {"ReadWithHint", "READ [M]K(2) = 1;2 HINT KEY H\n",
     "STATUS 2\nE 1 309 0 1 2 0 0 VARIA\nE 2 302 0 1 0 0 0 LINTG\nE 3 302 0 2 0 0 4 LINTG\n"
     "E 4 302 0 3 0 0 0 LINTG\nE 5 309 0 2 0 0 0 VARIA\nE 6 312 0 5 0 0 0 EXPR\n"
     "I 1 16 309 0 1 271 3 Read line 1\nI 2 16 179 3 1 6 0 Read line 1\nI 3 0 0 0 0 0 0 - line 0\n"
     "INT 1 2\nINT 2 1\nINT 3 2\nNAME 21 K\nNAME 23 H\nCID 1 5 21\nCID 2 0 23\nENTRY 2\n"},
    {"ReadNoHint", "READ [M]K CURR NOHINT\n",
     "STATUS 2\nE 1 309 0 1 0 0 0 VARIA\nI 1 16 309 0 1 35 0 Read line 1\n"
     "I 2 16 176 3 1 0 0 Read line 1\nI 3 0 0 0 0 0 0 - line 0\nNAME 21 K\nCID 1 5 21\nENTRY 2\n"},
    {"ReadLockWithLockWait", "READLOCK [M]K CURR WITH LOCKWAIT = 5\n",
     "STATUS 2\nE 1 309 0 1 0 0 0 VARIA\nE 2 302 0 1 0 0 0 LINTG\n"
     "I 1 43 309 0 1 35 0 Readlock line 1\nI 2 43 255 3 1 2 0 Readlock line 1\n"
     "I 3 0 0 0 0 0 0 - line 0\nINT 1 5\nNAME 21 K\nCID 1 5 21\nENTRY 2\n"},
    // With both, the rider carries the hint; the lock-wait value is compiled (E 4) and reaches
    // no operand.
    {"ReadLockWithLockWaitAndHint", "READLOCK [M]K CURR WITH LOCKWAIT = 5 HINT KEY H\n",
     "STATUS 2\nE 1 309 0 1 0 0 0 VARIA\nE 2 309 0 2 0 0 0 VARIA\nE 3 312 0 2 0 0 0 EXPR\n"
     "E 4 302 0 1 0 0 0 LINTG\nI 1 43 309 0 1 35 0 Readlock line 1\n"
     "I 2 43 179 3 1 3 0 Readlock line 1\nI 3 0 0 0 0 0 0 - line 0\nINT 1 5\nNAME 21 K\nNAME 23 H\n"
     "CID 1 5 21\nCID 2 0 23\nENTRY 2\n"},
    {"ReadWithStability", "READ [M]K CURR WITH STABILITY\n",
     "STATUS 2\nE 1 309 0 1 0 0 0 VARIA\nI 1 16 309 0 1 35 0 Read line 1\n"
     "I 2 16 176 3 1 0 0 Read line 1\nI 3 0 0 0 0 0 0 - line 0\nNAME 21 K\nCID 1 5 21\nENTRY 2\n"},
    {"LookWithStabilityIsOneInstruction", "LOOK [M]K CURR WITH STABILITY\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nI 1 19 309 2 1 35 0 Look line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nNAME 21 K\nCID 1 5 21\nENTRY 1\n"},
    // A class alone: p1 the class number, kind 322.
    {"ReadClassOnly", "READ [M] NEXT\n",
     "STATUS 1\nI 1 16 322 2 5 3 0 Read line 1\nI 2 0 0 0 0 0 0 - line 0\nENTRY 1\n"},
    // A bare identifier: a 312 cell over the variable, kind 311.
    {"ReadBareIdentifierKey", "READ K FIRST\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 312 0 1 0 0 0 EXPR\nI 1 16 311 2 2 28 0 Read line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nNAME 21 K\nCID 1 0 21\nENTRY 1\n"},
    {"Write", "WRITE [M]\n",
     "STATUS 1\nI 1 17 322 2 5 0 0 Write line 1\nI 2 0 0 0 0 0 0 - line 0\nENTRY 1\n"},
    {"RewriteByKey", "REWRITE [M]K = 1\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 302 0 1 0 0 0 LINTG\n"
     "I 1 18 309 2 1 271 2 Rewrite line 1\nI 2 0 0 0 0 0 0 - line 0\nINT 1 1\nNAME 21 K\n"
     "CID 1 5 21\nENTRY 1\n"},
    {"DeleteByKey", "DELETEBYKEY [M]K LAST\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nI 1 243 309 2 1 29 0 Deletebykey line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nNAME 21 K\nCID 1 5 21\nENTRY 1\n"},
    // The key name becomes a 114 cell (its name position, the index in the tail) under the 335
    // condition.
    {"DeleteWithKeyNameAndIndex", "DELETE [M]K(1) >= 2\n",
     "STATUS 1\nE 1 302 0 1 0 0 0 LINTG\nE 2 114 0 21 0 1 0 key\nE 3 302 0 2 0 0 0 LINTG\n"
     "E 4 335 0 268 3 2 0 LKCMP\nI 1 15 322 2 5 4 0 Delete line 1\nI 2 0 0 0 0 0 0 - line 0\n"
     "INT 1 1\nINT 2 2\nNAME 21 K\nENTRY 1\n"},
    {"DeleteWhere", "DELETE [M] WHERE A = 1\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 302 0 1 0 0 0 LINTG\nE 3 271 0 0 1 2 0 CEQUA\n"
     "I 1 15 322 2 5 3 0 Delete line 1\nI 2 0 0 0 0 0 0 - line 0\nINT 1 1\nNAME 21 A\nCID 1 0 21\n"
     "ENTRY 1\n"},
    // Nothing given: the current record, 335 {35}.
    {"DeleteWithoutKeyOrWhere", "DELETE\n",
     "STATUS 1\nE 1 335 0 35 0 0 0 LKCMP\nI 1 15 322 2 0 1 0 Delete line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nENTRY 1\n"},
    {"CloseLocalMask", "CLOSE LOCAL MASK [M]\n",
     "STATUS 1\nE 1 5 0 0 0 0 0 errl\nI 1 129 76 2 21 1 0 Close line 1\nI 2 0 0 0 0 0 0 - line 0\n"
     "ENTRY 1\n"},
    {"CloseTable", "CLOSE FILE [M]\n",
     "STATUS 1\nE 1 5 0 0 0 0 0 errl\nI 1 129 0 2 20 1 0 Close line 1\nI 2 0 0 0 0 0 0 - line 0\n"
     "ENTRY 1\n"},
    {"LogicClose", "LOGICCLOSE MASK [M]\n",
     "STATUS 1\nE 1 5 0 0 0 0 0 errl\nI 1 244 0 2 21 1 0 Logicclose line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nENTRY 1\n"},
    // One instruction 20, LOCAL 76; the three item cells chained, each with its class and an empty
    // selection.
    {"FilesLocalThreeItems", "LOCAL FILE [M]A, [M]B, [M]C\n",
     "STATUS 1\nE 1 313 0 21 0 0 0 LIDEN\nE 2 315 0 1 5 3 5 FLEX\nE 3 0 0 0 0 0 0 -\n"
     "E 4 313 0 23 0 0 0 LIDEN\nE 5 315 0 4 5 6 8 FLEX\nE 6 0 0 0 0 0 0 -\n"
     "E 7 313 0 5 0 0 0 LIDEN\nE 8 315 0 7 5 9 0 FLEX\nE 9 0 0 0 0 0 0 -\n"
     "I 1 20 76 2 2 0 0 File line 1\nI 2 0 0 0 0 0 0 - line 0\nNAME 21 A\nNAME 23 B\nENTRY 1\n"},
    // A class alone: 314 {header the class, tail an empty 0 cell}.
    {"FileClassOnly", "FILE [M]\n",
     "STATUS 1\nE 1 314 0 0 5 2 0 FLID\nE 2 0 0 0 0 0 0 -\nI 1 20 0 2 1 0 0 File line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nENTRY 1\n"},
    // The selection is the WHERE condition, the ordering follows it: 114 {the name position of K,
    // header 123}.
    {"FileWhereOrderByKey", "FILE \"TBL\" [M] WHERE A = 1 ORDER BY KEY K DESC\n",
     "STATUS 1\nE 1 306 0 1 0 0 0 LSTRG\nE 2 315 0 1 5 5 0 FLEX\nE 3 309 0 1 0 0 0 VARIA\n"
     "E 4 302 0 1 0 0 0 LINTG\nE 5 271 0 0 3 4 6 CEQUA\nE 6 114 0 23 123 0 0 key\n"
     "I 1 20 0 2 2 0 0 File line 1\nI 2 0 0 0 0 0 0 - line 0\nINT 1 1\nSTR 1 TBL\nNAME 21 A\n"
     "NAME 23 K\nCID 1 0 21\nENTRY 1\n"},
    {"FileOrderItems", "FILE [M]T ORDER BY A ASC; B DESC\n",
     "STATUS 1\nE 1 313 0 21 0 0 0 LIDEN\nE 2 315 0 1 5 3 0 FLEX\nE 3 0 0 0 0 0 7 -\n"
     "E 4 309 0 1 0 0 6 VARIA\nE 5 309 0 2 0 0 0 VARIA\nE 6 332 0 0 5 0 0 UDESC\n"
     "E 7 114 1 0 4 0 0 key\nI 1 20 0 2 2 0 0 File line 1\nI 2 0 0 0 0 0 0 - line 0\nNAME 21 T\n"
     "NAME 23 A\nNAME 25 B\nCID 1 0 23\nCID 2 0 25\nENTRY 1\n"},
    // Each item is a read (16, mode 6) inside the link block; the link points to the first and
    // carries the class, AS class and selection.
    {"LinkItems", "LINK [M] WITH [N]K = 1 AS [P] WHERE A = 1\n",
     "STATUS 2\nE 1 309 0 1 0 0 0 VARIA\nE 2 302 0 1 0 0 0 LINTG\nE 3 309 0 2 0 0 0 VARIA\n"
     "E 4 302 0 2 0 0 0 LINTG\nE 5 271 0 0 3 4 0 CEQUA\nI 1 16 309 0 1 6 2 Read line 1\n"
     "I 2 128 5 3 5 1 12 Link line 1\nI 3 0 0 0 0 0 0 - line 0\nINT 1 1\nINT 2 1\nNAME 21 N\n"
     "NAME 23 K\nNAME 25 P\nNAME 27 A\nCLA 11 21 0\nCLA 12 25 0\nCID 1 11 23\nCID 2 0 27\n"
     "ENTRY 2\n"},
    {"LinkApproximateItem", "LINK [M] WITH [N]K ~= 1\n",
     "STATUS 2\nE 1 309 0 1 0 0 0 VARIA\nE 2 302 0 1 0 0 0 LINTG\nE 3 0 0 0 0 0 0 -\n"
     "I 1 16 309 0 1 8 2 Read line 1\nI 2 128 3 3 5 1 0 Link line 1\nI 3 0 0 0 0 0 0 - line 0\n"
     "INT 1 1\nNAME 21 N\nNAME 23 K\nCLA 11 21 0\nCID 1 11 23\nENTRY 2\n"},
    {"UpdateWhere", "UPDATE [M] WHERE A = 1 WITH A = 1, B = 2\n",
     "STATUS 3\nE 1 309 0 1 0 0 0 VARIA\nE 2 302 0 1 0 0 0 LINTG\nE 3 271 0 0 1 2 0 CEQUA\n"
     "E 4 321 0 5 3 0 0 LFILT\nE 5 309 0 1 0 0 0 VARIA\nE 6 302 0 2 0 0 0 LINTG\n"
     "E 7 309 0 2 0 0 0 VARIA\nE 8 302 0 3 0 0 0 LINTG\nI 1 255 0 2 5 6 0 Set line 1\n"
     "I 2 255 0 0 7 8 0 Set line 1\nI 3 149 321 4 4 0 1 Update line 1\nI 4 0 0 0 0 0 0 - line 0\n"
     "INT 1 1\nINT 2 1\nINT 3 2\nNAME 21 A\nNAME 23 B\nCID 1 0 21\nCID 2 0 23\nENTRY 3\n"},
    // Without WHERE the filter's condition is the current record, 335 {35}.
    {"UpdateWithoutWhere", "UPDATE [M] WITH A = 1\n",
     "STATUS 2\nE 1 0 0 0 0 0 0 -\nE 2 321 0 5 5 0 0 LFILT\nE 3 309 0 1 0 0 0 VARIA\n"
     "E 4 302 0 1 0 0 0 LINTG\nE 5 335 0 35 0 0 0 LKCMP\nI 1 255 0 0 3 4 0 Set line 1\n"
     "I 2 149 321 3 2 0 1 Update line 1\nI 3 0 0 0 0 0 0 - line 0\nINT 1 1\nNAME 21 A\nCID 1 0 21\n"
     "ENTRY 2\n"},
    {"LockClasses", "LOCK [M], [N]\n",
     "STATUS 1\nE 1 314 0 5 0 0 2 FLID\nE 2 314 0 11 0 0 0 FLID\nI 1 41 0 2 1 0 0 Lock line 1\n"
     "I 2 0 0 0 0 0 0 - line 0\nNAME 21 N\nCLA 11 21 0\nENTRY 1\n"},
    {"LockNamesWithLockWait", "LOCK L1, L2 WITH LOCKWAIT = 5\n",
     "STATUS 1\nE 1 313 0 21 0 0 2 LIDEN\nE 2 313 0 24 0 0 0 LIDEN\nE 3 302 0 1 0 0 0 LINTG\n"
     "I 1 41 0 2 1 3 0 Lock line 1\nI 2 0 0 0 0 0 0 - line 0\nINT 1 5\nNAME 21 L1\nNAME 24 L2\n"
     "ENTRY 1\n"},
    {"Unlock", "UNLOCK [M]\n",
     "STATUS 1\nE 1 314 0 5 0 0 0 FLID\nI 1 42 0 2 1 0 0 Unlock line 1\nI 2 0 0 0 0 0 0 - line 0\n"
     "ENTRY 1\n"},
    {"DeleteWhereKey", "DELETE [M] WHERE KEY K(1) = 2\n",
     "STATUS 1\nE 1 302 0 1 0 0 0 LINTG\nE 2 114 0 21 0 1 0 key\nE 3 302 0 2 0 0 0 LINTG\n"
     "E 4 335 0 271 3 2 0 LKCMP\nI 1 15 322 2 5 4 0 Delete line 1\nI 2 0 0 0 0 0 0 - line 0\n"
     "INT 1 1\nINT 2 2\nNAME 21 K\nENTRY 1\n"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, TableListing, ::testing::ValuesIn(LISTINGS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OrderDirection, AscendingDescendingOrNone) {
    EXPECT_EQ(grammar::TovrelGenerator::getOrderDirection(1), 122);
    EXPECT_EQ(grammar::TovrelGenerator::getOrderDirection(-1), 123);
    EXPECT_EQ(grammar::TovrelGenerator::getOrderDirection(0), 0);
    EXPECT_EQ(grammar::TovrelGenerator::getOrderDirection(2), 0);
}

TEST(KeyOperator, PositionsComparisonsAndTheCurrentRecordOtherwise) {
    const std::pair<const char*, int> cases[] = {
        {"EQ", 271}, {"GT", 267},  {"GE", 268}, {"LT", 269}, {"LE", 270}, {"FIRST", 28},
        {"CURR", 35}, {"LAST", 29}, {"PREV", 30}, {"NEXT", 3}, {"NXT", 31}, {"NE", 35},
        {"", 35},     {"next", 35}};
    for (const auto& [text, code] : cases)
        EXPECT_EQ(grammar::TovrelGenerator::getKeyOperator(text), code) << text;
}

}  // namespace
