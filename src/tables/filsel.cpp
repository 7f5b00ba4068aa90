/*
 * Rewrites compiled expressions into a new program in which table fields are field cells and parts
 * independent of the table are reduced to constants. wh_ana picks an analyser from Whan by cell
 * code, and the analysers call it again for their operands. They share one convention: a positive
 * result is a cell built in the target, 0 means a constant left in value, and a negative result is
 * an error. ana_sel and ana_up are the entries for selections and updates. wh_ini must fill Whan
 * first, and set_wan_prp and set_wanfun later swap some of its entries; these tables and the walk
 * pointers are global, so two analyses cannot run at once.
 */
#include "tables/filsel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "eval/calc.h"
#include "eval/deflist.h"
#include "eval/evalexpr.h"
#include "eval/evalvar.h"
#include "eval/lists.h"
#include "eval/strfn.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "comm/varaccess.h"
#include "store/build.h"
#include "store/driver.h"
#include "store/grctx.h"
#include "store/toktab.h"
#include "tables/fildesc.h"
#include "tables/kcst.h"
#include "tables/keydef.h"
#include "tables/tblcli.h"
#include "values/convert.h"
#include "values/layout.h"
#include "values/result.h"
#include "values/varan.h"

// Indexed by cell code. An empty entry means that wh_ana hands the cell to the engine and treats
// the result as a constant.
whan_fn Whan[WHAN_CODES];

namespace {

constexpr const char* SOURCE = "src/filsel";

// Set while references are analysed into YData properties (set_wan_prp).
bool Property_mode = false;

constexpr int VARIABLE = 309;
constexpr int SYSTEM_VARIABLE = 310;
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
// Limits the recursion of wh_ana, so a program whose cells refer back to themselves ends in error
// 26 instead of exhausting the stack.
constexpr int MAX_NESTING = 1000;  // cells analysed inside one another
constexpr int STATIC_NAME = 352;   // func's program and label names
constexpr int IDENTIFIER = 313;    // a name of the program's name pool

// Cells are numbered from 1, so 0 and numbers past the pool give null. Analysers copy a cell or
// read its links before analysing operands, because nested work such as wanbetween can add cells
// to the same program or rewrite them.
s_exp* cell_at(const grctx* program, int n) {
    if (program == nullptr || n < 1 || static_cast<uint32_t>(n) > program->gr_exp.gc_cmx) return nullptr;
    return gt_exp(program, n);
}

// Position 0 or one past the name pool gives an empty string, so callers can compare the result
// without a range test of their own.
const char* name_at(const grctx* program, int at) {
    return at > 0 && static_cast<uint32_t>(at) <= program->gr_ide.gc_cmx ? gt_cide(program, at) : "";
}

const char* keyword(int code) {
    const char* k = recup_tok(1, code);
    return k != nullptr ? k : "";
}

// The truth of a constant: 1, 0, or minus error 10 for a value that is no Boolean or number.
int truth(const res_u* v) {
    // Works on a copy because to_boolean converts in place, while callers such as wanand may still
    // return the original value.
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
    // The old content is released before the structure is overwritten; otherwise its memory could
    // no longer be reached.
    reinterpret_cast<tvl::result*>(v)->releaseGroup();
    *v = res_u{};
    v->type = TYP_INTEGER;
    v->int_val = n;
}

// The cell of an analysis: the cell built, or a constant cell of the constant it gave.
int as_cell(grctx* target, int st, const res_u* value) {
    // Negative results pass through unchanged, so one test after the call covers errors of both
    // the analysis and the constant.
    return st == 0 ? stfcst(target, value) : st;
}

// Appends `cell` to the chain at *first (or starts it with it); 0 or minus the error.
int append(grctx* target, int* first, int cell) {
    if (*first == 0) {
        *first = cell;
        return 0;
    }
    const int st = upepnx(target, *first, cell);
    return st < 0 ? st : 0;
}

// For places that need a cell even when the expression turns out to be constant, such as the right
// side of an assignment.
int analysed_cell(grctx* target, s_cdf* d, grctx* source, int node) {
    local_value v;
    return as_cell(target, wh_ana(target, d, source, node, v.get()), v.get());
}

// --- Fields -----------------------------------------------------------------------------------

constexpr char KIND_LETTERS[] = "\0VSC\0MFGLRX";

// The kind (0 when none), kind letter and abbreviation (null when none) of class cell c, whether
// the compiler left the kind as its code or as the letter's name.
int class_of(const grctx* program, int c, int* kind, const char** abbreviation) {
    *kind = 0;
    *abbreviation = nullptr;
    if (c == 0) return 0;
    if (c < 0 || static_cast<uint32_t>(c) > program->gr_cla.gc_cmx)
        return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "class_of");
    const s_cla* cell = gt_cla(program, c);
    const int a = cell->ca_class, p = cell->ca_sclas;
    // A value below 20 is a code, two codes to a kind: 11 and 12 both give 6, the record's fields,
    // and 13 and 14 give 7. From 20 on it is a position in the name pool.
    if (a < 20) {
        *kind = (a + 1) / 2;
        if (p != 0) *abbreviation = name_at(program, p);
        return 0;
    }
    // A single name without a second part is an abbreviation, and the kind stays 0.
    if (p == 0) {
        *abbreviation = name_at(program, a);
        return 0;
    }
    const char* letter = name_at(program, a);
    // Only a one-character name can be a kind letter: F is found at position 6, G at 7. Positions
    // 0 and 4 have no letter and are skipped.
    for (int k = 1; k < 11 && letter[1] == 0; ++k)
        if (KIND_LETTERS[k] != 0 && KIND_LETTERS[k] == letter[0]) *kind = k;
    *abbreviation = name_at(program, p);
    return 0;
}

// The class cell and name of a variable reference's class-identifier cell.
int identifier_of(const grctx* program, const s_exp* ref, int* cls, const char** name) {
    if (ref->objectId < 1 || static_cast<uint32_t>(ref->objectId) > program->gr_cid.gc_cmx)
        return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "identifier_of");
    const s_cid* cid = gt_cid(program, ref->objectId);
    *cls = cid->ci_class;
    *name = name_at(program, cid->ci_iden);
    return 0;
}

// The field pointer leads into the descriptor of the slot's table, so it is usable only while that
// descriptor stays in place.
struct field_ref {
    int slot = 0;
    const varan* field = nullptr;
};

// The slots whose fields a where clause of the descriptor may name: its base table, then the
// tables it joins.
int tables_of(const s_cdf* d, int* slots) {
    // The caller's array needs CDF_LINKED + 1 places: the base table, plus a link count clamped so
    // that a bad value cannot run past the end.
    int n = 0;
    slots[n++] = d->base_slot;
    const int joined = std::clamp<int>(d->link_count, 0, CDF_LINKED);
    for (int i = 0; i < joined; ++i)
        if (d->linked_slots[i] != 0) slots[n++] = d->linked_slots[i];
    return n;
}

}  // namespace

// The comparison is exact, including case; the first field with the name wins, and null means
// there is none.
const varan* field_named(const s_cdf* t, const char* name) {
    for (int i = 0; i < t->field_count; ++i)
        if (std::strcmp(t->fields[i].name, name) == 0) return &t->fields[i];
    return nullptr;
}

namespace {

// Finds the field among the tables of the descriptor: by the abbreviation when one is given,
// else by the record class `cls` (0: any). 1 found, 0 not.
int match(const s_cdf* d, const char* abbreviation, int cls, const char* name, field_ref* out) {
    int slots[CDF_LINKED + 1];
    const int n = tables_of(d, slots);
    for (int i = 0; i < n; ++i) {
        s_cdf* t = nullptr;
        // A joined slot that cannot be read is passed over, and its error cleared so that it does
        // not look like a failure of the analysis.
        if (get_cdf(slots[i], &t) < 0) {
            raz_err();
            continue;
        }
        // With an abbreviation, the abbreviation alone decides. Without one, the record class must
        // agree, and a class of 0 matches no table.
        if (abbreviation != nullptr ? std::strcmp(t->abbrev, abbreviation) != 0
                                    : cls == 0 || t->record_class != cls)
            continue;
        const varan* f = field_named(t, name);
        // The first table that matches settles the question: when it lacks the field, later tables
        // are not tried.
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
    // Without a descriptor nothing can be a field, so references are left to the engine as
    // constants.
    if (d == nullptr) return 0;
    int kind = 0;
    const char* abbreviation = nullptr;
    // Of the system variables only those of a table class are of interest. Errors met while
    // finding out are cleared, because a reference that cannot be placed is simply left to the
    // engine.
    if (ref->code == SYSTEM_VARIABLE) {
        int st = class_of(program, ref->type, &kind, &abbreviation);
        if (st < 0 || kind != TABLE_CLASS_KIND) {
            raz_err();
            return 0;
        }
        // Without an abbreviation the reference means the current default table, which may or may
        // not be one of the descriptor's.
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
        // A system variable of some other table has a plain value at this point and may be
        // evaluated. For the descriptor's own tables it would differ by record, so all but UPDTICK
        // are refused below.
        if (!ours) return 0;
        if (ref->objectId != UPDTICK) return err_tvl(6, "%s", recup_tok(2, ref->objectId));
        return match(d, abbreviation, 0, "~W", out);
    }
    if (ref->code != VARIABLE) return 0;
    const char* name = nullptr;
    int cls = 0;
    if (identifier_of(program, ref, &cls, &name) < 0 || class_of(program, cls, &kind, &abbreviation) < 0) {
        raz_err();
        return 0;
    }
    // The spelling of the reference decides here: an abbreviation names its table directly, and a
    // bare field class means the default table. Other kinds are not fields.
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
    // A bare name is a field only if the variable it resolves to belongs to the record class of
    // one of the descriptor's tables; otherwise it is an ordinary program variable.
    varan* var = nullptr;
    if (gp_var(program, 0, ref->objectId, &var) != 1 || var == nullptr) {
        raz_err();
        return 0;
    }
    return match(d, nullptr, var->class_index, name, out);
}

// Elements count from 0: element 2 of a 4-byte field at offset 40 gives offset 48. The cell names
// the table by its Vfilenume value, which nutchamfi later turns back into a slot.
int field_cell(grctx* target, const field_ref& f, int element) {
    const int size = noct(f.field->type, f.field->length);
    return stfexp(target, FIELD_CELL, Vfilenume[f.slot], f.field->offset + element * size,
                  f.field->length, static_cast<int>(f.field->type), 0);
}

// --- Analysers ----------------------------------------------------------------------------------

int wanvar(grctx* target, s_cdf* d, grctx* source, int node, res_u* value) {
    // A field becomes a field cell and anything else is evaluated now. This makes a program
    // variable in a where clause a constant fixed at the moment of analysis.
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
        // With a lower bound of 1, index 3 is element 2. An index outside the array, or one on a
        // field that is no array, is left to the engine, which answers as it does for the same
        // reference elsewhere.
        const int element = index - f.field->low;
        if (!array || element < 0 || element >= f.field->dim) {
            const int st = evalue(value, source, node);
            return st < 0 ? st : 0;
        }
        return field_cell(target, f, element);
    }
    if (!array) return field_cell(target, f, 0);
    // An array without an index becomes a chain with one cell for each element, and the first cell
    // stands for the whole.
    int first = 0;
    for (int e = 0; e < f.field->dim; ++e) {
        const int cell = field_cell(target, f, e);
        if (cell < 0) return cell;
        if (const int st = append(target, &first, cell); st < 0) return st;
    }
    return first;
}

bool is_char_type(int type) { return type == 306 || type == 370 || type == 378 || type == 381; }

// The start and length a substring call asks for.
int substring_range(grctx* source, const s_exp* call, int* start, int* length) {
    // The text and its positions are one chain of arguments. The text itself is not evaluated
    // here, since it is usually the field.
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
    // LEFT takes characters from 1, and RIGHT starts at the given position with a length of 255
    // that wanseg cuts to the field. SEG gives both ends, so 3 to 5 becomes start 3 and length 5 +
    // 1 - 3 = 3.
    switch (call->code) {
    case LEFT: *start = 1; *length = a; break;
    case RIGHT: *start = a; *length = 255; break;
    case MID: *start = a; *length = b; break;
    default: *start = a; *length = b + 1 - a; break;
    }
    return 0;
}

// The analysed arguments of a call chained from its header: the first cell, 0 when all were
// constant (then nothing is built unless `always`), or minus the error.
int arguments(grctx* target, s_cdf* d, grctx* source, int first, bool always = false) {
    // Analyses the whole chain before linking anything, because only then is it known whether one
    // argument depends on the table. When none does, the callers evaluate the entire call from the
    // source and these values are dropped.
    std::vector<std::unique_ptr<local_value>> values;
    std::vector<int> analysed;
    bool any_cell = false;
    // A chain with more links than the program has cells must contain a loop, so this count ends
    // it with an error.
    const size_t most = source->gr_exp.gc_cmx;
    for (int a = first; a != 0;) {
        const s_exp* arg = cell_at(source, a);
        if (arg == nullptr || analysed.size() > most)
            return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "whanfn");
        // Read before the analysis, which may change the source program.
        const int next = arg->next;
        values.push_back(std::make_unique<local_value>());
        const int st = wh_ana(target, d, source, a, values.back()->get());
        if (st < 0) return st;
        any_cell = any_cell || st > 0;
        analysed.push_back(st);
        a = next;
    }
    if (!any_cell && !always) return 0;
    int chain = 0;
    for (size_t i = 0; i < analysed.size(); ++i) {
        const int cell = as_cell(target, analysed[i], values[i]->get());
        if (cell < 0) return cell;
        if (const int st = append(target, &chain, cell); st < 0) return st;
    }
    return chain;
}

// A substring of a field needs no function call in the target: the field cell is narrowed to the
// wanted characters. A constant text is evaluated, and a computed text keeps its call.
int wanseg(grctx* target, s_cdf* d, grctx* source, int node, res_u* value) {
    const s_exp call = *cell_at(source, node);
    local_value text;
    const int analysed = wh_ana(target, d, source, call.header, text.get());
    if (analysed < 0) return analysed;
    if (analysed == 0) {
        const int st = evalue(value, source, node);
        return st < 0 ? st : 0;
    }
    if (cell_at(target, analysed)->code != FIELD_CELL) {
        // A computed string: the call stays, with its other arguments.
        const s_exp* first = cell_at(source, call.header);
        const int rest = first != nullptr ? first->next : 0;
        const int others = rest != 0 ? arguments(target, d, source, rest, true) : 0;
        if (others < 0) return others;
        // The remaining arguments are linked behind the text, so the new call has the same order
        // of arguments as the source.
        if (others != 0)
            if (const int st = upepnx(target, analysed, others); st < 0) return st;
        return stfexp(target, call.code, call.objectId, analysed, 0, call.type, 0);
    }
    if (!is_char_type(cell_at(target, analysed)->type)) return err_tvl(10, "%s", keyword(call.code));
    int start = 0, length = 0;
    if (const int st = substring_range(source, &call, &start, &length); st < 0) return st;
    s_exp* field = cell_at(target, analysed);
    const int size = field->tail;
    // The range holds no character of the field, so the answer is a constant in value, and the
    // field cell already built is not returned.
    if (start < 1 || length < 1 || start > size) {
        const int st = changeResuType2Clob(value, 0);
        return st < 0 ? st : 0;
    }
    // Types from 378 up use two bytes per character. Characters from 5 with length 30 of a
    // 20-character field at offset 40 give offset 44 for a one-byte type and 48 for a two-byte
    // type; the length is cut to 20 - 5 + 1 = 16.
    field->header += (start - 1) * (field->type >= 378 ? 2 : 1);
    field->tail = std::min(length, size - start + 1);
    return analysed;
}

// A call whose arguments are all constant is evaluated at once; otherwise it is copied with its
// arguments as cells, the constant ones included.
int whanfn(grctx* target, s_cdf* d, grctx* source, int node, res_u* value) {
    const s_exp call = *cell_at(source, node);
    const int args = arguments(target, d, source, call.header);
    if (args < 0) return args;
    if (args == 0) {
        const int st = evalue(value, source, node);
        return st < 0 ? st : 0;
    }
    const int cell = stfexp(target, call.code, call.objectId, args, 0, call.type, 0);
    // LIKE is wrapped in a comparison with 0, so that it stands in the clause as a condition and
    // not as a bare value.
    if (cell < 0 || call.code != LIKE) return cell;
    local_value zero;
    set_integer(zero.get(), 0);
    const int constant = stfcst(target, zero.get());
    if (constant < 0) return constant;
    return stfexp(target, OP_DIFFERENT, 0, cell, constant, 0, 0);
}

// The operand is analysed straight into value, so a constant operand is already in place and is
// changed there. Code 256 goes to uminf; the other code handled here is a null test that gives 1
// or 0.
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

// Both sides are analysed even when the left is constant, so an error on the right is reported.
// Two constants are computed by the engine; a single one is turned into a cell beside the other
// operand.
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

// Drops the parts of an and that cannot change its result. A constant false on either side makes
// the whole false, and a constant true leaves the other side alone as the condition.
int wanand(grctx* target, s_cdf* d, grctx* source, int node, res_u* value) {
    const s_exp cell = *cell_at(source, node);
    local_value left, right;
    const int l = wh_ana(target, d, source, cell.header, left.get());
    if (l < 0) return l;
    if (l == 0) {
        const int t = truth(left.get());
        // When the left side is false the right is not analysed at all, so an error in it goes
        // unreported.
        if (t <= 0) return t < 0 ? t : keep(value, left.get());
    }
    const int r = wh_ana(target, d, source, cell.tail, right.get());
    if (r < 0) return r;
    if (r == 0) {
        const int t = truth(right.get());
        if (t < 0) return t;
        if (t == 0) return keep(value, right.get());
        // The right side is true here: a left side that depends on the table is the whole
        // condition, and two true constants give 1.
        if (l > 0) return l;
        set_integer(value, 1);
        return 0;
    }
    if (l == 0) return r;
    return stfexp(target, OP_AND, cell.objectId, l, r, cell.type, 0);
}

// Mirrors wanand: a constant true on either side gives 1, and a constant false is dropped. A true
// left side ends the analysis before the right is looked at.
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
        // Past this line either the left side was a constant false, so the right decides, or the
        // right is true, which settles the result whatever the left says.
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
    // For x between 2 and 5, the cell holding the bounds is reused as x >= 2, a new cell holds x
    // <= 5, and the original cell joins them with an and. Both comparisons share the one cell for
    // x. A second analysis of the same source meets an ordinary and.
    const s_exp between = *cell_at(source, node);
    const s_exp* bounds = cell_at(source, between.tail);
    if (bounds == nullptr || bounds->code != OP_AND)
        return err_tvl(26, "%s:%d.%s", SOURCE, 152, "wanbetween");
    // Both bounds are read out first, because the cell that holds them is overwritten below.
    const int low = bounds->header, high = bounds->tail;
    const int le = stfexp(source, OP_LE, 0, between.header, high, 0, 0);
    if (le < 0) return le;
    // Fetched again after the new cell was added, so no earlier pointer into the pool is relied
    // on.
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

// --- List functions, run-time expressions, func -------------------------------------------------

// Collects the values a list walk steps through as constant cells of one chain.
struct list_cells {
    grctx* target = nullptr;
    int first = 0;
};
// Carries the collector to constant_step, whose parameters have no room for it. It is set only
// while lisparg runs, so a walk must not start another one.
list_cells* Walk = nullptr;

int constant_step(res_u* value, res_u* /*accumulator*/, tmpstru* /*t*/) {
    const int cell = stfcst(Walk->target, value);
    return cell < 0 ? cell : append(Walk->target, &Walk->first, cell);
}

// Walks the one argument at `node` of the source (its next link set aside for the walk).
int walk_one(grctx* source, int node, list_step step) {
    s_exp* arg = cell_at(source, node);
    if (arg == nullptr) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "lisparg");
    // With the link cut, the walk covers this argument and does not run on into the following
    // ones. The link is put back after a failure too, since the source is used again.
    const int next = arg->next;
    arg->next = 0;
    local_value accumulator;
    tmpstru t{};
    int empty_type = 0;
    const int st = lispro(source, node, step, accumulator.get(), &t, &empty_type);
    reinterpret_cast<tvl::result*>(&t.second)->releaseGroup();
    cell_at(source, node)->next = next;
    return st < 0 ? st : 0;
}

bool is_reference(const s_exp* c) { return c != nullptr && (c->code == VARIABLE || c->code == 329); }

// Decides in a first pass whether to build cells at all. Arguments that are not plain references
// count as depending on the table without being analysed, so only a call made wholly of references
// to ordinary variables goes straight to the engine.
int wanfnl(grctx* target, s_cdf* d, grctx* source, int node, res_u* value) {
    const s_exp call = *cell_at(source, node);
    // First pass: does any argument depend on the table?
    bool any_cell = false;
    const size_t most = source->gr_exp.gc_cmx;
    std::vector<int> args;
    for (int a = call.header; a != 0;) {
        const s_exp* arg = cell_at(source, a);
        if (arg == nullptr || args.size() > most) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "wanfnl");
        field_ref f;
        // A reference is a constant unless it names a field, or a property in property mode.
        const int found = is_reference(arg) && !Property_mode ? reference_field(d, source, arg, &f) : 1;
        if (found < 0) return found;
        any_cell = any_cell || found == 1;
        args.push_back(a);
        a = arg->next;
    }
    if (!any_cell) {
        const int st = evalue(value, source, node);
        return st < 0 ? st : 0;
    }
    int chain = 0;
    for (const int a : args) {
        const s_exp* arg = cell_at(source, a);
        field_ref f;
        int cell = 0;
        if (is_reference(arg) && !Property_mode && reference_field(d, source, arg, &f) == 0) {
            // An ordinary variable may be an array, so it is expanded into one constant cell for
            // each value it holds: an array of three adds three arguments.
            cell = lisparg(target, source, a);
        } else {
            cell = analysed_cell(target, d, source, a);
        }
        if (cell < 0) return cell;
        if (cell == 0) continue;  // an array range with no element
        if (const int st = append(target, &chain, cell); st < 0) return st;
    }
    // Reached when the arguments gave no element at all; the engine then decides what the function
    // returns for an empty list.
    if (chain == 0) {
        const int st = evalue(value, source, node);
        return st < 0 ? st : 0;
    }
    return stfexp(target, call.code, call.objectId, chain, 0, call.type, 0);
}

// Frees a program compiled at run time, unless its failed compilation already freed its group.
void free_compiled(grctx* program) {
    if (program->gr_group != 0 && tvg_if(program->gr_group) != 0) Grammar_free(program);
    program->gr_group = 0;
}

int waneva(grctx* target, s_cdf* d, grctx* source, int node, res_u* value) {
    grctx local{};
    // The text is compiled into a local program and its root analysed like any other cell. The
    // cells are built in the target, so the local program can be freed as soon as the analysis
    // ends.
    const int root = prep_eval(source, cell_at(source, node)->header, '@', &local);
    const int st = root < 0 ? root : wh_ana(target, d, &local, root, value);
    free_compiled(&local);
    return st;
}

// Passes a call on as cells without evaluating it, so it gives a cell or an error and does not use
// value. The name becomes a pair of identifier cells for program and label, and the arguments come
// from the call's tail, not its header.
int wanfun(grctx* target, s_cdf* d, grctx* source, int node, res_u* /*value*/) {
    const s_exp call = *cell_at(source, node);
    const s_exp* names = cell_at(source, call.header);
    if (names == nullptr) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "wanfun");
    std::string program, label;
    if (names->code == STATIC_NAME) {
        // A written name with two parts gives program and label; with one part it is the label,
        // and the program name stays empty.
        if (names->tail != 0) {
            program = std::string(name_at(source, names->header)).substr(0, 255);
            label = std::string(name_at(source, names->tail)).substr(0, 255);
        } else {
            label = std::string(name_at(source, names->header)).substr(0, 255);
        }
    } else {
        local_value text;
        if (const int st = evalue(text.get(), source, call.header); st < 0) return st;
        if (text.get()->type != TYP_CLBFILE) return err_tvl(10, "%s", keyword(call.code));
        const std::string whole = reinterpret_cast<tvl::result*>(text.get())->toString();
        // The name is split at its first point: "calc.sum" gives program "calc" and label "sum".
        // Both "sum" and ".sum" mean the label "sum" in the running program.
        const size_t point = whole.find('.');
        label = point == std::string::npos ? whole : whole.substr(point + 1);
        program = point == std::string::npos || point == 0 ? source->gr_name : whole.substr(0, point);
    }
    if (program.size() > 255 || label.size() > 255)
        return err_tvl(10, "%s", keyword(call.code));
    // The names are entered in the target's own pool, because a position in the source's pool
    // means nothing there.
    const int p = stfide(target, program.c_str());
    const int l = p < 0 ? p : stfide(target, label.c_str());
    if (l < 0) return l;
    const int pcell = stfexp(target, IDENTIFIER, p, 0, 0, 0, 0);
    const int lcell = pcell < 0 ? pcell : stfexp(target, IDENTIFIER, l, 0, 0, 0, 0);
    if (lcell < 0) return lcell;
    const int name = stfexp(target, STATIC_NAME, 0, pcell, lcell, 0, 0);
    if (name < 0) return name;
    int chain = 0;
    // Constant arguments become cells as well, since the call itself is not carried out here. The
    // count ends a chain that loops.
    for (int a = call.tail, count = 0; a != 0; ++count) {
        const s_exp* arg = cell_at(source, a);
        if (arg == nullptr || count > static_cast<int>(source->gr_exp.gc_cmx))
            return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "wanfun");
        const int next = arg->next;
        const int cell = analysed_cell(target, d, source, a);
        if (cell < 0) return cell;
        if (const int st = append(target, &chain, cell); st < 0) return st;
        a = next;
    }
    return stfexp(target, call.code, call.objectId, name, chain, call.type, 0);
}

// The texts of a one-dimension text array argument, each at most 63 characters.
std::vector<std::string>* Texts = nullptr;

int text_step(res_u* value, res_u* /*accumulator*/, tmpstru* /*t*/) {
    const std::string text = reinterpret_cast<tvl::result*>(value)->toString();
    if (text.size() > 63) return err_tvl(70, "%s:%d.%s", SOURCE, 729, "wanyda");
    Texts->push_back(text);
    return 0;
}

int text_array(grctx* source, int node, std::vector<std::string>* out) {
    s_exp* ref = cell_at(source, node);
    if (!is_reference(ref)) return err_tvl(55, "%s:%d.%s", SOURCE, 723, "wanyda");
    varan* var = nullptr;
    int count = 0;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    // Looks the variable up only to check its type and dimensions; both are copied before
    // free_tmpvar, after which the variable must not be read.
    if (const int st = getVariable(source, ref, &var, &count, indexes); st < 0) return st;
    const unsigned type = var->type;
    const int ndim = var->ndim;
    free_tmpvar(var);
    if (ndim > 1) return err_tvl(55, "%s:%d.%s", SOURCE, 723, "wanyda");
    if (type != 381 && type != 378 && type != 306) return err_tvl(70, "%s:%d.%s", SOURCE, 729, "wanyda");
    Texts = out;
    const int st = walk_one(source, node, text_step);
    Texts = nullptr;
    return st;
}

// The YData switches of the compiler, set for one compilation and cleared on every path.
struct ydata_mode {
    ydata_mode(std::vector<std::string> fields, std::vector<std::string> classes) {
        // The count is that of the shorter list, so each field has a class, and it is taken before
        // the lists are moved away.
        Nb_Ydata_fields = static_cast<int>(std::min(fields.size(), classes.size()));
        Ydata_fields = std::move(fields);
        Ydata_classes = std::move(classes);
        Ydata = 1;
    }
    ~ydata_mode() {
        Ydata = 0;
        Ydata_fields.clear();
        Ydata_classes.clear();
        Nb_Ydata_fields = 0;
    }
};

int wanyda(grctx* target, s_cdf* d, grctx* source, int node, res_u* value) {
    const s_exp call = *cell_at(source, node);
    const s_exp* text = cell_at(source, call.header);
    const s_exp* first = text != nullptr ? cell_at(source, text->next) : nullptr;
    if (first == nullptr || first->next == 0) return err_tvl(55, "%s:%d.%s", SOURCE, 723, "wanyda");
    // The call has three arguments in a chain: the text to compile, the array of fields and the
    // array of classes.
    const int fields_node = text->next, classes_node = first->next;
    std::vector<std::string> fields, classes;
    if (const int st = text_array(source, fields_node, &fields); st < 0) return st;
    if (const int st = text_array(source, classes_node, &classes); st < 0) return st;
    grctx local{};
    int st = 0;
    {
        // The inner block ends the mode right after the compilation. The analysis that follows may
        // compile other texts, and those must not see these lists.
        ydata_mode mode(std::move(fields), std::move(classes));
        st = prep_eval(source, call.header, '@', &local);
    }
    if (st >= 0) st = wh_ana(target, d, &local, st, value);
    free_compiled(&local);
    return st;
}

// --- Property mode ----------------------------------------------------------------------------

// The lists of engine designations and of property names of the YData property mode.
varan* Wydatavar[2] = {nullptr, nullptr};

// The element `i` (0-based) of a list of Wydatavar as text; "" past its end.
std::string list_text(varan* list, int i) {
    if (list == nullptr || i >= (list->ndim <= 1 ? list->dim : 1)) return "";
    local_value v;
    // Positions count from 0 here but from the list's own lower bound in the variable. A list
    // without dimensions is read without an index and has just one element.
    int16_t index = static_cast<int16_t>(list->low + i);
    if (get_value(list, &index, list->ndim == 0 ? 0 : 1, v.get()) < 0) {
        raz_err();
        return "";
    }
    return reinterpret_cast<tvl::result*>(v.get())->toString();
}

// Whether a designation "[class:abbreviation]field", "[abbreviation]field" or "field" names the
// reference.
bool designates(const std::string& entry, const char* letter, const char* abbreviation,
                const char* field) {
    // The entry "[F:AB]name" needs class F, abbreviation AB and the field name to agree; with the
    // class left empty, any class fits. In "[AB]name" the bracket is read as an abbreviation, and
    // a bare "name" fits the field whatever its class.
    std::string cls, abv, name = entry;
    if (!entry.empty() && entry[0] == '[') {
        const size_t close = entry.find(']');
        if (close == std::string::npos) return false;
        const std::string inside = entry.substr(1, close - 1);
        name = entry.substr(close + 1);
        const size_t colon = inside.find(':');
        if (colon == std::string::npos) {
            abv = inside;
        } else {
            cls = inside.substr(0, colon);
            abv = inside.substr(colon + 1);
        }
        if (!cls.empty() && cls != letter) return false;
        if (abv != (abbreviation != nullptr ? abbreviation : "")) return false;
    }
    return name == field;
}

// Replaces wanvar in property mode: a reference with a class or abbreviation becomes a field cell
// that carries a property name. Other references are evaluated and stored as constant cells, so
// success gives a cell and not a bare constant.
int wanprp(grctx* target, s_cdf* /*d*/, grctx* source, int node, res_u* value) {
    const s_exp* ref = cell_at(source, node);
    int index = 0;
    if (ref->code == VARIABLE && ref->header != 0) {
        const s_exp* first_index = cell_at(source, ref->header);
        if (first_index == nullptr) return err_tvl(26, "ana_wher");
        // A property takes a single index; without one the index stays 0.
        if (first_index->next != 0) return err_tvl(5, "%s:%d.%s", SOURCE, 1741, "wanprp");
        if (const int st = evaint(source, ref->header, &index); st < 0) return st;
    }
    int kind = 0;
    const char* abbreviation = nullptr;
    const char* field = nullptr;
    int cls = 0;
    if (ref->code == VARIABLE &&
        (identifier_of(source, ref, &cls, &field) < 0 || class_of(source, cls, &kind, &abbreviation) < 0)) {
        raz_err();
        kind = 0;
        abbreviation = nullptr;
    }
    if (ref->code != VARIABLE || (kind == 0 && abbreviation == nullptr)) {
        const int st = evalue(value, source, node);
        return st < 0 ? st : stfcst(target, value);
    }
    const char letter[2] = {kind > 0 && kind < 11 ? KIND_LETTERS[kind] : '\0', 0};
    std::string property;
    // The search ends at the first empty designation, so entries after a gap are not seen. The
    // first match gives the property at the same position in the other list.
    for (int i = 0;; ++i) {
        const std::string entry = list_text(Wydatavar[0], i);
        if (entry.empty()) break;
        if (designates(entry, letter, abbreviation, field)) {
            property = list_text(Wydatavar[1], i);
            break;
        }
    }
    // Without a listed property the reference itself serves as the name, for instance "[F:AB]name"
    // when it has both a class and an abbreviation.
    if (property.empty()) {
        char name[400];
        if (letter[0] != 0 && abbreviation != nullptr)
            std::snprintf(name, sizeof name, "[%s:%s]%s", letter, abbreviation, field);
        else if (letter[0] != 0 || abbreviation != nullptr)
            std::snprintf(name, sizeof name, "[%s]%s", abbreviation != nullptr ? abbreviation : letter, field);
        else
            std::snprintf(name, sizeof name, "%s", field);
        property = name;
    }
    if (property.size() > 127) return err_tvl(5, "%s:%d.%s", SOURCE, __LINE__, "wanprp");
    const int position = stfide(target, property.c_str());
    if (position < 0) return position;
    const int identifier = stfexp(target, IDENTIFIER, position, 0, 0, 0, 0);
    if (identifier < 0) return identifier;
    // This field cell is laid out differently from that of a table: the identifier takes the place
    // of the file number and the index cell that of the type. The offset and length stay 0 until
    // wanprs fills them.
    local_value n;
    set_integer(n.get(), index);
    const int element_cell = stfcst(target, n.get());
    if (element_cell < 0) return element_cell;
    return stfexp(target, FIELD_CELL, identifier, 0, 0, element_cell, 0);
}

// Replaces wanseg in property mode. The size of a property is not known here, so start and length
// are stored in its cell as asked, without cutting; a text that is not a property is refused.
int wanprs(grctx* target, s_cdf* d, grctx* source, int node, res_u* /*value*/) {
    const s_exp call = *cell_at(source, node);
    local_value text;
    const int analysed = wh_ana(target, d, source, call.header, text.get());
    if (analysed < 0) return analysed;
    if (analysed == 0) return err_tvl(5, "%s:%d.%s", SOURCE, 1841, "wanprs");
    if (cell_at(target, analysed)->code != FIELD_CELL) return err_tvl(5, "%s:%d.%s", SOURCE, 1849, "wanprs");
    int start = 0, length = 0;
    if (const int st = substring_range(source, &call, &start, &length); st < 0) return st;
    if (start < 1 || length < 1) return err_tvl(5, "%s:%d.%s", SOURCE, 1855, "wanprs");
    s_exp* property = cell_at(target, analysed);
    property->header = start;
    property->tail = length;
    return analysed;
}

// A fresh program in a temporary group, freed with it.

}  // namespace

int wh_ini() {
    std::fill(std::begin(Whan), std::end(Whan), nullptr);
    for (int c = 9; c <= 50; ++c) Whan[c] = whanfn;
    for (int c : {53, 54, 59, 64, 65, 66, 68, 69, 81, 82, 86, 91, 93, 94, 95, 96, 99, 100, 101,
                  102, 105, 106, 107, 108, 111, 114, 115, 190})
        Whan[c] = whanfn;
    for (int c = LEFT; c <= SEG; ++c) Whan[c] = wanseg;
    Whan[191] = wanbetween;
    Whan[335] = wankey;
    Whan[256] = Whan[257] = whanou;
    for (int c = 258; c <= 272; ++c) Whan[c] = whanob;
    // Must come after the loop above, which covers these two codes as well and would otherwise
    // leave them with whanob, without any shortening of constant conditions.
    Whan[OP_OR] = whanor;
    Whan[OP_AND] = wanand;
    Whan[VARIABLE] = Whan[SYSTEM_VARIABLE] = wanvar;
    for (int c = 73; c <= 79; ++c) Whan[c] = wanfnl;
    Whan[98] = wanfnl;
    Whan[89] = waneva;
    Whan[189] = wanyda;
    // Forgets the lists of an earlier property mode. Since the table was emptied first, the entry
    // of set_wanfun is gone too and has to be set again when needed.
    Wydatavar[0] = Wydatavar[1] = nullptr;
    return 0;
}

// Returns the first cell of the chain, or 0 when the argument holds no value, which callers must
// tell apart from an error.
int lisparg(grctx* target, grctx* source, int node) {
    list_cells cells{target, 0};
    Walk = &cells;
    const int st = walk_one(source, node, constant_step);
    Walk = nullptr;
    return st < 0 ? st : cells.first;
}

// References and substrings are switched together, because wanseg would take the index cell of a
// property for a field type. The two lists are kept as pointers, so they must stay alive until the
// mode is switched off.
int set_wan_prp(int mode, varan* designations, varan* properties) {
    const bool on = mode != 0;
    for (int c : {VARIABLE, SYSTEM_VARIABLE}) Whan[c] = on ? wanprp : wanvar;
    for (int c = LEFT; c <= SEG; ++c) Whan[c] = on ? wanprs : wanseg;
    Property_mode = on;
    Wydatavar[0] = on ? designations : nullptr;
    Wydatavar[1] = on ? properties : nullptr;
    return 0;
}

int set_wanfun() {
    // While this entry is empty, a call of code 80 is evaluated by the engine as a constant; with
    // it set, the call is passed on as cells.
    Whan[80] = wanfun;
    return 0;
}

int unset_wanfun() {
    Whan[80] = nullptr;
    return 0;
}

int wh_ana(grctx* target, s_cdf* descriptor, grctx* source, int node, res_u* value) {
    // A program read from outside may loop back on itself: the nesting is bounded.
    static int depth = 0;
    // The central step of the analysis. Callers must test the sign: a positive cell belongs to the
    // target, and with 0 the answer is in value, where it is easily lost if the result is taken
    // for a cell number.
    const s_exp* cell = cell_at(source, node);
    if (cell == nullptr || depth >= MAX_NESTING) return err_tvl(26, "ana_wher");
    const int code = cell->code;
    if (code >= 0 && code < WHAN_CODES && Whan[code] != nullptr) {
        ++depth;
        const int st = Whan[code](target, descriptor, source, node, value);
        --depth;
        return st;
    }
    const int st = evalue(value, source, node);
    return st < 0 ? st : 0;
}

// Returns 0 when the clause is a constant true, because no selection is needed then. Otherwise the
// clause is built in a scratch program and cr_sel makes the selection from it.
int ana_sel(s_cdf* descriptor, grctx* program, int where) {
    scratch_program work("ana_sel");
    if (work.program == nullptr) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "ana_sel");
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
        // The constant is compared with itself for being different, which holds for no record; an
        // empty result thus takes the same path as other selections.
        root = stfexp(work.program, OP_DIFFERENT, 0, constant, constant, 0, 0);
        if (root < 0) return root;
    }
    return cr_sel(descriptor, work.program, root);
}

// Turns a list of assignments into a chain of cells. Each new cell links to the one before it, so
// the assignments A, B and C come out as C, B, A.
int ana_up(grctx* target, s_cdf* descriptor, grctx* source, int first) {
    int chain = 0;
    const int most = static_cast<int>(source->gr_ins.gc_cmx);
    for (int i = first, count = 0; i != 0; ++count) {
        if (i < 1 || i > most || count > most) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "ana_up");
        const s_ins statement = *gt_ins(source, i);
        local_value unused;
        const int field = wh_ana(target, descriptor, source, statement.elt1, unused.get());
        if (field < 0) return field;
        // The left side must come out as a field of the descriptor's tables; a constant or a
        // computed value there is error 5.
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
    // 0 or less means there is no selection, so razlog_fil can call this without testing first.
    if (selection <= 0) return 0;
    s_cdf* d = nullptr;
    if (const int st = get_cdf(slot, &d); st < 0) return st;
    return dl_sel(d, selection);
}

int selcou(int slot) {
    s_cdf* d = nullptr;
    if (const int st = get_cdf(slot, &d); st < 0) return st;
    // The current key is numbered from 1, and 0 means none, which is reported as error 21.
    if (d->current_key < 1 || d->current_key > d->key_count || d->keys[d->current_key - 1] == nullptr)
        return err_tvl(21, "%s:%d.%s", SOURCE, __LINE__, "selcou");
    scratch_program work("selcou");
    if (work.program == nullptr) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "selcou");
    const k_cst* key = d->keys[d->current_key - 1];
    const int designation = stfexp(work.program, KEY_CELL, key->number, 0, 0, 0, 0);
    if (designation < 0) return designation;
    // Read mode 4 with no values: the record the key's current value designates.
    const int compare =
        stfexp(work.program, KEY_COMPARE_CELL, 4, 0, designation, Vfilenume[d->base_slot], 0);
    if (compare < 0) return compare;
    return cr_sel(d, work.program, compare);
}

// Builds a selection for the record at the current key, deletes through it, and drops the
// selection even if the deletion failed. The status of the deletion comes first; a failure to drop
// is returned only after a successful deletion.
int dl_cur(int slot) {
    const int selection = selcou(slot);
    if (selection < 0) return selection;
    const int status = del_enr(slot, 0);
    const int dropped = razsel(slot, selection);
    return status < 0 || dropped >= 0 ? status : dropped;
}

// Reverses the numbering used by field cells by searching the open slots for the same Vfilenume
// value. A number of 0 names no table. Errors from the search are cleared before error 20 is
// recorded.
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
    // The smaller of the reported size and the real buffer length is the limit. A 4-byte field at
    // offset 40 needs 44 bytes, so a limit of 43 gives an error instead of an address past the
    // end.
    size = std::min<int32_t>(size, static_cast<int32_t>(cbu_len(buffer)));
    if (record == nullptr || cell->header < 0 || bytes <= 0 || cell->header + bytes > size)
        return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "gt_fch");
    *address = record + cell->header;
    *type = static_cast<unsigned>(cell->type);
    *length = cell->tail;
    return 0;
}

int chamfi_f(res_u* value, grctx* program, s_exp* cell) {
    // The cell number is its distance from cell 0, so the pointer must lie in this program's pool
    // and not be a copy.
    const int node = static_cast<int>(cell - gt_exp(program, 0));
    unsigned char* at = nullptr;
    unsigned type = 0;
    int length = 0;
    if (const int st = gt_fch(program, node, &at, &type, &length); st < 0) return st;
    // The conversion also needs the buffer's handle, which gt_fch does not return, so the slot and
    // buffer are looked up once more.
    const int slot = nutchamfi(cell);
    uint64_t buffer = 0;
    int32_t size = 0;
    if (const int st = buffic(slot, &buffer, &size); st < 0) return st;
    return vad2rs(value, at, buffer, type, length, 0);
}

int wanfield(s_cdf* descriptor, grctx* program, int node, int* slot, const varan** field) {
    const s_exp* ref = cell_at(program, node);
    if (ref == nullptr) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "wanfield");
    field_ref f;
    const int found = reference_field(descriptor, program, ref, &f);
    // The slot and field are written only when the result is 1; after 0 or an error the caller's
    // variables are unchanged.
    if (found <= 0) return found;
    *slot = f.slot;
    *field = f.field;
    return 1;
}

int isgfld(s_cdf* descriptor, grctx* program, int node) {
    const s_exp* ref = cell_at(program, node);
    if (ref == nullptr) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "isgfld");
    field_ref f;
    const int found = reference_field(descriptor, program, ref, &f);
    // A result of 0 covers both a field of a joined table and a reference that is no field, so it
    // does not by itself point to another table.
    return found <= 0 ? found : (f.slot == descriptor->base_slot ? 1 : 0);
}

int vercla(s_cdf* descriptor, grctx* program, int node) {
    const s_exp* ref = cell_at(program, node);
    if (ref == nullptr) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "vercla");
    field_ref f;
    const int found = reference_field(descriptor, program, ref, &f);
    // The counterpart of isgfld: 1 for a field of a joined table, 0 for one of the base table and
    // for anything that is no field.
    return found <= 0 ? found : (f.slot != descriptor->base_slot ? 1 : 0);
}
