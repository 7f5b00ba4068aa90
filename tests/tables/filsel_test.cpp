// Where-clause analysis: conditions, substrings, functions and Update assignments compiled for a
// table become cells a table server evaluates, with everything independent of the table folded
// into constants here.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "eval/calc.h"
#include "store/build.h"
#include "store/driver.h"
#include "support/cells.h"
#include "store/grctx.h"
#include "support/case_name.h"
#include "tables/filsel.h"
#include "tblfixture.h"

namespace {

using tbltest::Bytes;
using tbltest::cat;
using tbltest::hex;
using tvltest::Value;

// Operator codes for building source clauses. They reappear in the expected texts, where NE (272)
// also marks the comparison with zero that wraps a like.
constexpr int AND = 266, OR = 264, EQ = 271, NE = 272, GE = 268, LE = 270, ADD = 258;
// LEFT, MID, SEG and LIKE are built with fn(), their arguments in one chain. BETWEEN goes through
// op(), its two bounds joined under an AND cell. NOT and MINUS take a left operand alone.
constexpr int LEFT = 55, MID = 57, SEG = 58, LIKE = 190, BETWEEN = 191, NOT = 257, MINUS = 256;

// A source program built cell by cell, as the compiler leaves a where clause.
struct Source {
    grctx* p = nullptr;
    // EXPECT rather than ASSERT, since a fatal assertion returns from its function with an
    // expression, which a constructor cannot do.
    explicit Source(uint32_t group) { EXPECT_EQ(Grammar_new(&p, nullptr, group), 0); }
    // Like the other builders, this returns the number of the new cell, which the caller passes on
    // as an operand. Number 0 stands for "no cell".
    int num(int n) {
        Value v;
        tvltest::integer(v, n);
        return stfcst(p, v.get());
    }
    int str(const std::string& s) {
        Value v;
        tvltest::text(v, s);
        return stfcst(p, v.get());
    }
    // A class reference is stored as 2 * kind - 1, so the field class (kind 6) becomes 11 and the
    // system variable class (kind 7) becomes 13. A null abbreviation leaves the name at 0.
    int cls(int kind, const char* abbrev) {
        const s_cla c{2 * kind - 1, abbrev != nullptr ? stfide(p, abbrev) : 0};
        return stfcla(p, &c);
    }
    // [F:abbrev]name, with an index when given.
    int field(const char* name, int index = 0, const char* abbrev = "T") {
        s_cid cid{cls(6, abbrev), stfide(p, name), {0, 0}};
        const int id = stfcid(p, &cid);
        // The index is stored as a constant cell of its own. Because 0 means "no index" here, a
        // clause that indexes element 0 cannot be written with this helper.
        return stfexp(p, 309, id, index != 0 ? num(index) : 0, 0, 0, 0);
    }
    // [G:abbrev] system variable of keyword code `code`.
    int sysvar(int code, const char* abbrev = "T") {
        return stfexp(p, 310, code, 0, 0, cls(7, abbrev), 0);
    }
    // A unary operator leaves `right` at 0, the same mark show() reads as "no second operand".
    int op(int code, int left, int right = 0) { return stfexp(p, code, 0, left, right, 0, 0); }
    int fn(int code, std::vector<int> args) {
        // Each later argument is hooked onto the chain that args[0] starts, so the call cell needs
        // to hold the first one alone. The links belong to the argument cells, so build fresh
        // cells for each call instead of passing one cell twice.
        for (size_t i = 1; i < args.size(); ++i) upepnx(p, args[0], args[i]);
        return stfexp(p, code, 0, args.empty() ? 0 : args[0], 0, 0, 0);
    }
};

// A value as text: Integers and Booleans as numbers, texts as they are.
std::string text_of(Value& v) {
    if (v.r.type == TYP_INTEGER) return std::to_string(v.r.int_val);
    if (v.r.type == TYP_BOOLEAN) return std::to_string(v.r.bool_val);
    return v.r.toString();
}

// The analysed cells as text: F(type,offset,length) for a field of table 1, type:value for a
// constant, (code operands...) for the rest; a chain as its cells separated by spaces.
std::string show(grctx* p, int n);

// Follows `next` until 0, so the chain must end. show() prints a single cell without its
// followers, which is why argument lists and arrays expanded into several cells have to come
// through here.
std::string show_chain(grctx* p, int n) {
    std::string out;
    for (int c = n; c != 0; c = gt_exp(p, c)->next) out += (out.empty() ? "" : " ") + show(p, c);
    return out;
}

std::string show(grctx* p, int n) {
    const s_exp c = *gt_exp(p, n);
    // In an analysed field cell, `header` is the offset in the record and `tail` the length, not
    // cell numbers as in an operator. `objectId` is the table's number, compared with that of slot
    // 1, so a joined table's field shows ",other".
    if (c.code == 336)
        return "F(" + std::to_string(c.type) + "," + std::to_string(c.header) + "," +
               std::to_string(c.tail) + (c.objectId == Vfilenume[1] ? "" : ",other") + ")";
    // These codes must be recognised before the operator test below: they too are above 256, and
    // their contents would otherwise be followed as operand cells.
    const bool literal = c.code == 299 || (c.code >= 302 && c.code <= 307) || c.code == 313 ||
                         c.code == 378 || c.code == 381 || c.code == 383 || c.code == 384;
    if (literal) {
        Value v;
        EXPECT_GE(evalue(v.get(), p, n), 0);
        return std::to_string(c.code) + ":" + text_of(v);
    }
    // From 256 up, a cell is an operator with its operands in `header` and `tail`, a zero `tail`
    // meaning unary. Lower codes are functions, whose `header` starts an argument chain: 190
    // (like) prints as a chain, 272 as two operands.
    if (c.code >= 256) {
        std::string out = "(" + std::to_string(c.code) + " " + show(p, c.header);
        if (c.tail != 0) out += " " + show(p, c.tail);
        return out + ")";
    }
    return "(" + std::to_string(c.code) + " " + show_chain(p, c.header) + ")";
}

// Holds one table open in slot 1 and two separate programs: a test builds its clause in a Source,
// and the analysis writes the resulting cells into `target`. Cell numbers of one program mean
// nothing in the other.
class WhereAnalysis : public tbltest::Client {
protected:
    void SetUp() override {
        Client::SetUp();
        if (Calculator == nullptr) Calculator = general_calculator();
        wh_ini();
        // A Integer at 0, C Char(20) at 4, U a UTF-16 Char(10) at 24, N Integer(3) at 46.
        d = table(1, 2, {{"A", TYP_INTEGER, 4}, {"C", TYP_CHAR, 20}, {"U", TYP_CHARU, 10},
                         {"N", TYP_INTEGER, 4}, {"~W", TYP_INTEGER, 4}});
        // N is declared as one Integer and then widened to the elements 1 to 3. The two extra
        // elements take 8 bytes, so the field ~W behind it must move from 50 to 58; the array
        // cases expect offsets 46, 50 and 54, and the tick case 58.
        d->fields[3].dim = 3;
        d->fields[3].low = 1;
        d->fields[4].offset += 8;
        ASSERT_EQ(Grammar_new(&target, nullptr, d->group), 0);
    }
    // The analysis of `node`: its cells shown, or "const " and the constant, or "error N detail".
    std::string analyse(Source& s, int node) {
        Value v;
        // Clears what an earlier analysis left, so that errmes() below reports this one's detail.
        raz_err();
        // The sign of the result tells the three outcomes apart: negative is an error number, zero
        // means the clause folded to the constant now in `v`, and positive is the first resulting
        // cell in `target`.
        const int st = wh_ana(target, d, s.p, node, v.get());
        if (st < 0) return "error " + std::to_string(-st) + " " + errmes();
        if (st == 0) return "const " + std::to_string(v.r.type) + ":" + text_of(v);
        // Shown as a chain because an array field without an index yields several cells, one per
        // element.
        return show_chain(target, st);
    }
    s_cdf* d = nullptr;
    grctx* target = nullptr;
};

struct Clause {
    const char* name;
    // A function instead of a ready cell number: cells need a program for the table's group, and
    // neither exists yet when the case list is built. It returns the root cell.
    std::function<int(Source&)> build;
    // Compared whole with the text of analyse(), so error cases also fix the detail, including the
    // position some messages carry.
    const char* expected;
};

void PrintTo(const Clause& c, std::ostream* os) { *os << c.name; }

class Clauses : public WhereAnalysis, public ::testing::WithParamInterface<Clause> {};

TEST_P(Clauses, AnalyseToServerCellsOrConstants) {
    Source s(d->group);
    const int node = GetParam().build(s);
    EXPECT_EQ(analyse(s, node), GetParam().expected);
}

// Kept at namespace scope because a row of the list function test stores its c_str(), which must
// stay valid while the rows are used.
const std::string A_IS_1 = "(271 F(302,0,4) 302:1)";

// Offsets in the expected texts follow from the fixture's layout. Seg of C from 2 to 5 starts at 4
// + 1 = 5 and is 5 - 2 + 1 = 4 long. Mid of U from 3 skips two characters of two bytes, 24 + 4 =
// 28, and the 20 asked for are cut to the 8 characters left of its ten. N(2) lies at 46 + 4 = 50.
// A folded clause keeps the type of its constant: `1 = 2` on the right of an and gives Boolean
// 299:0, a plain 0 on the left gives Integer 302:0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Clauses,
    ::testing::Values(
        Clause{"FalseRightOfAndFoldsToItsConstant",
               [](Source& s) { return s.op(AND, s.op(EQ, s.field("A"), s.num(1)), s.op(EQ, s.num(1), s.num(2))); },
               "const 299:0"},
        Clause{"TrueRightOfOrFoldsToOne",
               [](Source& s) { return s.op(OR, s.op(EQ, s.field("A"), s.num(1)), s.op(EQ, s.num(1), s.num(1))); },
               "const 302:1"},
        Clause{"TrueRightOfAndDropsOut",
               [](Source& s) { return s.op(AND, s.op(EQ, s.field("A"), s.num(1)), s.op(EQ, s.num(1), s.num(1))); },
               "(271 F(302,0,4) 302:1)"},
        Clause{"TrueLeftOfAndDropsOut",
               [](Source& s) { return s.op(AND, s.op(EQ, s.num(2), s.num(2)), s.op(EQ, s.field("A"), s.num(1))); },
               "(271 F(302,0,4) 302:1)"},
        Clause{"FalseLeftOfAndSkipsTheRight",
               // The right side names a field of a table that is not open: never analysed.
               [](Source& s) { return s.op(AND, s.num(0), s.op(EQ, s.field("A", 0, "ZZ"), s.num(1))); },
               "const 302:0"},
        Clause{"FalseLeftOfOrDropsOut",
               [](Source& s) { return s.op(OR, s.num(0), s.op(EQ, s.field("A"), s.num(1))); },
               "(271 F(302,0,4) 302:1)"},
        Clause{"FalseRightOfOrLeavesTheLeft",
               [](Source& s) { return s.op(OR, s.op(EQ, s.field("A"), s.num(1)), s.num(0)); },
               "(271 F(302,0,4) 302:1)"},
        Clause{"TwoCellsOfOrStay",
               [](Source& s) { return s.op(OR, s.op(EQ, s.field("A"), s.num(1)), s.op(EQ, s.field("A"), s.num(2))); },
               "(264 (271 F(302,0,4) 302:1) (271 F(302,0,4) 302:2))"},
        Clause{"ConstantsOfAnOperatorAreComputedHere",
               [](Source& s) { return s.op(EQ, s.field("A"), s.op(ADD, s.num(2), s.num(3))); },
               "(271 F(302,0,4) 302:5)"},
        Clause{"UnaryMinusOfAConstant", [](Source& s) { return s.op(MINUS, s.num(4)); }, "const 302:-4"},
        Clause{"NotOfZeroIsOne", [](Source& s) { return s.op(NOT, s.num(0)); }, "const 302:1"},
        Clause{"NotOfAFieldStays", [](Source& s) { return s.op(NOT, s.field("A")); }, "(257 F(302,0,4))"},
        Clause{"LeftOfACharFieldNarrowsTheField",
               [](Source& s) { return s.fn(LEFT, {s.field("C"), s.num(3)}); }, "F(306,4,3)"},
        Clause{"MidPastTheFieldIsTheEmptyText",
               [](Source& s) { return s.fn(MID, {s.field("C"), s.num(25), s.num(2)}); }, "const 381:"},
        Clause{"MidOfAUtf16FieldStepsTwoBytes",
               [](Source& s) { return s.fn(MID, {s.field("U"), s.num(3), s.num(20)}); }, "F(378,28,8)"},
        Clause{"SegGivesEndMinusStartPlusOne",
               [](Source& s) { return s.fn(SEG, {s.field("C"), s.num(2), s.num(5)}); }, "F(306,5,4)"},
        Clause{"LengthBelowOneIsTheEmptyText",
               [](Source& s) { return s.fn(LEFT, {s.field("C"), s.num(0)}); }, "const 381:"},
        Clause{"SubstringOfANumberFieldIsRefused",
               [](Source& s) { return s.fn(LEFT, {s.field("A"), s.num(2)}); }, "error 10 left$"},
        Clause{"SubstringOfAConstantIsComputedHere",
               [](Source& s) { return s.fn(LEFT, {s.str("abcdef"), s.num(2)}); }, "const 381:ab"},
        Clause{"BetweenBecomesTwoComparisons",
               [](Source& s) { return s.op(BETWEEN, s.field("A"), s.op(AND, s.num(1), s.num(5))); },
               "(266 (268 F(302,0,4) 302:1) (270 F(302,0,4) 302:5))"},
        Clause{"BetweenWithoutItsAndIsRefused",
               [](Source& s) { return s.op(BETWEEN, s.field("A"), s.op(OR, s.num(1), s.num(5))); },
               "error 26 src/filsel:152.wanbetween"},
        Clause{"LikeIsComparedDifferentFromZero",
               [](Source& s) { return s.fn(LIKE, {s.field("C"), s.str("AB%")}); },
               "(272 (190 F(306,4,20) 378:AB%) 302:0)"},
        Clause{"IndexedArrayFieldIsItsElement",
               [](Source& s) { return s.op(EQ, s.field("N", 2), s.num(0)); }, "(271 F(302,50,4) 302:0)"},
        Clause{"ArrayFieldWithoutIndexGivesEveryElement",
               [](Source& s) { return s.field("N"); }, "F(302,46,4) F(302,50,4) F(302,54,4)"},
        Clause{"UpdtickIsTheTickField", [](Source& s) { return s.sysvar(87); }, "F(302,58,4)"},
        Clause{"OtherTableVariableIsRefusedWithItsName", [](Source& s) { return s.sysvar(82); },
               "error 6 currlen"},
        Clause{"FieldErrorEndsTheWholeAnalysis",
               [](Source& s) { return s.op(AND, s.op(EQ, s.field("A"), s.num(1)), s.sysvar(82)); },
               "error 6 currlen"},
        Clause{"SubstringOfAComputedTextStaysACall",
               [](Source& s) { return s.fn(LEFT, {s.op(ADD, s.field("C"), s.str("x")), s.num(2)}); },
               "(55 (258 F(306,4,20) 378:x) 302:2)"},
        Clause{"CellZeroIsAnInternalError", [](Source&) { return 0; }, "error 26 ana_wher"},
        // A program read from outside may loop: its analysis ends in an error.
        Clause{"CellsLoopingBackEndInAnError",
               [](Source& s) {
                   const int loop = s.op(NOT, s.field("A"));
                   // The cell is made its own operand after creation, since its number is not
                   // known before. An analysis that followed operands without a limit would never
                   // return from it.
                   gt_exp(s.p, loop)->header = loop;
                   return loop;
               },
               "error 26 ana_wher"}),
    tvltest::case_name);

// The source runs A then C, and the analysed chain runs C then A. Each assignment cell carries its
// target field in `objectId` and its value in `header`.
TEST_F(WhereAnalysis, UpdateChainStartsWithTheLastAssignment) {
    Source s(d->group);
    // Built before the first assignment, which needs this cell's number as its follower.
    const int second = stfins(s.p, 255, s.field("C"), s.str("x"), 0, 0, 0);
    const int first = stfins(s.p, 255, s.field("A"), s.op(ADD, s.num(1), s.num(1)), 0, 0, second);
    const int chain = ana_up(target, d, s.p, first);
    ASSERT_GT(chain, 0) << Errmes;
    const s_exp b = *gt_exp(target, chain);
    EXPECT_EQ(b.code, 255);
    EXPECT_EQ(show(target, b.objectId), "F(306,4,20)");
    EXPECT_EQ(show(target, b.header), "378:x");
    ASSERT_NE(b.next, 0);
    const s_exp a = *gt_exp(target, b.next);
    EXPECT_EQ(show(target, a.objectId), "F(302,0,4)");
    EXPECT_EQ(show(target, a.header), "302:2");
    EXPECT_EQ(a.next, 0);

    // The left side of an assignment must be a field; a constant there is refused with -5.
    const int bad = stfins(s.p, 255, s.num(3), s.num(1), 0, 0, 0);
    EXPECT_EQ(ana_up(target, d, s.p, bad), -5);
    EXPECT_EQ(errmes(), "src/filsel:1497.ana_up");
}

TEST_F(WhereAnalysis, FieldsOfAJoinedTableCarryItsNumber) {
    s_cdf* joined = table(2, 2, {{"X", TYP_INTEGER, 4}}, 9, "J");
    // The link from table 1 to slot 2 is what lets a clause on table 1 name fields of J.
    d->link_count = 1;
    d->linked_slots[0] = 2;
    Source s(d->group);
    const int node = s.op(EQ, s.field("X", 0, "J"), s.field("A"));
    EXPECT_EQ(analyse(s, node), "(271 F(302,0,4,other) F(302,0,4))");
    // The two checks answer in opposite ways: for a joined table's field vercla gives 1 and isgfld
    // 0, while for a field of the table itself vercla gives 0 and isgfld 1, as the last test of
    // this fixture shows.
    EXPECT_EQ(vercla(d, s.p, s.field("X", 0, "J")), 1);
    EXPECT_EQ(isgfld(d, s.p, s.field("X", 0, "J")), 0);
    EXPECT_EQ(joined->base_slot, 2);
}

// The program cells of a selection request (version 14: u16 root, u8 link flag after the sizes).
std::vector<std::vector<int32_t>> cells_sent(const Bytes& frame) {
    constexpr size_t HEADER = 4 + 2;
    std::vector<std::vector<int32_t>> cells;
    size_t at = HEADER;
    // The first size is that of the program in bytes, high byte first. At 24 bytes a cell, 96
    // bytes are four cells, counting the empty cell 0.
    const size_t expression_bytes = static_cast<size_t>(frame.at(at) << 8 | frame.at(at + 1));
    // Steps over 16 bytes of sizes, then the two-byte root and the one-byte link flag, so the
    // cells start at byte 6 + 19 = 25. Another protocol version may need another step, hence
    // version(14) in the tests that decode cells.
    at += 2 * 8 + 3;
    for (size_t c = 0; c < expression_bytes / 24; ++c) {
        std::vector<int32_t> cell;
        // Four bytes make one value, high byte first. at() throws on a frame that is too short
        // instead of reading past its end.
        for (int f = 0; f < 6; ++f, at += 4)
            cell.push_back(static_cast<int32_t>(frame.at(at) << 24 | frame.at(at + 1) << 16 |
                                                frame.at(at + 2) << 8 | frame.at(at + 3)));
        cells.push_back(cell);
    }
    return cells;
}

TEST_F(WhereAnalysis, SelectionOfAConstantClause) {
    version(14);
    Source s(d->group);
    // Always true: no selection, nothing sent.
    EXPECT_EQ(ana_sel(d, s.p, s.op(EQ, s.num(1), s.num(1))), 0);
    EXPECT_TRUE(sent().empty());
    // Always false: a different cell whose two operands are the same constant cell.
    answer(hex("07"));
    // The reply queued above is the selection number, and ana_sel hands it back: 7 here, as
    // against 0 for a clause that needs no selection.
    EXPECT_EQ(ana_sel(d, s.p, s.op(AND, s.op(EQ, s.field("A"), s.num(1)), s.op(EQ, s.num(1), s.num(2)))), 7)
        << Errmes;
    const auto cells = cells_sent(sent());
    ASSERT_FALSE(cells.empty());
    // Operands are written before the cell that uses them, so the root is the last one.
    const std::vector<int32_t>& root = cells.back();
    EXPECT_EQ(root[0], NE);
    EXPECT_EQ(root[3], root[4]);
    // Equal operands alone would also be true of two missing ones, so the shared cell must be a
    // real one.
    EXPECT_NE(root[3], 0);
}

TEST_F(WhereAnalysis, SelectionSendsTheAnalysedRoot) {
    version(14);
    Source s(d->group);
    answer(hex("03"));
    EXPECT_EQ(ana_sel(d, s.p, s.op(AND, s.op(EQ, s.field("A"), s.num(1)), s.op(EQ, s.num(2), s.num(2)))), 3);
    const Bytes frame = sent();
    const auto cells = cells_sent(frame);
    // The true `2 = 2` drops out of the and, leaving no trace in the program sent.
    ASSERT_EQ(cells.size(), 4u);  // cell 0, the field, the constant, the comparison
    EXPECT_EQ(cells[1], (std::vector<int32_t>{336, 302, Vfilenume[1], 0, 4, 0}));
    EXPECT_EQ(cells[3][0], EQ);
    // The root named in the request is the comparison.
    EXPECT_EQ(frame.at(6 + 16) << 8 | frame.at(6 + 17), 3);
}

TEST_F(WhereAnalysis, SelectionsAreDroppedOnlyWhenPositive) {
    EXPECT_EQ(razsel(1, 0), 0);
    EXPECT_EQ(razsel(1, -3), 0);
    EXPECT_TRUE(sent().empty());
    answer(hex("00"));
    EXPECT_EQ(razsel(1, 4), 0);
    // The last byte of the request is the selection to drop. No version() call is made in this
    // test, so the expected frame is built for 10, not 14.
    EXPECT_EQ(tvltest::hex(sent()), tvltest::hex(frame(5, hex("02 11 04"), 10)));
}

bool ends_with(const Bytes& bytes, const Bytes& tail) {
    // The size is compared first: with a tail longer than the bytes, the start iterator would lie
    // before the beginning.
    return bytes.size() >= tail.size() && std::equal(tail.begin(), tail.end(), bytes.end() - static_cast<long>(tail.size()));
}

TEST_F(WhereAnalysis, CurrentRecordIsDeletedThroughATemporarySelection) {
    version(14);
    // Key 1 gets the number 11, which the key cell of the selection must carry below. With
    // current_key set to 1, this is the key the deletion goes by.
    key(d, 1, 11);
    d->current_key = 1;
    // Replies are queued in the order the requests go out: selection number 5, the result of the
    // delete, then the status of the drop. The 5 must come back in the final drop request.
    answer(hex("05"));
    answer(hex("00 00000001"));
    answer(hex("00"));
    EXPECT_EQ(dl_cur(1), 0) << Errmes;
    const Bytes requests = sent();
    // The selection: a key designation of the current key and a comparison in read mode 4 with
    // no values, then the delete, then the selection's drop.
    const auto cells = cells_sent(requests);
    // Cell 0, the key designation and the comparison. The delete and drop frames that follow in
    // `requests` are not decoded here.
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[1], (std::vector<int32_t>{114, 0, 11, 0, 0, 0}));
    EXPECT_EQ(cells[2], (std::vector<int32_t>{335, Vfilenume[1], 4, 0, 1, 0}));
    EXPECT_TRUE(ends_with(requests, cat({frame(5, hex("02 04"), 14), frame(5, hex("02 11 05"), 14)})));

    // A delete refused here still drops the selection, and its status wins.
    d->flags = CDF_VIEW_V;
    // Two replies are enough this time, selection 6 and its drop: the view is refused on this
    // side, between the two, without a delete request.
    answer(hex("06"));
    answer(hex("00"));
    // The drop itself succeeds, yet -4 is returned. Letting the later status replace the earlier
    // one would report a refused delete as done.
    EXPECT_EQ(dl_cur(1), -4);
    EXPECT_EQ(errmes(), "VIEW");
    const Bytes second = sent();
    EXPECT_EQ(cells_sent(second).back()[0], 335);
    EXPECT_TRUE(ends_with(second, frame(5, hex("02 11 06"), 14)));
}

TEST_F(WhereAnalysis, FieldCellsLeadBackToTheirTable) {
    Source s(d->group);
    const int node = s.field("C");
    Value v;
    const int cell = wh_ana(target, d, s.p, node, v.get());
    ASSERT_GT(cell, 0);
    // Turns the table number stored in the cell back into the slot where that table is open, here
    // 1.
    EXPECT_EQ(nutchamfi(gt_exp(target, cell)), 1);
    // C starts at offset 4 of the record. No terminator is written, so the value read back is
    // compared over its first five characters.
    std::memcpy(record(d) + 4, "HELLO", 5);
    unsigned char* at = nullptr;
    unsigned type = 0;
    int length = 0;
    ASSERT_EQ(gt_fch(target, cell, &at, &type, &length), 0);
    // The pointer leads into the table's current record, not to a copy, so what it shows follows
    // the record.
    EXPECT_EQ(at, record(d) + 4);
    EXPECT_EQ(type, TYP_CHAR);
    EXPECT_EQ(length, 20);
    Value read;
    ASSERT_GE(chamfi_f(read.get(), target, gt_exp(target, cell)), 0) << Errmes;
    EXPECT_EQ(read.r.toString().substr(0, 5), "HELLO");
    // A table number no slot carries.
    s_exp stray = *gt_exp(target, cell);
    // Altered in a copy, which leaves the analysed cell in `target` as it was.
    stray.objectId = 999;
    EXPECT_EQ(nutchamfi(&stray), -20);
    EXPECT_EQ(errmes(), "src/filsel:1616.nutchamfi");
    EXPECT_EQ(isgfld(d, s.p, node), 1);
    EXPECT_EQ(vercla(d, s.p, node), 0);
}

// Clauses compiled from their text, with the engine's variables: list functions over arrays,
// run-time expressions, func calls of list columns and YData filters given as text.
class CompiledClauses : public WhereAnalysis {
protected:
    void SetUp() override {
        // The engine starts before the base fixture, whose SetUp installs general_calculator()
        // when no Calculator is set yet.
        ASSERT_EQ(tvltest::eval_engine_start(), 0);
        WhereAnalysis::SetUp();
        ASSERT_GE(init_pt_exp(&source, 0), 0);
        ASSERT_GE(valpin(&source), 0);
        vars = std::make_unique<tvltest::test_class>();
        for (const char* line : {"Integer T(1..3) = 7, 8, 9", "Char(10) S(1..2) = a, b",
                                 "Char(10) M(1..2,1..2)", "Integer I = 2"})
            ASSERT_EQ(tvltest::let_variable(vars->cls(), line), 0) << line;
    }
    void TearDown() override {
        // Undoes set_wanfun here rather than in the test that calls it, so the setting does not
        // reach later tests even when an ASSERT ends that one early.
        unset_wanfun();
        Grammar_free(&source);
        vars.reset();
        WhereAnalysis::TearDown();
    }
    std::string analyse_text(const std::string& text) {
        const int root = an_expr(&source, ("@" + text).c_str());
        // A text that does not compile reports "compile ...", an analysis that fails "error ...",
        // so the rows can tell which stage refused it.
        if (root <= 0) return "compile " + std::to_string(root) + " " + errmes();
        Source s(d->group);
        // The cells of the compiled text live in the fixture's program, so the helper is pointed
        // there before its root is analysed.
        s.p = &source;
        return analyse(s, root);
    }
    grctx source{};
    std::unique_ptr<tvltest::test_class> vars;
};

TEST_F(CompiledClauses, ListFunctionsExpandArraysIntoConstants) {
    const struct {
        const char* text;
        const char* expected;
    } rows[] = {
        {"find([F:T]A, T(1..3)) = 0", "(271 (98 F(302,0,4) 302:7 302:8 302:9) 302:0)"},
        {"find([F:T]A, T(2..3), I) = 0", "(271 (98 F(302,0,4) 302:8 302:9 302:2) 302:0)"},
        {"max(T(1..3)) = [F:T]A", "(271 302:9 F(302,0,4))"},
        {"evalue(\"[F:T]A = 1 and 1 = 1\")", A_IS_1.c_str()},
        {"evalue(\"[F:T]A + \")", "compile"},
        {"[F:T]A = T(I)", "(271 F(302,0,4) 302:8)"},
    };
    for (const auto& row : rows) {
        const std::string got = analyse_text(row.text);
        // In this row the outer text compiles and the inner one does not, so the failure must show
        // as an analysis error. Only its prefix is checked.
        if (std::string(row.expected) == "compile")
            EXPECT_EQ(got.rfind("error ", 0), 0u) << row.text << " gave " << got;
        else
            EXPECT_EQ(got, row.expected) << row.text;
    }
}

TEST_F(CompiledClauses, FuncOfAListColumnNamesItsProgramAndLabel) {
    EXPECT_EQ(set_wanfun(), 0);
    const int root = an_expr(&source, "@func PRG.LAB([F:T]A, 2 + 3)");
    ASSERT_GT(root, 0) << Errmes;
    Source s(d->group);
    s.p = &source;
    Value v;
    const int cell = wh_ana(target, d, &source, root, v.get());
    ASSERT_GT(cell, 0) << Errmes;
    const s_exp call = *gt_exp(target, cell);
    EXPECT_EQ(call.code, 80);
    // A func cell differs from other functions: `header` is the pair of program and label, and the
    // arguments start at `tail`. show() would print that chain's first cell alone, so the two
    // parts are checked separately.
    EXPECT_EQ(show(target, call.header), "(352 313:PRG 313:LAB)");
    EXPECT_EQ(show_chain(target, call.tail), "F(302,0,4) 302:5");
    // A name computed as a text: split at its first point.
    const int named = an_expr(&source, "@func =\"P\" + \".L.X\" with ([F:T]A)");
    ASSERT_GT(named, 0) << Errmes;
    const int built = wh_ana(target, d, &source, named, v.get());
    ASSERT_GT(built, 0) << Errmes;
    EXPECT_EQ(show(target, gt_exp(target, built)->header), "(352 313:P 313:L.X)");
    // A name that is no text.
    const int bad = an_expr(&source, "@func =3 with ([F:T]A)");
    ASSERT_GT(bad, 0);
    EXPECT_EQ(wh_ana(target, d, &source, bad, v.get()), -10);
    EXPECT_EQ(errmes(), "func");
}

// In property mode a listed field becomes its property name; one index at most can go with it.
TEST_F(CompiledClauses, PropertyModeReferences) {
    ASSERT_EQ(tvltest::let_variable(vars->cls(), "Char(40) D(1..1) = [F:T]N"), 0);
    ASSERT_EQ(tvltest::let_variable(vars->cls(), "Char(40) P(1..1) = amount"), 0);
    // D and P are parallel lists: the field reference at one position is replaced by the property
    // name at the same position, so [F:T]N becomes amount.
    ASSERT_EQ(set_wan_prp(1, cher_var(vars->cls(), "D"), cher_var(vars->cls(), "P")), 0);
    const struct {
        const char* text;
        const char* expected;  // the analysis, or "" for any analysis that is no error
    } rows[] = {
        {"[F:T]N(1, 2) = 1", "error 5 src/filsel:1741.wanprp"},
        {"[F:T]N(1, 2, 3) = 1", "error 5 src/filsel:1741.wanprp"},
        {"[F:T]N(2) = 1", ""},
        {"[F:T]N = 1", ""},
    };
    for (const auto& row : rows) {
        const std::string got = analyse_text(row.text);
        // An empty expectation accepts any result that is not an analysis error.
        if (*row.expected == 0)
            EXPECT_NE(got.rfind("error ", 0), 0u) << row.text << " gave " << got;
        else
            EXPECT_EQ(got, row.expected) << row.text;
    }
    // The mode outlives the test and TearDown does not reset it. The rows are checked with EXPECT,
    // so a failing row still reaches this line.
    set_wan_prp(0, nullptr, nullptr);
}

TEST_F(CompiledClauses, YDataArgumentsMustBeOneDimensionTexts) {
    // An Integer list is refused with error 70. An array of two dimensions, or a plain constant,
    // is no list of one dimension and gives error 55.
    EXPECT_EQ(analyse_text("evalueydata(\"a eq 1\", T(1..3), S(1..2))"), "error 70 src/filsel:729.wanyda");
    EXPECT_EQ(analyse_text("evalueydata(\"a eq 1\", M, S(1..2))"), "error 55 src/filsel:723.wanyda");
    EXPECT_EQ(analyse_text("evalueydata(\"a eq 1\", 3, S(1..2))"), "error 55 src/filsel:723.wanyda");
    // A name longer than 63 characters is refused, not cut.
    ASSERT_EQ(tvltest::let_variable(vars->cls(), "Char(80) W(1..1) = " + std::string(64, 'x')), 0);
    // The 64 characters fit the Char(80) variable whole, so the refusal comes from the limit on
    // names and not from the assignment.
    EXPECT_EQ(analyse_text("evalueydata(\"a eq 1\", W(1..1), S(1..1))"), "error 70 src/filsel:729.wanyda");
    // Refused clauses must leave no filter behind for the next analysis.
    EXPECT_EQ(Ydata, 0);
}

}  // namespace
