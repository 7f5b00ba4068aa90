#include "ui/session.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "comm/channel.h"
#include "comm/connect.h"
#include "comm/request.h"
#include "comm/socket.h"
#include "comm/sysvar.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/utf.h"
#include "interp/systemstmt.h"
#include "interp/uiservices.h"
#include "server/registry.h"
#include "ui/inputbox.h"
#include "ui/peerui.h"
#include "ui/printer.h"
#include "ui/tercom.h"
#include "ui/uireq.h"
#include "ui/window.h"
#include "values/date.h"
#include "values/layout.h"
#include "values/result.h"

char Tsrhst[255] = "";
int Tsrsrv = 0;
int Tsract = 0;
bjob_fn Do_bjob[BJOB_SLOTS] = {};

namespace {

constexpr tvl::log::channel TRACE = tvl::log::GENERAL;
constexpr const char* SOURCE = "src/iocom";

// Host slot of this machine in the channel keys.
constexpr int LOCAL_HOST_SLOT = 1;
// The notice a batch session started with both notice and batch flags writes on standard output.
constexpr unsigned char BATCH_NOTICE[] = {0x01, 0x03, 0x0E, 0x32, 0x00};
// Body of the web front-end session's opening request, and the digits it starts with.
constexpr int FRONT_END_OPENING = 448;
constexpr char FRONT_END_DIGITS[] = "000000000000";

int internal_error(int line, const char* function) {
    return err_tvl(26, "%s:%d.%s", SOURCE, line, function);
}

// The failure of a system call, from its errno.
int system_error(int line, const char* function) {
    return err_tvl(static_cast<int16_t>(-set_vstat1(errno)), "%s:%d.%s", SOURCE, line, function);
}

// A decimal number filling the whole text.
bool decimal(std::string_view text, int* out) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, *out);
    return ec == std::errc() && stop == end;
}

// Copies an 8-bit text into a caller's buffer of at least 255 bytes.
void put_text(char* target, std::string_view text) {
    const size_t n = std::min(text.size(), static_cast<size_t>(254));
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

// Copies a line as UTF-16 into a caller's buffer of at least units + 1 units.
void put_text16(char16_t* target, std::string_view text, size_t units = 255) {
    // A client may write 8-bit text.
    const std::u16string wide = convert::utf8::utf16_or_8bit(text);
    const size_t n = std::min(wide.size(), units);
    std::memcpy(target, wide.data(), n * sizeof(char16_t));
    target[n] = 0;
}

// One start-up line from standard input, read a byte at a time so that nothing past its line end
// is taken from the channel that reads there next. At most 254 characters are read and the last
// one (the line end) dropped; the rest of a longer line is read and dropped so that the next line
// starts in step, up to STARTUP_DISCARD_MAX bytes, so that a peer writing without line ends
// cannot keep the engine reading. Interrupted reads are repeated. End of input before the line
// end fails. A secret line (the password) is traced masked.
int readLine(std::string& line, bool secret) {
    line.clear();
    size_t dropped = 0;
    for (;;) {
        char c;
        const ssize_t r = read(STDIN_FILENO, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return system_error(__LINE__, "readLine");
        if (r == 0) return internal_error(__LINE__, "readLine");
        if (c == '\n') break;
        if (line.size() + 1 < STARTUP_LINE_MAX) line.push_back(c);
        else if (++dropped > STARTUP_DISCARD_MAX) return internal_error(__LINE__, "readLine");
    }
    tvl::log::trace(TRACE, "readLine => %s", secret ? "******" : line.c_str());
    return 0;
}

// The text of a number or date line without the CR of a CR LF line end; empty when it gives
// none.
std::string_view number_text(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// The decimal number of a number line that is not empty.
int number_of(std::string_view text, int* out) {
    return decimal(text, out) ? 0 : internal_error(__LINE__, "servin");
}

// The listener port of line 15: a TCP port, or 0 when the client tells it at connect time.
int port_of(std::string_view text, int* out) {
    int port = 0;
    const int st = number_of(text, &port);
    if (st < 0) return st;
    if (port < 0 || port > TCP_PORT_MAX) return internal_error(__LINE__, "servin");
    *out = port;
    return 0;
}

struct startup_texts {
    char* title;
    char* host;
    char* text5;
    char16_t* text6;
    char16_t* text7;
    unsigned char* date;
    char* text9;
    char* text10;
    char* text11;
    char* text12;
    char* text13;
};

// A "kept" line: it sets the text only when the caller left it empty.
void keep(char* target, const std::string& line) {
    if (target[0] == '\0') put_text(target, line);
}
void keep16(char16_t* target, const std::string& line) {
    if (target[0] == 0) put_text16(target, line);
}

// The day number of line 6 in three bytes, most significant first.
int put_date(unsigned char* target, std::string_view line) {
    int day = 0;
    if (!line.empty()) {
        const int st = gtolddate(std::string(line).c_str(), &day);
        if (st < 0) return st;
    }
    target[0] = static_cast<unsigned char>(day >> 16);
    target[1] = static_cast<unsigned char>(day >> 8);
    target[2] = static_cast<unsigned char>(day);
    return 0;
}

struct startup_values {
    client_protocol protocol{};
    std::string processes;
    int port = 0;
    int session = 0;
    bool batch = false;
};

// Reads the seventeen start-up lines into the texts and values.
int read_startup_lines(const startup_texts& t, startup_values* v) {
    std::string line;
    for (int n = 1; n <= STARTUP_LINES; ++n) {
        int st = readLine(line, n == STARTUP_PASSWORD_LINE);
        if (st < 0) return st;
        const std::string_view number_line = number_text(line);
        int number = 0;
        switch (n) {
            case 1: {
                const size_t at = line.find('@');
                const std::string before = at == std::string::npos ? "" : line.substr(0, at);
                const std::string after = at == std::string::npos ? line : line.substr(at + 1);
                keep(t.text10, before);
                keep(t.title, after);
                break;
            }
            case 2: st = protocol_from_line(line.c_str(), &v->protocol); break;
            case 3: keep(t.text5, line); break;
            case 4: keep16(t.text6, line); break;
            case 5: keep16(t.text7, line); break;
            case 6: st = put_date(t.date, number_line); break;
            case 7: keep(t.text9, line); break;
            case 8: keep(t.text11, line); break;
            case 9: keep(t.text12, line); break;
            case 10: keep(t.text13, line); break;
            case 11:
                if (number_line.empty()) break;
                st = number_of(number_line, &number);
                if (st >= 0) usrtyp(0, number);
                break;
            case 12: v->processes = line; break;
            case 13:
                if (number_line.empty()) break;
                st = number_of(number_line, &number);
                if (st < 0) break;
                tvl::log::open(static_cast<tvl::log::channel>(number) & tvl::log::OUTSIDE_MASK, "",
                               0, "");
                break;
            case 14:
                if (!line.empty()) put_text(t.host, line);
                break;
            case 15:
                if (!number_line.empty()) st = port_of(number_line, &v->port);
                break;
            case 16:
                if (!number_line.empty()) st = number_of(number_line, &number);
                v->batch = number != 0;
                break;
            case 17:
                if (!number_line.empty()) st = number_of(number_line, &v->session);
                break;
        }
        if (st < 0) return st;
    }
    return 0;
}

// Writes all n bytes on standard output, again after an interruption or a short write.
int write_stdout(const void* data, size_t n) {
    const char* bytes = static_cast<const char*>(data);
    for (size_t done = 0; done < n;) {
        const ssize_t w = write(STDOUT_FILENO, bytes + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return system_error(__LINE__, "servin");
        if (w == 0) return internal_error(__LINE__, "servin");
        done += static_cast<size_t>(w);
    }
    return 0;
}

// Writes the eight values the front-end program started here reads first, a line each.
int hand_startup_values(const startup_texts& t) {
    std::string out;
    const auto line = [&out](std::string_view text) {
        out.append(text);
        out.push_back('\n');
    };
    bool unpaired = false;
    const auto line16 = [&line, &unpaired](const char16_t* text) {
        std::string utf8;
        try {
            utf8 = convert::utf16::utf8(text);
        } catch (const std::range_error&) {
            unpaired = true;
        }
        cut_utf8(&utf8, 255);
        line(utf8);
    };
    line(t.text5);
    line16(t.text6);
    line16(t.text7);
    line(t.text10);
    line(t.text11);
    line(t.title);
    line(t.text12);
    line(t.text13);
    if (unpaired) return internal_error(__LINE__, "servin");
    return write_stdout(out.data(), out.size());
}

// SIZREQ, when it is a decimal number, gives the client channel's buffering size (setbrq keeps 0
// to 4,096); anything else leaves the default.
void apply_buffering() {
    setbrq(Tcomid, SESSION_BUFFERING);
    const char* text = std::getenv("SIZREQ");
    int size = 0;
    if (text != nullptr && decimal(text, &size)) setbrq(Tcomid, size);
}

// The batch session: no client, every request decoded in process with the no-op handlers.
int open_batch_channel(int mode) {
    Reqist = reqnis;
    dumist();
    int st = serverInitialize("", nullptr, SERVICE_ZQ, rq_exe, &Tcomid);
    if (st < 0) return st;
    st = setProtocolVersion(Tcomid, BATCH_PROTOCOL_VERSION);
    if (st < 0) return st;
    if (mode == 6) return write_stdout(BATCH_NOTICE, sizeof BATCH_NOTICE);
    return 0;
}

// Steps 5 to 7 of a session start, on Tcomid: the server object, window 1 and its title, and
// the printer probe for clients of version 6 and above outside a batch session.
int open_main_window(const char* title) {
    const unsigned char create[] = {RQ_SCREEN, SC_CREATE, OU_SER};
    int st = snd_rq(Tcomid, 1, create, sizeof create);
    if (st < 0) return st;
    st = boxact(1, 0, '9');
    if (st < 0) return st;
    obifnot("_ad1", 0, 1, 0, 1);
    Cfen[0] = 1;
    char16_t wide[257];
    put_text16(wide, title != nullptr ? title : "", 256);
    st = boxtit(1, wide);
    if (st < 0) return st;
    if (getProtocolVersion(Tcomid) < 6 || (Pipcom & 4) != 0) return 0;
    st = openPrinter("#", STMT_CALLUI);
    if (st >= 0) st = sendHeaderToPrinter();
    // A probe that opened a service channel of its own ends it, whatever it gave.
    closePrinters(0);
    return st < 0 ? st : 0;
}

}  // namespace

client_protocol protocol_from_version(int version) {
    if (version > PROTOCOL_VERSION_MAX) version = PROTOCOL_VERSION_MAX;
    if (version <= 6) version = std::max(version - 1, 0);
    return {version, version <= 1 ? reqais : reqnis};
}

int protocol_from_line(const char* line, client_protocol* out) {
    const std::string_view text = line;
    if (text.size() < 6) return internal_error(__LINE__, "servin");
    const unsigned char sixth = static_cast<unsigned char>(text[5]);
    if (sixth > '9') {
        *out = protocol_from_version(sixth);
        out->encoder = reqnis;
        return 0;
    }
    // The digits from the fourth character up to the first other one; beyond the highest
    // version a number is only "too high".
    const auto digit = [&text](size_t i) {
        return i < text.size() && text[i] >= '0' && text[i] <= '9';
    };
    if (!digit(3)) return internal_error(__LINE__, "servin");
    int version = 0;
    for (size_t i = 3; digit(i); ++i)
        version = std::min(version * 10 + (text[i] - '0'), PROTOCOL_VERSION_MAX + 1);
    *out = protocol_from_version(version);
    return 0;
}

int ini_com0(int protocol_version) {
    int st = comSlot(SERVICE_ZQ, LOCAL_HOST_SLOT, &Tcomid);
    if (st != 0) return st;
    char name[64];
    std::snprintf(name, sizeof name, "Communication(%d,%d)", 1, 1);
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, name);
    if (group == 0) return -Errtvl;
    s_abv key;
    comabv(SERVICE_ZQ, LOCAL_HOST_SLOT, &key);
    st = i_tcom(Tcomid, &key, group, COM_PIPE, STDOUT_FILENO, STDIN_FILENO, STDOUT_FILENO,
                STDIN_FILENO, protocol_version, nullptr);
    return st < 0 ? st : 0;
}

int servin(char* title, int mode, char* host, char* text5, char16_t* text6, char16_t* text7,
           unsigned char* date, char* text9, char* text10, char* text11, char* text12,
           char* text13, int* port, int* session) {
    tvl::log::trace(TRACE, "servin");
    const startup_texts t{title, host, text5, text6, text7, date, text9, text10, text11, text12,
                          text13};
    startup_values v;
    if (mode == 4) {
        usrtyp(0, 3);
    } else {
        if ((mode & 1) != 0) {
            int st = serverInitialize("", nullptr, SERVICE_ZQ, nullptr, &Tcomid);
            if (st < 0) return st;
            st = condup(Tcomid, STDIN_FILENO, STDOUT_FILENO);
            if (st < 0) return st;
            st = hand_startup_values(t);
            if (st < 0) return st;
        }
        int st = read_startup_lines(t, &v);
        if (st < 0) return st;
        // A malformed process list does not stop the session; its error is not kept.
        if (usrpzq(v.processes.c_str()) < 0) raz_err();
        if (v.batch) mode |= 4;
        *port = v.port;
        *session = v.session;
    }
    if ((mode & 4) != 0) {
        const int st = open_batch_channel(mode);
        return st < 0 ? st : mode;
    }
    Reqist = v.protocol.encoder;
    if ((mode & 1) == 0) {
        const int st = ini_com0(v.protocol.version);
        if (st < 0) return st;
    }
    apply_buffering();
    return mode;
}

int ini_ioc(char* title, int* mode, char* host, void (*)(), char* text5, char16_t* text6,
            char16_t* text7, unsigned char* date, char* text9, char* text10, char* text11,
            char* text12, char* text13) {
    tvl::log::trace(TRACE, "ini_ioc");
    setConnectClientFunction(connectClient);
    int port = 0;
    int session = 0;
    const int st = servin(title, *mode, host, text5, text6, text7, date, text9, text10, text11,
                          text12, text13, &port, &session);
    if (st < 0) return st;
    *mode = st;
    Pipcom = st;
    put_text(Tsrhst, host != nullptr ? host : "");
    Tsrsrv = port;
    Tsract = session;
    iniCreateTable();
    const int opened = open_main_window(title);
    return opened < 0 ? opened : 1;
}

int send_vlq_ioc(void (*)(), int protocol_version, int mode, const char* title) {
    const client_protocol p = protocol_from_version(protocol_version);
    Reqist = p.encoder;
    int st = setProtocolVersion(Tcomid, p.version);
    if (st < 0) return st;
    setConnectClientFunction(connectClient);
    Pipcom = mode;
    Tsrhst[0] = '\0';
    Tsrsrv = 0;
    Tsract = 0;
    iniCreateTable();
    unsigned char body[FRONT_END_OPENING] = {RQ_SCREEN, SC_BLOCK,
                                             (FRONT_END_OPENING - 4) >> 8,
                                             (FRONT_END_OPENING - 4) & 0xFF};
    std::memcpy(body + 4, FRONT_END_DIGITS, sizeof FRONT_END_DIGITS - 1);
    st = snd_rq(Tcomid, 1, body, sizeof body);
    if (st < 0) return st;
    return open_main_window(title);
}

int connectClient(int descriptors[2], int* mode) {
    tvl::log::trace(TRACE, "connectClient");
    *mode = COM_SOCKET;
    const unsigned char ask[] = {RQ_TERMINAL, TM_CONNECT};
    int st = snd_rq(Tcomid, Cfen[0], ask, sizeof ask);
    if (st < 0) return st;
    unsigned char n = 0;
    st = rl_ack(Tcomid, &n, 1);
    if (st < 0) return st;
    if (n == 0) return err_tvl(50, "connectClient");
    unsigned char answer[255];
    st = rl_ack(Tcomid, answer, n);
    if (st < 0) return st;
    int port = Tsrsrv;
    if (port == 0) {
        if (n < 2) return err_tvl(50, "connectClient");
        port = answer[0] << 8 | answer[1];
    }
    // The listener port is also a system variable a program may have set.
    if (port < 1 || port > TCP_PORT_MAX) return internal_error(__LINE__, "connectClient");
    int socket = -1;
    st = openSocket(Tsrhst, port, &socket);
    if (st < 0) return st;
    descriptors[0] = socket;
    descriptors[1] = socket;
    return 0;
}

int ini_vioc() {
    const sysvar_row rows[] = {
        {42, Tsrhst, TYP_CHAR, sizeof Tsrhst, 1, nullptr},
        {43, &Tsrsrv, TYP_INTEGER, 4, 1, io_long},
        {44, &Tsract, TYP_INTEGER, 4, 1, io_long},
    };
    st_sys_table(rows);
    return 0;
}

int set_bjob(int, bjob_fn callback) {
    for (int slot = 0; slot < BJOB_SLOTS; ++slot) {
        if (Do_bjob[slot] == nullptr) {
            Do_bjob[slot] = callback;
            return slot;
        }
    }
    return err_tvl(26, "wait_job");
}

namespace {

// Sends what waits on the client channel and closes its writing side; the status of the request
// sent before, when it failed, else that of the flush.
int close_client_channel(int sent) {
    const int flushed = flushreq(Tcomid);
    clocom(Tcomid);
    return sent < 0 ? sent : flushed;
}

// The session-end request: the text, fourteen empty strings, "0" and an empty string. A text
// too long for the body leaves no room for the strings after it: the status of the first that
// does not fit.
int session_end_request(const char* text) {
    char body[REQ_BUFFER_SIZE];
    body[0] = RQ_SCREEN;
    body[1] = SC_SESSION_END;
    int n = 2;
    const char* strings[17] = {text != nullptr ? text : ""};
    for (const char*& s : strings)
        if (s == nullptr) s = "";
    strings[15] = "0";
    for (const char* s : strings) {
        const int k = reqstr(body + n, static_cast<int>(sizeof body) - n, s);
        if (k < 0) return k;
        n += k;
    }
    return snd_rq(Tcomid, 0, body, n);
}

}  // namespace

int rebter(const char* text) {
    tvl::log::trace(TRACE, "rebter('%s')", text != nullptr ? text : "");
    if (Tcomid == 0) return 0;
    return close_client_channel(session_end_request(text));
}

int cloter(int code) {
    tvl::log::trace(TRACE, "cloter(%d)", code);
    if (Tcomid == 0) return 0;
    const unsigned char body[] = {RQ_SCREEN, SC_CLOSE, static_cast<unsigned char>(code)};
    return close_client_channel(snd_rq(Tcomid, Cfen[0], body, sizeof body));
}

int napter(const char* text) {
    tvl::log::trace(TRACE, "napter('%.255s')", text != nullptr ? text : "");
    if (Tcomid == 0) return 0;
    char body[2 + 4 + 1024];
    body[0] = RQ_SCREEN;
    body[1] = SC_NAP;
    const int n = 2 + reqstr(body + 2, sizeof body - 2, text != nullptr ? text : "");
    return snd_rq(Tcomid, 0, body, n);
}
