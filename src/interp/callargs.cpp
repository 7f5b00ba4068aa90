#include "interp/callargs.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "comm/accessor.h"
#include "comm/classes.h"
#include "comm/varaccess.h"
#include "eval/evalvar.h"
#include "eval/varinf.h"
#include "foundation/errors.h"
#include "interp/cells.h"
#include "interp/declare.h"
#include "interp/progctx.h"
#include "values/varan.h"

namespace {

constexpr int CODE_SUBPROG = 100;
constexpr int CODE_METHOD = 167;
constexpr int CODE_FMETHOD = 169;
constexpr int CODE_FUNPROG = 180;
constexpr int MODE_VARIABLE = 102;
constexpr int MODE_VALUE = 103;
constexpr int MODE_CONST = 104;
constexpr int MODE_ALLTHIS = 213;
constexpr int BY_REFERENCE = 309;
constexpr int BY_VALUE = 312;
constexpr unsigned TYPE_OBJECT = 369;
constexpr unsigned TYPE_CHAR = 306;
constexpr unsigned TYPE_WORKING_CHAR = 378;
constexpr unsigned TYPE_BLBFILE = 380;
constexpr unsigned TYPE_CLBFILE = 381;

// A formal parameter's declaration after the label statement.
struct declaration {
    int mode = 0;              // 102, 103, 104; 0 when the formal is not declared
    unsigned type = 0;
    s_exp* reference = nullptr;
    int ndim = 0;              // declared dimensions
    bool ranges = false;       // declared as first..last ranges
    int class_node = 0;        // object type: the expression naming the class
};

// The class an object parameter is bound to: the declared one, the root class for an
// undeclared one. Its object type code to *type when type is given.
int parameter_class(grctx* program, const declaration& declared, std::string* name,
                    unsigned* type) {
    if (declared.mode != 0) {
        const int rc = class_script_name(program, declared.class_node, name);
        if (rc < 0) return rc;
    } else {
        *name = "OBJECT";
    }
    if (type == nullptr) return 0;
    unsigned object_type = 0;
    const int rc = val_object(name->c_str(), &object_type, 0);
    if (rc < 0) return rc;
    *type = object_type + TYP_STRUCT;
    return 0;
}

// The name a declaration's reference declares and its declared dimension count (the length of
// its index list; nothing is evaluated).
int reference_name(grctx* program, s_exp* reference, std::string* name, s_exp** link) {
    unsigned cref = 0, identifier = 0;
    int rc = var_inf(program, reference, &cref, &identifier, link);
    if (rc < 0) return rc;
    int kind = 0;
    const char* abbreviation = nullptr;
    const char* text = nullptr;
    char buffer[3];
    rc = var_id(program, static_cast<int>(cref), static_cast<int>(identifier), &kind,
                &abbreviation, &text, buffer);
    if (rc < 0) return rc;
    *name = text != nullptr ? text : "";
    int ndim = 0;
    for (int node = (*link)->header; node != 0 && ndim <= 4; ++ndim) {
        const s_exp* index = exp_at(program, node, "cre_args");
        if (index == nullptr) return recorded();
        node = index->next;
    }
    return ndim;
}

// Scans the declarations of the parameters (the chain from the label's elt3) for `formal`.
int find_declaration(grctx* program, const s_ins* header, const char* formal, declaration* out) {
    const int limit = static_cast<int>(program->gr_ins.gc_cmx);
    int steps = 0;
    for (int node = header->elt3; node != 0; node = gt_ins(program, node)->next) {
        const s_ins* statement = ins_at(program, node, "cre_args");
        if (statement == nullptr || ++steps > limit) return recorded();
        int guard = 0;
        for (int ref = statement->elt3; ref != 0; ++guard) {
            s_exp* reference = exp_at(program, ref, "cre_args");
            if (reference == nullptr || guard > static_cast<int>(program->gr_exp.gc_cmx))
                return recorded();
            std::string name;
            s_exp* link = nullptr;
            const int ndim = reference_name(program, reference, &name, &link);
            if (ndim < 0) return ndim;
            if (name == formal) {
                out->mode = statement->elt2;
                out->type = static_cast<unsigned>(statement->flag);
                out->reference = reference;
                out->ndim = ndim;
                out->class_node = statement->elt1;
                // first..last ranges have both ends; a size alone leaves its first end empty.
                const s_exp* first =
                    link->header != 0 ? exp_at(program, link->header, "cre_args") : nullptr;
                const s_exp* upper =
                    link->tail != 0 ? exp_at(program, link->tail, "cre_args") : nullptr;
                out->ranges = first != nullptr && first->code != 0 && upper != nullptr &&
                              upper->code != 0;
                return 1;
            }
            ref = reference->next;
        }
    }
    return 0;
}

// Size class of a Blbfile or Clbfile value: 0 up to 511 bytes, else the significant bits of
// size / 512.
int size_class(const res_u* value) {
    int64_t size = 0;
    if (value->type == TYPE_CLBFILE) {
        const std::u16string text = reinterpret_cast<const tvl::result*>(value)->toU16string();
        size = static_cast<int64_t>(text.size()) + 1;
    } else if (value->blob != nullptr) {
        const unsigned char* b = value->blob;
        size = (int64_t{b[0]} << 24) | (int64_t{b[1]} << 16) | (int64_t{b[2]} << 8) | b[3];
    }
    if (size <= 511) return 0;
    return static_cast<int>(std::bit_width(static_cast<uint64_t>(size / 512)));
}

// A by-value argument: a simple Value variable holding it, converted to the declared type.
int bind_value(grctx* program, int cls, const char* formal, const char* label,
               param* argument, const declaration& declared) {
    res_u* value = &argument->value;
    unsigned type = declared.mode != 0 ? declared.type : value->type;
    if (declared.mode == MODE_VARIABLE || declared.mode == MODE_CONST)
        return err_tvl(70, "%.255s", label);
    if (declared.mode != 0 && declared.ndim >= 2) return err_tvl(55, "%.64s", formal);
    int length = 0;
    if (type == TYPE_CHAR || type == TYPE_WORKING_CHAR) {
        length = 255;
    } else if ((type == TYPE_BLBFILE || type == TYPE_CLBFILE) && type == value->type) {
        length = size_class(value);
    }
    const int16_t sizes[1] = {1}, lows[1] = {0};
    int rc = 0;
    if (type == TYPE_OBJECT || (declared.mode == 0 && value->type == TYP_STRUCT)) {
        // An object reference: a variable of the parameter's class holding it.
        std::string class_name;
        rc = parameter_class(program, declared, &class_name, nullptr);
        if (rc >= 0)
            rc = cre_var_ex(cls, formal, class_name.c_str(), TYPE_OBJECT, 0, sizes, lows, 0,
                            nullptr, 0, 0);
    } else {
        rc = cre_var(cls, formal, type, length, sizes, lows, 0, nullptr, 0, 0);
    }
    if (rc < 0) return rc;
    varan* var = cher_var(cls, formal);
    if (var == nullptr) return recorded();
    // A root-class variable accepts only root-class references: an undeclared formal takes the
    // class of the reference it receives, so that any object can be passed.
    if (type != TYPE_OBJECT && isClassType(static_cast<uint16_t>(value->obj_type)) &&
        value->obj_type != TYP_STRUCT && value->type == TYP_STRUCT)
        var->type = value->obj_type;
    rc = assign(var, nullptr, 0, value);
    if (rc < 0) return rc;
    argument->mode = MODE_VALUE;
    return 0;
}

// The parameter's dimensions from the argument's passed ones (each from 0), and which argument
// dimension each maps to; one dimension of one element when none is passed.
int passed_dimensions(const param* argument, int16_t sizes[4], int16_t lows[4],
                      int16_t positions[4]) {
    int n = 0;
    for (int d = 0; d < std::min<int>(argument->ndim, 4); ++d) {
        if (argument->size[d] == 0) continue;
        sizes[n] = argument->size[d];
        lows[n] = 0;
        positions[n] = static_cast<int16_t>(d);
        ++n;
    }
    if (n == 0) {
        sizes[0] = 1;
        lows[0] = 0;
        positions[0] = 0;
        n = 1;
    }
    return n;
}

// Copies every passed element of the argument into the new Value variable, the first dimension
// varying fastest.
int copy_elements(varan* target, int ndim, const int16_t* sizes, const int16_t* lows,
                  const int16_t* positions, const param* argument) {
    int16_t at[4] = {};
    int total = 1;
    for (int k = 0; k < ndim; ++k) total *= std::max<int>(sizes[k], 1);
    for (int element = 0; element < total; ++element) {
        int rest = element;
        int16_t source[4] = {};
        const int source_dims = std::max<int>(argument->ndim, 1);
        for (int d = 0; d < source_dims && d < 4; ++d) source[d] = argument->low[d];
        for (int k = 0; k < ndim; ++k) {
            const int size = std::max<int>(sizes[k], 1);
            const int i = rest % size;
            rest /= size;
            at[k] = static_cast<int16_t>(lows[k] + i);
            if (argument->size[positions[k]] != 0)
                source[positions[k]] = static_cast<int16_t>(argument->low[positions[k]] + i);
        }
        tvl::result value{};
        res_u* v = reinterpret_cast<res_u*>(&value);
        int rc = get_value(argument->var, source, source_dims, v);
        if (rc >= 0) rc = assign(target, at, ndim, v);
        value.releaseGroup();
        if (rc < 0) return rc;
    }
    return 0;
}

// The copy of a dynamic array: a first dimension passed whole holds the elements from the first
// index passed to the highest one written, and stays dynamic when there is none; 132 without
// index information, 8 for more elements than a fixed dimension holds. Answers 1 when the copy
// stays dynamic (nothing to copy), else 0.
int dynamic_copy_size(varan* source, const char* formal, const param* argument, int ndim,
                      int16_t* sizes, const int16_t* positions) {
    if (argument->ndim == 0) return err_tvl(132, "%.64s", formal);
    if (static_cast<uint16_t>(argument->size[0]) != DYNAMIC_SIZE) return 0;
    int lowest = 0, highest = 0;
    int rc = givedim(source, -1, &lowest);
    if (rc >= 0) rc = maxtab_r(source, lowest, lowest, &highest);
    if (rc < 0) return rc;
    const int count = highest + 1 - std::max<int>(argument->low[0], lowest);
    if (count >= DYNAMIC_SIZE) return err_tvl(8, "%.64s", formal);
    for (int k = 0; k < ndim; ++k) {
        if (positions[k] != 0) continue;
        sizes[k] = static_cast<int16_t>(count > 0 ? count : DYNAMIC_SIZE);
        return count > 0 ? 0 : 1;
    }
    return 0;
}

// A by-reference argument: an alias (Variable, Const) or a copy (Value) of the caller's
// variable.
int bind_reference(grctx* program, int cls, const char* formal, param* argument,
                   const declaration& declared) {
    varan* source = argument->var;
    if (source == nullptr) return err_tvl(26, "cre_args");
    const int mode = declared.mode != 0 ? declared.mode : MODE_CONST;
    unsigned type = declared.mode != 0 ? declared.type : source->type;
    std::string class_name;
    if (type == TYPE_OBJECT) {
        const int rc = parameter_class(program, declared, &class_name, &type);
        if (rc < 0) return rc;
    }
    int16_t sizes[4] = {}, lows[4] = {}, positions[4] = {};
    int ndim = 0;
    if (declared.mode != 0 && declared.ndim > 0 && declared.ranges) {
        // Declared ranges: mapped onto the passed dimensions, which they must match.
        ndim = decla_par(program, declared.reference, argument, lows, sizes, positions);
        if (ndim < 0) return ndim;
    } else {
        ndim = passed_dimensions(argument, sizes, lows, positions);
        if (declared.mode != 0 && declared.ndim > ndim) return err_tvl(55, "%.64s", formal);
    }
    if (ndim > std::max<int>(source->ndim, 1)) return err_tvl(55, "%.64s", formal);
    int rc = 0;
    if (mode == MODE_VALUE) {
        bool stays_dynamic = false;
        if (dynamic_or_static(source) != 0) {
            rc = dynamic_copy_size(source, formal, argument, ndim, sizes, positions);
            if (rc < 0) return rc;
            stays_dynamic = rc == 1;
        }
        rc = class_name.empty()
                 ? cre_var(cls, formal, type, source->length, sizes, lows, ndim, nullptr, 0, 0)
                 : cre_var_ex(cls, formal, class_name.c_str(), TYPE_OBJECT, 0, sizes, lows, ndim,
                              nullptr, 0, 0);
        if (rc < 0) return rc;
        varan* copy = cher_var(cls, formal);
        if (copy == nullptr) return recorded();
        // A served web-service argument passed on by value keeps its argument number.
        if (std::strncmp(source->name, "_WS", 3) == 0) copy->argument = source->argument;
        if (!stays_dynamic) rc = copy_elements(copy, ndim, sizes, lows, positions, argument);
    } else {
        rc = cre_ver(source, cls, formal, nullptr, type, source->length, sizes, lows, ndim,
                     mode == MODE_VARIABLE ? io_param : io_rdpar, nullptr, argument);
    }
    if (rc < 0) return rc;
    argument->mode = static_cast<int16_t>(mode);
    return 0;
}

}  // namespace

int io_rdpar(varan* v, int16_t* indexes, int n, res_u* value, res_u* mode) {
    if (value != nullptr && mode != nullptr) return err_tvl(62, "%.64s", v->name);
    return io_param(v, indexes, n, value, mode);
}

int cre_args(grctx* program, int label_node, const char* label, param* arguments, int cls) {
    const s_ins* header = ins_at(program, label_node, "cre_args");
    if (header == nullptr) return recorded();
    if (header->code != CODE_SUBPROG && header->code != CODE_METHOD &&
        header->code != CODE_FMETHOD && header->code != CODE_FUNPROG)
        return err_tvl(26, "cre_args");
    const bool any = arguments != nullptr && arguments[0].kind != 0;
    int formal_node = header->elt2;
    if (formal_node == 0) return any ? err_tvl(69, "%.255s", label) : 0;
    param* argument = arguments;
    int guard = 0;
    while (formal_node != 0 || (argument != nullptr && argument->kind != 0)) {
        if (++guard > static_cast<int>(program->gr_exp.gc_cmx) + 64) return err_tvl(26, "cre_args");
        if (argument == nullptr || argument->kind == 0) return err_tvl(69, "%.255s", label);
        // ALLTHIS takes no formal: it may come after the last one.
        if (argument->mode == MODE_ALLTHIS) {
            int16_t sizes[4] = {}, lows[4] = {}, positions[4] = {};
            const int ndim = passed_dimensions(argument, sizes, lows, positions);
            if (argument->var == nullptr) return err_tvl(26, "cre_args");
            const int rc = cre_ver(argument->var, cls, "ALLTHIS", nullptr, argument->var->type,
                                   argument->var->length, sizes, lows, ndim, io_param, nullptr,
                                   argument);
            if (rc < 0) return rc;
            argument->mode = MODE_VARIABLE;
            ++argument;
            continue;
        }
        if (formal_node == 0) return err_tvl(69, "%.255s", label);
        const s_exp* formal_cell = exp_at(program, formal_node, "cre_args");
        if (formal_cell == nullptr) return recorded();
        const int name_at = formal_cell->objectId;
        if (name_at <= 0 || name_at >= static_cast<int>(program->gr_ide.gc_cmx))
            return err_tvl(26, "cre_args");
        const std::string formal = gt_cide(program, name_at);
        declaration declared;
        int rc = find_declaration(program, header, formal.c_str(), &declared);
        if (rc < 0) return rc;
        if (argument->kind == BY_VALUE) {
            rc = bind_value(program, cls, formal.c_str(), label, argument, declared);
        } else if (argument->kind == BY_REFERENCE) {
            rc = bind_reference(program, cls, formal.c_str(), argument, declared);
        } else {
            rc = err_tvl(26, "cre_args");
        }
        if (rc < 0) return rc;
        ++argument;
        formal_node = formal_cell->next;
    }
    return 0;
}
