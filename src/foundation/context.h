// Crash context and stack dumps: the reason of an error or signal with the native call stack,
// written to a crash context file in the temporary directory and/or as trace records on channel
// 512; stack dump files appended to on demand; the name of the running program and of a caller.
#pragma once

#include <cstdio>
#include <string>

// Hook called while a context is written: mode, scratch memory group, file (null without a file).
using flush_context_fn = void (*)(int mode, int group, FILE* file);

extern unsigned char g_flushContext;            // context writing is on when non-zero
extern flush_context_fn g_privateFlushContext;  // null when no hook is registered
extern int g_flusContextGroup;                  // group "flushContext" handed to the hook
extern char processName[255];                   // buffer of getProcessName

void startFlushContext();
void stopFlushContext();

// Registers the hook, switches context writing on and creates the hook's group; returns its id.
int setFlushContextPrivateFunction(flush_context_fn hook);

// Writes a context for `text` while context writing is on. Mode bit 1 creates the crash context
// file "!tmp" <program>_<pid>_<counter>.tra; without it the context goes to the trace only.
// Returns 0.
int flushContext(int mode, const char* text);

// Formats one line (at most 10,239 characters); writes it with a line feed to `file` when given
// and as a record on channel 512 when that channel is on.
void flushContextLine(FILE* file, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Fills `frames` (room for 100) with the return addresses of the current stack; returns their count.
int CaptureStackTrace(void** frames);

// Symbolised stack of the given addresses, one line per frame, numbered count-1 down to 0:
// "%i: 0x%0x: %s at %s.%d" with source information, "%i: 0x%0x: %s" without.
std::string process_linux_call_stack(int count, void* const* frames);

// Writes the current stack as a record on channel 512.
void debugWhereAmI();

// Appends "Back Trace Stack:" and the current stack to the temporary file "stack_<name>_<pid>.tra";
// returns the close status, or 0 when the file cannot be opened.
int debugDumpStack(const char* name);

// Symbol text of the function that called the caller, as the platform's backtrace symbol list
// writes it (at most 254 characters, static buffer); empty with fewer than three frames.
const char* debugCalledFrom();

// First argument of the process's command line (from /proc/<pid>/cmdline), "tovrel" when it
// cannot be read.
const char* getProcessName();
