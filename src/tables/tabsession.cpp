#include "tables/tabsession.h"

#include <csignal>
#include <vector>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "tables/serall.h"
#include "tables/srvstart.h"
#include "tables/symlock.h"

using tvl::log::GENERAL;

int Traflg = 0;

namespace {

constexpr const char* SOURCE = "src/tabtrans";

// One body-less global request to the servers; 0 in the type byte, which serall fills.
int broadcast(unsigned char code) {
    unsigned char body[2] = {0, code};
    return serall(body, sizeof body, 0);
}

// Commit or rollback: SIGINT is ignored while the servers are told, so that an interrupt cannot
// leave the transaction half ended.
int end_transaction(unsigned char code, const char* name, int line) {
    if (Traflg == 0) return err_tvl(48, "%s:%d.%s", SOURCE, line, name);
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &previous);
    // The symbolic locks taken for the transaction end with it.
    ad_ulo();
    int st = broadcast(code);
    Traflg = 0;
    sigaction(SIGINT, &previous, nullptr);
    if (st > 0) st = 0;
    tvl::log::trace(GENERAL, "%s st:%i Traflg:%i", name, st, Traflg);
    return st;
}

}  // namespace

int tra_beg() {
    if (Traflg != 0) return err_tvl(49, "%s:%d.%s", SOURCE, __LINE__, "tra_beg");
    unsigned char body[2] = {0, 3};
    std::vector<int> began;
    const int st = serall_reached(body, sizeof body, 0, &began);
    if (st >= 0) {
        Traflg = 1;
    } else {
        // A server that refused leaves no transaction behind: those that began roll back (their
        // own failures come after the refusal, which stays the recorded error).
        for (const int id : began) {
            unsigned char rollback[2] = {0, 5};
            const int rc = serone(id, rollback, sizeof rollback);
            tvl::log::trace(GENERAL, "tra_beg rollback of channel %i st:%i", id, rc);
        }
    }
    tvl::log::trace(GENERAL, "tra_beg st:%i Traflg:%i", st, Traflg);
    return st;
}

int tra_com() { return end_transaction(4, "tra_com", __LINE__); }

int tra_rol() { return end_transaction(5, "tra_rol", __LINE__); }

int closeTransaction() {
    const int st = closeServers();
    tvl::log::trace(GENERAL, "closeTransaction st:%i", st);
    return st;
}

int any_trans() { return Traflg != 0 ? 1 : 0; }

int U_isam = 0;

int freeprc() {
    const int st = broadcast(11);
    tvl::log::trace(GENERAL, "freeprc st:%i", st);
    return st;
}
