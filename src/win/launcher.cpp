/*
 * Takes a connection from its first byte to a running service process. launcher_main picks the
 * mode by the argument count: indirect reads the request from a socket, lets Cauthentify,
 * Kauthentify or the web option decide on the client and passes the collected options to startsrv,
 * while direct reads one byte from standard input and calls goDirect. svcacct must run before
 * Local_account is relied on, because that text decides between the launcher's own account and the
 * client's token. Both starts create the process suspended and share release_started. A watch
 * thread bounds the handshake and has to be ended before the start.
 */
#include "win/launcher.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "comm/channel.h"
#include "comm/connect.h"
#include "comm/kerberos.h"
#include "comm/service_port.h"
#include "comm/socket_io.h"
#include "foundation/environment.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "server/unscramble.h"
#include "server/userlist.h"
#include "win/accept.h"
#include "win/command.h"
#include "win/counters.h"
#include "win/failures.h"
#include "win/process.h"
#include "win/security.h"
#include "win/sspi.h"

namespace tvl::win {

namespace {

using tvl::log::GENERAL;

constexpr int SERVICE_PRINT = 5;
constexpr int SERVICE_PROBE = 9;
constexpr int SECURITY_WEB = 3;
constexpr int KERBEROS_CHANNEL = 1;
constexpr int SERVICE_MAX = 11;
constexpr int SERVICE_ENGINE = 7;
constexpr const char* CONSOLE_ACCOUNT = "tvllisten";
constexpr win_dword CONFIG_MAX = 8192;  // the service configuration record, at most
constexpr win_dword ALL_ACCESS = 0x1FFFFF;
constexpr win_dword QUERY_INFORMATION = 0x400;
constexpr size_t SCRAMBLED_MAX = 509;  // scrambled password characters on the command line

// The whole handshake, from the service byte to the start, has one deadline.
constexpr int HANDSHAKE_SECONDS = 60;
constexpr int HANDSHAKE_SECONDS_MAX = 24 * 60 * 60;
constexpr const char* HANDSHAKE_TEXT = "handshake timeout";

// Empty means remote mode, where the service normally runs under the client's token. svcacct sets
// it; rconnect, Cauthentify, Kauthentify and startsrv branch on it.
char Local_account[LAUNCHER_TEXT_SIZE] = "";
// startsrv puts a pointer to this buffer in the start information, so it must not change during
// the start.
char Service_desktop[LAUNCHER_TEXT_SIZE] = "";
// Kept apart from GetLastError, whose value later calls may replace: Cauthentify reports this
// number after rconnect has failed.
win_dword Last_system_error = 0;

// The volatile writes keep the compiler from dropping stores to a buffer that is not read again,
// as it may do with a plain memset.
void wipe(void* area, size_t size) {
    volatile auto* p = static_cast<volatile unsigned char*>(area);
    for (size_t i = 0; i < size; ++i) p[i] = 0;
}

void copy_text(char* out, const char* text) {
    snprintf(out, LAUNCHER_TEXT_SIZE, "%s", text != nullptr ? text : "");
}

// Keeps the Windows error number, records it mapped with the text and sends the error record
// with the number and the text.
int refuse_with(int sock, const char* text, win_dword number) {
    Last_system_error = number;
    const int st = windows_error(static_cast<int>(number), text);
    sndError(sock, static_cast<int>(number), text, 1);
    return st;
}

// The same for the last Windows error.
int refuse(int sock, const char* text) { return refuse_with(sock, text, api().GetLastError()); }

const char* program_of(int service) {
    auto it = Qor.find(service);
    return it != Qor.end() ? it->second.c_str() : "";
}

void append_option(std::vector<std::string>& args, int service) {
    auto it = Pad.find(service);
    if (it != Pad.end() && !it->second.empty()) args.push_back(it->second);
}

// The start grants on a new process: its thread and itself to Administrators, both readable by
// Everyone, its token readable by Everyone. Their results are ignored.
void open_to_administrators(const process_information& started) {
    letAdm(started.thread, ALL_ACCESS, ADMINISTRATORS);
    letAdm(started.process, ALL_ACCESS, ADMINISTRATORS);
    letAdm(started.process, QUERY_INFORMATION, EVERYONE);
    letAdm(started.thread, QUERY_INFORMATION, EVERYONE);
    owned_handle token;
    if (api().OpenProcessToken(started.process, WIN_TOKEN_ALL_ACCESS, token.out()) != 0)
        letAdm(token.get(), WIN_TOKEN_READ, EVERYONE);
    else
        *token.out() = nullptr;
    raz_err();
}

// Sends the new process's id (4 bytes big-endian, on the socket or, with pipe_flag, the
// descriptor), then resumes it and opens it to administrators and readers. A process whose id
// cannot be sent is ended instead: nobody would ever resume it.
int release_started(int fd, const process_information& started, int pipe_flag) {
    // The process is still suspended here, so its id goes out before the service can write
    // anything of its own to the same socket or pipe.
    const int st = w_proc(fd, static_cast<int>(started.process_id), pipe_flag);
    if (st < 0) {
        api().TerminateProcess(started.process, 1);
        return st;
    }
    api().ResumeThread(started.thread);
    open_to_administrators(started);
    return 0;
}

// Sets TEMP or TMP from the user's profile.
bool set_user_directory(win_handle token, const char* variable, const char* name,
                        const char* traced) {
    char value[LAUNCHER_TEXT_SIZE];
    if (api().ExpandEnvironmentStringsForUserA(token, variable, value, sizeof value) == 0)
        return false;
    value[sizeof value - 1] = '\0';
    // `traced` serves as the format string, so callers must pass a fixed text with exactly one %s.
    tvl::log::trace(GENERAL, traced, value);
    return api().SetEnvironmentVariableA(name, value) != 0;
}

// The listener's service setting from the client information's "srv=<value>)".
void take_listener_service(const char* information) {
    // Takes the first match: "(srv=PROD)(x=1)" gives "PROD". Without a closing parenthesis the
    // rest of the text is the value. A missing or empty value leaves the setting as it is.
    const char* at = information != nullptr ? strstr(information, "srv=") : nullptr;
    if (at == nullptr) return;
    at += 4;
    const char* end = strchr(at, ')');
    std::string value(at, end != nullptr ? static_cast<size_t>(end - at) : strlen(at));
    if (value.size() > 255) value.resize(255);
    if (!value.empty()) setasr(value.c_str());
}

// The handshake's deadline, TVLLAUNCH_HANDSHAKE_TIMEOUT seconds: the socket's receive time-out
// bounds each wait for the client, and a watch thread the whole handshake, which a client sending
// a byte now and then would otherwise stretch without end.
class handshake_deadline {
public:
    handshake_deadline() = default;
    ~handshake_deadline() { end(); }
    handshake_deadline(const handshake_deadline&) = delete;
    handshake_deadline& operator=(const handshake_deadline&) = delete;

    // The client's record goes to `reply`: the socket (socket_flag set) or the reply pipe.
    void start(int reply, int socket_flag) {
        const int seconds = static_cast<int>(environment::whole_number(
            "TVLLAUNCH_HANDSHAKE_TIMEOUT", HANDSHAKE_SECONDS, 1, HANDSHAKE_SECONDS_MAX));
        const win_dword ms = static_cast<win_dword>(seconds) * 1000;
        // A pipe has no such socket option, so there the watch thread alone bounds the wait.
        if (socket_flag != 0)
            api().setsockopt(static_cast<win_socket>(reply), WIN_SOL_SOCKET, WIN_SO_RCVTIMEO, &ms,
                             sizeof ms);
        watch_ = std::thread([this, reply, socket_flag, seconds] {
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate covers both an end() that came before the wait started and a wake-up
            // without cause. The result is false only when the time has run out with over_ still
            // unset.
            if (ended_.wait_for(lock, std::chrono::seconds(seconds), [this] { return over_; }))
                return;
            // Past the deadline, the lock held: the launcher cannot end the handshake and start
            // the service meanwhile. It may be anywhere in the handshake, so the process ends
            // without tearing down what that may be using.
            sndError(reply, WIN_WSAETIMEDOUT, HANDSHAKE_TEXT, socket_flag);
            fprintf(stderr, "\r\n %s\r\n", HANDSHAKE_TEXT);
            // _Exit runs no exit handlers and need not flush open streams, so they are flushed
            // here first.
            fflush(nullptr);
            std::_Exit(1);
        });
    }
    // The handshake is over: the service is about to start.
    void end() {
        {
            // Setting the flag under the mutex keeps the watch thread from missing it between its
            // test and its sleep. If the deadline has already struck, this waits for the lock
            // until the process ends.
            std::lock_guard<std::mutex> lock(mutex_);
            over_ = true;
        }
        ended_.notify_all();
        // The lock is released before the join, because the watch thread needs it to wake up. The
        // joinable test allows a second call: indirect calls end() and the destructor calls it
        // again.
        if (watch_.joinable()) watch_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool over_ = false;
    std::thread watch_;
};

// After a failed read: when the client stayed silent past the deadline, it gets the error record
// "handshake timeout" and the launcher ends with status 1.
void end_if_expired(int sock) {
    // Depends on the number the failed read left behind, so callers run this before tracing or
    // sending anything. Other errors return, and the caller reports them.
    if (api().WSAGetLastError() != WIN_WSAETIMEDOUT) return;
    sndError(sock, WIN_WSAETIMEDOUT, HANDSHAKE_TEXT, 1);
    final_error(HANDSHAKE_TEXT);
}

}  // namespace

const char* local_account() { return Local_account; }

void set_service_desktop(const char* desktop) { copy_text(Service_desktop, desktop); }

int svcacct(const char* service) {
    Local_account[0] = '\0';
    if (strcmp(service, "-") == 0) {
        copy_text(Local_account, CONSOLE_ACCOUNT);
        return 0;
    }
    const winapi_ops& w = api();
    win_handle manager = w.OpenSCManagerA(nullptr, "ServicesActive", WIN_GENERIC_READ);
    if (manager == nullptr) return last_windows_error("OpenSManager");
    int st = 0;
    win_handle handle = w.OpenServiceA(manager, service, WIN_SERVICE_QUERY_CONFIG);
    if (handle == nullptr) {
        st = last_windows_error("OpenService");
    } else {
        win_dword needed = 0;
        const char* start_name = nullptr;
        // A first call with no buffer is meant to fail with the insufficient-buffer error and
        // leave the record's size in `needed`; success or another error here means there is no
        // size to go by.
        if (w.QueryServiceConfigA(handle, nullptr, 0, &needed, &start_name) != 0 ||
            w.GetLastError() != WIN_ERROR_INSUFFICIENT_BUFFER) {
            st = last_windows_error("QueryServiceConfig");
        } else if (needed == 0 || needed > CONFIG_MAX) {
            st = err_tvl(26, "OpenService");
        } else {
            // `needed` lies between 1 and 8192 here. The name is copied out while config is alive,
            // since it may point into that record.
            std::vector<unsigned char> config(needed);
            if (w.QueryServiceConfigA(handle, config.data(), needed, &needed, &start_name) == 0)
                st = last_windows_error("QueryServiceConfig");
            else if (start_name != nullptr && start_name[0] != '\0' &&
                     strcmp(start_name, "LocalSystem") != 0)
                snprintf(Local_account, sizeof Local_account, "%.255s", start_name);
        }
        w.CloseServiceHandle(handle);
    }
    w.CloseServiceHandle(manager);
    return st;
}

int rconnect(const char* service, const char* user_text, const char* password, int sock) {
    const winapi_ops& w = api();
    int st = svcacct(service);
    if (st < 0) {
        Last_system_error = w.GetLastError();
        return st;
    }
    char received[LAUNCHER_TEXT_SIZE];
    copy_text(received, user_text);
    // SALES\anna splits into domain "SALES" and user "anna"; plain anna gets domain ".", which
    // LogonUser takes as the local account database. Only the first backslash splits.
    const char* backslash = strchr(received, '\\');
    const std::string domain = backslash != nullptr ? std::string(received, static_cast<size_t>(backslash - received)) : ".";
    const std::string user = backslash != nullptr ? backslash + 1 : received;
    tvl::log::trace(GENERAL, "Validation of user %s on %s...", user.c_str(), domain.c_str());
    owned_handle logon;
    if (w.LogonUserA(user.c_str(), domain.c_str(), password, WIN_LOGON32_LOGON_NETWORK_CLEARTEXT,
                     WIN_LOGON32_PROVIDER_DEFAULT, logon.out()) == 0) {
        *logon.out() = nullptr;
        Last_system_error = w.GetLastError();
        st = last_windows_error("LogonUser");
        sndError(sock, 1, received, 1);
        return st;
    }
    // The password has been checked in local mode too, but the logon token is not kept: the
    // service will run under the launcher's account, so nothing is impersonated.
    if (Local_account[0] != '\0') {
        tvl::log::trace(GENERAL, "rconnect completed in local Mode");
        return 0;
    }
    tvl::log::trace(GENERAL, "rconnect completed in remote Mode");
    tvl::log::trace(GENERAL, "validation User ok, Token duplication...");
    win_handle primary = nullptr;
    // CreateProcessAsUser needs a primary token, hence the duplicate. It is stored before the
    // impersonation, which uses the same handle, and stays open for startsrv.
    if (w.DuplicateTokenEx(logon.get(), WIN_TOKEN_ALL_ACCESS, WIN_SECURITY_IMPERSONATION,
                           WIN_TOKEN_PRIMARY, &primary) == 0)
        return refuse(sock, "DuplicateToken");
    set_start_token(primary);
    tvl::log::trace(GENERAL, "Duplication ok, Impersonation...");
    if (w.ImpersonateLoggedOnUser(primary) == 0) return refuse(sock, "Impersonating");
    tvl::log::trace(GENERAL, "Impersonation ok");
    return 0;
}

// Reads the user list, checks it, then fills args for startsrv. Passwords pass through `list`, `u`
// and `plain`, so a new way out of this method has to wipe what is still filled.
int Cauthentify(int argc, char** argv, std::vector<std::string>& args, int service, int tvlsmd) {
    const winapi_ops& w = api();
    const int sock = atoi(argv[3]);
    tvl::log::trace(GENERAL, "Cauthentify : User information reading");
    unsigned char list[LAUNCHER_TEXT_SIZE] = {};
    const int length = read_user_list(sock, list);
    if (length < 0) {
        end_if_expired(sock);
        tvl::log::trace(GENERAL, "Buffer read failed. Tvl Error : %i, System Error %i", length,
                        Tvlerrno);
        final_error("r_busers");
    }
    tvl::log::trace(GENERAL, "User information reading ok");
    user_list u{};
    const bool whole = split_user_list(list, length, &u);
    wipe(list, sizeof list);
    // final_error ends the launcher, so the password has to be erased before the call.
    const auto give_up = [&u](const char* text) {
        wipe(&u, sizeof u);
        final_error(text);
    };
    if (tvlsmd == TVLSMD_NO_CLASSIC) {
        sndError(sock, 27, "security mode unavailable", 1);
        give_up("unavailable security mode");
    }
    if (length == 0) give_up("no bufUsers");
    if (!whole) {
        err_tvl(26, "user list: a string does not fit in %d bytes", length);
        give_up("r_busers");
    }
    // A marked password arrives scrambled: the mark is skipped and the rest decrypted into
    // `plain`. The copy back takes the whole size of the password field, which therefore must not
    // exceed USER_LIST_TEXT_SIZE.
    if (strncmp(u.password, ZQ_CRYPT_MARK, ZQ_CRYPT_MARK_LENGTH) == 0) {
        char plain[USER_LIST_TEXT_SIZE];
        ZQDecrypt(u.password + ZQ_CRYPT_MARK_LENGTH, ZQ_LAUNCHER_KEY, plain, sizeof plain);
        memcpy(u.password, plain, sizeof u.password);
        wipe(plain, sizeof plain);
    }
    take_listener_service(argv[5]);

    // The probe needs no password when the user name equals its program name, but only from this
    // host; an isLocalSocket answer other than 1 is a refusal. It returns before rconnect, so
    // startsrv has to start it without a token.
    if (service == SERVICE_PROBE && strcmp(u.user, program_of(SERVICE_PROBE)) == 0) {
        wipe(&u, sizeof u);
        if (isLocalSocket(sock) != 1) final_error("Cauthentify : distant request is rejected");
        tvl::log::trace(GENERAL, "Cauthentify : No authentication required for Local %s",
                        program_of(service));
        return 0;
    }
    if (rconnect(argv[6], u.user, u.password, sock) < 0) {
        const std::string text = fmtsyserr(Last_system_error);
        tvl::log::trace(GENERAL, "%s : Connection failed : %d\n%s(%s)", u.user,
                        static_cast<int>(Last_system_error), text.c_str(), get_last_errmes());
        if (chkperf() != 0 && gtslot(getasr()) == 0) majmxconnect();
        closeSocket(sock);
        give_up("rconnect");
    }
    // rconnect stores no start token in local mode. The launcher's own token then stands in, so
    // that TEMP and TMP can still be expanded.
    if (start_token() == nullptr) {
        win_handle own = nullptr;
        if (w.OpenProcessToken(w.GetCurrentProcess(), WIN_TOKEN_QUERY | WIN_TOKEN_IMPERSONATE,
                               &own) != 0)
            set_start_token(own);
    }
    if (!set_user_directory(start_token(), "%TEMP%", "TEMP", "Set TEMP : %s") ||
        !set_user_directory(start_token(), "%TMP%", "TMP", "Set TMP : %s"))
        tvl::log::trace(GENERAL, "Erreur sur le positionnement des TEMP : %i",
                        static_cast<int>(w.GetLastError()));
    tvl::log::trace(GENERAL, "connexion OK pour %s",
                    Local_account[0] != '\0' ? Local_account : u.user);
    if (service < 1 || service > SERVICE_MAX) {
        wipe(&u, sizeof u);
        closeSocket(sock);
        return 0;
    }
    append_option(args, service);
    set_service_desktop(argc == 8 ? argv[7] : "");
    if (service == SERVICE_ENGINE && Local_account[0] == '\0') {
        if (u.user[0] != '\0') {
            args.push_back("-x");
            args.push_back(std::string("\"") + u.user + "\"");
        }
        if (u.password[0] != '\0') {
            char scrambled[ZQ_SCRAMBLED_SIZE] = "";
            // A failed scrambling or a result over 509 characters drops -y and -z together; the
            // launch goes on without them.
            if (ZQCrypt(u.password, ZQ_LAUNCHER_KEY, scrambled) != 0 ||
                strlen(scrambled) > SCRAMBLED_MAX) {
                tvl::log::trace(GENERAL, "%s", "Erreur de cryptage");
            } else {
                args.push_back("-y");
                args.push_back(std::string("\"") + ZQ_CRYPT_MARK + scrambled + "\"");
                args.push_back("-z");
            }
            wipe(scrambled, sizeof scrambled);
        }
    }
    wipe(&u, sizeof u);
    return 0;
}

int Kauthentify(char** argv, std::vector<std::string>& args, int service, int tvlsmd) {
    const int sock = atoi(argv[3]);
    tvgMemoryGroup group;
    int st = group.get(tvg::NO_CATEGORY, "Kauthentify");
    if (st < 0) return st;
    // The channel must be open before tvlsmd is looked at, because krbbad's refusal and krbnon's
    // pass both use the same channel number.
    st = i_tcom(KERBEROS_CHANNEL, nullptr, group.group(), COM_SOCKET, sock, sock, sock, sock, 8,
                nullptr);
    if (st < 0) return st;
    if (tvlsmd == TVLSMD_NO_KERBEROS) {
        if (krbbad(KERBEROS_CHANNEL) < 0) final_error("krbbad");
        final_error("security mode unavailable");
    }
    st = svcacct(argv[6]);
    if (st < 0) return st;
    if (Local_account[0] != '\0') {
        // The service would run under the launcher's own account without the client being
        // authenticated: only a client on this host may have it.
        if (isLocalSocket(sock) != 1) {
            st = krbbad(KERBEROS_CHANNEL);
            return st < 0 ? st : err_tvl(96, "security mode unavailable");
        }
        st = krbnon(KERBEROS_CHANNEL);
        if (st < 0) return st;
        append_option(args, service);
        return 0;
    }
    acquire_inbound();
    char user[LAUNCHER_TEXT_SIZE] = "";
    char domain[LAUNCHER_TEXT_SIZE] = "";
    int flags = 0;
    st = krbacc(KERBEROS_CHANNEL, user, sizeof user, domain, sizeof domain, &flags);
    if (st != 0) {
        end_if_expired(sock);
        tvl::log::trace(GENERAL, "Erreur   l'authentification: %s", get_last_errmes());
        libctx(1);
        libcrd(1);
        return st;
    }
    tvl::log::trace(GENERAL, "Authentification OK pour: %s\\%s", domain, user);
    // Missing mutual authentication is traced as a warning and does not refuse the client.
    if ((flags & KRBACC_NO_MUTUAL) != 0)
        tvl::log::trace(GENERAL, "%s", "Warning : Authentification mutuelle non positionnee");
    libctx(1);
    libcrd(1);
    if (api().ImpersonateLoggedOnUser(start_token()) == 0) {
        const win_dword e = api().GetLastError();
        st = last_windows_error("Impersonating");
        tvl::log::trace(GENERAL, "Erreur a l'ImpersonateLoggedOnUser: %i", static_cast<int>(e));
        sndError(sock, static_cast<int>(e), "Impersonating", 1);
        return st;
    }
    append_option(args, service);
    args.push_back("-k");
    return 0;
}

int startsrv(int service, int sock, const std::vector<std::string>& args, int security_mode,
             win_dword* pid) {
    const winapi_ops& w = api();
    std::string line = program_of(service);
    for (const std::string& a : args) line += " " + a;
    if (service == SERVICE_PRINT) {
        tvl::log::trace(GENERAL, "Ask to launch lp !!!!");
        sndError(sock, 2, "lp", 1);
        return -4;
    }
    start_information start;
    process_information started{};
    const win_dword flags = WIN_NORMAL_PRIORITY_CLASS | WIN_CREATE_SUSPENDED;
    win_bool ok;
    win_dword failure = 0;  // read at once: the calls after the start may change it
    // Three cases start under the launcher's own account: a local account name, the probe, and web
    // mode. Service 7 in mode 1 with an empty Local_account takes the other branch; in mode 3 it
    // starts here.
    if (Local_account[0] != '\0' || service == SERVICE_PROBE || security_mode == SECURITY_WEB) {
        tvl::log::trace(GENERAL, "Starting classic...");
        // The call wants a writable command line, hence data() on a non-const string. The 1 turns
        // on handle inheritance, which the service needs to use the socket numbers in its
        // arguments.
        ok = w.CreateProcessA(nullptr, line.data(), 1, flags, &start, &started);
        if (ok == 0) failure = w.GetLastError();
    } else {
        if (start_token() == nullptr) return err_tvl(26, "DpToken");
        if (Service_desktop[0] != '\0') start.desktop = Service_desktop;
        tvl::log::trace(GENERAL, "Starting as user...");
        ok = w.CreateProcessAsUserA(start_token(), nullptr, line.data(), 1, flags, &start,
                                    &started);
        if (ok == 0) failure = w.GetLastError();
        // Ends the impersonation begun during authentication, after the error number has been
        // saved and before the id is sent or the rights are granted.
        w.RevertToSelf();
    }
    if (ok == 0) {
        tvl::log::trace(GENERAL, "Start failed, system error : %d", static_cast<int>(failure));
        return refuse_with(sock, "CreateProcess(AsUser)", failure);
    }
    tvl::log::trace(GENERAL, "Start ok");
    owned_handle process(started.process);
    owned_handle thread(started.thread);
    const int st = release_started(sock, started, 0);
    if (st < 0) return st;
    *pid = started.process_id;
    close_start_token();
    return 0;
}

int goDirect(int service, int security_mode) {
    const winapi_ops& w = api();
    start_information start;
    start.flags = WIN_STARTF_USESTDHANDLES;
    start.input = w.GetStdHandle(WIN_STD_INPUT_HANDLE);
    start.output = w.GetStdHandle(WIN_STD_OUTPUT_HANDLE);
    start.error = w.GetStdHandle(WIN_STD_ERROR_HANDLE);
    if (service == 1) {
        start.flags |= WIN_STARTF_USESHOWWINDOW;
        start.show_window = WIN_SW_SHOW;
    }
    std::string line = program_of(service);
    if (security_mode == 2) line += " -k";
    process_information started{};
    if (w.CreateProcessA(nullptr, line.data(), 1, WIN_NORMAL_PRIORITY_CLASS | WIN_CREATE_SUSPENDED,
                         &start, &started) == 0) {
        const win_dword e = w.GetLastError();
        const int st = last_windows_error("CreateProcess");
        // Descriptor 1 with socket flag 0: the record goes to standard output, where a success
        // would have put the process id.
        sndError(1, static_cast<int>(e), "CreateProcess", 0);
        return st;
    }
    owned_handle process(started.process);
    owned_handle thread(started.thread);
    return release_started(1, started, 1);
}

int indirect(int argc, char** argv) {
    tvl::log::trace(GENERAL, "tvllaunch indirect call");
    const int sock = atoi(argv[2]);
    int service = 0;
    int mode = 0;
    int flag = 0;
    // Declared before the reads so that its destructor stops the watch thread on every return, and
    // started before r_serv, so that the first byte counts too.
    handshake_deadline deadline;
    deadline.start(sock, 1);
    if (r_serv(sock, &service, &mode, &flag) < 0) {
        end_if_expired(sock);
        final_error("r_serv");
    }
    if (service < 1 || service > SERVICE_MAX) {
        tvl::log::trace(GENERAL, "Invalid service number");
        closeSocket(sock);
        return 0;
    }
    tvl::log::trace(GENERAL, "%d:%s", service, program_of(service));
    // A text that is not a number gives 0, which switches off neither method. A value of 1 refuses
    // Kerberos, 2 refuses user and password.
    const int tvlsmd = atoi(environment::get_variable("TVLSMD").c_str());
    std::vector<std::string> args;
    int st;
    switch (mode) {
        case 1:
            st = Cauthentify(argc, argv, args, service, tvlsmd);
            break;
        case 2:
            set_service_desktop(argc == 8 ? argv[7] : "");
            st = Kauthentify(argv, args, service, tvlsmd);
            break;
        case SECURITY_WEB:
            // The service itself checks the web front-end's session, told so by its option.
            if (const char* option = web_front_end_option(service, flag)) {
                args.emplace_back(option);
                st = 0;
            } else {
                st = refuse_with(sock, program_of(service), WIN_ERROR_ACCESS_DENIED);
            }
            break;
        default:
            tvl::log::trace(GENERAL, "Invalid authentication mode:%d", mode);
            closeSocket(sock);
            return 0;
    }
    if (st < 0) {
        close_start_token();
        closeSocket(sock);
        return st;
    }
    for (int i = 2; i <= 5; ++i) args.emplace_back(argv[i]);
    // The watch must be over before the start: a deadline striking later could end the launcher
    // between creating the suspended process and resuming it, and leave it suspended for good.
    deadline.end();
    win_dword pid = 0;
    st = startsrv(service, sock, args, mode, &pid);
    close_start_token();
    // Closes the launcher's copy; the started service goes on with the handle it inherited.
    closeSocket(sock);
    return st;
}

int direct(int argc, char** argv) {
    const winapi_ops& w = api();
    tvl::log::trace(GENERAL, "tvllaunch direct call");
    // With arguments 4 5 6 7, the unused ends 5 and 6 are closed, 4 becomes descriptor 0 and 7
    // becomes descriptor 1, then 4 and 7 are closed.
    if (argc == 5) {
        const int request_read = atoi(argv[1]);
        const int reply_write = atoi(argv[4]);
        // A write end of the request pipe left open here would keep the launcher from seeing the
        // end of its input.
        w._close(atoi(argv[2]));
        w._close(atoi(argv[3]));
        // Standard input is installed first: a reply end on descriptor 0 would be lost.
        if (reply_write == 0 && request_read != 0) final_error("direct : goDirect error");
        // Microsoft's _dup2 returns 0 on success, not the new descriptor.
        if (request_read != 0 && w._dup2(request_read, 0) != 0)
            final_error("direct : goDirect error");
        if (reply_write != 1 && w._dup2(reply_write, 1) != 0)
            final_error("direct : goDirect error");
        // Descriptors 0 and 1 now carry the installed ends and must stay; the second test avoids
        // closing one number twice.
        if (request_read > 1) w._close(request_read);
        if (reply_write > 1 && reply_write != request_read) w._close(reply_write);
    }
    handshake_deadline deadline;
    deadline.start(1, 0);
    unsigned char byte = 0;
    if (r_pipe(0, reinterpret_cast<char*>(&byte), 1) < 0)
        final_error("direct : the request input ended before a service was asked for");
    // 207 means service 7 in mode 2. Below 100 the mode would be 0; a byte ends at 255, so the
    // mode is 1 or 2 from here on.
    if (byte < 100) final_error("direct : Invalid authentication mode");
    deadline.end();
    if (goDirect(byte % 100, byte / 100) < 0) final_error("direct : goDirect error");
    return 0;
}

int launcher_main(int argc, char** argv) {
    tvl::log::trace(GENERAL, "tvllaunch (main) initiating");
    // argc counts the program name, so case 1 is a start without arguments. direct ends the
    // launcher itself on a failure; the other two modes turn negative results into status 1.
    switch (argc) {
        case 1:
        case 5:
            return direct(argc, argv);
        case 7:
        case 8:
            return indirect(argc, argv) < 0 ? 1 : 0;
        case 2:
            return gocmd(argv[1]) < 0 ? 1 : 0;
        default:
            fprintf(stderr,
                    "usage: tvllaunch\n"
                    "       tvllaunch b request-socket reply-socket listening-socket client-info "
                    "service [desktop]\n"
                    "       tvllaunch \"command\"\n"
                    "The listener and the command pipes start it; it is not run by hand.\n");
            return 2;
    }
}

int letAdm(win_handle object, win_dword mask, int selector) {
    const winapi_ops& w = api();
    void* sid = nullptr;
    win_bool made;
    // The counts 2 and 1 say how many sub-authorities are in use, and the zeros after them fill
    // unused places. Another selector returns before anything is allocated.
    if (selector == ADMINISTRATORS)
        made = w.AllocateAndInitializeSid(NT_AUTHORITY, 2, WIN_SECURITY_BUILTIN_DOMAIN_RID,
                                          WIN_DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &sid);
    else if (selector == EVERYONE)
        made = w.AllocateAndInitializeSid(WORLD_AUTHORITY, 1, WIN_SECURITY_WORLD_RID, 0, 0, 0, 0,
                                          0, 0, 0, &sid);
    else
        return err_tvl(26, "letAdm");
    if (made == 0) return last_windows_error("AllocateAndInitializeSid");
    // grant_ace returns null on success, else the name of the step that failed, which becomes the
    // error text.
    const char* step = grant_ace(object, mask, sid, true);
    // The error number is read before FreeSid, which could replace it.
    const int st = step != nullptr ? last_windows_error(step) : 0;
    w.FreeSid(sid);
    return st;
}

}  // namespace tvl::win
