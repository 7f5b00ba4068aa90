#include "comm/sysvar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comm/classes.h"
#include "comm/connect.h"
#include "comm/hostslot.h"
#include "comm/varaccess.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "support/var_fixture.h"

namespace {

using tvltest::Indexes;
using tvltest::Value;

std::string name_of(int code) {
    char name[3];
    sysvar_name(code, name);
    return name;
}

// The system class made as at start-up, over a fresh buffer table.
class SystemVariables : public tvltest::Variables {
protected:
    void SetUp() override {
        Variables::SetUp();
        int v = 0;
        ASSERT_EQ(ini_var(&v, &s), 0) << Errmes;
        raz_err();
    }
    void TearDown() override {
        Vmenchoix = 0;
        Vstat1 = 0;
        Vindcum = 0;
        std::memset(Cmhusr[2], 0, sizeof Cmhusr[2]);
        std::memset(Cmhpwd[2], 0, sizeof Cmhpwd[2]);
        raz_err();
    }
    varan* var(int code) {
        varan* v = sysvar(code);
        EXPECT_NE(v, nullptr) << code;
        return v;
    }
    int s = 0;
};

TEST_F(SystemVariables, TheClassHoldsTheStartUpVariablesOverBufferOne) {
    EXPECT_EQ(Cl_sys, s);
    EXPECT_EQ(cl_inf(s, 1), 21);
    EXPECT_EQ(cl_inf(s, 2), 130);
    EXPECT_EQ(Class[s]->extensible, 0);
    EXPECT_EQ(Class[s]->link, (uint64_t{1} << 32) | 1);
    for (int code : {11, 26, 25, 20, 21, 118, 28, 41, 47, 88, 91, 94, 95, 96, 13, 36, 113, 112,
                     126, 127, 128})
        EXPECT_NE(sysvar(code), nullptr) << code;
    // A class with a value buffer of its own cannot be the system class.
    EXPECT_EQ(ini_varsys(make_class("B", 64, 4, false)), -26);
    EXPECT_EQ(Cl_sys, s);
}

// One write and what a read gives afterwards (the old value where the write is refused).
struct WriteCase {
    int code;
    int64_t before;
    int64_t written;
    int rc;
    std::string detail;  // the error's detail, "" for success
    int64_t after;
};

class BoundIntegers : public SystemVariables, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(BoundIntegers, WriteThenRead) {
    const WriteCase& c = GetParam();
    varan* v = var(c.code);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(tvltest::put(v, {}, c.before), 0);
    raz_err();
    EXPECT_EQ(tvltest::put(v, {}, c.written), c.rc);
    if (c.rc < 0) {
        EXPECT_EQ(std::string(Errmes), c.detail);
    }
    EXPECT_EQ(tvltest::read(v, {}), std::to_string(c.after));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BoundIntegers,
    ::testing::Values(
        WriteCase{11, 7, 40000, -13, name_of(11) + "=40000", 7},
        WriteCase{11, 7, -32769, -13, name_of(11) + "=-32769", 7},
        WriteCase{11, 0, -32768, 0, "", -32768}, WriteCase{11, 0, 32767, 0, "", 32767},
        WriteCase{26, 0, 40000, 0, "", 40000}, WriteCase{26, 0, -2147483647, 0, "", -2147483647},
        WriteCase{25, 3, 40000, -13, name_of(25) + "=40000", 3},
        WriteCase{47, 0, 123456, 0, "", 123456}, WriteCase{128, 1, 70000, -13, name_of(128) + "=70000", 1}));

// The detail "02 0B =40000" shows the keyword's text once expanded.
TEST_F(SystemVariables, OverflowDetailIsTheCodedNameAndTheValue) {
    ASSERT_EQ(tvltest::put(var(11), {}, 40000), -13);
    EXPECT_EQ(std::memcmp(Errmes, "\x02\x0b=40000", 9), 0);
    EXPECT_EQ(Vmenchoix, 0);
    ASSERT_EQ(tvltest::put(var(26), {}, 40000), 0);
    EXPECT_EQ(Vstat1, 40000);
}

// Index rule and read-only variables.
struct RefusedCase {
    int code;
    Indexes at;
    bool text;  // write a text, else an Integer
    int rc;
};

class Refusals : public SystemVariables, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Refusals, ErrorWithTheName) {
    const RefusedCase& c = GetParam();
    varan* v = var(c.code);
    ASSERT_NE(v, nullptr);
    const std::string before = tvltest::read(v, {});
    const int rc = c.text ? tvltest::put(v, c.at, std::string("x")) : tvltest::put(v, c.at, 1);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(std::string(Errmes).substr(0, 2), name_of(c.code));
    EXPECT_EQ(tvltest::read(v, {}), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(RefusedCase{88, {}, true, -62}, RefusedCase{112, {}, true, -62},
                      RefusedCase{47, {1}, false, -8}, RefusedCase{47, {-1}, false, -8},
                      RefusedCase{11, {0, 0}, false, -8}, RefusedCase{21, {}, false, -10},
                      RefusedCase{118, {}, false, -10}));

TEST_F(SystemVariables, ReadOnlyTextsReadTheirGlobal) {
    std::memset(Vtvldir, 0, sizeof Vtvldir);
    std::strcpy(Vtvldir, "/opt/tovrel");
    EXPECT_EQ(tvltest::read(var(88), {}), "/opt/tovrel");
    EXPECT_EQ(tvltest::read(var(88), {0}), "/opt/tovrel");
    EXPECT_EQ(tvltest::read(var(88), {1}), "error 8");
}

TEST_F(SystemVariables, StartValuesOfTheSeparatorsAndTitle) {
    std::strcpy(Vtitre, "MENU");
    Vmenchoix = 4;
    ASSERT_EQ(raz_varsys(), 0);
    // Bound without an accessor: read and written at their one element.
    EXPECT_EQ(tvltest::read(var(95), {0}), "\n");
    EXPECT_EQ(tvltest::read(var(94), {0}), "");
    EXPECT_EQ(tvltest::read(var(28), {0}), "");
    EXPECT_EQ(tvltest::read(var(11), {}), "0");
    // The write reaches the global itself.
    ASSERT_EQ(tvltest::put(var(28), {0}, std::string("Main menu")), 0);
    EXPECT_STREQ(Vtitre, "Main menu");
}

// Host slot 2's credentials: the password shows only in its scrambled form.
struct CredentialCase {
    int which;  // 0 user, 1 password
    std::string stored;
    std::string read;
};

class Credentials : public SystemVariables, public ::testing::WithParamInterface<CredentialCase> {};

TEST_P(Credentials, ReadGivesTheStoredFormOrNothing) {
    const CredentialCase& c = GetParam();
    setcinf(c.stored.c_str(), c.which);
    EXPECT_EQ(tvltest::read(var(c.which == 0 ? 118 : 21), {}), c.read);
}

INSTANTIATE_TEST_SUITE_P(Table, Credentials,
                         ::testing::Values(CredentialCase{1, "CRYPT:0a1b2c", "CRYPT:0a1b2c"},
                                           CredentialCase{1, "secret", ""},
                                           CredentialCase{1, "crypt:abc", ""},
                                           CredentialCase{0, "alice", "alice"},
                                           CredentialCase{0, "", ""}));

TEST_F(SystemVariables, CredentialWritesAndResetsReachTheSlot) {
    ASSERT_EQ(tvltest::put(var(118), {}, std::string("bob")), 0);
    char out[80] = {};
    getcinf(out, sizeof out, 0);
    EXPECT_STREQ(out, "bob");
    ASSERT_EQ(tvltest::put(var(21), {}, std::string("CRYPT:99")), 0);
    getcinf(out, sizeof out, 1);
    EXPECT_STREQ(out, "CRYPT:99");
    ASSERT_EQ(raz_var(var(21), nullptr, 0), 0);
    getcinf(out, sizeof out, 1);
    EXPECT_STREQ(out, "");
}

TEST_F(SystemVariables, SecurityModeIsReadAndWritesAreIgnored) {
    ASSERT_EQ(setsmd(2), 0);
    EXPECT_EQ(tvltest::read(var(20), {}), "2");
    EXPECT_EQ(tvltest::put(var(20), {}, 9), 0);
    EXPECT_EQ(tvltest::read(var(20), {}), "2");
    setsmd(1);
}

// The current-field stack.
TEST_F(SystemVariables, CurrentFieldFollowsTheTopOfTheStack) {
    varan* zc = var(91);
    Value first, second;
    tvltest::integer(first, 5);
    tvltest::text(second, "abc");
    ASSERT_EQ(accessZoncour(first.get(), 0), 0);
    EXPECT_EQ(zc->type, TYP_INTEGER);
    EXPECT_EQ(zc->length, 0);
    ASSERT_EQ(accessZoncour(second.get(), 0), 0);
    EXPECT_EQ(zc->type, TYP_CHARU);
    EXPECT_EQ(zc->length, 255);
    EXPECT_EQ(tvltest::read(zc, {}), "abc");
    ASSERT_EQ(accessZoncour(nullptr, 0), 0);
    EXPECT_EQ(zc->type, TYP_INTEGER);
    EXPECT_EQ(tvltest::read(zc, {}), "5");
    // A write converts to the field's type and reaches the pushed record.
    ASSERT_EQ(tvltest::put(zc, {}, 8), 0);
    EXPECT_EQ(first.r.int_val, 8);
    EXPECT_EQ(tvltest::read(zc, {1}), "error 8");
    ASSERT_EQ(accessZoncour(nullptr, 0), 0);
    EXPECT_EQ(zc->type, 0u);
    raz_err();
    EXPECT_EQ(accessZoncour(nullptr, 0), -26);
    EXPECT_STREQ(Errmes, "accessZoncour(0)");
    EXPECT_EQ(zc->type, 0u);
    raz_err();
    EXPECT_EQ(tvltest::read(zc, {}), "error 9");
}

TEST_F(SystemVariables, ReadOnlyFieldIgnoresWritesAndLongTextsKeepTheirType) {
    Value pinned;
    tvltest::integer(pinned, 3);
    ASSERT_EQ(accessZoncour(pinned.get(), 1), 0);
    EXPECT_EQ(tvltest::put(var(91), {}, 9), 0);
    EXPECT_EQ(pinned.r.int_val, 3);
    Value long_text;
    tvltest::text(long_text, std::string(300, 'x'));
    ASSERT_EQ(accessZoncour(long_text.get(), 0), 0);
    EXPECT_EQ(var(91)->type, TYP_CLBFILE);
    EXPECT_EQ(var(91)->length, 0);
    ASSERT_EQ(accessZoncour(nullptr, 0), 0);
    ASSERT_EQ(accessZoncour(nullptr, 0), 0);
}

}  // namespace
