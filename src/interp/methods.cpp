/*
 * Runs methods of object classes for statements and expressions. metd_i and metd_f push a call
 * frame, then exmetd turns exceptions into statuses around run_method, which finds the object, the
 * method name and the arguments. run_method makes the instance the current one of its class and
 * passes control to tvlmet, which runs the class program at the method's label. The binding, the
 * frame and the program's use count are each given back once the run ends, whether or not it
 * succeeded.
 */
#include "interp/methods.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "comm/instvar.h"
#include "comm/objreg.h"
#include "eval/deflist.h"
#include "eval/evalvar.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/cbu.h"
#include "interp/calls.h"
#include "interp/cells.h"
#include "interp/gosub.h"
#include "interp/progctx.h"
#include "interp/subprog.h"
#include "store/exectrace.h"
#include "values/result.h"
#include "values/varan.h"

namespace {

constexpr int RUN_KIND_METHOD = 11;
constexpr uint8_t SECURITY_FIXED = 255;
constexpr int CODE_CALLMET = 214;
// Call-stack frame of a call made by an expression.
constexpr int CODE_FUNC = 80;
constexpr int KIND_OBJECT = 9;

// The temporaries of one method call, released on every path.
struct method_call {
    uint32_t group = 0;
    param* arguments = nullptr;
    varan* object = nullptr;
    int cls = 0;
    uint64_t former = 0;
    // Set only once former holds the class's earlier instance; without it an early return would
    // write 0 over a binding that was never changed.
    bool bound = false;
    // Restores the class's earlier instance first, then frees the arguments before the memory
    // group they were built with.
    ~method_call() {
        if (bound) setvbf(cls, former);
        freeArgs(arguments);
        if (group != 0) tvg_free(group);
        free_tmpvar(object);
    }
};

int run_method(grctx* program, int code, int node, int first, res_u* result) {
    s_exp* reference = exp_at(program, node, "exmetd");
    if (reference == nullptr) return recorded();
    s_exp* member = var_fnxt(program, reference);
    unsigned class_reference = 0, identifier = 0;
    int16_t indexes[VAR_MAX_INDEXES] = {};
    int count = varexp_info(program, reference, &class_reference, &identifier, indexes);
    if (count < 0) return count;
    if (member == nullptr) return varerr(program, class_reference, identifier, 39);
    varan* base = nullptr;
    int rc = give_var(program, class_reference, identifier, &base, 0);
    if (rc < 0) return rc;
    method_call call;
    char text[260] = {};
    rc = give_mdvar(program, member, base, indexes, &count, &call.object, text);
    if (rc < 0) return rc;
    // The method is what follows the last point: A.B.RUN gives RUN, and a text without a point is
    // the method name itself.
    const char* point = std::strrchr(text, '.');
    const char* method = point != nullptr ? point + 1 : text;
    uint64_t id = 0;
    // A variable that is not of a class type has no instance: its methods come from the class
    // declared for objects in general, and no instance is bound for them.
    if (!isClassType(static_cast<uint16_t>(call.object->type))) {
        call.cls = find_dfnum(KIND_OBJECT);
        if (call.cls <= 0) return err_tvl(115, "ALLTHIS");
    }
    call.group = tvg_get(nullptr, nullptr, tvg::STACK_BUFFERS, "Arguments method Call");
    if (call.group == 0) return err_tvl(31, "exmetd");
    // The arguments are evaluated before the instance is bound, so an argument that refers to the
    // class's current instance still means the caller's.
    rc = bldarg(program, static_cast<unsigned>(first), call.group, static_cast<unsigned>(code),
                nullptr, &call.arguments);
    if (rc < 0) return rc;
    if (call.cls > 0) {
        rc = getvbf(call.cls, &call.former);
        if (rc < 0) return rc;
        call.bound = true;
    } else {
        rc = give_vnbuf(call.object, indexes, count, &id);
        if (rc < 0) return rc;
        if (id == 0 || cbu_if(id) == 0) return err_tvl(133, "%.64s", call.object->name);
        call.cls = class_of_instance(id);
        if (call.cls <= 0) return err_tvl(133, "%.64s", call.object->name);
        rc = getvbf(call.cls, &call.former);
        if (rc < 0) return rc;
        // Marked before setvbf so that the earlier instance is put back even when the binding
        // itself fails.
        call.bound = true;
        rc = setvbf(call.cls, id);
        if (rc < 0) return rc;
    }
    return tvlmet(Dbgprgcur != nullptr ? Dbgprgcur : program, Dbgnodcur, method, call.cls,
                  call.arguments, result);
}

}  // namespace

int tvlmet(grctx* caller, int node, const char* method, int cls, param* arguments,
           res_u* result) {
    const s_cls* c = class_at(cls);
    grctx* program = c != nullptr ? c->program : nullptr;
    if (program == nullptr) return err_tvl(166, "%.64s", method);
    // Holds the class program for the length of the run; the obunus at the end gives this use
    // back, so no return may be added between the two.
    prusse(program);
    std::string former;
    if (Dbgdbg == 0) {
        former = CurrentLabel;
        std::snprintf(CurrentLabel, sizeof CurrentLabel, "%s.%s", program->gr_name, method);
    }
    trace::enter_method(caller, node, program->gr_name, method);
    // Receives the method's result when the caller wants none, so that its memory can still be
    // released after the run.
    tvl::result own{};
    res_u* into = result != nullptr ? result : reinterpret_cast<res_u*>(&own);
    // The method's object class goes into the object list of its run; the caller's key and
    // event actions stay current.
    const int rc = prc_run(into, program, method, arguments, RUN_KIND_METHOD, cls, RUN_CALL | RUN_METHOD,
                           false);
    own.releaseGroup();
    trace::leave_method(caller, node);
    if (Dbgdbg == 0) std::snprintf(CurrentLabel, sizeof CurrentLabel, "%s", former.c_str());
    obunus(program);
    return rc > 0 ? 0 : rc;
}

int get_last_gmr_sec() { return Prgcur != nullptr ? Prgcur->gr_untrusted : SECURITY_FIXED; }

// With a caller byte of 1, a callee at 0 goes to 1 for the call; a caller at 0 changes nothing.
void stackSecurityFlag(grctx* caller, grctx* callee) {
    if (caller == nullptr || caller->gr_untrusted == 0 || callee == nullptr) return;
    if (callee->gr_untrusted != SECURITY_FIXED) ++callee->gr_untrusted;
}

void unstackSecurityFlag(grctx* caller, grctx* callee) {
    if (caller == nullptr || caller->gr_untrusted == 0 || callee == nullptr) return;
    // The test for 0 keeps the unsigned byte from wrapping round to 255, the value that marks a
    // fixed byte.
    if (callee->gr_untrusted != SECURITY_FIXED && callee->gr_untrusted != 0) --callee->gr_untrusted;
}

int exmetd(grctx* program, int code, int node, int first, res_u* result) {
    try {
        return run_method(program, code, node, first, result);
    } catch (const std::bad_alloc&) {
        // An error already recorded takes precedence over the general out-of-memory code 31.
        return Errtvl != 0 ? -Errtvl : -31;
    } catch (const std::exception& e) {
        tvl::log::trace(tvl::log::GENERAL, "Exception '%s' raised in function %s (line %d)",
                        e.what(), "exmetd", __LINE__);
        return Errtvl != 0 ? -Errtvl : err_tvl(26, "exmetd");
    }
}

int metd_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "metd_i");
    if (cell == nullptr) return recorded();
    const int level = push_call_frame(program, node, CODE_CALLMET);
    if (level < 0) return level;
    const int rc = exmetd(program, CODE_CALLMET, cell->elt1, cell->elt3, nullptr);
    // A level of 0 left no frame to remove. The frame is dropped after a failed method too, before
    // the status is returned.
    if (level > 0) gt_subpro(level);
    // A statement returns the node to execute next, so success is the cell's next link rather than
    // 0.
    return rc < 0 ? rc : cell->next;
}

int metd_f(res_u* value, grctx* program, s_exp* cell) {
    // The method runs under a call frame at the statement whose expression calls it.
    const int level = push_call_frame(Dbgprgcur, Dbgnodcur, CODE_FUNC);
    if (level < 0) return level;
    const int rc = exmetd(program, cell->code, cell->header, cell->tail, value);
    if (level > 0) gt_subpro(level);
    return rc;
}
