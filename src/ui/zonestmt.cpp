/*
 * Greys, activates or hides the zones of a mask, and resolves the designations that say which
 * zones or variables are meant. zonact_i walks a statement's designation list, iznget turns each
 * cell into a range of zones or variables, and grimvi applies the state to each variable found. A
 * computed designation is text that funexp compiles in a scratch program. A change is sent to the
 * client through the page's table and zone records, and the variables' entry and visible flags are
 * kept in step with it.
 */
#include "ui/zonestmt.h"

#include <cstdio>
#include <cstring>

#include "comm/request.h"
#include "eval/deflist.h"
#include "eval/evalvar.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "interp/cells.h"
#include "interp/execute.h"
#include "interp/uiservices.h"
#include "interp/value.h"
#include "store/driver.h"
#include "store/toktab.h"
#include "ui/ceputi.h"
#include "ui/inpfmt.h"
#include "ui/mkfield.h"
#include "ui/mkges.h"
#include "ui/mkload.h"
#include "ui/mklook.h"
#include "ui/mkmaps.h"
#include "values/convert.h"

namespace {

constexpr int CODE_GRIZO = 34, CODE_ACTZO = 40, CODE_DISZO = 131;
constexpr int NAME_CELL = 310, IDENTIFIER_CELL = 313, COMPUTED_CELL = 312, VARIABLE_CELL = 309;
constexpr int MODE_GREY = 0, MODE_ACTIVE = 1, MODE_HIDDEN = 2;
constexpr int MAP_ENTRY = 0, MAP_VISIBLE = 2;
constexpr const char* SOURCE = "src/ui/zonestmt";

// The flag-map values and the grid column state of a zone state mode, and the operation the
// client is sent.
struct zone_state {
    int entry;
    int visible;
    uint8_t column_state;
    int operation;
};
// Grey stays visible but takes no entry, so it is entry 0, visible 1. Hidden clears only the
// visible flag and leaves entry at 1. A mode other than grey or active is treated as hidden.
zone_state state_of(int mode) {
    switch (mode) {
        case MODE_GREY: return {0, 1, 1, 3};
        case MODE_ACTIVE: return {1, 1, 0, 1};
        default: return {1, 0, 4, 2};
    }
}

// The integer constant at a position of the program's constant pool.
int constant(const grctx* program, int n, int* out) {
    if (n < 0 || static_cast<uint32_t>(n) > program->gr_int.gc_cmx)
        return err_tvl(26, "iznget: constant %d out of range", n);
    *out = gt_int(program, n);
    return 0;
}

// The mask variable number of the name at a position of the program's name pool, error 6 with
// the name when the page has none.
int variable_named(int page, const grctx* program, int position) {
    const char* found = mk_name(program, position);
    const char* name = found != nullptr ? found : "";
    const int n = nu_vam(page, name);
    // Variable numbers start at 1, so a caller can tell a number from an error by its sign alone.
    return n > 0 ? n : err_tvl(6, "%.64s", name);
}

// Frees a scratch program's group on every path.
struct scratch_group {
    uint32_t group = 0;
    ~scratch_group() {
        if (group != 0 && tvg_if(group) != 0) tvg_free(group);
    }
};

// A column is shown when it was created on the client as a column of its own.
bool shown(const s_ctb& column) { return column.ordinal != 0; }

// Whether a zone's analysed input format protects it ('P'); a format that cannot be analysed
// protects nothing and its error is cleared.
bool protected_zone(mkzn* zone) {
    char format[FORMAT_TEXT] = {}, options[FORMAT_TEXT] = {};
    if (con_for(nullptr, zone, format, options) < 0) {
        // The failure is dropped here so that it does not remain recorded as an error of the
        // statement, which carries on with the zone unprotected.
        raz_err();
        return false;
    }
    return std::strchr(options, 'P') != nullptr;
}

// The zone a column stands for, for its format.
mkzn zone_of_column(s_ctb& column) {
    // The fields not copied stay zero, and the result borrows the column's pointers, so it must
    // not outlive the column.
    mkzn zone{};
    zone.var = column.var;
    zone.cell = column.cell;
    zone.page = column.page;
    zone.text = column.text;
    return zone;
}

// Sends a grid's new state and sets the table variable's bits on every line.
int send_grid_state(int page, mkzn* zone, mktbl* table, s_mkv* var, const zone_state& s,
                    const char* trace) {
    tvl::log::trace(tvl::log::GENERAL, trace, s.operation);
    // The client is told first, and each later step runs only if the one before succeeded: a
    // refused request leaves the table variable's flags as they were.
    int st = grizon(page, zone, table, s.operation);
    if (st >= 0) st = chav(MAP_ENTRY, var, -1, s.entry);
    if (st >= 0) st = chav(MAP_VISIBLE, var, -1, s.visible);
    return st;
}

// Applies the state to a grid: the flags of its shown, unprotected columns first, then one request
// for the grid itself. Columns are marked on every line, even when a single line was asked for,
// because chav is given -1 and not the line.
int grid_zone(mkpg* p, mkzn* zone, s_mkv* var, int line, const zone_state& s) {
    mktbl* table = zone_table(*p, *zone);
    if (table == nullptr) return err_tvl(26, "grimvi");
    for (int c = 0; c < table->t_ncol && table->columns != nullptr; ++c) {
        s_ctb& column = table->columns[c];
        if (!shown(column)) continue;
        mkzn as_zone = zone_of_column(column);
        if (protected_zone(&as_zone)) continue;
        int st = chav(MAP_ENTRY, column.var, -1, s.entry);
        if (st >= 0) st = chav(MAP_VISIBLE, column.var, -1, s.visible);
        if (st < 0) return st;
    }
    table->t_col = 0;
    table->t_lig = static_cast<int16_t>(line < 0 ? -1 : line + 1);
    return send_grid_state(p->slot, zone, table, var, s, "grimvi.1 grizon opt:%i");
}

// Applies the state to an ordinary zone on one line. A format that cannot be analysed does not
// stop the statement. A zone of kind 0 without options, or one protected by 'P', is left as it is
// and counts as success, so the caller goes on to the next line.
int plain_zone(mkpg* p, mkzn* zone, s_mkv* var, int line, const zone_state& s) {
    char format[FORMAT_TEXT] = {}, options[FORMAT_TEXT] = {};
    if (con_for(nullptr, zone, format, options) < 0) raz_err();
    if (zone->kind == 0 && options[0] == 0) return 0;
    if (std::strchr(options, 'P') != nullptr) return 0;
    tvl::log::trace(tvl::log::GENERAL, "grimvi.2 grizon opt:%i", s.operation);
    int st = grizon(p->slot, zone, nullptr, s.operation);
    if (st >= 0) st = chav(MAP_ENTRY, var, line, s.entry);
    if (st >= 0) st = chav(MAP_VISIBLE, var, line, s.visible);
    return st;
}

// A variable without a zone on the line: a grid column takes the state on the client.
int column_variable(mkpg* p, int variable, s_mkv* var, int line, const zone_state& s) {
    mktbl* table = nullptr;
    const int column = ctbmkv(p->slot, variable, &table);
    // Column numbers start at 1. A variable that is neither in a zone nor in a grid column has
    // nothing to change on the client, which is not an error.
    if (column <= 0 || table == nullptr) return 0;
    if (shown(table->columns[column - 1])) table->t_col = static_cast<uint8_t>(column);
    if (line >= 0) {
        const bool newer = getProtocolVersion(Tcomid) >= 2;
        table->t_lig = static_cast<int16_t>(newer ? line + 1 : line);
        tvl::log::trace(tvl::log::GENERAL, "grimvi.3 grizon opt:%i", s.operation);
        int st = grizon(p->slot, nullptr, table, s.operation);
        if (st >= 0) st = chav(MAP_ENTRY, var, line, s.entry);
        if (st >= 0) st = chav(MAP_VISIBLE, var, line, s.visible);
        return st;
    }
    table->t_lig = -1;
    const int st = send_grid_state(p->slot, nullptr, table, var, s, "grimvi.3 grizon opt:%i");
    // The state is stored in the column only when the whole column changed and the client accepted
    // it; a change to one line returns earlier and leaves it alone.
    if (st >= 0) table->columns[column - 1].flags = s.column_state;
    return st;
}

// Traces the failure and passes the status through unchanged, so that the caller can return it
// directly.
int designation_error(int st) {
    tvl::log::trace(tvl::log::UI, "return erreur iznget");
    return st;
}

// The designation of a variable reference cell: kind 313, the mask variable number, its index as
// the line (-1 without; more than one is error 8) and its name (65 bytes). Error 6 for a variable
// of another class than the page's or not of the mask (named by text, or by the variable when
// text is null).
int variable_designation(grctx* program, s_exp* cell, int page, const char* text, int* kind,
                         int* number, int* line, char* name) {
    unsigned class_reference = 0, identifier = 0;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    const int count = varexp_info(program, cell, &class_reference, &identifier, indexes);
    if (count < 0) return count;
    int class_kind = 0;
    const char* abbreviation = nullptr;
    const char* variable = nullptr;
    char buffer[3] = {};
    int st = var_id(program, static_cast<int>(class_reference), static_cast<int>(identifier),
                    &class_kind, &abbreviation, &variable, buffer);
    if (st < 0) return st;
    if (count > 1) return err_tvl(8, "%.64s", variable);
    // A class named must be the page's mask.
    if (class_kind != 0 && (class_kind != MASK_KIND || abbreviation == nullptr ||
                            abv_mk(abbreviation) != page))
        return err_tvl(6, "%.64s", variable);
    const int n = nu_vam(page, variable);
    if (n <= 0) return err_tvl(6, "%.255s", text != nullptr ? text : variable);
    *kind = DESIGNATED_VARIABLES;
    *number = n;
    *line = count == 1 ? indexes[0] : -1;
    // The caller's buffer must hold 65 bytes: a longer name is cut to 64 characters and the
    // terminator.
    std::snprintf(name, 65, "%.64s", variable);
    return 0;
}

}  // namespace

// Gives the page of the mask class, or of the current mask when the class is 0. Page 0 becomes
// error 26 under the handler's name, so callers need to test only for a negative result.
int statement_page(grctx* program, int mask_class, const char* handler) {
    const int page = mask_class != 0 ? give_gnum(program, mask_class, MASK_KIND)
                                     : find_dfnum(MASK_KIND);
    if (page < 0) return page;
    return page != 0 ? page : err_tvl(26, "%s", handler);
}

// Resolves a designation written as text by compiling it as an expression. A variable reference
// gives a variable, its line and its name; another expression is evaluated to an integer and taken
// as a zone number, with line -1 and an empty name. The scratch group is released on return, so
// the results are copied out before that.
int funexp(const char* text, int page, int* kind, int* number, int* line, char* name) {
    *kind = *number = 0;
    *line = -1;
    name[0] = 0;
    scratch_group scratch;
    scratch.group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "funexp");
    if (scratch.group == 0) return Vstat1 != 0 ? -Vstat1 : err_tvl(31, "funexp");
    grctx compiled{};
    int st = init_pt_exp(&compiled, scratch.group);
    if (st < 0) return st;
    char expression[258];
    // The text is cut to 255 characters; with the leading '@' and the terminator that makes 257
    // bytes, within the 258 available.
    std::snprintf(expression, sizeof expression, "@%.255s", text);
    const int root = an_expr(&compiled, expression);
    if (root < 0) return root;
    s_exp* cell = exp_at(&compiled, root, "funexp");
    if (cell == nullptr) return recorded();
    if (cell->code != VARIABLE_CELL) {
        owned_value value;
        if ((st = evalue(value.get(), &compiled, root)) < 0) return st;
        int n = 0;
        if ((st = exintg(value.get(), &n)) < 0) return st;
        *kind = DESIGNATED_ZONES;
        *number = n;
        return 0;
    }
    return variable_designation(&compiled, cell, page, text, kind, number, line, name);
}

// Resolves one designation cell. The result is 1 when resolved, 0 with kind 0 for a cell code not
// handled here, or a negative error. Callers must look at kind before using the range, which
// includes both ends.
int iznget(int page, grctx* program, int node, int* kind, int* first, int* last, int* line) {
    *kind = *first = *last = 0;
    *line = -1;
    s_exp* cell = exp_at(program, node, "iznget");
    if (cell == nullptr) return recorded();
    int st = 0;
    switch (cell->code) {
        case DESIGNATED_ZONES:
            *kind = DESIGNATED_ZONES;
            // A nonzero objectId is a single zone, so first and last are equal. Otherwise the
            // range goes from the header's constant to the tail's.
            if (cell->objectId != 0) {
                if ((st = constant(program, cell->objectId, first)) < 0) return st;
                *last = *first;
            } else if ((st = constant(program, cell->header, first)) < 0 ||
                       (st = constant(program, cell->tail, last)) < 0) {
                return st;
            }
            return 1;
        case NAME_CELL:
        case IDENTIFIER_CELL:
            *kind = DESIGNATED_VARIABLES;
            if (cell->objectId != 0) {
                if ((st = variable_named(page, program, cell->objectId)) < 0) return st;
                *first = *last = st;
                // The type field holds the index expression, if there is one; without it line
                // keeps the -1 set above.
                if (cell->type != 0 && (st = evaint(program, cell->type, line)) < 0) return st;
                return 1;
            }
            // Names are held the other way round from zone ranges: the first comes from the tail
            // and the last from the header. If they resolve to 7 and 3, the caller's loop over the
            // range does not run.
            if ((st = variable_named(page, program, cell->tail)) < 0) return st;
            *first = st;
            if ((st = variable_named(page, program, cell->header)) < 0) return st;
            *last = st;
            return 1;
        case VARIABLE_CELL: {
            // A single zone named as a variable (the treatment-script compiler's entry zone).
            char name[65];
            int number = 0;
            st = variable_designation(program, cell, page, nullptr, kind, &number, line, name);
            if (st < 0) return st;
            *first = *last = number;
            return 1;
        }
        case COMPUTED_CELL: {
            std::string text;
            st = eval_text(program, cell->objectId, &text);
            // Status 1 is not negative, so the test below would let it through to funexp; it is
            // turned into error 10 here.
            if (st == 1) return err_tvl(10, "%s:%d.%s", SOURCE, __LINE__, "iznget");
            if (st < 0) return st;
            char name[65];
            int number = 0;
            if ((st = funexp(text.c_str(), page, kind, &number, line, name)) < 0) return st;
            *first = *last = number;
            return 1;
        }
        default:
            return 0;
    }
}

// Sets the state of one variable, numbered from 1, on one line or on all lines when line is
// negative. Each line is looked up separately, because it may have its own zone, belong to a grid
// or have no zone.
int grimvi(mkpg* p, int variable, int line, int mode) {
    if (variable < 1 || variable > p->var_count) return err_tvl(26, "grimvi");
    const zone_state s = state_of(mode);
    s_mkv* var = &p->vars[variable - 1];
    const int last = line < 0 ? (var->var != nullptr ? var->var->dim : 0) : line;
    for (int l = line < 0 ? 0 : line; l <= last; ++l) {
        const int z = nu_znv(p->slot, variable, l);
        int st = 0;
        if (z > 0 && p->zones[z - 1].kind == ZONE_KIND_TABLE) {
            // The grid takes the state of all its lines at once.
            st = grid_zone(p, &p->zones[z - 1], var, line, s);
            // With a negative line the grid has already taken the state as a whole; going on would
            // send the same request again for each remaining line.
            if (st < 0 || line < 0) return st;
        } else if (z > 0) {
            st = plain_zone(p, &p->zones[z - 1], var, l, s);
        } else {
            st = column_variable(p, variable, var, line, s);
            // The original line is passed, not l, so a negative one changes the whole column in
            // one request and the loop can end here.
            if (st < 0 || line < 0) return st;
        }
        if (st < 0) return st;
    }
    return 0;
}

// Runs the three state statements, told apart by their instruction code. Without a designation
// list, every zone tied to a variable changes; with one, only those designated. The first error
// stops the statement, and zones already changed stay changed.
int zonact_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "zonact_i");
    if (cell == nullptr) return recorded();
    const int mode = cell->code == CODE_GRIZO ? MODE_GREY
                     : cell->code == CODE_ACTZO ? MODE_ACTIVE
                                                : MODE_HIDDEN;
    const int page = statement_page(program, cell->elt1, "zonact_i");
    if (page < 0) return page;
    mkpg* p = loaded_page(page);
    if (p == nullptr) return err_tvl(47, "%s:%d.%s", SOURCE, __LINE__, "zonact_i");
    tvl::log::trace(tvl::log::UI, "zonact_i instruction: %s (%u)", recup_tok(3, cell->code),
                    static_cast<unsigned>(cell->code));
    if (page_prefix(page).empty()) return cell->next;
    int st = 0;
    if (cell->elt2 == 0) {
        for (int z = 0; z < p->zone_count && st >= 0; ++z) {
            const mkzn& zone = p->zones[z];
            // The distance from the start of the variable array gives the number: the fifth
            // variable is at offset 4 and becomes 5. Zones without a variable give 0 and are
            // skipped.
            const int variable = zone.var != nullptr ? static_cast<int>(zone.var - p->vars) + 1 : 0;
            if (variable == 0) continue;
            st = grimvi(p, variable, zone.kind == ZONE_KIND_TABLE ? -1 : zone.mk_ind, mode);
        }
        return st < 0 ? st : cell->next;
    }
    const int most = static_cast<int>(program->gr_exp.gc_cmx);
    for (int at = cell->elt2, guard = 0; at != 0 && st >= 0; ++guard) {
        const s_exp* element = exp_at(program, at, "zonact_i");
        if (element == nullptr) return recorded();
        // A list cannot hold more cells than the program has expressions, so a chain that loops
        // back on itself ends in error 26 and not in an endless loop.
        if (guard > most) return err_tvl(26, "zonact_i");
        int kind = 0, first = 0, last = 0, line = -1;
        st = iznget(page, program, at, &kind, &first, &last, &line);
        if (st < 0) return designation_error(st);
        if (kind == DESIGNATED_VARIABLES) {
            for (int v = first; v <= last && st >= 0; ++v) st = grimvi(p, v, line, mode);
        } else if (kind == DESIGNATED_ZONES) {
            for (int z = 0; z < p->zone_count && st >= 0; ++z) {
                const mkzn& zone = p->zones[z];
                // The range is compared with each zone's rank, not its position in the array, so
                // all zones are scanned. A grid takes -1 to change as a whole; another zone
                // changes on its own line.
                const int number = zone_rank(&p->program, &zone);
                if (number < first || number > last || zone.var == nullptr) continue;
                st = grimvi(p, static_cast<int>(zone.var - p->vars) + 1,
                            zone.kind == ZONE_KIND_TABLE ? -1 : zone.mk_ind, mode);
            }
        }
        at = element->next;
    }
    return st < 0 ? st : cell->next;
}

// The display, erase, consultation and entry codes share one handler, as do the three state codes;
// each handler reads the code from its instruction cell to choose the mode.
void register_zone_statements() {
    // Affzo, Effzo, Dspzo, Saizo.
    for (const int code : {23, 25, 105, 193}) reg_instr(code, fnsap_i);
    reg_instr(CODE_GRIZO, zonact_i);
    reg_instr(CODE_ACTZO, zonact_i);
    reg_instr(CODE_DISZO, zonact_i);
}
