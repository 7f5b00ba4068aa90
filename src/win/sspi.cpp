/*
 * Authenticates a connection to a server by exchanging SSPI Kerberos tokens over a channel, and
 * builds principal names. krbini fills Credentials once; krbcon then alternates initialize_step
 * with a write and a read on the channel until either side finishes or fails. The resulting
 * Context outlives krbcon and is deleted by libctx, while libcrd gives up Credentials. The two
 * held flags record which handles need releasing. Run libctx(0) between handshakes, since step 0
 * of the next one overwrites Context.
 */
#include "win/sspi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "comm/kerberos.h"
#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "win/accept.h"
#include "win/failures.h"
#include "win/winapi.h"

namespace tvl::win {

namespace {

constexpr uint32_t KIND_MASK = 0xFFFF;
constexpr int SPN_MAX = SPN_SIZE - 1;
constexpr const char* PACKAGE = "Kerberos";
constexpr const char* EMPTY_TOKEN = "empty token";
constexpr const char* INVALID_STATUS = "krbcon:invalid status";

// The process's SSPI state: one set per process, one handshake at a time.
sec_handle Credentials;
bool Credentials_held = false;
sec_handle Context;
bool Context_held = false;

struct status_text {
    int32_t status;
    // With an empty text krbtxt still yields "\n", so the caller sends and records a bare line end
    // with code 95 or 96.
    const char* text;  // empty: the text is only the line end
    int code;
};

constexpr status_text KRBTXT[] = {
    {WIN_SEC_E_INSUFFICIENT_MEMORY, "SSPI SEC_E_INSUFFICIENT_MEMORY", 94},
    {WIN_SEC_E_INVALID_HANDLE, "SSPI SEC_E_INVALID_HANDLE", 94},
    {WIN_SEC_E_UNSUPPORTED_FUNCTION, "SSPI SEC_E_UNSUPPORTED_FUNCTION", 94},
    {WIN_SEC_E_TARGET_UNKNOWN, "SSPI SEC_E_TARGET_UNKNOWN", 94},
    {WIN_SEC_E_INTERNAL_ERROR, "SSPI SEC_E_INTERNAL_ERROR", 94},
    {WIN_SEC_E_SECPKG_NOT_FOUND, "SEC_E_SECPKG_NOT_FOUND", 94},
    {WIN_SEC_E_NOT_OWNER, "SEC_E_NOT_OWNER", 94},
    {WIN_SEC_E_INVALID_TOKEN, "SSPI SEC_E_INVALID_TOKEN", 94},
    {WIN_SEC_E_LOGON_DENIED, "", 96},
    {WIN_SEC_E_UNKNOWN_CREDENTIALS, "SSPI SEC_E_UNKNOWN_CREDENTIALS", 94},
    {WIN_SEC_E_NO_CREDENTIALS, "", 95},
    {WIN_SEC_E_NO_AUTHENTICATING_AUTHORITY, "SSPI SEC_E_NO_AUTHENTICATING_AUTHORITY", 94},
    {WIN_SEC_E_WRONG_PRINCIPAL, "SSPI SEC_E_WRONG_PRINCIPAL", 94},
    {WIN_SEC_E_SECURITY_QOS_FAILED, "SEC_E_SECURITY_QOS_FAILED", 94},
};

// Reads the server's error text and records it under the code of its status word.
int server_error(int ids, uint32_t word) {
    char text[KR_ERR_SIZE];
    // The error text must be read off the channel before the error is recorded; if that read
    // fails, its own result is returned and the peer's code is dropped.
    const int st = kr_err(ids, text);
    if (st < 0) return st;
    return err_tvl(peer_code(word), "%s", text);
}

// One step of the client context: the input token is the server's last one (none on step 0); a
// first refusal of the logon is retried once.
int32_t initialize_step(int step, const char* principal, const sec_token& input, sec_token* output) {
    const winapi_ops& w = api();
    int32_t st = 0;
    // Only step 0 gets a second attempt, and only for WIN_SEC_E_LOGON_DENIED; another result, good
    // or bad, leaves the loop at once.
    for (int attempt = 0; attempt < (step == 0 ? 2 : 1); ++attempt) {
        *output = sec_token{};
        win_dword attributes = 0;
        // Step 0 creates the context from the principal, with no old context or input. Later steps
        // pass Context as both old and new handle, so it is updated in place.
        st = w.InitializeSecurityContextA(&Credentials, step == 0 ? nullptr : &Context,
                                          step == 0 ? principal : nullptr, KRBCON_REQUIREMENTS,
                                          WIN_SECURITY_NATIVE_DREP, step == 0 ? nullptr : &input,
                                          &Context, output, &attributes);
        if (st != WIN_SEC_E_LOGON_DENIED) break;
    }
    // A refused first step leaves the flag unset, so libctx does not delete a handle that was
    // never made. A later failure keeps the flag from the earlier step, and the partial context is
    // still deleted.
    if (st == WIN_SEC_E_OK || st == WIN_SEC_I_CONTINUE_NEEDED) Context_held = true;
    return st;
}

// The provider allocated the token, so it goes back through FreeContextBuffer, not tvg_memfree.
// Clearing the record makes a second call harmless.
void free_output(sec_token* output) {
    if (output->data != nullptr) api().FreeContextBuffer(output->data);
    *output = sec_token{};
}

}  // namespace

int16_t peer_code(uint32_t word) {
    // A word of 0x005F0000 plus its kind gives 95, and a zero high half gives 94. krbcon turns
    // away words with the top bit set first, so the cast stays positive for its words.
    const uint32_t code = word >> 16;
    return static_cast<int16_t>(code == 0 ? 94 : code);
}

int send_error(int ids, int code, const char* text) {
    // The code travels in the high half: 94 becomes 0x005E0000, combined with KRB_ERROR. The text
    // frame follows only if this write succeeds.
    int st = kw_sst(ids, (static_cast<uint32_t>(code) << 16) | KRB_ERROR);
    if (st >= 0) st = kw_err(ids, text);
    if (st < 0) return st;
    return err_tvl(static_cast<int16_t>(code), "%s", text);
}

int krbtxt(int32_t status, char* text) {
    for (const status_text& row : KRBTXT) {
        if (row.status == status) {
            snprintf(text, KRBTXT_SIZE, "%s\n", row.text);
            return row.code;
        }
    }
    // The status prints as signed decimal, so 0x80090327 gives "Unknow code:-2146893017".
    snprintf(text, KRBTXT_SIZE, "%s:%d\n", "Unknow code", static_cast<int>(status));
    return 94;
}

int krbn2s(char* out, const char* host, const char* /*service*/, int size) {
    const winapi_ops& w = api();
    char name[SPN_SIZE] = "";
    if (host != nullptr && host[0] != '\0') {
        char official[SPN_SIZE] = "";
        if (w.gethostbyname(host, official, sizeof official) != 0)
            return windows_error(w.WSAGetLastError(), host);
        // Holds the buffer size on entry, terminator included.
        win_dword length = sizeof name;
        const win_dword st = w.DsMakeSpnA("HOST", official, nullptr, 0, nullptr, &length, name);
        if (st != 0) {
            // The call's own number is the engine code; one that cannot be a code still fails.
            const int code = st <= 0x7FFF ? static_cast<int>(st) : 94;
            return err_tvl(static_cast<int16_t>(code), "DsMakeSpn");
        }
        name[SPN_MAX] = '\0';
    } else {
        char computer[SPN_SIZE] = "";
        char domain[SPN_SIZE] = "";
        win_dword n = sizeof computer;
        if (w.GetComputerNameA(computer, &n) == 0) return last_windows_error("krbspn");
        // GetComputerNameA has overwritten n with the length of the computer name, so it must be
        // reset to the room in domain.
        n = sizeof domain;
        if (w.GetComputerNameExA(WIN_COMPUTER_NAME_DNS_DOMAIN, domain, &n) == 0)
            return last_windows_error("krbspn");
        computer[SPN_MAX] = '\0';
        domain[SPN_MAX] = '\0';
        snprintf(name, sizeof name, "%s@%s", computer, domain);
    }
    // Size counts the terminator: 16 copies at most 15 characters and cuts a longer name without
    // an error. A null out or a size below 1 builds the name, writes nothing and still returns 0.
    if (out != nullptr && size > 0) {
        const size_t n = std::min({strnlen(name, SPN_MAX), static_cast<size_t>(size - 1)});
        memcpy(out, name, n);
        out[n] = '\0';
    }
    return 0;
}

// The empty host selects the "<computer>@<DNS domain>" form.
int krbspn(char* out, const char* service, int size) { return krbn2s(out, "", service, size); }

int krbini() {
    const winapi_ops& w = api();
    // Asking for the package first gives a missing Kerberos package its own error, "inicred",
    // apart from a credentials failure.
    if (w.QuerySecurityPackageInfoA(PACKAGE) != WIN_SEC_E_OK) return err_tvl(94, "inicred");
    const int32_t st = w.AcquireCredentialsHandleA(nullptr, PACKAGE, WIN_SECPKG_CRED_OUTBOUND,
                                                   &Credentials);
    if (st != WIN_SEC_E_OK) {
        char text[KRBTXT_SIZE];
        const int code = krbtxt(st, text);
        return err_tvl(static_cast<int16_t>(code), "%s", text);
    }
    Credentials_held = true;
    return 0;
}

int krbcon(int ids, const char* principal) {
    // Server tokens are allocated in this group by kr_tok and freed from it once a step has
    // consumed them.
    tvgMemoryGroup group;
    int st = group.get(tvg::NO_CATEGORY, "krbcon");
    if (st < 0) return st;
    sec_token input;
    for (int step = 0;; ++step) {
        sec_token output;
        const int32_t result = initialize_step(step, principal, input, &output);
        // The step has used the server's token by now, so it is freed before any of the returns
        // below.
        if (input.data != nullptr) tvg_memfree(group.group(), input.data);
        input = sec_token{};
        if (result != WIN_SEC_E_OK && result != WIN_SEC_I_CONTINUE_NEEDED) {
            free_output(&output);
            char text[KRBTXT_SIZE];
            const int code = krbtxt(result, text);
            return send_error(ids, code, text);
        }
        if (result == WIN_SEC_I_CONTINUE_NEEDED && output.size == 0) {
            // The status could not tell the server that no token follows.
            free_output(&output);
            return send_error(ids, 94, EMPTY_TOKEN);
        }
        // The status goes first and a token frame only when there are bytes. An empty token gets
        // this far only with WIN_SEC_E_OK, because the check above stops it while the provider
        // wants to continue.
        st = kw_sst(ids, KRB_TOKEN);
        if (st >= 0 && output.size > 0) st = kw_tok(ids, output.data, output.size);
        free_output(&output);
        if (st < 0) return st;

        const int status = kr_sst(ids);
        if (status < 0) return status;  // a read failure, or the peer's word with its top bit set
        const auto word = static_cast<uint32_t>(status);
        const uint32_t kind = word & KIND_MASK;
        // The provider is finished, so this is the last word read: KRB_TOKEN means success, and no
        // token frame is read after it.
        if (result == WIN_SEC_E_OK) return kind == KRB_TOKEN ? 0 : server_error(ids, word);
        if (kind == KRB_COMPLETE) return 0;
        if (kind == KRB_ERROR) return server_error(ids, word);
        if (kind != KRB_TOKEN && kind != KRB_SERVER_TOKEN) return err_tvl(94, "%s", INVALID_STATUS);
        unsigned char* token = nullptr;
        uint32_t length = 0;
        st = kr_tok(ids, group.group(), &token, &length);
        if (st < 0) return st;
        // The next step needs input, so an empty token ends the handshake here; this error is
        // recorded locally and not sent to the server.
        if (length == 0) return err_tvl(94, "%s", INVALID_STATUS);
        // The token now belongs to input and is freed after the next initialize_step.
        input.data = token;
        input.size = length;
    }
}

int libcrd(int which) {
    if (which == 1) return release_inbound();
    if (which != 0 || Secmod != 2 || !Credentials_held) return 0;
    // Cleared before the call, so a failed release is reported once and not tried again by a later
    // libcrd(0).
    Credentials_held = false;
    if (api().FreeCredentialsHandle(&Credentials) != WIN_SEC_E_OK) return err_tvl(94, "libcrd");
    Credentials = sec_handle{};
    return 0;
}

int libctx(int which) {
    if (which == 1) {
        release_accept_context();
        return 0;
    }
    // Without a held context this does nothing, so libctx(0) may be called repeatedly or after a
    // handshake that failed at step 0.
    if (which != 0 || !Context_held) return 0;
    Context_held = false;
    if (api().DeleteSecurityContext(&Context) != WIN_SEC_E_OK) err_tvl(94, "libctx");
    Context = sec_handle{};
    return 0;
}

}  // namespace tvl::win
