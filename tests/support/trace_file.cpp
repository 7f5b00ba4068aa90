/*
 * Redirects the trace by replacing the log's shared stream and mask, which stay in force after the
 * call.
 */
#include "support/trace_file.h"

#include <cstdio>

#include "support/tmpdir.h"

namespace tvltest {

std::filesystem::path trace_into(const std::filesystem::path& file, tvl::log::channel mask) {
    tvl::log::_file = tvl::log::open_private_file(file, false);
    tvl::log::set_mask(mask);
    return file;
}

std::string trace_text(const std::filesystem::path& file) {
    // Text still buffered in the stream would be missing from the file.
    if (tvl::log::_file != nullptr) fflush(tvl::log::_file);
    return read_file(file);
}

}  // namespace tvltest
