// Declaration statements: Integer, Char, Decimal, Date, Clbfile ... one code per declared type.
#include "interp/declare.h"

#include <cstring>
#include <string>

#include "comm/classes.h"
#include "comm/objreg.h"
#include "comm/sysvar.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "eval/evalvar.h"
#include "foundation/designation.h"
#include "foundation/log.h"
#include "interp/calls.h"
#include "interp/cells.h"
#include "interp/handlers.h"
#include "interp/progctx.h"
#include "interp/value.h"
#include "store/build.h"
#include "store/toktab.h"
#include "values/layout.h"

// Running totals of one counting pass: chgdecl0 zeroes them, nboctfn adds to them, and chgdecl1
// copies them out without clearing them.
int Struoct = 0;
int Strubit = 0;
int Strunbs = 0;

namespace {

// Range cell code that leaves the first dimension open. The size is then stored as OPEN_SIZE, the
// largest int16_t, and nboctfn recognises the open array by that value.
constexpr int OPEN_DIMENSION = 385;
constexpr uint16_t OPEN_SIZE = 0x7fff;
constexpr int CODE_INSTANCE = 213;
constexpr int CODE_NEW_INSTANCE = 113;
constexpr int GLOBAL = 75;
constexpr int LOCAL = 76;

int internal(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", "src/interp/declare", line, function);
}

// In a class script's declarations, the accessor labels of the variable: 1 when a GET label of
// its name marks an instruction, plus 2 for a SET label.
uint8_t accessor_flags(grctx* program, int member) {
    // Outside a class script's declarations no label is looked up and the variable gets no
    // accessor.
    if (Declobjmod == 0) return 0;
    uint8_t flags = 0;
    const char* const words[] = {"GET", "SET"};
    for (int i = 0; i < 2; ++i) {
        // A word with no positive number in this program cannot name a label, so the lookup is
        // skipped. Both labels present give 1 + 2 = 3.
        const int label = gtfide(program, words[i]);
        if (label > 0 && gt_elb(program, label, 1, member) > 0)
            flags |= static_cast<uint8_t>(1 << i);
    }
    return flags;
}

}  // namespace

int class_script_name(grctx* program, int node, std::string* name) {
    if (node == 0) return err_tvl(10, "%s", recup_tok(3, CODE_INSTANCE));
    const s_exp* cell = exp_at(program, node, "decla_i");
    if (cell == nullptr) return recorded();
    // The class name sits one level down in a NewInstance cell, so the text is read from its
    // operand instead of the cell itself.
    if (cell->code == CODE_NEW_INSTANCE) node = cell->objectId;
    return text_of(program, node, recup_tok(3, CODE_INSTANCE), name);
}

// On entry sizes holds the lower bound of each ranged dimension; on return it holds the extent,
// and starts holds the bound. For 5..12, sizes[0] arrives as 5, the range evaluates to 12, and the
// result is start 5 and size 12 - 5 + 1 = 8.
int index_range(grctx* program, int name, int ranges, int declared, int16_t sizes[4],
                int16_t starts[4]) {
    // The name serves only the error texts; an identifier number outside the table gives an empty
    // one instead of a lookup.
    const char* variable = name > 0 && name < static_cast<int>(program->gr_ide.gc_cmx)
                               ? gt_cide(program, name)
                               : "";
    int given = 0;
    for (int node = ranges; node != 0; ++given) {
        const s_exp* range = exp_at(program, node, "index_range");
        if (range == nullptr) return recorded();
        if (given == 4) return err_tvl(55, "%.64s", variable);
        // The lower bound is saved here because the branches below overwrite sizes[given] with the
        // extent.
        const int start = sizes[given];
        if (range->code == 0) {
            // An empty bound (the class-based compiler's open upper bound) keeps the size.
            starts[given] = 0;
        } else if (range->code == OPEN_DIMENSION && given == 0) {
            // Only the first dimension can stay open; the same code on a later range is evaluated
            // as an ordinary upper bound.
            starts[0] = static_cast<int16_t>(start);
            sizes[0] = static_cast<int16_t>(OPEN_SIZE);
        } else {
            int upper = 0;
            const int rc = evaint(program, node, &upper);
            if (rc < 0) return rc;
            const int size = upper - start + 1;
            // Checked before narrowing to int16_t, so an extent such as 40000 is refused and does
            // not wrap to a negative size. Zero and negative extents pass here and are left to the
            // final loop.
            if (size < -32768 || size > 32767) return err_tvl(8, "%.64s", variable);
            starts[given] = static_cast<int16_t>(start);
            sizes[given] = static_cast<int16_t>(size);
        }
        node = range->next;
    }
    // Dimensions with no range keep the size they came with and start at 0.
    for (int i = given; i < 4; ++i) starts[i] = 0;
    // Catches an upper bound below the lower one: 5..4 gives size 0 and error 8. Dimensions beyond
    // the declared ones are not tested.
    for (int i = 0; i < declared && i < 4; ++i)
        if (sizes[i] <= 0) return err_tvl(8, "%.64s", variable);
    return given;
}

// The length expression hangs on reference->type, and 0 there means none was written. A length
// written as 0 is treated like a missing one, so a Char gets 30 either way, while the file types
// keep 0.
int give_variable_length(grctx* program, const s_exp* reference, unsigned type, int,
                         int* length) {
    *length = 0;
    const bool text = type == TYP_CHAR || type == TYP_CHARU;
    if (!text && type != TYP_BLBFILE && type != TYP_CLBFILE) return 0;
    int value = 0;
    if (reference->type != 0) {
        const int rc = evaint(program, reference->type, &value);
        if (rc < 0) return rc;
        if (value > 255) return internal(50, __LINE__, "give_variable_length");
        if (value < 0) return internal(50, __LINE__, "give_variable_length");
    }
    *length = value != 0 ? value : (text ? 30 : 0);
    return 0;
}

// Swaps the creator behind Declfn, so decla_i runs the same statements but only adds up storage.
// Since the totals restart at zero, counting passes cannot be nested.
int chgdecl0() {
    Struoct = Strubit = Strunbs = 0;
    Declfn = nboctfn;
    return 0;
}

// Puts back cre_var_ex whatever creator was active before. It has to run after a failed pass too,
// otherwise later declarations would be counted and never created.
int chgdecl1(int* bytes, int* null_bytes, int* count) {
    Declfn = cre_var_ex;
    *bytes = Struoct;
    *null_bytes = Strubit;
    *count = Strunbs;
    return 0;
}

int nboctfn(int, const char*, const char*, unsigned type, int length, const int16_t* sizes,
            const int16_t*, int ndim, var_accessor, uint16_t, uint8_t) {
    ++Strunbs;
    // A variable without dimensions is one element: an instance gives it the element's storage
    // and one null-flag byte, as the declaring run lays it out.
    if (ndim > 0 && static_cast<uint16_t>(sizes[0]) == OPEN_SIZE) {
        // An open array takes a fixed 4 bytes and no null-flag bytes, whatever its element type.
        Struoct += 4;
        return 0;
    }
    // Sizes below 2 count as one element, so a variable without dimensions and a one-element array
    // take the same room.
    long long n = 1;
    for (int i = 0; i < ndim; ++i) n *= sizes[i] < 2 ? 1 : sizes[i];
    const long long bytes = n * noct(type, length);
    // Compared with the room left under the int limit before adding, so Struoct itself cannot
    // overflow.
    if (bytes > 0x7fffffffLL - Struoct) return err_tvl(13, "nboctfn");
    Struoct += static_cast<int>(bytes);
    // One bit per element, plus a byte that is added even when the division is exact: 1 element
    // takes 1 byte, 8 take 2 and 10 take 2.
    Strubit += static_cast<int>(n / 8 + 1);
    return 0;
}

// Walks the references listed at elt3 and passes each one to Declfn, which either creates the
// variable or counts it. Returns the next statement's node, or a negative error. Names handled
// before a failing one are not undone.
int decla_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "decla_i");
    if (cell == nullptr) return recorded();
    const bool instance = cell->code == CODE_INSTANCE || cell->flag == TYP_INSTANCE;
    const unsigned type = instance ? TYP_INSTANCE : static_cast<unsigned>(cell->flag);
    std::string class_name;
    if (instance) {
        const int rc = class_script_name(program, cell->elt1, &class_name);
        if (rc < 0) return rc;
    }
    // Bounds the walk by the size of the expression table, so a list that loops back on itself
    // ends in an error.
    int guard = 0;
    for (int ref = cell->elt3; ref != 0; ++guard) {
        s_exp* reference = exp_at(program, ref, "decla_i");
        if (reference == nullptr || guard > static_cast<int>(program->gr_exp.gc_cmx))
            return recorded();
        unsigned cref = 0, identifier = 0;
        int16_t sizes[4] = {}, starts[4] = {};
        // Leaves in sizes the plain size of each dimension, or the lower bound where a range
        // follows; index_range relies on this.
        const int ndim = varexp_info(program, reference, &cref, &identifier, sizes);
        if (ndim < 0) return ndim;
        if (ndim > 4) return err_tvl(26, "decla_i");
        int kind = 0;
        const char* abbreviation = nullptr;
        const char* name = nullptr;
        char buffer[3];
        int rc = var_id(program, static_cast<int>(cref), static_cast<int>(identifier), &kind,
                        &abbreviation, &name, buffer);
        if (rc < 0) return rc;
        // For an Instance elt1 holds the class name, so only other types use it to mark a
        // parameter. Parameters are checked and never reach Declfn, so counting mode adds nothing
        // for them.
        if (cell->elt1 != 0 && !instance) {
            // A parameter: the variable must exist with the declared type.
            varan* existing = nullptr;
            rc = give_var(program, static_cast<int>(cref), static_cast<int>(identifier),
                          &existing, 0);
            if (rc < 0) return rc;
            if (existing->type != type) return err_tvl(10, "%.64s", name);
            ref = reference->next;
            continue;
        }
        // A declared name carries no class: the scope keyword chooses it.
        if (cref != 0 || gt_cid(program, static_cast<int>(identifier))->ci_class != 0)
            return internal(5, __LINE__, "decla_i");
        const int member = gt_cid(program, static_cast<int>(identifier))->ci_iden;
        int dimensions = ndim;
        if (reference->tail != 0) {
            rc = index_range(program, member, reference->tail, ndim, sizes, starts);
            if (rc < 0) return rc;
        } else {
            for (int i = 0; i < ndim; ++i)
                if (sizes[i] <= 0) return err_tvl(8, "%.64s", name);
        }
        // A scalar gets size 1 so that sizes[0] is valid, yet Declfn still receives 0 dimensions
        // and can tell it from a one-element array.
        if (dimensions == 0) {
            dimensions = 1;
            sizes[0] = 1;
        }
        int length = 0;
        rc = give_variable_length(program, reference, type, 0, &length);
        if (rc < 0) return rc;
        // Without a scope keyword the variable goes to the current class in Clacr; Global and
        // Local look theirs up, and a negative result is returned as the error.
        int cls = Clacr;
        if (cell->elt2 == GLOBAL) cls = find_dfnum(1);
        else if (cell->elt2 == LOCAL) cls = find_dfnum(8);
        if (cls < 0) return cls;
        int line = 0, column = 0;
        posnod(program, node, &line, &column);
        // The statement's line travels as the 16-bit tag, and the class name is passed for
        // instances only.
        rc = Declfn(cls, name, instance ? class_name.c_str() : nullptr, type, length, sizes,
                    starts, ndim == 0 ? 0 : dimensions, nullptr, static_cast<uint16_t>(line),
                    accessor_flags(program, member));
        if (rc < 0) return rc;
        ref = reference->next;
    }
    return cell->next;
}

// The variable must already exist: a zero from test_var is an error just like a negative result.
// Its type is changed only once val_object has succeeded.
int create_struct(int cls, const char* name, const char* class_name) {
    if (class_name == nullptr || class_name[0] == 0)
        return err_tvl(26, "create_struct (cname undefined)");
    varan* var = nullptr;
    const int found = test_var(cls, name, &var);
    if (found <= 0 || var == nullptr)
        return err_tvl(26, "create_struct test_var failed with error:%d", found);
    unsigned object_type = 0;
    const int rc = val_object(class_name, &object_type, 0);
    if (rc < 0) {
        tvl::log::trace(tvl::log::GENERAL, "create_struct(%s) return:%d", class_name, rc);
        return rc;
    }
    var->type = object_type + TYP_STRUCT;
    return 0;
}

// The type is written before any validation, so the caller has it even when the validation script
// refuses the class.
int val_object(const char* class_name, unsigned* object_type, int force) {
    tvl::log::trace(tvl::log::GENERAL, "val_object(name:%s, force:%i) ", class_name, force);
    s_chf chf;
    const bool root = std::strcmp(class_name, "OBJECT") == 0;
    // The root class OBJECT is looked up under the first entry of Vnomap, other classes with an
    // empty folder.
    int rc = getFileCanonicalPath(&chf, "STC", class_name, "tvl", root ? Vnomap[0] : "", "",
                                  nullptr);
    if (rc < 0) return rc;
    getStcType(&chf, class_name, object_type);
    if (force == 0 && *object_type != 0) return 0;
    tvl::log::trace(tvl::log::GENERAL, "Vtvlovf:%s Vtvlovs:%s", Vtvlovf, Vtvlovs);
    // Validation needs force and both system variables filled in; otherwise the type found above
    // is the whole answer.
    if (force == 0 || Vtvlovs[0] == 0 || Vtvlovf[0] == 0) return 0;
    // Earlier error state is cleared before the validation steps run. A nonzero result from
    // count_inst_free, of either sign, ends the call before the script is asked.
    raz_err();
    rc = count_inst_free(class_name);
    if (rc != 0) return rc;
    return validate_on_demand(class_name, Vtvlovs, Vtvlovf);
}
