#include "tables/zqsm.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "comm/hostslot.h"
#include "comm/records.h"
#include "comm/sysvar.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "server/fsq.h"
#include "tables/fde.h"
#include "tables/foldermap.h"
#include "server/registry.h"
#include "tables/fildesc.h"
#include "tables/filouv.h"
#include "tables/keyval.h"
#include "tables/rowcols.h"
#include "tables/srvreq.h"
#include "tables/srvstart.h"
#include "tables/tabsession.h"
#include "tables/tblcli.h"
#include "values/result.h"

std::vector<s_zqsm_process> Zqsm_processes;

int zqsm_add_process(int port, const char* host, int pid, const char* program) {
    if (zqsm_am_i_tovrel() == 0) return 0;
    Zqsm_processes.push_back(
        {port, host != nullptr ? host : "", pid, program != nullptr ? program : ""});
    return 0;
}

int get_apl_ref(const char* host, const char* folder, char* out) {
    if (out != nullptr) out[0] = '\0';
    varan* mother = sysvar(TVLMOTHER);
    if (mother == nullptr) return Errtvl != 0 ? -Errtvl : err_tvl(6, "tvlmother");
    const std::string designation = std::string(host != nullptr ? host : "") + "@" +
                                    (folder != nullptr ? folder : "");
    const var_accessor normal = mother->accessor;
    mother->accessor = io_ref_map;
    extsup(nullptr, designation.c_str(), nullptr, TVLMOTHER);
    mother->accessor = normal;
    raz_err();
    // The last entry of the unbroken run of names from entry 0.
    int last = -1;
    while (last + 1 <= 8 && VRefnomap[last + 1][0] != '\0') ++last;
    if (out != nullptr && last >= 0)
        std::snprintf(out, FOLDER_NAME_SIZE, "%.12s", VRefnomap[last]);
    return 0;
}

int start_transaction_if_needed(const char* label, bool* already) {
    *already = any_trans() != 0;
    if (*already) {
        tvl::log::trace(tvl::log::SESSION, "Already in transaction for %s", label);
        return 0;
    }
    tvl::log::trace(tvl::log::SESSION, "Creating transaction for %s", label);
    return tra_beg();
}

int commit_transaction_if_needed(bool already, int status, const char* label, int force) {
    if (already) {
        tvl::log::trace(tvl::log::SESSION, "Ignore commit %s", label);
        return status;
    }
    if (any_trans() == 0) {
        tvl::log::trace(tvl::log::SESSION, "End %s ( %d )", label, status);
        return status;
    }
    tvl::log::trace(tvl::log::SESSION, "Commit for %s ( %d )", label, status);
    const int st = status == 0 || force != 0 ? tra_com() : tra_rol();
    return st < 0 && status >= 0 ? st : status;
}

int zqsm_get_idp(int channel) {
    return channel >= 1 && channel < COM_IDS ? Smmidp[channel] : 0;
}

namespace {

// The last folder of the folder map.
std::string root_folder() {
    int last = 0;
    while (last + 1 < 10 && Vnomap[last + 1][0] != '\0') ++last;
    return std::string(Vnomap[last], strnlen(Vnomap[last], FOLDER_NAME_SIZE));
}

// Reads the row of the open table whose first key's first part equals the number: the read
// status (0 to 2 found, above 2 none) or the error.
int get_and_check_record(int slot, int number) {
    tvl::result value{};
    res_u* r = reinterpret_cast<res_u*>(&value);
    r->type = TYP_INTEGER;
    r->int_val = number;
    res_u* const values[] = {r, nullptr};
    unsigned char key[KEY_VALUE_MAX] = {};
    const int st = per(slot, 1, 1, key, values);
    if (st < 0) return st;
    return rd_enr(slot, 1, 0, 0, 1, 5, key, 0, 0, 0);
}

}  // namespace

int zqsm_db_valid(int channel, int type, int number) {
    const std::string root = root_folder();
    tvl::log::trace(tvl::log::SESSION, "zqsm_db_valid - Test of existence of %d in %s", number,
                    root.c_str());
    const int st = db_is_valid(channel, type, number, root.c_str());
    tvl::log::trace(tvl::log::SESSION, "zqsm_db_valid - Result : %d", st);
    return st;
}

int zqsm_is_valid(const char* folder, int number) {
    const std::string name = folder != nullptr && folder[0] != '\0'
                                 ? std::string(folder) + ".ASYSSMINTERN"
                                 : std::string("ASYSSMINTERN");
    const int slot = ficouv(name.c_str(), "SMI0_", -1);
    if (slot < 0) return slot;
    s_cdf* d = nullptr;
    int st = get_cdf(slot, &d);
    if (st >= 0) st = get_and_check_record(slot, number);
    if (st < 0) {
        tvl::log::trace(tvl::log::SESSION, "Read failed (%d)", st);
    } else if (st > 2) {
        st = 0;
    } else {
        st = zqsm_db_valid(d->server, d->table_type, number);
    }
    // The table is closed: its group goes with it.
    tvg_free(gr_fil(slot));
    return st;
}

namespace {

constexpr int MODE_CURRENT = 4;
constexpr const char* INTERN = "ASYSSMINTERN";

// Opens a session-manager table of the current folder under the abbreviation, reusing it.
int open_sm_table(const char* name, const char* abbreviation) {
    return ficouv(name, abbreviation, -1);
}

}  // namespace

int zqsm_upd_str_data(const char* column, const char* text) {
    const int slot = open_sm_table(INTERN, "SMI0_");
    if (slot < 0) {
        tvl::log::trace(tvl::log::SESSION, "Unable to open %s (%d)", INTERN, slot);
        return slot;
    }
    bool already = false;
    int st = start_transaction_if_needed("zqsm_upd_str_data", &already);
    if (st >= 0) {
        st = get_and_check_record(slot, tvluid(1));
        if (st < 0 || st > 2) {
            tvl::log::trace(tvl::log::SESSION, "Read failed (%d)", st);
        } else {
            const std::string name = column != nullptr ? column : "";
            st = 0;
            // Only these two names change a column; any other rewrites the row as it is.
            if (name == "LOGIN")
                st = row_put_text(slot, "ALOGIN", text != nullptr ? text : "");
            else if (name == "FUNCTION")
                st = row_put_text(slot, "FONCTION", text != nullptr ? text : "");
            if (st >= 0) st = rw_enr(slot, 1, 0, MODE_CURRENT, nullptr, 0, 0);
        }
    }
    st = commit_transaction_if_needed(already, st, "zqsm_upd_str_data", 0);
    tvg_free(gr_fil(slot));
    return st < 0 ? st : 0;
}

int zqsm_nbruser(int* count) {
    *count = 0;
    tvl::log::trace(tvl::log::SESSION, "zqsm_nbruser - Compute user number");
    const int slot = open_sm_table(INTERN, "SMI0_");
    if (slot < 0) {
        tvl::log::trace(tvl::log::SESSION, "zqsm_nbruser - Unable to open ASYSSMINTERN (%d)", slot);
        return slot;
    }
    s_cdf* d = nullptr;
    int n = get_cdf(slot, &d);
    const std::string root = root_folder();
    const std::string folder(Vnomap[0], strnlen(Vnomap[0], FOLDER_NAME_SIZE));
    if (n >= 0) n = db_nbruser(d->server, d->table_type, folder.c_str(), root.c_str());
    tvl::log::trace(tvl::log::SESSION, "zqsm_nbruser - Number of User on %s (root folder: %s): %d",
                    folder.c_str(), root.c_str(), n);
    tvg_free(gr_fil(slot));
    *count = n;
    return n <= 0 ? n : 0;
}

int zqsm_create_session(const char*, const char*, int channel, int) {
    if (channel >= 1 && channel <= COM_IDS) Smmidp[channel] = 0;
    return 0;
}

void register_session_manager() {
    static const session_manager_ops operations = {zqsm_add_process, get_apl_ref};
    set_session_manager(&operations);
    // Writes of a table's description through this process's file layer drop its cached copy.
    ::unloadFde = fde::unloadFde;
}
