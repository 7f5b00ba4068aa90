// The remote errors of a link's start-up dialogue: texts a remote engine sends in its message
// boxes, trapped into the error list, then the text of the first error that a failed dialogue
// reports. Each step reads off the peer's stream a kind byte, a variant byte and two texts (a
// length byte, then that many UTF-16 units), and hands them to the trap, which also answers the
// box on the link's channel. The first input byte is the capacity of the error text. Property:
// the text is zero-ended within the capacity.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "answer_channel.h"
#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interp/optvllisten.h"
#include "support.h"
#include "tables/seqio.h"
#include "ui/peerui.h"

namespace {

constexpr int ID = 1;

// One text off the stream; false when the stream ends first.
bool read_text(std::u16string* out) {
    unsigned char n = 0;
    if (rl_ack(ID, &n, 1) != 0) return false;
    out->clear();
    for (int i = 0; i < n; ++i) {
        unsigned char unit[2];
        if (rl_ack(ID, unit, 2) != 0) return false;
        out->push_back(static_cast<char16_t>(unit[0] << 8 | unit[1]));
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int capacity = data[0] % (REMOTE_ERROR_UNITS + 1);
    tvlfuzz::load_peer_input(data + 1, size - 1, 8, "remote_errors.out", ID);
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::STACK_BUFFERS, "ouvtvllisten_i");
    if (group == 0) std::abort();
    ini_cl(&Optvllisten_errors, group, sizeof(remote_error), 4, false);
    unsigned char kind[2];
    std::u16string first, second;
    while (rl_ack(ID, kind, 2) == 0 && read_text(&first) && read_text(&second))
        optvllisten_trap_errors(first.c_str(), second.c_str(), 0, kind[0], kind[1], 0, 0, ID);
    char16_t text[REMOTE_ERROR_UNITS + 1];
    for (char16_t& unit : text) unit = u'#';
    const int n = optvllisten_handle_remote_errors(&Optvllisten_errors, text, capacity);
    if (capacity > 0 && (n < 0 || n >= capacity || text[n] != u'\0')) std::abort();
    if (capacity == 0 && (n != 0 || text[0] != u'#')) std::abort();
    tvg_free(group);
    Optvllisten_errors = {};
    raz_err();
    return 0;
}
