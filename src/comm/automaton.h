// The request automaton: runs a request body (a sequence of operations, each an event byte and
// its parameters) through a server's node, transition and handler tables. For every event it
// finds the next node, lets the node's parameter decoder read the parameters off the body, calls
// the node's handler and acknowledges the result on the acknowledgement channel.
//
// Also here: the body readers used by decoders and handlers, the decoders themselves, two shared
// handlers, the compiled-program and archive-header acknowledgements and the reader of
// compiled-program containers sent after a request.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/fsqproto.h"
#include "store/grctx.h"
#include "values/result.h"

// A handler, stored untyped in a handler table. The node's decoder calls it with the signature
// listed for that decoder below; a node without decoder calls it as afd_act_fn.
using afd_fn = void (*)();
// Leave action of a node, and the call of a handler by a node without decoder.
using afd_act_fn = int (*)(int nob, int event);
// Parameter decoder of a node.
using afd_dec_fn = int (*)(int nob, int event, afd_fn handler);

// Stores a handler of any signature in a handler table.
template <typename R, typename... A>
afd_fn afd_handler(R (*f)(A...)) {
    return reinterpret_cast<afd_fn>(f);
}

// Calls a handler with the signature F its decoder hands it. A table may hold one neutral handler
// of another signature for many nodes (fewer parameters, an int where a pointer is passed), which
// relies on the platform's calling convention; the sanitizer's check of the called type is left
// out of these calls alone.
#if defined(__clang__)
#define AFD_UNTYPED_CALL __attribute__((no_sanitize("function")))
#else
#define AFD_UNTYPED_CALL
#endif
template <typename F, typename... A>
AFD_UNTYPED_CALL inline int afd_call(afd_fn handler, A... args) {
    return reinterpret_cast<F>(handler)(args...);
}

// Node record, one per state.
struct s_etn {
    afd_act_fn etn_act;  // leave action, or null
    afd_dec_fn etn_dec;  // parameter decoder, or null
    int32_t etn_nxt;     // state to continue from; the sequence result; negative ends processing
    int32_t etn_trs;     // row of the node in the transition table, negative for none
};

// Transition record; the row of a node starts at its etn_trs, entry row + event.
struct s_trs {
    int32_t trs_nxt;  // state reached with the event, negative for none
    int32_t trs_cur;  // state the entry belongs to
};

// Archive header record.
struct ar_header {
    int16_t ah_num[7];
    uint8_t ah_byte[2];
    char ah_tag[9];      // at most 8 characters
    char ah_text1[256];  // at most 255 characters
    char ah_text2[256];
    int32_t ah_pair[2];
    int32_t ah_table[13];  // the thirteenth is not sent
    int32_t ah_tail[3];
};

// Body cursor while afd_an runs: next unread byte, one past the last, and the channel on which
// decoders acknowledge.
extern const unsigned char* Prq;
extern const unsigned char* Frq;
extern int Iak;

// Work buffer of the decoders that move blocks: Pbf of Sbf bytes in group Gbf. Grows, never
// shrinks.
extern unsigned char* Pbf;
extern uint32_t Sbf;
extern uint32_t Gbf;
// Largest block a peer may send after a frame (xndbf1).
inline constexpr uint32_t AFD_BLOCK_MAX = 64u * 1024 * 1024;
// Largest chunk of a block the work buffer holds at once. A read (xnbul1) answers at most this
// many bytes, however many the peer asks for; a block sent after a frame (xndbf1) reaches its
// handler in chunks of at most this size. So the peer's counts never size the buffer.
inline constexpr uint32_t AFD_CHUNK_MAX = 1024u * 1024;
// Bytes before the data of a read's reply: the status byte and the u32 count.
inline constexpr uint32_t AFD_REPLY_HEAD = 5;

// Request timing (off unless Afdtra is set): first measured time and running total, in
// milliseconds.
extern bool Afdtra;
extern int Lrq;
extern int Trq;

// Creates the work buffer's group "Automate Tovrel" and the 256-byte buffer; minus Vstat1 on
// failure.
int afd_in();

// Runs a body; returns the last sequence result (negative ends the server's loop). The handler
// count is handlers.size(). An event whose entry lies beyond the transition table, or that leads
// to a state beyond the handler or node table, is refused like an event of another state.
int afd_an(std::span<const s_etn> nodes, std::span<const s_trs> transitions,
           std::span<const afd_fn> handlers, int ids, int nob, int state, const unsigned char* body,
           int length);
// Runs one operation sequence from the cursor, starting in `state`.
int afdprs(std::span<const s_etn> nodes, std::span<const s_trs> transitions,
           std::span<const afd_fn> handlers, int nob, int state);

// Shared handlers.
int afd_f0(int nob);              // does nothing; 0
int afd_er(int nob, char* text);  // text (256 bytes) = the kept error message; clears the error

// --- Body readers ----------------------------------------------------------------------------

int nxtcar();                      // next byte, 0 at the end (nothing consumed)
int nxtint();                      // signed 16 bits, 0 when short (nothing consumed)
int32_t nxtlng();                  // 32 bits, 0 when short (nothing consumed)
void nxtbuf(void* buffer, int n);  // n bytes, missing ones zero
// String parameter as 8-bit text into text (256 bytes): at most 255 characters; the whole
// parameter is consumed.
void nxtstr(char* text);
// String parameter as UTF-16 text into text of size units (at most size - 1 characters and the
// terminator); the whole parameter is consumed. The wire character count, cut to size - 1; the
// text is untouched when the byte field is below 2.
int nxtstu(char16_t* text, int size);
// Typed value record into value; 0 when short (nothing consumed), or the load error (the record
// is skipped).
int nxtval(res_u* value);
void flshrq();  // moves the cursor to the end of the body
// The same rules with an explicit cursor, advanced in place.
int nafint(const unsigned char** cursor, const unsigned char* end);
void nafbuf(const unsigned char** cursor, const unsigned char* end, void* buffer, int n);
int nafstu(const unsigned char** cursor, const unsigned char* end, char16_t* text, int size);

// --- Decoders (object number, event, handler) -------------------------------------------------
// "long" fields take 1 to 3 remaining bytes as the high-order bytes; "long*" fields read 0 and
// consume nothing when fewer than 4 remain. Strings are 256-byte areas.

// Handler signatures, by decoder.
using afd_h_n = int (*)(int n);                                    // xndatm, xndcls
using afd_h_nl = int (*)(int n, int32_t* out);                     // xnlatm
using afd_h_ns = int (*)(int n, char* text);                       // xnsatm, xndst1, xnvst1
using afd_h_nb = int (*)(int n, int b);                            // xndub1, xnvub1
using afd_h_nbb = int (*)(int n, int b1, int b2);                  // xndub2
using afd_h_nL = int (*)(int n, int32_t l);                        // xndul1
using afd_h_nLo = int (*)(int n, int32_t l, int32_t* out);         // xndul2
using afd_h_nbL = int (*)(int n, int b, int32_t l);                // xndu1l
using afd_h_nbLL = int (*)(int n, int b, int32_t l1, int32_t l2);  // xndbl2
using afd_h_Lb = int (*)(int32_t l, int b);                        // xnd1l
using afd_h_L = int (*)(int32_t pid);                              // read_pid
using afd_h_vers = int (*)(int32_t proposed, int32_t* version);    // xndllvr
using afd_h_nss = int (*)(int n, char* s1, char* s2);              // xndst2, xnsst1 (s2: text out)
using afd_h_nbs = int (*)(int n, int b, char* s);                  // xndu1s
using afd_h_Lso = int (*)(int32_t l, char* s, int32_t* out);       // xndl1s
using afd_h_sso = int (*)(char* s1, char* s2, int32_t* out);       // xndl2s
using afd_h_nsLL = int (*)(int n, char* s, int32_t l1, int32_t l2);             // xndsl2
using afd_h_nbsss = int (*)(int n, int b, char* s1, char* s2, char* s3);        // xndust3
using afd_h_nso = int (*)(int n, char* s, int32_t* out);                        // xstctyp
using afd_h_ouf = int (*)(int n, char* s1, char* s2, int b, lock_flag_e lock);  // xndouf
using afd_h_inf = int (*)(int n, int item, char* s, int64_t* out, int b);       // xndinf
using afd_h_bul = int (*)(int n, uint32_t count, unsigned char* buffer);        // xnbul1
using afd_h_dbf = int (*)(int n, unsigned char* buffer, uint32_t count);        // xndbf1
using afd_h_gct = int (*)(int n, char* name, grctx* ctx);                       // xngct1
using afd_h_hda = int (*)(int n, char* name, ar_header* header);                // xnhda1

int xndatm(int nob, int event, afd_fn handler);
int xndcls(int nob, int event, afd_fn handler);
int xnlatm(int nob, int event, afd_fn handler);
int xnsatm(int nob, int event, afd_fn handler);
int xndub1(int nob, int event, afd_fn handler);
int xndub2(int nob, int event, afd_fn handler);
int xnvub1(int nob, int event, afd_fn handler);
int xndul1(int nob, int event, afd_fn handler);
int xndul2(int nob, int event, afd_fn handler);
int xndu1l(int nob, int event, afd_fn handler);
int xndbl2(int nob, int event, afd_fn handler);
int xnd1l(int nob, int event, afd_fn handler);
int read_pid(int nob, int event, afd_fn handler);
int xndllvr(int nob, int event, afd_fn handler);
int xndst1(int nob, int event, afd_fn handler);
int xndst2(int nob, int event, afd_fn handler);
int xnvst1(int nob, int event, afd_fn handler);
int xnsst1(int nob, int event, afd_fn handler);
int xndu1s(int nob, int event, afd_fn handler);
int xndl1s(int nob, int event, afd_fn handler);
int xndl2s(int nob, int event, afd_fn handler);
int xndsl2(int nob, int event, afd_fn handler);
int xndust3(int nob, int event, afd_fn handler);
int xstctyp(int nob, int event, afd_fn handler);
int xndouf(int nob, int event, afd_fn handler);
int xndinf(int nob, int event, afd_fn handler);
int xnbul1(int nob, int event, afd_fn handler);
int xndbf1(int nob, int event, afd_fn handler);
int xngct1(int nob, int event, afd_fn handler);
int xnhda1(int nob, int event, afd_fn handler);

// --- Compiled programs and archive headers ----------------------------------------------------

// Reads the eight containers a client sent after a request (expressions, integers, decimals,
// string units, names, classes, class identifiers, 64-bit values; counts[i] cells each) from the
// channel's request input, through a work buffer of `work_size` bytes. Uses *ctx, or makes a new
// program in `group` and hands it back on success. After the first failure the remaining blocks
// are still read, not loaded. 0 or the first error.
int readGrammar(int ids, grctx** ctx, uint32_t group, const int counts[8], int work_size);
// Writes a compiled program as an acknowledgement (after the status byte of xngct1).
int afd_eg(int ids, const grctx* ctx);
// Writes an archive header as an acknowledgement.
int afd_hd(int ids, const ar_header* header);
// Reads an archive header acknowledgement, sending waiting requests first.
int rh_ack(int ids, ar_header* header);
