// The directory statements run by the test engine host against the directory service stand-in
// (tests/tools/qorldap.cpp), started by the real launcher from a bin folder of the case put first
// on PATH. Each case checks the printed variables, the exit status, the error display and the
// requests the service logged, in hex, one line each: "<header code> <body> [<blocks after>]".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "interp/run_root.h"
#include "interp/tvlrun_case.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"
#include "support/wait.h"

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);

namespace {

namespace fs = std::filesystem;
using tvlrun_case::NO_STACK;
using tvlrun_case::RunCase;

// The texts of the run cases and those of the directory statements' errors.
const tvltest::catalogue_lines& catalogue() {
    static const tvltest::catalogue_lines lines = [] {
        tvltest::catalogue_lines all = tvlrun_case::catalogue();
        all[13].insert({{56, "Invalid date"},
                        {85, "Too many slots"},
                        {93, "LDAP error"},
                        {126, "Channel is already open"}});
        return all;
    }();
    return lines;
}

// The directory every case searches.
const char* const DIRECTORY =
    "dn: dc=x\nOBJECTCLASS: top\n"
    "dn: ou=p,dc=x\nOBJECTCLASS: unit\n"
    "dn: cn=ann,ou=p,dc=x\nCN: ann\nMAIL: ann@x\nMAIL: ann2@x\n"
    "dn: cn=bob,ou=p,dc=x\nCN: bob\nMAIL: bob@x\n";

struct LdapCase {
    RunCase run;
    const char* releases;           // "RS": both compilers
    std::vector<std::string> log;   // the requests the service received, in order
    const char* environment = "";   // further variables for the service
};

void PrintTo(const LdapCase& c, std::ostream* os) { *os << c.run.name; }

class LdapRoot : public ::testing::Test {
protected:
    void SetUp() override {
        tvltest::lay_out_run_root(root(), catalogue());
        fs::create_directories(bin());
        fs::create_symlink(TVL_QORLDAP, bin() / "qorldap");
        std::ofstream(root() / "directory") << DIRECTORY;
    }

    fs::path root() const { return dir_.path(); }
    fs::path bin() const { return dir_.path() / "bin"; }

    // Runs MAIN with the service's settings and environment (variables for the host) first.
    tvltest::Output run(const RunCase& c, char release, const std::string& environment) {
        std::ofstream(root() / "DEMO" / "TRT" / "MAIN.src") << c.source;
        std::string options = "--folder DEMO --compile MAIN --run MAIN";
        for (const char* p : c.prints) options += " --print " + tvltest::shell_quoted(p);
        const char* path = getenv("PATH");
        const std::string settings =
            "PATH=" + tvltest::shell_quoted(bin().string() + ":" + TVL_BIN_DIR + ":" +
                                            (path != nullptr ? path : "")) +
            " TVLTEST_LDAP_LOG=" + tvltest::shell_quoted((root() / "ldap.log").string()) +
            " TVLTEST_LDAP_ERR=" + tvltest::shell_quoted((root() / "ldap.err").string()) +
            " TVLTEST_LDAP_LOCK=" + tvltest::shell_quoted(lock().string()) +
            " TVLTEST_LDAP_DIR=" + tvltest::shell_quoted((root() / "directory").string()) + " " +
            environment + " ";
        const tvltest::Output out = tvltest::run_shell(
            settings + tvlrun_case::command(root(), release, options), root() / "stderr");
        // The last request goes without an answer: the services have logged everything once
        // they have ended.
        EXPECT_TRUE(tvltest::wait_until([this] {
            const int fd = open(lock().c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
            const bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (fd >= 0) close(fd);
            return free;
        })) << "a directory service still runs";
        return out;
    }

    fs::path lock() const { return dir_.path() / "ldap.lock"; }

    std::vector<std::string> requests() const {
        const fs::path log = root() / "ldap.log";
        return fs::exists(log) ? tvlrun_case::lines_of(tvltest::read_file(log))
                               : std::vector<std::string>{};
    }

    tvltest::TempRoot dir_;
};

class Ldap : public LdapRoot, public ::testing::WithParamInterface<std::tuple<LdapCase, char>> {};

// The end request that stops a service.
#define END "0 06"

// The log without the end requests, and their count. The end request goes without an answer, so
// a service may log it after the next service it ran beside has logged its first requests.
std::pair<std::vector<std::string>, size_t> without_ends(const std::vector<std::string>& log) {
    std::vector<std::string> rest;
    for (const std::string& line : log)
        if (line != END) rest.push_back(line);
    return {rest, log.size() - rest.size()};
}

TEST_P(Ldap, PrintsStatusErrorsAndRequests) {
    const auto& [c, release] = GetParam();
    tvlrun_case::expect_run(c.run, run(c.run, release, c.environment));
    std::vector<std::string> got = requests();
    std::vector<std::string> expected = c.log;
    if (without_ends(expected).second > 1) {
        // Several services one after the other: each one's requests in their order, the end
        // requests wherever their services wrote them, the last one last.
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), END);
        size_t ends = 0, expected_ends = 0;
        std::tie(got, ends) = without_ends(got);
        std::tie(expected, expected_ends) = without_ends(expected);
        EXPECT_EQ(ends, expected_ends);
    }
    // A request with "..." is matched by its text before and after.
    ASSERT_EQ(got.size(), expected.size()) << ::testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i) {
        const size_t dots = expected[i].find("...");
        if (dots == std::string::npos) {
            EXPECT_EQ(got[i], expected[i]) << "request " << i;
            continue;
        }
        const std::string head = expected[i].substr(0, dots), tail = expected[i].substr(dots + 3);
        EXPECT_EQ(got[i].substr(0, head.size()), head) << "request " << i;
        ASSERT_GE(got[i].size(), head.size() + tail.size()) << "request " << i;
        EXPECT_EQ(got[i].substr(got[i].size() - tail.size()), tail) << "request " << i;
    }
}

// An error display of a failing statement.
#define FAILS(error, statement) {error, "MESSAGE ...: " statement, "...(No Label)", NO_STACK}

// Requests of the cases: an open with its 19-byte body and six texts, a close (the end: above).
#define OPEN_USER_5 \
    "0 01000000050000000400000000000000000000 0075007300650072000000000000000000000000"
#define CLOSE(id) "0 04000000" id

const LdapCase OPENS[] = {
    {{"one_text_opens_in_mode_8_with_byte_0",
      "Opldap \"user\", 5 Using [DIR1]\nClldap Using [DIR1]\n", {}, "", 0, {}},
     "RS", {OPEN_USER_5, CLOSE("01"), END}},
    // Three texts: mode 9, sent as 1 without further texts, as 9 with them.
    {{"three_texts_open_in_mode_9_with_byte_1",
      "Opldap \"a\", \"b\", \"c\", 7 Using [DIR1]\nClldap Using [DIR1]\n", {}, "", 0, {}},
     "RS",
     {"0 01000000070100000100010001000000000000 006100000062000000630000000000000000",
      CLOSE("01"), END}},
    {{"further_texts_send_the_mode_itself",
      "Opldap \"a\", \"b\", \"c\", 7 With Ssl \"d\", \"ee\" Using [DIR1]\nClldap Using [DIR1]\n",
      {}, "", 0, {}},
     "R",
     {"0 01000000070900000100010001000100020000 006100000062000000630000006400000065006500000000",
      CLOSE("01"), END}},
    {{"further_texts_send_the_mode_itself",
      "Opldap \"a\", \"b\", \"c\", 7 With \"d\", \"ee\" Using [DIR1]\nClldap Using [DIR1]\n",
      {}, "", 0, {}},
     "S",
     {"0 01000000070900000100010001000100020000 006100000062000000630000006400000065006500000000",
      CLOSE("01"), END}},
    {{"one_text_and_further_texts_send_8",
      "Opldap \"a\", 7 With Ssl \"d\" Using [DIR1]\nClldap Using [DIR1]\n", {}, "", 0, {}},
     "R",
     {"0 01000000070800000100000000000100000000 00610000000000000064000000000000",
      CLOSE("01"), END}},
    // No text at all (the class-based compiler's lone operand): mode 9.
    {{"integer_alone_opens_in_mode_9", "Opldap 7 Using [DIR1]\nClldap Using [DIR1]\n", {}, "",
      0, {}},
     "S", {"0 01000000070100000000000000000000000000 000000000000000000000000", CLOSE("01"), END}},
    {{"two_texts_are_error_93_and_nothing_is_sent", "Opldap \"a\", \"b\", 7 Using [DIR1]\n", {},
      "", 93, FAILS("ERROR 93 incorrect auth. mode : LDAP error", "Opldap \"a\", \"b\", 7 Using [DIR1]")},
     "RS", {}},
    {{"a_number_in_the_text_list_is_error_10", "Opldap 3, 7 Using [DIR1]\n", {}, "", 10,
      FAILS("ERROR 10 Opldap : Invalid calcul mode", "Opldap 3, 7 Using [DIR1]")},
     "RS", {}},
    {{"a_text_for_the_integer_is_error_10", "Opldap \"a\", \"7\" Using [DIR1]\n", {}, "", 10,
      FAILS("ERROR 10 Opldap : Invalid calcul mode", "Opldap \"a\", \"7\" Using [DIR1]")},
     "RS", {}},
    {{"an_abbreviation_with_a_class_part_is_error_7", "Opldap \"user\", 5 Using [AB:CD]\n", {},
      "", 7, FAILS("ERROR 7 [AB:CD] : Non-existent class", "Opldap \"user\", 5 Using [AB:CD]")},
     "RS", {}},
    // The second open of a name closes the first: one connection is counted, so the one close
    // ends the service.
    {{"second_open_of_a_name_closes_the_first",
      "Opldap \"user\", 5 Using [DIR1]\nOpldap \"user\", 5 Using [DIR1]\nClldap Using [DIR1]\n",
      {}, "", 0, {}},
     "RS", {OPEN_USER_5, CLOSE("01"), OPEN_USER_5, CLOSE("02"), END}},
    {{"the_ninth_connection_fails_at_the_slot_reservation",
      "Opldap \"user\", 5 Using [C1]\nOpldap \"user\", 5 Using [C2]\nOpldap \"user\", 5 Using [C3]\n"
      "Opldap \"user\", 5 Using [C4]\nOpldap \"user\", 5 Using [C5]\nOpldap \"user\", 5 Using [C6]\n"
      "Opldap \"user\", 5 Using [C7]\nOpldap \"user\", 5 Using [C8]\nOpldap \"user\", 5 Using [C9]\n",
      {}, "", 85, FAILS("ERROR 85 ...: Too many slots", "Opldap \"user\", 5 Using [C9]")},
     "RS",
     {OPEN_USER_5, OPEN_USER_5, OPEN_USER_5, OPEN_USER_5, OPEN_USER_5, OPEN_USER_5, OPEN_USER_5,
      OPEN_USER_5}},
    // A refused open leaves no connection: the close sends nothing, a search has no connection.
    {{"a_refused_open_leaves_no_connection",
      "Integer N, E\nOnerrgo H\nOpldap \"user\", 5 Using [DIR1]\nClldap Using [DIR1]\n"
      "Char A(9)\nSrldapbs \"b\" Filter \"f\" With A As \"cn\" Using [DIR1]\nEnd\n"
      "H:\nN = N + 1\nE = stat1\nResume\n",
      {"N", "E"}, "N=2\nE=7\n", 0, {}},
     "RS", {OPEN_USER_5, "0 05", END}, "TVLTEST_LDAP_FAIL=1=150:bad"},
    // Without an abbreviation every statement names the connection of three blanks.
    {{"no_abbreviation_names_one_connection",
      "Char A(9)\nOpldap \"user\", 5\nSrldapbs \"dc=x\" Filter \"(objectclass=top)\" With A As "
      "\"objectclass\"\nClldap\n",
      {"A"}, "A=top\n", 0, {}},
     "R", {OPEN_USER_5, "0 0200000001...", CLOSE("01"), END}},
    // After the last close, the service has ended: the next open starts another one.
    {{"the_last_close_ends_the_service",
      "Opldap \"user\", 5 Using [DIR1]\nClldap Using [DIR1]\nOpldap \"user\", 5 Using [DIR1]\n"
      "Clldap Using [DIR1]\n",
      {}, "", 0, {}},
     "RS", {OPEN_USER_5, CLOSE("01"), END, OPEN_USER_5, CLOSE("01"), END}},
};

// The searches: the scope, the names, descriptors, base, filter and limits sent, the values
// assigned and fstat.
#define SEARCH_HEAD(scope) "0 0200000001" scope
// A for "cn" (Char 9, two elements) and M for "mail" (a clob of class 0, three elements).
#define AM_DESCRIPTORS                                                                   \
    "00000000" "00000000" "0000" "017a" "0002" "0000" "0000" "41000000000000000000000000" "09" \
    "00000000"                                                                                 \
    "00000000" "00000028" "0000" "017d" "0003" "0000" "0000" "4d000000000000000000000000" "00" \
    "00000000"
#define DECLARE_AM "Char A(9)(2), B(9), C(9)\nClbfile M(0)(3)\nOpldap \"user\", 5 Using [D]\n"

const LdapCase SEARCHES[] = {
    {{"base_search_fills_the_targets_and_next_gives_no_entry",
      DECLARE_AM
      "Srldapbs \"cn=ann,ou=p,dc=x\" Filter \"(cn=*)\" With A As \"cn\", M As \"mail\" Sized 10, "
      "268435455 Using [D]\nB = A(0)\nNxldap Using [D]\nClldap Using [D]\n",
      {"B", "M(0)", "M(1)", "M(2)", "fstat"}, "B=ann\nM(0)=ann@x\nM(1)=ann2@x\nM(2)=\nfstat=5\n",
      0, {}},
     "RS",
     {OPEN_USER_5,
      // Two attributes, 8 bytes of names, 3,112 bytes of results (two Char 9 of 20 bytes, three
      // clobs of 1,024), the name lengths, the base and filter lengths, the limits.
      SEARCH_HEAD("00") "0002" "0008" "00000c28" "0002" "0004" "0010" "0006"
                        "0000000a" "0fffffff " AM_DESCRIPTORS "434e00" "4d41494c00"
                        "0063006e003d0061006e006e002c006f0075003d0070002c00640063003d00780000"
                        "00280063006e003d002a00290000",
      CLOSE("01"), END}},
    // One level: the state is kept; each Nxldap reads the next entry into the targets (an
    // element the entry has no value for is emptied), then fstat 5.
    {{"one_level_search_then_each_next_entry",
      DECLARE_AM
      "Integer F\nSrldaplv \"ou=p,dc=x\" Filter \"(cn=*)\" With A As \"cn\", M As \"mail\" "
      "Using [D]\nB = A(0)\nNxldap Using [D]\nC = A(0)\nF = fstat\nNxldap Using [D]\n"
      "Clldap Using [D]\n",
      {"B", "C", "M(0)", "M(1)", "F", "fstat"}, "B=ann\nC=bob\nM(0)=bob@x\nM(1)=\nF=0\nfstat=5\n",
      0, {}},
     "RS",
     {OPEN_USER_5, SEARCH_HEAD("01") "...", "0 0300000001", "0 0300000001", CLOSE("01"), END}},
    {{"subtree_search_reads_every_entry_below_the_base",
      DECLARE_AM
      "Srldaptr \"dc=x\" Filter \"(cn=*)\" With A As \"cn\" Using [D]\nB = A(0)\n"
      "Nxldap Using [D]\nC = A(0)\nNxldap Using [D]\nClldap Using [D]\n",
      {"B", "C", "fstat"}, "B=ann\nC=bob\nfstat=5\n", 0, {}},
     "RS",
     {OPEN_USER_5, SEARCH_HEAD("02") "...", "0 0300000001", "0 0300000001", CLOSE("01"), END}},
    // No entry: fstat 5, the targets keep their values and there is no state to read on.
    {{"search_without_entry_gives_fstat_5",
      DECLARE_AM
      "Integer F\nA(0) = \"kept\"\nSrldaplv \"ou=p,dc=x\" Filter \"(cn=zed)\" With A As \"cn\" "
      "Using [D]\nF = fstat\nNxldap Using [D]\nClldap Using [D]\n",
      {"A(0)", "F", "fstat"}, "A(0)=kept\nF=5\nfstat=5\n", 0, {}},
     "RS", {OPEN_USER_5, SEARCH_HEAD("01") "...", CLOSE("01"), END}},
    {{"next_without_search_gives_fstat_5_and_sends_nothing",
      DECLARE_AM "Nxldap Using [D]\nClldap Using [D]\n", {"fstat"}, "fstat=5\n", 0, {}},
     "RS", {OPEN_USER_5, CLOSE("01"), END}},
    // Attribute names in upper case for the Latin-1 letters, in UTF-8 with a zero byte.
    {{"attribute_names_go_in_upper_case",
      DECLARE_AM
      "Srldapbs \"dc=x\" Filter \"(objectclass=*)\" With A As \"cn\", M As \"m\xc3\xa9l\" "
      "Using [D]\nClldap Using [D]\n",
      {"A(0)", "fstat"}, "A(0)=\nfstat=0\n", 0, {}},
     "RS",
     {OPEN_USER_5,
      SEARCH_HEAD("00") "0002" "0008" "00000c28" "0002" "0004" "...434e00" "4dc3894c00"
                        "00640063003d00780000" "0028006f0062006a0065006300740063006c006100730073003d002a00290000",
      CLOSE("01"), END}},
    {{"limit_of_minus_one_is_error_10_sized",
      DECLARE_AM "Srldapbs \"dc=x\" Filter \"(cn=*)\" With A As \"cn\" Sized -1 Using [D]\n",
      {}, "", 10,
      FAILS("ERROR 10 Sized : Invalid calcul mode",
            "Srldapbs \"dc=x\" Filter \"(cn=*)\" With A As \"cn\" Sized -1 Using [D]")},
     "RS", {OPEN_USER_5}},
    {{"second_limit_above_hex_fffffff_is_error_10_sized",
      DECLARE_AM
      "Srldapbs \"dc=x\" Filter \"(cn=*)\" With A As \"cn\" Sized 1, 268435456 Using [D]\n",
      {}, "", 10,
      FAILS("ERROR 10 Sized : Invalid calcul mode",
            "Srldapbs \"dc=x\" Filter \"(cn=*)\" With A As \"cn\" Sized 1, 268435456 Using [D]")},
     "RS", {OPEN_USER_5}},
    {{"empty_filter_is_error_93",
      DECLARE_AM "Srldapbs \"dc=x\" Filter \"\" With A As \"cn\" Using [D]\n", {}, "", 93,
      FAILS("ERROR 93 no filter : LDAP error",
            "Srldapbs \"dc=x\" Filter \"\" With A As \"cn\" Using [D]")},
     "RS", {OPEN_USER_5}},
    {{"missing_filter_is_error_93",
      DECLARE_AM "Srldapbs \"dc=x\" With A As \"cn\" Using [D]\n", {}, "", 93,
      FAILS("ERROR 93 no filter : LDAP error", "Srldapbs \"dc=x\" With A As \"cn\" Using [D]")},
     "S", {OPEN_USER_5}},
    {{"a_numeric_base_is_error_10",
      DECLARE_AM "Srldapbs 4 Filter \"(cn=*)\" With A As \"cn\" Using [D]\n", {}, "", 10,
      FAILS("ERROR 10 Srldapbs : Invalid calcul mode",
            "Srldapbs 4 Filter \"(cn=*)\" With A As \"cn\" Using [D]")},
     "RS", {OPEN_USER_5}},
    {{"an_integer_target_is_error_70_with_its_name",
      DECLARE_AM "Integer N\nSrldapbs \"dc=x\" Filter \"(cn=*)\" With N As \"cn\" Using [D]\n",
      {}, "", 70,
      FAILS("ERROR 70 N : Invalid parameter type",
            "Srldapbs \"dc=x\" Filter \"(cn=*)\" With N As \"cn\" Using [D]")},
     "RS", {OPEN_USER_5}},
    {{"a_target_of_two_dimensions_is_error_55",
      DECLARE_AM "Char Z(5)(2,2)\nSrldapbs \"dc=x\" Filter \"(cn=*)\" With Z As \"cn\" Using [D]\n",
      {}, "", 55,
      FAILS("ERROR 55 Z : Too many dimensions",
            "Srldapbs \"dc=x\" Filter \"(cn=*)\" With Z As \"cn\" Using [D]")},
     "RS", {OPEN_USER_5}},
    {{"an_empty_attribute_name_is_error_5",
      DECLARE_AM "Srldapbs \"dc=x\" Filter \"(cn=*)\" With A As \"\" Using [D]\n", {}, "", 5,
      FAILS("ERROR 5 Srldapbs : Syntax error",
            "Srldapbs \"dc=x\" Filter \"(cn=*)\" With A As \"\" Using [D]")},
     "RS", {OPEN_USER_5}},
    {{"a_connection_never_opened_is_internal_error_7",
      DECLARE_AM "Srldapbs \"dc=x\" Filter \"(cn=*)\" With A As \"cn\" Using [NONE]\n", {}, "", 7,
      FAILS("ERROR 7 src/interchange/ldap.cpp:....srldap_i : Non-existent class",
            "Srldapbs \"dc=x\" Filter \"(cn=*)\" With A As \"cn\" Using [NONE]")},
     "RS", {OPEN_USER_5}},
    // A blob target receives the value's bytes.
    {{"a_blob_target_receives_the_bytes",
      "Blbfile Z(0)\nInteger N\nOpldap \"user\", 5 Using [D]\nSrldapbs \"cn=ann,ou=p,dc=x\" "
      "Filter \"(cn=*)\" With Z As \"cn\" Using [D]\nN = len(Z)\nClldap Using [D]\n",
      {"N"}, "N=3\n", 0, {}},
     "RS",
     {OPEN_USER_5,
      SEARCH_HEAD("00") "0001" "0003" "00000400" "0002" "0010" "0006" "00000000" "00000000 "
                        "00000000" "00000000" "0000" "017c" "0001" "0000" "0000"
                        "5a000000000000000000000000" "00" "00000000" "434e00...",
      CLOSE("01"), END}},
    // A refused next entry: error 256 - status with its text.
    {{"a_refused_next_entry_is_error_256_minus_the_status",
      DECLARE_AM "Srldaplv \"ou=p,dc=x\" Filter \"(cn=*)\" With A As \"cn\" Using [D]\n"
      "Nxldap Using [D]\n",
      {}, "", 126, FAILS("ERROR 126 busy : Channel is already open", "Nxldap Using [D]")},
     "RS", {OPEN_USER_5, SEARCH_HEAD("01") "...", "0 0300000001", "0 05"},
     "TVLTEST_LDAP_FAIL=3=130:busy"},
    // A status of 128 or more: error 256 - status with the text operation 5 fetches.
    {{"a_refused_search_is_error_256_minus_the_status_with_its_text",
      DECLARE_AM "Srldapbs \"dc=x\" Filter \"(cn=*)\" With A As \"cn\" Using [D]\n", {}, "", 56,
      FAILS("ERROR 56 no such base : Invalid date",
            "Srldapbs \"dc=x\" Filter \"(cn=*)\" With A As \"cn\" Using [D]")},
     "RS", {OPEN_USER_5, SEARCH_HEAD("00") "...", "0 05"}, "TVLTEST_LDAP_FAIL=2=200:no\\ such\\ base"},
};

std::string name_of(const ::testing::TestParamInfo<std::tuple<LdapCase, char>>& info) {
    return std::string(std::get<0>(info.param).run.name) + "_" + std::get<1>(info.param);
}

// The texts of an open may hold a password: the engine's trace, every channel on, shows none of
// them in any form; the trace flag of the open says the directory channel is on.
TEST_F(LdapRoot, NoTraceHoldsTheTextsOfAnOpen) {
    const RunCase c{"secret",
                    "Opldap \"user\", \"pw7Kx\", \"acct\", 5 With Ssl \"Ss9Qz\" Using [D]\n"
                    "Clldap Using [D]\n",
                    {}, "", 0, {}};
    tvlrun_case::expect_run(c, run(c, 'R', "TVLRUN_TRACE=32767"));
    ASSERT_EQ(requests().size(), 3u);
    EXPECT_EQ(requests()[0].substr(0, 16), "0 01000000050901") << requests()[0];
    const std::string trace = tvlrun_case::run_trace(root());
    ASSERT_NE(trace.find("Opldap"), std::string::npos) << "no trace of the run";
    for (const char* secret : {"pw7Kx", "Ss9Qz"}) {
        const std::string text = secret;
        char hex[16], wide_hex[32];
        std::snprintf(hex, sizeof hex, " %02x %02x %02x", text[0], text[1], text[2]);
        std::snprintf(wide_hex, sizeof wide_hex, " 00 %02x 00 %02x", text[0], text[1]);
        const std::string wide = std::string(".") + text[0] + "." + text[1] + "." + text[2];
        for (const std::string& form : {text, std::string(hex), std::string(wide_hex), wide})
            EXPECT_EQ(trace.find(form), std::string::npos) << "the trace shows " << form;
    }
}

// Each case under each compiler it is written for.
template <size_t N>
std::vector<std::tuple<LdapCase, char>> under_releases(const LdapCase (&cases)[N]) {
    std::vector<std::tuple<LdapCase, char>> out;
    for (const LdapCase& c : cases)
        for (const char* r = c.releases; *r != 0; ++r) out.emplace_back(c, *r);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Opens, Ldap, ::testing::ValuesIn(under_releases(OPENS)), name_of);
INSTANTIATE_TEST_SUITE_P(Searches, Ldap, ::testing::ValuesIn(under_releases(SEARCHES)), name_of);

}  // namespace
