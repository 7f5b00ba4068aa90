#include "win/register.h"

#include "comm/kerberos.h"
#include "win/sspi.h"

namespace tvl::win {

namespace {

constexpr kerberos_ops KERBEROS = {krbn2s, krbspn, krbini, krbcon, libcrd, libctx};

}  // namespace

void register_windows_operations(const winapi_ops* api) {
    set_winapi(api);
    set_kerberos_ops(&KERBEROS);
}

}  // namespace tvl::win
