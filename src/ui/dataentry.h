// The data-entry exchange: an input request sent to the UI client, the value the user left in
// the field, then the acknowledgement that says which action ended the input, where the cursor
// went and what was typed.
#pragma once

#include "interp/uiservices.h"

struct res_u;

// Acknowledgement codes the exchange itself acts on.
inline constexpr int ACK_HGUP = 0;    // the client hung up
inline constexpr int ACK_TERM = 51;   // the user left the application
inline constexpr int ACK_CALL = 53;   // the client asks for a web-service call
inline constexpr int ACK_FUNC = 54;   // the same, as a function
inline constexpr int ACK_BCLE = 255;  // ask again
// Button codes travel with this added.
inline constexpr int ACK_BUTTON = 1024;
// Longest acknowledgement kept (code and payload); the rest is read and dropped.
inline constexpr int ACK_MAX = 1500;

// Reads the one-byte acknowledgement of the last request: a signed byte, or the read error.
int gt_ack();

// Sends the request (length bytes; 0 sends nothing) with the window of the identity's first
// byte as header code, reads the field value into value and the acknowledgement, fills the
// identity where input stopped and the result buffer (u16 length, then the value text). The
// action code (0 or more), or a negative error status.
int clientDataEntry(const unsigned char* request, int length, res_u* value, s_mis* field,
                    unsigned char* result, int size);
