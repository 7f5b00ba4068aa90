// Trace log: one file at a time, records tagged "<channel %u>", written only for the channels
// enabled in the mask of the open file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace tvl::log {

using channel = uint32_t;

// Channel bits.
inline constexpr channel EXEC_RETURN = 1;     // returns from subroutines, calls, functions
inline constexpr channel EXEC_STATEMENT = 2;  // executed statements
inline constexpr channel SQL = 4;             // SQL statements and table reads
inline constexpr channel TIMING = 8;          // timing of requests and table-server operations
inline constexpr channel WEB = 16;            // web front-end frames, signatures, code coverage
inline constexpr channel UI = 32;             // UI client requests and acknowledgements
inline constexpr channel SERVER = 128;        // server requests and decoded parameters
inline constexpr channel SECURITY = 256;      // security configuration, system variable set-up
inline constexpr channel GENERAL = 512;       // errors, catalogue, environment, the log itself
inline constexpr channel SANDBOX = 1024;      // sandbox path and command checks
inline constexpr channel SESSION = 2048;      // session-manager tables: failures, deletions
inline constexpr channel SESSION_ENTRY = GENERAL;  // session-manager tables: entry lines
inline constexpr channel FILE_ACCESS = 4096;  // opening and closing of files
inline constexpr channel MEMORY = 8192;       // memory accounting
inline constexpr channel IMAGE = 16384;       // compiled-image transformations
inline constexpr channel ASSIGNMENT = GENERAL | EXEC_STATEMENT;  // tag of assignment records
inline constexpr channel OUTSIDE_MASK = 0x7FFF;  // masks from outside keep their low 15 bits

// Trace state.
extern FILE* _file;
extern channel _channel;
extern long _count;                // records in the current file since it was opened
extern long _flush;                // records since the last flush
extern long _max_lines_per_file;   // records per file before rotation
extern long _lines_without_flush;  // records between flushes
extern std::string _name;
extern std::string _user;
extern std::string _directory;
extern int _id;

// True when a record on this channel would be written.
inline bool enabled(channel c) { return _file != nullptr && (c & _channel) != 0; }

// Sets the mask of the open trace; a mask with the execution channels also tells the statement
// loop to look at them.
void set_mask(channel mask);

// Makes a trace file at a path of this machine: the stream, or null when the file cannot or may
// not be made there (nothing is changed then).
using file_maker = FILE* (*)(const std::string& path);

// The opens make the new file first: 1 when it replaced the current trace, 0 when it could not be
// made (or the mask is 0), the current trace and its name then left as they were. A maker, when
// given, makes the file (and the files of its rotation) in place of open_private_file.
int open(channel mask, const std::string& name, int id, const std::string& directory,
         file_maker make = nullptr);
int open(channel& mask, const std::string& name, int id, const std::string& directory,
         const std::string& prefix, const std::string& label, const std::string& message);
int open(const std::string& file_base, channel mask, const std::string& name, int id,
         const std::string& directory, file_maker make = nullptr);
int open(channel mask);  // standard output
int close();
int reopen();
void trace(channel c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void dump(channel c, std::span<const unsigned char> bytes);

// Creates (or appends to) a private file in a possibly shared directory: mode 0640, close-on-exec.
// A symlink, a file owned by another user, a hard-linked or non-regular file gives null (errno
// set) and is left untouched.
FILE* open_private_file(const std::string& path, bool append);
// The open(2) flags and mode of open_private_file, and its checks on the descriptor they opened:
// the stream, or null (errno set) with the descriptor closed and the file untouched.
inline constexpr int PRIVATE_FILE_MODE = 0640;
int private_file_flags(bool append);
FILE* private_stream(int fd, bool append);

}  // namespace tvl::log

void config_log_by_environment(const char* program_path);
void log_write_json(int direction, int frame_type, const char* data, int length);
