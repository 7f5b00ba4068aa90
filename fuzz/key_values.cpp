// Key values of records of any bytes. A table of four fields (Integer, Char(10), Date, Decimal)
// has one key over them in an order and with directions the first input byte chooses; the second
// byte is the part count used (0: all); then come the bytes of two records (their Char fields
// zero-padded after their first zero byte, as stored Char fields are).
//
// Property: when pec builds both records' key values, keycmp of them agrees with the comparison
// of the parts themselves (read from the records) in the key's order, a descending part
// reversed; and the key values pec builds are always read back by keycmp without an error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "support.h"
#include "tables/fde.h"
#include "tables/fildesc.h"
#include "tables/kcst.h"
#include "tables/keyval.h"
#include "values/convert.h"
#include "values/dcb.h"
#include "values/layout.h"
#include "values/result.h"
#include "values/varan.h"

namespace {

constexpr int SLOT = 3;
constexpr int RECORD = 38;
constexpr int PARTS = 4;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "key values property: %s\n", what);
    std::abort();
}

varan Fields[PARTS];
k_cst Key;
s_cdf* Table = nullptr;

void start() {
    static const bool started = [] {
        tvlfuzz::start();
        if (cbu_get_grp() == 0 && cbu_ini(512) < 0) fail("cbu_ini");
        const uint32_t group = tvg_get(nullptr, nullptr, 3, "KEYS");
        Table = static_cast<s_cdf*>(tvg_malloc(group, sizeof(s_cdf)));
        if (Table == nullptr) fail("descriptor");
        std::memset(Table, 0, sizeof *Table);
        Table->group = group;
        Table->base_slot = SLOT;
        Fields[0] = table_field("N", TYP_INTEGER, 0, 1, 0);
        Fields[1] = table_field("NAME", TYP_CHAR, 10, 1, 4);
        Fields[2] = table_field("D", TYP_DATE, 0, 1, 14);
        Fields[3] = table_field("AMOUNT", TYP_DECIMAL, 0, 1, 18);
        Table->fields = Fields;
        Table->field_count = PARTS;
        Table->record_size = RECORD;
        if (cbu_new(1, group, RECORD, &Table->record_buffer, "record") < 0) fail("record");
        Table->keys[0] = &Key;
        Table->key_count = 1;
        if (set_cdf(SLOT, Table) < 0) fail("set_cdf");
        return true;
    }();
    (void)started;
}

// The key: parts in the order of the permutation number, directions from its low bits.
void choose_key(uint8_t choice) {
    int order[PARTS] = {1, 2, 3, 4};
    for (int i = PARTS - 1, c = choice >> 4; i > 0; --i, c /= 2) std::swap(order[i], order[c % (i + 1)]);
    Key = k_cst{};
    std::strcpy(Key.name, "K");
    Key.number = 1;
    Key.part_count = PARTS;
    Key.reversed = (choice & 0x08) != 0 ? 1 : 0;
    for (int p = 0; p < PARTS; ++p) {
        const varan& f = Fields[order[p] - 1];
        Key.part_field[p] = static_cast<uint16_t>(order[p]);
        Key.part_desc[p] = static_cast<uint8_t>((choice >> (p % 3)) & 1);
        Key.part_type[p] = static_cast<uint16_t>(f.type);
        Key.part_length[p] = f.length;
    }
}

void load(const uint8_t* record) { std::memcpy(cbu_bu(Table->record_buffer), record, RECORD); }

// The comparison of the records' parts in the key's order; false when a part cannot be read.
bool expected(const uint8_t* a, const uint8_t* b, int parts, int* order) {
    *order = 0;
    for (int p = 1; p <= parts; ++p) {
        tvl::result va{}, vb{};
        res_u* x = reinterpret_cast<res_u*>(&va);
        res_u* y = reinterpret_cast<res_u*>(&vb);
        load(a);
        int st = gt_suk(SLOT, 1, p, x);
        load(b);
        if (st >= 0) st = gt_suk(SLOT, 1, p, y);
        int o = 0;
        if (st >= 0) st = cmp_exp(x, y, &o);
        va.releaseGroup();
        vb.releaseGroup();
        if (st < 0) return false;
        if (o != 0) {
            *order = modsuk(SLOT, 1, p) != 0 ? -o : o;
            return true;
        }
    }
    return true;
}

// Record `which` from the parts decoded from 22 input bytes: N (4 bytes), NAME (10 bytes, ended
// by its first zero byte, zero-padded as stored Char fields are), D (a day number of 3 bytes, the
// range a key value's Date holds), AMOUNT (4 bytes of integer and a byte giving 0 to 4 decimals).
void make_record(uint8_t* record, const uint8_t* in) {
    std::memset(record, 0, RECORD);
    std::memcpy(record, in, 4);
    const void* end = std::memchr(in + 4, 0, 10);
    std::memcpy(record + 4, in + 4, end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - (in + 4)) : 10);
    std::memcpy(record + 15, in + 14, 3);
    const int32_t units = static_cast<int32_t>((uint32_t{in[17]} << 24) | (uint32_t{in[18]} << 16) |
                                               (uint32_t{in[19]} << 8) | in[20]);
    char text[32];
    const int scale = in[21] % 5;
    std::snprintf(text, sizeof text, "%d", units);
    std::string digits = text;
    const bool negative = digits[0] == '-';
    if (negative) digits.erase(0, 1);
    while (static_cast<int>(digits.size()) <= scale) digits.insert(0, "0");
    if (scale > 0) digits.insert(digits.size() - static_cast<size_t>(scale), ".");
    tvl::result amount{};
    res_u* a = reinterpret_cast<res_u*>(&amount);
    amount.type = TYP_DECIMAL;
    s_dcb value{};
    if (strdcb(&value, ((negative ? "-" : "") + digits).c_str()) < 0) fail("strdcb");
    std::memcpy(&amount.dcb_val, &value, sizeof value);
    if (rs2vad(record + 18, 0, TYP_DECIMAL, 0, a, 0) < 0) fail("rs2vad");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    start();
    tvlfuzz::next_input();
    uint8_t parts_in[44] = {};
    std::memcpy(parts_in, data + 2, std::min(size - 2, sizeof parts_in));
    uint8_t records[2 * RECORD];
    make_record(records, parts_in);
    make_record(records + RECORD, parts_in + 22);
    choose_key(data[0]);
    const int count = data[1] % (PARTS + 1);
    unsigned char ka[KEY_VALUE_MAX + 8], kb[KEY_VALUE_MAX + 8];
    load(records);
    const int na = pec(SLOT, 1, count, ka);
    load(records + RECORD);
    const int nb = pec(SLOT, 1, count, kb);
    int want = 0;
    const int parts = count == 0 ? PARTS : count;
    if (na < 0 || nb < 0) fail("pec refused a record");
    if (!expected(records, records + RECORD, parts, &want)) fail("a part cannot be read");
    if (na > KEY_VALUE_MAX || nb > KEY_VALUE_MAX) fail("key value past its limit");
    int order = 0;
    const int st = keycmp(&order, SLOT, 1, count, ka, kb);
    if (st < 0) fail("keycmp refused what pec built");
    if (order != want) fail("keycmp disagrees with the parts");
    if ((st == 0) != (order == 0)) fail("result and order disagree");
    raz_err();
    return 0;
}
