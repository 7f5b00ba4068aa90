/*
 * Holds a conversation with a printer service, or on channel Tcomid when no destination is named.
 * openPrinter picks the channel and sends the request for a statement code; then lines go out,
 * replies are read, and closePrinters ends a separate connection. The functions share Icomid and
 * Impmio, so one conversation runs at a time. With Impmio 1 lines gather in Impbuf and reply lines
 * come through Imprcv; with 0 each text is sent and received directly.
 */
#include "ui/printer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "comm/connect.h"
#include "comm/request.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "foundation/utf.h"
#include "foundation/version.h"
#include "interp/report.h"
#include "interp/systemstmt.h"
#include "interp/uiservices.h"
#include "store/toktab.h"
#include "ui/request_body.h"
#include "values/result.h"

// Channel of the current conversation: 0 when there is none, Tcomid when it shares that channel,
// otherwise a connection that closePrinters has to end.
int Icomid = 0;
int Impmio = 0;

namespace {

using tvl::log::GENERAL;

constexpr int PRINTER = 18;

char Impbuf[PRINTER_BUFFER];  // lines waiting to be sent
int Impnce = 0;               // bytes waiting in Impbuf
char Imprcv[PRINTER_BUFFER];  // reply bytes received
int Impncl = 0;               // bytes held in Imprcv
int Imppsl = 1;               // position of the next one to read, from 1

struct printer_operation {
    int code;       // statement code
    int operation;  // second request byte
    bool strings;   // body: two zero bytes, then three empty strings
    int mio;        // Impmio while the conversation runs
};

// A statement code without a row makes openPrinter fail with error 26. STMT_REPORT sends the bytes
// 18, 1, 0, 0 and three empty strings; STMT_SELIMP sends just 18 and 7.
constexpr printer_operation OPERATIONS[] = {
    {STMT_REPORT, 1, true, 0},    {STMT_SEND, 5, false, 0},     {STMT_SELDEST, 6, false, 1},
    {STMT_SELIMP, 7, false, 1},   {STMT_CALLOCX, 8, false, 1},  {STMT_CALLILOG, 9, false, 1},
    {STMT_LISTIMP, 10, false, 1}, {STMT_GETUI, 11, false, 1},   {STMT_CALLUI, 12, false, 1},
    {STMT_ASKUI, 13, false, 1},   {STMT_RPTSTAT, 123, true, 0}, {STMT_RPTFILE, 124, true, 0},
};

const printer_operation* operation_of(int code) {
    for (const printer_operation& o : OPERATIONS)
        if (o.code == code) return &o;
    return nullptr;
}

const char* keyword(int code) {
    const char* k = recup_tok(3, code);
    return k != nullptr ? k : "";
}

int send_request(int channel, const printer_operation& o) {
    request_body body;
    body.byte(PRINTER);
    body.byte(o.operation);
    if (o.strings) {
        body.u16(0);
        for (int i = 0; i < 3; ++i) body.string8("");
    }
    return snd_rq(channel, 0, body.data, body.length);
}

int failed(const char* destination, int code, int st) {
    tvl::log::trace(GENERAL, "openPrinter(%s,%s) failed with error %i", destination, keyword(code),
                    st);
    return st;
}

// Sends the waiting lines as one data block.
int send_waiting() {
    if (Impnce == 0) return 0;
    const int n = Impnce;
    // Cleared before the send, so lines whose sending fails are not sent a second time.
    Impnce = 0;
    return wi_req(Icomid, Impbuf, n);
}

// Takes the next reply byte, refilling from a data acknowledgement: 1, 0 when the refill gave
// nothing, or the refill's negative status. A marker byte other than 0 in place of the data is
// the peer's status: it ends the reply with error 26, and the bytes of earlier replies are not
// taken again.
int next_reply_byte(char* c) {
    // With 3 bytes held, position 3 reads Imprcv[2] and position 4 refills. After a failed or
    // empty refill Impncl is 0 and Imppsl 1, so the next call asks the peer again.
    if (Imppsl > Impncl) {
        uint32_t length = 0;
        int n = rb_ack_length(Icomid, Imprcv, sizeof Imprcv, &length);
        if (n > 0 && static_cast<uint32_t>(n) != length)
            n = err_tvl(26, "%s:%d.%s", "src/iocimp", __LINE__, "imp_uget");
        Impncl = std::max(n, 0);
        Imppsl = 1;
        if (n <= 0) return n;
    }
    *c = Imprcv[Imppsl - 1];
    ++Imppsl;
    return 1;
}

// Reads big-endian n bytes from the conversation as an unsigned number.
int read_number(int n, uint32_t* number) {
    // The count n must be 1 to 4, the room in bytes. The bytes 01 02 give 258.
    unsigned char bytes[4] = {};
    const int st = rl_ack(Icomid, bytes, n);
    if (st < 0) return st;
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | bytes[i];
    *number = v;
    return 0;
}

}  // namespace

int openPrinter(const char* destination, int code) {
    const char* shown = destination != nullptr ? destination : "";
    tvl::log::trace(GENERAL, "openPrinter(%s,%s)", shown, keyword(code));
    const printer_operation* o = operation_of(code);
    if (o == nullptr) return failed(shown, code, err_tvl(26, "%s", keyword(code)));
    Impmio = o->mio;
    // A separate connection must be ended before Icomid is overwritten, or its channel number
    // would be lost.
    if (Icomid != 0 && Icomid != Tcomid) closePrinters(0);

    if (destination == nullptr || std::strcmp(destination, "#") == 0) {
        Icomid = Tcomid;
        const int st = send_request(Tcomid, *o);
        return st < 0 ? failed(shown, code, st) : 0;
    }
    int channel = 0;
    int st = serverInitialize(destination, nullptr, SERVICE_PRINTER, nullptr, &channel);
    if (st < 0) return failed(shown, code, st);
    // Set before the first request, because the header goes out through Icomid and closePrinters
    // can then end the connection even if a later step fails.
    Icomid = channel;
    const char probe[] = {PRINTER, 12};
    st = snd_rq(channel, 0, probe, sizeof probe);
    if (st >= 0) {
        // The header exchange uses the block form whatever the operation; the operation's own mode
        // returns afterwards, also when the header failed.
        Impmio = 1;
        st = sendHeaderToPrinter();
        Impmio = o->mio;
    }
    if (st >= 0) st = send_request(channel, *o);
    return st < 0 ? failed(shown, code, st) : 0;
}

int sendHeaderToPrinter() {
    char version_text[64];
    version(version_text, sizeof version_text, 3);
    char protocol[16];
    // Version 12 becomes "150012", the form from which optvllistenslf2 reads 12 again.
    std::snprintf(protocol, sizeof protocol, "150%3.3d", getProtocolVersion(Tcomid));
    // The literals are split after \x01 because a hex escape takes in all hex digits that follow:
    // "\x017" would be a single character.
    const std::string lines[] = {
        std::string("UIAction=\x01") + "SetTechnoVers",
        std::string("Id=\x01") + "7",
        std::string("Protocol=\x01") + protocol,
        std::string("Version=\x01") + version_text,
    };
    int st = 0;
    for (const std::string& line : lines)
        if ((st = sendBufferToPrinter(line.c_str())) < 0) return st;
    if ((st = imp_flush()) < 0) return st;

    // An empty line or the end of the data finishes the reply. The count bounds the loop if the
    // peer keeps sending lines.
    for (int count = 0; count < PRINTER_REPLY_LINES; ++count) {
        char reply[PRINTER_REPLY_LINE + 1];
        if (Impmio == 1) {
            st = imp_uget(reply, sizeof reply);
            if (st < 0) return st;
            if (st == 0) return 0;
        } else {
            if ((st = rs_ack(Icomid, reply)) < 0) return st;
            if (reply[0] == 0) return 0;
        }
    }
    return err_tvl(26, "%s:%d.%s", "src/iocimp", __LINE__, "sendHeaderToPrinter");
}

int sendBufferToPrinter(const char* text) {
    if (text == nullptr) text = "";
    tvl::log::trace(GENERAL, "sendBufferToPrinter(%s)", text);
    if (Impmio == 0) return ws_req(Icomid, text);
    const size_t n = std::strlen(text);
    if (n >= PRINTER_BUFFER) return 0;
    // One place is kept for the newline: in an empty buffer, a text of PRINTER_BUFFER - 1 bytes
    // and its newline fit exactly.
    if (Impnce + n > PRINTER_BUFFER - 1) {
        const int st = send_waiting();
        if (st < 0) return st;
    }
    std::memcpy(Impbuf + Impnce, text, n);
    Impnce += static_cast<int>(n);
    Impbuf[Impnce++] = '\n';
    return 0;
}

// Null and values of another type are passed over with 0.
int sendToPrinter(const res_u* value) {
    if (value == nullptr || value->type != TYP_CLBFILE) return 0;
    std::string text;
    try {
        text = convert::utf16::utf8(reinterpret_cast<const tvl::result*>(value)->toU16string());
    } catch (const std::range_error&) {
        return err_tvl(26, "%s:%d.%s", "src/iocimp", __LINE__, "sendToPrinter");
    }
    return sendBufferToPrinter(text.c_str());
}

// The empty block marks the end of the data and is sent even when no line was waiting.
int imp_flush() {
    const int st = send_waiting();
    if (st < 0) return st;
    return wi_req(Icomid, nullptr, 0);
}

// Returns the length stored, without the newline; 0 stands for an empty line, the end of the data
// or an unusable buffer. With Impmio 1 a long line continues in the next call: for size 4, "abcde"
// comes as "abc" and "de". With Impmio 0 the text is cut to fit.
int imp_uget(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    if (Impmio == 0) {
        char text[ACK_TEXT_SIZE];
        const int st = rs_ack(Icomid, text);
        if (st < 0) return st;
        std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
        return static_cast<int>(std::strlen(buffer));
    }
    int n = 0;
    while (n < size - 1) {
        char c = 0;
        const int st = next_reply_byte(&c);
        if (st < 0) {
            // A line the reply broke off is no line.
            buffer[0] = 0;
            return st;
        }
        if (st == 0 || c == '\n') break;
        buffer[n++] = c;
    }
    buffer[n] = 0;
    return n;
}

// The two bytes are unsigned: FF FF gives 65535, where imp_repstat makes -1 of them.
int rep_imp(res_u* value) {
    uint32_t number = 0;
    const int st = read_number(2, &number);
    if (st < 0) return st;
    value->type = TYP_INTEGER;
    value->int_val = number;
    return 0;
}

// The bytes behind the value are read and dropped so that the next reply starts at its first byte.
// A length of 1300 is read as 512, 512 and 276, and is the result.
int imp_rask(res_u* value) {
    int st = clientReadValue(Icomid, value);
    if (st < 0) return st;
    uint32_t status = 0, n = 0;
    if ((st = read_number(1, &status)) < 0 || (st = read_number(2, &n)) < 0) return st;
    for (uint32_t left = n; left > 0;) {
        char drop[512];
        const int part = static_cast<int>(std::min<uint32_t>(left, sizeof drop));
        if ((st = rl_ack(Icomid, drop, part)) < 0) return st;
        left -= static_cast<uint32_t>(part);
    }
    return static_cast<int>(n);
}

int imp_repstat(int code, int* status, res_u* content) {
    *status = 0;
    int kind = 0;
    uint32_t word = 0;
    int st = 0;
    if (code == STMT_RPTSTAT) {
        kind = 1;
        if ((st = read_number(2, &word)) < 0) return st;
        *status = static_cast<int16_t>(word);
    } else if (code == STMT_RPTFILE) {
        kind = 2;
        if ((st = read_number(4, &word)) < 0) return st;
        *status = static_cast<int32_t>(word);
    } else {
        return err_tvl(26, "imp_repstat");
    }
    // The group is needed for opening a file; imp_lob has closed that file again before the group
    // is freed.
    const uint32_t group = tvg_get(nullptr, nullptr, 0, "imp_repstat");
    if (group == 0) return Vstat1 != 0 ? -Vstat1 : -31;
    st = imp_lob(group, kind, content);
    tvg_free(group);
    return st;
}

namespace {

// The destination of a large object's chunks: the value's text or a file.
struct lob_sink {
    int kind;
    int file = -1;
    std::string text;
};

int write_chunk(lob_sink& sink, const char* bytes, int n) {
    if (sink.kind == 2) return tvf_fwrite(sink.file, bytes, n);
    sink.text.append(bytes, static_cast<size_t>(n));
    return 0;
}

}  // namespace

// The object comes in chunks, each behind a four-byte length; a length of 0 or with the top bit
// set ends it. For kind 2 the value holds the file name on entry, otherwise it receives the text.
int imp_lob(uint32_t group, int kind, res_u* value) {
    lob_sink sink{kind, -1, {}};
    auto* text = reinterpret_cast<tvl::result*>(value);
    if (kind == 2) {
        char name[256];
        text->toBuffer(name, sizeof name);
        s_chf chf;
        int st = getFileCanonicalPath(&chf, "", name, "", "", "", nullptr);
        if (st < 0) return st;
        sink.file = tvf_open(group, &chf, "w", 1, NO_LOCK);
        if (sink.file < 0) return sink.file;
    }
    int st = 0;
    int64_t total = 0;
    for (;;) {
        uint32_t length = 0;
        // A length that cannot be read breaks the transfer off: its error is the result.
        if ((st = read_number(4, &length)) < 0) break;
        if (length == 0 || (length & 0x80000000u) != 0) break;
        // The sum has 64 bits, so adding a length near 2^31 cannot wrap around and slip under the
        // limit.
        total += length;
        if (total > PRINTER_LOB_MAX) {
            st = err_tvl(26, "%s:%d.%s", "src/iocimp", __LINE__, "imp_lob");
            break;
        }
        // The chunk is read in pieces, so that its length alone sets aside no memory.
        for (uint32_t left = length; left > 0 && st >= 0;) {
            char piece[4096];
            const int n = static_cast<int>(std::min<uint32_t>(left, sizeof piece));
            st = rl_ack(Icomid, piece, n);
            if (st >= 0) st = write_chunk(sink, piece, n);
            left -= static_cast<uint32_t>(n);
        }
        if (st < 0) break;
    }
    // The file is closed after success and failure alike; an error of the transfer takes
    // precedence over one of the close.
    if (kind == 2) {
        const int closed = tvf_close(sink.file);
        return st < 0 ? st : std::min(closed, 0);
    }
    // The value changes only once the whole text has arrived, so a broken transfer leaves its old
    // content.
    if (st < 0) return st;
    if (value->type != TYP_CLBFILE || value->vsu == nullptr) {
        value->type = TYP_CLBFILE;
        if (const int a = text->allocateClob(512, "imp_lob"); a < 0) return a;
    }
    return std::min(text->copyStringUtf(sink.text), 0);
}

int closePrinters(int which) {
    tvl::log::trace(GENERAL, "closePrinters(%d)", which);
    if (Icomid == 0 || Icomid == Tcomid) return 0;
    const char end[] = {PRINTER, 2, 0};
    // The status of this request is ignored, so the channel is released even when the peer no
    // longer answers.
    snd_rq(Icomid, 0, end, sizeof end);
    // Both descriptors are noted before clocms, so they do not depend on what it does to the Com
    // entry.
    const int in = Com[Icomid] != nullptr ? Com[Icomid]->com_reqin : -1;
    const int out = Com[Icomid] != nullptr ? Com[Icomid]->com_reqout : -1;
    clocms(Icomid);
    if (in >= 0 && in != out) close(in);
    freecms(Icomid);
    Icomid = 0;
    return 0;
}
