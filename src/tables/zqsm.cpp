#include "tables/zqsm.h"

#include <cstdio>
#include <string>

#include "comm/hostslot.h"
#include "comm/records.h"
#include "comm/sysvar.h"
#include "foundation/errors.h"
#include "server/fsq.h"
#include "tables/fde.h"
#include "tables/foldermap.h"
#include "tables/srvstart.h"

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
