// The UI client stand-in's answer script and the bytes of its answers: typed value records, the
// context block and the acknowledgement of a data entry, in the layout of the session's version.
#include <cctype>
#include <sstream>
#include <stdexcept>

#include "support/escapes.h"
#include "support/uiclient.h"

namespace tvltest::uic {

namespace {


// Takes exactly two hex digits. ItemParser::word asks this before it compares named words, so a
// new answer word of two letters from a to f would be read as a byte instead.
bool is_hex_byte(const std::string& w) {
    return w.size() == 2 && std::isxdigit(static_cast<unsigned char>(w[0])) &&
           std::isxdigit(static_cast<unsigned char>(w[1]));
}

Item of(Item::Kind kind) {
    Item i;
    i.kind = kind;
    return i;
}

// Reads the words of one answer into items.
struct ItemParser {
    // The stream is shared with rule_of, whose loop hands over one word at a time. Operands that
    // next() takes from it are gone by the time that loop reads its next word.
    std::istringstream& in;
    std::vector<Item>& items;

    // Words are split at white space, so a text operand can't hold a literal blank. A line that
    // ends too early throws, and parse_answers adds the line number.
    std::string next(const char* what) {
        std::string w;
        if (!(in >> w)) throw std::invalid_argument(std::string("missing ") + what);
        return w;
    }
    // Base 0 lets the prefix choose the radix: 16, 0x10 and 020 all give sixteen. The count of
    // used characters rejects trailing junk such as 12ab, which stol alone would accept as 12.
    long number(const char* what) {
        const std::string w = next(what);
        size_t used = 0;
        const long v = std::stol(w, &used, 0);
        if (used != w.size()) throw std::invalid_argument(std::string("not a number: ") + w);
        return v;
    }
    // Successive byte words grow one RAW item; after an item of another kind a new one is opened.
    // The reference holds only until items grows again, so callers fetch it anew for each use.
    Bytes& raw() {
        if (items.empty() || items.back().kind != Item::RAW) items.push_back(of(Item::RAW));
        return items.back().raw;
    }
    // Words such as value, ctx, ack and text fill the same entry as long as no item of another
    // kind comes between them.
    Entry& entry() {
        if (items.empty() || items.back().kind != Item::ENTRY)
            items.push_back(of(Item::ENTRY));
        return items.back().entry;
    }
    WsCall& call() {
        if (items.empty() || items.back().kind != Item::CALL) items.push_back(of(Item::CALL));
        return items.back().call;
    }
    // Looks only at the call that is last in the list. If another item came after a call, call()
    // opens an empty one here and the element is refused.
    WsArgument& argument() {
        if (call().arguments.empty()) throw std::invalid_argument("an element before any \"arg\"");
        return call().arguments.back();
    }
    // An element of the current argument, or with "member" before it, of an instance's member.
    void element(WsElement e, bool member) {
        // Both sorts of element go into one flat list in script order. Only those without "member"
        // are counted in top_level, which keeps an instance's members apart from the argument's
        // own elements.
        if (!member) ++argument().top_level;
        call().elements.push_back(std::move(e));
    }
    void call_word(const std::string& w, bool member) {
        WsElement e;
        if (w == "el") {
            e.value = typed();
        } else if (w == "absent") {
            e.kind = WsElement::ABSENT;
        } else if (w == "ref") {
            e.kind = WsElement::REFERENCE;
            e.entry = static_cast<uint32_t>(number("class entry"));
            e.mark = static_cast<uint32_t>(number("instance mark"));
        } else {
            throw std::invalid_argument("\"member\" takes el, absent or ref, not " + w);
        }
        element(std::move(e), member);
    }

    // Takes the kind word and, except for none, one operand, so "ctx int 5" uses up two words
    // after ctx.
    TypedValue typed() {
        const std::string kind = next("value kind");
        TypedValue v;
        if (kind == "none") return v;
        if (kind == "int") {
            v.kind = TypedValue::INTEGER;
            v.number = number("integer");
            return v;
        }
        static const std::pair<const char*, TypedValue::Kind> texts[] = {
            {"char", TypedValue::CHAR}, {"clob", TypedValue::CLOB}, {"blob", TypedValue::BLOB}};
        for (const auto& [name, k] : texts) {
            if (kind == name) {
                v.kind = k;
                v.bytes = unescape(next("text"));
                return v;
            }
        }
        throw std::invalid_argument("unknown value kind " + kind);
    }

    void word(const std::string& w) {
        // Adds nothing itself: the byte pairs behind it are recognised one by one, with or without
        // it.
        if (w == "hex") return;
        if (is_hex_byte(w)) {
            raw().push_back(static_cast<unsigned char>(std::stoi(w, nullptr, 16)));
        } else if (w == "u8") {
            raw().push_back(static_cast<unsigned char>(number("u8")));
        } else if (w == "u16") {
            put16(raw(), static_cast<int>(number("u16")));
        } else if (w == "u32") {
            put32(raw(), static_cast<uint32_t>(number("u32")));
        } else if (w == "count16") {
            // Writes only the values, not the count: "count16 3 10" appends 10, 11 and 12 as u16.
            // Both operands are read before the range check, which bounds the loop.
            const long n = number("count");
            const long first = number("first value");
            if (n < 0 || n > 65535) throw std::invalid_argument("count16 takes 0 to 65535 values");
            for (long i = 0; i < n; ++i) put16(raw(), static_cast<int>(first + i));
        } else if (w == "line") {
            // A text acknowledgement: u8 length and the text.
            const std::string t = unescape(next("text"));
            raw().push_back(static_cast<unsigned char>(t.size()));
            raw().insert(raw().end(), t.begin(), t.end());
        } else if (w == "block") {
            const std::string t = unescape(next("text"));
            // A zero byte, the text's size as u32, then the text.
            raw().push_back(0);
            put32(raw(), static_cast<uint32_t>(t.size()));
            raw().insert(raw().end(), t.begin(), t.end());
        } else if (w == "typed") {
            // Encoded at once into the raw bytes, unlike value and ctx, whose records stay in the
            // entry until encode_entry writes them.
            const Bytes v = encode_value(typed());
            raw().insert(raw().end(), v.begin(), v.end());
        } else if (w == "port") {
            items.push_back(of(Item::PORT));
        } else if (w == "close") {
            items.push_back(of(Item::CLOSE));
        } else if (w == "value") {
            entry().value = typed();
        } else if (w == "ctx") {
            entry().context.push_back(typed());
        } else if (w == "ack") {
            entry().code = static_cast<int>(number("code"));
        } else if (w == "id") {
            entry().with_identity = true;
            entry().identity = unescape(next("identity"));
        } else if (w == "at") {
            entry().line = static_cast<int>(number("line"));
        } else if (w == "col") {
            entry().column = static_cast<int>(number("column"));
        } else if (w == "text") {
            // Text accumulates where most entry words replace what was set before: "text ab pad 3"
            // gives abxxx.
            entry().text += unescape(next("text"));
        } else if (w == "pad") {
            entry().text += std::string(static_cast<size_t>(number("count")), 'x');
        } else if (w == "noterm") {
            entry().unterminated = true;
        } else if (w == "len") {
            // Changes only the length that encode_entry declares; the acknowledgement's bytes are
            // still written in full, so a script can make the two disagree.
            entry().length = static_cast<int>(number("length"));
        } else if (w == "call") {
            entry().service = unescape(next("service text"));
        } else if (w == "mask") {
            entry().log_mask = static_cast<uint32_t>(number("log mask"));
        } else if (w == "arg") {
            WsArgument a;
            a.dimension = static_cast<int>(number("dimension"));
            a.type = static_cast<int>(number("type"));
            a.length = static_cast<int>(number("size"));
            // The new argument becomes the one that later passed, el, absent and ref words apply
            // to.
            call().arguments.push_back(a);
        } else if (w == "passed") {
            argument().passed = static_cast<int>(number("elements passed"));
        } else if (w == "el" || w == "absent" || w == "ref") {
            call_word(w, false);
        } else if (w == "member") {
            call_word(next("member element"), true);
        } else if (w == "class") {
            WsClass c;
            c.name = unescape(next("class name"));
            const std::string sig = next("signature");
            if (sig.size() != 32) throw std::invalid_argument("a signature is 32 hex digits");
            // Two digits make one byte, so the signature is stored as 16 bytes; a leading 0a1b
            // gives 10 and 27.
            for (size_t i = 0; i < 32; i += 2)
                c.signature.push_back(static_cast<unsigned char>(std::stoi(sig.substr(i, 2), nullptr, 16)));
            call().classes.push_back(std::move(c));
        } else if (w == "struct") {
            call().structures.push_back(static_cast<int>(number("member count")));
        } else if (w == "values") {
            call().value_count = static_cast<uint32_t>(number("value count"));
        } else {
            throw std::invalid_argument("unknown answer word " + w);
        }
    }
};

// Parses one line of the form "on 14/60/name always answer ...", where the identity and "always"
// are optional. Whatever follows "answer" goes to ItemParser.
Rule rule_of(const std::string& line) {
    std::istringstream in(line);
    std::string on, target;
    in >> on >> target;
    if (on != "on") throw std::invalid_argument("a rule starts with \"on\"");
    Rule r;
    if (target == "start") {
        // Rewritten so that the start rule passes through the same split as the others and ends as
        // class 0, function 0.
        target = "0/0";
    }
    std::istringstream parts(target);
    std::string cls, function, identity;
    std::getline(parts, cls, '/');
    std::getline(parts, function, '/');
    // The zero delimiter takes all that is left, so an identity may itself contain slashes. With
    // nothing after the function the read fails and the identity stays unset.
    if (std::getline(parts, identity, '\0')) {
        // "#27" stands for the single character with decimal code 27, the form in which
        // identity_text prints control characters. A lone "#" is taken literally.
        r.identity = identity.size() > 1 && identity[0] == '#'
                         ? std::string(1, static_cast<char>(std::stoi(identity.substr(1))))
                         : unescape(identity);
    }
    r.cls = std::stoi(cls);
    r.function = function == "end" ? -1 : std::stoi(function);
    std::string w;
    in >> w;
    if (w == "always") {
        r.always = true;
        in >> w;
    }
    if (w != "answer") throw std::invalid_argument("\"answer\" expected");
    ItemParser p{in, r.answer};
    while (in >> w) p.word(w);
    return r;
}

}  // namespace

// Rules keep the order of the script. Blank lines and lines starting with # are skipped but still
// counted, so the number in an error is the line's place in the script. The first bad line ends
// the whole parse.
std::vector<Rule> parse_answers(const std::string& script) {
    std::vector<Rule> rules;
    std::istringstream in(script);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        try {
            rules.push_back(rule_of(line.substr(first)));
        } catch (const std::exception& e) {
            throw std::invalid_argument("answer line " + std::to_string(number) + ": " + e.what());
        }
    }
    return rules;
}

// Writes a type byte, a parameter byte and the value; decode_value reads the same form. The type
// byte is the type code less 256, so 302 is stored as 46 and 306 as 50. RAW bytes go out with no
// header at all.
Bytes encode_value(const TypedValue& v) {
    Bytes b;
    switch (v.kind) {
        case TypedValue::NONE:
            return {0, 0};
        case TypedValue::RAW:
            return Bytes(v.bytes.begin(), v.bytes.end());
        case TypedValue::INTEGER:
            b = {302 - 256, 4};
            put32(b, static_cast<uint32_t>(v.number));
            return b;
        case TypedValue::CHAR:
            // The length sits in the parameter byte: "ab" becomes 50, 2, a, b.
            b = {306 - 256, static_cast<unsigned char>(v.bytes.size())};
            break;
        case TypedValue::CLOB:
        case TypedValue::BLOB:
            // Large values have a fixed parameter of 4 and carry their real size in the u32 behind
            // it.
            b = {static_cast<unsigned char>(v.kind == TypedValue::CLOB ? 125 : 124), 4};
            put32(b, static_cast<uint32_t>(v.bytes.size()));
            break;
    }
    b.insert(b.end(), v.bytes.begin(), v.bytes.end());
    return b;
}

// Puts out the value, then the context block, then the acknowledgement with its length in front.
// The acknowledgement is built in its own buffer because that length must be known before its
// bytes are written.
Bytes encode_entry(const Entry& e, int version) {
    Bytes out = encode_value(e.value);
    if (version > 64) {
        // The count byte is written even when there are no context values, as a plain 0.
        out.push_back(static_cast<unsigned char>(e.context.size()));
        for (const TypedValue& v : e.context) {
            const Bytes b = encode_value(v);
            out.insert(out.end(), b.begin(), b.end());
        }
    }
    Bytes ack;
    put16(ack, e.code);
    if (version >= 2) {
        if (e.with_identity) {
            // The compact identity is always four bytes: "ab" is padded with two zeros, "abcdef"
            // is cut to "abcd". Only the line follows it; the column has no place in this form.
            std::string four = e.identity.substr(0, 4);
            four.resize(4, '\0');
            ack.insert(ack.end(), four.begin(), four.end());
            put16(ack, e.line);
        }
    } else if (e.with_identity) {
        // UTF-16 big-endian units of the (ASCII) identity, a zero unit, then line and column
        // when there is no value text.
        for (unsigned char c : e.identity) put16(ack, c);
        if (!e.unterminated) put16(ack, 0);
        if (e.text.empty()) {
            put16(ack, e.line);
            put16(ack, e.column);
        }
    }
    ack.insert(ack.end(), e.text.begin(), e.text.end());
    if (e.service) {
        const Bytes head = encode_call_head(*e.service, e.log_mask, version);
        ack.insert(ack.end(), head.begin(), head.end());
    }
    const int length = e.length.value_or(static_cast<int>(ack.size()));
    // The length field is one byte up to version 1 and a u16 from version 2.
    if (version <= 1) {
        out.push_back(static_cast<unsigned char>(length));
    } else {
        put16(out, length);
    }
    out.insert(out.end(), ack.begin(), ack.end());
    return out;
}

}  // namespace tvltest::uic
