// The fixed texts by which the UI trace (channel 32) names acknowledgement codes, mask
// information items, data-entry events and object kinds, and the trace dumps of byte strings and
// field identities. Every lookup returns a text in one process-wide buffer of 255 bytes, which
// the next lookup overwrites.
#pragma once

#include "interp/uiservices.h"

// The text of a code without one.
inline constexpr const char* NOT_AVAILABLE = "Warning: Not Available !";

const char* lgGetTxtFromAckCode(int code);
const char* lgGetTxtFromMskInf(int item);
const char* lgGetTxtFromEvt(int event);
const char* lgGetTxtFromOuvFlag(int kind);

// Range lookup: table[code - first] for a code from first to last, else table[last - first + 1],
// the fallback entry every such table ends with.
const char* logSapMessage(const char* const* table, int code, int first, int last);

// One channel-32 record: the label, then for each byte before the first zero a space and its
// decimal value.
void lgDumpStrToOctet(const char* label, const char* bytes);
// The dump of a field identity (channel 32; its frame lines on 512 as well).
void lgDump_s_mis(const s_mis* field);
