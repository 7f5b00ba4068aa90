// File-server client: the requests an engine process sends to the file server of another host,
// one function per file-server operation. Each builds one request body, writes the frame on the
// channel, reads the whole reply (so the channel stays in step) and turns an error status byte
// (0x80 or more) into engine error 256 - status carrying the server's text, fetched with
// operation 6.
//
// Every function takes the channel id first. Strings go as length-prefixed UTF-8 parameters; a
// body holds 256 bytes, the first string at most 255 of them and a second one what remains. A
// string that does not fit whole is refused (error 26) rather than cut, so that no operation ever
// reaches a shortened path. Operations the channel's protocol version does not know are refused
// locally with error 164 and send nothing.
//
// Results: >= 0 on success (the status byte, a file number, a count), minus an engine error code
// on failure.
#pragma once

#include <cstdint>

// Highest protocol version this client speaks.
inline constexpr int FSCLIENT_VERSION = 19;
// Bytes of one request body.
inline constexpr int FSCLIENT_BODY = 256;

// Reads one status byte: below 0x80 it is the result; otherwise the server's text is fetched and
// error 256 - status recorded with it.
int gt_ssq(int cid);

// The live file-server channel of a host already reached, found through the alias the host got
// then (no name lookup, no new host slot); 0 when there is none.
int existing_connection(const char* host);
// Ends the conversation on a file-server channel (hf_cls) and frees the channel: its descriptors
// are closed (a memory channel's buffers forgotten, as they go with the group), its slot and
// group freed. Returns 0.
int release_connection(int cid);

// ---- general operations (header code 0)

// Checks a volume (folder) name on the server.
int hf_ini(int cid, const char* volume);
// Opens a file; check level byte from version 10, lock flag byte from version 17. Below version
// 10 a check level above 1 is refused with error 27 before sending. Returns the file number.
int hf_ouf(int cid, const char* path, const char* mode, int check, int lock_flag);
// Opens a file by open(2) flags and creation mode. Returns the file number.
int hf_ous(int cid, const char* path, int32_t flags, int32_t creation);
// Opens a pipe to a command. Returns the file number.
int hf_oup(int cid, const char* command, const char* mode);
// Ends the conversation (the server exits); reads no reply. Returns 0.
int hf_cls(int cid);
// One information item into *value (4 bytes below version 19, 8 from 19); the value is stored
// even on error. Check flag byte from version 10. Returns the status.
int hf_prm(int cid, int item, const char* path, int64_t* value, int check);
// Server path of a name into out (256 bytes): 1 it exists, 0 it does not.
int hf_pat(int cid, const char* name, char* out);
// Checks a volume name (the byte is not used by the server).
int hf_map(int cid, int byte, const char* volume);
int hf_eff(int cid, const char* path);
// The server's time stamp text into out (256 bytes).
int hf_tim(int cid, char* out);
int hf_attach_debug(int cid, int32_t pid);
int hf_ren(int cid, const char* from, const char* to);
// Environment variable of the server into out (256 bytes).
int hf_env(int cid, const char* name, char* out);
// Offers version 19; *version receives the lower of the server's answer and 19.
int hf_version(int cid, int* version);
// Normalised path into out (256 bytes); error 164 below version 9.
int hf_norm(int cid, const char* path, char* out);
// Sandbox check of a path for a mode (1 allowed, 0 refused); error 164 below version 9.
int hf_chk(int cid, const char* path, const char* mode);
// Command whitelist check; error 164 below version 10.
int hf_cko(int cid, const char* command);
// Sends the origin user and the user. Channel 0 sends them to every file-server channel
// (serall_fsq). Otherwise the version is negotiated first and the request goes only above version
// 10. The channel is then marked initialised.
int hf_usr(int cid, const char* origin, const char* user);
// Copy and move on the server; error 164 below version 18.
int hf_cop(int cid, const char* from, const char* to);
int hf_mov(int cid, const char* from, const char* to);

// ---- open-file operations (header code = the server's file number)

int hf_fer(int cid, int file);  // close; for a command pipe its exit status
int hf_vid(int cid, int file);  // flush
int hf_tff(int cid, int file);  // end-of-file test; the status is checked, the answer is 0
int hf_pos(int cid, int file, int* position);
// Block transfers keep up to TVLFILE_REQUESTS_IN_FLIGHT requests outstanding (1 to 64, default
// 4; 1 is one request answered before the next leaves). A transfer of at least twice 64 KiB is
// then cut into blocks of at least 64 KiB, each one request of its own, and the replies are read
// in order. An error reply stops the transfer at its block: the replies already asked for are
// read and dropped and the error returned with the server's text. A reply that does not fit its
// request, a channel that ends, or no reply bytes for TVLFILE_REPLY_TIMEOUT seconds (default 600)
// returns that error and closes the channel (release_connection).
//
// Reads up to count bytes into buffer: the count read, 0 at end of file. On an error the buffer
// holds the blocks before the failed one.
int hf_lbf(int cid, int file, int count, char* buffer);
// Writes length bytes; they follow the frame on the channel. More than a server takes at once
// (AFD_BLOCK_MAX) goes as several requests. On an error reply, the blocks sent after the failed
// one are carried out by the server all the same: the error's text then says which block failed
// and how many of the later ones the server wrote.
int hf_ebf(int cid, int file, const char* data, int length);
// Positions the file (origin 0 start, 1 current, 2 end).
int hf_dpl(int cid, int file, int origin, int32_t offset);
// Range lock (0 unlock, 1 lock and wait, 2 try, 3 test): 1 done, 0 busy.
int hf_lck(int cid, int file, int command, int32_t offset, int32_t length);

// Sends a general request body to every file-server channel (ids 1 to 50 whose key names service
// type 6): negotiates its version, sends above version 10 and reads the status, then marks the
// channel initialised. The first error ends the loop and is returned.
int serall_fsq(const unsigned char* body, int length);
