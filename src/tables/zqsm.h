// Session-manager tables and application initialisation, the part the communication layer uses.
//
// Provisional: the table access layer is not there yet. Process rows are kept in memory.
#pragma once

#include <string>
#include <vector>

// A row of the session-manager process table "ASYSSMPROCES".
struct s_zqsm_process {
    int port;
    std::string host;
    int pid;
    std::string program;
};
extern std::vector<s_zqsm_process> Zqsm_processes;

// In the engine process (zqsm_am_i_tovrel set) adds a process row; in every other process does
// nothing. Returns 0 or the error.
int zqsm_add_process(int port, const char* host, int pid, const char* program);
// Records the database session a table server opened on a channel (its entry goes to
// Smmidp[channel]). The session-manager tables are not there yet: no session is recorded, the
// entry is 0 and the answer 0.
int zqsm_create_session(const char* dbhost, const char* folder, int channel, int type);

// Installs these operations where the connection layer and the registry reach them, and the
// description cache's drop on the file server's hook. Every program calls it at start-up, beside
// register_server_operations.
void register_session_manager();

// Keyword code of tvlmother, the parent folders of the application.
inline constexpr int TVLMOTHER = 111;

// The reference folder of the folder on that host: runs the folder's parameter file with the
// tvlmother assignments landing in the reference map (tables/foldermap.h), whose last entry of
// the unbroken run from entry 0 goes to out (13 bytes; empty when entry 0 is empty). Failures of
// the file are cleared; 0, or minus the recorded status when tvlmother does not exist.
int get_apl_ref(const char* host, const char* folder, char* out);
