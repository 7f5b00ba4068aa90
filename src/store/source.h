// The source reader of the compilers: the one place both compiler paths take their text from. A
// source is a script file opened by designation, an 8-bit text in memory (expressions) or a
// UTF-16 text in memory (a script held in a value). The legacy scanner pulls it one byte at a
// time; the class-based path takes it whole as one 8-bit string. One source is current at a time.
#pragma once

#include <cstdint>
#include <string>

struct s_chf;

// Reading mode of the current source.
inline constexpr int LEC_FILE = 0;
inline constexpr int LEC_TEXT = 1;    // Src_txt
inline constexpr int LEC_TEXT16 = 2;  // Src_txt16

extern int Lec_mode;
extern const char* Src_txt;        // 8-bit text, set by the caller before inter_open
extern const char16_t* Src_txt16;  // UTF-16 text, set by clbini
extern int Pfic;                   // handle of the open source file, 0 when none
extern int Cur_car;                // read position in the in-memory text
extern int nb_car;                 // byte length of Src_txt measured by inter_open
extern int Start_line;             // lines before the text proper (added to the scanner's line)
// Nesting counters and loop level of the script grammar, set to 0 by every open.
extern int level_deep;
extern int num_deep;
extern int level_loop;

// Opens a script file for reading (shared lock, the check flag given) and reads its header line:
// a first line beginning with "#" must be a header whose type letter is '?' or `header_type`,
// else error 19 with the file's path. On success the file is the source, Start_line the header
// lines read and a statement begins; 0. On failure nothing stays open and the reader is unchanged.
int file_open(uint32_t group, const s_chf* source, int ignored, char header_type, int check);
// Closes the source file if one is open; the close status, or 0.
int file_close();
// Makes Src_txt the source (Start_line 1); returns its length. The statement flag is unchanged.
int inter_open();
// Makes a UTF-16 text the source (Start_line 0, a statement begins); bytes still pending from a
// previous UTF-16 text are dropped.
void clbini(const char16_t* text);
// The next byte for a scanner, -1 at the end of the source (or on a read error). A UTF-16 unit
// is delivered as its 1 to 3 UTF-8 bytes, each surrogate half on its own.
int getNewCar();
// The rest of the source as one 8-bit string (UTF-8 for a UTF-16 text).
std::string loadSource();
// Line n (from 1) of the UTF-16 source, each unit as its low byte, at most size - 1 bytes and a
// zero; an empty text for a line that does not exist. Returns 0.
int get_line_clbscript(int n, char* buffer, int size);
