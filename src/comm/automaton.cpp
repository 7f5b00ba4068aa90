// The request automaton, the body readers and the parameter decoders.
#include "comm/automaton.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

#include "comm/request.h"
#include "comm/transfer.h"
#include "foundation/encodings.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "store/cells.h"
#include "values/layout.h"

// Walks a request body as a chain of event bytes: afd_an points Prq, Frq and Iak at the body and
// its channel, and afdprs turns the bytes into nodes through the caller's tables. A node's decoder
// takes its parameters off Prq, calls the handler and, unless it is one of the silent ones,
// acknowledges on Iak. Parameter order on the wire is therefore the order of the reader calls.
// Block transfers share the work buffer Pbf, which afd_in must set up first. The last functions
// carry compiled programs and archive headers over the channel as big-endian fields.
const unsigned char* Prq = nullptr;
const unsigned char* Frq = nullptr;
// Channel the decoders acknowledge on; afd_an sets it for one body and restores the previous value
// afterwards.
int Iak = 0;

// Work buffer shared by the block decoders. grow_work may move it, so a pointer into it must not
// be kept across a call that can grow it.
unsigned char* Pbf = nullptr;
uint32_t Sbf = 0;
uint32_t Gbf = 0;

bool Afdtra = false;
// Duration in milliseconds of the first timed sequence; -1 means none has been timed yet. Trq adds
// up the timed ones.
int Lrq = -1;
int Trq = 0;

namespace {

using tvl::log::SERVER;

// Memory category of the work buffer's group.
constexpr uint8_t AFD_CATEGORY = 20;
// Bytes of a string parameter decoded at most.
constexpr int STR_BYTES_MAX = 1504;
// Characters an 8-bit text area holds besides its terminator.
constexpr int STR_CHARS_MAX = 255;

// Negates a nonzero Vstat1, so that callers can test for failure with a single "below zero" check;
// error 31 stands in when Vstat1 holds nothing.
int memory_status(const char* function) {
    return Vstat1 != 0 ? -Vstat1 : err_tvl(31, "%s", function);
}

// The comparison comes before the subtraction because a cursor past the end would otherwise turn
// into a huge unsigned length.
size_t left(const unsigned char* cur, const unsigned char* end) {
    return cur < end ? static_cast<size_t>(end - cur) : 0;
}

// Most significant byte first: 01 02 gives 258. The result holds 32 bits, so n must not exceed 4.
uint32_t get_be(const unsigned char* p, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Writes the low n bytes of v, high byte first, and drops anything above them: 0x12345678 with n =
// 2 writes 56 78.
void put_be(unsigned char* p, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(v >> (8 * (n - 1 - i)));
}

// --- String parameters ---------------------------------------------------------------------

// A string parameter read off a cursor: the byte field m, the character count k and the first
// STR_BYTES_MAX UTF-8 bytes, zero-terminated (missing bytes count as zero).
struct string_param {
    int m = 0;
    int k = 0;
    char bytes[STR_BYTES_MAX + 1] = {};
};

// Reads the parameter at *cursor and consumes it whole; false when fewer than 2 bytes remain
// (nothing consumed).
bool read_string(const unsigned char** cursor, const unsigned char* end, string_param* p) {
    if (left(*cursor, end) < 2) return false;
    p->m = static_cast<int>(get_be(*cursor, 2));
    *cursor += 2;
    if (left(*cursor, end) >= 2) {
        p->k = static_cast<int>(get_be(*cursor, 2));
        *cursor += 2;
    }
    // The byte field also counts the two bytes of the character count: m = 7 with k = 5 announces
    // 5 bytes of text. A value of 2 or less means no text.
    const size_t wanted = p->m > 2 ? static_cast<size_t>(p->m - 2) : 0;
    const size_t taken = std::min(wanted, left(*cursor, end));
    // The copy stops at the array's limit while the cursor moves over all the bytes taken, so the
    // parameter after an overlong string is still found at its start.
    std::memcpy(p->bytes, *cursor, std::min<size_t>(taken, STR_BYTES_MAX));
    *cursor += taken;
    return true;
}

// Decodes at most `chars` characters of the parameter into units (chars + 1 units).
void decode_units(const string_param& p, char16_t* units, int chars) {
    // Filling first leaves zeros behind a text that decodes to fewer characters than asked for,
    // which the loop in nxtstr relies on to stop.
    std::fill(units, units + chars + 1, u'\0');
    if (chars > 0) utftoptu(units, p.bytes, chars + 1);
}

// --- Decoder helpers ---------------------------------------------------------------------------

void trace_decoder(const char* name, int event, int nob) {
    if (tvl::log::enabled(SERVER))
        tvl::log::trace(SERVER, "%s: car = %d nob = %d", name, event, nob);
}

// The 4-byte field of the decoders: 1 to 3 remaining bytes become the high-order bytes.
int32_t dec_long() {
    const size_t n = std::min<size_t>(left(Prq, Frq), 4);
    // Besides marking an absent field as 0, this return keeps the next line from shifting a 32-bit
    // value by 32 bits, which is undefined.
    if (n == 0) return 0;
    // With only 01 02 left, n is 2 and 0x0102 is shifted by 16 to give 0x01020000.
    const uint32_t v = get_be(Prq, n) << (8 * (4 - n));
    Prq += n;
    return static_cast<int32_t>(v);
}

int ack_status(int status) { return wc_ack(Iak, status); }

// The status byte, followed by the value as u32 when `with_value`; one write.
int ack_status_u32(int status, bool with_value, int32_t value) {
    // The status travels as its low byte, so -5 leaves as 251. The value is laid out in either
    // case, and the length passed to wl_ack decides whether it is sent.
    unsigned char b[5] = {static_cast<unsigned char>(status)};
    put_be(b + 1, static_cast<uint32_t>(value), 4);
    return wl_ack(Iak, b, with_value ? 5 : 1);
}

// The status byte, followed by the text as a string acknowledgement (u8 length and at most 255
// bytes) when `with_text`; one write.
int ack_status_text(int status, bool with_text, const char* text) {
    unsigned char b[2 + 255] = {static_cast<unsigned char>(status)};
    if (!with_text) return wl_ack(Iak, b, 1);
    // Cuts the text at 255 bytes, the most the one-byte length can express, and does not need a
    // terminator within them.
    const size_t n = strnlen(text, 255);
    b[1] = static_cast<unsigned char>(n);
    std::memcpy(b + 2, text, n);
    return wl_ack(Iak, b, static_cast<int>(2 + n));
}

// Gives a handler from the table its real signature back. The compiler cannot check the pairing: a
// node's decoder and its handler must agree on the signature, as a call through the wrong type is
// undefined.
template <typename F>
F as(afd_fn handler) {
    return reinterpret_cast<F>(handler);
}

// Makes the work buffer hold at least n bytes; 0 or an error status. Callers bound n by a chunk
// and a reply head.
int grow_work(uint32_t n, const char* function) {
    // The buffer grows but does not shrink. When growing fails, Pbf and Sbf keep their old values,
    // and xndbf1 then uses them to drop the block.
    if (Pbf != nullptr && n <= Sbf) return 0;
    if (Gbf == 0) return err_tvl(26, "%s: work buffer not initialised", function);
    void* block = Pbf == nullptr ? tvg_malloc(Gbf, n) : tvg_realloc(Gbf, Pbf, n);
    if (block == nullptr) return memory_status(function);
    Pbf = static_cast<unsigned char*>(block);
    Sbf = n;
    return 0;
}

// Reads and drops n bytes of the request input, through `scratch` (`size` bytes) when given.
int drain_request(int ids, uint64_t n, unsigned char* scratch, uint32_t size) {
    while (n > 0) {
        // Without scratch the piece is limited by the int length that rl_req takes. With scratch,
        // size must be above zero, or n would not go down and the loop would not end. For example,
        // 5000 bytes through 2048 are read as 2048, 2048 and 904.
        const uint64_t most = scratch != nullptr ? size : INT_MAX;
        const int chunk = static_cast<int>(std::min<uint64_t>(n, most));
        const int st = rl_req(ids, scratch, chunk);
        if (st < 0) return st;
        n -= static_cast<uint64_t>(chunk);
    }
    return 0;
}

// Ends the body at an event the tables do not allow: records error 26 and acknowledges it.
int refuse(int state, int event) {
    // Emptying the window is what stops the loop in afd_an, since the state returned here may well
    // be zero or above.
    Prq = Frq;
    const int st = err_tvl(26, "Unknown nod received : %d", event);
    wc_ack(Iak, st);
    return state;
}

int elapsed_ms(std::chrono::steady_clock::time_point since) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - since)
                                .count());
}

// One operation sequence, timed into Lrq and Trq when the timing trace is on. The clock is read
// only then.
int timed_sequence(std::span<const s_etn> nodes, std::span<const s_trs> transitions,
                   std::span<const afd_fn> handlers, int nob, int state) {
    if (!Afdtra) return afdprs(nodes, transitions, handlers, nob, state);
    const auto start = std::chrono::steady_clock::now();
    const int result = afdprs(nodes, transitions, handlers, nob, state);
    const int ms = elapsed_ms(start);
    // Only the first duration is kept here, while Trq goes on adding: sequences of 5 and 7 ms
    // leave Lrq at 5 and Trq at 12.
    if (Lrq < 0) Lrq = ms;
    Trq += ms;
    tvl::log::trace(tvl::log::TIMING, "Requete : %d, Total : %d", ms, Trq);
    return result;
}

}  // namespace

// --- The automaton ---------------------------------------------------------------------------

int afd_in() {
    Gbf = tvg_get(nullptr, nullptr, AFD_CATEGORY, "Automate Tovrel");
    if (Gbf == 0) return -Vstat1;
    Pbf = static_cast<unsigned char*>(tvg_malloc(Gbf, 256));
    if (Pbf == nullptr) return -Vstat1;
    Sbf = 256;
    return 0;
}

// Runs one sequence of events from the given state until a zero byte, the end of the window or a
// negative next state, and returns the state reached. What decoders and handlers return is not
// looked at, so a failing handler does not stop the sequence.
int afdprs(std::span<const s_etn> nodes, std::span<const s_trs> transitions,
           std::span<const afd_fn> handlers, int nob, int state) {
    int a = state;
    if (Prq >= Frq) return a;
    int e = *Prq++;
    // A zero byte ends the sequence and has already been consumed, so the next call starts on the
    // byte after it.
    if (e == 0) return a;
    for (;;) {
        if (a < 0 || static_cast<size_t>(a) >= nodes.size()) return refuse(a, e);
        const s_etn& node = nodes[static_cast<size_t>(a)];
        // A node without transitions of its own passes the same event on to its next state; no
        // byte is read and no handler runs. A negative next state ends the walk.
        if (node.etn_trs < 0) {
            a = node.etn_nxt;
            if (a < 0) return a;
            continue;
        }
        // Rows of different nodes may overlap in one shared table, so trs_cur must name the node
        // that owns the entry. With etn_trs = 10 and event 3, entry 13 counts for node 2 only if
        // its trs_cur is 2.
        const size_t entry = static_cast<size_t>(node.etn_trs) + static_cast<size_t>(e);
        if (entry >= transitions.size() || transitions[entry].trs_cur != a) return refuse(a, e);
        const int s = transitions[entry].trs_nxt;
        if (tvl::log::enabled(SERVER))
            tvl::log::trace(SERVER, "Automate event:%d => next state:%d", e, s);
        // The entry belongs to this node but leads nowhere: the event is tried again from the
        // node's next state.
        if (s < 0) {
            a = node.etn_nxt;
            if (a < 0) return a;
            continue;
        }
        // The closing action runs when the walk leaves a node for another one, before the new
        // node's handler. Repeating the same node does not trigger it.
        if (s != a && node.etn_act != nullptr) {
            tvl::log::trace(SERVER, "Terminate transition:%d event:%d nob:%d ", a, e, nob);
            node.etn_act(nob, e);
        }
        if (static_cast<size_t>(s) >= handlers.size() || static_cast<size_t>(s) >= nodes.size())
            return refuse(a, e);
        const s_etn& target = nodes[static_cast<size_t>(s)];
        // A null handler is allowed: the node is still entered, but no decoder runs, so none of
        // its parameters are consumed.
        if (afd_fn handler = handlers[static_cast<size_t>(s)]; handler != nullptr) {
            if (target.etn_dec != nullptr) {
                tvl::log::trace(SERVER, "Read parameters and execute node:%d", s);
                target.etn_dec(nob, e, handler);
            } else {
                tvl::log::trace(SERVER, "Execute node:%d", s);
                as<afd_act_fn>(handler)(nob, e);
            }
        }
        // At the end of a sequence the result is the next state of the last node entered, not that
        // node itself.
        if (Prq >= Frq) return target.etn_nxt;
        const int next = *Prq++;
        if (next == 0) return target.etn_nxt;
        // The following event is looked up from the node just entered, so an event's meaning can
        // depend on the one before it.
        a = s;
        e = next;
    }
}

// Runs a whole body made of zero-terminated sequences. The previous window and channel are put
// back at the end, so a handler may run another body from inside this one.
int afd_an(std::span<const s_etn> nodes, std::span<const s_trs> transitions,
           std::span<const afd_fn> handlers, int ids, int nob, int state, const unsigned char* body,
           int length) {
    const unsigned char* saved_prq = Prq;
    const unsigned char* saved_frq = Frq;
    const int saved_iak = Iak;
    Prq = body;
    Frq = body + std::max(length, 0);
    Iak = ids;

    int result = 0;
    if (length > 0 && body[0] != 0) {
        do {
            // Each sequence starts from the same state, not from the one the last ended in. The
            // body 5 0 7 0 0 runs event 5, then event 7, and stops at the second zero in a row.
            result = timed_sequence(nodes, transitions, handlers, nob, state);
        } while (result >= 0 && Prq < Frq && *Prq != 0);
    }

    Prq = saved_prq;
    Frq = saved_frq;
    Iak = saved_iak;
    return result;
}

int afd_f0(int) { return 0; }

// The message is copied before raz_err runs, so the caller gets it as it stood. The text needs
// room for 256 bytes, and the last one is forced to zero.
int afd_er(int, char* text) {
    std::memcpy(text, Errmes, 256);
    text[255] = 0;
    raz_err();
    return 0;
}

// --- Body readers ----------------------------------------------------------------------------

int nxtcar() { return Prq < Frq ? *Prq++ : 0; }

int nxtint() { return nafint(&Prq, Frq); }

// Unlike dec_long, a field of fewer than 4 bytes reads as 0 and is left unconsumed.
int32_t nxtlng() {
    if (left(Prq, Frq) < 4) return 0;
    const uint32_t v = get_be(Prq, 4);
    Prq += 4;
    return static_cast<int32_t>(v);
}

void nxtbuf(void* buffer, int n) { nafbuf(&Prq, Frq, buffer, n); }

// Needs room for 256 chars. The text is set to empty first, so a missing parameter yields an empty
// string and not old contents.
void nxtstr(char* text) {
    text[0] = 0;
    string_param p;
    if (!read_string(&Prq, Frq, &p)) return;
    char16_t units[STR_CHARS_MAX + 1];
    decode_units(p, units, std::clamp(p.k, 0, STR_CHARS_MAX));
    int i = 0;
    // Each unit is narrowed to its low byte, so a character above 255 does not keep its value.
    for (; units[i] != 0; ++i) text[i] = static_cast<char>(units[i]);
    text[i] = 0;
}

int nxtstu(char16_t* text, int size) { return nafstu(&Prq, Frq, text, size); }

int nxtval(res_u* value) {
    const size_t rest = left(Prq, Frq);
    if (rest < 2) return 0;
    // A type byte of 0 stands for a value without contents; it still takes two bytes.
    if (Prq[0] == 0) {
        value->type = 0;
        Prq += 2;
        return 0;
    }
    // The first two bytes give the stored length, checked against what remains before akp2rs may
    // read the value. If it does not fit, the call returns 0 with the cursor and the value
    // untouched.
    const int stored = noct(Prq[0] + 256u, Prq[1]);
    if (stored < 0 || rest < 2 + static_cast<size_t>(stored)) return 0;
    const int st = akp2rs(value, Prq, 0);
    if (st < 0) {
        // A value that fails to convert is still skipped by its stored length, so the next
        // parameter is read from the right place.
        Prq += 2 + stored;
        return st;
    }
    Prq += std::min(rest, 2 + static_cast<size_t>(st));
    return 0;
}

void flshrq() { Prq = Frq; }

int nafint(const unsigned char** cursor, const unsigned char* end) {
    // The two bytes are signed: FF FE reads as -2.
    if (left(*cursor, end) < 2) return 0;
    const auto v = static_cast<int16_t>(get_be(*cursor, 2));
    *cursor += 2;
    return v;
}

void nafbuf(const unsigned char** cursor, const unsigned char* end, void* buffer, int n) {
    if (n <= 0) return;
    const size_t taken = std::min(static_cast<size_t>(n), left(*cursor, end));
    auto* out = static_cast<unsigned char*>(buffer);
    std::memcpy(out, *cursor, taken);
    // A short input leaves zeros in the rest of the buffer, so all n bytes are defined after the
    // call.
    std::memset(out + taken, 0, static_cast<size_t>(n) - taken);
    *cursor += taken;
}

int nafstu(const unsigned char** cursor, const unsigned char* end, char16_t* text, int size) {
    string_param p;
    if (size < 1 || !read_string(cursor, end, &p)) return 0;
    // One unit is kept for the terminator: a size of 10 allows at most 9 characters.
    const int chars = std::clamp(p.k, 0, size - 1);
    if (p.m >= 2) decode_units(p, text, chars);
    return chars;
}

// --- Decoders --------------------------------------------------------------------------------

int xndatm(int nob, int event, afd_fn handler) {
    trace_decoder("xndatm", event, nob);
    const int r = afd_call<afd_h_n>(handler, nob);
    ack_status(r);
    return r;
}

// Writes no acknowledgement itself, like xnvub1 and xnvst1; the handler's result is only returned.
int xndcls(int nob, int event, afd_fn handler) {
    trace_decoder("xndcls", event, nob);
    return as<afd_h_n>(handler)(nob);
}

int xnlatm(int nob, int event, afd_fn handler) {
    trace_decoder("xnlatm", event, nob);
    int32_t out = 0;
    const int r = as<afd_h_nl>(handler)(nob, &out);
    ack_status_u32(r, r >= 0, out);
    return r;
}

int xnsatm(int nob, int event, afd_fn handler) {
    trace_decoder("xnsatm", event, nob);
    char text[256] = {};
    const int r = as<afd_h_ns>(handler)(nob, text);
    ack_status_text(r, r >= 0, text);
    return r;
}

int xndub1(int nob, int event, afd_fn handler) {
    trace_decoder("xndub1", event, nob);
    const int b = nxtcar();
    const int r = as<afd_h_nb>(handler)(nob, b);
    ack_status(r);
    return r;
}

int xndub2(int nob, int event, afd_fn handler) {
    trace_decoder("xndub2", event, nob);
    // The two reads are separate statements because C++ does not fix the order in which call
    // arguments are evaluated, and the bytes could otherwise be swapped. The same holds for the
    // decoders below.
    const int b1 = nxtcar();
    const int b2 = nxtcar();
    const int r = as<afd_h_nbb>(handler)(nob, b1, b2);
    ack_status(r);
    return r;
}

int xnvub1(int nob, int event, afd_fn handler) {
    trace_decoder("xnvub1", event, nob);
    const int b = nxtcar();
    return as<afd_h_nb>(handler)(nob, b);
}

int xndul1(int nob, int event, afd_fn handler) {
    trace_decoder("xndul1", event, nob);
    const int32_t l = dec_long();
    const int r = as<afd_h_nL>(handler)(nob, l);
    ack_status(r);
    return r;
}

int xndul2(int nob, int event, afd_fn handler) {
    trace_decoder("xndul2", event, nob);
    const int32_t l = dec_long();
    int32_t out = 0;
    const int r = as<afd_h_nLo>(handler)(nob, l, &out);
    ack_status_u32(r, r >= 0, out);
    return r;
}

int xndu1l(int nob, int event, afd_fn handler) {
    trace_decoder("xndu1l", event, nob);
    const int b = nxtcar();
    const int32_t l = dec_long();
    const int r = as<afd_h_nbL>(handler)(nob, b, l);
    ack_status(r);
    return r;
}

int xndbl2(int nob, int event, afd_fn handler) {
    trace_decoder("xndbl2", event, nob);
    const int b = nxtcar();
    const int32_t l1 = dec_long();
    const int32_t l2 = dec_long();
    const int r = as<afd_h_nbLL>(handler)(nob, b, l1, l2);
    ack_status(r);
    return r;
}

// The number is read with nxtlng, so a short field gives 0. The handler takes it before the byte,
// the reverse of the wire order, and gets no nob.
int xnd1l(int nob, int event, afd_fn handler) {
    trace_decoder("xnd1l", event, nob);
    const int b = nxtcar();
    const int32_t l = nxtlng();
    const int r = as<afd_h_Lb>(handler)(l, b);
    ack_status(r);
    return r;
}

int read_pid(int nob, int event, afd_fn handler) {
    trace_decoder("read_pid", event, nob);
    const int32_t pid = nxtlng();
    const int r = as<afd_h_L>(handler)(pid);
    ack_status(r);
    return r;
}

int xndllvr(int nob, int event, afd_fn handler) {
    trace_decoder("xndllvr", event, nob);
    const int32_t proposed = nxtlng();
    int32_t version = 0;
    const int r = as<afd_h_vers>(handler)(proposed, &version);
    ack_status_u32(r, r == 0, version);
    // The lower version governs the channel from here on. With 19 proposed and 17 answered it
    // becomes 17: xndouf then reads its lock byte, and xndinf sends 4-byte values.
    setProtocolVersion(Iak, std::min(proposed, version));
    return r;
}

int xndst1(int nob, int event, afd_fn handler) {
    trace_decoder("xndst1", event, nob);
    char s[256];
    nxtstr(s);
    const int r = as<afd_h_ns>(handler)(nob, s);
    ack_status(r);
    return r;
}

int xndst2(int nob, int event, afd_fn handler) {
    trace_decoder("xndst2", event, nob);
    char s1[256];
    char s2[256];
    nxtstr(s1);
    nxtstr(s2);
    const int r = as<afd_h_nss>(handler)(nob, s1, s2);
    ack_status(r);
    return r;
}

int xnvst1(int nob, int event, afd_fn handler) {
    trace_decoder("xnvst1", event, nob);
    char s[256];
    nxtstr(s);
    return as<afd_h_ns>(handler)(nob, s);
}

int xnsst1(int nob, int event, afd_fn handler) {
    trace_decoder("xnsst1", event, nob);
    char s[256];
    char out[256] = {};
    nxtstr(s);
    const int r = as<afd_h_nss>(handler)(nob, s, out);
    ack_status_text(r, r >= 0, out);
    return r;
}

int xndu1s(int nob, int event, afd_fn handler) {
    trace_decoder("xndu1s", event, nob);
    const int b = nxtcar();
    char s[256];
    nxtstr(s);
    const int r = as<afd_h_nbs>(handler)(nob, b, s);
    ack_status(r);
    return r;
}

int xndl1s(int nob, int event, afd_fn handler) {
    trace_decoder("xndl1s", event, nob);
    const int32_t l = dec_long();
    char s[256];
    nxtstr(s);
    int32_t out = 0;
    const int r = as<afd_h_Lso>(handler)(l, s, &out);
    ack_status_u32(r, r >= 0, out);
    return r;
}

int xndl2s(int nob, int event, afd_fn handler) {
    trace_decoder("xndl2s", event, nob);
    char s1[256];
    char s2[256];
    nxtstr(s1);
    nxtstr(s2);
    int32_t out = 0;
    const int r = as<afd_h_sso>(handler)(s1, s2, &out);
    ack_status_u32(r, r >= 0, out);
    return r;
}

int xndsl2(int nob, int event, afd_fn handler) {
    trace_decoder("xndsl2", event, nob);
    char s[256];
    nxtstr(s);
    const int32_t l1 = dec_long();
    const int32_t l2 = dec_long();
    const int r = as<afd_h_nsLL>(handler)(nob, s, l1, l2);
    ack_status(r);
    return r;
}

int xndust3(int nob, int event, afd_fn handler) {
    trace_decoder("xndust3", event, nob);
    const int b = nxtcar();
    char s1[256];
    char s2[256];
    char s3[256];
    nxtstr(s1);
    nxtstr(s2);
    nxtstr(s3);
    const int r = as<afd_h_nbsss>(handler)(nob, b, s1, s2, s3);
    ack_status(r);
    return r;
}

int xstctyp(int nob, int event, afd_fn handler) {
    trace_decoder("xstctyp", event, nob);
    char s[256];
    nxtstr(s);
    int32_t out = 0;
    const int r = as<afd_h_nso>(handler)(nob, s, &out);
    // The value goes out only when the handler returns exactly 1; with any other result the peer
    // gets the status byte alone.
    ack_status_u32(r, r == 1, out);
    return r;
}

int xndouf(int nob, int event, afd_fn handler) {
    trace_decoder("xndouf", event, nob);
    char s1[256];
    char s2[256];
    nxtstr(s1);
    nxtstr(s2);
    const int version = getProtocolVersion(Iak);
    // Fields added by later protocol versions are read only if the peer's version has them;
    // otherwise defaults of 1 and 0 apply. Reading them from an older peer would swallow the next
    // event byte.
    const int b = version >= 10 ? nxtcar() : 1;
    const int lock = version > 16 ? nxtcar() : 0;
    // Only the lock values the file layer knows are passed on.
    const int r = lock <= LOCK_FROM_MODE
                      ? as<afd_h_ouf>(handler)(nob, s1, s2, b, static_cast<lock_flag_e>(lock))
                      : err_tvl(50, "xndouf: lock flag %d", lock);
    ack_status(r);
    return r;
}

int xndinf(int nob, int event, afd_fn handler) {
    trace_decoder("xndinf", event, nob);
    const int item = nxtcar();
    char s[256];
    nxtstr(s);
    const int version = getProtocolVersion(Iak);
    const int b = version >= 10 ? nxtcar() : 1;
    int64_t value = 0;
    const int r = as<afd_h_inf>(handler)(nob, item, s, &value, b);
    unsigned char block[9];
    block[0] = static_cast<unsigned char>(r);
    // Newer peers get 8 bytes, others the low 4 bytes of the value. The value follows the status
    // even when the handler failed, so the reply's length depends on the version alone.
    const size_t n = version > 18 ? 8 : 4;
    put_be(block + 1, static_cast<uint64_t>(value), n);
    wl_ack(Iak, block, static_cast<int>(1 + n));
    return r;
}

int xnbul1(int nob, int event, afd_fn handler) {
    trace_decoder("xnbul1", event, nob);
    // The peer's count never sizes the buffer: one reply carries at most a chunk, and the peer
    // asks again for the rest.
    const uint32_t count = std::min(static_cast<uint32_t>(dec_long()), AFD_CHUNK_MAX);
    // The buffer must be sized before the handler is called, since growing it may move Pbf.
    int r = grow_work(AFD_REPLY_HEAD + count, "xnbul1");
    if (r == 0) {
        // The handler fills the buffer after room for the status and the count, so that the
        // whole reply leaves in one write.
        r = as<afd_h_bul>(handler)(nob, count, Pbf + AFD_REPLY_HEAD);
        // The handler answers with bytes it left in the work buffer; more than it holds is a fault.
        if (r > 0 && static_cast<uint32_t>(r) > Sbf - AFD_REPLY_HEAD)
            r = err_tvl(26, "xnbul1: %d bytes answered from a %u-byte buffer", r,
                        Sbf - AFD_REPLY_HEAD);
    }
    // An error is answered with the status byte alone, so the peer must look at the status before
    // expecting a count.
    if (r < 0) {
        ack_status(r);
        return r;
    }
    // On success the status sent is 0 and the handler's result travels as the count: a result of
    // 100 gives 00, then 00 00 00 64, then the data.
    Pbf[0] = 0;
    put_be(Pbf + 1, static_cast<uint32_t>(r), 4);
    wl_ack(Iak, Pbf, static_cast<int>(AFD_REPLY_HEAD) + r);
    return r;
}

int xndbf1(int nob, int event, afd_fn handler) {
    trace_decoder("xndbf1", event, nob);
    const auto count = static_cast<uint32_t>(dec_long());
    // The block reaches the handler in chunks the work buffer holds, so that a block of any size
    // the protocol allows needs the memory of one chunk only. What cannot be held is refused
    // before any of it reaches the handler.
    int r = count > AFD_BLOCK_MAX
                ? err_tvl(31, "xndbf1: block of %u bytes over the %u-byte limit", count,
                          AFD_BLOCK_MAX)
                : grow_work(std::min(count, AFD_CHUNK_MAX), "xndbf1");
    if (r < 0) {
        // The announced block still follows the frame: drop it to stay in step.
        const int st = drain_request(Iak, count, Pbf, Sbf);
        ack_status(st < 0 ? st : r);
        return r;
    }
    uint32_t left = count;
    // The loop tests at the end, so an empty block still reaches the handler once, with a chunk of
    // 0 bytes.
    do {
        const uint32_t chunk = std::min(left, AFD_CHUNK_MAX);
        r = rl_req(Iak, Pbf, static_cast<int>(chunk));
        // When the read itself fails, the rest is not drained; the error goes straight to the
        // acknowledgement.
        if (r < 0) break;
        left -= chunk;
        r = as<afd_h_dbf>(handler)(nob, Pbf, chunk);
        if (r < 0) {
            // The rest of the block is not handled but read, to stay in step.
            const int st = drain_request(Iak, left, Pbf, Sbf);
            if (st < 0) r = st;
            break;
        }
    } while (left > 0);
    // One acknowledgement covers the whole block, however many chunks it took.
    ack_status(r);
    return r;
}

int xngct1(int nob, int event, afd_fn handler) {
    trace_decoder("xngct1", event, nob);
    char name[256];
    nxtstr(name);
    // The program and what the handler allocates in this group are released together by tvg_free,
    // so no container has to be freed on its own.
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::NO_CATEGORY, "xngct1");
    auto* ctx = group != 0 ? static_cast<grctx*>(tvg_malloc(group, sizeof(grctx))) : nullptr;
    if (ctx == nullptr) {
        const int st = memory_status("xngct1");
        ack_status(st);
        if (group != 0) tvg_free(group);
        return st;
    }
    std::memset(ctx, 0, sizeof *ctx);
    ctx->gr_group = group;
    inigcl(ctx);
    const int r = as<afd_h_gct>(handler)(nob, name, ctx);
    // The program follows only a status that was written without error and reports success; after
    // a failure the peer gets the status byte and nothing more.
    if (ack_status(r) == 0 && r >= 0) afd_eg(Iak, ctx);
    tvg_free(group);
    return r;
}

int xnhda1(int nob, int event, afd_fn handler) {
    trace_decoder("xnhda1", event, nob);
    char name[256];
    nxtstr(name);
    // Value-initialised, so fields the handler leaves alone are sent as zeros.
    ar_header header{};
    const int r = as<afd_h_hda>(handler)(nob, name, &header);
    if (ack_status(r) == 0 && r >= 0) afd_hd(Iak, &header);
    return r;
}

// --- Compiled programs -----------------------------------------------------------------------

int readGrammar(int ids, grctx** ctx, uint32_t group, const int counts[8], int work_size) {
    using reader_fn = int (*)(grctx*, const unsigned char*, int, char);
    using namespace link_cells;
    static constexpr reader_fn readers[8] = {
        readExp,     readIntegers,           readDcb,      readStu, readIdentifiers,
        readClasses, readClassesIdentifiers, readDatetimes};
    // The cells come in the layout the peer's side of the channel writes them in.
    const char release = link_release(ids);

    // Without memory to load them, the announced blocks are still taken off the channel, so
    // that the next request is read where the client put it.
    auto refuse_unread = [&] {
        // The status is taken before draining, so the reads that follow cannot change it.
        const int st = memory_status("readGrammar");
        for (int i = 0; i < 8; ++i)
            if (counts[i] > 0)
                drain_request(ids, static_cast<uint64_t>(counts[i]) * request_cell_size(i, release),
                              nullptr, 0);
        return st;
    };
    const int capacity = std::max(work_size, 0);
    auto* work =
        static_cast<unsigned char*>(tvl_malloc(static_cast<size_t>(std::max(capacity, 1))));
    if (work == nullptr) return refuse_unread();
    grctx* program = *ctx;
    // With a null *ctx a program is allocated here and handed over only on success. A program
    // passed in stays the caller's, even after an error.
    const bool fresh = program == nullptr;
    if (fresh) {
        program = static_cast<grctx*>(tvg_malloc(group, sizeof(grctx)));
        if (program == nullptr) {
            tvl_free(work);
            return refuse_unread();
        }
        std::memset(program, 0, sizeof *program);
    }
    program->gr_group = group;
    inigcl(program);

    // Holds the first error. The loop goes on after it, because the remaining blocks are on the
    // channel and must be read, though they are no longer loaded.
    int first = 0;
    for (int i = 0; i < 8; ++i) {
        if (counts[i] == 0) continue;
        if (counts[i] < 0) {
            if (first == 0) first = err_tvl(26, "readGrammar: block %d of %d cells", i, counts[i]);
            continue;
        }
        // The product is computed in 64 bits, since a count from the channel times the cell size
        // could overflow an int.
        const int64_t bytes = static_cast<int64_t>(counts[i]) * request_cell_size(i, release);
        if (bytes > capacity) {
            // Too large for the work buffer: an error, but the block is read to stay in step.
            if (first == 0)
                first = err_tvl(26, "readGrammar: block %d of %lld bytes over %d", i,
                                static_cast<long long>(bytes), capacity);
            // The size is kept at 1 or more to match the allocation: with a capacity of 0 the
            // block is dropped a byte at a time, where a size of 0 would loop without end.
            const int st = drain_request(ids, static_cast<uint64_t>(bytes), work,
                                         static_cast<uint32_t>(std::max(capacity, 1)));
            if (first == 0) first = st;
            continue;
        }
        const int st = rl_req(ids, work, static_cast<int>(bytes));
        if (st < 0) {
            if (first == 0) first = st;
            continue;
        }
        // Positive results of a reader are turned into 0, so that first stays 0 on success and
        // negative on error.
        if (first == 0) first = std::min(readers[i](program, work, counts[i], release), 0);
    }

    const int freed = tvl_free(work);
    if (first == 0 && freed < 0) first = freed;
    if (fresh) {
        if (first == 0) {
            *ctx = program;
        } else {
            // The group belongs to the caller and may hold other things, so the containers and
            // then the program are freed one by one, not the group as a whole.
            for (s_gcl* c : {&program->gr_exp, &program->gr_int, &program->gr_dcb, &program->gr_stu,
                             &program->gr_ide, &program->gr_idx, &program->gr_cla, &program->gr_cid,
                             &program->gr_i64})
                if (c->gc_data != nullptr) tvg_memfree(group, c->gc_data);
            tvg_memfree(group, program);
        }
    }
    return first;
}

// Sends the sizes of all eleven containers, then kind, entry and name, then the contents of those
// that are not empty. The order of parts is the wire order for both the sizes and the contents.
int afd_eg(int ids, const grctx* ctx) {
    using writer_fn = int (*)(char, unsigned char*, const grctx*);
    using namespace link_cells;
    struct part {
        const s_gcl* cells;
        int size;
        writer_fn write;
    };
    const part parts[11] = {
        {&ctx->gr_exp, WR_EXP, transformExp},   {&ctx->gr_int, WR_INT, transformInt},
        {&ctx->gr_dcb, WR_DCB, transformDcb},   {&ctx->gr_stu, WR_STU, transformStu},
        {&ctx->gr_ide, WR_IDE, transformIde},   {&ctx->gr_cla, WR_CLA, transformClass},
        {&ctx->gr_cid, WR_CID, transformCid},   {&ctx->gr_ins, WR_INS, transformIns},
        {&ctx->gr_la, WR_LAB, transformLabels}, {&ctx->gr_ist, WR_IST, transformIst},
        {&ctx->gr_est, WR_EST, transformEst}};

    unsigned char table[44];
    uint64_t block[11];
    uint64_t largest = 0;
    for (int i = 0; i < 11; ++i) {
        const s_gcl* c = parts[i].cells;
        // Cell 0 is sent too, hence the + 1: a gc_cmx of 3 with 12-byte cells gives 48 bytes. A
        // gc_cmx of 0 means an empty container and a size of 0.
        block[i] =
            c->gc_cmx != 0 ? (uint64_t{c->gc_cmx} + 1) * static_cast<uint64_t>(parts[i].size) : 0;
        // Lengths are passed on as int. Sizes are checked before the table is written, so this
        // error leaves the channel untouched.
        if (block[i] > INT_MAX) return err_tvl(26, "afd_eg: container %d too large", i);
        put_be(table + 4 * i, block[i], 4);
        largest = std::max(largest, block[i]);
    }
    int st = wl_ack(ids, table, sizeof table);
    if (st < 0) return st;

    // One buffer of the largest size serves all containers in turn.
    auto* work = static_cast<unsigned char*>(
        tvl_malloc(static_cast<size_t>(std::max<uint64_t>(largest, 1))));
    if (work == nullptr) return memory_status("afd_eg");
    unsigned char head[4];
    // The kind is widened with its sign from one byte to two: 0xFF leaves as FF FF.
    put_be(head,
           static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(ctx->gr_kind))), 2);
    put_be(head + 2, static_cast<uint16_t>(ctx->gr_entry), 2);
    st = wl_ack(ids, head, sizeof head);
    if (st == 0) st = ws_ack(ids, ctx->gr_name);
    for (int i = 0; i < 11 && st == 0; ++i) {
        if (block[i] == 0) continue;
        const int n = parts[i].write('S', work, ctx);
        if (n < 0) {
            // The size is already announced, so a block of any other length would shift all that
            // follows; it is withheld and the transfer ends with an error.
            st = n;
        } else if (static_cast<uint64_t>(n) != block[i]) {
            st = err_tvl(26, "afd_eg: container %d gave %d of %llu bytes", i, n,
                         static_cast<unsigned long long>(block[i]));
        } else {
            st = wl_ack(ids, work, n);
        }
    }
    tvl_free(work);
    return st;
}

// --- Archive headers -------------------------------------------------------------------------

int afd_hd(int ids, const ar_header* h) {
    unsigned char nums[14];
    for (int i = 0; i < 7; ++i) put_be(nums + 2 * i, static_cast<uint16_t>(h->ah_num[i]), 2);
    unsigned char bytes[4];
    put_be(bytes, h->ah_byte[0], 2);
    put_be(bytes + 2, h->ah_byte[1], 2);
    char tag[sizeof h->ah_tag];
    // The copy puts a terminator after the tag even if the field has none, as ws_ack gets no
    // length.
    std::memcpy(tag, h->ah_tag, sizeof tag - 1);
    tag[sizeof tag - 1] = 0;
    unsigned char pair[8];
    unsigned char table[48];
    unsigned char tail[12];
    for (int i = 0; i < 2; ++i) put_be(pair + 4 * i, static_cast<uint32_t>(h->ah_pair[i]), 4);
    for (int i = 0; i < 12; ++i) put_be(table + 4 * i, static_cast<uint32_t>(h->ah_table[i]), 4);
    for (int i = 0; i < 3; ++i) put_be(tail + 4 * i, static_cast<uint32_t>(h->ah_tail[i]), 4);

    int st = wl_ack(ids, nums, sizeof nums);
    if (st == 0) st = wl_ack(ids, bytes, sizeof bytes);
    if (st == 0) st = ws_ack(ids, tag);
    if (st == 0) st = ws_ack(ids, h->ah_text1);
    if (st == 0) st = ws_ack(ids, h->ah_text2);
    if (st == 0) st = wl_ack(ids, pair, sizeof pair);
    if (st == 0) st = wl_ack(ids, table, sizeof table);
    if (st == 0) st = wl_ack(ids, tail, sizeof tail);
    return st;
}

// Fills the header field by field as the data arrives, so after an error it may be partly
// overwritten.
int rh_ack(int ids, ar_header* h) {
    int st = flushreq(ids);
    if (st < 0) return st;
    unsigned char nums[14];
    st = rl_ack(ids, nums, sizeof nums);
    if (st < 0) return st;
    for (int i = 0; i < 7; ++i) h->ah_num[i] = static_cast<int16_t>(get_be(nums + 2 * i, 2));
    unsigned char bytes[4];
    st = rl_ack(ids, bytes, sizeof bytes);
    if (st < 0) return st;
    // Each byte was sent as a 16-bit number, so its value sits in the second byte of the pair: 200
    // arrives as 00 C8.
    h->ah_byte[0] = bytes[1];
    h->ah_byte[1] = bytes[3];
    char text[ACK_TEXT_SIZE];
    st = rs_ack(ids, text);
    if (st < 0) return st;
    // The tag goes through a larger buffer and is cut to fit the field, so a long text from the
    // peer cannot overrun it.
    const size_t tag = strnlen(text, sizeof h->ah_tag - 1);
    std::memcpy(h->ah_tag, text, tag);
    h->ah_tag[tag] = 0;
    st = rs_ack(ids, h->ah_text1);
    if (st == 0) st = rs_ack(ids, h->ah_text2);
    if (st < 0) return st;
    // Holds three runs back to back: the pair at 0, the table at 8 and the tail at 56, which are
    // the offsets used below.
    unsigned char words[8 + 48 + 12];
    st = rl_ack(ids, words, 8);
    if (st == 0) st = rl_ack(ids, words + 8, 48);
    if (st == 0) st = rl_ack(ids, words + 56, 12);
    if (st < 0) return st;
    for (int i = 0; i < 2; ++i) h->ah_pair[i] = static_cast<int32_t>(get_be(words + 4 * i, 4));
    for (int i = 0; i < 12; ++i)
        h->ah_table[i] = static_cast<int32_t>(get_be(words + 8 + 4 * i, 4));
    for (int i = 0; i < 3; ++i) h->ah_tail[i] = static_cast<int32_t>(get_be(words + 56 + 4 * i, 4));
    return 0;
}
