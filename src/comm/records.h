// Where the connection layer records the servers it starts, and finds an application's reference
// folder: the process registry (server layer) and the session-manager tables (table layer) live
// above it and install their operations at start-up (register_server_operations and
// register_session_manager). Until then each call records error 26 naming the operation.
#pragma once

struct process_registry_ops {
    int (*tvluid)(int n);
    int (*zqsm_get_mode)(int n);
    int (*usrapr)(int n, int pid, const char* text);
    int (*usraop)(int pid, const char* service, const char* name);
};

struct session_manager_ops {
    int (*zqsm_add_process)(int port, const char* host, int pid, const char* program);
    int (*get_apl_ref)(const char* host, const char* folder, char* out);
};

// Installs the operations (kept by address); null uninstalls.
void set_process_registry(const process_registry_ops* ops);
void set_session_manager(const session_manager_ops* ops);

// The operations under their own names.
namespace process_records {
int tvluid(int n);
int zqsm_get_mode(int n);
int usrapr(int n, int pid, const char* text);
int usraop(int pid, const char* service, const char* name);
int zqsm_add_process(int port, const char* host, int pid, const char* program);
// out (13 bytes) is emptied first, so it holds "" on any failure.
int get_apl_ref(const char* host, const char* folder, char* out);
}  // namespace process_records
