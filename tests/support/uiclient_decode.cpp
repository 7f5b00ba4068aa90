// The UI client stand-in's request decoding: one layout per request of the UI vocabulary, read
// field by field with the bounded big-endian readers. The layouts are written down here on their
// own, from the request catalogue and the senders' descriptions, never taken from the engine.
#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <utility>

#include "comm/wire.h"
#include "support/uiclient.h"
#include "values/layout.h"
#include "values/result.h"

namespace tvltest::uic {

namespace {

// A layout is a list of field words: u8, u16, u32; s (request string); blk (u16 length and the
// bytes); id (the field identity by the session's encoder); fid (the fixed compact identity);
// val (typed value record); n16 (u16 count and that many u16 values); "*" (the whole layout
// repeats until the body ends). A word "w>=N" or "w<=N" is read only at such a version.
struct Layout {
    const char* fields;
    Wait wait = Wait::NOTHING;
    After after = After::NOTHING;
    int printer_mode = -1;
    // decode_request reports a fault when the session's version is above this, before it reads any
    // field.
    int last_version = 1000;  // newer clients never receive the request
};

using Key = std::pair<int, int>;  // class and function; 14/1 keys by object kind as 1000 + kind

// Built once, on the first call, and shared from then on. Layouts are only looked up here; Reader
// interprets their field words.
const std::map<Key, Layout>& layouts() {
    static const std::map<Key, Layout> table = [] {
        std::map<Key, Layout> t;
        auto add = [&](int cls, std::initializer_list<int> functions, Layout l) {
            // Assigns the whole layout, so adding the same key again replaces every member of the
            // earlier one.
            for (int f : functions) t[{cls, f}] = l;
        };
        // A function is a single byte, at most 255, so keys from 1000 up can't clash with a real
        // function of class 14.
        const auto kind = [](int k) { return 1000 + k; };
        // 14/1: object creation, by object kind.
        add(14, {kind(1)}, {""});
        add(14, {kind(2), kind(4), kind(5), kind(6), kind(7), kind(13)},
            {"u16 u16 u16 u16 u8 u16"});
        add(14, {kind(3), kind(98)}, {"s"});
        add(14, {kind(39)}, {"s", Wait::NOTHING, After::NOTHING, -1, 1});
        // The second u8 is what decode_request takes as the default answer, by its fixed place in
        // the body. Moving fields in front of it means changing that index too.
        add(14, {kind(8), kind(10), kind(11), kind(12), kind(14)},
            {"u8 u8 s s u8>=2", Wait::DATA_ENTRY});
        add(14, {kind(20)}, {"u32 s u16 u16 s s"});
        add(14, {kind(21)}, {"u32 u16 u16 u8 u8 u8 u8 u8 u8 u8 u8 s"});
        add(14, {kind(22)}, {"u32 u32 u8 u16 u8 s"});
        add(14, {kind(23)}, {"u32 u16 u16 u8 u8"});
        add(14, {kind(24), kind(36)}, {"u32 u8 s"});
        add(14, {kind(25)}, {"u32 u16 u16 u8 u16"});
        add(14, {kind(26), kind(27), kind(31), kind(32), kind(33), kind(37), kind(41)},
            {"u32 u16 u16 u8"});
        add(14, {kind(28)}, {"u32 s s"});
        add(14, {kind(29)}, {"u32 u16 u16 u8 s"});
        add(14, {kind(30)}, {"u32 u16 u16 u8 u8 s"});
        add(14, {kind(34), kind(42)}, {"id u8 blk"});
        add(14, {kind(35)}, {"id u16 u16 blk"});
        add(14, {kind(40)}, {"id s s s u16 s s"});
        add(14, {kind(43)}, {"id u16 u8 s blk blk blk"});
        add(14, {kind(71)}, {"id>=2 u8 u16 s s u16"});
        add(14, {kind(81)}, {"u32 u16 u16 s u8 u8"});
        add(14, {kind(87)}, {"fid s s s", Wait::NOTHING, After::WINDOW_CONTENT});
        add(14, {kind(94)}, {"u8 u16 s u16 s"});
        add(14, {kind(95), kind(99)}, {"u32"});
        // The gates swap fields at both ends: version 1 reads u32 u8 u16 s u16 s s, while version
        // 2 and later read u32 u16 u32 u8 u16 s u16 s.
        add(14, {kind(96), kind(97)}, {"u32>=2 u16>=2 u32 u8 u16 s u16 s<=1 s<=1"});
        // Class 14: screen.
        add(14, {2}, {"u32 u32 u16 u16", Wait::IDENT_CHAR});
        // The star is met only after one full round, so at least one group must be present; an
        // empty body doesn't match.
        add(14, {3}, {"id u8 u16 *"});
        add(14, {4, 72, 73}, {"id s"});
        add(14, {10, 11}, {"id u16 u16"});
        add(14, {12, 32, 36, 37, 39, 45}, {"id"});
        add(14, {20}, {"fid"});
        add(14, {30}, {"u8<=1 id", Wait::DATA_ENTRY});
        add(14, {21}, {"u8"});
        add(14, {22, 64}, {"u32 u8"});
        add(14, {25}, {"s s s s s s s s s s s s s s s s s"});
        add(14, {26, 47, 48}, {"s"});
        add(14, {31}, {"u8<=1 id u8"});
        add(14, {68}, {"id u8"});
        add(14, {34}, {"u8 s s"});
        add(14, {38}, {"id u8 u16>=4"});
        add(14, {40, 41, 46, 49}, {"id blk"});
        add(14, {50}, {"fid s", Wait::NOTHING, After::NOTHING, -1, 1});
        add(14, {51, 52}, {"id s"});
        add(14, {67}, {"u8<=1 id s"});
        add(14, {60}, {"fid u8 u8<=1", Wait::STATUS_BYTE});
        add(14, {63}, {"u8 u32 u8 s"});
        add(14, {66}, {"u32 u8 s"});
        add(14, {71}, {"blk"});
        add(14, {74, 75}, {"id u16 u16 s"});
        // Class 17: terminal.
        add(17, {5}, {"", Wait::STATUS_BYTE});
        add(17, {10}, {"", Wait::PORT});
        add(17, {11}, {"id s u32>=67", Wait::NOTHING, After::CALL_BLOCKS});
        add(17, {16}, {"id", Wait::STATUS_BYTE});
        add(17, {17}, {"", Wait::TWO_U16});
        add(17, {18}, {"u8 s", Wait::DATA_ENTRY});
        add(17, {19}, {"n16", Wait::BLOCKS});
        add(17, {21}, {"s"});
        add(17, {23, 24}, {"id"});
        add(17, {67}, {"id u8"});
        add(17, {70}, {"u8<=1 id val"});
        add(17, {71}, {"u8<=1 id", Wait::NOTHING, After::LONG_VALUE});
        // Class 18: printer; the operations that open a conversation carry its data behind them.
        add(18, {1, 123, 124}, {"u8 u8 s s s", Wait::U16, After::PRINTER, 0});
        // Functions 123 and 124 share everything with function 1 except the wait. These two lines
        // must stay behind the add, which would otherwise set the wait again.
        t[{18, 123}].wait = Wait::NOTHING;
        t[{18, 124}].wait = Wait::NOTHING;
        add(18, {2}, {"u8"});
        add(18, {5}, {"", Wait::U16, After::PRINTER, 0});
        add(18, {6, 7, 8, 9, 10, 11, 12, 13}, {"", Wait::NOTHING, After::PRINTER, 1});
        // Class 19: program result.
        add(19, {1}, {"u32 u16 u16 u16 s u8 s"});
        return t;
    }();
    return table;
}

// Names serve the printed line only. A kind that isn't listed leaves the name empty and is no
// fault by itself; the layout table decides that.
const std::map<int, const char*>& kind_names() {
    static const std::map<int, const char*> names = {
        {1, "OU_SER"},  {2, "OU_FEN"},  {3, "OU_HLP"},  {4, "OU_FN2"},  {5, "OU_MSB"},
        {6, "OU_BDG"},  {7, "OU_FDG"},  {8, "OU_B00"},  {10, "OU_BER"}, {11, "OU_BAV"},
        {12, "OU_BQU"}, {13, "OU_BSE"}, {14, "OU_BIF"}, {15, "OU_BEN"}, {20, "OU_BUT"},
        {21, "OU_TBL"}, {22, "OU_CTB"}, {23, "OU_GRD"}, {24, "OU_BRD"}, {25, "OU_CMB"},
        {26, "OU_FRM"}, {27, "OU_BOG"}, {28, "OU_ONG"}, {29, "OU_CSX"}, {30, "OU_CRX"},
        {31, "OU_BPG"}, {32, "OU_IMG"}, {33, "OU_LST"}, {34, "OU_CLS"}, {35, "OU_LLS"},
        {36, "OU_JLB"}, {37, "OU_PFN"}, {39, "OU_FML"}, {40, "OU_FLD"}, {41, "OU_ARB"},
        {42, "OU_CAR"}, {43, "OU_LAR"}, {71, "OU_ASR"}, {81, "OU_FND"}, {87, "OU_WIN"},
        {94, "OU_OMC"}, {95, "OU_MNC"}, {96, "OU_OMA"}, {97, "OU_OMN"}, {98, "OU_MNA"},
        {99, "OU_MEN"}};
    return names;
}

// Printable ASCII as it is; every other byte, and the quote and backslash, as \xNN.
std::string escaped(const std::string& s) {
    std::string out;
    // The unsigned type keeps bytes from 128 up positive, so they fail the range test and print as
    // two hex digits; a newline gives \x0a.
    for (unsigned char c : s) {
        if (c >= 32 && c < 127 && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        }
    }
    return out;
}

// Counts the bytes that are not continuation bytes (binary 10xxxxxx): C3 A9 is one character in
// two bytes. Malformed sequences are not detected.
int utf8_chars(const std::string& s) {
    int n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// A single control character is shown by its decimal code, as in id=#27:0, which is also how an
// answer rule can name it. The column is added only for the long form, as in id=ab:3:5.
std::string identity_text(const std::string& text, int line, int column, bool with_column) {
    std::string shown = text.size() == 1 && static_cast<unsigned char>(text[0]) < 32
                            ? "#" + std::to_string(static_cast<unsigned char>(text[0]))
                            : escaped(text);
    std::string out = "id=" + shown + ":" + std::to_string(line);
    if (with_column) out += ":" + std::to_string(column);
    return out;
}

// One layout being read over a body, field words in order; reading the long identity form
// tries both of its lengths, so the decoding that consumes the body exactly is kept.
struct Reader {
    const std::vector<std::string>& words;
    int version;
    // The request being filled: reading a layout also records the first identity and the block
    // count here. It is a reference, as is words, so both must outlive the reader.
    Request& r;

    // Reads one word whose version gate is already removed, and appends its text with a blank in
    // front. False means that the bytes ran out or the word is unknown; the cursor and text may
    // then be half advanced, which is harmless because rest works on its own copies.
    bool field(const std::string& word, wire_in& in, std::string& out) {
        uint8_t b;
        uint16_t h;
        uint32_t w;
        if (word == "u8") {
            if (!wire_get_u8(in, &b)) return false;
            out += " u8=" + std::to_string(b);
        } else if (word == "u16") {
            if (!wire_get_u16(in, &h)) return false;
            out += " u16=" + std::to_string(h);
        } else if (word == "u32") {
            if (!wire_get_u32(in, &w)) return false;
            out += " u32=" + std::to_string(w);
        } else if (word == "s") {
            std::string text;
            if (!string(in, &text, out)) return false;
        } else if (word == "blk") {
            // The size is checked against what is left before the bytes are copied, as the copy
            // itself has no bound.
            if (!wire_get_u16(in, &h) || wire_left(in) < h) return false;
            Bytes data(in.cur, in.cur + h);
            in.cur += h;
            out += " blk=" + std::to_string(h) + "[" + hex_of(data) + "]";
        } else if (word == "fid") {
            return compact_identity(in, out);
        } else if (word == "val") {
            return value(in, out);
        } else if (word == "n16") {
            if (!wire_get_u16(in, &h)) return false;
            out += " count=" + std::to_string(h);
            // The answer counts its blocks in one byte.
            r.blocks = std::min(h >> 2, 255);
            for (int i = 0; i < h; ++i) {
                uint16_t v;
                if (!wire_get_u16(in, &v)) return false;
                out += " " + std::to_string(v);
            }
        } else {
            return false;
        }
        return true;
    }

    // Static, so that decode_value and request_line can use it without a reader.
    static std::string hex_of(const Bytes& data) {
        std::string s;
        char b[4];
        for (size_t i = 0; i < data.size(); ++i) {
            std::snprintf(b, sizeof b, i == 0 ? "%02x" : " %02x", data[i]);
            s += b;
        }
        return s;
    }

    // u16 (bytes + 2), u16 characters, the UTF-8 bytes; a count that does not match the bytes
    // is a fault of the sender.
    bool string(wire_in& in, std::string* text, std::string& out) {
        uint16_t m, chars;
        // The size includes the two bytes of the character count. Anything below 2 must be refused
        // first, or m - 2u would wrap to a huge length.
        if (!wire_get_u16(in, &m) || m < 2 || !wire_get_u16(in, &chars) || wire_left(in) < m - 2u)
            return false;
        text->assign(reinterpret_cast<const char*>(in.cur), m - 2u);
        in.cur += m - 2u;
        out += " s=\"" + escaped(*text) + "\"";
        // A wrong count is noted in the printed text and decoding goes on; it doesn't make the
        // layout fail.
        if (utf8_chars(*text) != chars) out += "!chars=" + std::to_string(chars);
        return true;
    }

    bool compact_identity(wire_in& in, std::string& out) {
        // The fifth byte stays zero, so four full characters are still terminated. Shorter
        // identities end at their first padding zero.
        char text[5] = {};
        uint16_t line;
        if (!wire_get(in, text, 4) || !wire_get_u16(in, &line)) return false;
        note_identity(text);
        out += " " + identity_text(text, line, 0, false);
        return true;
    }

    void note_identity(const std::string& text) {
        // The first identity wins, so in a layout that repeats, the request is known by its first
        // group.
        if (r.has_identity) return;
        r.has_identity = true;
        r.identity = text;
    }

    bool value(wire_in& in, std::string& out) {
        size_t at = 0;
        const size_t n = wire_left(in);
        if (!decode_value(in.cur, n, &at, &out)) return false;
        in.cur += at;
        return true;
    }

    // Reads words[at...] and then, when "*" ends the layout, the layout again until the body
    // ends; true when the body is consumed exactly.
    bool rest(size_t at, wire_in in, std::string out, std::string* result) {
        // The cursor and the text come in by value and the result is set only on success, so
        // long_identity can call this twice from the same position without undoing anything.
        for (; at < words.size(); ++at) {
            std::string word = words[at];
            if (word == "*") {
                if (wire_left(in) == 0) break;
                // The loop's increment wraps this back to 0, the first word. A layout ending in a
                // star needs at least one word that is read at every version, since a round that
                // consumes nothing would repeat forever.
                at = static_cast<size_t>(-1);
                continue;
            }
            const size_t gate = word.find_first_of("<>");
            if (gate != std::string::npos) {
                // Skips the two characters of the comparison: in "u32>=67" the gate is at 3 and
                // the number starts at 5. A word that is switched off consumes no bytes.
                const int v = std::stoi(word.substr(gate + 2));
                const bool on = word[gate] == '<' ? version <= v : version >= v;
                if (!on) continue;
                word = word.substr(0, gate);
            }
            // Up to version 1 the length of an identity is not known in advance, so the remaining
            // words are handed over and read from there by recursion. Later versions use the
            // compact form.
            if (word == "id" && version <= 1) return long_identity(at, in, out, result);
            if (word == "id") word = "fid";
            if (!field(word, in, out)) return false;
        }
        // Left-over bytes count as a mismatch. The choice between the two identity lengths rests
        // on this test.
        if (wire_left(in) != 0) return false;
        *result = out;
        return true;
    }

    // The long form: a string, then line and column only when one of them is not 0.
    bool long_identity(size_t at, wire_in in, const std::string& out, std::string* result) {
        uint16_t m, chars;
        if (!wire_get_u16(in, &m) || m < 2 || !wire_get_u16(in, &chars) || wire_left(in) < m - 2u)
            return false;
        const std::string text(reinterpret_cast<const char*>(in.cur), m - 2u);
        in.cur += m - 2u;
        // Remembers whether an earlier identity was already noted, so that a failed attempt clears
        // only what it set itself.
        const bool had = r.has_identity;
        note_identity(text);
        std::string chars_note = utf8_chars(text) != chars ? "!chars=" + std::to_string(chars) : "";
        // The short form is tried first. With "id u16 u16" and four u16 values behind the string,
        // it leaves four bytes over and fails; the second attempt takes two as line and column and
        // then fits.
        if (rest(at + 1, in, out + " " + identity_text(text, 0, 0, false) + chars_note, result))
            return true;
        uint16_t line, column;
        // A pair of zeros is refused as a position, because the long form leaves it out when both
        // are 0.
        if (wire_get_u16(in, &line) && wire_get_u16(in, &column) && (line != 0 || column != 0) &&
            rest(at + 1, in, out + " " + identity_text(text, line, column, true) + chars_note,
                 result))
            return true;
        if (!had) r.has_identity = false;
        return false;
    }
};

// An empty layout gives no words, and rest then accepts only an empty body.
std::vector<std::string> words_of(const char* fields) {
    std::vector<std::string> words;
    std::istringstream in(fields);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

}  // namespace

// Decodes the record at offset *at. The offset and the text change only on success, so after false
// the caller still has both as they were.
bool decode_value(const unsigned char* data, size_t n, size_t* at, std::string* out) {
    wire_in in = wire_reader(data + *at, n - *at);
    std::string text;
    uint8_t type, param;
    if (!wire_get_u8(in, &type) || !wire_get_u8(in, &param)) return false;
    // Undoes the subtraction of 256 made when the type byte was written.
    const unsigned code = type + 256u;
    uint32_t size = 0;
    // Both bytes must be 0 for no value. A type of 0 with another parameter falls through to the
    // references below.
    if (type == 0 && param == 0) {
        text = " val=none";
    } else {
        if (type == 124 || type == 125) {
            if (!wire_get_u32(in, &size)) return false;
        } else if (type < 300 - 256) {
            // A reference in a call's results: the type byte is the class's position in the
            // call's class list, then 8 bytes (0, the instance's position).
            size = 8;
        } else {
            // The stored sizes of the types a call carries back.
            switch (code) {
                case TYP_SHORTINT: size = 2; break;                // Shortint
                case TYP_INTEGER: size = 4; break;                 // Integer
                // A parameter of 0 stands for the full 20 bytes; otherwise the parameter is the
                // size.
                case TYP_DECIMAL: size = param == 0 ? 20 : param; break;  // Decimal
                case 369: size = 8; break;                         // reference
                default: {
                    const int stored = noct(code, param);
                    // Without a positive size the end of the record can't be found, so the whole
                    // decoding stops here.
                    if (stored <= 0) return false;
                    size = static_cast<uint32_t>(stored);
                }
            }
        }
        if (wire_left(in) < size) return false;
        const unsigned char* v = in.cur;
        in.cur += size;
        if (type < 300 - 256) {
            text = " val=ref" + std::to_string(type) + ":[" + Reader::hex_of(Bytes(v, v + size)) + "]";
        } else if (code == TYP_INTEGER) {
            // Each byte is widened before its shift so that a high first byte doesn't overflow an
            // int. The cast to a signed type then shows FF FF FF FF as -1.
            const uint32_t u = uint32_t{v[0]} << 24 | uint32_t{v[1]} << 16 | uint32_t{v[2]} << 8 | v[3];
            text = " val=int:" + std::to_string(static_cast<int32_t>(u));
        } else if (type == 125 || code == TYP_CHAR) {
            text = std::string(" val=") + (type == 125 ? "clob" : "char") + ":\"" +
                   escaped(std::string(reinterpret_cast<const char*>(v), size)) + "\"";
        } else {
            // Everything without a text form of its own is shown in hex under its full code, blobs
            // among them: type byte 124 prints as val=380.
            text = " val=" + std::to_string(code) + ":[" + Reader::hex_of(Bytes(v, v + size)) + "]";
        }
    }
    *at += static_cast<size_t>(in.cur - (data + *at));
    *out += text;
    return true;
}


// Finds the layout by class and function, or by object kind, and has Reader consume the body with
// it. Trouble is reported in the fault text, and the members filled up to that point are kept.
Request decode_request(int window, const Bytes& body, int version) {
    Request r;
    r.window = window;
    if (body.size() < 2) {
        r.fault = "body shorter than its class and function";
        if (!body.empty()) r.cls = body[0];
        return r;
    }
    r.cls = body[0];
    r.function = body[1];
    size_t start = 2;
    Key key{r.cls, r.function};
    if (r.cls == 14 && r.function == 1) {
        if (body.size() < 3) {
            r.fault = "object creation without its kind";
            return r;
        }
        r.kind = body[2];
        const auto name = kind_names().find(r.kind);
        if (name != kind_names().end()) r.name = name->second;
        // Creation of kind 20 is looked up as 14/1020, and its fields start at the fourth byte,
        // behind the kind.
        key = {14, 1000 + r.kind};
        start = 3;
    }
    const auto found = layouts().find(key);
    if (found == layouts().end()) {
        r.fault = r.cls == 14 || r.cls == 17 || r.cls == 18 || r.cls == 19
                      ? "request not in the vocabulary"
                      : "not a UI request class";
        return r;
    }
    const Layout& l = found->second;
    // Copied before the version and the body are checked, so a request that fails either check
    // still tells which answer belongs to it.
    r.wait = l.wait;
    r.after = l.after;
    r.printer_mode = l.printer_mode;
    if (version > l.last_version) {
        r.fault = "request of clients up to version " + std::to_string(l.last_version);
        return r;
    }
    const std::vector<std::string> words = words_of(l.fields);
    Reader reader{words, version, r};
    std::string fields;
    if (!reader.rest(0, wire_reader(body.data() + start, body.size() - start), "", &fields)) {
        r.fault = "body does not match the layout \"" + std::string(l.fields) + "\"";
        return r;
    }
    // Each field puts a blank in front of itself; the first one is dropped here.
    r.fields = fields.empty() ? "" : fields.substr(1);
    // Other requests wait for a data entry too, so the kind limits this to object creation. There
    // bytes 0 to 2 are class, function and kind, 3 is the first u8 and 4 the second. The matched
    // layout guarantees that the byte exists.
    if (r.wait == Wait::DATA_ENTRY && r.kind >= 0) r.default_answer = body[4];
    return r;
}

// Ends with the whole body in hex, class and function included, so a request with a fault can
// still be read by hand. Creating kind 20 in window 1 starts w=1 14/1/20 OU_BUT.
std::string request_line(const Request& r, const Bytes& body) {
    std::string line = "w=" + std::to_string(r.window) + " " + std::to_string(r.cls) + "/" +
                       std::to_string(r.function);
    if (r.kind >= 0) line += "/" + std::to_string(r.kind);
    if (!r.name.empty()) line += " " + r.name;
    if (!r.fields.empty()) line += " " + r.fields;
    if (!r.fault.empty()) line += " !" + r.fault;
    return line + " [" + Reader::hex_of(body) + "]";
}

// The sixth character decides the form. Up to '9', the version is the decimal number starting at
// the fourth character, so 064 there gives 64; above it, the character's own code is the version,
// so C gives 67. Returns -1 when the line is too short or no digit is found.
int version_of_line(const std::string& line2) {
    if (line2.size() < 6) return -1;
    const unsigned char sixth = static_cast<unsigned char>(line2[5]);
    int v;
    if (sixth <= '9') {
        v = 0;
        size_t i = 3;
        if (i >= line2.size() || line2[i] < '0' || line2[i] > '9') return -1;
        // The bound on v ends the loop long before an int could overflow; larger numbers are cut
        // to 69 below anyway.
        for (; i < line2.size() && line2[i] >= '0' && line2[i] <= '9' && v < 100000; ++i)
            v = v * 10 + (line2[i] - '0');
    } else {
        v = sixth;
    }
    if (v > 69) v = 69;
    // Numbers up to 6 move down by one while 7 stays 7, so 2 is reported as version 1 and 6 is
    // never returned.
    if (v <= 6) --v;
    return v;
}

}  // namespace tvltest::uic
