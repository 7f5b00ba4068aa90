// Message catalogue: one text file per language in "!lan", divided by form-feed lines into
// numbered chapters of numbered lines (chapter 13 holds the engine error texts, chapter 14 the
// process and signal texts). Texts are looked up by catalogue slot, chapter and number.
#pragma once

#include <cstdint>

// Catalogue state; only slot 0 is ever loaded, look-ups in slot 1 yield empty texts.
extern int Fmess[2];            // file handles of the slots, 0 without a file
extern int32_t* Smess[2];       // file positions of the chapter starts
extern int16_t Nbchap[2];       // chapters per slot
extern char Bmess[256];         // result buffer of message and next_mess
extern uint32_t Gmess;          // group of the open catalogue and its chapter table
extern char Omessname[254];     // loaded language
extern char Vmessname[256];     // language system variable

// Loads the catalogue of a language (null or empty: "ENG") into slot 0. A language without a
// catalogue file, or whose name is not a plain name (letters, digits, "_", "-"), keeps the
// catalogue already loaded. Returns 0 or a negative status.
int ini_mess(const char* language);

// Text of entry `number` of `chapter` in catalogue `slot` (0 or 1); number 0 is the chapter head.
// The result lives in Bmess, which the next look-up overwrites; empty when not found. The file is
// left after the line read, for next_mess.
const char* message(int slot, int chapter, int number);

// The line after the last one read from the slot's file (no width rule, separators included);
// null at the end of the file or on a read error, empty for a slot without a file.
const char* next_mess(int slot);

// As message, into the caller's 256-byte buffer and without a trace record; null after error 26
// "getmes" on bad arguments or a chapter out of range, or when the chapter cannot be reached.
char* getmes(char* out, int slot, int chapter, int number);

// Error text read straight from root/lan/<language> (empty: "ENG") without loading it: a positive
// number is entry `number` of chapter 13, a negative one entry -number of chapter 14, followed by
// "!". "Err. No <number>" when the file cannot be read or the language is not a plain name. out
// holds at least 256 bytes; returns out.
char* ch_err(char* out, int number, const char* language, const char* root);

// Catalogue name (at most 3 characters, default "ENG") of a two-letter language code, from the
// language map file "ISO" in "!lan". out holds 4 bytes. Returns 0 or a negative status.
int ini_isolan(const char* code, char* out);
