/*
 * Carries out the statements that open, close, copy and flag masks, close tables and boxes, and
 * flush client requests. A handler reads its statement cell and returns the next node to run, or a
 * negative error that stops it. Opening goes through fixed stages: mskarg turns the written list
 * into page records, cmifnot processes them, and madef locks their slots and makes them the
 * current mask definitions, which page_operand later reads as the default mask. Closing walks a
 * list of class names and takes each closed table or mask out of its definition list.
 */
#include "ui/maskstmt.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "comm/request.h"
#include "eval/deflist.h"
#include "eval/evalvar.h"
#include "foundation/errors.h"
#include "interp/cells.h"
#include "interp/execute.h"
#include "interp/uiservices.h"
#include "interp/value.h"
#include "store/toktab.h"
#include "tables/fildesc.h"
#include "ui/ceputi.h"
#include "ui/inputbox.h"
#include "ui/mkges.h"
#include "ui/mklook.h"
#include "values/convert.h"

namespace {

constexpr int CODE_MASK = 21, CODE_CLOSE = 129, CODE_ENVZO = 190, CODE_TRANSMASK = 121,
              CODE_SETMOK = 119;
constexpr int COMPUTED_MASK_NAME = 315;
constexpr int TABLE_KIND = 6;
constexpr int KEYWORD_FILE = 20, KEYWORD_MASK = 21;
constexpr const char* SOURCE = "src/ui/maskstmt";

const char* keyword(int code) {
    const char* name = recup_tok(3, code);
    return name != nullptr ? name : "";
}

// The name at a position of the program's name pool; "" outside it.
const char* pooled(const grctx* program, int position) {
    const char* name = mk_name(program, position);
    return name != nullptr ? name : "";
}

// A class name as a statement names it: the kind its letter part gives (0 without one, -1 for
// a letter part that is no kind letter) and the abbreviation (its second part when present,
// else its first).
struct class_name {
    int kind = 0;
    const char* abbreviation = "";
    char text[260] = {};  // the bracketed class text, for the errors
};

int decode_class(grctx* program, int c, const char* function, class_name* out) {
    // Class numbers start at 1, so 0 and anything above the program's class count are refused
    // before the cell is fetched.
    if (c <= 0 || static_cast<uint32_t>(c) > program->gr_cla.gc_cmx)
        return err_tvl(26, "%s: class %d out of range", function, c);
    const s_cla* cell = gt_cla(program, c);
    const int a = cell->ca_class, p = cell->ca_sclas;
    // Below 20 the first part is a letter code, two codes to a kind: 11 and 12 both give kind 6,
    // the table kind, and 0 gives kind 0. From 20 on it is a position in the name pool, so it is
    // either the abbreviation itself or, when a second part follows, an invalid kind marked -1.
    if (a < 20) {
        out->kind = (a + 1) / 2;
        out->abbreviation = pooled(program, p);
    } else {
        out->kind = p == 0 ? 0 : -1;
        out->abbreviation = pooled(program, p != 0 ? p : a);
    }
    clag_nom(program, a, p, out->text);
    return 0;
}

// The level a Close works on: all levels, or the current nesting level + 1 with Local.
int close_level(int flag) { return flag == KEYWORD_LOCAL ? Pror.pr_level + 1 : 0; }

// Calls close_one for each class name of the list at node; 0 or the first failure.
template <typename Fn>
int each_name(grctx* program, int node, Fn close_one) {
    // A list cannot hold more nodes than the program has expression cells, so this bound ends a
    // chain that loops back on itself with error 26. Names are handled as the walk reaches them:
    // when one fails, those before it are already closed.
    const int most = static_cast<int>(program->gr_exp.gc_cmx);
    for (int guard = 0; node != 0; ++guard) {
        const s_exp* entry = exp_at(program, node, "close_i");
        if (entry == nullptr) return recorded();
        if (guard > most) return err_tvl(26, "close_i");
        class_name name;
        int st = decode_class(program, entry->code, "close_i", &name);
        if (st < 0 || (st = close_one(name)) < 0) return st;
        node = entry->next;
    }
    return 0;
}

int close_tables(grctx* program, int node, int level) {
    // Without a list everything at the level is closed and the definition list is replaced by an
    // empty one, which is just its closing 0. It is replaced only after the close has succeeded.
    if (node == 0) {
        const int st = c_file(0, 1, level, -1);
        if (st < 0) return st;
        const int32_t none[] = {0};
        return set_def(TABLE_KIND, none);
    }
    return each_name(program, node, [level](const class_name& name) {
        // Kind 0, a name written without a kind letter, is accepted because the statement already
        // says what is closed; a letter for another kind, or the invalid kind -1, is error 20.
        if (name.kind != 0 && name.kind != TABLE_KIND) return err_tvl(20, "%s", name.text);
        const int slot = fil_abv(name.abbreviation);
        if (slot <= 0) return err_tvl(20, "%.8s", name.abbreviation);
        const int st = c_file(slot, 1, level, -1);
        return st < 0 ? st : rem_def(TABLE_KIND, slot);
    });
}

int close_masks(grctx* program, int node, int level) {
    if (node == 0) {
        const int st = c_noma(0, 1, level);
        if (st < 0) return st;
        const int32_t none[] = {0};
        return set_def(MASK_KIND, none);
    }
    return each_name(program, node, [level](const class_name& name) {
        if (name.kind != 0 && name.kind != MASK_KIND) return err_tvl(47, "%s", name.text);
        const int page = abv_mk(name.abbreviation);
        if (page <= 0) return err_tvl(47, "%.8s", name.abbreviation);
        const int st = c_noma(page, 1, level);
        return st < 0 ? st : rem_def(MASK_KIND, page);
    });
}

int close_boxes(grctx* program, int node, int keyword_code, int level) {
    if (node == 0) return cl_box(keyword_code, 0, level);
    return each_name(program, node, [keyword_code, level](const class_name& name) {
        // Boxes have no kind letter, so any kind other than 0 is refused, unlike for tables and
        // masks. The keyword is handed on to cl_box together with the box.
        if (name.kind != 0) return err_tvl(7, "%s", name.text);
        const int box = finpob(name.abbreviation);
        return box < 0 ? box : cl_box(keyword_code, box, level);
    });
}

bool closes_boxes(int keyword_code) {
    // The range leaves out 136: close_i answers that code, like any other not listed here, with
    // error 26.
    return keyword_code == 67 || keyword_code == 135 ||
           (keyword_code >= 137 && keyword_code <= 142) || keyword_code == 148;
}

}  // namespace

int page_operand(grctx* program, int mask_class) {
    if (mask_class != 0) return give_gnum(program, mask_class, MASK_KIND);
    // madef stores the pages in the order written and ends them with 0, so the first entry is the
    // first mask named and an empty list reads as 0.
    const uint16_t* list = def_list(MASK_KIND);
    return list != nullptr ? list[0] : 0;
}

int mskarg(grctx* program, mkpg* work, int node) {
    const int most = static_cast<int>(program->gr_exp.gc_cmx);
    int count = 0;
    for (int guard = 0; node != 0; ++guard) {
        const s_exp* element = exp_at(program, node, "mskarg");
        if (element == nullptr) return recorded();
        if (guard > most) return err_tvl(26, "mskarg");
        // Checked before the record is touched: the 80th element fills work[79], and an 81st gives
        // error 42 with 81 in the text.
        if (count == MASK_LIST_MAX) return err_tvl(42, "%d", MASK_LIST_MAX + 1);
        mkpg& record = work[count];
        // Clearing leaves an empty name and abbreviation, so whichever the element does not supply
        // reads as an empty string, and also sets slot to 0, which must be filled in before madef
        // uses it.
        std::memset(static_cast<void*>(&record), 0, sizeof record);
        if (element->code == COMPUTED_MASK_NAME) {
            owned_value value;
            const int rc = evalue(value.get(), program, element->objectId);
            if (rc < 0) return rc;
            if (value.get()->type != TYP_CLBFILE)
                return err_tvl(10, "%s:%d.%s", SOURCE, __LINE__, "mskarg");
            resultToBuffer(value.get(), record.name, sizeof record.name);
        }
        if (element->header != 0) {
            class_name name;
            const int st = decode_class(program, element->header, "mskarg", &name);
            if (st < 0) return st;
            std::snprintf(record.abbrev, sizeof record.abbrev, "%s", name.abbreviation);
        }
        ++count;
        node = element->next;
    }
    return count;
}

int madef(const mkpg* work, int count, int flag) {
    // Without Local the masks are locked at level 1, not at 0 as in close_level, where 0 means all
    // levels.
    const int level = flag == KEYWORD_LOCAL ? Pror.pr_level + 1 : 1;
    move_var_optim();
    std::vector<int32_t> pages;
    for (int i = 0; i < count; ++i) {
        const int st = pg_lck(work[i].slot, static_cast<short>(level));
        // Leaving here skips set_def, so a failed lock keeps the previous mask definitions
        // current.
        if (st < 0) return st;
        pages.push_back(work[i].slot);
    }
    pages.push_back(0);
    return set_def(MASK_KIND, pages.data());
}

int mask_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "mask_i");
    if (cell == nullptr) return recorded();
    std::vector<mkpg> work(MASK_LIST_MAX);
    // The list is read and its names evaluated before any mask is closed, so a bad list leaves the
    // open masks as they were.
    const int count = mskarg(program, work.data(), cell->elt1);
    if (count < 0) return count;
    int st = 0;
    // Only a statement without a qualifier closes the masks already open; with Local or another
    // qualifier the new ones are added to them.
    if (cell->flag == 0 && (st = c_noma(0, 0, 0)) < 0) return st;
    if ((st = cmifnot(work.data(), static_cast<short>(count), 1)) < 0) return st;
    if ((st = madef(work.data(), count, cell->flag)) < 0) return st;
    return cell->next;
}

int close_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "close_i");
    if (cell == nullptr) return recorded();
    const int level = close_level(cell->flag);
    int st = 0;
    if (cell->elt1 == KEYWORD_FILE)
        st = close_tables(program, cell->elt2, level);
    else if (cell->elt1 == KEYWORD_MASK)
        st = close_masks(program, cell->elt2, level);
    else if (closes_boxes(cell->elt1))
        st = close_boxes(program, cell->elt2, cell->elt1, level);
    else
        st = err_tvl(26, "close_i");
    return st < 0 ? st : cell->next;
}

int flush_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "flush_i");
    if (cell == nullptr) return recorded();
    const int st = flushreq(Tcomid);
    return st < 0 ? st : cell->next;
}

int matra_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "matra_i");
    if (cell == nullptr) return recorded();
    // A third operand, when present, replaces the second as the target: with elt2 4 and elt3 7 the
    // values go to class 7. The source is always elt1, and a missing source or target is error 47.
    const int target_class = cell->elt3 != 0 ? cell->elt3 : cell->elt2;
    if (cell->elt1 == 0 || target_class == 0)
        return err_tvl(47, "%s", keyword(CODE_TRANSMASK));
    const int source = give_gnum(program, cell->elt1, MASK_KIND);
    if (source < 0) return source;
    const int target = give_gnum(program, target_class, MASK_KIND);
    if (target < 0) return target;
    // The target comes first in this call, the reverse of the order in which the statement's
    // operands are resolved above.
    const int st = mastrans(target, source);
    return st < 0 ? st : cell->next;
}

int setmok_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "setmok_i");
    if (cell == nullptr) return recorded();
    const int page = page_operand(program, cell->elt1);
    if (page < 0) return page;
    // Checked before the value is evaluated, so a page that is not loaded gives error 47 without
    // running the expression.
    if (loaded_page(page) == nullptr) return err_tvl(47, "%s", keyword(CODE_SETMOK));
    owned_value value;
    int st = evalue(value.get(), program, cell->elt3);
    if (st < 0) return st;
    int flag = 0;
    if ((st = exintg(value.get(), &flag)) < 0) return st;
    setzok(page, flag);
    return cell->next;
}

void register_mask_statements() {
    // These codes select the handler for a statement; keyword() also looks up some of them to name
    // the statement in an error, so one constant serves both uses.
    reg_instr(CODE_MASK, mask_i);
    reg_instr(CODE_CLOSE, close_i);
    reg_instr(CODE_ENVZO, flush_i);
    reg_instr(CODE_TRANSMASK, matra_i);
    reg_instr(CODE_SETMOK, setmok_i);
}
