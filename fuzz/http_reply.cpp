// The coverage client's HTTP reply reader: the input is what the service sends, cut into
// separate receives. The first byte gives the size of the pieces (1 to 256 bytes, or larger when
// the input would otherwise take more than 64 pieces); the peer then closes.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "comm/http.h"
#include "support.h"

namespace {

// A stream socket on one end of a local socket pair.
class pair_socket : public tvl::stream_socket {
public:
    explicit pair_socket(int descriptor) { descriptor_ = descriptor; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::start();
    // A socket pair holds this much without a reader.
    if (size < 1 || size > 64 * 1024) return 0;
    tvlfuzz::next_input();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    const size_t piece = std::max<size_t>(data[0] + 1u, (size - 1) / 64 + 1);
    for (size_t at = 1; at < size; at += piece) {
        const size_t n = std::min(piece, size - at);
        if (send(sv[1], data + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) __builtin_trap();
    }
    close(sv[1]);

    pair_socket socket(sv[0]);
    HttpResponse response(&socket);
    response.Receive();
    socket.close();
    return 0;
}
