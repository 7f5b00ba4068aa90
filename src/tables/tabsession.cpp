#include "tables/tabsession.h"

#include "foundation/log.h"

int closeTransaction() {
    tvl::log::trace(tvl::log::GENERAL, "closeTransaction: no table server");
    return 0;
}

int any_trans() { return 0; }

int rlb_trans(int a, int b) {
    tvl::log::trace(tvl::log::GENERAL, "rlb_trans(%d,%d): no transaction", a, b);
    return 0;
}

int U_isam = 0;

int freeprc() {
    tvl::log::trace(tvl::log::GENERAL, "freeprc: no table server process");
    return 0;
}
