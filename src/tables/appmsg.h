// Application messages: the texts of the folder's message table (named by the system variable
// tvltms; first key (chapter, number, language), text in LANMES), read in the current language
// through a ring buffer of 32-unit slots (31 characters each, tagged with chapter + 1 and the
// number) that avoids reading the table again for texts asked for before. A text longer than one
// slot takes consecutive slots; a text missing from the table is buffered as the caller's own.
// The buffer is sized through tvlmbm (ini_bm, tables/tabsysvar.h).
#pragma once

#include <cstdint>

inline constexpr int MBF_SLOT_UNITS = 32;
// Most slots of the buffer (4 MiB of text): every lookup scans the slots, and a script sets the
// count.
inline constexpr int MBF_SLOTS_MAX = 1 << 16;

// The message buffer: Mbfnbb slots (0: none) of Mbfszb units, their tags and texts, the next slot
// to write, and the group holding them.
extern int32_t Mbfnbb;
extern int32_t Mbfszb;
extern uint16_t* Mbfchp;
extern uint16_t* Mbfnms;
extern char16_t* Mbfmes;
extern int32_t Mbfpos;
extern uint32_t Mbfgrp;

// Fills text (room for 256 units, zero-terminated) with the message of chapter and number, from
// the buffer or the table; leaves it as it was when there is none. Never reports an error.
void rd_mes(int chapter, int number, char16_t* text);
