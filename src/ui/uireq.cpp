/*
 * Builds the requests that create windows, fields, buttons, tables and their parts on the client.
 * A function fills a request_body field by field, in the order the client reads it, and hands it
 * to the local send, which refuses a body that was cut. Callers can reach many of these functions
 * through the ioFunction table, which iniCreateTable fills for protocol version 1 or less and
 * otherwise leaves on cretin. Parts that belong to a parent are created first and then attached
 * through the table's ratreq slot.
 */
#include "ui/uireq.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/utf.h"
#include "ui/dataentry.h"
#include "ui/identity.h"
#include "ui/inpfmt.h"
#include "ui/labels.h"
#include "ui/request_body.h"
#include "ui/window.h"

namespace {

// One cretin per slot, in slot order; a slot added to io_functions needs its entry here too, or
// the reset does not cover it.
io_functions no_builders() {
    return {cretin, cretin, cretin, cretin, cretin, cretin, cretin, cretin,
            cretin, cretin, cretin, cretin, cretin, cretin, cretin};
}

}  // namespace

// Starts a body with the three bytes that lead a creation request; the caller appends the fields
// after them.
request_body creation(int kind) {
    request_body body;
    body.byte(RQ_SCREEN);
    body.byte(SC_CREATE);
    body.byte(kind);
    return body;
}

// Every slot cretin until a session fills the table: a mask loaded with no client open sends
// nothing rather than calling through an empty slot.
io_functions ioFunction = no_builders();

namespace {

// Longest column title a column creation request carries, as a string parameter.
constexpr int COLUMN_TITLE_MAX = 241;

// Sends a body built here; one that did not fit is not sent at all.
int send(const request_body& body, int header = 0) {
    if (body.cut) return err_tvl(26, "%s:%d.%s", "src/iocom", __LINE__, "request too long");
    return snd_rq(Tcomid, header, body.data, body.length);
}

// A part window or a tab, then its attachment to its parent through the slot (p, b, 0, 0).
int send_attached(const request_body& body, uint32_t p, uint32_t b) {
    // The attachment names the part just created, so it is skipped when the creation fails. It
    // goes through the slot rather than to ratreq directly, so it follows whatever the table
    // holds.
    const int st = send(body);
    if (st < 0) return st;
    return ioFunction.ratreq(p, b, 0, 0);
}

// Counts UTF-16 units, not characters: a surrogate pair counts as two, and a null text as 0.
int units(const char16_t* text) {
    int n = 0;
    if (text != nullptr)
        while (text[n] != 0) ++n;
    return n;
}

bool empty(const char16_t* text) { return text == nullptr || text[0] == 0; }

}  // namespace

// Returns the status of the send without waiting for an answer from the client, unlike ratreq.
int creblk(uint32_t a, int b, int d, int v) {
    request_body body = creation(OU_FRM);
    body.u32(a);
    body.u16(b);
    body.u16(d);
    body.byte(v);
    return send(body);
}

int creong(uint32_t a, int b, int d) {
    request_body body = creation(OU_BOG);
    body.u32(a);
    body.u16(b);
    body.u16(d);
    body.byte(0);
    return send(body);
}

// The parent p is absent from the creation request; only the attachment names it. The body takes d
// and e before v, not in argument order.
int crparbox(uint32_t p, uint32_t b, int v, int d, int e) {
    request_body body = creation(OU_PFN);
    body.u32(b);
    body.u16(d);
    body.u16(e);
    body.byte(v);
    return send_attached(body, p, b);
}

int crefond(uint32_t a, int b, int d, const char16_t* text) {
    request_body body = creation(OU_FND);
    body.u32(a);
    body.u16(b);
    body.u16(d);
    body.string16(text);
    body.byte(0);
    body.byte(0);
    return send(body, Cfen[0]);
}

// The body order differs from the argument order: v goes before d, and w before the title.
int crecol(uint32_t a, uint32_t b, int d, int v, const char16_t* text, int w) {
    request_body body = creation(OU_CTB);
    body.u32(a);
    body.u32(b);
    body.byte(v);
    body.u16(d);
    body.byte(w);
    body.string16(text, COLUMN_TITLE_MAX);
    return send(body);
}

int cretbk(const s_mis* id, const char16_t* text) {
    request_body body;
    body.byte(RQ_SCREEN);
    body.byte(SC_TEXT_BLOCK);
    body.identity(Reqist, id);
    body.string16(text);
    return send(body);
}

int crehlp(const char16_t* text1, const char16_t* text2, const s_mis* id) {
    // id is read before either text is looked at, so it must not be null even when both are empty.
    // A non-zero line or column selects the function codes that end in _AT for both texts.
    const bool placed = id->line != 0 || id->column != 0;
    const struct {
        const char16_t* text;
        int function;
    } helps[] = {{text1, placed ? SC_HELP_FIRST_AT : SC_HELP_FIRST},
                 {text2, placed ? SC_HELP_AT : SC_HELP}};
    for (const auto& help : helps) {
        // An empty text is skipped without changing the other's code: text2 alone still goes out
        // with the second entry's function.
        if (empty(help.text)) continue;
        request_body body;
        body.byte(RQ_SCREEN);
        body.byte(help.function);
        body.identity(Reqist, id);
        body.string16(help.text);
        const int st = send(body);
        if (st < 0) return st;
    }
    return 0;
}

int crebut(uint32_t a, const char16_t* label, const char16_t* text, int code) {
    request_body body = creation(OU_BUT);
    body.u32(a);
    body.string16(label);
    if (!empty(text)) {
        body.byte(0);
        body.byte(12);
        body.u16(code);
        body.string16(u"");
        body.string16(text);
        return send(body);
    }
    body.byte(0);
    body.byte(16);
    // Without a text, code is not sent; the width comes from the label at four per unit, so a
    // label of 5 units gives 20.
    body.u16(units(label) * 4);
    body.byte(0);
    return send(body, Cfen[0]);
}

namespace {

bool has_any(const char* text, const char* letters) {
    return std::strpbrk(text, letters) != nullptr;
}

// The label set a list format names at `name`: "S" or "A" and a chapter, or a set number; the
// option letters after it are not part of the name.
int label_set_of(const char* name) {
    // "S12P" gives "S12" and "7P" gives "7"; the name stops at 12 characters, prefix included.
    std::string set;
    if (*name == 'S' || *name == 'A') set += *name++;
    while (*name >= '0' && *name <= '9' && set.size() < 12) set += *name++;
    return charli(set.c_str());
}

// A radio group: the group request, then one request per item of the label set the format
// names. The set's header text is as long as the set has items.
int send_radio(uint32_t zone, int* width, const char* letters, const char* data) {
    const bool across = letters[1] == 'r';
    const int set = label_set_of(letters + 2);
    char16_t text[LABEL_TEXT];
    lb_fnu(set, -1, text);
    // The count and the item numbers each travel in one byte, hence the limit of 255.
    const int count = std::min(units(text), 255);
    if (*width == 0) *width = ls_for(letters, data) * 4 + 8;
    request_body body = creation(OU_GRD);
    body.u32(zone);
    // Across, the group is as wide as its items together: the width sent is returned.
    if (across) *width *= count;
    // With three items of width 28, a group across is 8 high and 84 wide; one down is 24 high and
    // 28 wide.
    body.u16(across ? 8 : count * 8);
    body.u16(*width);
    body.byte((across ? 5 : 4) + (has_any(letters, "Pp") ? 128 : 0));
    body.byte(count);
    int st = send(body);
    // Each item repeats the zone of its group and carries its number from 1; the first failed send
    // ends the loop.
    for (int i = 1; st >= 0 && i <= count; ++i) {
        lb_fnu(set, i, text);
        request_body item = creation(OU_BRD);
        item.u32(zone);
        item.byte(i);
        item.string16(text);
        st = send(item);
    }
    return st < 0 ? st : OU_GRD;
}

// An image: its height and width from "H/W" in the format data, or the caller's width for both.
int send_image(uint32_t zone, int* width, const char* letters, const char* data) {
    // A caller's width makes a square. With width 0, "20/30" gives height 20 and width 30, and
    // data without a slash sends nothing and returns 0.
    int height = *width;
    const char* slash = std::strchr(data, '/');
    if (*width == 0) {
        if (slash == nullptr) return 0;
        height = std::atoi(data);
        *width = std::atoi(slash + 1);
    }
    request_body body = creation(OU_IMG);
    body.u32(zone);
    body.u16(height);
    body.u16(*width);
    body.byte(letters[1] == 0 ? 1 : 0);
    const int st = send(body);
    return st < 0 ? st : OU_IMG;
}

}  // namespace

// Chooses the kind of field from the first letters of the format. The radio and "LO" tests must
// come before the plain 'L' one, which would catch them too. A width of 0 asks for one computed
// from the format, and the result is written back to the caller; the return value is the kind
// created, 0 for nothing sent, or a negative status.
int credit(uint32_t zone, int* width, const char16_t* edit, const char* data, const char* format,
           const char16_t* label) {
    const char* letters = format != nullptr ? format : "";
    // One leading '+' or '/' is dropped, so "+LO" is handled as "LO".
    if (letters[0] == '+' || letters[0] == '/') ++letters;
    if (letters[0] == '-') {
        *width = 0;
        return 0;
    }
    if (data == nullptr) data = "";
    const bool pressed = has_any(letters, "Pp");
    if (letters[0] == 'L' && (letters[1] == 'R' || letters[1] == 'r'))
        return send_radio(zone, width, letters, data);
    if (letters[0] == 'i') return send_image(zone, width, letters, data);
    int kind = OU_CRX;
    request_body body;
    if (letters[0] == 'L' && letters[1] == 'O') {
        kind = OU_CSX;
        if (*width == 0) *width = ls_for(letters, data) * 4 + 8;
        body = creation(kind);
        body.u32(zone);
        body.u16(8);
        body.u16(*width);
        body.byte(pressed ? 9 : 1);
        body.string16(label);
    } else if (letters[0] == 'L') {
        kind = OU_CMB;
        if (*width == 0) *width = ls_for(letters, data) * 4;
        body = creation(kind);
        body.u32(zone);
        body.u16(8);
        body.u16(*width);
        body.byte(pressed ? 10 : 2);
        body.u16(label_set_of(letters + 1));
    } else if (letters[0] == 'p') {
        kind = OU_BPG;
        if (*width == 0) *width = ls_for("N", data) * 4 + 8;
        body = creation(kind);
        body.u32(zone);
        body.u16(8);
        body.u16(*width);
        // A width of 48 sends 8; the test avoids a division by zero, and a width above 400 sends
        // 0.
        body.byte(*width != 0 ? 400 / *width : 0);
    } else {
        if (*width == 0) {
            // A grouped number of length 9 gains 9 / 3 = 3 places, so 12 places give a width of
            // 48.
            int length = ls_for(letters, data);
            // The client places the group separators of a grouped number itself.
            if (letters[0] == 'N' && std::strchr(letters, '3') != nullptr) length += length / 3;
            *width = length * 4;
        }
        body = creation(kind);
        body.u32(zone);
        body.u16(8);
        body.u16(*width);
        body.byte(letters[0] == 'N' ? 0 : 4);
        body.byte(1);
        body.string16(edit);
    }
    const int st = send(body);
    return st < 0 ? st : kind;
}

int cretab(uint32_t a, int b, int d, const char* text, int v) {
    request_body body = creation(OU_TBL);
    body.u32(a);
    body.u16(b);
    body.u16(d);
    for (const int fixed : {7, 3, 0, 0, 0, 1}) body.byte(fixed);
    body.byte(v);
    body.byte(1);
    body.string8(text);
    return send(body);
}

int ou_ong(uint32_t p, uint32_t b, const char16_t* text) {
    request_body body = creation(OU_ONG);
    body.u32(b);
    body.string16(text);
    body.string16(u"");
    return send_attached(body, p, b);
}

int crebox(int window, int kind, int v, int a, int b, int c, int d) {
    request_body body = creation(kind);
    // Only the low 16 bits are kept, so -1 is sent as 65535.
    for (const int n : {a, b, c, d}) body.u16(n & 0xFFFF);
    body.byte(v);
    body.byte(0);
    body.byte(0);
    return send(body, window);
}

int ratreq(uint32_t a, uint32_t b, int d, int e) {
    request_body body;
    body.byte(RQ_SCREEN);
    body.byte(SC_RATTACH);
    body.u32(a);
    body.u32(b);
    body.u16(d);
    body.u16(e);
    const int st = send(body);
    if (st < 0) return st;
    // The acknowledgement is read only after a successful send, and its result becomes the
    // caller's status.
    return gt_ack();
}

int ou_frm(int window, const char* text) {
    if (getProtocolVersion(Tcomid) <= 1) {
        request_body body = creation(OU_FML);
        body.string8(text);
        return send(body, window);
    }
    const s_mis id = window_identity(window);
    std::u16string content;
    try {
        // The conversion comes before winouv, so a text that is not valid UTF-8 ends in an error
        // with no window opened.
        content = convert::utf8::utf16(text != nullptr ? text : "");
    } catch (const std::range_error&) {
        return err_tvl(10, "%s:%d.%s", "src/iocom", __LINE__, "ou_frm");
    }
    return winouv(&id, u"&FORMULA", u"", u"", content.c_str());
}

int ou_fld(int window, const char* text, const char* data, const char16_t* text16, int value,
           const char16_t* help1, const char16_t* help2) {
    request_body body = creation(OU_FLD);
    if (getProtocolVersion(Tcomid) >= 2) {
        const s_mis id = window_identity(window);
        body.identity(Reqist, &id);
    }
    body.string8(text);
    body.string8(data);
    body.string16(text16);
    body.u16(value);
    body.string16(help1);
    body.string16(help2);
    const int st = send(body, window);
    // Success returns the length of the body sent, not 0.
    return st < 0 ? st : body.length;
}

void iniIoFunctions() { ioFunction = no_builders(); }

void iniCreateTable() {
    // The reset comes first so that builders from an earlier session do not remain when the new
    // client's version is above 1. The version is read once here, so Tcomid must already stand for
    // the new client.
    iniIoFunctions();
    if (getProtocolVersion(Tcomid) > 1) return;
    ioFunction.creblk = creblk;
    ioFunction.crefond = crefond;
    ioFunction.credit = credit;
    ioFunction.crebut = crebut;
    ioFunction.cretab = cretab;
    ioFunction.crecol = crecol;
    ioFunction.creong = creong;
    ioFunction.cretbk = cretbk;
    ioFunction.crehlp = crehlp;
    ioFunction.crparbox = crparbox;
    ioFunction.crebox = crebox;
    ioFunction.ratreq = ratreq;
    ioFunction.ou_ong = ou_ong;
    ioFunction.boxtit = boxtit;
}
