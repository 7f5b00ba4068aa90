// File-server operations as the request table calls them: the parameters come from a peer, the
// result becomes the status byte of the reply.
#include "server/fsq_wire.h"

#include <algorithm>
#include <type_traits>

#include "comm/automaton.h"
#include "foundation/errors.h"
#include "server/fsq.h"

namespace tvlfsq {

namespace {

// A peer may not skip the sandbox check: 0 counts as 1.
int peer_check(int check) { return check == 0 ? 1 : check; }

}  // namespace

int in_fsq(int, char* folder) { return ::in_fsq(folder); }

int of_fsq(int, char* path, char* mode, int check, lock_flag_e lock) {
    return ::of_fsq(path, mode, peer_check(check), lock);
}

int os_fsq(int, char* path, int32_t flags, int32_t creation) {
    return ::os_fsq(path, flags, creation);
}

int op_fsq(int, char* command, char* mode) { return ::op_fsq(command, mode); }

int pr_fsq(int, int item, char* path, int64_t* value, int check) {
    return ::pr_fsq(item, path, value, peer_check(check));
}

// A peer's existence test is checked like its open, so that it tells nothing outside the sandbox.
int pt_fsq(int, char* name, char* out) { return ::pt_fsq(name, out, 1); }

int ma_fsq(int, int, char* folder) {
    return selectVolumeNumber(folder) != 0 ? 0 : err_tvl(73, "%s", folder);
}

int ef_fsq(int, char* path) { return ::ef_fsq(path); }

int kp_fsq(int32_t pid, int signal) { return ::kp_fsq(pid, signal); }

int sy_fsq(int, char* out) { return ::sy_fsq(out); }

int rn_fsq(int, char* from, char* to) { return ::rn_fsq(from, to); }

int ev_fsq(int, char* name, char* out) { return ::ev_fsq(name, out); }

int version_fsq(int32_t proposed, int32_t* version) {
    int v = 0;
    const int rc = ::version_fsq(proposed, &v);
    *version = v;
    return rc;
}

int nr_fsq(int, char* path, char* out) { return ::nr_fsq(path, out); }

int ck_fsq(int, char* path, char* mode) { return ::ck_fsq(path, mode); }

int cko_fsq(int, char* command) { return ::cko_fsq(command); }

int usr_fsq(int, char* origin, char* user) {
    UsersFromPeer = true;
    return ::usr_fsq(origin, user);
}

int cp_fsq(int, char* from, char* to) { return ::cp_fsq(from, to); }

int mv_fsq(int, char* from, char* to) { return ::mv_fsq(from, to); }

int cl_fsq(int n) { return ::cl_fsq(n); }

int vd_fsq(int n) { return ::vd_fsq(n); }

int ff_fsq(int n) { return ::ff_fsq(n); }

int ps_fsq(int n, int32_t* position) {
    int at = 0;
    const int rc = ::ps_fsq(n, &at);
    *position = at;
    return rc;
}

int lb_fsq(int n, uint32_t count, unsigned char* buffer) {
    // A short read is legal on the wire: the client asks again for the rest.
    const int wanted = static_cast<int>(std::min(count, FSQ_READ_MAX));
    return ::lb_fsq(n, wanted, reinterpret_cast<char*>(buffer));
}

int eb_fsq(int n, unsigned char* buffer, uint32_t count) {
    // The decoder hands the block over in chunks of at most AFD_CHUNK_MAX bytes.
    return ::eb_fsq(n, reinterpret_cast<const char*>(buffer), static_cast<int>(count));
}

int dp_fsq(int n, int origin, int32_t offset) { return ::dp_fsq(n, origin, offset); }

int lk_fsq(int n, int command, int32_t offset, int32_t length) {
    return ::lk_fsq(n, command, offset, length);
}

// Each handler has the signature its decoder calls.
static_assert(std::is_same_v<decltype(&in_fsq), afd_h_ns>);
static_assert(std::is_same_v<decltype(&of_fsq), afd_h_ouf>);
static_assert(std::is_same_v<decltype(&os_fsq), afd_h_nsLL>);
static_assert(std::is_same_v<decltype(&op_fsq), afd_h_nss>);
static_assert(std::is_same_v<decltype(&pr_fsq), afd_h_inf>);
static_assert(std::is_same_v<decltype(&pt_fsq), afd_h_nss>);
static_assert(std::is_same_v<decltype(&ma_fsq), afd_h_nbs>);
static_assert(std::is_same_v<decltype(&ef_fsq), afd_h_ns>);
static_assert(std::is_same_v<decltype(&kp_fsq), afd_h_Lb>);
static_assert(std::is_same_v<decltype(&sy_fsq), afd_h_ns>);
static_assert(std::is_same_v<decltype(&rn_fsq), afd_h_nss>);
static_assert(std::is_same_v<decltype(&ev_fsq), afd_h_nss>);
static_assert(std::is_same_v<decltype(&version_fsq), afd_h_vers>);
static_assert(std::is_same_v<decltype(&nr_fsq), afd_h_nss>);
static_assert(std::is_same_v<decltype(&ck_fsq), afd_h_nss>);
static_assert(std::is_same_v<decltype(&cko_fsq), afd_h_ns>);
static_assert(std::is_same_v<decltype(&usr_fsq), afd_h_nss>);
static_assert(std::is_same_v<decltype(&cp_fsq), afd_h_nss>);
static_assert(std::is_same_v<decltype(&mv_fsq), afd_h_nss>);
static_assert(std::is_same_v<decltype(&cl_fsq), afd_h_n>);
static_assert(std::is_same_v<decltype(&vd_fsq), afd_h_n>);
static_assert(std::is_same_v<decltype(&ff_fsq), afd_h_n>);
static_assert(std::is_same_v<decltype(&ps_fsq), afd_h_nl>);
static_assert(std::is_same_v<decltype(&lb_fsq), afd_h_bul>);
static_assert(std::is_same_v<decltype(&eb_fsq), afd_h_dbf>);
static_assert(std::is_same_v<decltype(&dp_fsq), afd_h_nbL>);
static_assert(std::is_same_v<decltype(&lk_fsq), afd_h_nbLL>);

}  // namespace tvlfsq
