// Remote user-interface exchanges with the client, from the outside: the real engine host
// `uihost` runs a compiled treatment that calls Calliu or funciu, and the UI client stand-in
// decodes the exchange request and its blocks and answers with the client's side of it (value
// answers, the result head, the return value, the output records and the timing record). The
// logs are compared with golden logs, over the protocol versions where the wire changes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "interp/run_root.h"
#include "support/bytes.h"
#include "support/case_name.h"
#include "support/escapes.h"
#include "support/scoped_env.h"
#include "support/maskgen_run.h"
#include "support/tmpdir.h"
#include "support/uiclient.h"
#include "support/uihost_session.h"
#include "support/wait.h"

namespace {

using namespace tvltest::uic;

using Session = tvltest::HostSession;

class Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        tvltest::lay_out_run_root(root_.path(), {{13,
                                                  {{0, "Errors"},
                                                   {6, "Non-existent variable"},
                                                   {7, "Non-existent class"},
                                                   {55, "Too many dimensions"},
                                                   {135, "Serialization error"},
                                                   {146, "Error raised by client"}}}});
    }
    // Runs label MAIN of the treatment `source` (compiled by `compiler`) in uihost with a client
    // of the protocol version, answered by the rules.
    Session run(char compiler, int version, const std::string& source, const std::string& rules) {
        std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << source;
        tvltest::ScopedEnv letter("TVL_VERSION", std::string(1, compiler));
        tvltest::ScopedEnv dir("TVLDIR", root_.path().string());
        Config c;
        c.startup = {"Main", "1500" + std::to_string(version)};
        c.rules = parse_answers(rules);
        return tvltest::host_session(std::move(c),
                                     {TVL_UIHOST, "--folder", "DEMO", "run", "MAIN", "MAIN"},
                                     root_.path() / "engine.err");
    }
    tvltest::TempRoot root_;
};

// ---- Bytes -------------------------------------------------------------------------------------

using tvltest::Bytes;
using tvltest::bytes;
using tvltest::be32;
using tvltest::operator+;

Bytes u16(int v) { return bytes({(v >> 8) & 255, v & 255}); }
Bytes count(int version, int n) { return version >= 69 ? be32(static_cast<uint32_t>(n)) : u16(n); }
Bytes integer(int v) { return bytes({0x2E, 0}) + be32(static_cast<uint32_t>(v)); }
Bytes message(const Bytes& body) { return be32(static_cast<uint32_t>(body.size())) + body; }

std::string hex(const Bytes& b) {
    std::string h = tvltest::hex(b);
    if (!h.empty()) h.pop_back();
    return h;
}

// The reply head a client sends back: the mark, the error number, the line, the script text,
// the flag and the message.
Bytes reply_head(int status, const std::string& text) {
    return bytes({0x13, 1, 1, 0, 0, 0, 0, 0}) + u16(status) + u16(0) + tvltest::str("") +
           bytes({status != 0}) + tvltest::str(text);
}

// One output record: from protocol 68 the level first, then the rank and the index.
Bytes output(int version, int rank, int index, const Bytes& value) {
    return (version >= 68 ? u16(0) : Bytes{}) + u16(rank) + u16(index) + value;
}

// The client's side of the exchange: a value answer with no value and a count of 0, the result
// head, the return value, the output records and, from protocol 67, the timing record with four
// empty slots.
std::string client_side(int version, const Bytes& head, const Bytes& value,
                        const std::vector<Bytes>& outputs) {
    Bytes records = count(version, static_cast<int>(outputs.size()));
    for (const Bytes& o : outputs) records = records + o;
    Bytes all = bytes({0, 0, 0}) + u16(static_cast<int>(head.size())) + head + message(value) +
                message(records);
    if (version >= 67) all = all + message(u16(4) + Bytes(8, 0));
    return "on 17/11 answer hex " + hex(all) + "\n";
}

// The bytes of the logged block `what` ("call-descriptors", "call-values"), empty when absent.
Bytes logged_block(const Outcome& o, const std::string& what) {
    for (const std::string& line : o.log) {
        if (line.rfind(what + " n=", 0) != 0) continue;
        const size_t open = line.find('"');
        const std::string text = tvltest::unescape(line.substr(open + 1, line.size() - open - 2));
        return Bytes(text.begin(), text.end());
    }
    return {};
}
std::string logged_request(const Outcome& o) {
    for (const std::string& line : o.log)
        if (line.rfind("w=0 17/11 ", 0) == 0) return line.substr(line.rfind('[') + 1);
    return "";
}

// ---- Calliu by protocol version --------------------------------------------------------------

// N and T pass by reference, "abc" by value; the client sends N = 9 and T(2) = 8 back.
const char* const CALL_N_T =
    "MAIN:\nInteger N, T(3)\nN = 5\nT(1) = 7\nDbgexcept = 6\n"
    "Calliu \"LAB\" With N, T, \"abc\"\n"
    "If N = 9\nNap \"N9\"\nEndif\nIf T(2) = 8\nNap \"T8\"\nEndif\nEnd\n";

class CalliuVersions : public Exchange, public testing::WithParamInterface<int> {};

TEST_P(CalliuVersions, SendsTheBlocksAndStoresWhatComesBack) {
    const int v = GetParam();
    const std::string rules =
        client_side(v, reply_head(0, ""), u16(0),
                    {output(v, 0, 0, integer(9)), output(v, 1, 2, integer(8))});
    const Session s = run('R', v, CALL_N_T, rules);
    ASSERT_EQ(s.exit_code(), 0) << s.log;
    // The terminal-class request, the empty field identity, the label, from 67 the log mask.
    const Bytes request = bytes({0x11, 0x0b, 0, 0, 0, 0, 0, 0}) + tvltest::str("LAB") +
                          (v >= 67 ? be32(6) : Bytes{});
    EXPECT_EQ(logged_request(s.outcome), hex(request) + "]") << s.log;
    const Bytes descriptors = u16(12) + u16(1) + u16(1) + u16(0) + u16(302) + u16(3) + u16(3) +
                              u16(0) + u16(302) + u16(1) + u16(1) + u16(255) + u16(378);
    EXPECT_EQ(hex(logged_block(s.outcome, "call-descriptors")), hex(descriptors));
    const Bytes values = count(v, 5) + integer(5) + integer(0) + integer(7) + integer(0) +
                         bytes({0x7a, 3, 0, 'a', 0, 'b', 0, 'c', 0, 0});
    EXPECT_EQ(hex(logged_block(s.outcome, "call-values")), hex(values));
    EXPECT_NE(s.log.find("s=\"N9\""), std::string::npos) << s.log;
    EXPECT_NE(s.log.find("s=\"T8\""), std::string::npos) << s.log;
}

INSTANTIATE_TEST_SUITE_P(Protocols, CalliuVersions, testing::Values(65, 67, 68, 69),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

TEST_F(Exchange, CalliuWithAClientBefore65RunsNoExchange) {
    const Session r = run('R', 64, "MAIN:\nInteger N\nCalliu \"LAB\" With N\nNap \"after\"\nEnd\n", "");
    EXPECT_EQ(r.exit_code(), 0) << r.log;
    EXPECT_EQ(logged_request(r.outcome), "") << r.log;
    EXPECT_NE(r.log.find("s=\"after\""), std::string::npos) << r.log;
}

TEST_F(Exchange, FunciuReturnsTheClientsFinalValue) {
    const std::string rules = client_side(68, reply_head(0, ""), integer(8),
                                          {output(68, 0, 0, integer(9))});
    const Session s = run('S', 68,
                          "End\nSubprog MAIN()\nVariable Integer N, R\nN = 5\nR = 1\n"
                          "R = Funciu \"LAB\" With (N, 3)\nIf N = 9\nNap \"N9\"\nEndif\n"
                          "If R = 8\nNap \"R8\"\nEndif\nEnd\n",
                          rules);
    ASSERT_EQ(s.exit_code(), 0) << s.log;
    EXPECT_NE(s.log.find("s=\"N9\""), std::string::npos) << s.log;
    EXPECT_NE(s.log.find("s=\"R8\""), std::string::npos) << s.log;
}

// ---- Argument encodings -----------------------------------------------------------------------

TEST_F(Exchange, ClobsByTheirLengthAndShortintsInFourBytes) {
    const std::string c254(254, 'x'), c255(255, 'y');
    const std::string source = "MAIN:\nShortint S\nS = -2\nCalliu \"L\" With S, \"" + c254 +
                               "\", \"" + c255 + "\"\nEnd\n";
    const Session s = run('R', 68, source, client_side(68, reply_head(0, ""), u16(0), {}));
    ASSERT_EQ(s.exit_code(), 0) << s.log;
    const Bytes d = logged_block(s.outcome, "call-descriptors");
    ASSERT_EQ(d.size(), 2u + 3 * 8) << s.log;
    // The long clob's size word is its size class, which its record repeats.
    const int size_class = d[2 + 16 + 5];
    EXPECT_EQ(hex(d), hex(u16(12) + u16(1) + u16(1) + u16(0) + u16(301) + u16(1) + u16(1) +
                          u16(255) + u16(378) + u16(1) + u16(1) + u16(size_class) + u16(381)));
    Bytes short_clob = bytes({0x7a, 254});
    for (char c : c254) short_clob = short_clob + bytes({0, c});
    const Bytes values = count(68, 3) + bytes({0x2d, 0, 0xff, 0xfe}) + short_clob + u16(0) +
                         bytes({0x7d, size_class}) + be32(255) + tvltest::text_bytes(c255);
    EXPECT_EQ(hex(logged_block(s.outcome, "call-values")), hex(values));
}

// Below protocol 69 the value block counts its values in 16 bits: three arguments of 30,000
// elements each are refused there before anything is sent, and go whole from 69.
class ValueCounts : public Exchange, public testing::WithParamInterface<int> {};

TEST_P(ValueCounts, OnlyWhatTheCountCanSayIsSent) {
    const int v = GetParam();
    const Session s = run('R', v,
                          "MAIN:\nInteger A(30000), B(30000), C(30000)\n"
                          "Calliu \"L\" With A, B, C\nEnd\n",
                          v >= 69 ? client_side(v, reply_head(0, ""), u16(0), {}) : "");
    if (v < 69) {
        EXPECT_EQ(s.exit_code(), 135) << s.log;
        EXPECT_NE(s.log.find("Serialization error"), std::string::npos) << s.log;
        EXPECT_EQ(logged_request(s.outcome), "") << s.log;
        return;
    }
    ASSERT_EQ(s.exit_code(), 0) << s.log;
    const Bytes values = logged_block(s.outcome, "call-values");
    ASSERT_GE(values.size(), 4u) << s.log;
    EXPECT_EQ(hex(Bytes(values.begin(), values.begin() + 4)), hex(be32(90000)));
}

INSTANTIATE_TEST_SUITE_P(Protocols, ValueCounts, testing::Values(68, 69),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

// ---- Failures ---------------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    const char* call;   // the statement after N = 5
    std::string rules;  // the client's answers
    int status;         // the engine's exit status
    const char* shown;  // a text of the error box
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failures : public Exchange, public testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, EndTheStatementWithTheirError) {
    const FailureCase& c = GetParam();
    const Session s = run('R', 68, std::string("MAIN:\nInteger N\nN = 5\n") + c.call + "\nEnd\n",
                          c.rules);
    EXPECT_EQ(s.exit_code(), c.status) << s.log;
    EXPECT_NE(s.log.find(c.shown), std::string::npos) << s.log;
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, Failures,
    testing::Values(
        FailureCase{"remote_error_after_the_exchange", "Calliu \"LAB\" With N",
                    client_side(68, reply_head(12, "boom"), u16(0), {}), 146, "boom"},
        FailureCase{"short_head_error_number", "Calliu \"LAB\" With N",
                    client_side(68, bytes({0, 0, 0, 12, 0, 0}), u16(0), {}), 146,
                    "Error raised by client"},
        FailureCase{"output_rank_past_the_arguments", "Calliu \"LAB\" With N",
                    client_side(68, reply_head(0, ""), u16(0), {output(68, 1, 0, integer(9))}),
                    135, "Serialization error"},
        FailureCase{"link_name_without_an_open_channel", "Calliu \"LAB\" With N Using [LNK]", "",
                    131, "LNK"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Field designations -----------------------------------------------------------------------

// A mask of a display zone Z1 and a display array ZL of three elements, each element with a zone
// code of its own, put in a box so that its zones are made.
const char* const PAGE = R"(mask PAGE PAG
window 0 0 200 80
zone Z1 302 4 1 8 2 1 display 0x5a31 "one"
zone ZL 302 4 3 16 2 2 display 0x4c30,0x4c31,0x4c32 "list"
)";

struct DesignationCase {
    const char* name;
    const char* field;     // what follows From
    int status;            // the engine's exit status
    const char* expected;  // the field identity sent (hex), or a text of the error box
};
void PrintTo(const DesignationCase& c, std::ostream* os) { *os << c.name; }

class Designations : public Exchange, public testing::WithParamInterface<DesignationCase> {
protected:
    void SetUp() override {
        Exchange::SetUp();
        const tvltest::Output made = tvltest::make_mask(root_.path(), PAGE);
        ASSERT_EQ(made.status, 0) << made.err;
    }
};

// The designated variable is found on the mask that holds it, named plainly or through the mask's
// abbreviation, and its field's identity travels before the label; a refused designation sends
// nothing.
TEST_P(Designations, NameTheFieldOfTheMaskThatHoldsIt) {
    const DesignationCase& c = GetParam();
    const Session s =
        run('R', 68,
            std::string("MAIN:\nInteger N\nMask \"PAGE\" [M:PAG]\nInpbox Mask [M:PAG] As [WIN]\n"
                        "Calliu \"LAB\" From ") +
                c.field + " With N\nEnd\n",
            c.status == 0 ? client_side(68, reply_head(0, ""), u16(0), {}) : "");
    ASSERT_EQ(s.exit_code(), c.status) << s.log;
    if (c.status == 0) {
        EXPECT_EQ(logged_request(s.outcome),
                  "11 0b " + std::string(c.expected) + " " + hex(tvltest::str("LAB") + be32(0)) +
                      "]")
            << s.log;
        return;
    }
    EXPECT_NE(s.log.find(c.expected), std::string::npos) << s.log;
    EXPECT_EQ(logged_request(s.outcome), "") << s.log;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, Designations,
    testing::Values(
        DesignationCase{"plain_name", "Z1", 0, "02 01 5a 31 00 00"},
        DesignationCase{"through_the_abbreviation", "[M:PAG]Z1", 0, "02 01 5a 31 00 00"},
        DesignationCase{"array_line", "ZL(1)", 0, "02 01 4c 31 00 00"},
        DesignationCase{"line_the_array_does_not_have", "ZL(7)", 6, "Non-existent variable ZL"},
        DesignationCase{"two_indexes", "ZL(1, 2)", 55, "ZL"},
        DesignationCase{"variable_of_no_mask", "N", 7, "N"},
        DesignationCase{"undeclared_name", "NOFIELD", 7, "NOFIELD"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
