// The System statement in scripts compiled and run by the test engine host under both compilers:
// output caught line by line into text variables, commands run without a target, the untrusted
// context rule with its rejected-command log, the sandbox's command check judging what runs, and
// the client calls through the test host's stand-in of the client's printer channel.
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "interp/tvlrun_case.h"

using namespace tvlrun_case;
namespace fs = std::filesystem;

namespace {

// The error display of a failing System statement on the script's first line.
#define SYSTEM_ERROR(code, text, statement)                                          \
    {"ERROR " #code " " text " : ", "MESSAGE @DEMO.TRT/MAIN$tvl(1) : " statement,    \
     "@DEMO.TRT/MAIN$tvl(1):(No Label)", NO_STACK}

// The elements of A joined with "|" into R, for printing.
#define JOIN2 "Clbfile R\nR = A(0) + \"|\" + A(1)\n"
#define JOIN3 "Clbfile R\nR = A(0) + \"|\" + A(1) + \"|\" + A(2)\n"

// 1,600 characters after "echo ": the shell gets the first 1,500 of the command.
const std::string LONG_SOURCE = "Clbfile C\nInteger I\nC = \"echo \"\nFor I = 1 To 16\nC = C + \"" +
                                std::string(100, 'a') + "\"\nNext I\nSystem C\n";
const std::string LONG_OUT = std::string(1495, 'a') + "\n";

INSTANTIATE_TEST_SUITE_P(
    System, Run,
    ::testing::Combine(::testing::Values(
        // Five lines into three elements: the rest only counted.
        RunCase{"five_lines_into_three",
                "Char A(5)(3)\nInteger N\nSystem A = \"seq 5\"\nN = stat1\n" JOIN3,
                {"N", "R"}, "N=5\nR=1|2|3\n", 0, {}},
        // Two lines into three elements: the third emptied.
        RunCase{"two_lines_into_three",
                "Char A(5)(3)\nInteger N\nA(2) = \"old\"\nSystem A = \"seq 2\"\nN = stat1\n" JOIN3,
                {"N", "R"}, "N=2\nR=1|2|\n", 0, {}},
        // From a given element on: the free dimension starts at the index written.
        RunCase{"one_element",
                "Char A(5)\nInteger N\nSystem A = \"seq 3\"\nN = stat1\n", {"N", "A"},
                "N=3\nA=1\n", 0, {}},
        RunCase{"no_output_empties_the_element",
                "Char A(5)\nInteger N\nA = \"old\"\nSystem A = \"true\"\nN = stat1\n",
                {"N", "A"}, "N=0\nA=\n", 0, {}},
        // A line longer than the element keeps its start; its rest is no line of its own.
        RunCase{"long_line_cut_to_the_element",
                "Char A(3)(2)\nInteger N\nSystem A = \"printf 'abcdef\\nxy\\n'\"\n"
                "N = stat1\n" JOIN2,
                {"N", "R"}, "N=2\nR=abc|xy\n", 0, {}},
        RunCase{"last_line_without_newline",
                "Char A(5)(2)\nInteger N\nSystem A = \"printf 'a\\nb'\"\nN = stat1\n" JOIN2,
                {"N", "R"}, "N=2\nR=a|b\n", 0, {}},
        // Without target the command's output is the process's own; stat1 stays as it was.
        RunCase{"no_target_keeps_stat1",
                "Integer N\nstat1 = 77\nSystem \"echo hi\"\nN = stat1\n", {"N"}, "hi\nN=77\n",
                0, {}},
        RunCase{"empty_host_runs_here", "System \"@echo here\"\n", {}, "here\n", 0, {}},
        RunCase{"cut_to_1500", LONG_SOURCE.c_str(), {}, LONG_OUT.c_str(), 0, {}},
        RunCase{"not_a_text", "System 5\n", {}, "", 10,
                SYSTEM_ERROR(10, "system_i incorrect type 302", "System 5")},
        RunCase{"target_not_a_text", "Integer I\nSystem I = \"seq 2\"\n", {}, "", 10,
                {"ERROR 10 I : ", "MESSAGE @DEMO.TRT/MAIN$tvl(2) : System I = \"seq 2\"",
                 "@DEMO.TRT/MAIN$tvl(2):(No Label)", NO_STACK}},
        // Untrusted: the administrator's command runs.
        RunCase{"untrusted_admin_runs", "System \"echo x\"\n", {}, "x\n", 0, {},
                "--untrusted --user Admin"}),
                       releases()),
    case_name);

// Runs with the sandbox's command check on: the rules allow echo, printf, seq and ls; the log
// of refusals is read back.
struct SandboxCase {
    const char* name;
    const char* source;       // "@" stands for the installation root
    const char* options;
    const char* out;          // standard output, exactly
    int status;
    std::vector<std::string> log;  // lines added to the rejected-command log, after the date
    const char* refused = "";      // the error's text when refused ("@" for the root)
    const char* absent = "";       // a file the command would have made ("@" for the root)
};

class SandboxedSystem : public ::testing::TestWithParam<std::tuple<SandboxCase, char>> {
protected:
    void SetUp() override {
        const fs::path root = root_.path();
        lay_out(root);
        fs::create_directories(root / "tmp");
        fs::create_directories(root / "scripts");
        std::ofstream(root / "scripts" / "ok.sh") << "echo ok\n";
        std::ofstream(root / "scripts" / "ok*") << "echo star\n";
        using nlohmann::json;
        json spawn = json::array();
        for (const char* p : {"echo .*", "printf .*", "seq .*", "ls.*"})
            spawn.push_back({{"pattern", p}, {"path", "*"}});
        json directories = json::array();
        directories.push_back(
            {{"path", root.string()}, {"extensions", {"*"}}, {"writable", true}});
        const json config = {{"IsWhitelistDisabled", false},
                             {"sandbox", {{"directories", directories}, {"spawn", spawn}}}};
        std::ofstream(root / "cfg" / "configRuntime.json") << config.dump();
    }

    // The text with each "@" replaced by the installation root.
    std::string at_root(const std::string& text) const {
        std::string out;
        for (char ch : text) out += ch == '@' ? root_.path().string() : std::string(1, ch);
        return out;
    }

    std::string log_text() const {
        std::ifstream in(root_.path() / "tmp" / "rejected_system_cmd.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    tvltest::TempRoot root_;
};

TEST_P(SandboxedSystem, RunsOrRefuses) {
    const auto& [c, release] = GetParam();
    const std::string source = at_root(c.source);
    std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << source;
    const std::string options =
        std::string("--folder DEMO --compile MAIN --run MAIN ") + c.options;
    const tvltest::Output r = tvltest::run_shell(
        "cd " + tvltest::shell_quoted(root_.path().string()) + " && " +
            command(root_.path(), release, options),
        root_.path() / "stderr");
    EXPECT_EQ(r.out, c.out) << r.err;
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::vector<std::string> lines = lines_of(log_text());
    ASSERT_EQ(lines.size(), c.log.size()) << log_text();
    for (size_t i = 0; i < lines.size(); ++i) {
        // "<date> - <message>"
        const size_t dash = lines[i].find(" - ");
        ASSERT_NE(dash, std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].substr(dash + 3), at_root(c.log[i]));
    }
    if (c.absent[0] != 0) {
        EXPECT_FALSE(fs::exists(at_root(c.absent))) << c.absent;
    }
    if (c.status != 0) {
        // The error display names the refused text.
        const std::string shown = "ERROR 27 " + at_root(c.refused) + " : ";
        EXPECT_NE(r.err.find(shown), std::string::npos) << shown << " in\n" << r.err;
    }
}

const char* const TRUSTED_LINE =
    "Trusted context management ---------------------------------------";

const char* const GLOB_REFUSED = "Sandbox management - Command level 0 rejected : @/scripts/ok*";
const char* const SANDBOX_LINE = "Sandbox management ---------------------------------------";

INSTANTIATE_TEST_SUITE_P(
    Check, SandboxedSystem,
    ::testing::Combine(
        ::testing::Values(
            SandboxCase{"untrusted_user_refused", "System \"echo x\"\n", "--untrusted", "", 27,
                        {TRUSTED_LINE,
                         "Trusted context management - Untrusted order detected : echo x",
                         TRUSTED_LINE},
                        "echo x"},
            SandboxCase{"untrusted_capture_refused", "Char A(5)\nSystem A = \"seq 2\"\n",
                        "--untrusted --user someone", "", 27,
                        {TRUSTED_LINE,
                         "Trusted context management - Untrusted order detected : seq 2",
                         TRUSTED_LINE},
                        "seq 2"},
            SandboxCase{"untrusted_admin_runs", "System \"echo x\"\n",
                        "--untrusted --user ADMIN", "x\n", 0, {}},
            SandboxCase{"trusted_capture",
                        "Char A(5)(3)\nInteger N\nSystem A = \"seq 5\"\nN = stat1\n" JOIN3,
                        "--print N --print R", "N=5\nR=1|2|3\n", 0, {}},
            SandboxCase{"quoted_argument_runs", "System \"printf 'a;b\\n'\"\n", "", "a;b\n", 0,
                        {}},
            // A glob in an argument no rule checks is the program's business.
            SandboxCase{"glob_argument_runs", "Char A(50)\nSystem A = \"ls *\"\n", "", "", 0,
                        {}},
            // A program word the shell would expand is refused, with or without a target.
            SandboxCase{"glob_program_word", "System \"@/scripts/ok*\"\n", "", "", 27,
                        {GLOB_REFUSED, SANDBOX_LINE}, "@/scripts/ok*"},
            SandboxCase{"glob_program_word_captured",
                        "Char A(50)\nSystem A = \"@/scripts/ok*\"\n", "", "", 27,
                        {GLOB_REFUSED, SANDBOX_LINE}, "@/scripts/ok*"},
            // A redirection operator ends the shell's first word: the shell would run touch.
            SandboxCase{"redirection_in_the_program_word",
                        "Char A(5)\nSystem A = \"touch<<x/.. printf @/M\"\n", "", "", 27,
                        {"Sandbox management - Command level 0 rejected : touch<<x/.. printf @/M",
                         SANDBOX_LINE},
                        "touch<<x/..", "@/M"},
            SandboxCase{"redirection_before_the_rule_program",
                        "System \"touch<tmp/../printf @/M\"\n", "", "", 27,
                        {"Sandbox management - Command level 0 rejected : touch<tmp/../printf @/M",
                         SANDBOX_LINE},
                        "touch<tmp/../printf", "@/M"},
            // The shell reads ">&word" as output and errors to the file word.
            SandboxCase{"output_and_errors_to_a_file",
                        "Char A(5)\nSystem A = \"printf x >&@/M\"\n", "", "", 27,
                        {"Sandbox management - Command level 0 rejected : printf x >&@/M",
                         SANDBOX_LINE},
                        "&@/M", "@/M"},
            SandboxCase{"unlisted_program", "System \"/bin/sh -c x\"\n", "", "", 27,
                        {"Sandbox management - File Path /bin/sh rejected", SANDBOX_LINE,
                         "Sandbox management - Command level 0 rejected : /bin/sh -c x",
                         SANDBOX_LINE},
                        "/bin/sh"}),
        releases()),
    [](const ::testing::TestParamInfo<std::tuple<SandboxCase, char>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

}  // namespace

namespace {

// Client calls through the printer channel's stand-in of the test host: the requests it recorded
// and the statement's results.
struct ClientCase {
    const char* name;
    const char* source;
    const char* env;               // further environment of the run
    const char* options;           // further options
    const char* out;               // standard output, exactly
    int status;
    std::vector<const char*> err;  // lines of standard error ("..." as in expect_run)
    const char* requests;          // the stand-in's record, exactly
};

class ClientCall : public ::testing::TestWithParam<std::tuple<ClientCase, char>> {
protected:
    void SetUp() override { lay_out(root_.path()); }
    tvltest::TempRoot root_;
};

TEST_P(ClientCall, SendsAndReads) {
    const auto& [c, release] = GetParam();
    std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << c.source;
    const fs::path record = root_.path() / "printer.txt";
    const tvltest::Output r = tvltest::run_shell(
        "TVLRUN_PRINTER=" + tvltest::shell_quoted(record.string()) + " " + c.env + " " +
            command(root_.path(), release,
                    std::string("--folder DEMO --compile MAIN --run MAIN ") + c.options) +
            " </dev/null",
        root_.path() / "stderr");
    expect_run(RunCase{c.name, c.source, {}, c.out, c.status, c.err}, r);
    EXPECT_EQ(tvltest::read_file(record), c.requests);
}

#define CLIENT_ERROR(code, text, statement)                                          \
    {"ERROR " #code " " text, "MESSAGE @DEMO.TRT/MAIN$tvl(1) : " statement,    \
     "@DEMO.TRT/MAIN$tvl(1):(No Label)", NO_STACK}
#define MISSING_TARGET "src/interp/systemstmt:...system_i : Syntax error"
#define PRINT_N_R " --print N --print R"

INSTANTIATE_TEST_SUITE_P(
    Printer, ClientCall,
    ::testing::Combine(
        ::testing::Values(
            // The With list goes in order, then the end marker; four lines into three elements.
            ClientCase{"getui_lines_into_three",
                       "Char A(5)(3)\nInteger N\nGetui A = \"dest@what\" With \"x\", 12\n"
                       "N = stat1\n" JOIN3,
                       "TVLRUN_PRINTER_LINES='l1|l2|l3|l4'", PRINT_N_R, "N=4\nR=l1|l2|l3\n", 0,
                       {}, "open dest 175\nsend x\nsend 12\nflush\nclose 0\n"},
            ClientCase{"callui_two_lines_empty_the_third",
                       "Char A(5)(3)\nInteger N\nA(2) = \"old\"\nCallui A = \"c\"\nN = stat1\n"
                       JOIN3,
                       "TVLRUN_PRINTER_LINES='l1|l2'", PRINT_N_R, "N=2\nR=l1|l2|\n", 0, {},
                       "open (none) 174\nflush\nclose 0\n"},
            // Report: the status into the first element, the rest emptied; the result 0.
            ClientCase{"report_status",
                       "Char A(5)(2)\nInteger N\nA(1) = \"old\"\nReport A = \"p@r\" With \"y\"\n"
                       "N = stat1\n" JOIN2,
                       "TVLRUN_PRINTER_STATUS=7", PRINT_N_R, "N=0\nR=7|\n", 0, {},
                       "open p 97\nsend y\nflush\nclose 0\n"},
            // Without a target stat1 stays.
            ClientCase{"send_without_target",
                       "Integer N\nClbfile R\nstat1 = 77\nSend \"m\" With \"v\"\nN = stat1\n",
                       "TVLRUN_PRINTER_STATUS=3", PRINT_N_R, "N=77\nR=\n", 0, {},
                       "open (none) 158\nsend v\nflush\nclose 0\n"},
            // The line-reading calls need a target: error 5, the channel closed all the same.
            ClientCase{"getui_without_target", "Getui \"x\"\n", "", "", "", 5,
                       CLIENT_ERROR(5, MISSING_TARGET, "Getui \"x\""),
                       "open (none) 175\nflush\nclose 0\n"},
            ClientCase{"askui_reads_a_value",
                       "Char A(5)\nInteger N\nClbfile R\nAskui A = \"q\"\nN = stat1\nR = A\n",
                       "TVLRUN_PRINTER_LINES=yes TVLRUN_CLIENT_PROTOCOL=6",
                       "--alive-fd 0 --print N --print R", "N=1\nR=yes\n", 0, {},
                       "open (none) 201\nflush\nclose 0\n"},
            ClientCase{"askui_without_target", "Askui \"q\"\n", "TVLRUN_CLIENT_PROTOCOL=6",
                       "--alive-fd 0", "", 5,
                       CLIENT_ERROR(5, MISSING_TARGET, "Askui \"q\""),
                       "open (none) 201\nflush\nclose 0\n"},
            // Askui needs a client of protocol 6 or more: nothing is sent below.
            ClientCase{"askui_protocol_5", "Char A(5)\nAskui A = \"q\"\n",
                       "TVLRUN_CLIENT_PROTOCOL=5", "--alive-fd 0", "", 4,
                       {"ERROR 4 Askui : ", "MESSAGE @DEMO.TRT/MAIN$tvl(2) : Askui A = \"q\"",
                        "@DEMO.TRT/MAIN$tvl(2):(No Label)", NO_STACK},
                       ""},
            ClientCase{"askui_without_client", "Char A(5)\nAskui A = \"q\"\n", "", "", "", 4,
                       {"ERROR 4 Askui : ", "MESSAGE @DEMO.TRT/MAIN$tvl(2) : Askui A = \"q\"",
                        "@DEMO.TRT/MAIN$tvl(2):(No Label)", NO_STACK},
                       ""}),
        releases()),
    [](const ::testing::TestParamInfo<std::tuple<ClientCase, char>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

#define REPORT_ERROR(code, text, statement)                                         \
    {"ERROR " #code " src/interp/report:...repsta_i : " text,                         \
     "MESSAGE @DEMO.TRT/MAIN$tvl(2) : " statement, "@DEMO.TRT/MAIN$tvl(2):(No Label)", NO_STACK}

// Rptstat and Rptfile: the destination and the request go to the printer channel, the status
// (and Rptfile's report) come back into the variables; texts only.
INSTANTIATE_TEST_SUITE_P(
    Reports, ClientCall,
    ::testing::Combine(
        ::testing::Values(
            ClientCase{"rptstat_status", "Integer S\nRptstat S With \"req\" Using \"dest\"\n",
                       "TVLRUN_PRINTER_STATUS=7", "--print S", "S=7\n", 0, {},
                       "open dest 230\nsend req\nrepstat 230\nclose 0\n"},
            ClientCase{"rptfile_status_only",
                       "Integer S\nRptfile S With \"req\", \"name\" Using \"dest\"\n",
                       "TVLRUN_PRINTER_STATUS=70000", "--print S", "S=70000\n", 0, {},
                       "open dest 231\nsend req\nrepstat 231\nclose 0\n"},
            // The second variable receives the report, whether the variables come chained (the
            // legacy compiler) or in one block cell (the class-based compiler, for two or more).
            ClientCase{"rptfile_status_and_report",
                       "Integer S\nClbfile F\nRptfile S, F With \"req\", \"name\" Using \"dest\"\n",
                       "TVLRUN_PRINTER_STATUS=70000 TVLRUN_PRINTER_LINES='the report'",
                       "--print S --print F", "S=70000\nF=the report\n", 0, {},
                       "open dest 231\nsend req\nrepstat 231\nclose 0\n"},
            ClientCase{"rptstat_request_not_a_text",
                       "Integer S\nRptstat S With 5 Using \"dest\"\n", "", "", "", 70,
                       REPORT_ERROR(70, "Invalid parameter type",
                                    "Rptstat S With 5 Using \"dest\""),
                       ""},
            ClientCase{"rptstat_destination_not_a_text",
                       "Integer S\nRptstat S With \"req\" Using 3\n", "", "", "", 70,
                       REPORT_ERROR(70, "Invalid parameter type",
                                    "Rptstat S With \"req\" Using 3"),
                       ""},
            ClientCase{"rptfile_name_not_a_text",
                       "Integer S\nRptfile S With \"req\", 4 Using \"dest\"\n", "", "", "", 70,
                       REPORT_ERROR(70, "Invalid parameter type",
                                    "Rptfile S With \"req\", 4 Using \"dest\""),
                       ""}),
        releases()),
    [](const ::testing::TestParamInfo<std::tuple<ClientCase, char>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

// Blk: the groups of four Integers that fit go to the client, its answer comes back. The
// class-based compiler has no Blk statement.
// The stand-in's record of a Blk exchange sending `groups` groups of the values 0, 1, 2 ..., in
// an array of 748 values (187 groups) that the answer may fill.
std::string blk_record(int groups) {
    std::string line = "blk " + std::to_string(groups) + " of 748";
    for (int i = 0; i < groups * 4; ++i) line += " " + std::to_string(i);
    return line + "\n";
}
const std::string BLK_2 = blk_record(2), BLK_20 = blk_record(20), BLK_60 = blk_record(60);

#define FILL(n) "Integer T(" #n "), N, A, B\nFor N = 0 To " #n " - 1\nT(N) = N\nNext N\n"
INSTANTIATE_TEST_SUITE_P(
    Blk, ClientCall,
    ::testing::Combine(
        ::testing::Values(
            ClientCase{"count_lowered_to_the_array",
                       FILL(80) "N = 100\nBlk N Using T\nA = T(0)\nB = T(79)\n", "",
                       "--print N --print A --print B", "N=20\nA=1\nB=80\n", 0, {},
                       BLK_20.c_str()},
            ClientCase{"at_most_60_groups",
                       FILL(300) "N = 100\nBlk N Using T\nA = T(239)\nB = T(240)\n", "",
                       "--print N --print A --print B", "N=60\nA=240\nB=240\n", 0, {},
                       BLK_60.c_str()},
            ClientCase{"answer_lowered_to_the_array",
                       FILL(8) "N = 2\nBlk N Using T\n", "TVLRUN_BLK_GROUPS=100", "--print N",
                       "N=2\n", 0, {}, BLK_2.c_str()},
            // Fewer groups answered: only those are written back.
            ClientCase{"fewer_groups_answered",
                       FILL(8) "N = 2\nBlk N Using T\nA = T(3)\nB = T(4)\n",
                       "TVLRUN_BLK_GROUPS=1", "--print N --print A --print B",
                       "N=1\nA=4\nB=4\n", 0, {}, BLK_2.c_str()},
            ClientCase{"negative_count_sends_none", FILL(8) "N = -3\nBlk N Using T\n", "",
                       "--print N", "N=0\n", 0, {}, "blk 0 of 748\n"}),
        ::testing::Values('R')),
    [](const ::testing::TestParamInfo<std::tuple<ClientCase, char>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

// Without a client channel, the printer conversation over it cannot start: the frame layer
// refuses the request to a channel that is not there, and nothing looks sent.
TEST(ClientCallWithoutDialogue, OpenPrinterFailsWithoutAClientChannel) {
    tvltest::TempRoot root;
    lay_out(root.path());
    std::ofstream(root.path() / "DEMO" / "TRT" / "MAIN.src") << "Getui \"x\"\n";
    const tvltest::Output r = tvltest::run_shell(
        command(root.path(), 'R', "--folder DEMO --compile MAIN --run MAIN"),
        root.path() / "stderr");
    EXPECT_EQ(r.status, 26) << r.err;
    EXPECT_EQ(r.err.rfind("ERROR 26 src/divcom:", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(".wr_req : "), std::string::npos) << r.err;
}

}  // namespace
