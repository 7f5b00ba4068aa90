// The terminal requests: four small exchanges with the UI client on Tcomid that the interpreter
// and the screen statements call directly. The interruption poll, the line edit of the edit
// statements, the exchange of a block of 16-bit values, and the service text or picture added to
// the current window.
#pragma once

#include <cstdint>

// The line edit: the text it sends is cut to this many bytes (never inside a character), and the
// text that comes back to this many; the caller's buffer holds that and its terminator.
inline constexpr int EDIT_TEXT_SENT_MAX = 253;
inline constexpr int EDIT_TEXT_MAX = 254;
inline constexpr int EDIT_TEXT_SIZE = EDIT_TEXT_MAX + 1;
// The block exchange sends and keeps at most this many blocks of four values.
inline constexpr int BLOCKS_MAX = 187;

// Asks the client whether the user requested an interruption (17/5, header code 0): the client's
// status byte as a signed value (0xFF is -1), or the negative status of the exchange.
int ridint();

// Runs the line edit on the client: the mode byte and the text (EDIT_TEXT_SIZE bytes, in and
// out) as 17/18 from protocol version 2, as the edit request 14/30 with the byte 4 up to version
// 1; the mode byte is the field identity and so the header code. Above 0 when a value came back
// (its text replaces the caller's), 0 when the client hung up (SIGHUP is raised through the
// signal entry point first), negative when the exchange failed.
int editmode(int mode, char* text);

// Sends min(count, BLOCKS_MAX) blocks of four values (17/19, header code 0) and reads the
// client's answer into them: its block count (one unsigned byte), then four values per block, of
// which the first min(capacity, 4 × BLOCKS_MAX) are kept and the rest read and dropped. The block
// count the client gave, or a negative status. A count above capacity / 4 sends only what the
// array holds; a negative count sends no block.
int blkedt(int count, int16_t* values, int capacity);

// Adds a service text (b 0: a is its number) or a picture (b its reference) to the current window
// Cfen[0] (14/1/71, that window as header code; from protocol version 2 its identity first). The
// first argument is not used. Texts too long for one request send nothing.
void infinf(int unused, int a, const char16_t* text1, int b, const char16_t* text2);
