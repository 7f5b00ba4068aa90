// File operations by designation and by host. A designation without a host runs the file-server
// operation in this process; one with a host sends the request to that host's file server.
#include "foundation/fileops.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "foundation/designation.h"
#include "foundation/encodings.h"
#include "foundation/environment.h"
#include "foundation/errors.h"
#include "foundation/fsqops.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "foundation/tvf.h"

using namespace file_server;

namespace {

constexpr int UNNEGOTIATED_VERSION = 6;  // a server without the "vproto" marker
constexpr int USER_UTF8_SIZE = 256;

bool is_local(const s_chf* chf) { return chf->host == nullptr || chf->host[0] == '\0'; }

// The file-server channel of a host (opened or reused). 0 or the connection error.
int connect_host(const char* host, int* cid) {
    const int st = connect(host, cid);
    return st < 0 ? st : 0;
}

// The channel of a host with its protocol version negotiated.
int connect_versioned(const char* host, int* cid) {
    const int st = connect_host(host, cid);
    return st < 0 ? st : tvf_vproto_cid(*cid);
}

// Delete, rename, copy and move answer 0 on success.
int as_done(int rc) { return rc > 0 ? 0 : rc; }

// exorsyst's command check: the whitelist of this process, which hands on the text it judged.
int check_command_locally(const char* command, const command_runner& run) {
    return run_checked_command(command, run);
}

[[maybe_unused]] const bool command_check_installed = (setCommandCheckFunction(check_command_locally), true);

}  // namespace

int tvf_eff(const s_chf* chf) {
    if (is_local(chf)) return as_done(ef_fsq(chf->canonical));
    int cid = 0;
    const int st = connect_host(chf->host, &cid);
    return st < 0 ? st : as_done(hf_eff(cid, chf->canonical));
}

// Rename, copy and move run on the server of the first designation's host, with both paths.
int tvf_rename(const s_chf* from, const s_chf* to) {
    if (is_local(from)) return as_done(rn_fsq(from->canonical, to->canonical));
    int cid = 0;
    const int st = connect_host(from->host, &cid);
    return st < 0 ? st : as_done(hf_ren(cid, from->canonical, to->canonical));
}

int tvf_copy(const s_chf* from, const s_chf* to) {
    if (is_local(from)) return as_done(cp_fsq(from->canonical, to->canonical));
    int cid = 0;
    const int st = connect_versioned(from->host, &cid);
    return st < 0 ? st : as_done(hf_cop(cid, from->canonical, to->canonical));
}

int tvf_move(const s_chf* from, const s_chf* to) {
    if (is_local(from)) return as_done(mv_fsq(from->canonical, to->canonical));
    int cid = 0;
    const int st = connect_versioned(from->host, &cid);
    return st < 0 ? st : as_done(hf_mov(cid, from->canonical, to->canonical));
}

int tvf_normalize(const s_chf* chf, char* out) {
    if (is_local(chf)) return nr_fsq(chf->canonical, out);
    out[0] = '\0';
    int cid = 0;
    const int st = connect_versioned(chf->host, &cid);
    return st < 0 ? st : hf_norm(cid, chf->canonical, out);
}

int tvf_checkpath(const s_chf* chf, const char* mode) {
    if (is_local(chf)) return ck_fsq(chf->canonical, mode);
    int cid = 0;
    const int st = connect_versioned(chf->host, &cid);
    return st < 0 ? st : hf_chk(cid, chf->canonical, mode);
}

int64_t tvf_info(const s_chf* chf, int item, int check) {
    int64_t value = 0;
    int rc;
    if (is_local(chf)) {
        rc = pr_fsq(item, chf->canonical, &value, check);
    } else {
        int cid = 0;
        rc = connect_versioned(chf->host, &cid);
        if (rc >= 0) rc = hf_prm(cid, item, chf->canonical, &value, check);
    }
    if (rc < 0) {
        tvl::log::trace(tvl::log::GENERAL, "tvf_info(%s)=%i", chf->canonical, rc);
        return rc;
    }
    return value;
}

int tvf_perm(const s_chf* chf) {
    int64_t rights = tvf_info(chf, INFO_RIGHTS, 1);
    return static_cast<int>(rights);
}

int tvf_checkorder(const char* host, const char* command) {
    int cid = 0;
    if (host == nullptr) {
        cid = Tvf[0].connection;  // the default connection; 0 is this process
        if (cid != 0) {
            const int st = tvf_vproto_cid(cid);
            if (st < 0) return st;
        }
    } else if (host[0] != '\0') {
        const int st = connect_versioned(host, &cid);
        if (st < 0) return st;
    }
    return cid != 0 ? hf_cko(cid, command) : cko_fsq(command);
}

int tvf_varenv(const char* host, const char* name, char* out) {
    out[0] = '\0';
    int rc;
    if (host != nullptr && host[0] != '\0') {
        int cid = 0;
        rc = connect_host(host, &cid);
        if (rc >= 0) rc = hf_env(cid, name, out);
    } else {
        rc = ev_fsq(name, out);
    }
    if (tvl::log::enabled(tvl::log::GENERAL)) {
        std::string shown(environment::traced_value(name, out));
        tvl::log::trace(tvl::log::GENERAL, "tvf_varenv(%s,%s)='%s'", host != nullptr ? host : "",
                        name, shown.c_str());
    }
    return rc < 0 ? rc : 0;
}

int tvf_conap(const char* host, const char* folder) {
    int cid = 0;
    int rc;
    if (host != nullptr && host[0] != '\0') {
        rc = connect_host(host, &cid);
        if (rc >= 0) rc = hf_ini(cid, folder);
    } else {
        rc = in_fsq(folder);
    }
    if (rc < 0) return rc;
    Tvf[0].connection = cid;
    return 0;
}

int tvf_vproto_cid(int cid) {
    int version = getProtocolVersion(cid);
    tvl::log::trace(tvl::log::GENERAL, "tvf_vproto_cid(%i) getProtocolVersion:%i", cid, version);
    if (version != 0) return 0;

    // The marker tells that the server understands the version request: first in "!tmp", then
    // in the installation root.
    bool marked = false;
    for (const char* directory : {"!tmp", "!"}) {
        s_chf marker;
        getFileCanonicalPath(&marker, directory, "vproto", "", "", "", "");
        int64_t mtime = 0;
        if (hf_prm(cid, INFO_MTIME, marker.canonical, &mtime, 1) >= 0) {
            marked = true;
            break;
        }
        raz_err();
    }
    version = UNNEGOTIATED_VERSION;
    if (marked) {
        int agreed = 0;
        if (hf_version(cid, &agreed) >= 0) version = agreed;
    }
    tvl::log::trace(tvl::log::GENERAL, "tvf_vproto_cid protocol version:%i", version);
    setProtocolVersion(cid, version);
    return 0;
}

int tvf_vproto(const char* host) {
    if (host == nullptr || host[0] == '\0') return 0;
    int cid = 0;
    const int st = connect_versioned(host, &cid);
    return st < 0 ? st : cid;
}

int tvf_setusers(int cid) {
    char origin[USER_UTF8_SIZE];
    char user[USER_UTF8_SIZE];
    stutoput(origin, get_origin_usr(), sizeof origin, nullptr);
    stutoput(user, get_usr(), sizeof user, nullptr);
    return hf_usr(cid, origin, user);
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
    if (file == nullptr)
        return err_tvl(static_cast<int16_t>(-set_vstat1(errno)), "creat_vproto failed to create %s", path);
    std::fclose(file);
    return 0;
}
