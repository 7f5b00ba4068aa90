// The trace log pointed at a private file of a test, and that file read back.
#pragma once

#include <filesystem>
#include <string>

#include "foundation/log.h"

namespace tvltest {

// Opens `file` as the trace with the given mask (no rotation settings read); returns `file`.
std::filesystem::path trace_into(const std::filesystem::path& file, tvl::log::channel mask);

// The text written so far to the trace file `file` (the stream is flushed first).
std::string trace_text(const std::filesystem::path& file);

}  // namespace tvltest
