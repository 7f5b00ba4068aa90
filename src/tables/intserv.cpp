/*
 * Starts the table servers that run inside this process. The drivers of all listed types are
 * registered first, so that they are in place before any init request goes out; then one memory
 * group and one pair of buffers are made, and every type's channel is bound to that same pair.
 * Within one server's start, a negative status skips the remaining steps and is traced with the
 * type.
 */
#include "tables/intserv.h"

#include "comm/channel.h"
#include "comm/connect.h"
#include "comm/slot.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "tables/fsrdisp.h"
#include "tables/fsreval.h"
#include "tables/srvstart.h"
#include "tables/sysisf.h"
#include "tables/tabtypes.h"
#include "tables/tifisf.h"
#include "tables/tivisf.h"
#include "tables/vtbisf.h"

using tvl::log::GENERAL;

namespace {

// What one internal type needs registered before its server answers.
void register_drivers(int type) {
    // fsring() is reached from two types, so the full list of four runs it twice, once for
    // TABLE_VAR and once for TABLE_CISAM.
    switch (type) {
    case TABLE_INTERNAL:
        tifisf();
        tivisf();
        break;
    case TABLE_CISAM:
        fsring();
        break;
    case TABLE_SYS:
        sysisf();
        break;
    case TABLE_VAR:
        // Its keys and conditions are evaluated on the rows it reads.
        vtbisf();
        fsring();
        break;
    default:
        break;
    }
}

}  // namespace

int initializeInternalServer(uint32_t group, const int buffers[2], int type) {
    const int service = service_of_table_type(type);
    int id = 0;
    int st = comSlot(service, 1, &id);
    if (st > 0) st = err_tvl(26, "initializeAllInternalServers");
    if (st >= 0) {
        s_abv key;
        comabv(service, 1, &key);
        st = i_tcom(id, &key, group, COM_MEMORY, buffers[1], buffers[1], buffers[0], buffers[0], 0,
                    rf_exe);
        // comSlot has already taken the slot at this point; a failed bind gives it back so that it
        // does not stay occupied.
        if (st < 0) slotFree(Combsl, id);
    }
    if (st >= 0) {
        Icomfs = id;
        st = serverSendInit(Vnomap[0], id, type);
    }
    if (st < 0) {
        tvl::log::trace(GENERAL, "initializeAllInternalServers(%d) failed:%d", type, st);
        return st;
    }
    return 0;
}

void register_internal_drivers(const int* types, int count) {
    for (int i = 0; i < count; ++i) register_drivers(types[i]);
}

int initializeInternalServices(const int* types, int count) {
    register_internal_drivers(types, count);
    const uint32_t group = tvg_get(nullptr, nullptr, tvg::COMMUNICATIONS, "Fichiers Internes");
    if (group == 0) return -Vstat1;
    int buffers[2] = {-1, -1};
    if (i_cbuf(group, buffers, 2) < 0) return 0;
    // A type that fails has been traced and the next one still gets its turn, so 0 from here does
    // not mean that every server is up.
    for (int i = 0; i < count; ++i) initializeInternalServer(group, buffers, types[i]);
    return 0;
}

int initializeAllInternalServices() {
    static const int types[] = {TABLE_INTERNAL, TABLE_SYS, TABLE_VAR, TABLE_CISAM};
    const int st = initializeInternalServices(types, 4);
    if (st < 0) tvl::log::trace(GENERAL, "initializeAllInternalServers failed:%d", st);
    return st;
}
