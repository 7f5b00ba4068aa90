/*
 * Carries out the operations on whole grid lines, with one line buffer shared by all grids for
 * cut, copy and paste. clientGridMiscOperations checks the current line and block, then a helper
 * shifts the columns with clientGridShiftLine, tells the client through tblchl and changes t_nls
 * last, because the shift works from the old count. A removal saves the lines and runs their
 * events before the shift; a paste fills the lines after it. Errors on the way are cleared, not
 * returned. The remaining functions find a table by variable name, walk the column variables and
 * send column titles.
 */
#include "ui/mkgrops.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "comm/request.h"
#include "comm/varaccess.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "ui/cepage.h"
#include "ui/mkaccess.h"
#include "ui/mkfield.h"
#include "ui/mkges.h"
#include "ui/mkgrbot.h"
#include "ui/mkgrid.h"
#include "ui/mkgrinp.h"
#include "ui/mkgrlin.h"
#include "ui/mklook.h"
#include "ui/mkmaps.h"
#include "ui/pageinput.h"
#include "ui/window.h"
#include "values/convert.h"
#include "values/result.h"
#include "values/varan.h"

namespace {

using tvl::log::UI;

constexpr const char* SOURCE = "src/mkgrops";

// The line buffer: Nelg saved lines of the grid last saved, one value per column.
std::unique_ptr<tvl::result[]> Belg;
int Belg_values = 0;
int Belg_columns = 0;
int16_t Nelg = 0;

void release_buffer() {
    for (int i = 0; i < Belg_values; ++i) Belg[i].releaseGroup();
    Belg.reset();
    Belg_values = 0;
    Belg_columns = 0;
    Nelg = 0;
}

// Null when the column has no page variable or that one has no variable behind it; the callers
// turn this into error 26.
varan* column_var(const mktbl* grid, int c) {
    const s_mkv* v = grid->columns[c].var;
    return v != nullptr ? v->var : nullptr;
}

// The index of the 0-based line of a column variable.
int16_t element(const varan* var, int line) { return static_cast<int16_t>(var->low + line); }

int missing_column(int line) { return err_tvl(26, "Internal error %s:%d", SOURCE, line); }

// The column's values and flag bits moved by shift over the 0-based elements from .. last.
int shift_column(s_ctb* column, int from, int shift, int last) {
    // column->var is used without a test, so clientGridShiftLine checks every column before the
    // first call. The flag maps move before the values, and the first error stops with what has
    // moved so far left moved.
    for (const int map : {0, 2})
        if (const int st = shvchb(map, column, from, shift, last); st < 0) return st;
    varan* var = column->var->var;
    return shift_mask_elements(var, element(var, from), shift, element(var, last));
}

}  // namespace

int clientGridSaveLinesBuffer(mktbl* grid, res_u* values, int n) {
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < grid->t_ncol; ++c) {
            varan* var = column_var(grid, c);
            if (var == nullptr) return missing_column(__LINE__);
            // t_lig is 1-based and element wants a 0-based line, so with t_lig 5 and i 2 a
            // variable whose low is 1 is read at index 7. With 3 columns, i 2 and c 1 fill
            // values[7].
            const int16_t at = element(var, grid->t_lig - 1 + i);
            if (const int st = get_value(var, &at, 1, &values[i * grid->t_ncol + c]); st < 0)
                return st;
        }
    return 0;
}

int clientGridRestoreLines(mktbl* grid, const res_u* values, int first, int count) {
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < grid->t_ncol; ++c) {
            varan* var = column_var(grid, c);
            if (var == nullptr) return missing_column(__LINE__);
            // first moves the source only: the lines written begin at t_lig whatever it is.
            const int16_t at = element(var, grid->t_lig - 1 + i);
            // The assignment may convert its value: the buffer keeps its own.
            tvl::result value(&values[(first + i) * grid->t_ncol + c]);
            const int st = assign(var, &at, 1, reinterpret_cast<res_u*>(&value));
            // Released before the status is tested, so that a failed assignment does not keep it.
            value.releaseGroup();
            if (st < 0) return st;
        }
    return 0;
}

int clientGridSaveLines(mktbl* grid, int n) {
    // The old buffer goes first, so a call with n 0 or a grid without columns just empties it.
    release_buffer();
    if (n <= 0 || grid->t_ncol <= 0) return 0;
    // The size is recorded before the array is filled, so that release_buffer reaches every value
    // already read when the save fails midway.
    Belg_values = n * grid->t_ncol;
    Belg_columns = grid->t_ncol;
    Belg = std::make_unique<tvl::result[]>(static_cast<size_t>(Belg_values));
    Nelg = static_cast<int16_t>(n);
    const int st = clientGridSaveLinesBuffer(grid, reinterpret_cast<res_u*>(Belg.get()), n);
    // A buffer saved in part is no block to paste.
    if (st < 0) release_buffer();
    return st;
}

int clientGridSavedLines() { return Nelg; }

// Null when no lines are saved; the pointer holds until the next clientGridSaveLines, which
// releases the array.
const res_u* clientGridLineBuffer() { return reinterpret_cast<const res_u*>(Belg.get()); }

int clientGridShiftLine(mktbl* grid, int code) {
    const int h = grid->t_lig - 1, n = grid->t_nls;
    int shift = 0, last = 0;
    switch (code) {
        case 'A': shift = -1, last = n - 1; break;
        case 'C': shift = Nelg, last = n + Nelg - 1; break;
        case 'D':
        case 'S': shift = -(grid->t_end - grid->t_lig + 1), last = n - 1; break;
        case 'I': shift = 1, last = n; break;
        default: return err_tvl(26, "Internal error %s:%d", SOURCE, __LINE__);
    }
    // Checked for the whole grid first, so that no column moves when one cannot.
    if (h < 0 || last >= grid->t_nbl)
        return err_tvl(8, "%s:%d line %d of %d", SOURCE, __LINE__, last + 1, grid->t_nbl);
    for (int c = 0; c < grid->t_ncol; ++c)
        if (column_var(grid, c) == nullptr) return missing_column(__LINE__);
    for (int c = 0; c < grid->t_ncol; ++c) {
        s_ctb* column = &grid->columns[c];
        if (const int st = shift_column(column, h, shift, last); st < 0) return st;
        // Deleting the last line in use leaves its element as an inserted line would be.
        if (code == 'A' && last == h) {
            // Maps 0 and 2 take the inverse of the column's flag values 1 and 4: flags 1 passes
            // false for map 0 and true for map 2.
            chav(0, column->var, h, (column->flags & 1) == 0);
            chav(2, column->var, h, (column->flags & 4) == 0);
        }
    }
    return 0;
}

int clientGridCancelLine(mktbl* grid) {
    for (int c = 0; c < grid->t_ncol; ++c) {
        varan* var = column_var(grid, c);
        if (var == nullptr) return missing_column(__LINE__);
        const int16_t at = element(var, grid->t_lig - 1);
        if (const int st = raz_var(var, &at, 1); st < 0) return st;
    }
    return 0;
}

namespace {

// ACK_RCBF is left out because it has a limit of its own, one line past the last in use.
bool needs_line_in_use(int status) {
    switch (status) {
        case ACK_SULI: case ACK_CPBF: case ACK_SUBK: case ACK_INLI:
        case ACK_MOD1: case ACK_MODI: case ACK_DLBF: return true;
        default: return false;
    }
}

bool block_operation(int status) {
    return status == ACK_CPBF || status == ACK_SUBK || status == ACK_DLBF;
}

// The before-line event, the line cleared and the after-line event for each of k lines from the
// current one, which is put back after.
void line_events(mktbl* grid, stpg* state, int k, char* table) {
    // t_lig is moved because clientGridCancelLine clears the current line. Nothing has been
    // shifted yet, so the before-line event runs while the line still holds its values. A failed
    // clearing is dropped and the next line is taken.
    const int16_t line = grid->t_lig;
    for (int i = 0; i < k; ++i) {
        grid->t_lig = static_cast<int16_t>(line + i);
        clientGridRunEvent(state, GRID_AL_EVT, table);
        if (clientGridCancelLine(grid) < 0) raz_err();
        clientGridRunEvent(state, GRID_PL_EVT, table);
    }
    grid->t_lig = line;
}

// SULI, CPBF, SUBK, DLBF over k lines from the current one.
int remove_lines(mktbl* grid, stpg* state, int status, char* table) {
    const int k = status == ACK_SULI ? 1 : grid->t_end - grid->t_lig + 1;
    // A failed save abandons the removal, so lines that did not reach the buffer stay in the grid.
    // ACK_DLBF saves nothing and leaves the buffer as it was.
    if (status != ACK_DLBF && clientGridSaveLines(grid, k) < 0) {
        raz_err();
        return 0;
    }
    if (status == ACK_CPBF) return 0;
    if (state != nullptr) line_events(grid, state, k, table);
    // A failed shift returns before the client's lines and t_nls change.
    if (clientGridShiftLine(grid, status) < 0) {
        raz_err();
        return 0;
    }
    tblchl(grid, FN_SLT, grid->t_lig, k);
    chgnlstb(grid, grid->t_nls - k);
    return 0;
}

// Each pasted line entered once without asking, as a line input shows it.
void enter_pasted(mktbl* grid, stpg* state, char* table) {
    const int16_t line = grid->t_lig;
    for (int i = 0; i < Nelg; ++i) {
        if (clientGridRestoreLines(grid, clientGridLineBuffer(), i, 1) < 0) raz_err();
        // The marks are taken for this line and put back after its input, since
        // clientManageGridLine can move the current line on when it fails.
        const grid_line_marks marks(state, grid);
        setClientCurrentStatus(state, ACK_ZSV1, "clientGridMiscOperations ACK_RCBF");
        state->p_faf = 1;
        if (clientManageGridLine(state, table) < 0) raz_err();
        marks.restore(state, grid, "clientGridMiscOperations ACK_RCBF restored");
        // Counted from line, not from t_lig, so that nothing done during the input can displace
        // the next pasted line.
        grid->t_lig = static_cast<int16_t>(line + i + 1);
    }
    grid->t_lig = line;
}

int paste_lines(mktbl* grid, stpg* state, char* table) {
    // The buffer's lines are laid out by the columns of the grid they were saved from.
    if (Nelg > 0 && Belg_columns != grid->t_ncol) {
        tvl::log::trace(UI, "line buffer of another grid");
        return 1;
    }
    if (clientGridShiftLine(grid, ACK_RCBF) < 0) {
        raz_err();
        return 1;
    }
    const int n = Nelg;
    tblchl(grid, FN_ALT, grid->t_lig - 1, n);
    chgnlstb(grid, grid->t_nls + n);
    if (state != nullptr) enter_pasted(grid, state, table);
    else if (clientGridRestoreLines(grid, clientGridLineBuffer(), 0, n) < 0) raz_err();
    return 1;
}

int insert_line(mktbl* grid) {
    // A full grid gives 0, so the input does not go on here, while a failed shift below gives 1
    // with t_nls unchanged.
    if (grid->t_nls >= grid->t_nbl) return 0;
    if (clientGridShiftLine(grid, ACK_INLI) < 0) {
        raz_err();
        return 1;
    }
    tblchl(grid, FN_ALT, grid->t_lig - 1, 1);
    chgnlstb(grid, grid->t_nls + 1);
    grid->t_col = 1;
    grid->t_ins = grid->t_lig;
    return 1;
}

}  // namespace

int clientGridMiscOperations(mktbl* grid, stpg* state, int status, char* table) {
    const int line = grid->t_lig, in_use = grid->t_nls;
    if (needs_line_in_use(status) && (line < 1 || line > in_use)) {
        tvl::log::trace(UI, "line off limit");
        return 0;
    }
    if (status == ACK_RCBF && (line < 1 || line > in_use + 1)) {
        tvl::log::trace(UI, "line off limit");
        return 0;
    }
    if (block_operation(status)) {
        if (grid->t_end < line) {
            tvl::log::trace(UI, "inconsistent line");
            return 0;
        }
        // A block running past the lines in use is cut, and stays cut in the grid: t_lig 3, t_end
        // 9 and 5 lines in use make t_end 5, a block of three.
        grid->t_end = static_cast<int16_t>(std::min<int>(grid->t_end, in_use));
    }
    switch (status) {
        case ACK_SULI: case ACK_CPBF: case ACK_SUBK: case ACK_DLBF:
            return remove_lines(grid, state, status, table);
        case ACK_RCBF: return paste_lines(grid, state, table);
        case ACK_ZPC2: case ACK_MOD1: case ACK_MODI: return 1;
        case ACK_INLI: return insert_line(grid);
        case ACK_NAV2: return 0;
        case ACK_REPR:
            grid->t_col = 1;
            grid->t_lig = static_cast<int16_t>(in_use + 1);
            return 1;
        default: return -1;
    }
}

int clientGridGetBottomPageVariable(int page, const char* name) {
    if (gr_msk(page) == 0 || name == nullptr) return 0;
    const mkpg& p = Pg[page];
    // The first match wins; a zone whose variable has the name but which belongs to no table is
    // passed over.
    for (int k = 0; k < p.zone_count; ++k) {
        const mkzn& z = p.zones[k];
        if (z.var != nullptr && z.var->var != nullptr && std::strcmp(z.var->var->name, name) == 0 &&
            zone_table(p, z) != nullptr)
            return z.mk_ind;
    }
    return 0;
}

int clientGridSetVaran(int page, int n, int (*fn)(varan* var)) {
    if (gr_msk(page) == 0 || n < 1 || n > Pg[page].table_count)
        return err_tvl(35, "%s:%d.%s", SOURCE, __LINE__, "clientGridSetVaran");
    const mktbl& grid = Pg[page].tables[n - 1];
    for (int c = 0; c < grid.t_ncol; ++c) {
        varan* var = column_var(&grid, c);
        if (var == nullptr) return missing_column(__LINE__);
        if (const int st = fn(var); st < 0) return st;
    }
    return 0;
}

int clientGridSetColumnTitle(const mktbl* grid, int column, const res_u* title) {
    if (grid->page < 1 || grid->page > MASK_PAGES || column < 1 || column > grid->t_ncol)
        return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "clientGridSetColumnTitle");
    mkpg& page = Pg[grid->page];
    const bool old_client = getProtocolVersion(Tcomid) < 2;
    // Only the path for old clients reads the grid's zone, so only there must t_nuz be a zone of
    // the page.
    if (old_client && (grid->t_nuz < 1 || grid->t_nuz > page.zone_count))
        return err_tvl(35, "%s:%d.%s", SOURCE, __LINE__, "clientGridSetColumnTitle");
    // A copy of the grid stands for the title cell, so the grid's own current line and column do
    // not move.
    mktbl cell = *grid;
    cell.t_lig = 0;
    cell.t_col = static_cast<uint8_t>(column);
    tvl::result text(title);
    int st;
    if (old_client) {
        stpg state{};
        state.p_mkp = &page;
        state.p_tbl = &cell;
        // The cell: the table's own zone with the column's variable and client kind.
        const s_ctb& c = grid->columns[column - 1];
        state.p_cel = page.zones[grid->t_nuz - 1];
        state.p_cel.var = c.var;
        state.p_cel.kind = c.kind;
        state.p_mkz = &state.p_cel;
        st = clientSendValue(&state, reinterpret_cast<res_u*>(&text), 1);
    } else {
        s_mis identity{};
        gistou(grid->page, &cell, nullptr, &identity);
        st = nbtostu(reinterpret_cast<res_u*>(&text));
        // A failed conversion skips the send; its status is returned once text is released.
        if (st >= 0) st = setlbtit(&identity, text.vsu != nullptr ? text.vsu->items : u"");
    }
    text.releaseGroup();
    return st;
}
