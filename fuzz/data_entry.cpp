// The data-entry exchange's reading of the client's answer: the field value, the context block
// above protocol version 64, the acknowledgement and its payload. The first byte chooses the
// protocol version (1, 2, 64, 65 or 69), the second the size of the result buffer; the rest is
// what the client sends, read until it is used up. Properties: the identity keeps its zero end,
// the result buffer claims no more than it holds, and nothing is written past it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/signal.h"
#include "interp/uiservices.h"
#include "support.h"
#include "ui/dataentry.h"
#include "values/result.h"

namespace {

constexpr int ID = 1;
constexpr int VERSIONS[] = {1, 2, 64, 65, 69};
constexpr int GUARD = 16;

[[noreturn]] void broken(const char* property) {
    std::fprintf(stderr, "data_entry: %s\n", property);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    tvlfuzz::start();
    static tvlfuzz::memory_channel channel(ID);
    tvlfuzz::next_input();
    channel.load(data + 2, size - 2, VERSIONS[data[0] % 5]);
    Tcomid = ID;
    const int room = data[1] % 64;
    unsigned char result[64 + GUARD];
    std::memset(result, 0xA5, sizeof result);
    const unsigned char request[] = {14, 30, 'A', 'B', 0, 0, 0, 0};
    for (int round = 0; round < 64; ++round) {
        // The session-end signal is counted; the harness takes any number of them.
        Sigflg = 0;
        s_mis field{};
        std::memcpy(field.text, "AB", 2);
        tvl::result value{};
        value.type = TYP_CLBFILE;
        const int code = clientDataEntry(request, round == 0 ? 0 : sizeof request,
                                         reinterpret_cast<res_u*>(&value), &field, result, room);
        value.releaseGroup();
        if (field.text[sizeof field.text - 1] != 0) broken("identity without its zero end");
        for (int i = room; i < static_cast<int>(sizeof result); ++i)
            if (result[i] != 0xA5) broken("written past the result buffer");
        if (room >= 2 && ((result[0] << 8) | result[1]) > room - 2)
            broken("result claims more than it holds");
        if (code < 0) break;
    }
    return 0;
}
