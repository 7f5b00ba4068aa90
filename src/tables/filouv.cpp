/*
 * Turns table entries into open slots. opifnot first looks for a slot that can be reused for each
 * entry, then opens the rest through loadTable. loadTable fills a temporary descriptor and starts
 * its server, and f_load copies that descriptor into a memory group, opens the table and has
 * cre_FG build its classes. setabf and inikey run last, because both work on the descriptor
 * already installed in the slot. The arrays Abvfil, Vfilenume and Fbuf, indexed by slot, are
 * shared state, and failures travel as negative codes beside the recorded error in Errtvl.
 */
#include "tables/filouv.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "comm/channel.h"
#include "comm/classes.h"
#include "comm/request.h"
#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "foundation/cbu.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "store/build.h"
#include "store/grctx.h"
#include "tables/dclkey.h"
#include "tables/fde.h"
#include "tables/filclo.h"
#include "tables/fildesc.h"
#include "tables/filsel.h"
#include "tables/fsrdisp.h"
#include "tables/kcst.h"
#include "tables/keyctx.h"
#include "tables/mirrored.h"
#include "tables/sfio.h"
#include "tables/srvreq.h"
#include "tables/srvstart.h"
#include "tables/tabsysvar.h"
#include "tables/tblcli.h"
#include "tables/vtbisf.h"
#include "values/result.h"
#include "values/varan.h"
#include "values/layout.h"

// Points into the static string inside sethtqor, so a value read here must not be kept across a
// later call, which rewrites that string.
const char* Hstqor = nullptr;

void sethtqor(const char* text) {
    static std::string host;
    if (text == nullptr) {
        Hstqor = nullptr;
        return;
    }
    // strnlen stops at 255 characters, so a longer text is cut there. An empty text still gives a
    // non-null pointer, which readers can tell apart from the null of an unset host.
    host.assign(text, strnlen(text, 255));
    Hstqor = host.c_str();
}

namespace {

constexpr const char* SOURCE = "src/filouv";
constexpr int KEY_PART_CELL = 114;
constexpr int FIELD_CELL = 336;
// Width of one column of a type 3 entry: column i starts at 255 * i, so three columns lie at 0,
// 255 and 510 in a record of 765 bytes.
constexpr int SYS_COLUMN = 255;

// Names that differ only after their 254th character count as equal here, and abbreviations below
// after their eighth.
bool same_name(const char* a, const char* b) { return std::strncmp(a, b, 254) == 0; }
bool same_abbrev(const char* a, const char* b) { return std::strncmp(a, b, 8) == 0; }
// These types take their layout from a stored description read by loadFDE. Types 3 and 6 bring
// their columns in the entry itself and therefore skip the steps that need a description.
bool described_type(int type) { return type == 0 || type == 1 || type == 2 || type == 4 || type == 5; }

int where(int code, int line, const char* function) {
    return err_tvl(code, "%s:%d.%s", SOURCE, line, function);
}

// Keys of a description, the extra key included.
int description_keys(const s_cdf* d) {
    // A missing key array gives 0 whatever the counts say. Two declared keys and an extra key give
    // 3, so loops over desc_keys reach the extra key as well.
    return d->desc_keys == nullptr ? 0 : d->desc_key_count + (d->extra_key != nullptr ? 1 : 0);
}

}  // namespace

// Null arguments are stored as empty strings and the abbreviation is cut at eight characters. The
// slot indexes Abvfil directly, so the caller must pass one within its range.
int setabf(int slot, const char* abbreviation, const char* name, int level) {
    s_abvfil& e = Abvfil[slot];
    std::snprintf(e.abbrev, sizeof e.abbrev, "%.8s", abbreviation != nullptr ? abbreviation : "");
    std::snprintf(e.name, sizeof e.name, "%s", name != nullptr ? name : "");
    e.level = level;
    e.slot = slot;
    setMaxAbvfil(slot);
    return 0;
}

// Reads the whole description into a temporary group just to copy its abbreviation, and frees the
// group on success and failure alike. Types without a description leave the entry untouched and
// return 0.
int gt_fab(sfio* entry) {
    if (!described_type(entry->fio_typ)) return 0;
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::TABLES, "gt_fab");
    // An error already recorded by the allocation is passed on as it stands; code 31 is recorded
    // only when there is none. The same pattern follows the other allocations of this kind.
    if (group == 0) return Errtvl != 0 ? -Errtvl : err_tvl(31, "gt_fab");
    s_cdf d{};
    const int st = loadFDE(&d, entry->fio_pa, group, nullptr, "", 0);
    if (st >= 0) std::snprintf(entry->fio_ab, sizeof entry->fio_ab, "%.8s", d.abbrev);
    tvg_free(group);
    return st < 0 ? st : 0;
}

// Scans the slots from 1, which leaves 0 free to mean that none fits. A candidate must carry the
// entry's table name and must not be a link; a candidate whose group is kept must also have the
// same abbreviation.
int gtifnot(sfio* entry, int level) {
    int found = 0;
    int found_level = 0;
    for (int slot = 1; slot < MAXFILE; ++slot) {
        s_cdf* d = nullptr;
        // A slot without a usable descriptor is an ordinary case in this scan, so the error it
        // records is cleared and does not reach the caller.
        if (cl_ok(slot) < 0 || get_cdf(slot, &d) < 0) {
            raz_err();
            continue;
        }
        const s_abvfil& e = Abvfil[slot];
        const bool kept = tvg_ikeep(gr_fil(slot)) != 0;
        if (!same_name(e.name, entry->fio_pa)) {
            // A different table matters only as a conflict: in use, at the same positive level and
            // under the same abbreviation, it would make that abbreviation ambiguous.
            if (kept && level > 0 && e.level == level && same_abbrev(e.abbrev, entry->fio_ab))
                return err_tvl(28, "%.8s", entry->fio_ab);
            continue;
        }
        if (d->is_link != 0) continue;
        // For a table in use and a requested level of 3, one opened at level 2 is passed over, one
        // at level 3 is error 28, and one at level 0 or 5 stays a candidate.
        if (kept) {
            if (!same_abbrev(e.abbrev, entry->fio_ab)) continue;
            if (e.level < level && e.level > 0) continue;
            if (level > 0 && e.level == level) return err_tvl(28, "%.8s", entry->fio_ab);
        }
        // Prefers the requested level, otherwise the lowest level seen. With level 3 requested and
        // candidates at 5, 2, 3 and 1 in slot order, 2 replaces 5, 3 replaces 2, and 1 then leaves
        // 3 in place.
        if (found == 0 || (e.level > found_level ? e.level == level : found_level != level)) {
            found = slot;
            found_level = e.level;
        }
    }
    entry->abbrev_changed = 0;
    if (found == 0) return 0;
    // A kept table had to match the abbreviation above, so a rename touches only a cached one.
    // Abvfil, the descriptor and the record class name change together, since lookups by
    // abbreviation read more than one of them.
    if (!same_abbrev(Abvfil[found].abbrev, entry->fio_ab)) {
        s_cdf* d = nullptr;
        get_cdf(found, &d);
        std::snprintf(Abvfil[found].abbrev, sizeof Abvfil[found].abbrev, "%.8s", entry->fio_ab);
        std::snprintf(d->abbrev, sizeof d->abbrev, "%.8s", entry->fio_ab);
        if (d->record_class > 0 && Class[d->record_class] != nullptr)
            std::snprintf(Class[d->record_class]->name, 9, "%.8s", entry->fio_ab);
        // opifnot reads this mark in its second pass and hands the new abbreviation to razlog_fil,
        // which passes it on to the server.
        entry->abbrev_changed = 1;
    }
    entry->slot = static_cast<uint16_t>(found);
    return found;
}

// Works in two passes. The first finds reusable slots and marks their groups kept; the second
// resets those tables and loads the others. They must stay apart, because installing a table frees
// an unkept group found in its slot, which could be one that a later entry was going to reuse.
int opifnot(sfio* entries, int count, int level) {
    if (count < 0) return err_tvl(26, "opifnot");
    if (count == 0) count = 1;
    // A count above 255 is a bad argument, error 26; a smaller one that still exceeds M_isam is
    // error 29.
    if (count > M_isam) {
        if (count > 255) return err_tvl(26, "opifnot");
        return where(29, 191, "opifnot");
    }
    for (int i = 0; i < count; ++i) {
        sfio& e = entries[i];
        e.slot = 0;
        int slot = 0;
        // An entry with a name may be reused or loaded, and types 3 and 6 are loaded afresh. An
        // entry without a name must match an open table by its abbreviation, or it fails with
        // error 20.
        if (e.fio_pa[0] != '\0') {
            // gtifnot compares abbreviations, so a missing one has to be fetched from the
            // description before the search.
            if (e.fio_typ != 3 && e.fio_typ != 6 && e.fio_ab[0] == '\0' && described_type(e.fio_typ))
                if (const int st = gt_fab(&e); st < 0) return st;
            if (e.fio_typ != 3 && e.fio_typ != 6) {
                slot = gtifnot(&e, level);
                if (slot < 0) return slot;
            }
        } else {
            slot = fil_abv(e.fio_ab);
            if (slot == 0) return err_tvl(20, "%.8s", e.fio_ab);
        }
        if (slot != 0) {
            const uint32_t group = gr_fil(slot);
            if (group == 0 || tvg_if(group) == 0) return err_tvl(26, "opifnot");
            tvg_keep(group);
            e.slot = static_cast<uint16_t>(slot);
        }
    }
    // Both variables live outside the loop, so what gtfisl writes into them for one entry is still
    // there for the next.
    int next_free = 1;
    int evict = 1;
    for (int i = 0; i < count; ++i) {
        sfio& e = entries[i];
        int st = 0;
        // The slot and the name together tell the cases apart: a table found by name has its
        // reading state reset, one given by abbreviation alone does not go through razlog_fil, and
        // an entry without a slot is loaded.
        if (e.slot != 0 && e.fio_pa[0] != '\0') {
            st = razlog_fil(e.slot, e.abbrev_changed != 0 ? e.fio_ab : nullptr);
            if (st >= 0) st = keep_lin(e.slot, 0);
        } else if (e.slot != 0) {
            st = nomfil(e.slot, e.fio_pa);
            if (st >= 0) st = keep_lin(e.slot, 1);
        } else {
            const int slot = gtfisl(&next_free, &evict);
            if (slot == 0) return err_tvl(29, "%s", e.fio_pa);
            const uint32_t group = tvg_get(clovis, fsrfal, tvg::TABLES, e.fio_pa);
            if (group == 0) return Errtvl != 0 ? -Errtvl : err_tvl(31, "opifnot");
            st = loadTable(&e, slot, group, level);
            if (st < 0) {
                // A failed load may already have released the group while closing the slot, so it
                // is tested before it is freed here.
                if (tvg_if(group) != 0) tvg_free(group);
                return st;
            }
            e.slot = static_cast<uint16_t>(slot);
        }
        if (st < 0) return st;
        if ((st = setfrl(e.slot, 0, level)) < 0) return st;
    }
    return 0;
}

// The zeroed entry has type 0 and no options, so the table goes through the search for an open
// slot first; loadTable later replaces the type with the one in the description.
int ficouv(const char* name, const char* abbreviation, int level) {
    sfio entry{};
    std::snprintf(entry.fio_pa, sizeof entry.fio_pa, "%s", name != nullptr ? name : "");
    std::snprintf(entry.fio_ab, sizeof entry.fio_ab, "%.8s", abbreviation != nullptr ? abbreviation : "");
    const int st = opifnot(&entry, 1, level);
    return st < 0 ? st : entry.slot;
}

namespace {

// The columns of a command-output entry as Char(255) fields.
int sys_fields(const sfio* entry, uint32_t group, s_cdf* d) {
    // The field array is allocated in the table's group and is released with it. A missing column
    // count or list is refused before anything is allocated.
    const int n = entry->column_count;
    if (n == 0 || entry->columns == nullptr) return err_tvl(26, "loadTable type SYSTE");
    d->fields = static_cast<varan*>(tvg_malloc(group, sizeof(varan) * static_cast<size_t>(n)));
    if (d->fields == nullptr) return Errtvl != 0 ? -Errtvl : err_tvl(31, "loadTable");
    for (int i = 0; i < n; ++i)
        d->fields[i] = table_field(entry->columns[i], TYP_CHAR, SYS_COLUMN, 1, SYS_COLUMN * i);
    d->field_count = static_cast<int16_t>(n);
    d->record_size = SYS_COLUMN * n;
    return 0;
}

// The columns of a variable-backed entry as fields, and its argument list.
int var_fields(const sfio* entry, uint32_t group, s_cdf* d) {
    const int n = entry->column_count;
    if (n == 0 || entry->column_vars == nullptr || entry->args == nullptr)
        return err_tvl(26, "loadTable type VAR");
    if (const int st = column_fields(d, group, entry->column_vars, n, "loadTable type VAR"); st < 0)
        return st;
    // One element more than arg_count is copied, so the entry's list must really hold it: two
    // arguments mean three param elements.
    const size_t bytes = sizeof(param) * (size_t{entry->arg_count} + 1);
    void* args = tvg_malloc(group, bytes);
    if (args == nullptr) return Errtvl != 0 ? -Errtvl : err_tvl(31, "loadTable");
    std::memcpy(args, entry->args, bytes);
    // Set as soon as the copy exists, because loadTable finds the list through this pointer when a
    // later step fails and withdraws its registration.
    d->var_columns = args;
    // The open names this copy; the variable-backed driver accepts only a list made here.
    vtb_register_params(static_cast<const param*>(args));
    return 0;
}

// Starts the server of the table type and counts its channel as used.
int start_server(s_cdf* d, const char* dbhost, const char* folder) {
    // The channel is marked used only once the server has started, so a failed start leaves no
    // mark to give back. After a success, install returns the mark if it refuses the table.
    const int channel = serverStart(d->table_type, "", dbhost, folder);
    if (channel < 0) return channel;
    d->server = static_cast<int16_t>(channel);
    com_use(d->server, '+');
    return 0;
}

int load_described(sfio* entry, uint32_t group, s_cdf* d) {
    int st = loadFDE(d, entry->fio_pa, group, nullptr, "", 0);
    if (st < 0) return st;
    st = start_server(d, d->host, d->folder);
    if (st < 0) return st;
    if (getProtocolVersion(d->server) > 6) {
        st = set_qorftl(d->server, d->table_type, getTvlftl());
        if (st < 0) return st;
    }
    if (d->table_type == 0) {
        // Internal tables use none of the description's keys, the extra key of shared parts
        // included (its memory goes with the descriptor's group).
        d->desc_key_count = 0;
        d->extra_key = nullptr;
    }
    entry->fio_typ = d->table_type;
    // Only the two view flags are taken from the description. They are added to the caller's
    // options, which f_load then passes to the open call.
    entry->options = static_cast<uint16_t>(entry->options | (d->flags & (CDF_VIEW_W | CDF_VIEW_V)));
    return 0;
}

}  // namespace

// Copies each variable but replaces its offset with a running total. If noct gives 4 bytes for an
// Integer, an array of three followed by a single one lands at offsets 0 and 12, with a record
// length of 16. A dimension of 0 counts as one element.
int column_fields(s_cdf* d, uint32_t group, const varan* columns, int n, const char* who) {
    if (n < 0 || n > INT16_MAX) return err_tvl(26, "%s", who);
    const size_t bytes = sizeof(varan) * static_cast<size_t>(std::max(n, 1));
    d->fields = static_cast<varan*>(tvg_malloc(group, bytes));
    if (d->fields == nullptr) return Errtvl != 0 ? -Errtvl : err_tvl(31, "%s", who);
    // The total is kept in 64 bits and tested after each field, so the offsets stored in 32 bits
    // cannot wrap.
    int64_t at = 0;
    for (int i = 0; i < n; ++i) {
        const varan& c = columns[i];
        d->fields[i] = c;
        d->fields[i].offset = static_cast<int32_t>(at);
        at += int64_t{std::max<int>(c.dim, 1)} * noct(c.type, c.length);
        if (at > INT32_MAX) return err_tvl(26, "%s", who);
    }
    d->field_count = static_cast<int16_t>(n);
    d->record_size = static_cast<int32_t>(at);
    return 0;
}

// Each type fills the temporary descriptor in its own way, then all share the same installation.
// The steps are guarded by the running status, so the first failure skips the rest and reaches the
// single cleanup below.
int loadTable(sfio* entry, int slot, uint32_t group, int level) {
    s_cdf d{};
    d.group = group;
    int st = 0;
    const int type = entry->fio_typ;
    if (type > 6) {
        st = err_tvl(26, "loadTable unknown type:%d", type);
    } else if (type == 3) {
        std::snprintf(d.name, sizeof d.name, "%s", entry->fio_pa);
        d.table_type = 3;
        // The hook is optional. When present, a non-zero answer refuses a type 3 table before its
        // server is started.
        if (get_gmr_context_sec != nullptr && get_gmr_context_sec(nullptr, nullptr, 0, nullptr) != 0)
            st = err_tvl(27, "loadTable type SYSTE");
        if (st >= 0) st = start_server(&d, nullptr, Vnomap[0]);
        if (st >= 0) st = sys_fields(entry, group, &d);
    } else if (type == 6) {
        std::snprintf(d.name, sizeof d.name, "FILE FROM VARIABLE");
        d.table_type = 6;
        st = start_server(&d, nullptr, "");
        if (st >= 0) st = var_fields(entry, group, &d);
    } else {
        st = load_described(entry, group, &d);
    }
    if (st >= 0) st = f_load(&d, group, slot, entry->fio_ab, entry->options, level);
    if (st >= 0) {
        // From here on the slot's own descriptor is used, not the local one: f_load worked on a
        // copy, and that copy holds the final abbreviation, slot and classes.
        s_cdf* opened = nullptr;
        st = get_cdf(slot, &opened);
        if (st >= 0) st = setabf(slot, opened->abbrev, entry->fio_pa, level);
        if (st >= 0) st = inikey(opened);
    }
    if (st < 0) {
        // The list lies in the group that opifnot frees after a failure, so its registration must
        // end before that memory goes.
        if (d.var_columns != nullptr) vtb_forget_params(static_cast<const param*>(d.var_columns));
        tvl::log::trace(tvl::log::GENERAL, "loadTable fio_pa:'%s' fio_ab:'%s' fio_typ:%d failed:%d",
                        entry->fio_pa, entry->fio_ab, entry->fio_typ, st);
        return st;
    }
    return 0;
}

namespace {

int install(const s_cdf* table, uint32_t group, int slot, const char* abbreviation, int options,
            int level) {
    tvl::log::trace(tvl::log::GENERAL, "f_load(%s)", table->name);
    // Until the table is open its channel's use mark is the caller's, given back on a failure;
    // once open, closing the table gives it back.
    const auto refused = [table](int st) {
        com_use(table->server, '-');
        return st;
    };
    // A live group in the slot blocks the load only when it is kept and its level is 0 or more;
    // otherwise it is freed to make room.
    if (const uint32_t held = gr_fil(slot); held != 0 && tvg_if(held) != 0) {
        if (tvg_ikeep(held) != 0 && Abvfil[slot].level >= 0) return refused(err_tvl(28, "table_load"));
        tvg_free(held);
    }
    if (group == 0) group = table->group;
    auto* d = static_cast<s_cdf*>(tvg_malloc(group, sizeof(s_cdf)));
    if (d == nullptr) return refused(-31);
    // The copy is shallow: the field and key arrays are shared with the template, so they must
    // live in memory that lasts as long as the open table.
    std::memcpy(d, table, sizeof *d);
    d->group = group;
    if (abbreviation != nullptr && abbreviation[0] != '\0')
        std::snprintf(d->abbrev, sizeof d->abbrev, "%.8s", abbreviation);
    // The abbreviation is checked before the open, so a clash costs no work on the server.
    int st = abvuni(d->abbrev, level);
    if (st < 0) return refused(err_tvl(-st, "%s:%d.%s", SOURCE, 1908, "f_load"));
    int number = tblouv(d, options);

    // For these two codes c_file is asked to give up a table of the same type, and the open is
    // tried once more. If c_file fails, the first code is reported; if the second attempt fails,
    // its own code is.
    if (number == -29 || number == -60) {
        raz_err();
        if (const int freed = c_file(0, 1, -1, d->table_type); freed < 0)
            return refused(err_tvl(-number, "%s:%d.%s", SOURCE, 1923, "f_load"));
        number = tblouv(d, options);
    }
    if (number < 0) return refused(number);
    // Must be set before cre_FG, because table_class uses it to find the Vfilenume entry behind
    // the filenume variable.
    d->base_slot = static_cast<int16_t>(slot);
    st = cre_FG(d, slot, group);
    if (st < 0) {
        // Closing the table can overwrite the recorded error, so code and message are saved first
        // and recorded again afterwards.
        const int code = Errtvl;
        const std::string detail = Errmes;
        if (set_cdf(slot, d) >= 0) tblclo(slot);
        return err_tvl(code != 0 ? code : -st, "%s", detail.c_str());
    }
    // The low ten bits hold the file number and the bits above them the server: file 5 on server 2
    // gives 5 + 2048 = 2053. Field cells carry this value to name their table.
    Vfilenume[slot] = static_cast<uint16_t>((number & 0x3FF) + 1024 * d->server);
    d->current_length = 0;
    d->current_key = description_keys(d) > 0 ? 1 : 0;
    st = set_cdf(slot, d);
    return st < 0 ? st : 0;
}

}  // namespace

// Keeps C++ exceptions from reaching callers, which expect status codes: lack of memory becomes
// -31 and any other standard exception error 26.
int f_load(const s_cdf* table, uint32_t group, int slot, const char* abbreviation, int options,
           int level) {
    try {
        return install(table, group, slot, abbreviation, options, level);
    } catch (const std::bad_alloc&) {
        return -31;
    } catch (const std::exception& e) {
        tvl::log::trace(tvl::log::GENERAL, "Exception '%s' raised in function %s (line %d)",
                        e.what(), "f_load", __LINE__);
        return err_tvl(26, "f_load");
    }
}

namespace {

// The length of a description key as the keylen variable shows it.
int16_t key_length(const s_cdf* d, const k_cst& k) {
    // The sum starts at 6, 8 or 4 by kind of uniqueness. A Char part from 3 to 7 adds 1 - 3 + 7 =
    // 5. With unique set to 1, a 4-byte Integer part and that Char part, the length is 4 + 4 + 5,
    // plus 2 once for the presence of text or a date, so 15.
    int length = k.unique == 0 ? 6 : k.unique == 2 ? 8 : 4;
    bool char_or_date = false;
    for (int p = 0; p < k.part_count && p < KEY_PARTS; ++p) {
        const int field = k.part_field[p];
        // Part fields are numbered from 1; a number outside the table's fields adds nothing.
        if (field < 1 || field > d->field_count) continue;
        const varan& f = d->fields[field - 1];
        const bool is_char = f.type == TYP_CHAR || f.type == TYP_CHARZ;
        if (is_char || f.type == TYP_DATE) char_or_date = true;
        if (is_char && k.part_start[p] != 0) length += 1 - k.part_start[p];
        if (is_char && k.part_end[p] != 0)
            length += k.part_end[p];
        else
            length += noct(f.type, f.length);
    }
    return static_cast<int16_t>(length + (char_or_date ? 2 : 0));
}

// Failure of a class operation: its recorded status.
int failed(int st) { return st < 0 ? st : (Errtvl != 0 ? -Errtvl : err_tvl(26, "cre_FG")); }

int record_class(s_cdf* d, int slot, uint32_t group) {
    // Builds one variable per field and checks that its offset agrees with the description, since
    // records are read straight into the class's value buffer. The save buffer gets at least one
    // byte, so an empty record still has one.
    const int cls = gen_class(group, d->abbrev, 6, d->record_size, d->field_count, 0, 0);
    if (cls < 0) return cls;
    d->record_class = static_cast<int16_t>(cls);
    Class[cls]->storage_flags = getProtocolVersion(d->server) == 6 ? 2 : 0;
    const std::string label = std::string("Sav table ") + d->name;
    int st = cbu_new(1, group, static_cast<uint32_t>(std::max(d->record_size, 1)), &Fbuf[slot],
                     label.c_str());
    if (st < 0) return st;
    bool extents = false;
    for (int i = 0; i < d->field_count; ++i) {
        const varan& f = d->fields[i];
        var_accessor accessor = nullptr;
        if (f.type == TYP_IBMDCB) accessor = io_ibm;
        // Tested last, so a field whose name starts with a tilde gets this accessor even when its
        // type had chosen the other.
        if (f.name[0] == '~') accessor = io_updtick_f;
        if (f.type == TYP_BLBFILE || f.type == TYP_CLBFILE) extents = true;
        const int16_t sizes[1] = {static_cast<int16_t>(std::max<int>(f.dim, 1))};
        st = cre_var(cls, f.name, f.type, f.length, sizes, nullptr, 1, accessor, 0, 0);
        if (st < 0) return st;
        varan* v = nullptr;
        // The record travels as the description lays it out: each variable at its field.
        if (test_var(cls, f.name, &v) == 0 || v->offset != f.offset)
            return err_tvl(26, "cre_FG field %.64s", f.name);
    }
    d->record_buffer = Class[cls]->values;
    if (!extents && d->record_buffer != 0) cbu_set_noextent(d->record_buffer, 1);
    return 0;
}

// Every element of the variable starts as the text "*" (a free key part). Written around the
// accessor, which needs the slot the table is not yet stored in.
int free_elements(int cls, const char* name, int elements) {
    varan* v = nullptr;
    if (test_var(cls, name, &v) == 0) return err_tvl(26, "cre_FG %s", name);
    tvl::result star{};
    res_u* r = reinterpret_cast<res_u*>(&star);
    int st = resultAllocateVsu(r, 2, name);
    if (st >= 0) st = resultCopyStringUtf(r, "*");
    r->type = TYP_CLBFILE;
    for (int i = 0; st >= 0 && i < elements; ++i) {
        const int16_t index = static_cast<int16_t>(v->low + i);
        unsigned char* at = recup_var(v, &index, 1, 'w');
        st = at == nullptr ? (Errtvl != 0 ? -Errtvl : err_tvl(26, "cre_FG %s", name))
                           : rs2vad(at, 0, v->type, v->length, r, 0);
    }
    star.releaseGroup();
    // The accessor is attached only after the elements are written; before that recup_var and
    // rs2vad reach the plain storage.
    if (st >= 0) v->accessor = io_dclk;
    return st < 0 ? st : 0;
}

int table_class(s_cdf* d, uint32_t group) {
    const int keys = description_keys(d);
    // Reserves 65 bytes for each field or key name and 512 for each possible key part: 10 fields
    // and 2 keys take 12 * 65 = 780 bytes before the key parts.
    const int32_t size = (d->field_count + keys) * 65 + KEY_PARTS * 512;
    const int cls = gen_class(group, d->abbrev, 7, size, 12, 0, 0);
    if (cls < 0) return cls;
    d->table_class = static_cast<int16_t>(cls);
    int st = 0;
    if (keys > 0) {
        if ((st = cre_vet(cls, "keyname", TYP_CHAR, 65, keys, nullptr, io_knm)) < 0 ||
            (st = cre_vet(cls, "keyuniq", TYP_SHORTINT, 2, keys, nullptr, io_kun)) < 0)
            return failed(st);
        // Allocated in the table's group because the keylen variable refers to this array for as
        // long as the class exists.
        auto* lengths = static_cast<int16_t*>(tvg_malloc(group, sizeof(int16_t) * static_cast<size_t>(keys)));
        if (lengths == nullptr) return failed(-31);
        for (int k = 0; k < keys; ++k) lengths[k] = key_length(d, d->desc_keys[k]);
        if ((st = cre_vet(cls, "keylen", TYP_SHORTINT, 2, keys, lengths, io_rds)) < 0) return failed(st);
        const int elements = d->extra_key != nullptr ? std::max<int>(d->desc_keys[d->extra_key->keys].part_count, 1) : 1;
        const int16_t dcl[1] = {static_cast<int16_t>(elements)};
        if ((st = cre_var(cls, "dclkey", 378, 255, dcl, nullptr, 1, nullptr, 0, 0)) < 0 ||
            (st = free_elements(cls, "dclkey", elements)) < 0)
            return failed(st);
    }
    // The accessors read the descriptor: these variables hold no storage of their own.
    if ((st = cre_vet(cls, "tvlfname", TYP_CHAR, 65, std::max<int>(d->field_count, 1), nullptr, io_fnm)) < 0 ||
        (st = cre_vet(cls, "filenume", TYP_SHORTINT, 2, 1, &Vfilenume[d->base_slot], io_rds)) < 0 ||
        (st = cre_vet(cls, "nbzon", TYP_SHORTINT, 2, 1, nullptr, io_nbv)) < 0 ||
        (st = cre_vet(cls, "nbind", TYP_SHORTINT, 2, 1, nullptr, io_nbind)) < 0 ||
        (st = cre_vet(cls, "currind", TYP_SHORTINT, 2, 1, nullptr, io_curin)) < 0 ||
        (st = cre_vet(cls, "currlen", TYP_SHORTINT, 2, 1, nullptr, io_curln)) < 0 ||
        (st = cre_vet(cls, "tairec", TYP_INTEGER, 4, 1, nullptr, io_trec)) < 0)
        return failed(st);
    return 0;
}

}  // namespace

// Stops at the first failure without undoing anything; install closes the slot in that case.
int cre_FG(s_cdf* descriptor, int slot, uint32_t group) {
    int st = record_class(descriptor, slot, group);
    if (st >= 0) st = table_class(descriptor, group);
    return st < 0 ? failed(st) : 0;
}

// Walks the parts from last to first, so each new cell can link to the one built before it and the
// returned cell is the first part. Element 2 of a 4-byte array at offset 20 gives 20 + 2 * 4 = 28.
// Vfilenume must already be filled for the slot.
int kp_ini(const s_cdf* descriptor, grctx* program, int key) {
    const k_cst& k = descriptor->desc_keys[key];
    const int number = Vfilenume[descriptor->base_slot];
    int top = 0;
    for (int p = std::min<int>(k.part_count, KEY_PARTS) - 1; p >= 0; --p) {
        varan f{};
        int st = gt_vsk(descriptor, k.part_field[p], &f);
        if (st < 0) return st;
        const int64_t offset = f.offset + int64_t{k.part_index[p]} * noct(f.type, f.length);
        const int field = stfexp(program, FIELD_CELL, number, static_cast<int>(offset),
                                 k.part_length[p] & 0xFF, static_cast<int>(f.type), 0);
        if (field < 0) return field;
        top = stfexp(program, KEY_PART_CELL, field, 0, 0, k.part_desc[p], top);
        if (top < 0) return top;
    }
    return top;
}

// Builds one expression program for all keys in the table's group. The key list and count are set
// only after createSqlKey has succeeded, so a failed call does not leave the table advertising
// keys.
int inikey(s_cdf* descriptor) {
    s_cdf* d = descriptor;
    const int keys = description_keys(d);
    if (keys == 0) return 0;
    auto* program = static_cast<grctx*>(tvg_malloc(d->group, sizeof(grctx)));
    if (program == nullptr) return failed(-31);
    int st = init_pt_exp(program, d->group);
    if (st < 0) return st;
    d->key_contexts[0] = program;
    int32_t parts[CDF_KEYS] = {};
    for (int k = 0; k < keys; ++k) {
        parts[k] = kp_ini(d, program, k);
        if (parts[k] < 0) return parts[k];
        d->key_expr_slot[k] = 0;
    }
    unsigned char entries[CDF_KEYS] = {};
    const int object = createSqlKey(d, program, parts, keys, entries);
    if (object < 0) return object;
    // The returned numbers cover only the keys that have parts. With parts 12, 0 and 15 and
    // entries 4 and 7, the first key gets 4, the third gets 7, and the second keeps its number.
    for (int k = 0, sent = 0; k < keys; ++k)
        if (parts[k] != 0 && object != 0) d->desc_keys[k].number = entries[sent++];
    for (int k = 0; k < keys; ++k) d->keys[k] = &d->desc_keys[k];
    d->key_count = static_cast<int8_t>(keys);
    d->sql_key_info[0] = static_cast<int16_t>(object);
    d->key_ctx_keys[0] = d->desc_keys;
    d->key_ctx_counts[0] = static_cast<int16_t>(keys);
    d->key_ctx_kept[0] = 0;
    d->key_ctx_release[0] = 0;
    if (object != 0) return cr_tri(d->base_slot, 0);
    return 0;
}

int razlog_fil(int slot, const char* abbreviation) {
    s_cdf* d = nullptr;
    int st = get_cdf(slot, &d);
    if (st < 0) return st;
    // A failed step does not stop the reset: each step still runs, the identifiers are set to 0 in
    // any case, and the first error is the one returned.
    int first = 0;
    auto keep_first = [&first](int status) {
        if (status < 0 && first == 0) first = status;
    };
    if (d->key_ctx != 0) keep_first(razkey(slot, d->key_ctx));
    d->key_ctx = 0;
    if (d->key_ctx2 > 0) keep_first(razkey(slot, d->key_ctx2));
    d->key_ctx2 = 0;
    keep_first(razsel(slot, d->selection));
    d->selection = 0;
    keep_first(razsel(slot, d->selection2));
    d->selection2 = 0;
    keep_first(razselect(d));
    keep_first(rz_fil(slot));
    d->current_length = 0;
    d->current_key = d->key_count > 0 ? 1 : 0;
    if (d->record_class > 0) keep_first(raz_class(d->record_class));
    // A server with a protocol below 9 is not told of the new abbreviation; there the rename stays
    // local.
    if (abbreviation != nullptr && getProtocolVersion(d->server) >= 9)
        keep_first(setabvfil(d, abbreviation));
    return first;
}
