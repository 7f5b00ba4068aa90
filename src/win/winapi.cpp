#include "win/winapi.h"

#include "foundation/errors.h"

namespace tvl::win {

namespace {
const winapi_ops* Installed = nullptr;
const winapi_ops None{};
}  // namespace

void set_winapi(const winapi_ops* ops) { Installed = ops; }

const winapi_ops& api() { return Installed != nullptr ? *Installed : None; }

int mapped_error(const char* text) {
    return err_tvl(static_cast<int16_t>(-set_vstat1(static_cast<int>(api().GetLastError()))), "%s",
                   text);
}

}  // namespace tvl::win
