// The engine's table connections from outside: tvlrun serving the internal tables to the talk
// script over its standard input and output, and tvlrun starting a database table server (the
// stand-in, through the real launcher) with the connect string of its environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/qorstand.h"
#include "tables/fsrwire.h"
#include "tables/talkfix.h"

namespace {

namespace fs = std::filesystem;
using namespace talkfix;
using Bytes = std::vector<unsigned char>;

// A string field of a request.
std::string str(const std::string& text) {
    Bytes b(4 + text.size());
    wire_out out = wire_writer(b.data(), b.size());
    EXPECT_TRUE(fsw_put_str(out, text.c_str()));
    return hx(b);
}

// An installation root with the folder DEMO, its "FIL" directory and a configuration that leaves
// paths unchecked.
class TvlrunTables : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_.path / "DEMO" / "FIL");
        fs::create_directories(root_.path / "cfg");
        fs::create_directories(root_.path / "tmp");
        std::ofstream(root_.path / "cfg" / "configRuntime.json") << R"({"IsWhitelistDisabled": true})";
    }
    std::vector<std::string> environment(std::vector<std::string> more = {}) const {
        more.push_back("TVLDIR=" + root_.path.string());
        more.push_back("PATH=" + std::string(getenv("PATH") != nullptr ? getenv("PATH") : ""));
        more.push_back("HOME=" + root_.path.string());
        return more;
    }
    listentest::TempDir root_{"tvlruntab"};
};

// --- Serving the internal tables ------------------------------------------------------------------

struct ServeCase {
    const char* name;
    int type;
    std::string file;  // the table file afterwards, in hex
};
void PrintTo(const ServeCase& c, std::ostream* os) { *os << c.name; }

class ServeTables : public TvlrunTables, public ::testing::WithParamInterface<ServeCase> {};

TEST_P(ServeTables, TheInternalDriversWriteTheTableFile) {
    const ServeCase& c = GetParam();
    const std::string type = hx({static_cast<unsigned char>(c.type)});
    Bytes open_body(300);
    wire_out out = wire_writer(open_body.data(), open_body.size());
    fsw_open o{};
    std::snprintf(o.name, sizeof o.name, "ITEMS");
    std::snprintf(o.abbreviation, sizeof o.abbreviation, "IT");
    o.columns = 1;
    o.record_length = 10;
    EXPECT_TRUE(fsw_put_open(out, o, 20));
    open_body.resize(static_cast<size_t>(out.cur - open_body.data()));
    unsigned char column[FSW_COLUMN_SIZE];
    wire_out e = wire_writer(column, sizeof column);
    EXPECT_TRUE(fsw_put_column(e, fsw_column{0, 306, 10, 1, "CODE", 10}));

    std::vector<json> steps = {
        send(frame3(0, type + "16 00000014")), recv("00 00000014"),
        // Create (global 9): name, server text, text, view flag, option, three numbers, and an
        // empty expression block.
        send(frame4(0, type + "09" + str("ITEMS") + str("") + str("") + "01 00 0000 0000 0000" +
                           std::string(32, '0'))),
        recv("00"),
        send(frame4(0, type + "02" + hx(open_body)) + hx({column, column + sizeof column})),
        recv("00 0001")};
    // A fixed-record buffer travels raw; a compact one, whose records may have extents, in the
    // extent form (one block of 10 bytes).
    const std::string form = c.type == 0 ? "" : "0001 0000000a";
    for (const char* record : {"AAAAAAAAAA", "BBBBBBBBBB", "CCCCCCCCCC"}) {
        steps.push_back(send(frame4(1, type + "02 00") + form + hx({record, record + 10})));
        steps.push_back(recv("00"));
    }
    steps.push_back(send(frame4(1, type + "08")));
    steps.push_back(recv("00 00000003"));
    steps.push_back(send(frame4(1, type + "09")));
    steps.push_back(send(frame4(0, type + "08")));
    steps.push_back(ends(0));

    json plan;
    plan["how"] = "pipe";
    plan["program"] = TVL_TVLRUN;
    plan["args"] = {"--tvldir", root_.path.string(), "--folder", "DEMO", "--serve-tables"};
    plan["cwd"] = root_.path.string();
    for (const std::string& v : environment()) {
        const size_t eq = v.find('=');
        plan["env"][v.substr(0, eq)] = v.substr(eq + 1);
    }
    plan["steps"] = steps;
    std::string said;
    EXPECT_EQ(run_talk(plan, root_.path, environment(), {}, &said), "exit 0") << said;
    const std::string bytes = listentest::read_text(root_.path / "DEMO" / "FIL" / "ITEMS.dat");
    EXPECT_EQ(hx({bytes.begin(), bytes.end()}), c.file);
}

std::string repeated(const std::string& prefix, const std::string& suffix) {
    std::string out;
    for (const char* letter : {"41", "42", "43"}) {
        out += prefix;
        for (int i = 0; i < 10; ++i) out += letter;
        out += suffix;
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Acceptance, ServeTables,
    ::testing::Values(ServeCase{"FixedRecords", 0, repeated("", "0a")},
                      ServeCase{"CompactRecords", 1, "00000003" + repeated("0000000c000a", "0a")}),
    tvltest::case_name);

// --- Starting a database table server -----------------------------------------------------------

TEST_F(TvlrunTables, TheConnectStringTravelsInTheInitAndNeverInATrace) {
    tvltest::QorStandIn qor(root_.path / "qor");
    listentest::Spawn s;
    s.argv = {TVL_TVLRUN, "--tvldir", root_.path.string(), "--folder", "DEMO", "--server-start", "2",
              "--db-host", ""};
    s.env = environment({"CONNECTSTR=cs", "TVLRUN_TRACE=4095", "TVLLAUNCH_TRACE=4095",
                         "QORORA_TRACE=4095", "TVLTEST_QOR_LOG=" + qor.log().string(),
                         std::string("TVLTEST_QOR_TVLDIR=") + getenv("TVLTEST_QOR_TVLDIR")});
    s.out_path = (root_.path / "tvlrun.out").string();
    s.err_path = (root_.path / "tvlrun.err").string();
    pid_t pid = listentest::spawn(s);
    ASSERT_EQ(listentest::wait_child(pid, 60000), "exit 0") << listentest::read_text(s.err_path);
    EXPECT_NE(listentest::read_text(s.out_path).find("channel="), std::string::npos);

    std::string init;
    for (const tvltest::QorFrame& f : qor.frames())
        if (f.request() == 1) init = f.init_text();
    EXPECT_EQ(init.rfind("DEMO$cs", 0), 0u) << init;

    // The traces of tvlrun, of the launcher and of the stand-in (in its own root).
    std::string traces;
    for (const fs::path& dir : {root_.path / "tmp", fs::path(getenv("TVLTEST_QOR_TVLDIR")) / "tmp"})
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string text = listentest::read_text(entry.path());
            EXPECT_EQ(text.find("$cs"), std::string::npos) << entry.path();
            traces += text;
        }
    EXPECT_NE(traces.find("qorora"), std::string::npos) << "no trace of the stand-in";
    EXPECT_NE(traces.find("serverStart : nap = DEMO$******"), std::string::npos) << traces;
}

}  // namespace
