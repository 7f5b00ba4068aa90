// The list requests of a list window that the selection statements share: positioning a list
// on a line and one input on a list.
#pragma once

#include "interp/uiservices.h"
#include "ui/cepage.h"

// Acknowledgement codes of a list input (and ACK_FIN2, the abandon).
inline constexpr int ACK_CLST = 27, ACK_SLST = 28, ACK_CABR = 36, ACK_SABR = 37,
                     ACK_FABR = 40, ACK_REWD = 48, ACK_FRWD = 49;

// Sends the position request of the list of the field identity on the line `data` (length
// bytes, cut to what fits a 1,500-byte request): 14, then 46 (select) or 49 for a list with the
// tree flag (bit 0 of flags) or from protocol version 2, else 40 or 41; the identity, the u16
// length and the data. 0 or the send's status.
int gt_lls(const s_mis* field, const unsigned char* data, int length, int flags, int select);
// One input on a list: the edit request of its field, run with the client; the target identity
// and the returned data (u16 big-endian length, then the data, within capacity bytes) come back.
// For a list choice (27, 28, 36, 37) the list of the same box whose identity is the target is
// positioned on the returned data. The acknowledgement code, or a negative error.
int inpwsl(const s_mis* field, s_mis* target, unsigned char* data, int capacity);
