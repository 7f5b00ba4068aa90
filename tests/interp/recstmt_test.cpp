// Record statements run in-process against a table slot whose server is one end of a socket
// pair: the test answers for the server and reads back the requests the statements sent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "comm/sysvar.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "interp/execute.h"
#include "interp/recstmt.h"
#include "store/build.h"
#include "store/grctx.h"
#include "support/case_name.h"
#include "tables/fildesc.h"
#include "tables/kcst.h"
#include "interp/recfixture.h"

namespace {

using namespace rectest;

struct ModeCase {
    const char* name;
    int operand;  // the statement's mode operand
    int mode;     // the server read mode sent
};

class ReadModes : public RecordStatements, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ReadModes, TheModeOperandIndexesTheModeTable) {
    const ModeCase& c = GetParam();
    Program program(d->group);
    const int node = program.ins(16, program.table("T"), c.operand, 0, FLAG_CLASS);
    answer(hex("03"));
    ASSERT_EQ(read_i(nullptr, program.p, node), program.end) << errmes();
    const Bytes request = sent();
    const size_t key_value = c.mode > 4 ? KEYED : 0;
    ASSERT_EQ(request.size(), READ_REQUEST + key_value);
    EXPECT_EQ(word(request, MODE_AT), c.mode);
    EXPECT_EQ(Vfstat, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Operands, ReadModes,
    ::testing::Values(ModeCase{"none_reads_current", 0, 4}, ModeCase{"First", 28, 0},
                      ModeCase{"Last", 29, 1}, ModeCase{"Nxt", 31, 2}, ModeCase{"Prev", 30, 3},
                      ModeCase{"Curr", 35, 4}, ModeCase{"equal_271", 271, 5},
                      ModeCase{"greater_267", 267, 6}),
    tvltest::case_name);

// Readlock on a record the server keeps answering as locked: lockwait 3 gives four reads one
// second apart, each with the lock flag, and fstat 1.
TEST_F(RecordStatements, ReadlockRetriesALockedRecordLockwaitTimes) {
    Program program(d->group);
    const int node = program.ins(43, program.table("T"), 0, 0, FLAG_CLASS);
    Vlockwait = 3;
    // A locked record comes with its values.
    const Bytes locked = hex("01 00000001 00000002");
    answer(tbltest::cat({locked, locked, locked, locked}));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(read_i(nullptr, program.p, node), program.end) << errmes();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    const Bytes requests = sent();
    ASSERT_EQ(requests.size(), 4 * READ_REQUEST);
    // The request flags travel in the mode word.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(word(requests, i * READ_REQUEST + MODE_AT), 256 + 4);
    EXPECT_EQ(Vfstat, 1);
}

// A negative lockwait retries while the record stays locked and stops at the first other status.
TEST_F(RecordStatements, ANegativeLockwaitRetriesUntilTheLockIsGone) {
    Program program(d->group);
    const int node = program.ins(43, program.table("T"), 0, 0, FLAG_CLASS);
    Vlockwait = -1;
    answer(hex("01 00000001 00000002 00 0000000A 00000014"));
    ASSERT_EQ(read_i(nullptr, program.p, node), program.end) << errmes();
    EXPECT_EQ(sent().size(), 2 * READ_REQUEST);
    EXPECT_EQ(Vfstat, 0);
    EXPECT_EQ(record(d)[3], 0x0A);
}

// A key reference with an index reads on that key up to that level; bad references fail before
// anything is sent.
struct KeyCase {
    const char* name;
    int levels;     // index expressions given (0: none)
    int level;      // their value
    int status;     // read_i's answer: 0 for success, else minus the error
    int server_key; // the key sent on success
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyReferences : public RecordStatements, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyReferences, LevelAndErrors) {
    const KeyCase& c = GetParam();
    Program program(d->group);
    int index = 0;
    for (int i = 0; i < c.levels; ++i) {
        const int cell = program.integer(c.level);
        gt_exp(program.p, cell)->next = index;
        index = cell;
    }
    const int node = program.ins(16, program.key("T", "K2", index), 28, 0, KEY_REFERENCE);
    if (c.status == 0) answer(hex("03"));
    const int st = read_i(nullptr, program.p, node);
    if (c.status != 0) {
        EXPECT_EQ(st, c.status);
        if (c.status == -8) {
            EXPECT_EQ(errmes(), "K2");
        }
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(Vfstat, 99);
        return;
    }
    ASSERT_EQ(st, program.end) << errmes();
    const Bytes request = sent();
    EXPECT_EQ(word(request, KEY_AT), c.server_key);
    // Level 0 reads on the whole key.
    EXPECT_EQ(request.at(LEVEL_AT), c.level == 0 ? 2 : c.level);
    EXPECT_EQ(word(request, MODE_AT), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, KeyReferences,
    ::testing::Values(KeyCase{"no_index_level_0", 0, 0, 0, 4}, KeyCase{"level_1", 1, 1, 0, 4},
                      // The levels run from 0 to 16: each end accepted, the next one out refused
                      // with 8 naming the key.
                      KeyCase{"index_level_0", 1, 0, 0, 4}, KeyCase{"level_minus_1_is_8", 1, -1, -8, 0},
                      KeyCase{"level_16_the_highest", 1, 16, 0, 4},
                      KeyCase{"level_17_is_8", 1, 17, -8, 0},
                      KeyCase{"two_indexes_is_55", 2, 1, -55, 0}),
    tvltest::case_name);

// An identifier whose class part names the table (flag 311): the table's current key and level.
TEST_F(RecordStatements, AClassIdentifierReadsOnTheCurrentKey) {
    Program program(d->group);
    d->current_key = 2;
    d->current_length = 1;
    s_cid cid{program.table("T"), stfide(program.p, ""), {0, 0}};
    const int node = program.ins(16, stfcid(program.p, &cid), 28, 0, 311);
    answer(hex("03"));
    ASSERT_EQ(read_i(nullptr, program.p, node), program.end) << errmes();
    const Bytes request = sent();
    EXPECT_EQ(word(request, KEY_AT), 4);
    EXPECT_EQ(request.at(LEVEL_AT), 1);
}

TEST_F(RecordStatements, AnUnknownTableIsError7AndNoDefaultTableToo) {
    Program program(d->group);
    EXPECT_EQ(read_i(nullptr, program.p, program.ins(16, program.table("X"), 0, 0, FLAG_CLASS)), -7);
    raz_err();
    const int32_t none[] = {0};
    ASSERT_EQ(set_def(TABLE_KIND, none), 0);
    EXPECT_EQ(write_i(nullptr, program.p, program.ins(17, 0, 0, 0, FLAG_CLASS)), -7);
    EXPECT_TRUE(sent().empty());
}

// Write and Flush on the default table; a status above 0 is a table status, not an error.
TEST_F(RecordStatements, WriteAndFlushLeaveTheStatusInFstat) {
    Program program(d->group);
    answer(hex("02"));
    int node = program.ins(17, 0, 0, 0, FLAG_CLASS);
    ASSERT_EQ(write_i(nullptr, program.p, node), program.end) << errmes();
    const Bytes request = sent();
    EXPECT_EQ(request.at(3 + 1), 2);
    EXPECT_EQ(Vfstat, 2);
    answer(hex("00"));
    node = program.ins(235, program.table("T"), 0, 0, FLAG_CLASS);
    ASSERT_EQ(fflush_i(nullptr, program.p, node), program.end) << errmes();
    EXPECT_EQ(Vfstat, 0);
}

// Delete deletes through a temporary selection of its where clause, dropped after the delete;
// a clause that is always true needs no selection.
struct DeleteCase {
    const char* name;
    int where;          // the clause's constant
    const char* replies;
    Bytes tail;         // the last frames sent (4-byte headers from version 11)
};

class Deletes : public RecordStatements, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(Deletes, ThroughATemporarySelection) {
    const DeleteCase& c = GetParam();
    version(14);
    Program program(d->group);
    answer(hex(c.replies));
    const int node = program.ins(15, program.table("T"), program.integer(c.where), 0, FLAG_CLASS);
    ASSERT_EQ(delete_i(nullptr, program.p, node), program.end) << errmes();
    EXPECT_EQ(Vfstat, 0);
    EXPECT_EQ(Vdelcount, 2);
    const Bytes requests = sent();
    ASSERT_GE(requests.size(), c.tail.size());
    EXPECT_EQ(tvltest::hex(Bytes(requests.end() - static_cast<long>(c.tail.size()), requests.end())),
              tvltest::hex(c.tail));
}

INSTANTIATE_TEST_SUITE_P(
    Clauses, Deletes,
    ::testing::Values(
        DeleteCase{"always_true_no_selection", 1, "00 00000002", hex("0005 0002 0204")},
        // Always false: selection 7, the delete, then the selection's drop.
        DeleteCase{"selection_made_and_dropped", 0, "07 00 00000002 00",
                   hex("0005 0002 0204 0005 0003 021107")}),
    tvltest::case_name);

// An Update whose trigger cannot start fails with the state of before: the table stays open
// (its work program lived in the table's group), the record variables keep their accessors, the
// operation letter and the default table are as they were, and nothing was sent.
TEST_F(RecordStatements, AnUpdateWhoseTriggerCannotStartLeavesTheTableAsBefore) {
    Program program(d->group);
    std::snprintf(VTrigger_p, sizeof VTrigger_p, "%s", "NOSUCH");
    std::snprintf(VTrigger_l, sizeof VTrigger_l, "%s", "TRIG");
    const int cls = make_class("RECORD", 1, 8, true);
    ASSERT_GT(cls, 0);
    d->record_class = static_cast<int16_t>(cls);
    ASSERT_NE(make_var(cls, "A", TYP_INTEGER, 0), nullptr);
    varan* tick = make_var(cls, "~W", TYP_INTEGER, 4);
    ASSERT_NE(tick, nullptr);
    tick->accessor = io_updtick_f;
    const int count = cl_inf(cls, 1);
    ASSERT_EQ(count, 2);
    std::vector<var_accessor> before;
    for (int i = 0; i < count; ++i) before.push_back(Class[cls]->vars[i].accessor);
    const int filter = stfexp(program.p, 321, program.table("T"), 0, 0, 0, 0);
    EXPECT_LT(update_i(nullptr, program.p, program.ins(149, filter, 0, 0, 0)), 0);
    VTrigger_p[0] = 0;
    VTrigger_l[0] = 0;
    EXPECT_EQ(cl_ok(1), 0);
    for (int i = 0; i < count; ++i) EXPECT_EQ(Class[cls]->vars[i].accessor, before[i]) << i;
    EXPECT_EQ(VTrigger_t[0], 0);
    EXPECT_EQ(find_dfnum(TABLE_KIND), 1);
    EXPECT_TRUE(sent().empty());
}

// Changes on a table with an update tick. The tick lives in the record class's "~W" variable;
// the record's key K1 is read again by key (mode 5) where the statement says so.
struct TickCase {
    const char* name;
    int code;           // 17 Write, 18 Rewrite, 242 Rewritebykey, 243 Deletebykey
    int operand;        // mode operand
    const char* replies;
    int answer;         // 0: the next node, else minus the error
    int fstat;
    int32_t tick;       // the tick after (41 before)
    int32_t a;          // field A after (7 before)
    size_t requests;    // read-like requests sent (each with the key value) before any change
};

class Ticks : public RecordStatements, public ::testing::WithParamInterface<TickCase> {};

TEST_P(Ticks, TheTickFollowsTheStatus) {
    const TickCase& c = GetParam();
    const int cls = make_class("RECORD", 1, 4, true);
    ASSERT_GT(cls, 0);
    d->record_class = static_cast<int16_t>(cls);
    d->has_updtick = 1;
    varan* tick = make_var(cls, "~W", TYP_INTEGER, 0);
    ASSERT_NE(tick, nullptr);
    tick->accessor = nullptr;
    ASSERT_EQ(tvltest::put(tick, {}, 41), 0);
    record(d)[3] = 7;
    Program program(d->group);
    const int node = c.code == 17 ? program.ins(17, 0, 0, 0, FLAG_CLASS)
                                  : program.ins(c.code, program.table("T"), c.operand, 0, FLAG_CLASS);
    answer(hex(c.replies));
    instr_fn handler = c.code == 17 ? write_i : c.code == 18 ? rewrite_i : c.code == 242 ? rewritek_i : deletek_i;
    const int st = handler(nullptr, program.p, node);
    if (c.answer != 0) {
        EXPECT_EQ(st, c.answer);
        EXPECT_EQ(errmes(), "Unexpected status");
        EXPECT_EQ(Vfstat, 99);
    } else {
        ASSERT_EQ(st, program.end) << errmes();
        EXPECT_EQ(Vfstat, c.fstat);
    }
    int32_t after = 0;
    ASSERT_EQ(get_updtick(1, &after), 0);
    EXPECT_EQ(after, c.tick);
    EXPECT_EQ(record(d)[3], c.a);
    if (c.requests != 0) {
        EXPECT_EQ(sent().size(), c.requests * (READ_REQUEST + KEYED));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, Ticks,
    ::testing::Values(
        // Write sends tick 1 and keeps it when written, restores the old one when refused.
        TickCase{"write_0_tick_1", 17, 0, "00", 0, 0, 1, 7, 0},
        TickCase{"write_3_tick_restored", 17, 0, "03", 0, 3, 41, 7, 0},
        // Rewrite in the current mode: written advances the tick.
        TickCase{"rewrite_0_advances", 18, 0, "00", 0, 0, 42, 7, 0},
        TickCase{"rewrite_3_keeps", 18, 0, "03", 0, 3, 41, 7, 0},
        // Rewritebykey: positioning read by key, then the rewrite.
        TickCase{"rewritebykey_0_advances", 242, 271, "00 00000007 00000000 00", 0, 0, 42, 7, 0},
        // A changed record (4 or 5) is read again without lock: 6 found (the stored values), 7 not.
        TickCase{"rewritebykey_4_found_6", 242, 271, "04 00 0000000A 00000014", 0, 6, 41, 10, 2},
        TickCase{"rewritebykey_5_gone_7", 242, 271, "05 03", 0, 7, 41, 7, 2},
        TickCase{"rewritebykey_6_unexpected", 242, 271, "06", -26, 0, 41, 7, 1},
        // Deletebykey: a changed record deletes nothing.
        TickCase{"deletebykey_4_found_6", 243, 271, "04 00 0000000A 00000014", 0, 6, 41, 10, 2},
        TickCase{"deletebykey_5_gone_7", 243, 271, "05 03", 0, 7, 41, 7, 2},
        TickCase{"deletebykey_1_locked", 243, 271, "01 00000009 00000000", 0, 1, 41, 9, 1},
        TickCase{"deletebykey_6_unexpected", 243, 271, "06", -26, 0, 41, 7, 1}),
    tvltest::case_name);

// Hints of a Read (flags 179 and 176 wrap the read instruction) by the table's type: ORA passes
// the hint key and its table, a Nohint of ORA or OSS becomes the no-hint flag 32 (in the mode
// word), other types pass nothing; a hint naming no key is ignored.
struct HintCase {
    const char* name;
    int type;
    int form;   // 0 Hint [T]K2, 1 Hint [T]NOKEY, 2 Nohint, 3 Hint ="[T]K2", 4 Hint ="(("
    int kind;   // the hint kind sent
    int table;  // the hint table sent
    int flags;  // the flags added to the mode word
};

class Hints : public RecordStatements, public ::testing::WithParamInterface<HintCase> {};

TEST_P(Hints, PassedByTheTablesType) {
    const HintCase& c = GetParam();
    d->table_type = static_cast<uint8_t>(c.type);
    describe_keys();
    Program program(d->group);
    const int inner = program.ins(16, program.table("T"), 28, 0, FLAG_CLASS);
    int hint = 0;
    if (c.form == 0 || c.form == 1) hint = program.key("T", c.form == 0 ? "K2" : "NOKEY");
    if (c.form >= 3) {
        // A computed hint: the text of a key reference, compiled when the read runs.
        tvltest::Value text;
        tvltest::text(text, c.form == 3 ? "[T]K2" : "((");
        hint = stfexp(program.p, 312, stfcst(program.p, text.get()), 0, 0, 0, 0);
    }
    const int node = program.ins(16, inner, hint, 0, c.form == 2 ? 176 : 179);
    answer(hex("03"));
    ASSERT_EQ(read_i(nullptr, program.p, node), program.end) << errmes();
    const Bytes request = sent();
    ASSERT_EQ(request.size(), READ_REQUEST);
    EXPECT_EQ(word(request, KEY_AT), c.kind << 8 | 3);
    EXPECT_EQ(request.at(request.size() - 5), c.table);
    EXPECT_EQ(word(request, MODE_AT), c.flags);
    EXPECT_EQ(Vfstat, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Types, Hints,
    ::testing::Values(HintCase{"ora_key_hint", 2, 0, 4, 5, 0},
                      HintCase{"ora_failing_hint_ignored", 2, 1, 0, 0, 0},
                      HintCase{"ora_nohint", 2, 2, 0, 0, 32},
                      HintCase{"oss_nohint", 4, 2, 0, 0, 32},
                      HintCase{"oss_key_hint_not_passed", 4, 0, 0, 0, 0},
                      HintCase{"internal_nohint_not_passed", 0, 2, 0, 0, 0},
                      HintCase{"ora_computed_key_hint", 2, 3, 4, 5, 0},
                      HintCase{"ora_computed_text_that_does_not_compile", 2, 4, 0, 0, 32}),
    tvltest::case_name);

// Look asks for the status only: the look-up flag 1024 in the mode word, no record read even
// when the record exists.
TEST_F(RecordStatements, LookSendsTheLookUpFormAndReadsNoRecord) {
    Program program(d->group);
    record(d)[3] = 5;
    const int node = program.ins(19, program.key("T", "K1"), 271, program.integer(9), KEY_REFERENCE);
    answer(hex("00"));
    ASSERT_EQ(look_i(nullptr, program.p, node), program.end) << errmes();
    const Bytes request = sent();
    ASSERT_EQ(request.size(), READ_REQUEST + KEYED);
    EXPECT_EQ(word(request, MODE_AT), 1024 + 5);
    EXPECT_EQ(Vfstat, 0);
    EXPECT_EQ(record(d)[3], 5);
    EXPECT_TRUE(tvltest::available(client_fd, 0).empty());
}

// A trigger subprogram that cannot be started fails the statement and leaves the default table
// and the operation letter as they were.
TEST_F(RecordStatements, ATriggerThatCannotStartLeavesTheStateAsBefore) {
    std::snprintf(VTrigger_p, sizeof VTrigger_p, "%s", "NOSUCH");
    std::snprintf(VTrigger_l, sizeof VTrigger_l, "%s", "TRIG");
    const int32_t list[] = {7, 1, 0};
    ASSERT_EQ(set_def(TABLE_KIND, list), 0);
    Program program(d->group);
    EXPECT_LT(write_i(nullptr, program.p, program.ins(17, program.table("T"), 0, 0, FLAG_CLASS)), 0);
    VTrigger_p[0] = 0;
    VTrigger_l[0] = 0;
    int32_t first = 0;
    ASSERT_EQ(get_def(TABLE_KIND, &first, 1), 1);
    EXPECT_EQ(first, 7);
    EXPECT_EQ(VTrigger_t[0], 0);
    EXPECT_TRUE(sent().empty());
}

}  // namespace
