// The input of a sequential-channel harness as a file read through channel "IN".
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support.h"
#include "tables/seqio.h"

namespace tvlfuzz {

// The fixture and the channel table, once.
inline void start_channels() {
    start();
    static const int channels = ini_io();
    if (channels < 0) std::abort();
}

// Writes the bytes to out/<harness>.in and opens that file for reading on channel "IN", closing
// the one of the previous input.
inline void open_input_channel(const char* harness, const uint8_t* data, size_t size) {
    next_input();
    const std::string path = root() + "/out/" + harness + ".in";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    cl_ioa("IN");
    if (op_iof(path.c_str(), 0, "IN", 0, 1, 0) < 0) {
        std::fprintf(stderr, "%s: cannot open %s\n", harness, path.c_str());
        std::abort();
    }
}

}  // namespace tvlfuzz
