// One input request carried out with the UI client until an acknowledgement code comes back that
// the caller must handle: key actions and special keys run on the way, the client asked again
// where the code says so. This is the part a statement uses without an input state (gt_inp).
#pragma once

#include "interp/uiservices.h"

struct res_u;

// Runs Tovrel code for a code: (event table, code) → status; the key action runner, a special-key
// handler or an event runner.
using action_runner = int (*)(const char* table, int code);

// Runs the runner around the value (made the current field value for the code to read and change)
// inside a saved program context: 1 when the code changed the value, 0 when not or without a
// value, a negative error code when the run failed.
int clientExecuteActionDataEntry(res_u* value, action_runner runner, int code, const char* table);

// The input request with the client, without an input state (request bytes, length 0 only reads
// the answer): the acknowledgement code the caller must handle (0 or more), or a negative error
// code. The field identity names the field on the way in and where input stopped on the way out;
// the answer receives the value text as a u16 length and its bytes.
int gt_inp(const unsigned char* request, int length, res_u* value, s_mis* field,
           unsigned char* answer, int size);

struct mkzn;
// The zone's input form: its format text evaluated again (a zone copied from a coded column keeps
// its text), kept as the zone's text, then split into options and format (both FORMAT_TEXT
// bytes); a text that starts with '-', "+-" or "/-" is all format, with no options. 1 when the
// evaluated text changed the zone's text, else 0; a format that fails to evaluate is shown,
// cleared and taken as empty.
int con_for(mkzn* zone, char* format, char* options);
