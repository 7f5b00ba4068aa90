/*
 * Binds program nodes to keys and events in action tables, and finds and runs them on request.
 * onkey_i and onevent_i pick a table through statement_table and store the program, its group and
 * the node there, taking a use with prusse that release_key or release_event gives back. Look-ups
 * go through in_order, where the first table holding a binding wins. A run goes through ex_act,
 * which makes the given table the local one meanwhile, so that statements run by the action bind
 * there. Group 0 marks an entry as unbound throughout.
 */
#include "interp/keys.h"

#include <cstring>
#include <string>

#include "eval/calc.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "interp/cells.h"
#include "interp/execute.h"
#include "interp/progerr.h"
#include "interp/treatment.h"
#include "interp/uiservices.h"
#include "interp/value.h"
#include "store/toktab.h"
#include "values/convert.h"

s_act Tabact{};
s_act Glbact{};
s_act* Pact = nullptr;

// onevent_i takes the event number from the position of the name here, so reordering the names
// would attach handlers to other events.
const char* const Idevt[ACT_EVENTS] = {"BEFORE_AREA",  "INIT_AREA",   "BEFORE_INPUT",
                                       "CONTROL",      "AFTER_AREA",  "AFTER_CHANGE",
                                       "BEFORE_LINE",  "AFTER_LINE",  "ITM_MENU"};

namespace {

constexpr int CODE_ONKEY = 101;
constexpr int RANGE_GLOBAL = 75;

// The entry of a key code: 1 for key 2, code - 127 for 129 to 184, -1 otherwise.
int key_entry(int key) {
    if (key == 2) return 1;
    // Key 129 gives entry 2 and key 184 gives 57, the last of the 58 entries. No key gives entry
    // 0.
    if (key >= 129 && key <= 184) return key - 127;
    return -1;
}

bool key_bound(const s_act_key& k) { return k.group != 0; }
bool event_bound(const s_act_event& e) {
    // An event whose program group no longer exists counts as unbound, so the look-up goes on to
    // the next table.
    return e.group != 0 && e.program != nullptr && tvg_if(e.group) != 0;
}

void release_key(s_act_key& k) {
    // The group is tested first because the program lives in it: once the group is gone, the
    // pointer must not be followed.
    if (k.program != nullptr && k.group != 0 && tvg_if(k.group) != 0) prunus(k.program);
}
void release_event(s_act_event& e) {
    if (e.program != nullptr && e.group != 0 && tvg_if(e.group) != 0) prunus(e.program);
}

s_act* statement_table(const s_ins* cell) {
    if (cell->flag == RANGE_GLOBAL) return &Glbact;
    s_act* table = Pact != nullptr ? Pact : &Tabact;
    // Set before the caller knows whether it binds or unbinds. That is enough, as tabact_bound
    // scans the table again and clears the flag when nothing is bound.
    if (table == &Tabact) Tabact_touched = true;
    return table;
}

// The tables in look-up order: the local one given, the current, the global.
template <class Found>
bool in_order(s_act* local, Found found) {
    // The local table is the one passed in, not Pact, and may be null. The callback is also told
    // whether it is looking at the global table.
    s_act* tables[3] = {local, &Tabact, &Glbact};
    for (s_act* table : tables)
        if (table != nullptr && found(*table, table == &Glbact)) return true;
    return false;
}

}  // namespace

int onkey_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "onkey_i");
    if (cell == nullptr) return recorded();
    const char* keyword = recup_tok(3, CODE_ONKEY);
    int key = 0;
    owned_value code;
    // Key and label are both evaluated and checked before the table is touched, so a statement
    // that fails leaves the former binding in place.
    int rc = evalue(code.get(), program, cell->elt1);
    if (rc >= 0) rc = exintg(code.get(), &key);
    if (rc < 0) return rc;
    const int entry = key_entry(key);
    if (entry < 0) return err_tvl(50, "%s", keyword);
    std::u16string label;
    if (cell->elt3 != 0) {
        owned_value text;
        rc = evalue(text.get(), program, cell->elt3);
        if (rc < 0) return rc;
        if (text.v.type != TYP_CLBFILE) return err_tvl(10, "%s", keyword);
        label = text.v.toU16string();
        // Leaves the last of the 59 units for the terminating zero, which the memset below
        // supplies.
        if (label.size() > 58) label.resize(58);
    }
    s_act_key& k = statement_table(cell)->keys[entry];
    // Binding takes both an action node and a non-empty label; if either is missing, the statement
    // unbinds the key instead.
    if (cell->elt2 != 0 && !label.empty()) {
        release_key(k);
        k.group = program->gr_group;
        k.program = program;
        k.node = static_cast<uint32_t>(cell->elt2);
        std::memset(k.label, 0, sizeof k.label);
        std::memcpy(k.label, label.data(), label.size() * sizeof(char16_t));
        prusse(program);
    } else {
        if (k.group != 0) release_key(k);
        std::memset(&k, 0, sizeof k);
    }
    return cell->next;
}

int onevent_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "onevent_i");
    if (cell == nullptr) return recorded();
    // Without an event name the statement detaches the local table, so later Onkey and Onevent
    // statements that are not global bind in Tabact.
    if (cell->elt1 == 0) {
        Pact = nullptr;
        return cell->next;
    }
    if (cell->elt1 < 0 || cell->elt1 >= static_cast<int>(program->gr_ide.gc_cmx))
        return err_tvl(26, "onevent_i");
    const char* name = gt_cide(program, cell->elt1);
    int event = 0;
    // Event numbers start at 1 so that 0 can mean not found: "CONTROL", at index 3, is event 4 and
    // uses events[3].
    for (int i = 0; i < ACT_EVENTS && event == 0; ++i)
        if (std::strcmp(name, Idevt[i]) == 0) event = i + 1;
    if (event == 0) return err_tvl(50, "%.64s", name);
    s_act_event& e = statement_table(cell)->events[event - 1];
    // The node is checked against the program's instruction count before it is read. A node out of
    // range, or an instruction of code 0, counts as no handler and unbinds the event.
    const s_ins* handler =
        cell->elt2 > 0 && cell->elt2 <= static_cast<int>(program->gr_ins.gc_cmx)
            ? gt_ins(program, cell->elt2)
            : nullptr;
    release_event(e);
    if (handler != nullptr && handler->code != 0) {
        e.node = static_cast<uint32_t>(cell->elt2);
        e.group = program->gr_group;
        e.program = program;
        prusse(program);
    } else {
        // Clearing the group is enough to unbind: the node and program left behind are ignored by
        // event_bound and release_event.
        e.group = 0;
    }
    return cell->next;
}

int is_hky(int key, s_act* local, char16_t* label) {
    if (label != nullptr) label[0] = 0;
    const int entry = key_entry(key);
    if (entry < 0) return 0;
    return in_order(local, [&](s_act& table, bool global) {
               const s_act_key& k = table.keys[entry];
               if (!key_bound(k)) return false;
               // Copies the whole field of 118 bytes, so label needs room for 59 units. A global
               // binding leaves it empty, as set at the start.
               if (label != nullptr && !global) std::memcpy(label, k.label, sizeof k.label);
               return true;
           })
               ? 1
               : 0;
}

int is_evt(s_act* local, int event) {
    if (event < 1 || event > ACT_EVENTS) return 0;
    int node = 0;
    in_order(local, [&](s_act& table, bool) {
        const s_act_event& e = table.events[event - 1];
        if (!event_bound(e)) return false;
        node = static_cast<int>(e.node);
        return true;
    });
    return node;
}

int ex_act(grctx* program, int node, s_act* table) {
    s_act* former = set_pact(table);
    tvl::result result{};
    const int rc = execute(reinterpret_cast<res_u*>(&result), program, node, 0);
    result.releaseGroup();
    // The former local table comes back even when the run failed, so nested runs each return to
    // the table of their caller.
    set_pact(former);
    return rc;
}

int ex_evt(s_act* local, int event) {
    if (event < 1 || event > ACT_EVENTS) return 0;
    s_act_event found{};
    if (!in_order(local, [&](s_act& table, bool) {
            if (!event_bound(table.events[event - 1])) return false;
            // The entry is copied, so a handler that rebinds its own event does not alter what is
            // being started.
            found = table.events[event - 1];
            return true;
        }))
        return 0;
    return ex_act(found.program, static_cast<int>(found.node), local);
}

int tchact(s_act* local, int key) {
    const int entry = key_entry(key);
    if (entry < 0) {
        err_tvl(50, "tchact");
        ui_ops::imp_err(50);
        raz_err();
        return -2;
    }
    s_act_key found{};
    if (!in_order(local, [&](s_act& table, bool) {
            if (!key_bound(table.keys[entry])) return false;
            found = table.keys[entry];
            return true;
        }))
        return 0;
    const int rc = ex_act(found.program, static_cast<int>(found.node), local);
    // Positive run statuses are folded into 0. A failure is shown and cleared here, so the caller
    // gets -2 with no error left pending.
    if (rc >= 0) return 0;
    imp_erpr(-rc, nullptr, 0);
    raz_err();
    return -2;
}

s_act* get_mact() {
    if (Grpact == 0 || tvg_if(Grpact) == 0) {
        err_tvl(26, "get_mact");
        return nullptr;
    }
    auto* table = static_cast<s_act*>(tvg_malloc(Grpact, sizeof(s_act)));
    if (table != nullptr) std::memset(table, 0, sizeof *table);
    return table;
}

void pruact(s_act* table) {
    // Entries keep their contents, so the table must be cleared or freed afterwards; a second call
    // would release the same uses twice.
    for (s_act_event& e : table->events) release_event(e);
    for (s_act_key& k : table->keys) release_key(k);
}

bool act_bound(const s_act& table) {
    for (const s_act_event& e : table.events)
        if (e.group != 0) return true;
    for (const s_act_key& k : table.keys)
        if (k.group != 0) return true;
    return false;
}

bool Tabact_touched = false;

void set_tabact(const s_act& table) {
    // A plain copy that takes and releases no uses: those held by table pass to Tabact, and those
    // of the overwritten content must already be dealt with.
    Tabact = table;
    Tabact_touched = true;
}

void raz_mact(s_act* table) {
    if (table == nullptr) table = &Tabact;
    pruact(table);
    std::memset(table, 0, sizeof *table);
}

s_act* set_pact(s_act* table) {
    s_act* former = Pact;
    Pact = table;
    return former;
}

void lb_mact(s_act* table) {
    if (table == nullptr) return;
    pruact(table);
    // Otherwise the next Onkey or Onevent would write through Pact into freed memory.
    if (Pact == table) Pact = nullptr;
    tvg_memfree(Grpact, table);
}
