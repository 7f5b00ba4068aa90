/*
 * Bytes appended by eb_ioa wait in a channel's pending string until sk_ioa moves them to flushed,
 * the part seq_flushed returns; seq_bind must come first.
 */
#include "tables/seqchan.h"

#include <map>

#include "foundation/errors.h"

namespace {

struct memory_channel {
    std::string pending;
    std::string flushed;
};

std::map<int, memory_channel> Channels;

}  // namespace

int seq_bind(int cid) {
    // Rebinding discards both strings, unflushed bytes included.
    Channels[cid] = memory_channel{};
    return 0;
}

int get_abv_by_cid(int cid) {
    return Channels.count(cid) != 0 ? cid : err_tvl(26, "get_abv_by_cid(%d)", cid);
}

int eb_ioa(int handle, const void* data, int n) {
    auto found = Channels.find(handle);
    // A negative n must stop here: cast to size_t below, it would become a huge length.
    if (found == Channels.end() || n < 0) return err_tvl(26, "eb_ioa(%d)", handle);
    found->second.pending.append(static_cast<const char*>(data), static_cast<size_t>(n));
    return 0;
}

int sk_ioa(int handle, int /*offset*/) {
    auto found = Channels.find(handle);
    if (found == Channels.end()) return err_tvl(26, "sk_ioa(%d)", handle);
    // Adds to earlier flushes: "ab", flush, "c", flush leaves "abc".
    found->second.flushed += found->second.pending;
    found->second.pending.clear();
    return 0;
}

std::string seq_flushed(int cid) {
    auto found = Channels.find(cid);
    // An unbound id and a channel with nothing flushed give the same result.
    return found != Channels.end() ? found->second.flushed : std::string();
}
