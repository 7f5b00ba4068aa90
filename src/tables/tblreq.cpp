// Table-server requests that open a table (request 2), open a cursor (19) and hand compiled
// programs to the server: conditions, column selections, key orders, links, key programs,
// update assignments and the database requests 9, 17, 20, 25 and 31.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "comm/request.h"
#include "comm/sysvar.h"
#include "comm/transfer.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "store/grctx.h"
#include "store/toktab.h"
#include "tables/fsrwire.h"
#include "tables/kcst.h"
#include "tables/mirrored.h"
#include "tables/serall.h"
#include "tables/srvtrace.h"
#include "tables/tabsession.h"
#include "tables/tblcli.h"
#include "tables/tblwire.h"
#include "values/layout.h"
#include "values/varan.h"

using namespace tblcli;

namespace {

// Key entries the open request has room for, and the longest column name it carries.
constexpr int OPEN_KEYS = 20;
// column_entries refuses a column whose name exceeds this, so a 12-character name passes and a
// 13-character one fails the open.
constexpr size_t COLUMN_NAME_MAX = 12;

// Section sizes of a program as the request carries them.
struct program_sizes {
    // Two bytes per section, room for eight sections; put_sizes sends the first 2 * count bytes of
    // it.
    unsigned char table[16] = {};
    // Size of the largest section. sendGrammar allocates its work area from this, and cr_sel
    // checks it against the limit of the server's version.
    int largest = 0;
    int count = 0;
};

// The number of sections depends on the server the descriptor belongs to, so sizes computed for
// one server must not be reused for another. A negative result means the sizes are unusable, and
// callers return it before building a request.
int sizes_of(const s_cdf* d, const grctx* program, program_sizes* s) {
    s->count = nb_containers_gr(d->server);
    return getGrammarSize(program, s->table, &s->largest, d->server);
}

bool put_sizes(wire_out& out, const program_sizes& s) {
    return wire_put(out, s.table, static_cast<size_t>(2 * s.count));
}

// Writes the request frame, then the program's sections, flushes and reads the status. The work
// area of the sections is had before anything is sent, so a refusal sends nothing.
int sendGrammar(const grctx* program, const s_cdf* d, int header, body& request, bool fits,
                const program_sizes& sizes, const char* function) {
    // Callers collect the result of their wire_put calls in `fits` and pass it here unchecked. A
    // request that overflowed its buffer is therefore turned away before a byte reaches the
    // channel.
    if (!fits) return fault(26, __LINE__, function);
    std::vector<unsigned char> work;
    try {
        // At least one byte is allocated, so data() gives a usable pointer even when the largest
        // section is empty.
        work.resize(static_cast<size_t>(std::max(sizes.largest, 1)));
    } catch (const std::bad_alloc&) {
        return err_tvl(31, "%s", function);
    }
    // The order is fixed: the frame with the section sizes, the sections themselves, the flush,
    // then the status. Each step runs only if the one before succeeded, and a send error is
    // returned without waiting for a status.
    int st = wr_req(d->server, header, request.length(), request.bytes);
    if (st >= 0) st = sendGrammarElements(d->server, sizes.table, program, work.data());
    if (st >= 0) st = req_ex(d->server);
    if (st < 0) return st;
    return gt_fst(d->server, d->table_type);
}

// Requests address the table behind the descriptor's base slot, not the slot the caller may have
// named, so several slots sharing a base reach the same server table.
int base_number(const s_cdf* d) { return table_number(d->base_slot); }

// The session-association marker of the open request.
int session_marker(const s_cdf* d) {
    // The result is 0 for a table whose name lacks this text, 2 when a matching column exists and
    // 1 when none does. Columns whose name starts with "~" do not count as a match.
    if (std::strstr(d->name, "ASYSSMDBASSO") == nullptr) return 0;
    for (int i = 0; i < d->field_count; ++i) {
        const char* name = d->fields[i].name;
        if (name[0] != '~' && std::strstr(name, "DBIDENT3") != nullptr) {
            tvl::log::trace(tvl::log::GENERAL, "tblouv(%s,%s) DBIDENT3_PRESENT", d->name, d->abbrev);
            return 2;
        }
    }
    tvl::log::trace(tvl::log::GENERAL, "tblouv(%s,%s) DBIDENT3_ABSENT", d->name, d->abbrev);
    return 1;
}

// The name a column travels under: a "~" followed by a keyword in its coded form (kind byte,
// code byte) is the keyword's text in upper case, any other name itself.
void column_name(const varan& f, char* name, size_t size) {
    // The coded form is exactly three bytes: "~", a kind from 1 to 5 and a non-zero code, then the
    // terminator. A name such as "~AB" fails the kind test, because letters lie above 5, and
    // travels unchanged.
    const auto kind = static_cast<unsigned char>(f.name[1]);
    if (f.name[0] == '~' && kind >= 1 && kind <= 5 && f.name[2] != 0 && f.name[3] == 0) {
        rcpsrc(name, static_cast<int>(size), f.name + 1);
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char can hold for accented letters.
        for (char* c = name; *c != 0; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        return;
    }
    std::snprintf(name, size, "%s", f.name);
}

// The column entries of the open request; a name too long for its field is refused (a cut name
// could address another column on the server).
int column_entries(const s_cdf* d, std::vector<unsigned char>& bytes) {
    // Sized for exactly field_count entries and zero-filled; the writer then fills it in field
    // order, which is the order the server receives the columns in.
    bytes.assign(static_cast<size_t>(d->field_count) * FSW_COLUMN_SIZE, 0);
    wire_out out = wire_writer(bytes.data(), bytes.size());
    for (int i = 0; i < d->field_count; ++i) {
        const varan& f = d->fields[i];
        // Deliberately roomier than the field name, so the length check below sees an expanded
        // keyword at its real length instead of one already cut to fit.
        char name[sizeof f.name + 64] = {};
        column_name(f, name, sizeof name);
        if (std::strlen(name) > COLUMN_NAME_MAX)
            return err_tvl(26, "%s: column name %s too long", d->name, name);
        fsw_column c{};
        c.position = static_cast<uint32_t>(f.offset);
        c.type = static_cast<uint16_t>(f.type);
        c.length = f.length;
        c.dimension = f.dim;
        // Copied without the terminator; the entry was zeroed, so whatever follows the name in its
        // field stays zero.
        std::memcpy(c.name, name, std::strlen(name));
        c.storage = f.length;
        if (!fsw_put_column(out, c)) return fault(26, __LINE__, "tblouv");
    }
    return 0;
}

}  // namespace

// Key entries of the open request: name, uniqueness, and for each part its byte position in the
// record and its direction. More keys or parts than the request holds are refused.
static int bldkpo(const s_cdf* d, std::vector<unsigned char>& bytes) {
    if (d->desc_key_count > OPEN_KEYS)
        return err_tvl(26, "%s: %d keys, at most %d", d->name, d->desc_key_count, OPEN_KEYS);
    // A negative key count is treated as no keys, giving an empty block, in line with the clamp
    // tblouv applies to the count it announces.
    const int keys = std::max<int>(d->desc_key_count, 0);
    bytes.assign(static_cast<size_t>(keys) * FSW_KEY_SIZE, 0);
    wire_out out = wire_writer(bytes.data(), bytes.size());
    for (int k = 0; k < keys; ++k) {
        const k_cst& key = d->desc_keys[k];
        if (key.part_count > FSW_KEY_PARTS)
            return err_tvl(26, "%s: key %.12s has %d parts", d->name, key.name, key.part_count);
        fsw_key e{};
        // The name is copied at its full fixed width, terminator or not, which is also why the
        // error text above prints it with a precision of 12.
        std::memcpy(e.name, key.name, sizeof key.name);
        e.unique = key.unique;
        e.parts = static_cast<uint8_t>(key.part_count);
        for (int p = 0; p < key.part_count; ++p) {
            const int field = key.part_field[p];
            // Field numbers start at 1. A part whose number is 0 or beyond the field count keeps
            // position 0, but its direction below is still filled in.
            if (field > 0 && field <= d->field_count) {
                const varan& f = d->fields[field - 1];
                // The position is the field's offset plus the index times the element size: offset
                // 40, index 2 and a size of 8 give 56. The 64-bit index keeps the product from
                // overflowing before it is narrowed.
                e.position[p] = static_cast<uint32_t>(
                    f.offset + int64_t{key.part_index[p]} * noct(f.type, f.length));
            }
            e.descending[p] = key.part_desc[p] != 0 ? 1 : 0;
        }
        if (!fsw_put_key(out, e)) return fault(26, __LINE__, "bldkpo");
    }
    return 0;
}

// All parts of the request are built first, with `st` carrying the first error past the later
// steps, so a bad column or key sends nothing. On success the result is the server table number,
// from 1 to 1023.
int tblouv(s_cdf* descriptor, int mode) {
    s_cdf* d = descriptor;
    tvl::log::trace(tvl::log::GENERAL, "tblouv(%s,%s)", d->name, d->abbrev);
    const int v = version(d);
    fsw_open o{};
    o.mode = static_cast<uint8_t>(mode);
    o.marker = static_cast<uint8_t>(v >= 15 ? session_marker(d) : 0);
    int st = 0;
    // With var_columns set, the name field carries the pointer's value written as a number instead
    // of the table name.
    if (d->var_columns != nullptr) {
        if (ltostr64(o.name, sizeof o.name, reinterpret_cast<int64_t>(d->var_columns)) < 0)
            st = fault(26, __LINE__, "tblouv");
    } else {
        std::snprintf(o.name, sizeof o.name, "%s", d->name);
    }
    std::snprintf(o.abbreviation, sizeof o.abbreviation, "%s", d->abbrev);
    // Anything up to and including the first "!" is dropped: "A!ORDERS" travels as "ORDERS", and a
    // name without "!" goes whole.
    const char* bang = std::strchr(d->physical_name, '!');
    std::snprintf(o.physical, sizeof o.physical, "%s", bang != nullptr ? bang + 1 : d->physical_name);
    o.columns = static_cast<uint16_t>(std::max<int>(d->field_count, 0));
    // Clamping hides no keys from the server: bldkpo refuses a descriptor with more than OPEN_KEYS
    // before the request is sent.
    o.keys = static_cast<uint8_t>(std::clamp<int>(d->desc_key_count, 0, OPEN_KEYS));
    o.record_length = static_cast<uint32_t>(d->record_size);
    std::vector<unsigned char> columns;
    std::vector<unsigned char> keys;
    if (st >= 0) st = column_entries(d, columns);
    if (st >= 0) st = bldkpo(d, keys);
    body request(d->table_type, 2);
    if (st >= 0 && !fsw_put_open(request.out, o, v)) st = fault(26, __LINE__, "tblouv");
    if (st >= 0) {
        // The column block precedes the key block, matching the counts announced in the request.
        // The request goes to number 0, since the table has no server number yet.
        const void* blocks[2] = {columns.data(), keys.data()};
        const int lengths[2] = {static_cast<int>(columns.size()), static_cast<int>(keys.size())};
        st = snd_rb(d->server, 0, request.bytes, request.length(), 2, blocks, lengths);
    }
    // Bit 0x10 of the mode announces an SQL text. It must follow the frame and blocks and precede
    // the status read, because the server answers after receiving it.
    if (st >= 0 && (mode & 0x10) != 0) st = sendSqlQuery(d);
    if (st >= 0) st = gt_fst(d->server, d->table_type);
    if (st == 0) {
        unsigned char number[2] = {};
        // The table number takes two bytes from version 11 and one before it. Reading the wrong
        // width would leave the channel out of step for the next request.
        const int width = v >= 11 ? 2 : 1;
        st = rl_ack(d->server, number, width);
        if (st >= 0) {
            // The high byte comes first: bytes 1 and 4 give 1 * 256 + 4 = 260.
            st = width == 2 ? number[0] << 8 | number[1] : number[0];
            // Table number 0 addresses the server itself, and only 10 bits travel.
            if (st == 0 || st > 1023) st = fault(26, __LINE__, "tblouv");
        }
        // Only a table this client can address counts as open.
        if (st > 0) ++U_isam;
    }
    // The mode bits are merged in after a failure too, so the return value, not these flags, tells
    // whether the table opened.
    d->flags = static_cast<uint16_t>(d->flags | (mode & 0xFFFF));
    return st;
}

int op_for(int slot, int key, int hint_slot, int hint_kind, int parts, const unsigned char* low,
           const unsigned char* high, int mode, uint32_t option, int with_trace) {
    s_cdf* d = nullptr;
    int st = live(slot, "op_for", &d);
    // check_key has to pass before `key` is used as an index below; the short-circuit also keeps
    // it from running on a descriptor that live refused.
    if (st < 0 || (st = check_key(d, key, "op_for")) < 0) return st;
    const bool sub = d->selection_active != 0 && d->selection_state[0] > 0;
    // Keys count from 1, so key 1 is keys[0]. Key 0 means no key and sends number 0.
    const int number = key != 0 ? d->keys[key - 1]->number : 0;
    // A negative server number leaves the slot's current key and part count as they were.
    if (number >= 0) {
        d->current_key = static_cast<uint8_t>(key);
        d->current_length = static_cast<uint8_t>(parts);
    }
    const int v = version(d);
    fsw_cursor rq{};
    rq.hint_kind = static_cast<uint8_t>(hint_kind);
    rq.key = static_cast<uint8_t>(number);
    rq.parts = static_cast<uint8_t>(parts);
    rq.mode = static_cast<uint16_t>(mode);
    if (low != nullptr) {
        // A bound is sent at the full FSW_KEY_MAX length whatever the number of parts, so the
        // caller's buffer must hold that many bytes. A null bound keeps length 0.
        rq.low.length = FSW_KEY_MAX;
        std::memcpy(rq.low.bytes, low, FSW_KEY_MAX);
    }
    if (high != nullptr) {
        rq.high.length = FSW_KEY_MAX;
        std::memcpy(rq.high.bytes, high, FSW_KEY_MAX);
    }
    rq.link = d->is_link;
    rq.option = option;
    // Srvtrs is shared text. Emptying it here stops the trace of an earlier statement from
    // travelling with this cursor.
    if (with_trace == 0) Srvtrs[0] = 0;
    std::snprintf(rq.trace, sizeof rq.trace, "%s", Srvtrs);
    rq.hint_table = static_cast<uint16_t>(table_number(hint_slot));
    rq.with_fast = v >= 20;
    rq.fast = rq.with_fast ? static_cast<uint32_t>(tvlsqlfast) : 0;
    body request(d->table_type, 19);
    if (!fsw_put_cursor(request.out, rq, v)) return fault(26, __LINE__, "op_for");
    st = wr_req(d->server, base_number(d), request.length(), request.bytes);
    if (st >= 0) st = req_ex(d->server);
    if (st < 0) return st;
    const int status = gt_fst(d->server, d->table_type);
    // Statuses 0 to 2 are followed by records, which must be taken off the channel now. Anything
    // else has none, so it is returned directly. An error while receiving replaces the status.
    if (status < 0 || status > 2) return status;
    st = receive_records(d, slot, sub);
    return st < 0 ? st : status;
}

int cr_sel(s_cdf* descriptor, const grctx* program, int expression) {
    program_sizes sizes;
    int st = sizes_of(descriptor, program, &sizes);
    if (st < 0) return st;
    // Sections may reach 65535 bytes from version 14 and 32767 before. The expression number stays
    // below 32768 for any version.
    const int most = version(descriptor) >= 14 ? 0xFFFF : 0x7FFF;
    if (expression < 0 || expression >= 0x8000 || sizes.largest > most)
        return fault(69, __LINE__, "cr_sel");
    body request(descriptor->table_type, 13);
    const bool fits = put_sizes(request.out, sizes) &&
                      wire_put_u16(request.out, static_cast<uint16_t>(expression)) &&
                      wire_put_u8(request.out, descriptor->is_link);
    return sendGrammar(program, descriptor, base_number(descriptor), request, fits, sizes,
                       "cr_sel");
}

int cr_select(s_cdf* descriptor) {
    // Unlike cr_sel, the program comes from the descriptor itself, so selection_program must be
    // filled before the call.
    const grctx* program = &descriptor->selection_program;
    program_sizes sizes;
    const int st = sizes_of(descriptor, program, &sizes);
    if (st < 0) return st;
    tvl::log::trace(tvl::log::GENERAL, "cr_select => sendGrammar");
    body request(descriptor->table_type, 23);
    const bool fits =
        put_sizes(request.out, sizes) &&
        wire_put_u8(request.out, static_cast<uint8_t>(descriptor->selection_active & 0xFF)) &&
        wire_put_u8(request.out, descriptor->selection_flag != 0 ? 0x80 : 0) &&
        wire_put_u8(request.out, descriptor->is_link);
    return sendGrammar(program, descriptor, base_number(descriptor), request, fits, sizes,
                       "cr_select");
}

int cr_tri(int slot, int context) {
    s_cdf* d = nullptr;
    const int st = live(slot, "cr_tri", &d);
    if (st < 0) return st;
    // The context indexes sql_key_info, so it is checked first. No program travels with this
    // request, which is why it uses ask rather than sendGrammar.
    if (context < 0 || context >= CDF_KEY_CONTEXTS) return fault(26, __LINE__, "cr_tri");
    body request(d->table_type, 14);
    const bool fits = wire_put_u8(request.out, static_cast<uint8_t>(d->sql_key_info[context])) &&
                      wire_put_u8(request.out, d->is_link);
    return ask(d, base_number(d), request, fits, "cr_tri");
}

int cr_lnk(s_cdf* descriptor, const grctx* program, const int16_t* slots,
           const unsigned char* first, const unsigned char* second, int extra) {
    // The total travels in one byte, hence the limit of 255. The three arrays must each hold this
    // many entries: a link_count of 3 with extra 1 reads indexes 0 to 3.
    const int n = descriptor->link_count + extra;
    if (n < 0 || n > 255) return fault(26, __LINE__, "cr_lnk");
    program_sizes sizes;
    const int st = sizes_of(descriptor, program, &sizes);
    if (st < 0) return st;
    const int v = version(descriptor);
    body request(descriptor->table_type, 15);
    bool fits = wire_put_u8(request.out, static_cast<uint8_t>(n)) && put_sizes(request.out, sizes);
    // The entries come after the section sizes, and the loop stops at the first one that does not
    // fit. The width of a table number depends on the version, so it goes through fsw_put_tabno.
    for (int i = 0; i < n && fits; ++i)
        fits = fsw_put_tabno(request.out, table_number(slots[i]), v) &&
               wire_put_u8(request.out, first[i]) && wire_put_u8(request.out, second[i]);
    return sendGrammar(program, descriptor, base_number(descriptor), request, fits, sizes,
                       "cr_lnk");
}

int createSqlKey(s_cdf* descriptor, const grctx* program, const int32_t* parts, int count,
                 unsigned char* entries) {
    tvl::log::trace(tvl::log::GENERAL, "createSqlKey");
    unsigned char sent[256];
    int n = 0;
    for (int i = 0; i < count; ++i) {
        // Zero parts are skipped, not sent as placeholders. Parts 5, 0, 9 send the bytes 5 and 9,
        // and entries[1] then belongs to the third part; callers must skip zeros the same way when
        // matching.
        if (parts[i] == 0) continue;
        // Each part travels as one byte.
        if (parts[i] < 0 || parts[i] > 255 || n == 255) return fault(26, __LINE__, "createSqlKey");
        sent[n++] = static_cast<unsigned char>(parts[i]);
    }
    // With nothing to send there is no request, and `entries` is left untouched.
    if (n == 0) return 0;
    program_sizes sizes;
    int st = sizes_of(descriptor, program, &sizes);
    if (st < 0) return st;
    body request(descriptor->table_type, 12);
    const bool fits = put_sizes(request.out, sizes) &&
                      wire_put_u8(request.out, static_cast<uint8_t>(n)) &&
                      wire_put_u8(request.out, descriptor->is_link) &&
                      wire_put(request.out, sent, static_cast<size_t>(n));
    const int status = sendGrammar(program, descriptor, base_number(descriptor), request, fits,
                                   sizes, "createSqlKey");
    if (status < 0) return status;
    // The server's entry numbers follow the status, one byte per part sent, so `entries` needs
    // room for n bytes. A failed read replaces the key object number in the result.
    st = rl_ack(descriptor->server, entries, n);
    return st < 0 ? st : status;
}

int requestWrapper(s_cdf* descriptor, int code, int value) {
    body request(descriptor->table_type, code);
    const bool fits = wire_put_u8(request.out, static_cast<uint8_t>(value));
    return ask(descriptor, base_number(descriptor), request, fits, "requestWrapper");
}

int dl_lnk(s_cdf* descriptor) {
    // A positive status is folded to 0, so callers see success or an error; the other dl_
    // functions pass the status through.
    const int st = requestWrapper(descriptor, 27, descriptor->is_link);
    return st > 0 ? 0 : st;
}

int dl_kob(s_cdf* descriptor, int key_object) { return requestWrapper(descriptor, 16, key_object); }

int dl_sel(s_cdf* descriptor, int condition) { return requestWrapper(descriptor, 17, condition); }

int dl_select(s_cdf* descriptor) { return requestWrapper(descriptor, 24, descriptor->is_link); }

namespace {

// A table request with a program refused on views (error 4 "VIEW").
bool refused_view(const s_cdf* d, int* st) {
    // `*st` is written only on a refusal, so callers must read it only when this returns true.
    if (!is_view(d)) return false;
    *st = err_tvl(4, "VIEW");
    return true;
}

}  // namespace

int up_enr(s_cdf* descriptor, const grctx* program, int expression) {
    int st = 0;
    if (refused_view(descriptor, &st)) return st;
    // Write permission is checked on the base slot, the one whose table the request addresses.
    if ((st = ifwr(descriptor->base_slot)) < 0) return st;
    // Cleared before the request so a failure from here on does not leave an earlier update's
    // count. A refusal above returns sooner and keeps the old value.
    Vupdcount = 0;
    // The request names the assignment list's first cell in one byte.
    if (expression < 0 || expression > 255) return fault(26, __LINE__, "up_enr");
    program_sizes sizes;
    if ((st = sizes_of(descriptor, program, &sizes)) < 0) return st;
    body request(descriptor->table_type, 18);
    const bool fits = wire_put_u8(request.out, static_cast<uint8_t>(expression)) &&
                      put_sizes(request.out, sizes);
    const int status = sendGrammar(program, descriptor, base_number(descriptor), request, fits,
                                   sizes, "up_enr");
    if (status < 0) return status;
    // The raw status is mapped before it is stored in Vfstat. The number of updated rows follows
    // it on the channel and must be read even though the function itself returns 0.
    Vfstat = static_cast<uint8_t>(Control_Fstat_Values_On_Update_Statements(status));
    uint32_t count = 0;
    if ((st = read_u32(descriptor->server, &count)) < 0) return st;
    Vupdcount = static_cast<int32_t>(count);
    return 0;
}

// The database requests: 9 and 17 are global and carry the table's names and texts, the view
// flag, the option byte `first` and the numbers a, *b and c; 31 carries a; 25 the key count and
// the byte a; 20 the key count, `first`, a, one value of b per key and `second`. Then the program.
int xx_fil(s_cdf* descriptor, const grctx* program, int code, int a, const uint16_t* b, int c,
           const char* text, int first, int second) {
    s_cdf* d = descriptor;
    // Global requests name the table by text and are sent to number 0. They also skip the view
    // refusal, telling the server through the view flag instead.
    const bool global = code == 9 || code == 17;
    int st = 0;
    if (!global && refused_view(d, &st)) return st;
    program_sizes sizes;
    if ((st = sizes_of(d, program, &sizes)) < 0) return st;
    body request(d->table_type, code);
    wire_out& out = request.out;
    const int keys = d->desc_key_count;
    // The count has to fit one byte, so a value outside 0 to 255 makes the request unfit rather
    // than being cut.
    const auto key_count = [&] {
        return keys >= 0 && keys <= 255 && wire_put_u8(out, static_cast<uint8_t>(keys));
    };
    bool fits = false;
    const char* function = "xx_fil";
    switch (code) {
    case 9:
    case 17:
        function = code == 9 ? "cd_fil" : "ri_fil";
        // Null texts go as empty strings, so the fields after them keep their place in the
        // request.
        fits = fsw_put_str(out, d->name) &&
               fsw_put_str(out, d->server_text != nullptr ? d->server_text : "") &&
               fsw_put_str(out, text != nullptr ? text : "") &&
               wire_put_u8(out, is_view(d) ? 0 : 1) &&
               wire_put_u8(out, static_cast<uint8_t>(first)) &&
               wire_put_u16(out, static_cast<uint16_t>(a)) &&
               wire_put_u16(out, b != nullptr ? *b : 0) &&
               wire_put_u16(out, static_cast<uint16_t>(c));
        break;
    case 31:
        function = "ad_fil";
        fits = wire_put_u16(out, static_cast<uint16_t>(a));
        break;
    case 25:
        function = "di_fil";
        fits = key_count() && wire_put_u8(out, static_cast<uint8_t>(a));
        break;
    case 20:
        function = "ci_fil";
        // `b` may be null only without keys, and must otherwise hold one value per key. With 3
        // keys this case writes 1 + 1 + 2 + 6 + 1 = 11 bytes ahead of the section sizes.
        fits = key_count() && (keys == 0 || b != nullptr) &&
               wire_put_u8(out, static_cast<uint8_t>(first)) &&
               wire_put_u16(out, static_cast<uint16_t>(a));
        for (int i = 0; i < keys && fits; ++i) fits = wire_put_u16(out, b[i]);
        fits = fits && wire_put_u8(out, static_cast<uint8_t>(second));
        break;
    default:
        return fault(26, __LINE__, "xx_fil");
    }
    // The section sizes close the request for each code, directly ahead of the sections that
    // sendGrammar writes.
    fits = fits && put_sizes(out, sizes);
    return sendGrammar(program, d, global ? 0 : base_number(d), request, fits, sizes, function);
}

int cd_fil(s_cdf* descriptor, const grctx* program, int a, int b, int c, const char* text,
           int option) {
    // xx_fil takes this number by address because code 20 passes an array there; the local lives
    // until the call returns.
    const uint16_t number = static_cast<uint16_t>(b);
    return xx_fil(descriptor, program, 9, a, &number, c, text, option, 0);
}

int ri_fil(s_cdf* descriptor, const grctx* program, int c) {
    return xx_fil(descriptor, program, 17, 0, nullptr, c, nullptr, 0, 0);
}

int ad_fil(s_cdf* descriptor, const grctx* program, int value) {
    return xx_fil(descriptor, program, 31, value, nullptr, 0, nullptr, 0, 0);
}

int ci_fil(s_cdf* descriptor, const grctx* program, int number, const uint16_t* values,
           int second, int first) {
    // `second` and `first` swap places between this signature and xx_fil's: `first` is written
    // ahead of the values, `second` after them.
    return xx_fil(descriptor, program, 20, number, values, 0, nullptr, first, second);
}

int di_fil(s_cdf* descriptor, const grctx* program, int value) {
    return xx_fil(descriptor, program, 25, value, nullptr, 0, nullptr, 0, 0);
}

int getNbrOfContainers(const s_cdf* descriptor) { return nb_containers_gr(descriptor->server); }
