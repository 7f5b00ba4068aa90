#include "store/tableact.h"

#include "store/driver.h"
#include "store/gramact.h"
#include "store/insact.h"

namespace {

constexpr gram_value NOWHERE{0, 0, 0, 0};

int unplaced_cell() { return gram_cell(0, NOWHERE).value; }

}  // namespace

gram_value tab_append(const gram_value& first, const gram_value& added) {
    if (first.value == 0) return added;
    return gram_chain(first, added.value);
}

int tab_holder(int list) { return gram_cell(0, NOWHERE, 0, list).value; }

gram_value read_hinted(const gram_value& read, int hint, int flag) {
    return ins_cell(gticod(Pgct, read.value), read, read.value, hint, 0, flag);
}

void tab_current_record_where(const gram_value& filter) {
    if (gtecod(Pgct, gtephe(Pgct, filter.value)) != 0) return;
    upephe(Pgct, filter.value, gram_cell(335, filter, CURR_CODE).value);
}

gram_value tab_declared_field(const gram_value& keyword, const gram_value& variable) {
    gram_value field = gram_cell(0, keyword, 0, 0, variable.value);
    up_type(Pgct, &field, ltype(&keyword));
    return field;
}

gram_value tab_fileid(const gram_value& table, int where, int order) {
    const int fields = gtepta(Pgct, table.value);
    upepta(Pgct, table.value, where);
    const gram_value chain{where, 0, 0, 0};
    gram_chain(chain, order);
    if (fields != 0) {
        gram_chain(chain, unplaced_cell());
        gram_chain(chain, fields);
    }
    return table;
}

gram_value tab_loop_range(const gram_value& where, int max_rows, int first, int second,
                          const gram_value& at) {
    if (max_rows != 0) {
        gram_chain(where, unplaced_cell());
        gram_chain(where, max_rows);
    }
    if (first != 0) {
        gram_chain(where, unplaced_cell());
        gram_chain(where, first);
        gram_chain(where, unplaced_cell());
        gram_chain(where, second);
    } else if (max_rows == 0) {
        gram_chain(where, unplaced_cell());
    }
    return gram_value{where.value, 0, at.line, at.column};
}

gram_value tab_table_loop(const gram_value& for_word, int key, int read_flag, int hint, int bounds,
                          int lock, const gram_value& body, const gram_value& next) {
    const gram_value read = ins_cell(READ_CODE, for_word, key, hint, 0, read_flag);
    const gram_value loop = ins_cell(for_word.value, for_word, read.value, 0, bounds, lock);
    ins_chain(loop, body);
    ins_chain(loop, next);
    return loop;
}
