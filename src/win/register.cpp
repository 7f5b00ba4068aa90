#include "win/register.h"

#include "comm/kerberos.h"
#include "server/fsq_platform.h"
#include "server/registry.h"
#include "win/locks.h"
#include "win/process.h"
#include "win/sspi.h"

namespace tvl::win {

namespace {

constexpr kerberos_ops KERBEROS = {krbn2s, krbspn, krbini, krbcon, libcrd, libctx};
constexpr fsq_platform_ops FILE_SERVER = {lockfw32, take_lock_error, netGetInfo};
constexpr process_platform_ops PROCESSES = {usrkpr_windows};

}  // namespace

void register_windows_operations(const winapi_ops* api) {
    set_winapi(api);
    set_kerberos_ops(&KERBEROS);
    set_fsq_platform_ops(&FILE_SERVER);
    set_process_platform_ops(&PROCESSES);
}

}  // namespace tvl::win
