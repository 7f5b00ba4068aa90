/*
 * Converts records between the record buffer, where each column has a fixed position and size, and
 * a compact form that stores strings and large objects with their actual lengths. rb2dat appends a
 * length word, the fields in column order and a line feed; dat2rb takes the fields alone, without
 * that length word, and rebuilds the buffer. Both walk the columns in the same order with the same
 * form_of and reserve_of, so a change to one direction needs its mirror in the other. Both
 * subtract reserves from sizes without a check, so the columns must first have passed
 * tiv_fields_fit. Large objects spill from their field into extents of the record buffer.
 */
#include "tables/tivform.h"

#include <algorithm>
#include <cstring>

#include "comm/sysvar.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "tables/fsrhandle.h"
#include "tables/fsrwire.h"
#include "values/layout.h"
#include "values/result.h"

namespace {

constexpr const char* OVERFLOW_TEXT = "buffer oveflow for .dat copy";
// Smallest extent a large object gets.
constexpr uint32_t EXTENT_MIN = 1024;
// Count, extent number: the head of a large object in the record buffer.
constexpr uint32_t LOB_HEAD = 6;

// How a field is stored: fixed is copied whole, chars may fill its field without a terminator,
// charz and charu keep room for one, blob and text are large objects. Columns of form none are
// skipped in both directions and take no room.
enum class form { fixed, chars, charz, charu, blob, text, none };

form form_of(unsigned type) {
    switch (type) {
        case TYP_LIBELLE:
        case TYP_SHORTINT:
        case TYP_INTEGER:
        case TYP_DECIMAL:
        case TYP_FLOAT:
        case TYP_DOUBLE:
        case TYP_DATE:
        case TYP_UUIDENT:
        case TYP_DATETIME: return form::fixed;
        case TYP_CHAR: return form::chars;
        case TYP_CHARZ: return form::charz;
        case TYP_CHARU: return form::charu;
        case TYP_BLBFILE: return form::blob;
        case TYP_CLBFILE: return form::text;
        default: return form::none;
    }
}

// Bytes an element's field needs beyond its data: the terminator, or a large object's head (and
// a text object's terminating unit).
uint32_t reserve_of(form f) {
    switch (f) {
        case form::charz: return 1;
        case form::charu: return 2;
        case form::blob: return LOB_HEAD;
        case form::text: return LOB_HEAD + 2;
        default: return 0;
    }
}

// A dimension of 0 marks a single value and counts as one element.
uint32_t elements(const fsw_column& c) { return std::max<uint32_t>(c.dimension, 1); }
uint32_t element_size(const fsw_column& c) {
    // A negative result of noct becomes 0 here, which tiv_fields_fit then refuses for each form
    // but chars.
    return static_cast<uint32_t>(std::max(noct(c.type, c.length), 0));
}

uint32_t be32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint32_t be16(const unsigned char* p) { return uint32_t{p[0]} << 8 | p[1]; }
void set_be32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
void set_be16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
void put_be32(std::vector<unsigned char>& out, uint32_t v) {
    unsigned char b[4];
    set_be32(b, v);
    out.insert(out.end(), b, b + 4);
}
void put_be16(std::vector<unsigned char>& out, uint32_t v) {
    unsigned char b[2];
    set_be16(b, v);
    out.insert(out.end(), b, b + 2);
}

// Appends a large object of the record buffer: its count, its inline part and, when the count
// exceeds the inline room and the buffer has extents, the rest from its extent chain. The count
// written is that of the bytes found.
int put_large(std::vector<unsigned char>& out, uint64_t cbu, const unsigned char* element,
              uint32_t size, form f) {
    // The field holds the count in bytes 0 to 3, the first extent's number in bytes 4 and 5, then
    // the inline data. With a blob field of 106 bytes the inline room is 100, so a count of 250
    // leaves 150 bytes to fetch from extents.
    const uint32_t count = be32(element);
    const int first_extent = static_cast<int>(be16(element + 4));
    const uint32_t room = size - reserve_of(f);
    const uint32_t overflow = count > room ? count - room : 0;
    const int noextent = cbu_is_noextent(cbu);
    tvl::log::trace(tvl::log::GENERAL, "rb2dat cbu_length:%i cbu_is_noextent:%i ln:%i ext:%i j:%i",
                    cbu_len(cbu), noextent, static_cast<int>(count), first_extent,
                    static_cast<int>(overflow));
    // The place of the count is kept as an offset, not a pointer, because the inserts below may
    // move the vector's storage.
    const size_t head = out.size();
    put_be32(out, 0);
    const uint32_t inline_bytes = std::min(count, room);
    out.insert(out.end(), element + LOB_HEAD, element + LOB_HEAD + inline_bytes);
    uint32_t found = inline_bytes;
    if (overflow > 0 && noextent == 0) {
        const int slots = cbu_max_ext(cbu);
        int number = first_extent;
        // The step limit ends the walk even if the extent numbers form a loop; number 0 is the
        // normal end of the chain.
        for (int step = 0; number != 0 && step < slots && found < count; ++step) {
            unsigned char* data = nullptr;
            uint32_t length = 0;
            const int st = cbu_extent(cbu, number, &data, &length);
            if (st < 0) return st;
            if (data == nullptr || length < 4) break;
            // An extent starts with the two-byte number of the next one and its data follows at
            // byte 2; four bytes of its length are not data.
            const uint32_t k = std::min(length - 4, count - found);
            out.insert(out.end(), data + 2, data + 2 + k);
            found += k;
            number = static_cast<int>(be16(data));
        }
    }
    set_be32(out.data() + head, found);
    return 0;
}

// A bounded reader of compact field data.
struct reader {
    const unsigned char* p;
    size_t left;
    bool take(size_t n, const unsigned char** at) {
        // Comparing with what is left avoids forming a pointer past the end, and a refused take
        // moves nothing.
        if (n > left) return false;
        *at = p;
        p += n;
        left -= n;
        return true;
    }
    bool u16(uint32_t* v) {
        const unsigned char* at;
        if (!take(2, &at)) return false;
        *v = be16(at);
        return true;
    }
    bool u32(uint32_t* v) {
        const unsigned char* at;
        if (!take(4, &at)) return false;
        *v = be32(at);
        return true;
    }
};

int overflow() { return err_tvl(26, "%s", OVERFLOW_TEXT); }

// The extent a large object's field names, when it is one the buffer can have; else 0.
int held_extent(uint64_t cbu, const unsigned char* element) {
    const int number = static_cast<int>(be16(element + 4));
    const int slots = cbu_max_ext(cbu);
    // A number outside 1 to the buffer's maximum becomes 0, so leftover bytes in a field are not
    // taken for an extent to free or replace.
    return number >= 1 && number <= slots ? number : 0;
}

// Stores a large object of c bytes into its field: inline what fits, the rest in the extent the
// field held (replaced) or a new one; a held extent no longer needed is freed.
int get_large(uint64_t cbu, unsigned char* element, uint32_t size, form f, const unsigned char* src,
              uint32_t c, int held) {
    const uint32_t room = size - reserve_of(f);
    set_be32(element, c);
    if (c <= room) {
        std::memcpy(element + LOB_HEAD, src, c);
        // The field's extent number needs no reset here, because dat2rb has cleared the record
        // before storing.
        return held != 0 ? cbu_free_extent(cbu, held) : 0;
    }
    if (cbu_is_noextent(cbu) != 0) return overflow();
    const uint32_t rest = c - room;
    // With a blob field of 106 bytes and c = 250, room is 100 and rest 150, so payload rises to
    // 1024 and the extent must be at least 1028 bytes long.
    uint32_t payload = std::max(rest, EXTENT_MIN);
    // Text objects may get a larger extent, as set by Vcbuextsiz but with that setting capped at
    // TIV_RECORD_MAX; a rest that is larger still wins.
    if (f == form::text && Vcbuextsiz > 0)
        payload = std::max(payload, std::min(static_cast<uint32_t>(Vcbuextsiz), TIV_RECORD_MAX));
    // cbu_set_extent takes the held number, 0 when there is none, and the number to use afterwards
    // is read back from the same variable.
    int number = held;
    int st = cbu_set_extent(cbu, &number, payload);
    if (st < 0) return st;
    unsigned char* data = nullptr;
    uint32_t length = 0;
    st = cbu_extent(cbu, number, &data, &length);
    if (st < 0) return st;
    if (data == nullptr || length < payload + 4) return err_tvl(26, "dat2rb extent %d", number);
    // The whole rest goes into one extent, so its next number is 0 and put_large stops after it.
    set_be16(data, 0);
    std::memcpy(data + 2, src + room, rest);
    std::memcpy(element + LOB_HEAD, src, room);
    set_be16(element + 4, static_cast<uint32_t>(number));
    return 0;
}

}  // namespace

// Checks that each stored column lies inside the record and that its elements can hold their
// reserve. The conversions and tiv_record_room's callers can then rely on size minus reserve not
// going below zero. Zero-sized elements pass for chars alone.
bool tiv_fields_fit(const fsw_column* column, int columns, uint32_t record_size) {
    for (int i = 0; i < columns; ++i) {
        const fsw_column& c = column[i];
        const form f = form_of(c.type);
        if (f == form::none) continue;
        const uint64_t size = element_size(c);
        if (size < reserve_of(f) || (f != form::chars && size == 0)) return false;
        // The sum is formed in 64 bits, so a large size times a large dimension cannot wrap round
        // and pass as small.
        if (uint64_t{c.position} + size * elements(c) > record_size) return false;
    }
    return true;
}

uint32_t tiv_record_room(const fsw_column* column, int columns) {
    // Four bytes for the length word and one for the line feed. A charz column of size 21 and
    // dimension 3 then adds (2 + 20) * 3 = 66, giving 71 in all. For large objects the inline room
    // is counted, not what their extents hold.
    uint64_t room = 4 + 1;
    for (int i = 0; i < columns; ++i) {
        const fsw_column& c = column[i];
        const form f = form_of(c.type);
        if (f == form::none) continue;
        const uint64_t size = element_size(c);
        const uint64_t data = size - std::min<uint64_t>(size, reserve_of(f));
        const uint64_t head = f == form::fixed ? 0 : f == form::blob || f == form::text ? 4 : 2;
        room += (head + data) * elements(c);
    }
    return static_cast<uint32_t>(std::min<uint64_t>(room, TIV_RECORD_MAX + 5));
}

// Returns the length of the field data, without the length word and the line feed. A record of one
// charz holding "abc" returns 5 and appends 10 bytes: 0 0 0 5, 0 3, the three letters, 0x0A. After
// an error the bytes appended so far remain in out.
int rb2dat(const s_itf& t, std::vector<unsigned char>& out) {
    const uint64_t cbu = t.handle->record;
    const unsigned char* rec = cbu_bu(cbu);
    if (rec == nullptr) return err_tvl(26, "Null buffer on rb2dat");
    // The vector may already hold other data, so the length word is found again through this
    // offset once the fields are written.
    const size_t start = out.size();
    put_be32(out, 0);
    for (int i = 0; i < t.columns; ++i) {
        const fsw_column& c = t.column[i];
        const form f = form_of(c.type);
        const uint32_t size = element_size(c);
        for (uint32_t k = 0; f != form::none && k < elements(c); ++k) {
            const unsigned char* el = rec + c.position + size_t{k} * size;
            const char* text = reinterpret_cast<const char*>(el);
            uint32_t m = 0;
            switch (f) {
                case form::fixed: out.insert(out.end(), el, el + size); break;
                case form::chars:
                case form::charz:
                    // A chars field whose last byte is not zero is taken as full, zeros inside it
                    // included; otherwise the text ends at the first zero.
                    m = f == form::chars && size > 0 && el[size - 1] != 0
                            ? size
                            : static_cast<uint32_t>(strnlen(text, size - reserve_of(f)));
                    put_be16(out, m);
                    out.insert(out.end(), el, el + m);
                    break;
                case form::charu:
                    // Up to the first zero unit, leaving the terminator's room as the read does.
                    while (m < (size - reserve_of(f)) / 2 && (el[2 * m] != 0 || el[2 * m + 1] != 0))
                        ++m;
                    // The length written is in units, not bytes: a field of 22 bytes holds at most
                    // 10 units, which take 20 bytes behind the length.
                    put_be16(out, m);
                    out.insert(out.end(), el, el + 2 * m);
                    break;
                case form::blob:
                case form::text:
                    if (const int st = put_large(out, cbu, el, size, f); st < 0) return st;
                    break;
                case form::none: break;
            }
        }
    }
    const size_t length = out.size() - start - 4;
    if (length > TIV_RECORD_MAX) return overflow();
    set_be32(out.data() + start, static_cast<uint32_t>(length));
    out.push_back(0x0A);
    return static_cast<int>(length);
}

int dat2rb(const s_itf& t, const unsigned char* data, size_t length) {
    const uint64_t cbu = t.handle->record;
    unsigned char* rec = cbu_bu(cbu);
    if (rec == nullptr) return err_tvl(26, "Null buffer on dat2rb");
    // The extents the large objects hold now: replaced or freed as the objects are stored.
    std::vector<int> held;
    for (int i = 0; i < t.columns; ++i) {
        const fsw_column& c = t.column[i];
        const form f = form_of(c.type);
        // One entry is kept per large object element, 0 included, in the order of the second pass,
        // so that next_held stays in step. This has to happen before the memset, which wipes the
        // extent numbers.
        if (f != form::blob && f != form::text) continue;
        for (uint32_t k = 0; k < elements(c); ++k)
            held.push_back(held_extent(cbu, rec + c.position + size_t{k} * element_size(c)));
    }
    // Clearing the record supplies the terminators and the padding behind short strings, so the
    // copies below write the data bytes alone.
    std::memset(rec, 0, t.size);
    reader in{data, length};
    size_t next_held = 0;
    for (int i = 0; i < t.columns; ++i) {
        const fsw_column& c = t.column[i];
        const form f = form_of(c.type);
        const uint32_t size = element_size(c);
        for (uint32_t k = 0; f != form::none && k < elements(c); ++k) {
            unsigned char* el = rec + c.position + size_t{k} * size;
            const unsigned char* src = nullptr;
            uint32_t m = 0;
            switch (f) {
                case form::fixed:
                    if (!in.take(size, &src)) return overflow();
                    std::memcpy(el, src, size);
                    break;
                case form::chars:
                case form::charz:
                    if (!in.u16(&m) || m > size - reserve_of(f) || !in.take(m, &src))
                        return overflow();
                    std::memcpy(el, src, m);
                    break;
                case form::charu:
                    if (!in.u16(&m) || 2 * m > size - reserve_of(f) || !in.take(2 * m, &src))
                        return overflow();
                    std::memcpy(el, src, 2 * m);
                    break;
                case form::blob:
                case form::text: {
                    if (!in.u32(&m)) return overflow();
                    // A count with its top bit set is not a length but a status, handed back as a
                    // negative number: 0xFFFFFFE6 returns -26. The fields after it are then not
                    // filled.
                    if (m & 0x80000000u) return static_cast<int32_t>(m);
                    if (!in.take(m, &src)) return overflow();
                    if (const int st = get_large(cbu, el, size, f, src, m, held[next_held++]); st < 0)
                        return st;
                    break;
                }
                case form::none: break;
            }
        }
    }
    return 0;
}
