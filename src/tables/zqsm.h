// Session-manager tables and application initialisation, the part the communication layer uses.
#pragma once

struct grctx;
struct s_cdf;

// In the engine process (zqsm_am_i_tovrel set) writes a process row of ASYSSMPROCES (port 0: the
// listener's port) in a transaction of its own unless one is open; in every other process does
// nothing. The new row's PROCESSID (the server's process reference, by which zqsm_del_process
// finds its row), 0 when no row was written (a failed write is traced and its transaction rolled
// back), or minus the error.
int zqsm_add_process(int port, const char* host, int pid, const char* program);
// Adds this process's own row: this machine's host name (host slot 1), its process id, the name
// "tovrel" and port 0.
int zqsm_add_self();
// Registers the processes kept pending in registry file 1 now that this process has its slot
// there (usrmop), which adds their rows.
int zqsm_add_late_process();
// In the engine process, records the database session a table server opened on a channel: a
// main session (this process has no session number yet) in ASYSSMINTERN and ASYSSMDBASSO, whose
// new number becomes this process's; a distant one in ASYSSMEXTERN and the distant folder's
// tables, with a session-manager entry of its own. The channel's Smmidp entry is 1, the entry or
// 0. Missing tables and servers below protocol 13 are warnings (0). 0, or minus the error.
int zqsm_create_session(const char* dbhost, const char* folder, int channel, int type);
// The row writers of zqsm_create_session, on open tables (slots): the intern and DBASSO rows of a
// session (a stale session with the same database identifiers removed first, in the engine), and
// the extern row of a distant one. Each in a transaction of its own unless one is open; 0, a
// positive write status (the transaction rolled back), or minus the error.
int zqsm_write_internal(int intern, int dbasso, int number, int nature, const char* folder,
                        const char* ident1, const char* ident2, const char* ident3, int main);
int zqsm_write_external(int extern_slot, int pid, int distant, const char* folder,
                        const char* host, int port);
// Removes the session recorded in the open DBASSO table with these identifiers (DBIDENT3 only
// when the table has it): its DBASSO row, then every row of its number in ASYSSMPROCES,
// ASYSSMEXTERN and ASYSSMINTERN beside it. 0, the read status when there is none, or minus the
// error; 0 at once outside the engine.
int zqsm_drop_session_on_dbidentifiers(int dbasso, const char* ident1, const char* ident3, int);
// Installs on the open table the selection of the rows whose column equals the Integer value,
// its cells built in the work program; *descriptor receives the table's description. The
// selection's number (razsel drops it), or minus the error (6 for a column the table lacks).
int createWhere(int slot, grctx* program, s_cdf** descriptor, const char* column, int value);
// In the engine, deletes the rows of the session number from the table at path (opened under
// abbreviation) through a selection on SESSIONID; the table stays open. 0, or minus the error;
// 0 at once outside the engine.
int zqsm_drop_on_sid(int number, const char* path, const char* abbreviation);

// Transactions of the session-manager writers and of the symbolic locks. When a transaction is
// open already, *already is set and nothing begins (0); otherwise one begins: its status.
int start_transaction_if_needed(const char* label, bool* already);
// Ends what start_transaction_if_needed began: nothing when the transaction was open already;
// otherwise a commit when status is 0 or force is set, else a rollback. The status, replaced by
// a failing commit or rollback when it was not negative.
int commit_transaction_if_needed(bool already, int status, const char* label, int force);
// The session-manager entry of the session opened on a channel (1 to 49), else 0.
int zqsm_get_idp(int channel);
// 1 when the session number is recorded in the folder's ASYSSMINTERN (empty: the current folder)
// and its database still knows it, 0 when not, or minus the error.
int zqsm_is_valid(const char* folder, int number);
// The database half of zqsm_is_valid: the server on the channel asked about the session.
int zqsm_db_valid(int channel, int type, int number);

// Sets ALOGIN (column "LOGIN") or FONCTION ("FUNCTION") of this process's session row in
// ASYSSMINTERN to the text and rewrites the row (any other column name rewrites it unchanged),
// in a transaction of its own unless one is open. A missing row is only traced. 0, or minus the
// error.
int zqsm_upd_str_data(const char* column, const char* text);
// In the engine, deletes the process's row of ASYSSMPROCES (preceded by the prefix and a point
// when given) and of ASYSSMEXTERN; *channel (in: a channel id or 0) receives that channel's
// session-manager entry, which the caller frees. Failures are only traced: always 0.
int zqsm_del_process(const char* prefix, int pid, int* channel);
// Set SESSIONTYPE, PROCESSTVL, ALOGIN and PEER, or PROCESSTVL alone, of this process's session
// row and rewrite it, as zqsm_upd_str_data does.
int zqsm_set_login_peer_type_pcs(const char16_t* login, const char* peer, int type, int value);
int zqsm_set_pcs(int value);
// The number of user sessions of the root folder, as the server holding ASYSSMINTERN counts
// them (0 below protocol 13), into *count; 0, or the answer when it is negative.
int zqsm_nbruser(int* count);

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
