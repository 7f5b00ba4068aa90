#include "tables/filsel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "eval/calc.h"
#include "eval/deflist.h"
#include "eval/evalvar.h"
#include "eval/strfn.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/grctx.h"
#include "store/toktab.h"
#include "tables/fildesc.h"
#include "tables/kcst.h"
#include "tables/tblcli.h"
#include "values/convert.h"
#include "values/layout.h"
#include "values/result.h"
#include "values/varan.h"

whan_fn Whan[WHAN_CODES];

namespace {

constexpr const char* SOURCE = "src/filsel";

constexpr int VARIABLE = 309;
constexpr int SYSTEM_VARIABLE = 310;
constexpr int FIELD_CELL = 336;
constexpr int KEY_CELL = 114;
constexpr int KEY_COMPARE_CELL = 335;
constexpr int ASSIGNMENT = 255;
constexpr int OP_GE = 268;
constexpr int OP_LE = 270;
constexpr int OP_DIFFERENT = 272;
constexpr int OP_OR = 264;
constexpr int OP_AND = 266;
constexpr int LIKE = 190;
constexpr int LEFT = 55, RIGHT = 56, MID = 57, SEG = 58;
constexpr int TABLE_CLASS_KIND = 7;  // [G]: the table's own system variables
constexpr int RECORD_CLASS_KIND = 6; // [F]: the record's fields
constexpr int UPDTICK = 87;          // keyword code of UPDTICK, stored as the field "~W"
constexpr int MAX_DIM = 4;

s_exp* cell_at(const grctx* program, int n) {
    if (program == nullptr || n < 1 || static_cast<uint32_t>(n) > program->gr_exp.gc_cmx) return nullptr;
    return gt_exp(program, n);
}

const char* keyword(int code) {
    const char* k = recup_tok(1, code);
    return k != nullptr ? k : "";
}

// The truth of a constant: 1, 0, or minus error 10 for a value that is no Boolean or number.
int truth(const res_u* v) {
    tvl::result copy(v);
    auto* r = reinterpret_cast<res_u*>(&copy);
    const int st = to_boolean(r);
    const int answer = st < 0 ? st : (r->bool_val != 0 ? 1 : 0);
    copy.releaseGroup();
    return answer;
}

// The constant `from` as the analysis's constant.
int keep(res_u* value, const res_u* from) {
    const int st = rescpy(value, from);
    return st < 0 ? st : 0;
}

void set_integer(res_u* v, int n) {
    reinterpret_cast<tvl::result*>(v)->releaseGroup();
    *v = res_u{};
    v->type = TYP_INTEGER;
    v->int_val = n;
}

// The cell of an analysis: the cell built, or a constant cell of the constant it gave.
int as_cell(grctx* target, int st, const res_u* value) {
    return st == 0 ? stfcst(target, value) : st;
}

int analysed_cell(grctx* target, s_cdf* d, grctx* source, int node) {
    local_value v;
    return as_cell(target, wh_ana(target, d, source, node, v.get()), v.get());
}

// --- Fields -----------------------------------------------------------------------------------

struct field_ref {
    int slot = 0;
    const varan* field = nullptr;
};

// The slots whose fields a where clause of the descriptor may name: its base table, then the
// tables it joins.
int tables_of(const s_cdf* d, int* slots) {
    int n = 0;
    slots[n++] = d->base_slot;
    const int joined = std::clamp<int>(d->link_count, 0, CDF_LINKED);
    for (int i = 0; i < joined; ++i)
        if (d->linked_slots[i] != 0) slots[n++] = d->linked_slots[i];
    return n;
}

const varan* field_named(const s_cdf* t, const char* name) {
    for (int i = 0; i < t->field_count; ++i)
        if (std::strcmp(t->fields[i].name, name) == 0) return &t->fields[i];
    return nullptr;
}

// Finds the field among the tables of the descriptor: by the abbreviation when one is given,
// else by the record class `cls` (0: any). 1 found, 0 not.
int match(const s_cdf* d, const char* abbreviation, int cls, const char* name, field_ref* out) {
    int slots[CDF_LINKED + 1];
    const int n = tables_of(d, slots);
    for (int i = 0; i < n; ++i) {
        s_cdf* t = nullptr;
        if (get_cdf(slots[i], &t) < 0) {
            raz_err();
            continue;
        }
        if (abbreviation != nullptr ? std::strcmp(t->abbrev, abbreviation) != 0
                                    : cls == 0 || t->record_class != cls)
            continue;
        const varan* f = field_named(t, name);
        if (f == nullptr) return 0;
        out->slot = slots[i];
        out->field = f;
        return 1;
    }
    return 0;
}

// Whether the plain reference `ref` designates a field of the descriptor's tables: 1 with the
// field, 0 for anything the engine evaluates, or minus error 6 for another system variable of
// a table class.
int reference_field(const s_cdf* d, grctx* program, const s_exp* ref, field_ref* out) {
    int kind = 0;
    const char* abbreviation = nullptr;
    if (ref->code == SYSTEM_VARIABLE) {
        int st = cla_dec(program, ref->type, &kind, &abbreviation);
        if (st < 0 || kind != TABLE_CLASS_KIND) {
            raz_err();
            return 0;
        }
        if (abbreviation == nullptr) {
            const int slot = find_dfnum(RECORD_CLASS_KIND);
            if (slot <= 0) {
                raz_err();
                return 0;
            }
            abbreviation = abvfil(slot);
        }
        int slots[CDF_LINKED + 1];
        const int n = tables_of(d, slots);
        bool ours = false;
        for (int i = 0; i < n && !ours; ++i) ours = std::strcmp(abvfil(slots[i]), abbreviation) == 0;
        if (!ours) return 0;
        if (ref->objectId != UPDTICK) return err_tvl(6, "%s", recup_tok(2, ref->objectId));
        return match(d, abbreviation, 0, "~W", out);
    }
    if (ref->code != VARIABLE) return 0;
    const char* name = nullptr;
    if (var_id(program, 0, ref->objectId, &kind, &abbreviation, &name, nullptr) < 0) {
        raz_err();
        return 0;
    }
    if (abbreviation != nullptr && (kind == 0 || kind == RECORD_CLASS_KIND))
        return match(d, abbreviation, 0, name, out);
    if (kind == RECORD_CLASS_KIND) {
        const int slot = find_dfnum(RECORD_CLASS_KIND);
        if (slot <= 0) {
            raz_err();
            return 0;
        }
        return match(d, abvfil(slot), 0, name, out);
    }
    if (kind != 0) return 0;
    varan* var = nullptr;
    if (gp_var(program, 0, ref->objectId, &var) != 1 || var == nullptr) {
        raz_err();
        return 0;
    }
    return match(d, nullptr, var->class_index, name, out);
}

int field_cell(grctx* target, const field_ref& f, int element) {
    const int size = noct(f.field->type, f.field->length);
    return stfexp(target, FIELD_CELL, Vfilenume[f.slot], f.field->offset + element * size,
                  f.field->length, static_cast<int>(f.field->type), 0);
}

// --- Analysers ----------------------------------------------------------------------------------

int wanvar(grctx* target, s_cdf* d, grctx* source, int node, res_u* value) {
    const s_exp* ref = cell_at(source, node);
    field_ref f;
    const int found = reference_field(d, source, ref, &f);
    if (found < 0) return found;
    if (found == 0) {
        const int st = evalue(value, source, node);
        return st < 0 ? st : 0;
    }
    const bool array = f.field->dim > 1;
    if (ref->code == VARIABLE && ref->header != 0) {
        int index = 0;
        if (const int st = evaint(source, ref->header, &index); st < 0) return st;
        const int element = index - f.field->low;
        if (!array || element < 0 || element >= f.field->dim) {
            const int st = evalue(value, source, node);
            return st < 0 ? st : 0;
        }
        return field_cell(target, f, element);
    }
    if (!array) return field_cell(target, f, 0);
    int first = 0;
    for (int e = 0; e < f.field->dim; ++e) {
        const int cell = field_cell(target, f, e);
        if (cell < 0) return cell;
        if (first == 0) {
            first = cell;
        } else if (const int st = upepnx(target, first, cell); st < 0) {
            return st;
        }
    }
    return first;
}

bool is_char_type(int type) { return type == 306 || type == 370 || type == 378 || type == 381; }

// The start and length a substring call asks for.
int substring_range(grctx* source, const s_exp* call, int* start, int* length) {
    const s_exp* text = cell_at(source, call->header);
    const s_exp* second = text != nullptr ? cell_at(source, text->next) : nullptr;
    if (second == nullptr) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "wanseg");
    int a = 0;
    if (const int st = evaint(source, text->next, &a); st < 0) return st;
    int b = 0;
    if (call->code == MID || call->code == SEG) {
        if (second->next == 0) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "wanseg");
        if (const int st = evaint(source, second->next, &b); st < 0) return st;
    }
    switch (call->code) {
    case LEFT: *start = 1; *length = a; break;
    case RIGHT: *start = a; *length = 255; break;
    case MID: *start = a; *length = b; break;
    default: *start = a; *length = b + 1 - a; break;
    }
    return 0;
}

int whanfn(grctx* target, s_cdf* d, grctx* source, int node, res_u* value);

int wanseg(grctx* target, s_cdf* d, grctx* source, int node, res_u* value) {
    const s_exp* call = cell_at(source, node);
    local_value text;
    const int analysed = wh_ana(target, d, source, call->header, text.get());
    if (analysed < 0) return analysed;
    if (analysed == 0) {
        const int st = evalue(value, source, node);
        return st < 0 ? st : 0;
    }
    s_exp* field = cell_at(target, analysed);
    if (field->code != FIELD_CELL) return whanfn(target, d, source, node, value);
    if (!is_char_type(field->type)) return err_tvl(10, "%s", keyword(call->code));
    int start = 0, length = 0;
    if (const int st = substring_range(source, call, &start, &length); st < 0) return st;
    field = cell_at(target, analysed);
    const int size = field->tail;
    if (start < 1 || length < 1 || start > size) {
        const int st = changeResuType2Clob(value, 0);
        return st < 0 ? st : 0;
    }
    field->header += (start - 1) * (field->type >= 378 ? 2 : 1);
    field->tail = std::min(length, size - start + 1);
    return analysed;
}

// The analysed arguments of a call chained from its header: the first cell, 0 when all were
// constant (then nothing is built), or minus the error.
int arguments(grctx* target, s_cdf* d, grctx* source, int first) {
    std::vector<std::unique_ptr<local_value>> values;
    std::vector<int> analysed;
    bool any_cell = false;
    const size_t most = source->gr_exp.gc_cmx;
    for (int a = first; a != 0;) {
        const s_exp* arg = cell_at(source, a);
        if (arg == nullptr || analysed.size() > most)
            return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "whanfn");
        const int next = arg->next;
        values.push_back(std::make_unique<local_value>());
        const int st = wh_ana(target, d, source, a, values.back()->get());
        if (st < 0) return st;
        any_cell = any_cell || st > 0;
        analysed.push_back(st);
        a = next;
    }
    if (!any_cell) return 0;
    int chain = 0;
    for (size_t i = 0; i < analysed.size(); ++i) {
        const int cell = as_cell(target, analysed[i], values[i]->get());
        if (cell < 0) return cell;
        if (chain == 0) {
            chain = cell;
        } else if (const int st = upepnx(target, chain, cell); st < 0) {
            return st;
        }
    }
    return chain;
}

int whanfn(grctx* target, s_cdf* d, grctx* source, int node, res_u* value) {
    const s_exp call = *cell_at(source, node);
    const int args = arguments(target, d, source, call.header);
    if (args < 0) return args;
    if (args == 0) {
        const int st = evalue(value, source, node);
        return st < 0 ? st : 0;
    }
    const int cell = stfexp(target, call.code, call.objectId, args, 0, call.type, 0);
    if (cell < 0 || call.code != LIKE) return cell;
    local_value zero;
    set_integer(zero.get(), 0);
    const int constant = stfcst(target, zero.get());
    if (constant < 0) return constant;
    return stfexp(target, OP_DIFFERENT, 0, cell, constant, 0, 0);
}

int whanou(grctx* target, s_cdf* d, grctx* source, int node, res_u* value) {
    const s_exp cell = *cell_at(source, node);
    const int operand = wh_ana(target, d, source, cell.header, value);
    if (operand < 0) return operand;
    if (operand > 0) return stfexp(target, cell.code, cell.objectId, operand, 0, cell.type, 0);
    if (cell.code == 256) return uminf(value);
    const int st = ifnull(value);
    if (st < 0) return st;
    set_integer(value, st == 1 ? 1 : 0);
    return 0;
}

int whanob(grctx* target, s_cdf* d, grctx* source, int node, res_u* value) {
    const s_exp cell = *cell_at(source, node);
    local_value left, right;
    int l = wh_ana(target, d, source, cell.header, left.get());
    if (l < 0) return l;
    int r = wh_ana(target, d, source, cell.tail, right.get());
    if (r < 0) return r;
    if (l == 0 && r == 0) {
        const int st = evalue(value, source, node);
        return st < 0 ? st : 0;
    }
    if ((l = as_cell(target, l, left.get())) < 0) return l;
    if ((r = as_cell(target, r, right.get())) < 0) return r;
    return stfexp(target, cell.code, cell.objectId, l, r, cell.type, 0);
}

int wanand(grctx* target, s_cdf* d, grctx* source, int node, res_u* value) {
    const s_exp cell = *cell_at(source, node);
    local_value left, right;
    const int l = wh_ana(target, d, source, cell.header, left.get());
    if (l < 0) return l;
    if (l == 0) {
        const int t = truth(left.get());
        if (t <= 0) return t < 0 ? t : keep(value, left.get());
    }
    const int r = wh_ana(target, d, source, cell.tail, right.get());
    if (r < 0) return r;
    if (r == 0) {
        const int t = truth(right.get());
        if (t < 0) return t;
        if (t == 0) return keep(value, right.get());
        if (l > 0) return l;
        set_integer(value, 1);
        return 0;
    }
    if (l == 0) return r;
    return stfexp(target, OP_AND, cell.objectId, l, r, cell.type, 0);
}

int whanor(grctx* target, s_cdf* d, grctx* source, int node, res_u* value) {
    const s_exp cell = *cell_at(source, node);
    local_value left, right;
    const int l = wh_ana(target, d, source, cell.header, left.get());
    if (l < 0) return l;
    if (l == 0) {
        const int t = truth(left.get());
        if (t < 0) return t;
        if (t == 1) {
            set_integer(value, 1);
            return 0;
        }
    }
    const int r = wh_ana(target, d, source, cell.tail, right.get());
    if (r < 0) return r;
    if (r == 0) {
        const int t = truth(right.get());
        if (t < 0) return t;
        if (l > 0 && t == 0) return l;
        set_integer(value, t);
        return 0;
    }
    if (l == 0) return r;
    return stfexp(target, OP_OR, cell.objectId, l, r, cell.type, 0);
}

// x between a and b: rewritten in the source as (x >= a) and (x <= b), which stays equal in
// value for the engine, then analysed as an and.
int wanbetween(grctx* target, s_cdf* d, grctx* source, int node, res_u* value) {
    const s_exp between = *cell_at(source, node);
    const s_exp* bounds = cell_at(source, between.tail);
    if (bounds == nullptr || bounds->code != OP_AND)
        return err_tvl(26, "%s:%d.%s", SOURCE, 152, "wanbetween");
    const int low = bounds->header, high = bounds->tail;
    const int le = stfexp(source, OP_LE, 0, between.header, high, 0, 0);
    if (le < 0) return le;
    s_exp* ge = cell_at(source, between.tail);
    ge->code = OP_GE;
    ge->header = between.header;
    ge->tail = low;
    s_exp* rewritten = cell_at(source, node);
    rewritten->code = OP_AND;
    rewritten->tail = le;
    rewritten->header = between.tail;
    return wanand(target, d, source, node, value);
}

// A fresh program in a temporary group, freed with it.
struct scratch {
    uint32_t group = 0;
    grctx* program = nullptr;
    explicit scratch(const char* label) {
        group = tvg_get(nullptr, nullptr, 0, label);
        if (group != 0 && Grammar_new(&program, nullptr, group) < 0) program = nullptr;
    }
    ~scratch() {
        if (group != 0) tvg_free(group);
    }
    int failed(const char* where) const {
        return program == nullptr ? err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, where) : 0;
    }
};

}  // namespace

int wh_ini() {
    std::fill(std::begin(Whan), std::end(Whan), nullptr);
    for (int c = 9; c <= 50; ++c) Whan[c] = whanfn;
    for (int c : {53, 54, 59, 64, 65, 66, 68, 69, 81, 82, 86, 91, 93, 94, 95, 96, 99, 100, 101,
                  102, 105, 106, 107, 108, 111, 114, 115, 190})
        Whan[c] = whanfn;
    for (int c = LEFT; c <= SEG; ++c) Whan[c] = wanseg;
    Whan[191] = wanbetween;
    Whan[256] = Whan[257] = whanou;
    for (int c = 258; c <= 272; ++c) Whan[c] = whanob;
    Whan[OP_OR] = whanor;
    Whan[OP_AND] = wanand;
    Whan[VARIABLE] = Whan[SYSTEM_VARIABLE] = wanvar;
    return 0;
}

int wh_ana(grctx* target, s_cdf* descriptor, grctx* source, int node, res_u* value) {
    const s_exp* cell = cell_at(source, node);
    if (cell == nullptr) return err_tvl(26, "ana_wher");
    const int code = cell->code;
    if (code >= 0 && code < WHAN_CODES && Whan[code] != nullptr)
        return Whan[code](target, descriptor, source, node, value);
    const int st = evalue(value, source, node);
    return st < 0 ? st : 0;
}

int ana_sel(s_cdf* descriptor, grctx* program, int where) {
    scratch work("ana_sel");
    if (const int st = work.failed("ana_sel"); st < 0) return st;
    local_value value;
    int root = wh_ana(work.program, descriptor, program, where, value.get());
    if (root < 0) return root;
    if (root == 0) {
        const int t = truth(value.get());
        if (t < 0) return t;
        if (t == 1) return 0;
        // Always false: a selection no record passes.
        const int constant = stfcst(work.program, value.get());
        if (constant < 0) return constant;
        root = stfexp(work.program, OP_DIFFERENT, 0, constant, constant, 0, 0);
        if (root < 0) return root;
    }
    return cr_sel(descriptor, work.program, root);
}

int ana_up(grctx* target, s_cdf* descriptor, grctx* source, int first) {
    int chain = 0;
    const int most = static_cast<int>(source->gr_ins.gc_cmx);
    for (int i = first, count = 0; i != 0; ++count) {
        if (i < 1 || i > most || count > most) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "ana_up");
        const s_ins statement = *gt_ins(source, i);
        local_value unused;
        const int field = wh_ana(target, descriptor, source, statement.elt1, unused.get());
        if (field < 0) return field;
        if (field == 0 || cell_at(target, field)->code != FIELD_CELL)
            return err_tvl(5, "%s:%d.%s", SOURCE, 1497, "ana_up");
        const int assigned = analysed_cell(target, descriptor, source, statement.elt2);
        if (assigned < 0) return assigned;
        chain = stfexp(target, statement.code, field, assigned, 0, statement.flag, chain);
        if (chain < 0) return chain;
        i = statement.next;
    }
    return chain;
}

int razsel(int slot, int selection) {
    if (selection <= 0) return 0;
    s_cdf* d = nullptr;
    if (const int st = get_cdf(slot, &d); st < 0) return st;
    return dl_sel(d, selection);
}

int selcou(int slot) {
    s_cdf* d = nullptr;
    if (const int st = get_cdf(slot, &d); st < 0) return st;
    if (d->current_key < 1 || d->current_key > d->key_count || d->keys[d->current_key - 1] == nullptr)
        return err_tvl(21, "%s:%d.%s", SOURCE, __LINE__, "selcou");
    scratch work("selcou");
    if (const int st = work.failed("selcou"); st < 0) return st;
    const k_cst* key = d->keys[d->current_key - 1];
    const int designation = stfexp(work.program, KEY_CELL, key->number, 0, 0, 0, 0);
    if (designation < 0) return designation;
    // Read mode 4 with no values: the record the key's current value designates.
    const int compare =
        stfexp(work.program, KEY_COMPARE_CELL, 4, 0, designation, Vfilenume[d->base_slot], 0);
    if (compare < 0) return compare;
    return cr_sel(d, work.program, compare);
}

int dl_cur(int slot) {
    const int selection = selcou(slot);
    if (selection < 0) return selection;
    const int status = del_enr(slot, 0);
    const int dropped = razsel(slot, selection);
    return status < 0 || dropped >= 0 ? status : dropped;
}

int nutchamfi(const s_exp* cell) {
    if (cell != nullptr && cell->objectId != 0)
        for (int slot = 1; slot < MAXFILE; ++slot)
            if (Vfilenume[slot] == cell->objectId && cl_ok(slot) >= 0) {
                s_cdf* d = nullptr;
                if (get_cdf(slot, &d) >= 0) return d->base_slot;
            }
    raz_err();
    return err_tvl(20, "%s:%d.%s", SOURCE, 1616, "nutchamfi");
}

int gt_fch(grctx* program, int node, unsigned char** address, unsigned* type, int* length) {
    const s_exp* cell = cell_at(program, node);
    if (cell == nullptr || cell->code != FIELD_CELL) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "gt_fch");
    const int slot = nutchamfi(cell);
    if (slot < 0) return slot;
    uint64_t buffer = 0;
    int32_t size = 0;
    if (const int st = buffic(slot, &buffer, &size); st < 0) return st;
    unsigned char* record = cbu_bu(buffer);
    const int bytes = noct(static_cast<unsigned>(cell->type), cell->tail);
    size = std::min<int32_t>(size, static_cast<int32_t>(cbu_len(buffer)));
    if (record == nullptr || cell->header < 0 || bytes <= 0 || cell->header + bytes > size)
        return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "gt_fch");
    *address = record + cell->header;
    *type = static_cast<unsigned>(cell->type);
    *length = cell->tail;
    return 0;
}

int chamfi_f(res_u* value, grctx* program, s_exp* cell) {
    const int node = static_cast<int>(cell - gt_exp(program, 0));
    unsigned char* at = nullptr;
    unsigned type = 0;
    int length = 0;
    if (const int st = gt_fch(program, node, &at, &type, &length); st < 0) return st;
    const int slot = nutchamfi(cell);
    uint64_t buffer = 0;
    int32_t size = 0;
    if (const int st = buffic(slot, &buffer, &size); st < 0) return st;
    return vad2rs(value, at, buffer, type, length, 0);
}

int isgfld(s_cdf* descriptor, grctx* program, int node) {
    const s_exp* ref = cell_at(program, node);
    if (ref == nullptr) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "isgfld");
    field_ref f;
    const int found = reference_field(descriptor, program, ref, &f);
    return found <= 0 ? found : (f.slot == descriptor->base_slot ? 1 : 0);
}

int vercla(s_cdf* descriptor, grctx* program, int node) {
    const s_exp* ref = cell_at(program, node);
    if (ref == nullptr) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "vercla");
    field_ref f;
    const int found = reference_field(descriptor, program, ref, &f);
    return found <= 0 ? found : (f.slot != descriptor->base_slot ? 1 : 0);
}
