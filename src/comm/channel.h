// Channels: numbered two-way byte connections between this process and one peer, each driven by
// one transport (in-process memory buffers, pipes, sockets). Holds the channel table, the
// transports' read and write operations, the request-buffering data of the frame layer and the
// communication trace.
#pragma once

#include <cstdint>
#include <cstdio>

#include "comm/slot.h"
#include "values/cbuf.h"
#include "values/varstr.h"

// Transport operations: 0 or minus an engine error code. A read fills exactly `length` bytes.
using com_write_fn = int (*)(int descriptor, const char* data, int length);
using com_read_fn = int (*)(int descriptor, char* buffer, int length);
// After-send hook of an in-process memory channel: the server's dispatcher.
using com_hook_fn = int (*)();

// Transport modes.
inline constexpr int COM_MEMORY = 0;
inline constexpr int COM_PIPE = 1;    // pipes, and sockets driven as plain descriptors
inline constexpr int COM_SOCKET = 4;  // the socket layer's own reads and writes

inline constexpr int COM_IDS = 50;        // channel ids 1 to 50
inline constexpr int IOCBUF_COUNT = 25;   // memory-buffer descriptors 0 to 24
inline constexpr int BUFREQ_SIZE = 4096;  // request-buffer size of one channel id

// One channel.
struct s_com {
    uint8_t com_init;    // set once the client layers have opened their conversation
    s_abv com_abv;       // key: service type, host slot; 255 255 255 255 0 0 0 0 without key
    uint32_t com_grp;    // group holding this record
    int32_t com_nbw;     // bytes written so far (communication trace)
    int32_t com_nbr;     // bytes read so far (communication trace)
    int32_t com_tim;     // time of the last traced read, seconds * 1000 + milliseconds
    int32_t com_vproto;  // negotiated protocol version
    uint32_t com_vh;     // request header version, 1 or 2
    int32_t com_nbu;     // use counter
    int32_t com_prid;    // registry reference of the server at the other end
    int32_t com_mode;    // COM_MEMORY, COM_PIPE or COM_SOCKET
    com_write_fn com_write;
    com_read_fn com_read;
    com_hook_fn com_fnx;  // set only on an in-process memory channel
    int32_t com_ackout;   // acknowledgements written (server role)
    int32_t com_ackin;    // acknowledgements read (client role)
    int32_t com_reqout;   // requests written (client role)
    int32_t com_reqin;    // requests read (server role)
};

extern s_com* Com[COM_IDS + 1];  // index 0 unused
extern int Combsl;               // slot-table row of Com
extern cbuf* Iocbuf[IOCBUF_COUNT];

// Request buffering of the frame layer, per channel id 0 to 49.
extern char Bufreq[COM_IDS][BUFREQ_SIZE];
extern int Sizreq[COM_IDS];  // buffering size, 0 unbuffered
extern int Nbcreq[COM_IDS];  // bytes waiting

extern varstr Comvst;  // work string of long value acknowledgements
extern FILE* Comtra;   // communication trace stream, null when off

// Creates the channel table row, reads this machine's name (traced with the local name) and
// initialises Comvst; ignores SIGPIPE so that a write to a lost peer fails with EPIPE instead of
// ending the process.
int inicom(const char* local_host);
// Makes the record of channel `id` in `group`; `key` null gives a channel without key. Returns
// the id, minus Vstat1 without memory, error 26 for an unknown mode or an id outside 1..50.
int i_tcom(int id, const s_abv* key, uint32_t group, int mode, int ackout, int ackin, int reqout,
           int reqin, int protocol_version, com_hook_fn hook);

int com_is_initialized(int id);  // 1 when the id has a record
int set_isinit(int id);
int get_isinit(int id);
int rr_com(int id);  // com_reqin
int get_prid(int id);
int com_use(int16_t id, char how);  // '+' or '-' on the use counter
// which 2: 1 at once; non-zero: the socket liveness test on com_reqin; 0: on com_reqout.
int com_is_alive(int id, int which);
int getbrq(int id);
int setbrq(int id, int size);
int gtnbcom();        // number of live channels
int clocom(int id);   // closes com_reqout
int clocms(int id);   // the same as clocom
int freecms(int id);  // frees the record's group and empties the id; descriptors stay open
// Moves the channel's input onto descriptor a and its output onto b.
int condup(int id, int a, int b);
// Creates n memory buffers in `group`; the first free descriptor goes to buffer n-1.
int i_cbuf(uint32_t group, int* descriptors, int n);
int vd_req(int id);  // empties the memory buffer of com_reqin

// Transports.
int r_cbuf(int descriptor, char* buffer, int length);
int w_cbuf(int descriptor, const char* data, int length);
int r_pipe(int descriptor, char* buffer, int length);
int w_pipe(int descriptor, const char* data, int length);
// The loss of a channel's peer that last raised the hang-up (a read that ended or failed, a write
// that failed), as one line; empty while none did. The conversation's first error (Errmes) may be
// older: this says why the channel ended.
const char* lost_channel();
void note_lost_channel(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Ends a conversation that cannot go on (its peer gone, or a reply that cannot be read past):
// error 26 with the cause, then the hang-up handling as for a lost peer. Returns the error.
int channel_lost(const char* title, const char* cause);
// Whether the peer of a pipe or socket channel has hung up on its requests, asked without waiting
// (a memory channel's peer never does): then the cause is kept and the hang-up raised (which ends
// a server), and 1 is returned; else 0.
int com_peer_gone(int id);
// Gives a pipe a buffer of PIPE_BUFFER_SIZE bytes, so that a block of a conversation crosses it
// in one or two wake-ups instead of one per 64 KiB. Where the system refuses, the pipe keeps its
// size, silently.
inline constexpr int PIPE_BUFFER_SIZE = 1024 * 1024;
void widen_pipe(int descriptor);

// The communication trace: one line per traced exchange of n bytes on channel `id`, preceded by
// `prefix` (the request writer's "Requete %d,%d/"); nothing while Comtra is null.
void comtec(int id, int n, bool write, const char* prefix = "");
void setcomtra(FILE* stream);
const char* debugServiceType(int service_type);
int debugClose(int descriptor, const char* source, int line);
// Fault injection for the engine process: now and then closes the descriptor. Inert in every
// other process.
void randomlyClosePipe(int descriptor);
