/*
 * Starts the system variable class and checks its variables through the calls the engine uses:
 * each is found by numeric code, written with put and read back as text. The fixture opens a trace
 * file, then runs ini_var and initTovrelSysVar before each test. Refused writes are judged by
 * their return code, by Errmes and by what the variable reads afterwards. Several variables are
 * views of process globals such as Modang, Hgpprg and Snpfilter, so some tests compare those
 * directly.
 */
#include "interp/sysvar_start.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "comm/classes.h"
#include "comm/instvar.h"
#include "comm/sysvar.h"
#include "eval/angle.h"
#include "foundation/designation.h"
#include "foundation/log.h"
#include "interp/treatment.h"
#include "support/trace_file.h"
#include "support/var_fixture.h"
#include "tables/tabsysvar.h"
#include "values/layout.h"
#include "support/case_name.h"

namespace {

using tvltest::Indexes;

// The buffer holds a two-character name and its terminator, which is why callers compare it with
// the first two characters of Errmes.
std::string name_of(int code) {
    char name[3];
    sysvar_name(code, name);
    return name;
}

// The system class as the engine has it once started.
class StartedVariables : public tvltest::Variables {
protected:
    // The trace must be open before initTovrelSysVar runs, because one test looks for that call's
    // record in it. The process id in the file name keeps test processes running at once from
    // sharing a trace. Errors left by the start are cleared last, so each test begins with none
    // pending.
    void SetUp() override {
        Variables::SetUp();
        trace = tvltest::trace_into(std::filesystem::temp_directory_path() /
                                        ("sysvar" + std::to_string(getpid()) + ".tra"),
                                    tvl::log::SECURITY);
        int v = 0;
        ASSERT_EQ(ini_var(&v, &s), 0) << Errmes;
        ASSERT_EQ(initTovrelSysVar(), 0) << Errmes;
        raz_err();
    }
    void TearDown() override {
        std::filesystem::remove(trace);
        raz_err();
    }
    // An unknown code is reported without stopping the test, since a fatal assertion cannot be
    // used in a function that returns a value. Callers that need the pointer assert it again.
    varan* var(int code) {
        varan* v = sysvar(code);
        EXPECT_NE(v, nullptr) << code;
        return v;
    }
    // The class identifier that ini_var gives back, used to query the class with cl_inf.
    int s = 0;
    std::filesystem::path trace;
};

TEST_F(StartedVariables, TheClassHoldsAllSixtyTwo) {
    EXPECT_EQ(cl_inf(s, 1), 62);
    EXPECT_EQ(cl_inf(s, 2), 130);
    EXPECT_NE(tvltest::trace_text(trace).find("initTovrelSysVar"), std::string::npos);
    // Codes are not consecutive, so 41 of them are looked up one by one; 130 is the highest, the
    // same number cl_inf gives above.
    for (int code : {50, 53, 114, 115, 117, 71, 56, 55, 31, 39, 35, 69, 70, 111, 18, 27, 48, 17, 51,
                     72, 73, 68, 101, 100, 54, 119, 46, 77, 79, 58, 45, 52, 102, 103, 104, 37, 60,
                     59, 19, 130, 90})
        EXPECT_NE(sysvar(code), nullptr) << code;
}

// A write and the global or the read it shows.
struct StartedCase {
    const char* name;
    int code;
    // Empty for a variable without elements, otherwise a zero-based index.
    Indexes at;
    std::string written;  // "#n" writes the Integer n
    int rc;
    // A read that fails appears as "error n", so an index out of range gives "error 8" here as
    // well as -8 in rc.
    std::string read;     // the element read afterwards; "=" the one read before
};
void PrintTo(const StartedCase& c, std::ostream* os) { *os << c.name; }

class Started : public StartedVariables, public ::testing::WithParamInterface<StartedCase> {};

TEST_P(Started, WriteThenRead) {
    const StartedCase& c = GetParam();
    varan* v = var(c.code);
    ASSERT_NE(v, nullptr);
    // Read before the write, because a read-only variable's value may depend on the installation
    // and cannot be written in the table.
    const std::string before = tvltest::read(v, c.at);
    // "#4096" goes in as the Integer 4096, while "2" without the mark goes in as text, which the
    // angle unit refuses with -10.
    const int rc = c.written[0] == '#' ? tvltest::put(v, c.at, std::stoll(c.written.substr(1)))
                                       : tvltest::put(v, c.at, c.written);
    EXPECT_EQ(rc, c.rc) << Errmes;
    // A refused write must name its variable at the start of the message.
    if (rc < 0) {
        EXPECT_EQ(std::string(Errmes).substr(0, 2), name_of(c.code));
    }
    EXPECT_EQ(tvltest::read(v, c.at), c.read == "=" ? before : c.read);
}

// Refusals come in three kinds: -10 for a value of the wrong type, -8 for an index past the end
// and -62 for a read-only variable. A text that is too long is no refusal: 300 characters written
// to a snapshot filter return 0 and leave 253.
INSTANTIATE_TEST_SUITE_P(
    Table, Started,
    ::testing::Values(
        StartedCase{"extsize", 35, {}, "#4096", 0, "4096"},
        StartedCase{"tvlmpr", 70, {}, "#30", 0, "30"},
        StartedCase{"tvlmbm", 69, {}, "#8192", 0, "8192"},
        StartedCase{"tvlmda_text", 19, {}, "2", -10, "="},
        StartedCase{"tvlmother_index", 111, {8}, "X", -8, "error 8"},
        StartedCase{"nomap_read_only", 18, {0}, "APP", -62, "="},
        StartedCase{"secured_read_only", 60, {}, "#0", -62, "="},
        StartedCase{"tvlsax", 119, {3}, "validate", 0, "validate"},
        StartedCase{"tvlsax_index", 119, {11}, "x", -8, "error 8"},
        StartedCase{"snapshotfilter_cut", 100, {0}, std::string(300, 'f'), 0, std::string(253, 'f')},
        StartedCase{"accessorfilter", 101, {14}, "owner", 0, "owner"},
        StartedCase{"accessorfilter_index", 101, {15}, "owner", -8, "error 8"},
        StartedCase{"tvlovs", 102, {}, "http://host/x", 0, "http://host/x"},
        StartedCase{"tvlovs_number", 102, {}, "#5", -10, "="},
        StartedCase{"tvlctx_read_only", 79, {}, "x", -62, "="},
        StartedCase{"tvlsqlfast", 130, {}, "#0", 0, "0"},
        StartedCase{"tvlses", 31, {}, "#7", 0, "7"},
        StartedCase{"actihgup", 90, {1}, "BYE", 0, "BYE"},
        // The last element of each text array and the first index past it.
        StartedCase{"tvlsax_last", 119, {10}, "opt", 0, "opt"},
        StartedCase{"snapshotfilter_last", 100, {14}, "child", 0, "child"},
        StartedCase{"snapshotfilter_index", 100, {15}, "child", -8, "error 8"},
        StartedCase{"tvlsti_last", 54, {15}, "x", 0, "x"},
        StartedCase{"tvlsti_index", 54, {16}, "x", -8, "error 8"},
        StartedCase{"tvlrob_last", 68, {1}, "MEN", 0, "MEN"},
        StartedCase{"tvlrob_index", 68, {2}, "X", -8, "error 8"},
        StartedCase{"actihgup_last", 90, {2}, "END", 0, "END"},
        StartedCase{"actihgup_index", 90, {3}, "END", -8, "error 8"}),
    tvltest::case_name);

TEST_F(StartedVariables, GlobalsTakeTheWrittenValues) {
    ASSERT_EQ(tvltest::put(var(35), {}, 512), 0);
    EXPECT_EQ(Vcbuextsiz, 512);
    ASSERT_EQ(tvltest::put(var(70), {}, 12), 0);
    EXPECT_EQ(Prgmax, 12);
    ASSERT_EQ(tvltest::put(var(19), {}, 2), 0);
    // The unit is set to 2 first, so that the 0 found after the refused write shows a reset and
    // not an untouched start value.
    EXPECT_EQ(Modang, 2);
    // An unknown angle unit is refused and the unit falls back to degrees.
    EXPECT_EQ(tvltest::put(var(19), {}, 3), -50);
    EXPECT_EQ(Modang, 0);
    EXPECT_EQ(tvltest::read(var(19), {}), "0");
    ASSERT_EQ(tvltest::put(var(119), {10}, std::string("opt")), 0);
    EXPECT_EQ(tvltest::read(var(119), {10}), "opt");
    ASSERT_EQ(tvltest::put(var(90), {2}, std::string("OOPS")), 0);
    EXPECT_STREQ(Hgpprg[2], "OOPS");
    ASSERT_EQ(tvltest::put(var(100), {1}, std::string("child")), 0);
    EXPECT_STREQ(Snpfilter[1], "child");
    // With no index given, the reset must also empty element 1, written just above.
    ASSERT_EQ(raz_var(var(100), nullptr, 0), 0);
    EXPECT_EQ(Snpfilter[1][0], 0);
}

// A text holding a high surrogate without its pair has no UTF-8 form: every text variable refuses
// it with error 10 and keeps what it held.
TEST_F(StartedVariables, TextWithoutUtf8FormIsRefused) {
    struct Case {
        const char* name;
        int code;
        Indexes at;
    };
    for (const Case& c : {Case{"tvlsax", 119, {3}}, Case{"snapshotfilter", 100, {0}},
                          Case{"accessorfilter", 101, {2}}, Case{"tvlsti", 54, {1}},
                          Case{"tvlovs", 102, {}}, Case{"actihgup", 90, {1}},
                          Case{"tvlrob", 68, {0}}}) {
        SCOPED_TRACE(c.name);
        varan* v = var(c.code);
        ASSERT_NE(v, nullptr);
        // A known value goes in first, so that a refused write that had stored the "ab" before the
        // fault would show.
        ASSERT_EQ(tvltest::put(v, c.at, std::string("KEPT")), 0) << Errmes;
        raz_err();
        // The surrogate is tried at the end of the text and before an ordinary character. The
        // second literal is split because the hex escape would otherwise take the b as another
        // digit.
        for (const std::u16string& bad : {std::u16string(u"ab\xD800"), std::u16string(u"\xD800" u"b")}) {
            EXPECT_EQ(tvltest::put(v, c.at, bad), -10);
            EXPECT_EQ(Errtvl, 10);
            EXPECT_NE(std::string(Errmes).find("surrogate"), std::string::npos) << Errmes;
            raz_err();
            EXPECT_EQ(tvltest::read(v, c.at), "KEPT");
        }
    }
}

// A stored text that is not UTF-8 (set by other code, cut inside a character) reads as error 10.
TEST_F(StartedVariables, StoredTextThatIsNotUtf8ReadsAsAnError) {
    // Three malformed shapes: a lead byte with nothing after it, a continuation byte at the start,
    // and a three-byte form broken off after two bytes.
    for (const char* stored : {"ab\xC3", "\x80x", "\xE2\x82" "a"}) {
        SCOPED_TRACE(stored);
        // Copied straight into the globals, since a write through the variable would not store
        // such bytes.
        std::strcpy(Vtvlovs, stored);
        std::strcpy(Hgpprg[1], stored);
        EXPECT_EQ(tvltest::read(var(102), {}), "error 10");
        raz_err();
        EXPECT_EQ(tvltest::read(var(90), {1}), "error 10");
        EXPECT_EQ(std::string(Errmes).rfind("UTF-8 string", 0), 0u) << Errmes;
        raz_err();
    }
    // These globals outlive the fixture, so the malformed bytes are removed for later tests.
    Vtvlovs[0] = 0;
    Hgpprg[1][0] = 0;
}

// A text longer than the variable's store (a SAX option's 254 bytes, a folder alias's 12) is cut
// before the character that would not fit whole, so that it reads back.
TEST_F(StartedVariables, LongTextIsCutOnACharacterBoundary) {
    struct Case {
        const char* name;
        int code;
        Indexes at;
        std::u16string written;
        std::string read;
    };
    // The accented letter takes two bytes. An option keeps 63 bytes: 61 letters plus it fit
    // exactly, but after 62 it would need byte 64 and is dropped whole. An alias keeps 12, so ten
    // letters plus it fit and eleven leave no room.
    for (const Case& c :
         {Case{"tvlsax", 119, {4}, std::u16string(62, u'a') + u"\u00e9", std::string(62, 'a')},
          Case{"tvlsax_fits", 119, {5}, std::u16string(61, u'a') + u"\u00e9",
               std::string(61, 'a') + "\xc3\xa9"},
          Case{"tvlsax_64", 119, {6}, std::u16string(64, u'b'), std::string(63, 'b')},
          Case{"tvlrob", 68, {1}, u"abcdefghijk\u00e9", "abcdefghijk"},
          Case{"tvlrob_fits", 68, {1}, u"abcdefghij\u00e9", "abcdefghij\xc3\xa9"}}) {
        SCOPED_TRACE(c.name);
        varan* v = var(c.code);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(tvltest::put(v, c.at, c.written), 0) << Errmes;
        EXPECT_EQ(tvltest::read(v, c.at), c.read);
    }
    // Element 4 is read again after its neighbours 5 and 6 were filled, to show that they did not
    // overwrite it.
    EXPECT_EQ(tvltest::read(var(119), {4}), std::string(62, 'a'));
}

TEST_F(StartedVariables, EnvironmentTextIsReadOnly) {
    EXPECT_EQ(tvltest::read(var(59), {}), "");
    EXPECT_EQ(tvltest::put(var(59), {}, std::string("x")), -62);
}

}  // namespace
