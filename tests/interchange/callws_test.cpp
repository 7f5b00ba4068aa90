// The web-service call from mask pages: three pages written by maskgen and opened as the engine
// opens them; the web-service server stand-in qorwss started by the real launcher, which logs
// what it reads and answers from the case's answer file; the results block read into the third
// page, and its faults; the statement's operands in scripts run by the test engine host.
#include "interchange/callws.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "comm/channel.h"
#include "comm/classes.h"
#include "comm/connect.h"
#include "comm/request.h"
#include "comm/varaccess.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interp/run_root.h"
#include "interp/tvlrun_case.h"
#include "interp/uiservices.h"
#include "interp/value.h"
#include "support/cells.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"
#include "tables/srvstart.h"
#include "ui/mkges.h"
#include "ui/register.h"
#include "values/result.h"

namespace fs = std::filesystem;

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);

namespace {

// Page 1 sends a text zone and an array; page 2 one number; page 3 receives an array of two
// numbers and a text.
constexpr const char* FIRST = R"(mask FIRST FIR
zone NOM 306 4 1 8 10 1 edit 4 "X:4X"
zone QTE 302 4 2 16 10 2 edit 0 "N:5#"
)";
constexpr const char* SECOND = R"(mask SECOND SEC
zone NUM 302 4 1 8 10 1 edit 0 "N:5#"
)";
constexpr const char* THIRD = R"(mask THIRD THI
zone RES 302 4 2 8 10 1 edit 0 "N:5#"
zone TXT 306 3 1 16 10 2 edit 3 "X:3X"
)";

// The results of THIRD as a server sends them: RES(0) = 5, RES(1) = 6, TXT = "XYZ".
const std::string RESULTS = "0003"
                            "000000002E0000000005"
                            "000000012E0000000006"
                            "000000007A0300580059005A0000";

// A reply head of status 0, an empty return value and the results block of those hex digits.
std::string results(const std::string& block) {
    return "head 0\nblock 0002\nblock " + block + "\n";
}

std::string unhex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

class Callws : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tvltest::interp_engine_start(), 0);
        // The channel table, as an engine opens it before it reaches any server.
        static const int channels = inicom("");
        ASSERT_GE(channels, 0);
        root_holder_ = std::make_unique<tvltest::TempRoot>();
        ASSERT_GE(tvltest::open_run_root(root(), "DEMO", "ECR"), 0) << Errmes;
        former_ = get_ui_services();
        register_ui_services();
        // The stand-in under the name of service 11, found first on PATH, beside the launcher.
        const fs::path bin = root() / "bin";
        fs::create_directories(bin);
        fs::create_directories(root() / "wssroot" / "tmp");
        fs::create_symlink(TVL_QORWSS, bin / "qorwss");
        const char* path = getenv("PATH");
        old_path_ = path != nullptr ? path : "";
        setenv("PATH", (bin.string() + ":" + TVL_BIN_DIR + ":" + old_path_).c_str(), 1);
        setenv("TVLTEST_QORWSS_LOG", log().c_str(), 1);
        setenv("TVLTEST_QORWSS_ANSWER", (root() / "answer").c_str(), 1);
        setenv("TVLTEST_QORWSS_TVLDIR", (root() / "wssroot").c_str(), 1);
        for (const char* d : {FIRST, SECOND, THIRD}) ASSERT_NO_FATAL_FAILURE(open_mask(d));
        raz_err();
    }
    void TearDown() override {
        // The stand-in of this case goes with its channel; the next case starts its own.
        for (int id = 1; id <= COM_IDS; ++id)
            if (Com[id] != nullptr && Com[id]->com_abv.b[0] == SERVICE_WEBSERVICE)
                free_server_channel(id);
        c_noma(0, 1, 0);
        set_ui_services(former_);
        setenv("PATH", old_path_.c_str(), 1);
        for (const char* name :
             {"TVLTEST_QORWSS_LOG", "TVLTEST_QORWSS_ANSWER", "TVLTEST_QORWSS_TVLDIR"})
            unsetenv(name);
        raz_err();
    }

    // Writes the description's image with maskgen and opens it into the next page.
    void open_mask(const char* description) {
        const fs::path file = root() / "mask.txt";
        std::ofstream(file) << description;
        const tvltest::Output out = tvltest::run_shell(
            std::string(TVL_MASKGEN) + " " + file.string() + " " + (root() / "DEMO").string(),
            root() / "maskgen.err");
        ASSERT_EQ(out.status, 0) << out.err;
        mkpg request{};
        const std::string text = description;
        const std::string name = text.substr(5, text.find(' ', 5) - 5);
        std::snprintf(request.name, sizeof request.name, "%s", name.c_str());
        ASSERT_EQ(cmifnot(&request, 1, 0), 0) << Errmes;
        pages_.push_back(&Pg[request.slot]);
    }
    // The case's root, made once the engine has started.
    const fs::path& root() const { return root_holder_->path(); }
    fs::path log() const { return root() / "qorwss.log"; }
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::ifstream in(log());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    void answer(const std::string& text) { std::ofstream(root() / "answer") << text; }

    varan* var(int page, const char* name) { return cher_var(pages_[page]->cls, name); }
    void set(int page, const char* name, int index, int64_t number) {
        tvl::result v{};
        v.type = TYP_INTEGER;
        v.int_val = number;
        int16_t i = static_cast<int16_t>(index);
        ASSERT_EQ(assign(var(page, name), &i, 1, reinterpret_cast<res_u*>(&v)), 0) << Errmes;
    }
    void set_text(int page, const char* name, const char* text) {
        tvl::result v{};
        ASSERT_EQ(clob_result(reinterpret_cast<res_u*>(&v), text, "set_text"), 0);
        int16_t i = 0;
        ASSERT_EQ(assign(var(page, name), &i, 1, reinterpret_cast<res_u*>(&v)), 0) << Errmes;
    }
    int64_t number(int page, const char* name, int index) {
        tvl::result v{};
        int16_t i = static_cast<int16_t>(index);
        EXPECT_GE(get_value(var(page, name), &i, 1, reinterpret_cast<res_u*>(&v)), 0) << Errmes;
        return v.int_val;
    }
    std::string text(int page, const char* name) {
        tvl::result v{};
        int16_t i = 0;
        EXPECT_GE(get_value(var(page, name), &i, 1, reinterpret_cast<res_u*>(&v)), 0) << Errmes;
        return v.toString();
    }

    // The call with the texts first, second, a, b, c; the group it ran in must be gone after it.
    int call() {
        const uint32_t group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "callws_i");
        const char* const texts[5] = {"first", "second", "c", "a", "b"};
        mkpg* const pages[3] = {pages_[0], pages_[1], pages_[2]};
        const int st = callws_send("", texts, pages, group);
        EXPECT_EQ(tvg_if(group), 0) << "the call's group outlives it";
        return st;
    }

    std::unique_ptr<tvltest::TempRoot> root_holder_;
    const ui_services_ops* former_ = nullptr;
    std::string old_path_;
    std::vector<mkpg*> pages_;
};

// The request as the server reads it: one frame with the byte 1 and the five texts in the order
// first, second, c, a, b; seven grammar sizes per page on a channel below protocol 7 and the
// entry indexes; the three programs; per page its structure record (dimension twice and the
// length per variable) and its value record (typed records in variable and index order). The
// results land in the third page.
TEST_F(Callws, RequestProgramsRecordsAndResults) {
    set_text(0, "NOM", "AB");
    set(0, "QTE", 0, 7);
    set(0, "QTE", 1, -1);
    set(1, "NUM", 0, 258);
    answer(results(RESULTS));
    ASSERT_EQ(call(), 0) << Errmes;

    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 10u);
    const std::string frame = unhex(lines[0].substr(8));
    EXPECT_EQ(lines[0].substr(0, 8), "frame 0 ");
    const std::string strings = "01"
                                "0007" "0005" "6669727374"      // first
                                "0008" "0006" "7365636F6E64"    // second
                                "0003" "0001" "63"              // c
                                "0003" "0001" "61"              // a
                                "0003" "0001" "62";             // b
    EXPECT_EQ(lines[0].substr(8, strings.size()), strings);
    // Three tables of seven sizes and three entry indexes behind the texts.
    EXPECT_EQ(frame.size(), strings.size() / 2 + 3 * 7 * 2 + 3 * 2);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(lines[1 + p].substr(0, 10), "program " + std::to_string(p + 1) + " ")
            << lines[1 + p];
        const size_t at = strings.size() / 2 + 3 * 7 * 2 + 2 * static_cast<size_t>(p);
        const int entry = (static_cast<unsigned char>(frame[at]) << 8) |
                          static_cast<unsigned char>(frame[at + 1]);
        EXPECT_EQ(entry, pages_[static_cast<size_t>(p)]->program.gr_entry);
        EXPECT_NE(lines[1 + p].find(" entry " + std::to_string(entry) + " "), std::string::npos);
    }
    EXPECT_NE(lines[1].find("NOM,QTE"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("NUM"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("RES,TXT"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[4], "structure 1 0006" "000100010004" "000200020004");
    EXPECT_EQ(lines[5], "values 1 0003" "7A02004100420000" "2E0000000007" "2E00FFFFFFFF");
    EXPECT_EQ(lines[6], "structure 2 0003" "000100010004");
    EXPECT_EQ(lines[7], "values 2 0001" "2E0000000102");
    EXPECT_EQ(lines[8], "structure 3 0006" "000200020004" "000100010003");
    EXPECT_EQ(lines[9], "values 3 0003" "2E0000000000" "2E0000000000" "7A000000");

    EXPECT_EQ(number(2, "RES", 0), 5);
    EXPECT_EQ(number(2, "RES", 1), 6);
    EXPECT_EQ(text(2, "TXT"), "XYZ");
}

// From protocol 7 the programs travel with eight containers: eight sizes per page, and the
// server still reads the three programs and the records that follow them.
TEST_F(Callws, EightGrammarSizesFromProtocolSeven) {
    int id = 0;
    ASSERT_GE(serverInitialize("", nullptr, SERVICE_WEBSERVICE, nullptr, &id), 0) << Errmes;
    ASSERT_EQ(setProtocolVersion(id, 8), 0);
    answer(results(RESULTS));
    ASSERT_EQ(call(), 0) << Errmes;
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 10u);
    const size_t strings = 1 + 9 + 10 + 5 + 5 + 5;
    EXPECT_EQ(lines[0].size() - 8, 2 * (strings + 3 * 8 * 2 + 3 * 2)) << lines[0];
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(lines[1 + p].substr(0, 10), "program " + std::to_string(p + 1) + " ");
    EXPECT_EQ(lines[6], "structure 2 0003" "000100010004");
    EXPECT_EQ(number(2, "RES", 1), 6);
}

// A failure the server reports arrives as the head's status, with its message: recorded once the
// results are stored.
TEST_F(Callws, ServerStatusIsRecordedAfterTheResults) {
    answer("head 12 no such service\nblock 0002\nblock " + RESULTS + "\n");
    EXPECT_EQ(call(), -12);
    EXPECT_EQ(Errtvl, 12);
    EXPECT_NE(std::string(Errmes).find("no such service"), std::string::npos) << Errmes;
    EXPECT_EQ(number(2, "RES", 0), 5);
    EXPECT_EQ(text(2, "TXT"), "XYZ");
}

// Answers that do not hold what they announce end the reading with 135; what was stored before
// the fault stays, nothing after it is stored.
TEST_F(Callws, BadAnswersEndWithSerializationError) {
    struct row {
        const char* name;
        std::string answer;
        int64_t res0, res1;  // RES after the call (-3 as it was)
    };
    const std::vector<row> rows = {
        {"head_without_status", "raw 0000051301010000\n", -3, -3},
        {"head_text_past_its_end",
         "raw 000010" "1301010000000000" "0000" "0000" "0099" "0000\n", -3, -3},
        {"block_length_with_top_bit", "head 0\nraw 80000000\n", -3, -3},
        {"results_without_count", results("00"), -3, -3},
        {"index_past_the_dimension", results("0003000000002E0000000005000000022E0000000006"), 5, -3},
        {"negative_index", results("00030000FFFF2E0000000005"), -3, -3},
        {"record_past_the_block", results("0003000000002E0000000005000000012E000000"), 5, -3},
        {"no_value_type", results("0003000000002E0000000005000000010100"), 5, -3},
        {"item_head_cut", results("0003000000002E000000000500"), 5, -3},
        {"long_record_past_the_block", results("0003000000007D04000000FF41"), -3, -3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        set(2, "RES", 0, -3);
        set(2, "RES", 1, -3);
        raz_err();
        answer(r.answer);
        EXPECT_EQ(call(), -135) << Errmes;
        EXPECT_EQ(number(2, "RES", 0), r.res0);
        EXPECT_EQ(number(2, "RES", 1), r.res1);
    }
}

// A clob and a blob in the results block go straight into elements of those types: the long
// record's length and bytes.
TEST_F(Callws, LongRecordsGoStraightIntoTheirElements) {
    const int cls = pages_[2]->cls;
    const int16_t one[] = {1};
    ASSERT_GE(cre_var(cls, "CL", TYP_CLBFILE, 0, one, nullptr, 1, nullptr, 0, 0), 0) << Errmes;
    ASSERT_GE(cre_var(cls, "BL", TYP_BLBFILE, 0, one, nullptr, 1, nullptr, 0, 0), 0) << Errmes;
    const std::string clob = "7D04" "00000004" "C3A9C3A9";    // "éé" in UTF-8
    const std::string blob = "7C04" "00000003" "000102";
    const std::string block = "0002" "00000000" + clob + "00000000" + blob;
    const std::string bytes = unhex(block);
    Bufret = reinterpret_cast<const unsigned char*>(bytes.data());
    Lnbret = static_cast<int>(bytes.size());
    Curret = 2;
    ASSERT_EQ(wsvari(pages_[2], 0, "CL", 0, 0, 0), 0) << Errmes;
    EXPECT_EQ(Curret, 2 + 4 + 10);
    ASSERT_EQ(wsvari(pages_[2], 0, "BL", 0, 0, 0), 0) << Errmes;
    EXPECT_EQ(Curret, Lnbret);
    EXPECT_EQ(text(2, "CL"), "\xC3\xA9\xC3\xA9");
    tvl::result v{};
    int16_t i = 0;
    ASSERT_GE(get_value(var(2, "BL"), &i, 1, reinterpret_cast<res_u*>(&v)), 0) << Errmes;
    ASSERT_NE(v.blob, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.blob), 7), unhex("00000003000102"));
    Bufret = nullptr;
    Lnbret = Curret = 0;
}

// A variable of two dimensions is refused on both walks, naming it.
TEST_F(Callws, TwoDimensionsAreRefused) {
    const int16_t sizes[] = {2, 2};
    ASSERT_GE(cre_var(pages_[0]->cls, "GRID", TYP_INTEGER, 4, sizes, nullptr, 2, nullptr, 0, 0), 0)
        << Errmes;
    for (auto walk : {wsvaro, wsvari}) {
        raz_err();
        EXPECT_EQ(walk(pages_[0], 0, "GRID", 0, 0, 0), -4);
        EXPECT_NE(std::string(Errmes).find("GRID"), std::string::npos) << Errmes;
    }
}

// The statement's operands, in scripts: a list of two pages and a numeric call text are refused
// before anything is sent.
TEST(CallwsStatement, OperandsAreCheckedBeforeAnythingIsSent) {
    struct row {
        const char* script;
        int code;
    };
    for (const row& r : {row{"Callws \"a\", \"b\" Using [M:X], [M:Y]\n", 69},
                         row{"Callws \"a\", \"b\" Using [M:X], [M:Y], [M:Z], [M:W]\n", 69},
                         row{"Callws 1, \"b\" Using [M:X], [M:Y], [M:Z]\n", 70},
                         row{"Callws \"a\" Using [M:X], [M:Y], [M:Z] 1:\"b\"@\"c\"\n", 70}}) {
        // The class-based treatment compiler does not take Callws.
        for (char release : {'R'}) {
            SCOPED_TRACE(std::string(r.script) + " release " + release);
            tvltest::TempRoot root;
            tvlrun_case::lay_out(root.path());
            // The stand-in is where the engine would start it: nothing may reach it.
            const fs::path log = root.path() / "qorwss.log";
            fs::create_directories(root.path() / "bin");
            fs::create_symlink(TVL_QORWSS, root.path() / "bin" / "qorwss");
            std::ofstream(root.path() / "DEMO" / "TRT" / "MAIN.src") << r.script;
            const tvltest::Output out = tvltest::run_shell(
                "PATH=" + (root.path() / "bin").string() + ":" + TVL_BIN_DIR + ":$PATH " +
                    "TVLTEST_QORWSS_LOG=" + log.string() + " " +
                    tvlrun_case::command(root.path(), release,
                                         "--folder DEMO --compile MAIN --run MAIN"),
                root.path() / "stderr");
            EXPECT_NE(out.err.find("ERROR " + std::to_string(r.code) + " Callws"), std::string::npos)
                << out.err;
            EXPECT_FALSE(fs::exists(log));
        }
    }
}

}  // namespace
