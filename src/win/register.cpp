#include "win/register.h"

#include "comm/kerberos.h"
#include "server/cmdcheck.h"
#include "server/fsq_platform.h"
#include "server/registry.h"
#include "win/accept.h"
#include "win/command.h"
#include "win/locks.h"
#include "win/process.h"
#include "win/sspi.h"

namespace tvl::win {

namespace {

constexpr kerberos_ops KERBEROS = {krbn2s, krbspn, krbini, krbcon, krbacc, libcrd, libctx};
constexpr fsq_platform_ops FILE_SERVER = {lockfw32, take_lock_error, netGetInfo, popenw32};
constexpr process_platform_ops PROCESSES = {usrkpr_windows};

// The command check's program search: the system directory, then PATH, never the current
// directory, where a peer could plant a program under a known name.
int checked_program(std::string& path, const char* name) {
    return whichw32(&path, name, search_from::system_directory);
}
constexpr cmdcheck_platform_ops COMMAND_CHECK = {checked_program};

}  // namespace

void register_windows_operations(const winapi_ops* api) {
    set_winapi(api);
    set_kerberos_ops(&KERBEROS);
    set_fsq_platform_ops(&FILE_SERVER);
    set_process_platform_ops(&PROCESSES);
    set_cmdcheck_platform_ops(&COMMAND_CHECK);
}

}  // namespace tvl::win
