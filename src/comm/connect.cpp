#include "comm/connect.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "comm/hostslot.h"
#include "comm/kerberos.h"
#include "comm/records.h"
#include "comm/slot.h"
#include "comm/socket.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/signal.h"
#include "foundation/strings.h"

const std::map<int, std::string> Qor = {
    {0, ""},           {1, "zq"},      {2, "qorcis"},      {3, "qorora"}, {4, "tvlhostsrv"},
    {5, "lp"},         {6, "tvlfilesrv"}, {7, "tovrel"},   {8, "qoross"}, {9, "tvlprobe"},
    {10, "qorudb"},    {11, "qorwss"}, {12, ""},           {13, "qorldap"}, {14, ""},
};

const std::map<int, std::string> Pad = {
    {0, ""},  {1, "-b"}, {2, ""},  {3, ""},  {4, ""},  {5, ""},  {6, ""}, {7, "-c"},
    {8, ""},  {9, ""},   {10, ""}, {11, ""}, {12, ""}, {13, ""}, {14, ""},
};

connect_client_fn g_ConnectClient = nullptr;
int Pidenf = 0;
char Tvlcli[256];

namespace {

using tvl::log::GENERAL;

// What a connection owns until its handshake has succeeded.
struct pending_connection {
    int id = 0;
    uint32_t group = 0;
    int input = -1;   // operating-system descriptors; -1 when none is open
    int output = -1;
    pid_t launcher = 0;  // child started for this connection, 0 for none
};

bool given(const char* text) { return text != nullptr && text[0] != '\0'; }

const char* program_of(int type) {
    const auto it = Qor.find(type);
    return it != Qor.end() ? it->second.c_str() : "";
}

const char* host_of(int slot) { return slot >= 0 && slot < HOST_SLOTS ? Cmhost[slot] : ""; }

// Waits a little for a launcher that has lost its channel to end, then ends it: a failed
// connection leaves no child behind. A program that handles or ignores SIGCHLD reaps its children
// itself; the pid may then already belong to another process, so it is left to that policy.
void reap_launcher(pid_t pid) {
    struct sigaction current {};
    if (sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler != SIG_DFL) {
        waitpid(pid, nullptr, WNOHANG);
        return;
    }
    for (int i = 0; i < 50; ++i) {
        const pid_t r = waitpid(pid, nullptr, WNOHANG);
        if (r != 0) return;  // reaped, or not a child of this process any more
        const timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Undoes a connection that failed: the id goes back to the slot table, the group (and the record
// in it) is freed, the descriptors are closed and a launcher started for it is reaped.
void release(pending_connection& p) {
    if (p.id >= 1 && p.id <= COM_IDS && Com[p.id] != nullptr) slotFree(Combsl, p.id);
    if (p.group != 0) tvg_free(p.group);
    if (p.output >= 0 && p.output != p.input) close(p.output);
    if (p.input >= 0) close(p.input);
    if (p.launcher > 0) reap_launcher(p.launcher);
    p = pending_connection{};
}

// Ends a handshake path: the error state is cleared and signals are taken again.
int end_handshake(pending_connection& p, int status) {
    raz_err();
    markSignal();
    if (status < 0) release(p);
    return status;
}

// Marks the descriptors of every pipe and socket channel close-on-exec, so that a launcher does
// not keep another channel's peer alive. Standard descriptors stay inherited.
void close_channels_on_exec() {
    for (int id = 1; id <= COM_IDS; ++id) {
        const s_com* c = Com[id];
        if (c == nullptr || c->com_mode == COM_MEMORY) continue;
        for (int d : {c->com_ackout, c->com_ackin, c->com_reqout, c->com_reqin}) {
            if (d <= 2) continue;
            const int flags = fcntl(d, F_GETFD);
            if (flags >= 0) fcntl(d, F_SETFD, flags | FD_CLOEXEC);
        }
    }
}

int system_error(int e, const char* text) {
    return err_tvl(static_cast<int16_t>(-set_vstat1(e)), "%s", text);
}

// Waits for the launcher child's exec: its report pipe (close-on-exec) ends without data when
// the exec succeeded, and carries the exec's errno when it failed. 0, or that errno.
int exec_failure(int report) {
    int e = 0;
    ssize_t r;
    do {
        r = read(report, &e, sizeof e);
    } while (r < 0 && errno == EINTR);
    close(report);
    return r == static_cast<ssize_t>(sizeof e) ? e : 0;
}

// Starts "tvllaunch" on this machine over two pipes: A carries requests, B acknowledgements.
// pair[0] receives the input (B-read), pair[1] the output (A-write). A launcher that cannot be
// started is reaped and its failure recorded with the program's name and the system error.
int connectLocalService(int type, int pair[2], int* mode, pid_t* child) {
    tvl::log::trace(GENERAL, "connectLocalService(%lld)", static_cast<long long>(type));
    *mode = COM_PIPE;
    int a[2];
    int b[2];
    int report[2];
    if (pipe(a) != 0) return system_error(errno, "pipe");
    if (pipe(b) != 0) {
        const int e = errno;
        close(a[0]);
        close(a[1]);
        return system_error(e, "pipe");
    }
    if (pipe2(report, O_CLOEXEC) != 0) {
        const int e = errno;
        for (int d : {a[0], a[1], b[0], b[1]}) close(d);
        return system_error(e, "pipe");
    }
    widen_pipe(a[1]);
    widen_pipe(b[1]);
    const int fds[4] = {a[0], a[1], b[0], b[1]};
    char numbers[4][16];
    for (int i = 0; i < 4; ++i) snprintf(numbers[i], sizeof numbers[i], "%d", fds[i]);
    close_channels_on_exec();
    pid_t pid;
    do {
        pid = fork();
    } while (pid < 0 && errno == EINTR);
    if (pid < 0) {
        const int e = errno;
        Pidenf = -1;
        for (int d : fds) close(d);
        close(report[0]);
        close(report[1]);
        return system_error(e, "tvllaunch");
    }
    if (pid == 0) {
        close(report[0]);
        const int r = execlp("tvllaunch", "tvllaunch", numbers[0], numbers[1], numbers[2],
                             numbers[3], static_cast<char*>(nullptr));
        const int e = errno;
        dprintf(2, "Erreur Systeme %d\n", e);
        // Should this write fail, the parent sees the launcher's channel end instead.
        [[maybe_unused]] const ssize_t sent = write(report[1], &e, sizeof e);
        for (int d : fds) close(d);
        _exit(r);
    }
    close(report[1]);
    if (const int e = exec_failure(report[0]); e != 0) {
        for (int d : fds) close(d);
        reap_launcher(pid);
        Pidenf = -1;
        return err_tvl(static_cast<int16_t>(-set_vstat1(e)), "tvllaunch cannot be started: %s",
                       strerror(e));
    }
    Pidenf = pid;
    *child = pid;
    const int st_a = close(a[0]);
    const int e_a = errno;
    const int st_b = close(b[1]);
    const int e_b = errno;
    pair[0] = b[0];
    pair[1] = a[1];
    if (st_a != 0 || st_b != 0) return system_error(st_a != 0 ? e_a : e_b, "close");
    tvl::log::trace(GENERAL, "connectLocalService => (%lld,%lld)", static_cast<long long>(pair[1]),
                    static_cast<long long>(pair[0]));
    return 0;
}

// One raw write on the channel's request output, counted by the communication trace.
int send_bytes(int id, const void* data, int n) {
    const s_com* c = Com[id];
    const int st = c->com_write(c->com_reqout, static_cast<const char*>(data), n);
    if (st >= 0) comtec(id, n, true);
    return st;
}

// Exactly n bytes from the channel's request input.
int read_bytes(int id, void* buffer, int n) {
    const s_com* c = Com[id];
    const int st = c->com_read(c->com_reqin, static_cast<char*>(buffer), n);
    if (st >= 0) comtec(id, n, false);
    return st;
}

int serverSendType(int id, int type) {
    const unsigned char b = static_cast<unsigned char>(type + 100 * Secmod);
    tvl::log::trace(GENERAL, "serverSendType typ:%i Secmod:%i", type, Secmod);
    return send_bytes(id, &b, 1);
}

// The user list: L, then user, account and password, each a length byte and its text. Only the
// user is traced: the list carries the password.
int serverSendUsers(int id, int slot) {
    tvl::log::trace(GENERAL, "serverSendUsers(%i,%s)", id, Cmhusr[slot]);
    const char* backslash = strchr(Cmhusr[0], '\\');
    const char* local = backslash != nullptr ? backslash + 1 : Cmhusr[0];
    const char* fields[3] = {Cmhusr[slot][0] != '\0' ? Cmhusr[slot] : local, local,
                             Cmhpwd[slot][0] != '\0' ? Cmhpwd[slot] : Cmhpwd[0]};
    unsigned char list[1 + 3 * 256];
    size_t n = 1;
    for (const char* f : fields) {
        const size_t len = strnlen(f, HOST_CRED_SIZE - 1);
        list[n++] = static_cast<unsigned char>(len);
        memcpy(list + n, f, len);
        n += len;
    }
    list[0] = static_cast<unsigned char>(n - 1);
    int st = send_bytes(id, list, 1);
    if (st >= 0) st = send_bytes(id, list + 1, static_cast<int>(n - 1));
    explicit_bzero(list, sizeof list);
    return st;
}

// The Kerberos client exchange towards the slot's host.
int serverKerberos(int id, int slot) {
    char principal[256] = "";
    int st = krbn2s(principal, host_of(slot), "HOST", sizeof principal);
    if (st >= 0) st = krbcon(id, principal);
    libctx(0);
    return st;
}

// An error record of the server, kept readable as the last error once the state is cleared.
struct server_error {
    int code = 0;
    char text[256] = "";
};

// Reads the reply: the server's process id, or an error record turned into an engine error.
int serverGetPid(int id, int type, int* pid, server_error* error) {
    unsigned char b[4];
    int st = read_bytes(id, b, sizeof b);
    tvl::log::trace(GENERAL, "serverGetPid(ids:%i,type:%i (%s))", id, type,
                    debugServiceType(type));
    if (st < 0) return st;
    const uint32_t p = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) |
                       uint32_t{b[3]};
    tvl::log::trace(GENERAL, "pid:%i", static_cast<int>(p));
    if (p != 0 && p != 0xFFFFFFFFu) {
        *pid = static_cast<int>(p);
        return 0;
    }
    tvl::log::trace(GENERAL, "serverGetPid pid:%i", static_cast<int>(p));
    unsigned char n = 0;
    st = read_bytes(id, &n, 1);
    if (st < 0) return st;
    unsigned char record[256] = {};
    st = read_bytes(id, record, n);
    if (st < 0) return st;
    const int e = static_cast<int>((uint32_t{record[0]} << 24) | (uint32_t{record[1]} << 16) |
                                   (uint32_t{record[2]} << 8) | uint32_t{record[3]});
    const char* text = reinterpret_cast<const char*>(record + 4);
    tvl::log::trace(GENERAL, "serverGetPid error:%i message:'%s'", e, text);
    st = err_tvl(static_cast<int16_t>(-set_vstat1(e)), "%s", text);
    error->code = -st;
    tvlcop(error->text, text, sizeof error->text);
    return st;
}

// Opens the transport of slot s (no dispatcher): the descriptor pair (input, output) and mode.
int openTransport(int slot, bool local, int type, int pair[2], int* mode, pid_t* child) {
    if (slot == 0) {
        if (g_ConnectClient == nullptr) return err_tvl(26, "no connect function");
        return g_ConnectClient(pair, mode);
    }
    if (slot == 1 || local) return connectLocalService(type, pair, mode, child);
    int socket_pair[2] = {-1, -1};
    int kind = COM_SOCKET;
    const int st = connectRemoteService(host_of(slot), Cmhsrv[slot], socket_pair, &kind);
    if (st < 0) return st;
    pair[0] = socket_pair[0];
    pair[1] = socket_pair[1];
    *mode = kind;
    return 0;
}

// An in-process channel: two memory buffers, requests in the first, answers in the second.
int openMemoryChannel(pending_connection& p, const s_abv& key, com_hook_fn dispatcher) {
    int d[2] = {-1, -1};
    int st = i_cbuf(p.group, d, 2);
    if (st >= 0)
        st = i_tcom(p.id, &key, p.group, COM_MEMORY, d[1], d[1], d[0], d[0], 0, dispatcher);
    if (st < 0) {
        // The buffers live in the group about to be freed: their descriptors become free again.
        for (int x : d)
            if (x >= 0) Iocbuf[x] = nullptr;
        release(p);
        return st;
    }
    return 0;
}

}  // namespace

int comSlot(int type, int host_slot, int* id) {
    tvl::log::trace(GENERAL, "comSlot(%s,%i)", host_of(host_slot), type);
    s_abv key;
    comabv(type, host_slot, &key);
    const int found = slotGet(Combsl, &key);
    if (found > 0 && slotIf(Combsl, found) != 0) {
        *id = found;
        return 1;
    }
    const int reserved = slotReserve(Combsl, &key);
    if (reserved < 0) {
        tvl::log::trace(GENERAL, "comSlot(%s,%i)=%i => cid:%i", host_of(host_slot), type, reserved,
                        *id);
        return reserved;
    }
    *id = reserved;
    return 0;
}

int serverInitialize(const char* host, const char* hapl, int type, com_hook_fn dispatcher,
                     int* id) {
    const bool local = given(hapl);
    const char* text = local ? hapl : (host != nullptr ? host : "");
    tvl::log::trace(GENERAL, "serverInitialize(host:%s,hapl:%s,tyc:%i=%s)", text,
                    hapl != nullptr ? hapl : "", type, debugServiceType(type));
    const int slot = getHostSlot(text);
    if (slot < 0) {
        tvl::log::trace(GENERAL, "serverInitialize(%s,%i)=%i", text, type, slot);
        return slot;
    }
    const int found = comSlot(type, slot, id);
    if (found != 0) {
        if (found < 0) tvl::log::trace(GENERAL, "serverInitialize(%s,%i)=%i", text, type, found);
        return found;
    }
    pending_connection p;
    p.id = *id;
    char name[HOST_NAME_SIZE + 16];
    snprintf(name, sizeof name, "%s(%d)", host_of(slot), type);
    p.group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, name);
    if (p.group == 0) return -Vstat1;
    s_abv key;
    comabv(type, slot, &key);

    if (dispatcher != nullptr) {
        tvl::log::trace(GENERAL, "serverInitialize(%s) CBFCOM (fnx != null)", text);
        return openMemoryChannel(p, key, dispatcher);
    }

    tvl::log::trace(GENERAL, "serverInitialize nuh:%i host:'%s'", slot, text);
    int pair[2] = {-1, -1};
    int mode = COM_PIPE;
    int st = openTransport(slot, local, type, pair, &mode, &p.launcher);
    p.input = pair[0];
    p.output = pair[1];
    if (st < 0) {
        release(p);
        return st;
    }

    ignoreSignal();
    st = i_tcom(p.id, &key, p.group, mode, p.output, p.input, p.output, p.input, 0, nullptr);
    if (st < 0) return end_handshake(p, st);
    // Write results are not examined: a broken connection shows in the reply read.
    serverSendType(p.id, type);
    if (!local && slot != 1) {
        if (Secmod != 1) {
            st = serverKerberos(p.id, slot);
            if (st < 0) return end_handshake(p, st);
        } else {
            serverSendUsers(p.id, slot);
        }
    }
    int pid = 0;
    server_error error;
    st = serverGetPid(p.id, type, &pid, &error);
    if (st < 0) {
        end_handshake(p, st);
        if (error.code != 0) {
            // Clearing the state put back the record saved before this error; the server's
            // error stays the one get_last_errtvl and get_last_errmes report.
            SErrtvl0 = error.code;
            tvlcop(SErrmes0, error.text, sizeof SErrmes0);
        }
        return st;
    }
    if (type == SERVICE_ZQ || type == SERVICE_PRINTER || type == SERVICE_ENGINE)
        return end_handshake(p, 0);
    const int ref = addrefproc(local ? 1 : slot, type, pid);
    Com[p.id]->com_prid = ref;
    return end_handshake(p, ref < 0 ? ref : 0);
}

int addrefproc(int host_slot, int type, int pid) {
    using namespace process_records;
    char text[HOST_NAME_SIZE + 64];
    snprintf(text, sizeof text, "%s(%s)", program_of(type), host_of(host_slot));
    const int uid = tvluid(1);
    tvl::log::trace(GENERAL, "addrefproc(%i,%i,%i) tvlid:%i", host_slot, type, pid, uid);
    const bool session_manager = zqsm_get_mode(1) != 0;
    int st;
    if (uid != 0) {
        st = session_manager ? zqsm_add_process(Cmhsrv[host_slot], host_of(host_slot), pid,
                                                program_of(type))
                             : usrapr(1, pid, text);
    } else {
        st = session_manager ? usraop(pid, host_of(host_slot), program_of(type))
                             : usraop(pid, text, "");
    }
    if (st < 0) raz_err();
    return st;
}

int setsmd(int mode) {
    Secmod = static_cast<int16_t>(mode);
    return 0;
}

int getsmd() { return Secmod; }

void setConnectClientFunction(connect_client_fn function) { g_ConnectClient = function; }

int gtcskarg(char* const* args, int count, char* out1, char* out2) {
    if (count < 4) return err_tvl(69, "tovrel");
    const int in = atoi(args[0]);
    const int out = atoi(args[1]);
    close(atoi(args[2]));
    snprintf(Tvlcli, sizeof Tvlcli, "TVLCLIENT=%s", args[3]);
    putenv(Tvlcli);
    gtinfo(args[3], out1, out2);
    if (dup2(in, 0) < 0) tvl::log::trace(GENERAL, "stdin redirect failed.");
    if (dup2(out, 1) < 0) tvl::log::trace(GENERAL, "stdout redirect failed.");
    if (in > 2) close(in);
    if (out > 2 && out != in) close(out);
    return 4;
}

int setcomfil(int) { return 0; }

int setcomfsr() { return 0; }
