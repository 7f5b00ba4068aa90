/*
 * Exercises the communication layer end to end: creating, reserving, duplicating and freeing
 * channel records, then moving bytes through them over memory buffers, pipes and socket pairs. The
 * Channels fixture rebuilds the global state the layer works on (the Com row, the Iocbuf table,
 * signal handling, traces) before each test and clears it afterwards, so tests can use fixed ids.
 * Transport tests fork a child as the peer, while failure tests close an end and check the status,
 * the text in Errmes and the trace. The parameterised fixtures derive from Channels and repeat one
 * scenario over link kinds, lost-peer situations or dump settings.
 */
#include "comm/channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/signal.h"
#include "support/tmpdir.h"
#include "support/wait.h"
#include "support/case_name.h"

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // Longer results are cut to 511 characters plus the terminator, so expected messages must stay
    // below that.
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return text;
}

// F_GETFD only reads the descriptor's flags, so the probe changes nothing; it fails with EBADF
// once the number is closed.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Runs `body` in a child process that ends with status 0 afterwards.
pid_t spawn(const std::function<void()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        // _exit skips exit handlers and stdio flushing, so the child neither repeats output
        // buffered before the fork nor goes on running the parent's tests.
        _exit(0);
    }
    return pid;
}

// Returns the raw wait status, to be decoded with WIFEXITED and WEXITSTATUS. The loop repeats the
// wait when a signal interrupts it.
int wait_status(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// A fresh channel layer per test: memory groups, the channel row, an empty memory-buffer table,
// signals handled normally, no communication trace. Every channel made is freed afterwards.
class Channels : public ::testing::Test {
protected:
    void SetUp() override {
        raz_err();
        ASSERT_EQ(ini_malloc(8192), 0);
        ASSERT_EQ(inicom("testhost"), 0);
        // A null entry marks a free memory descriptor. Starting with an empty table lets tests
        // predict which numbers i_cbuf hands out.
        std::fill(std::begin(Iocbuf), std::end(Iocbuf), nullptr);
        markSignal();
    }
    void TearDown() override {
        // Ids start at 1. Freeing an id that holds no channel returns 0, so the loop needs no
        // record of which ids a test used.
        for (int id = 1; id <= COM_IDS; ++id) freecms(id);
        // Some tests store the address of a local cbuf in the table; clearing it keeps such
        // pointers from outliving their test.
        std::fill(std::begin(Iocbuf), std::end(Iocbuf), nullptr);
        setcomtra(nullptr);
        tvl::log::close();
        markSignal();
        // A test may already have closed some of these. That close then just fails, provided the
        // number has not been reused in the meantime; tests that close one early and go on opening
        // others should erase it from fds.
        for (int fd : fds) close(fd);
    }

    uint32_t group(const char* name = "channel") {
        return tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, name);
    }

    // A channel reading and writing one pair of descriptors, as outgoing connections do.
    int channel(int id, const s_abv* key, int mode, int out, int in, com_hook_fn hook = nullptr) {
        // i_tcom takes acknowledge output, acknowledge input, request output, request input.
        // Passing each descriptor twice makes requests and answers share one output and one input.
        return i_tcom(id, key, group(), mode, out, in, out, in, 0, hook);
    }

    // p[0] is the read end and p[1] the write end. Both are registered for closing in TearDown. A
    // failed ASSERT here leaves only this helper, not the calling test.
    void make_pipe(int p[2]) {
        ASSERT_EQ(pipe(p), 0);
        fds.push_back(p[0]);
        fds.push_back(p[1]);
    }

    void open_trace() {
        ASSERT_GT(tvl::log::open("chantrace", tvl::log::GENERAL, "chan", 0, ""), -1);
    }
    // Closes the log before reading the file, so call it once, after the actions whose trace lines
    // are wanted.
    std::string trace_text() {
        tvl::log::close();
        return tvltest::read_file(root.tmp() / "chantrace.tra");
    }

    static std::string host_name() {
        char name[256] = "";
        // The zero-filled buffer and the size reduced by one keep the name terminated even if it
        // is truncated.
        gethostname(name, sizeof name - 1);
        return name;
    }

    // As a member it is built before SetUp and destroyed after TearDown, so the directory still
    // exists when TearDown closes the log.
    tvltest::TempRoot root;
    std::vector<int> fds;
};

// --- creating channels ---------------------------------------------------------------------

struct ModeCase {
    int mode;
    com_write_fn write;  // null: any operation, as long as one is bound
    // Compared only when write is not null.
    com_read_fn read;
};

TEST_F(Channels, RecordIsFilledAndTransportBoundByMode) {
    for (const ModeCase& c :
         {ModeCase{COM_MEMORY, w_cbuf, r_cbuf}, ModeCase{COM_PIPE, w_pipe, r_pipe},
          ModeCase{COM_SOCKET, nullptr, nullptr}}) {
        const uint32_t g = group();
        // The four descriptors and the version are all different, so a value stored in the wrong
        // field shows up. They are only recorded here, never used for I/O.
        ASSERT_EQ(i_tcom(7, nullptr, g, c.mode, 11, 12, 13, 14, 19, nullptr), 7);
        const s_com* r = Com[7];
        ASSERT_NE(r, nullptr);
        // Without a key the record gets four bytes of 255 followed by four zeros, which is how a
        // keyless channel is recognised in the later tests on names and traces.
        EXPECT_EQ(std::vector<unsigned char>(r->com_abv.b, r->com_abv.b + 8),
                  (std::vector<unsigned char>{255, 255, 255, 255, 0, 0, 0, 0}));
        EXPECT_EQ(r->com_grp, g);
        EXPECT_EQ(r->com_mode, c.mode);
        EXPECT_EQ(r->com_ackout, 11);
        EXPECT_EQ(r->com_ackin, 12);
        EXPECT_EQ(r->com_reqout, 13);
        EXPECT_EQ(r->com_reqin, 14);
        EXPECT_EQ(r->com_vproto, 19);
        EXPECT_EQ(r->com_vh, 1u);
        EXPECT_EQ(r->com_init + r->com_nbw + r->com_nbr + r->com_tim + r->com_nbu + r->com_prid, 0);
        EXPECT_EQ(r->com_fnx, nullptr);
        if (c.write != nullptr) {
            EXPECT_EQ(r->com_write, c.write);
            EXPECT_EQ(r->com_read, c.read);
        } else {
            EXPECT_NE(r->com_write, nullptr);
            EXPECT_NE(r->com_read, nullptr);
        }
        // Empties id 7 so that the next mode starts from an unused id.
        freecms(7);
    }
}

TEST_F(Channels, KeyIsCopied) {
    s_abv key;
    ASSERT_EQ(channel(2, comabv(6, 3, &key), COM_PIPE, 1, 0), 2);
    EXPECT_EQ(std::memcmp(Com[2]->com_abv.b, key.b, 8), 0);
}

TEST_F(Channels, IllegalModeLeavesTheIdEmpty) {
    open_trace();
    EXPECT_EQ(i_tcom(5, nullptr, group(), 3, 1, 0, 1, 0, 7, nullptr), -26);
    EXPECT_STREQ(Errmes, "Illegal communication mode requested");
    EXPECT_EQ(Com[5], nullptr);
    // The trace repeats the rejected arguments: id 5, mode 3 and protocol version 7.
    EXPECT_NE(trace_text().find("i_tcom(ids:5,type:3, protocolVersion:7)"), std::string::npos);
}

TEST_F(Channels, NoMemoryLeavesTheIdEmpty) {
    const uint32_t g = group();
    // With its group locked the record cannot be allocated, which gives -31 and leaves the id
    // empty.
    tvg_lock(g);
    EXPECT_EQ(i_tcom(5, nullptr, g, COM_PIPE, 1, 0, 1, 0, 0, nullptr), -31);
    EXPECT_EQ(Com[5], nullptr);
    // This group is not locked, so the -26 comes from the id 51 itself and not from memory.
    EXPECT_EQ(i_tcom(51, nullptr, group(), COM_PIPE, 1, 0, 1, 0, 0, nullptr), -26);
}

TEST_F(Channels, InitialisationCreatesTheRowAndNamesTheHosts) {
    // The trace must be open before the two inicom calls, since the lines checked below are
    // written by them.
    open_trace();
    ASSERT_EQ(inicom("myhost"), 0);
    ASSERT_EQ(inicom(""), 0);
    EXPECT_GT(Combsl, 0);
    EXPECT_EQ(Batslt[Combsl].slt_cnt, COM_IDS);
    EXPECT_EQ(Batslt[Combsl].slt_tab, static_cast<void*>(Com));
    EXPECT_EQ(Comvst.capacity, 4096);
    const std::string t = trace_text();
    const std::string me = host_name();
    EXPECT_NE(t.find("inicom(myhost) Cmhost[0]:myhost Cmhost[1]:" + me + "\n"), std::string::npos)
        << t;
    EXPECT_NE(t.find("inicom() Cmhost[0]:" + me + " Cmhost[1]:" + me + "\n"), std::string::npos)
        << t;
    struct sigaction pipe_action {};
    // A null new action only queries the current one. SIGPIPE has to be ignored so that writing to
    // a lost peer returns EPIPE instead of ending the process.
    sigaction(SIGPIPE, nullptr, &pipe_action);
    EXPECT_EQ(pipe_action.sa_handler, SIG_IGN);
}

// --- small getters and setters -------------------------------------------------------------

TEST_F(Channels, InitialisedFlagAndUseCounter) {
    ASSERT_EQ(channel(4, nullptr, COM_PIPE, 1, 0), 4);
    EXPECT_EQ(com_is_initialized(4), 1);
    EXPECT_EQ(com_is_initialized(5), 0);
    EXPECT_EQ(get_isinit(4), 0);
    EXPECT_EQ(set_isinit(4), 0);
    EXPECT_EQ(get_isinit(4), 1);
    // Setting the flag on an id without a channel is accepted with 0 but has no effect.
    EXPECT_EQ(set_isinit(5), 0);
    EXPECT_EQ(get_isinit(5), 0);

    struct UseCase {
        int16_t id;
        char how;
        int expected;
    };
    // The cases build on each other, as they share channel 4: its counter goes 0, 1, 2, 1. The
    // unknown operation '*' and the call for id 0 then both leave it at 1.
    for (const UseCase& c : {UseCase{4, '+', 1}, UseCase{4, '+', 2}, UseCase{4, '-', 1},
                             UseCase{4, '*', 1}, UseCase{0, '+', 1}}) {
        EXPECT_EQ(com_use(c.id, c.how), 0);
        EXPECT_EQ(Com[4]->com_nbu, c.expected) << c.how;
    }
    Com[4]->com_prid = 42;
    EXPECT_EQ(get_prid(4), 42);
    EXPECT_EQ(rr_com(4), 0);
    EXPECT_EQ(com_is_alive(4, 2), 1);
}

TEST_F(Channels, RequestBufferingSizeIsGuarded) {
    struct BrqCase {
        int id, size;
        bool taken;
    };
    // Ids 0 to 49 and sizes up to 4096 are within bounds; id 50, id -1, size 5000 and size -1 are
    // not. setbrq returns 0 either way, so only getbrq tells whether the size was taken.
    for (const BrqCase& c : {BrqCase{3, 100, true}, BrqCase{0, 4096, true}, BrqCase{49, 7, true},
                             BrqCase{50, 100, false}, BrqCase{3, 5000, false},
                             BrqCase{3, -1, false}, BrqCase{-1, 10, false}}) {
        const int before = getbrq(c.id);
        EXPECT_EQ(setbrq(c.id, c.size), 0);
        EXPECT_EQ(getbrq(c.id), c.taken ? c.size : before) << c.id << "," << c.size;
    }
    EXPECT_EQ(getbrq(50), 0);
    // The sizes are kept per id outside the channel records, so they are put back to 0 here for
    // later tests.
    for (int id = 0; id < COM_IDS; ++id) setbrq(id, 0);
}

TEST_F(Channels, FreeingReleasesTheGroupButNotTheDescriptors) {
    int p[2];
    make_pipe(p);
    // The three channels share the pipe but each asks for its own group, so freeing channel 3 can
    // be checked without touching the other two.
    for (int id : {1, 2, 3}) ASSERT_EQ(channel(id, nullptr, COM_PIPE, p[1], p[0]), id);
    EXPECT_EQ(gtnbcom(), 3);
    const uint32_t g = Com[3]->com_grp;
    EXPECT_EQ(freecms(3), 0);
    EXPECT_EQ(Com[3], nullptr);
    EXPECT_EQ(tvg_if(g), 0);
    EXPECT_EQ(gtnbcom(), 2);
    EXPECT_TRUE(is_open(p[0]));
    EXPECT_TRUE(is_open(p[1]));
    // Freeing an empty id is harmless; TearDown depends on it.
    EXPECT_EQ(freecms(3), 0);
}

TEST_F(Channels, ClosingClosesTheRequestOutputOnly) {
    int p[2];
    make_pipe(p);
    ASSERT_EQ(channel(1, nullptr, COM_PIPE, p[1], p[0]), 1);
    EXPECT_EQ(clocms(1), 0);
    EXPECT_FALSE(is_open(p[1]));
    EXPECT_TRUE(is_open(p[0]));
    EXPECT_EQ(debugClose(p[0], "x", 1), 0);
    // The first call really closed the descriptor, so the second one fails.
    EXPECT_EQ(debugClose(p[0], "x", 1), -1);
}

TEST_F(Channels, DuplicationMovesTheChannelOntoTheGivenDescriptors) {
    int p[2];
    make_pipe(p);
    ASSERT_EQ(channel(1, nullptr, COM_PIPE, p[1], p[0]), 1);
    // Numbers well above those the test has open. They are registered before condup runs, so
    // TearDown closes them even if an assertion stops the test.
    const int a = 200, b = 201;
    fds.push_back(a);
    fds.push_back(b);
    ASSERT_EQ(condup(1, a, b), 0);
    EXPECT_EQ(Com[1]->com_ackin, a);
    EXPECT_EQ(Com[1]->com_reqin, a);
    EXPECT_EQ(Com[1]->com_reqout, b);
    EXPECT_EQ(Com[1]->com_ackout, b);
    EXPECT_FALSE(is_open(p[0]));
    EXPECT_FALSE(is_open(p[1]));
    // The new descriptors are still the two ends of the same pipe: bytes written to b come out of
    // a, although the original numbers are closed.
    ASSERT_EQ(w_pipe(b, "abc", 3), 0);
    char got[3];
    ASSERT_EQ(r_pipe(a, got, 3), 0);
    EXPECT_EQ(std::string(got, 3), "abc");

    // Without a request output nothing moves.
    ASSERT_EQ(i_tcom(2, nullptr, group(), COM_PIPE, -1, a, -1, a, 0, nullptr), 2);
    EXPECT_EQ(condup(2, 210, 211), 0);
    EXPECT_EQ(Com[2]->com_ackin, a);
    EXPECT_FALSE(is_open(210));
    EXPECT_TRUE(is_open(a));
}

TEST_F(Channels, ReservationAtTheChannelLimitNeverReclaimsALiveChannel) {
    std::vector<uint32_t> groups;
    for (int id = 1; id <= COM_IDS; ++id) {
        s_abv key;
        comabv(4, id, &key);
        // Keys (4,1), (4,2) and so on receive ids 1, 2 and so on, until every id up to COM_IDS is
        // in use.
        ASSERT_EQ(slotReserve(Combsl, &key), id);
        ASSERT_EQ(channel(id, &key, COM_PIPE, 1, 0), id);
        // The groups are unkept to tempt the reservation into reclaiming one; the tvg_if checks
        // below prove that all of them survive.
        tvg_unkeep(Com[id]->com_grp);
        groups.push_back(Com[id]->com_grp);
    }
    s_abv fresh, taken;
    comabv(6, 1, &fresh);
    // Key (6,1) is new and no id is left, hence -85. Key (4,7) below is already reserved and gives
    // -87 even though the row is full.
    EXPECT_EQ(slotReserve(Combsl, &fresh), -85);
    EXPECT_EQ(Errtvl, 85);
    raz_err();
    EXPECT_EQ(slotReserve(Combsl, comabv(4, 7, &taken)), -87);
    for (uint32_t g : groups) EXPECT_NE(tvg_if(g), 0);
    freecms(9);
    // Id 9 is the only vacancy after the free, so the key refused before now gets exactly that id.
    EXPECT_EQ(slotReserve(Combsl, &fresh), 9);
}

// --- memory transport ----------------------------------------------------------------------

TEST_F(Channels, MemoryBuffersTakeFreeDescriptorsFromTheLastBuffer) {
    cbuf taken{};
    Iocbuf[0] = Iocbuf[2] = &taken;
    int d[2] = {-1, -1};
    // The result array is filled from its last element while free entries are taken in ascending
    // order. With 0 and 2 occupied, d[1] gets 1 and then d[0] gets 3.
    ASSERT_EQ(i_cbuf(group(), d, 2), 0);
    EXPECT_EQ(d[0], 3);
    EXPECT_EQ(d[1], 1);
    ASSERT_NE(Iocbuf[1], nullptr);
    ASSERT_NE(Iocbuf[3], nullptr);
    EXPECT_NE(Iocbuf[1], Iocbuf[3]);
    EXPECT_EQ(Iocbuf[3]->cap, 4096);
    EXPECT_EQ(Iocbuf[1]->cnt, 0);
}

TEST_F(Channels, TooFewMemoryDescriptorsKeepsThosePlaced) {
    cbuf taken{};
    // Leaves 17 as the only free entry. It goes to d[1], then nothing is left for d[0] and the
    // call fails with -85 without undoing the first placement.
    for (int i = 0; i < IOCBUF_COUNT; ++i)
        if (i != 17) Iocbuf[i] = &taken;
    int d[2] = {-1, -1};
    EXPECT_EQ(i_cbuf(group(), d, 2), -85);
    // The message holds a source position, so its number is matched by a pattern rather than a
    // fixed value.
    EXPECT_TRUE(std::regex_match(std::string(Errmes), std::regex(R"(src/divcom:\d+\.i_cbuf)")))
        << Errmes;
    EXPECT_EQ(d[1], 17);
    EXPECT_NE(Iocbuf[17], &taken);
}

// Plays the server side inside the calling process: takes three bytes from channel 2's request
// input and writes them reversed to its acknowledge output. A negative transport status is passed
// on; 5 is just a recognisable success value for the caller to check.
int reverse_request() {
    s_com* c = Com[2];
    char req[3];
    if (int st = c->com_read(c->com_reqin, req, 3); st < 0) return st;
    std::reverse(req, req + 3);
    if (int st = c->com_write(c->com_ackout, req, 3); st < 0) return st;
    return 5;
}

TEST_F(Channels, InProcessDispatcherAnswersThroughMemoryBuffers) {
    const uint32_t g = group();
    int d[2];
    ASSERT_EQ(i_cbuf(g, d, 2), 0);
    s_abv key;
    // A memory buffer is written and read under one number, so d[0] serves as both ends of the
    // request path and d[1] as both ends of the answer path.
    ASSERT_EQ(
        i_tcom(2, comabv(4, 1, &key), g, COM_MEMORY, d[1], d[1], d[0], d[0], 0, reverse_request),
        2);
    s_com* c = Com[2];
    ASSERT_EQ(c->com_write(c->com_reqout, "abc", 3), 0);
    // Nothing runs concurrently here: the dispatcher must be called after the request is written
    // and before the answer is read.
    EXPECT_EQ(c->com_fnx(), 5);
    char answer[3];
    ASSERT_EQ(c->com_read(c->com_ackin, answer, 3), 0);
    EXPECT_EQ(std::string(answer, 3), "cba");
}

TEST_F(Channels, ShortMemoryReadIsAnError) {
    int d[1];
    ASSERT_EQ(i_cbuf(group(), d, 1), 0);
    ASSERT_EQ(w_cbuf(d[0], "1234", 4), 0);
    char buf[10];
    std::memset(buf, 'x', sizeof buf);
    // Asking for 10 bytes when 4 are stored fails as a whole: the destination keeps its 'x' bytes
    // and nothing is consumed.
    EXPECT_EQ(r_cbuf(d[0], buf, 10), -26);
    EXPECT_STREQ(Errmes, "r_cbuf");
    EXPECT_EQ(std::string(buf, 10), "xxxxxxxxxx");
    // The bytes stay for a read that fits.
    ASSERT_EQ(r_cbuf(d[0], buf, 4), 0);
    EXPECT_EQ(std::string(buf, 4), "1234");
    // The buffer is empty by now, yet a read of zero bytes succeeds.
    EXPECT_EQ(r_cbuf(d[0], buf, 0), 0);
}

TEST_F(Channels, MemoryTransportWithoutBufferNamesTheOperation) {
    char buf[4] = "abc";
    // None of these has a buffer, as SetUp emptied the table; -1 and 1000 also check numbers that
    // are not plausible indexes. Clearing the error before each call ensures the message comes
    // from that call.
    for (int d : {5, 25, -1, 1000}) {
        raz_err();
        EXPECT_EQ(w_cbuf(d, buf, 3), -26);
        EXPECT_STREQ(Errmes, "w_cbuf");
        raz_err();
        EXPECT_EQ(r_cbuf(d, buf, 3), -26);
        EXPECT_STREQ(Errmes, "r_cbuf");
    }
}

TEST_F(Channels, EmptyingTheRequestInput) {
    const uint32_t g = group();
    int d[1];
    ASSERT_EQ(i_cbuf(g, d, 1), 0);
    ASSERT_EQ(i_tcom(3, nullptr, g, COM_MEMORY, d[0], d[0], d[0], d[0], 0, nullptr), 3);
    ASSERT_EQ(w_cbuf(d[0], "pending", 7), 0);
    EXPECT_EQ(vd_req(3), 0);
    EXPECT_EQ(Iocbuf[d[0]]->cnt, 0);
    // Descriptor 9 has no buffer, so emptying it fails and the message names the emptying
    // operation.
    ASSERT_EQ(i_tcom(4, nullptr, group(), COM_MEMORY, 9, 9, 9, 9, 0, nullptr), 4);
    EXPECT_EQ(vd_req(4), -26);
    EXPECT_STREQ(Errmes, "f_cbuf");
}

// --- pipe and socket transport -------------------------------------------------------------

struct LinkCase {
    const char* name;
    bool socket_pair;
};

// Found by GoogleTest through the argument's namespace, so failures show the case name instead of
// raw bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class Transports : public Channels, public ::testing::WithParamInterface<LinkCase> {
protected:
    // Two descriptor pairs: [0] parent's (out, in), [1] child's (out, in).
    void link(int parent[2], int child[2]) {
        if (GetParam().socket_pair) {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            fds.insert(fds.end(), {sv[0], sv[1]});
            parent[0] = parent[1] = sv[0];
            child[0] = child[1] = sv[1];
        } else {
            int a[2], b[2];
            make_pipe(a);
            make_pipe(b);
            parent[0] = a[1];
            child[1] = a[0];
            child[0] = b[1];
            parent[1] = b[0];
        }
    }
};

TEST_P(Transports, TwoProcessesExchangeBytes) {
    int mine[2], theirs[2];
    link(mine, theirs);
    const pid_t pid = spawn([&] {
        char req[4];
        // The exit code tells the parent which step failed: 3 for a wrong or missing request, 4
        // for an answer that could not be written.
        if (r_pipe(theirs[1], req, 4) != 0 || std::string(req, 4) != "ping") _exit(3);
        _exit(w_pipe(theirs[0], "PONG!", 5) == 0 ? 0 : 4);
    });
    s_abv key;
    ASSERT_EQ(channel(1, comabv(6, 1, &key), COM_PIPE, mine[0], mine[1]), 1);
    s_com* c = Com[1];
    ASSERT_EQ(c->com_write(c->com_reqout, "ping", 4), 0);
    char answer[5];
    ASSERT_EQ(c->com_read(c->com_ackin, answer, 5), 0);
    EXPECT_EQ(std::string(answer, 5), "PONG!");
    const int status = wait_status(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_P(Transports, WriteToALostPeerFailsWithoutKillingTheProcess) {
    int mine[2], theirs[2];
    link(mine, theirs);
    close(theirs[1]);
    // For a socket pair both slots hold the same number, which is already closed by now. For pipes
    // it is the close of theirs[1], the only read end of the request pipe, that makes the write
    // fail.
    if (!GetParam().socket_pair) close(theirs[0]);
    raz_err();
    // Asks the library which status it derives from EPIPE, then clears the error again so that
    // Errmes below can only come from w_pipe.
    const int expected = set_vstat1(EPIPE);
    raz_err();
    // A lost peer also triggers the hang-up routine. With the signal ignored it returns and the
    // test can look at the status and the message.
    ignoreSignal();
    open_trace();
    EXPECT_EQ(w_pipe(mine[0], "data", 4), expected);
    EXPECT_EQ(std::string(Errmes), format("write on pipe %d failed with error:%s (%d)", mine[0],
                                          strerror(EPIPE), EPIPE));
    const std::string t = trace_text();
    EXPECT_NE(t.find(format("write(idp:%d,nbc:4) errno:%s (%d)", mine[0], strerror(EPIPE), EPIPE)),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("sisignal(1)"), std::string::npos);  // the hang-up routine ran
}

TEST_P(Transports, PeerClosingMidFrameEndsTheRead) {
    int mine[2], theirs[2];
    link(mine, theirs);
    const pid_t pid = spawn([&] {
        // Sends 2 of the 5 bytes the parent will ask for. The length is explicit because the
        // second byte is zero.
        w_pipe(theirs[0], "\x05\x00", 2);
        _exit(0);
    });
    // The parent must drop its own copies of the child's ends. With pipes, an open write end here
    // would leave the read waiting for more bytes instead of seeing the end of the data.
    close(theirs[0]);
    if (!GetParam().socket_pair) close(theirs[1]);
    wait_status(pid);
    s_abv key;
    ASSERT_EQ(channel(1, comabv(6, 1, &key), COM_PIPE, mine[0], mine[1]), 1);
    ignoreSignal();
    open_trace();
    char frame[5] = {};
    EXPECT_EQ(r_pipe(mine[1], frame, 5), -26);
    EXPECT_EQ(std::string(Errmes),
              format("r_pipe read(id:%d type:FSQ SRV (6)) ended-up with no data", mine[1]));
    // The part that did arrive stays in the caller's buffer even though the read as a whole fails.
    EXPECT_EQ(frame[0], 5);
    EXPECT_NE(trace_text().find("sisignal(1) Sigflg:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Links, Transports,
                         ::testing::Values(LinkCase{"Pipes", false}, LinkCase{"SocketPair", true}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) {
                             // This becomes part of the test name, so case names must be unique
                             // and use only letters, digits and underscores.
                             return info.param.name;
                         });

struct LostPeerCase {
    const char* name;
    int id;       // 0: no channel reads the descriptor
    int service;  // -1: channel without key
    const char* type;
};

void PrintTo(const LostPeerCase& c, std::ostream* os) { *os << c.name; }

class LostPeer : public Channels, public ::testing::WithParamInterface<LostPeerCase> {};

TEST_P(LostPeer, FailureNamesTheServiceReadingTheDescriptor) {
    const LostPeerCase& c = GetParam();
    int p[2];
    make_pipe(p);
    // With no writer left, the read meets the end of the data at once.
    close(p[1]);
    s_abv key;
    if (c.id != 0) {
        ASSERT_EQ(
            channel(c.id, c.service < 0 ? nullptr : comabv(c.service, 2, &key), COM_PIPE, -1, p[0]),
            c.id);
    }
    ignoreSignal();
    char buf[3];
    EXPECT_EQ(r_pipe(p[0], buf, 3), -26);
    EXPECT_EQ(std::string(Errmes),
              format("r_pipe read(id:%d type:%s) ended-up with no data", p[0], c.type));
}

// The last case puts the channel at id 3 with ids 1 and 2 empty. The search for the descriptor's
// reader stops at id 1, so the result is INTERNAL despite the key. A keyless channel is found, but
// the 255 in its key maps to UNKNOWN.
INSTANTIATE_TEST_SUITE_P(
    Cases, LostPeer,
    ::testing::Values(LostPeerCase{"FileServer", 1, 6, "FSQ SRV (6)"},
                      LostPeerCase{"SystemServer", 1, 4, "SYS SRV (4)"},
                      LostPeerCase{"NoChannel", 0, 0, "INTERNAL"},
                      LostPeerCase{"ChannelWithoutKey", 1, -1, "UNKNOWN"},
                      LostPeerCase{"SearchStopsAtFirstUnusedId", 3, 6, "INTERNAL"}),
    [](const ::testing::TestParamInfo<LostPeerCase>& info) { return info.param.name; });

TEST_F(Channels, ReadFailureReportsTheSystemError) {
    int p[2];
    make_pipe(p);
    ignoreSignal();
    char buf[3];
    // The read itself fails with EBADF, which yields a different message from the end of the data
    // though the status is the same -26.
    EXPECT_EQ(r_pipe(p[1], buf, 3), -26);  // the write end cannot be read
    EXPECT_EQ(std::string(Errmes),
              format("r_pipe read(id:%d type:INTERNAL) failed with error -1 (%s)", p[1],
                     strerror(EBADF)));
}

// Writes both arguments to stderr, where the death test can match them: the value stored in Csg
// arrives first, then the signal number.
void announce_hangup(int argument, int signal_number) {
    fprintf(stderr, "hang-up %d for signal %d\n", argument, signal_number);
}

TEST_F(Channels, LostPeerRunsTheServersHangUpHandler) {
    int p[2];
    make_pipe(p);
    close(p[1]);
    // The statement runs in a separate process, so the changes to Asg and Csg do not reach other
    // tests. The handler returns normally; it is the hang-up routine that then ends the process
    // with status 2.
    EXPECT_EXIT(
        {
            Asg[SIGHUP] = announce_hangup;
            Csg[SIGHUP] = 77;
            char buf[3];
            r_pipe(p[0], buf, 3);
            _exit(0);  // not reached: the handler's process ends with status 2
        },
        ::testing::ExitedWithCode(2), "hang-up 77 for signal 1");
}

struct DumpCase {
    const char* setting;
    bool dumps;
};

void PrintTo(const DumpCase& c, std::ostream* os) { *os << '"' << c.setting << '"'; }

class StackDump : public Channels, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(StackDump, PipeFailuresDumpTheStackWhenEnabled) {
    // Set before either failure is provoked and removed after both, so that later tests run
    // without it.
    setenv("STACK_DUMP_ENABLED", GetParam().setting, 1);
    ignoreSignal();
    int p[2];
    make_pipe(p);
    close(p[0]);
    EXPECT_LT(w_pipe(p[1], "x", 1), 0);
    int q[2];
    make_pipe(q);
    close(q[1]);
    char buf[1];
    EXPECT_EQ(r_pipe(q[0], buf, 1), -26);
    unsetenv("STACK_DUMP_ENABLED");
    for (const char* title : {"w_pipe", "r_pipe"}) {
        // The dump goes to the installation's temporary directory, or the system's when the
        // installation's cannot be resolved.
        const std::string name = format("stack_%s_%d.tra", title, static_cast<int>(getpid()));
        std::filesystem::path path = root.tmp() / name;
        if (!std::filesystem::exists(path)) path = std::filesystem::temp_directory_path() / name;
        EXPECT_EQ(std::filesystem::exists(path), GetParam().dumps) << title;
        if (GetParam().dumps) {
            // rfind limited to position 0 is a prefix test.
            EXPECT_EQ(tvltest::read_file(path).rfind("Back Trace Stack:", 0), 0u);
            // File names contain only the operation and the process id, which are the same for the
            // next setting; a file left behind would make a non-dumping case fail.
            std::filesystem::remove(path);
        }
    }
}

// Letter case is ignored, as "yEs" shows, but the match is otherwise exact: "YES " with its
// trailing blank does not enable dumps.
INSTANTIATE_TEST_SUITE_P(Settings, StackDump,
                         ::testing::Values(DumpCase{"YES", true}, DumpCase{"yEs", true},
                                           DumpCase{"NO", false}, DumpCase{"YES ", false},
                                           DumpCase{"", false}),
    tvltest::case_name);

// Interval timer whose signal interrupts blocking reads and writes (no automatic restart). Each
// signal also writes a byte to `ticks` when it is set, so that another process can wait for them.
class Interrupts {
public:
    explicit Interrupts(int interval_us) {
        struct sigaction sa {};
        sa.sa_handler = [](int) {
            count = count + 1;
            // write may be called from a signal handler, unlike stdio. Its result is discarded on
            // purpose, because a tick lost to a full pipe does no harm.
            if (ticks >= 0) (void)!write(ticks, "t", 1);
        };
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(SIGALRM, &sa, &old_);
        // The first signal comes after one interval and then repeats. The value goes into a
        // microseconds field, so it must stay below 1000000.
        itimerval t{{0, interval_us}, {0, interval_us}};
        setitimer(ITIMER_REAL, &t, nullptr);
    }
    // The timer is stopped before the old handler returns; in the other order a late SIGALRM could
    // meet the default action and end the process.
    ~Interrupts() {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &old_, nullptr);
    }
    static inline volatile sig_atomic_t count = 0;
    static inline int ticks = -1;  // a non-blocking pipe's write end

private:
    struct sigaction old_ {};
};

// The writer waits for two timer signals before each piece: the reader has nothing else to do
// than wait for the second piece, so the signals meet it inside the read.
TEST_F(Channels, InterruptedPipeReadsAreRepeated) {
    int p[2], ticks[2];
    make_pipe(p);
    make_pipe(ticks);
    // The handler must not block inside the reading process when the pipe is full, so its end is
    // non-blocking.
    ASSERT_EQ(fcntl(ticks[1], F_SETFL, O_NONBLOCK), 0);
    const pid_t pid = spawn([&] {
        close(ticks[1]);  // the ticks end when the reader is done
        auto two_signals = [&] {
            char t[2];
            for (int got = 0; got < 2;) {
                if (!tvltest::wait_fd(ticks[0], POLLIN)) return;
                // Asks only for the ticks still missing, 2 and then perhaps 1, so that none meant
                // for the next wait is swallowed.
                const ssize_t n = read(ticks[0], t, sizeof t - static_cast<size_t>(got));
                if (n <= 0) return;
                got += static_cast<int>(n);
            }
        };
        two_signals();
        w_pipe(p[1], "abc", 3);
        two_signals();
        w_pipe(p[1], "def", 3);
    });
    char buf[6];
    int st;
    {
        // Set before the timer starts so that the first signal already leaves a tick; the child
        // waits for these before it writes anything.
        Interrupts::ticks = ticks[1];
        Interrupts timer(20000);
        st = r_pipe(p[0], buf, 6);
    }
    // The timer is gone at the end of the block above, so no handler can still write when the
    // descriptor is closed next.
    Interrupts::ticks = -1;
    close(ticks[1]);
    // Taken off the list so that TearDown does not close this number a second time.
    fds.erase(std::find(fds.begin(), fds.end(), ticks[1]));
    wait_status(pid);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    EXPECT_GT(Interrupts::count, 0);
}

// A large write interrupted again and again must still deliver every byte, in order.
TEST_F(Channels, InterruptedPipeWritesAreCompleted) {
    int data[2], report[2];
    make_pipe(data);
    make_pipe(report);
    // 4 MiB, far more than a pipe holds by default on Linux, so the write has to block many times
    // and signals catch it with part of the data delivered.
    constexpr int total = 4 << 20;
    std::string payload(total, '\0');
    // i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts the pattern: byte 0 is 0
    // while byte 256 is 1792 + 1, which is 1 modulo 256. Lost or swapped blocks therefore show up.
    for (int i = 0; i < total; ++i)
        payload[static_cast<size_t>(i)] = static_cast<char>(i * 7 + i / 251);
    const pid_t pid = spawn([&] {
        // Without this the child itself would keep the pipe open for writing and its loop would
        // never see the end of the data.
        close(data[1]);
        std::string got;
        char chunk[65536];
        for (;;) {
            const ssize_t n = read(data[0], chunk, sizeof chunk);
            if (n <= 0) break;
            got.append(chunk, static_cast<size_t>(n));
            usleep(200);  // a slow reader: the writer meets a full pipe
        }
        // The fork gave the child its own copy of payload, so it can compare here and report a
        // single byte.
        const char verdict = got == payload ? 'Y' : 'N';
        w_pipe(report[1], &verdict, 1);
    });
    int st;
    {
        Interrupts timer(1000);
        st = w_pipe(data[1], payload.data(), total);
    }
    EXPECT_EQ(st, 0);
    // Ends the child's reading loop; only then is the verdict written, so this must come before
    // the read from report.
    close(data[1]);
    fds.erase(std::find(fds.begin(), fds.end(), data[1]));
    char verdict = '?';
    ASSERT_EQ(r_pipe(report[0], &verdict, 1), 0);
    EXPECT_EQ(verdict, 'Y');
    EXPECT_GT(Interrupts::count, 0);
    wait_status(pid);
}

// --- communication trace -------------------------------------------------------------------

int32_t now_ms() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u +
                                                      static_cast<uint64_t>(tv.tv_usec) / 1000u));
}

TEST_F(Channels, CommunicationTraceLines) {
    FILE* stream = tmpfile();
    ASSERT_NE(stream, nullptr);
    s_abv key;
    ASSERT_EQ(channel(1, nullptr, COM_PIPE, 1, 0), 1);
    ASSERT_EQ(channel(2, comabv(6, 1, &key), COM_PIPE, 1, 0), 2);

    // Totals advance only while a trace stream is set, so these 7 bytes must not appear in the
    // first total below.
    comtec(1, 7, true);  // off: nothing counted
    EXPECT_EQ(Com[1]->com_nbw, 0);

    setcomtra(stream);
    const int32_t before = now_ms();
    comtec(1, 7, true);
    // Totals are kept per channel and direction: channel 1 writes 7 and then 5, giving 12, while
    // channel 2 has 3 written and 4 + 6 = 10 read.
    comtec(1, 5, true);
    comtec(2, 3, true, "Requete 5,1/");
    comtec(2, 4, false);
    comtec(2, 6, false);
    const int32_t after = now_ms();
    setcomtra(nullptr);

    rewind(stream);
    std::vector<std::string> lines;
    char line[256];
    while (fgets(line, sizeof line, stream) != nullptr) lines.emplace_back(line);
    fclose(stream);
    ASSERT_EQ(lines.size(), 5u);

    const std::regex form(
        R"((.*)Serveur (\d+)-(\d+) : (\d+) Octets (\w+) \(Total : (\d+)\) \(T/R:(-?\d+)/(-?\d+)\)\n)");
    struct Expected {
        const char* prefix;
        const char* key;
        int n;
        const char* word;
        int total;
    };
    const Expected expected[] = {{"", "255-255", 7, "Ecrits", 7},
                                 {"", "255-255", 5, "Ecrits", 12},
                                 {"Requete 5,1/", "0-0", 3, "Ecrits", 3},
                                 {"", "0-0", 4, "Lus", 4},
                                 {"", "0-0", 6, "Lus", 10}};
    std::vector<long> times, deltas;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, form)) << lines[i];
        EXPECT_EQ(m[1].str(), expected[i].prefix);
        EXPECT_EQ(m[2].str() + "-" + m[3].str(), expected[i].key);
        EXPECT_EQ(std::stoi(m[4].str()), expected[i].n);
        EXPECT_EQ(m[5].str(), expected[i].word);
        EXPECT_EQ(std::stoi(m[6].str()), expected[i].total);
        times.push_back(std::stol(m[7].str()));
        deltas.push_back(std::stol(m[8].str()));
        EXPECT_GE(times.back(), before);
        EXPECT_LE(times.back(), after);
    }
    // Writes leave the read time alone; a read keeps its time for the next one.
    EXPECT_EQ(deltas[0], times[0]);
    // Channel 2 had no earlier read, so its stored time is still 0 and the difference equals the
    // time itself, although a write came before it.
    EXPECT_EQ(deltas[3], times[3]);
    EXPECT_EQ(deltas[4], times[4] - times[3]);
    EXPECT_EQ(Com[2]->com_tim, times[4]);
    EXPECT_EQ(Com[2]->com_nbw, 3);
    EXPECT_EQ(Com[2]->com_nbr, 10);
}

TEST(ServiceTypes, DisplayNames) {
    // Types without a name of their own, including -1 and 255, give UNKNOWN; 255 is what a channel
    // without key carries. 0 stands apart as INTERNAL.
    const std::vector<std::pair<int, const char*>> names = {
        {0, "INTERNAL"},      {1, "UNKNOWN"},     {2, "C-ISAM SRV (2)"}, {3, "ORA SRV (3)"},
        {4, "SYS SRV (4)"},   {5, "LPR SRV (5)"}, {6, "FSQ SRV (6)"},    {7, "UNKNOWN"},
        {8, "OSS SRV (8)"},   {9, "UNKNOWN"},     {10, "DB2 SRV (10)"},  {11, "UNKNOWN"},
        {12, "VAR SRV (12)"}, {13, "UNKNOWN"},    {14, "UNKNOWN"},       {255, "UNKNOWN"},
        {-1, "UNKNOWN"}};
    for (const auto& [type, name] : names) EXPECT_STREQ(debugServiceType(type), name) << type;
}

TEST_F(Channels, FaultInjectionIsInertOutsideTheEngine) {
    int p[2];
    make_pipe(p);
    // Repeated many times, because a single call that leaves the descriptor open would prove
    // little about a random action.
    for (int i = 0; i < 1000; ++i) randomlyClosePipe(p[0]);
    EXPECT_TRUE(is_open(p[0]));
}

}  // namespace
