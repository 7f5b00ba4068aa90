/*
 * Passes calls from the connection layer on to function pointers in two tables that higher layers
 * install, so nothing here refers to their code directly. The tables are independent: either can
 * be installed while the other is still null.
 */
#include "comm/records.h"

#include "foundation/errors.h"

namespace {

// Only the address is held, so an installed table must stay alive until it is replaced or
// uninstalled.
const process_registry_ops* Registry = nullptr;
const session_manager_ops* Session_manager = nullptr;

// Calls the installed operation, or records that none is installed.
template <typename Ops, auto Member, typename... A>
int forward(const Ops* ops, const char* operation, A... args) {
    // The table is tested before its member, so a null table is never dereferenced. A partly
    // filled table is accepted: with get_apl_ref null, that call alone gives error 26 while
    // zqsm_add_process still goes through.
    if (ops == nullptr || ops->*Member == nullptr)
        return err_tvl(26, "%s: the operation is not registered", operation);
    return (ops->*Member)(args...);
}

}  // namespace

void set_process_registry(const process_registry_ops* ops) { Registry = ops; }
void set_session_manager(const session_manager_ops* ops) { Session_manager = ops; }

namespace process_records {

int tvluid(int n) {
    return forward<process_registry_ops, &process_registry_ops::tvluid>(Registry, "tvluid", n);
}

int zqsm_get_mode(int n) {
    return forward<process_registry_ops, &process_registry_ops::zqsm_get_mode>(
        Registry, "zqsm_get_mode", n);
}

int usrapr(int n, int pid, const char* text) {
    return forward<process_registry_ops, &process_registry_ops::usrapr>(Registry, "usrapr", n,
                                                                         pid, text);
}

int usraop(int pid, const char* service, const char* name) {
    return forward<process_registry_ops, &process_registry_ops::usraop>(Registry, "usraop", pid,
                                                                         service, name);
}

int zqsm_add_process(int port, const char* host, int pid, const char* program) {
    return forward<session_manager_ops, &session_manager_ops::zqsm_add_process>(
        Session_manager, "zqsm_add_process", port, host, pid, program);
}

int get_apl_ref(const char* host, const char* folder, char* out) {
    // Must precede forward, which leaves out untouched when no operation is installed. A null out
    // skips this step but is still passed on.
    if (out != nullptr) out[0] = '\0';
    return forward<session_manager_ops, &session_manager_ops::get_apl_ref>(
        Session_manager, "get_apl_ref", host, folder, out);
}

}  // namespace process_records
