// String helpers on zero-terminated 8-bit texts: bounded copies, case, number formatting,
// wildcard matching, token cutting, 16-bit translation, cell shifts, base64, JSON escaping and
// the sdbm hash. Sizes always count the terminating zero.
#pragma once

#include <cstdint>
#include <initializer_list>

// Character classes of the Latin-1 bytes.
extern const uint16_t (&Caractyp)[256];
inline constexpr uint16_t CT_DIGIT = 1;
inline constexpr uint16_t CT_LETTER = 2;
inline constexpr uint16_t CT_UPPER = 4;
inline constexpr uint16_t CT_LOWER = 8;
inline constexpr uint16_t CT_BLANK = 16;
inline constexpr uint16_t CT_CONTROL = 32;  // 0x00..0x14, 0x81..0x94
inline constexpr uint16_t CT_HIGH = 64;     // 0x80..0x94
inline constexpr uint16_t CT_FRAME = 128;   // 0x15..0x1F, 0x95..0x9F

extern const char (&Cspace)[769];            // 768 blanks and a terminator
extern const unsigned char (&Toascii)[255];  // entry c - 1: ASCII replacement of character c
extern const char (&b64table)[65];           // standard base64 alphabet
extern const signed char (&b64index)[128];   // inverse of b64table, -1 outside the alphabet
extern const signed char (&Tolong64)[80];    // inverse used by str64tol, characters '+'..'z'

// Copies and concatenation.
char* tvlcop(char* dst, const char* src, int n);   // returns the address past the terminator
int tvlcopn(char* dst, const char* src, int n);    // returns the characters copied
// The texts one after the other, as tvlcopn: at most n - 1 characters; the characters copied.
int tvljoin(char* dst, int n, std::initializer_list<const char*> parts);
int tvlcopup(char* dst, const char* src, int n);   // upper case; 0 when whole, n when cut
char* copin(char* dst, const char* src);           // returns the copy's terminator
char* catin(char* dst, const char* src);           // returns the new terminator
char* addcote(const char* text, char* out);        // "text" into out; returns out

// Case.
void strupp(char* text);
void strupc(char* dst, const char* src);
void strlow(char* dst, const char* src);

// Numbers and blanks.
char* num(char* out, int value, int width);  // returns the first digit
char* numc(char* out, int value);            // returns the terminator
const char* spaces(int n);                   // null above 768
const char* skspaces(const char* text);
inline char* skspaces(char* text) { return const_cast<char*>(skspaces(static_cast<const char*>(text))); }
int expform(const char* text);

// Searching and cutting.
int instring(int c, const char* text);
const char* base_name(const char* path);
inline char* base_name(char* path) { return const_cast<char*>(base_name(static_cast<const char*>(path))); }
const char* decoupe(char* dst, const char* src, char separator);
int gtinfo(const char* text, char* out1, char* out2);
int tvlstrncmp(const char* a, const char* b, int n);
int fnpat(const char* name, const char* pattern);

// 16-bit translation (from null: Toascii).
void ctrans(char16_t* out, const char16_t* in, const char16_t* from, const char16_t* to);

// Cell shifts.
void sh_back(void* cells, int size, int count);
void shvback(void* area, int total, int size);
void shfbuf(void* area, int total, int size);

// Base64.
int ltostr64(char* out, int size, int64_t value);
int str64tol(int64_t* out, const char* text);
int encode64(char* out, int size, const void* bytes, int length);
int decode64(void* out, const char* text, int size);

// JSON string escaping of at most length bytes of an 8-bit text (up to its terminator), and of
// at most count units of a big-endian 16-bit text into UTF-8. Controls without a short escape
// are written as \u00XX; an escape is written whole or not at all. Return the bytes written.
int escapeJson(char* out, int size, const char* text, int length);
int trsjson2(char* out, int size, const void* text, int count);

// sdbm hashes.
uint32_t sdbm_str(const char* text);
uint32_t sdbm_otype(const char* name);
