// The installation a test runs scripts in, through tvlrun or in process: the security
// configuration with the path and command checks off (the cases touch only their own folder),
// the catalogue with the error texts a case shows, and the folder for its scripts.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/designation.h"
#include "server/security.h"
#include "support/catalogue_file.h"

namespace tvltest {

inline void lay_out_run_root(const std::filesystem::path& root, const catalogue_lines& texts) {
    std::filesystem::create_directories(root / "cfg");
    std::ofstream(root / "cfg" / "configRuntime.json") << R"({"IsWhitelistDisabled": true})";
    std::filesystem::create_directories(root / "DEMO" / "TRT");
    write_catalogue(root, texts);
}

// Makes root (TVLDIR) this process's installation for in-process runs: the path and command
// checks off, the security configuration loaded, folder `folder` of root made and the only
// entry of the folder list. 0, or the loader's status.
inline int open_run_root(const std::filesystem::path& root, const std::string& folder,
                         const std::filesystem::path& directory) {
    selad(nullptr);
    std::filesystem::create_directories(root / "cfg");
    std::ofstream(root / "cfg" / "configRuntime.json") << R"({"IsWhitelistDisabled": true})";
    const int st = load_system_security();
    if (st < 0) return st;
    std::filesystem::create_directories(root / folder / directory);
    std::snprintf(Vnomap[0], sizeof Vnomap[0], "%s", folder.c_str());
    Vnomap[1][0] = 0;
    return 0;
}

}  // namespace tvltest
