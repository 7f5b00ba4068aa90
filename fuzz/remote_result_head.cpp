// The client's side of a remote exchange, from its bytes on a memory channel: after the request
// (written to the channel's output), a value answer, a count and that many value answers, a u16
// length and the result head of that length (of any length), and the final value message. The
// first byte chooses the protocol version (65 to 69). Property: a remote error registered keeps
// at most 256 units of text, Verrnremote is the error number the head carried or 0, and the
// result record holds a value of a known type or none.
#include <cstdio>
#include <cstdlib>

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interchange/inexui.h"
#include "interp/errbuiltins.h"
#include "interp/optvllisten.h"
#include "support.h"
#include "ui/identity.h"
#include "values/result.h"

namespace {

constexpr int ID = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    tvlfuzz::start();
    static tvlfuzz::memory_channel channel(ID);
    tvlfuzz::next_input();
    const int protocol = 65 + data[0] % 5;
    channel.load(data + 1, size - 1, protocol);
    Reqist = reqnis;

    const uint32_t group = tvg_get(nullptr, nullptr, tvg::STACK_BUFFERS, "inexui");
    if (group == 0) return 0;
    ini_cl(&Optvllisten_errors, group, sizeof(remote_error), 4, false);
    Verrnremote = 0;
    ui_call_blocks blocks;
    blocks.descriptors.assign(2, '\0');
    blocks.values.assign(2, '\0');
    tvl::result result{};
    execui_serv2client(ID, nullptr, "LAB", 0, blocks, reinterpret_cast<res_u*>(&result));
    char16_t text[REMOTE_ERROR_UNITS + 8] = {};
    const int units = optvllisten_handle_remote_errors(&Optvllisten_errors, text, REMOTE_ERROR_UNITS);
    if (units > REMOTE_ERROR_UNITS) tvlfuzz::property_failed("remote_result_head", "error text too long");
    if (Verrnremote < 0 || Verrnremote > 0xFFFF)
        tvlfuzz::property_failed("remote_result_head", "error number out of the head's range");
    if (result.type != 0 && result.type < 256)
        tvlfuzz::property_failed("remote_result_head", "result of an unknown type");
    result.releaseGroup();
    Optvllisten_errors = {};
    tvg_free(group);
    raz_err();
    return 0;
}
