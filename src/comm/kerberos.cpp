#include "comm/kerberos.h"

#include <grp.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"

int16_t Secmod = 1;

namespace {

constexpr uint32_t KRB_KIND_MASK = 0xFFFF;
constexpr uint8_t UNSET_CATEGORY = 255;
constexpr const char* UNAVAILABLE = "security mode unavailable";
constexpr uint32_t REFUSED = (96u << 16) | KRB_ERROR;  // "Kerberos authentication refused"
constexpr int PEER_TEXT_MAX = 255;                      // characters kept of a peer's text

char Krbcch[256];  // credential-cache name: nothing sets it here

// Records the system error of a failed call with `detail` and returns its negative code.
int system_error(int sys_errno, const char* detail) {
    return err_tvl(static_cast<int16_t>(-set_vstat1(sys_errno)), "%s", detail);
}

// Reads the peer's security request. A token request gets `answer` (and, when refusing, the
// error text); a peer error becomes an engine error with the peer's code and text.
int answer_request(int ids, const char* group_name, bool refuse) {
    const int status = kr_sst(ids);
    if (status < 0) return status;  // a read failure, or a negative status of the peer
    const auto word = static_cast<uint32_t>(status);

    if ((word & KRB_KIND_MASK) == KRB_TOKEN) {
        tvgMemoryGroup group;
        int st = group.get(UNSET_CATEGORY, group_name);
        if (st < 0) return st;
        unsigned char* token = nullptr;
        uint32_t length = 0;
        st = kr_tok(ids, group.group(), &token, &length);
        if (st < 0) return st;
        st = kw_sst(ids, refuse ? REFUSED : KRB_COMPLETE);
        if (st < 0) return st;
        return refuse ? std::min(kw_err(ids, UNAVAILABLE), 0) : 0;
    }

    char text[KR_ERR_SIZE];
    const int st = kr_err(ids, text);
    if (st < 0) return st;
    const std::string peer(text, strnlen(text, PEER_TEXT_MAX));
    // A peer error without a code must not pass for success.
    int code = static_cast<int>(word >> 16);
    if (code == 0) code = 94;
    return err_tvl(static_cast<int16_t>(code), "kerberos client:%s", peer.c_str());
}

const kerberos_ops* Installed = nullptr;

// The installed body of an entry, null when this build's own runs.
template <auto member>
auto installed() {
    return Installed != nullptr ? Installed->*member : nullptr;
}

int own_krbn2s(char* out, const char* host, const char* service, int size) {
    char local[256] = "";
    const char* name = host != nullptr ? host : "";
    if (name[0] == '\0') {
        if (gethostname(local, sizeof local - 1) != 0) return system_error(errno, "gethostname");
        name = local;
    }
    errno = 0;
    const hostent* entry = gethostbyname(name);
    if (entry == nullptr || entry->h_name == nullptr) return system_error(errno, name);
    if (out != nullptr && size > 0)
        snprintf(out, static_cast<size_t>(size), "%s@%s", service != nullptr ? service : "",
                 entry->h_name);
    return 0;
}

}  // namespace

void set_kerberos_ops(const kerberos_ops* ops) { Installed = ops; }

int krbn2s(char* out, const char* host, const char* service, int size) {
    if (auto body = installed<&kerberos_ops::krbn2s>()) return body(out, host, service, size);
    return own_krbn2s(out, host, service, size);
}

int krbspn(char* out, const char* service, int size) {
    if (auto body = installed<&kerberos_ops::krbspn>()) return body(out, service, size);
    return own_krbn2s(out, "", service, size);
}

int krbusr(const char* user) {
    errno = 0;
    const passwd* pw = user != nullptr ? getpwnam(user) : nullptr;
    // An unknown user fails like the group switch, before anything changes.
    if (pw == nullptr) return system_error(errno != 0 ? errno : ENOENT, "setgid");
    const std::string name = pw->pw_name;
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;

    umask(0);
    if (setgid(gid) != 0 || initgroups(name.c_str(), gid) != 0)
        return system_error(errno, "setgid");
    if (setuid(uid) != 0) return system_error(errno, "setuid");
    return 0;
}

int krbbad(int ids) { return answer_request(ids, "krbbad", true); }

int krbnon(int ids) { return answer_request(ids, "krbnon", false); }

const char* krbcch() { return Krbcch; }

int krbmcl() { return Secmod; }

int krbini() {
    if (auto body = installed<&kerberos_ops::krbini>()) return body();
    return 0;
}
int krbget(int, const char*) { return 0; }
int krbdft(char*) { return 0; }
int krbcac(int, char*, int) { return 0; }
int libcrd(int which) {
    if (auto body = installed<&kerberos_ops::libcrd>()) return body(which);
    return 0;
}
int libctx(int which) {
    if (auto body = installed<&kerberos_ops::libctx>()) return body(which);
    return 0;
}
int libkcx() { return 0; }
int krbcrd() { return 0; }
int krbaut() { return 0; }
int krbdch() { return 0; }
int krbdoy() { return 0; }
int gssmes() { return 0; }

int krbcon(int ids, const char* principal) {
    if (auto body = installed<&kerberos_ops::krbcon>()) return body(ids, principal);
    return err_tvl(94, "krbcon:%s", UNAVAILABLE);
}

int krbacc(int ids, char* user, int user_size, char* domain, int domain_size, int* flags) {
    if (auto body = installed<&kerberos_ops::krbacc>())
        return body(ids, user, user_size, domain, domain_size, flags);
    return err_tvl(94, "krbacc:%s", UNAVAILABLE);
}
