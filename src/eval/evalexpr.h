// Run-time expressions: the text of an expression argument, its compilation into a program of
// the caller or into the process-wide cache of compiled texts, and the built-ins evalue and
// parse that use them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "foundation/memgroup.h"
#include "store/grctx.h"
#include "values/result.h"

// Result of evalue_expression: 0 and the marker followed by the text, or minus an engine code
// (the text then holds what was built before the failure, without marker).
struct s_evalue_expresion {
    int status = 0;
    std::string text;
};

// The text of the expression argument at node, with the marker in front. A second argument
// (the node's next link) that gives a non-zero integer removes the text's first character.
s_evalue_expresion evalue_expression(grctx* program, int node, char marker);

// Compiles the argument's text into out (a new program in a new memory group, which the caller
// frees with Grammar_free). The root cell index, or minus an engine code.
int prep_eval(grctx* program, int node, char marker, grctx* out);
// Compiles a zero-terminated UTF-16 formula text into out as prep_eval does.
int prep_eval_simple(const char16_t* text, grctx* out);
// Compiles the argument's text through the cache: *out designates the cached program, which the
// caller neither frees nor keeps past the next compilation unless pinned (see below). key, when
// given, receives the text with its marker as soon as it is built. The root or minus a code.
int prep_eval_with_cache(grctx* program, int node, char marker, grctx** out, std::string* key);

// One cache entry. A pinned entry (pins > 0) is being evaluated and is never evicted.
struct s_evalue_grammar {
    grctx* program = nullptr;
    int root = 0;
    std::chrono::steady_clock::time_point stamp;
    int pins = 0;
};

// The process-wide cache of compiled expression texts, keyed by the text with its marker
// (compared byte for byte). Each program lives in a memory group of its own: a compilation
// that fails frees its program's whole group, which must never take other entries with it.
class expressions_cache {
public:
    using map = std::unordered_map<std::string, s_evalue_grammar>;

    // The cache of the process, created on first use with the limit of MAX_CACHED_EXPRESSIONS.
    static expressions_cache& instance();

    expressions_cache();
    ~expressions_cache();
    expressions_cache(const expressions_cache&) = delete;
    expressions_cache& operator=(const expressions_cache&) = delete;

    // Compiles the text and stores it; the root, or minus the error (nothing stored).
    int add(const std::string& text);
    // Stores the program under the text, evicting first when the cache is full.
    void push(const std::string& text, grctx* program, int root);
    // When the cache holds limit entries or more, releases the eviction count of least recently
    // used entries that are not pinned.
    void evict_entries();
    // The entry of a text present in the cache, its stamp refreshed.
    s_evalue_grammar& operator[](const std::string& text);
    map::iterator find(const std::string& text) { return entries_.find(text); }
    map::iterator end() { return entries_.end(); }

    size_t size() const { return entries_.size(); }
    uint64_t limit() const { return limit_; }
    uint64_t eviction_count() const { return eviction_count_; }

private:
    static void release(s_evalue_grammar& entry);
    int memory_size() const;

    map entries_;
    uint64_t limit_ = 1024;
    uint64_t eviction_count_ = 102;
};

// Creates a memory group into *out (0 or minus the recorded status when none is had).
int tvg_wrapper(uint32_t* out, tvg_release_fn release, tvg_releasable_fn releasable,
                uint8_t category, const char* name);
// Allocates a block of the group into *out (0 or minus the recorded status when null).
int tvg_wrapper(void** out, uint32_t group, size_t size);

// Built-ins evalue (code 89) and parse (code 114).
int evalue_f(res_u* value, grctx* program, s_exp* cell);
int parse_f(res_u* value, grctx* program, s_exp* cell);
