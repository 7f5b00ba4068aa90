// Loading a list window from its table and the requests that show, clear and position it.
#include <algorithm>
#include <cstring>
#include <string>

#include "comm/request.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "foundation/dirwalk.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "interp/treatment.h"
#include "interp/value.h"
#include "store/build.h"
#include "store/grctx.h"
#include "tables/colsel.h"
#include "tables/filsel.h"
#include "tables/fildesc.h"
#include "tables/keyctx.h"
#include "tables/keydef.h"
#include "tables/keyval.h"
#include "tables/lnkvue.h"
#include "tables/rowcols.h"
#include "tables/tblcli.h"
#include "ui/dataentry.h"
#include "ui/listwin.h"
#include "ui/request_body.h"
#include "ui/sapvars.h"
#include "values/convert.h"
#include "values/layout.h"
#include "values/varan.h"

namespace {

// Evaluates a list window's column program on the records of a table cursor and sends the results
// to the client as browse or tree lines. ldwsel runs a load: it settles the key and key context,
// opens the cursor where key_depth placed it, then calls load_record until that returns 0 or an
// error, while load_state carries the progress between calls. The window's flags, its parent cell
// and the protocol version choose the form of the lines. The caller's key buffer is both input and
// output: it gives the start position and receives the default line.
constexpr const char* SOURCE = "src/listload";
constexpr int TM_TABLE = 14, TM_NO_ACTION = 17;
constexpr int TM_CREATE = 1, BROWSE_LINE = 35, TREE_LINE = 43, BROWSE_MARK = 245;
constexpr int BEGIN_LOADING = 36, END_LOADING = 37, END_TREE_LOADING = 48, PAUSE = 16;
constexpr int CLEAR_TREE = 45, CLEAR_LIST = 39;
constexpr int SELECT_TREE = 46, UNSELECT_TREE = 49, SELECT_LIST = 40, UNSELECT_LIST = 41;
constexpr int COLUMN_CELL = 346;
// Longest request of a browse line and of a list position.
constexpr int BROWSE_ROOM = 1492, POSITION_REQUEST = 1500;
// Statuses 0 to 2 from op_for and rd_enr leave a record to load; from 3 on, the load ends without
// an error.
constexpr int FIRST_STATUS_WITHOUT_RECORD = 3;
constexpr int OPTION_BACKWARD = 32;
// The cursor mode is split for rd_enr: mode 18 is 16 + 2, so the low four bits pass 2 as the mode
// and this bit passes 16 as a separate argument.
constexpr int SUB_RECORD = MODE_CURSOR_NEXT & 0x10;
constexpr int CURSOR_TABLE = 2, SQL_TABLE = 4;
constexpr int RECORD_CLASS_KIND = 0, TABLE_KIND = 6;

int protocol() { return getProtocolVersion(Tcomid); }

// The column program reads the record's fields where they lie: while it is evaluated, its field
// cells are read from the record buffers (the general evaluation table has no handler for them).
class column_evaluation {
public:
    // The handler table is copied once and shared by later objects; only the Calculator pointer
    // changes per object. Each object restores the pointer it found, so nested scopes unwind
    // correctly and an early return on an error cannot leave the field handler installed.
    column_evaluation() : saved_(Calculator) {
        static calc_fn* const table = [] {
            static calc_fn t[CALC_SLOTS];
            std::copy_n(general_calculator(), CALC_SLOTS, t);
            t[FIELD_CELL] = chamfi_f;
            return t;
        }();
        Calculator = table;
    }
    ~column_evaluation() { Calculator = saved_; }
    column_evaluation(const column_evaluation&) = delete;
    column_evaluation& operator=(const column_evaluation&) = delete;

private:
    calc_fn* saved_;
};
bool tree(const s_wsl* w) { return (w->flags & WSL_TREE) != 0; }

int send(const request_body& body, int line) {
    // A body that overflowed is reported as an error and never sent, since the receiver would
    // otherwise get a request with its tail missing.
    if (body.cut) return err_tvl(26, "%s:%d.%s", SOURCE, line, "request too long");
    return snd_rq(Tcomid, 0, body.data, body.length);
}

int identity_request(int cls, int function, const s_mis* field, int line) {
    request_body body;
    body.byte(cls);
    body.byte(function);
    body.identity(Reqist, field);
    return send(body, line);
}

// A counted block: u16 length, then the bytes (an empty one as length 1 and a 0 byte).
void counted(request_body& body, const unsigned char* data, int length) {
    static const unsigned char empty[1] = {0};
    if (length <= 0) {
        data = empty;
        length = 1;
    }
    body.u16(length);
    for (int i = 0; i < length; ++i) body.byte(data[i]);
}

// The column cells of the program in order.
const s_exp* column_cell(const s_wsl* w, int index) {
    // Index 0 is the first column. The walk stops when the chain ends, so an index past the last
    // column gives null, as does a node that is not a column cell; callers take null as the end of
    // the columns.
    int node = w->first_column;
    for (int i = 0; node > 0 && i < index; ++i) node = gtepnx(w->program, node);
    const s_exp* cell = node > 0 ? gt_exp(w->program, node) : nullptr;
    return cell != nullptr && cell->code == COLUMN_CELL ? cell : nullptr;
}

// One tree line: line n, its node flag and text, a line block, its key and the parent key.
int tree_line(const s_wsl* w, int n, int node, const unsigned char* text, int text_length,
              const unsigned char* block, int block_length, const unsigned char* key,
              int key_length, const unsigned char* parent, int parent_length) {
    request_body body;
    body.byte(TM_TABLE);
    body.byte(TM_CREATE);
    body.byte(TREE_LINE);
    body.identity(Reqist, &w->field);
    body.u16(n);
    body.byte(node);
    for (int i = 0; i < text_length; ++i) body.byte(text[i]);
    counted(body, block, block_length);
    counted(body, key, key_length);
    counted(body, parent, parent_length);
    return send(body, __LINE__);
}

// Where a load stands: the cursor's settings and what has been sent.
struct load_state {
    // position is either null or, once ldwsel has copied it, the address of positioning. saved
    // starts as the caller's key, which serves as the parent key of a parent-cell list; for other
    // lists it then holds the key of the record before. n counts records, not lines: a tree record
    // that sends three levels sends them all with the same n.
    s_wsl* w = nullptr;
    s_cdf* d = nullptr;
    int hint1 = 0, row_hint = 0, k = 0;
    const unsigned char* position = nullptr;
    unsigned char positioning[KEY_VALUE_MAX] = {};
    unsigned char saved[KEY_VALUE_MAX] = {};
    int saved_length = 0;
    int n = 0;
    bool first = true;
    bool default_found = false;
};

// Sends the level lines v in [from, to] of the current record.
int send_levels(load_state& s, int from, int to) {
    s_wsl* w = s.w;
    for (int v = from; v <= to; ++v) {
        // Only the deepest key column of a list without a parent cell is a leaf, and only a leaf
        // carries column values; the levels above it send an empty block and node flag 1.
        const bool leaf = v == w->key_columns && w->parent == 0;
        unsigned char text[600];
        int text_length = 0;
        if (tree(w)) {
            text_length = gt_etb(w, v, text, sizeof text);
        } else {
            text_length = reqstu(reinterpret_cast<char*>(text), sizeof text, u"");
        }
        if (text_length < 0) return text_length;
        unsigned char key[KEY_VALUE_MAX];
        const int key_length = pec(w->table, w->key, v, key);
        if (key_length < 0) return key_length;
        // The leaf's columns get what the text and the key leave of a browse line's room; a
        // value that does not fit ends the block.
        unsigned char block[BROWSE_ROOM];
        int block_length = 0;
        // With 40 bytes of text and 52 of key, 1492 - 92 leaves 1400 for the block. The floor of 1
        // keeps room for the count byte that gt_llb writes in any case.
        const int room = std::max(BROWSE_ROOM - text_length - key_length, 1);
        if (leaf && (block_length = gt_llb(w, w->key_columns, block, room)) < 0) return block_length;
        if (const int st = tree_line(w, s.n, leaf ? 0 : 1, text, text_length, block, block_length,
                                     key, key_length, nullptr, 0);
            st < 0)
            return st;
    }
    return 0;
}

// One record of the cursor: its lines, the default line, the pause. 1 to go on, 0 to stop, or
// minus the error.
int load_record(load_state& s, grctx* program, int condition, unsigned char* key, int* length,
                int period) {
    s_wsl* w = s.w;
    const bool open_tree = tree(w) && w->parent == 0;
    // Flat and parent-cell lists stop at exactly Vtvlmxl records. An open tree passes this test
    // and is checked further down, where a new first-level node begins, so that a branch already
    // started is not cut off.
    if (!open_tree && s.n >= Vtvlmxl) return 0;
    ++s.n;
    if (w->flags == 0 && protocol() < 2) {
        if (const int st = envllb(w, s.n); st < 0) return st;
    } else if (w->parent != 0) {
        unsigned char text[600];
        const int text_length = tree(w) ? gt_etb(w, 1, text, sizeof text)
                                        : reqstu(reinterpret_cast<char*>(text), sizeof text, u"");
        if (text_length < 0) return text_length;
        unsigned char whole[KEY_VALUE_MAX];
        const int whole_length = pec(w->table, w->key, 0, whole);
        if (whole_length < 0) return whole_length;
        // An empty saved key means that the roots are being loaded, so the line goes out with an
        // empty parent key.
        const bool has_parent = s.saved[0] != 0;
        if (const int st = tree_line(w, s.n, 1, text, text_length, nullptr, 0, whole, whole_length,
                                     has_parent ? s.saved : nullptr,
                                     has_parent ? s.saved_length : 0);
            st < 0)
            return st;
    } else {
        unsigned char work[KEY_VALUE_MAX];
        if (const int st = pec(w->table, w->key, s.k, work); st < 0) return st;
        if (tree(w)) {
            int order = 0;
            // d is the first level to send again. With k = 3, d = 2 sends levels 2 and 3 under the
            // level 1 node already shown, d = 0 sends level 3 alone, and d above k sends nothing.
            // The first record has no predecessor and counts as d = 1. The comparison must come
            // before saved is overwritten.
            const int d = s.first ? 1 : keycmp(&order, w->table, w->key, s.k, work, s.saved);
            if (d < 0) return d;
            std::memcpy(s.saved, work, sizeof work);
            if (d == 1) {
                if (s.n > Vtvlmxl) {
                    // The record was counted on entry but will not be sent, so it is taken off
                    // again; ldwsel returns n as the number loaded.
                    --s.n;
                    return 0;
                }
                if (const int st = send_levels(s, 1, s.k); st < 0) return st;
            } else if (d == 0) {
                if (const int st = send_levels(s, std::max(s.k, 1), std::max(s.k, 1)); st < 0) return st;
            } else if (d <= s.k) {
                if (const int st = send_levels(s, d, s.k); st < 0) return st;
            }
        } else {
            // A flat list has no shared nodes to spare, so nothing is compared. With k = 0 the
            // range 0 to 0 sends a single line.
            std::memcpy(s.saved, work, sizeof work);
            if (const int st = send_levels(s, 0, s.k); st < 0) return st;
        }
    }
    s.first = false;
    // The condition is tested while the record is still current, before the cursor moves on. The
    // first record that meets it supplies the default line, and later ones are not evaluated. The
    // caller gets a line block or a key, matching the form in which the lines were sent.
    if (condition != 0 && !s.default_found) {
        const int holds = ev_cnd(w->table, program, condition);
        if (holds < 0) return holds;
        if (holds == 0) {
            s.default_found = true;
            const int n = w->flags == 0 && protocol() < 2
                              ? gt_llb(w, 0, key, KEY_VALUE_MAX)
                              : pec(w->table, w->key, 0, key);
            if (n < 0) return n;
            *length = n;
        }
    }
    // Every period lines a flat load sends a pause request and waits for the acknowledgement; an
    // answer of 0 ends the load without an error, and the lines sent so far stay counted.
    if (!tree(w) && s.n % period == 0) {
        if (const int st = identity_request(TM_NO_ACTION, PAUSE, &w->field, __LINE__); st < 0) return st;
        const int ack = gt_ack();
        if (ack < 0) return ack;
        if (ack == 0) return 0;
    }
    // The next record of the cursor, its selected columns as a sub-record (the flag of mode 18).
    const int st = rd_enr(w->table, w->key, s.hint1, s.row_hint, s.k, MODE_CURSOR_NEXT & 0x0F,
                          s.position, SUB_RECORD, 1, 0);
    if (st < 0) return st;
    return st >= FIRST_STATUS_WITHOUT_RECORD ? 0 : 1;
}

// Key depth and positioning key of a load; the parent record read for a parent-cell list.
int key_depth(load_state& s, unsigned char* key) {
    s_wsl* w = s.w;
    // Key 0 reads in stored order: its values are record numbers, of no parts.
    const int parts = w->key > 0 ? nbsk(w->table, w->key) : 0;
    if (parts < 0) return parts;
    if (w->parent != 0) {
        s.k = 0;
        const s_exp* cell = gt_exp(w->program, w->parent);
        if (cell == nullptr) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "ldwsel");
        // The cell is copied so that the calls below do not depend on the pointer into the program
        // staying valid.
        const s_exp parent = *cell;
        s.position = key;
        if (key[0] != 0) {
            const int st = rd_enr(w->table, parent.objectId, 0, 0, parent.header, MODE_EQUAL, key, 0, 1, 0);
            if (st < 0) return st;
            // The parent record, read by the caller's key, supplies the field values from which
            // pefif builds the key of its children. That key replaces the caller's, so both the
            // cursor position and the parent key sent with each line come from it. An empty key
            // skips this and lists the roots.
            unsigned char built[KEY_VALUE_MAX] = {};
            const int made = pefif(w->table, w->key, parent.header, built, w->program, parent.tail);
            if (made < 0) return made;
            std::memcpy(key, built, sizeof built);
        }
        return 0;
    }
    // On a key of 3 parts, a node key of 2 parts gives depth 3, and a node key of 3 parts stays at
    // 3. With an empty key the depth is the number of key columns, so 4 columns on that key also
    // give 3.
    if (w->flags != 0 || protocol() >= 2) {
        // The children of a node of c parts lie one level below it, never below the key's parts.
        s.k = key[0] != 0 ? std::min(key[0] + 1, std::max(parts, 1)) : std::min(w->key_columns, parts);
        s.position = key;
        return 0;
    }
    // The old flat form sends whole lines without keys, so the cursor opens without a position.
    s.k = 0;
    s.position = nullptr;
    return 0;
}

}  // namespace

// The name of the current left list, which setlbcou writes and gtbtlb uses when it is called
// without a name. The extra byte holds the terminator.
char Vboxcou[BOXCOU_LENGTH + 1] = {};

// Returns the number of records loaded or a negative error. key must hold KEY_VALUE_MAX bytes,
// because that many are copied from it whatever its key length. On return key[0] is 0 if no
// default line was found, and *length is changed only if one was.
int ldwsel(s_wsl* w, int hint1, int hint2, grctx* program, int condition, unsigned char* key,
           int* length) {
    if (w == nullptr || key == nullptr || length == nullptr) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "ldwsel");
    load_state s;
    s.w = w;
    if (const int st = get_cdf(w->table, &s.d); st < 0) return st;
    uint32_t option = 0;
    s.hint1 = hint1;
    // A cursor table takes hint2 as a row hint, and any negative value as a request to read
    // backward: -5 gives row hint 0 and the backward option. An SQL table reads backward for -2
    // alone and ignores other values.
    if (s.d->table_type == CURSOR_TABLE) {
        s.row_hint = std::max(hint2, 0);
        if (hint2 < 0) option = OPTION_BACKWARD;
    } else if (s.d->table_type == SQL_TABLE && hint2 == -2) {
        option = OPTION_BACKWARD;
    }
    // A tree keeps the key it was given, while a flat list follows the table's current key at each
    // load.
    if (w->key < 0 || !tree(w)) w->key = s.d->current_key;
    if (w->key_context > 0)
        if (const int st = razkold(w->table, w->key_context); st < 0) return st;
    // The context of an earlier load has been handed to razkold by now, so the window refers to
    // one context at a time. ld_lab later switches the table to this number to read the chosen
    // line. A negative result is kept but fails the > 0 tests, so it is not used as a context.
    w->key_context = get_nkf(w->table);
    if (w->key_context < 0) return w->key_context;
    if (const int st = st_kwl(w->table, w->key_context); st < 0) return st;
    if (const int st = key_depth(s, key); st < 0) return st;
    // The caller's buffer receives the default line: the cursor keeps a copy of the key.
    if (s.position != nullptr) {
        std::memcpy(s.positioning, s.position, KEY_VALUE_MAX);
        s.position = s.positioning;
    }
    if (const int st = cr_vue(w->table, w->program, w->key); st < 0) return st;
    const int32_t tick = get_tick();
    int first = op_for(w->table, w->key, s.hint1, s.row_hint, s.k, s.position, s.position,
                       static_cast<int>(option), static_cast<uint32_t>(std::max<int>(Vtvlmxl, 0)), 1);
    // Logged before the status is tested, so that a failed open is traced too.
    if (tvl::log::enabled(tvl::log::SQL))
        log_write_sql(program != nullptr ? program : w->program, condition, w->table, 1, tick, get_tick());
    if (first < 0) {
        dl_vue(w->table);
        return first;
    }
    // An old tree gets no opening request and has its own closing one.
    const bool old_tree = tree(w) && protocol() < 2;
    int st = old_tree ? 0 : identity_request(TM_TABLE, BEGIN_LOADING, &w->field, __LINE__);
    // The order matters: the key is saved for the parent links and copied for the cursor before
    // key[0] is cleared to mean that no default line has been found.
    std::memcpy(s.saved, key, KEY_VALUE_MAX);
    s.saved_length = std::clamp(*length, 0, KEY_VALUE_MAX);
    key[0] = 0;
    // A height of 160 gives a pause every 20 lines; a height below 8 gives 0 and falls back to 10.
    // The call below raises a negative result to 1, which keeps the modulus in load_record valid.
    const int period = w->height / 8 != 0 ? w->height / 8 : 10;
    if (st >= 0 && first < FIRST_STATUS_WITHOUT_RECORD) {
        for (;;) {
            const int more = load_record(s, program, condition, key, length, std::max(period, 1));
            if (more <= 0) {
                st = more;
                break;
            }
        }
    }
    // The closing request and dl_vue run even after a failed load, so that the client is not left
    // in loading state and the view made by cr_vue is removed. The load's own error is returned
    // ahead of theirs.
    const int ended = identity_request(TM_TABLE, old_tree ? END_TREE_LOADING : END_LOADING, &w->field, __LINE__);
    const int deleted = dl_vue(w->table);
    w->lines_loaded = s.n;
    if (st < 0) return st;
    if (ended < 0) return ended;
    if (deleted < 0) return deleted;
    return s.n;
}

int rzwsel(s_wsl* w) {
    if (w == nullptr) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "rzwsel");
    const int f = w->flags != 0 || protocol() >= 2 ? CLEAR_TREE : CLEAR_LIST;
    return identity_request(TM_TABLE, f, &w->field, __LINE__);
}

int gt_lls(const s_mis* field, const unsigned char* data, int length, int flags, int select) {
    if (field == nullptr || (data == nullptr && length > 0)) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "gt_lls");
    const bool tree_form = (flags & WSL_TREE) != 0 || protocol() >= 2;
    const int f = tree_form ? (select != 0 ? SELECT_TREE : UNSELECT_TREE)
                            : (select != 0 ? SELECT_LIST : UNSELECT_LIST);
    request_body body;
    body.byte(TM_TABLE);
    body.byte(f);
    body.identity(Reqist, field);
    // Data beyond the request's room is cut without an error. If class, function and identity take
    // 50 bytes, 1500 - 50 - 2 leaves 1448, the 2 being the length field.
    const int n = std::clamp(length, 0, std::max(POSITION_REQUEST - body.length - 2, 0));
    body.u16(n);
    for (int i = 0; i < n; ++i) body.byte(data[i]);
    return send(body, __LINE__);
}

// Writes a count byte followed by that many typed values and returns the bytes used, at least 1.
// Skipping 2 of 5 columns gives a count of 3 if all of them fit.
int gt_llb(s_wsl* w, int skip, unsigned char* out, int capacity) {
    if (w == nullptr || out == nullptr || capacity < 1) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "gt_llb");
    int used = 1, count = 0;
    for (int i = std::max(skip, 0); i < w->column_count; ++i) {
        const s_exp* cell = column_cell(w, i);
        if (cell == nullptr) break;
        owned_value value;
        const column_evaluation fields;
        if (const int st = evalue(value.get(), w->program, cell->objectId); st < 0) return st;
        const int n = rs2akp(out + used, capacity - used, value.get(), 0);
        if (n < 0) return n;
        // Stopping at the first value that does not fit keeps the values consecutive, so the
        // reader can match them to columns by position alone.
        if (n == 0) break;
        used += n;
        ++count;
    }
    out[0] = static_cast<unsigned char>(count);
    return used;
}

int envllb(s_wsl* w, int n) {
    request_body body;
    body.byte(TM_TABLE);
    body.byte(TM_CREATE);
    body.byte(BROWSE_LINE);
    const int start = body.length;
    body.identity(Reqist, &w->field);
    unsigned char block[BROWSE_ROOM];
    // Only the identity is charged against the 1492 bytes: if it takes 40, the block gets 1452.
    // The three leading bytes, line number, mark and block length come on top.
    const int length = gt_llb(w, 0, block, BROWSE_ROOM - (body.length - start));
    if (length < 0) return length;
    body.u16(n);
    body.u16(BROWSE_MARK);
    counted(body, block, length);
    return send(body, __LINE__);
}

int gt_ltb(s_wsl* w, int key_parts, unsigned char* out) {
    if (w == nullptr || out == nullptr) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "gt_ltb");
    return pec(w->table, w->key, key_parts, out);
}

int gt_etb(s_wsl* w, int level, unsigned char* out, int capacity) {
    // Level 1 is column 0, and level 0 is treated the same way. A level without a column gives an
    // empty text, not an error.
    const s_exp* cell = column_cell(w, std::max(level, 1) - 1);
    std::u16string text;
    if (cell != nullptr) {
        owned_value value;
        const column_evaluation fields;
        if (const int st = evalue(value.get(), w->program, cell->objectId); st < 0) return st;
        if (value.get()->type != TYP_CHAR && value.get()->type != TYP_CLBFILE)
            if (const int st = rsconv(value.get(), TYP_CLBFILE); st < 0) return st;
        text = resultToU16string(value.get());
    }
    return reqstu(reinterpret_cast<char*>(out), capacity, text.c_str());
}

// Returns 0 if the condition holds, a positive value if its result is null, or a negative error;
// load_record relies on 0 meaning true. Cell 0, the absence of a condition, counts as holding.
int ev_cnd(int table, grctx* program, int cell) {
    if (cell == 0) return 0;
    s_cdf* d = nullptr;
    if (const int st = get_cdf(table, &d); st < 0) return st;
    const saved_context saved = progSaveEnvironment();
    move_var_optim();
    // The definitions let the condition refer to the current record's class and table. They are
    // added after the environment was saved, so restoring it drops them. Each step runs only if
    // the one before succeeded, but the restore runs in every case.
    int st = add_def(RECORD_CLASS_KIND, d->record_class);
    if (st >= 0) st = add_def(TABLE_KIND, table);
    owned_value value;
    if (st >= 0) st = evalue(value.get(), program, cell);
    if (st >= 0) st = is_null(value.get());
    progLoadEnvironment(saved.get());
    move_var_optim();
    return st;
}
