// The system variables that describe open tables, read and written through their accessors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tables/tabsysvar.h"
#include "tblfixture.h"
#include "values/result.h"

namespace {

using tvltest::Value;

// Ties the table variables to their table: keyed stores this number in table_class and variable
// puts it in class_index, so both must use the same one.
constexpr int TABLE_CLASS = 77;

class TableVariables : public tbltest::Client {
protected:
    // A variable of the table's class (or of the system variables' class).
    varan variable(const char* name, int cls = TABLE_CLASS, int dim = 1) {
        varan v{};
        std::snprintf(v.name, sizeof v.name, "%s", name);
        v.class_index = static_cast<uint16_t>(cls);
        v.dim = static_cast<uint16_t>(dim);
        return v;
    }
    // Three integer columns of four bytes, with as many keys and key parts as asked. The tests
    // rely on these figures: nbzon is 3 and column index 2 is C.
    s_cdf* keyed(int slot, int keys, int parts = 1) {
        s_cdf* d = table(slot, 2, {{"A", TYP_INTEGER, 4}, {"B", TYP_INTEGER, 4}, {"C", TYP_INTEGER, 4}});
        d->table_class = TABLE_CLASS;
        for (int k = 0; k < keys; ++k) key(d, 1, k + 1, parts);
        return d;
    }
    // An empty index list goes in as a null pointer with count 0. The fifth argument is a second
    // value here and null in read.
    int write(var_accessor io, varan& v, int64_t n, std::vector<int16_t> ind = {}) {
        Value value;
        Value second;
        tvltest::integer(value, n);
        return io(&v, ind.empty() ? nullptr : ind.data(), static_cast<int>(ind.size()), value.get(),
                  second.get());
    }
    int read(var_accessor io, varan& v, Value& value, std::vector<int16_t> ind = {}) {
        return io(&v, ind.empty() ? nullptr : ind.data(), static_cast<int>(ind.size()), value.get(),
                  nullptr);
    }
};

TEST_F(TableVariables, NamesOfFreeSlotsAreEmptyWithoutAnError) {
    table(3, 2, {{"A", TYP_INTEGER, 4}}, 5, "ABC");
    varan v = variable("filename", Cl_sys, MAXFILE);
    for (int16_t slot : {0, 1, 3}) {
        Value value;
        ASSERT_EQ(read(io_fname, v, value, {slot}), 0);
        EXPECT_EQ(value.r.toString(), slot == 3 ? "@DEMO.FIL/ABC" : "");
        EXPECT_EQ(Errtvl, 0);
    }
    Value abbrev;
    ASSERT_EQ(read(io_fabv, v, abbrev, {3}), 0);
    EXPECT_EQ(abbrev.r.toString(), "ABC");
    // The record of slot 3 is one four-byte integer, hence 4. Slot 4 holds no table and gives 0,
    // again without setting Errtvl.
    Value size;
    varan tairec = variable("tairec", Cl_sys, MAXFILE);
    ASSERT_EQ(read(io_trec, tairec, size, {3}), 0);
    EXPECT_EQ(size.r.int_val, 4);
    ASSERT_EQ(read(io_trec, tairec, size, {4}), 0);
    EXPECT_EQ(size.r.int_val, 0);
    EXPECT_EQ(Errtvl, 0);
}

TEST_F(TableVariables, CurrentKeyIsCheckedThenSetOnTheTableAndItsLinks) {
    s_cdf* d = keyed(1, 1);
    s_cdf* link = table(2, 2, {}, 5, "L");
    // Slot 2 is entered as a dependent of the table in slot 1, so a change of the current key has
    // to reach it too.
    d->dependents[0] = 2;
    d->current_key = 0;
    varan v = variable("currind");
    EXPECT_EQ(write(io_curin, v, 2), -50);
    EXPECT_EQ(errmes(), "src/filouv:573.io_curin");
    EXPECT_EQ(d->current_key, 0);
    raz_err();
    EXPECT_EQ(write(io_curin, v, 1), 0);
    EXPECT_EQ(d->current_key, 1);
    EXPECT_EQ(link->current_key, 1);
    Value value;
    ASSERT_EQ(read(io_curin, v, value), 0);
    EXPECT_EQ(value.r.int_val, 1);
    // With no value at all the accessor sets the key back to 0, on the table and on its link
    // alike.
    EXPECT_EQ(io_curin(&v, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(d->current_key, 0);
    EXPECT_EQ(link->current_key, 0);
}

TEST_F(TableVariables, CurrentLengthStaysWithinTheCurrentKeysParts) {
    s_cdf* d = keyed(1, 1, 2);
    d->current_key = 1;
    varan v = variable("currlen");
    // The current key has two parts: 3 is refused, while 2, the upper bound itself, is taken.
    EXPECT_EQ(write(io_curln, v, 3), -50);
    EXPECT_EQ(errmes(), "src/filouv:660.io_curln");
    raz_err();
    EXPECT_EQ(write(io_curln, v, 2), 0);
    EXPECT_EQ(d->current_length, 2);
    // Without a current key every value is refused.
    d->current_key = 0;
    EXPECT_EQ(write(io_curln, v, 0), -50);
}

TEST_F(TableVariables, ReadOnlyVariablesAndIndexes) {
    keyed(1, 2);
    varan nbind = variable("nbind");
    EXPECT_EQ(write(io_nbind, nbind, 1), -62);
    EXPECT_EQ(errmes(), "nbind");
    raz_err();
    Value count;
    ASSERT_EQ(read(io_nbind, nbind, count), 0);
    EXPECT_EQ(count.r.int_val, 2);
    Value two;
    EXPECT_EQ(read(io_nbind, nbind, two, {0, 0}), -8);
    EXPECT_EQ(errmes(), "nbind");
    raz_err();
    // Indexes count from 0, so index 1 gives the second key, K2. A negative index is refused with
    // -8, like a wrong number of indexes.
    varan keyname = variable("keyname", TABLE_CLASS, 2);
    Value name;
    ASSERT_EQ(read(io_knm, keyname, name, {1}), 0);
    EXPECT_EQ(name.r.toString(), "K2");
    Value negative;
    EXPECT_EQ(read(io_knm, keyname, negative, {-1}), -8);
    raz_err();
    varan fields = variable("tvlfname", TABLE_CLASS, 3);
    Value field;
    ASSERT_EQ(read(io_fnm, fields, field, {2}), 0);
    EXPECT_EQ(field.r.toString(), "C");
    Value nbzon;
    varan zones = variable("nbzon");
    ASSERT_EQ(read(io_nbv, zones, nbzon), 0);
    EXPECT_EQ(nbzon.r.int_val, 3);
}

TEST_F(TableVariables, LoweringTheSlotLimitStopsAtAHeldTable) {
    // A value that is too high is not refused but cut: 2000 becomes 1023.
    varan v = variable("tvlmto", Cl_sys);
    EXPECT_EQ(write(io_mise, v, 2000), 0);
    EXPECT_EQ(M_isam, 1023);
    table(12, 2, {{"A", TYP_INTEGER, 4}});
    // A released table above it is freed on the way down.
    table(14, 2, {{"A", TYP_INTEGER, 4}}, 6, "R");
    Abvfil[14].level = -1;
    M_isam = 20;
    // Lowering from 20 to 10 passes slot 14, whose level of -1 marks it released, and stops at
    // slot 12, which is still held. The limit keeps its 20 although 14 has been freed, as the
    // failing cl_ok(14) shows. Once 12 is closed, the limit can go down to 12.
    EXPECT_EQ(write(io_mise, v, 10), -29);
    EXPECT_EQ(errmes(), "src/filouv:1378.io_mise");
    EXPECT_EQ(M_isam, 20);
    EXPECT_LT(cl_ok(14), 0);
    raz_err();
    EXPECT_EQ(cl_ok(12), 0);
    EXPECT_EQ(write(io_mise, v, 12), 0);
    EXPECT_EQ(M_isam, 12);
    Value value;
    EXPECT_EQ(read(io_mise, v, value, {1}), -8);
}

}  // namespace
