/*
 * Exercises reading, writing, resetting and appending through a variable's accessor function:
 * ioClassField for the properties of an object instance, io_chpstc_read for read-only access and
 * io_param for a reference onto part of an array. The fixtures store the starting values first and
 * attach ioClassField afterwards, so set-up runs no method. A write to a property then reaches
 * test_hook, which logs the method name and previous value and runs the lambda registered in
 * Methods. That log, No_accessor and the error text in Errmes are global, so set-up code and
 * raz_err reset them.
 */
#include "comm/accessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "support/var_fixture.h"
#include "support/case_name.h"

namespace {

using tvltest::Indexes;

// The methods the test hook runs, by name, and the calls it saw.
std::map<std::string, std::function<int()>> Methods;
std::vector<std::string> Calls;
std::vector<int64_t> Old_values;

// Logs the call before running the method, so a nested call comes after its caller in Calls:
// PROP.SET, then Q.SET. A name without an entry in Methods returns 0, which lets the write stand
// with the value as stored.
int test_hook(const char* method, int, int param_cls, param* params, res_u*, uint64_t, uint64_t) {
    Calls.push_back(method);
    if (param_cls > 0 && params != nullptr && params[0].var != nullptr) {
        // VOLDVAL reads the previous value.
        Old_values.push_back(std::stoll(tvltest::read(params[0].var, {0})));
    }
    auto found = Methods.find(method);
    return found != Methods.end() ? found->second() : 0;
}

// Moves the values of object class cls into a new instance buffer, bound as its instance.
void give_instance(int cls, uint64_t* instance) {
    s_cls* c = Class[cls];
    // The size is kept for the new buffer, which needs a byte past the values: the snapshot tests
    // read the "changed" byte at offset used. The class's own buffer is freed here, so fixtures
    // store their starting values after this call.
    const int used = c->used;
    cbu_free(c->values);
    c->values = 0;
    // A failed ASSERT returns from this helper alone, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(cbu_new(2, obj_tvg_get(nullptr, nullptr), used + 1 + 4, instance, "inst"), 0);
    ASSERT_EQ(setvbf(cls, *instance), 0);
}

// An object class with two Integer properties whose accessor is ioClassField and that have GET
// and SET methods, and one instance of it.
class Properties : public tvltest::Variables {
protected:
    void SetUp() override {
        Variables::SetUp();
        cls = make_class("OBJ", 4096, 8, true, 9);
        for (const char* name : {"PROP", "Q"}) {
            varan* v = make_var(cls, name, TYP_INTEGER, 0, {1}, {0});
            ASSERT_NE(v, nullptr);
        }
        ASSERT_NO_FATAL_FAILURE(give_instance(cls, &instance));
        cher_var(cls, "Q")->bit_offset = 1;
        // The value 1 goes in before the accessor is set and before the hook is installed; it is
        // the previous value that the tests later expect to see.
        for (const char* name : {"PROP", "Q"}) {
            varan* v = cher_var(cls, name);
            ASSERT_EQ(tvltest::put(v, {0}, 1), 0);
            v->accessor = ioClassField;
            // Flag 1 stands for a GET method and 2 for a SET method, as the AppendRefused table
            // shows, so 3 gives the property both.
            v->accessor_flags = 3;
        }
        prop = cher_var(cls, "PROP");
        q = cher_var(cls, "Q");
        setPfTvlaccessor(test_hook);
        Methods.clear();
        Calls.clear();
        Old_values.clear();
        No_accessor = 0;
    }
    // The hook is one pointer for the whole process, and the lambdas in Methods capture a fixture
    // that is about to go.
    void TearDown() override { setPfTvlaccessor(nullptr); }

    int cls = 0;
    uint64_t instance = 0;
    varan* prop = nullptr;
    varan* q = nullptr;
};

// Going from 1 to 10 runs PROP.SET with 1 as the old value; storing 10 over 10 changes nothing and
// runs no method, so two writes log one call.
TEST_F(Properties, SetMethodRunsWithThePreviousValueOnlyWhenTheValueChanges) {
    ASSERT_EQ(cbu_accessor_enable(instance, 2), 0);
    ASSERT_EQ(tvltest::put(prop, {0}, 10), 0) << Errmes;
    ASSERT_EQ(tvltest::put(prop, {0}, 10), 0);
    EXPECT_EQ(Calls, std::vector<std::string>{"PROP.SET"});
    EXPECT_EQ(Old_values, std::vector<int64_t>{1});
    EXPECT_EQ(tvltest::read(prop, {0}), "10");
    // The instance is read-only while the method runs, and writable again afterwards.
    EXPECT_EQ(cbu_is_readonly(instance), 0);
}

// The nested write of 77 replaces the 10 that started the method and logs no second call. It is
// made without lifting the read-only state first, unlike the write to another property in the next
// test.
TEST_F(Properties, SetMethodAssigningItsOwnPropertyDoesNotRunAgain) {
    ASSERT_EQ(cbu_accessor_enable(instance, 2), 0);
    Methods["PROP.SET"] = [this] { return tvltest::put(prop, {0}, 77); };
    ASSERT_EQ(tvltest::put(prop, {0}, 10), 0);
    EXPECT_EQ(Calls, std::vector<std::string>{"PROP.SET"});
    EXPECT_EQ(tvltest::read(prop, {0}), "77");
}

// Putting 10 into PROP starts PROP.SET, which writes 5 into Q; Q.SET then tries 99 on PROP and
// gets -149. Q.SET still returns 0, so both outer writes succeed, leaving PROP at 10 and Q at 5.
TEST_F(Properties, MethodAlreadyRunningGives149AndThePreviousValueStaysStored) {
    ASSERT_EQ(cbu_accessor_enable(instance, 2), 0);
    int nested = 0;
    // PROP.SET writes Q; Q.SET writes PROP back while PROP.SET still runs.
    Methods["PROP.SET"] = [this] {
        // The instance is read-only while a method runs, and a write to Q would be refused with
        // -147 until that state is lifted.
        cbu_set_readonly(instance, 0);
        return tvltest::put(q, {0}, 5);
    };
    Methods["Q.SET"] = [this, &nested] {
        cbu_set_readonly(instance, 0);
        nested = tvltest::put(prop, {0}, 99);
        return 0;
    };
    ASSERT_EQ(tvltest::put(prop, {0}, 10), 0);
    EXPECT_EQ(nested, -149);
    EXPECT_EQ(std::string(Errmes), "PROP");
    EXPECT_EQ(tvltest::read(prop, {0}), "10");
    EXPECT_EQ(tvltest::read(q, {0}), "5");
    EXPECT_EQ(Calls, (std::vector<std::string>{"PROP.SET", "Q.SET"}));
}

TEST_F(Properties, GetMethodRunsBeforeTheReadUnlessSuppressed) {
    ASSERT_EQ(cbu_accessor_enable(instance, 1), 0);
    Methods["PROP.GET"] = [this] {
        // The GET method may change the property it serves: the read shows the new value.
        return tvltest::put(prop, {0}, 42);
    };
    EXPECT_EQ(tvltest::read(prop, {0}), "42");
    EXPECT_EQ(Calls, std::vector<std::string>{"PROP.GET"});
    // With No_accessor set the read takes the stored 42 directly, so Calls keeps its single entry.
    // SetUp puts the flag back to 0 for the next test.
    No_accessor = 1;
    EXPECT_EQ(tvltest::read(prop, {0}), "42");
    EXPECT_EQ(Calls.size(), 1u);
}

// Writes refused by the instance's state, with the value left as it was.
struct StateCase {
    const char* name;
    // Called with the instance to enter the state and with 0 to leave it.
    std::function<void(uint64_t)> state;
    int rc;
};
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class InstanceStates : public Properties, public ::testing::WithParamInterface<StateCase> {};

TEST_P(InstanceStates, WriteRefused) {
    const StateCase& c = GetParam();
    c.state(instance);
    EXPECT_EQ(tvltest::put(prop, {0}, 10), c.rc);
    c.state(0);
    EXPECT_EQ(tvltest::read(prop, {0}), "1");
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstanceStates,
    ::testing::Values(
        StateCase{"read_only",
                  [](uint64_t id) {
                      // The undo call passes 0, so the instance is remembered from the first call
                      // in a static.
                      static uint64_t held = 0;
                      if (id != 0) held = id;
                      cbu_set_readonly(held, id != 0 ? 1 : 0);
                  },
                  -147},
        StateCase{"frozen",
                  [](uint64_t id) {
                      static uint64_t held = 0;
                      if (id != 0) held = id;
                      s_cbu* e = cbu_entry(held);
                      if (id != 0) e->flags |= CBU_FROZEN;
                      else e->flags &= static_cast<uint16_t>(~CBU_FROZEN);
                  },
                  -152}),
    tvltest::case_name);

// The snapshot is read by pointing prop at it for a moment and detaching the accessor, which gives
// the stored value itself. Both fields are put back before the live instance is read.
TEST_F(Properties, SnapshotEnabledTakesTheOldStateAndMarksTheChange) {
    ASSERT_EQ(cbu_snap_enable(instance, 1), 0);
    ASSERT_EQ(tvltest::put(prop, {0}, 10), 0);
    uint64_t snap = 0;
    ASSERT_EQ(cbu_snap_get(instance, 1, &snap), 0);
    ASSERT_NE(snap, 0u);
    // The snapshot holds the values before the write, its change bit and "changed" byte set.
    const int used = Class[cls]->used;
    const unsigned char* s = cbu_bu(snap);
    EXPECT_EQ(s[used], 1);
    int bit = 0;
    const uint64_t saved = prop->instance;
    prop->instance = snap;
    EXPECT_NE(getvbit(prop, 1, Indexes{0}.data(), &bit), 0);
    prop->accessor = nullptr;
    EXPECT_EQ(tvltest::read(prop, {0}), "1");
    prop->accessor = ioClassField;
    prop->instance = saved;
    EXPECT_EQ(tvltest::read(prop, {0}), "10");
    // A write into the snapshot itself is refused.
    prop->instance = snap;
    EXPECT_EQ(tvltest::put(prop, {0}, 3), -155);
    prop->instance = saved;
}

// io_chpstc_read serves reads and refuses writes with -26. After cbu_free, prop still carries the
// old instance number, and a read through ioClassField reports error 133 with the property's name
// instead of a value.
TEST_F(Properties, DeadInstanceAndWalkAccessor) {
    prop->accessor = io_chpstc_read;
    EXPECT_EQ(tvltest::read(prop, {0}), "1");
    EXPECT_EQ(tvltest::put(prop, {0}, 2), -26);
    EXPECT_STREQ(Errmes, "Write mode on io_chpstc_read");
    prop->accessor = ioClassField;
    raz_err();
    ASSERT_EQ(cbu_free(instance), 0);
    EXPECT_EQ(tvltest::read(prop, {0}), "error 133");
    EXPECT_STREQ(Errmes, "PROP");
}

// An object class with one Clbfile property TXT served by ioClassField without methods, and one
// instance of it holding "ab".
class TextProperty : public tvltest::Variables {
protected:
    void SetUp() override {
        Variables::SetUp();
        cls = make_class("TXO", 4096, 8, true, 9);
        txt = make_var(cls, "TXT", TYP_CLBFILE, 0, {1}, {0});
        ASSERT_NE(txt, nullptr);
        ASSERT_NO_FATAL_FAILURE(give_instance(cls, &instance));
        ASSERT_EQ(tvltest::put(txt, {0}, std::string("ab")), 0);
        txt->accessor = ioClassField;
        No_accessor = 0;
    }

    // Widens the text byte by byte, which is right for ASCII and for nothing beyond it. Returns
    // the number of units added, or a negative error.
    int append(const std::string& piece) {
        const std::u16string units(piece.begin(), piece.end());
        return append_class_field(txt, Indexes{0}.data(), 1, units.data(), units.size());
    }

    int cls = 0;
    uint64_t instance = 0;
    varan* txt = nullptr;
};

TEST_F(TextProperty, GrowsInTheExtentsOfTheInstance) {
    std::string whole = "ab";
    // 300 pieces of 10 characters after "ab" make 3002, enough to move the text into at least one
    // extent. Each call returns the length of its piece, not of the whole text.
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(append("0123456789"), 10) << Errmes;
        whole += "0123456789";
    }
    EXPECT_EQ(tvltest::read(txt, {0}), whole);
    EXPECT_GE(cbu_max_ext(instance), 1);
    // Named without an index, the field is its one element.
    const std::u16string piece = u"!";
    ASSERT_EQ(append_class_field(txt, nullptr, 0, piece.data(), piece.size()), 1) << Errmes;
    EXPECT_EQ(tvltest::read(txt, {0}), whole + "!");
}

// The snapshot is taken before the first append and keeps its own copy of the text while the
// instance's text grows into extents.
TEST_F(TextProperty, SnapshotKeepsTheTextBeforeTheAppendAndMarksTheChange) {
    ASSERT_EQ(cbu_snap_enable(instance, 1), 0);
    std::string whole = "ab";
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(append("0123456789"), 10) << Errmes;
        whole += "0123456789";
    }
    uint64_t snap = 0;
    ASSERT_EQ(cbu_snap_get(instance, 1, &snap), 0);
    ASSERT_NE(snap, 0u);
    EXPECT_EQ(cbu_bu(snap)[Class[cls]->used], 1);
    const uint64_t saved = txt->instance;
    txt->instance = snap;
    int bit = 0;
    EXPECT_NE(getvbit(txt, 1, Indexes{0}.data(), &bit), 0);
    txt->accessor = nullptr;
    EXPECT_EQ(tvltest::read(txt, {0}), "ab");
    txt->accessor = ioClassField;
    txt->instance = saved;
    EXPECT_EQ(tvltest::read(txt, {0}), whole);
}

// Appends refused as writes are, or because the property has a method: the text stays.
struct AppendRefusal {
    const char* name;
    std::function<void(varan*, uint64_t)> state;
    int rc;
};
void PrintTo(const AppendRefusal& c, std::ostream* os) { *os << c.name; }

class AppendRefused : public TextProperty, public ::testing::WithParamInterface<AppendRefusal> {};

TEST_P(AppendRefused, TextUnchanged) {
    GetParam().state(txt, instance);
    EXPECT_EQ(append("cd"), GetParam().rc);
    s_cbu* e = cbu_entry(instance);
    // Undoes whichever state the case set without knowing which one, so the read that follows
    // meets neither a flag nor a method.
    e->flags &= static_cast<uint16_t>(~(CBU_FROZEN | CBU_SNAP1));
    cbu_set_readonly(instance, 0);
    txt->accessor_flags = 0;
    EXPECT_EQ(tvltest::read(txt, {0}), "ab");
}

INSTANTIATE_TEST_SUITE_P(
    Table, AppendRefused,
    ::testing::Values(
        AppendRefusal{"read_only", [](varan*, uint64_t id) { cbu_set_readonly(id, 1); }, -147},
        AppendRefusal{"frozen", [](varan*, uint64_t id) { cbu_entry(id)->flags |= CBU_FROZEN; },
                      -152},
        AppendRefusal{"snapshot", [](varan*, uint64_t id) { cbu_entry(id)->flags |= CBU_SNAP1; },
                      -155},
        AppendRefusal{"get_method", [](varan* v, uint64_t) { v->accessor_flags = 1; }, -26},
        AppendRefusal{"set_method", [](varan* v, uint64_t) { v->accessor_flags = 2; }, -26}),
    tvltest::case_name);

// A reference R to elements 2 to 4 of M (lowest index 1), served by io_param.
class ByReference : public tvltest::Variables {
protected:
    void SetUp() override {
        Variables::SetUp();
        cls = make_class("C", 4096, 8, true);
        m = make_var(cls, "M", TYP_INTEGER, 0, {5}, {1});
        for (int16_t i = 1; i <= 5; ++i) ASSERT_EQ(tvltest::put(m, {i}, 10 * i), 0);
        param covered{};
        covered.ndim = 1;
        covered.low[0] = 2;
        covered.size[0] = 3;
        // R has bounds of its own, 3 elements from index 1, laid over M from index 2, so element i
        // of R is element i + 1 of M.
        const Indexes own{3}, lows{1};
        ASSERT_EQ(cre_ver(m, cls, "R", "", TYP_INTEGER, 0, own.data(), lows.data(), 1, io_param,
                          nullptr, &covered),
                  0);
        r = cher_var(cls, "R");
        m = cher_var(cls, "M");
    }
    std::string all() {
        std::string out;
        for (int16_t i = 1; i <= 5; ++i) out += tvltest::read(m, {i}) + " ";
        return out;
    }
    int cls = 0;
    varan* m = nullptr;
    varan* r = nullptr;
};

struct ParamCase {
    const char* name;
    std::function<int(varan*)> access;
    int rc;
    std::string target;  // the elements of M afterwards
};
void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.name; }

class ReferenceAccess : public ByReference, public ::testing::WithParamInterface<ParamCase> {};

TEST_P(ReferenceAccess, ReachesTheCoveredElements) {
    const ParamCase& c = GetParam();
    EXPECT_EQ(c.access(r), c.rc) << Errmes;
    EXPECT_EQ(all(), c.target);
}

// Index 3 of R is element 4 of M, so write_last turns 40 into 9. A reset without an index clears
// what R covers, elements 2 to 4, and leaves 10 and 50. A value of the wrong type changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, ReferenceAccess,
    ::testing::Values(
        ParamCase{"write_first", [](varan* r) { return tvltest::put(r, {1}, 7); }, 0,
                  "10 7 30 40 50 "},
        ParamCase{"write_last", [](varan* r) { return tvltest::put(r, {3}, 9); }, 0,
                  "10 20 30 9 50 "},
        ParamCase{"reset_one", [](varan* r) { return raz_var(r, Indexes{2}.data(), 1); }, 0,
                  "10 20 0 40 50 "},
        ParamCase{"reset_all", [](varan* r) { return raz_var(r, nullptr, 0); }, 0,
                  "10 0 0 0 50 "},
        ParamCase{"wrong_type",
                  [](varan* r) { return tvltest::put(r, {1}, std::string("abc")); }, -10,
                  "10 20 30 40 50 "}),
    tvltest::case_name);

TEST_F(ByReference, ReadsThroughAndReportsWithTheReferenceName) {
    EXPECT_EQ(tvltest::read(r, {2}), "30");
    raz_err();
    EXPECT_EQ(tvltest::put(r, {1}, std::string("abc")), -10);
    EXPECT_STREQ(Errmes, "R");
    raz_err();
    // With M erased, R can still be found but has nothing to reach: the read gives error 70 under
    // the name R.
    ASSERT_EQ(eff_var(cher_var(cls, "M")), 0);
    EXPECT_EQ(tvltest::read(cher_var(cls, "R"), {1}), "error 70");
    EXPECT_STREQ(Errmes, "R");
}

// The first record decides: without it the mode is 'z' whatever the second is. With it, a second
// record means 'w' and none means 'r'.
TEST(AccessorModes, FromTheRecordsGiven) {
    tvl::result a{}, b{};
    EXPECT_EQ(get_io_mode(reinterpret_cast<res_u*>(&a), reinterpret_cast<res_u*>(&b)), 'w');
    EXPECT_EQ(get_io_mode(reinterpret_cast<res_u*>(&a), nullptr), 'r');
    EXPECT_EQ(get_io_mode(nullptr, reinterpret_cast<res_u*>(&b)), 'z');
    EXPECT_EQ(get_io_mode(nullptr, nullptr), 'z');
}

}  // namespace
