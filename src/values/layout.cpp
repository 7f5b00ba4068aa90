// Stored value layouts: load (vad2rs) and store (rs2vad) a value record from and into the fixed
// binary form of a field, with the overflow of long texts and blobs into instance-buffer
// extents, and the typed value records (rs2akp, akp2rs, val_kb, siz_kb).
#include "values/layout.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/cbu.h"
#include "foundation/encodings.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "values/convert.h"
#include "values/date.h"
#include "values/ibmdcb.h"

namespace {
const int* Extent_size = nullptr;
}  // namespace

const int* set_extent_size_source(const int* size) {
    const int* earlier = Extent_size;
    Extent_size = size;
    return earlier;
}

namespace {

constexpr const char* SOURCE = "src/afncompi";
constexpr double FLOAT_MAX = 3.4028234663852886e38;
constexpr int MIN_EXTENT_PAYLOAD = 1024;
constexpr int SHORT_TEXT_UNITS = 255;  // below: a typed value record holds a text as Char(n) 378

int internal(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", SOURCE, line, function);
}

// --- Byte orders --------------------------------------------------------------------------

void put_be(unsigned char* p, uint64_t value, int n) {
    for (int i = n - 1; i >= 0; --i, value >>= 8) p[i] = static_cast<unsigned char>(value);
}

// A Date takes 3 bytes (declared length 3) or 4 (length 0, or 4 and more): a declared length of
// 1 or 2 has no room for one.
bool date_fits(int len) { return len == 0 || len >= 3; }

uint64_t get_be(const unsigned char* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

void put_le(unsigned char* p, uint64_t value, int n) {
    for (int i = 0; i < n; ++i, value >>= 8) p[i] = static_cast<unsigned char>(value);
}

uint64_t get_le(const unsigned char* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The 20-byte s_dcb image: exponent 16-bit little-endian, sign, length, 16 digits.
void put_dcb_image(unsigned char* p, const s_dcb& d) {
    put_le(p, static_cast<uint16_t>(d.exponent), 2);
    p[2] = d.sign;
    p[3] = d.length;
    std::memcpy(p + 4, d.digits, sizeof d.digits);
}

// Reads an image; false when it breaks the record's bounds (a sign other than 0 or 1, more than
// 16 digits, a digit above 99), as no stored decimal does.
bool get_dcb_image(const unsigned char* p, s_dcb* d) {
    d->exponent = static_cast<int16_t>(get_le(p, 2));
    d->sign = p[2];
    d->length = p[3];
    std::memcpy(d->digits, p + 4, sizeof d->digits);
    if (d->sign > 1 || d->length > DCB_DIGITS) return false;
    for (int i = 0; i < d->length; ++i)
        if (d->digits[i] > 99) return false;
    return true;
}

// --- Record strings -----------------------------------------------------------------------

const char16_t* units_of(const res_u* r) {
    return r->vsu != nullptr && r->vsu->items != nullptr ? r->vsu->items : u"";
}

int length_of(const res_u* r) {
    return r->vsu != nullptr && r->vsu->items != nullptr ? static_cast<int>(r->vsu->length) : 0;
}

// Gives r a string buffer able to hold units units and the terminator: attaches one with the
// label when none is attached, else grows the attached one.
int ensure_string(res_u* r, size_t units, const char* label) {
    int n = static_cast<int>(std::min<size_t>(units + 1, INT32_MAX));
    if (r->vsu == nullptr || r->vsu->items == nullptr) {
        // A blob's group that was already released keeps its id: do not allocate in it.
        if (r->res_group != 0 && tvg_if(r->res_group) == 0) r->res_group = 0;
        return resultAllocateVsu(r, n, label);
    }
    return resultReallocateVsu(r, n);
}

// A Date record becomes a Clbfile holding its compact date text.
int date_to_text(res_u* r, const char* label) {
    char16_t text[256];
    int st = toolddate(r->date_val, text);
    if (st < 0) return st;
    if (r->vsu == nullptr || r->vsu->items == nullptr) {
        st = ensure_string(r, 255, label);
        if (st < 0) return st;
    }
    st = resultCopyString16(r, text, 0);
    if (st < 0) return st;
    r->type = TYP_CLBFILE;
    return 0;
}

// The text types accept a Clbfile, and a Date through its text; st_text is the error text of
// any other type, given with the line when line is not 0.
int text_source(res_u* r, const char* label, int line, const char* st_text) {
    if (r->type == TYP_DATE) return date_to_text(r, label);
    if (r->type == TYP_CLBFILE) return 0;
    if (line != 0) return internal(10, line, st_text);
    return err_tvl(10, "%s", st_text);
}

// Appends at most max big-endian units of stored, stopping at a zero unit. Returns the units
// appended or a negative status.
int append_stored(res_u* r, const unsigned char* stored, size_t max) {
    std::u16string units;
    for (size_t i = 0; i < max; ++i) {
        auto u = static_cast<char16_t>((stored[2 * i] << 8) | stored[2 * i + 1]);
        if (u == 0) break;
        units.push_back(u);
    }
    if (units.empty()) return 0;
    int st = resultCatString16(r, units.data(), static_cast<int>(units.size()));
    return st < 0 ? st : static_cast<int>(units.size());
}

// UTF-8 form of the first u units of text, as stutoput writes it into 3u + 1 bytes.
std::string utf8_prefix(const char16_t* text, size_t u) {
    std::u16string first(text, u);
    std::string out(3 * u + 1, '\0');
    int bytes = stutoput(out.data(), first.c_str(), static_cast<int>(out.size()), nullptr);
    out.resize(static_cast<size_t>(bytes));
    return out;
}

// --- Extent chains ------------------------------------------------------------------------

// Calls part(payload, payload bytes) for each extent of the chain starting at number, until
// part returns false or the chain ends. A chain longer than the buffer's extent slots is a
// loop and ends there.
template <class Part>
int walk_chain(uint64_t cbu, int number, Part part) {
    int slots = cbu_max_ext(cbu);
    if (slots < 0) return slots;
    for (int step = 0; number != 0 && step < slots; ++step) {
        unsigned char* data = nullptr;
        uint32_t length = 0;
        int st = cbu_extent(cbu, number, &data, &length);
        if (st < 0) return st;
        if (data == nullptr || length < 4) break;
        if (!part(data + 2, static_cast<size_t>(length) - 4)) break;
        number = static_cast<int>(get_be(data, 2));
    }
    return 0;
}

// Sizes the extent named at area (a new one when the field is 0) for payload bytes. Returns its
// data (next-number field first) and number, or null when the buffer has none to give.
int size_extent(unsigned char* area, uint64_t cbu, size_t payload, unsigned char** data,
                int* number) {
    *data = nullptr;
    *number = static_cast<int>(get_be(area, 2));
    int st = cbu_set_extent(cbu, number, static_cast<uint32_t>(payload));
    if (st < 0) return st;
    uint32_t length = 0;
    st = cbu_extent(cbu, *number, data, &length);
    if (st < 0) return st;
    if (length < payload + 4) *data = nullptr;
    return 0;
}

// Frees the extent chain named at area, if any, and clears the field.
int drop_extent(unsigned char* area, uint64_t cbu) {
    int number = static_cast<int>(get_be(area, 2));
    if (number != 0 && cbu != 0) {
        int st = cbu_free_extent(cbu, number);
        if (st < 0) return st;
    }
    put_be(area, 0, 2);
    return 0;
}

// --- Loading ------------------------------------------------------------------------------

int load_chars(res_u* r, const unsigned char* vad, unsigned code, int n) {
    if (n < 0) n = 0;
    int st = ensure_string(r, static_cast<size_t>(n), "chaine variable, vad2rs");
    if (st < 0) return st;
    if (code == TYP_CHARU) {
        st = resultCopyVad(r, vad, n);
    } else {
        const char* text = reinterpret_cast<const char*>(vad);
        std::string bytes(text, strnlen(text, static_cast<size_t>(n)));
        st = resultCopyString(r, bytes);
    }
    if (st < 0) return st;
    r->type = TYP_CLBFILE;
    return 0;
}

int load_blob(res_u* r, const unsigned char* vad, uint64_t cbu, int len, int flags) {
    int size = noct(TYP_BLBFILE, len);
    if (flags & VAD_DIRECT) {
        r->blob = const_cast<unsigned char*>(vad);
        r->int_val = size;
        r->type = TYP_BLBFILE;
        return 0;
    }
    size_t count = get_be(vad, 4);
    int extent = static_cast<int>(get_be(vad + 4, 2));
    size_t inline_max = static_cast<size_t>(size) - 6;
    if (extent != 0 && cbu == 0) return err_tvl(26, "Null cbu with extent");
    // Without an extent the storage holds no more than its inline area.
    if (extent == 0) count = std::min(count, inline_max);

    if (r->res_group == 0 || tvg_if(r->res_group) == 0) {
        r->res_group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "result blob");
        if (r->res_group == 0) return memoryStatus();
        // The inline string descriptor names res_group as its owner: it must not grow there.
        if (r->vsu == &r->vsu_inline) r->vsu = nullptr;
    }
    auto* block = static_cast<unsigned char*>(tvg_malloc(r->res_group, count + 4));
    if (block == nullptr) return memoryStatus();

    size_t copied = std::min(count, inline_max);
    std::memcpy(block + 4, vad + 6, copied);
    if (extent != 0) {
        int st = walk_chain(cbu, extent, [&](const unsigned char* payload, size_t bytes) {
            size_t k = std::min(bytes, count - copied);
            std::memcpy(block + 4 + copied, payload, k);
            copied += k;
            return copied < count;
        });
        if (st < 0) return st;
    }
    put_be(block, copied, 4);
    r->blob = block;
    r->type = TYP_BLBFILE;
    return 0;
}

int load_text(res_u* r, const unsigned char* vad, uint64_t cbu, int len, int flags) {
    size_t size = static_cast<size_t>(noct(TYP_CLBFILE, len));
    size_t inline_units = (size - 8) / 2;
    size_t count = get_be(vad, 4);
    const char* label = "chaine variable, vad2rs";

    if (flags & VAD_UTF8) {
        // The UTF-8 form is as long as its count says: count bytes, then a zero byte.
        int st = ensure_string(r, count, label);
        if (st < 0) return st;
        st = utfntoptu(r->vsu->items, reinterpret_cast<const char*>(vad + 4),
                       static_cast<int>(count), static_cast<int>(r->vsu->capacity));
        if (st < 0) return st;
        resultSynchronize(r);
        r->type = TYP_CLBFILE;
        return 0;
    }
    size_t units = count / 2;
    int extent = (flags & VAD_DIRECT) ? 0 : static_cast<int>(get_be(vad + 4, 2));
    if (extent != 0 && cbu == 0) return err_tvl(26, "Null cbu with extent");
    if (extent == 0) units = std::min(units, inline_units);

    int st = ensure_string(r, units, label);
    if (st < 0) return st;
    const unsigned char* first = vad + ((flags & VAD_DIRECT) ? 4 : 6);
    st = resultCopyVad(r, first, static_cast<int>(std::min(units, inline_units)));
    if (st < 0) return st;
    if (extent != 0) {
        size_t have = static_cast<size_t>(length_of(r));
        int cat = 0;
        st = walk_chain(cbu, extent, [&](const unsigned char* payload, size_t bytes) {
            if (have >= units) return false;
            cat = append_stored(r, payload, std::min(bytes / 2, units - have));
            if (cat < 0) return false;
            have += static_cast<size_t>(cat);
            return true;
        });
        if (st < 0) return st;
        if (cat < 0) return cat;
    }
    r->type = TYP_CLBFILE;
    return 0;
}

// --- Storing ------------------------------------------------------------------------------

// The Clbfile forms. utf8_room bounds the UTF-8 form's bytes after the count field, zero byte
// included.
int store_text(unsigned char* vad, uint64_t cbu, int len, res_u* r, int flags, size_t utf8_room) {
    int st = text_source(r, "chaine variable, rs2vad 0", 0, "st_val");
    if (st < 0) return st;
    size_t size = static_cast<size_t>(noct(TYP_CLBFILE, len));
    size_t units = static_cast<size_t>(length_of(r));
    size_t u = std::min(units, (size - 8) / 2);
    const char16_t* text = units_of(r);

    if (flags & VAD_UTF8) {
        std::u16string first(text, u);
        size_t room = std::min(3 * u + 1, utf8_room);
        int bytes = stutoput(reinterpret_cast<char*>(vad + 4), first.c_str(),
                             static_cast<int>(room), nullptr);
        put_be(vad, static_cast<uint64_t>(bytes), 4);
        return 0;
    }
    if (flags & VAD_DIRECT) {
        put_be(vad, 2 * u, 4);
        stutovad(vad + 4, text, static_cast<int>(u));
        return 0;
    }
    int full = vsutovad_ext(vad + 4, r, static_cast<int>((size - 8) / 2), cbu);
    if (full < 0) return full;
    put_be(vad, 2 * static_cast<uint64_t>(full), 4);
    return 0;
}

int store_blob(unsigned char* vad, uint64_t cbu, int len, res_u* r, int flags) {
    if (r->type != TYP_BLBFILE) return internal(10, 762, "rs2vad");
    size_t size = static_cast<size_t>(noct(TYP_BLBFILE, len));
    size_t count = r->blob != nullptr ? get_be(r->blob, 4) : 0;
    if (flags & VAD_DIRECT) {
        size_t k = std::min(count, size - 4);
        put_be(vad, k, 4);
        if (k != 0) std::memcpy(vad + 4, r->blob + 4, k);
        return 0;
    }
    int full = blbtovad_ext(vad + 4, r->blob, static_cast<int>(size - 6), cbu);
    if (full < 0) return full;
    put_be(vad, static_cast<uint64_t>(full), 4);
    return 0;
}

int store_ibm(unsigned char* vad, int len, res_u* r) {
    int st = convdcb(r);
    if (st < 0) return st;
    int bytes = len / 16, places = len % 16;
    st = stdcbibm(&r->dcb_val, vad, bytes, places);
    if (st == IBMDCB_DIGITS_LOST) {
        char text[64] = "";
        dcbstr(&r->dcb_val, text, 40);
        return err_tvl(13, "%s is out of range defined for IBM decimals [%i bytes, %i decimals]",
                       text, bytes, places);
    }
    if (st < 0) return err_tvl(26, "stdcbibm");
    return 0;
}

int store_object(unsigned char* vad, unsigned code, res_u* r) {
    if (r->type != TYP_STRUCT) return internal(10, 896, "rs2vad");
    if (r->obj_type != 0 && r->obj_type != code &&
        find_inherit(r->obj_type, code) == 0)
        return err_tvl(10, "rs2vad type:%i ref_typ:%i", static_cast<int>(code),
                       static_cast<int>(r->obj_type));
    put_be(vad, r->obj_ref, 8);
    return 0;
}

int store(unsigned char* vad, uint64_t cbu, unsigned code, int len, res_u* r, int flags,
          size_t utf8_room) {
    int st = 0;
    switch (code) {
    case TYP_STRUCT: return err_tvl(26, "Illegal LREFR internal type");
    case TYP_BOOLEAN:
        if (r->type != TYP_BOOLEAN && (st = convbool(r)) < 0) return st;
        vad[0] = r->bool_val != 0 ? 1 : 0;
        return 0;
    case TYP_LIBELLE:
        if ((st = convlong(r)) < 0) return st;
        if (r->int_val < 0 || r->int_val > 255)
            return err_tvl(13, "%lld is out of range defined for labels [0-%i]",
                           static_cast<long long>(r->int_val), 255);
        vad[0] = static_cast<unsigned char>(r->int_val);
        return 0;
    case TYP_SHORTINT:
        if ((st = convlong(r)) < 0) return st;
        if (r->int_val < -32768 || r->int_val > 32767)
            return err_tvl(13, "%lld is out of range defined for short integers [%i-%i]",
                           static_cast<long long>(r->int_val), -32768, 32767);
        put_be(vad, static_cast<uint64_t>(r->int_val), 2);
        return 0;
    case TYP_INTEGER:
        if ((st = convlong(r)) < 0) return st;
        put_be(vad, static_cast<uint64_t>(r->int_val), 4);
        return 0;
    case TYP_DECIMAL:
        if ((st = convdcb(r)) < 0) return st;
        if (len > 0) return std::min(stpdcb(&r->dcb_val, vad, len), 0);
        put_dcb_image(vad, r->dcb_val);
        return 0;
    case TYP_FLOAT:
        if ((st = convdbl(r)) < 0) return st;
        if (std::fabs(r->dbl_val) > FLOAT_MAX) return internal(13, 687, "rs2vad");
        put_le(vad, std::bit_cast<uint32_t>(static_cast<float>(r->dbl_val)), 4);
        return 0;
    case TYP_DOUBLE:
        if ((st = convdbl(r)) < 0) return st;
        put_le(vad, std::bit_cast<uint64_t>(r->dbl_val), 8);
        return 0;
    case TYP_CHAR:
    case TYP_CHARZ:
        if ((st = text_source(r, "chaine variable, rs2vad 1", 808, "rs2vad")) < 0) return st;
        stutovag(reinterpret_cast<char*>(vad), units_of(r), std::max(len, 0));
        if (code == TYP_CHARZ) vad[std::max(len, 0)] = 0;
        return 0;
    case TYP_DATE:
        if (r->type == TYP_CLBFILE && (st = rsconv(r, TYP_DATE)) < 0) return st;
        if (r->type != TYP_DATE) return internal(10, 840, "rs2vad");
        if (!date_fits(len)) return err_tvl(26, "rs2vad date length:%d", len);
        put_be(vad, static_cast<uint32_t>(r->date_val), len == 3 ? 3 : 4);
        return 0;
    case TYP_IBMDCB: return store_ibm(vad, len, r);
    case TYP_CHARU:
        if ((st = text_source(r, "chaine variable, rs2vad 0", 0, "st_val")) < 0) return st;
        stutovad(vad, units_of(r), std::max(len, 0));
        return 0;
    case TYP_CLBFILE:
    case TYP_BLBFILE:
        // A class without storage (beyond the largest) is refused like an unknown code.
        if (noct(code, len) == 0) return internal(10, 896, "rs2vad");
        if (code == TYP_BLBFILE) return store_blob(vad, cbu, len, r, flags);
        return store_text(vad, cbu, len, r, flags, utf8_room);
    case TYP_UUIDENT:
        if (r->type != TYP_UUIDENT) return internal(10, 861, "rs2vad");
        std::memcpy(vad, r->uuid_val, 16);
        return 0;
    case TYP_DATETIME:
        if (r->type != TYP_DATETIME) {
            if (r->type == TYP_CLBFILE)
                tvl::log::trace(tvl::log::GENERAL, "rs2vad conversion from clob to timestamp");
            // Other types are refused by rsconv with error 10.
            if ((st = rsconv(r, TYP_DATETIME)) < 0) return st;
        }
        put_be(vad, r->dtm_val, 8);
        return 0;
    case TYP_HANDLE:
        if (r->type != TYP_HANDLE && (st = convlong(r)) < 0) return st;
        put_be(vad, static_cast<uint64_t>(r->int_val), 8);
        return 0;
    default:
        if (isClassType(static_cast<uint16_t>(code))) return store_object(vad, code, r);
        return internal(10, 896, "rs2vad");
    }
}

// Halvings of n while it is above 1024: the large-object class of n.
int large_class(uint64_t n) {
    int k = 0;
    for (; n > 1024; n /= 2) ++k;
    return k;
}

}  // namespace

// --- Sizes --------------------------------------------------------------------------------

int tcon(unsigned code, int size) {
    switch (code) {
    case TYP_DECIMAL: return size == 20 ? 0 : size;
    case TYP_CHAR: return size;
    case TYP_DATE: return size == 4 ? 0 : size;
    case TYP_IBMDCB: return 16 * size;
    case TYP_CHARZ: return size - 1;
    case TYP_CHARU: return (size - 2) / 2;
    case TYP_BLBFILE:
    case TYP_CLBFILE: return size > 0 ? large_class(static_cast<uint64_t>(size)) : 0;
    default: return 0;
    }
}

// --- Load and store -----------------------------------------------------------------------

bool decimal_add_in_place(unsigned char* vad, int len, int64_t m, int scale) {
    if (len > 0) return dcb_add_stored(vad, len, m, scale);
    s_dcb image{};
    if (!get_dcb_image(vad, &image) || !dcb_add_exact(&image, m, scale)) return false;
    put_dcb_image(vad, image);
    return true;
}

int vad2rs(res_u* r, const unsigned char* vad, uint64_t cbu, unsigned code, int len, int flags) {
    switch (code) {
    case TYP_NONE: return err_tvl(10, "vad2rs type=0");
    case TYP_STRUCT: return err_tvl(26, "Illegal LREFR internal type");
    case TYP_BOOLEAN:
        r->bool_val = vad[0] != 0 ? 1 : 0;
        r->type = TYP_BOOLEAN;
        return 0;
    case TYP_LIBELLE:
        r->int_val = vad[0];
        r->type = TYP_INTEGER;
        return 0;
    case TYP_SHORTINT:
        r->int_val = static_cast<int16_t>(get_be(vad, 2));
        r->type = TYP_INTEGER;
        return 0;
    case TYP_INTEGER:
        r->int_val = static_cast<int32_t>(get_be(vad, 4));
        r->type = TYP_INTEGER;
        return 0;
    case TYP_DECIMAL: {
        s_dcb d{};
        if (len > 0) {
            int st = ldsdcb(vad, len, &d);
            if (st < 0) return st;
        } else {
            // The image is taken in normal form, which every decimal operation relies on.
            s_dcb image{};
            if (!get_dcb_image(vad, &image)) return err_tvl(26, "vad2rs decimal image");
            int st = dcblod(&d, image.sign, image.exponent, image.digits, image.length);
            if (st < 0) return st;
        }
        r->dcb_val = d;
        r->type = TYP_DECIMAL;
        return 0;
    }
    case TYP_FLOAT: {
        // Six significant digits, so that a stored 0.1 loads as the double 0.1.
        char text[32];
        float f = std::bit_cast<float>(static_cast<uint32_t>(get_le(vad, 4)));
        std::snprintf(text, sizeof text, "%.6g", static_cast<double>(f));
        r->dbl_val = std::strtod(text, nullptr);
        r->type = TYP_DOUBLE;
        return 0;
    }
    case TYP_DOUBLE:
        r->dbl_val = std::bit_cast<double>(get_le(vad, 8));
        r->type = TYP_DOUBLE;
        return 0;
    case TYP_CHAR:
    case TYP_CHARZ:
    case TYP_CHARU: return load_chars(r, vad, code, len);
    case TYP_DATE:
        if (!date_fits(len)) return err_tvl(26, "vad2rs date length:%d", len);
        r->date_val = len == 3 ? static_cast<int32_t>(get_be(vad, 3))
                               : static_cast<int32_t>(get_be(vad, 4));
        r->type = TYP_DATE;
        return 0;
    case TYP_IBMDCB: {
        s_dcb d{};
        if (lddcbibm(vad, len / 16, &d, len % 16) < 0) return err_tvl(26, "lddcbibm");
        r->dcb_val = d;
        r->type = TYP_DECIMAL;
        return 0;
    }
    case TYP_BLBFILE:
    case TYP_CLBFILE:
        if (noct(code, len) == 0) return internal(10, 1092, "vad2rs");
        if (code == TYP_BLBFILE) return load_blob(r, vad, cbu, len, flags);
        return load_text(r, vad, cbu, len, flags);
    case TYP_UUIDENT:
        std::memcpy(r->uuid_val, vad, 16);
        r->type = TYP_UUIDENT;
        return 0;
    case TYP_DATETIME:
        r->dtm_val = get_be(vad, 8);
        r->type = TYP_DATETIME;
        return 0;
    case TYP_HANDLE:
        r->int_val = static_cast<int64_t>(get_be(vad, 8));
        r->type = TYP_HANDLE;
        return 0;
    default:
        if (isClassType(static_cast<uint16_t>(code))) {
            r->obj_type = code;
            r->obj_ref = get_be(vad, 8);
            r->type = TYP_STRUCT;
            return 0;
        }
        return internal(10, 1092, "vad2rs");
    }
}

int rs2vad(unsigned char* vad, uint64_t cbu, unsigned code, int len, res_u* r, int flags) {
    // The UTF-8 form of a long text stays within its field: count, bytes and zero byte.
    size_t field = static_cast<size_t>(noct(TYP_CLBFILE, len));
    return store(vad, cbu, code, len, r, flags, field >= 4 ? field - 4 : 0);
}

// --- Overflow into extents ----------------------------------------------------------------

namespace {

// Stores units characters of text inline (at most u) and the rest in the extent of cbu (see
// vsutovad_ext); the count stored.
int units_to_vad_ext(unsigned char* area, const char16_t* text, size_t units, int u, uint64_t cbu) {
    size_t inline_units = static_cast<size_t>(std::max(u, 0));
    unsigned char* data = nullptr;
    int number = 0;
    if (units > inline_units && cbu != 0) {
        size_t overflow = units - inline_units;
        size_t payload = std::max({static_cast<size_t>(MIN_EXTENT_PAYLOAD),
                                   static_cast<size_t>(std::max(Extent_size != nullptr ? *Extent_size : 0, 0)), 2 * overflow});
        int st = size_extent(area, cbu, payload, &data, &number);
        if (st < 0) return st;
    } else if (cbu != 0) {
        int st = drop_extent(area, cbu);
        if (st < 0) return st;
    }
    size_t first = std::min(units, inline_units);
    stutovad(area + 2, text, static_cast<int>(first));
    if (data != nullptr) {
        put_be(data, 0, 2);
        stutovad(data + 2, text + first, static_cast<int>(units - first));
        put_be(area, static_cast<uint64_t>(number), 2);
    } else {
        put_be(area, 0, 2);
    }
    return static_cast<int>(units);
}

}  // namespace

int vsutovad_ext(unsigned char* area, const res_u* r, int u, uint64_t cbu) {
    return units_to_vad_ext(area, units_of(r), static_cast<size_t>(length_of(r)), u, cbu);
}

int strtovad_ext(unsigned char* area, const char* text, size_t length, int u, uint64_t cbu) {
    std::u16string units(length, u'\0');
    for (size_t i = 0; i < length; ++i) units[i] = static_cast<unsigned char>(text[i]);
    return units_to_vad_ext(area, units.data(), length, u, cbu);
}

int blbtovad_ext(unsigned char* area, const unsigned char* blob, int capacity, uint64_t cbu) {
    size_t count = blob != nullptr ? get_be(blob, 4) : 0;
    size_t inline_bytes = static_cast<size_t>(std::max(capacity, 0));
    unsigned char* data = nullptr;
    int number = 0;
    if (count > inline_bytes && cbu != 0) {
        int st = size_extent(area, cbu, count - inline_bytes, &data, &number);
        if (st < 0) return st;
    } else if (cbu != 0) {
        int st = drop_extent(area, cbu);
        if (st < 0) return st;
    }
    // Bytes that have nowhere to go are refused rather than cut.
    if (count > inline_bytes && data == nullptr)
        return err_tvl(13, "blob of %zu bytes exceeds the %zu bytes of its field", count,
                       inline_bytes);
    size_t first = std::min(count, inline_bytes);
    if (first != 0) std::memcpy(area + 2, blob + 4, first);
    if (data != nullptr) {
        put_be(data, 0, 2);
        std::memcpy(data + 2, blob + 4 + first, count - first);
        put_be(area, static_cast<uint64_t>(number), 2);
    } else {
        put_be(area, 0, 2);
    }
    return static_cast<int>(count);
}

// --- Appending in place --------------------------------------------------------------------

namespace {

// The largest extent an append makes to keep the chain short; beyond it extents follow at
// this size.
constexpr size_t APPEND_EXTENT_MAX = size_t{16} << 20;

// A stretch of stored text: its first unit, the text position of that unit, its room in units
// (one more unit after it holds the terminator) and where the number of the next extent is.
struct text_room {
    unsigned char* first;
    size_t base;
    size_t units;
    unsigned char* link;  // null for the last stretch a field can have
};

// Writes units [from, from + count) of text at unit position at of room, then the terminator.
void write_units(const text_room& room, size_t at, const char16_t* text, size_t count) {
    unsigned char* p = room.first + 2 * (at - room.base);
    for (size_t i = 0; i < count; ++i) put_be(p + 2 * i, text[i], 2);
    put_be(p + 2 * count, 0, 2);
}

// Fills room from position *at with as much of the text as it holds; advances *at, *done.
void fill(const text_room& room, size_t* at, const char16_t* text, size_t n, size_t* done) {
    if (*at < room.base || *at > room.base + room.units) return;
    const size_t count = std::min(n - *done, room.base + room.units - *at);
    write_units(room, *at, text + *done, count);
    *at += count;
    *done += count;
}

// The payload bytes of the extent that takes what is left after a text of held bytes.
size_t next_extent_payload(size_t held, size_t left) {
    const size_t setting = static_cast<size_t>(std::max(Extent_size != nullptr ? *Extent_size : 0, 0));
    return std::max({static_cast<size_t>(MIN_EXTENT_PAYLOAD), setting, left,
                     std::min(held, APPEND_EXTENT_MAX)});
}

int append_long_text(unsigned char* vad, uint64_t cbu, int len, const char16_t* text, size_t n,
                     int flags) {
    const size_t size = static_cast<size_t>(noct(TYP_CLBFILE, len));
    if (size == 0) return internal(10, 896, "rs2vad");
    const bool direct = (flags & VAD_DIRECT) != 0;
    const size_t stored = get_be(vad, 4) / 2;
    if (stored + n >= static_cast<size_t>(INT32_MAX / 2))
        return err_tvl(13, "append_i: %zu characters", stored + n);
    // A count beyond what the storage holds (a text cut when it was stored) counts what is
    // there: the appended text follows what reads back.
    text_room room{vad + (direct ? 4 : 6), 0, (size - 8) / 2, direct ? nullptr : vad + 4};
    size_t at = std::min(stored, room.units), done = 0;
    fill(room, &at, text, n, &done);
    const int slots = cbu != 0 && room.link != nullptr ? cbu_max_ext(cbu) : 0;
    if (slots < 0) return slots;
    int number = room.link != nullptr ? static_cast<int>(get_be(room.link, 2)) : 0;
    if (number != 0 && cbu == 0) return err_tvl(26, "Null cbu with extent");
    for (int step = 0; number != 0 && step < slots; ++step) {
        unsigned char* data = nullptr;
        uint32_t length = 0;
        const int st = cbu_extent(cbu, number, &data, &length);
        if (st < 0) return st;
        if (data == nullptr || length < 4) break;
        const size_t base = room.base + room.units;
        room = text_room{data + 2, base, (static_cast<size_t>(length) - 4) / 2, data};
        if (stored > base) at = std::min(stored, base + room.units);
        fill(room, &at, text, n, &done);
        number = static_cast<int>(get_be(data, 2));
    }
    if (done < n && cbu != 0 && room.link != nullptr) {
        const size_t payload = next_extent_payload(2 * at, 2 * (n - done));
        if (payload > UINT32_MAX - 4) return err_tvl(13, "append_i: %zu characters", at + n);
        int fresh = 0;
        int st = cbu_app_extent(cbu, static_cast<uint32_t>(payload), &fresh);
        if (st < 0) return st;
        unsigned char* data = nullptr;
        uint32_t length = 0;
        if (fresh != 0) st = cbu_extent(cbu, fresh, &data, &length);
        if (st < 0) return st;
        if (data == nullptr || length < payload + 4) return err_tvl(26, "append_i: no extent");
        put_be(data, 0, 2);
        put_be(room.link, static_cast<uint64_t>(fresh), 2);
        room = text_room{data + 2, at, payload / 2, data};
        fill(room, &at, text, n, &done);
    }
    put_be(vad, 2 * at, 4);
    return static_cast<int>(done);
}

}  // namespace

int append_vad(unsigned char* vad, uint64_t cbu, unsigned code, int len, const char16_t* units,
               size_t n, int flags) {
    if (code == TYP_CLBFILE && (flags & VAD_UTF8) == 0)
        return append_long_text(vad, cbu, len, units, n, flags);
    if (code != TYP_CHARU) return err_tvl(26, "append_vad");
    const auto room = static_cast<size_t>(std::max(len, 0));
    size_t at = 0;
    while (at < room && get_be(vad + 2 * at, 2) != 0) ++at;
    size_t done = 0;
    fill(text_room{vad, 0, room, nullptr}, &at, units, n, &done);
    return static_cast<int>(done);
}

// --- Typed value records ------------------------------------------------------------------

int rs2akp(unsigned char* buffer, int size, res_u* r, int flags) {
    unsigned code = r->type;
    int len = 0;
    size_t need = 0;      // bytes the record may take: the buffer must hold them
    size_t written = 0;   // the record's size when it differs from need
    std::string utf8;
    switch (r->type) {
    case TYP_DECIMAL: len = 17; break;
    case TYP_DATE: len = 3; break;
    case TYP_STRUCT:
        // A reference travels under its class code; a generic one under the first class code
        // that survives the type byte (0x20 + 256).
        code = isClassType(static_cast<uint16_t>(r->obj_type)) && r->obj_type != TYP_STRUCT
                   ? r->obj_type
                   : TYP_STRUCT + 256;
        break;
    case TYP_CLBFILE: {
        size_t units = static_cast<size_t>(length_of(r));
        if (units < SHORT_TEXT_UNITS) {
            code = TYP_CHARU;
            len = static_cast<int>(units);
            need = (flags & VAD_UTF8) ? 3 * units + 5 : 2 * units + 4;
            written = 2 * units + 4;
            break;
        }
        len = large_class(units + 1);
        size_t field = static_cast<size_t>(noct(TYP_CLBFILE, len));
        if (flags & VAD_UTF8) {
            need = 3 * units + 5;
            size_t u = std::min(units, (field - 8) / 2);
            utf8 = utf8_prefix(units_of(r), u);
            // Count field, bytes and the encoder's zero byte must fit, whatever need said.
            need = std::max(need, utf8.size() + 7);
            written = utf8.size() + 6;
        } else {
            need = field + 2;
        }
        break;
    }
    default: break;
    }
    if (need == 0) need = 2 + static_cast<size_t>(noct(code, len));
    if (written == 0) written = need;
    if (size < 0 || need > static_cast<size_t>(size)) return 0;

    std::memset(buffer, 0, need);
    buffer[0] = static_cast<unsigned char>(code - 256);
    buffer[1] = static_cast<unsigned char>(len);
    size_t room = static_cast<size_t>(size) >= 6 ? static_cast<size_t>(size) - 6 : 0;
    int st = store(buffer + 2, 0, code, len, r, flags, room);
    if (st < 0) return st;
    return static_cast<int>(written);
}

int akp2rs(res_u* r, const unsigned char* akp, int flags) {
    unsigned code = akp[0] + 256u;
    int len = akp[1];
    int st = vad2rs(r, akp + 2, 0, code, len, flags);
    if (st < 0) return st;
    if ((flags & VAD_UTF8) && (code == TYP_BLBFILE || code == TYP_CLBFILE))
        return static_cast<int>(get_be(akp + 2, 4)) + 4;
    return noct(code, len);
}

int val_kb(res_u* r, const unsigned char* akp) {
    int st = akp2rs(r, akp, 0);
    return st < 0 ? st : 0;
}

