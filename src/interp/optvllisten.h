// Links to another engine server (Optvllisten, code 212) and dropping a host's server
// connections (Closecom, code 238). A link is a sequential channel bound to the connection id of
// the interactive engine's service channel on that host: the statement sends the start-up
// records (application, protocol, language, user, password), then serves the remote engine's
// requests until it ends the conversation. Trace records of a link go to channel 128.
#pragma once

#include <cstdint>

#include "store/grctx.h"
#include "values/result.h"

// Remote errors trapped during a dialogue: cells of {code, first text, second text}, the texts
// UTF-16 copies in the container's group, which the statement creates for each dialogue (group
// "ouvtvllisten_i") and frees when it ends.
struct remote_error {
    int32_t code;
    int32_t pad;
    char16_t* first;
    char16_t* second;
};
extern s_gcl Optvllisten_errors;

// Units of the text of a failed dialogue's first remote error.
inline constexpr int REMOTE_ERROR_UNITS = 258;

// Optvllisten channel, address With options Using channel: opens the link (untrusted programs
// only for the administrator: error 27 "Optvllisten"; a linked channel: 126) and runs the
// start-up dialogue, whose failure is error 129 with the first remote error as text. Without an
// address, ends the link of the channel (131 when it has none).
int ouvtvllisten_i(res_u* result, grctx* program, int node);
// Writes one start-up record on the channel: the option at *cursor (a text, else error 10, at
// most 255 units; the cursor moves on), or the default text when the options are exhausted. A
// secret record is never dumped to the trace.
int optvllisten_wr_startup_opt(grctx* program, int* cursor, const char16_t* default_text,
                               const char* channel, bool secret);
// Ends the link of the channel: the close packet, the remote side served until it closes, then
// the channel and the service channel freed. Error 131 without a connection id.
int optvllisten_close(const char* channel, int conn_id);
// The text of the first remote error of the list into buffer (capacity units, zero-ended): its
// message, then ":", a line feed and its location when the message leaves room. The units
// written.
int optvllisten_handle_remote_errors(const s_gcl* errors, char16_t* buffer, int capacity);

// Closecom host: ends the file server's and the table servers' connections to the host and
// forgets the host. The file server's connection ends once every sequential channel on it is
// closed; a table server's after the open tables it serves are freed, by its end request.
int closecom_i(res_u* result, grctx* program, int node);
