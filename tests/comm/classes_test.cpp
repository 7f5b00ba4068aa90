// Classes of variables: names and their sorted places, growth of the tables and of the value
// buffer, variables over outside storage, deletion, references and default declarations.
#include "comm/classes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/cbu.h"
#include "foundation/log.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"
#include "support/var_fixture.h"
#include "support/case_name.h"

using namespace tvltest;

namespace {

// --- Names ---------------------------------------------------------------------------------

struct OzoneCase {
    std::vector<const char*> names;
    const char* probe;
    // A name that is present gives its index. An absent one gives -(p + 1), where p is the place
    // it would take: C between B and D has p = 1, hence -2. The extra 1 keeps an insertion at
    // place 0, coded -1, apart from a hit at index 0.
    int expected;
};
void PrintTo(const OzoneCase& c, std::ostream* os) { *os << "list" << c.names.size(); for (const char* n : c.names) *os << n; *os << "_probe" << c.probe; }

// The parameter comes through WithParamInterface and not TestWithParam, because Variables already
// brings in ::testing::Test and a second copy of that base would be ambiguous. The other
// parameterised fixtures here are built the same way.
class Ozone : public Variables, public ::testing::WithParamInterface<OzoneCase> {};

TEST_P(Ozone, GivesTheIndexOrTheInsertionCode) {
    const OzoneCase& c = GetParam();
    const int cls = make_class("C", 4096, 32, true);
    for (const char* n : c.names) make_var(cls, n, TYP_INTEGER, 0);
    EXPECT_EQ(ozone(cls, c.probe), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Ozone,
    ::testing::Values(OzoneCase{{}, "A", -1}, OzoneCase{{"B", "D"}, "A", -1},
                      OzoneCase{{"B", "D"}, "B", 0}, OzoneCase{{"B", "D"}, "C", -2},
                      OzoneCase{{"B", "D"}, "D", 1}, OzoneCase{{"B", "D"}, "E", -3},
                      OzoneCase{{"B", "D", "F", "H", "J"}, "G", -4},
                      OzoneCase{{"B", "D", "F", "H", "J"}, "E", -3},
                      OzoneCase{{"B", "D", "F", "H", "J"}, "I", -5},
                      OzoneCase{{"B", "D", "F", "H", "J"}, "F", 2},
                      OzoneCase{{"B", "D", "F", "H", "J"}, "H", 3}),
    tvltest::case_name);

TEST_F(Variables, OzoneAgreesWithTheSortedOrderForEveryProbe) {
    const int cls = make_class("C", 8192, 32, true);
    std::vector<std::string> names;
    // The names run from N100 to N217 in steps of 3. All have three digits, so their order as
    // strings is also their numeric order.
    for (int i = 0; i < 40; ++i) names.push_back("N" + std::to_string(100 + 3 * i));
    // Created out of order: the class keeps them sorted.
    std::vector<std::string> shuffled = names;
    std::reverse(shuffled.begin(), shuffled.end());
    // After the reversal and this rotation the first name created is N166. The next ones go down
    // to N100, each taking place 0, then N217 lands at the end and the rest down to N169 are
    // inserted in the middle. Insertion is thus tried at both ends and inside the table.
    std::rotate(shuffled.begin(), shuffled.begin() + 17, shuffled.end());
    for (const std::string& n : shuffled) make_var(cls, n.c_str(), TYP_INTEGER, 0);
    std::sort(names.begin(), names.end());
    for (int i = 0; i < 40; ++i) EXPECT_STREQ(Class[cls]->vars[i].name, names[i].c_str());
    // The range goes past both ends of the list. N98 and N99 are smaller as numbers but sort after
    // N217 as strings, because '9' is greater than '2', so the code expected for them is -41, an
    // insertion after all 40 names.
    for (int value = 98; value < 222; ++value) {
        const std::string probe = "N" + std::to_string(value);
        const auto at = std::lower_bound(names.begin(), names.end(), probe);
        const int pos = static_cast<int>(at - names.begin());
        // lower_bound serves as an independent model of the search. N100 is found at 0, while N101
        // is absent and belongs at place 1, which gives -2.
        const int expected = at != names.end() && *at == probe ? pos : -(pos + 1);
        EXPECT_EQ(ozone(cls, probe.c_str()), expected) << probe;
    }
}

TEST_F(Variables, NamesAreCutTo64AndEqualIn64BytesAreOneVariable) {
    const int cls = make_class("C", 4096, 32, true);
    // The head fills the 64 bytes that are kept, so FIRST and SECOND both fall in the part that is
    // cut off.
    const std::string head(64, 'Q');
    const std::string first = head + "FIRST";
    const std::string second = head + "SECOND";
    ASSERT_EQ(cre_var(cls, first.c_str(), TYP_INTEGER, 0, nullptr, nullptr, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(std::strlen(Class[cls]->vars[0].name), 64u);
    // The second name is reduced to the same 64 bytes before it is compared, so creation answers
    // -61 for a name already there and the count stays at 1.
    EXPECT_EQ(cre_var(cls, second.c_str(), TYP_INTEGER, 0, nullptr, nullptr, 0, nullptr, 0, 0), -61);
    EXPECT_EQ(cl_inf(cls, 1), 1);
    varan* a = cher_var(cls, second.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(put(a, {}, 42), 0);
    // The value was written through the long name and is read through the bare head, which shows
    // that look-up cuts its argument in the same way as creation does.
    EXPECT_EQ(read(cher_var(cls, head.c_str()), {}), "42");
    // Cutting is not prefix matching: a name of 63 bytes differs from the stored one of 64 and is
    // not found.
    EXPECT_EQ(test_var(cls, (head.substr(0, 63)).c_str(), nullptr), 0);
}

TEST_F(Variables, MissingNameIsError6WithTheName) {
    const int cls = make_class("C", 4096, 32, true);
    EXPECT_EQ(cher_var(cls, "NOPE"), nullptr);
    EXPECT_EQ(Errtvl, 6);
    EXPECT_STREQ(Errmes, "NOPE");
    // The error left by cher_var has to be cleared first, or the check below could not tell
    // whether test_var stays silent about a missing name.
    raz_err();
    EXPECT_EQ(test_var(cls, "NOPE", nullptr), 0);
    EXPECT_EQ(Errtvl, 0);
}

// --- Growth --------------------------------------------------------------------------------

TEST_F(Variables, The33rdVariableGrowsTheDescriptorTableTo64) {
    const int cls = make_class("C", 4096, 32, true);
    for (int i = 0; i < 33; ++i) {
        const std::string n = "V" + std::to_string(i);
        ASSERT_EQ(cre_var(cls, n.c_str(), TYP_INTEGER, 0, nullptr, nullptr, 0, nullptr, 0, 0), 0);
        // Growth happens when a variable finds no free descriptor, not when the last one is taken:
        // the 32nd variable (i = 31) still leaves 32, and the 33rd brings 64.
        EXPECT_EQ(cl_inf(cls, 2), i < 32 ? 32 : 64) << i;
    }
    // The writes to V0, V8, V16, V24 and V32 are finished before the first read, so two
    // descriptors that came to share storage during growth or sorting would show up as a wrong
    // value.
    for (int i = 0; i < 33; i += 8) {
        const std::string n = "V" + std::to_string(i);
        ASSERT_EQ(put(cher_var(cls, n.c_str()), {}, i), 0);
    }
    for (int i = 0; i < 33; i += 8)
        EXPECT_EQ(read(cher_var(cls, ("V" + std::to_string(i)).c_str()), {}), std::to_string(i));
}

TEST_F(Variables, FullDescriptorTableOfAFixedClassRefusesWithTheClassName) {
    const int cls = make_class("FIX", 4096, 2, false);
    make_var(cls, "A", TYP_INTEGER, 0);
    make_var(cls, "B", TYP_INTEGER, 0);
    EXPECT_EQ(cre_var(cls, "C", TYP_INTEGER, 0, nullptr, nullptr, 0, nullptr, 0, 0), -31);
    // The error text for a full descriptor table is the bare class name. A refusal by the value
    // buffer, tested next, puts the name in brackets.
    EXPECT_STREQ(Errmes, "FIX");
    EXPECT_EQ(cl_inf(cls, 1), 2);
    EXPECT_EQ(cl_inf(cls, 2), 2);
}

// The three counts describe the class after the attempt. SMALL takes 4 bytes and BIG asks for
// 5000, so success means 5004 bytes used in a buffer of 8192. A refusal must leave 4 bytes used, a
// buffer of 4096 and one variable.
struct BufferCase {
    bool extensible;
    int result;
    int buffer_after;
    int used_after;
    int count_after;
};
void PrintTo(const BufferCase& c, std::ostream* os) { *os << (c.extensible ? "extensible" : "fixed"); }

class BufferGrowth : public Variables, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(BufferGrowth, A5000ByteVariableInA4096ByteBuffer) {
    const BufferCase& c = GetParam();
    const int cls = make_class("C", 4096, 32, c.extensible);
    make_var(cls, "SMALL", TYP_INTEGER, 0);
    ASSERT_EQ(put(cher_var(cls, "SMALL"), {}, 77), 0);
    const Indexes sizes{1250};  // 1250 Integers: 5000 bytes
    // Clearing here ties the message checked below to the creation of BIG and not to an earlier
    // call.
    raz_err();
    EXPECT_EQ(cre_var(cls, "BIG", TYP_INTEGER, 0, sizes.data(), nullptr, 1, nullptr, 0, 0), c.result);
    if (c.result < 0) { EXPECT_STREQ(Errmes, "[C]"); }
    EXPECT_EQ(cl_inf(cls, 6), c.buffer_after);
    EXPECT_EQ(cl_inf(cls, 5), c.used_after);
    EXPECT_EQ(cl_inf(cls, 1), c.count_after);
    // This holds in both cases: growing the buffer must carry the existing value along, and a
    // refused creation must not disturb it.
    EXPECT_EQ(read(cher_var(cls, "SMALL"), {}), "77");
    if (c.result == 0) {
        varan* big = cher_var(cls, "BIG");
        ASSERT_EQ(put(big, {1249}, 5), 0);
        EXPECT_EQ(read(big, {1249}), "5");
        // No lower bounds were given, so the subscripts run from 0 to 1249. Element 0 has not been
        // written and must read as 0, which means the new storage comes out cleared.
        EXPECT_EQ(read(big, {0}), "0");
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, BufferGrowth,
                         ::testing::Values(BufferCase{true, 0, 8192, 5004, 2},
                                           BufferCase{false, -31, 4096, 4, 1}),
    tvltest::case_name);

TEST_F(Variables, OutsideStorageIsStillDesignatedAfterTheBufferMoves) {
    const int cls = make_class("C", 4096, 32, true);
    // Static storage keeps the address held by the variable valid even after the test body has
    // returned.
    static int32_t outside[4] = {0, 0, 0, 0};
    ASSERT_EQ(cre_vet(cls, "OUT", TYP_INTEGER, 0, 4, outside, nullptr), 0);
    make_var(cls, "KEEP", TYP_INTEGER, 0);
    ASSERT_EQ(put(cher_var(cls, "KEEP"), {}, 9), 0);
    // The four bytes of this value all differ, so the checks on the first and last byte reveal the
    // byte order used in the outside array.
    ASSERT_EQ(put(cher_var(cls, "OUT"), {2}, 0x01020304), 0);
    const unsigned char* stored = reinterpret_cast<const unsigned char*>(&outside[2]);
    EXPECT_EQ(stored[0], 1);  // stored big-endian
    EXPECT_EQ(stored[3], 4);
    const unsigned char* before = cbu_bu(Class[cls]->values);
    // 30000 Integers need 120000 bytes, far more than the 4096 of the first buffer.
    const Indexes sizes{30000};
    ASSERT_EQ(cre_var(cls, "HUGE", TYP_INTEGER, 0, sizes.data(), nullptr, 1, nullptr, 0, 0), 0);
    // The rest of the test means something only if the buffer has changed its address. If it were
    // extended in place, a location of OUT kept relative to the old base would still work and
    // prove nothing.
    EXPECT_NE(cbu_bu(Class[cls]->values), before) << "the buffer was expected to move";
    EXPECT_EQ(read(cher_var(cls, "OUT"), {2}), std::to_string(0x01020304));
    ASSERT_EQ(put(cher_var(cls, "OUT"), {3}, 12), 0);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&outside[3])[3], 12);
    EXPECT_EQ(read(cher_var(cls, "KEEP"), {}), "9");
    // Making OUT a second time over the same storage answers -34, unlike cre_var, which gives -61
    // for a repeated name.
    EXPECT_EQ(cre_vet(cls, "OUT", TYP_INTEGER, 0, 4, outside, nullptr), -34);
}

// A variable over outside storage made before the class has any value buffer keeps its address
// when the first buffer is created.
TEST_F(Variables, OutsideStorageMadeBeforeTheFirstBufferKeepsItsAddress) {
    // With a buffer size of 0 the class starts without storage for values. OUT is therefore
    // described before there is a base address, and creating A brings the first buffer into being.
    const int cls = make_class("GROW", 0, 4, true);
    static int32_t outside[4] = {0, 0, 0, 0};
    ASSERT_EQ(cre_vet(cls, "OUT", TYP_INTEGER, 0, 4, outside, nullptr), 0);
    make_var(cls, "A", TYP_INTEGER, 0);
    ASSERT_NE(Class[cls]->values, 0u);
    ASSERT_EQ(put(cher_var(cls, "OUT"), {2}, 0x01020304), 0);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&outside[2])[3], 4);
    // This writes to the array directly, past the class, to show that reading OUT looks at the
    // array itself. On a little-endian host the constant lies in memory as 00 00 00 05.
    outside[1] = 0x05000000;  // 5, stored big-endian
    EXPECT_EQ(read(cher_var(cls, "OUT"), {1}), "5");
    ASSERT_EQ(put(cher_var(cls, "A"), {}, 8), 0);
    EXPECT_EQ(read(cher_var(cls, "A"), {}), "8");
    EXPECT_EQ(read(cher_var(cls, "OUT"), {2}), std::to_string(0x01020304));
}

// A variable of no bytes at offset 0 while nothing is used is storage of the class: it stays at
// the base of the buffer when the buffer moves.
TEST_F(Variables, AnEmptyVariableFollowsTheBufferWhenItMoves) {
    const int cls = make_class("C", 4096, 8, true);
    const Indexes none{0};
    ASSERT_EQ(cre_var(cls, "Z", TYP_INTEGER, 0, none.data(), nullptr, 1, nullptr, 0, 0), 0);
    ASSERT_EQ(cl_inf(cls, 5), 0);
    const Indexes sizes{3000};
    ASSERT_EQ(cre_var(cls, "BIG", TYP_INTEGER, 0, sizes.data(), nullptr, 1, nullptr, 0, 0), 0);
    // Z occupies no bytes, so its offset 0 has to be understood as the start of the class's own
    // buffer. The address check that follows compares it with the base after BIG, at 12000 bytes,
    // has outgrown the first buffer.
    EXPECT_EQ(cher_var(cls, "Z")->offset, 0);
    EXPECT_EQ(recup_var(cher_var(cls, "Z"), nullptr, 0, 'r'), cbu_bu(Class[cls]->values));
    ASSERT_EQ(eff_var(cher_var(cls, "Z")), 0);
    // Deleting Z gives back nothing, so the 3000 Integers of BIG still account for all 12000 bytes
    // in use.
    EXPECT_EQ(cl_inf(cls, 5), 12000);
}

TEST_F(Variables, TooManyDimensionsIsError8ExceptTheOneByteCharForm) {
    const int cls = make_class("C", 4096, 32, true);
    const Indexes sizes{2, 2, 2, 2, 2};
    EXPECT_EQ(cre_var(cls, "FIVE", TYP_INTEGER, 0, sizes.data(), nullptr, 5, nullptr, 0, 0), -8);
    EXPECT_STREQ(Errmes, "FIVE");
    // The refusal must come before anything is reserved: neither a descriptor nor a byte of the
    // buffer may remain taken.
    EXPECT_EQ(cl_inf(cls, 1), 0);
    EXPECT_EQ(cl_inf(cls, 5), 0);
    raz_err();
    // A Char of length 0 is accepted with the same five dimensions, but it becomes a single byte
    // of length 1. The sizes are not multiplied, which would give 32 elements; the class shows 1
    // byte used.
    ASSERT_EQ(cre_var(cls, "ONE", TYP_CHAR, 0, sizes.data(), nullptr, 5, nullptr, 0, 0), 0);
    const varan* one = cher_var(cls, "ONE");
    EXPECT_EQ(one->length, 1);
    EXPECT_EQ(one->row_width, 0);
    EXPECT_EQ(cl_inf(cls, 5), 1);
}

TEST_F(Variables, WithoutValueBufferOrAccessorCreationIsError7Cbu) {
    const int cls = make_class("NOBUF", 0, 4, false);
    // The variable needs no bytes at all and is refused all the same, so what counts is that the
    // class has no buffer, not that it lacks room.
    const Indexes none{0};
    EXPECT_EQ(cre_var(cls, "A", TYP_INTEGER, 0, none.data(), nullptr, 1, nullptr, 0, 0), -7);
    EXPECT_STREQ(Errmes, "cbu");
}

TEST_F(Variables, AnExtensibleClassWithoutBufferGetsOne) {
    const int cls = make_class("GROW", 0, 4, true);
    ASSERT_EQ(cre_var(cls, "A", TYP_INTEGER, 0, nullptr, nullptr, 0, nullptr, 0, 0), 0);
    EXPECT_NE(Class[cls]->values, 0u);
    // The first buffer is 4096 bytes although A needs just 4.
    EXPECT_EQ(cl_inf(cls, 6), 4096);
    ASSERT_EQ(put(cher_var(cls, "A"), {}, 8), 0);
    EXPECT_EQ(read(cher_var(cls, "A"), {}), "8");
}

int Resets = 0;
// Only a call with no subscripts, no value and no mode is counted as a reset. The result 5 is
// neither success nor an error code, so seeing it come back from cre_var shows that the accessor's
// answer is passed on unchanged.
int counting_accessor(varan*, int16_t*, int n, res_u* value, res_u* mode) {
    if (value == nullptr && mode == nullptr && n == 0) ++Resets;
    return 5;
}

TEST_F(Variables, AnAccessorIsCalledOnceInResetModeAndItsResultReturned) {
    const int cls = make_class("C", 0, 4, true);
    Resets = 0;
    EXPECT_EQ(cre_var(cls, "P", TYP_INTEGER, 0, nullptr, nullptr, 0, counting_accessor, 0, 0), 5);
    EXPECT_EQ(Resets, 1);
}

TEST_F(Variables, ClassesFreedOrNotKeptCountAsAbsent) {
    const int cls = make_class("C", 4096, 4, true);
    make_var(cls, "A", TYP_INTEGER, 0);
    EXPECT_EQ(cla_lck(cls), 1);
    EXPECT_TRUE(ClassIsValid(0));
    // Without the keep on its group the class still exists but no longer counts as valid, so
    // creation gives -7. The keep is taken again below before the class is freed.
    ASSERT_EQ(tvg_unkeep(group), 0);
    EXPECT_FALSE(ClassIsValid(cls));
    EXPECT_EQ(cre_var(cls, "B", TYP_INTEGER, 0, nullptr, nullptr, 0, nullptr, 0, 0), -7);
    EXPECT_EQ(test_var(cls, "A", nullptr), 1);  // look-ups only need the group
    ASSERT_EQ(tvg_keep(group), 0);
    ASSERT_EQ(free_class(cls), 0);
    EXPECT_STREQ(cla_abv(cls), "");
    EXPECT_EQ(test_var(cls, "A", nullptr), 0);
    raz_err();
    // Freeing a class twice is reported as an error under the function's own name. Asking for the
    // name of a freed class, or of a number such as 5000, gives an empty string instead.
    EXPECT_EQ(free_class(cls), -26);
    EXPECT_STREQ(Errmes, "free_class");
    EXPECT_STREQ(cla_abv(5000), "");
}

TEST_F(Variables, ClassInformationAndVisibleNames) {
    const int cls = make_class("INFO", 4096, 8, true, 6);
    make_var(cls, "~HID", TYP_INTEGER, 0);
    make_var(cls, "B", TYP_DOUBLE, 0);
    make_var(cls, "A", TYP_CHAR, 10);
    struct {
        // Kind 1 counts the hidden variable too, hence 3. Kind 5 is the number of bytes used: 4
        // for the Integer, 8 for the Double and 10 for the Char make 22. Kind 7 returns the last
        // argument given to make_class.
        int kind, expected;
    } cases[] = {{1, 3}, {2, 8}, {3, 0}, {5, 22}, {6, 4096}, {7, 6}, {8, 1}, {9, 0}, {10, 0}, {11, 0}};
    for (auto c : cases) EXPECT_EQ(cl_inf(cls, c.kind), c.expected) << c.kind;
    EXPECT_GT(cl_inf(cls, 4), 0);
    EXPECT_STREQ(cla_var(cls, 1), "A");
    EXPECT_STREQ(cla_var(cls, 2), "B");
    // Places are counted from 1 in name order. ~HID sorts after the letters and would be third,
    // but it is left out, so the list ends after B; place 0 is empty as well.
    EXPECT_STREQ(cla_var(cls, 3), "");
    EXPECT_STREQ(cla_var(cls, 0), "");
    EXPECT_STREQ(cla_abv(cls), "INFO");
}

TEST_F(Variables, DimensionChainsRunFromTheFirstDimensionAndTheTableGrowsBy32) {
    const int cls = make_class("C", 8192, 4, true);
    s_cls* c = Class[cls];
    EXPECT_EQ(c->dim_capacity, 11);  // max(10, 4) + 1 entries
    make_var(cls, "A", TYP_INTEGER, 0, {2, 3, 4, 5}, {1, 2, 3, 4});
    varan* a = cher_var(cls, "A");
    // Entries are taken from the last dimension to the first: the chain starts at the fourth.
    EXPECT_EQ(a->dim, 4);
    const int sizes[] = {2, 3, 4, 5};
    // Following next from the variable's first entry visits the dimensions in declared order. The
    // value 0 ends the chain, so entry 0 cannot hold a dimension and a capacity of 11 means 10
    // usable entries.
    uint16_t e = a->dim;
    for (int d = 0; d < 4; ++d) {
        EXPECT_EQ(c->dims[e].size, sizes[d]);
        EXPECT_EQ(c->dims[e].low, d + 1);
        e = c->dims[e].next;
    }
    EXPECT_EQ(e, 0);
    make_var(cls, "B", TYP_INTEGER, 0, {2, 2, 2, 2});
    EXPECT_EQ(c->dim_capacity, 11);
    make_var(cls, "D", TYP_INTEGER, 0, {2, 2, 2, 2});
    // A and B took 4 entries each, 8 of the 10 usable ones. D needs 4 more, so the table grows by
    // 32, from 11 to 43.
    EXPECT_EQ(c->dim_capacity, 43);
    ASSERT_EQ(put(cher_var(cls, "D"), {1, 1, 1, 1}, 5), 0);
    ASSERT_EQ(put(cher_var(cls, "A"), {2, 4, 6, 8}, 7), 0);
    EXPECT_EQ(read(cher_var(cls, "D"), {1, 1, 1, 1}), "5");
    EXPECT_EQ(read(cher_var(cls, "A"), {2, 4, 6, 8}), "7");
    // With lower bounds 1, 2, 3, 4 and sizes 2, 3, 4, 5 the last valid element is (2, 4, 6, 8).
    // One step further in the last dimension is error 8, which also shows that A's bounds survived
    // the growth.
    EXPECT_EQ(read(cher_var(cls, "A"), {2, 4, 6, 9}), "error 8");
}

TEST_F(Variables, SystemVariablesAreListedByKeyword) {
    const int cls = make_class("S", 4096, 4, true);
    // A system variable has a two-byte name, the mark 0x02 followed by a code. The listing
    // replaces it by the keyword that recup_tok gives for that code.
    const char name[3] = {0x02, 88, 0};
    ASSERT_EQ(cre_var(cls, name, TYP_CHAR, 8, nullptr, nullptr, 0, nullptr, 0, 0), 0);
    EXPECT_STREQ(cla_var(cls, 1), recup_tok(2, 88));
    // The comparison above would also hold if both sides were empty, so this check rules that out.
    EXPECT_STRNE(cla_var(cls, 1), "");
}

// --- Deletion ------------------------------------------------------------------------------

TEST_F(Variables, DeletingAMiddleVariableMovesTheLaterValuesDown) {
    const int cls = make_class("C", 4096, 8, true);
    make_var(cls, "A", TYP_CHAR, 10);
    make_var(cls, "B", TYP_INTEGER, 0, {3});
    make_var(cls, "C", TYP_DECIMAL, 0);
    make_var(cls, "D", TYP_INTEGER, 0, {2, 3});
    ASSERT_EQ(put(cher_var(cls, "A"), {}, "hello"), 0);
    ASSERT_EQ(put(cher_var(cls, "B"), {1}, 11), 0);
    ASSERT_EQ(put(cher_var(cls, "C"), {}, 123), 0);
    ASSERT_EQ(put(cher_var(cls, "D"), {1, 2}, 12), 0);
    const int used = cl_inf(cls, 5);
    ASSERT_EQ(eff_var(cher_var(cls, "B")), 0);
    // B held three Integers of 4 bytes, and these 12 bytes are closed up. C and D lie after B, so
    // their offsets have to drop along with their values for the reads below to succeed.
    EXPECT_EQ(cl_inf(cls, 5), used - 12);
    EXPECT_EQ(cl_inf(cls, 1), 3);
    EXPECT_EQ(read(cher_var(cls, "A"), {}), "hello");
    EXPECT_EQ(read(cher_var(cls, "C"), {}), "123");
    EXPECT_EQ(read(cher_var(cls, "D"), {1, 2}), "12");
    // An element that was not written must still be 0, so the move may not leave stray bytes
    // inside D.
    EXPECT_EQ(read(cher_var(cls, "D"), {0, 0}), "0");
    // The freed dimension entries serve again.
    make_var(cls, "E", TYP_INTEGER, 0, {4, 4});
    ASSERT_EQ(put(cher_var(cls, "E"), {3, 3}, 33), 0);
    EXPECT_EQ(read(cher_var(cls, "E"), {3, 3}), "33");
    EXPECT_EQ(read(cher_var(cls, "D"), {1, 2}), "12");
}

// Deleting a variable over outside storage moves nothing of the class's values, wherever the
// outside storage is and whatever the distance to it.
struct OutsideDeletion {
    // This text becomes the test name as it stands, so it may contain only characters that
    // GoogleTest accepts there.
    const char* what;
    bool null_address;
    bool before_values;  // made while the class holds no value yet
};
void PrintTo(const OutsideDeletion& c, std::ostream* os) { *os << c.what; }

class DeletingOutside : public Variables, public ::testing::WithParamInterface<OutsideDeletion> {};

TEST_P(DeletingOutside, MovesNoValue) {
    const OutsideDeletion& c = GetParam();
    const int cls = make_class("C", 4096, 8, true);
    static int32_t outside[2] = {0, 0};
    void* address = c.null_address ? nullptr : static_cast<void*>(outside);
    // The moment of creation matters because N is described relative to a class that is either
    // empty or already holds A and B. Both orders must lead to the same state below.
    if (c.before_values) {
        ASSERT_EQ(cre_vet(cls, "N", TYP_INTEGER, 0, 2, address, nullptr), 0);
    }
    make_var(cls, "A", TYP_INTEGER, 0);
    make_var(cls, "B", TYP_INTEGER, 0);
    if (!c.before_values) {
        ASSERT_EQ(cre_vet(cls, "N", TYP_INTEGER, 0, 2, address, nullptr), 0);
    }
    ASSERT_EQ(put(cher_var(cls, "A"), {}, 5), 0);
    ASSERT_EQ(put(cher_var(cls, "B"), {}, 6), 0);
    // Two Integers make 8 bytes: the outside storage of N is not counted as used. For that reason
    // deleting N must leave the figure at 8.
    ASSERT_EQ(cl_inf(cls, 5), 8);
    ASSERT_EQ(eff_var(cher_var(cls, "N")), 0);
    EXPECT_EQ(cl_inf(cls, 5), 8);
    EXPECT_EQ(cl_inf(cls, 1), 2);
    EXPECT_EQ(read(cher_var(cls, "A"), {}), "5");
    EXPECT_EQ(read(cher_var(cls, "B"), {}), "6");
    // The class goes on normally: deleting A moves B down.
    ASSERT_EQ(eff_var(cher_var(cls, "A")), 0);
    EXPECT_EQ(cl_inf(cls, 5), 4);
    EXPECT_EQ(read(cher_var(cls, "B"), {}), "6");
}

INSTANTIATE_TEST_SUITE_P(Cases, DeletingOutside,
                         ::testing::Values(OutsideDeletion{"NullAddressFirst", true, true},
                                           OutsideDeletion{"NullAddressLast", true, false},
                                           OutsideDeletion{"AddressFirst", false, true},
                                           OutsideDeletion{"AddressLast", false, false}),
                         [](const auto& info) { return std::string(info.param.what); });

int plain_accessor(varan*, int16_t*, int, res_u*, res_u*) { return 0; }

struct RefusedDeletion {
    const char* what;
    int setup;  // 0 reference, 1 accessor, 2 fixed class, 3 compiled object class
};

class DeletionRefused : public Variables, public ::testing::WithParamInterface<RefusedDeletion> {};

TEST_P(DeletionRefused, IsError34WithTheClassNameAndChangesNothing) {
    const int setup = GetParam().setup;
    // Setup 2 is the one that makes the class fixed; the other three use an extensible class, so
    // that the refusal comes from the cause under test.
    const int cls = make_class("K", 4096, 8, setup != 2);
    make_var(cls, "T", TYP_INTEGER, 0);
    ASSERT_EQ(put(cher_var(cls, "T"), {}, 5), 0);
    const char* victim = "T";
    if (setup == 0) {
        param covered{};
        // The reference covers a single element of T. The victim is then R itself, since it is the
        // reference that may not be deleted; a target can be, as a later test shows.
        covered.ndim = 1;
        covered.low[0] = 0;
        covered.size[0] = 1;
        ASSERT_EQ(cre_ver(cher_var(cls, "T"), cls, "R", "", TYP_INTEGER, 0, nullptr, nullptr, 0,
                          nullptr, nullptr, &covered),
                  0);
        victim = "R";
    } else if (setup == 1) {
        ASSERT_EQ(cre_var(cls, "P", TYP_INTEGER, 0, nullptr, nullptr, 0, plain_accessor, 0, 0), 0);
        victim = "P";
    } else if (setup == 3) {
        Class[cls]->program = reinterpret_cast<grctx*>(Class[cls]);  // any program will do
    }
    // The figures are taken after the setup, because the reference and the accessor variable add
    // to the count.
    const int count = cl_inf(cls, 1), used = cl_inf(cls, 5);
    EXPECT_EQ(eff_var(cher_var(cls, victim)), -34);
    EXPECT_STREQ(Errmes, "[K]");
    EXPECT_EQ(cl_inf(cls, 1), count);
    EXPECT_EQ(cl_inf(cls, 5), used);
    EXPECT_EQ(read(cher_var(cls, "T"), {}), "5");
    // The pointer set for setup 3 does not lead to a real program, so it is cleared before the
    // class is handed back to the fixture. For the other setups this changes nothing.
    Class[cls]->program = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Cases, DeletionRefused,
                         ::testing::Values(RefusedDeletion{"reference", 0},
                                           RefusedDeletion{"accessor", 1},
                                           RefusedDeletion{"fixed class", 2},
                                           RefusedDeletion{"object class", 3}),
                         [](const auto& info) {
                             std::string n = info.param.what;
                             // GoogleTest allows letters, digits and underscores in the name of a
                             // parameterised test, so "fixed class" has to become "fixed_class".
                             std::replace(n.begin(), n.end(), ' ', '_');
                             return n;
                         });

// --- References ----------------------------------------------------------------------------

struct ReferenceCase {
    // The first pair is the type and length the reference declares, the second pair those of the
    // variable it points to. The check has a direction: a Char reference to a Charz target passes,
    // while the reverse gives -10.
    unsigned declared;
    int length;
    unsigned target;
    int target_length;
    int result;
};
void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.declared << "_" << c.length << "_to_" << c.target << "_" << c.target_length; }

class ReferenceTypes : public Variables, public ::testing::WithParamInterface<ReferenceCase> {};

TEST_P(ReferenceTypes, AreCheckedAgainstTheTarget) {
    const ReferenceCase& c = GetParam();
    TempRoot root;
    const auto file = trace_into(root.tmp() / "ref.tra", tvl::log::GENERAL);
    const int cls = make_class("C", 4096, 8, true);
    make_var(cls, "T", c.target, c.target_length);
    param covered{};
    covered.ndim = 1;
    covered.size[0] = 1;
    const int count = cl_inf(cls, 1);
    EXPECT_EQ(cre_ver(cher_var(cls, "T"), cls, "R", "", c.declared, c.length, nullptr, nullptr, 0,
                      nullptr, nullptr, &covered),
              c.result);
    const std::string trace = trace_text(file);
    tvl::log::close();
    if (c.result < 0) {
        EXPECT_STREQ(Errmes, "R");
        EXPECT_EQ(cl_inf(cls, 1), count);
        // The trace record names the two types but not the lengths, so the refusal of Charu 20
        // over Charu 30 shows the same number twice.
        const std::string record = "<channel 512>cre_ver(" + std::to_string(c.declared) + "," +
                                   std::to_string(c.target) + ",R) => ERMODE\n";
        EXPECT_NE(trace.find(record), std::string::npos) << trace;
    } else {
        EXPECT_EQ(cl_inf(cls, 1), count + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReferenceTypes,
    ::testing::Values(ReferenceCase{TYP_INTEGER, 0, TYP_INTEGER, 0, 0},
                      ReferenceCase{TYP_INTEGER, 0, TYP_DECIMAL, 0, -10},
                      ReferenceCase{TYP_CHARU, 20, TYP_CHARU, 30, -10},
                      ReferenceCase{TYP_CHAR, 20, TYP_CHARZ, 20, 0},
                      ReferenceCase{TYP_CLBFILE, 0, TYP_CHARU, 0, 0},
                      ReferenceCase{TYP_CHARZ, 20, TYP_CHAR, 20, -10}),
    tvltest::case_name);

TEST_F(Variables, AReferenceReachesItsTargetUntilTheTargetGoesOrChanges) {
    const int cls = make_class("C", 4096, 8, true);
    const int other = make_class("D", 4096, 8, true);
    make_var(other, "T", TYP_INTEGER, 0, {10}, {1});
    ASSERT_EQ(put(cher_var(other, "T"), {4}, 44), 0);
    param covered{};
    covered.ndim = 1;
    // T has elements 1 to 10 and R has its own subscripts 0 to 4. R(i) is T(3 + i), so R(0) is
    // T(3) and R(4) is T(7).
    covered.low[0] = 3;
    covered.size[0] = 5;  // elements 3..7 of T
    const Indexes own{5};
    ASSERT_EQ(cre_ver(cher_var(other, "T"), cls, "R", "", TYP_INTEGER, 0, own.data(), nullptr, 1,
                      nullptr, nullptr, &covered),
              0);
    const int16_t second = 1;  // R(1) is T(4)
    unsigned char* at = recup_var2(cher_var(cls, "R"), &second, 1, 'r');
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at, recup_var(cher_var(other, "T"), Indexes{4}.data(), 1, 'r'));
    EXPECT_EQ(recup_ovar(cher_var(cls, "R")), cher_var(other, "T"));
    // A changed target: same name, another type.
    ASSERT_EQ(eff_var(cher_var(other, "T")), 0);
    // The name, bounds and number of elements are the same as before and only the type has
    // changed, so finding a variable called T again is not enough for R to be resolved.
    make_var(other, "T", TYP_DOUBLE, 0, {10}, {1});
    raz_err();
    EXPECT_EQ(recup_var2(cher_var(cls, "R"), &second, 1, 'r'), nullptr);
    EXPECT_EQ(Errtvl, 70);
    EXPECT_STREQ(Errmes, "R");
    // A missing target.
    ASSERT_EQ(eff_var(cher_var(other, "T")), 0);
    raz_err();
    EXPECT_EQ(recup_ovar(cher_var(cls, "R")), nullptr);
    EXPECT_EQ(Errtvl, 70);
}

TEST_F(Variables, ReadOnlySystemVariablesAreNeverHandedOutByAddress) {
    const int cls = make_class("S", 4096, 16, true);
    // The first seven codes are read-only. Code 19 is the control that may be written, so the test
    // also fails if everything is refused.
    for (int code : {18, 52, 58, 59, 79, 88, 112, 19}) {
        // The cast is required because braces do not allow a narrowing conversion from a
        // non-constant int to char.
        const char name[3] = {0x02, static_cast<char>(code), 0};
        ASSERT_EQ(cre_var(cls, name, TYP_CHAR, 8, nullptr, nullptr, 0, nullptr, 0, 0), 0);
    }
    for (int code : {18, 52, 58, 59, 79, 88, 112, 19}) {
        const char name[3] = {0x02, static_cast<char>(code), 0};
        varan* v = cher_var(cls, name);
        ASSERT_NE(v, nullptr);
        raz_err();
        char text[32] = "unchanged";
        const bool protected_code = code != 19;
        // A result of 0 means protected, and the keyword is then put into text. For a writable
        // variable the result is 1 and text keeps what it held.
        EXPECT_EQ(check_writable(v, text, sizeof text), protected_code ? 0 : 1) << code;
        unsigned char* at = recup_var2(v, nullptr, 0, 'w');
        if (protected_code) {
            EXPECT_EQ(at, nullptr) << code;
            EXPECT_EQ(Errtvl, 62) << code;
            const std::string keyword = recup_tok(2, code);
            EXPECT_EQ(text, keyword);
            // The error text holds at most the first 11 characters of the keyword, while
            // check_writable delivers the whole of it.
            EXPECT_EQ(std::string(Errmes), keyword.substr(0, 11));
        } else {
            EXPECT_NE(at, nullptr);
            EXPECT_STREQ(text, "unchanged");
        }
    }
}

// --- Sizes and default declarations --------------------------------------------------------

TEST(LobSizes, UsableBytesOfALengthClass) {
    struct {
        int length, blob, clob;
    } cases[] = {{0, 1018, 1016}, {1, 2042, 2040}, {6, 65530, 65528}};
    for (auto c : cases) {
        EXPECT_EQ(blobSize(c.length), c.blob);
        EXPECT_EQ(clobSize(c.length), c.clob);
    }
    varan v{};
    v.length = 2;
    // The descriptor has type 0 here and gets the clob figure: 4096 - 8 = 4088.
    EXPECT_EQ(varanLobSize(&v), 4088);
}

struct DefvarCase {
    // Some types are replaced on the way in: 302 is stored as 303, and 381 as 378 with length 255.
    // Types 304 and 306 are refused with -10 and no variable is made.
    unsigned given;
    int result;
    unsigned type;
    int length;
};
void PrintTo(const DefvarCase& c, std::ostream* os) { *os << "given" << c.given; }

class DefaultDeclarations : public Variables, public ::testing::WithParamInterface<DefvarCase> {};

TEST_P(DefaultDeclarations, MapTheTypeIntoTheDefaultClass) {
    const DefvarCase& c = GetParam();
    // create_defvar takes no class argument, so the global Clacr has to be set before the call.
    Clacr = make_class("DEF", 4096, 8, true);
    EXPECT_EQ(create_defvar("X", c.given), c.result);
    varan* v = nullptr;
    EXPECT_EQ(test_var(Clacr, "X", &v), c.result == 0 ? 1 : 0);
    if (v != nullptr) {
        EXPECT_EQ(v->type, c.type);
        EXPECT_EQ(v->length, c.length);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, DefaultDeclarations,
                         ::testing::Values(DefvarCase{302, 0, 303, 0}, DefvarCase{303, 0, 303, 0},
                                           DefvarCase{299, 0, 299, 0}, DefvarCase{384, 0, 384, 0},
                                           DefvarCase{381, 0, 378, 255},
                                           DefvarCase{378, 0, 378, 255},
                                           DefvarCase{306, -10, 0, 0}, DefvarCase{304, -10, 0, 0}),
    tvltest::case_name);

TEST_F(Variables, TheGlobalClassesOfStartUp) {
    int v = 0, s = 0;
    ASSERT_EQ(ini_var(&v, &s), 0);
    EXPECT_STREQ(cla_abv(s), "S");
    EXPECT_STREQ(cla_abv(v), "V");
    EXPECT_EQ(Cl_sys, s);
    EXPECT_EQ(cl_inf(s, 2), 130);
    EXPECT_EQ(cl_inf(v, 6), 4096);
    EXPECT_EQ(cl_inf(v, 2), 32);
    EXPECT_EQ(Class[s]->values, 0u);
    // S has no value buffer and cannot be extended, the combination for which the NOBUF class
    // above answers -7 to a variable without an accessor. V starts with a buffer and can grow.
    EXPECT_EQ(Class[s]->extensible, 0);
    EXPECT_EQ(Class[v]->extensible, 1);
}

}  // namespace
