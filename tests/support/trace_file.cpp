#include "support/trace_file.h"

#include <cstdio>

#include "foundation/watch.h"
#include "support/tmpdir.h"

namespace tvltest {

std::filesystem::path trace_into(const std::filesystem::path& file, tvl::log::channel mask) {
    tvl::log::_file = tvl::log::open_private_file(file, false);
    tvl::log::_channel = mask;
    set_watch(watch::EXECUTION_TRACE,
              (mask & (tvl::log::EXEC_STATEMENT | tvl::log::EXEC_RETURN)) != 0);
    return file;
}

std::string trace_text(const std::filesystem::path& file) {
    if (tvl::log::_file != nullptr) fflush(tvl::log::_file);
    return read_file(file);
}

}  // namespace tvltest
