// Scripts compiled and run by tvlrun against the database table-server stand-in, started by the
// real launcher: an installation whose folder DEMO holds the descriptions a case writes, with
// the marker that makes the engine ask its table servers for their protocol version, and the
// stand-in first on PATH with its request log under the case's root.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "interp/run_root.h"
#include "support/qorstand.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"
#include "tables/fdefix.h"

namespace standin_run {

class StandIn : public ::testing::Test {
protected:
    void SetUp() override {
        tvltest::lay_out_run_root(root.path(), {{13, {{0, "Errors"}}}});
        std::filesystem::create_directories(root.path() / "DEMO" / "FIL");
        std::ofstream(root.tmp() / "vproto") << "";
    }
    // Writes DEMO/FIL/<name>.fde from the fixture writer's JSON text.
    void describe(const std::string& name, const std::string& json) {
        ASSERT_TRUE(tvltest::write_fde(root.path() / "DEMO" / "FIL" / (name + ".fde"), json)) << json;
    }
    // Compiles and runs the script as DEMO/TRT/MAIN with these --print options.
    tvltest::Output run(const std::string& script, const std::string& prints) {
        std::ofstream(root.path() / "DEMO" / "TRT" / "MAIN.src") << script;
        return tvltest::run_shell(std::string(TVL_TVLRUN) + " --tvldir " +
                                      tvltest::shell_quoted(root.path().string()) +
                                      " --folder DEMO --compile MAIN --run MAIN " + prints,
                                  root.path() / "stderr");
    }
    tvltest::TempRoot root;
    tvltest::QorStandIn qor{root.path() / "qor"};
};

}  // namespace standin_run
