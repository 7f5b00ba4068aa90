// Reading the mask program: checked reads of its cells, literals and names, the walk over its
// zones and tables, positions, the zone order and the information class of a zone.
#include <climits>
#include <cstring>
#include <string>

#include "eval/calc.h"
#include "foundation/errors.h"
#include "ui/mkges.h"
#include "values/result.h"

namespace {

// A walk step that met a damaged mask; the walk then answers error 19 naming the page's file.
constexpr int DAMAGED = INT32_MIN;
int damaged(const mkpg* page) { return err_tvl(19, "%s", page->name); }

// Operands 1 to 4 of an expression cell.
int32_t op1(const s_exp* e) { return e->type; }
int32_t op2(const s_exp* e) { return e->objectId; }
int32_t op3(const s_exp* e) { return e->header; }
int32_t op4(const s_exp* e) { return e->tail; }

// Most cells a chain can have: a longer one loops.
int chain_limit(const grctx* p) { return static_cast<int>(p->gr_exp.gc_cmx) + 1; }

// A declaration: element count, name, type and length, each checked against its container.
struct declaration {
    int count, type, length;
    const char* name;
};

// Operands 1, 3 and 4 are indexes into the integer pool and operand 2 is an offset into the name
// pool, so each is resolved there before use. False means a bad reference or a value out of range,
// which the walk turns into DAMAGED.
bool read_declaration(const grctx* p, int cell, declaration* d) {
    const s_exp* e = mk_cell(p, cell);
    int32_t count = 0, type = 0, length = 0;
    if (e == nullptr || !mk_lit(p, op1(e), &count) || !mk_lit(p, op3(e), &type) ||
        !mk_lit(p, op4(e), &length))
        return false;
    d->name = mk_name(p, op2(e));
    if (d->name == nullptr || d->name[0] == '\0' || count < 1 || count > INT16_MAX || length < 0 ||
        length > 255 || type <= 0)
        return false;
    d->count = count;
    // Callers see TYP_CHARU for a declared TYP_CHAR; other types pass through unchanged.
    d->type = type == TYP_CHAR ? TYP_CHARU : type;
    d->length = length;
    return true;
}

// The line count of a table node and its second value (read, not kept); default 1.
int table_lines(grctx* p, const s_exp* table, int* lines) {
    *lines = 1;
    // Goes down two cells, each through operand 3, to the cell that holds the line count. getmkobj
    // follows the same path again without null checks, relying on a non-negative answer here.
    const s_exp* desc = mk_cell(p, op3(table));
    const s_exp* inner = desc != nullptr ? mk_cell(p, op3(desc)) : nullptr;
    if (inner == nullptr) return DAMAGED;
    const int pair = op3(inner);
    // No line count expression: the default of 1 stands.
    if (pair == 0) return 0;
    const s_exp* first = mk_cell(p, pair);
    if (first == nullptr) return DAMAGED;
    int value = 0;
    const int st = evaint(p, pair, &value);
    if (st < 0) return st;
    // The second expression is evaluated only so that its failure stops the walk; its value is
    // dropped.
    if (first->next > 0) {
        int ignored = 0;
        const int second = evaint(p, first->next, &ignored);
        if (second < 0) return second;
    }
    if (value < 1 || value > INT16_MAX) return DAMAGED;
    *lines = value;
    return 0;
}

// Follows the chain from `first` through `next` (or, for tables and columns, the same field),
// calling visit(cell, expression) for each; DAMAGED for a loop or an index past the container.
template <typename F>
int each_in_chain(const grctx* p, int first, F visit) {
    int steps = 0;
    for (int cell = first; cell > 0;) {
        const s_exp* e = mk_cell(p, cell);
        // A chain without repeats has at most gc_cmx cells, so passing the limit proves a loop. It
        // is noticed late: visit has by then run several times on the looping cells.
        if (e == nullptr || ++steps > chain_limit(p)) return DAMAGED;
        const int st = visit(cell, e);
        // A negative answer of visit ends the walk and is handed back as it is, so callback
        // errors, evaluation errors and DAMAGED stay distinct for the caller.
        if (st < 0) return st;
        cell = e->next;
    }
    return 0;
}

}  // namespace

const s_exp* mk_cell(const grctx* p, int cell) {
    // Cells are numbered from 1 to gc_cmx inclusive. The sign is tested before the cast, since a
    // negative number would turn into a huge unsigned one.
    if (p == nullptr || cell <= 0 || p->gr_exp.gc_data == nullptr ||
        static_cast<uint32_t>(cell) > p->gr_exp.gc_cmx)
        return nullptr;
    return gt_exp(p, cell);
}

// On false, *out keeps its former value.
bool mk_lit(const grctx* p, int index, int32_t* out) {
    if (p == nullptr || index <= 0 || p->gr_int.gc_data == nullptr ||
        static_cast<uint32_t>(index) > p->gr_int.gc_cmx)
        return false;
    *out = gt_int(p, index);
    return true;
}

const char* mk_name(const grctx* p, int offset) {
    if (p == nullptr || offset <= 0 || p->gr_ide.gc_data == nullptr ||
        static_cast<uint32_t>(offset) > p->gr_ide.gc_cmx)
        return nullptr;
    const char* at = gt_cide(p, offset);
    // Bytes from offset to the pool's last one, inclusive: with gc_cmx 100 and offset 98 there are
    // 3. A name with no terminator among them gives null, so callers can read the result as a C
    // string.
    const size_t room = p->gr_ide.gc_cmx - static_cast<uint32_t>(offset) + 1;
    return std::memchr(at, '\0', room) != nullptr ? at : nullptr;
}

int zone_rank(const grctx* p, const mkzn* zone) {
    const s_exp* node = mk_cell(p, zone->cell);
    const s_exp* desc = node != nullptr ? mk_cell(p, op3(node)) : nullptr;
    int32_t rank = 0;
    // An unreadable rank gives 0, which callers cannot tell from a stored rank of 0.
    if (desc == nullptr || !mk_lit(p, op4(desc), &rank)) return 0;
    return rank;
}

// Numbers plain variables and their zones first, then tables with their columns. A variable of 3
// elements followed by a table of 2 columns gives zones 1 to 3 and table zone 4, variable 1, table
// variable 2 and column variables 3 and 4. Callbacks may be null; a negative answer stops the
// walk, and callbacks already made are not undone.
int getmkobj(mkpg* page, int* zones, int* variables, int* tables, int* columns, mk_zone_cb zone_cb,
             mk_var_cb variable_cb, mk_table_cb table_cb, mk_column_cb column_cb) {
    grctx* p = &page->program;
    const s_exp* root = mk_cell(p, p->gr_entry);
    if (root == nullptr) return damaged(page);
    int i = 0, z = 0;
    // Zones and variables are held in 16-bit counts.
    auto overflow = [&] { return z > INT16_MAX || i > INT16_MAX; };

    int st = each_in_chain(p, op2(root), [&](int node, const s_exp* e) {
        declaration d{};
        if (!read_declaration(p, op2(e), &d)) return DAMAGED;
        ++i;
        if (variable_cb != nullptr) {
            const int r = variable_cb(page, i, d.name, d.type, d.length, d.count);
            if (r < 0) return r;
        }
        // Elements go from last to first, so the lowest zone number of a variable belongs to its
        // highest element: with 3 elements, zones 1, 2, 3 show elements 2, 1, 0.
        for (int element = d.count - 1; element >= 0; --element) {
            ++z;
            if (overflow()) return DAMAGED;
            if (zone_cb != nullptr) {
                const int r = zone_cb(page, node, z, i, element);
                if (r < 0) return r;
            }
        }
        return 0;
    });
    if (st == DAMAGED) return damaged(page);
    if (st < 0) return st;

    const s_exp* second = mk_cell(p, root->next);
    int d = 0, first_column = 0;
    // Without a readable second cell the page simply has no tables; this is not treated as damage.
    if (second != nullptr) {
        st = each_in_chain(p, op3(second), [&](int node, const s_exp* table) {
            ++d;
            int lines = 1;
            const int counted = table_lines(p, table, &lines);
            if (counted < 0) return counted;
            declaration td{};
            if (!read_declaration(p, op2(table), &td)) return DAMAGED;
            ++i;
            // z no longer changes here, so table zones follow the plain ones without gaps: with z
            // at 3, tables 1 and 2 get zones 4 and 5.
            const int zone_number = z + d;
            if (overflow() || zone_number > INT16_MAX) return DAMAGED;
            if (variable_cb != nullptr) {
                // Only the name comes from the table's declaration; the variable is a single short
                // integer of 2 bytes whatever type, length and count were declared.
                const int r = variable_cb(page, i, td.name, TYP_SHORTINT, 2, 1);
                if (r < 0) return r;
            }
            if (zone_cb != nullptr) {
                // For a table zone the last argument is the table number, where a plain zone
                // passes its element index.
                const int r = zone_cb(page, node, zone_number, i, d);
                if (r < 0) return r;
            }
            const s_exp* inner = mk_cell(p, op3(mk_cell(p, op3(table))));
            int c = 0;
            const int walked = each_in_chain(p, op2(inner), [&](int column_node, const s_exp* column) {
                declaration cd{};
                if (!read_declaration(p, op2(column), &cd)) return DAMAGED;
                ++c;
                ++i;
                if (overflow() || first_column + c > INT16_MAX) return DAMAGED;
                if (variable_cb != nullptr) {
                    // A column has as many elements as the table has lines. Its own declared count
                    // is not used, though it must still be in range to pass read_declaration.
                    const int r = variable_cb(page, i, cd.name, cd.type, cd.length, lines);
                    if (r < 0) return r;
                }
                if (column_cb != nullptr) {
                    const int r = column_cb(page, column_node, first_column, c, i, c);
                    if (r < 0) return r;
                }
                return 0;
            });
            if (walked < 0) return walked;
            if (table_cb != nullptr) {
                // Called after the columns because their count c is known only now. first_column
                // is the number of columns in earlier tables, so after a table of 2 columns the
                // next one gets 2.
                const int r = table_cb(page, d, zone_number, lines, first_column, c);
                if (r < 0) return r;
            }
            first_column += c;
            return 0;
        });
        // Only DAMAGED becomes error 19 here; other negative values go back unchanged.
        if (st == DAMAGED) return damaged(page);
        if (st < 0) return st;
    }
    // The totals are added to what the caller's counters hold, so the caller must set them
    // beforehand. They are left alone when the walk fails.
    if (zones != nullptr) *zones += z + d;
    if (variables != nullptr) *variables += i;
    if (tables != nullptr) *tables += d;
    if (columns != nullptr) *columns += first_column;
    return 0;
}

// A position is a chain: the line expression, the column expression, then optionally a cell the
// position is relative to. Returns that last cell's number, 0 when there is none, or a negative
// error.
int poselt(grctx* p, int cell, int* line, int* column) {
    *line = *column = 0;
    if (p == nullptr) return err_tvl(26, "poselt");
    const s_exp* at = mk_cell(p, cell);
    const s_exp* col = at != nullptr ? mk_cell(p, at->next) : nullptr;
    if (col == nullptr) return err_tvl(19, "%s", p->gr_name);
    int st = evaint(p, cell, line);
    if (st >= 0) st = evaint(p, at->next, column);
    if (st < 0) return st;
    return col->next;
}

// Adds up the offsets of the enclosing blocks: position 2, 3 inside a block at 10, 20 gives 12,
// 23. On failure the outputs may hold a partial sum.
int abselt(grctx* p, int cell, int* line, int* column) {
    int follow = poselt(p, cell, line, column);
    for (int steps = 0; follow > 0; ++steps) {
        const s_exp* block = mk_cell(p, follow);
        if (block == nullptr || steps > chain_limit(p)) return err_tvl(19, "%s", p->gr_name);
        int l = 0, c = 0;
        follow = poselt(p, op3(block), &l, &c);
        *line += l;
        *column += c;
    }
    return follow;
}

namespace {

// The absolute position of a zone (its description's operand 2); 0, 0 when it has none.
void zone_place(const mkzn* z, int* line, int* column) {
    *line = *column = 0;
    grctx* p = &Pg[z->page].program;
    const s_exp* node = mk_cell(p, z->cell);
    const s_exp* desc = node != nullptr ? mk_cell(p, op3(node)) : nullptr;
    // A failed evaluation must not stop a sort, so the error is dropped and the partial sum
    // replaced by 0, 0.
    if (desc == nullptr || abselt(p, op2(desc), line, column) < 0) {
        raz_err();
        *line = *column = 0;
    }
}

int compare(int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }

}  // namespace

// Orders by page, rank, line, then column. Positions are evaluated only when page and rank tie.
int trizon(const mkzn* a, const mkzn* b) {
    if (a->page != b->page) return compare(a->page, b->page);
    const int ra = zone_rank(&Pg[a->page].program, a), rb = zone_rank(&Pg[b->page].program, b);
    if (ra != rb) return compare(ra, rb);
    int la = 0, ca = 0, lb = 0, cb = 0;
    zone_place(a, &la, &ca);
    zone_place(b, &lb, &cb);
    if (a->mk_ind + la != b->mk_ind + lb) return compare(a->mk_ind + la, b->mk_ind + lb);
    return compare(ca, cb);
}

// Fills four integers, the line and column of the window's two positions. The page number must be
// valid, as it is not checked. Uses poselt, so any enclosing block is not added in.
int gtmkcr(int page, int* out) {
    grctx* p = &Pg[page].program;
    const s_exp* root = mk_cell(p, p->gr_entry);
    const s_exp* second = root != nullptr ? mk_cell(p, root->next) : nullptr;
    const s_exp* window = second != nullptr ? mk_cell(p, op2(second)) : nullptr;
    if (window == nullptr) return err_tvl(19, "%s", Pg[page].name);
    const int follow = poselt(p, op3(window), &out[0], &out[1]);
    if (follow < 0) return follow;
    const int after = poselt(p, op4(window), &out[2], &out[3]);
    if (after < 0) return after;
    return 0;
}

// Answers 2 for display-only or '*', 1 for 'P' or 'p', and 0 otherwise, including when an
// expression cannot be evaluated.
int setInfByDef(grctx* p, int cell) {
    const s_exp* node = mk_cell(p, cell);
    if (node == nullptr || (node->code != MK_INPUT_ZONE && node->code != MK_ZONE2)) return 0;
    const s_exp* desc = mk_cell(p, op3(node));
    if (desc == nullptr) return 0;
    // A display zone whose first zone code is 0 is display-only.
    if (desc->code != MK_EDIT_DESC && op1(desc) > 0) {
        int code = 0;
        if (evaint(p, op1(desc), &code) < 0) {
            raz_err();
            return 0;
        }
        if (code == 0) return 2;
    }
    char format[ZONE_TEXT_SIZE] = {};
    if (op3(desc) <= 0 || str_ev(format, sizeof format, p, op3(desc)) < 0) {
        raz_err();
        return 0;
    }
    // Options are the text before the first colon; a format without one has none, so "P" gives 0
    // while "P:X" gives 1.
    const char* colon = std::strchr(format, ':');
    if (colon == nullptr) return 0;
    const std::string options(static_cast<const char*>(format), colon);
    // '*' is tested first and wins over 'P': "P*:X" gives 2.
    if (options.find('*') != std::string::npos) return 2;
    if (options.find_first_of("Pp") != std::string::npos) return 1;
    return 0;
}
