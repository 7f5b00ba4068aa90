// Evaluation in the frames of the call stack for the debugger script: a variable or an expression
// resolved and evaluated as if the frame were running, its type, dimensions, and the names and
// count of a frame's local variables.
#include <cstdio>
#include <string>
#include <vector>


#include "comm/accessor.h"
#include "comm/classes.h"
#include "eval/calc.h"
#include "eval/calcarg.h"
#include "eval/deflist.h"
#include "eval/evalexpr.h"
#include "eval/evalvar.h"
#include "foundation/errors.h"
#include "foundation/strings.h"
#include "foundation/utf.h"
#include "interp/cells.h"
#include "interp/dbgxml.h"
#include "interp/debugger.h"
#include "interp/gosub.h"
#include "interp/progctx.h"
#include "interp/treatment.h"
#include "interp/value.h"
#include "interp/xchservices.h"
#include "store/toktab.h"
#include "values/convert.h"
#include "values/layout.h"
#include "comm/varaccess.h"

namespace {

constexpr int FN_DBGEVALUE = 168;
constexpr int DEF_METHOD_MARK = 1014;
constexpr int EXP_VARIABLE = 309, EXP_SYSVAR = 310, EXP_MEMBER = 329;
constexpr int NOT_FOUND = 6;

// Gives an empty text for a code without a keyword, so that the "%s" of the error messages gets a
// valid string.
const char* keyword(const s_exp* cell) {
    const char* k = recup_tok(1, cell->code);
    return k != nullptr ? k : "";
}

// Evaluates an argument of the function cell to an Integer; a missing one is error 26 with the
// function's keyword.
int integer_at(grctx* program, s_exp* cell, int index, int* out) {
    const int node = arg_cell(program, cell, index);
    if (node <= 0) return err_tvl(26, "%s", keyword(cell));
    owned_value value;
    const int rc = calcul(value.get(), program, static_cast<unsigned>(node));
    return rc < 0 ? rc : exintg(value.get(), out);
}

// The frame at the level that argument index gives (0 the top); error 50 naming the function
// outside the stack.
int frame_at(grctx* program, s_exp* cell, int index, const call_frame** frame) {
    int level = 0;
    const int rc = integer_at(program, cell, index, &level);
    if (rc < 0) return rc;
    const int count = call_frame_count();
    // Frames are numbered from 1 at the bottom, levels from 0 at the top. With 4 frames, level 0
    // is frame 4, level 3 is frame 1 and level 4 is refused; with an empty stack no level passes.
    if (level < 0 || level >= count) return err_tvl(50, "%s", keyword(cell));
    *frame = call_frame_at(count - level);
    return 0;
}

// While alive, the definitions of kinds 8 and 9 are the frame's (and only those) and its
// object's link word is the frame's; everything comes back at the end.
class frame_context {
public:
    explicit frame_context(const call_frame* frame) {
        // Saved before set_def replaces anything, so that the destructor brings back the
        // debugger's own definitions.
        progSaveEnvironment(&saved_);
        move_var_optim();
        // The frame's classes alone: the local list of the debugger's own run holds the classes
        // of the runs below it, which would otherwise be searched after the frame's.
        const int32_t local[2] = {frame->local, 0};
        // The lists end with 0, so a frame without an object gives an empty list for kind 9.
        const int32_t object[2] = {frame->object, 0};
        set_def(8, local);
        set_def(9, object);
        // The object's number may have been released or given to another class since the frame
        // began. Its link is touched only while the slot still holds the very class the frame
        // remembers.
        if (frame->object != 0 && frame->object_class != nullptr &&
            Class[frame->object] == frame->object_class) {
            if (cin_def(0, DEF_METHOD_MARK) == 0) add_def(0, DEF_METHOD_MARK);
            // Set only when the link is replaced; a value other than 0 tells the destructor that
            // there is a link to put back.
            object_ = frame->object;
            former_link_ = Class[object_]->link;
            Class[object_]->link = frame->link;
        }
        move_var_optim();
    }
    ~frame_context() {
        move_var_optim();
        // The slot is tested again because the evaluation in between may have removed the object.
        if (object_ != 0 && Class[object_] != nullptr) Class[object_]->link = former_link_;
        progLoadEnvironment(&saved_);
        move_var_optim();
    }
    // A copy would restore the environment and the link a second time.
    frame_context(const frame_context&) = delete;
    frame_context& operator=(const frame_context&) = delete;

private:
    pror_pt saved_{};
    int object_ = 0;
    uint64_t former_link_ = 0;
};

// A program compiled from an argument's text, freed with its record.
struct fresh_program {
    grctx program{};
    ~fresh_program() {
        if (program.gr_group != 0) Grammar_free(&program);
    }
};

// No accessor runs while alive.
struct no_accessors {
    // Keeps the former setting instead of assuming 0, so nested instances give back what they
    // found.
    uint8_t former = No_accessor;
    no_accessors() { No_accessor = 1; }
    ~no_accessors() { No_accessor = former; }
};

// A variable resolved in a frame.
struct context_var {
    varan* var = nullptr;         // null: the text is no variable reference
    int count = 0;                // index values
    int16_t indexes[4] = {};
    int kind = 0;                 // family of the variable's class
    std::string name;             // the variable's name (a system variable's keyword)
    // The variable outlives get_context_varan: its type, length and dimensions stay readable until
    // the caller's context_var goes.
    ~context_var() { free_tmpvar(var); }
};

// Resolves the expression text (argument 0) as a variable in the frame at the level (argument
// 1), reading its value into value when given: 1 with out filled, the compiled root (out.var
// null) when the text is no variable reference, or minus the error.
int get_context_varan(grctx* program, s_exp* cell, context_var& out, res_u* value) {
    fresh_program fresh;
    // Compiled into a program of its own, so the cells of the debugger script are left alone. The
    // class and identifier references found below belong to this program and must be looked up in
    // it.
    const int root = dbg_compile_text(program, cell, arg_cell(program, cell, 0), &fresh.program);
    if (root < 0) return root;
    s_exp* reference = gt_exp(&fresh.program, root);
    if (reference->code != EXP_VARIABLE && reference->code != EXP_SYSVAR &&
        reference->code != EXP_MEMBER)
        return root;
    unsigned class_reference = 0, identifier = 0;
    out.count = varexp_info(&fresh.program, reference, &class_reference, &identifier, out.indexes);
    if (out.count < 0) return out.count;
    int kind = 0;
    const char* abbreviation = nullptr;
    const char* name = nullptr;
    int rc = var_id(&fresh.program, static_cast<int>(class_reference), static_cast<int>(identifier),
                    &kind, &abbreviation, &name, nullptr);
    if (rc < 0) return rc;
    out.name = std::string(name != nullptr ? name : "").substr(0, 255);
    const call_frame* frame = nullptr;
    rc = frame_at(program, cell, 1, &frame);
    if (rc < 0) return rc;
    {
        // Only the lookup and the reading run in the frame. The text and the level are arguments
        // of the debugger script, so they are evaluated before its definitions are replaced.
        frame_context context(frame);
        varan* base = nullptr;
        rc = give_var(&fresh.program, static_cast<int>(class_reference),
                      static_cast<int>(identifier), &base, 0);
        // For a member reference, give_var finds the base and give_fwvar goes on from the cell
        // after it. For the other two codes member is null, and give_fwvar still supplies out.var.
        s_exp* member = reference->code == EXP_MEMBER ? var_fnxt(&fresh.program, reference) : nullptr;
        if (rc >= 0)
            rc = give_fwvar(&fresh.program, member, base, out.indexes, &out.count, &out.var);
        // Read inside the block, because the frame's definitions are gone once it ends.
        if (rc >= 0 && value != nullptr) rc = get_value(out.var, out.indexes, out.count, value);
    }
    if (rc < 0) return rc;
    out.kind = cl_inf(out.var->class_index, 7);
    return 1;
}

// Evaluates the expression text (argument 0) in the frame at the level (argument 1).
int dbgevalue_exp(res_u* value, grctx* program, s_exp* cell) {
    const call_frame* frame = nullptr;
    int rc = frame_at(program, cell, 1, &frame);
    if (rc < 0) return rc;
    fresh_program fresh;
    const int root = dbg_compile_text(program, cell, arg_cell(program, cell, 0), &fresh.program);
    if (root < 0) return root;
    // Entered after both arguments have been evaluated and the text compiled; only the expression
    // itself runs in the frame.
    frame_context context(frame);
    return calcul(value, &fresh.program, static_cast<unsigned>(root));
}

const char* kind_name(int kind) {
    switch (kind) {
    case 1: return "global";
    case 5: return "mask";
    case 6: return "table";
    case 8: return "local";
    default: return "????";
    }
}

// The "size" of a blob: that of the base64 buffer made for it.
int base64_size(int length) {
    // The divisions drop their remainders, so the order of the steps counts. A length of 10 gives
    // 80 / 6 = 13, then g = 13 * 3 * 2 + 6 = 84, h = 14 and a size of 14 + 2 + 5 = 21. A length of
    // 0 gives 7.
    const int g = (length * 8 / 6 * 3) * 2 + 6;
    const int h = g / 6;
    return h + (h % 4) + 5;
}

// Replaces a blob value by its base64 text; the buffer's size.
int blob_to_base64(res_u* value) {
    const unsigned char* blob = value->blob;
    // The blob starts with its length in four bytes, high byte first: 0, 0, 1, 4 is 260. A null
    // blob counts as empty.
    const int length = blob != nullptr ? static_cast<int>((static_cast<uint32_t>(blob[0]) << 24) |
                                                          (blob[1] << 16) | (blob[2] << 8) | blob[3])
                                       : 0;
    const int size = base64_size(length);
    // The four extra zero bytes keep the text ended even if the encoder fills its whole size.
    std::vector<char> text(static_cast<size_t>(size) + 4, 0);
    int rc = encode64(text.data(), size, blob != nullptr ? blob + 4 : nullptr, length);
    if (rc < 0) return rc;
    auto* out = reinterpret_cast<tvl::result*>(value);
    // The old value is released only now, as encode64 reads from it; if the encoding fails, the
    // blob is still in place.
    out->releaseGroup();
    resempty(value);
    rc = out->allocateClob(size + 4, "resu dbgevalue_f");
    if (rc < 0) return Errtvl != 0 ? -Errtvl : rc;
    value->type = TYP_CLBFILE;
    rc = resultCopyString(value, text.data());
    return rc < 0 ? rc : size;
}

}  // namespace

// Evaluates the cell in the calling program, requires a text and compiles that text into out. The
// result is the root cell or minus the error. The caller frees out, also after an error, when its
// gr_group is not 0; text, when given, receives the source as UTF-8.
int dbg_compile_text(grctx* program, const s_exp* cell, int node, grctx* out, std::string* text) {
    if (node <= 0) return err_tvl(26, "%s", keyword(cell));
    owned_value value;
    int rc = calcul(value.get(), program, static_cast<unsigned>(node));
    if (rc < 0) return rc;
    if (value.v.type != TYP_CLBFILE) return err_tvl(10, "src/interp/dbgeval:%s", keyword(cell));
    std::string utf8;
    rc = resultToUtf8(value.get(), &utf8);
    if (rc < 0) return rc;
    if (text != nullptr) *text = utf8;
    // prep_eval_simple takes UTF-16, hence the way back from UTF-8.
    const std::u16string units = convert::utf8::utf16(utf8);
    return prep_eval_simple(units.c_str(), out);
}

// Evaluates a text in a frame and stores a property element describing the outcome in the variable
// of argument 2. The text is first tried as a variable, which gives the name, declared type and
// kind; if it is none, it is evaluated as an expression. The value is the status of that step, 1
// for a variable.
int dbgevalue_f(res_u* value, grctx* program, s_exp* cell) {
    if (cell->code != FN_DBGEVALUE) return err_tvl(26, "%s", keyword(cell));
    // Lasts to the end of the function, so the storing of the answer is covered as well as the
    // evaluation.
    no_accessors quiet;
    context_var found;
    owned_value shown;
    int status = get_context_varan(program, cell, found, shown.get());
    // The reference decoder refuses a fifth index value (its only error 55) before the element
    // is looked up; dbgevalue names itself in that refusal.
    if (status == -55) {
        raz_err();
        return err_tvl(55, "dbgevalue_f");
    }
    if (status < 0) return status;
    if (found.var == nullptr) {
        status = dbgevalue_exp(shown.get(), program, cell);
        if (status < 0) return status;
    }
    value->type = TYP_INTEGER;
    value->int_val = status;
    owned_value expression;
    // Argument 0 is evaluated once more for its source text, which becomes the full name and, for
    // an expression, the name.
    int rc = calcul(expression.get(), program, static_cast<unsigned>(arg_cell(program, cell, 0)));
    if (rc < 0) return rc;
    if (expression.v.type != TYP_CLBFILE) return err_tvl(10, "src/interp/dbgeval:dbgevalue_f");
    // Room for three UTF-8 bytes per unit of length, plus four: a length of 10 gives 34.
    std::vector<char> utf8(static_cast<size_t>(expression.v.length()) * 3 + 4);
    rc = resultToUtf8Buffer(expression.get(), utf8.data(), static_cast<int>(utf8.size()));
    if (rc < 0) return rc;
    const std::string text = utf8.data();
    dbg_xml xml;
    if (!xml.ok()) return recorded();
    std::string name;
    if (found.var == nullptr) {
        name = text;
    } else if (found.count == 0) {
        name = found.name;
    } else {
        // An array element is named by its indexes alone, "3,5" for the element 3, 5; the full
        // name still carries the whole text.
        for (int i = 0; i < found.count; ++i)
            name += (i != 0 ? "," : "") + std::to_string(found.indexes[i]);
    }
    char type_name[64] = {};
    // A variable shows its declared type and length; an expression shows the type of its result
    // with a length of 0.
    debugType(static_cast<int>(found.var != nullptr ? found.var->type : shown.v.type),
              found.var != nullptr ? found.var->length : 0, type_name, sizeof type_name);
    long long size = 0;
    // Remembered now, because blob_to_base64 turns the value into a text, and the encoding
    // attribute is decided after that.
    const bool blob = shown.v.type == TYP_BLBFILE;
    if (shown.v.type == TYP_CLBFILE) {
        size = shown.v.length();
    } else if (blob) {
        rc = blob_to_base64(shown.get());
        if (rc < 0) return rc;
        size = rc;
    } else {
        size = noct(shown.v.type, 0);
    }
    bool ok = xml.start("property") && xml.attribute("name", name) &&
              xml.attribute("fullname", found.var != nullptr ? text.substr(0, 255) : text) &&
              xml.attribute("type", type_name) && xml.attribute("size", size);
    if (ok && found.var != nullptr) ok = xml.attribute("key", kind_name(found.kind));
    if (ok && blob) ok = xml.attribute("encoding", "base64");
    if (!ok) return dbg_xml_error();
    rc = interchange_ops::xml_put_value(xml.writer(), shown.get());
    if (rc < 0) return rc;
    if (!xml.end()) return dbg_xml_error();
    rc = dbg_store_answer(program, cell, 2, xml.text());
    return rc < 0 ? rc : 0;
}

// The plain form of dbgevalue_f: the result goes into value itself, without XML. A variable's
// value has already been read by get_context_varan, so only another expression needs the second
// step. Positive results become 0.
int dbgevalue2_f(res_u* value, grctx* program, s_exp* cell) {
    no_accessors quiet;
    context_var found;
    int rc = get_context_varan(program, cell, found, value);
    if (rc >= 0 && found.var == nullptr) rc = dbgevalue_exp(value, program, cell);
    return rc > 0 ? 0 : rc;
}

int type_ctx_f(res_u* value, grctx* program, s_exp* cell) {
    if (Dbgdbg == 0) return err_tvl(4, "%s", keyword(cell));
    context_var found;
    const int rc = get_context_varan(program, cell, found, nullptr);
    // Error 6, not found, is an answer here and not a failure: it gives the type -1, as does a
    // text that is no variable reference.
    if (rc < 0 && rc != -NOT_FOUND) return rc;
    if (rc < 0 || found.var == nullptr) {
        // Clears the recorded error, since the function goes on to return success.
        raz_err();
        value->type = TYP_INTEGER;
        value->int_val = -1;
        return 0;
    }
    const unsigned type = found.var->type;
    // Class types are all passed on as type 32; the others keep their own number.
    return caltyp(static_cast<int>(isClassType(static_cast<uint16_t>(type)) ? 32 : type),
                  found.var->length, value);
}

// Gives a dimension of a variable in a frame, or -1 when the text names none. The level is
// argument 0 and the text argument 1, the reverse of dbgevalue_f; argument 2, the dimension, may
// be left out and is then 0.
int dim_ctx_f(res_u* value, grctx* program, s_exp* cell) {
    const call_frame* frame = nullptr;
    int rc = frame_at(program, cell, 0, &frame);
    if (rc < 0) return rc;
    fresh_program fresh;
    const int root = dbg_compile_text(program, cell, arg_cell(program, cell, 1), &fresh.program);
    if (root < 0) return root;
    int dimension = 0;
    if (arg_cell(program, cell, 2) > 0) {
        rc = integer_at(program, cell, 2, &dimension);
        if (rc < 0) return rc;
    }
    value->type = TYP_INTEGER;
    // Set before the lookup, so the returns below for a text that is no variable or an unknown one
    // already have their answer.
    value->int_val = -1;
    s_exp* reference = gt_exp(&fresh.program, root);
    // A member reference also answers -1, though get_context_varan accepts it.
    if (reference->code != EXP_VARIABLE && reference->code != EXP_SYSVAR) return 0;
    unsigned class_reference = 0, identifier = 0;
    int16_t indexes[4] = {};
    rc = varexp_info(&fresh.program, reference, &class_reference, &identifier, indexes);
    int kind = 0;
    const char* abbreviation = nullptr;
    const char* name = nullptr;
    if (rc >= 0)
        rc = var_id(&fresh.program, static_cast<int>(class_reference), static_cast<int>(identifier),
                    &kind, &abbreviation, &name, nullptr);
    if (rc < 0) return rc;
    varan* var = nullptr;
    if (reference->code == EXP_VARIABLE) {
        // Unqualified, or only the local kind named: the frame's own local class.
        const bool local = abbreviation == nullptr && (kind == 0 || kind == 8);
        // An unqualified name is searched in the frame's local class directly, without a
        // frame_context. Another class is found by its kind and abbreviation.
        const int cls = local ? frame->local : give_rcla(kind, abbreviation, kind);
        if (cls <= 0 || test_var(cls, name, &var) == 0) var = nullptr;
    } else {
        frame_context context(frame);
        if (give_var(&fresh.program, static_cast<int>(class_reference),
                     static_cast<int>(identifier), &var, 0) < 0)
            var = nullptr;
    }
    if (var == nullptr) {
        raz_err();
        return 0;
    }
    const int count = var->ndim;
    // The values -1, 0 and 1 pass for any variable, even one without dimensions. Beyond them the
    // size must not exceed the count: with 2 dimensions, 2 and -2 pass, 3 and -3 give error 50.
    if ((dimension < -1 && -dimension > count) || (dimension > 1 && dimension > count))
        return err_tvl(50, "%s", keyword(cell));
    int answer = 0;
    rc = givedim(var, dimension, &answer);
    if (rc < 0) return rc;
    // A first dimension at or above DYNAMIC_SIZE is reported as exactly DYNAMIC_SIZE.
    if (dimension == 1 && answer >= DYNAMIC_SIZE) answer = DYNAMIC_SIZE;
    value->int_val = answer;
    return 0;
}

// Counts the variables of the frame's local class; a frame without one has 0.
int clactxnbs_f(res_u* value, grctx* program, s_exp* cell) {
    const call_frame* frame = nullptr;
    int rc = frame_at(program, cell, 0, &frame);
    if (rc < 0) return rc;
    value->type = TYP_INTEGER;
    value->int_val = frame->local != 0 ? cl_inf(frame->local, 1) : 0;
    return 0;
}

// Gives the name of a frame's local variable by its number, from 1 up to the count that
// clactxnbs_f reports.
int clactxvar_f(res_u* value, grctx* program, s_exp* cell) {
    int n = 0;
    const call_frame* frame = nullptr;
    int rc = frame_at(program, cell, 0, &frame);
    if (rc >= 0) rc = integer_at(program, cell, 1, &n);
    if (rc < 0) return rc;
    const int count = frame->local != 0 ? cl_inf(frame->local, 1) : 0;
    // With 3 variables, 0 to 3 pass and 4 is error 50.
    if (n < 0 || n > count) return err_tvl(50, "%s", keyword(cell));
    // Number 0 gives an empty text without calling cla_var. It is also the only number that passes
    // for a frame without a local class, so cla_var is not asked about class 0.
    const std::string name = n == 0 ? std::string() : std::string(cla_var(frame->local, n)).substr(0, 255);
    auto* out = reinterpret_cast<tvl::result*>(value);
    rc = out->allocateClob(256, "chaine variable, clactxvar_f");
    if (rc < 0) return Errtvl != 0 ? -Errtvl : rc;
    value->type = TYP_CLBFILE;
    rc = resultCopyStringUtf(value, name);
    return rc < 0 ? rc : 0;
}
