// The field identity on the wire. A field, table cell, window or box is named to the client by
// an `s_mis`; the client's protocol version fixes which of the two encodings a session uses,
// kept in `Reqist` once the session starts.
#pragma once

#include "interp/uiservices.h"

// Long form (protocol version 1 or less): the text as a request string, then line and column
// as two u16 only when one of them is not 0. Bytes written; error 26 when the buffer holds the
// text but not the line and column.
int reqais(char* buffer, int size, const s_mis* id);
// Compact form (protocol version 2 and above): the first four text bytes, zero-padded, then
// the line as u16; the column is not sent. A buffer of five bytes or less receives nothing: 0.
int reqnis(char* buffer, int size, const s_mis* id);

using identity_encoder = int (*)(char* buffer, int size, const s_mis* id);
// The session's encoder; `reqnis` until a session start chooses.
extern identity_encoder Reqist;
