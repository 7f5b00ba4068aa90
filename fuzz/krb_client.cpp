// The client side of the Kerberos handshake against server bytes of any kind (status words,
// token and error-text frames, a peer that stops anywhere), with the provider's results scripted
// from the first bytes. Property: the result is 0, minus the engine error it recorded, or a
// status word with its top bit set that the server sent; the handshake's memory group is freed
// and every handle of the provider is given back.
#include <cstdio>
#include <cstring>

#include "comm/kerberos.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "support.h"
#include "win/register.h"
#include "win/winapi.h"
#include "win/winapi_fake.h"

namespace fake = tvltest::winfake;
using namespace tvl::win;

namespace {

[[noreturn]] void fail(const char* what) { tvlfuzz::property_failed("krb_client", what); }

// True when the server's bytes hold the 32-bit word (as sent, high byte first).
bool sent(const uint8_t* data, size_t size, int32_t word) {
    const auto w = static_cast<uint32_t>(word);
    const uint8_t bytes[4] = {static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(w >> 16),
                              static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)};
    for (size_t i = 0; i + 4 <= size; ++i)
        if (memcmp(data + i, bytes, 4) == 0) return true;
    return false;
}

constexpr int IDS = 7;
const win_long STATUSES[] = {WIN_SEC_E_OK,          WIN_SEC_I_CONTINUE_NEEDED,
                             WIN_SEC_E_LOGON_DENIED, WIN_SEC_E_INVALID_TOKEN,
                             WIN_SEC_I_COMPLETE_NEEDED, WIN_SEC_E_NO_CREDENTIALS};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start();
    tvlfuzz::next_input();
    static tvlfuzz::memory_channel channel(IDS);
    fake::reset();
    register_windows_operations(fake::api());
    Secmod = 2;
    if (krbini() != 0) fail("no credentials");

    // Scripted provider steps: a count, then per step a status and a token length.
    size_t at = 0;
    const size_t steps = size > 0 ? data[at++] % 4 : 0;
    for (size_t i = 0; i < steps && at + 2 <= size; ++i, at += 2)
        fake::script("InitializeSecurityContextA",
                     {STATUSES[data[at] % std::size(STATUSES)], 0,
                      std::string(data[at + 1] % 8, 't')});
    channel.load(data + at, size - at, 8);

    const uint32_t before = usemem();
    raz_err();
    const int st = krbcon(channel.id(), "HOST/srv1.example.test");
    const int recorded = Errtvl;
    libctx(0);
    if (st > 0) fail("positive result");
    if (st < 0 && st != -recorded && !sent(data + at, size - at, st))
        fail("the result is neither the recorded error nor a status word of the server");
    if (usemem() != before) fail("the krbcon group was not freed");
    if (fake::open_handles() != std::vector<std::string>{"credentials"}) fail("a handle left open");
    libcrd(0);
    if (!fake::open_handles().empty() || !fake::fake().double_closes.empty())
        fail("handles not balanced");
    set_kerberos_ops(nullptr);
    Secmod = 1;
    return 0;
}
