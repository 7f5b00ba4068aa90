// The second compiler pass over programs built cell by cell as the script grammar leaves them:
// tables of (instructions, labels, loop table) -> instructions after the pass, or the error.
#include "store/pass2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"

namespace {

// Statement codes of the cases.
constexpr int EMPTY = 0, FOR = 1, NEXT = 3, WHILE = 5, WEND = 6, IF = 7, ELSE = 9, GOTO = 11,
              GOSUB = 12, END = 13, READ = 16, ELSIF = 56, BREAK = 83, CASE = 84, REPEAT = 88,
              UNTIL = 91, WHEN = 92, CALL = 99, SUBPROG = 100, FUNPROG = 180, CALLMET = 214,
              ASSIGN = 255, INTEGER = 36, CHAR = 38;

// An instruction as the grammar stores it; its position is line = its number times 10.
struct ins {
    // Same fields as stfins takes, but in another order: here flag and next come right after the
    // code, while stfins wants them last. In the tables {GOTO, 0, 2, 0, 0, 0} thus means flag 0
    // and next 2. A next of 0 means that no instruction follows.
    int code, flag, next, elt1, elt2, elt3;
};

// An instruction after the pass (chainend is not compared).
struct out {
    // Instructions are renumbered by the pass, so line is what identifies a survivor: @40 is the
    // instruction that was number 4, whatever its number is now.
    int code, flag, next, elt1, elt2, elt3, line;
    bool operator==(const out&) const = default;
};
// Lets a failed comparison print readable instructions, for example {255 f0 n2 0 0 0 @20} for an
// assignment that was instruction 2 and now runs into instruction 2.
std::ostream& operator<<(std::ostream& os, const out& o) {
    return os << "{" << o.code << " f" << o.flag << " n" << o.next << " " << o.elt1 << " "
              << o.elt2 << " " << o.elt3 << " @" << o.line << "}";
}

// A label: its name and the instruction it marks.
struct label {
    const char* name;
    // Numbered from 1 as before the pass; the pass has to move it along with the instruction.
    int instruction;
};

int init_process() {
    // The static makes ini_malloc run once per process, at the first SetUp. Later calls return the
    // status kept from that run, so a failed start shows up in every following SetUp as well.
    static const int st = ini_malloc(1 << 16);
    return st;
}

// Gives a test one compile context in a memory group of its own. The tests that loop over cases
// call TearDown and SetUp themselves to get a fresh context for each case, so both must work any
// number of times within a single test.
class Pass2 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(init_process(), 0);
        raz_err();
        // These two are process-wide. Starting from 0 keeps the 20 and 2 left by one refused case
        // from satisfying the position check of the next.
        Verrl = NumCol = 0;
        group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "pass2 test");
        ASSERT_NE(group, 0u);
        // The context is itself allocated in the group, so freeing the group also ends p. The
        // group therefore has to exist first.
        p = static_cast<grctx*>(tvg_malloc(group, sizeof(grctx)));
        ASSERT_EQ(init_pt_exp(p, group), 0);
        // The loop table is reached through the globals Pt_loop and Max_loop, not through p. It
        // must be set up before program() appends to it, and start empty, since the cases count
        // its slots from 1.
        ASSERT_EQ(ini_pt_loop(group), 0);
        ASSERT_EQ(valpin(p), 0);
        *gt_ist(p, 0) = s_pos{0, 0};  // the base line
    }
    // Pt_loop is cleared because the global outlives the group handed to ini_pt_loop. After this
    // call p points into freed memory until SetUp assigns it again, so names and expressions have
    // to be made after SetUp, not before it.
    void TearDown() override {
        Pt_loop = nullptr;
        tvg_free(group);
        raz_err();
    }

    // Stores the instructions (numbered from 1), the labels (member 0), the loop table and the
    // entry.
    void program(const std::vector<ins>& code, const std::vector<label>& labels = {},
                 const std::vector<int>& loops = {}, int entry = 1) {
        // The numbering has to start at 1: the checks below demand that stfins and st_cel both
        // return n. A test that reuses its context must first set the counts of gr_ins and gr_ist
        // back to 0.
        int n = 0;
        for (const ins& i : code) {
            ++n;
            ASSERT_EQ(stfins(p, i.code, i.elt1, i.elt2, i.elt3, i.flag, i.next), n);
            const s_pos pos{n * 10, n};
            ASSERT_EQ(st_cel(&p->gr_ist, &pos, 1), n);
        }
        // Storing a label also stores its name, which is why the tests can look the name up with
        // gtfide once program() has run.
        for (const label& l : labels)
            ASSERT_GT(stfelb(p, name(l.name), l.instruction, 0), 0);
        // Max_loop is raised before the store, so the first entry lands in slot 1 and slot 0 stays
        // unused. An entry is the number of the instruction that closes the loop.
        for (int end : loops) Pt_loop[++Max_loop] = end;
        // The entry is given in the numbering before the pass; the pass rewrites it in place.
        p->gr_entry = entry;
    }
    int name(const char* text) { return stfide(p, text); }

    // Reads as many instructions as the table holds now, so after a pass that removed some the
    // vector is shorter. The line comes from the parallel table gr_ist, which makes each
    // comparison also prove that positions were moved together with their instructions.
    std::vector<out> instructions() const {
        std::vector<out> v;
        for (int i = 1; i <= static_cast<int>(p->gr_ins.gc_cmx); ++i) {
            const s_ins* in = gt_ins(p, i);
            v.push_back({in->code, in->flag, in->next, in->elt1, in->elt2, in->elt3,
                         gt_ist(p, i)->t_line});
        }
        return v;
    }

    uint32_t group = 0;
    grctx* p = nullptr;
};

// The fields code, labels, loops and entry use the numbering before the pass; expected and
// expected_entry use the numbering after it.
struct rewrite_case {
    const char* what;
    std::vector<ins> code;
    std::vector<label> labels;
    std::vector<int> loops;  // loop-table entries, slot 1 first
    int entry;
    std::vector<out> expected;
    int expected_entry;
};

TEST_F(Pass2, RewritesInstructions) {
    // To follow a case, number the survivors anew and translate the references. In the nested For
    // case instruction 2 goes, so the loop ends 8, 7 and 6 become 7, 6 and 5. The outer For gets
    // elt2 8, the instruction behind its Next at 7, and that Next gets elt3 2, the first
    // instruction of the body. The Break with slot 2 gets elt3 6, the inner Next. An enclosing
    // slot of 0 means no outer loop and stays 0.
    const rewrite_case cases[] = {
        {"two empty instructions in a row are removed; a jump to the first lands after both",
         {{GOTO, 0, 2, 0, 0, 0}, {EMPTY, 0, 3, 0, 0, 0}, {EMPTY, 0, 4, 0, 0, 0},
          {END, 0, 0, 0, 0, 0}},
         {{"L1", 2}},
         {},
         1,
         {{GOTO, 0, 2, 0, 0, 2, 10}, {END, 0, 0, 0, 0, 0, 40}},
         1},
        {"an empty instruction without next stays; the entry moves with the compaction",
         {{EMPTY, 0, 2, 0, 0, 0}, {ASSIGN, 0, 3, 0, 0, 0}, {EMPTY, 0, 0, 0, 0, 0}},
         {},
         {},
         1,
         {{ASSIGN, 0, 2, 0, 0, 0, 20}, {EMPTY, 0, 0, 0, 0, 0, 30}},
         1},
        {"an If without Else: its block ends on the instruction after the If",
         {{ASSIGN, 0, 0, 0, 0, 0}, {IF, 0, 3, 0, 1, 0}, {END, 0, 0, 0, 0, 0}},
         {},
         {},
         2,
         {{ASSIGN, 0, 3, 0, 0, 0, 10}, {IF, 0, 3, 0, 1, 0, 20}, {END, 0, 0, 0, 0, 0, 30}},
         2},
        {"If, Elsif and Else blocks all end after the Else; empty blocks are compacted away",
         {{EMPTY, 0, 2, 0, 0, 0}, {ASSIGN, 0, 0, 0, 0, 0},   // then block: empty, assign
          {ASSIGN, 0, 0, 0, 0, 0},                           // elsif block
          {ASSIGN, 0, 0, 0, 0, 0},                           // else block
          {ELSIF, 0, 6, 0, 3, 0}, {ELSE, 0, 8, 0, 4, 0},     // chain: If, Elsif, Else, End
          {IF, 0, 5, 0, 1, 0}, {END, 0, 0, 0, 0, 0}},
         {},
         {},
         7,
         {{ASSIGN, 0, 7, 0, 0, 0, 20},
          {ASSIGN, 0, 7, 0, 0, 0, 30},
          {ASSIGN, 0, 7, 0, 0, 0, 40},
          {ELSIF, 0, 5, 0, 2, 0, 50},
          {ELSE, 0, 7, 0, 3, 0, 60},
          {IF, 0, 4, 0, 1, 0, 70},
          {END, 0, 0, 0, 0, 0, 80}},
         6},
        {"nested For loops pair each Next with the nearest open For; a While inside does not "
         "disturb the count; Break goes to its loop's end",
         {{FOR, 1, 2, 0, 0, 0},   // 1 For (slot 1)
          {EMPTY, 0, 3, 0, 0, 0}, // 2 removed
          {FOR, 1, 4, 0, 0, 0},   // 3 For (slot 2)
          {WHILE, 0, 5, 0, 0, 0}, // 4 While (slot 3)
          {BREAK, 2, 6, 0, 0, 0}, // 5 Break out of the inner For
          {WEND, 0, 7, 0, 2, 4},  // 6 Wend: enclosing slot 2, its While
          {NEXT, 0, 8, 0, 1, 0},  // 7 inner Next: enclosing slot 1
          {NEXT, 0, 9, 0, 0, 0},  // 8 outer Next
          {END, 0, 0, 0, 0, 0}},
         {},
         {8, 7, 6},
         1,
         {{FOR, 1, 2, 0, 8, 0, 10},
          {FOR, 1, 3, 0, 7, 0, 30},
          {WHILE, 0, 4, 0, 6, 0, 40},
          {BREAK, 2, 5, 0, 0, 6, 50},
          {WEND, 0, 6, 0, 6, 3, 60},
          {NEXT, 0, 7, 0, 7, 3, 70},
          {NEXT, 0, 8, 0, 0, 2, 80},
          {END, 0, 0, 0, 0, 0, 90}},
         1},
        {"Repeat and Until: the Until goes back to the first instruction of the body",
         {{REPEAT, 0, 2, 0, 0, 0}, {EMPTY, 0, 3, 0, 0, 0}, {ASSIGN, 0, 4, 0, 0, 0},
          {UNTIL, 1, 5, 0, 0, 1}, {END, 0, 0, 0, 0, 0}},
         {},
         {4},
         1,
         {{REPEAT, 0, 2, 0, 0, 0, 10},
          {ASSIGN, 0, 3, 0, 0, 0, 30},
          {UNTIL, 1, 4, 0, 0, 2, 40},
          {END, 0, 0, 0, 0, 0, 50}},
         1},
        {"a Repeat inside a For raises the depth: the For still pairs with its Next",
         {{FOR, 1, 2, 0, 0, 0},     // 1 For (slot 1)
          {REPEAT, 0, 3, 0, 0, 0},  // 2 Repeat (slot 2)
          {ASSIGN, 0, 4, 0, 0, 0},
          {UNTIL, 2, 5, 0, 0, 2},   // 4 Until: its Repeat
          {NEXT, 0, 6, 0, 0, 0},    // 5 Next of the For
          {END, 0, 0, 0, 0, 0}},
         {},
         {5, 4},
         1,
         {{FOR, 1, 2, 0, 6, 0, 10},
          {REPEAT, 0, 3, 0, 0, 0, 20},
          {ASSIGN, 0, 4, 0, 0, 0, 30},
          {UNTIL, 2, 5, 0, 0, 3, 40},
          {NEXT, 0, 6, 0, 0, 2, 50},
          {END, 0, 0, 0, 0, 0, 60}},
         1},
        {"a Case runs into its first When; every When block and the last When, even with an "
         "empty block, continue after the Case",
         {{ASSIGN, 0, 0, 0, 0, 0},  // 1 first When's block
          {EMPTY, 0, 0, 0, 0, 0},   // 2 the default When's empty block
          {WHEN, 0, 4, 0, 1, 0},    // 3
          {WHEN, 0, 0, 0, 2, 0},    // 4 default
          {CASE, 0, 6, 0, 0, 3},    // 5
          {END, 0, 0, 0, 0, 0}},
         {},
         {},
         5,
         {{ASSIGN, 0, 6, 0, 0, 0, 10},
          {EMPTY, 0, 6, 0, 0, 0, 20},
          {WHEN, 0, 4, 0, 1, 0, 30},
          {WHEN, 0, 6, 0, 2, 0, 40},
          {CASE, 0, 3, 0, 0, 3, 50},
          {END, 0, 0, 0, 0, 0, 60}},
         5},
        {"a subprogram's Variable and Value declarations are detached as its parameters",
         {{SUBPROG, 0, 2, 0, 0, 0},
          {INTEGER, 3, 3, 0, 102, 0},  // Variable Integer
          {EMPTY, 0, 4, 0, 0, 0},
          {CHAR, 1, 5, 0, 103, 0},     // Value Char
          {ASSIGN, 0, 6, 0, 0, 0},
          {END, 0, 0, 0, 0, 0}},
         {},
         {},
         1,
         {{SUBPROG, 0, 4, 0, 0, 2, 10},
          {INTEGER, 3, 3, 0, 102, 0, 20},
          {CHAR, 1, 0, 0, 103, 0, 40},
          {ASSIGN, 0, 5, 0, 0, 0, 50},
          {END, 0, 0, 0, 0, 0, 60}},
         1},
        {"a subprogram's Const declaration is detached as its parameter",
         {{SUBPROG, 0, 2, 0, 0, 0},
          {INTEGER, 3, 3, 0, 104, 0},  // Const Integer
          {ASSIGN, 0, 4, 0, 0, 0},
          {END, 0, 0, 0, 0, 0}},
         {},
         {},
         1,
         {{SUBPROG, 0, 3, 0, 0, 2, 10},
          {INTEGER, 3, 0, 0, 104, 0, 20},
          {ASSIGN, 0, 4, 0, 0, 0, 30},
          {END, 0, 0, 0, 0, 0, 40}},
         1},
        {"a subprogram without parameters runs into its first non-empty instruction",
         {{SUBPROG, 0, 2, 0, 0, 0}, {EMPTY, 0, 3, 0, 0, 0}, {INTEGER, 3, 4, 0, 0, 0},
          {END, 0, 0, 0, 0, 0}},
         {},
         {},
         1,
         {{SUBPROG, 0, 2, 0, 0, 0, 10}, {INTEGER, 3, 3, 0, 0, 0, 30}, {END, 0, 0, 0, 0, 0, 40}},
         1},
        {"a Gosub and a Call reach their labels, the Call a subprogram; a read by hint keeps "
         "its wrapped read",
         {{GOSUB, 0, 2, 0, 0, 0}, {CALL, 0, 3, 0, 0, 0}, {EMPTY, 0, 4, 0, 0, 0},
          {READ, 176, 5, 3, 0, 0}, {SUBPROG, 0, 6, 0, 0, 0}, {END, 0, 0, 0, 0, 0}},
         {{"HERE", 3}, {"SUB", 5}},
         {},
         1,
         {{GOSUB, 0, 2, 0, 0, 3, 10},
          {CALL, 0, 3, 0, 0, 0, 20},
          {READ, 176, 4, 3, 0, 0, 40},
          {SUBPROG, 0, 5, 0, 0, 0, 50},
          {END, 0, 0, 0, 0, 0, 60}},
         1},
    };
    for (const rewrite_case& c : cases) {
        // GoogleTest has already run SetUp before the test body, so each round first gives that
        // context back. The context of the last round is freed by the framework's own TearDown.
        TearDown();
        SetUp();
        std::vector<ins> code = c.code;
        program(code, c.labels, c.loops, c.entry);
        // Jumps name their labels by name position.
        for (int i = 1; i <= static_cast<int>(p->gr_ins.gc_cmx); ++i) {
            // The tables hold 0 in elt1 of a jump because a name's position is known only after
            // program() has stored the labels. It is filled in here, before the pass needs it to
            // find the target.
            s_ins* in = gt_ins(p, i);
            if (in->code == GOTO) in->elt1 = gtfide(p, "L1");
            if (in->code == GOSUB) in->elt1 = gtfide(p, "HERE");
            if (in->code == CALL) in->elt1 = gtfide(p, "SUB");
        }
        // The expected jumps need the same name positions, so they are patched in a copy; the case
        // table is const.
        std::vector<out> expected = c.expected;
        for (out& o : expected)
            if (o.code == GOTO) o.elt1 = gtfide(p, "L1");
            else if (o.code == GOSUB) o.elt1 = gtfide(p, "HERE");
            else if (o.code == CALL) o.elt1 = gtfide(p, "SUB");
        // The pass starts at instruction 1. The message in Errmes is printed on failure because it
        // holds the label name when a jump is refused.
        ASSERT_EQ(Grammar_pass2(p, 1, 't'), 0) << c.what << ": " << Errmes;
        EXPECT_EQ(instructions(), expected) << c.what;
        // The entry follows its instruction: in the Elsif case the If moves from 7 to 6 as the
        // empty instruction 1 disappears, and the entry with it.
        EXPECT_EQ(p->gr_entry, c.expected_entry) << c.what;
    }
}

// Table, SQL and screen statements whose fields name instructions: behind each, an empty
// instruction is removed, so every such field moves down by one.
TEST_F(Pass2, InstructionFieldsOfTableAndScreenStatements) {
    constexpr int READLOCK = 43, UPDATE = 149, SQL = 166, DLGBOX = 67, TREEBOX = 154,
                  ONKEY = 101, LINK = 128, ONEVENT = 150;
    // Instruction 4 is the End, which becomes 3. A field that holds 4 and is expected as 3 is
    // therefore treated as an instruction number, while one expected to stay 4 is left alone. The
    // flag decides for statements with several forms: READ with 179 moves elt1, READ with 309 does
    // not.
    const struct {
        const char* what;
        ins statement;  // at instruction 3, after an assignment (1) and an empty instruction (2)
        out expected;   // at instruction 2 after the pass
    } cases[] = {
        {"a read by hint", {READ, 179, 4, 4, 0, 0}, {READ, 179, 3, 3, 0, 0, 30}},
        {"a plain read keeps its fields", {READ, 309, 4, 4, 4, 4}, {READ, 309, 3, 4, 4, 4, 30}},
        {"a read lock by hint", {READLOCK, 255, 4, 4, 0, 0}, {READLOCK, 255, 3, 3, 0, 0, 30}},
        {"an update of the current record", {UPDATE, 321, 4, 0, 0, 4},
         {UPDATE, 321, 3, 0, 0, 3, 30}},
        {"a table loop's read", {FOR, 3, 4, 4, 0, 0}, {FOR, 3, 3, 3, 0, 0, 30}},
        {"a value loop's variable is no instruction", {FOR, 2, 4, 4, 0, 0},
         {FOR, 2, 3, 4, 0, 0, 30}},
        {"Onkey, Link and Onevent blocks", {ONKEY, 0, 4, 0, 4, 0}, {ONKEY, 0, 3, 0, 3, 0, 30}},
        {"", {LINK, 0, 4, 0, 4, 0}, {LINK, 0, 3, 0, 3, 0, 30}},
        {"", {ONEVENT, 0, 4, 0, 4, 0}, {ONEVENT, 0, 3, 0, 3, 0, 30}},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        program({{ASSIGN, 0, 2, 0, 0, 0}, {EMPTY, 0, 3, 0, 0, 0}, c.statement,
                 {END, 0, 0, 0, 0, 0}});
        ASSERT_EQ(Grammar_pass2(p, 1, 't'), 0) << c.what << Errmes;
        // Index 1 of the vector is instruction 2, the place the statement takes once the empty
        // instruction before it is gone.
        EXPECT_EQ(instructions()[1], c.expected) << c.what;
    }

    // A Sql loop pairs with its Next like a For.
    TearDown();
    SetUp();
    // Slot 1 names the Next at 3. With the empty body removed the Next becomes 2, so the Sql gets
    // elt2 3, the End behind the Next. The Next goes back to elt3 2, which is the Sql's own next
    // and, with nothing left in the body, the Next itself.
    program({{SQL, 0, 2, 0, 0, 0}, {EMPTY, 0, 3, 0, 0, 0}, {NEXT, 0, 4, 0, 0, 0},
             {END, 0, 0, 0, 0, 0}},
            {}, {3});
    ASSERT_EQ(Grammar_pass2(p, 1, 't'), 0) << Errmes;
    EXPECT_EQ(instructions(), (std::vector<out>{{SQL, 0, 2, 0, 3, 0, 10},
                                                {NEXT, 0, 3, 0, 0, 2, 30},
                                                {END, 0, 0, 0, 0, 0, 40}}));

    // Dialog boxes: the tails of the chain in elt1 and of the chains from each cell's type;
    // a tree box: the tail of its expression.
    for (int code : {DLGBOX, 135, 148, TREEBOX}) {
        TearDown();
        SetUp();
        // The fifth argument is the tail, here instruction 4. The last two are the cell's type and
        // next, by which the cells are linked below.
        const int inner = stfexp(p, 302, 0, 0, 4, 0, 0);
        const int second = stfexp(p, 302, 0, 0, 4, 0, 0);
        // Built last because it needs the positions of the other two: inner hangs from its type
        // and second follows it as next. A walk from this cell must take both links to reach all
        // three tails.
        const int first = stfexp(p, 302, 0, 0, 4, inner, second);
        program({{ASSIGN, 0, 2, 0, 0, 0}, {EMPTY, 0, 3, 0, 0, 0}, {code, 0, 4, first, 0, 0},
                 {END, 0, 0, 0, 0, 0}});
        ASSERT_EQ(Grammar_pass2(p, 1, 't'), 0) << code << Errmes;
        // The tail follows the End from 4 to 3 for all four statements. For the tree box this is
        // the single tail that moves; the cells behind type and next keep 4, which shows that its
        // expression is not walked as a chain.
        EXPECT_EQ(gt_exp(p, first)->tail, 3) << code;
        EXPECT_EQ(gt_exp(p, inner)->tail, code == TREEBOX ? 4 : 3) << code;
        EXPECT_EQ(gt_exp(p, second)->tail, code == TREEBOX ? 4 : 3) << code;
    }
}

// Both leading empty instructions vanish, so label A moves from 3 to 1 and label S, on a
// subprogram, from 4 to 2. No jump uses them, which shows that the label table is updated for its
// own sake and not while resolving jumps.
TEST_F(Pass2, LabelsFollowTheCompaction) {
    program({{EMPTY, 0, 2, 0, 0, 0}, {EMPTY, 0, 3, 0, 0, 0}, {ASSIGN, 0, 4, 0, 0, 0},
             {SUBPROG, 0, 0, 0, 0, 0}},
            {{"A", 3}, {"S", 4}});
    ASSERT_EQ(Grammar_pass2(p, 1, 't'), 0) << Errmes;
    EXPECT_EQ(gt_elb(p, gtfide(p, "A"), 1, 0), 1);
    EXPECT_EQ(gt_elb(p, gtfide(p, "S"), 1, 0), 2);
    EXPECT_EQ(p->gr_ins.gc_cmx, 2u);
}

TEST_F(Pass2, PassFromALaterInstruction) {
    // Instructions before the first one are neither removed nor rewritten, and labels before it
    // are not found.
    const struct {
        const char* target;
        int status;
    } cases[] = {{"B", 0}, {"A", -39}};
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        // The pass starts at 3, so the empty instruction 1 must survive although it has a next,
        // while the empty instruction 4 goes. The Goto's next stays 4 in number but now means the
        // End, which moved there from 5.
        program({{EMPTY, 0, 2, 0, 0, 0}, {ASSIGN, 0, 3, 0, 0, 0}, {GOTO, 0, 4, 0, 0, 0},
                 {EMPTY, 0, 5, 0, 0, 0}, {END, 0, 0, 0, 0, 0}},
                {{"A", 1}, {"B", 5}});
        gt_ins(p, 3)->elt1 = gtfide(p, c.target);
        ASSERT_EQ(Grammar_pass2(p, 3, 't'), c.status) << c.target;
        // After a refusal the instructions are not compared; the returned status is what counts
        // for that case.
        if (c.status != 0) continue;
        EXPECT_EQ(instructions(), (std::vector<out>{{EMPTY, 0, 2, 0, 0, 0, 10},
                                                    {ASSIGN, 0, 3, 0, 0, 0, 20},
                                                    {GOTO, 0, 4, gtfide(p, "B"), 0, 0, 30},
                                                    {END, 0, 0, 0, 0, 0, 50}}));
        // The label on the End has moved with it from 5 to 4.
        EXPECT_EQ(gt_elb(p, gtfide(p, "B"), 1, 0), 4);
    }
}

TEST_F(Pass2, RefusedJumpsNameTheLabel) {
    // The error is listed as a positive number and the pass returns it negated, 39 as -39. An
    // error of 0 marks a case that must pass, for which message and position are not checked.
    const struct {
        int code;
        const char* target;  // label named by the jump
        std::vector<label> labels;
        int error;
        const char* message;
    } cases[] = {
        {GOTO, "NOWHERE", {}, 39, "NOWHERE"},
        {GOTO, "SUB", {{"SUB", 3}}, 39, "SUB"},       // a subprogram
        {GOSUB, "FUN", {{"FUN", 4}}, 39, "FUN"},      // a function
        {51, "MISSING", {}, 39, "MISSING"},           // Onerrgo
        {CALL, "ABSENT", {}, 39, "ABSENT"},
        {CALL, "SUB", {{"SUB", 3}}, 0, ""},           // a call may reach a subprogram
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        // The jump under test is instruction 2, followed by a subprogram at 3 and a function at 4
        // for the labels to mark.
        program({{ASSIGN, 0, 2, 0, 0, 0}, {c.code, 0, 3, 0, 0, 0}, {SUBPROG, 0, 4, 0, 0, 0},
                 {FUNPROG, 0, 0, 0, 0, 0}},
                c.labels);
        // Uses name() and not gtfide() because a missing label's name has not been stored by
        // program(). For a name already stored, the same position must come back, or the last case
        // would not find its label.
        gt_ins(p, 2)->elt1 = name(c.target);
        // Measured after the name is stored, so that memory taken for the name is not counted
        // against the pass.
        const uint32_t before = usemem();
        EXPECT_EQ(Grammar_pass2(p, 1, 't'), -c.error) << c.target;
        EXPECT_EQ(usemem(), before) << c.target << ": the pass's group is freed";
        if (c.error != 0) {
            EXPECT_STREQ(Errmes, c.message);
            EXPECT_EQ(Verrl, 20) << c.target;
            EXPECT_EQ(NumCol, 2) << c.target;
        }
    }
}

// The pass's working arrays live in a group of its own, "Grammar_pass2" of category 6, given
// back whole whether the pass succeeds or fails: after the pass the memory in use is what it
// was before, by the accounting records.
TEST_F(Pass2, WorkingGroupIsAlwaysFreed) {
    tvltest::TempRoot root;
    // One round succeeds and one is refused at the unknown label, so both ways out of the pass are
    // measured.
    for (const char* target : {"L1", "NOWHERE"}) {
        TearDown();
        SetUp();
        program({{GOTO, 0, 2, 0, 0, 0}, {EMPTY, 0, 3, 0, 0, 0}, {END, 0, 0, 0, 0, 0}},
                {{"L1", 3}});
        gt_ins(p, 1)->elt1 = name(target);
        // Tracing is switched on right before the pass and read right after it. Memory taken by
        // SetUp and program() thus stays out of the records, and the first record can serve as the
        // starting point for the balance below.
        const auto file = tvltest::trace_into(root.tmp() / target, tvl::log::MEMORY);
        const int st = Grammar_pass2(p, 1, 't');
        const std::string records = tvltest::trace_text(file);
        tvl::log::close();
        EXPECT_EQ(st, std::string(target) == "L1" ? 0 : -39);
        // stamp;slot;operation;bytes;manager;category;used;group
        std::vector<std::vector<std::string>> lines;
        std::istringstream text(records);
        for (std::string line; std::getline(text, line);) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string x; std::getline(fields, x, ';');) f.push_back(x);
            // The seventh field, the memory in use, is read further down, so shorter lines are
            // dropped. A line without the eighth field is kept for the balance but cannot be
            // matched to a group by name.
            if (f.size() >= 7) lines.push_back(f);
        }
        ASSERT_FALSE(lines.empty()) << target;
        int allocations = 0;
        for (const auto& f : lines) {
            if (f.size() < 8 || f[7] != "Grammar_pass2") continue;
            EXPECT_EQ(f[5], "6") << target;
            // An operation ending in '+' is an allocation; the comparison adds 1 or 0.
            allocations += f[2].back() == '+';
        }
        // Without this check the test would also pass if the pass never used the group, since the
        // loop above would then have compared nothing.
        EXPECT_GT(allocations, 0) << target << "\n" << records;
        const auto& first = lines.front();
        // The balance needs an allocation as its first record, because it subtracts that record's
        // bytes to get back to the state before the pass.
        ASSERT_EQ(first[2].back(), '+') << records;
        // If the first record takes 100 bytes and shows 1100 in use, 1000 were in use before the
        // pass, and the last record must show 1000 again.
        EXPECT_EQ(std::stoll(lines.back()[6]), std::stoll(first[6]) - std::stoll(first[3]))
            << target << "\n" << records;
    }
}

TEST_F(Pass2, MethodCallTargets) {
    // Callmet on a variable: its header (the method) goes to elt3; with a range index (tail)
    // the call is refused with error 5 at the instruction.
    const int method = stfexp(p, 302, 0, 0, 0, 0, 0);
    // The fourth argument of stfexp is the header and the fifth the tail. This cell has a header
    // and no tail, so it is a method without a range index.
    const int plain = stfexp(p, 309, 0, method, 0, 0, 0);
    const int ranged = stfexp(p, 309, 0, method, method, 0, 0);
    const int second = stfexp(p, 309, 0, method, 0, 0, 0);
    // The first element has no header and leads to second, which has one. For the chain the method
    // must therefore be taken from the last element; stopping at the first would give 0.
    const int first = stfexp(p, 309, 0, 0, 0, 0, second);
    const int chain = stfexp(p, 329, first, 0, 0, 0, 0);
    const struct {
        int target;
        int status;
        int elt3;
    } cases[] = {{plain, 0, method}, {chain, 0, method}, {ranged, -5, 0}};
    for (const auto& c : cases) {
        // The context is kept between these cases because the expressions built above live in it.
        // Only the error state and the two instruction tables are reset, so that program() can
        // number from 1 again.
        raz_err();
        p->gr_ins.gc_cmx = 0;
        p->gr_ist.gc_cmx = 0;
        program({{ASSIGN, 0, 2, 0, 0, 0}, {CALLMET, 0, 0, c.target, 0, 0}});
        EXPECT_EQ(Grammar_pass2(p, 1, 't'), c.status) << c.target;
        // A refused call leaves elt3 at 0.
        EXPECT_EQ(gt_ins(p, 2)->elt3, c.elt3) << c.target;
        if (c.status != 0) {
            EXPECT_EQ(Verrl, 20);
        }
    }
}

TEST_F(Pass2, RefusedMethodCallIsPointedAt) {
    // A method call whose target has a range index: error 5 at the call's own position.
    const int target = stfexp(p, 309, 0, 1, 1, 0, 0);
    // The call has to be expression 2, since its position is the second one stored in gr_est
    // below.
    ASSERT_EQ(stfexp(p, 142, 0, target, 0, 0, 0), 2);
    for (const s_pos pos : {s_pos{3, 9}, s_pos{7, 12}}) ASSERT_GT(st_cel(&p->gr_est, &pos, 1), 0);
    program({{ASSIGN, 0, 0, 2, 0, 0}});
    EXPECT_EQ(Grammar_pass2(p, 1, 't'), -5);
    EXPECT_EQ(Verrl, 7);
    EXPECT_EQ(NumCol, 12);
}

TEST_F(Pass2, LoopEndsReadTheLoopTable) {
    // A loop end naming a slot the table does not hold is refused, not read past the table.
    program({{FOR, 1, 2, 0, 0, 0}, {NEXT, 0, 0, 0, 5, 0}}, {}, {2});
    EXPECT_EQ(Grammar_pass2(p, 1, 't'), -26);
}

// --- The descriptor --------------------------------------------------------------------------

class Descriptor : public Pass2 {
protected:
    // A variable expression of the default class, chained after `previous` when given.
    int variable(const char* text, int previous = 0) {
        // Stores the identifier and wraps it in an expression cell. The new cell is returned, not
        // the head, so a caller that chains variables must keep the result of the first call to
        // name the whole list.
        s_cid cid{1, name(text), {0, 0}};
        const int id = stfcid(p, &cid);
        const int e = stfexp(p, 309, id, 0, 0, 0, 0);
        if (previous != 0) gt_exp(p, previous)->next = e;
        return e;
    }
    std::string descriptor() const {
        const s_gcl& d = p->gr_dsc;
        // The text starts one byte into the data, as cell 0 is not part of it. The length is
        // passed explicitly because type bytes may be zero and would otherwise end the string.
        return d.gc_data == nullptr ? "" : std::string(reinterpret_cast<char*>(d.gc_data) + 1, d.gc_cmx);
    }
};

TEST_F(Descriptor, DeclaredVariablesWithTheirTypes) {
    using namespace std::string_literals;
    // The head of the list AB, C; the result of the second call is not needed, as C is reached
    // through AB.
    const int ab = variable("AB");
    variable("C", ab);
    const int local = variable("LOC");
    const int param = variable("PAR");
    const int system = stfexp(p, 310, 12, 0, 0, 4, 0);
    const int constant = stfexp(p, 302, 0, 0, 0, 0, 0);
    const int after = variable("ZZ");
    // ZZ follows a constant that gives no name. It must not appear in the descriptor, which shows
    // that the rest of the list is given up and not just the one cell.
    gt_exp(p, constant)->next = after;
    const int element = stfexp(p, 329, variable("EL"), 0, 0, 0, 0);
    const struct {
        const char* what;
        std::vector<ins> code;
        char letter;
        // Type bytes come high byte first, so 0x0103 is written as 01 03 and 0x7FFF0041 as 00 41.
        // The literals are split after the escapes because "\x03AB" would be read as one long
        // hexadecimal escape, and the s suffix keeps the leading zero bytes.
        std::string expected;
    } cases[] = {
        {"an Integer declaration without scope word: type bytes and name for each variable",
         {{INTEGER, 0x0103, 0, 0, 0, ab}}, 't', "\x01\x03" "AB" "\x01\x03" "C"s},
        {"declarations of Local, Global, Variable and Value are skipped",
         {{INTEGER, 3, 2, 0, 76, local}, {CHAR, 1, 3, 0, 75, local}, {INTEGER, 3, 4, 0, 102, param},
          {INTEGER, 3, 0, 0, 103, param}},
         't', ""},
        {"the type is the low 16 bits of the flag", {{CHAR, 0x7FFF0041, 0, 0, 0, local}}, 'o',
         "\x00\x41" "LOC"s},
        {"an element chain gives its first element's name", {{INTEGER, 3, 0, 0, 0, element}},
         't', "\x00\x03" "EL"s},
        {"a variable that cannot be resolved ends the entries of its declaration",
         {{INTEGER, 3, 2, 0, 0, constant}, {CHAR, 2, 0, 0, 0, system}}, 't', ""},
        {"without the descriptor switch nothing is written", {{INTEGER, 3, 0, 0, 0, ab}}, 0, ""},
    };
    for (const auto& c : cases) {
        p->gr_ins.gc_cmx = 0;
        p->gr_ist.gc_cmx = 0;
        // The descriptor is emptied too: the case without the switch expects no text, and entries
        // left by an earlier case would be taken for its own.
        p->gr_dsc.gc_cmx = 0;
        program(c.code);
        ASSERT_EQ(Grammar_pass2(p, 1, c.letter), 0) << c.what << ": " << Errmes;
        EXPECT_EQ(descriptor(), c.expected) << c.what;
    }
}

TEST_F(Descriptor, RebuiltOnEachPass) {
    program({{INTEGER, 3, 0, 0, 0, variable("AB")}});
    ASSERT_EQ(Grammar_pass2(p, 1, 't'), 0);
    // The second pass has to start the descriptor afresh; appending would give the entry twice.
    ASSERT_EQ(Grammar_pass2(p, 1, 't'), 0);
    // The length 4 is needed because the text begins with a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(descriptor(), std::string("\x00\x03" "AB", 4));
}

}  // namespace
