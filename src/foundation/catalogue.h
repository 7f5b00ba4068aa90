// Message catalogue: texts looked up by catalogue slot, chapter and number (chapter 13 holds the
// engine error texts). No catalogue file is loaded yet, so every look-up gives the empty text.
#pragma once

// Returns the text of entry `number` of `chapter` in catalogue `slot` (0 or 1), in a 256-byte
// buffer that the next look-up overwrites; empty when not found.
const char* message(int slot, int chapter, int number);
