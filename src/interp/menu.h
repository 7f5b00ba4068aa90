// The menu statements once their operands are evaluated.
#pragma once

inline constexpr int STMT_ADDITM = 53;
inline constexpr int STMT_ADDMEN = 156;

// Sends the entry of an Additm (code 53) or Addmen (code 156) statement to the client: the
// label (at most 255 units), N1 and N2 of the second operand, N3 and N4. Additm numbers the
// entry N4 + N3 x 65536 + 0x6100 (kind 24), Addmen N1 (kind 16, N1 then passed as 0); the menu
// number is N3 x 65536 + 0x6300 for N3 below 256, else N3. The client's status; error 13 when a
// number does not fit in 32 bits (nothing is sent).
int itm_send(int code, const char16_t* label, int n1, int n2, int n3, int n4);
