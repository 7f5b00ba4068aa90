#include "tables/foldermap.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "store/driver.h"
#include "store/source.h"

char VRefnomap[FOLDER_ENTRIES][FOLDER_NAME_SIZE] = {};

namespace {

// Cells of a compiled parameter file: the assignment (the value cell in objectId, the keyword
// code in header, the index cell in tail) and the two literals it may assign.
constexpr int ASSIGNMENT = 1;
constexpr int INTEGER_LITERAL = 302;
constexpr int INTEGER64_LITERAL = 386;
constexpr int STRING_LITERAL = 306;
// The arithmetic an index may join its literals with: minus sign, +, -, * and /.
constexpr int NEGATE = 256;
constexpr int ADD = 258;
constexpr int SUBTRACT = 259;
constexpr int MULTIPLY = 260;
constexpr int DIVIDE = 261;
// Deepest index expression accepted.
constexpr int INDEX_DEPTH_MAX = 32;

int not_an_assignment() { return err_tvl(19, "APL"); }

const s_exp* cell_at(const grctx* program, int node) {
    if (node <= 0 || static_cast<uint32_t>(node) > program->gr_exp.gc_cmx) return nullptr;
    return gt_exp(program, node);
}

// Whether an index is a constant: integer literals, alone or joined by arithmetic. Anything else
// (a variable, a function call) would run what the file's author wrote with the engine's rights.
bool constant_index(const grctx* program, int node, int depth) {
    const s_exp* cell = cell_at(program, node);
    if (cell == nullptr || depth > INDEX_DEPTH_MAX) return false;
    switch (cell->code) {
    case INTEGER_LITERAL:
    case INTEGER64_LITERAL: return true;
    case NEGATE: return constant_index(program, cell->header, depth + 1);
    case ADD:
    case SUBTRACT:
    case MULTIPLY:
    case DIVIDE:
        return constant_index(program, cell->header, depth + 1) &&
               constant_index(program, cell->tail, depth + 1);
    default: return false;
    }
}

// Hands a failure to the callback and clears it.
void report(apl_error_callback callback, int status) {
    if (status < 0 && callback != nullptr) callback(-status);
    raz_err();
}

}  // namespace

int ex_apl(grctx* program, int code) {
    int node = program->gr_entry;
    // Each cell is visited once: a longer walk follows a cycle of a damaged program.
    for (uint32_t steps = 0; node != 0 && steps <= program->gr_exp.gc_cmx; ++steps) {
        const s_exp* cell = cell_at(program, node);
        if (cell == nullptr || cell->code != ASSIGNMENT) {
            not_an_assignment();
            break;
        }
        node = cell->next;
        if (cell->objectId == 0) continue;
        const s_exp* literal = cell_at(program, cell->objectId);
        if (cell->header <= 0 || literal == nullptr ||
            (literal->code != INTEGER_LITERAL && literal->code != STRING_LITERAL) ||
            (cell->tail > 0 && !constant_index(program, cell->tail, 0))) {
            not_an_assignment();
            break;
        }
        int index = 0;
        if (cell->tail > 0 && evaint(program, cell->tail, &index) < 0) break;
        if (code != 0 && code != cell->header) continue;
        tvl::result value{};
        res_u* v = reinterpret_cast<res_u*>(&value);
        int rc = evalue(v, program, cell->objectId);
        if (rc < 0) {
            value.releaseGroup();
            break;
        }
        varan* target = sysvar(cell->header);
        const int16_t at = static_cast<int16_t>(index);
        if (target == nullptr) {
            rc = Errtvl != 0 ? -Errtvl : err_tvl(6, "%d", cell->header);
        } else if (index < INT16_MIN || index > INT16_MAX) {
            rc = err_tvl(8, "%.64s", target->name);
        } else {
            // Without an index the variable is written as a whole, as its accessor takes it.
            rc = assign(target, &at, cell->tail > 0 ? 1 : 0, v);
        }
        value.releaseGroup();
        if (rc < 0) return rc;
    }
    raz_err();
    return 0;
}

void extsup(const char*, const char* folder, apl_error_callback callback, int code) {
    grctx program{};
    int rc = init_pt_exp(&program, 0);
    if (rc >= 0) rc = valpin(&program);
    if (rc < 0) {
        report(callback, rc);
        if (program.gr_group != 0) Grammar_free(&program);
        return;
    }
    s_chf chf;
    rc = getFileCanonicalPath(&chf, "", "APL", "ini", folder != nullptr ? folder : Vnomap[0], "",
                              nullptr);
    if (rc >= 0) {
        compile_error_start(chf.canonical);
        rc = file_open(tvl_group(), &chf, 0, '?', 1);
        if (rc >= 0) {
            ringct(&program);
            rc = anagram(&program);
            if (rc >= 0) rc = ex_apl(&program, code);
            file_close();
        }
    }
    tvl::log::trace(tvl::log::GENERAL, "extsup(%s) return:%d", chf.canonical, rc);
    report(callback, rc);
    Grammar_free(&program);
}

int io_ref_map(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    if (n > 1 || (n == 1 && (ind == nullptr || ind[0] < 0 || ind[0] > 7)))
        return err_tvl(8, "%.64s", v->name);
    const int entry = n == 1 ? ind[0] : 1;
    char* slot = VRefnomap[entry];
    if (value != nullptr && mode == nullptr) {
        tvl::result* out = reinterpret_cast<tvl::result*>(value);
        int rc = out->allocateClob(FOLDER_NAME_SIZE, "system variable");
        if (rc >= 0) {
            value->type = TYP_CLBFILE;
            rc = out->copyStringUtf(std::string(slot, strnlen(slot, FOLDER_NAME_SIZE)));
        }
        return rc < 0 ? rc : 0;
    }
    if (value == nullptr) {
        std::memset(slot, 0, FOLDER_NAME_SIZE);
        return 0;
    }
    if (value->type != TYP_CLBFILE) return err_tvl(10, "%.64s", v->name);
    char text[FOLDER_NAME_SIZE] = {};
    const int rc = resultToUtf8Buffer(value, text, sizeof text);
    if (rc < 0) return rc;
    std::memset(slot, 0, FOLDER_NAME_SIZE);
    std::memcpy(slot, text, strnlen(text, FOLDER_NAME_SIZE - 1));
    return 0;
}
