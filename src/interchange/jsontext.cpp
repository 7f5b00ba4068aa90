/*
 * Turns texts into JSON documents and values back into texts, and keeps documents within the
 * nesting bound. json_parse_document counts brackets before it parses, while json_put adds the
 * length of the path to json_depth of the new value before it hands the change to json_pointer.
 * The result texts are built on json_text and checked against a size limit.
 */
#include "interchange/jsontext.h"

#include <utility>

using json = nlohmann::json;

bool json_parse_document(std::string_view text, json* doc, std::string* error) {
    // The nesting is measured before the parse, so that no deeper document is ever built.
    int depth = 0;
    // Brackets inside strings are not nesting, so the scan has to know where strings begin and
    // end.
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > JSON_DEPTH_MAX) {
                *doc = json::object();
                *error = "nesting depth exceeds 1024 at byte " + std::to_string(i);
                return false;
            }
        } else if (c == ']' || c == '}') {
            // Unmatched closers can take the count below zero, but the parser refuses such a text
            // anyway.
            --depth;
        }
    }
    try {
        *doc = json::parse(text);
        return true;
    } catch (const json::exception& e) {
        *doc = json::object();
        *error = e.what();
        return false;
    }
}

int json_depth(const json& value) {
    int deepest = 0;
    // Each entry holds a node and the number of containers around it. For {"a":[1]} the object is
    // taken at 0 and the array at 1, which gives a depth of 2.
    std::vector<std::pair<const json*, int>> stack{{&value, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (!node->is_structured()) continue;
        if (depth + 1 > deepest) deepest = depth + 1;
        for (const json& child : *node) stack.emplace_back(&child, depth + 1);
    }
    return deepest;
}

json_pointer::outcome json_put(json* doc, std::string_view path, json value, json_change how,
                               std::string* error) {
    json_pointer::tokens tokens;
    if (!json_pointer::parse(path, &tokens, error)) return json_pointer::outcome::failed;
    // Each step of the path is a container (created or there), the value's nesting below them.
    if (tokens.size() > static_cast<size_t>(JSON_DEPTH_MAX) ||
        static_cast<int>(tokens.size()) + json_depth(value) > JSON_DEPTH_MAX) {
        *error = "Nesting depth exceeds 1024";
        return json_pointer::outcome::failed;
    }
    return how == json_change::add ? json_pointer::add(*doc, tokens, std::move(value), error)
                                   : json_pointer::replace(*doc, tokens, std::move(value), error);
}

std::string json_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    // Bytes that are not valid UTF-8 are replaced in the output; the default handler would throw.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool json_result_text(const std::vector<const json*>& nodes, size_t max, std::string* out) {
    out->clear();
    if (nodes.size() == 1) {
        *out = json_text(*nodes.front());
    } else if (!nodes.empty()) {
        out->push_back('[');
        for (const json* node : nodes) {
            if (out->size() > 1) out->push_back(',');
            out->append(node->dump(-1, ' ', false, json::error_handler_t::replace));
            // The closing bracket is still to come, so a text already at max is bound to pass it
            // and the check below refuses it. With a max of 5, "[1,2]" reaches 4 here, is closed
            // at 5 and fits.
            if (out->size() >= max) break;
        }
        out->push_back(']');
    }
    if (out->size() <= max) return true;
    out->clear();
    return false;
}
