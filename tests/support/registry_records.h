// A real registry file 1 for the tests that start servers: this process registered in it, and
// the process sub-entries ("pid:text") of its record read back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/designation.h"
#include "server/registry.h"

namespace tvltest {

// Registers this process in registry file 1 under "sem" of the root, its process list holding
// `subentries` sub-entries; returns its id.
inline int register_in_registry(const std::filesystem::path& root, int subentries) {
    std::filesystem::create_directories(root / "sem");
    std::ofstream(root / "sem" / "semaphore.map")
        << R"({"file":"users.dat","format":[{"name":"Procs","length":40,"size":)" << subentries
        << R"(,"mask":1024}]})";
    selad(nullptr);
    EXPECT_EQ(SemaphoreMap::Read(""), 0);
    EXPECT_EQ(usr_load_map(), 0);
    EXPECT_EQ(usrini("users$dat", 1), 1);
    EXPECT_EQ(usrmap(1), 0);
    return usradd(1);
}

// The process sub-entries of this process's record in registry file 1.
inline std::vector<std::string> registered_processes() {
    std::vector<std::string> out;
    if (tvluid(1) == 0 || Paf[1].fd < 0) return out;
    std::string line;
    int st;
    do {
        st = usrreg(1, tvluid(1), COLUMN_PROCESSES, line);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (st != 2 && !line.empty()) out.push_back(line);
    } while (st == 1 || st == 2);
    return out;
}

}  // namespace tvltest
