// Table loops run in-process against table T (A Integer, B Integer; key K1 on A, key K2 on
// (A, B)): the test answers the cursor's reads for the server and walks the loop with its For
// and Next as the executor would, recording what each pass of the body sees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/cbu.h"
#include "interp/forloop.h"
#include "interp/recfixture.h"
#include "interp/tablefor.h"
#include "support/case_name.h"

namespace {

using namespace rectest;

constexpr int CODE_FOR = 1;
constexpr int CODE_NEXT = 3;

// A record reply: status 0 and the two fields.
std::string rec(int a, int b) {
    char text[32];
    std::snprintf(text, sizeof text, "00 %08X %08X ", a, b);
    return text;
}

class TableLoops : public RecordStatements {
protected:
    void SetUp() override {
        RecordStatements::SetUp();
        normal = d->record_buffer;
        // The program lives in a group of its own, as a loaded script does: closing the table
        // frees the table's group and must leave the program that runs the loop.
        program_group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "table loop test");
        ASSERT_NE(program_group, 0u);
        program = std::make_unique<Program>(program_group);
    }
    void TearDown() override {
        dep_f3(0);
        dep_f1(0);
        program.reset();
        if (program_group != 0) tvg_free(program_group);
        RecordStatements::TearDown();
    }
    // For over T by key K2 at `level` (0: the whole key) with the clause list `clauses`: the For
    // node; body is the node its body starts at, next its Next, exit the node after the loop.
    struct Loop {
        int node, body, next, exit;
    };
    Loop loop(int level, int clauses = 0, int form = 3, const char* key = "K2") {
        Program& p = *program;
        Loop l{};
        l.exit = p.ins(13, 0, 0, 0, 0);
        l.body = stfins(p.p, 13, 0, 0, 0, 0, 0);
        l.next = stfins(p.p, CODE_NEXT, 0, 0, l.body, 0, l.exit);
        const int reference = p.key("T", key, level != 0 ? p.integer(level) : 0);
        const int key_clause = stfins(p.p, 16, reference, 0, 0, KEY_REFERENCE, 0);
        l.node = stfins(p.p, CODE_FOR, key_clause, l.exit, clauses, form, l.body);
        return l;
    }
    // The fields of the normal record buffer.
    std::pair<int, int> seen() const {
        const unsigned char* r = cbu_bu(normal);
        return {r[0] << 24 | r[1] << 16 | r[2] << 8 | r[3], r[4] << 24 | r[5] << 16 | r[6] << 8 | r[7]};
    }
    uint64_t normal = 0;
    std::unique_ptr<Program> program;
    uint32_t program_group = 0;
};

// Three records in key order, then the end of the cursor: three passes of the body, then the
// exit with both stacks empty and the table back on its normal buffer.
TEST_F(TableLoops, WalksTheRecordsInOrderAndReleasesAtTheEnd) {
    const Loop l = loop(0);
    answer(hex(rec(1, 1)));
    ASSERT_EQ(for3_i(program->p, l.node), l.body) << errmes();
    EXPECT_EQ(gt_f3top(), 1);
    EXPECT_EQ(getFor1Top(), 1);
    std::vector<std::pair<int, int>> passes{seen()};
    answer(hex(rec(1, 2) + "03"));
    int at = 0;
    while ((at = next3_i(program->p, l.next)) == l.body) passes.push_back(seen());
    EXPECT_EQ(at, l.exit) << errmes();
    EXPECT_EQ(passes, (std::vector<std::pair<int, int>>{{1, 1}, {1, 2}}));
    EXPECT_EQ(gt_f3top(), 0);
    EXPECT_EQ(getFor1Top(), 0);
    EXPECT_EQ(d->record_buffer, normal);
    EXPECT_EQ(Vfstat, 0);
}

// A start key past the last record: the exit at once, nothing pushed, the buffers released.
TEST_F(TableLoops, NoFirstRecordExitsWithoutTheBody) {
    const int from = stfexp(program->p, 85, 0, 0, 0, 0, 0);
    const int separator = stfexp(program->p, 0, 0, 0, 0, 0, 0);
    gt_exp(program->p, from)->next = separator;
    gt_exp(program->p, separator)->next = program->integer(99);
    const Loop l = loop(0, from);
    answer(hex("03"));
    EXPECT_EQ(for3_i(program->p, l.node), l.exit) << errmes();
    EXPECT_EQ(gt_f3top(), 0);
    EXPECT_EQ(getFor1Top(), 0);
    EXPECT_EQ(d->record_buffer, normal);
}

// A Read of the same table in the body does not move the loop: its Next reads on from the
// cursor and the body sees the cursor's next record.
TEST_F(TableLoops, AReadInTheBodyDoesNotDisturbTheNextNext) {
    const Loop l = loop(0);
    answer(hex(rec(1, 1)));
    ASSERT_EQ(for3_i(program->p, l.node), l.body) << errmes();
    const int read = program->ins(16, program->table("T"), 28, 0, FLAG_CLASS);
    answer(hex(rec(7, 7)));
    ASSERT_EQ(read_i(nullptr, program->p, read), program->end) << errmes();
    answer(hex(rec(1, 2)));
    ASSERT_EQ(next3_i(program->p, l.next), l.body) << errmes();
    EXPECT_EQ(seen(), std::make_pair(1, 2));
}

// A loop nested on the same table and key with a deeper level walks the records sharing the
// parent's first part; the record past them goes back to the parent, which takes it without
// reading again.
TEST_F(TableLoops, ANestedLoopWalksTheParentsPrefixThenTheParentContinues) {
    const Loop outer = loop(1);
    const Loop inner = loop(2);
    answer(hex(rec(1, 1)));
    ASSERT_EQ(for3_i(program->p, outer.node), outer.body) << errmes();
    std::vector<std::pair<int, int>> passes;
    ASSERT_EQ(for3_i(program->p, inner.node), inner.body) << errmes();
    passes.push_back(seen());
    EXPECT_EQ(gt_f3top(), 2);
    answer(hex(rec(1, 2) + rec(2, 1)));
    int at = 0;
    while ((at = next3_i(program->p, inner.next)) == inner.body) passes.push_back(seen());
    ASSERT_EQ(at, inner.exit) << errmes();
    EXPECT_EQ(passes, (std::vector<std::pair<int, int>>{{1, 1}, {1, 2}}));
    EXPECT_EQ(gt_f3top(), 1);
    // The parent's Next reads nothing: (2, 1) is already there.
    sent();
    ASSERT_EQ(next3_i(program->p, outer.next), outer.body) << errmes();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(seen(), std::make_pair(2, 1));
    answer(hex("03"));
    EXPECT_EQ(next3_i(program->p, outer.next), outer.exit) << errmes();
    EXPECT_EQ(gt_f3top(), 0);
    EXPECT_EQ(getFor1Top(), 0);
}

// Break (fin_f3 with the break flag) releases the loop and closes a table opened for it.
TEST_F(TableLoops, BreakClosesATableOpenedForTheLoop) {
    const Loop l = loop(0);
    d->flags |= 0x10;
    answer(hex(rec(1, 1)));
    ASSERT_EQ(for3_i(program->p, l.node), l.body) << errmes();
    EXPECT_EQ(fin_f3(1), 0) << errmes();
    EXPECT_EQ(gt_f3top(), 0);
    EXPECT_EQ(getFor1Top(), 0);
    EXPECT_LT(cl_ok(1), 0);
}

// A run that ends inside two table loops unwinds both to its entry depth.
TEST_F(TableLoops, UnwindingEndsBothLoops) {
    const Loop outer = loop(1);
    const Loop inner = loop(2);
    answer(hex(rec(1, 1)));
    ASSERT_EQ(for3_i(program->p, outer.node), outer.body) << errmes();
    ASSERT_EQ(for3_i(program->p, inner.node), inner.body) << errmes();
    // At the depth it has, nothing is unwound.
    EXPECT_EQ(dep_f3(2), 2) << errmes();
    EXPECT_EQ(gt_f3top(), 2);
    EXPECT_EQ(dep_f3(0), 0) << errmes();
    EXPECT_EQ(gt_f3top(), 0);
    EXPECT_EQ(getFor1Top(), 0);
    EXPECT_EQ(d->record_buffer, normal);
    EXPECT_EQ(dep_f3(1), -32);
}

// The bounds of the compiled clause lists: records past the end key end the loop; a where
// clause becomes a server selection for the loop.
struct ClauseCase {
    const char* name;
    std::vector<int> codes;  // the clause list: 0 separators, 85 From, 2 To, 1 a value (A = 1), 7 a where
    int passes;              // passes of the body over (1,1), (1,2), (2,1)
    bool where = false;
};

class Clauses : public TableLoops, public ::testing::WithParamInterface<ClauseCase> {};

TEST_P(Clauses, BoundTheLoop) {
    const ClauseCase& c = GetParam();
    int first = 0, last = 0;
    for (int code : c.codes) {
        const int cell = code == 1 ? program->integer(1) : code == 7 ? program->integer(0) : stfexp(program->p, code, 0, 0, 0, 0, 0);
        if (last != 0) gt_exp(program->p, last)->next = cell;
        else first = cell;
        last = cell;
    }
    const Loop l = loop(0, first, 3, "K1");
    // A where clause (always false here): the server's selection 7 before the cursor, dropped
    // when the loop ends.
    const std::string selection = c.where ? "07 " : "";
    answer(hex(selection + rec(1, 1) + rec(1, 2) + rec(2, 1) + "03" + (c.where ? " 00" : "")));
    int passes = 0;
    for (int at = for3_i(program->p, l.node); at == l.body; at = next3_i(program->p, l.next)) ++passes;
    EXPECT_EQ(passes, c.passes) << errmes();
    EXPECT_EQ(gt_f3top(), 0);
    if (c.where) {
        const Bytes requests = sent();
        const Bytes dropped = hex("05 0003 021107");
        ASSERT_GE(requests.size(), dropped.size());
        EXPECT_EQ(tvltest::hex(Bytes(requests.end() - static_cast<long>(dropped.size()), requests.end())),
                  tvltest::hex(dropped));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, Clauses,
    ::testing::Values(ClauseCase{"none", {0, 0}, 3},
                      ClauseCase{"to_without_keyword", {0, 0, 0, 1}, 2},
                      ClauseCase{"to_keyword", {0, 2, 0, 1}, 2},
                      ClauseCase{"from_and_to", {0, 0, 1, 0, 1}, 2},
                      ClauseCase{"where", {7, 0}, 3, true}),
    tvltest::case_name);

struct RefusalCase {
    const char* name;
    int code;
    const char* detail;  // the start of the recorded detail
};

class Refusals : public TableLoops, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, NothingIsLeftPushed) {
    const RefusalCase& c = GetParam();
    const std::string name = c.name;
    int st = 0;
    if (name == "next_without_frame") {
        st = next3_i(program->p, loop(0).next);
    } else if (name == "maxrows_not_integer") {
        tvltest::Value text;
        tvltest::text(text, "5");
        const int count = stfcst(program->p, text.get());
        const int marker = stfexp(program->p, 0, 0, 0, 0, 0, 0);
        gt_exp(program->p, marker)->next = stfexp(program->p, 130, 0, count, 0, 0, 0);
        st = for3_i(program->p, loop(0, marker).node);
    } else {
        const Loop outer = loop(1);
        answer(hex(rec(1, 1)));
        ASSERT_EQ(for3_i(program->p, outer.node), outer.body) << errmes();
        if (name == "nested_with_where") st = for3_i(program->p, loop(2, program->integer(1)).node);
        if (name == "nested_on_another_key") st = for3_i(program->p, loop(1, 0, 3, "K1").node);
        if (name == "nested_not_deeper") st = for3_i(program->p, loop(1).node);
        if (name == "next_on_closed_table") {
            d->flags |= 0x10;
            c_file(1, 1, 0, -1);
            st = next3_i(program->p, outer.next);
        }
        EXPECT_LE(gt_f3top(), 1);
    }
    EXPECT_EQ(st, -c.code);
    EXPECT_EQ(errmes().rfind(c.detail, 0), 0u) << errmes();
}

INSTANTIATE_TEST_SUITE_P(
    Errors, Refusals,
    ::testing::Values(RefusalCase{"next_without_frame", 26, "next3"},
                      RefusalCase{"maxrows_not_integer", 70, "Maxrows"},
                      RefusalCase{"nested_with_where", 5, "src/interp/tablefor"},
                      RefusalCase{"nested_on_another_key", 32, "For"},
                      RefusalCase{"nested_not_deeper", 32, "For"},
                      RefusalCase{"next_on_closed_table", 20, ""}),
    tvltest::case_name);

}  // namespace
