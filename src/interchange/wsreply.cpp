#include "interchange/wsreply.h"

#include "comm/request.h"
#include "comm/wsmsg.h"
#include "interchange/wslog.h"

int wserro(int ids, uint32_t log_flags, const s_dcb* elapsed) {
    for (int block = 0; block < 2; ++block) {
        const int st = wl_req(ids, WS_NO_VALUE, sizeof WS_NO_VALUE);
        if (st < 0) return st;
    }
    if (getProtocolVersion(ids) >= WS_PROTO_LOG) {
        const int st = wr_log(ids, log_flags, elapsed, nullptr);
        if (st < 0) return st;
    }
    return req_ex(ids);
}
