// Key and update-tick accessors of the open-table slots.
#include <cstring>

#include <algorithm>
#include <string>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "foundation/cbu.h"
#include "store/grctx.h"
#include "values/layout.h"
#include "foundation/errors.h"
#include "foundation/strings.h"
#include "tables/fildesc.h"
#include "tables/kcst.h"
#include "values/result.h"
#include "values/varan.h"

namespace {

// The key of a live slot: 0 with *k, -21 unrecorded for a key out of range, or the slot error.
int key_of(int slot, int key, const k_cst** k) {
    s_cdf* d = nullptr;
    if (const int st = cl_cdf(slot, &d); st < 0) return st;
    // The CDF_KEYS test keeps the index inside the array whatever key_count says, and an empty
    // entry is treated as a key that does not exist.
    if (key < 1 || key > d->key_count || key > CDF_KEYS || d->keys[key - 1] == nullptr) return -21;
    *k = d->keys[key - 1];
    return 0;
}

// The key's part: 0 with *p its index, or error 55 naming the key.
int part_of(const k_cst* k, int part, int* p) {
    // KEY_PARTS bounds the part arrays in the same way, independently of part_count.
    if (part < 1 || part > k->part_count || part > KEY_PARTS) return err_tvl(55, "%.12s", k->name);
    *p = part - 1;
    return 0;
}

// The descriptor, key and part index of a key part: 0, or the error of key_of or part_of.
int key_part(int slot, int key, int part, s_cdf** d, const k_cst** k, int* p) {
    int st = key_of(slot, key, k);
    if (st == 0) st = part_of(*k, part, p);
    // The status can be ignored because key_of has just proved the slot live.
    if (st == 0) get_cdf(slot, d);
    return st;
}

// Code of a field-reference expression cell: type, server table number, offset, length.
constexpr int FIELD_REFERENCE = 336;

// The record bytes of a part: the address, type and length of the value, inside the base table's
// record buffer *buffer.
struct part_place {
    // Set only after inside has accepted the offset, so an address outside the record is never
    // formed.
    unsigned char* at;
    unsigned type;
    int length;
    uint64_t buffer;
};

// Checks that a value of the type and length at offset lies inside the record.
int inside(const part_place& place, int64_t offset, int32_t size) {
    const int64_t bytes = noct(place.type, place.length);
    // The sum is made in 64 bits and may equal the record size: in a record of 100 bytes, a 4-byte
    // value fits at offset 96 and fails at 97.
    if (offset < 0 || bytes <= 0 || offset + bytes > size)
        return err_tvl(26, "key part at %lld outside the record", static_cast<long long>(offset));
    return 0;
}

// The place of a field part: the field's element, a Char part cut to its start and end.
int field_place(int slot, const s_cdf* d, const k_cst* k, int p, part_place* place) {
    varan v{};
    int st = gt_vsk(d, k->part_field[p], &v);
    if (st < 0) return st;
    int32_t size = 0;
    st = buffic(slot, &place->buffer, &size);
    if (st < 0) return st;
    // part_index counts array elements from 0: a field at offset 10 with 4-byte elements and index
    // 2 gives 18.
    int64_t offset = v.offset + int64_t{k->part_index[p]} * noct(v.type, v.length);
    int length = v.length;
    place->type = k->part_type[p];
    if (place->type == TYP_CHAR) {
        const int start = k->part_start[p];
        // Start and end count from 1 and are inclusive, and an end of 0 means the end of the
        // field. For a Char 10 at offset 20, start 3 and end 5 give offset 22 and length 3.
        const int end = k->part_end[p] != 0 ? k->part_end[p] : v.length;
        if (start != 0) {
            offset += start - 1;
            length = end - start + 1;
        } else {
            // Without a start the value begins at the field's first byte, so the end is also the
            // length.
            length = end;
        }
    }
    place->length = length;
    // An end well before the start gives a negative length, for example start 6 and end 4 give -1;
    // it is refused before noct sees it.
    if (length < 0) return err_tvl(26, "key part length %d", length);
    st = inside(*place, offset, size);
    if (st < 0) return st;
    place->at = cbu_bu(place->buffer) + offset;
    return 0;
}

// The key's expression context, or null.
grctx* key_program(const s_cdf* d, int key) {
    const int context = d->key_expr_slot[key - 1];
    // A number outside the array, such as a negative one, means that the key has no expression
    // context.
    return context >= 0 && context < CDF_KEY_CONTEXTS ? d->key_contexts[context] : nullptr;
}

// Stored name of the update-tick field: a tilde and the keyword code of UPDTICK.
constexpr char UPDTICK_NAME[] = {'~', 87, 0};

// The update-tick field of a live slot's record class, or the error.
int tick_field(int slot, varan** v) {
    s_cdf* d = nullptr;
    if (const int st = cl_ok(slot); st < 0) return st;
    // Cannot fail after cl_ok, so its status is not looked at.
    get_cdf(slot, &d);
    if (test_var(d->record_class, UPDTICK_NAME, v) == 0)
        return err_tvl(26, "No updtick in updticked table");
    return 0;
}

int read_tick(varan* v, int32_t* value) {
    tvl::result r{};
    const int st = get_value(v, nullptr, 0, reinterpret_cast<res_u*>(&r));
    if (st < 0) return st;
    if (r.type != TYP_INTEGER) {
        // A value of another type may hold storage, which is released before the error is
        // returned.
        r.releaseGroup();
        return err_tvl(26, "UPDTICK is not an integer");
    }
    *value = static_cast<int32_t>(r.int_val);
    return 0;
}

int write_tick(varan* v, int32_t value) {
    tvl::result r{};
    r.type = TYP_INTEGER;
    r.int_val = value;
    const var_accessor accessor = v->accessor;
    // Assigning with the accessor in place would go through it. It is put back before the status
    // is looked at, so a failed assignment restores it too; do not return between these steps.
    v->accessor = nullptr;
    const int st = assign(v, nullptr, 0, reinterpret_cast<res_u*>(&r));
    v->accessor = accessor;
    return st;
}

}  // namespace

int nomk(int slot, int key, char* out) {
    const k_cst* k = nullptr;
    const int st = key_of(slot, key, &k);
    if (st < 0) return st;
    tvlcop(out, k->name, sizeof k->name);
    return 0;
}

int nbsk(int slot, int key) {
    const k_cst* k = nullptr;
    const int st = key_of(slot, key, &k);
    return st < 0 ? st : k->part_count;
}

int nbpa(int slot, int key) {
    // Key 0 stands for no key: only the slot is checked, and a live one answers 0.
    if (key == 0) return cl_ok(slot);
    const k_cst* k = nullptr;
    const int st = key_of(slot, key, &k);
    return st < 0 ? st : k->part_count2;
}

int unik(int slot, int key) {
    const k_cst* k = nullptr;
    const int st = key_of(slot, key, &k);
    return st < 0 ? st : k->unique;
}

int conkey(int slot, int key, k_cst* out) {
    const k_cst* k = nullptr;
    const int st = key_of(slot, key, &k);
    if (st < 0) return st;
    *out = *k;
    return k->part_count;
}

// The pointer given out is the descriptor's own key, not a copy, so it must not be used once the
// table is closed.
int keyref(int slot, int key, const k_cst** out) {
    const int st = key_of(slot, key, out);
    return st < 0 ? st : (*out)->part_count;
}

int modsuk(int slot, int key, int part) {
    if (key == 0) return 0;
    const k_cst* k = nullptr;
    int p = 0;
    int st = key_of(slot, key, &k);
    if (st == 0) st = part_of(k, part, &p);
    // A reversed key flips the direction of each part: with 0 and 1 as flags, a descending part of
    // a reversed key gives 1 ^ 1 = 0 and an ascending one 0 ^ 1 = 1.
    return st < 0 ? st : (k->part_desc[p] ^ k->reversed);
}

// Only the low byte of part_length is reported, so 0x0114 gives 20. Type and length are left
// unwritten on error.
int lensuk(int slot, int key, int part, uint16_t* type, int* length) {
    const k_cst* k = nullptr;
    int p = 0;
    int st = key_of(slot, key, &k);
    if (st == 0) st = part_of(k, part, &p);
    if (st < 0) return st;
    *type = k->part_type[p];
    *length = k->part_length[p] & 0xFF;
    return 0;
}

int get_updtick(int slot, int32_t* value) {
    varan* v = nullptr;
    if (const int st = tick_field(slot, &v); st < 0) return st;
    if (value == nullptr) return err_tvl(26, "No updtick val pointer");
    return read_tick(v, value);
}

int set_updtick(int slot, int32_t value, int32_t* previous) {
    varan* v = nullptr;
    int st = tick_field(slot, &v);
    // The old value is read before the new one is written, and a failed read prevents the write. A
    // null previous skips the read.
    if (st == 0 && previous != nullptr) st = read_tick(v, previous);
    return st < 0 ? st : write_tick(v, value);
}

int maj_updtick(int slot) {
    varan* v = nullptr;
    int32_t tick = 0;
    int st = tick_field(slot, &v);
    if (st == 0) st = read_tick(v, &tick);
    // A negative tick starts again at 1: 7 becomes 8, and -5 becomes 1.
    return st < 0 ? st : write_tick(v, tick < 0 ? 1 : tick + 1);
}

// Finds the record bytes of the part first, through the field or through the expression cell, and
// then converts the value into them, so a failed lookup leaves the record unchanged.
int st_suk(int slot, int key, int part, res_u* value) {
    const k_cst* k = nullptr;
    int p = 0;
    s_cdf* d = nullptr;
    int st = key_part(slot, key, part, &d, &k, &p);
    if (st < 0) return st;
    part_place place{};
    if (k->part_field[p] != 0) {
        st = field_place(slot, d, k, p, &place);
    } else {
        const grctx* program = key_program(d, key);
        // The expression number is checked against the program's cell count before gt_exp is
        // called with it; 0 and negative numbers name no cell.
        const s_exp* cell = program != nullptr && k->part_expr[p] >= 1 &&
                                    static_cast<uint32_t>(k->part_expr[p]) <= program->gr_exp.gc_cmx
                                ? gt_exp(program, k->part_expr[p])
                                : nullptr;
        // Only a field reference names a place in the record that can be written; another
        // expression is refused with error 21.
        if (cell == nullptr || cell->code != FIELD_REFERENCE) return err_tvl(21, "%.12s", k->name);
        int32_t size = 0;
        st = buffic(slot, &place.buffer, &size);
        place.type = static_cast<unsigned>(cell->type);
        place.length = cell->tail & 0xFF;
        // buffic returns the base slot on success, so the test is for a status that is not
        // negative, not for 0. The cell's header is the offset into the record.
        if (st >= 0) st = inside(place, cell->header, size);
        if (st >= 0) place.at = cbu_bu(place.buffer) + cell->header;
    }
    if (st < 0) return st;
    return rs2vad(place.at, place.buffer, place.type, place.length, value, 0);
}

int gt_suk(int slot, int key, int part, res_u* value) {
    const k_cst* k = nullptr;
    int p = 0;
    s_cdf* d = nullptr;
    int st = key_part(slot, key, part, &d, &k, &p);
    if (st < 0) return st;
    // A computed part has no place in the record: its value comes straight from the evaluation,
    // without the bounds check or the cut below.
    if (k->part_field[p] == 0) {
        grctx* program = key_program(d, key);
        if (program == nullptr) return err_tvl(21, "%.12s", k->name);
        return evalue(value, program, k->part_expr[p]);
    }
    varan v{};
    st = gt_vsk(d, k->part_field[p], &v);
    if (st < 0) return st;
    part_place place{};
    int32_t size = 0;
    st = buffic(slot, &place.buffer, &size);
    if (st < 0) return st;
    // The whole element is read with the field's own type and length and cut afterwards as text,
    // whereas st_suk narrows the byte range beforehand.
    place.type = v.type;
    place.length = v.length;
    const int64_t offset = v.offset + int64_t{k->part_index[p]} * noct(v.type, v.length);
    st = inside(place, offset, size);
    if (st < 0) return st;
    st = vad2rs(value, cbu_bu(place.buffer) + offset, place.buffer, v.type, v.length, 0);
    const int type = k->part_type[p];
    if (st < 0 || (type != TYP_CHAR && type != TYP_CHARU)) return st;
    // Cut the text by the part's start and end positions.
    std::u16string text = resultToU16string(value);
    const size_t start = k->part_start[p];
    const size_t end = k->part_end[p];
    // The end is cut first, while positions still count from the start of the text: ABCDEFGH with
    // start 3 and end 5 becomes ABCDE and then CDE.
    if (end != 0 && end < text.size()) text.resize(end);
    // substr throws when its position lies beyond the end of the text, so a start that far out
    // gives an empty text instead.
    if (start > 1) text = start > text.size() + 1 ? std::u16string() : text.substr(start - 1, 256);
    const int copied = reinterpret_cast<tvl::result*>(value)->copyString16(std::u16string_view(text));
    // A positive result of the copy is turned into 0, so that callers see only success or an
    // error.
    return copied < 0 ? copied : 0;
}
