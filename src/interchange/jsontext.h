// JSON texts and documents: a text parsed into a document within a nesting bound, a document's
// values as texts, and the changes at a JSON Pointer path that keep the bound.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "interchange/jsonpointer.h"

// Deepest nesting of arrays and objects a document takes.
inline constexpr int JSON_DEPTH_MAX = 1024;

// Parses UTF-8 text into *doc with the nesting bound: false with the parser's message and *doc
// an empty object when the text is not JSON or nests deeper.
bool json_parse_document(std::string_view text, nlohmann::json* doc, std::string* error);

// The deepest nesting of arrays and objects in a value (0 for a scalar), measured without
// recursion.
int json_depth(const nlohmann::json& value);

// Adds (only where nothing is, creating missing objects) or replaces the value at the JSON
// Pointer path. A change that would nest the document deeper than the bound (the path's steps
// plus the value's own nesting) fails before anything is changed.
enum class json_change { add, replace };
json_pointer::outcome json_put(nlohmann::json* doc, std::string_view path, nlohmann::json value,
                               json_change how, std::string* error);

// The text of a JSON value: a string's own characters, any other value's compact JSON text.
std::string json_text(const nlohmann::json& value);

// Bytes of a query result's text at most.
inline constexpr size_t JSON_RESULT_MAX = size_t{64} << 20;

// The text of a query's result into *out: empty for no node, json_text of a single one, the
// compact JSON array of several. False (and *out empty) when the text would pass max bytes; it
// stops there, so that no longer text is ever built.
bool json_result_text(const std::vector<const nlohmann::json*>& nodes, size_t max,
                      std::string* out);
