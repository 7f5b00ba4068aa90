// The data-entry exchange and the printer conversation through the engine host: the client's
// answers on its standard input, the requests read back from its standard output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/case_name.h"
#include "support/catalogue_file.h"
#include "support/formatrows.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"

namespace {

namespace fs = std::filesystem;
using namespace tvltest::chars;

// One run of the engine host. An empty requests value is a check too: the run must then write
// nothing to standard output.
struct ExchangeCase {
    const char* name;
    std::vector<std::string> args;
    Bytes answers;
    Bytes requests;
    std::string report;  // the line on standard error
};
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class HostExchange : public ::testing::TestWithParam<ExchangeCase> {
protected:
    // GoogleTest builds a new fixture, and so a new root, for each test. The stream is a temporary
    // that closes at the end of its statement, so the settings are written out before the host
    // starts.
    void SetUp() override {
        fs::create_directories(root.path() / "cfg");
        std::ofstream(root.path() / "cfg" / "configRuntime.json") << R"({"IsWhitelistDisabled": true})";
        tvltest::write_catalogue(root.path(), {{13, {{0, "Errors"}}}});
    }
    tvltest::TempRoot root;
};

TEST_P(HostExchange, RequestsAndResult) {
    const ExchangeCase& c = GetParam();
    const fs::path input = root.path() / "answers";
    std::ofstream(input, std::ios::binary) << c.answers;
    std::string command = std::string(TVL_UIHOST) + " --tvldir " + tvltest::shell_quoted(root.path());
    // The command goes through a shell, so each argument is quoted: the printer case passes #,
    // which would otherwise start a comment and drop the rest of the line.
    for (const std::string& a : c.args) command += " " + tvltest::shell_quoted(a);
    const tvltest::Output r = tvltest::run_shell(command + " <" + input.string(), root.path() / "err");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hex(r.out), hex(c.requests));
    // A substring search, so other text may surround the report. AskedAgain ends its report with a
    // space to keep code 1 from matching a code such as 12.
    EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
}

const Bytes NO_VALUE = bytes({0, 0});

// Version 2 answers carry a two-byte length: in PageValidation 0x0A covers code 4 in two bytes,
// ABCD and the four bytes of the result. VersionOneIdentity has one length byte, 12: 2 for the
// code, 6 for AB and its zero at two bytes a character, 2 for the line and 2 for the column. In
// AskedAgain the answer 00 FF brings the same request again. The printer text follows its count, 6
// for hello and its newline.
INSTANTIATE_TEST_SUITE_P(
    Uihost, HostExchange,
    ::testing::Values(
        ExchangeCase{"PageValidation",
                     {"--version", "2", "dataentry", "AB"},
                     NO_VALUE + bytes({0, 0x0A, 0, 4, 'A', 'B', 'C', 'D', 0, 2, '1', '2'}),
                     bytes({0x41, 0, 8, 14, 30, 'A', 'B', 0, 0, 0, 0}),
                     "dataentry: code 4 identity ABCD line 2 column 0 result 00 02 31 32"},
        ExchangeCase{"AskedAgain",
                     {"--version", "2", "dataentry", "AB"},
                     NO_VALUE + bytes({0, 2, 0, 0xFF}) + NO_VALUE + bytes({0, 2, 0x04, 0x01}),
                     bytes({0x41, 0, 8, 14, 30, 'A', 'B', 0, 0, 0, 0,
                            0x41, 0, 8, 14, 30, 'A', 'B', 0, 0, 0, 0}),
                     "dataentry: code 1 "},
        ExchangeCase{"ContextBlock",
                     {"--version", "65", "dataentry", "AB", "0"},
                     NO_VALUE + bytes({1, 46, 0, 0, 0, 0, 7}) + bytes({0, 2, 0, 4}),
                     Bytes{},
                     "result 00 04 00 00 00 07 ctxinfo0 7"},
        ExchangeCase{"VersionOneIdentity",
                     {"--version", "1", "dataentry", "AB", "0"},
                     NO_VALUE + bytes({12, 0, 4, 0, 'A', 0, 'B', 0, 0, 0, 3, 0, 5}),
                     Bytes{},
                     "dataentry: code 4 identity AB line 3 column 5 result 00 00"},
        ExchangeCase{"PrinterOnTheClient",
                     {"--version", "2", "printer", "#", "174", "hello"},
                     Bytes{},
                     bytes({0, 0, 2, 18, 12}) + bytes({0}) + be32(6) + "hello\n" +
                         bytes({0, 0, 0, 0, 0}),
                     "printer: status 0"}),
    tvltest::case_name);

// The format tables of the test programs, run in the started engine host.
class HostFormats : public HostExchange {};

// TEST_F sets no parameter, so GetParam() must not be called here; only the SetUp of HostExchange
// is used.
TEST_F(HostFormats, TablesGiveWhatTheySay) {
    const std::string rows = std::string(TVL_SOURCE_DIR) + "/tests/ui/rows/";
    std::string command = std::string(TVL_UIHOST) + " --tvldir " +
                          tvltest::shell_quoted(root.path()) + " forcat --table";
    size_t count = 0;
    for (const char* file : {"split.tsv", "expand.tsv", "check.tsv", "forcat.tsv"}) {
        command += " " + tvltest::shell_quoted(rows + file);
        count += tvltest::format_rows_of(rows + file).size();
    }
    const tvltest::Output r = tvltest::run_shell(command, root.path() / "err");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::istringstream lines(r.out);
    size_t ok = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("ok line ", 0), 0u) << line;
        ++ok;
    }
    // Catches rows the host passes over silently, which the prefix check alone would not show.
    EXPECT_EQ(ok, count) << "every row of the tables runs";
}

TEST_F(HostFormats, WrongRowFails) {
    const fs::path table = root.path() / "wrong.tsv";
    std::ofstream(table) << "# one row that expects the wrong text\n"
                         << "neg\tfor_cat\tinteger\t-12\t5#\t  -13\t0\t0\n"
                         << "short\tfor_cat\tinteger\n";
    const tvltest::Output r =
        tvltest::run_shell(std::string(TVL_UIHOST) + " --tvldir " +
                               tvltest::shell_quoted(root.path()) + " forcat --table " +
                               tvltest::shell_quoted(table.string()),
                           root.path() / "err");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out,
              "line 2 neg: gave [  -12] [0] [0], wanted [  -13] [0] [0]\n"
              "line 3: not a row of a known operation\n");
}

}  // namespace
