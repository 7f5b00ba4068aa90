// Sequential channels 1 to 16: plain files, the standard streams and TCP sockets, each known by a
// short name (at most 8 significant characters). Text is held as UTF-16 in the engine and
// converted on the way in and out by the channel's character set; text reads split the input into
// fields and records with the channel's separators.
//
// Character sets: 0 UTF-8 (a byte-order mark at the start is skipped when reading), 1 UTF-8 with a
// mark written first on a new file, 10 8-bit with characters from 128 up as numeric character
// references, 50 8-bit (low byte), 122 big-endian two-byte units (not readable as text), 255 the
// process default (tvlium), any other UTF-8.
#pragma once

#include <cstdint>
#include <string>

struct varstu;

inline constexpr int IO_CHANNELS = 16;

// One channel, allocated in its own memory group (freeing the group closes the file handle).
struct s_iot {
    uint32_t group;
    char chan_name[9];       // the key of the slot table: null-padded, 8 significant characters
    char field_sep;          // own field separator, 0 for none
    uint8_t use_default_fs;  // non-zero: the process default (tvlifs) instead of field_sep
    char record_sep[2];      // own record separator, one or two characters, first 0 for none
    uint8_t use_default_rs;  // non-zero: the process default (tvlirs) instead of record_sep
    uint8_t charset;         // character set code, 255 for the process default
    int32_t handle;          // engine file handle, 0 for the standard streams
    int32_t write_handle;    // the handle writes go to when it is another (a link over a pipe
                             // pair: one pipe read, the other written); 0: handle
    int32_t position;        // byte position, counting the byte-order mark
    int32_t conn_id;         // connection id of a link, 0 for none; such a channel stays open
    int32_t is_engine_link;  // 1 for a link to another engine server
    uint8_t use_state;       // 0 unused, 1 binary transfers, 2 text
    int8_t bom_len;          // length of the byte-order mark at the start of the file (0 or 3)
    uint8_t stream_only;     // standard streams and sockets: no positioning, no mark detection
};

// Channels 1 to 16 (entry 0 unused) and their slot-table row.
extern s_iot* Io_tbl[IO_CHANNELS + 1];
extern int Io_bsl;
// Default character set of the sequential channels (system variable tvlium, its first byte).
extern int32_t Asctyp;

// Sets up the channel table and its slot-table row; 0 or the error.
int ini_io();

// Opens a channel. mode 1 read, 2 write (append with a negative position, rewrite from the
// position otherwise), 3 read and write, 4 a TCP socket to name:position. The name "*" is the
// standard streams. check asks for the stricter sandbox check. 0 or a negative status.
int op_iof(const char* name, int position, const char* chan_name, int ignored, int mode,
           int check);
// Opens a channel linked to another engine server: the service channel of type `type` on `host`
// (reused when open), its connection id bound to the channel, records ended by a line feed. 0 or
// an error.
int op_tvllisten(const char* chan_name, const char* host, int type);
// Closes every channel whose file lives on file-server connection conn_id; a channel holding a
// connection id of its own stays (error 50 "cl_iof" recorded). 0.
int cl_on_cid(int conn_id);
// Channel number of a name (first 8 characters), 0 when none is open.
int gt_ioa(const char* name);
// Closes by name: 1 closed, 0 no such channel, error 50 "cl_iof" for a channel with a connection.
int cl_ioa(const char* name);
// Closes by number: 0; error 50 "cl_iof" for a channel with a connection, 26 for a bad number.
int cl_ion(int number);
// Closes every open channel that holds no connection id, so that what was written reaches its
// file before the process ends: 0 or the first failure (the others are closed all the same).
int cl_io_all();
// Positions a channel (whence 0 start, 1 current, 2 end); after text use, positions from the
// start exclude the byte-order mark. Offset 0 from the current position only flushes.
int sk_ioa(const char* name, int offset, int whence);
// Flushes a channel.
int fl_ion(int number);
// Reads one field of text into the empty string: 1 a field was read (end_flag set to 1 when the
// record ended), 0 end of file (with what was read), negative an error. Beyond max characters
// the rest of the field is dropped unless keep is set; quoted mode splits on "," outside quotes.
// A zero unit read ends the text (the field's bytes up to its end are read all the same).
int rd_ioa_refactored(int number, varstu* text, int max, int* end_flag, int keep, int quoted);
// The same by channel name; an unknown name gives error 24.
int rd_ioa(const char* name, varstu* text, int max, int* end_flag, int keep, int quoted);
// A channel a statement names for all its fields: found by name at the first read and again only
// after some channel was opened or closed since (code run between two fields may do either), so
// every read reaches the channel of that name or gives error 24. Starts as {name}.
struct io_held {
    const char* name;
    int number = 0;
    unsigned changes = 0;
};
// The held channel's number, 0 when no channel of that name is open.
int hold_channel(io_held* channel);
// rd_ioa for the held channel.
int rd_ioa(io_held* channel, varstu* text, int max, int* end_flag, int keep, int quoted);
// Writes zero-terminated text in the channel's character set; stored: the units are stored
// big-endian two-byte text. 0 or an error.
int wr_ioa(const char* name, const char16_t* text, int stored);
// Writes the record separator / the field separator in effect (nothing when empty).
int er_ioa(const char* name);
int ef_ioa(const char* name);
// Binary read of up to size bytes: the count (0 at end of file); the buffer is terminated when
// fewer were read.
int lb_ioa(const char* name, void* buffer, int size);
// Binary write; 0 or an error.
int eb_ioa(const char* name, const void* data, int n);
// Sets the channel's own character set (93), field separator (94) or record separator (95) from
// the value's first characters; other codes change nothing.
int st_iom(int code, const char* name, const char16_t* value);
// Copies the channel's name (empty for a free channel) into out of size bytes; 0.
int infioa(int number, char* out, int size);
// Kind 1 the position without the mark, 2 the handle, 3 the connection id, 4 link or not; else 0.
int infion(int number, int kind);
// Clears the connection id of a channel; an unknown name is ignored. 0.
int reset_cid(const char* name);
// Binds a connection id to a channel (a link's channel keeps it until reset_cid); error 24 for an
// unknown name.
int set_cid(const char* name, int conn_id);
// Name of the channel holding the connection id, null when none.
const char* get_abv_by_cid(int conn_id);
// Lower-cased text after the last '.', at most 32 characters; empty without one.
std::string getFileExtension(const char* path);
