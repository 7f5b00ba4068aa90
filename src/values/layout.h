// Stored value layouts: the fixed binary form of every value type code and declared length, as
// held in variables, records, keys, instance buffers and request frames, and the routines that
// move a value between a value record and such storage. Long texts and blobs overflow into
// extents of an instance buffer. The typed value record (type byte = code - 256, length byte,
// stored value) carries values that follow each other in one buffer.
//
// Byte orders: integers, day numbers, seconds, handles and references big-endian; Float and
// Double IEEE little-endian; stored text big-endian UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>

#include "values/result.h"

// Flags of the load and store routines.
inline constexpr int VAD_UTF8 = 1;    // long text in its UTF-8 form
inline constexpr int VAD_DIRECT = 2;  // direct forms; loading a blob points into the storage

// The smallest payload of the extent a long text overflows into is the system variable
// "extsize", kept by the system-variable module above this layer, which registers where it
// lives; 0 until then. Returns the place registered before (null for none).
const int* set_extent_size_source(const int* size);

// Largest class of a large object whose size fits an int: 2^(20+10) bytes.
inline constexpr int LARGE_CLASS_MAX = 20;

// Storage size in bytes of a field of type code with declared length len. Inline: key
// comparisons size every part they pass over.
inline int noct(unsigned code, int len) {
    switch (code) {
    case TYP_BOOLEAN:
    case TYP_LIBELLE: return 1;
    case TYP_SHORTINT: return 2;
    case TYP_INTEGER:
    case TYP_FLOAT: return 4;
    case TYP_DECIMAL: return len != 0 ? len : 20;
    case TYP_DOUBLE:
    case TYP_INSTANCE:
    case TYP_DATETIME:
    case TYP_HANDLE: return 8;
    case TYP_CHAR: return len;
    case TYP_DATE: return len != 0 ? len : 4;
    case TYP_IBMDCB: return len / 16;
    case TYP_CHARZ: return len + 1;
    case TYP_CHARU: return 2 * len + 2;
    case TYP_BLBFILE:
    case TYP_CLBFILE:
        // Classes above 20 would not fit the int result; they have no storage.
        return len >= 0 && len <= LARGE_CLASS_MAX ? 1 << (len + 10) : 0;
    case TYP_UUIDENT: return 16;
    default: return isClassType(static_cast<uint16_t>(code)) ? 8 : 0;
    }
}

// Declared length of a field of type code from its storage size.
int tcon(unsigned code, int size);

// Loads the stored value vad of type code and length len into r. cbu is the instance buffer
// holding the extents (0 for none). Status.
int vad2rs(res_u* r, const unsigned char* vad, uint64_t cbu, unsigned code, int len, int flags);
// Stores r's value into vad as type code with length len, converting r in place first. Status.
int rs2vad(unsigned char* vad, uint64_t cbu, unsigned code, int len, res_u* r, int flags);
// Adds m x 100^scale into the Decimal element at vad (of declared length len) in place, leaving
// exactly what vad2rs, dcb_as and rs2vad leave; false, nothing written, where that road rounds,
// fails or meets digits it would normalise otherwise (see dcb_add_stored).
bool decimal_add_in_place(unsigned char* vad, int len, int64_t m, int scale);

// Stores a blob (4-byte big-endian count, then the bytes) at area (the extent field of the
// layout): the first capacity bytes inline, the rest in one extent of cbu. Returns the full byte
// count or a negative status.
int blbtovad_ext(unsigned char* area, const unsigned char* blob, int capacity, uint64_t cbu);
// Stores r's text at area (the extent field of the layout): u units inline, the rest in one
// extent of cbu. Returns the full unit count or a negative status.
int vsutovad_ext(unsigned char* area, const res_u* r, int u, uint64_t cbu);
// The same for a byte text, each byte stored as one character (high byte zero).
int strtovad_ext(unsigned char* area, const char* text, size_t length, int u, uint64_t cbu);

// Appends n units to the text stored at vad, in place: a Char (378) up to its declared length
// len; a Clbfile (381) in its inline room, then in the last extent of its chain in cbu, then in
// one new extent appended to the chain. A new extent is at least the extent size setting and
// 1024 bytes, and at least as large as the text held (up to 16 MiB), so that a text built by
// many appends keeps a short chain. Without an instance buffer, or in the direct form, only the
// inline room is filled. The long-text count grows by 2 bytes per unit appended. Returns the
// units appended or a negative status (the UTF-8 form is refused: it is only written whole).
int append_vad(unsigned char* vad, uint64_t cbu, unsigned code, int len, const char16_t* units,
               size_t n, int flags);

// Writes r as a typed value record into buffer of size bytes. Returns the record's size, 0 when
// the buffer is too small (nothing written), or a negative status.
int rs2akp(unsigned char* buffer, int size, res_u* r, int flags);
// Loads the typed value record akp into r. Returns the stored value's size (without the two
// header bytes) or a negative status.
int akp2rs(res_u* r, const unsigned char* akp, int flags);
// akp2rs without flags; status only.
int val_kb(res_u* r, const unsigned char* akp);
// Total size of the typed value record akp, its two header bytes included.
inline int siz_kb(const unsigned char* akp) { return 2 + noct(akp[0] + 256u, akp[1]); }
