// Debug and log system variables, and the printable form of a text for trace output.
#pragma once

#include <cstddef>

// Rewrites the zero-terminated text in place, reading at most its first 255 bytes: each byte
// from 1 to 20 becomes a circumflex and the byte plus 64, every other byte is kept. The buffer
// holds `capacity` bytes with the terminator; the rewrite stops before a character that would
// not fit (a pair is never cut). Returns the length of the result; a null text or a zero
// capacity does nothing (0).
size_t imprimable(char* text, size_t capacity);
