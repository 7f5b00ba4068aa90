// Handlers that answer the UI requests of a program when no user is there: the table for a
// program without UI client (Dumtfn: requests consumed, neutral answers) and the table for the
// dialogue with another engine server (Optvllistentfn: message boxes answered from a fixed table,
// input requests with 0, data blocks swallowed, remote errors collected).
#pragma once

#include <array>
#include <cstdint>

#include "comm/automaton.h"
#include "interp/errbuiltins.h"  // Verrnremote, the code of the last remote error received
#include "interp/optvllisten.h"
#include "store/grctx.h"
#include "ui/uiclient.h"

extern const std::array<afd_fn, UI_HANDLER_SLOTS> Dumtfn;
extern std::array<afd_fn, UI_HANDLER_SLOTS> Optvllistentfn;


// Largest total of the blocks optvllistenslf2 keeps.
inline constexpr int SLF2_KEEP_MAX = 1500;

int dumist();
int init_optvllistentfn();

// Handlers of nodes without decoder: (object number, event) of the automaton.
int dumfnc(int nob, int event);
int dumack(int nob, int event);
int duminp(int nob, int event);
int dumslf(int nob, int event);
int optvllistenfnc(int nob, int event);
int optvllistenack(int nob, int event);
int optvllistenslf(int nob, int event);
int optvllistenslf2(int nob, int event);
int optvllisteninp(int nob, int event);
int optvllistenndpkar(int nob, int event);
int send_ack_fin(int nob, int event);
int swallow_extend(int nob, int event);

// Message box: (first text, second text, -, box kind, box variant, -, -, channel id).
int optvllistenobox(const char16_t* first, const char16_t* second, int unused3, int kind,
                    int variant, int unused6, int unused7, int cid);
int optvllisten_trap_errors(const char16_t* first, const char16_t* second, int unused3, int kind,
                            int variant, int unused6, int unused7, int cid);
// Property segments read from channel `cid` (the seventh argument).
int swallow_prop2(int unused1, int unused2, int unused3, int unused4, int unused5, int unused6,
                  int cid);
// (code, first text, -, second text).
int ndresult_process_data(int code, const char16_t* first, int unused, const char16_t* second);
int register_error(int code, const char16_t* first, const char16_t* second);

// The answer of a message box of the kind and variant.
int obox_answer(int kind, int variant);
