// The compact form of a record, as the compact internal tables keep it in their files: the fields
// of the table in field order, each element of a field in index order, all integers big-endian:
//
//   Libelle, Shortint, Integer, Decimal, Float, Double, Date, Uuident, Datetime: the stored value
//   Char (306): u16 m, m bytes (the whole element when its last byte is not 0, else up to the
//   first 0); zero-terminated Char (370): u16 m, the m bytes before the first 0; UTF-16 Char
//   (378): u16 m units up to the first zero unit, 2m bytes; binary object (380): u32 c, c bytes;
//   text object (381): u32 c (twice its units), c bytes; other types: nothing.
//
// In the record buffer a large object is its u32 count, a u16 extent number and its inline part;
// what does not fit inline lives in an extent chain of the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tables/intfile.h"

// Longest compact record a table file may hold.
inline constexpr uint32_t TIV_RECORD_MAX = 1u << 26;

// Checks the table's fields against its record size: each element of each field lies inside the
// record, and large objects and texts have room for their counts. True when they do.
bool tiv_fields_fit(const fsw_column* column, int columns, uint32_t record_size);

// The bytes of a compact record of these fields (u32 L, the field data, the marker) when every
// text fills its field and no large object passes its inline room: what one read of a record
// takes at first.
uint32_t tiv_record_room(const fsw_column* column, int columns);

// The record buffer of the table in compact form, appended to out as the record of a file: u32
// L, L bytes of field data, the marker 0x0A. Returns L, or error 26 "Null buffer on rb2dat" for
// a buffer without memory, or the error of an extent read.
int rb2dat(const s_itf& table, std::vector<unsigned char>& out);
// Clears the record buffer and fills it from L bytes of compact field data. Error 26 "buffer
// oveflow for .dat copy" when an element does not fit its field or the data ends inside an
// element; a large object's count with its top bit set ends the conversion and is returned.
// Large objects beyond their inline room go to an extent of at least 1,024 bytes (text objects:
// at least the configured extent size too). 0 or the status.
int dat2rb(const s_itf& table, const unsigned char* data, size_t length);
