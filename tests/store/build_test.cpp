// Program building operations: tables of (operation, input, expected index or error).
#include "store/build.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/grctx.h"
#include "values/dcb.h"
#include "values/result.h"

namespace {

// Sets up the allocator and then the decimal constants, the second only if the first succeeded.
// The static initializer runs once per process, so every test after the first gets the stored
// status, 0 or the first error, without a second set-up.
int init_process() {
    static const int st = [] {
        int r = ini_malloc(1 << 16);
        if (r == 0) r = cstdcb();
        return r;
    }();
    return st;
}

// Gives each test a freshly prepared program `p` inside a memory group of its own. Tests take
// further programs from the same group, and only the group is given back at the end, so nothing
// allocated here is freed singly.
class Build : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(init_process(), 0);
        raz_err();
        // The syntax error flag is global and stays at 1 once set, so a test that provoked an
        // error would otherwise pass it on to the next one.
        Synt_err = 0;
        group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "build test");
        ASSERT_NE(group, 0u);
        p = static_cast<grctx*>(tvg_malloc(group, sizeof(grctx)));
        ASSERT_EQ(init_pt_exp(p, group), 0);
    }
    void TearDown() override {
        // One test locks the group to make stores fail, so the lock is lifted before the group is
        // freed.
        tvg_unlock(group);
        tvg_free(group);
        raz_err();
    }
    // A chain of n expression cells linked by next; its first index, 0 for none.
    int chain(int n) {
        // Cells are numbered from 1, which lets 0 stand both for "no cell yet" in the loop and for
        // the empty chain that chain(0) returns.
        int first = 0;
        int last = 0;
        for (int i = 0; i < n; ++i) {
            const int e = stfexp(p, 302, i, 0, 0, 0, 0);
            if (last == 0) {
                first = e;
            } else {
                // The previous cell is looked up by index on each round instead of through a kept
                // pointer, because storing a cell may move the container.
                gt_exp(p, last)->next = e;
            }
            last = e;
        }
        return first;
    }
    // Builds the record the grammar hands to the wrappers. Line and column matter only to tests
    // that check the stored source position.
    static gram_value value(int v, int line = 0, int column = 0) { return {v, 0, line, column}; }

    uint32_t group = 0;
    grctx* p = nullptr;
};

// Uses EXPECT and not ASSERT because a fatal assertion needs a function returning void. A text
// that fails to convert is therefore reported, but the test goes on with the record.
s_dcb decimal(const char* text) {
    s_dcb d;
    EXPECT_EQ(strdcb(&d, text), 0);
    return d;
}

// --- Presets ---------------------------------------------------------------------------------

TEST_F(Build, PreparedProgramHoldsThePresetNamesIndexAndClasses) {
    // Byte 0 is unused, so position 0 can mean "not found". That is why 21 bytes are compared
    // while the count is 20, and why the first name a test adds lands on 21.
    const unsigned char names[21] = {0,   'V', 0, 'S', 0, 'C', 0, 0,   0, 'M', 0,
                                     'F', 0,   'G', 0, 'L', 0, 'R', 0, 'X', 0};
    ASSERT_EQ(p->gr_ide.gc_cmx, 20u);
    EXPECT_EQ(std::memcmp(p->gr_ide.gc_data, names, sizeof names), 0);
    ASSERT_EQ(p->gr_idx.gc_cmx, 20u);
    // The index mirrors the name pool position for position, with "@" where the pool has a zero
    // byte. The comparison skips the unused first byte.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p->gr_idx.gc_data) + 1, 20),
              "V@S@C@@@M@F@G@L@R@X@");
    // Each number is the position of a name in the pool above: class 2 holds 5, where "C" begins,
    // and class 4 holds 13, where "G" begins.
    const int classes[10] = {1, 5, 7, 13, 9, 11, 3, 15, 17, 19};
    ASSERT_EQ(p->gr_cla.gc_cmx, 10u);
    for (int i = 1; i <= 10; ++i) {
        EXPECT_EQ(gt_cla(p, i)->ca_class, classes[i - 1]) << i;
        EXPECT_EQ(gt_cla(p, i)->ca_sclas, 0);
    }
}

TEST_F(Build, RewindKeepsOnlyStoredCellsCounted) {
    // These four stores take the program past its presets, one in each container checked after the
    // rewind. The name goes to 21 and the class to 11, just behind the 20 preset bytes and ten
    // preset classes.
    ASSERT_EQ(stfide(p, "EXTRA"), 21);
    const s_cla cla{21, 0};
    ASSERT_EQ(stfcla(p, &cla), 11);
    ASSERT_GT(stfexp(p, 258, 0, 0, 0, 0, 0), 0);
    ASSERT_GT(stfint(p, 4), 0);
    ringct(p);
    EXPECT_EQ(p->gr_cla.gc_cmx, 10u) << "the ten preset classes, every one stored";
    EXPECT_EQ(p->gr_ide.gc_cmx, 20u);
    EXPECT_EQ(p->gr_idx.gc_cmx, 20u) << "the index is cut back with the names";
    EXPECT_EQ(p->gr_exp.gc_cmx, 0u);
    EXPECT_EQ(p->gr_int.gc_cmx, 0u);
    EXPECT_EQ(gtfide(p, "EXTRA"), 0) << "a rewound name is no longer found";
    // "OTHER" has the same length as the rewound "EXTRA" and takes over its position, so a stale
    // lookup entry for 21 would show up here.
    EXPECT_EQ(stfide(p, "OTHER"), 21) << "the next name takes the first free position again";
    EXPECT_EQ(gtfide(p, "OTHER"), 21);
    EXPECT_EQ(gtfide(p, "X"), 19);
}

// The interning stores keep a hash index beside each program: programs used in turn, more of them
// than the indexes kept at once, each find their own entries where a scan of their own
// containers finds them.
TEST_F(Build, InterningFollowsEachOfManyProgramsUsedInTurn) {
    std::vector<grctx*> programs{p};
    // With `p` this makes 40 programs, all taken from the fixture's group.
    for (int i = 1; i < 40; ++i) {
        auto* q = static_cast<grctx*>(tvg_malloc(group, sizeof(grctx)));
        ASSERT_EQ(init_pt_exp(q, group), 0);
        programs.push_back(q);
    }
    // Program i stores "N<i>" then "SHARED": "N<i>" takes 21, "SHARED" the position after it.
    for (size_t i = 0; i < programs.size(); ++i) {
        // The length of the own name moves "SHARED": after "N0" at 21 it lands on 24, after "N10"
        // on 25. An answer taken from another program's index can thus be told apart by its
        // position.
        const std::string own = "N" + std::to_string(i);
        ASSERT_EQ(stfide(programs[i], own.c_str()), 21);
        ASSERT_EQ(stfide(programs[i], "SHARED"), 21 + static_cast<int>(own.size()) + 1);
        ASSERT_EQ(stfstr(programs[i], own.c_str()), 1);
    }
    for (size_t i = 0; i < programs.size(); ++i) {
        const std::string own = "N" + std::to_string(i);
        EXPECT_EQ(gtfide(programs[i], own.c_str()), 21) << i;
        EXPECT_EQ(stfide(programs[i], "SHARED"), 21 + static_cast<int>(own.size()) + 1) << i;
        // Asks for the name that the next program stored. Finding it here would mean that the
        // lookup used the wrong program's entries.
        EXPECT_EQ(gtfide(programs[i], ("N" + std::to_string(i + 1)).c_str()), 0) << i;
        EXPECT_EQ(stfstr(programs[i], own.c_str()), 1) << i;
        // Strings start at 1 and are followed by a terminator, so after "N0" in units 1 and 2 the
        // next string begins at 4, the length plus 2.
        EXPECT_EQ(stfstr(programs[i], "SHARED"), static_cast<int>(own.size()) + 2) << i;
    }
}

// A decimal reuses the first stored cell that compares equal to it, and only such a cell:
// records of one value with other zero digits included.
TEST_F(Build, DecimalsReuseTheFirstCellThatComparesEqual) {
    std::vector<s_dcb> values;
    // Several rows share a value under different spellings, and "1.5" comes back after other
    // values, so the search has to reach past the most recent cell.
    for (const char* text : {"1.5", "1.50", "2.5", "0", "0.0", "-0", "150", "1.5", "15"})
        values.push_back(decimal(text));
    s_dcb padded = decimal("1.5");  // a trailing zero digit in the record
    // The extra digit is written straight into the record, so there must be room for it in the
    // digit array.
    ASSERT_LT(padded.length, DCB_DIGITS);
    padded.digits[padded.length++] = 0;
    // The padded record is added twice, so its second copy has an equal predecessor whatever the
    // first one matched.
    values.push_back(padded);
    values.push_back(padded);
    std::vector<int> stored;
    for (size_t i = 0; i < values.size(); ++i) {
        // Works out the answer by a plain scan: the cell of the earliest value that compares
        // equal, or 0 if there is none. Since the scan uses dcbcmp itself, the test follows
        // whatever that function calls equal.
        int expected = 0;
        for (size_t k = 0; k < i && expected == 0; ++k)
            if (dcbcmp(&values[k], &values[i]) == 0) expected = stored[k];
        const int got = stfdcb(p, &values[i]);
        if (expected != 0) {
            EXPECT_EQ(got, expected) << i;
        } else {
            // A new cell is appended, so its index equals the count after the store.
            EXPECT_EQ(got, static_cast<int>(p->gr_dcb.gc_cmx)) << i << ": a new cell";
        }
        stored.push_back(got);
    }
}

// --- Constants -------------------------------------------------------------------------------

struct ReuseCase {
    // Two store operations run on the same program, and whether they must return the same index.
    // Holding them as functions lets a pair use different entry points, such as narrow and UTF-16
    // text.
    const char* name;
    std::function<int(grctx*)> first;
    std::function<int(grctx*)> second;
    bool same;
};
// Found by GoogleTest through the argument type, so a failing case is printed by its name and not
// as the raw bytes of the structure.
void PrintTo(const ReuseCase& c, std::ostream* os) { *os << c.name; }

class Reuse : public Build, public ::testing::WithParamInterface<ReuseCase> {};

TEST_P(Reuse, EqualConstantsAreStoredOnceWhereTheyAreLookedFor) {
    const ReuseCase& c = GetParam();
    const int a = c.first(p);
    // Checked before the comparison because errors are negative: two stores failing with the same
    // code would otherwise pass as a reused constant.
    ASSERT_GT(a, 0);
    const int b = c.second(p);
    ASSERT_GT(b, 0);
    if (c.same) {
        EXPECT_EQ(a, b);
    } else {
        EXPECT_NE(a, b);
    }
}

// Used by both the Reuse and the Literal cases, which spell out the matching text themselves. A
// change here has to be made in those texts too.
const unsigned char UUID[16] = {0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3,
                                0xa4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00};

// Integers, large or not, get a new cell on each store, while the other kinds are searched for
// first. Rows that mix two functions also show that both put their constants in the same
// container: UUID text, for example, is found again as an ordinary string.
INSTANTIATE_TEST_SUITE_P(
    Cases, Reuse,
    ::testing::Values(
        ReuseCase{"IntegersAppend", [](grctx* p) { return stfint(p, 5); },
                  [](grctx* p) { return stfint(p, 5); }, false},
        ReuseCase{"LargeIntegersAppend", [](grctx* p) { return stflargeint(p, 5); },
                  [](grctx* p) { return stflargeint(p, 5); }, false},
        ReuseCase{"EqualDecimals",
                  [](grctx* p) {
                      const s_dcb d = decimal("1.50");
                      return stfdcb(p, &d);
                  },
                  [](grctx* p) {
                      const s_dcb d = decimal("1.5");
                      return stfdcb(p, &d);
                  },
                  true},
        ReuseCase{"DifferentDecimals",
                  [](grctx* p) {
                      const s_dcb d = decimal("1.5");
                      return stfdcb(p, &d);
                  },
                  [](grctx* p) {
                      const s_dcb d = decimal("-1.5");
                      return stfdcb(p, &d);
                  },
                  false},
        ReuseCase{"EqualStrings", [](grctx* p) { return stfstr(p, "abc"); },
                  [](grctx* p) { return stfstu(p, u"abc"); }, true},
        ReuseCase{"PrefixIsAnotherString", [](grctx* p) { return stfstr(p, "abc"); },
                  [](grctx* p) { return stfstr(p, "ab"); }, false},
        ReuseCase{"LongerIsAnotherString", [](grctx* p) { return stfstr(p, "ab"); },
                  [](grctx* p) { return stfstr(p, "abc"); }, false},
        ReuseCase{"UuidTextIsAString", [](grctx* p) { return stfuuid(p, UUID); },
                  [](grctx* p) { return stfstr(p, "123e4567-e89b-12d3-a456-426614174000"); },
                  true},
        ReuseCase{"EqualComments", [](grctx* p) { return stfstrcomment(p, "note"); },
                  [](grctx* p) { return stfComment(p, u"note"); }, true},
        ReuseCase{"EqualClasses",
                  [](grctx* p) {
                      const s_cla c{21, 7};
                      return stfcla(p, &c);
                  },
                  [](grctx* p) {
                      const s_cla c{21, 7};
                      return stfcla(p, &c);
                  },
                  true},
        ReuseCase{"EqualClassIdentifiersIgnoreTheReservedWords",
                  [](grctx* p) {
                      s_cid c{3, 21, {0, 0}};
                      return stfcid(p, &c);
                  },
                  [](grctx* p) {
                      // Only the reserved words differ from the first record. They must not count
                      // in the comparison, or the same class would be stored twice.
                      s_cid c{3, 21, {99, 98}};
                      return stfcid(p, &c);
                  },
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// Positions count UTF-16 units with terminators: "one" fills 1 to 3 and ends at 4, so "two" starts
// at 5 and the empty string at 9. The empty string takes just its terminator, which brings the
// count to 9.
TEST_F(Build, StringsAfterOthersAreFoundAtTheirPosition) {
    EXPECT_EQ(stfstr(p, "one"), 1);
    EXPECT_EQ(stfstr(p, "two"), 5);
    EXPECT_EQ(stfstr(p, ""), 9);
    EXPECT_EQ(stfstr(p, "two"), 5);
    EXPECT_EQ(stfstr(p, ""), 9);
    EXPECT_EQ(p->gr_stu.gc_cmx, 9u);
}

// Class identifiers are searched from the end and classes from the start. Indexes may depend on
// that direction once duplicates exist, so the two lookups are not interchangeable.
TEST_F(Build, ClassIdentifierLookupTakesTheHighestEqualCell) {
    s_cid a{3, 21, {0, 0}};
    ASSERT_EQ(stfcid(p, &a), 1);
    s_cid b{3, 22, {0, 0}};
    ASSERT_EQ(stfcid(p, &b), 2);
    // Goes round stfcid, which would have returned cell 1 instead of adding an equal one.
    ASSERT_EQ(st_cel(&p->gr_cid, &a, 1), 3);  // a duplicate stored directly
    s_cid again{3, 21, {5, 5}};
    EXPECT_EQ(stfcid(p, &again), 3);
    EXPECT_EQ(again.ci_reserved[0], 0) << "the given cell's reserved words are zeroed";
    const s_cla first{1, 0};
    EXPECT_EQ(stfcla(p, &first), 1) << "class lookup takes the first equal cell";
}

// `set` fills the value, `code` is the code expected in the literal cell, and `check` receives the
// cell's objectId. Which container that index belongs to depends on the type, so each case looks
// in its own.
struct LiteralCase {
    const char* name;
    std::function<void(res_u*)> set;
    int code;
    std::function<void(const grctx*, int)> check;  // on the constant's index or position
};
void PrintTo(const LiteralCase& c, std::ostream* os) { *os << c.name; }

class Literal : public Build, public ::testing::WithParamInterface<LiteralCase> {};

TEST_P(Literal, StoresTheValueAndALiteralCell) {
    const LiteralCase& c = GetParam();
    tvl::result r{};
    res_u* v = reinterpret_cast<res_u*>(&r);
    c.set(v);
    const int e = stfcst(p, v);
    // A negative result is an error code and not a cell, so the test stops before using it as an
    // index.
    ASSERT_GT(e, 0);
    const s_exp* cell = gt_exp(p, e);
    EXPECT_EQ(cell->code, c.code);
    EXPECT_EQ(cell->type, 0);
    EXPECT_EQ(cell->header, 0);
    EXPECT_EQ(cell->tail, 0);
    EXPECT_EQ(cell->next, 0);
    c.check(p, cell->objectId);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Literal,
    ::testing::Values(
        LiteralCase{"BooleanIsAnInteger",
                    [](res_u* v) {
                        // Booleans have no literal code of their own here: they go to the integer
                        // container under 302, so the program no longer tells them from integers.
                        v->type = TYP_BOOLEAN;
                        v->bool_val = 1;
                    },
                    302, [](const grctx* p, int i) { EXPECT_EQ(gt_int(p, i), 1); }},
        LiteralCase{"Integer",
                    [](res_u* v) {
                        v->type = TYP_INTEGER;
                        v->int_val = -42;
                    },
                    302, [](const grctx* p, int i) { EXPECT_EQ(gt_int(p, i), -42); }},
        LiteralCase{"Date",
                    [](res_u* v) {
                        v->type = TYP_DATE;
                        // Dates share the integer container as well, but code 307 keeps them apart
                        // from integers.
                        v->date_val = 730000;
                    },
                    307, [](const grctx* p, int i) { EXPECT_EQ(gt_int(p, i), 730000); }},
        LiteralCase{"Decimal",
                    [](res_u* v) {
                        v->type = TYP_DECIMAL;
                        v->dcb_val = decimal("2.75");
                    },
                    303,
                    [](const grctx* p, int i) {
                        const s_dcb want = decimal("2.75");
                        // The index counts whole decimal records from the start of the container,
                        // so the cast has to come before the addition.
                        EXPECT_EQ(dcbcmp(reinterpret_cast<s_dcb*>(p->gr_dcb.gc_data) + i, &want),
                                  0);
                    }},
        LiteralCase{"WorkingStringIsAUnicodeLiteral",
                    [](res_u* v) {
                        v->type = TYP_CLBFILE;
                        // The working string needs its buffer before text can be copied into it.
                        // ASSERT is allowed in this lambda because it returns nothing.
                        ASSERT_GE(resultAllocateVsu(v, 16, "test"), 0);
                        ASSERT_GE(resultCopyString(v, "abc"), 0);
                    },
                    378,
                    [](const grctx* p, int i) {
                        // The position counts 16-bit units, and the string is read up to its
                        // terminator, so a missing one would show as extra text.
                        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(p->gr_stu.gc_data) + i),
                                  u"abc");
                    }},
        LiteralCase{"UuidAsItsText",
                    [](res_u* v) {
                        v->type = TYP_UUIDENT;
                        std::memcpy(v->uuid_val, UUID, 16);
                    },
                    383,
                    [](const grctx* p, int i) {
                        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(p->gr_stu.gc_data) + i),
                                  u"123e4567-e89b-12d3-a456-426614174000");
                    }},
        LiteralCase{"DatetimeIn64Bits",
                    [](res_u* v) {
                        v->type = TYP_DATETIME;
                        // The value needs more than 32 bits, so a store that passed it through an
                        // int would lose its upper part and fail the check.
                        v->dtm_val = 0x123456789ULL;
                    },
                    384,
                    [](const grctx* p, int i) {
                        EXPECT_EQ(reinterpret_cast<int64_t*>(p->gr_i64.gc_data)[i], 0x123456789LL);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Build, LiteralOfAnotherTypeIsAnInternalError) {
    // A double has no literal form in stfcst. The refusal comes before any cell is added, which
    // the count of 0 confirms.
    res_u v{};
    v.type = TYP_DOUBLE;
    EXPECT_EQ(stfcst(p, &v), -26);
    EXPECT_STREQ(Errmes, "stfcst(305):unknown type");
    EXPECT_EQ(p->gr_exp.gc_cmx, 0u);
}

// --- Names -----------------------------------------------------------------------------------

TEST_F(Build, NamesTakePositionsAfterThePresetBytes) {
    struct Step {
        const char* op;
        std::string name;
        int expected;
    };
    const std::string long_name(300, 'N');
    // The rows run in order on one program, and each position follows from the names before it: 21
    // plus "FIRST" and its terminator gives 27, "SECOND" gives 34, and the long name, cut to 254,
    // gives 34 + 255 = 289. Inserting a row shifts the later numbers. "SECON" and "ECOND" check
    // that part of a name does not match.
    const Step steps[] = {
        {"gtfide", "FIRST", 0},      {"stfide", "FIRST", 21},  {"stfide", "FIRST", 21},
        {"stfide", "SECOND", 27},    {"gtfide", "SECOND", 27}, {"gtfide", "SECON", 0},
        {"gtfide", "ECOND", 0},      {"gtfide", "V", 1},       {"gtfide", "S", 3},
        {"gtfide", "", 7},           {"gtfide", "X", 19},      {"stfide", long_name, 34},
        {"gtfide", long_name.substr(0, 254), 34},
        // A name of 254 characters is kept whole; one longer is cut to it.
        {"stfide", std::string(254, 'M'), 289}, {"gtfide", std::string(253, 'M'), 0},
        {"gtfide", std::string(255, 'M'), 289},
    };
    for (const Step& s : steps) {
        const int got = std::string(s.op) == "stfide" ? stfide(p, s.name.c_str())
                                                      : gtfide(p, s.name.c_str());
        EXPECT_EQ(got, s.expected) << s.op << " " << s.name.size() << " " << s.name.substr(0, 8);
    }
    EXPECT_EQ(p->gr_ide.gc_cmx, p->gr_idx.gc_cmx) << "positions agree in both pools";
    EXPECT_STREQ(gt_cide(p, 27), "SECOND");
}

// The index separates names with "@": a name that holds "@" (an address) must not answer for a
// part of it.
TEST_F(Build, NamesHoldingTheSeparatorAreWholeNames) {
    const int address = stfide(p, "B@A@C");
    ASSERT_GT(address, 0);
    // A false row only says that the answer is not the address; the full name is the one lookup
    // that must give it.
    const std::pair<const char*, bool> lookups[] = {
        {"A", false}, {"B", false}, {"C", false}, {"A@C", false}, {"B@A", false}, {"B@A@C", true},
    };
    for (const auto& [name, found] : lookups)
        EXPECT_EQ(gtfide(p, name) == address, found) << name;
    // The first store of "A" must create an entry of its own, and the second must find that entry,
    // even though the address stored earlier contains "@A@".
    const int a = stfide(p, "A");
    EXPECT_NE(a, address);
    EXPECT_STREQ(gt_cide(p, a), "A");
    EXPECT_EQ(stfide(p, "A"), a);
    EXPECT_EQ(stfide(p, "B@A@C"), address);
}

// 0xFF never occurs in UTF-8, and 0x80 is a continuation byte with nothing before it. The last
// line stores a valid two-byte character and gets position 1, so the refused texts took up no
// room.
TEST_F(Build, StringThatDoesNotDecodeIsRefused) {
    const uint32_t units = p->gr_stu.gc_cmx;
    EXPECT_EQ(stfstr(p, "ab\xFF" "cd"), -50);
    EXPECT_EQ(stfstrcomment(p, "\x80"), -50);
    EXPECT_EQ(p->gr_stu.gc_cmx, units) << "nothing stored";
    EXPECT_EQ(stfstr(p, "\xC3\xA9"), 1);
}

TEST_F(Build, NameLookupWithoutIndexStorageFindsNothing) {
    grctx* bare = nullptr;
    ASSERT_EQ(Grammar_new(&bare, nullptr, group), 0);
    // Stores the name's bytes directly, six with the leading zero and the terminator. The name is
    // in the pool, yet the lookup goes through the index, which this program has not been given.
    ASSERT_EQ(st_cel(&bare->gr_ide, "\0NAME", 6), 1);
    EXPECT_EQ(gtfide(bare, "NAME"), 0);
}

// --- Labels and class names ------------------------------------------------------------------

TEST_F(Build, LabelsAreFoundByNameMemberAndInstructionRange) {
    // Five instructions give the range checks something to work on: labels at 2 and 4 lie inside
    // the count, and the one at 7 lies beyond it.
    for (int i = 0; i < 5; ++i) ASSERT_GT(stfins(p, 1, 0, 0, 0, 0, 0), 0);
    const gram_value label = value(21), ins = value(2), ins4 = value(4);
    // The wrapper returns the index of the new label, not the instruction it marks. A duplicate
    // gives -1 without stopping the compilation, so the caller has to test for it.
    EXPECT_EQ(stgelb(p, &label, &ins, 0), 1);
    EXPECT_EQ(stgelb(p, &label, &ins4, 0), -1) << "defined in the same member";
    EXPECT_EQ(p->gr_la.gc_cmx, 1u) << "nothing stored for the duplicate";
    EXPECT_EQ(stgelb(p, &label, &ins4, 9), 2) << "another member: a new label";
    ASSERT_EQ(stfelb(p, 21, 7, 0), 3);  // marks an instruction past the count

    struct Case {
        int label, lowest, member, expected;
    };
    // gt_elb returns the marked instruction and takes only those from `lowest` up to the
    // instruction count. With lowest 3 in member 0, the label at 2 is too low and the one at 7 is
    // past the count of 5, so the answer is 0.
    for (const Case& c : {Case{21, 1, 0, 2}, Case{21, 3, 0, 0}, Case{21, 1, 9, 4},
                          Case{21, 5, 9, 0}, Case{22, 0, 0, 0}}) {
        EXPECT_EQ(gt_elb(p, c.label, c.lowest, c.member), c.expected)
            << c.label << " " << c.lowest << " " << c.member;
    }
    // gtfelb answers with the label's index, 2, where gt_elb gave its instruction, 4, for the same
    // name and member.
    EXPECT_EQ(gtfelb(p, 21, 9), 2);
    EXPECT_EQ(gtfelb(p, 21, 5), 0);
}

TEST_F(Build, ClassNamesOfCells) {
    const int abbr = stfide(p, "CLI");
    const int name = stfide(p, "CUSTOMER");
    const s_cla cla{abbr, name};
    const int last = stfcla(p, &cla);
    struct Case {
        int index;
        const char* text;
    };
    // Index 1 is the preset class "V", which has no second name, so the colon is left out too.
    // Indexes 0 and last + 1 are outside the classes and add nothing.
    for (const Case& c : {Case{last, "x[CLI:CUSTOMER]"}, Case{1, "x[V]"}, Case{0, "x"},
                          Case{last + 1, "x"}}) {
        char text[64] = "x";
        // Appends to the text already in the buffer and returns the address of the new terminator,
        // so a caller can go on writing from there.
        char* end = clanom(p, text, c.index);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(end, text + std::strlen(text));
    }
}

// --- Cells and chains ------------------------------------------------------------------------

TEST_F(Build, ListGetsEachCellOnce) {
    int head = 0;
    // The head is passed by address because the first cell of an empty list has to be written back
    // to the caller.
    const int a = stulex(p, &head, 309, 4, 0, 0, 1);
    EXPECT_EQ(head, a) << "an empty list gets its head";
    const int b = stulex(p, &head, 309, 5, 0, 0, 1);
    EXPECT_EQ(gt_exp(p, a)->next, b);
    // 0 means that nothing was added and is no error. A caller that needs the existing cell has to
    // look for it itself.
    EXPECT_EQ(stulex(p, &head, 309, 4, 0, 0, 1), 0) << "already in the list";
    EXPECT_EQ(stulex(p, &head, 309, 5, 0, 0, 1), 0);
    EXPECT_EQ(p->gr_exp.gc_cmx, 2u);
    EXPECT_GT(stulex(p, &head, 309, 4, 0, 0, 2), 0) << "another type is another cell";
    EXPECT_EQ(gt_elen(p, head, 0), 3);
}

TEST_F(Build, InstructionChainsKeepTheirLastCell) {
    for (int i = 0; i < 6; ++i) ASSERT_EQ(stfins(p, 1, 0, 0, 0, 0, 0), i + 1);
    EXPECT_EQ(upinxt(p, 1, 2), 0);
    // The cache in the first cell names the cell that received the link, not the one just added.
    // After adding 2 it holds 1, and after adding 3 it holds 2, so the next walk has one step left
    // to reach the end.
    EXPECT_EQ(gt_ins(p, 1)->chainend, 1);
    EXPECT_EQ(upinxt(p, 1, 3), 0);
    EXPECT_EQ(gt_ins(p, 2)->next, 3);
    EXPECT_EQ(gt_ins(p, 1)->chainend, 2);
    // The cache is where the walk starts: a chain cut behind it is not walked again.
    gt_ins(p, 1)->next = 0;
    EXPECT_EQ(upinxt(p, 1, 4), 0);
    // The walk starts at cell 2 from the cache, reaches 3 and links 4 there, so the cut at cell 1
    // goes unnoticed. Code that relinks a chain by hand must keep chainend in step.
    EXPECT_EQ(gt_ins(p, 3)->next, 4);
    EXPECT_EQ(gt_ins(p, 1)->next, 0);

    struct Failure {
        int base, added;
        const char* text;
    };
    // Both ends are checked against the count of 6: a base of 0 is no instruction, and 7 is one
    // past the last. The message carries the three numbers.
    for (const Failure& f : {Failure{0, 2, "upinxt nxt:2 imx:6 bas:0"},
                             Failure{1, 7, "upinxt nxt:7 imx:6 bas:1"}}) {
        raz_err();
        EXPECT_EQ(upinxt(p, f.base, f.added), -26);
        EXPECT_STREQ(Errmes, f.text);
    }
    gt_ins(p, 5)->next = 6;
    gt_ins(p, 6)->next = 5;  // a loop
    raz_err();
    EXPECT_EQ(upinxt(p, 5, 1), -26);
    // On a loop the walk is given up by a step count. Only the start of the message is compared,
    // so the test does not depend on where the count stops.
    EXPECT_EQ(std::string(Errmes).rfind("upinxt cnt:", 0), 0u) << Errmes;
}

TEST_F(Build, ExpressionChainLinksAndChecks) {
    const int first = chain(3);
    const int added = stfexp(p, 302, 9, 0, 0, 0, 0);
    // Returns the cell that was linked to the new one, here the third of the chain, and not the
    // new cell itself.
    EXPECT_EQ(upepnx(p, first, added), first + 2);
    EXPECT_EQ(gt_elen(p, first, 0), 4);
    struct Failure {
        int first, added;
    };
    // `added` is the last cell stored, so added + 1 is the first index past the count. It is tried
    // both as the chain's start and as the cell to link.
    for (const Failure& f : {Failure{0, added}, Failure{added + 1, 1}, Failure{first, added + 1}}) {
        raz_err();
        EXPECT_EQ(upepnx(p, f.first, f.added), -26) << f.first << " " << f.added;
    }
    gt_exp(p, added)->next = first;  // a loop
    EXPECT_EQ(upepnx(p, first, added), -26);
    EXPECT_LE(gt_elen(p, first, 0), static_cast<int>(p->gr_exp.gc_cmx) + 1)
        << "a loop ends the count";
    // The loop is opened again first, so that the next count ends because of the code 0 in the
    // second cell and not because of the limit.
    gt_exp(p, added)->next = 0;
    gt_exp(p, first + 1)->code = 0;
    EXPECT_EQ(gt_elen(p, first, 1), 1) << "with the stop flag a code-0 cell ends the chain";
    EXPECT_EQ(gt_elen(p, 0, 0), 0);
}

TEST_F(Build, CheckedAccessRefusesIndexesOutsideTheCount) {
    // The arguments after the code are objectId, header, tail, type and next. The different
    // numbers let the table tell which field each accessor touches.
    ASSERT_EQ(stfexp(p, 258, 1, 2, 3, 4, 5), 1);
    ASSERT_EQ(stfins(p, 7, 0, 0, 0, 0, 0), 1);
    struct Op {
        const char* name;
        std::function<int(int)> call;
        int value_at_1;
    };
    // Getters must return the field of cell 1, while the updates return 0 and leave values that
    // are checked after the loop.
    const Op ops[] = {
        {"gtecod", [&](int n) { return gtecod(p, n); }, 258},
        {"gtephe", [&](int n) { return gtephe(p, n); }, 2},
        {"gtepta", [&](int n) { return gtepta(p, n); }, 3},
        {"gtepnx", [&](int n) { return gtepnx(p, n); }, 5},
        {"upetyp", [&](int n) { return upetyp(p, n, 11); }, 0},
        {"upephe", [&](int n) { return upephe(p, n, 12); }, 0},
        {"upepta", [&](int n) { return upepta(p, n, 13); }, 0},
        {"gticod", [&](int n) { return gticod(p, n); }, 7},
        {"upicod", [&](int n) { return upicod(p, n, 8); }, 0},
        {"upiflg", [&](int n) { return upiflg(p, n, 9); }, 0},
    };
    for (const Op& op : ops) {
        // One cell is stored, so 0, 2 and -1 are just below the range, just above it and negative.
        for (int bad : {0, 2, -1}) {
            raz_err();
            EXPECT_EQ(op.call(bad), -26) << op.name << " " << bad;
            EXPECT_NE(std::string(Errmes).find(op.name), std::string::npos) << Errmes;
        }
        // Runs after the refused indexes, so the getters also show that those calls left cell 1
        // unchanged.
        EXPECT_EQ(op.call(1), op.value_at_1) << op.name;
    }
    const s_exp* e = gt_exp(p, 1);
    EXPECT_EQ(e->type, 11);
    EXPECT_EQ(e->header, 12);
    EXPECT_EQ(e->tail, 13);
    EXPECT_EQ(gt_ins(p, 1)->code, 8);
    EXPECT_EQ(gt_ins(p, 1)->flag, 9);
}

// --- Wrappers --------------------------------------------------------------------------------

TEST_F(Build, InstructionWrapperStoresThePositionAndReusesOneRecord) {
    const gram_value code = value(7, 12, 3), a = value(1), b = value(2), c = value(0);
    const gram_value* r1 = stgins(p, &code, &a, &b, &c);
    EXPECT_EQ(r1->value, 1);
    EXPECT_EQ(r1->line, 12);
    const s_ins* ins = gt_ins(p, 1);
    EXPECT_EQ(ins->code, 7);
    EXPECT_EQ(ins->elt1, 1);
    EXPECT_EQ(ins->elt2, 2);
    EXPECT_EQ(ins->flag, 0);
    // Line and column come from the code's record and are kept apart from the instruction, under
    // the same index.
    EXPECT_EQ(gt_ist(p, 1)->t_line, 12);
    EXPECT_EQ(gt_ist(p, 1)->t_char, 3);
    const gram_value other = value(8, 13, 1);
    const gram_value* r2 = stgins(p, &other, &a, &b, &c);
    EXPECT_EQ(r1, r2) << "one static record";
    // The second call overwrote the record that `r1` points to. A caller that needs the number of
    // an earlier instruction has to copy it before the next call.
    EXPECT_EQ(r1->value, 2);

    const gram_value too_high = value(386);
    // A code that is too high ends in an exception, with the flag set and the count still at 2, so
    // nothing is half stored.
    EXPECT_THROW(stgins(p, &too_high, &a, &b, &c), gram_stopped);
    EXPECT_EQ(Synt_err, 1);
    EXPECT_EQ(p->gr_ins.gc_cmx, 2u);
}

TEST_F(Build, WrapperStopsTheCompilationWhenTheStoreFails) {
    // With the group locked the stores fail, and the wrappers turn the error into gram_stopped
    // instead of returning it. TearDown lifts the lock.
    ASSERT_EQ(tvg_lock(group), 0);
    const gram_value code = value(7), none = value(0);
    EXPECT_THROW(stgins(p, &code, &none, &none, &none), gram_stopped);
    const gram_value label = value(21);
    EXPECT_THROW(stgelb(p, &label, &none, 0), gram_stopped);
    EXPECT_EQ(Synt_err, 1);
}

TEST_F(Build, ArgumentCountsOfBuiltInFunctions) {
    struct Case {
        int code;
        int arguments;
        int expected;
    };
    // An accepted call returns its number of arguments and a refused one -1. The allowed numbers
    // need not be a range: function 40 takes 1 or 3 but not 2, and 101 takes 2 or 4 but not 3.
    const Case cases[] = {
        {101, 2, 2},  {101, 4, 4}, {101, 3, -1}, {161, 1, -1}, {161, 2, 2},  {161, 9, 9},
        {9, 1, 1},    {9, 0, -1},  {31, 2, -1},  {32, 2, 2},   {54, 3, 3},   {104, 4, 4},
        {162, 7, 7},  {162, 6, -1}, {40, 1, 1},  {40, 3, 3},   {40, 2, -1},  {68, 2, 2},  {68, 3, 3},
        {68, 4, -1},  {107, 3, 3}, {107, 6, 6},  {107, 7, -1}, {86, 0, 0},   {86, 2, 2},
        {86, 3, -1},  {59, 3, 3},  {59, 4, -1},  {73, 0, 0},   {98, 12, 12}, {1, 0, -1},
        {233, 1, -1}, {232, 1, 1},
    };
    for (const Case& c : cases) {
        // A refused row leaves the flag at 1, so without this reset the next accepted row would
        // fail its check.
        Synt_err = 0;
        const gram_value function = value(c.code), first = value(chain(c.arguments));
        EXPECT_EQ(chk_fnc(p, &function, &first), c.expected) << c.code << "/" << c.arguments;
        EXPECT_EQ(Synt_err, c.expected < 0 ? 1 : 0) << c.code << "/" << c.arguments;
    }
}

TEST_F(Build, DeclarationKeywordTypes) {
    struct Case {
        int keyword, type;
    };
    // Several keywords may give one type, as 71 and 72 both give 307. The last row is a code that
    // declares no type and gets 255.
    for (const Case& c : {Case{36, 302}, Case{37, 305}, Case{38, 378}, Case{69, 301},
                          Case{70, 300}, Case{71, 307}, Case{72, 307}, Case{73, 303},
                          Case{74, 304}, Case{181, 380}, Case{187, 381}, Case{189, 306},
                          Case{213, 369}, Case{240, 383}, Case{241, 384}, Case{256, 299},
                          Case{1, 255}}) {
        const gram_value k = value(c.keyword);
        EXPECT_EQ(ltype(&k), c.type) << c.keyword;
    }
}

TEST_F(Build, MethodCallsTakeTheirTargetsHeader) {
    // Call 1 names a plain target; call 2 an element chain (329) whose last cell is the target.
    const int target = stfexp(p, 309, 0, 40, 0, 0, 0);
    const int call = stfexp(p, 142, 0, target, 0, 0, 0);
    const int last = stfexp(p, 309, 0, 41, 0, 0, 0);
    const int middle = stfexp(p, 309, 0, 0, 0, 0, last);
    const int element = stfexp(p, 329, middle, 0, 0, 0, 0);
    const int call2 = stfexp(p, 142, 0, element, 0, 0, 0);
    // Starts at -1 so that the 0 expected after a successful pass must have been written by
    // fmet_pass.
    int out = -1;
    EXPECT_EQ(fmet_pass(p, &out), 0);
    EXPECT_EQ(out, 0);
    // The pass copies the header of the target into the tail of the call. For an element chain it
    // follows objectId to the first element and next to the last one, whose header 41 is taken.
    EXPECT_EQ(gt_exp(p, call)->tail, 40);
    EXPECT_EQ(gt_exp(p, call2)->tail, 41);

    // A target that carries a tail of its own cannot be called. The first call's target is
    // unchanged, so the pass gets beyond it and reports the second call.
    gt_exp(p, last)->tail = 1;
    raz_err();
    EXPECT_EQ(fmet_pass(p, &out), -5) << "a target with a tail";
    EXPECT_EQ(out, call2) << "the refused call";
}

TEST_F(Build, SyntaxErrorReports) {
    gra_error("first");
    EXPECT_STREQ(Errmes, "first");
    EXPECT_EQ(Synt_err, 1);
    gra_error("");
    EXPECT_STREQ(Errmes, "first") << "an empty message keeps the previous one";
    // yda_error differs from gra_error here: an empty message replaces the previous text instead
    // of keeping it.
    yda_error("");
    EXPECT_STREQ(Errmes, "");
    yyerror(std::string(400, 'y').c_str());
    // A message of 400 characters is cut to 255, so a longer text cannot be read back whole from
    // Errmes.
    EXPECT_EQ(std::strlen(Errmes), 255u);
}

}  // namespace
