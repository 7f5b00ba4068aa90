/*
 * Runs the directory statements by sending requests to a separate service over a channel and
 * storing the entries it returns in program variables. Each open connection has a record in
 * Ldap_tbl, found by name through the slot table, that holds the channel, the service's connection
 * id and the search in progress. A request is a body starting with an operation byte, with data
 * blocks after it where needed; rtcldap then reads the status before anything else is read. A
 * search lays out its targets in one results buffer, which is refilled for each entry and unpacked
 * by recldap. ini_ldap has to run before a connection can be opened.
 */
#include "interchange/ldap.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "comm/channel.h"
#include "comm/connect.h"
#include "comm/request.h"
#include "comm/slot.h"
#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/evalvar.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "foundation/utf.h"
#include "interp/cells.h"
#include "interp/execute.h"
#include "interp/seqstmt.h"
#include "interp/value.h"
#include "store/toktab.h"
#include "values/layout.h"

// Slots are numbered from 1, so entry 0 stays unused and 0 can mean that no connection was found.
ldap_connection* Ldap_tbl[LDAP_SLOTS + 1] = {};
// Zero until ini_ldap has set up the slot table.
int Ldap_bsl = 0;
// Number of open connections; the service is told to end when a close brings it to zero.
int Ldap_cnt = 0;

namespace {

constexpr const char* SOURCE = "src/interchange/ldap.cpp";
constexpr const char* NO_NAME = "   ";
// The trace channel whose state the open passes on to the service.
constexpr tvl::log::channel LDAP_TRACE = 64;

// First byte of a request's body, telling the service what is asked.
enum ldap_operation : uint8_t { OPEN = 1, SEARCH = 2, NEXT = 3, CLOSE = 4, ERROR_TEXT = 5, END = 6 };
// A normal answer and not an error: there is no entry to deliver.
constexpr int STATUS_NO_ENTRY = 5;
// Statuses from here up stand for errors, with the code being 256 minus the status.
constexpr int STATUS_ERROR = 128;

// Cells of the compiled statements.
constexpr int SEARCH_CELL = 111;     // {first limit, base, filter}
constexpr int ATTRIBUTE_CELL = 115;  // {target, attribute name}
constexpr int SSL_CELL = 197;        // the legacy form's further texts: {first text}
constexpr int SIZED_KEYWORD = 147;

// The result goes to a "%s" format, so a keyword that is not found becomes an empty text instead
// of null.
const char* keyword(int code) {
    const char* text = recup_tok(3, code);
    return text != nullptr ? text : "";
}

// Takes a positive error code and records it with the place it was noticed.
int internal(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", SOURCE, line, function);
}

// The key is padded with zero bytes to its full width, so equal names give equal keys. A name that
// fills the field has no terminator.
s_abv key_of(const char* name) {
    s_abv key{};
    std::memcpy(key.b, name, strnlen(name, sizeof key.b));
    return key;
}

// High byte first, as in the rest of the protocol: 0x0102 becomes 01 02. Bits above the lower 16
// are dropped, so callers check lengths beforehand where they may be larger.
void put_u16(std::vector<unsigned char>& out, unsigned v) {
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

// The high half goes first, so 0x00010203 becomes 00 01 02 03.
void put_u32(std::vector<unsigned char>& out, uint32_t v) {
    put_u16(out, v >> 16);
    put_u16(out, v & 0xFFFF);
}

void put_u16_at(unsigned char* at, unsigned v) {
    at[0] = static_cast<unsigned char>(v >> 8);
    at[1] = static_cast<unsigned char>(v);
}

// A text as big-endian 16-bit characters followed by a 16-bit zero.
std::vector<unsigned char> wire_text(const std::u16string& text) {
    // "ab" becomes 00 61 00 62 00 00, six bytes, while the request body announces its length as 2
    // characters without the zero.
    std::vector<unsigned char> out;
    out.reserve(2 * text.size() + 2);
    for (char16_t unit : text) put_u16(out, unit);
    put_u16(out, 0);
    return out;
}

// Overwrites what held a secret before it is released.
template <typename Container>
void wipe(Container& bytes) {
    // The writes go through a volatile pointer because the compiler could otherwise drop stores to
    // memory that is about to be released.
    volatile auto* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

bool is_string(const res_u* value) {
    return value->type == TYP_CLBFILE || value->type == TYP_CHARU || value->type == TYP_CHAR;
}

// The text of the expression at node (error 10 naming the statement for another type).
int text_operand(grctx* program, int node, int statement, std::u16string* out) {
    owned_value value;
    int rc = evalue(value.get(), program, node);
    if (rc < 0) return rc;
    if (!is_string(value.get())) return err_tvl(10, "%s", keyword(statement));
    *out = resultToU16string(value.get());
    return 0;
}

// The connection name of the abbreviation class cell abv (three blanks for none) into out.
int connection_name(grctx* program, int abv, char out[9]) {
    // The blanks serve as a name like any other, so statements without an abbreviation class share
    // one connection.
    if (abv == 0) {
        tvlcopn(out, NO_NAME, 9);
        return 0;
    }
    return abbreviation(out, program, abv);
}

// ---- the service channel ------------------------------------------------------------------

int send(int channel, const std::vector<unsigned char>& body, int nblocks = 0,
         const void* const* blocks = nullptr, const int* lengths = nullptr) {
    return snd_rb(channel, 0, body.data(), static_cast<int>(body.size()), nblocks, blocks,
                  lengths);
}

// Tells the service to end (it answers nothing), then closes its channel and frees its record.
void end_service(int channel) {
    const std::vector<unsigned char> body{END};
    // The result is ignored, since the channel is closed whether or not the service could be told.
    send(channel, body);
    const s_com* com = channel >= 1 && channel <= COM_IDS ? Com[channel] : nullptr;
    if (com == nullptr) return;
    // Both descriptors are copied before the record is closed and freed. The input one is closed
    // here only when it is valid and not the same as the output one.
    const int in = com->com_reqin, out = com->com_reqout;
    clocms(channel);
    if (in != out && in >= 0) close(in);
    freecms(channel);
}

// ---- search state -------------------------------------------------------------------------

void free_search(ldap_search* search) {
    if (search == nullptr) return;
    // count covers only targets that were completely set up. Their temporaries go first, because
    // the target array itself lives in the group freed next, as do the descriptors, the buffer and
    // the search record.
    for (int i = 0; i < search->count; ++i) free_tmpvar(search->targets[i].target.var);
    tvg_free(search->group);
}

ldap_search* new_search(int count) {
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "srldap_i");
    if (group == 0) return nullptr;
    auto* s = static_cast<ldap_search*>(tvg_malloc(group, sizeof(ldap_search)));
    // At least one target is allocated, so a search without attributes does not ask for zero bytes
    // and a null result means lack of memory.
    auto* targets = static_cast<ldap_target*>(
        tvg_malloc(group, sizeof(ldap_target) * static_cast<size_t>(std::max(count, 1))));
    if (s == nullptr || targets == nullptr) {
        tvg_free(group);
        return nullptr;
    }
    // With count at 0 and the pointers null, free_search can be called at any later step of the
    // setup.
    std::memset(s, 0, sizeof *s);
    std::memset(static_cast<void*>(targets), 0, sizeof(ldap_target) * static_cast<size_t>(std::max(count, 1)));
    s->group = group;
    s->targets = targets;
    return s;
}

}  // namespace

// ---- connections --------------------------------------------------------------------------

int ini_ldap() {
    // The slot table is set up once; a later call keeps the connections and only counts them
    // again.
    if (Ldap_bsl == 0) {
        std::fill(std::begin(Ldap_tbl), std::end(Ldap_tbl), nullptr);
        const int row = initSlot(LDAP_SLOTS, Ldap_tbl, offsetof(ldap_connection, name), -1,
                                 offsetof(ldap_connection, group));
        if (row < 0) return row;
        Ldap_bsl = row;
    }
    Ldap_cnt = 0;
    for (int n = 1; n <= LDAP_SLOTS; ++n)
        if (Ldap_tbl[n] != nullptr && slotIf(Ldap_bsl, n) != 0) ++Ldap_cnt;
    return 0;
}

int gt_ldap(const char* name) {
    if (Ldap_bsl == 0) return 0;
    const s_abv key = key_of(name);
    const int found = slotGet(Ldap_bsl, &key);
    // Errors and numbers outside the table become 0, so callers need only one test for a name
    // without a connection.
    return found > 0 && found <= LDAP_SLOTS ? found : 0;
}

// Reads the status byte that answers a request. Below 128 it is returned as it is, and its meaning
// depends on the request. From 128 up it is an error: 246 stands for error 10, and a second
// request fetches the message text, which has to be read before the channel carries anything else.
int rtcldap(int channel) {
    unsigned char status = 0;
    int rc = rc_ack(channel, &status);
    // An error already recorded in Errtvl takes precedence over the return code of the channel.
    if (rc < 0) return internal(Errtvl != 0 ? Errtvl : -rc, __LINE__, "rtcldap");
    if (status < STATUS_ERROR) return status;
    const int code = 256 - status;
    char text[ACK_TEXT_SIZE] = {};
    const std::vector<unsigned char> body{ERROR_TEXT};
    rc = send(channel, body);
    if (rc >= 0) rc = rs_ack(channel, text);
    if (rc < 0) return internal(Errtvl != 0 ? Errtvl : -rc, __LINE__, "rtcldap");
    return err_tvl(static_cast<int16_t>(code), "%s", text);
}

// Reads the results block that follows a status. The buffer starts out zeroed and is zeroed again
// on failure, so the caller finds either one whole block or nothing.
int rdldapbuf(int channel, unsigned char* buffer, int size) {
    if (size > 0) std::memset(buffer, 0, static_cast<size_t>(size));
    uint32_t announced = 0;
    int n = rb_ack_length(channel, buffer, size, &announced);
    // A marker byte in place of the block announces no data: no results buffer came.
    if (n != 0 && announced == 0) n = internal(26, __LINE__, "rdldapbuf");
    // A block longer than the buffer went through it piece by piece; a failed one is partial:
    // keep none of either.
    if (n < 0 && size > 0) std::memset(buffer, 0, static_cast<size_t>(size));
    return n;
}

int cloldap(int channel, int id) {
    std::vector<unsigned char> body{CLOSE};
    put_u32(body, static_cast<uint32_t>(id));
    const int rc = send(channel, body);
    // Only errors matter to the caller, so other statuses are reduced to 0.
    const int status = rc < 0 ? rc : rtcldap(channel);
    return status < 0 ? status : 0;
}

int nxtldap(int channel, int id, unsigned char* buffer, int size) {
    std::vector<unsigned char> body{NEXT};
    put_u32(body, static_cast<uint32_t>(id));
    int rc = send(channel, body);
    if (rc < 0) return rc;
    const int status = rtcldap(channel);
    // No results block is read after this status; the caller has to leave the buffer alone.
    if (status < 0 || status == STATUS_NO_ENTRY) return status;
    rc = rdldapbuf(channel, buffer, size);
    return rc < 0 ? rc : status;
}

// Returns 0 when no connection has the name, 1 when one was closed and a negative value on error.
// The local record goes even if the service reports a failure, so the name can be used again.
// Ending the service is left to the callers.
int cl_ldap(const char* name) {
    const int slot = gt_ldap(name);
    if (slot == 0) return 0;
    ldap_connection* c = Ldap_tbl[slot];
    if (c == nullptr) return err_tvl(26, "cl_ldapn");
    const int rc = cloldap(c->channel, c->id);
    // The search has its own group and is released before the slot is closed; the connection
    // record is not touched after slotClose.
    free_search(c->search);
    c->search = nullptr;
    slotClose(Ldap_bsl, slot);
    Ldap_tbl[slot] = nullptr;
    if (Ldap_cnt > 0) --Ldap_cnt;
    return rc < 0 ? rc : 1;
}

// ---- results ------------------------------------------------------------------------------

int ldap_layout(int count, ldap_target* targets, int* size) {
    // Targets are packed one after another without gaps. Three elements of 10 bytes followed by
    // one of 20 get offsets 0 and 30 and a size of 50. The sum is kept in 64 bits and checked
    // after each target, so an offset still fits its 32-bit field.
    int64_t at = 0;
    for (int i = 0; i < count; ++i) {
        ldap_target& t = targets[i];
        t.element_size = noct(t.target.var->type, t.target.var->length);
        t.offset = static_cast<int32_t>(at);
        at += static_cast<int64_t>(t.dimension) * t.element_size;
        if (at > LDAP_RESULTS_MAX)
            return err_tvl(50, "srldap: results buffer above %d bytes", LDAP_RESULTS_MAX);
    }
    *size = static_cast<int>(at);
    return 0;
}

// Writes one fixed-size record per target telling the service where and how to store the values.
// The offset fills bytes 4 to 7, the type is at 10, the dimension at 12, the name at 18 and the
// length at 31; bytes not written stay zero. The name takes at most 12 bytes, so byte 30 remains a
// zero after it.
void ldap_descriptors(unsigned char* out, int count, const ldap_target* targets) {
    std::memset(out, 0, static_cast<size_t>(count) * LDAP_DESCRIPTOR_SIZE);
    for (int i = 0; i < count; ++i) {
        unsigned char* d = out + static_cast<ptrdiff_t>(i) * LDAP_DESCRIPTOR_SIZE;
        const ldap_target& t = targets[i];
        const varan* v = t.target.var;
        put_u16_at(d + 4, static_cast<uint32_t>(t.offset) >> 16);
        put_u16_at(d + 6, static_cast<uint32_t>(t.offset) & 0xFFFF);
        put_u16_at(d + 10, v->type);
        put_u16_at(d + 12, static_cast<unsigned>(t.dimension));
        std::memcpy(d + 18, v->name, strnlen(v->name, 12));
        d[31] = v->length;
    }
}

// Decodes one element of a target from the results buffer. The bounds are those of the buffer, not
// of the target's dimension, which the caller has to respect. With offset 30 and elements of 10
// bytes, element 2 starts at 50 and needs a buffer of at least 60.
int ldap_value(const unsigned char* buffer, int size, const ldap_target& t, int element,
               res_u* value) {
    const int64_t start = t.offset + static_cast<int64_t>(element) * t.element_size;
    if (element < 0 || t.offset < 0 || t.element_size <= 0 || start + t.element_size > size)
        return err_tvl(26, "recldap: element outside the results buffer");
    const varan* v = t.target.var;
    return vad2rs(value, buffer + start, 0, v->type, v->length, 0);
}

// Assigns the values of one entry to the target variables. A failure stops the work at once, and
// values assigned before it stay assigned.
int recldap(const unsigned char* buffer, int size, int count, const ldap_target* targets) {
    for (int i = 0; i < count; ++i) {
        const ldap_target& t = targets[i];
        const param& p = t.target;
        int16_t indexes[4] = {};
        const int n = std::min<int>(p.ndim, 4);
        for (int d = 0; d < n; ++d) indexes[d] = p.low[d];
        for (int e = 0; e < t.dimension; ++e) {
            // Only the ranged dimension moves; the others keep their lower index. With lower
            // indexes 3 and 5 and a range of three in the second dimension, the elements go to
            // (3,5), (3,6) and (3,7).
            if (t.range >= 0) indexes[t.range] = static_cast<int16_t>(p.low[t.range] + e);
            owned_value value;
            int rc = ldap_value(buffer, size, t, e, value.get());
            if (rc >= 0) rc = assign(p.var, indexes, n, value.get());
            if (rc < 0) return rc;
        }
    }
    return 0;
}

namespace {

// ---- Opldap -------------------------------------------------------------------------------

struct open_operands {
    std::vector<int> first;  // the texts before the Integer
    int integer = 0;
    int further = 0;  // the first of the chained further texts
    int abv = 0;
};

// The carrier cell of two operands or more holds the expressions in its code, object, header
// and tail fields, compiled before it in that order; a lone operand is the Integer itself.
bool is_carrier(const grctx* program, const s_exp* cell, int own) {
    // Rising cell numbers below the cell's own mark a carrier: cell 9 with code 3 and objectId 6
    // is one, while an objectId of 0 means a lone operand.
    const int cells = static_cast<int>(program->gr_exp.gc_cmx);
    return cell->code >= 1 && cell->code < own && cell->objectId > cell->code &&
           cell->objectId < own && own <= cells;
}

int open_operands_of(grctx* program, const s_ins* ins, open_operands* out) {
    if (ins->elt1 == 0) return err_tvl(26, "opldap_i");
    const s_exp* cell = exp_at(program, ins->elt1, "opldap_i");
    if (cell == nullptr) return recorded();
    std::vector<int> operands;
    if (is_carrier(program, cell, ins->elt1)) {
        // The fields are filled from the left, so the first zero ends the list. Fields 3, 5, 7 and
        // 8 give three texts and the Integer 8; fields 3 and 6 give one text and the Integer 6.
        for (int field : {cell->code, cell->objectId, cell->header, cell->tail}) {
            if (field == 0) break;
            operands.push_back(field);
        }
    } else {
        operands.push_back(ins->elt1);
    }
    out->integer = operands.back();
    operands.pop_back();
    out->first = operands;
    // The legacy form: the abbreviation, then the cell of the further texts; the class-based
    // one: the further texts, then the abbreviation, or the abbreviation alone.
    const s_exp* third = ins->elt3 != 0 && ins->elt3 <= static_cast<int>(program->gr_exp.gc_cmx)
                             ? gt_exp(program, ins->elt3)
                             : nullptr;
    // Without a third element there are no further texts, and the second one is the abbreviation
    // or zero.
    if (ins->elt3 == 0) {
        out->abv = ins->elt2;
    } else if (third != nullptr && third->code == SSL_CELL) {
        out->abv = ins->elt2;
        out->further = third->objectId;
    } else {
        out->further = ins->elt2;
        out->abv = ins->elt3;
    }
    return 0;
}

// Evaluates the texts of an open into six fixed places: those before the Integer go to 0 to 2, the
// further ones to 3 to 5, and absent ones stay empty. *mode becomes 8 for a single leading text
// and 9 for none or three.
int open_texts(grctx* program, const open_operands& ops, int statement,
               std::u16string texts[6], int* mode, bool* further) {
    if (ops.first.size() > 3) return err_tvl(26, "opldap_i");
    for (size_t i = 0; i < ops.first.size(); ++i) {
        const int rc = text_operand(program, ops.first[i], statement, &texts[i]);
        if (rc < 0) return rc;
    }
    // Two leading texts match neither accepted form; only none, one or three are taken.
    if (ops.first.size() == 2) return err_tvl(93, "incorrect auth. mode");
    *mode = ops.first.size() == 1 ? 8 : 9;
    *further = false;
    int at = ops.further;
    for (int i = 3; i < 6 && at != 0; ++i) {
        const s_exp* cell = exp_at(program, at, "opldap_i");
        if (cell == nullptr) return recorded();
        // The link is read before the evaluation, so the cell pointer is not used after it.
        const int next = cell->next;
        const int rc = text_operand(program, at, statement, &texts[i]);
        if (rc < 0) return rc;
        *further = true;
        at = next;
    }
    for (int i = 0; i < 6; ++i)
        if (texts[i].size() > LDAP_TEXT_MAX) return err_tvl(50, "opldap_i: text %d too long", i + 1);
    return 0;
}

// Evaluates an operand that has to be an Integer; a value of another type is error 10 and is not
// converted.
int integer_operand(grctx* program, int node, int statement, int* out) {
    owned_value value;
    const int rc = evalue(value.get(), program, node);
    if (rc < 0) return rc;
    if (value.get()->type != TYP_INTEGER) return err_tvl(10, "%s", keyword(statement));
    *out = static_cast<int>(value.get()->int_val);
    return 0;
}

// Sends the open request and reads the connection id.
int send_open(int channel, int integer, int auth, std::u16string texts[6]) {
    // The body is the operation, the integer in 32 bits, the authentication and trace bytes and
    // six 16-bit text lengths, 19 bytes in all. The texts follow as six blocks, and an absent one
    // is still sent as its two-byte zero.
    std::vector<unsigned char> body{OPEN};
    put_u32(body, static_cast<uint32_t>(integer));
    body.push_back(static_cast<unsigned char>(auth));
    body.push_back(tvl::log::enabled(LDAP_TRACE) ? 1 : 0);
    for (int i = 0; i < 6; ++i) put_u16(body, static_cast<unsigned>(texts[i].size()));
    std::vector<unsigned char> wire[6];
    // These point into wire, which therefore has to stay unchanged until the send returns.
    const void* blocks[6];
    int lengths[6];
    for (int i = 0; i < 6; ++i) {
        wire[i] = wire_text(texts[i]);
        blocks[i] = wire[i].data();
        lengths[i] = static_cast<int>(wire[i].size());
    }
    int rc = send(channel, body, 6, blocks, lengths);
    // The encoded copies are wiped whether or not the send succeeded; the caller wipes the texts
    // themselves.
    for (auto& w : wire) wipe(w);
    // The status that answers an open is the id of the new connection, so ids lie below 128.
    return rc < 0 ? rc : rtcldap(channel);
}

}  // namespace

// Opens a connection and returns the next node to run. All operands are evaluated before an
// existing connection of the same name is closed, so an operand error leaves that one open. The
// new record enters Ldap_tbl only after the service has accepted the open.
int opldap_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "opldap_i");
    if (ins == nullptr) return recorded();
    if (Ldap_bsl == 0) return err_tvl(26, "opldap_i");
    open_operands ops;
    int rc = open_operands_of(program, ins, &ops);
    if (rc < 0) return rc;
    std::u16string texts[6];
    int mode = 9, integer = 0;
    bool further = false;
    rc = open_texts(program, ops, ins->code, texts, &mode, &further);
    if (rc >= 0) rc = integer_operand(program, ops.integer, ins->code, &integer);
    char name[9] = {};
    if (rc >= 0) rc = connection_name(program, ops.abv, name);
    // cl_ldap does not end the service even when this was the last connection, since the open
    // below asks for the same service.
    if (rc >= 0 && cl_ldap(name) < 0) rc = recorded();
    const s_abv key = key_of(name);
    // An earlier error passes through slot, so the one exit below wipes the texts for both kinds
    // of failure.
    const int slot = rc < 0 ? rc : slotReserve(Ldap_bsl, &key);
    if (slot < 0) {
        for (auto& t : texts) wipe(t);
        return slot;
    }
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "opldap_i");
    auto* c = group != 0 ? static_cast<ldap_connection*>(tvg_malloc(group, sizeof(ldap_connection)))
                         : nullptr;
    if (c == nullptr) {
        // The status is taken before the group is freed.
        rc = memoryStatus();
        if (group != 0) tvg_free(group);
        for (auto& t : texts) wipe(t);
        return rc;
    }
    std::memset(c, 0, sizeof *c);
    c->group = group;
    tvlcopn(c->name, name, sizeof c->name);
    int channel = 0;
    rc = serverInitialize("", nullptr, SERVICE_LDAP, nullptr, &channel);
    // With further texts the mode itself, 8 or 9, is sent; without them 9 becomes 1 and 8 becomes
    // 0.
    const int auth = further ? mode : mode == 9 ? 1 : 0;
    const int id = rc < 0 ? rc : send_open(channel, integer, auth, texts);
    // Wiped before the result is looked at, so success and failure are both covered.
    for (auto& t : texts) wipe(t);
    if (id < 0) {
        tvg_free(group);
        // A service no connection uses any more goes with its channel.
        if (rc >= 0 && Ldap_cnt == 0) end_service(channel);
        return id;
    }
    c->in_use = 1;
    c->channel = channel;
    c->id = id;
    Ldap_tbl[slot] = c;
    ++Ldap_cnt;
    return ins->next;
}

// Closes the named connection and, when no other is left, the service too. A name without a
// connection is no error.
int clldap_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "clldap_i");
    if (ins == nullptr) return recorded();
    char name[9] = {};
    int rc = connection_name(program, ins->elt1, name);
    if (rc < 0) return rc;
    const int slot = gt_ldap(name);
    // The channel is read now because the record is gone once cl_ldap returns.
    const int channel = slot != 0 && Ldap_tbl[slot] != nullptr ? Ldap_tbl[slot]->channel : 0;
    rc = cl_ldap(name);
    if (channel != 0 && Ldap_cnt == 0) end_service(channel);
    return rc < 0 ? rc : ins->next;
}

namespace {

// ---- searches -----------------------------------------------------------------------------

int limit_operand(grctx* program, int node, uint32_t* out) {
    // A limit is an Integer from 0 to 0xFFFFFFF; anything else is error 10 naming the keyword of
    // the limits instead of the statement.
    owned_value value;
    const int rc = evalue(value.get(), program, node);
    if (rc < 0) return rc;
    const int64_t v = value.get()->int_val;
    if (value.get()->type != TYP_INTEGER || v < 0 || v > 0xFFFFFFF)
        return err_tvl(10, "%s", keyword(SIZED_KEYWORD));
    *out = static_cast<uint32_t>(v);
    return 0;
}

// The name with each Latin-1 lower-case letter (Caractyp) in upper case, in UTF-8; a text that
// is no UTF-16 is error 10 naming the statement.
int attribute_name(const std::u16string& text, int statement, std::string* out) {
    std::u16string upper = text;
    for (char16_t& u : upper)
        if (u < 256 && (Caractyp[u] & CT_LOWER) != 0) u = static_cast<char16_t>(u - 32);
    try {
        *out = convert::utf16::utf8(upper);
    } catch (const std::range_error&) {
        return err_tvl(10, "%s", keyword(statement));
    }
    return 0;
}

// The target of an attribute: a by-reference parameter of at most one dimension of a blob, a
// clob or a Char of type 378.
int make_target(grctx* program, int node, ldap_target* t) {
    s_exp* reference = exp_at(program, node, "srldap_i");
    if (reference == nullptr) return recorded();
    if (!is_reference_cell(reference)) return err_tvl(26, "srldap");
    // The variable filled in here may be a temporary. It is not freed on the failures below;
    // search_pairs does that.
    int rc = parexp_info(program, reference, &t->target);
    if (rc < 0) return rc;
    const param& p = t->target;
    // -1 means that no dimension is a range, so the target takes a single value at its lower
    // indexes.
    t->range = -1;
    t->dimension = 1;
    int ranges = 0;
    for (int d = 0; d < std::min<int>(p.ndim, 4); ++d) {
        // A size of zero marks a dimension given by a single index.
        if (p.size[d] == 0) continue;
        ++ranges;
        t->range = d;
        t->dimension = p.size[d];
    }
    if (ranges > 1) return err_tvl(55, "%.64s", p.var->name);
    const uint32_t type = p.var->type;
    if (type != TYP_BLBFILE && type != TYP_CLBFILE && type != TYP_CHARU)
        return err_tvl(70, "%.64s", p.var->name);
    if (t->dimension < 1) return err_tvl(55, "%.64s", p.var->name);
    return 0;
}

// The targets and attribute names of the chain of pairs at first.
int search_pairs(grctx* program, int first, int statement, ldap_search* s,
                 std::vector<std::string>* names) {
    // Fills targets and names in step, so the name at an index belongs to the target at the same
    // index. s has to come from new_search with room for the pairs that count_pairs found.
    int count = 0;
    for (int at = first; at != 0; ++count) {
        const s_exp* pair = exp_at(program, at, "srldap_i");
        if (pair == nullptr) return recorded();
        if (pair->code != ATTRIBUTE_CELL || count >= LDAP_ATTRIBUTES_MAX)
            return err_tvl(26, "srldap");
        // The links are copied first, so the cell is not read again after the operands are
        // evaluated.
        const int next = pair->next, target = pair->header, attribute = pair->tail;
        std::u16string text;
        int rc = attribute != 0 ? text_operand(program, attribute, statement, &text)
                                : err_tvl(5, "%s", keyword(statement));
        // An empty name is treated like an absent one, as error 5.
        if (rc >= 0 && text.empty()) rc = err_tvl(5, "%s", keyword(statement));
        std::string name;
        if (rc >= 0) rc = attribute_name(text, statement, &name);
        if (rc < 0) return rc;
        names->push_back(std::move(name));
        rc = make_target(program, target, &s->targets[count]);
        if (rc < 0) {
            // The failed target is not yet in s->count, so free_search would miss its temporary.
            free_tmpvar(s->targets[count].target.var);
            return rc;
        }
        s->count = count + 1;
        at = next;
    }
    return 0;
}

// Counts the pairs so that the target array can be allocated. The count stops at one above the
// maximum, which also ends a chain that loops; search_pairs then refuses the surplus pair.
int count_pairs(grctx* program, int first) {
    int n = 0;
    for (int at = first; at != 0 && n <= LDAP_ATTRIBUTES_MAX; ++n) {
        const s_exp* pair = exp_at(program, at, "srldap_i");
        if (pair == nullptr) return recorded();
        at = pair->next;
    }
    return n;
}

// Sends a search without waiting for the answer; the caller reads the status next. The body
// carries the lengths and limits, and the blocks carry the descriptors, names, base and filter.
int send_search(const ldap_connection& c, int scope, const ldap_search& s,
                const std::vector<std::string>& names, const std::u16string& base,
                const std::u16string& filter, const uint32_t limits[2]) {
    std::string name_block;
    // Each name is followed by a zero byte that the block's size includes but its own length does
    // not: "CN" and "MAIL" make a block of 8 bytes with lengths 2 and 4.
    for (const std::string& n : names) name_block.append(n).push_back('\0');
    // These sizes travel in 16 bits, and a larger one would be cut by put_u16.
    if (name_block.size() > 0xFFFF || base.size() > 0xFFFF || filter.size() > 0xFFFF)
        return err_tvl(50, "srldap: text too long");
    std::vector<unsigned char> body{SEARCH};
    put_u32(body, static_cast<uint32_t>(c.id));
    body.push_back(static_cast<unsigned char>(scope));
    put_u16(body, static_cast<unsigned>(s.count));
    put_u16(body, static_cast<unsigned>(name_block.size()));
    put_u32(body, static_cast<uint32_t>(s.size));
    for (const std::string& n : names) put_u16(body, static_cast<unsigned>(n.size()));
    put_u16(body, static_cast<unsigned>(base.size()));
    put_u16(body, static_cast<unsigned>(filter.size()));
    put_u32(body, limits[0]);
    put_u32(body, limits[1]);
    const std::vector<unsigned char> base_wire = wire_text(base), filter_wire = wire_text(filter);
    const void* blocks[4] = {s.descriptors, name_block.data(), base_wire.data(), filter_wire.data()};
    const int lengths[4] = {s.count * LDAP_DESCRIPTOR_SIZE, static_cast<int>(name_block.size()),
                            static_cast<int>(base_wire.size()),
                            static_cast<int>(filter_wire.size())};
    return send(c.channel, body, 4, blocks, lengths);
}

// The search's base, filter and limits.
int search_operands(grctx* program, const s_ins* ins, std::u16string* base,
                    std::u16string* filter, uint32_t limits[2]) {
    const s_exp* cell = ins->elt1 != 0 ? exp_at(program, ins->elt1, "srldap_i") : nullptr;
    if (cell == nullptr || cell->code != SEARCH_CELL) return err_tvl(26, "srldap");
    const int first_limit = cell->objectId, base_node = cell->header, filter_node = cell->tail;
    // The base may be absent and then stays empty, whereas a missing or empty filter is an error.
    int rc = base_node != 0 ? text_operand(program, base_node, ins->code, base) : 0;
    if (rc >= 0 && filter_node != 0) rc = text_operand(program, filter_node, ins->code, filter);
    if (rc < 0) return rc;
    if (filter->empty()) return err_tvl(93, "no filter");
    int at = first_limit;
    // At most two limits are read, and one that is not given keeps the caller's zero.
    for (int i = 0; i < 2 && at != 0; ++i) {
        const s_exp* limit = exp_at(program, at, "srldap_i");
        if (limit == nullptr) return recorded();
        const int next = limit->next;
        rc = limit_operand(program, at, &limits[i]);
        if (rc < 0) return rc;
        at = next;
    }
    return 0;
}

// Returns null with a negative *rc when the name fails or has no open connection. line and
// function are the caller's, so error 7 points at the statement that needed the connection.
ldap_connection* find_connection(grctx* program, int abv, int line, const char* function,
                                 int* rc) {
    char name[9] = {};
    *rc = connection_name(program, abv, name);
    if (*rc < 0) return nullptr;
    const int slot = gt_ldap(name);
    if (slot == 0 || Ldap_tbl[slot] == nullptr) {
        *rc = internal(7, line, function);
        return nullptr;
    }
    return Ldap_tbl[slot];
}

}  // namespace

// Starts a search, assigns the first entry to the targets and keeps the search for nxldap_i. The
// operands are evaluated and the connection found before the previous search is dropped.
int srldap_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "srldap_i");
    if (ins == nullptr) return recorded();
    // Statement codes 206, 207 and 208 give scopes 0, 1 and 2.
    const int scope = ins->code - 206;
    std::u16string base, filter;
    uint32_t limits[2] = {0, 0};
    int rc = search_operands(program, ins, &base, &filter, limits);
    if (rc < 0) return rc;
    ldap_connection* c = find_connection(program, ins->elt3, __LINE__, "srldap_i", &rc);
    if (c == nullptr) return rc;
    // From here the connection has no search until this one succeeds, so after a failure nxldap_i
    // reports no entry instead of continuing the old one.
    free_search(c->search);
    c->search = nullptr;
    const int count = count_pairs(program, ins->elt2);
    if (count < 0) return count;
    ldap_search* s = new_search(count);
    if (s == nullptr) return memoryStatus();
    std::vector<std::string> names;
    rc = search_pairs(program, ins->elt2, ins->code, s, &names);
    if (rc >= 0) rc = ldap_layout(s->count, s->targets, &s->size);
    if (rc >= 0) {
        // The descriptors and the buffer belong to the search's group and go with it. The extra
        // byte keeps the requests above zero when there are no attributes.
        s->descriptors = static_cast<unsigned char*>(
            tvg_malloc(s->group, static_cast<size_t>(s->count) * LDAP_DESCRIPTOR_SIZE + 1));
        s->buffer = static_cast<unsigned char*>(tvg_malloc(s->group, static_cast<size_t>(s->size) + 1));
        if (s->descriptors == nullptr || s->buffer == nullptr) rc = memoryStatus();
    }
    if (rc >= 0) {
        ldap_descriptors(s->descriptors, s->count, s->targets);
        rc = send_search(*c, scope, *s, names, base, filter, limits);
    }
    const int status = rc < 0 ? rc : rtcldap(c->channel);
    // The block is read for any status that is not an error, no entry included; only the
    // assignment below depends on there being an entry.
    rc = status < 0 ? status : rdldapbuf(c->channel, s->buffer, s->size);
    if (rc >= 0 && status != STATUS_NO_ENTRY) rc = recldap(s->buffer, s->size, s->count, s->targets);
    if (rc < 0) {
        free_search(s);
        return rc;
    }
    // Having no entry is reported to the program through Vfstat, and the statement itself
    // succeeds.
    Vfstat = status == STATUS_NO_ENTRY ? STATUS_NO_ENTRY : 0;
    // The connection takes over the search only if more entries can be asked for; with scope 0 or
    // no entry it is freed at once.
    if (status != STATUS_NO_ENTRY && scope != 0)
        c->search = s;
    else
        free_search(s);
    return ins->next;
}

// Fetches the next entry of the connection's search into the targets fixed when the search began;
// they are not evaluated again.
int nxldap_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "nxldap_i");
    if (ins == nullptr) return recorded();
    int rc = 0;
    ldap_connection* c = find_connection(program, ins->elt1, __LINE__, "nxldap_i", &rc);
    if (c == nullptr) return rc;
    ldap_search* s = c->search;
    // With no search in progress the answer is known, so the service is not asked.
    if (s == nullptr) {
        Vfstat = STATUS_NO_ENTRY;
        return ins->next;
    }
    const int status = nxtldap(c->channel, c->id, s->buffer, s->size);
    if (status == STATUS_NO_ENTRY) {
        Vfstat = STATUS_NO_ENTRY;
        // The results are used up, so the search is released and later calls take the short way
        // above.
        free_search(s);
        c->search = nullptr;
        return ins->next;
    }
    rc = status < 0 ? status : recldap(s->buffer, s->size, s->count, s->targets);
    // The search stays with the connection after an error and is freed by the next search or the
    // close.
    if (rc < 0) return rc;
    Vfstat = 0;
    return ins->next;
}

// Ties the statement codes to their functions. The three search codes share one function that
// derives the scope from the code, so they have to stay consecutive from 206.
void register_ldap_statements() {
    reg_instr(204, opldap_i);
    reg_instr(205, clldap_i);
    reg_instr(206, srldap_i);
    reg_instr(207, srldap_i);
    reg_instr(208, srldap_i);
    reg_instr(209, nxldap_i);
}
