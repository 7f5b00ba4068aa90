/*
 * Turns the fields of table requests into bytes and back, with a writer and a reader for each
 * structure that must agree on order, widths and protocol version. The larger requests are chains
 * of smaller pieces joined by &&, so the order of the calls is the wire order and the first
 * failure ends the chain with false. Readers clear their result first, which leaves fields absent
 * from an older version at 0. Writers refuse a nonzero value that the version cannot carry instead
 * of dropping it. The decoders of read and cursor requests rely on the limits tested here when
 * they copy keys and index links.
 */
#include "tables/fsrwire.h"

#include <cstring>
#include <type_traits>

#include "foundation/encodings.h"
#include "store/cells.h"

namespace {

template <typename T>
void clear(T* record) {
    // Clearing by memset is only valid for plain data, so a member with a constructor of its own
    // stops the build here.
    static_assert(std::is_trivially_copyable_v<T>);
    std::memset(static_cast<void*>(record), 0, sizeof *record);
}

// The first u16 of a read or cursor request: hint kind in the high byte, key number in the low.
bool put_hint_key(wire_out& out, uint8_t hint_kind, uint8_t key) {
    // Hint kind 2 with key 5 is sent as 0x0205; the request decoders join the two again in the
    // same way for their handlers.
    return wire_put_u16(out, static_cast<uint16_t>(hint_kind << 8 | key));
}
bool get_hint_key(wire_in& in, uint8_t* hint_kind, uint8_t* key) {
    uint16_t v;
    if (!wire_get_u16(in, &v)) return false;
    *hint_kind = static_cast<uint8_t>(v >> 8);
    *key = static_cast<uint8_t>(v);
    return true;
}

bool get_link(wire_in& in, uint8_t* link) {
    // The decoders index the handle's links with this number without testing it again.
    return wire_get_u8(in, link) && *link <= FSW_LINK_MAX;
}

// The fast-SQL word at the end of a read or cursor request: present from version 20 when the
// body still holds it.
bool put_fast(wire_out& out, bool with_fast, uint32_t fast, int version) {
    // A value set without its flag would be lost, so it is refused; so is the flag before version
    // 20.
    if (!with_fast) return fast == 0;
    return version >= 20 && wire_put_u32(out, fast);
}
void get_fast(wire_in& in, bool* with_fast, uint32_t* fast, int version) {
    *with_fast = version >= 20 && wire_get_u32(in, fast);
    // A word that cannot be read counts as absent and not as an error, which is why this must be
    // the last field read.
    if (!*with_fast) *fast = 0;
}

}  // namespace

bool fsw_put_str(wire_out& out, const char* text) {
    if (text == nullptr) text = "";
    // A text with no zero byte within FSW_TEXT is refused, not cut.
    if (strnlen(text, FSW_TEXT) >= FSW_TEXT) return false;
    char bytes[2 * FSW_TEXT];
    int count = 0;
    const int n = strtoput(bytes, text, sizeof bytes, &count);
    if (n > FSW_STR_MAX) return false;
    // The first word counts the second word as well as the bytes: 3 encoded bytes give a length
    // word of 5 and take 7 bytes in all. Room for everything is tested first, so a string is not
    // left half written.
    return wire_room(out) >= 4u + n && wire_put_u16(out, static_cast<uint16_t>(n + 2)) &&
           wire_put_u16(out, static_cast<uint16_t>(count)) && wire_put(out, bytes, n);
}

// `text` must hold FSW_TEXT bytes, as it is cleared in full before anything is read.
bool fsw_get_str(wire_in& in, char* text, int max_bytes) {
    std::memset(text, 0, FSW_TEXT);
    // The local buffer has room for FSW_STR_MAX bytes and a zero, so a larger limit from the
    // caller is lowered.
    if (max_bytes > FSW_STR_MAX) max_bytes = FSW_STR_MAX;
    // A string left out at the end of a body, or with less than its length word left, is empty
    // and takes nothing.
    if (in.zero_past_end && wire_left(in) < 2) return true;
    uint16_t m, count;
    if (!wire_get_u16(in, &m) || !wire_get_u16(in, &count)) return false;
    // A length below 2 could not cover the count word already read; refusing it also keeps m - 2
    // from going negative. The count itself is not compared with the text.
    if (m < 2 || m - 2 > max_bytes) return false;
    if (m == 2) return true;  // empty
    char bytes[FSW_STR_MAX + 1];
    if (!wire_get(in, bytes, m - 2u)) return false;
    bytes[m - 2] = '\0';
    char16_t units[FSW_TEXT];  // ended by a zero unit
    if (const int n = utftoptu(units, bytes, FSW_TEXT); n < 0) {
        // The conversion's error code is kept in the reader so that the caller can tell it from a
        // plain short body.
        in.fault = n;
        return false;
    }
    // The loop stops one short of the end, so the last zero from the clearing above remains.
    for (int i = 0; i < FSW_TEXT - 1 && units[i] != 0; ++i) {
        text[i] = static_cast<char>(units[i]);
        // Only the low byte of each unit is kept, so a unit such as 0x0100 becomes 0 and ends the
        // text.
        if (text[i] == 0) break;
    }
    return true;
}

bool fsw_put_tabno(wire_out& out, int number, int version) {
    if (version < 11) return number >= 0 && number <= 0xFF && wire_put_u8(out, static_cast<uint8_t>(number));
    if (number < 0 || number > 0x3FF) return false;
    // Ten bits are sent, high byte first: 700 is 0x2BC and goes out as 0x02, 0xBC.
    const unsigned char b[2] = {static_cast<unsigned char>((number & 0x300) >> 8),
                                static_cast<unsigned char>(number)};
    return wire_put(out, b, 2);
}

bool fsw_get_tabno(wire_in& in, uint16_t* number, int version) {
    *number = 0;
    if (version < 11) {
        uint8_t b;
        if (!wire_get_u8(in, &b)) return false;
        *number = b;
        return true;
    }
    unsigned char b[2];
    // A first byte above 3 would give a number beyond 0x3FF, which the writer cannot produce.
    if (!wire_get(in, b, 2) || b[0] > 3) return false;
    *number = static_cast<uint16_t>(b[0] << 8 | b[1]);
    return true;
}

bool fsw_put_keyval(wire_out& out, const fsw_keyval& key) {
    // Room for both length and bytes is tested before the length word goes out.
    return key.length <= FSW_KEY_MAX && wire_room(out) >= 2u + key.length &&
           wire_put_u16(out, key.length) && wire_put(out, key.bytes, key.length);
}

bool fsw_get_keyval(wire_in& in, fsw_keyval* key) {
    clear(key);
    uint16_t n;
    // The limit is tested before the copy because it is the room in key->bytes. The length is set
    // only afterwards, so a failed read leaves it 0.
    if (!wire_get_u16(in, &n) || n > FSW_KEY_MAX || !wire_get(in, key->bytes, n)) return false;
    key->length = n;
    return true;
}

int fsw_section_count(int version) { return version < 7 ? 7 : 8; }

// All sizes are tested before the first is written. Before version 14 a size must fit in 15 bits,
// and a section the version does not have must be empty.
bool fsw_put_sizes(wire_out& out, const fsw_sizes& sizes, int version) {
    const int n = fsw_section_count(version);
    if (wire_room(out) < 2u * n) return false;
    for (int i = 0; i < FSW_SECTIONS; ++i)
        if ((i >= n && sizes.size[i] != 0) || (version < 14 && sizes.size[i] > 0x7FFF)) return false;
    // The results can be ignored because the room for n words was tested above.
    for (int i = 0; i < n; ++i) wire_put_u16(out, sizes.size[i]);
    return true;
}

bool fsw_get_sizes(wire_in& in, fsw_sizes* sizes, int version) {
    clear(sizes);
    const int n = fsw_section_count(version);
    for (int i = 0; i < n; ++i)
        if (!wire_get_u16(in, &sizes->size[i]) || (version < 14 && sizes->size[i] > 0x7FFF))
            return false;
    return true;
}

// Turns section sizes in bytes into cell counts, with a cell width that depends on the section and
// the release. At a width of 32, 96 bytes make 3 cells while 100 are refused. On false, counts may
// be partly filled.
bool fsw_counts(const fsw_sizes& sizes, int counts[FSW_SECTIONS], char release) {
    for (int i = 0; i < FSW_SECTIONS; ++i) {
        const int width = link_cells::request_cell_size(i, release);
        if (sizes.size[i] % width != 0) return false;
        counts[i] = sizes.size[i] / width;
    }
    return true;
}

// Builds a fixed-size entry with each field at its own offset; bytes that no field covers stay 0.
// Each small writer is exactly as wide as its fields, so its results need no test.
bool fsw_put_column(wire_out& out, const fsw_column& c) {
    unsigned char e[FSW_COLUMN_SIZE] = {};
    wire_out w = wire_writer(e + 4, 4);
    wire_put_u32(w, c.position);
    w = wire_writer(e + 10, 4);
    wire_put_u16(w, c.type);
    wire_put_u16(w, c.length);
    w = wire_writer(e + 16, 2);
    wire_put_u16(w, c.dimension);
    std::memcpy(e + 18, c.name, strnlen(c.name, sizeof c.name - 1));
    e[31] = c.storage;
    return wire_put(out, e, sizeof e);
}

bool fsw_get_column(wire_in& in, fsw_column* c) {
    clear(c);
    unsigned char e[FSW_COLUMN_SIZE];
    if (!wire_get(in, e, sizeof e)) return false;
    wire_in r = wire_reader(e + 4, 4);
    wire_get_u32(r, &c->position);
    r = wire_reader(e + 10, 4);
    wire_get_u16(r, &c->type);
    wire_get_u16(r, &c->length);
    r = wire_reader(e + 16, 2);
    wire_get_u16(r, &c->dimension);
    // At most one byte less than the array is copied, so the zero left by clear ends the name.
    std::memcpy(c->name, e + 18, strnlen(reinterpret_cast<const char*>(e + 18), sizeof c->name - 1));
    c->storage = e[31];
    return true;
}

bool fsw_put_key(wire_out& out, const fsw_key& k) {
    // Tested first because parts bounds both loops below over arrays and entry bytes.
    if (k.parts > FSW_KEY_PARTS) return false;
    unsigned char e[FSW_KEY_SIZE] = {};
    std::memcpy(e, k.name, strnlen(k.name, sizeof k.name - 1));
    e[13] = k.unique;
    e[14] = k.parts;
    wire_out w = wire_writer(e + 16, 4 * FSW_KEY_PARTS);
    // Part i has its position at 16 + 4i and its direction at 80 + i, so part 2 uses bytes 24 to
    // 27 and byte 82. Unused parts stay 0.
    for (int i = 0; i < k.parts; ++i) wire_put_u32(w, k.position[i]);
    for (int i = 0; i < k.parts; ++i) e[80 + i] = k.descending[i];
    return wire_put(out, e, sizeof e);
}

bool fsw_get_key(wire_in& in, fsw_key* k) {
    clear(k);
    unsigned char e[FSW_KEY_SIZE];
    // The count comes from the wire and must be limited before it drives the loops below.
    if (!wire_get(in, e, sizeof e) || e[14] > FSW_KEY_PARTS) return false;
    std::memcpy(k->name, e, strnlen(reinterpret_cast<const char*>(e), sizeof k->name - 1));
    k->unique = e[13];
    k->parts = e[14];
    wire_in r = wire_reader(e + 16, 4 * FSW_KEY_PARTS);
    for (int i = 0; i < k->parts; ++i) wire_get_u32(r, &k->position[i]);
    for (int i = 0; i < k->parts; ++i) k->descending[i] = e[80 + i];
    return true;
}

bool fsw_put_open(wire_out& out, const fsw_open& o, int version) {
    // The marker exists from version 15; an older peer could not be told of a nonzero one.
    if (version < 15 && o.marker != 0) return false;
    return wire_put_u8(out, o.mode) && (version < 15 || wire_put_u8(out, o.marker)) &&
           fsw_put_str(out, o.name) && fsw_put_str(out, o.abbreviation) &&
           fsw_put_str(out, o.physical) && wire_put_u16(out, o.columns) &&
           wire_put_u8(out, o.keys) && wire_put_u32(out, o.record_length);
}

bool fsw_get_open(wire_in& in, fsw_open* o, int version) {
    clear(o);
    return wire_get_u8(in, &o->mode) && (version < 15 || wire_get_u8(in, &o->marker)) &&
           fsw_get_str(in, o->name) && fsw_get_str(in, o->abbreviation) &&
           fsw_get_str(in, o->physical) && wire_get_u16(in, &o->columns) &&
           wire_get_u8(in, &o->keys) && wire_get_u32(in, &o->record_length);
}

bool fsw_put_read(wire_out& out, const fsw_read& r, int version) {
    // The link and the tick are tested before anything is written, since the tick has no place
    // before version 7.
    if (r.link > FSW_LINK_MAX || (version < 7 && r.tick != 0)) return false;
    return put_hint_key(out, r.hint_kind, r.key) && wire_put_u8(out, r.parts) &&
           wire_put_u16(out, r.mode) && fsw_put_keyval(out, r.value) && wire_put_u8(out, 0) &&
           wire_put_u8(out, r.link) && fsw_put_str(out, r.trace) &&
           fsw_put_tabno(out, r.hint_table, version) &&
           (version < 7 || wire_put_u32(out, r.tick)) &&
           put_fast(out, r.with_fast, r.fast, version);
}

bool fsw_get_read(wire_in& in, fsw_read* r, int version) {
    clear(r);
    uint8_t zero;
    // The byte between key value and link is read to keep the position right, and its value is
    // ignored.
    if (!(get_hint_key(in, &r->hint_kind, &r->key) && wire_get_u8(in, &r->parts) &&
          wire_get_u16(in, &r->mode) && fsw_get_keyval(in, &r->value) &&
          wire_get_u8(in, &zero) && get_link(in, &r->link) && fsw_get_str(in, r->trace) &&
          fsw_get_tabno(in, &r->hint_table, version) &&
          (version < 7 || wire_get_u32(in, &r->tick))))
        return false;
    get_fast(in, &r->with_fast, &r->fast, version);
    return true;
}

bool fsw_put_cursor(wire_out& out, const fsw_cursor& c, int version) {
    // Unlike a read, a cursor carries two key values and an option word, but neither the filler
    // byte nor the tick, so the two layouts are not interchangeable.
    if (c.link > FSW_LINK_MAX) return false;
    return put_hint_key(out, c.hint_kind, c.key) && wire_put_u8(out, c.parts) &&
           wire_put_u16(out, c.mode) && fsw_put_keyval(out, c.low) &&
           fsw_put_keyval(out, c.high) && wire_put_u8(out, c.link) &&
           wire_put_u32(out, c.option) && fsw_put_str(out, c.trace) &&
           fsw_put_tabno(out, c.hint_table, version) &&
           put_fast(out, c.with_fast, c.fast, version);
}

bool fsw_get_cursor(wire_in& in, fsw_cursor* c, int version) {
    clear(c);
    if (!(get_hint_key(in, &c->hint_kind, &c->key) && wire_get_u8(in, &c->parts) &&
          wire_get_u16(in, &c->mode) && fsw_get_keyval(in, &c->low) &&
          fsw_get_keyval(in, &c->high) && get_link(in, &c->link) &&
          wire_get_u32(in, &c->option) && fsw_get_str(in, c->trace) &&
          fsw_get_tabno(in, &c->hint_table, version)))
        return false;
    // Reached only when all required fields were read; a missing fast word still leaves the
    // request valid.
    get_fast(in, &c->with_fast, &c->fast, version);
    return true;
}
