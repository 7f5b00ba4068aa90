// JSONPath queries over nlohmann::json documents. A query starts with "$" (the root) and goes on
// with segments: ".name", "['name']" or "[\"name\"]", ".*" and "[*]" (members in name order,
// elements in index order), "[i]" (negative from the end; out of range matches nothing),
// unions "[a,b]" (in union order, duplicates kept), slices "[start:end:step]" (Python
// semantics), recursive descent "..name", "..*", "..[...]" (the node and its descendants in
// pre-order), and filters "[?(expr)]" or "[?expr]" over "@" and "$" paths, number, string,
// true, false and null literals, == != < <= > >=, &&, ||, ! and parentheses; a path alone tests
// that it yields a node. Anything else (regular expressions, functions, arithmetic) is a query
// error.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace jsonpath {

// Work of one query at most, counted in nodes visited and filter terms evaluated: a query past
// it fails rather than run on.
inline constexpr size_t WORK_MAX = 20'000'000;

// The matching nodes in evaluation order (not de-duplicated); false with the text of the query
// error, the nodes then empty.
bool select(const nlohmann::json& doc, std::string_view query,
            std::vector<const nlohmann::json*>* out, std::string* error,
            size_t work_max = WORK_MAX);

}  // namespace jsonpath
