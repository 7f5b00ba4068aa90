// SEG2$: a piece of a text variable read straight from the variable's storage, so that a few
// characters of a long text are taken without loading the whole value.
#include <algorithm>
#include <string>

#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/calcarg.h"
#include "eval/evalvar.h"
#include "eval/strfn.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "store/toktab.h"
#include "values/convert.h"
#include "values/layout.h"

namespace {

constexpr int VARIABLE = 309;
constexpr int MEMBER_CHAIN = 329;

uint32_t big_endian(const unsigned char* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// Appends the units of [from, to) (0-based) that lie in the stored big-endian run of `units`
// units starting at unit `base` of the text.
void take(std::u16string* out, const unsigned char* run, size_t base, size_t units, size_t from, size_t to) {
    const size_t a = std::max(from, base);
    const size_t b = std::min(to, base + units);
    for (size_t i = a; i < b; ++i)
        out->push_back(static_cast<char16_t>(big_endian(run + 2 * (i - base), 2)));
}

// Units [from, to) of the Clbfile stored at `at` in its extent form: the 4-byte byte count, the
// 2-byte first extent number, the inline units, then the chain of extents of the holder.
int clob_piece(const unsigned char* at, int length, uint64_t holder, size_t from, size_t to,
               std::u16string* out) {
    const size_t inline_units = (static_cast<size_t>(noct(TYP_CLBFILE, length)) - 8) / 2;
    take(out, at + 6, 0, inline_units, from, to);
    size_t base = inline_units;
    int number = static_cast<int>(big_endian(at + 4, 2));
    const int slots = holder != 0 ? cbu_max_ext(holder) : 0;
    for (int step = 0; base < to && number != 0 && step < slots; ++step) {
        unsigned char* data = nullptr;
        uint32_t bytes = 0;
        int st = cbu_extent(holder, number, &data, &bytes);
        if (st < 0) return st;
        if (data == nullptr || bytes < 4) break;
        const size_t units = (bytes - 4) / 2;
        take(out, data + 2, base, units, from, to);
        base += units;
        number = static_cast<int>(big_endian(data, 2));
    }
    if (base < to) return err_tvl(26, "not enough extention to get substring");
    return 0;
}

// Characters first..last (1-based, first >= 1, last >= first) of the element.
int stored_piece(varan* var, int16_t* indexes, int count, int first, int last, std::u16string* out) {
    int16_t translated[VAR_MAX_INDEXES] = {};
    std::copy(indexes, indexes + std::min(count, VAR_MAX_INDEXES), translated);
    int n = count;
    varan* target = recup_ovar2(var, translated, &n);
    if (target == nullptr) {
        raz_err();
        return err_tvl(26, "seg2$ : unable to retrieve original variable");
    }
    if (target->type != TYP_CHARU && target->type != TYP_CLBFILE) return err_tvl(70, "%.64s", var->name);
    const size_t from = static_cast<size_t>(first) - 1;
    const uint8_t flags = Class[target->class_index] != nullptr ? Class[target->class_index]->storage_flags : 0;
    // An accessor's value, or a text kept in its UTF-8 form, is only had whole.
    if (target->accessor != nullptr || (target->type == TYP_CLBFILE && (flags & VAD_UTF8) != 0)) {
        tvl::result whole{};
        int st = get_value(target, translated, n, reinterpret_cast<res_u*>(&whole));
        const std::u16string text = st >= 0 ? whole.toU16string() : std::u16string();
        whole.releaseGroup();
        if (st < 0) return st;
        if (from < text.size()) *out = text.substr(from, static_cast<size_t>(last - first) + 1);
        return 0;
    }
    uint64_t holder = 0;
    const unsigned char* at = recup_var(target, translated, n, 'r', &holder);
    if (at == nullptr) return Errtvl != 0 ? -Errtvl : err_tvl(26, "seg2$");
    if (target->type == TYP_CHARU) {
        size_t units = 0;
        while (units < target->length && big_endian(at + 2 * units, 2) != 0) ++units;
        take(out, at, 0, units, from, std::min(static_cast<size_t>(last), units));
        return 0;
    }
    if ((flags & VAD_DIRECT) != 0) {
        const size_t inline_units = (static_cast<size_t>(noct(TYP_CLBFILE, target->length)) - 8) / 2;
        const size_t units = std::min<size_t>(big_endian(at, 4) / 2, inline_units);
        take(out, at + 4, 0, units, from, std::min(static_cast<size_t>(last), units));
        return 0;
    }
    const size_t units = big_endian(at, 4) / 2;
    if (from >= units) return 0;
    return clob_piece(at, target->length, holder, from, std::min(static_cast<size_t>(last), units), out);
}

}  // namespace

int segd2_f(res_u* value, grctx* program, s_exp* cell) {
    const int reference = cell->header;
    s_exp* ref = reference > 0 && static_cast<uint32_t>(reference) <= program->gr_exp.gc_cmx
                     ? gt_exp(program, reference)
                     : nullptr;
    if (ref == nullptr || (ref->code != VARIABLE && ref->code != MEMBER_CHAIN))
        return err_tvl(10, "Variable required");
    varan* var = nullptr;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    int count = 0;
    int st = getVariable(program, ref, &var, &count, indexes);
    if (st < 0) return st;
    int bounds[2] = {};
    for (int k = 0; st >= 0 && k < 2; ++k) {
        tvl::result bound{};
        res_u* b = reinterpret_cast<res_u*>(&bound);
        st = calcul(b, program, static_cast<unsigned>(arg_cell(program, cell, k + 1)));
        if (st >= 0) st = convlong(b);
        if (st >= 0 && b->int_val < 0) st = err_tvl(50, "%s", "seg2$");
        bounds[k] = static_cast<int>(b->int_val);
        bound.releaseGroup();
    }
    std::u16string piece;
    if (st >= 0 && bounds[0] != 0 && bounds[1] >= bounds[0])
        st = stored_piece(var, indexes, count, bounds[0], bounds[1], &piece);
    free_tmpvar(var);
    if (st < 0) return st;
    st = changeResuType2Clob(value, 255);
    if (st < 0 || piece.empty()) return st;
    return resultCopyString16(value, std::span<const char16_t>(piece.data(), piece.size()));
}
