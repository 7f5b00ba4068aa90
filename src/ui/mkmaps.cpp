#include "ui/mkmaps.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "foundation/errors.h"
#include "ui/mkges.h"
#include "ui/mklook.h"
#include "values/varan.h"

namespace {

// The bits of one variable in one map: its first byte, its element count and the bytes it owns
// there, never past the map.
struct var_bits {
    unsigned char* at = nullptr;
    int count = 0;
    int bytes = 0;

    bool get(int e) const { return (at[e / 8] >> (e % 8) & 1) != 0; }
    void set(int e, bool on) const {
        const auto bit = static_cast<unsigned char>(1u << (e % 8));
        if (on) at[e / 8] |= bit;
        else at[e / 8] &= static_cast<unsigned char>(~bit);
    }
    // Sets or clears an element's bit; an element outside the variable changes nothing.
    void element(int e, int value) const {
        if (at != nullptr && e >= 0 && e < count) set(e, value != 0);
    }
    // Every byte of the variable, whole.
    void whole(int value) const {
        if (at == nullptr) return;
        const int n = std::min(count > 0 ? (count - 1) / 8 + 1 : 1, bytes);
        std::memset(at, value != 0 ? 0xFF : 0x00, static_cast<size_t>(n));
    }
    void write(int e, int value) const {
        if (e < 0) whole(value);
        else element(e, value);
    }
};

var_bits bits_at(unsigned char* base, const s_mkv* v) {
    var_bits b;
    if (base == nullptr || v == nullptr || v->var == nullptr || v->page < 1 ||
        v->page > MASK_PAGES)
        return b;
    const uint32_t size = Pg[v->page].map_size;
    if (v->map_offset >= size) return b;
    b.at = base + v->map_offset;
    b.count = v->var->dim;
    b.bytes = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(b.count / 8 + 1),
                                                  size - v->map_offset));
    return b;
}

// The first byte of map number `map` of a page, null for a map above 3 or a page without maps.
unsigned char* page_map(int map, int page) {
    if (map < 0 || map >= MASK_MAPS || page < 1 || page > MASK_PAGES) return nullptr;
    mkpg& p = Pg[page];
    return p.maps != nullptr ? p.maps + static_cast<size_t>(map) * p.map_size : nullptr;
}

s_mkv* page_var(int page, int variable) {
    if (page < 1 || page > MASK_PAGES) return nullptr;
    mkpg& p = Pg[page];
    return variable >= 1 && variable <= p.var_count ? &p.vars[variable - 1] : nullptr;
}

// The variable of a table: that of its own zone.
const s_mkv* table_var(const mktbl* table) {
    if (table == nullptr || table->page < 1 || table->page > MASK_PAGES) return nullptr;
    const mkpg& p = Pg[table->page];
    return table->t_nuz >= 1 && table->t_nuz <= p.zone_count ? p.zones[table->t_nuz - 1].var
                                                              : nullptr;
}

// The region of an insert or delete at f (the last bit of the byte that ends it), or -1 when
// nothing moves; t and c are capped on the way.
int shift_region(const var_bits& b, int f, int& t, int& c, bool insert) {
    if (b.at == nullptr || f < 0) return -1;
    t = std::min(t, b.count - 1);
    if (f >= t) return -1;
    c = std::min(c, t - f);
    if (c <= 0) return -1;
    int byte = t / 8;
    if (insert && t % 8 != 0) ++byte;
    return std::min(byte, b.bytes - 1) * 8 + 7;
}

// The bits lo..hi (inclusive) of word i of a bit array whose word w holds bits 64w..64w + 63.
uint64_t range_mask(int i, int lo, int hi) {
    lo = std::max(lo, 64 * i);
    hi = std::min(hi, 64 * i + 63);
    if (lo > hi) return 0;
    return (~uint64_t{0} >> (63 - (hi - lo))) << (lo - 64 * i);
}

// Inside the whole bytes from the byte of bit `from` to the byte of bit `end`: bits from..end
// moved up by count (insert, the first count taking fill) or down by count (delete, the last
// count taking fill), a word at a time.
void shift_bits(const var_bits& b, int from, int end, int count, int fill, bool insert) {
    unsigned char* first = b.at + from / 8;
    const int bytes = end / 8 - from / 8 + 1, words = (bytes + 7) / 8;
    const int f = from % 8, t = f + (end - from);
    std::vector<uint64_t> old(static_cast<size_t>(words), 0), moved(old.size(), 0);
    // Bit e of the map is bit e % 64 of word e / 64: the bytes in little-endian order.
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(old.data(), first, static_cast<size_t>(bytes));
    else
        for (int k = 0; k < bytes; ++k) old[k / 8] |= uint64_t{first[k]} << (8 * (k % 8));
    const int s = count / 64, r = count % 64;
    for (int i = 0; i < words; ++i) {
        if (insert) {
            if (i - s >= 0) moved[i] = old[i - s] << r;
            if (r != 0 && i - s - 1 >= 0) moved[i] |= old[i - s - 1] >> (64 - r);
        } else {
            if (i + s < words) moved[i] = old[i + s] >> r;
            if (r != 0 && i + s + 1 < words) moved[i] |= old[i + s + 1] << (64 - r);
        }
    }
    const int kept_lo = insert ? f + count : f, kept_hi = insert ? t : t - count;
    const int fill_lo = insert ? f : t - count + 1, fill_hi = insert ? f + count - 1 : t;
    const uint64_t ones = fill != 0 ? ~uint64_t{0} : 0;
    for (int i = 0; i < words; ++i) {
        // Words wholly inside the moved bits take them as they are.
        if (64 * i >= kept_lo && 64 * i + 63 <= kept_hi) {
            old[i] = moved[i];
            continue;
        }
        const uint64_t m = range_mask(i, kept_lo, kept_hi), z = range_mask(i, fill_lo, fill_hi);
        old[i] = (old[i] & ~(m | z)) | (moved[i] & m) | (ones & z);
    }
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(first, old.data(), static_cast<size_t>(bytes));
    else
        for (int k = 0; k < bytes; ++k) first[k] = static_cast<unsigned char>(old[k / 8] >> (8 * (k % 8)));
}

}  // namespace

int chav(int map, s_mkv* var, int element, int value) {
    if (var == nullptr) return err_tvl(26, "chav");
    bits_at(page_map(map, var->page), var).write(element, value);
    return 0;
}

int chav_range(int map, s_mkv* var, int from, int to, int value) {
    if (var == nullptr) return err_tvl(26, "chav");
    const var_bits b = bits_at(page_map(map, var->page), var);
    from = std::max(from, 0);
    to = std::min(to, b.count - 1);
    if (b.at == nullptr || from > to) return 0;
    // The partial bytes at both ends bit by bit, the whole bytes between at once.
    for (; from <= to && from % 8 != 0; ++from) b.set(from, value != 0);
    for (; to >= from && to % 8 != 7; --to) b.set(to, value != 0);
    if (from < to)
        std::memset(b.at + from / 8, value != 0 ? 0xFF : 0x00, static_cast<size_t>((to - from + 1) / 8));
    return 0;
}

int vam(int map, int page, int variable, int element, int value) {
    return chav(map, page_var(page, variable), element, value);
}

int st_cmv(unsigned char* base, int page, int variable, int element, int value) {
    bits_at(base, page_var(page, variable)).write(element, value);
    return 0;
}

int sp_div(const unsigned char* base, const s_mkv* var, int element) {
    const var_bits b = bits_at(const_cast<unsigned char*>(base), var);
    return b.at != nullptr && element >= 0 && element < b.count && b.get(element) ? 1 : 0;
}

int fin_nv(int page, const char* name, int element, int map) {
    const int variable = nu_vam(page, name);
    if (variable == 0) return err_tvl(6, "%s", name != nullptr ? name : "");
    const s_mkv* v = page_var(page, variable);
    if (element < 0 || element >= v->var->dim) return err_tvl(8, "%s", name);
    return sp_div(page_map(map >= 0 && map < MASK_MAPS ? map : 2, page), v, element);
}

int st_cmr(unsigned char* base, int page, int from, int to, int value) {
    if (page < 1 || page > MASK_PAGES) return 0;
    const mkpg& p = Pg[page];
    for (int z = 0; z < p.zone_count; ++z) {
        const mkzn& zone = p.zones[z];
        const int rank = zone_rank(&p.program, &zone);
        if (rank < from || rank > to) continue;
        if (zone.kind == ZONE_KIND_TABLE) {
            bits_at(base, zone.var).whole(value);
            if (zone.mk_ind < 1 || zone.mk_ind > p.table_count) continue;
            const mktbl& tb = p.tables[zone.mk_ind - 1];
            for (int c = 0; c < tb.t_ncol; ++c) bits_at(base, tb.columns[c].var).whole(value);
        } else {
            bits_at(base, zone.var).write(zone.mk_ind, value);
        }
    }
    return 0;
}

int ram(int map, int page, int from, int to, int value) {
    return st_cmr(page_map(map, page), page, from, to, value);
}

int mam(int map, int page, int value) {
    unsigned char* base = page_map(map, page);
    if (base != nullptr) std::memset(base, value != 0 ? 0xFF : 0x00, Pg[page].map_size);
    return 0;
}

int st_cmt(unsigned char* base, mktbl* table, int line, int value) {
    if (table == nullptr) return 0;
    bits_at(base, table_var(table)).whole(value);
    for (int c = 0; c < table->t_ncol; ++c)
        bits_at(base, table->columns[c].var).write(line, value);
    return table->t_ncol;
}

int gt_cmt(const unsigned char* base, const mktbl* table) {
    if (table == nullptr) return 0;
    auto* at = const_cast<unsigned char*>(base);
    const var_bits own = bits_at(at, table_var(table));
    if (own.at != nullptr && own.get(0)) return 1;
    for (int c = 0; c < table->t_ncol; ++c) {
        const var_bits col = bits_at(at, table->columns[c].var);
        if (col.at != nullptr && std::any_of(col.at, col.at + col.bytes, [](unsigned char x) {
                return x != 0;
            }))
            return 1;
    }
    return 0;
}

int inschb(unsigned char* base, const s_mkv* var, int from, int to, int count, int fill) {
    const var_bits b = bits_at(base, var);
    const int end = shift_region(b, from, to, count, true);
    if (end >= 0) shift_bits(b, from, end, count, fill, true);
    return 0;
}

int supchb(unsigned char* base, const s_mkv* var, int from, int to, int count, int fill) {
    const var_bits b = bits_at(base, var);
    const int end = shift_region(b, from, to, count, false);
    if (end >= 0) shift_bits(b, from, end, count, fill, false);
    return 0;
}

int shvchb(int map, s_ctb* column, int from, int delta, int to) {
    if (column == nullptr || from >= to) return 0;
    unsigned char* base = page_map(map, column->page);
    if (base == nullptr) return 0;
    if (delta > 0) {
        const int flag = (column->flags >> map) & 1;
        return inschb(base, column->var, from, to, delta, flag == 0 ? 1 : 0);
    }
    return supchb(base, column->var, from, to, -delta, 1);
}
