/*
 * Keeps the table of communication channels and moves bytes over them. i_tcom builds the record of
 * an id and picks, from the mode, the write and read functions for memory buffers, pipes or
 * sockets. inicom comes first: it registers the table with the slot layer and keeps the row that
 * gtnbcom counts with. A failed pipe transfer raises an error, keeps its cause for lost_channel
 * and calls the hang-up routine, which ends a server. freecms ends a record by freeing its memory
 * group.
 */
#include "comm/channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "comm/connect.h"
#include "comm/hostslot.h"
#include "comm/hostslot.h"
#include "comm/request_io.h"
#include "comm/socket.h"
#include "foundation/context.h"
#include "foundation/environment.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/signal.h"
#include "foundation/strings.h"

// Ids start at 1, hence the extra element; a null entry means the id has no record.
s_com* Com[COM_IDS + 1];
int Combsl = 0;
// The descriptor of a memory channel is an index into this table; a null entry is free for i_cbuf
// to take.
cbuf* Iocbuf[IOCBUF_COUNT];
char Bufreq[COM_IDS][BUFREQ_SIZE];
int Sizreq[COM_IDS];
int Nbcreq[COM_IDS];
varstr Comvst;
FILE* Comtra = nullptr;

namespace {

using tvl::log::GENERAL;

constexpr const char* SOURCE = "src/divcom";

int internal_error(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", SOURCE, line, function);
}

// The record of a live id, or null with error 26 naming the caller.
s_com* record(int id, int line, const char* function) {
    if (id >= 1 && id <= COM_IDS && Com[id] != nullptr) return Com[id];
    internal_error(26, line, function);
    return nullptr;
}

// Quiet counterpart of record: an unknown id gives null without raising an error, for callers to
// which a missing channel is a normal answer.
s_com* find(int id) { return id >= 1 && id <= COM_IDS ? Com[id] : nullptr; }

cbuf* memory_buffer(int descriptor) {
    return descriptor >= 0 && descriptor < IOCBUF_COUNT ? Iocbuf[descriptor] : nullptr;
}

// A write to a lost peer must fail with EPIPE, not end the process. A handler the program set
// itself is left in place.
void ignore_broken_pipe() {
    static bool done = false;
    if (done) return;
    done = true;
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        signal(SIGPIPE, SIG_IGN);
}

// Seconds * 1000 + milliseconds of the current time, wrapped to 32 bits.
int32_t now_ms() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const uint64_t ms =
        static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
    // Going through the unsigned type keeps the low 32 bits: 4294968 seconds are 4294968000 ms,
    // which becomes 704. Only differences between two values are meaningful, not their order.
    return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

// Adds in unsigned arithmetic because signed overflow is undefined: 2147483647 + 1 gives
// -2147483648.
int32_t wrap_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Display name of the service behind a pipe descriptor: the first channel reading from it, up to
// the first unused id.
const char* pipe_type(int descriptor) {
    for (int id = 1; id <= COM_IDS && Com[id] != nullptr; ++id)
        if (Com[id]->com_ackin == descriptor || Com[id]->com_reqin == descriptor)
            return debugServiceType(Com[id]->com_abv.b[0]);
    return "INTERNAL";
}

char Lost_channel[256] = "";

// A broken pipe: the cause kept, optional stack dump, then the hang-up routine (which ends a
// server).
void pipe_lost(const char* title, const char* cause) {
    // The cause is passed as an argument, not as the format, so a percent sign inside it is copied
    // as it stands.
    note_lost_channel("%s", cause);
    if (environment::is_variable_enabled("STACK_DUMP_ENABLED")) debugDumpStack(title);
    sisignal(SIGHUP);
}

}  // namespace

const char* lost_channel() { return Lost_channel; }

int channel_lost(const char* title, const char* cause) {
    // The error is raised before pipe_lost, because the hang-up routine may not come back.
    const int st = err_tvl(26, "%s", cause);
    pipe_lost(title, cause);
    return st;
}

void note_lost_channel(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(Lost_channel, sizeof Lost_channel, format, ap);
    va_end(ap);
}

int com_peer_gone(int id) {
    if (id < 1 || id > COM_IDS || Com[id] == nullptr) return 0;
    const s_com& c = *Com[id];
    if (c.com_mode != COM_PIPE && c.com_mode != COM_SOCKET) return 0;
    // A zero timeout makes this a pure check that never waits. POLLRDHUP also reports a peer that
    // closed only its sending side of a socket. Waiting data alone (POLLIN) does not count as
    // gone, but a hang-up counts even when unread bytes remain.
    pollfd p{c.com_reqin, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) != 1 || (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) == 0)
        return 0;
    pipe_lost("com_peer_gone", "the peer hung up while a request was served");
    return 1;
}

int inicom(const char* local_host) {
    ignore_broken_pipe();
    // The slot layer receives the offsets of the key and the group inside s_com, so moving those
    // fields needs no change here. The returned row must be kept in Combsl before gtnbcom can
    // count channels.
    const int row = initSlot(COM_IDS, Com, offsetof(s_com, com_abv), 0, offsetof(s_com, com_grp));
    if (row < 0) return row;
    Combsl = row;
    slotNeverReclaim(row);  // channel groups are in use until freecms
    setConnectClientFunction(nullptr);  // the UI layer registers it after start-up
    // The array starts zeroed and gethostname gets one byte less than its size, so the name stays
    // terminated even if it is cut.
    char machine[255] = "";
    if (gethostname(machine, sizeof machine - 1) != 0)
        return err_tvl(static_cast<int16_t>(-set_vstat1(errno)), "inicom");
    const char* local = local_host != nullptr && local_host[0] != '\0' ? local_host : machine;
    tvlcop(Cmhost[0], local, HOST_NAME_SIZE);
    tvlcop(Cmhost[1], machine, HOST_NAME_SIZE);
    tvl::log::trace(GENERAL, "inicom(%s) Cmhost[0]:%s Cmhost[1]:%s",
                    local_host != nullptr ? local_host : "", local, machine);
    return varinit2(0, &Comvst, 4096);
}

int i_tcom(int id, const s_abv* key, uint32_t group, int mode, int ackout, int ackin, int reqout,
           int reqin, int protocol_version, com_hook_fn hook) {
    tvl::log::trace(GENERAL, "i_tcom(ids:%i,type:%i, protocolVersion:%i)", id, mode,
                    protocol_version);
    if (id < 1 || id > COM_IDS) return internal_error(26, __LINE__, "i_tcom");
    com_write_fn write = nullptr;
    com_read_fn read = nullptr;
    // The mode is settled before anything is allocated, so an illegal mode leaves the table
    // untouched.
    switch (mode) {
        case COM_MEMORY:
            write = w_cbuf;
            read = r_cbuf;
            break;
        case COM_PIPE:
            write = w_pipe;
            read = r_pipe;
            break;
        case COM_SOCKET:
            write = w_sock;
            read = r_sock;
            break;
        default:
            return err_tvl(26, "Illegal communication mode requested");
    }
    void* p = tvg_malloc(group, sizeof(s_com));
    if (p == nullptr) return memoryStatus();
    // The group's memory is raw, so the record is constructed in place; fields not assigned below
    // start from their initial values.
    s_com* c = new (p) s_com{};
    Com[id] = c;
    drop_request_input(id);  // bytes read ahead for a former channel on this id are not its
    if (key != nullptr) {
        c->com_abv = *key;
    } else {
        // Without a key the first four bytes are all 255, a service type that debugServiceType
        // shows as UNKNOWN.
        std::memset(c->com_abv.b, 255, 4);
    }
    c->com_grp = group;
    c->com_write = write;
    c->com_read = read;
    c->com_ackout = ackout;
    c->com_ackin = ackin;
    c->com_reqout = reqout;
    c->com_reqin = reqin;
    c->com_fnx = hook;
    c->com_mode = mode;
    c->com_vproto = protocol_version;
    c->com_vh = 1;
    // Success returns the id itself, which is at least 1, not 0.
    return id;
}

int com_is_initialized(int id) { return find(id) != nullptr ? 1 : 0; }

int set_isinit(int id) {
    if (s_com* c = find(id)) c->com_init = 1;
    return 0;
}

int get_isinit(int id) {
    const s_com* c = find(id);
    return c != nullptr ? c->com_init : 0;
}

int rr_com(int id) {
    const s_com* c = record(id, __LINE__, "rr_com");
    return c != nullptr ? c->com_reqin : -Vstat1;
}

int get_prid(int id) {
    const s_com* c = record(id, __LINE__, "get_prid");
    return c != nullptr ? c->com_prid : -Vstat1;
}

int com_use(int16_t id, char how) {
    if (id == 0 || (how != '+' && how != '-')) return 0;
    s_com* c = record(id, __LINE__, "com_use");
    if (c == nullptr) return -Vstat1;
    // The count simply goes up or down by one; nothing here closes or frees the channel when it
    // reaches zero.
    c->com_nbu += how == '+' ? 1 : -1;
    return 0;
}

// With which equal to 2 the answer is 1 before the id is even looked at; 0 tests the request
// output, any other value the request input.
int com_is_alive(int id, int which) {
    if (which == 2) return 1;
    const s_com* c = record(id, __LINE__, "com_is_alive");
    if (c == nullptr) return -Vstat1;
    return sck_is_alive(which != 0 ? c->com_reqin : c->com_reqout);
}

int getbrq(int id) { return id >= 0 && id < COM_IDS ? Sizreq[id] : 0; }

int setbrq(int id, int size) {
    // The unsigned cast turns a negative size into a huge one, so a single comparison refuses both
    // ends of the range. A refused id or size changes nothing and still returns 0.
    if (id >= 0 && id < COM_IDS && static_cast<unsigned>(size) <= BUFREQ_SIZE) Sizreq[id] = size;
    return 0;
}

int gtnbcom() {
    int n = 0;
    for (int id = 1; id <= COM_IDS; ++id)
        if (slotIf(Combsl, id) != 0) ++n;
    return n;
}

int clocom(int id) {
    const s_com* c = record(id, __LINE__, "clocom");
    if (c == nullptr) return -Vstat1;
    close(c->com_reqout);
    return 0;
}

int clocms(int id) { return clocom(id); }

int freecms(int id) {
    const s_com* c = find(id);
    if (c == nullptr) return 0;
    // The record lives in this group, so c dangles after the call and the table entry must be
    // cleared at once.
    tvg_free(c->com_grp);  // the record goes with its group
    Com[id] = nullptr;
    drop_request_input(id);
    return 0;
}

// Moves the channel onto descriptors a (input) and b (output). With input 5, output 6, a = 0 and b
// = 1, 5 is copied to 0 and 6 to 1, 5 and 6 are closed, and the record then names 0 and 1. A
// negative request output means there is nothing to move.
int condup(int id, int a, int b) {
    s_com* c = record(id, __LINE__, "condup");
    if (c == nullptr) return -Vstat1;
    if (c->com_reqout < 0) return 0;
    const int in = c->com_ackin;
    const int out = c->com_reqout;
    if (dup2(in, a) < 0 || dup2(out, b) < 0)
        return err_tvl(static_cast<int16_t>(-set_vstat1(errno)), "condup");
    // If the input already had number b, the second dup2 has replaced it, and closing it here
    // would close the new output.
    if (in != a && in != b) close(in);
    if (out != a && out != b) close(out);
    // Every role that used the moved descriptors follows them.
    for (int32_t* d : {&c->com_ackin, &c->com_reqin})
        if (*d == in) *d = a;
    for (int32_t* d : {&c->com_reqout, &c->com_ackout})
        if (*d == out) *d = b;
    return 0;
}

int i_cbuf(uint32_t group, int* descriptors, int n) {
    if (n <= 0) return 0;
    auto* block = static_cast<cbuf*>(tvg_malloc(group, sizeof(cbuf) * static_cast<size_t>(n)));
    if (block == nullptr) return memoryStatus();
    // Buffers are handed out from the last to the first while the table is searched upwards. For n
    // = 2 with entries 0 and 2 free and 1 taken, descriptors[1] becomes 0 and descriptors[0]
    // becomes 2.
    int next = n - 1;
    for (int d = 0; d < IOCBUF_COUNT && next >= 0; ++d) {
        if (Iocbuf[d] != nullptr) continue;
        const int st = ini_buf(&block[next], group, 0);
        if (st < 0) return st;
        Iocbuf[d] = &block[next];
        descriptors[next] = d;
        --next;
    }
    // A value still at 0 or above means the table ran out of free entries before all n buffers
    // were placed.
    if (next >= 0) return internal_error(85, __LINE__, "i_cbuf");
    return 0;
}

int vd_req(int id) {
    const s_com* c = record(id, __LINE__, "vd_req");
    if (c == nullptr) return -Vstat1;
    cbuf* b = memory_buffer(c->com_reqin);
    if (b == nullptr) return err_tvl(26, "f_cbuf");
    vid_buf(b);
    return 0;
}

int w_cbuf(int descriptor, const char* data, int length) {
    cbuf* b = memory_buffer(descriptor);
    if (b == nullptr) return err_tvl(26, "w_cbuf");
    const int st = adn_buf(b, data, length);
    // Any non-negative result of adn_buf becomes 0, so the write functions here share one
    // convention: 0 or an error.
    return st < 0 ? st : 0;
}

int r_cbuf(int descriptor, char* buffer, int length) {
    cbuf* b = memory_buffer(descriptor);
    if (b == nullptr) return err_tvl(26, "r_cbuf");
    if (length <= 0) return 0;
    // A memory read must be complete: fewer bytes than asked is a broken conversation, not data.
    if (b->cnt < length) return err_tvl(26, "r_cbuf");
    gtn_buf(buffer, length, b);
    return 0;
}

// Returns only when all length bytes have arrived, since a pipe may deliver them in pieces. A read
// interrupted by a signal is retried; end of file before the last byte counts as a lost channel,
// like a read error.
int r_pipe(int descriptor, char* buffer, int length) {
    int got = 0;
    while (got < length) {
        const ssize_t r = read(descriptor, buffer + got, static_cast<size_t>(length - got));
        if (r > 0) {
            got += static_cast<int>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        char cause[256];
        if (r < 0) {
            const int e = errno;
            snprintf(cause, sizeof cause, "r_pipe read(id:%lld type:%s) failed with error %i (%s)",
                     static_cast<long long>(descriptor), pipe_type(descriptor),
                     static_cast<int>(r), strerror(e));
        } else {
            snprintf(cause, sizeof cause, "r_pipe read(id:%lld type:%s) ended-up with no data",
                     static_cast<long long>(descriptor), pipe_type(descriptor));
        }
        return channel_lost("r_pipe", cause);
    }
    return 0;
}

// The result is ignored: if the system refuses the size, the pipe keeps its current capacity and
// still works.
void widen_pipe(int descriptor) { fcntl(descriptor, F_SETPIPE_SZ, PIPE_BUFFER_SIZE); }

int w_pipe(int descriptor, const char* data, int length) {
    // Must come before the first write: with the default action, SIGPIPE would end the process
    // before write could return EPIPE.
    ignore_broken_pipe();
    int done = 0;
    while (done < length) {
        const ssize_t r = write(descriptor, data + done, static_cast<size_t>(length - done));
        if (r > 0) {
            done += static_cast<int>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno, so it is reported as an I/O error instead of being
        // retried forever.
        const int e = r < 0 ? errno : EIO;
        tvl::log::trace(GENERAL, "write(idp:%lld,nbc:%i) errno:%s (%i)",
                        static_cast<long long>(descriptor), length, strerror(e), e);
        char cause[256];
        snprintf(cause, sizeof cause, "write on pipe %lld failed with error:%s (%i)",
                 static_cast<long long>(descriptor), strerror(e), e);
        const int st = err_tvl(static_cast<int16_t>(-set_vstat1(e)), "%s", cause);
        pipe_lost("w_pipe", cause);
        return st;
    }
    return 0;
}

// Totals grow only while a trace stream is set, so they count traced traffic, not all traffic. The
// last figure printed is the time since the previous traced read: a read at 1000 followed by a
// write at 1250 shows 250.
void comtec(int id, int n, bool write, const char* prefix) {
    if (Comtra == nullptr) return;
    s_com* c = find(id);
    if (c == nullptr) return;
    const int32_t now = now_ms();
    int32_t& total = write ? c->com_nbw : c->com_nbr;
    total = wrap_add(total, n);
    fprintf(Comtra, "%sServeur %d-%d : %d Octets %s (Total : %d) (T/R:%d/%d)\n",
            prefix != nullptr ? prefix : "", c->com_abv.b[2], c->com_abv.b[3], n,
            write ? "Ecrits" : "Lus", total, now, wrap_add(now, -c->com_tim));
    // Set after printing, and on reads only, so a write shows the time elapsed since the last
    // read.
    if (!write) c->com_tim = now;
    fflush(Comtra);
}

void setcomtra(FILE* stream) { Comtra = stream; }

const char* debugServiceType(int service_type) {
    // The position in the array is the service type, so entries must keep their places: 6 gives
    // "FSQ SRV (6)", and 13, past the end, gives "UNKNOWN".
    static const char* const names[] = {
        "INTERNAL",     "UNKNOWN",     "C-ISAM SRV (2)", "ORA SRV (3)", "SYS SRV (4)",
        "LPR SRV (5)",  "FSQ SRV (6)", "UNKNOWN",        "OSS SRV (8)", "UNKNOWN",
        "DB2 SRV (10)", "UNKNOWN",     "VAR SRV (12)"};
    constexpr int count = sizeof names / sizeof names[0];
    return service_type >= 0 && service_type < count ? names[service_type] : "UNKNOWN";
}

int debugClose(int descriptor, const char*, int) { return close(descriptor); }

void randomlyClosePipe(int descriptor) {
    if (zqsm_am_i_tovrel() == 0) return;
    // The first call that gets this far only seeds the generator and closes nothing; the draws
    // start with the second.
    static bool seeded = false;
    if (!seeded) {
        seeded = true;
        srand(static_cast<unsigned>(time(nullptr)));
        return;
    }
    if (rand() <= 21474836) {  // one call in a hundred
        tvl::log::trace(GENERAL, "%s : forcefully closing com %lld", "randomlyClosePipe",
                        static_cast<long long>(descriptor));
        close(descriptor);
    }
}
