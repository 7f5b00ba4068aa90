// What the directory statements read from the directory service: status bytes (with the error
// text a status of 128 or more fetches), next entries and results buffers, then the stored values
// of the buffer's elements. Each step reads a selector byte off the stream and runs the reader it
// names, until the stream is used up. Properties: a results buffer is written and read only within
// the size the request announced (the buffer is allocated to that size exactly), a length read is
// never above it, and no element is loaded from outside it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "comm/request.h"
#include "interchange/ldap.h"
#include "interp/value.h"
#include "support.h"
#include "values/layout.h"
#include "values/result.h"

namespace {

constexpr int ID = 1;
constexpr int SIZES[] = {0, 1, 6, 8, 20, 40, 1024, 3000};

// Loads every element of a target of type `kind` laid over the buffer, and one past it.
void load_elements(const unsigned char* buffer, int size, int kind) {
    static const unsigned TYPES[] = {TYP_CHARU, TYP_CLBFILE, TYP_BLBFILE};
    static const int LENGTHS[] = {9, 0, 0};
    varan v{};
    v.type = TYPES[kind % 3];
    v.length = static_cast<uint8_t>(LENGTHS[kind % 3]);
    ldap_target t{};
    t.target.var = &v;
    t.element_size = noct(v.type, v.length);
    t.offset = kind >= 3 ? 2 : 0;
    for (int e = 0; e <= size / t.element_size + 1; ++e) {
        owned_value value;
        const int64_t end = t.offset + static_cast<int64_t>(e + 1) * t.element_size;
        if (ldap_value(buffer, size, t, e, value.get()) >= 0 && end > size)
            tvlfuzz::property_failed("ldap_reply", "element loaded from outside the buffer");
    }
}

// Selector bits: 0-1 the reader (0 a status, 1 a results buffer, 2 and 3 a next entry), 2-4 the
// buffer's size, 5-7 the elements' type and offset.
void step(int selector) {
    const int size = SIZES[(selector >> 2) & 7];
    const int reader = selector & 3;
    std::vector<unsigned char> buffer(static_cast<size_t>(size));
    unsigned char* data = size > 0 ? buffer.data() : nullptr;
    int n = 0;
    switch (reader) {
    case 0: rtcldap(ID); return;
    case 1: n = rdldapbuf(ID, data, size); break;
    default: n = nxtldap(ID, 1, data, size); break;
    }
    if (n > size && reader == 1)
        tvlfuzz::property_failed("ldap_reply", "a length above the announced size");
    if (size > 0) load_elements(data, size, selector >> 5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvlfuzz::run_selected_steps(ID, data, size, nullptr, step);
    return 0;
}
