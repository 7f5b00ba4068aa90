// A mask page entered in the engine host (`uihost enterpage`) in front of the UI client
// stand-in, which answers each field's edit request from the case's script: the values stored,
// the last status and whether the page counts as entered. To a client of protocol version 1
// loading the page creates every field (and so gives every zone its code); a client of version 2
// and above shows the page from its own mask image, where the page names its fields by their
// zone codes. Each case writes its mask with maskgen into a root of its own.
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

constexpr const char* PAGE = R"(mask PAGE PAG
window 0 0 200 80
zone Z1 306 10 1 8 2 1 edit 10 "X:10X"
zone Z2 306 10 1 16 2 2 edit 10 "X:10X"
)";
// The same page for clients of version 2 and above: the fields by their zone codes "aa" and "ab".
constexpr const char* CODED_PAGE = R"(mask PAGE PAG
window 0 0 200 80
zone Z1 306 10 1 8 2 1 display 24929 "X:10X"
zone Z2 306 10 1 16 2 2 display 24930 "X:10X"
)";

struct EnterCase {
    const char* name;
    int version;
    std::vector<std::string> options;  // after FOLDER MASK
    const char* answers;               // the stand-in's answer script
    int asked;                         // edit requests the client saw
    const char* report;                // the engine's account, from "enterpage:"
};
void PrintTo(const EnterCase& c, std::ostream* os) { *os << c.name; }

class PageEntry : public ::testing::TestWithParam<EnterCase> {
protected:
    void SetUp() override {
        tvltest::lay_out_run_root(root_.path(), {{13, {{0, "Errors"}}}});
        fs::create_directories(root_.path() / "DEMO" / "ECR");
        const fs::path file = root_.path() / "mask.txt";
        std::ofstream(file) << (GetParam().version >= 2 ? CODED_PAGE : PAGE);
        const tvltest::Output made = tvltest::run_shell(
            std::string(TVL_MASKGEN) + " " + file.string() + " " + (root_.path() / "DEMO").string(),
            root_.path() / "maskgen.err");
        ASSERT_EQ(made.status, 0) << made.err;
    }
    tvltest::TempRoot root_;
};

TEST_P(PageEntry, AnswersDecideTheValuesAndTheEnteredFlag) {
    const EnterCase& c = GetParam();
    std::vector<std::string> argv{TVL_UIHOST, "--tvldir", root_.path().string(), "--version",
                                  std::to_string(c.version), "enterpage", "DEMO", "PAGE",
                                  "--print", "Z1,Z2"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const tvltest::HostDialogue d = tvltest::host_dialogue(
        argv, (root_.path() / "engine.err").string(), c.version, c.answers, "enterpage:");
    EXPECT_EQ(d.asked, c.asked) << d.log;
    EXPECT_EQ(d.report, c.report) << d.log;
    // The context menu is cleared once the loop is over.
    EXPECT_NE(d.log.find("14/1/94"), std::string::npos) << d.log;
}

INSTANTIATE_TEST_SUITE_P(
    Dialogues, PageEntry,
    ::testing::Values(
        EnterCase{"BothFieldsThenValidated", 1, {},
                  "on 14/30 answer value char AB ack 1\n"
                  "on 14/30 answer value char CD ack 4\n",
                  2, "enterpage: Z1=AB Z2=CD status=4 entered=1 result=0\n"},
        EnterCase{"BackFromTheFirstField", 1, {},
                  "on 14/30 answer value char AB ack 5\n", 1,
                  "enterpage: Z1= Z2= status=5 entered=0 result=0\n"},
        EnterCase{"Abandoned", 1, {},
                  "on 14/30 answer value char AB ack 1\n"
                  "on 14/30 answer value char CD ack 7\n",
                  2, "enterpage: Z1=AB Z2= status=7 entered=0 result=0\n"},
        EnterCase{"DisplayModeAsksNothing", 1, {"--mode", "1"}, "", 0,
                  "enterpage: Z1= Z2= status=1 entered=0 result=0\n"},
        EnterCase{"PastTheLastField", 1, {"--mode", "0"},
                  "on 14/30 answer value char AB ack 1\n"
                  "on 14/30 answer value char CD ack 1\n",
                  2, "enterpage: Z1=AB Z2=CD status=1 entered=1 result=0\n"},
        // From version 2 each answer goes to the field its identity names (P and the code).
        EnterCase{"BothFieldsThenValidatedV2", 2, {},
                  "on 14/30/Paa answer value char AB ack 1\n"
                  "on 14/30/Pab answer value char CD ack 4\n",
                  2, "enterpage: Z1=AB Z2=CD status=4 entered=1 result=0\n"},
        EnterCase{"BackFromTheFirstFieldV2", 2, {},
                  "on 14/30/Paa answer value char AB ack 5\n", 1,
                  "enterpage: Z1= Z2= status=5 entered=0 result=0\n"},
        EnterCase{"BackThenForwardV65", 65, {},
                  "on 14/30/Paa answer value char AB ack 1\n"
                  "on 14/30/Pab answer value char CD ack 5\n"
                  "on 14/30/Paa answer value char EF ack 1\n"
                  "on 14/30/Pab answer value char GH ack 1\n",
                  4, "enterpage: Z1=EF Z2=GH status=1 entered=1 result=0\n"},
        EnterCase{"AbandonedV69", 69, {},
                  "on 14/30/Paa answer value char AB ack 1\n"
                  "on 14/30/Pab answer value char CD ack 7\n",
                  2, "enterpage: Z1=AB Z2= status=7 entered=0 result=0\n"},
        EnterCase{"DisplayModeAsksNothingV2", 2, {"--mode", "1"}, "", 0,
                  "enterpage: Z1= Z2= status=1 entered=0 result=0\n"}),
    tvltest::case_name);

}  // namespace
