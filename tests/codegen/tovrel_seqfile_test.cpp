// Sequential files and channels through `exprcheck gen -s` on real scripts: the open modes, the
// seek positions with their signs, the channel modes, the kept positions of a write, the block
// transfers' size in the flag, large objects and instance parses.
#include <gtest/gtest.h>

#include <string>

#include "codegen/script_run.h"

using namespace tvltest;

namespace {

class SeqFileListing : public ListingScript {};

TEST_P(SeqFileListing, CompilesToTheseCells) { expectListing(); }

// The first name of a script is at position 21; class M is the predefined class 5.
const ListingCase LISTINGS[] = {
    // {p1 the file, p2 the expression after the comma, p3 the USING class}: OPENIO 81, OPENI
    // 47, OPENO 48.
    {"OpenModes", "OPENIO \"F\"\nOPENI \"F\", 2 USING [M]\nOPENO USING [N]\n",
     "STATUS 1\nE 1 306 0 1 0 0 0 LSTRG\nE 2 306 0 1 0 0 0 LSTRG\nE 3 302 0 1 0 0 0 LINTG\n"
     "I 1 81 0 2 1 0 0 Openio line 1\nI 2 47 0 3 2 3 5 Openi line 2\n"
     "I 3 48 0 4 0 0 11 Openo line 3\nI 4 0 0 0 0 0 0 - line 0\nINT 1 2\nSTR 1 F\nNAME 21 N\n"
     "CLA 11 21 0\nENTRY 1\n"},
    // {p1 the position, p2 the offset, p3 the USING class}: LAST minus 3 wraps the offset in a
    // 256 cell; FIRST alone has no offset; an expression alone has position 0; a sign after
    // CURR keeps the offset as it is.
    {"SeekPositionsAndSigns",
     "SEEK LAST - 3\nSEEK FIRST\nSEEK AA + 1\nSEEK CURR + 2 USING [M]\nSEEK 7\n",
     "STATUS 1\nE 1 302 0 1 0 0 0 LINTG\nE 2 256 0 0 1 0 0 UMINU\nE 3 309 0 1 0 0 0 VARIA\n"
     "E 4 302 0 2 0 0 0 LINTG\nE 5 258 0 0 3 4 0 DPLUS\nE 6 302 0 3 0 0 0 LINTG\n"
     "E 7 302 0 4 0 0 0 LINTG\nI 1 89 0 2 29 2 0 Seek line 1\nI 2 89 0 3 28 0 0 Seek line 2\n"
     "I 3 89 0 4 0 5 0 Seek line 3\nI 4 89 0 5 35 6 5 Seek line 4\nI 5 89 0 6 0 7 0 Seek line 5\n"
     "I 6 0 0 0 0 0 0 - line 0\nINT 1 3\nINT 2 1\nINT 3 2\nINT 4 7\nNAME 21 AA\nCID 1 0 21\n"
     "ENTRY 1\n"},
    // {p1 the value, p2 the USING class, p3 the mode}: the mode word in any case; an unknown
    // word gives 0.
    {"ChannelModes", "IOMODE tvlifs 1\nIOMODE TvLiUm 2 USING [M]\nIOMODE other 3\n",
     "STATUS 1\nE 1 302 0 1 0 0 0 LINTG\nE 2 302 0 2 0 0 0 LINTG\nE 3 302 0 3 0 0 0 LINTG\n"
     "I 1 192 0 2 1 0 94 Iomode line 1\nI 2 192 0 3 2 5 93 Iomode line 2\n"
     "I 3 192 0 4 3 0 0 Iomode line 3\nI 4 0 0 0 0 0 0 - line 0\nINT 1 1\nINT 2 2\nINT 3 3\n"
     "ENTRY 1\n"},
    // The empty position of the write is an empty (code 0) cell in the chain; both keep p1 0.
    {"SequentialWriteAndRead", "WRSEQ AA, , BB\nRDSEQ AA, BB USING [M]\n",
     "STATUS 1\nE 1 309 0 1 0 0 2 VARIA\nE 2 0 0 0 0 0 3 -\nE 3 309 0 2 0 0 0 VARIA\n"
     "E 4 309 0 1 0 0 5 VARIA\nE 5 309 0 2 0 0 0 VARIA\nI 1 49 0 2 0 1 0 Wrseq line 1\n"
     "I 2 50 0 3 0 4 5 Rdseq line 2\nI 3 0 0 0 0 0 0 - line 0\nNAME 21 AA\nNAME 24 BB\nCID 1 0 21\n"
     "CID 2 0 24\nENTRY 1\n"},
    // {p1 the count, p2 the first buffer, p3 the USING class, flag the SIZED expression}.
    {"BlockTransfers", "PUTSEQ 10, AA SIZED 5\nGETSEQ 1, AA, BB USING [M]\n",
     "STATUS 1\nE 1 302 0 1 0 0 0 LINTG\nE 2 309 0 1 0 0 0 VARIA\nE 3 302 0 2 0 0 0 LINTG\n"
     "E 4 302 0 3 0 0 0 LINTG\nE 5 309 0 1 0 0 6 VARIA\nE 6 309 0 2 0 0 0 VARIA\n"
     "I 1 87 3 2 1 2 0 Putseq line 1\nI 2 86 0 3 4 5 5 Getseq line 2\nI 3 0 0 0 0 0 0 - line 0\n"
     "INT 1 10\nINT 2 5\nINT 3 1\nNAME 21 AA\nNAME 24 BB\nCID 1 0 21\nCID 2 0 24\nENTRY 1\n"},
    // SETLOB: p2 a 0 cell holding the value; PARSEINSTANCE: the assignment instruction, flag 7.
    {"LargeObjectAndInstanceParse", "SETLOB AA WITH \"x\"\nPARSEINSTANCE II WITH SS\n",
     "STATUS 1\nE 1 309 0 1 0 0 0 VARIA\nE 2 306 0 1 0 0 0 LSTRG\nE 3 0 0 0 2 0 0 -\n"
     "E 4 309 0 2 0 0 0 VARIA\nE 5 309 0 3 0 0 0 VARIA\nI 1 186 0 2 1 3 0 Setbfn line 1\n"
     "I 2 255 7 3 4 5 0 Set line 2\nI 3 0 0 0 0 0 0 - line 0\nSTR 1 x\nNAME 21 AA\nNAME 24 II\n"
     "NAME 27 SS\nCID 1 0 21\nCID 2 0 24\nCID 3 0 27\nENTRY 1\n"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, SeqFileListing, ::testing::ValuesIn(LISTINGS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
