// JSON Pointer (RFC 6901) over nlohmann::json documents: "" designates the whole document,
// "/a/0" member a then element 0, "~1" a "/" and "~0" a "~" inside a token. Failures give the
// texts Tovrel code sees as error details: "Key not found", "Index exceeds array size", "Invalid
// array index", "Expected object or array", "Unexpected end of jsonpointer input" (a pointer not
// starting with "/"), "Unexpected end of input" (a "~" at the end).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace json_pointer {

using tokens = std::vector<std::string>;

// What a change did: done, nothing changed because a value is there already (add) or the value
// to replace or remove is missing, or failed with the text in *error.
enum class outcome { done, exists, missing, failed };

// The unescaped reference tokens of text; false with the text of the fault.
bool parse(std::string_view text, tokens* out, std::string* error);

// The value designated, or null with the text of the fault.
const nlohmann::json* find(const nlohmann::json& doc, const tokens& path, std::string* error);

// Puts value at the path when nothing is there, creating missing objects on the way; "-" as
// the last token, or the index one past the end, appends to an array.
outcome add(nlohmann::json& doc, const tokens& path, nlohmann::json value, std::string* error);

// Puts value in place of the value at the path; creates nothing.
outcome replace(nlohmann::json& doc, const tokens& path, nlohmann::json value,
                std::string* error);

// Removes the value at the path (a member or an element); the whole document cannot be removed.
outcome remove(nlohmann::json& doc, const tokens& path, std::string* error);

}  // namespace json_pointer
