// The file-server client and the remote branches of the file handle layer.
//
// Two peers stand at the other end of a channel: a scripted peer on an in-process memory channel,
// which records every request frame byte for byte and answers with canned replies, and the built
// tvlfilesrv, forked on two pipes. Either is registered under the file-server key of a host text
// ("localhost:<n>"), so that the tvf_ functions reach it through serverInitialize as they would
// reach another host's file server.
#include "server/fsclient.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "comm/automaton.h"
#include "comm/channel.h"
#include "comm/connect.h"
#include "comm/hostslot.h"
#include "comm/request.h"
#include "comm/slot.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/fileops.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "foundation/tvf.h"
#include "server/fsq.h"
#include "server/fsq_wire.h"
#include "server/listen_fixture.h"
#include "support/bytes.h"
#include "support/handle_cases.h"
#include "support/tmpdir.h"
#include "values/date.h"
#include "values/dcb.h"

namespace {

namespace fs = std::filesystem;
using namespace tvltest::chars;

// The path comes from the TVL_BIN_DIR compile definition. RealServer::start executes it, and
// RealFsClient::SetUp tests it first so that a tree without the built server skips those tests
// instead of failing them.
const std::string SERVER = std::string(TVL_BIN_DIR) + "/tvlfilesrv";

// Status 0 and a reply string.
Bytes text_reply(const std::string& text) { return bytes({0, static_cast<int>(text.size())}) + text; }

// Frames are compared as hex text so that a mismatch prints readably; they hold null bytes and
// codes that a plain string would garble.
std::vector<std::string> hexes(const std::vector<Bytes>& frames) {
    std::vector<std::string> out;
    for (const Bytes& f : frames) out.push_back(hex(f));
    return out;
}

// Position of the first occurrence of each needle, in order; npos for a missing one.
bool in_order(const std::string& text, const std::vector<std::string>& needles) {
    // The search resumes behind the previous match, so a needle listed twice needs two separate
    // occurrences: {"car = 4", "car = 4"} fails on a trace that holds it once.
    size_t at = 0;
    for (const std::string& n : needles) {
        at = text.find(n, at);
        if (at == std::string::npos) return false;
        at += n.size();
    }
    return true;
}

// The search moves on by one character after a match, so overlapping occurrences count too: "aa"
// is found twice in "aaa".
size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// ---- scripted peer

class ScriptedPeer;
// Holds the living scripted peers without owning them: the constructor adds its object and the
// destructor takes it out. It is global because serve_peers, a plain function without arguments,
// has no other way to reach them.
std::vector<ScriptedPeer*> Peers;
int serve_peers();

// A peer on a memory channel registered under (service type, slot of host). Each request frame
// is recorded as its header code byte, its body and, for a write on a file, the data after it;
// each is answered with the next canned reply (none left: nothing is answered).
class ScriptedPeer {
public:
    // Finds the host's slot, takes a channel number for it and registers two memory buffers there:
    // d_[0] carries the requests, which serve drains, and d_[1] the replies. Both ends share a
    // buffer because one process plays both sides. A version other than 0 makes the channel count
    // as negotiated. The checks are EXPECT because ASSERT cannot be used in a constructor.
    ScriptedPeer(const char* host, int version, int type = SERVICE_FILE) {
        const int slot = getHostSlot(host);
        EXPECT_GE(slot, 0) << host;
        EXPECT_EQ(comSlot(type, slot, &id), 0) << host;
        group_ = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "scripted peer");
        EXPECT_EQ(i_cbuf(group_, d_, 2), 0);
        s_abv key;
        comabv(type, slot, &key);
        EXPECT_EQ(
            i_tcom(id, &key, group_, COM_MEMORY, d_[1], d_[1], d_[0], d_[0], version, serve_peers),
            id);
        Peers.push_back(this);
    }
    // A test may already have closed the channel with tvf_cls, which frees the group and the
    // channel entry. The release is therefore done only while the entry still belongs to this
    // peer's group; otherwise it would be done twice, or would hit a channel that took over the
    // number.
    ~ScriptedPeer() {
        // Leaving the registry comes first, so that serve_peers cannot call an object that is
        // being destroyed.
        std::erase(Peers, this);
        if (Com[id] != nullptr && Com[id]->com_grp == group_) {
            // The buffer pointers are dropped before their group is freed, so that the global
            // table keeps no pointer into released memory.
            Iocbuf[d_[0]] = Iocbuf[d_[1]] = nullptr;
            slotFree(Combsl, id);
            tvg_free(group_);
        }
    }
    // Peers holds this object's address and the destructor releases the channel, so a copy would
    // be unregistered and would release the channel a second time.
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // Replies leave in the order they were queued, one for a frame. A request that ends in an
    // error needs two: the error status, then the answer to the request for its text.
    void reply(const Bytes& bytes) { replies.push_back(bytes); }

    // Answers the frames waiting on the channel.
    void serve() {
        // The object stays in Peers after tvf_cls has freed its channel, so a later round must
        // find nothing to do here rather than follow a null pointer.
        if (Com[id] == nullptr || Iocbuf[d_[0]] == nullptr) return;
        while (Iocbuf[d_[0]]->cnt > 0) {
            int code = 0;
            int length = 0;
            unsigned char body[REQ_BODY_MAX + 1];
            if (rd_req(id, &code, &length, body, sizeof body) < 0) return;
            Bytes frame = bytes({code}) + Bytes(reinterpret_cast<char*>(body), length);
            // Operation 8 is a write only when the header code names a file; with code 0 the same
            // number is the request sent by hf_pat. The four bytes after it are the big-endian
            // data length: 8, 0, 0, 0, 3 means that three more bytes follow the frame. Left in the
            // buffer, they would be read as the next frame's header.
            if (code != 0 && length >= 5 && body[0] == 8) {
                const uint32_t n = (uint32_t{body[1]} << 24) | (uint32_t{body[2]} << 16) |
                                   (uint32_t{body[3]} << 8) | body[4];
                Bytes data(n, '\0');
                if (rl_req(id, data.data(), static_cast<int>(n)) < 0) return;
                frame += data;
            }
            // The frame is recorded before the reply is looked up, so a request that gets no
            // answer, such as the one that ends the server, still shows in the list.
            frames.push_back(frame);
            if (!replies.empty()) {
                // A canned reply goes out exactly as given, status byte and payload together,
                // which lets a test send lengths that do not match what was asked.
                wl_ack(id, replies.front().data(), static_cast<int>(replies.front().size()));
                replies.pop_front();
            }
        }
    }

    // The channel number that the tests hand to the hf_ functions; comSlot fills it in.
    int id = 0;
    std::vector<Bytes> frames;
    std::deque<Bytes> replies;

private:
    // The memory group the channel is registered with. The destructor compares it with the
    // channel's own to tell whether the channel is still this peer's.
    uint32_t group_ = 0;
    int d_[2] = {-1, -1};
};

// No test calls this: the communications layer does, through the pointer given to i_tcom. Requests
// are thus answered within the client's own call, without a second thread. It serves all
// registered peers, whichever channel is being waited on.
int serve_peers() {
    for (ScriptedPeer* p : Peers) p->serve();
    return 0;
}

// ---- the built file server

// A temporary installation root for a server: tmp/ and a configuration with the whitelist off and
// volume A at the root.
class ServerRoot {
public:
    ServerRoot() {
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // modifiable string.
        std::string templ = (fs::temp_directory_path() / "fsclient.XXXXXX").string();
        // A constructor cannot use ASSERT, so the failure is thrown; the tests behind it would
        // have no directory to work in.
        if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = templ;
        fs::create_directories(path / "tmp");
        fs::create_directories(path / "cfg");
        // The stream is a temporary that ends with this statement, so the configuration is flushed
        // and closed before a server can be started on it.
        std::ofstream(path / "cfg" / "configRuntime.json")
            << R"({"IsWhitelistDisabled":true,"sandbox":{"volumes":[{"volume":"A","path":")"
            << path.string() << R"("}]}})";
    }
    ~ServerRoot() {
        // The error_code form of remove_all reports a failure instead of throwing, as an exception
        // must not leave a destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// tvlfilesrv on two pipes, registered as the file server of a host text.
class RealServer {
public:
    // Declaring the deleted copy constructor suppresses the implicit default one, so it is asked
    // for explicitly.
    RealServer() = default;
    RealServer(const RealServer&) = delete;
    RealServer& operator=(const RealServer&) = delete;
    ~RealServer() {
        // After tvf_cls the pipes are already closed and the channel entry is gone. Closing the
        // same numbers again could hit descriptors that were opened since, hence the check that
        // the channel still belongs to this object.
        if (Com[id] != nullptr && Com[id]->com_grp == group_) {
            close(to_);
            close(from_);
            slotFree(Combsl, id);
            tvg_free(group_);
        }
        // The value -1 stands for a server not started or already reaped by wait(). It must not
        // reach kill, where -1 addresses all processes that the caller may signal.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Starts the server with TVLDIR at root (and a trace mask when not empty).
    void start(const char* host, const fs::path& root, const std::string& trace = "") {
        int requests[2];
        int replies[2];
        // ASSERT returns from start alone: the calling test goes on after a failure here, with id
        // and pid as far as they were set. The results are members because ASSERT needs a function
        // that returns void.
        ASSERT_EQ(pipe(requests), 0);
        ASSERT_EQ(pipe(replies), 0);
        pid = fork();
        if (pid == 0) {
            // The server reads its requests on descriptor 0 and writes its replies on descriptor
            // 1, so the child's pipe ends are moved there before the program is replaced.
            dup2(requests[0], 0);
            dup2(replies[1], 1);
            // Drops the inherited copies, among them the writing end of the request pipe. While
            // the child held that end itself, it could not see the end of its input when the
            // parent closes the pipe.
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            // Makes the temporary root the server's installation. Many tests read TVLDIR back
            // through hf_env as a request with a known answer, to prove that the channel is still
            // in step.
            setenv("TVLDIR", root.c_str(), 1);
            if (!trace.empty()) setenv("TVLFILESRV_TRACE", trace.c_str(), 1);
            // The signal mask survives both fork and exec, so signals blocked in the test process
            // would stay blocked in the server.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            // An ignored signal also stays ignored across exec, so the dispositions are put back
            // to the default. SIGKILL and SIGSTOP are left out because their disposition cannot be
            // changed.
            for (int s = 1; s < 32; ++s)
                if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_DFL);
            // execl returns only when it fails. The child then leaves with _exit, which runs no
            // exit handlers and does not flush the test program's copied output buffers; wait()
            // reports this as "exit 127".
            execl(SERVER.c_str(), SERVER.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Kept apart from pid because wait() resets pid to -1, while trace() still needs the
        // number for the file name after the server has ended.
        started_ = pid;
        // The parent gives up the child's ends. If it kept the writing end of the reply pipe, a
        // read after the server's death would block instead of meeting the end of file.
        close(requests[0]);
        close(replies[1]);
        to_ = requests[1];
        from_ = replies[0];
        // Programs started later by this process, such as the command of a local pipe, must not
        // inherit the pipe ends, or they would keep the server's input open after the channel is
        // closed.
        fcntl(to_, F_SETFD, FD_CLOEXEC);
        fcntl(from_, F_SETFD, FD_CLOEXEC);

        const int slot = getHostSlot(host);
        ASSERT_GE(slot, 0) << host;
        ASSERT_EQ(comSlot(SERVICE_FILE, slot, &id), 0) << host;
        group_ = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "file server");
        s_abv key;
        comabv(SERVICE_FILE, slot, &key);
        // Version 0 marks the channel as not yet negotiated. The last argument is null, unlike for
        // a scripted peer, because another process answers and nothing needs to be driven from
        // here.
        ASSERT_EQ(i_tcom(id, &key, group_, COM_PIPE, to_, from_, to_, from_, 0, nullptr), id);
    }

    // "exit N", "signal N", or "running" when it has not ended within ms.
    std::string wait(int ms = 10000) {
        // Polls with WNOHANG every 5 ms on the steady clock, so that a server that hangs yields
        // "running" instead of blocking the test. Once an end has been reported, pid is -1, which
        // waitpid takes to mean any child, so a test calls this once for a server.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // The process is reaped and its number may be given out again, so the destructor
                // must not signal it.
                pid = -1;
                if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
                return "signal " + std::to_string(WTERMSIG(status));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return "running";
    }

    // The server's trace file (named after its process id, also once it has ended).
    std::string trace(const fs::path& root) const {
        return tvltest::read_file(root / "tmp" /
                                  ("zqdiary_tvlfilesrv_" + std::to_string(started_) + "_0.tra"));
    }

    // These give the descriptor numbers, which stay readable after the channel is closed;
    // ClosingAHost uses them to check that the descriptors themselves are gone.
    int to() const { return to_; }
    int from() const { return from_; }

    int id = 0;
    pid_t pid = -1;

private:
    uint32_t group_ = 0;
    int to_ = -1;
    int from_ = -1;
    pid_t started_ = 0;
};

class FsClient : public ::testing::Test {
protected:
    // Brings the global state of the libraries to a known start before a test. The steps below
    // work on process-wide tables, so tests of this fixture cannot run side by side in one
    // process.
    void SetUp() override {
        // The initialiser of a static local runs at the first SetUp and not again, so the memory
        // and communications layers are set up once for the whole run.
        static const bool once = [] {
            ini_malloc(16384);
            inicom("");
            return true;
        }();
        (void)once;
        selad(nullptr);
        ini_nul();
        ASSERT_EQ(ini_tvf(5), 0);
        Tvf[0].connection = 0;
        // Local files and commands of these tests lie outside any sandbox.
        IsWhitelistDisabled = true;
        raz_err();
    }
    void TearDown() override {
        // The peers and servers are locals of the test bodies, so their channels are already
        // released when this runs. What is cleared here is what outlives a test: the file table,
        // the default connection, the host slots, the sandbox switch, the log and the last error.
        ini_tvf(0);
        Tvf[0].connection = 0;
        // The loop starts at 2, so slots 0 and 1 keep their contents. Clearing the others lets a
        // later test use the same host text again, as "localhost:41" is.
        for (int slot = 2; slot < HOST_SLOTS; ++slot) clearSlot(slot);  // each test names its hosts
        IsWhitelistDisabled = false;
        tvl::log::close();
        raz_err();
    }

    // The group a handle is opened in. A refused open frees the whole group, so a test that wants
    // to look at it afterwards has to keep the number, as RefusedRemoteOpenReleasesTheHandle does.
    static uint32_t group() { return tvg_get(nullptr, nullptr, tvg::SEQUENTIAL_FILES, "fsclient"); }

    static s_chf designation(const std::string& text) {
        // The text already carries the host and the full path, so the folder, extension and host
        // arguments stay empty; "localhost:20@/abs/dir/f.txt" comes out unchanged.
        s_chf chf;
        getFileCanonicalPath(&chf, "", text.c_str(), "", "", "", "");
        return chf;
    }

    // The installation root of the test process itself. The servers get another one, so a file
    // found under this root shows that an operation ran locally.
    tvltest::TempRoot root_;
};

// ---- request layouts against the scripted peer

struct LayoutCase {
    const char* name;
    // The channel is registered with this version, so no negotiation takes place and the recorded
    // frames are those of the request alone.
    int version;
    // Runs the request; what it delivered (an output text, value or buffer) goes into `out`.
    std::function<int(int id, std::string& out)> call;
    std::vector<Bytes> frames;  // header code byte + body (+ data after a write frame)
    std::vector<Bytes> replies;
    // What the client function returns: a value of 0 or more from the server, or the error number
    // negated.
    int result;
    std::string delivered = "";  // left out by the requests that deliver nothing
};

TEST_F(FsClient, RequestLayoutsAndReplies) {
    // Sent to the server as it stands, host prefix included; the expected frames contain the whole
    // text.
    const std::string p = "h@/d/f";
    const auto text_of = [](const char* t) { return std::string(t); };
    // In an expected frame the first byte is the header code, 0 or the server's file number, and
    // the second is the operation. Numbers wider than a byte travel as four big-endian bytes,
    // negative ones in two's complement: the -5 of hf_dpl becomes FF FF FF FB. A case with no
    // frames and no replies must be refused before anything is sent.
    const std::vector<LayoutCase> cases = {
        {"hf_ouf v19 sends check and lock",
         19,
         [&](int id, std::string&) { return hf_ouf(id, p.c_str(), "w", 1, 3); },
         {bytes({0, 2}) + str(p) + str("w") + bytes({1, 3})},
         {bytes({3})},
         3},
        {"hf_ouf v16 sends the check only",
         16,
         [&](int id, std::string&) { return hf_ouf(id, p.c_str(), "w", 2, 3); },
         {bytes({0, 2}) + str(p) + str("w") + bytes({2})},
         {bytes({3})},
         3},
        {"hf_ouf v9 sends neither",
         9,
         [&](int id, std::string&) { return hf_ouf(id, p.c_str(), "r", 1, 1); },
         {bytes({0, 2}) + str(p) + str("r")},
         {bytes({4})},
         4},
        {"hf_ouf v9 refuses check level 2 before sending",
         9,
         [&](int id, std::string&) { return hf_ouf(id, p.c_str(), "r", 2, 0); },
         {},
         {},
         -27},
        {"hf_ous",
         19,
         [&](int id, std::string&) { return hf_ous(id, p.c_str(), 0x241, 0644); },
         {bytes({0, 3}) + str(p) + be32(0x241) + be32(0644)},
         {bytes({5})},
         5},
        {"hf_oup",
         19,
         [](int id, std::string&) { return hf_oup(id, "echo hi", "r"); },
         {bytes({0, 4}) + str("echo hi") + str("r")},
         {bytes({6})},
         6},
        {"hf_ini",
         19,
         [](int id, std::string&) { return hf_ini(id, "DEMO"); },
         {bytes({0, 1}) + str("DEMO")},
         {bytes({0})},
         0},
        {"hf_map",
         19,
         [](int id, std::string&) { return hf_map(id, 5, "DEMO"); },
         {bytes({0, 9, 5}) + str("DEMO")},
         {bytes({0})},
         0},
        {"hf_eff",
         19,
         [&](int id, std::string&) { return hf_eff(id, p.c_str()); },
         {bytes({0, 10}) + str(p)},
         {bytes({0})},
         0},
        {"hf_ren",
         19,
         [](int id, std::string&) { return hf_ren(id, "@/a", "@/b"); },
         {bytes({0, 19}) + str("@/a") + str("@/b")},
         {bytes({0})},
         0},
        {"hf_attach_debug",
         19,
         [](int id, std::string&) { return hf_attach_debug(id, 4242); },
         {bytes({0, 18}) + be32(4242)},
         {bytes({0})},
         0},
        {"hf_pat",
         19,
         [&](int id, std::string& out) {
             char t[256];
             // A status above 0 is a result and not an error: the reply 1, 5, "/r/yz" makes the
             // function return 1 and deliver the five bytes that follow.
             const int r = hf_pat(id, "DEMO.x", t);
             out = text_of(t);
             return r;
         },
         {bytes({0, 8}) + str("DEMO.x")},
         {bytes({1, 5}) + "/r/yz"},
         1,
         "/r/yz"},
        {"hf_tim",
         19,
         [&](int id, std::string& out) {
             char t[256];
             const int r = hf_tim(id, t);
             out = text_of(t);
             return r;
         },
         {bytes({0, 17})},
         {text_reply("1700000000123")},
         0,
         "1700000000123"},
        {"hf_env",
         19,
         [&](int id, std::string& out) {
             char t[256];
             const int r = hf_env(id, "HOME", t);
             out = text_of(t);
             return r;
         },
         {bytes({0, 20}) + str("HOME")},
         {text_reply("/home/u")},
         0,
         "/home/u"},
        {"hf_version keeps the lower version",
         19,
         [](int id, std::string& out) {
             // The request offers 19 and the peer answers 18; the lower of the two is delivered.
             // In the next case the peer answers 25 and the client's own 19 stands.
             int v = 0;
             const int r = hf_version(id, &v);
             out = std::to_string(v);
             return r;
         },
         {bytes({0, 21}) + be32(19)},
         {bytes({0}) + be32(18)},
         0,
         "18"},
        {"hf_version never above 19",
         19,
         [](int id, std::string& out) {
             int v = 0;
             const int r = hf_version(id, &v);
             out = std::to_string(v);
             return r;
         },
         {bytes({0, 21}) + be32(19)},
         {bytes({0}) + be32(25)},
         0,
         "19"},
        {"hf_norm v9",
         9,
         [&](int id, std::string& out) {
             char t[256];
             const int r = hf_norm(id, p.c_str(), t);
             out = text_of(t);
             return r;
         },
         {bytes({0, 22}) + str(p)},
         {text_reply("/d/f")},
         0,
         "/d/f"},
        {"hf_norm v8",
         8,
         [&](int id, std::string&) {
             // The request is refused before the buffer is filled, so this case must not read it
             // and returns the code alone.
             char t[256];
             return hf_norm(id, p.c_str(), t);
         },
         {},
         {},
         -164},
        {"hf_chk v9",
         9,
         [&](int id, std::string&) { return hf_chk(id, p.c_str(), "w"); },
         {bytes({0, 23}) + str(p) + str("w")},
         {bytes({1})},
         1},
        {"hf_chk v8",
         8,
         [&](int id, std::string&) { return hf_chk(id, p.c_str(), "w"); },
         {},
         {},
         -164},
        {"hf_cko v10",
         10,
         [](int id, std::string&) { return hf_cko(id, "ls -l"); },
         {bytes({0, 24}) + str("ls -l")},
         {bytes({0})},
         0},
        {"hf_cko v9",
         9,
         [](int id, std::string&) { return hf_cko(id, "ls -l"); },
         {},
         {},
         -164},
        {"hf_cop v18",
         18,
         [](int id, std::string&) { return hf_cop(id, "@/a", "@/b"); },
         {bytes({0, 26}) + str("@/a") + str("@/b")},
         {bytes({0})},
         0},
        {"hf_cop v17",
         17,
         [](int id, std::string&) { return hf_cop(id, "@/a", "@/b"); },
         {},
         {},
         -164},
        {"hf_mov v18",
         18,
         [](int id, std::string&) { return hf_mov(id, "@/a", "@/b"); },
         {bytes({0, 27}) + str("@/a") + str("@/b")},
         {bytes({0})},
         0},
        {"hf_mov v6",
         6,
         [](int id, std::string&) { return hf_mov(id, "@/a", "@/b"); },
         {},
         {},
         -164},
        {"hf_usr v11",
         11,
         [](int id, std::string&) { return hf_usr(id, "origin", "me"); },
         {bytes({0, 25}) + str("origin") + str("me")},
         {bytes({0})},
         0},
        {"hf_usr v10 sends nothing",
         10,
         [](int id, std::string&) { return hf_usr(id, "o", "me"); },
         {},
         {},
         0},
        {"hf_cls reads no reply",
         19,
         [](int id, std::string&) { return hf_cls(id); },
         {bytes({0, 5})},
         {},
         0},
        // Open-file requests: the header code is the server's file number.
        {"hf_fer answers a pipe's exit status",
         19,
         [](int id, std::string&) { return hf_fer(id, 2); },
         {bytes({2, 1})},
         {bytes({3})},
         3},
        {"hf_vid",
         19,
         [](int id, std::string&) { return hf_vid(id, 2); },
         {bytes({2, 2})},
         {bytes({0})},
         0},
        {"hf_tff answers 0 at end of file",
         19,
         [](int id, std::string&) { return hf_tff(id, 2); },
         {bytes({2, 3})},
         {bytes({1})},
         0},
        {"hf_pos",
         19,
         [](int id, std::string& out) {
             // The start value -1 is no possible position, so it would show if nothing were
             // stored. The reply bytes 00 01 23 45 give 74565.
             int at = -1;
             const int r = hf_pos(id, 2, &at);
             out = std::to_string(at);
             return r;
         },
         {bytes({2, 4})},
         {bytes({0}) + be32(0x12345)},
         0,
         "74565"},
        {"hf_lbf",
         19,
         [](int id, std::string& out) {
             char buffer[4096];
             const int r = hf_lbf(id, 3, 4096, buffer);
             // A negative error code must not become the length, which is unsigned and would turn
             // huge.
             out.assign(buffer, r > 0 ? r : 0);
             return r;
         },
         {bytes({3, 5}) + be32(4096)},
         {bytes({0}) + be32(5) + "hello"},
         5,
         "hello"},
        {"hf_lbf at end of file",
         19,
         [](int id, std::string&) {
             // A status of 0 with a length of 0 is how the server reports the end of the file, and
             // the client returns it as 0 bytes read rather than as an error.
             char buffer[16];
             return hf_lbf(id, 3, 16, buffer);
         },
         {bytes({3, 5}) + be32(16)},
         {bytes({0}) + be32(0)},
         0},
        {"hf_ebf puts the data after the frame",
         19,
         [](int id, std::string&) { return hf_ebf(id, 4, "abc", 3); },
         {bytes({4, 8}) + be32(3) + "abc"},
         {bytes({0})},
         0},
        {"hf_dpl",
         19,
         [](int id, std::string&) { return hf_dpl(id, 2, 1, -5); },
         {bytes({2, 12, 1}) + be32(0xFFFFFFFB)},
         {bytes({0})},
         0},
        {"hf_lck",
         19,
         [](int id, std::string&) { return hf_lck(id, 2, 2, 10, 20); },
         {bytes({2, 13, 2}) + be32(10) + be32(20)},
         {bytes({1})},
         1},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        raz_err();
        // The peer lives for one round of the loop: its destructor frees the channel, so the next
        // round can register the same host text with another version.
        ScriptedPeer peer("localhost:100", c.version);
        for (const Bytes& r : c.replies) peer.reply(r);
        std::string out;
        EXPECT_EQ(c.call(peer.id, out), c.result) << Errmes;
        EXPECT_EQ(hexes(peer.frames), hexes(c.frames));
        // A canned reply still queued means that the client sent fewer requests than the case
        // foresees.
        EXPECT_TRUE(peer.replies.empty()) << "replies left unread";
        EXPECT_EQ(out, c.delivered);
    }
}

TEST_F(FsClient, InformationValueWidthFollowsTheVersion) {
    struct Case {
        int version;
        Bytes reply;
        int result;
        int64_t value;
        Bytes frame;
    };
    // At version 9 the bytes FF FF FF FE are taken as a signed number and widened to -2. At
    // version 19 two groups of four bytes form one number, high half first: 1 and 2 give
    // 0x100000002, or 4294967298.
    const std::vector<Case> cases = {
        // Below version 10 no check byte; below 19 four signed bytes.
        {9, bytes({0}) + be32(0xFFFFFFFE), 0, -2, bytes({0, 7, 8}) + str("@/f")},
        {18, bytes({0}) + be32(0x7FFFFFFF), 0, 0x7FFFFFFF, bytes({0, 7, 8}) + str("@/f") + bytes({1})},
        {19, bytes({0}) + be32(1) + be32(0x00000002), 0, 0x100000002LL,
         bytes({0, 7, 8}) + str("@/f") + bytes({1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        ScriptedPeer peer("localhost:7", c.version);
        peer.reply(c.reply);
        int64_t value = 0;
        // The last argument is the check level. It appears as the trailing byte 1 in the frames
        // for versions 18 and 19 and is left out at version 9.
        EXPECT_EQ(hf_prm(peer.id, 8, "@/f", &value, 1), c.result);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(hexes(peer.frames), hexes({c.frame}));
    }
}

// An error status makes the client ask operation 6 for the server's text and record error
// 256 - status with it; the information value is stored even then.
TEST_F(FsClient, ServerErrorFetchesTheText) {
    struct Case {
        const char* name;
        std::function<int(int id)> call;
        std::vector<Bytes> replies;
        int result;
        const char* text;
    };
    // Declared outside the cases because the information case stores into it by reference and it
    // is examined after the loop.
    int64_t value = 0;
    // The statuses are error numbers taken from 256: E5 is 229 and gives 27, E6 gives 26, E7 gives
    // 25 and EC gives 20. The functions return them negated.
    const std::vector<Case> cases = {
        {"refused open",
         [](int id) { return hf_ouf(id, "@/x", "r", 1, 0); },
         {bytes({0xE5}), text_reply("refused by the sandbox: /x")},
         -27,
         "refused by the sandbox: /x"},
        {"the text fetch fails too",
         [](int id) { return hf_ouf(id, "@/x", "r", 1, 0); },
         {bytes({0xE5}), bytes({0xE6})},
         -27,
         ""},
        {"information item",
         [&](int id) { return hf_prm(id, 8, "@/x", &value, 1); },
         {bytes({0xEC}) + be32(0) + be32(7), text_reply("pr_fsq failed to stat /x")},
         -20,
         "pr_fsq failed to stat /x"},
        {"read",
         [](int id) {
             char b[8];
             return hf_lbf(id, 1, 8, b);
         },
         {bytes({0xE7}), text_reply("read failed")},
         -25,
         "read failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raz_err();
        ScriptedPeer peer("localhost:8", 19);
        for (const Bytes& r : c.replies) peer.reply(r);
        EXPECT_EQ(c.call(peer.id), c.result);
        // When the request for the text fails as well, the first error must survive: the case with
        // E5 and then E6 still reports 27, with an empty text.
        EXPECT_EQ(Errtvl, -c.result);
        EXPECT_STREQ(Errmes, c.text);
        // Exactly two requests: the refused one and one for the text. A failing text request must
        // not lead to yet another, or the client could go on asking.
        ASSERT_EQ(peer.frames.size(), 2u);
        EXPECT_EQ(hex(peer.frames[1]), hex(bytes({0, 6})));
        EXPECT_TRUE(peer.replies.empty());
    }
    // The reply of the information case carries an eight-byte value after its error status, as
    // version 19 demands. That it was stored shows that the value was read off the channel before
    // the text was requested.
    EXPECT_EQ(value, 7);
}

TEST_F(FsClient, StringsThatDoNotFitAreRefusedWhole) {
    struct Case {
        const char* name;
        std::function<int(int id)> call;
        bool sent;
    };
    const std::string fits(250, 'a');  // 4 + 250 bytes and the encoder's terminator: 255
    const std::string too_long(251, 'a');
    // An accent takes two bytes once encoded, so 125 of them fill the same 250 bytes as the
    // longest ASCII text and one more no longer fits. The limit thus counts encoded bytes, not
    // characters.
    const std::string accents(125, '\xE9');  // two UTF-8 bytes each
    // One path of 200 bytes fits, but two need 400, so it is the second that finds no room.
    const std::string long_path(200, 'p');
    const std::vector<Case> cases = {
        {"250 ASCII bytes", [&](int id) { return hf_eff(id, fits.c_str()); }, true},
        {"251 ASCII bytes", [&](int id) { return hf_eff(id, too_long.c_str()); }, false},
        {"125 Latin-1 accents", [&](int id) { return hf_eff(id, accents.c_str()); }, true},
        {"126 Latin-1 accents", [&](int id) { return hf_eff(id, (accents + "\xE9").c_str()); },
         false},
        {"second path without room",
         [&](int id) { return hf_cop(id, long_path.c_str(), long_path.c_str()); }, false},
        {"a mode after a long path", [&](int id) { return hf_ouf(id, fits.c_str(), "r", 1, 0); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raz_err();
        ScriptedPeer peer("localhost:9", 19);
        // The reply is queued for the refused cases as well. Were such a request sent, it would
        // succeed and show up in both checks below, so a refusal proves that nothing left the
        // client.
        peer.reply(bytes({0}));
        const int r = c.call(peer.id);
        EXPECT_EQ(r, c.sent ? 0 : -26);
        EXPECT_EQ(peer.frames.size(), c.sent ? 1u : 0u);
    }
}

// A peer that sends more data than was asked for cannot overrun the caller's buffer; the extra
// bytes are read off so that the next request still gets its own reply.
TEST_F(FsClient, ReadAnswerLargerThanAskedIsRefused) {
    // Four bytes are asked for and ten arrive. The buffer has eight places filled with a marker,
    // so the check on it shows both the four bytes delivered and that the other four were not
    // touched.
    ScriptedPeer peer("localhost:10", 19);
    peer.reply(bytes({0}) + be32(10) + "0123456789");
    peer.reply(bytes({0}));
    char buffer[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
    EXPECT_EQ(hf_lbf(peer.id, 1, 4, buffer), -26);
    EXPECT_EQ(std::string(buffer, 8), "0123####");
    // This gets its status 0 only if the surplus bytes 4 to 9 were read off; otherwise the
    // character '4' would be taken for the status.
    EXPECT_EQ(hf_vid(peer.id, 1), 0);

    raz_err();
    // As a signed 32-bit number this length is negative, so comparing it as such with the size
    // asked would let it pass as small. The client must refuse it.
    peer.reply(bytes({0}) + be32(0x80000000u));
    EXPECT_EQ(hf_lbf(peer.id, 1, 4, buffer), -26);
}

TEST_F(FsClient, AReplyThatNeverComesIsAnError) {
    // No reply is queued: the peer records the request and stays silent. On a memory channel
    // nobody else could supply the bytes later, so the client has to give up rather than wait.
    ScriptedPeer peer("localhost:11", 19);
    EXPECT_LT(hf_vid(peer.id, 1), 0);
    EXPECT_NE(Errtvl, 0);
}

// ---- version negotiation

TEST_F(FsClient, VersionIsNegotiatedOncePerChannel) {
    // The markers are looked for with an ordinary information request. It has no check byte,
    // because the channel still counts as older than version 10.
    const Bytes tmp_probe = bytes({0, 7, 10}) + str("@!.tmp/vproto");
    const Bytes root_probe = bytes({0, 7, 10}) + str("@!.vproto");
    const Bytes ask = bytes({0, 21}) + be32(19);
    const Bytes error_text = bytes({0, 6});
    // The value after the error status has four bytes here, not eight, since a channel at version
    // 0 reads the narrow form.
    const Bytes missing = bytes({0xEC}) + be32(0);
    struct Case {
        const char* name;
        int start;  // the channel's version before
        std::vector<Bytes> replies;
        std::vector<Bytes> frames;
        int version;
        int error;  // the error left recorded: a missing marker's is cleared
    };
    // A missing marker costs two requests, the probe and the fetch of its error text. With the
    // marker in the root alone, the sequence is probe, text, probe, version request, hence four
    // frames and four replies.
    const std::vector<Case> cases = {
        {"marker in !tmp", 0, {bytes({0}) + be32(0), bytes({0}) + be32(19)}, {tmp_probe, ask}, 19, 0},
        {"marker in the root only",
         0,
         {missing, text_reply("nf"), bytes({0}) + be32(0), bytes({0}) + be32(17)},
         {tmp_probe, error_text, root_probe, ask},
         17,
         0},
        {"no marker: version 6 without asking",
         0,
         {missing, text_reply("nf"), missing, text_reply("nf")},
         {tmp_probe, error_text, root_probe, error_text},
         6,
         0},
        {"refused version request",
         0,
         {bytes({0}) + be32(0), bytes({0xE6}), text_reply("bad")},
         {tmp_probe, ask, error_text},
         6,
         26},
        {"already negotiated", 12, {}, {}, 12, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raz_err();
        ScriptedPeer peer("localhost:12", c.start);
        for (const Bytes& r : c.replies) peer.reply(r);
        // Negotiation reports success even when the version request is refused: the channel falls
        // back to version 6 and error 26 stays recorded.
        EXPECT_EQ(tvf_vproto_cid(peer.id), 0);
        EXPECT_EQ(getProtocolVersion(peer.id), c.version);
        EXPECT_EQ(hexes(peer.frames), hexes(c.frames));
        EXPECT_TRUE(peer.replies.empty());
        EXPECT_EQ(Errtvl, c.error);
        // Negotiated once: a second call sends nothing.
        peer.frames.clear();
        EXPECT_EQ(tvf_vproto_cid(peer.id), 0);
        EXPECT_TRUE(peer.frames.empty());
    }
}

TEST_F(FsClient, NegotiationIsTraced) {
    ASSERT_EQ(tvl::log::open("vproto", tvl::log::GENERAL, "t", 0, ""), 1);
    ScriptedPeer peer("localhost:13", 0);
    peer.reply(bytes({0}) + be32(0));
    peer.reply(bytes({0}) + be32(19));
    EXPECT_EQ(tvf_vproto_cid(peer.id), 0);
    // The log is closed before the file is read, so that what was written to it is complete on
    // disk.
    tvl::log::close();
    const std::string trace = tvltest::read_file(root_.tmp() / "vproto.tra");
    EXPECT_TRUE(
        in_order(trace, {"tvf_vproto_cid(" + std::to_string(peer.id) + ") getProtocolVersion:0",
                         "tvf_vproto_cid protocol version:19"}))
        << trace;
}

// hf_usr on connection 0 goes to every file-server channel: each is negotiated and marked; only
// those above version 10 get the request; other services' channels are left alone.
TEST_F(FsClient, UsersGoToEveryFileServerChannel) {
    // The three channels differ in what decides the outcome: one file server new enough for the
    // request, one too old, and one channel of another service. The numbers 19 and 6 are set from
    // the start, so no negotiation frames mix in.
    ScriptedPeer modern("localhost:14", 19);
    ScriptedPeer old("localhost:15", 6);
    ScriptedPeer other("localhost:16", 19, SERVICE_HOST);
    modern.reply(bytes({0}));
    // Just the first peer has a reply queued. A request sent to either of the others would go
    // unanswered and turn the result into an error.
    EXPECT_EQ(hf_usr(0, "origin", "me"), 0);
    EXPECT_EQ(hexes(modern.frames), hexes({bytes({0, 25}) + str("origin") + str("me")}));
    EXPECT_TRUE(old.frames.empty());
    EXPECT_TRUE(other.frames.empty());
    EXPECT_EQ(get_isinit(modern.id), 1);
    EXPECT_EQ(get_isinit(old.id), 1);
    EXPECT_EQ(get_isinit(other.id), 0);
}

TEST_F(FsClient, UsersLoopStopsAtTheFirstError) {
    ScriptedPeer first("localhost:17", 19);
    ScriptedPeer second("localhost:18", 19);
    // The channels are visited by rising number, so the test holds only if the refusing peer comes
    // first.
    ASSERT_LT(first.id, second.id);
    first.reply(bytes({0xE5}));
    first.reply(text_reply("no"));
    // The refusal ends the round before the second channel is reached. Neither is marked, so both
    // still count as channels that have not received the users.
    EXPECT_EQ(hf_usr(0, "origin", "me"), -27);
    EXPECT_EQ(get_isinit(first.id), 0);
    EXPECT_EQ(get_isinit(second.id), 0);
    EXPECT_TRUE(second.frames.empty());
}

TEST_F(FsClient, UserNamesGoAsUtf8) {
    ScriptedPeer peer("localhost:19", 19);
    peer.reply(bytes({0}));
    std::u16string origin = u"Zo\u00EB";
    std::copy(origin.begin(), origin.end(), VoriginUser);
    // std::copy moves the characters without a terminator, so it is added here; the copy of u"me"
    // below counts three places to include its own.
    VoriginUser[origin.size()] = 0;
    std::copy_n(u"me", 3, Vtvlusr);
    EXPECT_EQ(tvf_setusers(peer.id), 0);
    // The UTF-8 bytes of the name (C3 AB), each sent as a character of the string parameter.
    const Bytes param = bytes({0, 8, 0, 4}) + "Zo\xC3\x83\xC2\xAB";
    // The accented letter becomes the bytes C3 and AB, and the string parameter encodes each of
    // these again as a character of two bytes. The text thus has four characters, which the 4 in
    // the parameter's header matches, in six bytes.
    EXPECT_EQ(hexes(peer.frames), hexes({bytes({0, 25}) + param + str("me")}));
    // The fixture does not reset these user names, and other tests send them as well.
    VoriginUser[0] = Vtvlusr[0] = 0;
}

// ---- the file handle layer over the scripted peer

// A server without the "vproto" marker: version 6, no version request, an open without check or
// lock byte; copy, move, normalise and the command check refused locally with 164; the users are
// not sent; reads ask 4096 bytes whatever the caller asked.
TEST_F(FsClient, HandleOverAServerWithoutMarker) {
    ScriptedPeer peer("localhost:20", 0);
    const Bytes missing = bytes({0xEC}) + be32(0);
    // Four replies answer the two probes and their text requests; the fifth is the answer to the
    // open, with 3 as the server's file number.
    for (const Bytes& r : {missing, text_reply("nf"), missing, text_reply("nf"), bytes({3})})
        peer.reply(r);
    const s_chf chf = designation("localhost:20@/abs/dir/f.txt");
    ASSERT_STREQ(chf.canonical, "localhost:20@/abs/dir/f.txt");
    const int h = tvf_open(group(), &chf, "r", 1, LOCK_FROM_MODE);
    ASSERT_GT(h, 0) << Errmes;
    // The errors of the two missing markers were expected and must not stay behind after a
    // successful open.
    EXPECT_EQ(Errtvl, 0);
    EXPECT_EQ(getProtocolVersion(peer.id), 6);
    ASSERT_EQ(peer.frames.size(), 5u);
    // The check and lock arguments given to tvf_open do not appear in the frame, since a server at
    // version 6 would not read them and they would be left in its way.
    EXPECT_EQ(hex(peer.frames[4]), hex(bytes({0, 2}) + str(chf.canonical) + str("r")));
    EXPECT_EQ(tvf_cid(h), peer.id);
    EXPECT_EQ(is_remote(h), 1);
    // Counts the handles open on the channel; it must be back at 0 after the close.
    EXPECT_EQ(Com[peer.id]->com_nbu, 1);

    peer.frames.clear();
    peer.reply(bytes({0}) + be32(3) + "abc");
    // The first answer brings 3 of the 10 bytes wanted, so the client asks again. This empty
    // answer tells it that the file has ended, and the call returns the 3 it has.
    peer.reply(bytes({0}) + be32(0));
    char buffer[16] = {};
    EXPECT_EQ(tvf_fread(h, buffer, 10), 3);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(hexes(peer.frames), hexes({bytes({3, 5}) + be32(4096), bytes({3, 5}) + be32(4096)}));

    peer.frames.clear();
    const s_chf other = designation("localhost:20@/abs/dir/g.txt");
    char out[256];
    EXPECT_EQ(tvf_copy(&chf, &other), -164);
    EXPECT_EQ(tvf_move(&chf, &other), -164);
    EXPECT_EQ(tvf_normalize(&chf, out), -164);
    EXPECT_EQ(tvf_checkorder("localhost:20", "ls"), -164);
    EXPECT_EQ(tvf_checkpath(&chf, "r"), -164);
    // No replies were queued for these five calls either, so their results can only come from the
    // client's own version check.
    EXPECT_TRUE(peer.frames.empty());

    peer.reply(bytes({0}));
    EXPECT_EQ(tvf_close(h), 0);
    EXPECT_EQ(hexes(peer.frames), hexes({bytes({3, 1})}));
    EXPECT_EQ(Com[peer.id]->com_nbu, 0);

    // A pipe: the users are not sent at version 6, the channel is marked all the same.
    peer.frames.clear();
    peer.reply(bytes({2}));
    const int ph = tvf_popen(group(), "echo hi", "r", "localhost:20");
    ASSERT_GT(ph, 0) << Errmes;
    EXPECT_EQ(hexes(peer.frames), hexes({bytes({0, 4}) + str("echo hi") + str("r")}));
    EXPECT_EQ(get_isinit(peer.id), 1);
    peer.reply(bytes({0}));
    EXPECT_EQ(tvf_close(ph), 0);
}

TEST_F(FsClient, HandleOverAModernServer) {
    ScriptedPeer peer("localhost:21", 19);
    peer.reply(bytes({4}));
    const s_chf chf = designation("localhost:21@/d/out.bin");
    const int h = tvf_open(group(), &chf, "w", 1, LOCK_FROM_MODE);
    ASSERT_GT(h, 0) << Errmes;
    // The handle layer passes the check level and lock on: LOCK_FROM_MODE travels as the byte 3.
    EXPECT_EQ(hexes(peer.frames), hexes({bytes({0, 2}) + str(chf.canonical) + str("w") + bytes({1, 3})}));

    // 5000 bytes: a full buffer goes at once, the rest with the position request and at close.
    peer.frames.clear();
    const std::string data(5000, 'x');
    // One reply is enough: of the 5000 bytes the buffer takes 4096, which are sent as one block,
    // and 904 stay in the client.
    peer.reply(bytes({0}));
    EXPECT_EQ(tvf_fwrite(h, data.data(), 5000), 0);
    ASSERT_EQ(peer.frames.size(), 1u);
    EXPECT_EQ(hex(peer.frames[0].substr(0, 6)), hex(bytes({4, 8}) + be32(4096)));
    EXPECT_EQ(peer.frames[0].size(), 6u + 4096u);

    peer.frames.clear();
    // The server stands at 4096 and the client adds its 904 waiting bytes, which gives 5000. No
    // write is needed for this, as the single frame shows.
    peer.reply(bytes({0}) + be32(4096));
    EXPECT_EQ(tvf_ftell(h), 5000);
    EXPECT_EQ(hexes(peer.frames), hexes({bytes({4, 4})}));

    peer.frames.clear();
    // The lock does need the data on the server, so the 904 bytes go first and the lock request
    // follows. The two replies answer them in that order, and the 1 of the second is the result.
    peer.reply(bytes({0}));
    peer.reply(bytes({1}));
    EXPECT_EQ(tvf_lock(h, 2, 0, 100), 1);
    ASSERT_EQ(peer.frames.size(), 2u);
    EXPECT_EQ(peer.frames[0].size(), 6u + 904u);
    EXPECT_EQ(hex(peer.frames[1]), hex(bytes({4, 13, 2}) + be32(0) + be32(100)));

    peer.frames.clear();
    peer.reply(bytes({0}));
    // The lock has emptied the buffer, so the seek is the only request. In the same way the close
    // below has nothing to write first.
    EXPECT_EQ(tvf_fseek(h, 10, 0), 0);
    EXPECT_EQ(hexes(peer.frames), hexes({bytes({4, 12, 0}) + be32(10)}));

    peer.frames.clear();
    peer.reply(bytes({0}));
    EXPECT_EQ(tvf_close(h), 0);
    EXPECT_EQ(hexes(peer.frames), hexes({bytes({4, 1})}));
}

// A refused remote open releases the handle (the whole group outside the default group), as a
// refused local open does.
TEST_F(FsClient, RefusedRemoteOpenReleasesTheHandle) {
    ScriptedPeer peer("localhost:22", 19);
    peer.reply(bytes({0xE5}));
    peer.reply(text_reply("refused"));
    // The number is kept because the refused open frees the group, which tvg_if confirms below.
    const uint32_t g = group();
    const s_chf chf = designation("localhost:22@/d/f");
    EXPECT_EQ(tvf_open(g, &chf, "r", 1, NO_LOCK), -27);
    EXPECT_STREQ(Errmes, "refused");
    EXPECT_EQ(U_file, 0);
    EXPECT_EQ(tvg_if(g), 0);
    EXPECT_EQ(Com[peer.id]->com_nbu, 0);
}

TEST_F(FsClient, UnknownHostIsAConnectionError) {
    // The top-level name "invalid" is reserved and does not resolve, so the test behaves alike on
    // all networks.
    const s_chf far = designation("no-such-host.invalid:1@/tmp/f");
    const s_chf near = designation("/tmp/g");
    char out[256];
    ASSERT_EQ(tvl::log::open("unknown", tvl::log::GENERAL, "t", 0, ""), 1);
    // The calls return int64_t because tvf_info gives sizes beyond 32 bits; the int results of the
    // others widen to it, so one table serves them all.
    const std::vector<std::pair<const char*, std::function<int64_t()>>> calls = {
        {"tvf_open", [&] { return tvf_open(group(), &far, "r", 0, NO_LOCK); }},
        {"tvf_popen", [&] { return tvf_popen(group(), "ls", "r", "no-such-host.invalid:1"); }},
        {"tvf_path", [&] { return tvf_path(&far, out); }},
        {"tvf_eff", [&] { return tvf_eff(&far); }},
        {"tvf_rename", [&] { return tvf_rename(&far, &near); }},
        {"tvf_copy", [&] { return tvf_copy(&far, &near); }},
        {"tvf_move", [&] { return tvf_move(&far, &near); }},
        {"tvf_normalize", [&] { return tvf_normalize(&far, out); }},
        {"tvf_checkpath", [&] { return tvf_checkpath(&far, "r"); }},
        {"tvf_info", [&] { return tvf_info(&far, INFO_SIZE, 0); }},
        {"tvf_perm", [&] { return tvf_perm(&far); }},
        {"tvf_checkorder", [&] { return tvf_checkorder("no-such-host.invalid:1", "ls"); }},
        {"tvf_varenv", [&] { return tvf_varenv("no-such-host.invalid:1", "HOME", out); }},
        {"tvf_conap", [&] { return tvf_conap("no-such-host.invalid:1", "DEMO"); }},
        {"tvf_vproto", [&] { return tvf_vproto("no-such-host.invalid:1"); }},
        {"sync_timestp", [&] { return sync_timestp("no-such-host.invalid:1"); }}};
    for (auto& [name, call] : calls) {
        raz_err();
        EXPECT_EQ(call(), -166) << name;
    }
    tvl::log::close();
    // The failed open and the failed pipe must have given back the handles they took before the
    // connection was tried.
    EXPECT_EQ(U_file, 0);
    // tvf_info reports its failure in the trace.
    EXPECT_NE(tvltest::read_file(root_.tmp() / "unknown.tra")
                  .find("tvf_info(" + std::string(far.canonical) + ")=-166"),
              std::string::npos);
    // An empty host means this process and needs no channel. Closing a host that was never
    // connected is no error, as there is nothing to close.
    EXPECT_EQ(tvf_vproto(""), 0);
    EXPECT_EQ(tvf_cls("no-such-host.invalid:1"), 0);
}

// The default connection (record 0) serves a null host for the command check and pipes.
TEST_F(FsClient, NullHostFollowsTheDefaultConnection) {
    ScriptedPeer peer("localhost:23", 19);
    Tvf[0].connection = peer.id;
    peer.reply(bytes({0}));
    EXPECT_EQ(tvf_checkorder(nullptr, "ls"), 0);
    EXPECT_EQ(hexes(peer.frames), hexes({bytes({0, 24}) + str("ls")}));
    EXPECT_EQ(tvf_checkorder("", "ls"), 0);  // this process
    // The count is still 1, so the call with the empty host sent nothing. A null host and an empty
    // one therefore mean different things.
    EXPECT_EQ(peer.frames.size(), 1u);

    // A pipe on the default connection: the users first (not yet initialised), then the command.
    peer.frames.clear();
    // Two replies for one call: the first accepts the users and the second is the server's file
    // number for the pipe.
    peer.reply(bytes({0}));
    peer.reply(bytes({5}));
    const int h = tvf_popen(group(), "echo hi", "r", nullptr);
    ASSERT_GT(h, 0) << Errmes;
    ASSERT_EQ(peer.frames.size(), 2u);
    // Just the header code and the operation are compared, because the names behind them come from
    // global settings that this test does not control.
    EXPECT_EQ(peer.frames[0].substr(0, 2), bytes({0, 25}));
    EXPECT_EQ(hex(peer.frames[1]), hex(bytes({0, 4}) + str("echo hi") + str("r")));
    EXPECT_EQ(tvf_cid(h), peer.id);
    // Initialised now: the next pipe sends the command alone.
    peer.frames.clear();
    peer.reply(bytes({6}));
    const int h2 = tvf_popen(group(), "true", "r", nullptr);
    ASSERT_GT(h2, 0) << Errmes;
    EXPECT_EQ(peer.frames.size(), 1u);
    peer.reply(bytes({0}));
    peer.reply(bytes({0}));
    tvf_close(h);
    tvf_close(h2);
}

// A local pipe announces the users to every open file-server channel, each time.
TEST_F(FsClient, LocalPipeSendsTheUsersToEveryChannel) {
    ScriptedPeer peer("localhost:24", 19);
    // One reply, for the users alone: the command itself runs in this process, so the peer sees no
    // pipe request and the handle's channel is 0.
    peer.reply(bytes({0}));
    const int h = tvf_popen(group(), "echo hi", "r", "");
    ASSERT_GT(h, 0) << Errmes;
    EXPECT_EQ(tvf_cid(h), 0);
    ASSERT_EQ(peer.frames.size(), 1u);
    EXPECT_EQ(peer.frames[0].substr(0, 2), bytes({0, 25}));
    char line[16] = {};
    EXPECT_EQ(tvf_fgets(h, line, sizeof line), 1);
    EXPECT_STREQ(line, "hi\n");
    EXPECT_EQ(tvf_close(h), 0);
}

// tvf_cls on an in-process channel: the host's handles are closed, the server told to end, and
// the channel's memory buffers forgotten with its group.
TEST_F(FsClient, ClosingAHostOnAMemoryChannel) {
    ScriptedPeer peer("localhost:25", 19);
    peer.reply(bytes({3}));
    const s_chf chf = designation("localhost:25@/d/f");
    const int h = tvf_open(group(), &chf, "r", 1, NO_LOCK);
    ASSERT_GT(h, 0) << Errmes;
    // The buffer numbers are noted beforehand, since the channel entry that holds them is gone
    // after the close.
    const int input = Com[peer.id]->com_ackin;
    const int output = Com[peer.id]->com_reqout;
    const int id = peer.id;
    Tvf[0].connection = id;
    peer.frames.clear();
    // One reply for two requests: the client waits for the answer to the file's close but reads
    // none for the request that ends the server.
    peer.reply(bytes({0}));
    EXPECT_EQ(tvf_cls("localhost:25"), 0);
    EXPECT_EQ(hexes(peer.frames), hexes({bytes({3, 1}), bytes({0, 5})}));
    EXPECT_EQ(tvf_fil(h), 0);
    // With the entry gone, the peer's destructor finds no channel of its own and releases nothing
    // a second time.
    EXPECT_EQ(Com[id], nullptr);
    EXPECT_EQ(Iocbuf[input], nullptr);
    EXPECT_EQ(Iocbuf[output], nullptr);
    EXPECT_EQ(Tvf[0].connection, 0);
}

// Opening a table file for writing drops its cached description (a recording stand-in until the
// table layer installs its own).
std::vector<std::string> DroppedKeys;
// A plain function, because unloadFde is a function pointer and could not hold a lambda with
// captures; the keys therefore go to a global list.
void record_key(const char* key) { DroppedKeys.emplace_back(key); }

TEST_F(FsClient, WritingATableFileDropsItsDescription) {
    unloadFde = record_key;
    DroppedKeys.clear();
    const s_chf chf = designation("/data/SALES/FIL/ORDERS.srf");
    const int h = tvf_open(group(), &chf, "w", 0, NO_LOCK);
    // The open may well fail, as the directory need not exist. The description is expected to be
    // dropped either way, so the result matters only for closing the handle.
    if (h > 0) tvf_close(h);
    // The pointer is global and outlives the test, so it is taken back before other tests open
    // files.
    unloadFde = nullptr;
    // The key is built from the end of the path: the two folders SALES and FIL, then the name
    // without its extension.
    EXPECT_EQ(DroppedKeys, std::vector<std::string>{"@SALES.FIL/ORDERS"});
}

// ---- against the built file server

class RealFsClient : public FsClient {
protected:
    void SetUp() override {
        // The base comes first because TearDown runs even for a skipped test and undoes what this
        // sets up.
        FsClient::SetUp();
        if (!fs::exists(SERVER)) GTEST_SKIP() << SERVER << " is not built";
    }
    // As a member it outlives the server, which is a local of the test body: the process is killed
    // before its directory is removed.
    ServerRoot far_;
};

// Issue behaviour: the client's requests against a real server.
TEST_F(RealFsClient, RequestRoundTrips) {
    RealServer server;
    server.start("localhost:31", far_.path);
    const int id = server.id;
    ASSERT_EQ(tvf_vproto_cid(id), 0);
    EXPECT_EQ(getProtocolVersion(id), 19);

    // An empty host before the "@" makes the server take the path as its own local one.
    const std::string path = "@" + (far_.path / "f.txt").string();
    int f = hf_ouf(id, path.c_str(), "w", 1, WRITE_LOCK);
    ASSERT_GT(f, 0) << Errmes;
    EXPECT_EQ(hf_ebf(id, f, "hello", 5), 0);
    EXPECT_EQ(hf_fer(id, f), 0);
    EXPECT_EQ(tvltest::read_file(far_.path / "f.txt"), "hello");

    // Opened for reading and writing, since a lock for writing is refused on a file opened for
    // reading alone.
    f = hf_ouf(id, path.c_str(), "r+", 1, LOCK_FROM_MODE);
    ASSERT_GT(f, 0) << Errmes;
    char buffer[100] = {};
    // The client asks for 100 bytes and gets the 5 there are; a short answer is not an error, and
    // the next read gives 0.
    EXPECT_EQ(hf_lbf(id, f, 100, buffer), 5);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(hf_lbf(id, f, 100, buffer), 0);
    int at = -1;
    EXPECT_EQ(hf_pos(id, f, &at), 0);
    EXPECT_EQ(at, 5);
    EXPECT_EQ(hf_dpl(id, f, 0, 1), 0);
    EXPECT_EQ(hf_lbf(id, f, 2, buffer), 2);
    // The seek went to offset 1, so two bytes give "el". The rest of the buffer still holds the
    // first read, hence the explicit length.
    EXPECT_EQ(std::string(buffer, 2), "el");
    EXPECT_EQ(hf_lck(id, f, 2, 0, 10), 1);
    EXPECT_EQ(hf_lck(id, f, 0, 0, 10), 1);
    EXPECT_EQ(hf_fer(id, f), 0);

    int64_t size = 0;
    EXPECT_EQ(hf_prm(id, INFO_SIZE, path.c_str(), &size, 1), 0);
    EXPECT_EQ(size, 5);
    const std::string copy = "@" + (far_.path / "g.txt").string();
    EXPECT_EQ(hf_cop(id, path.c_str(), copy.c_str()), 0);
    // Both processes share one machine, so the effect of a request on the server can be checked
    // directly on the disk.
    EXPECT_EQ(tvltest::read_file(far_.path / "g.txt"), "hello");
    char text[256];
    EXPECT_EQ(hf_env(id, "TVLDIR", text), 0);
    EXPECT_EQ(text, far_.path.string());
    EXPECT_EQ(hf_tim(id, text), 0);
    // A current time in seconds would be a thousand times too small to pass, so this also checks
    // the unit, milliseconds.
    EXPECT_GT(std::atoll(text), 1600000000000LL);
    EXPECT_EQ(Errtvl, 0) << Errmes;
}

// Error statuses of a real server arrive with its text; the channel stays in step.
TEST_F(RealFsClient, ServerErrorsCarryTheServersText) {
    RealServer server;
    server.start("localhost:32", far_.path);
    const int id = server.id;
    ASSERT_EQ(tvf_vproto_cid(id), 0);
    std::ofstream(far_.path / "there") << "x";
    const std::string there = "@" + (far_.path / "there").string();
    const std::string missing = "@" + (far_.path / "missing").string();
    struct Case {
        const char* name;
        std::function<int()> call;
        int result;
        std::string text;
    };
    int64_t value = 0;
    const std::vector<Case> cases = {
        {"missing file", [&] { return hf_ouf(id, missing.c_str(), "r", 1, 0); }, -20,
         "of_fsq failed to open " + (far_.path / "missing").string()},
        {"write lock on a read-only open", [&] { return hf_ouf(id, there.c_str(), "r", 1, 1); },
         -27, "of_fsq failed to acquire requested lock on " + (far_.path / "there").string()},
        {"size of a missing file",
         [&] { return hf_prm(id, INFO_SIZE, missing.c_str(), &value, 1); }, -20,
         "pr_fsq failed to stat " + (far_.path / "missing").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raz_err();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(Errtvl, -c.result);
        // The expected text is looked for inside the message because the server may add to it, for
        // instance the system's reason.
        EXPECT_NE(std::string(Errmes).find(c.text), std::string::npos) << Errmes;
        // In step: the next request gets its own answer.
        char text[256];
        EXPECT_EQ(hf_env(id, "TVLDIR", text), 0);
        EXPECT_EQ(text, far_.path.string());
    }
    // Item 0 of a missing file is no error.
    raz_err();
    EXPECT_EQ(hf_prm(id, INFO_RIGHTS, missing.c_str(), &value, 1), 0);
    EXPECT_EQ(value, 0);
}

// Resident size of a process, in KiB.
long resident_kib(pid_t pid) { return std::atol(listentest::proc_status(pid, "VmRSS").c_str()); }

std::string pattern(size_t n) {
    std::string data(n, '\0');
    // The term i / 4093 shifts the pattern a little between blocks, so data moved by 4096 bytes is
    // noticed: byte 0 is 0, but byte 4096 is 28673 & 0xFF, which is 1. With i * 7 alone the two
    // would be equal.
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>((i * 7 + i / 4093) & 0xFF);
    return data;
}

// A peer's read count never sizes the server's memory: any count answers the short read of the
// cap, and the server's resident size stays where one capped read put it.
TEST_F(RealFsClient, HugeReadCountsAnswerTheCappedReadAndTheServerStaysSmall) {
    RealServer server;
    server.start("localhost:41", far_.path);
    const int id = server.id;
    ASSERT_EQ(tvf_vproto_cid(id), 0);
    // The file is three times as long as one capped read, so a short answer comes from the cap and
    // not from the end of the file.
    const std::string content = pattern(3 * tvlfsq::FSQ_READ_MAX);
    std::ofstream(far_.path / "big", std::ios::binary) << content;
    const std::string path = "@" + (far_.path / "big").string();
    const int f = hf_ouf(id, path.c_str(), "r", 1, 0);
    ASSERT_GT(f, 0) << Errmes;
    std::string got(tvlfsq::FSQ_READ_MAX, '\0');
    // This read makes the server take the memory that a full read needs, so that the size measured
    // next is the one to hold.
    ASSERT_EQ(hf_lbf(id, f, static_cast<int>(got.size()), got.data()),
              static_cast<int>(tvlfsq::FSQ_READ_MAX));
    const long settled = resident_kib(server.pid);

    for (uint32_t count : {8u << 20, 16u << 20, 70u << 20, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        // Back to the start, so that each count is answered with the same first block of the file.
        ASSERT_EQ(hf_dpl(id, f, 0, 0), 0);
        const unsigned char body[5] = {5, static_cast<unsigned char>(count >> 24),
                                       static_cast<unsigned char>(count >> 16),
                                       static_cast<unsigned char>(count >> 8),
                                       static_cast<unsigned char>(count)};
        // The request is built by hand because hf_lbf takes an int and a buffer of matching size:
        // 0xFFFFFFFF cannot be asked through it. The parts of the reply then have to be read here
        // in order: status, length, data.
        ASSERT_EQ(wr_req(id, f, sizeof body, body), 0);
        unsigned char status = 0xFF;
        ASSERT_EQ(rc_ack(id, &status), 0);
        ASSERT_EQ(status, 0);
        unsigned char four[4];
        ASSERT_EQ(rl_ack(id, four, 4), 0);
        EXPECT_EQ(hex(Bytes(four, four + 4)), hex(be32(tvlfsq::FSQ_READ_MAX)));
        ASSERT_EQ(rl_ack(id, got.data(), static_cast<int>(got.size())), 0);
        // A plain comparison in EXPECT_TRUE keeps a failure from printing the whole block, which
        // EXPECT_EQ would do.
        EXPECT_TRUE(got == content.substr(0, got.size()));
        // The 2 MiB allowed for variation are well below the smallest count, 8 MiB, so memory
        // filled to the size asked would show.
        EXPECT_LT(resident_kib(server.pid), settled + 2048);
    }
}

// Write blocks up to the largest a server takes work within its memory limit (12 MiB for the file
// server), and the client splits a longer write; the server's resident size stays flat.
TEST_F(RealFsClient, LargeWritesWorkWithinTheServersMemory) {
    RealServer server;
    server.start("localhost:42", far_.path);
    const int id = server.id;
    ASSERT_EQ(tvf_vproto_cid(id), 0);
    // Longer than one block may be, so hf_ebf has to send it as more than one write request.
    const std::string data = pattern(AFD_BLOCK_MAX + 12345);
    const std::string path = "@" + (far_.path / "out").string();
    int f = hf_ouf(id, path.c_str(), "w", 1, 0);
    ASSERT_GT(f, 0) << Errmes;
    // A first write of moderate size brings the server's buffers to their working size before the
    // measurement.
    ASSERT_EQ(hf_ebf(id, f, data.data(), static_cast<int>(tvlfsq::FSQ_READ_MAX)), 0);
    ASSERT_EQ(hf_fer(id, f), 0);
    const long settled = resident_kib(server.pid);

    struct Case {
        const char* name;
        size_t size;
    };
    for (const Case& c : {Case{"over the memory limit", 16u << 20},
                          Case{"the largest block", AFD_BLOCK_MAX},
                          Case{"split by the client", data.size()}}) {
        SCOPED_TRACE(c.name);
        raz_err();
        // Mode "w" empties the file, so after each round it holds just that round's bytes and can
        // be compared whole.
        f = hf_ouf(id, path.c_str(), "w", 1, 0);
        ASSERT_GT(f, 0) << Errmes;
        EXPECT_EQ(hf_ebf(id, f, data.data(), static_cast<int>(c.size)), 0) << Errmes;
        EXPECT_EQ(hf_fer(id, f), 0);
        EXPECT_TRUE(tvltest::read_file(far_.path / "out") == data.substr(0, c.size));
        EXPECT_LT(resident_kib(server.pid), settled + 2048);
    }
}

// Every error the server answers on the read and write paths comes with its text, and the
// channel stays in step.
TEST_F(RealFsClient, ReadAndWriteErrorsCarryTheirText) {
    RealServer server;
    server.start("localhost:43", far_.path);
    const int id = server.id;
    ASSERT_EQ(tvf_vproto_cid(id), 0);
    std::ofstream(far_.path / "ro") << "read only";
    const std::string ro = "@" + (far_.path / "ro").string();
    const int f = hf_ouf(id, ro.c_str(), "r", 1, 0);
    ASSERT_GT(f, 0) << Errmes;
    const std::string over(AFD_BLOCK_MAX + 1, 'o');
    char buffer[16];
    struct Case {
        const char* name;
        std::function<int()> call;
        int result;
        std::string text;
    };
    // The server has opened a single file on this channel, under number f, so 40 names none.
    const std::vector<Case> cases = {
        {"read of a file not open", [&] { return hf_lbf(id, 40, 10, buffer); }, -26,
         "file number 40 is not open"},
        {"write of a file not open", [&] { return hf_ebf(id, 40, "abc", 3); }, -26,
         "file number 40 is not open"},
        {"write on a read-only file", [&] { return hf_ebf(id, f, "abc", 3); }, -25,
         (far_.path / "ro").string()},
        {"block over the largest",
         [&] {
             // The length 04 00 00 01 is 67108865, one more than the largest block. It is sent by
             // hand because hf_ebf would split such a write.
             const unsigned char body[5] = {8, 0x04, 0x00, 0x00, 0x01};
             int st = wr_req(id, f, sizeof body, body);
             // The data follows although the server will refuse the block. The announced bytes
             // must arrive, or the server would take the next request for the missing data.
             if (st == 0) st = wl_req(id, over.data(), static_cast<int>(over.size()));
             return st < 0 ? st : gt_ssq(id);
         },
         -31, "over the"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raz_err();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_NE(std::string(Errmes).find(c.text), std::string::npos) << Errmes;
        char text[256];
        EXPECT_EQ(hf_env(id, "TVLDIR", text), 0);
        EXPECT_EQ(text, far_.path.string());
    }
}

// A channel forced to version 6: the newer requests fail locally and send nothing, so the next
// request's reply is its own.
TEST_F(RealFsClient, ForcedOldVersionSendsNothing) {
    RealServer server;
    server.start("localhost:33", far_.path);
    const int id = server.id;
    // Sets the version without asking the server, which could do more. From here on the client
    // alone decides what may be sent.
    ASSERT_EQ(setProtocolVersion(id, 6), 0);
    char out[256];
    EXPECT_EQ(hf_norm(id, "@/tmp", out), -164);
    EXPECT_EQ(hf_chk(id, "@/tmp", "r"), -164);
    EXPECT_EQ(hf_cko(id, "ls"), -164);
    EXPECT_EQ(hf_cop(id, "@/a", "@/b"), -164);
    EXPECT_EQ(hf_mov(id, "@/a", "@/b"), -164);
    EXPECT_EQ(hf_usr(id, "origin", "me"), 0);
    EXPECT_EQ(get_isinit(id), 1);
    // Check level 2 cannot be expressed in an open without the check byte, so the client refuses
    // it instead of opening with a weaker check.
    EXPECT_EQ(hf_ouf(id, "@/tmp/x", "r", 2, 0), -27);
    raz_err();
    EXPECT_EQ(hf_env(id, "TVLDIR", out), 0);
    EXPECT_EQ(out, far_.path.string());
    // Without the check byte the server opens at version 0 as the client expects.
    std::ofstream(far_.path / "old") << "abc";
    const std::string old = "@" + (far_.path / "old").string();
    const int f = hf_ouf(id, old.c_str(), "r", 1, 0);
    ASSERT_GT(f, 0) << Errmes;
    EXPECT_EQ(hf_fer(id, f), 0);
}

// Remote handles: negotiation before the first open only, reads, a 10 KB write, locks, and the
// server's view of the order of requests.
TEST_F(RealFsClient, RemoteFileThroughHandles) {
    ASSERT_EQ(tvl::log::open("client", tvl::log::GENERAL, "t", 0, ""), 1);
    RealServer server;
    server.start("localhost:34", far_.path, std::to_string(tvl::log::SERVER | tvl::log::GENERAL));
    const int id = server.id;
    std::ofstream(far_.path / "in.txt") << "remote bytes\n";

    const s_chf in = designation("localhost:34@" + (far_.path / "in.txt").string());
    const int h = tvf_open(group(), &in, "r", 1, LOCK_FROM_MODE);
    ASSERT_GT(h, 0) << Errmes;
    EXPECT_EQ(Com[id]->com_nbu, 1);
    char line[64] = {};
    EXPECT_EQ(tvf_fgets(h, line, sizeof line), 1);
    EXPECT_STREQ(line, "remote bytes\n");
    EXPECT_EQ(tvf_ftell(h), 13);

    // A write lock held by the server on the whole file while it is open.
    const s_chf out = designation("localhost:34@" + (far_.path / "out.bin").string());
    const int w = tvf_open(group(), &out, "w", 1, WRITE_LOCK);
    ASSERT_GT(w, 0) << Errmes;
    EXPECT_EQ(Com[id]->com_nbu, 2);
    {
        // The test process opens the file itself and asks the system about locks, which shows the
        // lock from outside the server. F_GETLK ignores locks of the asking process, so the answer
        // concerns another one.
        const int fd = open((far_.path / "out.bin").c_str(), O_RDONLY);
        struct flock fl {};
        // A read lock is asked about since a write lock would conflict with it while another read
        // lock would not. With start and length zeroed, the question covers the whole file.
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        ASSERT_EQ(fcntl(fd, F_GETLK, &fl), 0);
        EXPECT_EQ(fl.l_type, F_WRLCK);
        EXPECT_EQ(fl.l_pid, server.pid);
        close(fd);
    }
    std::string data;
    // 10240 bytes are two full buffers of 4096 and a rest of 2048, so both the writes made on the
    // way and the one at close take part.
    for (int i = 0; i < 10240; ++i) data += static_cast<char>('a' + i % 26);
    EXPECT_EQ(tvf_fwrite(w, data.data(), static_cast<int>(data.size())), 0);
    EXPECT_EQ(tvf_close(w), 0);
    EXPECT_EQ(tvltest::read_file(far_.path / "out.bin"), data);
    EXPECT_EQ(tvf_close(h), 0);
    EXPECT_EQ(Com[id]->com_nbu, 0);

    EXPECT_EQ(tvf_cls("localhost:34"), 0);
    // The server ends by itself with status 1 when it is told to; "running" would mean that the
    // request did not reach it.
    EXPECT_EQ(server.wait(), "exit 1");
    tvl::log::close();

    const std::string trace = server.trace(far_.path);
    // The probe for the marker and the version request come before the first open. The second open
    // follows without another version request, which the count below confirms.
    EXPECT_TRUE(in_order(trace, {"xndinf: car = 7", "version_fsq version requested:19",
                                 "xndouf: car = 2", "xndouf: car = 2"}))
        << trace;
    EXPECT_EQ(count_of(trace, "version_fsq version requested"), 1u) << trace;
    const std::string client = tvltest::read_file(root_.tmp() / "client.tra");
    EXPECT_EQ(count_of(client, "tvf_vproto_cid protocol version:19"), 1u) << client;
}

// Each sequence of reads, writes, seeks, tells and pushed-back bytes on a remote handle leaves the
// same bytes and reports the same as C stdio on a scratch copy. Remote refills always ask a whole
// buffer, so the read-ahead ends at other places than on a local handle.
TEST_F(RealFsClient, SequencesMatchStdio) {
    RealServer server;
    server.start("localhost:40", far_.path);
    for (const tvltest::Sequence& s : tvltest::stdio_sequences()) {
        SCOPED_TRACE(s.name);
        const tvltest::Record handle =
            tvltest::run_on_handle(s, far_.path / "handle", [&](const fs::path& p, const char* mode) {
                const s_chf chf = designation("localhost:40@" + p.string());
                return tvf_open(group(), &chf, mode, 1, NO_LOCK);
            });
        EXPECT_EQ(handle, tvltest::run_on_stdio(s, root_.path() / "stdio"));
        EXPECT_EQ(Com[server.id]->com_nbu, 0);
        raz_err();
    }
}

// A send or a close that the server's device refuses is an error with the server's text, which
// names the file.
TEST_F(RealFsClient, WritesToAFullDeviceFail) {
    RealServer server;
    server.start("localhost:41", far_.path);
    // On Linux this device can be opened, but a write to it fails as on a full disk, so the error
    // appears at the write and not at the open.
    const s_chf full = designation("localhost:41@/dev/full");
    for (const tvltest::FullDeviceCase& c : tvltest::full_device_cases()) {
        SCOPED_TRACE(c.name);
        raz_err();
        const int h = tvf_open(group(), &full, "w", 1, NO_LOCK);
        ASSERT_GT(h, 0) << Errmes;
        const std::string data(static_cast<size_t>(c.count), 'x');
        // A small amount stays in the client's buffer, so the write itself can succeed and the
        // failure shows at the close. The case says which of the two calls is to report it.
        EXPECT_EQ(tvf_fwrite(h, data.data(), c.count), c.write);
        EXPECT_EQ(tvf_close(h), c.close);
        EXPECT_EQ(Errtvl, 44);
        EXPECT_NE(std::string(Errmes).find("/dev/full"), std::string::npos) << Errmes;
        // In step: the next request gets its own answer.
        char text[256];
        EXPECT_EQ(hf_env(server.id, "TVLDIR", text), 0);
        EXPECT_EQ(text, far_.path.string());
    }
}

TEST_F(RealFsClient, OperationsByDesignationRunOnTheFirstHost) {
    RealServer server;
    server.start("localhost:35", far_.path);
    // "!tmp" names the tmp directory of the installation that resolves the path: the server's.
    std::ofstream(far_.path / "tmp" / "a") << "content";
    s_chf a;
    getFileCanonicalPath(&a, "!tmp", "a", "", "", "", "localhost:35");
    s_chf b;
    getFileCanonicalPath(&b, "!tmp", "b", "", "", "", "");  // no host: decided by the first
    s_chf c;
    getFileCanonicalPath(&c, "!tmp", "c", "", "", "", "");
    ASSERT_STREQ(a.canonical, "localhost:35@!.tmp/a");

    char out[256];
    EXPECT_EQ(tvf_path(&a, out), 1);
    EXPECT_EQ(out, (far_.path / "tmp" / "a").string());
    EXPECT_EQ(tvf_copy(&a, &b), 0) << Errmes;
    EXPECT_EQ(tvltest::read_file(far_.path / "tmp" / "b"), "content");
    // The target had no host of its own, so the copy must be on the first file's host and not in
    // the local tmp directory.
    EXPECT_FALSE(fs::exists(root_.tmp() / "b"));
    // The host is given here because this file is the first argument of the move, and the first
    // argument decides where the operation runs.
    s_chf b_far;
    getFileCanonicalPath(&b_far, "!tmp", "b", "", "", "", "localhost:35");
    EXPECT_EQ(tvf_move(&b_far, &c), 0) << Errmes;
    EXPECT_FALSE(fs::exists(far_.path / "tmp" / "b"));
    EXPECT_EQ(tvltest::read_file(far_.path / "tmp" / "c"), "content");
    s_chf c_far;
    getFileCanonicalPath(&c_far, "!tmp", "c", "", "", "", "localhost:35");
    EXPECT_EQ(tvf_rename(&c_far, &b), 0) << Errmes;
    EXPECT_TRUE(fs::exists(far_.path / "tmp" / "b"));
    EXPECT_EQ(tvf_eff(&b_far), 0);
    EXPECT_FALSE(fs::exists(far_.path / "tmp" / "b"));

    // Seven is the length of "content", the text written at the start.
    EXPECT_EQ(tvf_info(&a, INFO_SIZE, 1), 7);
    EXPECT_EQ(tvf_perm(&b_far), 0);  // missing: no right, no error
    EXPECT_GT(tvf_perm(&a), 0);
    EXPECT_EQ(tvf_normalize(&a, out), 0);
    EXPECT_EQ(out, (far_.path / "tmp" / "a").string());
    EXPECT_EQ(tvf_checkpath(&a, "w"), 1);
    EXPECT_EQ(tvf_checkorder("localhost:35", "ls"), 0);
    EXPECT_EQ(tvf_varenv("localhost:35", "TVLDIR", out), 0);
    EXPECT_EQ(out, far_.path.string());
    EXPECT_EQ(tvf_vproto("localhost:35"), server.id);

    // Sizes beyond 32 bits come whole at version 19.
    {
        std::ofstream(far_.path / "tmp" / "big");
        // Extending an empty file this way leaves a hole where the file system allows it, so the 5
        // GiB take hardly any space. The size, 5368709120, needs more than 32 bits.
        fs::resize_file(far_.path / "tmp" / "big", 5LL << 30);
    }
    s_chf big;
    getFileCanonicalPath(&big, "!tmp", "big", "", "", "", "localhost:35");
    EXPECT_EQ(tvf_info(&big, INFO_SIZE, 1), 5LL << 30);
    EXPECT_EQ(Errtvl, 0) << Errmes;
}

// tvf_cls closes the host's handles, ends the server and frees the channel.
TEST_F(RealFsClient, ClosingAHost) {
    RealServer server;
    server.start("localhost:36", far_.path);
    const int id = server.id;
    std::ofstream(far_.path / "f") << "x";
    const s_chf chf = designation("localhost:36@" + (far_.path / "f").string());
    const int h1 = tvf_open(group(), &chf, "r", 1, NO_LOCK);
    const int h2 = tvf_open(group(), &chf, "r", 1, NO_LOCK);
    ASSERT_GT(h1, 0);
    ASSERT_GT(h2, 0);
    // A local handle is opened next to the two remote ones to show that closing the host leaves
    // other handles alone.
    std::ofstream(root_.path() / "local") << "y";
    const s_chf local = designation((root_.path() / "local").string());
    const int h3 = tvf_open(group(), &local, "r", 1, NO_LOCK);
    ASSERT_GT(h3, 0);
    Tvf[0].connection = id;

    EXPECT_EQ(tvf_cls("localhost:36"), 0);
    EXPECT_EQ(tvf_fil(h1), 0);
    EXPECT_EQ(tvf_fil(h2), 0);
    EXPECT_EQ(tvf_fil(h3), 1);
    EXPECT_EQ(server.wait(), "exit 1");
    EXPECT_EQ(Com[id], nullptr);
    // fcntl fails on a closed descriptor, so both results show that the pipe ends were closed with
    // the channel. The server object's destructor must not close them again and finds the channel
    // entry gone.
    EXPECT_EQ(fcntl(server.to(), F_GETFD), -1);
    EXPECT_EQ(fcntl(server.from(), F_GETFD), -1);
    EXPECT_EQ(Tvf[0].connection, 0);
    EXPECT_EQ(tvf_close(h3), 0);
    // Nothing left to close a second time.
    EXPECT_EQ(tvf_cls("localhost:36"), 0);
}

TEST_F(RealFsClient, PipeOnAHostSendsTheUsersFirst) {
    RealServer server;
    server.start("localhost:37", far_.path, std::to_string(tvl::log::SERVER));
    const int h = tvf_popen(group(), "echo hi", "r", "localhost:37");
    ASSERT_GT(h, 0) << Errmes;
    EXPECT_EQ(get_isinit(server.id), 1);
    char line[16] = {};
    EXPECT_EQ(tvf_fgets(h, line, sizeof line), 1);
    EXPECT_STREQ(line, "hi\n");
    EXPECT_EQ(tvf_close(h), 0);
    const int h2 = tvf_popen(group(), "exit 3", "r", "localhost:37");
    ASSERT_GT(h2, 0) << Errmes;
    // The command ends with status 3 and the close still gives 0: a handle's close reports whether
    // closing worked, not how the command ended.
    EXPECT_EQ(tvf_close(h2), 0);
    EXPECT_EQ(tvf_cls("localhost:37"), 0);
    EXPECT_EQ(server.wait(), "exit 1");
    const std::string trace = server.trace(far_.path);
    // Operation 25 carries the users and 4 starts a pipe. The users come before the first command
    // and are not repeated for the second, as the channel is marked by then.
    EXPECT_TRUE(in_order(trace, {"car = 25", "car = 4", "car = 4"})) << trace;
    EXPECT_EQ(count_of(trace, "car = 25"), 1u) << trace;
}

// The offset aligns this process's millisecond timestamps on the server's clock, also when an
// offset was already set (the server runs on this machine: the aligned offset is about 0).
TEST_F(RealFsClient, TimestampAlignsOnTheServer) {
    RealServer server;
    server.start("localhost:38", far_.path);
    // No offset, one day back and one hour ahead, in milliseconds. An offset left in the
    // measurement would still be there afterwards, far above the 5 seconds allowed below.
    for (const char* former : {"0", "-86400000", "3600000"}) {
        SCOPED_TRACE(former);
        ASSERT_EQ(strdcb(&Sytimestp, former), 0);
        ASSERT_EQ(sync_timestp("localhost:38"), 0) << Errmes;
        double offset = 0;
        ASSERT_EQ(dcbdbl(&offset, &Sytimestp), 0);
        EXPECT_LT(std::abs(offset), 5000.0);
    }
    // An empty host is this process, whose clock needs no correction, so the offset goes back to
    // zero, held as a number of length 0.
    EXPECT_EQ(sync_timestp(""), 0);
    EXPECT_EQ(Sytimestp.length, 0);
}

// Selecting an application folder on another host: its ".users" file, the folder check on the
// server, the default connection, and the volume whose root holds the folder there.
TEST_F(RealFsClient, ApplicationFolderOnAHost) {
    RealServer server;
    server.start("localhost:39", far_.path);
    fs::create_directories(far_.path / "DEMO" / "FIL");
    std::ofstream(far_.path / "DEMO" / ".users") << "";
    std::ofstream(far_.path / "DEMO" / "FIL" / "ORDERS") << "o";
    // The volume's root carries a host, so looking for the folder on this volume has to go through
    // the server.
    Vlvol[2] = 'B';
    const std::string root = "localhost:39@" + far_.path.string();
    tvlcop(Vvolume[2], root.c_str(), sizeof Vvolume[2]);

    EXPECT_EQ(selvol("NOPE", "localhost:39"), -73);
    raz_err();
    // The result 2 is the index of the volume whose root holds DEMO. The call also fills entry 0
    // of the host, folder and volume tables and makes the server the default connection.
    EXPECT_EQ(selvol("DEMO", "localhost:39"), 2) << Errmes;
    EXPECT_STREQ(Hstapl[0], "localhost:39");
    EXPECT_STREQ(Vnomap[0], "DEMO");
    EXPECT_EQ(Vlvol[0], 'B');
    EXPECT_EQ(Tvf[0].connection, server.id);

    // The folder search asks each folder's host: the file is only in the second folder, here.
    tvlcop(Vnomap[0], "LOCAL", sizeof Vnomap[0]);
    tvlcop(Hstapl[0], "", sizeof Hstapl[0]);
    tvlcop(Vnomap[1], "DEMO", sizeof Vnomap[1]);
    tvlcop(Hstapl[1], "localhost:39", sizeof Hstapl[1]);
    s_chf found;
    // A null host asks for a search through the selected folders, unlike the empty host used
    // elsewhere, which names this process. The result is 1 because the second folder has the file.
    EXPECT_EQ(getFileCanonicalPath(&found, "FIL", "ORDERS", "", "", "", nullptr), 1);
    EXPECT_STREQ(found.canonical, "localhost:39@DEMO.FIL/ORDERS");
    s_chf none;
    EXPECT_EQ(getFileCanonicalPath(&none, "FIL", "NONE", "", "", "", nullptr), 0);
    // When no folder has the file, the result is 0 and the path given is the one in the first
    // folder, here the local one.
    EXPECT_STREQ(none.canonical, "@LOCAL.FIL/NONE");
    // These tables are global and the fixture's TearDown does not clear them, so folders and
    // volumes set here would otherwise affect the searches of later tests.
    std::memset(Vnomap, 0, sizeof Vnomap);
    std::memset(Hstapl, 0, sizeof Hstapl);
    std::memset(Vvolume, 0, sizeof Vvolume);
    std::memset(Vlvol, 0, sizeof Vlvol);
}

}  // namespace
