// The data-entry exchange's reading of the client's answer: the field value, the context block
// above protocol version 64, the acknowledgement and its payload. The first byte chooses the
// protocol version (1, 2, 64, 65 or 69), the second the size of the result buffer; the rest is
// what the client sends, read until it is used up. Properties: the identity keeps its zero end,
// the result buffer claims no more than it holds, and nothing is written past it.
//
// A first byte with its top bit set reads the answers of the terminal requests instead: the
// interruption poll's status byte and the block exchange's count and values, in turn until the
// input is used up; the second byte gives the blocks asked (its upper seven bits) and whether the
// array holds 2 or 200 blocks (its lowest bit). Properties: the status is a signed byte, the
// block count an unsigned one, and the array changes only within what came, what it holds and
// the largest exchange.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/signal.h"
#include "interp/uiservices.h"
#include "support.h"
#include "ui/dataentry.h"
#include "ui/terminal.h"
#include "values/result.h"

namespace {

constexpr int ID = 1;
constexpr int VERSIONS[] = {1, 2, 64, 65, 69};
constexpr int GUARD = 16;

[[noreturn]] void broken(const char* property) {
    std::fprintf(stderr, "data_entry: %s\n", property);
    std::abort();
}

constexpr uint8_t TERMINAL = 0x80;
constexpr int16_t UNTOUCHED = 0x5A5A;

void terminal_answers(uint8_t shape) {
    const int count = shape >> 1;
    const int capacity = (shape & 1) != 0 ? 800 : 8;
    int16_t values[800 + GUARD];
    for (int round = 0; round < 64; ++round) {
        raz_err();
        Sigflg = 0;
        const int status = ridint();
        if (status < -128 || status > 127) broken("interruption status beyond a signed byte");
        if (status < 0 && Errtvl != 0) return;  // the input is used up
        std::fill(std::begin(values), std::end(values), UNTOUCHED);
        const int blocks = blkedt(count, values, capacity);
        if (blocks < 0) return;
        if (blocks > 255) broken("block count beyond an unsigned byte");
        const int kept = std::min({blocks * 4, capacity, BLOCKS_MAX * 4});
        for (int i = kept; i < static_cast<int>(std::size(values)); ++i)
            if (values[i] != UNTOUCHED) broken("value written beyond what was kept");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    tvlfuzz::start();
    static tvlfuzz::memory_channel channel(ID);
    tvlfuzz::next_input();
    channel.load(data + 2, size - 2, VERSIONS[(data[0] & ~TERMINAL) % 5]);
    Tcomid = ID;
    if ((data[0] & TERMINAL) != 0) {
        terminal_answers(data[1]);
        return 0;
    }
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
