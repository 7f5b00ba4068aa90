// What the printer conversation reads from its peer: the header's reply lines (as a byte stream
// and as string acknowledgements), lines, status words, an asked value and the u32-length chunks
// of a large object. Each step reads a selector byte off the stream, then runs the reader it
// names, until the stream is used up. Properties: a line is zero-ended within its buffer and its
// length is what the buffer holds.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/request.h"
#include "foundation/memgroup.h"
#include "interp/uiservices.h"
#include "support.h"
#include "ui/printer.h"
#include "values/result.h"

namespace {

constexpr int ID = 1;

[[noreturn]] void broken(const char* property) {
    std::fprintf(stderr, "printer_reply: %s\n", property);
    std::abort();
}

int line(int size) {
    char buffer[300];
    std::memset(buffer, 0x5A, sizeof buffer);
    const int n = imp_uget(buffer, size);
    if (n >= 0) {
        if (n > size - 1) broken("line longer than its buffer");
        if (buffer[n] != 0) broken("line without its zero end");
    }
    for (int i = size; i < static_cast<int>(sizeof buffer); ++i)
        if (buffer[i] != 0x5A) broken("written past the line buffer");
    return n;
}

int step(int selector) {
    tvl::result value{};
    auto* v = reinterpret_cast<res_u*>(&value);
    int st = 0;
    Impmio = (selector >> 4) & 1;
    switch (selector % 7) {
        case 0: st = sendHeaderToPrinter(); break;
        case 1: st = line(1 + selector % 257); break;
        case 2: st = rep_imp(v); break;
        case 3: {
            value.type = TYP_INTEGER;
            st = imp_rask(v);
            break;
        }
        case 4: {
            int status = 0;
            st = imp_repstat(230, &status, v);
            break;
        }
        case 5: {
            const uint32_t group = tvg_get(nullptr, nullptr, 0, "printer_reply");
            st = imp_lob(group, 1, v);
            tvg_free(group);
            break;
        }
        default: st = imp_flush(); break;
    }
    value.releaseGroup();
    return st;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::run_selected_steps(
        ID, data, size,
        [] {
            Tcomid = ID;
            Icomid = ID;
        },
        [](int selector) { step(selector); });
    return 0;
}
