// Inquiries about variables and classes: type, dim, maxtab, clanam, clalev, clanbs, clasiz and
// clavar.
#include "eval/infofn.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "comm/classes.h"
#include "comm/varaccess.h"
#include "eval/deflist.h"
#include "eval/evalvar.h"
#include "eval/maxtab.h"
#include "foundation/errors.h"
#include "store/toktab.h"
#include "values/convert.h"

// Answers inquiries about variables and classes, mostly without taking the value of what is named.
// For a variable, the handler fetches the reference cell, resolves it to a descriptor with
// designated, reads what it needs and then hands the descriptor to free_tmpvar. For a class,
// class_argument turns the first argument into a class number and the handler queries that class.
// Errors travel as negative returns, but type and dim turn a failed lookup into the answer -1.
var_accessor Io_vbp = nullptr;

namespace {

constexpr int VARIABLE = 309;
constexpr int CLASS_CELL_ARGUMENT = 314, EXPRESSION_ARGUMENT = 312;
constexpr int DYNAMIC_BOUND = 32767;

// Cell numbers start at 1, so 0, the mark of an absent argument, gives null, as does a number past
// gc_cmx.
s_exp* cell_at(grctx* program, int node) {
    if (node < 1 || static_cast<uint32_t>(node) > program->gr_exp.gc_cmx) return nullptr;
    return gt_exp(program, node);
}

int domain_error(int function) { return err_tvl(50, "%s", recup_tok(1, function)); }

int integer(res_u* value, int64_t n) {
    value->type = TYP_INTEGER;
    value->int_val = n;
    return 0;
}

// The variable an argument designates: a plain reference by its name only, another through its
// indexes and members. 1 found (a temporary descriptor is freed with free_tmpvar), 0 not found,
// negative on error.
int designated(grctx* program, s_exp* argument, varan** found) {
    if (argument->code == VARIABLE) return gp_var(program, 0, argument->objectId, found);
    unsigned cref = 0, ident = 0;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    int count = varexp_info(program, argument, &cref, &ident, indexes);
    if (count < 0) return count;
    varan* base = nullptr;
    int rc = gp_var(program, static_cast<int>(cref), static_cast<int>(ident), &base);
    if (rc <= 0) return rc;
    rc = give_fwvar(program, var_fnxt(program, argument), base, indexes, &count, found);
    // Any success of give_fwvar becomes 1, since the callers read 0 as not found.
    return rc < 0 ? rc : 1;
}

// Evaluates node into a 32-bit integer.
int integer_at(grctx* program, int node, int* out) {
    tvl::result value{};
    res_u* v = reinterpret_cast<res_u*>(&value);
    int rc = calcul(v, program, static_cast<unsigned>(node));
    if (rc >= 0) rc = exintg(v, out);
    value.releaseGroup();
    return rc < 0 ? rc : 0;
}

// The class number the cell's first argument names: a class cell (type 314) or an expression
// giving the definition number (type 312).
int class_argument(grctx* program, s_exp* cell, const char* handler) {
    if (cell->type == CLASS_CELL_ARGUMENT) {
        int kind = 0;
        const char* abbreviation = nullptr;
        int rc = cla_dec(program, cell->header, &kind, &abbreviation);
        if (rc < 0) return rc;
        rc = give_rnum(kind, abbreviation, 0);
        // Passes on both a class number and a negative error; only 0, no such class, goes on to
        // error 7 with the text built by clanid.
        if (rc != 0) return rc;
        char text[260];
        clanid(kind, abbreviation, text);
        return err_tvl(7, "%s", text);
    }
    if (cell->type != EXPRESSION_ARGUMENT) return err_tvl(26, "%s", handler);
    int d = 0;
    const int rc = integer_at(program, cell->header, &d);
    if (rc < 0) return rc;
    // A class number starts at 1, so a computed 0 or negative number is refused under the calling
    // function's own keyword.
    return d > 0 ? d : domain_error(cell->code);
}

// A text result into value.
int text(res_u* value, const char* s, const char* label) {
    auto* out = reinterpret_cast<tvl::result*>(value);
    int rc = out->allocateClob(static_cast<int>(std::strlen(s)) + 1, label);
    if (rc >= 0) rc = out->copyString(s);
    return rc < 0 ? rc : 0;
}

// The first kind (1 to 10) whose list holds the class, 0 when none.
int kind_of(int cls) {
    int32_t list[DEF_ENTRIES + 1];
    // Starts at 1 because list 0 is the default search list, not the definitions of a kind; a
    // class found in several lists gets the lowest kind.
    for (int kind = 1; kind < DEF_KINDS; ++kind) {
        const int n = get_def(kind, list, DEF_ENTRIES + 1);
        for (int i = 0; i < n && list[i] != 0; ++i)
            if (def_class(kind, list[i]) == cls) return kind;
    }
    return 0;
}

}  // namespace

int type_f(res_u* value, grctx* program, s_exp* cell) {
    s_exp* argument = cell_at(program, cell->header);
    if (!is_reference_cell(argument)) return domain_error(64);
    varan* var = nullptr;
    const int found = designated(program, argument, &var);
    if (found <= 0) {
        // Not found and failed look the same to the caller: the error is cleared and the answer is
        // -1.
        raz_err();
        return integer(value, -1);
    }
    int type = static_cast<int>(var->type);
    if (isClassType(static_cast<uint16_t>(type))) type = TYP_STRUCT;
    // Comes after the class test so that it wins over it. Without the null test, a variable with
    // no accessor would match an Io_vbp that is not installed yet.
    if (Io_vbp != nullptr && var->accessor == Io_vbp) type = TYP_T8;
    // Read before free_tmpvar, after which a temporary descriptor is gone.
    const int length = var->length;
    free_tmpvar(var);
    return caltyp(type, length, value);
}

int dim_f(res_u* value, grctx* program, s_exp* cell) {
    const bool dim = cell->code == 81;
    s_exp* argument = cell_at(program, cell->header);
    if (!is_reference_cell(argument)) return domain_error(81);
    varan* var = nullptr;
    const int found = designated(program, argument, &var);
    // dim answers -1 for a missing variable and for a failed lookup; maxtab does so only for a
    // missing one and returns the error otherwise.
    if (found == 0 || (found < 0 && dim)) {
        raz_err();
        return integer(value, -1);
    }
    if (found < 0) return found;
    int rc;
    if (!dim) {
        rc = maxtab(value, var);
    } else {
        const bool dynamic = dynamic_or_static(var) != 0;
        // Without a second argument the first dimension is meant.
        int asked = 1;
        rc = argument->next != 0 ? integer_at(program, argument->next, &asked) : 0;
        int ndim = 0;
        if (rc >= 0) rc = givedim(var, 0, &ndim);
        if (rc >= 0) {
            // Tested first, so the first dimension of a dynamic variable answers 32767 and not its
            // size. Otherwise, with two dimensions, 3 and -3 are refused, 2 goes to givedim as a
            // size, -2 as a lower bound, and 0 gives the number of dimensions.
            if (asked == 1 && dynamic) {
                rc = integer(value, DYNAMIC_BOUND);
            } else if (asked > ndim || asked < -ndim) {
                rc = domain_error(81);
            } else {
                int answer = 0;
                rc = givedim(var, asked, &answer);
                if (rc >= 0) rc = integer(value, answer);
            }
        }
    }
    free_tmpvar(var);
    return rc < 0 ? rc : 0;
}

int clafn_f(res_u* value, grctx* program, s_exp* cell) {
    if (cell->code != 129 && cell->code != 130) return err_tvl(26, "clafn_f");
    const int cls = class_argument(program, cell, "clafn_f");
    if (cls < 0) return cls;
    if (cell->code == 130) return integer(value, cla_lck(cls) > 0 ? 1 : 0);
    const char* abbreviation = cla_abv(cls);
    char out[260] = "";
    if (abbreviation != nullptr && abbreviation[0] != 0) clanid(kind_of(cls), abbreviation, out);
    return text(value, out, "chaine variable, clafn_f");
}

int clafn2_f(res_u* value, grctx* program, s_exp* cell) {
    if (cell->code < 131 || cell->code > 133) return err_tvl(26, "clafn2_f");
    const int cls = class_argument(program, cell, "clafn2_f");
    if (cls < 0) return cls;
    int n = 0;
    const int rc = integer_at(program, cell->tail, &n);
    if (rc < 0) return rc;
    if (n < 0) return domain_error(cell->code);
    switch (cell->code) {
    // The entry is given relative to entry 8, so n = 8 answers 0.
    case 131: return integer(value, cl_inf(cls, n) - cl_inf(cls, 8));
    case 132: return integer(value, cl_inf(cls, n + 4));
    default: return text(value, cla_var(cls, n), "chaine variable, clafn2_f");
    }
}

channel_queries Channel_queries{};

int isopen_f(res_u* value, grctx* program, s_exp* cell) {
    if (cell->code != 156) return err_tvl(26, "isopen_f");
    // Eight characters and the terminator; snprintf cuts a longer name, so ABCDEFGHIJ is looked up
    // as ABCDEFGH.
    char name[9] = {};
    if (cell->type == CLASS_CELL_ARGUMENT) {
        int kind = 0;
        const char* abbreviation = nullptr;
        const int rc = cla_dec(program, cell->header, &kind, &abbreviation);
        if (rc < 0) return rc;
        if (abbreviation != nullptr) std::snprintf(name, sizeof name, "%s", abbreviation);
    } else {
        tvl::result text{};
        res_u* t = reinterpret_cast<res_u*>(&text);
        int rc = evalue(t, program, cell->header);
        // The type is checked before the conversion, so a number is refused with error 10 rather
        // than turned into a name.
        if (rc >= 0 && t->type != TYP_CLBFILE && t->type != TYP_CHARU)
            rc = err_tvl(10, "isopen_f");
        std::string utf8;
        if (rc >= 0) rc = resultToUtf8(t, &utf8);
        if (rc >= 0) std::snprintf(name, sizeof name, "%s", utf8.c_str());
        text.releaseGroup();
        if (rc < 0) return rc;
    }
    if (Channel_queries.gt_ioa == nullptr) return err_tvl(26, "gt_ioa");
    if (Channel_queries.infion == nullptr) return err_tvl(26, "infion");
    const int channel = Channel_queries.gt_ioa(name);
    // A channel of 0 or less ends the test before infion, which is asked only about a channel that
    // was found.
    return integer(value, channel > 0 && Channel_queries.infion(channel, 3) != 0 ? 1 : 0);
}

int dynarr(res_u* value, grctx*, s_exp*) { return integer(value, DYNAMIC_BOUND); }
