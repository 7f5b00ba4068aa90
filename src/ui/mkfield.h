// Field-level requests about one field of a mask page: its identity (a text of at most 13
// characters, a line and a column), its value (long texts and blobs in the long-value form), the
// edit request that puts the client's cursor into it, a change of format, and the activate,
// disable and grey switches of a zone. Before protocol version 2 most of them carry a kind byte
// after their two code bytes: 1 for a field, 2 for a table cell.
#pragma once

#include "interp/uiservices.h"
#include "ui/pageinput.h"

struct res_u;

// Long-value buffer of clientSendValue, resized to each long value.
inline constexpr int VALUE_REQUEST_SIZE = 1501;

// The identity of a zone or table cell of the page: the page prefix then the zone identifier
// (line and column 0), or for a table cell the prefix then the table identifier (from protocol
// version 2 the current column's code) with the table's current line and the column's ordinal.
// Without a page prefix the text is empty and line and column are left as they were.
void gistou(int page, const mktbl* table, const mkzn* zone, s_mis* identity);
// gistou, or with the no-action flag set and a table given the grid form (empty text, the
// table's current line and the column's ordinal).
void clientGetFieldInstance(int page, const mkzn* zone, const mktbl* table, int no_action,
                            s_mis* identity);
// Sends the value of the state's current zone unless the client already shows it (map 3) and
// force is not set; sets the element's map-3 bit after sending. 0 or the send's negative status.
int clientSendValue(stpg* state, res_u* value, int force);
// The edit request (14, 30) for an identity into buffer: its length.
int clientBuildEditFieldRequest(char* buffer, int size, const s_mis* identity);
// The edit request for the state's current field, and for the page's tab (0 when it has none).
int clientGetEditFieldRequest(stpg* state, char* buffer, int size);
int gong(stpg* state, char* buffer, int size);
// Sends a new format for a field (14, 67).
int modfor(const s_mis* identity, const char* format);
// Sends operation 1 (activate), 2 (disable) or 3 (grey) for a zone or table cell (14, 31).
int grizon(int page, const mkzn* zone, const mktbl* table, int operation);
// Sends a one-byte setting for a field (14, 68; 14, 69 for a table cell of an old client).
int discmb(const s_mis* identity, int value);
