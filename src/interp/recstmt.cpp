#include "interp/recstmt.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "comm/classes.h"
#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "eval/evalexpr.h"
#include "eval/evalvar.h"
#include "foundation/dirwalk.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "interp/cells.h"
#include "interp/gosub.h"
#include "interp/treatment.h"
#include "interp/value.h"
#include "store/build.h"
#include "values/layout.h"
#include "tables/dclkey.h"
#include "tables/fildesc.h"
#include "tables/keydef.h"
#include "tables/filsel.h"
#include "tables/keyctx.h"
#include "tables/readmode.h"
#include "tables/tabtypes.h"
#include "tables/tblcli.h"

namespace {

constexpr int TABLE_KIND = 6;
constexpr int FLAG_CLASS = 322;
constexpr int FLAG_IDENT = 311;
constexpr int FLAG_HINT = 179;
constexpr int FLAG_NOHINT = 176;
constexpr int FLAG_LOCKWAIT = 255;
constexpr int CODE_VARIABLE = 309;
constexpr int CODE_COMPUTED = 312;
constexpr int CODE_MEMBER_CHAIN = 329;
constexpr int CODE_READLOCK = 43;
constexpr int CODE_WRITEB = 236;
constexpr int MAX_LEVEL = 16;

// Trigger state: set while the trigger subroutine of a statement runs, with the depth of the
// gosub stack below the subroutine's frame. A table statement met deeper than that runs inside
// the trigger: it neither starts the trigger again nor ends the outer statement's run.
bool Trigger_running = false;
int Trigger_depth = 0;
uint16_t Saved_default = 0;

// What an update trigger wrote: (variable, element index) pairs, at most the record class's
// variable count and never more than 255; the record class and the accessors io_trig replaced.
constexpr size_t WRITTEN_MAX = 255;
struct written {
    varan* var;
    int16_t index;
};
std::vector<written> Trigger_written;
size_t Trigger_capacity = 0;
int Trigger_class = 0;
std::vector<var_accessor> Trigger_saved;

// The slot of the table whose abbreviation is the class part of a class-identifier cell; *name
// the identifier.
int reference_slot(grctx* program, int identifier, const char** name) {
    int kind = 0;
    const char* abbreviation = nullptr;
    const int rc = var_id(program, 0, identifier, &kind, &abbreviation, name, nullptr);
    if (rc < 0) return rc;
    const int slot = give_rnum(kind, abbreviation, TABLE_KIND);
    if (slot != 0) return slot;
    char text[260];
    clanid(kind, abbreviation, text);
    return err_tvl(7, "%s", text);
}

// The key level of a key reference's index list: none gives 0; more than one index is error 55,
// a level outside 0 to 16 error 8.
int key_level(grctx* program, const s_exp* reference, const char* name, int* level) {
    *level = 0;
    if (reference->header == 0) return 0;
    const s_exp* index = exp_at(program, reference->header, "key_info");
    if (index == nullptr) return recorded();
    if (index->next != 0) return err_tvl(55, "%.64s", name);
    const int rc = evaint(program, reference->header, level);
    if (rc < 0) return rc;
    if (*level < 0 || *level > MAX_LEVEL) return err_tvl(8, "%.64s", name);
    return 0;
}

// A hint or lock-wait form: the read's operands are those of the inner instruction.
bool wraps(const s_ins* cell) {
    return cell->flag == FLAG_HINT || cell->flag == FLAG_NOHINT || cell->flag == FLAG_LOCKWAIT;
}

// The instruction whose operands describe the read.
const s_ins* read_operands(grctx* program, int node, const char* function) {
    const s_ins* cell = ins_at(program, node, function);
    if (cell == nullptr) return nullptr;
    return wraps(cell) ? ins_at(program, cell->elt1, function) : cell;
}

int store_status(int st) {
    if (st < 0) return st;
    Vfstat = static_cast<uint8_t>(st);
    return 0;
}

// The table of Write, Writeb and Flush: a class cell, or the default table.
int write_slot(grctx* program, const s_ins* cell, const char* function) {
    if (cell->elt1 == 0) return find_dfnum(TABLE_KIND);
    if (cell->flag != FLAG_CLASS) return err_tvl(26, "%s pcid->ci_iden:%i", function, cell->elt1);
    return class_slot(program, cell->elt1);
}

// Reads with the request's operands, retrying a locked record `waits` times one second apart (a
// negative count for as long as it stays locked). The read status.
int read_retrying(grctx* program, int node, const rd_stru& r, int hint_slot, int hint, int waits) {
    const int32_t tick = get_tick();
    int st = 0;
    for (;;) {
        st = rd_enr(r.slot, r.key, hint_slot, hint, r.level, r.mode, r.key_value, r.flags, 1, 0);
        if (st != 1 || waits == 0) break;
        if (waits > 0) --waits;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (st >= 0 && tvl::log::enabled(tvl::log::SQL))
        log_write_sql(program, node, r.slot, 0, tick, get_tick());
    return st;
}

// The table's hint by its type: ORA passes a hint of 0 or more and turns a negative one into
// the no-hint flag; OSS turns only Nohint into the flag; other types pass none.
void hint_by_type(int slot, int* hint, int* flags) {
    s_cdf* d = nullptr;
    const int type = get_cdf(slot, &d) >= 0 ? d->table_type : -1;
    if (type == TABLE_ORA) {
        if (*hint < 0) {
            *flags |= RD_NOHINT;
            *hint = 0;
        }
        return;
    }
    if (type == TABLE_OSS && *hint == HINT_NOHINT) *flags |= RD_NOHINT;
    *hint = 0;
}

// Read and Look: the request, the hint and the lock wait of the statement.
int read_like(grctx* program, int node, bool look) {
    const s_ins* cell = ins_at(program, node, look ? "look_i" : "read_i");
    if (cell == nullptr) return recorded();
    rd_stru r{};
    int st = ana_rd(program, node, &r);
    if (st < 0) return st;
    int waits = 0;
    int hint_slot = 0, hint = 0;
    const bool inner = wraps(cell);
    const s_ins* operands = inner ? gt_ins(program, cell->elt1) : cell;
    if (cell->flag == FLAG_LOCKWAIT) {
        r.flags |= RD_LOCK;
        if ((st = evaint(program, cell->elt2, &waits)) < 0) return st;
    } else {
        if (operands->code == CODE_READLOCK) {
            r.flags |= RD_LOCK;
            waits = Vlockwait;
        }
        if (cell->flag == FLAG_HINT) {
            if (evahnt(r.slot, program, cell->elt2, &hint_slot, &hint) < 0) {
                raz_err();
                hint_slot = hint = 0;
            }
        } else if (cell->flag == FLAG_NOHINT) {
            hint = HINT_NOHINT;
        }
        if (inner) hint_by_type(r.slot, &hint, &r.flags);
    }
    if (hint == 0) hint_slot = 0;
    if (r.mode < 0) r.mode = 4;
    if (look) {
        st = lo_enr(r.slot, r.key, hint_slot, hint, r.level, r.mode, r.key_value, r.flags, 1);
    } else {
        st = read_retrying(program, node, r, hint_slot, hint, waits);
    }
    if ((st = store_status(st)) < 0) return st;
    return cell->next;
}

// Reads the record by key again without lock after a ticked change was refused: fstat 6 when it
// is found (the buffer then holds the stored values), 7 when not.
int read_again(const rd_stru& r) {
    const int st = rd_enr(r.slot, r.key, 0, 0, r.level, r.mode, r.key_value, r.flags & ~RD_LOCK, 1, 0);
    if (st < 0) return st;
    return store_status(st <= 2 ? 6 : 7);
}

// The server selection of a where clause for the statement (0: no clause, or one always true).
int where_selection(s_cdf* descriptor, grctx* program, int where) {
    if (where == 0) return 0;
    const s_exp* cell = exp_at(program, where, "where");
    if (cell == nullptr) return recorded();
    return cell->code == 0 ? 0 : ana_sel(descriptor, program, where);
}

bool ticked(int slot) {
    s_cdf* d = nullptr;
    return get_cdf(slot, &d) >= 0 && d->has_updtick != 0;
}

// The request of Rewritebykey and Deletebykey: the statement's, with the lock flag.
int keyed_request(grctx* program, int node, rd_stru* r) {
    const int st = ana_rd(program, node, r);
    r->flags |= RD_LOCK;
    return st;
}

// Whether the table has an update tick, and the record's tick when it has (0 otherwise).
int record_tick(int slot, bool* tick, int32_t* value) {
    *tick = ticked(slot);
    *value = 0;
    return *tick ? get_updtick(slot, value) : 0;
}

}  // namespace

int key_info(grctx* program, int node, int* slot, int* key, int* level) {
    const s_ins* cell = read_operands(program, node, "key_info");
    if (cell == nullptr) return recorded();
    *key = 0;
    *level = 0;
    if (cell->elt1 == 0) {
        if (*slot == 0) *slot = find_dfnum(TABLE_KIND);
        return *slot < 0 ? *slot : 0;
    }
    if (cell->flag == FLAG_CLASS || cell->flag == FLAG_IDENT) {
        if (cell->flag == FLAG_CLASS) {
            *slot = class_slot(program, cell->elt1);
        } else {
            const char* name = nullptr;
            *slot = reference_slot(program, cell->elt1, &name);
        }
        if (*slot < 0) return *slot;
        s_cdf* d = nullptr;
        if (const int rc = get_cdf(*slot, &d); rc < 0) return rc;
        *key = d->current_key;
        *level = d->current_length;
        return 0;
    }
    const s_exp* reference = exp_at(program, cell->elt1, "key_info");
    if (reference == nullptr) return recorded();
    if (reference->code == CODE_MEMBER_CHAIN) return err_tvl(111, "key_info");
    if (reference->code != CODE_VARIABLE) return err_tvl(26, "key_info");
    const char* name = nullptr;
    *slot = reference_slot(program, reference->objectId, &name);
    if (*slot < 0) return *slot;
    if (const int rc = key_level(program, reference, name, level); rc < 0) return rc;
    *key = numk(*slot, name);
    return *key < 0 ? *key : 0;
}

int ana_rd(grctx* program, int node, rd_stru* request) {
    const s_ins* cell = read_operands(program, node, "ana_rd");
    if (cell == nullptr) return recorded();
    *request = rd_stru{};
    request->mode = static_cast<int16_t>(read_mode_of(cell->elt2 & 0xFF));
    int slot = 0, key = 0, level = 0;
    if (const int rc = key_info(program, node, &slot, &key, &level); rc < 0) return rc;
    request->slot = static_cast<uint16_t>(slot);
    request->key = static_cast<int16_t>(key);
    request->level = static_cast<int16_t>(level);
    const int rc = cell->elt3 != 0 ? pefif(slot, key, level, request->key_value, program, cell->elt3)
                                   : pec(slot, key, level, request->key_value);
    return rc < 0 ? rc : 0;
}

int evakhnt(grctx* program, int node, int* slot, int* key) {
    const s_exp* reference = exp_at(program, node, "evakhnt");
    if (reference == nullptr) return recorded();
    int kind = 0;
    const char* abbreviation = nullptr;
    const char* name = nullptr;
    int rc = var_id(program, 0, reference->objectId, &kind, &abbreviation, &name, nullptr);
    if (rc < 0) return rc;
    const int loop_slot = *slot;
    if (abbreviation != nullptr && abbreviation[0] != 0) {
        rc = give_rnum(kind, abbreviation, TABLE_KIND);
        if (rc <= 0) return rc < 0 ? rc : err_tvl(21, "%.64s", name);
        *slot = rc;
    } else if (*slot == 0) {
        *slot = find_dfnum(TABLE_KIND);
        if (*slot < 0) return *slot;
    }
    bool allowed = loop_slot == 0 || *slot == loop_slot;
    s_cdf* d = nullptr;
    if (!allowed && get_cdf(loop_slot, &d) >= 0)
        for (int i = 0; i < d->link_count && i < CDF_LINKED; ++i)
            allowed = allowed || d->linked_slots[i] == *slot;
    if (!allowed) return err_tvl(21, "%.64s", name);
    *key = knbase(*slot, name);
    return *key < 0 ? *key : 0;
}

int evahnt(int slot, grctx* program, int node, int* hint_slot, int* hint) {
    *hint_slot = 0;
    *hint = 0;
    if (node == 0) return 0;
    const s_exp* cell = exp_at(program, node, "evahnt");
    if (cell == nullptr) return recorded();
    if (cell->code == FLAG_NOHINT) {
        *hint = HINT_NOHINT;
        return 0;
    }
    if (cell->code == CODE_VARIABLE) {
        int table = slot;
        const int rc = evakhnt(program, node, &table, hint);
        if (rc < 0) return rc;
        *hint_slot = table;
        return 0;
    }
    // A computed key reference: its text compiled, then resolved as a written one; a text that
    // does not compile is an empty hint.
    if (cell->code == CODE_COMPUTED) {
        grctx compiled{};
        const int root = prep_eval(program, node, '*', &compiled);
        int rc = root;
        if (root == -5) {
            raz_err();
            *hint = -1;
            rc = 0;
        } else if (root > 0) {
            const s_exp* top = exp_at(&compiled, root, "evahnt");
            int table = slot;
            rc = top == nullptr          ? recorded()
                 : top->code != CODE_VARIABLE ? err_tvl(21, "evahnt")
                                              : evakhnt(&compiled, root, &table, hint);
            if (rc >= 0) *hint_slot = table;
        }
        if (compiled.gr_group != 0) tvg_free(compiled.gr_group);
        return rc < 0 ? rc : 0;
    }
    std::string text;
    int rc = text_of(program, node, "Hint", &text);
    if (rc < 0) return rc;
    if (text.empty()) {
        *hint = -1;
        return 0;
    }
    rc = knbase(slot, text.c_str());
    if (rc < 0) return rc;
    *hint_slot = slot;
    *hint = rc;
    return 0;
}

namespace {

// The accessor of a record variable while an update trigger runs: reads and resets go to the
// record buffer as usual; a write is stored there and remembered for the update.
int io_trig(varan* v, int16_t* indexes, int n, res_u* value, res_u* mode) {
    const char m = value != nullptr && mode != nullptr ? 'w' : value != nullptr ? 'r' : 'z';
    unsigned char* at = recup_var(v, indexes, n, m);
    if (at == nullptr) return Errtvl != 0 ? -Errtvl : err_tvl(8, "%.64s", v->name);
    if (m == 'r') return vad2rs(value, at, 0, v->type, v->length, 0);
    if (m == 'z') {
        const int bytes = n > 0 ? nboct(v->type, v->length, nullptr, 0) : sizofvar(v);
        std::memset(at, 0, static_cast<size_t>(std::max(bytes, 0)));
        return 0;
    }
    const int st = rs2vad(at, 0, v->type, v->length, value, 0);
    if (st < 0) return st;
    const int16_t index = n > 0 ? indexes[0] : 0;
    const bool listed = std::any_of(Trigger_written.begin(), Trigger_written.end(),
                                    [&](const written& w) { return w.var == v && w.index == index; });
    if (!listed && Trigger_written.size() < Trigger_capacity) Trigger_written.push_back({v, index});
    return 0;
}

// Puts io_trig on every variable of the record class, keeping the accessors it replaces.
int install_io_trig(int slot) {
    const int cls = tb_rcl(slot);
    const s_cls* c = cls > 0 ? Class[cls] : nullptr;
    if (c == nullptr || c->vars == nullptr) return err_tvl(26, "io_trig");
    const int count = std::max(cl_inf(cls, 1), 0);
    Trigger_class = cls;
    Trigger_saved.assign(static_cast<size_t>(count), nullptr);
    for (int i = 0; i < count; ++i) {
        Trigger_saved[static_cast<size_t>(i)] = c->vars[i].accessor;
        c->vars[i].accessor = io_trig;
    }
    Trigger_written.clear();
    Trigger_capacity = std::min(WRITTEN_MAX, static_cast<size_t>(count));
    return 0;
}

// Gives the record class's variables their own accessors back.
void remove_io_trig() {
    const s_cls* c = Trigger_class > 0 ? Class[Trigger_class] : nullptr;
    if (c != nullptr && c->vars != nullptr)
        for (size_t i = 0; i < Trigger_saved.size(); ++i) c->vars[i].accessor = Trigger_saved[i];
    Trigger_saved.clear();
    Trigger_class = 0;
}

// Whether the assignment chain of the update already assigns the field at this offset.
bool assigns(grctx* work, int chain, int table, int offset) {
    for (int at = chain, guard = 0; at > 0 && guard <= static_cast<int>(work->gr_exp.gc_cmx);
         ++guard) {
        const s_exp* assignment = gt_exp(work, at);
        const s_exp* field =
            assignment->objectId > 0 && assignment->objectId <= static_cast<int>(work->gr_exp.gc_cmx)
                ? gt_exp(work, assignment->objectId)
                : nullptr;
        if (field != nullptr && field->objectId == table && field->header == offset) return true;
        at = assignment->next;
    }
    return false;
}

// Puts in front of the update's chain an assignment of every column the trigger wrote and the
// statement does not assign: its value as a constant into its field. 0 or minus the error.
int add_written(int slot, grctx* work, int* chain) {
    const int table = Vfilenume[slot];
    for (const written& w : Trigger_written) {
        varan* v = w.var;
        const int size = noct(v->type, v->length);
        const int offset = v->offset + (v->ndim >= 1 && v->dim > 0 ? (w.index - v->low) * size : 0);
        if (assigns(work, *chain, table, offset)) continue;
        owned_value value;
        int16_t index = w.index;
        int st = get_value(v, &index, v->ndim >= 1 && v->dim > 1 ? 1 : 0, value.get());
        if (st < 0) return st;
        const int constant = stfcst(work, value.get());
        if (constant < 0) return constant;
        const int field = stfexp(work, FIELD_CELL, table, offset, v->length, static_cast<int>(v->type), 0);
        if (field < 0) return field;
        if ((st = stfexp(work, 255, field, constant, 0, 0, *chain)) < 0) return st;
        *chain = st;
    }
    return 0;
}

}  // namespace

int class_slot(grctx* program, int cls) {
    if (cls == 0) return find_dfnum(TABLE_KIND);
    return give_gnum(program, cls, TABLE_KIND);
}

int read_i(res_u*, grctx* program, int node) { return read_like(program, node, false); }

int look_i(res_u*, grctx* program, int node) { return read_like(program, node, true); }

int write_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "write_i");
    if (cell == nullptr) return recorded();
    auto ends = [](int st) {
        tvl::log::trace(tvl::log::GENERAL, "write_i ends with %i", st);
        return st;
    };
    const int slot = write_slot(program, cell, "write_i");
    if (slot < 0) return ends(slot);
    int st = trigger(program, node, slot, 'W');
    if (st != 0) return st < 0 ? ends(st) : st;
    // The record variables live in the record buffer; only the fixed dclkey values of a table
    // with an extra key still have to be copied into it.
    s_cdf* d = nullptr;
    if ((st = get_cdf(slot, &d)) < 0) return ends(st);
    if (d->extra_key != nullptr && (st = dclcpy(slot)) < 0) return ends(st);
    const bool tick = ticked(slot);
    int32_t old_tick = 0;
    if (tick && (st = set_updtick(slot, 1, &old_tick)) < 0) return ends(st);
    st = wr_enr(slot, cell->code == CODE_WRITEB ? 1 : 0);
    if (st != 0 && tick) {
        const int restored = set_updtick(slot, old_tick, nullptr);
        if (st > 0 && restored < 0) st = restored;
    }
    if (st < 0) return ends(st);
    store_status(st);
    return cell->next;
}

int rewrite_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "rewrite_i");
    if (cell == nullptr) return recorded();
    rd_stru r{};
    int st = ana_rd(program, node, &r);
    if (st < 0) return st;
    if (r.mode < 0) r.mode = 4;
    if ((st = trigger(program, node, r.slot, 'R')) != 0) return st;
    st = rw_enr(r.slot, r.key, r.level, r.mode, r.key_value, r.flags, 0);
    if (st < 0) return st;
    if (st == 0 && ticked(r.slot) && (st = maj_updtick(r.slot)) < 0) return st;
    store_status(st);
    return cell->next;
}

int rewritek_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "rewritek_i");
    if (cell == nullptr) return recorded();
    rd_stru r{};
    int st = keyed_request(program, node, &r);
    if (st < 0) return st;
    if ((st = trigger(program, node, r.slot, 'R')) != 0) return st;
    bool tick = false;
    int32_t stored_tick = 0;
    if ((st = record_tick(r.slot, &tick, &stored_tick)) < 0) return st;
    st = rw_enr(r.slot, r.key, r.level, r.mode, r.key_value, r.flags, stored_tick);
    if (st < 0) return st;
    if (tick) {
        if (st == 0 && (st = maj_updtick(r.slot)) < 0) return st;
        if (st == 4 || st == 5) return (st = read_again(r)) < 0 ? st : cell->next;
        if (st > 5) return err_tvl(26, "Unexpected status");
    }
    store_status(st);
    return cell->next;
}

int deletek_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "deletek_i");
    if (cell == nullptr) return recorded();
    rd_stru r{};
    int st = keyed_request(program, node, &r);
    if (st < 0) return st;
    bool tick = false;
    int32_t stored_tick = 0;
    if ((st = record_tick(r.slot, &tick, &stored_tick)) < 0) return st;
    st = rd_tck(r.slot, r.key, r.level, r.mode, r.key_value, r.flags, stored_tick);
    if (st < 0) return st;
    if (st != 0) {
        if (tick && (st == 4 || st == 5)) return (st = read_again(r)) < 0 ? st : cell->next;
        if (tick && st != 1 && st != 2) return err_tvl(26, "Unexpected status");
        store_status(st);
        return cell->next;
    }
    if ((st = store_status(del_enr(r.slot, 1))) < 0) return st;
    return cell->next;
}

int delete_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "delete_i");
    if (cell == nullptr) return recorded();
    const int slot = class_slot(program, cell->elt1);
    if (slot < 0) return slot;
    s_cdf* d = nullptr;
    int st = get_cdf(slot, &d);
    if (st < 0) return st;
    const int selection = where_selection(d, program, cell->elt2);
    if (selection < 0) return selection;
    st = del_enr(slot, 0);
    const int dropped = razsel(slot, selection);
    if (st >= 0 && dropped < 0) st = dropped;
    if ((st = store_status(st)) < 0) return st;
    return cell->next;
}

int update_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "update_i");
    if (cell == nullptr) return recorded();
    int slot = 0, where = 0;
    if (cell->elt1 != 0) {
        const s_exp* filter = exp_at(program, cell->elt1, "update_i");
        if (filter == nullptr) return recorded();
        slot = class_slot(program, filter->objectId);
        where = filter->header;
    } else {
        slot = find_dfnum(TABLE_KIND);
    }
    if (slot < 0) return slot;
    s_cdf* d = nullptr;
    int st = get_cdf(slot, &d);
    if (st < 0) return st;
    grctx* work = nullptr;
    if ((st = Grammar_new(&work, nullptr, d->group)) < 0) return st;
    // The work program lives in the table's group: its cells and record go, the group stays.
    const auto free_work = [&] {
        calclb(work);
        tvg_memfree(d->group, work);
    };
    int chain = ana_up(work, d, program, cell->elt3);
    if (chain >= 0 && (st = trigger(program, node, slot, 'U', work, &chain)) != 0) {
        free_work();
        return st;
    }
    int selection = chain < 0 ? 0 : where_selection(d, program, where);
    st = chain < 0 ? chain : selection < 0 ? selection : up_enr(d, work, chain);
    free_work();
    const int dropped = selection > 0 ? razsel(slot, selection) : 0;
    if (st >= 0 && dropped < 0) st = dropped;
    return st < 0 ? st : cell->next;
}

int fflush_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "fflush_i");
    if (cell == nullptr) return recorded();
    const int slot = write_slot(program, cell, "fflush_i");
    if (slot < 0) return slot;
    const int st = store_status(fl_enr(slot));
    return st < 0 ? st : cell->next;
}

int trigger(grctx* program, int node, int slot, char letter, grctx* update, int* chain) {
    if (VTrigger_p[0] == 0) return 0;
    const bool updating = letter == 'U' && update != nullptr && chain != nullptr;
    if (Trigger_running && gt_gtop() > Trigger_depth) return 0;
    if (!Trigger_running) {
        int32_t first = 0;
        get_def(TABLE_KIND, &first, 1);
        int st = rep_def(TABLE_KIND, slot);
        if (st < 0) return st;
        Trigger_running = true;
        Trigger_depth = gt_gtop();
        Saved_default = static_cast<uint16_t>(first);
        VTrigger_t[0] = letter;
        VTrigger_t[1] = 0;
        move_var_optim();
        if (updating) st = install_io_trig(slot);
        if (st >= 0) st = go_sub(program, VTrigger_p, VTrigger_l, 0, node, node, 1);
        if (st < 0) {
            // The subroutine never started: the statement fails with the state of before.
            if (updating) remove_io_trig();
            Trigger_written.clear();
            rep_def(TABLE_KIND, Saved_default);
            Trigger_running = false;
            VTrigger_t[0] = 0;
            move_var_optim();
            return st;
        }
        trttec(VTrigger_p, VTrigger_l, 2);
        return st;
    }
    int st = rep_def(TABLE_KIND, Saved_default);
    Trigger_running = false;
    VTrigger_t[0] = 0;
    move_var_optim();
    remove_io_trig();
    if (updating && st >= 0) st = add_written(slot, update, chain);
    Trigger_written.clear();
    return st < 0 ? st : 0;
}
