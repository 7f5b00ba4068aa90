// Served web-service calls in process: the test plays the caller on a socket pair that is the
// client channel, sends the descriptors and values of a call of a label of script WS1 (compiled
// into a root of the case's own) and reads the reply byte by byte.
#include "interchange/execws.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "comm/channel.h"
#include "comm/classes.h"
#include "comm/request.h"
#include "comm/varaccess.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interp/classdecl.h"
#include "interp/uiservices.h"
#include "interp/xchservices.h"
#include "server/security.h"
#include "store/driver.h"
#include "support/bytes.h"
#include "support/catalogue_file.h"
#include "support/cells.h"
#include "support/front_end_channel.h"
#include "support/tmpdir.h"
#include "support/var_fixture.h"
#include "values/layout.h"
#include "../interp/run_root.h"

namespace {

using tvltest::chars::be32;
using tvltest::chars::bytes;
using tvltest::chars::hex;
using tvltest::chars::str;

constexpr int ID = 9;

// The labels the calls run. ADD sets its second argument from the first; SAME assigns both
// their own values; INIT reports which elements of A were passed after changing one; APPEND
// grows a text element; TWODIM asks wsvarinit with two indexes; LAST adds 1 to the last of 3,000
// elements.
const char* const WS1 =
    "End\n"
    "Subprog ADD(A, B)\nVariable Integer B\nB = A + 4\nEnd\n"
    "Subprog SAME(A, B)\nVariable Integer A, B\nA = A\nB = B\nEnd\n"
    "Subprog INIT(A, R)\nVariable Integer A, R\nA(1) = 99\n"
    "R = wsvarinit(A(1)) * 100 + wsvarinit(A(2)) * 10 + wsvarinit(A(3))\nEnd\n"
    "Subprog APPEND(T)\nVariable Clbfile T\nAppend T(1), \"yz\"\nEnd\n"
    "Subprog TWODIM(A, R)\nVariable Integer R\nR = wsvarinit(A(1, 2))\nEnd\n"
    "Subprog NEXT(A)\nEnd A + 1\n"
    "Subprog BYVAL(A, R)\nValue Integer A\nVariable Integer R\n"
    "R = wsvarinit(A(1)) * 10 + wsvarinit(A(2))\nEnd\n"
    "Subprog LAST(A)\nVariable Integer A\nA(2999) = A(2999) + 1\nEnd\n";

// A failing label's error is shown to the user through the client; here it is only counted.
int Shown = 0;
int show_error(int) { ++Shown; return 0; }
int show_text(const char*, const char*) { return 0; }

std::string u16(int v) { return bytes({(v >> 8) & 255, v & 255}); }
std::string message(const std::string& body) { return be32(static_cast<uint32_t>(body.size())) + body; }
std::string integer(int v) { return bytes({0x2E, 0}) + be32(static_cast<uint32_t>(v)); }

struct descriptor {
    int dimension, count, length, type;
};

class Served : public tvltest::FrontEndChannel {
protected:
    Served() : FrontEndChannel(ID, "execws test") {}
    void SetUp() override {
        ASSERT_EQ(tvltest::interp_engine_start(), 0);
        root_ = std::make_unique<tvltest::TempRoot>();
        ASSERT_GE(tvltest::open_run_root(root_->path(), "DEMO", "TRT"), 0) << Errmes;
        tvltest::write_catalogue(root_->path(), {{13, {{0, "Errors"}, {135, "Serialization error"}}}});
        std::ofstream(root_->path() / "DEMO" / "TRT" / "WS1.src") << WS1;
        ASSERT_EQ(Script_validation(nullptr, "DEMO", "WS1", TS_TREATMENT, 0, 'S', false), 0)
            << Errmes;
        open_channel();
        former_ = Tcomid;
        Tcomid = ID;
        former_ui_ = get_ui_services();
        ui_ = *former_ui_;
        ui_.imp_err = show_error;
        ui_.imp_errm = show_text;
        set_ui_services(&ui_);
        raz_err();
    }
    void TearDown() override {
        set_ui_services(former_ui_);
        Tcomid = former_;
        FrontEndChannel::TearDown();
        raz_err();
    }

    // Sends the messages of a call at the protocol and serves it; the reply's bytes.
    std::string serve(int protocol, int code, const std::string& service, uint32_t mask,
                      const std::vector<descriptor>& args, const std::string& values,
                      int value_count, int* status, const std::string& classes = "",
                      const std::string& structures = "") {
        EXPECT_EQ(setProtocolVersion(ID, protocol), 0);
        std::string head = u16(0) + u16(static_cast<int>(service.size())) + service;
        if (protocol >= WS_PROTO_LOG) head += be32(mask);
        std::string block = u16(static_cast<int>(args.size()) * (protocol >= 65 ? 4 : 3));
        for (const descriptor& d : args)
            block += u16(d.dimension) + u16(d.count) + u16(d.length) +
                     u16(protocol >= 65 ? d.type : 0);
        std::string call = message(block);
        if (protocol >= WS_PROTO_LEVEL) call += message(classes) + message(structures);
        const std::string count = protocol >= WS_PROTO_COUNT32
                                      ? be32(static_cast<uint32_t>(value_count))
                                      : u16(value_count);
        call += message(count + values);
        EXPECT_TRUE(tvltest::put(peer_fd, tvltest::Bytes(call.begin(), call.end())));
        *status = execws_head(code, reinterpret_cast<const unsigned char*>(head.data()),
                              static_cast<int>(head.size()));
        flushreq(ID);
        return tvltest::chars::available(peer_fd);
    }

    std::unique_ptr<tvltest::TempRoot> root_;
    int former_ = 0;
    const ui_services_ops* former_ui_ = nullptr;
    ui_services_ops ui_{};
};

// The reply head of a call that ran: the mark, status and line 0, empty texts.
std::string ok_head() {
    const std::string body = std::string(reinterpret_cast<const char*>(WS_HEAD_MARK), 8) +
                             u16(0) + u16(0) + str("") + bytes({0}) + str("");
    return bytes({0}) + u16(static_cast<int>(body.size())) + body;
}
const std::string NO_VALUE = bytes({0, 0, 0, 2, 0, 0});
const std::string EMPTY_LOG = bytes({0, 0, 0, 10, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0});

// The results block: its count and the elements (each with its nesting level from 68).
std::string results(int protocol, int count, const std::string& elements) {
    const std::string c = protocol >= WS_PROTO_COUNT32 ? be32(static_cast<uint32_t>(count)) : u16(count);
    return message(c + elements);
}
std::string element(int protocol, int number, int index, const std::string& value) {
    return (protocol >= WS_PROTO_LEVEL ? u16(0) : "") + u16(number) + u16(index) + value;
}

class ByProtocol : public Served, public ::testing::WithParamInterface<int> {};

// ADD of WS1 with 3 and 4: only the second argument changed, to 7; no return value for code 53;
// from 67 the timing record with no slot asked for.
TEST_P(ByProtocol, CallOfALabelIsAnsweredExactly) {
    const int p = GetParam();
    int status = -1;
    const std::string reply = serve(p, WS_CALL, "X.WS1:ADD", 0, {{1, 1, 0, 302}, {1, 1, 0, 302}},
                                    integer(3) + integer(4), 2, &status);
    EXPECT_EQ(status, 0) << Errmes;
    const std::string expected = ok_head() + NO_VALUE +
                                 results(p, 1, element(p, 1, 0, integer(7))) +
                                 (p >= WS_PROTO_LOG ? EMPTY_LOG : "");
    EXPECT_EQ(hex(reply), hex(expected));
}

// A function call (54) gets the label's result as the return value; a call (53) of the same
// label gets none.
TEST_P(ByProtocol, FunctionCallCarriesTheReturnValue) {
    const int p = GetParam();
    for (const int code : {WS_FUNCTION, WS_CALL}) {
        int status = -1;
        const std::string reply =
            serve(p, code, "WS1:NEXT", 0, {{1, 1, 0, 302}}, integer(41), 1, &status);
        EXPECT_EQ(status, 0) << Errmes;
        const std::string value =
            code == WS_FUNCTION ? message(integer(42)) : NO_VALUE;
        EXPECT_EQ(hex(reply), hex(ok_head() + value + results(p, 0, "") +
                                  (p >= WS_PROTO_LOG ? EMPTY_LOG : "")))
            << code;
    }
}

// Assigning an argument its own value changes nothing: no element comes back.
TEST_P(ByProtocol, SameValueLeavesTheFlagsClear) {
    const int p = GetParam();
    int status = -1;
    const std::string reply = serve(p, WS_CALL, "WS1:SAME", 0, {{1, 1, 0, 302}, {1, 1, 0, 302}},
                                    integer(3) + integer(4), 2, &status);
    EXPECT_EQ(status, 0) << Errmes;
    EXPECT_EQ(hex(reply), hex(ok_head() + NO_VALUE + results(p, 0, "") +
                              (p >= WS_PROTO_LOG ? EMPTY_LOG : "")));
}

INSTANTIATE_TEST_SUITE_P(Versions, ByProtocol, ::testing::Values(64, 65, 67, 68, 69),
                         [](const auto& info) { return "V" + std::to_string(info.param); });

// The timing record's slots by the request's log mask: slot 1 the call's time when the mask has
// 2, slot 2 the label's run time when it has 4, each a Decimal record; slots 0 and 3 empty.
struct timing_case {
    const char* name;
    uint32_t mask;
    bool total, run;
};
void PrintTo(const timing_case& c, std::ostream* os) { *os << c.name; }
class Timing : public Served, public ::testing::WithParamInterface<timing_case> {};

TEST_P(Timing, SlotsFollowTheMask) {
    const timing_case& c = GetParam();
    int status = -1;
    const std::string reply = serve(67, WS_CALL, "WS1:SAME", c.mask, {{1, 1, 0, 302}, {1, 1, 0, 302}},
                                    integer(3) + integer(4), 2, &status);
    ASSERT_EQ(status, 0) << Errmes;
    const std::string before = ok_head() + NO_VALUE + results(67, 0, "");
    ASSERT_GT(reply.size(), before.size() + 6);
    EXPECT_EQ(hex(reply.substr(0, before.size())), hex(before));
    std::string log = reply.substr(before.size() + 4);
    EXPECT_EQ(hex(log.substr(0, 4)), hex(bytes({0, 4, 0, 0})));  // the count, slot 0
    size_t at = 4;
    for (bool filled : {c.total, c.run}) {
        ASSERT_LT(at + 1, log.size());
        if (!filled) {
            EXPECT_EQ(hex(log.substr(at, 2)), hex(bytes({0, 0})));
            at += 2;
            continue;
        }
        const auto* record = reinterpret_cast<const unsigned char*>(log.data() + at);
        EXPECT_EQ(record[0] + 256, TYP_DECIMAL);
        at += static_cast<size_t>(siz_kb(record));
    }
    EXPECT_EQ(hex(log.substr(at)), hex(bytes({0, 0})));  // slot 3
}

INSTANTIATE_TEST_SUITE_P(Masks, Timing,
                         ::testing::Values(timing_case{"None", 0, false, false},
                                           timing_case{"Total", 2, true, false},
                                           timing_case{"RunTime", 4, false, true},
                                           timing_case{"Both", 6, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// wsvarinit: elements 1 and 2 of a dynamic array were passed (3 of them, 0 to 2), element 3 not;
// element 1 still counts as passed after the label changed it. The changed element and the
// result come back.
TEST_F(Served, PresenceOfElementsPassed) {
    int status = -1;
    const std::string reply =
        serve(69, WS_CALL, "WS1:INIT", 0, {{WS_DYNAMIC, 3, 0, 302}, {1, 1, 0, 302}},
              integer(1) + integer(2) + integer(3) + integer(0), 4, &status);
    EXPECT_EQ(status, 0) << Errmes;
    EXPECT_EQ(hex(reply), hex(ok_head() + NO_VALUE +
                              results(69, 2, element(69, 0, 1, integer(99)) +
                                                 element(69, 1, 0, integer(110))) +
                              EMPTY_LOG));
}

// The call's failures before its label: the head carries the status, then the error reply.
struct failure_case {
    const char* name;
    std::vector<descriptor> args;
    std::string values;
    int value_count;
    int error;
};
void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class Refused : public Served, public ::testing::WithParamInterface<failure_case> {};

TEST_P(Refused, HeadWithTheStatusThenTheErrorReply) {
    const failure_case& c = GetParam();
    int status = 0;
    const std::string reply = serve(69, WS_CALL, "WS1:ADD", 0, c.args, c.values, c.value_count,
                                    &status);
    EXPECT_EQ(status, -c.error) << Errmes;
    EXPECT_EQ(Errtvl, c.error);
    // Mark, status, line; then the texts, the failure byte and the empty blocks.
    ASSERT_GE(reply.size(), 15u);
    EXPECT_EQ(hex(reply.substr(3, 10)),
              hex(std::string(reinterpret_cast<const char*>(WS_HEAD_MARK), 8) + u16(c.error)));
    EXPECT_EQ(hex(reply.substr(reply.size() - 26)), hex(NO_VALUE + NO_VALUE + EMPTY_LOG));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Refused,
    ::testing::Values(
        // More values announced than the block can hold.
        failure_case{"ValueCountAboveTheBytes", {{1, 1, 0, 302}}, integer(3), 100, 135},
        // A value record cut short.
        failure_case{"RecordCutShort", {{1, 1, 0, 302}}, integer(3).substr(0, 4), 1, 135},
        // A clob announcing more bytes than were sent.
        failure_case{"ClobLongerThanSent", {{1, 1, 1, 381}}, bytes({0x7D, 0}) + be32(1000) + "ab",
                     1, 135},
        // More elements passed than the argument is declared with.
        failure_case{"MoreElementsThanDeclared", {{2, 3, 0, 302}},
                     integer(1) + integer(2) + integer(3), 3, 8},
        // A text whose size class declares 64 MiB inline, of which two bytes are sent: more
        // storage than a call may hold is never made.
        failure_case{"DeclaredStorageAboveTheBound", {{1, 1, 0, 302}, {1, 1, 16, 381}},
                     integer(3) + bytes({0x7D, 0}) + be32(2) + "ab", 2, 135}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The Execws statement -------------------------------------------------------------------------

// The client answers the statement's edit request with two calls of ADD in a row, served inside
// the data entry (each followed by the request again), then with code 4: the statement fails
// with error 4 naming where.
TEST_F(Served, ExecwsServesCallsUntilAnotherAnswer) {
    ASSERT_EQ(setProtocolVersion(ID, 69), 0);
    const std::string service = "X.WS1:ADD";
    const std::string head = u16(0) + u16(static_cast<int>(service.size())) + service + be32(0);
    const std::string identity = bytes({0, 0, 0, 0, 0, 0});
    std::string block = u16(8);
    for (int i = 0; i < 2; ++i) block += u16(1) + u16(1) + u16(0) + u16(302);
    const std::string record = message(block) + message("") + message("") +
                               message(be32(2) + integer(3) + integer(4));
    // An answer: no value, no context value, the acknowledgement.
    const auto answer = [](const std::string& ack) {
        return bytes({0, 0}) + bytes({0}) + u16(static_cast<int>(ack.size())) + ack;
    };
    const std::string call = answer(u16(WS_CALL) + identity + head) + record;
    const std::string input = call + call + answer(u16(4));
    ASSERT_TRUE(tvltest::put(peer_fd, tvltest::Bytes(input.begin(), input.end())));
    tvl::result result{};
    EXPECT_EQ(execws_i(reinterpret_cast<res_u*>(&result), nullptr, 0), -4);
    EXPECT_EQ(Errtvl, 4);
    EXPECT_NE(std::string(Errmes).find("src/interchange/execws:"), std::string::npos) << Errmes;
    EXPECT_NE(std::string(Errmes).find(".execws_i"), std::string::npos) << Errmes;
    flushreq(ID);
    const std::string sent = tvltest::chars::available(peer_fd);
    const std::string reply = ok_head() + NO_VALUE + results(69, 1, element(69, 1, 0, integer(7))) +
                              EMPTY_LOG;
    const size_t first = sent.find(reply);
    ASSERT_NE(first, std::string::npos) << hex(sent);
    EXPECT_NE(sent.find(reply, first + reply.size()), std::string::npos) << hex(sent);
}

// --- The argument variables and their flags ------------------------------------------------------

class Arguments : public Served {
protected:
    void make(const std::vector<descriptor>& args, const std::string& values, ws_arguments* call,
              param* records) {
        // A group of the class's own: freeing the class frees it.
        const uint32_t own = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "execws arguments");
        ASSERT_NE(own, 0u);
        call->cls = gen_class(own, "L", 8, 4096, 4, 0, 0);
        ASSERT_GT(call->cls, 0);
        std::vector<s_arg_def> d;
        for (const descriptor& a : args)
            d.push_back({static_cast<uint16_t>(a.dimension), static_cast<uint16_t>(a.count),
                         static_cast<uint16_t>(a.length), static_cast<uint16_t>(a.type)});
        ws_stream in{reinterpret_cast<const unsigned char*>(values.data()),
                     static_cast<int>(values.size()), 0};
        ASSERT_EQ(crewsp(69, call->cls, d.data(), static_cast<int>(d.size()), in, call, records), 0)
            << Errmes;
    }
};

// An unbounded argument's changed flags are as long as the elements passed, plus one; writes
// through the accessor and the Append statement's mark set byte 0 and the element's byte.
TEST_F(Arguments, ChangedFlagsFollowTheElementsWritten) {
    ws_arguments call;
    param records[2] = {};
    make({{WS_DYNAMIC, 3, 0, 302}}, integer(5) + integer(6) + integer(7), &call, records);
    ASSERT_EQ(call.changed.size(), 1u);
    EXPECT_EQ(hex(call.changed[0]), hex(bytes({0, 0, 0, 0})));
    EXPECT_EQ(call.present[0].count, 3u);
    varan* a = records[0].var;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->argument, 1);
    EXPECT_EQ(tvltest::read(a, {1}), "6");
    Flgvlu = &call.changed;
    EXPECT_EQ(tvltest::put(a, {1}, 6), 0);  // the same value
    EXPECT_EQ(hex(call.changed[0]), hex(bytes({0, 0, 0, 0})));
    EXPECT_EQ(tvltest::put(a, {2}, 8), 0);
    EXPECT_EQ(hex(call.changed[0]), hex(bytes({1, 0, 0, 1})));
    EXPECT_EQ(interchange_ops::setvlu(a, 0), 0);
    EXPECT_EQ(hex(call.changed[0]), hex(bytes({1, 1, 0, 1})));
    // Outside a call nothing is marked.
    Flgvlu = nullptr;
    EXPECT_EQ(tvltest::put(a, {0}, 1), 0);
    EXPECT_EQ(hex(call.changed[0]), hex(bytes({1, 1, 0, 1})));
    free_class(call.cls);
}

// The Append statement on an argument element marks it: only that element comes back.
TEST_F(Served, AppendOnAnArgumentMarksTheElement) {
    int status = -1;
    const std::string text = bytes({0x7D, 0}) + be32(1) + "x";
    const std::string reply = serve(69, WS_CALL, "WS1:APPEND", 0, {{2, 2, 1, 381}},
                                    text + text, 2, &status);
    EXPECT_EQ(status, 0) << Errmes;
    // Element 1 (now "xyz") comes back, element 0 does not.
    EXPECT_NE(reply.find(std::string("xyz")), std::string::npos) << hex(reply);
    EXPECT_EQ(reply.find(u16(0) + u16(0) + u16(0) + bytes({0x7D})), std::string::npos) << hex(reply);
}

// A text longer than the inline room of its size class (0: 1,024 bytes) overflows into the
// argument class's storage: every character reaches the label and comes back with its append.
TEST_F(Served, LongClobKeepsEveryCharacter) {
    std::string long_text;
    for (int i = 0; long_text.size() < 20000; ++i) long_text += "text " + std::to_string(i) + " \xC3\xA9 ";
    const std::string records = bytes({0x7D, 0}) + be32(1) + "x" + bytes({0x7D, 0}) +
                                be32(static_cast<uint32_t>(long_text.size())) + long_text;
    int status = -1;
    const std::string reply =
        serve(69, WS_CALL, "WS1:APPEND", 0, {{2, 2, 0, 381}}, records, 2, &status);
    EXPECT_EQ(status, 0) << Errmes;
    const std::string back = long_text + "yz";
    EXPECT_NE(reply.find(be32(static_cast<uint32_t>(back.size())) + back), std::string::npos)
        << reply.size() << " bytes of reply";
}

// Arguments larger than the argument class's first block (4,096 bytes): 3,000 Integer elements
// are all taken, and the last one, changed, comes back.
TEST_F(Served, ArgumentsBeyondTheFirstBlock) {
    std::string values;
    for (int i = 0; i < 3000; ++i) values += integer(i);
    int status = -1;
    const std::string reply =
        serve(69, WS_CALL, "WS1:LAST", 0, {{3000, 3000, 0, 302}}, values, 3000, &status);
    EXPECT_EQ(status, 0) << Errmes;
    EXPECT_EQ(hex(reply), hex(ok_head() + NO_VALUE +
                              results(69, 1, element(69, 0, 2999, integer(3000))) + EMPTY_LOG));
}

// A label taking an argument by value gets a copy that keeps the argument's number, so that
// wsvarinit still answers for it.
TEST_F(Served, CopyByValueKeepsTheArgumentNumber) {
    int status = -1;
    const std::string reply = serve(69, WS_CALL, "WS1:BYVAL", 0, {{3, 2, 0, 302}, {1, 1, 0, 302}},
                                    integer(1) + integer(2) + integer(0), 3, &status);
    EXPECT_EQ(status, 0) << Errmes;
    EXPECT_EQ(hex(reply), hex(ok_head() + NO_VALUE + results(69, 1, element(69, 1, 0, integer(10))) +
                              EMPTY_LOG));
}

TEST_F(Served, WsvarinitWithTwoIndexesFailsTheLabel) {
    int status = 0;
    const std::string reply = serve(69, WS_CALL, "WS1:TWODIM", 0, {{3, 3, 0, 302}, {1, 1, 0, 302}},
                                    integer(1) + integer(2) + integer(3) + integer(0), 4, &status);
    EXPECT_EQ(status, -55) << Errmes;
    ASSERT_GE(reply.size(), 13u);
    EXPECT_EQ(hex(reply.substr(11, 2)), hex(u16(55)));
}

// --- Object references ---------------------------------------------------------------------------

// A reference record: the class-table entry and the instance mark.
std::string reference(uint32_t entry, uint32_t mark) { return bytes({0x71, 0}) + be32(entry) + be32(mark); }

// Calls carrying instances of a class of the case's own (the class registry and the scripts
// loaded live for the process): members A, B (Integer) and N (a reference to another instance of the class). SAMEOBJ
// sets A of its first argument to 7 and answers Q.A * 100 + P.B, so 704 when both arguments are
// one instance made from A 3, B 4; DEPTH answers how many instances hang from P through N.
class References : public Served {
protected:
    void SetUp() override {
        Served::SetUp();
        static int next = 0;
        name_ = "WSO" + std::to_string(++next);
        script_ = "WSR" + std::to_string(next);
        const auto folder = root_->path() / "DEMO" / "STC";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / (name_ + ".stc"))
            << "INTEGER A\nINTEGER B\nINSTANCE N USING " << name_
            << "\n%%\nMETHOD Constructor\nEND\nMETHOD SETA(X)\n[R]A = X\nEND\n";
        ASSERT_EQ(Script_validation(nullptr, "DEMO", name_.c_str(), TS_CLASS, 0, 'S', false), 0)
            << Errmes;
        std::ofstream(root_->path() / "DEMO" / "TRT" / (script_ + ".src"))
            << "End\nSubprog SAMEOBJ(P, Q)\nVariable Instance P Using " << name_
            << "\nVariable Instance Q Using " << name_
            << "\nCallmet P.SETA(7)\nEnd Q.A * 100 + P.B\n";
        ASSERT_EQ(Script_validation(nullptr, "DEMO", script_.c_str(), TS_TREATMENT, 0, 'S', false),
                  0)
            << Errmes;
        int type = 0, cls = 0;
        class_sizes sizes;
        ASSERT_GE(declareClass(name_.c_str(), &type, &cls, &sizes), 0) << Errmes;
        ASSERT_NE(Class[cls], nullptr);
        ASSERT_NE(Class[cls]->program, nullptr);
        signature_.assign(reinterpret_cast<const char*>(Class[cls]->program->gr_md5), 16);
    }
    // The class table of one entry: the class's name, zero-padded, and a signature.
    std::string table(const std::string& signature) const {
        std::string entry = name_;
        entry.resize(WS_CLASS_NAME, '\0');
        return entry + signature;
    }
    // One instance's members with nothing below it: counts into structures, values returned.
    static std::string members(int a, int b, std::string* structures) {
        *structures += u16(1) + u16(1) + u16(0);
        return integer(a) + integer(b);
    }
    // Calls SAMEOBJ with two reference arguments (the class table signed with signature).
    std::string same_object(int protocol, const std::string& values, int count,
                            const std::string& structures, const std::string& signature,
                            int* status) {
        return serve(protocol, WS_FUNCTION, script_ + ":SAMEOBJ", 0,
                     {{1, 1, 0, 369}, {1, 1, 0, 369}}, values, count, status, table(signature),
                     structures);
    }
    std::string name_, script_;  // the class and the script of the label, both the case's own
    std::string signature_;
};

// The same instance passed twice is made once: its second occurrence carries its number, the
// label's change through P shows through Q. The reply's arguments name the class by its entry.
TEST_F(References, SameInstanceTwiceIsMadeOnce) {
    std::string structures;
    std::string values = reference(1, WS_NEW_INSTANCE) + members(3, 4, &structures);
    values += reference(1, 1) + members(3, 4, &structures);
    int status = -1;
    const std::string reply = same_object(69, values, 6, structures, signature_, &status);
    ASSERT_EQ(status, 0) << Errmes;
    EXPECT_EQ(hex(reply.substr(ok_head().size(), 10)), hex(message(integer(704))));
    // The first argument goes back as class entry 1, instance 1.
    EXPECT_NE(reply.find(element(69, 0, 0, bytes({1, 0}) + be32(0) + be32(1))), std::string::npos)
        << hex(reply);
}

// Instances may hang from instances; a null reference (mark 0) ends the chain.
TEST_F(References, NestedInstancesAreRead) {
    std::string structures, values;
    for (int level = 0; level < 3; ++level) {
        values += reference(1, WS_NEW_INSTANCE) + integer(level) + integer(4);
        structures += u16(1) + u16(1) + u16(1);
    }
    values += reference(0, WS_NULL_INSTANCE);
    values += reference(1, 1) + members(3, 4, &structures);
    int status = -1;
    const std::string reply = same_object(69, values, 13, structures, signature_, &status);
    ASSERT_EQ(status, 0) << Errmes;
    EXPECT_EQ(hex(reply.substr(ok_head().size(), 10)), hex(message(integer(704))));
}

// An absent element (three zero bytes) is taken for a value member of an instance, which keeps
// its cleared value; for a reference member it is no reference record.
TEST_F(References, AbsentElementOnlyForValueMembers) {
    const std::string absent = bytes({0, 0, 0});
    std::string structures = u16(1) + u16(1) + u16(0) + u16(1) + u16(1) + u16(0);
    std::string values = reference(1, WS_NEW_INSTANCE) + absent + integer(4) +
                         reference(1, 1) + integer(3) + absent;
    int status = -1;
    std::string reply = same_object(69, values, 6, structures, signature_, &status);
    ASSERT_EQ(status, 0) << Errmes;
    EXPECT_EQ(hex(reply.substr(ok_head().size(), 10)), hex(message(integer(704))));

    structures = u16(1) + u16(1) + u16(1);
    values = reference(1, WS_NEW_INSTANCE) + integer(3) + integer(4) + absent;
    status = 0;
    same_object(69, values, 4, structures, signature_, &status);
    EXPECT_EQ(status, -WS_SERIALIZATION) << Errmes;
    EXPECT_NE(std::string(Errmes).find("reference record expected"), std::string::npos) << Errmes;
}

// Bad references end the call before its label with the error the case names.
struct reference_case {
    const char* name;
    int protocol;
    bool other_signature;
    uint32_t entry, mark;
    int depth;  // instances nested inside the first one
    int error;
    const char* why;  // in the error's text
};
void PrintTo(const reference_case& c, std::ostream* os) { *os << c.name; }
class BadReference : public References, public ::testing::WithParamInterface<reference_case> {};

TEST_P(BadReference, RefusedBeforeTheLabel) {
    const reference_case& c = GetParam();
    std::string structures, values;
    for (int level = 0; level < c.depth; ++level) {
        values += reference(1, WS_NEW_INSTANCE) + integer(level) + integer(0);
        structures += u16(1) + u16(1) + u16(1);
    }
    values += reference(c.entry, c.mark);
    if (c.mark == WS_NEW_INSTANCE) values += members(3, 4, &structures);
    values += reference(0, WS_NULL_INSTANCE);
    std::string signature = signature_;
    if (c.other_signature) signature[0] = static_cast<char>(signature[0] ^ 1);
    int status = 0;
    const int count = c.depth * 3 + 1 + (c.mark == WS_NEW_INSTANCE ? 2 : 0) + 1;
    same_object(c.protocol, values, count, structures, signature, &status);
    EXPECT_EQ(status, -c.error) << Errmes;
    EXPECT_EQ(Errtvl, c.error) << Errmes;
    EXPECT_NE(std::string(Errmes).find(c.why), std::string::npos) << Errmes;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, BadReference,
    ::testing::Values(
        reference_case{"OtherSignature", 69, true, 1, WS_NEW_INSTANCE, 0, 136, "WSO"},
        reference_case{"UnknownInstanceNumber", 69, false, 1, 2, 0, 135, "unknown instance"},
        reference_case{"ClassEntryBeyondTheTable", 69, false, 2, WS_NEW_INSTANCE, 0, 135,
                       "class-table entry"},
        reference_case{"BeforeProtocol68", 67, false, 1, WS_NEW_INSTANCE, 0, 135,
                       "before protocol 68"},
        reference_case{"NestedTooDeeply", 69, false, 1, WS_NEW_INSTANCE, WS_DEPTH_MAX, 135,
                       "nested too deeply"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
