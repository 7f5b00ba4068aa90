// The compiled-code builder in process: literal constants and their cells, names, classes and
// references, position cells, references resolved at the close with the line of their use,
// comment lines, and saving the program as an image.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "codegen/grammar.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "parser/grammar_exception.h"
#include "parser/node.h"
#include "store/build.h"
#include "store/grctx.h"
#include "support/catalogue_file.h"
#include "support/sandbox_table.h"
#include "support/tmpdir.h"
#include "support/case_name.h"

using namespace tvltest;
namespace fs = std::filesystem;
using grammar::Grammar;
using grammar::Node;

namespace {

// Fixture for the builder tests: each test gets its own open program in `g`, and the helpers read
// that program's cells back by number. SetUp stops the test if the runtime did not start, then
// clears the global error variables, so that an error number or message read later comes from the
// test itself.
class Builder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(started, 0);
        raz_err();
        g.open();
    }

    grctx* p() { return g.getProgram(); }
    const s_exp& exp(int n) { return *gt_exp(p(), n); }
    const s_ins& ins(int n) { return *gt_ins(p(), n); }
    // The number of the last integer cell. Cells are numbered from 1, so the value taken before a
    // call plus one is the first cell that call adds.
    int ints() { return static_cast<int>(p()->gr_int.gc_cmx); }
    std::string name(int position) { return gt_cide(p(), position); }

    // A literal node whose value is set by `fill`.
    Node* literal(const std::function<void(grammar::NodeValue&)>& fill) {
        // The fixture owns the nodes. The vector holds pointers to them, so the raw pointer
        // returned stays valid when a later node makes the vector grow, up to the end of the test.
        nodes.push_back(std::make_unique<Node>("LITERAL", 0, 1, 0));
        fill(nodes.back()->value);
        return nodes.back().get();
    }
    Node* at(unsigned line, unsigned short column) {
        nodes.push_back(std::make_unique<Node>("STATEMENT", line, column, 0));
        return nodes.back().get();
    }

    const int started = start_compiler_runtime(1 << 20);  // before the builder's program
    Grammar g{nullptr};
    // Declared after `g`, so the nodes are destroyed before the builder is.
    std::vector<std::unique_ptr<Node>> nodes;
};

// The year is stored in full, not less 1900 as the C library has it, while the month counts from 0
// as usual: 15 March 2024 gives tm_mday 15, tm_mon 2, tm_year 2024. Nothing is checked or
// normalised here, so impossible dates such as 29 February 2001 or month 13 reach the builder as
// they are.
std::tm date(int day, int month, int year) {
    std::tm t{};
    t.tm_mday = day;
    t.tm_mon = month - 1;
    t.tm_year = year;
    return t;
}

// --- Constants -------------------------------------------------------------------------------

TEST_F(Builder, EqualIntegersAreNotSharedEqualTextsAndDecimalsAre) {
    // Integers take a fresh cell for each literal, so two fives have different cell numbers though
    // both read back as 5.
    const int five1 = g.addExpressionLiteral(literal([](auto& v) { v = 5; }));
    const int five2 = g.addExpressionLiteral(literal([](auto& v) { v = 5; }));
    EXPECT_EQ(exp(five1).code, 302);
    EXPECT_NE(exp(five1).objectId, exp(five2).objectId);
    EXPECT_EQ(gt_int(p(), exp(five2).objectId), 5);

    const int a1 = g.addExpressionLiteral(literal([](auto& v) { v = std::string("A"); }));
    const int a2 = g.addExpressionLiteral(literal([](auto& v) { v = std::string("A"); }));
    EXPECT_EQ(exp(a1).code, 306);
    EXPECT_EQ(exp(a1).objectId, exp(a2).objectId);

    // Decimals are matched by value and not by spelling: 1.50 and 1.5 end in one cell, and the
    // container's count of 1 shows that the second literal stored nothing.
    const int d1 = g.addExpressionLiteral(literal([](auto& v) { v.setDecimal("1.50"); }));
    const int d2 = g.addExpressionLiteral(literal([](auto& v) { v.setDecimal("1.5"); }));
    EXPECT_EQ(exp(d1).code, 303);
    EXPECT_EQ(exp(d1).objectId, exp(d2).objectId);
    EXPECT_EQ(p()->gr_dcb.gc_cmx, 1u);
}

struct DateCase {
    const char* name;
    int kind;  // 3 the language's date, 4 the filter dialect's
    int day, month, year;
    // The first three cells are the date's parts in the order of its dialect, the fourth is the
    // day number. Day 1 is 1 January 1600: up to 2024 there are 424 years of 365 days and 103 leap
    // days, 154863 in all, and 15 March is day 75 of its year, which gives 154938.
    std::vector<int> cells;  // the integer cells left, in order
};

class DateLiteral : public Builder, public ::testing::WithParamInterface<DateCase> {};

TEST_P(DateLiteral, LeavesFourIntegerCellsAndPointsAtTheDayNumber) {
    const DateCase& c = GetParam();
    const int before = ints();
    const int e = g.addExpressionLiteral(literal([&](auto& v) {
        v = date(c.day, c.month, c.year);
        // Set after the value, because assigning a date chooses a kind by itself and would replace
        // one set earlier.
        v.kind = c.kind;
    }));
    EXPECT_EQ(exp(e).code, 307);
    // An assertion that ends the test, since the comparison below relies on exactly four new
    // cells.
    ASSERT_EQ(ints(), before + 4);
    std::vector<int> cells;
    for (int i = before + 1; i <= ints(); ++i) cells.push_back(gt_int(p(), i));
    EXPECT_EQ(cells, c.cells);
    // The expression refers to the last of the four cells, the day number, so code that needs the
    // parts has to step back from there.
    EXPECT_EQ(exp(e).objectId, before + 4);
}

INSTANTIATE_TEST_SUITE_P(
    Dates, DateLiteral,
    ::testing::Values(DateCase{"Language", 3, 15, 3, 2024, {15, 3, 2024, 154938}},
                      DateCase{"Filter", 4, 15, 3, 2024, {2024, 3, 15, 154938}},
                      DateCase{"LeapDay", 3, 29, 2, 2000, {29, 2, 2000, 146157}}),
    [](const auto& info) { return std::string(info.param.name); });

// A literal the builder must refuse, with the whole text of the exception; the comparison is
// exact, so a change of wording in the builder has to be made here too.
struct RefusedLiteral {
    const char* name;
    std::function<void(grammar::NodeValue&)> fill;
    const char* message;
};

class RefusedLiterals : public Builder, public ::testing::WithParamInterface<RefusedLiteral> {};

TEST_P(RefusedLiterals, ThrowTheirMessage) {
    try {
        g.addExpressionLiteral(literal(GetParam().fill));
        // Reached when no exception came. FAIL records the failure and returns, so the handler
        // below is not involved.
        FAIL() << "no exception";
    } catch (const grammar::grammar_exception& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

// Both date messages show day, month and year in that order, even for kind 4, whose cells are
// stored year first. Month 13 is held as tm_mon 12 and is counted from 1 again in the text.
INSTANTIATE_TEST_SUITE_P(
    Literals, RefusedLiterals,
    ::testing::Values(
        RefusedLiteral{"NoLeapDay", [](auto& v) { v = date(29, 2, 2001); },
                       "Incorrect date [29/2/2001]"},
        RefusedLiteral{"FilterMonth13",
                       [](auto& v) {
                           v = date(1, 13, 2020);
                           v.kind = 4;
                       },
                       "Incorrect date [1/13/2020]"},
        RefusedLiteral{"DecimalOverflow", [](auto& v) { v.setDecimal("1e200"); },
                       "bad decimal 1e200"},
        RefusedLiteral{"UnknownKind", [](auto& v) { v.kind = 9; },
                       "no runtime found for node value's type 9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Builder, BooleansStoreNothingDateTimesStoreSeconds) {
    const int before = ints();
    const int t = g.addExpressionLiteral(literal([](auto& v) { v = true; }));
    const int f = g.addExpressionLiteral(literal([](auto& v) { v = false; }));
    EXPECT_EQ(exp(t).code, 299);
    // The two truth values are told apart by fixed object numbers, 210 for true and 209 for false;
    // no integer cell stands behind them, as the unchanged count shows.
    EXPECT_EQ(exp(t).objectId, 210);
    EXPECT_EQ(exp(f).objectId, 209);
    EXPECT_EQ(ints(), before);

    std::tm when = date(1, 1, 1600);
    when.tm_hour = 1;
    when.tm_min = 2;
    when.tm_sec = 3;
    const int dt = g.addExpressionLiteral(literal([&](auto& v) {
        v = when;
        v.kind = 5;
    }));
    // Kind 6 is given no value at all, and still gets a cell of the same expression code as a real
    // date and time, holding 0.
    const int empty = g.addExpressionLiteral(literal([](auto& v) { v.kind = 6; }));
    EXPECT_EQ(exp(dt).code, 384);
    // Fetched after both literals are stored, because a store may enlarge the container and move
    // its data.
    const auto* i64 = reinterpret_cast<const int64_t*>(p()->gr_i64.gc_data);
    // The seconds include the day number, and 1 January 1600 is day 1, not day 0: 1 * 86400 + 1 *
    // 3600 + 2 * 60 + 3 = 90123. A real moment on that first day therefore differs from the 0 of
    // an empty value.
    EXPECT_EQ(i64[exp(dt).objectId], 86400 + 3600 + 120 + 3);
    EXPECT_EQ(exp(empty).code, 384);
    EXPECT_EQ(i64[exp(empty).objectId], 0);
}

// --- Names, classes and references -----------------------------------------------------------

TEST_F(Builder, SymbolsAndSystemVariables) {
    const int symbol = g.addSymbol(nullptr, "status");
    EXPECT_EQ(exp(symbol).code, 313);
    EXPECT_EQ(name(exp(symbol).objectId), "STATUS");

    // The same lower-case word that addSymbol kept as a plain symbol is found here as system
    // variable 25, since getVariable with no class letter accepts it in either case.
    // isSystemVariable itself compares the exact spelling and answers -1 for it.
    const int variable = g.getVariable(nullptr, "status", "", 0);
    EXPECT_EQ(exp(variable).code, 310);
    EXPECT_EQ(exp(variable).objectId, 25);

    const int system = g.addSymbol(nullptr, "TVLDIR");
    EXPECT_EQ(exp(system).code, 310);
    EXPECT_EQ(exp(system).objectId, 88);

    const int plain = g.getVariable(nullptr, "total", "V", 0);
    EXPECT_EQ(exp(plain).code, 309);
    // For code 309 the object is a class identifier cell, which leads on to a class number and a
    // name position; the name is reached in two steps.
    const s_cid* cid = gt_cid(p(), exp(plain).objectId);
    EXPECT_EQ(cid->ci_class, 1);
    EXPECT_EQ(name(cid->ci_iden), "TOTAL");

    EXPECT_EQ(g.getVariable(nullptr, "", "S", 0), 7);
    EXPECT_EQ(Grammar::isSystemVariable("status"), -1);
    EXPECT_EQ(Grammar::isSystemVariable("TVLSQLFAST"), 130);
    // Names that share a system variable's first letter, its length or its start are not it.
    for (const char* other : {"STATUZ", "STAT", "STATUSES", "", "S", "ZC1"})
        EXPECT_EQ(Grammar::isSystemVariable(other), -1) << other;
    EXPECT_EQ(Grammar::isSystemVariable("ZC"), 91);
}

TEST_F(Builder, FamiliesAndClasses) {
    // Letters are matched in upper case. Class 0 is the answer for G and also for an empty or
    // unmatched letter, so a caller can't tell these apart by the result.
    const std::pair<const char*, int> families[] = {{"G", 0}, {"C", 3}, {"V", 1}, {"R", 9},
                                                    {"X", 10}, {"", 0},  {"v", 0}};
    for (const auto& [letter, family] : families)
        EXPECT_EQ(Grammar::getFamilyClassId(letter), family) << letter;

    const uint32_t classes = p()->gr_cla.gc_cmx;
    // A known letter with no class name gives the number of a class already present, so the count
    // of classes stays as it was. findClass does not answer for such a letter and returns 0.
    EXPECT_EQ(g.addClass("V", ""), 1);
    EXPECT_EQ(g.addClass("R", ""), 9);
    EXPECT_EQ(p()->gr_cla.gc_cmx, classes);
    EXPECT_EQ(g.findClass("V", ""), 0);

    // With "?" the name goes, in upper case, into ca_class and ca_sclas stays 0. With a real first
    // part, as in the AB and ORDERS pair further down, the two parts fill the two fields in order.
    const int byName = g.addClass("?", "customer");
    EXPECT_EQ(gt_cla(p(), byName)->ca_class, g.addIdentifier(std::string("CUSTOMER")));
    EXPECT_EQ(gt_cla(p(), byName)->ca_sclas, 0);
    EXPECT_EQ(g.findClass("?", "customer"), byName);

    const int both = g.addClass("AB", "ORDERS");
    EXPECT_EQ(name(gt_cla(p(), both)->ca_class), "AB");
    EXPECT_EQ(name(gt_cla(p(), both)->ca_sclas), "ORDERS");

    // By name position alone the position is the class name, without abbreviation: a class
    // named after a letter is not that letter's seeded class; an equal cell is shared.
    for (const char* className : {"INVOICE", "V", "CUSTOMER"}) {
        const int position = g.addIdentifier(std::string(className));
        // This overload fills the fields the other way round, 0 and then the position. That is why
        // CUSTOMER gets a new cell here although a class of that name was added above: one cell
        // holds (CUSTOMER, 0), the other (0, CUSTOMER).
        const int byPosition = g.addClass(position);
        EXPECT_EQ(gt_cla(p(), byPosition)->ca_class, 0) << className;
        EXPECT_EQ(gt_cla(p(), byPosition)->ca_sclas, position) << className;
        EXPECT_NE(byPosition, byName) << className;
        EXPECT_NE(byPosition, 1) << className;
        EXPECT_EQ(g.addClass(position), byPosition) << className;
    }
}

TEST_F(Builder, ClassIdentifiersAreKeptOnce) {
    const uint32_t before = p()->gr_cid.gc_cmx;
    const int a = g.getIdentId("AMOUNT", "V", 0);
    EXPECT_EQ(g.getIdentId("AMOUNT", "V", 0), a);
    EXPECT_EQ(p()->gr_cid.gc_cmx, before + 1);

    // The captured name and the class identifier of letter M together make this the current
    // member, which getMemberIdentifier then returns as a position in the name pool.
    g.captureIdentifier("member1");
    g.addClassIdentifier("MEMBER1", "M", 0, -1);
    EXPECT_EQ(name(g.getMemberIdentifier()), "MEMBER1");

    const int declared = g.declVariable(nullptr, "count", 36, "V");
    EXPECT_EQ(exp(declared).code, 309);
    EXPECT_EQ(exp(declared).type, 36);
    EXPECT_EQ(name(gt_cid(p(), exp(declared).objectId)->ci_iden), "COUNT");
}

// Two look-ups of a class identifier and whether they find one cell: the identifiers are kept
// by class number and name, never by a text that joins the two.
struct IdentPairCase {
    const char* name;
    const char* first;
    const char* firstLetter;
    // With a letter given, 0 leaves the class to be taken from the letter: "V" with 0 finds the
    // same cell as an empty letter with class 1.
    int firstClass;
    const char* second;
    const char* secondLetter;
    int secondClass;
    bool shared;
};

class IdentPairs : public Builder, public ::testing::WithParamInterface<IdentPairCase> {};

TEST_P(IdentPairs, FindOneCellOnlyForTheSameClassAndName) {
    const IdentPairCase& c = GetParam();
    const int a = g.getIdentId(c.first, c.firstLetter, c.firstClass);
    // Counted after the first look-up, so the difference seen below belongs to the second one
    // alone: no new cell for a shared pair, one for a distinct pair.
    const uint32_t cells = p()->gr_cid.gc_cmx;
    const int b = g.getIdentId(c.second, c.secondLetter, c.secondClass);
    EXPECT_EQ(a == b, c.shared);
    EXPECT_EQ(p()->gr_cid.gc_cmx, cells + (c.shared ? 0u : 1u));
    EXPECT_EQ(name(gt_cid(p(), b)->ci_iden), c.second);
    // The first pair is looked up once more to prove that storing the second did not replace or
    // hide it.
    EXPECT_EQ(g.getIdentId(c.first, c.firstLetter, c.firstClass), a) << "found again";
}

// The digits case would collide under a joined key: class 1 with "2X" and class 12 with "X" both
// read "12X". The last case shows that getIdentId does not change letter case, so "total" and
// "TOTAL" are two names.
INSTANTIATE_TEST_SUITE_P(
    Lookups, IdentPairs,
    ::testing::Values(IdentPairCase{"SameClassAndName", "TOTAL", "", 12, "TOTAL", "", 12, true},
                      IdentPairCase{"LetterAndItsFamilyClass", "TOTAL", "V", 0, "TOTAL", "", 1, true},
                      IdentPairCase{"OtherClass", "TOTAL", "", 12, "TOTAL", "", 13, false},
                      IdentPairCase{"DigitsOfClassAndNameDoNotRunTogether", "2X", "", 1, "X", "", 12,
                                    false},
                      IdentPairCase{"NamesAreTakenAsGiven", "total", "", 12, "TOTAL", "", 12, false}),
    tvltest::case_name);

// Many class identifiers, long names alike but for their ends and short ones, in two classes:
// each (class, name) gets one cell and is found again with it once the table has grown.
TEST_F(Builder, ManyClassIdentifiersAreEachFoundAgain) {
    const uint32_t before = p()->gr_cid.gc_cmx;
    std::vector<std::pair<std::string, int>> names;
    for (int i = 0; i < 3000; ++i) {
        const char* prefix = i % 2 == 0 ? "A_LONG_SHARED_PREFIX_OF_NAMES_" : "N";
        // The running number is part of every name, so all 3000 pairs differ: 0 gives the long
        // name ending in 0 in class 12, 1 gives N1 in class 13.
        names.emplace_back(prefix + std::to_string(i), i % 3 == 0 ? 12 : 13);
    }
    std::vector<int> cells;
    for (const auto& [text, cls] : names) cells.push_back(g.getIdentId(text, "", cls));
    EXPECT_EQ(p()->gr_cid.gc_cmx, before + names.size());
    // A separate pass after all the names are stored, so that even the earliest is looked up in
    // the full table and must give the cell number it got at first.
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(g.getIdentId(names[i].first, "", names[i].second), cells[i]) << names[i].first;
        ASSERT_EQ(name(gt_cid(p(), cells[i])->ci_iden), names[i].first);
    }
    EXPECT_EQ(p()->gr_cid.gc_cmx, before + names.size()) << "nothing stored twice";
}

// A build of many cells: the containers grow ahead of the stores, and every cell stays where
// and as it was stored.
TEST_F(Builder, LongBuildKeepsEveryCell) {
    const uint32_t firstExpression = p()->gr_exp.gc_cmx + 1;
    const uint32_t firstInteger = p()->gr_int.gc_cmx + 1;
    constexpr int count = 20000;
    for (int i = 0; i < count; ++i) {
        const int n = g.addInteger(i * 7);
        // The loop index goes into the header field and the new integer cell into the object
        // field, which lets the second loop recognise each expression: number 3 must hold header 3
        // and lead to the integer 21.
        ASSERT_EQ(g.addExpression(302, nullptr, n, i, 0, 0), static_cast<int>(firstExpression) + i);
    }
    ASSERT_EQ(p()->gr_exp.gc_cmx, firstExpression + count - 1);
    EXPECT_GT(p()->gr_exp.gc_max, p()->gr_exp.gc_cmx);
    EXPECT_EQ(p()->gr_est.gc_cmx, p()->gr_exp.gc_cmx) << "one position cell per expression";
    for (int i = 0; i < count; ++i) {
        const s_exp& e = exp(static_cast<int>(firstExpression) + i);
        ASSERT_EQ(e.header, i);
        ASSERT_EQ(e.objectId, static_cast<int>(firstInteger) + i);
        ASSERT_EQ(gt_int(p(), e.objectId), i * 7);
    }
    // The capacity beyond the last cell is zero, as a store leaves it.
    const auto* data = p()->gr_exp.gc_data;
    // Cell numbers start at 1 and slot 0 lies in front of them, so the used part is one slot
    // longer than the last cell number. gc_max counts slots, slot 0 included.
    const size_t used = (size_t{p()->gr_exp.gc_cmx} + 1) * sizeof(s_exp);
    const size_t all = size_t{p()->gr_exp.gc_max} * sizeof(s_exp);
    for (size_t i = used; i < all; ++i) ASSERT_EQ(data[i], 0) << "byte " << i;
}

TEST_F(Builder, IdentifiersUpperCaseAsciiOnly) {
    // The std::string overload turns a to z into capitals and leaves other bytes alone, here \xe9.
    // The overload for a C string keeps the text as given, so wrapping a literal in std::string,
    // or unwrapping it, can change the name stored.
    EXPECT_EQ(name(g.addIdentifier(std::string("abc\xe9z"))), "ABC\xe9Z");
    EXPECT_EQ(name(g.addIdentifier("kept")), "kept");
    // The first names of the pool are the class letters.
    EXPECT_EQ(g.addIdentifier(std::string("v")), g.addIdentifier("V"));
}

TEST_F(Builder, ChainsOfExpressionsSkipZeros) {
    const int a = g.addExpression(302, nullptr, 0, 0, 0, 0);
    const int b = g.addExpression(302, nullptr, 0, 0, 0, 0);
    // Zero stands for no expression and is passed over, so a links straight to b. The result is
    // the first expression that is not zero, or 0 when the list has none.
    EXPECT_EQ(g.chainExpressions(std::vector<int>{0, a, 0, b}), a);
    EXPECT_EQ(exp(a).next, b);
    EXPECT_EQ(exp(b).next, 0);
    EXPECT_EQ(g.chainExpressions(std::vector<int>{0, 0}), 0);
    EXPECT_EQ(g.chainExpressions(b, 0), b);
    EXPECT_EQ(exp(b).next, 0);
}

// --- Position cells --------------------------------------------------------------------------

struct PositionCase {
    int line, column;  // the node's; -1: no node
    int stored_line, stored_column;
};
// GoogleTest finds this overload by the type of its argument and uses it to print a case; the text
// is made of letters, digits and underscores.
void PrintTo(const PositionCase& c, std::ostream* os) { if (c.line < 0) *os << "no_node"; else *os << "line" << c.line << "_column" << c.column; }

class Positions : public Builder, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(Positions, OneCellPerExpressionAndInstruction) {
    const PositionCase& c = GetParam();
    const Node* node = c.line < 0 ? nullptr
                                  : at(static_cast<unsigned>(c.line),
                                       static_cast<unsigned short>(c.column));
    const int e = g.addExpression(302, node, 0, 0, 0, 0);
    const int i = g.addInstruction(107, node, 0, 0, 0, 0, 0);
    // Position cells run parallel to the expressions, so the expression's own number is the index.
    const s_pos* est = reinterpret_cast<const s_pos*>(p()->gr_est.gc_data) + e;
    EXPECT_EQ(est->t_line, c.stored_line);
    EXPECT_EQ(est->t_char, c.stored_column);
    EXPECT_EQ(gt_ist(p(), i)->t_line, c.stored_line);
    EXPECT_EQ(gt_ist(p(), i)->t_char, c.stored_column);
}

INSTANTIATE_TEST_SUITE_P(Cells, Positions,
                         ::testing::Values(PositionCase{4, 7, 5, 6}, PositionCase{0, 2, 1, 1},
                                           PositionCase{9, 1, 10, 0}, PositionCase{9, 0, 10, 0},
                                           PositionCase{-1, 0, 0, 0}),
    tvltest::case_name);

// --- References resolved at the close, comments ----------------------------------------------

// Node lines count from 0, the message's from 1; a program used twice is named at its first use.
TEST_F(Builder, UndeclaredProgramReportsTheLineOfItsUse) {
    g.registerUsedProg("SUB1", at(11, 3));
    g.registerUsedProg("SUB1", at(14, 3));
    g.addInstruction(107, nullptr, 0, 0, 0, 0, 0);
    // An unresolved program is reported through the negative return value and the global error
    // variables, with Errtvl holding the same number as a positive one. No exception is thrown for
    // it.
    EXPECT_EQ(g.close(false), -39);
    EXPECT_EQ(Errtvl, 39);
    EXPECT_STREQ(Errmes, "SUB1 (line 12)");
    EXPECT_EQ(Verrl, 12);
}

TEST_F(Builder, OnlyBangCommentsAreKeptOnce) {
    auto comment = [&](const char* text) {
        Node* n = at(0, 1);
        n->value = std::string(text);
        g.addComment(n);
    };
    comment("! keep me");
    comment("plain remark");
    comment("! keep me");
    // The plain remark left no instruction. The assertion must come first, because instruction 2
    // is read below.
    ASSERT_EQ(g.getLastInstructionId(), 2);
    EXPECT_EQ(ins(1).code, 249);
    EXPECT_EQ(ins(2).code, 249);
    EXPECT_EQ(ins(1).elt1, ins(2).elt1);
    // This container counts bytes: the nine characters of the text and one more make 10, where a
    // second copy would have made 20.
    EXPECT_EQ(p()->gr_com.gc_cmx, std::string("! keep me").size() + 1);
}

// Program keys are qualified by the member being built; label names are not.
TEST_F(Builder, MembersShareLabelsButNotProgramKeys) {
    g.captureIdentifier("m1");
    g.addClassIdentifier("M1", "M", 0, -1);
    g.registerDeclProg("SUB");
    // The label waits until an instruction is added and then takes that instruction's number, here
    // 1. A repeated label is likewise refused at addInstruction and not at startLabel, which is
    // why the second startLabel below stands outside the try block.
    g.startLabel(nullptr, "x");
    g.addInstruction(107, nullptr, 0, 0, 0, 0, 0);
    const s_lab* cell = reinterpret_cast<const s_lab*>(p()->gr_la.gc_data) + 1;
    EXPECT_EQ(name(cell->l_id), "X");
    EXPECT_EQ(name(cell->l_mid), "M1");
    EXPECT_EQ(cell->l_no, 1);

    // Capturing the new name is enough to change the prefix of program keys, so SUB can be
    // declared again.
    g.captureIdentifier("m2");
    EXPECT_NO_THROW(g.registerDeclProg("SUB"));
    g.startLabel(nullptr, "X");
    try {
        g.addInstruction(107, nullptr, 0, 0, 0, 0, 0);
        FAIL() << "a label repeated in another member was accepted";
    } catch (const grammar::grammar_exception& e) {
        EXPECT_STREQ(e.what(), "Label already defined X");
    }
}

// --- Saving ----------------------------------------------------------------------------------

class Saving : public Builder {
protected:
    void SetUp() override {
        Builder::SetUp();
        selad(nullptr);  // the temporary root is the installation
    }
    fs::path file() const { return root_.path() / "APP" / "prog.tvl"; }
    s_chf target() {
        // The directory is made first, so that the path exists when it is resolved and the image
        // can be written there.
        fs::create_directories(root_.path() / "APP");
        s_chf c;
        getFileCanonicalPath(&c, "", file().c_str(), "", "", "", "");
        return c;
    }
    TempRoot root_;
    // Must stay below root_, whose path its initialiser reads; members are initialised in the
    // order of their declaration.
    SandboxTable sandbox_{{{root_.path().string(), {}, {"*"}, false, true}}};
};

TEST_F(Saving, ReplacesAnExistingImage) {
    const s_chf c = target();
    // The temporary stream is closed at the end of this statement, so the old content is on disk
    // before the save.
    std::ofstream(file()) << "old content that is no image";
    g.addInstruction(13, nullptr, 0, 0, 0, 0, 0);
    // The program is closed before it is saved, and the first instruction is named as its start in
    // between.
    g.close(false);
    g.setFirstNode(1);
    ASSERT_GE(g.save(&c, 'S', 0, 0, "source head"), 0) << Errmes;
    const std::string image = read_file(file());
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // image begins with the marker.
    EXPECT_EQ(image.rfind("#<TvltS>@(#)", 0), 0u) << image.substr(0, 40);
    EXPECT_EQ(image.find("old content"), std::string::npos);
}

// The old image goes first, so a failed save leaves none standing for the program.
TEST_F(Saving, DigestFailureLeavesNoImage) {
    const s_chf c = target();
    std::ofstream(file()) << "an older image";
    // Fills a container of the program directly, past the builder's own calls, with 5000 bytes;
    // with these in place the save returns -140.
    ini_cl(&p()->gr_dsc, p()->gr_group, 1, 8192, false);
    const std::string bytes(5000, 'x');
    ASSERT_GT(st_cel(&p()->gr_dsc, bytes.data(), static_cast<int>(bytes.size())), 0);
    set_program_name(p(), "PROG1");
    g.close(false);
    EXPECT_EQ(g.save(&c, 'S', 0, 0, ""), -140);
    EXPECT_EQ(g.getError(), -140);
    // The message takes its name from set_program_name, and no source line applies, so the line is
    // 0 in both the text and Verrl.
    EXPECT_STREQ(Errmes, "PROG1 (line 0)");
    EXPECT_EQ(Verrl, 0);
    EXPECT_FALSE(fs::exists(file()));
}

}  // namespace

namespace {

// Any order of builder calls either builds a program or is refused with grammar_exception: a
// closing call without its construct, or a construct left open, never reaches a missing block.
TEST(BuilderNesting, AnyOrderOfCallsIsBuiltOrRefused) {
    ASSERT_EQ(start_compiler_runtime(1 << 20), 0);
    using Call = std::function<void(Grammar&)>;
    // The calls are picked by index, so adding, removing or moving an entry changes every sequence
    // that the fixed seed produces.
    const std::vector<Call> calls = {
        [](Grammar& g) { g.addInstruction(107, nullptr, 0, 0, 0, 0, 0); },
        [](Grammar& g) { g.addInstruction(100, nullptr, 0, 0, 0, 0, 0); },
        [](Grammar& g) { g.addInstruction(36, nullptr, 0, 102, 0, 0, 0); },
        [](Grammar& g) { g.startWhile(nullptr, 0); },
        [](Grammar& g) { g.endWhile(nullptr); },
        [](Grammar& g) { g.startRepeat(nullptr); },
        [](Grammar& g) { g.endRepeat(nullptr, 0); },
        [](Grammar& g) { g.startFor(nullptr, 0, 1, 0, 0, 0); },
        [](Grammar& g) { g.startFor(nullptr, 0, 3, 0, 0, 311); },
        [](Grammar& g) { g.endFor(nullptr, 0); },
        [](Grammar& g) { g.startBranch(nullptr, 7, 0, true); },
        [](Grammar& g) { g.chainBranch(nullptr, 56, 0); },
        [](Grammar& g) { g.chainBranch(nullptr, 9, 0); },
        [](Grammar& g) { g.endBranch(nullptr, 7); },
        [](Grammar& g) { g.startBranch(nullptr, 84, 0, false); },
        [](Grammar& g) { g.chainBranch(nullptr, 92, 0); },
        [](Grammar& g) { g.endBranch(nullptr, 92); },
        [](Grammar& g) { g.addBreak(nullptr, 0); },
        [](Grammar& g) { g.startRead(nullptr, 16); },
        [](Grammar& g) { g.endRead(nullptr, 0, 0, 0, 0); },
        [](Grammar& g) { g.startLink(nullptr); },
        [](Grammar& g) { g.endLink(nullptr, 0, 0, 0); },
        [](Grammar& g) { g.startUpdate(nullptr); },
        [](Grammar& g) { g.endUpdate(nullptr, 0, 0, 0); },
        [](Grammar& g) { g.addBoxWith(nullptr, 0, 0); },
        [](Grammar& g) { g.startLabel(nullptr, "L1"); },
        [](Grammar& g) { g.addGo(nullptr, 11, "L1", 0, 0); },
        [](Grammar& g) { g.addOnEvent(nullptr, 1, 0, 0, 0, "", 0, 0); },
        [](Grammar& g) { g.addOnKey(nullptr, 0, 0, 0, 0, 0, 0); },
        [](Grammar& g) { g.startMembers(); },
        [](Grammar& g) { g.startMember(nullptr); },
        [](Grammar& g) { g.endMember(true); },
        [](Grammar& g) { g.endMembers(); },
        [](Grammar& g) { g.closeBlock(true); },
    };
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        // Unsigned arithmetic wraps, so the sequence is the same on every platform and a failing
        // round can be repeated. The upper half of the seed is used because the low bits of such a
        // generator repeat after short periods. The first draw from 12345 leaves 54236 in the
        // upper half; modulo 12 that is 8, so round 0 has 9 calls.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    int built = 0;
    for (int round = 0; round < 3000; ++round) {
        Grammar g(nullptr);
        g.open();
        try {
            const uint32_t length = 1 + next(12);
            // A refusal ends the round at once; the remaining calls are not made, and the next
            // round starts with a new builder.
            for (uint32_t i = 0; i < length; ++i) calls[next(static_cast<uint32_t>(calls.size()))](g);
            g.close(false);
            // Counts the rounds in which neither a call nor the close threw.
            ++built;
            // Every link of a built program stays inside the program.
            const grctx* p = g.getProgram();
            const auto count = static_cast<int>(p->gr_ins.gc_cmx);
            for (int n = 1; n <= count; ++n) {
                const s_ins* c = gt_ins(p, n);
                // Zero ends a chain and the other values are instruction numbers, so both 0 and
                // the last number are allowed.
                EXPECT_TRUE(c->next >= 0 && c->next <= count) << "round " << round << " cell " << n;
            }
        } catch (const grammar::grammar_exception&) {
        }
        // The error variables are global and outlive the builder, so they are cleared after built
        // and refused rounds alike.
        raz_err();
    }
    // Were every round refused, the link checks above would not run at all and the test would pass
    // without proving anything.
    EXPECT_GT(built, 0);
}

// A builder holding a very deep chain of open blocks frees it without running out of stack.
TEST_F(Builder, DeepChainOfOpenBlocksIsFreed) {
    // A builder of its own, apart from the fixture's `g` that it hides, so that its destruction
    // happens inside the test.
    auto g = std::make_unique<Grammar>(nullptr);
    g->open();
    // None of the 300000 loops is ended, so the blocks stay nested to that depth. Freeing them by
    // recursion would need stack for each level; this holds only as long as the chain is released
    // iteratively.
    for (int i = 0; i < 300000; ++i) g->startWhile(nullptr, 0);
    g.reset();
    SUCCEED();
}

}  // namespace
