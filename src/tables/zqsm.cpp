/*
 * Records sessions, their processes and their links to other folders as rows of the ASYSSM tables,
 * and checks, updates and deletes those rows. A session starts in zqsm_create_session: it draws a
 * number with uniqueid, writes the rows, and then stores the number through zqsm_set_tvluid or
 * zqsm_new_tvluid, so that later updates find the row by tvluid(1). The writers share one order of
 * calls: open the table under an abbreviation, begin a transaction unless one is open, put the
 * columns, write the row, then end the transaction if it was begun here. Smmidp links a channel to
 * its session entry.
 */
#include "tables/zqsm.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <string>

#include "comm/channel.h"
#include "comm/hostslot.h"
#include "comm/socket.h"
#include "comm/records.h"
#include "comm/sysvar.h"
#include "foundation/catalogue.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/uuid.h"
#include "server/fsq.h"
#include "store/build.h"
#include "tables/fde.h"
#include "tables/foldermap.h"
#include "server/registry.h"
#include "tables/fildesc.h"
#include "tables/filouv.h"
#include "tables/filsel.h"
#include "tables/keydef.h"
#include "tables/keyval.h"
#include "tables/rowcols.h"
#include "tables/srvreq.h"
#include "tables/srvstart.h"
#include "tables/tabsession.h"
#include "tables/tblcli.h"
#include "values/date.h"
#include "values/result.h"

// Port 0 makes zqsm_add_process record the port given by getasr. The positive row number it
// returns is folded to 0, so the caller sees success or a negative error and nothing else.
int zqsm_add_self() {
    const int st = zqsm_add_process(0, Cmhost[1], static_cast<int>(getpid()), "tovrel");
    return st < 0 ? st : 0;
}

int zqsm_add_late_process() { return usrmop(1); }

// Resolves "host@folder" by reading TVLMOTHER through a different accessor and then taking the
// name from VRefnomap. The error of that read is cleared, so a return of 0 with an empty `out`
// means that no name was found; a missing TVLMOTHER is what returns an error.
int get_apl_ref(const char* host, const char* folder, char* out) {
    if (out != nullptr) out[0] = '\0';
    varan* mother = sysvar(TVLMOTHER);
    if (mother == nullptr) return Errtvl != 0 ? -Errtvl : err_tvl(6, "tvlmother");
    const std::string designation = std::string(host != nullptr ? host : "") + "@" +
                                    (folder != nullptr ? folder : "");
    // The accessor is swapped for this one read and put back at once. Left in place, it would send
    // every later access to TVLMOTHER through io_ref_map.
    const var_accessor normal = mother->accessor;
    mother->accessor = io_ref_map;
    extsup(nullptr, designation.c_str(), nullptr, TVLMOTHER);
    mother->accessor = normal;
    raz_err();
    // The last entry of the unbroken run of names from entry 0.
    int last = -1;
    while (last + 1 <= 8 && VRefnomap[last + 1][0] != '\0') ++last;
    // With names in entries 0, 1 and 2 and entry 3 empty, `last` is 2 and VRefnomap[2] is copied,
    // cut to 12 characters. If entry 0 is empty, `last` stays -1 and `out` keeps the empty string
    // set at the start.
    if (out != nullptr && last >= 0)
        std::snprintf(out, FOLDER_NAME_SIZE, "%.12s", VRefnomap[last]);
    return 0;
}

// Notes in *already whether a transaction was open before the call. The same value must be passed
// to commit_transaction_if_needed, since it decides who ends the transaction. It is set before
// tra_beg, so it is defined even when the begin fails.
int start_transaction_if_needed(const char* label, bool* already) {
    *already = any_trans() != 0;
    if (*already) {
        tvl::log::trace(tvl::log::SESSION, "Already in transaction for %s", label);
        return 0;
    }
    tvl::log::trace(tvl::log::SESSION, "Creating transaction for %s", label);
    return tra_beg();
}

// Ends the transaction if the matching start began it. Inside an outer transaction nothing is
// committed or rolled back: the status goes up unchanged and the outer owner decides.
int commit_transaction_if_needed(bool already, int status, const char* label, int force) {
    if (already) {
        tvl::log::trace(tvl::log::SESSION, "Ignore commit %s", label);
        return status;
    }
    // The transaction begun by the matching start may already have ended in between; there is then
    // nothing to commit or roll back, and the status stands.
    if (any_trans() == 0) {
        tvl::log::trace(tvl::log::SESSION, "End %s ( %d )", label, status);
        return status;
    }
    tvl::log::trace(tvl::log::SESSION, "Commit for %s ( %d )", label, status);
    // Any status but 0 rolls back, a positive one included, unless `force` is set.
    const int st = status == 0 || force != 0 ? tra_com() : tra_rol();
    // The first failure is kept: status 0 with a tra_com result of -7 returns -7, while status -5
    // with a tra_rol result of -7 still returns -5.
    return st < 0 && status >= 0 ? st : status;
}

// A channel outside 1 to COM_IDS gives 0, the same value that zqsm_create_session stores for a
// channel before it has a session entry.
int zqsm_get_idp(int channel) {
    return channel >= 1 && channel <= COM_IDS ? Smmidp[channel] : 0;
}

namespace {

// Reads the row of the open table whose first key's first part equals the number: the read
// status (0 to 2 found, above 2 none) or the error.
int get_and_check_record(int slot, int number) {
    tvl::result value{};
    res_u* r = reinterpret_cast<res_u*>(&value);
    r->type = TYP_INTEGER;
    r->int_val = number;
    res_u* const values[] = {r, nullptr};
    unsigned char key[KEY_VALUE_MAX] = {};
    // per turns the number into the form of the table's key, and the read then looks for an equal
    // key. The row found becomes the current one, which delete_first deletes and
    // update_session_row rewrites.
    const int st = per(slot, 1, 1, key, values);
    if (st < 0) return st;
    return rd_enr(slot, FIRST_KEY, 0, 0, 1, MODE_EQUAL, key, 0, 0, 0);
}

}  // namespace

int zqsm_db_valid(int channel, int type, int number) {
    const std::string root = getRootFolder(true, nullptr, nullptr);
    tvl::log::trace(tvl::log::SESSION_ENTRY, "zqsm_db_valid - Test of existence of %d in %s", number,
                    root.c_str());
    const int st = db_is_valid(channel, type, number, root.c_str());
    tvl::log::trace(tvl::log::SESSION, "zqsm_db_valid - Result : %d", st);
    return st;
}

// Makes two tests in turn: the number must have a row in the folder's ASYSSMINTERN, and
// db_is_valid must then accept it. Without a row the result is 0 and the server is not asked; a
// negative result is an error of the open, the read or the server.
int zqsm_is_valid(const char* folder, int number) {
    // A folder "ABC" gives "ABC.ASYSSMINTERN"; a null or empty folder leaves the bare table name.
    const std::string name = folder != nullptr && folder[0] != '\0'
                                 ? std::string(folder) + ".ASYSSMINTERN"
                                 : std::string("ASYSSMINTERN");
    const int slot = ficouv(name.c_str(), "SMI0_", FOLDER_TABLE_LEVEL);
    if (slot < 0) return slot;
    s_cdf* d = nullptr;
    int st = get_cdf(slot, &d);
    if (st >= 0) st = get_and_check_record(slot, number);
    if (st < 0) {
        tvl::log::trace(tvl::log::SESSION, "Read failed (%d)", st);
    } else if (st > 2) {
        // A status above 2 means that the read worked but found no row, so the number is reported
        // as not valid rather than as an error.
        st = 0;
    } else {
        st = zqsm_db_valid(d->server, d->table_type, number);
    }
    // The table is closed: its group goes with it.
    tvg_free(gr_fil(slot));
    return st;
}

namespace {

constexpr const char* INTERN = "ASYSSMINTERN";

// Opens a session-manager table of the current folder under the abbreviation, reusing it.
int open_sm_table(const char* name, const char* abbreviation) {
    return ficouv(name, abbreviation, FOLDER_TABLE_LEVEL);
}

}  // namespace

namespace {

// Reads the row of the open table whose first key is the number and deletes it; traces what
// happened, never fails.
void delete_first(int slot, int number, const char* none) {
    // The read makes the row current and del_enr acts on the current row, so no other read of this
    // slot may come between the two.
    const int st = get_and_check_record(slot, number);
    if (st < 0) {
        tvl::log::trace(tvl::log::SESSION, "Read failed (%d)", st);
    } else if (st > 2) {
        tvl::log::trace(tvl::log::SESSION, "%s", none);
    } else if (const int deleted = del_enr(slot, 0); deleted < 0) {
        tvl::log::trace(tvl::log::SESSION, "Delete failed (%d)", deleted);
    } else {
        tvl::log::trace(tvl::log::SESSION, "Delete ok");
    }
}

// Rewrites this process's session row after `change` set its columns, in the transaction
// `label` unless one is open; the transaction ends even when the row cannot be read.
template <typename Change>
int update_session_row(const char* label, Change change) {
    // Opens the table before the transaction begins, so a failed open returns with nothing to end.
    // From there on each path goes through the commit step and closes the table.
    const int slot = open_sm_table(INTERN, "SMI0_");
    if (slot < 0) {
        tvl::log::trace(tvl::log::SESSION, "Unable to open %s (%d)", INTERN, slot);
        return slot;
    }
    bool already = false;
    int st = start_transaction_if_needed(label, &already);
    if (st >= 0) {
        // The number comes from tvluid(1), the same value that zqsm_create_session compares with 0
        // to see whether a main session exists.
        st = get_and_check_record(slot, tvluid(1));
        if (st < 0 || st > 2) {
            tvl::log::trace(tvl::log::SESSION, "Read failed (%d)", st);
        } else {
            // `change` sets columns of the row just read; the new values reach the table with
            // rw_enr, which rewrites that current row. An error from `change` skips the rewrite.
            st = change(slot);
            if (st >= 0) st = rw_enr(slot, 1, 0, MODE_CURRENT, nullptr, 0, 0);
        }
    }
    // A read that found no row arrives here with a status above 2: a transaction begun here is
    // rolled back, and the return below turns the status into 0, so a missing session row is no
    // error for the caller.
    st = commit_transaction_if_needed(already, st, label, 0);
    tvg_free(gr_fil(slot));
    return st < 0 ? st : 0;
}

}  // namespace


// LOGIN is stored in ALOGIN and FUNCTION in FONCTION. A null column counts as an empty name and
// matches neither; a null text blanks the chosen column.
int zqsm_upd_str_data(const char* column, const char* text) {
    const std::string name = column != nullptr ? column : "";
    const std::string value = text != nullptr ? text : "";
    return update_session_row("zqsm_upd_str_data", [&](int slot) {
        // Only these two names change a column; any other rewrites the row as it is.
        if (name == "LOGIN") return row_put_text(slot, "ALOGIN", value);
        if (name == "FUNCTION") return row_put_text(slot, "FONCTION", value);
        return 0;
    });
}

// Counts the users of the current folder. *count takes the raw result of get_cdf or db_nbruser, so
// after a failure there it holds the negative error, which is also returned; after a failed open
// it is 0. A count of 5 is returned as 0 with *count at 5.
int zqsm_nbruser(int* count) {
    *count = 0;
    tvl::log::trace(tvl::log::SESSION_ENTRY, "zqsm_nbruser - Compute user number");
    const int slot = open_sm_table(INTERN, "SMI0_");
    if (slot < 0) {
        tvl::log::trace(tvl::log::SESSION, "zqsm_nbruser - Unable to open ASYSSMINTERN (%d)", slot);
        return slot;
    }
    s_cdf* d = nullptr;
    int n = get_cdf(slot, &d);
    const std::string root = getRootFolder(true, nullptr, nullptr);
    // The length is bounded because a folder name that fills its whole field has no terminating
    // zero.
    const std::string folder(Vnomap[0], strnlen(Vnomap[0], FOLDER_NAME_SIZE));
    if (n >= 0) n = db_nbruser(d->server, d->table_type, folder.c_str(), root.c_str());
    tvl::log::trace(tvl::log::SESSION, "zqsm_nbruser - Number of User on %s (root folder: %s): %d",
                    folder.c_str(), root.c_str(), n);
    tvg_free(gr_fil(slot));
    *count = n;
    return n <= 0 ? n : 0;
}

namespace {

constexpr const char* PROCES = "ASYSSMPROCES";
constexpr const char* EXTERN_TABLE = "ASYSSMEXTERN";
constexpr const char* DBASSO = "ASYSSMDBASSO";
constexpr int STATUS_NONE = 4;
constexpr int HOST_TEXT_MAX = 255;

// The engine user's name, empty when none.
std::string user_name() {
    // At most 255 UTF-16 units are taken. Even at three bytes a unit, the most UTF-8 needs, this
    // is 765 bytes, so the text and its terminator fit into the 1024-byte buffer.
    size_t n = 0;
    while (n < 255 && Vtvlusr[n] != 0) ++n;
    char text[1024] = "";
    if (utf16ToBuffer(Vtvlusr, n, text, sizeof text) < 0) return "";
    return text;
}

// The columns every row written here carries: both stamps now, a fresh AUUID, the creating and
// updating user "ADMIN", and ALOGIN when asked and the engine user is known.
int put_common(int slot, bool with_login) {
    // The clock is read once, before any column is put, so CREDATTIM and UPDDATTIM of a new row
    // are equal and a clock error leaves the row untouched.
    s_dtm now{};
    uint64_t seconds = 0;
    int st = get_curent_datetime(&now);
    if (st >= 0) st = dtm2timestamp(&now, &seconds);
    if (st < 0) return st;
    tvl::result stamp{};
    res_u* r = reinterpret_cast<res_u*>(&stamp);
    r->type = TYP_DATETIME;
    r->dtm_val = seconds;
    tvl::result id{};
    res_u* u = reinterpret_cast<res_u*>(&id);
    u->type = TYP_UUIDENT;
    tvl_uuid_bin(u->uuid_val);
    // The chain stops at the first column that fails, with `st` holding its error. The row writers
    // further down use the same form.
    if ((st = row_put(slot, "CREDATTIM", r)) < 0 || (st = row_put(slot, "UPDDATTIM", r)) < 0 ||
        (st = row_put(slot, "AUUID", u)) < 0 || (st = row_put_text(slot, "CREUSR", "ADMIN")) < 0 ||
        (st = row_put_text(slot, "UPDUSR", "ADMIN")) < 0)
        return st;
    const std::string user = with_login ? user_name() : "";
    if (!user.empty() && (st = row_put_text(slot, "ALOGIN", user)) < 0) return st;
    return 0;
}

int write_row(int slot) {
    // A positive status counts as a failed write too. It is handed on so that
    // commit_transaction_if_needed rolls back, while zqsm_add_process and zqsm_create_session
    // finally report it as 0.
    const int st = wr_enr(slot, 0);
    if (st != 0) tvl::log::trace(tvl::log::SESSION, "Write failed ( %d )", st);
    return st;
}

// True when the open table has the column; the lookup's error is cleared.
bool has_column(int slot, const char* name, const char* function) {
    // Used for DBIDENT3, which the ASYSSMDBASSO table at hand may lack. That is a normal case, so
    // the error left by the lookup must not survive to be taken for a failure of a later call.
    const bool has = row_column(slot, name) != nullptr;
    if (!has) raz_err();
    tvl::log::trace(tvl::log::SESSION, "%s the column %s is %sdefined", function, name,
                    has ? "" : "not ");
    return has;
}

// Adds to the program the condition "column equals the value" on the table's field: its cell,
// or minus the error (6 naming a column the table lacks).
int equal_cell(grctx* program, const s_cdf* d, const char* column, const res_u* value) {
    const varan* field = field_named(d, column);
    if (field == nullptr) return err_tvl(6, "%s", column);
    // Cells refer to one another by number, so both operands are made first: the constant, then a
    // reference that carries the field's offset, length and type. The equality cell joins them,
    // and its number stands for the whole condition.
    const int constant = stfcst(program, value);
    if (constant < 0) return constant;
    const int reference = stfexp(program, FIELD_CELL, Vfilenume[d->base_slot], field->offset,
                                 field->length, static_cast<int>(field->type), 0);
    if (reference < 0) return reference;
    return stfexp(program, EQUAL_CELL, 0, reference, constant, 0, 0);
}

// The condition "column equals the text", as equal_cell.
int equal_text_cell(grctx* program, const s_cdf* d, const char* column, const char* text) {
    tvl::result value{};
    int st = text_value(&value, text != nullptr ? text : "");
    if (st >= 0) st = equal_cell(program, d, column, reinterpret_cast<res_u*>(&value));
    // The group is released on failure as on success, and not before equal_cell has used the
    // value.
    value.releaseGroup();
    return st;
}

// The name of a session-manager table beside the open one: its recorded name with everything
// after the first "/" replaced (the whole name when it has none).
std::string beside(int slot, const char* table) {
    char name[256] = "";
    if (nomfil(slot, name) < 0) {
        raz_err();
        return table;
    }
    const std::string recorded = name;
    const size_t cut = recorded.find('/');
    // The slash itself is kept: a recorded name "A/B" with table "C" gives "A/C", and a recorded
    // name "B" gives "C". A name that cannot be read also falls back to the bare table.
    return cut == std::string::npos ? std::string(table) : recorded.substr(0, cut + 1) + table;
}

// Slots of 0 or below are ignored, so a caller can pass the result of a failed open without
// testing it first.
void close_table(int slot) {
    if (slot > 0) tvg_free(gr_fil(slot));
}

}  // namespace

// Returns the number of the new row, a negative error, or 0 when no row was added:
// zqsm_am_i_tovrel answered 0, the table was already being opened, or the write gave a positive
// status. Port 0 stands for the port of getasr.
int zqsm_add_process(int port, const char* host, int pid, const char* program) {
    if (zqsm_am_i_tovrel() == 0) return 0;
    if (host == nullptr) host = "";
    if (program == nullptr) program = "";
    tvl::log::trace(tvl::log::SESSION_ENTRY, "add_process %d %s on %s", pid, program, host);
    // Opening the table may start its server, which comes back here for its own row while the
    // table is not open yet: that row is left out, so the open and the outer row go on.
    static bool adding = false;
    if (adding) {
        tvl::log::trace(tvl::log::SESSION, "add_process %d: %s is being opened", pid, PROCES);
        return 0;
    }
    adding = true;
    const int slot = open_sm_table(PROCES, "SMI2_");
    // Reset whatever the open returned; otherwise one failed open would make every later call
    // leave without adding its row.
    adding = false;
    if (slot < 0) {
        tvl::log::trace(tvl::log::SESSION, "Unable to open %s (%d)", PROCES, slot);
        return slot;
    }
    bool already = false;
    int st = start_transaction_if_needed("adding process", &already);
    if (st < 0) {
        close_table(slot);
        return st;
    }
    // The number is drawn inside the transaction and is the first link of the chain below, so a
    // failed uniqueid skips the columns but still reaches the step that ends the transaction.
    const int id = uniqueid(slot);
    if ((st = id) < 0 || (st = row_put_integer(slot, "PROCESSID", id)) < 0 ||
        (st = row_put_integer(slot, "SESSIONID", tvluid(1))) < 0 ||
        (st = row_put_integer(slot, "SYSTEMID", pid)) < 0 ||
        (st = row_put_integer(slot, "PORT", port != 0 ? port : getasr())) < 0 ||
        (st = row_put_text(slot, "PROCESSNAME", program)) < 0 ||
        (st = row_put_text(slot, "SERVER", host)) < 0 || (st = put_common(slot, false)) < 0)
        tvl::log::trace(tvl::log::SESSION, "Write failed ( %d )", st);
    else
        st = write_row(slot);
    st = commit_transaction_if_needed(already, st, "adding process", 0);
    close_table(slot);
    // The row's number is the channel's process reference, by which the row is deleted.
    return st < 0 ? st : st == 0 ? id : 0;
}

// Builds the condition "column equals value" and sets it on the table as a selection. The result
// is the selection's number, which narrows the reads that follow; a caller that gets one must
// remove it with razsel, as zqsm_drop_on_sid does.
int createWhere(int slot, grctx* program, s_cdf** descriptor, const char* column, int value) {
    if (program == nullptr || column == nullptr) return err_tvl(26, "createWhere");
    if (const int st = get_cdf(slot, descriptor); st < 0) return st;
    tvl::result number{};
    res_u* r = reinterpret_cast<res_u*>(&number);
    r->type = TYP_INTEGER;
    r->int_val = value;
    const int condition = equal_cell(program, *descriptor, column, r);
    return condition < 0 ? condition : cr_sel(*descriptor, program, condition);
}

// Deletes every row of the table whose SESSIONID is the number. No transaction is begun here, so
// when the call comes from zqsm_write_internal the deletions belong to its transaction and are
// rolled back with it.
int zqsm_drop_on_sid(int number, const char* path, const char* abbreviation) {
    if (zqsm_am_i_tovrel() == 0) return 0;
    const int slot = open_sm_table(path, abbreviation);
    if (slot < 0) {
        tvl::log::trace(tvl::log::SESSION, "Unable to open %s (%d)", path, slot);
        return slot;
    }
    tvl::log::trace(tvl::log::SESSION, "delete %s on SESSIONID= %lld", path,
                    static_cast<long long>(number));
    scratch_program work("createWhere");
    if (work.program == nullptr) return err_tvl(26, "zqsm_drop_on_sid");
    s_cdf* d = nullptr;
    const int selection = createWhere(slot, work.program, &d, "SESSIONID", number);
    tvl::log::trace(tvl::log::SESSION, "createWhere %s:%d", path, selection);
    if (selection < 0) return selection;
    // No key parts are given, so the cursor starts at the first row that the selection passes. The
    // loop relies on the selection for the session test and does not look at SESSIONID again.
    int st = op_for(slot, FIRST_KEY, 0, 0, 0, nullptr, nullptr, 0, 0, 0);
    // Statuses 0 to 2 mean that a row was found. The normal end is a status above 2 from the last
    // read, which the function then returns as 0.
    while (st >= 0 && st <= 2) {
        if ((st = del_enr(slot, 0)) < 0) {
            tvl::log::trace(tvl::log::SESSION, "Delete failed (%d)", st);
            break;
        }
        st = rd_enr(slot, FIRST_KEY, 0, 0, 0, MODE_CURSOR_NEXT, nullptr, 0, 0, 0);
    }
    // Removed even after a failed deletion: the table stays open, and a selection left on it would
    // hide rows from whoever reads it next. An error of the loop takes precedence over one from
    // razsel.
    const int dropped = razsel(slot, selection);
    // The table stays open: the caller may hold it under another abbreviation.
    if (st < 0) return st;
    return dropped < 0 ? dropped : 0;
}

namespace {

// Deletes the first row the DBASSO table's selection passes and every row of its session number
// in the tables beside it: 0, the read status when there is none, or minus the error.
int drop_selected_session(int dbasso, const char* ident1) {
    int st = op_for(dbasso, FIRST_KEY, 0, 0, 0, nullptr, nullptr, 0, 0, 0);
    if (st < 0) {
        tvl::log::trace(tvl::log::SESSION, "Read failed (%d)", st);
        return st;
    }
    if (st > 2) {
        tvl::log::trace(tvl::log::SESSION, "Another %s not found", ident1);
        return st;
    }
    tvl::log::trace(tvl::log::SESSION, "found another %s, deleting current", ident1);
    int old = 0;
    // The session number must be read before the row is deleted, since it is the key to the rows
    // in the other tables.
    if ((st = row_get_integer(dbasso, "SESSIONID", &old)) < 0) return st;
    if ((st = del_enr(dbasso, 0)) < 0) {
        tvl::log::trace(tvl::log::SESSION, "Delete failed ( %d )", st);
        tvl::log::trace(tvl::log::SESSION, "Error = %d", st);
        return st;
    }
    tvl::log::trace(tvl::log::SESSION, "Delete ok");
    // The abbreviations differ from the SMI0_ and SMI2_ of the writers, so the selections set by
    // zqsm_drop_on_sid do not land on the slot where zqsm_write_internal is about to build its
    // row.
    const struct {
        const char* table;
        const char* abbreviation;
    } rows[] = {{PROCES, "SM2_"}, {EXTERN_TABLE, "SM1_"}, {"ASYSSMINTERN", "SM3_"}};
    // The names are taken from beside, so the rows go from the tables next to this ASYSSMDBASSO.
    // For a distant session that is the distant folder, not the current one.
    for (const auto& r : rows)
        if ((st = zqsm_drop_on_sid(old, beside(dbasso, r.table).c_str(), r.abbreviation)) < 0)
            return st;
    return 0;
}

}  // namespace

// Drops an earlier session recorded under the same database identifiers. A result above 2 means
// that there was none, and zqsm_write_internal accepts it as success.
int zqsm_drop_session_on_dbidentifiers(int dbasso, const char* ident1, const char* ident3, int) {
    if (zqsm_am_i_tovrel() == 0) return 0;
    tvl::log::trace(tvl::log::SESSION_ENTRY, "zqsm_drop_session_on_dbidentifiers tb_rcl(%i)=%i", dbasso,
                    tb_rcl(dbasso));
    const bool third = has_column(dbasso, "DBIDENT3", "zqsm_drop_session_on_dbidentifiers");
    scratch_program work("zqsm_drop_session_on_dbidentifiers");
    if (work.program == nullptr) return err_tvl(26, "zqsm_drop_session_on_dbidentifiers");
    s_cdf* d = nullptr;
    int st = get_cdf(dbasso, &d);
    if (st < 0) return st;
    int condition = equal_text_cell(work.program, d, "DBIDENT1", ident1);
    // With DBIDENT3 in the table both identifiers must match; without it DBIDENT1 alone decides.
    // An error from the second cell replaces the condition, so cr_sel is not called with half of
    // it.
    if (condition >= 0 && third) {
        const int more = equal_text_cell(work.program, d, "DBIDENT3", ident3);
        condition = more < 0 ? more : stfexp(work.program, AND_CELL, 0, condition, more, 0, 0);
    }
    const int selection = condition < 0 ? condition : cr_sel(d, work.program, condition);
    if (selection < 0) {
        tvl::log::trace(tvl::log::SESSION, "zqsm_drop_session_on_dbidentifiers invalid expression:%i",
                        selection);
        return selection;
    }
    st = drop_selected_session(dbasso, ident1);
    // The table belongs to the caller, who goes on to write through it, so the selection is
    // removed whether or not the deletion worked.
    const int dropped = razsel(dbasso, selection);
    return st < 0 || dropped >= 0 ? st : dropped;
}

// Writes the session's row to `intern` and its database identifiers to `dbasso` under one number
// and in one transaction. Both slots stay open for the caller to close.
int zqsm_write_internal(int intern, int dbasso, int number, int nature, const char* folder,
                        const char* ident1, const char* ident2, const char* ident3, int main) {
    tvl::log::trace(tvl::log::SESSION_ENTRY, "zqsm_write_internal ident1:%s ident2:%s ident3:%s", ident1,
                    ident2, ident3);
    bool already = false;
    int st = start_transaction_if_needed("Writing internal", &already);
    if (st < 0) return st;
    if (zqsm_am_i_tovrel() != 0) {
        // The drop reads and deletes through `dbasso` itself, so it has to run before any column
        // of the new row is put there.
        st = zqsm_drop_session_on_dbidentifiers(dbasso, ident1, ident3, 0);
        if (st < 0) return commit_transaction_if_needed(already, st, "writing internal", 0);
        st = 0;
    }
    const std::string fold = folder != nullptr && folder[0] != '\0'
                                 ? std::string(folder)
                                 : std::string(Vnomap[0], strnlen(Vnomap[0], FOLDER_NAME_SIZE));
    const char* remote = Cmhost[main != 0 ? 0 : 1];
    // The columns of both rows are put before either row is written, so a column that fails ends
    // the transaction with neither row added. When DBIDENT3 is missing, has_column makes its &&
    // false and the chain simply goes on.
    if ((st = row_put_integer(intern, "SESSIONID", number)) < 0 ||
        (st = row_put_text(intern, "FOLD", fold)) < 0 ||
        (st = row_put_text(intern, "LAN", std::string(Vmessname, strnlen(Vmessname, sizeof Vmessname)))) < 0 ||
        (st = row_put_text(intern, "REMOTE", remote)) < 0 ||
        (st = row_put_integer(intern, "SESSIONTYPE", Vtvltyp)) < 0 ||
        (st = row_put_text(intern, "SYSTEMUSER", getUserName())) < 0 ||
        (st = row_put_integer(intern, "NATURE", nature)) < 0 || (st = put_common(intern, true)) < 0 ||
        (st = row_put_integer(dbasso, "SESSIONID", number)) < 0 ||
        (st = row_put_text(dbasso, "DBIDENT1", ident1)) < 0 ||
        (st = row_put_text(dbasso, "DBIDENT2", ident2)) < 0 ||
        (has_column(dbasso, "DBIDENT3", "zqsm_write_internal") &&
         (st = row_put_text(dbasso, "DBIDENT3", ident3)) < 0) ||
        (st = put_common(dbasso, false)) < 0)
        return commit_transaction_if_needed(already, st, "writing internal", 0);
    // The second row is tried when the first gave exactly 0. Any other status reaches the commit
    // step and rolls back a transaction begun here, the drop of the older session included.
    st = write_row(intern);
    if (st == 0) st = write_row(dbasso);
    return commit_transaction_if_needed(already, st, "writing internal", 0);
}

// Links this process's session, tvluid(1), to the session number `distant` of another folder.
// zqsm_create_session passes 0 when the database gave no identifier and no distant session was
// written.
int zqsm_write_external(int extern_slot, int pid, int distant, const char* folder,
                        const char* host, int port) {
    tvl::log::trace(tvl::log::SESSION_ENTRY, "Create external folder %s@%s", host, folder);
    bool already = false;
    int st = start_transaction_if_needed("Writing external", &already);
    if (st < 0) return st;
    if ((st = row_put_integer(extern_slot, "PROCESSID", pid)) >= 0 &&
        (st = row_put_integer(extern_slot, "SESSIONID", tvluid(1))) >= 0 &&
        (st = row_put_integer(extern_slot, "ESESSIONID", distant)) >= 0 &&
        (st = row_put_text(extern_slot, "FOLD", folder != nullptr ? folder : "")) >= 0 &&
        (st = row_put_text(extern_slot, "SERVER", host != nullptr ? host : "")) >= 0 &&
        (st = row_put_integer(extern_slot, "PORT", port)) >= 0 &&
        (st = put_common(extern_slot, true)) >= 0)
        st = write_row(extern_slot);
    return commit_transaction_if_needed(already, st, "writing external", 0);
}

// On entry *channel is a channel number; on return it is the session entry kept for that channel,
// or 0. With *channel at 3 and Smmidp[3] at 2 the caller gets 2 back. The function returns 0 on
// each path, failures included.
int zqsm_del_process(const char* prefix, int pid, int* channel) {
    const int id = channel != nullptr ? *channel : 0;
    if (channel != nullptr) *channel = 0;
    if (zqsm_am_i_tovrel() == 0) return 0;
    tvl::log::trace(tvl::log::SESSION_ENTRY, "Deleting process %d", pid);
    // The channel's entry goes back whatever happens to the rows, so that the caller frees it.
    if (channel != nullptr) *channel = zqsm_get_idp(id);
    const std::string name = prefix != nullptr && prefix[0] != '\0'
                                 ? std::string(prefix) + "." + PROCES
                                 : std::string(PROCES);
    const int processes = open_sm_table(name.c_str(), "SMI2_");
    if (processes < 0) {
        tvl::log::trace(tvl::log::SESSION, "Unable to open %s (%d)", name.c_str(), processes);
        raz_err();
        return 0;
    }
    bool already = false;
    if (start_transaction_if_needed("deleting process", &already) < 0) {
        raz_err();
        return 0;
    }
    // The number is matched against the table's first key, so `pid` is the row number returned by
    // zqsm_add_process and not the system's process id, which that function stores in SYSTEMID.
    delete_first(processes, pid, "No process found !!!!");
    const int externs = open_sm_table(EXTERN_TABLE, "SMI1_");
    if (externs < 0)
        tvl::log::trace(tvl::log::SESSION, "Unable to open %s (%d)", EXTERN_TABLE, externs);
    else
        delete_first(externs, pid, "No Extern found");
    // Status 0 is passed whatever the deletions gave, so a process row that was deleted is
    // committed even when the ASYSSMEXTERN table could not be opened.
    commit_transaction_if_needed(already, 0, "deleting process", 0);
    // Failures are only traced; the tables stay open for the next deletion.
    raz_err();
    return 0;
}

int zqsm_set_login_peer_type_pcs(const char16_t* login, const char* peer, int type, int value) {
    // Stays empty when the login is null or cannot be converted; ALOGIN is then blanked, not left
    // at its old value.
    std::string user;
    if (login != nullptr) {
        size_t n = 0;
        while (n < 255 && login[n] != 0) ++n;
        char text[1024] = "";
        if (utf16ToBuffer(login, n, text, sizeof text) >= 0) user = text;
    }
    tvl::log::trace(tvl::log::SESSION_ENTRY, "zqsm_set_login_peer_type_pcs login:%s peer:%s", user.c_str(),
                    peer != nullptr ? peer : "");
    return update_session_row("zqsm_set_login_peer_type_pcs", [&](int slot) {
        int st = row_put_integer(slot, "SESSIONTYPE", type);
        if (st >= 0) st = row_put_integer(slot, "PROCESSTVL", value);
        if (st >= 0) st = row_put_text(slot, "ALOGIN", user);
        if (st >= 0) st = row_put_text(slot, "PEER", peer != nullptr ? peer : "");
        return st;
    });
}

int zqsm_set_pcs(int value) {
    return update_session_row("zqsm_set_pcs",
                              [&](int slot) { return row_put_integer(slot, "PROCESSTVL", value); });
}

// While tvluid(1) is 0, the call creates the main session in the current folder's tables.
// Afterwards it writes a session into the distant folder's tables and links it to this one in
// ASYSSMEXTERN. Tables that cannot be opened give a trace and 0, so the connection goes on without
// a record; errors from db_get_ident and from the writes are returned.
int zqsm_create_session(const char* dbhost, const char* folder, int channel, int type) {
    if (zqsm_am_i_tovrel() == 0) return 0;
    if (dbhost == nullptr) dbhost = "";
    if (folder == nullptr) folder = "";
    const bool main = tvluid(1) == 0;
    std::string root = getRootFolder(true, nullptr, nullptr);
    if (!main) {
        // For a distant folder the identifiers are asked for with its own reference folder. If
        // none is found, the local root folder stays in use.
        char reference[FOLDER_NAME_SIZE] = "";
        if (get_apl_ref(dbhost, folder, reference) >= 0 && reference[0] != '\0') root = reference;
        raz_err();
    }
    tvl::log::trace(tvl::log::SESSION_ENTRY, "zqsm_create_session (root folder=%s)", root.c_str());
    char ident1[256] = "";
    char ident2[256] = "";
    char ident3[256] = "";
    int st = db_get_ident(channel, type, ident1, ident2, ident3, root.c_str());
    if (st < 0) return st;
    // Cleared before the branches, so that an early return cannot leave the channel with the entry
    // of a former session.
    if (channel >= 1 && channel <= COM_IDS) Smmidp[channel] = 0;
    if (main) {
        if (ident1[0] == '\0') {
            tvl::log::trace(tvl::log::SESSION, "Warning : Too lower protocol for SM on main session");
            return 0;
        }
        tvl::log::trace(tvl::log::SESSION, "Write main session internal with database id:%s, %s",
                        ident1, ident2);
        const int intern = open_sm_table(INTERN, "SMI0_");
        // Each step runs if the one before it succeeded, and a single test then covers all three.
        // An `intern` of -6, for example, gives a `number` of -6 and a `dbasso` of -1, and
        // close_table later ignores the negative slot.
        const int number = intern > 0 ? uniqueid(intern) : intern;
        const int dbasso = intern > 0 && number >= 0 ? open_sm_table(DBASSO, "SMI3_") : -1;
        if (intern < 0 || number < 0 || dbasso < 0) {
            raz_err();
            tvl::log::trace(tvl::log::SESSION, "Warning : No %s table", intern < 0 || number < 0 ? INTERN : DBASSO);
            close_table(intern);
            return 0;
        }
        tvl::log::trace(tvl::log::SESSION, "Write main session internal with uid :%d", number);
        st = zqsm_write_internal(intern, dbasso, number, 1, nullptr, ident1, ident2, ident3, 1);
        if (st == 0) {
            // The number is stored after both rows were written, so a failed write leaves
            // tvluid(1) at 0 and a later call tries the main session again. The channel gets entry
            // 1, the one that tvluid(1) reads.
            const int set = zqsm_set_tvluid(number);
            if (set < 0) st = set;
            else if (channel >= 1 && channel <= COM_IDS) Smmidp[channel] = 1;
        }
        close_table(dbasso);
        close_table(intern);
        return st < 0 ? st : 0;
    }
    tvl::log::trace(tvl::log::SESSION, "Write external session");
    const int extern_slot = open_sm_table(EXTERN_TABLE, "_SME1");
    if (extern_slot < 0) {
        raz_err();
        tvl::log::trace(tvl::log::SESSION, "Warning : No %s table", EXTERN_TABLE);
        return 0;
    }
    // "host:port", or the host alone on the listener's port.
    std::string host(dbhost, strnlen(dbhost, HOST_TEXT_MAX));
    int port = getasr();
    // "srv:1801" becomes host "srv" and port 1801. Text after the colon that does not start with a
    // number gives port 0.
    if (const size_t colon = host.find(':'); colon != std::string::npos) {
        port = std::atoi(host.c_str() + colon + 1);
        host.resize(colon);
    }
    const int pid = get_prid(channel);
    if (ident1[0] == '\0') {
        st = zqsm_write_external(extern_slot, pid, 0, folder, host.c_str(), port);
        if (st == 0) tvl::log::trace(tvl::log::SESSION, "Warning : Too lower protocol for SM");
        close_table(extern_slot);
        return st < 0 ? st : 0;
    }
    char reference[FOLDER_NAME_SIZE] = "";
    get_apl_ref(dbhost, folder, reference);
    raz_err();
    tvl::log::trace(tvl::log::SESSION, "Distant reference application %s %s", dbhost, reference);
    const std::string distant_intern = std::string(dbhost) + "@" + reference + "." + INTERN;
    const std::string distant_dbasso = std::string(dbhost) + "@" + reference + "." + DBASSO;
    const int intern = open_sm_table(distant_intern.c_str(), "SMI0_");
    const int number = intern > 0 ? uniqueid(intern) : intern;
    tvl::log::trace(tvl::log::SESSION, "Write distant internal %s@%s", dbhost, reference);
    const int dbasso = intern > 0 && number >= 0 ? open_sm_table(distant_dbasso.c_str(), "SMI3_") : -1;
    if (intern < 0 || number < 0 || dbasso < 0) {
        raz_err();
        tvl::log::trace(tvl::log::SESSION, "Warning : No %s table", intern < 0 || number < 0 ? INTERN : DBASSO);
        close_table(intern);
        close_table(extern_slot);
        return 0;
    }
    // The distant rows come first because the local row records their number in ESESSIONID. The 2
    // is stored as NATURE, where a main session has 1.
    st = zqsm_write_internal(intern, dbasso, number, 2, folder, ident1, ident2, ident3, 0);
    if (st == 0) st = zqsm_write_external(extern_slot, pid, number, folder, host.c_str(), port);
    if (st == 0) {
        // A distant session gets an entry of its own from zqsm_new_tvluid. It is kept for the
        // channel so that zqsm_del_process can hand it back when the process is removed.
        const int entry = zqsm_new_tvluid(number);
        if (entry < 0) st = entry;
        else if (channel >= 1 && channel <= COM_IDS) Smmidp[channel] = entry;
    }
    close_table(dbasso);
    close_table(intern);
    close_table(extern_slot);
    return st < 0 ? st : 0;
}

void register_session_manager() {
    // Static because its address is handed to set_session_manager, and the structure has to
    // outlive this call.
    static const session_manager_ops operations = {zqsm_add_process, get_apl_ref};
    set_session_manager(&operations);
    // Writes of a table's description through this process's file layer drop its cached copy.
    ::unloadFde = fde::unloadFde;
}
