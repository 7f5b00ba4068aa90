// What the interpreter's start-up leaves for a box or page input run in a test (the system
// variables, the group of the input's event tables), with no input state left by an earlier case.
#pragma once

#include <gtest/gtest.h>

#include "comm/sysvar.h"
#include "foundation/memgroup.h"
#include "interp/keys.h"
#include "interp/sysvar_start.h"
#include "ui/cepage.h"
#include "ui/inputbox.h"
#include "ui/sapvars.h"

namespace tvltest {

inline void start_input_state() {
    static const int variables = initTovrelSysVar();
    ASSERT_EQ(variables, 0);
    if (Grpact == 0 || tvg_if(Grpact) == 0)
        Grpact = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "Event");
    ASSERT_NE(Grpact, 0u);
    Vzonsui[0] = 0;
    Vmkstat = 0;
    Vstatus = 0;
    Vtvlkeepfocusinblock = 0;
    Pcst = 0;
    Pist = s_mis{};
    PcstAfterLeftList = 0;
    Cpg = nullptr;
}

}  // namespace tvltest
