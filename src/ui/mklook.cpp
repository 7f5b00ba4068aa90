/*
 * Answers questions about loaded mask pages held in the shared table Pg: which page, zone,
 * variable, table or column matches a name, number, rank or client identity. Numbers of pages,
 * zones, variables and columns count from 1, so 0 can mean not found. istznm_o turns a variable
 * name into the identity the client knows, and clientGetFieldIdentifier goes the other way; both
 * rest on page_prefix and on the identifiers stored while the page was loaded, so loading and
 * attaching must come first. prt_nv builds on istznm_o and falls back on the stored information
 * classes.
 */
#include "ui/mklook.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "comm/request.h"
#include "eval/deflist.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "ui/ceputi.h"
#include "ui/inpfmt.h"
#include "ui/mkges.h"
#include "ui/mkload.h"
#include "values/varan.h"

namespace {

using tvl::log::UI;

bool valid_slot(int page) { return page >= 1 && page <= MASK_PAGES; }

// The whole name must match, case included. Zones without a variable and a null name simply do not
// match, so callers need no checks of their own.
bool has_name(const s_mkv* v, const char* name) {
    return v != nullptr && v->var != nullptr && name != nullptr &&
           std::strcmp(v->var->name, name) == 0;
}

bool is_table_zone(const mkzn& z) { return z.kind == ZONE_KIND_TABLE; }

// The zone shows the element: a table zone shows every element of its table.
bool shows(const mkzn& z, int element) { return is_table_zone(z) || z.mk_ind == element; }

int version() { return getProtocolVersion(Tcomid); }

// The identity of a named field: the page prefix and the field's identifier (cut to what the
// identity holds), with its line and column. Unlike the identity of the current field, a page
// without prefix still names the field by its identifier.
void set_identity(s_mis* id, int page, const char* field, int line, int column) {
    *id = s_mis{};
    (page_prefix(page) + field).copy(id->text, sizeof id->text - 1);
    id->line = static_cast<uint16_t>(line);
    id->column = static_cast<uint16_t>(column);
}

// The column of a table cell the client named: by the one character that follows the table's
// identifier (the second of a column code), else by the ordinal; when none matches, the value
// as it came.
int named_column(const mktbl& tb, const s_mis& identity, const char* rest, size_t rest_length) {
    if (rest_length == 1) {
        for (int c = 0; c < tb.t_ncol; ++c)
            if (tb.columns[c].code[0] != 0 && tb.columns[c].code[1] == rest[0]) return c + 1;
        // The cast keeps a character above 127 from becoming a negative column.
        return static_cast<unsigned char>(rest[0]);
    }
    // An ordinal is not an array position, since loading gives none to columns left out: ordinal 2
    // may belong to the third column.
    for (int c = 0; c < tb.t_ncol; ++c)
        if (tb.columns[c].ordinal == identity.column) return c + 1;
    return identity.column;
}

// The entry class of an information class: 2 gives 3, 1 gives 0, 0 gives 1.
int entry_class(int info) {
    switch (info) {
        case 2: return 3;
        case 1: return 0;
        default: return 1;
    }
}

}  // namespace

// Null for a zone of another kind or a table number out of range, so a caller can use the result
// as the test for a table zone.
mktbl* zone_table(const mkpg& p, const mkzn& z) {
    if (!is_table_zone(z) || z.mk_ind < 1 || z.mk_ind > p.table_count) return nullptr;
    return &p.tables[z.mk_ind - 1];
}

mkpg* loaded_page(int page) {
    if (!valid_slot(page)) return nullptr;
    mkpg& p = Pg[page];
    // A group number alone is not enough: tvg_ikeep must also be positive for it, otherwise the
    // slot counts as empty.
    if (p.group == 0 || tvg_ikeep(p.group) <= 0) return nullptr;
    return &p;
}

// The first match in zone order wins. For a plain zone the element must agree, so with zones for
// elements 0, 1 and 2 of one name, element 1 finds the second; a table zone matches whatever the
// element.
int nu_znm(int page, const char* name, int element) {
    const mkpg* p = loaded_page(page);
    if (p == nullptr) return 0;
    for (int z = 0; z < p->zone_count; ++z)
        if (has_name(p->zones[z].var, name) && shows(p->zones[z], element)) return z + 1;
    return 0;
}

int nu_znv(int page, int variable, int element) {
    const mkpg* p = loaded_page(page);
    if (p == nullptr || variable < 1 || variable > p->var_count) return 0;
    // The zones point into the page's own variable array, so comparing addresses is enough and no
    // names are read.
    const s_mkv* v = &p->vars[variable - 1];
    for (int z = 0; z < p->zone_count; ++z)
        if (p->zones[z].var == v && shows(p->zones[z], element)) return z + 1;
    return 0;
}

// The result is the variable number that nu_znv and ctbmkv take.
int nu_vam(int page, const char* name) {
    const mkpg* p = loaded_page(page);
    if (p == nullptr) return 0;
    for (int i = 0; i < p->var_count; ++i)
        if (has_name(&p->vars[i], name)) return i + 1;
    return 0;
}

int abv_mk(const char* abbreviation) { return mk_num(abbreviation, 1); }

// Mode 1 compares abbreviations and mode 2 names; another mode finds nothing. When several loaded
// pages match, the lowest slot is returned.
int mk_num(const char* text, int mode) {
    if (text == nullptr || (mode != 1 && mode != 2)) return 0;
    for (int page = 1; page <= MASK_PAGES; ++page) {
        const mkpg* p = loaded_page(page);
        if (p != nullptr && std::strcmp(mode == 1 ? p->abbrev : p->name, text) == 0) return page;
    }
    return 0;
}

// Tests only for a nonzero group and does not ask tvg_ikeep, unlike the lookups that go through
// loaded_page.
int rcl_mk(int cls) {
    for (int page = 1; page <= MASK_PAGES; ++page)
        if (Pg[page].group != 0 && Pg[page].cls == cls) return page;
    return 0;
}

int mk_rcl(int page) {
    const mkpg* p = loaded_page(page);
    return p != nullptr ? p->cls : 0;
}

uint32_t gr_msk(int page) {
    const mkpg* p = loaded_page(page);
    return p != nullptr ? p->group : 0;
}

// Compares the address of the variable, not its name, so a like-named variable of another instance
// is not found.
s_mkv* gt_mkv(int page, const varan* var) {
    if (!valid_slot(page) || var == nullptr) return nullptr;
    mkpg& p = Pg[page];
    for (int i = 0; i < p.var_count; ++i)
        if (p.vars[i].var == var) return &p.vars[i];
    return nullptr;
}

int ctbznm(const mktbl* table, const char* name) {
    if (table == nullptr || table->columns == nullptr) return 0;
    for (int c = 0; c < table->t_ncol; ++c)
        if (has_name(table->columns[c].var, name)) return c + 1;
    return 0;
}

// *table is written only on a hit, so the caller must look at the result before using it.
int ctbmkv(int page, int variable, mktbl** table) {
    const mkpg* p = loaded_page(page);
    if (p == nullptr || variable < 1 || variable > p->var_count) return 0;
    const s_mkv* v = &p->vars[variable - 1];
    for (int t = 0; t < p->table_count; ++t) {
        mktbl& tb = p->tables[t];
        for (int c = 0; c < tb.t_ncol && tb.columns != nullptr; ++c) {
            if (tb.columns[c].var != v) continue;
            if (table != nullptr) *table = &tb;
            return c + 1;
        }
    }
    return 0;
}

int is_tbr(int page, int rank) {
    const mkpg* p = loaded_page(page);
    if (p == nullptr) return 0;
    for (int z = 0; z < p->zone_count; ++z)
        if (is_table_zone(p->zones[z]) && zone_rank(&p->program, &p->zones[z]) == rank) return z + 1;
    return 0;
}

// The two ends are searched separately, which relies on zones standing in ascending rank. When no
// zone lies in the range the results cross: ranks 10, 20, 30 with low 12 and high 18 give first 2
// and last 1. A missing end is 0.
void ranbo(int page, int low, int high, int* first, int* last) {
    int found_first = 0, found_last = 0;
    const mkpg* p = loaded_page(page);
    if (p != nullptr) {
        for (int z = 0; z < p->zone_count && found_first == 0; ++z)
            if (zone_rank(&p->program, &p->zones[z]) >= low) found_first = z + 1;
        for (int z = p->zone_count - 1; z >= 0 && found_last == 0; --z)
            if (zone_rank(&p->program, &p->zones[z]) <= high) found_last = z + 1;
    }
    if (first != nullptr) *first = found_first;
    if (last != nullptr) *last = found_last;
}

intptr_t mk_inf(int page, int kind) {
    mkpg* p = loaded_page(page);
    if (p == nullptr) return 0;
    // Guards the page without zones, where zone_count - 1 would index before the array.
    const auto rank_of = [p](int z) {
        return p->zone_count > 0 ? zone_rank(&p->program, &p->zones[z]) : 0;
    };
    switch (kind) {
        case MKI_LAST_RANK: return rank_of(p->zone_count - 1);
        case MKI_FIRST_RANK: return rank_of(0);
        case MKI_ROOT_ID: {
            const unsigned char* root = gcl_get_element_at(&p->blocks, 0);
            return root != nullptr ? reinterpret_cast<const s_blk*>(root)->client_id : 0;
        }
        case MKI_LEVEL: return p->level;
        case MKI_ZONES: return p->zone_count;
        case MKI_CLASS: return p->cls;
        // This kind and the next two return addresses inside the page slot, not copies, so they
        // hold only as long as the page stays loaded.
        case MKI_NAME: return reinterpret_cast<intptr_t>(p->name);
        case MKI_ABBREV: return reinterpret_cast<intptr_t>(p->abbrev);
        case MKI_PROGRAM: return reinterpret_cast<intptr_t>(&p->program);
        case MKI_BOX: return p->box;
        case MKI_MAP_SIZE: return p->map_size;
        default: return 0;
    }
}

void setmknuf(int page, int box) {
    if (page >= 1 && page <= MASK_PAGES) Pg[page].box = static_cast<uint8_t>(box);
}
void setzok(int page, int value) { Pg[page].entered = static_cast<uint8_t>(value); }

// Zones are tried before table columns. `identity` must be given, while `zone` may be null. Both
// are written only when the result is 1.
int istznm_o(int page, const char* name, int line, s_mis* identity, mkzn* zone, int mode) {
    mkpg* p = loaded_page(page);
    if (p == nullptr) return 0;
    for (int z = 0; z < p->zone_count; ++z) {
        const mkzn& found = p->zones[z];
        if (!has_name(found.var, name) || !shows(found, line)) continue;
        // A matching zone without identifier ends the search; the tables are not tried for another
        // field of that name.
        if (found.ident[0] == 0) return 0;
        const bool table = is_table_zone(found);
        set_identity(identity, page, found.ident, table ? line + 1 : 0, table ? 1 : 0);
        if (zone != nullptr) *zone = found;
        return 1;
    }
    for (int t = 0; t < p->table_count; ++t) {
        mktbl& tb = p->tables[t];
        const int bound = mode == 1 ? tb.t_nbl : std::max(tb.t_nls, tb.t_lig);
        if (line > 0 && line >= bound) continue;
        const int c = ctbznm(&tb, name);
        if (c == 0) continue;
        s_ctb& col = tb.columns[c - 1];
        // From protocol version 2 a column is named by its own code, and one without a code cannot
        // be named. Before that it is the table's identifier plus the ordinal.
        const bool coded = version() >= 2;
        if (coded && col.code[0] == 0) return 0;
        set_identity(identity, page, coded ? col.code : tb.ident, line + 1, col.ordinal);
        if (zone != nullptr) {
            *zone = mkzn{};
            // The column is presented as a zone, so a caller such as prt_nv can pass it to con_for
            // like any other field.
            zone->var = col.var;
            zone->cell = col.cell;
            zone->page = col.page;
            zone->kind = col.kind;
            zone->text = col.text;
            zone->mk_ind = static_cast<int16_t>(line);
        }
        return 1;
    }
    return 0;
}

// Only the beginning of the text is compared, so a page whose prefix is still empty accepts every
// identity.
bool clientIsFieldInCurrentPage(int page, const s_mis* identity) {
    if (!valid_slot(page) || identity == nullptr) return false;
    const std::string prefix = page_prefix(page);
    return std::strncmp(identity->text, prefix.c_str(), prefix.size()) == 0;
}

int clientGetFieldIdentifier(int page, const s_mis* identity, field_stop* stop) {
    tvl::log::trace(UI, "clientGetFieldIdentifier");
    if (!valid_slot(page) || identity == nullptr) return 0;
    const mkpg& p = Pg[page];
    const size_t text_length = strnlen(identity->text, sizeof identity->text);
    const size_t L = page_prefix(page).size();
    // The prefix is skipped by its length and not compared; clientIsFieldInCurrentPage is the
    // function that compares it.
    if (L > text_length) return 0;
    const char* after = identity->text + L;
    for (int z = 0; z < p.zone_count; ++z) {
        const mkzn& zone = p.zones[z];
        const size_t n = std::strlen(zone.ident);
        // The identifier need only begin the remaining text, because a table cell adds a column
        // character. With prefix "W" and table "AB", the text "WABC" leaves "C", one character,
        // for named_column.
        if (n == 0 || n > text_length - L || std::strncmp(after, zone.ident, n) != 0) continue;
        if (stop != nullptr) {
            stop->zone = z + 1;
            // Line and column are set for table zones only; for other zones the caller's values
            // stay.
            if (const mktbl* tb = zone_table(p, zone)) {
                stop->line = identity->line;
                stop->column = named_column(*tb, *identity, after + n, text_length - L - n);
            }
        }
        tvl::log::trace(UI, "clientGetFieldIdentifier field:%u", static_cast<unsigned>(z + 1));
        return z + 1;
    }
    return 0;
}

// True for any cell of the table, since only the table's own identifier is compared and what
// follows it is ignored.
bool is_tid(const mktbl* table, const s_mis* identity) {
    if (table == nullptr || identity == nullptr || !valid_slot(table->page)) return false;
    const size_t L = page_prefix(table->page).size();
    if (L > strnlen(identity->text, sizeof identity->text)) return false;
    return std::strncmp(identity->text + L, table->ident, std::strlen(table->ident)) == 0;
}

int prt_nv(int page, const char* name, int element) {
    s_mis id{};
    mkzn zone{};
    // Mode 1 admits every line the table can hold, not only those filled.
    if (istznm_o(page, name, element, &id, &zone, 1) == 1) {
        if (is_table_zone(zone)) return 1;
        char format[FORMAT_TEXT] = {}, options[FORMAT_TEXT] = {};
        const int st = con_for(nullptr, &zone, format, options);
        if (st < 0) return st;
        // Tested before the letters below, so a field with both '*' and 'P' gives 3.
        if (std::strchr(options, '*') != nullptr || format[0] == '-') return 3;
        if (std::strpbrk(options, "Pp") != nullptr) return 0;
        return 1;
    }
    // Reached when no identity could be built, for instance for a display zone without code; the
    // information class stored in the zone or column then decides.
    if (const mkpg* p = loaded_page(page)) {
        for (int z = 0; z < p->zone_count; ++z)
            if (has_name(p->zones[z].var, name) && shows(p->zones[z], element))
                return entry_class(p->zones[z].info);
        for (int t = 0; t < p->table_count; ++t) {
            const mktbl& tb = p->tables[t];
            // Element 0 is accepted for every table; a higher one must lie below t_nbl.
            if (element >= 1 && tb.t_nbl <= element) continue;
            const int c = ctbznm(&tb, name);
            if (c != 0) return entry_class(tb.columns[c - 1].info);
        }
    }
    return err_tvl(81, "%s (%d)", name != nullptr ? name : "", element);
}

namespace {

// A mask definition is the slot of a loaded page, which stands for the page's class; the folder's
// common-variable class sits in the same list by its class number, kept as it is.
int page_class(int definition) {
    // mk_rcl gives 0 for a number that is no loaded slot, and the number is then passed through as
    // a class.
    const int cls = mk_rcl(definition);
    return cls > 0 ? cls : definition;
}

}  // namespace

// Gives the definition lists their two mask functions, from abbreviation to page slot and from
// slot to class, so this has to run before mask definitions are resolved through them.
void bind_mask_definitions() { ini_fcl(MASK_KIND, abv_mk, page_class); }
