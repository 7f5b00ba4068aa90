// The style of zones, grids and masks, the titles of tabs, masks and zones, the input format of
// a zone and the disabled entries of a combo box. The texts are sent as the program gives them.
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/request.h"
#include "eval/deflist.h"
#include "eval/evalvar.h"
#include "foundation/errors.h"
#include "interp/cells.h"
#include "store/grctx.h"
#include "store/toktab.h"
#include "ui/dlgstmt.h"
#include "ui/maskstmt.h"
#include "ui/mkfield.h"
#include "ui/mkges.h"
#include "ui/mklook.h"
#include "ui/stmtargs.h"
#include "ui/uireq.h"
#include "ui/window.h"
#include "ui/zonestmt.h"
#include "values/convert.h"

namespace {

constexpr size_t TEXT_UNITS = 255;
constexpr size_t FORMAT_BYTES = 256;
constexpr int CHGTFD = 198;
constexpr int COMBO_BOX = 25;
// The identity's line of all lines of a zone.
constexpr uint16_t ALL_LINES = 0xFFFF;

int protocol() { return getProtocolVersion(Tcomid); }

// A title or format text: an evaluation error is cleared and the text is empty.
std::u16string cleared_text(grctx* program, int node) {
    std::u16string text;
    if (node != 0 && text16_at(program, node, &text, TEXT_UNITS) != 0) {
        raz_err();
        text.clear();
    }
    return text;
}

// The zone of the page's variable of that name on that line: its identity, and a pointer to the
// page's own zone record. False when the page shows none.
bool named_zone(int page, const char* name, int line, s_mis* identity, mkzn** zone) {
    mkzn copy{};
    if (istznm_o(page, name, line, identity, &copy, 0) != 1) return false;
    const int number = nu_znm(page, name, line);
    mkpg* p = loaded_page(page);
    *zone = p != nullptr && number >= 1 && number <= p->zone_count ? &p->zones[number - 1] : nullptr;
    return true;
}

// The zone that the variable reference at node names, as the client knows it.
struct zone_target {
    char name[257] = "";
    s_mis id{};
    mkzn* zone = nullptr;
    bool shown = false;  // false when the page shows no zone of that name and line
};
int zone_of(grctx* program, int node, zone_target* t) {
    int page = 0, line = 0;
    const int st = var_info(program, node, &page, t->name, &line, MASK_KIND);
    if (st < 0) return st;
    t->shown = named_zone(page, t->name, line, &t->id, &t->zone);
    return 0;
}

// The identity of a mask variable's zone on a line (the grid's identity for a table zone), of its
// grid column when it is one shown on the client, or of the whole mask otherwise; *grid tells
// whether it names a grid, which takes all its lines at once.
s_mis variable_identity(int page, int variable, int line, bool* grid) {
    s_mis id{};
    *grid = false;
    mkpg* p = loaded_page(page);
    const int number = nu_znv(page, variable, line);
    mktbl* table = nullptr;
    const int column = number == 0 ? ctbmkv(page, variable, &table) : 0;
    if (p != nullptr && number >= 1 && number <= p->zone_count) {
        gistou(page, nullptr, &p->zones[number - 1], &id);
        *grid = zone_table(*p, p->zones[number - 1]) != nullptr;
    } else if (column >= 1 && table != nullptr && table->columns[column - 1].ordinal != 0) {
        // A grid column created on the client as a column of its own.
        table->t_col = static_cast<uint8_t>(column);
        gistou(page, table, nullptr, &id);
        *grid = true;
    } else {
        gistou(page, nullptr, nullptr, &id);
    }
    return id;
}

// The last line a designation's line stands for: that line, or for -1 the last element of the
// variable (the lines run from 0, one per element).
int last_line(int page, int variable, int line) {
    if (line >= 0) return line;
    mkpg* p = loaded_page(page);
    if (p == nullptr || variable < 1 || variable > p->var_count) return 0;
    const s_mkv& v = p->vars[variable - 1];
    return v.var != nullptr && v.var->dim > 0 ? v.var->dim - 1 : 0;
}

int style_designation(int page, grctx* program, int node, const char16_t* style) {
    int kind = 0, first = 0, last = 0, line = 0;
    const int st = iznget(page, program, node, &kind, &first, &last, &line);
    if (st <= 0) return st;
    if (kind == DESIGNATED_VARIABLES) {
        // Every identity carries the designated line + 1, or -1 for all lines.
        const uint16_t marker = line < 0 ? ALL_LINES : static_cast<uint16_t>(line + 1);
        for (int v = first; v <= last; ++v)
            for (int l = line < 0 ? 0 : line, end = last_line(page, v, line); l <= end; ++l) {
                bool grid = false;
                s_mis id = variable_identity(page, v, l, &grid);
                id.line = marker;
                setlbstl(&id, style);
                if (grid && line < 0) break;
            }
        return 0;
    }
    mkpg* p = loaded_page(page);
    if (p == nullptr || p->zone_count == 0) return 0;
    for (int z = 0; z < p->zone_count; ++z) {
        const int number = z + 1;
        if (number < first || number > last) continue;
        s_mis id{};
        gistou(page, nullptr, &p->zones[z], &id);
        if (id.text[2] != 0) {
            // The block holding the zone.
            id.text[3] = 0;
            id.line = ALL_LINES;
        }
        setlbstl(&id, style);
    }
    return 0;
}

}  // namespace

int var_info(grctx* program, int node, int* page, char* name, int* line, int kind) {
    *page = *line = 0;
    name[0] = 0;
    s_exp* reference = exp_at(program, node, "var_info");
    if (reference == nullptr) return recorded();
    unsigned class_reference = 0, identifier = 0;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    const int count = varexp_info(program, reference, &class_reference, &identifier, indexes);
    if (count < 0) return count;
    int variable_kind = 0;
    const char* abbreviation = nullptr;
    const char* text = nullptr;
    char buffer[4];
    int st = var_id(program, static_cast<int>(class_reference), static_cast<int>(identifier),
                    &variable_kind, &abbreviation, &text, buffer);
    if (st < 0) return st;
    std::snprintf(name, 257, "%s", text != nullptr ? text : "");
    if (count > 1) return err_tvl(55, "%s", name);
    *line = count == 1 ? indexes[0] : 0;
    if (class_reference != 0) {
        const int d = page_operand(program, static_cast<int>(class_reference));
        if (d > 0 && nu_vam(d, name) > 0) *page = d;
    } else {
        const uint16_t* list = def_list(kind);
        for (int i = 0; list != nullptr && i < def_length(list); ++i)
            if (nu_vam(list[i], name) > 0) {
                *page = list[i];
                break;
            }
    }
    if (*page != 0) return 0;
    char cls[260] = "";
    if (class_reference != 0) {
        const s_cla* c = gt_cla(program, static_cast<int>(class_reference));
        clag_nom(program, c->ca_class, c->ca_sclas, cls);
    }
    return err_tvl(7, "%s%s", cls, name);
}

int chgstl_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "chgstl_i");
    if (ins == nullptr) return recorded();
    const s_ins cell = *ins;
    const int page = page_operand(program, cell.elt1);
    if (page < 0) return page;
    if (page == 0) return err_tvl(47, "%s", recup_tok(3, cell.code));
    std::u16string style;
    int st = cell.elt3 != 0 ? text16_at(program, cell.elt3, &style, TEXT_UNITS) : 0;
    if (st == 1) return operand_error("chgstl_i", __LINE__);
    if (st < 0) return st;
    if (cell.elt2 == 0) {
        s_mis id{};
        gistou(page, nullptr, nullptr, &id);
        id.line = ALL_LINES;
        setlbstl(&id, style.c_str());
        return cell.next;
    }
    const int most = static_cast<int>(program->gr_exp.gc_cmx);
    for (int at = cell.elt2, steps = 0; at != 0; ++steps) {
        const s_exp* element = exp_at(program, at, "chgstl_i");
        if (element == nullptr || steps >= most) return recorded();
        const int next = element->next;
        if ((st = style_designation(page, program, at, style.c_str())) < 0) return st;
        at = next;
    }
    return cell.next;
}

int chgtbk_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "chgtbk_i");
    if (ins == nullptr) return recorded();
    const s_ins cell = *ins;
    const int page = page_operand(program, cell.elt1);
    if (page < 0) return page;
    if (page == 0) return err_tvl(5, "%s", "chgtbk_i");
    s_mis id{};
    mkpg* p = loaded_page(page);
    if (cell.code == CHGTFD) {
        if (p == nullptr || p->zone_count == 0) return cell.next;
        gistou(page, nullptr, &p->zones[0], &id);
        id.text[2] = 0;
    } else {
        if (cell.elt2 == 0) return err_tvl(5, "%s", "chgtbk_i");
        // The block number is an integer constant of the program.
        if (cell.elt2 < 0 || static_cast<uint32_t>(cell.elt2) > program->gr_int.gc_cmx)
            return err_tvl(26, "%s", "chgtbk_i");
        const int block = gt_int(program, cell.elt2);
        int first = 0, last = 0;
        ranbo(page, block, block, &first, &last);
        if (p == nullptr || first == 0 || last < first) return cell.next;
        bool found = false;
        for (int z = first; z <= last && z <= p->zone_count && !found; ++z) {
            gistou(page, nullptr, &p->zones[z - 1], &id);
            found = id.text[2] != 0;
        }
        if (!found) return cell.next;
        if (protocol() >= 2) id.text[3] = 0;
    }
    const std::u16string title = cleared_text(program, cell.elt3);
    if (protocol() <= 1) cretbk(&id, title.c_str());
    else setlbtit(&id, title.c_str());
    return cell.next;
}

int chgtzn_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "chgtzn_i");
    if (ins == nullptr) return recorded();
    const s_ins cell = *ins;
    zone_target t;
    if (const int st = zone_of(program, cell.elt1, &t); st < 0) return st;
    if (!t.shown) return cell.next;
    const std::u16string title = cleared_text(program, cell.elt2);
    setlbtit(&t.id, title.c_str());
    return cell.next;
}

int chgfmt_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "chgfmt_i");
    if (ins == nullptr) return recorded();
    const s_ins cell = *ins;
    zone_target t;
    if (const int st = zone_of(program, cell.elt1, &t); st < 0) return st;
    if (!t.shown || t.zone == nullptr) return cell.next;
    mkzn* zone = t.zone;
    std::string format;
    for (const char16_t unit : cleared_text(program, cell.elt2)) {
        if (format.size() == FORMAT_BYTES - 1) break;
        format.push_back(static_cast<char>(unit & 0xFF));
    }
    if (zone->text != nullptr && std::strncmp(zone->text, format.c_str(), ZONE_TEXT_SIZE) == 0)
        return cell.next;
    std::snprintf(zone->textbuf, sizeof zone->textbuf, "%s", format.c_str());
    zone->text = zone->textbuf;
    const int st = modfor(&t.id, format.c_str());
    return st < 0 ? st : cell.next;
}

int discmb_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "discmb_i");
    if (ins == nullptr) return recorded();
    const s_ins cell = *ins;
    zone_target t;
    if (const int st = zone_of(program, cell.elt2, &t); st < 0) return st;
    if (!t.shown) return err_tvl(6, "%s", t.name);
    if ((t.zone == nullptr || t.zone->kind != COMBO_BOX) && protocol() < 2)
        return err_tvl(50, "%s", t.name);
    const int st = for_each_value(program, cell.elt1, "discmb_i", [&](res_u* value) {
        int entry = 0;
        const int converted = exintg(value, &entry);
        if (converted < 0) return converted;
        const int sent = discmb(&t.id, entry);
        return sent < 0 ? sent : 0;
    });
    return st < 0 ? st : cell.next;
}
