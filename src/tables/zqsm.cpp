#include "tables/zqsm.h"

#include "comm/hostslot.h"
#include "comm/records.h"
#include "foundation/errors.h"
#include "server/fsq.h"
#include "tables/fde.h"
#include "tables/srvstart.h"

std::vector<s_zqsm_process> Zqsm_processes;

int zqsm_add_process(int port, const char* host, int pid, const char* program) {
    if (zqsm_am_i_tovrel() == 0) return 0;
    Zqsm_processes.push_back(
        {port, host != nullptr ? host : "", pid, program != nullptr ? program : ""});
    return 0;
}

int get_apl_ref(const char* folder, const char* application, char* reference) {
    if (reference != nullptr) reference[0] = '\0';
    return err_tvl(26, "get_apl_ref(%s,%s): application initialisation files cannot be run here",
                   folder != nullptr ? folder : "", application != nullptr ? application : "");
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
