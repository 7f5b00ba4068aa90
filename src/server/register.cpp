/*
 * Fills two constant tables of function pointers, one for file operations and one for the process
 * registry, and hands their addresses to the layers below. Small adapters give some entries a
 * narrower signature by fixing the file table, the service or the unused arguments. Both tables
 * have static storage, so the addresses stay valid for the whole run.
 */
#include "server/register.h"

#include "comm/channel.h"
#include "comm/connect.h"
#include "comm/records.h"
#include "comm/request.h"
#include "foundation/fsqops.h"
#include "server/fsclient.h"
#include "server/fsq.h"
#include "server/registry.h"
#include "server/security.h"

namespace {

const char16_t* get_usr() { return Vtvlusr; }

// n counts from 0 and only over rules that name a volume: with volumes 0, 'A' and 'B' in the list,
// n = 1 gives the path of 'B'. Null means no such rule or no active whitelist, and then *volume is
// left unset.
const char* sandbox_volume(int n, char* volume) {
    if (IsWhitelistDisabled || Secured_path == nullptr) return nullptr;
    int seen = 0;
    for (const s_secpath* rule = Secured_path; rule->path != nullptr; ++rule) {
        if (rule->volume == 0) continue;
        if (seen++ == n) {
            *volume = rule->volume;
            return rule->path;
        }
    }
    return nullptr;
}

int connect_file_server(const char* host, int* cid) {
    const int st = serverInitialize(host, nullptr, SERVICE_FILE, nullptr, cid);
    return st < 0 ? st : 0;
}

// The file layer's files are this process's own: they never take a number of the peer's table.
int open_own(const char* canonical, const char* mode, int check, lock_flag_e lock) {
    return of_fsq(canonical, mode, check, lock, fsq_table::own);
}
int wrap_own(const char* name, int fd, const char* mode) {
    return od_fsq(name, fd, mode, fsq_table::own);
}
int pipe_own(const char* command, const char* mode) {
    return op_fsq(command, mode, fsq_table::own);
}
// In-process callers ask for no sandbox check on the existence test.
int exists(const char* canonical, char* out) { return pt_fsq(canonical, out); }

// The initialisers are positional, so their order must follow the members of file_server_ops.
const file_server_ops File_server = {
    open_own, wrap_own, pipe_own, cl_fsq, lb_fsq, la_fsq, eb_fsq, dp_fsq, ps_fsq, vd_fsq, lk_fsq,
    unlockFile, exists, ph_fsq, nr_fsq, ck_fsq, cko_fsq, run_checked_command, ef_fsq, rn_fsq, cp_fsq, mv_fsq, pr_fsq, ev_fsq,
    in_fsq, getFilename, get_origin_usr, get_usr, sandbox_volume,
    connect_file_server, existing_connection, release_connection, com_use, get_isinit,
    getProtocolVersion, setProtocolVersion, hf_ini, hf_ouf, hf_oup, hf_prm, hf_pat, hf_eff,
    hf_tim, hf_ren, hf_env, hf_version, hf_norm, hf_chk, hf_cko, hf_usr, hf_cop, hf_mov, hf_fer,
    hf_vid, hf_pos, hf_lbf, hf_ebf, hf_dpl, hf_lck,
};

const process_registry_ops Process_registry = {tvluid, zqsm_get_mode, usrapr, usraop};

}  // namespace

void register_server_operations() {
    set_file_server(&File_server);
    set_process_registry(&Process_registry);
}
