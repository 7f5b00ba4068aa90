// Crash context: the reason of an error, the native call stack and the end marker, written as
// trace records on channel 512 while context writing is switched on.
#pragma once

#include <cstdio>
#include <string>

extern unsigned char g_flushContext;  // context writing is on when non-zero

void startFlushContext();

// Writes a context for `text`. Mode bit 1 asks for a crash context file, which this build does not
// write (error 26); without it the context goes to the trace only.
int flushContext(int mode, const char* text);

// Formats one line (at most 10,239 characters); writes it with a line feed to `file` when given
// and as a record on channel 512 when that channel is on.
void flushContextLine(FILE* file, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Fills `frames` (room for 100) with the return addresses of the current stack; returns their count.
int CaptureStackTrace(void** frames);

// Symbolised stack of the given addresses, one line per frame, numbered count-1 down to 0.
std::string process_linux_call_stack(int count, void* const* frames);

// Appends "Back Trace Stack:" and the current stack to the temporary file "stack_<name>_<pid>.tra";
// returns the close status, or 0 when the file cannot be opened.
int debugDumpStack(const char* name);
