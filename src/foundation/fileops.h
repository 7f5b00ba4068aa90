// Operations on files by designation, without a handle (delete, rename, copy, move, normalise,
// sandbox check, information and access rights), operations addressed to a host (command check,
// environment variable, application folder), and the protocol version of file-server
// connections. A designation without a host (null or empty host text) runs the file-server
// operation in this process.
#pragma once

#include <cstdint>

struct s_chf;

int tvf_eff(const s_chf* chf);
int tvf_rename(const s_chf* from, const s_chf* to);
int tvf_copy(const s_chf* from, const s_chf* to);
int tvf_move(const s_chf* from, const s_chf* to);
// Normalised physical path into out (256 bytes).
int tvf_normalize(const s_chf* chf, char* out);
// 1 when the sandbox allows the mode on the file, 0 when not.
int tvf_checkpath(const s_chf* chf, const char* mode);
// One item of file_info_e (foundation/fsqproto.h); check asks for the sandbox read check.
// Returns the value (64 bits) or a negative error.
int64_t tvf_info(const s_chf* chf, int item, int check);
// Access rights of the effective user (1 execute + 2 write + 4 read); 0 for a missing file.
int tvf_perm(const s_chf* chf);

// Checks a system command against the command whitelist of a host; a null host means the default
// connection, and a default connection of 0 means this process. 0 or the refusal.
int tvf_checkorder(const char* host, const char* command);
// Environment variable of this process ("" host) or of a host's file server into out (256 bytes).
int tvf_varenv(const char* host, const char* name, char* out);
// Validates the application folder on its host and records the default connection.
int tvf_conap(const char* host, const char* folder);

// Negotiates the protocol version of a file-server connection once. Returns 0.
int tvf_vproto_cid(int cid);
// Connects to a host's file server and negotiates; returns the connection (0 for "").
int tvf_vproto(const char* host);
// Creates the empty marker file "vproto" in the installation's tmp directory when missing.
int creat_vproto();
// Sends the origin user and the engine user to a file-server connection.
int tvf_setusers(int cid);
