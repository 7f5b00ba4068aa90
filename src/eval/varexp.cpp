// Decoding of variable references and class cells, their names and bracketed class texts, and
// the links of member chains.
#include <climits>
#include <cstdio>
#include <cstring>

#include "comm/classes.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "eval/evalvar.h"
#include "eval/varinf.h"
#include "foundation/errors.h"
#include "store/toktab.h"
#include "values/convert.h"

namespace {

constexpr int MEMBER_CHAIN = 329;

// Name at a position of the program's name pool; "" outside it.
const char* pool_name(grctx* program, int position) {
    if (position < 0 || static_cast<uint32_t>(position) >= program->gr_ide.gc_cmx + 1 ||
        program->gr_ide.gc_data == nullptr)
        return "";
    return gt_cide(program, position);
}

// The expression cell at node, null outside the program.
s_exp* cell_at(grctx* program, int node) {
    // Cells count from 1, so the 0 that ends a chain and a damaged number both come back as null.
    if (node < 1 || static_cast<uint32_t>(node) > program->gr_exp.gc_cmx) return nullptr;
    return gt_exp(program, node);
}

// System variables whose names carry the hidden-name marker.
bool hidden_marker(int code) {
    switch (code) {
    case 74: case 75: case 76: case 78: case 81: case 85: case 86: case 87: case 89: return true;
    default: return false;
    }
}

}  // namespace

// Writes the text of a class cell into out, which needs 260 bytes. Below 20, a is a number and (a
// + 1) / 2 the kind, so 3 and 4 both give 2; from 20 up it is a name-pool position.
void clag_nom(grctx* program, int a, int p, char* out) {
    if (a < 20) {
        clanid((a + 1) / 2, p != 0 ? pool_name(program, p) : nullptr, out);
    } else if (p == 0) {
        std::snprintf(out, 260, "[%.255s]", pool_name(program, a));
    } else {
        // Two names of 127 characters, three punctuation marks and the terminator take 258 bytes,
        // within the 260.
        std::snprintf(out, 260, "[%.127s:%.127s]", pool_name(program, a), pool_name(program, p));
    }
}

void cla_nom(int cls, char* out) {
    const s_cls* c = live_class(cls);
    if (c == nullptr) {
        out[0] = 0;
        return;
    }
    clanid(c->family >= 1 ? c->family : 0, c->name, out);
}

// Splits class cell c into a kind and an abbreviation. Cell 0 means no class and succeeds with
// both cleared; a lone pool name gives kind 0 with the abbreviation set; two pool names do not fit
// this form and end in error 7 quoting them.
int cla_dec(grctx* program, int c, int* kind, const char** abbreviation) {
    *kind = 0;
    *abbreviation = nullptr;
    if (c == 0) return 0;
    if (c < 0 || static_cast<uint32_t>(c) > program->gr_cla.gc_cmx)
        return err_tvl(7, "[class cell %d]", c);
    const s_cla* cell = gt_cla(program, c);
    const int a = cell->ca_class, p = cell->ca_sclas;
    if (a < 20) {
        *kind = (a + 1) / 2;
        if (p != 0) *abbreviation = pool_name(program, p);
        return 0;
    }
    if (p == 0) {
        *abbreviation = pool_name(program, a);
        return 0;
    }
    char text[260];
    clag_nom(program, a, p, text);
    return err_tvl(7, "%s", text);
}

// Merges status and kind in one result: a class given by a lone pool name also returns 0, so only
// name tells it from no class.
int cla_id(grctx* program, int c, const char** name) {
    int kind = 0;
    const int rc = cla_dec(program, c, &kind, name);
    return rc < 0 ? rc : kind;
}

int give_gnum(grctx* program, int c, int kind) {
    int cell_kind = 0;
    const char* abbreviation = nullptr;
    int rc = cla_dec(program, c, &cell_kind, &abbreviation);
    if (rc < 0) return rc;
    rc = give_rnum(cell_kind, abbreviation, kind);
    if (rc != 0) return rc;
    char text[260];
    const s_cla* cell = c > 0 ? gt_cla(program, c) : nullptr;
    if (cell != nullptr)
        clag_nom(program, cell->ca_class, cell->ca_sclas, text);
    else
        clanid(kind, nullptr, text);
    return err_tvl(7, "%s", text);
}

// Takes the pair var_inf yields: class_reference 0 makes identifier a class-identifier cell,
// anything else is a class cell number plus 1, so 1 stands for no class. name is set before the
// class is decoded and may be filled even on error.
int var_id(grctx* program, int class_reference, int identifier, int* kind,
           const char** abbreviation, const char** name, char* buffer) {
    int c;
    if (class_reference == 0) {
        if (identifier < 1 || static_cast<uint32_t>(identifier) > program->gr_cid.gc_cmx)
            return err_tvl(26, "var_id cid:%d", identifier);
        const s_cid* cid = gt_cid(program, identifier);
        c = cid->ci_class;
        *name = pool_name(program, cid->ci_iden);
    } else {
        // A damaged cell may hold any number: the lowest one names no class cell either.
        c = class_reference > INT_MIN ? class_reference - 1 : INT_MIN;
        if (buffer != nullptr) {
            // The built name is two bytes, 126 or 2 and then the code, plus a terminator: buffer
            // needs three bytes and must outlive name.
            buffer[0] = static_cast<char>(hidden_marker(identifier) ? 126 : 2);
            buffer[1] = static_cast<char>(identifier);
            buffer[2] = 0;
            *name = buffer;
        } else {
            const char* text = recup_tok(2, identifier);
            *name = text != nullptr ? text : "";
        }
    }
    return cla_dec(program, c, kind, abbreviation);
}

int varexp_info(grctx* program, s_exp* reference, unsigned* class_reference, unsigned* identifier,
                int16_t indexes[VAR_MAX_INDEXES]) {
    s_exp* link = nullptr;
    int rc = var_inf(program, reference, class_reference, identifier, &link);
    if (rc < 0) return rc;
    const int cref = static_cast<int>(*class_reference), ident = static_cast<int>(*identifier);
    int count = 0;
    // The chain of index expressions is bounded by the cell count, so a looping chain ends.
    const auto cells = static_cast<int>(program->gr_exp.gc_cmx);
    for (int node = link->header; node != 0; ++count) {
        s_exp* index = cell_at(program, node);
        if (index == nullptr || count > cells) return err_tvl(26, "var_inf");
        // Raised on the first index too many, before it is evaluated or stored past the array.
        if (count == VAR_MAX_INDEXES) return varerr(program, cref, ident, 55);
        tvl::result value{};
        res_u* v = reinterpret_cast<res_u*>(&value);
        rc = calcul(v, program, static_cast<unsigned>(node));
        if (rc >= 0) rc = convlong(v);
        // The number is copied out before the group is released, and the release precedes the
        // error test so that a failed evaluation releases too.
        const int64_t n = v->int_val;
        value.releaseGroup();
        if (rc < 0) return rc;
        // Unchecked narrowing would turn 70000 into 4464 and designate another element; error 8 is
        // raised instead.
        if (n < -32768 || n > 32767) return varerr(program, cref, ident, 8);
        indexes[count] = static_cast<int16_t>(n);
        node = index->next;
    }
    return count;
}

s_exp* var_fnxt(grctx* program, s_exp* reference) {
    if (reference == nullptr || reference->code != MEMBER_CHAIN) return nullptr;
    s_exp* first = cell_at(program, reference->objectId);
    return first != nullptr ? cell_at(program, first->next) : nullptr;
}

// Unlike var_fnxt, gives null when the first link carries a tail mark, even if another link
// follows.
s_exp* var_fnxv(grctx* program, s_exp* reference) {
    if (reference == nullptr || reference->code != MEMBER_CHAIN) return nullptr;
    s_exp* first = cell_at(program, reference->objectId);
    if (first == nullptr || first->tail != 0) return nullptr;
    return cell_at(program, first->next);
}

// Finds the last link up to the first tail mark: with three links and the mark on the second, it
// returns the second and puts the third in following, which may be null if not wanted.
s_exp* var_lnxv(grctx* program, s_exp* reference, s_exp** following) {
    if (following != nullptr) *following = nullptr;
    if (reference == nullptr || reference->code != MEMBER_CHAIN) return nullptr;
    s_exp* link = cell_at(program, reference->objectId);
    const auto cells = static_cast<int>(program->gr_exp.gc_cmx);
    // A chain without a loop has at most cells links, so running out of steps means a loop and
    // gives null.
    for (int steps = 0; link != nullptr && steps <= cells; ++steps) {
        s_exp* next = cell_at(program, link->next);
        if (link->tail != 0 || next == nullptr) {
            if (following != nullptr) *following = next;
            return link;
        }
        link = next;
    }
    return nullptr;
}

// Ignores tail marks and runs to the end of the chain, so the same three links give the third.
s_exp* var_lnxt(grctx* program, s_exp* reference) {
    if (reference == nullptr || reference->code != MEMBER_CHAIN) return nullptr;
    s_exp* link = cell_at(program, reference->objectId);
    const auto cells = static_cast<int>(program->gr_exp.gc_cmx);
    for (int steps = 0; link != nullptr && steps <= cells; ++steps) {
        s_exp* next = cell_at(program, link->next);
        if (next == nullptr) return link;
        link = next;
    }
    return nullptr;
}
