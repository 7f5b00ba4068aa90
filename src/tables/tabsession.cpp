#include "tables/tabsession.h"

#include "foundation/log.h"

int c_file(int slot, int mode, int level, int type) {
    tvl::log::trace(tvl::log::GENERAL, "c_file(%d,%d,%d,%d): no open table", slot, mode, level, type);
    return 0;
}

int closeTransaction() {
    tvl::log::trace(tvl::log::GENERAL, "closeTransaction: no table server");
    return 0;
}

int any_trans() { return 0; }

int rlb_trans(int a, int b) {
    tvl::log::trace(tvl::log::GENERAL, "rlb_trans(%d,%d): no transaction", a, b);
    return 0;
}

int U_isam = 0, M_isam = 0;

// No table is open in this build.
uint32_t gr_fil(int /*slot*/) { return 0; }
int get_cdf(int /*definition*/) { return 0; }

int freeprc() {
    tvl::log::trace(tvl::log::GENERAL, "freeprc: no table server process");
    return 0;
}
