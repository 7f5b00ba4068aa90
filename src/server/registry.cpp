#include "server/registry.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/strings.h"

s_paf Paf[REGISTRY_FILES + 1];
s_opro Opro[OPRO_ENTRIES];

namespace {

bool valid_file(int n) { return n >= 1 && n <= REGISTRY_FILES; }

}  // namespace

int tvluid(int n) { return valid_file(n) ? Paf[n].idu : 0; }

int zqsm_get_mode(int n) { return valid_file(n) ? Paf[n].smm : 0; }

int usrapr(int n, int pid, const char* text) {
    if (!valid_file(n)) return err_tvl(26, "usrapr");
    std::vector<s_prc>& list = Paf[n].processes;
    if (list.size() >= REGISTRY_PROCESSES) return 0;  // no free sub-entry
    list.push_back({pid, text != nullptr ? text : ""});
    return static_cast<int>(list.size());
}

int usraop(int pid, const char* service, const char* name) {
    tvl::log::trace(tvl::log::GENERAL, "usraop(pid:%i,service:%s,name:%s)", pid,
                    service != nullptr ? service : "", name != nullptr ? name : "");
    auto free_entry = std::find_if(std::begin(Opro), std::end(Opro),
                                   [](const s_opro& e) { return e.pid == 0; });
    // All taken: the last entry is replaced.
    s_opro& e = free_entry != std::end(Opro) ? *free_entry : Opro[OPRO_ENTRIES - 1];
    e.pid = pid;
    tvlcop(e.service, service != nullptr ? service : "", sizeof e.service);
    tvlcop(e.name, name != nullptr ? name : "", sizeof e.name);
    return 0;
}

int usrkpr(int pid, int signal) {
    if (kill(pid, signal != 0 ? signal : SIGHUP) != 0) {
        const int e = errno;
        return err_tvl(static_cast<int16_t>(-set_vstat1(e)), "%d", pid);
    }
    return 0;
}
