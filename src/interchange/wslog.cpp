/*
 * Builds the timing block in memory and sends it with one wl_req; the length in front is filled in
 * at the end, because an entry's size depends on its value.
 */
#include "interchange/wslog.h"

#include <string>

#include "comm/request.h"
#include "values/layout.h"
#include "values/result.h"

namespace {

// A Decimal typed value record, or two zero bytes when the time is absent or not asked for.
void entry(std::string& out, bool asked, const s_dcb* time) {
    if (!asked || time == nullptr) {
        out.append(2, '\0');
        return;
    }
    tvl::result r{};
    r.type = TYP_DECIMAL;
    r.dcb_val = *time;
    unsigned char record[64];
    const int n = rs2akp(record, sizeof record, reinterpret_cast<res_u*>(&r), 0);
    if (n <= 0) {
        out.append(2, '\0');
        return;
    }
    out.append(reinterpret_cast<const char*>(record), static_cast<size_t>(n));
}

}  // namespace

int wr_log(int ids, uint32_t flags, const s_dcb* elapsed, const s_dcb* runtime) {
    std::string block(4, '\0');
    // The braces make a string of the two characters 0 and 4, the 16-bit count of entries;
    // parentheses would give zero copies of character 4.
    block += std::string{0, 4};
    entry(block, false, nullptr);
    entry(block, (flags & WS_LOG_ELAPSED) != 0, elapsed);
    entry(block, (flags & WS_LOG_RUNTIME) != 0, runtime);
    entry(block, false, nullptr);
    const uint32_t rest = static_cast<uint32_t>(block.size() - 4);
    for (int i = 0; i < 4; ++i) block[i] = static_cast<char>(rest >> (24 - 8 * i));
    return wl_req(ids, block.data(), static_cast<int>(block.size()));
}
