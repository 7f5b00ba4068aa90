// The file server's request table: the node, transition and handler tables that the request
// automaton (comm/automaton.h) runs every request body through, and the dispatcher fsq_an that the
// server skeleton calls for each request frame.
//
// Header code 0 starts a body in state 0 (general operations), any other header code in state 48
// (operations on the open file of that number). An event e in a state with transition base b
// takes transition entry b + e when that entry belongs to the state; anything else, entries past
// the table included, is an unknown event (error 26, status byte E6, rest of the body dropped).
#pragma once

#include "comm/automaton.h"

inline constexpr int FSQ_NODES = 49;        // nodes 0 to 48
inline constexpr int FSQ_HANDLERS = 48;     // a transition to node 48 or above is unknown
inline constexpr int FSQ_TRANSITIONS = 51;  // entries 0 to 50
inline constexpr int FSQ_STATE_GENERAL = 0;
inline constexpr int FSQ_STATE_FILE = 48;

extern const s_etn Tabnoeud_tvlfilesrv[FSQ_NODES];
extern const s_trs Trans_nd_tvlfilesrv[FSQ_TRANSITIONS];
extern const afd_fn Trans_fn_tvlfilesrv[FSQ_HANDLERS];

// Channel the file server answers on; the skeleton sets it to 1 once the channel is ready.
extern int Icmfsq;

// Runs one request body: header code 0 for general operations, else the open file's number.
// Returns the automaton's result when negative (-1 after the "end" operation), else 0.
int fsq_an(int code, const unsigned char* body, int length);

// The result a handler's reply carries. A status byte holds an error code only up to 127: a
// larger code would read as a success byte, so it is sent as `refusal` (27 for the command
// checks, 26 otherwise). The recorded error text stays the real one.
int fsq_reply_status(int result, int refusal);

// Wraps a handler so that its result goes through fsq_reply_status.
template <auto F, int Refusal = 26>
struct fsq_reply;
template <typename... A, int (*F)(A...), int Refusal>
struct fsq_reply<F, Refusal> {
    static int call(A... a) { return fsq_reply_status(F(a...), Refusal); }
};
