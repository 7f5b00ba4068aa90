/*
 * Replaces the handlers of screen statements so that running them records what they would show as
 * rows in program variables. intradon_i swaps the description handlers in or puts those of
 * Inst_set back, and can rename the target variables in Itdvnm, the state the row writes share. A
 * handler evaluates its operands into a row and passes it through append to majvarsap, which reads
 * the counter, writes the cells at that number and advances the counter. A failing operand or page
 * change ends the statement with an error, whereas a failing row write is cleared and the program
 * goes on.
 */
#include "ui/descmode.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "foundation/errors.h"
#include "foundation/utf.h"
#include "interp/calls.h"
#include "interp/execute.h"
#include "interp/lboxstmt.h"
#include "interp/seqstmt.h"
#include "interp/value.h"
#include "eval/deflist.h"
#include "eval/evalvar.h"
#include "ui/mkges.h"
#include "ui/mklook.h"
#include "ui/gridstmt.h"
#include "ui/mkmaps.h"
#include "ui/zonestmt.h"
#include "values/convert.h"

// The order matches enum slot, which indexes this table; moving a name without its enumerator
// would send values to the wrong variable. intradon_i overwrites entries in place, and the new
// names stay when the mode is switched off.
char Itdvnm[DESCRIPTION_NAMES][DESCRIPTION_NAME_SIZE] = {
    "ITDPIL", "ITDACT", "ITDABV", "ITDZON", "ITDIND", "ITDCOM", "ITDRNG", "ITDCOD", "ITDRAC"};

namespace {

constexpr int STMT_SETMODE = 132;
// The cell of a plain name in Setmode's list.
constexpr int PLAIN_NAME = 313;
// Variable references, whose arrays the integer lists expand element by element.
constexpr int VARIABLE_REFERENCE = 309, CLASS_VARIABLE_REFERENCE = 310;

// The name slots of the row's values.
enum slot { COUNTER, ACTION, ABBREVIATION, ZONE, INDEX, COM, RNG, COD, RAC };

int operand_error(int code, const char* handler) { return err_tvl(static_cast<int16_t>(code), "%s", handler); }

// The variable of a name slot in the current class of the letter V; null when there is none.
varan* slot_variable(int which) {
    // The name is looked up again for each write, so a rename by Setmode or a change of the
    // current class takes effect from the next write on.
    varan* var = nullptr;
    return test_var(current_definition(1), Itdvnm[which], &var) != 0 ? var : nullptr;
}

// Writes value at element n of the slot's variable; false (its error cleared) when that fails.
bool write_slot(int which, int n, res_u* value) {
    varan* var = slot_variable(which);
    int16_t index[] = {static_cast<int16_t>(n)};
    // The false result is what stops the && chain in majvarsap. The element number was narrowed to
    // 16 bits above, so a row number has to stay within 32767.
    if (var == nullptr || assign(var, index, 1, value) < 0) {
        raz_err();
        return false;
    }
    return true;
}

bool write_text(int which, int n, const char* text, res_u* value) {
    // The caller's record is reused from one text to the next, so its content is replaced here. A
    // null text is stored as an empty one and does not count as a failure.
    if (resultCopyStringUtf(value, text != nullptr ? text : "") < 0) {
        raz_err();
        return false;
    }
    return write_slot(which, n, value);
}

bool write_integer(int which, int n, int number) {
    owned_value value;
    value.v.type = TYP_INTEGER;
    value.v.int_val = number;
    return write_slot(which, n, value.get());
}

// The row's values.
struct row {
    // What a handler does not set reaches the variables as 0 or empty text, so a new row also
    // overwrites leftovers of an earlier run at the same element.
    int action = 0;
    std::string abbreviation, zone;
    int index = 0;
    std::string com;
    int rng = 0, cod = 0, rac = 0;
};

int append(const row& r) {
    return majvarsap(r.action, r.abbreviation.c_str(), r.zone.c_str(), r.index, r.com.c_str(), r.rng,
                     r.cod, r.rac);
}

const s_ins* instruction(const grctx* program, int node) { return gt_ins(program, node); }

// The text of a mandatory text operand: error 5 when missing, 10 when it is no text.
int text_operand(grctx* program, int cell, const char* handler, std::string* out) {
    // A cell number of 0 or less means an absent operand and has to be caught before eval_text.
    // Result 1 of that call stands for a value that is no text; negative results are passed on
    // unchanged.
    if (cell <= 0) return operand_error(5, handler);
    const int rc = eval_text(program, cell, out);
    return rc == 1 ? operand_error(10, handler) : rc;
}

// The integer of an operand (0 when the cell is absent and optional; error 5 when mandatory).
int integer_operand(grctx* program, int cell, bool mandatory, const char* handler, int* out) {
    *out = 0;
    if (cell <= 0) return mandatory ? operand_error(5, handler) : 0;
    owned_value value;
    const int rc = evalue(value.get(), program, cell);
    return rc < 0 ? rc : exintg(value.get(), out);
}

// Calls visit(value) with each value of the list from cell on, array variables expanded element
// by element. A value that cannot be had is skipped with its error cleared when skip is set;
// otherwise its error ends the list. 0 or the first error.
template <typename Visit>
int each_value(grctx* program, int cell, bool skip, const char* handler, Visit&& visit) {
    // The list is followed by cell number, and the expression is fetched again after each visit,
    // so no s_exp pointer is held across an evaluation.
    for (; cell > 0; cell = gt_exp(program, cell)->next) {
        const int code = gt_exp(program, cell)->code;
        // A reference may cover several elements while evalue below yields one value per cell, so
        // references go through seq_elements: one that covers three elements calls visit three
        // times.
        if (code == VARIABLE_REFERENCE || code == CLASS_VARIABLE_REFERENCE) {
            const int rc = seq_elements(program, cell, handler,
                                        [&](varan* var, const int16_t* indexes, int count) {
                                            owned_value value;
                                            if (get_value(var, indexes, count, value.get()) < 0) {
                                                if (!skip) return -Errtvl;
                                                raz_err();
                                                return 0;
                                            }
                                            const int st = visit(value.get());
                                            return st < 0 ? st : 0;
                                        });
            if (rc < 0) return rc;
            continue;
        }
        owned_value value;
        if (const int rc = evalue(value.get(), program, cell); rc < 0) {
            if (!skip) return rc;
            raz_err();
            continue;
        }
        if (const int st = visit(value.get()); st < 0) return st;
    }
    return 0;
}

// each_value for integers: a value that is no integer is skipped with its error cleared.
template <typename Visit>
int each_integer(grctx* program, int cell, const char* handler, Visit&& visit) {
    // Skipping is on, so neither a failed evaluation nor a failed conversion ends the list: of 4,
    // a value exintg refuses, and 7, visit receives 4 and 7. A negative result of visit itself
    // still ends it.
    return each_value(program, cell, true, handler, [&](res_u* value) {
        int n = 0;
        if (exintg(value, &n) < 0) {
            raz_err();
            return 0;
        }
        return visit(n);
    });
}

constexpr int STMT_EFFZO = 25, STMT_GRIZO = 34, STMT_ACTZO = 40, STMT_DISZO = 131;
constexpr int MAP_ENTRY = 0, MAP_VISIBLE = 2;

// The name of the page's mask variable (1-based).
std::string variable_name(int page, int variable) {
    // Variable n sits at vars[n - 1]. A page that is not loaded, a number outside 1 to var_count
    // or an entry without a variable gives an empty name, which intradsap_i writes into the row as
    // it is.
    const mkpg* p = loaded_page(page);
    if (p == nullptr || variable < 1 || variable > p->var_count) return {};
    const varan* var = p->vars[variable - 1].var;
    return var != nullptr ? var->name : "";
}

// What a zone statement sets in the entry and visibility maps; false for the display statements.
bool zone_state(int code, int* entry, int* visible) {
    // The two maps are independent: Grizo gives entry 0 and visible 1, Diszo entry 1 and visible
    // 0. On false both outputs are left untouched, so the result has to be tested before they are
    // used.
    switch (code) {
    case STMT_GRIZO: *entry = 0, *visible = 1; return true;
    case STMT_ACTZO: *entry = 1, *visible = 1; return true;
    case STMT_DISZO: *entry = 1, *visible = 0; return true;
    default: return false;
    }
}

// The text of a value, converted from another type when it is none; 0 or minus the error.
int value_text(res_u* value, std::u16string* out) {
    // The conversion happens in the caller's record, so a number handed in comes back as text.
    if (value->type != TYP_CHAR && value->type != TYP_CLBFILE &&
        rsconv(value, typconv(TYP_CLBFILE)) < 0)
        return -Errtvl;
    *out = resultToU16string(value);
    return 0;
}

// The longest text of a described message box, in characters.
constexpr size_t BOX_TEXT_MAX = 512;

// The answer variable of a message box: the element its reference designates, freed with it.
struct answer_variable {
    // getiovar fills var and the destructor frees it, which lets intradbox_i return from any point
    // after the lookup. A copy of this struct would free the same variable twice.
    varan* var = nullptr;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    int count = 0;
    int elements = 0;
    int dimension = 0;
    ~answer_variable() {
        if (var != nullptr) free_tmpvar(var);
    }
};

// intradon_i walks the table of these in both directions, so a statement added to it is switched
// and also restored. Restoring reads Inst_set at the same code, which must therefore have an entry
// there.
struct described {
    int code;
    instr_fn handler;
};
// The statements Setmode switches, with their description handlers.
constexpr described DESCRIBED[] = {
    {23, intradsap_i},  {25, intradsap_i},  {105, intradsap_i}, {34, intradsap_i},
    {40, intradsap_i},  {131, intradsap_i}, {137, intradbox_i}, {138, intradbox_i},
    {139, intradbox_i}, {141, intradbox_i}, {160, intradtxt_i}, {161, intradimg_i},
    {98, intradflb_i},  {165, intradtcl_i}, {144, intradbxa_i}, {143, intradbxa_i},
    {64, intradgrs_i},  {65, intradgrs_i},  {53, intraditm_i},  {156, intraditm_i},
};

}  // namespace

int majvarsap(int action, const char* abbreviation, const char* zone, int index, const char* com,
              int rng, int cod, int rac) {
    varan* counter = slot_variable(COUNTER);
    int n = 0;
    {
        owned_value value;
        int16_t first[] = {0};
        if (counter == nullptr || get_value(counter, first, 1, value.get()) < 0 ||
            exintg(value.get(), &n) < 0) {
            raz_err();
            return 0;
        }
    }
    owned_value text;
    // The record needs a text buffer before write_text can copy into it; one record then serves
    // the three texts of the row.
    if (text.get()->vsu == nullptr &&
        resultAllocateVsu(text.get(), 255, "chaine variable, majvarsap") < 0) {
        raz_err();
    } else {
        text.get()->type = TYP_CLBFILE;
        // The row ends at its first failing write.
        (void)(write_text(ABBREVIATION, n, abbreviation, text.get()) &&
               write_text(ZONE, n, zone, text.get()) && write_text(COM, n, com, text.get()) &&
               write_integer(INDEX, n, index) && write_integer(ACTION, n, action) &&
               write_integer(RNG, n, rng) && write_integer(COD, n, cod) &&
               write_integer(RAC, n, rac));
    }
    // The counter advances even when the row was cut short, so a partial row keeps its number and
    // the next one does not overwrite it: with the counter at 5, the cells go to element 5 and the
    // counter becomes 6.
    write_integer(COUNTER, 0, n + 1);
    return 0;
}

int intradon_i(res_u*, grctx* program, int node) {
    const s_ins* ins = instruction(program, node);
    const int next = ins->next;
    if (ins->elt1 <= 0) {
        for (const described& d : DESCRIBED) set_instr(d.code, Inst_set[d.code]);
        return next;
    }
    for (const described& d : DESCRIBED) set_instr(d.code, d.handler);
    int cell = ins->elt1;
    // Names are positional: the first renames the counter, the second the action array, and so on.
    // Slots beyond the list, or from the first cell that is no plain name, keep the names they
    // had.
    for (int slot = 0; slot < DESCRIPTION_NAMES && cell > 0; ++slot) {
        const s_exp* e = gt_exp(program, cell);
        if (e->code != PLAIN_NAME) break;
        const auto size = static_cast<int>(program->gr_ide.gc_cmx);
        const char* name = e->objectId > 0 && e->objectId < size ? gt_cide(program, e->objectId) : "";
        // objectId is an offset into an area of gc_cmx bytes. strnlen stops at the end of that
        // area, so a name without a terminator is not read past it, and snprintf then cuts the
        // name to 64 characters. An offset out of range gives an empty name.
        std::snprintf(Itdvnm[slot], DESCRIPTION_NAME_SIZE, "%.*s",
                      static_cast<int>(strnlen(name, static_cast<size_t>(size - e->objectId))), name);
        cell = e->next;
    }
    return next;
}

int intradtxt_i(res_u*, grctx* program, int node) {
    const s_ins* ins = instruction(program, node);
    row r;
    r.action = ins->code;
    // rc is carried from operand to operand, so the first failure decides the error and no row is
    // written for the statement.
    int rc = text_operand(program, ins->elt1, "intradtxt_i", &r.zone);
    if (rc >= 0) rc = integer_operand(program, ins->elt2, false, "intradtxt_i", &r.index);
    if (rc < 0) return rc;
    append(r);
    return ins->next;
}

int intradimg_i(res_u*, grctx* program, int node) {
    const s_ins* ins = instruction(program, node);
    row r;
    r.action = ins->code;
    // The operands sit the other way round from intradtxt_i, with the name in elt2 and the number
    // in elt1, and here the number is mandatory.
    int rc = text_operand(program, ins->elt2, "intradimg_i", &r.zone);
    if (rc >= 0) rc = integer_operand(program, ins->elt1, true, "intradimg_i", &r.index);
    if (rc < 0) return rc;
    append(r);
    return ins->next;
}

int intradbxa_i(res_u*, grctx* program, int node) {
    const s_ins* ins = instruction(program, node);
    const char* name = ex_abv(program, node);
    if (name == nullptr) return -Errtvl;
    row r;
    r.action = ins->code;
    r.abbreviation = name;
    append(r);
    return ins->next;
}

int intradgrs_i(res_u*, grctx* program, int node) {
    const s_ins* ins = instruction(program, node);
    const int action = ins->code, next = ins->next;
    // Each number becomes a row of its own: the list 12, 15 with the counter at 3 fills rows 3 and
    // 4 and leaves the counter at 5.
    const int rc = each_integer(program, ins->elt1, "intradgrs_i", [&](int n) {
        row r;
        r.action = action;
        r.index = n;
        return append(r);
    });
    return rc < 0 ? rc : next;
}

int intraditm_i(res_u*, grctx* program, int node) {
    const s_ins* ins = instruction(program, node);
    row r;
    r.action = ins->code;
    int rc = text_operand(program, ins->elt1, "intraditm_i", &r.com);
    if (rc >= 0) rc = integer_operand(program, ins->elt2, true, "intraditm_i", &r.cod);
    // The optional rac integer is chained behind elt2 through its next field, so elt2 must be
    // present before it can be looked up. The flag field, read further down, holds a cell number
    // in this statement.
    const int second = ins->elt2 > 0 ? gt_exp(program, ins->elt2)->next : 0;
    if (rc >= 0) rc = integer_operand(program, second, false, "intraditm_i", &r.rac);
    if (rc >= 0) rc = integer_operand(program, ins->elt3, true, "intraditm_i", &r.index);
    if (rc >= 0) rc = integer_operand(program, ins->flag, true, "intraditm_i", &r.rng);
    if (rc < 0) return rc;
    append(r);
    return ins->next;
}

int intradbox_i(res_u*, grctx* program, int node) {
    const s_ins* ins = instruction(program, node);
    const int action = ins->code, next = ins->next, answer_cell = ins->elt3;
    const s_exp* box = ins->elt1 > 0 ? gt_exp(program, ins->elt1) : nullptr;
    if (box == nullptr) return operand_error(5, "intradbox_i");
    const int title_cell = box->tail, object = box->objectId;
    row r;
    r.action = action;
    if (title_cell > 0) {
        const int rc = eval_text(program, title_cell, &r.zone);
        if (rc == 1) return operand_error(10, "intradbox_i");
        if (rc < 0) return rc;
    }
    // The parts, each after a line feed, in 8 bits.
    std::u16string text;
    // Tells a list without parts from one whose parts are empty. An empty part still adds its line
    // feed and leads to a row; without parts the handler ends before the answer variable is read
    // or written.
    bool parts = false;
    const int first_part = object > 0 ? gt_exp(program, object)->header : 0;
    int rc = each_value(program, first_part, false, "intradbox_i", [&](res_u* value) {
        parts = true;
        std::u16string part;
        if (const int st = value_text(value, &part); st < 0) return st;
        text += u'\n';
        // Characters above 0xFF become a question mark, a surrogate pair two of them. With the
        // line feed put before each part, "A" and "B" gather as LF, A, LF, B.
        for (char16_t unit : part) text += unit > 0xFF ? u'?' : unit;
        return 0;
    });
    if (rc < 0) return rc;
    if (!parts) return next;
    // The cut counts the leading line feed, which substr(1) then drops, so at most 511 characters
    // reach the row. At least one part was visited here, so the text has a first character to
    // drop.
    if (text.size() > BOX_TEXT_MAX) text.resize(BOX_TEXT_MAX);
    r.com = convert::utf16::utf8(std::u16string_view(text).substr(1));
    r.index = 1;
    answer_variable answer;
    if (answer_cell > 0) {
        // A reference that cannot be resolved ends the statement, but a resolved variable whose
        // value cannot be read as an integer merely counts as answer 0.
        rc = getiovar(&answer.var, answer.indexes, &answer.count, &answer.elements,
                      &answer.dimension, program, answer_cell, "intradbox_i");
        if (rc < 0) return rc;
        owned_value value;
        if (get_value(answer.var, answer.indexes, answer.count, value.get()) < 0 ||
            exintg(value.get(), &r.index) < 0) {
            raz_err();
            r.index = 0;
        }
    }
    append(r);
    // The row is already written at this point. Storing the answer back replaces an unreadable or
    // non-integer value with the 0 shown in the row, so the program and its description agree.
    if (answer.var != nullptr) {
        owned_value value;
        value.v.type = TYP_INTEGER;
        value.v.int_val = r.index;
        if (assign(answer.var, answer.indexes, answer.count, value.get()) < 0) return -Errtvl;
    }
    return next;
}

int intradsap_i(res_u*, grctx* program, int node) {
    const s_ins* ins = instruction(program, node);
    const int code = ins->code, next = ins->next, list = ins->elt2;
    const int page = statement_page(program, ins->elt1, "intradsap_i");
    if (page < 0) return page;
    if (mk_inf(page, MKI_ZONES) == 0) return next;
    const char* abbreviation = reinterpret_cast<const char*>(mk_inf(page, MKI_ABBREV));
    int entry = 0, visible = 0;
    const bool state = zone_state(code, &entry, &visible);
    row r;
    r.action = code;
    r.abbreviation = abbreviation != nullptr ? abbreviation : "";
    // Without a list, index -1 marks the row as standing for the whole page, and the calls that
    // take a page without a zone range change the state. Affzo and Dspzo only add their row.
    if (list <= 0) {
        r.index = -1;
        append(r);
        int st = 0;
        if (state) {
            st = mam(MAP_ENTRY, page, entry);
            if (st >= 0) st = mam(MAP_VISIBLE, page, visible);
        } else if (code == STMT_EFFZO) {
            st = ravama(page, 0, 0, -1);
        }
        return st < 0 ? st : next;
    }
    for (int cell = list; cell > 0; cell = gt_exp(program, cell)->next) {
        int kind = 0, first = 0, last = 0, line = -1;
        const int got = iznget(page, program, cell, &kind, &first, &last, &line);
        if (got < 0) return got;
        if (got == 0) continue;
        row z = r;
        int st = 0;
        // kind decides how the pair from iznget is read: as zone numbers, kept in rng and cod, or
        // as 1-based variable numbers, kept as names in zone and com with the line in index.
        if (kind == DESIGNATED_ZONES) {
            z.rng = first;
            z.cod = last;
            append(z);
            if (state) {
                st = ram(MAP_ENTRY, page, first, last, entry);
                if (st >= 0) st = ram(MAP_VISIBLE, page, first, last, visible);
            } else if (code == STMT_EFFZO) {
                st = rarama(page, first, last);
            }
        } else {
            z.zone = variable_name(page, first);
            z.com = variable_name(page, last);
            z.index = line;
            append(z);
            // Variables change one at a time, so first 3 and last 5 runs for 3, 4 and 5. The row
            // comes before this loop: on a failure it stays, and the rest of the list is not
            // handled.
            for (int v = first; st >= 0 && v <= last; ++v) {
                if (state) {
                    st = vam(MAP_ENTRY, page, v, line, entry);
                    if (st >= 0) st = vam(MAP_VISIBLE, page, v, line, visible);
                } else if (code == STMT_EFFZO) {
                    st = ravama(page, v, v, static_cast<short>(line));
                }
            }
        }
        if (st < 0) return st;
    }
    return next;
}

int intradtcl_i(res_u*, grctx* program, int node) {
    const s_ins cell = *instruction(program, node);
    mktbl* grid = nullptr;
    int st = designated_grid(program, &cell, "intradtcl_i", &grid);
    if (st < 0) return st;
    int column = 1;
    // A start column whose name cannot be had or is not found in the grid falls back to column 1,
    // so an unknown name is no error.
    if (cell.flag != 0) {
        const char* name = mk_name(program, cell.flag);
        column = name != nullptr ? ctbznm(grid, name) : 0;
        if (column <= 0) column = 1;
    }
    const char* abbreviation = reinterpret_cast<const char*>(mk_inf(grid->page, MKI_ABBREV));
    // A column is shown when it has a code.
    const auto shown = [grid](int c) { return grid->columns[c - 1].ordinal != 0; };
    // Titles and columns advance separately: with four columns, the second without a code, and a
    // start at 1, three titles go to columns 1, 3 and 4. Once no shown column is left, further
    // titles are not even evaluated.
    for (int at = cell.elt3; at > 0; at = gt_exp(program, at)->next) {
        while (column <= grid->t_ncol && !shown(column)) ++column;
        if (column > grid->t_ncol) break;
        owned_value value;
        std::u16string title;
        if ((st = evalue(value.get(), program, at)) < 0 || (st = value_text(value.get(), &title)) < 0)
            return st;
        row r;
        r.action = cell.code;
        r.abbreviation = abbreviation != nullptr ? abbreviation : "";
        const s_mkv* var = grid->columns[column - 1].var;
        r.zone = var != nullptr && var->var != nullptr ? var->var->name : "";
        r.index = column;
        r.com = convert::utf16::utf8(title);
        append(r);
        ++column;
    }
    return cell.next;
}

int register_description_mode() { return reg_instr(STMT_SETMODE, intradon_i); }
