// The pages and the client's side of the field data entry tests: two maskgen pages, their
// identities as loading them into the client leaves them, the client's answers and the requests
// it received, and the zone values read and written through the mask accessor.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comm/varaccess.h"
#include "foundation/errors.h"
#include "store/grctx.h"
#include "support/bytes.h"
#include "ui/mkges.h"
#include "ui/mkmaps.h"
#include "values/result.h"
#include "values/varan.h"

namespace tvltest {

// Zones after sorting: 1 Z1, 2 Z2, 3 DASH (never asked), 4 NOTE (a text).
const char* const FORM = R"(mask FORM FRM
window 0 0 200 80
zone Z1 306 10 1 8 2 1 edit 10 "X:10X"
zone Z2 306 10 1 16 2 2 edit 10 "X:10X"
zone DASH 306 10 1 24 2 3 edit 10 "-10X"
zone NOTE 381 0 1 32 2 4 edit 20 "X:20X"
)";
// A second page with a variable of the same name as FORM's Z1, and one of its own.
const char* const COPY = R"(mask COPY CPY
window 0 0 200 80
zone Z1 306 10 1 8 2 1 edit 10 "X:10X"
zone OTHER 306 10 1 16 2 2 edit 10 "X:10X"
)";

// The client's value of a Char 10 field, then its acknowledgement on the field named at protocol
// version 2. A null text sends no value (type byte 0): the field's value stays as it was.
inline Bytes answer_value(const char* text, int code, const char* field = "Pab") {
    Bytes b = bytes({text != nullptr ? 306 - 256 : 0, text != nullptr ? 10 : 0});
    const size_t n = text != nullptr ? std::strlen(text) : 0;
    for (size_t i = 0; text != nullptr && i < 10; ++i)
        b.push_back(i < n ? static_cast<unsigned char>(text[i]) : 0);
    b = b + bytes({0, 8, (code >> 8) & 255, code & 255});
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(field[i]));
    b = b + bytes({0, 0});
    return b;
}

// The requests of header version 1 in the bytes whose body starts with the two code bytes.
inline int count_requests(const Bytes& sent, int cls, int function) {
    int n = 0;
    for (size_t at = 0; at + 3 <= sent.size();) {
        const size_t length = static_cast<size_t>(sent[at + 1] << 8 | sent[at + 2]);
        if (length >= 2 && at + 4 < sent.size() && sent[at + 3] == cls && sent[at + 4] == function)
            ++n;
        at += 3 + length;
    }
    return n;
}

// What loading the page into the client leaves for identities: the page prefix and the zone
// codes "aa", "ab", ... in zone order.
inline void name_page(int slot, const char* prefix) {
    mkpg& p = Pg[slot];
    ini_cl(&p.blocks, p.group, sizeof(s_blk), 4, false);
    ASSERT_GE(gcl_push(&p.blocks), 0);
    s_blk* root = reinterpret_cast<s_blk*>(gcl_get_element_at(&p.blocks, 0));
    std::strcpy(root->ident, prefix);
    root->client_id = static_cast<uint32_t>(slot) << 16 | 0x1A00;
    for (int z = 0; z < p.zone_count; ++z) {
        p.zones[z].ident[0] = 'a';
        p.zones[z].ident[1] = static_cast<char>('a' + z);
        p.zones[z].kind = 1;
    }
    // Every field takes input and none passes over.
    mam(0, slot, 1);
    mam(2, slot, 1);
}

// The value of a zone's element 0, written and read through the mask accessor.
inline void put(int slot, int zone, const std::string& text) {
    tvl::result v{};
    v.type = TYP_CLBFILE;
    ASSERT_GE(v.allocateVsu(32, "test"), 0);
    ASSERT_GE(v.copyStringUtf(text), 0);
    int16_t index[] = {0};
    ASSERT_GE(assign(Pg[slot].zones[zone - 1].var->var, index, 1, reinterpret_cast<res_u*>(&v)), 0)
        << Errmes;
    v.releaseGroup();
}
// Without its padding.
inline std::string get(int slot, int zone) {
    tvl::result v{};
    int16_t index[] = {0};
    EXPECT_GE(get_value(Pg[slot].zones[zone - 1].var->var, index, 1, reinterpret_cast<res_u*>(&v)), 0)
        << Errmes;
    std::string text = v.toString();
    v.releaseGroup();
    while (!text.empty() && (text.back() == ' ' || text.back() == 0)) text.pop_back();
    return text;
}

}  // namespace tvltest
