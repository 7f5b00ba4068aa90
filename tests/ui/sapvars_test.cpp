// The data-entry system variables over their engine globals, the special keys and the work
// strings that the data-entry start-up sets.
#include "ui/sapvars.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comm/sysvar.h"
#include "eval/infofn.h"
#include "interp/debugvars.h"
#include "interp/uiservices.h"
#include "support/catalogue_file.h"
#include "support/var_fixture.h"
#include "ui/calculator.h"
#include "ui/inpfmt.h"
#include "ui/mkgrid.h"
#include "values/varstr.h"

namespace {

// Builds the runtime, a fresh variable table, the base variables and then the data-entry variables
// for each test. A failed ASSERT in SetUp stops the test before its body runs.
class SapVariables : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::start_compiler_runtime(4096), 0);
        ASSERT_EQ(tvltest::fresh_cbu_table(1 << 16), 0);
        int v = 0, s = 0;
        ASSERT_EQ(ini_var(&v, &s), 0) << Errmes;
        ASSERT_EQ(ini_sap(), 0) << Errmes;
        // Drops any error state the start-up left, so an error seen in a test comes from that
        // test.
        raz_err();
    }
    void TearDown() override { raz_err(); }
    varan* var(int code) {
        varan* v = sysvar(code);
        EXPECT_NE(v, nullptr) << code;
        return v;
    }
};

TEST_F(SapVariables, ShortVariablesWriteTheirGlobals) {
    struct row {
        const char* name;
        int code;
        int16_t* global;
    } rows[] = {{"tvlmxl", 66, &Vtvlmxl},    {"mkstat", 64, &Vmkstat},
                {"nolign", 57, &Vnolign},    {"nolign1", 80, &Vnolign1},
                {"wsnolign", 92, &Vwsnolign}, {"tvllig", 15, &Tbnlpa}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The globals belong to the process, not to the fixture, so the value found is kept and
        // put back after the row.
        const int16_t before = *r.global;
        // A negative number that fits 16 bits shows that the sign survives both the write and the
        // read back as text.
        ASSERT_EQ(tvltest::put(var(r.code), {}, -1234), 0) << Errmes;
        EXPECT_EQ(*r.global, -1234);
        EXPECT_EQ(tvltest::read(var(r.code), {}), "-1234");
        // A reset makes it 0; only the 16 bits of the variable are written.
        ASSERT_EQ(raz_var(var(r.code), nullptr, 0), 0);
        EXPECT_EQ(*r.global, 0);
        *r.global = before;
    }
}

TEST_F(SapVariables, ReadOnlyVariablesRefuseWrites) {
    // The globals are set directly because the variables refuse writes. The last slot gets a
    // different, negative value, so a read that ignored its index would give 7 instead of -3.
    Vtvlgtb = 2;
    ctxinfo[0] = 7;
    ctxinfo[CTXINFO_COUNT - 1] = -3;
    EXPECT_EQ(tvltest::read(var(83), {}), "2");
    EXPECT_EQ(tvltest::read(var(29), {}), "7");
    EXPECT_EQ(tvltest::read(var(29), {CTXINFO_COUNT - 1}), "-3");
    struct row {
        const char* name;
        int code;
        tvltest::Indexes at;
    } rows[] = {{"tvlgtb", 83, {}}, {"ctxinfo", 29, {}}, {"ctxinfo_last", 29, {CTXINFO_COUNT - 1}}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Without this, the error of the row before could still be pending when the next refusal
        // is checked.
        raz_err();
        EXPECT_EQ(tvltest::put(var(r.code), r.at, 5), -62);
    }
    // A refused write must also leave the value alone: none of the three may have become 5.
    EXPECT_EQ(Vtvlgtb, 2);
    EXPECT_EQ(ctxinfo[0], 7);
    EXPECT_EQ(ctxinfo[CTXINFO_COUNT - 1], -3);
    raz_err();
    // CTXINFO_COUNT is one past the last valid index, so the read yields an error text in place of
    // a value.
    EXPECT_EQ(tvltest::read(var(29), {CTXINFO_COUNT}), "error 8");
    Vtvlgtb = 0;
    ctxinfo[0] = ctxinfo[CTXINFO_COUNT - 1] = 0;
}

TEST_F(SapVariables, NameVariablesAreTheirStorage) {
    struct row {
        const char* name;
        int code;
        char* storage;
        size_t length;
    } rows[] = {{"zoncou", 63, Vzoncou, ZONCOU_LENGTH},
                {"zonsor", 67, Vzonsor, NAME_VAR_LENGTH},
                {"zonsui", 65, Vzonsui, ZONSUI_LENGTH},
                {"currbox", 84, Vcurrbox, NAME_VAR_LENGTH}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(tvltest::put(var(r.code), {}, "ZONE1"), 0) << Errmes;
        EXPECT_STREQ(r.storage, "ZONE1");
        // A longer text keeps the variable's length and its terminator.
        ASSERT_EQ(tvltest::put(var(r.code), {}, std::string(300, 'z')), 0) << Errmes;
        EXPECT_EQ(std::strlen(r.storage), r.length);
        // This is the opposite direction: the text is put straight into the storage and must show
        // through the variable, which proves that no second copy is kept.
        std::strcpy(r.storage, "NEXT");
        EXPECT_EQ(tvltest::read(var(r.code), {}), "NEXT");
        r.storage[0] = 0;
    }
}

TEST_F(SapVariables, StartValuesAndTheInputFormats) {
    EXPECT_EQ(tvltest::read(var(66), {}), "9999");
    EXPECT_EQ(tvltest::read(var(15), {}), "32");
    // The input formats' variables come with it.
    EXPECT_EQ(var(116)->type, TYP_SHORTINT);
    EXPECT_EQ(tvltest::read(var(62), {1}), "5#");
    // Both work strings must exist before their capacities are read below, hence ASSERT here.
    ASSERT_NE(Sapvs1, nullptr);
    ASSERT_NE(Sapvs2, nullptr);
    EXPECT_NE(Sapvs1, Sapvs2);
    EXPECT_GE(Sapvs1->capacity, 4096);
    EXPECT_GE(Sapvs2->capacity, 4096);
    // The value layer reaches a grid's table variable through its hook.
    EXPECT_EQ(Io_vbp, &clientGridGetSetBottomPageVariable);
}

TEST_F(SapVariables, SpecialKeys) {
    for (int code = 0; code < SAI_SLOTS; ++code) {
        if (code == ACK_DBGR || code == ACK_CALC) continue;
        EXPECT_EQ(Sai_fn[code], nullptr) << code;
    }
    // ASSERT, since this slot is called through its pointer further down.
    ASSERT_EQ(Sai_fn[ACK_DBGR], &debugger);
    ASSERT_EQ(Sai_fn[ACK_CALC], &calculette);
    // With the debugger mode off the key does nothing.
    Vdbgmode[0] = 0;
    // 5 is only a marker: if the key had acted on this global, the value would differ after the
    // call.
    Vmkstat = 5;
    EXPECT_EQ(Sai_fn[ACK_DBGR](nullptr, ACK_DBGR), 0);
    EXPECT_EQ(Vmkstat, 5);
    Vmkstat = 0;
}

}  // namespace
