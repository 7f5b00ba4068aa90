// File operations by designation and by host. A designation without a host runs the file-server
// operation in this process; reaching another host's file server is not available in this build.
#include "foundation/fileops.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "foundation/designation.h"
#include "foundation/environment.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "foundation/tvf.h"
#include "server/fsq.h"

namespace {

bool is_local(const s_chf* chf) { return chf->host == nullptr || chf->host[0] == '\0'; }

// The host branch: the file-server client is not part of this build.
int remote_unavailable(const char* function, const char* host) {
    return err_tvl(130, "%s: no file-server client in this build for host %s", function,
                   host != nullptr ? host : "(default connection)");
}

// Delete, rename, copy and move answer 0 on success.
int as_done(int rc) { return rc > 0 ? 0 : rc; }

// exorsyst's command check: the whitelist of this process.
int check_command_locally(const char* command) { return tvf_checkorder("", command); }

[[maybe_unused]] const bool command_check_installed = (setCommandCheckFunction(check_command_locally), true);

}  // namespace

int tvf_eff(const s_chf* chf) {
    if (!is_local(chf)) return remote_unavailable("tvf_eff", chf->host);
    return as_done(ef_fsq(chf->canonical));
}

int tvf_rename(const s_chf* from, const s_chf* to) {
    if (!is_local(from)) return remote_unavailable("tvf_rename", from->host);
    return as_done(rn_fsq(from->canonical, to->canonical));
}

int tvf_copy(const s_chf* from, const s_chf* to) {
    if (!is_local(from)) return remote_unavailable("tvf_copy", from->host);
    return as_done(cp_fsq(from->canonical, to->canonical));
}

int tvf_move(const s_chf* from, const s_chf* to) {
    if (!is_local(from)) return remote_unavailable("tvf_move", from->host);
    return as_done(mv_fsq(from->canonical, to->canonical));
}

int tvf_normalize(const s_chf* chf, char* out) {
    if (!is_local(chf)) return remote_unavailable("tvf_normalize", chf->host);
    return nr_fsq(chf->canonical, out);
}

int tvf_checkpath(const s_chf* chf, const char* mode) {
    if (!is_local(chf)) return remote_unavailable("tvf_checkpath", chf->host);
    return ck_fsq(chf->canonical, mode);
}

int64_t tvf_info(const s_chf* chf, int item, int check) {
    if (!is_local(chf)) return remote_unavailable("tvf_info", chf->host);
    int64_t value = 0;
    int rc = pr_fsq(item, chf->canonical, &value, check);
    if (rc < 0) {
        tvl::log::trace(tvl::log::GENERAL, "tvf_info(%s)=%i", chf->canonical, rc);
        return rc;
    }
    return value;
}

int tvf_perm(const s_chf* chf) {
    if (!is_local(chf)) return remote_unavailable("tvf_perm", chf->host);
    int64_t rights = tvf_info(chf, INFO_RIGHTS, 1);
    return static_cast<int>(rights);
}

int tvf_checkorder(const char* host, const char* command) {
    if (host == nullptr) {
        if (Tvf[0].connection != 0) return remote_unavailable("tvf_checkorder", nullptr);
    } else if (host[0] != '\0') {
        return remote_unavailable("tvf_checkorder", host);
    }
    return cko_fsq(command);
}

int tvf_varenv(const char* host, const char* name, char* out) {
    out[0] = '\0';
    if (host != nullptr && host[0] != '\0') return remote_unavailable("tvf_varenv", host);
    int rc = ev_fsq(name, out);
    if (tvl::log::enabled(tvl::log::GENERAL)) {
        std::string shown(environment::traced_value(name, out));
        tvl::log::trace(tvl::log::GENERAL, "tvf_varenv(%s,%s)='%s'", host != nullptr ? host : "",
                        name, shown.c_str());
    }
    return rc;
}

int tvf_conap(const char* host, const char* folder) {
    if (host != nullptr && host[0] != '\0') return remote_unavailable("tvf_conap", host);
    int rc = in_fsq(folder);
    if (rc < 0) return rc;
    Tvf[0].connection = 0;
    return 0;
}

int tvf_vproto_cid(int cid) {
    char host[16];
    std::snprintf(host, sizeof host, "#%i", cid);
    return remote_unavailable("tvf_vproto_cid", host);
}

int tvf_vproto(const char* host) {
    if (host == nullptr || host[0] == '\0') return 0;
    return remote_unavailable("tvf_vproto", host);
}

int tvf_setusers(int cid) {
    char host[16];
    std::snprintf(host, sizeof host, "#%i", cid);
    return remote_unavailable("tvf_setusers", host);
}

int creat_vproto() {
    s_chf marker;
    getFileCanonicalPath(&marker, "!tmp", "vproto", "", "", "", "");
    int64_t mtime = 0;
    int rc = pr_fsq(INFO_MTIME, marker.canonical, &mtime, 0);
    if (rc != -20) return rc < 0 ? rc : 0;
    raz_err();

    char path[256];
    rc = ph_fsq(marker.canonical, path);
    if (rc < 0) return rc;
    // The tmp directory may be shared: never follow a planted link or take over another's file.
    FILE* file = tvl::log::open_private_file(path, false);
    if (file == nullptr) return fsq_system_error(errno, "creat_vproto failed to create %s", path);
    std::fclose(file);
    return 0;
}
