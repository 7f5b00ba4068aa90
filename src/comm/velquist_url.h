// The URL of a REST request from the web front-end, cut into the parts a Tovrel program
// receives: a prefix of the first four path segments, the later segments (entities) and the
// query parameters.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Segments of the prefix; the later ones are entities.
inline constexpr int VLQ_PREFIX_SEGMENTS = 4;

struct velquist_url {
    std::string prefix;                  // "/" + segment, for each of the first four
    std::vector<std::string> entities;   // the later segments, not decoded
    // Query items by name, values not decoded; a later item replaces an earlier one.
    std::unordered_map<std::string, std::string> params;
};

// Cuts a URL. The path (before the first "?") is cut at "/" into segments, empty ones dropped;
// a "(" keeps everything up to and including the next ")" (the rest of the path when there is
// none) in the current segment, "/" included. The query is cut at "&" (nothing after a final
// "&"); an item gives the name before its first "=" and the value after it, or its whole text as
// both when it has no "=".
velquist_url vlq_split_url(std::string_view url);

// URL decoding: "%" and the next two characters become one byte, each character counting as its
// value when it is a digit and otherwise as its lower-case code minus 87 (so "a" to "f" and "A"
// to "F" count 10 to 15), the byte keeping the low 8 bits of first * 16 | second. A "%" with
// fewer than two characters after it is dropped. "+" stays "+". The result is not checked to be
// UTF-8.
std::string vlq_unescape_url(std::string_view text);
