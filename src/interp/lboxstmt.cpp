/*
 * Turns list cells of a program into list windows, creates them on the client and runs the
 * statements that fill, pick from, set and choose in them. gt_wsl allocates the window with its
 * own column program and fills in position, key, title and columns. The creating statements then
 * send it, put the client's answer byte into its field identity and hand it to a box with
 * setboxlb; later statements find it again through box_list. Before setboxlb succeeds, crebrw and
 * listbox_i must release a failed window themselves, while Choose leaves that to its memory group.
 * Negative statuses are errors and are passed up unchanged.
 */
#include "interp/lboxstmt.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "comm/request.h"
#include "comm/sysvar.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "eval/evalvar.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "interp/cells.h"
#include "interp/filestmt.h"
#include "interp/recstmt.h"
#include "interp/treatment.h"
#include "interp/value.h"
#include "store/build.h"
#include "store/grctx.h"
#include "tables/fildesc.h"
#include "tables/filsel.h"
#include "tables/keyctx.h"
#include "tables/keydef.h"
#include "tables/lnkvue.h"
#include "tables/readmode.h"
#include "values/layout.h"
#include "values/result.h"
#include "values/varan.h"

namespace {

constexpr int CODE_LISTBOX = 24;
constexpr int CODE_PICKBOX = 152;
constexpr int CODE_TREEBOX = 154;
constexpr int CODE_DISLBOX = 162;
constexpr int KIND_BROWSE_66 = 66;
// A cell with this code wraps a list cell: its object link leads to the list, its header to the
// title and its tail to the key instruction.
constexpr int INDIRECT = 334;
constexpr int FIELD_CELL = 336;
constexpr int COLUMN_CELL = 346;
constexpr int DISPLAY_CELL = 347;
constexpr int INDEX_CELL = 348;
constexpr int TARGET_CELL = 349;
constexpr int KEY_CELL = 114;
constexpr int KEY_COMPARE = 335;
constexpr int EQUALITY = 271;
constexpr int VARIABLE = 309;
constexpr int SYSTEM_VARIABLE = 310;
constexpr int DEFAULT_TYPE = TYP_CHARU;
// Widths are stored in one byte, so build_column keeps them between this value and 255.
constexpr int MIN_WIDTH = 5;
constexpr int LINE_ROOM = 501;
constexpr int ANSWER_ROOM = 1501;
constexpr int SET_ROOM = 511;
constexpr int BOX_NAME = 8;
constexpr int FIELD_NAME = 12;

// Three limits matter here: below 2 a browser is created with single commands, above 1 a list
// carries text blocks even without flags, and above 65 crebrw sends the second block separately.
int client_protocol() { return getProtocolVersion(Tcomid); }

// Keeps the list functions of the where analysis switched on while a list is built.
struct list_functions {
    list_functions() { set_wanfun(); }
    ~list_functions() { unset_wanfun(); }
    // A copy's destructor would switch the functions off while the original still needs them.
    list_functions(const list_functions&) = delete;
    list_functions& operator=(const list_functions&) = delete;
};

// The single-part name of class cell `cls` into out (at most `most` characters); error 7 for
// a two-part, missing or longer name.
int class_name(grctx* program, int cls, char* out, size_t most) {
    int kind = 0;
    const char* name = nullptr;
    if (const int st = cla_dec(program, cls, &kind, &name); st < 0) return st;
    // The length is tested before the copy, so a name is refused and never cut: with most at 8, a
    // name of 9 characters gives error 7. The out buffer must hold most + 1 bytes.
    if (name == nullptr || std::strlen(name) > most) return err_tvl(7, "%s", name != nullptr ? name : "");
    std::snprintf(out, most + 1, "%s", name);
    return 0;
}

// A text value of an 8-bit text.
int make_text(res_u* out, const char* text) {
    const int n = static_cast<int>(std::strlen(text));
    if (resultAllocateVsu(out, n + 1, "gt_wsl") < 0 || resultCopyString(out, text, n) < 0)
        return recorded();
    out->type = TYP_CLBFILE;
    return 0;
}

// The text of expression `node` (0: empty): error 10 when it is no text.
int text_value(grctx* program, int node, res_u* out) {
    if (node == 0) return make_text(out, "");
    if (const int st = evalue(out, program, node); st < 0) return st;
    if (out->type != TYP_CHAR && out->type != TYP_CLBFILE) return err_tvl(10, "gt_wsl");
    return 0;
}

// A text without storage counts as 0 units, and items_of then gives an empty string, so callers
// can copy without testing for null.
int units_of(const res_u* text) { return text->vsu != nullptr ? static_cast<int>(text->vsu->length) : 0; }
const char16_t* items_of(const res_u* text) {
    return text->vsu != nullptr && text->vsu->items != nullptr ? text->vsu->items : u"";
}

// Appends a text to a block; a block that cannot hold it is refused (error 55).
int block_add(unsigned char* block, res_u* text) {
    // The stored length includes the count byte, hence the - 1. In a fresh block the length is 1
    // and used is 0; a text that encodes to 6 bytes goes to offset 3 and makes the length 7, so
    // the next text starts at offset 9.
    const int used = (block[0] << 8 | block[1]) - 1;
    const int st = rs2akp(block + 3 + used, WSL_BLOCK_TEXTS - used, text, 0);
    if (st < 0) return st;
    // Length and count are updated only after the text has gone in, so a refused text leaves them
    // as they were.
    if (st == 0) return err_tvl(55, "%s", "list titles");
    const int length = 1 + used + st;
    block[0] = static_cast<unsigned char>(length >> 8);
    block[1] = static_cast<unsigned char>(length);
    ++block[2];
    return 0;
}

// An empty block has length 1, for the count byte itself. Blocks must start this way: with the
// length still 0 from the zeroed window, block_add would compute -1 used bytes and write over the
// count.
void block_start(unsigned char* block) {
    block[0] = 0;
    block[1] = 1;
    block[2] = 0;
}

// A title into `out` of `room` units, terminator included; a title that does not fit is refused
// (error 55 naming it), never cut.
int title_into(const res_u* text, char16_t* out, int room, const char* what) {
    // The comparison leaves one unit for the terminator: a room of 256 takes a title of at most
    // 255 units.
    if (units_of(text) >= room) return err_tvl(55, "%s", what);
    resultToBuffer16(text, out, room);
    return 0;
}

// Records a column's text in the shared title area; a text that does not fit is refused.
int text_add(s_wsl* w, int column, const res_u* text, int* used) {
    // The offset in used runs on across the columns of one list. Two texts of 4 units each start
    // at 0 and 5 and leave it at 10, because each also takes a terminator.
    const int n = units_of(text);
    if (*used + n + 1 > WSL_TEXT_UNITS) return err_tvl(55, "%s", "list titles");
    char16_t* at = w->text_area + *used;
    std::copy_n(items_of(text), n, at);
    at[n] = 0;
    // The pointer leads into the window's own text_area, so a window copied byte by byte would
    // still point into the old one.
    w->titles[column] = at;
    *used += n + 1;
    return 0;
}

// The target cells of an equality column's variable: the target cell, with the variable's type
// and length when the value gave none. 0 when the column has none, or minus the error.
int target_cells(s_wsl* w, grctx* program, int reference, int* type, int* length) {
    s_exp* ref = exp_at(program, reference, "gt_wsl");
    if (ref == nullptr) return recorded();
    unsigned cls = 0, identifier = 0;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    // count is the number of indexes written on the variable; more of them than it has dimensions
    // is refused below, while fewer are accepted.
    const int count = varexp_info(program, ref, &cls, &identifier, indexes);
    if (count < 0) return count;
    varan* var = nullptr;
    const int found = gp_var(program, static_cast<int>(cls), static_cast<int>(identifier), &var);
    if (found < 0) return found;
    if (found == 0) return varerr(program, static_cast<int>(cls), static_cast<int>(identifier), 6);
    if (count > var->ndim) return err_tvl(55, "%s", var->name);
    owned_value name;
    if (const int st = make_text(name.get(), var->name); st < 0) return st;
    const int name_cell = stfcst(w->program, name.get());
    if (name_cell < 0) return name_cell;
    int index_cell = 0;
    // The first index travels in the target cell itself, so a variable with one dimension needs no
    // index cell; from two dimensions on, the separate cell carries the four indexes.
    if (var->ndim >= 2 &&
        (index_cell = stfexp(w->program, INDEX_CELL, indexes[0], indexes[1], indexes[2], indexes[3], 0)) < 0)
        return index_cell;
    // Type 0 means the column's value was not a plain field, so the variable decides. A field's
    // own type is kept.
    if (*type == 0) {
        *type = static_cast<int>(var->type);
        *length = var->length;
    }
    return stfexp(w->program, TARGET_CELL, name_cell, var->class_index, index_cell, indexes[0], 0);
}

// The list's key: with a key instruction its key, its key cell and its key compare cell; else
// the table's current key and its key columns.
int list_key(s_wsl* w, grctx* program, int instruction, s_cdf* d) {
    if (instruction == 0) {
        // A table without a current key is read in key 1.
        w->key = d->current_key != 0 ? d->current_key : 1;
        // Without the tree flag the leading columns follow the table's current key length; with
        // it, each part of the key becomes a node level, so the parts are counted instead.
        if ((w->flags & 1) == 0) {
            w->key_columns = d->current_length;
            return 0;
        }
        const int parts = nbsk(w->table, w->key);
        if (parts < 0) return parts;
        w->key_columns = parts;
        return 0;
    }
    const s_ins* read = ins_at(program, instruction, "gt_wsl");
    if (read == nullptr) return recorded();
    // The slot starts as the list's table and key_info may replace it; the compare cell is built
    // with the slot that comes back.
    int slot = w->table, key = 0, level = 0;
    if (const int st = key_info(program, instruction, &slot, &key, &level); st < 0) return st;
    const int key_cell = stfexp(w->program, KEY_CELL, key, level, 0, 0, 0);
    if (key_cell < 0) return key_cell;
    const int values = read->elt3 != 0 ? st_bky(w->program, d, program, read->elt3) : 0;
    if (values < 0) return values;
    // A nonzero compare cell also marks the list as keyed: browser_create and listbox_create pick
    // their creation flag by it.
    w->key_compare = stfexp(w->program, KEY_COMPARE, read_mode_of(read->elt2), values, key_cell,
                            slot, 0);
    if (w->key_compare < 0) return w->key_compare;
    w->key = key;
    // With a key instruction no column is treated as a node level, so the texts of all columns go
    // into the blocks and the column count check in build_list cannot fail.
    w->key_columns = 0;
    return 0;
}

// Builds one column: its cells chained after *last, its texts, type and width.
int build_column(s_wsl* w, grctx* program, s_cdf* d, int node, int index, bool blocks, int* used,
                 int* last) {
    const s_exp* at = exp_at(program, node, "gt_wsl");
    if (at == nullptr) return recorded();
    // Working on a copy keeps the links steady while later calls receive the same program.
    const s_exp column = *at;
    if (column.objectId == 0) return err_tvl(26, "ld_wsl");
    int value = column.objectId, target = 0;
    const s_exp* link = exp_at(program, column.objectId, "gt_wsl");
    if (link == nullptr) return recorded();
    // In an equality whose left side is a variable, the variable is the target and the right side
    // is the value shown. With another left side the whole equality stays the value, and the
    // column shows its result.
    if (link->code == EQUALITY) {
        if (link->header == 0) return err_tvl(26, "ld_wsl");
        const s_exp* left = exp_at(program, link->header, "gt_wsl");
        if (left == nullptr) return recorded();
        if (left->code == VARIABLE || left->code == SYSTEM_VARIABLE) {
            target = link->header;
            value = link->tail;
        }
    }
    owned_value constant;
    // A positive result is a cell in the column program, 0 means the value is a constant left in
    // constant. The constant is stored as a cell too, so that compiled names a cell in both cases.
    int compiled = wh_ana(w->program, d, program, value, constant.get());
    if (compiled < 0) return compiled;
    if (compiled == 0 && (compiled = stfcst(w->program, constant.get())) < 0) return compiled;
    int type = 0, length = 0;
    // Only a direct field brings its own type and length; for other values type stays 0 and is
    // settled further down.
    if (const s_exp* cell = gt_exp(w->program, compiled); cell != nullptr && cell->code == FIELD_CELL) {
        type = cell->type;
        length = cell->tail;
    }
    owned_value title;
    if (const int st = text_value(program, column.tail, title.get()); st < 0) return st;
    // A field of length 3 under a title of 8 units gets length 8, so the title is not wider than
    // its column.
    length = std::max(length, units_of(title.get()));
    res_u* text = title.get();
    owned_value second;
    // The leading key columns stay out of the blocks: with 2 key columns and 5 columns in all,
    // indexes 2, 3 and 4 are added. Both blocks gain one text per column and so stay parallel. The
    // column's recorded text is then the second text, since the title already travels in the
    // header block.
    if (blocks && index >= w->key_columns) {
        if (const int st = block_add(w->header, title.get()); st < 0) return st;
        if (const int st = text_value(program, column.header, second.get()); st < 0) return st;
        if (const int st = block_add(w->second, second.get()); st < 0) return st;
        text = second.get();
    }
    int target_cell = 0;
    if (target != 0 && (target_cell = target_cells(w, program, target, &type, &length)) < 0)
        return target_cell;
    // The default comes after target_cells, which would otherwise find a type set and not take the
    // variable's.
    if (type == 0) type = DEFAULT_TYPE;
    // A length of 2 gives 5 and one of 300 gives 255, the largest value the byte in widths can
    // hold.
    const int width = std::clamp(length, MIN_WIDTH, 255);
    const int shown = stfcst(w->program, text);
    if (shown < 0) return shown;
    // The cells are built from the inside out, because each one holds the numbers of those before
    // it: text, display, then column.
    const int display = stfexp(w->program, DISPLAY_CELL, shown, type, width, 0, 0);
    if (display < 0) return display;
    const int cell = stfexp(w->program, COLUMN_CELL, compiled, display, target_cell, 0, 0);
    if (cell < 0) return cell;
    if (const int st = text_add(w, index, text, used); st < 0) return st;
    w->types[index] = static_cast<uint8_t>(type);
    w->widths[index] = static_cast<uint8_t>(width);
    // last is 0 just for the first column, whose cell becomes the head of the chain; upepnx gets
    // that head for each later one.
    if (*last == 0) {
        w->first_column = cell;
    } else if (const int st = upepnx(w->program, w->first_column, cell); st < 0) {
        return st;
    }
    *last = cell;
    return 0;
}

// The order counts: list_key sets key_columns before build_column uses it to split the columns,
// and the blocks are started before the first text is added.
int build_list(s_wsl* w, grctx* program, const s_exp& list, int title, int instruction, s_cdf* d) {
    // Without a position cell, row and column keep the 0 from the zeroed window.
    if (list.tail != 0)
        if (const int st = ui_ops::poselt(program, list.tail, &w->row, &w->column); st < 0) return st;
    if (const int st = list_key(w, program, instruction, d); st < 0) return st;
    owned_value text;
    if (const int st = text_value(program, title, text.get()); st < 0) return st;
    if (const int st = title_into(text.get(), w->title, WSL_TITLE_UNITS, "list title"); st < 0) return st;
    block_start(w->header);
    block_start(w->second);
    // The same test as flagged, which later decides how lines are exchanged; the two must change
    // together.
    const bool blocks = w->flags != 0 || client_protocol() > 1;
    const list_functions functions;
    int used = 0, last = 0, count = 0;
    const int most = static_cast<int>(program->gr_exp.gc_cmx);
    for (int node = list.header; node != 0; node = gtepnx(program, node), ++count) {
        // Tested before the column is built, since the arrays in the window have 17 places and
        // index 17 would be past their end.
        if (count >= WSL_COLUMNS) return err_tvl(55, "%s", w->name);
        // A chain with more cells than the program holds must run in a circle, and this ends it.
        if (count > most) return err_tvl(26, "gt_wsl");
        if (const int st = build_column(w, program, d, node, count, blocks, &used, &last); st < 0)
            return st;
    }
    w->column_count = count;
    // A key with 3 node levels needs at least 3 columns; with fewer, error 8 names the key.
    if (w->key_columns > count) {
        char name[16] = "";
        nomk(w->table, w->key, name);
        return err_tvl(8, "%s", name);
    }
    return 0;
}

// The field identity of a list in box `box` with the client's answer byte.
void box_field(s_wsl* w, int box, int answer) {
    w->field = s_mis{};
    w->field.text[0] = static_cast<char>(box);
    w->field.text[1] = static_cast<char>(answer);
}

// The box takes the upper 16 bits and the base the lower: box 3 with base 0x2101 gives 0x00032101.
// The unsigned arithmetic avoids signed overflow for a large box number.
int32_t list_id(int box, int base) { return static_cast<int32_t>(static_cast<uint32_t>(box) * 65536u + static_cast<uint32_t>(base)); }

// Sends a tree's blocks: the second texts, then the titles.
int send_blocks(int id, const s_wsl* w) {
    const int st = ui_ops::crecar(id, 1, w->second);
    return st < 0 ? st : ui_ops::crecar(id, 0, w->header);
}

// Creates a list and its columns.
int create_list(int id, const s_wsl* w, int flag) {
    if (const int st = ui_ops::crelis(id, w->row, w->column, flag); st < 0) return st;
    // Columns count from 1 on the client and from 0 in the window's arrays.
    for (int i = 0; i < w->column_count; ++i)
        if (const int st = ui_ops::crecls(id, i + 1, w->titles[i], w->types[i], w->widths[i]); st < 0)
            return st;
    return 0;
}

// The box named by class cell `cls` and its list named by class cell `list_cls` (0: the first);
// error 36 naming what does not exist.
int box_list(grctx* program, int cls, int list_cls, s_wsl** list) {
    char name[BOX_NAME + 1] = "";
    if (const int st = class_name(program, cls, name, BOX_NAME); st < 0) return st;
    // An empty name is not looked up; it ends as box 0 and so as error 36, like an unknown box.
    const int box = name[0] != 0 ? ui_ops::finpob(name) : 0;
    if (box < 0) return box;
    if (box == 0) return err_tvl(36, "%s", name);
    *list = nullptr;
    if (list_cls == 0) {
        *list = ui_ops::getboxlb(box);
        return *list != nullptr ? 0 : err_tvl(36, "%s", name);
    }
    char list_name[FIELD_NAME + 1] = "";
    if (const int st = class_name(program, list_cls, list_name, FIELD_NAME); st < 0) return st;
    const int found = ui_ops::gtbtlb(box, list_name, list);
    if (found < 0) return found;
    // Both a positive result and a list pointer are required, so callers may use the list without
    // testing it.
    return found > 0 && *list != nullptr ? 0 : err_tvl(36, "%s", list_name);
}

// The name of a list's identifier (none: "_wsl" stays); a name longer than a list name holds is
// refused.
int identifier_name(const grctx* program, int at, char (&out)[sizeof(s_wsl::name)]) {
    const auto size = static_cast<int>(program->gr_ide.gc_cmx);
    if (at <= 0 || at >= size) return 0;
    const char* name = gt_cide(program, at);
    // The search stops at the end of the identifier area, so a name without a terminator is not
    // read beyond it; for the same reason the error message works on a bounded copy.
    const size_t n = strnlen(name, static_cast<size_t>(size - at));
    if (n == 0) return 0;
    // The buffer has 13 bytes, so 12 characters fit and 13 are refused.
    if (n >= sizeof out) return err_tvl(7, "%.64s", std::string(name, n).c_str());
    std::memcpy(out, name, n);
    out[n] = 0;
    return 0;
}

// Releases a list window that no box holds, with its column program.
void drop_list(uint32_t group, s_wsl* w) {
    // The program is null when its creation failed. The window goes last, because it holds the
    // pointer to the program. The group must be the one the window was allocated in.
    if (w->program != nullptr) {
        gramlb(w->program);
        tvg_memfree(group, w->program);
    }
    tvg_memfree(group, w);
}

// The same for a window no box took (group 0: its table's); the status st.
int drop_unheld(uint32_t group, s_wsl* w, int st) {
    s_cdf* d = nullptr;
    // Makes the same choice as gt_wsl for group 0, so the memory returns to the group it came
    // from. If the table cannot be fetched, nothing is released.
    if (group == 0 && get_cdf(w->table, &d) >= 0) group = d->group;
    if (group != 0) drop_list(group, w);
    return st;
}

// Decides between the tree form and the plain form of a line, in pick_i and setlbox_i alike.
bool flagged(const s_wsl* w) { return w->flags != 0 || client_protocol() > 1; }

bool accepted(int status) {
    return status == 7 || status == 28 || status == 37 || status == 41 || status == 43;
}

}  // namespace

// The list pointer is null until the window is complete, so a failing call leaves the caller
// nothing to release.
int gt_wsl(uint32_t group, grctx* program, int cell, s_wsl** list, int flags) {
    *list = nullptr;
    const bool choose = cell < 0;
    const s_exp* at = exp_at(program, choose ? -cell : cell, "gt_wsl");
    if (at == nullptr) return recorded();
    s_exp real = *at;
    int title = 0, instruction = real.type;
    // The title and key instruction come from the wrapping cell here; the instruction of the inner
    // list cell is then not used.
    if (real.type == INDIRECT) {
        title = real.header;
        instruction = real.tail;
        const s_exp* designated = exp_at(program, real.objectId, "gt_wsl");
        if (designated == nullptr) return recorded();
        real = *designated;
    }
    char list_name[sizeof(s_wsl::name)] = "_wsl";
    int cls = 0;
    // The Choose form reaches the class through the part cell and keeps the name "_wsl". The other
    // form goes through the class and identifier table, which can also give the list its name.
    if (choose) {
        const s_exp* part = real.objectId != 0 ? exp_at(program, real.objectId, "gt_wsl") : nullptr;
        if (real.objectId != 0 && part == nullptr) return recorded();
        cls = part != nullptr ? part->objectId : 0;
    } else if (real.objectId != 0) {
        // Valid entries run from 1 to gc_cmx; the test comes before the entry is read.
        if (real.objectId < 0 || static_cast<uint32_t>(real.objectId) > program->gr_cid.gc_cmx)
            return err_tvl(26, "gt_wsl");
        const s_cid id = *gt_cid(program, real.objectId);
        cls = id.ci_class;
        if (const int st = identifier_name(program, id.ci_iden, list_name); st < 0) return st;
    }
    const int slot = class_slot(program, cls);
    if (slot < 0) return slot;
    if (slot == 0) return err_tvl(7, "gt_wsl");
    s_cdf* d = nullptr;
    if (const int st = get_cdf(slot, &d); st < 0) return st;
    if (group == 0) group = d->group;
    auto* w = static_cast<s_wsl*>(tvg_malloc(group, sizeof(s_wsl)));
    if (w == nullptr) return recorded();
    // The zeroes matter: drop_list relies on a null program if Grammar_new fails, and build_list
    // leaves unset fields at 0.
    std::memset(static_cast<void*>(w), 0, sizeof *w);
    w->table = slot;
    w->flags = flags;
    std::snprintf(w->name, sizeof w->name, "%s", list_name);
    int st = Grammar_new(&w->program, nullptr, group) < 0 ? recorded() : 0;
    if (st >= 0) st = build_list(w, program, real, title, instruction, d);
    if (st < 0) {
        drop_list(group, w);
        return st;
    }
    *list = w;
    return 0;
}

const char* ex_abv(grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "ex_abv");
    if (cell == nullptr) return nullptr;
    int kind = 0;
    const char* name = nullptr;
    // A failed decode keeps its own error; error 7 is recorded only when the decode succeeds
    // without giving a name.
    if (cla_dec(program, cell->elt1, &kind, &name) < 0) return nullptr;
    if (name == nullptr) err_tvl(7, "ex_abv");
    return name;
}

namespace {

// Creates a browser's list or tree on a client below protocol 2, and its field identity with the
// client's answer byte.
int browser_create(s_wsl* w, int box, int number, int kind, const char* name, int protocol) {
    if (protocol < 2) {
        int st;
        if (w->flags != 0) {
            const bool keyed = w->key_compare != 0;
            // For each kind the keyed form adds 0x10 to the flag: 0x41 becomes 0x51, 0xC1 becomes
            // 0xD1 and 0x01 becomes 0x11.
            const int flag = kind == CODE_PICKBOX ? (keyed ? 0x51 : 0x41)
                             : kind == KIND_BROWSE_66 ? (keyed ? 0xD1 : 0xC1)
                                                      : (keyed ? 0x11 : 0x01);
            // The list number is part of the identity: box 2 and number 3 give 0x00022903.
            const int id = list_id(box, 0x2900 + number);
            st = ui_ops::crearb(id, w->row, w->column, flag);
            if (st >= 0) st = send_blocks(id, w);
        } else {
            st = create_list(list_id(box, 0x2100 + number), w, 33);
        }
        if (st < 0) return st;
    }
    w->field = s_mis{};
    std::snprintf(w->field.text, FIELD_NAME + 1, "%s", name);
    // The title goes out while the identity is still the bare name, before the answer byte is
    // added.
    if (w->title[0] != 0)
        if (const int st = ui_ops::setlbtit(&w->field, w->title); st < 0) return st;
    const int answer = ui_ops::rd_ans();
    if (answer < 0) return answer;
    // The answer byte takes the place of the name's terminator: for the name ABC it goes to index
    // 3, for one of 12 characters to index 12.
    w->field.text[std::strlen(w->field.text)] = static_cast<char>(answer);
    return 0;
}

// Creates the box of Listbox, Pickbox or Treebox and its list or tree; the field identity with
// the client's answer byte.
int listbox_create(s_wsl* w, grctx* program, const s_ins& cell, const char* name, int* box) {
    *box = ui_ops::obifnot(name, Pror.pr_level);
    if (*box < 0) return *box;
    int row = 0, column = 0;
    if (cell.elt2 != 0)
        if (const int st = ui_ops::poselt(program, cell.elt2, &row, &column); st < 0) return st;
    if (const int st = ui_ops::crebox(*box, 7, cell.code == CODE_TREEBOX ? 6 : 14, row, column); st < 0)
        return st;
    int st;
    // Pickbox and Treebox are sent as trees with blocks, in line with the flag 1 listbox_i gives
    // them. The bases end in 01 because the box has a single list, number 1 in the numbering of
    // browser_create.
    if (cell.code != CODE_LISTBOX) {
        const int id = list_id(*box, 0x2901);
        st = ui_ops::crearb(id, w->row, w->column, w->key_compare != 0 ? 85 : 69);
        if (st >= 0) st = send_blocks(id, w);
    } else {
        st = create_list(list_id(*box, 0x2101), w, 97);
    }
    if (st < 0) return st;
    const int answer = ui_ops::rd_ans();
    if (answer < 0) return answer;
    box_field(w, *box, answer);
    return 0;
}

}  // namespace

int crebrw(int box, int number, int kind, const char* name, uint32_t group, grctx* program,
           int cell) {
    // Pick sets both the tree bit and the left or pick bit, Treebox the tree bit alone, kind 66
    // the other bit alone.
    const int flags = kind == CODE_PICKBOX ? 3 : kind == CODE_TREEBOX ? 1 : kind == KIND_BROWSE_66 ? 2 : 0;
    if (name == nullptr) name = "";
    // Checked before the window exists, so nothing needs releasing, and the later copies of the
    // name cannot cut it.
    if (std::strlen(name) > FIELD_NAME) return err_tvl(7, "%.64s", name);
    s_wsl* w = nullptr;
    if (const int st = gt_wsl(group, program, cell, &w, flags); st < 0) return st;
    std::snprintf(w->name, sizeof w->name, "%s", name);
    const int protocol = client_protocol();
    int st = browser_create(w, box, number, kind, name, protocol);
    if (st >= 0) st = ui_ops::setboxlb(box, w);
    // Up to here the box does not hold the window. Once setboxlb has succeeded it does, so the
    // failure below must not release it.
    if (st < 0) return drop_unheld(group, w, st);
    if (protocol > 65) {
        // The length does not count its own two bytes, so they are added for sending: an empty
        // block of length 1 goes out as 3 bytes.
        const int length = w->second[0] << 8 | w->second[1];
        if ((st = ui_ops::ouclar(&w->field, 1, w->second, 2 + length)) < 0) return st;
    }
    return w->table;
}

int listbox_i(res_u*, grctx* program, int node) {
    const s_ins* at = ins_at(program, node, "listbox_i");
    if (at == nullptr) return recorded();
    const s_ins cell = *at;
    char name[BOX_NAME + 1] = "";
    if (const int st = class_name(program, cell.elt3, name, BOX_NAME); st < 0) return st;
    s_wsl* w = nullptr;
    if (const int st = gt_wsl(0, program, cell.elt1, &w, cell.code != CODE_LISTBOX ? 1 : 0); st < 0)
        return st;
    // The list takes the name of its box in place of the one gt_wsl gave it.
    std::snprintf(w->name, sizeof w->name, "%s", name);
    int box = 0;
    int st = listbox_create(w, program, cell, name, &box);
    if (st >= 0) st = ui_ops::setboxlb(box, w);
    if (st < 0) return drop_unheld(0, w, st);
    if ((st = ui_ops::boxtit(box, w->title)) < 0 || (st = ui_ops::boxact(box, 0, 57)) < 0) return st;
    return cell.next;
}

int pick_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "pick_i");
    if (cell == nullptr) return recorded();
    const int next = cell->next;
    s_wsl* w = nullptr;
    if (const int st = box_list(program, cell->elt1, cell->elt2, &w); st < 0) return st;
    const bool tree = flagged(w);
    const unsigned char request[] = {17, static_cast<unsigned char>(tree ? 24 : 23)};
    unsigned char line[ANSWER_ROOM] = {};
    int status;
    // Asks again until the status is one that accepted knows. The value is declared inside the
    // loop, so each round starts with a new one.
    do {
        owned_value value;
        status = ui_ops::gt_inp(request, sizeof request, value.get(), &w->field, line, ANSWER_ROOM);
        // A failed exchange ends the statement instead of asking again.
        if (status < 0) return status;
    } while (!accepted(status));
    // The answer begins with a 16-bit big-endian length. It is capped at 1499, the room behind
    // those two bytes, so a stated length of 2000 cannot lead the reader past the buffer.
    const int length = std::min(line[0] << 8 | line[1], ANSWER_ROOM - 2);
    const int st = tree ? ui_ops::ld_lab(w, line + 2, length) : ui_ops::ld_llb(w, 0, line);
    if (st < 0) return st;
    // Set only after the line has been read back, so a failed read leaves Vstatus alone.
    Vstatus = static_cast<int16_t>(status);
    return next;
}

int setlbox_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "setlbox_i");
    if (cell == nullptr) return recorded();
    const s_ins at = *cell;
    s_wsl* w = nullptr;
    if (const int st = box_list(program, at.elt1, at.elt2, &w); st < 0) return st;
    unsigned char line[SET_ROOM] = {};
    // The line is built in the form the list was created with: the tree form needs the number of
    // key columns, the plain one the room in the buffer.
    const int length = flagged(w) ? ui_ops::gt_ltb(w, w->key_columns, line)
                                  : ui_ops::gt_llb(w, 0, line, SET_ROOM);
    if (length < 0) return length;
    const int st = ui_ops::gt_lls(&w->field, line, std::min(length, SET_ROOM), w->flags,
                                  at.code == CODE_DISLBOX ? 0 : 1);
    return st < 0 ? st : at.next;
}

int fillbox_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "fillbox_i");
    if (cell == nullptr) return recorded();
    const s_ins at = *cell;
    s_wsl* w = nullptr;
    if (const int st = box_list(program, at.elt1, at.elt2, &w); st < 0) return st;
    if (const int st = ui_ops::rzwsel(w); st < 0) return st;
    int hint_slot = 0, hint = 0;
    if (const int st = evahnt(w->table, program, at.elt3, &hint_slot, &hint); st < 0) return st;
    tvl::log::trace(tvl::log::UI, "%s - %s", "libtrt.sapex.fillbox_i", "Liste gauche ou picking");
    unsigned char line[LINE_ROOM] = {};
    // Passed by address: ldwsel gets the buffer size here and may change it, and choose_run uses
    // the value that comes back as the length of the line.
    int room = LINE_ROOM;
    const int st = ui_ops::ldwsel(w, hint_slot, hint, program, 0, line, &room);
    return st < 0 ? st : at.next;
}

int intradflb_i(res_u*, grctx* program, int node) {
    const char* box = ex_abv(program, node);
    if (box == nullptr) return recorded();
    const s_ins* cell = ins_at(program, node, "intradflb_i");
    if (cell == nullptr) return recorded();
    const s_ins at = *cell;
    int kind = 0;
    const char* list = nullptr;
    // The list name is optional: without param2, or with one that decodes to no single name, an
    // empty name is passed on. For the box the same case is an error.
    if (at.elt2 != 0 && cla_dec(program, at.elt2, &kind, &list) < 0) return recorded();
    ui_ops::majvarsap(at.code, box, list != nullptr ? list : "", 0, "", 0, 0, 0);
    return at.next;
}

namespace {

// What Choose installs on its table for the time of the statement, and takes back.
struct choose_state {
    // While this is 0, choose_release has nothing to do.
    int slot = 0;
    int selection = 0, key = 0;
    int16_t old_selection = 0;
    uint16_t old_key = 0;
    uint8_t old_current_key = 0, old_current_length = 0;
    // Set once the old values are saved. Without this mark, a failure before that point would make
    // choose_release write zeroes into the table.
    bool installed = false;
    int box = 0;
    uint32_t group = 0;
};

// Installs the temporary where clause and order of the choose cell's table part.
int choose_table(grctx* program, int choose, choose_state* s) {
    const s_exp* cell = exp_at(program, choose, "choose_i");
    if (cell == nullptr) return recorded();
    const s_exp* part = cell->objectId != 0 ? exp_at(program, cell->objectId, "choose_i") : nullptr;
    if (cell->objectId != 0 && part == nullptr) return recorded();
    // Without a part cell, a zeroed one stands for class 0 with no condition and no order.
    const s_exp table = part != nullptr ? *part : s_exp{};
    const int slot = class_slot(program, table.objectId);
    if (slot < 0) return slot;
    if (slot == 0) return err_tvl(7, "Choose");
    s_cdf* d = nullptr;
    if (const int st = get_cdf(slot, &d); st < 0) return st;
    // Stored before an_flt runs, so that choose_release also works when an_flt fails after
    // reserving something.
    s->slot = slot;
    if (const int st = an_flt(slot, program, table.header, table.tail, &s->selection, &s->key); st < 0)
        return st;
    s->old_selection = d->selection;
    s->old_key = d->key_ctx;
    s->old_current_key = d->current_key;
    s->old_current_length = d->current_length;
    s->installed = true;
    if (s->selection != 0) d->selection = static_cast<int16_t>(s->selection);
    if (s->key != 0) {
        d->key_ctx = static_cast<uint16_t>(s->key);
        // The temporary order is read from its first key with no leading key columns. list_key
        // picks up these values, which is why this must run before gt_wsl builds the window.
        d->current_key = d->key_count > 0 ? 1 : 0;
        d->current_length = 0;
    }
    return 0;
}

// Releases the temporary key and selection and puts back what choose_table replaced: the first
// failure, else 0.
int choose_release(choose_state* s) {
    if (s->slot == 0) return 0;
    int first = 0;
    // A failure does not stop the remaining releases; only the first one is reported.
    auto keep = [&first](int st) {
        if (st < 0 && first == 0) first = st;
    };
    if (s->key != 0) {
        keep(rz_kwl(s->slot, s->key));
        keep(razkey(s->slot, s->key));
    }
    keep(razsel(s->slot, s->selection));
    s_cdf* d = nullptr;
    if (s->installed && get_cdf(s->slot, &d) >= 0) {
        d->selection = s->old_selection;
        d->key_ctx = s->old_key;
        d->current_key = s->old_current_key;
        d->current_length = s->old_current_length;
    }
    return first;
}

// Opens the "_sel" box and its list, loads the lines and runs the selection.
int choose_run(grctx* program, const s_ins& cell, choose_state* s) {
    int hint_slot = 0, hint = 0;
    // A failing hint does not end the statement, unlike in fillbox_i: the recorded error is
    // cleared and Choose goes on without a hint.
    if (evahnt(s->slot, program, cell.flag, &hint_slot, &hint) < 0) {
        raz_err();
        hint_slot = hint = 0;
    }
    ++Pror.pr_level;
    s_wsl* w = nullptr;
    // The negated cell selects the Choose form. The window lies in the statement's own group, so
    // the error returns below need not release it.
    if (const int st = gt_wsl(s->group, program, -cell.elt1, &w, 0); st < 0) return st;
    s->box = ui_ops::obifnot("_sel", Pror.pr_level);
    if (s->box < 0) return s->box;
    box_field(w, s->box, 0);
    owned_value title;
    if (const int st = text_value(program, cell.elt2, title.get()); st < 0) return st;
    // The 32 extra units take the position added below. The title fills at most 255 units and two
    // numbers with their separators at most 24, so a terminating zero remains.
    char16_t text[WSL_TITLE_UNITS + 32] = {};
    if (const int st = title_into(title.get(), text, WSL_TITLE_UNITS, "Choose title"); st < 0) return st;
    int st;
    if (client_protocol() < 2) {
        st = ui_ops::crebox(s->box, 6, 2, w->row, w->column);
        if (st >= 0) st = create_list(list_id(s->box, 0x2101), w, 35);
        int answer = 0;
        if (st >= 0 && (answer = ui_ops::rd_ans()) < 0) st = answer;
        if (st >= 0) {
            box_field(w, s->box, answer);
            st = ui_ops::boxtit(s->box, text);
        }
    } else {
        char place[32];
        const int n = std::snprintf(place, sizeof place, ";%d;%d", w->row, w->column);
        size_t at = 0;
        while (at < WSL_TITLE_UNITS && text[at] != 0) ++at;
        // For a newer client the position travels behind the title: Clients at row 3 and column 10
        // becomes Clients;3;10.
        for (int i = 0; i < n; ++i) text[at + static_cast<size_t>(i)] = static_cast<char16_t>(place[i]);
        st = ui_ops::winouv(&w->field, "&CHOOSE", u"", u"", text);
        if (st >= 0) st = ui_ops::ouclar(&w->field, 1, w->second, 2 + (w->second[0] << 8 | w->second[1]));
        if (st >= 0) st = ui_ops::ouclar(&w->field, 0, w->header, 2 + (w->header[0] << 8 | w->header[1]));
    }
    if (st < 0 || (st = ui_ops::setboxlb(s->box, w)) < 0 || (st = ui_ops::boxact(s->box, 0, 57)) < 0)
        return st;
    s_cdf* d = nullptr;
    if ((st = get_cdf(s->slot, &d)) < 0) return st;
    // Replaces the key list_key chose with the table's current one, without the fallback to key 1.
    w->key = d->current_key;
    unsigned char line[LINE_ROOM] = {};
    int room = LINE_ROOM;
    const int loaded = ui_ops::ldwsel(w, hint_slot, hint, program, cell.elt3, line, &room);
    if (loaded < 0) return loaded;
    if (line[0] != 0 && (st = ui_ops::gt_lls(&w->field, line, std::min(room, LINE_ROOM), w->flags, 1)) < 0)
        return st;
    // With nothing loaded the selection is skipped, and the program sees Vfstat 4 and Vstatus 0
    // while the statement itself succeeds.
    if (loaded == 0) {
        Vfstat = 4;
        Vstatus = 0;
        return 0;
    }
    const int final_status = ui_ops::winsel(w);
    if (final_status < 0) return final_status;
    Vfstat = 0;
    if (final_status == 7 && (st = razlnk(s->slot)) < 0) return st;
    return 0;
}

}  // namespace

int choose_i(res_u*, grctx* program, int node) {
    const s_ins* at = ins_at(program, node, "choose_i");
    if (at == nullptr) return recorded();
    const s_ins cell = *at;
    if (cell.elt1 == 0) return err_tvl(5, "Choose");
    pror_pt saved{};
    progSaveEnvironment(&saved);
    choose_state s;
    s.group = tvg_get(nullptr, nullptr, tvg::MASKS, "Choose");
    if (s.group == 0) {
        progLoadEnvironment(&saved);
        return recorded();
    }
    int st = choose_table(program, cell.elt1, &s);
    if (st >= 0) st = choose_run(program, cell, &s);
    // From here the steps run whether or not the statement failed. The level comes from the saved
    // environment, because choose_run may have stopped before raising it.
    int closing = cloloc(saved.pr_level + 1);
    if (s.box > 0) {
        // The box is closed before the group is freed, since it was given a pointer to a window in
        // that group.
        const int closed = ui_ops::cl_box(0, s.box, 0);
        if (closing >= 0) closing = closed;
    }
    progLoadEnvironment(&saved);
    tvg_free(s.group);
    const int released = choose_release(&s);
    // The statement's own failure takes precedence over one from closing, and that over one from
    // releasing the table.
    if (st < 0) return st;
    if (closing < 0) return closing;
    if (released < 0) return released;
    return cell.next;
}
