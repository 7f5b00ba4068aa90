/*
 * Builds the text by a depth-first walk: sexpr writes a node's tag and value, then its text slots,
 * numbers, flags, children and lists, and calls itself for owned children and list entries. Slot
 * names and their order come from the tables of Node, while numbers and flags are listed here by
 * hand, so a new one stays invisible until it is added. Values at their default are left out.
 */
#include "support/parse_tree.h"

#include <cctype>
#include <cstdio>
#include <utility>

namespace tvltest {

namespace {

// Works on bytes, not characters: a newline becomes \x0a and a two-byte UTF-8 letter two escapes.
// The unsigned type matters, since a signed char from 0x80 up would be negative and sign-extend in
// the hex output.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A bare word when the text is one, else quoted.
std::string word(const std::string& text) {
    if (text.empty()) return "\"\"";
    // One space, '=' or bracket is enough to quote the whole text, so a bare word cannot be
    // confused with the syntax around it.
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '?' || c == '.'))
            return quoted(text);
    return text;
}

// The result brings its own leading space, so the caller can append it straight to the tag; an
// empty TEXT adds nothing.
std::string literal(const grammar::NodeValue& v) {
    using grammar::NodeValue;
    switch (v.kind) {
        case NodeValue::TEXT: return v.text.empty() ? "" : " " + word(v.text);
        case NodeValue::INTEGER: return " " + std::to_string(v.integer);
        case NodeValue::DECIMAL: return " " + v.text;
        case NodeValue::DATE:
        case NodeValue::YDATE:
        case NodeValue::YDATETIME:
            // The kind number keeps the three date kinds apart. The fields are printed raw: under
            // the C library's tm conventions, 5 March 2024 at midnight ends in 5,2,124,0,0,0.
            return " date" + std::to_string(v.kind) + ":" + std::to_string(v.time.tm_mday) + "," +
                   std::to_string(v.time.tm_mon) + "," + std::to_string(v.time.tm_year) + "," +
                   std::to_string(v.time.tm_hour) + "," + std::to_string(v.time.tm_min) + "," +
                   std::to_string(v.time.tm_sec);
        case NodeValue::YNULLDATE: return " nulldate";
        case NodeValue::BOOLEAN: return v.boolean ? " true" : " false";
    }
    return " kind" + std::to_string(v.kind);
}

}  // namespace

std::string sexpr(const grammar::Node* n) {
    if (n == nullptr) return "_";
    using grammar::Node;
    std::string out = "(" + n->tag + literal(n->value);
    for (const auto& slot : Node::textSlots())
        if (!n->text(slot.id).empty()) out += std::string(" ") + slot.name + "=" + word(n->text(slot.id));
    const std::pair<const char*, int32_t> numbers[] = {
        {"keyDirection", n->keyDirection}, {"direction", n->direction}, {"systemFlag", n->systemFlag},
        {"branchNumber", n->branchNumber}, {"instanceForm", n->instanceForm}};
    for (const auto& [name, v] : numbers)
        if (v != 0) out += std::string(" ") + name + "=" + std::to_string(v);
    const std::pair<const char*, bool> flags[] = {
        {"assignOp", n->assignOp}, {"returnFlag", n->returnFlag}, {"linkFlag", n->linkFlag},
        {"withMask", n->withMask}, {"extended", n->extended}, {"lockFlag", n->lockFlag},
        {"stabilityFlag", n->stabilityFlag}, {"noHintWsFlag", n->noHintWsFlag},
        {"afterSeparator", n->afterSeparator}};
    for (const auto& [name, v] : flags)
        if (v) out += std::string(" ") + name;
    // Reported when false, unlike the flags above, so silence means true.
    if (!n->noHint) out += " noHint=false";
    for (const auto& slot : Node::childSlots()) {
        const Node* child = n->child(slot.id);
        if (child == nullptr) continue;
        // A slot that is not owned is a link and is never followed: going from a child to its
        // parent and down again would recurse without end.
        out += std::string(" ") + slot.name + "=" + (slot.owned ? sexpr(child) : "^" + child->tag);
    }
    for (const auto& slot : Node::listSlots()) {
        const grammar::NodeList* list = n->list(slot.id);
        if (list == nullptr) continue;
        out += std::string(" ") + slot.name + "=[";
        for (size_t i = 0; i < list->size(); ++i) out += (i == 0 ? "" : " ") + sexpr((*list)[i]);
        out += "]";
    }
    return out + ")";
}

}  // namespace tvltest
