// Finding the variable a reference names: by kind and abbreviation, by kind through its list of
// definitions, by abbreviation, or through the default search list; the descriptor found for a
// plain reference is kept in its class-identifier cell until Var_optim moves on.
#include <array>
#include <cstring>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "eval/deflist.h"
#include "eval/evalvar.h"
#include "foundation/errors.h"

namespace {

using def_list = std::array<int32_t, DEF_ENTRIES + 1>;

// The entries of a kind's list, copied into the front of list (the rest is left as it was);
// their count.
int entries_of(int kind, def_list& list) {
    const int n = get_def(kind, list.data(), static_cast<int>(list.size()));
    if (n <= 0) return 0;
    return list[n - 1] == 0 ? n - 1 : n;
}

// Searches name in each definition of the kind's list (through the kind's converter).
int search_kind(int kind, const char* name, varan** found) {
    def_list list;
    const int n = entries_of(kind, list);
    for (int i = 0; i < n; ++i)
        if (test_var(def_class(kind, list[i]), name, found) == 1) return 1;
    return 0;
}

// True when the class is one of kind 9's definitions.
bool of_kind9(int cls) {
    def_list list;
    const int n = entries_of(9, list);
    for (int i = 0; i < n; ++i)
        if (def_class(9, list[i]) == cls) return true;
    return false;
}

// The walk of the default search list.
int search_default(const char* name, varan** found) {
    const bool hidden = name[0] == '~';
    def_list list;
    const int n = entries_of(0, list);
    for (int i = 0; i < n; ++i) {
        const int entry = list[i];
        if (entry >= 1 && entry <= 1012) {
            if (!hidden && of_kind9(entry)) continue;
            if (test_var(entry, name, found) == 1) return 1;
        } else if (entry == 1018 || entry == 1017 || entry == 1015 || (entry == 1014 && hidden)) {
            if (search_kind(1023 - entry, name, found) == 1) return 1;
        }
    }
    return 0;
}

}  // namespace

int varerr(grctx* program, int class_reference, int identifier, int code) {
    int kind = 0;
    const char* abbreviation = nullptr;
    const char* name = nullptr;
    char buffer[3];
    if (var_id(program, class_reference, identifier, &kind, &abbreviation, &name, buffer) < 0)
        return -code;
    err_tvl(static_cast<int16_t>(code), "%.64s", name);
    return -code;
}

int gp_var(grctx* program, int class_reference, int identifier, varan** found) {
    s_cid* cid = nullptr;
    if (class_reference == 0 && identifier >= 1 &&
        static_cast<uint32_t>(identifier) <= program->gr_cid.gc_cmx) {
        cid = gt_cid(program, identifier);
        if (varan* var = cid_cached(cid)) {
            *found = var;
            return 1;
        }
    }
    int kind = 0;
    const char* abbreviation = nullptr;
    const char* name = nullptr;
    char buffer[3];
    int rc = var_id(program, class_reference, identifier, &kind, &abbreviation, &name, buffer);
    if (rc < 0) return rc;
    const bool abbr = abbreviation != nullptr && abbreviation[0] != 0;
    varan* var = nullptr;
    int hit = 0;
    if (abbr) {
        // A kind with an abbreviation, or an abbreviation alone: one class.
        const int d = give_rnum(kind, abbreviation, 0);
        if (d <= 0) {
            if (d < 0) return d;
            char text[260];
            clanid(kind, abbreviation, text);
            return err_tvl(7, "%s", text);
        }
        if (test_var(d, name, &var) != 1) return err_tvl(6, "%.64s", name);
        hit = 1;
    } else if (kind != 0) {
        hit = search_kind(kind, name, &var);
        if (hit == 0) return err_tvl(6, "%.64s", name);
    } else {
        hit = search_default(name, &var);
        if (hit == 0) return 0;
    }
    if (cid != nullptr) {
        cid->ci_reserved[0] = static_cast<int64_t>(reinterpret_cast<intptr_t>(var));
        cid->ci_reserved[1] = Var_optim;
    }
    *found = var;
    return 1;
}

int give_var(grctx* program, int class_reference, int identifier, varan** found, int default_type) {
    int rc = gp_var(program, class_reference, identifier, found);
    if (rc < 0) return rc;
    if (rc == 1) return 0;
    int kind = 0;
    const char* abbreviation = nullptr;
    const char* name = nullptr;
    char buffer[3];
    rc = var_id(program, class_reference, identifier, &kind, &abbreviation, &name, buffer);
    if (rc < 0) return rc;
    if (default_type == 0) return err_tvl(6, "%.64s", name);
    rc = create_defvar(name, static_cast<unsigned>(default_type));
    if (rc < 0) return rc;
    *found = cher_var(Clacr, name);
    return *found != nullptr ? 0 : -Errtvl;
}
