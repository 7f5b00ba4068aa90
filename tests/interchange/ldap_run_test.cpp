// The directory statements run by the test engine host against the directory service stand-in
// (tests/tools/qorldap.cpp), started by the real launcher from a bin folder of the case put first
// on PATH. Each case checks the printed variables, the exit status, the error display and the
// requests the service logged, in hex, one line each: "<header code> <body> [<blocks after>]".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "interp/run_root.h"
#include "interp/tvlrun_case.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);

namespace {

namespace fs = std::filesystem;
using tvlrun_case::NO_STACK;
using tvlrun_case::RunCase;

const tvltest::catalogue_lines& catalogue() {
    static const tvltest::catalogue_lines lines = {
        {13,
         {{0, "Errors"},
          {5, "Syntax error"},
          {7, "Non-existent class"},
          {10, "Invalid calcul mode"},
          {26, "Internal error"},
          {55, "Too many dimensions"},
          {56, "Invalid date"},
          {70, "Invalid parameter type"},
          {85, "Too many slots"},
          {93, "LDAP error"}}},
    };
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

class Ldap : public ::testing::TestWithParam<std::tuple<LdapCase, char>> {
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
        const std::string settings =
            "PATH=" + tvltest::shell_quoted(bin().string() + ":" + TVL_BIN_DIR + ":" +
                                            getenv("PATH")) +
            " TVLTEST_LDAP_LOG=" + tvltest::shell_quoted((root() / "ldap.log").string()) +
            " TVLTEST_LDAP_ERR=" + tvltest::shell_quoted((root() / "ldap.err").string()) +
            " TVLTEST_LDAP_DIR=" + tvltest::shell_quoted((root() / "directory").string()) + " " +
            environment + " ";
        return tvltest::run_shell(settings + tvlrun_case::command(root(), release, options),
                                  root() / "stderr");
    }

    std::vector<std::string> requests() const {
        const fs::path log = root() / "ldap.log";
        return fs::exists(log) ? tvlrun_case::lines_of(tvltest::read_file(log))
                               : std::vector<std::string>{};
    }

    tvltest::TempRoot dir_;
};

TEST_P(Ldap, PrintsStatusErrorsAndRequests) {
    const auto& [c, release] = GetParam();
    tvlrun_case::expect_run(c.run, run(c.run, release, c.environment));
    EXPECT_EQ(requests(), c.log);
}

// An error display of a failing statement.
#define FAILS(error, statement) {error, "MESSAGE ...: " statement, "...(No Label)", NO_STACK}

// Requests of the cases: an open with its 19-byte body and six texts, a close, the end.
#define OPEN_USER_5 \
    "0 01000000050000000400000000000000000000 0075007300650072000000000000000000000000"
#define CLOSE(id) "0 04000000" id
#define END "0 06"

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
};

std::string name_of(const ::testing::TestParamInfo<std::tuple<LdapCase, char>>& info) {
    return std::string(std::get<0>(info.param).run.name) + "_" + std::get<1>(info.param);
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
