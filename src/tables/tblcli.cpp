// Record operations of the table-server client: reads and look-ups (request 1), writes and
// rewrites (2, 34, 3), deletes (4, 35) and the short requests on one open table, with the records
// and sub-records their replies carry.
#include "tables/tblcli.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "comm/request.h"
#include "comm/sysvar.h"
#include "comm/transfer.h"
#include "comm/hostslot.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "store/grctx.h"
#include "tables/fsrcell.h"
#include "tables/fsrwire.h"
#include "tables/kcst.h"
#include "tables/keyval.h"
#include "tables/mirrored.h"
#include "tables/serall.h"
#include "tables/srvtrace.h"
#include "tables/tblwire.h"
#include "values/layout.h"
#include "values/result.h"
#include "values/varan.h"

// Holds, per slot, the id of the buffer into which recswap saves the record; 0 means the slot has
// none, and saving or restoring then fails with error 26.
uint64_t Fbuf[MAXFILE];

namespace tblcli {

int fault(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", "src/tblcli", line, function);
}

// The error recorded by get_cdf is replaced by error 20 carrying the name of the calling
// operation, so a dead slot is reported the same way by the operations here.
int live(int slot, const char* function, s_cdf** descriptor) {
    if (get_cdf(slot, descriptor) >= 0) return 0;
    raz_err();
    return fault(20, __LINE__, function);
}

// The servers are given the low ten bits of the file number: 0x1405 is sent as 5. Slot 0 and slots
// out of range give 0, which lets callers pass an absent hint slot straight through.
int table_number(int slot) { return slot > 0 && slot < MAXFILE ? Vfilenume[slot] & 0x3FF : 0; }

// Either of the bits 0x20 and 0x40 makes a view. ifwr accepts 0x20, so operations that must refuse
// views test this as well.
bool is_view(const s_cdf* descriptor) { return (descriptor->flags & 0x60) != 0; }

// The protocol version of the table's server decides the shape of requests and replies: whether
// records travel as buffers (from 7) and which optional fields are written.
int version(const s_cdf* descriptor) { return getProtocolVersion(descriptor->server); }

// The writer points into the body's own bytes, so a copied body would go on writing into the
// original. The type and the request code are the first two bytes of every body; callers append
// their fields after them.
body::body(int type, int code) : bytes{}, out(wire_writer(bytes, sizeof bytes)) {
    wire_put_u8(out, static_cast<uint8_t>(type));
    wire_put_u8(out, static_cast<uint8_t>(code));
}

// The two leading bytes are counted, so a request without fields has length 2.
int body::length() const { return static_cast<int>(out.cur - bytes); }

// The caller passes whether its fields fitted, and the check comes before sending so that a
// cut-off body does not reach the server. On success the result is the status read from the reply,
// not that of the send.
int ask(const s_cdf* descriptor, int header, body& request, bool fits, const char* function) {
    if (!fits) return fault(26, __LINE__, function);
    const int st = snd_rq(descriptor->server, header, request.bytes, request.length());
    if (st < 0) return st;
    return gt_fst(descriptor->server, descriptor->table_type);
}


// The word arrives with its high byte first: 00 00 01 02 gives 258. On a failure the caller's
// value is left alone.
int read_u32(int channel, uint32_t* value) {
    unsigned char b[4];
    const int st = rl_ack(channel, b, sizeof b);
    if (st < 0) return st;
    *value = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    return 0;
}

// The key check of a read: 0, or 1 to key_count naming a key.
int check_key(const s_cdf* d, int key, const char* function) {
    if (key == 0) return 0;
    // A key number within range can still have no key behind it; it is refused too, because the
    // caller dereferences that entry.
    if (key < 0 || key > d->key_count || d->keys[key - 1] == nullptr)
        return fault(21, __LINE__, function);
    return 0;
}

// The temporary area sub-records are received into: an instance buffer named
// "Sous buffer de read" from version 7, a memory block before.
struct sub_area {
    uint64_t id = 0;
    std::vector<unsigned char> block;
    // The destructor frees the instance buffer on the early error returns as well; id 0 means none
    // was made.
    ~sub_area() {
        if (id != 0) cbu_free(id);
    }
};

// Receives one table's record of a read or cursor reply: its sub-record when sub-records travel
// and its entry is not negative (nothing for 0), spread into the slot's record; otherwise the
// whole record into the record buffer of the slot's base table. The result is the transfer's
// status; a sub-record that cannot be spread leaves the first such failure in *spread, so that
// the records after it are still taken off the channel.
int receive_one(const s_cdf* d, int slot, bool sub, sub_area& area, int v, int* spread) {
    // The entry is a byte count when positive, 0 when this table sends nothing, and negative when
    // it sends its whole record. Without sub-records it is forced to -1, so the whole-record path
    // is taken.
    const int entry = sub ? d->selection_state[slot] : -1;
    if (entry == 0) return 0;
    if (entry > 0) {
        // The area was sized from element 0, the largest sub-record. An entry above it would
        // overrun the memory block, so it is refused before anything is read.
        if (entry > d->selection_state[0]) return fault(26, __LINE__, "rd_enr");
        const unsigned char* bytes = nullptr;
        int32_t length = entry;
        int st;
        if (v >= 7) {
            st = recv_cbu(d->server, area.id, entry);
            bytes = cbu_bu(area.id);
            // The buffer may hold fewer bytes than announced; the spread is limited to what is
            // really there.
            length = std::min(entry, cbu_len(area.id));
        } else {
            st = rl_ack(d->server, area.block.data(), entry);
            bytes = area.block.data();
        }
        if (st < 0) return st;
        const int r = sb2xx(slot, &d->selection_program, static_cast<int>(d->selection_active),
                            bytes, length);
        if (r < 0 && *spread == 0) *spread = r;
        return 0;
    }
    uint64_t buffer = 0;
    int32_t size = 0;
    int st = buffic(slot, &buffer, &size);
    if (st < 0) return st;
    if (v >= 7) return recv_cbu(d->server, buffer, 0);
    unsigned char* data = cbu_bu(buffer);
    // Before version 7 the record is read as plain bytes of the full record size, so the buffer
    // must exist and be at least that long.
    if (data == nullptr || cbu_len(buffer) < size) return fault(26, __LINE__, "rd_enr");
    return rl_ack(d->server, data, size);
}

// The order is that of the reply: the main record, then a word before version 7, then the records
// of the linked tables. Reading them otherwise would take one record's bytes for another's.
int receive_records(const s_cdf* d, int slot, bool sub) {
    const int v = version(d);
    sub_area area;
    if (sub) {
        const int largest = d->selection_state[0];
        if (largest <= 0) return fault(26, __LINE__, "rd_enr");
        if (v >= 7) {
            uint64_t base = 0;
            int32_t size = 0;
            const int st = cbu_new(1, d->group, static_cast<uint32_t>(largest), &area.id,
                                   "Sous buffer de read");
            if (st < 0) return st;
            // The temporary buffer takes over the no-extent setting of the slot's record buffer,
            // so both are received under the same setting.
            if (buffic(slot, &base, &size) >= 0 && cbu_is_noextent(base) > 0)
                cbu_set_noextent(area.id, 1);
        } else {
            area.block.resize(static_cast<size_t>(largest));
        }
    }
    int spread = 0;
    int st = receive_one(d, d->is_link != 0 ? d->base_slot : slot, sub, area, v, &spread);
    if (st >= 0 && v < 7) {
        uint32_t ignored = 0;
        // The word is not used, but it must be taken off the channel, or the next read would start
        // with its four bytes.
        st = read_u32(d->server, &ignored);
    }
    if (d->is_link != 0)
        for (int i = 0; i < CDF_LINKED && st >= 0 && d->linked_slots[i] != 0; ++i)
            st = receive_one(d, d->linked_slots[i], sub, area, v, &spread);
    // A transfer failure takes precedence over a record that arrived but could not be spread.
    return st < 0 ? st : spread;
}

}  // namespace tblcli

using namespace tblcli;

namespace {

constexpr int FIELD_CELL = 336;  // expression cell of a field access
constexpr int LOOKUP = 1024;     // flag of a read that transfers no record

struct read_args {
    int slot, key, hint_slot, hint_kind, parts, mode;
    const unsigned char* key_value;
    int flags, with_trace;
    int32_t tick;
};

// Request 1 and its reply; a look-up transfers no record and builds a missing key value from the
// current record.
int read_request(const read_args& a, bool lookup, const char* function) {
    s_cdf* d = nullptr;
    int st = live(a.slot, function, &d);
    if (st < 0) return st;
    if ((st = check_key(d, a.key, function)) < 0) return st;
    // The caller's key is a position in the descriptor, counted from 1; the request carries the
    // number stored there. A negative number leaves the current key and length unchanged.
    const int number = a.key != 0 ? d->keys[a.key - 1]->number : 0;
    // Sub-records need an active selection and either flag 0x10 of this call or the descriptor's
    // own selection flag. A look-up receives no record, so it never asks for them.
    const bool sub = !lookup && d->selection_active != 0 &&
                     ((a.flags & 0x10) != 0 || d->selection_flag != 0);
    int parts = a.parts;
    if (number >= 0) {
        // The current key and length are stored before the request is sent, so they change even
        // when the read then fails. The length is the caller's value, not the one completed below.
        d->current_key = static_cast<uint8_t>(a.key);
        d->current_length = static_cast<uint8_t>(parts);
    }
    const int mode = a.mode & 0x0F;
    const int key_parts = nbpa(a.slot, a.key);
    // No parts given means the whole key, except when stepping with modes 2 and 3. With a
    // three-part key, mode 0 sends 3 and mode 2 still sends 0.
    if (key_parts > 0 && parts == 0 && mode != 2 && mode != 3) parts = key_parts;

    const int v = version(d);
    fsw_read rq{};
    rq.hint_kind = static_cast<uint8_t>(a.hint_kind);
    rq.key = static_cast<uint8_t>(number);
    rq.parts = static_cast<uint8_t>(parts);
    // Mode, flags and look-up bit share one number: mode 5 with flag 0x10 in a look-up gives 5 +
    // 16 + 1024 = 1045.
    rq.mode = static_cast<uint16_t>(a.mode + a.flags + (lookup ? LOOKUP : 0));
    // Modes above 4 search by value. A given key value is copied at full FSW_KEY_MAX length
    // whatever the key's real size, so the caller's buffer must be that long.
    if (mode > 4) {
        rq.value.length = FSW_KEY_MAX;
        if (a.key_value != nullptr)
            std::memcpy(rq.value.bytes, a.key_value, FSW_KEY_MAX);
        else if (!lookup)
            return err_tvl(26, "rd_reco1");
        else if ((st = pec(a.slot, a.key, 0, rq.value.bytes)) < 0)
            return st;
    }
    rq.link = d->is_link;
    // The shared trace text is emptied when the caller wants none, so an earlier text is not sent
    // again.
    if (a.with_trace == 0) Srvtrs[0] = 0;
    std::snprintf(rq.trace, sizeof rq.trace, "%s", Srvtrs);
    rq.hint_table = static_cast<uint16_t>(table_number(a.hint_slot));
    // Optional fields follow the server's version: the tick is kept at 0 for look-ups and before
    // version 7, and the fast word is sent with reads from version 20.
    rq.tick = lookup || v < 7 ? 0 : static_cast<uint32_t>(a.tick);
    rq.with_fast = !lookup && v >= 20;
    rq.fast = rq.with_fast ? static_cast<uint32_t>(tvlsqlfast) : 0;
    body request(d->table_type, 1);
    const bool fits = fsw_put_read(request.out, rq, v);
    const int status = ask(d, table_number(d->base_slot), request, fits, function);
    // Statuses 0, 1 and 2 are followed by records and must be drained from the channel; other
    // statuses have none to receive.
    if (status < 0 || status > 2 || lookup) return status;
    st = receive_records(d, a.slot, sub);
    return st < 0 ? st : status;
}

// Write permission, refusing views first with `view_text` (error 4).
int changeable(int slot, const s_cdf* d, const char* view_text) {
    // The view test comes first because a view carrying flag 0x20 would pass ifwr.
    if (is_view(d)) return err_tvl(4, "%s", view_text);
    return ifwr(slot);
}

// Positioning read of rd_tck and rw_enr, keeping the program's record values.
int positioning_read(int slot, int key, int parts, int mode, const unsigned char* key_value,
                     int flags, int32_t tick) {
    uint64_t buffer = 0;
    int32_t size = 0;
    // The record is saved before the read overwrites its buffer. If it cannot be saved, the error
    // is cleared and the read goes on without a restore.
    const bool saved = buffic(slot, &buffer, &size) >= 0 && savrec(slot) >= 0;
    if (!saved) raz_err();
    const int status = rd_enr(slot, key, 0, 0, parts, mode, key_value, flags, 1, tick);
    if (status != 0 && status != 2) return status;
    if (saved) {
        // The values the program prepared go back into the record, so that a following rewrite
        // sends them and not those just read.
        const int st = resrec(slot);
        if (st < 0) return st;
    }
    return status;
}

// A request without fields whose status is the result.
int short_request(int slot, int code, const char* function, bool refuse_view) {
    s_cdf* d = nullptr;
    int st = live(slot, function, &d);
    if (st < 0) return st;
    if (refuse_view && is_view(d)) return err_tvl(4, "VIEW");
    body request(d->table_type, code);
    return ask(d, table_number(d->base_slot), request, true, function);
}

// A request answered by a status and a u32 word: the status, or the failure.
int word_request(s_cdf* d, body& request, bool fits, const char* function, uint32_t* word) {
    // The word is read after any status that is not negative, so this suits only requests whose
    // reply carries it in those cases.
    const int status = ask(d, table_number(d->base_slot), request, fits, function);
    if (status < 0) return status;
    const int st = read_u32(d->server, word);
    return st < 0 ? st : status;
}

// A request whose result is the u32 word of its reply.
int counted(s_cdf* d, body& request, bool fits, const char* function) {
    uint32_t word = 0;
    const int st = word_request(d, request, fits, function, &word);
    // The server's status is dropped on success; the caller gets the count or identifier itself.
    return st < 0 ? st : static_cast<int>(word);
}

}  // namespace

int rd_enr(int slot, int key, int hint_slot, int hint_kind, int parts, int mode,
           const unsigned char* key_value, int flags, int with_trace, int32_t tick) {
    return read_request({slot, key, hint_slot, hint_kind, parts, mode, key_value, flags, with_trace,
                         tick},
                        false, "rd_enr");
}

int lo_enr(int slot, int key, int hint_slot, int hint_kind, int parts, int mode,
           const unsigned char* key_value, int flags, int with_trace) {
    // Shares the read path with rd_enr, with a tick of 0 since a look-up sends none.
    return read_request({slot, key, hint_slot, hint_kind, parts, mode, key_value, flags, with_trace,
                         0},
                        true, "lo_enr");
}

int rd_tck(int slot, int key, int parts, int mode, const unsigned char* key_value, int flags,
           int32_t tick) {
    s_cdf* d = nullptr;
    int st = live(slot, "rd_tck", &d);
    if (st < 0 || (st = changeable(slot, d, "VIEW")) < 0) return st;
    // Mode 4 means the current record, which needs no positioning, so it is refused here.
    if ((mode & 0x0F) == 4) return err_tvl(26, "Mode on DeleteByKey is not current");
    return positioning_read(slot, key, parts, mode, key_value, flags, tick);
}

int rw_enr(int slot, int key, int parts, int mode, const unsigned char* key_value, int flags,
           int32_t tick) {
    s_cdf* d = nullptr;
    int st = live(slot, "rw_enr", &d);
    if (st < 0 || (st = changeable(slot, d, "VIEW")) < 0) return st;
    // With mode 4 the server is already on the record and the rewrite is sent at once. Other modes
    // position first, and a status other than 0 or 2 ends the call before anything is written.
    if ((mode & 0x0F) != 4) {
        const int status = positioning_read(slot, key, parts, mode, key_value, flags, tick);
        if (status != 0 && status != 2) return status;
    }
    int type = 0;
    uint64_t buffer = 0;
    int32_t size = 0;
    // The last argument is 0 because views and permission were checked at the top.
    if ((st = get_file_records_informations(slot, &d, &type, &buffer, &size, 0)) < 0) return st;
    // The negative flags select the rewrite request, 3, in send_record.
    return send_record(type, slot, d, buffer, size, -1);
}

int wr_enr(int slot, int flags) {
    s_cdf* d = nullptr;
    int type = 0;
    uint64_t buffer = 0;
    int32_t size = 0;
    tvl::log::trace(tvl::log::GENERAL, "wr_enr(keycl:%i,flg:%i) version:%i", slot, flags,
                    get_cdf(slot, &d) >= 0 ? version(d) : 0);
    // The trace above looks the slot up and may record an error; it is cleared so that the checks
    // below report their own.
    raz_err();
    const int st = get_file_records_informations(slot, &d, &type, &buffer, &size, 1);
    if (st < 0) return st;
    return send_record(type, slot, d, buffer, size, flags);
}

int get_file_records_informations(int slot, s_cdf** descriptor, int* type, uint64_t* buffer,
                                  int32_t* size, int check) {
    int st = live(slot, "get_file_records_informations", descriptor);
    if (st < 0) return st;
    // Writers pass a non-zero check to have views and missing permission refused here; rw_enr
    // passes 0 after making its own checks.
    if (check != 0 && (st = changeable(slot, *descriptor, "The view cannot be written to")) < 0)
        return st;
    *type = (*descriptor)->table_type;
    st = buffic(slot, buffer, size);
    return st < 0 ? st : 0;
}

// Computes how many bytes at the end of the record are unused because its last field is a large
// object that is not full. The length is 0 when the table has no fields or ends in another type.
int get_limited_length(const s_cdf* descriptor, int32_t* length) {
    *length = 0;
    if (descriptor->field_count <= 0 || descriptor->fields == nullptr) return 0;
    const varan& last = descriptor->fields[descriptor->field_count - 1];
    if (last.type != TYP_BLBFILE && last.type != TYP_CLBFILE) return 0;
    uint64_t buffer = 0;
    int32_t size = 0;
    const unsigned char* record = nullptr;
    const int storage = noct(last.type, last.length);
    if (buffic(descriptor->base_slot, &buffer, &size) >= 0) record = cbu_bu(buffer);
    // The field must lie wholly inside the record and have room for its four-byte length, which is
    // read next. The sum is made in 64 bits so that a large offset cannot wrap.
    if (record == nullptr || last.offset < 0 || int64_t{last.offset} + storage > size ||
        storage < 4) {
        raz_err();
        const int st = err_tvl(26, "no variable address available");
        tvl::log::trace(tvl::log::GENERAL, "get_limited_length failed with %i", st);
        return st;
    }
    const unsigned char* field = record + last.offset;
    const int64_t content = uint32_t{field[0]} << 24 | uint32_t{field[1]} << 16 |
                            uint32_t{field[2]} << 8 | field[3];
    // The content length stands high byte first at the start of the field. With 1008 bytes of
    // storage and 200 of content, a TYP_CLBFILE leaves 1008 - 208 = 800 and a TYP_BLBFILE 802. A
    // result that is not positive leaves the length at 0.
    const int64_t tail = storage - (content + (last.type == TYP_CLBFILE ? 8 : 6));
    if (tail > 0) *length = static_cast<int32_t>(tail);
    return 0;
}

int send_record(int type, int slot, s_cdf* descriptor, uint64_t buffer, int32_t size, int flags) {
    const int v = version(descriptor);
    // Negative flags mean a rewrite (3); otherwise bit 0 chooses between the two write requests.
    // Flags 2 gives request 2, flags 3 gives request 34.
    const int code = flags < 0 ? 3 : (flags & 1) != 0 ? 34 : 2;
    body request(type, code);
    // Bit 1 of the flags travels as a byte of its own from version 10, so flags 2 and 3 both send
    // 1. Rewrites do not carry it.
    if (flags >= 0 && v >= 10) wire_put_u8(request.out, static_cast<uint8_t>((flags >> 1) & 1));
    // A descriptor without a base slot is addressed by its own slot.
    const int header = table_number(descriptor->base_slot != 0 ? descriptor->base_slot : slot);
    int st;
    if (v >= 7) {
        int32_t tail = 0;
        if ((st = get_limited_length(descriptor, &tail)) < 0) return st;
        // From version 7 the record goes out as a buffer, with the length of its unused tail
        // passed alongside.
        st = send_cbu(descriptor->server, header, request.bytes, request.length(), tail, buffer);
    } else {
        const void* blocks[1] = {cbu_bu(buffer)};
        const int lengths[1] = {size};
        // Older servers get a plain block of the record size, so a shorter buffer is refused
        // before bytes beyond its end could be sent.
        if (blocks[0] == nullptr || cbu_len(buffer) < size) return fault(26, __LINE__, "send_record");
        st = snd_rb(descriptor->server, header, request.bytes, request.length(), 1, blocks, lengths);
    }
    if (st < 0) return st;
    return gt_fst(descriptor->server, type);
}

int del_enr(int slot, int second) {
    s_cdf* d = nullptr;
    int st = live(slot, "del_enr", &d);
    if (st < 0 || (st = changeable(slot, d, "VIEW")) < 0) return st;
    // The count is zeroed before the request and set only for status 0, so a failed delete does
    // not show the count of an earlier one.
    Vdelcount = 0;
    body request(d->table_type, second != 0 ? 35 : 4);
    uint32_t count = 0;
    const int status = word_request(d, request, true, "del_enr", &count);
    if (status == 0) Vdelcount = static_cast<int32_t>(count);
    return status;
}

int fl_enr(int slot) { return short_request(slot, 33, "fl_enr", true); }

int file_lock(int slot) { return short_request(slot, 5, "file_lock", true); }

int file_unlock(int slot) {
    s_cdf* d = nullptr;
    const int st = live(slot, "file_unlock", &d);
    if (st < 0) return st;
    if (is_view(d)) return err_tvl(4, "VIEW");
    // A failure of the unlock request is cleared and the caller still gets 0. The view test has
    // been made above, so it is not repeated.
    if (short_request(slot, 6, "file_unlock", false) < 0) raz_err();
    return 0;
}

int uniqueid(int slot) {
    s_cdf* d = nullptr;
    int st = live(slot, "uniqueid", &d);
    if (st < 0 || (st = ifwr(slot)) < 0) return st;
    body request(d->table_type, 7);
    return counted(d, request, true, "uniqueid");
}

int nbrecord(int slot, int through_link) {
    s_cdf* d = nullptr;
    int st = live(slot, "nbrecord", &d);
    if (st < 0) return st;
    const int t = d->table_type;
    // Command output (3) and tables held in variables (6) cannot be counted this way and give
    // error 26.
    if (t != 0 && t != 1 && t != 2 && t != 4 && t != 5) return err_tvl(26, "nbrecord");
    body request(t, through_link != 0 ? 32 : 8);
    // The count through a link also sends the descriptor's link value; the plain count has no
    // fields.
    if (through_link != 0) wire_put_u32(request.out, d->is_link);
    return counted(d, request, true, "nbrecord");
}

int rz_fil(int slot) {
    s_cdf* d = nullptr;
    if (live(slot, "rz_fil", &d) < 0) {
        raz_err();
        return 0;
    }
    const int t = d->table_type;
    // Types outside this list are left alone without a request. The result is 0 in all cases, and
    // an error from the server is cleared.
    if (t == 1 || t == 2 || t == 4 || t == 5) {
        body request(t, 11);
        if (ask(d, table_number(d->base_slot), request, true, "rz_fil") < 0) raz_err();
    }
    return 0;
}

int vfile_end_action(int slot) {
    s_cdf* d = nullptr;
    int st = live(slot, "vfile_end_action", &d);
    if (st < 0) return st;
    if (is_view(d)) return err_tvl(4, "VIEW");
    // Request 38 is not sent to servers before version 10; the call then succeeds without doing
    // anything.
    if (version(d) < 10) return 0;
    body request(d->table_type, 38);
    return ask(d, table_number(d->base_slot), request, true, "vfile_end_action");
}

int table_copy(int slot, int target) {
    s_cdf* d = nullptr;
    int st = live(slot, "table_copy", &d);
    if (st < 0) return st;
    body request(d->table_type, 28);
    // The target is a slot like the source and is sent as its server-side number; a slot out of
    // range is sent as 0.
    const bool fits = wire_put_u32(request.out, static_cast<uint32_t>(table_number(target)));
    return counted(d, request, fits, "table_copy");
}

int sequence_reset(int slot, int32_t value) {
    s_cdf* d = nullptr;
    int st = live(slot, "sequence_reset", &d);
    if (st < 0) return st;
    const std::string root = getRootFolder(true, nullptr, nullptr);
    // An error recorded while finding the root folder is cleared; the request goes out with
    // whatever text was returned.
    raz_err();
    tvl::log::trace(tvl::log::GENERAL, "sequence_reset - reset counter (root folder: %s)",
                    root.c_str());
    body request(d->table_type, 22);
    const bool fits = fsw_put_str(request.out, root.c_str()) &&
                      wire_put_u32(request.out, static_cast<uint32_t>(value)) &&
                      wire_put_u32(request.out, 0);
    st = ask(d, table_number(d->base_slot), request, fits, "sequence_reset");
    // Positive statuses are turned into 0, so the caller sees success or a negative error.
    return st < 1 ? st : 0;
}

int setabvfil(s_cdf* descriptor, const char* abbreviation) {
    body request(descriptor->table_type, 36);
    const bool fits = fsw_put_str(request.out, abbreviation);
    // A failure to pass the abbreviation on is cleared and does not reach the caller.
    if (ask(descriptor, table_number(descriptor->base_slot), request, fits, "setabvfil") < 0)
        raz_err();
    return 0;
}

int savrec(int slot) { return recswap(slot, 0); }

int resrec(int slot) { return recswap(slot, 1); }

int recswap(int slot, int restore) {
    uint64_t buffer = 0;
    int32_t size = 0;
    const int st = buffic(slot, &buffer, &size);
    if (st < 0) return st;
    if (Fbuf[slot] == 0) return fault(26, __LINE__, "recswap");
    // The first argument of cbu_copy receives the data: restoring copies the saved record into the
    // slot's buffer, saving copies the other way. The contents are not exchanged.
    return restore != 0 ? cbu_copy(buffer, Fbuf[slot]) : cbu_copy(Fbuf[slot], buffer);
}

// Follows the chain of cells from first and copies the fields of this table from the packed bytes
// to their places in the record. The bytes hold the fields in chain order without gaps: a 4-byte
// field at offset 0 and a 10-byte field at offset 20 take bytes 0 to 3 and 4 to 13.
int sb2xx(int slot, const grctx* program, int first, const unsigned char* bytes, int32_t length) {
    uint64_t buffer = 0;
    int32_t size = 0;
    unsigned char* record = nullptr;
    if (buffic(slot, &buffer, &size) >= 0) record = cbu_bu(buffer);
    if (record == nullptr) {
        raz_err();
        return err_tvl(26, "null enreg in sb2cbu");
    }
    // The bound for the fields is the smaller of the declared size and what the buffer really
    // holds.
    size = std::min(size, cbu_len(buffer));
    const int number = Vfilenume[slot];
    int32_t at = 0;
    // A chain cannot hold more cells than the program.
    const uint32_t most = program->gr_exp.gc_cmx;
    int e = first;
    for (uint32_t walked = 0; walked < most; ++walked) {
        const s_exp* c = fsr_cell(program, e);
        if (c == nullptr) break;
        // Cells of other tables share the chain and are skipped. The comparison uses the full file
        // number, not the ten bits sent to the servers.
        if (c->code == FIELD_CELL && c->objectId == number) {
            const int n = fsr_field_size(c->type, c->tail, c->header, size);
            // A field without a usable size, or longer than the bytes left, stops the spread;
            // fields copied before it stay in the record. Bytes left over at the end are not an
            // error.
            if (n == 0 || n > length - at) return fault(26, __LINE__, "sb2xx");
            std::memcpy(record + c->header, bytes + at, static_cast<size_t>(n));
            at += n;
        }
        e = c->next;
    }
    return 0;
}

int sb2cb(int slot, const grctx* program, int first, const unsigned char* bytes, int32_t length) {
    return sb2xx(slot, program, first, bytes, length);
}

int sb2cbu(int slot, const grctx* program, int first, uint64_t buffer) {
    const unsigned char* bytes = cbu_bu(buffer);
    if (bytes == nullptr) return err_tvl(26, "null enreg in sb2cbu");
    return sb2xx(slot, program, first, bytes, cbu_len(buffer));
}

int getrec(int channel, int type, unsigned char* buffer, int32_t length) {
    const int status = gt_fst(channel, type);
    if (status < 0 || status > 2) return status;
    int st = rl_ack(channel, buffer, length);
    uint32_t ignored = 0;
    // The word after the record is read and dropped to leave the channel at the next reply.
    // Statuses 0 to 2 all come back as 0 here, whereas getrec2 returns the status itself.
    if (st >= 0) st = read_u32(channel, &ignored);
    return st < 0 ? st : 0;
}

int getrec2(int channel, int type, uint64_t buffer, int32_t length) {
    const int status = gt_fst(channel, type);
    if (status < 0 || status > 2) return status;
    const int st = recv_cbu(channel, buffer, length);
    return st < 0 ? st : status;
}

int ifwr(int slot) {
    s_cdf* d = nullptr;
    const int st = live(slot, "ifwr", &d);
    if (st < 0) return st;
    const uint16_t f = d->flags;
    // Writing is allowed when no flag is set, or when 0x04 or 0x20 is among them: 0x05 passes,
    // while 0x01 or 0x40 alone gives error 27 with the table's name.
    if (f == 0 || (f & 0x04) != 0 || (f & 0x20) != 0) return 0;
    return err_tvl(27, "%s", d->name);
}

int Control_Fstat_Values_On_Update_Statements(int status) {
    // Statuses 0, 1 and 3 are kept and others become 0, negative ones included: 3 stays 3, while
    // 2, 4 and -5 give 0.
    return status == 0 || status == 1 || status == 3 ? status : 0;
}
