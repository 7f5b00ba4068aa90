// Plumbing shared by the request and acknowledgement writers and readers (request.cpp, ack.cpp).
#pragma once

#include "comm/channel.h"

// Source name of the frame layer in internal-error texts.
inline constexpr const char* FRAME_SOURCE = "src/divcom";

// Records error `code` in the internal-error form naming `function` and `line`; minus the code.
int frame_error(int code, int line, const char* function);
// The record of a live channel id, or null after recording error 26.
s_com* frame_channel(int ids, int line, const char* function);
// One transport write of n bytes (nothing for n <= 0); status clipped to at most 0.
int frame_write(const s_com* c, int descriptor, const void* data, int n);
// Reads exactly n bytes (nothing for n <= 0); status clipped to at most 0.
int frame_read(const s_com* c, int descriptor, void* buffer, int n);
// Reads and drops n bytes in pieces of at most 255.
int frame_drain(const s_com* c, int descriptor, int64_t n);
// Forgets the request input read ahead for channel id (its record is made anew or freed).
void drop_request_input(int ids);
// Takes up to n bytes already read ahead for channel id into buffer (null: drops them); the
// count taken. A peer that writes its requests and its answers on one descriptor may have its
// answer read ahead behind a request.
int take_request_input(int ids, void* buffer, int64_t n);
// True when the UI exchange trace applies: channel 1 with trace channel 32 enabled.
bool frame_ui_trace(int ids);
