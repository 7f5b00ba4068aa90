// Text conversions between the four forms text takes inside the runtime:
//  - UTF-16 in memory (char16_t, machine order, ended by a zero unit);
//  - stored text: big-endian two-byte units (unsigned char), ended by a zero unit;
//  - 8-bit text: ISO 8859-1, a byte widens to the unit of the same value, a unit narrows to its
//    low byte;
//  - UTF-8, one to three bytes per UTF-16 unit (surrogates are encoded one unit at a time).
// Plus the small UTF-16 string utilities the built-in functions use.
//
// Sizes called n count the destination's room including its terminator unless stated.
// Decoders refuse a lead byte that is not below 0x80, 110xxxxx or 1110xxxx with error 50.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// --- Between UTF-16, stored text and 8-bit text ---------------------------------------------

// Low byte of each unit; stops at a unit whose low byte is 0 or after n - 1 characters; zero
// byte after. Returns the characters written.
int stutoptr(char* dst, const char16_t* units, int n);
// Low bytes into a field of n bytes, the rest zero-filled; no terminator when full. Returns the
// characters copied.
int stutovag(char* dst, const char16_t* units, int n);
// Widens 8-bit text; stops at the zero byte or after n - 1 units; zero unit. Returns the units.
int strtoptu(char16_t* dst, const char* text, int n);
// Widens one character into one unit (no terminator). Returns 1.
int charstuc(char16_t* dst, const char* text);
// Stores exactly n characters (zero bytes included) as big-endian units, then a zero unit.
// Returns 2n.
int strtovad(unsigned char* dst, const char* text, int n);
// Low byte of each stored unit; stops at the zero unit or after n - 1 characters; zero byte.
// Returns the characters written.
int vadtoptr(char* dst, const unsigned char* stored, int n);
// Stored to UTF-16; stops at the zero unit or after n - 1 units; zero unit (n below 2: only the
// zero unit).
void vadtostu(char16_t* dst, const unsigned char* stored, int n);
// As vadtostu; returns the units written.
int vadtostu2(char16_t* dst, const unsigned char* stored, int n);
// At most n units (n excludes the terminator) as big-endian units, then a zero unit. Returns
// the units written.
int stutovad(unsigned char* dst, const char16_t* units, int n);
// Units of a stored text before its zero unit.
int cstulen(const unsigned char* stored);
// Appends 8-bit text, each byte widened, with the terminator. Returns the characters + 1.
int sturcat(char16_t* dst, const char* text);

// --- UTF-16 utilities ------------------------------------------------------------------------

int stulen(const char16_t* units);
// Copies with the terminator; returns the address of the copied terminator.
char16_t* stucpy(char16_t* dst, const char16_t* src);
// Copies at most n - 1 units, then a zero unit.
void stucop(char16_t* dst, const char16_t* src, int n);
// Copies at most n units, zero-filling the rest of the n units after an early terminator; no
// terminator is added when n units were copied. Returns dst.
char16_t* stuncpy(char16_t* dst, const char16_t* src, int n);
// Difference of the first differing units (as unsigned 16-bit values), 0 when equal.
int stucmp(const char16_t* a, const char16_t* b);
// 1-based position of unit in units, 0 when absent.
int instun(char16_t unit, const char16_t* units);
// 1-based position of sought in text at or after the 1-based start, 0 when not found.
int fninstu(int start, const char16_t* text, const char16_t* sought);
// fninstu's search from the 0-based position *from, comparing at most *work units (*work is
// lowered by the units compared): the 1-based position, 0 when absent, or -1 with *from at the
// next position to try when the units ran out first.
int search_units(std::u16string_view text, std::u16string_view sought, size_t* from, int64_t* work);
// Copies src without blanks (U+0020) according to mode (see encodings.cpp). Returns the units.
int virublc(char16_t* dst, const char16_t* src, int mode);
// Whole-text matches, 1 or 0. The steps taken are at most the product of the two lengths; with
// work, *work is lowered by the steps taken and the match gives -1 when it runs out first.
// "%" any run, "_" one unit:
int find_pattern(const char16_t* text, const char16_t* pattern, int64_t* work = nullptr);
// "*" any run, "?" one unit, "#" a digit, "!" a letter:
int fnupat(const char16_t* text, const char16_t* pattern, int64_t* work = nullptr);
// Decimal text of value on exactly width digits (zero-padded, "*" when too long), or minimal
// digits for width 0; a negative value takes one place of a non-zero width for "-". Returns dst.
char16_t* unum(char16_t* dst, int64_t value, int width);

// --- UTF-8 encoders --------------------------------------------------------------------------

// Whole characters while each fits with the terminator in n bytes; zero byte. Returns the bytes
// written; count (when not null) receives the units converted.
int stutoput(char* dst, const char16_t* units, int n, int* count);
int vadtoput(char* dst, const unsigned char* stored, int n, int* count);
// Each byte taken as the character of the same value.
int strtoput(char* dst, const char* text, int n, int* count);
// Appends the UTF-8 text at offset in *buffer (a block of group of *size bytes), growing the
// block by 255 bytes whenever the next character does not fit. Returns the bytes written after
// offset, or minus the code in Vstat1 when resizing fails.
int stutoputex(char** buffer, int offset, const char16_t* units, int* size, uint32_t group);
// UTF-8 with the JSON escapes \b \t \n \f \r \" \\; a character or escape that does not fit is
// skipped. Returns the bytes written; count receives the characters written (an escape is 2).
int jvadtoput(char* dst, const unsigned char* stored, int n, int* count);
// Units below 128 as one byte, others as "&#%d;". Returns the bytes; count receives the units.
int stutohtm(char* dst, const char16_t* units, int n, int* count);
// The 1 to 3 bytes of one unit when they fit in room (no terminator); 0 when they do not.
int ucs2utf(char* dst, int room, char16_t unit);
// UTF-8 string of a whole zero-terminated UTF-16 text.
std::string char16tostring(const char16_t* units);
// UTF-8 byte size of the text, counting at most n + 1 units; 0 for a negative n.
int count_stutoutf(const char16_t* units, int n);

// --- UTF-8 decoders --------------------------------------------------------------------------

// Stops at the zero byte or after n - 1 units; zero unit. Returns the units written.
int utftoptu(char16_t* dst, const char* text, int n);
// Decodes len bytes (zero bytes included) or until n - 1 units; zero unit. Returns the units.
int utfntoptu(char16_t* dst, const char* text, int len, int n);
// As utfntoptu, writing big-endian stored units.
int utftovad(unsigned char* dst, const char* text, int n, int len);
// Low byte of each decoded character; stops at the zero byte or when the consumed bytes + 1
// reach n; zero byte. Returns the bytes consumed (-1 for a null text).
int utftoptr(char* dst, const char* text, int n);
// Decodes until a character whose first byte is in stops (converted too when inclusive), or
// n - 1 units, or len bytes. Returns the units written.
int httptovad(unsigned char* dst, const char* text, int n, const char* stops, int len,
              int inclusive);
// Decodes one sequence into *dst. Returns its byte count.
int utf2ucs(char16_t* dst, const char* text);
// Characters of a UTF-8 text up to its zero byte.
int utflen(const char* text);

// Quoted-printable form of the one UTF-8 character at text, for an encoded mail header word.
// Returns the bytes written (no terminator); error 26 when room is too small.
int utf2qp(char* dst, const char* text, int room);
