// List windows filled from a real internal table: the list statements of a treatment run by the
// real engine host `uihost`, the UI client stand-in answering pauses and selections; the logs
// are compared with golden logs. The table ITEMS holds 25 records of a two-part key (GRP, SEQ)
// in key order: groups G1 to G5 of numbers 1 to 5, TXT "N<group><number>".
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "interp/run_root.h"
#include "support/scoped_env.h"
#include "support/tmpdir.h"
#include "support/uiclient.h"
#include "support/wait.h"
#include "tables/fdefix.h"

namespace {

using namespace tvltest::uic;

const char* const ITEMS =
    R"({"fields": [["GRP", 306, 3, 1], ["SEQ", 302, 4, 1], ["TXT", 306, 10, 1]],)"
    R"( "abbrev": "ITEMS", "type": 0})";

struct Session {
    Outcome outcome;
    int status = -1;
    std::string log;
    int exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

class ListRoad : public ::testing::Test {
protected:
    void SetUp() override {
        tvltest::lay_out_run_root(root_.path(), {{13, {{0, "Errors"}}}});
        const std::filesystem::path fil = root_.path() / "DEMO" / "FIL";
        std::filesystem::create_directories(fil);
        ASSERT_TRUE(tvltest::write_fde(fil / "ITEMS.fde", ITEMS));
        std::string records;
        for (int g = 1; g <= 5; ++g)
            for (int n = 1; n <= 5; ++n) {
                const std::string grp = "G" + std::to_string(g) + std::string(1, '\0');
                const std::string name = "N" + std::to_string(g) + std::to_string(n);
                records += std::string("\0\0\0\1", 4) + grp + std::string("\0\0\0", 3) +
                           static_cast<char>(n) + name + std::string(10 - name.size(), '\0') + "\n";
            }
        std::ofstream(fil / "ITEMS.dat", std::ios::binary) << records;
        ASSERT_TRUE(tvltest::write_fde(fil / "NONE.fde", std::string(ITEMS).replace(std::string(ITEMS).find("\"ITEMS\""), 7, "\"NONE\"")));
        std::ofstream(fil / "NONE.dat", std::ios::binary);
    }

    Session run(const std::string& script, const std::string& answers, const std::string& line2 = "150003") {
        std::ofstream(root_.path() / "DEMO" / "TRT" / "MAIN.src") << script;
        Config c;
        c.startup = {"Main", line2};
        c.rules = parse_answers(answers);
        c.timeout_ms = 10000;
        const std::vector<std::string> argv{TVL_UIHOST, "--tvldir", root_.path().string(), "--folder", "DEMO", "run", "MAIN", "MAIN"};
        Session s;
        const std::filesystem::path err = root_.path() / "engine.err";
        const Engine e = start_engine(argv, err.string());
        EXPECT_GT(e.pid, 0);
        if (e.pid <= 0) return s;
        s.outcome = run_dialogue(c, e.from_engine, e.to_engine);
        s.status = tvltest::wait_child(e.pid);
        for (const std::string& line : s.outcome.log) s.log += line + "\n";
        s.log += "standard error: " + tvltest::read_file(err);
        return s;
    }

    tvltest::TempRoot root_;
};

// Choose over the table: columns GRP, SEQ and TXT, the picked TXT into the variable V; then the
// status and V are shown in the status line.
std::string choose_script(const std::string& table, const std::string& before = "") {
    return "MAIN:\nFile " + table + " [I]\nClbfile R\nChar V(10)\n" + before +
           "Choose [I] Using GRP Titled \"G\", SEQ Titled \"S\", V = TXT Titled \"T\"\n"
           "R = Num$(Status)\nNap =R\nNap =V\nEnd\n";
}

// The tree lines of records from..to of the list in box 2 (each a leaf of level 0: node flag 0,
// no text, its line block, the empty key of a table read in stored order and no parent), with
// the pause after every tenth line and the client's answer.
std::string lines(int from, int to, const std::vector<int>& pause_answers = {1, 1}) {
    std::string out;
    size_t pause = 0;
    for (int n = from; n <= to; ++n) {
        out += "w=0 14/1/43 OU_LAR id=#2:0 u16=" + std::to_string(n) +
               " u8=0 s=\"\" blk=* blk=1[00] blk=1[00] [*]\n";
        if (n % 10 == 0 && pause < pause_answers.size())
            out += "w=0 17/16 id=#2:0 [11 10 02 00 00 00 00 00]\nanswer [0" +
                   std::to_string(pause_answers[pause++]) + "]\n";
    }
    return out;
}

// The line of record 7 (G2, 2, N22) as the client sends a chosen tree line back: no key part,
// then the line block of the three columns.
const char* const LINE_7 =
    "\\x00\\x03\\x7a\\x02\\x00\\x47\\x00\\x32\\x00\\x00\\x2e\\x00\\x00\\x00\\x00\\x02\\x7a\\x03\\x00\\x4e"
    "\\x00\\x32\\x00\\x32\\x00\\x00";

const char* const BEGIN = "w=0 14/36 id=#2:0 [0e 24 02 00 00 00 00 00]\n";
const char* const END = "w=0 14/37 id=#2:0 [0e 25 02 00 00 00 00 00]\n";
const char* const EDIT = "w=2 14/30 id=#2:0 [0e 1e 02 00 00 00 00 00]\nanswer [*]\n";

struct ChooseCase {
    const char* name;
    std::string table;
    std::string before;   // statements before the Choose
    std::string answers;  // the client's answer script
    std::string golden;   // from the begin request on
};
void PrintTo(const ChooseCase& c, std::ostream* os) { *os << c.name; }

class Choosing : public ListRoad, public ::testing::WithParamInterface<ChooseCase> {};

TEST_P(Choosing, LoadsTheLinesAndRunsTheSelection) {
    const ChooseCase& c = GetParam();
    const Session s = run(choose_script(c.table, c.before), c.answers);
    EXPECT_EQ(s.exit_code(), 0) << s.log;
    std::string why;
    EXPECT_TRUE(matches_golden(s.outcome.log, "...\n" + c.golden + "...\n", &why)) << why << "\n" << s.log;
}

INSTANTIATE_TEST_SUITE_P(
    ListRoad, Choosing,
    ::testing::Values(
        // Every record is sent, with a pause after each tenth line; the chosen line goes back into
        // the variable of its column and the list is positioned on it.
        ChooseCase{"AllLinesThenAChosenOne", "ITEMS", "",
                   std::string("on 14/30 answer value none ack 28 id \\x02 text ") + LINE_7 + "\n",
                   std::string(BEGIN) + lines(1, 25) + END + EDIT +
                       "w=0 14/46 id=#2:0 blk=26[00 03 7a 02 00 47 00 32 00 00 2e 00 00 00 00 02 7a 03 00 "
                       "4e 00 32 00 32 00 00] [*]\n...\nw=0 14/26 s=\"28\" [*]\nw=0 14/26 s=\"N22\" [*]\n"},
        // Answering 0 at the second pause ends the load with 20 lines; a quick choice loads
        // nothing back.
        ChooseCase{"ASecondPauseAnsweredZero", "ITEMS", "",
                   "on 17/16 answer 01\non 17/16 answer 00\non 14/30 answer value none ack 45 id \\x02\n",
                   std::string(BEGIN) + lines(1, 20, {1, 0}) + END + EDIT +
                       "w=0 14/20 id=#1:0 [*]\n...\nw=0 14/26 s=\"45\" [*]\nw=0 14/26 s=\"\" [*]\n"},
        // An opened node on the list has its lines loaded (a list read in stored order: every
        // record again) and the client is asked again; the quick choice that follows ends it.
        ChooseCase{"AnOpenedNodeIsLoadedAndAskedAgain", "ITEMS", "",
                   "on 14/30 answer value none ack 38 id \\x02\non 14/30 answer value none ack 45 id \\x02\n",
                   std::string(BEGIN) + lines(1, 25) + END + EDIT + BEGIN + lines(1, 25) + END + EDIT +
                       "w=0 14/20 id=#1:0 [*]\n...\nw=0 14/26 s=\"45\" [*]\n"},
        // The line limit of a load.
        ChooseCase{"TheLineLimit", "ITEMS", "Tvlmxl = 3\n",
                   "on 14/30 answer value none ack 45 id \\x02\n",
                   std::string(BEGIN) + lines(1, 3) + END + EDIT + "w=0 14/20 id=#1:0 [*]\n"},
        // No record: begin and end, no selection, status 0.
        ChooseCase{"NoRecord", "NONE", "", "",
                   std::string(BEGIN) + END + "w=0 14/20 id=#1:0 [*]\n...\nw=0 14/26 s=\"0\" [*]\n"}),
    [](const ::testing::TestParamInfo<ChooseCase>& info) { return std::string(info.param.name); });

// Each line carries the columns of its own record, read through the list's column selection.
TEST_F(ListRoad, TheLinesCarryTheColumnsOfTheirRecords) {
    const Session s = run(choose_script("ITEMS"), "on 14/30 answer value none ack 45 id \\x02\n");
    EXPECT_EQ(s.exit_code(), 0) << s.log;
    // G2, 2, N22 and G5, 5, N55: each text as its UTF-16 units and a terminator, SEQ as 4 bytes.
    for (const char* line :
         {"u16=7 u8=0 s=\"\" blk=25[03 7a 02 00 47 00 32 00 00 2e 00 00 00 00 02 7a 03 00 4e 00 32 00 32 00 00]",
          "u16=25 u8=0 s=\"\" blk=25[03 7a 02 00 47 00 35 00 00 2e 00 00 00 00 05 7a 03 00 4e 00 35 00 35 00 00]"})
        EXPECT_NE(s.log.find(line), std::string::npos) << line << "\n" << s.log;
}

// A chosen line whose block claims more values than the answer holds is refused with error 26:
// the statement fails and nothing comes after it.
TEST_F(ListRoad, AChosenLinePassingItsDataIsRefused) {
    const Session s = run(choose_script("ITEMS"),
                          "on 14/30 answer value none ack 28 id \\x02 text \\x00\\x03\\x7a\\x02\\x00\\x47\n");
    EXPECT_EQ(s.exit_code(), 26) << s.log;
    EXPECT_EQ(s.log.find("14/26"), std::string::npos) << s.log;
}

// An older client (protocol version 1) gets browse lines with the fixed 245 and a list whose
// number it answers; a default-line condition that holds for several records keeps the first,
// and the list is positioned on its line block once loaded.
TEST_F(ListRoad, OlderClientsGetBrowseLinesAndTheDefaultLine) {
    std::string script = choose_script("ITEMS");
    script.replace(script.find("Titled \"T\"\n"), 11, "Titled \"T\" Starting At SEQ = 3\n");
    const Session s = run(script, "on 14/1/33 answer 09\non 14/30 answer value none ack 45 id \\x02\\x09\n",
                          "150002");
    EXPECT_EQ(s.exit_code(), 0) << s.log;
    std::string golden = "...\nw=0 14/1/33 OU_LST * [*]\nanswer [09]\n...\nw=0 14/36 id=\\x02\\x09:0 [*]\n";
    for (int n = 1; n <= 25; ++n) {
        golden += "w=0 14/1/35 OU_LLS id=\\x02\\x09:0 u16=" + std::to_string(n) + " u16=245 blk=* [*]\n";
        if (n % 10 == 0) golden += "w=0 17/16 id=\\x02\\x09:0 [*]\nanswer [01]\n";
    }
    golden += "w=0 14/37 id=\\x02\\x09:0 [*]\n"
              "w=0 14/40 id=\\x02\\x09:0 blk=25[03 7a 02 00 47 00 31 00 00 2e 00 00 00 00 03 7a 03 00 4e 00 "
              "31 00 33 00 00] [*]\n...\nw=0 14/26 s=\"45\" [*]\n...\n";
    std::string why;
    EXPECT_TRUE(matches_golden(s.outcome.log, golden, &why)) << why << "\n" << s.log;
}

// From protocol version 3 a chosen tree line is read back by its key parts; a line of a table
// read in stored order has none, and its columns alone are loaded.
TEST_F(ListRoad, NewerClientsLoadALineWithoutKeyPartsFromItsColumns) {
    const Session s = run(choose_script("ITEMS"),
                          std::string("on 14/30 answer value none ack 28 id \\x02 text ") + LINE_7 + "\n",
                          "150004");
    EXPECT_EQ(s.exit_code(), 0) << s.log;
    std::string why;
    EXPECT_TRUE(matches_golden(s.outcome.log, "...\nw=0 14/26 s=\"28\" [*]\nw=0 14/26 s=\"N22\" [*]\n...\n", &why))
        << why << "\n" << s.log;
}

// With trace channel 4 the load's SQL statement is traced with its tick.
TEST_F(ListRoad, TheLoadIsTracedOnTheSqlChannel) {
    tvltest::ScopedEnv trace("UIHOST_TRACE", "4");
    const Session s = run(choose_script("ITEMS"), "on 14/30 answer value none ack 45 id \\x02\n");
    EXPECT_EQ(s.exit_code(), 0) << s.log;
    std::string traced;
    for (const auto& entry : std::filesystem::directory_iterator(root_.tmp()))
        traced += tvltest::read_file(entry.path());
    EXPECT_NE(traced.find("Execution SQL on For clause in"), std::string::npos) << traced;
    EXPECT_NE(traced.find("tick : "), std::string::npos) << traced;
}

}  // namespace
