// Sending a loaded mask page to the UI client: blocks, background texts, zones, tables and
// their columns, buttons, the tab, help texts and block titles.
#include "ui/mkload.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "comm/channel.h"
#include "eval/calc.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/utf.h"
#include "interp/arrays.h"
#include "ui/inpfmt.h"
#include "ui/mkfield.h"
#include "ui/mkges.h"
#include "ui/sapvars.h"
#include "ui/uireq.h"
#include "values/result.h"
#include "values/varan.h"

using tvl::log::GENERAL;

namespace {

// 256 units hold at most 255 of text: text16 cuts to that, which is why getEditParam can copy its
// result and a terminator into a caller's buffer of this size.
constexpr int TEXT_UNITS = 256;        // evaluated UTF-16 texts, terminator included
// Buffers that receive an identifier from rattache need two bytes more than this, 13 in all: the
// kept characters, the attach answer and the terminator.
constexpr int BLOCK_IDENT_KEPT = 11;   // characters of the enclosing block's identifier kept
constexpr int TABLE_IDENT_MAX = 7;
constexpr int STRING_LITERAL = 306;    // the cell code of a string literal
constexpr int LINE_HEIGHT = 8;         // eighths of a line

// The occupied page of a slot, null when none.
mkpg* page_of(int page) {
    if (page < 1 || page > MASK_PAGES || Pg[page].slot != page) return nullptr;
    return &Pg[page];
}

// The slot fills the upper 16 bits, so a base and whatever is counted on top of it must stay below
// 0x10000. The root block of slot 3 is 0x31A00.
uint32_t id_of(const mkpg* pg, uint32_t base) { return (uint32_t{pg->slot} << 16) + base; }

// The expression cell for writing, null outside the container.
s_exp* cell_for_writing(grctx* program, int cell) {
    // mk_cell does the range check and its cell is read-only; the same cell is then fetched from
    // the container so that a caller such as ld_mbk can store into it.
    if (mk_cell(program, cell) == nullptr) return nullptr;
    return reinterpret_cast<s_exp*>(gcl_get_element_at(&program->gr_exp, cell));
}

// The block of that number in the page's block table (0 is the root), null when none.
s_blk* block_of(mkpg* pg, int number) {
    // The negative test must come first, since the cast would turn -1 into a huge unsigned number.
    // gc_cmx itself is still a valid block number.
    if (number < 0 || static_cast<uint32_t>(number) > pg->blocks.gc_cmx) return nullptr;
    return reinterpret_cast<s_blk*>(gcl_get_element_at(&pg->blocks, number));
}

// Evaluation errors of texts and codes are cleared and give empty values.
std::u16string text16(grctx* program, int node) {
    // Operand 0 means that no text is given, so nothing is evaluated and no error can arise.
    if (node <= 0) return {};
    tvl::result v{};
    std::u16string out;
    if (evalue(reinterpret_cast<res_u*>(&v), program, node) < 0) {
        raz_err();
    } else if (v.type == TYP_CLBFILE) {
        out = v.toU16string();
        // Leaves one unit for the terminator: a text of 300 units comes out with 255.
        if (out.size() >= TEXT_UNITS) out.resize(TEXT_UNITS - 1);
    }
    // Runs after a failed evaluation too; by now `out` owns its characters, so releasing the value
    // does not touch the text returned.
    v.releaseGroup();
    return out;
}

// An 8-bit text into buffer (size bytes): 0, or the evaluation error, cleared, with an empty
// buffer.
int text8(grctx* program, int node, char* buffer, int size) {
    // Emptied first, so a node of 0 gives an empty text with status 0.
    buffer[0] = 0;
    const int st = node > 0 ? str_ev(buffer, size, program, node) : 0;
    if (st < 0) {
        // The message is cleared but the status still goes back, so a caller can trace the failure
        // and carry on with an empty text.
        raz_err();
        buffer[0] = 0;
        return st;
    }
    return 0;
}

// The integer an expression gives, 0 with the status in *st on an evaluation error.
int integer_of(grctx* program, int node, int* st) {
    int value = 0;
    *st = evaint(program, node, &value);
    // Clearing the error keeps one bad expression from showing up as the failure of a later step;
    // the caller tells a real 0 from a failed one by *st.
    if (*st < 0) {
        raz_err();
        return 0;
    }
    return value;
}

// A text that cannot be converted becomes an empty one, so a bad format does not stop the loading
// of the page.
std::u16string utf16_of(const char* text) {
    try {
        return convert::utf8::utf16(text);
    } catch (const std::exception&) {
        return {};
    }
}

// Walks a list of cells through next, at most one visit per cell of the program.
template <typename F>
int walk_list(grctx* program, int first, F each) {
    // The number of cells bounds the walk, so a list whose links form a circle still ends. A cell
    // outside the container ends it as well, with 0.
    const uint32_t most = program->gr_exp.gc_cmx;
    uint32_t steps = 0;
    for (int cell = first; cell > 0 && steps < most; ++steps) {
        s_exp* c = cell_for_writing(program, cell);
        if (c == nullptr) break;
        const int st = each(cell, c);
        // Only a negative status stops the walk and reaches the caller; a positive one is dropped.
        if (st < 0) return st;
        // The link is read after the callback, so a callback may change other operands of the
        // cell, as ld_mbk does with objectId, but must leave `next` alone.
        cell = c->next;
    }
    return 0;
}

// Splits a code into its two low bytes, high byte first: 0x4142 gives "AB". Code 0 gives an empty
// string, which the field lookups take as no identifier. `out` needs three bytes.
int two_characters(char* out, int code) {
    out[0] = static_cast<char>((code >> 8) & 0xFF);
    out[1] = static_cast<char>(code & 0xFF);
    out[2] = 0;
    return 0;
}

// Column flags from a column's options: bit 0 always, 32 for '+', 16 for '/'; one less when
// the examined letter (the one after the sign, or the first) is 'N'.
int column_flags(const char* options) {
    // Worked values: "" gives 1, "N" gives 0, "+" gives 33, "+N" gives 32 and "/N" gives 16. With
    // a lone sign the examined letter is the terminator, so nothing is subtracted.
    int flags = 1;
    const char* examined = options;
    if (options[0] == '+') {
        flags = 33;
        ++examined;
    } else if (options[0] == '/') {
        flags = 17;
        ++examined;
    }
    return *examined == 'N' ? flags - 1 : flags;
}

// The tab of the page: creates it and records it when the tab cell is one.
int create_tab(mkpg* pg, grctx* program, int tab) {
    const s_exp* t = mk_cell(program, tab);
    // A page without a tab is normal: 0, and nothing is sent or recorded.
    if (t == nullptr || t->code != MK_TAB) return 0;
    // Cell and id are recorded before the position is evaluated, so they stay set when poselt
    // fails.
    pg->tab.cell = tab;
    pg->tab.client_id = id_of(pg, CID_TAB);
    int line = 0, column = 0;
    const int st = poselt(program, t->tail, &line, &column);
    if (st < 0) return st;
    return ioFunction.creong(pg->tab.client_id, line, column);
}

// The background texts or buttons of a list: every cell takes the next id from `base`; the cells
// of `code` are created from their text (operand 2) and attached at operand 3.
template <typename Create>
int create_texts(int page, grctx* program, int first, uint32_t base, int code, Create create) {
    mkpg* pg = page_of(page);
    if (pg == nullptr) return err_tvl(47, "%s:%d.%s", "src/mkload", __LINE__, "create_texts");
    uint32_t id = id_of(pg, base);
    return walk_list(program, first, [&](int, s_exp* c) {
        // The id is taken before the code is tested, so a cell of another kind uses one up too.
        // That keeps id = base + position in the list: the third cell gets base + 2 even when the
        // second is skipped.
        const uint32_t this_id = id++;
        if (c->code != code) return 0;
        int st = create(this_id, c, text16(program, c->objectId));
        if (st < 0) return st;
        // The object must exist on the client before it can be attached, hence create first and
        // rattache second.
        st = rattache(page, this_id, program, c->header);
        // A positive value here is the attach answer, a character and not a status, so it is
        // reduced to 0.
        return st < 0 ? st : 0;
    });
}

}  // namespace

// The root identifier is empty after mk_fnd and is filled by mskrat, so identities built from this
// prefix are complete only once the page is attached. The copy is bounded by BLOCK_ID_MAX and does
// not rely on a terminator.
std::string page_prefix(int page) {
    mkpg* pg = page_of(page);
    if (pg == nullptr || pg->group == 0) return {};
    const s_blk* root = reinterpret_cast<const s_blk*>(gcl_get_element_at(&pg->blocks, 0));
    return root != nullptr ? std::string(root->ident, strnlen(root->ident, BLOCK_ID_MAX)) : "";
}

int rattache(int page, uint32_t id, grctx* program, int cell, int line_offset, char* ident) {
    mkpg* pg = page_of(page);
    if (pg == nullptr) return err_tvl(47, "%s:%d.%s", "src/mkload", __LINE__, "rattache");
    int line = 0, column = 0;
    // Besides line and column, poselt gives the cell that follows the position; that cell tells
    // which block encloses the object.
    const int next = poselt(program, cell, &line, &column);
    if (next < 0) return next;
    const s_exp* enclosing = mk_cell(program, next);
    // For a block cell, objectId is the block number that ld_mbk stored there, so the enclosing
    // block must already be loaded. Without a following cell the number is 0 and the object goes
    // under the root.
    const s_blk* block = block_of(pg, enclosing != nullptr ? enclosing->objectId : 0);
    if (block == nullptr) return err_tvl(19, "%s", pg->name);
    const int answer = ioFunction.ratreq(block->client_id, id, line + line_offset, column);
    if (answer < 0) return answer;
    if (ident != nullptr) {
        // An enclosing identifier "AB" and the answer 'C' give "ABC". An answer of 0 writes a
        // terminator, so the object then has the same identifier as its block.
        const size_t kept = strnlen(block->ident, BLOCK_IDENT_KEPT);
        std::memmove(ident, block->ident, kept);
        ident[kept] = static_cast<char>(answer & 0xFF);
        ident[kept + 1] = 0;
    }
    return answer;
}

int rattache(int page, uint32_t id, grctx* program, int cell) {
    return rattache(page, id, program, cell, 0, nullptr);
}

// The number returned is what ld_mbk writes into the block's cell and what block_of later takes.
int stfblk(int page, const s_blk* block) {
    mkpg* pg = page_of(page);
    if (pg == nullptr) return err_tvl(47, "%s:%d.%s", "src/mkload", __LINE__, "stfblk");
    return st_cel(&pg->blocks, block, 1);
}

int mk_fnd(int page) {
    mkpg* pg = page_of(page);
    if (pg == nullptr) return err_tvl(47, "%s:%d.%s", "src/mkload", __LINE__, "mk_fnd");
    grctx* program = &pg->program;
    const s_exp* root = mk_cell(program, program->gr_entry);
    if (root == nullptr) return err_tvl(19, "%s", pg->name);
    // The window cell is reached in two steps, through the cell linked after the root and that
    // cell's objectId; a break in either gives error 19.
    const s_exp* link = mk_cell(program, root->next);
    const s_exp* window = link != nullptr ? mk_cell(program, link->objectId) : nullptr;
    if (window == nullptr) return err_tvl(19, "%s", pg->name);
    const int tab = root->type;

    // 1, 2: the root block, as high as the tab's group when the page has a tab.
    int height = 0, width = 0;
    // The window's size is the starting value; a failure here ends the load, while one in the
    // tab's size below is cleared and leaves this height in place. The tab's width is not used.
    int st = poselt(program, window->tail, &height, &width);
    if (st < 0) return st;
    const s_exp* t = mk_cell(program, tab);
    int tab_height = 0, tab_width = 0;
    if (t != nullptr && t->code == MK_TAB && poselt(program, t->header, &tab_height, &tab_width) >= 0)
        height = tab_height;
    else
        raz_err();
    const uint32_t root_id = id_of(pg, CID_ROOT);
    ioFunction.creblk(root_id, height, width, 0);

    // 3: the block table, emptied or made, with the root block in its element 0.
    if (pg->blocks.gc_data != nullptr && pg->blocks.gc_group != 0) {
        // A table kept from an earlier load is emptied by resetting its count, so its memory is
        // used again; otherwise one is set up in the page's group.
        pg->blocks.gc_cmx = 0;
    } else {
        ini_cl(&pg->blocks, pg->group, sizeof(s_blk), 8, false);
    }
    // Element 0 needs room before its address is fetched. The root record is then written with an
    // empty identifier, so block and zone identifiers start below the page prefix, and readers put
    // page_prefix in front.
    st = gc_ext(&pg->blocks, 1);
    if (st < 0) return st;
    s_blk* root_block = reinterpret_cast<s_blk*>(gcl_get_element_at(&pg->blocks, 0));
    if (root_block == nullptr) return err_tvl(26, "%s:%d.%s", "src/mkload", __LINE__, "mk_fnd");
    *root_block = s_blk{root_id, 0, {}};

    // 4 to 8; their failures end their own list only.
    ld_mbk(page, program, window->next);
    // The blocks have to be loaded before this and the following steps, because rattache finds the
    // enclosing block through the number ld_mbk left in its cell.
    ld_mfd(page, program, root->header);
    loadMaskZones(page, program);
    ld_mbt(page, program, root->tail);
    create_tab(pg, program, tab);
    // Whatever error a broken-off list left behind is cleared here, so the page counts as loaded
    // with the objects that did get through.
    raz_err();
    return 0;
}

int ld_mbk(int page, grctx* program, int first) {
    mkpg* pg = page_of(page);
    if (pg == nullptr) return err_tvl(47, "%s:%d.%s", "src/mkload", __LINE__, "ld_mbk");
    return walk_list(program, first, [&](int cell, s_exp* b) {
        // Cells of other kinds are passed over and, unlike in create_texts, use up no id.
        if (b->code != MK_BLOCK && b->code != MK_BLOCK2) return 0;
        int height = 0, width = 0;
        int st = poselt(program, b->tail, &height, &width);
        if (st < 0) return st;
        // The highest number in the table plus one is the number this block will get, so client id
        // and block number stay in step: with 3 blocks stored in slot 2 the next id is 0x21A04.
        s_blk record{id_of(pg, CID_ROOT) + pg->blocks.gc_cmx + 1, cell, {}};
        ioFunction.creblk(record.client_id, height, width, 1);
        // The block's identifier is written into the record here, before stfblk stores it; objects
        // placed in this block extend it later.
        st = rattache(page, record.client_id, program, b->header, 0, record.ident);
        if (st < 0) return st;
        const int number = stfblk(page, &record);
        if (number < 0) return number;
        // From here on rattache can resolve this cell as an enclosing block. A block nested in
        // another therefore has to come after it in the list.
        b->objectId = number;
        return 0;
    });
}

// Creation is left to the callback, while create_texts counts the ids, evaluates the text and
// attaches the object.
int ld_mfd(int page, grctx* program, int first) {
    return create_texts(page, program, first, CID_TEXT, MK_TEXT,
                        [&](uint32_t id, const s_exp* c, const std::u16string& text) {
        // Without a size operand the text is one line high and one column wide per UTF-16 unit:
        // "Total" is 8 eighths by 5. A size operand replaces both values.
        int height = LINE_HEIGHT, width = static_cast<int>(text.size());
        if (c->type != 0) {
            const int st = poselt(program, c->type, &height, &width);
            if (st < 0) return st;
        }
        ioFunction.crefond(id, height, width, text.c_str());
        return 0;
    });
}

// A button has no size of its own here; its place comes from the attach position that create_texts
// handles afterwards.
int ld_mbt(int page, grctx* program, int first) {
    return create_texts(page, program, first, CID_BUTTON, MK_BUTTON,
                        [](uint32_t id, const s_exp*, const std::u16string& text) {
        ioFunction.crebut(id, text.c_str(), nullptr, -1);
        return 0;
    });
}

// Creates the tab on its own, outside mk_fnd. The status of the creation is not passed on: 0 for
// an occupied page, error 47 otherwise.
int ld_mbo(int page, grctx* program, int tab) {
    mkpg* pg = page_of(page);
    if (pg == nullptr) return err_tvl(47, "%s:%d.%s", "src/mkload", __LINE__, "ld_mbo");
    create_tab(pg, program, tab);
    return 0;
}

int getEditParam(grctx* program, int node, char* format, char* tmpl, char* options,
                 char16_t* text, const varan* var, int* width) {
    // All outputs are emptied before the first return, so a caller may read them whatever the
    // result.
    format[0] = tmpl[0] = options[0] = 0;
    text[0] = 0;
    *width = 0;
    const s_exp* n = mk_cell(program, node);
    if (n == nullptr || (n->code != MK_INPUT_ZONE && n->code != MK_ZONE2)) return 0;
    const s_exp* z = mk_cell(program, n->header);
    // Still a zone node, so the answer is 1, with the outputs left empty.
    if (z == nullptr) return 1;
    // The format is evaluated even when it will not be sent, because sep_tf needs it, with the
    // variable's type and length, to work out template and options.
    text8(program, z->header, format, ZONE_TEXT_SIZE);
    sep_tf(options, tmpl, format, var != nullptr ? static_cast<int>(var->type) : 0,
           var != nullptr ? var->length : 0, nullptr);
    const s_exp* f = mk_cell(program, z->header);
    // Only a format written as a literal is handed out. A computed one is dropped at this point,
    // after the separation, so that its template and options survive.
    if (f == nullptr || f->code != STRING_LITERAL) format[0] = 0;
    // With options beginning "LO" the cell linked after the format holds the second text. It fits
    // because text16 returns at most 255 units.
    if (f != nullptr && options[0] == 'L' && options[1] == 'O') {
        const std::u16string second = text16(program, f->next);
        std::copy(second.begin(), second.end(), text);
        text[second.size()] = 0;
    }
    int32_t literal = 0;
    // A width that is absent or not a literal stays 0.
    if (z->type != 0 && mk_lit(program, z->type, &literal)) *width = literal;
    return 1;
}

int loadMaskZones(int page, grctx* program) {
    mkpg* pg = page_of(page);
    if (pg == nullptr) return err_tvl(47, "%s:%d.%s", "src/mkload", __LINE__, "loadMaskZones");
    tvl::log::trace(GENERAL, "loadMaskZones(%s) number of zones:%d", pg->name, pg->zone_count);
    // The counter is raised before use, so in slot 1 the first edit zone is 0x11E02. It goes up
    // for each edit zone offered to credit, also when the client makes no field of it.
    uint32_t edit_id = id_of(pg, CID_EDIT);
    for (int nuz = 0; nuz < pg->zone_count; ++nuz) {
        mkzn* zone = &pg->zones[nuz];
        const s_exp* node = mk_cell(program, zone->cell);
        if (node == nullptr) continue;
        if (node->code == MK_TABLE) {
            // ld_mtb fills the table record and its columns. Its error ends the whole zone list,
            // so later zones stay unloaded.
            const int st = ld_mtb(page, nuz);
            if (st < 0) return st;
            continue;
        }
        if (node->code != MK_INPUT_ZONE) continue;
        // Set before the zone's expressions are evaluated, as several zones may show different
        // elements of one variable.
        Vindice = zone->mk_ind;
        const s_exp* z = mk_cell(program, node->header);
        if (z == nullptr) continue;
        if (z->code == MK_EDIT_DESC) {
            char format[ZONE_TEXT_SIZE], tmpl[FORMAT_TEXT], options[FORMAT_TEXT];
            char16_t second[TEXT_UNITS];
            int width = 0;
            if (getEditParam(program, zone->cell, format, tmpl, options, second,
                             zone->var != nullptr ? zone->var->var : nullptr, &width) != 1)
                continue;
            const uint32_t id = ++edit_id;
            // The width goes by address, so credit can change it. The kind it returns decides what
            // follows: negative ends the load, 0 leaves the zone without kind and identifier.
            const int kind = ioFunction.credit(id, &width, utf16_of(format).c_str(), tmpl,
                                               options, second);
            if (kind < 0) return kind;
            if (kind == 0) continue;
            zone->kind = static_cast<uint8_t>(kind);
            // The zone keeps its own copy, since `format` is local to this pass of the loop and
            // zone->text must outlive it.
            std::snprintf(zone->textbuf, sizeof zone->textbuf, "%s", format);
            zone->text = zone->textbuf;
            // Elements of an array share one attach position and are stacked below it, one line
            // each: element 3 is moved down by 3 * 8 = 24 eighths. The identifier is written
            // straight into the zone.
            rattache(page, id, program, z->objectId, zone->mk_ind * LINE_HEIGHT, zone->ident);
            continue;
        }
        // A display zone: its text, and its zone code from the code list at its element.
        int st = 0;
        zone->kind = 0;
        zone->text = zone->textbuf;
        // A failing text is traced and left empty; the zone's code below is still worked out.
        st = text8(program, z->header, zone->textbuf, sizeof zone->textbuf);
        if (st < 0)
            tvl::log::trace(GENERAL, "loadMaskZones nuz:%d evalue('%s',e_pthe:%d) st=%d", nuz,
                            pg->name, z->header, st);
        st = 0;
        int code_cell = z->type;
        // The code list holds one cell per element, so element 2 is reached over two links. A list
        // that is too short ends with cell 0, which gives code 0.
        for (int i = 0; i < zone->mk_ind && code_cell > 0; ++i) {
            const s_exp* c = mk_cell(program, code_cell);
            code_cell = c != nullptr ? c->next : 0;
        }
        int code = code_cell > 0 ? integer_of(program, code_cell, &st) : 0;
        if (st < 0 || code_cell <= 0) {
            tvl::log::trace(GENERAL, "loadMaskZones nuz:%d evalue('%s',ndf:%d) st=%d", nuz,
                            pg->name, code_cell, st);
            code = 0;
        }
        // Code 0 makes the identifier empty, and clientGetFieldIdentifier and istznm_o then treat
        // the zone as having none.
        two_characters(zone->ident, code);
    }
    return 0;
}

int ld_mtb(int page, int zone_index) {
    mkpg* pg = page_of(page);
    if (pg == nullptr || zone_index < 0 || zone_index >= pg->zone_count) return 0;
    grctx* program = &pg->program;
    mkzn* zone = &pg->zones[zone_index];
    const s_exp* node = mk_cell(program, zone->cell);
    // A zone that is no table is not an error: 0, and nothing is changed.
    if (node == nullptr || node->code != MK_TABLE) return 0;
    // For a table zone mk_ind is the number of its table, counted from 1, and not an element.
    const int t = zone->mk_ind;
    if (t < 1 || t > pg->table_count) return err_tvl(19, "%s", pg->name);
    mktbl* table = &pg->tables[t - 1];
    const uint32_t table_id = id_of(pg, CID_TABLE) + static_cast<uint32_t>(t);
    const s_exp* td = mk_cell(program, node->header);
    const s_exp* tc = td != nullptr ? mk_cell(program, td->header) : nullptr;
    if (tc == nullptr) return err_tvl(19, "%s", pg->name);

    // 1 to 3: the kind, the position, the options and the lines per page.
    zone->kind = ZONE_KIND_TABLE;
    int line = 0, column = 0;
    int st = poselt(program, tc->tail, &line, &column);
    if (st < 0) return st;
    table->options = static_cast<uint32_t>(tc->type);
    char options[ZONE_TEXT_SIZE];
    text8(program, tc->type, options, sizeof options);
    // A reload starts the table afresh; these two counters must not keep values from an earlier
    // display.
    table->t_ncl = 0;
    table->t_sent = 0;
    // Tbnlpa overrides the table's own number of lines unless it is 0 or the options contain 'T'.
    // With t_nbl 50 and Tbnlpa 15 the page has 15 lines, or 50 with 'T'.
    table->t_lpp = Tbnlpa == 0 || std::strchr(options, 'T') != nullptr ? table->t_nbl : Tbnlpa;

    // 4, 5: the table's identifier, a copy of it in its zone.
    int32_t literal = 0;
    // The operand may be missing, which leaves 0, but when present it must be a literal.
    if (td->type != 0 && !mk_lit(program, td->type, &literal)) return err_tvl(19, "%s", pg->name);
    if (td->code == MK_TABLE_NUMERIC) {
        // In a numeric table the literal itself is the identifier, split into two characters, and
        // no table object is created on the client.
        two_characters(table->ident, literal);
    } else {
        // The table has to be created before rattache, whose answer completes its identifier.
        ioFunction.cretab(table_id, line, column, options, literal);
        char ident[BLOCK_IDENT_KEPT + 2];
        st = rattache(page, table_id, program, td->objectId, 0, ident);
        if (st < 0) return st;
        // Cut to 7 characters here; is_tid compares the identity with this shortened form.
        std::snprintf(table->ident, sizeof table->ident, "%.*s", TABLE_IDENT_MAX, ident);
    }
    // clientGetFieldIdentifier searches the zones only, so it needs the table's identifier in the
    // zone to recognize a cell of the table.
    std::snprintf(zone->ident, sizeof zone->ident, "%s", table->ident);

    // 6: the columns.
    int ordinal = 1;
    // Each table has a block of 256 column ids. The first column of table 2 is 0x8000 + 512 + 1 =
    // 0x8201, plus the slot in the upper half.
    uint32_t column_id = id_of(pg, CID_COLUMN) + static_cast<uint32_t>(t) * 256;
    for (int c = 0; c < table->t_ncol && table->columns != nullptr; ++c) {
        s_ctb* col = &table->columns[c];
        const s_exp* cn = mk_cell(program, col->cell);
        if (cn == nullptr) continue;
        std::u16string title;
        const s_exp* help = mk_cell(program, cn->type);
        // The column title is a text of the help cell, so a column without help is created with an
        // empty title.
        if (help != nullptr && help->code == MK_HELP && help->type > 0)
            title = text16(program, help->type);
        const s_exp* d = mk_cell(program, cn->header);
        if (d != nullptr && d->code == MK_CODED_COLUMN) {
            text8(program, d->header, col->text, sizeof col->text);
            int ignored = 0;
            // The status is not needed: an expression that fails gives 0, the same as a column
            // without code.
            const int code = integer_of(program, d->type, &ignored);
            two_characters(col->code, code);
            // Only a column with a code takes the next ordinal; 0 marks one that has none.
            col->ordinal = code != 0 ? static_cast<uint8_t>(ordinal++) : 0;
            continue;
        }
        char format[ZONE_TEXT_SIZE], tmpl[FORMAT_TEXT], opts[FORMAT_TEXT];
        char16_t second[TEXT_UNITS];
        int width = 0;
        if (getEditParam(program, col->cell, format, tmpl, opts, second,
                         col->var != nullptr ? col->var->var : nullptr, &width) != 1)
            continue;
        // Counted up even if credit then makes no field, so ids can have gaps while ordinals have
        // none.
        const uint32_t id = ++column_id;
        const int kind =
            ioFunction.credit(id, &width, utf16_of(format).c_str(), tmpl, opts, second);
        if (kind < 0) return kind;
        // With a width but no field the column is still created, under field id 0, and takes an
        // ordinal. With neither it is left out: if the second of three columns drops out, the
        // third gets ordinal 2.
        if (kind != 0 || width != 0) {
            ioFunction.crecol(table_id, kind != 0 ? id : 0, width, ordinal, title.c_str(),
                              column_flags(opts));
            // Raised only after crecol, so the ordinal stored is the one the client was told;
            // named_column maps it back to the array position.
            col->ordinal = static_cast<uint8_t>(ordinal++);
            col->kind = static_cast<uint8_t>(kind);
        }
    }
    return 0;
}

// Needs mk_fnd to have run, since that creates the root block attached here and the record that
// takes the prefix.
int mskrat(int box, uint32_t container, const char* prefix, int page) {
    mkpg* pg = page_of(page);
    if (pg == nullptr) return err_tvl(47, "%s:%d.%s", "src/mkload", __LINE__, "mskrat");
    s_blk* root = block_of(pg, 0);
    const int answer = ioFunction.ratreq(container, id_of(pg, CID_ROOT), 0, 0);
    if (answer < 0) return answer;
    // The box is recorded only once the attach has succeeded; after a refusal the page keeps its
    // former box and prefix.
    pg->box = static_cast<uint8_t>(box);
    if (root != nullptr) {
        std::string ident = prefix != nullptr ? prefix : "";
        // A prefix "W" and the answer 'B' give the page prefix "WB"; an answer of 0 leaves "W".
        if (answer != 0) ident += static_cast<char>(answer & 0xFF);
        std::snprintf(root->ident, sizeof root->ident, "%.*s", BLOCK_ID_MAX, ident.c_str());
    }
    return answer;
}

int gtcbog(uint32_t container, int page, char* out) {
    mkpg* pg = page_of(page);
    if (pg == nullptr) return err_tvl(47, "%s:%d.%s", "src/mkload", __LINE__, "gtcbog");
    grctx* program = &pg->program;
    const s_exp* root = mk_cell(program, program->gr_entry);
    const s_exp* t = root != nullptr ? mk_cell(program, root->type) : nullptr;
    // Without a tab the result is also 0 and `out` is left as it was, so the caller should set it
    // beforehand.
    if (t == nullptr || t->code != MK_TAB) return 0;
    int line = 0, column = 0;
    // The place in the container comes from the same operand that gives mk_fnd the height of the
    // root block.
    const int st = poselt(program, t->header, &line, &column);
    if (st < 0) return st;
    const int answer = ioFunction.ratreq(container, id_of(pg, CID_TAB), line, column);
    if (answer < 0) return answer;
    // Only the low byte of the container's id is used: 0x0341 gives 'A'. With an answer of 0 the
    // identifier is then "A#".
    out[0] = static_cast<char>(container & 0xFF);
    out[1] = answer != 0 ? static_cast<char>(answer & 0xFF) : '#';
    out[2] = 0;
    std::memcpy(pg->tab.ident, out, 3);
    return 0;
}

int mskhlp(int page) {
    mkpg* pg = page_of(page);
    if (pg == nullptr) return err_tvl(47, "%s:%d.%s", "src/mkload", __LINE__, "mskhlp");
    grctx* program = &pg->program;
    // Taken once for the page. Call this after mskrat, or the zone identities below go out empty.
    const std::string prefix = page_prefix(page);
    auto send_help = [&](int help_cell, const s_mis& identity) {
        const s_exp* h = mk_cell(program, help_cell);
        // A help cell outside the program is skipped with 0, so the remaining helps are still
        // sent.
        if (h == nullptr) return 0;
        const std::u16string first = text16(program, h->tail);
        const std::u16string second = text16(program, h->header);
        return ioFunction.crehlp(first.c_str(), second.c_str(), &identity);
    };
    for (int nuz = 0; nuz < pg->zone_count; ++nuz) {
        const mkzn* zone = &pg->zones[nuz];
        const s_exp* node = mk_cell(program, zone->cell);
        if (node == nullptr) continue;
        if (node->type != 0) {
            s_mis identity{};
            const std::string text = prefix.empty() ? "" : prefix + zone->ident;
            // At most 13 characters of prefix and zone identifier make up the identity; without a
            // page prefix it is left empty.
            std::snprintf(identity.text, sizeof identity.text, "%.13s", text.c_str());
            const int st = send_help(node->type, identity);
            if (st < 0) return st;
        }
        if (node->code != MK_TABLE || zone->mk_ind < 1 || zone->mk_ind > pg->table_count)
            continue;
        mktbl* table = &pg->tables[zone->mk_ind - 1];
        for (int c = 0; c < table->t_ncol && table->columns != nullptr; ++c) {
            const s_exp* cn = mk_cell(program, table->columns[c].cell);
            if (cn == nullptr || cn->type == 0) continue;
            // The column is made current, counted from 1, before gistou builds the identity from
            // the table. Afterwards t_col stays on the last column that has a help.
            table->t_col = static_cast<uint8_t>(c + 1);
            s_mis identity{};
            gistou(page, table, nullptr, &identity);
            const int st = send_help(cn->type, identity);
            if (st < 0) return st;
        }
    }
    return 0;
}

int msktbk(int page) {
    mkpg* pg = page_of(page);
    if (pg == nullptr) return err_tvl(47, "%s:%d.%s", "src/mkload", __LINE__, "msktbk");
    grctx* program = &pg->program;
    const std::string prefix = page_prefix(page);
    // Starts at 1 because number 0 is the root block, which has no cell of its own to hold a
    // title.
    for (uint32_t n = 1; n <= pg->blocks.gc_cmx; ++n) {
        const s_blk* block = block_of(pg, static_cast<int>(n));
        const s_exp* b = block != nullptr ? mk_cell(program, block->cell) : nullptr;
        if (b == nullptr || b->type <= 0) continue;
        const std::u16string title = text16(program, b->type);
        // A missing, failed or empty title sends nothing for this block.
        if (title.empty()) continue;
        s_mis identity{};
        // Unlike the zones in mskhlp, a block is named by its identifier alone when the page has
        // no prefix.
        const std::string text = prefix + block->ident;
        std::snprintf(identity.text, sizeof identity.text, "%.13s", text.c_str());
        const int st = ioFunction.cretbk(&identity, title.c_str());
        if (st < 0) return st;
    }
    return 0;
}
