// Process and user registry: files of fixed-size records in the "!sem" directory, one record per
// registered process, live exactly while its process holds a POSIX record lock over the record's
// byte range. The layout of registry file 1 comes from the map "semaphore.map"; files 2 to 64
// have 4-byte records holding only the id.
//
// A record for slot s (1 to 4095) starts at (s - 1) x record size; its first 4 bytes hold the id,
// u32 big-endian: s + k x 4096 for a generation k that grows each time the slot is taken again.
//
// POSIX record locks belong to the process, and closing any descriptor of a file drops all of
// the process's locks on it: each registry file is read and written only through the one
// descriptor kept in Paf, and never opened a second time in the same process.
//
// Also here: the process list of this process's record (the processes it started), the pending
// list of started processes, the listing used by tvlstat, and the process functions (signal,
// probe, CPU time from "ps").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int REGISTRY_FILES = 64;   // registry files 1 to 64
inline constexpr int REGISTRY_MODULUS = 4096;  // ids are slot + k x 4096
inline constexpr int REGISTRY_SLOTS = 4095;    // slots of a file by default
inline constexpr int CONNECTED_SLOTS = 255;    // slots of a file connected by name (conusr)
inline constexpr int OPRO_ENTRIES = 10;        // pending list of started processes
inline constexpr int REGISTRY_FILTERS = 3;     // listing filters

// Column kinds (the mask of a map column; also its selection bit in a listing).
inline constexpr uint32_t COLUMN_ID = 1;          // record id, 4 bytes u32 big-endian
inline constexpr uint32_t COLUMN_PROCESSES = 1024;  // count byte, then pid + name sub-entries
inline constexpr uint32_t COLUMN_CPU_TIME = 8192;   // not stored: the engine's CPU time

// One column of the registry layout.
struct s_psafmt {
    char title[16];   // at most 15 characters
    uint16_t length;  // width (of one sub-entry for the process list)
    uint16_t size;    // repeat count
    uint32_t mask;    // kind and selection bit
    int offset;       // in the record, computed by usr_load_map
};
extern std::vector<s_psafmt> Vpsafmt;  // the loaded layout, "Uid" first
extern char Vpsafnm[256];              // the registry file name of the map

// What this process knows of one registry file.
struct s_paf {
    char designation[256] = {};  // empty: unused; "#": taken over by the session manager
    int fd = -1;                 // the one descriptor open on the file, -1 when closed
    int size = 4;                // record size
    int mlo = REGISTRY_MODULUS;  // id modulus
    int ofs = 0;                 // slot offset
    int first = 1;               // first slot
    int mus = REGISTRY_SLOTS;    // number of slots
    uint8_t set = 0;             // the slot values are set
    int idu = 0;                 // this process's id in the file, 0 for none
    int flg = 0;                 // records this process holds locked
    uint8_t smm = 0;             // session-manager mode byte
};
extern s_paf Paf[REGISTRY_FILES + 1];  // index 0 unused

// Sub-entries of the process list of this process's record in registry file 1.
struct s_prfree {
    int offset;  // in the record
    int room;    // bytes of the sub-entry (the last one stays inside its column)
    int next;    // next free sub-entry, 0 at the end; -1 while in use
};
extern std::vector<s_prfree> Prfree;  // index 0 unused
extern int Fsfree;                    // first free sub-entry, 0 when none
extern int NbProc;                    // sub-entries in use

// One entry of the pending list of started processes.
struct s_opro {
    int32_t pid;       // 0 for a free entry
    char service[50];  // service text, at most 49 characters
    char name[16];     // name, at most 15 characters
};
extern s_opro Opro[OPRO_ENTRIES];

// A listing filter: records whose first column of that kind holds another text are not shown.
struct s_ftr {
    uint32_t kind;
    std::string text;
};
extern std::vector<s_ftr> Ftr;

extern int Vtvltyp;  // process type value kept for the registry

// ---- registry map

namespace SemaphoreMap {
// Reads "semaphore.map" of the "sem" directory of root (empty: the installation root) into
// Vpsafnm and Vpsafmt, then validates it. 0, or error 26 "Map file is empty", error 19
// "semaphore.map (no entry)", or what Verify gives; the layout loaded so far stays.
int Read(const char* root);
// Validation of the loaded layout: error 19 "semaphore.map (no file name)" without a file name,
// "semaphore.map (illegal value)" for a column with an empty title, a length outside 1..255, a
// size outside 1..20 or a zero mask. 0 when valid.
int Verify();
}  // namespace SemaphoreMap

// Computes column offsets and the record size of file 1 (sum of stored sizes plus 1), resets
// modulus, first slot and record size of every file, and sizes the process-list free list.
// Error 26 "no map file loaded" when no layout is loaded.
int usr_load_map();
// The registry designation of the map's file name: its first "." replaced by "$", or "$dat"
// added when it has none. out holds 256 bytes.
void registry_designation(char* out);
// Opens this process's registry file, the map's file in "!sem", as registry file 1 (usrini).
// Returns usrini's result when it is negative or zero, else 0.
int ini_semaphore();

// ---- registry files and slots

// Opens registry file n (1 to 64) for update; the designation is taken in the "!sem" directory
// unless it names its own. File 1 is created empty when missing. Returns n.
int usrini(const char* designation, int n);
// Sets the slot defaults of file n once: 4095 slots, first slot 1, offset 0.
int usrmap(int n);
// Takes a free slot of file n for this process (try-locks from the first slot, never waiting)
// and stamps its next id. The id, 0 when every slot is busy; error 26 "addusr" for a bad or
// closed file or one where this process already holds a record.
int usradd(int n);
// Stamps the next id of a slot of file n and returns it; error 19 when the stored id does not
// belong to the slot, error 26 "getnid" on I/O failure.
int getnid(int n, int slot);
// Locks every slot of file n at once and claims the first slot's id; 0 when another process
// holds one of them; error 26 "monusr" when the file is not open or this process already holds
// a record in it.
int monusr(int n);
// Finds the registry file of a designation or opens it in the first free entry (255 slots,
// 4-byte records; error 31 "iniusr" when all 64 are used) and registers this process there.
// Returns the file number.
int conusr(const char* designation);
// Releases this process's lock in file n. 0.
int subusr(int n);
// Releases the lock, closes file n and clears its entry. 0.
int dcnusr(int n);
// dcnusr for every file, then clears the error state; writes how many files were open on
// channel 512. 0.
int razusr();
// The id held in slot (0-based) of file n when another process holds that record's lock and the
// id belongs to the slot; otherwise 0.
int usrisc(int n, int slot);
// 1 when the record of that id is locked by another process and still holds the id, else 0.
int isvusr(int n, int id);
// Live processes of file n: 1 when this process holds all its slots; 0 for files 1 and 3;
// otherwise the locked records, this process's own counted without a test. Error 26 "nbrusr"
// for a closed file, "getnbu" when its size cannot be read.
int nbrusr(int n);
// Slots of file n; error 26 "maxusr" for a closed file.
int maxusr(int n);
// This process's id in file n; 0 outside 1..64 or without a record there.
int tvluid(int n);

// ---- record contents

// Writes the first column of that kind in this process's record of file n: the text cut to the
// column and padded with blanks. 0; error 26 "usrsti".
int usrsti(int n, uint32_t kind, const char* text);
// Adds a process sub-entry (pid, text) to this process's record of file n. The sub-entry number,
// 0 when none is free.
int usrapr(int n, int pid, const char* text);
// Frees a process sub-entry of this process's record of file n. 0.
int usrfpr(int n, int subentry);
// Adds the process to the pending list: the first free of ten entries, the tenth replaced when
// all are taken. Returns 0.
int usraop(int pid, const char* service, const char* name);
// Adds "pid:service" pairs (colon-separated) to the pending list; error 26 "usrpzq" for a
// malformed text. An empty text does nothing.
int usrpzq(const char* text);
// Registers the pending list in file n and empties it: into the session-manager process table
// when file n has a session-manager mode, else as process sub-entries. 0 or the first error.
int usrmop(int n);

// ---- listing

// Title (line 0) or underline (line 1) of the columns sharing a bit with mask, ending with "\n".
int usrtit(uint32_t mask, int line, std::string& out);
// One listing line (no line end) of the record of that id in file n. The process-list column
// shows one sub-entry per call: 1 means print this line and call again, 2 call again without
// printing, 0 this is the record's last line. A record failing a filter gives an empty line.
int usrreg(int n, int id, uint32_t mask, std::string& out);
// Adds a filter (at most 3; error 26 "usrftr" beyond); the text is cut to size - 1 characters.
int usrftr(uint32_t kind, const char* text, int size);
// Frees the filters. 0.
int freeftr();

// ---- process functions

// Sends the signal (SIGHUP for 0) to the process; the mapped system error with the pid as text.
// A pid of 0 or below, which would reach a process group or every process, is refused.
// On a platform that ends processes its own way, the body it installed does the rest.
int usrkpr(int pid, int signal);
// The platform's kill of one process, installed by its layer at start-up (null: the signal).
struct process_platform_ops {
    int (*usrkpr)(int pid, int signal);
};
void set_process_platform_ops(const process_platform_ops* ops);
// 1 when the process holds a record lock in this installation's registry file (the file the
// registry map names, in "!sem"): a session the registry records. 0 otherwise, also when the map
// or the file cannot be read.
int registered_session(int pid);
// Sends the signal (SIGHUP for 0) when name is the program of a platform service (the service
// map without the print command); a failure is recorded and cleared. Always 0.
int usrkdx(int pid, const char* name, int signal);
// 1 when the process exists (a signal-0 probe succeeds or fails other than for no such
// process), else 0. A pid of 0 or below is no process.
int isvpro(int pid);
// CPU time of the process, "%03d:%02d:%02d", from "ps -f -p"; empty when it has no line.
// out holds length bytes. 0 or the error.
int getptime(int pid, char* out, int length);

// Fields of one "ps -f" line.
struct s_psline {
    std::string user;
    int pid = 0;
    std::string time;  // "%03d:%02d:%02d", days folded into the hours
    std::string command;
};
// Splits a "ps -f" line: user (field 1), pid (2), time (7), command (8 onwards). Error 26
// "extrct" when user, pid or command is missing.
int extrct(const char* line, s_psline* record);
// Runs "ps -e" and calls function (pid, command name, value) per process until one answers
// non-zero; that answer, 0, or the mapped system error of a failed start.
using usract_fn = int (*)(int pid, const char* name, int value);
int usract(usract_fn function, void* unused, int value);
// With the flag set returns Vtvltyp; else stores value and returns 0.
int usrtyp(int get, int value);

// ---- session-manager marks

// Sets this process's id in files 1 and 2, their mode to 1 and their designations to "#". 257.
int zqsm_set_tvluid(int id);
// The session-manager mode byte of file n; 0 outside 1..64.
int zqsm_get_mode(int n);
// Stores the id in the first unused file and marks it "#"; its number, error 31 when none is
// left.
int zqsm_new_tvluid(int id);
// Clears the mode, the id and the designation of file n. 0.
int zqsm_del_idp(int n);
