// Where clauses of table statements through tvlrun against the database table-server stand-in,
// read back from its request log: the condition a Filter sends, the temporary selection of a
// Delete, and what an update trigger adds to an Update. The table T2 holds K1, K2 and K3 with B
// = 1, 2, 3.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "interp/standin_run.h"

namespace {

// A type-2 table: A Char(10), B Integer, C Integer(5), one unique key on A.
const char* const T2 =
    R"({"fields": [["A", 306, 10, 1], ["B", 302, 4, 1], ["C", 302, 4, 5]], "abbrev": "T2",)"
    R"( "type": 2, "keys": [{"name": "KA", "unique": 1, "shared": 0, "parts": [[2, 0, 0, 0, 0]]}]})";

const char* const FILL =
    "Integer E, N\nChar S(40)\nFile T2 [T]\n[T]A = \"K1\"\n[T]B = 1\nWrite [T]\n"
    "[T]A = \"K2\"\n[T]B = 2\nWrite [T]\n[T]A = \"K3\"\n[T]B = 3\nWrite [T]\n";

// The keys of the records a loop over KA walks, each followed by a blank, into S.
const char* const WALK = "[T]A = \"\"\nFor [T]KA\nS = S + [T]A + \" \"\nNext\n";

constexpr int SELECTION_REQUEST = 13;
constexpr int DELETE_REQUEST = 4;
constexpr int DROP_SELECTION_REQUEST = 17;
constexpr int DIFFERENT = 272;
constexpr int INTEGER = 302;

class Where : public standin_run::StandIn {
protected:
    void SetUp() override {
        standin_run::StandIn::SetUp();
        describe("T2", T2);
    }
    // The table requests logged whose codes are among these, in order.
    std::vector<tvltest::QorFrame> table_requests(std::vector<int> codes) const {
        std::vector<tvltest::QorFrame> out;
        for (const tvltest::QorFrame& f : qor.frames())
            if (f.code != 0 && std::find(codes.begin(), codes.end(), f.request()) != codes.end())
                out.push_back(f);
        return out;
    }
};

// The fields of an expression cell as the conditions log holds them.
enum { CODE, TYPE, OBJECT, HEADER, TAIL, NEXT };
// Where a selection request from version 7 carries its condition's cell number: after type and
// code and the eight section sizes.
constexpr size_t ROOT_AT = 2 + 16;

// Filter with a clause that can never hold on a field: the condition sent is a single different
// cell whose two operands are one constant cell, and a loop then walks nothing.
TEST_F(Where, AFilterThatNeverHoldsSendsOneDifferentCell) {
    const tvltest::Output o =
        run(std::string(FILL) + "Filter [T] Where B = 1 and 1 = 2\n" + WALK, "--print S");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "S=\n") << o.err;
    const auto sent = table_requests({SELECTION_REQUEST});
    ASSERT_EQ(sent.size(), 1u);
    const auto conditions = qor.conditions();
    ASSERT_EQ(conditions.size(), 1u);
    const tvltest::QorCondition& c = conditions[0];
    const int root = c.root;
    EXPECT_EQ(sent[0].body.at(ROOT_AT) << 8 | sent[0].body.at(ROOT_AT + 1), root);
    ASSERT_GT(root, 0);
    ASSERT_LT(static_cast<size_t>(root), c.cells.size());
    EXPECT_EQ(c.cells[root][CODE], DIFFERENT);
    EXPECT_EQ(c.cells[root][NEXT], 0);
    const int32_t constant = c.cells[root][HEADER];
    EXPECT_EQ(c.cells[root][TAIL], constant);
    ASSERT_GT(constant, 0);
    ASSERT_LT(static_cast<size_t>(constant), c.cells.size());
    EXPECT_EQ(c.cells[constant][CODE], INTEGER);
    const int32_t stored = c.cells[constant][OBJECT];
    ASSERT_GE(stored, 0);
    ASSERT_LT(static_cast<size_t>(stored), c.integers.size());
    EXPECT_EQ(c.integers[stored], 0);
}

// Delete with a where clause: a temporary selection, the delete, then the selection dropped,
// whatever the delete answered; the delete's failure wins over the drop's. A second script walks
// what is left.
struct DeleteCase {
    const char* name;
    const char* force;  // TVLTEST_QOR_FORCE
    int status;         // of the script that deletes: the error it ends with
    const char* left;   // the keys left
};
void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }

class Deletes : public Where, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(Deletes, ThroughATemporarySelectionDroppedAfter) {
    const DeleteCase& c = GetParam();
    setenv("TVLTEST_QOR_FORCE", c.force, 1);
    const tvltest::Output o = run(std::string(FILL) + "Delete [T] Where B >= 2\n", "");
    EXPECT_EQ(o.status, c.status) << o.err;
    if (c.status != 0) {
        EXPECT_EQ(o.err.rfind("ERROR " + std::to_string(c.status) + " ", 0), 0u) << o.err;
    }
    std::vector<int> requests;
    for (const tvltest::QorFrame& f :
         table_requests({SELECTION_REQUEST, DELETE_REQUEST, DROP_SELECTION_REQUEST}))
        requests.push_back(f.request());
    EXPECT_EQ(requests,
              (std::vector<int>{SELECTION_REQUEST, DELETE_REQUEST, DROP_SELECTION_REQUEST}));
    const tvltest::Output walked = run(std::string("Char S(40)\nFile T2 [T]\n") + WALK, "--print S");
    EXPECT_EQ(walked.status, 0) << walked.err;
    EXPECT_EQ(walked.out, std::string("S=") + c.left + "\n") << walked.err;
}

INSTANTIATE_TEST_SUITE_P(
    Statements, Deletes,
    ::testing::Values(DeleteCase{"deletes_the_selected_records", "", 0, "K1 "},
                      DeleteCase{"a_failed_delete_wins_over_a_failed_drop", "T4=-60,T17=-61", 60,
                                 "K1 K2 K3 "},
                      DeleteCase{"a_failed_drop_after_the_delete_is_the_error", "T17=-61", 61,
                                 "K1 "}),
    [](const ::testing::TestParamInfo<DeleteCase>& i) { return std::string(i.param.name); });

// An update trigger that writes more distinct elements than the record class has variables (the
// update tick ~W of the table type, A, B and C: four) carries only the first four into the
// update: B, which the statement assigns and keeps at 20, then C(0) to C(2); C(3) and C(4) stay
// as stored.
TEST_F(Where, ATriggerCarriesNoMoreElementsThanTheClassHasVariables) {
    const tvltest::Output o = run(
        std::string(FILL) +
            "tvltrp = \"MAIN\"\ntvltrl = \"TRIG\"\nRead [T]KA = \"K2\"\nUpdate [T] With B = 20\n"
            "tvltrp = \"\"\n[T]A = \"\"\nRead [T]KA = \"K2\"\n"
            "S = num$([T]B) + \":\" + num$([T]C(0)) + num$([T]C(1)) + num$([T]C(2)) + "
            "num$([T]C(3)) + num$([T]C(4))\nN = tvluprec\nEnd\n"
            "TRIG:\n[T]B = 7\n[T]C(0) = 1\n[T]C(1) = 2\n[T]C(2) = 3\n[T]C(3) = 4\n[T]C(4) = 5\n"
            "Return\n",
        "--print S --print N");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "S=20:12300\nN=1\n") << o.err;
}

// A trigger writing 300 fields of a table of 300 lists the first 255; their assignments go in
// front of the statement's, so the list's first cell lies past what the update request's byte
// can name: the Update ends with error 26 naming up_enr, and nothing is changed.
TEST_F(Where, AnUpdateListPastTheRequestsByteIsRefused) {
    std::string fields, trigger;
    for (int i = 1; i <= 300; ++i) {
        fields += std::string(i > 1 ? ", " : "") + "[\"F" + std::to_string(i) + "\", 302, 4, 1]";
        trigger += "[W]F" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    }
    describe("WIDE", R"({"fields": [["K", 306, 4, 1], )" + fields +
                         R"(], "abbrev": "WIDE", "type": 2, "keys": [{"name": "KK", "unique": 1,)"
                         R"( "shared": 0, "parts": [[2, 0, 0, 0, 0]]}]})");
    const tvltest::Output o =
        run("File WIDE [W]\n[W]K = \"A\"\nWrite [W]\ntvltrp = \"MAIN\"\ntvltrl = \"TRIG\"\n"
            "Read [W]KK = \"A\"\nUpdate [W] With F1 = 0\nEnd\nTRIG:\n" + trigger + "Return\n",
            "");
    EXPECT_EQ(o.status, 26) << o.err;
    EXPECT_EQ(o.err.rfind("ERROR 26 ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find("up_enr"), std::string::npos) << o.err;
    const tvltest::Output after =
        run("Integer N\nFile WIDE [W]\nRead [W]KK = \"A\"\nN = [W]F1 + [W]F255 + [W]F300\n",
            "--print N");
    EXPECT_EQ(after.out, "N=0\n") << after.err;
}

}  // namespace
