// Processes on Windows for the status and kill programs: the owner and CPU time of the process a
// registry record lists, whether a process still runs, and the end of every running service
// program.
#pragma once

#include <string>

#include "win/winapi.h"

namespace tvl::win {

inline constexpr int ACCOUNT_NAME_SIZE = 256;  // an account's name or domain and its terminator
inline constexpr win_dword ENUM_PROCESS_IDS = 20480;  // process ids of one enumeration

// The system's text of a Windows error number (at most 254 characters), empty when it has none.
std::string fmtsyserr(win_dword number);

// The owner ("<domain>\<account>") and the CPU time ("<minutes>:<seconds>") of the engine process
// a registry record lists, or of its file server when the engine has ended; both empty when the
// record lists neither. 0, error 26 "gtpown" when both have ended, or a negative engine error.
// The record is laid out by the loaded registry map.
int gtpown(const unsigned char* record, int size, std::string* owner, std::string* time);

// The owner and CPU time of a process: 0, the process id when it does not exist, or the mapped
// error "getown".
int getown(win_dword pid, std::string* owner, std::string* time);

// 1 when the process runs (or belongs to an account that may not look at it), 0 when it is gone,
// or the negated Windows error number.
int isalive(win_dword pid);

// Ends every process whose program (its module's base name before the first dot) is a service
// program; a process that cannot be looked at is listed on standard output unless quiet. 0, or
// the mapped error "EnumProcesses" or "GetModuleBaseName".
int killbyname(bool quiet);

// Ends the process when its module base name, before the first dot, is the first service
// program of that name. 0.
int killmatch(win_dword pid, const char* name);

// Ends a process with exit code 0 (the Windows body of the kill of one process): 0 or the mapped
// error with the process id.
int usrkpr_windows(int pid, int signal);

}  // namespace tvl::win
