// The accepting side of the Kerberos handshake against client bytes of any kind (status words,
// token and error-text frames, a client that stops anywhere), with the provider's results and
// the context's attributes scripted from the first bytes. Property: success only after the
// provider completed a context that allows delegation, with the client's token kept; every
// other result negative; the handshake's memory group freed and every handle given back.
#include <cstdio>
#include <cstring>

#include "comm/kerberos.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "support.h"
#include "win/accept.h"
#include "win/register.h"
#include "win/winapi.h"
#include "win/winapi_fake.h"

namespace fake = tvltest::winfake;
using namespace tvl::win;

namespace {

[[noreturn]] void fail(const char* what) { tvlfuzz::property_failed("krb_accept", what); }

constexpr int IDS = 1;
const win_long STATUSES[] = {WIN_SEC_E_OK, WIN_SEC_I_CONTINUE_NEEDED, WIN_SEC_E_INVALID_TOKEN,
                             WIN_SEC_E_LOGON_DENIED, WIN_SEC_I_COMPLETE_NEEDED};
const char* const FAILING[] = {"", "OpenThreadToken", "DuplicateTokenEx",
                               "ImpersonateSecurityContext", "RevertSecurityContext",
                               "AcquireCredentialsHandleA"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start();
    tvlfuzz::next_input();
    static tvlfuzz::memory_channel channel(IDS);
    fake::reset();
    register_windows_operations(fake::api());

    // The first bytes: the context's attributes, a call that fails, then a count of provider
    // steps, each a status and a token length.
    size_t at = 0;
    fake::fake().accept_attributes = size > at ? data[at++] % 4 : 3;
    const char* failing = FAILING[size > at ? data[at++] % std::size(FAILING) : 0];
    if (failing[0] != '\0')
        fake::script(failing, {strcmp(failing, "AcquireCredentialsHandleA") == 0 ||
                                       strstr(failing, "Security") != nullptr
                                   ? WIN_SEC_E_INVALID_TOKEN
                                   : 0,
                               WIN_ERROR_ACCESS_DENIED, ""});
    const size_t steps = size > at ? data[at++] % 4 : 0;
    bool completed = false;
    for (size_t i = 0; i < steps && at + 2 <= size; ++i, at += 2) {
        const win_long status = STATUSES[data[at] % std::size(STATUSES)];
        completed = completed || status == WIN_SEC_E_OK;
        fake::script("AcceptSecurityContext", {status, 0, std::string(data[at + 1] % 8, 't')});
    }
    acquire_inbound();
    raz_err();
    channel.load(data + at, size - at, 8);

    const uint32_t before = usemem();
    char user[256];
    char domain[256];
    int flags = 0;
    const int st = ::krbacc(channel.id(), user, sizeof user, domain, sizeof domain, &flags);
    if (st > 0) fail("positive result");
    if (st == 0) {
        if ((fake::fake().accept_attributes & WIN_ASC_RET_DELEGATE) == 0)
            fail("accepted without delegation");
        if (!completed && fake::calls_of("AcceptSecurityContext").empty())
            fail("accepted without a context");
        if (start_token() == nullptr) fail("accepted without the client's token");
        if (strcmp(user, "bob") != 0 || strcmp(domain, "DOM") != 0) fail("wrong account");
    } else if (start_token() != nullptr) {
        fail("a refused client's token kept");
    }
    if (usemem() != before) fail("the krbacc group was not freed");
    release_accept_context();
    release_inbound();
    close_start_token();
    if (!fake::open_handles().empty() || !fake::fake().double_closes.empty())
        fail("handles not balanced");
    raz_err();
    set_kerberos_ops(nullptr);
    return 0;
}
