// The table server's evaluation of received programs against handles: the evaluation table, key
// programs and key values, column selections and sub-records, update assignments, and the where
// slots with the optimiser library. Programs are built with the cell stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "eval/calc.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "support/cells.h"
#include "tables/fsrcond.h"
#include "tables/fsrdisp.h"
#include "tables/fsreval.h"
#include "tables/fsrhandle.h"
#include "values/convert.h"
#include "values/date.h"
#include "values/layout.h"

namespace {

// Record of handle 1: A Integer at 0, C1 Char(255) at 4, C2 Char(255) at 259.
constexpr int A = 0;
constexpr int C1 = 4;
constexpr int C2 = 259;
// The columns lie end to end: 4 + 255 = 259 is where C2 starts and 259 + 255 = 514 is where it
// ends, so the record has no byte after its last column.
constexpr int RECORD = 514;

// Opens one table handle over a 514-byte record holding A = 3, C1 = "a" and C2 = "b", with an
// empty program p beside it. Tests add cells to p, or to further programs from program(), and
// evaluate them against that record. The handle, record and programs share one memory group, which
// sets the order of SetUp and TearDown.
class ServerEval : public ::testing::Test {
protected:
    // The group has to exist before the handle, record and program that are allocated in it, and
    // the record before set_a and set_text write to it.
    void SetUp() override {
        ASSERT_EQ(tvltest::engine_start_core(), 0);
        fsring();
        raz_err();
        Nutmsk = 255;
        group = tvg_get(nullptr, nullptr, 3, "server evaluation test");
        ASSERT_NE(group, 0u);
        tvg_keep(group);
        // The number must be 1, because field() puts table 1 in its cells by default and several
        // tests pass 1 as the handle. A handle left open by an earlier test would show up here and
        // not as a puzzling evaluation error later.
        ASSERT_EQ(op_tfs(&h), 1);
        h.group = group;
        ASSERT_EQ(cbu_new(1, group, RECORD, &h.record, "Buffer principale de table"), 0);
        set_a(3);
        set_text(C1, "a");
        set_text(C2, "b");
        p = program();
    }
    // The handle is closed while the group still holds its record; only then is the group released
    // from keeping and freed. Programs need no cleanup of their own, since they were made in the
    // same group.
    void TearDown() override {
        cl_tfs(&h);
        tvg_unkeep(group);
        tvg_free(group);
        raz_err();
    }
    // Makes an empty program in the test's group. The check is an EXPECT because a gtest ASSERT
    // returns without a value and cannot stand in a function that returns one; on failure the
    // caller may get a null pointer.
    grctx* program() {
        grctx* q = nullptr;
        EXPECT_EQ(Grammar_new(&q, nullptr, group), 0);
        return q;
    }
    // Stores through rs2vad, so the bytes of A take the record's own Integer format and not that
    // of a C++ int. a() is the reverse path through vad2rs.
    void set_a(int value) {
        tvl::result v{};
        v.type = TYP_INTEGER;
        v.int_val = value;
        ASSERT_GE(rs2vad(cbu_bu(h.record) + A, h.record, TYP_INTEGER, 0, reinterpret_cast<res_u*>(&v), 0), 0);
    }
    int a() {
        tvl::result v{};
        EXPECT_GE(vad2rs(reinterpret_cast<res_u*>(&v), cbu_bu(h.record) + A, h.record, TYP_INTEGER, 0, 0), 0);
        return static_cast<int>(v.int_val);
    }
    // Clears the whole column first, so that a shorter text leaves no tail of the former one. The
    // text may have at most 255 bytes, or it would run into what follows the column.
    void set_text(int at, const char* text) {
        std::memset(cbu_bu(h.record) + at, 0, 255);
        std::memcpy(cbu_bu(h.record) + at, text, std::strlen(text));
    }
    // Cells of program q.
    static int field(grctx* q, int at, int type = TYP_CHAR, int length = 255, int table = 1) {
        // Returns the number of the new cell, which other cells then use as an operand. The last
        // argument of stfexp is the next cell of a chain; 0 ends it, so a field made here stands
        // alone.
        return stfexp(q, FSR_FIELD, table, at, length, type, 0);
    }
    // A constant takes two steps: the value goes into the program's value store, and the cell
    // keeps the number it got there. text() does the same with a string.
    static int integer(grctx* q, int value) { return stfexp(q, 302, stfint(q, value), 0, 0, 0, 0); }
    static int text(grctx* q, const char* value) { return stfexp(q, 378, stfstr(q, value), 0, 0, 0, 0); }
    // The left operand becomes the cell's header and the right one its tail, the two links that
    // some tests rewrite by hand to damage a program.
    static int op(grctx* q, int code, int left, int right) { return stfexp(q, code, 0, left, right, 0, 0); }
    // Evaluates node n of q as an Integer, or the error.
    static int integer_of(grctx* q, int n) {
        // The value's group is given back before the status is looked at, so a failed evaluation
        // leaks nothing; after that only plain numbers are read. A Boolean comes out as 0 or 1,
        // and -999 marks a result of another type, so it can't be taken for an expected value or
        // error.
        tvl::result v{};
        const int st = evafsr(reinterpret_cast<res_u*>(&v), q, n);
        v.releaseGroup();
        if (st < 0) return st;
        return v.type == TYP_INTEGER || v.type == TYP_BOOLEAN ? static_cast<int>(v.type == TYP_BOOLEAN ? v.bool_val : v.int_val) : -999;
    }
    uint32_t group = 0;
    s_fsr h{};
    grctx* p = nullptr;
};

// Runs good and bad cells through one program. Two kinds of refusal are kept apart: a root number
// with no cell behind it is refused by evafsr itself, while a field that can't be read is refused
// by chamfi_g.
TEST_F(ServerEval, EvaluationTableServesRecordsAndRefusesTheRest) {
    const int c1 = field(p, C1);
    const int equal = op(p, 271, c1, text(p, "a"));
    const int differ = op(p, 271, field(p, C2), text(p, "a"));
    const int date = stfexp(p, 307, stfint(p, 738000), 0, 0, 0, 0);
    const int nday_cell = stfexp(p, 43, 0, date, 0, 0, 0);
    const int function3 = stfexp(p, 3, 0, 0, 0, 0, 0);
    // Handle 9 is not open, as the fixture opens only handle 1.
    const int lost = field(p, C1, TYP_CHAR, 255, 9);
    // 0x7FFFFF00 + 255 = 0x7FFFFFFF, the largest 32-bit int: the end of the field can still be
    // computed without overflow, yet lies far past the 514 bytes.
    const int far = field(p, 0x7FFFFF00, TYP_CHAR, 255);
    const int negative = field(p, -4, TYP_INTEGER, 0);
    struct Case {
        const char* name;
        int node;
        int expected;  // the Integer or Boolean, or the error
        const char* error;
    } cases[] = {
        {"FieldEqualsText", equal, 1, nullptr},
        {"OtherFieldDiffers", differ, 0, nullptr},
        {"ExpressionZero", 0, -26, "evafsr"},
        {"BeyondTheCells", 999, -26, "evafsr"},
        {"FunctionOutsideTheTable", function3, -4, nullptr},
        {"FieldOfAFreeHandle", lost, -20, "chamfi_g"},
        {"FieldFarBeyondTheRecord", far, -26, "chamfi_g"},
        {"FieldBeforeTheRecord", negative, -26, "chamfi_g"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the message before each case makes sure that the name searched for in Errmes
        // comes from this evaluation and not from the one before.
        raz_err();
        EXPECT_EQ(integer_of(p, c.node), c.expected);
        if (c.error != nullptr) {
            EXPECT_NE(std::strstr(Errmes, c.error), nullptr) << Errmes;
        }
    }
    raz_err();
    tvl::result v{};
    // Only the type is checked here; the value of the same cell is checked in
    // NdayEvaluatesInACondition. The evaluation also has to leave the global Calculator as it
    // found it, or later general evaluations would run with the server's table.
    ASSERT_EQ(evafsr(reinterpret_cast<res_u*>(&v), p, nday_cell), 0) << Errmes;
    EXPECT_EQ(v.type, TYP_INTEGER);
    EXPECT_EQ(Calculator, general_calculator()) << "the former table is restored";
}

TEST_F(ServerEval, ReceivedProgramsAreCheckedAndTheirLoopsBounded) {
    const int c1 = field(p, C1);
    op(p, 271, c1, text(p, "a"));
    EXPECT_EQ(fsrchk(p), 0);
    // Cell 77 does not exist, as the program holds four cells at this point, so the check must
    // find the dangling right operand.
    const int bad = op(p, 258, c1, 77);
    EXPECT_EQ(fsrchk(p), -26);
    // The operand is repaired before the chain link is broken, so the second refusal can come only
    // from next. With both repaired the program passes again, which shows that nothing else was
    // wrong.
    gt_exp(p, bad)->tail = c1;
    gt_exp(p, bad)->next = 500;
    EXPECT_EQ(fsrchk(p), -26);
    gt_exp(p, bad)->next = 0;
    EXPECT_EQ(fsrchk(p), 0);
    // A cycle of operands stops at the evaluator's depth bound.
    const int loop = op(p, 258, 0, 0);
    // The cell becomes both of its own operands. Every link then leads to an existing cell, so
    // fsrchk accepts the program, and only the depth bound in the evaluation ends the descent,
    // with -26.
    gt_exp(p, loop)->header = loop;
    gt_exp(p, loop)->tail = loop;
    EXPECT_EQ(fsrchk(p), 0);
    raz_err();
    EXPECT_EQ(integer_of(p, loop), -26);
}

// Key entry of field A, registered as key program 1 of owner 5.
class ServerKeys : public ServerEval {
protected:
    // Returns the entry number, which key designations use, and not the program number that fsrink
    // returns; a negative error is passed through. Key parts are single bytes, so the field's cell
    // number must stay below 256.
    int register_a(grctx* q, int owner = 5) {
        const unsigned char part = static_cast<unsigned char>(field(q, A, TYP_INTEGER, 0));
        unsigned char entry = 0;
        const int k = fsrink(&h, q, &part, 1, owner, &entry);
        return k < 0 ? k : entry;
    }
};

// With A = 3, mode 7 holds for keys 3 and 2 but not 4, mode 5 holds for 3, and mode 8 holds for 4
// but not for 3. Mode 2 makes no comparison and is refused by kcmp_g with -10.
TEST_F(ServerKeys, KeyComparisonFollowsTheReadMode) {
    const int entry = register_a(p);
    ASSERT_GT(entry, 0);
    // The comparison lives in a program other than the one that defines the key; the entry number
    // in the designation cell is what ties the two together.
    grctx* q = program();
    struct Case {
        const char* name;
        int mode;
        int key;
        int expected;
    } cases[] = {
        {"GreaterOrEqualByEqual", 7, 3, 1},  {"GreaterOrEqualByGreater", 7, 2, 1},
        {"GreaterOrEqualBySmaller", 7, 4, 0}, {"Equal", 5, 3, 1},
        {"Less", 8, 4, 1},                    {"LessNot", 8, 3, 0},
        {"NoKeyBit", 2, 3, -10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raz_err();
        const int designation = stfexp(q, 114, entry, 0, 1, 0, 0);
        const int cell = stfexp(q, FSR_KEY_COMPARE, c.mode, integer(q, c.key), designation, 1, 0);
        EXPECT_EQ(integer_of(q, cell), c.expected);
        if (c.expected < 0) {
            EXPECT_NE(std::strstr(Errmes, "kcmp_g"), nullptr) << Errmes;
        }
    }
}

// A key whose part fails to evaluate makes the comparison fail with that error, however small
// its code, instead of counting as "record less".
TEST_F(ServerKeys, KeyComparisonPassesTheEvaluationErrorOn) {
    // Function 3 is outside the server's table, so evaluating this part gives -4. Registration
    // still succeeds, because the part is evaluated only when a comparison needs the key.
    const unsigned char part = static_cast<unsigned char>(stfexp(p, 3, 0, 0, 0, 0, 0));
    unsigned char entry = 0;
    ASSERT_EQ(fsrink(&h, p, &part, 1, 1, &entry), 1);
    grctx* q = program();
    const int designation = stfexp(q, 114, entry, 0, 1, 0, 0);
    // Mode 8 is the telling choice: it answers 1 when the record is less, so a -4 mistaken for a
    // comparison result would come out as 1 and not as an error.
    const int cell = stfexp(q, FSR_KEY_COMPARE, 8, integer(q, 3), designation, 1, 0);
    raz_err();
    EXPECT_EQ(integer_of(q, cell), -4);
}

TEST_F(ServerKeys, ProgramNumbersAndEntriesRunOut) {
    // Each part on a field takes an entry: the 21st finds none.
    unsigned char entry = 0;
    // Entry numbers start at 1, so 20 are usable. The offset moves by one byte each time to give a
    // different field for every program; the last one, 4 + 19 + 255 = 278, still ends inside the
    // record.
    for (int i = 0; i < FSR_KEY_ENTRIES - 1; ++i) {
        grctx* q = program();
        unsigned char part = static_cast<unsigned char>(field(q, C1 + i));
        ASSERT_EQ(fsrink(&h, q, &part, 1, 1, &entry), i + 1);
    }
    grctx* q = program();
    unsigned char part = static_cast<unsigned char>(field(q, C2));
    raz_err();
    // The refused registration must not use up a program number: the next loop expects its first
    // program to get the very number this one would have had.
    EXPECT_EQ(fsrink(&h, q, &part, 1, 1, &entry), -31);
    EXPECT_NE(std::strstr(Errmes, "gt_nuk"), nullptr) << Errmes;
    // A part that is a plain value takes no entry: its value number stands for it. The programs
    // run out at the 33rd.
    for (int k = FSR_KEY_ENTRIES; k <= FSR_KEY_PROGRAMS + 1; ++k) {
        grctx* r = program();
        // A cell 114 with value number 7 in its header: fsrink hands back that 7 as the entry, so
        // the loop can go on after the entries have run out and reach the limit on programs.
        unsigned char value = static_cast<unsigned char>(stfexp(r, 114, 0, 7, 0, 0, 0));
        raz_err();
        const int st = fsrink(&h, r, &value, 1, 2, &entry);
        if (k <= FSR_KEY_PROGRAMS) {
            ASSERT_EQ(st, k) << Errmes;
            EXPECT_EQ(entry, 7);
        } else {
            EXPECT_EQ(st, -31);
            EXPECT_NE(std::strstr(Errmes, "gt_ntk"), nullptr) << Errmes;
        }
    }
}

// Two programs on the same columns must give the same key bytes. The second gets entries of its
// own that refer to those of the first, and they can be dropped without harm to the first.
TEST_F(ServerKeys, RepeatedFieldsBecomeAliasesAndCurkeyFollowsThem) {
    // Program 1: (C1, A); program 2 repeats the same fields.
    unsigned char parts[2];
    unsigned char first[2];
    parts[0] = static_cast<unsigned char>(field(p, C1));
    parts[1] = static_cast<unsigned char>(field(p, A, TYP_INTEGER, 0));
    ASSERT_EQ(fsrink(&h, p, parts, 2, 1, first), 1);
    grctx* q = program();
    unsigned char again[2];
    unsigned char second[2];
    again[0] = static_cast<unsigned char>(field(q, C1));
    again[1] = static_cast<unsigned char>(field(q, A, TYP_INTEGER, 0));
    ASSERT_EQ(fsrink(&h, q, again, 2, 1, second), 2);
    for (int j = 0; j < 2; ++j) {
        EXPECT_NE(second[j], first[j]);
        EXPECT_EQ(h.entries[second[j]].alias, first[j]);
        // An alias has no first cell of its own, so a key can be built from it only by going
        // through the entry it refers to.
        EXPECT_EQ(h.entries[second[j]].first, 0);
    }
    unsigned char via_alias[FSW_KEY_MAX];
    unsigned char via_root[FSW_KEY_MAX];
    const int n = curkey(via_alias, &h, second[1], 0);
    ASSERT_GT(n, 0);
    ASSERT_EQ(curkey(via_root, &h, first[1], 0), n);
    EXPECT_EQ(std::memcmp(via_alias, via_root, static_cast<size_t>(n)), 0);
    // The first byte of a key counts its parts.
    EXPECT_EQ(via_alias[0], 1);
    // The key was just built from the current record, so comparing the record with it must give 0,
    // even through the alias.
    EXPECT_EQ(cm_kfs(&h, second[1], via_root, 0), 0);
    // Dropping program 2 frees only its entries.
    int16_t freed[FSR_KEY_ENTRIES + 1];
    // The 2 is a program number, not an owner: both programs belong to owner 1 and only the second
    // goes. The freed entries come back as a list ended by 0, hence the extra element in the
    // array.
    ASSERT_EQ(fsrdlo(&h, 2, freed), 0);
    EXPECT_EQ(freed[0], second[0]);
    EXPECT_EQ(freed[1], second[1]);
    EXPECT_EQ(freed[2], 0);
    EXPECT_EQ(h.entries[first[0]].program, 1);
}

TEST_F(ServerKeys, CurkeyStopsAtAPartThatDoesNotFit) {
    unsigned char parts[2];
    unsigned char entries[2];
    // Two Char(255) parts chained in one entry: the second does not fit in 500 bytes.
    const int c2 = field(p, C2);
    // The last argument chains C2 behind C1, so one entry covers both columns although a single
    // part is passed to fsrink.
    const int c1 = stfexp(p, FSR_FIELD, 1, C1, 255, TYP_CHAR, c2);
    parts[0] = static_cast<unsigned char>(c1);
    ASSERT_EQ(fsrink(&h, p, parts, 1, 1, entries), 1);
    unsigned char key[FSW_KEY_MAX];
    // The count byte, two bytes before the text and 255 characters take 258 bytes; another 255
    // would pass 500. The return value is 0, yet the part that did fit stays in the buffer and is
    // counted in key[0].
    EXPECT_EQ(curkey(key, &h, entries[0], 0), 0);
    EXPECT_EQ(key[0], 1);
    EXPECT_EQ(key[2], 255);
    EXPECT_EQ(key[3], 'a');
}

// Starting from A = 3 with the value 7, the operators give 7, 3 + 7 = 10, 3 * 7 = 21 and 3 - 7 =
// -4. The failing cases show that an update applies either all of its assignments or none.
TEST_F(ServerEval, UpdateAppliesAssignmentsOrLeavesTheRecord) {
    struct Case {
        const char* name;
        int code;      // of the assignment cell
        int operation;
        int table;
        int expected_a;
        int error;
    } cases[] = {
        {"Set", 255, 0, 1, 7, 0},        {"Add", 255, '+', 1, 10, 0},
        {"Multiply", 255, '*', 1, 21, 0}, {"Subtract", 255, '-', 1, -4, 0},
        {"OtherOperator", 255, '%', 1, 3, -26}, {"NotAnAssignment", 258, 0, 1, 3, -4},
        {"OtherHandle", 255, 0, 2, 3, -26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_a(3);
        set_text(C1, "a");
        raz_err();
        grctx* q = program();
        // The first assignment changes C1; the second is the case's.
        const int second = stfexp(q, c.code, field(q, A, TYP_INTEGER, 0, c.table), integer(q, 7), 0, c.operation, 0);
        // The valid assignment to C1 stands ahead of the case's own in the chain. When the second
        // one fails, C1 must still read 'a', so the first must not have reached the record.
        const int first = stfexp(q, 255, field(q, C1), text(q, "z"), 0, 0, second);
        EXPECT_EQ(fsrexe(1, q, first), c.error);
        EXPECT_EQ(a(), c.expected_a);
        EXPECT_EQ(cbu_bu(h.record)[C1], c.error == 0 ? 'z' : 'a');
        if (c.error != 0) {
            EXPECT_NE(std::strstr(Errmes, "fsrexe"), nullptr) << Errmes;
        }
    }
}

TEST_F(ServerEval, SelectionHoldsEachColumnOnceAndBuildsTheSubRecord) {
    // The chain is built from its end, since each cell names the one after it. It runs C1, C2, C1:
    // the repeated column must count once, giving 255 + 255 = 510 and not 765.
    const int again = field(p, C1);
    const int c2 = stfexp(p, FSR_FIELD, 1, C2, 255, TYP_CHAR, again);
    const int c1 = stfexp(p, FSR_FIELD, 1, C1, 255, TYP_CHAR, c2);
    ASSERT_EQ(fsrcsel(&h, p, c1, 0x80, 0, nullptr, true), 0);
    const fsr_link& d = h.links[0];
    EXPECT_EQ(d.selected_length, 510);
    EXPECT_EQ(d.option, 1);
    ASSERT_NE(d.head, 0);
    // The columns are packed in selection order without A, so C1 starts at 0 and C2 at 255 in the
    // sub-record.
    ASSERT_EQ(rb2sb(1, &h, d.program, d.head, d.selected_length), 0);
    ASSERT_EQ(cbu_len(h.subrecord), 510);
    EXPECT_EQ(cbu_bu(h.subrecord)[0], 'a');
    EXPECT_EQ(cbu_bu(h.subrecord)[255], 'b');
    // A length of -1 drops the sub-record, and the handle's field then holds all one bits to say
    // there is none.
    ASSERT_EQ(rb2sb(1, &h, d.program, d.head, -1), 0);
    EXPECT_EQ(h.subrecord, ~uint64_t{0});
    ASSERT_EQ(fsrdsel(&h, 0), 0);
    EXPECT_EQ(h.links[0].head, 0);
    EXPECT_EQ(h.links[0].program, nullptr);
}

// Conditions on field A.
class ServerConditions : public ServerKeys {
protected:
    // A condition `A op value` in a program of its own.
    grctx* condition(int code, int value, int* root) {
        // Each condition gets its own program because a where slot keeps the program's pointer as
        // its context; the root cell to evaluate goes back through the pointer argument.
        grctx* q = program();
        *root = op(q, code, field(q, A, TYP_INTEGER, 0), integer(q, value));
        return q;
    }
    // Woptfn is global and would outlast the test. Clearing it lets the next test start without
    // the optimiser unless it calls wop_in itself.
    void TearDown() override {
        std::memset(Woptfn, 0, sizeof Woptfn);
        ServerKeys::TearDown();
    }
};

// fsrinw returns the slot number, 1 to 4 here, and fsrtcs holds only if all conditions stored
// under the given number hold.
TEST_F(ServerConditions, FifthConditionFailsAndTheFourOthersHold) {
    int root = 0;
    for (int i = 1; i <= 4; ++i) {
        grctx* q = condition(268, i == 4 ? 3 : 1, &root);  // A >= 1 (three times), A >= 3
        ASSERT_EQ(fsrinw(&h, q, root, 1), i);
    }
    EXPECT_EQ(fsrtcs(&h, 1), 1);
    // A = 0 is false for the current record, so if the refused condition had been stored after
    // all, the next fsrtcs would give 0.
    grctx* q = condition(271, 0, &root);
    raz_err();
    EXPECT_EQ(fsrinw(&h, q, root, 1), -31);
    EXPECT_NE(std::strstr(Errmes, "src/cisopw:533.gt_nwh"), nullptr) << Errmes;
    EXPECT_EQ(fsrtcs(&h, 1), 1);
    // A = 2 passes the three conditions A >= 1 and fails only A >= 3, so the result changes
    // because of slot 4 alone and turns back to 1 once that slot is dropped.
    set_a(2);
    EXPECT_EQ(fsrtcs(&h, 1), 0) << "the fourth still rejects A = 2";
    ASSERT_EQ(fsrdlw(&h, 4), 0);
    EXPECT_EQ(fsrtcs(&h, 1), 1);
}

TEST_F(ServerConditions, ConditionUnderAnotherNumberDoesNotCount) {
    int root = 0;
    // A = 99 is false for A = 3. It goes into slot 1 under number 2, so testing number 1 finds
    // nothing to fail, while testing number 2 does.
    grctx* q = condition(271, 99, &root);
    ASSERT_EQ(fsrinw(&h, q, root, 2), 1);
    EXPECT_EQ(fsrtcs(&h, 1), 1);
    EXPECT_EQ(fsrtcs(&h, 2), 0);
    EXPECT_EQ(fsrncs(&h), 0);
}

// One key program and one condition belong to owner 5, another condition to owner 6. Only the
// first two may go.
TEST_F(ServerConditions, DroppingAnOwnerDropsItsSlotsAndKeyPrograms) {
    ASSERT_EQ(register_a(p, 5), 1);
    int root = 0;
    grctx* mine = condition(271, 3, &root);
    ASSERT_EQ(fsrinw(&h, mine, root, 5), 1);
    grctx* other = condition(271, 3, &root);
    ASSERT_EQ(fsrinw(&h, other, root, 6), 2);
    ASSERT_EQ(fsrdll(&h, 5), 0);
    // Slots are numbered from 1 but stored from 0, whereas programs and entries are indexed by
    // their own numbers. A free entry has program 0 and alias -1.
    EXPECT_EQ(h.where[0].context, nullptr);
    EXPECT_EQ(h.where[1].context, other);
    EXPECT_EQ(h.programs[1].parts, 0);
    EXPECT_EQ(h.entries[1].program, 0);
    EXPECT_EQ(h.entries[1].alias, -1);
}

// NDAY keeps its own code in the table server's table: a condition on the day of the week.
TEST_F(ServerConditions, NdayEvaluatesInACondition) {
    grctx* q = program();
    const int date = stfexp(q, 307, stfint(q, 738000), 0, 0, 0, 0);
    const int nday_cell = stfexp(q, 43, 0, date, 0, 0, 0);
    // The expected day comes from calling nday directly, so the condition holds only if the cell
    // evaluates to the same number as the function.
    const int root = op(q, 271, nday_cell, integer(q, nday(738000)));
    ASSERT_EQ(fsrinw(&h, q, root, 1), 1);
    EXPECT_EQ(fsrtcs(&h, 1), 1) << Errmes;
}

TEST_F(ServerConditions, KeyRangesTakeTheTightestBounds) {
    // The optimiser has to be in place before the conditions are registered, because fsrinw is
    // where comparisons are taken out of the tree.
    wop_in();
    const int entry = register_a(p);
    ASSERT_GT(entry, 0);
    struct Case {
        const char* name;
        int op1, v1, op2, v2;
        int low;   // 0: no low bound
        int high;  // 0: no high bound
        int bits;
    } cases[] = {
        {"GreaterOrEqualAndGreater", 268, 3, 267, 3, 3, 0, 0 + 2},
        {"LessOrEqualAndLess", 270, 5, 269, 5, 0, 5, 1 + 2},
        {"Between", 268, 2, 270, 8, 2, 8, 3},
        {"ConstantOnTheLeft", 0, 0, 0, 0, 6, 0, 1 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bounds from an earlier case would narrow this one, so all slots are emptied first. Some
        // may already be free, so the result is not checked.
        for (int s = 1; s <= FSR_WHERE_SLOTS; ++s) fsrdlw(&h, s);
        int r1 = 0;
        int r2 = 0;
        if (c.op1 != 0) {
            grctx* q1 = condition(c.op1, c.v1, &r1);
            ASSERT_GT(fsrinw(&h, q1, r1, 1), 0);
            grctx* q2 = condition(c.op2, c.v2, &r2);
            ASSERT_GT(fsrinw(&h, q2, r2, 1), 0);
        } else {  // 6 <= A, mirrored into A >= 6
            grctx* q = program();
            r1 = op(q, 270, integer(q, 6), field(q, A, TYP_INTEGER, 0));
            ASSERT_GT(fsrinw(&h, q, r1, 1), 0);
        }
        EXPECT_EQ(fsrncs(&h), 1) << "the comparisons left the tree";
        unsigned char low[FSW_KEY_MAX];
        unsigned char high[FSW_KEY_MAX];
        // In the first case A >= 3 and A > 3 have the same value, and the exclusive one is
        // tighter: the low bound stays 3 but bit 1 is off, leaving 2. Between 2 and 8, both
        // inclusive, gives 3.
        EXPECT_EQ(wh_opt(&h, entry, low, high), c.bits);
        // The bounds are keys whose first byte counts the parts, so 0 there means no bound; the
        // value is read from the byte after it.
        EXPECT_EQ(low[0], c.low != 0 ? 1 : 0);
        EXPECT_EQ(high[0], c.high != 0 ? 1 : 0);
        tvl::result v{};
        if (c.low != 0) {
            ASSERT_GE(akp2rs(reinterpret_cast<res_u*>(&v), low + 1, 0), 0);
            EXPECT_EQ(v.int_val, c.low);
        }
        if (c.high != 0) {
            ASSERT_GE(akp2rs(reinterpret_cast<res_u*>(&v), high + 1, 0), 0);
            EXPECT_EQ(v.int_val, c.high);
        }
        int mode = -1;
        EXPECT_EQ(kt_opt(&h, low, high, &mode), entry);
    }
}

// "And" cells that loop back, directly or through another one, are refused when the condition
// is taken apart, and the slot is free again.
TEST_F(ServerConditions, AnAndThatLoopsIsRefused) {
    wop_in();
    for (const bool through_another : {false, true}) {
        SCOPED_TRACE(through_another ? "through another and" : "its own operand");
        grctx* q = program();
        const int comparison = op(q, 271, field(q, A, TYP_INTEGER, 0), integer(q, 4));
        const int root = op(q, 266, comparison, comparison);
        // Either root points to itself, or it points to a second "and" whose left operand is root
        // again, a loop of two cells that a check of the direct operands alone would miss.
        const int loop = through_another ? op(q, 266, root, comparison) : root;
        ASSERT_EQ(upephe(q, root, loop), 0);
        raz_err();
        EXPECT_EQ(fsrinw(&h, q, root, 1), -26);
        EXPECT_EQ(h.where[0].context, nullptr);
    }
}

TEST_F(ServerConditions, SecondPositioningKeyCellIsASyntaxError) {
    wop_in();
    const int entry = register_a(p);
    grctx* q = program();
    // Builds a key comparison cell with the given mode over the same key entry; modes 2 and 3
    // position the cursor.
    auto key_cell = [&](int mode) {
        return stfexp(q, FSR_KEY_COMPARE, mode, integer(q, 3), stfexp(q, 114, entry, 0, 1, 0, 0), 1, 0);
    };
    const int first = key_cell(2);
    const int both = op(q, 266, first, key_cell(3));
    raz_err();
    // A cursor can start from one position only, so two such cells under one "and" are refused
    // when the condition is registered.
    EXPECT_EQ(fsrinw(&h, q, both, 1), -5);
    EXPECT_NE(std::strstr(Errmes, "src/cisopw:304.WhereClauseOptimization_Keys"), nullptr) << Errmes;
    EXPECT_EQ(h.where[0].context, nullptr) << "the slot is free again";
    // The positioning cell gives the cursor's read mode: its counterpart when it has a header.
    for (int header : {0, 1}) {
        grctx* r = program();
        // Operand 0 leaves the cell without a header, which selects the plain mode 2; with a value
        // there, kt_opt must report invmod(2).
        const int value = header != 0 ? integer(r, 3) : 0;
        const int one = stfexp(r, FSR_KEY_COMPARE, 2, value, stfexp(r, 114, entry, 0, 1, 0, 0), 1, 0);
        ASSERT_EQ(fsrinw(&h, r, one, 1), 1);
        unsigned char low[FSW_KEY_MAX];
        unsigned char high[FSW_KEY_MAX];
        int mode = -1;
        EXPECT_EQ(kt_opt(&h, low, high, &mode), 2);
        EXPECT_EQ(mode, header != 0 ? invmod(2) : 2);
        // Both rounds expect slot 1, so the slot is freed at the end of each.
        fsrdlw(&h, 1);
    }
}

// The answer is 0 when the bounds are equal, 1 when a is the tighter and 2 when b is. Of 3 and 4
// the larger wins; at 4 and 4 the exclusive one wins, as A > 4 admits less than A >= 4. A missing
// bound loses to a present one.
TEST(ServerBounds, TighterLowerBound) {
    ASSERT_EQ(tvltest::engine_start_core(), 0);
    struct Case {
        const char* name;
        int a;  // 0: missing
        int a_inclusive;
        int b;
        int b_inclusive;
        int expected;
    } cases[] = {
        {"AMissing", 0, 1, 4, 1, 2},      {"ASmaller", 3, 1, 4, 1, 2},
        {"BMissing", 4, 1, 0, 1, 1},      {"AGreater", 5, 0, 4, 1, 1},
        {"EqualBothInclusive", 4, 1, 4, 1, 0}, {"EqualBothExclusive", 4, 0, 4, 0, 0},
        {"EqualAInclusive", 4, 1, 4, 0, 2}, {"EqualAExclusive", 4, 0, 4, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tvl::result a{};
        tvl::result b{};
        a.type = b.type = TYP_INTEGER;
        a.int_val = c.a;
        b.int_val = c.b;
        // A 0 in the table becomes a null pointer, so 0 itself can't be used as a bound value
        // here.
        EXPECT_EQ(gtwclb(c.a ? reinterpret_cast<res_u*>(&a) : nullptr, c.a_inclusive,
                         c.b ? reinterpret_cast<res_u*>(&b) : nullptr, c.b_inclusive),
                  c.expected);
    }
}

// A character field compared with a text literal is read where it lies, without making the two
// strings: every order and every operator must come out as the strings' own comparison, which
// the handlers give when called one by one.
TEST_F(ServerEval, TextComparisonsInPlaceOrderAsTheirStrings) {
    const std::string full(255, 'z');
    const struct {
        const char* name;
        std::string field;  // the 255 stored bytes, zero-padded
        const char* literal;
    } rows[] = {
        {"Equal", "ab", "ab"},
        {"FieldShorter", "ab", "abc"},
        {"FieldLonger", "abc", "ab"},
        {"EmptyField", "", "a"},
        {"EmptyBoth", "", ""},
        {"StopsAtTheZeroByte", std::string("ab\0cd", 5), "ab"},
        {"EightBitAgainstItsUnit", "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
        {"EightBitAboveAscii", "\xE9", "z"},
        {"FullFieldWithoutZero", full, "zz"},
    };
    // The bytes are copied by their stored length and not with set_text, whose strlen would stop
    // at the zero inside "ab\0cd" and lose the bytes that must be ignored by the comparison.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::memset(cbu_bu(h.record) + C1, 0, 255);
        std::memcpy(cbu_bu(h.record) + C1, row.field.data(), std::min<size_t>(row.field.size(), 255));
        grctx* q = program();
        const int f = field(q, C1);
        const int t = text(q, row.literal);
        // The strings' order, from the two handlers called one by one.
        tvl::result x{}, y{};
        ASSERT_EQ(chamfi_g(reinterpret_cast<res_u*>(&x), q, gt_exp(q, f)), 0) << Errmes;
        ASSERT_EQ(loadstu(reinterpret_cast<res_u*>(&y), q, gt_exp(q, t)), 0) << Errmes;
        int order = 9;
        // The expected order is computed from the real strings and not written in the rows, so the
        // comparison in place is held to the same rules as the two handlers with cmp_exp.
        ASSERT_EQ(cmp_exp(reinterpret_cast<res_u*>(&x), reinterpret_cast<res_u*>(&y), &order), 0);
        x.releaseGroup();
        y.releaseGroup();
        const struct {
            int code;
            bool yes;
        } operators[] = {{267, order > 0}, {268, order >= 0}, {269, order < 0},
                         {270, order <= 0}, {271, order == 0}, {272, order != 0}};
        for (const auto& o : operators) {
            SCOPED_TRACE(o.code);
            EXPECT_EQ(integer_of(q, op(q, o.code, f, t)), o.yes ? 1 : 0) << Errmes;
            // Swapping the operands reverses the order, while 271 and 272 don't change. For "ab"
            // against "abc" the order is negative: code 267 gives 0 with the field first and 1
            // with the literal first.
            EXPECT_EQ(integer_of(q, op(q, o.code, t, f)), (o.code == 271 || o.code == 272 ? o.yes
                                                           : o.code == 267 ? order < 0
                                                           : o.code == 268 ? order <= 0
                                                           : o.code == 269 ? order > 0
                                                                           : order >= 0) ? 1 : 0)
                << "literal first";
        }
    }
}

TEST_F(ServerEval, TextComparisonsInPlaceCountTheirOperandsAgainstTheBudget) {
    // Each comparison is three cells: the operator and its two operands.
    const int equal = op(p, 271, field(p, C1), text(p, "a"));
    raz_err();
    // The budget covers all evaluations made while the object lives, not each call: ten
    // comparisons use 10 * 3 = 30 steps. If the reading in place counted only the operator, the
    // eleventh would still pass.
    calc_budget budget(30, 60'000);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(integer_of(p, equal), 1) << "comparison " << i << ": " << Errmes;
    EXPECT_EQ(integer_of(p, equal), -26) << "the eleventh comparison passes the 30 steps";
    EXPECT_NE(std::strstr(Errmes, "budget of 30 steps"), nullptr) << Errmes;
}

// Operands the comparison cannot read in place keep their handlers' errors and conversions.
TEST_F(ServerEval, TextComparisonsOutsideTheTextsTakeTheValueRoad) {
    const int lost = op(p, 271, field(p, C1, TYP_CHAR, 255, 9), text(p, "a"));
    const int far = op(p, 271, field(p, 0x7FFFFF00), text(p, "a"));
    const int number = op(p, 271, field(p, A, TYP_INTEGER, 0), integer(p, 3));
    // The root cell exists and only its operand 999 does not, so the refusal comes from calcul
    // during the evaluation, not from evafsr as for a missing root.
    const int missing = op(p, 271, field(p, C1), 999);
    raz_err();
    EXPECT_EQ(integer_of(p, lost), -20);
    EXPECT_NE(std::strstr(Errmes, "chamfi_g"), nullptr) << Errmes;
    raz_err();
    EXPECT_EQ(integer_of(p, far), -26);
    EXPECT_NE(std::strstr(Errmes, "chamfi_g"), nullptr) << Errmes;
    raz_err();
    // Two Integers are no texts, so they must go through their handlers and compare as numbers: A
    // is 3, and the result is 1.
    EXPECT_EQ(integer_of(p, number), 1) << Errmes;
    raz_err();
    EXPECT_EQ(integer_of(p, missing), -26);
    EXPECT_NE(std::strstr(Errmes, "calcul"), nullptr) << Errmes;
}

}  // namespace
