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
#include <string>

#include "codegen/class_generator.h"
#include "comm/socket.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "interchange/register.h"
#include "server/listen.h"
#include "eval/register.h"
#include "interp/progctx.h"
#include "server/register.h"
#include "server/sigtvl.h"
#include "tables/zqsm.h"
#include "ui/register.h"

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
// them to the system. Above TVLLISTEN_MAX_STARTUPS of them a new connection is closed at once,
// so that idle connections cannot pile launchers up without end.
constexpr int STARTUPS_DEFAULT = 64;
constexpr int STARTUPS_MAX = 65536;
volatile sig_atomic_t Starting = 0;

void reap_launchers(int) {
    const int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) Starting = Starting - 1;
    errno = saved;
}

// The limit: a whole number from 1 to STARTUPS_MAX, else the default.
int max_startups() {
    const char* text = getenv("TVLLISTEN_MAX_STARTUPS");
    if (text == nullptr || text[0] == '\0' || std::strlen(text) > 5 ||
        std::strspn(text, "0123456789") != std::strlen(text))
        return STARTUPS_DEFAULT;
    const int n = atoi(text);
    return n >= 1 && n <= STARTUPS_MAX ? n : STARTUPS_DEFAULT;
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

// Hands one accepted connection to a new launcher.
void start_launcher(int sock, const sockaddr_in& peer, bool by_address, int service_port,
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
    } else {
        Starting = Starting + 1;
        tvl::log::trace(GENERAL, "ok (%d)", static_cast<int>(pid));
    }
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

    Sid = ecoutsock(service_port, nullptr, nullptr);
    if (Sid < 0) syserr("ecoutsok");

    const int startups = max_startups();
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
        if (Starting >= startups) {
            char address[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
            tvl::log::trace(GENERAL, "Connection from %s closed: %d launchers in their handshake (limit %d)",
                            address, static_cast<int>(Starting), startups);
        } else {
            start_launcher(sock, peer, by_address, service_port, dash, unblocked);
        }
        while (close(sock) != 0 && errno == EINTR) {
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_server_operations();
    register_evaluator_services();
    register_interpreter_services();
    register_session_manager();
    register_ui_services();
    register_interchange_services();
    grammar::register_class_compiler();
    const int st = listen_main(argc, argv, "-");
    if (st != 0) printf("Usage :\n%s [[-s] {nom service | numero service }]\n", argv[0]);
    return st;
}
