#include "tables/commonvar.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/classes.h"
#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "eval/deflist.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "tables/fildesc.h"
#include "tables/filouv.h"
#include "tables/keyval.h"
#include "tables/rowcols.h"
#include "tables/tblcli.h"
#include "values/convert.h"

namespace {

constexpr int COMMON_KIND = 5;
constexpr int MODE_NEXT = 2;
constexpr int CURSOR_FIRST = 0;
constexpr int VARIABLE_NAME_MAX = 255;
// A variable holds at most INT16_MAX elements (its indexes are 16-bit) and a length of one byte.
constexpr int ELEMENTS_MAX = INT16_MAX;
constexpr int LENGTH_MAX = UINT8_MAX;
// Room of the class "C": its value buffer holds nothing (values live in the table).
constexpr int CLASS_DESCRIPTORS = 64;

// Reads the record of (name, index) (parts 2) or the first record of the name (parts 1): the
// read status (0 to 2 found, above 2 none) or the error.
int read_element(int slot, const char* name, int index, int parts) {
    tvl::result text{};
    tvl::result number{};
    int st = text_value(&text, name);
    if (st < 0) return st;
    res_u* n = reinterpret_cast<res_u*>(&number);
    n->type = TYP_INTEGER;
    n->int_val = index;
    res_u* const values[] = {reinterpret_cast<res_u*>(&text), n, nullptr};
    unsigned char key[KEY_VALUE_MAX] = {};
    st = per(slot, FIRST_KEY, parts, key, values);
    text.releaseGroup();
    if (st < 0) return st;
    return rd_enr(slot, FIRST_KEY, 0, 0, parts, MODE_EQUAL, key, 0, 0, 0);
}

// The table of the common variables, opened as "com_" (reused when open).
int open_common() { return ficouv(Vtvltct, "com_", FOLDER_TABLE_LEVEL); }

// Empties COMFLD of the current record and rewrites it: the rewrite status.
int clear_current(int slot) {
    tvl::result empty{};
    int st = text_value(&empty, "");
    if (st >= 0) st = row_put(slot, "COMFLD", reinterpret_cast<res_u*>(&empty));
    empty.releaseGroup();
    if (st < 0) return st;
    return rw_enr(slot, FIRST_KEY, 0, MODE_CURRENT, nullptr, 0, 0);
}

// Checks a declaration read from the table before a variable is made of it: the last index
// must leave a count the variable can hold (error 8 naming the element), the length must fit
// and the type must be one the accessor converts to (error 45 naming the variable).
int check_declaration(const std::string& name, int type, int length, int last) {
    if (last < 0 || last >= ELEMENTS_MAX) return err_tvl(8, "%.64s(%d)", name.c_str(), last);
    if (length < 0 || length > LENGTH_MAX) return err_tvl(45, "get_com %.64s", name.c_str());
    if (typconv(type) < 0) {
        raz_err();  // the conversion's own error names no variable
        return err_tvl(45, "get_com %.64s", name.c_str());
    }
    return 0;
}

}  // namespace

int get_com(int cls, common_creator create) {
    if (Vtvltct[0] == '\0') return 0;
    const int slot = open_common();
    if (slot < 0) return slot;
    int st = op_for(slot, FIRST_KEY, 0, 0, 0, nullptr, nullptr, CURSOR_FIRST, 0, 0);
    while (st >= 0 && st <= 2) {
        std::string name;
        int index = 0;
        int type = 0;
        int length = 0;
        if ((st = row_get_text(slot, "COMNOM", &name)) < 0 ||
            (st = row_get_integer(slot, "COMIND", &index)) < 0 ||
            (st = row_get_integer(slot, "COMTYP", &type)) < 0 ||
            (st = row_get_integer(slot, "COMLEN", &length)) < 0)
            return st;
        // The following records of the same name give the last index.
        std::string next = name;
        while ((st = rd_enr(slot, FIRST_KEY, 0, 0, 0, MODE_NEXT, nullptr, 0, 0, 0)) >= 0 && st <= 2) {
            if ((st = row_get_text(slot, "COMNOM", &next)) < 0) return st;
            if (next != name) break;
            if ((st = row_get_integer(slot, "COMIND", &index)) < 0) return st;
        }
        if (st < 0) return st;
        if (name.size() > VARIABLE_NAME_MAX) name.resize(VARIABLE_NAME_MAX);
        if ((st = check_declaration(name, type, length, index)) < 0) return st;
        const int made = create(cls, name.c_str(), static_cast<unsigned>(type), length, index + 1,
                                nullptr, io_com);
        if (made < 0) return made;
        if (next == name) break;  // the end of the table
    }
    return st < 0 ? st : 0;
}

int ini_com() {
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::VARIABLES, "C");
    if (group == 0) return Errtvl != 0 ? -Errtvl : err_tvl(31, "ini_com");
    const int cls = gen_class(group, "C", COMMON_KIND, 0, CLASS_DESCRIPTORS, 1, 0);
    if (cls < 0) return cls;
    int st = add_def(COMMON_KIND, cls);
    if (st < 0) return st;
    st = get_com(cls, cre_vet);
    return st < 0 ? st : 0;
}

int io_com(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    if (Vtvltct[0] == '\0') return err_tvl(6, "%.64s", v->name);
    const int slot = open_common();
    if (slot < 0) return slot;
    const bool one_index = n == 1 && ind != nullptr;
    const int index = one_index ? ind[0] : 0;
    int st = read_element(slot, v->name, index, 0);
    if (st < 0) return st;
    if (st > 2) {
        // Another index of the variable exists: this one is out of range.
        st = read_element(slot, v->name, 0, 1);
        if (st < 0) return st;
        if (st <= 2) return err_tvl(8, "%.64s(%d)", v->name, index);
        return err_tvl(6, "%.64s", v->name);
    }
    if (value != nullptr && mode != nullptr) {
        tvl::result text(value);
        res_u* t = reinterpret_cast<res_u*>(&text);
        st = t->type == TYP_CLBFILE ? 0 : nbtostu(t);
        if (st >= 0) st = row_put(slot, "COMFLD", t);
        text.releaseGroup();
        if (st < 0) return st;
        st = rw_enr(slot, FIRST_KEY, 0, MODE_CURRENT, nullptr, 0, 0);
        if (st >= 0) Vfstat = static_cast<uint8_t>(st);
        return st < 0 ? st : 0;
    }
    if (value != nullptr) {
        if ((st = row_get(slot, "COMFLD", value)) < 0) return st;
        const int target = typconv(static_cast<int>(v->type));
        if (target < 0) return target;
        st = rsconv(value, target);
        return st < 0 ? st : 0;
    }
    // Clearing: the element written, or every element in turn.
    const int last = one_index ? index : v->dim - 1 + v->low;
    for (int i = index;; ++i) {
        st = clear_current(slot);
        if (st < 0) return st;
        Vfstat = static_cast<uint8_t>(st);
        if (st != 0 || i >= last) break;
        const int next = read_element(slot, v->name, i + 1, 0);
        if (next < 0) return next;
        if (next > 2) return err_tvl(45, "io_com");
    }
    return 0;
}
