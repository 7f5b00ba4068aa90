// Common ground of the description tests: a fresh installation root with the folder DEMO as the
// current folder and its "FIL" directory, an empty description cache, and description files
// written by the fixture writer (tests/tables/fixtures/fde_writer.py) from a JSON text.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "server/security.h"
#include "support/cbu_table.h"
#include "support/shell_run.h"
#include "support/tmpdir.h"
#include "tables/fde.h"
#include "tables/fildesc.h"

namespace tvltest {

inline const char* const FDE_WRITER = TVL_SOURCE_DIR "/tests/tables/fixtures/fde_writer.py";

// Writes the description file at path from the writer's JSON text; false when the writer failed.
inline bool write_fde(const std::filesystem::path& path, const std::string& json) {
    const Output o = run_shell("python3 " + shell_quoted(FDE_WRITER) + " " +
                                   shell_quoted(path.string()) + " " + shell_quoted(json),
                               path.string() + ".err");
    std::filesystem::remove(path.string() + ".err");
    return o.status == 0;
}

// Empties the process-wide description cache.
inline void empty_fde_cache() {
    std::vector<std::string> keys;
    for (const auto& [key, node] : CachedTables.items) keys.push_back(key);
    for (const std::string& key : keys) fde::unloadFde(key.c_str());
}

class Descriptions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(fresh_cbu_table(16384), 0);
        static const bool handles = (ini_nul(), ini_tvf(8), true);
        (void)handles;
        std::memset(Vnomap, 0, sizeof Vnomap);
        std::memset(Hstapl, 0, sizeof Hstapl);
        selad(nullptr);
        std::strcpy(Vnomap[0], "DEMO");
        IsWhitelistDisabled = true;
        Secured_path = nullptr;
        std::filesystem::create_directories(fil());
        empty_fde_cache();
        group = tvg_get(nullptr, nullptr, tvg::TABLES, "fde test");
        ASSERT_NE(group, 0u);
        raz_err();
    }
    void TearDown() override {
        empty_fde_cache();
        tvg_free(group);
        IsWhitelistDisabled = false;
        std::memset(Vnomap, 0, sizeof Vnomap);
        raz_err();
    }

    std::filesystem::path fil() const { return root_.path() / "DEMO" / "FIL"; }
    std::filesystem::path fde(const std::string& name) const { return fil() / (name + ".fde"); }
    void write(const std::string& name, const std::string& json) {
        ASSERT_TRUE(write_fde(fde(name), json)) << json;
    }

    TempRoot root_;
    uint32_t group = 0;
};

}  // namespace tvltest
