// Field identities of a mask page and the field-level requests: values, edit, format, zone
// switches and one-byte settings.
#include "ui/mkfield.h"

#include <cstring>
#include <string>

#include "comm/channel.h"
#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "ui/identity.h"
#include "ui/mkload.h"
#include "ui/mkmaps.h"
#include "ui/request_body.h"
#include "ui/sapvars.h"
#include "ui/uireq.h"
#include "values/layout.h"
#include "values/result.h"
#include "values/varstr.h"

using tvl::log::UI;

namespace {

constexpr int FIELD_KIND_FIELD = 1;
constexpr int FIELD_KIND_CELL = 2;
constexpr int TABLE_COLUMN_KIND = 22;   // the kind byte of a value inside a table
constexpr int SHORT_TEXT_MAX = 254;     // UTF-8 bytes of a text sent in the value request

// Protocol versions 0 and 1 count as old; the version is asked of the current channel at each
// call.
bool old_client() { return getProtocolVersion(Tcomid) < 2; }

void put_text(s_mis* identity, const std::string& text) {
    std::snprintf(identity->text, sizeof identity->text, "%s", text.c_str());
}

// The column of the table that is current, null when none.
const s_ctb* current_column(const mktbl* table) {
    // The current column is numbered from 1, so t_col 3 selects columns[2] and 0 means none.
    if (table->t_col == 0 || table->t_col > table->t_ncol || table->columns == nullptr)
        return nullptr;
    return &table->columns[table->t_col - 1];
}

// The body's code bytes, the kind byte of an old client, and the identity.
request_body field_request(int cls, int function, int kind, const s_mis* identity) {
    request_body body;
    body.byte(cls);
    body.byte(function);
    // The kind byte sits between the function code and the identity, so the identity starts at
    // offset 3 for an old client and at offset 2 otherwise.
    if (old_client()) body.byte(kind);
    body.identity(Reqist, identity);
    return body;
}

int kind_of(const s_mis* identity) {
    return identity->line != 0 ? FIELD_KIND_CELL : FIELD_KIND_FIELD;
}

int send(const request_body& body, int header = 0) {
    // Overflow is only noted while the body is filled, so it is tested here, before a truncated
    // request can go out.
    if (body.cut) return err_tvl(26, "%s:%d.%s", "src/mkfield", __LINE__, "request too long");
    return snd_rq(Tcomid, header, body.data, body.length);
}

// The bytes of a long value: a text's UTF-8 form or a blob's bytes.
int long_value_bytes(res_u* value, std::string* out) {
    if (value->type == TYP_BLBFILE) {
        out->clear();
        // A blob without storage counts as an empty value, not as an error.
        if (value->blob == nullptr) return 0;
        const unsigned char* b = value->blob;
        // The first four bytes hold the length, high byte first, and the data follows: 00 00 01 02
        // means 258 bytes starting at b + 4.
        const uint32_t n = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
        out->assign(reinterpret_cast<const char*>(b + 4), n);
        return 0;
    }
    return resultToUtf8(value, out);
}

// 17, 71 with the body so far, the 10-byte block and the value's bytes through Sapvs2.
int send_long(request_body& body, const std::string& bytes, uint16_t type) {
    if (Sapvs2 == nullptr) return err_tvl(26, "%s:%d.%s", "src/mkfield", __LINE__, "Sapvs2");
    const int n = static_cast<int>(bytes.size());
    varraz(Sapvs2);
    // The buffer is extended to the value's size before the copy, as the previous value may have
    // been shorter.
    int st = varext(Sapvs2, n);
    if (st < 0) return st;
    std::memcpy(Sapvs2->data, bytes.data(), bytes.size());
    Sapvs2->length = n;
    Sapvs2->data[n] = 0;
    // Replaces the short-value function code that the caller already put at offset 1; the class
    // byte and the identity stay valid for the long form.
    body.data[1] = static_cast<char>(TM_LONG_VALUE);
    if (body.cut) return err_tvl(26, "%s:%d.%s", "src/mkfield", __LINE__, "request too long");
    st = wr_req(Tcomid, 0, body.length, body.data);
    if (st < 0) return st;
    request_body head;
    // This length counts the six bytes after it in the block plus the value. A value of 300 bytes
    // gives 306 here and 300 in the block's last field.
    head.u32(static_cast<uint32_t>(n + 6));
    head.byte(type & 0xFF);
    head.byte(4);
    head.u32(static_cast<uint32_t>(n));
    st = wl_req(Tcomid, head.data, head.length);
    // An empty value ends with the block itself, without a zero-length write.
    if (st >= 0 && n > 0) st = wl_req(Tcomid, Sapvs2->data, n);
    if (st < 0) return st;
    return req_ex(Tcomid);
}

}  // namespace

void gistou(int page, const mktbl* table, const mkzn* zone, s_mis* identity) {
    const std::string prefix = page_prefix(page);
    if (prefix.empty()) {
        identity->text[0] = 0;
        return;
    }
    if (table != nullptr) {
        const s_ctb* column = current_column(table);
        // The column's own code needs both a current column and a client that understands it;
        // otherwise the table identifier stands in and the ordinal below tells the column.
        const bool coded = column != nullptr && !old_client();
        put_text(identity, prefix + (coded ? column->code : table->ident));
        identity->line = static_cast<uint16_t>(table->t_lig);
        identity->column = column != nullptr ? column->ordinal : 0;
        return;
    }
    // Without a zone the bare page prefix identifies the page.
    put_text(identity, zone != nullptr ? prefix + zone->ident : prefix);
    identity->line = 0;
    identity->column = 0;
}

void clientGetFieldInstance(int page, const mkzn* zone, const mktbl* table, int no_action,
                            s_mis* identity) {
    // The flag has no effect without a table; the call then falls through to the named form.
    if (no_action != 0 && table != nullptr) {
        tvl::log::trace(UI, "clientGetFieldInstance table");
        const s_ctb* column = current_column(table);
        identity->text[0] = 0;
        identity->line = static_cast<uint16_t>(table->t_lig);
        identity->column = column != nullptr ? column->ordinal : 0;
        return;
    }
    tvl::log::trace(UI, "clientGetFieldInstance other");
    gistou(page, table, zone, identity);
}

// Takes the zone from the state, builds its identity, picks the short or long form by the value's
// type and size, and marks the element as shown once the send has succeeded.
int clientSendValue(stpg* state, res_u* value, int force) {
    tvl::log::trace(UI, "clientSendValue(opt:%i)", force);
    const mkzn* zone = state->p_mkz;
    // The first two identifier characters form one number, so "AB" gives 0x4142 and an identifier
    // with both bytes zero gives 0.
    const int code = zone != nullptr ? (static_cast<unsigned char>(zone->ident[0]) << 8) |
                                           static_cast<unsigned char>(zone->ident[1])
                                     : 0;
    // A zone of kind 0 is refused for old clients alone, because their request would carry that
    // kind. The caller gets 0, as after a send.
    if (zone == nullptr || code == 0 || (zone->kind == 0 && old_client())) {
        tvl::log::trace(UI, "clientSendValue invalid parameters");
        return 0;
    }
    mkpg* page = state->p_mkp;
    // The maps lie one after another, map_size bytes each, so with a map_size of 10 map 3 starts
    // at byte 30.
    const unsigned char* shown = page->maps != nullptr ? page->maps + 3 * page->map_size : nullptr;
    // Table cells skip this test and are sent each time.
    if (force == 0 && state->p_tbl == nullptr && shown != nullptr &&
        sp_div(shown, zone->var, zone->mk_ind) != 0) {
        tvl::log::trace(UI, "clientSendValue optimizations");
        return 0;
    }
    s_mis identity{};
    clientGetFieldInstance(page->slot, zone, state->p_tbl, state->p_fkl, &identity);
    request_body body = field_request(RQ_TERMINAL, TM_VALUE,
                                      state->p_tbl != nullptr ? TABLE_COLUMN_KIND : zone->kind,
                                      &identity);
    int st = 0;
    std::string bytes;
    // The text is converted before the form is chosen, because the limit counts UTF-8 bytes and
    // not characters.
    const bool text = value->type == TYP_CLBFILE;
    if (text || value->type == TYP_BLBFILE) {
        st = long_value_bytes(value, &bytes);
        if (st < 0) return st;
    }
    // A text of 254 bytes still goes in the short form and one of 255 in the long form; a blob
    // uses the long form whatever its size.
    if (value->type == TYP_BLBFILE || (text && bytes.size() > SHORT_TEXT_MAX)) {
        st = send_long(body, bytes, value->type);
    } else {
        if (value->type == TYP_NONE) {
            body.u16(0);
            tvl::log::trace(UI, "clientSendValue send type 0");
        } else {
            // The value may fill what is left of the smaller limit: after 20 bytes of header, at
            // most 1481 of the 1501.
            const int room = std::min(body.room(), VALUE_REQUEST_SIZE - body.length);
            const int n = rs2akp(reinterpret_cast<unsigned char*>(body.data + body.length), room,
                                 value, 0);
            if (n < 0) return n;
            // Nothing encoded is an error here, since the request would otherwise go out without
            // its value.
            if (n == 0) return err_tvl(26, "%s:%d.%s", "src/mkfield", __LINE__, "clientSendValue");
            // The encoder wrote straight into the body's data, so the length is advanced by hand.
            body.length += n;
            tvl::log::trace(UI, "clientSendValue send type default");
        }
        st = send(body, static_cast<int>(state->p_clr));
    }
    if (st < 0) return st;
    // Set after the status test, so that a failed send does not make a later call skip the value.
    chav(3, zone->var, zone->mk_ind, 1);
    return 0;
}

int clientBuildEditFieldRequest(char* buffer, int size, const s_mis* identity) {
    const request_body body = field_request(RQ_SCREEN, SC_EDIT, kind_of(identity), identity);
    // A request that does not fit yields length 0 and leaves the buffer untouched, so callers must
    // not take 0 for a usable request.
    if (body.cut || body.length > size) return 0;
    std::memcpy(buffer, body.data, static_cast<size_t>(body.length));
    return body.length;
}

int clientGetEditFieldRequest(stpg* state, char* buffer, int size) {
    tvl::log::trace(UI, "clientGetEditFieldRequest");
    s_mis identity{};
    clientGetFieldInstance(state->p_mkp->slot, state->p_mkz, state->p_tbl, state->p_fkl,
                           &identity);
    return clientBuildEditFieldRequest(buffer, size, &identity);
}

int gong(stpg* state, char* buffer, int size) {
    const char* tab = state->p_mkp->tab.ident;
    if (tab[0] == 0) return 0;
    s_mis identity{};
    // Line and column stay 0 from the initialisation, which makes the tab a plain field for
    // kind_of.
    std::snprintf(identity.text, sizeof identity.text, "%.13s", tab);
    return clientBuildEditFieldRequest(buffer, size, &identity);
}

int modfor(const s_mis* identity, const char* format) {
    request_body body = field_request(RQ_SCREEN, SC_FORMAT, kind_of(identity), identity);
    body.string8(format);
    return send(body);
}

int grizon(int page, const mkzn* zone, const mktbl* table, int operation) {
    s_mis identity{};
    tvl::log::trace(UI, "clientGetFieldInstance other");
    gistou(page, table, zone, &identity);
    // The kind follows from the table being given, not from the line, so a table whose current
    // line is 0 is still a cell.
    request_body body = field_request(RQ_SCREEN, SC_ZONE_SWITCH,
                                      table != nullptr ? FIELD_KIND_CELL : FIELD_KIND_FIELD,
                                      &identity);
    body.byte(operation);
    tvl::log::trace(UI, "%i sent to client (1->actzo, 2->diszo, 3->grizo)", operation);
    return send(body);
}

int discmb(const s_mis* identity, int value) {
    // An old client learns that the target is a cell from the function code here, not from a kind
    // byte, which is why the body is built without field_request.
    const bool cell = old_client() && (identity->line != 0 || identity->column != 0);
    request_body body;
    body.byte(RQ_SCREEN);
    body.byte(cell ? SC_SETTING_CELL : SC_SETTING);
    body.identity(Reqist, identity);
    body.byte(value);
    return send(body);
}
