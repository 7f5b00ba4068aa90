// The listener daemon: owns the service port of the host and, for every connection it accepts,
// forks and executes the authenticating launcher "tvllaunch" with the accepted socket. It never
// reads or writes a byte on the connections itself. With "-o" it starts one file server that
// listens on a port of its own, and ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "codegen/class_generator.h"
#include "comm/socket.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "foundation/version.h"
#include "interchange/register.h"
#include "server/listen.h"
#include "interp/progctx.h"
#include "server/sigtvl.h"
#include "tables/zqsm.h"

namespace {

using tvl::log::GENERAL;

int Sid = -1;  // the listening socket
constexpr int EXEC_REPORT_MS = 10000;  // longest wait for the file server's exec

// SIGHUP and SIGTERM: they end the listener only while it waits for a connection, so that the
// exit never interrupts the trace writer or the allocator half-way. SIGCHLD is taken at the same
// place only, so that the count of starting launchers changes only there.
sigset_t Ending;

// Launchers still in their handshake. A launcher reads the client's request, checks it and forks
// the service program; then it ends (and it ends too when it refuses the client or its deadline
// passes). So a child of the listener that is still alive is a launcher in its handshake: the
// listener counts the children it starts and reaps them when SIGCHLD comes, instead of leaving
// them to the system. So that idle connections cannot pile launchers up without end, nor one
// client take every start-up slot, a new connection is closed at once when its source address
// already has TVLLISTEN_PER_SOURCE_STARTUPS launchers, and, by TVLLISTEN_MAX_STARTUPS
// ("start:rate:full"), with a chance of rate percent from start launchers on, growing to
// certainty at full.
constexpr int STARTUPS_MAX = 65536;
volatile sig_atomic_t Starting = 0;
// Launchers reaped by the handler and not yet taken off their source's count: at most the
// launchers alive, so never more than STARTUPS_MAX.
pid_t Reaped[STARTUPS_MAX];
volatile sig_atomic_t Reaped_count = 0;

void reap_launchers(int) {
    const int saved = errno;
    for (pid_t pid; (pid = waitpid(-1, nullptr, WNOHANG)) > 0;) {
        Starting = Starting - 1;
        if (Reaped_count < STARTUPS_MAX) {
            Reaped[Reaped_count] = pid;
            Reaped_count = Reaped_count + 1;
        }
    }
    errno = saved;
}

struct startup_limits {
    int start = 10;  // launchers from which connections are dropped at random
    int rate = 30;   // the chance of a drop at start, in percent
    int full = 64;   // launchers from which every connection is dropped
    int per_source = 10;
};

// A whole number from 1 to STARTUPS_MAX, or 0.
int startup_number(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const int n = std::stoi(text);
    return n <= STARTUPS_MAX ? n : 0;
}

// The limits of the environment; a variable that does not read as a limit keeps the default. A
// single number N for TVLLISTEN_MAX_STARTUPS drops every connection from N launchers on.
startup_limits read_startup_limits() {
    startup_limits limits;
    if (const char* text = getenv("TVLLISTEN_MAX_STARTUPS")) {
        const std::string value = text;
        const size_t first = value.find(':');
        const size_t second = first == std::string::npos ? first : value.find(':', first + 1);
        if (first == std::string::npos) {
            if (const int n = startup_number(value)) limits = {n, 100, n, limits.per_source};
        } else if (second != std::string::npos) {
            const int start = startup_number(value.substr(0, first));
            const int rate = startup_number(value.substr(first + 1, second - first - 1));
            const int full = startup_number(value.substr(second + 1));
            if (start > 0 && rate > 0 && rate <= 100 && full >= start)
                limits = {start, rate, full, limits.per_source};
        }
    }
    if (const char* text = getenv("TVLLISTEN_PER_SOURCE_STARTUPS"))
        if (const int n = startup_number(text)) limits.per_source = n;
    return limits;
}

// Launchers in their handshake by source address (IPv4, network order), and the source of each.
std::map<uint32_t, int> Per_source;
std::map<pid_t, uint32_t> Source_of;

// Takes the launchers the handler reaped off their sources' counts (SIGCHLD blocked).
void settle_reaped() {
    for (int i = 0; i < Reaped_count; ++i) {
        const auto found = Source_of.find(Reaped[i]);
        if (found == Source_of.end()) continue;
        if (--Per_source[found->second] <= 0) Per_source.erase(found->second);
        Source_of.erase(found);
    }
    Reaped_count = 0;
}

// Why a connection from the source is closed at once, or null when it gets a launcher.
const char* startup_refusal(const startup_limits& limits, uint32_t source, std::mt19937& random) {
    const int starting = static_cast<int>(Starting);
    if (starting >= limits.full) return "the limit";
    const auto found = Per_source.find(source);
    if (found != Per_source.end() && found->second >= limits.per_source) return "its address's share";
    if (starting < limits.start) return nullptr;
    const int chance = limits.rate + (100 - limits.rate) * (starting - limits.start) /
                                         std::max(limits.full - limits.start, 1);
    return static_cast<int>(random() % 100) < chance ? "an early drop" : nullptr;
}

// Shuts the listening socket down, closes the standard descriptors and exits with the status.
[[noreturn]] void end_listener(int status) {
    if (Sid >= 0) shutdown(Sid, SHUT_RDWR);
    close(0);
    close(1);
    close(2);
    exit(status);
}

// Ends the listener with the signal number as its status.
void sigsrv(int signal_number) {
    if (signal_number != 0) signal(signal_number, sigsrv);
    end_listener(signal_number);
}

void sigsrv_registered(int, int signal_number) { sigsrv(signal_number); }

// Ends the listener with status 1 after a failure it has reported on standard error.
[[noreturn]] void fail() {
    fflush(stderr);
    end_listener(1);
}

// Reports a failed system call on standard error and ends with status 1.
[[noreturn]] void syserr(const char* name) {
    fprintf(stderr, "%s[%d] : %s\n", name, Tvlerrno, strerror(Tvlerrno));
    fail();
}

// Reports a program that could not be started, with the system error of the fork or exec.
void cannot_start(const char* program, int error) {
    fprintf(stderr, "tvllisten: cannot start %s: %s\n", program, strerror(error));
    fflush(stderr);
}

// The port of the service text, or the end of the listener with the cause: a number must be a
// port (the socket layer would keep its low 16 bits), a name must be a TCP service of this host.
int service_port_or_end(const char* service) {
    const std::string text = service;
    if (text.empty()) {
        fprintf(stderr, "tvllisten: no service name or port given\n");
        fail();
    }
    if (text.find_first_not_of("0123456789") == std::string::npos) {
        long port = 0;
        for (char c : text) port = std::min(port * 10 + (c - '0'), 65536L);
        if (port < 1 || port > 65535) {
            fprintf(stderr, "tvllisten: port %s is out of range 1-65535\n", service);
            fail();
        }
    }
    // "0..." texts read as port 0, which would listen on any free port.
    const int port = getasr();
    if (port <= 0) {
        fprintf(stderr, "tvllisten: unknown service: %s\n", service);
        fail();
    }
    return port;
}

// Sets an option on the accepted socket, retrying interrupted calls; other failures are ignored.
void set_option(int sock, int level, int name, const void* value, socklen_t size) {
    while (setsockopt(sock, level, name, value, size) != 0 && errno == EINTR) {
    }
}

// Forks, retrying interrupted calls. Output buffers are flushed first so that the child does not
// write the parent's pending trace records a second time.
pid_t fork_retrying() {
    fflush(nullptr);
    pid_t pid;
    do {
        pid = fork();
    } while (pid < 0 && errno == EINTR);
    return pid;
}

// Starts the file server with the "-o" text as its only argument, then ends: status 0 once it
// runs, 1 when it could not be started. A failed exec is reported through a close-on-exec pipe,
// so that the caller of "tvllisten -o" learns it from the status.
[[noreturn]] void start_file_server(const std::string& text) {
    tvl::log::trace(GENERAL, "%s", "Lancement du processus tvlfilesrv...");
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        const int e = errno;
        tvl::log::trace(GENERAL, "erreur %d", e);
        cannot_start("tvlfilesrv", e);
        exit(1);
    }
    const pid_t pid = fork_retrying();
    if (pid == 0) {
        close(report[0]);
        execlp("tvlfilesrv", "tvlfilesrv", text.c_str(), static_cast<char*>(nullptr));
        const int e = errno;
        tvl::log::trace(GENERAL, "erreur %d", e);
        cannot_start("tvlfilesrv", e);
        (void)!write(report[1], &e, sizeof e);
        exit(1);  // flushes the trace record above
    }
    const int fork_error = errno;
    close(report[1]);
    if (pid < 0) {
        tvl::log::trace(GENERAL, "erreur %d", fork_error);
        cannot_start("tvlfilesrv", fork_error);
        exit(1);
    }
    // The pipe ends at the exec (nothing read) or carries the exec's error.
    int exec_error = 0;
    pollfd ready{report[0], POLLIN, 0};
    const bool answered = poll(&ready, 1, EXEC_REPORT_MS) > 0;
    const bool failed = answered && read(report[0], &exec_error, sizeof exec_error) ==
                                        static_cast<ssize_t>(sizeof exec_error);
    close(report[0]);
    tvl::log::trace(GENERAL, "ok (%d)", static_cast<int>(pid));
    exit(failed ? 1 : 0);
}

// Hands one accepted connection to a new launcher; its process id, or -1 when none started.
pid_t start_launcher(int sock, const sockaddr_in& peer, bool by_address, int service_port,
                    const char* dash, const sigset_t& unblocked) {
    tvl::log::trace(GENERAL, "Reception ok\nStart DNS resolution at %s", time_stamp().c_str());
    char host[256] = "";
    const int port = ntohs(static_cast<uint16_t>(
        gthnom(reinterpret_cast<const sockaddr*>(&peer), host, sizeof host, by_address ? 0 : 1)));
    tvl::log::trace(GENERAL, "Resolution result : %s at %s", host, time_stamp().c_str());
    const std::string info = client_information(host, port, service_port);

    const int one = 1;
    set_option(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const linger lingering{1, 10};
    set_option(sock, SOL_SOCKET, SO_LINGER, &lingering, sizeof lingering);

    char args[8][LISTEN_ARG_MAX + 1];
    tvlcop(args[0], "tvllaunch", sizeof args[0]);
    tvlcop(args[1], "b", sizeof args[1]);
    snprintf(args[2], sizeof args[2], "%d", sock);
    snprintf(args[3], sizeof args[3], "%d", sock);
    snprintf(args[4], sizeof args[4], "%d", Sid);
    tvlcop(args[5], info.c_str(), sizeof args[5]);
    tvlcop(args[6], dash, sizeof args[6]);
    tvlcop(args[7], "-", sizeof args[7]);
    for (int i = 1; i <= 6; ++i) tvl::log::trace(GENERAL, "arg[%d]=%s", i - 1, args[i]);
    tvl::log::trace(GENERAL, "%s", "Prepare tvllaunch");

    const pid_t pid = fork_retrying();
    if (pid == 0) {
        // The launcher must not end the listener's socket on a signal meant for it; its children
        // are reaped by the system, as nobody waits for them.
        signal(SIGHUP, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGCHLD, SIG_IGN);
        sigprocmask(SIG_SETMASK, &unblocked, nullptr);
        char* argv[] = {args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7],
                        nullptr};
        execvp("tvllaunch", argv);
        const int e = errno;
        tvl::log::trace(GENERAL, "erreur %d", e);
        cannot_start("tvllaunch", e);
        exit(1);  // flushes the trace record above
    }
    if (pid < 0) {
        const int e = errno;
        tvl::log::trace(GENERAL, "erreur %d", e);
        cannot_start("tvllaunch", e);
        return -1;
    }
    Starting = Starting + 1;
    tvl::log::trace(GENERAL, "ok (%d)", static_cast<int>(pid));
    return pid;
}

// Options, set-up and the accept loop. Returns 1 on a usage error; otherwise does not return.
int listen_main(int argc, char** argv, const char* dash) {
    bool show_version = false;
    fsrv_option fsrv;
    char label[255] = "";  // "-l": kept, no effect here
    int c;
    while ((c = getopt(argc, argv, "?dl:o:r:s:e:Vv")) != -1) {
        switch (c) {
            case 'd': {
                fflush(nullptr);
                const pid_t pid = fork();
                if (pid < 0) {
                    Tvlerrno = errno;
                    syserr("fork");
                }
                if (pid > 0) exit(0);
                setsid();
                break;
            }
            case 's':
                setasr(optarg);
                break;
            case 'o':
                fsrv = parse_fsrv_option(optarg);
                if (fsrv.descriptor >= 0) close(fsrv.descriptor);
                setasr("");
                break;
            case 'l':
                tvlcop(label, optarg, sizeof label);
                break;
            case 'V':
                show_version = true;
                break;
            case 'v':
                break;
            default:  // -r, -e, -? and unknown options
                return 1;
        }
    }
    if (optind < argc) return 1;
    char version_text[256];
    version(version_text, sizeof version_text, 0);
    if (show_version) {
        printf("%s\n", version_text);
        exit(0);
    }

    signal_table actions{};
    actions[SIGINT] = SIGACT_IGNORE;
    actions[SIGCHLD] = SIGACT_IGNORE;  // nobody waits for the children: the system reaps them
    const signal_table arguments{};
    sigtvl(actions.data(), arguments.data(), SERVER_SIGNALS, sigsrv_registered, nullptr);

    config_log_by_environment(argv[0]);
    const char* rsn = getenv("TVLRSN");
    const bool by_address = rsn != nullptr && rsn[0] != '\0';
    const int service_port = fsrv.text.empty() ? service_port_or_end(Tvlsrv) : 0;
    tvl::log::trace(GENERAL, "started %s %s", argv[0], version_text);
    tvl::log::trace(GENERAL, "-o %s", fsrv.text.c_str());

    if (!fsrv.text.empty()) start_file_server(fsrv.text);
    // A stray SIGUSR1 (the signal a debugger attach sends) must not end the listener; the
    // launchers inherit the setting, and give the services they start the default back.
    signal(SIGUSR1, SIG_IGN);

    Sid = ecoutsock(service_port, nullptr, nullptr);
    if (Sid < 0) syserr("ecoutsok");

    const startup_limits limits = read_startup_limits();
    std::mt19937 random(std::random_device{}());
    sigset_t unblocked;
    sigprocmask(SIG_SETMASK, nullptr, &unblocked);
    sigemptyset(&Ending);
    sigaddset(&Ending, SIGHUP);
    sigaddset(&Ending, SIGTERM);
    sigaddset(&Ending, SIGCHLD);
    sigprocmask(SIG_BLOCK, &Ending, nullptr);
    signal(SIGHUP, sigsrv);
    signal(SIGTERM, sigsrv);
    struct sigaction reaping {};
    reaping.sa_handler = reap_launchers;
    sigemptyset(&reaping.sa_mask);
    reaping.sa_flags = SA_NOCLDSTOP | SA_RESTART;
    sigaction(SIGCHLD, &reaping, nullptr);

    for (;;) {
        tvl::log::trace(GENERAL, "%s", "Connection on...");
        sockaddr_in peer{};
        int length = sizeof peer;
        sigprocmask(SIG_UNBLOCK, &Ending, nullptr);
        const int sock = attsock(Sid, reinterpret_cast<sockaddr*>(&peer), &length);
        sigprocmask(SIG_BLOCK, &Ending, nullptr);
        if (sock < 0) syserr("accept");
        settle_reaped();
        const uint32_t source = peer.sin_addr.s_addr;
        if (const char* why = startup_refusal(limits, source, random)) {
            char address[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
            tvl::log::trace(GENERAL, "Connection from %s closed: %d launchers in their handshake (%s)",
                            address, static_cast<int>(Starting), why);
        } else if (const pid_t pid = start_launcher(sock, peer, by_address, service_port, dash, unblocked);
                   pid > 0) {
            ++Per_source[source];
            Source_of[pid] = source;
        }
        while (close(sock) != 0 && errno == EINTR) {
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_engine_layers();
    const int st = listen_main(argc, argv, "-");
    if (st != 0) printf("Usage :\n%s [[-s] {nom service | numero service }]\n", argv[0]);
    return st;
}
