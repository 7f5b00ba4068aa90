// The scrambled password form "CRYPT:" + text, and its way back. Every peer that speaks it uses
// the same three tables and the same divisor (the length of the key text; its characters are not
// used). It keeps a password from being read at a glance; anyone with the tables reverses it.
#pragma once

#include <cstddef>

// The mark that starts a scrambled password.
inline constexpr char ZQ_CRYPT_MARK[] = "CRYPT:";
inline constexpr size_t ZQ_CRYPT_MARK_LENGTH = sizeof ZQ_CRYPT_MARK - 1;
// The launcher's key: 17 characters, so the divisor is 17.
inline constexpr char ZQ_LAUNCHER_KEY[] = "Tovrel-Launcher17";
// Plain characters that have a position entry, hence the longest plain text.
inline constexpr int ZQ_PLAIN_MAX = 25;
// Output area of ZQCrypt: the longest scrambled text (512 characters) and its terminator.
inline constexpr size_t ZQ_SCRAMBLED_SIZE = 513;

// Position alphabet (the first character of each group, one entry per plain position),
// remainder alphabet (25 distinct characters) and check alphabet (25 distinct characters, added
// after an even remainder). Printable 7-bit characters, each table terminated.
extern const char cKeyDiviser[ZQ_PLAIN_MAX + 1];
extern const char cKeyInterne[ZQ_PLAIN_MAX + 1];
extern const char cKeyEntre[ZQ_PLAIN_MAX + 1];

// Scrambles text with the divisor strlen(key) into out (ZQ_SCRAMBLED_SIZE bytes): 0, or -13 with
// out untouched when the text cannot be scrambled: more than 25 characters, a group that would
// start after output position 509, a divisor outside 1..25, or a character whose group would
// start with a zero byte.
int ZQCrypt(const char* text, const char* key, char* out);
// Unscrambles into out (size bytes, the copy cut to size - 1 and terminated): 0 with the plain
// text, or -1 with the scrambled text itself when it is malformed (unknown remainder character,
// wrong or missing check character, a text cut inside a group, more than 25 groups).
int ZQDecrypt(const char* scrambled, const char* key, char* out, size_t size);
// The same on 16-bit units, with 16-bit arithmetic.
int ZQDecryptW(const char16_t* scrambled, const char16_t* key, char16_t* out, size_t size);
