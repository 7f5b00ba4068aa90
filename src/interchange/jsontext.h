// JSON texts and documents: a text parsed into a document within a nesting bound, a document's
// values as texts, and the changes at a JSON Pointer path that keep the bound.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "interchange/jsonpointer.h"

// Deepest nesting of arrays and objects a document takes.
inline constexpr int JSON_DEPTH_MAX = 1024;

// Parses UTF-8 text into *doc with the nesting bound: false with the parser's message and *doc
// an empty object when the text is not JSON or nests deeper.
bool json_parse_document(std::string_view text, nlohmann::json* doc, std::string* error);

// Adds (only where nothing is, creating missing objects) or replaces the value at the JSON
// Pointer path; a path of 1,024 steps or more fails, so that the nesting bound holds.
enum class json_change { add, replace };
json_pointer::outcome json_put(nlohmann::json* doc, std::string_view path, nlohmann::json value,
                               json_change how, std::string* error);

// The text of a JSON value: a string's own characters, any other value's compact JSON text.
std::string json_text(const nlohmann::json& value);
