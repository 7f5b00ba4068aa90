/*
 * Writes, reads and resets system variables through their accessors and checks the result code,
 * the detail in Errmes and the storage behind the variable. Each system test builds the class with
 * ini_var over the buffer table that Variables::SetUp prepares, then finds a variable by its code;
 * later variables are first bound with st_sys over storage named by the test. Values go in through
 * tvltest::put and come back as text through tvltest::read, where a failed read shows as "error"
 * and its number. Much of the storage is global and survives a test, so the fixtures zero part of
 * it and clear the error state. Fields of record classes take the same path, with an accessor set
 * by hand.
 */
#include "comm/sysvar.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "comm/connect.h"
#include "comm/hostslot.h"
#include "comm/objreg.h"
#include "comm/varaccess.h"
#include "foundation/cbu.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "support/case_name.h"
#include "support/trace_file.h"
#include "support/var_fixture.h"
#include "values/layout.h"

namespace {

using tvltest::Indexes;
using tvltest::Value;

std::string name_of(int code) {
    // Two coded bytes and a terminator: code 11 becomes 02 0B, the form in which error details
    // carry a variable's name.
    char name[3];
    sysvar_name(code, name);
    return name;
}

// The system class made as at start-up, over a fresh buffer table.
class SystemVariables : public tvltest::Variables {
protected:
    void SetUp() override {
        // The buffer table must exist before ini_var, which builds the class over it.
        Variables::SetUp();
        int v = 0;
        ASSERT_EQ(ini_var(&v, &s), 0) << Errmes;
        raz_err();
    }
    void TearDown() override {
        // These globals lie behind variables under test, so a value left here would show up in the
        // next test's reads.
        Vmenchoix = 0;
        Vstat1 = 0;
        Vindcum = 0;
        std::memset(Cmhusr[2], 0, sizeof Cmhusr[2]);
        std::memset(Cmhpwd[2], 0, sizeof Cmhpwd[2]);
        raz_err();
    }
    varan* var(int code) {
        varan* v = sysvar(code);
        // This check does not stop the test, so a caller that dereferences the result needs its
        // own ASSERT_NE.
        EXPECT_NE(v, nullptr) << code;
        return v;
    }
    int s = 0;
};

TEST_F(SystemVariables, TheClassHoldsTheStartUpVariablesOverBufferOne) {
    EXPECT_EQ(Cl_sys, s);
    // 21 is also the number of codes in the list below, so a new start-up variable changes both.
    EXPECT_EQ(cl_inf(s, 1), 21);
    EXPECT_EQ(cl_inf(s, 2), 130);
    EXPECT_EQ(Class[s]->extensible, 0);
    // The link holds 1 in its upper and 1 in its lower 32 bits, 4294967297 in all.
    EXPECT_EQ(Class[s]->link, (uint64_t{1} << 32) | 1);
    for (int code : {11, 26, 25, 20, 21, 118, 28, 41, 47, 88, 91, 94, 95, 96, 13, 36, 113, 112,
                     126, 127, 128})
        EXPECT_NE(sysvar(code), nullptr) << code;
    // A class with a value buffer of its own cannot be the system class.
    EXPECT_EQ(ini_varsys(make_class("B", 64, 4, false)), -26);
    // The refused class must leave the current system class in place.
    EXPECT_EQ(Cl_sys, s);
}

// One write and what a read gives afterwards (the old value where the write is refused).
struct WriteCase {
    int code;
    // Written first, so that a refused write can be seen to keep it.
    int64_t before;
    int64_t written;
    int rc;
    std::string detail;  // the error's detail, "" for success
    int64_t after;
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << "code" << c.code << "_write" << c.written; }

class BoundIntegers : public SystemVariables, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(BoundIntegers, WriteThenRead) {
    const WriteCase& c = GetParam();
    varan* v = var(c.code);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(tvltest::put(v, {}, c.before), 0);
    // Clears what the first write may have left, so that the detail compared below belongs to the
    // second.
    raz_err();
    EXPECT_EQ(tvltest::put(v, {}, c.written), c.rc);
    if (c.rc < 0) {
        EXPECT_EQ(std::string(Errmes), c.detail);
    }
    EXPECT_EQ(tvltest::read(v, {}), std::to_string(c.after));
}

// Codes 11, 25 and 128 are held to 16 bits, 26 and 47 to 32. Silent truncation would turn 40000
// into -25536 in the first group and 4294967303 into 7 in the second; the rows require -13
// instead. For code 26 the refusal itself changes the variable: 5 is stored, the error puts 13 in
// it, and the read gives 13.
INSTANTIATE_TEST_SUITE_P(
    Table, BoundIntegers,
    ::testing::Values(
        WriteCase{11, 7, 40000, -13, name_of(11) + "=40000", 7},
        WriteCase{11, 7, -32769, -13, name_of(11) + "=-32769", 7},
        WriteCase{11, 0, -32768, 0, "", -32768}, WriteCase{11, 0, 32767, 0, "", 32767},
        WriteCase{26, 0, 40000, 0, "", 40000}, WriteCase{26, 0, -2147483647, 0, "", -2147483647},
        WriteCase{25, 3, 40000, -13, name_of(25) + "=40000", 3},
        WriteCase{47, 0, 123456, 0, "", 123456},
        // Past 32 bits: refused, never wrapped to the low bits.
        // (the status variable then holds the error's code)
        WriteCase{26, 5, (int64_t{1} << 32) + 7, -13, name_of(26) + "=4294967303", 13},
        WriteCase{47, 5, 3000000000, -13, name_of(47) + "=3000000000", 5},
        WriteCase{47, 5, -2147483649, -13, name_of(47) + "=-2147483649", 5}, WriteCase{128, 1, 70000, -13, name_of(128) + "=70000", 1},
        // Each side of each width: the largest and smallest value kept, one past them refused.
        WriteCase{11, 7, 32768, -13, name_of(11) + "=32768", 7},
        WriteCase{25, 0, 32767, 0, "", 32767}, WriteCase{25, 0, -32768, 0, "", -32768},
        WriteCase{25, 3, 32768, -13, name_of(25) + "=32768", 3},
        WriteCase{25, 3, -32769, -13, name_of(25) + "=-32769", 3},
        WriteCase{26, 0, 2147483647, 0, "", 2147483647},
        WriteCase{26, 0, -2147483648, 0, "", -2147483648},
        WriteCase{26, 5, 2147483648, -13, name_of(26) + "=2147483648", 13},
        WriteCase{26, 5, -2147483649, -13, name_of(26) + "=-2147483649", 13},
        WriteCase{47, 0, 2147483647, 0, "", 2147483647},
        WriteCase{47, 0, -2147483648, 0, "", -2147483648},
        WriteCase{47, 5, 2147483648, -13, name_of(47) + "=2147483648", 5},
        WriteCase{128, 0, 32767, 0, "", 32767},
        WriteCase{128, 1, 32768, -13, name_of(128) + "=32768", 1}),
    tvltest::case_name);

// The detail "02 0B =40000" shows the keyword's text once expanded.
TEST_F(SystemVariables, OverflowDetailIsTheCodedNameAndTheValue) {
    ASSERT_EQ(tvltest::put(var(11), {}, 40000), -13);
    // Nine bytes are two for the name, six for "=40000" and the terminator, so any extra text
    // after the number would fail as well.
    EXPECT_EQ(std::memcmp(Errmes, "\x02\x0b=40000", 9), 0);
    EXPECT_EQ(Vmenchoix, 0);
    // The same number fits the 32-bit status variable, so the limit belongs to the variable and
    // not to the value.
    ASSERT_EQ(tvltest::put(var(26), {}, 40000), 0);
    EXPECT_EQ(Vstat1, 40000);
}

// Index rule and read-only variables.
struct RefusedCase {
    int code;
    // An empty list means the variable is used without an index.
    Indexes at;
    bool text;  // write a text, else an Integer
    int rc;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << "code" << c.code << "_at" << tvltest::joined(c.at) << (c.text ? "_text" : "_integer"); }

class Refusals : public SystemVariables, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Refusals, ErrorWithTheName) {
    const RefusedCase& c = GetParam();
    varan* v = var(c.code);
    ASSERT_NE(v, nullptr);
    // Taken before the refused write, since the variables start with different contents.
    const std::string before = tvltest::read(v, {});
    const int rc = c.text ? tvltest::put(v, c.at, std::string("x")) : tvltest::put(v, c.at, 1);
    EXPECT_EQ(rc, c.rc);
    // Only the two name bytes are compared, as some errors add more detail after them.
    EXPECT_EQ(std::string(Errmes).substr(0, 2), name_of(c.code));
    EXPECT_EQ(tvltest::read(v, {}), before);
}

// Three rules are covered: -62 for a write to a read-only text, -8 for an index other than none or
// a single 0, and -10 for an Integer written to a text variable.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(RefusedCase{88, {}, true, -62}, RefusedCase{112, {}, true, -62},
                      RefusedCase{47, {1}, false, -8}, RefusedCase{47, {-1}, false, -8},
                      RefusedCase{11, {0, 0}, false, -8}, RefusedCase{21, {}, false, -10},
                      RefusedCase{118, {}, false, -10}),
    tvltest::case_name);

TEST_F(SystemVariables, ReadOnlyTextsReadTheirGlobal) {
    std::memset(Vtvldir, 0, sizeof Vtvldir);
    std::strcpy(Vtvldir, "/opt/tovrel");
    EXPECT_EQ(tvltest::read(var(88), {}), "/opt/tovrel");
    EXPECT_EQ(tvltest::read(var(88), {0}), "/opt/tovrel");
    // A read applies the same index rule as a write: 0 is the one element, and 1 is error 8.
    EXPECT_EQ(tvltest::read(var(88), {1}), "error 8");
}

TEST_F(SystemVariables, StartValuesOfTheSeparatorsAndTitle) {
    // The title and the choice get other values first, so the start values seen below must come
    // from raz_varsys.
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
void PrintTo(const CredentialCase& c, std::ostream* os) { *os << (c.which == 1 ? "password_" : "user_") << c.stored; }

class Credentials : public SystemVariables, public ::testing::WithParamInterface<CredentialCase> {};

TEST_P(Credentials, ReadGivesTheStoredFormOrNothing) {
    const CredentialCase& c = GetParam();
    // Stores the text straight in the slot, bypassing the variable's accessor, so even forms a
    // read would hide can be set up.
    setcinf(c.stored.c_str(), c.which);
    EXPECT_EQ(tvltest::read(var(c.which == 0 ? 118 : 21), {}), c.read);
}

// A password is shown only if it begins with CRYPT: in capitals. "secret" and "crypt:abc" both
// read as empty, so clear text is never displayed, while the user name is returned as it stands.
INSTANTIATE_TEST_SUITE_P(Table, Credentials,
                         ::testing::Values(CredentialCase{1, "CRYPT:0a1b2c", "CRYPT:0a1b2c"},
                                           CredentialCase{1, "secret", ""},
                                           CredentialCase{1, "crypt:abc", ""},
                                           CredentialCase{0, "alice", "alice"},
                                           CredentialCase{0, "", ""}),
    tvltest::case_name);

TEST_F(SystemVariables, CredentialWritesAndResetsReachTheSlot) {
    ASSERT_EQ(tvltest::put(var(118), {}, std::string("bob")), 0);
    char out[80] = {};
    // Read from the slot and not through the variable, so that an accessor keeping a private copy
    // would be caught.
    getcinf(out, sizeof out, 0);
    EXPECT_STREQ(out, "bob");
    ASSERT_EQ(tvltest::put(var(21), {}, std::string("CRYPT:99")), 0);
    getcinf(out, sizeof out, 1);
    EXPECT_STREQ(out, "CRYPT:99");
    // A null index with a count of 0 asks for the whole variable, here the stored password.
    ASSERT_EQ(raz_var(var(21), nullptr, 0), 0);
    getcinf(out, sizeof out, 1);
    EXPECT_STREQ(out, "");
    // A user longer than the slot's 64 bytes is cut before the character that would not fit
    // whole, so that it reads back; a text without a UTF-8 form is refused and the user kept.
    ASSERT_EQ(tvltest::put(var(118), {}, std::u16string(63, u'u') + u"\u00e9"), 0) << Errmes;
    EXPECT_EQ(tvltest::read(var(118), {}), std::string(63, 'u'));
    // A lone surrogate has no UTF-8 form. The error must come before the slot is touched, as the
    // read below still finds the earlier user.
    EXPECT_EQ(tvltest::put(var(118), {}, std::u16string(u"bob\xD800")), -10);
    raz_err();
    EXPECT_EQ(tvltest::read(var(118), {}), std::string(63, 'u'));
}

TEST_F(SystemVariables, SecurityModeIsReadAndWritesAreIgnored) {
    ASSERT_EQ(setsmd(2), 0);
    EXPECT_EQ(tvltest::read(var(20), {}), "2");
    // The write reports success although nothing changes, so a caller cannot learn from the code
    // that it was ignored.
    EXPECT_EQ(tvltest::put(var(20), {}, 9), 0);
    EXPECT_EQ(tvltest::read(var(20), {}), "2");
    // The mode is global and TearDown does not reset it.
    setsmd(1);
}

// The current-field stack.
TEST_F(SystemVariables, CurrentFieldFollowsTheTopOfTheStack) {
    varan* zc = var(91);
    Value first, second;
    tvltest::integer(first, 5);
    tvltest::text(second, "abc");
    // A record pushes a new current field and a null pointer pops one. The variable itself takes
    // on the type and length of whatever is on top.
    ASSERT_EQ(accessZoncour(first.get(), 0), 0);
    EXPECT_EQ(zc->type, TYP_INTEGER);
    EXPECT_EQ(zc->length, 0);
    ASSERT_EQ(accessZoncour(second.get(), 0), 0);
    EXPECT_EQ(zc->type, TYP_CHARU);
    // A short text is given the full declared length of 255, not its own 3 characters.
    EXPECT_EQ(zc->length, 255);
    EXPECT_EQ(tvltest::read(zc, {}), "abc");
    ASSERT_EQ(accessZoncour(nullptr, 0), 0);
    EXPECT_EQ(zc->type, TYP_INTEGER);
    EXPECT_EQ(tvltest::read(zc, {}), "5");
    // A write converts to the field's type and reaches the pushed record.
    ASSERT_EQ(tvltest::put(zc, {}, 8), 0);
    // The stack refers to the caller's record and does not copy it, so the record must live until
    // it is popped.
    EXPECT_EQ(first.r.int_val, 8);
    EXPECT_EQ(tvltest::read(zc, {1}), "error 8");
    ASSERT_EQ(accessZoncour(nullptr, 0), 0);
    EXPECT_EQ(zc->type, 0u);
    raz_err();
    // Popping an empty stack is error 26 with the call as its detail, and the type stays 0.
    EXPECT_EQ(accessZoncour(nullptr, 0), -26);
    EXPECT_STREQ(Errmes, "accessZoncour(0)");
    EXPECT_EQ(zc->type, 0u);
    raz_err();
    // With no field on the stack there is nothing to convert, and the read is error 9.
    EXPECT_EQ(tvltest::read(zc, {}), "error 9");
}

TEST_F(SystemVariables, ReadOnlyFieldIgnoresWritesAndLongTextsKeepTheirType) {
    Value pinned;
    tvltest::integer(pinned, 3);
    // The second argument 1 pins the field: writes still return 0 but do not reach the record.
    ASSERT_EQ(accessZoncour(pinned.get(), 1), 0);
    EXPECT_EQ(tvltest::put(var(91), {}, 9), 0);
    EXPECT_EQ(pinned.r.int_val, 3);
    ASSERT_EQ(accessZoncour(nullptr, 0), 0);
    // Up to 255 characters a text is typed Char(255); from 256 on it keeps its own type.
    const struct {
        size_t characters;
        unsigned type;
        int length;
    } cases[] = {{255, TYP_CHARU, 255}, {256, TYP_CLBFILE, 0}, {300, TYP_CLBFILE, 0}};
    for (const auto& c : cases) {
        Value text;
        // Each of these characters takes two bytes in UTF-8, so 255 of them are 510 bytes. Typing
        // them Char(255) shows that the limit counts characters.
        tvltest::text(text, std::u16string(c.characters, u'\u00e9'));
        ASSERT_EQ(accessZoncour(text.get(), 0), 0);
        EXPECT_EQ(var(91)->type, c.type) << c.characters;
        EXPECT_EQ(var(91)->length, c.length) << c.characters;
        // Popped before the text goes out of scope, since the stack would otherwise keep referring
        // to a dead record.
        ASSERT_EQ(accessZoncour(nullptr, 0), 0);
    }
}

}  // namespace

namespace {

// Accessors of the later system variables, bound here over storage of the test.
char16_t Units[256];

class LaterVariables : public SystemVariables {
protected:
    // Registers the code over the given storage and looks it up again. The address may be null for
    // accessors that work through functions of their own, such as the memory limits.
    varan* bind(int code, void* address, unsigned type, int length, int count, var_accessor a) {
        EXPECT_EQ(st_sys(code, address, type, length, count, a), 0) << Errmes;
        return sysvar(code);
    }
    void TearDown() override {
        // The storage is shared by the tests of this fixture, so an old text could hide a write
        // that did nothing.
        std::memset(Units, 0, sizeof Units);
        std::memset(Hgpprg, 0, sizeof Hgpprg);
        SystemVariables::TearDown();
    }
};

struct Utf16Case {
    std::string written;  // "#n" writes the Integer n
    int rc;
    std::string read;
};
void PrintTo(const Utf16Case& c, std::ostream* os) { *os << "write_" << c.written.substr(0, 16) << "_length" << c.written.size(); }

class Utf16Texts : public LaterVariables, public ::testing::WithParamInterface<Utf16Case> {};

TEST_P(Utf16Texts, StoredBoundedByTheDeclaredLength) {
    const Utf16Case& c = GetParam();
    varan* v = bind(46, Units, TYP_CHARU, 255, 1, io_stuc);
    ASSERT_NE(v, nullptr);
    // For an empty text the first character reads as the terminator, so that case goes to the text
    // branch and not to stoll.
    const int rc = c.written[0] == '#' ? tvltest::put(v, {}, std::stoll(c.written.substr(1)))
                                       : tvltest::put(v, {}, c.written);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(tvltest::read(v, {}), c.read);
    // A text of 255 characters fills the units before this one, and the last must stay free for
    // the terminator.
    EXPECT_EQ(Units[255], 0);
}

// A lone byte E9 is taken as one character and read back as the UTF-8 pair C3 A9. An Integer is
// stored as its digits, and 300 characters are cut to 255 without an error.
INSTANTIATE_TEST_SUITE_P(Table, Utf16Texts,
                         ::testing::Values(Utf16Case{"s\xe9same", 0, "s\xc3\xa9same"},
                                           Utf16Case{"#1234", 0, "1234"},
                                           Utf16Case{"", 0, ""},
                                           Utf16Case{std::string(300, 'p'), 0,
                                                     std::string(255, 'p')}),
    tvltest::case_name);

TEST_F(LaterVariables, ReadOnlyUtf16TextRefusesWritesAndResets) {
    // The size includes the two-byte terminator, so nothing from an earlier text can follow the
    // word.
    std::memcpy(Units, u"origin", sizeof u"origin");
    varan* v = bind(52, Units, TYP_CHARU, 255, 1, io_rdstu);
    EXPECT_EQ(tvltest::put(v, {}, std::string("x")), -62);
    // A reset counts as a write here and gets the same error, leaving the text alone.
    EXPECT_EQ(raz_var(v, nullptr, 0), -62);
    EXPECT_EQ(tvltest::read(v, {}), "origin");
}

// Hook-script names: exactly one index 0 to 2, entries of 255 bytes.
struct HookCase {
    Indexes at;
    std::string written;  // "#n" writes the Integer n
    int rc;
    std::string stored;   // Hgpprg at the index afterwards (index 1 when none is valid)
};
void PrintTo(const HookCase& c, std::ostream* os) { *os << "at" << tvltest::joined(c.at) << "_" << c.written.substr(0, 16) << "_length" << c.written.size(); }

class HookScripts : public LaterVariables, public ::testing::WithParamInterface<HookCase> {};

TEST_P(HookScripts, OneEntryPerIndex) {
    const HookCase& c = GetParam();
    // The declared length of 40 does not bound the text: 300 characters are stored as 254, the
    // size of an entry less its terminator.
    varan* v = bind(90, Hgpprg, TYP_CHAR, 40, 3, io_hgp);
    std::strcpy(Hgpprg[1], "OLD");
    const int rc = c.written[0] == '#' ? tvltest::put(v, c.at, std::stoll(c.written.substr(1)))
                                       : tvltest::put(v, c.at, c.written);
    EXPECT_EQ(rc, c.rc);
    // Valid single indexes are checked at their own entry. The others fall back to entry 1, where
    // OLD must survive; the size test comes first so that an empty list is not indexed.
    const int index = c.at.size() == 1 && c.at[0] >= 0 && c.at[0] <= 2 ? c.at[0] : 1;
    EXPECT_EQ(std::string(Hgpprg[index]), c.stored);
    if (rc == 0) {
        EXPECT_EQ(tvltest::read(v, c.at), c.stored);
    }
}

// Unlike the single-valued variables, this one insists on an index: none at all is -8, just like
// -1, 3 or a second index. An Integer is not converted to a name and gives -10.
INSTANTIATE_TEST_SUITE_P(
    Table, HookScripts,
    ::testing::Values(HookCase{{1}, "BYE", 0, "BYE"}, HookCase{{2}, "OOPS", 0, "OOPS"},
                      HookCase{{0}, std::string(300, 'h'), 0, std::string(254, 'h')},
                      HookCase{{}, "BYE", -8, "OLD"}, HookCase{{3}, "BYE", -8, "OLD"},
                      HookCase{{-1}, "BYE", -8, "OLD"}, HookCase{{1, 0}, "BYE", -8, "OLD"},
                      HookCase{{1}, "#5", -10, "OLD"}),
    tvltest::case_name);

TEST_F(LaterVariables, HookResetClearsAllThreeAndWritesAreTraced) {
    // The process number in the file name keeps simultaneous runs from writing to the same trace.
    const auto file = tvltest::trace_into(std::filesystem::temp_directory_path() /
                                              ("hgp" + std::to_string(getpid()) + ".tra"),
                                          tvl::log::GENERAL);
    varan* v = bind(90, Hgpprg, TYP_CHAR, 40, 3, io_hgp);
    ASSERT_EQ(tvltest::put(v, {2}, std::string("LAST")), 0);
    EXPECT_NE(tvltest::trace_text(file).find("set hangup program 2='LAST'"), std::string::npos);
    // A second entry is filled directly, so that a reset touching only the last written one would
    // fail.
    std::strcpy(Hgpprg[0], "A");
    ASSERT_EQ(raz_var(v, nullptr, 0), 0);
    for (const auto& entry : Hgpprg) EXPECT_EQ(entry[0], 0);
    std::filesystem::remove(file);
}

TEST_F(LaterVariables, FoldersOfScreensAndMenus) {
    // No address is bound, because the accessor keeps the two folders where getrob reads them.
    // Index 1 is thus the last valid one and 2 is refused.
    varan* v = bind(68, nullptr, TYP_CHAR, 254, 2, io_rob);
    ASSERT_EQ(tvltest::put(v, {1}, std::string("MEN2")), 0);
    char out[256] = {};
    getrob(1, out);
    EXPECT_STREQ(out, "MEN2");
    EXPECT_EQ(tvltest::read(v, {1}), "MEN2");
    EXPECT_EQ(tvltest::put(v, {2}, std::string("X")), -8);
    EXPECT_EQ(tvltest::put(v, {0}, 3), -10);
    // Clears the folder set above, which would otherwise outlast the test.
    ASSERT_EQ(raz_var(v, nullptr, 0), 0);
}

// Memory limits, in bytes as the managers report them: an Integer only, never lowered.
TEST_F(LaterVariables, MemoryLimitRisesOnly) {
    varan* v = bind(48, nullptr, TYP_INTEGER, 1, 1, io_maxmem);
    // The limit is read and not assumed, since an earlier test in the same process may have raised
    // it.
    const int64_t bytes = maxmem();
    EXPECT_EQ(tvltest::read(v, {}), std::to_string(bytes));
    // A value read can be written back.
    EXPECT_EQ(tvltest::put(v, {}, bytes), 0);
    // One KiB less is already a lowering, refused with the same -50 as a negative size; a text is
    // a type error, -10.
    EXPECT_EQ(tvltest::put(v, {}, bytes - 1024), -50);
    EXPECT_EQ(tvltest::put(v, {}, std::string("9")), -10);
    EXPECT_EQ(tvltest::put(v, {}, -1), -50);
    EXPECT_EQ(tvltest::read(v, {}), std::to_string(bytes));
    // A byte count is rounded up to whole KiB.
    ASSERT_EQ(tvltest::put(v, {}, bytes + 1), 0);
    EXPECT_EQ(static_cast<int64_t>(maxmem()), bytes + 1024);
}

struct LimitCase {
    const char* name;
    int code;
    int64_t bytes;
    int rc;
};

class MemoryLimitBounds : public LaterVariables,
                          public ::testing::WithParamInterface<LimitCase> {};

// The largest limit the managers' 32 bits hold is accepted; one byte more would wrap and is
// refused, the limit unchanged.
TEST_P(MemoryLimitBounds, LargestIsTakenAndAboveRefused) {
    const LimitCase& c = GetParam();
    varan* v = bind(c.code, nullptr, TYP_INTEGER, 1, 1, c.code == 48 ? io_maxmem : io_maxheap);
    // Both managers report through functions of the same shape, so one test body serves both
    // codes.
    uint32_t (*limit)() = c.code == 48 ? maxmem : obj_maxmem;
    // Kept to show that a refused request leaves the limit where it was.
    const int64_t before = limit();
    EXPECT_EQ(tvltest::put(v, {}, c.bytes), c.rc);
    const int64_t after = c.rc == 0 ? c.bytes : before;
    EXPECT_EQ(static_cast<int64_t>(limit()), after);
    EXPECT_EQ(tvltest::read(v, {}), std::to_string(after));
}

// 4294966272 is 4194303 KiB, the last whole KiB below 2^32. One byte more rounds up to 4294967296,
// which 32 bits would store as 0.
INSTANTIATE_TEST_SUITE_P(
    Table, MemoryLimitBounds,
    ::testing::Values(LimitCase{"maxmem_above_largest", 48, 4294966273, -50},
                      LimitCase{"maxmem_largest", 48, 4294966272, 0},
                      LimitCase{"maxheap_above_largest", 51, 4294966273, -50},
                      LimitCase{"maxheap_largest", 51, 4294966272, 0}),
    tvltest::case_name);

TEST_F(LaterVariables, InstanceMemoryLimitTheSameWay) {
    varan* v = bind(51, nullptr, TYP_INTEGER, 1, 1, io_maxheap);
    const int64_t bytes = obj_maxmem();
    EXPECT_EQ(tvltest::read(v, {}), std::to_string(bytes));
    EXPECT_EQ(tvltest::put(v, {}, bytes - 1024), -50);
    // 8192 bytes are exactly 8 KiB, so no rounding enters and the limit grows by just that amount.
    ASSERT_EQ(tvltest::put(v, {}, bytes + 8192), 0);
    EXPECT_EQ(static_cast<int64_t>(obj_maxmem()), bytes + 8192);
}

// Read-only integers read through the function given; writes and resets are error 62.
TEST_F(LaterVariables, ReadThroughTheGivenFunctionOnly) {
    // Static because the variable keeps this address after the test body has returned.
    static int32_t stored = 0;
    stored = 77;
    varan* v = bind(60, &stored, TYP_INTEGER, 1, 1, [](varan* var, int16_t* ind, int n,
                                                        res_u* value, res_u* mode) {
        // The accessor signature has no place for the reading function, so the lambda passes
        // io_long as the extra argument.
        return io_rd_short_or_long(var, ind, n, value, mode, io_long);
    });
    EXPECT_EQ(tvltest::read(v, {}), "77");
    raz_err();
    EXPECT_EQ(tvltest::put(v, {}, 5), -62);
    EXPECT_EQ(std::string(Errmes), name_of(60));
    EXPECT_EQ(raz_var(v, nullptr, 0), -62);
    EXPECT_EQ(stored, 77);
}

// Fields of record classes.
class RecordFields : public tvltest::Variables {
protected:
    void TearDown() override { raz_err(); }
    // The stored bytes of one element.
    std::vector<unsigned char> bytes(varan* v, int16_t index) {
        // Goes to the raw storage, past the accessor, so that the exact bytes of a reset can be
        // compared and not just the value they read as.
        unsigned char* at = recup_var(v, &index, 1, 'r');
        EXPECT_NE(at, nullptr);
        const int size = nboct(v->type, v->length, nullptr, 0);
        // A missing element yields an empty vector, which fails the caller's comparison without
        // reading through a null pointer.
        return at == nullptr ? std::vector<unsigned char>{}
                             : std::vector<unsigned char>(at, at + size);
    }
};

TEST_F(RecordFields, PackedDecimalResetsToPackedZero) {
    const int cls = make_class("REC", 4096, 8, true);
    varan* v = make_var(cls, "AMOUNT", TYP_IBMDCB, 48, {3});
    ASSERT_NE(v, nullptr);
    // The accessor is set by hand here; from then on puts, reads and resets of the field go
    // through it.
    v->accessor = io_ibm;
    ASSERT_EQ(tvltest::put(v, {0}, 12), 0) << Errmes;
    ASSERT_EQ(tvltest::put(v, {1}, -345), 0) << Errmes;
    EXPECT_EQ(tvltest::read(v, {0}), "12");
    EXPECT_EQ(tvltest::read(v, {1}), "-345");
    const int size = nboct(v->type, v->length, nullptr, 0);
    std::vector<unsigned char> zero(static_cast<size_t>(size), 0);
    // Packed decimal keeps its sign in the last half byte, where C means positive. Zero is
    // therefore 00 ... 0C, and a reset that merely cleared the bytes would leave no sign.
    zero.back() = 0x0C;
    // One element.
    ASSERT_EQ(raz_var(v, Indexes{1}.data(), 1), 0);
    EXPECT_EQ(bytes(v, 1), zero);
    EXPECT_EQ(tvltest::read(v, {1}), "0");
    // Element 0 must keep its 12, which shows that an indexed reset stays within its element.
    EXPECT_EQ(tvltest::read(v, {0}), "12");
    // The whole variable: every element.
    ASSERT_EQ(raz_var(v, nullptr, 0), 0);
    for (int16_t i = 0; i < 3; ++i) EXPECT_EQ(bytes(v, i), zero) << i;
    // A missing element names the field.
    raz_err();
    // Three elements are numbered 0 to 2, so 3 is the first one missing.
    EXPECT_EQ(tvltest::put(v, {3}, 1), -6);
    EXPECT_EQ(std::string(Errmes), "AMOUNT");
}

TEST_F(RecordFields, PackedDecimalWholeResetOverTwoDimensionsIsRefused) {
    const int cls = make_class("REC", 4096, 8, true);
    varan* v = make_var(cls, "GRID", TYP_IBMDCB, 48, {2, 2});
    ASSERT_NE(v, nullptr);
    v->accessor = io_ibm;
    // A reset without an index is supported for one dimension only. For two it is error 26, and
    // the detail names the accessor, not the field.
    EXPECT_EQ(raz_var(v, nullptr, 0), -26);
    EXPECT_EQ(std::string(Errmes), "io_ibm");
}

TEST_F(RecordFields, UpdateTickIgnoresWritesAndResetsToZero) {
    const int cls = make_class("REC", 4096, 8, true);
    varan* v = make_var(cls, "TICK", TYP_INTEGER, 0);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(tvltest::put(v, {}, 41), 0);
    // Installed after the first put, because this accessor drops writes and 41 could not be stored
    // through it.
    v->accessor = io_updtick_f;
    EXPECT_EQ(tvltest::read(v, {}), "41");
    EXPECT_EQ(tvltest::put(v, {}, 7), 0);
    EXPECT_EQ(tvltest::read(v, {}), "41");
    // The reset is the one change this accessor lets through.
    ASSERT_EQ(raz_var(v, nullptr, 0), 0);
    EXPECT_EQ(tvltest::read(v, {}), "0");
}

TEST_F(LaterVariables, HighestFileHandleGoesThroughItsSetter) {
    varan* v = bind(27, &M_file, TYP_INTEGER, 4, 1, io_tvlmso);
    ASSERT_EQ(tvltest::put(v, {}, 9), 0);
    EXPECT_EQ(M_file, 9);
    EXPECT_EQ(tvltest::read(v, {}), "9");
    // The setter's own refusal is passed on as a negative code, and the previous handle number
    // stays.
    EXPECT_LT(tvltest::put(v, {}, 17), 0);
    EXPECT_EQ(M_file, 9);
    // The low 32 bits of a larger value would be 9 again: refused with the name.
    raz_err();
    // The range check has to come before the value is narrowed to 32 bits, or this write would
    // look like a valid 9.
    EXPECT_EQ(tvltest::put(v, {}, (int64_t{1} << 32) + 9), -13);
    EXPECT_EQ(std::string(Errmes), name_of(27) + "=4294967305");
    EXPECT_EQ(M_file, 9);
}

}  // namespace

namespace {

// The lower layers read the extent size and the root object type where their owners keep them.
TEST(SettingsOfLowerLayers, AreReadWhereTheirOwnersKeepThem) {
    // The setter returns the pointer it replaces, so passing null is a way to read it. The old
    // pointer must go straight back, or the lower layer would be left without a source.
    const int* extent = set_extent_size_source(nullptr);
    EXPECT_EQ(extent, &Vcbuextsiz);
    set_extent_size_source(extent);
    // Same exchange as above: read by replacing, then restore before anything looks up a type.
    const uint32_t* root = set_root_object_type(nullptr);
    EXPECT_EQ(root, &Tobject);
    set_root_object_type(root);
    Tobject = 160;
    // Only Tobject changes between the two calls, and the answer goes from 1 to 0. The lookup
    // therefore follows the pointer each time and does not keep a value from start-up.
    EXPECT_EQ(find_inherit(160, 96), 1);
    Tobject = 0;
    EXPECT_EQ(find_inherit(160, 96), 0);
}

}  // namespace
