// The scanner of YData filters on the legacy compile path and its keyword table. It reads the
// filter text from the source reader (store/source.h) one byte at a time, stores every literal
// and identifier in the program being built (Pgct) and hands the YData grammar tokens whose
// value is a keyword code, a stored index or a character.
//
// A word or string that does not fit its buffer is refused through yda_error and stops the
// compilation, as do a decimal the number parser refuses and a zero byte in the text. The
// grammar's debug trace goes to a private file of the process, opened by yda_init only while
// the grammar's debug switch is on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "store/build.h"

// Token numbers shared with the YData grammar; a one-character token is the byte's value and 0
// ends the input.
namespace ydata_tok {
enum : int {
    eq = 258,
    ne = 259,
    lt = 260,
    le = 261,
    gt = 262,
    ge = 263,
    between = 264,
    dand = 265,
    dor = 266,
    in = 267,
    like = 268,
    mul = 269,
    tnot = 270,
    divide = 271,
    mod = 272,
    datetime = 274,
    identif = 275,
    integer = 276,
    number = 277,
    string = 278,
    boolean = 279,
    nulldate = 280,
    w1_fn = 283,
    w2_fn = 285,
    wn = 286,
};
}  // namespace ydata_tok

// One keyword: name as written, upper-case name, kind (1 word or function, 4 operator), engine
// code and grammar token.
struct tokstr_ydata {
    const char* name;
    const char* upname;
    int16_t kind;
    uint16_t code;
    int32_t token;
};

// Token value of the last token: value, auxiliary value (0), line, column.
extern gram_value yda_lval;

// This scanner's own state and keyword table (the other scanners have globals of these names).
namespace ydata_scanner {
inline constexpr int BUFFER = 256;
extern int CurCar;          // column counter on the current line
extern int EtCpt;           // continuation lines since the current statement began
extern char upTok[BUFFER];  // upper-cased word of the last identifier or keyword
extern char str[BUFFER];    // text of the last string or date-time literal
extern int tokN;            // code of the last keyword found
extern int tokR;            // token of the last keyword found
extern tokstr_ydata Toktab[];
extern int Maxtok;          // index of the last entry once prepared, -1 before
}  // namespace ydata_scanner

// The next token (0 at the end of the input); sets yda_lval.
int yda_lex();
// Closes the debug trace file when it is open, else opens it when the grammar's debug switch is
// on; then resets the scanner for the next text.
void yda_init();
// Resets the scanner for a new text (line counter 1, look-ahead dropped). A compilation stopped
// inside the parse skips yda_init, so the grammar's entry resets before it reads.
void yda_restart();
// Prepares the keyword table (sorted by upper-case name) once: the identifier of its memory
// group, or minus the error status when the group cannot be created.
int iniTokTabYdata();
// Looks an upper-case word up: 1 with its code and token, 0 when it is no keyword.
int findTokenYdata(const char* word, int* code, int* token);
// Byte comparison of the entries' upper-case names.
int tokcmp(const tokstr_ydata* a, const tokstr_ydata* b);
// Copies the leading word of source (letters and digits of the Latin-1 classes, "_", "$"; lower
// case raised) into destination, at most size - 1 bytes and a zero. Returns 0.
int upTokens(char* destination, size_t size, const char* source);

// The grammar's debug switch (defined by the generated parser), 0 by default; its trace goes
// to the debug file.
extern int ydatadebug;
// The open debug trace file, or null.
std::FILE* yda_debug_file();
