// The system server from outside: the real tvlhostsrv reached over two pipes, through the
// launcher in direct mode, and through the listener with a real account, driven by the talk
// script that sends the client's frames and checks every reply byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/listen_fixture.h"
#include "support/case_name.h"
#include "tables/fsrwire.h"
#include "tables/talkfix.h"

namespace {

using namespace listentest;
using namespace talkfix;
using nlohmann::json;

const std::string VERSION_20 = "0000 06 03 16 00000014";
const std::string VERSION_REPLY = "00 00000014";
const std::string END = frame4(0, "03 08");
const std::string ERROR_TEXT = frame4(0, "03 0A");

std::vector<json> negotiated(std::vector<json> rest) {
    std::vector<json> steps = {send(VERSION_20), recv(VERSION_REPLY)};
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

// One piece of SQL text after a request: the piece count 1, the piece's length (its bytes and
// the unit count), the unit count and n bytes "a".
std::string sql_piece(int n) {
    char head[32];
    std::snprintf(head, sizeof head, "0001 %04X %04X", n + 2, n);
    return head + hx(std::vector<unsigned char>(static_cast<size_t>(n), 'a'));
}

// The open of a command as a two-column table (510-byte records), with its column entries after
// the frame and the SQL text when one is given.
std::string open_frame(const std::string& command, uint32_t record_length = 510,
                       const std::string& sql = "") {
    std::vector<unsigned char> body(256);
    wire_out out = wire_writer(body.data(), body.size());
    fsw_open o{};
    std::snprintf(o.name, sizeof o.name, "%s", command.c_str());
    std::snprintf(o.abbreviation, sizeof o.abbreviation, "SYS");
    o.columns = 2;
    o.record_length = record_length;
    if (!sql.empty()) o.mode = 0x10;
    wire_put_u8(out, 3);
    wire_put_u8(out, 2);
    EXPECT_TRUE(fsw_put_open(out, o, 20));
    body.resize(static_cast<size_t>(out.cur - body.data()));
    std::string f = frame4(0, hx(body));
    unsigned char entries[2 * FSW_COLUMN_SIZE];
    wire_out e = wire_writer(entries, sizeof entries);
    for (int k = 0; k < 2; ++k) {
        fsw_column c{};
        c.position = static_cast<uint32_t>(k * 255);
        c.type = 306;
        c.length = 255;
        c.dimension = 1;
        std::snprintf(c.name, sizeof c.name, "C%d", k + 1);
        c.storage = 255;
        EXPECT_TRUE(fsw_put_column(e, c));
    }
    return f + hx({entries, entries + sizeof entries}) + sql;
}

std::string read_frame(int table, int mode) {
    char body[80];
    std::snprintf(body, sizeof body,
                  "03 01 0000 00 00%02X 0000 00 00 00020000 0000 00000000 00000001", mode);
    return frame4(table, body);
}

// Status 0 and the record of two 255-byte columns.
std::string record(const std::string& c1, const std::string& c2) {
    std::vector<unsigned char> r(511, 0);
    std::copy(c1.begin(), c1.end(), r.begin() + 1);
    std::copy(c2.begin(), c2.end(), r.begin() + 256);
    return hx(r);
}

const std::string COMMAND = "printf 'a  b\\nc\\n'";

struct TalkCase {
    const char* name;
    std::vector<json> steps;
    bool printf_allowed = true;
    bool traced = false;  // TVLHOSTSRV_TRACE=512
    bool relative_tmpdir = false;  // TMPDIR given relative to the directory the server starts in
};

const std::vector<TalkCase> CASES = {
    {"NegotiationAt20", negotiated({send(ERROR_TEXT), recv("0000"), send(END), ends(1)})},
    {"NegotiationAbove20Keeps20",
     {send("0000 06 03 16 00000019"), recv(VERSION_REPLY), send(ERROR_TEXT), recv("0000"),
      send(END), ends(1)}},
    {"NegotiationAt10KeepsShortHeaders",
     {send("0000 06 03 16 0000000A"), recv(VERSION_REPLY), send(frame3(0, "03 0A")), recv("0000"),
      send(frame3(0, "03 08")), ends(1)}},
    // Each refusal drops the rest of its frame: the code after it is not run.
    {"Refusals",
     negotiated({send(frame4(0, "03 1B 0A")), recv("E6"), send(frame4(1, "03 28 0A")), recv("E6"),
                 send(frame4(0, "07 0A")), recv("E6"), send(ERROR_TEXT), recv("0000"), send(END),
                 ends(1)})},
    // Global 26 writes nothing: the next reply is the error text's alone.
    {"Walk",
     negotiated({send(frame4(0, "03 03 04")), recv("0000"), send(frame4(0, "03 1A")),
                 send(frame4(0, "03 07")), recv("04"), send(ERROR_TEXT), recv("0000"), send(END),
                 ends(1)})},
    {"StrayCodeAfterGlobal24",
     negotiated({send("0000 000B 03 18 00000000 00020000 05"), recv("00 00000000"), recv("E6"),
                 send(frame4(0, "03 16 00000014")),
                 json{{"recv", VERSION_REPLY}, {"within", 1}}, send(END), ends(1)})},
    {"OpenReadClose",
     negotiated({send(open_frame(COMMAND)), recv("00 0001"), json{{"exists", "{T}/tvlt{pid}_0"}},
                 send(read_frame(1, 0)), recv(record("a", "b")),
                 send(read_frame(1, 2)), recv(record("c", "")),
                 send(read_frame(1, 2)), recv("04"),
                 send(read_frame(1, 3)), recv(record("c", "")),
                 send(read_frame(1, 3)), recv(record("a", "b")),
                 send(read_frame(1, 3)), recv("04"),
                 send(read_frame(1, 1)), recv(record("c", "")),
                 send(read_frame(1, 4)), recv(record("c", "")),
                 send(read_frame(1, 7)), recv("FC"),
                 // Close writes nothing and removes the spool.
                 send(frame4(1, "03 09")), send(ERROR_TEXT), recv("0000"),
                 json{{"absent", "{T}/tvlt{pid}_0"}},
                 // The next open takes the next spool number; ending the server removes it.
                 send(open_frame(COMMAND)), recv("00 0001"), json{{"exists", "{T}/tvlt{pid}_1"}},
                 send(END), ends(1), json{{"absent", "{T}/tvlt{pid}_1"}}})},
    // A record larger than the server's memory: an error status, nothing left behind, and the
    // server goes on.
    {"RecordBeyondTheMemoryLimit",
     negotiated({send(open_frame(COMMAND, 1u << 20)), recv("E1"),
                 json{{"absent", "{T}/tvlt{pid}_0"}},
                 send(open_frame(COMMAND)), recv("00 0001"), json{{"exists", "{T}/tvlt{pid}_0"}},
                 send(END), ends(1)})},
    // An SQL piece longer than any piece is refused and dropped: the next frame is read where the
    // client put it.
    {"SqlPieceTooLong",
     negotiated({send(open_frame(COMMAND, 510, sql_piece(766))), recv("E6"), send(ERROR_TEXT),
                 recv("0000"), send(open_frame(COMMAND, 510, sql_piece(765))), recv("00 0001"),
                 send(END), ends(1)})},
    // A host that cannot be reached: its network error (above 128) is answered as error 25.
    {"UnreachableHost",
     negotiated({send(open_frame("nosuchhost.invalid@" + COMMAND)), recv("E7"), send(ERROR_TEXT),
                 recv("0000"), send(END), ends(1)})},
    // The trace switch named after the program.
    {"Traced",
     negotiated({send(open_frame(COMMAND)), recv("00 0001"), send(END), ends(1),
                 json{{"contains", "{ROOT}/tmp/zqdiary_tvlhostsrv_{pid}_0.tra"},
                      {"text", "op_sys " + COMMAND + ": 7 bytes spooled in "}}}),
     true, true},
    {"RelativeTMPDIR",
     negotiated({send(open_frame(COMMAND)), recv("00 0001"), json{{"exists", "{T}/tvlt{pid}_0"}},
                 send(END), ends(1)}),
     true, false, true},
    // A redirection operator ends the shell's first word: the shell would run touch and env.
    {"ProgramWordEndsAtARedirection",
     negotiated({send(open_frame("touch<<x/.. printf $TMPDIR/M")), recv("E5"),
                 json{{"absent", "{T}/M"}},
                 json{{"contains", "{ROOT}/tmp/rejected_system_cmd.log"},
                      {"text", "Sandbox management - Command level 0 rejected : touch<<x/.."}},
                 send(open_frame("touch<<x/../printf $TMPDIR/M")), recv("E5"),
                 json{{"absent", "{T}/M"}},
                 send(open_frame("env<<x/..")), recv("E5"), send(ERROR_TEXT), recv("0000"),
                 send(END), ends(1)})},
    {"CommandRefused",
     negotiated({send(open_frame(COMMAND)), recv("E5"),
                 json{{"contains", "{ROOT}/tmp/rejected_system_cmd.log"},
                      {"text", "Sandbox management - Command level 0 rejected : " + COMMAND}},
                 json{{"absent", "{T}/tvlt{pid}_0"}}, send(ERROR_TEXT), recv("0000"), send(END),
                 ends(1)}),
     false},
};

enum class Road { PIPES, LAUNCHER, LISTENER };

struct TalkRow {
    TalkCase c;
    Road road;
    std::string name;
};
void PrintTo(const TalkRow& row, std::ostream* os) { *os << row.name; }

std::vector<TalkRow> rows() {
    std::vector<TalkRow> out;
    for (const TalkCase& c : CASES)
        for (const auto& [road, label] : {std::pair{Road::PIPES, "Pipes"},
                                          std::pair{Road::LAUNCHER, "Launcher"},
                                          std::pair{Road::LISTENER, "Listener"}})
            // The listener starts the servers in its own directory, not the case's.
            if (!(c.relative_tmpdir && road == Road::LISTENER))
                out.push_back({c, road, std::string(c.name) + label});
    return out;
}

class HostServer : public ::testing::TestWithParam<TalkRow> {
protected:
    static void SetUpTestSuite() { become_subreaper(); }
    void SetUp() override {
        for (const char* name : {"tvlhostsrv", "tvllaunch", "tvllisten"})
            if (!built(name)) GTEST_SKIP() << name << " is not built";
        for (const char* d : {"cfg", "tmp", "lan", "spool"}) fs::create_directory(root_.path / d);
        fs::permissions(root_.path / "tmp", fs::perms::all | fs::perms::sticky_bit);
        fs::permissions(root_.path / "spool", fs::perms::all | fs::perms::sticky_bit);
        fs::copy_file(std::string(TVL_SOURCE_DIR) + "/scripts/lan/ENG", root_.path / "lan" / "ENG");
        const json rule = {{"pattern", GetParam().c.printf_allowed ? "printf .*" : "echo .*"}};
        std::ofstream(root_.path / "cfg" / "configRuntime.json")
            << json{{"IsWhitelistDisabled", false}, {"sandbox", {{"spawn", {rule}}}}}.dump();
    }
    void TearDown() override { stop_all_children(); }

    std::vector<std::string> environment() const {
        return environment_with({{"PATH", BIN_DIR + ":/usr/bin:/bin"},
                                 {"TVLDIR", root_.path.string()},
                                 {"TMPDIR", GetParam().c.relative_tmpdir
                                                ? "spool"
                                                : (root_.path / "spool").string()},
                                 {"TVLRSN", "1"},
                                 {"TVLLISTEN_TRACE", ""},
                                 {"TVLLAUNCH_TRACE", ""},
                                 {"TVLHOSTSRV_TRACE", GetParam().c.traced ? "512" : ""},
                                 {"TVLFILESRV_TRACE", ""},
                                 {"TVLSMD", ""}});
    }

    // Runs the talk script over the plan: its exit status ("exit N") and what it printed.
    std::string talk(json plan, std::string* said) {
        return run_talk(plan, root_.path, environment(),
                        {{"{T}", (root_.path / "spool").string()}, {"{ROOT}", root_.path.string()}},
                        said);
    }

    TempDir root_{"tvlhostsrv"};
};

TEST_P(HostServer, AnswersAsTheClientExpects) {
    const TalkRow& row = GetParam();
    json plan;
    std::vector<json> steps;
    for (const std::string& e : environment()) {
        const size_t eq = e.find('=');
        plan["env"][e.substr(0, eq)] = e.substr(eq + 1);
    }
    std::unique_ptr<Account> account;
    pid_t listener = -1;
    if (row.c.relative_tmpdir) {
        // The server starts in the installation root, where "spool" is.
        plan["cwd"] = root_.path.string();
    }
    switch (row.road) {
        case Road::PIPES:
            plan["how"] = "pipe";
            plan["program"] = program("tvlhostsrv");
            break;
        case Road::LAUNCHER:
            plan["how"] = "launch";
            plan["launcher"] = program("tvllaunch");
            steps = {send("68"), json{{"pid", true}}};
            break;
        case Road::LISTENER: {
            if (geteuid() != 0) GTEST_SKIP() << "needs the superuser for a real account";
            account = std::make_unique<Account>();
            ASSERT_TRUE(account->ready());
            const int port = free_port();
            listener = spawn_program(program("tvllisten"), {"-s", std::to_string(port)},
                                     environment(), {}, "/dev/null",
                                     (root_.path / "listener.err").string());
            ASSERT_TRUE(wait_listening(port)) << read_text(root_.path / "listener.err");
            plan["how"] = "tcp";
            plan["port"] = port;
            const Bytes users = user_list(account->name, account->name, account->password);
            steps = {send("68" + hx({users.begin(), users.end()})), json{{"pid", true}}};
            break;
        }
    }
    for (json step : row.c.steps) {
        // Through the listener the server runs under the account: so do its spool files.
        if (account != nullptr && step.contains("exists")) step["uid"] = account->uid;
        steps.push_back(step);
    }
    plan["steps"] = steps;
    std::string said;
    const std::string status = talk(plan, &said);
    EXPECT_EQ(status, "exit 0") << said;
    if (row.road == Road::LISTENER) {
        EXPECT_EQ(wait_child(listener, 0), "running") << "the listener ended";
    }
}

INSTANTIATE_TEST_SUITE_P(Exchanges, HostServer, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
