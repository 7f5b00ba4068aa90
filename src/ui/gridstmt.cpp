#include "ui/gridstmt.h"

#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "comm/sysvar.h"
#include "eval/calc.h"
#include "eval/evalexpr.h"
#include "eval/evalvar.h"
#include "interp/cells.h"
#include "interp/execute.h"
#include "interp/uiservices.h"
#include "interp/value.h"
#include "ui/inputbox.h"
#include "ui/mkges.h"
#include "ui/mkgrops.h"
#include "ui/mkgrinp.h"
#include "ui/mklook.h"
#include "ui/mkmaps.h"
#include "ui/zonestmt.h"

namespace {

constexpr int CODE_TITCOL = 165, CODE_POKLTB = 177, CODE_PIKLTB = 178;
constexpr int CODE_INSLI = 210, CODE_SUPLI = 211;
// The cell a computed Insli or Supli compiles to, and the marker its text is compiled with.
constexpr int CODE_LINE_OPERANDS = 358;
constexpr char LINE_OPERANDS_MARK = '!';
constexpr const char* SOURCE = "src/ui/gridstmt";

// The line stack: one value cell per column of each line pushed, in column order; its cell
// count is the top. Made on first use, shared by every grid, never freed.
s_gcl Pilltb{};

int open_line_stack() {
    if (Pilltb.gc_group != 0) return 0;
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::MASKS, "Push/Pop de Ligne");
    if (group == 0) return Vstat1 != 0 ? -Vstat1 : err_tvl(31, "pilltb_i");
    tvg_keep(group);
    ini_cl(&Pilltb, group, sizeof(res_u), 16, false);
    return 0;
}

res_u* stack_cell(int i) { return reinterpret_cast<res_u*>(gcl_get_element_at(&Pilltb, i)); }

// Releases the storage of the top n cells and takes them off the stack.
void drop_cells(int n) {
    for (int i = 0; i < n; ++i) {
        res_u* cell = stack_cell(static_cast<int>(Pilltb.gc_cmx));
        if (cell->vsu != nullptr || cell->res_group != 0)
            reinterpret_cast<tvl::result*>(cell)->releaseGroup();
        --Pilltb.gc_cmx;
    }
}

int push_line(mktbl* grid) {
    int st = open_line_stack();
    if (st < 0 || (st = gc_ext(&Pilltb, grid->t_ncol)) < 0) return st;
    const int base = static_cast<int>(Pilltb.gc_cmx) + 1;
    for (int c = 0; c < grid->t_ncol; ++c) {
        if ((st = gcl_push(&Pilltb)) < 0) {
            drop_cells(c);
            return st;
        }
        resempty(stack_cell(base + c));
    }
    st = clientGridSaveLinesBuffer(grid, stack_cell(base), 1);
    if (st < 0) drop_cells(grid->t_ncol);
    return st;
}

int pop_line(mktbl* grid) {
    // The stack does not record which grid pushed what: fewer cells than columns is refused
    // before any is read.
    if (static_cast<int>(Pilltb.gc_cmx) < grid->t_ncol) return err_tvl(26, "pilltb_i");
    const int base = static_cast<int>(Pilltb.gc_cmx) - grid->t_ncol + 1;
    const int st = clientGridRestoreLines(grid, stack_cell(base), 0, 1);
    drop_cells(grid->t_ncol);
    return st;
}

// Inserts an empty line on the client and in the data and runs entry on the window over the
// new line's zones, the flag's mask class given to the entry.
int insert_line(grctx* program, const s_ins& operands, mktbl* grid, int box, int line) {
    int input_class = 0;
    if (operands.flag != 0) {
        const int page = give_gnum(program, operands.flag, MASK_KIND);
        if (page < 0) return page;
        input_class = static_cast<int>(mk_inf(page, MKI_CLASS));
    }
    const int position = finong(box, grid->page);
    unsigned char* maps[BOX_MASKS];
    if (const int st = inipca(box, maps, position, 0); st < 0) {
        free_pca(box, maps);
        return st;
    }
    clientGridInsertLine(grid, line);
    st_cmt(maps[position], grid, line - 1, 1);
    // The entry's status is the caller's to restore, not to examine.
    inpobj(box, 0, maps, input_class);
    return 0;
}

// Insli and Supli on the operands the statement gives, or its computed form gave.
int line_statement(grctx* program, const s_ins& operands) {
    mktbl* grid = nullptr;
    int st = designated_grid(program, &operands, "fnsat_i", &grid);
    if (st < 0) return st;
    const int box = static_cast<int>(mk_inf(grid->page, MKI_BOX));
    if (box == 0 || mk_inf(grid->page, MKI_ZONES) == 0) return 0;
    int line = Vnolign;
    if (operands.elt3 != 0 && (st = evaint(program, operands.elt3, &line)) < 0) return st;
    const int16_t status = Vstatus;
    switch (operands.code) {
        case CODE_INSLI: st = insert_line(program, operands, grid, box, line); break;
        case CODE_SUPLI: st = clientGridDeleteLine(grid, line); break;
        default: return err_tvl(26, "fnsat_i");
    }
    if (st < 0) return st;
    Vstatus = status;
    return 0;
}

}  // namespace

int ana_fnsat(grctx* compiled, int root, int operands[4]) {
    const s_exp* top = exp_at(compiled, root, "ana_fnsat");
    if (top == nullptr) return recorded();
    if (top->code != CODE_LINE_OPERANDS) return err_tvl(26, "anafnsat : SUPEXP");
    operands[0] = 0;
    operands[1] = top->objectId;
    operands[2] = top->header;
    operands[3] = top->tail;
    return 0;
}

int fnsat_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "fnsat_i");
    if (cell == nullptr) return recorded();
    if (cell->elt2 != 0) {
        const int st = line_statement(program, *cell);
        return st < 0 ? st : cell->next;
    }
    // Without a designation the first operand is a text naming the mask, the zone and the line.
    grctx compiled{};
    int st = prep_eval(program, cell->elt1, LINE_OPERANDS_MARK, &compiled);
    if (st >= 0) {
        int parts[4];
        st = ana_fnsat(&compiled, st, parts);
        if (st >= 0) {
            const s_ins operands{cell->code, cell->flag, cell->next, parts[1], parts[2], parts[3], 0};
            st = line_statement(&compiled, operands);
        }
    }
    if (compiled.gr_group != 0) Grammar_free(&compiled);
    return st < 0 ? st : cell->next;
}

int designated_grid(grctx* program, const s_ins* cell, const char* handler, mktbl** grid) {
    *grid = nullptr;
    const int page = statement_page(program, cell->elt1, handler);
    if (page < 0) return page;
    mkpg* p = loaded_page(page);
    if (p == nullptr) return err_tvl(47, "%s:%d.%s", SOURCE, __LINE__, handler);
    int kind = 0, first = 0, last = 0, line = -1;
    const int st = cell->elt2 != 0 ? iznget(page, program, cell->elt2, &kind, &first, &last, &line)
                                   : 0;
    if (st < 0) return st;
    if (st == 0 || first != last) return err_tvl(5, "%s:%d.%s", SOURCE, __LINE__, handler);
    const int zone = kind == DESIGNATED_ZONES ? is_tbr(page, first)
                                              : nu_znv(page, first, line < 0 ? 0 : line);
    mktbl* t = zone > 0 ? zone_table(*p, p->zones[zone - 1]) : nullptr;
    if (t == nullptr) return err_tvl(35, "%s", handler);
    *grid = t;
    return 0;
}

int coltit_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "coltit_i");
    if (cell == nullptr) return recorded();
    mktbl* grid = nullptr;
    int st = designated_grid(program, cell, "coltit_i", &grid);
    if (st < 0) return st;
    const bool named_start = cell->flag != 0;
    int column = 1;
    if (named_start) {
        const char* name = mk_name(program, cell->flag);
        column = name != nullptr ? ctbznm(grid, name) : 0;
        if (column <= 0) column = 1;
    }
    const auto shown = [grid](int c) { return grid->columns[c - 1].ordinal != 0; };
    const int most = static_cast<int>(program->gr_exp.gc_cmx);
    for (int at = cell->elt3, guard = 0; at != 0; ++guard) {
        const s_exp* title = exp_at(program, at, "coltit_i");
        if (title == nullptr) return recorded();
        if (guard > most) return err_tvl(26, "coltit_i");
        if (!named_start)
            while (column <= grid->t_ncol && !shown(column)) ++column;
        if (column > grid->t_ncol) break;
        owned_value value;
        if ((st = evalue(value.get(), program, at)) < 0) return st;
        if ((st = clientGridSetColumnTitle(grid, column, value.get())) < 0) return st;
        ++column;
        at = title->next;
    }
    return cell->next;
}

int pilltb_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "pilltb_i");
    if (cell == nullptr) return recorded();
    mktbl* grid = nullptr;
    int st = designated_grid(program, cell, "pilltb_i", &grid);
    if (st < 0) return st;
    if (grid->t_ncol <= 0 || grid->columns == nullptr) return cell->next;
    st = cell->code == CODE_POKLTB ? push_line(grid) : pop_line(grid);
    return st < 0 ? st : cell->next;
}

int line_stack_height() { return static_cast<int>(Pilltb.gc_cmx); }

void register_grid_statements() {
    reg_instr(CODE_TITCOL, coltit_i);
    reg_instr(CODE_INSLI, fnsat_i);
    reg_instr(CODE_SUPLI, fnsat_i);
    reg_instr(CODE_POKLTB, pilltb_i);
    reg_instr(CODE_PIKLTB, pilltb_i);
}
