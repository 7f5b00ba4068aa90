/*
 * Authenticates one client through Kerberos and keeps the token its service will run under.
 * acquire_inbound comes first; its credential handle, or its kept failure, is what krbacc works
 * from. krbacc then trades tokens with the client until the provider is satisfied, impersonates
 * the client on the current thread so that examine_token can read the account and duplicate the
 * token, and reverts before telling the client it is accepted. Credentials, context and start
 * token are process-wide state without locking, and each has its own release call.
 */
#include "win/accept.h"

#include <cstdio>
#include <cstring>

#include "comm/kerberos.h"
#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "win/sspi.h"

namespace tvl::win {

namespace {

// A status word carries its kind in the low 16 bits and an error code above them: (97 << 16) |
// KRB_ERROR is error 97.
constexpr uint32_t KIND_MASK = 0xFFFF;
constexpr const char* PACKAGE = "Kerberos";
constexpr int TOKEN_USER_SIZE = 256;  // the TokenUser record of the client's token

// The launcher's SSPI state: one connection per launcher process.
sec_handle Inbound;
bool Inbound_held = false;
// These first values are what krbacc sends when acquire_inbound has not run at all.
int Inbound_code = 94;                  // the kept failure of the acquisition
char Inbound_text[KRBTXT_SIZE] = "inicred";
sec_handle Context;
bool Context_held = false;
win_handle Start_token = nullptr;

// The format must hold exactly one %s.
void trace(const char* fmt, const char* text) { tvl::log::trace(tvl::log::GENERAL, fmt, text); }

int send_status_error(int ids, int32_t status) {
    char text[KRBTXT_SIZE];
    const int code = krbtxt(status, text);
    return send_error(ids, code, text);
}

// A client status other than a token: its error text (only an error status carries one) under
// the status's code, or `code` for a word of another kind.
int client_error(int ids, uint32_t word, int16_t code) {
    // A word of another kind is recorded as 94 and no text is read from the channel; `code` is
    // used only for KRB_ERROR.
    if ((word & KIND_MASK) != KRB_ERROR) return err_tvl(94, "kerberos client:invalid status");
    char text[KR_ERR_SIZE];
    const int st = kr_err(ids, text);
    if (st < 0) return st;
    return err_tvl(code, "%s:%s", "kerberos client", text);
}

void free_output(sec_token* output) {
    if (output->data != nullptr) api().FreeContextBuffer(output->data);
    *output = sec_token{};
}

// The client's account and primary token from the impersonation token of this thread: 0, or
// the system error number of the failing call.
win_dword examine_token(char* user, int user_size, char* domain, int domain_size) {
    const winapi_ops& w = api();
    owned_handle token;
    if (w.OpenThreadToken(w.GetCurrentThread(), WIN_TOKEN_QUERY | WIN_TOKEN_DUPLICATE, 0,
                          token.out()) == 0) {
        *token.out() = nullptr;
        return w.GetLastError();
    }
    // The record begins with a pointer to the SID, hence the alignment. The SID itself lies
    // further on in this same buffer, which must therefore outlive the account lookup.
    alignas(void*) unsigned char information[TOKEN_USER_SIZE];
    win_dword needed = 0;
    if (w.GetTokenInformation(token.get(), WIN_TOKEN_USER, information, sizeof information,
                              &needed) == 0)
        return w.GetLastError();
    void* sid = nullptr;
    memcpy(&sid, information, sizeof sid);
    win_dword n = static_cast<win_dword>(user_size);
    win_dword d = static_cast<win_dword>(domain_size);
    int use = 0;
    if (w.LookupAccountSidA(nullptr, sid, user, &n, domain, &d, &use) == 0) return w.GetLastError();
    // Both sizes must be at least 1 here; krbacc checks that before the handshake starts.
    user[user_size - 1] = '\0';
    domain[domain_size - 1] = '\0';
    win_handle primary = nullptr;
    if (w.DuplicateTokenEx(token.get(),
                           WIN_TOKEN_READ | WIN_TOKEN_IMPERSONATE | WIN_TOKEN_DUPLICATE |
                               WIN_TOKEN_ASSIGN_PRIMARY,
                           WIN_SECURITY_IMPERSONATION, WIN_TOKEN_PRIMARY, &primary) == 0)
        return w.GetLastError();
    // Ownership of the handle passes to Start_token, so nothing here closes it.
    set_start_token(primary);
    return 0;
}

}  // namespace

int acquire_inbound() {
    const winapi_ops& w = api();
    char spn[SPN_SIZE] = "";
    int st = w.QuerySecurityPackageInfoA(PACKAGE) != WIN_SEC_E_OK ? err_tvl(94, "inicred")
                                                                  : krbspn(spn, "", sizeof spn);
    if (st < 0) {
        tvl::log::trace(tvl::log::GENERAL, "Erreur a la construction du spn: %d", st);
        // The code is kept positive, as send_error is given it, while st stays negative for the
        // caller.
        Inbound_code = -st;
        snprintf(Inbound_text, sizeof Inbound_text, "%s", get_last_errmes());
        return st;
    }
    trace("spn serveur:%s", spn);
    const int32_t result = w.AcquireCredentialsHandleA(spn, PACKAGE, WIN_SECPKG_CRED_INBOUND,
                                                       &Inbound);
    if (result != WIN_SEC_E_OK) {
        Inbound_code = krbtxt(result, Inbound_text);
        st = err_tvl(static_cast<int16_t>(Inbound_code), "%s", Inbound_text);
        trace("Erreur a la recup du credential serveur: %s", Inbound_text);
        return st;
    }
    // Set only on success: krbacc reads a false flag as the order to send the kept failure.
    Inbound_held = true;
    return 0;
}

int krbacc(int ids, char* user, int user_size, char* domain, int domain_size, int* flags) {
    tvgMemoryGroup group;
    int st = group.get(tvg::NO_CATEGORY, "krbacc");
    if (st < 0) return st;
    *flags = 0;
    if (user_size <= 0 || domain_size <= 0) return err_tvl(26, "krbacc");
    const winapi_ops& w = api();
    int32_t result = WIN_SEC_I_CONTINUE_NEEDED;
    // The initial result forces a first round. Each round reads a status and a token, and writes a
    // status and, if there is one, a token; the loop goes on only while the provider asks for
    // more.
    for (int step = 0; result == WIN_SEC_I_CONTINUE_NEEDED; ++step) {
        const int status = kr_sst(ids);
        if (status < 0) return status;  // a read failure, or the client's word with its top bit
        const auto word = static_cast<uint32_t>(status);
        if ((word & KIND_MASK) != KRB_TOKEN) return client_error(ids, word, peer_code(word));
        unsigned char* token = nullptr;
        uint32_t length = 0;
        st = kr_tok(ids, group.group(), &token, &length);
        if (st < 0) return st;
        // Tested only after the token has been read, so that the error answers a complete client
        // message.
        if (!Inbound_held) {
            tvg_memfree(group.group(), token);
            return send_error(ids, Inbound_code, Inbound_text);
        }
        const sec_token input{token, length};
        sec_token output;
        win_dword attributes = 0;
        // The first round passes no context and has one created in Context; later rounds continue
        // that one.
        result = w.AcceptSecurityContext(&Inbound, step == 0 ? nullptr : &Context, &input,
                                         KRBACC_REQUIREMENTS, WIN_SECURITY_NATIVE_DREP, &Context,
                                         &output, &attributes);
        tvg_memfree(group.group(), token);
        // Every status but these two ends the handshake, other informational ones included.
        if (result != WIN_SEC_E_OK && result != WIN_SEC_I_CONTINUE_NEEDED) {
            free_output(&output);
            return send_status_error(ids, result);
        }
        Context_held = true;
        // Delegation is mandatory: without it the client gets code 97 with an empty text. Missing
        // mutual authentication only sets a flag for the caller.
        if ((attributes & WIN_ASC_RET_DELEGATE) == 0) {
            *flags |= KRBACC_NO_DELEGATION;
            free_output(&output);
            st = kw_sst(ids, (97u << 16) | KRB_ERROR);
            if (st >= 0) st = kw_err(ids, "");
            return st < 0 ? st : err_tvl(97, "krbacc");
        }
        if ((attributes & WIN_ASC_RET_MUTUAL_AUTH) == 0) *flags |= KRBACC_NO_MUTUAL;
        // The last round goes out under a kind of its own. An empty output sends the status word
        // alone.
        st = kw_sst(ids, result == WIN_SEC_E_OK ? KRB_SERVER_TOKEN : KRB_TOKEN);
        if (st >= 0 && output.size > 0) st = kw_tok(ids, output.data, output.size);
        // Freed before st is looked at, so that a failed write does not leak the provider's
        // buffer.
        free_output(&output);
        if (st < 0) return st;
    }
    // The client's final status.
    const int status = kr_sst(ids);
    if (status < 0) return status;
    const auto word = static_cast<uint32_t>(status);
    if ((word & KIND_MASK) != KRB_TOKEN) return client_error(ids, word, 94);

    // Puts the client's token on this thread, which is where examine_token opens it.
    result = w.ImpersonateSecurityContext(&Context);
    if (result != WIN_SEC_E_OK) return send_status_error(ids, result);
    const win_dword failed = examine_token(user, user_size, domain, domain_size);
    if (failed != 0) {
        char text[KRBTXT_SIZE];
        // System error 5, for example, reaches the client as "Token exam:5".
        snprintf(text, sizeof text, "%s:%d", "Token exam", static_cast<int>(failed));
        st = kw_sst(ids, (94u << 16) | KRB_ERROR);
        if (st >= 0) st = kw_err(ids, text);
        if (st < 0) return st;
        return err_tvl(static_cast<int16_t>(-set_vstat1(static_cast<int>(failed))), "%s", text);
    }
    // From here a failure refuses the client: its token must not start a service.
    result = w.RevertSecurityContext(&Context);
    if (result != WIN_SEC_E_OK) {
        close_start_token();
        return send_status_error(ids, result);
    }
    st = kw_sst(ids, KRB_TOKEN);
    // A client that never got the acceptance leaves no start token behind.
    if (st < 0) close_start_token();
    return st < 0 ? st : 0;
}

int release_inbound() {
    if (!Inbound_held) return 0;
    // Cleared before the call, so a failed release is reported once and not tried again.
    Inbound_held = false;
    const int32_t st = api().FreeCredentialsHandle(&Inbound);
    Inbound = sec_handle{};
    return st != WIN_SEC_E_OK ? err_tvl(94, "libcrd") : 0;
}

int release_accept_context() {
    if (!Context_held) return 0;
    Context_held = false;
    const int32_t st = api().DeleteSecurityContext(&Context);
    Context = sec_handle{};
    return st != WIN_SEC_E_OK ? err_tvl(94, "libctx") : 0;
}

win_handle start_token() { return Start_token; }

// Takes ownership and closes the token held before. Passing the handle already held would close it
// and then keep it.
void set_start_token(win_handle token) {
    close_start_token();
    Start_token = token;
}

void close_start_token() {
    if (Start_token != nullptr) api().CloseHandle(Start_token);
    Start_token = nullptr;
}

}  // namespace tvl::win
