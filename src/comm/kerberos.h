// Security-mode entry points. A connection is opened in security mode 1 (user and password),
// 2 (Kerberos) or 3 (web front-end). This build has no Kerberos mechanism: the entry points build
// service principal names, switch the process to a user, answer a peer's security request with a
// refusal or a plain acknowledgement, and report failure where a real exchange would be needed.
//
// Security status word (4 bytes, big-endian, exchanged on the channel's request descriptors): a
// word with the top bit set is a negative status; otherwise the low 16 bits tell what follows and
// the high 16 bits carry an engine error code.
#pragma once

#include <cstdint>

inline constexpr uint32_t KRB_TOKEN = 0x0400;     // a token follows: u32 length, the bytes
inline constexpr uint32_t KRB_SERVER_TOKEN = 0x0800;  // the same, the server's context complete
inline constexpr uint32_t KRB_ERROR = 0x1000;     // an error text follows: u16 length, the text
inline constexpr uint32_t KRB_COMPLETE = 0x2000;  // exchange complete, nothing follows

// Security mode of the process: 1 (the start value) or 2. Read and set through getsmd/setsmd of
// the service-connection layer.
extern int16_t Secmod;

// Principal name of a host: service "@" official host name (this machine's when host is empty),
// at most size - 1 characters, terminated. A failed lookup records the mapped system error with
// the host name and returns it; out is then unchanged.
int krbn2s(char* out, const char* host, const char* service, int size);
// Principal name of this machine (krbn2s with an empty host).
int krbspn(char* out, const char* service, int size);
// Switches the process to the user: umask 0, group, supplementary groups, then user id. Failures
// record the mapped system error with "setgid" or "setuid"; an unknown user fails with "setgid".
int krbusr(const char* user);
// Reads the peer's security request on the channel and refuses it with "security mode
// unavailable".
int krbbad(int ids);
// Reads the peer's security request on the channel and answers it as complete.
int krbnon(int ids);
// Credential-cache name: always empty here.
const char* krbcch();
// Clean-up hook of the signal handler: the current security mode.
int krbmcl();

// No mechanism here: these do nothing and return 0 (outputs are not written).
int krbini();
int krbget(int ids, const char* principal);
int krbdft(char* name);
int krbcac(int pid, char* name, int size);
int libcrd(int which);
int libctx(int which);
int libkcx();
int krbcrd();
int krbaut();
int krbdch();
int krbdoy();
int gssmes();

// Client and accepting sides of a Kerberos exchange: not available here; they record error 94
// ("security mode unavailable") and return it. Outputs are not written.
int krbcon(int ids, const char* principal);
int krbacc(int ids, char* user, int user_size, char* domain, int domain_size, int* flags);

// The entry points a platform with a Kerberos mechanism replaces: its layer installs its bodies
// at start-up; an entry left null, or no table at all, keeps this build's own body above.
struct kerberos_ops {
    int (*krbn2s)(char* out, const char* host, const char* service, int size);
    int (*krbspn)(char* out, const char* service, int size);
    int (*krbini)();
    int (*krbcon)(int ids, const char* principal);
    int (*krbacc)(int ids, char* user, int user_size, char* domain, int domain_size, int* flags);
    int (*libcrd)(int which);
    int (*libctx)(int which);
};
// Installs the table (kept by address); null puts back this build's bodies.
void set_kerberos_ops(const kerberos_ops* ops);
