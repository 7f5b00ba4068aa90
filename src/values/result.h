// The value record: every value the engine computes, reads, writes or passes travels in one
// plain record `res_u` tagged with a 16-bit value type code. `tvl::result` is the same record
// with methods; the two are used interchangeably by address.
//
// A record is zero-filled by its creator and its storage released with releaseGroup (or
// freeVsu) by its holder. Never copy a record byte for byte: the inline descriptor points into
// its own record. Use rescpy or the tvl::result constructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "values/dcb.h"
#include "values/varstr.h"

// --- Value type codes ---------------------------------------------------------------------

inline constexpr uint16_t TYP_NONE = 0;
inline constexpr uint16_t TYP_STRUCT = 32;     // object reference (generic object type)
inline constexpr uint16_t TYP_BOOLEAN = 299;
inline constexpr uint16_t TYP_LIBELLE = 300;   // carried as Integer
inline constexpr uint16_t TYP_SHORTINT = 301;  // carried as Integer
inline constexpr uint16_t TYP_INTEGER = 302;
inline constexpr uint16_t TYP_DECIMAL = 303;
inline constexpr uint16_t TYP_FLOAT = 304;     // carried as Double
inline constexpr uint16_t TYP_DOUBLE = 305;
inline constexpr uint16_t TYP_CHAR = 306;      // n bytes, zero-padded; carried as Clbfile
inline constexpr uint16_t TYP_DATE = 307;
inline constexpr uint16_t TYP_IBMDCB = 308;    // carried as Decimal
inline constexpr uint16_t TYP_T8 = 368;
inline constexpr uint16_t TYP_INSTANCE = 369;  // instance variable of a named class
inline constexpr uint16_t TYP_CHARZ = 370;     // n bytes and a zero byte; carried as Clbfile
inline constexpr uint16_t TYP_CHARU = 378;     // n big-endian UTF-16 units and a zero unit
inline constexpr uint16_t TYP_BLBFILE = 380;
inline constexpr uint16_t TYP_CLBFILE = 381;   // also the working string type
inline constexpr uint16_t TYP_UUIDENT = 383;
inline constexpr uint16_t TYP_DATETIME = 384;
inline constexpr uint16_t TYP_HANDLE = 386;

// A code whose low six bits are 32 is the type code of a class.
constexpr bool isClassType(uint16_t code) { return (code & 63) == 32; }

// Units of the inline string buffer (255 units and the terminator).
inline constexpr unsigned RES_INLINE_UNITS = 256;

// --- The record ---------------------------------------------------------------------------

struct res_u {
    uint8_t bool_val;
    double dbl_val;
    int64_t int_val;      // Integer (32-bit range) and the handle of type 386
    int32_t date_val;     // day number
    uint32_t res_group;   // group holding the long string or blob; 0 when none
    uint16_t type;
    s_dcb dcb_val;
    varstu* vsu;          // &vsu_inline or a descriptor in res_group; null when no string
    varstu vsu_inline;
    char16_t vsu_buf[RES_INLINE_UNITS];
    unsigned char* blob;  // block in res_group: 4-byte big-endian count, then the bytes
    uint32_t obj_type;    // type 32: the class's type code
    uint64_t obj_ref;     // type 32: the referenced instance, 0 for null
    uint64_t dtm_val;     // Datetime seconds
    unsigned char uuid_val[16];
};

static_assert(std::is_standard_layout_v<res_u>);
static_assert(std::is_trivially_copyable_v<res_u>);
static_assert(sizeof(res_u) == 648);
static_assert(offsetof(res_u, dbl_val) == 8 && offsetof(res_u, int_val) == 16 &&
              offsetof(res_u, date_val) == 24 && offsetof(res_u, res_group) == 28 &&
              offsetof(res_u, type) == 32 && offsetof(res_u, dcb_val) == 34 &&
              offsetof(res_u, vsu) == 56 && offsetof(res_u, vsu_inline) == 64 &&
              offsetof(res_u, vsu_buf) == 88 && offsetof(res_u, blob) == 600 &&
              offsetof(res_u, obj_type) == 608 && offsetof(res_u, obj_ref) == 616 &&
              offsetof(res_u, dtm_val) == 624 && offsetof(res_u, uuid_val) == 632);

namespace tvl {

// The value record with methods. Members identical to res_u, in the same order.
class result {
public:
    uint8_t bool_val;
    double dbl_val;
    int64_t int_val;
    int32_t date_val;
    uint32_t res_group;
    uint16_t type;
    s_dcb dcb_val;
    varstu* vsu;
    varstu vsu_inline;
    char16_t vsu_buf[RES_INLINE_UNITS];
    unsigned char* blob;
    uint32_t obj_type;
    uint64_t obj_ref;
    uint64_t dtm_val;
    unsigned char uuid_val[16];

    // `tvl::result r{};` gives a zero-filled record.
    result() = default;
    // Deep copy of a value record (a blob whose storage cannot be obtained leaves type 0).
    explicit result(const res_u* source);
    // A byte copy would share the inline descriptor and the group: use the constructor above.
    result(const result&) = delete;
    result& operator=(const result&) = delete;

    bool operator==(const result& other) const;
    bool operator!=(const result& other) const;

    // Storage.
    int allocateVsu(int n, const char* label);
    int allocateClob(int n, const char* label);
    int reallocateVsu(int n);
    int resetVsu();
    int synchronize();
    int length() const;
    int freeVsu();
    int releaseGroup();
    int copyTo(res_u* target) const;
    int moveTo(result& target);

    // Strings.
    int copyString(const char* text, int n);
    int copyString(std::string_view text);
    int copyString16(const char16_t* units);
    int copyString16(std::span<const char16_t> units);
    int copyString16(std::u16string_view units);
    int copyStringUtf(std::string_view text);
    int copyVad(const unsigned char* stored, int n);
    int catString(const char* text);
    int catString16(const char16_t* units);
    int catString16(const char16_t* units, int n);
    int catString16(const result& other);
    int addChar16(char16_t unit);
    int toBuffer(char* buffer, int size) const;
    int toBuffer(std::span<char> buffer) const;
    int toBuffer16(char16_t* buffer, int count) const;
    int toBuffer16(std::span<char16_t> buffer) const;
    std::string toString() const;
    std::u16string toU16string() const;
    char16_t* toChar16Ptr() const;
    int shift(int n);
    int truncate(int n);
    int setLength(int n);
};

}  // namespace tvl

static_assert(std::is_standard_layout_v<tvl::result>);
#if defined(__cpp_lib_is_layout_compatible)
static_assert(std::is_layout_compatible_v<res_u, tvl::result>);
#else
// Standard libraries without the trait: the same size and every member at the same offset.
static_assert(sizeof(res_u) == sizeof(tvl::result) &&
              offsetof(res_u, bool_val) == offsetof(tvl::result, bool_val) &&
              offsetof(res_u, dbl_val) == offsetof(tvl::result, dbl_val) &&
              offsetof(res_u, int_val) == offsetof(tvl::result, int_val) &&
              offsetof(res_u, date_val) == offsetof(tvl::result, date_val) &&
              offsetof(res_u, res_group) == offsetof(tvl::result, res_group) &&
              offsetof(res_u, type) == offsetof(tvl::result, type) &&
              offsetof(res_u, dcb_val) == offsetof(tvl::result, dcb_val) &&
              offsetof(res_u, vsu) == offsetof(tvl::result, vsu) &&
              offsetof(res_u, vsu_inline) == offsetof(tvl::result, vsu_inline) &&
              offsetof(res_u, vsu_buf) == offsetof(tvl::result, vsu_buf) &&
              offsetof(res_u, blob) == offsetof(tvl::result, blob) &&
              offsetof(res_u, obj_type) == offsetof(tvl::result, obj_type) &&
              offsetof(res_u, obj_ref) == offsetof(tvl::result, obj_ref) &&
              offsetof(res_u, dtm_val) == offsetof(tvl::result, dtm_val) &&
              offsetof(res_u, uuid_val) == offsetof(tvl::result, uuid_val));
#endif

// An empty record as `tvl::result r{}` gives, except that the inline string buffer keeps
// whatever bytes it had: the buffer is reached only through vsu (null here), and attaching it
// writes its terminator. The evaluator's operand temporaries use it: 136 bytes cleared instead
// of 648 for every operator.
// The first 88 bytes go in two pieces: pieces this small become a few vector stores, where one
// 88-byte fill becomes a string instruction with a slow start.
inline void resempty(res_u* r) {
    auto* bytes = reinterpret_cast<unsigned char*>(r);
    constexpr size_t head = offsetof(res_u, vsu_buf);
    std::memset(bytes, 0, 48);
    std::memset(bytes + 48, 0, head - 48);
    std::memset(bytes + offsetof(res_u, blob), 0, sizeof(res_u) - offsetof(res_u, blob));
}

// --- Plain functions on a bare record (each behaves like the method of the same role) -----

// Storage (result.cpp).
int resultAllocateVsu(res_u* r, int n, const char* label);
int resultReallocateVsu(res_u* r, int n);
int resultResetVsu(res_u* r);
int resultSynchronize(res_u* r);
int resultLength(const res_u* r);
// Deep copy of source into target; returns the source's type (0 when a blob copy fails).
int rescpy(res_u* target, const res_u* source);
// Descriptor factory: the inline descriptor of r for n <= 256, else a descriptor and n + 1
// units in the group *group (created when 0). Does not set r->vsu.
varstu* vsu_in2(res_u* r, uint32_t* group, unsigned n, const char* label);

// Strings (varstr.cpp). A record without a string buffer does nothing (0); read-outs give an
// empty result.
int resultCopyString(res_u* r, const char* text, int n);
int resultCopyString(res_u* r, std::string_view text);
// Sets the text from UTF-8; text that is not UTF-8 leaves the string as it was and is error 10
// naming the fault.
int resultCopyStringUtf(res_u* r, std::string_view text);
int resultCopyString16(res_u* r, const char16_t* units, int n);
int resultCopyString16(res_u* r, std::span<const char16_t> units);
int resultCopyString16(res_u* r, const res_u* other);
int resultCopyVad(res_u* r, const unsigned char* stored, int n);
int resultCatVad(res_u* r, const unsigned char* stored);
int resultCatString(res_u* r, const char* text);
int resultCatString16(res_u* r, const char16_t* units);
int resultCatString16(res_u* r, const char16_t* units, int n);
int resultCatString16(res_u* r, const res_u* other);
int resultAddChar16(res_u* r, char16_t unit);
int resultToBuffer(const res_u* r, char* buffer, int size);
// UTF-8 form of the units [items, items + length), cut to at most size - 1 bytes on a
// character boundary and terminated. Throws std::range_error on a high surrogate without its pair.
int utf16ToBuffer(const char16_t* items, size_t length, char* buffer, int size);
// Cuts UTF-8 text to at most bytes bytes, before a character whose bytes would not all fit.
void cut_utf8(std::string* text, size_t bytes);
// Copies text into a buffer of size bytes (size > 0), cut as cut_utf8 does, zero-terminated;
// the bytes copied before the terminator.
int copy_utf8(std::string text, char* buffer, int size);
int resultToBuffer16(const res_u* r, char16_t* buffer, int count);
std::string resultToString(const res_u* r);
std::u16string resultToU16string(const res_u* r);
// The non-throwing forms for text that may hold a high surrogate without its pair. As
// resultToString and resultToBuffer, but such a string gives an empty text and error 10 naming
// the fault.
int resultToUtf8(const res_u* r, std::string* out);
int resultToUtf8Buffer(const res_u* r, char* buffer, int size);
// For a text only shown in a trace or a message: such a string shows as empty, no error recorded.
void resultToShownBuffer(const res_u* r, char* buffer, int size);
char16_t* resultToChar16Ptr(const res_u* r);
int resultShift(res_u* r, int n);
int resultTruncate(res_u* r, int n);
int resultSetLength(res_u* r, int n);
int resultCompareVsu(const res_u* a, const res_u* b);
// The order of two strings given unit by unit (a(i), b(i) the i-th units): the first unit that
// differs, else the shorter first. -1, 0 or 1.
template <class UnitA, class UnitB>
int compare_unit_runs(UnitA a, size_t na, UnitB b, size_t nb) {
    const size_t n = na < nb ? na : nb;
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = a(i), y = b(i);
        if (x != y) return x < y ? -1 : 1;
    }
    return na < nb ? -1 : na > nb ? 1 : 0;
}
