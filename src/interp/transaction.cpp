#include "interp/transaction.h"

#include "eval/deflist.h"
#include "foundation/catalogue.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "interp/cells.h"
#include "interp/filestmt.h"
#include "interp/uiservices.h"
#include "tables/fildesc.h"
#include "tables/filouv.h"
#include "tables/tabsession.h"
#include "values/varan.h"

int Tralck = 0;
pror_pt Traprr{};

namespace {

constexpr const char* SOURCE = "src/trans";
constexpr int MESSAGE_CHAPTER = 14;
constexpr int COMMITTED = 34;
constexpr int ROLLED_BACK = 35;

bool open_here() { return Tralck > 0 || any_trans() != 0; }

// Steps 2 and 3 of a begin: the context saved, the level raised and remembered.
void begin_level() {
    progSaveEnvironment(&Traprr);
    ++Pror.pr_level;
    Tralck = Pror.pr_level;
}

// Ends the transaction of the current level: what was opened deeper is closed, the context of
// before comes back and the servers commit or roll back. All three run; the first failure, in
// that order, is the result.
int end_transaction(bool commit) {
    const int closed = cloloc(Tralck + 1);
    const int restored = progLoadEnvironment(&Traprr);
    Tralck = 0;
    // A transaction whose begin at the servers failed has nothing open there.
    int ended = 0;
    if (any_trans() != 0) ended = commit ? tra_com() : tra_rol();
    if (closed < 0) return closed;
    if (restored < 0) return restored;
    return ended < 0 ? ended : 0;
}

void show(int number) { ui_ops::imp_errm(message(0, MESSAGE_CHAPTER, number)); }

int refused(int st) {
    tvl::log::trace(tvl::log::GENERAL, "TrBegin failed with %i", st);
    return st;
}

// Commit or Rollback as a statement: a transaction must be open, at the current level.
int end_statement(grctx* program, int node, bool commit, const char* name) {
    const s_ins* cell = ins_at(program, node, name);
    if (cell == nullptr) return recorded();
    if (!open_here()) return err_tvl(48, "%s", name);
    if (Pror.pr_level != Tralck) return err_tvl(32, "%s", name);
    const int st = end_transaction(commit);
    return st < 0 ? st : cell->next;
}

}  // namespace

int trbegin_i(res_u*, grctx* program, int node) {
    const s_ins* cell = ins_at(program, node, "trbegin_i");
    if (cell == nullptr) return refused(recorded());
    if (Tralck > 0) return refused(err_tvl(49, "Trbegin Tralck:%i", Tralck));
    begin_level();
    fio_list list;
    int st = ini_fio(program, cell->elt1, &list);
    if (st >= 0) st = c_file(0, 1, Tralck + 1, -1);
    if (st >= 0) st = tra_beg();
    if (st >= 0 && !list.entries.empty())
        st = opifnot(list.entries.data(), static_cast<int>(list.entries.size()), Tralck + 1);
    if (st < 0) return refused(st);
    if ((st = set_table_list(list)) < 0) return refused(st);
    return cell->next;
}

int commit_i(res_u*, grctx* program, int node) { return end_statement(program, node, true, "commit_i"); }

int rollback_i(res_u*, grctx* program, int node) {
    return end_statement(program, node, false, "rollback_i");
}

int beg_trans() {
    if (Tralck > 0) return refused(err_tvl(49, "%s:%d.%s", SOURCE, __LINE__, "beg_trans"));
    begin_level();
    const int st = tra_beg();
    return st < 0 ? refused(st) : 0;
}

int cmt_trans(int quiet) {
    if (Pror.pr_level != Tralck) return err_tvl(32, "cmt_trans");
    const int st = end_transaction(true);
    if (quiet == 0) show(COMMITTED);
    return st;
}

int rlb_trans(int quiet, int strict) {
    if (!open_here()) return 0;
    if (Pror.pr_level != Tralck) return strict != 0 ? err_tvl(32, "rlb_trans") : 0;
    const int st = end_transaction(false);
    if (quiet == 0) show(ROLLED_BACK);
    return st;
}

int rlb_trans_final(int top) {
    if (!open_here()) return 0;
    Tralck = Pror.pr_level;
    const int st = end_transaction(false);
    if (top != 0) show(ROLLED_BACK);
    return st;
}
