/*
 * Brings the process up in a fixed order: registry environment, event log, desktop, then shared
 * memory. Only a desktop failure stops the start. Counters_on carries the result of the switch
 * test from the early step to the late one, and to callers of listener_counters_on.
 */
#include "win/listener.h"

#include "foundation/errors.h"
#include "foundation/log.h"
#include "win/counters.h"
#include "win/desktop.h"
#include "win/environment.h"
#include "win/eventlog.h"

namespace tvl::win {

namespace {

bool Counters_on = false;

}  // namespace

bool listener_counters_on() { return Counters_on; }

int listener_start(const listener_options& options) {
    using tvl::log::GENERAL;
    setGlobalEnv32(options.registry);
    Counters_on = false;
    if (!options.one_shot) {
        const char* language =
            options.event_language != nullptr && options.event_language[0] != '\0'
                ? options.event_language
                : "ENG";
        // A one-shot run skips this test, so its flag stays false and the shared memory steps
        // below are skipped too.
        if (counters_switch()) {
            Counters_on = true;
            evlopen(options.service, language);
        }
    }
    tvl::log::trace(GENERAL, "Setting desktop...");
    deskinfo();
    if (const int st = opdesk(); st != 0) {
        tvl::log::trace(GENERAL, "Err %d (%s) : Open Desktop failed !\n ", st, Errmes);
        return st;
    }
    deskinfo();
    if (Counters_on) {
        // The segment is created only after a successful attach; either failure leaves st nonzero
        // for the single event report below.
        int st = shattach(options.port, options.service);
        if (st != 0) {
            tvl::log::trace(GENERAL, "Err %d (%s) : Attach shared memory failed !\n ", st, Errmes);
        } else if ((st = crshtvl(options.port)) != 0) {
            tvl::log::trace(GENERAL, "Err %d (%s) : Create shared memory segment failed !\n ", st,
                            Errmes);
        }
        if (st != 0) evlreport(EVENT_ERROR, EVENT_COUNTERS_FAILED, 0, nullptr);
    }
    return 0;
}

}  // namespace tvl::win
