// UUIDs: 16 bytes in the order their text form prints them; the text form is 36 characters,
// lower-case hexadecimal in groups 8-4-4-4-12.
#pragma once

inline constexpr int UUID_TEXT_SIZE = 37;  // 36 characters and the terminator

// A new UUID: random (version 4) when the random source can be opened, else time-based.
void tvl_uuid_bin(unsigned char out[16]);
// Text form of 16 bytes into out (at least 37 bytes). Returns 0.
int tvluuid2str(const unsigned char uuid[16], char* out);
// A new UUID as text. Returns 36; error 26 when size is below 37.
int tvl_uuid(char* out, int size);
// Parses a text form. Returns 1, or 0 (out unchanged) when the text is rejected.
int tvlstr2uuid(unsigned char out[16], const char* text);
