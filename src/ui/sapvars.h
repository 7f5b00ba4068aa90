// Storage of the data-entry state that Tovrel code and the key handlers see: the context values
// of the client's last acknowledgement and the table of special-key handlers.
#pragma once

#include <cstdint>

// Integer context values of the last acknowledgement, element i from the i-th value.
inline constexpr int CTXINFO_COUNT = 255;
extern int16_t ctxinfo[CTXINFO_COUNT];

// A special-key handler: (event table, acknowledgement code) → status.
using sai_handler = int (*)(const char* table, int code);
// Handlers indexed by acknowledgement code; null where the engine serves no key.
inline constexpr int SAI_SLOTS = 256;
extern sai_handler Sai_fn[SAI_SLOTS];
