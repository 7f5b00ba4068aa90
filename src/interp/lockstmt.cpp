#include "interp/lockstmt.h"

#include <cerrno>
#include <ctime>
#include <string>

#include "comm/sysvar.h"
#include "eval/calc.h"
#include "eval/evalvar.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "interp/cells.h"
#include "interp/transaction.h"
#include "interp/value.h"
#include "tables/symlock.h"
#include "tables/tabsession.h"
#include "tables/tblcli.h"
#include "values/convert.h"

namespace {

constexpr const char* SOURCE = "src/lockstmt";
constexpr int TABLE_ITEM = 314;  // a class cell naming an open table
constexpr int TABLE_KIND = 6;
constexpr int SYMBOL_MAX = 255;

// Class-reference cells that name no lockable item.
bool other_kind(int code) { return code <= 0 || (code >= 315 && code <= 322); }

// One item of the list: a table slot, or a symbol and its folder.
struct item {
    int slot = 0;
    std::string symbol;
    std::string folder;
};

// A text operand of the item: error 10 naming the handler when it is not a text.
int text_of(grctx* program, int expression, std::string* out, const char* handler, int line) {
    owned_value value;
    const int rc = evalue(value.get(), program, expression);
    if (rc < 0) return rc;
    if (value.get()->type != TYP_CLBFILE)
        return err_tvl(10, "%s:%d.%s", SOURCE, line, handler);
    return resultToUtf8(value.get(), out);
}

// Reads the item at cell `at` into *it: 0, or minus the error.
int read_item(grctx* program, const s_exp* cell, int at, item* it, const char* handler,
              int kind_error) {
    *it = item{};
    if (cell->code == TABLE_ITEM) {
        const int slot = give_gnum(program, cell->objectId, TABLE_KIND);
        if (slot < 0) return slot;
        it->slot = slot;
        return 0;
    }
    if (other_kind(cell->code)) return err_tvl(static_cast<int16_t>(kind_error), "%s", handler);
    int rc = text_of(program, at, &it->symbol, handler, __LINE__);
    if (rc < 0) return rc;
    if (it->symbol.size() > SYMBOL_MAX) it->symbol.resize(SYMBOL_MAX);
    if (cell->tail == 0) return 0;
    std::string folder;
    if ((rc = text_of(program, cell->tail, &folder, handler, __LINE__)) < 0) return rc;
    // Only a text that designates a folder names one; otherwise the current folder.
    s_chf chf;
    if (getFileCanonicalPath(&chf, "", "", "", folder.c_str(), "", nullptr) >= 0 &&
        chf.folder != nullptr && chf.folder[0] != '\0')
        it->folder = folder;
    else
        raz_err();
    return 0;
}

// Releases a table lock, in a transaction of its own when none is open.
int release_table(int slot) {
    const bool own = any_trans() == 0;
    int st = own ? beg_trans() : 0;
    if (st < 0) return st;
    st = file_unlock(slot);
    if (own) {
        const int committed = cmt_trans(1);
        if (st >= 0 && committed < 0) st = committed;
    }
    return st;
}

// Releases every item of the list from `first`; stops at the first item that cannot be read.
// 0, or minus the error of a table release.
int release_all(grctx* program, int first, const char* handler, int kind_error, bool stop_on_error) {
    for (int at = first; at != 0;) {
        const s_exp* cell = exp_at(program, at, handler);
        if (cell == nullptr) return recorded();
        item it;
        const int rc = read_item(program, cell, at, &it, handler, kind_error);
        if (rc < 0) return rc;
        if (it.slot != 0) {
            const int st = release_table(it.slot);
            if (st < 0 && stop_on_error) return st;
        } else {
            ad_ulk(it.symbol.c_str(), 0, any_trans(), it.folder.c_str());
        }
        at = cell->next;
    }
    return 0;
}

// One pass over the list: 0 when every item is held, the first positive result, or minus the
// error.
int take_all(grctx* program, int first) {
    for (int at = first; at != 0;) {
        const s_exp* cell = exp_at(program, at, "lock_i");
        if (cell == nullptr) return recorded();
        item it;
        int st = read_item(program, cell, at, &it, "lock_i", 5);
        if (st < 0) return st;
        st = it.slot != 0 ? file_lock(it.slot)
                          : ad_lck(it.symbol.c_str(), 0, any_trans(), it.folder.c_str());
        if (st != 0) return st;
        at = cell->next;
    }
    return 0;
}

void sleep_one_second() {
    timespec left{1, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

int lock_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "lock_i");
    if (cell == nullptr) return recorded();
    int wait = 0;
    if (cell->elt2 != 0) {
        owned_value value;
        int rc = evalue(value.get(), program, cell->elt2);
        if (rc >= 0) rc = exintg(value.get(), &wait);
        if (rc < 0) return rc;
    }
    int st = 0;
    for (;;) {
        st = take_all(program, cell->elt1);
        if (st <= 0) break;
        if (wait == 0) break;
        --wait;
        sleep_one_second();
    }
    if (st < 0) return st;
    if (st > 0) {
        // Given up: what was taken is released; an item that cannot be read ends the release.
        release_all(program, cell->elt1, "lock_i", 5, false);
        raz_err();
    }
    Vfstat = static_cast<uint8_t>(st);
    return cell->next;
}

int unlock_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "unlock_i");
    if (cell == nullptr) return recorded();
    const int st = release_all(program, cell->elt1, "unlock_i", 26, true);
    return st < 0 ? st : cell->next;
}
