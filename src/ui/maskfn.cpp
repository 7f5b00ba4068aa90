/*
 * Answers questions about mask pages and about single elements of mask or bit variables while an
 * expression is evaluated. A handler works out its operand from the calling cell, writes the
 * answer into the result record and returns 0 or a negative error, so the record holds an answer
 * only after 0. The page functions take their page from page_argument; varinit_f resolves a
 * variable reference and its indexes to a descriptor and then branches on the class family.
 * Handlers bound to several function codes tell them apart by the cell's code, so the binding
 * table and those tests must agree.
 */
#include "ui/maskfn.h"

#include <cstring>
#include <string_view>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "eval/evalvar.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "interp/cells.h"
#include "store/toktab.h"
#include "ui/mkges.h"
#include "ui/mklook.h"
#include "ui/mkmaps.h"
#include "values/result.h"

namespace {

constexpr int VARMODE = 110, VARINIT = 111;
constexpr int MASKNBF = 117, MASKLEV = 118, MASKNAM = 119, MASKABR = 120, MASKCLA = 121,
              MASKRK = 122, MASKSIZ = 123;
constexpr int EXPRESSION_ARGUMENT = 312, CLASS_CELL_ARGUMENT = 314;
// Class families of the variables varinit_f serves.
constexpr int MASK_FAMILY = 5, BIT_FAMILY = 9;
constexpr int MAP_ENTRY = 0, MAP_RESET = 1, MAP_VISIBLE = 2;

// An unknown code yields an empty string, because the result goes straight to a %s format, which
// must not get a null pointer.
const char* function_name(int code) {
    const char* name = recup_tok(1, code);
    return name != nullptr ? name : "";
}

int integer(res_u* value, int64_t n) {
    value->type = TYP_INTEGER;
    value->int_val = n;
    return 0;
}

// The page the function's first argument names: a mask class reference resolved to its page,
// or an expression giving the page number (negative: error 50 with the function's name). Any
// other form is error 26 with `handler`.
int page_argument(grctx* program, s_exp* cell, const char* handler) {
    if (cell->type == CLASS_CELL_ARGUMENT) return give_gnum(program, cell->header, MASK_KIND);
    if (cell->type != EXPRESSION_ARGUMENT) return err_tvl(26, "%s", handler);
    int page = 0;
    const int rc = evaint(program, cell->header, &page);
    if (rc < 0) return rc;
    // Zero passes as a page number here; only a negative value becomes error 50, which keeps
    // negative returns free for errors.
    return page >= 0 ? page : err_tvl(50, "%s", function_name(cell->code));
}

// A text of the page record (null: none) as the function's string result.
int text_result(res_u* value, intptr_t address, size_t most) {
    // Storage is allocated only when the result has none yet, and the type is set afterwards, so a
    // failed allocation leaves the type as it was.
    if (value->vsu == nullptr) {
        const int st = resultAllocateVsu(value, 255, "chaine variable, maskfn_f");
        if (st < 0) return st;
    }
    value->type = TYP_CLBFILE;
    // The address arrives as an integer because mk_inf answers numbers and texts alike in that
    // form. strnlen stops at the field size, so a text filling its field without a closing zero is
    // not read past the end.
    const char* text = reinterpret_cast<const char*>(address);
    const std::string_view s = text != nullptr ? std::string_view(text, strnlen(text, most))
                                               : std::string_view();
    const int st = resultCopyStringUtf(value, s);
    // When the copy fails, a non-zero Vstat1 takes precedence and is returned negated; otherwise
    // the copy's own status is returned.
    return st < 0 ? (Vstat1 != 0 ? -Vstat1 : st) : 0;
}

// Releases a temporary variable descriptor on every path.
struct tmpvar {
    // Owned by this object once give_fwvar has filled it. Do not copy the object: both copies
    // would release the same descriptor.
    varan* var = nullptr;
    ~tmpvar() { free_tmpvar(var); }
};

// The mode of a mask variable element's zone: 1 when entry is not allowed, else 3 for a zone
// that only shows, 1 for a protected one, 0 for a visible one and 2 for one input passes over.
int zone_mode(int page, const char* name, int element) {
    // The order of the tests matters, since the first match wins: an element closed to entry is
    // mode 1 even if its zone only shows. With entry 1, prt_nv 2 and visible 0, the earlier tests
    // all pass and the mode is 2.
    const int entry = fin_nv(page, name, element, MAP_ENTRY);
    if (entry <= 0) return entry < 0 ? entry : 1;
    const int shown = prt_nv(page, name, element);
    if (shown < 0) return shown;
    if (shown == 3) return 3;
    if (shown == 0) return 1;
    const int visible = fin_nv(page, name, element, MAP_VISIBLE);
    if (visible < 0) return visible;
    return visible != 0 ? 0 : 2;
}

}  // namespace

int maskfn_f(res_u* value, grctx* program, s_exp* cell) {
    const int page = page_argument(program, cell, "maskfn_f");
    if (page < 0) return page;
    switch (cell->code) {
        case MASKNBF:
            return integer(value, mk_inf(page, MKI_ZONES));
        case MASKLEV:
            return integer(value, mk_inf(page, MKI_LEVEL));
        case MASKNAM:
            return text_result(value, mk_inf(page, MKI_NAME), sizeof(mkpg::name));
        case MASKABR:
            return text_result(value, mk_inf(page, MKI_ABBREV), sizeof(mkpg::abbrev));
        case MASKCLA:
            return integer(value, mk_rcl(page));
        case MASKSIZ: {
            const uint32_t group = gr_msk(page);
            return integer(value, group != 0 ? tvg_siz(group) : 0);
        }
        default:
            return err_tvl(26, "maskfn_f");
    }
}

int maskrk_f(res_u* value, grctx* program, s_exp* cell) {
    const int page = page_argument(program, cell, function_name(cell->code));
    if (page < 0) return page;
    // A page that is not loaded answers 0 before the second argument is evaluated. Only the sign
    // of that argument counts: 1 and 5 both ask for the first rank, -3 for the last.
    if (loaded_page(page) == nullptr) return integer(value, 0);
    int item = 0;
    const int rc = evaint(program, cell->tail, &item);
    if (rc < 0) return rc;
    if (item == 0) return integer(value, 0);
    return integer(value, mk_inf(page, item > 0 ? MKI_FIRST_RANK : MKI_LAST_RANK));
}

int varinit_f(res_u* value, grctx* program, s_exp* cell) {
    s_exp* reference = exp_at(program, cell->header, "varinit_f");
    if (reference == nullptr) return recorded();
    if (!is_reference_cell(reference)) return err_tvl(50, "%s", function_name(cell->code));
    unsigned cref = 0, ident = 0;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    int count = varexp_info(program, reference, &cref, &ident, indexes);
    if (count < 0) return count;
    // Indexes written as further arguments follow the reference.
    for (int node = reference->next; node != 0;) {
        // Tested before the store, so the array is never overrun. If the reference itself held one
        // index and two arguments follow, they land in indexes[1] and indexes[2] and count ends at
        // 3.
        if (count >= VAR_MAX_INDEXES) return err_tvl(55, "%s", function_name(cell->code));
        const s_exp* following = exp_at(program, node, "varinit_f");
        if (following == nullptr) return recorded();
        int index = 0;
        const int rc = evaint(program, node, &index);
        if (rc < 0) return rc;
        // Indexes are kept in 16 bits; without this test 40000 would be stored as -25536 and
        // address another element.
        if (index < -32768 || index > 32767) return err_tvl(8, "%s", function_name(cell->code));
        indexes[count++] = static_cast<int16_t>(index);
        node = following->next;
    }
    varan* base = nullptr;
    int rc = give_var(program, static_cast<int>(cref), static_cast<int>(ident), &base, 0);
    if (rc < 0) return rc;
    tmpvar found;
    rc = give_fwvar(program, var_fnxt(program, reference), base, indexes, &count, &found.var);
    if (rc < 0) return rc;
    const int family = cl_inf(found.var->class_index, 7);
    if (family == MASK_FAMILY) {
        const int page = rcl_mk(found.var->class_index);
        // Only the first index selects the element of a mask variable; a reference without indexes
        // uses element 0.
        const int element = count >= 1 ? indexes[0] : 0;
        if (cell->code == VARMODE) {
            const int mode = zone_mode(page, found.var->name, element);
            return mode < 0 ? mode : integer(value, mode);
        }
        const int due = fin_nv(page, found.var->name, element, MAP_RESET);
        // The map's answer is inverted: 0 in the reset map gives varinit 1, anything positive
        // gives 0.
        return due < 0 ? due : integer(value, due == 0 ? 1 : 0);
    }
    if (family == BIT_FAMILY) {
        if (cell->code == VARMODE) return err_tvl(50, "varmode");
        int bit = 0;
        rc = getvbit(found.var, count, indexes, &bit);
        return rc < 0 ? rc : integer(value, bit != 0 ? 1 : 0);
    }
    return err_tvl(50, "varinit");
}

int bind_mask_functions() {
    struct binding {
        int code;
        calc_fn handler;
    };
    static constexpr binding bindings[] = {
        {MASKNBF, maskfn_f}, {MASKLEV, maskfn_f}, {MASKNAM, maskfn_f}, {MASKABR, maskfn_f},
        {MASKCLA, maskfn_f}, {MASKSIZ, maskfn_f}, {MASKRK, maskrk_f},  {VARINIT, varinit_f},
        {VARMODE, varinit_f},
    };
    // Stops at the first failure, with the bindings made before it left in place.
    for (const binding& b : bindings) {
        const int st = bind_calculator(b.code, b.handler);
        if (st < 0) return st;
    }
    return 0;
}
