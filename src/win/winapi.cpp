/*
 * Holds the installed operations table by address; until one is set, api() returns an all-null
 * table.
 */
#include "win/winapi.h"

namespace tvl::win {

namespace {
const winapi_ops* Installed = nullptr;
const winapi_ops None{};
}  // namespace

void set_winapi(const winapi_ops* ops) { Installed = ops; }

const winapi_ops& api() { return Installed != nullptr ? *Installed : None; }

}  // namespace tvl::win
