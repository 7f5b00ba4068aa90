#include "interp/transaction.h"

#include "foundation/log.h"

int rlb_trans_final(int top) {
    tvl::log::trace(tvl::log::GENERAL, "rlb_trans_final(%d): no transaction", top);
    return 0;
}
