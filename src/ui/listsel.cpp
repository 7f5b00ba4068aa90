// The selection on list windows and the chosen line loaded back into the table's record and into
// variables; the lists of an input box by identity and by name; the current left list.
#include <algorithm>
#include <cstring>
#include <string>

#include "comm/classes.h"
#include "comm/request.h"
#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "foundation/errors.h"
#include "interp/cells.h"
#include "interp/value.h"
#include "store/build.h"
#include "store/grctx.h"
#include "tables/fildesc.h"
#include "tables/filsel.h"
#include "tables/keyctx.h"
#include "tables/keydef.h"
#include "tables/keyval.h"
#include "tables/rowcols.h"
#include "tables/tblcli.h"
#include "ui/cepage.h"
#include "ui/ceputi.h"
#include "ui/inputbox.h"
#include "ui/listwin.h"
#include "ui/mkfield.h"
#include "values/layout.h"
#include "values/varan.h"

namespace {

// Waits for the user's action on a list window and loads the chosen line back into the program.
// inpwsl makes the exchange and leaves a two-byte length and the line in a buffer; winsel and
// inp_lb loop over it and pass the line to ld_lab or ld_llb, depending on how the list travels.
// ld_lab handles the key parts and leaves the remaining columns to ld_llb, which stores each value
// into the variable or field its column names. Received lengths are checked before values are
// stored. Lists are found through the shared Inpbox table, by identity or by name.
constexpr const char* SOURCE = "src/listsel";
constexpr int COLUMN_CELL = 346;
constexpr int INDEX_CELL = 348;
constexpr int TARGET_CELL = 349;
constexpr int ANSWER_ROOM = 1501;
constexpr int EDIT_REQUEST = 64;

int protocol() { return getProtocolVersion(Tcomid); }
// Flagged windows, and all windows from protocol 2 on, answer with a key followed by a line block;
// the others answer with a line block alone.
bool flagged(const s_wsl* w) { return w->flags != 0 || protocol() >= 2; }

int refused(int line) { return err_tvl(26, "%s:%d.%s", SOURCE, line, "bad line block"); }

// The bytes that `count` typed value records from `data` take, or -1 when a record's header or
// value passes `length`.
int records_span(const unsigned char* data, int length, int count) {
    int at = 0;
    for (int i = 0; i < count; ++i) {
        // The two header bytes must be present before siz_kb reads the size from them. With 10
        // bytes, records of 4 and 6 give 10, while a second record claiming 7 is refused because
        // only 6 are left.
        if (length - at < 2) return -1;
        const int size = siz_kb(data + at);
        if (size < 2 || size > length - at) return -1;
        at += size;
    }
    return at;
}

// The bytes a line block (count, records) takes, or -1 when it passes `length`.
int block_span(const unsigned char* block, int length) {
    if (length < 1) return -1;
    const int records = records_span(block + 1, length - 1, block[0]);
    // The count byte is added to the records: two records of 4 and 6 bytes make a block of 11.
    // Bytes after the last record are allowed.
    return records < 0 ? -1 : 1 + records;
}

// Stores a value into the variable a target cell names, at the cell's indexes.
int store_variable(const s_wsl* w, const s_exp& target, res_u* value) {
    owned_value name;
    if (const int st = evalue(name.get(), w->program, target.objectId); st < 0) return st;
    const std::string text = resultToString(name.get());
    varan* var = cher_var(target.header, text.c_str());
    if (var == nullptr) return recorded();
    // Without an index cell the target's type field is the single index: 3 addresses element 3,
    // and 0 means that no index is given.
    int16_t indexes[4] = {static_cast<int16_t>(target.type), 0, 0, 0};
    int n = target.type != 0 ? 1 : 0;
    if (target.tail != 0) {
        const s_exp* index = gt_exp(w->program, target.tail);
        if (index == nullptr || index->code != INDEX_CELL) return refused(__LINE__);
        indexes[0] = static_cast<int16_t>(index->objectId);
        indexes[1] = static_cast<int16_t>(index->header);
        indexes[2] = static_cast<int16_t>(index->tail);
        indexes[3] = static_cast<int16_t>(index->type);
        // An index cell can hold four indexes, and the variable's own number of dimensions decides
        // how many of them assign uses.
        n = var->ndim;
    }
    return assign(var, indexes, n, value);
}

// Stores a value into the record field a field cell names, in its table's record buffer.
int store_field(const s_wsl* w, int node, res_u* value) {
    unsigned char* at = nullptr;
    unsigned type = 0;
    int length = 0;
    if (const int st = gt_fch(w->program, node, &at, &type, &length); st < 0) return st;
    // The field's address alone is not enough: rs2vad also needs the record buffer of the table
    // that the field belongs to, which is looked up by the slot of the field cell.
    const int slot = nutchamfi(gt_exp(w->program, node));
    if (slot < 0) return slot;
    uint64_t buffer = 0;
    int32_t size = 0;
    if (const int st = buffic(slot, &buffer, &size); st < 0) return st;
    return rs2vad(at, buffer, type, length, value, 0);
}

// Stores one decoded value by what its column names: a variable, a field, or nothing.
int store_column(const s_wsl* w, const s_exp& column, res_u* value) {
    // An explicit target cell takes precedence over the column's own expression.
    if (column.tail != 0) {
        const s_exp* target = gt_exp(w->program, column.tail);
        if (target == nullptr || target->code != TARGET_CELL) return refused(__LINE__);
        return store_variable(w, *target, value);
    }
    const s_exp* compiled = gt_exp(w->program, column.objectId);
    // Only a column that is a plain field can be written back. A computed column has no place to
    // store its value, so the value is dropped and the result is still 0.
    if (compiled != nullptr && compiled->code == FIELD_CELL) return store_field(w, column.objectId, value);
    return 0;
}

// The part count of a tree line's key, limited by the list's key parts (or a parent-cell list's
// key), and the key buffer to read the record by.
int key_parts_taken(const s_wsl* w, int count) {
    // A line with 3 key parts on a list of 2 key columns gives 2. With neither key columns nor a
    // parent cell, the line's own count stands.
    if (w->key_columns > 0) return std::min(count, static_cast<int>(w->key_columns));
    if (w->parent != 0) {
        const int parts = nbsk(w->table, w->key);
        return parts < 0 ? parts : std::min(count, parts);
    }
    return count;
}

// Switches a table to a key context for the life of the object.
class key_context_scope {
public:
    // A context of 0 or less leaves the table's current one in force. The destructor restores the
    // old number on every way out, so the error returns inside the scope need no cleanup.
    key_context_scope(s_cdf* d, int context) : d_(d), saved_(d->key_ctx) {
        if (context > 0) d->key_ctx = static_cast<uint16_t>(context);
    }
    ~key_context_scope() { d_->key_ctx = saved_; }
    key_context_scope(const key_context_scope&) = delete;
    key_context_scope& operator=(const key_context_scope&) = delete;

private:
    s_cdf* d_;
    uint16_t saved_;
};

// Loads the chosen line back as the list travels.
int load_chosen(s_wsl* w, const unsigned char* data, int capacity) {
    const int length = answer_length(data, capacity);
    return flagged(w) ? ld_lab(w, data + 2, length) : ld_llb(w, 0, data + 2, length);
}

// Boxes are numbered from 1. The range is tested first because it guards the array access that
// follows.
bool box_in_use(int box) { return box >= 1 && box < BOX_ENTRIES && Inpbox[box].number != 0; }

}  // namespace

int answer_length(const unsigned char* data, int capacity) {
    // The length is stored high byte first: 1 and 44 give 300. It is limited to what the buffer
    // can hold after the two length bytes, so a claim of 2000 in a buffer of 1501 gives 1499.
    // capacity must be at least 2.
    return std::clamp(data[0] << 8 | data[1], 0, capacity - 2);
}

int ld_llb(s_wsl* w, int skip, const unsigned char* block, int length) {
    if (w == nullptr || (block == nullptr && length > 0)) return refused(__LINE__);
    if (length <= 0) return 0;
    // The whole block is checked before anything is stored, so a malformed one changes nothing and
    // the loop below can step by siz_kb without further bounds tests. A value that fails later
    // leaves the earlier columns already stored.
    if (block_span(block, length) < 0) return refused(__LINE__);
    uint64_t buffer = 0;
    int32_t size = 0;
    if (const int st = buffic(w->table, &buffer, &size); st < 0) return st;
    const int first = std::max(skip, 0);
    // With 4 values, 5 columns and 2 to skip, the minimum of 4 and 3 gives 3. A skip beyond the
    // last column gives a negative number, and the loop does not run.
    const int n = std::min<int>(block[0], w->column_count - first);
    int node = w->first_column;
    for (int i = 0; i < first && node > 0; ++i) node = gtepnx(w->program, node);
    int at = 1;
    for (int i = 0; i < n && node > 0; ++i, node = gtepnx(w->program, node)) {
        const unsigned char* record = block + at;
        // Moves on by the size of the received record, whatever the type of the column it goes to.
        at += siz_kb(record);
        const s_exp* cell = gt_exp(w->program, node);
        if (cell == nullptr || cell->code != COLUMN_CELL) break;
        const s_exp column = *cell;
        owned_value value;
        if (const int st = akp2rs(value.get(), record, 0); st < 0) return st;
        if (const int st = store_column(w, column, value.get()); st < 0) return st;
    }
    return 0;
}

int ld_lab(s_wsl* w, const unsigned char* data, int length) {
    if (w == nullptr || (data == nullptr && length > 0)) return refused(__LINE__);
    if (length <= 0) return 0;
    // The data is a count byte, that many key parts and, if bytes remain, a line block with the
    // other columns.
    const int count = data[0];
    const int parts = records_span(data + 1, length - 1, count);
    // The parts are copied into a buffer of KEY_VALUE_MAX bytes behind a count byte, hence the 1
    // in the test.
    if (parts < 0 || 1 + parts > KEY_VALUE_MAX) return refused(__LINE__);
    const int rest = length - 1 - parts;
    if (rest > 0 && block_span(data + 1 + parts, rest) < 0) return refused(__LINE__);
    s_cdf* d = nullptr;
    if (const int st = get_cdf(w->table, &d); st < 0) return st;
    const int taken = key_parts_taken(w, count);
    if (taken < 0) return taken;
    {
        // Reading by key must happen in the context that ldwsel set up for this window. The braces
        // end that context before the remaining columns are stored.
        const key_context_scope context(d, w->key_context);
        unsigned char key[KEY_VALUE_MAX] = {};
        // This cannot fail, because taken is at most count and those records were measured above.
        // The copied key carries the reduced count in its first byte.
        const int span = records_span(data + 1, parts, taken);
        key[0] = static_cast<unsigned char>(taken);
        std::memcpy(key + 1, data + 1, static_cast<size_t>(span));
        // A line without key parts names no record: reading by an empty key would load
        // whichever record it happens to find (and a table read in stored order has no key).
        if (protocol() >= 3 && taken > 0 && w->key > 0) {
            const int st = rd_enr(w->table, w->key, 0, 0, taken, MODE_EQUAL, key, 0, 1, 0);
            if (st < 0) return st;
        }
        int at = 1;
        for (int part = 1; part <= taken; ++part) {
            owned_value value;
            if (const int st = akp2rs(value.get(), key + at, 0); st < 0) return st;
            at += siz_kb(key + at);
            // Below protocol 2 the key values are handed to st_suk one part at a time; from
            // protocol 3 on the record is read by the whole key instead.
            if (protocol() < 2)
                if (const int st = st_suk(w->table, w->key, part, value.get()); st < 0) return st;
        }
    }
    // The block starts after the columns already covered by the key, mirroring the skip with which
    // send_levels built the leaf. A parent-cell list counts the parts of its key instead.
    int skip = w->key_columns;
    if (w->parent != 0) {
        skip = nbsk(w->table, w->key);
        if (skip < 0) return skip;
    }
    if (rest > 0 && skip < w->column_count) return ld_llb(w, skip, data + 1 + parts, rest);
    return 0;
}

int inpwsl(const s_mis* field, s_mis* target, unsigned char* data, int capacity) {
    if (field == nullptr || target == nullptr || data == nullptr || capacity < 2)
        return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "inpwsl");
    char request[EDIT_REQUEST];
    const int length = clientBuildEditFieldRequest(request, sizeof request, field);
    if (length < 0) return length;
    *target = *field;
    // The zero length makes an exchange that returns no line read as an empty one. target starts
    // as the asking field in the same way, in case the event names no other.
    data[0] = data[1] = 0;
    owned_value value;
    const int status = gt_inp(reinterpret_cast<const unsigned char*>(request), length, value.get(),
                              target, data, capacity);
    if (status < 0) return status;
    if (status == ACK_CLST || status == ACK_SLST || status == ACK_CABR || status == ACK_SABR) {
        s_wsl* chosen = nullptr;
        // The first byte of the identity text is used as the box number. The event may have come
        // from another list of that box, so the list is looked up by target, and its chosen line
        // is sent back as selected.
        if (iswslist(static_cast<unsigned char>(field->text[0]), target, &chosen) > 0) {
            const int st = gt_lls(&chosen->field, data + 2, answer_length(data, capacity),
                                  chosen->flags, 1);
            if (st < 0) return st;
        }
    }
    return status;
}

int winsel(s_wsl* w) {
    if (w == nullptr) return err_tvl(26, "%s:%d.%s", SOURCE, __LINE__, "winsel");
    unsigned char data[ANSWER_ROOM];
    for (;;) {
        s_mis target{};
        const int status = inpwsl(&w->field, &target, data, ANSWER_ROOM);
        // A failed exchange ends the selection instead of asking again.
        if (status < 0) return status;
        // This status ends the selection without loading a line. Statuses not named in this loop,
        // ACK_CLST among them, lead to another exchange.
        if (status == ACK_SLRP) {
            Vstatus = ACK_SLRP;
            return status;
        }
        if (status == ACK_FIN2 || status == ACK_SLST || status == ACK_REWD || status == ACK_FRWD) {
            if (const int st = load_chosen(w, data, ANSWER_ROOM); st < 0) return st;
            Vstatus = static_cast<int16_t>(status);
            return status;
        }
    }
}

int inp_lb(int box, const s_mis* target) {
    s_wsl* w = nullptr;
    if (target == nullptr || iswslist(box, target, &w) == 0) return 0;
    unsigned char data[ANSWER_ROOM];
    for (;;) {
        s_mis where{};
        const int status = inpwsl(&w->field, &where, data, ANSWER_ROOM);
        if (status < 0) return status;
        int st = 0;
        switch (status) {
            case ACK_CLST:
            case ACK_SLST:
            case ACK_FPCK:
            case ACK_REWD:
            case ACK_FRWD:
                st = load_chosen(w, data, ANSWER_ROOM);
                break;
            case ACK_CABR:
            case ACK_SABR:
                // These two statuses are read in the key form whatever the window's flags and
                // protocol.
                st = ld_lab(w, data + 2, answer_length(data, ANSWER_ROOM));
                break;
            case ACK_DABR: {
                int room = ANSWER_ROOM - 2;
                // The answer's key becomes the start position, so the lines below that node are
                // loaded, and the loop then waits for the next event. ldwsel may write a default
                // line over the buffer, which does no harm because inpwsl resets the length first.
                st = ldwsel(w, 0, 0, nullptr, 0, data + 2, &room);
                if (st >= 0) st = rz_kwl(w->table, w->key_context);
                if (st < 0) return st;
                continue;
            }
            default:
                break;
        }
        // A failed load replaces the status; otherwise the caller gets the status itself,
        // including those for which nothing was loaded.
        return st < 0 ? st : status;
    }
}

int iswslist(int box, const s_mis* field, s_wsl** list) {
    if (list != nullptr) *list = nullptr;
    // Only the field's own n characters are compared, so a list whose text merely begins with them
    // matches as well. An empty text would match any list and is ruled out by n > 0.
    const size_t n = field != nullptr ? strnlen(field->text, sizeof field->text) : 0;
    if (box_in_use(box) && n > 0)
        for (int i = 0; i < BOX_LISTS && Inpbox[box].lists[i] != nullptr; ++i)
            if (std::memcmp(Inpbox[box].lists[i]->field.text, field->text, n) == 0) {
                if (list != nullptr) *list = Inpbox[box].lists[i];
                return i + 1;
            }
    raz_err();
    return 0;
}

int gtwslist(const s_wsl* list, s_mis* field) {
    *field = list->field;
    return 1;
}

// Returns the list's position counted from 1, or 0 if there is none. The search ends at the first
// empty slot, so the lists of a box must be stored without gaps.
int gtbtlb(int box, const char* name, s_wsl** list) {
    if (list != nullptr) *list = nullptr;
    const char* wanted = name != nullptr && name[0] != 0 ? name : Vboxcou;
    if (!box_in_use(box) || wanted[0] == 0) return 0;
    for (int i = 0; i < BOX_LISTS && Inpbox[box].lists[i] != nullptr; ++i)
        if (std::strncmp(Inpbox[box].lists[i]->name, wanted, sizeof Inpbox[box].lists[i]->name) == 0) {
            if (list != nullptr) *list = Inpbox[box].lists[i];
            return i + 1;
        }
    return 0;
}

int rd_ans() {
    // Pending requests go out first, since waiting for the answer to a request that is still
    // queued would block.
    if (const int st = flushreq(Tcomid); st < 0) return st;
    unsigned char answer = 0;
    const int st = rl_ack(Tcomid, &answer, 1);
    return st < 0 ? st : answer;
}

void setlbcou(const char* name) {
    // A null name clears the current list, and a name longer than BOXCOU_LENGTH is cut.
    std::snprintf(Vboxcou, sizeof Vboxcou, "%s", name != nullptr ? name : "");
}

int getlbcou(char* out, int capacity) {
    if (out == nullptr || capacity < 1) return 0;
    // The result is the full length of the name even if the copy was cut: a name of 12 characters
    // with a capacity of 8 stores 7 and returns 12.
    return std::snprintf(out, static_cast<size_t>(capacity), "%s", Vboxcou);
}
