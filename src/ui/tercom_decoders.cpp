// The parameter decoders of the UI request tables: each reads its request's fields off the
// automaton's cursor (never past the body: a missing field reads as zero or empty), calls the
// node's handler with them and, for the requests the sender waits on, writes one answer on the
// acknowledgement channel Iak.
#include <algorithm>
#include <array>
#include <cstring>

#include "comm/request.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "ui/tercom.h"
#include "values/result.h"

namespace {

// --- Fields --------------------------------------------------------------------------------

int u8() { return nxtcar(); }
// The mask drops any sign extension, giving 0 to 65535: a field read as -1 becomes 65535. s16
// below keeps the sign.
int u16() { return nxtint() & 0xFFFF; }
int s16() { return nxtint(); }
int32_t u32() { return nxtlng(); }

int bit(int value, int n) { return (value >> n) & 1; }

// A string parameter as UTF-16 text; empty when the body has ended.
struct text {
    // Declaring a text reads it: the constructor moves the cursor past one string. In the decoders
    // the order of the declarations is therefore the order of the fields in the request, and
    // moving or removing one shifts all that follow. Fields are read into locals first because C++
    // does not fix the order in which call arguments are evaluated.
    char16_t units[TERCOM_TEXT] = {};
    text() { nxtstu(units, TERCOM_TEXT); }
};

// The six-byte field identity: four text bytes, then the line.
struct identity {
    s_mis id{};
    identity() {
        nxtbuf(id.text, 4);
        id.line = static_cast<uint16_t>(u16());
    }
    // The pointer leads into this object, so it is good for the handler's call but not after the
    // decoder returns.
    operator const s_mis*() const { return &id; }
};

// A counted block (u16 n, n bytes), as far as the body holds it: the bytes stay in the body.
struct block {
    const unsigned char* bytes = nullptr;
    int n = 0;
    block() {
        const int wanted = u16();
        // The count is cut to what is left: a count of 10 with 4 bytes remaining gives n = 4 and
        // leaves the cursor at the end. With nothing left n is 0, though the pointer is still set,
        // so users must go by n.
        const int rest = Prq < Frq ? static_cast<int>(Frq - Prq) : 0;
        bytes = Prq;
        n = std::min(wanted, rest);
        Prq += n;
    }
};

void trace(const char* name, int event, int w) {
    if (tvl::log::enabled(tvl::log::SERVER))
        tvl::log::trace(tvl::log::SERVER, "%s: car = %d nob = %d", name, event, w);
}

void put_u16(unsigned char* p, int v) {
    // The high byte goes first and just the low 16 bits are kept: 258 is written as 1, 2 and -1 as
    // 255, 255.
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

// The handler's result as one answer byte; the result.
int answer_byte(int r) {
    wc_ack(Iak, r);
    return r;
}

// The sender gets the low 16 bits of the result, while the automaton gets the whole int back.
int answer_u16(int r) {
    unsigned char b[2];
    put_u16(b, r);
    wl_ack(Iak, b, sizeof b);
    return r;
}

}  // namespace

int xnvatm(int w, int e, afd_fn h) {
    trace("xnvatm", e, w);
    // The template argument states the signature under which the handler is called, so the
    // function installed in the node's slot must have exactly this type. A request of this layout
    // has no fields after its code bytes.
    return afd_call<tsr_h_we>(h, w, e);
}

int xtvst1(int w, int e, afd_fn h) {
    trace("xtvst1", e, w);
    const text t;
    return afd_call<tsr_h_t>(h, t.units);
}

int xnvsu1(int w, int e, afd_fn h) {
    trace("xnvsu1", e, w);
    const text t;
    return afd_call<tsr_h_wt>(h, w, t.units);
}

int xtvst2(int w, int e, afd_fn h) {
    trace("xtvst2", e, w);
    const text t1;
    const text t2;
    return afd_call<tsr_h_tt>(h, t1.units, t2.units);
}

int xtvust(int w, int e, afd_fn h) {
    trace("xtvust", e, w);
    const int b = u8();
    const text t;
    return afd_call<tsr_h_bt>(h, b, t.units);
}

int xtvus2(int w, int e, afd_fn h) {
    trace("xtvus2", e, w);
    const int b = u8();
    const text t1;
    const text t2;
    return afd_call<tsr_h_btt>(h, b, t1.units, t2.units);
}

int xtvulb(int w, int e, afd_fn h) {
    trace("xtvulb", e, w);
    const int32_t v = u32();
    const int b = u8();
    return afd_call<tsr_h_lb>(h, v, b);
}

int xtvlbs(int w, int e, afd_fn h) {
    trace("xtvlbs", e, w);
    const int32_t v = u32();
    const int b = u8();
    const text t;
    return afd_call<tsr_h_lbt>(h, v, b, t.units);
}

int xtvul1(int w, int e, afd_fn h) {
    trace("xtvul1", e, w);
    const int32_t v = u32();
    // The event is passed on because two nodes use this decoder: 68 is reached with event 95 and
    // 69 with event 99.
    return afd_call<tsr_h_le>(h, v, e);
}

int xtvu7s(int w, int e, afd_fn h) {
    trace("xtvu7s", e, w);
    const int a = u8();
    // This field is read and dropped; without the read, b and the text would be taken from the
    // wrong place.
    u32();
    const int b = u8();
    const text t;
    return afd_call<tsr_h_bbt>(h, a, b, t.units);
}

int xnvls2(int w, int e, afd_fn h) {
    trace("xnvls2", e, w);
    const int32_t v = u32();
    const text t1;
    const text t2;
    return afd_call<tsr_h_ltt>(h, v, t1.units, t2.units);
}

int xtvtub(int w, int e, afd_fn h) {
    trace("xtvtub", e, w);
    const block k;
    return afd_call<tsr_h_blk>(h, k.bytes, k.n);
}

int xtvs1r(int w, int e, afd_fn h) {
    trace("xtvs1r", e, w);
    const text t;
    tvl::result value{};
    auto* v = reinterpret_cast<res_u*>(&value);
    // An unreadable value drops the request: the error is reset, the handler is not called and the
    // result is 0 rather than a negative status.
    if (nxtval(v) < 0) {
        raz_err();
        return 0;
    }
    const int r = afd_call<tsr_h_tv>(h, t.units, v);
    // A group held by the value belongs to this decoder and is released once the handler is back,
    // so a handler that wants to keep it must take its own copy.
    if (value.res_group != 0) value.releaseGroup();
    return r;
}

int tsrreb(int w, int e, afd_fn h) {
    trace("tsrreb", e, w);
    std::array<text, 17> t;  // constructed in order: the seventeen strings as sent
    return afd_call<tsr_h_reb>(h, t[0].units, t[1].units, t[2].units, t[3].units, t[4].units,
                               t[5].units, t[6].units, t[7].units, t[8].units, t[9].units,
                               t[10].units, t[11].units, t[12].units, t[13].units, t[14].units,
                               t[15].units, t[16].units);
}

int tsr_ac(int w, int e, afd_fn h) {
    trace("tsr_ac", e, w);
    const text t;
    const int b = u8();
    const int v = u16();
    // The last argument is a constant empty text, not a field of the request.
    return afd_call<tsr_h_ac>(h, t.units, b, v, u"");
}

int tsroos(int w, int e, afd_fn h) {
    trace("tsroos", e, w);
    const int f = u8();
    const int d = u16();
    const text t1;
    const int x = u16();
    const text t2;
    // The flag byte is split up here: f = 106 (64 + 32 + 8 + 2) gives bit6 = 1, bit3 = 1, low3 =
    // 2, bit4 = 0 and bit5 = 1. Bit 7 is not used.
    return afd_call<tsr_h_oos>(h, bit(f, 6), w, bit(f, 3), d, t1.units, x, f & 7, 0, bit(f, 4),
                               bit(f, 5), t2.units);
}

int tsrmsg(int w, int e, afd_fn h) {
    trace("tsrmsg", e, w);
    static constexpr int P[6] = {3, 1, 2, 0, 0, 4};
    static constexpr int Q[6] = {0, 1, 2, 0, 0, 0};
    const int a = u8();
    const int b = u8();
    const text t1;
    const text t2;
    const int c = u8();
    // The test keeps the index inside the six-entry tables: a = 12 gives p = 2 and q = 2, a = 15
    // gives 4 and 0, and a value outside 10 to 15 gives 0 and 0.
    const bool known = a >= 10 && a <= 15;
    const int p = known ? P[a - 10] : 0;
    const int q = known ? Q[a - 10] : 0;
    // The handler receives Iak and does the answering itself; nothing is written here after it
    // returns.
    return afd_call<tsr_h_msg>(h, t1.units, t2.units, p, q, b, 0, c, Iak);
}

int tsr_of(int w, int e, afd_fn h) {
    trace("tsr_of", e, w);
    const int d1 = u16();
    const int d2 = u16();
    const int d3 = u16();
    const int d4 = u16();
    const int hb = u8();
    const int s = u16();
    // Event 7 has its own signature: s goes to the handler as a signed number (65535 becomes -1)
    // and bits 2 and 3 of hb are passed again on their own.
    if (e == 7)
        return afd_call<tsr_h_of7>(h, w, d1, d2, d3, d4, hb, static_cast<int16_t>(s), bit(hb, 2),
                                   bit(hb, 3));
    // For the other events the handler's result is ignored and s, which the handler does not
    // receive, is returned as 0 to 65535.
    afd_call<tsr_h_of>(h, w, d1, d2, d3, d4, hb);
    return s;
}

int tsr_ob(int w, int e, afd_fn h) {
    trace("tsr_ob", e, w);
    const int32_t a = u32();
    text label;
    const int d = u16();
    const int x = u16();
    const text t2;
    const text key;
    // The key's letter is marked in the label: '&' before its first occurrence, room allowing.
    if (key.units[0] != 0) {
        // Label "Save" with key "v" becomes "Sa&ve". Just the key's first unit counts and case
        // matters; a label without it stays as it is, and so does one of 255 units, which has no
        // room for the mark.
        const size_t n = std::char_traits<char16_t>::length(label.units);
        char16_t* at = std::find(label.units, label.units + n, key.units[0]);
        if (at != label.units + n && n + 1 < TERCOM_TEXT) {
            // The tail moves up by one onto itself, hence memmove. It overwrites the old
            // terminator, so a new one is set at n + 1 below.
            std::memmove(at + 1, at, sizeof(char16_t) * static_cast<size_t>(label.units + n - at));
            *at = u'&';
            label.units[n + 1] = 0;
        }
    }
    return afd_call<tsr_h_ob>(h, a, label.units, d, x, t2.units);
}

int tsrotb(int w, int e, afd_fn h) {
    trace("tsrotb", e, w);
    const int32_t a = u32();
    const int b = u16();
    const int c = u16();
    int m[5];
    // Five bytes are read but four are passed on; the fifth is read to bring the cursor to p.
    for (int& v : m) v = u8();
    const int p = u8();
    const int q = u8();
    const int r = u8();
    const text t;
    // The handler takes q before p, the reverse of the order in the request.
    return afd_call<tsr_h_otb>(h, a, b, c, m[0], m[1], m[2], m[3], q, 1, 1, p, r, t.units);
}

int tsroct(int w, int e, afd_fn h) {
    trace("tsroct", e, w);
    const int32_t a = u32();
    const int32_t b = u32();
    const int c = u8();
    const int d = u16();
    const int f = u8();
    const text t;
    // One byte carries two numbers: f = 53 gives high = 3 and low = 5.
    return afd_call<tsr_h_oct>(h, a, b, c, d, f >> 4, f & 15, t.units);
}

int tsr_od(int w, int e, afd_fn h) {
    trace("tsr_od", e, w);
    const int32_t a = u32();
    const int b = u16();
    const int d = u16();
    const int g = u8();
    // The four fields above are common to these requests; the event decides what else is read and
    // which signature the handler has. An event without a case of its own reads nothing more and
    // calls a four-number handler.
    switch (e) {
        case 23: {
            const int x = u8();
            // g = 90 splits into high = 5, bit0 = 0, bit1 = 1 and bits23 = 2.
            return afd_call<tsr_h_od23>(h, a, g >> 4, b, d, u"", 0, x, bit(g, 0), bit(g, 1),
                                        (g >> 2) & 3);
        }
        case 25: {
            const int x = u16();
            return afd_call<tsr_h_od25>(h, a, 2, g, b, d, 0, x);
        }
        case 29: {
            const text t;
            // The handler's result is dropped here: this event always returns 1.
            afd_call<tsr_h_od29>(h, a, g, b, d, t.units, 0, 1);
            return 1;
        }
        case 31: return afd_call<tsr_h_od31>(h, a, b, d, 0, 100, g);
        case 33:
            return afd_call<tsr_h_od33>(h, a, b, d, 1, bit(g, 0), bit(g, 3), bit(g, 6), bit(g, 5),
                                        bit(g, 1));
        // The signature is the same as in the default case but g comes second here, so the
        // compiler would not notice a handler written for the other order.
        case 37: return afd_call<tsr_h_od4>(h, a, g, b, d);
        case 41:
            return afd_call<tsr_h_od41>(h, a, b, d, g & 7, 24, bit(g, 3), bit(g, 4), bit(g, 5),
                                        bit(g, 6), bit(g, 7));
        default: return afd_call<tsr_h_od4>(h, a, b, d, g);  // 26, 27, 32
    }
}

int tsr_oc(int w, int e, afd_fn h) {
    trace("tsr_oc", e, w);
    const int32_t a = u32();
    const int b = u16();
    const int d = u16();
    const int f = u8();
    const int g = u8();
    const text t;
    // f = 13 gives low2 = 1 and bits23 = 3; its upper four bits are ignored.
    return afd_call<tsr_h_oc>(h, a, b, d, u"", f & 3, g, (f >> 2) & 3, t.units);
}

int tsroom(int w, int e, afd_fn h) {
    trace("tsroom", e, w);
    const int32_t a = u32();
    const int b = u16();
    const int32_t d = u32();
    const int f = u8();
    const int g = u16();
    const text t;
    const int x = u16();
    // Of the flag byte f, just bit 3 reaches the handler.
    return afd_call<tsr_h_oom>(h, a, b, d, bit(f, 3), g, t.units, x);
}

int tsr_ol(int w, int e, afd_fn h) {
    trace("tsr_ol", e, w);
    const int32_t a = u32();
    const int b = u16();
    const int d = u16();
    const text t;
    const int f = u8();
    const int g = u8();
    // g = 6 gives bit2 = 1 and low2 = 2, with f passed whole between them.
    return afd_call<tsr_h_ol>(h, a, b, d, t.units, bit(g, 2), f, g & 3);
}

int xivatm(int w, int e, afd_fn h) {
    trace("xivatm", e, w);
    const identity id;
    // Many nodes share this decoder, so the handler gets e to tell them apart. It is the last code
    // byte alone, without the class byte before it.
    return afd_call<tsr_h_ie>(h, static_cast<const s_mis*>(id), e);
}

int xivst1(int w, int e, afd_fn h) {
    trace("xivst1", e, w);
    const identity id;
    const text t;
    return afd_call<tsr_h_it>(h, static_cast<const s_mis*>(id), t.units);
}

int xivub1(int w, int e, afd_fn h) {
    trace("xivub1", e, w);
    const identity id;
    const int b = u8();
    return afd_call<tsr_h_ib>(h, static_cast<const s_mis*>(id), b);
}

int xivubi(int w, int e, afd_fn h) {
    trace("xivubi", e, w);
    const identity id;
    const int b = u8();
    const int v = u16();
    return afd_call<tsr_h_ibv>(h, static_cast<const s_mis*>(id), b, v);
}

int xivin2(int w, int e, afd_fn h) {
    trace("xivin2", e, w);
    const identity id;
    const int v1 = u16();
    const int v2 = u16();
    return afd_call<tsr_h_ivv>(h, static_cast<const s_mis*>(id), v1, v2);
}

int xivst3(int w, int e, afd_fn h) {
    trace("xivst3", e, w);
    const identity id;
    const text t1;
    const text t2;
    const text t3;
    return afd_call<tsr_h_ittt>(h, static_cast<const s_mis*>(id), t1.units, t2.units, t3.units);
}

int xivsct(int w, int e, afd_fn h) {
    trace("xivsct", e, w);
    const identity id;
    // An unused field, read so that c and the text are taken from their own places.
    u16();
    const int c = u16();
    const text t;
    return afd_call<tsr_h_ict>(h, static_cast<const s_mis*>(id), c, t.units);
}

int xivbis2i(int w, int e, afd_fn h) {
    trace("xivbis2i", e, w);
    const identity id;
    const int b = u8();
    const int v1 = u16();
    const text t1;
    const text t2;
    const int v2 = u16();
    // The request has v1 before both texts and v2 after them; the handler gets each text followed
    // by its number.
    return afd_call<tsr_h_ibtvtv>(h, static_cast<const s_mis*>(id), b, t1.units, v1, t2.units, v2);
}

int xivkey(int w, int e, afd_fn h) {
    trace("xivkey", e, w);
    const identity id;
    const block k;
    // The bytes are not copied: the pointer leads into the request body, so a handler that keeps
    // them must copy them.
    return afd_call<tsr_h_ik>(h, static_cast<const s_mis*>(id), k.bytes, k.n);
}

int xivuky(int w, int e, afd_fn h) {
    trace("xivuky", e, w);
    const identity id;
    const int b = u8();
    const block k;
    return afd_call<tsr_h_ibk>(h, static_cast<const s_mis*>(id), b, k.bytes, k.n);
}

int xivi2b(int w, int e, afd_fn h) {
    trace("xivi2b", e, w);
    const identity id;
    const int v1 = u16();
    const int v2 = u16();
    const block k;
    return afd_call<tsr_h_ivvk>(h, static_cast<const s_mis*>(id), v1, v2, k.bytes, k.n);
}

int xivrs1(int w, int e, afd_fn h) {
    trace("xivrs1", e, w);
    const identity id;
    tvl::result value{};
    auto* v = reinterpret_cast<res_u*>(&value);
    // As in xtvs1r, an unreadable value drops the request with result 0 and no handler call.
    if (nxtval(v) < 0) {
        raz_err();
        return 0;
    }
    const int r = afd_call<tsr_h_iv>(h, static_cast<const s_mis*>(id), v);
    if (value.res_group != 0) value.releaseGroup();
    return r;
}

int tsrfld(int w, int e, afd_fn h) {
    trace("tsrfld", e, w);
    const identity id;
    const text t1;
    const text t2;
    const text t3;
    const int v = u16();
    const text t4;
    const text t5;
    return afd_call<tsr_h_fld>(h, static_cast<const s_mis*>(id), t1.units, t2.units, t3.units, v,
                               t4.units, t5.units);
}

int tsrola(int w, int e, afd_fn h) {
    trace("tsrola", e, w);
    const identity id;
    const int a = u16();
    const int b = u8();
    const text t;
    const block k1;
    const block k2;
    const block k3;
    // The blocks arrive as 1, 2, 3 but are passed as 2, 3, 1. The two codes are not in the
    // request, they follow from b: 53 and 54 when it is not 0, else 119 and 62.
    return afd_call<tsr_h_ola>(h, static_cast<const s_mis*>(id), k2.bytes, k2.n, k3.bytes, k3.n, a,
                               b, t.units, b != 0 ? 53 : 119, b != 0 ? 54 : 62, k1.bytes, k1.n);
}

int spgmresult(int w, int e, afd_fn h) {
    trace("spgmresult", e, w);
    // These two fields and the byte between the texts are not passed on; they are read to keep the
    // cursor in step with the layout.
    u32();
    u16();
    const int a = u16();
    const int b = u16();
    const text t1;
    u8();
    const text t2;
    return afd_call<tsr_h_pgm>(h, a, t1.units, b, t2.units);
}

int xidatm(int w, int e, afd_fn h) {
    trace("xidatm", e, w);
    const identity id;
    // The request has the layout of xivatm, but the sender waits: the handler runs to its end
    // first, then its result goes out as the answer byte.
    return answer_byte(afd_call<tsr_h_ie>(h, static_cast<const s_mis*>(id), e));
}

int xidub1(int w, int e, afd_fn h) {
    trace("xidub1", e, w);
    const identity id;
    const int b = u8();
    return answer_byte(afd_call<tsr_h_ib>(h, static_cast<const s_mis*>(id), b));
}

int xndul4(int w, int e, afd_fn h) {
    trace("xndul4", e, w);
    const int32_t v1 = u32();
    const int32_t v2 = u32();
    const int v3 = u16();
    const int v4 = u16();
    return answer_byte(afd_call<tsr_h_ul4>(h, v1, v2, v3, v4));
}

int ndomsg_read(int w, int e, afd_fn h) {
    trace("ndomsg_read", e, w);
    const int a = u8();
    const int b = u8();
    // The handler also gets Iak, so what it writes there goes out ahead of the two-byte result.
    return answer_u16(afd_call<tsr_h_nmr>(h, w, 0, 0, 0, a, b, Iak));
}

int tsr_oi(int w, int e, afd_fn h) {
    trace("tsr_oi", e, w);
    const int a = u8();
    const int b = u8();
    const text t1;
    const text t2;
    const text t3;
    // a and b come first in the request but follow the texts in the call.
    return answer_u16(afd_call<tsr_h_oi>(h, w, t1.units, t2.units, t3.units, a, b, Iak));
}

int tsr_cd(int w, int e, afd_fn h) {
    trace("tsr_cd", e, w);
    // Starting from 0 gives the sender four zero bytes when the handler sets neither output. The
    // handler's result is returned but not sent.
    int out1 = 0;
    int out2 = 0;
    const int r = afd_call<tsr_h_cd>(h, w, &out1, &out2);
    unsigned char b[4];
    put_u16(b, out1);
    put_u16(b + 2, out2);
    wl_ack(Iak, b, sizeof b);
    return r;
}

int tsr_eb(int w, int e, afd_fn h) {
    trace("tsr_eb", e, w);
    const int count = u16();
    std::array<int16_t, 4 * TERCOM_BLOCKS_MAX> values{};
    // The count is of values, not blocks. The loop reads them all, even those beyond the 748 the
    // array holds, so that the cursor passes the whole list.
    for (int i = 0; i < count; ++i) {
        const auto v = static_cast<int16_t>(s16());
        if (i < static_cast<int>(values.size())) values[static_cast<size_t>(i)] = v;
    }
    // An incomplete last block is left out: 10 values make 2 blocks, and the last two values are
    // not counted.
    const int blocks = count >> 2;
    if (blocks > TERCOM_BLOCKS_MAX) {
        // Read whole, refused: the sender gets no block back and stays in step.
        const int st = err_tvl(26, "tsr_eb: %d blocks, at most %d", blocks, TERCOM_BLOCKS_MAX);
        wc_ack(Iak, 0);
        return st;
    }
    const int r = afd_call<tsr_h_eb>(h, blocks, values.data());
    // A failing handler gives no block back: the count byte stays a count.
    const int n = std::clamp(r, 0, blocks);
    // The largest answer is 1 + 8 * 187 = 1497 bytes. The limit of 187 blocks also lets the count
    // fit in its single byte.
    unsigned char answer[1 + 8 * TERCOM_BLOCKS_MAX];
    answer[0] = static_cast<unsigned char>(n);
    for (int i = 0; i < 4 * n; ++i) put_u16(answer + 1 + 2 * i, values[static_cast<size_t>(i)]);
    wl_ack(Iak, answer, 1 + 8 * n);
    // The automaton gets the handler's own result, not the limited count: with 2 blocks, a result
    // of 5 sends 2 blocks and returns 5, and -1 sends a count of 0 and returns -1.
    return r;
}
