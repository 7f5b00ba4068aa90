// A scriptable stand-in for the Windows calls of the Windows layer, installed as its table of
// calls. Each call is recorded with its arguments; a call with scripted results takes the next
// one (value, last error, output text), otherwise the fake answers from its models:
// - a handle table of everything the layer must give back (credentials, contexts, provider
//   buffers, share buffers), which shows leaks and double closes;
// - an SSPI Kerberos provider: step 0 gives the token "AP-REQ" and asks to continue, the token
//   "AP-REP" completes the context without an output token;
// - host names, the computer name "WINHOST" and its DNS domain "example.test";
// - a byte-range lock table with Windows semantics: locks belong to a handle (one per
//   descriptor), are shared or exclusive, stack, and are released only by the same handle and
//   exact range; a request that would wait for a conflicting lock fails at once;
// - network shares with their security descriptors;
// - a registry of keys and values, and an environment with %NAME% expansion;
// - a window station and desktops with DACLs, whose SIDs, ACLs, ACEs and security descriptors
//   have the Windows binary layouts (self-relative descriptors from GetUserObjectSecurity);
// - named sections (shared byte buffers) and mutexes (owner, abandoned) in a namespace several
//   fake processes share, each removed when its last handle closes; a wait for a mutex another
//   process holds times out at once;
// - the service control manager, the event log, process starts and socket options, recorded;
// - the C runtime's standard streams and the console, only recorded (the test process keeps its
//   own), and the null device over a real one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "win/winapi.h"

namespace tvltest::winfake {

struct result {
    int64_t value = 0;            // what the call returns
    uint32_t last_error = 0;      // what GetLastError (or WSAGetLastError) gives after it
    std::string out;              // output token, name or text, where the call has one
};

struct call {
    std::string name;
    std::string args;  // the arguments the layer passed, as "a,b,c"
};

struct file_lock {
    dev_t device;
    ino_t inode;
    tvl::win::win_handle handle;
    uint64_t offset;
    uint64_t length;
    bool exclusive;
};

struct reg_value {
    std::string name;
    uint32_t type;
    std::string data;  // the stored bytes (a text with its terminator)
};

// One ACE of an object's DACL as the tests write and read it.
struct ace {
    uint8_t type;
    uint32_t mask;
    std::string sid;  // the SID's bytes
};

// A window station or desktop: its DACL (none when has_dacl is false).
struct user_object {
    std::string name;
    bool has_dacl = true;
    std::vector<ace> dacl;
};

// A named section or mutex of the namespace the fake's processes share.
struct section_object {
    std::vector<unsigned char> bytes;
    int handles = 0;
};
struct mutex_object {
    int owner = 0;  // the owning process, 0 none
    int count = 0;
    bool abandoned = false;
    int handles = 0;
};
struct named_handle {
    std::string kind;  // "section" or "mutex"
    std::string name;
    int process;
};

struct event {
    uint16_t type;
    uint32_t id;
    std::vector<std::string> strings;
};

struct started_process {
    std::string command_line;
    uint32_t flags;
    std::string desktop;
    bool inherit;
    uint32_t start_flags = 0;  // STARTF_ flags and show state of the start information
    uint16_t show_window = 0;
    std::string handles;  // the kinds of its standard handles, "input,output,error"
    std::string account;  // the account of CreateProcessAsUserA's token, empty for CreateProcessA
};

// A process of the table behind EnumProcesses, OpenProcess and the token calls.
struct table_process {
    std::string module;           // its first module's base name
    std::string domain = "DOM";   // its token's account
    std::string user = "alice";
    uint64_t kernel = 0;          // CPU times in 100-nanosecond units
    uint64_t user_time = 0;
    uint32_t exit_code = 259;     // STILL_ACTIVE while it runs
    bool other_account = false;   // opening it is refused (access denied)
    bool modules_hidden = false;  // its modules cannot be read (access denied)
};

struct state {
    std::vector<call> calls;
    std::map<std::string, std::deque<result>> scripts;
    std::map<uintptr_t, std::string> handles;  // open handle -> what it is
    std::vector<std::string> double_closes;
    uint32_t last_error = 0;
    int wsa_error = 0;
    uintptr_t next_handle = 0x1000;
    std::map<std::string, std::string> hosts{{"srv1", "srv1.example.test"}};
    std::set<std::string> shares{"srv/share"};  // server/share
    std::vector<file_lock> locks;
    // Keys by path from the root's name, components separated by "\\" (compared without case),
    // each with its values in enumeration order; the keys above a key exist with it.
    std::map<std::string, std::vector<reg_value>> registry;
    std::map<uintptr_t, std::string> key_paths;  // open key handle -> its path
    std::map<std::string, std::string> environment;
    user_object window_station{"WinSta0", true, {}};
    std::map<std::string, user_object> desktops;  // by name
    std::map<uintptr_t, std::string> desktop_handles;  // open desktop handle -> its name
    std::string thread_desktop = "Default";
    // The named-object namespace, and the process (1, 2, ...) whose calls the fake answers.
    int process = 1;
    std::map<std::string, std::shared_ptr<section_object>> sections;
    std::map<std::string, std::shared_ptr<mutex_object>> mutexes;
    std::map<uintptr_t, named_handle> named;
    std::map<const void*, std::shared_ptr<section_object>> views;
    std::vector<std::string> bad_releases;  // ReleaseMutex of a mutex the caller did not own
    std::map<std::string, user_object> named_security;  // "section:NAME" or "mutex:NAME"
    // Services: the handler registered and every status reported.
    tvl::win::service_handler_fn service_handler = nullptr;
    std::string service_registered;
    std::vector<tvl::win::service_status> statuses;
    // The event log: the events reported, in order.
    std::vector<event> events;
    // Processes started and sockets.
    std::vector<started_process> processes;
    std::vector<uintptr_t> closed_sockets;
    // The process table by id, the ids EnumProcesses lists besides (0 included), and the
    // processes TerminateProcess ended, in order.
    std::map<uint32_t, table_process> process_table;
    std::vector<uint32_t> listed_ids;
    std::vector<uint32_t> terminated;
    std::map<uintptr_t, uint32_t> process_handles;  // open process handle -> its id
    // Open token handle -> its account "<domain>\\<user>".
    std::map<uintptr_t, std::string> token_accounts;
    // The accepting side of the provider: the attributes a completed context gets, the client's
    // account, and whether this thread impersonates the client.
    uint32_t accept_attributes = 0x3;  // ASC_RET_DELEGATE | ASC_RET_MUTUAL_AUTH
    std::string client_account = "DOM\\bob";
    bool impersonating = false;
    // The service control manager's start name of the listener's service (empty: none).
    std::string start_name = "LocalSystem";
    // Passwords by account "<domain>\\<user>" (LogonUserA), the account this thread
    // impersonates (ImpersonateLoggedOnUser; empty: itself), the launcher's own account, and
    // the process id the next start gets.
    std::map<std::string, std::string> passwords{{"DOM\\bob", "secret"}, {".\\bob", "secret"}};
    std::string impersonated;
    std::string own_account = "NT AUTHORITY\\tvllisten";
    uint32_t next_pid = 4242;
    int resumed = 0;  // ResumeThread calls on a started thread
    // The DACLs of kernel objects by the kind of their handle ("process", "thread", "token").
    std::map<std::string, user_object> kernel_security;
    // Files that exist (GetFileAttributesA), the current and the system directory.
    std::set<std::string> files;
    std::string current_directory = "C:\\work";
    std::string system_directory = "C:\\Windows\\system32";
    uintptr_t std_handles[3] = {0, 0, 0};  // opened at the first GetStdHandle
    // Pipe and file handles over real descriptors (handle -> descriptor), and what a started launcher writes on
    // its standard output when that is a pipe (the output of the command it runs).
    std::map<uintptr_t, int> pipe_fds;
    std::string launcher_output;
    // The process's command line (GetCommandLineA), and the descriptor of the null device
    // CreateFileA opened last (recorded as "nul").
    std::string command_line;
    int nul_fd = -1;
};

// The fake's state, fresh after reset().
state& fake();
void reset();
// The table to install (register_windows_operations(api())).
const tvl::win::winapi_ops* api();

// Queues a result for the next call of `name`.
void script(const std::string& name, result r);
// The names of the recorded calls, in order; the records of one call.
std::vector<std::string> call_names();
std::vector<std::string> calls_of(const std::string& name);
// SIDs in their binary layout.
std::string everyone_sid();
std::string administrators_sid();
std::string system_sid();
// The handle GetProcessWindowStation gives.
tvl::win::win_handle window_station_handle();
// Ends process p: its handles close, the mutexes it owns are abandoned.
void end_process(int p);
// The bytes of a named section, null when it does not exist.
std::vector<unsigned char>* section_bytes(const std::string& name);
// A text value as the registry stores it.
reg_value text_value(const std::string& name, const std::string& text, uint32_t type = 1);
// The kind of an open handle ("?" when it is not open).
std::string kind_of(tvl::win::win_handle h);
// Handles still open, by kind ("credentials", "context", "buffer", "share", "key").
std::vector<std::string> open_handles();

}  // namespace tvltest::winfake
