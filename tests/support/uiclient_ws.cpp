// The UI client stand-in as a web-service caller: the head and the call record it sends behind a
// data-entry answer of code 53 or 54, and its reading of the blocks that follow the reply head.
// The layouts are written here from the call record's description, never from the engine's
// readers or writers, so that a wrong layout on either side shows.
#include "support/uiclient.h"

namespace tvltest::uic {

namespace {

// A message: u32 length and the bytes.
void message(Bytes& out, const Bytes& body) {
    put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

Bytes encode_call_head(const std::string& service, uint32_t mask, int version) {
    Bytes b;
    put16(b, 0);
    put16(b, static_cast<uint32_t>(service.size()));
    b.insert(b.end(), service.begin(), service.end());
    if (version >= 67) put32(b, mask);
    return b;
}

Bytes encode_call_record(const WsCall& call, int version) {
    Bytes out;
    // Descriptors: one 8-byte slot each; the word count says 3 words per slot up to 64.
    Bytes descriptors;
    put16(descriptors, static_cast<uint32_t>(call.arguments.size() * (version >= 65 ? 4 : 3)));
    for (const WsArgument& a : call.arguments) {
        put16(descriptors, static_cast<uint32_t>(a.dimension));
        put16(descriptors, static_cast<uint32_t>(a.passed.value_or(a.top_level)));
        put16(descriptors, static_cast<uint32_t>(a.length));
        put16(descriptors, version >= 65 ? static_cast<uint32_t>(a.type) : 0);
    }
    message(out, descriptors);
    if (version >= 68) {
        Bytes classes;
        for (const WsClass& c : call.classes) {
            std::string name = c.name;
            name.resize(255, '\0');
            classes.insert(classes.end(), name.begin(), name.end());
            Bytes signature = c.signature;
            signature.resize(16, 0);
            classes.insert(classes.end(), signature.begin(), signature.end());
        }
        message(out, classes);
        Bytes structures;
        for (int n : call.structures) put16(structures, static_cast<uint32_t>(n));
        message(out, structures);
    }
    Bytes values;
    const uint32_t count = call.value_count.value_or(static_cast<uint32_t>(call.elements.size()));
    if (version >= 69) put32(values, count);
    else put16(values, count);
    for (const WsElement& e : call.elements) {
        switch (e.kind) {
            case WsElement::VALUE: {
                const Bytes v = encode_value(e.value);
                values.insert(values.end(), v.begin(), v.end());
                break;
            }
            case WsElement::ABSENT:
                values.insert(values.end(), {0, 0, 0});
                break;
            case WsElement::REFERENCE:
                values.insert(values.end(), {369 - 256, 0});
                put32(values, e.entry);
                put32(values, e.mark);
                break;
        }
    }
    message(out, values);
    return out;
}

std::string decode_ws_value(const Bytes& block) {
    std::string out;
    size_t at = 0;
    if (!decode_value(block.data(), block.size(), &at, &out) || at != block.size()) return "";
    return out.substr(1);
}

std::string decode_ws_results(const Bytes& block, int version) {
    // A call that failed before its label sends the empty block of two zero bytes whatever the
    // version.
    if (block == Bytes{0, 0}) return "none";
    const size_t wide = version >= 69 ? 4 : 2;
    if (block.size() < wide) return "";
    const uint32_t count = wide == 4 ? get32(block, 0) : get16(block, 0);
    std::string out = "count=" + std::to_string(count);
    size_t at = wide;
    const size_t head = version >= 68 ? 6 : 4;
    for (uint32_t i = 0; i < count; ++i) {
        if (block.size() - at < head) return "";
        out += " ";
        if (version >= 68) out += std::to_string(get16(block, at)) + ".";
        out += std::to_string(get16(block, at + head - 4)) + ":" +
               std::to_string(get16(block, at + head - 2));
        at += head;
        // An element a class of kind 9 leaves unchanged comes as 3 zero bytes.
        if (block.size() - at >= 3 && block[at] == 0 && block[at + 1] == 0 && block[at + 2] == 0) {
            out += " absent";
            at += 3;
        } else if (!decode_value(block.data(), block.size(), &at, &out)) {
            return "";
        }
    }
    return at == block.size() ? out : "";
}

std::string decode_ws_log(const Bytes& block) {
    if (block.size() < 2) return "";
    const uint32_t slots = get16(block, 0);
    std::string out = "slots=" + std::to_string(slots);
    size_t at = 2;
    for (uint32_t i = 0; i < slots; ++i)
        if (!decode_value(block.data(), block.size(), &at, &out)) return "";
    return at == block.size() ? out : "";
}

}  // namespace tvltest::uic
