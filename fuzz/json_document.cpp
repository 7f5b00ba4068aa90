// JSON documents as ParseInstance and the object functions work on them: the first line of the
// input is parsed into a document (with the nesting bound; a text that is not JSON gives an empty
// object), each further line is one operation on it, its first byte the operation and the rest a
// JSON Pointer or a JSONPath query: 'g' a look-up (Get$, Contains$), 'a' an add of a value and 'A'
// of an empty array (Add$), 'r' a replace (Replace$), 'd' a remove (Remove$), 's' a query
// (select$). After each step every value found is turned into its text, and the document's nesting
// must stay within the bound. Failures are texts: an exception out of the library is a finding.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interchange/jsontext.h"
#include "interchange/jsonpath.h"
#include "interchange/jsonpointer.h"

namespace {

using json = nlohmann::json;

// The deepest nesting of arrays and objects, measured without recursion.
int depth_of(const json& doc) {
    int deepest = 0;
    std::vector<std::pair<const json*, int>> stack{{&doc, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (!node->is_structured()) continue;
        if (depth + 1 > deepest) deepest = depth + 1;
        for (const json& child : *node) stack.emplace_back(&child, depth + 1);
    }
    return deepest;
}

void check_depth(const json& doc) {
    if (depth_of(doc) > JSON_DEPTH_MAX) {
        std::fprintf(stderr, "json_document: nesting beyond %d\n", JSON_DEPTH_MAX);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t line_end = input.find('\n');
    json doc;
    std::string error;
    json_parse_document(input.substr(0, line_end), &doc, &error);
    check_depth(doc);
    // Operations on the document, at most 64 of them.
    for (int steps = 0; steps < 64 && line_end != std::string_view::npos; ++steps) {
        const size_t from = line_end + 1;
        line_end = input.find('\n', from);
        const std::string_view line = input.substr(from, line_end == std::string_view::npos
                                                             ? std::string_view::npos
                                                             : line_end - from);
        if (line.empty()) continue;
        const std::string_view text = line.substr(1);
        json_pointer::tokens tokens;
        switch (line[0]) {
        case 'g':
            if (json_pointer::parse(text, &tokens, &error))
                if (const json* found = json_pointer::find(doc, tokens, &error)) json_text(*found);
            break;
        case 'a': json_put(&doc, text, json{{"k", 1}}, json_change::add, &error); break;
        case 'A': json_put(&doc, text, json::array(), json_change::add, &error); break;
        case 'r': json_put(&doc, text, "v", json_change::replace, &error); break;
        case 'd':
            if (json_pointer::parse(text, &tokens, &error))
                json_pointer::remove(doc, tokens, &error);
            break;
        case 's': {
            std::vector<const json*> found;
            if (jsonpath::select(doc, text, &found, &error, 200'000))
                for (const json* node : found) json_text(*node);
            break;
        }
        default: break;
        }
        check_depth(doc);
    }
    json_text(doc);
    return 0;
}
