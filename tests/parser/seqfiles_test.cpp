// Sequential-file statements: the three opens as one OPEN node with its mode, RDSEQ, WRSEQ with
// its empty places, GETSEQ and PUTSEQ, SEEK with and without a position word, IOMODE.
#include <gtest/gtest.h>

#include "parser/statement_cases.h"

using namespace tvltest;

namespace {

// OPENI, OPENO and OPENIO differ only in the mode of the node: r, w and "r+". The first two rows
// check that a statement may end at a newline or at the end of the text.
TEST(SeqFiles, OpensReadsAndWrites) {
    // WRSEQ has one place more than it has separators: "A;;B" has two separators and three places,
    // "," alone has two, and a bare WRSEQ has one. A USING with nothing after it leaves an empty
    // list here, while OPENI refuses it.
    const ParseCase cases[] = {
        {"OPENI\n", "(OPEN mode=r)"},
        {"OPENI", "(OPEN mode=r)"},
        {"OPENO USING [F]", "(OPEN mode=w clas=(CLAS abbreviation=F))"},
        {"OPENIO FNAME, 256 USING [F]",
         "(OPEN mode=\"r+\" clas=(CLAS abbreviation=F) openExp=(INTEGER 256) name=(IDENT FNAME))"},
        {"OPENI \"f\" + X", "(OPEN mode=r name=(OP op=ADD args=[(STRING f) (IDENT X)]))"},
        {"RDSEQ A, B USING T", "(RDSEQ expressions=[(IDENT A) (IDENT B)] using=[(IDENT T)])"},
        {"RDSEQ A; B", "(RDSEQ expressions=[(IDENT A) (IDENT B)] using=[])"},
        // Every empty place of the list holds a MISSINGVALUE node.
        {"WRSEQ A;;B", "(WRSEQ using=[] values=[(IDENT A) (MISSINGVALUE) (IDENT B)])"},
        {"WRSEQ", "(WRSEQ using=[] values=[(MISSINGVALUE)])"},
        {"WRSEQ ,", "(WRSEQ using=[] values=[(MISSINGVALUE) (MISSINGVALUE)])"},
        {"WRSEQ A USING [F]", "(WRSEQ using=[(CLAS abbreviation=F)] values=[(IDENT A)])"},
        {"WRSEQ USING", "(WRSEQ using=[] values=[(MISSINGVALUE)])"},
        {"GETSEQ 3, A; B SIZED 10 USING [F]",
         "(GETSEQ seqExp=(INTEGER 3) expressions=[(IDENT A) (IDENT B)] sized=[(INTEGER 10)] using=[(CLAS "
         "abbreviation=F)])"},
        {"PUTSEQ N, A SIZED", "(PUTSEQ seqExp=(IDENT N) expressions=[(IDENT A)] sized=[] using=[])"},
    };
    expect_cases(cases);
}

// After a position word the sign becomes the direction: "LAST - 1" gives direction=-1 and INTEGER
// 1. Without such a word the sign belongs to the expression, so "SEEK -2" has direction=1 and a
// USUB node. SEEK stores "first" as FIRST, but IOMODE keeps the spelling it was given.
TEST(SeqFiles, SeekAndIoMode) {
    const ParseCase cases[] = {
        // A position word without sign: no expression, the value 0.
        {"SEEK FIRST", "(SEEK 0 mode=FIRST using=[])"},
        {"SEEK first USING [F]", "(SEEK 0 mode=FIRST using=[(CLAS abbreviation=F)])"},
        {"SEEK CURR + 3", "(SEEK mode=CURR direction=1 seekExp=(INTEGER 3) using=[])"},
        {"SEEK LAST - 1", "(SEEK mode=LAST direction=-1 seekExp=(INTEGER 1) using=[])"},
        {"SEEK 10", "(SEEK direction=1 seekExp=(INTEGER 10) using=[])"},
        {"SEEK -2", "(SEEK direction=1 seekExp=(OP op=USUB args=[(INTEGER 2)]) using=[])"},
        // Any other word is read again as the expression, and kept as the mode.
        {"SEEK N", "(SEEK mode=N direction=1 seekExp=(IDENT N) using=[])"},
        {"SEEK N + 1 USING [F]",
         "(SEEK mode=N direction=1 seekExp=(OP op=ADD args=[(IDENT N) (INTEGER 1)]) using=[(CLAS abbreviation=F)])"},
        {"IOMODE bin 1 USING [F]", "(IOMODE mode=bin seekExp=(INTEGER 1) using=[(CLAS abbreviation=F)])"},
        {"IOMODE Text X", "(IOMODE mode=Text seekExp=(IDENT X) using=[])"},
    };
    expect_cases(cases);
}

// These rows compare the position too. It counts characters from 0: "GETSEQ 3" ends at 8, where
// the comma is missed, and in "OPENO X USING Y" the refused Y stands at 14.
TEST(SeqFiles, RefusedTexts) {
    const ParseCase cases[] = {
        {"GETSEQ 3", "error: , missing pos 8 near line 1:"},
        {"GETSEQ", "error: missing expression pos 6 near line 1:"},
        {"GETSEQ 3,", "error: missing expression pos 9 near line 1:"},
        {"OPENI USING", "error: [class] expected pos 11 near line 1:"},
        {"OPENI X,", "error: missing expression pos 8 near line 1:"},
        {"OPENO X USING Y", "error: [class] expected pos 14 near line 1:"},
        {"RDSEQ", "error: missing expression pos 5 near line 1:"},
        {"SEEK", "error: missing expression pos 4 near line 1:"},
        {"SEEK CURR +", "error: missing expression pos 11 near line 1:"},
        {"IOMODE", "error: identifier or keyword missing pos 6 near line 1:"},
        {"IOMODE bin", "error: missing expression pos 10 near line 1:"},
    };
    expect_cases(cases);
}

}  // namespace
