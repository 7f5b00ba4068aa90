// The built file server facing a hostile peer over pipes, in an installation root of its own:
// command lines whose words the shell would change, symbolic links that lead out of the
// sandbox or stay inside it, the sandbox's own folders, name operations on paths outside it,
// signals to processes that are not the server's to signal, and the server's own open files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "server/listen_fixture.h"
#include "server/fsq.h"
#include "foundation/designation.h"
#include "server/registry.h"
#include "support/file_server.h"
#include "support/holder.h"
#include "support/tmpdir.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tvltest::bytes;
using tvltest::operator+;
using tvltest::FileServer;
using tvltest::str;

constexpr int REFUSED = -27;

void write(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// Regular files under a directory (links not followed), with their contents.
std::map<std::string, std::string> files_under(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->symlink_status().type() == fs::file_type::regular)
            out[fs::relative(it->path(), dir).string()] = tvltest::read_file(it->path());
    return out;
}

// An installation root: the writable sandbox entry "demo" with a nested entry "demo/app", a
// directory "outside" no entry covers, a message catalogue, and the server started on it.
class Peer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(std::string(TVL_BIN_DIR) + "/tvlfilesrv")) GTEST_SKIP() << "tvlfilesrv is not built";
        write(root_.path() / "lan" / "ENG", "\f\nfirst chapter\n");
        write(at("outside/secret.txt"), "outside");
        write(at("demo/sub/f.txt"), "inside");
        write(at("demo/app/a.txt"), "app file");
        fs::create_directory_symlink(at("outside"), at("demo/escape"));
        fs::create_directory_symlink(at("demo/sub"), at("demo/inner"));
        fs::create_symlink(at("outside/secret.txt"), at("demo/out_file.txt"));
        fs::create_symlink(at("demo/sub/f.txt"), at("demo/in_file.txt"));
        fs::create_symlink(at("outside/made.txt"), at("demo/dangling.txt"));
    }

    // Writes the runtime configuration and starts the server.
    void start(const json& sandbox_extra = json::object(), bool whitelist_disabled = false,
               const std::vector<std::string>& env = {}) {
        json sandbox = {{"directories",
                         {{{"path", at("demo")}, {"extensions", {"*"}}, {"writable", true}},
                          {{"path", at("demo/app")}, {"extensions", {"*"}}, {"writable", true}}}}};
        sandbox.update(sandbox_extra);
        const json config = {{"IsWhitelistDisabled", whitelist_disabled}, {"sandbox", sandbox}};
        write(root_.path() / "cfg" / "configRuntime.json", config.dump());
        server_ = std::make_unique<FileServer>(root_.path(), env);
        ASSERT_TRUE(server_->ready()) << tvltest::read_file(root_.path() / "filesrv.err");
    }

    std::string at(const std::string& relative) const { return (root_.path() / relative).string(); }
    // The command with every "@" made the "demo" directory.
    std::string in_demo(std::string command) const {
        for (size_t p = command.find('@'); p != std::string::npos; p = command.find('@', p + 1)) {
            command.replace(p, 1, at("demo"));
            p += at("demo").size() - 1;
        }
        return command;
    }
    // Checks the command (operation 24) and runs it (operation 4): a refusal is 27 both times and
    // writes the rejected-command log; an allowed command prints the output.
    void check_and_run(const std::string& command, int status, const std::string& output) {
        const size_t before = logged();
        EXPECT_EQ(server_->status(0, bytes({24}) + str(command)), status == REFUSED ? REFUSED : 0);
        const int file = server_->pipe(command, "r");
        if (status == REFUSED) {
            // A command let through is read to its end, so that what it did shows.
            EXPECT_EQ(file, REFUSED) << "it printed: " << read_through(file);
            EXPECT_GT(logged(), before);
        } else {
            EXPECT_EQ(read_through(file), output);
        }
    }
    // Lines of the rejected-command log so far.
    size_t logged() const {
        const std::string text = tvltest::read_file(root_.tmp() / "rejected_system_cmd.log");
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    // Reads a whole file opened on the server and closes it; the status of the open otherwise.
    std::string read_through(int file) {
        if (file <= 0) return "status " + std::to_string(file);
        std::string data;
        const int st = server_->read(file, 4096, &data);
        server_->close(file);
        return st == 0 ? data : "read status " + std::to_string(st);
    }

    tvltest::TempRoot root_;
    std::unique_ptr<FileServer> server_;
};

// ---- command lines (operation 4 runs one, operation 24 checks one)

struct CommandCase {
    const char* label;
    std::string command;  // "@" stands for the "demo" directory
    int status;           // of the check; a pipe opened for an allowed one
    std::string output;   // what the allowed command prints
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.label; }

class Commands : public Peer, public ::testing::WithParamInterface<CommandCase> {};

// demo/q is a script that no rule allows (it marks that it ran); the files named like globs
// that match it are empty, so a check that reads them literally finds nothing to refuse.
TEST_P(Commands, WhatTheCheckReadsIsWhatRuns) {
    const CommandCase& c = GetParam();
    for (const char* name : {"q", "printf"}) {
        write(at("demo/") + name, "id > " + at("demo/ran") + "\n");
        fs::permissions(at("demo/") + name, fs::perms(0755));
    }
    for (const char* name : {"[q]", "q*", "?", "{q,x}", "q x"}) write(at("demo/") + name, "");
    start({{"spawn", {{{"pattern", "printf .*"}}}}}, false, {"HOME=" + at("demo")});
    check_and_run(in_demo(c.command), c.status, c.output);
    EXPECT_FALSE(fs::exists(at("demo/ran")));
}

INSTANTIATE_TEST_SUITE_P(
    ProgramWords, Commands,
    ::testing::Values(CommandCase{"Plain", "@/q", REFUSED, ""},
                      CommandCase{"Brackets", "@/[q]", REFUSED, ""},
                      CommandCase{"Star", "@/q*", REFUSED, ""},
                      CommandCase{"QuestionMark", "@/?", REFUSED, ""},
                      CommandCase{"Tilde", "~/q", REFUSED, ""},
                      CommandCase{"Variable", "$HOME/q", REFUSED, ""},
                      CommandCase{"Braces", "@/{q,x}", REFUSED, ""},
                      CommandCase{"Quoted", "'@/q'", REFUSED, ""},
                      CommandCase{"Backslash", "@/q\\ x", REFUSED, ""},
                      // A rule naming a program without its folder does not make a file the
                      // peer wrote under that name a program to run.
                      CommandCase{"PeerFileNamedLikeARuleProgram", "@/printf ok", REFUSED, ""}),
    [](const auto& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    Arguments, Commands,
    ::testing::Values(CommandCase{"QuotedSeparator", "printf 'a;b\\n'", 1, "a;b\n"},
                      CommandCase{"QuotedPipeAndAmpersand", "printf \"x|y&z\"", 1, "x|y&z"},
                      CommandCase{"QuotedGlobs", "printf '%s %s' '[q]' \"q*\"", 1, "[q] q*"},
                      CommandCase{"Unquoted", "printf ok", 1, "ok"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- symbolic links

// demo/escape -> outside and demo/out_file.txt -> outside/secret.txt lead out; demo/inner ->
// demo/sub and demo/in_file.txt -> demo/sub/f.txt stay inside; demo/dangling.txt points to a
// file of "outside" that does not exist yet.
enum class Op { READ, WRITE, CREATE, OPEN_FLAGS, CREATE_FLAGS, LOCK, DELETE, RENAME, MOVE, COPY, INFO, EXISTS, CHECK };

struct LinkCase {
    const char* label;
    Op op;
    std::string path;  // under the installation root
    std::string to;    // the second path of rename, move and copy
    std::string seen;  // "status N", or the data read through the file opened
    // The files of "demo" afterwards (links not followed), when the operation changes them.
    std::map<std::string, std::string> demo_after;
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }

const std::map<std::string, std::string> DEMO = {{"sub/f.txt", "inside"}, {"app/a.txt", "app file"}};
const std::string REFUSAL = "status -27";

class Links : public Peer, public ::testing::WithParamInterface<LinkCase> {
protected:
    static std::string status_text(int st) { return "status " + std::to_string(st); }
    std::string general(const tvltest::Bytes& body) { return status_text(server_->status(0, body)); }

    // Runs the row's operation as a peer would; answers what the peer sees.
    std::string perform(const LinkCase& c) {
        FileServer& s = *server_;
        const std::string path = at(c.path);
        const std::string to = at(c.to);
        switch (c.op) {
            case Op::READ: return read_through(s.open(path, "r"));
            case Op::WRITE: {
                const int f = s.open(path, "r+");
                if (f <= 0) return status_text(f);
                s.send(f, bytes({8}) + tvltest::be32(3));
                s.send_data(tvltest::text_bytes("new"));
                const tvltest::Bytes written = s.reply(1);
                s.close(f);
                return written.size() == 1 ? status_text(tvltest::status_of(written[0])) : "no reply";
            }
            case Op::CREATE: {
                const int f = s.open(path, "a");
                return status_text(f > 0 ? s.close(f) : f);
            }
            case Op::OPEN_FLAGS: return read_through(s.open_flags(path, O_RDONLY, 0));
            case Op::CREATE_FLAGS: {
                const int f = s.open_flags(path, O_WRONLY | O_CREAT, 0644);
                return status_text(f > 0 ? s.close(f) : f);
            }
            case Op::LOCK: return read_through(s.open(path, "r+", 1, WRITE_LOCK));
            case Op::DELETE: return general(bytes({10}) + str(path));
            case Op::RENAME: return general(bytes({19}) + str(path) + str(to));
            case Op::MOVE: return general(bytes({27}) + str(path) + str(to));
            case Op::COPY: return general(bytes({26}) + str(path) + str(to));
            case Op::INFO: {
                const std::string st = general(bytes({7, INFO_SIZE}) + str(path) + bytes({1}));
                const tvltest::Bytes value = s.reply(8);
                return st == "status 0" && value.size() == 8 ? "size " + std::to_string(value[7]) : st;
            }
            case Op::EXISTS: return general(bytes({8}) + str(path));
            case Op::CHECK: return general(bytes({23}) + str(path) + str("w"));
        }
        return "";
    }
};

// Every operation through a link that leads out is refused with error 27 and a log line, and
// changes nothing outside; through a link that stays inside it works.
TEST_P(Links, LeadNowhereOutsideTheSandbox) {
    const LinkCase& c = GetParam();
    start();
    const auto outside_before = files_under(at("outside"));
    const size_t before = logged();
    EXPECT_EQ(perform(c), c.seen);
    if (c.seen == REFUSAL) {
        EXPECT_GT(logged(), before);
        EXPECT_EQ(server_->error_text(), at(c.path.find("demo/app") == 0 ? c.to : c.path));
    }
    EXPECT_EQ(files_under(at("outside")), outside_before);
    EXPECT_FALSE(fs::exists(at("outside/made.txt")));
    EXPECT_EQ(files_under(at("demo")), c.demo_after.empty() ? DEMO : c.demo_after);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, Links,
    ::testing::Values(
        LinkCase{"ReadOut", Op::READ, "demo/escape/secret.txt", "", REFUSAL, {}},
        LinkCase{"ReadIn", Op::READ, "demo/inner/f.txt", "", "inside", {}},
        LinkCase{"ReadLastComponentOut", Op::READ, "demo/out_file.txt", "", REFUSAL, {}},
        LinkCase{"ReadLastComponentIn", Op::READ, "demo/in_file.txt", "", "inside", {}},
        LinkCase{"WriteOut", Op::WRITE, "demo/escape/secret.txt", "", REFUSAL, {}},
        LinkCase{"WriteIn", Op::WRITE, "demo/in_file.txt", "", "status 0",
                 {{"sub/f.txt", "newide"}, {"app/a.txt", "app file"}}},
        LinkCase{"CreateOut", Op::CREATE, "demo/escape/made.txt", "", REFUSAL, {}},
        LinkCase{"CreateThroughADanglingLinkOut", Op::CREATE, "demo/dangling.txt", "", REFUSAL, {}},
        LinkCase{"CreateIn", Op::CREATE, "demo/inner/made.txt", "", "status 0",
                 {{"sub/f.txt", "inside"}, {"sub/made.txt", ""}, {"app/a.txt", "app file"}}},
        LinkCase{"OpenByFlagsOut", Op::OPEN_FLAGS, "demo/out_file.txt", "", REFUSAL, {}},
        LinkCase{"OpenByFlagsIn", Op::OPEN_FLAGS, "demo/inner/f.txt", "", "inside", {}},
        LinkCase{"CreateByFlagsOut", Op::CREATE_FLAGS, "demo/escape/made.txt", "", REFUSAL, {}},
        LinkCase{"CreateByFlagsIn", Op::CREATE_FLAGS, "demo/inner/made.txt", "", "status 0",
                 {{"sub/f.txt", "inside"}, {"sub/made.txt", ""}, {"app/a.txt", "app file"}}},
        LinkCase{"LockOut", Op::LOCK, "demo/escape/secret.txt", "", REFUSAL, {}},
        LinkCase{"LockIn", Op::LOCK, "demo/inner/f.txt", "", "inside", {}},
        LinkCase{"DeleteOut", Op::DELETE, "demo/escape/secret.txt", "", REFUSAL, {}},
        LinkCase{"DeleteIn", Op::DELETE, "demo/inner/f.txt", "", "status 0", {{"app/a.txt", "app file"}}},
        LinkCase{"RenameFromOut", Op::RENAME, "demo/escape/secret.txt", "demo/got.txt", REFUSAL, {}},
        LinkCase{"RenameToOut", Op::RENAME, "demo/app/a.txt", "demo/escape/a.txt", REFUSAL, {}},
        LinkCase{"RenameIn", Op::RENAME, "demo/inner/f.txt", "demo/inner/g.txt", "status 0",
                 {{"sub/g.txt", "inside"}, {"app/a.txt", "app file"}}},
        LinkCase{"MoveFromOut", Op::MOVE, "demo/out_file.txt", "demo/got.txt", REFUSAL, {}},
        LinkCase{"MoveToOut", Op::MOVE, "demo/app/a.txt", "demo/escape/a.txt", REFUSAL, {}},
        LinkCase{"MoveIn", Op::MOVE, "demo/app/a.txt", "demo/inner/a.txt", "status 0",
                 {{"sub/f.txt", "inside"}, {"sub/a.txt", "app file"}}},
        LinkCase{"CopyFromOut", Op::COPY, "demo/out_file.txt", "demo/got.txt", REFUSAL, {}},
        LinkCase{"CopyToOut", Op::COPY, "demo/app/a.txt", "demo/escape/a.txt", REFUSAL, {}},
        LinkCase{"CopyIn", Op::COPY, "demo/in_file.txt", "demo/inner/copy.txt", "status 0",
                 {{"sub/f.txt", "inside"}, {"sub/copy.txt", "inside"}, {"app/a.txt", "app file"}}},
        LinkCase{"InformationOut", Op::INFO, "demo/escape/secret.txt", "", REFUSAL, {}},
        LinkCase{"InformationIn", Op::INFO, "demo/inner/f.txt", "", "size 6", {}},
        LinkCase{"ExistsOut", Op::EXISTS, "demo/escape/secret.txt", "", REFUSAL, {}},
        LinkCase{"ExistsIn", Op::EXISTS, "demo/in_file.txt", "", "status 1", {}},
        // The check answers without an error: 0 refused, 1 allowed.
        LinkCase{"CheckOut", Op::CHECK, "demo/escape/secret.txt", "", "status 0", {}},
        LinkCase{"CheckIn", Op::CHECK, "demo/inner/f.txt", "", "status 1", {}}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- the sandbox's own folders

struct RootCase {
    const char* label;
    int operation;     // 10 delete, 19 rename, 27 move
    std::string path;  // under the installation root
    std::string to;
    int status;
};
void PrintTo(const RootCase& c, std::ostream* os) { *os << c.label; }

class Roots : public Peer, public ::testing::WithParamInterface<RootCase> {};

// The folder of a directory entry, or a folder holding one, cannot be renamed, moved or deleted:
// the sandbox would move with it. Files and folders inside keep working.
TEST_P(Roots, StayWhereTheConfigurationPutsThem) {
    const RootCase& c = GetParam();
    fs::create_directories(at("demo/empty"));
    fs::create_directories(at("demo/app/folder"));
    fs::create_directories(at("demo/hold/deep"));
    start({{"directories",
            {{{"path", at("demo")}, {"extensions", {"*"}}, {"writable", true}},
             {{"path", at("demo/app")}, {"extensions", {"*"}}, {"writable", true}},
             {{"path", at("demo/hold/deep")}, {"extensions", {"*"}}, {"writable", true}}}}});
    const size_t before = logged();
    tvltest::Bytes body = bytes({c.operation}) + str(at(c.path));
    if (c.operation != 10) body = body + str(at(c.to));
    EXPECT_EQ(server_->status(0, body), c.status);
    EXPECT_TRUE(fs::is_directory(at("demo/app")));
    EXPECT_TRUE(fs::is_directory(at("demo")));
    if (c.status == REFUSED) {
        EXPECT_GT(logged(), before);
        EXPECT_TRUE(fs::exists(at(c.path)));
    } else {
        EXPECT_FALSE(fs::exists(at(c.path)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, Roots,
    ::testing::Values(RootCase{"RenameEntryFolder", 19, "demo/app", "demo/moved", REFUSED},
                      RootCase{"MoveEntryFolder", 27, "demo/app", "demo/moved", REFUSED},
                      RootCase{"DeleteEntryFolder", 10, "demo/app", "", REFUSED},
                      RootCase{"RenameFolderHoldingAnEntry", 19, "demo/hold", "demo/held", REFUSED},
                      RootCase{"RenameOntoAnEntryFolder", 19, "demo/empty", "demo/app", REFUSED},
                      RootCase{"RenameEntryFolderWithATrailingDot", 19, "demo/app/.", "demo/moved", REFUSED},
                      RootCase{"RenameFileInside", 19, "demo/app/a.txt", "demo/app/b.txt", 0},
                      RootCase{"MoveFileInside", 27, "demo/app/a.txt", "demo/b.txt", 0},
                      RootCase{"DeleteFileInside", 10, "demo/app/a.txt", "", 0},
                      RootCase{"RenameFolderInside", 19, "demo/app/folder", "demo/app/other", 0}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- name operations on paths outside the sandbox

struct NameCase {
    const char* label;
    tvltest::Bytes body;
    int status;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class Names : public Peer, public ::testing::WithParamInterface<NameCase> {};

// A relative designation that climbs out of the installation root is checked like the open:
// the existence test and the information items answer error 27 for a file outside, present
// or not, so that they tell nothing of what lies there.
TEST_P(Names, OutsideTheSandboxAreRefusedLikeTheOpen) {
    const NameCase& c = GetParam();
    start();
    const size_t before = logged();
    EXPECT_EQ(server_->status(0, c.body), c.status);
    if (c.status == REFUSED) {
        EXPECT_GT(logged(), before);
    }
}

const std::string CLIMB = "demo.data/../../../../../../../../..";

INSTANTIATE_TEST_SUITE_P(
    Operations, Names,
    ::testing::Values(
        NameCase{"OpenExisting", bytes({2}) + str(CLIMB + "/etc/passwd") + str("r") + bytes({1, 0}), REFUSED},
        NameCase{"ExistsExisting", bytes({8}) + str(CLIMB + "/etc/passwd"), REFUSED},
        NameCase{"ExistsMissing", bytes({8}) + str(CLIMB + "/etc/no_such_file_here"), REFUSED},
        NameCase{"SizeWithoutCheckFlag", bytes({7, 8}) + str(CLIMB + "/etc/passwd") + bytes({0}), REFUSED},
        NameCase{"RightsWithoutCheckFlag", bytes({7, 0}) + str(CLIMB + "/etc/passwd") + bytes({0}), REFUSED},
        NameCase{"RightsOfAMissingFile", bytes({7, 0}) + str(CLIMB + "/etc/no_such_file_here") + bytes({1}), REFUSED}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Peer, ExistenceInsideTheSandboxIsAnswered) {
    start();
    EXPECT_EQ(server_->status(0, bytes({8}) + str(at("demo/app/a.txt"))), 1);
    EXPECT_EQ(server_->reply_string(), at("demo/app/a.txt"));
    EXPECT_EQ(server_->status(0, bytes({8}) + str(at("demo/app/none.txt"))), 0);
    EXPECT_EQ(server_->reply_string(), at("demo/app/none.txt"));
}

// ---- signals

// The registry map of the installation: registry file "users.dat".
constexpr const char* REGISTRY_MAP =
    R"({"file":"users.dat","format":[{"name":"User","length":10,"size":1,"mask":256}]})";

// Registers this process in the installation's registry file the way an engine process does;
// the record stays while the process lives.
int register_session() {
    selad(nullptr);
    const int st = usrini("users$dat", 1);
    if (st < 0) return st;
    usrmap(1);
    return usradd(1);
}

// A peer may signal the server's own children and the sessions the registry records for the
// server's account, nothing else: not the listener, not a launcher, not another process of the
// account, not a session of another account.
TEST_F(Peer, SignalsReachOnlyTheServersChildrenAndSessions) {
    if (geteuid() != 0) GTEST_SKIP() << "needs the superuser for a session of another account";
    using listentest::Clock;
    write(root_.path() / "sem" / "semaphore.map", REGISTRY_MAP);
    start(json::object(), true);

    // The server's own child: a command pipe that tells its process id.
    const int pipe_file = server_->pipe("echo $$; exec sleep 60", "r");
    ASSERT_EQ(pipe_file, 1);
    std::string child_text;
    for (std::string byte; child_text.find('\n') == std::string::npos;) {
        ASSERT_EQ(server_->read(pipe_file, 1, &byte), 0);
        ASSERT_EQ(byte.size(), 1u);
        child_text += byte;
    }
    const pid_t child = static_cast<pid_t>(std::stol(child_text));

    // The listener, and one launcher waiting in its handshake.
    const int port = listentest::free_port();
    listentest::Spawn listen;
    listen.argv = {listentest::program("tvllisten"), "-s", std::to_string(port)};
    listen.env = listentest::environment_with({{"PATH", std::string(TVL_BIN_DIR) + ":/usr/bin:/bin"},
                                               {"TVLDIR", root_.path().string()}});
    pid_t listener = listentest::spawn(listen);
    ASSERT_TRUE(listentest::wait_listening(port));
    listentest::Fd idle = listentest::connect_to(port);
    pid_t launcher = -1;
    for (const auto until = Clock::now() + std::chrono::seconds(10); launcher < 0 && Clock::now() < until;) {
        for (pid_t pid : listentest::children_of(listener))
            if (listentest::proc_comm(pid) == "tvllaunch") launcher = pid;
        if (launcher < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(launcher, 0);

    pid_t unrelated = fork();
    if (unrelated == 0)
        for (;;) pause();
    tvltest::Holder session(register_session);
    ASSERT_GT(session.result(), 0);
    tvltest::Holder foreign([] {
        const int id = register_session();
        return setgid(65534) == 0 && setuid(65534) == 0 ? id : -1;
    });
    ASSERT_GT(foreign.result(), 0);

    struct Target {
        const char* label;
        pid_t pid;
        int status;
    };
    for (const Target& t : std::vector<Target>{{"the listener", listener, REFUSED},
                                               {"a launcher in its handshake", launcher, REFUSED},
                                               {"another process of the account", unrelated, REFUSED},
                                               {"a session of another account", foreign.pid(), REFUSED},
                                               {"a session of the account", session.pid(), 0},
                                               {"the server's own child", child, 0}}) {
        const size_t before = logged();
        EXPECT_EQ(server_->status(0, bytes({15, SIGTERM}) + tvltest::be32(static_cast<uint32_t>(t.pid))),
                  t.status)
            << t.label;
        if (t.status == REFUSED) {
            EXPECT_EQ(server_->error_text(), std::to_string(t.pid)) << t.label;
            EXPECT_EQ(kill(t.pid, 0), 0) << t.label << " must still run";
        }
        EXPECT_EQ(logged(), before) << t.label;
    }
    // The signalled ones ended by it.
    int status = 0;
    EXPECT_EQ(waitpid(session.pid(), &status, 0), session.pid());
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(server_->close(pipe_file), -25);
    EXPECT_EQ(listentest::wait_child(listener, 0), "running");

    kill(unrelated, SIGKILL);
    waitpid(unrelated, nullptr, 0);
    kill(listener, SIGKILL);
    waitpid(listener, nullptr, 0);
    kill(launcher, SIGKILL);
}

// ---- expansions inside the words the check judges

class Expansions : public Peer, public ::testing::WithParamInterface<CommandCase> {};

// A rule lets "cat" read its first argument where the sandbox allows; scripts of the writable
// folder hand their arguments on. Whatever the shell would expand in a judged word is refused
// (it names a file the check never saw: outside/x, outside/secret.txt), nothing outside is
// created, read or changed; single-quoted text stays literal, a whole word "$n" is the caller's.
TEST_P(Expansions, InJudgedWordsAreRefusedUnlessResolved) {
    const CommandCase& c = GetParam();
    const auto script = [&](const std::string& name, const std::string& text) {
        write(at("demo/" + name), text);
        fs::permissions(at("demo/" + name), fs::perms(0755));
    };
    script("t.sh", "#!/bin/sh\n");
    script("s.sh", "#!/bin/sh\n" + at("demo/t.sh") + " > " + at("demo/.$1") + "\n");
    script("r.sh", "#!/bin/sh\ncat " + at("demo/.$1") + "\n");
    script("c.sh", "#!/bin/sh\ncat $1\n");
    script("q.sh", "#!/bin/sh\ncat \"$1\"\n");
    script("d.sh", "printf read\n");
    // Sourced files: dash gives them the caller's parameters whatever follows the file's name,
    // bash the words after it.
    script("dot_with_words.sh", "#!/bin/sh\n. " + at("demo/c.sh") + " " + at("demo/sub/f.txt") + "\n");
    script("dot_swapped.sh", "#!/bin/bash\n. " + at("demo/c.sh") + " $2 $1\n");
    script("dot_alone.sh", "#!/bin/sh\n. " + at("demo/c.sh") + "\n");
    start({{"spawn",
            {{{"pattern", "printf .*"}},
             {{"pattern", "cat .*"}, {"path", "*"}, {"params", {1}}, {"modes", "r"}},
             {{"pattern", "cp .*"}, {"path", "*"}, {"params", {2}}, {"modes", "w"}}}}},
          false, {"HOME=" + at("demo")});
    const auto outside_before = files_under(at("outside"));
    check_and_run(in_demo(c.command), c.status, c.output);
    EXPECT_EQ(files_under(at("outside")), outside_before);
    EXPECT_FALSE(fs::exists(at("outside/x")));
    // The server goes on serving.
    EXPECT_EQ(read_through(server_->pipe("printf next", "r")), "next");
}

const std::string TO_SECRET = "/../outside/secret.txt";

INSTANTIATE_TEST_SUITE_P(
    InATarget, Expansions,
    ::testing::Values(CommandCase{"ScriptLineDotParameter", "@/s.sh /../outside/x", REFUSED, ""},
                      CommandCase{"DotParameter", "printf a > @/.$1", REFUSED, ""},
                      CommandCase{"PrefixParameter", "printf a > @/x$1", REFUSED, ""},
                      CommandCase{"BracedParameter", "printf a > @/${1}", REFUSED, ""},
                      CommandCase{"QuotedParameterInsideAWord", "printf a > @/x\"$1\"", REFUSED, ""},
                      CommandCase{"AllParameters", "printf a > @/$@", REFUSED, ""},
                      CommandCase{"Variable", "printf a > $HOME/../outside/x", REFUSED, ""},
                      CommandCase{"DoubleQuotedVariable", "printf a > \"$HOME/../outside/x\"", REFUSED, ""},
                      CommandCase{"Tilde", "printf a > ~/../outside/x", REFUSED, ""},
                      CommandCase{"CommandSubstitution", "printf a > @/$(id -u)", REFUSED, ""},
                      CommandCase{"Backquotes", "printf a > @/`id -u`", REFUSED, ""}),
    [](const auto& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    InAnArgument, Expansions,
    ::testing::Values(CommandCase{"ScriptLineDotParameter", "@/r.sh " + TO_SECRET, REFUSED, ""},
                      CommandCase{"DotParameter", "cat @/.$1", REFUSED, ""},
                      CommandCase{"PrefixParameter", "cat @/x$1", REFUSED, ""},
                      CommandCase{"BracedParameter", "cat @/${1}", REFUSED, ""},
                      CommandCase{"AllParameters", "cat $@", REFUSED, ""},
                      CommandCase{"Variable", "cat $HOME" + TO_SECRET, REFUSED, ""},
                      CommandCase{"Tilde", "cat ~" + TO_SECRET, REFUSED, ""},
                      CommandCase{"CommandSubstitution", "cat $(printf @/sub/f.txt)", REFUSED, ""},
                      CommandCase{"Backquotes", "cat `printf @/sub/f.txt`", REFUSED, ""},
                      CommandCase{"ScriptArgument", "@/c.sh $HOME/sub/f.txt", REFUSED, ""},
                      // Unquoted, the shell splits the value into two files to read.
                      CommandCase{"ParameterSplitInTwo", "@/c.sh '@/sub/f.txt @" + TO_SECRET + "'",
                                    REFUSED, ""},
                      // A redirection's target is no argument of the program: the rule's first
                      // argument, and the script's $1, is the word after it.
                      CommandCase{"TargetBeforeTheRuleParameter", "cat > @/o.txt @" + TO_SECRET,
                                    REFUSED, ""},
                      CommandCase{"TargetBeforeTheScriptParameter", "@/c.sh > @/o.txt @" + TO_SECRET,
                                    REFUSED, ""},
                      // An unquoted expansion before the rule's second argument may make no word
                      // at all (or several): the file checked would not be the one the program
                      // receives second.
                      CommandCase{"VanishingWordBeforeTheRuleParameter",
                                    "cp $NOTHING @/sub/f.txt @/../outside/x", REFUSED, ""},
                      CommandCase{"GlobBeforeTheRuleParameter", "cp @/sub/f.tx? @/o.txt @/../outside/x",
                                    REFUSED, ""},
                      // A sourced file's "$1" is the caller's first argument under one shell and
                      // the first word after the file's name under another: with words after the
                      // name, the check cannot tell which file "cat" reads.
                      CommandCase{"SourcedWithWords", "@/dot_with_words.sh @" + TO_SECRET, REFUSED, ""},
                      CommandCase{"SourcedWithSwappedParameters",
                                    "@/dot_swapped.sh @/sub/f.txt @" + TO_SECRET, REFUSED, ""}),
    [](const auto& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    Allowed, Expansions,
    ::testing::Values(CommandCase{"SingleQuotedParameter", "printf '$1'", 1, "$1"},
                      CommandCase{"WholeWordParameter", "@/c.sh @/sub/f.txt", 1, "inside"},
                      CommandCase{"QuotedWholeWordParameter", "@/q.sh @/sub/f.txt", 1, "inside"},
                      CommandCase{"PlainTarget", "printf a > @/made.txt; cat @/made.txt", 1, "a"},
                      CommandCase{"TargetBeforeTheScriptParameter",
                                    "@/c.sh 2> @/err.txt @/sub/f.txt", 1, "inside"},
                      CommandCase{"SourcedScript", ". @/d.sh; printf ' and run'", 1, "read and run"},
                      // Without words after its name a sourced file reads its caller's parameters.
                      CommandCase{"SourcedWithTheCallersParameters", "@/dot_alone.sh @/sub/f.txt", 1,
                                    "inside"},
                      CommandCase{"RuleParameters", "cp @/sub/f.txt @/copy.txt; cat @/copy.txt", 1,
                                    "inside"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- shell keywords and built-ins

struct BuiltinCase {
    const char* label;
    std::string command;  // "@" stands for the "demo" directory
};
void PrintTo(const BuiltinCase& c, std::ostream* os) { *os << c.label; }

class Builtins : public Peer, public ::testing::WithParamInterface<BuiltinCase> {};

// The server starts inside the writable folder where the peer made harmless scripts named like
// the shell's own words: the server serves from "/", and the word is judged as what the shell
// runs (its built-in, refused without a rule), so that "id" never runs.
TEST_P(Builtins, AreJudgedAsThemselves) {
    const BuiltinCase& c = GetParam();
    for (const char* name : {"exec", "eval", "command", "builtin", "!", "id"}) {
        write(at("demo/") + name, "#!/bin/sh\n");
        fs::permissions(at("demo/") + name, fs::perms(0755));
    }
    const fs::path old = fs::current_path();
    fs::current_path(at("demo"));
    start({{"spawn", {{{"pattern", "printf .*"}}}}});
    fs::current_path(old);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(server_->pid()) + "/cwd"), fs::path("/"));

    check_and_run(in_demo(c.command), REFUSED, "");
    EXPECT_FALSE(fs::exists(at("demo/ran")));
}

INSTANTIATE_TEST_SUITE_P(
    Words, Builtins,
    ::testing::Values(BuiltinCase{"Exec", "exec id > @/ran"},
                      BuiltinCase{"Eval", "eval \"id > @/ran\""},
                      BuiltinCase{"Command", "command id > @/ran"},
                      BuiltinCase{"Builtin", "builtin printf a > @/ran"},
                      BuiltinCase{"Bang", "! id > @/ran"},
                      // A file of the start directory is no program the shell finds.
                      BuiltinCase{"FileOfTheStartDirectory", "id > @/ran"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- redirections inside the program word

struct ProgramWordCase {
    const char* label;
    std::string command;  // "%" stands for the "outside" directory
    bool rule = true;     // the spawn rule "printf .*"
};
void PrintTo(const ProgramWordCase& c, std::ostream* os) { *os << c.label; }

class ProgramWords : public Peer, public ::testing::WithParamInterface<ProgramWordCase> {};

// A redirection operator ends the shell's first word: the shell runs the word before it, whatever
// the rest of the line makes of the name once normalised. Refused, and outside/M never made nor
// outside/victim deleted.
TEST_P(ProgramWords, EndAtARedirection) {
    const ProgramWordCase& c = GetParam();
    write(at("outside/victim"), "kept");
    if (c.rule) {
        start({{"spawn", {{{"pattern", "printf .*"}}}}});
    } else {
        start();
    }
    std::string command = c.command;
    for (size_t p = command.find('%'); p != std::string::npos; p = command.find('%', p + 1)) {
        command.replace(p, 1, at("outside"));
        p += at("outside").size() - 1;
    }
    check_and_run(command, REFUSED, "");
    EXPECT_FALSE(fs::exists(at("outside/M")));
    EXPECT_EQ(tvltest::read_file(at("outside/victim")), "kept");
}

INSTANTIATE_TEST_SUITE_P(
    Redirections, ProgramWords,
    ::testing::Values(ProgramWordCase{"HereDocument", "touch<<x/.. printf %/M"},
                      ProgramWordCase{"HereDocumentBeforeTheRuleProgram",
                                      "touch<<x/../printf %/M"},
                      ProgramWordCase{"Input", "touch<tmp/.. printf %/M"},
                      ProgramWordCase{"Output", "touch>x/.. printf %/M"},
                      ProgramWordCase{"AfterAnAllowedCommand", "printf x; touch<<x/.. printf %/M"},
                      ProgramWordCase{"Delete", "rm<<x/.. printf -f %/victim"},
                      ProgramWordCase{"NoRule", "env<<x/..", false},
                      ProgramWordCase{"Subshell", "(touch %/M)"},
                      // The normalised form loses the slash: PATH's printf is not what runs.
                      ProgramWordCase{"DotDotBeforeTheRuleProgram", "x/../printf %/M"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- the script checked is the script run

// One server runs the script again and again while a second one, on the same root, swaps it
// (copy, then rename over it) between a harmless and a harmful version: the harmful line never
// runs, every answer is the harmless output or a refusal.
TEST_F(Peer, ScriptSwappedAfterTheCheckNeverRuns) {
    write(at("demo/good.sh"), "#!/bin/sh\nprintf ok\n");
    write(at("demo/evil.sh"), "#!/bin/sh\nprintf ok\nid > " + at("outside/ran") + "\n");
    fs::permissions(at("demo/good.sh"), fs::perms(0755));
    fs::permissions(at("demo/evil.sh"), fs::perms(0755));
    fs::copy_file(at("demo/good.sh"), at("demo/run.sh"));
    start({{"spawn", {{{"pattern", "printf .*"}}}}});
    FileServer swapper(root_.path());
    ASSERT_TRUE(swapper.ready());

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapping([&] {
        for (bool evil = true; !stop; evil = !evil) {
            const std::string from = at(evil ? "demo/evil.sh" : "demo/good.sh");
            if (swapper.status(0, bytes({26}) + str(from) + str(at("demo/next.sh"))) != 0 ||
                swapper.status(0, bytes({19}) + str(at("demo/next.sh")) + str(at("demo/run.sh"))) != 0)
                break;
            ++swaps;
        }
    });
    std::map<std::string, int> answers;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (swaps < 2000 && std::chrono::steady_clock::now() < until && !fs::exists(at("outside/ran"))) {
        const int file = server_->pipe(at("demo/run.sh"), "r");
        ++answers[file == REFUSED ? "refused" : read_through(file)];
    }
    stop = true;
    swapping.join();
    EXPECT_GT(swaps, 0);
    EXPECT_FALSE(fs::exists(at("outside/ran")));
    for (const auto& [answer, count] : answers)
        EXPECT_TRUE(answer == "ok" || answer == "refused") << answer << " (" << count << " times)";
}

// A script above the size the check reads whole is refused, whatever it holds.
TEST_F(Peer, ScriptTooLargeToReadWholeIsRefused) {
    std::string text = "#!/bin/sh\n";
    while (text.size() <= (1u << 20)) text += "printf ok\n";
    write(at("demo/big.sh"), text);
    fs::permissions(at("demo/big.sh"), fs::perms(0755));
    start({{"spawn", {{{"pattern", "printf .*"}}}}});
    EXPECT_EQ(server_->status(0, bytes({24}) + str(at("demo/big.sh"))), REFUSED);
    EXPECT_EQ(server_->pipe(at("demo/big.sh"), "r"), REFUSED);
}

// ---- debugger attach (operation 18)

// Operation 18 reaches what a signal request may reach: a session the registry records for the
// account gets SIGUSR1; the listener, a launcher in its handshake, another client's server,
// process 1 and a missing process are refused with 27 and go on running; the listener and the
// launcher ignore a stray SIGUSR1.
TEST_F(Peer, DebuggerAttachReachesOnlyTheAccountsSessions) {
    write(root_.path() / "sem" / "semaphore.map", REGISTRY_MAP);
    start();
    FileServer other(root_.path());
    ASSERT_TRUE(other.ready());

    const int port = listentest::free_port();
    listentest::Spawn listen;
    listen.argv = {listentest::program("tvllisten"), "-s", std::to_string(port)};
    listen.env = listentest::environment_with({{"PATH", std::string(TVL_BIN_DIR) + ":/usr/bin:/bin"},
                                               {"TVLDIR", root_.path().string()}});
    pid_t listener = listentest::spawn(listen);
    ASSERT_TRUE(listentest::wait_listening(port));
    listentest::Fd idle = listentest::connect_to(port);
    pid_t launcher = -1;
    tvltest::wait_until([&] {
        for (pid_t pid : listentest::children_of(listener))
            if (listentest::proc_comm(pid) == "tvllaunch") launcher = pid;
        return launcher > 0;
    });
    ASSERT_GT(launcher, 0);
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    tvltest::Holder session(register_session);
    ASSERT_GT(session.result(), 0);

    struct Target {
        const char* label;
        pid_t pid;
        int status;
    };
    for (const Target& t : std::vector<Target>{{"the listener", listener, REFUSED},
                                               {"a launcher in its handshake", launcher, REFUSED},
                                               {"another client's server", other.pid(), REFUSED},
                                               {"process 1", 1, REFUSED},
                                               {"a missing process", gone, REFUSED},
                                               {"a session of the account", session.pid(), 0}}) {
        EXPECT_EQ(server_->status(0, bytes({18}) + tvltest::be32(static_cast<uint32_t>(t.pid))), t.status)
            << t.label;
        if (t.status == REFUSED) {
            EXPECT_EQ(server_->error_text(), std::to_string(t.pid)) << t.label;
            if (t.pid != gone) {
                EXPECT_EQ(kill(t.pid, 0), 0) << t.label << " must still run";
            }
        }
    }
    int status = 0;
    EXPECT_EQ(waitpid(session.pid(), &status, 0), session.pid());
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1) << status;

    // A stray SIGUSR1 ends neither the listener nor a launcher.
    const unsigned long usr1 = 1ul << (SIGUSR1 - 1);
    for (pid_t pid : {listener, launcher})
        EXPECT_NE(std::stoul(listentest::proc_status(pid, "SigIgn"), nullptr, 16) & usr1, 0u) << pid;
    // An ignored signal is thrown away when sent; one that ends a process is pending at once.
    kill(listener, SIGUSR1);
    kill(launcher, SIGUSR1);
    EXPECT_FALSE(tvltest::signal_sent(listener));
    EXPECT_FALSE(tvltest::signal_sent(launcher));

    kill(listener, SIGKILL);
    waitpid(listener, nullptr, 0);
    kill(launcher, SIGKILL);
}

// ---- the server's own open files

// The server keeps its message catalogue open for itself: a peer's first file is number 1, it
// gets all 63 numbers, and no number it can name reaches the catalogue.
TEST_F(Peer, ServerFilesAreNotThePeers) {
    start();
    const fs::path catalogue = root_.path() / "lan" / "ENG";
    // The catalogue is open in the server.
    struct stat want {};
    ASSERT_EQ(stat(catalogue.c_str(), &want), 0);
    bool held = false;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(server_->pid()) + "/fd")) {
        struct stat st {};
        if (stat(e.path().c_str(), &st) == 0 && st.st_ino == want.st_ino && st.st_dev == want.st_dev)
            held = true;
    }
    EXPECT_TRUE(held);

    // Nothing is open for the peer yet: file 1 reads nothing and cannot be closed.
    std::string data;
    EXPECT_EQ(server_->read(1, 100, &data), -26);
    EXPECT_EQ(data, "");
    EXPECT_EQ(server_->close(1), -26);

    for (int n = 1; n <= 63; ++n) ASSERT_EQ(server_->open(at("demo/app/a.txt"), "r"), n);
    EXPECT_EQ(server_->open(at("demo/app/a.txt"), "r"), -29);
    EXPECT_EQ(server_->read(1, 100, &data), 0);
    EXPECT_EQ(data, "app file");
}

}  // namespace
