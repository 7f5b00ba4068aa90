// The installation a tvlrun case runs in: the security configuration with the path and command
// checks off (the cases touch only their own folder), the catalogue with the error texts the
// case shows, and the folder DEMO/TRT for its scripts.
#pragma once

#include <filesystem>
#include <fstream>

#include "support/catalogue_file.h"

namespace tvltest {

inline void lay_out_run_root(const std::filesystem::path& root, const catalogue_lines& texts) {
    std::filesystem::create_directories(root / "cfg");
    std::ofstream(root / "cfg" / "configRuntime.json") << R"({"IsWhitelistDisabled": true})";
    std::filesystem::create_directories(root / "DEMO" / "TRT");
    write_catalogue(root, texts);
}

}  // namespace tvltest
