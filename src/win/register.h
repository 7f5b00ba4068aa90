// Installs the Windows bodies of the lower layers' platform entry points (the Kerberos entry
// points of the connection layer, the file server's lock and share operations) over a table of
// Windows calls. The Windows programs call it first thing, with the table of
// win/windows/winapi_windows.cpp; the Linux programs never do.
#pragma once

#include "win/winapi.h"

namespace tvl::win {

void register_windows_operations(const winapi_ops* api);

}  // namespace tvl::win
