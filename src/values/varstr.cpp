// Growable 8-bit and UTF-16 strings, and the string operations of value records.
#include "values/varstr.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/utf.h"
#include "values/result.h"

namespace {

constexpr int VAREXT_SMALL_LIMIT = 1048304;  // above: grow to the exact need
constexpr uint32_t UNITS_PER_BLOCK = 256;
constexpr const char* GROWTH_LABEL = "Chaine de Longueur Variable (ex)";
constexpr const char* VARSTR_LABEL = "Variable length string";

// True when p points into [begin, begin + count).
template <class T>
bool inside(const T* p, const T* begin, size_t count) {
    // std::less orders pointers into unrelated buffers consistently, which the built-in < does not
    // promise.
    std::less<const T*> before;
    return begin != nullptr && !before(p, begin) && before(p, begin + count);
}

// Units before the first zero unit, looking at no more than max units.
size_t units_before_zero(const char16_t* p, size_t max) {
    // The bound is tested before the unit is read, so a max of 0 reads nothing, even from a null
    // p.
    size_t n = 0;
    while (n < max && p[n] != 0) ++n;
    return n;
}

void trace_varext(int n, int status) {
    tvl::log::trace(tvl::log::GENERAL, "varext length:%d  MAXVSTR:%i st:%i", n, MAXVSTR, status);
}

// Resizes an 8-bit string's buffer to cap bytes.
int resize_varstr(varstr* s, int cap) {
    // The fields change only once the reallocation has succeeded. Capacity then covers the whole
    // allocation, whereas varinit2 allocates one byte beyond it, so callers must find room for the
    // terminator within capacity.
    void* p = tvg_realloc(s->group, s->data, static_cast<size_t>(cap));
    if (p == nullptr) return memoryStatus();
    s->data = static_cast<char*>(p);
    s->capacity = cap;
    return 0;
}

// Capacity of at least n units, terminator included, in whole blocks of 256 units. Inline
// storage (owner id 0) moves into a new group.
int grow(varstu* s, size_t n) {
    if (s->capacity >= n) return 0;
    // Rounds up to whole blocks: 256 units need one block, 257 need two, giving a capacity of 512
    // units in 1024 bytes.
    size_t blocks = n / UNITS_PER_BLOCK + (n % UNITS_PER_BLOCK != 0 ? 1 : 0);
    size_t bytes = blocks * UNITS_PER_BLOCK * sizeof(char16_t);
    if (*s->group != 0) {
        void* p = tvg_realloc(*s->group, s->items, bytes);
        if (p == nullptr) return memoryStatus();
        s->items = static_cast<char16_t*>(p);
    } else {
        // Inline storage cannot be reallocated, so a group is made for the string and freed again
        // if the buffer cannot be had. The owner id is stored only after both allocations, so a
        // failure leaves the string on its inline storage.
        uint32_t g = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, GROWTH_LABEL);
        if (g == 0) return memoryStatus();
        auto* p = static_cast<char16_t*>(tvg_malloc(g, bytes));
        if (p == nullptr) {
            int st = memoryStatus();
            tvg_free(g);
            return st;
        }
        // The old text is measured by its zero unit, not by the length field. It is at most the
        // old capacity, which is below n here, so the terminator fits too.
        size_t old = s->items != nullptr ? units_before_zero(s->items, s->capacity) : 0;
        std::copy_n(s->items, old, p);
        p[old] = 0;
        *s->group = g;
        s->items = p;
    }
    s->capacity = static_cast<uint32_t>(blocks * UNITS_PER_BLOCK);
    return 0;
}

// Writes count units, unit(i) for i < count, from position at, then a zero unit; the length
// becomes at + count. Grows first and returns its status on failure.
template <class Unit>
int write_units(varstu* s, size_t at, size_t count, Unit unit) {
    // The extra unit is the terminator: appending 3 units at position 5 asks for 9 and leaves a
    // length of 8. Nothing has been written yet when growing fails.
    int st = grow(s, at + count + 1);
    if (st < 0) return st;
    for (size_t i = 0; i < count; ++i) s->items[at + i] = unit(i);
    s->length = static_cast<uint32_t>(at + count);
    s->items[s->length] = 0;
    return 0;
}

// As write_units from UTF-16 units, which may lie in the string's own buffer (growing can
// move that buffer, so such units are copied first).
int write_units16(varstu* s, size_t at, std::u16string_view units) {
    // The test spans the whole capacity rather than the length, since units beyond the length lie
    // in the same buffer and would move with it.
    if (inside(units.data(), static_cast<const char16_t*>(s->items), s->capacity)) {
        std::u16string copy(units);
        return write_units(s, at, copy.size(), [&](size_t i) { return copy[i]; });
    }
    return write_units(s, at, units.size(), [&](size_t i) { return units[i]; });
}

int write_bytes(varstu* s, size_t at, const char* text, size_t count) {
    // Each byte becomes one unit without UTF-8 decoding. The step through unsigned char stops sign
    // extension: byte 0xE9 gives 0x00E9, not 0xFFE9.
    return write_units(s, at, count, [&](size_t i) {
        return static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    });
}

int write_stored(varstu* s, size_t at, const unsigned char* stored, size_t count) {
    // Stored units have their high byte first, whatever the host's byte order: bytes 0x20 0xAC
    // give 0x20AC. Here count is in units, so twice as many bytes are read.
    return write_units(s, at, count, [&](size_t i) {
        return static_cast<char16_t>((stored[2 * i] << 8) | stored[2 * i + 1]);
    });
}

// Stored units before the zero unit, looking at no more than max units.
size_t stored_before_zero(const unsigned char* stored, size_t max) {
    // Both bytes of a unit must be zero to end the text; the pair 0x00 0x41 is the letter A and
    // does not stop the scan.
    size_t n = 0;
    while (n < max && (stored[2 * n] != 0 || stored[2 * n + 1] != 0)) ++n;
    return n;
}

// The string of a record, null when no buffer is attached.
varstu* string_of(const res_u* r) {
    // A null record, a record without a string and a string without a buffer all give null, so
    // callers need one test and may then read the record itself.
    return r != nullptr && r->vsu != nullptr && r->vsu->items != nullptr ? r->vsu : nullptr;
}

// A text copied into a temporary when it lies in the 8-bit string's own buffer.
std::string_view detached(const varstr* s, const char* text, std::string& keep) {
    // The returned view may point into keep, so the caller must hold keep for as long as it uses
    // the view. The added 1 covers the terminator byte that varinit2 allocates beyond capacity.
    std::string_view v(text);
    if (inside(text, static_cast<const char*>(s->data), static_cast<size_t>(s->capacity) + 1)) {
        keep.assign(v);
        return keep;
    }
    return v;
}

}  // namespace

// The result is negative in either case, which the callers' "st < 0" tests rely on: a Vstat1 of 12
// gives -12, and 0 gives -31.
int memoryStatus() { return Vstat1 > 0 ? -Vstat1 : -31; }

// --- 8-bit strings ------------------------------------------------------------------------

varstr* varalloc(uint32_t group) {
    // With group 0 the record gets a group of its own, which varfree can release whole. Only the
    // group field is filled in here; varinit2 attaches the buffer.
    uint32_t g = group;
    if (g == 0) {
        g = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, VARSTR_LABEL);
        if (g == 0) return nullptr;
    }
    auto* s = static_cast<varstr*>(tvg_malloc(g, sizeof(varstr)));
    if (s == nullptr) {
        // A group passed in belongs to the caller and must survive the failure.
        if (group == 0) tvg_free(g);
        return nullptr;
    }
    s->group = g;
    return s;
}

int varinit2(uint32_t group, varstr* s, int n) {
    if (s == nullptr) return 0;
    // The unsigned comparison also turns down negative lengths, since -1 becomes 4294967295.
    if (static_cast<unsigned>(n) > static_cast<unsigned>(MAXVSTR))
        return err_tvl(31, "varinit2 length:%d > MAXVSTR (%d)", n, MAXVSTR);
    uint32_t g = group;
    if (g == 0) {
        g = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, VARSTR_LABEL);
        if (g == 0) return memoryStatus();
    }
    // The byte beyond n holds the terminator and is not counted in capacity.
    auto* p = static_cast<char*>(tvg_malloc(g, static_cast<size_t>(n) + 1));
    if (p == nullptr) {
        int st = memoryStatus();
        if (group == 0) tvg_free(g);
        return st;
    }
    // Reached only when the allocations succeeded, so a failed call leaves the record's fields as
    // they were.
    s->data = p;
    s->length = 0;
    s->capacity = n;
    s->group = g;
    p[0] = 0;
    return 0;
}

// Releases the buffer and then the record, but not their group. The record must therefore have
// been allocated in that group, as varalloc does. The group id is read first, and an error from
// the buffer takes precedence over one from the record.
int varlib(varstr* s) {
    if (s == nullptr) return 0;
    uint32_t g = s->group;
    int st = s->data != nullptr ? tvg_memfree(g, s->data) : 0;
    int st2 = tvg_memfree(g, s);
    return st < 0 ? st : st2;
}

// Releases the buffer and keeps the record. With data null, the 8-bit operations that test it
// return 0 without doing anything until varinit2 attaches a new buffer; a second call here is one
// of them.
int varlib2(varstr* s) {
    if (s == nullptr || s->data == nullptr) return 0;
    int st = tvg_memfree(s->group, s->data);
    s->data = nullptr;
    s->length = 0;
    s->capacity = 0;
    return st;
}

// Frees the whole group, with whatever else was allocated in it, so use this only when the string
// has the group to itself. For a shared group, varlib releases just the string.
int varfree(varstr* s) {
    return s != nullptr ? tvg_free(s->group) : 0;
}

// The capacity is kept, so refilling the string need not allocate again.
int varraz(varstr* s) {
    if (s == nullptr || s->data == nullptr) return 0;
    s->data[0] = 0;
    s->length = 0;
    return 0;
}

// Makes room for n bytes more than the present length, plus the terminator. A string without a
// buffer also returns 0, so 0 alone does not prove that there is room.
int varext(varstr* s, int n) {
    if (s == nullptr || s->data == nullptr) return 0;
    // Summed in 64 bits, as a large n could overflow an int before the limit is tested.
    int64_t need = int64_t{s->length} + n + 1;
    if (s->capacity >= need) return 0;
    int st;
    if (need > MAXVSTR) {
        st = err_tvl(31, "varext(length:%d) > MAXVSTR (%d)", n, MAXVSTR);
    } else {
        // Small requests gain 256 bytes so that repeated short appends do not reallocate each
        // time. With length 100 and a full buffer, n = 10 gives a capacity of 356, while n = 300
        // gives exactly 401.
        int cap = s->length <= VAREXT_SMALL_LIMIT && n < 255 ? s->length + 256
                                                             : static_cast<int>(need);
        st = resize_varstr(s, cap);
        if (st == 0) return 0;
    }
    trace_varext(n, st);
    return st;
}

int varadd(varstr* s, char c) {
    if (s == nullptr || s->data == nullptr) return 0;
    // The 2 stands for the new byte and the terminator. This is varext's growth rule for n = 1,
    // written out in place.
    if (s->length + 2 > s->capacity) {
        int st;
        if (s->length + 2 > MAXVSTR) {
            st = err_tvl(31, "varext(length:%d) > MAXVSTR (%d)", 1, MAXVSTR);
        } else {
            st = resize_varstr(s, s->length < VAREXT_SMALL_LIMIT + 1 ? s->length + 256
                                                                      : s->length + 2);
        }
        if (st < 0) {
            trace_varext(1, st);
            return st;
        }
    }
    s->data[s->length++] = c;
    s->data[s->length] = 0;
    return 0;
}

int varcpy(varstr* s, const char* text) {
    if (s == nullptr || s->data == nullptr || text == nullptr) return 0;
    // The source must be detached before the string is emptied, or the zero written at data[0]
    // would wipe out a text lying in this buffer.
    std::string keep;
    std::string_view v = detached(s, text, keep);
    s->data[0] = 0;
    s->length = 0;
    // With the length already 0, varext asks for just the new text and its terminator. If it
    // fails, the string stays empty rather than keeping its old text.
    int st = varext(s, static_cast<int>(v.size()));
    if (st < 0) return st;
    std::memcpy(s->data, v.data(), v.size());
    s->length = static_cast<int>(v.size());
    s->data[s->length] = 0;
    return 0;
}

int varcat(varstr* s, const char* text) {
    if (s == nullptr || s->data == nullptr || text == nullptr) return 0;
    std::string keep;
    // Protects a text taken from this same string, because varext may move the buffer before the
    // copy. If varext fails, the existing text is untouched.
    std::string_view v = detached(s, text, keep);
    int st = varext(s, static_cast<int>(v.size()));
    if (st < 0) return st;
    std::memcpy(s->data + s->length, v.data(), v.size());
    s->length += static_cast<int>(v.size());
    s->data[s->length] = 0;
    return 0;
}

// Reserves and zeroes n bytes after the text but leaves the length alone, so the bytes do not
// count as text until the caller raises the length.
int varall(varstr* s, int n) {
    if (s == nullptr || s->data == nullptr || n <= 0) return 0;
    int st = varext(s, n);
    if (st < 0) return st;
    std::memset(s->data + s->length, 0, static_cast<size_t>(n));
    return 0;
}

// --- UTF-16 strings -----------------------------------------------------------------------

char16_t* vsuptr(varstu* s) { return s != nullptr ? s->items : nullptr; }

// Returns the recorded length without scanning; after direct writes to the buffer, vsusyn must
// bring it up to date.
int vsulen(const varstu* s) {
    return s != nullptr && s->items != nullptr ? static_cast<int>(s->length) : 0;
}

int vsuraz(varstu* s) {
    if (s == nullptr || s->items == nullptr) return 0;
    s->items[0] = 0;
    s->length = 0;
    return 0;
}

// Can only shorten: an i equal to or beyond the length changes nothing, which also keeps items[i]
// within the text.
int vsucut(varstu* s, int i) {
    if (s == nullptr || s->items == nullptr || i < 0 || static_cast<uint32_t>(i) >= s->length)
        return 0;
    s->length = static_cast<uint32_t>(i);
    s->items[i] = 0;
    return 0;
}

int vsusyn(varstu* s) {
    if (s == nullptr || s->items == nullptr) return 0;
    // Finds the length again from the zero unit after the buffer was filled directly. Without a
    // zero unit the scan ends at the capacity.
    s->length = static_cast<uint32_t>(units_before_zero(s->items, s->capacity));
    return static_cast<int>(s->length);
}

// Here n is the total capacity wanted, terminator included, not an addition as in varext. The
// buffer is not required to exist, so this can also give a string its first one.
int vsuext(varstu* s, int n) {
    if (s == nullptr || n < 0) return 0;
    return grow(s, static_cast<size_t>(n));
}

int vsuadd_grown(varstu* s, char16_t unit) {
    // Room for the unit and its terminator. The length is widened first so that the sum is not
    // done in 32 bits. Unlike its neighbours, this function expects a non-null string.
    const int st = grow(s, size_t{s->length} + 2);
    if (st < 0) return st;
    s->items[s->length++] = unit;
    s->items[s->length] = 0;
    return 0;
}

// The count decides, not a zero byte: zeros among the bytes are appended and counted in the
// length, though a later vsusyn would stop at the first one.
int vsuaddbytes(varstu* s, const unsigned char* bytes, uint32_t n) {
    if (s == nullptr || s->items == nullptr) return 0;
    return write_bytes(s, s->length, reinterpret_cast<const char*>(bytes), n);
}

int vsucpy(varstu* s, const char16_t* units) {
    if (s == nullptr || s->items == nullptr || units == nullptr) return 0;
    // Turning the pointer into a view scans for the zero unit, so the source must be terminated.
    return write_units16(s, 0, units);
}

int stutovsu(varstu* s, const char16_t* units) { return vsucpy(s, units); }

// Passing the string's own text doubles it, as write_units16 copies such a source before growing.
int vsucat(varstu* s, const char16_t* units) {
    if (s == nullptr || s->items == nullptr || units == nullptr) return 0;
    return write_units16(s, s->length, units);
}

int vsustrcat(varstu* s, const char* text) {
    if (s == nullptr || s->items == nullptr || text == nullptr) return 0;
    return write_bytes(s, s->length, text, std::strlen(text));
}

int vsushf(varstu* s, int n) {
    if (s == nullptr || s->items == nullptr || n <= 0) return 0;
    // Shifting by the whole length or more empties the string.
    if (static_cast<uint32_t>(n) >= s->length) return vsuraz(s);
    // The remainder is measured by its zero unit, not by the length: shifting ABCDE by 2 finds a
    // tail of 3 and leaves CDE.
    size_t tail = units_before_zero(s->items + n, s->capacity - static_cast<uint32_t>(n));
    std::copy_n(s->items + n, tail, s->items);
    s->length = static_cast<uint32_t>(tail);
    s->items[tail] = 0;
    return 0;
}

// Counts units, not bytes. There is no upper bound, so the stored text must end with a zero unit.
int nlstulen(const unsigned char* stored) {
    return stored != nullptr ? static_cast<int>(stored_before_zero(stored, SIZE_MAX)) : 0;
}

// --- Value record strings -----------------------------------------------------------------

int resultCopyString(res_u* r, const char* text, int n) {
    varstu* s = string_of(r);
    if (s == nullptr) return 0;
    if (text == nullptr) text = "";
    // An n of 0 or less means the whole text; a positive n is an upper limit, and a zero byte
    // still ends the text earlier.
    size_t count = n > 0 ? strnlen(text, static_cast<size_t>(n)) : std::strlen(text);
    return write_bytes(s, 0, text, count);
}

int resultCopyString(res_u* r, std::string_view text) {
    varstu* s = string_of(r);
    if (s == nullptr) return 0;
    // find returns the largest size_t when there is no zero byte, so the minimum is then the full
    // size.
    size_t count = std::min(text.size(), text.find('\0'));
    return write_bytes(s, 0, text.data(), count);
}

int resultCopyStringUtf(res_u* r, std::string_view text) {
    varstu* s = string_of(r);
    if (s == nullptr) return 0;
    std::u16string units;
    try {
        // Decoded into a temporary first, so malformed text is reported with the record's string
        // unchanged.
        units = convert::utf8::utf16(text);
    } catch (const std::range_error& e) {
        return err_tvl(10, "%s", e.what());
    }
    int st = write_units16(s, 0, units);
    // Success returns the new length in units, where the other copies return 0.
    return st < 0 ? st : static_cast<int>(s->length);
}

// Sets the text from UTF-16 units: the string is emptied first, then filled.
static int copy16(varstu* s, std::u16string_view units) {
    // A source in the string's own buffer must be copied before vsuraz, which overwrites the first
    // unit. Emptying first also means that a failed growth leaves an empty string, where vsucpy
    // would keep the old text.
    if (inside(units.data(), static_cast<const char16_t*>(s->items), s->capacity)) {
        std::u16string copy(units);
        vsuraz(s);
        return write_units16(s, 0, copy);
    }
    vsuraz(s);
    return write_units16(s, 0, units);
}

int resultCopyString16(res_u* r, const char16_t* units, int n) {
    varstu* s = string_of(r);
    if (s == nullptr) return 0;
    if (units == nullptr) return vsuraz(s);
    // An n of 0 or less removes the bound, and the units must then end with a zero unit.
    size_t max = n > 0 ? static_cast<size_t>(n) : SIZE_MAX;
    return copy16(s, {units, units_before_zero(units, max)});
}

int resultCopyString16(res_u* r, std::span<const char16_t> units) {
    varstu* s = string_of(r);
    if (s == nullptr) return 0;
    // The span's size bounds the scan, so no terminator is needed, and an empty span empties the
    // string.
    return copy16(s, {units.data(), units_before_zero(units.data(), units.size())});
}

int resultCopyString16(res_u* r, const res_u* other) {
    varstu* s = string_of(r);
    if (s == nullptr) return 0;
    varstu* o = string_of(other);
    // A source without a buffer counts as empty text and clears the target. Otherwise the zero
    // unit, not the source's length field, ends what is copied.
    if (o == nullptr) return vsuraz(s);
    return copy16(s, {o->items, units_before_zero(o->items, o->capacity)});
}

int resultCopyVad(res_u* r, const unsigned char* stored, int n) {
    varstu* s = string_of(r);
    if (s == nullptr) return 0;
    // Here n counts units, so up to 2 * n bytes are read. A null source or an n of 0 or less gives
    // a count of 0, which empties the string.
    size_t count = stored != nullptr && n > 0 ? stored_before_zero(stored, n) : 0;
    return write_stored(s, 0, stored, count);
}

int resultCatVad(res_u* r, const unsigned char* stored) {
    varstu* s = string_of(r);
    if (s == nullptr || stored == nullptr) return 0;
    return write_stored(s, s->length, stored, stored_before_zero(stored, SIZE_MAX));
}

int resultCatString(res_u* r, const char* text) {
    varstu* s = string_of(r);
    if (s == nullptr || text == nullptr) return 0;
    return write_bytes(s, s->length, text, std::strlen(text));
}

int resultCatString16(res_u* r, const char16_t* units) {
    varstu* s = string_of(r);
    if (s == nullptr || units == nullptr) return 0;
    return write_units16(s, s->length, {units, units_before_zero(units, SIZE_MAX)});
}

int resultCatString16(res_u* r, const char16_t* units, int n) {
    varstu* s = string_of(r);
    // Unlike in resultCopyString16, an n of 0 or less appends nothing instead of removing the
    // bound.
    if (s == nullptr || units == nullptr || n <= 0) return 0;
    return write_units16(s, s->length, {units, units_before_zero(units, n)});
}

int resultCatString16(res_u* r, const res_u* other) {
    varstu* s = string_of(r);
    varstu* o = string_of(other);
    if (s == nullptr || o == nullptr) return 0;
    // Both records may be the same one; its text is then copied aside and appended to itself.
    return write_units16(s, s->length, {o->items, units_before_zero(o->items, o->capacity)});
}

int resultAddChar16(res_u* r, char16_t unit) {
    varstu* s = string_of(r);
    return s != nullptr ? vsuadd(s, unit) : 0;
}

int resultToBuffer(const res_u* r, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    // Set first so that a missing string or a record of another type leaves an empty text in the
    // buffer. The type is read only after string_of has shown the record to be non-null.
    buffer[0] = 0;
    varstu* s = string_of(r);
    if (s == nullptr || r->type != TYP_CLBFILE) return 0;
    return utf16ToBuffer(s->items, s->length, buffer, size);
}

int utf16ToBuffer(const char16_t* items, size_t length, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    return copy_utf8(convert::utf16::utf8({items, length}), buffer, size);
}

int copy_utf8(std::string text, char* buffer, int size) {
    // One byte is kept for the terminator, so size must be at least 1, as utf16ToBuffer checks.
    // The count returned is in bytes after the cut, without the terminator.
    cut_utf8(&text, static_cast<size_t>(size) - 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

void cut_utf8(std::string* text, size_t bytes) {
    if (text->size() <= bytes) return;
    // Steps back while the first byte to be dropped is a continuation byte, so no character is
    // split. For the bytes 61 E2 82 AC and a limit of 3, k goes from 3 to 1 and only 61 remains.
    size_t k = bytes;
    while (k > 0 && (static_cast<unsigned char>((*text)[k]) & 0xC0) == 0x80) --k;
    text->resize(k);
}

int resultToBuffer16(const res_u* r, char16_t* buffer, int count) {
    if (buffer == nullptr || count <= 0) return 0;
    varstu* s = string_of(r);
    // One unit is kept for the terminator: 12 units into a buffer of 10 copies 9. The record's
    // type is not tested here, unlike in resultToBuffer.
    size_t k = s != nullptr ? std::min<size_t>(s->length, static_cast<size_t>(count) - 1) : 0;
    if (k > 0) std::copy_n(s->items, k, buffer);
    buffer[k] = 0;
    return static_cast<int>(k);
}

std::string resultToString(const res_u* r) {
    varstu* s = string_of(r);
    if (s == nullptr || r->type != TYP_CLBFILE) return {};
    return convert::utf16::utf8({s->items, s->length});
}

// Turns the conversion's exception into a status for callers that work with return codes; out must
// not be null, and is left empty on failure.
int resultToUtf8(const res_u* r, std::string* out) {
    try {
        *out = resultToString(r);
        return 0;
    } catch (const std::range_error& e) {
        out->clear();
        return err_tvl(10, "%s", e.what());
    }
}

int resultToUtf8Buffer(const res_u* r, char* buffer, int size) {
    try {
        return resultToBuffer(r, buffer, size);
    } catch (const std::range_error& e) {
        // The conversion runs only after resultToBuffer has checked the buffer and its size, so
        // the buffer can be written to here.
        buffer[0] = 0;
        return err_tvl(10, "%s", e.what());
    }
}

// Drops a conversion error without reporting it and leaves an empty text, so a caller cannot tell
// bad units from an empty value.
void resultToShownBuffer(const res_u* r, char* buffer, int size) {
    try {
        resultToBuffer(r, buffer, size);
    } catch (const std::range_error&) {
        buffer[0] = 0;
    }
}

std::u16string resultToU16string(const res_u* r) {
    varstu* s = string_of(r);
    // Copies by the length field, so zero units inside the text are kept.
    return s != nullptr ? std::u16string(s->items, s->length) : std::u16string();
}

// Gives the record's own buffer, not a copy. An operation that grows the string may move that
// buffer, so fetch the pointer again afterwards.
char16_t* resultToChar16Ptr(const res_u* r) {
    return r != nullptr && r->vsu != nullptr ? r->vsu->items : nullptr;
}

int resultShift(res_u* r, int n) { return vsushf(string_of(r), n); }

int resultTruncate(res_u* r, int n) { return vsucut(string_of(r), n); }

int resultSetLength(res_u* r, int n) {
    varstu* s = string_of(r);
    if (s == nullptr) return 0;
    // Changes the length alone, limited to the capacity: no unit or terminator is written and the
    // buffer does not grow. resultTruncate is the call that also ends the text with a zero unit.
    s->length = n > 0 ? std::min(static_cast<uint32_t>(n), s->capacity) : 0;
    return 0;
}

int resultCompareVsu(const res_u* a, const res_u* b) {
    varstu* sa = string_of(a);
    varstu* sb = string_of(b);
    // A missing string has length 0 and so compares as an empty one.
    const uint32_t la = sa != nullptr ? sa->length : 0;
    const uint32_t lb = sb != nullptr ? sb->length : 0;
    return compare_unit_runs([sa](size_t i) { return sa->items[i]; }, la,
                             [sb](size_t i) { return sb->items[i]; }, lb);
}

// --- tvl::result string methods -----------------------------------------------------------

namespace tvl {

namespace {
// The cast treats a tvl::result as a res_u in place, so the layouts of the two types must be kept
// in step.
res_u* raw(result* r) { return reinterpret_cast<res_u*>(r); }
const res_u* raw(const result* r) { return reinterpret_cast<const res_u*>(r); }
}  // namespace

int result::copyString(const char* text, int n) { return resultCopyString(raw(this), text, n); }
int result::copyString(std::string_view text) { return resultCopyString(raw(this), text); }
int result::copyString16(const char16_t* units) {
    // The 0 selects the unbounded form, which reads up to the zero unit.
    return resultCopyString16(raw(this), units, 0);
}
int result::copyString16(std::span<const char16_t> units) {
    return resultCopyString16(raw(this), units);
}
int result::copyString16(std::u16string_view units) {
    // Goes through the span form, so a zero unit inside the view ends the copied text.
    return resultCopyString16(raw(this), std::span<const char16_t>(units.data(), units.size()));
}
int result::copyStringUtf(std::string_view text) { return resultCopyStringUtf(raw(this), text); }
int result::copyVad(const unsigned char* stored, int n) {
    return resultCopyVad(raw(this), stored, n);
}
int result::catString(const char* text) { return resultCatString(raw(this), text); }
int result::catString16(const char16_t* units) { return resultCatString16(raw(this), units); }
int result::catString16(const char16_t* units, int n) {
    return resultCatString16(raw(this), units, n);
}
int result::catString16(const result& other) {
    return resultCatString16(raw(this), raw(&other));
}
int result::addChar16(char16_t unit) { return resultAddChar16(raw(this), unit); }
int result::toBuffer(char* buffer, int size) const {
    return resultToBuffer(raw(this), buffer, size);
}
int result::toBuffer(std::span<char> buffer) const {
    // An empty span passes a size of 0, for which nothing is written, not even a terminator.
    return resultToBuffer(raw(this), buffer.data(), static_cast<int>(buffer.size()));
}
int result::toBuffer16(char16_t* buffer, int count) const {
    return resultToBuffer16(raw(this), buffer, count);
}
int result::toBuffer16(std::span<char16_t> buffer) const {
    return resultToBuffer16(raw(this), buffer.data(), static_cast<int>(buffer.size()));
}
std::string result::toString() const { return resultToString(raw(this)); }
std::u16string result::toU16string() const { return resultToU16string(raw(this)); }
char16_t* result::toChar16Ptr() const { return resultToChar16Ptr(raw(this)); }
int result::shift(int n) { return resultShift(raw(this), n); }
int result::truncate(int n) { return resultTruncate(raw(this), n); }
int result::setLength(int n) { return resultSetLength(raw(this), n); }

}  // namespace tvl
