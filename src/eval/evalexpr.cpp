// Run-time expressions: texts built by a program, compiled on demand and kept compiled in a
// process-wide cache so that a text evaluated again (in a loop, for every record) compiles once.
#include "eval/evalexpr.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/evalvar.h"
#include "eval/strfn.h"
#include "foundation/encodings.h"
#include "foundation/environment.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "store/driver.h"
#include "store/toktab.h"
#include "values/convert.h"

namespace {

constexpr int EVALUE = 89;

using tvl::log::GENERAL;

// Removes the first UTF-8 character of text.
void drop_first_character(std::string* text) {
    if (text->empty()) return;
    // Counts the lead byte plus the continuation bytes (10xxxxxx) after it, so a text starting
    // with the bytes E2 82 AC loses all three and stays valid UTF-8.
    size_t n = 1;
    while (n < text->size() && (static_cast<unsigned char>((*text)[n]) & 0xC0) == 0x80) ++n;
    text->erase(0, n);
}

// Compiles text (marker first) into a prepared program record; the root or minus the error.
int compile(grctx* program, const char* text) {
    int st = valpin(program);
    return st < 0 ? st : an_expr(program, text);
}

// Frees a program's group unless the failed compilation already did.
void free_program(grctx* program) {
    // After a failed compilation the group number can outlive its group, so tvg_if is asked first
    // to avoid a second free. Zeroing the number afterwards makes a repeated call do nothing.
    if (program->gr_group != 0 && tvg_if(program->gr_group) != 0) Grammar_free(program);
    program->gr_group = 0;
}

}  // namespace

// --- The text of an expression argument -----------------------------------------------------

s_evalue_expresion evalue_expression(grctx* program, int node, char marker) {
    s_evalue_expresion r;
    {
        local_value v;
        varan* var = nullptr;
        int16_t first = 0;
        int16_t last = 0;
        // varmul answers in one of two ways: var with first and last for a range, or var left null
        // and the value in v.
        r.status = varmul(program, node, &var, &first, &last, v.get());
        if (r.status < 0) return r;
        if (var != nullptr) {
            // A range of a variable: its elements' texts one after the other.
            for (int i = first; r.status >= 0 && i <= last; ++i) {
                local_value element;
                // The loop counts in int because last can be 32767, which a 16-bit counter could
                // never pass. The copy gives get_value the 16-bit index it takes.
                int16_t index = static_cast<int16_t>(i);
                r.status = get_value(var, &index, 1, element.get());
                std::string part;
                if (r.status >= 0) r.status = resultToUtf8(element.get(), &part);
                r.text += part;
            }
            // Freed before the status is tested, so a failing element releases the descriptor too.
            free_tmpvar(var);
            if (r.status < 0) return r;
        } else if (v.get()->type != TYP_CLBFILE) {
            r.status = err_tvl(10, "%s", recup_tok(1, EVALUE));
            return r;
        } else {
            r.status = resultToUtf8(v.get(), &r.text);
            if (r.status < 0) return r;
        }
    }
    // A node outside 1..gc_cmx has no cell to read and counts as having no second argument.
    const int second = node > 0 && static_cast<uint32_t>(node) <= program->gr_exp.gc_cmx
                           ? gt_exp(program, node)->next
                           : 0;
    if (second != 0) {
        local_value v;
        int st = calcul(v.get(), program, static_cast<unsigned>(second));
        if (st >= 0 && v.get()->type != TYP_INTEGER) st = convlong(v.get());
        if (st < 0) {
            r.status = st;
            return r;
        }
        // Must come before the marker is inserted, or the marker itself would be removed. With
        // '@', the text "=1+2" and a second argument of 1, the result is "@1+2".
        if (v.get()->int_val != 0) drop_first_character(&r.text);
    }
    r.text.insert(r.text.begin(), marker);
    r.status = 0;
    return r;
}

// --- Compilation into the caller's program ---------------------------------------------------

int prep_eval(grctx* program, int node, char marker, grctx* out) {
    const s_evalue_expresion e = evalue_expression(program, node, marker);
    // This return leaves out untouched, so a caller that frees it whatever the outcome must pass a
    // zeroed record, as parse_f does.
    if (e.status < 0) return e.status;
    out->gr_group = 0;
    out->gr_entry = 0;
    int st = init_pt_exp(out, 0);
    return st < 0 ? st : compile(out, e.text.c_str());
}

int prep_eval_simple(const char16_t* text, grctx* out) {
    uint32_t group = 0;
    // The converted text lives in a scratch group of its own, freed at the end on success and
    // failure alike. The compiled program in out must therefore not depend on that text.
    int st = tvg_wrapper(&group, nullptr, nullptr, 0, "prep_eval_simple");
    if (st < 0) return st;
    size_t units = 0;
    while (text[units] != 0) ++units;
    // One UTF-16 unit needs at most 3 UTF-8 bytes (a surrogate pair needs 4 for its two units),
    // and the extra 3 cover the marker and the terminating zero. Two units give 9 bytes.
    int size = static_cast<int>(3 * units + 3);
    void* block = nullptr;
    st = tvg_wrapper(&block, group, static_cast<size_t>(size));
    if (st >= 0) {
        char* buffer = static_cast<char*>(block);
        buffer[0] = '@';
        // Writing starts at offset 1, behind the marker. The buffer pointer is passed by address,
        // so compile must use its value after this call.
        st = stutoputex(&buffer, 1, text, &size, group);
        if (st >= 0) st = init_pt_exp(out, 0);
        if (st >= 0) st = compile(out, buffer);
    }
    tvg_free(group);
    return st;
}

// --- The cache -------------------------------------------------------------------------------

expressions_cache& expressions_cache::instance() {
    static expressions_cache cache;
    return cache;
}

expressions_cache::expressions_cache() {
    const std::string setting = environment::get_variable("MAX_CACHED_EXPRESSIONS");
    // Without a setting the defaults stay: a limit of 1024 and 102 evictions at a time.
    if (setting.empty()) return;
    try {
        // stoul would take a minus sign and wrap the number to a huge limit.
        const size_t first = setting.find_first_not_of(" \t\n\v\f\r");
        if (first != std::string::npos && setting[first] == '-') throw std::invalid_argument("stoul");
        const unsigned long limit = std::stoul(setting);
        // Reached after a successful parse, so "abc" or an out-of-range number leaves both
        // defaults. stoul stops at the first non-digit: "200abc" gives a limit of 200 and 20
        // evictions, and a limit of 5 gives 1 eviction.
        limit_ = limit;
        // At least one entry goes, or a small limit would never shrink the cache.
        eviction_count_ = std::max<uint64_t>(1, limit / 10);
        tvl::log::trace(GENERAL, "expressions_cache: MAX_CACHED_EXPRESSIONS set to %zu from environment",
                        static_cast<size_t>(limit));
    } catch (const std::exception& e) {
        tvl::log::trace(GENERAL, "expressions_cache: Failed to parse MAX_CACHED_EXPRESSIONS from environment: %s",
                        e.what());
    }
}

expressions_cache::~expressions_cache() {
    for (auto& [text, entry] : entries_) release(entry);
}

void expressions_cache::release(s_evalue_grammar& entry) {
    // An entry just created by a map look-up has no program yet; push relies on this when it
    // releases the previous content of a new text.
    if (entry.program == nullptr) return;
    free_program(entry.program);
    delete entry.program;
    entry.program = nullptr;
}

int expressions_cache::memory_size() const {
    // Summed in a wider type where the platform has one, then capped at INT32_MAX for the int
    // result.
    long total = 0;
    for (const auto& [text, entry] : entries_)
        if (entry.program != nullptr && entry.program->gr_group != 0) total += tvg_siz(entry.program->gr_group);
    return static_cast<int>(std::min<long>(total, INT32_MAX));
}

int expressions_cache::add(const std::string& text) {
    // The record starts zeroed, so free_program finds no group if initialisation fails before
    // making one. On success ownership passes to the cache, which deletes the record in release.
    auto* program = new grctx{};
    int st = init_pt_exp(program, 0);
    if (st >= 0) st = compile(program, text.c_str());
    if (st < 0) {
        free_program(program);
        delete program;
        return st;
    }
    push(text, program, st);
    return st;
}

void expressions_cache::push(const std::string& text, grctx* program, int root) {
    // Evicts before the new entry exists, so that entry cannot be a victim. With the defaults and
    // nothing pinned, 1024 entries drop to 922 and the push makes 923. If every entry is pinned,
    // the cache grows past its limit.
    if (entries_.size() >= limit_) evict_entries();
    s_evalue_grammar& entry = entries_[text];
    // Storing again under a known text frees the old program, unless it is the very one being
    // stored.
    if (entry.program != program) release(entry);
    entry.program = program;
    entry.root = root;
    entry.stamp = std::chrono::steady_clock::now();
    tvl::log::trace(GENERAL, "expressions_cache::push: cached expression '%s'; cache size:%zu; memory group size: %d",
                    text.c_str(), entries_.size(), memory_size());
}

void expressions_cache::evict_entries() {
    if (entries_.size() < limit_) return;
    tvl::log::trace(GENERAL, "expressions_cache::evict_entries: cache limit reached (%zu), evicting %zu entries",
                    entries_.size(), static_cast<size_t>(eviction_count_));
    // The map has no order, so texts and stamps are copied out and sorted oldest first. The copied
    // texts also stay valid while entries are erased.
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> by_age;
    by_age.reserve(entries_.size());
    for (const auto& [text, entry] : entries_) by_age.emplace_back(text, entry.stamp);
    std::sort(by_age.begin(), by_age.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    uint64_t evicted = 0;
    for (const auto& [text, stamp] : by_age) {
        if (evicted >= eviction_count_) break;
        const auto it = entries_.find(text);
        // An entry being evaluated keeps its program.
        if (it == entries_.end() || it->second.pins > 0) continue;
        release(it->second);
        entries_.erase(it);
        ++evicted;
    }
    tvl::log::trace(GENERAL, "expressions_cache::evict_entries: eviction complete, new cache size: %zu",
                    entries_.size());
}

s_evalue_grammar& expressions_cache::operator[](const std::string& text) {
    // An absent text would get an empty entry with a null program, so callers must find or add it
    // first.
    s_evalue_grammar& entry = entries_[text];
    entry.stamp = std::chrono::steady_clock::now();
    return entry;
}

int prep_eval_with_cache(grctx* program, int node, char marker, grctx** out, std::string* key) {
    expressions_cache& cache = expressions_cache::instance();
    const s_evalue_expresion e = evalue_expression(program, node, marker);
    if (e.status < 0) return e.status;
    if (key != nullptr) *key = e.text;
    // A failed compilation stores nothing, so the same faulty text is compiled again at each call.
    // A hit skips compilation, and the look-up below renews its stamp.
    if (cache.find(e.text) == cache.end()) {
        const int st = cache.add(e.text);
        if (st < 0) return st;
    }
    const s_evalue_grammar& entry = cache[e.text];
    *out = entry.program;
    return entry.root;
}

// --- Allocation wrappers ---------------------------------------------------------------------

int tvg_wrapper(uint32_t* out, tvg_release_fn release, tvg_releasable_fn releasable,
                uint8_t category, const char* name) {
    *out = tvg_get(release, releasable, category, name);
    // Takes Errtvl first, then Vstat1, then 31, so a failure with neither recorded returns -31 and
    // cannot pass for success.
    return *out != 0 ? 0 : (Errtvl != 0 ? -Errtvl : -(Vstat1 != 0 ? Vstat1 : 31));
}

int tvg_wrapper(void** out, uint32_t group, size_t size) {
    *out = tvg_malloc(group, size);
    return *out != nullptr ? 0 : (Errtvl != 0 ? -Errtvl : -(Vstat1 != 0 ? Vstat1 : 31));
}

// --- The built-ins ---------------------------------------------------------------------------

int evalue_f(res_u* value, grctx* program, s_exp* cell) {
    std::string key;
    grctx* compiled = nullptr;
    int st = prep_eval_with_cache(program, cell->header, '@', &compiled, &key);
    if (st >= 0) {
        // Pinned while it runs: a nested evalue may fill the cache and evict.
        s_evalue_grammar* entry = &expressions_cache::instance().find(key)->second;
        // Map entries keep their address when the table grows, and the pin prevents eviction, so
        // the pointer stays good during nested evaluations. It is a counter because a text may
        // evaluate itself: the inner call raises it to 2 and returns it to 1.
        ++entry->pins;
        // st goes in as the root cell and comes out as the evaluation status.
        st = calcul(value, compiled, static_cast<unsigned>(st));
        --entry->pins;
    }
    if (tvl::log::enabled(GENERAL)) {
        std::string shown;
        if (value->type == TYP_INTEGER) {
            shown = std::to_string(static_cast<long long>(value->int_val));
        } else if (value->type == TYP_CLBFILE) {
            char buffer[255] = {};
            resultToShownBuffer(value, buffer, sizeof buffer);
            shown = buffer;
        }
        tvl::log::trace(GENERAL, "evalue('%s')='%s' type:%d status:%d", st < 0 && compiled == nullptr ? "" : key.c_str(),
                        shown.c_str(), value->type, st);
    }
    return st < 0 ? st : 0;
}

int parse_f(res_u* value, grctx* program, s_exp* cell) {
    if (value == nullptr) return err_tvl(26, "parse_f frm undefined");
    if (program == nullptr) return err_tvl(26, "gmr undefined");
    if (cell == nullptr) return err_tvl(26, "nod undefined");
    // Zeroed so that the free at the end is harmless when prep_eval fails before creating a group.
    grctx local{};
    const int root = prep_eval(program, cell->header, '@', &local);
    value->type = TYP_INTEGER;
    if (root < 0) {
        // A compilation error becomes the result, not a failure of the call: a root of -7 gives
        // the value 7. The recorded error is then cleared so that it does not linger.
        value->int_val = -root;
        raz_err();
        Vstat1 = 0;
    } else {
        value->int_val = 0;
        // Vstat1 receives the code of the root cell, or 0 when the root is outside the program.
        // The cell must be read before the group is freed below.
        Vstat1 = root > 0 && static_cast<uint32_t>(root) <= local.gr_exp.gc_cmx ? gt_exp(&local, root)->code : 0;
    }
    free_program(&local);
    return 0;
}
