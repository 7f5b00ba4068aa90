#include "server/mainsf.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/automaton.h"
#include "comm/channel.h"
#include "comm/connect.h"
#include "comm/kerberos.h"
#include "comm/socket.h"
#include "comm/velquist.h"
#include "comm/velquist_session.h"
#include "foundation/catalogue.h"
#include "foundation/cbu.h"
#include "foundation/designation.h"
#include "foundation/environment.h"
#include "foundation/errors.h"
#include "foundation/fileops.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "foundation/tvf.h"
#include "server/security.h"
#include "values/dcb.h"

char Tvlprt[256];

namespace {

using tvl::log::GENERAL;
using tvl::log::SERVER;

constexpr int PORT_RANGES = 64;
constexpr unsigned char PORT_NOTICE = 0x02;
constexpr int WEB_SERVICE = SERVICE_FRONTEND;
constexpr int WEB_HOST_SLOT = 1;
constexpr int WEB_PROTOCOL = 6;
constexpr int SERVER_TVF_HANDLES = 5;
constexpr int SERVER_CBU_COUNT = 512;

// Channel 1's transport and descriptors.
struct transport {
    int mode = COM_PIPE;
    int write = 1;
    int read = 0;
};

[[noreturn]] void fail_with_error_text(int status) {
    char text[256];
    gt_erm(text);
    fprintf(stderr, "%s\n", text);
    exit(status);
}

// True for a descriptor number: decimal digits only, at most nine.
bool is_descriptor_number(const char* text) {
    const size_t n = std::strlen(text);
    return n > 0 && n <= 9 && std::strspn(text, "0123456789") == n;
}

// Every positional argument the mode reads as a descriptor is one: the first three with three or
// more, the notify descriptor with one or two (a second one is not used).
bool descriptors_given(const server_options& options, char** positional) {
    const int descriptors = options.count >= 3 ? 3 : options.count >= 1 ? 1 : 0;
    for (int i = 0; i < descriptors; ++i)
        if (!is_descriptor_number(positional[i])) return false;
    return true;
}

[[noreturn]] void usage(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* program = slash != nullptr ? slash + 1 : path;
    fprintf(stderr,
            "usage: %s [-k] [-q]                      serve standard input and output\n"
            "       %s [-k] [-q] notify-fd            listen on a port of TVLNSV, tell it on "
            "notify-fd\n"
            "       %s [-k] [-q] in-fd out-fd close-fd [client-information]\n",
            program, program, program);
    exit(2);
}

// Step 1: the command line as one traced line of at most 255 characters.
void trace_command_line(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) line += ' ';
        line += argv[i];
    }
    if (line.size() > 255) line.resize(255);
    tvl::log::trace(GENERAL, "%s", line.c_str());
}

// Descriptor mode: the first descriptor becomes 0, the second 1, the third is closed. A
// descriptor that already is 0 or 1 is neither moved away nor closed.
void take_descriptors(int in, int out, int closed) {
    // Closing one of the channel's own descriptors would lose the client.
    if (closed != in && closed != out) close(closed);
    // The first dup2 replaces 0: keep an output living on 0 elsewhere first.
    if (out == 0 && in != 0) {
        out = dup(out);
        if (out < 0) exit(set_vstat1(errno));
    }
    if (in != 0 && dup2(in, 0) < 0) {
        fprintf(stderr, "mainsf: descriptor %d cannot become 0\n", in);
        exit(set_vstat1(errno));
    }
    if (out != 1 && dup2(out, 1) < 0) {
        fprintf(stderr, "mainsf: descriptor %d cannot become 1\n", out);
        exit(set_vstat1(errno));
    }
    if (in > 1) close(in);
    if (out > 1 && out != in) close(out);
}

// Socket mode: listens on the first port of TVLNSV's ranges that binds, tells its port on the
// notify descriptor, accepts the client and answers its service request with this process's id.
// Returns the connected socket.
int take_socket(int notify) {
    int32_t* ranges[PORT_RANGES] = {};
    const std::string setting = environment::get_variable("TVLNSV");
    int count = setting.empty() ? 0 : prtitr(setting.c_str(), ranges, PORT_RANGES);
    int32_t any_port[2] = {0, 0};
    int32_t* fallback[1] = {any_port};
    int32_t** list = ranges;
    if (count <= 0) {
        list = fallback;
        count = 1;
    }

    int listening = 0;  // the socket, or the status of the last attempt
    bool tried = false;
    sockaddr_in bound{};
    for (int r = 0; r < count && !(tried && listening >= 0); ++r) {
        const int32_t high = std::min<int32_t>(list[r][1], 65535);
        for (int32_t port = std::max<int32_t>(list[r][0], 0); port <= high; ++port) {
            // The error kept is the last attempt's.
            raz_err();
            int length = sizeof bound;
            listening = ecoutsock(port, reinterpret_cast<sockaddr*>(&bound), &length);
            tried = true;
            if (listening >= 0) break;
        }
    }
    if (list == ranges) freeprt(ranges, PORT_RANGES);
    if (!tried) listening = err_tvl(26, "mainsf: no port to listen on in TVLNSV %s", setting.c_str());
    if (listening < 0) fail_with_error_text(listening);

    const int port = ntohs(bound.sin_port);
    const unsigned char notice[3] = {PORT_NOTICE, static_cast<unsigned char>(port >> 8),
                                     static_cast<unsigned char>(port & 0xFF)};
    if (write(notify, notice, sizeof notice) != static_cast<ssize_t>(sizeof notice))
        tvl::log::trace(GENERAL, "mainsf port notice on %d not written", notify);
    close(notify);

    // Only a peer on this host may take the file server: the port listens on every address and
    // the server runs under the starter's account.
    int sock;
    for (;;) {
        sockaddr_in peer{};
        int length = sizeof peer;
        sock = attsock(listening, reinterpret_cast<sockaddr*>(&peer), &length);
        if (sock < 0) fail_with_error_text(sock);
        if (isLocalSocket(sock) == 1) break;
        char host[64];
        gthnom(reinterpret_cast<sockaddr*>(&peer), host, sizeof host, 0);
        tvl::log::trace(GENERAL, "mainsf refused a connection from %s: not this host", host);
        closeSocket(sock);
    }
    closeSocket(listening);

    int service = 0;
    int security = 0;
    int st = r_serv(sock, &service, &security, nullptr);
    if (st < 0) {
        tvl::log::trace(GENERAL, "mainsf after r_serv error st=%i", st);
        exit(-st);
    }
    char users[256];
    st = r_busers(sock, users);
    if (st < 0) {
        tvl::log::trace(GENERAL, "mainsf after r_busers error st=%i", st);
        exit(st);
    }
    w_proc(sock, static_cast<int>(getpid()), 0);
    return sock;
}

// Web front-end handshake on the front-end channel: 0 (or the session reply's failed status)
// when a session was created, 1 when the prolog or session was refused, 2 after a deletion.
int web_handshake() {
    VelquistProlog prolog;
    int st = prolog.Read();
    if (st < 0) {
        wr_prolog_err(st, Errmes);
        return 1;
    }
    char challenge[VLQ_CHALLENGE_SIZE] = {};
    st = gen_challenge(challenge, sizeof challenge);
    if (st >= 0) st = wr_prolog_ok(MAINSF_WEB_APPLICATION, challenge, nullptr);
    if (st < 0) {
        wr_prolog_err(st, Errmes);
        return 1;
    }

    VelquistSession session;
    st = session.Read();
    if (st < 0) {
        qor_wr_std_err(-st);
        return 1;
    }
    if (session.sessionType == -2) {
        wr_session_err(400, "Inconsistant data");
        return 1;
    }
    if (session.connectionId != MAINSF_WEB_APPLICATION) {
        wr_session_err(400, "Invalid Application Identifier");
        return 1;
    }
    if (session.sessionType == -1) {
        wr_del_session_ok();
        return 2;
    }
    // The check runs even without material, so that the reply carries its reason.
    st = session.Authenticate(challenge);
    if (st < 0) {
        const bool missing = session.authMethod.empty() || session.authPubkey.empty() ||
                             session.authUser.empty() || session.authSignature.empty();
        wr_session_err(missing ? 401 : verify_reply_status(), Errmes);
        return 1;
    }
    return wr_session_ok(MAINSF_WEB_APPLICATION);
}

}  // namespace

namespace {

// Makes the current directory "/", which no peer can write; the installation root is made
// absolute first, as it may be given relative to the directory the server started in.
void leave_for_the_root_directory() {
    const char* root = getenv("TVLDIR");
    if (root != nullptr && root[0] != '/') {
        char absolute[PATH_MAX];
        if (realpath(root, absolute) != nullptr) setenv("TVLDIR", absolute, 1);
    }
    if (chdir("/") != 0) {
        fprintf(stderr, "cannot change to the directory /: %s\n", strerror(errno));
        exit(1);
    }
}

}  // namespace

server_options parse_server_options(int argc, char** argv) {
    server_options o;
    int i = 1;
    if (i < argc && std::strcmp(argv[i], "-k") == 0) {
        o.kerberos = true;
        ++i;
    }
    if (i < argc && std::strcmp(argv[i], "-q") == 0) {
        o.web = true;
        ++i;
    }
    o.first = i;
    o.count = argc > i ? argc - i : 0;
    return o;
}

void mainsf(int argc, char** argv, int memory_limit, server_hook_fn start,
            server_cleanup_fn cleanup, server_dispatch_fn dispatcher, int* reply_channel,
            server_hook_fn second_start) {
    // 1. Trace log and command line.
    config_log_by_environment(argc > 0 ? argv[0] : "");
    trace_command_line(argc, argv);

    // 2. Options.
    const server_options options = parse_server_options(argc, argv);
    // "--help" would otherwise be taken for descriptor 0 and a port opened for a client.
    if (!descriptors_given(options, argv + options.first)) usage(argc > 0 ? argv[0] : "server");
    require_installation_root(argc > 0 ? argv[0] : "server");
    char credential_cache[256] = {};
    if (options.kerberos)
        tvlcop(credential_cache, environment::get_variable("KRB_CC_NAME").c_str(),
               sizeof credential_cache);
    char** positional = argv + options.first;

    // 3. Channel to the client.
    transport channel;
    if (options.count >= 3) {
        take_descriptors(atoi(positional[0]), atoi(positional[1]), atoi(positional[2]));
        if (options.count >= 4) {
            // Bounded, so that the parts gtinfo copies fit their 256-byte areas.
            char info[256];
            tvlcop(info, positional[3], sizeof info);
            gtinfo(info, Tvlcli, Tvlprt);
            setasr(Tvlprt);
        }
    } else if (options.count >= 1) {
        const int sock = take_socket(atoi(positional[0]));
        channel = {COM_SOCKET, sock, sock};
    }

    // 4. Memory.
    int st = ini_malloc(static_cast<uint32_t>(memory_limit));
    if (st < 0) {
        fprintf(stderr, "Erreur Ini_malloc %d\n", st);
        exit(st);
    }

    // 5. Kerberos.
    if (options.kerberos) {
        st = krbini();
        if (st >= 0) st = krbget(0, nullptr);
        if (st >= 0) st = krbdft(credential_cache);
        if (st < 0) {
            fprintf(stderr, "Erreur ini kerberos %d\n", st);
            exit(st);
        }
        setsmd(2);
    }

    // 6. Runtime.
    std::memset(Vvolume, 0, sizeof Vvolume);
    std::memset(Vlvol, 0, sizeof Vlvol);
    load_system_security();
    secured_selad(nullptr);
    ini_nul();
    ini_tvf(SERVER_TVF_HANDLES);
    creat_vproto();
    cstdcb();
    ini_mess("ENG");
    inicom("");

    // 7. Memory group and request automaton.
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::NO_CATEGORY, "mainsf");
    if (group == 0) exit(-Vstat1);
    st = afd_in();
    if (st < 0) exit(st);

    // 8. Channel 1, or the front-end channel and its handshake. Errors of the start-up are not
    // the client's: its error replies and operation 6 carry the first error of the conversation.
    raz_err();
    int id = 1;
    if (options.web) {
        st = comSlot(WEB_SERVICE, WEB_HOST_SLOT, &Scomid);
        if (st < 0) exit(st);
        if (st == 0) {
            s_abv key;
            st = i_tcom(Scomid, comabv(WEB_SERVICE, WEB_HOST_SLOT, &key), group, COM_PIPE,
                        channel.write, channel.read, channel.write, channel.read, WEB_PROTOCOL,
                        nullptr);
            if (st < 0) exit(st);
        }
        const int result = web_handshake();
        if (result == 1 || result == 2) exit(-result);
        // Requests follow on the front-end link itself.
        id = Scomid;
    } else {
        st = i_tcom(id, nullptr, group, channel.mode, channel.write, channel.read, channel.write,
                    channel.read, 0, nullptr);
        if (st < 0) exit(st);
    }

    // 9. Hooks and signals.
    cbu_ini(SERVER_CBU_COUNT);
    *reply_channel = id;
    Fsrcsf = cleanup;
    if (second_start != nullptr) second_start();
    if (start != nullptr) start();
    // Inherited as ignored from the listener; pclose needs the children's exit statuses.
    signal(SIGCHLD, SIG_DFL);
    sigtvl(Srvsig_action.data(), Srvsig_argument.data(), SERVER_SIGNALS, a_signal, nullptr);

    // A peer can write in the sandbox's folders: serving from one of them would let its files
    // stand in for the programs and paths a command names relative to the current directory.
    leave_for_the_root_directory();

    // 10. Request loop.
    static unsigned char body[MAINSF_BODY_SIZE];
    for (;;) {
        tvl::log::trace(SERVER, "waiting for an event");
        int code = 0;
        int length = 0;
        st = rd_req(id, &code, &length, body, sizeof body);
        if (st < 0) {
            // Reached when the hang-up is not handled (ignored at start) or the frame is
            // unreadable.
            const char* program = program_invocation_short_name;
            if (lost_channel()[0] != '\0')
                fprintf(stderr, "%s: the channel to the client ended: %s\n", program,
                        lost_channel());
            else
                fprintf(stderr, "%s: a request could not be read (status %d): %s\n", program, st,
                        Errmes);
            wc_ack(id, st);
            exit(st);
        }
        const int r = dispatcher(code, body, length);
        if (r < 0) exit(-r);
    }
}

int qor_wr_std_err(int code) {
    static const char head[] =
        "{\"status\":500,\"message\":\"Internal Server Error\",\"content-type\":"
        "\"application/json;vnd.orlimo.velquist.representation=zq.erp.NoApplication.$diagnoses\"}";
    char text[256];
    gt_erm(text);
    // Every character of the text may take six bytes escaped.
    char escaped[6 * sizeof text];
    escapeJson(escaped, sizeof escaped, text, sizeof text);
    std::string body = "{\"$diagnoses\":[{\"severity\":\"error\", \"message\":\"";
    body += escaped;
    if (code != Errtvl) {
        char catalogue[256];
        escapeJson(catalogue, sizeof catalogue, message(0, 13, code), 255);
        body += " (";
        body += catalogue;
        body += ")";
    }
    body += "\"}]}";
    const char* pieces[] = {body.c_str(), nullptr};
    const int lengths[] = {static_cast<int>(body.size()), 0};
    return wr_frame_rsp(head, static_cast<int>(sizeof head - 1), pieces, lengths, u'A');
}
