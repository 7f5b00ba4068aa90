// The scanner of the legacy compiler path, shared by the expression, script and object
// grammars. It reads the current source (store/source.h) one byte at a time, stores every
// literal and identifier in the program being built (Pgct) and does the statement bookkeeping:
// separators, continuation lines ("&" at the start of the next line), the line of a statement
// and the column of each token, kept comments ("#!").
//
// A word, number or kept comment that does not fit its buffer, an identifier the name pool would
// cut (over 254 characters) and a zero byte in the source are refused as syntax errors, which
// stop the compilation like the scanner's fatal errors (store/driver.h).
#pragma once

#include "store/build.h"

// Token value of the last token: value, auxiliary value (0), line, column.
extern gram_value gra_lval;
// 1 while no token of a new statement has been returned (at the start, after a returned line
// end or ":"); shared with the other scanners.
extern int Debinst_flag;

// This scanner's own state (another scanner of the system has globals of the same names).
namespace legacy_scanner {
inline constexpr int BUFFER = 1024;
extern int CurCar;           // column counter on the current line
extern int EtCpt;            // continuation lines since the current statement began
extern char upTok[BUFFER];   // upper-cased word of the last identifier or keyword
extern char str[BUFFER];     // text of the last string, number or kept comment
extern int tokN;             // code of the last keyword found
extern int tokR;             // token of the last keyword found
}  // namespace legacy_scanner

// The next token (0 at the end of the input, placed after the last byte of the last line when
// the text ends with a line end); sets gra_lval.
int gra_lex();
// Resets the scanner for the next text: line counter 1, columns and look-ahead cleared.
void gra_init();
// Whether the end of the text was delivered since the last reset.
bool gra_ended();
// Copies the leading word of a text (letters and digits of the Latin-1 classes, "_", "$"; lower
// case raised) into buffer (size bytes with the zero); *length receives the bytes copied. Returns
// the character at which copying stopped.
char upToken(char* buffer, int size, const char* text, int* length);
