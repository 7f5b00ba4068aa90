/*
 * Builds the cells, chains and position records that grammar actions add to the program Pgct, and
 * keeps the syntax-error marks and the parser stacks. The values passed around are gram_value
 * records: a code or cell index, an optional second chain in aux, and a line and column. Stacks
 * from gram_stack_alloc sit in one shared set until gram_stack_free or a gram_stack_guard releases
 * them; expression_grammar holds such a guard around gramparse.
 */
#include "store/gramact.h"

#include <cstdlib>
#include <cstring>
#include <set>

#include "foundation/catalogue.h"
#include "foundation/errors.h"
#include "store/driver.h"

namespace {

constexpr int CLASS_NAME_MAX = 8;

std::set<void*> Stacks;  // parser stacks allocated and not yet freed

gram_value placeholder() { return gram_cell(0, gram_value{0, 0, 0, 0}); }

}  // namespace

gram_value gram_at(int code, const gram_value& where) {
    return gram_value{code, 0, where.line, where.column};
}

gram_value gram_cell(int code, const gram_value& where, int object_id, int header, int tail) {
    const gram_value c = gram_at(code, where);
    const gram_value o{object_id, 0, 0, 0}, h{header, 0, 0, 0}, t{tail, 0, 0, 0};
    return stgexp(Pgct, &c, &o, &h, &t);
}

gram_value gram_chain(const gram_value& first, int added) {
    if (added != 0) {
        const gram_value a{added, 0, 0, 0};
        up_ptnx(Pgct, &first, &a);
    }
    return first;
}

void gram_mark(const gram_value& offending, int token) {
    // Recovery that discards the offending token shifts the error token again before reading
    // the next one (no lookahead): the first mark stands.
    if (token < 0 && Synt_err != 0) return;
    Synt_err = 1;
    Verrl = offending.line;
    NumCol = offending.column;
    Errtok = token;
}

void gram_refuse(int chapter, int number, const gram_value* where) {
    gra_error(message(0, chapter, number));
    if (where != nullptr) {
        Verrl = where->line;
        NumCol = where->column;
    }
}

int gram_long_class_name(const gram_value& name) {
    // Eight characters pass, nine are refused.
    if (std::strlen(gt_cide(Pgct, name.value)) <= CLASS_NAME_MAX) return 0;
    gram_refuse(13, 134, &name);
    return 1;
}

gram_value gram_index_first(const gram_value& index) { return index; }

gram_value gram_index_add(const gram_value& list, const gram_value& index) {
    gram_value result = list;
    if (index.aux != 0 && list.aux == 0) {
        // The first range: one placeholder for each earlier index, then its upper bound.
        const int earlier = gt_elen(Pgct, list.value, 0);
        // Upper bounds stay level with the lower ones: after 1 and 2, adding 3:5 builds
        // placeholder, placeholder, 5. This runs before the new lower bound is linked, or the
        // count would include it.
        gram_value uppers = placeholder();
        for (int i = 1; i < earlier; ++i) gram_chain(uppers, placeholder().value);
        result.aux = gram_chain(uppers, index.aux).value;
    } else if (list.aux != 0) {
        gram_chain(gram_value{list.aux, 0, 0, 0}, index.aux != 0 ? index.aux : placeholder().value);
    }
    gram_chain(list, index.value);
    return result;
}

void* gram_stack_alloc(std::size_t bytes) {
    void* stack = std::malloc(bytes);
    if (stack != nullptr) Stacks.insert(stack);
    return stack;
}

void gram_stack_free(void* stack) {
    if (stack == nullptr) return;
    // Leaves the set before it is freed, so that a later guard does not free it again.
    Stacks.erase(stack);
    std::free(stack);
}

// The set is shared, so this frees every stack still registered, whichever parse allocated it.
gram_stack_guard::~gram_stack_guard() {
    for (void* stack : Stacks) std::free(stack);
    Stacks.clear();
}

int expression_grammar() {
    const gram_stack_guard guard;
    return gramparse();
}
