/*
 * Checks how errors are recorded, reported and thrown. err_tvl and err_tvl_stu keep the first
 * error in Errtvl until raz_err clears it, while Vstat1 follows the latest one; set_vstat1
 * translates an errno without recording a first error, and gt_erm builds the text shown to the
 * user from these globals. The ErrorReporting fixture clears that shared state, swaps the
 * call-stack collector for a counter and points the logger at a trace file of its own. Tests
 * outside the fixture cover the exceptions, the text table and the fatal exit.
 */
#include "foundation/errors.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "foundation/callstack.h"
#include "foundation/context.h"
#include "foundation/log.h"
#include "support/lineinfo.h"
#include "support/tmpdir.h"
#include "support/trace_file.h"

namespace fs = std::filesystem;
namespace lg = tvl::log;

namespace {

int collected = 0;
// Takes the place of the real collector so that tests can count how often an error asks for a call
// stack.
void counting_collector() { ++collected; }

// Starts every test from an empty error state with a GENERAL trace file of its own.
class ErrorReporting : public ::testing::Test {
protected:
    void SetUp() override {
        // The globals are cleared one by one, so the starting state does not depend on raz_err,
        // which is itself under test here.
        Vstat1 = Errtvl = Tvlerrno = SErrtvl0 = SErrtvl1 = Verrl = 0;
        Errmes[0] = SErrmes0[0] = SErrmes1[0] = Verrp[0] = '\0';
        StuErrmes[0] = 0;
        g_flushContext = 0;
        collected = 0;
        saved_collector_ = collect_call_stack;
        collect_call_stack = counting_collector;
        // Closing first releases a file an earlier test may have left open, since _file is
        // overwritten below. The file and mask are set directly and not through the logger's open
        // function, so none of its own opening records get into the trace.
        lg::close();
        trace_path_ = root_.tmp() / "errors.tra";
        FILE* f = lg::open_private_file(trace_path_, false);
        ASSERT_NE(f, nullptr);
        lg::_file = f;
        lg::_channel = lg::GENERAL;
    }
    // The collector is a process-wide hook; if it were not put back, later tests would go on using
    // the counter.
    void TearDown() override {
        lg::close();
        collect_call_stack = saved_collector_;
    }

    // Everything traced so far.
    std::string trace_text() { return tvltest::trace_text(trace_path_); }

    // The buffer is filled with 'x' first so that text left without a terminator would show up as
    // extra characters. 256 bytes hold the longest text, 255, and its terminator.
    std::string full_text() {
        char out[256];
        memset(out, 'x', sizeof out);
        gt_erm(out);
        return out;
    }

    tvltest::TempRoot root_;
    fs::path trace_path_;
    collect_call_stack_fn saved_collector_ = nullptr;
};

TEST_F(ErrorReporting, FirstErrorIsKeptUntilReset) {
    // EIO is 5. The call returns the general code 25 negated and leaves 5 in Tvlerrno, which is
    // where the "(  5 )" in the full text below comes from.
    EXPECT_EQ(set_vstat1(EIO), -25);  // not in the errno map
    EXPECT_EQ(err_tvl(25, "first"), -25);
    // The second error is returned to its caller and becomes Vstat1, but Errtvl and Errmes go on
    // describing the first, which is usually the cause.
    EXPECT_EQ(err_tvl(20, "second"), -20);

    EXPECT_EQ(Vstat1, 20);
    EXPECT_EQ(Errtvl, 25);
    EXPECT_STREQ(Errmes, "first");
    EXPECT_EQ(full_text(), "first : (  5 )");  // the catalogue text is empty for now
    EXPECT_EQ(get_last_errtvl(), 25);
    EXPECT_STREQ(get_last_errmes(), "first");

    std::string text = trace_text();
    EXPECT_TRUE(std::regex_search(
        text, std::regex("<channel 512>err_tvl\\(25,first\\) at .+ - Error 25=''\n")))
        << text;
    // This record comes from the second call and names the error being kept, so a later error does
    // not vanish from the trace unexplained.
    EXPECT_NE(text.find("<channel 512>err_tvl keep error Errtvl:25 Errmes:first\n"),
              std::string::npos);

    EXPECT_EQ(raz_err(), 0);
    EXPECT_EQ(get_last_errtvl(), 0);
    EXPECT_EQ(Vstat1, 0);
    EXPECT_EQ(Errtvl, 0);
    EXPECT_STREQ(Errmes, "");
    EXPECT_EQ(full_text(), "");
}

TEST_F(ErrorReporting, LastErrorRecordFollowsTheResets) {
    err_tvl(27, "one");
    EXPECT_EQ(get_last_errtvl(), 27);
    raz_err();
    err_tvl(43, "two");
    EXPECT_EQ(get_last_errtvl(), 43);
    EXPECT_STREQ(get_last_errmes(), "two");
    // The record saved when "two" was recorded is the one restored by the reset.
    raz_err();
    // The answer is 0 and not 27. The first reset had already taken 27 back, so the record saved
    // when 43 arrived was the empty one.
    EXPECT_EQ(get_last_errtvl(), 0);
    EXPECT_STREQ(get_last_errmes(), "");
}

TEST_F(ErrorReporting, ResetClearsErrorLineAndProgram) {
    Verrl = 12;
    strcpy(Verrp, "PROG");
    StuErrmes[0] = u'x';
    StuErrmes[1] = 0;
    raz_err();
    EXPECT_EQ(Verrl, 0);
    EXPECT_STREQ(Verrp, "");
    EXPECT_EQ(StuErrmes[0], 0);
}

// The arguments are still formatted, so the trace shows "nothing 7", but neither the error globals
// nor the call-stack collector is touched.
TEST_F(ErrorReporting, CodeZeroIsTracedButChangesNothing) {
    EXPECT_EQ(err_tvl(0, "nothing %d", 7), 0);
    EXPECT_EQ(Vstat1, 0);
    EXPECT_EQ(Errtvl, 0);
    EXPECT_STREQ(Errmes, "");
    EXPECT_EQ(collected, 0);
    EXPECT_TRUE(std::regex_search(trace_text(),
                                  std::regex("<channel 512>err_tvl\\(0,nothing 7\\) at .+ - Error 0=''\n")));
}

TEST_F(ErrorReporting, EmptyDetailKeepsTheTextAlreadyThere) {
    // A caller may put its own text in Errmes and then report the code with a null detail; the
    // text has to survive that call.
    strcpy(Errmes, "set by the caller");
    EXPECT_EQ(err_tvl(26, nullptr), -26);
    EXPECT_EQ(Errtvl, 26);
    EXPECT_STREQ(Errmes, "set by the caller");
    EXPECT_EQ(full_text(), "set by the caller : ");

    raz_err();
    EXPECT_EQ(err_tvl(26, nullptr), -26);
    EXPECT_STREQ(Errmes, "");
    // With no detail the " : " separator is dropped too, so an empty catalogue text leaves an
    // entirely empty string.
    EXPECT_EQ(full_text(), "");  // only the (empty) catalogue text
}

// The 400 characters are cut to what 256 bytes hold beside the terminator. The last-error record
// in SErrmes0 gets the same cut.
TEST_F(ErrorReporting, LongDetailIsCutTo255Bytes) {
    std::string lng(400, 'd');
    err_tvl(26, "%s", lng.c_str());
    EXPECT_EQ(std::string(Errmes), lng.substr(0, 255));
    EXPECT_EQ(std::string(SErrmes0), lng.substr(0, 255));
}

TEST_F(ErrorReporting, ErrnoMap) {
    struct Case {
        int sys_errno;
        int code;
        const char* record;  // null: no trace record
    };
    // Zero means there was no system error, so it gives the general code 25 without a trace
    // record. An errno outside the map also gives 25 but is traced as unknown. The numbers in the
    // records are Linux errno values.
    const std::vector<Case> cases = {
        {0, 25, nullptr},
        {EDEADLK, 43, "System error:35 - EDEADLK Dead lock condition"},
        {ENOENT, 20, "System error:2 - ENOENT No such file or directory"},
        {EAGAIN, 31, "System error:11 - EAGAIN No more processes"},
        {ENOSPC, 44, "System error:28 - ENOSPC No space left on dev."},
        {ETXTBSY, 27, "System error:26 - ETXTBSY Text file busy"},
        {ERANGE, 50, "System error:34 - ERANGE Math res. not repr."},
        {EIO, 25, "System error:5 - Unknown error:5"},
        {-3, 25, "System error:-3 - Unknown error:-3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sys_errno);
        // The trace grows from case to case, so its length before the call marks where this case's
        // own output starts.
        std::string before = trace_text();
        EXPECT_EQ(set_vstat1(c.sys_errno), -c.code);
        EXPECT_EQ(Vstat1, c.code);
        EXPECT_EQ(Tvlerrno, c.sys_errno);
        EXPECT_EQ(Errtvl, 0);  // no first error is recorded
        std::string added = trace_text().substr(before.size());
        EXPECT_EQ(added, c.record != nullptr ? "<channel 512>" + std::string(c.record) + "\n" : "");
    }
    EXPECT_EQ(MapSysToTvlError::statErrors.size(), 19u);
}

TEST_F(ErrorReporting, FullTextAddsSystemErrorAndPeerText) {
    struct Case {
        int code;
        int sys_errno;
        const char* errmes;
        const char16_t* stu;
        std::string expected;
    };
    // The system error number is added for codes 25, 23 and 138 but not for 27, even with Tvlerrno
    // set. It is padded to two places, so 2 prints as "(  2 )" and 111 as "( 111 )". A peer text
    // follows on a new line, converted from UTF-16 to UTF-8, and is shown even when there is no
    // engine code.
    const std::vector<Case> cases = {
        {25, 2, "", nullptr, "(  2 )"},
        {23, 111, "isam", nullptr, "isam : ( 111 )"},
        {138, 7, "net", nullptr, "net : (  7 )"},
        {27, 2, "access", nullptr, "access : "},
        {25, 111, "", u"caf\u00e9 \u20ac", "( 111 ) : \ncaf\xc3\xa9 \xe2\x82\xac"},
        {0, 3, "", u"peer only", " : \npeer only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        raz_err();
        strcpy(Errmes, c.errmes);
        Errtvl = c.code;
        Tvlerrno = c.sys_errno;
        // The index is declared outside the loop because it ends on the position of the
        // terminator. For a null text it stays 0, so the write after the loop empties the buffer.
        size_t i = 0;
        for (; c.stu != nullptr && c.stu[i] != 0; ++i) StuErrmes[i] = c.stu[i];
        StuErrmes[i] = 0;
        EXPECT_EQ(full_text(), c.expected);
    }
}

TEST_F(ErrorReporting, FullTextStaysWithin255Bytes) {
    // The system error number is added only while the text is at most 248 characters.
    std::string detail(246, 'a');
    // 246 characters and the three of " : " make 249, one over the limit, so the number is left
    // out whole and not cut.
    strcpy(Errmes, detail.c_str());  // with " : " the text is 249 characters
    Errtvl = 25;
    Tvlerrno = 4;
    EXPECT_EQ(full_text(), detail + " : ");

    detail.resize(245);
    // 245 and 3 make 248, which still qualifies. A three-digit number takes seven characters, as
    // in "( 111 )", and would bring the text to exactly 255.
    strcpy(Errmes, detail.c_str());  // 248 characters: "(  4 )" is appended
    EXPECT_EQ(full_text(), detail + " : (  4 )");

    // A long peer text fills the buffer with whole UTF-8 characters only.
    detail.resize(240);
    strcpy(Errmes, detail.c_str());
    // Code 27 adds no system error number, so everything after the detail is separator and peer
    // text.
    Errtvl = 27;
    for (int i = 0; i < 100; ++i) StuErrmes[i] = u'\u00e9';
    StuErrmes[100] = 0;
    std::string text = full_text();
    EXPECT_LE(text.size(), 255u);
    // The detail and the two separators take 240 + 3 + 4 = 247 bytes. Eight are left, room for
    // four of the two-byte characters, so the result is exactly 255 bytes long.
    std::string expected = detail + " : " + " : \n";
    while (expected.size() + 2 <= 255) expected += "\xc3\xa9";
    EXPECT_EQ(text, expected);
}

TEST_F(ErrorReporting, PeerTextRecordsOnlyAsFirstError) {
    EXPECT_EQ(err_tvl_stu(0, u"ignored"), 0);
    EXPECT_EQ(Errtvl, 0);
    EXPECT_EQ(StuErrmes[0], 0);

    EXPECT_EQ(err_tvl_stu(146, u"client says no"), -146);
    EXPECT_EQ(Errtvl, 146);
    EXPECT_EQ(Vstat1, 146);
    EXPECT_EQ(std::u16string(StuErrmes), u"client says no");
    // Unlike err_tvl, a peer error leaves the last-error record, the call-stack collector and the
    // trace alone.
    EXPECT_EQ(get_last_errtvl(), 0);  // no last-error record
    EXPECT_EQ(collected, 0);
    EXPECT_EQ(trace_text(), "");

    EXPECT_EQ(err_tvl_stu(129, u"later"), -129);
    EXPECT_EQ(Errtvl, 146);
    EXPECT_EQ(Vstat1, 129);
    EXPECT_EQ(std::u16string(StuErrmes), u"client says no");

    raz_err();
    err_tvl(27, "engine first");
    EXPECT_EQ(err_tvl_stu(146, u"too late"), -146);
    EXPECT_EQ(Errtvl, 27);
    // The peer text is stored only along with its code: when the engine's own error came first,
    // both are ignored and only the return value shows the peer's code.
    EXPECT_EQ(StuErrmes[0], 0);

    raz_err();
    std::u16string lng(300, u'w');
    err_tvl_stu(129, lng.c_str());
    // The limit here is 254 UTF-16 units, not the 255 bytes that apply to Errmes.
    EXPECT_EQ(std::u16string(StuErrmes), lng.substr(0, 254));
}

TEST_F(ErrorReporting, Utf8DetailText) {
    char out[256];
    get_UtfErrorMessage(out);
    EXPECT_STREQ(out, "");
    err_tvl_stu(129, u"\u00fcber");
    get_UtfErrorMessage(out);
    // The literal is in two parts because 'b' and 'e' are hexadecimal digits and would otherwise
    // be read as part of the \xbc escape.
    EXPECT_STREQ(out, "\xc3\xbc" "ber");
    strcpy(Errmes, "eight-bit");
    // The peer text is still stored at this point, so this shows that Errmes wins when both are
    // set.
    get_UtfErrorMessage(out);
    EXPECT_STREQ(out, "eight-bit");
}

TEST_F(ErrorReporting, ContextAndCallStackDependOnTheCode) {
    startFlushContext();
    struct Case {
        int code;
        bool context;
    };
    // Codes 6 and 20 are recorded without any diagnostics; 27 and 25 collect a call stack and,
    // with the switch and channel on, write the context as well.
    const std::vector<Case> cases = {{6, false}, {20, false}, {27, true}, {25, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        raz_err();
        collected = 0;
        std::string before = trace_text();
        EXPECT_EQ(err_tvl(c.code, "why %d", c.code), -c.code);
        EXPECT_EQ(collected, c.context ? 1 : 0);
        std::string added = trace_text().substr(before.size());
        if (c.context) {
            std::string reason = "<channel 512>why " + std::to_string(c.code) + "\n";
            size_t at = added.find(reason);
            ASSERT_NE(at, std::string::npos) << added;
            // Each search starts from the previous hit, which checks the order too: the reason,
            // then the runtime stack, then the closing mark.
            size_t stack = added.find("<channel 512>runtime stack:\n", at);
            ASSERT_NE(stack, std::string::npos);
            EXPECT_NE(added.find("<channel 512>*** end of flush ***\n", stack), std::string::npos);
            // The native stack names the error path with its sources.
            EXPECT_TRUE(std::regex_search(
                added, std::regex("\n\\d+: 0x[0-9a-f]+: err_tvl" + tvltest::at_line("errors\\.cpp") + "\n")))
                << added;
        } else {
            EXPECT_EQ(added.find("runtime stack:"), std::string::npos);
        }
    }
}

TEST_F(ErrorReporting, ContextNeedsTheSwitchAndTheChannel) {
    err_tvl(27, "switch off");  // context writing never switched on
    EXPECT_EQ(trace_text().find("runtime stack:"), std::string::npos);
    EXPECT_EQ(collected, 1);  // the call stack is collected all the same

    raz_err();
    startFlushContext();
    // The mask is changed behind the logger's back so that the file stays open while channel 512
    // is filtered out. That separates this condition from having no trace at all.
    lg::_channel = lg::UI;  // trace open, channel 512 off
    err_tvl(27, "channel off");
    lg::_channel = lg::GENERAL;
    EXPECT_EQ(trace_text().find("runtime stack:"), std::string::npos);
    EXPECT_EQ(collected, 2);
}

TEST_F(ErrorReporting, NoMoreMemoryDumpsEveryTime) {
    auto dumps = [&] {
        int n = 0;
        // rfind with position 0 can match only at the start of the name, so this counts files
        // whose names begin with "memory_".
        for (const auto& e : fs::directory_iterator(root_.tmp()))
            if (e.path().filename().string().rfind("memory_", 0) == 0) ++n;
        return n;
    };
    lg::close();  // the dump is written with tracing off too
    EXPECT_EQ(err_tvl(31, "size = %d", 2000), -31);
    EXPECT_EQ(dumps(), 1);
    // Running out of memory is dumped even when an earlier error is being kept, and each dump gets
    // a file of its own, so the count rises to 2 while Errmes still holds the first detail.
    EXPECT_EQ(err_tvl(31, "again"), -31);  // a first error is already recorded
    EXPECT_EQ(dumps(), 2);
    EXPECT_STREQ(Errmes, "size = 2000");
}

TEST_F(ErrorReporting, NoMoreMemoryRecord) {
    err_tvl(31, "big");
    EXPECT_NE(trace_text().find("<channel 512>no more memory available\n"), std::string::npos);
}

TEST(ErrorExceptions, ThrowByStatus) {
    struct Case {
        int status;
        const char* what;
    };
    // The sign of the status does not matter, and a code without a class of its own ends in the
    // default exception. The last value is the smallest int, written as a subtraction because its
    // digits without the sign do not fit an int. It has no positive counterpart, so a plain
    // negation would overflow.
    const std::vector<Case> cases = {
        {-20, "File not found"}, {20, "File not found"},     {-26, "Internal error"},
        {-31, "No more memory"}, {31, "No more memory"},     {-25, "Default exception"},
        {0, "Default exception"}, {-2147483647 - 1, "Default exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        try {
            throwException(c.status);
            ADD_FAILURE() << "no exception";
        } catch (const PAFICException& e) {
            EXPECT_EQ(std::abs(c.status), 20);
            EXPECT_STREQ(e.what(), c.what);
        } catch (const ERINTException& e) {
            EXPECT_EQ(std::abs(c.status), 26);
            EXPECT_STREQ(e.what(), c.what);
        } catch (const PLUMEMException& e) {
            EXPECT_EQ(std::abs(c.status), 31);
            EXPECT_STREQ(e.what(), c.what);
        } catch (const ERDEFException& e) {
            EXPECT_STREQ(e.what(), c.what);
        }
    }
}

// The table is indexed by the engine code, and a code without a text has an empty string and not a
// null pointer.
TEST(ErrorExceptions, TextTable) {
    EXPECT_STREQ(errorMessages[0], "Default exception");
    EXPECT_STREQ(errorMessages[53], "Divide by zero error");
    EXPECT_STREQ(errorMessages[54], "");  // codes without a text
    EXPECT_STREQ(errorMessages[140],
                 "MD5 Checksum cannot be computed on structures of size higher than 4096");
    EXPECT_STREQ(errorMessages[171], "Invalid authentication type");
}

// EXPECT_EXIT runs the block in a child process, so the globals are set inside it and the exit
// does not end the test program. The pattern is matched against standard error. Pending text goes
// in front with " : " and a non-zero Tvlerrno goes behind in brackets; when both are empty only
// the leading blank remains.
TEST(FinalError, PrintsPendingErrorAndExits) {
    EXPECT_EXIT(
        {
            strcpy(Errmes, "disk");
            Tvlerrno = 28;
            final_error("cannot write");
        },
        ::testing::ExitedWithCode(1), "^\r\ndisk : cannot write\\(28\\)\r\n$");
    EXPECT_EXIT(
        {
            Errmes[0] = '\0';
            Tvlerrno = 0;
            final_error("plain");
        },
        ::testing::ExitedWithCode(1), "^\r\n plain\r\n$");
}

}  // namespace
