// Process registry, the part used by the service-connection layer: this process's slot in a
// registry file, the session-manager mode of a file, the process records of this process, and
// the list of processes it started while it holds no registry slot.
//
// Provisional: the registry files themselves are not opened yet. The table Paf keeps, per
// registry file, what this process knows of it in memory, and usrapr adds its records there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int REGISTRY_FILES = 64;     // registry files 1 to 64
inline constexpr int REGISTRY_PROCESSES = 10;  // process sub-entries of one record
inline constexpr int OPRO_ENTRIES = 10;        // pending list of started processes

// A process sub-entry of this process's record.
struct s_prc {
    int32_t pid;
    std::string text;
};

// What this process knows of one registry file.
struct s_paf {
    int32_t idu = 0;  // this process's id in the file, 0 for none
    uint8_t smm = 0;  // session-manager mode byte
    std::vector<s_prc> processes;  // process sub-entries, REGISTRY_PROCESSES at most
};
extern s_paf Paf[REGISTRY_FILES + 1];  // index 0 unused

// One entry of the pending list of started processes.
struct s_opro {
    int32_t pid;          // 0 for a free entry
    char service[50];     // service text, at most 49 characters
    char name[16];        // name, at most 15 characters
};
extern s_opro Opro[OPRO_ENTRIES];

// This process's id in registry file n; 0 outside 1..64 or without a slot there.
int tvluid(int n);
// The session-manager mode byte of registry file n; 0 outside 1..64.
int zqsm_get_mode(int n);
// Adds a process record (pid, text) to this process's record in registry file n. The sub-entry
// number taken, 0 when none is free; error 26 "usrapr" for a file outside 1..64.
int usrapr(int n, int pid, const char* text);
// Adds the process to the pending list: the first free of ten entries, the tenth replaced when
// all are taken. Returns 0.
int usraop(int pid, const char* service, const char* name);
// Sends the signal to the process (SIGHUP for 0); the mapped system error with the process id as
// text when kill fails. Returns 0.
int usrkpr(int pid, int signal);
