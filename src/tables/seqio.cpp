#include "tables/seqio.h"

#include "foundation/log.h"

int32_t Asctyp = 0;

int ini_io() {
    tvl::log::trace(tvl::log::GENERAL, "ini_io: no sequential channel");
    return 0;
}
