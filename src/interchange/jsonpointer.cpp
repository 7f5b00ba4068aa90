/*
 * Splits a JSON Pointer into unescaped tokens and walks a document along them to read or change
 * one value. parse makes the token list that the other functions take; child goes down one token,
 * and array_position judges a token that meets an array. The changing functions stop at the
 * container above the last token, found by parent_of, because inserting and erasing are done on
 * the container. Failures come back as a false, null or failed result with a fixed text in *error.
 */
#include "interchange/jsonpointer.h"

#include <cstddef>

namespace json_pointer {

namespace {

using json = nlohmann::json;

// replace compares *error with this text to tell a missing member from other failures, so a step
// that finds no member must report exactly this constant.
constexpr const char* KEY_NOT_FOUND = "Key not found";
constexpr const char* INDEX_EXCEEDS = "Index exceeds array size";
constexpr const char* INVALID_INDEX = "Invalid array index";
constexpr const char* NOT_CONTAINER = "Expected object or array";

bool fail(std::string* error, const char* text) {
    *error = text;
    return false;
}

// Position designated by an array token: an index of digits without a leading zero, or "-"
// (one past the end) when past_end is allowed. Indexes beyond the array's size are reported as
// such, however many digits they have.
bool array_position(const json& array, const std::string& token, bool past_end, size_t* at,
                    std::string* error) {
    if (token == "-") {
        if (!past_end) return fail(error, INVALID_INDEX);
        *at = array.size();
        return true;
    }
    // "0" alone is an index, while an empty token and "01" are refused.
    if (token.empty() || (token.size() > 1 && token[0] == '0')) return fail(error, INVALID_INDEX);
    size_t n = 0;
    for (char c : token) {
        if (c < '0' || c > '9') return fail(error, INVALID_INDEX);
        // The number stops growing once it is past the array's size, so a long token cannot
        // overflow; the loop still checks the remaining characters. With 3 elements, "12345" gives
        // 1, then 12, and stays at 12.
        if (n <= array.size()) n = n * 10 + static_cast<size_t>(c - '0');
    }
    if (n > array.size() || (n == array.size() && !past_end)) return fail(error, INDEX_EXCEEDS);
    *at = n;
    return true;
}

// One step down from a container to an existing child.
template <typename J>
J* child(J* node, const std::string& token, std::string* error) {
    if (node->is_object()) {
        auto it = node->find(token);
        if (it == node->end()) {
            fail(error, KEY_NOT_FOUND);
            return nullptr;
        }
        // The pointer leads into the document itself, so a change to the container can make it
        // stale.
        return &*it;
    }
    if (node->is_array()) {
        size_t at = 0;
        if (!array_position(*node, token, false, &at, error)) return nullptr;
        return &(*node)[at];
    }
    fail(error, NOT_CONTAINER);
    return nullptr;
}

// The container holding the last token's value, or null; with create, missing members on the
// way become empty objects.
json* parent_of(json& doc, const tokens& path, bool create, std::string* error) {
    // The loop leaves the last token to the caller. An empty path would yield the root, which is
    // why the callers deal with that case first.
    json* node = &doc;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        // Only object members are created; a missing array element goes to child and fails. Once
        // one member is created, the later steps land in empty objects and are created too, so a
        // failing add leaves no half-made path behind.
        if (create && node->is_object() && !node->contains(path[i])) {
            node = &(*node)[path[i]];
            *node = json::object();
        } else
            node = child(node, path[i], error);
        if (node == nullptr) return nullptr;
    }
    if (!node->is_object() && !node->is_array()) {
        fail(error, NOT_CONTAINER);
        return nullptr;
    }
    return node;
}

}  // namespace

bool parse(std::string_view text, tokens* out, std::string* error) {
    out->clear();
    if (text.empty()) return true;
    if (text[0] != '/') return fail(error, "Unexpected end of jsonpointer input");
    std::string token;
    // The index runs up to text.size() so that the end closes the last token as a "/" does. "/"
    // therefore gives one empty token and "/a//b" gives "a", "" and "b".
    for (size_t i = 1; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '/') {
            out->push_back(std::move(token));
            token.clear();
            continue;
        }
        if (text[i] != '~') {
            token.push_back(text[i]);
            continue;
        }
        // Each escape is resolved in this one pass, so "~01" becomes "~1" and not "/".
        if (++i == text.size()) return fail(error, "Unexpected end of input");
        if (text[i] == '0')
            token.push_back('~');
        else if (text[i] == '1')
            token.push_back('/');
        else
            return fail(error, "Invalid escape");
    }
    return true;
}

const json* find(const json& doc, const tokens& path, std::string* error) {
    const json* node = &doc;
    for (const std::string& token : path) {
        node = child(node, token, error);
        if (node == nullptr) return nullptr;
    }
    return node;
}

outcome add(json& doc, const tokens& path, json value, std::string* error) {
    if (path.empty()) return outcome::exists;
    json* parent = parent_of(doc, path, true, error);
    if (parent == nullptr) return outcome::failed;
    const std::string& last = path.back();
    if (parent->is_object()) {
        if (parent->contains(last)) return outcome::exists;
        (*parent)[last] = std::move(value);
        return outcome::done;
    }
    size_t at = 0;
    if (!array_position(*parent, last, true, &at, error)) return outcome::failed;
    // An element at that index is already a value there.
    if (at < parent->size()) return outcome::exists;
    // The only position left is the one past the end, so appending is enough.
    parent->push_back(std::move(value));
    return outcome::done;
}

outcome replace(json& doc, const tokens& path, json value, std::string* error) {
    if (path.empty()) {
        doc = std::move(value);
        return outcome::done;
    }
    json* parent = parent_of(doc, path, false, error);
    // Only a missing object member counts as missing; an index beyond the array is a failure.
    // *error keeps its text in both cases.
    if (parent == nullptr) return *error == KEY_NOT_FOUND ? outcome::missing : outcome::failed;
    json* target = child(parent, path.back(), error);
    if (target == nullptr) return *error == KEY_NOT_FOUND ? outcome::missing : outcome::failed;
    *target = std::move(value);
    return outcome::done;
}

outcome remove(json& doc, const tokens& path, std::string* error) {
    if (path.empty()) {
        fail(error, KEY_NOT_FOUND);
        return outcome::failed;
    }
    json* parent = parent_of(doc, path, false, error);
    if (parent == nullptr) return outcome::failed;
    if (parent->is_object()) {
        if (parent->erase(path.back()) == 0) {
            fail(error, KEY_NOT_FOUND);
            return outcome::failed;
        }
        return outcome::done;
    }
    size_t at = 0;
    if (!array_position(*parent, path.back(), false, &at, error)) return outcome::failed;
    // Later elements move down by one, so their indexes change.
    parent->erase(at);
    return outcome::done;
}

}  // namespace json_pointer
