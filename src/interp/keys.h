// Function-key actions and event handlers: the action tables (global, current per call level,
// and the local one the UI dialogue activates), the Onkey and Onevent statements, and the
// look-ups and runs the UI dialogue asks for.
#pragma once

#include <cstdint>

#include "store/grctx.h"
#include "values/result.h"

struct s_act_key {
    uint32_t group;       // group of the bound program, 0 when empty
    grctx* program;
    uint32_t node;        // where the action starts
    char16_t label[59];   // the key's label, zero-terminated
};

struct s_act_event {
    uint32_t node;        // the handler's node
    uint32_t group;       // group of the program, 0 when empty
    grctx* program;
};

inline constexpr int ACT_KEYS = 58;
inline constexpr int ACT_EVENTS = 9;

struct s_act {
    s_act_key keys[ACT_KEYS];        // entry 1 key 2, entries 2 to 57 keys 129 to 184
    s_act_event events[ACT_EVENTS];  // events 1 to 9
};
static_assert(sizeof(s_act_key) == 144 && sizeof(s_act_event) == 16 && sizeof(s_act) == 8496);

extern s_act Tabact;   // current table of the running call level; bound through this file
extern s_act Glbact;   // global table
extern s_act* Pact;    // local table, null when none
extern uint32_t Grpact;  // group of the extra tables ("Event", made by ini_trt)

// The event names, in event-number order (1 to 9).
extern const char* const Idevt[ACT_EVENTS];

// Onkey (101) and Onevent (150).
int onkey_i(res_u* result, grctx* program, int node);
int onevent_i(res_u* result, grctx* program, int node);
// 1 when the key is bound (its label into label, 118 units, when bound in the local or current
// table; empty when bound only globally), else 0.
int is_hky(int key, s_act* local, char16_t* label);
// The handler node of the event, 0 when none or the number is out of range.
int is_evt(s_act* local, int event);
// Runs the key's action: 0 when done or unbound; -2 after a failure, shown and cleared.
int tchact(s_act* local, int key);
// Runs program from node with table as the local one; the run's status.
int ex_act(grctx* program, int node, s_act* table);
// A new, empty table in Grpact; null (error recorded) when memory runs out.
s_act* get_mact();
// Releases the uses a table holds (the current one when null) and clears it.
void raz_mact(s_act* table);
// Makes table the local one; the previous one.
s_act* set_pact(s_act* table);
// Releases the uses of a table made by get_mact and frees it.
void lb_mact(s_act* table);
// Releases the use of every bound program of the table.
void pruact(s_act* table);
// True when a key or an event of the table is bound (an entry of group 0 is unbound).
bool act_bound(const s_act& table);
// Set when a key or an event may be bound in Tabact; clear when it was last found empty.
extern bool Tabact_touched;
// act_bound of Tabact, scanning it only when something was bound in it (Onkey, Onevent or
// set_tabact) since it was last found empty. Inline: every Call asks twice.
inline bool tabact_bound() {
    if (Tabact_touched) Tabact_touched = act_bound(Tabact);
    return Tabact_touched;
}
// Makes table the current one (Tabact), as a Call gives its caller's back.
void set_tabact(const s_act& table);
