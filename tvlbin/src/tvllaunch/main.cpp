// tvllaunch: stands between a client and the server program of its service type, and ends by
// replacing a process with that program.
//   direct mode (no argument, or four pipe descriptors): an engine process on this host asks for
//     a server; the launcher answers with its own process id and becomes the server;
//   indirect mode (the listener's seven arguments): reads the service request from the socket,
//     checks the caller by its security mode, switches to the caller's account, forks, and the
//     child answers with its process id and becomes the server while the launcher ends.
#include <arpa/inet.h>
#include <grp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <crypt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codegen/class_generator.h"
#include "comm/channel.h"
#include "comm/connect.h"
#include "comm/kerberos.h"
#include "comm/socket.h"
#include "foundation/environment.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "interchange/register.h"
#include "interp/progctx.h"
#include "server/unscramble.h"
#include "server/userlist.h"
#include "tables/zqsm.h"

namespace {

using tvl::log::GENERAL;
using tvl::log::trace;

constexpr const char* PROGRAM = "tvllaunch";
constexpr int TEXT_SIZE = 256;         // account texts, labels and list strings, terminator included
constexpr size_t LABEL_MAX = 255;      // characters of the connection label
constexpr size_t EXEC_ENTRIES = 20;    // argument vector of the service, terminating null included
constexpr uint32_t KERBEROS_MEMORY_KIB = 5120;
constexpr int KERBEROS_CHANNEL = 1;
constexpr int SMD_NO_KERBEROS = 1;
constexpr int SMD_NO_CLASSIC = 2;

// Account values given to the service program; filled only by a successful superuser check.
char User[TEXT_SIZE];
char Home[TEXT_SIZE];
char Shell[TEXT_SIZE];
// System error number of the last failed user check or credential switch (trace only).
int ConnErr;

// The listener's hand-over: arguments 2 to 5, and what the request said.
struct launch {
    int sock = -1;           // request socket
    int reply = -1;          // reply socket (the same connection)
    const char* const* listener_args = nullptr;  // arguments 2 to 5, passed on to the service
    char host[TEXT_SIZE] = "";  // client host of the client information text
    int service = 0;
    int smd = 0;  // TVLSMD
};

void wipe(void* area, size_t size) { explicit_bzero(area, size); }

// Whether the n bytes at a and b are equal, in a time that does not depend on where they differ.
bool same_bytes(const char* a, const char* b, size_t n) {
    volatile unsigned char differ = 0;
    for (size_t i = 0; i < n; ++i) differ = differ | static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

const char* program_of(int service) {
    const auto it = Qor.find(service);
    return it != Qor.end() ? it->second.c_str() : "";
}

const char* option_of(int service) {
    const auto it = Pad.find(service);
    return it != Pad.end() ? it->second.c_str() : "";
}

bool is_superuser() { return geteuid() == 0; }

// ---- the handshake's deadline

// A connection that sends its request slowly, or not at all, must not keep a launcher (and its
// place among the listener's starting launchers) for ever: the whole handshake, from the service
// request to the fork or exec of the service, gets TVLLAUNCH_HANDSHAKE_TIMEOUT seconds. The same
// holds in direct mode, where a launcher started by hand on a terminal or a silent pipe would
// otherwise wait for its service byte for ever.
constexpr unsigned HANDSHAKE_SECONDS = 60;
constexpr unsigned HANDSHAKE_SECONDS_MAX = 24 * 60 * 60;
constexpr const char* HANDSHAKE_TEXT = "handshake timeout";

// What the alarm sends and says: built before the alarm is set, as its handler may only write and
// exit.
unsigned char Late_record[ERROR_RECORD_SIZE];
size_t Late_size = 0;
int Late_reply = -1;  // -1: no record (the reply goes to a terminal)
char Late_line[128];
size_t Late_line_size = 0;

void handshake_expired(int) {
    // SIGPIPE is blocked while the handler runs: a reply end nobody reads fails with EPIPE.
    if (Late_reply >= 0 &&
        send(Late_reply, Late_record, Late_size, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
        errno == ENOTSOCK) {
        const ssize_t written = write(Late_reply, Late_record, Late_size);
        (void)written;
    }
    const ssize_t said = write(2, Late_line, Late_line_size);
    (void)said;
    _exit(1);
}

// The deadline in seconds: a whole number from 1 to a day, else the default.
unsigned handshake_seconds() {
    return static_cast<unsigned>(environment::whole_number(
        "TVLLAUNCH_HANDSHAKE_TIMEOUT", HANDSHAKE_SECONDS, 1, HANDSHAKE_SECONDS_MAX));
}

// Starts the deadline: when it passes, the client gets the error record with ETIMEDOUT on the
// reply socket or pipe (not on a terminal), standard error says why, and the launcher ends with
// status 1.
void start_handshake_deadline(int reply) {
    const unsigned seconds = handshake_seconds();
    Late_size = error_record(Late_record, ETIMEDOUT, HANDSHAKE_TEXT);
    Late_reply = isatty(reply) ? -1 : reply;
    const int n = snprintf(Late_line, sizeof Late_line,
                           "%s: %s: no service started within %u s (TVLLAUNCH_HANDSHAKE_TIMEOUT)\n",
                           PROGRAM, HANDSHAKE_TEXT, seconds);
    Late_line_size = std::min(static_cast<size_t>(n), sizeof Late_line - 1);
    struct sigaction action {};
    action.sa_handler = handshake_expired;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGPIPE);
    sigaction(SIGALRM, &action, nullptr);
    trace(GENERAL, "handshake deadline %u s", seconds);
    alarm(seconds);
}

// The handshake is over: the service is about to start.
void end_handshake_deadline() {
    alarm(0);
    signal(SIGALRM, SIG_DFL);
}

[[noreturn]] void sortie(int number) {
    fprintf(stderr, "\n%s : Erreur No %d\n", PROGRAM, number);
    exit(1);
}

int getuvar(const char* name) {
    User[0] = '\0';
    tvlcop(User, name, sizeof User);
    if (const passwd* pw = getpwnam(name)) {
        if (pw->pw_dir != nullptr) tvlcop(Home, pw->pw_dir, sizeof Home);
        if (pw->pw_shell != nullptr) tvlcop(Shell, pw->pw_shell, sizeof Shell);
    }
    return 0;
}

// Replaces the process with the program of the service type; args ends with a null. Returns only
// when the exec fails (-1, errno set).
int execQor(int service, const char* const* args) {
    const std::string program = program_of(service);
    char name[255];
    snprintf(name, sizeof name, "%s_valgrind", program.c_str());
    for (char* c = name; *c != '\0'; ++c) *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));

    std::vector<const char*> argv;
    const char* file = program.c_str();
    if (environment::is_variable_enabled(name)) {
        file = "valgrind";
        argv = {"valgrind", "--error-limit=no", program.c_str()};
    } else {
        argv = {program.c_str()};
    }
    for (size_t i = 0; args != nullptr && args[i] != nullptr && argv.size() < EXEC_ENTRIES - 1; ++i) {
        trace(GENERAL, "args[%i]=%s", static_cast<int>(argv.size()), args[i]);
        argv.push_back(args[i]);
    }
    argv.push_back(nullptr);
    trace(GENERAL, "start %s", program.c_str());
    // The service takes SIGUSR1 its own way (an engine attaches its debugger on it).
    signal(SIGUSR1, SIG_DFL);
    execvp(file, const_cast<char* const*>(argv.data()));
    // Said on standard error as well: the client only sees a refused connection.
    const int e = errno;
    fprintf(stderr, "%s: cannot start %s: %s\n", PROGRAM, file, strerror(e));
    fflush(stderr);
    errno = e;
    return -1;
}

// ---- direct mode

// Makes request_read the standard input and reply_write the standard output.
void take_pipes(int request_read, int reply_write) {
    // The first dup2 replaces 0: keep a reply end living on 0 elsewhere first.
    if (reply_write == 0 && request_read != 0) {
        reply_write = dup(reply_write);
        if (reply_write < 0) sortie(errno);
    }
    if (request_read != 0 && dup2(request_read, 0) < 0) sortie(errno);
    if (reply_write != 1 && dup2(reply_write, 1) < 0) sortie(errno);
    if (request_read > 1) close(request_read);
    if (reply_write > 1 && reply_write != request_read) close(reply_write);
}

[[noreturn]] void direct(int argc, char** argv) {
    trace(GENERAL, "tvllaunch direct call");
    if (argc == 5) {
        const int request_read = atoi(argv[1]);
        const int request_write = atoi(argv[2]);
        const int reply_read = atoi(argv[3]);
        const int reply_write = atoi(argv[4]);
        if (close(request_write) != 0) sortie(errno);
        close(reply_read);
        take_pipes(request_read, reply_write);
    }
    start_handshake_deadline(1);

    unsigned char byte = 0;
    ssize_t r;
    do {
        r = read(0, &byte, 1);
    } while (r < 0 && errno == EINTR);
    if (r < 0) sortie(errno);
    if (r == 0) {
        fprintf(stderr, "%s: the request input ended before a service was asked for\n", PROGRAM);
        exit(1);
    }
    if (byte < 100) final_error("direct : Invalid authentication mode");
    // No printer service runs on this machine: refused with the record the listener's road sends.
    if (byte % 100 == SERVICE_PRINTER) {
        sndError(1, 2, program_of(SERVICE_PRINTER), 0);
        fprintf(stderr, "%s: service %d (%s) is not started here\n", PROGRAM, SERVICE_PRINTER,
                program_of(SERVICE_PRINTER));
        exit(1);
    }
    if (w_proc(1, static_cast<int>(getpid()), 1) < 0) final_error("direct : goDirect error");

    const char* const kerberos[] = {"-k", nullptr};
    const char* const none[] = {nullptr};
    end_handshake_deadline();
    execQor(byte % 100, byte / 100 == 2 ? kerberos : none);
    err_tvl(static_cast<int16_t>(-set_vstat1(errno)), "execQor");
    final_error("direct : goDirect error");
}

// ---- classic check (security mode 1)

// "host:account user", each of account and user added only while the label fits.
void connection_label(char* label, const char* host, const char* account, const char* user) {
    std::string text(host, strnlen(host, LABEL_MAX));
    if (text.size() + 1 + std::strlen(account) <= LABEL_MAX) text.append(":").append(account);
    if (text.size() + 1 + std::strlen(user) <= LABEL_MAX) text.append(" ").append(user);
    tvlcop(label, text.c_str(), TEXT_SIZE);
}

// The dotted address of the socket's peer ("-" when not IP).
std::string peer_address(int sock, sockaddr_storage* peer) {
    socklen_t n = sizeof *peer;
    char text[INET6_ADDRSTRLEN] = "-";
    if (getpeername(sock, reinterpret_cast<sockaddr*>(peer), &n) != 0) {
        peer->ss_family = AF_UNSPEC;
    } else if (peer->ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(peer)->sin_addr, text, sizeof text);
    } else if (peer->ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(peer)->sin6_addr, text, sizeof text);
    }
    return text;
}

// Host trust of the trusted-hosts files, decided on the real peer address of the request socket:
// the name given in the client information comes from a reverse lookup and can be forged.
int trusted_peer(int sock, const char* account, int superuser) {
    sockaddr_storage peer{};
    const std::string address = peer_address(sock, &peer);
    trace(GENERAL, "ruserok on peer address %s", address.c_str());
    if (peer.ss_family == AF_INET)
        return iruserok_af(&reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, superuser, account,
                           account, AF_INET);
    if (peer.ss_family == AF_INET6)
        return iruserok_af(&reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, superuser, account,
                           account, AF_INET6);
    return -1;
}

// Compares the password with the account's stored hash (shadow entry first). 1 on a match, 0 on
// a mismatch or an unknown account, -1 when crypt fails. The hashes are compared in constant
// time, and every copy of the password and of the hashes is wiped.
int password_matches(const char* account, const char* password) {
    errno = 0;
    const passwd* pw = getpwnam(account);
    if (pw == nullptr) {
        ConnErr = errno != 0 ? errno : ENOENT;
        return 0;
    }
    const spwd* sp = getspnam(account);
    std::string stored = sp != nullptr && sp->sp_pwdp != nullptr ? sp->sp_pwdp
                         : pw->pw_passwd != nullptr           ? pw->pw_passwd
                                                               : "";
    auto data = std::make_unique<crypt_data>();
    int result = 0;
    // An account without a stored hash never matches.
    if (!stored.empty()) {
        const char* hash = crypt_r(password, stored.c_str(), data.get());
        if (hash == nullptr || hash[0] == '*') {
            ConnErr = errno != 0 ? errno : EINVAL;
            result = -1;
        } else if (std::strlen(hash) == stored.size() &&
                   same_bytes(hash, stored.data(), stored.size())) {
            result = 1;
        } else {
            ConnErr = EPERM;
        }
    } else {
        ConnErr = EPERM;
    }
    wipe(data.get(), sizeof *data);
    wipe(stored.data(), stored.size());
    return result;
}

// Refusal of a classic check: error record, trace, the request socket closed, exit 1.
[[noreturn]] void refuse(const launch& l, int code, const char* text, const char* user) {
    sndError(l.reply, code, text, 1);
    trace(GENERAL, "%s : Connection failed : %d\n%s(%s)", user, ConnErr, strerror(ConnErr),
          Errmes);
    closeSocket(l.sock);
    final_error("rconnect");
}

// Switches the launcher to the account: group, supplementary groups, user id (none for uid 0).
void switch_account(const launch& l, const user_list& u, const char* label) {
    errno = 0;
    const passwd* pw = getpwnam(u.account);
    if (pw == nullptr) {
        ConnErr = errno != 0 ? errno : ENOENT;
        err_tvl(static_cast<int16_t>(-set_vstat1(ConnErr)),
                "rconnect(getpwnam) Getting User/Password structure in ERROR");
        refuse(l, EPERM, label, u.user);
    }
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    const std::string name = pw->pw_name;
    if (uid == 0) return;

    // Application files are shared by the accounts of one installation: the folders' permissions
    // govern access, so files are created without a mask.
    umask(0);
    const auto fail = [&](const char* message, const char* step_name) {
        ConnErr = errno;
        err_tvl(static_cast<int16_t>(-set_vstat1(ConnErr)), "%s", message);
        refuse(l, ConnErr, step_name, u.user);
    };
    if (setgid(gid) != 0) fail("rconnect(setgid) Setting tvllaunch process gid in ERROR", "setgid");
    if (initgroups(name.c_str(), gid) != 0)
        fail("rconnect(initgroups) Setting gid in ERROR", "initgroups");
    if (setuid(uid) != 0) fail("rconnect(setuid) Setting tvllaunch process uid in ERROR", "setuid");
}

// Running as the superuser: host trust or password, then the account switch.
void rconnect(const launch& l, user_list& u, const char* label) {
    trace(GENERAL, "rconnect completed in remote Mode");
    const char* backslash = std::strchr(u.user, '\\');
    trace(GENERAL, "rconnect luser=%s luser2=%s ruser=%s",
          backslash != nullptr ? backslash + 1 : u.user, u.account, u.account);

    const passwd* pw = getpwnam(u.account);
    const int superuser = pw != nullptr && pw->pw_uid == 0 ? 1 : 0;
    int status = trusted_peer(l.sock, u.account, superuser);
    bool accepted = status == 0;
    if (!accepted) {
        const int match = password_matches(u.account, u.password);
        if (match < 0) status = -1;
        accepted = match > 0;
    }
    wipe(u.password, sizeof u.password);
    if (!accepted) {
        if (ConnErr == 0) ConnErr = EPERM;
        err_tvl(static_cast<int16_t>(-set_vstat1(EPERM)),
                "Remote connection KO - ruserok status=%i ConnectionError=%i", status, ConnErr);
        refuse(l, EPERM, label, u.user);
    }

    getuvar(u.account);
    switch_account(l, u, label);
    trace(GENERAL, "connexion OK pour %s", u.user);
}

void Cauthentify(const launch& l) {
    trace(GENERAL, "Classic authentication mode");
    trace(GENERAL, "Cauthentify : User information reading");
    unsigned char list[TEXT_SIZE] = {};
    const int length = read_user_list(l.sock, list);
    if (length < 0) final_error("r_busers");
    trace(GENERAL, "User information reading ok");

    user_list u{};
    const bool no_user = length == 0 || list[0] == 0;
    const bool whole = split_user_list(list, length, &u);
    wipe(list, sizeof list);
    const auto give_up = [&u](const char* text) {
        wipe(&u, sizeof u);
        final_error(text);
    };
    if (l.smd == SMD_NO_CLASSIC) {
        sndError(l.sock, 27, "security mode unavailable", 1);
        give_up("unavailable security mode");
    }
    if (no_user) give_up("no bufUsers");
    // A string running past the end of the list: refused before any answer.
    if (!whole) {
        err_tvl(26, "user list: a string does not fit in %d bytes", length);
        give_up("r_busers");
    }

    if (std::strncmp(u.password, ZQ_CRYPT_MARK, ZQ_CRYPT_MARK_LENGTH) == 0) {
        char plain[TEXT_SIZE];
        ZQDecrypt(u.password + ZQ_CRYPT_MARK_LENGTH, ZQ_LAUNCHER_KEY, plain, sizeof plain);
        std::memcpy(u.password, plain, sizeof u.password);
        wipe(plain, sizeof plain);
    }

    if (l.service == SERVICE_PROBE && std::strcmp(u.account, program_of(SERVICE_PROBE)) == 0) {
        wipe(u.password, sizeof u.password);
        if (isLocalSocket(l.sock) != 1) final_error("Cauthentify : distant request is rejected");
        trace(GENERAL, "Cauthentify : No authentication required for Local %s",
              program_of(l.service));
        return;
    }

    char label[TEXT_SIZE];
    connection_label(label, l.host, u.account, u.user);

    if (!is_superuser()) {
        wipe(u.password, sizeof u.password);
        // Without the superuser nothing can be checked: the service runs under this account, so
        // only a caller on this host may have it.
        if (isLocalSocket(l.sock) != 1) {
            ConnErr = EPERM;
            err_tvl(static_cast<int16_t>(-set_vstat1(EPERM)),
                    "rconnect in local Mode: distant request is rejected");
            refuse(l, EPERM, label, u.user);
        }
        trace(GENERAL, "rconnect completed in local Mode");
        return;
    }
    rconnect(l, u, label);
}

// ---- Kerberos check (security mode 2)

// The Kerberos dialogue; 0 with the prefix options, or a negative status when the launcher must
// end without starting anything.
int Kauthentify(const launch& l, std::vector<std::string>& prefix) {
    trace(GENERAL, "Kerberos authentication mode");
    int st = ini_malloc(KERBEROS_MEMORY_KIB);
    if (st < 0) return st;
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::NO_CATEGORY, "Kauthentify");
    if (group == 0) return -Vstat1;
    st = i_tcom(KERBEROS_CHANNEL, nullptr, group, COM_SOCKET, l.sock, l.sock, l.sock, l.sock, 0,
                nullptr);
    if (st < 0) {
        tvg_free(group);
        return st;
    }

    if (l.smd == SMD_NO_KERBEROS) {
        if (krbbad(KERBEROS_CHANNEL) < 0) final_error("krbbad");
        freecms(KERBEROS_CHANNEL);
        final_error("security mode unavailable");
    }

    if (!is_superuser()) {
        // As in the classic check: an unchecked service under this account, for this host only.
        if (isLocalSocket(l.sock) != 1) {
            err_tvl(static_cast<int16_t>(-set_vstat1(EPERM)),
                    "Kauthentify in local Mode: distant request is rejected");
            sndError(l.sock, EPERM, l.host, 1);
            freecms(KERBEROS_CHANNEL);
            return -Vstat1;
        }
        st = krbnon(KERBEROS_CHANNEL);
        freecms(KERBEROS_CHANNEL);
        if (st < 0) return st;
        if (option_of(l.service)[0] != '\0') prefix.emplace_back(option_of(l.service));
        return 0;
    }

    krbini();
    char name[TEXT_SIZE] = "";
    st = krbspn(name, "HOST", sizeof name);
    trace(GENERAL, "spn serveur:%s", name);
    if (st < 0) trace(GENERAL, "Erreur a la construction du spn: %d", Tvlerrno);
    if (krbget(KERBEROS_CHANNEL, name) < 0)
        trace(GENERAL, "Erreur a la recup du credential serveur: %s", Errmes);

    char user[TEXT_SIZE] = "";
    char domain[TEXT_SIZE] = "";
    int flags = 0;
    const int accepted = krbacc(KERBEROS_CHANNEL, user, sizeof user, domain, sizeof domain, &flags);
    if (accepted < 0) {
        // No mechanism here: no account is known, and the caller is refused as a failed user
        // switch.
        trace(GENERAL, "Erreur   l'authentification: %s", Errmes);
        user[0] = '\0';
    } else {
        trace(GENERAL, "Authentification OK pour: %s\\%s", domain, user);
        if (flags & 2) trace(GENERAL, "Warning : Delegation non positionnee");
        if (flags & 4) trace(GENERAL, "Warning : Authentification mutuelle non positionnee");
    }

    getuvar(user);
    st = user[0] != '\0' ? krbusr(user) : accepted;
    if (st < 0) {
        sndError(l.sock, st, "krbusr", 1);
        freecms(KERBEROS_CHANNEL);
        return st;
    }
    freecms(KERBEROS_CHANNEL);
    if (option_of(l.service)[0] != '\0') prefix.emplace_back(option_of(l.service));
    prefix.emplace_back("-k");
    return 0;
}

// ---- indirect mode

// Trace, request socket closed, status returned.
int failure_tail(const launch& l, int status) {
    trace(GENERAL, "Error while trying to launch %s: %d", program_of(l.service), status);
    closeSocket(l.sock);
    return status;
}

int indirect(char** argv) {
    trace(GENERAL, "tvllaunch indirect call");
    trace(GENERAL, "Reading service number...");
    launch l;
    l.sock = atoi(argv[2]);
    l.reply = atoi(argv[3]);
    l.listener_args = argv + 2;
    start_handshake_deadline(l.reply);

    int mode = 0;
    int flag = 0;
    int st = r_serv(l.sock, &l.service, &mode, &flag);
    if (st < 0) {
        trace(GENERAL, "indirect after r_serv st=%i", st);
        final_error("r_serv");
    }
    if (l.service < SERVICE_ZQ || l.service > SERVICE_WEBSERVICE) {
        closeSocket(l.sock);
        return 0;
    }
    const char* program = program_of(l.service);
    trace(GENERAL, "%d:%s", l.service, program);
    l.smd = atoi(environment::get_variable("TVLSMD").c_str());

    // The client host of the client information, bounded so that its parts fit their areas.
    char info[TEXT_SIZE];
    char service_port[TEXT_SIZE];
    tvlcop(info, argv[5], sizeof info);
    gtinfo(info, l.host, service_port);

    std::vector<std::string> prefix;
    switch (mode) {
        case 1:
            Cauthentify(l);
            if (option_of(l.service)[0] != '\0') prefix.emplace_back(option_of(l.service));
            break;
        case 2:
            st = Kauthentify(l, prefix);
            if (st < 0) return st;
            break;
        case 3:
            trace(GENERAL, "Velquist authentication mode");
            if (const char* option = web_front_end_option(l.service, flag)) {
                prefix.emplace_back(option);
            } else {
                sndError(l.reply, EPERM, program, 1);
                return failure_tail(l, set_vstat1(EPERM));
            }
            break;
        default:
            trace(GENERAL, "Invalid authentication mode:%d", mode);
            return 0;
    }

    std::vector<const char*> args;
    for (const std::string& option : prefix) args.push_back(option.c_str());
    for (int i = 0; i < 4; ++i) args.push_back(l.listener_args[i]);
    args.push_back(nullptr);

    trace(GENERAL, "Trying to launch service %s...", program);
    if (l.service == SERVICE_PRINTER) {
        sndError(l.reply, 2, program, 1);
        return failure_tail(l, -4);
    }
    const bool kerberos = std::find(prefix.begin(), prefix.end(), "-k") != prefix.end();

    end_handshake_deadline();
    pid_t pid;
    do {
        pid = fork();
    } while (pid < 0 && errno == EINTR);
    if (pid < 0) {
        const int e = errno;
        if (kerberos) {
            libcrd(0);
            libcrd(1);
            libctx(1);
            libkcx();
        }
        st = err_tvl(static_cast<int16_t>(-set_vstat1(e)), "fork");
        sndError(l.reply, e, "fork", 1);
        return failure_tail(l, st);
    }
    if (pid > 0) {
        trace(GENERAL, "Launched %s : %s(%d)", argv[5], program, static_cast<int>(pid));
        return 0;
    }

    // The child becomes the server.
    if (kerberos) {
        char cache[TEXT_SIZE] = "";
        st = krbcac(static_cast<int>(getpid()), cache, sizeof cache);
        if (st < 0) sndError(l.reply, st, "krbcac", 1);
        setenv("KRB_CC_NAME", cache, 1);
        libcrd(1);
        libctx(1);
        libkcx();
    }
    setenv("HOME", Home, 1);
    setenv("USER", User, 1);
    setenv("SHELL", Shell, 1);
    st = w_proc(l.reply, static_cast<int>(getpid()), 1);
    if (st < 0) return failure_tail(l, st);
    execQor(l.service, args.data());
    const int e = errno;
    st = err_tvl(static_cast<int16_t>(-set_vstat1(e)), "fork");
    sndError(l.reply, e, "fork", 1);
    return failure_tail(l, st);
}

}  // namespace

int main(int argc, char** argv) {
    register_engine_layers();
    // A stray SIGUSR1 must not end a launcher in its handshake.
    signal(SIGUSR1, SIG_IGN);
    config_log_by_environment(argv[0]);
    trace(GENERAL, "tvllaunch (main) initiating");
    switch (argc) {
        case 1:
        case 5:
            direct(argc, argv);
        case 7:
        case 8:
            // A launch that failed ends with status 1; its client has had the error record.
            return indirect(argv) < 0 ? 1 : 0;
        default:
            fprintf(stderr,
                    "usage: %s [request-read request-write reply-read reply-write]\n"
                    "       %s b request-socket reply-socket listening-socket client-info - [-]\n"
                    "The listener and the engine start it; it is not run by hand.\n",
                    PROGRAM, PROGRAM);
            return 2;
    }
}
