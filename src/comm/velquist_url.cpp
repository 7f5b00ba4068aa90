/*
 * Cuts a request URL into prefix, entities and query parameters, and separately turns percent
 * escapes into bytes. Cutting works on the raw text and decodes nothing, so an escaped "/" or "&"
 * does not act as a separator; decoding a whole URL before cutting it would lose that. No state is
 * kept between calls.
 */
#include "comm/velquist_url.h"

#include <cctype>

namespace {

// Copying a bracketed stretch in one go keeps its slashes: "a(b/c)d/e" gives "a(b/c)d" and "e".
// Brackets do not nest; the first ")" closes.
std::vector<std::string> path_segments(std::string_view path) {
    std::vector<std::string> out;
    std::string current;
    for (size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '/') {
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
        } else if (c == '(') {
            const size_t close = path.find(')', i);
            const size_t end = close == std::string_view::npos ? path.size() : close + 1;
            current.append(path.substr(i, end - i));
            // Stays on the last copied character, because the loop's own step moves past it.
            i = end - 1;
        } else {
            current += c;
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

int hex_value(char c) {
    // tolower needs a value in the unsigned char range, and a plain char may be negative.
    const auto u = static_cast<unsigned char>(c);
    if (u >= '0' && u <= '9') return u - '0';
    return std::tolower(u) - 87;
}

}  // namespace

velquist_url vlq_split_url(std::string_view url) {
    velquist_url out;
    const size_t mark = url.find('?');
    const std::string_view path = url.substr(0, mark);
    const std::string_view query =
        mark == std::string_view::npos ? std::string_view() : url.substr(mark + 1);

    std::vector<std::string> segments = path_segments(path);
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i < VLQ_PREFIX_SEGMENTS)
            out.prefix += "/" + segments[i];
        else
            out.entities.push_back(std::move(segments[i]));
    }

    size_t at = 0;
    while (at < query.size()) {
        const size_t amp = query.find('&', at);
        const size_t end = amp == std::string_view::npos ? query.size() : amp;
        // An empty item, as between the two signs of "a&&b", is stored under the empty name.
        const std::string_view item = query.substr(at, end - at);
        const size_t eq = item.find('=');
        if (eq == std::string_view::npos)
            out.params[std::string(item)] = std::string(item);
        else
            out.params[std::string(item.substr(0, eq))] = std::string(item.substr(eq + 1));
        at = end + 1;
    }
    return out;
}

std::string vlq_unescape_url(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
        } else if (i + 2 < text.size()) {
            // Unsigned, because a character that is no hex digit can give a negative value ("-"
            // gives 45 - 87 = -42).
            const unsigned hi = static_cast<unsigned>(hex_value(text[i + 1]));
            const unsigned lo = static_cast<unsigned>(hex_value(text[i + 2]));
            out += static_cast<char>(((hi << 4) | lo) & 0xFFu);
            i += 2;
        } else if (i + 1 < text.size()) {
            // Only the percent sign is lost here: a final "%4" gives "4".
            out += text[i + 1];
            ++i;
        }
    }
    return out;
}
