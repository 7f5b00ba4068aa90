#include "ui/uireq.h"

#include <stdexcept>

#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/utf.h"
#include "ui/dataentry.h"
#include "ui/identity.h"
#include "ui/request_body.h"
#include "ui/window.h"

io_functions ioFunction{};

namespace {

// Longest column title a column creation request carries, as a string parameter.
constexpr int COLUMN_TITLE_MAX = 241;

request_body creation(int kind) {
    request_body body;
    body.byte(RQ_SCREEN);
    body.byte(SC_CREATE);
    body.byte(kind);
    return body;
}

// Sends a body built here; one that did not fit is not sent at all.
int send(const request_body& body, int header = 0) {
    if (body.cut) return err_tvl(26, "%s:%d.%s", "src/iocom", __LINE__, "request too long");
    return snd_rq(Tcomid, header, body.data, body.length);
}

// A part window or a tab, then its attachment to its parent through the slot (p, b, 0, 0).
int send_attached(const request_body& body, uint32_t p, uint32_t b) {
    const int st = send(body);
    if (st < 0) return st;
    return ioFunction.ratreq(p, b, 0, 0);
}

int units(const char16_t* text) {
    int n = 0;
    if (text != nullptr)
        while (text[n] != 0) ++n;
    return n;
}

bool empty(const char16_t* text) { return text == nullptr || text[0] == 0; }

}  // namespace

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
    const bool placed = id->line != 0 || id->column != 0;
    const struct {
        const char16_t* text;
        int function;
    } helps[] = {{text1, placed ? SC_HELP_FIRST_AT : SC_HELP_FIRST},
                 {text2, placed ? SC_HELP_AT : SC_HELP}};
    for (const auto& help : helps) {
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
    body.u16(units(label) * 4);
    body.byte(0);
    return send(body, Cfen[0]);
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
    return st < 0 ? st : body.length;
}

void iniIoFunctions() {
    ioFunction = {cretin, cretin, cretin, cretin, cretin, cretin, cretin, cretin,
                  cretin, cretin, cretin, cretin, cretin, cretin, cretin};
}

void iniCreateTable() {
    iniIoFunctions();
    if (getProtocolVersion(Tcomid) > 1) return;
    ioFunction.creblk = creblk;
    ioFunction.crefond = crefond;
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
