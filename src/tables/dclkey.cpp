/*
 * Keeps one value per part of a table's extra key in a class variable, where the text "*" leaves
 * the part free, and turns the fixed values into a server selection. io_dclk is the variable's
 * accessor: after a write it removes the old selection through dldclw and builds a new one with
 * addclw. dclcpy and st_dcky read the same elements, the first to fill the record's fields, the
 * second to append them as key constants to a program. The number of the live selection is kept in
 * extra_key->selection, 0 meaning none.
 */
#include "tables/dclkey.h"

#include <algorithm>
#include <string>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "eval/strfn.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "store/grctx.h"
#include "tables/fildesc.h"
#include "tables/kcst.h"
#include "tables/keydef.h"
#include "tables/tblcli.h"
#include "values/convert.h"
#include "values/layout.h"
#include "values/result.h"

namespace {

// System variables of a class are named by the byte 2 and their keyword code.
constexpr char DCLKEY_NAME[] = {0x02, 24, 0};

// Falls back to -26 when no error was recorded, so that a failed call cannot come back as 0.
int recorded() { return Errtvl != 0 ? -Errtvl : -26; }

varan* dclkey_of(const s_cdf* d) { return cher_var(d->table_class, DCLKEY_NAME); }

// Null when the table has no extra key; otherwise extra_key->keys is the index of its definition
// in desc_keys.
const k_cst* extra_of(const s_cdf* d) {
    if (d->extra_key == nullptr || d->desc_keys == nullptr) return nullptr;
    return &d->desc_keys[d->extra_key->keys];
}

// Elements that address a part of the extra key.
int element_count(const varan* v, const k_cst* extra) {
    return std::min<int>({v->dim, extra->part_count, KEY_PARTS});
}

// i counts from 0 whatever the variable's lower bound: with low 1, element 0 is read at index 1.
int read_element(varan* v, int i, res_u* out) {
    const int16_t index = static_cast<int16_t>(v->low + i);
    unsigned char* at = recup_var(v, &index, 1, 'r');
    if (at == nullptr) return recorded();
    return vad2rs(out, at, 0, v->type, v->length, 0);
}

// Only the exact text "*" counts; "*A" is an ordinary value. Values of other types are never free.
bool is_free(const res_u* value) {
    if (value->type != TYP_CLBFILE && value->type != TYP_CHAR && value->type != 378) return false;
    std::string text;
    return resultToUtf8(value, &text) >= 0 && text == "*";
}

// Stores the value as the element's text.
int store(varan* v, const int16_t* ind, int n, const res_u* value) {
    // Conversion works on a copy, which leaves the caller's value in its own type.
    local_value text;
    int st = rescpy(text.get(), value);
    if (st >= 0) st = typconv(static_cast<int>(v->type));
    if (st >= 0) st = rsconv(text.get(), st);
    if (st < 0) return st;
    unsigned char* at = recup_var(v, ind, n, 'w');
    if (at == nullptr) return recorded();
    return rs2vad(at, 0, v->type, v->length, text.get(), 0);
}

// The star goes through store like any other value and so ends up in the variable's type.
int store_free(varan* v, const int16_t* ind, int n) {
    local_value star;
    int st = resultAllocateVsu(star.get(), 2, "dclkey");
    if (st >= 0) st = resultCopyStringUtf(star.get(), "*");
    if (st < 0) return st;
    star.get()->type = TYP_CLBFILE;
    return store(v, ind, n, star.get());
}

// The live table whose class holds the variable.
int table_of(const varan* v, s_cdf** d) {
    const int slot = rcl_tb(v->class_index);
    return get_cdf(slot, d);
}

}  // namespace

int io_dclk(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    s_cdf* d = nullptr;
    int st = table_of(v, &d);
    if (st < 0) return st;
    if (value != nullptr && mode == nullptr) {
        unsigned char* at = recup_var(v, ind, n, 'r');
        if (at == nullptr) return recorded();
        return vad2rs(value, at, 0, v->type, v->length, 0);
    }
    // Clearing without an index frees every element. No condition is left to build then, so the
    // old selection is dropped and addclw is not called.
    if (value == nullptr && n == 0) {
        for (int i = 0; i < v->dim; ++i) {
            const int16_t index = static_cast<int16_t>(v->low + i);
            if ((st = store_free(v, &index, 1)) < 0) return st;
        }
        return dldclw(d);
    }
    st = value != nullptr ? store(v, ind, n, value) : store_free(v, ind, n);
    if (st < 0) return st;
    // The old selection goes first: addclw overwrites its number, and without the number it could
    // no longer be deleted on the server.
    if ((st = dldclw(d)) < 0) return st;
    return addclw(d, v);
}

// Expects no live selection, since it replaces the stored number without deleting anything. The
// program is only needed until cr_sel has taken it, so its group is temporary and is freed on
// success and failure alike.
int addclw(s_cdf* descriptor, varan* v) {
    const k_cst* extra = extra_of(descriptor);
    if (extra == nullptr) return err_tvl(26, "addclw");
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::MISC_BUFFERS, "addclw");
    if (group == 0) return recorded();
    grctx* program = nullptr;
    int st = Grammar_new(&program, nullptr, group);
    int root = 0;
    for (int i = 0; st >= 0 && i < element_count(v, extra); ++i) {
        local_value value;
        if ((st = read_element(v, i, value.get())) < 0) break;
        if (is_free(value.get())) continue;
        const int field_number = extra->part_field[i];
        if (field_number < 1 || field_number > descriptor->field_count) {
            st = err_tvl(26, "addclw");
            break;
        }
        const varan& field = descriptor->fields[field_number - 1];
        // Byte position of the array element the part names: index 3 of a 4-byte field at offset
        // 20 gives 32.
        const int offset = extra->part_index[i] * noct(field.type, field.length) + field.offset;
        const int constant = stfcst(program, value.get());
        // A negative result from one step is handed on through reference and equal, so the single
        // test below catches a failure of any of the three.
        const int reference = constant < 0 ? constant
                                           : stfexp(program, FIELD_CELL, Vfilenume[descriptor->base_slot],
                                                    offset, field.length, static_cast<int>(field.type), 0);
        const int equal = reference < 0 ? reference : stfexp(program, EQUAL_CELL, 0, reference, constant, 0, 0);
        if (equal < 0) {
            st = equal;
            break;
        }
        // Elements "A", "*" and "7" give two equalities joined by one AND cell; the first equality
        // alone becomes the root.
        root = root == 0 ? equal : stfexp(program, AND_CELL, 0, root, equal, 0, 0);
        if (root < 0) st = root;
    }
    if (st >= 0) {
        // With all elements free root is still 0: no selection is created and 0 is stored.
        const int selection = root > 0 ? cr_sel(descriptor, program, root) : 0;
        if (selection < 0) {
            st = selection;
        } else {
            descriptor->extra_key->selection = selection;
        }
    }
    tvg_free(group);
    return st < 0 ? st : 0;
}

int dldclw(s_cdf* descriptor) {
    if (descriptor->extra_key == nullptr || descriptor->extra_key->selection <= 0) return 0;
    const int selection = descriptor->extra_key->selection;
    // Zeroed before the server call, so that even if dl_sel fails the same number is not deleted a
    // second time.
    descriptor->extra_key->selection = 0;
    const int st = dl_sel(descriptor, selection);
    return st < 0 ? st : 0;
}

// Fields of free parts keep their content. An error stops the copy at that element, with the
// fields before it already set.
int dclcpy(int slot) {
    s_cdf* d = nullptr;
    int st = get_cdf(slot, &d);
    if (st < 0) return st;
    const k_cst* extra = extra_of(d);
    if (extra == nullptr) return err_tvl(26, "dclcpy");
    varan* v = dclkey_of(d);
    if (v == nullptr) return recorded();
    for (int i = 0; i < element_count(v, extra); ++i) {
        local_value value;
        if ((st = read_element(v, i, value.get())) < 0) return st;
        if (is_free(value.get())) continue;
        const int field_number = extra->part_field[i];
        if (field_number < 1 || field_number > d->field_count) return err_tvl(26, "dclcpy");
        // The element holds a text: the field receives it in its own type.
        const varan& field = d->fields[field_number - 1];
        st = typconv(static_cast<int>(field.type));
        if (st >= 0) st = rsconv(value.get(), st);
        if (st >= 0) st = ver(d->record_class, field.name, extra->part_index[i], value.get());
        if (st < 0) return st;
    }
    return 0;
}

// Returns the first key cell, to which the later ones are linked in element order, 0 when all
// elements are free, or a negative error.
int st_dcky(grctx* target, s_cdf* descriptor) {
    varan* v = dclkey_of(descriptor);
    if (v == nullptr) return recorded();
    int head = 0;
    for (int i = 0; i < v->dim; ++i) {
        local_value value;
        int st = read_element(v, i, value.get());
        if (st < 0) return st;
        if (is_free(value.get())) continue;
        const int constant = stfcst(target, value.get());
        if (constant < 0) return constant;
        const int part = stfexp(target, KEY_CELL, constant, 0, 0, 0, 0);
        if (part < 0) return part;
        if (head == 0) {
            head = part;
        } else if ((st = upepnx(target, head, part)) < 0) {
            return st;
        }
    }
    return head;
}
