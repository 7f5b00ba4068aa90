// A box of maskgen pages defined and entered in the engine host (`uihost enterbox`) in front of
// the UI client stand-in, which answers each edit request from the case's script: the groups
// the client is asked for in turn (screens, tab strip, buttons), the values stored, the final
// status and the current tab. The client is one of protocol version 1, to which defining the box
// creates its window, its tabs and its buttons. Each case writes its masks with maskgen into a
// root of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "interp/run_root.h"
#include "support/case_name.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"
#include "support/uiclient.h"
#include "support/wait.h"
#include "ui/host_dialogue.h"

namespace {

namespace fs = std::filesystem;
using namespace tvltest::uic;

// The main page has the tab strip; each page one field of its own.
const char* const MASKS[] = {R"(mask MAIN MAI
window 0 0 200 80
tab 1 1 2 60
zone A1 306 10 1 8 2 1 edit 10 "X:10X"
)",
                             R"(mask SECOND SEC
window 0 0 200 80
zone B1 306 10 1 8 2 1 edit 10 "X:10X"
)",
                             R"(mask THIRD THI
window 0 0 200 80
zone C1 306 10 1 8 2 1 edit 10 "X:10X"
)"};

struct BoxCase {
    const char* name;
    std::vector<std::string> options;  // after FOLDER MASK...
    const char* answers;               // the stand-in's answer script
    int asked;                         // edit requests the client saw
    const char* report;                // the engine's account, from "enterbox:"
};
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class BoxEntry : public ::testing::TestWithParam<BoxCase> {
protected:
    void SetUp() override {
        tvltest::lay_out_run_root(root_.path(), {{13, {{0, "Errors"}}}});
        fs::create_directories(root_.path() / "DEMO" / "ECR");
        for (const char* mask : MASKS) {
            const fs::path file = root_.path() / "mask.txt";
            std::ofstream(file) << mask;
            const tvltest::Output made = tvltest::run_shell(
                std::string(TVL_MASKGEN) + " " + file.string() + " " +
                    (root_.path() / "DEMO").string(),
                root_.path() / "maskgen.err");
            ASSERT_EQ(made.status, 0) << made.err;
        }
    }
    tvltest::TempRoot root_;
};

TEST_P(BoxEntry, AnswersLeadThroughTheBox) {
    const BoxCase& c = GetParam();
    std::vector<std::string> argv{TVL_UIHOST, "--tvldir", root_.path().string(), "--version", "1",
                                  "enterbox", "DEMO", "MAIN", "SECOND", "THIRD",
                                  "--print", "A1,B1,C1"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const tvltest::HostDialogue d = tvltest::host_dialogue(
        argv, (root_.path() / "engine.err").string(), 1, c.answers, "enterbox:");
    EXPECT_EQ(d.asked, c.asked) << d.log;
    EXPECT_EQ(d.report, c.report) << d.log;
}

INSTANTIATE_TEST_SUITE_P(
    Dialogues, BoxEntry,
    ::testing::Values(
        BoxCase{"ValidatedOnTheMainPage", {},
                "on 14/30 answer value char AB ack 4\n", 1,
                "enterbox: A1=AB B1= C1= status 4 tab 1\n"},
        // On to each tab page, then the tab strip: choosing the second tab (its number - 1
        // comes back as an Integer) shows the third page again.
        BoxCase{"ThroughTheTabsToTheStrip", {},
                "on 14/30 answer value char AB ack 1\n"
                "on 14/30 answer value char CD ack 1\n"
                "on 14/30 answer value char EF ack 1\n"
                "on 14/30 answer value int 1 ack 29\n"
                "on 14/30 answer value char GH ack 4\n",
                5, "enterbox: A1=AB B1=CD C1=GH status 4 tab 2\n"},
        BoxCase{"TheStripChoosesTheFirstTab", {},
                "on 14/30 answer value char AB ack 1\n"
                "on 14/30 answer value char CD ack 1\n"
                "on 14/30 answer value char EF ack 1\n"
                "on 14/30 answer value int 0 ack 29\n"
                "on 14/30 answer value char XY ack 4\n",
                5, "enterbox: A1=AB B1=XY C1=EF status 4 tab 1\n"},
        BoxCase{"AbandonedOnATabPage", {},
                "on 14/30 answer value char AB ack 1\n"
                "on 14/30 answer value char CD ack 7\n",
                2, "enterbox: A1=AB B1= C1= status 7 tab 1\n"},
        // Without buttons "+" finds no row: the main page is next.
        BoxCase{"PlusWithoutButtons", {"--zonsui", "+"},
                "on 14/30 answer value char AB ack 4\n", 1,
                "enterbox: A1=AB B1= C1= status 4 tab 1\n"}),
    tvltest::case_name);

}  // namespace
