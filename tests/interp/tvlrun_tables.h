// The internal tables of type 0 that scripts run by the test engine host open: ITEMS (three
// records AAA, BBB, CCC) and OTHER (empty), both with a Char(10) CODE, their descriptions
// written by the fixture writer into the folder DEMO's "FIL" directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tables/fdefix.h"

namespace tvlrun_tables {

inline void lay_out_table_files(const std::filesystem::path& root) {
    const std::filesystem::path fil = root / "DEMO" / "FIL";
    std::filesystem::create_directories(fil);
    for (const char* name : {"ITEMS", "OTHER"}) {
        const std::string json = std::string(R"({"fields": [["CODE", 306, 10, 1]], "abbrev": ")") +
                                 name + R"(", "type": 0})";
        ASSERT_TRUE(tvltest::write_fde(fil / (std::string(name) + ".fde"), json));
    }
    // A record: the update tick (1), CODE zero-padded, the line-feed marker.
    std::string items;
    for (const char* code : {"AAA", "BBB", "CCC"})
        items += std::string("\0\0\0\1", 4) + code + std::string(7, '\0') + "\n";
    std::ofstream(fil / "ITEMS.dat", std::ios::binary) << items;
    std::ofstream(fil / "OTHER.dat", std::ios::binary);
}

}  // namespace tvlrun_tables
