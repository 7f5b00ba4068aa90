#include "tables/symlock.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "comm/classes.h"
#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/tvf.h"
#include "server/registry.h"
#include "tables/fildesc.h"
#include "tables/filouv.h"
#include "tables/foldermap.h"
#include "tables/keeperr.h"
#include "tables/keyval.h"
#include "tables/rowcols.h"
#include "tables/tabsession.h"
#include "tables/tblcli.h"
#include "tables/zqsm.h"
#include "values/date.h"
#include "values/convert.h"
#include "values/result.h"

using tvl::log::GENERAL;

namespace {

// Columns of a lock row, in table order.
enum column { LCKSYM, LCKIND, LCKPID, LCKFLG, LCKDAT, LCKTIM, COLUMNS };

constexpr int SYMBOL_MAX = 255;
constexpr int STATUS_DUPLICATE = 3;
constexpr int SECOND_KEY = 2;
// The registry of the current folder's processes.
constexpr int FOLDER_REGISTRY = 2;

// The lock table as an operation uses it: its slot, its descriptor, the first column after the
// update tick, the number of lock columns it has, the registry holding this process's id and
// that id.
struct lock_table {
    int slot = 0;
    s_cdf* d = nullptr;
    int first = 0;
    int columns = 0;
    int registry = FOLDER_REGISTRY;
    int pid = 0;
    bool other_folder = false;
    // The registry is the session-manager entry of the lock table's channel.
    bool session_entry = false;
    // The registry is a connection to the other folder's ".users" made here.
    bool connected = false;
    std::string folder;
};

bool is_current_folder(const char* folder) {
    return folder == nullptr || folder[0] == '\0' ||
           std::strncmp(folder, Vnomap[0], FOLDER_NAME_SIZE) == 0;
}

// The record variable of lock column c.
varan* column_var(const lock_table& t, int c) {
    return cher_var(t.d->record_class, t.d->fields[t.first + c].name);
}

// Assigns a value to lock column c when the table has it.
int put(const lock_table& t, int c, res_u* value) {
    if (c >= t.columns) return 0;
    varan* v = column_var(t, c);
    if (v == nullptr) return err_tvl(26, "ad_lck column %d", c + 1);
    const int16_t index = v->low;
    return assign(v, &index, 1, value);
}

int put_integer(const lock_table& t, int c, int n) {
    tvl::result value{};
    res_u* r = reinterpret_cast<res_u*>(&value);
    r->type = TYP_INTEGER;
    r->int_val = n;
    return put(t, c, r);
}

int put_symbol(const lock_table& t, const char* symbol) {
    if (t.columns <= LCKSYM) return 0;
    tvl::result value{};
    int rc = text_value(&value, std::string(symbol, strnlen(symbol, SYMBOL_MAX)));
    if (rc >= 0) rc = put(t, LCKSYM, reinterpret_cast<res_u*>(&value));
    value.releaseGroup();
    return rc < 0 ? rc : 0;
}

// The Integer in lock column c of the current record; 0 when the table lacks the column.
int get_integer(const lock_table& t, int c, int* out) {
    *out = 0;
    if (c >= t.columns) return 0;
    varan* v = column_var(t, c);
    if (v == nullptr) return err_tvl(26, "ad_lck column %d", c + 1);
    const int16_t index = v->low;
    tvl::result value{};
    res_u* r = reinterpret_cast<res_u*>(&value);
    int rc = get_value(v, &index, 1, r);
    if (rc >= 0) rc = exintg(r, out);
    value.releaseGroup();
    return rc < 0 ? rc : 0;
}

// The designation of the folder's process registry, its ".users" file, as the registry takes it:
// the file's host and physical path (a folder-relative designation would be taken in "sem").
int users_designation(const std::string& folder, std::string* out) {
    s_chf chf;
    int st = getFileCanonicalPath(&chf, "", ".users", "", folder.c_str(), "", nullptr);
    if (st < 0) return st;
    char physical[256] = "";
    if ((st = tvf_path(&chf, physical)) < 0) return st;
    *out = std::string(chf.host != nullptr ? chf.host : "") + "@" + physical;
    return 0;
}

// Opens the lock table of the folder and finds this process's registry and id there.
int open_lock_table(const char* folder, lock_table* t) {
    t->other_folder = !is_current_folder(folder);
    if (t->other_folder) {
        t->folder = folder;
        const std::string name = t->folder + "." + Vtvltlk;
        t->slot = ficouv(name.c_str(), "alk_", FOLDER_TABLE_LEVEL);
    } else {
        t->slot = ficouv(Vtvltlk, "lck_", FOLDER_TABLE_LEVEL);
    }
    if (t->slot < 0) return t->slot;
    int st = get_cdf(t->slot, &t->d);
    if (st < 0) return st;
    t->first = t->d->has_updtick != 0 ? 1 : 0;
    t->columns = t->d->field_count - t->first;
    if (t->columns > COLUMNS) return err_tvl(26, "ad_lck");
    t->registry = FOLDER_REGISTRY;
    if (t->other_folder) {
        const int entry = zqsm_get_idp(t->d->server);
        if (entry != 0) {
            t->registry = entry;
            t->session_entry = true;
        } else {
            std::string users;
            if ((st = users_designation(t->folder, &users)) < 0) return st;
            if ((st = conusr(users.c_str())) < 0) return st;
            t->registry = st;
            t->connected = true;
        }
    }
    t->pid = tvluid(t->registry);
    return 0;
}

// A failure in another folder drops the connection to its registry made here (never registry
// 2, nor the session-manager entry of the channel, which belongs to the channel's session).
int closing(const lock_table& t, int status) {
    if (status < 0 && t.connected && t.registry != FOLDER_REGISTRY) dcnusr(t.registry);
    return status;
}

// 1 when the holder of a row is alive. A session-manager entry has no registry file to test:
// its holders are sessions.
int holder_alive(const lock_table& t, int holder) {
    if (t.session_entry || zqsm_get_mode(t.registry) != 0)
        return zqsm_is_valid(t.other_folder ? t.folder.c_str() : "", holder);
    return isvusr(t.registry, holder);
}

// The first key's value of (symbol, index) into key: 0 or the error.
int row_key(const lock_table& t, const char* symbol, int index, unsigned char* key) {
    int st = put_symbol(t, symbol);
    if (st >= 0) st = put_integer(t, LCKIND, index);
    if (st >= 0) st = pec(t.slot, FIRST_KEY, 0, key);
    return st < 0 ? st : 0;
}

// Reads the row of (symbol, index) into the record: the read status (0 to 2 found, above 2
// none) or the error.
int read_row(const lock_table& t, const char* symbol, int index) {
    unsigned char key[KEY_VALUE_MAX] = {};
    const int st = row_key(t, symbol, index, key);
    if (st < 0) return st;
    return rd_enr(t.slot, FIRST_KEY, 0, 0, 0, MODE_EQUAL, key, 0, 0, 0);
}

// The values of a new row of this process.
int fill_row(const lock_table& t, const char* symbol, int index, int in_transaction) {
    int st = put_symbol(t, symbol);
    if (st >= 0) st = put_integer(t, LCKIND, index);
    if (st >= 0) st = put_integer(t, LCKPID, t.pid);
    if (st >= 0) st = put_integer(t, LCKFLG, in_transaction != 0 ? 1 : 0);
    if (st >= 0 && t.columns > LCKDAT) {
        tvl::result date{};
        res_u* r = reinterpret_cast<res_u*>(&date);
        r->type = TYP_DATE;
        r->date_val = today();
        st = put(t, LCKDAT, r);
    }
    if (st >= 0) st = put_integer(t, LCKTIM, heure());
    return st;
}

// One attempt at writing the row: 0 written or held by this process, 1 held by another live
// process, 2 a dead holder's row removed (the caller tries again), or minus the error.
int attempt(const lock_table& t, const char* symbol, int index, int in_transaction) {
    int st = fill_row(t, symbol, index, in_transaction);
    if (st < 0) return st;
    st = wr_enr(t.slot, 0);
    if (st <= 0) return st;
    if (st != STATUS_DUPLICATE) return err_tvl(45, "lock");
    st = read_row(t, symbol, index);
    if (st < 0) return st;
    // The row went away between the write and the read: the caller tries again later.
    if (st > 2) return 1;
    int holder = 0;
    if ((st = get_integer(t, LCKPID, &holder)) < 0) return st;
    if (holder == t.pid) return 0;
    const int alive = holder_alive(t, holder);
    if (alive < 0) return alive;
    if (alive != 0) return 1;
    tvl::log::trace(GENERAL, "ad_lck %s: holder %d is gone, its row is removed", symbol, holder);
    st = del_enr(t.slot, 0);
    return st < 0 ? st : 2;
}

}  // namespace

int ad_lck(const char* symbol, int index, int in_transaction, const char* folder) {
    if (symbol == nullptr) symbol = "";
    tvl::log::trace(GENERAL, "ad_lck(%s)", symbol);
    if (Vtvltlk[0] == '\0') return 0;
    lock_table t;
    int st = open_lock_table(folder, &t);
    if (st < 0) return closing(t, st);
    // A row names its holder by a registry slot: without one this process could not tell its
    // own rows from another's, and every other process would take the row for a dead holder's.
    if (t.pid == 0)
        return closing(t, err_tvl(45, "ad_lck(%.64s): no slot of this process in the registry",
                                  symbol));
    bool already = false;
    st = start_transaction_if_needed("ad_lck", &already);
    if (st < 0) return closing(t, st);
    st = attempt(t, symbol, index, in_transaction);
    if (st == 2) {
        // The second attempt: a dead holder's row met again is removed, the lock is not taken.
        st = attempt(t, symbol, index, in_transaction);
        if (st == 2) st = 1;
    }
    st = commit_transaction_if_needed(already, st, "ad_lck", 0);
    return closing(t, st);
}

int ad_ulk(const char* symbol, int index, int in_transaction, const char* folder) {
    if (symbol == nullptr) symbol = "";
    if (Vtvltlk[0] == '\0') return 0;
    lock_table t;
    int st = open_lock_table(folder, &t);
    if (st < 0) return closing(t, st);
    unsigned char key[KEY_VALUE_MAX] = {};
    // A key that cannot be built, or no row: nothing to release.
    if (row_key(t, symbol, index, key) < 0) {
        raz_err();
        return 2;
    }
    st = rd_enr(t.slot, FIRST_KEY, 0, 0, 0, MODE_EQUAL, key, 0, 0, 0);
    if (st < 0) return closing(t, st);
    if (st > 2) return 2;
    int holder = 0;
    int flag = 0;
    if ((st = get_integer(t, LCKPID, &holder)) < 0 || (st = get_integer(t, LCKFLG, &flag)) < 0)
        return closing(t, st);
    bool remove = false;
    int result = 0;
    if (holder != t.pid) {
        const int alive = holder_alive(t, holder);
        if (alive < 0) return closing(t, alive);
        remove = alive == 0;
        result = 2;
    } else {
        // A transaction lock released while its transaction lasts stays until the end.
        remove = in_transaction == 0 || flag == 0;
    }
    if (!remove) return 0;
    bool already = false;
    st = start_transaction_if_needed("ad_ulk", &already);
    if (st < 0) return closing(t, st);
    const int deleted = del_enr(t.slot, 0);
    // The deletion's transaction is committed whatever the deletion gave.
    st = commit_transaction_if_needed(already, 0, "ad_ulk", 1);
    if (deleted < 0) return closing(t, deleted);
    if (st < 0) return closing(t, st);
    return closing(t, holder != t.pid ? result : deleted);
}

namespace {

int release_transaction_locks() {
    lock_table t;
    int st = open_lock_table("", &t);
    if (st < 0) return st;
    if (t.columns <= LCKFLG) return 0;
    // Both bounds of the cursor: (this process, 1).
    if ((st = put_integer(t, LCKPID, t.pid)) < 0 || (st = put_integer(t, LCKFLG, 1)) < 0) return st;
    unsigned char bound[KEY_VALUE_MAX] = {};
    if ((st = pec(t.slot, SECOND_KEY, 2, bound)) < 0) return st;
    st = op_for(t.slot, SECOND_KEY, 0, 0, 2, bound, bound, 0, 0, 0);
    int count = 0;
    while (st >= 0 && st <= 2) {
        int holder = 0;
        int flag = 0;
        if ((st = get_integer(t, LCKPID, &holder)) < 0 || (st = get_integer(t, LCKFLG, &flag)) < 0)
            return st;
        if (holder == t.pid && flag != 0) {
            if ((st = del_enr(t.slot, 0)) < 0) return st;
            ++count;
        }
        st = rd_enr(t.slot, SECOND_KEY, 0, 0, 2, MODE_CURSOR_NEXT, bound, 0, 0, 0);
    }
    return st < 0 ? st : count;
}

}  // namespace

int ad_ulo() {
    if (Vtvltlk[0] == '\0') return 0;
    const kept_error before;
    return release_transaction_locks();
}
