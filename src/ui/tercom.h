// The engine's own reader of UI requests: the node, transition and handler tables that run the UI
// vocabulary through the request automaton, one parameter decoder per request layout, and the
// loops that read requests from a channel. The handlers are the caller's: the no-op table in a
// batch session (every request the engine sends is decoded at once, in this process), the
// peer-relay table while another engine server drives this engine's user interface.
//
// What a decoder hands its handler, in order (w the window number of the request header, e the
// last code byte, id a field identity as `const s_mis*` with the four text bytes and the line,
// a text `const char16_t*` of at most 255 units, a counted block as its bytes and their count,
// a typed value as `res_u*`); the types are the handler signatures below.
#pragma once

#include <array>
#include <cstdint>

#include "comm/automaton.h"
#include "interp/uiservices.h"
#include "ui/uiclient.h"

// Node count of the UI tables, and the transition records.
inline constexpr int TERCOM_NODES = UI_HANDLER_SLOTS;
inline constexpr int TERCOM_TRANSITIONS = 770;
// Units of a decoded text: 255 characters and the terminator.
inline constexpr int TERCOM_TEXT = 256;
// Most value blocks of request 17, 19 (four u16 values each) a decoder takes.
inline constexpr int TERCOM_BLOCKS_MAX = 187;
// End value that makes the automaton stop at a loop's end node.
inline constexpr int RQLOOP_END = -40;

// The end values are changed by rqloop for the duration of one loop.
extern std::array<s_etn, TERCOM_NODES> Tabnoeud_tercom;
extern const std::array<s_trs, TERCOM_TRANSITIONS> Trans_nd_tercom;
// The handler table installed last (tsr_in).
extern std::array<afd_fn, TERCOM_NODES> Trans_fn_tercom;

// Copies the 177 handler slots of table into Trans_fn_tercom; 0.
int tsr_in(const afd_fn* table);
// Reads one request from Tcomid and decodes it with the installed table, answering on Tcomid:
// the automaton's result when 0 or negative, else 0; a failed read gives its status. The
// dispatcher of a batch session's memory channel.
int rq_exe();
// Decodes a request held in memory (length 0: up to its first zero byte) for the window, with
// the installed table, answering on Tcomid; the same result rule.
int rq_ana(int window, const unsigned char* request, int length);
// Serves the requests read from channel cid with the handler table until the end node is
// reached: 0, or the negative result of another ending node, or error 130 when a read fails.
int rqloop(int cid, int end_node, const afd_fn* table);

// Handler signatures, by decoder (ints are u8, u16 or u32 fields; "s" a signed u16).
using tsr_h_we = int (*)(int w, int e);                                       // xnvatm
using tsr_h_t = int (*)(const char16_t* text);                                // xtvst1
using tsr_h_wt = int (*)(int w, const char16_t* text);                        // xnvsu1
using tsr_h_tt = int (*)(const char16_t* t1, const char16_t* t2);             // xtvst2
using tsr_h_bt = int (*)(int b, const char16_t* text);                        // xtvust
using tsr_h_btt = int (*)(int b, const char16_t* t1, const char16_t* t2);     // xtvus2
using tsr_h_lb = int (*)(int32_t value, int b);                               // xtvulb
using tsr_h_lbt = int (*)(int32_t value, int b, const char16_t* text);        // xtvlbs
using tsr_h_le = int (*)(int32_t value, int e);                               // xtvul1
using tsr_h_bbt = int (*)(int a, int b, const char16_t* text);                // xtvu7s
using tsr_h_ltt = int (*)(int32_t value, const char16_t* t1, const char16_t* t2);  // xnvls2
using tsr_h_blk = int (*)(const unsigned char* bytes, int n);                 // xtvtub
using tsr_h_tv = int (*)(const char16_t* text, res_u* value);                 // xtvs1r
using tsr_h_reb = int (*)(const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                          const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                          const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                          const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                          const char16_t*);                                   // tsrreb
using tsr_h_ac = int (*)(const char16_t* text, int b, int value, const char16_t* empty);  // tsr_ac
using tsr_h_oos = int (*)(int bit6, int w, int bit3, int d, const char16_t* t1, int x, int low3,
                          int zero, int bit4, int bit5, const char16_t* t2);  // tsroos
// Message box: texts, P, Q, the default answer b, 0, the option byte c, the answering channel.
using tsr_h_msg = int (*)(const char16_t* t1, const char16_t* t2, int p, int q, int b, int zero,
                          int c, int cid);                                    // tsrmsg
using tsr_h_of7 = int (*)(int w, int d1, int d2, int d3, int d4, int h, int s, int bit2,
                          int bit3);                                          // tsr_of, kind 7
using tsr_h_of = int (*)(int w, int d1, int d2, int d3, int d4, int h);       // tsr_of, others
using tsr_h_ob = int (*)(int32_t a, const char16_t* label, int d, int x,
                         const char16_t* t2);                                 // tsr_ob
using tsr_h_otb = int (*)(int32_t a, int b, int c, int m1, int m2, int m3, int m4, int q,
                          int one1, int one2, int p, int r, const char16_t* text);  // tsrotb
using tsr_h_oct = int (*)(int32_t a, int32_t b, int c, int d, int high, int low,
                          const char16_t* text);                              // tsroct
using tsr_h_od23 = int (*)(int32_t a, int high, int b, int d, const char16_t* empty, int zero,
                           int x, int bit0, int bit1, int bits23);            // tsr_od 23
using tsr_h_od25 = int (*)(int32_t a, int two, int g, int b, int d, int zero, int x);  // 25
using tsr_h_od29 = int (*)(int32_t a, int g, int b, int d, const char16_t* text, int zero,
                           int one);                                          // tsr_od 29
using tsr_h_od31 = int (*)(int32_t a, int b, int d, int zero, int hundred, int g);  // 31
using tsr_h_od33 = int (*)(int32_t a, int b, int d, int one, int bit0, int bit3, int bit6,
                           int bit5, int bit1);                               // tsr_od 33
using tsr_h_od4 = int (*)(int32_t a, int b, int c, int d);  // tsr_od 37 (a, g, b, d); 26, 27, 32
using tsr_h_od41 = int (*)(int32_t a, int b, int d, int low3, int width, int bit3, int bit4,
                           int bit5, int bit6, int bit7);                     // tsr_od 41
using tsr_h_oc = int (*)(int32_t a, int b, int d, const char16_t* empty, int low2, int g,
                         int bits23, const char16_t* text);                   // tsr_oc
using tsr_h_oom = int (*)(int32_t a, int b, int32_t d, int bit3, int g, const char16_t* text,
                          int h);                                             // tsroom
using tsr_h_ol = int (*)(int32_t a, int b, int d, const char16_t* text, int bit2, int f,
                         int low2);                                           // tsr_ol
using tsr_h_ie = int (*)(const s_mis* id, int e);                             // xivatm, xidatm
using tsr_h_it = int (*)(const s_mis* id, const char16_t* text);              // xivst1
using tsr_h_ib = int (*)(const s_mis* id, int b);                             // xivub1, xidub1
using tsr_h_ibv = int (*)(const s_mis* id, int b, int value);                 // xivubi
using tsr_h_ivv = int (*)(const s_mis* id, int v1, int v2);                   // xivin2
using tsr_h_ittt = int (*)(const s_mis* id, const char16_t* t1, const char16_t* t2,
                           const char16_t* t3);                               // xivst3
using tsr_h_ict = int (*)(const s_mis* id, int c, const char16_t* text);      // xivsct
using tsr_h_ibtvtv = int (*)(const s_mis* id, int b, const char16_t* t1, int v1,
                             const char16_t* t2, int v2);                     // xivbis2i
using tsr_h_ik = int (*)(const s_mis* id, const unsigned char* bytes, int n);  // xivkey
using tsr_h_ibk = int (*)(const s_mis* id, int b, const unsigned char* bytes, int n);  // xivuky
using tsr_h_ivvk = int (*)(const s_mis* id, int v1, int v2, const unsigned char* bytes,
                           int n);                                            // xivi2b
using tsr_h_iv = int (*)(const s_mis* id, res_u* value);                      // xivrs1
using tsr_h_fld = int (*)(const s_mis* id, const char16_t* t1, const char16_t* t2,
                          const char16_t* t3, int value, const char16_t* t4,
                          const char16_t* t5);                                // tsrfld
// List line: block 2, block 3, a, b, the text, the two codes, block 1.
using tsr_h_ola = int (*)(const s_mis* id, const unsigned char* block2, int n2,
                          const unsigned char* block3, int n3, int a, int b,
                          const char16_t* text, int code1, int code2,
                          const unsigned char* block1, int n1);               // tsrola
using tsr_h_pgm = int (*)(int a, const char16_t* t1, int b, const char16_t* t2);  // spgmresult
using tsr_h_ul4 = int (*)(int32_t v1, int32_t v2, int v3, int v4);            // xndul4
// Printer requests: w, three texts (none for 18, 5: 0), a, b, the answering channel.
using tsr_h_oi = int (*)(int w, const char16_t* t1, const char16_t* t2, const char16_t* t3,
                         int a, int b, int cid);                              // tsr_oi
using tsr_h_nmr = int (*)(int w, int z1, int z2, int z3, int a, int b, int cid);  // ndomsg_read
using tsr_h_cd = int (*)(int w, int* out1, int* out2);                        // tsr_cd
// Value blocks: the block count and the values (4 per block), changed in place; the count of
// blocks to send back.
using tsr_h_eb = int (*)(int blocks, int16_t* values);                        // tsr_eb

// Decoders (object number = window, event, handler), each on the cursor of the automaton.
int xnvatm(int w, int e, afd_fn h);
int xtvst1(int w, int e, afd_fn h);
int xnvsu1(int w, int e, afd_fn h);
int xtvst2(int w, int e, afd_fn h);
int xtvust(int w, int e, afd_fn h);
int xtvus2(int w, int e, afd_fn h);
int xtvulb(int w, int e, afd_fn h);
int xtvlbs(int w, int e, afd_fn h);
int xtvul1(int w, int e, afd_fn h);
int xtvu7s(int w, int e, afd_fn h);
int xnvls2(int w, int e, afd_fn h);
int xtvtub(int w, int e, afd_fn h);
int xtvs1r(int w, int e, afd_fn h);
int tsrreb(int w, int e, afd_fn h);
int tsr_ac(int w, int e, afd_fn h);
int tsroos(int w, int e, afd_fn h);
int tsrmsg(int w, int e, afd_fn h);
int tsr_of(int w, int e, afd_fn h);
int tsr_ob(int w, int e, afd_fn h);
int tsrotb(int w, int e, afd_fn h);
int tsroct(int w, int e, afd_fn h);
int tsr_od(int w, int e, afd_fn h);
int tsr_oc(int w, int e, afd_fn h);
int tsroom(int w, int e, afd_fn h);
int tsr_ol(int w, int e, afd_fn h);
int xivatm(int w, int e, afd_fn h);
int xivst1(int w, int e, afd_fn h);
int xivub1(int w, int e, afd_fn h);
int xivubi(int w, int e, afd_fn h);
int xivin2(int w, int e, afd_fn h);
int xivst3(int w, int e, afd_fn h);
int xivsct(int w, int e, afd_fn h);
int xivbis2i(int w, int e, afd_fn h);
int xivkey(int w, int e, afd_fn h);
int xivuky(int w, int e, afd_fn h);
int xivi2b(int w, int e, afd_fn h);
int xivrs1(int w, int e, afd_fn h);
int tsrfld(int w, int e, afd_fn h);
int tsrola(int w, int e, afd_fn h);
int spgmresult(int w, int e, afd_fn h);
int xidatm(int w, int e, afd_fn h);
int xidub1(int w, int e, afd_fn h);
int xndul4(int w, int e, afd_fn h);
int ndomsg_read(int w, int e, afd_fn h);
int tsr_oi(int w, int e, afd_fn h);
int tsr_cd(int w, int e, afd_fn h);
int tsr_eb(int w, int e, afd_fn h);
// Request 17, 10: starts the listener for one client connection (tvllisten -o "r:w", found
// through PATH) and answers its port notice (u8 n, n bytes) once; the handler is not called.
int tsrsrv(int w, int e, afd_fn h);
