// Program building operations.
#include "store/build.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/catalogue.h"
#include "foundation/encodings.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "foundation/uuid.h"
#include "store/text_hash.h"
#include "values/dcb.h"
#include "values/result.h"

int Synt_err = 0;

namespace {

constexpr const char* SOURCE = "src/tvlgram";
constexpr int NAME_MAX = 254;      // longest name looked up or stored
constexpr int TEXT_UNITS = 257;    // a decoded text: 256 units and the zero unit
constexpr int INSTRUCTION_MAX = 385;

int internal(int line, const char* function) {
    return err_tvl(26, "%s:%d.%s", SOURCE, line, function);
}

template <typename Cell>
Cell* cell(const s_gcl& c, int n) {
    return reinterpret_cast<Cell*>(c.gc_data) + n;
}

bool in_range(const s_gcl& c, int n) {
    return n >= 1 && c.gc_data != nullptr && static_cast<uint32_t>(n) <= c.gc_cmx;
}

// The positions by hash are kept in one flat array probed in sequence (no node per entry): a
// slot holds a 32-bit tag of the hash and a position, position 0 marks a free slot (entries
// start at cell 1). A look-up visits every position of the same tag; each is checked against
// its stored entry anyway.
class position_table {
public:
    // Records a position under a hash; std::bad_alloc when memory runs out (the table is then
    // left as it was).
    void emplace(size_t hash, uint32_t pos) {
        if ((count_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 64 : slots_.size() * 2);
        place(slots_, tag(hash), pos);
        ++count_;
    }
    // Calls visit(position) for every position recorded under a hash of the same tag.
    template <typename Visit>
    void for_each(size_t hash, const Visit& visit) const {
        if (count_ == 0) return;
        const uint32_t t = tag(hash);
        const size_t mask = slots_.size() - 1;
        for (size_t i = t & mask; slots_[i].pos != 0; i = (i + 1) & mask)
            if (slots_[i].tag == t) visit(slots_[i].pos);
    }
    // Forgets every position; the array is kept for the next program.
    void clear() noexcept {
        if (count_ != 0) std::fill(slots_.begin(), slots_.end(), slot{});
        count_ = 0;
    }

private:
    struct slot {
        uint32_t tag = 0;
        uint32_t pos = 0;
    };
    // 32 bits of a mixed hash: integer keys hash to themselves, and every bit of them counts.
    static uint32_t tag(size_t hash) {
        return static_cast<uint32_t>((static_cast<uint64_t>(hash) * 0x9E3779B97F4A7C15ULL) >> 32);
    }
    static void place(std::vector<slot>& slots, uint32_t t, uint32_t pos) {
        const size_t mask = slots.size() - 1;
        size_t i = t & mask;
        while (slots[i].pos != 0) i = (i + 1) & mask;
        slots[i] = slot{t, pos};
    }
    void rehash(size_t size) {
        std::vector<slot> grown(size);
        for (const slot& s : slots_)
            if (s.pos != 0) place(grown, s.tag, s.pos);
        slots_.swap(grown);
    }

    std::vector<slot> slots_;  // a power of two in size, at most half full
    size_t count_ = 0;
};

// A hash index of one container of a program, kept beside it, so that the interning stores find
// an equal entry without reading the whole container: the position of every entry by the hash of
// its key. It follows its container: the entries stored since it last looked are added, and a
// container that shrank, lost its storage or moved to another group is indexed again from its
// start. A hit is always checked against the stored entry, so a stale index cannot give a wrong
// position. The container's bytes and their order are the same as without the index.
struct pool_index {
    const s_gcl* pool = nullptr;
    uint32_t group = 0;
    uint32_t covered = 0;  // cells 1 to covered are indexed
    uint64_t stamp = 0;    // when last used, for the choice of the slot to reuse
    position_table at;
};

// The indexes of the containers compiled lately (a compilation may hold a few programs at once:
// an expression compiled while a script is). The least recently used slot is reused.
pool_index& index_of(const s_gcl* pool) {
    thread_local std::array<pool_index, 16> slots;
    thread_local uint64_t clock = 0;
    pool_index* chosen = &slots[0];
    for (pool_index& slot : slots) {
        if (slot.pool == pool) {
            chosen = &slot;
            break;
        }
        if (slot.stamp < chosen->stamp) chosen = &slot;
    }
    if (chosen->pool != pool) {
        chosen->pool = pool;
        chosen->covered = 0;
        chosen->group = pool->gc_group;
        chosen->at.clear();
    }
    chosen->stamp = ++clock;
    return *chosen;
}

// One indexed entry: its key's hash and the cell after it; nothing when the entry is not whole.
struct entry_step {
    size_t hash;
    uint32_t next;
};

// The index of `pool` brought up to date; `step` reads the entry that starts at a cell. (These
// helpers take their callables as templates: a std::function of them would allocate per store.)
template <typename Step>
pool_index& synced(const s_gcl* pool, const Step& step) {
    pool_index& index = index_of(pool);
    if (pool->gc_data == nullptr || pool->gc_cmx < index.covered || pool->gc_group != index.group) {
        index.at.clear();
        index.covered = 0;
        index.group = pool->gc_group;
    }
    if (pool->gc_data == nullptr) return index;
    while (index.covered < pool->gc_cmx) {
        const auto entry = step(index.covered + 1);
        if (!entry) break;
        index.at.emplace(entry->hash, index.covered + 1);
        index.covered = entry->next - 1;
    }
    return index;
}

// The lowest indexed position whose entry `equal` accepts among those of `hash`, 0 for none.
template <typename Equal>
uint32_t lowest_match(const pool_index& index, size_t hash, const Equal& equal) {
    uint32_t found = 0;
    index.at.for_each(hash, [&](uint32_t pos) {
        if ((found == 0 || pos < found) && equal(pos)) found = pos;
    });
    return found;
}

// Runs an interning store; memory running out for its index ends it with error 31, the index
// then starts again from its container.
template <typename Store>
int indexed(const s_gcl* pool, const Store& store) {
    try {
        return store();
    } catch (const std::bad_alloc&) {
        pool_index& index = index_of(pool);
        index.at.clear();
        index.covered = 0;
        return err_tvl(31, "%s.%s", SOURCE, "index");
    }
}

// Position of an equal zero-terminated text in a UTF-16 pool, else the text appended with its
// zero unit.
int pool_store(s_gcl* pool, const char16_t* text) {
    const int units = stulen(text);
    const std::u16string_view sought(text, static_cast<size_t>(units));
    return indexed(pool, [&] {
        const auto* stored = reinterpret_cast<const char16_t*>(pool->gc_data);
        const auto entry_at = [pool, stored](uint32_t pos) -> std::optional<std::u16string_view> {
            uint32_t end = pos;
            while (end <= pool->gc_cmx && stored[end] != 0) ++end;
            if (end > pool->gc_cmx) return std::nullopt;
            return std::u16string_view(stored + pos, end - pos);
        };
        pool_index& index = synced(pool, [&](uint32_t pos) -> std::optional<entry_step> {
            const auto entry = entry_at(pos);
            if (!entry) return std::nullopt;
            return entry_step{std::hash<std::u16string_view>{}(*entry),
                              pos + static_cast<uint32_t>(entry->size()) + 1};
        });
        const uint32_t found = lowest_match(index, std::hash<std::u16string_view>{}(sought),
                                            [&](uint32_t pos) { return entry_at(pos) == sought; });
        if (found != 0) return static_cast<int>(found);
        return st_cel(pool, text, units + 1);
    });
}

int pool_store_utf8(s_gcl* pool, const char* utf8) {
    char16_t units[TEXT_UNITS];
    // A text that does not decode is refused (error 50), never stored half-converted.
    const int decoded = utftoptu(units, utf8, TEXT_UNITS);
    if (decoded < 0) return decoded;
    return pool_store(pool, units);
}

// The offset of "@name@" in the name index by a scan of the whole index, -1 when absent. A name may
// itself hold "@": a match counts only where both separators stand for terminators of the name
// pool, so that "a" is not found inside a stored "b@a@c".
int index_scan(const grctx* ctx, const char* name) {
    const s_gcl& idx = ctx->gr_idx;
    if (idx.gc_data == nullptr) return -1;
    idx.gc_data[0] = '@';
    char pattern[NAME_MAX + 3];
    const int n = std::snprintf(pattern, sizeof pattern, "@%.*s@", NAME_MAX, name);
    const std::string_view pool(reinterpret_cast<const char*>(idx.gc_data), idx.gc_cmx + 1);
    const std::string_view sought(pattern, static_cast<size_t>(n));
    const s_gcl& ide = ctx->gr_ide;
    auto terminator = [&ide](size_t offset) {
        return offset == 0 ||
               (ide.gc_data != nullptr && offset <= ide.gc_cmx && ide.gc_data[offset] == 0);
    };
    for (size_t at = pool.find(sought); at != std::string_view::npos;
         at = pool.find(sought, at + 1))
        if (terminator(at) && terminator(at + sought.size() - 1)) return static_cast<int>(at);
    return -1;
}

// The offset of the name in the name index (its position in the name pool less one), -1 when
// absent: through the hash index of the name pool. A name that holds "@" is looked up by the
// scan, which may match it across stored names.
int index_search(grctx* ctx, const char* name) {
    const std::string_view sought(name, strnlen(name, NAME_MAX));
    if (sought.find('@') != std::string_view::npos) return index_scan(ctx, name);
    const s_gcl* pool = &ctx->gr_ide;
    if (ctx->gr_idx.gc_data == nullptr || pool->gc_data == nullptr) return index_scan(ctx, name);
    const auto* stored = reinterpret_cast<const char*>(pool->gc_data);
    const auto entry_at = [pool, stored](uint32_t pos) -> std::optional<std::string_view> {
        const void* end = std::memchr(stored + pos, 0, pool->gc_cmx - pos + 1);
        if (end == nullptr) return std::nullopt;
        return std::string_view(
            stored + pos, static_cast<size_t>(static_cast<const char*>(end) - (stored + pos)));
    };
    pool_index& index = synced(pool, [&](uint32_t pos) -> std::optional<entry_step> {
        const auto entry = entry_at(pos);
        if (!entry) return std::nullopt;
        return entry_step{TextHash{}(*entry),
                          pos + static_cast<uint32_t>(entry->size()) + 1};
    });
    const uint32_t found = lowest_match(index, TextHash{}(sought),
                                        [&](uint32_t pos) { return entry_at(pos) == sought; });
    return found != 0 ? static_cast<int>(found) - 1 : -1;
}

// Reports a catalogue message of chapter 13 and stops the compilation.
[[noreturn]] void fatal(int number) {
    gra_error(message(0, 13, number));
    throw gram_stopped();
}

void report(const char* kind, const char* text, bool keep_previous) {
    tvl::log::trace(tvl::log::GENERAL, "%s(%s)", kind, text != nullptr ? text : "");
    if (text != nullptr && (text[0] != 0 || !keep_previous))
        std::snprintf(Errmes, sizeof Errmes, "%.255s", text);
    Synt_err = 1;
}

}  // namespace

// --- Constants -------------------------------------------------------------------------------

int stfint(grctx* ctx, int32_t value) { return st_cel(&ctx->gr_int, &value, 1); }

int stflargeint(grctx* ctx, int64_t value) { return st_cel(&ctx->gr_i64, &value, 1); }

// The hash of a decimal's value: values that compare equal hash alike whatever their leading or
// trailing zero digits, and every zero alike.
size_t decimal_hash(const s_dcb* d) {
    int first = 0;
    int last = std::min<int>(d->length, DCB_DIGITS);
    while (first < last && d->digits[first] == 0) ++first;
    while (last > first && d->digits[last - 1] == 0) --last;
    if (first == last) return 0;
    size_t h = std::hash<int>{}((d->exponent - first) * 2 + d->sign);
    for (int i = first; i < last; ++i) h = h * 131 + d->digits[i];
    return h;
}

int stfdcb(grctx* ctx, const s_dcb* value) {
    s_gcl* pool = &ctx->gr_dcb;
    return indexed(pool, [&] {
        pool_index& index = synced(pool, [&](uint32_t pos) -> std::optional<entry_step> {
            return entry_step{decimal_hash(cell<s_dcb>(*pool, static_cast<int>(pos))), pos + 1};
        });
        const uint32_t found = lowest_match(index, decimal_hash(value), [&](uint32_t pos) {
            return dcbcmp(cell<s_dcb>(*pool, static_cast<int>(pos)), value) == 0;
        });
        if (found != 0) return static_cast<int>(found);
        return st_cel(pool, value, 1);
    });
}

int stfstu(grctx* ctx, const char16_t* text) { return pool_store(&ctx->gr_stu, text); }

int stfstr(grctx* ctx, const char* utf8) { return pool_store_utf8(&ctx->gr_stu, utf8); }

int stfuuid(grctx* ctx, const unsigned char uuid[16]) {
    char text[37];
    tvluuid2str(uuid, text);
    char16_t units[sizeof text];
    strtoptu(units, text, sizeof text);
    const uint32_t before = ctx->gr_stu.gc_cmx;
    const int pos = pool_store(&ctx->gr_stu, units);
    if (ctx->gr_stu.gc_cmx != before) tvl::log::trace(tvl::log::GENERAL, "stfuuid st_cel gr_stu");
    return pos;
}

int stfComment(grctx* ctx, const char16_t* text) { return pool_store(&ctx->gr_com, text); }

int stfstrcomment(grctx* ctx, const char* utf8) { return pool_store_utf8(&ctx->gr_com, utf8); }

int stfcst(grctx* ctx, const res_u* value) {
    int stored;
    int code;
    switch (value->type) {
        case TYP_BOOLEAN:
            stored = stfint(ctx, value->bool_val != 0 ? 1 : 0);
            code = TYP_INTEGER;
            break;
        case TYP_INTEGER:
            stored = stfint(ctx, static_cast<int32_t>(value->int_val));
            code = TYP_INTEGER;
            break;
        case TYP_DECIMAL:
            stored = stfdcb(ctx, &value->dcb_val);
            code = TYP_DECIMAL;
            break;
        case TYP_DATE:
            stored = stfint(ctx, value->date_val);
            code = TYP_DATE;
            break;
        case TYP_CLBFILE:
            stored = stfstu(ctx, resultToChar16Ptr(value));
            code = TYP_CHARU;
            break;
        case TYP_UUIDENT:
            stored = stfuuid(ctx, value->uuid_val);
            code = TYP_UUIDENT;
            break;
        case TYP_DATETIME:
            stored = stflargeint(ctx, static_cast<int64_t>(value->dtm_val));
            code = TYP_DATETIME;
            break;
        default:
            return err_tvl(26, "stfcst(%i):unknown type", value->type);
    }
    if (stored < 0) return stored;
    return stfexp(ctx, code, stored, 0, 0, 0, 0);
}

// --- Names, classes, labels ------------------------------------------------------------------

int stfide(grctx* ctx, const char* name) {
    const int at = indexed(&ctx->gr_ide, [&] { return index_search(ctx, name); });
    if (at < -1) return at;
    if (at >= 0) return at + 1;
    const auto len = static_cast<int>(strnlen(name, NAME_MAX));
    std::string bytes(name, static_cast<size_t>(len));
    bytes.push_back('\0');
    const int pos = st_cel(&ctx->gr_ide, bytes.data(), len + 1);
    if (pos < 0) return pos;
    bytes.back() = '@';
    const int indexed = st_cel(&ctx->gr_idx, bytes.data(), len + 1);
    if (indexed < 0) {
        ctx->gr_ide.gc_cmx -= static_cast<uint32_t>(len + 1);
        return indexed;
    }
    return pos;
}

int gtfide(grctx* ctx, const char* name) {
    const int at = indexed(&ctx->gr_ide, [&] { return index_search(ctx, name); });
    if (at < -1) return at;
    return at >= 0 ? at + 1 : 0;
}

int stfcla(grctx* ctx, const s_cla* cla) {
    s_gcl* pool = &ctx->gr_cla;
    const auto key = [](const s_cla* c) {
        return std::hash<int64_t>{}((int64_t{c->ca_class} << 32) ^
                                    static_cast<uint32_t>(c->ca_sclas));
    };
    return indexed(pool, [&] {
        pool_index& index = synced(pool, [&](uint32_t pos) -> std::optional<entry_step> {
            return entry_step{key(cell<s_cla>(*pool, static_cast<int>(pos))), pos + 1};
        });
        const uint32_t found = lowest_match(index, key(cla), [&](uint32_t pos) {
            return std::memcmp(cell<s_cla>(*pool, static_cast<int>(pos)), cla, sizeof *cla) == 0;
        });
        if (found != 0) return static_cast<int>(found);
        return st_cel(pool, cla, 1);
    });
}

int stfcid(grctx* ctx, s_cid* cid) {
    cid->ci_reserved[0] = 0;
    cid->ci_reserved[1] = 0;
    s_gcl* pool = &ctx->gr_cid;
    const auto key = [](const s_cid* c) {
        return std::hash<int64_t>{}((int64_t{c->ci_class} << 32) ^
                                    static_cast<uint32_t>(c->ci_iden));
    };
    return indexed(pool, [&] {
        pool_index& index = synced(pool, [&](uint32_t pos) -> std::optional<entry_step> {
            return entry_step{key(cell<s_cid>(*pool, static_cast<int>(pos))), pos + 1};
        });
        // The highest-numbered equal cell, as a scan from the end finds it.
        uint32_t found = 0;
        index.at.for_each(key(cid), [&](uint32_t pos) {
            const s_cid* c = cell<s_cid>(*pool, static_cast<int>(pos));
            if (pos > found && c->ci_class == cid->ci_class && c->ci_iden == cid->ci_iden)
                found = pos;
        });
        if (found != 0) return static_cast<int>(found);
        return st_cel(pool, cid, 1);
    });
}

int stfelb(grctx* ctx, int label, int instruction, int member) {
    const s_lab lab{label, member, instruction};
    return st_cel(&ctx->gr_la, &lab, 1);
}

namespace {

// The index of the label cells by label and member name positions.
size_t label_key(int label, int member) {
    return std::hash<int64_t>{}((int64_t{label} << 32) ^ static_cast<uint32_t>(member));
}

// The first label cell of that name and member that `accept` takes, 0 if none (or when memory
// for the index runs out, then by a scan).
int first_label(const grctx* ctx, int label, int member,
                const std::function<bool(const s_lab*)>& accept) {
    const s_gcl* pool = &ctx->gr_la;
    try {
        pool_index& index = synced(pool, [&](uint32_t pos) -> std::optional<entry_step> {
            const s_lab* l = cell<s_lab>(*pool, static_cast<int>(pos));
            return entry_step{label_key(l->l_id, l->l_mid), pos + 1};
        });
        return static_cast<int>(lowest_match(index, label_key(label, member), [&](uint32_t pos) {
            const s_lab* l = cell<s_lab>(*pool, static_cast<int>(pos));
            return l->l_id == label && l->l_mid == member && accept(l);
        }));
    } catch (const std::bad_alloc&) {
        index_of(pool).at.clear();
        index_of(pool).covered = 0;
        for (int i = 1; in_range(*pool, i); ++i) {
            const s_lab* l = cell<s_lab>(*pool, i);
            if (l->l_id == label && l->l_mid == member && accept(l)) return i;
        }
        return 0;
    }
}

}  // namespace

int gtfelb(const grctx* ctx, int label, int member) {
    return first_label(ctx, label, member, [](const s_lab*) { return true; });
}

int gt_elb(const grctx* ctx, int label, int lowest, int member) {
    const auto instructions = static_cast<int>(ctx->gr_ins.gc_cmx);
    const int found = first_label(ctx, label, member, [&](const s_lab* l) {
        return l->l_no >= lowest && l->l_no <= instructions;
    });
    return found != 0 ? cell<s_lab>(ctx->gr_la, found)->l_no : 0;
}

char* clanom(const grctx* ctx, char* text, int cls) {
    char* end = text + std::strlen(text);
    if (!in_range(ctx->gr_cla, cls)) return end;
    const s_cla* c = cell<s_cla>(ctx->gr_cla, cls);
    end = catin(end, "[");
    end = catin(end, gt_cide(ctx, c->ca_class));
    if (c->ca_sclas != 0) {
        end = catin(end, ":");
        end = catin(end, gt_cide(ctx, c->ca_sclas));
    }
    return catin(end, "]");
}

// --- Cells and chains ------------------------------------------------------------------------

int stfexp(grctx* ctx, int code, int objectId, int header, int tail, int type, int next) {
    const s_exp e{code, type, objectId, header, tail, next};
    return st_cel(&ctx->gr_exp, &e, 1);
}

int stfins(grctx* ctx, int code, int elt1, int elt2, int elt3, int flag, int next) {
    const s_ins ins{code, flag, next, elt1, elt2, elt3, 0};
    return st_cel(&ctx->gr_ins, &ins, 1);
}

int stulex(grctx* ctx, int* head, int code, int objectId, int header, int tail, int type) {
    int last = 0;
    int steps = 0;
    for (int i = *head; in_range(ctx->gr_exp, i) && steps <= static_cast<int>(ctx->gr_exp.gc_cmx);
         i = cell<s_exp>(ctx->gr_exp, i)->next, ++steps) {
        const s_exp* e = cell<s_exp>(ctx->gr_exp, i);
        if (e->code == code && e->objectId == objectId && e->header == header &&
            e->tail == tail && e->type == type)
            return 0;
        last = i;
    }
    const int added = stfexp(ctx, code, objectId, header, tail, type, 0);
    if (added < 0) return added;
    if (last == 0) {
        *head = added;
    } else {
        cell<s_exp>(ctx->gr_exp, last)->next = added;
    }
    return added;
}

int upepnx(grctx* ctx, int first, int added) {
    const auto count = static_cast<int>(ctx->gr_exp.gc_cmx);
    if (!in_range(ctx->gr_exp, first) || added > count) return internal(__LINE__, "upepnx");
    int i = first;
    for (int steps = 0; cell<s_exp>(ctx->gr_exp, i)->next != 0; ++steps) {
        i = cell<s_exp>(ctx->gr_exp, i)->next;
        if (steps >= count || !in_range(ctx->gr_exp, i)) return internal(__LINE__, "upepnx");
    }
    cell<s_exp>(ctx->gr_exp, i)->next = added;
    return i;
}

int upinxt(grctx* ctx, int base, int added) {
    const auto count = static_cast<int>(ctx->gr_ins.gc_cmx);
    if (added > count || !in_range(ctx->gr_ins, base))
        return err_tvl(26, "upinxt nxt:%i imx:%i bas:%i", added, count, base);
    s_ins* b = cell<s_ins>(ctx->gr_ins, base);
    int i = b->chainend != 0 ? b->chainend : base;
    int steps = 0;
    while (true) {
        if (steps > count || !in_range(ctx->gr_ins, i))
            return err_tvl(26, "upinxt cnt:%i imx:%i bas:%i", steps, count, i);
        const int next = cell<s_ins>(ctx->gr_ins, i)->next;
        if (next == 0) break;
        i = next;
        ++steps;
    }
    cell<s_ins>(ctx->gr_ins, i)->next = added;
    b->chainend = i;
    return 0;
}

int gt_elen(const grctx* ctx, int first, int stop) {
    int n = 0;
    for (int i = first; in_range(ctx->gr_exp, i) && n <= static_cast<int>(ctx->gr_exp.gc_cmx);
         i = cell<s_exp>(ctx->gr_exp, i)->next) {
        if (stop != 0 && cell<s_exp>(ctx->gr_exp, i)->code == 0) break;
        ++n;
    }
    return n;
}

// --- Checked field access --------------------------------------------------------------------

#define EXP_FIELD(function, field)                                                  \
    int function(const grctx* ctx, int n) {                                         \
        if (!in_range(ctx->gr_exp, n)) return internal(__LINE__, #function);        \
        return cell<s_exp>(ctx->gr_exp, n)->field;                                  \
    }
#define EXP_UPDATE(function, field)                                                 \
    int function(grctx* ctx, int n, int value) {                                    \
        if (!in_range(ctx->gr_exp, n)) return internal(__LINE__, #function);        \
        cell<s_exp>(ctx->gr_exp, n)->field = value;                                 \
        return 0;                                                                   \
    }
#define INS_UPDATE(function, field)                                                 \
    int function(grctx* ctx, int n, int value) {                                    \
        if (!in_range(ctx->gr_ins, n)) return internal(__LINE__, #function);        \
        cell<s_ins>(ctx->gr_ins, n)->field = value;                                 \
        return 0;                                                                   \
    }

EXP_FIELD(gtecod, code)
EXP_FIELD(gtephe, header)
EXP_FIELD(gtepta, tail)
EXP_FIELD(gtepnx, next)
EXP_UPDATE(upetyp, type)
EXP_UPDATE(upephe, header)
EXP_UPDATE(upepta, tail)
INS_UPDATE(upicod, code)
INS_UPDATE(upiflg, flag)

int gticod(const grctx* ctx, int n) {
    if (!in_range(ctx->gr_ins, n)) return internal(__LINE__, "gticod");
    return cell<s_ins>(ctx->gr_ins, n)->code;
}

// --- Wrappers of the generated grammars ------------------------------------------------------

const gram_value* stgins(grctx* ctx, const gram_value* code, const gram_value* e1,
                         const gram_value* e2, const gram_value* e3) {
    static gram_value result;
    if (code->value > INSTRUCTION_MAX) fatal(26);
    const int index = stfins(ctx, code->value, e1->value, e2->value, e3->value, 0, 0);
    if (index < 0) fatal(-index);
    const s_pos pos{code->line, code->column};
    const int stored = st_cel(&ctx->gr_ist, &pos, 1);
    if (stored < 0) fatal(-stored);
    result = *code;
    result.value = index;
    return &result;
}

int stgelb(grctx* ctx, const gram_value* label, const gram_value* instruction, int member) {
    const int defined = gtfelb(ctx, label->value, member);
    if (defined != 0) return -defined;
    const int index = stfelb(ctx, label->value, instruction->value, member);
    if (index < 0) fatal(-index);
    return index;
}

int up_next(grctx* ctx, const gram_value* base, const gram_value* added) {
    return upinxt(ctx, base->value, added->value);
}

int up_flag(grctx* ctx, const gram_value* instruction, int flag) {
    return upiflg(ctx, instruction->value, flag);
}

int ltype(const gram_value* keyword) {
    switch (keyword->value) {
        case 36: return TYP_INTEGER;
        case 37: return TYP_DOUBLE;
        case 38: return TYP_CHARU;
        case 69: return TYP_SHORTINT;
        case 70: return TYP_LIBELLE;
        case 71: return TYP_DATE;
        case 72: return TYP_DATE;
        case 73: return TYP_DECIMAL;
        case 74: return TYP_FLOAT;
        case 181: return TYP_BLBFILE;
        case 187: return TYP_CLBFILE;
        case 189: return TYP_CHAR;
        case 213: return TYP_INSTANCE;
        case 240: return TYP_UUIDENT;
        case 241: return TYP_DATETIME;
        case 256: return TYP_BOOLEAN;
        default: return 255;
    }
}

namespace {

// Argument counts a built-in function allows: from `least` to `most` (-1: no upper bound), or
// exactly one of two counts when `other` is set.
struct arity {
    int first_code;
    int last_code;
    int least;
    int most;
    int other;  // a second allowed count, 0 for none
};

constexpr arity ARITIES[] = {
    {9, 31, 1, 1, 0},     {37, 39, 1, 1, 0},    {45, 49, 1, 1, 0},    {66, 66, 1, 1, 0},
    {70, 72, 1, 1, 0},    {91, 91, 1, 1, 0},    {93, 93, 1, 1, 0},    {95, 96, 1, 1, 0},
    {127, 127, 1, 1, 0},  {129, 130, 1, 1, 0},  {136, 136, 1, 1, 0},  {138, 139, 1, 1, 0},
    {143, 146, 1, 1, 0},  {226, 226, 1, 1, 0},  {232, 232, 1, 1, 0},  {32, 36, 2, 2, 0},
    {53, 53, 2, 2, 0},    {55, 56, 2, 2, 0},    {65, 65, 2, 2, 0},    {69, 69, 2, 2, 0},
    {102, 102, 2, 2, 0},  {105, 106, 2, 2, 0},  {131, 133, 2, 2, 0},  {208, 208, 2, 2, 0},
    {219, 219, 2, 2, 0},  {223, 223, 2, 2, 0},  {54, 54, 3, 3, 0},    {57, 58, 3, 3, 0},
    {103, 103, 3, 3, 0},  {151, 151, 3, 3, 0},  {166, 166, 3, 3, 0},  {168, 168, 3, 3, 0},
    {171, 172, 3, 3, 0},  {174, 174, 3, 3, 0},  {189, 189, 3, 3, 0},  {201, 201, 3, 3, 0},
    {205, 207, 3, 3, 0},  {216, 216, 3, 3, 0},  {218, 218, 3, 3, 0},  {225, 225, 3, 3, 0},
    {104, 104, 4, 4, 0},  {167, 167, 4, 4, 0},  {220, 221, 4, 4, 0},  {162, 162, 7, 7, 0},
    {40, 44, 1, 1, 3},    {50, 50, 1, 1, 3},    {99, 100, 1, 1, 3},   {115, 115, 1, 1, 3},
    {68, 68, 2, 2, 3},    {101, 101, 2, 2, 4},  {107, 108, 3, 6, 0},  {86, 86, 0, 2, 0},
    {89, 89, 0, 2, 0},    {114, 114, 0, 2, 0},  {59, 59, 0, 3, 0},    {161, 161, 2, -1, 0},
    {73, 79, 0, -1, 0},   {94, 94, 0, -1, 0},   {98, 98, 0, -1, 0},
};

}  // namespace

int chk_fnc(grctx* ctx, const gram_value* function, const gram_value* first) {
    const int count = gt_elen(ctx, first->value, 0);
    for (const arity& a : ARITIES) {
        if (function->value < a.first_code || function->value > a.last_code) continue;
        const bool in_range_count = count >= a.least && (a.most < 0 || count <= a.most);
        if (in_range_count || (a.other != 0 && count == a.other)) return count;
        break;
    }
    gra_error(message(0, 21, 31));
    return -1;
}

int fmet_pass(grctx* ctx, int* out) {
    *out = 0;
    const auto count = static_cast<int>(ctx->gr_exp.gc_cmx);
    for (int i = 1; in_range(ctx->gr_exp, i); ++i) {
        s_exp* call = cell<s_exp>(ctx->gr_exp, i);
        if (call->code != 142) continue;
        int target = call->header;
        if (!in_range(ctx->gr_exp, target)) continue;
        if (cell<s_exp>(ctx->gr_exp, target)->code == 329) {
            target = cell<s_exp>(ctx->gr_exp, target)->objectId;
            for (int steps = 0; in_range(ctx->gr_exp, target) && steps <= count; ++steps) {
                const int next = cell<s_exp>(ctx->gr_exp, target)->next;
                if (next == 0) break;
                target = next;
            }
            if (!in_range(ctx->gr_exp, target)) continue;
        }
        const s_exp* reached = cell<s_exp>(ctx->gr_exp, target);
        if (reached->tail != 0) {
            *out = i;  // the refused call, whose position the caller reports
            return err_tvl(5, "fmet_pass");
        }
        call->tail = reached->header;
    }
    return 0;
}

// --- Syntax-error reports --------------------------------------------------------------------

void gra_error(const char* text) { report("gra_error", text, true); }
void yda_error(const char* text) { report("yda_error", text, false); }
void yyerror(const char* text) { report("yyerror", text, false); }
