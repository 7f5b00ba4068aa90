// The Windows launcher's checks and starts: user and password (Cauthentify, rconnect) with the
// local-mode decision (svcacct), Kerberos (Kauthentify), the start of the service program as the
// user or as the launcher (startsrv), the direct mode's start (goDirect), and the rights opened
// on the new process (letAdm).
//
// The launcher's argument vector in indirect mode: 1 "b", 2 the accepted socket, 3 the same
// socket, 4 the listening socket, 5 the client information, 6 the listener's service name or "-",
// 7 the service's desktop (only with 8 arguments).
#pragma once

#include <string>
#include <vector>

#include "win/winapi.h"

namespace tvl::win {

inline constexpr int LAUNCHER_TEXT_SIZE = 256;  // account, desktop and user texts
inline constexpr int ADMINISTRATORS = 1;        // letAdm's group selectors
inline constexpr int EVERYONE = 2;
inline constexpr int TVLSMD_NO_KERBEROS = 1;    // security modes switched off by TVLSMD
inline constexpr int TVLSMD_NO_CLASSIC = 2;

// The local-mode account name: empty in remote mode (logon and impersonation), else the account
// the services run under.
const char* local_account();
// Sets it from the listener's service: "-" (a console listener) gives "tvllisten"; a start name
// other than LocalSystem gives that name. 0 or the mapped error of the failing call.
int svcacct(const char* service);

// Checks the user (a domain, a backslash and the user, or the user alone on ".") and password
// with a network logon; in remote mode also duplicates the logon token into the start token and
// impersonates it. 0, or the error after the error record was sent on the socket.
int rconnect(const char* service, const char* user_text, const char* password, int sock);

// The user-and-password branch of indirect mode: reads and checks the user list and fills args
// with the service's options. 0 or a negative engine error; ends the launcher on the failures
// that must not start anything.
int Cauthentify(int argc, char** argv, std::vector<std::string>& args, int service, int tvlsmd);

// The Kerberos branch of indirect mode: the accepting handshake, the client's token as the start
// token and its impersonation, "-k" for the service. 0 or a negative engine error; ends the
// launcher on some failures.
int Kauthentify(char** argv, std::vector<std::string>& args, int service, int tvlsmd);

// The desktop the service is started on (argument 7), empty for none.
void set_service_desktop(const char* desktop);

// Starts the service program with the arguments, suspended, writes its id (4 bytes big-endian)
// on the socket, resumes it and opens it to administrators and readers. 0 with *pid, -4 for the
// print service (refused), or the error after the error record was sent.
int startsrv(int service, int sock, const std::vector<std::string>& args, int security_mode,
             win_dword* pid);

// The direct mode's start with the launcher's standard handles; the process id or the error
// record goes to standard output. 0 or the error.
int goDirect(int service, int security_mode);

// The launcher's direct mode (no argument, or the request pipe's read and write ends and the
// reply pipe's read and write ends, which become its standard input and output): reads one byte,
// the service type plus 100 times the security mode, and starts the service with goDirect. 0, or
// the launcher ends with status 1 ("direct : Invalid authentication mode" below 100, "direct :
// goDirect error" for a failed start) or on the handshake deadline.
int direct(int argc, char** argv);

// The launcher's indirect mode (7 or 8 arguments, from the listener): reads the service byte,
// checks the client by its security mode, and starts the service with the socket twice, the
// listening socket and the client information after its options. 0, or a negative engine error
// (the client has had the error record).
int indirect(int argc, char** argv);

// The launcher's entry: its mode by the argument count (1 or 5 direct, 7 or 8 indirect, 2 the
// command mode of argument 1, any other the usage). The exit status: 0, 1 for a failure, 2 for
// the usage.
int launcher_main(int argc, char** argv);

// Grants `mask` on the kernel object to Administrators (1) or Everyone (2). 0 or the error.
int letAdm(win_handle object, win_dword mask, int selector);

}  // namespace tvl::win
