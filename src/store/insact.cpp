/*
 * Builds the instruction and declaration cells of the program Pgct for the grammar actions, and
 * tracks the blocks and loops the parse is inside. Declaration builders choose the fields and
 * leave the storing to ins_cell; ins_chain then links the results. Loops rest on blocks: loop_open
 * and loop_close call the block functions themselves, so a loop needs no block call of its own.
 * This state is global and outlives a parse, hence ins_parse_start has to run before the next one.
 */
#include "store/insact.h"

#include "foundation/catalogue.h"
#include "foundation/errors.h"
#include "store/driver.h"
#include "store/gramact.h"
#include "store/scanner.h"
#include "store/source.h"
#include "store/toktab.h"

// Entries above level_loop may be left from closed loops; loop_open overwrites them when that
// level is entered again.
std::vector<int> Pile = {0};

namespace {

// A block the parse has opened and not yet closed: its keyword and the line of the keyword.
struct open_block {
    const char* keyword;
    int line;
};
std::vector<open_block> Open_blocks;

constexpr int INSTANCE = 213;
constexpr int BREAK = 83;
constexpr int SET_INSTANCE_NO_SYS = 172;
constexpr int ASSIGNMENT = 255;
constexpr int REFERENCE = 309;

gram_value none() { return gram_value{0, 0, 0, 0}; }

void checked(int status) {
    if (status < 0) {
        gra_error(message(0, 13, 26));
        gram_stop(Pgct);
    }
}

}  // namespace

void ins_parse_start() {
    level_deep = 0;
    level_loop = 0;
    Pile.assign(1, 0);
    Open_blocks.clear();
}

// The bare indexes are wrapped in records without a position, so only the code carries the line
// and column of `where`.
gram_value ins_cell(int code, const gram_value& where, int elt1, int elt2, int elt3, int flag) {
    const gram_value c{code, 0, where.line, where.column};
    const gram_value e1{elt1, 0, 0, 0}, e2{elt2, 0, 0, 0}, e3{elt3, 0, 0, 0};
    const gram_value result = *stgins(Pgct, &c, &e1, &e2, &e3);
    if (flag != 0) checked(up_flag(Pgct, &result, flag));
    return result;
}

// Returning `first` keeps the head of the chain in the caller's hands; an added value of 0 stands
// for no instruction and links nothing.
gram_value ins_chain(const gram_value& first, const gram_value& added) {
    if (added.value != 0) checked(up_next(Pgct, &first, &added));
    return first;
}

int ins_label(int name, int instruction, int member, const gram_value& where) {
    const gram_value label{name, 0, where.line, where.column};
    const gram_value target{instruction, 0, 0, 0};
    if (stgelb(Pgct, &label, &target, member) >= 0) return 0;
    gram_refuse(21, 17, &where);
    return 1;
}

void ins_statement_error() {
    int number = 25;
    switch (Errtok) {
        case tok::ELSE: case tok::ELSIF: case tok::ENDIF: number = 16; break;
        case tok::NEXT: number = 13; break;
        case tok::UNTIL: number = 44; break;
        case tok::WEND: number = 15; break;
        case tok::WHEN: number = 45; break;
        default: break;
    }
    gram_refuse(21, number, nullptr);
}

bool ins_any_statement() {
    // Instruction indexes start at 1, and gc_cmx is the last one in use, hence the inclusive
    // bound.
    for (uint32_t i = 1; i <= Pgct->gr_ins.gc_cmx; ++i)
        if (gt_ins(Pgct, static_cast<int>(i))->code != 0) return true;
    return false;
}

void block_open(const char* keyword, const gram_value& where) {
    ++level_deep;
    Open_blocks.push_back({keyword, where.line});
}

void block_close() {
    --level_deep;
    // The depth drops even with no block recorded; the test is there because pop_back on an empty
    // vector is undefined.
    if (!Open_blocks.empty()) Open_blocks.pop_back();
}

std::string unclosed_or(const char* message) {
    // Only the innermost open block is named, as it is the last one pushed.
    if (!gra_ended() || Open_blocks.empty()) return message != nullptr ? message : "";
    return std::string("unterminated block: ") + Open_blocks.back().keyword + " opened at line " +
           std::to_string(text_line(Open_blocks.back().line));
}

void block_unclosed() {
    if (Verrl == 0) Verrl = -1;
}

int block_refused(int chapter, int number, const gram_value& where) {
    // Only the mark -1 counts: with Verrl at 12, say, an error line is already recorded and no
    // second message is given.
    if (Verrl != -1) return 0;
    gram_refuse(chapter, number, &where);
    return 1;
}

int loop_open(const char* keyword, const gram_value& where) {
    block_open(keyword, where);
    ++level_loop;
    const int slot = st_loop(0);
    // In the first loop level_loop is 1 while Pile holds one entry, so it grows to two; a later
    // loop at level 1 reuses that entry.
    if (static_cast<int>(Pile.size()) <= level_loop) Pile.resize(level_loop + 1, 0);
    Pile[level_loop] = slot;
    return slot;
}

void loop_close() {
    block_close();
    --level_loop;
}

int loop_slot(int level) {
    return level > 0 && level < static_cast<int>(Pile.size()) ? Pile[level] : 0;
}

void loop_end(int slot, int instruction) {
    // The second pass reads this entry back through the slot and relocates the instruction index
    // it holds.
    if (Pt_loop != nullptr && slot > 0 && slot <= Max_loop)
        Pt_loop[slot] = instruction;
}

int break_outside_loop(const gram_value& keyword) {
    if (keyword.value != BREAK || level_loop > 0) return 0;
    gram_refuse(21, 13, &keyword);
    return 1;
}

gram_value decl_cell(const gram_value& decl, int elt1, int range) {
    // The declared list lands in elt3, where member_position and the second pass look for it.
    return ins_cell(decl.value, decl, elt1, range, decl.aux, ltype(&decl));
}

gram_value param_cell(const gram_value& kind, const gram_value& type, const gram_value& list,
                      const gram_value& sizes) {
    // The kind goes into elt2, by which the second pass tells parameters from other declarations
    // and detaches them from the header's chain.
    return ins_cell(type.value, type, sizes.value, kind.value, list.value, ltype(&type));
}

gram_value param_instance(const gram_value& kind, const gram_value& instance,
                          const gram_value& list, const gram_value& class_name) {
    const gram_value code{INSTANCE, 0, 0, 0};
    return ins_cell(INSTANCE, instance, class_name.value, kind.value, list.value, ltype(&code));
}

gram_value instance_cell(const gram_value& instance, int elt1, int range, const gram_value& list) {
    // The flag comes from the type of code 213, whatever code the instance record itself carries.
    const gram_value code{INSTANCE, 0, 0, 0};
    return ins_cell(instance.value, instance, elt1, range, list.value, ltype(&code));
}

gram_value param_reference(const gram_value& name, const gram_value& dimensions) {
    const gram_value no_class = gram_at(0, name);
    const gram_value id = stgcid(Pgct, &no_class, &name);
    gram_value cell = gram_cell(REFERENCE, name, id.value, dimensions.value, dimensions.aux);
    up_type(Pgct, &cell, 1);
    return cell;
}

gram_value dimension(int lower, int upper) {
    if (lower == 0) lower = gram_cell(0, none()).value;
    if (upper == 0) upper = gram_cell(0, none()).value;
    return gram_value{lower, upper, 0, 0};
}

gram_value class_reset_cell(const gram_value& cls) {
    const gram_value id = stgcid(Pgct, &cls, nullptr);
    return gram_cell(311, cls, id.value);
}

int set_code(const gram_value& keyword) {
    return keyword.value == SET_INSTANCE_NO_SYS ? SET_INSTANCE_NO_SYS : ASSIGNMENT;
}

bool io_mode_variable(const gram_value& variable) {
    return variable.value >= 93 && variable.value <= 95;
}

// Follows the declaration's elt3 to its first expression, then that reference's class-identifier
// cell to the name; an index out of range or another code gives 0.
int member_position(const gram_value& member) {
    const int first = gt_ins(Pgct, member.value)->elt3;
    if (first <= 0 || first > static_cast<int>(Pgct->gr_exp.gc_cmx)) return 0;
    const s_exp* reference = gt_exp(Pgct, first);
    if (reference->code != REFERENCE) return 0;
    return gt_cid(Pgct, reference->objectId)->ci_iden;
}
